// Iterative adjustment to targets, step by step.
#include "kernel/rkszw.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/numfmt.h"
#include "kernel/sharenorm.h"
#include "kernel/sharerule.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// The embedded \0 parts the table name from the names of its dimensions; their order has to match
// the sizes given to dimNMX4 or dimNMX3.
constexpr char kDR3R[] = "DR3R\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDG4WA[] = "DG4WA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kBR4QWA[] = "BR4QWA\0C.NTYQWA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kLiter2[] = "Liter2\0C.NBG\0C.NGG\0C.NAG\0";

// Holds the working arrays of one adjustment. prepare() splits the out-migration over the areas
// and sets up the stayers, a variant then alternates a scaling of stayers and in-migrants toward a
// target with a correction per internal type, and finish() carries the result back to the state
// block. C.DR3ZAQ is scaled in place during the passes, while C.DR3WA and C.DR4WA keep their old
// values until finish(), since the passes adjust the out-migration in DG4WA_.
class Zielanpassung {
public:
    void run() {
        TraceScope trace("RKSZW");
        prepare();
        // With method B at 0 no pass runs, yet finish() still sums the area split back into
        // C.DR3WA and writes the protocol.
        if (isMethodeB(0)) {
        } else if (isMethodeN(1) || isMethodeM(1)) {
            totalVariant();
        } else if (isMethodeM(2)) {
            cellVariant();
        }
        finish();
    }

private:
    // Type index per area; a negative index means the area has no such type, and the loops below
    // leave it out.
    std::vector<int> tyb_ = areaTypes(&ReftypSatz::TYB, C.NTYB);
    std::vector<int> tyqwa_ = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    std::vector<std::vector<int>> areasOf_;  // areas of every internal type
    NMX4 DR3R_, DG4WA_, BR4QWA_;
    NMX3 Liter2_;
    Vec1 NG1QWA_;
    double beforeWA_ = 0, beforeZA_ = 0, beforeR_ = 0;

    template <class F>
    static void eachCell(const F& f) {
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) f(b, g, x);
    }

    void prepare() {
        dimNMX4(DR3R_, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, kDR3R);
        dimNMX4(DG4WA_, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG4WA);
        dimNMX4(BR4QWA_, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0, kBR4QWA);
        NG1QWA_.assign(static_cast<std::size_t>(C.NTYQWA), 0.0);
        areasOf_.assign(static_cast<std::size_t>(C.NTYB), {});
        for (int a = 0; a < C.NGZ; ++a) {
            if (tyb_[a] >= 0) areasOf_[tyb_[a]].push_back(a);
            if (tyqwa_[a] >= 0) NG1QWA_[tyqwa_[a]] += 1;
        }
        for (int a = 0; a < C.NGZ; ++a)
            if (tyqwa_[a] >= 0)
                eachCell([&](int b, int g, int x) { BR4QWA_[tyqwa_[a]][b][g][x] += getNXXF4(C.BG40, a, b, g, x); });
        const ShareRule rule;
        const bool random = monteCarloRun();
        // Left empty in a deterministic run, so it may be indexed only when random is set.
        const Vec4 positive = rule.bases([&] { return positiveByType(C.BG40, nullptr, tyqwa_, C.NTYQWA); });
        rule.route([&](auto share) {
            for (int a = 0; a < C.NGZ; ++a) {
                const int q = tyqwa_[a];
                if (q < 0) continue;
                eachCell([&](int b, int g, int x) {
                    // An area that gets here was counted in NG1QWA_[q], so the divisor of the
                    // fallback share is at least 1.
                    const double p = getNXXF4(C.BG40, a, b, g, x), f = 1.0 / NG1QWA_[q];
                    const double w = C.DR3WA[q][b][g][x], P = random ? positive[q][b][g][x] : 0.0;
                    // An area with 30 of the 120 persons of its type takes 30 / 120 of 12
                    // out-migrants, that is 3. The total w goes in as T because a Monte-Carlo rule
                    // compares it with the base before it shares by p / B.
                    DG4WA_[a][b][g][x] = share(Part{.p = p, .B = BR4QWA_[q][b][g][x], .P = P, .T = w}, f) * w;
                });
            }
        });
        dimNMX3(Liter2_, C.NBG, C.NGG, C.NAG, 0.0, kLiter2);
        // Starts the stayers so that DR3R_ less the area sum equals C.BR30: the type condition
        // holds at first, and only the scaling toward the target disturbs it.
        for (int t = 0; t < C.NTYB; ++t)
            eachCell([&](int b, int g, int x) { DR3R_[t][b][g][x] = C.BR30[t][b][g][x] + areaOut(t, b, g, x); });
        protNMX4(2, DR3R_, WT_NUMBER);
        // Totals for the closing protocol line, taken now because the passes and finish()
        // overwrite these arrays.
        beforeWA_ = sum5(C.DR4WA);
        beforeZA_ = sum4(C.DR3ZAQ);
        beforeR_ = sum4(DR3R_);
    }

    double areaOut(int t, int b, int g, int x) const {
        double s = 0;
        for (int a : areasOf_[t]) s += DG4WA_[a][b][g][x];
        return s;
    }

    // The stayers and the area out-migration of type t at a cell toward
    // stayers - out-migration = base; returns the factor.
    double typeCorrection(int t, int b, int g, int x) {
        // Read before the areas are scaled below; the factor has to rest on the state the pass
        // found.
        const double s = areaOut(t, b, g, x);
        // Stayers and area sum take the same factor, so their difference scales with it. With
        // C.SCE at 1, a base of 100, stayers of 130 and an area sum of 5 give 100 / 125 = 0.8,
        // hence 104 and 4, which differ by 100 again.
        const double f = safeQuotPow(C.BR30[t][b][g][x], DR3R_[t][b][g][x] - s, C.SCE);
        DR3R_[t][b][g][x] *= f;
        for (int a : areasOf_[t]) DG4WA_[a][b][g][x] *= f;
        return f;
    }

    // The total that stayers and in-migrants together should reach: base population plus the net
    // target under method N 1, else the population target less C.DR3S. Both targets are read from
    // element [0][0][0].
    double totalTarget() const {
        const double BR30 = sum4(C.BR30), S = sum4(C.DR3S);
        if (isMethodeN(1)) {
            const double T = BR30 + C.BR21WS[0][0][0];
            protLine(1, "@rk2szw_fmt1100;", T, BR30, C.BR21WS[0][0][0]);
            protLine(1, "@rk2szw_fmt1110;", T + S, T, -S);
            return T;
        }
        const double T = C.BR21[0][0][0] - S;
        protLine(1, "@rk2szw_fmt1000;", T, C.BR21[0][0][0], -S, sum4(C.DR3ZAQ), -sum4(C.DR3WA), sum4(DR3R_));
        return T;
    }

    // The iteration table; its head only when single values are shown.
    std::FILE* openIterationTable() const {
        const char* title = DD::getKey("iterProt");
        std::FILE* f = protTabOpen(getProtFile(), title, "ITP", 4, 0);
        if (C.AUSGABE_EINZELWERTE != 0 && f) {
            protTabKopf(f, 2, title, "ITP", 1, 1, title, 0);
            protTr(f, true);
            protTh(f, "", true, "I");
            protTh(f, "", false, "NORM");
            protTrEnd(f);
        }
        return f;
    }

    // One pass of a total variant: the total correction toward T, then the
    // type correction of every cell with base population. Returns the norm,
    // the largest deviation of a type's mean factor from 1 (a type without
    // base population takes no part).
    double totalPass(double T) {
        // H1 first counts the cells with base population of each type and later holds their mean
        // factor; H2 keeps the single factors, 0 where a cell was skipped.
        Vec1 H1(static_cast<std::size_t>(C.NTYB), 0.0);
        Vec4 H2;
        dim4(H2, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0);
        const double R = sum4(DR3R_), Z = sum4(C.DR3ZAQ);
        if (!isZero(R + Z)) {
            // With T = 1100 and R + Z = 1000 both parts grow by 1.1. The type correction then
            // moves the stayers again, which is why one pass rarely suffices.
            const double fz = T / (R + Z);
            scale4(C.DR3ZAQ, fz);
            for (int t = 0; t < C.NTYB; ++t)
                eachCell([&](int b, int g, int x) {
                    if (!isZero(C.BR30[t][b][g][x])) DR3R_[t][b][g][x] *= fz;
                });
        }
        eachCell([&](int b, int g, int x) {
            for (int t = 0; t < C.NTYB; ++t) {
                if (isZero(C.BR30[t][b][g][x])) continue;
                H1[t] += 1;
                H2[t][b][g][x] = typeCorrection(t, b, g, x);
            }
        });
        double norm = 0;
        for (int t = 0; t < C.NTYB; ++t) {
            if (isZero(H1[t])) continue;
            // Only the mean counts for the norm: factors of 1.02 and 0.98 in two cells give a mean
            // of 1 and a deviation of 0.
            H1[t] = sum3(H2[t]) / H1[t];
            if (std::fabs(H1[t] - 1) > norm) norm = std::fabs(H1[t] - 1);
        }
        return norm;
    }

    void totalVariant() {
        const double T = totalTarget();
        std::FILE* f = openIterationTable();
        const std::clock_t start = std::clock();
        int k = 0;
        double norm = 0;
        for (;; ++k) {
            norm = totalPass(T);
            // Tested before the limit, so a pass that converges at the limit gives no warning. As
            // k starts at 0, up to C.NITER + 1 passes run; the last one leaves no table row.
            if (norm < C.EPS) break;
            if (k >= C.NITER) {
                message(MSG_WARNING, "@rk2abg_fmt1300;", C.NITER, norm, C.EPS);
                break;
            }
            if (C.AUSGABE_EINZELWERTE != 0 && f) {
                protTr(f, false);
                protZelleInt(f, false, k, true);
                protZelle(f, 2, false, norm, false);
                protTrEnd(f);
            }
        }
        protTabClose(f);
        const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        protLine(1, "@rk2abg_fmt1200;", k - 1, norm, ms / 1000);
    }

    // The passes of one cell toward its target; returns the deviation of
    // the last pass and counts the cell as abandoned after NITER passes.
    double cellPasses(int b, int g, int x, bool& abandoned) {
        // C.DR3S is fixed during the passes, so the cell's target is reduced by it once, up front.
        double T = C.BR21[b][g][x];
        for (int t = 0; t < C.NTYB; ++t) T -= C.DR3S[t][b][g][x];
        for (int p = 0;;) {
            Vec1 FAZ(static_cast<std::size_t>(C.NTYB), 1.0);
            double B = 0, R = 0, W = 0, Z = 0;
            for (int t = 0; t < C.NTYB; ++t) {
                B += C.BR30[t][b][g][x];
                R += DR3R_[t][b][g][x];
                W += areaOut(t, b, g, x);
            }
            for (const Vec3& za : C.DR3ZAQ) Z += za[b][g][x];
            // Taken before this pass scales anything, so it measures what the previous pass left;
            // W + B stands for the stayers the type correction aims at.
            const double deviation = W + B + Z - T;
            if (!isZero(R + Z)) {
                const double f = T / (R + Z);
                for (Vec3& za : C.DR3ZAQ) za[b][g][x] *= f;
                for (int t = 0; t < C.NTYB; ++t)
                    if (!isZero(C.BR30[t][b][g][x])) DR3R_[t][b][g][x] *= f;
            }
            // Unlike totalPass(), every type is corrected here, also one without base population,
            // and its factor enters the norm.
            for (int t = 0; t < C.NTYB; ++t) FAZ[t] = typeCorrection(t, b, g, x);
            // Zero-based number of the pass just done: a cell that converges at once is stored as
            // 0, an abandoned one as C.NITER.
            Liter2_[b][g][x] = p;
            const double norm = maxAbweichung(FAZ, 1.0);
            if (norm < C.EPS) return deviation;
            if (++p > C.NITER) {
                // The heading is printed once, ahead of the first abandoned cell; the flag lives
                // in cellVariant() and spans all cells.
                if (!abandoned) protLine(1, "@rk2szw_fmt2300;");
                abandoned = true;
                protLine(1, "%4d%4d%4d %.15g %.15g", b + 1, g + 1, x, norm, deviation);
                return deviation;
            }
        }
    }

    void cellVariant() {
        bool abandoned = false;
        double deviationTotal = 0;
        // Each cell iterates by itself. The deviations keep their signs, so cells above and below
        // their targets offset each other in the sum.
        eachCell([&](int b, int g, int x) { deviationTotal += cellPasses(b, g, x, abandoned); });
        if (abandoned)
            message(MSG_WARNING, "@rk2szw_fmt1060;", deviationTotal);
        else
            protLine(1, "@rk2szw_fmt1055;");
    }

    void finish() {
        // C.DR3WA has to be rebuilt from the areas before UAAWA() runs, which spreads these new
        // totals by the split still held in C.DR4WA.
        fill4(C.DR3WA, 0.0);
        for (int a = 0; a < C.NGZ; ++a)
            if (tyqwa_[a] >= 0)
                eachCell([&](int b, int g, int x) { C.DR3WA[tyqwa_[a]][b][g][x] += DG4WA_[a][b][g][x]; });
        UAAWA();
        if (isMethodeB(1) && isMethodeM(2)) {
            protNMX3(2, Liter2_, WT_INTEGER);
            const double n = static_cast<double>(C.NBG) * C.NGG * C.NAG;
            double lo = 0, hi = 0;
            bool first = true;
            // The first cell seeds both bounds; starting from 0 alone, the minimum could not rise
            // above 0.
            eachCell([&](int b, int g, int x) {
                const double v = Liter2_[b][g][x];
                if (first || v < lo) lo = v;
                if (first || v > hi) hi = v;
                first = false;
            });
            protLine(1, "@rk2szw_fmt2400;", lo, sum3(Liter2_) / n, hi);
        }
        protLine(1, "@rk2szw_fmt2500;", beforeWA_, sum5(C.DR4WA), beforeZA_, sum4(C.DR3ZAQ), beforeR_, sum4(DR3R_));
        protNMX5(2, C.DR4WA, WT_NUMBER, "@DR4WA; @adjusted;");
        protNMX4(2, C.DR3ZAQ, WT_NUMBER, "@DR3ZAQ; @adjusted;");
        protNMX4(2, DR3R_, WT_NUMBER, "@DR3R; @adjusted;");
    }
};

}  // namespace

// A fresh object per call, so no working array carries over to the next call; results pass through
// C alone.
void RKSZW() { Zielanpassung().run(); }
