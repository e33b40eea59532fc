// The program's own BSD-style getopt.
#include "model/getopt.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/visible.h"

namespace cli {

// Scan state shared by the whole process, so two scans cannot run side by side. optind moves on
// only when an element is used up: in "-ab" it is the same after a as before it, and steps on
// after b.
int optind = 1;
int opterr = 1;
int optopt = 0;
char* optarg = nullptr;

namespace {

// place points here between elements, so *place can be read at any time without a null test.
const char kEmpty[] = "";
const char* place = kEmpty;  // rest of the element being scanned
// Where the last call left the scan; a call with another argv or optind
// starts afresh, so a scan left inside an element never resumes on stale text.
char** lastArgv = nullptr;
int lastOptind = -1;

const char* progName(char** argv) {
    return argv && argv[0] ? argv[0] : "";
}

// Opens a new element only when place is used up, otherwise reads the next letter of the current
// one. At the end optind is left on the first operand, or just after an element that begins with
// "--".
int scan(int argc, char** argv, const char* optstring) {
    if (!*place) {
        if (optind < 0 || optind >= argc || !argv[optind] || argv[optind][0] != '-') {
            place = kEmpty;
            return -1;
        }
        place = argv[optind];
        if (place[1] == '-') {
            ++optind;
            place = kEmpty;
            return -1;
        }
        if (place[1] != '\0') ++place;  // a lone "-" is scanned at its '-'
    }
    const char c = *place++;
    optopt = static_cast<signed char>(c);
    // ':' marks letters with an argument in optstring, so it must not match as a letter itself.
    const char* oli = c == ':' ? nullptr : std::strchr(optstring, c);
    if (!oli) {
        // A lone "-" that is not listed as a letter ends the scan with optind still on it, so it
        // counts as an operand.
        if (c == '-') {
            place = kEmpty;
            return -1;
        }
        // Steps on only if the unknown letter was the last of its element: after the x of "-xb"
        // the next call goes on with b.
        if (!*place) ++optind;
        if (opterr && *optstring != ':')
            std::fprintf(stderr, "%s: illegal option -- %c\n", progName(argv), c);
        return '?';
    }
    if (oli[1] != ':') {
        optarg = nullptr;
        if (!*place) ++optind;
        // Without the cast a byte 0xFF would come out as -1, the end mark, where char is signed.
        return static_cast<unsigned char>(c);
    }
    if (*place) {
        // The rest of the element is the argument, so "-n5" gives "5". Otherwise the whole next
        // element is taken, even one beginning with '-', as in "-n -5".
        optarg = const_cast<char*>(place);
    } else if (++optind >= argc) {
        // optind has already passed the last element, so the next call returns -1.
        place = kEmpty;
        if (*optstring == ':') return ':';
        if (opterr) std::fprintf(stderr, "%s: option requires an argument -- %c\n", progName(argv), c);
        return '?';
    } else {
        optarg = argv[optind];
    }
    place = kEmpty;
    ++optind;
    return static_cast<unsigned char>(c);
}

}  // namespace

int getopt(int argc, char** argv, const char* optstring) {
    if (argv != lastArgv || optind != lastOptind) place = kEmpty;
    const int r = scan(argc, argv, optstring);
    lastArgv = argv;
    lastOptind = optind;
    return r;
}

// Compares whole words only: "-vh" does not count, while a "-h" standing as the value of another
// option does.
bool helpAsked(int argc, char** argv) {
    for (int i = 0; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    }
    return false;
}

namespace {

bool startsWithDashes(const char* word) { return word[0] == '-' && word[1] == '-'; }

// A word as typed; refuseCall shows it visibly.
OptionFault unknown(const std::string& word) { return {word, "unbekannte Option " + word}; }
OptionFault unknownLetter(int c) { return {optionText(c), "unbekannte Option " + optionText(c)}; }

OptionFault noValue(int c) { return {optionText(c), "Option " + optionText(c) + " ohne Wert", false, true}; }

// The first fault of the words left after the options.
void operandFaults(int argc, char** argv, int maxOperands, bool afterDashes, std::vector<OptionFault>& faults) {
    for (int i = optind; i < argc && argv[i]; ++i) {
        const std::string w = argv[i];
        // A lone "-" has size 1 and passes as an operand. i - optind is the position among the
        // operands: with maxOperands at 2, the third word has position 2 and is the first one too
        // many.
        if (!afterDashes && w.size() > 1 && w[0] == '-') faults.push_back(unknown(w));
        else if (i - optind >= maxOperands)
            faults.push_back({w, "Argument " + w + (maxOperands == 0 ? " ist keine Option" : " zu viel")});
        else continue;
        return;
    }
}

}  // namespace

std::vector<OptionFault> scanOptions(int argc, char** argv, const char* optstring, const OptionHandler& take,
                                     int maxOperands, bool allFaults) {
    // A leading ':' tells a missing value from an unknown letter.
    const std::string letters = *optstring == ':' ? optstring : std::string(":") + optstring;
    std::vector<OptionFault> faults;
    // argv[0] is scanned like any other argument, so a program name must not stand there. getopt's
    // own messages are turned off because the faults are collected instead.
    optind = 0;
    opterr = 0;
    bool afterDashes = false;
    while (allFaults || faults.empty()) {
        // getopt ends at every "--word"; only "--" alone ends the options here.
        if (optind < argc && argv[optind] && startsWithDashes(argv[optind])) {
            if (argv[optind][2] == '\0') {
                // Lets operandFaults accept words that begin with '-'.
                afterDashes = true;
                ++optind;
                break;
            }
            // Steps over the word, so that with allFaults the options after it are still scanned.
            faults.push_back(unknown(argv[optind++]));
            continue;
        }
        // -1 leaves optind on the first word that is no option, where operandFaults takes over. A
        // '-' inside a cluster such as "-a-" also ends the scan, and that word is then reported as
        // unknown.
        const int c = getopt(argc, argv, letters.c_str());
        if (c == -1) break;
        // For ':' and '?' the return value is only a mark, and the letter has to be read from
        // optopt.
        if (c == ':') faults.push_back(noValue(optopt));
        else if (c == '?') faults.push_back(unknownLetter(optopt));
        else if (optarg && !*optarg) faults.push_back(noValue(c));
        else if (std::string fault = take(c, optarg); !fault.empty()) faults.push_back({optionText(c), fault, true});
    }
    if (allFaults || faults.empty()) operandFaults(argc, argv, maxOperands, afterDashes, faults);
    return faults;
}

std::vector<OptionFault> scanOperands(int argc, char** argv, int maxOperands) {
    // With no letters given, any option letter is an unknown one, so the handler is never called.
    return scanOptions(argc, argv, "", [](int, const char*) { return std::string(); }, maxOperands);
}

// Gets the letter unsigned from getopt's return value or signed from optopt; the cast to char
// yields the same byte for both.
std::string optionText(int c) { return std::string("-") + static_cast<char>(c); }

void refuseCall(std::string_view usage, std::string_view prefix, const std::vector<std::string>& faults) {
    std::string text(usage);
    if (text.empty() || text.back() != '\n') text += '\n';
    for (const std::string& f : faults) text.append(prefix).append(visibleText(f)) += '\n';
    std::fputs(text.c_str(), stderr);
}

void refuseCall(std::string_view usage, std::string_view prefix, const std::vector<OptionFault>& faults) {
    std::vector<std::string> texts;
    for (const OptionFault& f : faults) texts.push_back(f.text);
    refuseCall(usage, prefix, texts);
}

bool parseInt(const char* text, int lo, int hi, int& out) {
    if (!text) return false;
    const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
    // strtoll would skip leading blanks by itself; asking for a digit right after the sign turns
    // down " 5", "+-5" and the empty text.
    if (*digits < '0' || *digits > '9') return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older ERANGE would spoil the test
    // below.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // *end turns down trailing text such as "12x". The range is tested on the long long, before
    // the narrowing to int, and out stays untouched on failure.
    if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool parseReal(const char* text, double& out) {
    if (!text) return false;
    const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Also keeps out "inf" and "nan", which from_chars would accept. ".5" passes, a lone "." does
    // not.
    if (!digit(digits[0]) && !(digits[0] == '.' && digit(digits[1]))) return false;
    const char* start = *text == '+' ? text + 1 : text;  // from_chars takes no '+'
    const char* end = start + std::strlen(start);
    double v = 0;
    const std::from_chars_result r = std::from_chars(start, end, v);
    // A number too large for a double, such as 1e400, sets r.ec and is refused, not clamped.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

std::string intOption(int c, const char* text, int lo, int hi, int& out) {
    if (parseInt(text, lo, hi, out)) return {};
    return "Option " + optionText(c) + " " + (text ? text : "") + ": ganze Zahl von " + std::to_string(lo) +
           " bis " + std::to_string(hi) + " erwartet";
}

std::string argsText(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc && argv[i]; ++i) text += " " + visibleText(argv[i]);
    return text;
}

}  // namespace cli
