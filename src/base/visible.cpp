// Texts of messages with their invisible bytes written out.
#include "base/visible.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/format.h"
#include "base/text.h"

namespace {

// The code point of the well-formed UTF-8 sequence at p (at most `left`
// bytes) and its length; 0 bytes when p holds none.
struct Zeichen {
    char32_t cp = 0;
    std::size_t laenge = 0;
};

Zeichen dekodiere(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t follow = 0;
    unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        follow = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        follow = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        follow = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    if (left <= follow || p[1] < lo || p[1] > hi) return {};
    for (std::size_t k = 1; k <= follow; ++k) {
        if ((p[k] & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return {cp, follow + 1};
}

// Code points that show as nothing, or as a blank where none is seen.
bool unsichtbar(char32_t cp) {
    return cp <= 0xA0 || cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 ||
           cp == 0x180E || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

std::string escape(const char* fmt, unsigned long v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Bytes of the escape of visibleText that begins at shown[i] (a backslash):
// "\\", "\t", "\r", "\n", or x, u, U with 2, 4, 8 hex digits; 0 where none does.
std::size_t escapeLength(std::string_view shown, std::size_t i) {
    if (i + 1 >= shown.size()) return 0;
    const char e = shown[i + 1];
    if (e == '\\' || e == 't' || e == 'r' || e == 'n') return 2;
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + 2 + digits > shown.size()) return 0;
    for (std::size_t k = i + 2; k < i + 2 + digits; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(shown[k]))) return 0;
    return 2 + digits;
}

// The offset of the first byte of text that must be written out (size()
// when none): a control byte (tab and line feed too unless lines is set), a
// byte that is no well-formed UTF-8, or a code point that shows as nothing
// or as a blank.
std::size_t plainLength(std::string_view text, bool lines) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        if ((c >= 0x20 && c < 0x7F) || (lines && (c == '\t' || c == '\n'))) {
            ++i;
            continue;
        }
        const Zeichen z = c >= 0x80 ? dekodiere(p + i, text.size() - i) : Zeichen{};
        if (z.laenge == 0 || unsichtbar(z.cp)) return i;
        i += z.laenge;
    }
    return text.size();
}

// Every byte of text written out as visibleText writes a text that holds
// one to write out, its backslashes doubled.
std::string writtenOut(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) {
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\t' || c == '\r' || c == '\n') {
            out += c == '\t' ? "\\t" : c == '\r' ? "\\r" : "\\n";
            ++i;
        } else if (const Zeichen z = c >= 0x80 ? dekodiere(p + i, text.size() - i) : Zeichen{}; z.laenge == 0) {
            out += escape("\\x%02lx", c);
            ++i;
        } else if (unsichtbar(z.cp)) {
            out += escape(z.cp > 0xFFFF ? "\\U%08lx" : "\\u%04lx", z.cp);
            i += z.laenge;
        } else {
            out.append(text.substr(i, z.laenge));
            i += z.laenge;
        }
    }
    return out;
}

}  // namespace

std::string visibleText(std::string_view text) {
    return plainLength(text, false) == text.size() ? std::string(text) : writtenOut(text);
}

std::string visibleInQuotes(std::string_view text, char quote) {
    std::string out;
    for (const char c : visibleText(text)) {
        if (c == quote) out += quote;
        out += c;
    }
    return out;
}

std::size_t visibleUnitLength(std::string_view shown, std::size_t i) {
    const std::size_t n =
        shown[i] == '\\' ? std::max<std::size_t>(escapeLength(shown, i), 1) : utf8CharLength(shown, i);
    return std::min(n, shown.size() - i);
}

namespace {

// The one cut of a long text: its start whose shown form (visibleText's
// rule for the whole text, quote doubled) has at most cap bytes, after a
// whole character or escape; cut tells whether any was left out.
struct Excerpt {
    std::string_view kept;  // of the text itself
    std::string shown;      // kept as it is shown, quote doubled
    bool cut = false;
};

Excerpt excerpt(std::string_view text, char quote, std::size_t cap) {
    const bool asIs = plainLength(text, false) == text.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    Excerpt e;
    std::size_t i = 0;
    for (std::size_t n; i < text.size(); i += n) {
        const Zeichen z = p[i] >= 0x80 ? dekodiere(p + i, text.size() - i) : Zeichen{};
        n = z.laenge ? z.laenge : 1;
        std::string unit = asIs ? std::string(text.substr(i, n)) : writtenOut(text.substr(i, n));
        if (quote != 0 && unit.size() == 1 && unit[0] == quote) unit += quote;
        if (e.shown.size() + unit.size() > cap) {
            e.cut = true;
            break;
        }
        e.shown += unit;
    }
    e.kept = text.substr(0, i);
    return e;
}

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

}  // namespace

std::string visibleExcerpt(std::string_view text, char quote, std::size_t cap) {
    Excerpt e = excerpt(text, quote, cap);
    if (e.cut) e.shown += kEllipsis;
    return e.shown;
}

std::string readFaultCell(std::string_view cell, char quote) {
    const Excerpt e = excerpt(cell, quote, kExcerptBytes);
    std::string out = quote ? std::string(1, quote) : std::string();
    for (const char c : e.kept) {
        out += c;
        if (quote != 0 && c == quote) out += quote;
    }
    if (e.cut) out += kEllipsis;
    if (quote) out += quote;
    return out;
}

std::string readFaultText(std::string_view file, uint64_t line, std::string_view text, std::string_view reason) {
    return formatChecked("%s, Zeile %llu: \"%s\": %s", visibleText(file), static_cast<unsigned long long>(line),
                         visibleExcerpt(text), visibleText(reason));
}

bool showsAsIs(std::string_view text) { return plainLength(text, true) == text.size(); }

std::string visibleLines(std::string_view text) { return showsAsIs(text) ? std::string(text) : writtenOut(text); }
