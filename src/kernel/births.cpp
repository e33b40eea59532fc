// Births of one period, step by step.
#include "kernel/births.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/numfmt.h"
#include "data/fnopen.h"
#include "data/fnreadtyped.h"
#include "data/fntable.h"
#include "data/fnwrite.h"
#include "kernel/stephelp.h"
#include "kernel/montecarlo.h"
#include "kernel/rkpro.h"
#include "kernel/sharenorm.h"
#include "model/area.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

constexpr int kFruc = 24;
constexpr int kBgwqg = 25;
constexpr int kEckgeb = 31;
constexpr int kEckgebg = 32;
constexpr int kGebam = 39;
constexpr int kBgwg = 52;
constexpr int kFrucfak = 53;

constexpr char kPR2G[] = "PR2G\0C.NTYG\0C.NBG\0C.NAG\0";
constexpr char kBR1G[] = "BR1G_\0C.NTYG\0C.NBG\0";
constexpr char kQR2G[] = "QR2G\0C.NTYG\0C.NBG\0C.NBG\0";
constexpr char kQR2Gagg[] = "QR2G_agg_\0C.NTYG\0C.NBG\0";
constexpr char kDG4BGWG[] = "DG4BGWG_\0C.NTYG\0C.NBG\0C.NBG\0C.NGG\0";
constexpr char kDG4GAM[] = "DG4GAM_\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDT2G[] = "DT2G_\0C.NTYG\0C.NBG\0C.NGG\0";
constexpr char kGB1000[] = "GB1000_\0C.NGZ\0";
constexpr char kDG11GE[] = "DG11GE\0C.NGZ\0";

// Works through the births of one period: the steps of run() hand their results on through the
// members. The population C.BG40 is read on the way and changed only by addNewborns.
class Geburten {
public:
    Geburten(GeburtenTabelle& DG3G, MonteCarlo& mc) : DG3G_(DG3G), mc_(mc) {}

    // The order matters. Rates and quotas must be ready before the births, and the control totals
    // scale the births before they are written. The outputs by mother's age and by group are
    // written before roundMonteCarlo, which changes DG3G_ alone. The newborns come last because
    // the births and the population total in regionTotal are taken from the population without
    // them.
    void run() {
        createTables();
        protLine(2, "@rk3a_inp_fmt1000;", stichtagText(C.JAHR - 1), stichtagText(C.JAHR));
        readRates();
        reportFertileRange();
        totalFertility();
        quotas();
        CHECKE(C.NGG == 1 || C.NGG == 2, __FILE__, __LINE__, "isoneof(C.NGG, { 1, 2 })");
        birthsPerCell();
        controlTotals();
        sumsByType();
        writeByMothersAge();
        writeByGroup();
        roundMonteCarlo();
        addNewborns();
        protSparse4(abewLevel(), DG3G_, WT_NUMBER,
                    {methodeY() != 0 ? "DG3G_Y1" : "DG3G", "NGZ", "NBG", "NGG", "NAG"});
        protNXXF4(3, C.BG40, WT_NUMBER);
        if (gam_) releaseNXXF4(DG4GAM_);
    }

private:
    GeburtenTabelle& DG3G_;
    MonteCarlo& mc_;
    const bool gam_ = C.GAM != 0;
    std::vector<int> tyg_ = areaTypes(&ReftypSatz::TYG, C.NTYG);
    NMX4 DG4BGWG_;
    NXXF4 DG4GAM_;
    NMX3 PR2G_;
    NMX3 QR2G_;
    // Key: area, mother's BG, child's BG, sex. Kept because DG4BGWG_ sums over the areas of a type
    // and so cannot take a factor per area later.
    std::map<std::array<int, 4>, double> beitrag_;  // module G 2 only

    void createTables() {
        dimNMX4(DG4BGWG_, C.NTYG, C.NBG, C.NBG, C.NGG, 0.0, kDG4BGWG);
        if (gam_) dimNXXF4(DG4GAM_, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG4GAM);
    }

    void readRates() {
        dimNMX3(PR2G_, C.NTYG, C.NBG, C.NAG, 0.0, kPR2G);
        fnRead3(kFruc, PR2G_, typeSkip(&ReftypSatz::TYG), WT_RATE, 2);
    }

    void reportFertileRange() {
        int lo = -1, hi = -1;
        for (const Vec2& t : PR2G_)
            for (const Vec1& b : t)
                for (std::size_t x = 0; x < b.size(); ++x)
                    if (b[x] != 0.0) {
                        if (lo < 0 || static_cast<int>(x) < lo) lo = static_cast<int>(x);
                        if (static_cast<int>(x) > hi) hi = static_cast<int>(x);
                    }
        if (lo >= 0) protLine(2, "@frucRange; %d .. %d", lo, hi);
    }

    void totalFertility() {
        NMX2 BR1G;
        dimNMX2(BR1G, C.NTYG, C.NBG, 0.0, kBR1G);
        for (int t = 0; t < C.NTYG; ++t)
            for (int b = 0; b < C.NBG; ++b) BR1G[t][b] = sum1(PR2G_[t][b]);
        protNMX2(2, BR1G, WT_RATE);
        if (C.PLOT_DATEN > 1)
            for (int t = 0; t < C.NTYG; ++t)
                for (int b = 0; b < C.NBG; ++b) C.zgzSeries[C.JAHR][t + 1][b + 1] = BR1G[t][b];
    }

    // Row [type][mother's BG] spreads the births over the BG groups of the children and has to sum
    // to 1, or births would be lost or added. Without module Y the row has a single 1 on the
    // diagonal, so a child takes its mother's group.
    void quotas() {
        dimNMX3(QR2G_, C.NTYG, C.NBG, C.NBG, 0.0, kQR2G);
        if (methodeY() == 0) {
            for (int t = 0; t < C.NTYG; ++t)
                for (int b = 0; b < C.NBG; ++b) QR2G_[t][b][b] = 1.0;
            protNMX3(3, QR2G_, WT_RATE);
        } else {
            fnRead3(kBgwqg, QR2G_, typeSkip(&ReftypSatz::TYG), WT_RATE, 2);
        }
        protQR2Gagg(QR2G_);
        int repaired = 0;
        for (int t = 0; t < C.NTYG; ++t)
            for (int m = 0; m < C.NBG; ++m) {
                Vec1& row = QR2G_[t][m];
                const double s = sum1(row);
                if (checkSummeEins2("QR2G", s, t, m) == 0) continue;
                // A row with sum 0 cannot be scaled and is spread evenly, 1 / NBG for each group.
                // Otherwise 0.5 and 0.3, sum 0.8, become 0.625 and 0.375.
                if (s == 0.0)
                    fill1(row, 1.0 / C.NBG);
                else
                    scale1(row, 1.0 / s);
                checkSummeEins2("QR2G", sum1(row), t, m);
                ++repaired;
            }
        if (repaired == 0) return;
        message(MSG_HINT, "QR2G wurde bei %d Geburtstypen auf Summe 1 skaliert", repaired);
        protNMX3(1, QR2G_, WT_RATE);
        protQR2Gagg(QR2G_);
    }

    // Without draws, sums by group (module Y) or contributions (module G 2)
    // the areas share nothing but the table, filled afterwards in area order.
    void birthsPerCell() {
        const bool apart = !monteCarloRun() && methodeY() == 0 && methodeG() != 2;
        // One buffer per area when the areas run apart, else a single one that is emptied into
        // DG3G_ after an area and then reused.
        std::vector<GeburtenGebiet> areas(apart ? static_cast<std::size_t>(std::max(C.NGZ, 0)) : 1);
        forRows(C.NGZ, apart, {&C.BG40, &DG4GAM_}, [&](int a) {
            GeburtenGebiet& area = areas[apart ? static_cast<std::size_t>(a) : 0];
            if (birthsInArea(a, area) && !apart) area.moveInto(DG3G_, a, C.NGG);
        });
        if (!apart) return;
        for (int a = 0; a < C.NGZ; ++a)
            if (tyg_[static_cast<std::size_t>(a)] >= 0) areas[static_cast<std::size_t>(a)].moveInto(DG3G_, a, C.NGG);
    }

    // The births of area a into `area`; false for an area without a birth type.
    bool birthsInArea(int a, GeburtenGebiet& area) {
        const int t = tyg_[static_cast<std::size_t>(a)];
        if (t < 0) return false;
        area.reset(static_cast<std::size_t>(C.NBG) * static_cast<std::size_t>(C.NGG));
        // With two sex groups the women are at index 1; with one, the cell holds both sexes, which
        // the factor 0.5 in row() makes up for.
        const int womenGG = C.NGG == 2 ? 1 : 0;
        for (int b = 0; b < C.NBG; ++b) {
            const calcGeburtenZelle cell{a, t, b, PR2G_, QR2G_, area, methodeY() != 0 ? &DG4BGWG_ : nullptr,
                                         gam_ ? &DG4GAM_ : nullptr, methodeG() == 2 ? &beitrag_ : nullptr, mc_};
            const AgeRow women(C.BG40, a, b, womenGG, static_cast<std::size_t>(C.NAG), RowUse::read);
            cell(women.data(), women.size());
        }
        return true;
    }

    void controlTotals() {
        switch (methodeG()) {
        // Module G 0 applies no factor, so the factor table is removed rather than written.
        case 0: fnRemove(kFrucfak); break;
        case 1: regionTotal(); break;
        case 2: areaTotals(); break;
        default: break;
        }
    }

    void regionTotal() {
        const double s = sumSparse4(DG3G_);
        double T = 0;
        fnRead0(kEckgeb, &T, "@DU01GE;", 3);
        if (T < 0) message(MSG_ERROR, "Fehler in der Datei %s: Geburteneckwert muss positiv sein", tableFileName(kEckgeb));
        if (protLevel(1)) {
            const double P = sumNXXF4(C.BG40);
            if (P != 0) protWert(1, T * 1000 / P, "GB1000_", WT_NUMBER);
        }
        // Without births no factor can be formed, so nothing is scaled or written.
        if (isZero(s)) return;
        // With 500 births computed and a control total of 520, f is 1.04. The tables by mother's
        // age and by group take the same factor so that they keep matching DG3G_.
        const double f = T / s;
        protLine(1, "@rk1pag_anpgeb;", s, T, f);
        for (auto& [key, v] : DG3G_) v *= f;
        if (gam_) scaleNXXF4(DG4GAM_, f);
        scale4(DG4BGWG_, f);  // nothing when f is 1
        fnWrite0(kFrucfak, 1.0, f, C.JAHR);
    }

    void areaTotals() {
        const std::size_t n = static_cast<std::size_t>(C.NGZ);
        NMX1<double> DG11GE;
        // The fill HUGE_VAL stands for an area without a target, which isUndefined picks out
        // below.
        dimNMX1(DG11GE, n, HUGE_VAL, kDG11GE);
        fnRead1(kEckgebg, DG11GE, WT_UNKNOWN, 2);
        Vec1 summe(n, 0.0), gfak(n, 1.0);
        for (const auto& [key, v] : DG3G_) summe[static_cast<std::size_t>(nxxf4Area(key))] += v;
        int withoutBirths = 0, withoutTarget = 0;
        for (std::size_t a = 0; a < n; ++a) {
            const bool undefined = isUndefined(DG11GE[a]);
            // Tested first, so the division below does not meet a sum of 0. In the two counted
            // cases gfak stays 1 and the births stay as computed. An area with 30 births and a
            // target of 33 gets 1.1.
            if (isZero(summe[a]))
                ++withoutBirths;
            else if (undefined)
                ++withoutTarget;
            else
                gfak[a] = DG11GE[a] / summe[a];
            if (!undefined && DG11GE[a] < 0)
                message(MSG_ERROR, "Fehler in der Datei %s: Geburteneckwert %lld %g muss positiv sein",
                        tableFileName(kEckgebg), static_cast<long long>(gemGKZ(static_cast<int>(a))), DG11GE[a]);
        }
        if (withoutBirths > 0)
            message(MSG_HINT, "Bei %d Gebieten keine Anpassung an Geburteneckwert wegen fehlender Geburten",
                    withoutBirths);
        if (withoutTarget > 0) message(MSG_HINT, "Bei %d Gebieten ohne Eckwert keine Anpassung", withoutTarget);
        const Vec1 target = targetOrOwn(DG11GE, summe);
        protPerThousand(3, target, kGB1000);
        for (auto& [key, v] : DG3G_) v *= gfak[static_cast<std::size_t>(nxxf4Area(key))];
        if (gam_) forEachNXXF4(DG4GAM_, [&](int a, int, int, int, double& v) { v *= gfak[static_cast<std::size_t>(a)]; });
        adjustByGroup(gfak);
        fnWrite0(kFrucfak, 1.0, regionFactor(target, summe), C.JAHR);
    }

    // The births by type follow the per-area factors: every area's
    // contribution with its own factor.
    void adjustByGroup(const Vec1& gfak) {
        // Rebuilt from the contributions instead of scaled: two areas of one type with 10 and 20
        // births and factors 1.1 and 0.5 give 11 + 10 = 21.
        fill4(DG4BGWG_, 0.0);
        for (const auto& [k, y] : beitrag_) {
            // Not -1 here, since birthsInArea returns before recording a contribution when the
            // area has no birth type.
            const int t = tyg_[static_cast<std::size_t>(k[0])];
            DG4BGWG_[t][k[1]][k[2]][k[3]] += y * gfak[static_cast<std::size_t>(k[0])];
        }
    }

    void sumsByType() {
        if (!protLevel(2)) return;
        NMX3 DT2G;
        dimNMX3(DT2G, C.NTYG, C.NBG, C.NGG, 0.0, kDT2G);
        for (const auto& [key, v] : DG3G_) {
            const int t = tyg_[static_cast<std::size_t>(nxxf4Area(key))];
            if (t >= 0) DT2G[t][nxxf4BG(key)][nxxf4GG(key)] += v;
        }
        protNMX3(2, DT2G, WT_NUMBER);
    }

    void writeByMothersAge() {
        if (!gam_) return;
        protNXXF4(3, DG4GAM_, WT_NUMBER);
        fnWrite4(kGebam, 1.0, DG4GAM_, C.JAHR);
    }

    void writeByGroup() {
        if (methodeY() == 0) return;
        protNMX4(3, DG4BGWG_, WT_NUMBER);
        fnWriteVec4(kBgwg, 1.0, &DG4BGWG_, C.JAHR);
    }

    void roundMonteCarlo() {
        // Without draws, or with module G 0 where no factor was applied, the births stay as they
        // are. Otherwise the carry goes from cell to cell in the order of the table, so the single
        // results depend on that order.
        if (!monteCarloRun() || methodeG() == 0) return;
        double carry = mc_.roundingStart();
        for (auto& [key, v] : DG3G_) v = roundCarry(carry, v);
    }

    void addNewborns() {
        // The newborns enter at age index 0 in the child's BG group, not the mother's.
        for (const auto& [key, v] : DG3G_)
            if (v != 0) refNXXF4(C.BG40, nxxf4Area(key), nxxf4BG(key), nxxf4GG(key), 0) += v;
    }
};

// Boys and girls rounded at random from their expected values: the mean is
// exact and no trial loop runs.
void roundSexes(MonteCarlo& mc, double w, double r, double gp, double births[2]) {
    births[0] = mc.roundRandom(w * r * gp);
    births[1] = mc.roundRandom((1 - gp) * r * w);
}

// Boys and girls of one women's cell in a Monte-Carlo run with two sex
// groups. Up to the limit every woman is one trial, or $MBF trials at the
// rate over $MBF where the rate or the factor calls for it; a trial draws one
// number and a birth one more for its sex. Women or trials beyond the limit
// are rounded instead, so no loop runs longer than the limit. False after an
// error: a rate above 1 even per trial.
bool drawSexes(MonteCarlo& mc, double w, double r0, double gp, const DrawSite& site, double births[2]) {
    const double limit = C.randomLimit;
    if (std::fabs(w) > limit) {
        roundSexes(mc, w, r0, gp, births);
        return true;
    }
    const int mbf = C.mbfFactor;
    double trials = w, r = r0;
    // With mbf 10, 4 women at rate 0.2 become 40 trials at 0.02, and 50 women at rate 1.5 become
    // 500 trials at 0.15; the products 0.8 and 75 stay the same.
    if (mbf > 1 && (mbf > trials || r > 1)) {
        trials *= mbf;
        r /= mbf;
    }
    if (r > 1) {
        message(MSG_ERROR, "%s: Geburtenrate %g erfordert höheren Wert für !MBF (%d)", siteText(site).c_str(), r0,
                mbf);
        return false;
    }
    // Tested again because the factor may have lifted the trials over the limit. The rounding
    // takes the unchanged w and r0, whose product is the same.
    if (std::fabs(trials) > limit) {
        roundSexes(mc, w, r0, gp, births);
        return true;
    }
    // A negative cell counts its births as negative, with as many trials as a positive one of that
    // size.
    const double sign = trials < 0 ? -1.0 : 1.0;
    // One trial per whole number below |trials|.
    const auto k = static_cast<std::int64_t>(std::ceil(std::fabs(trials)));
    for (std::int64_t i = 0; i < k; ++i) {
        if (mc.uniform() >= r) continue;
        births[mc.uniform() < gp ? 0 : 1] += sign;
    }
    return true;
}

}  // namespace

void calcGeburtenZelle::operator()(const double* women, std::size_t n) const {
    // The choice is made once per row, so the loop over the ages is compiled separately for runs
    // with and without draws.
    if (monteCarloRun()) row<true>(women, n);
    else row<false>(women, n);
}

template <bool random>
void calcGeburtenZelle::row(const double* women, std::size_t n) const {
    const Vec1& rate = PR2G[tyg][bg];
    const Vec1& quota = QR2G[tyg][bg];
    const double gp = C.GP;
    const int ngg = C.NGG, nbg = C.NBG;
    for (std::size_t ag = 0; ag < n; ++ag) {
        const double w = women[ag], r0 = rate[ag];
        if (w == 0.0 || r0 == 0) continue;
        const DrawSite site{"Geburten", area, bg, -1, static_cast<int>(ag)};
        double births[2] = {0, 0};
        if (ngg == 1) {
            // The cell holds men and women, so half of it counts: 1000 people at rate 0.1 give 50
            // births.
            births[0] = random ? mc.draw(w, r0 * 0.5, site) : w * r0 * 0.5;
        } else if (random) {
            if (!drawSexes(mc, w, r0, gp, site, births)) continue;
        } else {
            // With 1000 women, rate 0.1 and gp 0.51 this gives 51 boys and 49 girls.
            births[0] = r0 * w * gp;
            births[1] = r0 * w * (1 - gp);
        }
        for (int k = 0; k < ngg; ++k) {
            if (births[k] == 0) continue;
            for (int c = 0; c < nbg; ++c) {
                const double q = quota[static_cast<std::size_t>(c)];
                const double y = random ? mc.draw(births[k], q, site) : q * births[k];
                if (y == 0) continue;
                // moveInto reverses this index: with ngg 2, c 3 and k 1 give 7, and there 7 / 2 =
                // 3 and 7 % 2 = 1.
                DG3G.add(static_cast<std::size_t>(c * ngg + k), y);
                if (DG4BGWG) (*DG4BGWG)[tyg][bg][c][k] += y;
                if (beitrag) (*beitrag)[{area, bg, c, k}] += y;
            }
            // Set, not added, because a combination of area, bg, k and age is reached once. The
            // value is the one before the quotas, under the mother's BG and age.
            if (DG4GAM) setNXXF4(*DG4GAM, area, bg, k, static_cast<int>(ag), births[k]);
        }
    }
}

void GeburtenGebiet::reset(std::size_t cells) {
    sum.assign(cells, 0.0);
    born.assign(cells, 0);
}

void GeburtenGebiet::moveInto(GeburtenTabelle& DG3G, int area, int ngg) {
    for (std::size_t i = 0; i < sum.size(); ++i) {
        // The mark decides, not the sum, so a marked cell with sum 0 still gets an entry.
        if (!born[i]) continue;
        const NXXF4Key k = nxxf4Key(area, static_cast<int>(i) / ngg, static_cast<int>(i) % ngg, 0);
        // A key beyond the last one is inserted with the end as hint, which spares the search;
        // another key is looked up and its entry added to.
        if (DG3G.empty() || DG3G.rbegin()->first < k)
            DG3G.emplace_hint(DG3G.end(), k, sum[i]);
        else
            DG3G[k] += sum[i];
    }
}

// Prints the row sums of the quotas. quotas() calls it before the repair and, if rows were
// repaired, once more after it, so the two printouts can be compared.
void protQR2Gagg(const NMX3& QR2G) {
    if (methodeY() == 0 || !protLevel(4)) return;
    NMX2 agg;
    dimNMX2(agg, QR2G.size(), QR2G.empty() ? 0 : QR2G[0].size(), 0.0, kQR2Gagg);
    for (std::size_t t = 0; t < QR2G.size(); ++t)
        for (std::size_t m = 0; m < QR2G[t].size(); ++m) agg[t][m] = sum1(QR2G[t][m]);
    protNMX2(4, agg, WT_RATE, "QR2G Summe Quoten BG Mutter über BG Kinder == 1");
}

void calcGeburten(GeburtenTabelle& DG3G, MonteCarlo& mc) { Geburten(DG3G, mc).run(); }

int multipleBirthFactor() {
    const double v = optionDouble("$MBF", 1);
    // Fractions are cut off, 2.9 to 2, and the upper bound keeps the result within a 32-bit int.
    // NaN fails the comparisons and so ends in the message too.
    if (v >= 1 && v < 2147483648.0) return truncToInt(v);
    message(MSG_ERROR, "Option $MBF %.10g liegt nicht zwischen 1 und %d", v, INT32_MAX);
    return 1;
}
