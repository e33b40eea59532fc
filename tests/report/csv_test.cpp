#include "report/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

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
        if (rd.fieldIndex == 0) res.rows.emplace_back();
        res.rows.back().push_back(buf);
    } while (true);
    if (r != CsvReader::kEof) res.error = rd.errorText(r);
    res.data = rd.dataLines;
    res.comment = rd.commentLines;
    res.empty = rd.emptyLines;
    res.bom = rd.hadBom;
    return res;
}

ReadResult readFixture(const std::string& name, const char* sep) {
    FILE* f = std::fopen(fixture(name).c_str(), "r");
    EXPECT_NE(f, nullptr) << name;
    if (!f) return {};
    ReadResult r = readAll(f, sep);
    std::fclose(f);
    return r;
}

FILE* fileWith(const std::string& content) {
    FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

}  // namespace

TEST(CsvReader, FixturesFieldByField) {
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
    EXPECT_EQ(r.codes, (std::vector<int>{';', ';', 10, ';', ';', 10, -1}));
    EXPECT_EQ(readFixture("badquote.csv", ";").codes, (std::vector<int>{';', -2}));
    EXPECT_EQ(readFixture("unfinished.csv", ";").codes, (std::vector<int>{';', -3}));
}

TEST(CsvReader, LastLineWithoutLineFeed) {
    FILE* f = fileWith("1;2\n3;\"q q\"");
    CsvReader rd(f, ";");
    char buf[16];
    const int want[] = {';', 10, ';', 10};
    for (int w : want) EXPECT_EQ(rd.nextField(buf, sizeof buf), w);
    EXPECT_STREQ(buf, "q q");
    EXPECT_EQ(rd.dataLines, 1u);
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -1);
    EXPECT_EQ(rd.dataLines, 2u);
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -1);  // stays at the end
    EXPECT_EQ(rd.dataLines, 2u);
    std::fclose(f);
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

TEST(CsvReader, FieldLengthLimit) {
    const std::string ok(255, 'x'), tooLong(256, 'y');
    FILE* f = fileWith(ok + ";" + tooLong + "\n");
    CsvReader rd(f, ";");
    char buf[256];
    EXPECT_EQ(rd.nextField(buf, sizeof buf), ';');
    EXPECT_EQ(std::string(buf), ok);
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -4);
    EXPECT_EQ(std::string(buf), std::string(255, 'y'));
    EXPECT_STREQ(rd.errorText(-4), "buffer overflow");
    std::fclose(f);
}

TEST(CsvReader, ReadErrorIsNotEndOfFile) {
    FILE* f = std::fopen(fixture("").c_str(), "r");  // a directory: reads fail
    ASSERT_NE(f, nullptr);
    CsvReader rd(f, ";");
    char buf[16];
    EXPECT_EQ(rd.nextField(buf, sizeof buf), CsvReader::kReadError);
    std::fclose(f);
}

TEST(CsvReader, ErrorTexts) {
    CsvReader rd(nullptr, ";");
    const std::pair<int, const char*> cases[] = {
        {-1, "EOF"}, {-3, "unfinished string"}, {-4, "buffer overflow"}, {7, "unknown error code"}};
    for (auto [code, text] : cases) EXPECT_STREQ(rd.errorText(code), text);
    char buf[8];
    EXPECT_EQ(rd.nextField(buf, sizeof buf), -1);
    EXPECT_EQ(rd.currentLine(), "");
}

TEST(CsvReader, CurrentLineKeepsPosition) {
    FILE* f = std::fopen(fixture("multiline.csv").c_str(), "r");
    ASSERT_NE(f, nullptr);
    CsvReader rd(f, ";");
    char buf[64];
    ASSERT_EQ(rd.nextField(buf, sizeof buf), ';');
    EXPECT_EQ(rd.currentLine(), "a;\"b\nc\";d");   // mid-line
    ASSERT_EQ(rd.nextField(buf, sizeof buf), ';');
    EXPECT_STREQ(buf, "b\nc");
    ASSERT_EQ(rd.nextField(buf, sizeof buf), 10);
    EXPECT_EQ(rd.currentLine(), "a;\"b\nc\";d");   // just after its line feed
    ASSERT_EQ(rd.nextField(buf, sizeof buf), ';');
    EXPECT_STREQ(buf, "e");                         // reading goes on where it was
    EXPECT_EQ(rd.lineNumber(), 2u);
    EXPECT_EQ(rd.currentLine(), "e;f");
    std::fclose(f);
}

TEST(CsvReader, QuoteFieldAndJoinLine) {
    CsvReader rd(nullptr, ";");
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"}, {"", ""},        {"a;b", "\"a;b\""},
        {";x", "\";x\""},   {"\"q", "\"\"\"q\""}, {"l\nf", "\"l\nf\""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(rd.quoteField(in), out) << in;
    EXPECT_EQ(rd.joinLine({}), "");
    EXPECT_EQ(rd.joinLine({"a", "b;c", ""}), "a;\"b;c\";");
    EXPECT_EQ(CsvReader(nullptr, ",").joinLine({"a;b", "c,d"}), "a;b,\"c,d\"");
}
