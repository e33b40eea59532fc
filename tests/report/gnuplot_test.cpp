/*
 * Checks how plot commands reach gnuplot and how text and paths are quoted for it. plotOpen hands
 * out a stream for the commands and plotClose ends it and returns gnuplot's status; plotSaveCmd
 * chooses between a pipe (0) and a command file that is run on closing (1). A shell script placed
 * first in PATH takes gnuplot's place and records its arguments and input in the test's folder,
 * where files planted by a test steer its output and exit code. Results are read from those
 * records, the protocol stream, captured standard error and the count of warnings. One test runs a
 * real gnuplot if there is one.
 */
#include "report/gnuplot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/appini.h"
#include "base/os.h"
#include "report/message.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

using testutil::slurp;

// Binary mode keeps every byte as given, and the temporary stream closes at the end of the
// statement, so the script finds the file complete.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A stand-in gnuplot: records its arguments and commands in dir, writes the
// files "stderr" and "stdout" to its standard error and output and exits with
// the code in "exit";
// with a file "die" it exits at once without reading.
void writeStandIn(const fs::path& program, const fs::path& dir, const std::string& mark) {
    fs::create_directories(program.parent_path());
    // The order inside the script matters: -V is answered before anything is recorded, so a
    // version query leaves no trace in who, args or input, and "die" is checked before any input
    // is read. An argument is taken as the command file, otherwise the commands come from standard
    // input. The folder stands in single quotes, so its path must not contain one.
    writeFile(program,
              "#!/bin/sh\n"
              "d='" + dir.string() + "'\n"
              "if [ \"$1\" = -V ]; then echo 'gnuplot stand-in " + mark + "'; exit 0; fi\n"
              "[ -f \"$d/die\" ] && exit 3\n"
              "echo " + mark + " > \"$d/who\"\n"
              "printf '%s\\n' \"$@\" > \"$d/args\"\n"
              "if [ $# -gt 0 ]; then cat \"$1\" > \"$d/input\"; else cat > \"$d/input\"; fi\n"
              "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
              "[ -f \"$d/stdout\" ] && cat \"$d/stdout\"\n"
              "exit $(cat \"$d/exit\" 2>/dev/null || echo 0)\n");
    // The search along PATH and the start of the script both need the execute permission.
    fs::permissions(program, fs::perms::owner_all);
}

// rec holds both the records and the steering files; bin lies below it and leads PATH. app
// contains no gnuplot until a test puts one there.
class GnuplotTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = testutil::testDir();
        fs::create_directories(os::appDataDir());
        bin = rec / "bin";
        writeStandIn(bin / "gnuplot", rec, "path");
        // The trailing slash is needed: the program's path is formed by appending
        // "gnuplot64/bin/gnuplot" directly.
        app = rec / "App/";
        fs::create_directories(app);
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        savedPath = std::getenv("PATH");
        // The old PATH stays behind the new folder because the script itself needs cat.
        setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
        prot = std::tmpfile();
        // A global setting that tests change, so each one starts again in pipe mode.
        plotSaveCmd = 0;
        plotSaveLog = 1;
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        std::fclose(prot);
        testutil::resetAppSettings();
        fs::remove_all(rec);
    }
    // Returns everything written to the protocol so far, from its beginning, not just what is new
    // since the last call.
    std::string protText() {
        std::fflush(prot);
        std::rewind(prot);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, prot)) > 0) s.append(buf, n);
        return s;
    }
    std::string appDir() const { return app.string(); }

    fs::path rec, bin, app;
    std::string savedPath;
    std::FILE* prot = nullptr;
};

TEST_F(GnuplotTest, PipeFeedsGnuplotFoundAlongPath) {
    // The second argument is the trace level: 3 writes the search for gnuplot and the closing
    // status into the protocol, 0 writes neither.
    std::FILE* plot = plotOpen(prot, 3, appDir().c_str(), "chart");
    ASSERT_NE(plot, nullptr);
    std::fputs("set title 'x'\nplot x\n", plot);
    EXPECT_EQ(plotClose(prot, 3, plot, appDir().c_str(), "chart"), 0);
    EXPECT_EQ(slurp(rec / "who"), "path\n");
    // With no arguments, printf still prints its format once, so a single empty line means that
    // none were passed.
    EXPECT_EQ(slurp(rec / "args"), "\n");
    EXPECT_EQ(slurp(rec / "input"), "set title 'x'\nplot x\n");
    std::string p = protText();
    // The folder below the application is tried first and reported as not found; only then is PATH
    // searched.
    EXPECT_NE(p.find("<pre>" + appDir() + "gnuplot64/bin/gnuplot not found, try gnuplot in PATH=" + bin.string()),
              std::string::npos) << p;
    EXPECT_NE(p.find("gnuplot stand-in path\n"), std::string::npos) << p;
    EXPECT_NE(p.find(", gnuplot)\n</pre>\n"), std::string::npos) << p;
    EXPECT_NE(p.find("\n0=PLOT_CLOSE_PIPE\n</pre>\n"), std::string::npos) << p;
}

// Through a pipe gnuplot's errors reach our standard error, its notes on the
// decimal sign of the locale do not.
TEST_F(GnuplotTest, PipeErrorsReachTheConsoleWithoutDecimalSignNotes) {
    writeFile(rec / "stderr", "decimal_sign in locale is .\nline 2: undefined variable: x\ndecimal_sign in locale is .\n");
    // Capturing starts before plotOpen because gnuplot is already running, and may write errors,
    // once the pipe is open.
    testing::internal::CaptureStderr();
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "chart");
    ASSERT_NE(plot, nullptr);
    std::fputs("plot x\n", plot);
    EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), "chart"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line 2: undefined variable: x\n");
}

// What gnuplot writes to its standard output (a chart whose file it cannot
// open comes there) never reaches ours; its errors reach our standard error
// and the protocol with a raw byte (of a path) written out.
TEST_F(GnuplotTest, ChartOutputNeverReachesOurStandardOutput) {
    // The explicit length of 16 keeps the NUL bytes, at which a plain literal would end.
    writeFile(rec / "stdout", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    writeFile(rec / "stderr", "set output 'data/de\x1b[31mmo/prot/a.png'\nUnable to convert \"da\xffta\"\n");
    for (int saveCmd : {0, 1}) {
        SCOPED_TRACE(saveCmd);
        plotSaveCmd = saveCmd;
        // Text still buffered from earlier would otherwise be flushed into the capture and look
        // like gnuplot's output.
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "chart");
        ASSERT_NE(plot, nullptr);
        std::fputs("plot x\n", plot);
        EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), "chart"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string errors = testing::internal::GetCapturedStderr();
        // The errors go to one place only: standard error with the pipe, the protocol with the
        // command file. ESC becomes \x1b and the stray byte \xff in both; quotes turn into
        // entities in the protocol alone, as it is HTML.
        EXPECT_EQ(errors,
                  saveCmd ? "" : "set output 'data/de\\x1b[31mmo/prot/a.png'\nUnable to convert \"da\\xffta\"\n");
    }
    // In command-file mode the errors come into the protocol.
    EXPECT_EQ(protText(), "<pre>gnuplot warning\nset output &apos;data/de\\x1b[31mmo/prot/a.png&apos;\n"
                          "Unable to convert &quot;da\\xffta&quot;\n</pre>\n");
}

TEST_F(GnuplotTest, GnuplotBelowTheApplicationFolderComesFirst) {
    fs::path local = app / "gnuplot64/bin/gnuplot";
    // Records into the same folder as the one in PATH, so the mark in "who" tells which of the two
    // ran.
    writeStandIn(local, rec, "local");
    // The empty protocol at the end covers this call too: a program found at the first place
    // writes nothing, even at level 3.
    EXPECT_EQ(gnuplotCommand(prot, 3, appDir().c_str()), local.string());
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "chart");
    ASSERT_NE(plot, nullptr);
    std::fputs("plot x\n", plot);
    EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), "chart"), 0);
    EXPECT_EQ(slurp(rec / "who"), "local\n");
    EXPECT_EQ(protText(), "");  // level 0 writes no trace
}

TEST_F(GnuplotTest, CommandFileRunsAndErrorOutputReachesProtocol) {
    plotSaveCmd = 1;
    writeFile(rec / "stderr", "decimal_sign in locale is ,\nline 2: <undefined> x\nwarning: y\n");
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "pyr");
    ASSERT_NE(plot, nullptr);
    std::fputs("plot 1\n", plot);
    // Text on standard error does not make the run fail; only the exit status does, and it is 0
    // here.
    EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), "pyr"), 0);

    // The file is named "plt", chart name, ".txt", so "pyr" gives pltpyr.txt in the application
    // data folder.
    fs::path cmdFile = fs::path(os::appDataDir()) / "pltpyr.txt";
    char name[1024];
    plotFileName(name, sizeof name, "pyr");
    EXPECT_EQ(fs::path(name), cmdFile);
    EXPECT_EQ(slurp(cmdFile), "plot 1\n");  // kept for inspection
    EXPECT_EQ(slurp(rec / "args"), cmdFile.string() + "\n");
    EXPECT_EQ(slurp(rec / "input"), "plot 1\n");
    EXPECT_FALSE(fs::exists(fs::path(os::appDataDir()) / "gnuplot.log"));
    EXPECT_EQ(protText(), "<pre>gnuplot warning\nline 2: &lt;undefined&gt; x\nwarning: y\n</pre>\n");
}

TEST_F(GnuplotTest, OnlyDecimalSignLinesWriteNothing) {
    plotSaveCmd = 1;
    writeFile(rec / "stderr", "decimal_sign in locale is ,\ndecimal_sign again\n");
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "d");
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), "d"), 0);
    // When every line is filtered out, the "gnuplot warning" block is left out as well, rather
    // than written empty.
    EXPECT_EQ(protText(), "");
    EXPECT_FALSE(fs::exists(fs::path(os::appDataDir()) / "gnuplot.log"));
}

// A command file that gnuplot ends with a failure: its status, traced, and
// a warning, as a failed pipe gives.
TEST_F(GnuplotTest, CommandFileStatusIsReturnedAndTraced) {
    plotSaveCmd = 1;
    writeFile(rec / "exit", "4\n");
    // The count of level 2 messages runs on across tests, so only the difference can be checked.
    const int warnings = messageCount(2);
    std::FILE* plot = plotOpen(prot, 3, appDir().c_str(), "st");
    ASSERT_NE(plot, nullptr);
    // The 4 from the "exit" file comes back unchanged as plotClose's result.
    EXPECT_EQ(plotClose(prot, 3, plot, appDir().c_str(), "st"), 4);
    EXPECT_EQ(messageCount(2), warnings + 1);
    std::string p = protText();
    EXPECT_NE(p.find("<code>PLOT_OPEN_FILE(" + std::string(os::appDataDir()) + "/pltst.txt)</code><br>\n"),
              std::string::npos) << p;
    EXPECT_NE(p.find("PLOT_CLOSE_FILE 4=system(gnuplot &quot;" + std::string(os::appDataDir()) +
                     "/pltst.txt&quot; 2&gt;&quot;"),
              std::string::npos) << p;
}

TEST_F(GnuplotTest, GnuplotThatDiesDoesNotKillTheProgram) {
    writeFile(rec / "die", "");
    int warnings = messageCount(2);
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "die");
    ASSERT_NE(plot, nullptr);
    usleep(100 * 1000);  // let it exit before the commands arrive
    std::string chunk(64 * 1024, 'x');
    // 32 chunks of 64 KiB make 2 MiB, more than a pipe normally buffers, so writing is sure to
    // meet the closed end. By default the SIGPIPE raised there would end the test program.
    for (int i = 0; i < 32; ++i) std::fwrite(chunk.data(), 1, chunk.size(), plot);
    // 3 is the script's exit code for "die"; the failed writes do not replace it.
    EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), "die"), 3);
    EXPECT_EQ(messageCount(2), warnings + 1);
}

TEST_F(GnuplotTest, MissingGnuplotIsNoCrash) {
    fs::path empty = rec / "empty";
    fs::create_directories(empty);
    // PATH is replaced, not extended, as the old one may lead to a real gnuplot.
    setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(plotOpen(prot, 0, appDir().c_str(), "m"), nullptr);

    plotSaveCmd = 1;
    int warnings = messageCount(2);
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "m");
    // Opening succeeds without gnuplot in this mode, since it only creates the command file. The
    // failure shows on closing, when the program would be run.
    ASSERT_NE(plot, nullptr);
    EXPECT_NE(plotClose(prot, 0, plot, appDir().c_str(), "m"), 0);
    EXPECT_EQ(messageCount(2), warnings + 1);
}

TEST_F(GnuplotTest, ClosingNullWritesNothing) {
    // A null stream is accepted, so a caller can pass on the result of a failed plotOpen; even
    // level 3 leaves no trace.
    EXPECT_EQ(plotClose(prot, 3, nullptr, appDir().c_str(), "n"), 0);
    EXPECT_EQ(protText(), "");
}

TEST_F(GnuplotTest, ChartNameReachesGnuplotAsOneArgument) {
    plotSaveCmd = 1;
    // If a shell took this name apart, the quote would end the argument and "touch owned" would
    // run, leaving the file that the last check looks for.
    const std::string name = "a b\"; touch owned #'";
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), name.c_str());
    ASSERT_NE(plot, nullptr);
    std::fputs("plot 1\n", plot);
    EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), name.c_str()), 0);
    // The script prints each argument on its own line, so one line containing the spaces proves a
    // single argument.
    EXPECT_EQ(slurp(rec / "args"), std::string(os::appDataDir()) + "/plt" + name + ".txt\n");
    EXPECT_EQ(slurp(rec / "input"), "plot 1\n");
    EXPECT_FALSE(fs::exists("owned"));
}

TEST_F(GnuplotTest, IncompleteCommandFileIsNotRun) {
    const std::string full = testutil::fullDevice(rec);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    plotSaveCmd = 1;
    fs::path cmdFile = fs::path(os::appDataDir()) / "pltfull.txt";
    // The link sends the command file to a device on which writes fail for lack of space. The
    // stream is buffered, so the error may appear only when plotClose flushes it.
    fs::create_symlink(full, cmdFile);
    int warnings = messageCount(2);
    std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "full");
    ASSERT_NE(plot, nullptr);
    std::fputs("plot 1\n", plot);
    EXPECT_NE(plotClose(prot, 0, plot, appDir().c_str(), "full"), 0);
    EXPECT_EQ(messageCount(2), warnings + 1);
    // The script writes "who" on every run except -V and "die", so its absence shows that the
    // incomplete file was not handed over.
    EXPECT_FALSE(fs::exists(rec / "who"));
    // Removes the link itself, not the device it points to; TearDown deletes only rec.
    fs::remove(cmdFile);
}

TEST_F(GnuplotTest, RealGnuplotDrawsPngBothWays) {
    // Takes the script out of the search again, so that only an installed gnuplot can be found.
    setenv("PATH", savedPath.c_str(), 1);
    if (std::system("gnuplot -e 'set terminal pngcairo' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gnuplot with pngcairo not available";
    for (int saveCmd : {0, 1}) {
        SCOPED_TRACE(saveCmd);
        plotSaveCmd = saveCmd;
        fs::path png = rec / ("chart" + std::to_string(saveCmd) + ".png");
        std::FILE* plot = plotOpen(prot, 0, appDir().c_str(), "real");
        ASSERT_NE(plot, nullptr);
        std::fprintf(plot, "set term pngcairo size 200,150 background rgb '%s'\nset output '%s'\n",
                     plotEscapeSingle(plotBackground).c_str(), plotEscapeSingle(png.string()).c_str());
        // In double quotes gnuplot treats backslashes as escapes and runs text between backticks
        // as a command, so this title needs plotEscapeDouble, while the single-quoted values above
        // need only their quotes doubled.
        std::fprintf(plot, "set title \"%s\"\nplot x*x\nset output\n", plotEscapeDouble("a \"b\" `c`").c_str());
        EXPECT_EQ(plotClose(prot, 0, plot, appDir().c_str(), "real"), 0);
        std::string data = slurp(png);
        // Must hold before substr, and is an ASSERT because the comparison makes no sense on a
        // shorter file.
        ASSERT_GT(data.size(), 8u);
        EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
    EXPECT_EQ(protText(), "");  // gnuplot reported nothing
}

// A chart's title (plotTitle) shows a name's tab, line feed and stray bytes
// written out by the one rule, where a setting drops them.
TEST(GnuplotEscape, QuotesAndControlCharacters) {
    struct Case { const char* in; const char* single; const char* dbl; const char* title; };
    // For single quotes a quote is doubled; for double quotes the quote and backslash get a
    // backslash and backticks are dropped; both drop control characters. A title doubles quotes
    // too but writes control characters out, and only then doubles its backslashes: a\b stays as
    // it is, while a\b followed by a tab gives a\\b\t. UTF-8 text passes unchanged.
    const Case cases[] = {
        {"plain", "plain", "plain", "plain"},
        {"it's", "it''s", "it's", "it''s"},
        {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
        {"a\\b", "a\\b", "a\\\\b", "a\\b"},
        {"`rm -rf`", "`rm -rf`", "rm -rf", "`rm -rf`"},
        {"line\nbreak\t\x7f", "linebreak", "linebreak", "line\\nbreak\\t\\x7f"},
        {"de\tmo's", "demo''s", "demo's", "de\\tmo''s"},
        {"a\\b\tc", "a\\bc", "a\\\\bc", "a\\\\b\\tc"},
        {"Gr\xc3\xb6\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plotEscapeSingle(c.in), c.single) << c.in;
        EXPECT_EQ(plotEscapeDouble(c.in), c.dbl) << c.in;
        EXPECT_EQ(plotTitle(c.in), c.title) << c.in;
    }
}

// A path reaches gnuplot byte for byte, a quote doubled; a path with a line
// feed or NUL byte, which no gnuplot command holds, is refused.
TEST(GnuplotEscape, PathInSingleQuotes) {
    // Tab, ESC and carriage return stay here, although plotEscapeSingle drops control characters:
    // a changed path would name a different file. The last path is given with a length so that its
    // NUL byte is kept.
    const struct {
        std::string path;
        const char* quoted;  // null: refused
    } cases[] = {
        {"data/demo/prot/agg001.png", "data/demo/prot/agg001.png"},
        {"data/it's/x.png", "data/it''s/x.png"},
        {"data/de\x1b[31mmo\t\r/x.png", "data/de\x1b[31mmo\t\r/x.png"},
        {"da\xffta/`x`\\\"/x.png", "da\xffta/`x`\\\"/x.png"},
        {"data/de\nmo/x.png", nullptr},
        {std::string("data/d\0/x.png", 14), nullptr},
    };
    for (const auto& c : cases) {
        // The preset value shows that a refused path leaves the output string untouched.
        std::string out = "kept";
        EXPECT_EQ(plotPathSingle(c.path, &out), c.quoted != nullptr) << c.path;
        EXPECT_EQ(out, c.quoted ? c.quoted : "kept") << c.path;
    }
}

}  // namespace
