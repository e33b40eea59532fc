// Index cells, row conditions and "#!" directive lines of input tables, and
// the row diagnostics that every table reader shares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/visible.h"

class CsvReader;

// What one index cell yields; -1 in from marks a random index whose bounds
// are packed into count (a * 65536 + b).
struct FnIndexRange {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t count = 1;
};

// The reader of the table being read (null outside a read); the table
// readers set it when they open their file.
extern CsvReader* fnCurrentReader;

// Sets fnCurrentReader for the life of the object and restores the previous
// one afterwards, also when the read ends with an error.
class FnReaderScope {
public:
    explicit FnReaderScope(CsvReader* reader);
    ~FnReaderScope();
    FnReaderScope(const FnReaderScope&) = delete;
    FnReaderScope& operator=(const FnReaderScope&) = delete;

private:
    CsvReader* previous_;
};

// A cell of plain digits (at most 18, nothing else), the common case, as
// fnParseIndex reads it: one index, no expanded notation.
inline bool fnPlainIndex(const char* p, std::int64_t* value) {
    const char* const start = p;
    std::uint64_t x = 0;  // wraps harmlessly on long cells, which are refused below
    for (; *p >= '0' && *p <= '9'; ++p) x = x * 10 + static_cast<std::uint64_t>(*p - '0');
    if (p == start || p - start > 18 || *p != 0) return false;
    *value = static_cast<std::int64_t>(x);
    return true;
}

// Parses one index cell: n, a..b, a..b*m, a..b-d, "$NAME" bounds, irand(a b)
// or "*" (from and to left as the caller set them). Returns the position of
// the "*" for "*", else where the parse ended. An empty cell reads 0..0; an
// absent lower bound reads 0 ("..5" is 0..5, "..$B" 0..$B).
// Trailing text is the warning "@csv_W1;"; a lower bound below 0, irand(a b)
// with a > b, a cell of text without a digit, text where a bound's digits
// should begin (a sign or suffix in place of both bounds), a number beyond
// 64 bits (a bound, the "*" multiplier, the "-" subtrahend or the upper bound
// less it) and text after a "*" are errors, worded as read faults
// (readFaultText) when the reader names its file.
const char* fnParseIndex(const char* cell, std::int64_t* from, std::int64_t* to, std::int64_t* count,
                         CsvReader& reader);
// The error of an index cell whose number lies beyond 0 .. 2^63-1, naming
// the cell as written; the read ends there.
[[noreturn, gnu::cold]] void fnBeyondRange(CsvReader& reader, const char* cell);

// The fault of an empty cell (column from 1, its name; null or empty leaves
// out "(<name>)"): "Spalte <column> (<name>) leer".
std::string fnEmptyCell(int column, const char* name);
// The warning of a cell with that fault that reads as 0: "<fault>: gelesen als 0".
std::string fnReadAsZero(const std::string& fault);

// An empty key cell (column from 1, its name; null leaves out "(<name>)")
// reads as index 0: the warning "Spalte <column> (<name>) leer: gelesen als
// 0", or where every key must be written the error "Spalte <column>
// (<name>) leer".
void fnEmptyKey(CsvReader& reader, bool isError, int column, const char* name);

// A row whose value cell (column from 1) is empty: the error "Zeile ohne
// Wertzelle (Spalte <column> leer)" where every row must hold its value,
// else the warning that the row reads as 0.
void fnEmptyValue(CsvReader& reader, bool isError, int column);

// A number written in hexadecimal ("0x10") in a value cell, which strtod
// and so the expression language would read; a table's numbers are decimal.
bool fnHexNumber(const char* text);

// Whether an index cell is written in the notation that fnParseIndex
// expands beyond one index: "*", a variable, a draw "irand(", a row
// condition "?", or a range mark "..", a "*" or a "-" suffix after the lower
// bound's digits.
bool fnIndexNotation(const char* cell);

// A key cell of a table that holds one index in each cell (the joiner's year
// and reference files), read as fnParseIndex reads it, with its warnings and
// errors: an empty cell is fnEmptyKey's (emptyIsError), a cell in
// fnIndexNotation the error "Zelle <cell> ist kein einzelner Index". An
// error throws std::runtime_error after its message.
std::int64_t fnReadIndex(const char* cell, int column, const char* name, bool emptyIsError, CsvReader& reader);

// Row conditions "?$VAR lo..hi" at the start of text, each followed by one
// blank. Returns true when every condition holds; *rest is then where the
// cell's content begins. Satisfied conditions set the index-expanded flag
// when setFlag is true.
bool fnRowConditions(const char* text, const char** rest, bool setFlag = true);

// Runs a comment field that begins with "#!": optional conditions, then each
// statement in turn.
void fnRunDirective(const char* field);

// A fault of a cell of the current row in the one wording of a read fault:
// an error that ends the read, or a warning (on the console once).
void fnCellFault(bool isError, const std::string& fault);

// Reports a problem of the current row of table id: error or warning, the
// line quoted as readFaultText quotes it. text and more are markup, taken
// whole; cell (a visibleExcerpt) stands between them and gives way with the
// line where the message's room is short.
void fnRowMessage(bool isError, int id, const char* text, std::string_view cell = {}, const char* more = "");

// lo <= from and to <= hi; otherwise the "@attribute;" line (as the fault of
// a read fault when the reader names its file) and a row warning.
bool fnCheckRange(int id, int column, std::int64_t lo, std::int64_t from, std::int64_t to, std::int64_t hi,
                  const char* name);
// A random cell (count packed as by irand) whose bounds lie inside lo..hi;
// otherwise the "@attribute;" line and a row error.
bool fnCheckRandom(int id, int column, std::int64_t lo, std::int64_t count, std::int64_t hi,
                   const char* name);
// A draw between the bounds packed in count, from the process-wide generator.
std::int64_t fnDrawIndex(std::int64_t count);

// Reports the expected layout of a table as an error; when the current
// reader names its file, its heading (after why, the row's fault) is the
// fault of a read fault and the layout follows on a line of its own.
void fnStructure(int lastIndexFromZero, int nDims, const int* dims, int yearColumn, int dataYear,
                 int areaColumn, const char* why = nullptr);
