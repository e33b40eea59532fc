// CSV reader CsvReader and the writer functions of output tables.
#include "report/csv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/appini.h"
#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"

namespace {

const char kLineFeed = '\n';

bool isBlankOrTab(int c) { return c == ' ' || c == '\t'; }

// White space as the C locale has it. Never the locale's isspace: under a
// Latin-1 locale that can take 0xA0 or 0x85, the last byte of a UTF-8 letter.
bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

CsvReader::CsvReader(FILE* f, const char* sep)
    : file(f), separator(static_cast<unsigned char>(sep ? sep[0] : ';')) {
    const int bom = skipUtf8Bom(f);
    hadBom = bom > 0 ? 1 : 0;
    if (f) {
        const int err = errno;  // a pipe's ESPIPE is no error of the caller's
        knownLineStart_ = std::ftell(f);
        errno = err;
    }
    if (bom < 0) finalResult_ = kReadError;
    // Read as bytes, UTF-16 would give a NUL in every other byte.
    else if (!hadBom && startsWithUtf16Bom(f)) finalResult_ = kUtf16;
}

// One field: states 0 before the field, 1 inside quotes, 2 unquoted, 3 after
// the closing quote.
// lineBegun: the field follows a separator, so the end of the file ends its
// line even when the field is empty.
int CsvReader::readField(char* buf, size_t size, bool lineBegun) {
    if (size == 0) return kOverflow;
    size_t n = 0;
    int state = 0;
    auto finish = [&](bool trim) {
        if (trim)
            while (n > 0 && isAsciiSpace(static_cast<unsigned char>(buf[n - 1]))) --n;
        buf[n] = 0;
        fieldLength = n;
    };
    // A reader owns its stream alone, so the unlocked read is safe and fast.
    for (;;) {
        int c = file ? getc_unlocked(file) : EOF;
        if (c == EOF) {
            lastChar = -1;
            if (file && std::ferror(file)) {
                readErrno_ = errno;
                buf[n] = 0;
                return kReadError;
            }
            if (state == 1) {
                buf[n] = 0;
                return kUnfinished;
            }
            finish(state != 3);
            return n > 0 || state == 3 || lineBegun ? kLineFeed : kEof;
        }
        // One test for the bytes below 14 keeps the loop as short for the others.
        if (c <= '\r') {
            if (c == '\r') {
                // CR LF, and a lone CR too, end the line; in quotes a line
                // end is data, a LF as in a file with LF line ends.
                const int next = getc_unlocked(file);
                if (next != EOF && next != kLineFeed && std::ungetc(next, file) == EOF) {
                    readErrno_ = errno;
                    lastChar = -1;
                    buf[n] = 0;
                    return kReadError;
                }
                c = kLineFeed;
            } else if (c == 0) {
                lastChar = c;
                buf[n] = 0;
                return kNulByte;
            }
        }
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
            if (!cutsComment(buf, size)) {
                overflowInQuotes_ = state == 1 && quoteOpenAtLineEnd();
                buf[size - 1] = 0;
                return kOverflow;
            }
            n = size - 1;  // a comment keeps its start; the rest is stored over the last byte, cut at the end
        }
    }
}

// Out of the loop of readField, as a field past the buffer is rare: true
// when the quoted field being read is still open where its line ends (or the
// file, or a bound of reading ahead), so that the fault is the quote left
// open, not the length of a cell. The reading stops at the fault, so the
// bytes read ahead are no loss.
[[gnu::noinline, gnu::cold]] bool CsvReader::quoteOpenAtLineEnd() {
    constexpr long kAhead = 1 << 20;
    for (long i = 0; i < kAhead; ++i) {
        const int c = getc_unlocked(file);
        if (c == EOF || c == kLineFeed || c == '\r') return true;
        if (c == quote) {
            const int next = getc_unlocked(file);
            if (next != quote) return false;
        }
    }
    return true;
}

// Out of the loop of readField: a field past the buffer is rare.
[[gnu::noinline, gnu::cold]] bool CsvReader::cutsComment(const char* buf, size_t size) const {
    return longComments && size > 1 && (inComment || (fieldIndex == 0 && buf[0] == csvCommentChar()[0]));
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
    int r = readField(buf, size, fieldIndex > 0);
    if (fieldIndex == 0) {
        while (r == kLineFeed && buf[0] == 0) {
            ++emptyLines;
            r = readField(buf, size, false);
        }
        if (r > 0 && buf[0] == csvCommentChar()[0]) inComment = 1;
    }
    if (r < 0) finalResult_ = r;
    if (r == kBadAfterQuote)
        badCharText_ = formatChecked("invalid character '%c' (%d) after string", static_cast<char>(lastChar), lastChar);
    if (r == kOverflow)
        overflowText_ = overflowInQuotes_
                            ? formatChecked("unclosed quote: the quoted field runs past %zu bytes", size > 0 ? size - 1 : size)
                            : formatChecked("field longer than %zu bytes (buffer overflow)", size > 0 ? size - 1 : size);
    if (r == kReadError) readErrorText_ = readErrno_ ? formatChecked("read error: %s", std::strerror(readErrno_)) : "";
    return r;
}

int CsvReader::nextLine(std::vector<std::string>& fields, char* buf, size_t size) {
    fields.clear();
    for (;;) {
        const int r = nextField(buf, size);
        if (r < 0) return r;
        fields.emplace_back(buf);
        if (r == kLineFeed) return r;
    }
}

const char* CsvReader::errorText(int code) const {
    switch (code) {
    case kEof: return "EOF";
    case kBadAfterQuote: return badCharText_.c_str();
    case kUnfinished: return "unfinished string";
    case kOverflow: return overflowText_.empty() ? "buffer overflow" : overflowText_.c_str();
    case kReadError: return readErrorText_.empty() ? "read error" : readErrorText_.c_str();
    case kNulByte: return "NUL byte in the line";
    case kUtf16: return "the file is UTF-16 (byte-order mark), not UTF-8";
    default: return "unknown error code";
    }
}

namespace {

// Reads one line from the stream position as the reader splits lines: a
// line end (LF, CR LF or a lone CR) ends it unless a quoted field holds it.
// A byte the reader refuses after a closing quote goes on as an unquoted
// field. Appends the line to text (null: none), its line ends in quotes as
// LF, and adds the bytes read to pos; false when the stream ends before a
// line end.
bool scanLine(FILE* f, int separator, int quote, std::string* text, long& pos) {
    enum { Before, Quoted, Plain, AfterQuote } state = Before;
    for (int c; (c = getc_unlocked(f)) != EOF;) {
        ++pos;
        if (c == '\r') {
            const int next = getc_unlocked(f);
            if (next == kLineFeed) ++pos;
            else if (next != EOF) std::ungetc(next, f);
            c = kLineFeed;
        }
        if (c == kLineFeed && state != Quoted) return true;
        if (text) *text += static_cast<char>(c);
        if (state == Quoted) {
            if (c == quote) state = AfterQuote;
        } else if (c == separator) {
            state = Before;
        } else if (state == Before) {
            if (c == quote) state = Quoted;
            else if (!isBlankOrTab(c)) state = Plain;
        } else if (state == AfterQuote && !isBlankOrTab(c)) {
            state = c == quote ? Quoted : Plain;
        }
    }
    return false;
}

}  // namespace

// Reads the line again by seeking: from the last line found, forward over
// the lines the reader has counted since, so an unbalanced quote in a line
// never reaches back into an earlier one. A seek that fails gives what was
// read; when the position cannot be restored, the reader reports a read
// error from then on.
std::string CsvReader::currentLine() {
    if (!file || knownLineStart_ < 0) return {};
    const long p = std::ftell(file);
    if (p < 0) return {};
    std::string line;
    if (std::fseek(file, knownLineStart_, SEEK_SET) == 0) {
        long pos = knownLineStart_;
        while (knownLine_ < lineNumber() && scanLine(file, separator, quote, nullptr, pos)) {
            ++knownLine_;
            knownLineStart_ = pos;
        }
        if (knownLine_ == lineNumber()) scanLine(file, separator, quote, &line, pos);
    }
    if (std::fseek(file, p, SEEK_SET) != 0 && finalResult_ >= 0) finalResult_ = kReadError;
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

void reportReadFault(int level, std::string_view file, uint64_t line, std::string_view text, std::string_view reason,
                     std::string_view more) {
    if (more.empty()) {
        message(level, "%s, Zeile %llu: \"%s\": %s", visibleText(file), static_cast<unsigned long long>(line),
                visibleExcerpt(text), Html(htmlEscape(visibleText(reason))));
        return;
    }
    message(level, "%s, Zeile %llu: \"%s\": %s\n%s", visibleText(file), static_cast<unsigned long long>(line),
            visibleExcerpt(text), Html(htmlEscape(visibleText(reason))), more);
}

std::string csvReadFaultText(std::string_view file, CsvReader& rd, std::string_view reason) {
    return readFaultText(file, rd.lineNumber(), rd.currentLine(), reason);
}

void csvReportFault(int level, const std::string& file, CsvReader& rd, int code) {
    const std::string reason = rd.errorText(code);
    const uint64_t line = rd.lineNumber();
    const std::string text = rd.currentLine();
    if (rd.file) std::fclose(rd.file);
    rd.file = nullptr;
    reportReadFault(level, file, line, text, reason);
}

std::string csvCutReason(const CsvReader& rd, uint32_t needed) {
    return formatChecked("die Datei endet in der Zeile nach Spalte %u von %u (abgeschnitten)", rd.fieldIndex + 1, needed);
}

std::string csvQuoteReason(const CsvReader& rd, int code) {
    if (code == CsvReader::kUnfinished) return "unclosed quote: the quoted field runs to the end of the file";
    return rd.errorText(code);
}

// ---- writer ----

namespace {

// Column names are cut to this many bytes after expansion and conversion.
const size_t kNameCap = 255;

}  // namespace

OutputError::OutputError(const std::string& path, int err)
    : std::runtime_error(path + ": nicht vollständig geschrieben (" + std::strerror(err ? err : EIO) + ")") {}

int csvPuts(const char* text, FILE* f, const char* path) {
    errno = 0;
    if (std::fputs(text, f) < 0 || std::ferror(f)) throw OutputError(path ? path : "", errno);
    return 0;
}

int csvClose(FILE* f, const char* path) {
    errno = 0;
    bool bad = std::fflush(f) != 0 || std::ferror(f);
    int err = errno;
    if (std::fclose(f) != 0 && !bad) {
        bad = true;
        err = errno;
    }
    if (bad) throw OutputError(path ? path : "", err);
    return 0;
}

int csvBanner(FILE* f, const char* titleKey, const char* text, const char* path) {
    if (csvKommentar() == 0) return 0;
    int lines = 1;
    if (text) {
        std::string line = csvCommentChar();
        line += asciiFlag == 0 ? utf2ascii(text) : std::string(text);
        line += '\n';
        csvPuts(line.c_str(), f, path);
        lines = 2;
    }
    std::string banner = formatChecked("%sVORANT %s %s: %s\n", csvCommentChar(), DD::getKey(titleKey ? titleKey : ""),
                                       releaseName(), os::timeStamp());
    csvPuts(banner.c_str(), f, path);
    return lines;
}

int csvColumnNames(FILE* f, const char* const* names, const char* path) {
    int mode = csvSpaltenname();
    if (mode == 0 || !names) return 0;
    std::string line;
    for (size_t i = 0; names[i]; ++i) {
        line += i == 0 ? csvCommentChar() : csvSeparator();
        std::string name;
        if (mode >= 3) {
            size_t n = std::strlen(names[i]);
            name.assign(names[i], n > 0 ? n - 1 : 0);
        } else {
            char buf[kNameCap];
            DD::expKey(buf, sizeof buf, names[i]);
            name = asciiFlag == 0 ? utf2ascii(buf) : std::string(buf);
        }
        char cut[kNameCap];
        copyCut(cut, sizeof cut, name);
        line += cut;
    }
    line += '\n';
    csvPuts(line.c_str(), f, path);
    return 1;
}

int csvWriteHeader(FILE* f, const char* titleKey, const char* const* columnNames, const char* text,
                   const char* path) {
    writeUtf8Bom(f, utf8BomFlag != 0);
    int lines = csvBanner(f, titleKey, text, path);
    return lines + csvColumnNames(f, columnNames, path);
}

int csvWriteString(FILE* f, const char* text, bool last, const char* path) {
    csvPuts(text, f, path);
    return csvPuts(last ? "\n" : csvSeparator(), f, path);
}

int csvWriteInt(FILE* f, const char* fmt, int value, bool last, const char* path) {
    return csvWriteString(f, formatChecked(fmt, value).c_str(), last, path);
}

int csvWriteInt64(FILE* f, const char* fmt, int64_t value, bool last, const char* path) {
    return csvWriteString(f, formatChecked(fmt, value).c_str(), last, path);
}

std::string csvFormatDouble(int kind, double value) {
    if (std::isinf(value)) return "undef";
    const char* fmt = "%.15g";
    if (kind >= 0 && static_cast<size_t>(kind) < C.numberFormats.size()) fmt = C.numberFormats[kind].c_str();
    std::string s = formatChecked(fmt, value);
    if (s.size() > 255) s.resize(255);
    return s;
}

namespace {

std::string intFormat(double magnitude, const char* conv) {
    int digits = magnitude == 0 ? 1 : static_cast<int>(std::log10(magnitude)) + 1;
    const std::string& s = C.intFormatSetting;
    if (s.empty()) return std::string("%") + conv;
    if (s[0] == '%') return s + conv;
    if (s[0] == 'b') return "%" + s.substr(1) + std::to_string(digits) + conv;
    return "%" + s + std::to_string(digits) + conv;
}

}  // namespace

std::string csvIntFormat(int maxValue) { return intFormat(std::fabs(static_cast<double>(maxValue)), "d"); }
std::string csvInt64Format(int64_t maxValue) {
    return intFormat(std::fabs(static_cast<double>(maxValue)), "lld");
}
std::string csvUInt64Format(uint64_t maxValue) { return intFormat(static_cast<double>(maxValue), "llu"); }
