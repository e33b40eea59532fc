// Index cells, row conditions and "#!" directives of input tables; row messages of the readers.
#include "data/fnindex.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/text.h"
#include "base/visible.h"
#include "data/fntable.h"
#include "expr/compiler.h"
#include "expr/machine.h"
#include "expr/value.h"
#include "expr/variables.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/html.h"
#include "report/message.h"
#include "report/protocol.h"

CsvReader* fnCurrentReader = nullptr;

FnReaderScope::FnReaderScope(CsvReader* reader) : previous_(fnCurrentReader) { fnCurrentReader = reader; }
FnReaderScope::~FnReaderScope() { fnCurrentReader = previous_; }

namespace {

const char* skipSpace(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// strtoll in base 10: optional blanks and sign; no digit gives 0 and leaves p.
// Digits beyond 64 bits set *beyond, where strtoll would saturate.
std::int64_t readInt(const char*& p, bool* beyond = nullptr) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (beyond && errno == ERANGE) *beyond = true;
    p = end;
    return v;
}

std::int32_t clampInt32(std::int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

std::size_t readerLine(const CsvReader* r) { return r ? static_cast<std::size_t>(r->lineNumber()) : 0; }

// The current line as a read fault quotes it (visibleExcerpt).
std::string readerExcerpt(CsvReader* r) { return r ? visibleExcerpt(r->currentLine()) : std::string(); }
std::string readerSource(const CsvReader* r) { return r ? visibleText(r->source) : std::string(); }

// A fault of the row being read in the one wording of a read fault
// (readFaultText) when the reader names its file; without a file the line
// number and the quoted line lead it, without a reader the fault stands
// alone (shown visibly).
std::string rowFault(CsvReader* r, const std::string& fault) {
    if (!r) return visibleText(fault);
    if (r->source.empty())
        return formatChecked("%zu: \"%s\": %s", readerLine(r), readerExcerpt(r), visibleText(fault));
    return readFaultText(r->source, r->lineNumber(), r->currentLine(), fault);
}

// A fault of a cell at level, in the one wording when the reader names its
// file, else as rowFault words it.
void cellReport(int level, CsvReader* reader, const std::string& fault) {
    if (reader && !reader->source.empty())
        reportReadFault(level, reader->source, reader->lineNumber(), reader->currentLine(), fault);
    else
        message(level, "%s", rowFault(reader, fault));
}

// An error of a cell; cells quoted in fmt are passed through readFaultCell.
template <class... A>
void cellError(CsvReader* reader, const char* fmt, const A&... a) {
    cellReport(MSG_ERROR, reader, formatChecked(fmt, a...));
}

// The same, and the read ends there also when errors do not throw.
template <class... A>
[[noreturn]] void cellFail(CsvReader* reader, const char* fmt, const A&... a) {
    cellError(reader, fmt, a...);
    throw std::runtime_error("");
}

// A warning of a cell: in the protocol at every read, on the console once
// (a table read every period repeats it word for word).
void cellWarning(CsvReader* reader, const std::string& fault) {
    cellReport(MSG_WARNING, reader, fault);
    const std::string text = rowFault(reader, fault);
    if (firstOnConsole(text)) printConsole(MSG_WARNING, false, "%s", text);
}

// The value of the variable named at text ("$" and letters) in a cell.
std::int64_t inputVariable(const char* text, const char** end, CsvReader* reader) {
    const std::optional<int> value = parseInputVariable(text, end);
    if (!value) cellFail(reader, "invalid variable %s in input", readFaultCell(text, 0));
    return *value;
}

// A protocol line of level 0 about the row being read: fault as rowFault
// words it when the reader names its file, else alone.
void rowLine(const std::string& fault) {
    CsvReader* r = fnCurrentReader;
    protLine(0, "%s", !r || r->source.empty() ? fault : rowFault(r, fault));
}

// The warning "@csv_W1;" led by the file, as the cell errors are: in the
// protocol at every read, on the console once (a table read every period
// repeats it word for word).
void trailingText(CsvReader& reader, const char* cell, char sep) {
    const char sepText[2] = {sep, 0};
    const std::string lead = reader.source.empty() ? "" : readerSource(&reader) + ", ";
    const std::string fmt = "%s" + DD::expand("@csv_W1;");
    const std::string line = readerExcerpt(&reader);
    const std::string shown = visibleInQuotes(cell);
    const std::string sepShown = visibleInQuotes(sepText);
    message(MSG_WARNING, fmt.c_str(), lead, readerLine(&reader), line, shown, sepShown);
    const std::string text = formatChecked(fmt.c_str(), lead, readerLine(&reader), line, shown, sepShown);
    if (firstOnConsole(text)) printConsole(MSG_WARNING, false, "%s", text);
}

// A digit before the cell's end or the next cell.
bool hasDigit(const char* text, char sep) {
    for (; *text && *text != sep; ++text)
        if (std::isdigit(static_cast<unsigned char>(*text))) return true;
    return false;
}

// A variable ("$" and a name) or a function call begins at p.
bool namedBound(const char* p) { return *p == '$' || std::isalpha(static_cast<unsigned char>(*p)); }

bool cellEnd(const char* p, char sep) { return *p == 0 || *p == sep; }

// Text where a bound's digits belong would read as an index the cell does
// not write: it ends the read, naming the cell.
[[noreturn]] void textBeforeDigits(CsvReader& reader, const char* cell, bool lower) {
    const char sep = static_cast<char>(reader.separator);
    if (!hasDigit(cell, sep)) cellFail(&reader, "Index ohne Ziffer in Zelle %s", readFaultCell(cell));
    cellFail(&reader, lower ? "Text vor dem Index in Zelle %s" : "Text vor der oberen Grenze in Zelle %s",
             readFaultCell(cell));
}

// The lower bound at p, where strtoll read no digit, may be absent only:
// the cell ends, or the range mark follows with an upper bound of digits
// or a variable.
void lowerWithoutDigits(CsvReader& reader, const char* cell, const char* p) {
    const char sep = static_cast<char>(reader.separator);
    if (cellEnd(p, sep)) return;
    if (p[0] == '.' && p[1] == '.' && (hasDigit(p, sep) || namedBound(skipSpace(p + 2)))) return;
    textBeforeDigits(reader, cell, true);
}

// The upper bound at p, after "..": digits, or absent where the cell ends.
// After a lower bound it may also be signed (as strtoll reads it) or absent
// before a "*" suffix; any other text there, and a sign or suffix without
// a lower bound, is text before its digits.
void upperBound(CsvReader& reader, const char* cell, const char*& p, std::int64_t* to, bool lowerWritten,
                bool* beyond) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const bool sign = (*p == '-' || *p == '+') && digit(p[1]);
    if (!digit(*p) && !cellEnd(p, static_cast<char>(reader.separator)) && !(lowerWritten && (sign || *p == '*')))
        textBeforeDigits(reader, cell, false);
    *to = readInt(p, beyond);
}

}  // namespace

void fnBeyondRange(CsvReader& reader, const char* cell) {
    cellFail(&reader, "Index in Zelle %s liegt außerhalb 0 .. %lld", readFaultCell(cell),
             static_cast<long long>(INT64_MAX));
}

const char* fnParseIndex(const char* cell, std::int64_t* from, std::int64_t* to, std::int64_t* count,
                         CsvReader& reader) {
    *count = 1;
    const char* p = skipSpace(cell);
    if (*p == '*') {
        // Text after it would leave the cell the previous row's range.
        if (!cellEnd(skipSpace(p + 1), static_cast<char>(reader.separator)))
            cellFail(&reader, "Text nach dem Stern in Zelle %s", readFaultCell(cell));
        setIndexExpanded();
        return p;
    }
    bool random = false;
    bool beyond = false;       // digits beyond 64 bits
    bool lowerWritten = true;  // digits or a variable
    if (*p == '$') {
        const char* end = p;
        *from = inputVariable(p, &end, &reader);
        p = end;
    } else if (std::isalpha(static_cast<unsigned char>(*p))) {
        const char* end = p;
        const std::optional<std::uint32_t> function = parseInputFunction(p, &end);
        if (!function) cellFail(&reader, "invalid function %s in input", readFaultCell(p, 0));
        const std::uint32_t packed = *function;
        p = end;
        const std::int64_t a = packed >> 16, b = packed & 0xFFFF;
        if (a > b)
            cellError(&reader, "irand(%lld %lld): untere Grenze über der oberen in Zelle %s",
                      static_cast<long long>(a), static_cast<long long>(b), readFaultCell(cell));
        *from = -1;
        *to = -1;
        *count = packed;
        random = true;
    } else {
        const char* number = p;
        *from = readInt(p, &beyond);
        if (beyond) fnBeyondRange(reader, cell);
        lowerWritten = p != number;
        if (!lowerWritten) lowerWithoutDigits(reader, cell, p);
    }
    // -1 marks a random draw: no index written in a file may look like it.
    if (!random && *from < 0)
        cellError(&reader, "negativer Index %lld in Zelle %s", static_cast<long long>(*from), readFaultCell(cell));
    p = skipSpace(p);
    if (!random) {
        if (p[0] == '.' && p[1] == '.') {
            p = skipSpace(p + 2);
            if (namedBound(p)) {
                setIndexExpanded();
                const char* end = p;
                *to = inputVariable(p, &end, &reader);
                p = end;
            } else {
                upperBound(reader, cell, p, to, lowerWritten, &beyond);
            }
            p = skipSpace(p);
        } else {
            *to = *from;
        }
        if (*p == '*') {
            ++p;
            setIndexExpanded();
            *count = readInt(p, &beyond);
            p = skipSpace(p);
        } else if (*p == '-') {
            ++p;
            setIndexExpanded();
            const std::int64_t less = readInt(p, &beyond);
            // An upper bound beyond 64 bits is no index either.
            beyond = beyond || __builtin_sub_overflow(*to, less, to);
        }
        if (beyond) fnBeyondRange(reader, cell);
    }
    const char sep = static_cast<char>(reader.separator);
    if (*p == sep) return p + 1;
    if (*p == 0) return p;
    if (!random && *from > *to)
        cellError(&reader, "Text nach dem Index in Zelle %s lässt das Intervall %lld..%lld leer",
                  readFaultCell(cell), static_cast<long long>(*from), static_cast<long long>(*to));
    else
        trailingText(reader, cell, sep);
    if (std::strchr(p, sep)) return p + 1;
    return p + std::strlen(p);
}

std::string fnEmptyCell(int column, const char* name) {
    return name && *name ? formatChecked("Spalte %d (%s) leer", column, name) : formatChecked("Spalte %d leer", column);
}

std::string fnReadAsZero(const std::string& fault) { return fault + ": gelesen als 0"; }

namespace {

// An empty cell: the error fault, or the warning that it reads as 0.
void emptyCellFault(CsvReader& reader, bool isError, const std::string& fault) {
    if (isError) cellFail(&reader, "%s", fault);
    cellWarning(&reader, fnReadAsZero(fault));
}

}  // namespace

void fnEmptyKey(CsvReader& reader, bool isError, int column, const char* name) {
    emptyCellFault(reader, isError, fnEmptyCell(column, name));
}

void fnEmptyValue(CsvReader& reader, bool isError, int column) {
    emptyCellFault(reader, isError, formatChecked("Zeile ohne Wertzelle (%s)", fnEmptyCell(column, nullptr)));
}

bool fnHexNumber(const char* text) {
    bool quoted = false;
    for (const char* p = text; *p; ++p) {
        quoted = quoted != (*p == '\'');
        if (quoted || p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) continue;
        const unsigned char before = p == text ? ' ' : static_cast<unsigned char>(p[-1]);
        if (!std::isalnum(before) && before != '_' && before != '.' && before != '$') return true;
    }
    return false;
}

bool fnIndexNotation(const char* cell) {
    const char* p = skipSpace(cell);
    if (*p == '*' || *p == '$' || *p == '?' || std::strncmp(p, "irand(", 6) == 0) return true;
    p += *p == '+' || *p == '-';
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    p = skipSpace(p);
    return (p[0] == '.' && p[1] == '.') || *p == '*' || *p == '-';
}

std::int64_t fnReadIndex(const char* cell, int column, const char* name, bool emptyIsError, CsvReader& reader) {
    if (cellEnd(skipSpace(cell), static_cast<char>(reader.separator))) {
        fnEmptyKey(reader, emptyIsError, column, name);
        return 0;
    }
    if (fnIndexNotation(cell)) cellFail(&reader, "Zelle %s ist kein einzelner Index", readFaultCell(cell));
    const int errors = messageCount(MSG_ERROR);
    std::int64_t from = 0, to = 0, count = 1;
    fnParseIndex(cell, &from, &to, &count, reader);
    if (messageCount(MSG_ERROR) != errors) throw std::runtime_error("");
    return from;
}

bool fnRowConditions(const char* text, const char** rest, bool setFlag) {
    const char* p = skipSpace(text);
    while (*p == '?') {
        ++p;
        if (*p != '$') {
            cellError(fnCurrentReader, "invalid variable %s in input", readFaultCell(p, 0));
            *rest = p;
            return false;
        }
        const char* end = p;
        const std::int64_t value = inputVariable(p, &end, fnCurrentReader);
        p = end;
        const std::int64_t lo = clampInt32(readInt(p));
        std::int64_t hi = lo;
        if (p[0] == '.' && p[1] == '.') {
            p += 2;
            hi = clampInt32(readInt(p));
        }
        if (value < lo || value > hi) {
            *rest = p;
            return false;
        }
        if (setFlag) setIndexExpanded();
        if (*p) ++p;  // the blank that ends the condition
        p = skipSpace(p);
    }
    *rest = p;
    return true;
}

void fnRunDirective(const char* field) {
    if (!field || field[0] == 0 || field[1] != '!') return;
    const char* p = skipSpace(field + 2);
    if (!fnRowConditions(p, &p, false)) return;
    ExprParser parser;
    exprInit(&parser, fnCurrentReader);
    while (*p) {
        const char* next = exprCompile(&parser, p);
        exprRun(&parser, nullptr, 0, 0);
        if (protocolLevel() >= 1 && C.listLevel > 1)
            protPrint(1, "%s%s\n", Html("&gt;     "), exprDumpText(&parser));
        if (next <= p) break;
        p = next;
    }
    parser.code.clear();
}

void fnCellFault(bool isError, const std::string& fault) {
    if (isError) cellFail(fnCurrentReader, "%s", fault);
    cellWarning(fnCurrentReader, fault);
}

void fnRowMessage(bool isError, int id, const char* text, std::string_view cell, const char* more) {
    char name[FN_NAME_SIZE];
    fnCsvName(name, id);
    // The words of the message stay whole; the line's text gives way.
    const std::string file = htmlEscape(DD::getKey("file")), row = htmlEscape(DD::getKey("row"));
    const std::string line = fnCurrentReader ? "\"" + readerExcerpt(fnCurrentReader) + "\"" : "";
    message(isError ? MSG_ERROR : MSG_WARNING, "%s %s, %s<br>%zu: <code>%s</code><br>%s%s%s", Html(file),
            visibleText(name), Html(row), readerLine(fnCurrentReader), line, Html(text ? text : ""), cell,
            Html(more ? more : ""));
}

bool fnCheckRange(int id, int column, std::int64_t lo, std::int64_t from, std::int64_t to, std::int64_t hi,
                  const char* name) {
    if (lo <= from && to <= hi) return true;
    rowLine(formatChecked(DD::expand("@attribute; %d %s = [%lld..%lld] @outside; [%lld..%lld]").c_str(), column,
                          name ? name : "", static_cast<long long>(from), static_cast<long long>(to),
                          static_cast<long long>(lo), static_cast<long long>(hi)));
    fnRowMessage(false, id, DD::getKey("fn_Eindex"));
    return false;
}

bool fnCheckRandom(int id, int column, std::int64_t lo, std::int64_t count, std::int64_t hi,
                   const char* name) {
    const std::int64_t a = (count >> 16) & 0xFFFF, b = count & 0xFFFF;
    if (lo <= a && a <= b && b <= hi) return true;
    rowLine(formatChecked(DD::expand("@attribute; %d %s = irand(%lld %lld) @outside; [%lld..%lld]").c_str(), column,
                          name ? name : "", static_cast<long long>(a), static_cast<long long>(b),
                          static_cast<long long>(lo), static_cast<long long>(hi)));
    fnRowMessage(true, id, DD::getKey("fn_Eindex"));
    return false;
}

std::int64_t fnDrawIndex(std::int64_t count) {
    const std::int64_t lo = (count >> 16) & 0xFFFF, hi = count & 0xFFFF;
    if (hi < lo) return lo;
    return lo + static_cast<std::int64_t>(randU32() % static_cast<std::uint32_t>(hi - lo + 1));
}

void fnStructure(int lastIndexFromZero, int nDims, const int* dims, int yearColumn, int dataYear,
                 int areaColumn, const char* why) {
    const char* sep = csvSeparator();
    std::string t = std::string(DD::getKey("fn_structure")) + ":\n";
    if (yearColumn == FN_YEAR_MATCH || yearColumn == FN_YEAR_SECTIONS) t += formatChecked("%d%s", dataYear, sep);
    for (int i = 0; i < nDims; ++i) {
        const int offset = i == nDims - 1 ? lastIndexFromZero : 0;
        t += formatChecked("%d..", 1 - offset);
        if (i == areaColumn - 2) t += formatChecked("maxNGZ%s", sep);
        else t += formatChecked("%d%s", dims[i] - offset, sep);
    }
    t += "float";
    char buf[256];
    copyCut(buf, sizeof buf, t);
    const std::string lead = why && *why ? std::string(why) + ": " : "";
    CsvReader* r = fnCurrentReader;
    if (!r || r->source.empty()) {
        message(MSG_ERROR, "%s%s", lead, buf);
        return;
    }
    // The heading ends the row's fault; the layout follows on a line of its own.
    const std::string text = buf;
    const std::size_t end = text.find('\n');
    const std::string layout = end == std::string::npos ? "" : text.substr(end + 1);
    reportReadFault(MSG_ERROR, r->source, r->lineNumber(), r->currentLine(), lead + text.substr(0, end), layout);
}
