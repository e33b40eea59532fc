// Checked printf-style formatting. Every conversion of the format is checked
// against the arguments actually passed (count, '*' widths, kind); only then is
// each directive handed to snprintf, which keeps the locale's decimal character.
// A mismatch yields the format text with the arguments appended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace fmtc {

enum class Kind : unsigned char { Int, Uint, Float, Text, Char, Pointer };

// A text argument that formatFitted never shortens (markup).
struct WholeText {
    std::string_view text;
};

struct Arg {
    Kind kind;
    bool whole = false;  // a WholeText
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* s;
        const void* p;
    };
    std::size_t len = 0;  // text length (texts need not be zero-terminated)
};

template <class T>
Arg makeArg(const T& v) {
    using D = std::decay_t<T>;
    Arg a{};
    if constexpr (std::is_array_v<T>) {
        a.kind = Kind::Text; a.s = v; a.len = std::char_traits<char>::length(v);
    } else if constexpr (std::is_same_v<D, bool>) {
        a.kind = Kind::Int; a.i = v ? 1 : 0;
    } else if constexpr (std::is_same_v<D, char>) {
        a.kind = Kind::Char; a.i = static_cast<unsigned char>(v);
    } else if constexpr (std::is_enum_v<D>) {
        a.kind = Kind::Int; a.i = static_cast<long long>(v);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = Kind::Int; a.i = v;
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = Kind::Uint; a.u = v;
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = Kind::Float; a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        a.kind = Kind::Text; a.s = v.data(); a.len = v.size();
    } else if constexpr (std::is_same_v<D, WholeText>) {
        a.kind = Kind::Text; a.s = v.text.data(); a.len = v.text.size(); a.whole = true;
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        a.kind = Kind::Text; a.s = v ? v : "(null)"; a.len = std::char_traits<char>::length(a.s);
    } else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>) {
        a.kind = Kind::Pointer; a.p = v;
    } else {
        static_assert(sizeof(D) == 0, "fmtc: unsupported argument type");
    }
    return a;
}

// True when fmt's conversions fit args exactly.
bool check(const char* fmt, const Arg* args, std::size_t n);
// Formats fmt with args; on a mismatch returns fmt with the arguments appended.
std::string format(const char* fmt, const Arg* args, std::size_t n);
// format, shortening text arguments where the result has cap bytes or more
// (see formatFitted).
std::string fitted(std::size_t cap, const char* fmt, const Arg* args, std::size_t n);

}  // namespace fmtc

template <class... A>
std::string formatChecked(const char* fmt, const A&... a) {
    if constexpr (sizeof...(A) == 0) {
        return fmtc::format(fmt, nullptr, 0);
    } else {
        const fmtc::Arg args[] = {fmtc::makeArg(a)...};
        return fmtc::format(fmt, args, sizeof...(A));
    }
}

// formatChecked for a text of at most cap-1 bytes: where the text would be
// longer, its longest text arguments (but no WholeText) are shortened alike,
// each to a start that ends in "…" and is never cut inside a character, an
// escape of visibleText ("\x1b") or an HTML entity ("&quot;"). So a message
// keeps the words of its format, its closing quotes and tags, where a long
// quoted line or cell would push them past the cap. The caller cuts what
// still does not fit (a format longer than cap).
template <class... A>
std::string formatFitted(std::size_t cap, const char* fmt, const A&... a) {
    if constexpr (sizeof...(A) == 0) {
        return fmtc::format(fmt, nullptr, 0);
    } else {
        const fmtc::Arg args[] = {fmtc::makeArg(a)...};
        return fmtc::fitted(cap, fmt, args, sizeof...(A));
    }
}

// Copies at most cap-1 bytes of text into a buffer of cap bytes, never cutting
// a UTF-8 sequence in half; returns the length written.
std::size_t copyCut(char* buf, std::size_t cap, std::string_view text);
