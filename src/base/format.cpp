// Checked printf-style formatting: conversions checked against the arguments, then snprintf.
#include "base/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/visible.h"

namespace fmtc {
namespace {

struct Spec {
    std::string flags;   // flags, width and precision as written, '*' kept
    int stars = 0;       // '*' count (width and/or precision)
    char conv = 0;       // conversion character
};

// Widths and precisions above this are refused: a format from a file must
// not make one value cost megabytes.
constexpr long kMaxWidth = 4096;

// Copies a digit run; false when its value exceeds kMaxWidth.
bool digits(const char*& p, std::string& out) {
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > kMaxWidth) return false;
        out += *p++;
    }
    return true;
}

// Parses one directive after '%'; returns the position after it or nullptr.
const char* parseSpec(const char* p, Spec& s) {
    while (*p && std::strchr("-+ #0'", *p)) s.flags += *p++;
    if (*p == '*') { s.flags += *p++; ++s.stars; }
    else if (!digits(p, s.flags)) return nullptr;
    if (*p == '.') {
        s.flags += *p++;
        if (*p == '*') { s.flags += *p++; ++s.stars; }
        else if (!digits(p, s.flags)) return nullptr;
    }
    // Length modifiers are dropped: arguments are widened to one size each.
    while (*p && std::strchr("hlLqjzt", *p)) ++p;
    if (!*p) return nullptr;
    s.conv = *p++;
    return p;
}

bool fits(char conv, Kind k) {
    switch (conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        return k == Kind::Int || k == Kind::Uint || k == Kind::Char;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        return k == Kind::Float;
    case 's':
        return k == Kind::Text;
    case 'c':
        return k == Kind::Char || k == Kind::Int || k == Kind::Uint;
    case 'p':
        return k == Kind::Pointer || k == Kind::Text;
    default:
        return false;
    }
}

bool isIntArg(const Arg& a) { return a.kind == Kind::Int || a.kind == Kind::Uint || a.kind == Kind::Char; }

long long asInt(const Arg& a) { return a.kind == Kind::Uint ? static_cast<long long>(a.u) : a.i; }

void appendArg(std::string& out, const Arg& a) {
    char b[64];
    switch (a.kind) {
    case Kind::Int: case Kind::Char: std::snprintf(b, sizeof b, "%lld", a.i); out += b; break;
    case Kind::Uint: std::snprintf(b, sizeof b, "%llu", a.u); out += b; break;
    case Kind::Float: std::snprintf(b, sizeof b, "%.15g", a.d); out += b; break;
    case Kind::Text: out.append(a.s, a.len); break;
    case Kind::Pointer: std::snprintf(b, sizeof b, "%p", a.p); out += b; break;
    }
}

template <class... T>
void emit(std::string& out, const std::string& f, T... v) {
    int n = std::snprintf(nullptr, 0, f.c_str(), v...);
    if (n <= 0) return;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, f.c_str(), v...);
    out.resize(at + static_cast<std::size_t>(n));
}

// One directive: its '*' values (count of them: 0, 1 or 2), then the value.
template <class T>
void emitWithStars(std::string& out, const std::string& f, int count, const int* stars, T v) {
    if (count == 2) emit(out, f, stars[0], stars[1], v);
    else if (count == 1) emit(out, f, stars[0], v);
    else emit(out, f, v);
}

// What a mismatch shows: the format text with the arguments appended.
std::string mismatchText(const char* fmt, const Arg* args, std::size_t n) {
    std::string out = fmt;
    for (std::size_t i = 0; i < n; ++i) {
        out += i ? ", " : " [";
        appendArg(out, args[i]);
    }
    if (n) out += ']';
    return out;
}

// The '*' values of a directive from args[used..], held to +-kMaxWidth.
void takeStars(const Spec& s, const Arg* args, std::size_t& used, int* stars) {
    for (int i = 0; i < s.stars; ++i) {
        long long v = asInt(args[used++]);
        stars[i] = static_cast<int>(v < -kMaxWidth ? -kMaxWidth : v > kMaxWidth ? kMaxWidth : v);
    }
}

// One checked directive with its argument, each value widened to the size
// that the rebuilt directive names.
void emitDirective(std::string& out, const Spec& s, const int* stars, const Arg& a) {
    std::string f = "%" + s.flags;
    switch (s.conv) {
    case 'd': case 'i':
        f += "ll"; f += s.conv;
        emitWithStars(out, f, s.stars, stars, asInt(a));
        break;
    case 'u': case 'o': case 'x': case 'X':
        f += "ll"; f += s.conv;
        emitWithStars(out, f, s.stars, stars, static_cast<unsigned long long>(asInt(a)));
        break;
    case 'c':
        f += 'c';
        emitWithStars(out, f, s.stars, stars, static_cast<int>(asInt(a)));
        break;
    case 's': {
        // Texts carry their length, so precision and width go through %.*s.
        std::string t(a.s, a.len);
        f += 's';
        emitWithStars(out, f, s.stars, stars, t.c_str());
        break;
    }
    case 'p':
        f += 'p';
        emitWithStars(out, f, s.stars, stars, a.kind == Kind::Text ? static_cast<const void*>(a.s) : a.p);
        break;
    default:
        f += s.conv;
        emitWithStars(out, f, s.stars, stars, a.d);
        break;
    }
}

// The end of a shortened text.
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

bool isEntityChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// Bytes of the unit that begins at t[i]: an HTML entity, else a character
// or an escape of visibleText.
std::size_t unitLength(std::string_view t, std::size_t i) {
    if (t[i] == '&') {
        std::size_t k = i + 1;
        while (k < t.size() && k - i < 10 && isEntityChar(t[k])) ++k;
        if (k < t.size() && t[k] == ';' && k > i + 1) return k - i + 1;
    }
    return visibleUnitLength(t, i);
}

// The longest start of t of at most limit bytes that ends between units.
std::size_t startLength(std::string_view t, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t n; i < t.size() && i + (n = unitLength(t, i)) <= limit; i += n) {}
    return i;
}

bool shortenable(const Arg& a) { return a.kind == Kind::Text && !a.whole; }

// Bytes saved when every shortenable text longer than limit and the
// ellipsis is cut to limit and the ellipsis.
std::size_t savedBy(const Arg* args, std::size_t n, std::size_t limit) {
    std::size_t saved = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (shortenable(args[i]) && args[i].len > limit + kEllipsis.size())
            saved += args[i].len - limit - kEllipsis.size();
    return saved;
}

// The largest length limit of the texts that saves need bytes; 0 when none does.
std::size_t commonLimit(const Arg* args, std::size_t n, std::size_t need) {
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (shortenable(args[i])) hi = std::max(hi, args[i].len);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (savedBy(args, n, mid) >= need) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

std::string fitted(std::size_t cap, const char* fmt, const Arg* args, std::size_t n) {
    std::string out = format(fmt, args, n);
    if (cap == 0 || out.size() < cap) return out;
    const std::size_t limit = commonLimit(args, n, out.size() - (cap - 1));
    std::vector<Arg> shortArgs(args, args + n);
    std::vector<std::string> texts(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Arg& a = args[i];
        if (!shortenable(a) || a.len <= limit + kEllipsis.size()) continue;
        const std::string_view text(a.s, a.len);
        texts[i].assign(text.substr(0, startLength(text, limit))).append(kEllipsis);
        shortArgs[i].s = texts[i].data();
        shortArgs[i].len = texts[i].size();
    }
    return format(fmt, shortArgs.data(), n);
}

bool check(const char* fmt, const Arg* args, std::size_t n) {
    std::size_t used = 0;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') { ++p; continue; }
        Spec s;
        const char* q = parseSpec(p + 1, s);
        if (!q) return false;
        for (int i = 0; i < s.stars; ++i) {
            if (used >= n || !isIntArg(args[used])) return false;
            ++used;
        }
        if (used >= n || !fits(s.conv, args[used].kind)) return false;
        ++used;
        p = q - 1;
    }
    return used == n;
}

std::string format(const char* fmt, const Arg* args, std::size_t n) {
    if (!fmt) fmt = "";
    if (!check(fmt, args, n)) return mismatchText(fmt, args, n);
    std::string out;
    std::size_t used = 0;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') { out += *p; continue; }
        if (p[1] == '%') { out += '%'; ++p; continue; }
        Spec s;
        const char* q = parseSpec(p + 1, s);
        int stars[2] = {0, 0};
        takeStars(s, args, used, stars);
        emitDirective(out, s, stars, args[used++]);
        p = q - 1;
    }
    return out;
}

}  // namespace fmtc

std::size_t copyCut(char* buf, std::size_t cap, std::string_view text) {
    if (cap == 0) return 0;
    std::size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return n;
}
