// The differential-equation forecast: self-test, steps against closed forms,
// the terms of the right-hand side, the rate series and the module checks.
#include "kernel/rkode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

// A context of one BG and the given areas, sex groups and ages; every area
// of type 0 in each classification.
OdeKontext context(int ngz, int ngg, int nag) {
    // The pointers to the rate series stay unset here; a test sets those whose terms it wants and
    // keeps the series alive as long as the context.
    OdeKontext c;
    c.ngz = ngz;
    c.nbg = 1;
    c.ngg = ngg;
    c.nag = nag;
    // The chained assignment gives the vectors equal but separate values, so a test can replace
    // c.tyb alone and leave the other classifications at type 0.
    c.tyg = c.tys = c.tyqwa = c.tyb = c.tywbg = std::vector<int>(static_cast<std::size_t>(ngz), 0);
    return c;
}

// The meaning of the first index depends on the series: death rates S are sized by type,
// in-migrants Z by area. A caller must pass the sizes that fit its series.
Vec4 constant4(std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4, double v) {
    Vec4 a;
    dim4(a, n1, n2, n3, n4, v);
    return a;
}

// k years of steps of length 1 from t0.
OdeVektor steps(const OdeKontext& c, int method, OdeVektor y, double t0, int k) {
    // The Runge-Kutta step calls this function again for its later stages, at other times and
    // populations, so the time has to be a parameter and not be fixed per year.
    auto f = [&c](double t, const OdeVektor& v, OdeVektor& out) { odeRechteSeite(c, t, v, out); };
    for (int i = 0; i < k; ++i) {
        OdeVektor k1, z;
        // Both step functions take the slope at the start of the step as an argument, so it is
        // computed once here for either method.
        f(t0 + i, y, k1);
        if (method == 1)
            eulerSchritt(y, k1, 1.0, z);
        else
            rungeKuttaSchritt(y, k1, t0 + i, 1.0, z, f);
        // The step writes into z because y is still its input; the result becomes the start of the
        // next year only here.
        y = z;
    }
    return y;
}

class OdeTest : public StepTest {
protected:
    // The method switches live in the global C, so they are cleared here; a switch left on would
    // change the module checks of a later test.
    void TearDown() override {
        C.methodeSwitch.fill(0);
        StepTest::TearDown();
    }
};

TEST_F(OdeTest, SelfTestLine) {
    model(0);
    odeSelbsttest(1, "Euler");
    odeSelbsttest(4, "Runge-Kutta");
    const std::string p = prot();
    EXPECT_NE(p.find("2.71828=exp(1), 2 = Euler-Methode (1:2, 4:2,7083..)"), std::string::npos) << p;
    EXPECT_NE(p.find("2.71828=exp(1), 2.70833 = Runge-Kutta-Methode (1:2, 4:2,7083..)"), std::string::npos);
}

TEST(OdeSteps, ConstantDeathRateFollowsTheClosedForms) {
    const double q = 0.03, y0 = 1000;
    const int years = 25;
    OdeKontext c = context(1, 2, 1);
    // A series with a single year serves the whole run: the rate of 2020 also holds for the times
    // up to 2045.
    Reihe4 S{{2020, constant4(1, 1, 2, 1, q)}};
    c.S = &S;
    // For y' = -q y a Runge-Kutta step of length 1 multiplies y by the Taylor polynomial of
    // exp(-q) up to the fourth power. With q = 0.03 that is 0.9704455, where Euler has 0.97.
    const double rk = 1 - q + q * q / 2 - q * q * q / 6 + q * q * q * q / 24;
    struct Case {
        int method;
        double factor;
    } cases[] = {{1, 1 - q}, {4, rk}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        // One area, one BG and one age leave two cells, one per sex group. The second starts with
        // twice the population and must stay at twice the first.
        const OdeVektor y = steps(c, k.method, {y0, 2 * y0}, 2020, years);
        EXPECT_NEAR(y[0], y0 * std::pow(k.factor, years), 1e-12 * y0);
        EXPECT_NEAR(y[1], 2 * y0 * std::pow(k.factor, years), 1e-12 * y0);
    }
}

TEST(OdeSteps, RungeKuttaTakesTheRatesAtTheStartTheMiddleAndTheEnd) {
    OdeKontext c = context(1, 2, 1);
    Reihe4 S{{2020, constant4(1, 1, 2, 1, 0.1)}, {2022, constant4(1, 1, 2, 1, 0.3)}};
    c.S = &S;
    // The start lies between the two tables, so the stages see three different rates from linear
    // interpolation. Traced: k1 = -20, k2 = -0.25 x 90 = -22.5, k3 = -0.25 x 88.75 = -22.1875, k4
    // = -0.3 x 77.8125 = -23.34375, which leaves about 77.8802 of the 100.
    const double q0 = 0.2, qh = 0.25, q1 = 0.3, y = 100;  // rates at 2021, 2021.5, 2022
    const double k1 = -q0 * y, k2 = -qh * (y + k1 / 2), k3 = -qh * (y + k2 / 2), k4 = -q1 * (y + k3);
    const OdeVektor z = steps(c, 4, {y, 0}, 2021, 1);
    EXPECT_NEAR(z[0], y + (k1 + 2 * (k2 + k3) + k4) / 6, 1e-12);
    EXPECT_EQ(z[1], 0.0);
}

TEST(OdeSteps, TermsOfOneCell) {
    // Two areas, two BG, one age; all rates of area 0 constant.
    OdeKontext c = context(2, 2, 1);
    // The number of BG must be raised before c.size() and c.index() are used below, since the
    // length of y depends on it.
    c.nbg = 2;
    Reihe4 S{{2020, constant4(1, 2, 2, 1, 0.01)}};
    Reihe4 W{{2020, constant4(1, 2, 2, 1, 0.05)}};
    // In-migrants are persons per year and not a rate, hence the 7 also arrives in cells whose
    // population is 0.
    Reihe4 Z{{2020, constant4(2, 2, 2, 1, 7)}};
    Vec5 g5;
    dim5(g5, 1, 2, 2, 2, 1, 0.0);
    // The indices are type, BG left, BG entered, sex group and age, counted from 0, while the
    // remark beside the line counts from 1.
    g5[0][0][1][0][0] = 0.2;  // BG 1 -> BG 2, sex group 1
    g5[0][0][0][0][0] = 0.5;  // the own BG cancels
    Reihe5 G{{2020, g5}};
    Reihe3 F{{2020, Vec3(1, Vec2(2, Vec1(1, 0.1)))}};
    c.S = &S;
    c.W = &W;
    c.Z = &Z;
    c.G = &G;
    c.F = &F;
    c.s[0] = 0.6;
    c.s[1] = 0.4;
    OdeVektor y(c.size(), 0.0);
    y[c.index(0, 0, 0, 0)] = 100;
    y[c.index(0, 0, 1, 0)] = 50;
    OdeVektor k;
    odeRechteSeite(c, 2025, y, k);
    // The fertility rate applies to the population of sex group index 1, here 50, and gives 5
    // newborns; c.s then splits them into 3 and 2.
    const double births = 0.1 * 50;
    // Deaths and out-migration add up to the rate 0.06, so the slope is 7 - 6 - 20 + 3 = -16. The
    // rate 0.5 from the BG to itself must leave no trace in it.
    EXPECT_NEAR(k[c.index(0, 0, 0, 0)], 7 - 0.06 * 100 - 0.2 * 100 + 0.6 * births, 1e-12);
    EXPECT_NEAR(k[c.index(0, 0, 1, 0)], 7 - 0.06 * 50 + 0.4 * births, 1e-12);
    EXPECT_NEAR(k[c.index(0, 1, 0, 0)], 7 + 0.2 * 100, 1e-12);
    EXPECT_NEAR(k[c.index(0, 1, 1, 0)], 7, 1e-12);
    EXPECT_NEAR(k[c.index(1, 0, 0, 0)], 7, 1e-12);  // in-migrants without a population
}

TEST(OdeSteps, BirthsAloneAddExactlyTheBirths) {
    OdeKontext c = context(2, 2, 3);
    Reihe3 F{{2020, Vec3(1, Vec2(1, Vec1{0, 0.05, 0.1}))}};
    c.F = &F;
    c.s[0] = 0.514;
    // Written as a difference so that the two shares add up to exactly 1; otherwise the sum of the
    // newborns would miss the births by more than rounding.
    c.s[1] = 1 - 0.514;
    OdeVektor y(c.size());
    // Different values in all cells make a mix-up of area, sex group or age show in the sums.
    std::iota(y.begin(), y.end(), 10.0);
    OdeVektor z;
    OdeVektor k;
    odeRechteSeite(c, 2020, y, k);
    eulerSchritt(y, k, 1.0, z);
    double births = 0;
    for (int a = 0; a < 2; ++a)
        for (int x = 0; x < 3; ++x) births += F.at(2020)[0][0][x] * y[c.index(a, 0, 1, x)];
    const double before = std::accumulate(y.begin(), y.end(), 0.0);
    EXPECT_NEAR(std::accumulate(z.begin(), z.end(), 0.0) - before, births, 1e-12);
    // Age is the index that runs fastest and there are three ages, so i % 3 is the age of cell i.
    for (std::size_t i = 0; i < k.size(); ++i)
        if (i % 3 != 0) {
            EXPECT_EQ(k[i], 0.0) << i;  // newborns only at age 0
        }
    // Area 1 gets newborns from its own population alone, although both areas share one type and
    // one set of rates.
    EXPECT_NEAR(k[c.index(1, 0, 0, 0)], 0.514 * (0.05 * y[c.index(1, 0, 1, 1)] + 0.1 * y[c.index(1, 0, 1, 2)]), 1e-12);
}

TEST(OdeSteps, InternalMovesSumToZeroInEveryCell) {
    // Areas 0 and 1 of type 0, areas 2 and 3 of type 1; type 1 empty in
    // sex group 1, so its areas share equally there.
    OdeKontext c = context(4, 2, 2);
    c.tyb = {0, 0, 1, 1};
    // The area lists per type must agree with c.tyb: outflows are looked up by the type of an
    // area, inflows are spread over the areas of a type.
    c.gebiete = {{0, 1}, {2, 3}};
    Vec5 d;
    // The indices are type left, type entered, BG, sex group and age. The diagonal counts as well:
    // d[0][0] moves people between the areas of type 0.
    dim5(d, 2, 2, 1, 2, 2, 0.0);
    d[0][0][0][0][0] = 0.1;
    d[0][1][0][0][0] = 0.2;
    d[0][1][0][1][1] = 0.3;
    d[1][0][0][0][1] = 0.05;
    d[1][1][0][0][0] = 0.15;
    Reihe5 D{{2020, d}};
    c.D = &D;
    OdeVektor y(c.size(), 0.0);
    const double pop[4][2][2] = {{{100, 40}, {60, 20}}, {{50, 10}, {0, 30}}, {{30, 70}, {0, 0}}, {{90, 5}, {0, 0}}};
    for (int a = 0; a < 4; ++a)
        for (int g = 0; g < 2; ++g)
            for (int x = 0; x < 2; ++x) y[c.index(a, 0, g, x)] = pop[a][g][x];
    OdeVektor k;
    odeRechteSeite(c, 2020, y, k);
    double moved = 0;
    for (int g = 0; g < 2; ++g)
        for (int x = 0; x < 2; ++x) {
            double sum = 0;
            for (int a = 0; a < 4; ++a) {
                sum += k[c.index(a, 0, g, x)];
                moved += std::abs(k[c.index(a, 0, g, x)]);
            }
            EXPECT_NEAR(sum, 0.0, 1e-12) << g << " " << x;
        }
    // A right-hand side of zeros would also pass the sums above; this asserts that people did
    // move.
    EXPECT_GT(moved, 10.0);
    // Sex group 1, age 1: 0.3 x 20 from area 0 and 0.3 x 30 from area 1 go to
    // type 1, whose population is 0: each of its areas gets half.
    EXPECT_NEAR(k[c.index(2, 0, 1, 1)], (0.3 * 20 + 0.3 * 30) / 2, 1e-12);
    EXPECT_NEAR(k[c.index(0, 0, 1, 1)], -0.3 * 20, 1e-12);
    // Sex group 0, age 0 of area 0: 0.1 x 100 within its type, 0.2 x 100 to
    // type 1; of the flows within type 0 (0.1 x 100 and 0.1 x 50) it keeps
    // 100 / 150. Type 1 sends its flow at age 0 only within itself.
    EXPECT_NEAR(k[c.index(0, 0, 0, 0)], -0.1 * 100 - 0.2 * 100 + (0.1 * 100 + 0.1 * 50) * 100 / 150, 1e-12);
    // Area 2 loses 4.5. Type 1 receives 20 + 10 + 4.5 + 13.5 = 48, of which area 2 takes 30 / 120
    // = 12, so its slope is 7.5.
    EXPECT_NEAR(k[c.index(2, 0, 0, 0)], -0.15 * 30 + (0.2 * 100 + 0.2 * 50 + 0.15 * 30 + 0.15 * 90) * 30 / 120, 1e-12);
}

TEST_F(OdeTest, ModuleChecksEndTheRunBeforeAnyPopulationIsRead) {
    // A letter of 0 leaves the switches off, so that the method or the number of sex groups is
    // what fails. The condition is the text expected in the protocol.
    struct Case {
        int method;
        int ngg;
        char letter;
        const char* condition;
    } cases[] = {
        {2, 2, 0, "isoneof(method, { 1, 4 })"},
        {1, 3, 0, "C.NGG == 2"},
        {4, 2, 'D', "_(A_0) && _(B_0) && _(C_0) && _(D_0) && _(E_0) && _(G_0)"},
        {1, 2, 'K', "_(K_0) || _(K_6)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.condition);
        model(0);
        C.NGG = k.ngg;
        C.methodeSwitch.fill(0);
        if (k.letter) C.methodeSwitch[static_cast<std::size_t>(methodeSlot(k.letter))] = 1;
        // The start population exists, so the run cannot stop for lack of it, and its name in the
        // protocol would show that it was read too early.
        put("gem2015.csv", "2015;101;1;1;0;10\n");
        EXPECT_THROW(RKODE(k.method), std::runtime_error);
        EXPECT_NE(prot().find(std::string("rkode: ")), std::string::npos);
        std::string escaped = k.condition;
        // The protocol holds the condition with escaped ampersands. Moving on by 5 skips the
        // inserted text, whose own ampersand would otherwise be found again without end.
        for (std::size_t i = 0; (i = escaped.find('&', i)) != std::string::npos; i += 5) escaped.replace(i, 1, "&amp;");
        EXPECT_NE(prot().find(escaped), std::string::npos);
        EXPECT_EQ(messageCount(MSG_ERROR), 1);
        EXPECT_EQ(prot().find("gem2015"), std::string::npos);  // no input was opened
    }
}

TEST_F(OdeTest, RunGivesTheSameYearsInDenseAndSparseStorage) {
    // Three areas that age (TYAGF 1), births of type 1, out-migration, group
    // change and internal moves between the two internal types.
    put("reftyp.csv", "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n"
                      "101;A;1;1;1;1;1;1;1;1;1;1;1\n102;B;2;1;1;1;1;1;1;1;1;1;1\n205;C;1;2;2;2;1;1;1;1;1;1;1\n");
    // Ranges stand for their whole product: area 101 has 2 x 2 x 3 = 12 cells of 10 persons. With
    // 6 in area 102 and 4 in area 205 that makes the 130 expected in the protocol below.
    put("gem2015.csv", "2015;101;1..2;1..2;0..2;10\n2015;102;2;2;1;6\n2015;205;1;2;2;4\n");
    put("fruc2016.csv", "1;1..2;1;0.2\n");
    // Tables for 2016 and 2018 make the death rate change within the run, while the out-migration
    // table of 2014 has to hold from before the start year.
    put("strb2016.csv", "1..2;1..2;1..2;0..2;0.01\n");
    put("strb2018.csv", "1..2;1..2;1..2;0..2;0.03\n");
    put("wegz2014.csv", "1;1;1..2;1..2;0..2;0.02\n");
    put("bgwr2016.csv", "1;1;2;1..2;0..2;0.1\n");
    put("strm2016.csv", "1;2;1..2;1..2;0..2;0.05\n2;1;1..2;1..2;0..2;0.02\n");
    auto run = [this](int sparse) {
        model(sparse);
        C.ENDJAHR = 2018;
        C.NTYA = 1;
        C.methodeSwitch.fill(0);
        for (char m : {'T', 'I', 'W'}) C.methodeSwitch[static_cast<std::size_t>(methodeSlot(m))] = 1;
        RKODE(4);
        EXPECT_EQ(C.NGZ, 3);
        std::vector<std::string> years;
        for (const char* f : {"gem2016.csv", "gem2017.csv", "gem2018.csv"}) {
            std::vector<std::string> l = dataLines(f);
            // Two empty results would compare as equal, so the files must have lines before the
            // two storages are compared.
            EXPECT_FALSE(l.empty()) << f;
            years.insert(years.end(), l.begin(), l.end());
        }
        return years;
    };
    runBoth<std::vector<std::string>>(run);
    EXPECT_NE(prot().find("31.12.2015 24:00 ist 130"), std::string::npos);
    EXPECT_EQ(messageCount(MSG_ERROR), 0);
}

// Series of death rates in the fixture's model (start year 2016).
class SeriesTest : public OdeTest {
protected:
    // The ranges cover both types, both BG, both sex groups and the three ages, so a lookup must
    // give the same rate in whichever cell it is made.
    void strb(const std::string& name, double rate) {
        put(name, formatChecked("1..2;1..2;1..2;0..2;%g\n", rate));
    }
    std::string error(const std::function<void()>& read) {
        resetMessageState();
        EXPECT_THROW(read(), std::runtime_error);
        return prot();
    }
};

TEST_F(SeriesTest, InterpolationOfDeathRates) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, double>> files;
        std::size_t years;
        // Between two tables the rate is linear, so 2021 gives 0.03 halfway from 0.02 to 0.04.
        // Beyond the last table its rate stays: 2031 still has 0.04.
        std::vector<std::pair<double, double>> at;  // time, rate
    } cases[] = {
        {"two years", {{"strb2016.csv", 0.02}, {"strb2026.csv", 0.04}}, 2, {{2016, 0.02}, {2021, 0.03}, {2031, 0.04}}},
        {"one year before the start", {{"strb2010.csv", 0.05}}, 1, {{2016, 0.05}, {2040, 0.05}}},
        // The shortcut is not resolved: the year is read twice from the table.
        {"a table and its shortcut", {{"strb2016.csv", 0.02}, {"strb2016.csv.lnk", 0.5}}, 1, {{2016, 0.02}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        model(0);
        // Tables of the case before would match the pattern too and add years to the series, so
        // they go first.
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().rfind("strb", 0) == 0) fs::remove(e.path());
        for (auto [name, rate] : k.files) strb(name, rate);
        const Reihe4 s = readReihePR3S("strb*");
        EXPECT_EQ(s.size(), k.years);
        for (auto [t, rate] : k.at) {
            EXPECT_NEAR(interpolRate4(s, t, 1, 1, 0, 2), rate, 1e-15) << t;
            EXPECT_NEAR(interpolRate4(s, t, 0, 0, 1, 0), rate, 1e-15) << t;
        }
    }
}

TEST_F(SeriesTest, ErrorsNameThePattern) {
    // A data directory that cannot be listed is no directory without the tables.
    const std::string unlisted = "Verzeichnis " + root.string() + "/strb.csv/ nicht gelesen (Suche nach strb*): " +
                                 std::strerror(ENOTDIR);
    struct Case {
        const char* file;
        std::string text;
        const char* dataDir;  // below root, in place of the model's
    } cases[] = {
        {nullptr, "fehlende oder leere Datei strb*", nullptr},
        {"strb2017.csv", "strb*: Jahresbezug 2017 nach Startjahr 2016", nullptr},
        {"strb_alt.csv", "strb_alt.csv: kein Jahr nach den ersten vier Zeichen des Namens (Muster strb*)", nullptr},
        {"strb.csv", unlisted, "strb.csv/"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        model(0);
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().rfind("strb", 0) == 0) fs::remove(e.path());
        if (k.file) strb(k.file, 0.01);
        // The directory is switched after the table is written, because the file has to exist in
        // root to stand in the place of a directory.
        if (k.dataDir) C.datenVerzeichnis = root.string() + "/" + k.dataDir;
        EXPECT_NE(error([] { readReihePR3S("strb*"); }).find(k.text), std::string::npos);
    }
}

TEST_F(SeriesTest, InMigrantsAreSummedOverExternalTypes) {
    model(0);
    C.NTYA = 2;
    // The second column is the external type: the 3 and 4 persons for area 101 differ in it alone
    // and add up to 7. Area 205 is index 2, and the ages count from 0 in the file as in the array.
    put("zuvg2016.csv", "2016;1;101;1;1;0;3\n2016;2;101;1;1;0;4\n2016;2;205;2;2;2;5\n");
    const Reihe4 s = readReiheDG5ZA("zuvg*");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(interpolRate4(s, 2016, 0, 0, 0, 0), 7.0);
    EXPECT_EQ(interpolRate4(s, 2016, 2, 1, 1, 2), 5.0);
    // A cell without a line in the table reads as exactly 0 and is no error.
    EXPECT_EQ(interpolRate4(s, 2016, 1, 0, 0, 0), 0.0);
}

}  // namespace
