#include "base/os.h"
#include "../testutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class OsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorant_os_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string file(const std::string& name, const std::string& text = "x") {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string dir;
};

using testutil::slurp;

// Runs fn with standard input on /dev/null.
template <class F>
auto withoutTerminal(F fn) {
    int saved = dup(0);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    auto r = fn();
    dup2(saved, 0);
    close(saved);
    return r;
}

TEST_F(OsTest, FileQueries) {
    std::string plain = file("plain.txt", "12345");
    std::string locked = file("locked.txt");
    chmod(locked.c_str(), 0444);
    std::string missing = dir + "/missing";
    struct Case {
        std::string path;
        bool exists, isDir, readOnly;
        int size;
    } cases[] = {
        {plain, true, false, false, 5},
        {locked, true, false, true, 1},  // also when run as root
        {dir, false, true, false, 0},
        {missing, false, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(os::fileExists(c.path), c.exists);
        EXPECT_EQ(os::isDirectory(c.path), c.isDir);
        EXPECT_EQ(os::isReadOnly(c.path), c.readOnly);
        if (!c.isDir) {
            EXPECT_EQ(os::fileSize(c.path.c_str()), c.size);
        }
    }
}

TEST_F(OsTest, CreateDirectory) {
    std::string sub = dir + "/sub";
    EXPECT_EQ(os::createDirectory(sub), 0);
    EXPECT_TRUE(os::isDirectory(sub));
    EXPECT_EQ(os::createDirectory(sub), 1);
    EXPECT_EQ(os::createDirectory(file("afile")), 1);
    std::string deep = dir + "/no/such";
    EXPECT_EXIT(os::createDirectory(deep), ::testing::ExitedWithCode(1),
                "Error: CreateDirectory\\(" + deep + "\\) failed with error 2: No such file or directory");
}

TEST_F(OsTest, FatalLastErrorFlushesStreams) {
    std::string out = dir + "/out.txt";
    EXPECT_EXIT(
        {
            std::FILE* f = std::fopen(out.c_str(), "w");
            std::fputs("pending line\n", f);
            errno = EACCES;
            os::fatalLastError("write it");
        },
        ::testing::ExitedWithCode(1), "Error: write it failed with error 13: Permission denied");
    EXPECT_EQ(slurp(out), "pending line\n");
}

TEST_F(OsTest, CopyFile) {
    std::string src = file("src.csv", "a;b\n1;2\n");
    std::string dst = dir + "/dst.csv";
    EXPECT_EQ(os::copyFile(src.c_str(), dst.c_str(), true), 0);
    EXPECT_EQ(slurp(dst), "a;b\n1;2\n");
    file("dst.csv", "old");
    EXPECT_EQ(os::copyFile(src.c_str(), dst.c_str(), false), 0);
    EXPECT_EQ(slurp(dst), "a;b\n1;2\n");
    EXPECT_EXIT(os::copyFile(src.c_str(), dst.c_str(), true), ::testing::ExitedWithCode(1),
                "copyFile .*src.csv .*dst.csv failed with error 17");
}

// A replacement changes its path only when committed: a discarded one, one
// that is never committed and one that cannot be made leave the path as it
// was and no temporary file beside it.
TEST_F(OsTest, ReplacementReplacesOnlyWhenCommitted) {
    const std::string folder = dir + "/folder";
    fs::create_directory(folder);
    enum End { Commit, Discard, Drop };
    const struct {
        const char* name;
        std::string path;
        End end;
        const char* after;  // the path's text afterwards; null: it does not exist
        int openError;      // 0: the temporary file opens
    } cases[] = {
        {"committed", file("old.csv", "old\n"), Commit, "new\n", 0},
        {"new file", dir + "/new.csv", Commit, "new\n", 0},
        {"discarded", file("kept.csv", "old\n"), Discard, "old\n", 0},
        {"never committed", file("left.csv", "old\n"), Drop, "old\n", 0},
        {"never committed, no file", dir + "/none.csv", Drop, nullptr, 0},
        {"a folder", folder, Commit, nullptr, EISDIR},
        {"missing folder", dir + "/no/such.csv", Commit, nullptr, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            os::Replacement out;
            errno = 0;
            std::FILE* f = out.open(c.path);
            EXPECT_EQ(errno, c.openError);
            ASSERT_EQ(f == nullptr, c.openError != 0);
            if (f) {
                std::fputs("new\n", f);
                switch (c.end) {
                case Commit: EXPECT_TRUE(out.commit()); break;
                case Discard: out.discard(); break;
                case Drop: EXPECT_EQ(slurp(c.path), c.after ? c.after : ""); break;
                }
            }
        }
        if (c.after) EXPECT_EQ(slurp(c.path), c.after);
        else EXPECT_FALSE(os::fileExists(c.path));
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
    // The mode of the file replaced is kept, a symbolic link stays a link.
    const std::string target = file("target.csv", "old\n"), link = dir + "/link.csv";
    chmod(target.c_str(), 0640);
    fs::create_symlink(target, link);
    os::Replacement out;
    std::FILE* f = out.open(link);
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    EXPECT_TRUE(out.commit());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(target), "new\n");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A file without write permission is refused.
    chmod(target.c_str(), 0444);
    errno = 0;
    EXPECT_EQ(out.open(target), nullptr);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(OsTest, GlobSortsByBytesAndTakesOnlyStarAndQuestionMark) {
    for (const char* n : {"b.csv", "a.csv", "B.csv", "ab.csv", "a.txt", "x[1].csv", "x1.csv"}) file(n);
    fs::create_directory(dir + "/d.csv");
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.csv", {"B.csv", "a.csv", "ab.csv", "b.csv", "d.csv", "x1.csv", "x[1].csv"}},
        {"?.csv", {"B.csv", "a.csv", "b.csv", "d.csv"}},
        {"x[1].csv", {"x[1].csv"}},
        {"a.*", {"a.csv", "a.txt"}},
        {"*.xls", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(os::glob(dir.c_str(), c.pattern), c.names);
        EXPECT_EQ(os::glob((dir + "/").c_str(), c.pattern), c.names);
    }
}

TEST_F(OsTest, ForEachFilePassesFolderAsGivenAndStops) {
    for (const char* n : {"c.csv", "a.csv", "b.csv"}) file(n);
    std::string withSlash = dir + "/";
    std::vector<std::string> seen;
    int n = os::forEachFile(withSlash.c_str(), "*.csv", [&](const char* d, const char* name) {
        EXPECT_STREQ(d, withSlash.c_str());
        seen.emplace_back(name);
        return seen.size() == 2 ? 1 : 0;
    });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.csv", "b.csv"}));
    EXPECT_EQ(os::forEachFile((dir + "/nowhere").c_str(), "*", [](const char*, const char*) { return 0; }), 0);
}

TEST_F(OsTest, ResolveLinkAsksAboutOldNameAndStaysUnresolved) {
    std::string oldName = file("tab.lnk", "old");
    std::string lnk = dir + "/tab.csv.lnk";
    char target[260] = "garbage";
    ::testing::internal::CaptureStderr();
    int r = withoutTerminal([&] { return os::resolveLink(lnk.c_str(), target, sizeof target); });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(r, 0);
    EXPECT_STREQ(target, "");
    EXPECT_NE(err.find("Datei ümbenennen ?: ungültige Link Datei:\n" + oldName), std::string::npos) << err;
    EXPECT_TRUE(os::fileExists(oldName));  // answered No
    EXPECT_FALSE(os::fileExists(lnk));

    // No old name: no question.
    ::testing::internal::CaptureStderr();
    r = os::resolveLink((dir + "/other.txt.lnk").c_str(), target, sizeof target);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(r, 0);
    EXPECT_STREQ(target, "");
}

TEST(OsBox, MessageBoxAndQuestionOnStandardError) {
    struct Case {
        std::string expected;
        std::function<void()> call;
    } cases[] = {
        {"Cap: a 5 b\n", [] { os::messageBox("a %d b", "Cap", 5); }},
        {"Cap: 100%s sure\n", [] { os::messageBox("100%s sure", "Cap"); }},  // literal
        {"Cap: %d [x]\n", [] { os::messageBox("%d", "Cap", "x"); }},  // mismatch shown, no crash
        {"Q: go? [j/n] n\n", [] { EXPECT_FALSE(withoutTerminal([] { return os::askYesNo("go?", "Q"); })); }},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        c.call();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    }
    ::testing::internal::CaptureStderr();
    os::messageBox("%s", "C", std::string(5000, 'z'));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "C: " + std::string(1023, 'z') + "\n");
}

TEST(OsFormat, BufprintfCutsAt1024Bytes) {
    char buf[1024];
    EXPECT_EQ(bufprintf(buf, "%s/%s/IPF%d_%d.csv", "a", "b", 3, 4), 14);
    EXPECT_STREQ(buf, "a/b/IPF3_4.csv");
    // Cut without splitting a two-byte letter.
    std::string text;
    for (int i = 0; i < 600; ++i) text += "\xC3\xA4";
    EXPECT_EQ(bufprintf(buf, "%s", text), 1022);
    EXPECT_EQ(std::strlen(buf), 1022u);
}

TEST(OsSystem, ReportAndCpuInfo) {
    os::CpuInfo c = os::cpuInfo();
    EXPECT_GE(c.processors, 1);
    char* text = nullptr;
    size_t len = 0;
    std::FILE* f = open_memstream(&text, &len);
    os::systemReport(f);
    std::fclose(f);
    std::string s(text, len);
    std::free(text);
    std::istringstream in(s);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 8u) << s;
    EXPECT_EQ(lines[0], std::string(c.isX64 ? "x64" : "x86") + " Architecture, " +
                            std::to_string(c.processors) + " core(s)");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(" {0,12}[0-9]{1,3} percent of memory in use")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(" *[1-9][0-9]* total KB of physical memory"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(" *[0-9]+ free KB of virtual memory")));
}

TEST(OsSystem, EnvironmentConsoleAndSwitches) {
    setenv("VORANT_OS_TEST", "wert", 1);
    EXPECT_STREQ(os::getenv("VORANT_OS_TEST"), "wert");
    unsetenv("VORANT_OS_TEST");
    EXPECT_EQ(os::getenv("VORANT_OS_TEST"), nullptr);
    EXPECT_EQ(os::getConsoleOutputCP(), 65001u);
    EXPECT_NE(os::setConsoleOutputCP(65001), 0);
    EXPECT_EQ(os::setConsoleOutputCP(850), 0);
    EXPECT_EQ(os::getConsoleOutputCP(), 65001u);
    EXPECT_EQ(os::parallel(), 0);
    os::setParallel(1);
    EXPECT_EQ(os::parallel(), 1);
    os::setParallel(0);
    EXPECT_EQ(os::parallelTime(), 0.0);
    EXPECT_EQ(os::backslashPath("a/b/c.plt"), "a\\b\\c.plt");
    EXPECT_EQ(os::isDebuggerPresent(), 0);
}

TEST_F(OsTest, CurrentDirectory) {
    char before[4096];
    ASSERT_GT(os::getCurrentDirectory(before, sizeof before), 0u);
    ASSERT_NE(os::setCurrentDirectory(dir.c_str()), 0);
    char now[4096];
    unsigned n = os::getCurrentDirectory(now, sizeof now);
    EXPECT_EQ(n, std::strlen(now));
    EXPECT_EQ(fs::path(now), fs::canonical(dir));
    EXPECT_EQ(os::getCurrentDirectory(now, 2), 0u);
    EXPECT_EQ(os::setCurrentDirectory((dir + "/none").c_str()), 0);
    ASSERT_NE(os::setCurrentDirectory(before), 0);
}

TEST(OsTime, TimeStampNamesTheYear) {
    std::time_t t = std::time(nullptr);
    std::string year = std::to_string(1900 + std::localtime(&t)->tm_year);
    std::string s = os::timeStamp();
    EXPECT_NE(s.find(year), std::string::npos) << s;
}

TEST(OsMemory, OutOfMemoryEndsWithBoxAndCode1) {
    EXPECT_EXIT(fatalOutOfMemory(), ::testing::ExitedWithCode(1), "FATAL ERROR: OUT OF MEMORY");
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EXIT(
        {
            std::set_new_handler(outOfMemoryHandler);
            volatile std::size_t huge = std::size_t(1) << 62;
            char* p = new char[huge];
            p[0] = 1;
        },
        ::testing::ExitedWithCode(1), "FATAL ERROR: OUT OF MEMORY");
#endif
}

}  // namespace
