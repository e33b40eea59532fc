/*
 * Checks a field-by-field CSV reader and the functions that write CSV headers, numbers and lines.
 * nextField fills the caller's buffer and returns the separator, 10 for a line's last field, or a
 * negative code at the end or on a fault; fieldIndex and inComment then describe the field just
 * returned, while errorText, lineNumber and currentLine explain a stop. Helpers gather a whole
 * stream into one value, so that files, pipes and FIFOs can be compared. The writer tests take
 * settings from an ini file in a test folder and inspect the bytes produced, resetting global
 * state after each test.
 */
#include "report/csv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "model/modell.h"
#include "report/dict.h"
#include "../feed.h"
#include "../testutil.h"

namespace {

// An empty name gives the fixture folder itself, which ReadErrorIsNotEndOfFile opens as a stream
// whose reads fail.
std::string fixture(const std::string& name) {
    return std::string(VORANT_TEST_DATA) + "/report/fixtures/csv/" + name;
}

using Rows = std::vector<std::vector<std::string>>;

struct ReadResult {
    Rows rows;                 // data lines only
    std::vector<int> codes;    // every result, the final negative one included
    uint64_t data = 0, comment = 0, empty = 0;
    uint32_t bom = 0;
    std::string error;
};

// Drains the stream and leaves it open for the caller to close. The code of each call is recorded,
// also for comment fields, while rows take data fields only. The field at which a read fails is
// not added, so the last row may be incomplete after an error.
ReadResult readAll(FILE* f, const char* sep) {
    ReadResult res;
    CsvReader rd(f, sep);
    char buf[256];
    int r;
    do {
        r = rd.nextField(buf, sizeof buf);
        res.codes.push_back(r);
        if (r < 0) break;
        if (rd.inComment) continue;
        // Index 0 marks the first field of a line and opens its row; the push below relies on that
        // row being there.
        if (rd.fieldIndex == 0) res.rows.emplace_back();
        res.rows.back().push_back(buf);
    } while (true);
    // The text is copied while the reader still lives. An empty error therefore stands for a read
    // that reached the end normally.
    if (r != CsvReader::kEof) res.error = rd.errorText(r);
    res.data = rd.dataLines;
    res.comment = rd.commentLines;
    res.empty = rd.emptyLines;
    res.bom = rd.hadBom;
    return res;
}

ReadResult readFixture(const std::string& name, const char* sep) {
    FILE* f = std::fopen(fixture(name).c_str(), "r");
    // The fatal ASSERT macros need a void function, so a missing file is reported here and the
    // function returns an empty result by hand.
    EXPECT_NE(f, nullptr) << name;
    if (!f) return {};
    ReadResult r = readAll(f, sep);
    std::fclose(f);
    return r;
}

// The temporary file disappears when the caller closes it. The rewind is needed between writing
// and reading on the same stream, and it puts the reader at the first byte.
FILE* fileWith(const std::string& content) {
    FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

}  // namespace

TEST(CsvReader, FixturesFieldByField) {
    // Blank lines appear only in the empty counter, and rows may differ in length, as in
    // short.csv. A line end inside quotes comes out as a plain line feed even in the CRLF file.
    // Where a line fails, its earlier fields are still delivered, but the line is not counted:
    // badquote.csv gives the row {a} with data 0.
    struct Case {
        const char* file;
        const char* sep;
        Rows rows;
        uint64_t data, comment, empty;
        uint32_t bom;
        std::string error;
    };
    const Case cases[] = {
        {"quotes.csv", ";", {{"a", "b;c", "d\"e"}, {"x", " y ", ""}}, 2, 0, 0, 0, ""},
        {"comma.csv", ",", {{"1", "2", "3"}, {"a;b", "c,d"}}, 2, 0, 0, 0, ""},
        {"crlf.csv", ";", {{"a", "b"}, {"c", "d\ne"}}, 2, 0, 0, 0, ""},
        {"comments.csv", ";", {{"1", "2"}, {"3", "4"}, {"5", "6"}}, 3, 2, 1, 0, ""},
        {"bom.csv", ";", {{"k", "v"}}, 1, 0, 0, 1, ""},
        {"short.csv", ";", {{"1", "2", "3"}, {"4", "5"}, {"6", "7", "8"}}, 3, 0, 0, 0, ""},
        {"blank.csv", ";", {{"1"}}, 1, 0, 3, 0, ""},
        {"badquote.csv", ";", {{"a"}}, 0, 0, 0, 0, "invalid character 'y' (121) after string"},
        {"unfinished.csv", ";", {{"a"}}, 0, 0, 0, 0, "unfinished string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ReadResult r = readFixture(c.file, c.sep);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.comment, c.comment);
        EXPECT_EQ(r.empty, c.empty);
        EXPECT_EQ(r.bom, c.bom);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(CsvReader, ResultCodesOfQuotedFields) {
    ReadResult r = readFixture("quotes.csv", ";");
    // Two lines of three fields give two separators and a 10 each, then -1 for the end. Code -2
    // stands for a byte after a closing quote and -3 for a quote still open at the end of the
    // file.
    EXPECT_EQ(r.codes, (std::vector<int>{';', ';', 10, ';', ';', 10, -1}));
    EXPECT_EQ(readFixture("badquote.csv", ";").codes, (std::vector<int>{';', -2}));
    EXPECT_EQ(readFixture("unfinished.csv", ";").codes, (std::vector<int>{';', -3}));
}

TEST(CsvReader, LastLineWithoutLineFeed) {
    FILE* f = fileWith("1;2\n3;\"q q\"");
    CsvReader rd(f, ";");
    char buf[16];
    const int want[] = {';', 10, ';', 10};
    // The last 10 has no line feed behind it; the reader supplies it so that each line ends alike.
    for (int w : want) EXPECT_EQ(rd.nextField(buf, sizeof buf), w);
    EXPECT_STREQ(buf, "q q");
    // A line is counted only when the next call moves past it, so the second line is still missing
    // from the counter although its last field has been returned.
    EXPECT_EQ(rd.dataLines, 1u);
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -1);
    EXPECT_EQ(rd.dataLines, 2u);
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -1);  // stays at the end
    EXPECT_EQ(rd.dataLines, 2u);
    std::fclose(f);
}

// A last line without line feed still ends with 10, also when its last field
// is empty, blank or an empty quoted field; only then comes -1.
TEST(CsvReader, LastLineWithoutLineFeedKeepsEmptyLastField) {
    // A separator at the very end promises one more field, so "3;" has two and ";" alone has two
    // empty ones. Without a separator, trailing blanks after the last line feed are no line at
    // all: nothing is returned and no counter moves. A lone empty quoted field also returns
    // nothing, but is counted as an empty line.
    struct Case {
        const char* text;
        Rows rows;
        std::vector<int> codes;
        uint64_t data, empty;
    };
    const Case cases[] = {
        {"1;2\n3;", {{"1", "2"}, {"3", ""}}, {';', 10, ';', 10, -1}, 2, 0},
        {"3; \t", {{"3", ""}}, {';', 10, -1}, 1, 0},
        {"3;\"\"", {{"3", ""}}, {';', 10, -1}, 1, 0},
        {"a;b;;", {{"a", "b", "", ""}}, {';', ';', ';', 10, -1}, 1, 0},
        {"a\n", {{"a"}}, {10, -1}, 1, 0},
        {"a\n  ", {{"a"}}, {10, -1}, 1, 0},
        {"a\n\"\"", {{"a"}}, {10, -1}, 1, 1},
        {";", {{"", ""}}, {';', 10, -1}, 1, 0},
        {"", {}, {-1}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FILE* f = fileWith(c.text);
        ReadResult r = readAll(f, ";");
        std::fclose(f);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.codes, c.codes);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.empty, c.empty);
    }
}

// Trailing white space of unquoted fields is ASCII white space only: the last
// byte of a UTF-8 letter stays, whatever the locale's isspace says of it.
// Besides the C and German locales, a locale built here (when localedef is at
// hand) whose character classes count 0xA0 and 0x85 as white space.
TEST(CsvReader, TrimsAsciiWhiteSpaceOnly) {
    // The letters end in the bytes 0xA0 and 0x85, which a single-byte locale can class as white
    // space. Blank, tab, CR, vertical tab and form feed around the unquoted fields have to go,
    // while the blanks inside the quotes stay.
    const std::string text = "gr\xc3\xa0 \t;\xc3\x85\r\n\xc3\xa0\v\f;\" \xc3\x85 \"\n";
    const Rows want = {{"gr\xc3\xa0", "\xc3\x85"}, {"\xc3\xa0", " \xc3\x85 "}};
    // Returns false if the locale is not installed, so the caller decides whether that matters: it
    // must not happen for C, and is ignored for the German one.
    auto readUnder = [&](const char* locale) {
        SCOPED_TRACE(locale);
        if (!std::setlocale(LC_CTYPE, locale)) return false;
        FILE* f = fileWith(text);
        ReadResult r = readAll(f, ";");
        std::fclose(f);
        EXPECT_EQ(r.rows, want);
        return true;
    };
    EXPECT_TRUE(readUnder("C"));
    readUnder("de_DE.UTF-8");

    // LOCPATH hides the system's locale archive, so it is set for this locale only.
    const char* spaceLocale = "xx_SP.ISO-8859-1";
    // mkdtemp writes the generated name into this array, so it has to be writable and cannot be a
    // string literal.
    char tmpl[] = "/tmp/vorant_loc_XXXXXX";
    const std::string locDir = mkdtemp(tmpl);
    const std::string cmd = "localedef -i '" + fixture("latin_space.locale") + "' -f ISO-8859-1 '" + locDir + "/" +
                            spaceLocale + "' >/dev/null 2>&1";
    // Success is judged by whether the locale's folder exists, not by the exit status; a system
    // without localedef skips this part of the test.
    if (std::system(cmd.c_str()) != -1 && std::filesystem::exists(locDir + "/" + spaceLocale)) {
        setenv("LOCPATH", locDir.c_str(), 1);
        if (std::setlocale(LC_CTYPE, spaceLocale)) {
            // If the built locale did not class both bytes as white space, the read under it would
            // prove nothing.
            EXPECT_TRUE(std::isspace(0xa0) && std::isspace(0x85)) << "the locale shows no fault";
            EXPECT_TRUE(readUnder(spaceLocale));
        }
        unsetenv("LOCPATH");
    }
    // The class table must be put back for later tests, whichever of the branches above ran.
    std::setlocale(LC_CTYPE, "C");
    std::filesystem::remove_all(locDir);
}

TEST(CsvReader, LineNumberCountsCommentAndEmptyLines) {
    FILE* f = std::fopen(fixture("comments.csv").c_str(), "r");
    ASSERT_NE(f, nullptr);
    CsvReader rd(f, ";");
    char buf[64];
    std::vector<uint64_t> lines;
    while (rd.nextField(buf, sizeof buf) >= 0)
        if (rd.fieldIndex == 0) lines.push_back(rd.lineNumber());
    EXPECT_EQ(lines, (std::vector<uint64_t>{1, 2, 4, 5, 6}));
    std::fclose(f);
}

// A field of 255 bytes fits the buffer, one of 256 is refused at its line,
// whatever its bytes; the line read again is whole.
TEST(CsvReader, FieldLengthLimit) {
    // The limit counts decoded bytes, not bytes in the file: 255 quote characters are written as
    // 512 bytes, each doubled and the whole enclosed, and still fit the buffer of 256 with its
    // terminating zero.
    for (const char c : {'x', '&', '"', '<', '\x1b'}) {
        SCOPED_TRACE(hexEscape(std::string(1, c).c_str()));
        const std::string ok(255, c), tooLong = 'y' + std::string(255, c);
        // Formatting a field needs the separator only, so a reader without a stream will do.
        CsvReader writer(nullptr, ";");
        const std::string line = "1;" + writer.quoteField(ok.c_str()) + ";" + writer.quoteField(tooLong.c_str());
        FILE* f = fileWith("a\n" + line + "\n");
        CsvReader rd(f, ";");
        char buf[256];
        EXPECT_EQ(rd.nextField(buf, sizeof buf), 10);
        EXPECT_EQ(rd.nextField(buf, sizeof buf), ';');
        EXPECT_EQ(rd.nextField(buf, sizeof buf), ';');
        EXPECT_EQ(std::string(buf), ok);
        EXPECT_EQ(rd.nextField(buf, sizeof buf), -4);
        // After an overflow the buffer holds the first 255 bytes, terminated, so the caller can
        // still show the start of the field.
        EXPECT_EQ(std::string(buf), tooLong.substr(0, 255));
        EXPECT_STREQ(rd.errorText(-4), "field longer than 255 bytes (buffer overflow)");
        EXPECT_EQ(rd.lineNumber(), 2u);
        // The line is read again from the stream, so it comes back whole although the field did
        // not fit.
        EXPECT_EQ(rd.currentLine(), line);
        std::fclose(f);
    }
}

// With longComments a comment field of any length is returned cut to the
// buffer and the reading goes on after it; a data field past the buffer, or
// any field without the switch, ends the read with its line and limit.
TEST(CsvReader, LongCommentsAreCutLongDataFieldsRefused) {
    // The buffer below has 16 bytes, so 15 remain for text. A first field keeps its # within those
    // 15, which leaves 14 letters.
    const std::string lang(1000, 'k'), cut = lang.substr(0, 15);
    // The later fields show that the cut skips to the real end of the field: separators and line
    // feeds inside the quotes are passed over, and x is still found as the next field. The fourth
    // case brackets the limit, with 15 bytes returned whole and 16 losing their last one.
    const struct {
        const char* name;
        std::string text;
        bool longComments;
        Rows rows;
        std::vector<std::string> comments;
        std::string error;
    } cases[] = {
        {"first field", "#" + lang + "\n1;2\n", true, {{"1", "2"}}, {"#" + lang.substr(0, 14)}, ""},
        {"later fields, quoted, with separators and line feeds",
         "#a;" + lang + ";\"" + lang + ";\n" + lang + "\"  ;x\n1;2\n", true, {{"1", "2"}},
         {"#a", cut, cut, "x"}, ""},
        {"quoted first field", "\"#" + lang + "\"\n1;2", true, {{"1", "2"}},
         {"#" + lang.substr(0, 14)}, ""},
        {"15 bytes whole, 16 cut", "1;2\n#" + std::string(14, 'k') + "\n#" + std::string(15, 'k') + "\n3\n", true,
         {{"1", "2"}, {"3"}}, {"#" + std::string(14, 'k'), "#" + std::string(14, 'k')}, ""},
        {"data field", "#c\n1;" + lang + ";3\n4\n", true, {{"1"}}, {"#c"},
         "Zeile 2: field longer than 15 bytes (buffer overflow)"},
        {"comment without the switch", "1\n#" + lang + "\n", false, {{"1"}}, {},
         "Zeile 2: field longer than 15 bytes (buffer overflow)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* f = fileWith(c.text);
        CsvReader rd(f, ";");
        // The switch is set before the first field is read, as it governs how that field is
        // treated.
        rd.longComments = c.longComments;
        char buf[16];
        Rows rows;
        std::vector<std::string> comments;
        int r;
        while ((r = rd.nextField(buf, sizeof buf)) >= 0) {
            // Comment fields go into one flat list without line borders, so a comment of four
            // fields adds four entries.
            if (rd.inComment) comments.push_back(buf);
            else if (rd.fieldIndex == 0) rows.push_back({buf});
            else rows.back().push_back(buf);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(comments, c.comments);
        // A normal end is compared as an empty text, so a case with an expected error also fails
        // if the read runs through.
        EXPECT_EQ(r == CsvReader::kEof ? "" : formatChecked("Zeile %llu: %s", rd.lineNumber(), rd.errorText(r)), c.error);
        std::fclose(f);
    }
}

TEST(CsvReader, ReadErrorIsNotEndOfFile) {
    // On Linux a folder can be opened for reading, and only the read itself fails. The separate
    // code matters because a caller that took this for the end would accept a partly read file as
    // complete.
    FILE* f = std::fopen(fixture("").c_str(), "r");  // a directory: reads fail
    ASSERT_NE(f, nullptr);
    CsvReader rd(f, ";");
    char buf[16];
    EXPECT_EQ(rd.nextField(buf, sizeof buf), CsvReader::kReadError);
    EXPECT_STREQ(rd.errorText(CsvReader::kReadError), "read error: Is a directory");
    std::fclose(f);
}

// A quoted field that runs past the buffer is named as the quote left open,
// a plain one as the long field it is.
TEST(CsvReader, OverflowInQuotesIsAnUnclosedQuote) {
    // With 8 bytes of buffer, 7 hold text. In all four cases the field overflows; what decides the
    // wording is whether a closing quote follows. The third case has one, after a doubled quote
    // that does not count as closing, so it is a long field and not an open quote.
    const std::pair<std::string, const char*> cases[] = {
        {"1;\"abc;def\n2;3\n4;5\n", "unclosed quote: the quoted field runs past 7 bytes"},
        {"1;abcdefghij\n", "field longer than 7 bytes (buffer overflow)"},
        {"1;\"abc;d\"\"efghij\";2\n", "field longer than 7 bytes (buffer overflow)"},
        {"1;\"abc;defghij", "unclosed quote: the quoted field runs past 7 bytes"},
    };
    for (const auto& [text, reason] : cases) {
        FILE* f = fileWith(text);
        CsvReader rd(f, ";");
        char buf[8];
        int r;
        while ((r = rd.nextField(buf, sizeof buf)) >= 0) {}
        EXPECT_EQ(r, CsvReader::kOverflow);
        EXPECT_STREQ(rd.errorText(r), reason);
        std::fclose(f);
    }
}

// A quote left open to the end of the file, with or without a line end
// after it, is named as the unclosed quote it is; other faults keep their text.
TEST(CsvReader, QuoteReasonNamesAQuoteOpenAtTheEnd) {
    const std::string offen = "unclosed quote: the quoted field runs to the end of the file";
    const std::pair<std::string, std::string> cases[] = {
        {"1;2\n3;\"4", offen},
        {"1;2\n3;\"4\n", offen},
        {"1;\"abc;defghij", "unclosed quote: the quoted field runs past 7 bytes"},
        {"1;\"2\"x\n", "invalid character 'x' (120) after string"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        FILE* f = fileWith(text);
        CsvReader rd(f, ";");
        char buf[8];
        int r;
        while ((r = rd.nextField(buf, sizeof buf)) >= 0) {}
        // For the first two texts errorText alone would say "unfinished string"; csvQuoteReason
        // rewords that one code and passes the other reasons on unchanged.
        EXPECT_EQ(csvQuoteReason(rd, r), reason);
        std::fclose(f);
    }
}

// One wording for every reader's fault, and one check of a line cut where
// its writer stopped: only a last line without its line end that lacks the
// field it needs.
TEST(CsvReader, ReadFaultWordingAndCutLines) {
    // Path and reason have control bytes written out, and the quote in the excerpt is doubled,
    // since the excerpt itself stands in quotes.
    EXPECT_EQ(readFaultText("d/t\x1b.csv", 3, "a;\"b", "bad\tcell"),
              "d/t\\x1b.csv, Zeile 3: \"a;\"\"b\": bad\\tcell");
    // A cell in the reason shows as the line's excerpt does: never escaped twice.
    for (const std::string& cell : {std::string("1\xc2\xa0"), std::string("\xef\xbb\xbf" "1"), std::string("1\n2"),
                                    std::string("1\x1b"), std::string("1\"2"), std::string("1\\u00a0"),
                                    std::string("1\xff"), std::string(300, '\x1b'), std::string(300, '"'),
                                    std::string(150, 'a') + std::string(100, '\xff'),
                                    std::string(199, 'a') + "\xc3\xa9\xc3\xa9"}) {
        SCOPED_TRACE(visibleText(cell));
        // readFaultText escapes the whole reason, so a cell prepared by readFaultCell must pass
        // through it unaltered. The cells cover invalid UTF-8, a text that already looks like an
        // escape, and a letter of two bytes that begins at byte 200, where the excerpt is cut.
        EXPECT_EQ(readFaultText("t.csv", 1, "x", "Spalte 2: " + readFaultCell(cell)),
                  "t.csv, Zeile 1: \"x\": Spalte 2: \"" + visibleExcerpt(cell) + "\"");
    }
    // A last line without line end is cut if the last needed field is missing or empty: "4;5;"
    // with 3 needed has a third field, but nothing in it. Once that field has any text the line
    // passes, since "4;5;6" cannot be told from a whole line. Fields beyond the needed ones do not
    // matter, and a line end makes even a short line count as written in full.
    const struct {
        std::string text;
        uint32_t needed;
        const char* cut;  // the reason; "" for a whole last line
    } cases[] = {
        {"1;2;3\n4;5", 3, "die Datei endet in der Zeile nach Spalte 2 von 3 (abgeschnitten)"},
        {"1;2;3\n4;5;", 3, "die Datei endet in der Zeile nach Spalte 3 von 3 (abgeschnitten)"},
        {"1;2;3\n4;5; \t", 3, "die Datei endet in der Zeile nach Spalte 3 von 3 (abgeschnitten)"},
        {"1;2;3\n4;;", 3, "die Datei endet in der Zeile nach Spalte 3 von 3 (abgeschnitten)"},
        {"1;2;3\n4", 2, "die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)"},
        {"1;2;3\n4;5\n", 3, ""},
        {"1;2;3\n4;5;\n", 3, ""},
        {"1;2;3\n4;5;6", 3, ""},
        {"1;2;3\n4;5;6;", 3, ""},
        {"1;2;3\n4;5", 2, ""},
        {"1;2;3\n", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(visibleText(c.text));
        FILE* f = fileWith(c.text);
        CsvReader rd(f, ";");
        char buf[8];
        int r, last = 0;
        std::string cut;
        while ((r = rd.nextField(buf, sizeof buf)) >= 0) {
            last = r;
            if (csvLineCut(rd, r, c.needed)) {
                EXPECT_EQ(cut, "") << "one cut line";
                EXPECT_EQ(r, '\n');
                EXPECT_EQ(rd.lineNumber(), 2u);
                cut = csvCutReason(rd, c.needed);
            }
        }
        EXPECT_EQ(r, CsvReader::kEof);
        // Whole or cut, the last line ends with a line feed code before the end is reported, so
        // the code alone cannot reveal a cut.
        EXPECT_EQ(last, '\n');
        EXPECT_EQ(cut, c.cut);
        std::fclose(f);
    }
}

TEST(CsvReader, ErrorTexts) {
    // Without a stream the reader acts as if at the end of a file. No field has been read, so the
    // overflow text comes without the buffer length that it names after a real overflow.
    CsvReader rd(nullptr, ";");
    const std::pair<int, const char*> cases[] = {
        {-1, "EOF"}, {-3, "unfinished string"}, {-4, "buffer overflow"}, {7, "unknown error code"}};
    for (auto [code, text] : cases) EXPECT_STREQ(rd.errorText(code), text);
    char buf[8];
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -1);
    EXPECT_EQ(rd.currentLine(), "");
}

// Noting where its stream starts, a reader leaves errno as it found it, on a
// pipe too, which cannot tell its place: a caller that names errno after a
// failed read names that failure, not the reader's question.
TEST(CsvReader, KeepsErrnoWhereItNotesTheStreamStart) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Four bytes fit into the pipe's own buffer, so the write returns although nobody reads yet.
    // Closing this end afterwards lets the reader reach the end of the data.
    ASSERT_EQ(write(ends[1], "1;2\n", 4), 4);
    close(ends[1]);
    FILE* pipeEnd = fdopen(ends[0], "r");
    ASSERT_NE(pipeEnd, nullptr);
    FILE* file = fileWith("1;2\n");
    for (FILE* f : {file, pipeEnd})
        for (const int before : {0, EINTR}) {
            SCOPED_TRACE(f == file ? "file" : "pipe");
            // errno is set directly before the reader is built; anything in between could change
            // it and blur the comparison.
            errno = before;
            CsvReader rd(f, ";");
            EXPECT_EQ(errno, before);
        }
    char buf[8];
    // Two readers have already been built on this pipe. The first field is still there, so
    // building a reader takes nothing from the stream.
    CsvReader rd(pipeEnd, ";");
    EXPECT_EQ(rd.nextField(buf, sizeof buf), ';');
    EXPECT_STREQ(buf, "1");
    std::fclose(file);
    std::fclose(pipeEnd);
}

TEST(CsvReader, CurrentLineKeepsPosition) {
    FILE* f = std::fopen(fixture("multiline.csv").c_str(), "r");
    ASSERT_NE(f, nullptr);
    CsvReader rd(f, ";");
    char buf[64];
    ASSERT_EQ(rd.nextField(buf, sizeof buf), ';');
    // The text includes fields not yet returned, so the reader has looked ahead in the stream and
    // gone back; the next call must still deliver the second field.
    EXPECT_EQ(rd.currentLine(), "a;\"b\nc\";d");   // mid-line
    ASSERT_EQ(rd.nextField(buf, sizeof buf), ';');
    EXPECT_STREQ(buf, "b\nc");
    ASSERT_EQ(rd.nextField(buf, sizeof buf), 10);
    EXPECT_EQ(rd.currentLine(), "a;\"b\nc\";d");   // just after its line feed
    ASSERT_EQ(rd.nextField(buf, sizeof buf), ';');
    EXPECT_STREQ(buf, "e");                         // reading goes on where it was
    // The quoted line feed in the first record does not advance the number: e stands on the third
    // line of the text but in record 2.
    EXPECT_EQ(rd.lineNumber(), 2u);
    EXPECT_EQ(rd.currentLine(), "e;f");
    std::fclose(f);
}

namespace {

enum class Source { File, Pipe, Fifo };

// What a reader gives of a whole stream: each line's fields (comment lines
// too), the result codes, the line number and the current line at each
// line's last field, and the counters.
struct StreamRead {
    Rows lines;
    std::vector<int> codes;
    std::vector<uint64_t> numbers;
    std::vector<std::string> shown;
    uint64_t data = 0, comment = 0, empty = 0;
    uint32_t bom = 0;
    // Equality covers the mark and the shown lines too, so a comparison across sources first has
    // to level out the parts that may differ.
    bool operator==(const StreamRead&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of StreamRead. Without it a failed comparison would print raw bytes instead of fields.
void PrintTo(const StreamRead& r, std::ostream* os) {
    *os << "lines";
    for (const auto& l : r.lines) {
        *os << " [";
        for (const auto& f : l) *os << '"' << hexEscape(f.c_str()) << "\" ";
        *os << ']';
    }
    *os << "\ncodes";
    for (int c : r.codes) *os << ' ' << c;
    *os << "\nnumbers";
    for (uint64_t n : r.numbers) *os << ' ' << n;
    *os << "\nshown";
    for (const auto& s : r.shown) *os << " \"" << hexEscape(s.c_str()) << '"';
    *os << "\ndata " << r.data << ", comment " << r.comment << ", empty " << r.empty << ", bom " << r.bom;
}

StreamRead readStream(FILE* f) {
    StreamRead res;
    CsvReader rd(f, ";");
    char buf[64];
    // Unlike readAll, comment lines are kept as lines, so lines, numbers and shown have one entry
    // for each line that was read to its last field.
    for (int r = 0; r >= 0;) {
        r = rd.nextField(buf, sizeof buf);
        res.codes.push_back(r);
        if (r < 0) break;
        if (rd.fieldIndex == 0) res.lines.emplace_back();
        res.lines.back().push_back(buf);
        // Number and text are asked while the line just ended is still the reader's current one;
        // the next call moves on.
        if (r == 10) {
            res.numbers.push_back(rd.lineNumber());
            res.shown.push_back(rd.currentLine());
        }
    }
    res.data = rd.dataLines;
    res.comment = rd.commentLines;
    res.empty = rd.emptyLines;
    res.bom = rd.hadBom;
    return res;
}

// text read from a file, a pipe or a FIFO.
StreamRead readFrom(Source source, const std::string& text) {
    const std::filesystem::path dir = testutil::testDir();
    FILE* f = nullptr;
    // Declared outside the branches, so that the writing side lives until the whole stream has
    // been read.
    std::unique_ptr<testutil::Feeder> feeder;
    if (source == Source::File) {
        std::ofstream(dir / "in.csv", std::ios::binary) << text;
        f = std::fopen((dir / "in.csv").c_str(), "r");
    } else if (source == Source::Pipe) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        // The feeder takes the write end over, and the reader sees the end of the data only once
        // that end has been closed.
        feeder = std::make_unique<testutil::Feeder>(fds[1], text);
        f = fdopen(fds[0], "r");
    } else {
        const std::string fifo = (dir / "fifo").string();
        if (mkfifo(fifo.c_str(), 0600) != 0) return {};
        // The feeder must exist before the fopen below, because opening a FIFO for reading blocks
        // until a writer opens it.
        feeder = std::make_unique<testutil::Feeder>(fifo, text);
        f = std::fopen(fifo.c_str(), "r");
    }
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    StreamRead r = readStream(f);
    // A read error would otherwise look like a short but valid result.
    EXPECT_FALSE(std::ferror(f));
    if (feeder) feeder->join();
    std::fclose(f);
    return r;
}

// Replaces each line feed, also those inside quoted fields, so a whole text is carried over to
// another line end.
std::string withLineEnds(const std::string& lf, const char* eol) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += eol;
        else out += c;
    }
    return out;
}

}  // namespace

// Every source, line end and mark reads as the LF file: the same fields, line
// numbers and counters. A CR in quotes is data, read as the LF in its place.
// A pipe cannot show the current line again, and reading goes on unharmed.
TEST(CsvReader, ReadsEverySourceAsTheLfFile) {
    // The lines are a comment with two fields, a plain row, quotes around a separator and a line
    // feed, an empty line, blanks around plain and quoted fields, a second comment, and a last row
    // without line end.
    const std::string table = "# people;x\n"
                              "a;b;c\n"
                              "\"q;1\";\"p\nq\";r\n"
                              "\n"
                              "  x ; \"y\" ;z\n"
                              "# end\n"
                              "last;\"m\"\"n\"";
    struct Text {
        const char* name;
        std::string lf;
    };
    const Text texts[] = {{"table", table}, {"table with final LF", table + "\n"}, {"empty", ""},
                          {"comments only", "# one\n#two;x\n"}};
    // The LF file itself, as known.
    const StreamRead tableRead = readFrom(Source::File, table);
    EXPECT_EQ(tableRead.lines, (Rows{{"# people", "x"},
                                     {"a", "b", "c"},
                                     {"q;1", "p\nq", "r"},
                                     {"x", "y", "z"},
                                     {"# end"},
                                     {"last", "m\"n"}}));
    EXPECT_EQ(tableRead.numbers, (std::vector<uint64_t>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(tableRead.shown[2], "\"q;1\";\"p\nq\";r");
    EXPECT_EQ(tableRead.shown[5], "last;\"m\"\"n\"");
    // Four data lines, two comments and one empty line: each line falls under exactly one counter.
    EXPECT_EQ(tableRead.data + tableRead.comment + tableRead.empty, 7u);

    const std::pair<Source, const char*> sources[] = {
        {Source::File, "file"}, {Source::Pipe, "pipe"}, {Source::Fifo, "FIFO"}};
    for (const Text& t : texts) {
        // The reference is read from an LF file without a mark, and each text is then tried in 18
        // forms: three sources, three line ends, with and without a mark.
        const StreamRead want = readFrom(Source::File, t.lf);
        for (const auto& [source, sourceName] : sources)
            for (const char* eol : {"\n", "\r\n", "\r"})
                for (const bool bom : {false, true}) {
                    SCOPED_TRACE(std::string(t.name) + ", " + sourceName + ", " + hexEscape(eol) +
                                 (bom ? ", BOM" : ""));
                    StreamRead got = readFrom(source, (bom ? "\xEF\xBB\xBF" : "") + withLineEnds(t.lf, eol));
                    EXPECT_EQ(got.bom, bom ? 1u : 0u);
                    // The mark has been checked on its own just above, so it is aligned here to
                    // keep it out of the full comparison.
                    got.bom = want.bom;
                    if (source != Source::File) {
                        // A stream that cannot go back answers with an empty text. Once that is
                        // checked, the expected lines are put in so that the remaining members can
                        // still be compared as a whole.
                        for (const std::string& s : got.shown) EXPECT_EQ(s, "");
                        got.shown = want.shown;
                    }
                    EXPECT_EQ(got, want);
                }
    }
}

// The current line of a file with CR line ends, mid-line and after its end.
TEST(CsvReader, CurrentLineWithCrLineEnds) {
    FILE* f = fileWith("a;b\rc;\"d\re\";f\r\rg");
    CsvReader rd(f, ";");
    char buf[16];
    const std::vector<std::pair<int, std::string>> want = {
        {';', "a;b"}, {10, "a;b"}, {';', "c;\"d\ne\";f"}, {';', "c;\"d\ne\";f"}, {10, "c;\"d\ne\";f"}, {10, "g"}};
    for (const auto& [code, line] : want) {
        EXPECT_EQ(rd.nextField(buf, sizeof buf), code);
        EXPECT_EQ(rd.currentLine(), line);
    }
    EXPECT_STREQ(buf, "g");
    EXPECT_EQ(rd.lineNumber(), 4u);
    EXPECT_EQ(rd.emptyLines, 1u);
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -1);
    std::fclose(f);
}

// The current line is always the line the reader counts: a quote that
// opens no quoted field, or one that is never closed, never shows an
// earlier line. Files and kept FIFOs, with every line end; the text is asked
// at every field and at the error that ends a read.
TEST(CsvReader, CurrentLineIsTheCountedLine) {
    // The lines are both input and expectation: joined with line feeds and converted to the line
    // end under test they form the file, and currentLine must give back the entry at lineNumber()
    // - 1.
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // LF in a quoted field: the line end written there
    };
    const Case cases[] = {
        {"quote in a cell", {"# death rates \"x", "1;1;abc\"x;2", "3;4", "", "5;\"x\"\"\";6", "7\""}},
        {"quoted line end", {"a;\"b\nc\";d", "e\"f", "\"g\n\";h"}},
        {"doubled quote before a quoted line end", {"1;2", "3;\"x\"\"\ny\";4", "5;6"}},
        {"byte after a closing quote", {"1;2", "3;\"x\"y;4", "5\""}},
        {"unfinished quote", {"1\";2", "3;\"x\ny"}},
    };
    const std::filesystem::path dir = testutil::testDir();
    int n = 0;
    for (const Case& c : cases)
        for (const char* eol : {"\n", "\r\n", "\r"})
            for (const testutil::SourceKind kind : {testutil::SourceKind::File, testutil::SourceKind::Fifo}) {
                SCOPED_TRACE(std::string(c.name) + ", " + hexEscape(eol) +
                             (kind == testutil::SourceKind::Fifo ? ", FIFO" : ""));
                std::string text;  // no line end after the last line
                for (const std::string& line : c.lines) text += (text.empty() ? "" : "\n") + line;
                // Each run gets a path of its own, so no text kept for an earlier path can answer
                // for it.
                const std::string path = (dir / ("in" + std::to_string(++n))).string();
                testutil::Source source(path, withLineEnds(text, eol), kind);
                ASSERT_TRUE(source.ok());
                // Opened this way a FIFO can show its current line too, unlike the FIFO that
                // readFrom opens directly with fopen.
                FILE* f = os::openInput(path);
                ASSERT_NE(f, nullptr);
                CsvReader rd(f, ";");
                char buf[64];
                int r;
                do {
                    r = rd.nextField(buf, sizeof buf);
                    if (r == CsvReader::kEof) break;
                    // Ends the test before a wrong line number could index past the expected
                    // lines.
                    ASSERT_LE(rd.lineNumber(), c.lines.size());
                    // Also checked for the call that returns an error code; only the normal end,
                    // which has no current line to compare, leaves the loop before this.
                    EXPECT_EQ(rd.currentLine(), c.lines[rd.lineNumber() - 1]) << "line " << rd.lineNumber();
                } while (r >= 0);
                std::fclose(f);
            }
}

TEST(CsvReader, QuoteFieldAndJoinLine) {
    CsvReader rd(nullptr, ";");
    // Quotes are added only where the field contains the separator, a quote or a line feed, and
    // inner quotes are doubled: "q becomes """q".
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"}, {"", ""},        {"a;b", "\"a;b\""},
        {";x", "\";x\""},   {"\"q", "\"\"\"q\""}, {"l\nf", "\"l\nf\""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(rd.quoteField(in), out) << in;
    EXPECT_EQ(rd.joinLine({}), "");
    EXPECT_EQ(rd.joinLine({"a", "b;c", ""}), "a;\"b;c\";");
    // What has to be quoted depends on the reader's own separator: with a comma, a;b stays as it
    // is.
    EXPECT_EQ(CsvReader(nullptr, ",").joinLine({"a;b", "c,d"}), "a;b,\"c,d\"");
}

// ---- writer ----

namespace {

// Rewrites the ini file and loads it at once, so each call replaces the settings of the one
// before. Its assertion leaves only this helper; the calling test goes on.
void applyAppIni(const std::string& csvSection, const char* release = "R1.0") {
    const std::string dir = os::appDataDir();
    // The write below truncates vorant.ini, so the folder must lie under this process's test
    // folder; otherwise a user's real settings would be overwritten.
    ASSERT_EQ(dir.rfind(testutil::processDir().string(), 0), 0u) << "application data directory is not a test folder: " << dir;
    std::ofstream(dir + "/vorant.ini") << "[DEFAULTS]\nRelease=" << release << "\n[CSV]\nLaendereinstellung=C\n"
                                       << csvSection;
    readAppIni("test");
}

void loadTestDictionary() {
    DD::clear();
    DD::setEcho(nullptr, 0);
    // The literals are split after \x9f because a hexadecimal escape takes every hex digit that
    // follows and would swallow the letter e.
    FILE* f = fileWith(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data-dictionary>\n"
        "<k id=\"tab\">Bev\xc3\xb6lkerung</k><k id=\"year\">Jahr</k>"
        "<k id=\"gkz\">Gebiet Gr\xc3\xb6\xc3\x9f" "e</k></data-dictionary>\n");
    DD::loadStream(f, "t");
    std::fclose(f);
}

// The rewind also pushes out what was written to the stream, so the output can be read back
// without closing it. The position is at the end afterwards.
std::string contents(FILE* f) {
    std::string s;
    std::rewind(f);
    char b[512];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    return s;
}

// A final line feed adds no extra entry: an empty text gives no lines, and a single line feed
// gives one empty line.
std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Masks the time stamp of a banner line.
std::string maskTime(const std::string& line) {
    // Searches for the first ": " after the program name and replaces all that follows, so
    // "#VORANT x R1.0: 12:30" becomes "#VORANT x R1.0: <time>". A line without that name or
    // without the colon is returned unchanged.
    size_t p = line.find("VORANT ");
    if (p == std::string::npos) return line;
    size_t colon = line.find(": ", p);
    return colon == std::string::npos ? line : line.substr(0, colon + 2) + "<time>";
}

// The CSV settings, flags, dictionary and model state are put back after each test.
class CsvWriter : public ::testing::Test {
protected:
    void SetUp() override { resetModellForTest(); }
    void TearDown() override {
        testutil::resetAppSettings();
        DD::clear();
        resetModellForTest();
    }
};

}  // namespace

TEST_F(CsvWriter, HeaderLines) {
    loadTestDictionary();
    // The lists end with a null pointer instead of carrying a length. An entry such as "@year;"
    // refers to an id of the test dictionary.
    const char* names[] = {"@year;", "@gkz;", nullptr};
    const char* keys[] = {"@year;", "@GKZq;", nullptr};
    const char* none[] = {nullptr};
    // The result is the number of lines written, not counting the mark. Kommentar=0 drops the free
    // text as well as the banner, as the text "t" shows. Spaltenname=0 leaves out the names, and 3
    // writes the keys without their final semicolon. With ascii 0 the text and names are
    // transliterated, while the banner keeps its umlaut. A null list writes no line, an empty one
    // writes a blank line.
    struct Case {
        const char* what;
        std::string ini;
        int bom, ascii;
        const char* const* names;
        const char* text;
        int result;
        bool hasBom;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"defaults", "Spaltentrennzeichen=;\nKommentar=1\nSpaltenname=2\n", 1, 1, names, "Gr\xc3\xb6\xc3\x9f" "e a", 3, true,
         {"#Gr\xc3\xb6\xc3\x9f" "e a", "#VORANT Bev\xc3\xb6lkerung R1.0: <time>", "#Jahr;Gebiet Gr\xc3\xb6\xc3\x9f" "e"}},
        {"ascii, no bom, comma", "Spaltentrennzeichen=,\nKommentar=1\nSpaltenname=1\n", 0, 0, names, "Gr\xc3\xb6\xc3\x9f" "e a", 3, false,
         {"#Groesse a", "#VORANT Bev\xc3\xb6lkerung R1.0: <time>", "#Jahr,Gebiet Groesse"}},
        {"no text", "Spaltentrennzeichen=;\nKommentar=5\nSpaltenname=-1\n", 0, 1, names, nullptr, 2, false,
         {"#VORANT Bev\xc3\xb6lkerung R1.0: <time>", "#Jahr;Gebiet Gr\xc3\xb6\xc3\x9f" "e"}},
        {"keys as names, no banner", "Spaltentrennzeichen=;\nKommentar=0\nSpaltenname=3\n", 0, 0, keys, "t", 1,
         false, {"#@year;@GKZq"}},
        {"no column names", "Spaltentrennzeichen=;\nKommentar=1\nSpaltenname=0\n", 0, 1, names, nullptr, 1, false,
         {"#VORANT Bev\xc3\xb6lkerung R1.0: <time>"}},
        {"null list", "Spaltentrennzeichen=;\nKommentar=0\nSpaltenname=2\n", 0, 1, nullptr, nullptr, 0, false, {}},
        {"empty list", "Spaltentrennzeichen=;\nKommentar=0\nSpaltenname=2\n", 0, 1, none, nullptr, 1, false, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        applyAppIni(c.ini);
        utf8BomFlag = c.bom;
        asciiFlag = c.ascii;
        FILE* f = std::tmpfile();
        EXPECT_EQ(csvWriteHeader(f, "tab", c.names, c.text, "tab.csv"), c.result);
        std::string out = contents(f);
        std::fclose(f);
        EXPECT_EQ(out.rfind("\xef\xbb\xbf", 0) == 0, c.hasBom);
        // The mark is removed first, or it would stand in front of the first line and spoil the
        // comparison.
        if (c.hasBom) out.erase(0, 3);
        std::vector<std::string> lines;
        for (const auto& l : splitLines(out)) lines.push_back(maskTime(l));
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(out.empty() || out.back() == '\n');
    }
}

TEST_F(CsvWriter, FieldsAndLineEnds) {
    applyAppIni("Spaltentrennzeichen=;\n");
    FILE* f = std::tmpfile();
    // The flag says whether the field ends its line: false puts the separator after it, true a
    // line feed.
    csvWriteInt(f, "%03d", 7, false, "w.csv");
    csvWriteInt64(f, "%lld", 1234567890123LL, false, "w.csv");
    csvWriteString(f, "x", true, "w.csv");
    csvWriteString(f, csvFormatDouble(4, 0.5).c_str(), true, "w.csv");
    EXPECT_EQ(contents(f), "007;1234567890123;x\n0.5\n");
    std::fclose(f);
}

TEST_F(CsvWriter, NumberFormats) {
    C.numberFormats = {"%.0f", "%.2f", "%.6f", "%.15g", "%.15g"};
    // The first number picks the entry in the list of formats; 9 lies past its five entries and
    // still prints the value. 2.5 becomes 2 because a tie is rounded to the even digit. Infinite
    // values of either sign give "undef" under whatever format is chosen.
    const std::tuple<int, double, const char*> doubles[] = {
        {1, 2.5, "2.50"}, {0, 2.5, "2"}, {2, 1.0 / 3, "0.333333"},
        {1, -HUGE_VAL, "undef"}, {0, HUGE_VAL, "undef"}, {9, 0.1, "0.1"},
    };
    for (auto [kind, v, want] : doubles) EXPECT_EQ(csvFormatDouble(kind, v), want) << kind << " " << v;

    // The width is the number of digits of the largest value, so 12345 gives 5 and 0 gives 1. The
    // minus sign of -250 is not counted, which leaves 3. An empty setting gives no width, and one
    // that starts with a percent sign brings its own.
    struct IntCase { const char* setting; int max; const char* want; };
    const IntCase ints[] = {
        {"0", 12345, "%05d"}, {"0", 0, "%01d"}, {"0", -250, "%03d"}, {"b", 12345, "%5d"},
        {"-", 12345, "%-5d"}, {"", 12345, "%d"},  {"%3", 12345, "%3d"}, {" 0", 99, "% 02d"},
    };
    for (const auto& c : ints) {
        C.intFormatSetting = c.setting;
        EXPECT_EQ(csvIntFormat(c.max), c.want) << c.setting << " " << c.max;
    }
    C.intFormatSetting = "0";
    EXPECT_EQ(csvInt64Format(1234567890123LL), "%013lld");
    // This value of 20 digits lies beyond the signed 64-bit range, so it needs the unsigned
    // variant and its llu conversion.
    EXPECT_EQ(csvUInt64Format(18000000000000000000ULL), "%020llu");
}

// A failed write or close throws the error naming the file; the caller's
// failure path reports it.
TEST_F(CsvWriter, FailedOutputThrowsNamingTheFile) {
    const std::string full = testutil::fullDevice(testutil::testDir());
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    applyAppIni("Spaltentrennzeichen=;\n");
    // 64 KiB are meant to exceed the stream's buffer, so that the failure shows in csvPuts itself
    // and not only on closing.
    const std::string big(1 << 16, 'x');
    const std::string want = full + ": nicht vollständig geschrieben (No space left on device)";
    FILE* f = std::fopen(full.c_str(), "w");
    ASSERT_NE(f, nullptr);
    try {
        csvPuts(big.c_str(), f, full.c_str());
        ADD_FAILURE() << "no error from a line that cannot be written";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()), want);
    }
    // The stream is still open after csvPuts has thrown; closing it stays with the caller.
    std::fclose(f);
    f = std::fopen(full.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A short line fits into the buffer, so this call succeeds and the full device is noticed only
    // when csvClose writes it out.
    csvWriteString(f, "short", true, full.c_str());  // still buffered
    try {
        csvClose(f, full.c_str());
        ADD_FAILURE() << "no error from a close that cannot write";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()), want);
    }
}

TEST_F(CsvWriter, CloseOfCompleteOutput) {
    std::string path = (testutil::testDir() / "close.csv").string();
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    csvWriteString(f, "a", true, path.c_str());
    // The return value 0 stands for a complete file; it is then read back through its path to show
    // that the line has reached it.
    EXPECT_EQ(csvClose(f, path.c_str()), 0);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "a");
}
