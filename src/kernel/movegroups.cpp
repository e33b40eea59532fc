// Internal migration by move groups, step by step.
#include "kernel/movegroups.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "base/parallel.h"
#include "kernel/sharenorm.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/csv.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Name and dimension are separate strings inside one literal, divided by embedded zero characters,
// so the array must not be handled as a single C string.
constexpr char kDR1WA[] = "DR1WA\0C.NTYB\0";
constexpr char kDR1ZA[] = "DR1ZA\0C.NTYB\0";
// Stands for a bound whose target is undefined. As it is infinite, a sum of upper bounds that
// contains it is infinite too, and totalCheck then skips the upper comparison.
constexpr double kUndef = std::numeric_limits<double>::infinity();

// Demand, supply bounds with their balance and repair, the total check and
// the marks of module P.
class Bounds {
public:
    Bounds(NXXF4& wa, bool internal, const char* who) : wa_(wa), internal_(internal), who_(who) {}

    // The order matters: externalPerType fills the two arrays that balance() reads, and the repair
    // comes before totalCheck and marks so that both judge the repaired bounds.
    void run() {
        demand();
        externalPerType();
        supplyBounds();
        protBounds("@sum; @lowerLimit; %s, @sum; @upperLimit; %s", false);
        if (methodeR() == 0) repairLowerBounds();
        totalCheck();
        marks();
    }

private:
    NXXF4& wa_;
    const bool internal_;  // the internal moves of new building and demolition count in the balance
    const char* who_;
    const std::vector<int> tyb_ = areaTypes(&ReftypSatz::TYB, C.NTYB);
    NMX1<double> DR1WA_, DR1ZA_;

    // Step 8: stayers plus every flow into a type.
    static void demand() {
        dimNMX1(C.BR0N, static_cast<std::size_t>(C.NTYB), 0.0, descr::BR0N);
        dimNMX2(C.BR0A, 2, C.NTYB, 0.0, descr::BR0A);
        // C.BR3R and the flows must already be in persons here, not rates; MoveGroups::run
        // converts them before it calls this step.
        parallelFor(C.NTYB, [](int n) { C.BR0N[n] = sum3(C.BR3R[n]); });
        if (C.sparseFlows != 0) {
            // Several sparse entries can share a target type e.t2, so they are added in one
            // thread; in the dense branch each worker writes only its own element n.
            for (const StromSatz& e : C.DR4FBs) C.BR0N[e.t2] += e.value;
        } else {
            parallelFor(C.NTYB, [](int n) {
                for (int v = 0; v < C.NTYB; ++v) C.BR0N[n] += sum3(C.DR4FB[v][n]);
            });
        }
        protNMX1(2, C.BR0N, WT_NUMBER);
    }

    // Step 9: external out- and in-migration per internal type.
    void externalPerType() {
        dimNMX1(DR1WA_, static_cast<std::size_t>(C.NTYB), 0.0, kDR1WA);
        dimNMX1(DR1ZA_, static_cast<std::size_t>(C.NTYB), 0.0, kDR1ZA);
        // Row by row in cell order, each type's areas in area order (a row
        // adds its zeros too); the types side by side.
        const std::size_t ages = static_cast<std::size_t>(C.NAG);
        // Turns the type of each area into a list of areas per type, so that each type can be
        // summed independently below.
        const std::vector<std::vector<int>> members = membersOf(tyb_, DR1WA_.size());
        forRows(static_cast<int>(members.size()), true, {&wa_}, [&](int t) {
            // A local sum in a fixed order makes the floating-point result independent of how the
            // types are spread over threads.
            double sum = 0;
            for (int a : members[static_cast<std::size_t>(t)])
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g) {
                        const AgeRow row(wa_, a, b, g, ages, RowUse::read);
                        for (std::size_t x = 0; x < ages; ++x) sum += row[x];
                    }
            DR1WA_[t] = sum;
        });
        // Without module K DR1ZA_ keeps its zeros, and the balance counts no external
        // in-migration.
        if (methodeK() == 0) return;
        // Maps each TYZZA to the one TYB that contains it; -1 means that no area has named it yet.
        std::vector<int> map(static_cast<std::size_t>(C.NTYZZA), -1);
        for (const ReftypSatz& r : C.reftypSaetze) {
            if (r.TYZZA < 0 || r.TYZZA >= C.NTYZZA) continue;
            // The first area with a TYZZA fixes its TYB, and a later area with another TYB is an
            // error. If TYZZA 2 was first seen with TYB 0 and then comes with TYB 1, the message
            // names them counted from one: 3, 2, 3 and 1.
            int& m = map[r.TYZZA];
            if (m < 0)
                m = r.TYB;
            else if (m != r.TYB)
                message(MSG_ERROR,
                        "Gebiet %lld darf nicht Typ Außenzugug %d und Binnentyp %d haben, da Typ Außenzuzug %d "
                        "bereits Teilmenge von Binnentyp %d",
                        static_cast<long long>(r.GKZ), r.TYZZA + 1, r.TYB + 1, r.TYZZA + 1, m + 1);
        }
        for (std::size_t z = 0; z < map.size(); ++z) {
            // A type that no area uses, or whose TYB is out of range, is added to no internal
            // type.
            if (map[z] < 0 || map[z] >= C.NTYB) continue;
            // Sums over the whole first index of C.DR4ZA; the size test passes over entries that
            // have no element z.
            for (const Vec4& tya : C.DR4ZA)
                if (z < tya.size()) DR1ZA_[map[z]] += sum3(tya[z]);
        }
        protNMX1(2, DR1ZA_, WT_NUMBER);
    }

    struct Balance {
        double S = 0, WA = 0, ZA = 0, IAN = 0, IBN = 0, OAR = 0, IBR = 0;
        // The total is what a type's target already has covered, so supply is target minus total.
        // Terms of modules that are switched off stay 0.
        double total() const { return S + WA + ZA + IAN + IBN + OAR + IBR; }
    };

    Balance balance(int t) const {
        Balance b;
        b.S = sum3(C.DR3S[t]);
        b.WA = DR1WA_[t];
        b.ZA = DR1ZA_[t];
        // The arrays of module D are read only when the module is on, and those of module E
        // likewise below.
        if (methodeD() != 0) {
            b.IAN = sum3(C.DR3IAN[t]);
            if (internal_) b.IBN = sum3(C.DR3IBN[t]);
        }
        if (methodeE() != 0) {
            b.OAR = sum3(C.DR3OAR[t]);
            if (internal_) b.IBR = sum3(C.DR3IBR[t]);
        }
        return b;
    }

    // Step 10 with the balance table at level 4.
    void supplyBounds() {
        const bool table = protLevel(4);
        if (table) balanceHead();
        Balance sum;
        for (int t = 0; t < C.NTYB; ++t) {
            const Balance b = balance(t);
            // Row 0 is the lower and row 1 the upper bound. An undefined target gives an undefined
            // bound instead of a computed number.
            for (int j = 0; j < 2; ++j)
                C.BR0A[j][t] = isUndefined(C.BR21E[j][t]) ? kUndef : C.BR21E[j][t] - b.total();
            // The column sums serve only the table, so they are not gathered without it.
            if (!table) continue;
            balanceRow(t, b);
            sum.S += b.S;
            sum.WA += b.WA;
            sum.ZA += b.ZA;
            sum.IAN += b.IAN;
            sum.IBN += b.IBN;
            sum.OAR += b.OAR;
            sum.IBR += b.IBR;
        }
        if (table) balanceSum(sum);
    }

    void balanceHead() const {
        protRaw("<table>\n<tr>");
        protThTips("TYB", 1);
        protThTips("BR21E", 2);
        protThTips("+S:DG4S,+WA:DG4WA,-ZA:DG4ZA", 1);
        // The conditions here must match those in cells(), or the headings no longer stand above
        // their columns.
        if (methodeD() != 0) protThTips(internal_ ? "-IAN:DG4IAN,-IBN:DG4IBN" : "-IAN:DG4IAN", 1);
        if (methodeE() != 0) protThTips(internal_ ? "+OAR:DG4OAR,-IBR:DG4IBR" : "+OAR:DG4OAR", 1);
        protThTips("=BR0A:BR0A", 2);
        protRaw("</tr>\n");
    }

    void balanceRow(int t, const Balance& b) const {
        protRaw("<tr><td>%d</td>", t + 1);
        for (int j = 0; j < 2; ++j) protRaw("<td>%s</td>", csvFormatDouble(1, C.BR21E[j][t]));
        // Each cell is to be read with the sign in its heading. With target 100, S 0, WA -20 and
        // ZA 30 the row shows 20 under "+WA" and 30 under "-ZA", and the bound is 100 + 20 - 30 =
        // 90.
        protRaw("<td>%g</td><td>%g</td><td>%g</td>", -b.S, -b.WA, b.ZA);
        cells("<td>%g</td>", b);
        for (int j = 0; j < 2; ++j) {
            if (isUndefined(C.BR0A[j][t]))
                protRaw("<td>undef</td>");
            else
                protRaw("<td>%g</td>", C.BR0A[j][t]);
        }
        protRaw("</tr>\n");
    }

    // The cells of new building and demolition in one row of the table.
    void cells(const char* cell, const Balance& b) const {
        if (methodeD() != 0) {
            protRaw(cell, b.IAN);
            if (internal_) protRaw(cell, b.IBN);
        }
        if (methodeE() != 0) {
            protRaw(cell, -b.OAR);
            if (internal_) protRaw(cell, b.IBR);
        }
    }

    void balanceSum(const Balance& s) const {
        protRaw("<tr><th class=l>&Sigma;</th>");
        for (int j = 0; j < 2; ++j) protRaw("<th class=l>%s</th>", csvFormatDouble(1, sum1(C.BR21E[j])));
        protRaw("<th class=l>%g</th><th class=l>%g</th><th class=l>%g</th>", -s.S, -s.WA, s.ZA);
        cells("<th class=l>%g</th>", s);
        for (int j = 0; j < 2; ++j) {
            // boundSum instead of sum1, so that one undefined bound shows as "undef" in the sum as
            // well.
            const double sum = boundSum(j);
            if (isUndefined(sum))
                protRaw("<th class=l>undef</th>");
            else
                protRaw("<th class=l>%g</th>", sum);
        }
        protRaw("</tr></table>\n");
    }

    // Sum of a row of C.BR0A; positive infinity from the first undefined cell.
    static double boundSum(int j) {
        double s = 0;
        for (double x : C.BR0A[j]) {
            if (isUndefined(x)) return kUndef;
            s += x;
        }
        return s;
    }

    // Step 11 (and the end of step 12): the bounds and their sums.
    static void protBounds(const char* fmt, bool print) {
        protNMX2(2, C.BR0A, WT_UNKNOWN);
        // Both sums go in as text, so fmt needs exactly two %s, the lower sum first.
        const std::string lower = csvFormatDouble(1, boundSum(0)), upper = csvFormatDouble(1, boundSum(1));
        if (print)
            protPrint(1, fmt, lower, upper);
        else
            protLine(1, fmt, lower, upper);
    }

    // Step 12: a negative lower supply bound becomes 0 by raising the
    // type's lower target.
    static void repairLowerBounds() {
        int count = 0;
        double deficit = 0, raised = 0;
        for (int t = 0; t < C.NTYB; ++t) {
            double& lower = C.BR0A[0][t];
            if (isUndefined(lower) || !(lower < 0)) continue;
            ++count;
            deficit += -lower;
            const double old = C.BR21E[0][t];
            // lower refers to the cell in C.BR0A, so the target must be raised before the cell is
            // set to 0.
            C.BR21E[0][t] -= lower;
            lower = 0;
            if (methodeP() != 2) continue;
            double& upper = C.BR0A[1][t];
            if (!isUndefined(upper) && upper < 0) {
                raised += -upper;
                upper = 0;
            }
            // The raised lower target may now exceed the upper one; old is kept so that the error
            // can show the value before the repair.
            if (C.BR21E[0][t] > C.BR21E[1][t])
                message(MSG_ERROR, "@rk2asm_fmt1310;", t + 1, old, C.BR21E[0][t], C.BR21E[1][t]);
        }
        // Without a repair the bounds have not changed, so they are not reported a second time.
        if (count == 0) return;
        message(MSG_WARNING, "@rk2asm_fmt1300;", count, deficit);
        if (raised > 0) message(MSG_HINT, "@rk2asm_fmt1302;", raised);
        protBounds("@sum; @lowerLimit; %s, @sum; @upperLimit; %s, ", true);
    }

    // Step 13: demand against supply in total.
    void totalCheck() const {
        const double L = sum1(C.BR0A[0]), U = sum1(C.BR0A[1]), N = sum1(C.BR0N);
        // Allows a deviation of one millionth of the demand, so 2 persons for a demand of
        // 2,000,000; without positive demand it is 1 person.
        const double tolerance = N > 0 ? N / 1000000 : 1.0;
        if (N < L - tolerance || (std::isfinite(U) && N > U + tolerance))
            message(MSG_WARNING, "%s: Nachfrage BR0N %.15g nicht im Intervall Angebot BR0A [%.15g .. %.15g]", who_, N,
                    L, U);
    }

    // Step 14.
    static void marks() {
        // 0 means demand within the bounds, -1 demand below the lower bound and 1 demand above the
        // upper bound. The upper test comes last and overwrites a -1.
        dimNMX1(C.MR0Z, static_cast<std::size_t>(C.NTYB), 0, descr::MR0Z);
        for (int t = 0; t < C.NTYB; ++t) {
            if (C.BR0A[0][t] > C.BR0N[t]) C.MR0Z[t] = -1;
            if (!isUndefined(C.BR0A[1][t]) && C.BR0N[t] > C.BR0A[1][t]) C.MR0Z[t] = 1;
        }
        protNMX1Int(2, C.MR0Z, nullptr, false);
    }
};

// Turns the rates of flows and stayers into persons in place. A second run on the same arrays
// would multiply them by the population again.
class MoveGroups {
public:
    MoveGroups(NXXF4& wa, NXXF4& obn, NXXF4& obr, const TypeSums* sums)
        : wa_(wa), obn_(obn), obr_(obr), sums_(sums) {}

    void run() {
        TraceScope trace("RKASM");
        protHeading(3, "@inMG;", "@inMoveGroup;");
        // Each step feeds the next: C.BG40B is summed into C.BR30B, and both conversions multiply
        // by C.BR30B.
        exposedPopulation();
        typeSums();
        flowsInPersons();
        stayersInPersons();
        if (methodeP() == 0) return;
        supplyDemandBounds(wa_, true, "ASM");
    }

private:
    NXXF4& wa_;
    NXXF4& obn_;
    NXXF4& obr_;
    const TypeSums* sums_;
    const bool own_ = methodeD() != 0 || methodeE() != 0;  // C.BG40B has storage of its own
    const std::vector<int> tyb_ = areaTypes(&ReftypSatz::TYB, C.NTYB);

    // Steps 2 and 3: C.BG40 itself, or a copy with the out-moves of new
    // building and demolition added.
    void exposedPopulation() {
        if (!own_) {
            C.BG40B = C.BG40;
            return;
        }
        // Starts from zeros because add accumulates: first C.BG40, then the out-moves of the
        // modules that are on.
        dimNXXF4(C.BG40B, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, descr::BG40B);
        auto add = [](int a, int b, int g, int x, double& v) { refNXXF4(C.BG40B, a, b, g, x) += v; };
        forEachNXXF4(C.BG40, add);
        if (methodeD() != 0) forEachNXXF4(obn_, add);
        if (methodeE() != 0) forEachNXXF4(obr_, add);
        std::size_t negative = 0;
        double sum = 0;
        // Negative cells are counted and reported but keep their values, so they also enter the
        // type sums.
        forEachNXXF4(C.BG40B, [&](int, int, int, int, double& v) {
            if (v < 0) {
                ++negative;
                sum += v;
            }
        });
        // With negative cells the matrix is written at level 1 instead of 4, next to the warning.
        protNXXF4(negative ? 1 : 4, C.BG40B, WT_NUMBER);
        if (negative) message(MSG_WARNING, "BG40B enthält %zu negative Werte mit Summe %.15g", negative, sum);
    }

    // Step 4.
    void typeSums() {
        // The caller's sums are of C.BG40 and therefore fit only while nothing was added to it.
        // Without them, or when byTYB() gives null, the sums are computed below.
        if (const NMX4* byTYB = !own_ && sums_ ? sums_->byTYB() : nullptr) {
            // C.BG40B is C.BG40: the caller's sums are these.
            static_cast<Vec4&>(C.BR30B) = *byTYB;
            // The assignment through Vec4 copies only the numbers, so the descriptor is set
            // separately.
            C.BR30B.desc = descr::BR30B;
            return;
        }
        dimNMX4(C.BR30B, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, descr::BR30B);
        addByType(C.BG40B, tyb_, C.BR30B);
        if (own_) protNMX4(3, C.BR30B, WT_NUMBER, "Anfangsbevölkerung für Binnenwanderung (Aggregat BG40B)");
    }

    // Step 5.
    static void flowsInPersons() {
        if (C.sparseFlows != 0) {
            // A rate applies to the population of the source type t1: 0.02 of 500 persons gives
            // 10. GG and AG are unpacked from the single field ggag.
            for (StromSatz& e : C.DR4FBs) e.value *= C.BR30B[e.t1][e.bg][unpackGG(e.ggag)][unpackAG(e.ggag)];
            return;
        }
        protNMX5(4, C.DR4FB, WT_RATE, "@DR4FB; Raten");
        parallelFor(C.NTYB, [](int v) {
            // All targets n of a source type v use the same population C.BR30B[v], and each worker
            // changes only the flows of its own v.
            for (int n = 0; n < C.NTYB; ++n) mul3(C.DR4FB[v][n], C.DR4FB[v][n], C.BR30B[v]);
        });
        protNMX5(4, C.DR4FB, WT_NUMBER);
    }

    // Step 6.
    static void stayersInPersons() {
        // Stayers are a share of their own type's population, cell by cell.
        for (std::size_t t = 0; t < C.BR3R.size(); ++t) mul3(C.BR3R[t], C.BR3R[t], C.BR30B[t]);
        protNMX4(3, C.BR3R, WT_NUMBER);
        protHDS();
    }

};

}  // namespace

void supplyDemandBounds(NXXF4& dg4wa, bool internal, const char* who) { Bounds(dg4wa, internal, who).run(); }

namespace RK {
void ASM(NXXF4& dg4wa, NXXF4& dg4obn, NXXF4& dg4obr, const TypeSums* sums) {
    MoveGroups(dg4wa, dg4obn, dg4obr, sums).run();
}
}  // namespace RK
