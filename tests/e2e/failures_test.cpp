// Failing runs across the tools: each ends with its exit code and plain
// console lines that name the file, closes the protocol it opened and keeps
// the user's files (a repaired model INI as it was in "<ini>.bak").
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../devnode.h"
#include "runner.h"

namespace {

using e2e::Result;
using e2e::slurp;
namespace fs = std::filesystem;

const char kSetpriv[] = "/usr/bin/setpriv";

class FailingRun : public e2e::RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        settings(work() + "/dst");
    }
    std::string work() const { return dir + "/work"; }
    void settings(const std::string& dstDir) {
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n"
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" + dstDir + "\n");
    }
    // Fresh inputs: the demo town in data/, the statistics records in dst/.
    void inputs() {
        for (const char* d : {"data", "dst", "makro", "nowhere"}) fs::remove_all(work() + "/" + d);
        fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", work() + "/data", fs::copy_options::recursive);
        fs::copy(VORANT_SOURCE_DIR "/examples/dstmak/data", work() + "/dst", fs::copy_options::recursive);
        settings(work() + "/dst");
    }
    void replaceIn(const std::string& path, const std::string& from, const std::string& to) {
        std::string text = slurp(path);
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        writeFile(path, text.replace(at, from.size(), to));
    }
    // The user's files: everything under data/ and dst/ but the run folder,
    // the backup and the console log.
    std::map<std::string, std::string> userFiles() {
        std::map<std::string, std::string> m;
        for (const char* d : {"data", "dst"})
            for (const auto& e : fs::recursive_directory_iterator(work() + "/" + d)) {
                const std::string rel = fs::relative(e.path(), work()).string();
                if (!e.is_regular_file() || rel.rfind("data/demo/", 0) == 0 || e.path().extension() == ".bak" ||
                    e.path().filename() == "prot.tmp")
                    continue;
                m[rel] = slurp(e.path().string());
            }
        return m;
    }
    // The program, as the user nobody when the test runs as root.
    Result program(const std::vector<std::string>& args, bool unprivileged) {
        std::vector<std::string> a = args;
        if (!unprivileged || getuid() != 0) return run(VORANT_BIN, a, {{"PATH", dir + "/config"}});
        a.insert(a.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", VORANT_BIN});
        return run(kSetpriv, a, {{"PATH", dir + "/config"}});
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

TEST_F(FailingRun, EndsLoudNamingTheFileAndLosesNothing) {
    const std::string original = slurp(VORANT_SOURCE_DIR "/examples/demo/data/demo.ini");
    const std::string typo = [&] {
        std::string t = original;
        return t.replace(t.find("ENDJAHR=2039"), 12, "ENDJHR=2039");
    }();
    const std::string dst = work() + "/dst";
    // A full disk (as root only); without it those cases are left out.
    const std::string full = testutil::fullDevice(dir);
    const bool haveFull = !full.empty();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> args;
        bool unprivileged;
        int code;
        std::vector<std::string> console;  // whole lines of standard output or error
        const char* protocol;              // the page that must be closed, or null for none
        std::string log = "";              // a line of dstmak's "prot.tmp"
    };
    const Case cases[] = {
        {"full disk",
         [&] {
             fs::create_directories(work() + "/data/demo");
             fs::create_symlink(full, work() + "/data/demo/gem2025.csv");
         },
         {"vorcor"}, false, 1,
         {"Abbruch der Prognose: data/demo/gem2025.csv: nicht vollständig geschrieben (No space left on device)",
          "zr_gem.csv: vor dem Fehlerabbruch wurde kein Jahr geschrieben, keine Zeitreihe geschrieben, eine frühere "
          "gibt es nicht",
          "vorcor: Fehlerabbruch, siehe data/demo/prot/index.html"},
         "data/demo/prot/index.html"},
        {"read-only run folder",
         [&] {
             fs::create_directories(work() + "/data/demo");
             fs::permissions(work() + "/data/demo", fs::perms::owner_write | fs::perms::group_write |
                                                        fs::perms::others_write, fs::perm_options::remove);
         },
         {"vorcor"}, true, 1, {"Error: CreateDirectory(data/demo/prot) failed with error 13: Permission denied"},
         nullptr},
        {"missing data folder", [] {}, {"vorcor", "-d", "nowhere/"}, false, 1,
         {"vorcor: model INI nowhere/demo.ini not found"}, nullptr},
        {"missing model", [] {}, {"vorcor", "-v", "nosuch"}, false, 1, {"vorcor: model INI data/nosuch.ini not found"},
         nullptr},
        {"typo key in the model INI", [&] { writeFile(work() + "/data/demo.ini", typo); }, {"vorcor"}, false, 0,
         {"data/demo.ini: ENDJAHR=2025 added (default)", "data/demo.ini: ENDJHR removed (unknown key)"},
         "data/demo/prot/index.html"},
        {"short reference row",
         [&] {
             replaceIn(work() + "/data/reftyp.csv", "3301;Nordheide;2;2;2;2;2;1;1;1;1;1;3", "3301;Nordheide;2;2;2;2;2;1;1;1;1;1");
             replaceIn(work() + "/data/demo.ini", "ENDJAHR=2039", "ENDJAHR=2025");
         },
         {"vorcor"}, false, 0, {"reftyp.csv, Zeile 11: \"3301;Nordheide;2;2;2;2;2;1;1;1;1;1\": 12 Spalten statt 13; wie in der Zeile davor: RA=2"},
         "data/demo/prot/index.html"},
        {"full disk of dstmak",
         [&] {
             fs::create_directories(work() + "/makro");
             fs::create_symlink(full, work() + "/makro/bestand_2019.csv");
         },
         {"dstmak", "makro"}, false, 1, {"dstmak: Fehler, siehe " + dst + "/prot.tmp"}, "makro/prot.htm",
         "!e " + work() + "/makro/bestand_2019.csv: nicht vollständig geschrieben\n"},
        {"missing folder of dstmak", [&] { settings(work() + "/nowhere"); }, {"dstmak", "makro"}, false, 1,
         {"dstmak: [RATEN] dirDSTmak " + work() + "/nowhere: No such file or directory"},
         nullptr},
    };
    // The user nobody reaches the folders of the test.
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    fs::permissions(work(), fs::perms::all, fs::perm_options::replace);
    if (getuid() == 0 && access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is needed to drop root's privileges";
    const std::regex markup("<[A-Za-z/][^>]*>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).starts_with("full disk") && !haveFull) continue;
        inputs();
        c.prepare();
        const std::map<std::string, std::string> before = userFiles();
        Result r = program(c.args, c.unprivileged);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        std::vector<std::string> shown = lines(r.out);
        for (const std::string& l : lines(r.err)) shown.push_back(l);
        for (const std::string& want : c.console)
            EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n" << r.out << r.err;
        for (const std::string& l : shown) EXPECT_FALSE(std::regex_search(l, markup)) << l;
        if (c.protocol) {
            const std::string page = slurp(work() + "/" + c.protocol);
            EXPECT_TRUE(page.ends_with("</html>\n")) << c.protocol;
        } else {
            EXPECT_FALSE(fs::exists(work() + "/data/demo/prot"));
            EXPECT_FALSE(fs::exists(work() + "/nowhere"));
            EXPECT_FALSE(fs::exists(work() + "/data/nosuch"));
        }
        if (!c.log.empty()) {
            EXPECT_NE(slurp(dst + "/prot.tmp").find(c.log), std::string::npos) << c.log;
        }
        std::map<std::string, std::string> after = userFiles();
        if (c.code == 0 && std::string(c.name).starts_with("typo")) {
            EXPECT_EQ(slurp(work() + "/data/demo.ini.bak"), typo);
            EXPECT_NE(after["data/demo.ini"], typo);
            after["data/demo.ini"] = typo;
        } else {
            EXPECT_FALSE(fs::exists(work() + "/data/demo.ini.bak"));
        }
        EXPECT_EQ(after, before);
    }
}

}  // namespace
