#include "base/os.h"
#include "../feed.h"
#include "../testutil.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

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

// hiddenFiles, removed, so that the next case starts without them.
std::vector<std::string> takeHiddenFiles(const std::string& root) {
    const std::vector<std::string> names = hiddenFiles(root);
    for (const std::string& name : names) fs::remove(name);
    return names;
}

// Opens path, writes text and commits; 0 on success, else errno. Where
// asked, tells whether a temporary file was beside path while it was written.
int replaceWith(const std::string& path, const std::string& text, bool* withTemporary = nullptr) {
    os::Replacement out;
    errno = 0;
    std::FILE* f = out.open(path);
    if (!f) return errno ? errno : -1;
    if (withTemporary) *withTemporary = !hiddenFiles(fs::path(path).parent_path()).empty();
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

// os::openInput(path, mode) with the errno of a failure. An open that hangs
// waiting for a writer fails the test and is given a writer that writes
// nothing.
std::pair<std::FILE*, int> openWatched(const std::string& path, const char* mode = "r") {
    testutil::WaitBreaker breaker;
    std::FILE* f = os::openInput(path, mode);
    const int err = f ? 0 : errno;
    EXPECT_FALSE(breaker.waited()) << path << ": the open waits for a writer";
    return {f, err};
}

// The text of path through os::openInput, or the failure of its open.
std::string readInput(const std::string& path) {
    const auto [f, err] = openWatched(path);
    if (!f) return "open: " + os::inputErrorText(err);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// A FIFO or a pipe behind /dev/fd/N, fed once, gives its bytes to every
// open: up to the 64 KiB block that holds a NUL byte, empty when the writer
// writes nothing.
TEST_F(OsTest, OpenInputReadsAFifoOrPipeOnceForEveryOpen) {
    const std::string big = std::string(70000, 'a') + '\0' + std::string(200000, 'b');
    const struct {
        const char* name;
        bool pipe;  // through /dev/fd/N, else a FIFO
        std::string fed, kept;
    } cases[] = {
        {"FIFO", false, "1;2\n3;4\n", "1;2\n3;4\n"},
        {"empty FIFO", false, "", ""},
        {"FIFO with a NUL byte", false, big, big.substr(0, 2 * 65536)},
        {"pipe", true, "1;2\r5;6\n", "1;2\r5;6\n"},
        {"empty pipe", true, "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/fifo" + std::to_string(++n);
        int ends[2] = {-1, -1};
        std::unique_ptr<testutil::Feeder> feeder;
        if (c.pipe) {
            ASSERT_EQ(pipe(ends), 0);
            path = "/dev/fd/" + std::to_string(ends[0]);
            feeder = std::make_unique<testutil::Feeder>(ends[1], c.fed);
        } else {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            feeder = std::make_unique<testutil::Feeder>(path, c.fed);
        }
        EXPECT_EQ(readInput(path), c.kept);
        feeder->join();
        EXPECT_EQ(readInput(path), c.kept);
        // Read from anywhere, as a reader that seeks back to a line does.
        std::FILE* f = openWatched(path, "rb").first;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fseek(f, 0, SEEK_END), 0);
        EXPECT_EQ(std::ftell(f), static_cast<long>(c.kept.size()));
        EXPECT_NE(std::fseek(f, 1, SEEK_END), 0);
        if (!c.kept.empty()) {
            EXPECT_EQ(std::fseek(f, -1, SEEK_CUR), 0);
            EXPECT_EQ(std::fgetc(f), static_cast<unsigned char>(c.kept.back()));
            EXPECT_EQ(std::fseek(f, 2, SEEK_SET), 0);
            EXPECT_EQ(std::fgetc(f), static_cast<unsigned char>(c.kept[2]));
        }
        EXPECT_EQ(std::fgetc(f), c.kept.size() > 3 ? static_cast<unsigned char>(c.kept[3]) : EOF);
        std::fclose(f);
        if (c.pipe) close(ends[0]);
    }
}

// The kept bytes of an input are found by what its path names, whatever name
// a later open gives it: a link, a hard link, the path with "./" or "..",
// another /dev/fd/N of the same pipe. An open that waits for a writer is
// given an empty one.
TEST_F(OsTest, OpenInputFindsKeptBytesUnderEveryName) {
    const std::string fifo = dir + "/x.csv", text = "1;2\n";
    const std::string sub = dir + "/sub";
    fs::create_directory(sub);
    fs::create_symlink("x.csv", dir + "/link.csv");
    const struct {
        const char* name;
        std::string path;
    } names[] = {
        {"link", dir + "/link.csv"},
        {"dot", dir + "/./x.csv"},
        {"parent", sub + "/../x.csv"},
        {"hard link", dir + "/hard.csv"},
    };
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(link(fifo.c_str(), (dir + "/hard.csv").c_str()), 0);
    testutil::WaitBreaker fifoBreaker;
    {
        testutil::Feeder feeder(fifo, text);
        EXPECT_EQ(readInput(fifo), text);
    }
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(readInput(n.path), text);
    }
    EXPECT_FALSE(fifoBreaker.waited());

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int other = dup(ends[0]);
    {
        testutil::Feeder feeder(ends[1], text);
        EXPECT_EQ(readInput("/dev/fd/" + std::to_string(ends[0])), text);
    }
    EXPECT_EQ(readInput("/proc/self/fd/" + std::to_string(other)), text);
    close(ends[0]);
    close(other);
}

// An input read whole passes the limit (lowered to 64 KiB here) with EFBIG,
// an endless one too, and the message says the limit; a regular file has
// none. The copy of a stream is refused alike.
TEST_F(OsTest, InputReadWholeEndsAtTheLimit) {
    const std::size_t limit = os::setInputLimit(64 << 10);
    EXPECT_EQ(os::inputLimit(), 64u << 10);
    const std::string big = std::string(64 << 10, 'a') + "\n";
    const std::string fifo = dir + "/big.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    {
        testutil::Feeder feeder(fifo, big);
        EXPECT_EQ(readInput(fifo), "open: longer than 64 KiB, the limit of an input that is not a regular file");
    }
    {
        testutil::Feeder feeder(fifo, big.substr(1));
        EXPECT_EQ(readInput(fifo), big.substr(1));
    }
    EXPECT_EQ(readInput(file("big.txt", big)), big);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        testutil::Feeder feeder(ends[1], big);
        std::FILE* f = fdopen(ends[0], "r");
        std::string text;
        EXPECT_EQ(os::readUpToNul(f, text), EFBIG);
        std::fclose(f);
    }
    os::setInputLimit(limit);
    EXPECT_EQ(os::inputErrorText(EFBIG), "longer than 256 MiB, the limit of an input that is not a regular file");
}

// A regular file is opened as it is (what is written to it after the open
// is read), a new FIFO at a kept path is read anew, and a failed open says
// why.
TEST_F(OsTest, OpenInputOpensFilesAsTheyAre) {
    const std::string plain = file("plain.csv", "1;2\n");
    std::FILE* f = os::openInput(plain);
    ASSERT_NE(f, nullptr);
    std::ofstream(plain, std::ios::app) << "3;4\n";
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 8u);
    EXPECT_STREQ(buf, "1;2\n3;4\n");
    std::fclose(f);

    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    {
        testutil::Feeder first(fifo, "first\n");
        EXPECT_EQ(readInput(fifo), "first\n");
    }
    // Renamed, not removed, so that the new FIFO cannot reuse its inode.
    ASSERT_EQ(rename(fifo.c_str(), (fifo + ".old").c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    {
        testutil::Feeder second(fifo, "second\n");
        EXPECT_EQ(readInput(fifo), "second\n");
    }
    EXPECT_EQ(readInput(fifo), "second\n");

    EXPECT_EQ(readInput(dir + "/missing"), "open: " + std::string(std::strerror(ENOENT)));
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = dir + "/sock";
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(readInput(sock), "open: " + std::string(std::strerror(ENXIO)));
    close(s);
}

// Whether a descriptor of this process is open on the file dev/ino.
bool heldOpen(dev_t dev, ino_t ino) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
    }
    return false;
}

// Kept bytes belong to what was read, and the process holds it while they
// are kept, also when its name is gone or names another FIFO by the end of
// the read: no new FIFO can take its inode, and each new one, however many,
// reads its own bytes.
TEST_F(OsTest, OpenInputHoldsWhatItRead) {
    const struct {
        const char* name;
        bool replaced;  // renamed and a new FIFO in its place, else removed
    } cases[] = {{"removed while read", false}, {"replaced while read", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/in" + std::to_string(++n) + ".csv";
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        struct stat fifo {};
        std::thread writer([&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            fstat(fd, &fifo);
            if (write(fd, "first\n", 6) != 6) ADD_FAILURE() << "write";
            if (c.replaced) {
                rename(path.c_str(), (path + ".old").c_str());
                mkfifo(path.c_str(), 0644);
            } else {
                unlink(path.c_str());
            }
            close(fd);
        });
        EXPECT_EQ(readInput(path), "first\n");
        writer.join();
        EXPECT_TRUE(heldOpen(fifo.st_dev, fifo.st_ino));
        std::remove((path + ".old").c_str());
        std::remove(path.c_str());
        for (int i = 0; i < 3; ++i) {
            const std::string again = path + "." + std::to_string(i);
            ASSERT_EQ(mkfifo(again.c_str(), 0644), 0);
            const std::string text = "again " + std::to_string(i) + "\n";
            testutil::Feeder feeder(again, text);
            EXPECT_EQ(readInput(again), text);
        }
    }
}

// An input that cannot be held (here no descriptor is left for it) is
// refused with that error, never kept unheld: a later open reads it anew.
TEST_F(OsTest, OpenInputRefusesWhatItCannotHold) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "1;2\n", 4), 4);
    close(ends[1]);
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    // A pipe held first: the undefined-behaviour sanitizer checks a type once,
    // through a pipe of its own, which it could not make below.
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    ASSERT_EQ(write(other[1], "3\n", 2), 2);
    close(other[1]);
    EXPECT_EQ(readInput("/dev/fd/" + std::to_string(other[0])), "3\n");
    close(other[0]);
    // Room for the descriptor read, none for the one that holds it.
    const int lowest = ::open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const rlimit one{static_cast<rlim_t>(lowest) + 1, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
    errno = 0;
    std::FILE* f = os::openInput(path);
    const int err = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(err, EMFILE);
    if (f) std::fclose(f);
    // The refused open took the bytes; the pipe, read anew, is at its end.
    EXPECT_EQ(readInput(path), "");
    close(ends[0]);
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

// Every signal that would end the process, delivered while the new text is
// written, removes the temporary file and ends the process by the signal; so
// does a write beyond the file-size limit with SIGXFSZ at its default, which
// fails where it is ignored. Either way the earlier text stays. A signal that
// was ignored stays ignored.
TEST_F(OsTest, ReplacementInterruptedOrFailedKeepsTheEarlierFile) {
    const std::string path = file("out.csv", "old\n");
    const std::string text(64 * 1024, 'x');
    struct Case {
        std::string name;
        int sig;
        bool ignored, sizeLimit;
    };
    std::vector<Case> cases;
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU,
                          SIGVTALRM, SIGPROF})
        cases.push_back({sigabbrev_np(sig), sig, false, false});
    cases.push_back({"HUP ignored", SIGHUP, true, false});
    cases.push_back({"PIPE ignored", SIGPIPE, true, false});
    cases.push_back({"file-size limit", SIGXFSZ, false, true});
    cases.push_back({"file-size limit, XFSZ ignored", SIGXFSZ, true, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = inChild([&] {
            const rlimit noCore{0, 0}, limit{1024, 1024};
            if (setrlimit(RLIMIT_CORE, &noCore) != 0) return 97;
            std::signal(c.sig, c.ignored ? SIG_IGN : SIG_DFL);
            if (c.sizeLimit && setrlimit(RLIMIT_FSIZE, &limit) != 0) return 98;
            os::Replacement out;
            std::FILE* f = out.open(path);
            if (!f) return 99;
            std::fputs(text.c_str(), f);
            std::fflush(f);
            if (!c.sizeLimit) raise(c.sig);
            return out.commit() ? 0 : errno;
        });
        if (!c.ignored) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.sig);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.sizeLimit ? EFBIG : 0);
        }
        EXPECT_EQ(slurp(path), c.ignored && !c.sizeLimit ? text : "old\n");
        std::ofstream(path) << "old\n";
        EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
    }
}

// An action that the program changes while a temporary file is open (SIGPIPE
// is ignored around pipes) is left as it was changed when the replacement
// ends; actions left at their default are the default again.
TEST_F(OsTest, ReplacementLeavesSignalActionsChangedMeanwhile) {
    const int status = inChild([&] {
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        os::Replacement out;
        if (!out.open(dir + "/out.csv")) return 99;
        struct sigaction ign {}, saved {}, now {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &saved);
        if (!out.commit()) return 98;
        sigaction(SIGPIPE, nullptr, &now);
        if (now.sa_handler != SIG_IGN) return 1;
        sigaction(SIGTERM, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 2;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// How a child process ended: by a signal, or with an exit code; stopped by
// a signal first, it is continued.
struct Fate {
    int stoppedBy = 0, endedBy = 0, code = -1;
    bool operator==(const Fate&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fate& f) {
    return out << "stopped by " << f.stoppedBy << ", ended by " << f.endedBy << ", code " << f.code;
}

// The fate of a child without core dumps that exits with what fn returns.
template <class F>
Fate fateOf(F fn) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        _exit(setrlimit(RLIMIT_CORE, &noCore) == 0 ? fn() : 97);
    }
    Fate f;
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        f.stoppedBy = WSTOPSIG(status);
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
    }
    if (WIFSIGNALED(status)) f.endedBy = WTERMSIG(status);
    else f.code = WEXITSTATUS(status);
    return f;
}

[[noreturn]] void throwUnhandled() { throw std::runtime_error("unhandled"); }
// Ends in std::terminate: the exception leaves a function that throws none.
void endByUncaughtException() noexcept { throwUnhandled(); }

// Every signal that the system lets a program catch, raised at its default
// action while a new text is written, does what it does without one (ends
// the process, stops it, or nothing) with no temporary file left and the
// earlier text kept where the process ends; so do an uncaught exception and
// a write to a read-only page. What each does is found by experiment.
TEST_F(OsTest, ReplacementUnderEverySignal) {
    const std::string path = file("out.csv", "old\n");
    const std::string text(64 * 1024, 'x');
    struct Case {
        std::string name;
        int sig;  // set to its default first
        std::function<void()> act;
    };
    std::vector<Case> cases;
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
        cases.push_back({sigabbrev_np(sig) ? sigabbrev_np(sig) : std::to_string(sig), sig, [sig] { raise(sig); }});
    cases.push_back({"uncaught exception", SIGABRT, endByUncaughtException});
    cases.push_back({"read-only page written", SIGSEGV, [] {
                         void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                         if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
                     }});
    int tried = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fate alone = fateOf([&] {
            if (std::signal(c.sig, SIG_DFL) == SIG_ERR) return 1;
            c.act();
            return 0;
        });
        if (alone.code == 1) continue;  // no program may set its action
        ++tried;
        const Fate writing = fateOf([&] {
            std::signal(c.sig, SIG_DFL);
            os::Replacement out;
            std::FILE* f = out.open(path);
            if (!f) return 99;
            std::fputs(text.c_str(), f);
            std::fflush(f);
            c.act();
            return out.commit() ? 0 : errno;
        });
        EXPECT_EQ(writing, alone);
        EXPECT_EQ(slurp(path), alone.endedBy ? "old\n" : text);
        std::ofstream(path) << "old\n";
        EXPECT_EQ(takeHiddenFiles(dir), std::vector<std::string>{});
    }
    EXPECT_GE(tried, 30);
}

// An exit while a new text is written, by std::exit or at a fatal error,
// removes the temporary file and keeps the earlier text.
TEST_F(OsTest, ReplacementOpenAtAnExit) {
    const std::string path = file("out.csv", "old\n");
    const struct {
        const char* name;
        void (*exit)();
        int code;
    } cases[] = {{"exit", [] { std::exit(3); }, 3},
                 {"fatal error", [] {
                      errno = EIO;
                      os::fatalLastError("writing");
                  }, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fate fate = fateOf([&] {
            os::Replacement out;
            std::FILE* f = out.open(path);
            if (!f || std::fputs("new\n", f) < 0 || std::fflush(f) != 0) return 99;
            c.exit();
            return 0;
        });
        EXPECT_EQ(fate, (Fate{0, 0, c.code}));
        EXPECT_EQ(slurp(path), "old\n");
        EXPECT_EQ(takeHiddenFiles(dir), std::vector<std::string>{});
    }
}

// Forty outputs opened at once by four threads, half of them committed: a
// signal then removes the temporary files of the others, which keep their
// earlier text.
TEST_F(OsTest, ReplacementsOpenAtOnceUnderASignal) {
    constexpr int kOutputs = 40, kThreads = 4;
    std::vector<std::string> paths;
    for (int i = 0; i < kOutputs; ++i) paths.push_back(file("out" + std::to_string(i) + ".csv", "old\n"));
    const Fate fate = fateOf([&] {
        std::signal(SIGTERM, SIG_DFL);
        std::vector<os::Replacement> outs(kOutputs);
        std::vector<std::thread> threads;
        std::atomic<int> failed{0};
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < kOutputs; i += kThreads) {
                    std::FILE* f = outs[i].open(paths[i]);
                    if (!f || std::fputs("new\n", f) < 0) ++failed;
                }
            });
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kOutputs; i += 2)
            if (!outs[i].commit()) ++failed;
        if (failed) return 99;
        raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(fate.endedBy, SIGTERM) << fate;
    for (int i = 0; i < kOutputs; ++i) EXPECT_EQ(slurp(paths[i]), i % 2 ? "old\n" : "new\n") << paths[i];
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// Outputs opened and given up in a loop by one to three threads while the
// process ends on another thread, by a signal sent to the process or at a
// fatal error: it ends as it would have, and no temporary file is left,
// wherever the writing threads were. A try meets a thread between making its
// file and registering it only now and then, so each case is tried often.
TEST_F(OsTest, ReplacementsOnOtherThreadsWhenTheProcessEnds) {
    constexpr int kTries = 60;
    const struct {
        const char* name;
        int writers;
        void (*end)();
        Fate fate;
    } cases[] = {
        {"signal, 1 writer", 1, [] { kill(getpid(), SIGTERM); }, {0, SIGTERM, -1}},
        {"signal, 3 writers", 3, [] { kill(getpid(), SIGTERM); }, {0, SIGTERM, -1}},
        {"fatal error, 2 writers", 2, [] {
             errno = EIO;
             os::fatalLastError("writing");
         }, {0, 0, 1}},
    };
    const std::string messages = dir + "/messages.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int otherFate = 0, left = 0;
        for (int t = 0; t < kTries; ++t) {
            const Fate fate = fateOf([&] {
                std::signal(SIGTERM, SIG_DFL);
                const int err = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (err < 0 || dup2(err, 2) < 0) return 98;
                // Held open, so that the handler stays installed between the writers' outputs.
                os::Replacement held;
                if (!held.open(dir + "/held.csv")) return 99;
                std::atomic<int> started{0};
                for (int w = 0; w < c.writers; ++w)
                    std::thread([&, w] {
                        // Only the thread that sends the signal takes it.
                        sigset_t term;
                        sigemptyset(&term);
                        sigaddset(&term, SIGTERM);
                        pthread_sigmask(SIG_BLOCK, &term, nullptr);
                        const std::string path = dir + "/out" + std::to_string(w) + ".csv";
                        for (bool first = true;; first = false) {
                            os::Replacement out;
                            if (!out.open(path)) _exit(99);
                            if (first) ++started;
                        }
                    }).detach();
                while (started.load() < c.writers) sched_yield();
                c.end();
                return 97;
            });
            if (fate != c.fate) ++otherFate;
            if (!takeHiddenFiles(dir).empty()) ++left;
        }
        EXPECT_EQ(otherFate, 0);
        EXPECT_EQ(left, 0) << "tries of " << kTries << " that left a temporary file";
    }
}

// Test children that write as another user. The new text goes in place
// (same inode) or replaces the file (new inode).
enum class Written { InPlace, Replaced, Refused };

// In a folder with the sticky bit another user's file cannot be renamed
// over: a writable one is written in place and keeps its owner; the
// writer's own file, and any file where the folder is the writer's, is
// replaced. Root may rename anything, so the writer runs as "nobody".
TEST_F(OsTest, ReplacementInAStickyFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    constexpr uid_t writer = 65534, other = 65533;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const struct {
        const char* name;
        uid_t folderOwner, fileOwner;
        mode_t mode;
        Written written;
    } cases[] = {
        {"another user's file", 0, other, 0666, Written::InPlace},
        {"root's file", 0, 0, 0666, Written::InPlace},
        {"the writer's own file", 0, writer, 0644, Written::Replaced},
        {"another user's file in the writer's folder", writer, other, 0666, Written::Replaced},
        {"another user's file without write permission", 0, other, 0644, Written::Refused},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir + "/shared" + std::to_string(n++);
        fs::create_directory(folder);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        const std::string path = file(folder.substr(dir.size() + 1) + "/out.csv", "old\n");
        ASSERT_EQ(chown(path.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const ino_t inode = inodeOf(path);
        // In place from the start: no temporary file while it is written.
        const int status = inChild([&] {
            if (setgid(writer) != 0 || setuid(writer) != 0) return 99;
            bool withTemporary = false;
            const int rc = replaceWith(path, "new\n", &withTemporary);
            return rc == 0 && withTemporary != (c.written == Written::Replaced) ? 98 : rc;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.written == Written::Refused ? EACCES : 0);
        EXPECT_EQ(slurp(path), c.written == Written::Refused ? "old\n" : "new\n");
        EXPECT_EQ(inodeOf(path) == inode, c.written != Written::Replaced);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (c.written != Written::Replaced) {
            EXPECT_EQ(st.st_uid, c.fileOwner);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// A file mounted over the path (as a container's single-file volume) cannot
// be renamed over: the text goes in place, into the file mounted. Tried in a
// mount namespace of the child's own.
TEST_F(OsTest, ReplacementIntoAMountedFile) {
    const std::string source = file("source.csv", "old\n"), path = file("out.csv", "under\n");
    const int status = inChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 125;
        const int rc = replaceWith(path, "new\n");
        if (rc == 0 && slurp(path) != "new\n") return 124;
        return rc;
    });
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "no mount namespace of our own";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(source), "new\n");
    EXPECT_EQ(slurp(path), "under\n");
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
}

// A name too long for its temporary name ".<name>.XXXXXX" is written in
// place from the start; one that leaves room for it is replaced.
TEST_F(OsTest, ReplacementOfLongNames) {
    const struct {
        std::size_t length;
        bool exists;
        Written written;
    } cases[] = {
        {247, true, Written::Replaced},
        {248, true, Written::InPlace},
        {255, true, Written::InPlace},
        {255, false, Written::InPlace},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + std::string(c.length - 4, 'n') + ".csv";
        SCOPED_TRACE(std::to_string(c.length) + (c.exists ? " bytes" : " bytes, new"));
        if (c.exists) file(fs::path(path).filename().string(), "old\n");
        const ino_t inode = inodeOf(path);
        bool withTemporary = false;
        EXPECT_EQ(replaceWith(path, "new\n", &withTemporary), 0);
        EXPECT_EQ(withTemporary, c.written == Written::Replaced);
        EXPECT_EQ(slurp(path), "new\n");
        if (c.exists) {
            EXPECT_EQ(inodeOf(path) == inode, c.written == Written::InPlace);
        }
        EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
        fs::remove(path);
    }
}

// Whatever is put at the path while the text is written takes it by the
// same rules: a FIFO or a second name the text itself, a link its target;
// another file is replaced and its mode kept; a folder fails the commit.
TEST_F(OsTest, ReplacementGoesWhereThePathPointsAtCommit) {
    fs::create_directory(dir + "/sub");
    const std::string path = dir + "/out.csv", elsewhere = dir + "/sub/elsewhere.csv", fifo = dir + "/fifo",
                      second = dir + "/second.csv";
    int reader = -1;
    const auto makeFifo = [&](const std::string& at) {
        fs::remove(at);
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
    };
    const struct {
        const char* name;
        std::function<void()> change;  // between open and commit
        int error;
        std::string shows;  // where the new text is found afterwards, besides the path
        mode_t kind;        // what the path is afterwards
        mode_t mode;        // the file's mode afterwards; 0: not a file
    } cases[] = {
        {"a FIFO", [&] { makeFifo(path); }, 0, "", S_IFIFO, 0},
        {"a link to another file",
         [&] {
             file("sub/elsewhere.csv", "other\n");
             chmod(elsewhere.c_str(), 0640);
             fs::remove(path);
             fs::create_symlink("sub/elsewhere.csv", path);
         },
         0, elsewhere, S_IFLNK, 0640},
        {"a link to a FIFO",
         [&] {
             makeFifo(fifo);
             fs::remove(path);
             fs::create_symlink("fifo", path);
         },
         0, "", S_IFLNK, 0},
        {"a second name", [&] { fs::create_hard_link(path, second); }, 0, second, S_IFREG, 0644},
        {"another file",
         [&] {
             fs::remove(path);
             file("out.csv", "other\n");
             chmod(path.c_str(), 0600);
         },
         0, "", S_IFREG, 0600},
        {"a folder",
         [&] {
             fs::remove(path);
             fs::create_directory(path);
         },
         EISDIR, "", S_IFDIR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& p : {path, elsewhere, fifo, second}) fs::remove_all(p);
        file("out.csv", "old\n");
        chmod(path.c_str(), 0644);
        os::Replacement out;
        std::FILE* f = out.open(path);
        ASSERT_NE(f, nullptr);
        std::fputs("new\n", f);
        c.change();
        errno = 0;
        EXPECT_EQ(out.commit() ? 0 : errno, c.error);
        EXPECT_EQ(kindOf(path), c.kind);
        if (reader >= 0) {
            char buf[16] = {};
            EXPECT_EQ(read(reader, buf, sizeof buf), 4);
            EXPECT_STREQ(buf, "new\n");
            close(reader);
            reader = -1;
        }
        if (c.mode != 0) {
            EXPECT_EQ(slurp(path), "new\n");
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.mode);
        }
        if (!c.shows.empty()) {
            EXPECT_EQ(slurp(c.shows), "new\n");
        }
        EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
    }
}

// Makes the listed system calls fail with error in this process; false where
// the system does not allow it.
bool refuseCalls(std::initializer_list<long> calls, int error) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long nr : calls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The temporary file is synced before the rename: where the sync fails, the
// commit fails and the earlier text stays. A new file takes the mode the
// umask leaves, read without setting the umask.
TEST_F(OsTest, ReplacementSyncsAndLeavesTheUmask) {
    const std::string path = file("out.csv", "old\n"), made = dir + "/made.csv";
    const struct {
        const char* name;
        long call;
        std::string path;
        int error;
        const char* after;
    } cases[] = {
        {"sync fails", SYS_fsync, path, EIO, "old\n"},
        {"umask refused", SYS_umask, made, 0, "new\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = inChild([&] {
            umask(027);
            if (!refuseCalls({c.call, SYS_fdatasync}, EIO)) return 125;
            return replaceWith(c.path, "new\n");
        });
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "no seccomp filter";
        EXPECT_EQ(WEXITSTATUS(status), c.error);
        EXPECT_EQ(slurp(c.path), c.after);
        EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>{});
    }
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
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
}

// A folder that cannot be listed is no empty folder: the walk calls nothing
// and says why, as glob does. Root lists every folder, so those walks run as
// nobody.
TEST_F(OsTest, FolderThatCannotBeListedSaysWhy) {
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    file("a.csv");
    const std::string closed = dir + "/closed";
    fs::create_directory(closed);
    std::ofstream(closed + "/b.csv") << "x";
    const struct {
        const char* name;
        std::string folder;
        mode_t mode;  // of closed
        int err;
    } cases[] = {
        {"not there", dir + "/nowhere", 0755, ENOENT},
        {"a file", dir + "/a.csv", 0755, ENOTDIR},
        {"mode 0300", closed, 0300, EACCES},
        {"mode 0311", closed, 0311, EACCES},
        {"listed", closed, 0755, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(closed.c_str(), c.mode), 0);
        const int status = inChild([&] {
            if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
            int calls = 0;
            errno = 0;
            const int n = os::forEachFile(c.folder.c_str(), "*.csv", [&](const char*, const char*) { return ++calls, 0; });
            const int walkErr = n < 0 ? errno : 0;
            int globErr = -1;
            const std::vector<std::string> names = os::glob(c.folder.c_str(), "*.csv", &globErr);
            if (walkErr != c.err || globErr != c.err) return 1;
            if (c.err != 0) return n == -1 && calls == 0 && names.empty() ? 0 : 2;
            return n == 1 && names == std::vector<std::string>{"b.csv"} ? 0 : 3;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    chmod(closed.c_str(), 0755);
}

// Why a path cannot serve as a folder or a regular file: the look's reason
// and errno, or what is there instead, its text and its type.
TEST_F(OsTest, WhyUnfitNamesTheLookOrWhatIsThere) {
    const std::string regular = file("f.csv"), folder = dir + "/d", fifo = dir + "/p", loop = dir + "/loop";
    fs::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("loop", loop);
    fs::create_symlink("f.csv", dir + "/link");
    const struct {
        std::string path;
        mode_t kind;
        std::string why;
        int err;
        mode_t found;
    } cases[] = {
        {regular, S_IFREG, "", 0, S_IFREG},
        {dir + "/link", S_IFREG, "", 0, S_IFREG},
        {folder, S_IFDIR, "", 0, S_IFDIR},
        {folder + "//", S_IFDIR, "", 0, S_IFDIR},
        {"/", S_IFDIR, "", 0, S_IFDIR},
        {regular, S_IFDIR, std::strerror(ENOTDIR), 0, S_IFREG},
        {regular + "/", S_IFDIR, std::strerror(ENOTDIR), 0, S_IFREG},
        {fifo, S_IFDIR, std::strerror(ENOTDIR), 0, S_IFIFO},
        {folder, S_IFREG, std::strerror(EISDIR), 0, S_IFDIR},
        {fifo, S_IFREG, "Not a regular file", 0, S_IFIFO},
        {dir + "/nowhere", S_IFDIR, std::strerror(ENOENT), ENOENT, 0},
        {regular + "/x", S_IFREG, std::strerror(ENOTDIR), ENOTDIR, 0},
        {loop, S_IFREG, std::strerror(ELOOP), ELOOP, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int err = -1;
        mode_t found = 1;
        EXPECT_EQ(os::whyUnfit(c.path, c.kind, &err, &found), c.why);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(os::whyUnfit(c.path, c.kind), c.why);
    }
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
