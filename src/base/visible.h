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

// Printable ASCII and visible UTF-8 characters copied; a backslash doubled;
// tab, CR and LF as \t, \r, \n; other control bytes and bytes that are no
// well-formed UTF-8 as \xNN; code points that show as nothing or as a blank
// (the byte-order mark U+FEFF, C1 controls, no-break, zero-width and other
// special spaces, direction marks, the soft hyphen, variation selectors,
// tags) as \uXXXX (\UXXXXXXXX above U+FFFF).
std::string visibleText(std::string_view text);

// visibleText for a text shown between quotes (double quotes unless quote
// names another): an inner quote is doubled as in a CSV cell, so the quoted
// text is always one line and ends where its closing quote stands.
std::string visibleInQuotes(std::string_view text, char quote = '"');

// Bytes of the character or escape that begins at shown[i] of a visibleText
// (a UTF-8 sequence, "\\", "\t", "\x1b", "\u00a0", "\U000e0001"), so that a
// shortened text never ends inside one; 1 for any other byte, a backslash
// that starts no escape among them (in a text that is no visibleText).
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

// True when text shows as it is: printable ASCII, tabs, line feeds and
// well-formed UTF-8 only, no other control byte (C1 controls included).
bool showsAsIs(std::string_view text);

// text where it shows as it is, else visibleText(text): for a name or path
// that a page, a chart or the console shows whole, which stays byte for
// byte where it is plain (a backslash is doubled only in a text written out).
std::string visibleWhereRaw(std::string_view text);
