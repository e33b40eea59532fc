// The year end of a period: movements into the end population, negative
// cells, combing, targets and bounds, carried rounding.
#include "kernel/periodend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

// The index is converted to an unsigned type, so the letter must be one that methodeSlot knows: a
// negative slot would turn into a huge index.
void setSwitch(char letter, int v) { C.methodeSwitch[static_cast<std::size_t>(methodeSlot(letter))] = v; }

const char kDesc[] = "M\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

// Most tests fill cells, run one step of the year end and compare the cells and the protocol. Many
// do this once per storage kind, where the argument of model() chooses the storage.
class PeriodEndTest : public StepTest {
protected:
    // BG 0, GG 0, AG 1 of the three areas; every other cell empty.
    Cells column(int sparse, std::vector<double> values, void (*step)(NXXF4&)) {
        // The step is a plain function pointer, so it takes a function or a lambda without
        // captures. Settings the step needs are made inside that lambda, because it runs after
        // model(). The values must have three entries, one per area, as the index is not checked.
        model(sparse);
        for (int a = 0; a < 3; ++a) pop(a, 0, 0, 1, values[static_cast<std::size_t>(a)]);
        step(C.BG40);
        return cells(C.BG40);
    }
    // Zeros are left out because cells() gives no entry for an empty cell; with them the maps
    // would differ even where the numbers agree.
    static Cells at(std::vector<double> values) {
        Cells m;
        for (int a = 0; a < 3; ++a)
            if (values[static_cast<std::size_t>(a)] != 0) m[nxxf4Key(a, 0, 0, 1)] = values[static_cast<std::size_t>(a)];
        return m;
    }
};

TEST_F(PeriodEndTest, PresentMatricesAddInOrderAndAbsentOnesCountAsZero) {
    runBoth<Cells>([&](int sparse) {
        model(sparse);
        pop(0, 0, 0, 0, 10);
        pop(2, 1, 1, 2, 4);
        NXXF4 deaths, gains, absent;
        dimNXXF4(deaths, 3, 2, 2, 3, 0.0, kDesc);
        dimNXXF4(gains, 3, 2, 2, 3, 0.0, kDesc);
        setNXXF4(deaths, 0, 0, 0, 0, -3);
        setNXXF4(gains, 1, 0, 1, 1, 2.5);
        // The deaths hold -3 and carry the sign -1, yet the expected result is 10 - 3 = 7. The
        // stored values are thus added as they are, without applying the sign again. A matrix
        // without dimensions and a null pointer both add nothing.
        const BewMatrix list[] = {{-1, &deaths}, {-1, &absent}, {+1, &gains}, {+1, nullptr}};
        addBewegungen(C.BG40, list, 4);
        EXPECT_EQ(cells(C.BG40), (Cells{{nxxf4Key(0, 0, 0, 0), 7}, {nxxf4Key(1, 0, 1, 1), 2.5}, {nxxf4Key(2, 1, 1, 2), 4}}));
        return cells(C.BG40);
    });
}

// In the first case area 0 lacks 3, takes 2 from area 1 and 1 from area 2, which keeps 4. In the
// second no later area can pay, so the reverse pass takes 3 of the 4 in area 0. In the third only
// 2 of 5 can be paid; the cell is still set to 0, so the total rises from -3 to 0 and the message
// reports the -3.
TEST_F(PeriodEndTest, CombingPaysNegativeCellsFromLaterAreasThenFromTheFirst) {
    struct Case {
        std::vector<double> in, out;
        const char* forward;
        const char* reverse;  // nullptr: no second pass
    } cases[] = {
        {{-3, 2, 5}, {0, 0, 4}, "Vorwärtsausgleich: 0 restliche Zombies", nullptr},
        {{4, -3, 0}, {1, 0, 0}, "Vorwärtsausgleich: -3 restliche Zombies", ": 0 restliche Zombies"},
        {{2, -5, 0}, {0, 0, 0}, "Vorwärtsausgleich: -5 restliche Zombies", ": -3 restliche Zombies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in[0]);
        runBoth<Cells>([&](int sparse) {
            const Cells got = column(sparse, c.in, [](NXXF4& p) {
                // Set here and not before column(), since the step runs only after model() has set
                // up the state.
                C.zombieFlag = 1;
                combZombies(p);
            });
            EXPECT_EQ(got, at(c.out));
            const std::string p = prot();
            EXPECT_NE(p.find(c.forward), std::string::npos);
            // The heading of the second pass marks where its message has to follow. If the heading
            // is absent the position is npos, and a search from there finds nothing, so a missing
            // pass fails the check too.
            const std::size_t second = p.find(DD::getKey("comb_reverse"));
            if (c.reverse) EXPECT_NE(p.find(c.reverse, second), std::string::npos);
            else EXPECT_EQ(second, std::string::npos);
            return got;
        });
    }
    // Without "$ZOMBIE" nothing is combed.
    EXPECT_EQ(column(0, {-3, 2, 5}, combZombies), at({-3, 2, 5}));
}

// With R on, a cell may go down to minus its special group. Area 0 has none, so -1 becomes 0. In
// area 1, -2 lies above -5 and stays. In area 2, -7 becomes -5. The message adds up the amounts
// below the bound and not the cell values: -1 and -2 give the sum -3 and the minimum -2.
TEST_F(PeriodEndTest, NegativeCellsAgainstTheirBound) {
    struct Case {
        const char* name;
        int R;
        bool fix;
        std::vector<double> in, out;
        const char* msg;  // nullptr: no message
        int hints;        // one per repaired cell, or the summary when reported only
    } cases[] = {
        {"R0 repaired", 0, true, {-2, 3, 0}, {0, 3, 0}, "1 negative Werte auf die Untergrenze gesetzt in GEM2016.CSV (sum -2, min -2)", 1},
        {"R0 reported", 0, false, {-2, 3, 0}, {-2, 3, 0}, "GEM2016.CSV (sum -2, min -2)", 1},
        // Area 1 and 2 hold special groups of 5: -2 is within the bound, -7 becomes -5.
        {"R1", 1, true, {-1, -2, -7}, {0, -2, -5}, "2 negative Werte auf die Untergrenze gesetzt in GEM2016.CSV (sum -3, min -2)", 2},
        {"none", 0, true, {1, 2, 3}, {1, 2, 3}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runBoth<Cells>([&](int sparse) {
            model(sparse);
            setSwitch('R', c.R);
            if (c.R) {
                dimNXXF4(C.BG40DSG, 3, 2, 2, 3, 0.0, descr::BG40DSG);
                setNXXF4(C.BG40DSG, 1, 0, 0, 1, 5);
                setNXXF4(C.BG40DSG, 2, 0, 0, 1, 5);
            }
            for (int a = 0; a < 3; ++a) pop(a, 0, 0, 1, c.in[static_cast<std::size_t>(a)]);
            checkNegativeGEM(C.BG40, c.fix);
            EXPECT_EQ(cells(C.BG40), at(c.out));
            // A warning appears only when cells were changed; a mere report gives one hint and
            // leaves the population as it was.
            EXPECT_EQ(messageCount(MSG_WARNING), c.msg && c.fix ? 1 : 0);
            EXPECT_EQ(messageCount(MSG_HINT), c.hints);
            if (c.fix && c.R == 0 && c.msg) {
                EXPECT_NE(prot().find("GEM 101 1 1 1 = -2 negativ"), std::string::npos);
            }
            if (c.msg) {
                EXPECT_NE(prot().find(c.msg), std::string::npos);
            }
            return cells(C.BG40);
        });
    }
}

TEST_F(PeriodEndTest, CellsWithoutAFiniteValueEndTheRun) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each value needs its own run: NaN makes every ordered comparison false, and the infinities
    // have either sign, so a check for one of them can miss the others.
    for (double bad : {std::nan(""), inf, -inf}) {
        SCOPED_TRACE(bad);
        runBoth<int>([&](int sparse) {
            model(sparse);
            pop(0, 0, 0, 1, 4);
            // A finite table has to pass without an error first; only then are the two bad cells
            // added. They differ in GG alone, so the message must name the one with GG 1 as the
            // first.
            checkFiniteGEM(C.BG40);
            EXPECT_EQ(messageCount(MSG_ERROR), 0);
            pop(2, 1, 0, 2, bad);
            pop(2, 1, 1, 2, bad);
            EXPECT_THROW(checkFiniteGEM(C.BG40), std::runtime_error);
            EXPECT_NE(prot().find("GEM2016.CSV: 2 Zellen ohne endlichen Wert, zuerst Gebiet 205, BG 2, GG 1, AG 2"),
                      std::string::npos);
            return messageCount(MSG_ERROR);
        });
    }
}

TEST_F(PeriodEndTest, TargetsOfTheWholePopulationAndPerCell) {
    model(0);
    pop(0, 0, 0, 0, 10);
    pop(1, 1, 1, 2, 5);
    setSwitch('M', 1);
    // With M at 1 there is one target for the whole population: 10 + 5 = 15 meets it exactly.
    // Raised to 20, it is missed by 5.
    dimNMX3(C.BR21, 1, 1, 1, 15.0, descr::BR21);
    checkZielwerte(C.BG40);
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
    EXPECT_NE(prot().find("Zielwert 15 M1: BR21 (eckreg) erreicht"), std::string::npos);
    C.BR21[0][0][0] = 20;
    checkZielwerte(C.BG40);
    EXPECT_NE(prot().find("Summe 15, Zielwert 20, Differenz 5"), std::string::npos);

    setSwitch('M', 2);
    dimNMX3(C.BR21, 2, 2, 3, 0.0, descr::BR21);
    C.BR21[0][0][0] = 10;
    C.BR21[1][1][2] = 5;
    // Clears the warning of the missed target above, so that the counts below belong to the
    // targets per cell.
    resetMessageState();
    checkZielwerte(C.BG40);
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
    EXPECT_NE(prot().find("Zielwerte M2: BR21 (eckreg) erreicht"), std::string::npos);
    C.BR21[1][1][2] = 6;
    // A target for a cell without population: it must be found as well, with the sum 0. Together
    // with the 6 against 5 this gives two warnings, one for each missed cell.
    C.BR21[0][1][0] = 1;
    checkZielwerte(C.BG40);
    EXPECT_EQ(messageCount(MSG_WARNING), 2);
    EXPECT_NE(prot().find("BG 2, GG 2, AG 2: Summe 5, Zielwert 6, Differenz 1"), std::string::npos);
    EXPECT_NE(prot().find("BG 1, GG 2, AG 0: Summe 0, Zielwert 1, Differenz 1"), std::string::npos);
}

TEST_F(PeriodEndTest, DeviationFromTheAreaBounds) {
    model(0);
    setSwitch('P', 1);
    // The tolerance is relative to the bound. Area 101 lies 5 of 100 below, which is more than
    // 0.01, and gets a warning. Area 102 lies 1 of 100 below, just at the limit, and appears only
    // in the list.
    C.EPS = 0.01;
    pop(0, 0, 0, 0, 95);
    pop(1, 0, 0, 0, 99);
    pop(2, 0, 0, 0, 130);
    const double inf = std::numeric_limits<double>::infinity();
    dimNMX2(C.BG21E, 2, 3, 0.0, descr::BG21E);
    C.BG21E[0] = {100, 100, 100};
    C.BG21E[1] = {120, 120, inf};
    checkAbweichung(C.BG40);
    const std::string p = prot();
    EXPECT_NE(p.find("101: 100 &le; 95 &le; 120 ? 5 (5%) unter Untergrenze"), std::string::npos);
    EXPECT_NE(p.find("102: 100 &le; 99 &le; 120 ? 1 (1%) unter Untergrenze"), std::string::npos);
    EXPECT_NE(p.find("Gebiet 101 95 liegt 5% unter Untergrenze 100"), std::string::npos);
    EXPECT_EQ(p.find("Gebiet 102 "), std::string::npos);
    EXPECT_EQ(p.find("über Obergrenze"), std::string::npos);  // +infinity is never exceeded
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    EXPECT_NE(p.find("ABSDEV"), std::string::npos);
}

TEST_F(PeriodEndTest, CarriedRoundingKeepsTheTotals) {
    runBoth<Cells>([&](int sparse) {
        model(sparse);
        GeburtenTabelle births{{nxxf4Key(0, 0, 0, 0), 0.4}, {nxxf4Key(1, 0, 0, 0), 0.4}, {nxxf4Key(2, 0, 1, 0), 1.2}};
        NXXF4 deaths;
        dimNXXF4(deaths, 3, 2, 2, 3, 0.0, kDesc);
        for (int a = 0; a < 3; ++a) setNXXF4(deaths, a, 1, 0, 2, -0.7);
        const BewMatrix list[] = {{-1, &deaths}, {-1, nullptr}};
        roundBewegungen(births, list, 2);
        EXPECT_EQ(births, (GeburtenTabelle{{nxxf4Key(0, 0, 0, 0), 0}, {nxxf4Key(1, 0, 0, 0), 1}, {nxxf4Key(2, 0, 1, 0), 1}}));
        EXPECT_EQ(sumNXXF4(deaths), -2);
        for (const auto& [k, v] : cells(deaths)) EXPECT_EQ(v, std::round(v)) << k;
        return cells(deaths);
    });
}

}  // namespace
