#include "base/visible.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(VisibleText, InvisibleBytesAreWrittenOut) {
    const struct {
        std::string text, shown;
    } faelle[] = {
        {"R02map", "R02map"},
        {"Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac"},  // visible letters kept
        {"\xef\xbb\xbfR02map", "\\ufeffR02map"},
        {"a\tb\r\n", "a\\tb\\r\\n"},
        {"a\\ufeff", "a\\ufeff"},        // plain: its backslash kept as it is
        {"a\\ufeff\x1b", "a\\\\ufeff\\x1b"},  // written out: a backslash doubled
        {std::string("x\0y\x1b\x7f", 5), "x\\x00y\\x1b\\x7f"},
        {"SH2i\xc2\xa0", "SH2i\\u00a0"},                      // no-break space
        {"Q\xe2\x80\x8b" "1", "Q\\u200b1"},                   // zero-width space
        {"\xe2\x80\xae" "abc", "\\u202eabc"},                  // direction override
        {"a\xc2\x85" "b\xc2\xad", "a\\u0085b\\u00ad"},         // C1 control, soft hyphen
        {"\xf3\xa0\x80\x81", "\\U000e0001"},                   // tag
        {"\xff\xfe" "R", "\\xff\\xfeR"},                       // no UTF-8
        {"\xc3" "R", "\\xc3R"},                                // cut sequence
        {"\xe0\x80\x80", "\\xe0\\x80\\x80"},                   // overlong form
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // surrogate
        {"\xef\xbb", "\\xef\\xbb"},                            // mark cut at the end
        {"", ""},
    };
    for (const auto& f : faelle) EXPECT_EQ(visibleText(f.text), f.shown) << f.shown;
}

TEST(VisibleText, InQuotesDoublesInnerQuotesOnOneLine) {
    EXPECT_EQ(visibleInQuotes("a \"b\"\n\xc2\xa0"), "a \"\"b\"\"\\n\\u00a0");
    EXPECT_EQ(visibleInQuotes("\""), "\"\"");
    EXPECT_EQ(visibleInQuotes(""), "");
    EXPECT_EQ(visibleInQuotes("it's \"x\"", '\''), "it''s \"x\"");
}

// A long text is shown up to a bound, ended by an ellipsis after a whole
// character, escape or doubled quote; a text within the bound is whole.
TEST(VisibleText, ExcerptEndsAfterAWholeCharacterOrEscape) {
    const std::string ell = "\xe2\x80\xa6";
    const struct {
        std::string text;
        char quote;
        std::size_t cap;
        std::string shown;
    } faelle[] = {
        {"abc", '"', 3, "abc"},
        {"abcd", '"', 3, "abc" + ell},
        {"ab\x1b" "cd", 0, 5, "ab" + ell},
        {"a\xc3\xa4" "b", 0, 2, "a" + ell},
        {"a\"b", '"', 2, "a" + ell},
        {"a\"b", 0, 2, "a\"" + ell},
        {"a\\b", 0, 2, "a\\" + ell},          // plain: a backslash is one byte
        {"a\\\\b", 0, 2, "a\\" + ell},
        {"a\\tb", 0, 2, "a\\" + ell},
        {"a\\b\x1b", 0, 2, "a" + ell},         // written out: "\\" kept whole
        {"a\\b\x1b", 0, 3, "a\\\\" + ell},
        {"\xe2\x80\x8b" "abc", 0, 7, "\\u200ba" + ell},
        {"\xe2\x80\x8b" "abc", 0, 5, ell},
    };
    for (const auto& f : faelle) EXPECT_EQ(visibleExcerpt(f.text, f.quote, f.cap), f.shown) << f.shown;
    EXPECT_EQ(visibleExcerpt(std::string(300, '\'')), std::string(kExcerptBytes, '\'') + ell);
    // Long cells of every kind: whole characters, escapes and doubled quotes
    // up to the bound.
    const std::pair<char, std::string> kinds[] = {
        {'x', "x"}, {'&', "&"}, {'<', "<"}, {'"', "\"\""}, {'\x1b', "\\x1b"}};
    for (const auto& [c, unit] : kinds)
        for (const std::size_t n : {300u, 2000u, 100000u}) {
            std::string want;
            while (want.size() + unit.size() <= kExcerptBytes) want += unit;
            EXPECT_EQ(visibleExcerpt(std::string(n, c)), want + ell) << unit << " x " << n;
        }
    EXPECT_EQ(visibleExcerpt("it's \"x\"", '\''), visibleInQuotes("it's \"x\"", '\''));
}

// One rule for every name: a name with nothing to write out is shown byte
// for byte, a backslash too; one with a byte to write out is written out
// whole, its backslashes doubled. A text of several lines keeps its tabs
// and line feeds where nothing else is written out.
TEST(VisibleText, NamesShownByOneRule) {
    const struct {
        std::string name, shown;
    } faelle[] = {
        {"de\\mo/", "de\\mo/"},
        {"C:\\daten\\x1b", "C:\\daten\\x1b"},
        {"d\xc3\xa9mo\\", "d\xc3\xa9mo\\"},
        {"de\x1b[31mmo", "de\\x1b[31mmo"},
        {"de\xffmo", "de\\xffmo"},
        {"de\\mo\x1b", "de\\\\mo\\x1b"},
        {"de\\x1b\x1b", "de\\\\x1b\\x1b"},  // the two differ shown too
        {"de\\mo\r", "de\\\\mo\\r"},
        {"de\\mo\xc2\xa0", "de\\\\mo\\u00a0"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(visibleText(f.name), f.shown) << f.shown;
        EXPECT_EQ(visibleInQuotes(f.name), f.shown) << f.shown;
        EXPECT_EQ(visibleExcerpt(f.name), f.shown) << f.shown;
        EXPECT_EQ(visibleLines(f.name), f.shown) << f.shown;
    }
}

TEST(VisibleText, LinesKeepTheirTabsAndLineFeeds) {
    const struct {
        std::string text, shown;
    } faelle[] = {
        {"data/demo", "data/demo"},
        {"C:\\daten\\x1b", "C:\\daten\\x1b"},  // written out already
        {"Gr\xc3\xb6\xc3\x9f" "e x\ty\n", "Gr\xc3\xb6\xc3\x9f" "e x\ty\n"},
        {"a\\b\ty\n", "a\\b\ty\n"},
        {"a\\b\n\xc2\xa0", "a\\\\b\\n\\u00a0"},
        {"de\x1b[31mmo", "de\\x1b[31mmo"},
        {"a\\b\x7f", "a\\\\b\\x7f"},
        {"da\xffta\t", "da\\xffta\\t"},
        {"a\rb", "a\\rb"},
        {"a\xc2\x85" "b", "a\\u0085b"},
        {"\xc3", "\\xc3"},
        {"", ""},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(visibleLines(f.text), f.shown) << f.shown;
        EXPECT_EQ(showsAsIs(f.text), f.shown == f.text) << f.shown;
    }
}

}  // namespace
