/*
 * Runs the data-related built-ins of the expression language by handing them statement text, then
 * compares the value, the global state they change and the message they report. The helpers run
 * and runAll give values, with INF where a statement yields none, and error gives the text of the
 * fault that stopped a run. Effects are read back from globals such as C, exprState, optionTable
 * and constantTable. Tests that provoke several faults in a row empty exprState.valueStack between
 * them, since messages quote stack positions. The eval_file tests either read fixture files or
 * point C.datenVerzeichnis at a directory of their own before the first run.
 */
#include "expr/builtins_data.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../feed.h"
#include "../quotedcells.h"
#include "../testutil.h"
#include "builtins_fixture.h"
#include "base/visible.h"
#include "model/nxxf4.h"

namespace {

using builtins_test::BuiltinTest;
using builtins_test::fixtureDir;
using builtins_test::INF;
using builtins_test::messages;

using DataBuiltins = BuiltinTest;

// Fractions are cut off, not rounded, so 2.7 is stored as 2. cut(n) stores ten to the power n: 3
// gives 1000, 0 gives 1, and 18 gives the largest power of ten that a signed 64-bit integer holds.
// The four INF values show that setters leave no value.
TEST_F(DataBuiltins, ReaderSettings) {
    EXPECT_EQ(runAll("check_undef(0) check_trailing_delimiter(2.7) expand(-3) cut(3)"),
              (std::vector<double>{INF, INF, INF, INF}));
    EXPECT_EQ(C.checkUndef, 0);
    EXPECT_EQ(C.checkTrailingDelimiter, 2);
    EXPECT_EQ(C.expandOption, -3);
    EXPECT_EQ(C.expandCopy, -3);
    EXPECT_EQ(C.cutUnit, 1000);
    run("cut(0)");
    EXPECT_EQ(C.cutUnit, 1);
    run("cut(18)");
    EXPECT_EQ(C.cutUnit, 1000000000000000000LL);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DataBuiltins, CutOutsideItsRangeIsAnError) {
    // A start value that no row could produce by accident: if a refused cut still wrote its
    // result, the check for 100 would fail. The row with -0.5 needs the range test to come before
    // truncation, which would turn it into a valid 0. The 0/0 row needs a test that also turns
    // away NaN, for which every ordered comparison is false.
    C.cutUnit = 100;
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"cut(-1)", "1: : cut(-1): count outside 0 .. 18"},
        {"cut(0-0.5)", "1: : cut(-0.5): count outside 0 .. 18"},
        {"cut(19)", "1: : cut(19): count outside 0 .. 18"},
        {"cut(0/0)", "1: : cut(-nan): count outside 0 .. 18"},
        {"cut()", "1: : cut number of arguments 0 outside 1 .. 1"},
    };
    for (const auto& c : cases) {
        exprState.valueStack.clear();
        EXPECT_EQ(error(c.text), c.message) << c.text;
        EXPECT_EQ(C.cutUnit, 100) << c.text;
    }
}

TEST_F(DataBuiltins, ListOpensAndClosesOnePreBlock) {
    // Going from 2 to 3 must not open a second block, and only the step to 0 closes it. Searching
    // again from one past the first hit proves that each tag occurs once.
    openProt(1);
    run("list(2)");
    run("list(3)");
    EXPECT_EQ(C.listLevel, 3);
    run("list(0)");
    EXPECT_EQ(C.listLevel, 0);
    // Set directly, not through list(), so that the next call starts from a negative level.
    C.listLevel = -1;
    run("list(2)");  // a negative level writes nothing either way
    const std::string text = protText();
    const auto open = text.find("<pre>");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(text.find("<pre>", open + 1), std::string::npos);
    const auto close = text.find("</pre>");
    ASSERT_NE(close, std::string::npos);
    EXPECT_LT(open, close);
    EXPECT_EQ(text.find("</pre>", close + 1), std::string::npos);
}

TEST_F(DataBuiltins, OptionsAreSetAndRead) {
    openProt(2);
    // The table keeps 2.5 as given; option() reads it back whole while getopt() truncates it to 2,
    // just as it truncates its default 7.9 to 7. An option that was never set reads as 0, or as
    // the default if getopt() has one.
    EXPECT_EQ(run("option($X 2.5)"), INF);
    EXPECT_EQ(run("option($X)"), 2.5);
    EXPECT_EQ(run("option($Y)"), 0);
    EXPECT_EQ(run("getopt('$X' 0)"), 2);
    EXPECT_EQ(run("getopt('$X')"), 2);
    EXPECT_EQ(run("getopt('$Z' 7.9)"), 7);
    EXPECT_EQ(run("getopt('X' 4)"), 4);  // the name is used as written
    EXPECT_EQ(C.AUSGABE_PROTOKOLL, 2);
    // option with one argument of another type pushes nothing.
    EXPECT_EQ(run("option(5)"), INF);
    // Only $X was stored: reading $Y, $Z or X adds no entry.
    EXPECT_EQ(optionTable.size(), 1u);
    EXPECT_EQ(protText().find("!option("), std::string::npos);  // no echo line
}

TEST_F(DataBuiltins, StatementErrors) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"option($X 'a')", "1: : popAny expected type NUM(257) != STR(256) type on stack[1]"},
        {"option(1 2)", "1: : popAny expected type VAR(266) != NUM(257) type on stack[0]"},
        {"option()", "1: : option number of arguments 0 outside 1 .. 2"},
        {"getopt($X)", "1: : popAny expected type STR(256) != VAR(266) type on stack[0]"},
        {"getenv(1)", "1: : popAny expected type STR(256) != NUM(257) type on stack[0]"},
        {"eval(1)", "1: : popAny expected type STR(256) != NUM(257) type on stack[0]"},
        {"eval_file($f)", "1: : popAny expected type STR(256) != VAR(266) type on stack[0]"},
        {"constant(1 2)", "1: : popAny expected type VAR(266) != NUM(257) type on stack[0]"},
        {"skip($u)", "1: : pop expected type NUM(257) != undefined  VAR($u) on stack[0]"},
        {"check_undef($u)", "1: : pop expected type NUM(257) != undefined  VAR($u) on stack[0]"},
        {"let($a 5) let($a 6)", "1: : popAny expected type VAR(266) != NUM(257) type on stack[0]"},
        {"let($c $d)", "1: : StkLet: let($a v): v must be type > 0"},
        {"eval('1+')", "1: : syntax error (1+) at 'DONE'"},
        {"let($e 'eval($e)') eval($e)", "1: : eval('eval($e)'): nested deeper than 64 texts"},
    };
    for (const auto& c : cases) {
        // The messages quote positions such as stack[0] and stack[1], so operands left by the
        // previous row would shift the numbers and break the comparison.
        exprState.valueStack.clear();
        // let() takes only a name that has no value yet. In the row with two let($a ...) the
        // second call finds the number 5 where it expects a variable, and a variable kept from an
        // earlier row would cause the same fault in the wrong place.
        clearUserVariables();
        EXPECT_EQ(error(c.text), c.message) << c.text;
    }
}

TEST_F(DataBuiltins, NamedConstants) {
    // A $NAME argument loses its dollar sign as a table key, so the text form 'NAME' finds the
    // same entry. Numbers are kept as text, 0.1 as "0.1", and come back as numbers.
    run("constant($NAME 'abc')");
    run("let($s constant('NAME'))");
    ASSERT_EQ(exprState.userVariables.at("$s").type, STR);
    EXPECT_STREQ(exprState.userVariables.at("$s").payload.str, "abc");
    run("constant($N 0.1)");
    EXPECT_EQ(constantTable.at("N"), "0.1");
    EXPECT_EQ(run("constant($N)"), 0.1);
    run("let($m constant('MISSING'))");
    EXPECT_STREQ(exprState.userVariables.at("$m").payload.str, "");
    // Asking for an unknown name yields empty text and also creates its entry, unlike the refused
    // definition of K below, which leaves none.
    EXPECT_EQ(constantTable.count("MISSING"), 1u);
    EXPECT_TRUE(messages().empty());
    // A value that is neither text nor number sets nothing.
    run("constant($K $undefined)");
    EXPECT_EQ(constantTable.count("K"), 0u);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].level, 2);
    EXPECT_EQ(messages()[0].text, "syntax error\n");
}

TEST_F(DataBuiltins, Environment) {
    // Only the leading number counts, so "12abc" reads as 12. The second argument applies only
    // when the variable is not set: "abc" is set but has no number, and gives 0 rather than the
    // default 7.
    setenv("VORANT_TEST_ENV", "12abc", 1);
    EXPECT_EQ(run("getenv('VORANT_TEST_ENV')"), 12);
    EXPECT_EQ(run("getenv('VORANT_TEST_ENV' 3)"), 12);
    unsetenv("VORANT_NO_SUCH_VAR");
    EXPECT_EQ(run("getenv('VORANT_NO_SUCH_VAR')"), 0);
    EXPECT_EQ(run("getenv('VORANT_NO_SUCH_VAR' 7)"), 7);
    setenv("VORANT_TEST_ENV", "abc", 1);
    EXPECT_EQ(run("getenv('VORANT_TEST_ENV' 7)"), 0);
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("VORANT_TEST_ENV");
}

TEST_F(DataBuiltins, EvalRunsEachStatementOfItsText) {
    EXPECT_EQ(run("eval('1+2')"), 3);
    EXPECT_TRUE(exprState.valueStack.empty());
    EXPECT_EQ(run("eval('2 3')"), 3);
    EXPECT_TRUE(exprState.valueStack.empty());  // the first value does not stay behind
    EXPECT_EQ(run("eval('')"), INF);
    EXPECT_TRUE(exprState.valueStack.empty());
    // let() leaves no value to add, so the sum is INF, yet the assignment inside the text stands
    // and the next line computes 1*4 from it.
    EXPECT_EQ(run("1 + eval('let($b 1)')"), INF);
    EXPECT_EQ(run("$b*4"), 4);
    // Inside eval there is no row context.
    const std::int64_t row[7] = {5, 7};
    // The row has two columns in use. dim() sees 0 inside the evaluated text and 2 outside it; in
    // the last case 1 is added to the second column, 7, to give 8.
    EXPECT_EQ(runAll("eval('dim()')", row, 2).back(), 0);
    EXPECT_EQ(runAll("dim()", row, 2).back(), 2);
    // The cell's row context is back once eval returns.
    EXPECT_EQ(runAll("eval('1')+ix(2)", row, 2).back(), 8);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DataBuiltins, EvalListsItsCodeAtListLevel2) {
    openProt(1);
    C.listLevel = 2;
    // The listing is in postfix order: operands 1 and 2, the sign change "_" applied to 2, then
    // max with its argument count 2. Its leading ">" is looked for as an HTML entity. At level 1
    // nothing is listed, so "sin" must be absent.
    EXPECT_EQ(run("eval('max(1 (-2))')"), 1);
    C.listLevel = 1;
    EXPECT_EQ(run("eval('sin(0)')"), 0);
    const std::string text = protText();
    EXPECT_NE(text.find("&gt;      1 2 _ max 2"), std::string::npos);
    EXPECT_EQ(text.find("sin"), std::string::npos);
}

TEST_F(DataBuiltins, EvalFileRunsItsDirectiveLines) {
    EXPECT_EQ(run("eval_file('x')"), 6);
    EXPECT_TRUE(exprState.valueStack.empty());  // nor does the value of let($a 3)
    EXPECT_EQ(exprState.userVariables.at("$a").payload.num, 3);
    // Lines that end in a lone CR.
    EXPECT_EQ(run("eval_file('xcr')"), 8);
}

// A line is read whole however long: a long directive runs whole, and a
// long comment line holds no directive past the reader's buffer.
TEST_F(DataBuiltins, EvalFileReadsLongLinesWhole) {
    // The lengths are chosen against a reader that takes 1023 characters at a time. The second
    // line has 2+1021 characters before its "#!", so such a reader would take the rest as a new
    // line and set $c. The first line must survive its 1100 spaces to give $b = 1+2, and the last
    // then yields 3*2 = 6.
    root_ = testutil::testDir();
    C.datenVerzeichnis = root_.string() + "/";
    std::ofstream(C.datenVerzeichnis + "x.txt", std::ios::binary)
        << "#!let($b 1" << std::string(1100, ' ') << "+2)\n# " << std::string(1021, 'x') << "#!let($c 5)\n#"
        << std::string(1023, 'y') << "\n#!$b*2";
    EXPECT_EQ(run("eval_file('x')"), 6);
    EXPECT_EQ(exprState.userVariables.at("$b").payload.num, 3);
    EXPECT_EQ(exprState.userVariables.count("$c"), 0u);
}

// eval_file() opens its file at every run: a FIFO fed once gives its lines
// every time.
TEST_F(DataBuiltins, EvalFileReadsAFifoAtEveryRun) {
    root_ = testutil::testDir();
    C.datenVerzeichnis = root_.string() + "/";
    const std::string fifo = C.datenVerzeichnis + "x.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading blocks until a writer opens it, so the feeder has to exist before
    // the first run.
    testutil::Feeder feeder(fifo, "# a comment\n#!2*3+4\n");
    testutil::WaitBreaker breaker;
    EXPECT_EQ(run("eval_file('x')"), 10);
    EXPECT_EQ(run("eval_file('x')"), 10);
    EXPECT_FALSE(breaker.waited());
}

// A UTF-8 byte-order mark does not hide the directive of the first line; a
// UTF-16 file is refused, naming it.
TEST_F(DataBuiltins, EvalFileByteOrderMarks) {
    root_ = testutil::testDir();
    C.datenVerzeichnis = root_.string() + "/";
    const std::string pfad = C.datenVerzeichnis + "x.txt";
    std::ofstream(pfad, std::ios::binary) << "\xEF\xBB\xBF#!2*3+4\n";
    EXPECT_EQ(run("eval_file('x')"), 10);
    for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
        // The explicit length 6 keeps the NUL bytes, and splitting the literal stops "\0" and "1"
        // from merging into one octal escape. The bytes after the mark are the same in both
        // passes, so the mark alone decides the refusal.
        std::ofstream(pfad, std::ios::binary) << mark << std::string("#\0!\0" "1\0", 6);
        exprState.valueStack.clear();
        EXPECT_EQ(error("eval_file('x')"),
                  "1: : eval_file('x'): " + pfad + ": the file is UTF-16 (byte-order mark), not UTF-8");
    }
    // A name with a control byte, shown with it written out.
    std::ofstream(C.datenVerzeichnis + "x\x1b[2J.txt", std::ios::binary) << "\xFF\xFE#\0";
    exprState.valueStack.clear();
    EXPECT_EQ(error("eval_file('x\x1b[2J')"), "1: : eval_file('x\\x1b[2J'): " + C.datenVerzeichnis +
                                                 "x\\x1b[2J.txt: the file is UTF-16 (byte-order mark), not UTF-8");
}

TEST_F(DataBuiltins, EvalFileErrors) {
    // eval_file() adds ".txt" to the name and looks in the data directory. When self.txt calls
    // itself past the limit of 16, the message names its file and line once, not once per level.
    const std::string dir = fixtureDir();
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"eval_file('nope')",
         "1: : eval_file('nope'): open " + dir + "nope.txt: No such file or directory\n"},
        {"eval_file('self')", "1: : " + dir + "self.txt, Zeile 1: #!eval_file('self'): eval_file('self'): nested deeper than 16 files"},
        {"eval_file('../keyed/x')", "1: : eval_file('../keyed/x'): the file must lie in the data directory"},
        {"eval_file('a/../../x')", "1: : eval_file('a/../../x'): the file must lie in the data directory"},
        {"eval_file('/etc/x')", "1: : eval_file('/etc/x'): the file must lie in the data directory"},
    };
    for (const auto& c : cases) {
        exprState.valueStack.clear();
        EXPECT_EQ(error(c.text), c.message) << c.text;
    }
    // The depth count is back at zero after the error.
    exprState.valueStack.clear();
    // x.txt assigns $a, and let() refuses a variable that already has a value.
    clearUserVariables();
    EXPECT_EQ(run("eval_file('x')"), 6);
}

// A file that fails to read (a folder in its place) is an error at once:
// the reader never tries the failing byte again and again. Run in a child
// whose CPU time is bounded, so that a reader that spins fails in seconds.
TEST_F(DataBuiltins, EvalFileReadErrorEndsAtOnce) {
    root_ = testutil::testDir();
    C.datenVerzeichnis = root_.string() + "/";
    const std::string path = C.datenVerzeichnis + "x.txt";
    // On Linux a directory can be opened for reading and fails only at the first read, which
    // reaches the reader's own error path instead of the open error.
    ASSERT_TRUE(std::filesystem::create_directory(path));
    // EXPECT_EXIT runs this in a child process, so the limit of 10 CPU seconds does not touch the
    // test program. The message goes to stderr because that is what the pattern is matched
    // against, and _Exit ends the child without running destructors or exit handlers. A spinning
    // reader is killed by a signal and so fails the check for exit code 0.
    const auto evalBounded = [this] {
        const rlimit cpu{10, 10};
        setrlimit(RLIMIT_CPU, &cpu);
        std::fputs(error("eval_file('x')").c_str(), stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(evalBounded(), testing::ExitedWithCode(0),
                "^1: : " + path + ", Zeile 1: \"\": read error: Is a directory$");
}

// A fault of a line that eval_file runs names that file and line, the line
// shown visibly, after the caller's place; a NUL byte in a directive stops
// the run there.
TEST_F(DataBuiltins, EvalFileFaultsNameTheFileAndLine) {
    root_ = testutil::testDir();
    C.datenVerzeichnis = root_.string() + "/";
    const std::string path = C.datenVerzeichnis + "x.txt";
    const struct {
        std::string text;
        std::string message;  // after "1: : "
    } cases[] = {
        {"# c\n#!let($a 1)\n#!Q7(1)\n", path + ", Zeile 3: #!Q7(1): parser error: unknown function: Q7"},
        {"#!1\n#!2" + std::string(1, '\0') + "\n#!Q7(1)\n", path + ", Zeile 2: #!2\\x00: NUL byte in the line"},
        {"#!1\r\n#!Q7(\x1b[31m)\r\n", path + ", Zeile 2: #!Q7(\\x1b[31m): parser error: unknown function: Q7"},
        {"#!1\n#!eval_file('y')\n", C.datenVerzeichnis + "y.txt, Zeile 2: #!Q8(\\u00a0): parser error: unknown function: Q8"},
        {"#!1\n#!eval_file('z')\n", path + ", Zeile 2: #!eval_file('z'): eval_file('z'): open " + C.datenVerzeichnis +
                                           "z.txt: No such file or directory\n"},
    };
    std::ofstream(C.datenVerzeichnis + "y.txt", std::ios::binary) << "#!3\n#!Q8(\xc2\xa0)\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::ofstream(path, std::ios::binary) << c.text;
        exprState.valueStack.clear();
        EXPECT_EQ(error("eval_file('x')"), "1: : " + c.message);
        // Messages after the run name no evaluated line.
        EXPECT_EQ(error("Q9(1)"), "1: : parser error: unknown function: Q9");
    }
    // Every kind of byte of the evaluated line shows, written out.
    for (const testutil::QuotedCell& c : testutil::quotedCells()) {
        SCOPED_TRACE(c.name);
        // The cell is cut at its first CR or LF, since the rest would be another line of the file;
        // a cell without either is used whole.
        const std::string line = "#!Q7(" + c.csv.substr(0, c.csv.find_first_of("\r\n")) + ")";
        std::ofstream(path, std::ios::binary) << line << "\n";
        exprState.valueStack.clear();
        EXPECT_EQ(error("eval_file('x')"),
                  "1: : " + path + ", Zeile 1: " + visibleText(line) + ": parser error: unknown function: Q7");
    }
}

TEST_F(DataBuiltins, PlainDataNames) {
    // What counts is a whole path component: ".." is refused at the start, middle or end, while
    // "..q" is an ordinary name. A leading slash is refused too.
    EXPECT_TRUE(isPlainDataName("q"));
    EXPECT_TRUE(isPlainDataName("sub/q"));
    EXPECT_TRUE(isPlainDataName("..q"));
    EXPECT_FALSE(isPlainDataName(".."));
    EXPECT_FALSE(isPlainDataName("../q"));
    EXPECT_FALSE(isPlainDataName("sub/../q"));
    EXPECT_FALSE(isPlainDataName("sub/.."));
    EXPECT_FALSE(isPlainDataName("/q"));
}

TEST_F(DataBuiltins, RowContext) {
    // With hasYear set, column 1 is the last slot, 2020, and the data columns move up by one, so
    // $2 reads 5 and ix(3) reads 7. Without it, $2*10+ix(1) is 7*10+5 = 75.
    const std::int64_t row[7] = {5, 7, 0, 0, 0, 0, 2020};
    const struct {
        const char* text;
        int hasYear;
        double result;
    } cases[] = {
        {"ix(1)", 0, 5}, {"ix(2)", 0, 7}, {"$2", 0, 7}, {"dim()", 0, 2},
        {"ix(1)", 1, 2020}, {"$2", 1, 5}, {"ix(3)", 1, 7}, {"$2*10+ix(1)", 0, 75},
    };
    for (const auto& c : cases) EXPECT_EQ(runAll(c.text, row, 2, c.hasYear).back(), c.result) << c.text;
    EXPECT_TRUE(messages().empty());
    // An index out of range is reported but does not stop the run; the value is 1. $9 is reported
    // as ix(9), the same access in another spelling.
    EXPECT_EQ(runAll("ix(0)", row, 2).back(), 1);
    EXPECT_EQ(runAll("$9", row, 2).back(), 1);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0].text, "1: : 1 = ix(0): index out of range 1 .. 2");
    EXPECT_EQ(messages()[1].text, "1: : 1 = ix(9): index out of range 1 .. 2");
    EXPECT_EQ(run("skip(5)"), INF);
    EXPECT_TRUE(exprState.valueStack.empty());
}

// C.BGEM with three areas (sums 1, 5 and 10) and their reference codes.
class GemTest : public BuiltinTest {
protected:
    // Builds the table anew in the chosen storage mode. Area 1 sums to 2+3 = 5 over its cells. The
    // codes must be pushed in the order of the first table index, because a code's position
    // selects its area: 1002 is at position 1. The list and cut unit are reset because the test
    // changes them in each pass.
    void fill(int sparse) {
        releaseNXXF4(C.BGEM);
        setSparse(sparse);
        dimNXXF4(C.BGEM, 3, 1, 2, 2, 0.0, "C.BGEM\0");
        setNXXF4(C.BGEM, 0, 0, 0, 0, 1);
        setNXXF4(C.BGEM, 1, 0, 0, 1, 2);
        setNXXF4(C.BGEM, 1, 0, 1, 1, 3);
        setNXXF4(C.BGEM, 2, 0, 1, 0, 10);
        C.reftypSaetze.clear();
        for (std::int64_t code : {1001, 1002, 1005}) {
            ReftypSatz r;
            r.GKZ = code;
            C.reftypSaetze.push_back(r);
        }
        C.gemGKZListe.clear();
        C.cutUnit = 1;
    }
    // The table and the storage mode are global, so both are put back before the base class cleans
    // up.
    void TearDown() override {
        releaseNXXF4(C.BGEM);
        setSparse(0);
        BuiltinTest::TearDown();
    }
};

TEST_F(GemTest, PopulationOfAnArea) {
    for (int sparse : {0, 1}) {
        fill(sparse);
        messages().clear();
        EXPECT_EQ(run("gem(1002)"), 5) << sparse;
        EXPECT_EQ(run("gem(1005.7)"), 10) << sparse;
        // The second column holds an area index counted from 1, so 2 selects the area with code
        // 1002 and sum 5.
        const std::int64_t row[7] = {4, 2};
        EXPECT_EQ(runAll("gem()", row, 2).back(), 5) << sparse;
        EXPECT_TRUE(messages().empty());
        // With a cut unit the codes of the population are searched.
        C.cutUnit = 100;
        // Now the position in this list selects the area: 30 is third and gives 10. Code 1002 is
        // known only to the reference records, so it gives 0 and a message.
        C.gemGKZListe = {10, 20, 30};
        EXPECT_EQ(run("gem(30)"), 10) << sparse;
        EXPECT_EQ(run("gem(1002)"), 0) << sparse;
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].text, "1: : unbekanntes Gebietskennzeichen 1002");
    }
}

TEST_F(GemTest, Errors) {
    fill(0);
    // An unknown code is only reported and counts as 0, while a wrong call, with two arguments or
    // without a usable row, ends the run with an error.
    EXPECT_EQ(run("gem(99999)"), 0);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].level, 2);
    EXPECT_EQ(messages()[0].text, "1: : unbekanntes Gebietskennzeichen 99999");
    EXPECT_EQ(error("gem(1 2)"), "1: : zu viele (2) Parameter");
    exprState.valueStack.clear();
    EXPECT_EQ(error("gem()"), "1: : gem() needs a table row with an area index in its second column");
    exprState.valueStack.clear();
    // The array has seven slots but the row is passed with one column, so there is no second
    // column to take the area from.
    const std::int64_t row[7] = {1002};
    EXPECT_EQ(error("gem()", row, 1), "1: : gem() needs a table row with an area index in its second column");
}

}  // namespace
