// Command-line option parser with the classic BSD semantics: scanning starts
// at optind (0 is an ordinary index), arguments are never reordered and the
// scan stops at the first operand or at "--".
// Kept in its own namespace so that the C library's getopt and its globals
// never collide with these.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

extern int optind;    // next element of argv to scan
extern int opterr;    // non-zero: print the two error messages
extern int optopt;    // option character examined last
extern char* optarg;  // argument of the option returned last (points into argv)

// The next option character; '?' for an unknown letter or a missing argument
// (':' for a missing argument when optstring begins with ':'); -1 at the end.
int getopt(int argc, char** argv, const char* optstring);

// True when an argument before "--" is "-h" or "--help": the tool then
// prints its help text to standard output and ends with exit code 0.
bool helpAsked(int argc, char** argv);

// A fault of the command line.
struct OptionFault {
    std::string word;      // as typed: "-x", "--bogus", the option of a value, a word after the options
    std::string text;      // the fault in words, naming word
    bool inValue = false;  // found by the tool in an option's value
    bool noValue = false;  // an option without its value, or with an empty one
};

// Takes one option: c is its letter, value its argument (null for none).
// Returns the fault found in the value, or "".
using OptionHandler = std::function<std::string(int c, const char* value)>;

// A tool's scan of its arguments: getopt from argv[0] (optind and opterr set
// to 0), each option handed to take in command-line order. Faults are an
// unknown letter, a word beginning with "--" other than "--" itself, an
// option without its value or with an empty one (take never sees ""), a
// fault returned by take, a word beginning with
// '-' among the operands (unless "--" came first) and any word beyond the
// first maxOperands operands. Returns the faults in the order met; the scan
// ends at the first unless allFaults. Afterwards optind indexes the first operand.
std::vector<OptionFault> scanOptions(int argc, char** argv, const char* optstring, const OptionHandler& take,
                                     int maxOperands = 0, bool allFaults = false);

// scanOptions for a tool that takes no options, only up to maxOperands operands.
std::vector<OptionFault> scanOperands(int argc, char** argv, int maxOperands);

// An option letter as typed ("-x"), the byte itself; refuseCall shows a
// byte that is no printable character visibly ("-\x1b").
std::string optionText(int c);

// A refused call on standard error: usage (the first line of the tool's -h,
// or its synopsis of several lines) and then each fault on a line of its own
// after prefix. A fault is shown visibly (visibleText), so that a word typed
// with a line end or a control byte stays on its line and shows its bytes.
void refuseCall(std::string_view usage, std::string_view prefix, const std::vector<std::string>& faults);
void refuseCall(std::string_view usage, std::string_view prefix, const std::vector<OptionFault>& faults);

// True when text is a whole decimal number (optional sign, digits, nothing
// else) from lo to hi; then it is stored in out.
bool parseInt(const char* text, int lo, int hi, int& out);

// True when text is a whole finite decimal number (optional sign, digits
// with an optional '.' and exponent, nothing else); then it is stored in out.
bool parseReal(const char* text, double& out);

// parseInt for the value of option c: "" when it fits, else the fault naming
// the option and its range.
std::string intOption(int c, const char* text, int lo, int hi, int& out);

// The arguments as a call echoes them: each after a blank, shown visibly
// (visibleText), so that the echo is one line.
std::string argsText(int argc, char** argv);

}  // namespace cli
