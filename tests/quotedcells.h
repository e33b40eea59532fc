// Cells of input tables with bytes that print as nothing or as something
// else, as a CSV line writes them and as a message shows them between quotes,
// for the tests of every reader that quotes a cell; a test of console text.
#pragma once
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace testutil {

struct QuotedCell {
    const char* name;
    std::string csv;     // the cell as written in the file
    std::string shown;   // its text as a message quotes it between double quotes
    std::string single;  // the same between single quotes
    bool number;         // a number leads the text
};

inline const std::vector<QuotedCell>& quotedCells() {
    static const std::vector<QuotedCell> cells = {
        {"no-break space", "1\xc2\xa0", "1\\u00a0", "1\\u00a0", true},
        {"byte-order mark", "\xef\xbb\xbf" "1", "\\ufeff1", "\\ufeff1", false},
        {"CR", "\"1\r2\"", "1\\n2", "1\\n2", true},  // a line end in quotes, read as LF
        {"LF", "\"1\n2\"", "1\\n2", "1\\n2", true},
        {"ESC", "1\x1b", "1\\x1b", "1\\x1b", true},
        {"quote", "\"1\"\"2\"", "1\"\"2", "1\"2", true},
        {"apostrophe", "1'2", "1'2", "1''2", true},
        {"not UTF-8", "1\xff", "1\\xff", "1\\xff", true},
    };
    return cells;
}

// Line ends, printable ASCII and well-formed UTF-8 sequences only: no
// control byte, no broken sequence.
inline bool printableText(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (u == '\n' || (u >= 0x20 && u < 0x7F)) continue;
        const std::size_t follow = u >= 0xC2 && u <= 0xDF ? 1 : u >= 0xE0 && u <= 0xEF ? 2 : u >= 0xF0 && u <= 0xF4 ? 3 : 0;
        if (follow == 0 || i + follow >= text.size()) return false;
        for (std::size_t k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += follow;
    }
    return true;
}

// Page markup as a message writes it: every entity whole (the ones escaping
// writes, umlauts, Sigma), as many <code> as </code>, printable text.
inline bool wholeMarkup(const std::string& m) {
    for (std::size_t i = m.find('&'); i != std::string::npos; i = m.find('&', i + 1)) {
        std::size_t k = i + 1;
        while (k < m.size() && std::isalpha(static_cast<unsigned char>(m[k]))) ++k;
        const std::string name = m.substr(i + 1, k - i - 1);
        const bool known = name == "amp" || name == "quot" || name == "lt" || name == "gt" || name == "apos" ||
                           name == "Sigma" || (name.size() > 3 && name.ends_with("uml"));
        if (k >= m.size() || m[k] != ';' || !known) return false;
    }
    std::size_t auf = 0, zu = 0;
    for (std::size_t i = m.find("<code>"); i != std::string::npos; i = m.find("<code>", i + 1)) ++auf;
    for (std::size_t i = m.find("</code>"); i != std::string::npos; i = m.find("</code>", i + 1)) ++zu;
    return auf == zu && printableText(m);
}

}  // namespace testutil
