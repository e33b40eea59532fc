/*
 * Writes small model arrays through the fnWrite functions and compares the csv files on disk with
 * stored fixtures or literal rows. The first argument of a writer is the table's index in fnTable,
 * which settles the file name and the index columns. The fixture class first sets the shared
 * state: the global model C, the settings read from vorant.ini, the dictionary and the sparse
 * switch; fnInitTable then prepares the tables. Tests change that state just before a write, so
 * assignments have to precede the call they are meant for. The files land in a temporary run
 * folder that is removed after each test.
 */
#include "data/fnwrite.h"
#include "report/csv.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "data/fntable.h"
#include "model/modell.h"
#include "model/nxxf4.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(VORANT_TEST_DATA) / "data/fixtures/write";

using testutil::slurp;

// The text with the time stamp of its banner line replaced by "<time>".
std::string masked(const std::string& text) {
    // Without a banner p is npos and is handed on as colon, so the line stays as it is. In the
    // banner the text up to and including the colon and blank is kept. The last line gets a
    // newline too, so a missing final newline does not show in the comparison.
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t p = line.find("#VORANT ");
        const std::size_t colon = p == std::string::npos ? p : line.find(": ", p);
        if (colon != std::string::npos) line = line.substr(0, colon + 2) + "<time>";
        out += line + "\n";
    }
    return out;
}

// A final newline gives no empty last entry, so the size is the true number of lines and can be
// compared with the lines count in fnTable.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

// The first header line can stand behind a UTF-8 byte order mark, so that prefix is tested as
// well; otherwise the line would count as data.
std::vector<std::string> dataLines(const fs::path& p) {
    std::vector<std::string> v;
    for (const std::string& l : lines(slurp(p)))
        if (l.rfind("#", 0) != 0 && l.rfind("\xEF\xBB\xBF#", 0) != 0) v.push_back(l);
    return v;
}

// The text in csv lands at the end of the [CSV] section and has to consist of whole lines. The
// temporary stream closes at the end of its statement, so the file is complete before readAppIni
// runs. Each call replaces the whole ini file.
void applyCsvSettings(const std::string& csv, const char* locale = "C") {
    std::ofstream(std::string(os::appDataDir()) + "/vorant.ini")
        << "[DEFAULTS]\nRelease=R1.0\n[CSV]\nLaendereinstellung=" << locale << "\n" << csv;
    readAppIni("test");
}

void loadDictionary() {
    DD::clear();
    DD::setEcho(nullptr, 0);
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data-dictionary>"
        "<k id=\"forecast\">Prognose</k><k id=\"year\">Jahr</k><k id=\"GKZ\">Gebiet</k>"
        "<k id=\"BG\">BG</k><k id=\"GG\">GG</k><k id=\"AG\">Alter</k><k id=\"number\">Anzahl</k>"
        "<k id=\"gem%d\">Bev\xc3\xb6lkerung</k><k id=\"strom\">Str\xc3\xb6me</k></data-dictionary>\n";
    // After the write the position is at the end of the file; without the rewind loadStream would
    // find nothing to read. The temporary file vanishes with fclose.
    std::FILE* f = std::tmpfile();
    std::fputs(xml.c_str(), f);
    std::rewind(f);
    DD::loadStream(f, "de");
    std::fclose(f);
}

class FnWrite : public ::testing::Test {
protected:
    // The model is reset before C is filled, and fnInitTable runs after the settings and sizes are
    // in place. Tests that change what a table depends on call fnInitTable again.
    void SetUp() override {
        dir = testutil::testDir();
        run = dir / "run";
        fs::create_directories(run);
        resetModellForTest();
        applyCsvSettings("Spaltentrennzeichen=;\nKommentar=1\nSpaltenname=2\n");
        utf8BomFlag = 1;
        asciiFlag = 1;
        loadDictionary();
        C.datenVerzeichnis = dir.string() + "/";
        C.version = "run";
        C.JAHR = 2025;
        C.STARTJAHR = 2025;
        C.intFormatSetting = "0";
        C.floatFormatSetting = "";
        // The codes differ in width on purpose, as do the region codes 7 and 12: with the integer
        // setting "0" a shorter code is padded to the width of the largest, giving 0101 beside
        // 1001 and 07 beside 12.
        for (std::int64_t code : {101, 1001}) {
            ReftypSatz r;
            r.GKZ = code;
            C.reftypSaetze.push_back(r);
        }
        C.gkzMax = 1001;
        C.raCodes = {7, 12};
        C.raMax = 12;
        C.NRA = 2;
        C.NGZ = 2;
        C.NBG = 2;
        C.NGG = 1;
        C.NAG = 3;
        fnInitTable();
        resetMessages();
        setThrowOnError(1);
    }
    // A failed assertion can leave a test with the protocol open, so it is closed before its state
    // is reset. The sparse switch and the settings are global and would otherwise reach the next
    // test.
    void TearDown() override {
        if (protIsOpen()) closeProtFile();
        protResetState();
        setSparse(0);
        testutil::resetAppSettings();
        DD::clear();
        resetModellForTest();
        fs::remove_all(dir);
    }

    // The population of the fixtures gem_*.csv: [area][BG][GG][age].
    NXXF4 population(int sparse) {
        // GG has a single value, index 0, so the table has no dimension for it. The sparse switch
        // is set before the array is dimensioned and stays set after the return, so the writer
        // that receives the array runs in the same mode.
        const double cells[2][2][3] = {{{5, 0, 2.5}, {0, 0, 0}}, {{1.25, 3, 0}, {0.5, 0, 7}}};
        setSparse(sparse);
        NXXF4 a;
        dimNXXF4(a, 2, 2, 1, 3, 0.0, descr::BG40);
        for (int g = 0; g < 2; ++g)
            for (int b = 0; b < 2; ++b)
                for (int x = 0; x < 3; ++x) setNXXF4(a, g, b, 0, x, cells[g][b][x]);
        return a;
    }

    fs::path dir, run;
};

TEST_F(FnWrite, PopulationTablesMatchFixturesDenseAndSparse) {
    struct Case {
        const char* fixture;
        int ausgabeNull, strunden;
        double factor;
        bool sparseToo;  // sparse storage writes only its stored cells
    };
    const Case cases[] = {
        {"gem_plain.csv", 0, 0, 1.0, true},
        {"gem_rounded.csv", 0, 1, 1.0, true},
        {"gem_factor.csv", 0, 0, 2.0, true},
        {"gem_all.csv", 1, 0, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        C.AusgabeNull = c.ausgabeNull;
        C.STRunden = c.strunden;
        // The fixture already holds "<time>" in its banner, so only the written file is masked.
        const std::string want = slurp(fixtures / c.fixture);
        fnWrite4(38, c.factor, population(0), 2025);
        const std::string dense = slurp(run / "gem2025.csv");
        EXPECT_EQ(lines(masked(dense)), lines(want));
        EXPECT_EQ(fnTable[38].lines, static_cast<int>(lines(want).size()));  // header and data lines
        if (!c.sparseToo) continue;
        // Removed so that the second comparison cannot be met by the file the dense run left.
        fs::remove(run / "gem2025.csv");
        fnWrite4(38, c.factor, population(1), 2025);
        EXPECT_EQ(masked(slurp(run / "gem2025.csv")), masked(dense));
    }
}

TEST_F(FnWrite, ZeroCellsAndRoundingCarry) {
    struct Case {
        int ausgabeNull, strunden;
        double factor;
        std::vector<double> row;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {0, 1, 1, {0.4, 0.4, 0.4}, {"2025;1;1;2;1"}},
        {1, 1, 1, {0.4, 0.4, 0.4}, {"2025;1;1;1;0", "2025;1;1;2;1", "2025;1;1;3;0"}},
        {0, 1, 1, {0.3, 0, 0}, {}},  // rounded before the zero test
        {0, 1, 10, {0.3, 0, 0}, {}},  // and before the factor
        {0, 1, 2, {0.4, 0.4, 0.4}, {"2025;1;1;2;2"}},
        {0, 0, 1, {0, 0, 0}, {}},
        {1, 0, 1, {0, 0, 0}, {"2025;1;1;1;0", "2025;1;1;2;0", "2025;1;1;3;0"}},
        {0, 0, 1, {0.3, -1.5, 0}, {"2025;1;1;1;0.3", "2025;1;1;2;-1.5"}},
    };
    for (const Case& c : cases) {
        C.AusgabeNull = c.ausgabeNull;
        C.STRunden = c.strunden;
        fnInitTable();  // a fresh run: the whole-run table is created anew
        const Vec3 v{{c.row}};
        fnWrite3(51, c.factor, &v, 2025);  // every index column counts from 1
        EXPECT_EQ(dataLines(run / "zuvolo.csv"), c.want) << c.ausgabeNull << c.strunden << c.factor << c.row[0];
    }
}

TEST_F(FnWrite, AggregateTableColumnsByLevel) {
    struct Case {
        int diffG;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {2, {"2025;0101;1;1;0;1", "2025;1001;1;1;1;2"}},  // area codes
        {13, {"2025;07;1;1;0;1", "2025;12;1;1;1;2"}},     // region codes
        {20, {"2025;07;1;1;0;1", "2025;12;1;1;1;2"}},
        {3, {"2025;1;1;1;0;1", "2025;2;1;1;1;2"}},        // aggregate numbers
    };
    // Area 0 holds 1 at age 0 and area 1 holds 2 at age 1; the two zero cells get no line. From
    // case to case the rows differ only in the area column, which DIFF_G selects.
    const Vec4 v{{{{1, 0}}}, {{{0, 2}}}};
    for (const Case& c : cases) {
        C.DIFF_G = c.diffG;
        fnInitTable();
        // Set in each round after fnInitTable, which prepares the table anew.
        fnTable[FN_REFERENCE_ID].number = 1;  // "reftyp.csv": the file is "agg.csv"
        fs::remove(run / "agg.csv");
        fnWriteVec4(47, 1.0, &v, 2025);
        EXPECT_EQ(dataLines(run / "agg.csv"), c.want) << c.diffG;
    }
}

TEST_F(FnWrite, AgeColumnCountsFromZeroWithItsWidth) {
    // Eleven ages run from 0 to 10, so the column is two digits wide and age 0 is written as 00.
    // The other index columns count from 1.
    Vec4 v(1, Vec3(1, Vec2(1, Vec1(11, 0.0))));
    v[0][0][0][0] = 4;
    v[0][0][0][10] = 6;
    fnWriteVec4(48, 1.0, &v, 2025);
    EXPECT_EQ(dataLines(run / "pyramid.csv"), (std::vector<std::string>{"2025;1;1;1;00;4", "2025;1;1;1;10;6"}));
}

TEST_F(FnWrite, OneAndFiveIndexColumnsWithNumberSettings) {
    // decimal comma, default separator ";", blank-padded integers, two decimals
    applyCsvSettings("Kommentar=1\nSpaltenname=2\n", "de_DE.UTF-8");
    C.intFormatSetting = "b";
    C.floatFormatSetting = "%.2f";
    // The first dimension has ten entries and the last eleven, so both columns are two wide and
    // the blank padding shows: index 0 of the first gives " 1", age 0 gives " 0".
    Vec5 v(10, Vec4(1, Vec3(2, Vec2(1, Vec1(11, 0.0)))));
    v[0][0][1][0][10] = 1.5;
    v[9][0][0][0][0] = -2.25;
    fnWrite5(42, 1.0, &v, 2025);
    EXPECT_EQ(dataLines(run / "zuzug.csv"), (std::vector<std::string>{"2025; 1;1;2;1;10;1,50", "2025;10;1;1;1; 0;-2,25"}));

    // The zero is left out but keeps its place in the count, so 0.125 and 3 have the indices 2 and
    // 3. The factor 2 makes them 0,25 and 6,00.
    const Vec1 w{0, 0.125, 3};
    fnWrite1(53, 2.0, &w, 2025);
    EXPECT_EQ(dataLines(run / "frucfak.csv"), (std::vector<std::string>{"2025;2;0,25", "2025;3;6,00"}));
}

TEST_F(FnWrite, SingleValueAndEmptySources) {
    // No index column is written: the row is the year and 0.75 times 2.
    fnWrite0(53, 2.0, 0.75, 2025);
    EXPECT_EQ(dataLines(run / "frucfak.csv"), (std::vector<std::string>{"2025;1.5"}));
    // A factor of the year is no count of persons: STRunden keeps its decimals.
    C.STRunden = 1;
    fnWrite0(53, 1.0, 1.56, 2026);
    fnWrite0(54, 1.0, 0.97, 2026);
    C.STRunden = 0;
    // The file name carries no year, so the line of 2026 follows that of 2025 in the same file.
    EXPECT_EQ(dataLines(run / "frucfak.csv"), (std::vector<std::string>{"2025;1.5", "2026;1.56"}));
    EXPECT_EQ(dataLines(run / "strbfak.csv"), (std::vector<std::string>{"2026;0.97"}));

    // Sources without cells still create their file with its full header, so a reader finds the
    // columns even when there are no rows.
    NXXF4 none;
    dimNXXF4(none, 0, 0, 0, 0, 0.0, descr::BG40);
    fnWrite4(38, 1.0, none, 2025);
    const Vec4 empty4;
    fnWriteVec4(48, 1.0, &empty4, 2025);
    const Vec3 empty3;
    fnWrite3(51, 1.0, &empty3, 2025);
    for (const char* name : {"gem2025.csv", "pyramid.csv", "zuvolo.csv"}) {
        ASSERT_TRUE(fs::exists(run / name)) << name;
        const auto all = lines(slurp(run / name));
        EXPECT_EQ(all.size(), 3u) << name;  // text, banner and column names
        EXPECT_TRUE(dataLines(run / name).empty()) << name;
    }
    EXPECT_EQ(fnTable[38].lines, 3);
}

TEST_F(FnWrite, FlowsWithOtherCsvSettings) {
    applyCsvSettings("Spaltentrennzeichen=,\nKommentar=1\nSpaltenname=3\n");
    utf8BomFlag = 0;
    asciiFlag = 0;
    C.NTYB = 10;
    C.NBG = 2;
    C.NGG = 2;
    C.NAG = 4;
    C.STRunden = 1;
    // The entries reach the upper ends of the sizes set above: 9 with ten types, GG 1 of two, age
    // 3 of four.
    const std::vector<FnSparse5Entry> flows{
        {0, 9, 0, packGGAG(1, 0), 1.5},
        {9, 0, 1, packGGAG(0, 3), 0.0},  // zero records are written
        {1, 1, 0, packGGAG(0, 1), 2.4},
    };
    fnWriteStrom(46, &flows, 2025);
    EXPECT_EQ(lines(masked(slurp(run / "strom.csv"))), lines(slurp(fixtures / "strom.csv")));
    // Three header lines and three records, the zero one included.
    EXPECT_EQ(fnTable[46].lines, 6);
}

// Of the three cells, 1.5 and 2.25 are not whole and 3 is, so the text names 2 values although the
// write raises just one warning. Rounding by STRunden removes the cause and with it the warning.
TEST_F(FnWrite, MonteCarloWarningCountsNonIntegralValues) {
    fs::create_directories(run / "prot");
    protResetState();
    setProtDir(dir.string() + "/", "run", 2, 0);
    ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
    struct Case {
        int seed, strunden, sparse;
        int warnings;
    };
    // only the sparse writer counts, and only in a Monte-Carlo run
    const Case cases[] = {{1, 0, 1, 1}, {0, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}};
    for (const Case& c : cases) {
        C.monteCarloSeed = c.seed;
        C.STRunden = c.strunden;
        setSparse(c.sparse);
        NXXF4 a;
        dimNXXF4(a, 2, 2, 1, 3, 0.0, descr::BG40);
        setNXXF4(a, 0, 0, 0, 1, 1.5);
        setNXXF4(a, 1, 1, 0, 2, 2.25);
        setNXXF4(a, 1, 0, 0, 0, 3);
        // The counter runs on through the cases, so the difference is compared.
        const int before = messageCount(MSG_WARNING);
        fnWrite4(38, 1.0, a, 2025);
        EXPECT_EQ(messageCount(MSG_WARNING) - before, c.warnings) << c.seed << c.strunden << c.sparse;
        // The warning drops no cell, and the file of the year is replaced, not extended, by the
        // next case.
        EXPECT_EQ(dataLines(run / "gem2025.csv").size(), 3u);
    }
    // The page is read only after closing, when its text is complete on disk.
    closeProtFile();
    const std::string prot = slurp(run / "prot" / "index.html");
    protResetState();
    const std::string text =
        "Bei Ausgabe gem2025.csv 2 unerwartete nicht ganzzahlige Werte bei Monte-Carlo-Simulation";
    const std::size_t at = prot.find(text);
    EXPECT_NE(at, std::string::npos) << prot;
    EXPECT_EQ(prot.find(text, at + 1), std::string::npos);
}

TEST_F(FnWrite, RaggedSourceIsAnErrorWithoutFile) {
    Vec4 v(2, Vec3(1, Vec2(1, Vec1(3, 1.0))));
    // Area 1 now has two ages where area 0 has three. The shape is refused as a whole: not even
    // the rows of area 0 are left in a file.
    v[1][0][0].pop_back();
    EXPECT_THROW(fnWriteVec4(48, 1.0, &v, 2025), std::runtime_error);
    EXPECT_FALSE(fs::exists(run / "pyramid.csv"));
}

TEST_F(FnWrite, AreaIndexBeyondTheReferenceIsAnError) {
    const Vec4 v(3, Vec3(1, Vec2(1, Vec1(1, 1.0))));
    EXPECT_NO_THROW(fnWriteVec4(52, 1.0, &v, 2025));  // no area column
    EXPECT_EQ(dataLines(run / "bgwg.csv").size(), 3u);
    EXPECT_THROW(fnWriteVec4(38, 1.0, &v, 2025), std::runtime_error);  // three areas, two codes
    EXPECT_FALSE(fs::exists(run / "gem2025.csv"));
    // In sparse storage the area index comes from the stored cell. The first cell is valid and the
    // second, in area 2, has no code; still no file may remain.
    setSparse(1);
    NXXF4 a;
    dimNXXF4(a, 3, 1, 1, 1, 0.0, descr::BG40);
    setNXXF4(a, 0, 0, 0, 0, 1);
    setNXXF4(a, 2, 0, 0, 0, 1);
    EXPECT_THROW(fnWrite4(38, 1.0, a, 2025), std::runtime_error);
    EXPECT_FALSE(fs::exists(run / "gem2025.csv"));
}

// A full disk throws the error naming the file, at a line or at the close.
TEST_F(FnWrite, FullDiskThrowsNamingTheFile) {
    const std::string full = testutil::fullDevice(dir);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    // The links make the usual file names lead to the full device, so the writers need no special
    // path. Opening succeeds and the failure comes with the written bytes.
    fs::create_symlink(full, run / "gem2025.csv");
    fs::create_symlink(full, run / "pyramid.csv");
    C.AusgabeNull = 1;
    // The twelve lines of the population tables are few enough to fail only at the close, while
    // 5000 lines overflow the buffer and fail during writing.
    const Vec4 big(1, Vec3(1, Vec2(1, Vec1(5000, 1.0))));  // more lines than the stream buffers
    const std::function<void()> writes[] = {
        [&] { fnWrite4(38, 1.0, population(0), 2025); },
        [&] { fnWrite4(38, 1.0, population(1), 2025); },
        [&] { fnWriteVec4(48, 1.0, &big, 2025); },
    };
    const std::string names[] = {"gem2025.csv", "gem2025.csv", "pyramid.csv"};
    for (std::size_t i = 0; i < std::size(writes); ++i) {
        try {
            writes[i]();
            ADD_FAILURE() << names[i] << " written to a full disk";
        } catch (const OutputError& e) {
            EXPECT_EQ(std::string(e.what()),
                      (run / names[i]).string() + ": nicht vollständig geschrieben (No space left on device)");
        }
    }
}

}  // namespace
