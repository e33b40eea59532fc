#include "base/text.h"

#include "base/appini.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../feed.h"

namespace {

// Everything written to a temporary stream by fn.
template <class Fn>
std::string captured(Fn fn) {
    std::FILE* f = std::tmpfile();
    if (!f) return "<no tmpfile>";
    fn(f);
    std::string out;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

std::FILE* fileWith(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
    }
    return f;
}

TEST(LetterConversionTest, AsciiAndCp850) {
    struct { std::string in, ascii, cp850; } cases[] = {
        {"Gr\xC3\xB6\xC3\x9F" "e", "Groesse", "Gr\x94\xE1" "e"},
        {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC", "AeOeUeaeoeue", "\x8E\x99\x9A\x84\x94\x81"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},   // other letters stay
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},            // outside Latin-1
        {"ab\xC3", "ab\xC3", "ab\xC3"},                                     // lone lead at the end
        {"\xC3\xC3\xA4", "\xC3\xC3\xA4", "\xC3\xC3\xA4"},                   // lead eats the next byte
        {"plain", "plain", "plain"},
        {"", "", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(utf2ascii(c.in.c_str()), c.ascii) << c.in;
        EXPECT_EQ(utf2cp850(c.in.c_str()), c.cp850) << c.in;
    }
    EXPECT_EQ(utf2cp850("\xC3\x84"), "\x8E");
}

TEST(LatinConversionTest, Utf8ToLatin1) {
    struct { std::string in, want; } cases[] = {
        {"\xC3\xA4", "\xE4"},
        {"Stra\xC3\x9F" "e", "Stra\xDF" "e"},
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
        {"\xE2\x82\xAC", "?"},                  // U+20AC
        {"\xF0\x9F\x98\x80x", "?x"},            // U+1F600
        {"\xE4s", "\x04s"},                     // Latin-1 input: truncated sequence
        {"\xC3", "\x03"},                       // truncated at the end
        {"\xA9z", "\x29z"},                     // lone continuation byte
        {"\xA9\xA9", "?"},                      // continuation lead takes followers
        {"ascii 123", "ascii 123"},
    };
    for (auto& c : cases) EXPECT_EQ(utf2latin(c.in.c_str()), c.want) << c.in;
}

TEST(LatinConversionTest, Latin1ToUtf8) {
    EXPECT_EQ(latin2utf("\xE4"), "\xC3\xA4");
    EXPECT_EQ(latin2utf("plain text"), "plain text");
    EXPECT_EQ(latin2utf("\x80\xFF"), "\xC2\x80\xC3\xBF");
    EXPECT_EQ(latin2utf(std::string("a\xE4\0b", 4)), "a\xC3\xA4");  // stops at zero
    for (int b = 1; b < 256; ++b) {
        char in[2] = {static_cast<char>(b), 0};
        ASSERT_EQ(utf2latin(latin2utf(in).c_str()), std::string(in)) << b;
    }
}

// A name already in UTF-8 stays as it is; any other is read as Latin-1.
TEST(LatinConversionTest, Latin1ToUtf8UnlessUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"D\xC3\xB6rfer/", "D\xC3\xB6rfer/"},  // UTF-8
        {"D\xF6rfer/", "D\xC3\xB6rfer/"},      // Latin-1
        {"\xC3\xA4\xE4", "\xC3\x83\xC2\xA4\xC3\xA4"},  // mixed: not UTF-8, every byte converted
        {"a\nb\x1b", "a\nb\x1b"},            // ASCII, controls kept
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(latin2utfUnlessUtf8(in), want) << in;
}

TEST(LatinConversionTest, Windows1252ToUtf8) {
    EXPECT_EQ(cp1252ToUtf8("S\xFC" "d-Ufer"), "S\xC3\xBC" "d-Ufer");
    EXPECT_EQ(cp1252ToUtf8("\x80 \x84" "a\x93 \x96 \x9F"),
              "\xE2\x82\xAC \xE2\x80\x9E" "a\xE2\x80\x9C \xE2\x80\x93 \xC5\xB8");  // € „a“ – Ÿ
    EXPECT_EQ(cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    EXPECT_EQ(cp1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    // Every byte gives well-formed UTF-8, and from 0xA0 on the Latin-1 letter.
    for (int b = 1; b < 256; ++b) {
        const std::string in(1, static_cast<char>(b));
        ASSERT_TRUE(isUtf8(cp1252ToUtf8(in))) << b;
        if (b < 0x80 || b >= 0xA0) {
            ASSERT_EQ(cp1252ToUtf8(in), latin2utf(in)) << b;
        }
    }
}

TEST(LatinConversionTest, WellFormedUtf8) {
    const struct {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"S\xC3\xBC" "d-Ufer", true},          // ü
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", true},  // euro sign, an emoji
        {"S\xFC" "d-Ufer", false},              // Latin-1 ü
        {"\xC3", false},                        // cut short
        {"\xC3\x28", false},                    // no continuation byte
        {"\xC0\xAF", false},                    // overlong
        {"\xE0\x80\xAF", false},                // overlong
        {"\xED\xA0\x80", false},                // surrogate
        {"\xF4\x90\x80\x80", false},            // above U+10FFFF
        {"\x80", false},                        // lone continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(isUtf8(c.text), c.utf8) << hexEscape(c.text.c_str());
}

TEST(HexTest, EscapeAndTableRows) {
    EXPECT_EQ(hexEscape("\tA"), "\\09A");
    EXPECT_EQ(hexEscape("a~\x7F\xC3\xA4 "), "a~\\7F\\C3\\A4 ");
    EXPECT_EQ(captured([](std::FILE* f) { hexTableRow(f, true, 0x20, 0x23); }),
              "\n             0 1 2 3 4 5 6 7 8 9 a b c d e f\n00 00 00 20:   ! \"");
    EXPECT_EQ(captured([](std::FILE* f) { hexTableRow(f, false, 0xC3A4, 0xA6); }),
              " \xC3\xA4 \xC3\xA5");
    std::string row = captured([](std::FILE* f) { hexTableRow(f, false, 0xE29880, 0x82); });
    EXPECT_EQ(row, "\n00 e2 98 80: \xE2\x98\x80 \xE2\x98\x81");
}

TEST(BomTest, SkipAndWrite) {
    EXPECT_STREQ(utf8Bom(), "\xEF\xBB\xBF");
    EXPECT_EQ(skipUtf8Bom(nullptr), 0);
    struct { std::string bytes; int want; long pos; } cases[] = {
        {"a;b", 0, 0}, {"\xEF\xBB\xBFx;y", 1, 3}, {"\xEF\xBB", 0, 0}, {"", 0, 0}, {"\xEF\xBBx", 0, 0},
    };
    for (auto& c : cases) {
        std::FILE* f = fileWith(c.bytes);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(skipUtf8Bom(f), c.want) << c.bytes;
        EXPECT_EQ(std::ftell(f), c.pos) << c.bytes;
        int next = std::fgetc(f);
        if (c.pos < static_cast<long>(c.bytes.size()))
            EXPECT_EQ(next, static_cast<unsigned char>(c.bytes[static_cast<std::size_t>(c.pos)]));
        else
            EXPECT_EQ(next, EOF);
        std::fclose(f);
    }
    EXPECT_EQ(captured([](std::FILE* f) { writeUtf8Bom(f, true); }), "\xEF\xBB\xBF");
    EXPECT_EQ(captured([](std::FILE* f) { writeUtf8Bom(f, false); }), "");
    int saved = utf8BomFlag;
    utf8BomFlag = 0;
    EXPECT_EQ(captured([](std::FILE* f) { writeUtf8Bom(f); }), "");
    utf8BomFlag = 1;
    EXPECT_EQ(captured([](std::FILE* f) { writeUtf8Bom(f); }), "\xEF\xBB\xBF");
    utf8BomFlag = saved;
}

// The marks are peeked, never sought back: on a pipe whose first bytes come
// one read at a time, every byte after a missing mark is still read.
TEST(BomTest, PeekedOnAPipe) {
    const struct {
        std::string bytes;
        int utf8;
        bool utf16;
    } cases[] = {
        {"\xEF\xBB\xBFx;y\n", 1, false}, {"120;340;210\n", 0, false}, {"\xEF\xBBx;y", 0, false},
        {"\xEF\xBB", 0, false},           {"\xFF\xFE" "a", 0, true},   {"\xFE\xFF" "zz", 0, true},
        {"\xFEx", 0, false},               {"", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hexEscape(c.bytes.c_str()));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        testutil::Feeder feeder(fds[1], c.bytes);
        std::FILE* f = fdopen(fds[0], "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(skipUtf8Bom(f), c.utf8);
        EXPECT_EQ(startsWithUtf16Bom(f), c.utf16);
        std::string rest;
        for (int ch; (ch = std::fgetc(f)) != EOF;) rest += static_cast<char>(ch);
        EXPECT_EQ(rest, c.bytes.substr(c.utf8 ? 3 : 0));
        EXPECT_FALSE(std::ferror(f));
        feeder.join();
        std::fclose(f);
    }
}

// A lone CR ends a line and is stored as LF; CR LF stays; a line cut by the
// buffer goes on in the next call.
TEST(ReadTextLineTest, LineEnds) {
    const struct {
        std::string bytes;
        std::size_t size;
        std::vector<std::string> lines;
    } cases[] = {
        {"a;b\nc\n", 16, {"a;b\n", "c\n"}},
        {"a;b\r\nc\r\n", 16, {"a;b\r\n", "c\r\n"}},
        {"a;b\rc\r", 16, {"a;b\n", "c\n"}},
        {"a\r\rb", 16, {"a\n", "\n", "b"}},
        {"ab\rc", 3, {"ab", "\n", "c"}},
        {"ab\r\n", 4, {"ab\r", "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hexEscape(c.bytes.c_str()));
        std::FILE* f = fileWith(c.bytes);
        ASSERT_NE(f, nullptr);
        std::vector<std::string> lines;
        char buf[16];
        for (std::size_t n; (n = readTextLine(buf, c.size, f)) > 0;) lines.emplace_back(buf, n);
        EXPECT_EQ(lines, c.lines);
        std::fclose(f);
    }
}

TEST(BaseNameTest, PartAfterLastSeparator) {
    struct { const char* path; const char* want; } cases[] = {
        {"a/b/c.csv", "c.csv"}, {"c.csv", "c.csv"}, {"a\\b.csv", "b.csv"}, {"x/../y.csv", "../y.csv"},
        {"/y.csv", "y.csv"}, {"../x.csv", "../x.csv"}, {"a\\b/c", "c"}, {"dir/", ""}, {"./z", "z"},
    };
    for (auto& c : cases) EXPECT_STREQ(baseName(c.path), c.want) << c.path;
    const char* p = "a/b.csv";
    EXPECT_EQ(baseName(p), p + 2);  // points into the same text
}

TEST(SplitAtTest, PartsBetweenSeparators) {
    using Parts = std::vector<std::string>;
    const struct {
        const char* text;
        Parts want;
    } cases[] = {
        {"a,b", {"a", "b"}}, {"", {""}}, {"a,,b,", {"a", "", "b", ""}}, {"abc", {"abc"}}, {",", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitAt(c.text, ','), c.want) << c.text;
}

TEST(BlankTextTest, NothingButBlanksTabsAndLineEnds) {
    for (const char* blank : {"", " ", "\t \r\n"}) EXPECT_TRUE(isBlankText(blank)) << '"' << blank << '"';
    for (const char* text : {"0", " x ", "\t-"}) EXPECT_FALSE(isBlankText(text)) << '"' << text << '"';
}

}  // namespace

// A character's bytes: a lead byte and its continuation bytes, four at most;
// a stray continuation byte or a lead byte cut by the end is one byte.
TEST(Utf8CharLength, LeadAndContinuationBytes) {
    const struct {
        std::string text;
        std::size_t at, bytes;
    } cases[] = {
        {"a\xc3\xa9", 0, 1},         {"a\xc3\xa9", 1, 2},   {"\xe2\x80\xa6x", 0, 3},
        {"\xf0\x9f\x98\x80\x80", 0, 4}, {"\xa9z", 0, 1},      {"\xe2\x80", 0, 2},
        {"\xc3z", 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8CharLength(c.text, c.at), c.bytes) << c.text << " at " << c.at;
}
