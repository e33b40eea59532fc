// Internal migration per internal type: free capacity, in-flows, balancing
// against the area bounds, booking and flow records.
#include "kernel/innenwanderung.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>

#include <tbb/task_arena.h>

#include "base/appini.h"
#include "base/os.h"
#include "kernel/montecarlo.h"
#include "kernel/rkini.h"
#include "kernel/startpop.h"
#include "kernel/vorcor.h"
#include "model/arena.h"
#include "model/options.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

void setSwitch(char letter, int v) { C.methodeSwitch[static_cast<std::size_t>(methodeSlot(letter))] = v; }

const char kDesc[] = "M\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr double kInf = INFINITY;

void applyCsvSettings(const std::string& csv) {
    std::ofstream(std::string(os::appDataDir()) + "/vorant.ini")
        << "[DEFAULTS]\nRelease=R1.0\n[CSV]\nLaendereinstellung=C\n" << csv;
    readAppIni("test");
}

// Everything a run leaves that the tests compare.
struct Result {
    Cells WB, ZB, OI, II, ZA;
    std::vector<double> FWKG;
    bool operator==(const Result&) const = default;
};

// Four areas: 101, 102 and 301 of internal type 1 (301 of TYZZA 2), 205 of
// type 2; NBG 2, NGG 2, NAG 3; flows within and between the two types.
class InnenTest : public StepTest {
protected:
    NXXF4 DG4S, DG4WA, DG4OB, DG4WB, DG4ZB, DG4IBR, DG4ZA, DG4OI, DG4II;
    NMX4 DR3OB, DR3ZB;
    std::optional<TypeOutMoves> outMoves;  // in DG4OB
    InnenMatrizen m;
    GebieteNachTYB gebiete;
    std::unique_ptr<MonteCarlo> mc;
    Vorcor kernel;

    void TearDown() override {
        if (kernel.gstrom) std::fclose(kernel.gstrom);
        kernel.gstrom = nullptr;
        clearOptionsForTest();
        testutil::resetAppSettings();
        os::setParallel(0);
        StepTest::TearDown();
    }

    NXXF4 matrix() {
        NXXF4 x;
        dimNXXF4(x, at(C.NGZ), 2, 2, 3, 0.0, kDesc);
        return x;
    }
    static std::size_t at(int i) { return static_cast<std::size_t>(i); }

    // withinType: the share of type 1's population moving within the type.
    void setup(int sparse, int P, double withinType = 0.1, unsigned seed = 0) {
        model(sparse);
        ReftypSatz r = C.reftypSaetze[0];
        r.GKZ = 301;
        r.TYZZA = 1;
        C.reftypSaetze.push_back(r);
        C.reftypSaetze[2].TYZZA = 2;
        C.gkzBenutzt[301] = 0;
        C.NGZ = 4;
        C.NTYZZA = 3;
        C.NTYA = 1;
        C.EPS = 1e-9;
        C.NITER = 200;
        C.SCE = 1;
        setSwitch('T', 1);
        setSwitch('I', 1);
        setSwitch('P', P);
        setSwitch('K', 1);
        C.monteCarloSeed = static_cast<int>(seed);
        mc = std::make_unique<MonteCarlo>(seed, 0);
        releaseNXXF4(C.BG40);
        dimNXXF4(C.BG40, 4, 2, 2, 3, 0.0, kDescBG40);
        dimNXXF4(C.BG40B, 4, 2, 2, 3, 0.0, descr::BG40B);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int x = 0; x < 3; ++x) {
                        const double p = 20 + 7 * a + 3 * b + 2 * g + x;
                        pop(a, b, g, x, p);
                        setNXXF4(C.BG40B, a, b, g, x, p);
                    }
        gebiete = areasByType(&ReftypSatz::TYB, C.NTYB);
        dimNMX4(C.BR30B, 2, 2, 2, 3, 0.0, descr::BR30B);
        forEachNXXF4(C.BG40B, [&](int a, int b, int g, int x, double& v) {
            C.BR30B[at(C.reftypSaetze[at(a)].TYB)][at(b)][at(g)][at(x)] += v;
        });
        C.sparseFlows = 0;
        dimNMX5(C.DR4FB, 2, 2, 2, 2, 3, 0.0, descr::DR4FB);
        dimNMX4(C.BR3R, 2, 2, 2, 3, 0.0, descr::BR3R);
        const double share[2][2] = {{withinType, 0.05}, {0.2, 0.1}};
        for (int v = 0; v < 2; ++v)
            for (int n = 0; n < 2; ++n)
                for (int b = 0; b < 2; ++b)
                    for (int g = 0; g < 2; ++g)
                        for (int x = 0; x < 3; ++x) {
                            double f = share[v][n] * C.BR30B[at(v)][at(b)][at(g)][at(x)];
                            if (seed != 0) f = std::round(f);
                            C.DR4FB[at(v)][at(n)][at(b)][at(g)][at(x)] = f;
                        }
        for (int v = 0; v < 2; ++v)
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int x = 0; x < 3; ++x)
                        C.BR3R[at(v)][at(b)][at(g)][at(x)] = C.BR30B[at(v)][at(b)][at(g)][at(x)] -
                                                             C.DR4FB[at(v)][0][at(b)][at(g)][at(x)] -
                                                             C.DR4FB[at(v)][1][at(b)][at(g)][at(x)];
        for (NXXF4* x : {&DG4S, &DG4WA, &DG4OB, &DG4WB, &DG4ZB, &DG4ZA, &DG4OI, &DG4II}) *x = matrix();
        setNXXF4(DG4S, 0, 0, 0, 2, -3);
        setNXXF4(DG4S, 3, 1, 1, 2, -2);
        setNXXF4(DG4WA, 1, 0, 1, 1, -4);
        dimNMX2(C.BG21E, 2, 4, 0.0, descr::BG21E);
        fill1(C.BG21E[1], kInf);
        dimNMX5(C.DR4ZA, 1, 3, 2, 2, 3, 0.0, descr::DR4ZA);
        C.DR4ZA[0][0][0][0][0] = 6;
        C.DR4ZA[0][1][1][1][1] = 4;
        outMoves.emplace(DG4OB, DG4WB, false);
        typeOutflows(DR3OB, DR3ZB, *outMoves, *mc);
        m = {};
        m.DG4S = &DG4S;
        m.DG4WA = &DG4WA;
        m.outMoves = &*outMoves;
        m.DR3ZB = &DR3ZB;
        m.DG4WB = &DG4WB;
        m.DG4ZB = &DG4ZB;
        m.DG4IBR = &DG4IBR;
        m.DG4ZA = &DG4ZA;
        m.DG4OI = &DG4OI;
        m.DG4II = &DG4II;
    }

    Result run() {
        innenwanderungTYB(*mc, &kernel, gebiete, m);
        return {cells(DG4WB), cells(DG4ZB), cells(DG4OI), cells(DG4II), cells(DG4ZA), m.FWKG_};
    }

    // The sum over all areas of the four matrices of internal moves in every cell.
    void expectNetZero() {
        std::map<int, double> net;
        for (NXXF4* x : {&DG4WB, &DG4OI, &DG4ZB, &DG4II})
            forEachNXXF4(*x, [&](int, int b, int g, int ag, double& v) { net[b * 100 + g * 10 + ag] += v; });
        for (const auto& [cell, v] : net) EXPECT_NEAR(v, 0, 1e-9) << "cell " << cell;
        EXPECT_LT(sumNXXF4(DG4OI), 0);
    }

    // The population that internal moves give each area of type 1.
    double newPopulation(int a) {
        return sumNXXF4Gem(C.BG40, a) + sumNXXF4Gem(DG4S, a) + sumNXXF4Gem(DG4WA, a) + sumNXXF4Gem(DG4WB, a) +
               sumNXXF4Gem(DG4OI, a) + sumNXXF4Gem(DG4II, a) + sumNXXF4Gem(DG4ZB, a) + sumNXXF4Gem(DG4ZA, a);
    }

    void openFlowFile(int matrix) {
        applyCsvSettings("Spaltentrennzeichen=,\n");
        C.AUSGABE_BINNEN_MATRIX = matrix;
        C.floatFormatSetting = "%.15g";
        C.gkzMax = 0;
        for (const ReftypSatz& r : C.reftypSaetze) C.gkzMax = std::max(C.gkzMax, r.GKZ);
        fs::create_directories(root / "run");
        ASSERT_EQ(openGstrom(&kernel), 0);
    }
    std::vector<std::string> flowLines() {
        std::fflush(kernel.gstrom);
        return dataLines("gstrom.csv");
    }
};

TEST_F(InnenTest, InternalMovesNetToZeroInEveryCell) {
    struct Case {
        const char* name;
        int P;
        int bfwkg;
        double upper;  // bound of area 101
    } cases[] = {
        {"P0", 0, 0, kInf},
        {"P1 dense", 1, 0, kInf},
        {"P1 sparse list", 1, 1, kInf},
        {"P1 bound dense", 1, 0, 150},
        {"P1 bound sparse list", 1, 1, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runBoth<Result>([&](int sparse) {
            setup(sparse, c.P);
            setOption("$BFWKG", c.bfwkg);
            C.BG21E[1][0] = c.upper;
            const Result r = run();
            expectNetZero();
            if (!std::isinf(c.upper)) {
                EXPECT_LE(newPopulation(0), c.upper * (1 + 1e-6));
                EXPECT_NE(prot().find("Iterationen pro Binnentyp"), std::string::npos);
            }
            return r;
        });
    }
}

TEST_F(InnenTest, DenseAndSparseListGiveTheSameMoves) {
    for (double upper : {kInf, 150.0}) {
        Result r[2];
        for (int bfwkg : {0, 1}) {
            setup(0, 1);
            setOption("$BFWKG", bfwkg);
            C.BG21E[1][0] = upper;
            r[bfwkg] = run();
        }
        EXPECT_EQ(r[0], r[1]) << upper;
    }
}

TEST_F(InnenTest, SerialAndParallelAreIdentical) {
    Result r[2];
    for (int parallel : {0, 1}) {
        setup(0, 1);
        C.BG21E[1][0] = 150;
        os::setParallel(parallel);
        r[parallel] = run();
    }
    EXPECT_EQ(r[0], r[1]);
}

// Without protocol tables the types run side by side; moves, iteration counts
// and the messages of both types come out as from the types in turn.
// Side by side on one thread each type keeps its loops on its thread, on
// more threads the larger type shares them.
TEST_F(InnenTest, TypesSideBySideGiveTheTypesInTurn) {
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        tbb::task_arena arena(threads);
        Result r[2];
        std::string written[2];
        for (int parallel : {0, 1}) {
            setup(0, 1);
            C.BG21E[1][0] = 150;
            setNXXF4(DG4S, 1, 0, 0, 0, 500);  // negative capacity in type 1 ...
            setNXXF4(DG4S, 2, 0, 0, 0, 500);  // ... and in type 2
            C.AUSGABE_PROTOKOLL = 1;
            setProtDir(C.datenVerzeichnis, "run", 1, 0);
            const std::size_t before = prot().size();
            os::setParallel(parallel);
            arena.execute([&] { r[parallel] = run(); });
            written[parallel] = std::regex_replace(prot().substr(before), std::regex("<span id=\\d+ "), "<span ");
            EXPECT_EQ(messageCount(MSG_HINT), 2);
        }
        EXPECT_EQ(r[0], r[1]);
        EXPECT_EQ(written[0], written[1]);
        const std::size_t first = written[1].find("Gebiet 102: negative");
        const std::size_t second = written[1].find("Gebiet 205: negative");
        EXPECT_LT(first, second);
        EXPECT_NE(second, std::string::npos);
        EXPECT_NE(written[1].find("Iterationen pro Binnentyp"), std::string::npos);
    }
}

// The out-moves to other types written straight into DG4WB, with their area
// sums handed on, give the moves and free capacities of a separate DG4OB.
TEST_F(InnenTest, OutMovesAlreadyInWBGiveTheSameMoves) {
    for (int P : {0, 1}) {
        SCOPED_TRACE(P);
        Result r[2];
        for (int inWB : {0, 1}) {
            setup(0, P);
            C.BG21E[1][0] = 150;
            if (inWB) {
                DG4OB = NXXF4();
                outMoves.emplace(DG4OB, DG4WB, true);
                typeOutflows(DR3OB, DR3ZB, *outMoves, *mc);
                EXPECT_NE(sumNXXF4(DG4WB), 0);
                EXPECT_TRUE(isEmptyNXXF4(DG4OB));
            }
            r[inWB] = run();
        }
        EXPECT_EQ(r[0], r[1]);
    }
}

// The balancing rows of a type (three positions x 12 cells) go back to the
// arena of the run after its step and serve the next stage; the moves are
// those of a stage without an arena.
TEST_F(InnenTest, BalancingRowsWaitInTheArenaOfTheRun) {
    for (int P : {0, 1}) {
        SCOPED_TRACE(P);
        setup(0, P);
        C.BG21E[1][0] = 150;
        const Result alone = run();
        StorageArena arena;
        ArenaScope inRun(arena);
        setup(0, P);
        C.BG21E[1][0] = 150;
        EXPECT_EQ(run(), alone);
        EXPECT_EQ(arena.takeRow(36).capacity() >= 36, P == 1);
    }
}

TEST_F(InnenTest, MonteCarloFixedSeedReplaysIntegerMoves) {
    for (int P : {0, 1}) {
        Result r[2];
        for (int i = 0; i < 2; ++i) {
            setup(0, P, 0.1, 4711);
            r[i] = run();
        }
        EXPECT_EQ(r[0], r[1]) << P;
        EXPECT_FALSE(r[0].OI.empty());
        if (P == 1) continue;  // balanced moves are rounded by the period step
        for (const Cells* c : {&r[0].ZB, &r[0].OI, &r[0].II})
            for (const auto& [k, v] : *c) EXPECT_EQ(v, std::round(v));
    }
}

// A Monte-Carlo run balances the expected moves of its population: with the
// bound of area 101 in force, its balanced in-flows are those of the
// deterministic step on the same inputs (the period step makes them whole),
// and every origin cell's whole movers (DG4WB - DG4OB) leave at the
// deterministic step's factor of that cell.
TEST_F(InnenTest, MonteCarloBalancesTheExpectedMoves) {
    for (int bfwkg : {0, 1}) {
        SCOPED_TRACE(bfwkg);
        Result r[2];
        Cells movers[2];
        for (int random : {0, 1}) {
            setup(0, 1, 0.1, 4711);
            setOption("$BFWKG", bfwkg);
            C.BG21E[1][0] = 150;
            if (random == 0) C.monteCarloSeed = 0;
            r[random] = run();
            EXPECT_NE(prot().find("Iterationen pro Binnentyp"), std::string::npos);
            EXPECT_NEAR(sumNXXF4(DG4OI), -sumNXXF4(DG4II), 1e-9);
            movers[random] = r[random].WB;
            for (const auto& [k, v] : cells(DG4OB)) movers[random][k] -= v;
        }
        EXPECT_EQ(r[1].ZB, r[0].ZB);
        EXPECT_EQ(r[1].ZA, r[0].ZA);
        EXPECT_TRUE(std::any_of(r[1].ZB.begin(), r[1].ZB.end(), [](const auto& kv) {
            return kv.second != std::round(kv.second);
        }));
        int compared = 0, factorsNot1 = 0;
        for (const auto& [k, expected] : movers[0]) {
            const double whole = movers[1][k];
            EXPECT_EQ(whole, std::round(whole));
            if (expected == 0) continue;
            const double factor = -r[0].OI[k] / expected;
            EXPECT_NEAR(-r[1].OI[k], whole * factor, 1e-9 * (1 + std::fabs(whole * factor)));
            ++compared;
            factorsNot1 += std::fabs(factor - 1) > 1e-6;
        }
        EXPECT_GT(compared, 0);
        EXPECT_GT(factorsNot1, 0);
    }
}

// Module E: every area of a type receives the type's demolition in-moves by
// its share of the type's free capacity (no bound active, so no balancing).
TEST_F(InnenTest, DemolitionInMovesFollowTheCapacityShares) {
    runBoth<Cells>([&](int sparse) {
        setup(sparse, 1);
        setSwitch('E', 1);
        DG4IBR = matrix();
        dimNMX4(C.DR3IBR, 2, 2, 2, 3, 0.0, descr::DR3IBR);
        C.DR3IBR[0][0][1][2] = 5;
        C.DR3IBR[0][1][0][0] = 3;
        C.DR3IBR[1][1][1][1] = 2;
        run();
        for (int a = 0; a < C.NGZ; ++a) {
            const int t = C.reftypSaetze[at(a)].TYB;
            const double share = m.FWKG_[at(a)] / m.FWKT_[at(t)];
            EXPECT_GT(share, 0) << a;
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int x = 0; x < 3; ++x)
                        EXPECT_NEAR(getNXXF4(DG4IBR, a, b, g, x), share * C.DR3IBR[at(t)][at(b)][at(g)][at(x)], 1e-12)
                            << a << b << g << x;
        }
        return cells(DG4IBR);
    });
}

// A type without free capacity: its TYZZA 1 and 2 each keep their external
// in-migrants, shared equally among the type's areas of that TYZZA.
TEST_F(InnenTest, ExternalInMigrantsOfSeveralTYZZAWithoutCapacity) {
    setup(0, 0, 0.0);
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int x = 0; x < 3; ++x) C.DR4FB[0][1][at(b)][at(g)][at(x)] = 0;
    clearNXXF4(DG4S);
    clearNXXF4(DG4WA);
    typeOutflows(DR3OB, DR3ZB, *outMoves, *mc);
    run();
    EXPECT_EQ(m.FWKT_[0], 0);
    EXPECT_EQ(cells(DG4ZA), (Cells{{nxxf4Key(0, 0, 0, 0), 3}, {nxxf4Key(1, 0, 0, 0), 3}, {nxxf4Key(3, 1, 1, 1), 4}}));
}

// In-flows into a type without population and without capacity are shared
// equally, so the type receives exactly its in-flow.
TEST_F(InnenTest, InFlowsIntoAnEmptyTypeKeepTheirTotal) {
    for (bool withBase : {true, false}) {
        SCOPED_TRACE(withBase);
        setup(0, 0);
        forEachNXXF4(C.BG40B, [](int a, int, int, int, double& v) {
            if (C.reftypSaetze[at(a)].TYB == 0) v = 0;
        });
        fill3(C.BR30B[0], 0.0);
        fill4(C.DR4FB[0], 0.0);
        clearNXXF4(DG4S);
        clearNXXF4(DG4WA);
        typeOutflows(DR3OB, DR3ZB, *outMoves, *mc);
        if (!withBase) releaseNMX(C.BR30B);
        run();
        double in = 0;
        for (int a : gebiete[0]) in += sumNXXF4Gem(DG4ZB, a);
        EXPECT_DOUBLE_EQ(in, sum3(DR3ZB[0]));
        EXPECT_GT(in, 0);
    }
}

// A type without free capacity: without balancing its movers stay (no move
// within the type is booked); with balancing they are spread equally. Both
// keep the population of the type.
TEST_F(InnenTest, TypeWithoutCapacityKeepsItsMovers) {
    for (int P : {0, 1}) {
        SCOPED_TRACE(P);
        setup(0, P);
        for (int a : {0, 1, 3}) setNXXF4(DG4S, a, 1, 1, 1, 1000);  // "deaths" that more than free every dwelling
        run();
        EXPECT_EQ(m.FWKT_[0], 0);
        double out = 0, in = 0;
        for (int a : gebiete[0]) {
            out += sumNXXF4Gem(DG4OI, a);
            in += sumNXXF4Gem(DG4II, a);
        }
        EXPECT_NEAR(out + in, 0, 1e-9);
        if (P == 0) {
            EXPECT_EQ(out, 0);
        } else {
            EXPECT_LT(out, 0);
            // equal shares: every area of the type receives a third of each cell's movers
            EXPECT_NEAR(getNXXF4(DG4II, 0, 0, 0, 1), getNXXF4(DG4II, 3, 0, 0, 1), 1e-9);
        }
        expectNetZero();
    }
}

TEST_F(InnenTest, NegativeCapacityIsClampedWithTheAreaCode) {
    setup(0, 1);
    setNXXF4(DG4S, 1, 0, 0, 0, 500);  // more "deaths" back than the area lost
    run();
    EXPECT_EQ(m.FWKG_[1], 0);
    EXPECT_EQ(messageCount(MSG_HINT), 1);
    EXPECT_NE(prot().find("Gebiet 102: negative freie Wohnkapazität"), std::string::npos);
}

TEST_F(InnenTest, SparsePackingLimitsAreAnError) {
    setup(0, 1);
    setOption("$BFWKG", 1);
    C.NAG = 5000;
    EXPECT_THROW(innenwanderungTYB(*mc, &kernel, gebiete, m), std::runtime_error);
    EXPECT_NE(prot().find("NAG 5000 (max 4096)"), std::string::npos);
}

TEST_F(InnenTest, FlowRecordFormat) {
    model(0);
    applyCsvSettings("Spaltentrennzeichen=,\n");
    C.reftypSaetze[0].GKZ = 1001;
    C.reftypSaetze[1].GKZ = 1002;
    C.NAG = 101;
    C.JAHR = 2021;
    setSwitch('I', 1);
    openFlowFile(2);
    writeGstrom(&kernel, 0, 1, 0, 1, 35, 0.5);
    writeGstrom(&kernel, 1, 1, 1, 0, 0, 2);
    writeGstrom(&kernel, 1, 0, 1, 0, 0, 0);
    C.AUSGABE_BINNEN_MATRIX = 1;
    writeGstrom(&kernel, 1, 0, 1, 0, 0, 7);
    EXPECT_EQ(flowLines(), (std::vector<std::string>{"2021,1001,1002,1,2,35,0.5", "2021,1002,1002,2,1,0,2"}));
    EXPECT_EQ(kernel.gstromRecords, 2u);  // for the split's check of the file
}

TEST_F(InnenTest, FlowFileOnAFullDeviceIsAnError) {
    const std::string full = testutil::fullDevice(root);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    setup(0, 1);
    C.AUSGABE_BINNEN_MATRIX = 1;
    C.floatFormatSetting = "%.15g";
    openGstrom(&kernel);
    C.AUSGABE_BINNEN_MATRIX = 2;
    kernel.gstrom = std::fopen(full.c_str(), "w");
    ASSERT_NE(kernel.gstrom, nullptr);
    auto writeMany = [&] {
        for (int i = 0; i < 100000; ++i) writeGstrom(&kernel, 0, 1, 0, 0, 1, 1.25);
    };
    EXPECT_THROW(writeMany(), std::runtime_error);
}

// Records of moves within a type come from the stage, records between types
// from writeStromZwischenTypen; together they carry every flow of DR4FB.
TEST_F(InnenTest, FlowRecordsWithinAndBetweenTypes) {
    for (int sparseFlows : {0, 1}) {
        SCOPED_TRACE(sparseFlows);
        setup(0, 1);
        openFlowFile(2);
        if (sparseFlows) {
            C.sparseFlows = 1;
            for (std::uint16_t v = 0; v < 2; ++v)
                for (std::uint16_t n = 0; n < 2; ++n)
                    for (int b = 0; b < 2; ++b)
                        for (int g = 0; g < 2; ++g)
                            for (int x = 0; x < 3; ++x)
                                C.DR4FBs.push_back({v, n, static_cast<std::uint16_t>(b), packGGAG(g, x),
                                                    C.DR4FB[v][n][at(b)][at(g)][at(x)]});
        }
        run();
        writeStromZwischenTypen(&kernel, gebiete, m);
        double within[2] = {0, 0}, between[2][2] = {{0, 0}, {0, 0}};
        for (const std::string& l : flowLines()) {
            long long year, from, to;
            int b, g, x;
            double v;
            ASSERT_EQ(std::sscanf(l.c_str(), "%lld,%lld,%lld,%d,%d,%d,%lf", &year, &from, &to, &b, &g, &x, &v), 7) << l;
            const int tv = from == 205 ? 1 : 0, tn = to == 205 ? 1 : 0;
            if (tv == tn) within[tv] += v;
            else between[tv][tn] += v;
        }
        EXPECT_NEAR(within[0], sum3(C.DR4FB[0][0]), 1e-9);
        EXPECT_NEAR(between[0][1], sum3(C.DR4FB[0][1]), 1e-9);
        EXPECT_NEAR(between[1][0], sum3(C.DR4FB[1][0]), 1e-9);
        std::fclose(kernel.gstrom);
        kernel.gstrom = nullptr;
    }
}

// The balanced moves reach the flow file pair by pair: dense in the order
// origin, destination, cell; the list form ("$BFWKG") in the order origin,
// cell, destination; both the same records.
TEST_F(InnenTest, BalancedFlowRecordsInBookingOrder) {
    struct Record {
        long long from, to;
        int b, g, x;
        std::string value;
        auto operator<=>(const Record&) const = default;
    };
    std::vector<Record> got[2];
    for (int bfwkg : {0, 1}) {
        SCOPED_TRACE(bfwkg);
        setup(0, 1);
        setOption("$BFWKG", bfwkg);
        C.BG21E[1][0] = 150;
        openFlowFile(2);
        run();
        for (const std::string& l : flowLines()) {
            Record r;
            long long year;
            char value[64];
            ASSERT_EQ(std::sscanf(l.c_str(), "%lld,%lld,%lld,%d,%d,%d,%63s", &year, &r.from, &r.to, &r.b, &r.g, &r.x,
                                  value), 7)
                << l;
            r.value = value;
            got[bfwkg].push_back(r);
        }
        std::fclose(kernel.gstrom);
        kernel.gstrom = nullptr;
    }
    // Type 1 (101, 102, 301): three origins, three destinations, 12 cells;
    // then type 2 (205): its moves within the one area.
    ASSERT_EQ(got[0].size(), 3u * 3u * 12u + 12u);
    for (std::size_t k = 1; k < 3u * 3u * 12u; ++k) {
        const Record &p = got[0][k - 1], &r = got[0][k];
        EXPECT_LT(std::tie(p.from, p.to, p.b, p.g, p.x), std::tie(r.from, r.to, r.b, r.g, r.x)) << k;
        const Record &q = got[1][k - 1], &s = got[1][k];
        EXPECT_LT(std::tie(q.from, q.b, q.g, q.x, q.to), std::tie(s.from, s.b, s.g, s.x, s.to)) << k;
    }
    for (std::vector<Record>& g : got) std::sort(g.begin(), g.end());
    EXPECT_EQ(got[0], got[1]);
}

// The balancing alone, on one BG, GG and age: three areas of type 1. The
// moves are x[i] * s[j]: the movers leaving i times j's share.
class AbgleichTest : public InnenTest {
protected:
    PaarProdukt fi;
    AbgleichArbeit work;
    NXXF4 stayer, zb, za, ibr;
    NMX2 bounds;
    std::vector<std::vector<int>> areas = {{0, 1, 2}};

    void problem(int sparse, const Vec1& movers, const Vec1& shares, const Vec1& stay, const Vec1& lower,
                 const Vec1& upper) {
        model(0);
        C.NBG = C.NGG = C.NAG = 1;
        C.EPS = 1e-9;
        C.NITER = 100;
        C.SCE = 1;
        fi.dim(3, 1, 1, 1);
        fi.zeile = movers;
        fi.spalte = shares;
        dimNXXF4(stayer, 3, 1, 1, 1, 0.0, kDesc);
        dimNXXF4(zb, 3, 1, 1, 1, 0.0, kDesc);
        for (int i = 0; i < 3; ++i) setNXXF4(stayer, i, 0, 0, 0, stay[at(i)]);
        setNXXF4(zb, 1, 0, 0, 0, 4);
        dimNMX2(bounds, 2, 3, 0.0, "BG2A\0" "2\0" "3\0");
        bounds[0] = lower;
        bounds[1] = upper;
        sparse_ = sparse;
    }
    int balance() { return abgleichInnenwanderung(0, areas, sparse_, fi, stayer, bounds, za, zb, ibr, work); }
    // The moves into destination j plus its stayers and in-flows.
    double bg2n(int j) {
        double s = getNXXF4(stayer, j, 0, 0, 0) + getNXXF4(zb, j, 0, 0, 0);
        for (int i = 0; i < 3; ++i) s += fi.move(i, j, 0);
        return s;
    }
    double leaving(int i) {
        double s = getNXXF4(stayer, i, 0, 0, 0);
        for (int j = 0; j < 3; ++j) s += fi.move(i, j, 0);
        return s;
    }
    int sparse_ = 0;
};

TEST_F(AbgleichTest, BoundsMetOrWarned) {
    const Vec1 movers = {10, 10, 10}, shares = {0.2, 0.3, 0.5};
    const Vec1 stay = {10, 20, 30};
    // Before balancing BG2N = {16, 33, 45}; movers leaving {20, 30, 40}.
    struct Case {
        const char* name;
        Vec1 lower, upper;
        double eps;
        int niter;
        int iterations;  // -1: at least one
        bool warned;
        bool met;
    } cases[] = {
        {"within bounds", {0, 0, 0}, {kInf, kInf, kInf}, 1e-9, 100, 0, false, true},
        {"upper bound binds, undefined upper total", {0, 0, 0}, {kInf, 30, kInf}, 1e-9, 100, -1, false, true},
        {"lower bound binds", {20, 0, 0}, {kInf, kInf, kInf}, 1e-9, 100, -1, false, true},
        {"NITER 0", {0, 0, 0}, {kInf, 30, kInf}, 1e-9, 0, 0, true, false},
        {"ENORM equal to EPS iterates", {0, 0, 0}, {kInf, 16.5, kInf}, 0.5, 100, -1, false, false},
        {"ENORM below EPS stops", {0, 0, 0}, {kInf, 16.5, kInf}, 0.5000001, 100, 0, false, false},
        {"demand outside supply", {100, 100, 100}, {kInf, kInf, kInf}, 1e-9, 3, 3, true, false},
    };
    for (const Case& c : cases)
        for (int sparse : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (sparse ? " sparse" : " dense"));
            problem(sparse, movers, shares, stay, c.lower, c.upper);
            C.EPS = c.eps;
            C.NITER = c.niter;
            const int k = balance();
            if (c.iterations >= 0) EXPECT_EQ(k, c.iterations);
            else EXPECT_GE(k, 1);
            EXPECT_EQ(messageCount(MSG_WARNING) > 0, c.warned);
            for (int j = 0; j < 3; ++j) {
                if (c.met) {
                    EXPECT_GE(bg2n(j), c.lower[at(j)] * (1 - 1e-6));
                    EXPECT_LE(bg2n(j), c.upper[at(j)] * (1 + 1e-6));
                }
                EXPECT_NEAR(leaving(j), 20 + 10 * j, 1e-9);
            }
            if (k == 0) {
                EXPECT_EQ(bg2n(1), 33);
            }
        }
}

// The row factors of the dense moves are shown from protocol level 4 (only
// where movers leave before balancing), and showing them changes no move.
TEST_F(AbgleichTest, RowFactorsOfDenseMovesFromLevelFour) {
    struct Case {
        int level, sparse;
        bool shown;
    } cases[] = {{3, 0, false}, {4, 0, true}, {4, 1, false}};
    PaarProdukt before;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.sparse ? " sparse" : " dense"));
        // One iteration: the moves into 102 are scaled by 25 / 30; the movers
        // leaving 101 and 102 are 20 and 30 before, 19.5 and 157 / 6 after it.
        problem(c.sparse, {10, 10, 0}, {0.2, 0.3, 0.5}, {10, 20, 0}, {0, 0, 0}, {kInf, 25, kInf});
        C.AUSGABE_PROTOKOLL = c.level;
        C.AUSGABE_EINZELWERTE = 2;  // tables in the protocol page
        C.NITER = 1;
        const std::size_t seen = prot().size();
        balance();
        const std::string p = prot().substr(seen);
        const std::size_t at = p.find("Faktoren ZSUM0FI/ZSUMFI für Zeilenabgleich DG5FI");
        EXPECT_EQ(at != std::string::npos, c.shown) << p;
        if (c.sparse) continue;
        if (c.shown) {
            const std::string table = p.substr(at, p.find("</table>", at) - at);
            // 20 / 19.5, 30 / (157 / 6), and 0 where no one leaves.
            for (const char* v : {"1.02564102564103", "1.14649681528662", "0"})
                EXPECT_NE(table.find(std::string("<td class=l>") + v + "</td>"), std::string::npos) << table;
            EXPECT_LT(at, p.find("nach Zeilenabgleich", at + 1));
            EXPECT_EQ(fi.zeile, before.zeile);
            EXPECT_EQ(fi.spalte, before.spalte);
        } else {
            before = fi;
        }
    }
}

// Below protocol level 3 the working rows are loaded only for a step; the
// moves, stayers and in-flows are those of loading them first.
TEST_F(AbgleichTest, RowsLoadedForTheFirstStepGiveTheSameBalance) {
    struct Case {
        const char* name;
        Vec1 upper;
        bool steps;
    } cases[] = {{"within bounds", {kInf, kInf, kInf}, false}, {"upper bound binds", {kInf, 30, 40}, true}};
    for (const Case& c : cases)
        for (int sparse : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (sparse ? " sparse" : " dense"));
            std::vector<double> got[2];
            int steps[2];
            for (int level : {3, 0}) {
                problem(sparse, {10, 7, 13}, {0.2, 0.3, 0.5}, {10.1, 20.3, 30.7}, {0, 0, 0}, c.upper);
                C.AUSGABE_PROTOKOLL = level;
                const int k = balance();
                steps[level ? 0 : 1] = k;
                std::vector<double>& v = got[level ? 0 : 1];
                v = fi.zeile;
                v.insert(v.end(), fi.spalte.begin(), fi.spalte.end());
                for (int j = 0; j < 3; ++j) {
                    v.push_back(getNXXF4(stayer, j, 0, 0, 0));
                    v.push_back(getNXXF4(zb, j, 0, 0, 0));
                }
            }
            EXPECT_EQ(steps[0], steps[1]);
            EXPECT_EQ(steps[1] > 0, c.steps);
            EXPECT_EQ(got[0], got[1]);
            if (c.steps) {
                EXPECT_LE(bg2n(1), 30 * (1 + 1e-6));
            }
        }
}

TEST_F(AbgleichTest, ZeroDemandUnderALowerBoundKeepsFactorOne) {
    for (int sparse : {0, 1}) {
        problem(sparse, {4, 4, 0}, {0.5, 0.5, 0}, {10, 20, 0}, {0, 0, 5}, {kInf, kInf, kInf});
        EXPECT_EQ(balance(), 0);
        EXPECT_EQ(bg2n(2), 0);
    }
}

TEST_F(AbgleichTest, DenseAndSparseAgreeAndInFlowsKeepTheirTotal) {
    double result[2][3];
    for (int sparse : {0, 1}) {
        // Area 205 neither keeps nor sends anyone, yet receives in-flows: the
        // row step scales them with the type's other in-flows.
        problem(sparse, {10, 10, 0}, {0.2, 0.3, 0.5}, {10, 20, 0}, {0, 0, 0}, {kInf, 25, kInf});
        setNXXF4(zb, 2, 0, 0, 0, 3);
        balance();
        EXPECT_NEAR(sumNXXF4(zb), 7, 1e-9);
        for (int j = 0; j < 3; ++j) result[sparse][j] = bg2n(j);
    }
    for (int j = 0; j < 3; ++j) EXPECT_EQ(result[0][j], result[1][j]) << j;
}

// The balancing of the explicit area-pair matrix, step by step as written
// for it: M[i][j][c] = x[i][c] * s[j], stayers ST and in-flows ZB by position.
struct ExplicitBalancing {
    std::vector<Vec2> M;  // [i][j][c]
    Vec2 ST, ZB;
    int iterations = 0;

    void run(const Vec2& lower, double eps, int niter) {
        const std::size_t n = M.size(), cells = ST[0].size();
        const Vec2 z0 = leaving();
        const Vec1 zb0 = inFlowTotals();
        for (;; ++iterations) {
            Vec1 fan(n, 1.0);
            double enorm = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const double v = newPopulation(j);
                if (v < lower[0][j]) fan[j] = lower[0][j] / v;
                else if (v > lower[1][j]) fan[j] = lower[1][j] / v;
                enorm = std::max(enorm, std::fabs(fan[j] - 1));
            }
            if (enorm < eps || iterations >= niter) return;
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t c = 0; c < cells; ++c) {
                    for (std::size_t i = 0; i < n; ++i) M[i][j][c] *= fan[j];
                    ST[j][c] *= fan[j];
                    ZB[j][c] *= fan[j];
                }
            const Vec2 z = leaving();
            const Vec1 zb = inFlowTotals();
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < cells; ++c) {
                    for (std::size_t j = 0; j < n; ++j) M[i][j][c] *= z0[i][c] / z[i][c];
                    ST[i][c] *= z0[i][c] / z[i][c];
                    ZB[i][c] *= zb0[c] / zb[c];
                }
        }
    }
    Vec2 leaving() const {
        Vec2 z = ST;
        for (std::size_t i = 0; i < M.size(); ++i)
            for (const Vec1& to : M[i])
                for (std::size_t c = 0; c < to.size(); ++c) z[i][c] += to[c];
        return z;
    }
    Vec1 inFlowTotals() const {
        Vec1 t(ZB[0].size(), 0.0);
        for (const Vec1& r : ZB)
            for (std::size_t c = 0; c < r.size(); ++c) t[c] += r[c];
        return t;
    }
    double newPopulation(std::size_t j) const {
        double v = 0;
        for (std::size_t i = 0; i < M.size(); ++i) v += sum1(M[i][j]);
        return v + sum1(ST[j]) + sum1(ZB[j]);
    }
};

// The product form balances to the moves, stayers and in-flows of the
// explicit matrix: four areas, two sexes, three ages, both bounds binding.
TEST_F(AbgleichTest, ProductFormEqualsTheExplicitMatrix) {
    model(0);
    C.NBG = 1;
    C.NGG = 2;
    C.NAG = 3;
    C.NGZ = 4;
    C.EPS = 1e-12;
    C.NITER = 50;
    C.SCE = 1;
    areas = {{0, 1, 2, 3}};
    const int n = 4, cells = 6;
    ExplicitBalancing ref;
    fi.dim(n, 1, 2, 3);
    fi.spalte = {0.1, 0.4, 0.3, 0.2};
    ref.M.assign(n, Vec2(n, Vec1(cells)));
    ref.ST.assign(n, Vec1(cells));
    ref.ZB.assign(n, Vec1(cells));
    dimNXXF4(stayer, n, 1, 2, 3, 0.0, kDesc);
    dimNXXF4(zb, n, 1, 2, 3, 0.0, kDesc);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < cells; ++c) {
            const double x = 1 + (i * 7 + c * 3) % 5, st = 20 + (i * 5 + c) % 9, in = (i + c) % 3;
            fi.row(i)[c] = x;
            for (int j = 0; j < n; ++j) ref.M[at(i)][at(j)][at(c)] = x * fi.spalte[at(j)];
            ref.ST[at(i)][at(c)] = st;
            ref.ZB[at(i)][at(c)] = in;
            setNXXF4(stayer, i, 0, c / 3, c % 3, st);
            setNXXF4(zb, i, 0, c / 3, c % 3, in);
        }
    // New populations before balancing about 150; area 2 held above 170,
    // area 3 below 130.
    dimNMX2(bounds, 2, 4, 0.0, "BG2A\0" "2\0" "4\0");
    bounds[0] = {0, 0, 170, 0};
    bounds[1] = {kInf, kInf, kInf, 130};
    const int k = balance();
    ref.run(bounds, C.EPS, C.NITER);
    EXPECT_EQ(k, ref.iterations);
    EXPECT_GT(k, 2);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < cells; ++c) {
            SCOPED_TRACE(testing::Message() << "position " << i << " cell " << c);
            for (int j = 0; j < n; ++j)
                EXPECT_NEAR(fi.move(i, j, at(c)), ref.M[at(i)][at(j)][at(c)], 1e-12 * ref.M[at(i)][at(j)][at(c)]);
            EXPECT_NEAR(getNXXF4(stayer, i, 0, c / 3, c % 3), ref.ST[at(i)][at(c)], 1e-12 * ref.ST[at(i)][at(c)]);
            EXPECT_NEAR(getNXXF4(zb, i, 0, c / 3, c % 3), ref.ZB[at(i)][at(c)], 1e-12 * ref.ZB[at(i)][at(c)]);
        }
}

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

// Values whose sums in another order give other bits.
double spread(int k) { return 1 + 1.0 / (3 + k % 29); }

// The first BG2N comes from the area sums of the dense arrays, or from the
// working rows of sparse storage: summed side by side up to 64 rows (BG x GG)
// per call, one position at a time (sumCells) beyond. Every route has the
// bits of the arrays' sums: both storages balance to the same moves, here
// with 4, 64 and 66 rows per position and an upper bound that binds.
TEST_F(AbgleichTest, WorkingRowsOfAnyLengthSumAsTheArrays) {
    for (int bgs : {2, 32, 33}) {
        SCOPED_TRACE(testing::Message() << bgs << " BG");
        std::vector<double> got[2];
        int steps[2];
        for (int storage : {0, 1}) {
            model(storage);
            C.NBG = bgs;
            C.NGG = 2;
            C.NAG = 3;
            C.EPS = 1e-9;
            C.NITER = 50;
            C.SCE = 1;
            C.AUSGABE_PROTOKOLL = 2;  // below level 3 dense arrays give their area sums
            const std::size_t cells = at(bgs) * 6;
            fi.dim(3, bgs, 2, 3);
            fi.spalte = {0.2, 0.3, 0.5};
            dimNXXF4(stayer, 3, at(bgs), 2, 3, 0.0, kDesc);
            dimNXXF4(zb, 3, at(bgs), 2, 3, 0.0, kDesc);
            double flat = 0;  // the stayers of position 1 added in one run
            for (int i = 0; i < 3; ++i)
                for (std::size_t c = 0; c < cells; ++c) {
                    const int k = i * static_cast<int>(cells) + static_cast<int>(c);
                    const int b = static_cast<int>(c / 6), g = static_cast<int>(c / 3 % 2), x = static_cast<int>(c % 3);
                    fi.row(i)[c] = spread(k + 1);
                    setNXXF4(stayer, i, b, g, x, spread(k + 2));
                    if (c % 4 == 1) setNXXF4(zb, i, b, g, x, spread(k + 3));
                    if (i == 1) flat += spread(k + 2);
                }
            EXPECT_NE(bitsOf(flat), bitsOf(sumArea(stayer, 1)));  // the values tell the orders apart
            // The moves into position 1, its stayers and in-flows.
            auto newPopulation = [&] {
                double s = sumArea(stayer, 1) + sumArea(zb, 1);
                for (int i = 0; i < 3; ++i)
                    for (std::size_t c = 0; c < cells; ++c) s += fi.move(i, 1, c);
                return s;
            };
            const double upper = 0.9 * newPopulation();
            dimNMX2(bounds, 2, 3, 0.0, "BG2A\0" "2\0" "3\0");
            bounds[1] = {kInf, upper, kInf};
            steps[storage] = balance();
            got[storage] = fi.zeile;
            got[storage].insert(got[storage].end(), fi.spalte.begin(), fi.spalte.end());
            for (NXXF4* x : {&stayer, &zb})
                forEachNXXF4(*x, [&](int, int, int, int, double& v) { got[storage].push_back(v); });
            EXPECT_LE(newPopulation(), upper * (1 + 1e-6));
        }
        EXPECT_GT(steps[0], 0);
        EXPECT_EQ(steps[0], steps[1]);
        ASSERT_EQ(got[0].size(), got[1].size());
        for (std::size_t k = 0; k < got[0].size(); ++k) ASSERT_EQ(bitsOf(got[0][k]), bitsOf(got[1][k])) << k;
    }
}

TEST_F(AbgleichTest, ExportFile) {
    problem(0, {10, 10, 10}, {0.2, 0.3, 0.5}, {10, 20, 30}, {0, 0, 0}, {kInf, 30, kInf});
    C.JAHR = 2021;
    setOption("$IPF", 1);
    balance();
    const std::string text = testutil::slurp(root / "run" / "IPF2021_1.csv");
    EXPECT_NE(text.find("IPF dense input 2021 TYB 1\n"), std::string::npos);
    EXPECT_NE(text.find("1 1 101;2 2 102;3 3 205;Quelle\n"), std::string::npos);
    EXPECT_NE(text.find("12;3;5;#DG5FI[1,*,1,1,0]\n"), std::string::npos);
    EXPECT_NE(text.find("0;4;0;#DG4ZB[*,1,1,0]\n"), std::string::npos);
    EXPECT_NE(text.find("inf;30;inf;#BG2A[2,*]\n"), std::string::npos);
    C.version = "missing";
    EXPECT_THROW(balance(), std::runtime_error);
}

}  // namespace
