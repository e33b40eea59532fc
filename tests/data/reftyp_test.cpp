#include "data/reftyp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/fnopen.h"
#include "data/fntable.h"
#include "expr/exprmsg.h"
#include "expr/exprstate.h"
#include "expr/variables.h"
#include "report/csv.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"
#include "../testutil.h"
#include "testmodel.h"

namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(VORANT_TEST_DATA) / "data/fixtures/reftyp";

using testutil::slurp;

std::string key(const char* k) { return DD::getKey(k); }

// A data directory with an open protocol (level 2), the German dictionary and
// the file table; start year 2020, random offsets off.
class ReftypTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        root = testutil::testDir();
        ASSERT_NO_FATAL_FAILURE(testmodel::open(root, 2));
        C.STARTJAHR = C.JAHR = 2020;
        C.GRND = 1;
        openProtInpOut();
        fnInitTable();
    }
    void TearDown() override {
        testmodel::close();
        fs::remove_all(root);
    }

    void write(const std::string& text, const char* name = "reftyp.csv") {
        std::ofstream(root / name, std::ios::binary) << text;
    }
    // Clears what the period end clears and reads again.
    void read() {
        C.reftypSaetze.clear();
        C.raCodes.clear();
        RKREF();
    }
    std::string prot() {
        if (getProtFile()) std::fflush(getProtFile());
        return slurp(root / "run" / "prot" / "index.html");
    }
};

TEST_F(ReftypTest, ReadsFixtureWithRangesAndCounts) {
    fs::copy_file(fixtures / "reftyp.csv", root / "reftyp.csv");
    read();
    const auto& r = C.reftypSaetze;
    ASSERT_EQ(r.size(), 5u);
    const std::int64_t codes[] = {100, 1000, 2000, 3000, 5000};
    const char* names[] = {"Stadt", "Gebiet 1000", "Gebiet 2000", "Gebiet 3000", "Land; Nord"};
    const int tyg[] = {0, 0, 1, 0, 2};  // file 1, 1, 2, 1 and 0: the extra type after 2
    const int tyb[] = {0, 1, 1, 1, 1};
    const int agf[] = {0, 1, 1, 1, 0};
    const int hh[] = {0, 1, 1, 1, 0};
    const int ra[] = {0, 1, 1, 1, 1};  // the 12-field line keeps region 20
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].GKZ, codes[i]) << i;
        EXPECT_EQ(r[i].name, names[i]) << i;
        EXPECT_EQ(r[i].TYG, tyg[i]) << i;
        EXPECT_EQ(r[i].TYB, tyb[i]) << i;
        EXPECT_EQ(r[i].TYZZA, tyb[i]) << i;
        EXPECT_EQ(r[i].TYAGF, agf[i]) << i;
        EXPECT_EQ(r[i].TYHH, hh[i]) << i;
        EXPECT_EQ(r[i].RA, ra[i]) << i;
        EXPECT_EQ(C.gkzBenutzt.at(codes[i]), 0);
    }
    EXPECT_EQ(C.NGZ, 5);
    EXPECT_EQ(C.NTYG, 3);
    for (int n : {C.NTYS, C.NTYB, C.NTYZZA, C.NTYQWA, C.NTYNEE, C.NTYREA, C.NTYWBG, C.NTYAGF, C.NTYHH})
        EXPECT_EQ(n, 2);
    EXPECT_EQ(C.NTYBv, 2);
    EXPECT_EQ(C.NTYBn, 2);
    EXPECT_EQ(C.NRA, 2);
    EXPECT_EQ(C.raCodes, (std::vector<int>{10, 20}));
    EXPECT_EQ(C.raMax, 20);
    EXPECT_EQ(C.gkzMax, 5000);
    EXPECT_EQ(C.cutUnit, 1);
    EXPECT_EQ(C.reftypMin.TYG, 0);
    EXPECT_EQ(C.reftypMax.TYG, 2);
    EXPECT_EQ(C.reftypMin.TYAGF, 1);
    EXPECT_EQ(C.reftypMax.TYAGF, 2);
    EXPECT_EQ(fnTable[FN_REFERENCE_ID].number, 1);
    // The last line lacks the region and takes the one of the line before: said once.
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    EXPECT_EQ(messageCount(MSG_ERROR), 0);
    // The directive's variable is gone after the read.
    EXPECT_EQ(exprState.userVariables.count("$n"), 0u);

    // The expand copy holds the rows from the first expanded cell on.
    const std::string copy = slurp(root / "run" / "reftyp.csv");
    EXPECT_EQ(copy.rfind("\xEF\xBB\xBF# expanded from ../reftyp.csv\n", 0), 0u);
    EXPECT_NE(copy.find("\n1000;\"Gebiet 1000\";1;1;2;2;1;2;1;1;1;2;20\n2000;"), std::string::npos);
    EXPECT_NE(copy.find("\n5000;\"Land; Nord\";0;2;2;2;2;1;2;2;0;1;20\n"), std::string::npos);
    EXPECT_EQ(copy.find("Stadt"), std::string::npos);

    // The next period's read gives the same table.
    C.JAHR = 2021;
    read();
    EXPECT_EQ(C.reftypSaetze.size(), 5u);
    EXPECT_EQ(C.NGZ, 5);
}

TEST_F(ReftypTest, ProtocolTableListsRecordsAndCounts) {
    fs::copy_file(fixtures / "reftyp.csv", root / "reftyp.csv");
    C.AUSGABE_PROTOKOLL = 2;
    C.AUSGABE_EINZELWERTE = 2;
    C.MATRIX_AUSGABEFORMAT = 2;
    C.DIFF_G = 3;
    setProtFile(getProtFile());
    read();
    setProtFile(nullptr);
    EXPECT_EQ(C.MATRIX_AUSGABEFORMAT, 2);
    const std::string p = prot();
    EXPECT_NE(p.find("Aggregationsebene 3: G: " + key("TYG")), std::string::npos);
    EXPECT_NE(p.find("<a title=\"" + key("TYZZA") + "\"><span class=tooltip>ZZA</span></a>"), std::string::npos);
    // File values before the extra type is assigned; the region as its code.
    EXPECT_NE(p.find("<tr><th>5</th><td class=r>5000</td><th class=l>Land; Nord</th><td class=r>0</td>"
                     "<td class=r>2</td><td class=r>2</td><td class=r>2</td><td class=r>2</td><td class=r>1</td>"
                     "<td class=r>2</td><td class=r>2</td><td class=r>0</td><td class=r>1</td><td class=r>20</td></tr>"),
              std::string::npos);
    EXPECT_NE(p.find("<tr><th colspan=2>Anzahl</th><td class=r>5</td><td class=r>3</td><td class=r>2</td>"),
              std::string::npos);
}

TEST_F(ReftypTest, YearNumberedTableAndRegionColumnByLevel) {
    // "reft2020.csv" for 2021 (year shift 1); level 14 takes the region from column 14.
    write("1;A;1;1;1;1;1;1;1;1;0;1;7;30\n2;B;1;1;1;1;1;1;1;1;0;1;8;40\n", "reft2020.csv");
    C.STARTJAHR = C.JAHR = 2021;
    C.DIFF_G = 14;
    read();
    EXPECT_EQ(fnTable[FN_REFERENCE_ID].number, 2020);
    EXPECT_EQ(C.raCodes, (std::vector<int>{30, 40}));
    EXPECT_EQ(C.NGZ, 2);
}

TEST_F(ReftypTest, CyclingTypesAreTheSameInEveryPeriod) {
    fs::copy_file(fixtures / "cycling.csv", root / "reftyp.csv");
    C.GRND = 0;
    read();
    const std::vector<ReftypSatz> first = C.reftypSaetze;
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(C.NTYG, 3);
    EXPECT_EQ(C.NTYS, 2);
    EXPECT_EQ(C.NTYAGF, 2);
    EXPECT_EQ(C.NTYHH, 4);
    EXPECT_EQ(C.NRA, 5);
    // Offsets shift the cycle: not every range starts at its lower bound.
    bool shifted = false;
    for (const ReftypSatz& s : first) {
        EXPECT_LT(s.TYG, 3);
        EXPECT_LT(s.TYHH, 4);
        EXPECT_LT(s.RA, 5);
        if (s.GKZ == 1 && (s.TYG != 0 || s.TYS != 0 || s.TYHH != 0 || s.RA != 0)) shifted = true;
    }
    EXPECT_TRUE(shifted);
    C.JAHR = 2021;
    read();
    ASSERT_EQ(C.reftypSaetze.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(C.reftypSaetze[i].TYG, first[i].TYG) << i;
        EXPECT_EQ(C.reftypSaetze[i].TYHH, first[i].TYHH) << i;
        EXPECT_EQ(C.reftypSaetze[i].RA, first[i].RA) << i;
    }
}

TEST_F(ReftypTest, ShortLineIsWarnedAndUsed) {
    write("1;A;1;1;1;1;1;1;1;1;0\n");
    read();
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    const std::string p = prot();
    EXPECT_NE(p.find("reftyp.csv, Zeile 1: \"1;A;1;1;1;1;1;1;1;1;0\": enthält nur 11 Spalten statt mindestens 12"), std::string::npos);
    EXPECT_NE(p.find("<td class=\"error\"></td>"), std::string::npos);
    ASSERT_EQ(C.reftypSaetze.size(), 1u);
    EXPECT_EQ(C.reftypSaetze[0].TYHH, 0);  // missing cell 0: the extra type
    EXPECT_EQ(C.raCodes, (std::vector<int>{0}));
}

// An empty cell reads as 0, with a warning naming file, line and cell.
TEST_F(ReftypTest, EmptyCellIsWarnedAndReadAsZero) {
    const struct {
        std::string line;
        std::string warning;
        std::int64_t code;
    } cases[] = {
        {"7;A;1;1;1;1;1;1;1;1; ;1;1", "Spalte 11 (AGF) leer: gelesen als 0", 7},
        {";A;1;1;1;1;1;1;1;1;0;1;1", "Spalte 1 (GKZ) leer: gelesen als 0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        resetMessages();
        write(c.line + "\n");
        read();
        EXPECT_EQ(messageCount(MSG_WARNING), 1);
        EXPECT_NE(prot().find("reftyp.csv, Zeile 1: \"" + c.line + "\": " + c.warning), std::string::npos) << prot();
        ASSERT_EQ(C.reftypSaetze.size(), 1u);
        EXPECT_EQ(C.reftypSaetze[0].GKZ, c.code);
    }
}

// A code range that covers no area stores nothing, with a warning (drawn
// offsets, GRND even, refuse it as an error).
TEST_F(ReftypTest, CodeRangeThatCoversNothingIsWarned) {
    write("5..3;A;1;1;1;1;1;1;1;1;0;1;1\n7;B;1;1;1;1;1;1;1;1;0;1;1\n");
    read();
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    EXPECT_NE(prot().find("reftyp.csv, Zeile 1: \"5..3;A;1;1;1;1;1;1;1;1;0;1;1\": Spalte 1 (GKZ) umfasst keinen Index "
                          "(5..3): nichts gespeichert"),
              std::string::npos)
        << prot();
    ASSERT_EQ(C.reftypSaetze.size(), 1u);
    EXPECT_EQ(C.reftypSaetze[0].GKZ, 7);
}

TEST_F(ReftypTest, LineOfTheCodeAloneIsAnErrorNamingFileAndLine) {
    write("1;A;1;1;1;1;1;1;1;1;1;1;1\n2\n");
    EXPECT_THROW(read(), std::runtime_error);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
    EXPECT_NE(prot().find("reftyp.csv, Zeile 2: \"2\": nur das Gebietskennzeichen, ohne Name und Typen"), std::string::npos);
    EXPECT_NE(slurp(root / "run" / "prot.tmp").find("!ereftyp.csv, Zeile 2: \"2\": nur das Gebietskennzeichen"),
              std::string::npos);
}

// A line with fewer columns than the column-name line (or, without one, the
// first data line) keeps the region of the line before: a warning on the
// protocol and the console, once per run.
TEST_F(ReftypTest, LineWithFewerColumnsThanTheOthersIsWarned) {
    const std::string rows = "1;A;1;1;1;1;1;1;1;1;0;1;3\n2;B;1;1;1;1;1;1;1;1;0;1;2\n3;C;1;1;1;1;1;1;1;1;0;1\n";
    const struct {
        std::string text;
        int warnings;
        const char* warning;
    } cases[] = {
        {"#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n" + rows, 1,
         "reftyp.csv, Zeile 4: \"3;C;1;1;1;1;1;1;1;1;0;1\": 12 Spalten statt 13; wie in der Zeile davor: RA=2"},
        {rows, 1, "reftyp.csv, Zeile 3: \"3;C;1;1;1;1;1;1;1;1;0;1\": 12 Spalten statt 13; "},
        {"#!let($a 1)\n" + rows, 1, "reftyp.csv, Zeile 4: \"3;C;1;1;1;1;1;1;1;1;0;1\": 12 Spalten statt 13; "},
        {"3;C;1;1;1;1;1;1;1;1;0;1\n4;D;1;1;1;1;1;1;1;1;0;1;2\n", 0, ""},  // the first line sets the count
        {"1;A;1;1;1;1;1;1;1;1;0;1;3\n2;B;1;1\n", 2, "reftyp.csv, Zeile 2: \"2;B;1;1\": 4 Spalten statt 13; wie in der Zeile davor: "
                                                     "B=1, ZZA=1, QWA=1, NEE=1, REA=1, WBG=1, AGF=0, HH=1, RA=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        resetMessages();
        write(c.text);
        const std::size_t before = prot().size();
        const std::string tmp = root / "run" / "prot.tmp";
        fs::remove(tmp);
        read();
        EXPECT_EQ(messageCount(MSG_WARNING), c.warnings);
        if (c.warnings == 0) continue;
        EXPECT_NE(prot().find(c.warning, before), std::string::npos);
        EXPECT_EQ(slurp(tmp).rfind(std::string("!w") + c.warning, 0), 0u) << slurp(tmp);
    }
    // The carried region still stands, and a later period says nothing more.
    write("#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n" + rows);
    read();
    ASSERT_EQ(C.reftypSaetze.size(), 3u);
    EXPECT_EQ(C.raCodes[static_cast<std::size_t>(C.reftypSaetze[2].RA)], 2);
    resetMessages();
    C.JAHR = 2021;
    read();
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
}

TEST_F(ReftypTest, LastLineWithoutLineEnd) {
    // Without a final line feed, also when the line ends with a separator
    // after its last column (a table without regions).
    write("1;A;1;1;1;1;1;1;1;1;0;1;5\n2;B;1;1;1;1;1;1;1;1;0;1;6");
    read();
    ASSERT_EQ(C.reftypSaetze.size(), 2u);
    EXPECT_EQ(C.raCodes, (std::vector<int>{5, 6}));
    write("1;A;1;1;1;1;1;1;1;1;0;1\n2;B;1;1;1;1;1;1;1;1;0;1;");
    read();
    ASSERT_EQ(C.reftypSaetze.size(), 2u);
    EXPECT_EQ(C.raCodes, (std::vector<int>{0}));
    write("1;A;1;1;1;1;1;1;1;1;0;1;5");
    read();
    EXPECT_EQ(C.reftypSaetze.size(), 1u);
}

// A last line cut right after a separator is the cut line alone: its empty
// last cell is no warning of its own.
TEST_F(ReftypTest, CutLineIsTheOneMessageOfItsEmptyLastCell) {
    const std::string named = "# GKZ;Name;G;S;B;ZZA;QWA;NEE;REA;WBG;AGF;HH;RA\n1;A;1;1;1;1;1;1;1;1;0;1;5\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {named + "2;B;1;1;1;1;1;1;1;1;0;1;",
         "Zeile 3: \"2;B;1;1;1;1;1;1;1;1;0;1;\": die Datei endet in der Zeile nach Spalte 13 von 13 (abgeschnitten)"},
        {named + "2;B;1;1;", "Zeile 3: \"2;B;1;1;\": die Datei endet in der Zeile nach Spalte 5 von 13 (abgeschnitten)"},
        {"1;A;1;1;1;1;1;1;1;1;0;1\n2;B;1;1;1;1;1;1;1;1;0;",
         "Zeile 2: \"2;B;1;1;1;1;1;1;1;1;0;\": die Datei endet in der Zeile nach Spalte 12 von 12 (abgeschnitten)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        resetMessageState();
        const std::size_t before = prot().size();
        EXPECT_THROW(read(), std::runtime_error);
        EXPECT_EQ(messageCount(MSG_WARNING), 0);
        EXPECT_EQ(messageCount(MSG_ERROR), 1);
        const std::string p = prot().substr(before);
        EXPECT_NE(p.find("reftyp.csv, " + c.error), std::string::npos) << p;
        EXPECT_EQ(p.find("gelesen als 0"), std::string::npos) << p;
    }
}

// A table without a data row gives no area: an error naming it.
TEST_F(ReftypTest, EmptyTable) {
    write("# nur Kommentar\n");
    EXPECT_THROW(read(), std::runtime_error);
    EXPECT_TRUE(C.reftypSaetze.empty());
    EXPECT_EQ(C.NGZ, 0);
    EXPECT_EQ(C.NTYG, 0);
    EXPECT_EQ(C.NRA, 0);
    EXPECT_NE(prot().find("reftyp ist leer"), std::string::npos);
    EXPECT_NE(prot().find("reftyp.csv ohne Datenzeile (leer oder nur Kommentare): kein Gebiet"), std::string::npos);
}

TEST_F(ReftypTest, FaultyTablesEndWithTheirMessage) {
    const std::string row = ";1;1;1;1;1;1;1;1;0;1;1\n";
    const struct {
        std::string text;
        int grnd;
        std::string message;
    } cases[] = {
        {"1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;3;1;1;1;1;1;1;1;0;1;1\n", 1,
         "reftyp Spalte 3 (" + key("TYG") + "): der Wert 2 kommt nicht vor"},
        {"100;A" + row + "200;B" + row + "# c\n200;C" + row, 1,
         "nicht aufsteigend: 200 vor 200 (" + key("row") + " 4)"},
        {"1;A;1;1;1;1;1;1;1;1;2;1;1\n", 1,
         "reftyp: " + key("TYAGF") + " = 2 außerhalb des gültigen Bereichs [0 .. 1] (reftyp.csv, " + key("row") + " 1)"},
        {"0;A;0..2;1;1;1;1;1;1;1;0;1;1\n", 1, key("TYG") + " = -1 außerhalb des gültigen Bereichs [0 .. 2097152]"},
        {"1;A;3000000;1;1;1;1;1;1;1;0;1;1\n", 1, " = 3000000 außerhalb des gültigen Bereichs [0 .. 2097152]"},
        {"1;A;1;1;1;1;1;1;1;1;0;1;1;1\n1..2;B;2-1;1;1;1;1;1;1;1;0;1;1\n", 1,
         "reftyp Spalte 3: " + key("TYG") + " = 2..1: leerer Bereich (reftyp.csv, " + key("row") + " 2)"},
        {"5-1;A" + row, 0, "reftyp Spalte 1: " + key("GKZ") + " = 5..4: leerer Bereich"},
        {"1..3000000;A" + row, 1, "mehr als 2097152 Gebiete"},
        {"1;\"A" + row, 1, "reftyp.csv, Zeile 1: \"1;&quot;&quot;A;1;1;1;1;1;1;1;1;0;1;1\\n\": unfinished string"},
        // A last line that ends before its columns was cut by its writer.
        {"1;A;1;1;1;1;1;1;1;1;0;1\n2;B;1", 1,
         "reftyp.csv, Zeile 2: \"2;B;1\": die Datei endet in der Zeile nach Spalte 3 von 12 (abgeschnitten)"},
        // Where the table has regions, before its region or in it, empty.
        {"# GKZ;Name;G;S;B;ZZA;QWA;NEE;REA;WBG;AGF;HH;RA\n1;A;1;1;1;1;1;1;1;1;0;1;5\n2;B;1;1;1;1;1;1;1;1;0;1;", 1,
         "reftyp.csv, Zeile 3: \"2;B;1;1;1;1;1;1;1;1;0;1;\": die Datei endet in der Zeile nach Spalte 13 von 13 "
         "(abgeschnitten)"},
        {"1;A;1;1;1;1;1;1;1;1;0;1;5\n2;B;1;1;1;1;1;1;1;1;0;1", 1,
         "reftyp.csv, Zeile 2: \"2;B;1;1;1;1;1;1;1;1;0;1\": die Datei endet in der Zeile nach Spalte 12 von 13 "
         "(abgeschnitten)"},
        // A field past the bytes every reader of the table takes, in a comment too.
        {"#" + std::string(REFTYP_FIELD_BYTES, 'c') + "\n1;A" + row, 1,
         "reftyp.csv, Zeile 1: \"#ccc"},
        {"-1;A" + row, 1, "negativer Index -1"},
        {"irand(1 3);A" + row, 1, "reftyp Spalte 1: " + key("GKZ") + " = irand(1 3): irand ist hier nicht erlaubt (reftyp.csv, " +
                                      key("row") + " 1)"},
        {"1;A;1;1;1;1;1;1;1;1;0;irand(1 2);1\n", 1, "reftyp Spalte 12: " + key("TYHH") + " = irand(1 2)"},
        {"1;A;1;1;1;1;1;1;1;1;0;1;1;1\n1..2;B;1;1;1;1;1;1;1;1;0;1;3000000000\n", 1, key("AGG") + " = 3000000000"},
        {"1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;1;1;2;1;1;1;1;1;0;1;1\n", 1,
         "REFTYP Spalte 6 TYZZA (Typ Außenzuzug) ist nicht Verfeinerung von Spalte 5 TYB (Typ Binnenwanderung)"},
        // The named line's text after a quote that opens no quoted field;
        // a long cell shortened, the reason kept.
        {"1;A\"x;1;1;1;1;1;1;1;1;0;1;1\n2;B;q\"x;1;1;1;1;1;1;1;0;1;1\n", 1,
         "reftyp.csv, Zeile 2: \"2;B;q&quot;&quot;x;1;1;1;1;1;1;1;0;1;1\": invalid function q&quot;x in input</span>"},
        {"1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;q" + std::string(1000, 'x') + ";1;1;1;1;1;1;1;0;1;1\n", 1,
         "xx\xe2\x80\xa6 in input</span>"},
    };
    for (const auto& c : cases) {
        write(c.text);
        C.GRND = c.grnd;
        resetMessageState();
        EXPECT_THROW(read(), std::runtime_error) << c.text;
        EXPECT_NE(prot().find(c.message), std::string::npos) << c.message;
    }
}

TEST_F(ReftypTest, DirectivesSwitchListingAndExpandCopy) {
    // A table without expanded cells leaves no copy.
    write("1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;1;1;1;1;1;1;1;1;0;1;1\n");
    read();
    EXPECT_FALSE(fs::exists(root / "run" / "reftyp.csv"));

    // expand(1) copies from its own line on, expand(0) ends the copy although
    // later cells are expanded; list(1) lists every line and echoes the areas
    // of range lines until the end of the table.
    const std::string row = ";1;1;1;1;1;1;1;1;0;1;1";
    write("# Kopf\n1;A" + row + "\n#! expand(1)\n2;B" + row + "\n# mit Kopie\n3;C" + row +
          "\n#! expand(0)\n4..5*1;D $" + row + "\n#! list(1)\n6..7;E $" + row + "\n8;F" + row + "\n");
    C.JAHR = 2021;  // the number of areas changes: a later period needs the same count
    C.STARTJAHR = 2021;
    read();
    ASSERT_EQ(C.reftypSaetze.size(), 8u);
    EXPECT_EQ(slurp(root / "run" / "reftyp.csv"), "\xEF\xBB\xBF# expanded from ../reftyp.csv\n#! expand(1)\n2;\"B\"" +
                                                      row + "\n# mit Kopie\n3;\"C\"" + row + "\n");
    const std::string p = prot();
    EXPECT_NE(p.find("<pre>   10: 6..7;E $" + row + "\n&gt;      6;E 6" + row + "\n&gt;      7;E 7" + row +
                     "\n   11: 8;F" + row + "\n</pre>"),
              std::string::npos)
        << p;
    // Lines before list(1) are not listed.
    EXPECT_EQ(p.find(": 4..5*1"), std::string::npos);

    // list(2) also shows the code of every later statement.
    write("#! list(2)\n#! let($x 3)\n1;A" + row + "\n");
    read();
    EXPECT_NE(prot().find("&gt;      2 list 1\n    2: #! let($x 3)\n&gt;      $x 3 let 2\n"), std::string::npos) << prot();
}

// A "#!" line points the expression messages at the table's reader; the
// read leaves them as it found them, also when it ends with an error.
TEST_F(ReftypTest, DirectiveLeavesExpressionReaderAsFound) {
    const std::string row = ";1;1;1;1;1;1;1;1;0;1;1\n";
    const struct {
        std::string text;
        bool fails;
    } cases[] = {
        {"#! let($x 3)\n1;A" + row, false},
        {"#! let($x 3)\n1;A" + row + "1;B" + row, true},
    };
    CsvReader outer(nullptr, ";");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        exprReader = &outer;
        if (c.fails) EXPECT_THROW(read(), std::runtime_error);
        else read();
        EXPECT_EQ(exprReader, &outer);
    }
    exprReader = nullptr;
}

TEST_F(ReftypTest, GapListsTheValuesMet) {
    write("1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;3;1;1;1;1;1;1;1;0;1;1\n3;C;3;1;1;1;1;1;1;1;0;1;1\n");
    EXPECT_THROW(read(), std::runtime_error);
    EXPECT_NE(prot().find("reftyp Spalte 3: " + key("TYG") + " enthält:\n1: 1 mal, 3: 2 mal, "), std::string::npos);
}

TEST_F(ReftypTest, TyzzaSpreadNamesTheTybTypes) {
    write("1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;1;1;2;1;1;1;1;1;0;1;1\n");
    EXPECT_THROW(read(), std::runtime_error);
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    EXPECT_NE(prot().find("TYZZA 1 kommt bei TYB  1 2 vor"), std::string::npos);
}

TEST_F(ReftypTest, LaterPeriodMustKeepTheNumberOfAreas) {
    write("1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;1;1;1;1;1;1;1;1;0;1;1\n");
    read();
    EXPECT_EQ(C.NGZ, 2);
    write("1;A;1;1;1;1;1;1;1;1;0;1;1\n");
    C.JAHR = 2021;
    EXPECT_THROW(read(), std::runtime_error);
    EXPECT_NE(prot().find("reftyp: 1 Gebiete, abweichend"), std::string::npos);
    EXPECT_EQ(C.NGZ, 2);
}

TEST_F(ReftypTest, UsesOfEarlierPeriodsStayCounted) {
    write("1;A;1;1;1;1;1;1;1;1;0;1;1\n2;B;1;1;1;1;1;1;1;1;0;1;1\n");
    read();
    C.gkzBenutzt[1] = 3;  // the start population named area 1
    C.JAHR = 2021;
    read();
    EXPECT_EQ(C.gkzBenutzt, (std::map<std::int64_t, int>{{1, 3}, {2, 0}}));
}

TEST_F(ReftypTest, CountingHelper) {
    std::vector<int> counts;
    int field = 9;
    EXPECT_EQ(zaehleWert(counts, &field, 3), 3);
    EXPECT_EQ(field, 2);
    EXPECT_EQ(zaehleWert(counts, &field, 0), 0);
    EXPECT_EQ(field, -1);
    zaehleWert(counts, &field, 3);
    EXPECT_EQ(counts, (std::vector<int>{1, 0, 0, 2}));
}

}  // namespace
