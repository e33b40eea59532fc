/*
 * Runs calcGeburten on small models and checks the births, the population they enter, the
 * adjustment factors and the protocol. Most tests describe their input as a BirthCase, which
 * BirthsTest::run turns into tables, switches and women before it packs everything the step left
 * into a Result. Monte-Carlo cases are checked against a second engine seeded alike that repeats
 * the expected draws, so the order and number of draws is part of what is tested. Further tests
 * cover error messages, the range of the multiple-birth factor, the fertility series and the
 * agreement of parallel with serial runs.
 */
#include "kernel/births.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/montecarlo.h"
#include "model/options.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

// The defaulted == compares all doubles exactly, without a tolerance, so two runs are equal only
// if they drew alike and calculated alike.
struct Result {
    Cells births;
    Cells population;
    std::vector<std::string> frucfak;
    double next = 0;  // the engine's next number after the step
    bool operator==(const Result&) const = default;
};

// The indices count from 0 in the order of nxxf4Key, whereas BG in the tables and messages counts
// from 1: b = 1 is BG 2 there. Ages are the same in both.
struct Cell {
    int a, b, g, x;
    double v;
};

// A case names only what differs from the defaults here. Its check receives the Result and just
// the protocol text written while the case ran.
struct BirthCase {
    const char* name;
    int ngg = 2;
    int G = 0, Y = 0, gam = 0;
    unsigned seed = 0;
    int limit = 100, mbf = 1;
    // Type, BG, age and rate: 100 women of BG 2 at age 1 in an area of type 1 have 100 x 0.2 = 20
    // births. Age 0 has no row, which the cases without births make use of.
    const char* fruc = "1;1;1;0.1\n1;2;1;0.2\n2;1;1;0.15\n2;2;2;0.05\n";
    std::vector<std::pair<const char*, const char*>> files = {};
    std::vector<Cell> women = {};
    std::function<void(const Result&, const std::string& prot)> check = {};
};

void setSwitch(char letter, int v) { C.methodeSwitch[static_cast<std::size_t>(methodeSlot(letter))] = v; }

// Adds the children of a cell (boys, girls) through the identity quotas on
// a reference engine: one draw by the engine's rule per sex.
void quotasOnReference(MonteCarlo& ref, const double n[2], int area, int bg, Cells& out) {
    // A count of 0 draws nothing, which keeps the reference in step with the engine under test,
    // and a draw of 0 adds no key, since Cells are compared by their keys too.
    for (int k = 0; k < 2; ++k)
        if (const int y = n[k] != 0 ? ref.draw(n[k], 1.0) : 0) out[nxxf4Key(area, bg, k, 0)] += y;
}

// The births that single trials give on an engine seeded alike: one number
// per trial, a second one for the child's sex when a birth happens. Also the
// next number after them.
Result trialsOnReference(unsigned seed, int limit, int trials, double r, int area, int bg) {
    MonteCarlo ref(seed, static_cast<unsigned>(limit));
    double n[2] = {0, 0};
    // The second number is drawn only after a birth, so the count of numbers used depends on the
    // outcomes: three trials with one birth use four. A second number below 0.514 makes a boy.
    for (int i = 0; i < trials; ++i)
        if (ref.uniform() < r) n[ref.uniform() < 0.514 ? 0 : 1] += 1;
    // The quota draws come after all trials of the cell, and next is taken last. Another order
    // would assign the same random numbers to other decisions.
    Result out;
    quotasOnReference(ref, n, area, bg, out.births);
    out.next = ref.uniform();
    return out;
}

// A case's check: the births and the next number that the trials on a
// reference engine give.
auto asTrials(unsigned seed, int limit, int trials, double r) {
    // Captures by value, because the check runs long after asTrials has returned. It expects
    // births in area 0 and BG 0, so the women of such a case must stand there.
    return [=](const Result& got, const std::string&) {
        const Result want = trialsOnReference(seed, limit, trials, r, 0, 0);
        EXPECT_EQ(got.births, want.births);
        EXPECT_EQ(got.next, want.next);
    };
}

// The births of a cell rounded beyond the limit on a reference engine: boys
// and girls, each expected value rounded at random.
void roundedOnReference(MonteCarlo& ref, double w, double r, int area, int bg, Cells& out) {
    // Entries of a braced list are evaluated from left to right, so the boys take the first random
    // number and the girls the second.
    const double n[2] = {ref.roundRandom(w * r * 0.514), ref.roundRandom((1 - 0.514) * r * w)};
    quotasOnReference(ref, n, area, bg, out);
}

Cells births(std::initializer_list<Cell> list) {
    Cells m;
    // Assigns instead of adding, so a cell listed twice would keep its last value.
    for (const Cell& c : list) m[nxxf4Key(c.a, c.b, c.g, c.x)] = c.v;
    return m;
}

void expectNear(const Cells& got, const Cells& want) {
    // The sizes are compared first, so a surplus cell fails even if it holds 0.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [k, v] : want) {
        ASSERT_TRUE(got.count(k)) << "no births at key " << k;
        EXPECT_NEAR(got.at(k), v, 1e-9) << "key " << k;
    }
}

// Fixture whose run carries out one case in one storage and hands back all that the step changed.
// The model is rebuilt each time, so cases do not pass on their population.
class BirthsTest : public StepTest {
protected:
    Result run(const BirthCase& c, int sparse) {
        // Set before model, which builds the arrays with this number of sex groups.
        ngg = c.ngg;
        model(sparse);
        setSwitch('G', c.G);
        setSwitch('Y', c.Y);
        C.GAM = c.gam;
        C.monteCarloSeed = static_cast<int>(c.seed);
        // Seed and limit go both into C and into the engine built below; the two must agree for a
        // case to describe one setting.
        C.randomLimit = c.limit;
        C.mbfFactor = c.mbf;
        put("fruc2016.csv", c.fruc);
        fs::remove(root / "run" / "frucfak.csv");  // the factor of the case before
        for (auto [name, text] : c.files) put(name, text);
        for (const Cell& w : c.women) pop(w.a, w.b, w.g, w.x, w.v);
        MonteCarlo mc(c.seed, static_cast<unsigned>(c.limit));
        // Taken after the women are placed, since some cases put women at age 0. The step may
        // raise the total of age 0 by the births and by nothing else.
        const double before = ageTotal(C.BG40, 0);
        GeburtenTabelle DG3G;
        calcGeburten(DG3G, mc);
        EXPECT_NEAR(ageTotal(C.BG40, 0) - before, sumSparse4(DG3G), 1e-9);
        // The braced list is evaluated in order, so uniform() draws one more number after all else
        // is read. If two runs had used different counts of random numbers, this value would give
        // it away.
        return {DG3G, cells(C.BG40), dataLines("frucfak.csv"), mc.uniform()};
    }
};

TEST_F(BirthsTest, Cases) {
    const BirthCase cases[] = {
        {.name = "a rate of 0 gives nothing",
         .gam = 1,
         .women = {{0, 0, 1, 0, 50}},
         .check = [this](const Result& r, const std::string&) {
             // These women are at age 0, for which the table has no rate, so no entry may appear,
             // not even one of 0.
             EXPECT_TRUE(r.births.empty());
             EXPECT_TRUE(dataLines("gebam2016.csv").empty());
         }},
        {.name = "one sex group: w x r x 0.5",
         .ngg = 1,
         .women = {{0, 0, 0, 1, 100}},
         .check = [](const Result& r, const std::string&) { expectNear(r.births, births({{0, 0, 0, 0, 5}})); }},
        {.name = "two sex groups by GP in the mother's group",
         .gam = 1,
         .women = {{0, 1, 1, 1, 100}},
         .check = [this](const Result& r, const std::string& p) {
             EXPECT_NE(p.find("Geburten vom 31.12.2015 24:00 bis 31.12.2016 24:00"), std::string::npos);
             // 100 x 0.2 = 20 births, split into 20 x 0.514 = 10.28 boys and 20 x 0.486 = 9.72
             // girls.
             expectNear(r.births, births({{0, 1, 0, 0, 10.28}, {0, 1, 1, 0, 9.72}}));
             EXPECT_EQ(dataLines("gebam2016.csv").size(), 2u);
         }},
        {.name = "Monte-Carlo at the limit: three trials",
         .seed = 7,
         .limit = 3,
         .fruc = "1;1;1;0.6\n",
         .women = {{0, 0, 1, 1, 3}},
         .check = asTrials(7, 3, 3, 0.6)},
        {.name = "Monte-Carlo multiple-birth factor 2: two trials at 0.75",
         .seed = 11,
         .limit = 3,
         .mbf = 2,
         .fruc = "1;1;1;1.5\n",
         .women = {{0, 0, 1, 1, 1}},
         .check = asTrials(11, 3, 2, 0.75)},
        {.name = "Monte-Carlo factor 3 at the limit: three trials at 0.5",
         .seed = 13,
         .limit = 3,
         .mbf = 3,
         .fruc = "1;1;1;1.5\n",
         .women = {{0, 0, 1, 1, 1}},
         .check = asTrials(13, 3, 3, 0.5)},
        {.name = "Monte-Carlo factor 4 beyond the limit: rounded, not four trials",
         .seed = 13,
         .limit = 3,
         .mbf = 4,
         .fruc = "1;1;1;1.5\n",
         .women = {{0, 0, 1, 1, 1}},
         .check = [](const Result& r, const std::string&) {
             // One woman times factor 4 makes four trials, one above the limit of 3. The expected
             // 0.771 boys and 0.729 girls are therefore rounded at random.
             MonteCarlo ref(13, 3);
             Cells want;
             roundedOnReference(ref, 1, 1.5, 0, 0, want);
             EXPECT_EQ(r.births, want);
             EXPECT_EQ(r.next, ref.uniform());
         }},
        {.name = "Monte-Carlo factor 1e9: rounded, not 1e9 trials",
         .seed = 17,
         .mbf = 1000000000,
         .fruc = "1;1;1;1.5\n1;2;1;2.5\n",
         .women = {{0, 0, 1, 1, 1}, {0, 1, 1, 1, 100}},
         .check = [](const Result& r, const std::string&) {
             // One engine serves both cells, so they have to be worked off in the order of their
             // BG, as each continues the sequence of the one before.
             MonteCarlo ref(17, 100);
             Cells want;
             roundedOnReference(ref, 1, 1.5, 0, 0, want);
             roundedOnReference(ref, 100, 2.5, 0, 1, want);
             EXPECT_EQ(r.births, want);
             EXPECT_EQ(r.next, ref.uniform());
             // 250 expected: boys and girls each rounded down or up.
             const double bg2 = r.births.at(nxxf4Key(0, 1, 0, 0)) + r.births.at(nxxf4Key(0, 1, 1, 0));
             // 128.5 boys and 121.5 girls are expected, so the total lies between 128 + 121 and
             // 129 + 122.
             EXPECT_GE(bg2, 249);
             EXPECT_LE(bg2, 251);
         }},
        {.name = "Monte-Carlo above the limit: rounded expected values",
         .seed = 5,
         .limit = 3,
         .fruc = "1;1;1;0.3\n",
         .women = {{0, 0, 1, 1, 10}},
         .check = [](const Result& r, const std::string&) {
             // The expected 1.542 boys and 1.458 girls are rounded with the first numbers of seed
             // 5. Another seed can give 1 or 2 of each.
             EXPECT_EQ(r.births, births({{0, 0, 0, 0, 2}, {0, 0, 1, 0, 1}}));
         }},
        {.name = "a zero quota row becomes 1/NBG and is counted",
         .Y = 1,
         .files = {{"bgwqg.csv", "*;1;1;1;0.5\n*;1;1;2;0.5\n*;2;1;1;1\n*;2;2;2;1\n"}},
         .women = {{0, 1, 1, 1, 100}},
         .check = [](const Result& r, const std::string& p) {
             // Type 1 has no quota row for mothers of BG 2, so both BG get 1/2: 10.28 boys become
             // 5.14 each and 9.72 girls 4.86 each.
             expectNear(r.births, births({{0, 0, 0, 0, 5.14}, {0, 1, 0, 0, 5.14}, {0, 0, 1, 0, 4.86}, {0, 1, 1, 0, 4.86}}));
             EXPECT_NE(p.find("QR2G wurde bei 1 Geburtstypen auf Summe 1 skaliert"), std::string::npos);
         }},
        {.name = "G1 with target 0: every birth 0",
         .G = 1,
         .files = {{"eckgeb.csv", "2016..2020;0\n"}},
         .women = {{0, 0, 1, 1, 100}, {2, 1, 1, 2, 40}},
         .check = [](const Result& r, const std::string& p) {
             // Both sexes in both areas keep their keys though the factor is 0. Before it there
             // were 100 x 0.1 + 40 x 0.05 = 12 births, the number in the message.
             EXPECT_EQ(r.births.size(), 4u);
             for (const auto& [k, v] : r.births) EXPECT_EQ(v, 0) << k;
             EXPECT_NE(p.find("Geburten 12 an Eckwert 0 angepasst, Faktor 0"), std::string::npos);
             EXPECT_EQ(r.frucfak, (std::vector<std::string>{"2016;0"}));
         }},
        {.name = "G1 without births: no factor",
         .G = 1,
         .files = {{"eckgeb.csv", "2016..2020;50\n"}},
         .women = {{0, 0, 1, 0, 100}},
         .check = [](const Result& r, const std::string& p) {
             // 50 over 0 births gives no usable factor, so neither a line in frucfak.csv nor a
             // message about an adjustment may appear.
             EXPECT_TRUE(r.births.empty());
             EXPECT_TRUE(r.frucfak.empty());
             EXPECT_EQ(p.find("angepasst"), std::string::npos);
         }},
        {.name = "G2: an undefined target keeps the births and is counted",
         .G = 2,
         .Y = 1,
         .files = {{"eckgebg.csv", "2016..2020;101;20\n"},
                   {"bgwqg.csv", "*;1;1;1;1\n*;1;2;2;1\n*;2;1;1;1\n*;2;2;2;1\n"}},
         .women = {{0, 0, 1, 1, 100}, {1, 0, 1, 1, 100}},
         .check = [this](const Result& r, const std::string& p) {
             // Area 101 has 10 births and the target 20, so its births double. Area 102 has no
             // target and keeps its 10.
             expectNear(r.births, births({{0, 0, 0, 0, 10.28}, {0, 0, 1, 0, 9.72}, {1, 0, 0, 0, 5.14},
                                          {1, 0, 1, 0, 4.86}}));
             // The factor written covers all areas together: 30 births after the adjustment over
             // 20 before it.
             EXPECT_EQ(r.frucfak, (std::vector<std::string>{"2016;1.5"}));
             EXPECT_NE(p.find("Bei 1 Gebieten ohne Eckwert keine Anpassung"), std::string::npos);
             EXPECT_NE(p.find("Bei 1 Gebieten keine Anpassung an Geburteneckwert wegen fehlender Geburten"),
                       std::string::npos);
             // The births by type follow the adjustment: 20 + 10 in type 1.
             double sum = 0;
             for (const std::string& l : dataLines("bgwg.csv")) sum += std::stod(l.substr(l.rfind(';') + 1));
             EXPECT_NEAR(sum, 30, 1e-9);
         }},
        {.name = "Monte-Carlo with G1: whole births, total within 0.5",
         .G = 1,
         .seed = 3,
         .limit = 1,
         .files = {{"eckgeb.csv", "2016..2020;7\n"}},
         .women = {{0, 0, 1, 1, 100}, {1, 0, 1, 1, 60}, {2, 1, 1, 2, 300}},
         .check = [](const Result& r, const std::string&) {
             double total = 0;
             for (const auto& [k, v] : r.births) {
                 EXPECT_EQ(v, std::round(v)) << k;
                 total += v;
             }
             // Each value is whole, so a total within 0.5 of the target can only be 7 itself. The
             // rates alone would give 10 + 6 + 15 = 31.
             EXPECT_NEAR(total, 7, 0.5);
         }},
    };
    for (const BirthCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The protocol keeps growing over the cases, so its length is noted and only the text
        // added after it goes to the check.
        const std::size_t seen = prot().size();
        const Result r = runBoth<Result>([&](int sparse) { return run(c, sparse); });
        c.check(r, prot().substr(seen));
    }
}

// The error names the cell, the rate and the factor.
TEST_F(BirthsTest, RateAboveOneEvenPerTrialIsAnErrorNamingTheCell) {
    // Spread over the factor, the rates are still above 1: 1.5 / 1 and 2.5 / 2 = 1.25. In the
    // second case only BG 2 has a rate, so the message must pass over BG 1.
    const struct {
        int mbf;
        const char* fruc;
        const char* text;
    } cases[] = {
        {1, "1;1;1;1.5\n", "Monte-Carlo, Geburten, Gebiet 101, BG 1, AG 1: Geburtenrate 1.5 erfordert höheren Wert für !MBF (1)"},
        {2, "1;2;1;2.5\n", "Monte-Carlo, Geburten, Gebiet 101, BG 2, AG 1: Geburtenrate 2.5 erfordert höheren Wert für !MBF (2)"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.text);
        BirthCase c{.name = "rate", .seed = 11, .limit = 3, .mbf = t.mbf, .fruc = t.fruc,
                    .women = {{0, 0, 1, 1, 1}, {0, 1, 1, 1, 1}}};
        for (int sparse : {0, 1}) {
            const std::size_t seen = prot().size();
            EXPECT_THROW(run(c, sparse), std::runtime_error);
            EXPECT_NE(prot().substr(seen).find(t.text), std::string::npos);
        }
    }
}

// $MBF: 1 to INT32_MAX, a fraction truncated; another value is an error
// naming the option and the value.
TEST_F(BirthsTest, MultipleBirthFactorOutsideItsRangeIsAnError) {
    model(0);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        // The values lie on both sides of each bound: 2147483647 still fits an int and 2147483648
        // does not. NaN needs its own row because it compares false with either bound.
        double value;
        int factor;  // 0: an error
        const char* text;
    } cases[] = {
        {1, 1, ""},
        {2.7, 2, ""},
        {1e9, 1000000000, ""},
        {2147483647.0, INT32_MAX, ""},
        {0.5, 0, "Option $MBF 0.5 liegt nicht zwischen 1 und 2147483647"},
        {0, 0, "Option $MBF 0 liegt nicht"},
        {-3, 0, "Option $MBF -3 liegt nicht"},
        {2147483648.0, 0, "Option $MBF 2147483648 liegt nicht"},
        {inf, 0, "Option $MBF inf liegt nicht"},
        {std::nan(""), 0, "Option $MBF nan liegt nicht"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.value);
        setOption("$MBF", t.value);
        const std::size_t seen = prot().size();
        if (t.factor != 0) {
            EXPECT_EQ(multipleBirthFactor(), t.factor);
        } else {
            EXPECT_THROW(multipleBirthFactor(), std::runtime_error);
            EXPECT_NE(prot().substr(seen).find(t.text), std::string::npos) << prot().substr(seen);
        }
    }
    // Options outlast the test, so the NaN set last would otherwise reach whichever test reads
    // $MBF next in this process.
    clearOptionsForTest();
}

TEST_F(BirthsTest, MoreThanTwoSexGroupsFailTheAssertion) {
    BirthCase c{.name = "NGG 3", .ngg = 3, .women = {{0, 0, 1, 1, 10}}};
    EXPECT_THROW(run(c, 0), std::runtime_error);
    // The message holds the text of the condition itself, so rewording the assertion in the kernel
    // also means changing this string.
    EXPECT_NE(prot().find("isoneof(C.NGG, { 1, 2 })"), std::string::npos);
}

TEST_F(BirthsTest, FertilitySeriesFromPlotData) {
    BirthCase c{.name = "series", .women = {{0, 0, 1, 1, 10}}};
    // 1 comes before 2, so the check for an empty series runs before this test has filled one.
    for (int plot : {1, 2}) {
        model(0);
        C.PLOT_DATEN = plot;
        put("fruc2016.csv", c.fruc);
        MonteCarlo mc(0, 100);
        GeburtenTabelle DG3G;
        calcGeburten(DG3G, mc);
        if (plot == 1) {
            EXPECT_TRUE(C.zgzSeries.empty());
        } else {
            // The rates as they stand in the default table, in the rows 1;1;1;0.1 and 2;2;2;0.05.
            EXPECT_DOUBLE_EQ(C.zgzSeries[2016][1][1], 0.1);
            EXPECT_DOUBLE_EQ(C.zgzSeries[2016][2][2], 0.05);
        }
    }
}

}  // namespace

// The areas side by side (dense storage, nothing drawn) give the births of
// the serial walk, bit for bit, and so do the cases that stay serial.
TEST_F(BirthsTest, AreasSideBySideGiveTheSerialBirths) {
    // Each area has women in two cells, and odd counts such as 37.5 and 0.3 give births that do
    // not come out even. The 12 women at age 0 have no rate and add nothing.
    const std::vector<Cell> women = {{0, 0, 1, 1, 100}, {0, 1, 1, 2, 37.5}, {1, 0, 1, 1, 60},
                                     {1, 1, 1, 0, 12},  {2, 1, 1, 2, 300},  {2, 0, 1, 1, 0.3}};
    const char* fruc = "1;1;1;0.1\n1;2;1;0.2\n1;2;2;0.07\n2;1;1;0.15\n2;2;2;0.05\n";
    // With a single sex group only index 0 exists, so the women move there from index 1.
    std::vector<Cell> oneGroup = women;
    for (Cell& w : oneGroup) w.g = 0;
    const BirthCase cases[] = {
        {.name = "rates alone, by mother's age", .gam = 1, .fruc = fruc, .women = women},
        {.name = "one sex group", .ngg = 1, .fruc = fruc, .women = oneGroup},
        {.name = "G1", .G = 1, .fruc = fruc, .files = {{"eckgeb.csv", "2016..2020;9\n"}}, .women = women},
        {.name = "G2 stays serial",
         .G = 2,
         .fruc = fruc,
         .files = {{"eckgebg.csv", "2016..2020;101;20\n2016..2020;205;3\n"}},
         .women = women},
        {.name = "Monte-Carlo stays serial", .seed = 9, .limit = 1, .fruc = fruc, .women = women},
    };
    for (const BirthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result serial = run(c, 0);
        const Result parallel = inParallel([&] { return run(c, 0); });
        // Two empty results would be equal as well and prove nothing.
        ASSERT_FALSE(serial.births.empty());
        EXPECT_EQ(parallel, serial);
        // Sparse storage must match the dense run exactly too, the next random number included.
        EXPECT_EQ(run(c, 1), serial);
    }
}
