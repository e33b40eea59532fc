#include "report/csv.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

const char kLineFeed = '\n';
const char kCommentChar = '#';

// Text of the -2 code, formed on the main thread only.
std::string badCharText;

bool isBlankOrTab(int c) { return c == ' ' || c == '\t'; }

// Skips a UTF-8 byte-order mark at the start of a stream.
uint32_t skipBom(FILE* f) {
    if (!f) return 0;
    unsigned char b[3];
    size_t n = std::fread(b, 1, 3, f);
    if (n == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 1;
    std::fseek(f, 0, SEEK_SET);
    return 0;
}

}  // namespace

CsvReader::CsvReader(FILE* f, const char* sep)
    : file(f), separator(static_cast<unsigned char>(sep ? sep[0] : ';')) {
    hadBom = skipBom(f);
}

// One field: states 0 before the field, 1 inside quotes, 2 unquoted, 3 after
// the closing quote.
int CsvReader::readField(char* buf, size_t size) {
    if (size == 0) return kOverflow;
    size_t n = 0;
    int state = 0;
    auto finish = [&](bool trim) {
        if (trim)
            while (n > 0 && std::isspace(static_cast<unsigned char>(buf[n - 1]))) --n;
        buf[n] = 0;
    };
    for (;;) {
        int c = file ? std::getc(file) : EOF;
        if (c == EOF) {
            lastChar = -1;
            if (file && std::ferror(file)) {
                buf[n] = 0;
                return kReadError;
            }
            if (state == 1) {
                buf[n] = 0;
                return kUnfinished;
            }
            finish(state != 3);
            return n > 0 ? kLineFeed : kEof;
        }
        if (c == '\r') continue;
        lastChar = c;
        bool end = false;
        bool store = false;
        switch (state) {
        case 0:
            if (isBlankOrTab(c)) break;
            if (c == quote) state = 1;
            else if (c == separator || c == kLineFeed) end = true;
            else { store = true; state = 2; }
            break;
        case 1:
            if (c == quote) state = 3;
            else store = true;
            break;
        case 2:
            if (c == separator || c == kLineFeed) end = true;
            else store = true;
            break;
        default:  // 3
            if (c == quote) { store = true; state = 1; }
            else if (c == separator || c == kLineFeed) end = true;
            else if (isBlankOrTab(c)) break;
            else { buf[n] = 0; return kBadAfterQuote; }
            break;
        }
        if (end) {
            finish(state != 3);
            return c;
        }
        if (store) buf[n++] = static_cast<char>(c);
        if (n >= size) {
            buf[size - 1] = 0;
            return kOverflow;
        }
    }
}

int CsvReader::nextField(char* buf, size_t size) {
    if (finalResult_ < 0) {
        if (size > 0) buf[0] = 0;
        return finalResult_;
    }
    if (started) {
        if (lastChar == separator) {
            ++fieldIndex;
        } else {
            if (inComment) ++commentLines;
            else ++dataLines;
            fieldIndex = 0;
            inComment = 0;
        }
    }
    started = 1;
    int r = readField(buf, size);
    if (fieldIndex == 0) {
        while (r == kLineFeed && buf[0] == 0) {
            ++emptyLines;
            r = readField(buf, size);
        }
        if (r > 0 && buf[0] == kCommentChar) inComment = 1;
    }
    if (r < 0) finalResult_ = r;
    return r;
}

const char* CsvReader::errorText(int code) const {
    switch (code) {
    case kEof: return "EOF";
    case kBadAfterQuote: {
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, "invalid character '%c' (%d) after string", lastChar, lastChar);
        badCharText = tmp;
        return badCharText.c_str();
    }
    case kUnfinished: return "unfinished string";
    case kOverflow: return "buffer overflow";
    case kReadError: return "read error";
    default: return "unknown error code";
    }
}

std::string CsvReader::currentLine() {
    if (!file) return {};
    long p = std::ftell(file);
    if (p < 0) return {};
    auto byteAt = [&](long pos) {
        std::fseek(file, pos, SEEK_SET);
        return std::getc(file);
    };
    long end = p;
    if (lastChar == kLineFeed) {
        while (end > 0) {
            int c = byteAt(end - 1);
            if (c != kLineFeed && c != '\r') break;
            --end;
        }
    }
    long start = end;
    bool inQuotes = false;
    while (start > 0) {
        int c = byteAt(start - 1);
        if (c == quote) inQuotes = !inQuotes;
        else if (c == kLineFeed && !inQuotes) break;
        --start;
    }
    std::string line;
    std::fseek(file, start, SEEK_SET);
    inQuotes = false;
    for (int c; (c = std::getc(file)) != EOF;) {
        if (c == quote) inQuotes = !inQuotes;
        else if (c == kLineFeed && !inQuotes) break;
        if (c != '\r') line += static_cast<char>(c);
    }
    std::fseek(file, p, SEEK_SET);
    return line;
}

std::string CsvReader::quoteField(const char* text) const {
    std::string s = text ? text : "";
    bool needs = false;
    for (unsigned char c : s)
        if (c == separator || c == kLineFeed || c == quote) { needs = true; break; }
    if (!needs) return s;
    std::string q = "\"";
    for (char c : s) {
        if (static_cast<unsigned char>(c) == quote) q += '"';
        q += c;
    }
    q += '"';
    return q;
}

std::string CsvReader::joinLine(const std::vector<std::string>& fields) const {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += static_cast<char>(separator);
        out += quoteField(fields[i].c_str());
    }
    return out;
}
