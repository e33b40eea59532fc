// The installed program (cmake --install into a fresh prefix) started from an
// empty working folder: every tool finds the run-time folder of the program;
// without one, the tools that read it stop with one line and write nothing.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;

class Installed : public e2e::RunnerTest {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/vorant_install_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        prefix = tmpl;
        const std::string cmd = std::string("'") + VORANT_CMAKE + "' --install '" + VORANT_BUILD_DIR + "' --prefix '" +
                                prefix + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() { fs::remove_all(prefix); }

    void SetUp() override {
        RunnerTest::SetUp();
        ASSERT_TRUE(fs::exists(prefix + "/bin/vorant"));
        ASSERT_TRUE(fs::exists(prefix + "/share/vorant/App/datadict_de.xml"));
        const std::string src = VORANT_SOURCE_DIR "/examples/";
        fs::create_directories(in());
        fs::copy(src + "demo/data", in() + "/data", fs::copy_options::recursive);
        fs::copy(src + "zrgem/data", in() + "/zr", fs::copy_options::recursive);
        fs::copy(src + "dstmak/data", in() + "/dst", fs::copy_options::recursive);
        fs::copy(src + "hhprog", in() + "/hh", fs::copy_options::recursive);
        fs::copy(src + "shp2plt", in() + "/shp", fs::copy_options::recursive);
        fs::remove_all(in() + "/hh/Quoten");
        fs::remove_all(in() + "/hh/Prognose");
        // Five years of the demo town without charts.
        std::string ini = e2e::slurp(in() + "/data/demo.ini");
        ini.replace(ini.find("ENDJAHR=2039"), 12, "ENDJAHR=2029");
        ini.replace(ini.find("PLOT_DATEN=2"), 12, "PLOT_DATEN=0");
        writeFile(in() + "/data/demo.ini", ini);
    }
    static std::string prefix;
    std::string in() const { return dir + "/in"; }
    // The application INI for a data directory (and model name).
    void appIni(const std::string& data, const std::string& more = "") {
        writeFile(dir + "/config/vorant/vorant.ini", "[DEFAULTS]\nDirectory=" + data + "/\nVersion=demo\nRelease=2.1.7\n"
                                                     "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n" + more);
    }
    // The tools that read the run-time folder, each on its example.
    struct Tool {
        const char* name;
        std::vector<std::string> args;
        std::string data, more;
    };
    std::vector<Tool> tools() const {
        return {
            {"vorcor", {"vorcor"}, in() + "/data", ""},
            {"zrgem", {"zrgem"}, in() + "/zr", ""},
            {"dstmak", {"dstmak", "makro"}, in(), "[RATEN]\ndirDSTmak=" + in() + "/dst\nANST=1\n"},
            {"hhprog", {"hhprog", "-d", in() + "/hh/", "-Q", "1", "-P", "0", "-F", "3", "-T", "2"}, in(), ""},
        };
    }
    // Every file below in() and the working folder with its content.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> m;
        for (const std::string& top : {in(), dir + "/work"})
            for (const auto& e : fs::recursive_directory_iterator(top))
                m[e.path().string()] = e.is_regular_file() ? e2e::slurp(e.path().string()) : "<dir>";
        return m;
    }
};

std::string Installed::prefix;

// A result table whose header came from no dictionary holds "[key]" placeholders.
void expectRealHeader(const std::string& path) {
    const std::string text = e2e::slurp(path);
    ASSERT_FALSE(text.empty()) << path;
    const std::string head = text.substr(0, text.find('\n', text.find('\n') + 1));
    EXPECT_EQ(head.find('['), std::string::npos) << path << ": " << head;
}

TEST_F(Installed, EveryToolRunsFromAnEmptyFolder) {
    const std::string bin = prefix + "/bin/vorant";
    for (const Tool& t : tools()) {
        SCOPED_TRACE(t.name);
        appIni(t.data, t.more);
        Result r = run(bin, t.args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
    }
    EXPECT_NE(e2e::slurp(in() + "/data/demo/prot/index.html").find("Ende der Prognose"), std::string::npos);
    expectRealHeader(in() + "/data/demo/gem2029.csv");
    expectRealHeader(in() + "/zr/demo/zr_gem.csv");
    expectRealHeader(in() + "/makro/bestand_2019.csv");
    EXPECT_TRUE(fs::exists(in() + "/hh/Quoten/q.csv"));

    // The tools without a run-time folder.
    fs::create_directories(dir + "/config/vorant");
    Result r = run(bin, {"orvelt", VORANT_SOURCE_DIR "/examples/orvelt/table.csv", dir + "/adjusted.csv"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = run(bin, {"shp2plt", "-s", in() + "/shp/bezirke", "-a", "2:7,5,15", "-g", "svg:400"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(in() + "/shp/bezirke.plt"));
    EXPECT_TRUE(fs::is_empty(dir + "/work"));
}

// No run-time folder anywhere, or one without the dictionary: exit 1, one
// line naming the paths tried, and every file as it was (tables written by an
// earlier good run included).
TEST_F(Installed, WithoutDictionaryEveryToolStopsBeforeWriting) {
    const std::string bare = dir + "/bare/bin/vorant";
    fs::create_directories(dir + "/bare/bin");
    fs::copy_file(prefix + "/bin/vorant", bare);
    fs::permissions(bare, fs::perms::owner_all);
    for (const Tool& t : tools()) {
        appIni(t.data, t.more);
        ASSERT_EQ(run(prefix + "/bin/vorant", t.args).code, 0) << t.name;
    }
    const std::string looked = "./App/, " + dir + "/bare/bin/App/, " + dir + "/bare/share/vorant/App/";
    struct Case {
        bool emptyApp;
        std::string line;  // after "<tool>: "
    } cases[] = {
        {false, "no run-time folder App/ found (looked for " + looked + "); "},
        {true, "cannot open the message dictionary ./App/datadict_de.xml: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir + "/work/App");
        if (c.emptyApp) fs::create_directory(dir + "/work/App");
        for (const Tool& t : tools()) {
            SCOPED_TRACE(std::string(t.name) + (c.emptyApp ? " with an empty App/" : ""));
            appIni(t.data, t.more);
            const auto before = files();
            Result r = run(bare, t.args);
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_EQ(r.err.rfind(std::string(t.name) + ": " + c.line, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(files() == before);
        }
    }
}

}  // namespace
