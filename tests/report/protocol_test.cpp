/*
 * Checks where a protocol text ends up (index page, file lists, console, prot.tmp, log) and how it
 * is escaped, shortened or converted on the way. The fixture's tests share module-wide state,
 * which SetUp and TearDown reset around them. open() sets the run folder, makes prot in it, opens
 * the index and then the two lists; closedIndex() closes the protocol before reading, so that the
 * page is complete with its table of contents. Tests of console output capture standard output
 * around the calls. Tests outside the fixture call the text helpers directly.
 */
#include "report/protocol.h"
#include "../quotedcells.h"
#include "../testutil.h"
#include "testdict.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "base/os.h"
#include "base/visible.h"
#include "report/dict.h"
#include "report/message.h"

namespace fs = std::filesystem;

namespace {

using testutil::slurp;

// The search goes on one byte after the last hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Short labels keep the expected strings short. "sec" holds a format, so a call with "@sec;" has
// to pass one int.
const char* const dictText =
    "<data-dictionary>"
    "<k id=\"protocol\">Protokoll</k><k id=\"inputFiles\">Eingaben</k>"
    "<k id=\"outputFiles\">Ausgaben</k><k id=\"warning\">W</k><k id=\"error\">E</k>"
    "<k id=\"sec\">Abschnitt %d</k><k id=\"tocsec\">Inhalt</k>"
    "</data-dictionary>";

// A run folder in a fresh temporary directory, the application data directory
// beside it, a small dictionary, and a protocol at the given level.
class ProtocolTest : public ::testing::Test {
protected:
    // The log lies in the application data directory, outside root_, so removing root_ does not
    // remove it and a test would find the lines of the one before.
    void SetUp() override {
        root_ = testutil::testDir();
        logPath_ = fs::path(os::appDataDir()) / "log.htm";
        fs::remove(logPath_);
        ASSERT_NO_FATAL_FAILURE(testdict::load(dictText));
        protResetState();
        resetMessageState();
    }
    // The protocol is closed while its folder still exists and before its state is reset; a test
    // may have closed it already.
    void TearDown() override {
        if (protIsOpen()) closeProtFile();
        protResetState();
        resetMessageState();
        DD::clear();
        fs::remove_all(root_);
    }
    // Run folder root_/run with its "prot" folder; the protocol opened there.
    void open(int level, int logfile = 0, const char* css = nullptr) {
        setProtDir(root_.string() + "/", "run", level, logfile);
        // protOpen fails with ENOENT when prot is missing, and protPath depends on the setProtDir
        // call, so the steps must keep this order.
        fs::create_directories(runDir() / "prot");
        ASSERT_EQ(protOpen(protPath("index.html"), css), 0);
        openProtInpOut();
    }
    fs::path runDir() const { return root_ / "run"; }
    std::string index() const { return slurp(runDir() / "prot" / "index.html"); }
    std::string closedIndex() {
        closeProtFile();
        return index();
    }

    fs::path root_;
    fs::path logPath_;
};

// protLevel is the detail level the protocol is opened with, level that of the heading.
struct HeadingCase {
    int protLevel;
    int level;
    const char* expect;  // element written, or null for none
};

TEST_F(ProtocolTest, HeadingsFollowTheProtocolLevel) {
    // At protocol level 1 the headings come out two sizes smaller, 1 as h3 and 2 as h4, and level
    // 3 is dropped. At levels 2 and 3 the heading level is the size, and at level 0 the heading is
    // dropped.
    const HeadingCase cases[] = {
        {1, 1, "<h3 id=1>Abschnitt 4</h3>\n"}, {1, 2, "<h4 id=1>Abschnitt 4</h4>\n"},
        {1, 3, nullptr},                       {2, 3, "<h3 id=1>Abschnitt 4</h3>\n"},
        {3, 1, "<h1 id=1>Abschnitt 4</h1>\n"}, {0, 1, nullptr},
    };
    for (const HeadingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol level " << c.protLevel << ", heading " << c.level);
        open(c.protLevel);
        protHeading(c.level, nullptr, "@sec;", 4);
        // The next anchor shows whether the heading took a number.
        int next = protTocEntry("x");
        std::string html = closedIndex();
        if (c.expect) {
            EXPECT_NE(html.find(c.expect), std::string::npos) << html;
            EXPECT_EQ(next, 2);
        } else {
            // The blank after the digit matches headings, which carry an id, and keeps <head>,
            // <html lang=de> and <hr> from matching.
            EXPECT_FALSE(std::regex_search(html, std::regex("<h[1-6] "))) << html;
            EXPECT_EQ(next, 1) << "a dropped heading takes no anchor";
        }
        // Each case expects its heading at id=1, so the anchors have to start afresh.
        protResetState();
    }
}

// A style file saved with a byte-order mark gives the style of the file
// without it.
TEST_F(ProtocolTest, StyleFileByteOrderMarkIsSkipped) {
    fs::path css = root_ / "style.css";
    std::ofstream(css, std::ios::binary) << "\xEF\xBB\xBFh1 { color: red; }\n";
    // The expected text puts h1 directly after the <style> line, so a mark copied into the page
    // would fail the search.
    open(2, 0, css.c_str());
    EXPECT_NE(closedIndex().find("<style>\nh1 { color: red; }\n"), std::string::npos);
}

// Only a style sheet that is not there gives a page without one: one there
// that does not open opens no page and names the file and the reason.
TEST_F(ProtocolTest, StyleSheetThereButRefusedOpensNoPage) {
    const fs::path loop = root_ / "loop.css", folder = root_ / "folder.css";
    // The link points to itself, so resolving it ends in ELOOP.
    fs::create_symlink("loop.css", loop);
    fs::create_directory(folder);
    // A missing file and a path through a missing folder both count as no style sheet: error 0 and
    // a page. The loop and the folder are there but cannot be read, so their error code is
    // returned.
    const struct {
        fs::path css;
        int err;
    } cases[] = {{root_ / "none.css", 0}, {root_ / "none.css" / "x.css", 0}, {loop, ELOOP}, {folder, EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css.string());
        setProtDir(root_.string() + "/", "run", 2, 0);
        fs::create_directories(runDir() / "prot");
        // A page left by the case before would make the later check for its existence meaningless.
        fs::remove(protPath("index.html"));
        std::string fault;
        EXPECT_EQ(protOpen(protPath("index.html"), c.css.c_str(), &fault), c.err);
        if (c.err == 0) EXPECT_EQ(fault, "");
        else EXPECT_TRUE(fault.starts_with(c.css.string()) && fault.ends_with(": " + os::inputErrorText(c.err))) << fault;
        // Shows that a refused style sheet leaves no page behind, not even an empty one.
        EXPECT_EQ(fs::exists(protPath("index.html")), c.err == 0);
        if (protIsOpen()) closeProtFile();
        protResetState();
    }
}

TEST_F(ProtocolTest, IndexHoldsHeadStyleContentAndTableOfContents) {
    fs::path css = root_ / "style.css";
    std::ofstream(css) << "h1 { color: red; }\n";
    open(2, 0, css.c_str());
    // The first argument is the label in the table of contents, the second the format of the
    // heading. They differ here, so the page shows "Start A&amp;B" and the table "Inhalt".
    protHeading(1, "@tocsec;", "Start %s", "A&B");
    protHeading(2, "second", "Mitte");
    message(MSG_WARNING, "careful");
    std::string html = closedIndex();

    // The parts need not touch; between the red h1 rule and the width line, for example, more
    // style rules may stand. The warning takes anchor 3 from the same count as the two headings,
    // while the 1 in "W 1" counts warnings.
    const char* const inOrder[] = {
        "<!DOCTYPE html>\n<html lang=de>\n<head>\n<meta charset=utf-8>\n<title>Protokoll</title>\n<style>\n",
        "h1 { color: red; }\n",
        "width: 123px; height: 100%;\n",
        "</style>\n</head>\n<body>\n<div id=doc>\n",
        "<h1 id=1>Start A&amp;B</h1>\n",
        "<h2 id=2>Mitte</h2>\n",
        "<span id=3 class=warning>W 1: careful</span><br>\n",
        "</div>\n<div id=toc>\n<a href=\"index.html\">Protokoll</a><br>\n<a href=\"inp.htm\">Eingaben</a><br>\n"
        "<a href=\"out.htm\">Ausgaben</a><br>\n<hr>\n",
        "<a href=\"#1\">Inhalt</a><br>\n<a href=\"#2\">second</a><br>\n"
        "<a href=\"#3\"><span class=warning>W 1</span></a><br>\n</div>\n</body>\n</html>\n",
    };
    std::size_t at = 0;
    for (const char* part : inOrder) {
        // Searching from the end of the last part makes the order count, not just the presence.
        std::size_t found = html.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << part << "\n" << html;
        at = found + std::strlen(part);
    }
    // The last part must end exactly where the page ends, so nothing may follow </html>.
    EXPECT_EQ(at, html.size());
}

TEST_F(ProtocolTest, EmptyTableOfContentsStillClosesThePage) {
    open(1);
    std::string html = closedIndex();
    EXPECT_NE(html.find("<div id=toc>\n<a href=\"index.html\">Protokoll</a>"), std::string::npos);
    // With no entries, the closing </div> comes straight after the rule below the three page
    // links.
    EXPECT_TRUE(html.ends_with("<hr>\n</div>\n</body>\n</html>\n")) << html;
    EXPECT_FALSE(protIsOpen());
    EXPECT_EQ(getProtFile(), nullptr);
}

TEST_F(ProtocolTest, PrintsByLevelAndLevelZeroReachesConsoleAndLogs) {
    open(1, 1);
    testing::internal::CaptureStdout();
    protLine(2, "hidden");
    // protPrint adds no line end, so the protLine that follows continues the same line: "a=1
    // b<br>".
    protPrint(1, "a=%d ", 1);
    protLine(1, "b");
    protLine(0, "<b>%s</b>", "x<y");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "x<y\n");  // the console shows the text without markup
    std::string html = closedIndex();
    EXPECT_EQ(html.find("hidden"), std::string::npos);
    EXPECT_NE(html.find("a=1 b<br>\n<b>x&lt;y</b><br>\n"), std::string::npos) << html;
    // prot.tmp gets the console form, with tags removed and escapes decoded; the log keeps the
    // markup with "&lt;".
    EXPECT_EQ(slurp(runDir() / "prot.tmp"), "x<y\n");
    std::string log = slurp(logPath_);
    EXPECT_TRUE(log.starts_with("<!DOCTYPE html>\n<html lang=\"de\">\n<head><meta charset=\"utf-8\"></head>\n<body>\n<pre>"));
    EXPECT_TRUE(log.ends_with("<pre><b>x&lt;y</b>\n")) << log;
}

TEST_F(ProtocolTest, ConsoleLinesAreMarkedInProtTmpAndLogGetsOneHead) {
    // No protocol is opened: console lines reach prot.tmp and the log without one, as soon as the
    // run folder is set.
    setProtDir(root_.string() + "/", "run", 1, 1);
    testing::internal::CaptureStdout();
    const char* const texts[] = {"plain", "hint", "warn", "err"};
    for (int level = 0; level <= 3; ++level) printConsole(level, true, "%s", texts[level]);
    printConsole(3, false, "not logged");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\nhint\nwarn\nerr\nnot logged\n");
    // Levels 1, 2 and 3 put !h, !w and !e before the text, level 0 nothing. "!enot logged" is
    // therefore the mark !e and the text "not logged": the false argument keeps a line out of the
    // log but not out of prot.tmp.
    EXPECT_EQ(slurp(runDir() / "prot.tmp"), "plain\n!hhint\n!wwarn\n!eerr\n!enot logged\n");
    std::string log = slurp(logPath_);
    EXPECT_EQ(countOf(log, "<!DOCTYPE html>"), 1);
    EXPECT_TRUE(log.ends_with("<pre>plain\nhint\nwarn\nerr\n")) << log;
}

// A console text past 2047 bytes is cut between two visible escapes, never
// inside one.
TEST_F(ProtocolTest, LongConsoleTextIsCutBetweenEscapes) {
    // zeichen holds the raw bytes, shown what visibleText makes of them.
    const struct {
        std::string zeichen, shown;
    } faelle[] = {{"\x1b", "\\x1b"}, {"\xc2\xa0", "\\u00a0"}, {"\\", "\\\\"}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.shown);
        std::string text, kept;
        for (int i = 0; i < 2100; ++i) text += f.zeichen;
        while (kept.size() + f.shown.size() < 2048) kept += f.shown;
        testing::internal::CaptureStdout();
        // The text itself is the format here, so it must hold no percent sign.
        printConsole(0, false, visibleText(text).c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kept + "\n");
    }
}

// A backslash that starts no escape is one byte of its own: a cut of a plain
// text (the console's) or of a text argument (formatFitted) after it never
// falls inside the character that follows; whole escapes stay whole.
TEST(CutText, LoneBackslashIsOneByte) {
    // In the first case four bytes have room, but the fourth is the first half of a two-byte
    // character, so three stay. In the third, "a" and one escape make 5 bytes and a second escape
    // would make 9, which is not below 9. In the last, the third byte would be half of a doubled
    // backslash, so both are dropped.
    const struct {
        std::string text;
        std::size_t cap;
        std::string kept;  // of fewer than cap bytes
    } cases[] = {
        {"ab\\\xc3\xa9xyz", 5, "ab\\"},
        {"\\xa\xc3\xa9xyz", 5, "\\xa"},
        {"a\\x1b\\x1bcdefg", 9, "a\\x1b"},
        {"\\\\\xc3\xa9xyz", 4, "\\\\"},
        {"ab\\\\xyz", 4, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(visibleText(c.text) + " cut at " + std::to_string(c.cap));
        EXPECT_EQ(prot_detail::cutPlain(c.text, c.cap), c.kept);
        // The argument is cut to the same start (four bytes for "…!" more).
        EXPECT_EQ(formatFitted(c.cap + 4, "%s!", c.text), c.kept + "\xe2\x80\xa6!");
    }
}

TEST_F(ProtocolTest, LogOffWritesNoLogFile) {
    setProtDir(root_.string() + "/", "run", 1, 0);
    testing::internal::CaptureStdout();
    // A line goes to the log when the run's log flag and the line's own argument both ask for it;
    // here the run's flag is 0.
    printConsole(3, true, "e");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(logPath_));
    EXPECT_EQ(slurp(runDir() / "prot.tmp"), "!ee\n");
}

TEST_F(ProtocolTest, NoProtTmpWithoutRunFolder) {
    // No setProtDir: nothing may land in "/prot.tmp".
    std::error_code ec;
    // A /prot.tmp may already exist on the machine, so its size is compared instead of demanding
    // that there is none.
    auto before = fs::exists("/prot.tmp") ? fs::file_size("/prot.tmp", ec) : 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    printConsole(3, false, "no folder");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no folder\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    auto after = fs::exists("/prot.tmp") ? fs::file_size("/prot.tmp", ec) : 0;
    EXPECT_EQ(before, after);
}

TEST_F(ProtocolTest, UnwritableProtTmpIsReportedOnStandardError) {
    setProtDir(root_.string() + "/", "run", 1, 1);
    // A folder of that name makes opening for writing fail for root as well, which file
    // permissions would not.
    fs::create_directories(runDir() / "prot.tmp");  // a folder in its place
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    printConsole(2, true, "line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("prot.tmp: "), std::string::npos) << err;
    // prot.tmp is written before the log, and its failure ends the logging of that line; the
    // console still gets it.
    EXPECT_FALSE(fs::exists(logPath_)) << "no log line after a failed prot.tmp";
}

TEST_F(ProtocolTest, UnwritableLogIsReportedAsWarning) {
    open(1, 1);
    // The folder blocks the log while prot.tmp stays writable, the reverse of the test before.
    fs::create_directories(logPath_);  // a folder in its place
    testing::internal::CaptureStdout();
    printConsole(0, true, "line <1>");
    std::string out = testing::internal::GetCapturedStdout();
    fs::remove(logPath_);
    std::string report = "open " + logPath_.string() + ": Is a directory\nprint line <1>\n";
    // The two orders differ because prot.tmp gets the line before the log is tried, while the
    // console prints it after. The report on the failed log therefore comes second in prot.tmp and
    // first on the console.
    EXPECT_EQ(out, report + "line <1>\n");
    EXPECT_EQ(slurp(runDir() / "prot.tmp"), "line <1>\n" + report);
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    // The warning carries the report inside <pre>, escaped, so "line <1>" appears as "line
    // &lt;1&gt;".
    EXPECT_NE(closedIndex().find("W 1: <pre>" + htmlEscape(report) + "</pre>\n</span>"), std::string::npos);
}

TEST_F(ProtocolTest, InputAndOutputListsEscapeFileNames) {
    open(1);
    // The list page lies in run/prot, so "../../" leads to root_, and the link uses the bare file
    // name, without data/. Given a full path, as in the next call, the link is a file URL to it
    // while its text stays the name from the first argument.
    protInputFile("data/a<b>.csv", "");
    protInputFile("x/r.csv", "/home/u/my dir/r\"1.csv");
    // Output files lie in the run folder itself, one step above the page, so their links start
    // with a single "../".
    protOutputFile("gem&2021.csv");
    closeProtFile();
    std::string inp = slurp(runDir() / "prot" / "inp.htm");
    std::string out = slurp(runDir() / "prot" / "out.htm");
    EXPECT_TRUE(inp.starts_with("<!DOCTYPE html>\n<html lang=de>\n<head>\n<meta charset=utf-8>\n<title>Eingaben</title>\n<style>\nbody     {"));
    EXPECT_NE(inp.find("</style>\n</head>\n<body>\n<a href=\"index.html\">Protokoll</a><br>\n"), std::string::npos);
    EXPECT_NE(inp.find("<hr>\nEingaben<br>\n"), std::string::npos) << inp;
    EXPECT_NE(inp.find("<a href=\"../../a&lt;b&gt;.csv\" target=_top>a&lt;b&gt;.csv</a><br>\n"), std::string::npos) << inp;
    EXPECT_NE(inp.find("<a href=\"file:///home/u/my%20dir/r%221.csv\" target=_top>r.csv</a><br>\n"), std::string::npos) << inp;
    EXPECT_TRUE(inp.ends_with("</body>\n</html>\n"));
    EXPECT_NE(out.find("<a href=\"../gem&amp;2021.csv\" target=_blank>gem&amp;2021.csv</a><br>\n</body>\n</html>\n"), std::string::npos) << out;
}

// A text argument with a control byte or bytes that are no UTF-8 (a path, a
// model name) is written out on every page, in prot.tmp, the log and on the
// console; a plain one stays as it is, backslashes too.
TEST_F(ProtocolTest, TextsWithRawBytesAreWrittenOut) {
    open(1, 1);
    testing::internal::CaptureStdout();
    // The escape byte arrives through a text argument, not through the format, whose tags must
    // survive. The backslash in C:\x is ordinary text and must not be doubled.
    protLine(0, "<b>%s</b> %s", "de\x1b[31mmo", "C:\\x");
    protRaw("[%s]\n", std::string("da\xffta"));
    message(MSG_WARNING, "%s: %s", std::string_view("m\x1b"), "C:\\y");
    printConsole(0, true, "< %s", "z\x1b\xff");
    printConsole(0, true, "> %s %s", std::string("s\x1b"), std::string("C:\\s"));
    protInputFile("in/a\x1b.csv", "");
    protOutputFile("o\xff.csv");
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string html = closedIndex(), tmp = slurp(runDir() / "prot.tmp"), log = slurp(logPath_),
                      inp = slurp(runDir() / "prot" / "inp.htm"), out = slurp(runDir() / "prot" / "out.htm");
    EXPECT_NE(html.find("<b>de\\x1b[31mmo</b> C:\\x<br>\n[da\\xffta]\n"), std::string::npos) << html;
    EXPECT_NE(html.find("W 1: m\\x1b: C:\\y</span>"), std::string::npos) << html;
    // The raw text and the warning are missing here: of these calls, the level-0 line and the two
    // printConsole lines reach the console.
    EXPECT_EQ(console, "de\\x1b[31mmo C:\\x\n< z\\x1b\\xff\n> s\\x1b C:\\s\n");
    EXPECT_EQ(tmp, console);
    EXPECT_TRUE(log.ends_with("<pre><b>de\\x1b[31mmo</b> C:\\x\n< z\\x1b\\xff\n> s\\x1b C:\\s\n")) << log;
    // The link keeps the true byte in percent form so that it still leads to the file; the visible
    // label shows the written-out form.
    EXPECT_NE(inp.find("<a href=\"../../a%1B.csv\" target=_top>a\\x1b.csv</a>"), std::string::npos) << inp;
    EXPECT_NE(out.find("<a href=\"../o%FF.csv\" target=_blank>o\\xff.csv</a>"), std::string::npos) << out;
    for (const std::string* text : {&html, &console, &tmp, &log, &inp, &out})
        EXPECT_TRUE(testutil::printableText(*text)) << *text;
}

TEST_F(ProtocolTest, ArgumentsAreEscapedAndHtmlIsPassedOn) {
    open(1);
    // Plain text arguments are escaped, quotes included; wrapping one in Html passes its markup
    // through. The tags of the format itself are left alone.
    protLine(1, "<i>%s</i> %s", "a<b & \"c\"", Html("<b>ok</b>"));
    // protRaw escapes its arguments as well but adds no <br>, so the bracket closes the text.
    protRaw("[%s|%d]", std::string("x>y"), 5);
    std::string html = closedIndex();
    EXPECT_NE(html.find("<i>a&lt;b &amp; &quot;c&quot;</i> <b>ok</b><br>\n[x&gt;y|5]"), std::string::npos) << html;
}

TEST_F(ProtocolTest, WritesAfterCloseAreDropped) {
    open(1);
    closeProtFile();
    testing::internal::CaptureStdout();
    // A level-0 line still goes to the console after closing; the page is the part that drops it.
    protLine(0, "late");
    protRaw("raw");
    protBreak();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "late\n");
    EXPECT_FALSE(index().find("late") != std::string::npos);
}

TEST_F(ProtocolTest, OpenFailureReturnsTheErrorCode) {
    setProtDir(root_.string() + "/", "run", 1, 0);
    EXPECT_EQ(protOpen(protPath("index.html"), nullptr), ENOENT);  // no "prot" folder
    EXPECT_FALSE(protIsOpen());
}

// A long text argument is shortened so that the line keeps its format's
// words and tags, a cell of any kind after a whole character, escape or
// entity; a label is cut.
TEST_F(ProtocolTest, LongTextsAreCutNotFailed) {
    open(1);
    std::string longText(5000, 'x');
    protLine(1, "%s", longText);
    protLine(1, "<code>%s</code>: reason", longText);
    // Each byte of the cell as the line shows it.
    const std::pair<char, std::string> kinds[] = {{'&', "&amp;"}, {'"', "&quot;"}, {'<', "&lt;"}, {'\x1b', "\\x1b"}};
    for (const auto& [c, shown] : kinds) protLine(1, "<code>%s</code>: reason", visibleText(std::string(5000, c)));
    protTocEntry(std::string(300, 'y').c_str());
    std::string html = closedIndex();
    const std::string ell = "\xe2\x80\xa6";
    // The finished text stays below 1024 bytes: 1020 x and the three bytes of the ellipsis make
    // 1023. The <br> is added on top of that.
    EXPECT_NE(html.find("\n" + std::string(1020, 'x') + ell + "<br>\n"), std::string::npos);
    // The format's own words need 21 bytes, 6 for <code> and 15 for "</code>: reason", which
    // leaves 1023 - 21 - 3 = 999 for the argument.
    EXPECT_NE(html.find("\n<code>" + std::string(999, 'x') + ell + "</code>: reason<br>\n"), std::string::npos);
    EXPECT_EQ(html.find(std::string(1021, 'x')), std::string::npos);
    for (const auto& [c, shown] : kinds) {
        // Entities and escapes fill that room in whole pieces: 199 times "&amp;" gives 995 bytes,
        // and one more would make 1000.
        std::string kept;  // as many as fill the room of the 999 x
        while (kept.size() + shown.size() <= 999) kept += shown;
        EXPECT_NE(html.find("\n<code>" + kept + ell + "</code>: reason<br>\n"), std::string::npos) << shown;
    }
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    std::size_t toc = html.find("<a href=\"#1\">");
    std::size_t end = html.find("</a><br>\n", toc);
    ASSERT_NE(end, std::string::npos);
    // The whole entry is held to 127 bytes. The opening tag takes 13 and "</a><br>" with its
    // newline 9, so 105 bytes of the label remain.
    EXPECT_EQ(end + 9 - toc, 127u);
}

using ProtocolDeathTest = ProtocolTest;

TEST_F(ProtocolDeathTest, FailedProtocolWriteEndsWithExitCode1) {
    const std::string full = testutil::fullDevice(root_);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    // The block runs in a child process. The device opens normally and fails on writing; with
    // flushing on, the failure comes up at the line itself. Exit code 0 would mean that it went
    // unnoticed.
    EXPECT_EXIT(
        {
            ASSERT_EQ(protOpen(full.c_str(), nullptr), 0);
            setProtFlush(1);
            protLine(0, "x");
            std::exit(0);
        },
        testing::ExitedWithCode(1), "No space left on device");
    // Without the flush setting, a short text can wait in the buffer until closing, so closing has
    // to report the failure too.
    EXPECT_EXIT(
        {
            ASSERT_EQ(protOpen(full.c_str(), nullptr), 0);
            protRaw("x");
            closeProtFile();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "No space left on device");
}

TEST_F(ProtocolDeathTest, OpenProtocolIsClosedAtExit) {
    open(1);
    EXPECT_EXIT(
        {
            message(MSG_WARNING, "before exit");
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    // index() and not closedIndex(): the child has ended the page, while this process still holds
    // its own open protocol, and closing that would write a second ending.
    std::string html = index();
    EXPECT_NE(html.find("W 1: before exit"), std::string::npos);
    EXPECT_TRUE(html.ends_with("<a href=\"#1\"><span class=warning>W 1</span></a><br>\n</div>\n</body>\n</html>\n")) << html;
    EXPECT_TRUE(slurp(runDir() / "prot" / "inp.htm").ends_with("</html>\n"));
}

struct UrlCase {
    const char* in;
    const char* url;
};

TEST(HtmlHelpers, FileUrlEncodesWhatWouldBreakTheLink) {
    // Backslashes become slashes, and a leading slash is not doubled. A percent sign is kept as it
    // is, so a path that already holds "%20" is not encoded twice. Bytes beyond ASCII are encoded
    // one by one, two for the umlaut.
    const UrlCase cases[] = {
        {"C:\\Data dir\\\xC3\xA4.csv", "file:///C:/Data%20dir/%C3%A4.csv"},
        {"/a/b%c.csv", "file:///a/b%c.csv"},
        {"x\"><script>'&", "file:///x%22%3E%3Cscript%3E%27%26"},
        {"tab\there\x7F", "file:///tab%09here%7F"},
        {"", "file:///"},
    };
    for (const UrlCase& c : cases) EXPECT_EQ(fileUrl(c.in), c.url) << c.in;
}

TEST(HtmlHelpers, EscapeAndLineBreaks) {
    EXPECT_EQ(htmlEscape("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
    EXPECT_EQ(htmlEscape("it's > \xC3\xA4"), "it&apos;s &gt; \xC3\xA4");
    EXPECT_EQ(htmlLineBreaks("a\nb\n"), "a<br>b<br>");
}

// The console text of protocol markup: no tags, the escapes decoded, a text
// that only looks like markup kept.
TEST(HtmlHelpers, PlainTextOfMarkup) {
    // Escapes are decoded in a single pass, so "&amp;lt;" becomes "&lt;" and not "<". A <br> turns
    // into a blank, except at the end of the text, where it is dropped like a final newline.
    const std::pair<const char*, const char*> cases[] = {
        {"Datei <b>a.csv</b>, Zeile<br>5: <code>1;x&lt;2</code><br>", "Datei a.csv, Zeile 5: 1;x<2"},
        {"a<BR/>b<br>c", "a b c"},
        {"&amp;lt; &quot;q&quot; &apos;s&apos;&nbsp;x", "&lt; \"q\" 's' x"},
        {"1 < 2 & 3 > 2 <", "1 < 2 & 3 > 2 <"},
        {"line\n", "line"},
        {"", ""},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(htmlText(html), text) << html;
}

// Markup cut at a cap: never inside a character, an entity or a tag, every
// element it leaves open closed within the cap; a text that fits is kept.
TEST(HtmlHelpers, CutClosesWhatItLeavesOpen) {
    // The cap counts the closing tags and must stay above the result: in the second case text and
    // </code> make 27 bytes, and one more character would reach 28. A "<" followed by a blank is
    // text. In the last case the doubled backslash is a whole escape and the x1b after it plain
    // letters, so a cut after the x is allowed.
    const struct {
        const char* html;
        std::size_t cap;
        const char* cut;
    } cases[] = {
        {"<b>x</b>", 9, "<b>x</b>"},
        {"Zeile<br>1: <code>1;2;3;4;5;6</code><br>reason", 28, "Zeile<br>1: <code>1;</code>"},
        {"<span class=e><b>abcdefgh</b></span>", 30, "<span class=e><b>a</b></span>"},
        {"<code>ab&quot;cd</code>", 18, "<code>ab</code>"},
        {"<code>ab\xc3\xa4" "cd</code>", 17, "<code>ab</code>"},
        {"a<br>b<code", 11, "a<br>b"},
        {"x < y and more", 6, "x < y"},
        {"<b>x", 3, ""},
        {"<code>a\\\\x1b\\\\x1b</code>", 18, "<code>a\\\\x</code>"},
    };
    for (const auto& c : cases) {
        const std::string got = htmlCut(c.html, c.cap);
        EXPECT_EQ(got, c.cut) << c.html;
        EXPECT_LT(got.size(), c.cap) << c.html;
    }
    // A long cell of entities or visible escapes is cut between two of them,
    // its element closed.
    for (const std::string entity : {"&amp;", "&quot;", "&lt;", "\\x1b", "\\\\", "\\u00a0"}) {
        // The two tags take 13 of the 39 bytes that may be used, so 26 remain for the cell: five
        // "&amp;" fill 25 of them. The ": reason" after the element is lost.
        std::string cell, kept;
        for (int i = 0; i < 300; ++i) cell += entity;
        while (kept.size() + entity.size() < 40 - std::strlen("<code></code>")) kept += entity;
        EXPECT_EQ(htmlCut("<code>" + cell + "</code>: reason", 40), "<code>" + kept + "</code>") << entity;
    }
}

TEST(HtmlHelpers, PageEndClosesAndReportsFailure) {
    // A page that could not be opened may be passed on as null and counts as no error.
    EXPECT_EQ(htmlPageEnd(nullptr), 0);
    const std::string node = testutil::fullDevice(testutil::testDir());
    if (node.empty()) GTEST_SKIP() << "no full device node (needs root)";
    std::FILE* full = std::fopen(node.c_str(), "w");
    ASSERT_NE(full, nullptr);
    htmlPageHead(full, "de", "t");
    // The short head may still sit in the stream's buffer, so the full device can show first when
    // the page is ended.
    EXPECT_EQ(htmlPageEnd(full), ENOSPC);
}

struct CodePageCase {
    unsigned cp;
    const char* out;
};

TEST(ConsoleConvert, ByCodePage) {
    // 65001 is UTF-8 and leaves the bytes alone; 850 gets one byte for each special letter; 1252
    // gets them spelled out as oe, ss and ae. The literals are split before "e" because it would
    // otherwise be read as another hex digit of the escape.
    const CodePageCase cases[] = {
        {65001, "Gr\xC3\xB6\xC3\x9F" "e \xC3\xA4"},
        {850, "Gr\x94\xE1" "e \x84"},
        {1252, "Groesse ae"},
    };
    for (const CodePageCase& c : cases)
        EXPECT_EQ(consoleConvert(c.cp, "Gr\xC3\xB6\xC3\x9F" "e \xC3\xA4"), c.out) << c.cp;
}

}  // namespace
