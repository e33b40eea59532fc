/*
 * Drives the message and protocol layer from outside and compares what it leaves behind: the page
 * index.html, the console, the file prot.tmp and the counters. A test raises messages, protocol
 * lines, captures, option reads or trace regions, then reads the page back through the fixture's
 * helpers. The first helper, body(), closes the protocol, so it comes after the last write meant
 * for the page and before toc(). Counters, options, dictionary and the settings in C outlive a
 * test, so the fixture resets them before and after. Anchor ids run through messages and headings
 * alike, while the number behind a label runs per level.
 */
#include "report/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "base/os.h"
#include "base/visible.h"
#include "model/modell.h"
#include "model/options.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/protocol.h"
#include "../quotedcells.h"
#include "../testutil.h"
#include "testdict.h"

namespace fs = std::filesystem;

namespace {

using testutil::slurp;

// The labels are single letters so that a label (H) cannot be mistaken for the class word (hint)
// in the expected pages. The items entry holds format placeholders, which lets tests check that a
// key is expanded before the arguments are filled in.
const char* const dictText =
    "<data-dictionary>"
    "<k id=\"protocol\">Protokoll</k><k id=\"inputFiles\">Eingaben</k><k id=\"outputFiles\">Ausgaben</k>"
    "<k id=\"none\">N</k><k id=\"hint\">H</k><k id=\"warning\">W</k><k id=\"error\">E</k>"
    "<k id=\"items\">%d Zeilen in %s</k>"
    "</data-dictionary>";

// An open protocol at level 2 in a fresh run folder, a small dictionary, no
// options, message state as at process start.
class MessageTest : public ::testing::Test {
protected:
    // Options and message state are cleared before the protocol opens, so that numbering starts at
    // 1 and nothing left by an earlier test reaches the page. The asserts stop the set-up when the
    // dictionary or the protocol fails to load or open.
    void SetUp() override {
        root_ = testutil::testDir();
        fs::create_directories(root_ / "run" / "prot");
        ASSERT_NO_FATAL_FAILURE(testdict::load(dictText));
        clearOptionsForTest();
        resetMessageState();
        protResetState();
        // At level 2 an option read is echoed into the page, at level 1 it is not. Tests that read
        // options therefore expect a !option line, or lower this value first.
        C.AUSGABE_PROTOKOLL = 2;
        setProtDir(root_.string() + "/", "run", 2, 0);
        ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
        openProtInpOut();
    }
    // The protocol may already be closed, since body() closes it, hence the check. The folder is
    // removed last, after the file in it has been closed.
    void TearDown() override {
        if (protIsOpen()) closeProtFile();
        protResetState();
        resetMessageState();
        clearOptionsForTest();
        C.AUSGABE_PROTOKOLL = 0;
        DD::clear();
        fs::remove_all(root_);
    }
    // The document part of the protocol, read after closing it.
    std::string body() {
        // Closing comes first because the expected text is searched between markers, and the end
        // marker with the table of contents belongs to the finished page.
        closeProtFile();
        std::string html = slurp(root_ / "run" / "prot" / "index.html");
        // 13 is the length of the start marker, 12 characters and the newline, so the result
        // begins with the first byte written after it.
        std::size_t from = html.find("<div id=doc>\n") + 13;
        return html.substr(from, html.find("</div>\n<div id=toc>") - from);
    }
    // Does not close the protocol itself, so call body() first. The result starts after the 5
    // bytes of the rule marker and runs to the end of the file, closing tags included.
    std::string toc() {
        std::string html = slurp(root_ / "run" / "prot" / "index.html");
        return html.substr(html.find("<hr>\n") + 5);
    }
    // Holds console lines with a prefix: !e before an error and !h before the printConsole line in
    // these tests. Since prot.tmp is absent until something is written to it, tests check for its
    // absence with fs::exists instead.
    std::string protTmp() { return slurp(root_ / "run" / "prot.tmp"); }

    fs::path root_;
};

// One row per level below error: the number passed to message(), the class word in the page and
// the label taken from the dictionary.
struct LevelCase {
    int level;
    const char* word;
    const char* shown;
};

TEST_F(MessageTest, LevelsAreCountedLabelledAndWritten) {
    const LevelCase cases[] = {{0, "none", "N"}, {1, "hint", "H"}, {2, "warning", "W"}};
    std::string expectBody, expectToc;
    // Runs on across the levels while n restarts. The second hint, for example, is the fourth
    // message, so it has anchor 4 but reads H 2.
    int anchor = 0;
    for (const LevelCase& c : cases) {
        for (int n = 1; n <= 2; ++n) {
            message(c.level, "text %d", n);
            ++anchor;
            EXPECT_EQ(messageCount(c.level), n);
            expectBody += "<span id=" + std::to_string(anchor) + " class=" + c.word + ">" + c.shown + " " +
                          std::to_string(n) + ": text " + std::to_string(n) + "</span><br>\n";
            expectToc += "<a href=\"#" + std::to_string(anchor) + "\"><span class=" + c.word + ">" +
                         c.shown + " " + std::to_string(n) + "</span></a><br>\n";
        }
    }
    EXPECT_EQ(messageCount(3), 0);
    EXPECT_EQ(body(), expectBody);
    // The entries must be followed directly by the closing tags, so an extra entry would fail here
    // as well as a missing one.
    EXPECT_EQ(toc(), expectToc + "</div>\n</body>\n</html>\n");
    EXPECT_FALSE(fs::exists(root_ / "run" / "prot.tmp")) << "only errors reach the console";
    resetMessages();
    for (int level = 0; level <= 3; ++level) EXPECT_EQ(messageCount(level), 0);
}

// The output tasks of a period write messages from parallel threads: every
// message is counted and gets its own anchor and table-of-contents line.
TEST_F(MessageTest, ParallelMessagesKeepCountsAnchorsAndContents) {
    // Gives 2000 messages in all, enough for the threads to overlap while the anchor and count
    // numbers remain easy to check for gaps.
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) message(MSG_HINT, "task %d line %d", t, i);
        });
    // Joining first is needed: the counters and the page are read below without any locking of the
    // test's own.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(messageCount(MSG_HINT), kThreads * kEach);
    const std::string b = body();
    std::regex line("<span id=(\\d+) class=hint>H (\\d+): task \\d line \\d+</span><br>\n");
    // Numbers start at 1, so index 0 stays unused and the size is one more than the number of
    // messages.
    std::vector<bool> anchorSeen(kThreads * kEach + 1), countSeen(kThreads * kEach + 1);
    int lines = 0;
    std::size_t matched = 0;
    for (auto it = std::sregex_iterator(b.begin(), b.end(), line); it != std::sregex_iterator(); ++it, ++lines) {
        // Adds up the bytes covered by matching lines. The iterator skips over text that does not
        // match, so a torn line shows as a difference between this sum and the size of the body.
        matched += static_cast<std::size_t>(it->length());
        int anchor = std::stoi((*it)[1]), count = std::stoi((*it)[2]);
        // The range is tested before the index is used, and && stops there, so a wrong number
        // fails the test instead of reading outside the vector. With 2000 lines, no repeats and
        // this range, the numbers must be exactly 1 to 2000.
        ASSERT_TRUE(anchor >= 1 && anchor <= kThreads * kEach && !anchorSeen[anchor]) << anchor;
        ASSERT_TRUE(count >= 1 && count <= kThreads * kEach && !countSeen[count]) << count;
        anchorSeen[anchor] = countSeen[count] = true;
    }
    EXPECT_EQ(lines, kThreads * kEach);
    EXPECT_EQ(matched, b.size()) << "no line torn or interleaved";
    const std::string t = toc();
    std::size_t tocLines = 0;
    for (std::size_t p = t.find("<a href=\"#"); p != std::string::npos; p = t.find("<a href=\"#", p + 1)) ++tocLines;
    EXPECT_EQ(tocLines, static_cast<std::size_t>(kThreads * kEach));
}

// Tasks side by side keep their messages; replayed in task order they read as
// if the tasks had run in turn, an error thrown where it was raised and again
// at its replay.
TEST_F(MessageTest, CapturedMessagesReplayInTaskOrder) {
    // Both captures keep messages, errors among them. They must outlive the scopes that fill them,
    // as replay() is called after the scopes have ended.
    ProtCapture first(ProtCapture::messages), second(ProtCapture::messages);
    // The second task is run to its end before the first starts, so the recording order is the
    // reverse of the replay order. The throw is caught inside the thread, because an exception
    // leaving a thread function ends the process.
    std::thread([&] {
        ProtCapture::Scope scope(second);
        message(MSG_WARNING, "second %d", 1);
        EXPECT_THROW(message(MSG_ERROR, "second %s", "fails"), std::runtime_error);
    }).join();
    {
        ProtCapture::Scope scope(first);
        message(MSG_HINT, "first %d", 1);
        {
            // The nested capture takes the message while its scope lasts and is destroyed without
            // a replay, so "inner" appears nowhere. When the scope ends, messages go to the first
            // capture again, as "first 2" shows.
            ProtCapture inner(ProtCapture::messages);
            ProtCapture::Scope nested(inner);
            message(MSG_HINT, "inner");
        }
        message(MSG_HINT, "first %d", 2);
    }
    for (int level = 0; level <= 3; ++level) EXPECT_EQ(messageCount(level), 0) << "nothing reported while kept";
    // No scope is open here, so this is reported at once and takes anchor 1, ahead of messages
    // raised earlier but still kept.
    message(MSG_NONE, "before");
    first.replay();
    first.replay();  // replayed messages are gone
    testing::internal::CaptureStdout();
    // The replay writes the warning before it reaches the error and throws, so the page has W 1
    // ahead of E 1.
    EXPECT_THROW(second.replay(), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "second fails\n");
    EXPECT_EQ(messageCount(MSG_HINT), 2);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
    EXPECT_EQ(body(),
              "<span id=1 class=none>N 1: before</span><br>\n"
              "<span id=2 class=hint>H 1: first 1</span><br>\n"
              "<span id=3 class=hint>H 2: first 2</span><br>\n"
              "<span id=4 class=warning>W 1: second 1</span><br>\n"
              "<br>\n<span id=5 class=error>E 1: second fails</span><br>\n");
}

// Protocol writes of tasks side by side wait in their captures; replayed in
// task order, the protocol, its output list and the message numbers read as
// if the tasks had run in turn, whichever task ran first.
TEST_F(MessageTest, CapturedProtocolWritesReplayInTaskOrder) {
    // Without an argument a capture keeps protocol writes, file lists and console lines as well as
    // messages.
    ProtCapture first, second;
    std::thread([&] {
        ProtCapture::Scope scope(second);
        protOutputFile("b.csv");
        // The second argument becomes the entry in the table of contents, the third the format of
        // the heading in the page. The heading takes anchor 3 from the same sequence as the
        // messages, so the warning after it gets 4.
        protHeading(1, "Abschnitt", "Abschnitt %s", "<b>");
        message(MSG_WARNING, "second %d", 1);
        EXPECT_THROW(message(MSG_ERROR, "second %s", "fails"), std::runtime_error);
    }).join();
    {
        ProtCapture::Scope scope(first);
        protOutputFile("a.csv");
        protLine(1, "first %s", "<line>");
        protInputFile("in.csv", nullptr);
        message(MSG_HINT, "first %d", 1);
        protBreak();
        // Raw text goes out as given, without the escaping and the line break that protLine adds
        // to its text.
        protRaw("raw %d\n", 1);
        printConsole(1, false, "console %d", 1);
    }
    for (int level = 0; level <= 3; ++level) EXPECT_EQ(messageCount(level), 0) << "nothing reported while kept";
    EXPECT_FALSE(protOutputListed("a.csv"));
    EXPECT_FALSE(protOutputListed("b.csv"));
    // The file would exist if the console line or the error had been written while kept.
    EXPECT_FALSE(fs::exists(root_ / "run" / "prot.tmp"));
    message(MSG_NONE, "before");
    first.replay();
    first.replay();  // replayed writes are gone
    testing::internal::CaptureStdout();
    EXPECT_THROW(second.replay(), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "second fails\n");
    EXPECT_TRUE(protOutputListed("a.csv"));
    EXPECT_EQ(protTmp(), "!hconsole 1\n!esecond fails\n");
    EXPECT_EQ(body(),
              "<span id=1 class=none>N 1: before</span><br>\n"
              "first &lt;line&gt;<br>\n"
              "<span id=2 class=hint>H 1: first 1</span><br>\n"
              "<br>\nraw 1\n"
              "<h1 id=3>Abschnitt &lt;b&gt;</h1>\n"
              "<span id=4 class=warning>W 1: second 1</span><br>\n"
              "<br>\n<span id=5 class=error>E 1: second fails</span><br>\n");
    EXPECT_NE(toc().find("<a href=\"#3\">Abschnitt</a>"), std::string::npos) << toc();
    const std::string out = slurp(root_ / "run" / "prot" / "out.htm");
    EXPECT_LT(out.find(">a.csv<"), out.find(">b.csv<")) << out;
    EXPECT_NE(slurp(root_ / "run" / "prot" / "inp.htm").find(">in.csv</a>"), std::string::npos);
}

// A capture that lets errors through keeps only hints and warnings; an error
// is reported at once, on the console too.
TEST_F(MessageTest, CaptureOfWarningsLetsErrorsThrough) {
    ProtCapture early(ProtCapture::notes);
    {
        ProtCapture::Scope scope(early);
        message(MSG_WARNING, "early %d", 1);
        testing::internal::CaptureStdout();
        // The error throws and is counted while the scope is still open. It therefore gets anchor
        // 1, although the warning was raised before it; the warning gets 2 at its replay.
        EXPECT_THROW(message(MSG_ERROR, "at once"), std::runtime_error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "at once\n");
    }
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
    early.replay();
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    EXPECT_EQ(body(), "<br>\n<span id=1 class=error>E 1: at once</span><br>\n"
                      "<span id=2 class=warning>W 1: early 1</span><br>\n");
}

// A write that a capture does not keep goes to the capture outside it, or
// is made at once: a capture of messages lets protocol lines through, one of
// hints and warnings errors too.
TEST_F(MessageTest, CaptureHandsOnWhatItDoesNotKeep) {
    // Errors must return here instead of throwing, so that one pass can go through the nested
    // scopes and replay the error without being cut short.
    setThrowOnError(0);
    ProtCapture outer, inner(ProtCapture::notes), alone(ProtCapture::messages);
    {
        ProtCapture::Scope outerScope(outer);
        ProtCapture::Scope innerScope(inner);
        // The inner capture keeps hints and warnings, so the line and the error pass on to the
        // outer one while the warning stays. The hint below stops at the innermost capture, which
        // keeps messages.
        protLine(1, "line %d", 1);
        message(MSG_WARNING, "kept %d", 1);
        message(MSG_ERROR, "error %d", 1);
        {
            ProtCapture::Scope aloneScope(alone);
            message(MSG_HINT, "hint %d", 1);
        }
    }
    for (int level = 0; level <= 3; ++level) EXPECT_EQ(messageCount(level), 0) << "nothing reported while kept";
    {
        ProtCapture::Scope aloneScope(alone);
        protLine(1, "line %d", 2);
    }
    // The order of these three replays sets the order in the page and hands out the anchors: hint
    // 1, warning 2, error 3.
    alone.replay();
    inner.replay();
    testing::internal::CaptureStdout();
    outer.replay();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error 1\n");
    EXPECT_EQ(body(), "line 2<br>\n"
                      "<span id=1 class=hint>H 1: hint 1</span><br>\n"
                      "<span id=2 class=warning>W 1: kept 1</span><br>\n"
                      "line 1<br>\n"
                      "<br>\n<span id=3 class=error>E 1: error 1</span><br>\n");
}

// The word of a level is looked up without storing a miss: a message before
// the dictionary is loaded leaves the word loaded later as it is.
TEST_F(MessageTest, MessageBeforeTheDictionaryLeavesItsWords) {
    // The first warning must find no word for its level. If the lookup stored that miss, the later
    // load, which appends, would meet an entry already there and the second warning might lack its
    // W.
    DD::clear();
    message(MSG_WARNING, "early");
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(dictText, f);
    // Writing leaves the position at the end of the temporary file; without the rewind the loader
    // would read nothing.
    std::rewind(f);
    DD::loadStream(f, "de");  // appends to what the dictionary holds
    std::fclose(f);
    message(MSG_WARNING, "late");
    EXPECT_NE(body().find("<span id=2 class=warning>W 2: late</span>"), std::string::npos) << body();
}

// The key becomes "%d Zeilen in %s" first, then 12 and the file name fill it. The name is escaped
// for the page, and an unknown key shows as its name in square brackets.
TEST_F(MessageTest, KeysExpandBeforeFormattingAndDataIsEscaped) {
    message(MSG_HINT, "@items;: @nokey;", 12, "<a&b>.csv");
    EXPECT_EQ(body(), "<span id=1 class=hint>H 1: 12 Zeilen in &lt;a&amp;b&gt;.csv: [nokey]</span><br>\n");
}

// The text wants a number and a string but gets a string and a number. The placeholders then stay
// visible in the page, and the message is still counted and written.
TEST_F(MessageTest, MismatchedFormatShowsTextWithArguments) {
    message(MSG_HINT, "@items;", "x", 3.5);
    EXPECT_NE(body().find("H 1: %d Zeilen in %s"), std::string::npos);
}

// A read error at a line with a long cell of any kind: the console shows the
// file, line and reason whole and the start of the line, cut after a whole
// character or escape, and no control byte; the page the same, escaped, its
// line's start cut further where the escapes fill its room, never inside an
// entity.
TEST_F(MessageTest, ReadErrorAtALongCellKeepsPlaceAndReason) {
    // The loops raise 15 errors in one protocol, so none of them may throw.
    setThrowOnError(0);
    const std::string ell = "\xe2\x80\xa6", path = (root_ / "t.csv").string();
    const std::string reason = "field longer than 255 bytes (buffer overflow)";
    std::vector<std::string> consoleKept;
    for (const char c : {'x', '&', '"', '<', '\x1b'})
        for (const std::size_t length : {300u, 2000u, 100000u}) {
            SCOPED_TRACE(visibleText(std::string(1, c)) + " x " + std::to_string(length));
            // Has no file behind it and serves for quoteField alone, so that the cell is quoted by
            // the reader's own rules.
            CsvReader writer(nullptr, ";");
            const std::string line = "1;" + writer.quoteField(std::string(length, c).c_str()) + ";3";
            std::ofstream(path, std::ios::binary) << "a;b\n" << line << "\n4\n";
            std::FILE* f = std::fopen(path.c_str(), "r");
            ASSERT_NE(f, nullptr);
            CsvReader rd(f, ";");
            char buf[256];
            int r;
            // Fields that fit give a result of zero or more. The long cell is beyond the 255 bytes
            // the buffer can hold, so the loop ends on the negative overflow code.
            while ((r = rd.nextField(buf, sizeof buf)) >= 0) {}
            ASSERT_EQ(r, CsvReader::kOverflow);
            testing::internal::CaptureStdout();
            csvReportFault(MSG_ERROR, path, rd, r);
            const std::string console = testing::internal::GetCapturedStdout();
            const std::string head = path + ", Zeile 2: \"", tail = "\": " + reason + "\n";
            ASSERT_TRUE(console.starts_with(head) && console.ends_with(tail)) << console;
            // The line's start, each quote doubled, then an ellipsis.
            std::string kept = console.substr(head.size(), console.size() - head.size() - tail.size());
            ASSERT_TRUE(kept.ends_with(ell)) << kept;
            kept.resize(kept.size() - ell.size());
            EXPECT_LE(kept.size(), kExcerptBytes);
            // The longest unit that is never split, an escape such as \x1b, has 4 bytes. At most 3
            // bytes of room may therefore stay unused; a larger gap would mean something other
            // than the excerpt's limit cut the line.
            EXPECT_GT(kept.size() + std::strlen("\\x1b"), kExcerptBytes) << "cut by the excerpt's room alone";
            std::string plain;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                plain += kept[i];
                if (kept[i] == '"') {
                    // A quote that lost its partner at the cut fails here. Reading one past the
                    // last character is allowed for a std::string and gives a null byte.
                    ASSERT_EQ(kept[i + 1], '"') << kept;
                    ++i;
                }
            }
            const std::string shown = visibleText(line);
            EXPECT_TRUE(shown.starts_with(plain)) << plain;
            // Steps through the full text by whole characters and escapes. A cut inside an escape,
            // say after 3 of its 4 bytes, would make the sum jump past the length of the excerpt.
            std::size_t whole = 0;
            while (whole < plain.size()) whole += visibleUnitLength(shown, whole);
            EXPECT_EQ(whole, plain.size()) << plain;
            EXPECT_TRUE(testutil::printableText(console)) << console;
            consoleKept.push_back(kept);
        }
    const std::string page = body();
    // Marks the end of the part already checked. Each entry must start exactly there, so nothing
    // may stand between two entries.
    std::size_t at = 0;
    for (std::size_t n = 1; n <= consoleKept.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string head = "<br>\n<span id=" + std::to_string(n) + " class=error>E " + std::to_string(n) + ": " +
                                 htmlEscape(path) + ", Zeile 2: \"",
                          tail = ell + "\": " + reason + "</span><br>\n";
        ASSERT_EQ(page.compare(at, head.size(), head), 0) << page.substr(at, 300);
        const std::size_t end = page.find(tail, at);
        ASSERT_NE(end, std::string::npos) << page.substr(at, 300);
        const std::string kept = page.substr(at + head.size(), end - at - head.size());
        at = end + tail.size();
        // Decoding and escaping again gives the same text only if the entities are whole: a cut
        // "&am" would come back as "&amp;am".
        EXPECT_EQ(htmlEscape(htmlText(kept)), kept) << "no entity cut";
        EXPECT_TRUE(consoleKept[n - 1].starts_with(htmlText(kept))) << kept;
        // Points at the space after the colon, 3 characters plus the digits past the E. The sum
        // below therefore counts the message text and that one space, without the closing tags.
        const std::size_t entry = head.find("E " + std::to_string(n) + ": ") + 3 + std::to_string(n).size();
        EXPECT_LT(head.size() - entry + kept.size() + tail.size() - std::strlen("</span><br>\n"), msg_detail::kTextCap)
            << "within the page's room";
    }
    EXPECT_EQ(at, page.size());
}

// Pairs the value given to setThrowOnError with whether message() is then expected to throw.
struct ErrorCase {
    int throwOnError;
    bool throws;
};

TEST_F(MessageTest, ErrorsGoToConsoleAndThrowWhileThrowOnErrorIsSet) {
    const ErrorCase cases[] = {{1, true}, {0, false}};
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.throwOnError);
        setThrowOnError(c.throwOnError);
        testing::internal::CaptureStdout();
        bool thrown = false;
        try {
            message(MSG_ERROR, "bad %s", "<cell>");
        } catch (const std::runtime_error& e) {
            thrown = true;
            // The exception carries no text; the error's wording has already gone to the console
            // and the page by the time it is caught.
            EXPECT_STREQ(e.what(), "");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad <cell>\n");
        EXPECT_EQ(thrown, c.throws);
    }
    EXPECT_EQ(messageCount(3), 2);
    // Console and prot.tmp get the text as it is; escaping is done for the page alone.
    EXPECT_EQ(protTmp(), "!ebad <cell>\n!ebad <cell>\n");
    EXPECT_EQ(body(),
              "<br>\n<span id=1 class=error>E 1: bad &lt;cell&gt;</span><br>\n"
              "<br>\n<span id=2 class=error>E 2: bad &lt;cell&gt;</span><br>\n");
    resetMessages();
    EXPECT_EQ(messageCount(3), 0);
}

TEST_F(MessageTest, MessagesWithoutProtocolAreStillCounted) {
    closeProtFile();
    testing::internal::CaptureStdout();
    EXPECT_THROW(message(MSG_ERROR, "late"), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "late\n");
    message(MSG_WARNING, "late too");
    EXPECT_EQ(messageCount(3), 1);
    EXPECT_EQ(messageCount(2), 1);
    // The two messages took numbers 1 and 2 although no page was open, so the next entry gets 3.
    EXPECT_EQ(protTocEntry("x"), 3);
}

// Reports made through diag::report end up in message(): they are counted by level, escaped in the
// page, and at level 3 they go to the console and throw.
TEST_F(MessageTest, LowerLayerReportsReachMessage) {
    diag::report(2, "row %d: <%s>", 3, "x");
    EXPECT_EQ(messageCount(2), 1);
    testing::internal::CaptureStdout();
    EXPECT_THROW(diag::report(3, "fatal %s", "y"), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fatal y\n");
    EXPECT_EQ(messageCount(3), 1);
    EXPECT_EQ(body(),
              "<span id=1 class=warning>W 1: row 3: &lt;x&gt;</span><br>\n"
              "<br>\n<span id=2 class=error>E 1: fatal y</span><br>\n");
}

// A lower layer's text may hold a name as given: the page, and standard
// error while no protocol is open, show a text with a byte to write out
// written out, a plain one as it is.
TEST_F(MessageTest, LowerLayerReportsShowRawBytesWrittenOut) {
    // This text holds an escape byte and a byte that is not valid UTF-8, so it is written out
    // whole and its backslash is doubled, which keeps it apart from the ones added. The second
    // text has no such byte and keeps its single backslash.
    diag::report(2, "%s: <a>", "d\\e\x1b\xff/v.ini");
    diag::report(2, "%s: <b>", "d\\e/v.ini");
    EXPECT_EQ(body(),
              "<span id=1 class=warning>W 1: d\\\\e\\x1b\\xff/v.ini: &lt;a&gt;</span><br>\n"
              "<span id=2 class=warning>W 2: d\\e/v.ini: &lt;b&gt;</span><br>\n");
    // The call to body() above closed the protocol, so these two go to standard error, without the
    // escaping for the page.
    testing::internal::CaptureStderr();
    diag::report(2, "%s: <a>", "d\\e\x1b\xff/v.ini");
    diag::report(2, "%s: <b>", "d\\e/v.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "d\\\\e\\x1b\\xff/v.ini: <a>\nd\\e/v.ini: <b>\n");
}

TEST_F(MessageTest, CheckeUnsetLogsNothingAndFailsWithSourcePlace) {
    CHECKE(true, "rk.cpp", 12, "a < b");
    testing::internal::CaptureStdout();
    EXPECT_THROW(CHECKE(false, "rk.cpp", 13, "n == 2"), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rk.cpp: 13: n == 2\n");
    // The checks above have already looked the switch up, so the page shows neither an option echo
    // nor a log line for the check that follows.
    setOption("$CHECKE", 1);  // read once: too late now
    CHECKE(true, "rk.cpp", 14, "x");
    EXPECT_EQ(body(), "<br>\n<span id=1 class=error>E 1: rk.cpp: 13: n == 2</span><br>\n");
}

TEST_F(MessageTest, CheckeSwitchLogsEveryCheck) {
    setOption("$CHECKE", 1);
    CHECKE(true, "rk.cpp", 12, "a < b");
    // Has no effect, as the switch was read by the first check: the second check is still logged,
    // and the option is echoed once.
    setOption("$CHECKE", 0);
    setThrowOnError(0);
    testing::internal::CaptureStdout();
    // A failed check writes the same log line as a passed one and then raises the error. With
    // throwing off, the call returns.
    CHECKE(false, "rk.cpp", 13, "n == 2");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(body(),
              "<code>!option($CHECKE 1)</code><br>\n"
              "T = CHECKE rk.cpp: 12: a &lt; b<br>\n"
              "T = CHECKE rk.cpp: 13: n == 2<br>\n"
              "<br>\n<span id=1 class=error>E 1: rk.cpp: 13: n == 2</span><br>\n");
}

// Describes the protocol level, whether and how the option is set, the default, and the results
// expected from both getters. The echo is the text expected from a single read.
struct OptionCase {
    int ausgabe;
    bool set;
    double value;
    int dflt;
    int expectInt;
    const char* echo;  // null: no echo
};

TEST_F(MessageTest, OptionGettersReadAndEcho) {
    // The integer getter drops the fraction towards zero, 2.9 to 2 and -1.5 to -1. Level 1 gives
    // the value without an echo, and an unset option gives the default, also without one.
    const OptionCase cases[] = {
        {2, true, 2.9, 0, 2, "<code>!option($NAME 2.9)</code><br>\n"},
        {2, true, -1.5, 0, -1, "<code>!option($NAME -1.5)</code><br>\n"},
        {1, true, 2.9, 0, 2, nullptr},
        {2, false, 0, 7, 7, nullptr},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ausgabe << " " << c.set << " " << c.value);
        clearOptionsForTest();
        if (c.set) setOption("$NAME", c.value);
        C.AUSGABE_PROTOKOLL = c.ausgabe;
        // The previous case closed its protocol through body(), so a new one is opened to keep the
        // echoes of the cases apart.
        protResetState();
        setProtDir(root_.string() + "/", "run", 2, 0);
        ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
        EXPECT_EQ(optionInt("$NAME", c.dflt), c.expectInt);
        EXPECT_EQ(optionDouble("$NAME", c.dflt), c.set ? c.value : c.dflt);
        std::string b = body();
        // Both getters read the option, so the echo is expected twice.
        EXPECT_EQ(b, c.echo ? std::string(c.echo) + c.echo : std::string());
    }
}

// With $STACK unset the same calls as in the next test leave the page empty.
TEST_F(MessageTest, TraceOffWritesNothing) {
    traceInit("VORCOR");
    {
        TraceScope run("RKPRO");
        TraceScope period(2021);
    }
    traceReset();
    EXPECT_EQ(body(), "");
}

TEST_F(MessageTest, TraceRegionsNestAndShowElapsedSeconds) {
    setOption("$STACK", 1);
    traceInit("VORCOR");
    {
        TraceScope run("RKPRO");
        TraceScope period(2021);
        TraceScope step("RKPAG");
    }
    { TraceScope negative(-1); }
    // The region closed last, (-1), appears once more with its time after these two calls. A
    // number, negative or not, is shown in brackets in the path.
    traceClear();
    traceReset();
    std::string b = body();
    // Elapsed times differ from run to run, so a pattern stands in for them that also admits an
    // exponent. The pop lines come innermost first, as the scopes are destroyed in reverse order.
    const std::regex expected(
        "<code>!option\\(\\$STACK 1\\)</code><br>\n"
        "<span class=tracePush> VORCOR RKPRO</span><br>\n"
        "<span class=tracePush> VORCOR RKPRO \\(2021\\)</span><br>\n"
        "<span class=tracePush> VORCOR RKPRO \\(2021\\) RKPAG</span><br>\n"
        "<span class=tracePop> VORCOR RKPRO \\(2021\\) RKPAG [0-9.e+-]+s</span><br>\n"
        "<span class=tracePop> VORCOR RKPRO \\(2021\\) [0-9.e+-]+s</span><br>\n"
        "<span class=tracePop> VORCOR RKPRO [0-9.e+-]+s</span><br>\n"
        "<span class=tracePush> VORCOR \\(-1\\)</span><br>\n"
        "<span class=tracePop> VORCOR \\(-1\\) [0-9.e+-]+s</span><br>\n"
        "<span class=tracePush> VORCOR \\(-1\\) [0-9.e+-]+s</span><br>\n");
    EXPECT_TRUE(std::regex_match(b, expected)) << b;
}

TEST_F(MessageTest, TraceScopeClosesWhenAnErrorUnwinds) {
    C.AUSGABE_PROTOKOLL = 1;  // no option echo
    setOption("$STACK", 1);
    traceInit("VORCOR");
    testing::internal::CaptureStdout();
    try {
        // The scope is destroyed while the exception unwinds, before the handler runs. The pop
        // line must therefore follow the error and come before the line that traceReset() writes.
        TraceScope step("RKIRW");
        message(MSG_ERROR, "stop");
    } catch (const std::runtime_error&) {
        traceReset();
    }
    testing::internal::GetCapturedStdout();
    std::string b = body();
    const std::regex expected(
        "<span class=tracePush> VORCOR RKIRW</span><br>\n"
        "<br>\n<span id=1 class=error>E 1: stop</span><br>\n"
        "<span class=tracePop> VORCOR RKIRW [0-9.e+-]+s</span><br>\n"
        "<span class=tracePush> VORCOR RKIRW [0-9.e+-]+s</span><br>\n");
    EXPECT_TRUE(std::regex_match(b, expected)) << b;
}

}  // namespace
