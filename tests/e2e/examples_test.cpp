// Every tool's example run as a process: no output, protocol or log holds the
// "[key]" that the dictionary gives for a key it lacks.
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;
using e2e::slurp;

const fs::path source = VORANT_SOURCE_DIR;

class Examples : public e2e::RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        work = dir + "/work";
        fs::copy(source / "App", work + "/App");
    }
    // The application INI of one run, then the run.
    void tool(const std::string& ini, const std::vector<std::string>& args) {
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n" + ini);
        Result r = run(VORANT_BIN, args, {{"PATH", dir + "/config"}});
        EXPECT_EQ(r.code, 0) << args[0] << "\n" << r.out << r.err;
    }
    std::string work;
};

// A dictionary key left as its "[key]": a bracket around a name that begins
// with a letter and does not end in a blank (echo lines pad their values).
std::set<std::string> missingKeys(const std::string& text) {
    static const std::regex mark(R"(\[([A-Za-z_\x80-\xff][^\[\]\n<>=:]*[^\[\]\n<>=: ]|[A-Za-z_\x80-\xff])\])");
    std::set<std::string> keys;
    for (std::sregex_iterator it(text.begin(), text.end(), mark), end; it != end; ++it) keys.insert((*it)[1]);
    return keys;
}

// Bracketed texts that are no marks: the texts of the dictionary (shown as
// "[text]" on purpose) and the section names of the INI files below tops.
std::set<std::string> bracketedOnPurpose(const std::vector<std::string>& tops) {
    std::set<std::string> names;
    const std::string dict = slurp((source / "App/datadict_de.xml").string());
    static const std::regex text(R"(<k id="[^"]*">([^<]*)</k>)");
    for (std::sregex_iterator it(dict.begin(), dict.end(), text), end; it != end; ++it) names.insert((*it)[1]);
    static const std::regex section(R"((?:^|\n)\[([^\]\n]+)\])");
    for (const std::string& top : tops)
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            if (e.path().extension() != ".ini") continue;
            const std::string ini = slurp(e.path().string());
            for (std::sregex_iterator it(ini.begin(), ini.end(), section), end; it != end; ++it)
                names.insert((*it)[1]);
        }
    return names;
}

TEST(ExampleKeys, MarkOfAMissingKey) {
    EXPECT_EQ(missingKeys("#VORANT [Au\xc3\x9f" "enwegzug] : Mon\n[Vorlage fuer Eingabedatei reftya.csv] [x]"),
              (std::set<std::string>{"Au\xc3\x9f" "enwegzug", "Vorlage fuer Eingabedatei reftya.csv", "x"}));
    EXPECT_EQ(missingKeys("[7         ] R02\n[abc       ] [2019..2021] [i=1:5] [0:100] set cbrange[1:2]"),
              std::set<std::string>{});
}

TEST_F(Examples, NoOutputHoldsAMissingKey) {
    fs::copy(source / "examples/demo/data", work + "/data");
    tool("[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n", {"vorcor", "-v", "demo"});

    fs::copy(source / "examples/zrgem/data", work + "/zr", fs::copy_options::recursive);
    tool("[DEFAULTS]\nDirectory=zr/\nVersion=demo\n", {"zrgem", "-o", "zr_gem", "-a", "$i,$i,$i,$i,/5"});

    fs::create_directories(work + "/hh");
    for (const char* f : {"dstbest.txt", "gem.csv", "reftyp.csv"})
        fs::copy(source / "examples/hhprog" / f, work + "/hh");
    // As the README runs it: hhprog.ini (none) from the working folder.
    tool("", {"hhprog", "-d", "hh/", "-Q", "1", "-P", "1", "-F", "3", "-T", "2"});

    fs::copy(source / "examples/dstmak/data", work + "/dst");
    for (const char* mode : {"list", "makro", "indi"})
        tool("[RATEN]\ndirDSTmak=" + work + "/dst\nANST=1\n", {"dstmak", mode});

    tool("", {"orvelt", (source / "examples/orvelt/table.csv").string(), work + "/orvelt.csv"});

    fs::create_directories(work + "/map");
    for (const char* f : {"bezirke.shp", "bezirke.shx", "bezirke.dbf", "bezirke.csv"})
        fs::copy(source / "examples/shp2plt" / f, work + "/map");
    tool("", {"shp2plt", "-s", "map/bezirke", "-a", "2:7,5,15", "-t", "3,-1", "-g", "svg:400"});
    tool("", {"shp2plt", "-s", "map/bezirke", "-x", "map/bezirke.csv", "-a", "4:7,5,15", "-t", "2",
              "-d", "3,4,5:2,0.01,30", "-g", "pngcairo:400"});

    // One output or protocol of every tool is among the files read.
    std::set<std::string> want = {work + "/data/demo/prot/index.html", work + "/zr/demo/zr_gem.csv",
                                  work + "/hh/Prognose/index.html",    work + "/makro/prot.htm",
                                  work + "/makro/reftya_roh.csv",      work + "/dst/indikator.csv",
                                  work + "/orvelt.csv",                work + "/map/bezirke.plt",
                                  work + "/map/bezirke.tmp",           dir + "/config/vorant/log.txt"};
    const std::set<std::string> onPurpose = bracketedOnPurpose({work, dir + "/config"});
    std::map<std::string, std::string> found;  // a missing key and the first file that shows it
    for (const std::string& top : {work, dir + "/config"}) {
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            // Inputs: the App folder's files and the INI files (whose sections are bracketed).
            if (name == "datadict_de.xml" || name == "style.css" || name == "constant.csv" ||
                e.path().extension() == ".ini")
                continue;
            const std::string text = slurp(e.path().string());
            if (text.find('\0') != std::string::npos) continue;  // images, shapes
            want.erase(e.path().string());
            for (const std::string& key : missingKeys(text))
                if (!onPurpose.count(key)) found.emplace(key, e.path().string());
        }
    }
    EXPECT_EQ(found, (std::map<std::string, std::string>{}));
    EXPECT_EQ(want, std::set<std::string>{});
}

}  // namespace
