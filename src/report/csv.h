// Separated text files: a field-by-field reader with line counters, and the
// writer functions for headers, fields and number formats of output tables.
#pragma once
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/visible.h"

// Reads a separated text file field by field. The caller owns the FILE*.
// LF, CR LF and a lone CR end a line; in quotes a line end is data, read as
// LF. A NUL byte and a UTF-16 file are read errors (kNulByte, kUtf16).
class CsvReader {
public:
    FILE* file;
    int lastChar = 0;             // char that ended the last field, offending char, or -1 at EOF
    int separator;
    int quote = 34;
    uint64_t dataLines = 0;
    uint64_t commentLines = 0;
    uint64_t emptyLines = 0;
    uint32_t fieldIndex = 0;      // index of the field last returned within its line
    uint32_t inComment = 0;       // 1 while the fields of a comment line are returned
    uint32_t started = 0;
    uint32_t hadBom = 0;
    // Set by a reader that skips comment lines: a comment field longer than
    // the buffer comes back cut to it, the rest of the field skipped, where
    // any other field past the buffer ends the read with kOverflow.
    bool longComments = false;
    size_t fieldLength = 0;       // bytes of the field last returned with a separator or line end
    std::string source;           // the file read, as messages name it ("" for none)

    // Result codes of nextField besides the separator and 10 (line feed).
    static constexpr int kEof = -1;
    static constexpr int kBadAfterQuote = -2;
    static constexpr int kUnfinished = -3;
    static constexpr int kOverflow = -4;
    static constexpr int kReadError = -5;   // the stream reported an input error
    static constexpr int kNulByte = -6;     // a NUL byte in the line
    static constexpr int kUtf16 = -7;       // the file starts with a UTF-16 byte-order mark

    // separator: its first character separates fields (csvSeparator() or ";").
    CsvReader(FILE* file, const char* separator);

    // The next field into buf (at most size-1 characters). Returns the separator,
    // 10 for the last field of a line, or a negative code (see above).
    int nextField(char* buf, size_t size);
    // The fields of the next line into fields (emptied first), each through
    // buf as nextField reads it. Returns 10 after a whole line, else the
    // negative code (fields keeps what the line had). inComment and
    // lineNumber() describe the line returned.
    int nextLine(std::vector<std::string>& fields, char* buf, size_t size);
    // Number of the line being read, counted from 1.
    uint64_t lineNumber() const { return dataLines + commentLines + emptyLines + 1; }
    // Text of a result code; the -2 text names the character that this
    // reader found after a closing quote, the -4 text the buffer's limit;
    // both live as long as the reader.
    const char* errorText(int code) const;
    // The line that holds the read position (line lineNumber()), without its
    // line end; line ends in quoted fields as LF. Read again by seeking,
    // forward from the last line found, so a quote in a cell never shows an
    // earlier line; empty on a stream that cannot seek (a pipe), whole for a
    // kept input.
    std::string currentLine();
    // text as it must be written in a field of this reader's separator.
    std::string quoteField(const char* text) const;
    std::string joinLine(const std::vector<std::string>& fields) const;

private:
    int readField(char* buf, size_t size, bool lineBegun);
    // True when the field in buf, past its size, is a comment field that
    // longComments lets readField cut.
    bool cutsComment(const char* buf, size_t size) const;
    bool quoteOpenAtLineEnd();
    int finalResult_ = 0;   // set once a negative result was returned
    // Where currentLine last found a line: its number and stream offset (-1:
    // the stream cannot seek). Lines are only read forward, so each search
    // goes on from the last one.
    uint64_t knownLine_ = 1;
    long knownLineStart_ = -1;
    std::string badCharText_;  // text of the -2 result, formed when it is returned
    std::string overflowText_;  // text of the -4 result, formed when it is returned
    bool overflowInQuotes_ = false;  // the field past the buffer is a quoted one (an unclosed quote)
    int readErrno_ = 0;              // errno of the read error
    std::string readErrorText_;      // text of the -5 result with the system's reason
};

// The wording of a read fault that quotes its line is readFaultText
// (base/visible.h); reportReadFault is that text as a message of level
// (protocol and console), the message's cap never shortening the reason;
// more (ours, shown as it is) follows the reason on lines of its own.
void reportReadFault(int level, std::string_view file, uint64_t line, std::string_view text, std::string_view reason,
                     std::string_view more = {});
// A cell quoted in the reason of a read fault: readFaultCell (base/visible.h).
// readFaultText at the line rd is at (read again, see currentLine).
std::string csvReadFaultText(std::string_view file, CsvReader& rd, std::string_view reason);
// Reports the read fault code of rd by reportReadFault. Closes rd.file
// first, as an error throws.
void csvReportFault(int level, const std::string& file, CsvReader& rd, int code);
// The one check of a line cut where its writer stopped: the line rd read
// last ended with the stream, without a line end (result rc), before its
// field number needed (from 1) was read, or with that field empty (the
// file ends right after the separator before it). A line that ends at a
// line end, or in its needed field holding text, cannot be told from a
// whole one.
inline bool csvLineCut(const CsvReader& rd, int rc, uint32_t needed) {
    if (rc != '\n' || rd.lastChar >= 0) return false;
    return rd.fieldIndex + 1 < needed || (rd.fieldIndex + 1 == needed && rd.fieldLength == 0);
}
// The reason of such a line: "die Datei endet in der Zeile nach Spalte <n>
// von <needed> (abgeschnitten)", n the field it ends in.
std::string csvCutReason(const CsvReader& rd, uint32_t needed);
// The reason of rd's fault code as errorText gives it, but a quote left open
// to the end of the file named the unclosed quote it is, as one open past
// the buffer is.
std::string csvQuoteReason(const CsvReader& rd, int code);

// Writer. Separator and comment character are the configured ones. Every write
// goes through csvPuts; path names the file written in the error of a write
// that fails (OutputError, thrown to the caller's failure path).
class OutputError : public std::runtime_error {
public:
    // "<path>: nicht vollständig geschrieben (<system text of err>)"
    OutputError(const std::string& path, int err);
};
int csvWriteHeader(FILE* f, const char* titleKey, const char* const* columnNames, const char* text,
                   const char* path);
int csvBanner(FILE* f, const char* titleKey, const char* text, const char* path);
int csvColumnNames(FILE* f, const char* const* names, const char* path);
int csvPuts(const char* text, FILE* f, const char* path);
int csvWriteInt(FILE* f, const char* fmt, int value, bool last, const char* path);
int csvWriteInt64(FILE* f, const char* fmt, int64_t value, bool last, const char* path);
int csvWriteString(FILE* f, const char* text, bool last, const char* path);
// Flushes and closes an output file; output that did not reach the file
// completely throws OutputError like a failed csvPuts. Returns 0.
int csvClose(FILE* f, const char* path);

// Value of WertTyp kind in its number format; "undef" for an infinite value.
std::string csvFormatDouble(int kind, double value);
// printf formats of integer columns whose largest magnitude is maxValue.
std::string csvIntFormat(int maxValue);
std::string csvInt64Format(int64_t maxValue);
std::string csvUInt64Format(uint64_t maxValue);
