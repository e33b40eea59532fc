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
// "…" (its three bytes past cap). For a cell quoted inside a text that a
// message takes whole.
std::string visibleExcerpt(std::string_view text, char quote = '"', std::size_t cap = kExcerptBytes);

// The one wording of a read fault, for every reader: "<file>, Zeile <n>:
// "<the line's text>": <reason>", file and reason shown visibly, the line
// quoted visibly and shortened (visibleExcerpt), the reason whole.
std::string readFaultText(std::string_view file, uint64_t line, std::string_view text, std::string_view reason);

// True when text holds nothing to write out but tabs and line feeds:
// visibleText's rule for a text of several lines.
bool showsAsIs(std::string_view text);

// text where it shows as it is, else visibleText's written-out form: for a
// text of several lines (a message, a log line) that a page or the console
// shows whole, its tabs and line feeds kept where nothing else is written out.
std::string visibleWhereRaw(std::string_view text);
