// Start population, populations per internal type, stayer rates and the
// spreading of type totals to the areas.
#include "kernel/startpop.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/abgleich.h"
#include "kernel/montecarlo.h"
#include "kernel/sharerule.h"
#include "kernel/stephelp.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

void setSwitch(char letter, int v) { C.methodeSwitch[static_cast<std::size_t>(methodeSlot(letter))] = v; }

const char kDesc[] = "M\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

NXXF4 matrix() {
    NXXF4 m;
    dimNXXF4(m, 3, 2, 2, 3, 0.0, kDesc);
    return m;
}

class StartPopTest : public StepTest {
protected:
    void start(int sparse) {
        model(sparse);
        C.ABEWGEM = 1;
        C.reftypSaetze[1].TYAGF = 1;
        C.reftypSaetze[2].TYAGF = 1;
        dimNXXF4(C.BGEM, 3, 2, 2, 3, 0.0, descr::BGEM);
        for (int x = 0; x < 3; ++x) setNXXF4(C.BGEM, 0, 0, 0, x, x + 1);
        setNXXF4(C.BGEM, 1, 1, 1, 1, 5);
        setNXXF4(C.BGEM, 1, 1, 1, 2, 7);
        setNXXF4(C.BGEM, 2, 0, 1, 0, 4);
    }
    // typeOutflows with the out-moves held in DG4OB.
    static void outflows(NMX4& OB, NMX4& ZB, NXXF4& DG4OB, MonteCarlo& engine) {
        NXXF4 wb;
        TypeOutMoves apart(DG4OB, wb, false);
        typeOutflows(OB, ZB, apart, engine);
    }
    // sumByType over deaths in the three areas at age 1: -0.5, second, -2.
    void typeDeaths(double second) {
        NXXF4 deaths = matrix();
        setNXXF4(deaths, 0, 0, 0, 1, -0.5);
        setNXXF4(deaths, 1, 0, 0, 1, second);
        setNXXF4(deaths, 2, 0, 0, 1, -2);
        sumByType(deaths);
    }
};

// Type sums hand on what was given, as long as the population is what they
// were summed from: a cell changed since stops a Debug build at the next use.
TEST_F(StartPopTest, TypeSumsHandOnTheSumsOfTheirPopulation) {
    for (int sparse : {0, 1}) {
        SCOPED_TRACE(sparse);
        model(sparse);
        pop(0, 0, 0, 1, 3);
        pop(1, 0, 0, 1, 4.5);
        pop(2, 1, 1, 2, 6);
        NMX4 none;
        const NMX4 byTYB = popByType(&ReftypSatz::TYB, C.NTYB), byTYQWA = popByType(&ReftypSatz::TYQWA, C.NTYQWA);
        EXPECT_EQ(TypeSums(C.BG40).byTYB(), nullptr);
        EXPECT_EQ(TypeSums(C.BG40, &none).byTYB(), nullptr);
        TypeSums sums(C.BG40, &byTYB);
        EXPECT_EQ(sums.byTYQWA(), nullptr);
        sums.setByTYQWA(byTYQWA);
        EXPECT_EQ(sums.byTYB(), &byTYB);
        ASSERT_NE(sums.byTYQWA(), nullptr);
        EXPECT_EQ((*sums.byTYQWA())[0][0][0][1], 7.5);
        pop(2, 1, 1, 2, 5);
        EXPECT_DEBUG_DEATH(sums.byTYB(), "changed since");
        EXPECT_DEBUG_DEATH(sums.byTYQWA(), "changed since");
    }
}

TEST_F(StartPopTest, AgeingByTheAreaStepAndTheSpecialGroups) {
    struct Case {
        const char* name;
        int R;
        Cells population;
        Cells groups;
        int warnings;
    } cases[] = {
        {"R0",
         0,
         {{nxxf4Key(0, 0, 0, 0), 1}, {nxxf4Key(0, 0, 0, 1), 2}, {nxxf4Key(0, 0, 0, 2), 3},
          {nxxf4Key(1, 1, 1, 2), 12}, {nxxf4Key(2, 0, 1, 1), 4}},
         {},
         0},
        // Area 205 holds 4 but its special groups 6: the cell becomes 0, the groups 4.
        {"R1",
         1,
         {{nxxf4Key(0, 0, 0, 0), 1}, {nxxf4Key(0, 0, 0, 1), 2}, {nxxf4Key(0, 0, 0, 2), 1},
          {nxxf4Key(1, 1, 1, 2), 12}},
         {{nxxf4Key(0, 0, 0, 2), 2}, {nxxf4Key(2, 0, 1, 0), 4}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runBoth<Cells>([&](int sparse) {
            start(sparse);
            setSwitch('R', c.R);
            if (c.R) {
                dimNXXF4(C.BG40DSG, 3, 2, 2, 3, 0.0, descr::BG40DSG);
                setNXXF4(C.BG40DSG, 0, 0, 0, 2, 2);
                setNXXF4(C.BG40DSG, 2, 0, 1, 0, 6);
            }
            buildStartPopulation();
            EXPECT_EQ(cells(C.BG40), c.population);
            EXPECT_EQ(cells(C.BG40DSG), c.groups);
            EXPECT_EQ(messageCount(MSG_WARNING), c.warnings);
            if (c.warnings) {
                EXPECT_NE(prot().find("Index GZ 205(#2), BG 1, GG 2, AG 0: GEM(4) - BG40DSG(6) = -2"), std::string::npos);
                EXPECT_NE(prot().find("1 Fehlbestände der Sondergruppen korrigiert, größter Fehlbestand -2"), std::string::npos);
            }
            EXPECT_EQ(sumNXXF4(C.BGEM), 22);  // kept under ABEWGEM
            return cells(C.BG40);
        });
    }
    start(0);
    C.ABEWGEM = 0;
    buildStartPopulation();
    EXPECT_TRUE(cells(C.BGEM).empty());
}

TEST_F(StartPopTest, PopulationAndDeathsPerInternalType) {
    start(0);
    buildStartPopulation();
    typeDeaths(-0.25);
    ASSERT_EQ(C.BR30.size(), 2u);
    EXPECT_EQ(sum4(C.BR30), 22);
    EXPECT_EQ(C.BR30[0][1][1][2], 12);  // area 102 of type 1
    EXPECT_EQ(C.BR30[1][0][1][1], 4);   // area 205 of type 2
    EXPECT_EQ(C.DR3S[0][0][0][1], -0.75);
    EXPECT_EQ(C.DR3S[1][0][0][1], -2);
}

// Ageing and the sums per type, the areas or rows side by side: the serial
// result bit for bit.
TEST_F(StartPopTest, SideBySideGivesTheSerialPopulationAndSums) {
    struct Sums {
        Cells population;
        Vec4 BR30, DR3S;
        bool operator==(const Sums&) const = default;
    };
    auto run = [&] {
        start(0);
        setNXXF4(C.BGEM, 1, 0, 0, 2, 0.1);
        buildStartPopulation();
        typeDeaths(-0.3);
        return Sums{cells(C.BG40), C.BR30, C.DR3S};
    };
    const Sums serial = run();
    EXPECT_EQ(serial.DR3S[0][0][0][1], -0.5 + -0.3);
    EXPECT_EQ(inParallel(run), serial);
}

// Sums per type, whether every type walks its own areas (more types than
// rows) or every row walks all areas: each cell adds its areas in area
// order, bit for bit, serially and side by side, dense or sparse.
TEST(AddByType, EveryCellAddsItsAreasInAreaOrder) {
    static int untypedCalls;
    struct Case {
        const char* name;
        std::vector<int> types;  // per area, -1 for none
        int ntypes;
    };
    const Case cases[] = {
        {"more types than rows", {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, -1}, 5},
        {"fewer types than rows", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, -1}, 2},
        {"one type", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    const int areas = 12;
    for (const int sparse : {0, 1}) {
        setSparse(sparse);
        NXXF4 m;
        dimNXXF4(m, areas, 1, 2, 3, 0.0, kDesc);
        setSparse(0);
        // 1e16 first, ones after: each one added to 1e16 rounds away, while
        // the ones added first would count.
        for (int a = 0; a < areas; ++a)
            for (int g = 0; g < 2; ++g)
                for (int x = 0; x < 3; ++x) setNXXF4(m, a, 0, g, x, a < 2 ? 1e16 : 1.0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sparse ? ", sparse" : ", dense"));
            NMX4 expected;
            dimNMX4(expected, c.ntypes, 1, 2, 3, 0.0, "E\0");
            for (int a = 0; a < areas; ++a)
                if (const int t = c.types[a]; t >= 0)
                    for (int g = 0; g < 2; ++g)
                        for (int x = 0; x < 3; ++x) expected[t][0][g][x] += getNXXF4(m, a, 0, g, x);
            auto run = [&] {
                NMX4 sums;
                dimNMX4(sums, c.ntypes, 1, 2, 3, 0.0, "S\0");
                untypedCalls = 0;
                addByType(m, c.types, sums, [](int) { ++untypedCalls; });
                return sums;
            };
            EXPECT_EQ(static_cast<Vec4>(run()), static_cast<Vec4>(expected));
            EXPECT_EQ(untypedCalls, c.types.back() < 0 ? 6 : 0);  // the untyped area's non-zero cells
            EXPECT_EQ(static_cast<Vec4>(inParallel(run)), static_cast<Vec4>(expected));
        }
    }
}

TEST_F(StartPopTest, AreasOfEveryType) {
    model(0);
    EXPECT_EQ(areasByType(&ReftypSatz::TYB, 2), (std::vector<std::vector<int>>{{0, 1}, {2}}));
    C.reftypSaetze[1].TYB = 5;  // outside the types: in none
    EXPECT_EQ(areasByType(&ReftypSatz::TYB, 3), (std::vector<std::vector<int>>{{0}, {2}, {}}));
}

TEST_F(StartPopTest, StayerRatesFromDenseAndSparseFlows) {
    model(0);
    C.NTYB = 2;
    dimNMX5(C.DR4FB, 2, 2, 2, 2, 3, 0.0, descr::DR4FB);
    C.DR4FB[0][0][0][0][0] = 0.1;
    C.DR4FB[0][1][0][0][0] = 0.2;
    C.DR4FB[1][0][1][1][2] = 0.4;
    stayerRates();
    const Vec4 dense = C.BR3R;
    EXPECT_DOUBLE_EQ(dense[0][0][0][0], 0.7);
    EXPECT_DOUBLE_EQ(dense[1][1][1][2], 0.6);
    EXPECT_EQ(dense[1][0][0][0], 1.0);
    C.sparseFlows = 1;
    C.DR4FBs = {{0, 0, 0, packGGAG(0, 0), 0.1}, {0, 1, 0, packGGAG(0, 0), 0.2}, {1, 0, 1, packGGAG(1, 2), 0.4}};
    stayerRates();
    EXPECT_EQ(static_cast<const Vec4&>(C.BR3R), dense);
}

TEST_F(StartPopTest, NewBuildingAndDemolitionMovesPerArea) {
    struct Case {
        int D, E;
        double in, out;        // sums of the in-moves (internal + from outside), the out-moves
        double outsideShare;   // DG4IAN / all in-moves, DG4OAR / all out-moves
    } cases[] = {{1, 0, 10 + 20, 0, 0.25}, {0, 1, 0, 2 * 2, 0.5}, {0, 3, 0, 0.5 * 22, 0.5}};
    // A Monte-Carlo run moves whole persons; each matrix keeps its total
    // within 0.5 (rounded with its own carry).
    for (int seed : {0, 7}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "E " << c.E << ", seed " << seed);
            const double tol = seed == 0 ? 1e-12 : 0.5 + 1e-12;
            runBoth<Cells>([&](int sparse) {
                start(sparse);
                C.monteCarloSeed = seed;
                buildStartPopulation();
                setSwitch('D', c.D);
                setSwitch('E', c.E);
                NMX1<double> DG1IN, DG1OR, DG1IBN_, DG1OBR_;
                DG1IN.assign({10, 0, 20});
                DG1OR.assign({0.5, 0.5, 0.5});
                if (c.E != 3) DG1OR.assign({2, 0, 2});
                DG1IBN_.assign(3, 0.0);
                DG1OBR_.assign(3, 0.0);
                NMX4 QR3ZN, QR3ZAR;
                dim4(QR3ZN, 2, 2, 2, 3, 0.25 / 3);  // a quarter of the dwellers per BG x GG, spread over 3 ages
                dim4(QR3ZAR, 2, 2, 2, 3, 0.25 / 3);
                NMX2 QR1ZAN, QR1ZAR;
                dim2(QR1ZAN, 2, 1, 0.25);
                dim2(QR1ZAR, 2, 1, 0.5);
                NXXF4 IAN = matrix(), IBN = matrix(), OAR = matrix(), OBR = matrix();
                BuildingMoves in{&DG1IN, &QR3ZN, &QR1ZAN, &DG1OR, &QR3ZAR, &QR1ZAR};
                BuildingMatrices out{&IAN, &IBN, &DG1IBN_, &OAR, &OBR, &DG1OBR_};
                MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
                const BuildingCarries carries = seed != 0 ? drawBuildingCarries(engine) : BuildingCarries{};
                distributeBuildingMoves(in, out, carries);
                EXPECT_NEAR(sumNXXF4(IAN), c.in * c.outsideShare, tol);
                EXPECT_NEAR(sumNXXF4(IBN), c.in * (1 - c.outsideShare), tol);
                EXPECT_NEAR(sumNXXF4(OAR), c.out * c.outsideShare, tol);
                EXPECT_NEAR(sumNXXF4(OBR), c.out * (1 - c.outsideShare), tol);
                EXPECT_NEAR(sum1(DG1IBN_), sumNXXF4(IBN), 1e-12);
                EXPECT_NEAR(sum1(DG1OBR_), sumNXXF4(OBR), 1e-12);
                if (seed != 0) {
                    for (NXXF4* m : {&IAN, &IBN, &OAR, &OBR})
                        for (const auto& [k, v] : cells(*m)) EXPECT_EQ(v, std::round(v)) << k;
                }
                if (c.E == 3 && seed == 0) {
                    // From the population: only populated cells move.
                    EXPECT_EQ(getNXXF4(OBR, 1, 1, 1, 2), 12 * 0.5 * 0.5);
                    EXPECT_EQ(getNXXF4(OBR, 1, 0, 0, 0), 0);
                }
                return cells(OBR);
            });
        }
    }
}

TEST_F(StartPopTest, TypeOutflowsSharedToTheAreas) {
    for (unsigned seed : {0u, 5u}) {
        SCOPED_TRACE(seed);
        runBoth<Cells>([&](int sparse) {
            model(sparse);
            C.monteCarloSeed = static_cast<int>(seed);
            dimNMX5(C.DR4FB, 2, 2, 2, 2, 3, 0.0, descr::DR4FB);
            C.DR4FB[0][1][0][0][1] = 6;  // type 1 to type 2
            C.DR4FB[0][0][0][0][1] = 2;  // within type 1
            C.DR4FB[1][0][1][1][2] = 3;  // type 2 to type 1, base 0
            dimNXXF4(C.BG40B, 3, 2, 2, 3, 0.0, descr::BG40B);
            setNXXF4(C.BG40B, 0, 0, 0, 1, 30);
            setNXXF4(C.BG40B, 1, 0, 0, 1, 10);
            setNXXF4(C.BG40B, 2, 1, 1, 2, 7);
            dimNMX4(C.BR30B, 2, 2, 2, 3, 0.0, descr::BR30B);
            C.BR30B[0][0][0][1] = 40;
            NMX4 OB, ZB;
            NXXF4 DG4OB = matrix();
            MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
            outflows(OB, ZB, DG4OB, engine);
            EXPECT_EQ(OB[0][0][0][1], -8);
            EXPECT_EQ(ZB[1][0][0][1], 6);
            EXPECT_EQ(ZB[0][0][0][1], 0);  // moves within a type arrive nowhere
            EXPECT_EQ(ZB[0][1][1][2], 3);
            if (seed == 0) {
                EXPECT_EQ(getNXXF4(DG4OB, 0, 0, 0, 1), -6);
                EXPECT_EQ(getNXXF4(DG4OB, 1, 0, 0, 1), -2);
                EXPECT_EQ(getNXXF4(DG4OB, 2, 1, 1, 2), -3);  // base 0: the only area of type 2 takes it all
            } else {
                for (const auto& [k, v] : cells(DG4OB)) EXPECT_EQ(v, std::round(v)) << k;
            }
            return cells(DG4OB);
        });
    }
}

// Into the zeroed moves to other types the shares go with a zero as +0 (one
// cell has -2 persons where nothing leaves), and each area's sum is kept with
// the bits of sumAreas over the shares; held apart, DG4OB itself is summed.
TEST_F(StartPopTest, TypeOutflowsIntoAnotherMatrixWithTheirAreaSums) {
    model(0);
    dimNMX5(C.DR4FB, 2, 2, 2, 2, 3, 0.0, descr::DR4FB);
    C.DR4FB[0][1][0][0][1] = 6.1;
    C.DR4FB[0][0][0][0][1] = 2.3;
    C.DR4FB[1][0][1][1][2] = 3.7;
    dimNXXF4(C.BG40B, 3, 2, 2, 3, 0.0, descr::BG40B);
    setNXXF4(C.BG40B, 0, 0, 0, 1, 31);
    setNXXF4(C.BG40B, 1, 0, 0, 1, 13);
    setNXXF4(C.BG40B, 1, 0, 0, 0, -2);
    setNXXF4(C.BG40B, 2, 1, 1, 2, 7);
    dimNMX4(C.BR30B, 2, 2, 2, 3, 0.0, descr::BR30B);
    C.BR30B[0][0][0][1] = 44;
    C.BR30B[0][0][0][0] = 4;
    NMX4 OB, ZB;
    NXXF4 DG4OB = matrix(), WB = matrix(), unused;
    MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
    TypeOutMoves apart(DG4OB, WB, false), inWB(unused, WB, true);
    EXPECT_EQ(apart.own(), &DG4OB);
    EXPECT_EQ(inWB.own(), nullptr);
    typeOutflows(OB, ZB, apart, engine);
    EXPECT_EQ(sumNXXF4(WB), 0);
    typeOutflows(OB, ZB, inWB, engine);
    EXPECT_TRUE(isEmptyNXXF4(unused));
    EXPECT_TRUE(std::signbit(getNXXF4(DG4OB, 1, 0, 0, 0)));
    EXPECT_FALSE(std::signbit(getNXXF4(WB, 1, 0, 0, 0)));
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 2; ++b)
            for (int g = 0; g < 2; ++g)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(getNXXF4(WB, a, b, g, x)),
                              std::bit_cast<std::uint64_t>(getNXXF4(DG4OB, a, b, g, x) + 0.0));
    const NXXF4* shares = &DG4OB;
    for (int a = 0; a < 3; ++a) {
        double expect = 0;
        sumAreas(&shares, 1, a, &expect);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(inWB.areaSum(a)), std::bit_cast<std::uint64_t>(expect)) << "area " << a;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(apart.areaSum(a)), std::bit_cast<std::uint64_t>(expect)) << "area " << a;
    }
    EXPECT_NE(inWB.areaSum(0), 0);
    // The deterministic loop gives the rule's bits, cell by cell.
    const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    std::vector<int> count(2, 0);
    for (int t : tyb) ++count[static_cast<std::size_t>(t)];
    const ShareRule rule;
    int shared = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 2; ++b)
            for (int g = 0; g < 2; ++g)
                for (int x = 0; x < 3; ++x) {
                    const double p = getNXXF4(C.BG40B, a, b, g, x);
                    if (p == 0) continue;
                    const std::size_t t = static_cast<std::size_t>(tyb[static_cast<std::size_t>(a)]);
                    const double T = OB[t][b][g][x], f = 1.0 / count[t];
                    const double want = rule(Part{.p = p, .B = C.BR30B[t][b][g][x], .T = T}, f) * T + -0.0;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(getNXXF4(DG4OB, a, b, g, x)),
                              std::bit_cast<std::uint64_t>(want))
                        << a << b << g << x;
                    shared += want != 0;
                }
    EXPECT_EQ(shared, 3);
    // The add into DG4WB: nothing when the moves are there already.
    double row[3] = {1, 0, 0};
    inWB.addInto(row, 1, 0, 0, 3);
    EXPECT_EQ(row[1], 0);
    apart.addInto(row, 1, 0, 0, 3);
    EXPECT_EQ(row[0], 1 + getNXXF4(DG4OB, 1, 0, 0, 0));
    EXPECT_EQ(row[1], getNXXF4(DG4OB, 1, 0, 0, 1));
}

// The out-moves go straight into DG4WB only with module I on dense storage,
// without draws and with DG4OB not in the protocol.
TEST_F(StartPopTest, OutMovesInWBByTheRunsSettings) {
    struct Case {
        const char* name;
        int I, sparse, seed, protocol;
        bool inWB;
    } cases[] = {
        {"dense, no draws, not shown", 1, 0, 0, 1, true},
        {"without module I", 0, 0, 0, 1, false},
        {"sparse", 1, 1, 0, 1, false},
        {"draws", 1, 0, 3, 1, false},
        {"shown", 1, 0, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model(c.sparse);
        setSwitch('I', c.I);
        C.monteCarloSeed = c.seed;
        C.ABEW = 0;
        C.AUSGABE_PROTOKOLL = c.protocol;
        EXPECT_EQ(TypeOutMoves::inWBForRun(), c.inWB);
    }
}

// The type totals add each cell's flows in the order of forEachFlow, also
// where the types run side by side: values that lose a part in any other
// order, rows of odd length.
TEST_F(StartPopTest, TypeOutflowTotalsKeepTheFlowOrder) {
    model(0);
    C.NTYB = 3;  // one area per type
    C.reftypSaetze[1].TYB = 1;
    C.reftypSaetze[2].TYB = 2;
    dimNMX5(C.DR4FB, 3, 3, 2, 2, 3, 0.0, descr::DR4FB);
    const double values[] = {0.5, 1e16, -1e16, 3.25, -0.75};
    int k = 0;
    forEachFlow([&](int, int, int, int, int, double& f) {
        const int i = k++;
        f = values[i % 5] * (1 + i % 3);
    });
    dimNXXF4(C.BG40B, 3, 2, 2, 3, 0.0, descr::BG40B);
    dimNMX4(C.BR30B, 3, 2, 2, 3, 0.0, descr::BR30B);
    NMX4 expectOut, expectIn;
    dimNMX4(expectOut, 3, 2, 2, 3, 0.0, "E\0");
    dimNMX4(expectIn, 3, 2, 2, 3, 0.0, "E\0");
    forEachFlow([&](int v, int n, int b, int g, int x, double f) {
        expectOut[v][b][g][x] -= f;
        if (n != v) expectIn[n][b][g][x] += f;
    });
    NMX4 OB, ZB;
    NXXF4 DG4OB = matrix();
    MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
    outflows(OB, ZB, DG4OB, engine);
    for (int t = 0; t < 3; ++t)
        for (int b = 0; b < 2; ++b)
            for (int g = 0; g < 2; ++g)
                for (int x = 0; x < 3; ++x) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(OB[t][b][g][x]),
                              std::bit_cast<std::uint64_t>(expectOut[t][b][g][x]));
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(ZB[t][b][g][x]),
                              std::bit_cast<std::uint64_t>(expectIn[t][b][g][x]));
                }
    // The values do tell the orders apart: the flows out of some cell summed
    // from the last type back give other bits.
    bool orderShows = false;
    for (int v = 0; v < 3; ++v)
        for (int x = 0; x < 3; ++x) {
            double back = 0;
            for (int n = 2; n >= 0; --n) back -= C.DR4FB[v][n][0][0][x];
            orderShows = orderShows || back != OB[v][0][0][x];
        }
    EXPECT_TRUE(orderShows);
}

// A Monte-Carlo run rounds the flows with one carry, so the type totals are
// whole, and every type's areas keep its total (no cell below 0.5 is lost).
TEST_F(StartPopTest, MonteCarloTypeOutflowsKeepWholeTotals) {
    runBoth<Cells>([&](int sparse) {
        model(sparse);
        C.monteCarloSeed = 5;
        dimNMX5(C.DR4FB, 2, 2, 2, 2, 3, 0.0, descr::DR4FB);
        C.DR4FB[0][0][0][0][1] = 1.3;
        C.DR4FB[0][1][0][0][1] = 0.4;
        C.DR4FB[0][1][0][0][2] = 0.4;
        C.DR4FB[1][0][1][1][2] = 2.6;
        dimNXXF4(C.BG40B, 3, 2, 2, 3, 0.0, descr::BG40B);
        setNXXF4(C.BG40B, 0, 0, 0, 1, 30);
        setNXXF4(C.BG40B, 0, 0, 0, 2, 5);
        setNXXF4(C.BG40B, 1, 0, 0, 1, 10);
        setNXXF4(C.BG40B, 1, 0, 0, 2, 5);
        setNXXF4(C.BG40B, 2, 1, 1, 2, 7);
        dimNMX4(C.BR30B, 2, 2, 2, 3, 0.0, descr::BR30B);
        C.BR30B[0][0][0][1] = 40;
        C.BR30B[0][0][0][2] = 10;
        C.BR30B[1][1][1][2] = 7;
        NMX4 OB, ZB;
        NXXF4 DG4OB = matrix();
        MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
        outflows(OB, ZB, DG4OB, engine);
        double flows = 0;
        forEachFlow([&](int, int, int, int, int, double& f) {
            EXPECT_EQ(f, std::round(f));
            flows += f;
        });
        EXPECT_EQ(flows, 5);  // 4.7 rounded
        for (const auto& [k, v] : cells(DG4OB)) EXPECT_EQ(v, std::round(v)) << k;
        EXPECT_EQ(sumNXXF4Gem(DG4OB, 0) + sumNXXF4Gem(DG4OB, 1), sum3(OB[0]));
        EXPECT_EQ(sumNXXF4Gem(DG4OB, 2), sum3(OB[1]));
        EXPECT_EQ(sum3(OB[0]) + sum3(OB[1]), -5);
        return cells(DG4OB);
    });
}

// The flows of an origin cell are rounded one after another: whatever the
// seed, their whole sum stays within 1 of the cell's expected out-moves (in
// flow order, each of six flows of 0.3 could round up on its own).
TEST_F(StartPopTest, MonteCarloFlowsOfAnOriginCellStayWithinOneOfTheirSum) {
    for (const int sparseFlows : {0, 1}) {
        SCOPED_TRACE(sparseFlows);
        for (unsigned seed = 2; seed < 200; ++seed) {
            model(0);
            C.monteCarloSeed = static_cast<int>(seed);
            C.sparseFlows = sparseFlows;
            C.NTYB = 6;
            dimNMX5(C.DR4FB, 2, 6, 2, 2, 3, 0.0, descr::DR4FB);
            C.DR4FBs.clear();
            for (int v = 0; v < 2; ++v)
                for (int n = 0; n < 6; ++n)
                    for (int x = 0; x < 3; ++x) {
                        if (sparseFlows)
                            C.DR4FBs.push_back({static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(n), 0,
                                                packGGAG(0, x), 0.3});
                        else
                            C.DR4FB[v][n][0][0][x] = 0.3;
                    }
            dimNXXF4(C.BG40B, 3, 2, 2, 3, 0.0, descr::BG40B);
            dimNMX4(C.BR30B, 6, 2, 2, 3, 0.0, descr::BR30B);
            NMX4 OB, ZB;
            NXXF4 DG4OB = matrix();
            MonteCarlo engine(seed, 100);
            outflows(OB, ZB, DG4OB, engine);
            std::map<std::pair<int, int>, double> out;
            forEachFlow([&](int v, int, int, int, int x, double& f) {
                ASSERT_EQ(f, std::round(f));
                out[{v, x}] += f;
            });
            ASSERT_EQ(out.size(), 6u);
            for (const auto& [cell, sum] : out) ASSERT_LT(std::fabs(sum - 1.8), 1.0) << seed << " " << cell.second;
        }
    }
}

// The Monte-Carlo bases: every cell's positive part, over the areas of each
// type in area order; the cells of a second array are added before the part
// is taken. The same in either storage.
TEST_F(StartPopTest, PositiveBasesCountNegativeCellsAsZero) {
    runBoth<std::string>([&](int sparse) {
        model(sparse);
        NXXF4 m = matrix(), plus = matrix();
        setNXXF4(m, 0, 0, 0, 1, 3);
        setNXXF4(m, 1, 0, 0, 1, -1);
        setNXXF4(m, 2, 0, 0, 1, 5);
        setNXXF4(m, 0, 1, 1, 2, -2);
        setNXXF4(plus, 1, 0, 0, 1, 4);   // -1 + 4 = 3 counts
        setNXXF4(plus, 0, 0, 0, 1, -4);  // 3 - 4 = -1 does not
        const std::vector<int> type = {0, 0, 1};
        const Vec4 alone = positiveByType(m, nullptr, type, 2), both = positiveByType(m, &plus, type, 2);
        EXPECT_EQ(alone.size(), 2u);
        EXPECT_EQ(alone[0][0][0][1], 3);
        EXPECT_EQ(alone[1][0][0][1], 5);
        EXPECT_EQ(alone[0][1][1][2], 0);
        EXPECT_EQ(both[0][0][0][1], 3);
        EXPECT_EQ(both[1][0][0][1], 5);
        EXPECT_EQ(positiveOverAreas(m, nullptr, {1, 2})[0][0][1], 5);
        std::string all;
        for (const Vec4* v : {&alone, &both})
            for (const Vec3& t : *v)
                for (const Vec2& b : t)
                    for (const Vec1& g : b)
                        for (double x : g) all += std::to_string(x) + " ";
        return all;
    });
}

TEST_F(StartPopTest, InMigrantsByFreedCapacity) {
    runBoth<Cells>([&](int sparse) {
        model(sparse);
        NXXF4 deaths = matrix(), out = matrix(), in = matrix();
        setNXXF4(deaths, 0, 0, 0, 1, -3);
        setNXXF4(out, 1, 1, 0, 0, -1);
        // Type 1 (areas 101, 102) freed 3 + 1; type 2 (area 205) freed none.
        dimNMX5(C.DR4ZA, 2, 2, 2, 2, 3, 0.0, descr::DR4ZA);
        C.DR4ZA[0][0][0][1][2] = 6;
        C.DR4ZA[1][0][0][1][2] = 2;
        C.DR4ZA[0][1][1][0][0] = 5;
        C.NTYA = 2;
        inMigrantsByCapacity(deaths, out, in);
        EXPECT_EQ(getNXXF4(in, 0, 0, 1, 2), 6);
        EXPECT_EQ(getNXXF4(in, 1, 0, 1, 2), 2);
        EXPECT_EQ(getNXXF4(in, 2, 1, 0, 0), 5);
        EXPECT_EQ(sumNXXF4(in), 13);
        return cells(in);
    });
}

// A negative cell's deaths free negative capacity: area 101 frees 3, area 102
// -2, so the type's capacity 1 would give 101 three times and 102 minus twice
// the in-migrants; a Monte-Carlo run shares by the positive capacity.
TEST_F(StartPopTest, MonteCarloInMigrantsByThePositiveFreedCapacity) {
    for (const int seed : {0, 5}) {
        SCOPED_TRACE(seed);
        model(0);
        C.monteCarloSeed = seed;
        NXXF4 deaths = matrix(), out = matrix(), in = matrix();
        setNXXF4(deaths, 0, 0, 0, 1, -3);
        setNXXF4(deaths, 1, 0, 0, 1, 2);
        dimNMX5(C.DR4ZA, 1, 2, 2, 2, 3, 0.0, descr::DR4ZA);
        C.DR4ZA[0][0][0][1][2] = 6;
        C.NTYA = 1;
        inMigrantsByCapacity(deaths, out, in);
        EXPECT_EQ(getNXXF4(in, 0, 0, 1, 2), seed ? 6 : 18);
        EXPECT_EQ(getNXXF4(in, 1, 0, 1, 2), seed ? 0 : -12);
    }
}

}  // namespace
