// Flow rates between internal types, move groups and module P on the
// three-area model of the step fixture (areas 101, 102 of type 1, 205 of
// type 2).
#include "kernel/rkstrom.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/os.h"
#include "kernel/movegroups.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/modell.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/message.h"
#include "stepfixture.h"

namespace {

using steptest::StepTest;

// The name comes first, then the four sizes in the order in which dimNXXF4 gets them below, with a
// zero byte after each. The literal's own terminator adds an empty string at the end.
constexpr char kDescWA[] = "DG4WA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
// As an upper target it means that a type has no upper limit.
const double inf = INFINITY;

class RkstromTest : public StepTest {
protected:
    // Arguments of RK::ASM and runBausteinP by area. moveModel sets them to 0 anew, so a test
    // fills in just the cells it needs; out-migrants stand in wa as negative numbers.
    NXXF4 wa, obn, obr;

    // Options and the parallel setting are global and outlive a test, so they are reset here
    // before the base class cleans up.
    void TearDown() override {
        os::setParallel(0);
        clearOptionsForTest();
        StepTest::TearDown();
    }

    void setModule(char letter, int v) { C.methodeSwitch[methodeSlot(letter)] = v; }

    // One million people in one cell of area 101 (type 1): a quarter moves
    // to type 2, the rest stays. Bounds from the targets lower and upper.
    void moveModel(int sparse, bool sparseFlows, const std::vector<double>& lower,
                   const std::vector<double>& upper) {
        // The model comes first: the switches, the population and the array sizes below are set on
        // top of it.
        model(sparse);
        setModule('I', 1);
        setModule('P', 1);
        C.EPS = 1e-12;
        C.NITER = 100;
        C.SCE = 1;
        pop(0, 0, 0, 0, 1e6);
        if (sparseFlows) {
            // The sparse list holds the same single flow as the dense matrix below: from type
            // index 0 to type index 1, with sex group and age packed into one key.
            C.DR4FBs = {{0, 1, 0, packGGAG(0, 0), 0.25}};
            C.sparseFlows = 1;
        } else {
            dimNMX5(C.DR4FB, 2, 2, 2, 2, 3, 0.0, descr::DR4FB);
            C.DR4FB[0][1][0][0][0] = 0.25;
        }
        dimNMX4(C.BR3R, 2, 2, 2, 3, 0.0, descr::BR3R);
        // Stayers and movers are shares of the cell at this point and must add up to 1: 0.75 +
        // 0.25. RK::ASM turns them into 750000 and 250000 persons.
        C.BR3R[0][0][0][0] = 0.75;
        dimNMX4(C.DR3S, 2, 2, 2, 3, 0.0, descr::DR3S);
        dimNMX2(C.BR21E, 2, 2, 0.0, descr::BR21E);
        // Row 0 of the targets holds the lower and row 1 the upper one, with one column per
        // internal type.
        for (int t = 0; t < 2; ++t) {
            C.BR21E[0][t] = lower[t];
            C.BR21E[1][t] = upper[t];
        }
        for (NXXF4* a : {&wa, &obn, &obr}) dimNXXF4(*a, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDescWA);
    }

    // Reads the flow from whichever storage is in use; entry 0 is the right one because the list
    // has a single entry.
    double flow01() const {
        return C.sparseFlows ? C.DR4FBs[0].value : C.DR4FB[0][1][0][0][0];
    }

    // One line per age, starting at 0, gives exactly as many non-zero cells as lines, so the
    // caller sets the fill degree by this number.
    void strm(int lines) {
        std::string text;
        for (int x = 0; x < lines; ++x) text += "1;2;1;1;" + std::to_string(x) + ";0.01\n";
        put("strm2016.csv", text);
    }
};

TEST_F(RkstromTest, AreasPerType) {
    model(0);
    // The output switch makes the function also print the lists, which the protocol checks below
    // rely on; the returned value holds area indices, the protocol the area numbers.
    C.AUSGABE_EINZELWERTE = 2;
    const TypMitglieder areas = gebieteNachTYB();
    EXPECT_EQ(areas, (TypMitglieder{{0, 1}, {2}}));
    const std::string p = prot();
    EXPECT_NE(p.find("mN"), std::string::npos);
    EXPECT_NE(p.find("205"), std::string::npos);
}

// 1000 cells (2 x 2 types, 2 groups, 1 sex, 125 ages): the fill degree
// against "$SPARSESTRM"; with module D the list stays beside the matrix.
TEST_F(RkstromTest, LoadDenseOrSparseByFillDegree) {
    struct Case {
        int option, moduleD, lines, sparse;
        std::size_t listKept;
        const char* line;
    };
    // The threshold itself counts as dense: 49 of 1000 cells are 4.90% and go into the list, 50
    // are 5.00% and do not. With threshold 0 the matrix is used even at this low degree, and
    // module D then decides whether the 50 entries are kept beside it.
    const Case cases[] = {
        {5, 0, 49, 1, 49, "Füllgrad 4.90% (Schwelle 5%), Speicher sparse"},
        {5, 0, 50, 0, 0, "Füllgrad 5.00% (Schwelle 5%), Speicher full"},
        {0, 1, 50, 0, 50, "Füllgrad 5.00% (Schwelle 0%), Speicher full"},
        {0, 0, 50, 0, 0, "Füllgrad 5.00% (Schwelle 0%), Speicher full"},
    };
    // The sizes must be set before model() is called, since it builds the model from them.
    ngg = 1;
    nag = 125;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        model(0);
        setModule('D', c.moduleD);
        setOption("$SPARSESTRM", c.option);
        strm(c.lines);
        loadDR4FB();
        EXPECT_EQ(C.sparseFlows, c.sparse);
        EXPECT_EQ(C.DR4FBs.size(), c.listKept);
        EXPECT_EQ(C.DR4FB.empty(), c.sparse == 1);
        if (!c.sparse) {
            double s = sum5(C.DR4FB);
            EXPECT_NEAR(s, 0.01 * c.lines, 1e-12);
            // The last line of the table has the age lines - 1, so this cell shows that the table
            // was read to its end.
            EXPECT_EQ(C.DR4FB[0][1][0][0][c.lines - 1], 0.01);
        }
        EXPECT_NE(prot().find(c.line), std::string::npos);
        EXPECT_EQ(messageCount(MSG_ERROR), 0);
    }
}

TEST_F(RkstromTest, ModulePAlignsDenseAndSparseFlows) {
    for (int sparseFlows = 0; sparseFlows < 2; ++sparseFlows) {
        SCOPED_TRACE(sparseFlows);
        // Equal lower and upper targets fix both types, and their total is the one million persons
        // present. From 750000 and 250000 the alignment must therefore shift 10000 from the movers
        // to the stayers.
        moveModel(0, sparseFlows, {760000, 240000}, {760000, 240000});
        C.AUSGABE_BINNEN_MATRIX = 6;
        runBausteinP(wa, obn, obr);
        EXPECT_NEAR(C.BR3R[0][0][0][0], 760000, 1e-6);
        EXPECT_NEAR(flow01(), 240000, 1e-6);
        // The sums per type entered have to follow the aligned flows; with a single populated cell
        // they equal the stayers and the movers.
        EXPECT_NEAR(C.BR0N[0], 760000, 1e-6);
        EXPECT_NEAR(C.BR0N[1], 240000, 1e-6);
        const std::vector<std::string> rows = dataLines("strom.csv");
        ASSERT_FALSE(rows.empty());
        EXPECT_NE(rows.back().find("240000"), std::string::npos) << rows.back();
    }
}

TEST_F(RkstromTest, ModulePErrorsAndNoTableBelowOutputSwitch) {
    moveModel(0, false, {760000, 240000}, {760000, 240000});
    setModule('I', 0);
    EXPECT_THROW(runBausteinP(wa, obn, obr), std::runtime_error);

    // The model is rebuilt before each part, as the call before has stopped midway or has changed
    // the flows.
    moveModel(0, false, {760000, 240000}, {760000, 240000});
    C.NTYB = 1;
    // With one internal type left, area 205 has to join it and the arrays shrink to one type;
    // otherwise the run could fail for another reason than the one tested.
    C.reftypSaetze[2].TYB = 0;
    dimNMX5(C.DR4FB, 1, 1, 2, 2, 3, 0.0, descr::DR4FB);
    dimNMX4(C.BR3R, 1, 2, 2, 3, 0.0, descr::BR3R);
    C.BR3R[0][0][0][0] = 1;
    EXPECT_THROW(runBausteinP(wa, obn, obr), std::runtime_error);
    EXPECT_NE(prot().find("NTYB=1: Baustein P benötigt mehr als einen Binnenwanderungstyp"), std::string::npos);

    moveModel(0, false, {760000, 240000}, {760000, 240000});
    // The aligned run itself succeeds at this level, but no flow table is written; the test above
    // uses 6 and gets one.
    C.AUSGABE_BINNEN_MATRIX = 2;
    runBausteinP(wa, obn, obr);
    EXPECT_TRUE(dataLines("strom.csv").empty());
}

TEST_F(RkstromTest, MoveGroupsShareOrCopyThePopulation) {
    runBoth<std::vector<double>>([&](int sparse) {
        moveModel(sparse, false, {0, 0}, {inf, inf});
        setModule('P', 0);
        RK::ASM(wa, obn, obr);
        // Without new building the moving population is the same storage as C.BG40 and no copy, so
        // a write to one shows in the other.
        EXPECT_EQ(C.BG40B.storage, C.BG40.storage);
        std::vector<double> r = {C.BR30B[0][0][0][0], C.DR4FB[0][1][0][0][0], C.BR3R[0][0][0][0]};

        moveModel(sparse, false, {0, 0}, {inf, inf});
        setModule('D', 1);
        setModule('P', 0);
        // Minus 2e6 on a cell of 1e6 leaves -1e6 in C.BG40B. C.BG40 must keep its 1e6, which shows
        // that module D works on a copy.
        setNXXF4(obn, 0, 0, 0, 0, -2e6);
        setNXXF4(obn, 2, 1, 1, 2, 40);
        RK::ASM(wa, obn, obr);
        EXPECT_NE(C.BG40B.storage, C.BG40.storage);
        EXPECT_EQ(getNXXF4(C.BG40, 0, 0, 0, 0), 1e6);
        EXPECT_EQ(messageCount(MSG_WARNING), 1);  // one negative cell
        EXPECT_NE(prot().find("BG40B enthält 1 negative Werte mit Summe -1000000"), std::string::npos);
        r.insert(r.end(), {C.BR30B[0][0][0][0], C.BR30B[1][1][1][2], C.DR4FB[0][1][0][0][0]});
        return r;
    });
}

// Handed-on sums by internal type are C.BR30B while C.BG40B is C.BG40, taken
// as handed: here the population grew after it was summed, which stops a
// Debug build (the sums are checked against the population) and otherwise
// shows the sums from before. With new building C.BG40B is a population of
// its own and sums its own.
TEST_F(RkstromTest, MoveGroupsTakeHandedOnTypeSumsOfTheSamePopulation) {
    for (int building : {0, 1}) {
        SCOPED_TRACE(building ? "module D" : "no building");
        Vec4 own;
        // The pass without handed sums has to come first, as it fills own, the reference for the
        // module D case.
        for (bool handed : {false, true}) {
            moveModel(0, false, {0, 0}, {inf, inf});
            setModule('D', building);
            setModule('P', 0);
            setNXXF4(obn, 2, 1, 1, 2, 40);
            const NMX4 byType = steptest::popByType(&ReftypSatz::TYB, C.NTYB);
            // The population doubles after byType was summed, so old and new sums differ, 1e6
            // against 2e6, and the result tells which of them was used.
            refNXXF4(C.BG40, 0, 0, 0, 0) += 1e6;
            const TypeSums sums(C.BG40, &byType);
            if (handed && !building) {
                EXPECT_DEBUG_DEATH(RK::ASM(wa, obn, obr, &sums), "changed since");
#ifndef NDEBUG
                // In a Debug build the death test runs the call in a child process. The arrays of
                // this process are then not built, and the comparisons below would have nothing to
                // look at.
                continue;
#endif
            } else {
                RK::ASM(wa, obn, obr, handed ? &sums : nullptr);
            }
            if (!handed) {
                own = C.BR30B;
                EXPECT_EQ(own[0][0][0][0], 2e6);
            } else if (building) {
                EXPECT_EQ(static_cast<const Vec4&>(C.BR30B), own);
            } else {
                EXPECT_EQ(static_cast<const Vec4&>(C.BR30B), static_cast<const Vec4&>(byType));
                // 750000 comes from the old sum of 1e6; sums made anew would give 1.5e6.
                EXPECT_EQ(C.BR3R[0][0][0][0], 0.75 * 1e6);  // the stayers in persons from them
            }
        }
    }
}

TEST_F(RkstromTest, MoveGroupsSupplyBoundsRepairAndMarks) {
    // The bounds are the targets less the deaths: a lower target of 100 with 300 deaths gives
    // -200. With R 0 the bound is raised to 0 and the target to 300, with a warning; with R 1 both
    // stay. Under P 2 the raised target may reach an upper target of 300 but not exceed one of
    // 250. A mark is -1 where the demand lies below the lower bound, 1 where it lies above the
    // upper one, and 0 otherwise.
    struct Case {
        const char* name;
        int R, P;
        std::vector<double> lower, upper;
        double deaths;  // in type 2
        bool error;
        int warnings;
        std::vector<double> lowerBound, upperBound, lowerTarget;
        std::vector<int> marks;
    };
    // Demand 750000 and 250000, total 1e6 with the tolerance 1.
    const Case cases[] = {
        {"within", 0, 1, {700000, 200000}, {inf, inf}, 0, false, 0, {700000, 200000}, {inf, inf},
         {700000, 200000}, {0, 0}},
        {"total at L - tolerance", 0, 1, {760000, 240001}, {inf, inf}, 0, false, 0, {760000, 240001},
         {inf, inf}, {760000, 240001}, {-1, 0}},
        {"total beyond L - tolerance", 0, 1, {760000, 240001.5}, {inf, inf}, 0, false, 1, {760000, 240001.5},
         {inf, inf}, {760000, 240001.5}, {-1, 0}},
        {"total at U + tolerance", 0, 1, {0, 0}, {749999, 250000}, 0, false, 0, {0, 0}, {749999, 250000},
         {0, 0}, {1, 0}},
        {"negative lower bound repaired", 0, 1, {700000, 100}, {inf, inf}, 300, false, 1, {700000, 0},
         {inf, inf}, {700000, 300}, {0, 0}},
        {"negative lower bound kept", 1, 1, {700000, 100}, {inf, inf}, 300, false, 0, {700000, -200},
         {inf, inf}, {700000, 100}, {0, 0}},
        {"P 2, upper target at the raised lower target", 0, 2, {700000, 100}, {inf, 300}, 300, false, 1, {700000, 0},
         {inf, 0}, {700000, 300}, {0, 1}},
        {"P 2, raised lower target above the upper", 0, 2, {700000, 100}, {inf, 250}, 300, true, 0, {}, {},
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moveModel(0, false, c.lower, c.upper);
        setModule('R', c.R);
        setModule('P', c.P);
        C.DR3S[1][0][0][0] = c.deaths;
        if (c.error) {
            EXPECT_THROW(RK::ASM(wa, obn, obr), std::runtime_error);
            // The call has thrown, so there are no bounds, targets or marks to compare.
            continue;
        }
        RK::ASM(wa, obn, obr);
        EXPECT_EQ(messageCount(MSG_WARNING), c.warnings);
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(C.BR0A[0][t], c.lowerBound[t]) << t;
            EXPECT_EQ(C.BR0A[1][t], c.upperBound[t]) << t;
            EXPECT_EQ(C.BR21E[0][t], c.lowerTarget[t]) << t;
            EXPECT_EQ(C.MR0Z[t], c.marks[t]) << t;
        }
        // Targets and deaths move the bounds but not the demand, which is the same in these cases.
        EXPECT_EQ(C.BR0N[0], 750000);
        EXPECT_EQ(C.BR0N[1], 250000);
    }
}

TEST_F(RkstromTest, MoveGroupsExternalMigrationPerType) {
    moveModel(0, false, {700000, 200000}, {inf, inf});
    setModule('K', 1);
    C.NTYA = 1;
    dimNMX5(C.DR4ZA, 1, 2, 2, 2, 3, 0.0, descr::DR4ZA);
    C.DR4ZA[0][1][0][0][0] = 500;
    // Area 205 loses 40 to the outside and gains 500 through its allocation type, a net 460, which
    // lowers the supply its type still needs from 200000 to 199540.
    setNXXF4(wa, 2, 0, 0, 0, -40);
    C.reftypSaetze[2].TYZZA = 1;
    RK::ASM(wa, obn, obr);
    // Type 2: 200000 - (-40 out + 500 in).
    EXPECT_EQ(C.BR0A[0][1], 199540);
    EXPECT_EQ(C.BR0A[0][0], 700000);

    moveModel(0, false, {700000, 200000}, {inf, inf});
    setModule('K', 1);
    C.NTYA = 1;
    dimNMX5(C.DR4ZA, 1, 2, 2, 2, 3, 0.0, descr::DR4ZA);
    // The allocation type now spans areas of two internal types, so its in-migrants cannot be
    // assigned to one of them and the run must stop.
    C.reftypSaetze[1].TYZZA = 1;  // area 102: type 1, allocation type 2
    C.reftypSaetze[2].TYZZA = 1;  // area 205: type 2, allocation type 2
    EXPECT_THROW(RK::ASM(wa, obn, obr), std::runtime_error);
    EXPECT_NE(prot().find("Gebiet 205 darf nicht Typ Außenzugug 2 und Binnentyp 2 haben, da Typ Außenzuzug 2 "
                          "bereits Teilmenge von Binnentyp 1"),
              std::string::npos);
}

// The out-migration of a type: its areas in area order, each area's cells in
// index order. Dense rows (their zeros added too) and the sparse walk of the
// non-zero cells give the bits of that order, and so the same supply bounds.
TEST_F(RkstromTest, ExternalOutMigrationPerTypeInEitherStorage) {
    // Out-migrants of magnitudes 1 .. 1e17 in most cells: sums in another
    // order give other bits.
    auto value = [](int k) { return -(1 + (k * 7919) % 13) * std::pow(10.0, (k % 5) * 4); };
    double byArea[2] = {0, 0}, byCell = 0;  // type 1 also cell by cell across its areas
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 12; ++c)
            if (c % 5 != 2) byArea[a == 2 ? 1 : 0] += value(a * 12 + c);
    for (int c = 0; c < 12; ++c)
        for (int a = 0; a < 2; ++a)
            if (c % 5 != 2) byCell += value(a * 12 + c);
    // Guards the test data: if both orders gave the same sum, the bit comparison below could not
    // tell them apart.
    EXPECT_NE(byCell, byArea[0]);
    runBoth<std::vector<double>>([&](int sparse) {
        moveModel(sparse, false, {0, 0}, {inf, inf});
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 12; ++c)
                if (c % 5 != 2) setNXXF4(wa, a, c / 6, c / 3 % 2, c % 3, value(a * 12 + c));
        RK::ASM(wa, obn, obr);
        for (int t = 0; t < 2; ++t) {
            // With a lower target of 0 the bound is the negated out-migration itself, so its bits
            // show the order of summation.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(C.BR0A[0][t]), std::bit_cast<std::uint64_t>(0.0 - byArea[t])) << t;
            EXPECT_EQ(C.BR0A[1][t], inf) << t;
        }
        return std::vector<double>{C.BR0A[0][0], C.BR0A[0][1]};
    });
}

TEST_F(RkstromTest, AreaRowsOfAType) {
    runBoth<double>([&](int sparse) {
        model(sparse);
        pop(0, 0, 0, 0, 1);
        pop(1, 1, 1, 2, 2);
        pop(2, 0, 0, 0, 4);
        const TypMitglieder areas = gebieteNachTYB();
        // Area 205 holds 4 persons, yet the call with 6 returns 0, while the one with 3 below
        // returns the sum of its type: 1 + 2 from areas 101 and 102.
        EXPECT_EQ(protNXXF4Typ(C.BG40, areas, 1, 6, "x"), 0.0);
        return protNXXF4Typ(C.BG40, areas, 0, 3, "Typ 1");
    });
    // The comparison of the two storages would also accept two equal wrong sums, so the value is
    // checked once more on the model left by the last run.
    EXPECT_EQ(protNXXF4Typ(C.BG40, gebieteNachTYB(), 0, 3, "Typ 1"), 3.0);
}

}  // namespace
