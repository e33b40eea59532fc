// Supply and demand of internal migration, block by block.
#include "kernel/supplydemand.h"

#include <vector>

#include "base/numfmt.h"
#include "base/parallel.h"
#include "kernel/areaweights.h"
#include "kernel/groupchange.h"
#include "kernel/montecarlo.h"
#include "kernel/movegroups.h"
#include "kernel/rkabg.h"
#include "kernel/sharerule.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Balances internal migration between types, then derives from it the new-building out-moves and
// demolition in-moves. supplyAndDemand builds a SupplyDemand and calls run, whose steps hand data
// on through C.BR3R, C.BR30 and the flow table. The order is fixed: ratesToFlows turns rates into
// persons for the bounding calls, ratesBack makes rates of them again, and the two building steps
// read those adjusted rates. restoreRates comes last and puts the loaded rates back, so the
// adjusted ones hold only in between.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Each descriptor is a name followed by one extent per dimension, all parted by NUL characters.
// Code that treats it as an ordinary C string sees only the name, and the number of extents has to
// match the array it describes.
constexpr char kZSUM[] = "ZSUM\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3OB[] = "DR3OB\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3IB[] = "DR3IB\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR2IBN[] = "DR2IBN\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR2OB[] = "DR2OB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR2OBR[] = "DR2OBR\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR2IB[] = "DR2IB\0C.NBG\0C.NGG\0C.NAG\0";

// The old cells are dropped before sizing. That matters for C.DR3IBR, which belongs to the model
// and outlives this object, while the demolition step fills it anew.
void dimTypes(NMX4& a, const char* desc) {
    a.clear();
    dimNMX4(a, at(C.NTYB), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc);
}

void dimCells(NMX3& a, const char* desc) {
    a.clear();
    dimNMX3(a, at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc);
}

// The sum over the types of a [TYB][cell] array, each cell as take(cell)
// gives it.
template <class Take>
void sumTypes(NMX3& out, const NMX4& a, const char* desc, const Take& take) {
    // The loop below only adds, so out has to start at zero.
    dimCells(out, desc);
    for (const Vec3& t : a)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) out[at(b)][at(g)][at(x)] += take(t[at(b)][at(g)][at(x)]);
}

void sumTypes(NMX3& out, const NMX4& a, const char* desc) {
    sumTypes(out, a, desc, [](double v) { return v; });
}

// The base of the types' Monte-Carlo shares (ShareRule): the sum over
// the types of the positive parts of sign x a.
NMX3 positiveTypeSums(const NMX4& a, double sign, const char* desc) {
    NMX3 out;
    // The sign lets out-moves, held negative, count as positive. With sign -1 the cells -3, 1 and
    // -2 give 3 + 0 + 2 = 5, where a plain sum would let the 1 cancel part of the movers.
    sumTypes(out, a, desc, [sign](double v) { return positivePart(sign * v); });
    return out;
}

template <class Op>
void eachCell(const Op& op) {
    for (int b = 0; b < C.NBG; ++b)
        for (int g = 0; g < C.NGG; ++g)
            for (int x = 0; x < C.NAG; ++x) op(at(b), at(g), at(x));
}

// Holds references to the caller's matrices and random source, so these must outlive it. One
// object serves one run, because restoreRates moves the saved rates out of it.
class SupplyDemand {
public:
    SupplyDemand(NXXF4& wa, NXXF4& oar, NXXF4& obn, MonteCarlo& mc, double obnStart)
        : wa_(wa), oar_(oar), obn_(obn), mc_(mc), obnStart_(obnStart) {}

    void run() {
        protLine(2, "@run; @calculate; @DG4OBN;, @DG4IBR;");
        ratesToFlows();
        // With methodeP 0 nothing changes the flows between the two conversions, so they merely
        // normalise each row: a stayer rate of 0.9 and a flow rate of 0.1 on a base of 200 become
        // 180 and 20 and return as 0.9 and 0.1.
        if (methodeP() != 0) {
            calcBR4QWA(wa_, oar_, mc_);
            supplyDemandBounds(wa_, false, "PAG");
            RKABG(C.BR30);
        }
        ratesBack();
        if (methodeD() != 0) newBuildingOutMoves();
        if (methodeE() != 0) demolitionInMoves();
        restoreRates();
        protLine(2, "@end; @calculate; @DG4OBN;, @DG4IBR;");
    }

private:
    NXXF4& wa_;
    NXXF4& oar_;
    NXXF4& obn_;
    MonteCarlo& mc_;
    // Start of the rounding carry for obn_, used only in a Monte-Carlo run.
    const double obnStart_;
    std::vector<StromSatz> loaded_;  // sparse flows: the loaded rates

    static double& base(int v, int b, int g, int x) { return C.BR30[at(v)][at(b)][at(g)][at(x)]; }

    void ratesToFlows() {
        if (C.sparseFlows != 0) {
            // The copy has to be taken before the loop below overwrites the list in place. The
            // dense branch needs none, since there C.DR4FBs still holds the rates that
            // restoreRates writes back.
            loaded_ = C.DR4FBs;
            protSparse5(4, C.DR4FBs, "DR4FBs", WT_RATE, "@DR4FB; Raten");
            // The base is the population of the origin type t1, not of the destination: a rate of
            // 0.1 on 200 people becomes 20 movers.
            for (StromSatz& e : C.DR4FBs) e.value *= base(e.t1, e.bg, unpackGG(e.ggag), unpackAG(e.ggag));
            protSparse5(4, C.DR4FBs, "DR4FBs", WT_NUMBER, "@DR4FB;");
        } else {
            protNMX5(4, C.DR4FB, WT_RATE, "@DR4FB; Raten");
            // Split by origin type: each task writes only the rows of its own v and reads only
            // that type's population, so no two tasks touch the same cell.
            parallelFor(C.NTYB, [](int v) {
                for (Vec3& n : C.DR4FB[at(v)]) mul3(n, n, C.BR30[at(v)]);
            });
            protNMX5(4, C.DR4FB, WT_NUMBER);
        }
        protNMX4(3, C.BR3R, WT_RATE, "@BR3R; Raten (default 1)");
        for (std::size_t t = 0; t < C.BR3R.size(); ++t) mul3(C.BR3R[t], C.BR3R[t], C.BR30[t]);
        protNMX4(3, C.BR3R, WT_NUMBER);
    }

    // Stayers and flows of every origin divided by their row sum.
    static void ratesBack() {
        // Starts as a copy of the stayers; adding the flows to every destination, the own type
        // included, gives the row total of each origin cell.
        NMX4 ZSUM = C.BR3R;
        ZSUM.desc = kZSUM;
        forEachFlow([&](int v, int, int b, int g, int x, double& f) { ZSUM[at(v)][at(b)][at(g)][at(x)] += f; });
        protNMX4(4, ZSUM, WT_NUMBER, "Zeilensumme BR3R + DR4FB");
        for (int t = 0; t < C.NTYB; ++t)
            eachCell([&](std::size_t b, std::size_t g, std::size_t x) {
                const double z = ZSUM[at(t)][b][g][x];
                double& s = C.BR3R[at(t)][b][g][x];
                // Stayers 170 with flows 20 and 10 make a row of 200, hence 0.85 here and 0.10 and
                // 0.05 below. An empty row counts as all staying, which avoids 0 / 0.
                s = z == 0 ? 1.0 : s / z;
            });
        forEachFlow([&](int v, int, int b, int g, int x, double& f) {
            const double z = ZSUM[at(v)][at(b)][at(g)][at(x)];
            if (z != 0) f /= z;
        });
        if (C.sparseFlows == 0) protNMX5(4, C.DR4FB, WT_RATE, "@DR4FB; Raten rückgerechnet");
        protNMX4(4, C.BR3R, WT_RATE, "@BR3R; Raten (default 1) rückgerechnet");
    }

    // The in-movers of new dwellings taken from the types in proportion to
    // their out-movers, then spread to the areas.
    void newBuildingOutMoves() {
        NMX3 DR2IBN, DR2OB;
        NMX4 DR3OB;
        sumTypes(DR2IBN, C.DR3IBN, kDR2IBN);
        protNMX3(2, DR2IBN, WT_NUMBER, "@DG4IBN;");
        dimTypes(DR3OB, kDR3OB);
        dimCells(DR2OB, kDR2OB);
        for (int t = 0; t < C.NTYB; ++t)
            eachCell([&](std::size_t b, std::size_t g, std::size_t x) {
                // Out-moves are held negative: a stayer rate of 0.9 on 200 people gives about -20.
                // The rate must already be the one ratesBack left.
                const double o = -(1 - C.BR3R[at(t)][b][g][x]) * C.BR30[at(t)][b][g][x];
                DR3OB[at(t)][b][g][x] = o;
                DR2OB[b][g][x] += o;
            });
        protNMX3(3, DR2OB, WT_NUMBER);
        protNMX4(3, DR3OB, WT_NUMBER);
        eachCell([&](std::size_t b, std::size_t g, std::size_t x) {
            // Only reported; the whole demand is still shared out below, so a type may be given
            // more movers than its out-flow holds. DR2OB is negative, hence the sign change.
            if (DR2IBN[b][g][x] > -DR2OB[b][g][x])
                message(MSG_WARNING, "@BG; %d, @GG; %d, @AG; %d: @DG4IBN; %g &gt; @DG4OB; %g", static_cast<int>(b) + 1,
                        static_cast<int>(g) + 1, static_cast<int>(x), DR2IBN[b][g][x], -DR2OB[b][g][x]);
        });
        // The types' shares of the out-movers.
        const ShareRule rule;
        const bool random = monteCarloRun();
        const NMX3 positive = rule.bases([&] { return positiveTypeSums(DR3OB, -1.0, kDR2OB); });
        rule.route([&](auto share) {
            for (int t = 0; t < C.NTYB; ++t)
                eachCell([&](std::size_t b, std::size_t g, std::size_t x) {
                    const double P = random ? positive[b][g][x] : 0.0;
                    // The signs are turned so that the rule sees positive amounts, and the result
                    // is stored negative again. Types losing 20 and 30 that must supply 10 give 20
                    // / 50 * 10 = 4 and 6, stored as -4 and -6.
                    const Part movers{.p = -DR3OB[at(t)][b][g][x], .B = -DR2OB[b][g][x], .P = P, .T = DR2IBN[b][g][x]};
                    C.DR3OBN[at(t)][b][g][x] = -share.part(movers);
                });
        });
        protNMX4(2, C.DR3OBN, WT_NUMBER, "@DG4OBN;");
        spreadToAreas();
        weightDG4OBN(obn_, sum4(C.DR3OBN));
        // Whole persons, their total kept.
        if (monteCarloRun()) roundCarryNXXF4(obn_, obnStart_);
    }

    // Every area's share of its type of the type's moves.
    void spreadToAreas() {
        const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
        // Areas per type, needed for the equal share that the rule is handed beside the
        // proportional one.
        std::vector<int> count(at(C.NTYB), 0);
        for (int t : tyb)
            if (t >= 0) ++count[at(t)];
        const ShareRule rule;
        const bool random = monteCarloRun();
        const Vec4 positive = rule.bases([&] { return positiveByType(C.BG40, nullptr, tyb, C.NTYB); });
        rule.route([&](auto share) {
            forEachNXXF4Read(C.BG40, [&](int a, int b, int g, int x, double p) {
                const int t = tyb[at(a)];
                // An area without a type receives nothing, and its -1 must not reach the indexing
                // below.
                if (t < 0) return;
                // The count cannot be 0 here, since area a itself was counted under t. In a type
                // of four areas f is 0.25.
                const double T = C.DR3OBN[at(t)][at(b)][at(g)][at(x)], f = 1.0 / count[at(t)];
                const double P = random ? positive[at(t)][at(b)][at(g)][at(x)] : 0.0;
                // The area's population is set against that of its type: 50 of 200 people take a
                // quarter of the type's moves, so -4 gives -1. The shares of a type add up to 1
                // only while C.BR30 is the sum of C.BG40 over its areas.
                setNXXF4(obn_, a, b, g, x, share(Part{.p = p, .B = base(t, b, g, x), .P = P}, f) * T);
            });
        });
    }

    // The people leaving demolished dwellings go to the types in proportion
    // to their internal in-flows.
    static void demolitionInMoves() {
        NMX3 DR2OBR, DR2IB;
        NMX4 DR3IB;
        sumTypes(DR2OBR, C.DR3OBR, kDR2OBR);
        protNMX3(2, DR2OBR, WT_NUMBER, "@DG4OBR;");
        dimTypes(DR3IB, kDR3IB);
        if (C.sparseFlows == 0) protNMX5(3, C.DR4FB, WT_RATE, "@DR4FB; Raten");
        // Booked at the destination n but weighted with the population of the origin v, because
        // the rates refer to the people who leave.
        forEachFlow([&](int v, int n, int b, int g, int x, double& r) {
            DR3IB[at(n)][at(b)][at(g)][at(x)] += r * base(v, b, g, x);
        });
        sumTypes(DR2IB, DR3IB, kDR2IB);
        protNMX3(3, DR2IB, WT_NUMBER);
        protNMX4(3, DR3IB, WT_NUMBER);
        const ShareRule rule(Share::attracted);
        const bool random = monteCarloRun();
        const NMX3 positive = rule.bases([&] { return positiveTypeSums(DR3IB, 1.0, kDR2IB); });
        eachCell([&](std::size_t b, std::size_t g, std::size_t x) {
            // DR2OBR is negative and DR2IB positive, so the leavers are negated before comparing.
            // As with the new buildings, this warns and carries on.
            if (DR2IB[b][g][x] < -DR2OBR[b][g][x])
                message(MSG_WARNING, "@BG; %d, @GG; %d, @AG; %d: DR2OBR @DG4OBR; %g &gt; DR2IB @DR2IB; %g",
                        static_cast<int>(b) + 1, static_cast<int>(g) + 1, static_cast<int>(x), -DR2OBR[b][g][x],
                        DR2IB[b][g][x]);
        });
        dimTypes(C.DR3IBR, descr::DR3IBR);
        rule.route([&](auto share) {
            eachCell([&](std::size_t b, std::size_t g, std::size_t x) {
                // Where no type takes in-movers of the cell, its out-movers stay
                // in the types they leave: nobody leaves a dwelling for nowhere.
                const double all = DR2IB[b][g][x], out = DR2OBR[b][g][x];
                const double P = random ? positive[b][g][x] : 0.0;
                // Decided once per cell, before the types are walked, so that all types follow the
                // same branch and the cell's total is kept.
                const bool taken = share.takes(Part{.B = all, .P = P});
                // In-flows of 30 and 10 with out set to -8 give 30 / 40 * 8 = 6 and 2. In the
                // other branch each type gets back exactly its own leavers, so both ways sum to 8.
                for (int t = 0; t < C.NTYB; ++t)
                    C.DR3IBR[at(t)][b][g][x] =
                        taken ? -share.part(Part{.p = DR3IB[at(t)][b][g][x], .B = all, .P = P, .T = out})
                              : -C.DR3OBR[at(t)][b][g][x];
            });
        });
        protNMX4(2, C.DR3IBR, WT_NUMBER, "@DG4IBR;");
    }

    void restoreRates() {
        // Back to 1 first, because the rates are subtracted from it below; the stayer shares left
        // by ratesBack would otherwise be reduced a second time.
        for (Vec3& t : C.BR3R) fill3(t, 1.0);
        if (C.sparseFlows != 0) {
            C.DR4FBs = std::move(loaded_);
            protSparse5(4, C.DR4FBs, "DR4FBs", WT_RATE, "@DR4FB; Ursprungsraten strm");
            for (const StromSatz& e : C.DR4FBs) C.BR3R[e.t1][e.bg][unpackGG(e.ggag)][unpackAG(e.ggag)] -= e.value;
        } else {
            // Overwrites just the cells named in the list; a cell absent from it keeps the value
            // ratesBack left there.
            for (const StromSatz& e : C.DR4FBs)
                C.DR4FB[e.t1][e.t2][e.bg][unpackGG(e.ggag)][unpackAG(e.ggag)] = e.value;
            // Swapping with an empty vector releases the memory, which clear would keep. The list
            // is therefore gone after a dense run.
            std::vector<StromSatz>().swap(C.DR4FBs);
            protNMX5(4, C.DR4FB, WT_RATE, "@DR4FB; Ursprungsraten strm");
            // Again split by origin, so each task subtracts from the stayer rates of its own type
            // only.
            parallelFor(C.NTYB, [](int v) {
                for (const Vec3& n : C.DR4FB[at(v)]) subFrom3(C.BR3R[at(v)], n);
            });
        }
        protNMX4(4, C.BR3R, WT_RATE, "@BR3R; Ursprungsraten (default 1)");
    }
};

}  // namespace

// On return the flow rates are the loaded ones again. What remains are the moves: DG4OBN and
// C.DR3OBN when methodeD is not 0, C.DR3IBR when methodeE is not 0.
void supplyAndDemand(NXXF4& DG4WA, NXXF4& DG4OAR, NXXF4& DG4OBN, MonteCarlo& mc, double obnStart) {
    SupplyDemand(DG4WA, DG4OAR, DG4OBN, mc, obnStart).run();
}
