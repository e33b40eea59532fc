// Supply and demand with new building and demolition: the internal moves of
// both taken from and given to the types, the loaded rates restored.
#include "kernel/supplydemand.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/montecarlo.h"
#include "model/modell.h"
#include "model/switches.h"
#include "stepfixture.h"

namespace {

using steptest::StepTest;

constexpr char kDG4[] = "DG4\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

class SupplyDemandTest : public StepTest {
protected:
    NXXF4 wa, oar, obn;
    Vec5 rates;
    Vec4 stayers;

    // Two types, dense flows with their list; base population 100 in type 1
    // and 50 in type 2 at BG 1, GG 1 of every age but age 2 of type 2 (0).
    void setup(int sparse) {
        model(sparse);
        C.NTYA = 1;
        for (char m : {'D', 'E', 'I', 'T'}) C.methodeSwitch[methodeSlot(m)] = 1;
        dimNMX5(C.DR4FB, 2, 2, 2, ngg, nag, 0.0, descr::DR4FB);
        dimNMX4(C.BR30, 2, 2, ngg, nag, 0.0, descr::BR30);
        dimNMX4(C.BR3R, 2, 2, ngg, nag, 1.0, descr::BR3R);
        C.DR4FBs.clear();
        const double r[2][2] = {{0.1, 0.2}, {0.3, 0.05}};
        for (int v = 0; v < 2; ++v)
            for (int x = 0; x < nag; ++x) {
                C.BR30[v][0][0][x] = v == 1 && x == 2 ? 0 : 100.0 / (v + 1);
                for (int n = 0; n < 2; ++n) {
                    C.DR4FB[v][n][0][0][x] = r[v][n];
                    C.BR3R[v][0][0][x] -= r[v][n];
                    C.DR4FBs.push_back({static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(n), 0,
                                        packGGAG(0, x), r[v][n]});
                }
            }
        rates = C.DR4FB;
        stayers = C.BR3R;
        for (int a = 0; a < 3; ++a)
            for (int x = 0; x < nag; ++x) pop(a, 0, 0, x, a == 2 ? (x == 2 ? 0 : 50) : 50);
        dimNMX4(C.DR3IBN, 2, 2, ngg, nag, 0.0, descr::DR3IBN);
        dimNMX4(C.DR3OBN, 2, 2, ngg, nag, 0.0, descr::DR3OBN);
        dimNMX4(C.DR3OBR, 2, 2, ngg, nag, 0.0, descr::DR3OBR);
        C.DR3IBN[1][0][0][0] = 12;   // first occupants from inside the region
        C.DR3OBR[0][0][0][1] = -9;  // out of demolished dwellings
        for (NXXF4* m : {&wa, &oar, &obn}) dimNXXF4(*m, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG4);
    }
};

TEST_F(SupplyDemandTest, WithoutTargetsTheMovesFollowTheRatesAndTheRatesStay) {
    setup(0);
    MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
    supplyAndDemand(wa, oar, obn, engine, 0.0);
    EXPECT_EQ(C.DR4FB, rates);
    EXPECT_EQ(C.BR3R, stayers);
    EXPECT_TRUE(C.DR4FBs.empty());
    // Out-movers at age 0: 30 of type 1, 17.5 of type 2; 12 taken in proportion.
    EXPECT_NEAR(C.DR3OBN[0][0][0][0], -12 * 30 / 47.5, 1e-12);
    EXPECT_NEAR(C.DR3OBN[1][0][0][0], -12 * 17.5 / 47.5, 1e-12);
    EXPECT_NEAR(sum4(C.DR3OBN), -12, 1e-12);
    // In-flows at age 1: 10 + 15 into type 1, 20 + 2.5 into type 2.
    EXPECT_NEAR(C.DR3IBR[0][0][0][1], 9 * 25 / 47.5, 1e-12);
    EXPECT_NEAR(C.DR3IBR[1][0][0][1], 9 * 22.5 / 47.5, 1e-12);
    // Spread to the areas by population: areas 101 and 102 of type 1 share
    // type 1's out-moves, 205 takes type 2's.
    EXPECT_NEAR(getNXXF4(obn, 0, 0, 0, 0), C.DR3OBN[0][0][0][0] * 50 / 100, 1e-12);
    EXPECT_NEAR(getNXXF4(obn, 2, 0, 0, 0), C.DR3OBN[1][0][0][0], 1e-12);
    EXPECT_NEAR(sumNXXF4(obn), -12, 1e-12);
}

// With targets: demand and supply per type without the internal moves of
// new building and demolition, the flows aligned, the loaded rates back.
TEST_F(SupplyDemandTest, WithTargetsTheFlowsMeetTheSupply) {
    setup(0);
    C.methodeSwitch[methodeSlot('P')] = 1;
    C.EPS = 1e-9;
    C.NITER = 1000;
    C.SCE = 1;
    dimNMX4(C.DR3S, 2, 2, ngg, nag, 0.0, descr::DR3S);
    dimNMX4(C.DR3IAN, 2, 2, ngg, nag, 0.0, descr::DR3IAN);
    dimNMX4(C.DR3OAR, 2, 2, ngg, nag, 0.0, descr::DR3OAR);
    dimNMX4(C.DR3WA, 2, 2, ngg, nag, 0.0, descr::DR3WA);
    C.DR3IAN[0][0][0][2] = 4;
    dimNMX2(C.BR21E, 2, 2, 0.0, descr::BR21E);
    for (int j = 0; j < 2; ++j) {
        C.BR21E[j][0] = 264;
        C.BR21E[j][1] = 140;
    }
    MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
    supplyAndDemand(wa, oar, obn, engine, 0.0);
    // Demand: type 1 95 + 95 + 80, type 2 55 + 55 + 20; supply 264 - 4 and 140.
    EXPECT_NEAR(C.BR0A[0][0], 260, 1e-12);
    EXPECT_NEAR(C.BR0A[1][1], 140, 1e-12);
    EXPECT_EQ(C.MR0Z[0], 1);
    EXPECT_EQ(C.MR0Z[1], -1);
    EXPECT_EQ(C.DR4FB, rates);
    EXPECT_EQ(C.BR3R, stayers);
    // Type 2 draws more in-flows than the loaded rates give: its share of
    // the people leaving demolished dwellings grows above 22.5 / 47.5.
    EXPECT_GT(C.DR3IBR[1][0][0][1], 9 * 22.5 / 47.5 + 0.1);
    EXPECT_NEAR(sum4(C.DR3IBR), 9, 1e-9);
}

// A Monte-Carlo population whose type sums hold negative cells: at age 1
// type 1 holds 7 persons and type 2 -6, so the in-flows (0.7 - 1.8 into type
// 1, 1.4 - 0.3 into type 2) cancel to 4.4e-16. The 9 people leaving
// demolished dwellings go to the types by the positive parts (all to type
// 2). At age 0 type 2's out-movers are negative but few: the base is clearly
// positive, so the types take the deterministic shares of the 12 first
// occupants, type 2 drawing some back. Deterministically the cancelled base
// stays as it was.
TEST_F(SupplyDemandTest, MonteCarloSharesOfCancellingTypeSumsStayWithinTheirTotal) {
    double age0[2] = {0, 0};
    for (const int seed : {0, 3}) {
        SCOPED_TRACE(seed);
        setup(0);
        C.monteCarloSeed = seed;
        C.BR30[0][0][0][1] = 7;
        C.BR30[1][0][0][1] = -6;
        C.BR30[1][0][0][0] = -6;
        MonteCarlo engine(static_cast<unsigned>(seed), 100);
        supplyAndDemand(wa, oar, obn, engine, 0.0);
        if (seed == 0) {
            EXPECT_GT(std::fabs(C.DR3IBR[0][0][0][1]), 1e15);
            age0[0] = C.DR3OBN[0][0][0][0];
            age0[1] = C.DR3OBN[1][0][0][0];
            continue;
        }
        EXPECT_EQ(C.DR3IBR[0][0][0][1], 0);
        EXPECT_EQ(C.DR3IBR[1][0][0][1], 9);
        EXPECT_EQ(C.DR3OBN[0][0][0][0], age0[0]);
        EXPECT_EQ(C.DR3OBN[1][0][0][0], age0[1]);
        EXPECT_GT(C.DR3OBN[1][0][0][0], 0);
        EXPECT_NEAR(C.DR3OBN[0][0][0][0] + C.DR3OBN[1][0][0][0], -12, 1e-12);
        for (const Vec3& t : C.DR3IBR)
            for (const Vec2& b : t)
                for (const Vec1& g : b)
                    for (double v : g) EXPECT_TRUE(v >= 0 && v <= 9) << v;
        // Whole first occupants in the areas, as many as the types hold.
        double total = 0;
        forEachNXXF4Read(obn, [&](int a, int, int, int, double v) {
            EXPECT_EQ(v, std::round(v)) << a;
            total += v;
        });
        EXPECT_EQ(total, std::round(sum4(C.DR3OBN)));
    }
}

// A type whose in-flow a negative cell pulls below 0 attracts none of the
// people leaving demolished dwellings in a Monte-Carlo run, although the
// base is clearly positive: at age 1 type 1 holds 10 and type 2 -4, so the
// in-flows are 1 - 1.2 into type 1 and 2 - 0.2 into type 2. The
// deterministic run shares the 9 by -0.2 / 1.6 and 1.8 / 1.6.
TEST_F(SupplyDemandTest, DemolitionInMovesGoToTypesWithAnInFlowAlone) {
    for (const int seed : {0, 3}) {
        SCOPED_TRACE(seed);
        setup(0);
        C.monteCarloSeed = seed;
        C.BR30[0][0][0][1] = 10;
        C.BR30[1][0][0][1] = -4;
        MonteCarlo engine(static_cast<unsigned>(seed), 100);
        supplyAndDemand(wa, oar, obn, engine, 0.0);
        EXPECT_NEAR(C.DR3IBR[0][0][0][1], seed == 0 ? 9 * -0.2 / 1.6 : 0, 1e-12);
        EXPECT_NEAR(C.DR3IBR[1][0][0][1], seed == 0 ? 9 * 1.8 / 1.6 : 9, 1e-12);
    }
}

// Where no type takes in-movers of a cell (nobody of its age lives in the
// region's types, so no flow leads anywhere, or the in-flows are too small
// for any share), the people leaving demolished dwellings stay in the types
// they leave: nobody leaves for nowhere, in either kind of run.
TEST_F(SupplyDemandTest, DemolitionOutMoversNoTypeTakesStayInTheirTypes) {
    for (const double base : {0.0, 1e-32})
        for (const int seed : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "base " << base << " seed " << seed);
            setup(0);
            C.monteCarloSeed = seed;
            C.BR30[0][0][0][1] = base;
            C.BR30[1][0][0][1] = base;
            C.DR3OBR[1][0][0][1] = -2;
            MonteCarlo engine(static_cast<unsigned>(seed), 100);
            supplyAndDemand(wa, oar, obn, engine, 0.0);
            EXPECT_EQ(C.DR3IBR[0][0][0][1], 9);
            EXPECT_EQ(C.DR3IBR[1][0][0][1], 2);
        }
}

}  // namespace
