// Text encodings, hex escapes, byte-order marks and the file-name part of a path.
#include "base/text.h"

#include <cstring>

#include "base/appini.h"

namespace {

// Converts short texts between UTF-8, Latin-1, Windows-1252, code page 850 and plain ASCII, and
// handles byte-order marks, lines, table rows and file names. The converters walk bytes as
// unsigned values and append to a new string; the two for German letters share one table and one
// loop and differ only in what they append per match. The stream functions look ahead by reading
// bytes and pushing them back, so a refused push-back has its own result or ends the line. No
// state is kept between calls except the stream's own position.
struct Letter {
    unsigned char second;  // byte after 0xC3
    const char* ascii;
    char cp850;
};

// Each entry stands for the pair 0xC3 and `second`; the pair C3 A4 becomes "ae" or the single byte
// 84.
constexpr Letter letters[] = {
    {0x84, "Ae", '\x8E'}, {0x96, "Oe", '\x99'}, {0x9C, "Ue", '\x9A'}, {0x9F, "ss", '\xE1'},
    {0xA4, "ae", '\x84'}, {0xB6, "oe", '\x94'}, {0xBC, "ue", '\x81'},
};

// Returns a pointer into the static table, or null when the byte after 0xC3 belongs to another
// character.
const Letter* findLetter(unsigned char second) {
    for (const Letter& l : letters)
        if (l.second == second) return &l;
    return nullptr;
}

// `put` appends the replacement for one table letter, everything else is copied here. A null text
// gives an empty string.
template <class Put>
std::string convertLetters(const char* text, Put put) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        if (static_cast<unsigned char>(*p) != 0xC3) { out += *p; continue; }
        // A 0xC3 right before the terminator is copied alone; without the break, the extra step
        // below would carry p past the end.
        if (!p[1]) { out += *p; break; }
        if (const Letter* l = findLetter(static_cast<unsigned char>(p[1]))) put(out, *l);
        else { out += p[0]; out += p[1]; }
        // Skips the second byte of the pair; the loop's own ++p has only stepped over 0xC3.
        ++p;
    }
    return out;
}

// Sequence length by lead byte >> 2; 0 marks a continuation byte in lead
// position, which is decoded as the lead of a 5-byte sequence.
constexpr unsigned char seqLength[64] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3,
    4, 4,
    5,
    6,
};
// Payload bits of the lead byte by sequence length.
constexpr unsigned char leadMask[7] = {0x3F, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

}  // namespace

std::string utf2ascii(const char* text) {
    return convertLetters(text, [](std::string& out, const Letter& l) { out += l.ascii; });
}

std::string utf2cp850(const char* text) {
    return convertLetters(text, [](std::string& out, const Letter& l) { out += l.cp850; });
}

// Malformed input never stops the decoding: a sequence cut short yields the value of the bits
// gathered so far. C3 A4 gives 3 from the lead, then 3 * 64 + 0x24 = 0xE4.
std::string utf2latin(const char* text) {
    std::string out;
    if (!text) return out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned len = seqLength[*p >> 2];
        unsigned long value = *p & leadMask[len];
        unsigned follow = (len == 0 ? 5 : len) - 1;
        ++p;
        // Stopping at the first byte that isn't a continuation leaves it to begin the next
        // character, and the test for zero keeps p from passing the terminator.
        for (unsigned i = 0; i < follow && *p && (*p & 0xC0) == 0x80; ++i, ++p)
            value = (value << 6) | (*p & 0x3F);
        out += value <= 255 ? static_cast<char>(value) : '?';
    }
    return out;
}

std::string latin2utf(const char* text) {
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            // The top two bits go into the lead and the low six into the second byte: E4 becomes
            // C3 A4.
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

std::string latin2utf(const std::string& text) { return latin2utf(text.c_str()); }

// Valid UTF-8 comes back whole, zero bytes included, whereas the converted form ends at the first
// zero byte.
std::string latin2utfUnlessUtf8(const std::string& text) { return isUtf8(text) ? text : latin2utf(text); }

namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Three bytes are the longest form needed, because the callers' values come from a 16-bit table or
// a single byte. 0x20AC gives E2 82 AC.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string cp1252ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        // Outside 0x80 to 0x9F a byte equals its code point, so only that range needs the table.
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? cp1252High[b - 0x80] : b);
    }
    return out;
}

bool isUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        int follow = 0;
        unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) follow = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            // The narrowed bounds reject overlong forms after E0 and F0, surrogates after ED, and
            // values above 10FFFF after F4.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The length test comes first, so *p is read only when the bytes that must follow exist.
        if (end - p < follow || *p < lo || *p > hi) return false;
        for (int k = 1; k < follow; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += follow;
    }
    return true;
}

// Byte 0x0A becomes \0A. A backslash is printable and is copied as it stands.
std::string hexEscape(const char* text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= 0x20 && *p <= 0x7E) {
            out += static_cast<char>(*p);
        } else {
            out += '\\';
            out += hex[*p >> 4];
            out += hex[*p & 0xF];
        }
    }
    return out;
}

void hexTableRow(std::FILE* f, bool header, unsigned from, unsigned toLowByte) {
    if (!f) return;
    if (header) {
        std::fputs("\n            ", f);
        for (unsigned i = 0; i < 16; ++i) std::fprintf(f, " %x", i);
    }
    // Only the low byte of the end is replaced, so a call stays within one block of 256: from 0x41
    // with 0x44 writes 41, 42 and 43. An end not above `from` writes no values.
    unsigned end = (from & ~0xFFu) | (toLowByte & 0xFFu);
    for (unsigned v = from; v < end; ++v) {
        // The row label appears only at multiples of 16; a start in mid-row continues without one.
        if (v % 16 == 0) {
            for (int shift = 24; shift >= 0; shift -= 8)
                std::fprintf(f, "%c%02x", shift == 24 ? '\n' : ' ', (v >> shift) & 0xFFu);
            std::fputc(':', f);
        }
        std::fputc(' ', f);
        for (int shift = 24; shift >= 0; shift -= 8) {
            unsigned b = (v >> shift) & 0xFFu;
            // Bytes go out highest first, so the value 0xC3A4 is written as the two bytes of one
            // UTF-8 character.
            if (b) std::fputc(static_cast<int>(b), f);
        }
    }
}

const char* utf8Bom() { return "\xEF\xBB\xBF"; }

namespace {

// Reads up to n bytes into b (EOF for each one missing) and puts them back,
// last first, so that the stream reads as before: no seek, so a pipe works.
// False when the stream refused to take one back.
bool peekBytes(std::FILE* f, int* b, int n) {
    int got = 0;
    while (got < n && (b[got] = getc_unlocked(f)) != EOF) ++got;
    // EOF differs from every byte value, so callers can compare all n entries even when the stream
    // is shorter.
    for (int i = got; i < n; ++i) b[i] = EOF;
    for (int i = got - 1; i >= 0; --i)
        if (std::ungetc(b[i], f) == EOF) return false;
    return true;
}

}  // namespace

int skipUtf8Bom(std::FILE* f) {
    if (!f) return 0;
    int b[3];
    // One byte unless it begins the mark: every stream takes one back.
    if (!peekBytes(f, b, 1)) return -1;
    if (b[0] != 0xEF) return 0;
    if (!peekBytes(f, b, 3)) return -1;
    if (b[1] != 0xBB || b[2] != 0xBF) return 0;
    // The peek put the mark back, so it is read again here to leave f after it.
    for (int i = 0; i < 3; ++i) getc_unlocked(f);
    return 1;
}

bool startsWithUtf16Bom(std::FILE* f) {
    if (!f) return false;
    int b[2];
    if (!peekBytes(f, b, 1)) return true;
    if (b[0] != 0xFF && b[0] != 0xFE) return false;
    // Neither byte begins a UTF-8 text: a stream that cannot take both back
    // is refused as this one would be.
    if (!peekBytes(f, b, 2)) return true;
    return (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF);
}

std::size_t readTextLine(char* buf, std::size_t size, std::FILE* f) {
    if (size == 0) return 0;
    std::size_t n = 0;
    // One place is kept for the terminator. When it cuts a CR LF in two, the LF is returned by the
    // next call.
    while (n + 1 < size) {
        int c = getc_unlocked(f);
        if (c == EOF) break;
        if (c == '\r') {
            // CR LF stays as it is; a lone CR ends the line as a LF. A byte
            // just read always goes back; should it not, the line is lost.
            const int next = getc_unlocked(f);
            if (next != EOF && std::ungetc(next, f) == EOF) {
                buf[0] = 0;
                return 0;
            }
            // A CR at the end of the file also counts as alone, since `next` is then EOF.
            if (next != '\n') c = '\n';
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = 0;
    return n;
}

std::size_t textLineLength(const char* line, std::size_t n) {
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n' ? n - 1 : n;
}

// i must be below text.size(). A stray continuation byte counts as 1, so a caller stepping by the
// result always moves on.
std::size_t utf8CharLength(std::string_view text, std::size_t i) {
    std::size_t n = 1;
    if (static_cast<unsigned char>(text[i]) >= 0xC0)
        while (n < 4 && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

void writeUtf8Bom(std::FILE* f, bool on) {
    if (f && on) std::fwrite(utf8Bom(), 1, 3, f);
}

void writeUtf8Bom(std::FILE* f) { writeUtf8Bom(f, utf8BomFlag != 0); }

// strspn gives the index of the first other character; if that is the terminator, the text is
// blank. An empty text is blank too.
bool isBlankText(const char* text) { return text[std::strspn(text, " \t\r\n")] == 0; }

std::vector<std::string> splitAt(const std::string& text, char sep) {
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t next = text.find(sep, from);
        parts.push_back(text.substr(from, next == std::string::npos ? std::string::npos : next - from));
        if (next == std::string::npos) return parts;
        // After a separator in last place, `from` equals the size, for which substr still gives an
        // empty part: "a;" splits into "a" and "".
        from = next + 1;
    }
}

bool endsWithNoCase(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    // Bytes outside A to Z compare exactly, independent of the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < n; ++i)
        if (lower(s[s.size() - n + i]) != lower(suffix[i])) return false;
    return true;
}

// The result points into `path` and lives only as long as it does. A '/' takes precedence even
// when a '\' comes later: "a/b\c" gives "b\c".
const char* baseName(const char* path) {
    if (!path) return path;
    const char* sep = std::strrchr(path, '/');
    if (!sep) sep = std::strrchr(path, '\\');
    if (!sep) return path;
    // The distance test keeps the two look-backs inside the text; "a/../x" gives "../x".
    if (sep - path >= 2 && sep[-1] == '.' && sep[-2] == '.') return sep - 2;
    return sep + 1;
}
