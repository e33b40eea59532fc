// Number formatting and numeric helpers: the value formatter of output cells,
// grouped numbers for summaries, the zero threshold and the guarded divisions,
// rounding with carry, tolerant comparison, strprintf, the process-wide random
// generator and a stopwatch.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"

// Writes a double into buf (capacity size) and returns the length written.
using NumberFormatter = std::function<int(char*, std::size_t, double)>;

// The formatter for a format setting: a printf format ending in e, f or g;
// "%r" or '%' digits 'r' (about n significant digits); anything else 15
// significant digits without a trailing decimal point. Widths above 4096 and
// digit counts above 1100 are held to those bounds (the text beyond them never
// fits an output cell).
NumberFormatter curried_gcvt(std::string format);

// Fixed-point text of v with about n digits (the sign counts as one); n is
// held to at most 1102.
int formatSignificant(char* buf, std::size_t size, double v, int n);

// Format settings from INI files, each checked for its use. The check*
// functions report an invalid one with its key at the given level and return
// false.
// For curried_gcvt (GleitkommaFormat): empty, "%r" / "%<n>r", or a text
// starting with '%' and ending in e, f or g that holds exactly one floating
// conversion.
bool isFloatFormat(const std::string& format);
bool checkFloatFormatSetting(const char* key, const std::string& format, int level = 3);
// For printf with one double (the number formats of value types, FMT_ANZAHL
// and FMT_RATE, which CSV fields and protocol cells print): exactly one
// floating conversion besides literal text and "%%", its width at most 4096
// and its precision at most 1100.
bool isPrintfFloatFormat(const std::string& format);
bool checkPrintfFloatFormatSetting(const char* key, const std::string& format, int level = 3);

// Numbers with the locale's thousands separator.
struct Pic {
    static std::string Get(double value, unsigned decimals);
    static std::string Get(std::uint64_t value);
    // 0, or -1 when the grouped text does not fit in size bytes.
    static int Format(double value, char* buf, std::size_t size, unsigned decimals);
};

constexpr double zeroThreshold() { return 1e-30; }

inline bool isZero(double x) { return std::fabs(x) < 1e-30; }

inline double safeDiv(double a, double b, double dflt) {
    return std::fabs(b) < 1e-30 ? dflt : a / b;
}

// a / b raised to c; 1 for a near-zero b; a quotient that is not positive
// (or NaN) is returned without the power.
inline double safeQuotPow(double a, double b, double c) {
    if (std::fabs(b) < 1e-30) return 1.0;
    double q = a / b;
    return q > 0 ? std::pow(q, c) : q;
}

// Truncation toward zero to a signed 64-bit integer, saturating; NaN gives 0.
inline std::int64_t truncInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Truncation toward zero to a signed 32-bit integer, saturating; NaN gives 0.
inline int truncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

// Numbers read from files. The whole text, blanks around it allowed, must be
// one number: strtod's reading in the current locale, finite and decimal (no
// hexadecimal form, NaN, infinity or value beyond the double range). False,
// with out untouched, for anything else, an empty text included.
bool readFiniteNumber(const char* text, double* out);
// "0x" or "0X" at p: the hexadecimal form that strtod reads and that
// readFiniteNumber refuses.
inline bool hexPrefix(const char* p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }
// hexPrefix after blanks, tabs and a sign.
inline bool hexNumberStart(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return hexPrefix(text + (*text == '+' || *text == '-'));
}
// True exactly when readFiniteNumber reads text; cheaper where the value is
// not needed.
bool isFiniteNumber(const char* text);
// The whole text, blanks around it allowed, as a decimal integer (optional
// sign, digits) within [lo, hi]; false, with out untouched, otherwise.
bool readWholeInteger(const char* text, long long lo, long long hi, long long* out);
// For a text that readFiniteNumber refused: " (die Ländereinstellung <locale>
// erwartet ein Komma als Dezimaltrennzeichen)" (or "einen Punkt") when the text
// is a number written with the other decimal mark (digits on both sides of
// it); "" otherwise. Every reader appends it to its "keine Zahl" message.
std::string decimalMarkHint(const char* text);
// The same note for the decimal mark the current locale expects.
std::string decimalMarkNote();

inline double roundHalfAway(double x) {
    return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
}

// Rounds carry + x and keeps the remainder in carry; x = 0 gives 0.
inline double roundCarry(double& carry, double x) {
    if (x == 0) return 0;
    const double y = carry + x;
    // Well within half a unit of 0 the result is a zero with y's sign and
    // the carry is y: the bits of the rounding below, without its calls.
    if (y > -0.25 && y < 0.25) {
        carry = y;
        return std::signbit(y) ? -0.0 : 0.0;
    }
    const double r = roundHalfAway(y);
    carry = y - r;
    return r;
}

// 1, -1 or 0: a against b with the tolerance eps scaled by the base-2
// exponent of the operand of larger magnitude.
int fcmp(double a, double b, double eps);

// base^exp modulo 2^32.
std::uint32_t powU32(std::uint32_t base, std::uint32_t exp);

namespace numfmt_detail {
std::string cutStrprintf(const std::string& text);
}

// Checked formatting into a text of at most 1023 bytes.
template <class... A>
std::string strprintf(const char* fmt, const A&... a) {
    return numfmt_detail::cutStrprintf(formatChecked(fmt, a...));
}

// Process-wide generator, seeded from std::random_device before main runs.
// Tests may reseed it with globalRng.seed(n).
extern std::mt19937 globalRng;

// Uniform draw in [0, 1) from two generator outputs.
double randUniform();
// The canonical value of two successive outputs, (x1 + x2 * 2^32) / 2^64,
// kept strictly below 1.
double uniformFromDraws(std::uint32_t x1, std::uint32_t x2);
std::uint32_t randU32();

// Clock readings in milliseconds since process start (steady clock).
using Stopwatch = std::vector<int>;
int stopwatchLap(Stopwatch& s);
// (last - first) / 1000; 0 for a stopwatch without readings.
double stopwatchSeconds(const Stopwatch& s);
