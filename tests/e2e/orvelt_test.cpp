// The table-adjustment tool run as a process on the example table.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../devnode.h"
#include "../feed.h"
#include "runner.h"

namespace {

using OrveltRun = e2e::RunnerTest;
using e2e::slurp;

TEST_F(OrveltRun, AdjustsTheExampleTable) {
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string out = dir + "/work/adjusted.csv", log = dir + "/config/vorant/log.txt";
    e2e::Result r = run(VORANT_BIN, {"orvelt", std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string text = slurp(out);
    EXPECT_EQ(text.rfind("# Households", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_NE(slurp(log).find("Singular Value Decomposition completed\n"), std::string::npos);

    r = run(VORANT_BIN, {"orvelt", dir + "/work/none.csv", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "orvelt: failed, see " + log + "\n");
    EXPECT_EQ(slurp(out), text);
}

// The example through a pipe (as "<(grep -v '^#' table.csv)" names it), a
// FIFO, and with CR or CR LF line ends gives what the file with LF gives.
TEST_F(OrveltRun, ReadsPipeFifoAndEveryLineEnd) {
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string example = slurp(std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv");
    const std::string data = example.substr(example.find('\n') + 1);  // no comment line
    enum Source { File, Pipe, Fifo };
    const struct {
        const char* name;
        const std::string& text;
        Source source;
        const char* eol;
    } cases[] = {
        {"data lines through a pipe", data, Pipe, "\n"},   {"example through a pipe", example, Pipe, "\n"},
        {"example through a FIFO", example, Fifo, "\n"},   {"example with CR", example, File, "\r"},
        {"data lines with CR through a pipe", data, Pipe, "\r"}, {"example with CR LF", example, File, "\r\n"},
    };
    const std::string in = dir + "/work/in.csv", out = dir + "/work/out.csv";
    // The output of text read from source.
    auto adjusted = [&](const std::string& text, Source source) {
        std::unique_ptr<testutil::Feeder> feeder;
        std::string input = in;
        int readEnd = -1;
        if (source == File) {
            writeFile(in, text);
        } else if (source == Fifo) {
            input = dir + "/work/in.fifo";
            std::filesystem::remove(input);
            EXPECT_EQ(mkfifo(input.c_str(), 0600), 0);
            feeder = std::make_unique<testutil::Feeder>(input, text);
        } else {
            int fds[2];
            EXPECT_EQ(pipe(fds), 0);
            fcntl(fds[1], F_SETFD, FD_CLOEXEC);
            readEnd = fds[0];
            input = "/dev/fd/" + std::to_string(readEnd);
            feeder = std::make_unique<testutil::Feeder>(fds[1], text);
        }
        std::filesystem::remove(out);
        const pid_t pid = start(VORANT_BIN, {"orvelt", input, out});
        if (readEnd >= 0) close(readEnd);
        const e2e::Result r = finish(pid);
        EXPECT_EQ(r.code, 0) << r.err;
        return slurp(out);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = adjusted(c.text, File);
        ASSERT_NE(want.find("121.419283484084;337.177590545043;211.403125970873\n"), std::string::npos) << want;
        std::string text;
        for (char ch : c.text) text += ch == '\n' ? std::string(c.eol) : std::string(1, ch);
        EXPECT_EQ(adjusted(text, c.source), want);
    }
}

// A read error in a table through a pipe names its line with the line's text.
TEST_F(OrveltRun, ReadErrorThroughAPipeShowsTheLine) {
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string out = dir + "/work/out.csv", log = dir + "/config/vorant/log.txt";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    testutil::Feeder feeder(fds[1], "1;2\n3;\"4\"x\n4;6\n4;6\n");
    const pid_t pid = start(VORANT_BIN, {"orvelt", "/dev/fd/" + std::to_string(fds[0]), out});
    close(fds[0]);
    const e2e::Result r = finish(pid);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(slurp(log).find(", Zeile 2: \"3;\"\"4\"\"x\": invalid character 'x' (120) after string\n"), std::string::npos)
        << slurp(log);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Row sums and a weighted total that contradict each other fail after the
// fit: each missed row (its line and number) and the total with the values
// wanted and reached, exit 1, the earlier output kept. The shipped example,
// whose targets agree, is the control.
TEST_F(OrveltRun, TargetsThatCannotAllBeMetFail) {
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string log = dir + "/config/vorant/log.txt", done = "Singular Value Decomposition completed\n";
    struct Case {
        const char* name;
        std::string input;
        std::string output;  // "before\n": the earlier output is kept
        std::string misses;  // log lines after the fit
    };
    const Case cases[] = {
        {"shipped example", slurp(std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv"),
         "# Households of 1, 2 and 3+ persons in four districts, then the lower and upper column targets\n"
         "121.419283484084;337.177590545043;211.403125970873\n"
         "80.9375292455701;257.813542719973;191.248928034457\n"
         "151.57870131104;307.022793715688;261.398504973272\n"
         "96.0387461369808;217.977232707587;170.984021155432\n",
         ""},
        {"a field beyond the columns", "1;2\n3;4;5\n4;6\n4;6\n", "before\n",
         "Error: in.csv: 1: row 1 missed: sum wanted 3, reached 1.33333333333333\n"
         "Error: in.csv: 2: row 2 missed: sum wanted 12, reached 10.3333333333333\n"
         "Error: in.csv: weighted total missed: wanted 10, reached 11.6666666666667\n"},
        {"targets a fixed share off the column sums", "1;2\n3;4\n2;3\n2;3\n", "before\n",
         "Error: in.csv: 1: row 1 missed: sum wanted 3, reached 0.777777777777776\n"
         "Error: in.csv: 2: row 2 missed: sum wanted 7, reached 4.77777777777778\n"
         "Error: in.csv: weighted total missed: wanted 10, reached 11.1111111111111\n"},
        {"a row of zero cells with a sum", "# c\n2;2\n\n0;0;4\n1;4\n1;4\n", "before\n",
         "Error: in.csv: 4: row 2 missed: sum wanted 4, reached 0\n"},
        {"a field of 1e-6 beyond the columns", "1;2\n3;4;1e-6\n4;6\n4;6\n", "before\n",
         "Error: in.csv: 1: row 1 missed: sum wanted 3, reached 2.99999966666667\n"
         "Error: in.csv: 2: row 2 missed: sum wanted 7.000001, reached 7.00000066666667\n"
         "Error: in.csv: weighted total missed: wanted 10, reached 10.0000003333333\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/work/in.csv", c.input);
        writeFile(dir + "/work/out.csv", "before\n");
        std::filesystem::remove(log);
        const e2e::Result r = run(VORANT_BIN, {"orvelt", "in.csv", "out.csv"});
        const bool met = c.misses.empty();
        EXPECT_EQ(r.code, met ? 0 : 1);
        EXPECT_EQ(r.err, met ? "" : "orvelt: failed, see " + log + "\n");
        EXPECT_EQ(slurp(dir + "/work/out.csv"), c.output);
        const std::string text = slurp(log);
        const std::size_t fit = text.find(done);
        ASSERT_NE(fit, std::string::npos) << text;
        EXPECT_EQ(text.substr(fit + done.size()), c.misses);
    }
}

// A log that cannot be opened is named on the console written out, as its
// folder's name holds an escape sequence and a byte that is no UTF-8.
TEST_F(OrveltRun, UnopenedLogIsNamedVisibly) {
    const std::string config = dir + "/c\x1b[31m\xff";
    const std::string table = std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv";
    const e2e::Result r = run(VORANT_BIN, {"orvelt", table, "out.csv"}, {{"XDG_CONFIG_HOME", config}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: open " + dir + "/c\\x1b[31m\\xff/vorant/log.txt No such file or directory\n");
}

// A device named as the output takes the table or the run fails with its
// error; it is never replaced by a file.
TEST_F(OrveltRun, WritesIntoADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string log = dir + "/config/vorant/log.txt";
    const struct {
        const char* name;
        dev_t device;
        int code;
    } cases[] = {{"null", makedev(1, 3), 0}, {"full", makedev(1, 7), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = dir + "/work/" + c.name;
        ASSERT_EQ(testutil::deviceNode(dir + "/work", c.name, minor(c.device)), node);
        const e2e::Result r =
            run(VORANT_BIN, {"orvelt", std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv", node});
        EXPECT_EQ(r.code, c.code) << r.err;
        const std::string logged = c.code == 0 ? "Singular Value Decomposition completed\n"
                                               : "Error: write " + node + ": No space left on device\n";
        EXPECT_NE(slurp(log).find(logged), std::string::npos) << slurp(log);
        struct stat st;
        ASSERT_EQ(lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, c.device);
    }
}

// Another user's writable output in a folder with the sticky bit (a shared
// run folder) is written in place and keeps its owner: it cannot be renamed
// over. Root may rename anything, so the tool runs as "nobody".
TEST_F(OrveltRun, WritesAnotherUsersFileInAStickyFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string shared = dir + "/work/shared", out = shared + "/out.csv", log = dir + "/config/vorant/log.txt";
    writeFile(out, "before\n");
    writeFile(log, "");
    ASSERT_EQ(chown(out.c_str(), 65533, 65533), 0);
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    writeFile(dir + "/work/table.csv", slurp(std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv"));
    const e2e::Result r = run(VORANT_BIN, {"orvelt", "table.csv", out}, {}, [] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    });
    EXPECT_EQ(r.code, 0) << r.err << slurp(log);
    EXPECT_EQ(slurp(out).rfind("# Households", 0), 0u) << slurp(out);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65533u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    for (const auto& e : std::filesystem::directory_iterator(shared))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

}  // namespace
