// Cell value formatter, digit grouping, tolerant comparison, strprintf, random draws, stopwatch.
#include "base/numfmt.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

#include "base/diag.h"
#include "base/text.h"
#include "base/visible.h"

namespace {

// snprintf into buf; returns the length actually stored (never more than
// size - 1, 0 for an empty buffer).
int storedLength(int n, std::size_t size) {
    if (n < 0 || size == 0) return 0;
    return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int putText(char* buf, std::size_t size, const std::string& text) {
    return static_cast<int>(copyCut(buf, size, text));
}

// True when f holds exactly one conversion, a floating one without '*' or a
// length modifier other than 'l', besides literal text and "%%".
bool singleFloatConversion(const std::string& f) {
    int conversions = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (i + 1 < f.size() && f[i + 1] == '%') { ++i; continue; }
        std::size_t j = i + 1;
        while (j < f.size() && f[j] && std::strchr("-+ #0'", f[j])) ++j;
        while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
        if (j < f.size() && f[j] == '.') {
            ++j;
            while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
        }
        if (j < f.size() && f[j] == 'l') ++j;
        if (j >= f.size() || !f[j] || !std::strchr("eEfFgGaA", f[j])) return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

// Widths and decimals beyond these only add padding or zeros past what any
// output buffer holds (a double's exact decimal expansion ends within 1074
// decimals), but printf would spend seconds on them; a format read from a
// file is held to them.
constexpr long kMaxDecimals = 1100;
constexpr long kMaxWidth = 4096;

// Replaces the digit run [from, to) of f by limit when its value exceeds it.
std::size_t clampDigits(std::string& f, std::size_t from, std::size_t to, long limit) {
    bool big = to - from > 9;
    if (!big && to > from) big = std::stol(f.substr(from, to - from)) > limit;
    if (!big) return to;
    std::string l = std::to_string(limit);
    f.replace(from, to - from, l);
    return from + l.size();
}

// f (one floating conversion, see singleFloatConversion) with its width and
// precision held to the limits above.
std::string boundedConversion(std::string f) {
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (i + 1 < f.size() && f[i + 1] == '%') { ++i; continue; }
        std::size_t j = i + 1;
        while (j < f.size() && std::strchr("-+ #0'", f[j])) ++j;
        std::size_t k = j;
        while (k < f.size() && f[k] >= '0' && f[k] <= '9') ++k;
        j = clampDigits(f, j, k, kMaxWidth);
        if (j < f.size() && f[j] == '.') {
            k = ++j;
            while (k < f.size() && f[k] >= '0' && f[k] <= '9') ++k;
            clampDigits(f, j, k, kMaxDecimals);
        }
        break;
    }
    return f;
}

bool endsInEfg(const std::string& f) {
    return !f.empty() && f[0] == '%' && (f.back() == 'e' || f.back() == 'f' || f.back() == 'g');
}

bool isSignificantForm(const std::string& f) {
    return !f.empty() && f[0] == '%' && f.back() == 'r';
}

// The 15-digit form: fixed notation for 0 and 0.1 <= |v| < 1e15, exponent
// notation otherwise; trailing zeros of the fraction removed, the decimal
// point kept, then a last character that is not a digit dropped.
std::string gcvt15(double v) {
    char e[64];
    std::snprintf(e, sizeof e, "%.14e", v);
    if (!std::isfinite(v)) return e;
    const char* ep = std::strchr(e, 'e');
    int x = ep ? std::atoi(ep + 1) : 0;
    std::string mant, tail;
    if (v == 0 || (x >= -1 && x < 15)) {
        char f[64];
        std::snprintf(f, sizeof f, "%.*f", 14 - x, v);
        mant = f;
    } else {
        mant.assign(e, static_cast<std::size_t>(ep - e));
        tail = ep;
    }
    // The decimal point (the locale's) follows the sign and the digits.
    std::size_t p = mant.find_first_not_of("-0123456789");
    if (p != std::string::npos) {
        std::size_t end = mant.size();
        while (end > p + 1 && mant[end - 1] == '0') --end;
        // A multi-byte decimal point stays whole.
        std::size_t pointEnd = p + 1;
        while (pointEnd < mant.size() && (static_cast<unsigned char>(mant[pointEnd]) & 0xC0) == 0x80) ++pointEnd;
        if (end < pointEnd) end = pointEnd;
        mant.resize(end);
    }
    std::string out = mant + tail;
    if (!out.empty() && (out.back() < '0' || out.back() > '9')) {
        // Drop the decimal point, also when it is a multi-byte character.
        std::size_t n = out.size() - 1;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
        out.resize(n);
    }
    return out;
}

// The current decimal point is '.' (std::to_chars writes only that one).
bool pointIsDot() {
    const char* radix = nl_langinfo(RADIXCHAR);
    return radix && radix[0] == '.' && radix[1] == '\0';
}

// gcvt15 into buf as putText would store it, without the two printf calls:
// std::to_chars with a precision prints as printf does in the "C" locale.
int gcvt15Into(char* buf, std::size_t size, double v) {
    if (!std::isfinite(v) || !pointIsDot()) return putText(buf, size, gcvt15(v));
    char e[64];
    const char* eEnd = std::to_chars(e, e + sizeof e, v, std::chars_format::scientific, 14).ptr;
    const char* ep = std::find(static_cast<const char*>(e), eEnd, 'e');
    int x = 0;
    std::from_chars(ep + (ep[1] == '+' ? 2 : 1), eEnd, x);
    char f[64];
    const char* mant = e;
    const char* mantEnd = ep;
    if (v == 0 || (x >= -1 && x < 15)) {
        mant = f;
        mantEnd = std::to_chars(f, f + sizeof f, v, std::chars_format::fixed, 14 - x).ptr;
    }
    const char* point = std::find(mant, mantEnd, '.');
    if (point != mantEnd) {
        while (mantEnd > point + 1 && mantEnd[-1] == '0') --mantEnd;
    }
    char out[128];
    std::size_t n = static_cast<std::size_t>(mantEnd - mant);
    std::memcpy(out, mant, n);
    if (mant == e) {
        std::memcpy(out + n, ep, static_cast<std::size_t>(eEnd - ep));
        n += static_cast<std::size_t>(eEnd - ep);
    }
    if (n > 0 && (out[n - 1] < '0' || out[n - 1] > '9')) --n;
    return static_cast<int>(copyCut(buf, size, std::string_view(out, n)));
}

}  // namespace

NumberFormatter curried_gcvt(std::string format) {
    if (endsInEfg(format)) {
        if (singleFloatConversion(format)) {
            return [f = boundedConversion(std::move(format))](char* buf, std::size_t size, double v) {
                return storedLength(std::snprintf(buf, size, f.c_str(), v), size);
            };
        }
        // Not a plain floating format: formatted checked, never raw.
        return [f = std::move(format)](char* buf, std::size_t size, double v) {
            return putText(buf, size, formatChecked(f.c_str(), v));
        };
    }
    if (isSignificantForm(format)) {
        // atoi's reading, without its undefined overflow.
        long n = format.size() == 2 ? 15 : std::strtol(format.c_str() + 1, nullptr, 10);
        n = std::clamp(n, -1L, kMaxDecimals + 2);
        return [n = static_cast<int>(n)](char* buf, std::size_t size, double v) {
            return formatSignificant(buf, size, v, n);
        };
    }
    return [](char* buf, std::size_t size, double v) { return gcvt15Into(buf, size, v); };
}

int formatSignificant(char* buf, std::size_t size, double v, int n) {
    n = static_cast<int>(std::clamp(static_cast<long>(n), -1L, kMaxDecimals + 2));
    int m = v < 0 ? n - 2 : n - 1;
    int d = 0;
    double bound = std::pow(10.0, m);
    double a = std::fabs(v);
    while (d < m && !(a > bound)) {
        ++d;
        bound /= 10;
    }
    if (size > 1 && std::isfinite(v) && pointIsDot()) {
        // As printf's "%.*f" writes it; printf still cuts what does not fit.
        const auto r = std::to_chars(buf, buf + size - 1, v, std::chars_format::fixed, d);
        if (r.ec == std::errc()) {
            *r.ptr = '\0';
            return static_cast<int>(r.ptr - buf);
        }
    }
    return storedLength(std::snprintf(buf, size, "%.*f", d, v), size);
}

namespace {

// Text that a page and a console show as it is: no control byte, UTF-8.
bool plainFormatText(const std::string& format) {
    for (const char c : format)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return isUtf8(format);
}

}  // namespace

bool isFloatFormat(const std::string& format) {
    if (format.empty()) return true;
    if (!plainFormatText(format)) return false;
    if (isSignificantForm(format))
        return format.size() == 2 || format.find_first_not_of("0123456789", 1) == format.size() - 1;
    return endsInEfg(format) && singleFloatConversion(format);
}

bool isPrintfFloatFormat(const std::string& format) {
    return plainFormatText(format) && singleFloatConversion(format) && boundedConversion(format) == format;
}

namespace {

bool reportInvalid(bool ok, const char* key, const std::string& format, int level) {
    if (!ok) diag::report(level, "invalid number format for %s: \"%s\"", key ? key : "", visibleInQuotes(format));
    return ok;
}

}  // namespace

bool checkFloatFormatSetting(const char* key, const std::string& format, int level) {
    return reportInvalid(isFloatFormat(format), key, format, level);
}

bool checkPrintfFloatFormatSetting(const char* key, const std::string& format, int level) {
    return reportInvalid(isPrintfFloatFormat(format), key, format, level);
}

int Pic::Format(double value, char* buf, std::size_t size, unsigned decimals) {
    const char* sep = std::localeconv()->thousands_sep;
    if (!sep || !*sep) {
        if (size) std::snprintf(buf, size, "%.*f", static_cast<int>(decimals), value);
        return 0;
    }
    // A multi-byte separator (a narrow no-break space, say) is kept whole.
    std::string group(sep, (static_cast<unsigned char>(sep[0]) < 0x80) ? 1 : std::strlen(sep));
    std::string plain = formatChecked("%.*f", static_cast<int>(decimals), value);

    std::size_t i = 0;
    std::string out;
    if (i < plain.size() && (plain[i] == '-' || plain[i] == '+')) out += plain[i++];
    std::size_t digits = 0;
    while (i + digits < plain.size() && plain[i + digits] >= '0' && plain[i + digits] <= '9') ++digits;
    std::size_t first = digits % 3 == 0 ? 3 : digits % 3;
    for (std::size_t k = 0; k < digits; ++k) {
        if (k >= first && (k - first) % 3 == 0) out += group;
        out += plain[i + k];
    }
    out.append(plain, i + digits, std::string::npos);
    if (out.size() + 1 > size) return -1;
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return 0;
}

std::string Pic::Get(double value, unsigned decimals) {
    char buf[128];
    if (Format(value, buf, sizeof buf, decimals) != 0) return "error in Pic::Get";
    return buf;
}

std::string Pic::Get(std::uint64_t value) { return Get(static_cast<double>(value), 0); }

int fcmp(double a, double b, double eps) {
    double big = std::fabs(a) > std::fabs(b) ? a : b;
    int e = 0;
    std::frexp(big, &e);
    double tol = std::ldexp(eps, e);
    double d = a - b;
    if (d > tol) return 1;
    if (d < -tol) return -1;
    return 0;
}

std::uint32_t powU32(std::uint32_t base, std::uint32_t exp) {
    std::uint32_t r = 1;
    while (exp) {
        if (exp & 1u) r *= base;
        base *= base;
        exp >>= 1;
    }
    return r;
}

namespace numfmt_detail {
std::string cutStrprintf(const std::string& text) {
    thread_local char buf[1024];
    std::size_t n = copyCut(buf, sizeof buf, text);
    return std::string(buf, n);
}
}  // namespace numfmt_detail

namespace {
std::uint32_t deviceSeed() {
    std::random_device rd;
    return rd();
}
std::chrono::steady_clock::time_point processStart() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}
// Takes the start reading while the program loads.
const auto startTaken = processStart();
}  // namespace

std::mt19937 globalRng{deviceSeed()};

double uniformFromDraws(std::uint32_t x1, std::uint32_t x2) {
    double r = (static_cast<double>(x1) + static_cast<double>(x2) * 4294967296.0) / 18446744073709551616.0;
    // Rounding may reach 1.0; the draw stays below it.
    if (r >= 1.0) r = std::nextafter(1.0, 0.0);
    return r * (1.0 - 0.0) + 0.0;
}

double randUniform() {
    std::uint32_t x1 = static_cast<std::uint32_t>(globalRng());
    std::uint32_t x2 = static_cast<std::uint32_t>(globalRng());
    return uniformFromDraws(x1, x2);
}

std::uint32_t randU32() { return static_cast<std::uint32_t>(globalRng()); }

int stopwatchLap(Stopwatch& s) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - processStart());
    int r = static_cast<int>(ms.count());
    s.push_back(r);
    return r;
}

double stopwatchSeconds(const Stopwatch& s) {
    if (s.empty()) return 0.0;
    return (s.back() - s.front()) / 1000.0;
}

namespace {
const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}
}  // namespace

namespace {

// strtod's reading of the number at p, whole and finite.
bool readByStrtod(const char* p, double* out) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || *skipBlanks(end) != 0 || !std::isfinite(v)) return false;
    if (errno == ERANGE && std::fabs(v) > 1.0) return false;  // beyond the range; an underflow is a number
    *out = v;
    return true;
}

bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// std::from_chars reads as strtod does in the "C" locale, correctly rounded
// like it, without its cost; a decimal comma is mapped to the point first.
// A result beyond the range (an overflow, or an underflow that strtod reads
// as a zero) and the texts too long for the copy go to strtod.
bool readFiniteNumber(const char* text, double* out) {
    const char* p = skipBlanks(text);
    const char* digits = p + (*p == '+' || *p == '-');
    const char* radix = nl_langinfo(RADIXCHAR);
    const char mark = radix[0];
    // strtod also takes "inf", "nan" and "0x..": a file's number is decimal.
    const bool decimalStart = (*digits >= '0' && *digits <= '9') || (*digits != 0 && *digits == mark);
    if (!decimalStart || hexPrefix(digits)) return false;
    if ((mark != '.' && mark != ',') || radix[1] != 0) return readByStrtod(p, out);
    // The number runs to the first blank; only blanks may follow it.
    const char* end = digits;
    while (*end && !isLineBlank(*end)) ++end;
    if (*skipBlanks(end) != 0) return false;
    // from_chars takes no '+'.
    const char* first = *p == '+' ? digits : p;
    char mapped[64];
    if (mark == ',') {
        const std::size_t n = static_cast<std::size_t>(end - first);
        if (n > sizeof mapped) return readByStrtod(p, out);
        for (std::size_t i = 0; i < n; ++i) {
            if (first[i] == '.') return false;  // strtod stops there
            mapped[i] = first[i] == ',' ? '.' : first[i];
        }
        first = mapped;
        end = mapped + n;
    }
    double v = 0;
    const auto r = std::from_chars(first, end, v);
    if (r.ec == std::errc::result_out_of_range) return readByStrtod(p, out);
    if (r.ec != std::errc() || r.ptr != end) return false;
    *out = v;
    return true;
}

namespace {

const char* skipDigits(const char* p) {
    while (*p >= '0' && *p <= '9') ++p;
    return p;
}

}  // namespace

// The form checked here, the value bounded by its digits and exponent; what
// could reach the limits of a double, or is written otherwise, is read.
bool isFiniteNumber(const char* text) {
    const char* radix = nl_langinfo(RADIXCHAR);
    const char mark = radix[0];
    double v;
    if ((mark != '.' && mark != ',') || radix[1] != 0) return readFiniteNumber(text, &v);
    // Each test first asks whether the common case (a digit, the end) is at hand.
    const char* p = *text <= ' ' ? skipBlanks(text) : text;
    if (*p < '0') p += *p == '+' || *p == '-';
    const char* whole = p;
    p = skipDigits(p);
    // The magnitude is below 10^scale.
    long scale = p - whole;
    bool digits = p != whole;
    if (*p == mark) {
        const char* part = ++p;
        p = skipDigits(p);
        digits = digits || p != part;
    }
    if (!digits) return false;
    if (*p == 0) return scale <= 300 || readFiniteNumber(text, &v);
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        const bool negative = *q == '-';
        q += *q == '+' || *q == '-';
        const char* exponent = q;
        long e = 0;
        while (*q >= '0' && *q <= '9' && q - exponent < 6) e = e * 10 + (*q++ - '0');
        if (*q >= '0' && *q <= '9') return readFiniteNumber(text, &v);
        // Without digits the 'e' is no part of the number.
        if (q != exponent) {
            scale += negative ? -e : e;
            p = q;
        }
    }
    if (scale > 300) return readFiniteNumber(text, &v);
    return *skipBlanks(p) == 0;
}

std::string decimalMarkNote() {
    const char decimal = *std::localeconv()->decimal_point;
    const char* name = std::setlocale(LC_NUMERIC, nullptr);
    return formatChecked(" (die Ländereinstellung %s erwartet %s als Dezimaltrennzeichen)", name ? name : "",
                         decimal == ',' ? "ein Komma" : "einen Punkt");
}

std::string decimalMarkHint(const char* text) {
    const char decimal = *std::localeconv()->decimal_point;
    const char other = decimal == ',' ? '.' : decimal == '.' ? ',' : 0;
    const char* mark = other ? std::strchr(text, other) : nullptr;
    if (!mark || mark == text || !std::isdigit(static_cast<unsigned char>(mark[-1])) ||
        !std::isdigit(static_cast<unsigned char>(mark[1])))
        return "";
    std::string mapped(text);
    mapped[static_cast<std::size_t>(mark - text)] = decimal;
    double v;
    return readFiniteNumber(mapped.c_str(), &v) ? decimalMarkNote() : "";
}

bool readWholeInteger(const char* text, long long lo, long long hi, long long* out) {
    const char* p = skipBlanks(text);
    const char* digits = p + (*p == '+' || *p == '-');
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || *skipBlanks(end) != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}
