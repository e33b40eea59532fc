#include "expr/keyed.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "../feed.h"
#include "../testutil.h"
#include "builtins_fixture.h"

namespace {

using builtins_test::BuiltinTest;
using builtins_test::fixtureDir;
using builtins_test::INF;
using builtins_test::messages;

using Keyed = BuiltinTest;

const StkValue& var(const char* name) { return exprState.userVariables.at(name); }

TEST_F(Keyed, ReadWholeTable) {
    openProt(1);
    EXPECT_EQ(run("let($q read('q'))"), INF);
    ASSERT_EQ(var("$q").type, ARR2);
    const auto& q = *static_cast<const StkArray2*>(var("$q").payload.arr);
    EXPECT_EQ(q, (StkArray2{{1, {{1, 0.4}, {2, 0.6}}}, {2, {{1, 1.0}}}}));
    EXPECT_EQ(run("at($q 1 2)"), 0.6);
    EXPECT_EQ(run("$q(2 1)"), 1);
    // A variable set from another owns a copy of its array.
    run("let($c $q)");
    EXPECT_NE(var("$c").payload.arr, var("$q").payload.arr);
    EXPECT_EQ(run("$c(1 2)"), 0.6);
    EXPECT_TRUE(messages().empty());
    const std::string text = protText();
    EXPECT_NE(text.find("<a href=\"../../q.csv\">q.csv</a>, "), std::string::npos);
    EXPECT_NE(text.find(": 2<br>"), std::string::npos);
}

// read() opens its table at every run: a FIFO fed once gives its values
// every time.
TEST_F(Keyed, ReadAFifoAtEveryRun) {
    openProt(1);
    C.datenVerzeichnis = root_.string() + "/";
    const std::string fifo = C.datenVerzeichnis + "q.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    testutil::Feeder feeder(fifo, testutil::slurp(fixtureDir() + "q.csv"));
    testutil::WaitBreaker breaker;
    for (const char* name : {"$q", "$r"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(("let(" + std::string(name) + " read('q'))").c_str()), INF);
        ASSERT_EQ(var(name).type, ARR2);
        EXPECT_EQ(*static_cast<const StkArray2*>(var(name).payload.arr),
                  (StkArray2{{1, {{1, 0.4}, {2, 0.6}}}, {2, {{1, 1.0}}}}));
    }
    EXPECT_FALSE(breaker.waited());
}

TEST_F(Keyed, ReadBySelection) {
    openProt(1);
    run("let($r read('q' 1))");
    ASSERT_EQ(var("$r").type, ARR1);
    EXPECT_EQ(*static_cast<const StkArray1*>(var("$r").payload.arr), (StkArray1{{1, 0.4}, {2, 0.6}}));
    EXPECT_EQ(run("$r(2)"), 0.6);
    EXPECT_EQ(run("read('q' 1 2)"), 0.6);
    EXPECT_EQ(run("read('q' 2 2)"), 0);  // no row taken
    run("let($e read('q' 3))");
    EXPECT_TRUE(static_cast<const StkArray1*>(var("$e").payload.arr)->empty());
    const std::string text = protText();
    EXPECT_NE(text.find(": 1<br>"), std::string::npos);    // sum of read('q' 1)
    EXPECT_NE(text.find(": 0.6<br>"), std::string::npos);  // sum of read('q' 1 2)
}

TEST_F(Keyed, TablesOfOtherShapes) {
    // One column: the number of the last data line.
    EXPECT_EQ(run("read('one')"), 7);
    // The same keys twice: the second value is kept.
    run("let($d read('dup'))");
    EXPECT_EQ(run("$d(1)"), 0.7);
    // ... and both values are counted in the sum.
    StkPayload dup;
    std::uint16_t type = 0;
    EXPECT_DOUBLE_EQ(readKeyedCsv("dup", &dup, &type, {}), 1.2);
    ASSERT_EQ(type, ARR1);
    exprReleaseArray(type, dup.arr);
    // Three keys, and two after one selected.
    run("let($t read('t3'))");
    ASSERT_EQ(var("$t").type, ARR3);
    EXPECT_EQ(run("$t(1 2 4)"), 0.25);
    run("let($u read('t3' 1))");
    ASSERT_EQ(var("$u").type, ARR2);
    EXPECT_EQ(run("$u(2 3)"), 0.5);
    EXPECT_TRUE(messages().empty());
}

TEST_F(Keyed, SelectionComparesWholeKeys) {
    // 70000 and 4464 agree in their low 16 bits.
    EXPECT_EQ(run("read('wide' 70000 1)"), 0.5);
    EXPECT_EQ(run("read('wide' 4464 1)"), 0.25);
    EXPECT_EQ(run("read('wide' (-1) 1)"), 0.3);
    // Negative keys sort after the others.
    run("let($w read('wide'))");
    const auto& w = *static_cast<const StkArray2*>(var("$w").payload.arr);
    std::vector<double> order;
    for (const auto& [k, m] : w) order.push_back(m.at(1));
    EXPECT_EQ(order, (std::vector<double>{0.25, 0.5, 0.3}));
    EXPECT_EQ(run("$w((-1) 1)"), 0.3);
    // checksum groups by whole keys too.
    C.SUMTOL = 0.001;
    run("checksum($w 1)");
    EXPECT_EQ(warnings(), (std::vector<std::string>{"checksum 4464 0.25 outside range[1-0.001 .. 1+0.001]",
                                                    "checksum 70000 0.5 outside range[1-0.001 .. 1+0.001]",
                                                    "checksum -1 0.3 outside range[1-0.001 .. 1+0.001]"}));
}

TEST_F(Keyed, ReadErrors) {
    const std::string dir = fixtureDir();
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"read('none')", "1: : read(none): open " + dir + "none.csv: No such file or directory\n"},
        // Empty and comment lines are counted in the line number.
        {"read('short')", "1: : read(short): file " + dir + "short.csv:<br>4: 1;2<br>2 != 3 columns"},
        // A last line without its line end whose value is empty was cut by its writer.
        {"read('cut')", "1: : read(cut): file " + dir +
                            "cut.csv:<br>3: 2;1;<br>die Datei endet in der Zeile nach Spalte 3 von 3 (abgeschnitten)"},
        {"read('badkey')",
         "1: : read(badkey): " + dir + "badkey.csv:<br>2: 3a;1;0.5<br>'3a' not a integer (a)"},
        {"read('badval')", "1: : read(badval): " + dir + "badval.csv:<br>1: 1;1;x<br>'x' not a number (x)"},
        {"read('seven')", "1: : read(seven): file " + dir + "seven.csv: 1: 7 fields out of range 2..6"},
        {"read('q' 1 2 3)", "1: : read(q): file " + dir + "q.csv: 3: 3 columns - 3 keys not supported"},
        {"read('quote')", "1: : read(quote): file " + dir + "quote.csv: 2: '2;1;0.5\\n': unfinished string"},
        {"read('nodata')", "1: : read(nodata): file " + dir + "nodata.csv holds no data line"},
        {"read('../keyed/q')", "1: : read(../keyed/q): the file must lie in the data directory"},
        {"read('/tmp/q')", "1: : read(/tmp/q): the file must lie in the data directory"},
        {"read()", "1: : read number of arguments 0 outside 1 .. 5"},
        {"read(1)", "1: : popAny expected type STR(256) != NUM(257) type on stack[0]"},
    };
    for (const auto& c : cases) {
        exprState.valueStack.clear();
        EXPECT_EQ(error(c.text), c.message) << c.text;
        // The statement ends without a value: nothing half-read is left.
        EXPECT_TRUE(exprState.valueStack.empty()) << c.text;
    }
}

// A comment line of any length is skipped; a field past the 1023 bytes of
// the buffer stops the read with file, line and limit.
TEST_F(Keyed, LongCommentsAreSkippedLongFieldsStop) {
    root_ = testutil::testDir();
    C.datenVerzeichnis = root_.string() + "/";
    const std::string lang(1100, '5'), pfad = C.datenVerzeichnis + "k.csv";
    std::ofstream(pfad) << "#" << lang << ";\"" << lang << "\n\"\n1;1;0.5\n";
    EXPECT_EQ(run("let($k read('k')) at($k 1 1)"), 0.5);
    std::ofstream(pfad) << "1;1;0.5\n2;1;" << lang << "\n";
    const std::string m = error("read('k')");
    EXPECT_EQ(m.substr(0, m.find('\'')), "1: : read(k): file " + pfad + ": 2: ");
    EXPECT_EQ(m.substr(m.rfind('\'')), "': field longer than 1023 bytes (buffer overflow)");
}

// A long cell is shortened in the protocol's refusal, never the reason.
TEST_F(Keyed, LongCellKeepsTheReason) {
    openProt(1);
    exprMessageHook = nullptr;  // the message as the protocol holds it
    C.datenVerzeichnis = root_.string() + "/";
    std::ofstream(root_ / "longcell.csv") << "1;1;0.5\n2;1;" << std::string(1000, 'x') << "\n";
    EXPECT_THROW(run("read('longcell')"), std::runtime_error);
    const std::string page = protText(), ell = "\xe2\x80\xa6";
    const std::size_t at = page.find(": read(longcell): " + C.datenVerzeichnis + "longcell.csv:<br>2: 2;1;xxx");
    ASSERT_NE(at, std::string::npos) << page;
    const std::size_t end = page.find("</span><br>\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string refusal = page.substr(at, end - at);
    // The line, the cell and the text after the number: each shortened, the words between kept.
    EXPECT_NE(refusal.find("xx" + ell + "<br>'xxx"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("xx" + ell + "' not a number (xxx"), std::string::npos) << refusal;
    EXPECT_TRUE(refusal.ends_with("x" + ell + ")")) << refusal;
}

// A table that read pushes and no let takes over is released when the
// statement ends, well or with an error (the sanitizer build checks for leaks).
TEST_F(Keyed, UnassignedTablesAreReleased) {
    openProt(1);
    const struct {
        const char* text;
        bool fails;
    } cases[] = {
        {"at(read('q') 1 2)", false},
        {"checksum(read('q') 2)", false},
        {"print(read('q'))", false},
        {"at(read('q') 9 9)", true},
        {"let(1 read('q'))", true},
        {"read('q')", true},  // an array is no result
        {"min(read('q') 1)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error(c.text).empty(), !c.fails);
        EXPECT_TRUE(exprState.valueStack.empty());
        EXPECT_TRUE(exprState.newArrays.empty());
    }
    // A range cell runs once per index combination.
    const std::int64_t ix[2] = {1, 2};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(runAll("at(read('q') $1 $2)", ix, 2).back(), 0.6);
    EXPECT_TRUE(exprState.newArrays.empty());
    // let takes the new table over; the variable keeps it after the statement.
    run("let($q read('q'))");
    EXPECT_TRUE(exprState.newArrays.empty());
    EXPECT_EQ(run("$q(1 2)"), 0.6);
}

TEST_F(Keyed, LongerLineIsAWarning) {
    run("let($l read('long'))");
    EXPECT_EQ(run("$l(1 2)"), 0.5);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].level, 2);
    EXPECT_EQ(messages()[0].text,
              "1: : read(long): file " + fixtureDir() + "long.csv:<br>2: 1;2;0.5;9<br>4 != 3 columns");
}

TEST_F(Keyed, AtErrors) {
    run("let($q read('q'))");
    run("let($r read('q' 1))");
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"at($q 1)", "1: : 1 indices for 2 dimensional array"},
        {"at($q 2 5)", "1: : missing key 2 5 in reference file"},
        {"at($q 7 1)", "1: : missing key 7 1 in reference file"},
        {"$r(3)", "1: : missing key 3 in reference file"},
        {"at(5 1)", "1: : 1 indices for 0 dimensional array"},
        {"at($q)", "1: : at number of arguments 1 outside 2 .. 6"},
    };
    for (const auto& c : cases) {
        exprState.valueStack.clear();
        EXPECT_EQ(error(c.text), c.message) << c.text;
    }
}

TEST_F(Keyed, ChecksumWithinAndOutsideTolerance) {
    C.SUMTOL = 0.001;
    openProt(1);
    run("let($q read('q')) checksum($q 1)");
    run("let($i read('sum_in')) checksum($i 1)");
    EXPECT_TRUE(messages().empty());
    run("let($o read('sum_out')) checksum($o 1)");
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"checksum 1 0.5 outside range[1-0.001 .. 1+0.001]",
                                        "checksum 2 1.5 outside range[1-0.001 .. 1+0.001]",
                                        "checksum 4 nan outside range[1-0.001 .. 1+0.001]"}));
    messages().clear();
    // Grouped by the second key: 0.4 + 1 and 0.6.
    run("checksum($q 2)");
    EXPECT_EQ(warnings(), (std::vector<std::string>{"checksum 1 1.4 outside range[1-0.001 .. 1+0.001]",
                                                    "checksum 2 0.6 outside range[1-0.001 .. 1+0.001]"}));
    messages().clear();
    run("checksum($q 2 1)");
    EXPECT_EQ(warnings(), (std::vector<std::string>{"checksum 1 1 0.4 outside range[1-0.001 .. 1+0.001]",
                                                    "checksum 2 1 0.6 outside range[1-0.001 .. 1+0.001]"}));
    const std::string text = protText();
    EXPECT_NE(text.find("checksum 1<br>"), std::string::npos);
    EXPECT_NE(text.find("checksum 2 1<br>"), std::string::npos);
}

TEST_F(Keyed, ChecksumColumnLimits) {
    run("let($q read('q'))");
    EXPECT_EQ(run("checksum($q 1 2 3 4 5)"), INF);
    EXPECT_EQ(run("checksum($q 0)"), INF);
    EXPECT_EQ(run("checksum($q)"), INF);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"5 colums not supported", "checksum: column 0 outside 1 .. 5"}));
    EXPECT_TRUE(exprState.valueStack.empty());
}

TEST_F(Keyed, PrintTextLayout) {
    openProt(1);
    C.MATRIX_AUSGABEFORMAT = 2;
    C.AUSGABE_EINZELWERTE = 2;
    run("let($q read('q'))");
    run("print('rates' $q)");
    run("print(3 'x')");
    run("print()");
    run("let($w read('wide')) let($e read('q' 3)) print('w' $w 'e' $e)");
    EXPECT_TRUE(exprState.valueStack.empty());
    const std::string text = protText();
    EXPECT_NE(text.find("print rates"), std::string::npos);
    EXPECT_NE(text.find("[1] 0.4 0.6\n[2] 1\n"), std::string::npos);
    EXPECT_NE(text.find("\n[4464] 0.25\n[70000] 0.5\n[-1] 0.3\n"), std::string::npos);
    EXPECT_NE(text.find("\"print\"\n\n</pre>"), std::string::npos);  // the empty ARR1: one empty line
    EXPECT_NE(text.find("3 x "), std::string::npos);
}

TEST_F(Keyed, PrintHtmlRows) {
    openProt(1);
    C.MATRIX_AUSGABEFORMAT = 0;
    C.AUSGABE_EINZELWERTE = 2;
    run("let($w read('wide' 70000)) print('w' $w)");
    const std::string text = protText();
    EXPECT_NE(text.find("<tr><th>1</th><td class=l>0.5</td></tr>"), std::string::npos) << text;
}

TEST_F(Keyed, PrintWithoutTables) {
    openProt(1);
    C.AUSGABE_EINZELWERTE = 0;
    run("let($q read('q'))");
    run("print($q 'after')");
    EXPECT_TRUE(exprState.valueStack.empty());
    const std::string text = protText();
    EXPECT_NE(text.find("print "), std::string::npos);
    EXPECT_EQ(text.find("0.4"), std::string::npos);
    EXPECT_NE(text.find("after "), std::string::npos);
}

}  // namespace
