// Group change and the out-migration base, step by step.
#include "kernel/groupchange.h"

#include <cstddef>
#include <vector>

#include "base/numfmt.h"
#include "data/fnreadtyped.h"
#include "kernel/montecarlo.h"
#include "kernel/sharerule.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Books moves between population groups inside each area as a loss at the group left and a gain at
// the group entered, and shares each type's external out-migration among the areas of that type.
// Both steps first map every area to a type; an area whose type is negative gets no moves and no
// share. Each step is an object used for a single run() by the two functions at the end. Results
// go into the matrices passed by reference and into the global C. Areas may run in parallel except
// in a Monte-Carlo run, where results depend on the order of the cells.
constexpr int kBgwr = 0;

// Each descriptor holds the matrix name, then the names of its dimensions, separated by NUL
// characters. They stand in the same order as the sizes passed to the dim calls, so change both
// together.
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

    // The order matters: leavingRates sums what readRates loaded, checkRates looks at both, and
    // addByType needs the finished matrices from changes. regionSums and the totals in protocol
    // then work from DR3v_ and DR3n_ alone.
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
    // Type of every area, indexed by area; a negative entry means the area has none.
    std::vector<int> tywbg_ = areaTypes(&ReftypSatz::TYWBG, C.NTYWBG);
    NMX4 DR3v_, DR3n_;
    // Rates indexed by area type, group left, group entered, then the g and x indexes.
    NMX5 PR4WBG_;

    // leavingRates, changes and addByType all accumulate into these matrices, so they have to
    // start from 0.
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
        // Sums over every group entered, so rates of 0.1 and 0.25 out of one group give 0.35. The
        // diagonal is included: a rate from a group to itself raises the total too.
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
                            // Only the last hit is kept; the warning gives the number of hits and
                            // this one as the example.
                            lt = t, lb = b, lg = g, lx = x;
                        }
        if (diagonal > 0)
            message(MSG_WARNING, "@rk3prf_fmt850;", diagonal, lt + 1, lb + 1, lb + 1, lg + 1, lx,
                    PR4WBG_[lt][lb][lb][lg][lx]);
        // Each cell above 1 gets its own warning. A total of exactly 1 passes, as it moves the
        // whole group out and no more.
        for (int t = 0; t < C.NTYWBG; ++t)
            for (int v = 0; v < C.NBG; ++v)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x)
                        if (C.PR4WBGzs[t][v][g][x] > 1.0)
                            message(MSG_WARNING, "@rk3prf_fmt860;", C.PR4WBGzs[t][v][g][x], t + 1, g + 1, x);
    }

    // Row by row, the areas side by side unless the moves are drawn from the
    // one random stream in cell order.
    void changes() {
        const bool random = monteCarloRun();
        const std::size_t ages = static_cast<std::size_t>(C.NAG);
        // One call handles all group pairs of an area and writes only that area's rows, which is
        // what lets areas run side by side.
        forRows(C.NGZ, !random, {&C.BG40, &v_, &n_}, [&](int a) {
            const int t = tywbg_[static_cast<std::size_t>(a)];
            // The type indexes the rate table below, so a negative one must not get past this
            // point.
            if (t < 0) return;
            for (int v = 0; v < C.NBG; ++v)
                for (int n = 0; n < C.NBG; ++n)
                    for (int g = 0; g < C.NGG; ++g) {
                        // The population is read from C.BG40, which the moves do not alter. Every
                        // target group is thus computed from the same start: 100 persons with
                        // rates 0.1 and 0.2 lose 10 and 20, not 10 and 18.
                        const AgeRow pop(C.BG40, a, v, g, ages);
                        AgeRow from(v_, a, v, g, ages, RowUse::add), to(n_, a, n, g, ages, RowUse::add);
                        change(PR4WBG_[t][v][n][g].data(), pop.data(), from.data(), to.data(), ages, random,
                               {"Gruppenwechsel", a, v, g, -1});
                    }
        });
    }

    // The moves of one row from the population p: out of `from` into `to`
    // (out of line, its loop keeps the rows in registers).
    [[gnu::noinline]] void change(const double* rate, const double* p, double* from, double* to, std::size_t n, bool random,
                                  DrawSite site) {
        for (std::size_t x = 0; x < n; ++x) {
            const double r = rate[x];
            // Cells without a rate or without population are skipped before the draw, so they make
            // no call on the random stream.
            if (r == 0) continue;
            if (p[x] == 0) continue;
            // The site is a by-value copy that arrives with -1 here; each draw needs its own
            // index.
            site.ag = static_cast<int>(x);
            // Without random numbers, 200 persons at a rate of 0.015 give y = 3: the loss cell
            // falls by 3 and the gain cell rises by 3, so losses and gains cancel over the area.
            const double y = random ? mc_.draw(p[x], r, site) : r * p[x];
            if (y == 0) continue;
            from[x] -= y;
            to[x] += y;
        }
    }

    void regionSums() {
        if (!isMethodeM(2)) return;
        dimNMX3(C.DR2WBGv, C.NBG, C.NGG, C.NAG, 0.0, descr::DR2WBGv);
        dimNMX3(C.DR2WBGn, C.NBG, C.NGG, C.NAG, 0.0, descr::DR2WBGn);
        // Summing over the types covers all moves, because changes books nothing for areas without
        // a type.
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
                // DR1 collapses the last two dimensions of DR3, and DR0 then adds up the types:
                // losses of -3 and -5 in two types give -8 for the group. These totals serve the
                // output only.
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
    AussenwegzugBasis(NXXF4& DG4WA, NXXF4& DG4OAR, MonteCarlo& mc, const TypeSums* sums)
        : DG4WA_(DG4WA), DG4OAR_(DG4OAR), mc_(mc), sums_(sums) {}

    void run() {
        dimNMX4(BR4QWA_, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0, kBR4QWA);
        // Counts the areas of each type, for the equal share in shareToAreas.
        for (int t : tyqwa_)
            if (t >= 0) NG1QWA_[static_cast<std::size_t>(t)] += 1.0;
        if (isMethodeC(6)) return;
        // Sums already made by the caller are used when present; a null pointer at either level
        // leads to summing here. The cells are copied because withoutDemolitionMovers changes
        // them, and the cast assigns only the Vec4 part of BR4QWA_.
        if (const NMX4* handed = sums_ ? sums_->byTYQWA() : nullptr)
            static_cast<Vec4&>(BR4QWA_) = *handed;
        else
            addByType(C.BG40, tyqwa_, BR4QWA_);
        protNMX4(3, C.DR3WA, WT_NUMBER, "@DG4WA;");
        protNMX4(4, BR4QWA_, WT_NUMBER, "Ausgangsbevölkerung gegliedert nach nach TYQWA");
        // Must come before shareToAreas, which takes the same movers off each area's own
        // population; base and parts then match.
        if (methodeE() != 0) withoutDemolitionMovers();
        shareToAreas();
        protNXXF4(abewLevel(), DG4WA_, WT_NUMBER);
    }

private:
    NXXF4& DG4WA_;
    NXXF4& DG4OAR_;
    MonteCarlo& mc_;
    const TypeSums* sums_;
    std::vector<int> tyqwa_ = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    NMX4 BR4QWA_;
    // A negative type count is clamped to 0, since converted to size_t it would ask for a huge
    // vector.
    Vec1 NG1QWA_ = Vec1(static_cast<std::size_t>(C.NTYQWA > 0 ? C.NTYQWA : 0), 0.0);

    // The movers out of demolished dwellings who leave the region (held
    // negative) are no longer part of the base.
    void withoutDemolitionMovers() {
        // The values are negative, so adding them reduces the base: 500 and -20 give 480. A table
        // may hold fewer types than C.NTYQWA, hence the size check.
        for (const Vec4& ta : C.DR3ZAR)
            for (int t = 0; t < C.NTYQWA && static_cast<std::size_t>(t) < ta.size(); ++t)
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) BR4QWA_[t][b][g][x] += ta[t][b][g][x];
        protNMX4(3, BR4QWA_, WT_NUMBER, "Ausgangsbevölkerung ohne Rückbauendauszug für Außenwegzug");
    }

    // Row by row, the areas side by side unless a Monte-Carlo run rounds
    // every area's share with a carry per type, so the areas keep the type's
    // total (a draw of round(w) trials would lose every cell with |w| < 0.5).
    // Every area's rows are walked, also those of an area without a type.
    void shareToAreas() {
        const ShareRule rule;
        const bool random = monteCarloRun();
        // With module E off or no storage in DG4OAR, noNXXF4() takes its place, so the loops below
        // need no second version.
        NXXF4& oar = methodeE() != 0 && DG4OAR_.storage ? DG4OAR_ : noNXXF4();
        Vec1 carry(NG1QWA_.size(), 0.0);
        if (random)
            for (double& c : carry) c = mc_.roundingStart();
        // The Monte-Carlo bases: positive parts of the areas' persons who may
        // leave.
        const Vec4 positive =
            rule.bases([&] { return positiveByType(C.BG40, &oar, tyqwa_, static_cast<int>(NG1QWA_.size())); });
        const std::size_t ages = static_cast<std::size_t>(C.NAG);
        rule.route([&](auto share) {
            forRows(C.NGZ, !random, {&C.BG40, &DG4WA_, &oar}, [&](int a) {
                const int t = tyqwa_[static_cast<std::size_t>(a)];
                // Scratch row owned by one area's call, so parallel areas do not share it; each
                // row overwrites it completely.
                Vec1 leaving(ages);
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g) {
                        const AgeRow pop(C.BG40, a, b, g, ages, RowUse::read);
                        if (t < 0) continue;
                        // The demolition moves are read as refNXXF4 reads them.
                        AgeRow o(oar, a, b, g, ages, RowUse::peek);
                        o.createWhere(pop.data());
                        AgeRow out(DG4WA_, a, b, g, ages, RowUse::set);
                        // Fallback share when the base is 0, for example 0.25 with four areas. The
                        // divisor is at least 1, because this area was itself counted.
                        const double e = 1.0 / NG1QWA_[static_cast<std::size_t>(t)];
                        const Vec1 &q = BR4QWA_[t][b][g], &w = C.DR3WA[t][b][g];
                        const double* P = random ? positive[static_cast<std::size_t>(t)][b][g].data() : nullptr;
                        for (std::size_t x = 0; x < ages; ++x) {
                            // With population 100 and demolition moves of -20, p is 80; against a
                            // base of 400 the share is 0.2, and a volume of 30 gives this area 6.
                            const Part part{.p = pop[x] + o[x], .B = q[x], .P = P ? P[x] : 0.0, .T = w[x]};
                            leaving[x] = share(part, e) * w[x];
                        }
                        // The carry is passed by reference from row to row and on to the next area
                        // of the same type, which is why areas must then run in order.
                        if (random)
                            roundCarryWhere(leaving.data(), pop.data(), ages, carry[static_cast<std::size_t>(t)]);
                        for (std::size_t x = 0; x < ages; ++x) {
                            const double p = pop[x], y = leaving[x];
                            // Where the area has no population the old value is written back, so
                            // an equal share computed for such a cell is dropped. The test uses
                            // the population before the demolition moves.
                            out[x] = p != 0 ? y : out[x];
                        }
                    }
            });
        });
    }
};

}  // namespace

void calcBGWechsel(NXXF4& DG4WBGv, NXXF4& DG4WBGn, MonteCarlo& mc) {
    if (methodeW() == 0) return;
    // The object is a temporary: its rates and type sums end with this statement, and what remains
    // is in the two matrices and C.
    BGWechsel(DG4WBGv, DG4WBGn, mc).run();
}

// Unlike calcBGWechsel, nothing here dimensions the output, so DG4WA has to arrive already sized.
void calcBR4QWA(NXXF4& DG4WA, NXXF4& DG4OAR, MonteCarlo& mc, const TypeSums* sums) {
    AussenwegzugBasis(DG4WA, DG4OAR, mc, sums).run();
}
