/*
 * Exercises the DD message dictionary: loading App/datadict_ files, looking keys up and expanding
 * "@key;" references inside text. DD keeps its entries, language and echo stream for the whole
 * process, so the fixture clears the entries and the echo around each test and enters the folder
 * whose relative App/ path DD opens. Tests usually load a language first and then compare expKey,
 * expand or getKey with texts held in the fixture files. Failures are judged by captured standard
 * error, the echo stream or a replaced diag sink, and by which entries remain afterwards.
 */
#include "report/dict.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "base/os.h"
#include "report/message.h"
#include "../feed.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

// The rewind moves back over what was just written, and C also requires such a repositioning
// between writing and reading one stream. Appending by count keeps NUL bytes.
std::string readAll(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char b[256];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    return s;
}

// Runs each test in a working directory whose App/ holds the dictionaries.
class DictTest : public ::testing::Test {
protected:
    // The old directory has to be noted before the change, as TearDown returns to it.
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(fs::path(VORANT_TEST_DATA) / "report/fixtures/dict");
        DD::clear();
        DD::setEcho(nullptr, 0);
    }
    // Runs even when an ASSERT has left the test body early, so the next test does not inherit the
    // directory, the entries or the echo stream.
    void TearDown() override {
        DD::clear();
        DD::setEcho(nullptr, 0);
        fs::current_path(old_);
    }
    // Expands through expKey into a buffer of exactly size bytes, terminator included, so at most
    // size - 1 characters come back. The 0x7f filling makes a missing terminator visible: the
    // result would then run on to the full size.
    static std::string exp(const char* src, std::size_t size = 1024) {
        std::string buf(size, '\x7f');
        DD::expKey(buf.data(), size, src);
        return buf.c_str();
    }
    fs::path old_;
};

TEST_F(DictTest, ReadsEntriesAndExpands) {
    DD::load("t1");
    EXPECT_STREQ(DD::language(), "t1");
    // The found column is expKey's return value. A reference runs from an @ to the next semicolon,
    // spaces included, so "a@b c;d" looks up "b c"; without a semicolon the text stays as it is.
    // Texts are expanded in turn: abc holds "x@def;y" and def holds "Z", which gives "xZy". An
    // unknown key leaves its name in brackets, and "@@def;" asks for a key called "@def".
    struct { const char* src; const char* out; int found; } cases[] = {
        {"[@abc;]", "[xZy]", 1},
        {"value @nokey; here", "value [nokey] here", 0},
        {"50 @ 3 persons", "50 @ 3 persons", 0},
        {"a@b c;d", "aspaced", 1},
        {"~@mid;~", "~AB~", 1},
        {"@tilde;", "Total", 1},
        {"@lines;", "one\n two ", 1},
        {"@ent;", "a & b \xC3\xA4 <", 1},
        {"@dup;", "onetwo", 1},
        {"@grp;", "orphan", 1},
        {"@new;|@deep;", "New:  end|ae", 1},
        {"@@def;", "[@def]", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        char buf[256];
        EXPECT_EQ(DD::expKey(buf, sizeof buf, c.src), c.found) << c.src;
        EXPECT_STREQ(buf, c.out) << c.src;
    }
    // Expansion never inserts; getKey stores the bracketed key.
    EXPECT_EQ(exp("@nokey;"), "[nokey]");
    EXPECT_STREQ(DD::getKey("nokey"), "[nokey]");
    // Capacity 0 with a null buffer is a permitted call and returns 0.
    EXPECT_EQ(DD::expKey(nullptr, 0, "x"), 0);
    char b[8];
    EXPECT_EQ(DD::expKey(b, sizeof b, "@nokey;"), 1);  // now found, text "[nokey]"
}

// Tables and messages of parallel output tasks look keys up at the same time;
// a missing key is stored on the first lookup.
TEST_F(DictTest, ParallelLookupsStoreEveryMissingKey) {
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    // One counter per thread, so counting needs no lock; the gtest checks run on the main thread
    // after the joins.
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < kEach; ++i) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                if (DD::getKey(key.c_str()) != "[" + key + "]") ++bad[t];
                // All threads ask for k0_0 while thread 0 may still be storing it. The expected
                // text is the same before and after the insertion, so the result does not depend
                // on timing.
                if (DD::expand("@k0_0;") != "[k0_0]") ++bad[t];
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << t;
    EXPECT_EQ(exp("@k3_1999;@k1_7;"), "[k3_1999][k1_7]");
}

TEST_F(DictTest, GetKeyStripsOneLeadingTilde) {
    DD::load("t1");
    EXPECT_STREQ(DD::getKey("tilde"), "Total");
    // Only a leading tilde is stripped here. Expansion drops the inner one too, which is why
    // "@mid;" gives "AB" in the test of expansions.
    EXPECT_STREQ(DD::getKey("mid"), "A~B");
    EXPECT_STREQ(DD::getKey("abc"), "x@def;y");  // not expanded
    // The literal is split because a hex escape takes every hex digit that follows, and "e" would
    // be one.
    EXPECT_STREQ(DD::getKey("umlaut"), "Gr\xC3\xB6\xC3\x9F" "e");
    // The fallback is stored as the key's text, so the plain getKey after it returns "fallback"
    // instead of "[miss]". A key that already exists ignores the fallback.
    EXPECT_STREQ(DD::getKeyOr("miss", "fallback"), "fallback");
    EXPECT_STREQ(DD::getKey("miss"), "fallback");
    EXPECT_STREQ(DD::getKeyOr("def", "other"), "Z");
    // Pointers stay valid while further keys are inserted.
    const char* p = DD::getKey("def");
    for (int i = 0; i < 2000; ++i) DD::getKey(("k" + std::to_string(i)).c_str());
    EXPECT_STREQ(p, "Z");
}

TEST_F(DictTest, VariantsAddTheirTextInDocumentOrder) {
    const char* nb[] = {"NEUBAU", nullptr};
    // RUECKBAU is listed first, yet "building", the NEUBAU text, comes first in the result: the
    // order in the file decides, not the order of this list. The lists end with a null pointer.
    const char* both[] = {"RUECKBAU", "NEUBAU", nullptr};
    struct { const char* const* variants; const char* out; } cases[] = {
        {nullptr, "New:  end|ae"},
        {nb, "New: with building end|abe"},
        {both, "New: with building, demolition end|abe"},
    };
    for (const auto& c : cases) {
        // Without the clear, entries of the previous case would still be there when the next
        // variant list is loaded.
        DD::clear();
        DD::load("t1", c.variants);
        EXPECT_EQ(exp("@new;|@deep;"), c.out);
    }
}

TEST_F(DictTest, SelfReferencesStop) {
    DD::load("t1");
    std::string loop = exp("@loop;");
    // rfind with position 0 can match only at the start, so this is a prefix test. The nesting
    // depth is left open: the text repeats a few times and the reference that is no longer
    // followed appears as "[loop]".
    EXPECT_EQ(loop.rfind("aaaa", 0), 0u);
    EXPECT_NE(loop.find("[loop]"), std::string::npos);
    std::string ping = exp("@ping;");
    EXPECT_EQ(ping.rfind("pqpq", 0), 0u);
    std::string twice = exp("@twice;", 4096);
    EXPECT_FALSE(twice.empty());
    // A length of 4096 could come only from a buffer left without its terminator.
    EXPECT_LT(twice.size(), 4096u);
}

// Keys naming each other many times: the work per call is bounded, the
// text is cut there and the cut reported; smaller fan-outs expand whole.
TEST_F(DictTest, RunawayExpansionIsCutAndReported) {
    DD::load("runaway");
    // Static, so the sink lambda can use it without a capture; it is cleared because its contents
    // outlive one run of the test.
    static std::vector<std::string> seen;
    seen.clear();
    diag::setSink([](int level, const std::string& t) { seen.push_back(std::to_string(level) + " " + t); });
    EXPECT_EQ(exp("<@r6;>"), "<>");  // 110 references
    EXPECT_TRUE(seen.empty());
    // The cut ends the whole output, not just the reference: the ">" after it is gone, whereas the
    // r6 case above keeps it.
    EXPECT_EQ(exp("<@r1;>"), "<");
    EXPECT_EQ(DD::expand("[@r2;]"), "[");
    // Has to come before the ASSERT, which returns on failure and would leave the test's sink
    // installed.
    installMessageSink();  // the sink the rest of this program's tests expect
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "2 dictionary: \"<@r1;>\" names more than 10000 keys; its text is cut");
    EXPECT_EQ(seen[1], "2 dictionary: \"[@r2;]\" names more than 10000 keys; its text is cut");
}

TEST_F(DictTest, OutputIsCutAtCapacity) {
    DD::load("t1");
    // The capacity counts the terminator, so 5 leaves room for four characters.
    EXPECT_EQ(exp("0123456789", 5), "0123");
    EXPECT_EQ(exp("[@abc;]", 4), "[xZ");
    // Three bytes are free, but the third would be only the first half of the two-byte character
    // after "Gr", so it is dropped as well.
    EXPECT_EQ(exp("@umlaut;", 4), "Gr");  // no half UTF-8 sequence
    EXPECT_EQ(exp("abc", 1), "");
    // Long key references and long texts never fail.
    std::string key(300, 'k');
    std::string src = "<@" + key + ";>";
    EXPECT_EQ(exp(src.c_str(), 2048), "<[" + key + "]>");
    EXPECT_EQ(exp(src.c_str(), 80).size(), 79u);
    std::string longText(5000, 'x');
    EXPECT_EQ(exp(longText.c_str(), 1028).size(), 1027u);
    // expand has no capacity argument and stops at 1027 bytes, the same as expKey with a buffer of
    // 1028.
    EXPECT_EQ(DD::expand(longText).size(), 1027u);
}

TEST_F(DictTest, EchoCopiesTheMarkup) {
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    // With 1 the parsed markup is copied to the stream, escaped for HTML; the malformed-file test
    // passes 0 and gets the error line alone.
    DD::setEcho(echo, 1);
    DD::load("other");
    std::string s = readAll(echo);
    // The stream is taken away from DD before it is closed, so DD never holds a closed one.
    DD::setEcho(nullptr, 0);
    std::fclose(echo);
    EXPECT_EQ(s, "&lt;other&gt;\n&lt;k&gt;no&lt;/k&gt;\n&lt;/other&gt;\n");
    EXPECT_EQ(exp("@x;"), "[x]");  // no key under another root
}

TEST_F(DictTest, OtherEncodingsReachTheDictionaryAsUtf8) {
    DD::load("latin");
    EXPECT_STREQ(DD::getKey("l1"), "Gr\xC3\xB6\xC3\x9F" "e");
}

TEST_F(DictTest, MalformedFileKeepsEarlierEntriesAndNamesTheLine) {
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    DD::setEcho(echo, 0);
    testing::internal::CaptureStderr();
    DD::load("bad");
    std::string err = testing::internal::GetCapturedStderr();
    std::string line = readAll(echo);
    DD::setEcho(nullptr, 0);
    std::fclose(echo);
    EXPECT_EQ(line, "datadict_bad.xml: mismatched tag at line 4\n");
    EXPECT_EQ(err, "missing file leads to cryptic output: open datadict_bad.xml\n");
    // Entries are stored while parsing goes on, so those ahead of the bad tag survive and those
    // behind it are unknown. The language changes all the same.
    EXPECT_STREQ(DD::getKey("before"), "kept");
    EXPECT_STREQ(DD::getKey("after"), "[after]");
    EXPECT_STREQ(DD::language(), "bad");

    std::FILE* f = std::fopen("App/datadict_bad.xml", "r");
    ASSERT_NE(f, nullptr);
    // loadStream returns 1 on a parse error and 0 on success. It does not close the stream, which
    // the caller still rewinds and closes.
    EXPECT_EQ(DD::loadStream(f, "bad"), 1);
    std::rewind(f);
    DD::clear();
    std::FILE* g = std::fopen("App/datadict_t1.xml", "r");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(DD::loadStream(g, "t1"), 0);
    std::fclose(g);
    std::fclose(f);
}

TEST_F(DictTest, MissingFileAndBadLanguageLoadNothing) {
    DD::load("t1");
    // Empties the entries but keeps the language name, so each failed load below must leave "t1"
    // in place and def unknown.
    DD::clear();
    // A code that is empty or holds a slash, backslash or control character is refused before any
    // file is named as missing. Control characters are written out in the message, and a backslash
    // is doubled only when the same text has such an escape: t\1 stays, but with an ESC byte it
    // becomes \\.
    struct { const char* lang; const char* box; } cases[] = {
        {"zz", "No such file or directory: ./App/datadict_zz.xml\n"},
        {"../App/datadict_t1", "invalid language code: ./App/datadict_../App/datadict_t1.xml\n"},
        {"t1.xml\n", "invalid language code: ./App/datadict_t1.xml\\n.xml\n"},
        {"t\\1", "invalid language code: ./App/datadict_t\\1.xml\n"},
        {"t\x1b\\1", "invalid language code: ./App/datadict_t\\x1b\\\\1.xml\n"},
        {"", "invalid language code: ./App/datadict_.xml\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        DD::load(c.lang);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.box) << c.lang;
        EXPECT_STREQ(DD::language(), "t1");
        EXPECT_EQ(exp("@def;"), "[def]");
    }
}

TEST_F(DictTest, BlockBoundariesParseCompletely) {
    fs::path dir = fs::temp_directory_path() / ("dict_test_" + std::to_string(::getpid()));
    fs::create_directories(dir / "App");
    fs::current_path(dir);
    // Sizes just below, at and just above multiples of 512 bytes, where a reader working in blocks
    // could lose or repeat text.
    for (std::size_t size : {511u, 512u, 1024u, 1537u}) {
        std::string head = "<data-dictionary><k id=\"last\">";
        std::string tail = "</k></data-dictionary>";
        // Pads the file to exactly size bytes: for 511, less 30 for the head, 22 for the tail and
        // 4 for "end.", 455 remain.
        std::string pad(size - head.size() - tail.size() - 4, 'p');
        // The temporary stream is closed at the end of this statement, so the size check and the
        // load see the whole file.
        std::ofstream(dir / "App/datadict_sz.xml", std::ios::binary) << head << pad << "end." << tail;
        ASSERT_EQ(fs::file_size(dir / "App/datadict_sz.xml"), size);
        DD::clear();
        testing::internal::CaptureStderr();
        DD::load("sz");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << size;
        EXPECT_EQ(std::string(DD::getKey("last")), pad + "end.") << size;
    }
    fs::current_path(old_);
    fs::remove_all(dir);
}

TEST_F(DictTest, LoadInstallsTheExpansionHook) {
    DD::load("t1");
    EXPECT_EQ(diag::expand("<@abc;>"), "<xZy>");
    // Expansion comes first and its result, "Z=%d", serves as the format.
    EXPECT_EQ(formatChecked(diag::expand("@def;=%d").c_str(), 7), "Z=7");
}

}  // namespace

namespace {

// The start of a tool: the run-time folder found and its dictionary loaded,
// or one line naming what was tried and false.
TEST_F(DictTest, RunTimeFolderAndDictionaryOrOneLine) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(DD::loadRunTime("tool", "t1", nullptr, "help"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(DD::getKey("tilde"), "Total");

    DD::clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DD::loadRunTime("tool", "zz", nullptr, "help"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tool: cannot open the message dictionary ./App/datadict_zz.xml: No such file or directory\n");
    // With a printer the line goes there alone; standard error gets nothing.
    static std::string printed;
    printed.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DD::loadRunTime("tool", "zz", nullptr, "help", [](const std::string& l) { printed += l + "\n"; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(printed, "tool: cannot open the message dictionary ./App/datadict_zz.xml: No such file or directory\n");

    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/vorant_noapp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::current_path(tmpl);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DD::loadRunTime("tool", "t1", nullptr, "-w sets the working folder"));
    const std::string line = testing::internal::GetCapturedStderr();
    fs::current_path(old_);
    fs::remove_all(tmpl);
    // Start and end are checked separately; the folders listed in between depend on the
    // installation and are not pinned.
    EXPECT_EQ(line.rfind("tool: no run-time folder App/ found (looked for ./App/, ", 0), 0u) << line;
    EXPECT_NE(line.find("/share/vorant/App/); -w sets the working folder\n"), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_STREQ(DD::getKey("tilde"), "[tilde]");
}

// The dictionary, looked at and then loaded, is read as every input is: a
// FIFO fed once loads, and one past the input limit (lowered to 64 KiB here)
// is refused in one line naming it and the limit.
TEST_F(DictTest, DictionaryThroughAFifo) {
    // Read before the directory changes, since the path is relative to the fixture folder.
    const std::string text = testutil::slurp("App/datadict_t1.xml");
    const fs::path work = testutil::testDir();
    fs::create_directory(work / "App");
    const std::string fifo = (work / "App/datadict_t1.xml").string(), big = (work / "App/datadict_t2.xml").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(big.c_str(), 0644), 0);
    fs::current_path(work);
    testutil::WaitBreaker breaker;
    {
        // Bytes taken from a FIFO cannot be read again, so the look at the file and the load have
        // to share one reading.
        testutil::Feeder feeder(fifo, text);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(DD::loadRunTime("tool", "t1", nullptr, "help"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_STREQ(DD::getKey("tilde"), "Total");
    DD::clear();
    // 64 << 10 is 65536 bytes. The call returns the former limit, which is put back below because
    // it applies to the whole process.
    const std::size_t limit = os::setInputLimit(64 << 10);
    {
        // This feed has no end, so only the limit can stop the reading.
        testutil::Feeder feeder(big, text, 0, testutil::Feed::Endlessly);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(DD::loadRunTime("tool", "t2", nullptr, "help"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tool: cannot open the message dictionary ./App/datadict_t2.xml: longer than 64 KiB, the limit of an "
                  "input that is not a regular file\n");
    }
    os::setInputLimit(limit);
    EXPECT_FALSE(breaker.waited());
}

}  // namespace
