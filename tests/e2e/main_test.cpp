// The program entry run as a process: tool keywords, the application INI
// read before the tool is chosen, and exit codes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
        {{}, ""},
        {{"VORCOR"}, "VORCOR"},
        {{"vorcor "}, "vorcor "},
        {{"Zrgem", "x"}, "Zrgem"},
        {{"vor"}, "vor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.keyword + "]");
        Result r = run(VORANT_BIN, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, std::string(VORANT_BIN) + ": wrong argument: " + c.keyword + ", use" + keywordList + "\n");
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

TEST_F(MainTest, PerUserIniIsReadBeforeTheToolIsChosen) {
    // An unusable locale is reported while the application INI is read.
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nLaendereinstellung=xx_YY.kaputt:1\n");
    Result r = run(VORANT_BIN, {});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("locale \"xx_YY.kaputt\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrong argument"), std::string::npos);
    EXPECT_LT(r.err.find("xx_YY"), r.err.find("wrong argument"));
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
