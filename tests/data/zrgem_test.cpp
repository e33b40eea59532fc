// The time-series joiner on a copy of the example data directory: a table of
// spec lists against expected tables, key widths, the base-year search, failures.
#include "data/zrgem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/numfmt.h"
#include "base/os.h"
#include "base/visible.h"
#include "data/reftyp.h"
#include "expr/exprstate.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../feed.h"
#include "../quotedcells.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Every file below root with its content, but the join's output and log.
Files files(const fs::path& root) { return testutil::filesBelow(root, {"zr.csv", "prot.tmp"}); }

const fs::path example = fs::path(VORANT_SOURCE_DIR) / "examples/zrgem/data";
const fs::path fixtures = fs::path(VORANT_TEST_DATA) / "data/fixtures/zrgem";
using Specs = std::vector<std::string>;
const Specs kPlain(5, "$i");

// The output without its byte-order mark and with the time stamp line masked.
std::string masked(const fs::path& p) {
    std::istringstream in(testutil::slurp(p));
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.rfind("#VORANT ", 0) == 0) line = "#VORANT <masked>";
        out += line + "\n";
    }
    return out;
}

// The error lines of a console log.
std::size_t errorLines(const std::string& text) {
    std::size_t n = text.rfind("!e", 0) == 0 ? 1 : 0;
    for (std::size_t p = text.find("\n!e"); p != std::string::npos; p = text.find("\n!e", p + 1)) ++n;
    return n;
}

// A copy of the example's data directory with the sizes of its model INI;
// the run folder "demo" holds the console lines in "prot.tmp".
class ZrgemTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testutil::testDir();
        data = root / "data";
        fs::copy(example, data, fs::copy_options::recursive);
        testutil::resetAppSettings();  // ";" between cells, the C locale
        resetModellForTest();
        exprResetState();
        resetReftypState();
        resetMessageState();
        protResetState();
        DD::clear();
        C.STARTJAHR = 2021;
        C.NAG = 92;
        C.NBG = 1;
        C.NGG = 2;
        std::FILE* f = std::fopen(VORANT_SOURCE_DIR "/App/datadict_de.xml", "r");
        ASSERT_NE(f, nullptr);
        DD::loadStream(f, "de");
        std::fclose(f);
        C.intFormatSetting = "0";  // the application INI's default: leading zeros
        useDataDir(data);
    }
    void TearDown() override {
        exprResetState();
        protResetState();
        resetMessageState();
        resetModellForTest();
        testutil::resetAppSettings();
        DD::clear();
    }
    void useDataDir(const fs::path& d) {
        dir = d.string() + "/";
        setProtDir(dir, "demo", 0, 0);
    }
    int join(const Specs& specs, int withBaseYear = 1, int startYear = 2021, int endYear = 2022,
             int ausgabeNull = 0, const ZrModelLoader& loader = {}) {
        fs::remove(dir + "demo/prot.tmp");
        fs::remove(dir + "demo/zr.csv");
        return zrgem("zr", specs, dir, "demo", startYear, withBaseYear, endYear, ausgabeNull, "", loader);
    }
    // join in a child run by the user nobody: its exit code, 99 when it
    // cannot become nobody.
    int joinAsNobody(const Specs& specs) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(99);
            const int rc = join(specs);
            std::fflush(nullptr);
            std::_Exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The test's folders open to every user, and its files but closed.
    void openToNobodyBut(const fs::path& closed) {
        for (fs::path p = root; p != p.parent_path() && p != fs::temp_directory_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.path() != closed && !e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
    }
    std::string console() { return testutil::slurp(dir + "demo/prot.tmp"); }
    std::string output() { return masked(dir + "demo/zr.csv"); }
    // The forecast's area table of the example's three areas.
    void writeAreaTable() {
        std::ofstream(data / "reftyp.csv") << "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n"
                                              "10101;Altstadt;1;1;1;1;1;1;1;1;1;1;1\n"
                                              "10102;Hafen;1;1;1;1;1;1;1;1;1;1;1\n"
                                              "10201;Nordfeld;1;1;1;1;1;1;1;1;1;1;2\n";
    }

    fs::path root, data;
    std::string dir;
};

TEST_F(ZrgemTest, SpecListsGiveTheirTables) {
    struct Case {
        const char* fixture;
        Specs specs;
        const char* consoleLine;
    } cases[] = {
        {"copy", kPlain, "Zusammenfassung der GEM-Dateien ohne Aggregation"},
        {"ag5", {"$i", "$i", "$i", "$i", "/5"}, "> [2020..2022][10101..10201][1..1][1..2][0..18]"},
        {"ag90", {"$i", "$i", "$i", "$i", "^90"}, "  Altersgruppe: ^90"},
        {"gkz1", {"$i", "1", "$i", "$i", "$i"}, "  Gebiet: alle(1)"},
        {"gkzdel", {"$i", "", "$i", "$i", "$i"}, "  Gebiet: entfällt()"},
        {"drop", {"$i", "$i", "-1", "$i", "$i"}, "180 verworfene Sätze"},
        {"bezirk", {"$i", "bezirk 1 2", "$i", "$i", "$i"}, "  Gebiet: bezirk 1 2 !cut(2)"},
        {"bezirk0", {"$i", "bezirk 1 0", "$i", "$i", "$i"}, "< bezirk"},
        {"ag1", {"$i", "$i", "$i", "$i", "/1"}, "Zusammenfassung der GEM-Dateien ohne Aggregation"},
        {"blank", {"$i", "$i", "$i", "$i", "$i "}, "!hUnbekannte Aggregationsfunkion: \"$i \": keine Aggregation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ASSERT_EQ(join(c.specs), 0) << console();
        EXPECT_EQ(output(), testutil::slurp(fixtures / (std::string(c.fixture) + ".csv")));
        const std::string text = console();
        EXPECT_NE(text.find(std::string("\n") + c.consoleLine + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n180 Eingabesätze + 9 Kommentarzeilen\n"), std::string::npos) << text;
    }
}

// A spec is echoed with its control bytes and bytes that are no UTF-8
// written out, in every line that names it and in the table's first line.
TEST_F(ZrgemTest, SpecsAreEchoedVisibly) {
    ASSERT_EQ(join({"$i", "1\x1b[31m", "\xff", "$i", "bez\x1b 1 2"}), 0) << console();
    const std::string text = console();
    const std::string lines[] = {"\n  Gebiet: 1\\x1b[31m\n", "\n  Altersgruppe: bez\\x1b 1 2\n",
                                 "\n!hReferenzdatei " + dir + "bez\\x1b.csv nicht gefunden, keine Aggregation\n"};
    for (const std::string& line : lines)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    const std::string out = output();
    EXPECT_EQ(out.substr(0, out.find('\n')), "#_ohne($i);_1\\x1b[31m;_\\xff;_ohne($i);_bez\\x1b 1 2;") << out;
    EXPECT_EQ(out.find_first_of("\x1b\xff"), std::string::npos) << out;
}

// A reference file or a base year that is there but cannot be read stops
// the join naming it and the reason, in copy and in sum mode: the base year
// of the data directory is not passed over for the run folder's copy. Only
// one that is not there is missing; a file where a folder of its path would
// be is not there either.
TEST_F(ZrgemTest, RefusedInputIsNotMissing) {
    const Specs bezirk = {"$i", "bezirk 1 2", "$i", "$i", "$i"}, sum = {"$i", "$i", "$i", "$i", "/5"};
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    } faults[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, std::strerror(EISDIR)},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, std::strerror(ELOOP)},
        {"no read permission", [](const fs::path& p) { std::ofstream(p) << "1;2\n"; fs::permissions(p, fs::perms::none); },
         std::strerror(EACCES)},
    };
    const struct {
        const char* name;
        fs::path path;
        Specs specs;
    } inputs[] = {{"base year, copy", data / "gem2020.csv", kPlain},
                  {"base year, sum", data / "gem2020.csv", sum},
                  {"reference file", data / "bezirk.csv", bezirk}};
    for (const auto& in : inputs) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(in.name) + ", " + f.name);
            fs::remove_all(in.path);
            f.make(in.path);
            // Root reads every file: that join is nobody's, in a child.
            if (f.reason == std::strerror(EACCES) && geteuid() == 0) {
                openToNobodyBut(in.path);
                EXPECT_EQ(joinAsNobody(in.specs), 1);
            } else {
                EXPECT_EQ(join(in.specs), 1);
            }
            EXPECT_NE(console().find("\n!ezrgem open " + in.path.string() + ": " + f.reason + "\n"), std::string::npos)
                << console();
            EXPECT_EQ(console().find("nicht gefunden"), std::string::npos) << console();
            EXPECT_EQ(console().find("< gem2020.csv"), std::string::npos) << console();
            EXPECT_FALSE(fs::exists(data / "demo/zr.csv"));
            fs::remove_all(in.path);
        }
    }
    fs::remove_all(data / "bezirk.csv");
    std::ofstream(data / "x") << "a file\n";
    for (const char* ref : {"bezirk", "x/bezirk"}) {
        SCOPED_TRACE(ref);
        EXPECT_EQ(join({"$i", std::string(ref) + " 1 2", "$i", "$i", "$i"}), 0) << console();
        EXPECT_NE(console().find("\n!hReferenzdatei " + dir + ref + ".csv nicht gefunden, keine Aggregation\n"),
                  std::string::npos)
            << console();
    }
}

TEST_F(ZrgemTest, KeysKeepTheirWidth) {
    fs::create_directories(data / "wide");
    std::ofstream(data / "wide/gem70000.csv") << "70000;9000000000001;1;2;300;2.5\n"
                                                 "70000;9000000000001;1;2;44;1\n"
                                                 "70000;9000000000001;1;2;300;1\n";
    dir = data.string() + "/";
    setProtDir(dir, "wide", 0, 0);
    ASSERT_EQ(zrgem("zr", {"$i", "$i", "$i", "$i", "^1000"}, dir, "wide", 70000, 0, 70000, 0, ""), 0);
    std::string out = masked(data / "wide/zr.csv");
    EXPECT_NE(out.find("\n70000;9000000000001;1;2;044;1\n70000;9000000000001;1;2;300;3.5\n"), std::string::npos)
        << out;
    EXPECT_NE(testutil::slurp(data / "wide/prot.tmp").find("\n> [70000..70000][9000000000001..9000000000001][1..1]"
                                                             "[2..2][44..300]\n"),
              std::string::npos);
}

// A key followed by text reads as the number, with the forecast's warning
// naming file, line and cell, in every mode: copied as it stands, summed as
// the number.
TEST_F(ZrgemTest, KeyWithTrailingTextIsAWarning) {
    fs::create_directories(data / "text");
    std::ofstream(data / "text/gem2030.csv") << "#Jahr;GKZ;BG;GG;AG;Anzahl\n"
                                                "2030;101;1;1;0;80\n"
                                                "2030;101x;1;1;0;2\n";
    dir = data.string() + "/";
    setProtDir(dir, "text", 0, 0);
    const struct {
        Specs specs;
        const char* line;
    } cases[] = {
        {kPlain, "\n2030;101;1;1;0;80\n2030;101x;1;1;0;2\n"},
        {{"$i", "$i", "$i", "$i", "^90"}, "\n2030;101;1;1;0;82\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.specs[4]);
        fs::remove(data / "text/prot.tmp");
        resetMessages();
        ASSERT_EQ(zrgem("zr", c.specs, dir, "text", 2030, 0, 2030, 0, ""), 0);
        const std::string out = masked(data / "text/zr.csv");
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        const std::string text = testutil::slurp(data / "text/prot.tmp");
        EXPECT_NE(text.find("\n!wzrgem: " + dir + "text/gem2030.csv, Zeile 3: \"2030;101x;1;1;0;2\": Text nach dem Index in "
                            "Zelle \"101x\" (Trennzeichen \";\")\n"),
                  std::string::npos)
            << text;
    }
}

// A key cell is read as the forecast reads an index, in every mode: text
// before its digits, text alone, a negative key and notation that names no
// single index stop the join naming file, line and cell (never area 0, a
// dropped line or a copied cell); an empty cell reads 0 with the warning
// naming its column.
TEST_F(ZrgemTest, KeyCellWithTextBeforeItsDigitsStops) {
    const struct {
        std::string cell;
        const char* fault;  // after the quoted line
        bool error;
    } cases[] = {
        {"\xc2\xa0" "10102", "Text vor dem Index in Zelle \"\\u00a010102\"", true},
        {"- 10102", "Text vor dem Index in Zelle \"- 10102\"", true},
        {"-", "Index ohne Ziffer in Zelle \"-\"", true},
        {"x10102", "invalid function x10102 in input", true},
        {"abc", "invalid function abc in input", true},
        {"-10102", "negativer Index -10102 in Zelle \"-10102\"", true},
        {"10102..10201", "Zelle \"10102..10201\" ist kein einzelner Index", true},
        {"5..-", "Zelle \"5..-\" ist kein einzelner Index", true},
        {"10102-1", "Zelle \"10102-1\" ist kein einzelner Index", true},
        {"*", "Zelle \"*\" ist kein einzelner Index", true},
        {"$NGZ", "Zelle \"$NGZ\" ist kein einzelner Index", true},
        {"irand(1 2)", "Zelle \"irand(1 2)\" ist kein einzelner Index", true},
        {" ", "Spalte 2 (GKZ) leer: gelesen als 0", false},
        {"", "Spalte 2 (GKZ) leer: gelesen als 0", false},
    };
    const Specs modes[] = {kPlain, {"$i", "$i", "$i", "$i", "/5"}, {"$i", "1", "$i", "$i", "$i"}};
    fs::create_directories(data / "text");
    dir = data.string() + "/";
    setProtDir(dir, "text", 0, 0);
    const std::string path = dir + "text/gem2021.csv";
    for (const auto& c : cases)
        for (const Specs& specs : modes) {
            SCOPED_TRACE(visibleText(c.cell) + " " + specs[1] + specs[4]);
            std::ofstream(path) << "#Jahr;GKZ;BG;GG;AG;Anzahl\n2021;10102;1;1;0;5\n2021;" << c.cell << ";1;1;0;31\n";
            fs::remove(data / "text/prot.tmp");
            fs::remove(data / "text/zr.csv");
            resetMessages();
            const int rc = zrgem("zr", specs, dir, "text", 2021, 0, 2021, 0, "");
            const std::string text = testutil::slurp(data / "text/prot.tmp");
            EXPECT_NE(text.find(std::string("\n!") + (c.error ? "e" : "w") + "zrgem: " + path + ", Zeile 3: \"2021;" +
                                visibleText(c.cell) + ";1;1;0;31\": " + c.fault + "\n"),
                      std::string::npos)
                << text;
            if (c.error) {
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(errorLines(text), 1u) << text;
                EXPECT_FALSE(fs::exists(data / "text/zr.csv"));
                continue;
            }
            ASSERT_EQ(rc, 0) << text;
            const std::string out = masked(data / "text/zr.csv");
            const std::string last = specs == kPlain ? "\n2021;;1;1;0;31\n"
                                     : specs[1] == "1" ? "\n2021;1;1;1;0;36\n"
                                                       : "\n2021;00000;1;1;0;31\n";
            EXPECT_NE(out.find(last), std::string::npos) << out;
        }
}

// An empty key cell of any column reads 0 with the warning naming it, in
// every mode: the persons aged 85 to 89 of an emptied age group are counted
// in age group 0 only with a word.
TEST_F(ZrgemTest, EmptyKeyCellIsNamedInEveryColumn) {
    const Specs modes[] = {kPlain, {"$i", "$i", "$i", "$i", "/5"}};
    fs::create_directories(data / "text");
    dir = data.string() + "/";
    setProtDir(dir, "text", 0, 0);
    const std::string path = dir + "text/gem2021.csv";
    const char* const names[] = {"Jahr", "GKZ", "BG", "GG", "AG"};
    for (int column = 1; column <= 5; ++column)
        for (const Specs& specs : modes) {
            SCOPED_TRACE(std::to_string(column) + " " + specs[4]);
            std::vector<std::string> cells = {"2021", "10102", "1", "1", "89", "5"};
            cells[static_cast<std::size_t>(column) - 1] = "";
            std::string line = cells[0];
            for (std::size_t i = 1; i < cells.size(); ++i) line += ";" + cells[i];
            std::ofstream(path) << "#Jahr;GKZ;BG;GG;AG;Anzahl\n2021;10102;1;1;0;2\n" << line << "\n";
            fs::remove(data / "text/prot.tmp");
            resetMessages();
            ASSERT_EQ(zrgem("zr", specs, dir, "text", 2021, 0, 2021, 0, ""), 0);
            const std::string text = testutil::slurp(data / "text/prot.tmp");
            EXPECT_NE(text.find("\n!wzrgem: " + path + ", Zeile 3: \"" + line + "\": Spalte " + std::to_string(column) + " (" +
                                names[column - 1] + ") leer: gelesen als 0\n"),
                      std::string::npos)
                << text;
        }
}

// A value cell holds a number in every mode, a dropped line's too: anything
// else stops the join with the file, line and text, and writes nothing. An
// empty cell counts 0 with the warning naming file and line.
TEST_F(ZrgemTest, ValueCellIsANumberInEveryMode) {
    const struct {
        std::string cell;
        const char* sum;  // of 80 and the cell; null: refused
    } cases[] = {
        {"abc", nullptr}, {"12x", nullptr},  {"12.0abc", nullptr}, {"80,9", nullptr}, {"nan", nullptr},
        {"inf", nullptr}, {"-inf", nullptr}, {"1e400", nullptr},   {"0x10", nullptr}, {"3*2", nullptr},
        {"", "80"},       {"\" \"", "80"},  {"2.5", "82.5"},      {" 1e2 ", "180"},  {"-3", "77"},
    };
    const Specs modes[] = {kPlain, {"$i", "$i", "$i", "$i", "^90"}, {"$i", "$i", "-1", "$i", "$i"}};
    fs::create_directories(data / "text");
    dir = data.string() + "/";
    setProtDir(dir, "text", 0, 0);
    const std::string path = dir + "text/gem2030.csv";
    for (const auto& c : cases)
        for (const Specs& specs : modes) {
            SCOPED_TRACE(c.cell + " " + specs[2] + specs[4]);
            std::ofstream(path) << "#Jahr;GKZ;BG;GG;AG;Anzahl\n2030;101;1;1;0;80\n2030;101;1;1;0;" << c.cell << "\n";
            fs::remove(data / "text/prot.tmp");
            fs::remove(data / "text/zr.csv");
            resetMessages();
            const int rc = zrgem("zr", specs, dir, "text", 2030, 0, 2030, 0, "");
            const std::string text = testutil::slurp(data / "text/prot.tmp");
            if (!c.sum) {
                EXPECT_EQ(rc, 1);
                EXPECT_NE(text.find("\n!ezrgem: " + path + ", Zeile 3: \"2030;101;1;1;0;" + c.cell + "\": Spalte 6: \"" +
                                    c.cell + "\" ist keine Zahl" + decimalMarkHint(c.cell.c_str()) + "\n"),
                          std::string::npos)
                    << text;
                EXPECT_FALSE(fs::exists(data / "text/zr.csv"));
                continue;
            }
            ASSERT_EQ(rc, 0) << text;
            const bool empty = c.cell.empty() || c.cell == "\" \"";
            EXPECT_EQ(text.find("\n!wzrgem: " + path + ", Zeile 3: \"" + visibleExcerpt("2030;101;1;1;0;" + c.cell) +
                                "\": Zeile ohne Wertzelle (Spalte 6 leer): gelesen als 0\n") != std::string::npos,
                      empty)
                << text;
            const std::string out = masked(data / "text/zr.csv");
            if (specs == kPlain) EXPECT_NE(out.find("\n2030;101;1;1;0;80\n2030;101;1;1;0;"), std::string::npos) << out;
            else if (specs[2] == "$i") EXPECT_NE(out.find(std::string("\n2030;101;1;1;0;") + c.sum + "\n"), std::string::npos) << out;
            else EXPECT_NE(text.find("\n2 verworfene Sätze\n"), std::string::npos) << text;
        }
}

// A refused cell shows its invisible bytes and doubles its quotes, on one line.
TEST_F(ZrgemTest, RefusedCellShowsItsInvisibleBytes) {
    fs::create_directories(data / "text");
    dir = data.string() + "/";
    setProtDir(dir, "text", 0, 0);
    const std::string path = dir + "text/gem2030.csv";
    for (const testutil::QuotedCell& c : testutil::quotedCells()) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << "#Jahr;GKZ;BG;GG;AG;Anzahl\n2030;101;1;1;0;80\n2030;101;1;1;0;" << c.csv
                                              << "\n";
        fs::remove(data / "text/prot.tmp");
        EXPECT_EQ(zrgem("zr", kPlain, dir, "text", 2030, 0, 2030, 0, ""), 1);
        const std::string text = testutil::slurp(data / "text/prot.tmp");
        const std::size_t at = text.find("\n!e");
        ASSERT_NE(at, std::string::npos) << text;
        std::string cell = c.csv;
        std::replace(cell.begin(), cell.end(), '\r', '\n');  // the line as the reader reads it
        EXPECT_EQ(text.substr(at + 3), "zrgem: " + path + ", Zeile 3: \"" + visibleExcerpt("2030;101;1;1;0;" + cell) +
                                           "\": Spalte 6: \"" + c.shown + "\" ist keine Zahl\n");
    }
}

// A year file that cannot be read as text, a data line without its value
// column, a sum beyond the range of a double and a number with the other
// decimal mark stop the join, naming file and line or the line's keys; the
// earlier output stays.
TEST_F(ZrgemTest, UnreadableCellsAndEndlessSumsStop) {
    const Specs aggregate = {"$i", "1", "1", "1", "1"};
    const std::string nul("\0", 1);
    const struct {
        std::string text;
        Specs specs;
        const char* locale;
        std::string message;  // after "!ezrgem: "
    } cases[] = {
        {"#Jahr\n2030;101;1;1;0;80\n2030;101;1;1;0;" + nul + "39\n", kPlain, "C",
         "gem2030.csv, Zeile 3: \"2030;101;1;1;0;\\x0039\": NUL byte in the line"},
        {"#Jahr\n2030;101;1;1;0;80\n2030;101;1;1;0;" + nul + "39\n", aggregate, "C",
         "gem2030.csv, Zeile 3: \"2030;101;1;1;0;\\x0039\": NUL byte in the line"},
        {"2030;101;1;1;0;5.0" + nul + "xyz\n", aggregate, "C",
         "gem2030.csv, Zeile 1: \"2030;101;1;1;0;5.0\\x00xyz\": NUL byte in the line"},
        {nul + nul + "\n" + nul, kPlain, "C", "gem2030.csv, Zeile 1: \"\\x00\\x00\": NUL byte in the line"},
        {std::string("\xFF\xFE#\0J\0\n\0", 8), kPlain, "C",
         "gem2030.csv, Zeile 1: \"\\xff\\xfe#\\x00J\\x00\": the file is UTF-16 (byte-order mark), not UTF-8"},
        {std::string("\xFE\xFF\0#\0J\0\n", 8), aggregate, "C",
         "gem2030.csv, Zeile 1: \"\\xfe\\xff\\x00#\\x00J\\x00\": the file is UTF-16 (byte-order mark), not UTF-8"},
        {"2030;101;1;1;0;1e308\n2030;102;1;1;0;1e308\n", aggregate, "C",
         data.string() + "/text/zr.csv: 2030;1;1;1;1: Summe inf ist keine endliche Zahl"},
        {"2030;101;1;1;0;-1e308\n2030;102;2;1;0;-1e308\n", aggregate, "C",
         data.string() + "/text/zr.csv: 2030;1;1;1;1: Summe -inf ist keine endliche Zahl"},
        // A data line that ends before its value column, short or cut where its writer stopped.
        {"2030;101;1;1;0;80\n2030;10102\n2030;102;1;1;0;5\n", kPlain, "C",
         "gem2030.csv, Zeile 2: \"2030;10102\": nur 2 von 6 Datenspalten"},
        {"2030;101;1;1;0;80\n2030;10102;1;1;0\n", aggregate, "C",
         "gem2030.csv, Zeile 2: \"2030;10102;1;1;0\": nur 5 von 6 Datenspalten"},
        {"2030;101;1;1;0;80\n2030;;\n", kPlain, "C", "gem2030.csv, Zeile 2: \"2030;;\": nur 3 von 6 Datenspalten"},
        {"2030;101;1;1;0;80\n2030;102;1", aggregate, "C",
         "gem2030.csv, Zeile 2: \"2030;102;1\": die Datei endet in der Zeile nach Spalte 3 von 6 (abgeschnitten)"},
        // Cut right after the separator before its value: not an empty value cell, read as 0.
        {"2030;101;1;1;0;80\n2030;102;1;1;0;", kPlain, "C",
         "gem2030.csv, Zeile 2: \"2030;102;1;1;0;\": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)"},
        {"2030;101;1;1;0;80\n2030;102;1;1;0; ", aggregate, "C",
         "gem2030.csv, Zeile 2: \"2030;102;1;1;0; \": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)"},
        {"2030;101;1;1;0;2.5\n", kPlain, "de_DE.UTF-8",
         data.string() + "/text/gem2030.csv, Zeile 1: \"2030;101;1;1;0;2.5\": Spalte 6: \"2.5\" ist keine Zahl (die "
         "Ländereinstellung de_DE.UTF-8 erwartet ein Komma als Dezimaltrennzeichen)"},
    };
    fs::create_directories(data / "text");
    dir = data.string() + "/";
    setProtDir(dir, "text", 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::ofstream(data / "text/gem2030.csv", std::ios::binary) << c.text;
        std::ofstream(data / "text/zr.csv") << "earlier\n";
        fs::remove(data / "text/prot.tmp");
        ASSERT_TRUE(std::setlocale(LC_NUMERIC, c.locale)) << c.locale;
        const int rc = zrgem("zr", c.specs, dir, "text", 2030, 0, 2030, 0, "");
        std::setlocale(LC_NUMERIC, "C");
        const std::string text = testutil::slurp(data / "text/prot.tmp");
        EXPECT_EQ(rc, 1) << text;
        EXPECT_NE(text.find("\n!ezrgem: " + c.message + "\n"), std::string::npos) << text;
        EXPECT_EQ(testutil::slurp(data / "text/zr.csv"), "earlier\n");
    }
}

// A comment line of any length is skipped, in copy and in aggregation mode;
// a field past the 1023 bytes of the buffer stops the join with file, line
// and limit, and the earlier output stays.
TEST_F(ZrgemTest, LongCommentsAreSkippedLongFieldsStop) {
    const Specs aggregate = {"$i", "1", "1", "1", "1"};
    const std::string lang(1100, 'x'), rows = "2030;101;1;1;0;80\n2030;102;1;1;0;20\n";
    fs::create_directories(data / "text");
    dir = data.string() + "/";
    setProtDir(dir, "text", 0, 0);
    auto run = [&](const std::string& text, const Specs& specs) {
        std::ofstream(data / "text/gem2030.csv", std::ios::binary) << text;
        std::ofstream(data / "text/zr.csv") << "earlier\n";
        fs::remove(data / "text/prot.tmp");
        return zrgem("zr", specs, dir, "text", 2030, 0, 2030, 0, "");
    };
    for (const Specs& specs : {kPlain, aggregate}) {
        SCOPED_TRACE(specs[1]);
        ASSERT_EQ(run("#Jahr\n" + rows, specs), 0);
        const std::string plain = masked(data / "text/zr.csv");
        for (const std::string& text : {"#Jahr\n#" + lang + "\n" + rows, "#Jahr;\"" + lang + "\n" + lang + "\"\n" + rows}) {
            EXPECT_EQ(run(text, specs), 0) << testutil::slurp(data / "text/prot.tmp");
            EXPECT_EQ(masked(data / "text/zr.csv"), plain);
        }
        // The message shows the line, shortened, and keeps the reason whatever the cell holds.
        for (const std::string& cell : {lang, std::string(1100, '&'), "\"" + std::string(2200, '"') + "\"",
                                        std::string(1100, '<'), std::string(1100, '\x1b')}) {
            SCOPED_TRACE(cell.substr(0, 2));
            EXPECT_EQ(run("#Jahr\n2030;101;1;1;0;80\n2030;" + cell + ";1;1;0;20\n", specs), 1);
            const std::string text = testutil::slurp(data / "text/prot.tmp");
            const std::size_t at = text.find("\n!ezrgem: gem2030.csv, Zeile 3: \"2030;");
            ASSERT_NE(at, std::string::npos) << text;
            const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
            EXPECT_TRUE(line.ends_with("\xe2\x80\xa6\": field longer than 1023 bytes (buffer overflow)")) << line;
            EXPECT_LT(line.size(), 300u) << line;
            EXPECT_TRUE(testutil::printableText(text)) << text;
            EXPECT_EQ(testutil::slurp(data / "text/zr.csv"), "earlier\n");
        }
    }
}

// A year file without a data line stops the join, the base year's too, in
// copy and in aggregation mode, and nothing is written.
TEST_F(ZrgemTest, YearFileWithoutDataLineStops) {
    const std::string texts[] = {"", "#Jahr;GKZ;BG;GG;AG;Anzahl\n#x\n", "\n  \n\t\n", "#!$x = 1\n"};
    for (const char* file : {"gem2020.csv", "gem2021.csv"})
        for (const std::string& text : texts)
            for (const Specs& specs : {kPlain, Specs{"$i", "", "", "", ""}}) {
                SCOPED_TRACE(std::string(file) + " " + text + specs[1]);
                const fs::path year = data / "demo" / file;
                const std::string kept = testutil::slurp(year);
                std::ofstream(year, std::ios::binary) << text;
                EXPECT_EQ(join(specs), 1);
                EXPECT_NE(console().find("\n!ezrgem: " + year.string() + ": keine Datenzeile\n"), std::string::npos)
                    << console();
                EXPECT_FALSE(fs::exists(dir + "demo/zr.csv"));
                std::ofstream(year, std::ios::binary) << kept;
            }
}

// A failed join leaves the earlier output byte for byte and no temporary
// file beside it.
TEST_F(ZrgemTest, FailedJoinKeepsTheEarlierOutput) {
    const Specs bezirk = {"$i", "bezirk 1 2", "$i", "$i", "$i"};
    const struct {
        const char* name;
        Specs specs;
        const char* file;  // below the data directory
        const char* text;  // null: the file removed
    } cases[] = {
        {"year file missing", kPlain, "demo/gem2022.csv", nullptr},
        {"base year missing", kPlain, "demo/gem2020.csv", nullptr},
        {"value cell", {"$i", "$i", "$i", "$i", "/5"}, "demo/gem2022.csv", "2022;10101;1;1;0;x\n"},
        {"no data line", kPlain, "demo/gem2021.csv", "#x\n"},
        {"key missing in a reference", bezirk, "bezirk.csv", "#!cut(2)\n101;10\n"},
        {"reference value", bezirk, "bezirk.csv", "#!cut(2)\n101;10\n102;x\n"},
    };
    const fs::path out = data / "demo/zr.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::copy(example, data, fs::copy_options::recursive);
        ASSERT_EQ(join(kPlain), 0) << console();
        const Files before = files(data / "demo");
        const std::string earlier = testutil::slurp(out);
        const fs::path changed = data / c.file;
        if (c.text) std::ofstream(changed) << c.text;
        else fs::remove(changed);
        fs::remove(dir + "demo/prot.tmp");
        EXPECT_EQ(zrgem("zr", c.specs, dir, "demo", 2021, 1, 2022, 0, ""), 1);
        EXPECT_NE(console().find("\n!e"), std::string::npos) << console();
        EXPECT_EQ(testutil::slurp(out), earlier);
        // Nothing else changed in the run folder: no temporary file either.
        Files after = files(data / "demo"), kept = before;
        after.erase(fs::relative(changed, data / "demo").string());
        kept.erase(fs::relative(changed, data / "demo").string());
        EXPECT_EQ(after, kept);
    }
}

TEST_F(ZrgemTest, ZeroSumsOnlyWithAusgabeNull) {
    // The example's line 2020;10201;1;2;91 holds 0.
    const Specs specs = {"$i", "$i", "1", "$i", "$i"};
    ASSERT_EQ(zrgem("zr", specs, dir, "demo", 2021, 1, 2022, 0, ""), 0);
    EXPECT_EQ(output().find("2020;10201;1;2;91;"), std::string::npos);
    EXPECT_NE(output().find("\n2020;10201;1;2;90;2\n"), std::string::npos);
    ASSERT_EQ(zrgem("zr", specs, dir, "demo", 2021, 1, 2022, 1, "%.2f"), 0);
    EXPECT_NE(output().find("\n2020;10201;1;2;91;0.00\n"), std::string::npos);
}

// The base year is searched as the forecast searches its start population:
// the data directory, the run folder, the parent of a variant.
TEST_F(ZrgemTest, BaseYearSearch) {
    const std::string plain = testutil::slurp(fixtures / "copy.csv");
    // In the run folder.
    ASSERT_EQ(join(kPlain), 0);
    EXPECT_NE(console().find("\n< gem2020.csv\n"), std::string::npos);

    // In the data directory, past a shortcut that is not resolved.
    fs::rename(data / "demo/gem2020.csv", data / "gem2020.csv");
    std::ofstream(data / "gem2020.csv.lnk") << "L\x01";
    ASSERT_EQ(join(kPlain), 0) << console();
    EXPECT_NE(console().find("\n< gem2020.csv\n"), std::string::npos);
    EXPECT_EQ(output(), plain);

    // In the parent of a variant: only when "_variant" is there.
    const fs::path variant = data / "v";
    fs::create_directories(variant);
    fs::rename(data / "demo", variant / "demo");
    useDataDir(variant);
    ASSERT_EQ(join(kPlain), 1);
    EXPECT_NE(console().find("\n!ezrgem open " + dir + "demo/gem2020.csv: No such file or directory\n"),
              std::string::npos)
        << console();
    std::ofstream(data / "_variant");
    ASSERT_EQ(join(kPlain), 0) << console();
    EXPECT_NE(console().find("\n< ../gem2020.csv\n"), std::string::npos);
    EXPECT_EQ(output(), plain);

    // Without the base year the search never starts.
    ASSERT_EQ(join(kPlain, 0), 0);
    EXPECT_EQ(console().find("gem2020"), std::string::npos);
}

// A base year in table notation is the start population as the forecast
// reads it: the table of the data directory before the run folder's, index
// ranges expanded to the areas of reftyp.csv, expressions run, the rows
// naming one cell summed; copied as the forecast writes its population
// files. The read leaves every other file as it was: no expand copy, which
// the forecast writes for a range like 0..5-1.
TEST_F(ZrgemTest, BaseYearIsTheStartPopulation) {
    writeAreaTable();
    std::ofstream(data / "gem2020.csv") << "#Jahr;Gebiet;BG;GG;AG;Anzahl\n"
                                           "2020;10101..10102;1;1..2;0..5-1;2\n"
                                           "2020;10201;1;2;90;3*2\n"
                                           "2020;10101;1;1;0;0.5\n";
    const struct {
        Specs specs;
        std::vector<std::string> lines;  // in this order among the output's lines
        int baseYearLines;
    } cases[] = {
        {{"$i", "", "", "", ""}, {"2020;46.5", "2021;"}, 1},
        {{"$i", "$i", "", "", "^1"},
         {"2020;10101;0;4.5", "2020;10101;1;16", "2020;10102;0;4", "2020;10102;1;16", "2020;10201;1;6"},
         5},
        {{"$i", "bezirk 1 2", "$i", "$i", "/5"}, {"2020;10;1;1;00;20.5", "2020;10;1;2;00;20", "2020;20;1;2;18;6"}, 3},
        {kPlain,
         {"2020;10101;1;1;00;2.5", "2020;10101;1;1;01;2", "2020;10101;1;2;00;2", "2020;10102;1;2;04;2",
          "2020;10201;1;2;90;6", "2021;10101;1;1;0;39"},
         21},
    };
    const Files before = files(data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.specs[1] + "," + c.specs[4]);
        ASSERT_EQ(join(c.specs), 0) << console();
        EXPECT_EQ(files(data), before);
        std::istringstream in(output());
        std::vector<std::string> out;
        int baseYear = 0;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
            baseYear += line.rfind("2020;", 0) == 0;
        }
        auto at = out.begin();
        for (const std::string& want : c.lines) {
            at = std::find_if(at, out.end(), [&](const std::string& l) { return l.rfind(want, 0) == 0; });
            ASSERT_NE(at, out.end()) << want << "\n" << output();
        }
        EXPECT_EQ(baseYear, c.baseYearLines) << output();
        EXPECT_NE(console().find("\n< gem2020.csv\n"), std::string::npos) << console();
    }

    // A table the forecast refuses gives no time series and writes nothing:
    // its cells are judged alike by both.
    // A plain one read line by line is judged alike, naming file, line and
    // cell: its areas those of the area table, its values decimal numbers.
    const struct {
        const char* row;
        const char* why;
        bool notation;
    } refused[] = {
        {"2020;10101..10301;1;1;0;1\n", "unbekanntes Gebietskennzeichen 10301", true},
        {"2020;10101;1;1;0;0x10\n", "Wertzelle \"0x10\": keine Dezimalzahl", true},
        {"2020;0x10;1;1;0;6\n", ", Zeile 1: \"2020;0x10;1;1;0;6\": unbekanntes Gebietskennzeichen 0 in Zelle \"0x10\"",
         false},
        {"2020;10101;1;1;0;6\n2020;9999;1;1;0;6\n",
         ", Zeile 2: \"2020;9999;1;1;0;6\": unbekanntes Gebietskennzeichen 9999 in Zelle \"9999\"", false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.row);
        std::ofstream(data / "gem2020.csv") << c.row;
        for (const Specs& specs : {kPlain, Specs{"$i", "$i", "$i", "$i", "/5"}}) {
            ASSERT_EQ(join(specs), 1);  // the console of this run alone
            EXPECT_NE(console().find(c.notation ? c.why : "\n!ezrgem: " + dir + "gem2020.csv" + c.why + "\n"),
                      std::string::npos)
                << console();
            EXPECT_EQ(console().find("!ezrgem: " + dir + "gem2020.csv: Startbevölkerung nicht gelesen\n") !=
                          std::string::npos,
                      c.notation)
                << console();
        }
        EXPECT_FALSE(fs::exists(dir + "demo/zr.csv"));
    }
}

// A value cell that is an expression of digits is read as the forecast
// reads it, in every mode and without the area table: "10-2" is 8 persons,
// never a cell refused; copied as it stands, or with the area table as the
// forecast writes its population files.
TEST_F(ZrgemTest, BaseYearExpressionOfDigitsIsItsValue) {
    const struct {
        const char* cell;
        const char* value;
    } cases[] = {{"10-2", "8"}, {"2+4", "6"}, {"6-0", "6"}, {"(1+2)*3", "9"}};
    for (bool areaTable : {false, true}) {
        const struct {
            Specs specs;
            const char* age;
        } modes[] = {{kPlain, areaTable ? "00" : "0"}, {{"$i", "$i", "$i", "$i", "/5"}, "00"}};
        if (areaTable) writeAreaTable();
        for (const auto& c : cases)
            for (const auto& m : modes) {
                SCOPED_TRACE(std::string(c.cell) + " " + m.specs[4] + (areaTable ? " reftyp" : ""));
                std::ofstream(data / "gem2020.csv") << "#Jahr;Gebiet;BG;GG;AG;Anzahl\n2020;10101;1;1;0;" << c.cell << "\n";
                ASSERT_EQ(join(m.specs), 0) << console();
                EXPECT_NE(output().find("\n2020;10101;1;1;" + std::string(m.age) + ";" + c.value + "\n"),
                          std::string::npos)
                    << output();
            }
    }
    // A value that is no number stops at its line and cell, the area table never asked for.
    const struct {
        const char* cell;
        const char* fault;
    } refused[] = {
        {"0x1", "Wertzelle \"0x1\": keine Dezimalzahl"},
        {"1x", "1x: parser error: unknown function: x"},
        {"1..2", "in Zelle \"1..2\""},
        {"x", "unknown function: x"},
    };
    fs::remove(data / "reftyp.csv");
    C.reftypSaetze.clear();  // no area table held, as in the tool
    for (const auto& c : refused) {
        SCOPED_TRACE(c.cell);
        std::ofstream(data / "gem2020.csv") << "#Jahr;Gebiet;BG;GG;AG;Anzahl\n2020;10101;1;1;0;" << c.cell << "\n";
        ASSERT_EQ(join(kPlain), 1);
        EXPECT_NE(console().find(dir + "gem2020.csv, Zeile 2: "), std::string::npos) << console();
        EXPECT_NE(console().find(c.fault), std::string::npos) << console();
        EXPECT_EQ(console().find("reftyp.csv"), std::string::npos) << console();
        EXPECT_FALSE(fs::exists(dir + "demo/zr.csv"));
    }
}

// A plain base year whose key or value cell is empty stops the join as the
// forecast's start population does, naming file, line and cell, without
// the model or an area table; nothing is written.
TEST_F(ZrgemTest, BaseYearEmptyCellStopsAtItsLine) {
    const struct {
        const char* line;
        const char* fault;
    } cases[] = {
        {"2020;10101;1;1;1;", "Zeile ohne Wertzelle (Spalte 6 leer)"},
        {"2020;10101;1;1;1; ", "Zeile ohne Wertzelle (Spalte 6 leer)"},
        {"2020;10101;1;1;;5", "Spalte 5 (AG) leer"},
        {"2020; ;1;1;1;5", "Spalte 2 (GKZ) leer"},
    };
    const Specs modes[] = {kPlain, {"$i", "$i", "$i", "$i", "/5"}};
    for (const auto& c : cases)
        for (const Specs& specs : modes) {
            SCOPED_TRACE(std::string(c.line) + " " + specs[4]);
            std::ofstream(data / "gem2020.csv") << "#Jahr;Gebiet;BG;GG;AG;Anzahl\n2020;10101;1;1;0;21\n" << c.line << "\n";
            EXPECT_EQ(join(specs), 1);
            EXPECT_NE(console().find("\n!ezrgem: " + dir + "gem2020.csv, Zeile 3: \"" + c.line + "\": " + c.fault + "\n"),
                      std::string::npos)
                << console();
            EXPECT_EQ(errorLines(console()), 1u) << console();
            EXPECT_FALSE(fs::exists(dir + "demo/zr.csv"));
        }
}

// A plain base year is read line by line whatever the model's sizes: copied
// as it stands, its zero line kept and no cell added, also with AusgabeNull.
TEST_F(ZrgemTest, PlainBaseYearAsItStands) {
    std::vector<std::string> input;
    std::istringstream in(testutil::slurp(data / "demo/gem2020.csv"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("2020;", 0) == 0) input.push_back(line);
    ASSERT_EQ(input.size(), 60u);
    EXPECT_NE(std::find(input.begin(), input.end(), "2020;10201;1;2;91;0"), input.end());
    for (int ausgabeNull : {0, 1}) {
        SCOPED_TRACE(ausgabeNull);
        ASSERT_EQ(join(kPlain, 1, 2021, 2022, ausgabeNull), 0) << console();
        std::vector<std::string> baseYear;
        std::istringstream out(output());
        for (std::string line; std::getline(out, line);)
            if (line.rfind("2020;", 0) == 0) baseYear.push_back(line);
        EXPECT_EQ(baseYear, input);
    }
}

// A base year in table notation that cannot be read as the forecast reads
// it stops the join before anything is written, with one line naming the
// file and what it needs (without an area table that line alone); without
// the base year the table is never read.
TEST_F(ZrgemTest, NotationWithoutModelWritesNothing) {
    const std::string table = dir + "gem2020.csv";
    std::ofstream(table) << "2020;10101..10102;1;1..2;0..4;2\n";
    const std::string need = "!ezrgem: " + table + ", Zeile 1: \"2020;10101..10102;1;1..2;0..4;2\": Zelle \"10101..10102\"" +
                             " ist in Tabellenschreibweise geschrieben (Bereiche, Variablen, Anweisungen) und "
                             "braucht zum Lesen ";
    const struct {
        const char* name;
        const char* areaTable;  // null: none
        ZrModelLoader loader;
        std::string line;
        bool alone;  // the only error line
    } cases[] = {
        {"model", nullptr, [] { return std::string("das Modell m.ini"); }, need + "das Modell m.ini\n", true},
        {"no area table", nullptr, {}, need + "die Gebietstabelle " + dir + "reftyp.csv\n", true},
        {"reference file", "#!cut(2)\n#key;name;district\n101;Mitte;10\n102;Nord;20\n", [] { return std::string(); },
         need + "die Gebietstabelle " + dir + "reftyp.csv\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.areaTable) std::ofstream(data / "reftyp.csv") << c.areaTable;
        const Files before = files(data);
        ASSERT_EQ(join(kPlain, 1, 2021, 2022, 0, c.loader), 1);
        EXPECT_NE(console().find("\n" + c.line), std::string::npos) << console();
        if (c.alone) {
            EXPECT_EQ(errorLines(console()), 1u) << console();
        }
        EXPECT_FALSE(fs::exists(dir + "demo/zr.csv"));
        EXPECT_EQ(files(data), before);
        ASSERT_EQ(join(kPlain, 0, 2021, 2022, 0, c.loader), 0) << console();
        EXPECT_EQ(console().find("gem2020"), std::string::npos);
    }
}

// An area table that is there but cannot be read is named with the
// system's reason first, never only as one that is missing.
TEST_F(ZrgemTest, NotationWithRefusedAreaTableNamesTheReason) {
    std::ofstream(dir + "gem2020.csv") << "2020;10101..10102;1;1..2;0..4;2\n";
    fs::create_directory(data / "reftyp.csv");
    const Files before = files(data);
    ASSERT_EQ(join(kPlain, 1, 2021, 2022, 0, [] { return std::string(); }), 1);
    const std::size_t reason = console().find("\n!e" + dir + "reftyp.csv: Is a directory\n");
    EXPECT_NE(reason, std::string::npos) << console();
    EXPECT_LT(reason, console().find("die Gebietstabelle")) << console();
    EXPECT_EQ(files(data), before);
}

// An input that is refused (a FIFO past the limit, lowered to 64 KiB here)
// is an error naming it where it fails: the base year, a reference file, a
// forecast year; nothing is written. None is opened again: the writer serves
// one open, so a second one would wait for a writer that never comes.
TEST_F(ZrgemTest, RefusedInputIsNamedWhereItFails) {
    const std::size_t limit = os::setInputLimit(64 << 10);
    const struct {
        const char* file;
        Specs specs;
    } cases[] = {{"demo/gem2020.csv", kPlain},
                 {"bezirk.csv", {"$i", "bezirk 1 2", "$i", "$i", "$i"}},
                 {"demo/gem2021.csv", kPlain}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + c.file, before = testutil::slurp(path);
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        testutil::WaitBreaker breaker;
        std::string past;
        while (past.size() <= (64u << 10)) past += "2020;10101;1;1;0;1\n";
        testutil::Feeder writer(path, past, 0);
        EXPECT_EQ(join(c.specs), 1);
        writer.join();
        EXPECT_FALSE(breaker.waited());
        EXPECT_NE(console().find("\n!ezrgem open " + path + ": longer than 64 KiB, the limit of an input that is not "
                                 "a regular file\n"),
                  std::string::npos)
            << console();
        EXPECT_FALSE(fs::exists(dir + "demo/zr.csv"));
        fs::remove(path);
        std::ofstream(path) << before;
    }
    os::setInputLimit(limit);
}

// A reference file's key cell is read as the forecast reads an index, its
// warnings and errors naming file, line and cell.
TEST_F(ZrgemTest, ReferenceKeyCellIsReadAsAnIndex) {
    const Specs byDistrict = {"$i", "bezirk 1 2", "$i", "$i", "$i"};
    const struct {
        const char* line;  // in place of "102;20;Nord"
        const char* fault;
        bool error;
    } cases[] = {
        {"102x;20;Nord", "Text nach dem Index in Zelle \"102x\" (Trennzeichen \";\")", false},
        {";30;Leer", "Spalte 1 leer: gelesen als 0", false},
        {"-102;20;Nord", "negativer Index -102 in Zelle \"-102\"", true},
        {"x102;20;Nord", "invalid function x102 in input", true},
        {"102..103;20;Nord", "Zelle \"102..103\" ist kein einzelner Index", true},
        // Beyond 64 bits two keys would become one.
        {"99999999999999999999;40;Extra",
         "Index in Zelle \"99999999999999999999\" liegt außerhalb 0 .. 9223372036854775807", true},
    };
    const std::string path = dir + "bezirk.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(path) << "#!cut(2)\n101;10;Mitte\n" << c.line << "\n102;20;Nord\n103;30;Süd\n";
        resetMessages();
        EXPECT_EQ(join(byDistrict), c.error ? 1 : 0) << console();
        EXPECT_NE(console().find(std::string("\n!") + (c.error ? "e" : "w") + "zrgem: Referenzdatei " + path + ", Zeile 3: \"" + c.line + "\": " +
                                 c.fault + "\n"),
                  std::string::npos)
            << console();
        EXPECT_EQ(fs::exists(dir + "demo/zr.csv"), !c.error);
    }
}

TEST_F(ZrgemTest, EmptyYearRangeWritesTheHeaderOnly) {
    ASSERT_EQ(join({"$i", "$i", "$i", "$i", "/5"}, 1, 2021, 2019), 0);
    std::istringstream ag5(testutil::slurp(fixtures / "ag5.csv"));
    std::string header, line;
    for (int i = 0; i < 3 && std::getline(ag5, line); ++i) header += line + "\n";
    EXPECT_EQ(output(), header);
    EXPECT_EQ(console().find("< gem"), std::string::npos);
}

TEST_F(ZrgemTest, FailureReturnsAndTheNextRunWorks) {
    std::ofstream(data / "bezirk.csv") << "#!cut(2)\n101;10\n";
    ASSERT_EQ(join({"$i", "bezirk 1 2", "$i", "$i", "$i"}), 1);
    EXPECT_NE(console().find("!ezrgem: missing key 102 (10201 / 100) in bezirk 1 2\n"), std::string::npos) << console();
    EXPECT_FALSE(fs::exists(dir + "demo/zr.csv"));
    // Four key columns, or a division by 0, make the routine return 1 as well.
    ASSERT_EQ(join({"$i", "$i", "$i", "$i"}), 1);
    EXPECT_NE(console().find("!ezrgem: 4 key specs, 5 needed\n"), std::string::npos) << console();
    ASSERT_EQ(join({"$i", "$i", "$i", "$i", "/0"}), 1);
    EXPECT_NE(console().find("!ezrgem: invalid key spec \"/0\": division by 0\n"), std::string::npos) << console();
    EXPECT_EQ(join(kPlain), 0);
    EXPECT_EQ(output(), testutil::slurp(fixtures / "copy.csv"));
}

TEST_F(ZrgemTest, TableKindByKeyCellsStatementsAndDataLines) {
    using K = ZrTable;
    const std::string lang(1100, 'x');
    const struct {
        std::string text;
        ZrTable kind;
    } cases[] = {
        {"#Jahr;GKZ;BG;GG;AG;Anzahl\n2020;101;1;1;0;5\n2020;101;1;2;0;0\n", K::Plain},
        {"2020;101; 1;1;  7 ;2.5\n\n# note!\n", K::Plain},
        {"2020;101;1;1;0;1e3\n", K::Plain},
        // A value cell that names a variable or function needs the forecast's
        // reader; one of numbers it reads without the model, as it refuses others.
        {"2020;101;1;1;0;$NAG*2\n", K::Notation},
        {"2020;101;1;1;0;sqrt(4)\n", K::Notation},
        {"2020;101;1;1;0;x\n", K::Plain},
        {"2020;101;1;1;0;1e400\n", K::Plain},
        {"2020;101;1;1;0;3*2\n", K::Plain},
        {"2020;101;1;1;0;10-2\n", K::Plain},
        {"2020;101;1;1;0;2+4\n", K::Plain},
        {"2020;101;1;1;0;6-0\n", K::Plain},
        {"2020;101;1;1;0;0x10\n", K::Plain},
        // An empty one stops the read alike in both.
        {"2020;101;1;1;0;\n", K::Plain},
        {"2020;101;1;1;0; \n", K::Plain},
        {"2020;101;1;1\n", K::Plain},         // a short line is reported by the read
        {"2020;101;1;1;0;\"5\n", K::Plain},   // so is a read error
        {"\"5\n", K::Plain},                  // also before the first data line
        {"2020;101..102;1;1;0;5\n", K::Notation},
        {"2020;101;1;1;*;5\n", K::Notation},
        {"2020;101;1;1;$NAG;5\n", K::Notation},
        {"2020;101;1;1;0..4*2;5\n", K::Notation},
        {"?$BG 1 2020;101;1;1;0;5\n", K::Notation},
        {"2020;101;irand(1 2);1;0;5\n", K::Notation},
        {"2020;101;1;1;0 - 1;5\n", K::Notation},
        {"2020;101;1;1;5..;5\n", K::Notation},
        {"2020;101;1;1;5..-;5\n", K::Notation},
        // Key cells the index reading judges alike in both reads.
        {"2020;101;1;;0;5\n", K::Plain},
        {"2020;-101;1;1;0;5\n", K::Plain},
        {"2020;101x;1;1;0;5\n", K::Plain},
        {"2020;x101;1;1;0;5\n", K::Plain},
        {"#!$x = 1\n2020;101;1;1;0;5\n", K::Notation},
        {"#x;#!cut(2)\n2020;101;1;1;0;5\n", K::Notation},
        {"#" + lang + "\n2020;101;1;1;0;5\n", K::Plain},  // a comment line of any length
        {"#" + lang + ";#!" + lang + "\n2020;101;1;1;0;5\n", K::Notation},
        {"", K::NoData},
        {"#Jahr;GKZ\n#x\n", K::NoData},
        {"\n  \n\t\n", K::NoData},
        {std::string("\0\0\n\0", 4), K::Plain},  // a NUL byte is a read error
        {"#!$x = 1\n", K::NoData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        std::FILE* f = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(zrTableKind(f), c.kind);
        std::fclose(f);
    }
}

TEST(ZrgemSpecs, ListFaults) {
    EXPECT_EQ(zrSpecListFault(kPlain), "");
    EXPECT_EQ(zrSpecListFault({"$i", "$i", "$i", "$i"}), "4 key specs, 5 needed");
    EXPECT_EQ(zrSpecListFault({}), "0 key specs, 5 needed");
    EXPECT_EQ(zrSpecListFault({"$i", "$i", "$i", "$i", "/ -0"}), "invalid key spec \"/ -0\": division by 0");
    EXPECT_EQ(zrSpecListFault({"$i", "$i", "$i", "$i", "0"}), "");
}

TEST(ZrgemReference, CutCommentsAndColumns) {
    struct Case {
        std::string text;
        int keyColumn, valueColumn;
        int rc, cut;
        std::vector<std::pair<long long, long long>> map;
    } cases[] = {
        {"#!cut(2)\n101;10\n102;20\n", 1, 2, 0, 2, {{101, 10}, {102, 20}}},
        {"#x;#!cut( 3 ) later\n#!cut(1)\n5;1\n", 1, 2, 0, 1, {{5, 1}}},
        {"# cut(2)\n7;8\n", 1, 2, 0, 0, {{7, 8}}},
        {"7;x;1\n7;y;2\n", 1, 3, 0, 0, {{7, 2}}},
        {"a;5\nb;6\n\n#c\nc;7\n", 2, 0, 0, 0, {{5, 1}, {6, 2}, {7, 3}}},
        {"#!cut(018)\n1;2\n", 1, 2, 0, 18, {{1, 2}}},
        {"#!cut()\n1;2\n", 1, 2, 1, 0, {}},
        {"#!cut(19)\n1;2\n", 1, 2, 1, 0, {}},
        {"1;2\n3\n", 1, 2, 1, 0, {{1, 2}}},
        // A last line without its line end is whole when its needed cells hold text; cut
        // before them, or right after the separator before one, it stops.
        {"1;2\n3;4", 1, 2, 0, 0, {{1, 2}, {3, 4}}},
        {"1;2\n3;", 1, 2, 1, 0, {}},
        {"1;2\n3", 1, 2, 1, 0, {}},
        {"x;1;5\ny;2;", 2, 3, 1, 0, {}},
        {"x;1;5\ny;2;", 2, 0, 0, 0, {{1, 1}, {2, 2}}},
        {"1;2\n;", 1, 2, 1, 0, {}},
        {"1;\"2\n", 1, 2, 1, 0, {}},
        // Key cells are read as indices, value cells are whole numbers, blanks around them allowed.
        {"101; 10 ;Nord\n5;-7\n", 1, 2, 0, 0, {{5, -7}, {101, 10}}},
        {"101x;10\n", 1, 2, 0, 0, {{101, 10}}},
        {";10\n102;20\n", 1, 2, 0, 0, {{0, 10}, {102, 20}}},
        {"-5;7\n", 1, 2, 1, 0, {}},
        {"x101;7\n", 1, 2, 1, 0, {}},
        {"101..103;7\n", 1, 2, 1, 0, {}},
        {"5..-;7\n", 1, 2, 1, 0, {}},
        {"101;x;Nord\n", 1, 2, 1, 0, {}},
        {"101;12x\n", 1, 2, 1, 0, {}},
        {"101;1.5\n", 1, 2, 1, 0, {}},
        {"101;\n", 1, 2, 1, 0, {}},
        {"101;9223372036854775808\n", 1, 2, 1, 0, {}},
        {"Bezirk;Kennung\n", 1, 2, 1, 0, {}},
        {"x;5\n", 1, 0, 1, 0, {}},
        // Lines of bare separators and blanks are blank lines, also for the running number.
        {"101;10\n;;\n ; ;\n\t;\n102;20\n", 1, 2, 0, 0, {{101, 10}, {102, 20}}},
        {"a;5\n;;\nb;6\n ; \nc;7\n", 2, 0, 0, 0, {{5, 1}, {6, 2}, {7, 3}}},
        {"101;10\n;" + std::string("\0", 1) + ";\n", 1, 2, 1, 0, {}},
        // A field past 1023 bytes, in a comment line too (it may hold a cut).
        {"101;10\n102;" + std::string(1100, '2') + "\n", 1, 2, 1, 0, {}},
        {"#" + std::string(1100, 'c') + "\n101;10\n", 1, 2, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        std::FILE* f = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(f, nullptr);
        ZrReference ref;
        EXPECT_EQ(zrReadReference(f, "ref.csv", c.keyColumn, c.valueColumn, ref), c.rc);
        std::fclose(f);
        if (c.rc != 0) continue;
        EXPECT_EQ(ref.cut, c.cut);
        std::vector<std::pair<long long, long long>> got(ref.values.begin(), ref.values.end());
        EXPECT_EQ(got, c.map);
    }
}

}  // namespace
