#include "kernel/groupchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/montecarlo.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

void setSwitch(char letter, int v) { C.methodeSwitch[static_cast<std::size_t>(methodeSlot(letter))] = v; }

struct Change {
    Cells losses, gains;
    Vec3 regionLosses, regionGains;
    bool operator==(const Change&) const = default;
};

class GroupChangeTest : public StepTest {
protected:
    void population() {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int x = 0; x < 3; ++x)
                        if ((a + b + g + x) % 3 != 0) pop(a, b, g, x, 10 + a * 7 + b * 5 + g * 3 + x);
    }
    Change run(int sparse, unsigned seed, const char* rates) {
        model(sparse);
        setSwitch('W', 1);
        setSwitch('M', 2);
        C.monteCarloSeed = static_cast<int>(seed);
        put("bgwr2016.csv", rates);
        population();
        MonteCarlo mc(seed, 5);
        NXXF4 v, n;
        calcBGWechsel(v, n, mc);
        return {cells(v), cells(n), C.DR2WBGv, C.DR2WBGn};
    }
};

// TYWBG; BG from; BG to; GG; AG; rate
constexpr char kRates[] = "1;1;2;1..2;0..2;0.1\n1;2;1;2;1;0.25\n2;2;1;1..2;0..2;0.4\n2;1;2;1;2;0.05\n";

TEST_F(GroupChangeTest, LossesAndGainsCancelPerAreaSexAndAge) {
    for (unsigned seed : {0u, 17u}) {
        SCOPED_TRACE(seed);
        const Change c = runBoth<Change>([&](int sparse) { return run(sparse, seed, kRates); });
        ASSERT_FALSE(c.losses.empty());
        std::map<NXXF4Key, double> net;
        double losses = 0;
        for (const auto& [k, y] : c.losses) {
            EXPECT_LT(y, 0) << k;
            net[nxxf4Key(nxxf4Area(k), 0, nxxf4GG(k), nxxf4AG(k))] += y;
            losses += y;
        }
        for (const auto& [k, y] : c.gains) net[nxxf4Key(nxxf4Area(k), 0, nxxf4GG(k), nxxf4AG(k))] += y;
        for (const auto& [k, y] : net) EXPECT_NEAR(y, 0, 1e-12) << k;
        // Under module M 2 the region sums hold the same totals.
        EXPECT_NEAR(sum3(c.regionLosses), losses, 1e-9);
        EXPECT_NEAR(sum3(c.regionGains), -losses, 1e-9);
        if (seed != 0) {
            for (const auto& [k, y] : c.losses) EXPECT_EQ(y, std::round(y)) << k;
        }
    }
    // Area 0, BG 1, GG 0, AG 1: population 11, rate 0.1 into BG 2.
    const Change c = run(0, 0, kRates);
    EXPECT_NEAR(c.losses.at(nxxf4Key(0, 0, 0, 1)), -1.1, 1e-12);
    EXPECT_NEAR(C.PR4WBGzs[1][1][0][0], 0.4, 0);
}

// The areas side by side give the serial changes bit for bit; a Monte-Carlo
// run stays on one random stream.
TEST_F(GroupChangeTest, AreasSideBySideGiveTheSerialChanges) {
    for (unsigned seed : {0u, 17u}) {
        SCOPED_TRACE(seed);
        const Change serial = run(0, seed, kRates);
        const Change parallel = inParallel([&] { return run(0, seed, kRates); });
        ASSERT_FALSE(serial.losses.empty());
        EXPECT_EQ(parallel, serial);
    }
}

TEST_F(GroupChangeTest, DiagonalRatesWarnAndLeaveThePopulationAlone) {
    const std::size_t seen = prot().size();
    const Change c = runBoth<Change>([&](int sparse) { return run(sparse, 0, "1;1;1;1;2;0.3\n"); });
    ASSERT_FALSE(c.losses.empty());
    for (const auto& [k, y] : c.losses) EXPECT_EQ(y + c.gains.at(k), 0) << k;
    EXPECT_NE(prot().substr(seen).find("1 Wechselraten auf der Diagonalen, zuletzt TYWBG 1, BG 1 nach 1, GG 1, AG 2: 0.3"),
              std::string::npos);
}

TEST_F(GroupChangeTest, LeavingRateAboveOneWarns) {
    const std::size_t seen = prot().size();
    run(0, 0, "2;2;1;2;1;0.7\n2;2;2;2;1;0.5\n");
    EXPECT_NE(prot().substr(seen).find("Summe der Wechselraten 1.2 größer als 1: TYWBG 2, GG 2, AG 1"),
              std::string::npos);
}

TEST_F(GroupChangeTest, WithoutModuleWNothingHappens) {
    model(1);
    population();
    MonteCarlo mc(0, 5);
    NXXF4 v, n;
    calcBGWechsel(v, n, mc);
    EXPECT_FALSE(v.storage);
    EXPECT_FALSE(n.storage);
}

struct Share {
    Cells out;
    Cells demolition;
    bool operator==(const Share&) const = default;
};

class OutMigrationBaseTest : public StepTest {
protected:
    // Volumes of the two out-migration types: -(t + 1) x (cell number + 1).
    void volumes() {
        dimNMX4(C.DR3WA, 2, 2, 2, 3, 0.0, descr::DR3WA);
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int x = 0; x < 3; ++x) C.DR3WA[t][b][g][x] = -(t + 1) * (b * 6 + g * 3 + x + 1.0);
    }
    // Five populated cells over both types, spread without demolition; with
    // handed the population by source type is handed over, summed before the
    // population is scaled by grown.
    Share spread(int sparse, unsigned seed, bool handed = false, double grown = 1) {
        model(sparse);
        C.monteCarloSeed = static_cast<int>(seed);
        volumes();
        pop(0, 0, 0, 0, 30);
        pop(1, 0, 0, 0, 10);
        pop(2, 0, 0, 0, 5);
        pop(0, 1, 1, 2, 4);
        pop(2, 1, 0, 1, 8);
        NXXF4 DG4WA, DG4OAR;
        dimNXXF4(DG4WA, 3, 2, 2, 3, 0.0, kDescBG40);
        const NMX4 base = popByType(&ReftypSatz::TYQWA, C.NTYQWA);
        scaleNXXF4(C.BG40, grown);
        TypeSums sums(C.BG40);
        sums.setByTYQWA(base);
        MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
        calcBR4QWA(DG4WA, DG4OAR, engine, handed ? &sums : nullptr);
        return Share{cells(DG4WA), {}};
    }
};

TEST_F(OutMigrationBaseTest, AreaValuesAddUpToTheTypeVolume) {
    for (unsigned seed : {0u, 23u}) {
        SCOPED_TRACE(seed);
        const Share s = runBoth<Share>([&](int sparse) { return spread(sparse, seed); });
        if (seed != 0) {
            // Whole persons; the areas of a type keep its volume.
            double total = 0;
            for (const auto& [k, y] : s.out) {
                EXPECT_EQ(y, std::round(y)) << k;
                total += y;
            }
            EXPECT_EQ(total, -31);
            continue;
        }
        // Type 1 (areas 101 and 102) at cell (1, 1, 1, 0): 30 : 10 of -1.
        EXPECT_NEAR(s.out.at(nxxf4Key(0, 0, 0, 0)), -0.75, 1e-12);
        EXPECT_NEAR(s.out.at(nxxf4Key(1, 0, 0, 0)), -0.25, 1e-12);
        // Every populated cell of a type carries the whole volume.
        const std::pair<NXXF4Key, double> whole[] = {{nxxf4Key(2, 0, 0, 0), -2}, {nxxf4Key(0, 1, 1, 2), -12},
                                                     {nxxf4Key(2, 1, 0, 1), -16}};
        for (auto [k, w] : whole) EXPECT_NEAR(s.out.at(k), w, 1e-12) << k;
        EXPECT_EQ(s.out.size(), 5u);
    }
}

TEST_F(OutMigrationBaseTest, AreasSideBySideGiveTheSerialShares) {
    for (unsigned seed : {0u, 23u}) {
        SCOPED_TRACE(seed);
        const Share serial = spread(0, seed);
        const Share parallel = inParallel([&] { return spread(0, seed); });
        EXPECT_EQ(parallel, serial);
    }
}

// The population by source type that the external migration summed serves
// as the base, taken as handed: the same shares as the own sums. Here the
// population doubled after it was summed, which stops a Debug build (the sums
// are checked against the population) and otherwise doubles the shares.
TEST_F(OutMigrationBaseTest, HandedOverBaseIsUsed) {
    for (int sparse : {0, 1}) {
        SCOPED_TRACE(sparse);
        const Share own = spread(sparse, 0);
        EXPECT_EQ(spread(sparse, 0, true), own);
        Share stale;
        EXPECT_DEBUG_DEATH(stale = spread(sparse, 0, true, 2.0), "changed since");
#ifdef NDEBUG
        ASSERT_EQ(stale.out.size(), own.out.size());
        for (const auto& [k, y] : own.out) EXPECT_DOUBLE_EQ(stale.out.at(k), 2 * y) << k;
#endif
    }
}

// Under module E the movers out of demolished dwellings leave the base; a
// base of 0 gives every area of the type an equal share, also in a
// Monte-Carlo run, where the share is rounded with a carry per type.
TEST_F(OutMigrationBaseTest, ZeroBaseGivesEqualShares) {
    for (unsigned seed : {0u, 31u}) {
        SCOPED_TRACE(seed);
        const Share s = runBoth<Share>([&](int sparse) {
            model(sparse);
            setSwitch('E', 1);
            C.monteCarloSeed = static_cast<int>(seed);
            volumes();
            C.DR3WA[0][0][0][0] = -20;
            C.NTYA = 1;
            dimNMX5(C.DR3ZAR, 1, 2, 2, 2, 3, 0.0, descr::DR3ZAR);
            C.DR3ZAR[0][0][0][0][0] = -10;
            pop(0, 0, 0, 0, 10);
            NXXF4 DG4WA, DG4OAR;
            dimNXXF4(DG4WA, 3, 2, 2, 3, 0.0, kDescBG40);
            dimNXXF4(DG4OAR, 3, 2, 2, 3, 0.0, kDescBG40);
            setNXXF4(DG4OAR, 0, 0, 0, 0, -10);
            MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
            calcBR4QWA(DG4WA, DG4OAR, engine);
            return Share{cells(DG4WA), cells(DG4OAR)};
        });
        EXPECT_EQ(s.demolition, (Cells{{nxxf4Key(0, 0, 0, 0), -10}}));
        EXPECT_EQ(s.out, (Cells{{nxxf4Key(0, 0, 0, 0), -10}}));
    }
}

TEST_F(OutMigrationBaseTest, ModuleC6LeavesTheOutMigrationAlone) {
    model(1);
    setSwitch('C', 6);
    volumes();
    pop(0, 0, 0, 0, 30);
    NXXF4 DG4WA, DG4OAR;
    dimNXXF4(DG4WA, 3, 2, 2, 3, 0.0, kDescBG40);
    setNXXF4(DG4WA, 1, 1, 1, 1, -4);
    MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
    calcBR4QWA(DG4WA, DG4OAR, engine);
    EXPECT_EQ(cells(DG4WA), (Cells{{nxxf4Key(1, 1, 1, 1), -4}}));
}

}  // namespace
