// The time-series tool run in this process: defaults, options, and every
// failure with its console line, exit code and the output it leaves.
#include "tools/zrgem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/os.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

const fs::path example = fs::path(VORANT_SOURCE_DIR) / "examples/zrgem/data";
const std::string kUsage = "usage: zrgem [-a specs] [-l language] [-o name] [-r] [-h]\n";

std::vector<std::string> lines(const fs::path& p) {
    std::istringstream in(testutil::slurp(p));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// log.htm of the application data folder with its lines' entities read back.
std::string logText() {
    std::string text = testutil::slurp(fs::path(os::appDataDir()) / "log.htm");
    for (const auto& [entity, c] : {std::pair{"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}})
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), 1, c);
    return text;
}

// The tool in this process on a copy of the example, with the application INI
// pointing at it; "./App" is the source tree's.
class ZrgemToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = testutil::testDir() / "data";
        fs::copy(example, data, fs::copy_options::recursive);
        testutil::resetAppSettings();
        resetModellForTest();
        resetMessageState();
        protResetState();
        DD::clear();
        std::ofstream(fs::path(os::appDataDir()) / "vorant.ini")
            << "[DEFAULTS]\nDirectory=" << data.string() << "/\nVersion=demo\n";
    }
    void TearDown() override {
        protResetState();
        resetMessageState();
        resetModellForTest();
        testutil::resetAppSettings();
        DD::clear();
    }
    // The exit code; standard error in err.
    int run(std::vector<std::string> args, std::string* err = nullptr) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::remove(data / "demo/prot.tmp");
        const fs::path cwd = fs::current_path();
        fs::current_path(VORANT_SOURCE_DIR);
        exitCode = -1;
        testing::internal::CaptureStderr();
        { Zrgem tool(static_cast<int>(args.size()), argv.data()); }
        std::string text = testing::internal::GetCapturedStderr();
        fs::current_path(cwd);
        if (err) *err = text;
        return exitCode;
    }
    std::string console() { return testutil::slurp(data / "demo/prot.tmp"); }

    fs::path data;
};

TEST_F(ZrgemToolTest, DefaultsJoinTheBaseYearAndTheForecastYears) {
    ASSERT_EQ(run({}), 0) << console();
    std::vector<std::string> out = lines(data / "demo/zr_gem.csv");
    // The plain base year's 60 lines as they stand, zero lines among them.
    ASSERT_EQ(out.size(), 3u + 60u + 120u);
    EXPECT_EQ(out[0], "\xEF\xBB\xBF#_ohne($i);_ohne($i);_ohne($i);_ohne($i);_ohne($i);");
    EXPECT_EQ(out[3], lines(data / "demo/gem2020.csv")[3]);
    EXPECT_EQ(out.back(), lines(data / "demo/gem2022.csv").back());
    EXPECT_NE(console().find("Zusammenfassung der GEM-Dateien ohne Aggregation"), std::string::npos);
}

TEST_F(ZrgemToolTest, OptionsNameSpecsAndForecastYearsOnly) {
    ASSERT_EQ(run({"-r", "-o", "zr_bezirk", "-a", "$i, bezirk 1 2,\t$i,$i,/5"}), 0) << console();
    std::vector<std::string> out = lines(data / "demo/zr_bezirk.csv");
    ASSERT_GT(out.size(), 3u);
    EXPECT_EQ(out[0], "\xEF\xBB\xBF#_ohne($i);_bezirk 1 2;_ohne($i);_ohne($i);_/5;");
    EXPECT_EQ(out[3].rfind("2021;10;1;1;00;", 0), 0u) << out[3];
    EXPECT_EQ(console().find("gem2020"), std::string::npos);
    EXPECT_NE(console().find("\n> [2021..2022][10..20][1..1][1..2][0..18]\n"), std::string::npos) << console();
}

// The lines of a table that begin with prefix.
std::vector<std::string> linesOf(const std::vector<std::string>& all, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& l : all)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

// A result folder alone: a model INI with STARTJAHR and ENDJAHR only, the
// run folder's gem files and a "key;name;district" reference file with a
// cut. Every mode runs with and without the base year, leaves the model INI
// byte for byte as it was and writes no file but its output and log.
TEST_F(ZrgemToolTest, ResultFolderAloneInEveryMode) {
    std::ofstream(data / "reftyp.csv") << "#!cut(2)\n#key;name;district\n101;Mitte;10\n102;Nord;20\n";
    const std::string ini = testutil::slurp(data / "demo.ini");
    ASSERT_NE(ini.find("\nSTARTJAHR=2021\nENDJAHR=2022\n"), std::string::npos) << ini;
    ASSERT_EQ(std::count(ini.begin(), ini.end(), '='), 2) << ini;
    const auto before = testutil::filesBelow(data, {"zr_gem.csv", "prot.tmp"});
    const std::vector<std::string> baseYear = linesOf(lines(data / "demo/gem2020.csv"), "2020;");
    ASSERT_EQ(baseYear.size(), 60u);
    const struct {
        const char* specs;
        const char* baseYearLine;  // null: copied, the base year's lines as they stand
    } cases[] = {
        {"$i,$i,$i,$i,$i", nullptr},
        {"$i,$i,$i,$i,/1", nullptr},
        {"$i,reftyp 1 3,$i,$i,$i", "2020;10;1;1;00;59"},
        {"$i,,,,", "2020;896"},
        {"$i,$i,1,$i,^90", "2020;10201;1;2;90;2"},
    };
    for (const auto& c : cases)
        for (const bool withBaseYear : {true, false}) {
            SCOPED_TRACE(std::string(c.specs) + (withBaseYear ? "" : " -r"));
            std::vector<std::string> args = {"-a", c.specs};
            if (!withBaseYear) args.push_back("-r");
            ASSERT_EQ(run(args), 0) << console();
            const std::vector<std::string> out = lines(data / "demo/zr_gem.csv");
            const std::vector<std::string> written = linesOf(out, "2020;");
            if (!withBaseYear) EXPECT_TRUE(written.empty());
            else if (!c.baseYearLine) EXPECT_EQ(written, baseYear);
            else EXPECT_NE(std::find(written.begin(), written.end(), c.baseYearLine), written.end()) << console();
            EXPECT_FALSE(linesOf(out, "2022;").empty());
            EXPECT_EQ(testutil::filesBelow(data, {"zr_gem.csv", "prot.tmp"}), before);
        }
    EXPECT_EQ(testutil::slurp(data / "demo.ini"), ini);
    EXPECT_FALSE(fs::exists(data / "demo.ini.bak"));
}

// An area table where the forecast finds it (reftyp.csv, else the year file
// of the base year) holds the areas of a plain base year, as the forecast's
// start population must: in every mode one it lacks stops the join at its
// line and cell, one damaged line does not turn the check off, and with
// every area there the series is what it is without the table. Where the
// file has the area table's columns in no line, or the model INI does not
// load, a warning says that the areas were not checked.
TEST_F(ZrgemToolTest, PlainBaseYearAreasMustBeInTheAreaTableBesideIt) {
    const std::string specs[] = {"$i,$i,$i,$i,$i", "$i,$i,$i,$i,/5"};
    // The lines after the banner, which holds the time.
    const auto dataLines = [](const fs::path& p) {
        std::vector<std::string> all = lines(p);
        return std::vector<std::string>(all.begin() + std::min<std::size_t>(2, all.size()), all.end());
    };
    std::map<std::string, std::vector<std::string>> without;
    for (const std::string& s : specs) {
        ASSERT_EQ(run({"-a", s}), 0) << console();
        without[s] = dataLines(data / "demo/zr_gem.csv");
        ASSERT_GT(without[s].size(), 60u);
    }
    const auto areas = [](std::initializer_list<const char*> codes) {
        std::string text;
        for (const char* c : codes) text += std::string(c) + ";Gebiet;1;1;1;1;1;1;1;1;1;1;1\n";
        return text;
    };
    const std::string ini = testutil::slurp(data / "demo.ini");
    const std::string lacking = "gem2020.csv, Zeile 44: \"2020;10201;1;1;0;5\": ";
    const std::string unknown = lacking + "unbekanntes Gebietskennzeichen 10201 in Zelle \"10201\"\n";
    const std::string notChecked = "!wzrgem: " + data.string() + "/demo/gem2020.csv: Gebiete nicht geprüft, ";
    const struct {
        const char* name;
        const char* file;
        std::string text;
        std::string line;  // on the console; "!e" at its start: the join stops
        std::string modelIni = {};  // added to demo.ini
    } cases[] = {
        {"an area lacking", "reftyp.csv", areas({"10101", "10102"}), "!ezrgem: " + data.string() + "/demo/" + unknown},
        {"every area", "reftyp.csv", areas({"10101", "10102", "10201"}), ""},
        {"year file", "reft2020.csv", areas({"10101", "10102"}), "!ezrgem: " + data.string() + "/demo/" + unknown},
        {"year file, every area", "reft2020.csv", areas({"10101", "10102", "10201"}), ""},
        {"cut", "reftyp.csv", "#! cut(2)\n" + areas({"101"}),
         "!ezrgem: " + data.string() + "/demo/" + lacking + "Gebietskennzeichen 10201 nicht als 102 in REFTYP in Zelle \"10201\"\n"},
        {"cut, every area", "reftyp.csv", "#! cut(2)\n" + areas({"101", "102"}), ""},
        {"first line of 4 columns", "reftyp.csv", "10101;Gebiet;1;1\n" + areas({"10102"}),
         "!ezrgem: " + data.string() + "/demo/" + unknown},
        {"first line of 11 columns", "reftyp.csv", "10101;Gebiet;1;1;1;1;1;1;1;1;1\n" + areas({"10102"}),
         "!ezrgem: " + data.string() + "/demo/" + unknown},
        {"first line ;", "reftyp.csv", ";\n" + areas({"10101", "10102"}), "!ezrgem: " + data.string() + "/demo/" + unknown},
        {"reference file", "reftyp.csv", "#!cut(2)\n#key;name;district\n101;Mitte;10\n",
         notChecked + data.string() + "/reftyp.csv hat in keiner Zeile die Spalten der Gebietstabelle\n"},
        {"model INI that does not load", "reftyp.csv", areas({"10101", "10102"}),
         notChecked + "es fehlt das Modell " + data.string() + "/demo.ini, das sich nicht laden lässt\n",
         "[METHODE]\nNEUBAU=D9\n"},
    };
    for (const auto& c : cases)
        for (const std::string& s : specs) {
            SCOPED_TRACE(std::string(c.name) + " " + s);
            for (const char* f : {"reftyp.csv", "reft2020.csv"}) fs::remove(data / f);
            std::ofstream(data / c.file) << c.text;
            std::ofstream(data / "demo.ini") << ini << c.modelIni;
            fs::remove(data / "demo/zr_gem.csv");
            const bool stops = c.line.rfind("!e", 0) == 0;
            EXPECT_EQ(run({"-a", s}), stops ? 1 : 0) << console();
            if (!c.line.empty()) {
                EXPECT_NE(console().find("\n" + c.line), std::string::npos) << console();
            }
            EXPECT_EQ(console().find("!e"), stops ? console().find("\n" + c.line) + 1 : std::string::npos) << console();
            if (stops) EXPECT_FALSE(fs::exists(data / "demo/zr_gem.csv"));
            else EXPECT_EQ(dataLines(data / "demo/zr_gem.csv"), without[s]);
        }
}

// A base year written with ranges is read as the forecast reads it, with the
// sizes of the model INI and the area table, in both modes; the model INI,
// however few keys it holds, stays as it was. Where the read cannot be done
// the tool writes nothing and names the table and what it needs.
TEST_F(ZrgemToolTest, RangedBaseYearInBothModes) {
    const std::string ini = "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\n[METHODE]\nNAG=92\nNBG=1\nNGG=2\n";
    std::ofstream(data / "demo.ini") << ini;
    std::ofstream(data / "gem2020.csv") << "#Jahr;Gebiet;BG;GG;AG;Anzahl\n2020;10101..10201;1;1..2;0..91;1\n";
    const std::string areas = "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n"
                              "10101;Altstadt;1;1;1;1;1;1;1;1;1;1;1\n"
                              "10102;Hafen;1;1;1;1;1;1;1;1;1;1;1\n"
                              "10201;Nordfeld;1;1;1;1;1;1;1;1;1;1;2\n";
    std::ofstream(data / "reftyp.csv") << areas;
    const auto before = testutil::filesBelow(data, {"zr_gem.csv", "zr_sum.csv", "prot.tmp"});

    ASSERT_EQ(run({"-o", "zr_sum", "-a", "$i,,,,"}), 0) << console();
    EXPECT_EQ(linesOf(lines(data / "demo/zr_sum.csv"), "2020;"), std::vector<std::string>{"2020;552"});
    ASSERT_EQ(run({}), 0) << console();
    const std::vector<std::string> copied = linesOf(lines(data / "demo/zr_gem.csv"), "2020;");
    ASSERT_EQ(copied.size(), 3u * 2u * 92u);
    EXPECT_EQ(copied.front(), "2020;10101;1;1;00;1");
    EXPECT_EQ(copied.back(), "2020;10201;1;2;91;1");
    EXPECT_EQ(testutil::filesBelow(data, {"zr_gem.csv", "zr_sum.csv", "prot.tmp"}), before);
    EXPECT_FALSE(fs::exists(data / "demo.ini.bak"));

    const std::string need = "!ezrgem: " + data.string() +
                             "/gem2020.csv, Zeile 2: \"2020;10101..10201;1;1..2;0..91;1\": Zelle \"10101..10201\" ist in Tabellenschreibweise geschrieben (Bereiche, Variablen, "
                             "Anweisungen) und braucht zum Lesen ";
    const struct {
        const char* name;
        std::string ini, areas, line;
        const char* logged;  // what log.htm holds besides the stop: the fault of the model INI
    } cases[] = {
        {"model", ini + "NTYA=x\n", areas, need + "das Modell " + data.string() + "/demo.ini, das sich nicht laden lässt",
         "/demo.ini [METHODE] NTYA=x: not a number"},
        {"no area table", ini, "", need + "die Gebietstabelle " + data.string() + "/reftyp.csv", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(data / "demo.ini") << c.ini;
        fs::remove(data / "reftyp.csv");
        if (!c.areas.empty()) std::ofstream(data / "reftyp.csv") << c.areas;
        fs::remove(data / "demo/zr_gem.csv");
        fs::remove(fs::path(os::appDataDir()) / "log.htm");
        EXPECT_EQ(run({}), 1);
        EXPECT_NE(console().find("\n" + c.line + "\n"), std::string::npos) << console();
        // The only error line, also in log.htm: no file the user never named.
        EXPECT_EQ(console().find("!e"), console().find("\n" + c.line + "\n") + 1) << console();
        EXPECT_EQ(console().find("No such file"), std::string::npos) << console();
        const std::string log = testutil::slurp(fs::path(os::appDataDir()) / "log.htm");
        EXPECT_NE(logText().find(c.line.substr(2) + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("No such file"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(data / "demo/zr_gem.csv"));
        EXPECT_EQ(testutil::slurp(data / "demo.ini"), c.ini);
        EXPECT_FALSE(fs::exists(data / "demo.ini.bak"));
    }
}

// Every failure ends with exit code 1 and one line naming the fault; the
// output of an earlier run stays as it was, and no temporary file is left.
TEST_F(ZrgemToolTest, FailuresEndWithExitCodeOne) {
    const std::string ref = data.string() + "/bezirk.csv";
    const std::string folder = data.string() + "/demo/";
    const std::string bezirk = "$i,bezirk 1 2,$i,$i,$i";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;         // below the data directory, replaced by text when set
        const char* text;         // null: the file removed
        std::string consoleLine;  // in prot.tmp and log.htm, or on standard error when it starts with "usage"
        bool areaTable = false;   // reftyp.csv of the example's three areas beside
    } cases[] = {
        {"year file", {}, "demo/gem2021.csv", nullptr,
         "!ezrgem open " + folder + "gem2021.csv: No such file or directory"},
        {"value cell", {"-o", "zr_gem", "-a", "$i,,,,"}, "demo/gem2021.csv", "2021;10101;1;1;0;abc\n",
         "!ezrgem: " + folder + "gem2021.csv, Zeile 1: \"2021;10101;1;1;0;abc\": Spalte 6: \"abc\" ist keine Zahl"},
        {"value cell, copied", {}, "demo/gem2022.csv", "#x\n2022;10101;1;1;0;12x\n",
         "!ezrgem: " + folder + "gem2022.csv, Zeile 2: \"2022;10101;1;1;0;12x\": Spalte 6: \"12x\" ist keine Zahl"},
        {"value cell of the base year", {"-a", "$i,$i,$i,$i,/5"}, "demo/gem2020.csv", "2020;10101;1;1;0;\n",
         "!ezrgem: " + folder + "gem2020.csv, Zeile 1: \"2020;10101;1;1;0;\": Zeile ohne Wertzelle (Spalte 6 leer)"},
        // Text before a key's digits, summed or copied.
        {"key cell, summed", {"-a", "$i,$i,$i,$i,/5"}, "demo/gem2021.csv", "2021;10102;1;1;0;5\n2021;\xc2\xa0" "10102;1;1;0;31\n",
         "!ezrgem: " + folder + "gem2021.csv, Zeile 2: \"2021;\\u00a010102;1;1;0;31\": Text vor dem Index in Zelle "
         "\"\\u00a010102\""},
        {"key cell, copied", {}, "demo/gem2021.csv", "2021;- 10102;1;1;0;31\n",
         "!ezrgem: " + folder + "gem2021.csv, Zeile 1: \"2021;- 10102;1;1;0;31\": Text vor dem Index in Zelle \"- 10102\""},
        // A data line without its value column, copied or summed.
        {"short line, copied", {}, "demo/gem2021.csv", "2021;10101;1;1;0;5\n2021;10102\n",
         "!ezrgem: gem2021.csv, Zeile 2: \"2021;10102\": nur 2 von 6 Datenspalten"},
        {"short line, summed", {"-a", "$i,$i,$i,$i,/5"}, "demo/gem2021.csv", "2021;10101;1;1;0;5\n2021;10102\n",
         "!ezrgem: gem2021.csv, Zeile 2: \"2021;10102\": nur 2 von 6 Datenspalten"},
        // A last line cut where its writer stopped, right after the separator before its value.
        {"cut line, copied", {}, "demo/gem2021.csv", "2021;10101;1;1;0;5\n2021;10102;1;1;0;",
         "!ezrgem: gem2021.csv, Zeile 2: \"2021;10102;1;1;0;\": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)"},
        {"cut line of the base year, summed", {"-a", "$i,$i,$i,$i,/5"}, "demo/gem2020.csv", "2020;10101;1;1;0;",
         "!ezrgem: gem2020.csv, Zeile 1: \"2020;10101;1;1;0;\": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)"},
        // The stops of a base year read as the forecast reads its start population.
        {"area of the base year", {}, "demo/gem2020.csv", "2020;10101;1;1;0;5\n2020;10199;1;1;1;10\n",
         "!ezrgem: " + folder + "gem2020.csv, Zeile 2: \"2020;10199;1;1;1;10\": unbekanntes Gebietskennzeichen 10199 in Zelle \"10199\"",
         true},
        {"hexadecimal value of the base year", {}, "demo/gem2020.csv", "2020;10101;1;1;0;0x1\n",
         "!ezrgem: " + folder + "gem2020.csv, Zeile 1: \"2020;10101;1;1;0;0x1\": Wertzelle \"0x1\": keine Dezimalzahl"},
        {"text after the expression", {}, "demo/gem2020.csv", "2020;10101;1;1;0;1..2\n",
         "!ezrgem: " + folder + "gem2020.csv, Zeile 1: \"2020;10101;1;1;0;1..2\": Text nach dem Ausdruck in Zelle \"1..2\""},
        {"unknown name", {}, "demo/gem2020.csv", "2020;10101;1;1;0;x\n",
         "!ezrgem: " + folder + "gem2020.csv, Zeile 1: 2020;10101;1;1;0;x: parser error: unknown function: x"},
        {"endless value", {}, "demo/gem2020.csv", "2020;10101;1;1;0;1/0\n",
         "!ezrgem: " + folder + "gem2020.csv, Zeile 1: \"2020;10101;1;1;0;1/0\": Ausdruck \"1/0\" liefert Wert \"inf\""},
        {"key beyond 64 bits", {}, "demo/gem2020.csv", "2020;99999999999999999999;1;1;0;5\n",
         "!ezrgem: " + folder + "gem2020.csv, Zeile 1: \"2020;99999999999999999999;1;1;0;5\": Index in Zelle \"99999999999999999999\" liegt außerhalb 0 .. 9223372036854775807"},
        {"empty year file", {}, "demo/gem2022.csv", "", "!ezrgem: " + folder + "gem2022.csv: keine Datenzeile"},
        {"base year of comments", {}, "demo/gem2020.csv", "#Jahr\n#x\n",
         "!ezrgem: " + folder + "gem2020.csv: keine Datenzeile"},
        {"short line", {"-a", bezirk}, "bezirk.csv", "#!cut(2)\n101;10\n102\n",
         "!ezrgem: Referenzdatei " + ref + ", Zeile 3: \"102\": Spalte 1 oder 2 fehlt (1 Felder)"},
        {"cut reference line", {"-a", bezirk}, "bezirk.csv", "#!cut(2)\n101;10\n102;",
         "!ezrgem: Referenzdatei " + ref + ", Zeile 3: \"102;\": die Datei endet in der Zeile nach Spalte 2 von 2 (abgeschnitten)"},
        {"missing key", {"-a", bezirk}, "bezirk.csv", "#!cut(2)\n101;10\n", "!ezrgem: missing key 102 (10201 / 100) in bezirk 1 2"},
        {"reference value", {"-a", bezirk}, "bezirk.csv", "#!cut(2)\n101;10;Mitte\n102;x;Nord\n",
         "!ezrgem: Referenzdatei " + ref + ", Zeile 3: \"102;x;Nord\": Spalte 2: \"x\" ist keine ganze Zahl"},
        {"cut()", {"-a", bezirk}, "bezirk.csv", "#!cut()\n101;10\n",
         "!ezrgem: Referenzdatei " + ref + ", Zeile 1: \"#!cut()\": ungültiges cut in \"#!cut()\""},
        {"bad option", {"-x"}, nullptr, nullptr, kUsage + "zrgem: unbekannte Option -x"},
        {"no argument", {"-o"}, nullptr, nullptr, kUsage + "zrgem: Option -o ohne Wert"},
        {"blank name", {"-o", " \t"}, nullptr, nullptr, kUsage + "zrgem: Option -o ohne Wert"},
        {"word option", {"--bogus", "-r", "-q"}, nullptr, nullptr,
         kUsage + "zrgem: unbekannte Option --bogus\nzrgem: unbekannte Option -q"},
        {"word left", {"-r", "x"}, nullptr, nullptr, kUsage + "zrgem: Argument x ist keine Option"},
        {"four specs", {"-a", "$i,$i,$i,$i"}, nullptr, nullptr, kUsage + "zrgem: 4 key specs, 5 needed"},
        {"/0", {"-a", "$i,$i,$i,$i,/0"}, nullptr, nullptr,
         kUsage + "zrgem: invalid key spec \"/0\": division by 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::copy(example, data, fs::copy_options::recursive);
        ASSERT_EQ(run({}), 0) << console();
        const std::string earlier = testutil::slurp(data / "demo/zr_gem.csv");
        if (c.file && c.text) std::ofstream(data / c.file) << c.text;
        else if (c.file) fs::remove(data / c.file);
        if (c.areaTable)
            std::ofstream(data / "reftyp.csv") << "10101;Altstadt;1;1;1;1;1;1;1;1;1;1;1\n10102;Hafen;1;1;1;1;1;1;1;1;1;1;1\n"
                                                   "10201;Nordfeld;1;1;1;1;1;1;1;1;1;1;2\n";
        const fs::path log = fs::path(os::appDataDir()) / "log.htm";
        fs::remove(log);
        const auto before = testutil::filesBelow(data, {"prot.tmp"});
        std::string err;
        EXPECT_EQ(run(c.args, &err), 1);
        if (c.consoleLine.rfind("usage", 0) == 0) {
            EXPECT_EQ(err, c.consoleLine + "\n");
            EXPECT_EQ(console(), "");
        } else {
            EXPECT_NE(console().find("\n" + c.consoleLine + "\n"), std::string::npos) << console();
            // Every stop takes one route: the console, prot.tmp and log.htm.
            EXPECT_NE(logText().find(c.consoleLine.substr(2) + "\n"), std::string::npos) << logText();
        }
        EXPECT_EQ(testutil::slurp(data / "demo/zr_gem.csv"), earlier);
        EXPECT_EQ(testutil::filesBelow(data, {"prot.tmp"}), before);
    }
}

// Without a model the tool names what it looked for and writes nothing.
TEST_F(ZrgemToolTest, MissingModelNamesWhereItLooked) {
    const fs::path appIni = fs::path(os::appDataDir()) / "vorant.ini";
    const struct {
        const char* name;
        std::string appIniText;  // empty: no application INI
        std::string line;
    } cases[] = {
        {"no application INI", "", "zrgem: no model: application INI " + appIni.string() + " not found"},
        {"no version", "[DEFAULTS]\nDirectory=" + data.string() + "/\n",
         "zrgem: no model: no [DEFAULTS] Version in " + appIni.string()},
        {"no model INI", "[DEFAULTS]\nDirectory=" + data.string() + "/\nVersion=nosuch\n",
         "zrgem: model INI " + data.string() + "/nosuch.ini not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetModellForTest();
        fs::remove(appIni);
        if (!c.appIniText.empty()) std::ofstream(appIni) << c.appIniText;
        fs::remove(fs::path(os::appDataDir()) / "log.htm");
        std::string err;
        EXPECT_EQ(run({}, &err), 1);
        EXPECT_EQ(err, c.line + "\n");
        EXPECT_NE(testutil::slurp(fs::path(os::appDataDir()) / "log.htm").find(c.line + "\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(data / "nosuch"));
        EXPECT_FALSE(fs::exists(data / "demo/zr_gem.csv"));
    }
}

// A run folder that cannot be made is a stop on the console and in log.htm.
TEST_F(ZrgemToolTest, RunFolderThatCannotBeMadeStops) {
    // The model "run", whose run folder is a file.
    fs::copy_file(data / "demo.ini", data / "run.ini");
    std::ofstream(data / "run") << "";
    std::ofstream(fs::path(os::appDataDir()) / "vorant.ini")
        << "[DEFAULTS]\nDirectory=" << data.string() << "/\nVersion=run\n";
    const fs::path log = fs::path(os::appDataDir()) / "log.htm";
    fs::remove(log);
    std::string err;
    EXPECT_EQ(run({}, &err), 1);
    const std::string line = "zrgem: Verzeichnis " + data.string() + "/run: Not a directory\n";
    EXPECT_EQ(err, line);
    EXPECT_NE(testutil::slurp(log).find(line), std::string::npos) << testutil::slurp(log);
    EXPECT_EQ(testutil::slurp(data / "run"), "");
}

}  // namespace
