/*
 * Exercises the expression engine end to end: text is compiled into the postfix items of a
 * parser's code, which then run on a value stack shared through exprState. The tests look at each
 * stage on its own, comparing returned text positions, the compiled items, the computed numbers
 * and the exact wording of messages. Warnings and errors arrive through exprMessageHook, and
 * errors also throw. The settings block C, the user variables and the captured messages are
 * global, so the fixture resets them around each test. The closing protocol test works without the
 * fixture and lets messages flow into a real protocol file instead.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "expr/builtins.h"
#include "expr/compiler.h"
#include "expr/exprmsg.h"
#include "expr/machine.h"
#include "expr/exprstate.h"
#include "expr/variables.h"
#include "runall.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"

namespace {

// Besides being the expected value of log(0) and 7/0, this is what runAll reports for a statement
// that leaves no value, such as let.
const double INF = std::numeric_limits<double>::infinity();

// Level 2 is a warning after which the run goes on with a fallback value; level 3 is an error that
// comes with a std::runtime_error.
struct Msg {
    int level;
    std::string text;
};
// Kept in order of arrival, so back() is the newest. Tests that expect an exact count rely on
// nothing having been captured before.
std::vector<Msg> messages;

void captureSink(int level, const std::string& text) { messages.push_back({level, text}); }

class Expr : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook is in place before the resets and exprInit run, so whatever they might report
        // would be captured as well.
        messages.clear();
        exprMessageHook = captureSink;
        resetModellForTest();
        exprResetState();
        exprInit(&p, nullptr);
    }
    void TearDown() override {
        // The expression state is reset while the hook is still set; only then does the hook go
        // back to null, which sends messages to the protocol.
        exprResetState();
        exprMessageHook = nullptr;
        resetModellForTest();
    }

    // Compiles and runs every statement of text; returns their results.
    std::vector<double> runAll(const char* text, const std::int64_t* ix = nullptr, int n = 0,
                               int year = 0) {
        return exprtest::runAll(p, text, ix, n, year);
    }
    // For texts of exactly one statement: the compiler must stop at the terminating null,
    // otherwise the rest of the text would go unnoticed. It runs without a row, so indices are
    // null and the dimension is 0.
    double run(const char* text) {
        const char* end = exprCompile(&p, text);
        EXPECT_EQ(*end, '\0') << "trailing text in " << text;
        return exprRun(&p, nullptr, 0, 0);
    }
    // The text of the level-3 error that compiling and running text raises.
    std::string error(const char* text) {
        // Clearing first guarantees that the message returned below belongs to this text and not
        // to an earlier one.
        messages.clear();
        try {
            runAll(text);
        } catch (const std::runtime_error&) {
            // Only the last message counts, because the error that ends the run is reported after
            // any warnings.
            if (!messages.empty() && messages.back().level == 3) return messages.back().text;
            return "(no message)";
        }
        // Differs from "(no message)" so that a test can also assert that a text runs through
        // without throwing.
        return "(no error)";
    }

    // One parser serves many compiles in a test: exprCompile replaces the code, while
    // exprCompileNext and the emit functions append to it.
    ExprParser p;
};

struct ValueCase {
    const char* text;
    double value;
};

TEST_F(Expr, ValuesOfExpressions) {
    // 999 nested parentheses still compile; the limit of 1000 is hit by the deeper texts in
    // ErrorMessages.
    const std::string nested999 = std::string(999, '(') + "1" + std::string(999, ')');
    // The settings must be in place before the loop compiles the cases, because a built-in
    // variable becomes a plain number at compile time.
    C.NAG = 5;
    C.GNGZ = 17;
    C.GPAR = 0.25;
    C.methodeSwitch[2] = 4;  // C
    // Products group to the right, so 8/4/2 is 8/(4/2) = 4 and 1/2*4 is 1/(2*4) = 0.125, while
    // 8-2-1 is (8-2)-1 = 5. Blanks separate arguments, yet "1 -2" is still a subtraction, so max(1
    // -2) has the single argument -1. Truth depends on the built-in: 0.5 is false for and/or, but
    // not(0.5) gives 0, and if takes its second argument for 1 but not for 2 or 0.999.
    const ValueCase cases[] = {
        // operators, precedence and grouping
        {"2+3*4", 14},
        {"-2*3+1", -5},
        {"8-2-1", 5},
        {"8/4/2", 4},  // "*" and "/" group to the right
        {"1/2*4", 0.125},
        {"(8/4)/2", 1},
        {"2*3*4", 24},
        {"3*(-2)", -6},
        {"+4", 4},
        {"-(1+2)", -3},
        {"2 * ( 3 + 4 )", 14},
        {"1 # two", 1},
        // whole-text numbers
        {"12.5", 12.5},
        {"-5", -5},
        {" 7", 7},
        {".5", 0.5},
        {"1e3", 1000},
        {"", 0},
        // calls and argument lists
        {"pi", 3.141592653589793},
        {"pi()", 3.141592653589793},
        {"max(1 2 3)", 3},
        {"max(1 -2)", -1},
        {"max(1 (-2))", 1},
        {"max(3 7 5)", 7},
        {"min(3 7 5)", 3},
        {"and(1 2 -3)", 1},
        {"and(1 0.5)", 0},
        {"and()", 1},
        {"and(1 3000000000)", 1},
        {"or(0 0)", 0},
        {"or(0 0.2 3)", 1},
        {"or()", 0},
        {"not(0.5)", 0},
        {"not(0)", 1},
        {"if(2 10 20)", 20},
        {"if(0.999 10 20)", 20},
        {"if(eq(1 1) 10 20)", 10},
        {"if(1 10 20)", 10},
        {"or(0.5 (-0.5))", 0},
        {"and(-1 2)", 1},
        {"not(-1)", 0},
        {nested999.c_str(), 1},
        {"gt(2 1)", 1},
        {"lt(2 1)", 0},
        {"eq(2 3)", 0},
        {"line2p(5 0 0 10 100)", 50},
        {"line(2 3 1)", 7},
        {"pow(2 10)", 1024},
        {"ceil(1.2)", 2},
        {"floor(-1.5)", -2},
        {"exp(0)", 1},
        {"log10(1000)", 3},
        {"sin(0)+cos(0)+tan(0)", 1},
        {"sqrt(16)", 4},
        {"log(0)", -INF},
        {"7/0", INF},
        {"gauss(0 0 1)", 0.3989422804014327},
        {"gauss(0 0 2)", 1 / (2 * std::sqrt(8 * 3.141592653589793))},
        {"weibull(0 10 2 2)", 1 - std::exp(-0.03515625)},
        // built-in variables are read at compile time
        {"$NAG", 5},
        {"$NAG*2", 10},
        {"$NGZ", 17},
        {"$GNGZ", 17},
        {"$GPAR", 0.25},
        {"C", 4},
        {"$NCBG", 0},  // C >= 3: NBG, which is 0 here
        {"$NKBG", 1},
    };
    for (const auto& c : cases) {
        messages.clear();
        const double v = run(c.text);
        // EXPECT_DOUBLE_EQ tolerates 4 units in the last place, which would let the largest finite
        // double pass for infinity, so infinities are compared exactly.
        if (std::isinf(c.value))
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_TRUE(messages.empty()) << c.text << ": " << (messages.empty() ? "" : messages[0].text);
        // A run must take its own result off the shared stack; a leftover would pile up from case
        // to case.
        EXPECT_TRUE(exprState.valueStack.empty()) << c.text;
    }
}

TEST_F(Expr, NanResultsAndLastArgumentOfMax) {
    EXPECT_TRUE(std::isnan(run("sqrt(-1)")));
    // Comparisons with NaN are false. The last argument behaves as the starting value, so a NaN
    // there is never replaced, while a NaN before it never wins.
    EXPECT_TRUE(std::isnan(run("max(sqrt(-1) 2)")) == false);  // NaN passed over
    EXPECT_TRUE(std::isnan(run("max(2 sqrt(-1))")));           // NaN in last position stays
    EXPECT_EQ(run("eq(sqrt(-1) sqrt(-1))"), 0);
    // NaN counts as true here: not() turns it into 0 and and() accepts it as 1.
    EXPECT_EQ(run("not(sqrt(-1))"), 0);
    EXPECT_EQ(run("and(sqrt(-1))"), 1);
    EXPECT_TRUE(messages.empty());
}

// Messages are compared whole, prefix included. The prefix is the line number and the quoted input
// line; without a reader it is "1: " followed by an empty quote.
struct ErrorCase {
    const char* text;
    const char* message;
};

TEST_F(Expr, ErrorMessages) {
    // One character over the limit of 128.
    const std::string longName(129, 'a');
    // The "$" counts towards the length of a name, so this one has exactly 128 characters.
    const std::string longName128 = "$" + std::string(127, 'a');
    // The quotes do not count towards the length: 129 characters inside them are too many, while
    // CompiledCode shows that 128 are accepted.
    const std::string longStr = "'" + std::string(129, 'x') + "'";
    // As "*" groups to the right, each further factor nests one level deeper, so a flat chain of
    // 1000 products reaches the same limit as parentheses do.
    std::string deepProduct = "1";
    for (int i = 0; i < 1000; ++i) deepProduct += "*1";
    // The depth limit is reported long before the missing ")" could be noticed at the end of the
    // text.
    const std::string deepParens = std::string(100000, '(') + "1";
    // The index in "stack[n]" is the position of the offending item. In 1+$x the right operand is
    // popped first while 1 still lies below it, hence stack[1]; a lone $x is at stack[0].
    const ErrorCase cases[] = {
        {deepParens.c_str(), "1: : parser error: expression nested deeper than 1000"},
        {deepProduct.c_str(), "1: : parser error: expression nested deeper than 1000"},
        {"3*-2", "1: : syntax error (3*-2) at '-'"},
        {"3--2", "1: : syntax error (3--2) at '-'"},
        {"max(1, 2)", "1: : syntax error (max(1, 2)) at ','"},
        {"max(1 2", "1: : syntax error (max(1 2) at 'DONE'"},
        {".5+1", "1: : syntax error (.5+1) at '.'"},
        {"   ", "1: : syntax error (   ) at 'DONE'"},
        {"(1+2", "1: : expected ')', got 'DONE'"},
        {"(1,2)", "1: : expected ')', got ','"},
        {"foo(1)", "1: : parser error: unknown function: foo"},
        {"Z", "1: : parser error: unknown function: Z"},
        {longName.c_str(), "1: : parser error: token size exceeds 128"},
        {longStr.c_str(), "1: : parser error: token size exceeds 128"},
        {"'abc", "1: : parser error: token size exceeds 128"},
        {"$x", "1: : pop expected type NUM(257) != undefined  VAR($x) on stack[0]"},
        {"1+$x", "1: : pop expected type NUM(257) != undefined  VAR($x) on stack[1]"},
        {"sin(1 2)", "1: : sin number of arguments 2 outside 1 .. 1"},
        {"max()", "1: : max number of arguments 0 outside 1 .. 256"},
        {"if(1 2)", "1: : if number of arguments 2 outside 3 .. 3"},
        {"sin('x')", "1: : pop expected type NUM(257) != STR(256) type on stack[0]"},
        {"'ab'", "1: : pop expected type NUM(257) != STR(256) type on stack[0]"},
        {"2+'ab'", "1: : pop expected type NUM(257) != STR(256) type on stack[1]"},
        {"let(1 2)", "1: : popAny expected type VAR(266) != NUM(257) type on stack[0]"},
        {"let($a $b)", "1: : StkLet: let($a v): v must be type > 0"},
        {"1 + let($c 2)", "1: : pop: value stack is empty (a statement used as a value?)"},
    };
    for (const auto& c : cases) {
        // A failed case may leave operands behind, and these would shift the stack positions
        // quoted in the next expected message.
        exprState.valueStack.clear();
        EXPECT_EQ(error(c.text), c.message) << c.text;
    }
    // 128 characters are a name, 129 are too many.
    exprState.valueStack.clear();
    // The name passes the length check and fails only later, as an undefined variable, which
    // proves that 128 characters are allowed.
    EXPECT_EQ(error(longName128.c_str()),
              "1: : pop expected type NUM(257) != undefined  VAR(" + longName128 + ") on stack[0]");
}

TEST_F(Expr, MessagesQuoteTheReaderLine) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("# head\n4;foo(1)\n", f);
    std::rewind(f);
    CsvReader reader(f, ";");
    char buf[64];
    // nextField returns the character that ended the field. 10 is the newline, so this loop
    // consumes the heading line.
    while (reader.nextField(buf, sizeof buf) != 10) {}
    ASSERT_EQ(reader.nextField(buf, sizeof buf), ';');
    // Ties the parser to the reader, from which the message prefix takes its line number and line
    // text.
    exprInit(&p, &reader);
    EXPECT_EQ(error("foo(1)"), "2: 4;foo(1): parser error: unknown function: foo");
    std::fclose(f);
}

TEST_F(Expr, CompiledCode) {
    // Renders the code as one word per item, so that order, types and payloads are checked in a
    // single comparison.
    auto items = [this](const char* text) {
        exprCompile(&p, text);
        std::string s;
        for (const StkValue& v : p.code) {
            char name[32];
            exprTypeName(name, sizeof name, v.type);
            s += name;
            // The cast drops fractions, so this rendering suits whole numbers only; 12.5 is
            // checked through its payload further down.
            if (v.type == NUM) s += ":" + std::to_string(static_cast<int>(v.payload.num));
            if (v.type == VAR || v.type == STR) s += std::string(":") + v.payload.str;
            if (v.type == PARAMS) s += ":" + std::to_string(v.payload.count);
            if (v.type == FUNCT) s += std::string(":") + builtinName(v.payload.handler);
            s += " ";
        }
        return s;
    };
    // Operands come before their operator. The product is complete before "+" is applied, giving
    // 2+(3*4).
    EXPECT_EQ(items("2+3*4"), "NUM:2 NUM:3 NUM:4 * + ");
    // "_" is the unary minus. It follows the product, so the text means -($b*2) and not (-$b)*2.
    EXPECT_EQ(items("-$b*2"), "VAR:$b NUM:2 * _ ");
    // A call is a FUNCT item followed by a PARAMS item that carries the number of arguments.
    EXPECT_EQ(items("max(1 (-2))"), "NUM:1 NUM:2 _ FUNCT:max PARAMS:2 ");
    EXPECT_EQ(items("pi"), "FUNCT:pi PARAMS:0 ");
    EXPECT_EQ(items("pi()"), "FUNCT:pi PARAMS:0 ");
    EXPECT_EQ(items("'ab'"), "STR:ab ");
    exprCompile(&p, "12.5");
    ASSERT_EQ(p.code.size(), 1u);
    EXPECT_EQ(p.code[0].payload.num, 12.5);

    exprCompile(&p, "max(1 (-2))");
    // In the dump each item is preceded by a blank, and the PARAMS item appears as its bare count.
    EXPECT_EQ(exprDumpText(&p), " 1 2 _ max 2");
    exprCompile(&p, "'ab'");
    EXPECT_EQ(exprDumpText(&p), " 'ab'");
    exprCompile(&p, "$v+1.5");
    EXPECT_EQ(exprDumpText(&p), " $v 1.5 +");
    // A string literal of 128 characters is accepted (129 are too many).
    const std::string literal128 = "'" + std::string(128, 'x') + "'";
    EXPECT_EQ(*exprCompile(&p, literal128.c_str()), '\0');
    ASSERT_EQ(p.code.size(), 1u);
    EXPECT_EQ(std::strlen(p.code[0].payload.str), 128u);
}

TEST_F(Expr, CompileReturnsWhereTheNextStatementBegins) {
    const char* t = "2pi";
    // The number ends where the letters begin, so "pi" is left as a statement of its own.
    EXPECT_EQ(exprCompile(&p, t), t + 1);
    const char* s = "let($a 1) print($a)";
    // "let($a 1)" has 9 characters and the blank after it is skipped too, so the next statement
    // starts at offset 10.
    EXPECT_EQ(exprCompile(&p, s), s + 10);
    const char* c = "1 # note";
    EXPECT_EQ(*exprCompile(&p, c), '\0');
    // A statement after a number, a parenthesis or a string is not dropped.
    EXPECT_EQ(runAll("1 2"), (std::vector<double>{1, 2}));
    EXPECT_EQ(runAll("(3) 4"), (std::vector<double>{3, 4}));
    EXPECT_EQ(runAll("max(5) (6)"), (std::vector<double>{5, 6}));
    const char* q = "skip('a') 'b'";
    EXPECT_EQ(exprCompile(&p, q), q + 10);
    // "1" is a complete statement, so the error belongs to the second one and quotes only the
    // remaining text, ")".
    EXPECT_EQ(error("1)"), "1: : syntax error ()) at ')'");
}

TEST_F(Expr, CompileNextAppends) {
    const char* t = "1 2+3";
    EXPECT_EQ(exprCompile(&p, t), t + 2);
    EXPECT_EQ(*exprCompileNext(&p), '\0');
    // One item from "1" plus three from "2+3"; start still points at the beginning of the whole
    // text.
    EXPECT_EQ(p.code.size(), 4u);
    EXPECT_EQ(p.start, t);
    EXPECT_EQ(exprRun(&p, nullptr, 0, 0), 5);
    EXPECT_TRUE(exprState.valueStack.empty());  // the first statement's value does not stay behind
}

TEST_F(Expr, UserVariablesLiveUntilCleared) {
    // Each statement is compiled only after the one before it has run, so $a is already known in
    // the second: 2*3 = 6. The let itself leaves no value and yields INF.
    EXPECT_EQ(runAll("let($a 2) $a*3"), (std::vector<double>{INF, 6}));
    // A defined variable compiles to its value, so let finds a number where it needs a name. A
    // user variable can therefore be set only once until the variables are cleared.
    EXPECT_EQ(error("let($a 3)"), "1: : popAny expected type VAR(266) != NUM(257) type on stack[0]");
    EXPECT_EQ(runAll("let($s 'txt')").size(), 1u);
    exprCompile(&p, "$s");
    ASSERT_EQ(p.code.size(), 1u);
    EXPECT_EQ(p.code[0].type, STR);
    EXPECT_STREQ(p.code[0].payload.str, "txt");

    // A user variable hides nothing built in: $NAG compiles to its value.
    EXPECT_EQ(error("let($NAG 1)"), "1: : popAny expected type VAR(266) != NUM(257) type on stack[0]");

    clearUserVariables();
    exprCompile(&p, "$a");
    ASSERT_EQ(p.code.size(), 1u);
    EXPECT_EQ(p.code[0].type, VAR);
}

TEST_F(Expr, ArrayVariablesAreReleasedAndCompileToAccess) {
    // The five array types have consecutive codes, 258 to 262, which also form the variable names
    // $t258 to $t262.
    for (std::uint16_t t = ARR1; t <= ARR5; ++t) {
        StkPayload v{};
        // Each type code must be paired with its own map type, since the payload itself does not
        // say which one it holds. The last two have an empty inner map because they are only
        // created and released here.
        switch (t) {
            case ARR1: v.arr = new StkArray1{{1, 2.0}}; break;
            case ARR2: v.arr = new StkArray2{{1, {{2, 3.0}}}}; break;
            case ARR3: v.arr = new StkArray3{{1, {{2, {{3, 4.0}}}}}}; break;
            case ARR4: v.arr = new StkArray4{{1, {}}}; break;
            default: v.arr = new StkArray5{{1, {}}}; break;
        }
        setUserVariable(("$t" + std::to_string(t)).c_str(), v, t);
    }
    exprCompile(&p, "$t259(3 4)");
    // The keys come first, then the array item and last the number of keys.
    EXPECT_EQ(exprDumpText(&p), " 3 4 [2] 2");
    // Element access runs as at(...).
    EXPECT_EQ(run("$t258(1)"), 2.0);
    EXPECT_EQ(error("$t258(4)"), "1: : missing key 4 in reference file");
    clearUserVariables();  // the sanitizer build checks that nothing leaks
    EXPECT_TRUE(exprState.userVariables.empty());
}

TEST_F(Expr, RowContext) {
    // The first n entries are the keys of the row and the entry at index 6 is the year.
    const std::int64_t row[7] = {5, 7, 0, 0, 0, 0, 2020};
    EXPECT_EQ(runAll("$2", row, 2, 0)[0], 7);
    EXPECT_EQ(runAll("ix(1)", row, 2, 0)[0], 5);
    EXPECT_EQ(runAll("dim()", row, 2, 0)[0], 2);
    // With the year flag set, the year becomes $1 and the keys move up by one, so the second key,
    // 7, is now $3.
    EXPECT_EQ(runAll("$1", row, 2, 1)[0], 2020);
    EXPECT_EQ(runAll("$3", row, 2, 1)[0], 7);
    EXPECT_TRUE(messages.empty());
    // An index out of range is no error: it warns and falls back to 1.
    EXPECT_EQ(runAll("ix(0)", row, 2, 0)[0], 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, 2);
    EXPECT_EQ(messages[0].text, "1: : 1 = ix(0): index out of range 1 .. 2");
    EXPECT_EQ(runAll("$9", row, 2, 0)[0], 1);
    EXPECT_EQ(runAll("dim()")[0], 0);
}

// A built-in that runs a nested expression, as eval does.
ExprParser* innerParser = nullptr;
const std::int64_t innerRow[1] = {9};
void nestedRun() {
    // Takes the item that the call itself puts on the stack. The call has no arguments, so the
    // outer operand below must stay where it is.
    pop();
    pushNum(exprRun(innerParser, innerRow, 1, 0));
}

TEST_F(Expr, NestedRunRestoresRowContextAndNeverTakesOuterOperands) {
    ExprParser inner;
    innerParser = &inner;
    exprInit(&inner, nullptr);
    exprCompile(&inner, "$1*100");
    exprInit(&p, nullptr);
    // The code is put together by hand as $1 + nestedRun() + $1, because nestedRun has no
    // registered name that the compiler could find.
    exprCompile(&p, "$1");
    emitFunct(&p, nestedRun);
    emitParams(&p, 0);
    emitOp(&p, '+');
    emitVar(&p, "$1");
    emitOp(&p, '+');
    const std::int64_t row[1] = {5};
    // The inner run sees its own row, 9*100 = 900. The last $1 reads 5 again only if the outer row
    // has been restored after the call.
    EXPECT_EQ(exprRun(&p, row, 1, 0), 5 + 900 + 5);
    EXPECT_EQ(exprState.indices, nullptr);
    EXPECT_TRUE(exprState.valueStack.empty());

    // The inner "+" finds one operand of its own and must not take the outer 5.
    exprCompile(&inner, "2");
    // Gives the inner code a "+" with just one operand, while the outer 5 lies right below it on
    // the shared stack.
    emitOp(&inner, '+');
    EXPECT_THROW(exprRun(&p, row, 1, 0), std::runtime_error);
    EXPECT_EQ(messages.back().text, "1: : pop: value stack is empty (a statement used as a value?)");
    // The row context must also be restored when the run ends in an exception.
    EXPECT_EQ(exprState.indices, nullptr);
}

// emitId stores the address, so the variable must outlive the code that refers to it.
int idValue = 42;

TEST_F(Expr, IdItemsAndUnknownOpcodes) {
    exprInit(&p, nullptr);
    exprCompile(&p, "1");
    emitId(&p, &idValue);
    emitOp(&p, '+');
    EXPECT_EQ(exprRun(&p, nullptr, 0, 0), 43);
    EXPECT_EQ(exprDumpText(&p), " 1 42 +");

    exprCompile(&p, "1");
    emitOp(&p, '?');
    // 63 is the character code of "?", which is no instruction.
    EXPECT_THROW(exprRun(&p, nullptr, 0, 0), std::runtime_error);
    EXPECT_EQ(messages.back().text, "1: : unknown opcode (1) 63");
    exprCompile(&p, "1");
    // A PARAMS item has a meaning only directly after a FUNCT item; on its own the machine rejects
    // its type code, 265.
    emitParams(&p, 1);
    EXPECT_THROW(exprRun(&p, nullptr, 0, 0), std::runtime_error);
    EXPECT_EQ(messages.back().text, "1: : unknown opcode (1) 265");
}

TEST_F(Expr, WeibullDomainErrorWarnsAndGivesZero) {
    // The age is taken at mid-year: (0+0.5-2)/(10-2) = -0.1875. A negative base with the
    // fractional exponent 1.5 is a domain error, whereas the exponent 2 in ValuesOfExpressions is
    // not.
    EXPECT_EQ(run("weibull(0 10 1.5 2)"), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, 2);
    // The system's own wording for EDOM differs between platforms, so it is fetched and not
    // spelled out.
    EXPECT_EQ(messages[0].text, std::string(std::strerror(EDOM)) +
                                    " in pow(-0.1875 1.5) in weibull(0.5 10 1.5 2) leads to default value 0");
}

TEST_F(Expr, HadwigerIsADensityScaledByA) {
    // Over all ages the curve sums to its scale a (midpoint rule).
    double sum = 0;
    char text[96];
    for (int x = 0; x < 120; ++x) {
        std::snprintf(text, sizeof text, "hadwiger(%d 2 10 30 20)", x);
        const double v = run(text);
        // Ages at which the curve has no finite value must not spoil the sum.
        if (std::isfinite(v)) sum += v;
    }
    EXPECT_NEAR(sum, 2.0, 1e-3);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Expr, RandDrawsFromTheGlobalGenerator) {
    globalRng.seed(7);
    const double u = randUniform();
    // Seeding again makes the built-in draw the same number as the direct call above, so rand(10)
    // must be exactly 10 times u.
    globalRng.seed(7);
    EXPECT_DOUBLE_EQ(run("rand(10)"), 10 * u);
    for (int i = 0; i < 100; ++i) {
        const double v = run("rand()");
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 1);
    }
}

TEST_F(Expr, Registries) {
    const std::set<std::string> names = {
        "and", "at", "ceil", "check_trailing_delimiter", "check_undef", "checksum", "constant",
        "cos", "cut", "dim", "eq", "eval", "eval_file", "exp", "expand", "floor", "gauss", "gem",
        "getenv", "getopt", "gt", "hadwiger", "if", "ix", "let", "line", "line2p", "list", "log",
        "log10", "lt", "max", "min", "not", "option", "or", "pi", "pow", "print", "rand", "read",
        "sin", "skip", "sqrt", "tan", "weibull"};
    std::set<std::string> registered;
    for (const auto& entry : builtinFunctions()) registered.insert(entry.first);
    // Comparing whole sets catches a missing built-in as well as an unexpected one; a new built-in
    // has to be added to the list above.
    EXPECT_EQ(registered, names);
    EXPECT_EQ(findBuiltin("Max"), nullptr);
    EXPECT_EQ(builtinFunctions().size(), 46u);
    EXPECT_EQ(builtinVariables().size(), 59u);
    // The lookup from handler to name works for all entries only as long as no two names share a
    // handler.
    for (const auto& [name, h] : builtinFunctions()) EXPECT_STREQ(builtinName(h), name.c_str());
    EXPECT_EQ(builtinName(nestedRun), nullptr);
    exprInit(&p, nullptr);
    emitFunct(&p, nestedRun);
    emitParams(&p, 0);
    // A handler that is not registered can still be dumped, under the name "unknown".
    EXPECT_EQ(exprDumpText(&p), " unknown 0");
}

TEST_F(Expr, BuiltinVariablesFollowTheStateBlock) {
    C.JAHR = 2021;
    C.GNRA = 4;
    C.NRA = 99;
    C.methodeSwitch[8] = 2;  // M
    C.NBG = 3;
    C.NGG = 2;
    C.NAG = 10;
    C.methodeSwitch[16] = 1;  // Y
    EXPECT_EQ(run("$JAHR"), 2021);
    // $NRA reads GNRA; the 99 in NRA must not show up.
    EXPECT_EQ(run("$NRA"), 4);
    EXPECT_EQ(run("$GNRA"), 4);
    // With M at 2 all three counts are kept: 10*100 + 3*10 + 2 = 1032.
    EXPECT_EQ(run("$NMAG*100+$NMBG*10+$NMGG"), 1032);
    EXPECT_EQ(run("M*10+Y"), 21);
    // Names are case-sensitive and the switches are spelled without "$", so $nag and $C are both
    // taken for user variables that are not defined yet.
    exprCompile(&p, "$nag");
    EXPECT_EQ(p.code[0].type, VAR);
    exprCompile(&p, "$C");
    EXPECT_EQ(p.code[0].type, VAR);
    C.JAHR = 2022;
    // A changed setting takes effect only in code compiled afterwards.
    exprCompile(&p, "$JAHR");
    EXPECT_EQ(exprRun(&p, nullptr, 0, 0), 2022);
}

TEST_F(Expr, InputVariables) {
    C.NAG = 18;
    const char* end = nullptr;
    const char* t = "$NAG..5";
    EXPECT_EQ(parseInputVariable(t, &end), 18);
    // Parsing stops right after the name and leaves the range dots ".." to the caller.
    EXPECT_EQ(end, t + 4);
    C.GPAR = -2.7;
    // The fraction is cut off towards zero, so -2.7 becomes -2 and not -3.
    EXPECT_EQ(parseInputVariable("$GPAR", &end), -2);
    // No number of that name: nothing reported here, the cell reader names file and line.
    const std::size_t said = messages.size();
    EXPECT_FALSE(parseInputVariable("$nag..2", &end).has_value());
    StkPayload s{};
    // The payload holds a bare pointer, so the text is interned in order to stay valid as long as
    // the variable.
    s.str = exprInternString("x");
    setUserVariable("$s", s, STR);
    EXPECT_FALSE(parseInputVariable("$s", &end).has_value());
    EXPECT_EQ(messages.size(), said);
}

TEST_F(Expr, InputFunctions) {
    const char* end = nullptr;
    resetIndexExpanded();
    const char* t = "irand(2 5);x";
    // The two bounds are packed into one number, the first in the upper 16 bits: 2*65536 + 5 =
    // 131077.
    EXPECT_EQ(parseInputFunction(t, &end), 2u * 65536 + 5);
    EXPECT_EQ(end, t + 10);
    EXPECT_TRUE(isIndexExpanded());
    resetIndexExpanded();
    // Blanks are accepted after "(" and between the numbers, but not before ")", as the list of
    // rejected texts shows.
    EXPECT_EQ(parseInputFunction("irand( 2  5)", &end), 2u * 65536 + 5);
    EXPECT_EQ(parseInputFunction("irand(0 65535)", &end), 65535u);
    // The packed value, 2621505535, is beyond the signed 32-bit range, hence the unsigned
    // arithmetic.
    EXPECT_EQ(parseInputFunction("irand(40000 65535)", &end), 40000u * 65536u + 65535u);
    const std::size_t said = messages.size();
    // The last text fails because 65536 no longer fits into 16 bits; the others break the strict
    // spelling.
    for (const char* bad : {"irand(2,5)", "irand(2 5 )", "irand(-1 5)", "iran(2 5)", "x(2 5)",
                            "irand(2)", "irand (2 5)", "irand(65536 1)"}) {
        EXPECT_FALSE(parseInputFunction(bad, &end).has_value()) << bad;
    }
    EXPECT_EQ(messages.size(), said);
}

TEST_F(Expr, TypeNames) {
    char buf[16];
    exprTypeName(buf, sizeof buf, 262);
    EXPECT_STREQ(buf, "ARR5");
    exprTypeName(buf, sizeof buf, '+');
    EXPECT_STREQ(buf, "+");
    // A code that is neither a named type nor a printable character is written as a backslash and
    // its decimal number.
    exprTypeName(buf, sizeof buf, 7);
    EXPECT_STREQ(buf, "\\7");
    exprTypeName(buf, sizeof buf, 300);
    EXPECT_STREQ(buf, "\\300");
}

TEST_F(Expr, EveryBuiltinVariableReadsItsField) {
    // Nearly all fields get a value of their own, so a variable wired to the wrong field shows up
    // as a wrong number.
    C.STARTJAHR = 2001;
    C.ENDJAHR = 2002;
    C.JAHR = 2003;
    C.NGZ = 901;  // not read: $NGZ and $NRA read the METHODE settings
    C.NRA = 902;
    C.GNGZ = 11;
    C.GNRA = 12;
    C.NAG = 13;
    C.NGG = 14;
    C.NBG = 15;
    C.NTYG = 21;
    C.NTYS = 22;
    C.NTYB = 23;
    C.NTYZZA = 24;
    C.NTYQWA = 25;
    C.NTYNEE = 26;
    C.NTYREA = 27;
    C.NTYWBG = 28;
    C.NTYA = 29;
    C.G = 31;
    C.GRND = 32;
    C.GNTYG = 41;
    C.GNTYS = 42;
    C.GNTYB = 43;
    C.GNTYZZA = 44;
    C.GNTYQWA = 45;
    C.GNTYNEE = 46;
    C.GNTYREA = 47;
    C.GNTYWBG = 48;
    C.GPAR = 0.75;
    // Switches A..Y in slot order; C 2, K 3, M 2, N 4 for the reduced counts.
    const int switches[17] = {51, 52, 2, 54, 55, 56, 57, 3, 2, 4, 61, 62, 63, 64, 65, 66, 67};
    // Slot 5 is the switch G with 56, while $G reads C.G with 31; the two names must not be mixed
    // up.
    for (int i = 0; i < 17; ++i) C.methodeSwitch[static_cast<std::size_t>(i)] = switches[i];
    const ValueCase cases[] = {
        {"$STARTJAHR", 2001}, {"$ENDJAHR", 2002}, {"$JAHR", 2003},   {"$NGZ", 11},
        {"$NRA", 12},         {"$NAG", 13},       {"$NGG", 14},      {"$NBG", 15},
        {"$NTYG", 21},        {"$NTYS", 22},      {"$NTYB", 23},     {"$NTYZZA", 24},
        {"$NTYQWA", 25},      {"$NTYNEE", 26},    {"$NTYREA", 27},   {"$NTYWBG", 28},
        {"$NTYA", 29},        {"$G", 31},         {"$GRND", 32},     {"$GNGZ", 11},
        {"$GNTYG", 41},       {"$GNTYS", 42},     {"$GNTYB", 43},    {"$GNTYZZA", 44},
        {"$GNTYQWA", 45},     {"$GNTYNEE", 46},   {"$GNTYREA", 47},  {"$GNTYWBG", 48},
        {"$GNRA", 12},        {"$GPAR", 0.75},
        {"$NMAG", 13},        {"$NMBG", 15},      {"$NMGG", 14},  // M 2: NAG, NBG, NGG
        {"$NNBG", 15},        {"$NNGG", 14},      {"$NNTYA", 29},  // N 4: all kept
        {"$NCBG", 1},         {"$NCGG", 1},       {"$NCTYA", 29},  // C 2: TYA only
        {"$NKBG", 15},        {"$NKGG", 1},       {"$NKTYA", 29},  // K 3: TYA and BG
        {"A", 51}, {"B", 52}, {"C", 2},  {"D", 54}, {"E", 55}, {"G", 56}, {"I", 57}, {"K", 3},
        {"M", 2},  {"N", 4},  {"P", 61}, {"R", 62}, {"S", 63}, {"T", 64}, {"V", 65}, {"W", 66},
        {"Y", 67},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        seen.insert(c.text);
        exprCompile(&p, c.text);
        // A single NUM item shows that the value was fixed by the compiler; nothing is run here.
        ASSERT_EQ(p.code.size(), 1u) << c.text;
        EXPECT_EQ(p.code[0].type, NUM) << c.text;
        EXPECT_EQ(p.code[0].payload.num, c.value) << c.text;
    }
    std::set<std::string> registered;
    for (const auto& entry : builtinVariables()) registered.insert(entry.first);
    // Every registered variable needs a case above, so a newly added one fails here until it is
    // covered.
    EXPECT_EQ(seen, registered);
    EXPECT_EQ(seen.size(), 59u);
}

struct CountCase {
    // Both bounds are inclusive.
    const char* name;
    int min, max;
};

// A call with one argument too many, and one too few where there is a lower
// bound, reports the count with the built-in's name and bounds.
TEST_F(Expr, ArgumentCountsOfNumericBuiltins) {
    const CountCase cases[] = {
        {"and", 0, 256},  {"ceil", 1, 1},   {"cos", 1, 1},      {"eq", 2, 2},    {"exp", 1, 1},
        {"floor", 1, 1},  {"gauss", 3, 3},  {"gt", 2, 2},       {"hadwiger", 5, 5},
        {"if", 3, 3},     {"line", 3, 3},   {"line2p", 5, 5},   {"log", 1, 1},   {"log10", 1, 1},
        {"lt", 2, 2},     {"max", 1, 256},  {"min", 1, 256},    {"not", 1, 1},   {"or", 0, 256},
        {"pi", 0, 0},     {"pow", 2, 2},    {"rand", 0, 1},     {"sin", 1, 1},   {"sqrt", 1, 1},
        {"tan", 1, 1},    {"weibull", 4, 4},
    };
    // Each argument is written as " 1", so three arguments for eq give "eq( 1 1 1)".
    auto call = [](const char* name, int n) {
        std::string t = std::string(name) + "(";
        for (int i = 0; i < n; ++i) t += " 1";
        return t + ")";
    };
    auto expected = [](const char* name, int n, int lo, int hi) {
        return "1: : " + std::string(name) + " number of arguments " + std::to_string(n) +
               " outside " + std::to_string(lo) + " .. " + std::to_string(hi);
    };
    for (const auto& c : cases) {
        exprState.valueStack.clear();
        EXPECT_EQ(error(call(c.name, c.max + 1).c_str()), expected(c.name, c.max + 1, c.min, c.max));
        // With a lower bound of 0 there is no smaller count to try.
        if (c.min > 0) {
            exprState.valueStack.clear();
            EXPECT_EQ(error(call(c.name, c.min - 1).c_str()), expected(c.name, c.min - 1, c.min, c.max));
        }
        exprState.valueStack.clear();
        // The upper bound itself must be accepted, 256 arguments included. Only exceptions count
        // here, so a warning about the all-ones arguments would not fail the test.
        EXPECT_EQ(error(call(c.name, c.max).c_str()), "(no error)") << c.name;
    }
}

// The machine's comparison instructions, which only emitOp produces.
TEST_F(Expr, ComparisonInstructions) {
    struct Case {
        double a, b;
        // Operators share the numbering of the item types and are represented by their character
        // code.
        std::uint16_t op;
        double result;
    };
    // Any comparison with NaN has to give 0, including NaN = NaN.
    const double nan = std::nan("");
    const Case cases[] = {
        {2, 2, '=', 1}, {2, 3, '=', 0}, {2, 3, '<', 1}, {3, 2, '<', 0}, {3, 2, '>', 1},
        {2, 3, '>', 0}, {nan, nan, '=', 0}, {nan, 1, '<', 0}, {1, nan, '>', 0},
    };
    for (const auto& c : cases) {
        exprInit(&p, nullptr);
        // The left operand is emitted first, so 2 and 3 followed by "<" means 2<3 and gives 1.
        emitNum(&p, c.a);
        emitNum(&p, c.b);
        emitOp(&p, c.op);
        EXPECT_EQ(exprRun(&p, nullptr, 0, 0), c.result) << c.a << char(c.op) << c.b;
        EXPECT_TRUE(exprState.valueStack.empty());
    }
}

TEST_F(Expr, AnArrayIsNoNumber) {
    StkPayload v{};
    v.arr = new StkArray1{{1, 2.0}};
    setUserVariable("$t", v, ARR1);
    EXPECT_EQ(error("sin($t)"), "1: : pop expected type NUM(257) != ARR1(258) type on stack[0]");
    exprState.valueStack.clear();
    EXPECT_EQ(error("1+$t"), "1: : pop expected type NUM(257) != ARR1(258) type on stack[1]");
    exprState.valueStack.clear();
    const char* end = nullptr;
    // An array is refused as an input value too, by an empty result instead of an exception.
    EXPECT_FALSE(parseInputVariable("$t", &end).has_value());
}

}  // namespace

namespace {

using testutil::slurp;

TEST(ExprProtocol, DumpAndErrorsReachTheProtocol) {
    // The trailing slash is needed because file paths are formed by plain concatenation.
    const std::string root = testutil::testDir().string() + "/";
    // The folder has to exist before protOpen can create the file in it.
    std::filesystem::create_directories(root + "run/prot");
    exprMessageHook = nullptr;  // messages go to the protocol
    protResetState();
    resetMessageState();
    setProtDir(root, "run", 1, 0);
    ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
    ExprParser p;
    exprInit(&p, nullptr);
    // This text is compiled and dumped but never run; adding a string to a number would fail in
    // the machine.
    exprCompile(&p, "max(1 (-2))+'a<b'");
    exprDump(&p);
    EXPECT_THROW(exprCompile(&p, "foo(1)"), std::runtime_error);
    EXPECT_EQ(messageCount(3), 1);
    // The file is closed before it is read back, so that buffered text has reached the disk.
    closeProtFile();
    const std::string html = slurp(root + "run/prot/index.html");
    // The protocol is HTML, so the "<" of the string literal must arrive there as an entity.
    EXPECT_NE(html.find(" 1 2 _ max 2 'a&lt;b' +"), std::string::npos) << html;
    EXPECT_NE(html.find("1: : parser error: unknown function: foo"), std::string::npos);
    // No fixture cleans up after this test, so it resets the global state and drops the interned
    // strings itself.
    protResetState();
    resetMessageState();
    exprClearStrings();
    std::filesystem::remove_all(root);
}

}  // namespace
