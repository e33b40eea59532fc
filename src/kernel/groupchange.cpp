// Group change and the out-migration base, step by step.
#include "kernel/groupchange.h"

#include <cassert>
#include <cstddef>
#include <vector>

#include "base/numfmt.h"
#include "base/parallel.h"
#include "data/fnreadtyped.h"
#include "kernel/montecarlo.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

constexpr int kBgwr = 0;

constexpr char kDG4WBGv[] = "DG4WBGv\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDG4WBGn[] = "DG4WBGn\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kPR4WBG[] = "PR4WBG\0C.NTYWBG\0C.NBG\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3WBGvW[] = "DR3WBGvW\0C.NTYWBG\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3WBGnW[] = "DR3WBGnW\0C.NTYWBG\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR1WBGvW[] = "DR1WBGvW_\0C.NTYWBG\0C.NBG\0";
constexpr char kDR1WBGnW[] = "DR1WBGnW_\0C.NTYWBG\0C.NBG\0";
constexpr char kDR0WBGv[] = "DR0WBGv_\0C.NBG\0";
constexpr char kDR0WBGn[] = "DR0WBGn_\0C.NBG\0";
constexpr char kBR4QWA[] = "BR4QWA\0C.NTYQWA\0C.NBG\0C.NGG\0C.NAG\0";

class BGWechsel {
public:
    BGWechsel(NXXF4& v, NXXF4& n, MonteCarlo& mc) : v_(v), n_(n), mc_(mc) {}

    void run() {
        dimensions();
        readRates();
        leavingRates();
        checkRates();
        changes();
        addByType(v_, tywbg_, DR3v_);
        addByType(n_, tywbg_, DR3n_);
        regionSums();
        protocol();
    }

private:
    NXXF4& v_;
    NXXF4& n_;
    MonteCarlo& mc_;
    std::vector<int> tywbg_ = areaTypes(&ReftypSatz::TYWBG, C.NTYWBG);
    NMX4 DR3v_, DR3n_;
    NMX5 PR4WBG_;

    void dimensions() {
        dimNXXF4(v_, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG4WBGv);
        dimNXXF4(n_, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG4WBGn);
        dimNMX4(DR3v_, C.NTYWBG, C.NBG, C.NGG, C.NAG, 0.0, kDR3WBGvW);
        dimNMX4(DR3n_, C.NTYWBG, C.NBG, C.NGG, C.NAG, 0.0, kDR3WBGnW);
        dimNMX4(C.PR4WBGzs, C.NTYWBG, C.NBG, C.NGG, C.NAG, 0.0, descr::PR4WBGzs);
    }

    void readRates() {
        dimNMX5(PR4WBG_, C.NTYWBG, C.NBG, C.NBG, C.NGG, C.NAG, 0.0, kPR4WBG);
        fnRead5(kBgwr, PR4WBG_, WT_RATE, 3);
    }

    void leavingRates() {
        for (int t = 0; t < C.NTYWBG; ++t)
            for (int v = 0; v < C.NBG; ++v)
                for (int n = 0; n < C.NBG; ++n)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) C.PR4WBGzs[t][v][g][x] += PR4WBG_[t][v][n][g][x];
    }

    // Rates on the diagonal, and total leaving rates above 1: warnings only.
    void checkRates() {
        int diagonal = 0, lt = 0, lb = 0, lg = 0, lx = 0;
        for (int t = 0; t < C.NTYWBG; ++t)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x)
                        if (PR4WBG_[t][b][b][g][x] != 0) {
                            ++diagonal;
                            lt = t, lb = b, lg = g, lx = x;
                        }
        if (diagonal > 0)
            message(MSG_WARNING, "@rk3prf_fmt850;", diagonal, lt + 1, lb + 1, lb + 1, lg + 1, lx,
                    PR4WBG_[lt][lb][lb][lg][lx]);
        for (int t = 0; t < C.NTYWBG; ++t)
            for (int v = 0; v < C.NBG; ++v)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x)
                        if (C.PR4WBGzs[t][v][g][x] > 1.0)
                            message(MSG_WARNING, "@rk3prf_fmt860;", C.PR4WBGzs[t][v][g][x], t + 1, g + 1, x);
    }

    // Dense storages row by row, the areas side by side unless the moves
    // are drawn from the one random stream in cell order.
    void changes() {
        const bool random = C.monteCarloSeed != 0;
        if (!denseOf(C.BG40) || !denseOf(v_) || !denseOf(n_)) {
            for (int a = 0; a < C.NGZ; ++a) changesPerCell(a, random);
            return;
        }
        parallelForIf(!random, C.NGZ, [&](int a) { changesInArea(a, random); });
    }

    void changesPerCell(int a, bool random) {
        const int t = tywbg_[static_cast<std::size_t>(a)];
        if (t < 0) return;
        for (int v = 0; v < C.NBG; ++v)
            for (int n = 0; n < C.NBG; ++n)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        const double r = PR4WBG_[t][v][n][g][x];
                        if (r == 0) continue;
                        const double p = getNXXF4(C.BG40, a, v, g, x);
                        if (p == 0) continue;
                        const double y = random ? mc_.draw(p, r) : r * p;
                        if (y == 0) continue;
                        refNXXF4(v_, a, v, g, x) -= y;
                        refNXXF4(n_, a, n, g, x) += y;
                    }
    }

    void changesInArea(int a, bool random) {
        const int t = tywbg_[static_cast<std::size_t>(a)];
        if (t < 0) return;
        const std::size_t ages = static_cast<std::size_t>(C.NAG);
        for (int v = 0; v < C.NBG; ++v)
            for (int n = 0; n < C.NBG; ++n)
                for (int g = 0; g < C.NGG; ++g) {
                    std::size_t lp = 0, lv = 0, ln = 0;
                    const double* pop = denseRowNXXF4(C.BG40, a, v, g, &lp);
                    double* from = denseRowNXXF4(v_, a, v, g, &lv);
                    double* to = denseRowNXXF4(n_, a, n, g, &ln);
                    assert(pop && from && to && lp >= ages && lv >= ages && ln >= ages);
                    const Vec1& rate = PR4WBG_[t][v][n][g];
                    for (std::size_t x = 0; x < ages; ++x) {
                        const double r = rate[x];
                        if (r == 0) continue;
                        const double p = pop[x];
                        if (p == 0) continue;
                        const double y = random ? mc_.draw(p, r) : r * p;
                        if (y == 0) continue;
                        from[x] -= y;
                        to[x] += y;
                    }
                }
    }

    void regionSums() {
        if (!isMethodeM(2)) return;
        dimNMX3(C.DR2WBGv, C.NBG, C.NGG, C.NAG, 0.0, descr::DR2WBGv);
        dimNMX3(C.DR2WBGn, C.NBG, C.NGG, C.NAG, 0.0, descr::DR2WBGn);
        for (int t = 0; t < C.NTYWBG; ++t)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        C.DR2WBGv[b][g][x] += DR3v_[t][b][g][x];
                        C.DR2WBGn[b][g][x] += DR3n_[t][b][g][x];
                    }
    }

    void protocol() {
        if (!protLevel(2)) return;
        NMX2 DR1v, DR1n;
        NMX1<double> DR0v, DR0n;
        dimNMX2(DR1v, C.NTYWBG, C.NBG, 0.0, kDR1WBGvW);
        dimNMX2(DR1n, C.NTYWBG, C.NBG, 0.0, kDR1WBGnW);
        dimNMX1(DR0v, C.NBG, 0.0, kDR0WBGv);
        dimNMX1(DR0n, C.NBG, 0.0, kDR0WBGn);
        for (int t = 0; t < C.NTYWBG; ++t)
            for (int b = 0; b < C.NBG; ++b) {
                DR1v[t][b] = sum2(DR3v_[t][b]);
                DR1n[t][b] = sum2(DR3n_[t][b]);
                DR0v[b] += DR1v[t][b];
                DR0n[b] += DR1n[t][b];
            }
        protLine(2, "@rk3wbg_fmt100;");
        protNXXF4(abewLevel(), v_, WT_NUMBER);
        protNXXF4(abewLevel(), n_, WT_NUMBER);
        protNMX2(2, DR1v, WT_NUMBER, "@DG4WBGv;");
        protNMX2(2, DR1n, WT_NUMBER, "@DG4WBGn;");
        protNMX1(2, DR0v, WT_NUMBER, "@DG4WBGv;");
        protNMX1(2, DR0n, WT_NUMBER, "@DG4WBGn;");
    }
};

class AussenwegzugBasis {
public:
    AussenwegzugBasis(NXXF4& DG4WA, NXXF4& DG4OAR, MonteCarlo& mc, const NMX4* popByQWA)
        : DG4WA_(DG4WA), DG4OAR_(DG4OAR), mc_(mc), popByQWA_(popByQWA) {}

    void run() {
        dimNMX4(BR4QWA_, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0, kBR4QWA);
        for (int t : tyqwa_)
            if (t >= 0) NG1QWA_[static_cast<std::size_t>(t)] += 1.0;
        if (isMethodeC(6)) return;
        if (popByQWA_ && !popByQWA_->empty())
            static_cast<Vec4&>(BR4QWA_) = *popByQWA_;
        else
            addByType(C.BG40, tyqwa_, BR4QWA_);
        protNMX4(3, C.DR3WA, WT_NUMBER, "@DG4WA;");
        protNMX4(4, BR4QWA_, WT_NUMBER, "Ausgangsbevölkerung gegliedert nach nach TYQWA");
        if (methodeE() != 0) withoutDemolitionMovers();
        shareToAreas();
        protNXXF4(abewLevel(), DG4WA_, WT_NUMBER);
    }

private:
    NXXF4& DG4WA_;
    NXXF4& DG4OAR_;
    MonteCarlo& mc_;
    const NMX4* popByQWA_;
    std::vector<int> tyqwa_ = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    NMX4 BR4QWA_;
    Vec1 NG1QWA_ = Vec1(static_cast<std::size_t>(C.NTYQWA > 0 ? C.NTYQWA : 0), 0.0);

    // The movers out of demolished dwellings who leave the region (held
    // negative) are no longer part of the base.
    void withoutDemolitionMovers() {
        for (const Vec4& ta : C.DR3ZAR)
            for (int t = 0; t < C.NTYQWA && static_cast<std::size_t>(t) < ta.size(); ++t)
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) BR4QWA_[t][b][g][x] += ta[t][b][g][x];
        protNMX4(3, BR4QWA_, WT_NUMBER, "Ausgangsbevölkerung ohne Rückbauendauszug für Außenwegzug");
    }

    void shareToAreas() {
        const bool random = C.monteCarloSeed != 0;
        const bool demolition = methodeE() != 0 && DG4OAR_.storage;
        Vec1 equal(NG1QWA_.size(), 0.0);
        for (std::size_t t = 0; t < equal.size(); ++t) equal[t] = 1.0 / NG1QWA_[t];
        if (!random && denseOf(C.BG40) && denseOf(DG4WA_) && (!demolition || denseOf(DG4OAR_))) {
            const int areas = static_cast<int>(denseOf(C.BG40)->size());
            parallelFor(areas, [&](int a) { shareInArea(a, demolition, equal); });
            return;
        }
        Vec4* dense = denseOf(DG4WA_);
        // A Monte-Carlo run rounds every area's share with a carry per type,
        // so the areas keep the type's total (a draw of round(w) trials would
        // lose every cell with |w| < 0.5).
        Vec1 carry(NG1QWA_.size(), 0.0);
        if (random)
            for (double& c : carry) c = mc_.roundingStart();
        forEachNXXF4(C.BG40, [&](int a, int b, int g, int x, double& pop) {
            const int t = tyqwa_[static_cast<std::size_t>(a)];
            if (t < 0) return;
            double p = pop;
            if (demolition) p += refNXXF4(DG4OAR_, a, b, g, x);
            const double q = BR4QWA_[t][b][g][x];
            const double w = C.DR3WA[t][b][g][x];
            const double e = equal[static_cast<std::size_t>(t)];
            double y = safeDiv(p, q, e) * w;
            if (random) y = roundCarry(carry[static_cast<std::size_t>(t)], y);
            if (dense)
                (*dense)[a][b][g][x] = y;
            else
                setNXXF4(DG4WA_, a, b, g, x, y);
        });
    }

    // The cells of one area without a carry: all storages dense.
    void shareInArea(int a, bool demolition, const Vec1& equal) {
        const int t = tyqwa_[static_cast<std::size_t>(a)];
        if (t < 0) return;
        const double e = equal[static_cast<std::size_t>(t)];
        const Vec3& pop = (*denseOf(C.BG40))[static_cast<std::size_t>(a)];
        Vec3& out = (*denseOf(DG4WA_))[static_cast<std::size_t>(a)];
        const Vec3* oar = demolition ? &(*denseOf(DG4OAR_))[static_cast<std::size_t>(a)] : nullptr;
        Vec1 zeros;
        for (std::size_t b = 0; b < pop.size(); ++b)
            for (std::size_t g = 0; g < pop[b].size(); ++g) {
                const double* row = pop[b][g].data();
                const double* q = BR4QWA_[t][b][g].data();
                const double* w = C.DR3WA[t][b][g].data();
                // Without demolition a row of zeros: p + 0 is p where p is not 0.
                if (!oar) zeros.assign(pop[b][g].size(), 0.0);
                const double* o = oar ? (*oar)[b][g].data() : zeros.data();
                double* y = out[b][g].data();
                // safeDiv(p, q, e) * w where the population is not 0
                for (std::size_t x = 0; x < pop[b][g].size(); ++x) {
                    const double r = row[x], share = safeDiv(r + o[x], q[x], e), v = share * w[x];
                    y[x] = r != 0 ? v : y[x];
                }
            }
    }
};

}  // namespace

void calcBGWechsel(NXXF4& DG4WBGv, NXXF4& DG4WBGn, MonteCarlo& mc) {
    if (methodeW() == 0) return;
    BGWechsel(DG4WBGv, DG4WBGn, mc).run();
}

void calcBR4QWA(NXXF4& DG4WA, NXXF4& DG4OAR, MonteCarlo& mc, const NMX4* popByQWA) {
    AussenwegzugBasis(DG4WA, DG4OAR, mc, popByQWA).run();
}
