// A text as a message shows it when it compares two texts: bytes that print
// as nothing, or as something else, are written as escapes, so that two
// texts that differ also look different. Every text from a file or an
// argument that a message quotes or echoes goes through it, so a message is
// one line and puts no control byte on the console; a protocol page shows
// it visibly, then HTML-escaped. Readers escape only when they build a
// message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one rule for showing a text: one that holds nothing to write out
// (printable ASCII and visible UTF-8 characters only) is given back byte for
// byte, its backslashes too. One that holds a byte to write out is written
// out whole: printable ASCII and visible UTF-8 characters copied, a
// backslash doubled (so that its escapes read one way); tab, CR and LF as
// \t, \r, \n; other control bytes and bytes that are no well-formed UTF-8
// as \xNN; code points that show as nothing or as a blank (the byte-order
// mark U+FEFF, C1 controls, no-break, zero-width and other special spaces,
// direction marks, the soft hyphen, variation selectors, tags) as \uXXXX
// (\UXXXXXXXX above U+FFFF).
std::string visibleText(std::string_view text);

// visibleText for a text shown between quotes (double quotes unless quote
// names another): an inner quote is doubled as in a CSV cell, so the quoted
// text is always one line and ends where its closing quote stands.
std::string visibleInQuotes(std::string_view text, char quote = '"');

// Bytes of the character or escape that begins at shown[i] of a visibleText
// (a UTF-8 sequence, "\\", "\t", "\x1b", "\u00a0", "\U000e0001"), so that a
// shortened text never ends inside one; 1 for any other byte, a backslash
// that starts no escape among them. In a text given back as it is, what
// reads as an escape is kept whole too (ASCII only, so no character is split).
std::size_t visibleUnitLength(std::string_view shown, std::size_t i);

// Bytes a cell quoted in a message shows at most.
inline constexpr std::size_t kExcerptBytes = 200;

// visibleInQuotes(text, quote) (visibleText for quote 0) of at most cap
// bytes: a longer text is cut after a whole character or escape and ends in
// "…" (its three bytes past cap). The one cut of a quoted line or cell.
std::string visibleExcerpt(std::string_view text, char quote = '"', std::size_t cap = kExcerptBytes);
// A cell quoted in a text that is shown visibly later (the reason of a read
// fault): between quote (none for 0), an inner quote doubled, the cell's own
// bytes kept where visibleExcerpt keeps them, and "…" where it cuts.
std::string readFaultCell(std::string_view cell, char quote = '"');

// The wording of a read fault at a line whose text is at hand (the table
// and CSV readers, the INI, dictionary and style-sheet readers): "<file>,
// Zeile <n>: "<the line's text>": <reason>", file and reason shown visibly,
// the line quoted visibly and shortened (visibleExcerpt), the reason whole.
// A record cut by its writer is quoted so too (dstmak); the record reader's
// own faults (a read error, a NUL byte, a line past its limit) name file and
// line without the text; a read error of a stream without lines (a pipe,
// /proc) names the file and the reason.
std::string readFaultText(std::string_view file, uint64_t line, std::string_view text, std::string_view reason);

// True when text holds nothing to write out but tabs and line feeds:
// visibleText's rule for a text of several lines.
bool showsAsIs(std::string_view text);

// The one rule for a text of several lines (a message, a log line) that a
// page or the console shows whole: text where it shows as it is (its tabs
// and line feeds kept), else visibleText's written-out form. A name or any
// one-line text goes through visibleText.
std::string visibleLines(std::string_view text);
