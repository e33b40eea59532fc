/*
 * Checks the age statistics of the indicator tool on small counts worked out by hand, then the
 * file indikator.csv that the tool writes. The first tests call the functions directly on maps
 * from age to counts per quantity. The file tests write settings and one stock record into a
 * temporary data folder, run the tool in this process and split its output into head and data row.
 * There the separator has to be read in before the run, and it is reset afterwards because it
 * would last into later tests.
 */
#include "tools/dstindi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "base/appini.h"
#include "dstfixture.h"

namespace {

using namespace dstfixture;

// Counts of quantity 0 by age.
AlterZaehler zaehler(const std::map<int, int>& alter) {
    // An age given with count 0 still gets an entry, which the mode cases below depend on.
    AlterZaehler z;
    for (const auto& [a, n] : alter) z[a][0] = n;
    return z;
}

// NaN compares as "empty".
void erwarte(double ist, double soll, const char* was) {
    // NaN is unequal even to itself, so an expected NaN needs a check of its own.
    if (std::isnan(soll)) EXPECT_TRUE(std::isnan(ist)) << was << " " << ist;
    else EXPECT_DOUBLE_EQ(ist, soll) << was;
}

TEST(IndiStatistik, AgeStatisticsOfACell) {
    const double nan = NAN;
    // Mean and median count a person as half a year past the birthday or spread over the year; the
    // mode uses the plain age. For 10:2, 20:4, 60:1 the mean is 160 / 7 + 0.5 and the median 20 +
    // (3.5 - 2) / 4 = 20.375. Billeter is young minus old over middle, (2 - 1) / 4 = 0.25, and NaN
    // in the last case, where the middle is empty. Two equal maxima give the midpoint or, with an
    // entry between them, NaN.
    const struct {
        std::map<int, int> alter;
        int summe, agMin, agMax;
        double mittel, modus, median, varianz, billeter;
    } cases[] = {
        {{{30, 5}, {31, 5}}, 10, 30, 31, 31, 30.5, 31, 0.25, 0},
        {{{30, 5}, {31, 3}, {32, 5}}, 13, 30, 32, 31.5, nan, 31.5, 0.769230769230769, 0},
        // Adjacent entries of the map share their maximum.
        {{{20, 1}, {40, 1}}, 2, 20, 40, 30.5, 20.5, 21, 100, 0},
        {{{20, 1}, {30, 0}, {40, 1}}, 2, 20, 40, 30.5, nan, 21, 100, 0},
        {{}, 0, -1, -1, nan, nan, nan, nan, nan},
        {{{10, 0}, {20, 0}}, 0, -1, -1, nan, nan, nan, nan, nan},
        {{{10, 2}, {20, 4}, {60, 1}}, 7, 10, 60, 1.0 * (20 + 80 + 60) / 7 + 0.5, 20, 20.375, (5400 - 160.0 * 160 / 7) / 7, 0.25},
        {{{5, 3}, {70, 1}}, 4, 5, 70, 21.75, 5, 5 + 2.0 / 3, 792.1875, nan},
    };
    for (const auto& c : cases) {
        AlterZaehler z = zaehler(c.alter);
        EXPECT_EQ(indiSumme(z, 0), c.summe);
        EXPECT_EQ(indiAgMin(z, 0), c.agMin);
        EXPECT_EQ(indiAgMax(z, 0), c.agMax);
        erwarte(indiAverageAge(z, 0), c.mittel, "mean");
        erwarte(indiModeAge(z, 0), c.modus, "mode");
        erwarte(indiMedianAge(z, 0), c.median, "median");
        erwarte(indiVarianceAge(z, 0), c.varianz, "variance");
        erwarte(indiBilleterJ(z, 0), c.billeter, "billeter");
    }
}

TEST(IndiStatistik, AgeGroupsAndRatios) {
    // Both limits belong to the middle group: 20 and 64 give 3 + 1 = 4, leaving 10 as young and 65
    // as old.
    Altersgruppen g = indiAltersgruppen(zaehler({{10, 2}, {20, 3}, {64, 1}, {65, 1}}), 0, 20, 64);
    EXPECT_EQ(g.jung, 2);
    EXPECT_EQ(g.mitte, 4);
    EXPECT_EQ(g.alt, 1);
    EXPECT_DOUBLE_EQ(indiJugendquotient(g), 0.5);
    EXPECT_DOUBLE_EQ(indiAltenquotient(g), 0.25);
    EXPECT_DOUBLE_EQ(indiGesamtquotient(g), 0.75);
    // The middle group is the divisor, so without it all three ratios are NaN, even with young
    // persons present.
    Altersgruppen leer = indiAltersgruppen(zaehler({{10, 2}}), 0, 20, 64);
    EXPECT_TRUE(std::isnan(indiJugendquotient(leer)));
    EXPECT_TRUE(std::isnan(indiAltenquotient(leer)));
    EXPECT_TRUE(std::isnan(indiGesamtquotient(leer)));
}

TEST(IndiStatistik, LifeExpectancy) {
    constexpr int kGem = 0, kGeburt = 3, kSterb = 4;
    IndiDaten d;
    auto& z2020 = d.jahre[2020][1][1][1];
    z2020[0][kGeburt] = 10;
    z2020[0][kSterb] = 2;
    z2020[2][kSterb] = 5;
    // The 3 persons of age 1 in 2019 are those at risk at age 2 in 2020. The 5 deaths there exceed
    // them, so survival drops to 0 rather than below.
    d.jahre[2019][1][1][1][1][kGem] = 3;
    // Age 0: l 0.8; age 2: one more year at 0.8, then more deaths than
    // persons at risk leave nobody.
    EXPECT_DOUBLE_EQ(indiLebenserwartung(d, 2020, 1, 1, 1), 0.8 + 0.8 + 0);
    // A stock without births or deaths gives 0, while 2019, with no year before it in the data,
    // gives NaN.
    d.jahre[2020][2][1][1][40][kGem] = 7;
    EXPECT_DOUBLE_EQ(indiLebenserwartung(d, 2020, 2, 1, 1), 0);
    EXPECT_TRUE(std::isnan(indiLebenserwartung(d, 2019, 1, 1, 1)));
}

// indikator.csv of one stock record of age 30.
class IndikatorDatei : public DstTest {
protected:
    std::pair<std::string, std::string> lauf(const std::string& separator, const std::string& verbose) {
        // The separator is read from this file at once; ini() then overwrites it with the settings
        // for the tool's run.
        std::ofstream(fs::path(os::appDataDir()) / "vorant.ini") << "[CSV]\nSpaltentrennzeichen=" << separator << "\n";
        readAppIni("");
        ini("", "[TRACE]\nVERBOSE=" + verbose + "\n");
        datei("dstbest2019.txt", zeilen({bestand(1, 1, 0, "30")}));
        EXPECT_EQ(DstTest::lauf("indi"), 0);
        std::string text = testutil::slurp(data / "indikator.csv");
        // Cuts at the line end before the first row of 2019, so that the head keeps its last line
        // end.
        size_t kopfEnde = text.find("\n2019");
        return {text.substr(0, kopfEnde + 1), text.substr(kopfEnde + 1)};
    }
    void TearDown() override {
        DstTest::TearDown();
        testutil::resetAppSettings();
    }
};

std::string wiederhole(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(IndikatorDatei, EveryCellEndsWithTheSeparator) {
    for (const std::string sep : {";", ","}) {
        auto [kopf, zeile] = lauf(sep, "0");
        // A count of 0 followed by ten empty cells: the statistics of a quantity without persons.
        std::string leer10 = "0" + sep + wiederhole(sep, 10);
        EXPECT_EQ(zeile, "2019" + sep + "1" + sep + "1" + sep + "1" + sep + "1" + sep + "30" + sep + "30" + sep +
                             "30.5" + sep + "30" + sep + "30.5" + sep + "0" + sep + "0" + sep + "0" + sep + "0" + sep +
                             "0" + sep + leer10 + "0" + sep + wiederhole(sep, 7) + "0" + sep +
                             wiederhole(leer10, 8) + "\n")
            << sep;
        EXPECT_EQ(kopf.find("0..19"), std::string::npos);
    }
}

// The group columns are in head and rows alike whenever VERBOSE is not 0.
TEST_F(IndikatorDatei, GroupColumnsFollowVerbose) {
    for (const char* verbose : {"0", "1", "2"}) {
        auto [kopf, zeile] = lauf(";", verbose);
        size_t spalten = static_cast<size_t>(std::count(kopf.begin(), kopf.end(), '"')) / 2;
        // The row ends with a separator, and the 1 added also counts the empty piece behind it.
        size_t zellen = static_cast<size_t>(std::count(zeile.begin(), zeile.end(), ';')) + 1;
        EXPECT_EQ(spalten, zellen) << verbose;
        EXPECT_EQ(kopf.find("0..19") != std::string::npos, std::string(verbose) != "0") << verbose;
        if (std::string(verbose) != "0") {
            // These 42 characters are the first 15 cells. The last three are the age groups: the
            // person of 30 is in the middle one.
            EXPECT_EQ(zeile.substr(0, 42), "2019;1;1;1;1;30;30;30.5;30;30.5;0;0;0;1;0;") << verbose;
        }
    }
}

}  // namespace
