// The program entry run as a process: tool keywords, the application INI
// read before the tool is chosen, and exit codes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readfaults.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace {

using MainTest = e2e::RunnerTest;
using e2e::Result;

const std::string keywordList = " dstmak hhprog orvelt shp2plt vorcor zrgem";

TEST_F(MainTest, WrongKeywordShowsBoxAndFails) {
    struct Case {
        std::vector<std::string> args;
        std::string keyword;
    } cases[] = {
        {{""}, ""},
        {{"VORCOR"}, "VORCOR"},
        {{"vorcor "}, "vorcor "},
        {{"Zrgem", "x"}, "Zrgem"},
        {{"vor"}, "vor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.keyword + "]");
        Result r = run(VORANT_BIN, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "usage: vorant TOOL [options]\n" + std::string(VORANT_BIN) + ": wrong argument: " + c.keyword +
                             ", use" + keywordList + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(MainTest, EveryKeywordReachesItsTool) {
    for (const char* kw : {"dstmak", "hhprog", "orvelt", "shp2plt", "vorcor", "zrgem"}) {
        SCOPED_TRACE(kw);
        Result r = run(VORANT_BIN, {kw});
        EXPECT_EQ(r.err.find("wrong argument"), std::string::npos) << r.err;
        EXPECT_EQ(r.code, 1) << r.err;  // no arguments: a usage error at least
    }
}

// An exception that no tool caught (here thrown by the test shim from the
// open of orvelt's input) ends the program with its text written out.
TEST_F(MainTest, AnAbnormalEndShowsItsTextVisibly) {
    writeFile(dir + "/work/t.csv", "1;2\n");
    writeFile(dir + "/config/vorant/vorant.ini", "");
    auto env = e2e::ioErrorEnv("", 0);  // the shim, no file failing to read
    env.emplace_back("VORANT_TEST_THROW", "t.csv");
    const Result r = run(VORANT_BIN, {"orvelt", "t.csv", "out.csv"}, env);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "vorant: abnormal end: open t.csv: thrown \\x1b[31m\n");
}

TEST_F(MainTest, PerUserIniIsReadBeforeTheToolIsChosen) {
    // An unusable locale is reported while the application INI is read.
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nLaendereinstellung=xx_YY.kaputt:1\n");
    Result r = run(VORANT_BIN, {"nix"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("locale \"xx_YY.kaputt\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrong argument"), std::string::npos);
    EXPECT_LT(r.err.find("xx_YY"), r.err.find("wrong argument"));
    r = run(VORANT_BIN, {});
    EXPECT_LT(r.err.find("xx_YY"), r.err.find("usage: vorant")) << r.err;
}

// An INI file that is a FIFO is refused at once, naming it: the application
// INI by every tool, the model INI by vorcor and zrgem, hhprog.ini by hhprog.
// No INI has a writer: a run that waits for one hangs and fails.
TEST_F(MainTest, IniFilesThatAreNotRegularAreRefused) {
    const std::string app = dir + "/config/vorant/vorant.ini";
    const std::string refused = ": not a regular file; an INI file must be one\n";
    const struct {
        std::string fifo;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {app, {"vorcor", "-v", "m"}, "Error: " + app + refused},
        {app, {"zrgem"}, "Error: " + app + refused},
        {app, {"hhprog"}, "Error: " + app + refused},
        {app, {"dstmak", "list"}, "Error: " + app + refused},
        {app, {"orvelt", "a.csv", "b.csv"}, "Error: " + app + refused},
        {app, {"shp2plt"}, "Error: " + app + refused},
        {dir + "/work/data/m.ini", {"vorcor"}, "vorcor: model INI data/m.ini is not a regular file\n"},
        {dir + "/work/data/m.ini", {"zrgem"}, "zrgem: model INI data/m.ini is not a regular file\n"},
        // A stop of the run, as hhprog.ini's other read faults.
        {dir + "/work/hhprog.ini", {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"},
         "HHPROG: Fehler 1: Fehlerabbruch: hhprog.ini" + refused + "\nhhprog: Fehlerabbruch, siehe data/Prognose/index.html\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo + " " + c.args[0]);
        fs::remove_all(dir + "/config/vorant");
        fs::remove_all(dir + "/work");
        writeFile(app, "[DEFAULTS]\nDirectory=data/\nVersion=m\n");
        fs::create_directories(dir + "/work/data");
        fs::remove(c.fifo);
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0644), 0);
        const Result r = run(VORANT_BIN, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// A new user in an empty folder, without an application INI: every first
// step says what to do or which file it looked for.
TEST_F(MainTest, FirstContact) {
    const std::string appIni = dir + "/config/vorant/vorant.ini";
    const std::string usageOrvelt = "usage: orvelt input.csv output.csv\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* appIniText;  // null: no folder of the application INI
        int code;
        std::string out, err;
    } cases[] = {
        {"no argument", {}, nullptr, 1, "", "USAGE"},
        {"--help", {"--help"}, nullptr, 0, "USAGE", ""},
        {"-h", {"-h"}, nullptr, 0, "USAGE", ""},
        {"orvelt alone", {"orvelt"}, "", 1, "",
         usageOrvelt + "orvelt: zwei Dateien erwartet, 0 angegeben\norvelt: failed, see " + dir + "/config/vorant/log.txt\n"},
        {"orvelt without its folder", {"orvelt", "a.csv"}, nullptr, 1, "",
         usageOrvelt + "orvelt: zwei Dateien erwartet, 1 angegeben\nerror: open " + dir +
             "/config/vorant/log.txt No such file or directory\n"},
        {"vorcor", {"vorcor"}, nullptr, 1, "",
         "vorcor: no model: application INI " + appIni + " not found, and no -v version\n"},
        {"vorcor, no Version", {"vorcor"}, "[DEFAULTS]\nDirectory=data/\n", 1, "",
         "vorcor: no model: no [DEFAULTS] Version in " + appIni + ", and no -v version\n"},
        {"zrgem", {"zrgem"}, nullptr, 1, "", "zrgem: no model: application INI " + appIni + " not found\n"},
        {"zrgem, no model INI", {"zrgem"}, "[DEFAULTS]\nDirectory=data/\nVersion=m1\n", 1, "",
         "zrgem: model INI data/m1.ini not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir + "/config/vorant");
        if (c.appIniText) writeFile(appIni, c.appIniText);
        Result r = run(VORANT_BIN, c.args);
        EXPECT_EQ(r.code, c.code);
        if (c.out == "USAGE" || c.err == "USAGE") {
            const std::string& usage = c.out == "USAGE" ? r.out : r.err;
            EXPECT_EQ(c.out == "USAGE" ? r.err : r.out, "");
            EXPECT_EQ(usage.rfind("usage: vorant TOOL", 0), 0u) << usage;
            for (const char* tool : {"vorcor", "hhprog", "dstmak", "zrgem", "orvelt", "shp2plt"})
                EXPECT_NE(usage.find(std::string("\n  ") + tool + " "), std::string::npos) << tool << "\n" << usage;
            EXPECT_NE(usage.find("-h, --help"), std::string::npos);
        } else {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_TRUE(fs::is_empty(dir + "/work"));
    }
    // The log of orvelt holds the usage error too.
    writeFile(appIni, "");
    run(VORANT_BIN, {"orvelt"});
    EXPECT_EQ(e2e::slurp(dir + "/config/vorant/log.txt"), "orvelt\nError: " + usageOrvelt);
}

TEST_F(MainTest, PerUserFolderIsNotCreated) {
    Result r = run(VORANT_BIN, {"nix"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(fs::exists(dir + "/config/vorant"));
}

TEST_F(MainTest, PortableLayoutBesideAppFolder) {
    fs::create_directories(dir + "/inst/App");
    std::string program = dir + "/inst/App/vorcor";
    fs::create_symlink(VORANT_BIN, program);
    writeFile(dir + "/inst/Data/vorant.ini", "[CSV]\nLaendereinstellung=portabel_XX\n");
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nLaendereinstellung=peruser_XX\n");
    Result r = run(program, {"-"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("portabel_XX"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("peruser_XX"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(program + ": wrong argument: -, use"), std::string::npos) << r.err;

    // Without vorant.ini in Data the per-user folder holds the INI.
    fs::remove(dir + "/inst/Data/vorant.ini");
    r = run(program, {"-"});
    EXPECT_NE(r.err.find("peruser_XX"), std::string::npos) << r.err;
}

}  // namespace

// -h and --help print the tool's usage with every option to standard output,
// exit 0 and touch nothing, whatever else the command line holds.
TEST_F(MainTest, HelpShowsEveryOptionOfTheTool) {
    struct Case {
        const char* tool;
        std::vector<std::string> options;
    } cases[] = {
        {"vorcor", {"-c", "-d directory", "-l language", "-o statements", "-p", "-v version", "-w working_dir"}},
        {"zrgem", {"-a specs", "-l language", "-o name", "-r"}},
        {"hhprog", {"-d=", "-F=", "-l=", "-M=", "-N=", "-O=", "-P=", "-Q=", "-R=", "-T=", "-U=", "-V=", "-w="}},
        {"dstmak", {"list", "makro", "indi", "dirDSTmak"}},
        {"orvelt", {"input.csv output.csv", "log.txt"}},
        {"shp2plt", {"-s base", "-x file", "-a attrs", "-t attrs", "-d attrs", "-g terminal", "-l", "-c", "-r sep",
                     "-p dec"}},
    };
    for (const auto& c : cases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{c.tool, "-h"},
                                                     std::vector<std::string>{c.tool, "--help"},
                                                     std::vector<std::string>{c.tool, "-v", "x", "-h", "y"}}) {
            SCOPED_TRACE(std::string(c.tool) + " " + args[1]);
            Result r = run(VORANT_BIN, args);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + c.tool + " ", 0), 0u) << r.out;
            for (const std::string& o : c.options) EXPECT_NE(r.out.find(o), std::string::npos) << o << "\n" << r.out;
            EXPECT_NE(r.out.find("-h, --help"), std::string::npos) << r.out;
            EXPECT_TRUE(fs::is_empty(dir + "/work"));
            EXPECT_FALSE(fs::exists(dir + "/config/vorant"));
        }
    }
}
