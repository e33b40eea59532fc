/*
 * Checks how a flow file of moves between areas is split by area type. Its records hold year,
 * origin, destination, three index columns and a number; splitGstrom replaces one of the two areas
 * by its type from the area table, adds up records that become equal and writes the result under
 * the name with a suffix. The fixture class copies both input files to a temporary folder and has
 * RKREF read the area table into the model before a split. Errors are checked through the
 * exception, the protocol page index.html and the files left behind, so the protocol has to be
 * closed before it is read.
 */
#include "data/gstrom.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "data/fntable.h"
#include "data/reftyp.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(VORANT_TEST_DATA) / "data/fixtures/gstrom";

using testutil::slurp;

// Lines of a file, split into comment lines and data lines.
void readLines(const fs::path& p, std::vector<std::string>* comments, std::vector<std::string>* data) {
    // The byte order mark is cut before the test for "#", so a header line behind it still counts
    // as a comment. The order is kept, which makes the last comment the line with the column
    // names.
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        (line.rfind("#", 0) == 0 ? comments : data)->push_back(line);
    }
}

std::vector<std::string> dataLines(const fs::path& p) {
    std::vector<std::string> comments, data;
    readLines(p, &comments, &data);
    return data;
}

// A minimum width of one digit, so these columns get no padding.
const GstromFormats formats{"%01d", "%01d", "%01d"};

class GstromTest : public ::testing::Test {
protected:
    // The input files and the ini file have to be in place before readAppIni and readTable use
    // them. readTable comes last because it needs the data folder and the years in C.
    void SetUp() override {
        dir = testutil::testDir();
        fs::create_directories(dir / "run");
        fs::copy_file(fixtures / "reftyp.csv", dir / "reftyp.csv");
        fs::copy_file(fixtures / "gstrom.csv", dir / "run/gstrom.csv");
        std::ofstream(std::string(os::appDataDir()) + "/vorant.ini")
            << "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n";
        readAppIni("test");
        resetModellForTest();
        resetMessageState();
        protResetState();
        C.datenVerzeichnis = dir.string() + "/";
        C.version = "run";
        C.JAHR = 2023;
        C.STARTJAHR = 2021;
        C.intFormatSetting = "0";
        fnInitTable();
        readTable();
    }
    // Closes a protocol that a stopped test left open, then puts the global state back before the
    // folder is removed.
    void TearDown() override {
        if (protIsOpen()) closeProtFile();
        protResetState();
        resetMessageState();
        resetModellForTest();
        testutil::resetAppSettings();
        fs::remove_all(dir);
    }

    // The run's area table, whose types the split takes, read as the start
    // year reads it; table() writes it first.
    void readTable() {
        // RKREF runs with JAHR equal to STARTJAHR, here 2021, and JAHR goes back to 2023
        // afterwards, since the tests run in the later year.
        const int year = C.JAHR;
        C.JAHR = C.STARTJAHR;
        RKREF();
        C.JAHR = year;
    }
    // Writes the file and reads it at once, so the model and the disk agree. Tests that write
    // reftyp.csv directly leave the model with the earlier table.
    void table(const std::string& text) {
        std::ofstream(dir / "reftyp.csv", std::ios::binary) << text;
        readTable();
    }

    // Binary mode keeps the bytes as given, which the tests with NUL bytes and exact file
    // comparison need.
    void writeFlow(const std::string& text) { std::ofstream(dir / "run/gstrom.csv", std::ios::binary) << text; }

    // Runs body with the protocol open and returns "index.html".
    template <class F>
    std::string withProtocol(F body) {
        // The protocol is closed on both ways out. After an exception there is no return value,
        // but the page is complete on disk, so a test can catch the error and then read index.html
        // itself.
        fs::create_directories(dir / "run/prot");
        setProtDir(C.datenVerzeichnis, C.version, 1, 0);
        EXPECT_EQ(protOpen(protPath("index.html"), nullptr), 0);
        openProtInpOut();
        try {
            body();
        } catch (...) {
            closeProtFile();
            protResetState();
            throw;
        }
        closeProtFile();
        protResetState();
        return slurp(dir / "run/prot/index.html");
    }

    fs::path dir;
};

TEST_F(GstromTest, OutMovesByDestinationType) {
    // Column 5 gives 205 and 207 the type 3. In 2021 the moves from 101 to them, 2.5 and 1.5,
    // therefore become one row of 4. Area 999 is not in the table and goes to type 0, which is
    // kept as a row of its own.
    splitGstrom(formats, "gstrom", 5, 0, 1, "_weg");
    EXPECT_EQ(dataLines(dir / "run/gstrom_weg.csv"), (std::vector<std::string>{
                                                         "2021;101;0;1;1;0;4",
                                                         "2021;101;3;1;1;0;4",
                                                         "2021;205;2;1;2;3;1",
                                                         "2022;101;3;2;1;5;0.25",
                                                         "2022;207;1;1;1;0;3",
                                                     }));
    std::vector<std::string> comments, data;
    readLines(dir / "run/gstrom_weg.csv", &comments, &data);
    ASSERT_FALSE(comments.empty());
    // The word is fetched from the dictionary as the split does it, so the test does not depend on
    // a loaded language. The label TYB takes the place of the destination code GKZz.
    const std::string target = std::string(DD::getKey("target")) + " TYB";
    EXPECT_NE(comments.back().find(";GKZq;" + target + ";"), std::string::npos) << comments.back();
    // With these flags only the split by destination is made.
    EXPECT_FALSE(fs::exists(dir / "run/gstrom_zu.csv"));
}

TEST_F(GstromTest, InMovesByOriginTypeWith64BitCodes) {
    // The code 9000000001 does not fit in 32 bits. It is in the last key of 2021, so that year's
    // codes are ten wide; the last key of 2022 ends in 101, so there 205 stays at three digits.
    splitGstrom(formats, "gstrom", 5, 1, 0, "_zu");
    // Area columns are padded to the width of the year's last key.
    EXPECT_EQ(dataLines(dir / "run/gstrom_zu.csv"), (std::vector<std::string>{
                                                        "2021;1;0000000205;1;1;0;2.5",
                                                        "2021;1;0000000207;1;1;0;1.5",
                                                        "2021;1;0000000999;1;1;0;4",
                                                        "2021;3;9000000001;1;2;3;1",
                                                        "2022;1;205;2;1;5;0.25",
                                                        "2022;3;101;1;1;0;3",
                                                    }));
    std::vector<std::string> comments, data;
    readLines(dir / "run/gstrom_zu.csv", &comments, &data);
    ASSERT_FALSE(comments.empty());
    const std::string source = std::string(DD::getKey("source")) + " TYB";
    EXPECT_NE(comments.back().find(";" + source + ";GKZz;"), std::string::npos) << comments.back();
}

TEST_F(GstromTest, ProtocolListsInputAndOutput) {
    const std::string index = withProtocol([] { splitGstrom(formats, "gstrom", 5, 1, 0, "_zu"); });
    EXPECT_NE(index.find("&lt; Spalte 5"), std::string::npos) << index;
    EXPECT_NE(index.find("&lt; <a href=\"../gstrom.csv\">gstrom.csv</a>, 9 records<br>"), std::string::npos)
        << index;
    // The header counts as one record: two years of four and two lines.
    EXPECT_NE(index.find("&gt; <a href=\"../gstrom_zu.csv\">gstrom_zu.csv</a>, 5: TYB, 7 records<br>"),
              std::string::npos)
        << index;
    // The output is also listed on the page that openProtInpOut opened.
    EXPECT_NE(slurp(dir / "run/prot/out.htm").find("gstrom_zu.csv"), std::string::npos);
}

// A flow file deleted after the split is named, not linked.
TEST_F(GstromTest, InputDeletedAfterTheSplitIsNotLinked) {
    const std::string index = withProtocol([] { splitGstrom(formats, "gstrom", 5, 1, 0, "_zu", false); });
    EXPECT_NE(index.find("&lt; gstrom.csv, 9 records<br>"), std::string::npos) << index;
    EXPECT_EQ(index.find("href=\"../gstrom.csv\""), std::string::npos) << index;
    EXPECT_NE(index.find("&gt; <a href=\"../gstrom_zu.csv\">gstrom_zu.csv</a>"), std::string::npos) << index;
}

TEST_F(GstromTest, AreaListByColumn) {
    struct Case {
        int column;
        const char* label;
        std::map<std::int64_t, std::int64_t> values;
    };
    // Column 1 puts the four areas into one group, 1, and column 2 gives each code itself; columns
    // 3 and 5 give the cells of the table. The label names the chosen column.
    const Case cases[] = {
        {1, "Untersuchungsgebiet", {{101, 1}, {205, 1}, {207, 1}, {9000000001, 1}}},
        {2, "Gebiet", {{101, 101}, {205, 205}, {207, 207}, {9000000001, 9000000001}}},
        {5, "TYB", {{101, 1}, {205, 3}, {207, 3}, {9000000001, 2}}},
        {3, "TYG", {{101, 1}, {205, 1}, {207, 2}, {9000000001, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        AreaList list = readAreaList(c.column);
        EXPECT_EQ(list.label, c.label);
        EXPECT_EQ(list.values, c.values);
    }
    AreaList list = readAreaList(5);
    // Asking for an unknown code returns 0 and also stores it, so the lookup changes the list.
    // Comparisons of the whole map have to come before such a lookup.
    EXPECT_EQ(list[999], 0);
    EXPECT_EQ(list.values.count(999), 1u);
}

TEST_F(GstromTest, AreaListWithoutCommentsHasNoLabel) {
    // The 4 is the thirteenth field. The label comes from the comment lines, so a table without
    // them gives an empty one.
    table("101;Nord;1;1;1;1;1;1;1;1;1;1;4\n");
    AreaList list = readAreaList(13);
    EXPECT_EQ(list.label, "");
    EXPECT_EQ(list.values, (std::map<std::int64_t, std::int64_t>{{101, 4}}));
}

// The codes and types are those the run read: a range line gives each of
// its areas its type, a type written as 0 stays 0, and a cell the run's
// reading named gets no second word.
TEST_F(GstromTest, AreaListTakesTheTableAsTheRunReadIt) {
    table("101..103;Nord;1;1;2;2;1;1;1;1;1;1;1\n205x;Mitte;1;1;1;1;1;1;1;1;1;1;1\n"
          "207;Sued;1;1;0;0;1;1;1;1;1;1;1\n");
    // Taken after table(), so the warnings of the run's own reading, such as for 205x, are already
    // counted and only new ones would show.
    const int warnings = messageCount(MSG_WARNING);
    EXPECT_EQ(readAreaList(5).values,
              (std::map<std::int64_t, std::int64_t>{{101, 2}, {102, 2}, {103, 2}, {205, 1}, {207, 0}}));
    EXPECT_EQ(messageCount(MSG_WARNING), warnings);
    // Areas 102 and 103 come from the range line with type 2, so 2 and 1 add up to 3. Area 207 has
    // the written type 0, and its 4 stays in a row of type 0.
    writeFlow("2021;205;102;1;1;0;2\n2021;205;103;1;1;0;1\n2021;101;207;1;1;0;4\n");
    splitGstrom(formats, "gstrom", 5, 0, 1, "_weg");
    EXPECT_EQ(dataLines(dir / "run/gstrom_weg.csv"),
              (std::vector<std::string>{"2021;101;0;1;1;0;4", "2021;205;2;1;1;0;3"}));
    EXPECT_EQ(messageCount(MSG_WARNING), warnings);
}

// A read fault of the area table and a last line cut before the cell the
// column needs are errors naming file and line.
TEST_F(GstromTest, ReadFaultsOfTheReferenceTableAreErrors) {
    // The needed column decides whether a cut line matters: "205;Mitte;1" ends after field 3, too
    // early for column 5 but enough for column 2. The expected texts hold the quotes of the line
    // as the page shows them, as &quot;.
    const struct {
        const char* table;
        int column;
        const char* said;  // null: read whole
    } cases[] = {
        {"101;Nord;1;1;4\n205;\"Mitte;1;1;3\n", 5,
         "reftyp.csv, Zeile 2: \"205;&quot;&quot;Mitte;1;1;3\\n\": unfinished string"},
        {"101;Nord;1;1;4\n205;Mitte;1", 5,
         "reftyp.csv, Zeile 2: \"205;Mitte;1\": die Datei endet in der Zeile nach Spalte 3 von 5 (abgeschnitten)"},
        {"101;Nord;1;1;4\n205;Mitte;1", 2, nullptr},  // the code is all it needs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Written directly and not through table(), so that readAreaList, not RKREF, is the first
        // to meet the fault.
        std::ofstream(dir / "reftyp.csv") << c.table;
        const int column = c.column;
        if (!c.said) {
            EXPECT_EQ(withProtocol([column] { EXPECT_EQ(readAreaList(column)[205], 205); }).find("[error]"),
                      std::string::npos);
            continue;
        }
        EXPECT_THROW(withProtocol([column] { readAreaList(column); }), std::runtime_error);
        const std::string index = slurp(dir / "run/prot/index.html");
        EXPECT_NE(index.find(c.said), std::string::npos) << index;
    }
}

// The area list takes every field of the area table that the run's start
// takes (REFTYP_FIELD_BYTES), so a table read there is never refused here.
TEST_F(GstromTest, AreaListTakesWhatTheRunsStartTakes) {
    const std::string table = slurp(dir / "reftyp.csv");
    // The "#" counts as part of the field: with REFTYP_FIELD_BYTES - 1 further characters it has
    // just the permitted length, and one more character below makes it too long.
    std::ofstream(dir / "reftyp.csv") << "#" + std::string(REFTYP_FIELD_BYTES - 1, 'c') + "\n" + table;
    EXPECT_EQ(readAreaList(5)[205], 3);
    std::ofstream(dir / "reftyp.csv") << "#" + std::string(REFTYP_FIELD_BYTES, 'c') + "\n" + table;
    EXPECT_THROW(readAreaList(5), std::runtime_error);
}

TEST_F(GstromTest, YearNumberedReferenceTableIsFound) {
    // With reftyp.csv gone, the table numbered 2020 serves, as its year is not after the data
    // year. Once both numbered files are removed the call fails, although the model still holds
    // the areas it read in SetUp.
    fs::rename(dir / "reftyp.csv", dir / "reft2020.csv");
    std::ofstream(dir / "reft2023.csv") << "101;Nord;1;1;9\n";  // newer than the data year 2022
    AreaList list = readAreaList(5);
    EXPECT_EQ(list[205], 3);
    fs::remove(dir / "reft2020.csv");
    fs::remove(dir / "reft2023.csv");
    EXPECT_THROW(readAreaList(5), std::runtime_error);
}

TEST_F(GstromTest, AlternatingYearsGiveSeparateBlocks) {
    // A change of year ends a block. The second block of 2021 is not joined to the first, so 1 and
    // 3 stay separate rows in the order of the file, although their keys are equal.
    writeFlow("2021;101;205;1;1;0;1\n2022;101;205;1;1;0;2\n2021;101;207;1;1;0;3\n");
    splitGstrom(formats, "gstrom", 5, 0, 1, "_weg");
    EXPECT_EQ(dataLines(dir / "run/gstrom_weg.csv"),
              (std::vector<std::string>{"2021;101;3;1;1;0;1", "2022;101;3;1;1;0;2", "2021;101;3;1;1;0;3"}));
}

// The input is still reported with its size, but no output file is made and none is listed.
TEST_F(GstromTest, CommentsOnlyCreateNoOutput) {
    writeFlow("#VORANT\n#Jahr;GKZq;GKZz;BG;GG;AG;Anzahl\n");
    const std::string index = withProtocol([] { splitGstrom(formats, "gstrom", 5, 0, 1, "_weg"); });
    EXPECT_FALSE(fs::exists(dir / "run/gstrom_weg.csv"));
    EXPECT_NE(index.find("&lt; Spalte 5"), std::string::npos) << index;
    EXPECT_NE(index.find("&lt; <a href=\"../gstrom.csv\">gstrom.csv</a>, 3 records"), std::string::npos) << index;
    EXPECT_EQ(index.find("&gt; <a href"), std::string::npos) << index;
}

TEST_F(GstromTest, ColumnZeroDoesNothing) {
    // Column 0 means that no split is wanted, so the call returns without a file or an error.
    splitGstrom(formats, "gstrom", 0, 0, 1, "_weg");
    EXPECT_FALSE(fs::exists(dir / "run/gstrom_weg.csv"));
}

TEST_F(GstromTest, ShortLinesAddNothing) {
    // The short line ends with a newline and has lines after it, so it is skipped without a
    // warning and the sum is 2 + 1. A last line that breaks off is an error instead, as a later
    // test shows.
    writeFlow("2021;101;205;1;1;0;2\n"
              "2021;101;205;1;1\n"  // too short: adds nothing
              "2021;101;207;1;1;0;1\n");
    const int warnings = messageCount(2);
    splitGstrom(formats, "gstrom", 5, 0, 1, "_weg");
    EXPECT_EQ(messageCount(2), warnings);
    EXPECT_EQ(dataLines(dir / "run/gstrom_weg.csv"), (std::vector<std::string>{"2021;101;3;1;1;0;3"}));
}

// The split output as an earlier run left it: a failed split leaves it so.
const std::string earlier = "earlier\n";

// A field that is not wholly a number of its kind stops the split, naming
// file, line, field and text; the flow file and the earlier output stay.
TEST_F(GstromTest, FieldsThatAreNotWhollyNumbersStopTheSplit) {
    // The usual C conversion would accept inf, nan and 0x10, so these have to be refused on
    // purpose. 1e400 is beyond the range of a double, 99999999999 beyond a 32-bit integer, and 5x
    // has a number only at its start.
    const struct {
        const char* zeile;
        const char* meldung;  // after the line
    } faelle[] = {
        {"2021;101;205;1;1;0;inf", "field 7: &quot;inf&quot; is not a finite number"},
        {"2021;101;205;1;1;0;nan", "field 7: &quot;nan&quot; is not a finite number"},
        {"2021;101;205;1;1;0;0x10", "field 7: &quot;0x10&quot; is not a finite number"},
        {"2021;101;205;1;1;0;1e400", "field 7: &quot;1e400&quot; is not a finite number"},
        {"2021;101;205;1;1;0;5x", "field 7: &quot;5x&quot; is not a finite number"},
        {"2021;101;205;1;1;0;", "field 7: &quot;&quot; is not a finite number"},
        {"2021;1x1;205;1;1;0;5", "field 2: &quot;1x1&quot; is not an integer"},
        {"2021;101;205;1;1;99999999999;5", "field 6: &quot;99999999999&quot; is not an integer"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        // Two good years stand before the bad line. The block of 2021 is complete by then, yet the
        // earlier output must survive, so nothing may replace it before the whole input has been
        // read.
        const std::string flow = std::string("2021;101;205;1;1;0;2\n2022;101;205;1;1;0;2\n") + f.zeile + "\n";
        writeFlow(flow);
        std::ofstream(dir / "run/gstrom_weg.csv") << earlier;
        EXPECT_THROW(withProtocol([] { splitGstrom(formats, "gstrom", 5, 0, 1, "_weg"); }), std::runtime_error);
        const std::string index = slurp(dir / "run/prot/index.html");
        EXPECT_NE(index.find(std::string("gstrom.csv, Zeile 3: \"") + f.zeile + "\": " + f.meldung),
                  std::string::npos)
            << index;
        EXPECT_EQ(slurp(dir / "run/gstrom.csv"), flow);
        EXPECT_EQ(slurp(dir / "run/gstrom_weg.csv"), earlier);
    }
    // Under a decimal-comma locale the note names the locale's mark.
    writeFlow("2021;101;205;1;1;0;2.5\n");
    // The locale is changed after SetUp has read the C setting. In this locale the number in 2.5
    // ends at the point, so the field is not wholly a number.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
    try {
        withProtocol([] { splitGstrom(formats, "gstrom", 5, 0, 1, "_weg"); });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error&) {
    }
    // The locale belongs to the whole process and has to be put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
    const std::string index = slurp(dir / "run/prot/index.html");
    EXPECT_NE(index.find("gstrom.csv, Zeile 1: \"2021;101;205;1;1;0;2.5\": field 7: &quot;2.5&quot; is not a finite "
                         "number (die L\xc3\xa4ndereinstellung de_DE.UTF-8 erwartet ein Komma als Dezimaltrennzeichen)"),
              std::string::npos)
        << index;
}

// A flow file that cannot be read to its end, or that lost its end (a last
// line cut inside a record, fewer records than the run wrote), is an error
// naming file and line. Nothing is written: an earlier output stays as it
// was, and none is made where there was none; the flow file stays.
TEST_F(GstromTest, FlowFileNotReadWholeIsAnErrorAndKeepsTheEarlierOutput) {
    using namespace std::string_literals;
    const std::string years = "2021;101;205;1;1;0;2\n2022;101;205;1;1;0;1\n";
    const std::vector<std::string> both = {"2021;101;3;1;1;0;2", "2022;101;3;1;1;0;1"};
    const struct {
        const char* name;
        // A std::string and not a pointer, because some cases contain NUL bytes; their literals
        // carry the s suffix, which keeps the full length. They are also split in places so that
        // an escape such as \0 does not swallow the digits after it.
        std::string flow;     // the file's bytes
        // 0 means that the number is not known: the count is then not checked, but a cut last line
        // is still found.
        std::size_t written;  // flow records the run wrote
        std::string said;     // empty: no error
        // The cases below also fix the line that is named. If the end comes too early, it is the
        // one after the last line read: two header lines give Zeile 3, an empty file Zeile 1. A
        // last line with seven fields but no newline counts as cut too, since digits of its number
        // may be missing.
        bool folder = false;  // a folder in place of the file
    } cases[] = {
        {"whole", years, 2, ""},
        {"NUL byte", years + "2022;101;2\0" "07;1;1;0;1\n"s, 0, "gstrom.csv, Zeile 3: \"2022;101;2\\x0007;1;1;0;1\": NUL byte in the line"},
        {"UTF-16", "\xFF\xFE" "2\0" "0\0"s, 0, "gstrom.csv, Zeile 1: \"\\xff\\xfe2\\x000\\x00\": the file is UTF-16"},
        {"unfinished quote", years + "2022;101;\"205;1;1;0;1\n", 0, "gstrom.csv, Zeile 3: \"2022;101;&quot;&quot;205;1;1;0;1\\n\": unfinished string"},
        {"folder", "", 0, "gstrom.csv, Zeile 1: \"\": read error: Is a directory", true},
        {"0 bytes", "", 2, "gstrom.csv, Zeile 1: \"\": the file ends after 0 of the 2 flow records the run wrote"},
        {"cut inside a record", years + "2022;101;2", 3,
         "gstrom.csv, Zeile 3: \"2022;101;2\": die Datei endet in der Zeile nach Spalte 3 von 7 (abgeschnitten)"},
        {"cut inside the number", years + "2022;101;207;1;1;0;1", 3,
         "gstrom.csv, Zeile 3: \"2022;101;207;1;1;0;1\": die Datei endet in der Zeile nach Spalte 7 von 7 (abgeschnitten)"},
        {"cut, records written not known", years + "2022;101;2", 0,
         "gstrom.csv, Zeile 3: \"2022;101;2\": die Datei endet in der Zeile nach Spalte 3 von 7 (abgeschnitten)"},
        {"empty", "#", 2, "gstrom.csv, Zeile 2: \"\": the file ends after 0 of the 2 flow records the run wrote"},
        {"header only", "#VORANT\n#Jahr;GKZq;GKZz;BG;GG;AG;Anzahl\n", 2,
         "gstrom.csv, Zeile 3: \"\": the file ends after 0 of the 2 flow records the run wrote"},
        {"lines lost", years, 5, "gstrom.csv, Zeile 3: \"\": the file ends after 2 of the 5 flow records the run wrote"},
    };
    for (const auto& c : cases)
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (before ? ", an earlier output" : ""));
            // remove_all and not remove, so that a folder left by the folder case goes as well,
            // whatever it holds.
            fs::remove_all(dir / "run/gstrom.csv");
            fs::remove(dir / "run/gstrom_weg.csv");
            if (c.folder) fs::create_directory(dir / "run/gstrom.csv");
            else writeFlow(c.flow);
            if (before) std::ofstream(dir / "run/gstrom_weg.csv") << earlier;
            const int errors = messageCount(MSG_ERROR);
            const auto split = [&c] { splitGstrom(formats, "gstrom", 5, 0, 1, "_weg", true, c.written); };
            if (c.said.empty()) {
                // A complete file replaces the earlier output, so both rounds end with the same
                // rows.
                EXPECT_NO_THROW(withProtocol(split));
                EXPECT_EQ(dataLines(dir / "run/gstrom_weg.csv"), both);
                continue;
            }
            EXPECT_THROW(withProtocol(split), std::runtime_error);
            // One fault gives exactly one error message, not a second one from a caller.
            EXPECT_EQ(messageCount(MSG_ERROR), errors + 1);
            const std::string index = slurp(dir / "run/prot/index.html");
            EXPECT_NE(index.find(c.said), std::string::npos) << index;
            if (c.folder) {
                EXPECT_TRUE(fs::is_directory(dir / "run/gstrom.csv"));
            } else {
                EXPECT_EQ(slurp(dir / "run/gstrom.csv"), c.flow);
            }
            // The output exists afterwards only if it did before: a failed split neither creates
            // nor deletes it.
            EXPECT_EQ(fs::exists(dir / "run/gstrom_weg.csv"), before);
            if (before) {
                EXPECT_EQ(slurp(dir / "run/gstrom_weg.csv"), earlier);
            }
        }
}

TEST_F(GstromTest, MissingFlowFileIsAnError) {
    // A missing flow file is treated as a fault and not as a year without moves, and no empty
    // output is made.
    fs::remove(dir / "run/gstrom.csv");
    EXPECT_THROW(splitGstrom(formats, "gstrom", 5, 0, 1, "_weg"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "run/gstrom_weg.csv"));
}

// The return value is the number of lines written. A null stream gives 0 even with a record to
// write, and a year without records leaves the stream at position 0, without so much as a header.
TEST(GstromWrite, NothingForNullStreamOrEmptyYear) {
    GstromRecords records{{GstromKey{1, 2, 1, 1, 0}, 1.0}};
    EXPECT_EQ(writeValueLines(formats, nullptr, "", records, 2021), 0u);
    std::FILE* f = std::tmpfile();
    EXPECT_EQ(writeValueLines(formats, f, "", GstromRecords{}, 2021), 0u);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
}

}  // namespace
