/*
 * Exercises a table of named constants from its file reader to its typed getters, checking values,
 * error codes and exact warning texts. readConstantCsv merges the keys of a semicolon file into
 * the global constantTable, setstr and setd write single entries, and getd, geti and getstr look
 * entries up by key, the first two converting the stored text. Getter warnings raise
 * messageCount(2) and are written to a protocol file, so a test provokes its warnings first and
 * calls protocol() last, because that closes the file. Table, message and protocol state are
 * global and are reset around each test.
 */
#include "report/constants.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/visible.h"
#include "report/dict.h"
#include "report/html.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../feed.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

// With an empty name this gives the path of the folder itself, which serves as an unreadable
// input. Put in front of an expected message that begins with a file name, it completes the path
// in that message.
std::string fixture(const std::string& name) {
    return std::string(VORANT_TEST_DATA) + "/report/fixtures/csv/" + name;
}

// Warnings of the getters go to an open protocol in a fresh run folder.
class Constants : public ::testing::Test {
protected:
    // Message and protocol state is reset before the new protocol is opened, so counts start at
    // zero and no setting of an earlier test carries over. A failed assertion here makes
    // GoogleTest skip the test body but still run TearDown.
    void SetUp() override {
        root_ = testutil::testDir();
        fs::create_directories(root_ / "run" / "prot");
        DD::clear();
        resetMessageState();
        protResetState();
        // The root and "run" must name the folder created above, since protocol() later reads
        // run/prot/index.html below root_.
        setProtDir(root_.string() + "/", "run", 2, 0);
        ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
        constantTable.clear();
    }
    void TearDown() override {
        // A test that called protocol() has closed the file already. Closing comes before
        // remove_all so that nothing is still being written into the folder that is deleted.
        if (protIsOpen()) closeProtFile();
        protResetState();
        resetMessageState();
        constantTable.clear();
        // The locale belongs to the whole process; IndependentOfLocale switches it and would
        // otherwise change later tests.
        std::setlocale(LC_ALL, "C");
        fs::remove_all(root_);
    }
    // Closes the protocol before reading it, so that buffered text has reached the file. A warning
    // raised after this call is not in the returned string.
    std::string protocol() {
        closeProtFile();
        std::ifstream in(root_ / "run" / "prot" / "index.html");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_;
};

}  // namespace

TEST_F(Constants, ReadsFileWithCommentsQuotesAndRepeats) {
    ASSERT_EQ(readConstantCsv(fixture("constants_ok.csv").c_str()), 0);
    EXPECT_EQ(constantTable.at("A"), "1.5");   // trailing blanks dropped, third field ignored
    EXPECT_EQ(constantTable.at("B"), "x;y");   // always ';', quotes honoured
    EXPECT_EQ(constantTable.at("A2"), "8");    // a repeated key replaces
    EXPECT_EQ(constantTable.count("ONLYKEY"), 0u);
    EXPECT_EQ(constantTable.count("#C"), 0u);
    EXPECT_EQ(constantTable.at("AFTER"), "2");  // after a comment line of 601 bytes
    EXPECT_EQ(getd("A"), 1.5);
    EXPECT_EQ(messageCount(2), 0);
}

// Reading merges into the table: A is overwritten with the file's 1.5, while OWN, which the file
// lacks, survives. A caller that wants only the file's keys has to clear the table first.
TEST_F(Constants, RereadReplacesFileKeysAndKeepsOthers) {
    setstr("A", "99");
    setstr("OWN", "mine");
    ASSERT_EQ(readConstantCsv(fixture("constants_ok.csv").c_str()), 0);
    EXPECT_STREQ(getstr("A"), "1.5");
    EXPECT_STREQ(getstr("OWN"), "mine");
}

TEST_F(Constants, UnopenableFileReturnsErrorNumber) {
    // The result is the system's error number itself, so a missing file and a folder can be told
    // apart. Neither adds a key or a message.
    EXPECT_EQ(readConstantCsv(fixture("no_such_file.csv").c_str()), ENOENT);
    EXPECT_EQ(readConstantCsv(fixture("").c_str()), EISDIR);  // a folder cannot be read
    EXPECT_TRUE(constantTable.empty());
    EXPECT_EQ(messageCount(2), 0);
}

// The file is read as every input is: a FIFO fed once gives its keys to
// every read, and one past the input limit (lowered to 64 KiB here) is
// refused, naming it and the limit.
TEST_F(Constants, FifoIsReadAsAnInput) {
    const std::string fifo = (root_ / "constant.csv").string(), big = (root_ / "big.csv").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(big.c_str(), 0644), 0);
    {
        // The feeder supplies the text once, so the second pass can only succeed from content kept
        // after the first.
        testutil::Feeder feeder(fifo, "# A constant\nA;1.5\nB;x\n");
        testutil::WaitBreaker breaker;
        for (const char* read : {"first read", "second read"}) {
            SCOPED_TRACE(read);
            // Without this the second pass would succeed on the entries left by the first.
            constantTable.clear();
            EXPECT_EQ(readConstantCsv(fifo.c_str()), 0);
            EXPECT_EQ(constantTable, (std::unordered_map<std::string, std::string>{{"A", "1.5"}, {"B", "x"}}));
        }
        EXPECT_FALSE(breaker.waited());
    }
    // Rows of 4 bytes are added until the text is past 65536 bytes: 16384 rows reach exactly the
    // limit and still satisfy the loop condition, so one more makes 65540.
    std::string rows;
    while (rows.size() <= 64 << 10) rows += "A;1\n";
    // The limit holds beyond this call, so the value handed back here is set again after the read
    // and later tests keep theirs.
    const std::size_t limit = os::setInputLimit(64 << 10);
    std::string error;
    {
        testutil::Feeder feeder(big, rows);
        EXPECT_EQ(readConstantCsv(big.c_str(), &error), EFBIG);
    }
    os::setInputLimit(limit);
    EXPECT_EQ(error, big + ": longer than 64 KiB, the limit of an input that is not a regular file");
}

// A malformed line is returned to the caller with file, line, the line's
// text (shortened) and the reason, worded by readFaultText from the parts
// that fault holds; the process goes on and the keys before the line stay.
TEST_F(Constants, MalformedLineIsReturnedWithFileAndLine) {
    struct Case {
        const char* file;
        std::string error;
        size_t keysBefore;
        unsigned long long line;
        std::string reason;
    } cases[] = {
        {"constants_badquote.csv",
         "constants_badquote.csv, Zeile 2: \"B;\"\"x\"\" y\": invalid character 'y' (121) after string", 1, 2,
         "invalid character 'y' (121) after string"},
        {"constants_long.csv",
         "constants_long.csv, Zeile 2: \"B;" + std::string(198, 'v') +
             "…\": field longer than 255 bytes (buffer overflow)",
         1, 2, "field longer than 255 bytes (buffer overflow)"},
        {"unfinished.csv", "unfinished.csv, Zeile 1: \"a;\"\"bc\\nd\\n\": unfinished string", 0, 1,
         "unfinished string"},
        // A last line cut by its writer after its key's separator, or in its key.
        {"constants_cut.csv",
         "constants_cut.csv, Zeile 3: \"NITERdef;\": die Datei endet in der Zeile nach Spalte 2 von 2 (abgeschnitten)",
         1, 3, "die Datei endet in der Zeile nach Spalte 2 von 2 (abgeschnitten)"},
        {"constants_cutkey.csv",
         "constants_cutkey.csv, Zeile 2: \"NITERdef\": die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)",
         1, 2, "die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The table is emptied so that its size after the read is the number of keys taken from
        // the lines before the fault.
        constantTable.clear();
        std::string path = fixture(c.file), error;
        ConstantsFault fault;
        EXPECT_EQ(readConstantCsv(path.c_str(), &error, &fault), kConstantsMalformed);
        EXPECT_EQ(error, fixture(c.error));
        EXPECT_EQ(fault.line, c.line);
        EXPECT_EQ(fault.reason, c.reason);
        // The message can be rebuilt from the path and the three parts of the fault, so a caller
        // that keeps only the fault can still word it the same way.
        EXPECT_EQ(readFaultText(path, fault.line, fault.text, fault.reason), error);
        EXPECT_EQ(constantTable.size(), c.keysBefore);
        // Both output arguments may be left out; the result code stays the same.
        EXPECT_EQ(readConstantCsv(path.c_str()), kConstantsMalformed);
    }
    std::string error;
    ConstantsFault fault;
    EXPECT_EQ(readConstantCsv(fixture("no_such_file.csv").c_str(), &error, &fault), ENOENT);
    EXPECT_EQ(error, fixture("no_such_file.csv") + ": No such file or directory");
    EXPECT_EQ(fault.line, 0u);
}

// A cell past the buffer is shown shortened and visibly, whatever bytes it
// holds; the reason stays whole.
TEST_F(Constants, LongCellIsShortenedNeverTheReason) {
    // Each cell decodes to 300 bytes, past the limit of 255. In the last one 600 quotes inside the
    // enclosing pair stand for 300 quote characters, and the excerpt doubles the raw quotes of the
    // line once more, so the first three show as six.
    const struct {
        std::string cell, shown;  // as written, and how the message shows the line's start
    } cases[] = {
        {std::string(300, '&'), "B;&&&&"},
        {std::string(300, '<'), "B;<<<<"},
        {std::string(300, '\x1b'), "B;\\x1b\\x1b"},
        {"\"" + std::string(600, '"') + "\"", "B;\"\"\"\"\"\""},
    };
    const std::string path = (root_ / "constant.csv").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path, std::ios::binary) << "A;1\nB;" << c.cell << "\nC;2\n";
        std::string error;
        EXPECT_EQ(readConstantCsv(path.c_str(), &error), kConstantsMalformed);
        EXPECT_TRUE(error.starts_with(path + ", Zeile 2: \"" + c.shown)) << error;
        EXPECT_TRUE(error.ends_with("…\": field longer than 255 bytes (buffer overflow)")) << error;
        // After the path come 12 bytes of lead-in, up to 200 of excerpt, 3 for the ellipsis and 48
        // for the closing quote, colon, blank and reason: 263, within the 300 allowed.
        EXPECT_LE(error.size(), path.size() + 300) << error;  // the line in at most 200 bytes
        EXPECT_EQ(error.find('\x1b'), std::string::npos);
    }
}

TEST_F(Constants, GetdConvertsWholeTextOrWarns) {
    // A null warning means the conversion must be silent. A usable start gives its number with
    // error 0, as 1,5 gives 1 and leaves ,5 unparsed. A leading blank or plus sign is no start at
    // all and gives 0 with error 22. A number too large gives 0 with error 34 and nothing
    // unparsed, whereas the text inf is accepted.
    struct Case { const char* text; double value; const char* warning; };
    const Case cases[] = {
        {"1.5", 1.5, nullptr},
        {"-2.5e-3", -2.5e-3, nullptr},
        {"1e+30", 1e30, nullptr},
        {"inf", HUGE_VAL, nullptr},
        {"1,5", 1, "constant.csv: 1=getd(K;1,5) unparsed(,5) err(0:)"},
        {"abc", 0, "constant.csv: 0=getd(K;abc) unparsed(abc) err(22:invalid argument)"},
        {" 1", 0, "constant.csv: 0=getd(K; 1) unparsed( 1) err(22:invalid argument)"},
        {"+1", 0, "constant.csv: 0=getd(K;+1) unparsed(+1) err(22:invalid argument)"},
        {"1e999", 0, "constant.csv: 0=getd(K;1e999) unparsed() err(34:result out of range)"},
        // Bytes that show as nothing, or as something else, written out.
        {"1.5\x1b[31m", 1.5, "constant.csv: 1.5=getd(K;1.5\\x1b[31m) unparsed(\\x1b[31m) err(0:)"},
        {"\t1\xc2\xa0", 0, "constant.csv: 0=getd(K;\\t1\\u00a0) unparsed(\\t1\\u00a0) err(22:invalid argument)"},
    };
    int warnings = 0;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        setstr("K", c.text);
        EXPECT_EQ(getd("K"), c.value) << c.text;
        if (c.warning) {
            ++warnings;
            expected.push_back(c.warning);
        }
        // The count accumulates from SetUp on, so each case is held against the running total; a
        // silent case must leave it unchanged.
        EXPECT_EQ(messageCount(2), warnings) << c.text;
    }
    // Asking for a missing key creates it with empty text, and that empty text then fails to
    // convert like any other.
    EXPECT_EQ(getd("MISSING"), 0);
    EXPECT_EQ(constantTable.count("MISSING"), 1u);
    expected.push_back("constant.csv: 0=getd(MISSING;) unparsed() err(22:invalid argument)");
    std::string prot = protocol();
    for (const auto& w : expected) EXPECT_NE(prot.find(w), std::string::npos) << w;
}

// A value of the file that does not convert names its line and the key in
// words; the value read stays the conversion's.
TEST_F(Constants, GetterWarningOfAFileKeyNamesItsLine) {
    const std::string path = (root_ / "constant.csv").string();
    std::ofstream(path, std::ios::binary) << "# c\nGPmax;\nA;1,5\nN;abc\nI;12x\nBIG;1e999\nOK;2\n";
    ASSERT_EQ(readConstantCsv(path.c_str()), 0);
    // The flag whole picks geti over getd. GPmax is asked through both, and the second call warns
    // again with the same text.
    const struct {
        const char* key;
        bool whole;
        double value;
        std::string warning;  // "" for none
    } cases[] = {
        {"GPmax", false, 0, readFaultText(path, 2, "GPmax;", "GPmax: empty, read as 0")},
        {"GPmax", true, 0, readFaultText(path, 2, "GPmax;", "GPmax: empty, read as 0")},
        {"A", false, 1, readFaultText(path, 3, "A;1,5", "A: not a number, read as 1")},
        {"N", false, 0, readFaultText(path, 4, "N;abc", "N: not a number, read as 0")},
        {"I", true, 12, readFaultText(path, 5, "I;12x", "I: not a whole number, read as 12")},
        {"BIG", false, 0, readFaultText(path, 6, "BIG;1e999", "BIG: out of range, read as 0")},
        {"OK", true, 2, ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The conditional turns geti's int into a double, so one comparison serves both getters.
        EXPECT_EQ(c.whole ? geti(c.key) : getd(c.key), c.value);
        if (!c.warning.empty()) expected.push_back(c.warning);
        EXPECT_EQ(messageCount(2), static_cast<int>(expected.size()));
    }
    // A value set since has no line: the getter's own wording.
    setstr("A", "x");
    EXPECT_EQ(getd("A"), 0);
    const std::string prot = protocol();
    // The protocol is HTML, so each warning has to be looked for in its escaped form.
    for (const auto& w : expected) EXPECT_NE(prot.find(htmlEscape(w)), std::string::npos) << w;
    EXPECT_NE(prot.find("constant.csv: 0=getd(A;x) unparsed(x) err(22:invalid argument)"), std::string::npos);
    // For a key with a known line, the wording with that line replaces the getter's own; it does
    // not join it.
    EXPECT_EQ(prot.find("getd(GPmax"), std::string::npos);
}

TEST_F(Constants, GetiConvertsDecimalInt) {
    // Both limits of int convert silently, and one more, 2147483648, gives 0 with error 34 instead
    // of wrapping or sticking at the maximum. A decimal point ends the number, so 1.5 gives 1 with
    // .5 unparsed.
    struct Case { const char* text; int value; const char* warning; };
    const Case cases[] = {
        {"2147483647", std::numeric_limits<int>::max(), nullptr},
        {"-2147483648", std::numeric_limits<int>::min(), nullptr},
        {"2147483648", 0, "constant.csv: 0=geti(K;2147483648) unparsed() err(34:result out of range)"},
        {"12abc", 12, "constant.csv: 12=geti(K;12abc) unparsed(abc) err(0:)"},
        {"1.5", 1, "constant.csv: 1=geti(K;1.5) unparsed(.5) err(0:)"},
        {"", 0, "constant.csv: 0=geti(K;) unparsed() err(22:invalid argument)"},
        {"7\n8", 7, "constant.csv: 7=geti(K;7\\n8) unparsed(\\n8) err(0:)"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        setstr("K", c.text);
        EXPECT_EQ(geti("K"), c.value) << c.text;
        if (c.warning) expected.push_back(c.warning);
    }
    EXPECT_EQ(messageCount(2), static_cast<int>(expected.size()));
    std::string prot = protocol();
    for (const auto& w : expected) EXPECT_NE(prot.find(w), std::string::npos) << w;
}

TEST_F(Constants, TextsAndShortestNumbers) {
    // Like getd, getstr creates a missing entry, but an empty text is a valid answer here, so no
    // message is counted.
    EXPECT_STREQ(getstr("NEW"), "");
    EXPECT_EQ(constantTable.count("NEW"), 1u);
    setstr("NEW", "%.2f");
    EXPECT_STREQ(getstr("NEW"), "%.2f");
    // setd stores the shortest text that reads back as the same double: 0.1 needs one digit, a
    // third needs sixteen. The exact comparison in the loop depends on that.
    const std::pair<double, const char*> cases[] = {{0.1, "0.1"}, {1e30, "1e+30"}, {-3, "-3"}, {1.0 / 3, "0.3333333333333333"}};
    for (auto [v, text] : cases) {
        setd("X", v);
        EXPECT_EQ(constantTable.at("X"), text);
        EXPECT_EQ(getd("X"), v);
    }
    EXPECT_EQ(messageCount(2), 0);
}

TEST_F(Constants, IndependentOfLocale) {
    // German writes a decimal comma; a conversion that followed the locale would read 0.25 as 0
    // and store 0,5.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 missing";
    setstr("K", "0.25");
    EXPECT_EQ(getd("K"), 0.25);
    setd("K", 0.5);
    EXPECT_EQ(constantTable.at("K"), "0.5");
    EXPECT_EQ(messageCount(2), 0);
}

TEST_F(Constants, ShippedFileHoldsEveryConstantTheSystemReads) {
    std::string path = std::string(VORANT_SOURCE_DIR) + "/App/constant.csv";
    ASSERT_EQ(readConstantCsv(path.c_str()), 0);
    // This list must match the keys of the file: one added to the file alone fails the size check,
    // one added here alone fails the lookups below.
    const char* const keys[] = {"FMT_ANZAHLdef", "FMT_RATEdef", "NITERdef", "EPSdef", "SCEdef", "SUMTOLdef",
                                "GPdef",         "GPARmin",     "GPARdef",  "GPARmax", "GPmin", "GPmax",
                                "MRDTmin",       "MRDTmax",     "S90",      "S99m",    "S99w"};
    EXPECT_EQ(constantTable.size(), std::size(keys)) << "comment lines stay out of the table";
    // Every entry stands under a comment line that says what it is.
    std::ifstream in(path);
    // The file is walked a second time as plain text, since the table holds nothing of the
    // comments.
    std::string line, previous;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') {
            std::string key = line.substr(0, line.find(';'));
            // The line directly above must start with # and have at least three characters, so a
            // bare #, a blank line in between or two entries in a row fail.
            EXPECT_TRUE(previous.size() > 2 && previous[0] == '#') << "no comment above " << key;
            seen.insert(key);
        }
        previous = line;
    }
    for (const char* key : keys) {
        EXPECT_EQ(constantTable.count(key), 1u) << key;
        EXPECT_EQ(seen.count(key), 1u) << key;
    }
    for (const char* key : {"FMT_ANZAHLdef", "FMT_RATEdef"}) {
        EXPECT_TRUE(isPrintfFloatFormat(getstr(key))) << key;  // CSV fields and cells print them
    }
    EXPECT_GT(geti("NITERdef"), 0);
    for (const char* key : {"EPSdef", "SCEdef", "SUMTOLdef", "S90", "S99m", "S99w", "MRDTmin"})
        EXPECT_GT(getd(key), 0) << key;
    EXPECT_LE(getd("EPSdef"), 0.001);   // larger values draw a hint every period
    // Each default must lie within its bounds, where equality is allowed; only MRDTmin must be
    // strictly below its maximum.
    EXPECT_LE(getd("GPmin"), getd("GPdef"));
    EXPECT_LE(getd("GPdef"), getd("GPmax"));
    EXPECT_LE(getd("GPmax"), 1);
    EXPECT_LE(getd("GPARmin"), getd("GPARdef"));
    EXPECT_LE(getd("GPARdef"), getd("GPARmax"));
    EXPECT_LT(getd("MRDTmin"), getd("MRDTmax"));
    // All numeric keys have been read by now, so a count of zero also shows that each of them
    // converts in full.
    EXPECT_EQ(messageCount(2), 0);
}
