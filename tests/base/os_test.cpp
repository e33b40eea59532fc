#include "base/os.h"
#include "../testutil.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// The kind of what path names itself (a link is a link), and its inode.
mode_t kindOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}
ino_t inodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names below root that begin with '.': temporary files left behind.
std::vector<std::string> hiddenFiles(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().string());
    return names;
}

// Opens path, writes text and commits; 0 on success, else errno.
int replaceWith(const std::string& path, const std::string& text) {
    os::Replacement out;
    errno = 0;
    std::FILE* f = out.open(path);
    if (!f) return errno ? errno : -1;
    std::fputs(text.c_str(), f);
    return out.commit() ? 0 : errno ? errno : -1;
}

// The wait status of a child process that exits with what fn returns.
template <class F>
int inChild(F fn) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A symbolic link stays a link, a dangling one too, with its target written
// (a relative link text counts from the link's folder); a file with a second
// name is written in place, so that both names show the new text.
TEST_F(OsTest, ReplacementWritesWhereLinksAndNamesPoint) {
    fs::create_directory(dir + "/sub");
    fs::create_directory(dir + "/folder");
    const std::string target = file("target.csv", "old\n");
    fs::create_symlink(target, dir + "/live.csv");
    fs::create_symlink("sub/made.csv", dir + "/dangling.csv");
    fs::create_symlink("sub/hop.csv", dir + "/chain.csv");
    fs::create_symlink("end.csv", dir + "/sub/hop.csv");
    const std::string named = file("named.csv", "old\n");
    fs::create_hard_link(named, dir + "/second.csv");
    fs::create_symlink("folder", dir + "/tofolder");
    const struct {
        const char* name;
        std::string path;
        std::vector<std::string> shows;  // where the new text is found afterwards
        int error;
    } cases[] = {
        {"regular file", file("plain.csv", "old\n"), {dir + "/plain.csv"}, 0},
        {"live link", dir + "/live.csv", {target}, 0},
        {"dangling link", dir + "/dangling.csv", {dir + "/sub/made.csv"}, 0},
        {"chain of links", dir + "/chain.csv", {dir + "/sub/end.csv"}, 0},
        {"second hard link", named, {named, dir + "/second.csv"}, 0},
        {"a folder", dir + "/folder", {}, EISDIR},
        {"link to a folder", dir + "/tofolder", {}, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mode_t kind = kindOf(c.path);
        const ino_t inode = inodeOf(c.path);
        EXPECT_EQ(replaceWith(c.path, "new\n"), c.error);
        EXPECT_EQ(kindOf(c.path), kind);
        for (const std::string& p : c.shows) EXPECT_EQ(slurp(p), "new\n") << p;
        if (c.shows.size() > 1) {
            EXPECT_EQ(inodeOf(c.path), inode);
        }
    }
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// A FIFO and a socket are opened as they are, never renamed over.
TEST_F(OsTest, ReplacementWritesIntoAFifoAndRefusesASocket) {
    const std::string fifo = dir + "/fifo", sock = dir + "/sock";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(replaceWith(fifo, "new\n"), 0);
    char buf[16] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "new\n");
    close(reader);
    EXPECT_EQ(kindOf(fifo), S_IFIFO);

    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(replaceWith(sock, "new\n"), ENXIO);
    close(s);
    EXPECT_EQ(kindOf(sock), S_IFSOCK);
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// A device takes the text or the write fails with its error; the node stays
// what it was, also behind a link.
TEST_F(OsTest, ReplacementWritesIntoADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    const std::string null = dir + "/null", full = dir + "/full", link = dir + "/link";
    ASSERT_EQ(testutil::nullDevice(dir), null);
    ASSERT_EQ(testutil::fullDevice(dir), full);
    fs::create_symlink("full", link);
    const struct {
        std::string path, node;
        int error;
    } cases[] = {{null, null, 0}, {full, full, ENOSPC}, {link, full, ENOSPC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const mode_t kind = kindOf(c.path);
        EXPECT_EQ(replaceWith(c.path, "new\n"), c.error);
        EXPECT_EQ(kindOf(c.path), kind);
        struct stat st;
        ASSERT_EQ(lstat(c.node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, c.node == null ? makedev(1, 3) : makedev(1, 7));
    }
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// A replaced file keeps its owner, group and mode.
TEST_F(OsTest, ReplacementKeepsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const std::string path = file("shared.csv", "old\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    const ino_t inode = inodeOf(path);
    EXPECT_EQ(replaceWith(path, "new\n"), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, inode);  // replaced, not written in place
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(slurp(path), "new\n");
}

// In a folder closed to new files a writable file is written in place; one
// without write permission is refused. Root may write any folder, so the
// writer then runs as "nobody".
TEST_F(OsTest, ReplacementInPlaceWhereNoTemporaryCanBeMade) {
    const bool root = geteuid() == 0;
    const std::string folder = dir + "/closed";
    fs::create_directory(folder);
    const std::string writable = file("closed/out.csv", "old\n"), locked = file("closed/locked.csv", "old\n");
    chmod(locked.c_str(), 0444);
    if (root) {
        chmod(dir.c_str(), 0755);
        for (const std::string& p : {writable, locked}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    chmod(folder.c_str(), 0555);
    const struct {
        std::string path;
        int error;
        const char* after;
    } cases[] = {{writable, 0, "new\n"}, {locked, EACCES, "old\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ino_t inode = inodeOf(c.path);
        const int status = inChild([&] {
            if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
            return replaceWith(c.path, "new\n");
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.error);
        EXPECT_EQ(slurp(c.path), c.after);
        EXPECT_EQ(inodeOf(c.path), inode);
    }
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// INT, TERM and HUP while the new text is written remove the temporary file
// and end the process by the signal; a write beyond the file-size limit
// fails. Either way the earlier text stays. A signal that was ignored stays
// ignored.
TEST_F(OsTest, ReplacementInterruptedOrFailedKeepsTheEarlierFile) {
    const std::string path = file("out.csv", "old\n");
    enum Way { Signal, Ignored, SizeLimit };
    const struct {
        const char* name;
        Way way;
        int sig;
    } cases[] = {
        {"TERM", Signal, SIGTERM}, {"INT", Signal, SIGINT}, {"HUP", Signal, SIGHUP},
        {"HUP ignored", Ignored, SIGHUP}, {"file-size limit", SizeLimit, SIGXFSZ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = inChild([&] {
            std::signal(c.sig, c.way == Signal ? SIG_DFL : SIG_IGN);
            if (c.way == SizeLimit) {
                const rlimit limit{1024, 1024};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 98;
            }
            os::Replacement out;
            std::FILE* f = out.open(path);
            if (!f) return 99;
            std::fputs(std::string(64 * 1024, 'x').c_str(), f);
            std::fflush(f);
            if (c.way != SizeLimit) raise(c.sig);
            return out.commit() ? 0 : errno;
        });
        switch (c.way) {
        case Signal:
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.sig);
            EXPECT_EQ(slurp(path), "old\n");
            break;
        case Ignored:
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(slurp(path), std::string(64 * 1024, 'x'));
            std::ofstream(path) << "old\n";
            break;
        case SizeLimit:
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), EFBIG);
            EXPECT_EQ(slurp(path), "old\n");
            break;
        }
        EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
    }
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
