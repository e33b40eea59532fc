/*
 * Drives the command line functions of cli with tables of argument lists and expected results:
 * getopt, which takes one option per call, scanOptions, which goes through a whole list, hands
 * options to a callback and collects faults, the number parsers, and the functions that make typed
 * bytes visible. The scanner keeps its position in globals, so a test that calls getopt itself
 * first sets optind to 0. The lists hold no program name; element 0 is already the first argument.
 * Faults keep the bytes as typed and are escaped when refuseCall prints them.
 */
#include "model/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Step {
    int ret;
    const char* arg;  // expected optarg, nullptr for none
    // Value after the call. Inside a group it stays on the element until the last letter is used:
    // -pvm1 gives 0 after p and 1 after v.
    int optind;
};

struct Case {
    const char* name;
    const char* optstring;
    std::vector<std::string> args;
    std::vector<Step> steps;  // the last step is the -1 (or the last call made)
    int optopt;               // checked when not 0
};

// Owns copies of the words and offers them as a writable argv. The pointers lead into store_, so
// store_ must not change after construction, and a copied Argv would still point into its source.
// The closing null is not counted in argc, so an empty list gives argc 0 and a null first element.
class Argv {
public:
    explicit Argv(const std::vector<std::string>& a) : store_(a) {
        for (auto& s : store_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

// Letters followed by a colon (d, l, o, v, w) need a value; c and p take none.
const char* kVorcor = "cd:l:o:pv:w:";

TEST(Getopt, Table) {
    // What ends a scan decides where optind stops: "--" and "--foo" are used up and leave 1, while
    // a lone dash or a plain word stays unread and leaves 0. A leading colon in the option string
    // turns the result for a missing value from '?' into ':'.
    const Case cases[] = {
        {"separate elements", kVorcor, {"-p", "-v", "m1", "rest"}, {{'p', nullptr, 1}, {'v', "m1", 3}, {-1, nullptr, 3}}, 0},
        {"grouped with argument", kVorcor, {"-pvm1"}, {{'p', nullptr, 0}, {'v', "m1", 1}, {-1, nullptr, 1}}, 0},
        {"argument looks like option", kVorcor, {"-v", "-p"}, {{'v', "-p", 2}, {-1, nullptr, 2}}, 0},
        {"unknown letter", kVorcor, {"-x"}, {{'?', nullptr, 1}}, 'x'},
        {"unknown letter inside group", kVorcor, {"-xp"}, {{'?', nullptr, 0}, {'p', nullptr, 1}}, 'p'},
        {"missing argument", kVorcor, {"-p", "-v"}, {{'p', nullptr, 1}, {'?', nullptr, 2}}, 'v'},
        {"missing argument, colon", ":v:", {"-v"}, {{':', nullptr, 1}}, 'v'},
        {"colon is never an option", "a:", {"-:"}, {{'?', nullptr, 1}}, ':'},
        {"double dash ends", kVorcor, {"--", "-p"}, {{-1, nullptr, 1}}, 0},
        {"double dash with text ends", kVorcor, {"--foo", "-p"}, {{-1, nullptr, 1}}, 0},
        {"lone dash is an operand", kVorcor, {"-", "-p"}, {{-1, nullptr, 0}}, 0},
        {"stops at first operand", kVorcor, {"file", "-p"}, {{-1, nullptr, 0}}, 0},
        {"empty vector", kVorcor, {}, {{-1, nullptr, 0}}, 0},
        {"double colon is plain argument", "a::", {"-a", "x"}, {{'a', "x", 2}, {-1, nullptr, 2}}, 0},
        {"zrgem options", "a:l:o:r", {"-r", "-ofoo", "-l", "de", "in"}, {{'r', nullptr, 1}, {'o', "foo", 2}, {'l', "de", 4}, {-1, nullptr, 4}}, 0},
    };
    for (const auto& c : cases) {
        Argv a(c.args);
        cli::optind = 0;
        cli::opterr = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            int r = cli::getopt(a.argc(), a.argv(), c.optstring);
            EXPECT_EQ(r, s.ret) << c.name << " step " << i;
            EXPECT_EQ(cli::optind, s.optind) << c.name << " step " << i;
            // The null in a step is compared too: after an option without a value optarg must be
            // null, so no value of an earlier option lingers. After an error or the end optarg is
            // left unchecked.
            if (r != -1 && r != '?' && r != ':') {
                EXPECT_STREQ(cli::optarg, s.arg) << c.name << " step " << i;
            }
        }
        // Read once after the last step, and optopt follows good letters as well: for -xp it holds
        // 'p', not the unknown 'x' of the first call.
        if (c.optopt) {
            EXPECT_EQ(cli::optopt, c.optopt) << c.name;
        }
    }
}

TEST(Getopt, ArgumentPointsIntoArgv) {
    Argv a({"-pvm1"});
    cli::optind = 0;
    cli::opterr = 0;
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), 'p');
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), 'v');
    // The value is no copy: it starts after '-', 'p' and 'v' in the same element, hence offset 3,
    // and lives only as long as the argument list.
    EXPECT_EQ(cli::optarg, a.argv()[0] + 3);
}

TEST(Getopt, SilentWithOpterrZeroAndPrintsOtherwise) {
    Argv a({"-x", "-v"});
    cli::optind = 0;
    cli::opterr = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    cli::optind = 0;
    cli::opterr = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    // Both messages begin with element 0, normally the program name and here "-x", even though the
    // second one is about "-v".
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "-x: illegal option -- x\n-x: option requires an argument -- v\n");
    cli::opterr = 0;
}

TEST(Getopt, NewScanAfterAbandonedGroupStartsClean) {
    Argv a({"-xp"});
    cli::optind = 0;
    cli::opterr = 0;
    // The unknown x leaves the scan before p in the old element. Setting optind to 0 must drop
    // that inner position too, or the next call would go on in the first list instead of reading
    // -w.
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');  // scan left inside "-xp"
    Argv b({"-w", "dir"});
    cli::optind = 0;
    EXPECT_EQ(cli::getopt(b.argc(), b.argv(), kVorcor), 'w');
    EXPECT_STREQ(cli::optarg, "dir");
    EXPECT_EQ(cli::getopt(b.argc(), b.argv(), kVorcor), -1);
    EXPECT_EQ(cli::optind, 2);
}

// The scan of a tool's arguments: what the handler saw and every fault.
TEST(ScanOptions, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int maxOperands;
        // When false the scan ends at its first fault, so options behind it never reach the
        // handler; when true it goes on and gathers the rest.
        bool allFaults;
        std::string taken;                // "letter=value " per option handed over
        std::vector<std::string> faults;  // word: text
        int optind;                       // checked when there is no fault
    };
    // With maxOperands 0 each plain word is a fault, even after "--". With operands allowed,
    // optind ends on the first of them: 1 for "-p a b" and also for "-- -p b". Once an operand has
    // come, a word with a dash is refused even if its letter is known, as in "a -p".
    const Case cases[] = {
        {"options only", {"-p", "-v", "m1", "-dx"}, 0, false, "p v=m1 d=x ", {}, 4},
        {"double dash alone ends", {"-p", "--"}, 0, false, "p ", {}, 2},
        {"word after double dash", {"-p", "--", "-v"}, 0, false, "p ", {"-v: Argument -v ist keine Option"}, 0},
        {"word option", {"-v", "m1", "--bogus", "-x"}, 0, false, "v=m1 ", {"--bogus: unbekannte Option --bogus"}, 0},
        {"every fault", {"-v", "m1", "--bogus", "-x", "-p", "rest"}, 0, true, "v=m1 p ",
         {"--bogus: unbekannte Option --bogus", "-x: unbekannte Option -x", "rest: Argument rest ist keine Option"}, 0},
        {"--help is a word too", {"--he"}, 0, false, "", {"--he: unbekannte Option --he"}, 0},
        {"missing value", {"-p", "-v"}, 0, false, "p ", {"-v: Option -v ohne Wert"}, 0},
        {"empty value", {"-v", "", "-p"}, 0, false, "", {"-v: Option -v ohne Wert"}, 0},
        {"empty value, every fault", {"-p", "-d", "", "-v", "m1", "-w", ""}, 0, true, "p v=m1 ",
         {"-d: Option -d ohne Wert", "-w: Option -w ohne Wert"}, 0},
        {"value may begin with dashes", {"-v", "--x"}, 0, false, "v=--x ", {}, 2},
        {"fault of the handler", {"-w", "bad", "-p"}, 0, false, "w=bad ", {"-w: w bad"}, 0},
        {"stray word", {"-p", "extra"}, 0, false, "p ", {"extra: Argument extra ist keine Option"}, 0},
        {"lone dash is a word", {"-"}, 0, false, "", {"-: Argument - ist keine Option"}, 0},
        {"operands", {"-p", "a", "b"}, 2, false, "p ", {}, 1},
        {"one operand too many", {"a", "b", "c"}, 2, false, "", {"c: Argument c zu viel"}, 0},
        {"option among operands", {"a", "-p"}, 2, false, "", {"-p: unbekannte Option -p"}, 0},
        {"option after double dash is an operand", {"--", "-p", "b"}, 2, false, "", {}, 1},
        // A fault keeps the word as typed: refuseCall shows it visibly.
        {"word with a line end", {"-p", "x\ny"}, 0, false, "p ", {"x\ny: Argument x\ny ist keine Option"}, 0},
        {"word option with escape", {"--\x1b[2J"}, 0, false, "", {"--\x1b[2J: unbekannte Option --\x1b[2J"}, 0},
        {"unknown letter", {"-\x1b"}, 0, false, "", {"-\x1b: unbekannte Option -\x1b"}, 0},
        {"operand too many", {"a", "b", "c\xc2\xa0"}, 2, false, "", {"c\xc2\xa0: Argument c\xc2\xa0 zu viel"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Argv a(c.args);
        std::string taken;
        // Notes the option before judging it, so a refused "-w bad" still shows up in taken. The
        // value is null for letters without one; the comparison is reached only for w, which has a
        // value whenever the handler is called. An empty return means accepted.
        auto take = [&](int letter, const char* value) -> std::string {
            taken += std::string(1, static_cast<char>(letter)) + (value ? std::string("=") + value : "") + " ";
            return letter == 'w' && std::string(value) == "bad" ? "w bad" : "";
        };
        // optind is not reset here and still holds what the case before left, so scanOptions has
        // to start its scan from the beginning by itself.
        const auto faults = cli::scanOptions(a.argc(), a.argv(), kVorcor, take, c.maxOperands, c.allFaults);
        EXPECT_EQ(taken, c.taken);
        std::vector<std::string> got;
        for (const auto& f : faults) got.push_back(f.word + ": " + f.text);
        EXPECT_EQ(got, c.faults);
        if (c.faults.empty()) {
            EXPECT_EQ(cli::optind, c.optind);
        }
    }
}

TEST(ScanOptions, FaultsOfTheHandlerAreMarkedAsValueFaults) {
    Argv a({"-w", "bad", "-x", "-v", "", "-d"});
    // Refuses whatever it gets, yet only -w reaches it: x is unknown, v has an empty value and d
    // none at all. Hence just the first of the four faults is marked inValue.
    auto refuse = [](int, const char*) { return std::string("no"); };
    const auto faults = cli::scanOptions(a.argc(), a.argv(), kVorcor, refuse, 0, true);
    // The checks below index up to 3, so a shorter list must stop the test here.
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_TRUE(faults[0].inValue);
    EXPECT_EQ(faults[0].word, "-w");
    EXPECT_FALSE(faults[1].inValue);
    EXPECT_FALSE(faults[1].noValue);
    for (int k : {2, 3}) {  // an empty value and a missing one alike
        EXPECT_TRUE(faults[k].noValue);
        EXPECT_FALSE(faults[k].inValue);
    }
}

TEST(IntOption, RangeAndForm) {
    struct Case {
        const char* text;
        int lo, hi;
        bool ok;
        int value;
    } cases[] = {
        {"0", 0, 3, true, 0},
        {"3", 0, 3, true, 3},
        {"+2", 0, 3, true, 2},
        {"-5", -5, 5, true, -5},
        {"2147483647", 0, 2147483647, true, 2147483647},
        {"-2147483648", -2147483647 - 1, 0, true, -2147483647 - 1},
        {"4", 0, 3, false, 0},
        {"-1", 0, 3, false, 0},
        {"99999999999", 0, 2147483647, false, 0},
        {"99999999999999999999999", 0, 2147483647, false, 0},
        {"", 0, 3, false, 0},
        {"x", 0, 3, false, 0},
        {"1x", 0, 3, false, 0},
        {" 1", 0, 3, false, 0},
        {"1 ", 0, 3, false, 0},
        {"-", 0, 3, false, 0},
        {"0x1", 0, 3, false, 0},
    };
    // The refused rows cover what a lenient number reader would let through: blanks before or
    // after, trailing letters, a hex prefix, and values beyond int or beyond 64 bits. The lowest
    // int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted row yields -99, so an unwanted write to v shows.
        int v = -99;
        EXPECT_EQ(cli::parseInt(c.text, c.lo, c.hi, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : -99);  // a refused text leaves the value
    }
    // The result is the message, empty on success. It names the letter, the text as typed (the tab
    // below stays a tab) and the allowed range, and v keeps its 7 until a text is accepted.
    int v = 7;
    EXPECT_EQ(cli::intOption('O', "99999999999", 0, 999, v), "Option -O 99999999999: ganze Zahl von 0 bis 999 erwartet");
    EXPECT_EQ(v, 7);
    EXPECT_EQ(cli::intOption('O', "1\t2", 0, 999, v), "Option -O 1\t2: ganze Zahl von 0 bis 999 erwartet");
    EXPECT_EQ(cli::intOption('V', "2", 0, 3, v), "");
    EXPECT_EQ(v, 2);
    EXPECT_EQ(cli::parseInt(nullptr, 0, 3, v), false);
}

// The arguments of a call as its echo shows them: one line.
TEST(ArgsText, EachArgumentVisibleAfterABlank) {
    Argv a({"-v", "m\n1", "\x1b[31m", "a\\b", "c\\d\x1b", ""});
    // Escaping is decided for each argument: a\b has nothing to hide and keeps its single
    // backslash, while in the argument with the escape byte the backslash is doubled so that it
    // can't be mistaken for the start of an escape. The empty argument leaves only its blank at
    // the end.
    EXPECT_EQ(cli::argsText(a.argc(), a.argv()), " -v m\\n1 \\x1b[31m a\\b c\\\\d\\x1b ");
    EXPECT_EQ(cli::argsText(0, a.argv()), "");
}

TEST(ParseReal, WholeFiniteText) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"5", true, 5},      {"-2.5", true, -2.5}, {"+0.25", true, 0.25}, {".5", true, 0.5},
        {"1e3", true, 1000}, {"7.", true, 7},      {"nan", false, 0},     {"inf", false, 0},
        {"-inf", false, 0},  {"1e999", false, 0},  {"5x", false, 0},      {"", false, 0},
        {" 5", false, 0},    {"5 ", false, 0},     {"0x10", false, 0},    {"+-5", false, 0},
        {".", false, 0},     {"-", false, 0},      {"1,5", false, 0},     {"e5", false, 0},
    };
    // Text must be used up completely and give a finite number: 1e999 overflows and is refused
    // like the words inf and nan. A point may lack digits on one side, but not on both, and a
    // comma is not a decimal point.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -99;
        EXPECT_EQ(cli::parseReal(c.text, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : -99);  // a refused text leaves the value
    }
    double v = 0;
    EXPECT_FALSE(cli::parseReal(nullptr, v));
}

TEST(OptionText, TheByteAsTyped) {
    EXPECT_EQ(cli::optionText('x'), "-x");
    EXPECT_EQ(cli::optionText(0x1b), "-\x1b");
    // A byte above 127 arrives negative where char is signed: -61 is 256 - 61 = 195, the byte
    // 0xc3.
    EXPECT_EQ(cli::optionText(-61), "-\xc3");
}

// A refused call: the usage, then each fault on a line of its own, every
// byte of the fault visible, so that no typed word breaks or hides a line.
TEST(RefuseCall, UsageThenEachFaultVisibly) {
    const struct {
        const char* name;
        std::string usage, prefix;
        std::vector<std::string> faults;
        std::string err;
    } cases[] = {
        {"two faults", "usage: t [-a]", "t: ", {"unbekannte Option -\x1b", "Argument x\ny ist keine Option"},
         "usage: t [-a]\nt: unbekannte Option -\\x1b\nt: Argument x\\ny ist keine Option\n"},
        {"synopsis of two lines", "usage: t -s base\n       [-l]\n", "", {"Error: t Wrong Argument -\xc3"},
         "usage: t -s base\n       [-l]\nError: t Wrong Argument -\\xc3\n"},
        {"backslash, CR, ESC", "usage: t", "t: ", {"Argument a\\b\r\x1b[31m ist keine Option"},
         "usage: t\nt: Argument a\\\\b\\r\\x1b[31m ist keine Option\n"},
    };
    // The usage is printed as it stands, inner line breaks included, and gets a line end only if
    // it has none. The faults are escaped, each with the prefix in front, which may be empty. In
    // the last case the backslash is doubled because the same text also holds bytes that need
    // escaping.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        cli::refuseCall(c.usage, c.prefix, c.faults);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    // The faults of a scan, in their order.
    Argv a({"-\x1b", "--x\ty", "-v"});
    const auto faults = cli::scanOptions(a.argc(), a.argv(), kVorcor, [](int, const char*) { return std::string(); },
                                         0, true);
    testing::internal::CaptureStderr();
    cli::refuseCall("usage: t", "t: ", faults);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "usage: t\nt: unbekannte Option -\\x1b\nt: unbekannte Option --x\\ty\nt: Option -v ohne Wert\n");
}

}  // namespace
