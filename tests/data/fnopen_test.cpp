#include "data/fnopen.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "data/fntable.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../bounded.h"
#include "../feed.h"
#include "../testutil.h"
#include "testmodel.h"

namespace fs = std::filesystem;

namespace {

using testutil::slurp;

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string readAll(std::FILE* f) {
    std::string s;
    for (int c; (c = std::getc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A model below a fresh temporary folder: data directory <root>/model/data/,
// run folder "run" with an open protocol, the German dictionary, file table
// filled, start year 2015.
class FnOpenTest : public ::testing::Test {
protected:
    fs::path root, data;

    void SetUp() override {
        root = testutil::testDir();
        data = root / "model" / "data";
        ASSERT_NO_FATAL_FAILURE(testmodel::open(data, 1));
        C.STARTJAHR = 2015;
        C.JAHR = 2015;
        openProtInpOut();
        fnInitTable();
    }
    void TearDown() override {
        fnCloseCopy(fnExpandFile);
        testmodel::close();
        fs::remove_all(root);
    }

    std::string prot() { return slurp(data / "run" / "prot" / "index.html"); }
    std::string inputList() { return slurp(data / "run" / "prot" / "inp.htm"); }
    std::string outputList() { return slurp(data / "run" / "prot" / "out.htm"); }

    // Opens table id, returns its content and closes it.
    std::string openRead(int id) {
        std::FILE* f = nullptr;
        EXPECT_EQ(fnOpen(&f, id), 0);
        if (!f) return "";
        std::string s = readAll(f);
        std::fclose(f);
        return s;
    }
};

TEST_F(FnOpenTest, YearSearchTakesNewestFileNotAfterDataYear) {
    put(data / "bgwr2017.csv", "2017\n");
    put(data / "bgwr2020.csv", "2020\n");
    const struct {
        int year;
        const char* content;
    } cases[] = {{2017, "2017\n"}, {2019, "2017\n"}, {2020, "2020\n"}, {2021, "2020\n"}};
    for (const auto& c : cases) {
        C.JAHR = c.year;
        EXPECT_EQ(openRead(0), c.content) << c.year;
        EXPECT_EQ(fnTable[0].number, c.content[3] == '7' ? 2017 : 2020);
    }
    // One input-list entry per change of year.
    EXPECT_EQ(count(inputList(), "bgwr2017.csv</a>"), 1);
    EXPECT_EQ(count(inputList(), "bgwr2020.csv</a>"), 1);
    EXPECT_NE(prot().find("<a href=\"../../bgwr2020.csv\" target=_blank>bgwr2020.csv</a>"), std::string::npos);
}

TEST_F(FnOpenTest, YearSearchStopsTwentyYearsBeforeStart) {
    put(data / "bgwr1995.csv", "1995\n");
    put(data / "bgwr1994.csv", "1994\n");
    C.JAHR = 2016;
    EXPECT_EQ(openRead(0), "1995\n");
    C.STARTJAHR = 2016;
    std::FILE* f = nullptr;
    EXPECT_THROW(fnOpen(&f, 0), std::runtime_error);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(prot().find("bgwr2016.csv: No such file or directory"), std::string::npos);
    // A data year before the years searched (a rate series read year by year)
    // is named as such, though its file is there.
    C.JAHR = 1994;
    EXPECT_THROW(fnOpen(&f, 0), std::runtime_error);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(prot().find("bgwr1994.csv: das Jahr 1994 liegt vor den gesuchten Jahren, die Suche reicht bis 1996 "
                          "zurück (Startjahr 2016 - 20)"),
              std::string::npos);
}

TEST_F(FnOpenTest, YearFileSearchTriesEveryListedYear) {
    // Run in root: dir "" is root itself. Files hold their own path; a name
    // ending in '/' is a directory, one ending in '@' a link to itself.
    // The search goes on only past what is not there (ENOENT, ENOTDIR):
    // anything there that does not open ends it, with path and error.
    const struct {
        const char* what;
        std::vector<std::string> entries;
        const char* dir;
        const char* stem;
        int found;
        const char* path;
        int warnings;
        int error = ENOENT;  // when nothing opened
    } cases[] = {
        {"only older year", {"a/s2010.csv"}, "a/", "s", 2010, "a/s2010.csv", 0},
        {"newest not after the year", {"b/s2016.csv", "b/s2012.csv", "b/s2009.csv"}, "b/", "s", 2012,
         "b/s2012.csv", 0},
        {"shortcut tried first", {"c/s2013.csv.lnk", "c/s2013.csv", "c/s2011.csv"}, "c/", "s", 2013,
         "c/s2013.csv", 1},
        {"shortcut without its file", {"d/s2014.csv.lnk", "d/s2012.csv"}, "d/", "s", 2012, "d/s2012.csv", 1},
        {"directory named like the file", {"e/s2014.csv/", "e/s2011.csv"}, "e/", "s", 0, "e/s2014.csv", 0, EISDIR},
        {"link loop named like the file", {"j/s2011.csv", "j/s2014.csv@"}, "j/", "s", 0, "j/s2014.csv", 0, ELOOP},
        {"a file where the stem's folder would be", {"l/sub", "l/s2014.csv"}, "l/", "sub/s", 0, "", 0, ENOTDIR},
        {"lookalike names only", {"f/S2014.csv", "f/s2014.CSV", "f/s2014.csv.bak", "f/xs2014.csv", "f/s.csv"},
         "f/", "s", 0, "", 0},
        {"missing directory", {}, "g/", "s", 0, "", 0},
        {"lowest year included", {"h/s1999.csv", "h/s2000.csv"}, "h/", "s", 2000, "h/s2000.csv", 0},
        {"directory part in the stem", {"i/sub/s2010.csv", "i/s2014.csv"}, "i/", "sub/s", 2010,
         "i/sub/s2010.csv", 0},
        {"current directory", {"s2012.csv"}, "", "s", 2012, "s2012.csv", 0},
        {"fixed reference table first", {"k/reftyp.csv", "k/reft2014.csv"}, "k/", "reft", 1, "k/reftyp.csv", 0},
    };
    const fs::path old = fs::current_path();
    fs::current_path(root);
    for (const auto& c : cases) {
        for (const std::string& e : c.entries) {
            if (e.back() == '/') fs::create_directories(root / e);
            else if (e.back() == '@') fs::create_symlink(fs::path(e.substr(0, e.size() - 1)).filename(),
                                                         root / e.substr(0, e.size() - 1));
            else put(root / e, e);
        }
        const int warnings = messageCount(MSG_WARNING);
        FnFoundFile res;
        std::FILE* f = nullptr;
        fnOpenYearFile(res, &f, c.dir, c.stem, 2015, 2000);
        EXPECT_EQ(res.found, c.found) << c.what;
        EXPECT_EQ(res.path, c.path) << c.what;
        EXPECT_EQ(messageCount(MSG_WARNING) - warnings, c.warnings) << c.what;
        if (f) {
            EXPECT_EQ(readAll(f), c.path) << c.what;
            std::fclose(f);
        } else {
            EXPECT_EQ(c.found, 0) << c.what;
            EXPECT_EQ(res.error, c.error) << c.what;
        }
    }
    fs::current_path(old);
}

TEST_F(FnOpenTest, KindZeroSearchesDataDirectoryThenRunFolder) {
    // Table 1 "gem%d", year shift 1: the data year is 2014 in 2015.
    put(data / "run" / "gem2014.csv", "run\n");
    EXPECT_EQ(openRead(1), "run\n");
    EXPECT_EQ(fnTable[1].number, 2014);
    put(data / "gem2014.csv", "data\n");
    EXPECT_EQ(openRead(1), "data\n");
    EXPECT_EQ(count(inputList(), "gem2014.csv</a>"), 2);
    EXPECT_NE(prot().find("gem2014.csv</a> gefunden"), std::string::npos);

    fs::remove(data / "gem2014.csv");
    fs::remove(data / "run" / "gem2014.csv");
    std::FILE* f = nullptr;
    EXPECT_THROW(fnOpen(&f, 1), std::runtime_error);
    const std::string p = prot();
    EXPECT_NE(p.find("gem2014.csv nicht gefunden"), std::string::npos);
    EXPECT_NE(p.find("gem2014.csv: No such file or directory"), std::string::npos);
}

TEST_F(FnOpenTest, VariantParentNeedsRegularMarkerFile) {
    // Inputs of three kinds that only the parent directory holds.
    const fs::path parent = data.parent_path();
    put(parent / "bgwr2010.csv", "year\n");
    put(parent / "gem2014.csv", "search\n");
    put(parent / "eckgem.csv", "fixed\n");
    for (int id : {0, 1, 6}) {
        std::FILE* f = nullptr;
        EXPECT_THROW(fnOpen(&f, id), std::runtime_error) << id;
    }
    fs::create_directory(parent / "_variant");
    for (int id : {0, 1, 6}) {
        std::FILE* f = nullptr;
        EXPECT_THROW(fnOpen(&f, id), std::runtime_error) << id;
    }
    fs::remove(parent / "_variant");
    put(parent / "_variant", "");
    EXPECT_EQ(openRead(0), "year\n");
    EXPECT_EQ(fnTable[0].number, 2010);
    EXPECT_EQ(openRead(1), "search\n");
    EXPECT_EQ(openRead(6), "fixed\n");
    const std::string p = prot();
    EXPECT_NE(p.find("<a href=\"../../../eckgem.csv\">../eckgem.csv</a>"), std::string::npos);
    EXPECT_NE(p.find("<a href=\"../../../bgwr2010.csv\" target=_blank>../bgwr2010.csv</a>"), std::string::npos);
    // The data directory's own file wins over the parent's.
    put(data / "eckgem.csv", "own\n");
    EXPECT_EQ(openRead(6), "own\n");
}

// The path named for a fixed input is the one the search opens: the data
// directory's when anything is there (a FIFO, a pipe, a folder, a link loop
// too), else the parent's of a variant. What is there but does not open
// ends the search with the system's reason.
TEST_F(FnOpenTest, InputPathIsWhereTheSearchReads) {
    const fs::path parent = data.parent_path(), own = data / "eckgem.csv";
    put(parent / "_variant", "");
    put(parent / "eckgem.csv", "parent\n");
    using Kind = testutil::SourceKind;
    enum class Other { None, Folder, LinkLoop };
    const struct {
        const char* name;
        std::optional<Kind> source;  // none: nothing there, or other
        Other other;
        const char* refusal;  // null: the input opens
    } cases[] = {{"nothing", {}, Other::None, nullptr},
                 {"file", Kind::File, Other::None, nullptr},
                 {"FIFO", Kind::Fifo, Other::None, nullptr},
                 {"pipe", Kind::Pipe, Other::None, nullptr},
                 {"folder", {}, Other::Folder, "eckgem.csv (mode r): Is a directory"},
                 {"link loop", {}, Other::LinkLoop, "eckgem.csv (mode r): Too many levels of symbolic links"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(own);
        if (c.other == Other::Folder) fs::create_directory(own);
        if (c.other == Other::LinkLoop) fs::create_symlink("eckgem.csv", own);
        std::unique_ptr<testutil::Source> source;
        if (c.source) source = std::make_unique<testutil::Source>(own.string(), "own\n", *c.source);
        const bool there = c.source || c.other != Other::None;
        EXPECT_EQ(fnInputPath("eckgem.csv"), C.datenVerzeichnis + (there ? "" : "../") + "eckgem.csv");
        if (!c.refusal) {
            EXPECT_EQ(openRead(6), c.source ? "own\n" : "parent\n");
            continue;
        }
        std::FILE* f = nullptr;
        const int before = count(prot(), c.refusal);
        EXPECT_THROW(fnOpen(&f, 6), std::runtime_error);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(count(prot(), c.refusal), before + 1);
    }
}

// The probe finds a year series where fnOpen finds it, and reports nothing.
TEST_F(FnOpenTest, YearSeriesFoundWithoutAWord) {
    const fs::path parent = data.parent_path();
    const struct {
        const char* name;
        fs::path file;  // empty: none
        bool variant;
        bool found;
    } cases[] = {
        {"none", {}, false, false},
        {"reftyp.csv", data / "reftyp.csv", false, true},
        {"an earlier year", data / "reft2001.csv", false, true},
        {"a later year", data / "reft2016.csv", false, false},
        {"before the years searched", data / "reft1990.csv", false, false},
        {"parent without _variant", parent / "reftyp.csv", false, false},
        {"parent of a variant", parent / "reft2010.csv", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty()) put(c.file, "x\n");
        if (c.variant) put(parent / "_variant", "");
        const auto reported = [] { return messageCount(MSG_ERROR) + messageCount(MSG_WARNING); };
        const int before = reported();
        EXPECT_EQ(fnYearSeriesFound(23), c.found);
        EXPECT_EQ(reported(), before);
        std::FILE* f = nullptr;
        if (c.found) {
            EXPECT_EQ(openRead(23), "x\n");
        } else {
            EXPECT_THROW(fnOpen(&f, 23), std::runtime_error);
        }
        if (!c.file.empty()) fs::remove(c.file);
        fs::remove(parent / "_variant");
    }
}

TEST_F(FnOpenTest, FixedInputIsListedOncePerRun) {
    put(data / "eckgem.csv", "x\n");
    for (int year : {2015, 2016, 2017}) {
        C.JAHR = year;
        EXPECT_EQ(openRead(6), "x\n");
    }
    EXPECT_EQ(count(inputList(), "eckgem.csv</a>"), 1);
    EXPECT_EQ(fnTable[6].number, -2);
    EXPECT_EQ(count(prot(), "lese <a href=\"../../eckgem.csv\">eckgem.csv</a>"), 3);
}

TEST_F(FnOpenTest, UnresolvedShortcutFallsBackToPlainFile) {
    // Shortcuts cannot be resolved here: a warning, then the plain file.
    put(data / "eckgem.csv", "plain\n");
    put(data / "eckgem.csv.lnk", "L\n");
    put(data / "gem2014.csv", "plain gem\n");
    put(data / "gem2014.csv.lnk", "L\n");
    put(data / "bgwr2015.csv", "plain year\n");
    put(data / "bgwr2015.csv.lnk", "L\n");
    EXPECT_EQ(openRead(6), "plain\n");
    EXPECT_EQ(openRead(1), "plain gem\n");
    EXPECT_EQ(openRead(0), "plain year\n");
    EXPECT_EQ(messageCount(MSG_WARNING), 3);
    EXPECT_NE(prot().find("eckgem.csv.lnk, "), std::string::npos);
    // A shortcut without its plain file: the input is missing.
    fs::remove(data / "eckgem.csv");
    std::FILE* f = nullptr;
    EXPECT_THROW(fnOpen(&f, 6), std::runtime_error);
}

TEST_F(FnOpenTest, ReferenceTableNamesTheAggregateResults) {
    // Table 23 "reft%d" (year shift 1), table 47 "agg%d" numbered by it.
    put(data / "reft2019.csv", "year\n");
    put(data / "reftyp.csv", "fixed\n");
    C.STARTJAHR = C.JAHR = 2020;
    EXPECT_EQ(openRead(FN_REFERENCE_ID), "fixed\n");
    EXPECT_EQ(fnTable[FN_REFERENCE_ID].number, 1);
    char name[64];
    std::FILE* f = nullptr;
    ASSERT_EQ(fnOpen(&f, 47, name, sizeof name), 0);
    std::fclose(f);
    EXPECT_STREQ(name, "agg.csv");
    EXPECT_TRUE(fs::exists(data / "run" / "agg.csv"));

    fs::remove(data / "reftyp.csv");
    EXPECT_EQ(openRead(FN_REFERENCE_ID), "year\n");
    EXPECT_EQ(fnTable[FN_REFERENCE_ID].number, 2019);
    ASSERT_EQ(fnOpen(&f, 47, name, sizeof name), 0);
    std::fclose(f);
    EXPECT_STREQ(name, "agg2019.csv");
}

TEST_F(FnOpenTest, PerRunResultGetsOneHeaderAndOneListEntry) {
    // Table 40 "bewgem": truncated at its first open in the start year.
    put(data / "run" / "bewgem.csv", "old run\n");
    const std::pair<int, const char*> opens[] = {{2015, "a\n"}, {2015, "b\n"}, {2015, "c\n"}, {2016, "d\n"}};
    for (const auto& [year, line] : opens) {
        C.JAHR = year;
        std::FILE* f = nullptr;
        ASSERT_EQ(fnOpen(&f, 40), 0);
        std::fputs(line, f);
        std::fclose(f);
    }
    const std::string text = slurp(data / "run" / "bewgem.csv");
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_EQ(count(text, "VORANT"), 1);
    EXPECT_NE(text.find("a\nb\nc\nd\n"), std::string::npos);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF#", 0), 0u);
    EXPECT_EQ(count(outputList(), "bewgem.csv</a>"), 1);
}

TEST_F(FnOpenTest, PerRunResultWithoutHeaderLinesIsTruncatedOnce) {
    // CSV settings whose header has no lines: only the first open truncates.
    ASSERT_EQ(std::string(os::appDataDir()).rfind(fs::temp_directory_path().string(), 0), 0u);
    const auto settings = [](const char* csv) {
        std::ofstream(std::string(os::appDataDir()) + "/vorant.ini")
            << "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n" << csv;
        readAppIni("test");
    };
    settings("Kommentar=0\nSpaltenname=0\n");
    put(data / "run" / "bewgem.csv", "old run\n");
    for (const auto& [year, line] : {std::pair{2015, "a\n"}, {2015, "b\n"}, {2015, "c\n"}, {2016, "d\n"}}) {
        C.JAHR = year;
        std::FILE* f = nullptr;
        ASSERT_EQ(fnOpen(&f, 40), 0);
        EXPECT_EQ(fnTable[40].lines, 0);
        std::fputs(line, f);
        std::fclose(f);
    }
    settings("Kommentar=1\nSpaltenname=2\n");
    EXPECT_EQ(slurp(data / "run" / "bewgem.csv"), "\xEF\xBB\xBF" "a\nb\nc\nd\n");
}

TEST_F(FnOpenTest, PerReferenceResultAppendsWithinTheRun) {
    // Table 41 "bewgemagg%d" with reference number 1: "bewgemagg.csv",
    // begun anew at its first open in the run.
    fnTable[FN_REFERENCE_ID].number = 1;
    put(data / "run" / "bewgemagg.csv", "earlier\n");
    std::FILE* f = nullptr;
    for (const char* line : {"now\n", "later\n"}) {
        ASSERT_EQ(fnOpen(&f, 41), 0);
        std::fputs(line, f);
        std::fclose(f);
    }
    const std::string text = slurp(data / "run" / "bewgemagg.csv");
    EXPECT_EQ(text.find("earlier"), std::string::npos);
    EXPECT_EQ(count(text, "VORANT"), 1);
    EXPECT_EQ(text.substr(text.size() - 10), "now\nlater\n");
    fs::remove(data / "run" / "bewgemagg.csv");
    ASSERT_EQ(fnOpen(&f, 41), 0);
    std::fclose(f);
    EXPECT_EQ(count(slurp(data / "run" / "bewgemagg.csv"), "VORANT"), 1);
}

// Every result that collects the lines of the run begins anew at its first
// open in the run, whichever year that is, and appends afterwards: an
// earlier run's lines never stay before the new ones, also where deleting
// them at the start failed. A new run begins them anew again.
TEST_F(FnOpenTest, CollectingResultsBeginAnewAtTheirFirstOpenInTheRun) {
    const auto viaTable = [](int id) {
        return [id] {
            std::FILE* f = nullptr;
            EXPECT_EQ(fnOpen(&f, id), 0);
            return f;
        };
    };
    const fs::path lifeTable = data / "run" / "le.csv";
    const struct {
        const char* name;
        fs::path path;
        int firstYear;
        std::function<std::FILE*()> open;
        const char* begun;  // what a file begun anew starts with, once
    } cases[] = {
        {"by reference number", data / "run" / "agg.csv", 2015, viaTable(47),
         "\xEF\xBB\xBF#Bev\xC3\xB6lkerung aggregiert\n#VORANT"},
        {"of the run, first opened after the start year", data / "run" / "zuvolo.csv", 2017, viaTable(51),
         "\xEF\xBB\xBF#Zuzugsvolumen (Ergebnis)\n#VORANT"},
        {"expand copy of year sections, first after the start year", data / "run" / "eckgem.csv", 2016,
         [] { return fnOpenInput(6); }, "\xEF\xBB\xBF# expanded from ../eckgem.csv\n"},
        {"a file of the run's own", lifeTable, 2016,
         [lifeTable] {
             bool fresh = false;
             std::FILE* f = fnOpenRunFile(lifeTable.string(), &fresh);
             if (f && fresh) std::fputs("header\n", f);
             return f;
         },
         "header\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 2; ++run) {
            fnInitTable();
            fnForgetRunFiles();
            fnTable[FN_REFERENCE_ID].number = 1;
            put(c.path, "earlier run\n");
            for (const char* line : {"a\n", "b\n"}) {
                C.JAHR = line[0] == 'a' ? c.firstYear : c.firstYear + 1;
                std::FILE* f = c.open();
                ASSERT_NE(f, nullptr);
                std::fputs(line, f);
                fnCloseCopy(f);
            }
            const std::string text = slurp(c.path);
            EXPECT_EQ(text.rfind(c.begun, 0), 0u) << text;
            EXPECT_EQ(text.find("earlier run"), std::string::npos) << text;
            EXPECT_EQ(count(text, c.begun), 1) << text;
            EXPECT_EQ(text.substr(text.size() - 4), "a\nb\n") << text;
        }
    }
}

TEST_F(FnOpenTest, PerYearResultIsCreatedForEveryYear) {
    // Table 38 "gem%d" (year shift 1) writes the end population of year + 1.
    for (int year : {2015, 2016}) {
        C.JAHR = year;
        std::FILE* f = nullptr;
        ASSERT_EQ(fnOpen(&f, 38), 0);
        std::fclose(f);
        EXPECT_GT(fnTable[38].lines, 0);
    }
    EXPECT_TRUE(fs::exists(data / "run" / "gem2015.csv"));
    EXPECT_TRUE(fs::exists(data / "run" / "gem2016.csv"));
    EXPECT_EQ(count(outputList(), "gem2015.csv</a>"), 1);
    EXPECT_EQ(count(outputList(), "gem2016.csv</a>"), 1);
}

TEST_F(FnOpenTest, OpenClosesTheExpandCopy) {
    put(data / "eckgem.csv", "x\n");
    fnExpandFile = fnOpenInput(6);
    ASSERT_NE(fnExpandFile, nullptr);
    std::fputs("1;2;3\n", fnExpandFile);
    openRead(6);
    EXPECT_EQ(fnExpandFile, nullptr);
    EXPECT_EQ(slurp(data / "run" / "eckgem.csv"), "\xEF\xBB\xBF# expanded from ../eckgem.csv\n1;2;3\n");
    EXPECT_NE(outputList().find("eckgem.csv</a>"), std::string::npos);
}

TEST_F(FnOpenTest, ExpandCopyOfYearSectionTableCollectsEveryYear) {
    // Table 6 "eckgem" has year sections: later years append to the copy.
    for (const auto& [year, line] : {std::pair{2015, "kept\n"}, {2016, "more\n"}}) {
        C.JAHR = year;
        std::FILE* f = fnOpenInput(6);
        ASSERT_NE(f, nullptr);
        std::fputs(line, f);
        fnCloseCopy(f);
        EXPECT_EQ(f, nullptr);
    }
    EXPECT_EQ(slurp(data / "run" / "eckgem.csv"), "\xEF\xBB\xBF# expanded from ../eckgem.csv\nkept\nmore\n");
}

TEST_F(FnOpenTest, RemoveDeletesResultAndIgnoresMissingFile) {
    put(data / "run" / "pyramid.csv", "x\n");
    fnRemove(48);
    EXPECT_FALSE(fs::exists(data / "run" / "pyramid.csv"));
    fnRemove(48);
    EXPECT_EQ(messageCount(MSG_ERROR) + messageCount(MSG_WARNING), 0);
}

TEST_F(FnOpenTest, ExistsWantsRegularFile) {
    put(data / "run" / "a.csv", "");
    fs::create_directory(data / "run" / "d.csv");
    EXPECT_TRUE(fnExists(C.datenVerzeichnis.c_str(), "run", "a.csv"));
    EXPECT_FALSE(fnExists(C.datenVerzeichnis.c_str(), "run", "d.csv"));
    EXPECT_FALSE(fnExists(C.datenVerzeichnis.c_str(), "run", "b.csv"));
}

TEST_F(FnOpenTest, OutputTasksOpenTablesConcurrently) {
    // Three tasks open their per-run tables again and again at the same time.
    const int ids[] = {40, 46, 49};
    std::vector<std::thread> tasks;
    for (int id : ids)
        tasks.emplace_back([id] {
            for (int i = 0; i < 50; ++i) {
                std::FILE* f = nullptr;
                if (fnOpen(&f, id) != 0 || !f) return;
                std::fprintf(f, "%d\n", i);
                std::fclose(f);
            }
        });
    for (std::thread& t : tasks) t.join();
    for (const char* name : {"bewgem.csv", "strom.csv", "bew.csv"}) {
        const std::string text = slurp(data / "run" / name);
        EXPECT_EQ(count(text, "VORANT"), 1) << name;
        EXPECT_NE(text.find("0\n1\n"), std::string::npos) << name;
        EXPECT_NE(text.find("48\n49\n"), std::string::npos) << name;
        EXPECT_EQ(count(outputList(), std::string(name) + "</a>"), 1) << name;
    }
}

// The id of the input table named pattern.
int inputId(const char* pattern) {
    for (int id = 0; id < FN_TABLE_SIZE; ++id)
        if (fnTable[id].pattern == pattern) return id;
    ADD_FAILURE() << pattern << " is no table";
    return 0;
}

// A table is opened again in every period, and two tables may be one input
// under two names: every open of either reads the bytes written once, from a
// file, a pipe behind /dev/fd/N, a FIFO, or a FIFO under a second name (a
// link beside it). An open that waits for a writer is given an empty one.
TEST_F(FnOpenTest, EveryOpenOfATableReadsTheSameBytes) {
    const std::string text = "2015..2020;7\n";
    const struct {
        const char* name;
        testutil::SourceKind kind;
        bool secondName;  // eckstrb.csv a link to eckgeb.csv
    } cases[] = {{"file", testutil::SourceKind::File, true},
                 {"pipe", testutil::SourceKind::Pipe, true},
                 {"FIFO", testutil::SourceKind::Fifo, false},
                 {"FIFO under a second name", testutil::SourceKind::Fifo, true}};
    const int births = inputId("eckgeb"), deaths = inputId("eckstrb");
    const fs::path first = data / "eckgeb.csv", second = data / "eckstrb.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(first);
        fs::remove(second);
        testutil::Source source(first.string(), text, c.kind);
        ASSERT_TRUE(source.ok());
        if (c.secondName) fs::create_symlink("eckgeb.csv", second);
        testutil::WaitBreaker breaker;
        EXPECT_EQ(openRead(births), text);
        source.fed();
        EXPECT_EQ(openRead(births), text);
        if (c.secondName) {
            EXPECT_EQ(openRead(deaths), text);
        }
        EXPECT_FALSE(breaker.waited());
    }
}

// An endless FIFO, of good rows or of bad ones, is refused once it passes the
// limit (lowered to 64 KiB here), naming the table, a fixed one, a year file
// or the start population, whose search ends there although the parent of a
// variant holds the file; nothing of it is kept.
TEST_F(FnOpenTest, EndlessFifoIsRefusedNamingTheTable) {
    const std::size_t limit = os::setInputLimit(64 << 10);
    const struct {
        const char* table;
        const char* file;
        const char* named;
    } tables[] = {{"eckgeb", "eckgeb.csv", "eckgeb.csv (mode r): "},
                  {"strb%d", "strb2015.csv", "/strb2015.csv: "},
                  {"gem%d", "gem2014.csv", "/data/gem2014.csv: "}};
    put(data.parent_path() / "_variant", "");
    for (const auto& t : tables)
        for (const char* row : {"2015..2020;7\n", "x;y\n"}) {
            SCOPED_TRACE(std::string(t.file) + " " + row);
            put(data.parent_path() / t.file, row);
            const fs::path path = data / t.file;
            fs::remove(path);
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            testutil::Feeder writer(path.string(), row, 0, testutil::Feed::Endlessly);
            std::FILE* f = nullptr;
            const int before = count(prot(), std::string(t.named) + "longer than 64 KiB");
            EXPECT_THROW(fnOpen(&f, inputId(t.table)), std::runtime_error);
            writer.join();
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(count(prot(), std::string(t.named) + "longer than 64 KiB, the limit of an input that is not a "
                                                           "regular file"),
                      before + 1);
        }
    os::setInputLimit(limit);
}

// An input that is there but does not open (a folder, a link loop, a file
// without read permission) ends the search with its path and the system's
// reason: a later place or an older year would stand in for it unseen.
// Where nothing is, the search goes on. Root reads every file, so the open
// without read permission is nobody's, in a child, the folders open to it.
TEST_F(FnOpenTest, InputThereButNotOpeningEndsTheSearch) {
    const fs::path parent = data.parent_path();
    put(parent / "_variant", "");
    const struct {
        const char* table;
        fs::path there;  // what does not open
        fs::path later;  // what the search would take instead
        std::string named;
    } tables[] = {
        {"gem%d", data / "gem2014.csv", data / "run" / "gem2014.csv", "/data/gem2014.csv: "},
        {"strb%d", data / "strb2015.csv", data / "strb2013.csv", "/data/strb2015.csv: "},
        {"reft%d", data / "reftyp.csv", data / "reft2014.csv", "/data/reftyp.csv: "},
        {"eckgeb", data / "eckgeb.csv", parent / "eckgeb.csv", "eckgeb.csv (mode r): "},
    };
    const struct {
        const char* name;
        void (*make)(const fs::path&);
        int reason;
    } faults[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR},
        {"link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, ELOOP},
        {"no read permission", [](const fs::path& p) { put(p, "x\n"); fs::permissions(p, fs::perms::none); }, EACCES},
    };
    const bool root = geteuid() == 0;
    if (root) fs::permissions(testutil::processDir(), fs::perms::others_exec, fs::perm_options::add);
    for (const auto& t : tables)
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(t.table) + ", " + fault.name);
            put(t.later, "later\n");
            fault.make(t.there);
            const std::string said = t.named + std::strerror(fault.reason);
            const auto refused = [&] {
                const int before = count(prot(), said);
                std::FILE* f = nullptr;
                EXPECT_THROW(fnOpen(&f, inputId(t.table)), std::runtime_error);
                EXPECT_EQ(f, nullptr);
                EXPECT_EQ(count(prot(), said), before + 1) << prot();
            };
            if (root && fault.reason == EACCES) {
                testutil::runBounded(std::chrono::seconds(60), [&] {
                    ASSERT_EQ(setgid(65534), 0);
                    ASSERT_EQ(setuid(65534), 0);
                    ASSERT_EQ(access(t.there.parent_path().c_str(), X_OK), 0) << "the file's folder is closed";
                    refused();
                });
            } else {
                refused();
            }
            fs::remove(t.there);
            EXPECT_EQ(openRead(inputId(t.table)), "later\n");
            fs::remove(t.later);
        }
}

}  // namespace
