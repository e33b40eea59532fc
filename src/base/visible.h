// A text as a message shows it when it compares two texts: bytes that print
// as nothing, or as something else, are written as escapes, so that two
// texts that differ also look different.
#pragma once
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
