/*
 * Checks how index cells of CSV tables are read: ranges, multipliers, variables, random draws, row
 * conditions, directive lines, and the messages given for bad input. The fixture opens a test
 * model with its protocol and puts a reader on one fixed row, so that messages can quote a known
 * line. Tests pass cell texts to the fn functions and compare the returned values, the change in
 * the message counts and the protocol text on disk. An error is expected twice over, as a protocol
 * entry and as a std::runtime_error. The flag for expanded notation and the user variables are
 * global, so tests set or reset them before the call that depends on them.
 */
#include "data/fnindex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/numfmt.h"
#include "data/fntable.h"
#include "expr/compiler.h"
#include "expr/exprstate.h"
#include "expr/variables.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"
#include "testmodel.h"

namespace fs = std::filesystem;

namespace {

using testutil::slurp;

// Stores a number under a name that includes its "$", the form in which cells refer to it. The
// payload is zeroed first, so no part of it other than num is indeterminate.
void setVar(const char* name, double v) {
    StkPayload p{};
    p.num = v;
    setUserVariable(name, p, NUM);
}

// An open protocol, the German dictionary, the file table and a reader whose
// current line is "row;<b>x</b>" (line 1).
class FnIndexTest : public ::testing::Test {
protected:
    fs::path root;
    std::FILE* lineFile = nullptr;
    // Owned by the fixture, while fnCurrentReader is a second, plain pointer to the same object;
    // both have to be dealt with in TearDown.
    CsvReader* reader = nullptr;
    char field[64];

    void SetUp() override {
        root = testutil::testDir();
        // A fatal failure inside open() would only return from open() itself; the wrapper also
        // ends SetUp, so nothing below runs on a half-open model.
        ASSERT_NO_FATAL_FAILURE(testmodel::open(root, 1));
        fnInitTable();
        // Set after the model is open; this is the value the cells with $NAG resolve to, so
        // "1..$NAG-1" reads as 1..100.
        C.NAG = 101;
        lineFile = std::tmpfile();
        std::fputs("row;<b>x</b>\n", lineFile);
        // Writing leaves the position at the end of the stream; without the rewind the reader
        // would find no line.
        std::rewind(lineFile);
        reader = new CsvReader(lineFile, ";");
        reader->nextField(field, sizeof field);
        fnCurrentReader = reader;
    }
    void TearDown() override {
        // The global pointer is cleared before the reader it points to is deleted. The stream goes
        // after the reader that uses it, and the directory goes last, once the model whose
        // protocol lies in it is closed.
        fnCurrentReader = nullptr;
        delete reader;
        std::fclose(lineFile);
        testmodel::close();
        fs::remove_all(root);
    }
    // Reads the file anew on each call while the protocol is still open, so a message is found
    // only if it has already reached the disk. Text of earlier cases in the same test is still in
    // it.
    std::string prot() { return slurp(root / "run" / "prot" / "index.html"); }
};

TEST_F(FnIndexTest, CellForms) {
    // An irand cell has no fixed bounds: from and to become -1 and count carries both limits as
    // low * 65536 + high, so irand(2 5) gives 2 * 65536 + 5 = 131077. A "-n" is subtracted from
    // the upper bound, or from the single index if there is none: "10-2" gives 10..8 and "25--4"
    // gives 25..29. A range whose end lies below its start is accepted here.
    const struct {
        const char* cell;
        std::int64_t from, to, count;
        bool expanded;
        int warnings;
    } cases[] = {
        {"3", 3, 3, 1, false, 0},
        {"3..7", 3, 7, 1, false, 0},
        {" 4 .. 6 ", 4, 6, 1, false, 0},
        {"$NAG", 101, 101, 1, false, 0},
        {"3..$NAG", 3, 101, 1, true, 0},
        {"1..20*5", 1, 20, 5, true, 0},
        {"8*3", 8, 8, 3, true, 0},
        {"10-2", 10, 8, 1, true, 0},
        {"1..$NAG-1", 1, 100, 1, true, 0},
        {"irand(2 5)", -1, -1, 131077, true, 0},
        {"irand(0 65535)", -1, -1, 65535, true, 0},
        {"irand(65535 65535)", -1, -1, 4294967295LL, true, 0},
        {"irand(2 5)..7", -1, -1, 131077, true, 1},
        {"", 0, 0, 1, false, 0},
        {"12x", 12, 12, 1, false, 1},
        {"*", 7, 9, 1, true, 0},
        {"  *", 7, 9, 1, true, 0},
        {" * ", 7, 9, 1, true, 0},
        // An absent lower bound reads 0; a lower bound's range as written.
        {"..2", 0, 2, 1, false, 0},
        {"..$NAG", 0, 101, 1, true, 0},
        {"3..*2", 3, 0, 2, true, 0},
        {"3..-5", 3, -5, 1, false, 0},
        {"25--4", 25, 29, 1, true, 0},
        // "-n" takes 64 bits as the bounds do.
        {"2203..4294967296-4294967295", 2203, 1, 1, true, 0},
        {"95..", 95, 0, 1, false, 0},
    };
    for (const auto& c : cases) {
        // The flag is global; without the reset a plain cell such as "" could inherit it from the
        // irand cell before it.
        resetIndexExpanded();
        const int warningsBefore = messageCount(MSG_WARNING);
        // The start values 7 and 9 stand for the previous row's range, which "*" must leave
        // untouched. Count starts at 0, a value no case expects, so a count that was not written
        // shows up.
        std::int64_t from = 7, to = 9, count = 0;
        const char* end = fnParseIndex(c.cell, &from, &to, &count, *reader);
        EXPECT_EQ(from, c.from) << c.cell;
        EXPECT_EQ(to, c.to) << c.cell;
        EXPECT_EQ(count, c.count) << c.cell;
        EXPECT_EQ(isIndexExpanded(), c.expanded) << c.cell;
        EXPECT_EQ(messageCount(MSG_WARNING) - warningsBefore, c.warnings) << c.cell;
        const char* star = std::strchr(c.cell, '*');
        // Only the "*" cells keep the start value 7. For them the returned pointer is the star
        // itself, not the position behind it; for the others it is the end of the text.
        if (c.from == 7) EXPECT_EQ(end, star) << c.cell;
        else EXPECT_EQ(end, c.cell + std::strlen(c.cell)) << c.cell;
    }
    // The protocol is HTML, so the tags in the quoted row must appear escaped.
    EXPECT_NE(prot().find("Zeile 1: \"row;&lt;b&gt;x&lt;/b&gt;\": Text nach dem Index in Zelle \"12x\" (Trennzeichen \";\")"),
              std::string::npos);
}

// Text after an index: a warning led by the file and line, as the cell
// errors are; an error when the range it leaves is empty.
TEST_F(FnIndexTest, TrailingTextNamesTheFile) {
    // With a source set, messages begin with the file name before the line number.
    reader->source = "zuvol.csv";
    const struct {
        const char* cell;
        bool error;
        const char* text;
    } cases[] = {
        {"1x", false, "zuvol.csv, Zeile 1: \"row;&lt;b&gt;x&lt;/b&gt;\": Text nach dem Index in Zelle \"1x\" (Trennzeichen \";\")"},
        {"2a", false, "zuvol.csv, Zeile 1: \"row;&lt;b&gt;x&lt;/b&gt;\": Text nach dem Index in Zelle \"2a\" (Trennzeichen \";\")"},
        {"1..14a", false, "zuvol.csv, Zeile 1: \"row;&lt;b&gt;x&lt;/b&gt;\": Text nach dem Index in Zelle \"1..14a\""},
        {"2025..20x7", true,
         "zuvol.csv, Zeile 1: \"row;&lt;b&gt;x&lt;/b&gt;\": Text nach dem Index in Zelle &quot;2025..20x7&quot; lässt das Intervall "
         "2025..20 leer"},
        {"5..4x", true, "Text nach dem Index in Zelle &quot;5..4x&quot; lässt das Intervall 5..4 leer"},
        {"10-2x", true, "Text nach dem Index in Zelle &quot;10-2x&quot; lässt das Intervall 10..8 leer"},
    };
    for (const auto& c : cases) {
        const int warnings = messageCount(MSG_WARNING), errors = messageCount(MSG_ERROR);
        std::int64_t from = 0, to = 0, count = 0;
        // Trailing text turns a tolerated empty range into an error: "10-2" alone reads as 10..8,
        // but "10-2x" throws. In "2025..20x7" the digits stop at the x and leave 2025..20.
        if (c.error) EXPECT_THROW(fnParseIndex(c.cell, &from, &to, &count, *reader), std::runtime_error) << c.cell;
        else EXPECT_NO_THROW(fnParseIndex(c.cell, &from, &to, &count, *reader)) << c.cell;
        // Exactly one message per cell: the error replaces the warning and does not follow it.
        EXPECT_EQ(messageCount(MSG_WARNING) - warnings, c.error ? 0 : 1) << c.cell;
        EXPECT_EQ(messageCount(MSG_ERROR) - errors, c.error ? 1 : 0) << c.cell;
        EXPECT_NE(prot().find(c.text), std::string::npos) << c.cell << "\n" << prot();
    }
    // The console shows each warning once, however often the table is read.
    const std::string tmp = slurp(root / "run" / "prot.tmp");
    // The console copy has the prefix "!w" and shows the row with its tags unescaped, unlike the
    // HTML protocol.
    const std::string line = "!wzuvol.csv, Zeile 1: \"row;<b>x</b>\": Text nach dem Index in Zelle \"1x\" (Trennzeichen \";\")\n";
    EXPECT_NE(tmp.find(line), std::string::npos) << tmp;
    std::int64_t from = 0, to = 0, count = 0;
    fnParseIndex("1x", &from, &to, &count, *reader);
    // The whole file is compared, so the repeated warning must not add a single byte.
    EXPECT_EQ(slurp(root / "run" / "prot.tmp"), tmp);
}

TEST_F(FnIndexTest, CellEndsAtSeparator) {
    std::int64_t from = 0, to = 0, count = 0;
    const char* cell = "2..4;9";
    // Offset 5 is the 9: the result points behind the separator, so the caller can go on with the
    // next cell. Without a separator it points to the terminating zero.
    EXPECT_EQ(fnParseIndex(cell, &from, &to, &count, *reader), cell + 5);
    EXPECT_EQ(to, 4);
}

TEST_F(FnIndexTest, BadCellsAreErrors) {
    // Some of these differ from accepted cells by one character. "3..-5" is read as a range, but
    // "..-5" and "3..--29" are errors. The limits inside irand are separated by a blank, so the
    // comma form is rejected as an unknown function.
    const struct {
        const char* cell;
        const char* text;
    } cases[] = {
        {"-3", "negativer Index -3"},
        {"$A", "negativer Index -1"},
        {"irand(5 2)", "irand(5 2)"},
        {"irand(2,5)", "invalid function irand(2,5) in input"},
        {"rand(2 5)", "invalid function rand(2 5) in input"},
        {"$NOPE", "invalid variable $NOPE in input"},
        {"1..$NOPE", "invalid variable $NOPE in input"},
        // Text after a "*" would keep the previous row's range.
        {"*5", "Text nach dem Stern in Zelle &quot;*5&quot;"},
        {"* 5", "Text nach dem Stern in Zelle &quot;* 5&quot;"},
        {"*x", "Text nach dem Stern in Zelle &quot;*x&quot;"},
        {"*-5", "Text nach dem Stern in Zelle &quot;*-5&quot;"},
        // A sign or suffix in place of the upper bound's digits.
        {"..--29", "Text vor der oberen Grenze in Zelle &quot;..--29&quot;"},
        {"..*5", "Text vor der oberen Grenze in Zelle &quot;..*5&quot;"},
        {"..-5", "Text vor der oberen Grenze in Zelle &quot;..-5&quot;"},
        {"..-+5", "Text vor der oberen Grenze in Zelle &quot;..-+5&quot;"},
        {"3..--29", "Text vor der oberen Grenze in Zelle &quot;3..--29&quot;"},
        {"3..-", "Text vor der oberen Grenze in Zelle &quot;3..-&quot;"},
        // A bound or multiplier beyond 64 bits would read as another index.
        {"1..99999999999999999999",
         "Index in Zelle &quot;1..99999999999999999999&quot; liegt außerhalb 0 .. 9223372036854775807"},
        {"1*9223372036854775808", "Index in Zelle &quot;1*9223372036854775808&quot; liegt außerhalb"},
        // So would a "-n" beyond them, or an upper bound it takes beyond them.
        {"2203-99999999999999999999",
         "Index in Zelle &quot;2203-99999999999999999999&quot; liegt außerhalb 0 .. 9223372036854775807"},
        {"9223372036854775807--1", "Index in Zelle &quot;9223372036854775807--1&quot; liegt außerhalb"},
    };
    // Makes "$A" resolve to -1, so a negative index is caught when it comes from a variable as
    // well as when it is written out.
    setVar("$A", -1);
    for (const auto& c : cases) {
        std::int64_t from = 0, to = 0, count = 0;
        EXPECT_THROW(fnParseIndex(c.cell, &from, &to, &count, *reader), std::runtime_error) << c.cell;
        EXPECT_NE(prot().find(c.text), std::string::npos) << c.cell;
    }
}

// A key cell of a table with one index in each cell: plain digits at once,
// any other cell through fnParseIndex with its verdicts, notation and an
// empty cell in the wordings of their own.
TEST_F(FnIndexTest, OneIndexInEachCell) {
    reader->source = "gem2021.csv";
    const std::string lead = "gem2021.csv, Zeile 1: \"row;&lt;b&gt;x&lt;/b&gt;\": ";
    const struct {
        const char* cell;
        bool emptyIsError;
        std::int64_t index;  // -1: an error
        const char* text;    // the message after lead; null: none
    } cases[] = {
        {"10102", false, 10102, nullptr},
        {" 7 ", false, 7, nullptr},
        {"+7", false, 7, nullptr},
        {"10102x", false, 10102, "Text nach dem Index in Zelle \"10102x\" (Trennzeichen \";\")"},
        {"1e3", false, 1, "Text nach dem Index in Zelle \"1e3\" (Trennzeichen \";\")"},
        {"", false, 0, "Spalte 5 (AG) leer: gelesen als 0"},
        {" \t", false, 0, "Spalte 5 (AG) leer: gelesen als 0"},
        {"", true, -1, "Spalte 5 (AG) leer"},
        {"x10102", false, -1, "invalid function x10102 in input"},
        {"-3", false, -1, "negativer Index -3 in Zelle &quot;-3&quot;"},
        {"- 3", false, -1, "Text vor dem Index in Zelle &quot;- 3&quot;"},
        {"-", false, -1, "Index ohne Ziffer in Zelle &quot;-&quot;"},
        // Notation names no single index; "5..-" stops where it read as a suffix.
        {"5..-", false, -1, "Zelle &quot;5..-&quot; ist kein einzelner Index"},
        {"1..3", false, -1, "Zelle &quot;1..3&quot; ist kein einzelner Index"},
        {"5 -1", false, -1, "Zelle &quot;5 -1&quot; ist kein einzelner Index"},
        {"8*3", false, -1, "Zelle &quot;8*3&quot; ist kein einzelner Index"},
        {"*", false, -1, "Zelle &quot;*&quot; ist kein einzelner Index"},
        {"$NAG", false, -1, "Zelle &quot;$NAG&quot; ist kein einzelner Index"},
        {"irand(2 5)", false, -1, "Zelle &quot;irand(2 5)&quot; ist kein einzelner Index"},
        {"?$NAG 1 5", false, -1, "Zelle &quot;?$NAG 1 5&quot; ist kein einzelner Index"},
        // 19 digits leave the plain path; beyond 64 bits is no index.
        {"9223372036854775807", false, INT64_MAX, nullptr},
        {"9223372036854775808", false, -1,
         "Index in Zelle &quot;9223372036854775808&quot; liegt außerhalb 0 .. 9223372036854775807"},
        {"99999999999999999999", false, -1, "Index in Zelle &quot;99999999999999999999&quot; liegt außerhalb"},
        {"12345678901234567890x", false, -1, "Index in Zelle &quot;12345678901234567890x&quot; liegt außerhalb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        resetIndexExpanded();
        const int warnings = messageCount(MSG_WARNING), errors = messageCount(MSG_ERROR);
        // A negative index in the table only marks an expected error and is not compared with a
        // result.
        if (c.index < 0) {
            EXPECT_THROW(fnReadIndex(c.cell, 5, "AG", c.emptyIsError, *reader), std::runtime_error);
        } else {
            EXPECT_EQ(fnReadIndex(c.cell, 5, "AG", c.emptyIsError, *reader), c.index);
        }
        EXPECT_EQ(messageCount(MSG_ERROR) - errors, c.index < 0 ? 1 : 0);
        // A text on a readable cell means one warning; a null text means that the cell must pass
        // silently.
        EXPECT_EQ(messageCount(MSG_WARNING) - warnings, c.index >= 0 && c.text ? 1 : 0);
        // This holds for rejected notation too: "8*3" sets the flag when fnParseIndex reads it as
        // a range, but must not leave it set here.
        EXPECT_FALSE(isIndexExpanded());
        if (c.text) {
            EXPECT_NE(prot().find(lead + c.text), std::string::npos) << prot();
        }
    }
    // Without a name the column alone.
    EXPECT_EQ(fnReadIndex("", 1, nullptr, false, *reader), 0);
    EXPECT_NE(prot().find(lead + "Spalte 1 leer: gelesen als 0"), std::string::npos);
}

// An empty value cell: an error where every row holds its value, else a warning.
TEST_F(FnIndexTest, EmptyValueCell) {
    reader->source = "gem2022.csv";
    const std::string lead = "gem2022.csv, Zeile 1: \"row;&lt;b&gt;x&lt;/b&gt;\": ";
    EXPECT_NO_THROW(fnEmptyValue(*reader, false, 6));
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    EXPECT_NE(prot().find(lead + "Zeile ohne Wertzelle (Spalte 6 leer): gelesen als 0"), std::string::npos);
    EXPECT_THROW(fnEmptyValue(*reader, true, 6), std::runtime_error);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
    // The closing "<" matters: the earlier warning starts with the same words and goes on with ":
    // gelesen als 0", so without it the search would succeed even if the error had not been
    // written.
    EXPECT_NE(prot().find(lead + "Zeile ohne Wertzelle (Spalte 6 leer)<"), std::string::npos) << prot();
}

TEST_F(FnIndexTest, RowConditions) {
    // Each condition is a variable and a range, and all must hold. With $A = 2 and $B = 4, "?$A 2
    // ?$B 1..4  7..9" passes both and leaves "7..9", with the extra blank skipped; $B = 5 fails
    // the second.
    const struct {
        const char* text;
        double a, b;
        bool applies;
        const char* rest;
    } cases[] = {
        {"?$A 1..2 5", 3, 0, false, nullptr},
        {"?$A 1..2 5", 1, 0, true, "5"},
        {"?$A 2 ?$B 1..4  7..9", 2, 4, true, "7..9"},
        {"?$A 2 ?$B 1..4 7", 2, 5, false, nullptr},
        {"?$A 0..3", 1, 0, true, ""},
        {"5", 9, 9, true, "5"},
    };
    for (const auto& c : cases) {
        setVar("$A", c.a);
        setVar("$B", c.b);
        resetIndexExpanded();
        const char* rest = nullptr;
        EXPECT_EQ(fnRowConditions(c.text, &rest), c.applies) << c.text;
        if (c.applies) {
            EXPECT_STREQ(rest, c.rest) << c.text;
            // A row with a condition counts as expanded even if what remains is a plain index.
            EXPECT_EQ(isIndexExpanded(), c.text[0] == '?') << c.text;
        }
    }
    const char* rest = nullptr;
    // A condition on a name without "$" is an error, not a condition that fails.
    EXPECT_THROW(fnRowConditions("?A 1 5", &rest), std::runtime_error);
}

TEST_F(FnIndexTest, DirectiveLines) {
    fnRunDirective("#! let($a 3) let($b 4)");
    // Asserted first because operator[] below would insert a missing variable and hide its absence
    // behind a default value.
    ASSERT_EQ(exprState.userVariables.count("$a"), 1u);
    EXPECT_EQ(exprState.userVariables["$a"].payload.num, 3);
    EXPECT_EQ(exprState.userVariables["$b"].payload.num, 4);

    fnRunDirective("# let($c 3)");
    // Without the "!" the line is a mere comment and its let must not run. count() is used since
    // it does not create the entry it looks for.
    EXPECT_EQ(exprState.userVariables.count("$c"), 0u);

    setVar("$A", 2);
    fnRunDirective("#!?$A 1..1 let($c 3)");
    EXPECT_EQ(exprState.userVariables.count("$c"), 0u);
    setVar("$A", 1);
    fnRunDirective("#!?$A 1..1 let($c 5)");
    EXPECT_EQ(exprState.userVariables["$c"].payload.num, 5);
    // Unlike a condition on a data row, one on a directive leaves the flag unset.
    EXPECT_FALSE(isIndexExpanded());

    EXPECT_THROW(fnRunDirective("#! let($d"), std::runtime_error);
}

TEST_F(FnIndexTest, RowMessageQuotesFileLineAndRow) {
    fnTable[6].number = -1;
    fnRowMessage(false, 6, "<br>Zusatz");
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    // The quoted row is escaped, but the added text goes in as markup: its own <br> follows the
    // one already there.
    EXPECT_NE(prot().find("Datei eckgem.csv, Zeile<br>1: <code>&quot;row;&lt;b&gt;x&lt;/b&gt;&quot;</code><br><br>Zusatz"),
              std::string::npos);
    EXPECT_THROW(fnRowMessage(true, 6, "x"), std::runtime_error);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
}

TEST_F(FnIndexTest, RangeChecks) {
    const struct {
        // Only from >= lo and to <= hi matter, so the empty range 4..3 passes within 1..5.
        std::int64_t lo, from, to, hi;
        bool ok;
    } cases[] = {
        {1, 1, 5, 5, true}, {1, 0, 5, 5, false}, {1, 1, 6, 5, false}, {0, 0, 0, 0, true}, {1, 4, 3, 5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fnCheckRange(6, 2, c.lo, c.from, c.to, c.hi, "AG"), c.ok) << c.from << ".." << c.to;
    // A range outside the column gives a warning and false, not an exception; only the two failing
    // cases add to the count.
    EXPECT_EQ(messageCount(MSG_WARNING), 2);
    EXPECT_NE(prot().find("Spalte 2 AG = [1..6] außerhalb von [1..5]"), std::string::npos);
}

TEST_F(FnIndexTest, RandomIndexStaysInsideTheColumn) {
    // The limits are packed as in fnParseIndex. Here 2..5 fits into 1..5, whereas 0..3 falls below
    // it and 2..6 goes beyond it; both of those throw.
    EXPECT_TRUE(fnCheckRandom(6, 3, 1, 2 * 65536 + 5, 5, "GG"));
    EXPECT_THROW(fnCheckRandom(6, 3, 1, 0 * 65536 + 3, 5, "GG"), std::runtime_error);
    EXPECT_THROW(fnCheckRandom(6, 3, 1, 2 * 65536 + 6, 5, "GG"), std::runtime_error);
    EXPECT_NE(prot().find("Spalte 3 GG = irand(2 6) außerhalb von [1..5]"), std::string::npos);

    // A fixed seed makes the draws repeatable; 200 of them are ample to hit each of the four
    // values, both limits included.
    globalRng.seed(17);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 200; ++i) seen.insert(fnDrawIndex(2 * 65536 + 5));
    EXPECT_EQ(seen, (std::set<std::int64_t>{2, 3, 4, 5}));
    EXPECT_EQ(fnDrawIndex(7 * 65536 + 7), 7);
}

TEST_F(FnIndexTest, StructureReport) {
    const int dims[] = {12, 2, 101};
    EXPECT_THROW(fnStructure(1, 3, dims, 2, 2015, 0), std::runtime_error);
    EXPECT_NE(prot().find("Fehler in der Struktur der Tabelle:\n2015;1..12;1..2;0..100;float"), std::string::npos);
    EXPECT_THROW(fnStructure(0, 2, dims, 0, 2015, 2), std::runtime_error);
    // The line break in front of the range shows that this line starts without a year, although
    // 2015 is passed again. The first dimension appears as maxNGZ instead of 12.
    EXPECT_NE(prot().find(":\n1..maxNGZ;1..2;float"), std::string::npos);
}

}  // namespace
