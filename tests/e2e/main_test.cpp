// The program entry run as a process: tool keywords, the application INI
// read before the tool is chosen, and exit codes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MainTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorant_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directory(dir + "/work");
        fs::create_directory(dir + "/config");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs program with args in <dir>/work, XDG_CONFIG_HOME=<dir>/config.
    Result run(const std::string& program, const std::vector<std::string>& args) {
        std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
        std::string work = dir + "/work", config = dir + "/config";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(126);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            int in = open("/dev/null", O_RDONLY);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        Result r;
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }
    void writeFile(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string dir;
};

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
