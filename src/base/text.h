// Text encodings: UTF-8 to ASCII, code page 850 and Latin-1 and back, hex
// escapes, the UTF-8 byte-order mark, the file-name part of a path, a blank
// text, and a text split at a separator.
// Every conversion works byte by byte on a terminated text and never fails.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The seven German letters as two-letter ASCII forms; other bytes copied.
std::string utf2ascii(const char* text);
// The seven German letters as code page 850 bytes; other bytes copied.
std::string utf2cp850(const char* text);
// UTF-8 decoded to Latin-1; code points above 255 become '?'.
std::string utf2latin(const char* text);
// Latin-1 to UTF-8; stops at the first zero byte.
std::string latin2utf(const char* text);
std::string latin2utf(const std::string& text);
// text as it is when it is UTF-8, else read as Latin-1 and converted: a name
// from the command line or a file shown once, never converted twice.
std::string latin2utfUnlessUtf8(const std::string& text);
// Windows-1252 to UTF-8, the whole text; the five bytes that code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the code points of their value.
std::string cp1252ToUtf8(const std::string& text);
// True when text is well-formed UTF-8 (no overlong form, surrogate or code
// point above U+10FFFF).
bool isUtf8(const std::string& text);
// Printable ASCII copied, every other byte as "\XX".
std::string hexEscape(const char* text);

// Rows of a byte table: values from `from` up to, not including, `from` with
// its low byte replaced by toLowByte; each value's non-zero bytes written raw.
void hexTableRow(std::FILE* f, bool header, unsigned from, unsigned toLowByte);

// The three bytes EF BB BF as a terminated text.
const char* utf8Bom();
// The two checks of a file's start peek (bytes read and put back, never a
// seek), so that they work on a pipe or FIFO as on a file.
// 1 with f after the mark when f starts with it; else 0 with f as it was;
// -1 when f did not take back the bytes read (its start is lost).
int skipUtf8Bom(std::FILE* f);
// True when f starts with a UTF-16 byte-order mark (FF FE or FE FF); f is as
// it was. Also true when a first byte FF or FE could not be put back.
bool startsWithUtf16Bom(std::FILE* f);
// fgets that tells a NUL byte: the next line of f into buf (at most size - 1
// bytes, its line end kept), terminated; returns the number of bytes stored,
// 0 at the end of the file or after a read error. A line that holds a NUL
// byte returns more than strlen(buf). A lone CR ends a line and is stored as
// LF; CR LF is kept.
std::size_t readTextLine(char* buf, std::size_t size, std::FILE* f);
// The length of a line of n bytes that readTextLine stored, its line end
// (LF, or CR LF) counted as one character: a line's limit is the same
// whatever its line end. A buffer of limit + 2 bytes holds every line
// within the limit and tells a longer one.
std::size_t textLineLength(const char* line, std::size_t n);
// Bytes of the character that begins at text[i]: a lead byte with the
// continuation bytes after it (four at most), else 1.
std::size_t utf8CharLength(std::string_view text, std::size_t i);
// Writes the mark when utf8BomFlag (the application INI's CSV BOM) is set.
void writeUtf8Bom(std::FILE* f);
// Writes the mark when `on`.
void writeUtf8Bom(std::FILE* f, bool on);

// The part after the last '/' (or '\' when there is no '/'); a ".." just
// before that separator stays with the name.
const char* baseName(const char* path);
// True when s ends with suffix, letters compared without regard to ASCII case.
bool endsWithNoCase(const std::string& s, const char* suffix);
// True when text holds nothing but blanks, tabs and line ends.
bool isBlankText(const char* text);
// The parts of text between the separators: n separators give n + 1 parts,
// an empty text one empty part.
std::vector<std::string> splitAt(const std::string& text, char sep);
