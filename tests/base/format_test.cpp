/*
 * Checks the printf-like text builders by comparing whole results: matching arguments are
 * formatted, a mismatch returns the format with its arguments in brackets, and texts too long for
 * a byte cap are shortened. Sizes are counted in bytes, so multi-byte characters decide where a
 * cut may fall. One test switches the process-wide numeric locale and must set it back for those
 * after it.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <utility>

#include "base/visible.h"

TEST(FormatChecked, FormatsMatchingArguments) {
    EXPECT_EQ(formatChecked("%d|%5.2f|%s|%c|%%", 42, 3.14159, std::string("ab"), 'x'), "42| 3.14|ab|x|%");
    EXPECT_EQ(formatChecked("%zu %ld %lld", std::size_t{7}, int64_t{-3}, 9LL), "7 -3 9");
    // Each star takes its int from the arguments just before the value: width 4 for 7, width 3 for
    // "a", one decimal for 2.25. That last value is an exact tie and rounds to the even digit,
    // 2.2.
    EXPECT_EQ(formatChecked("%*d|%-*s|%.*f", 4, 7, 3, "a", 1, 2.25), "   7|a  |2.2");
    EXPECT_EQ(formatChecked("%08.3f %x %05d", -1.5, 255u, 42), "-001.500 ff 00042");
    EXPECT_EQ(formatChecked("plain"), "plain");
    // A huge width passed as an argument is bounded to 4096 characters, whereas the width 5000
    // written in a format below counts as a mismatch.
    EXPECT_EQ(formatChecked("%*d", 1 << 30, 1).size(), 4096u);
    EXPECT_EQ(formatChecked("%*p|", 20, reinterpret_cast<const void*>(0x10)), "                0x10|");
}

TEST(FormatChecked, MismatchShowsFormatWithArguments) {
    struct Case { std::string got, want; };
    const Case cases[] = {
        {formatChecked("%s", 5), "%s [5]"},
        {formatChecked("%d", 2.5), "%d [2.5]"},
        {formatChecked("%d %d", 1), "%d %d [1]"},
        {formatChecked("%d", 1, 2), "%d [1, 2]"},
        {formatChecked("%n", 1), "%n [1]"},
        {formatChecked("%*d", 1.0, 2), "%*d [1, 2]"},
        {formatChecked("%s"), "%s"},
        {formatChecked("abc %", 1), "abc % [1]"},
        {formatChecked("%.99999999f", 1.5), "%.99999999f [1.5]"},
        {formatChecked("%5000d", 7), "%5000d [7]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatChecked, KeepsLocaleDecimalCharacter) {
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 missing";
    EXPECT_EQ(formatChecked("%.2f", 1.5), "1,50");
    // The locale belongs to the whole process, so later tests would print decimal commas without
    // this.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(CopyCut, NeverSplitsUtf8) {
    char buf[4];
    // Four bytes leave room for three plus the terminating zero: "a" and one two-byte character
    // fit exactly.
    EXPECT_EQ(copyCut(buf, sizeof buf, "a\xc3\xa4\xc3\xb6"), 3u);
    EXPECT_STREQ(buf, "a\xc3\xa4");
    // The third byte would be the first half of the last character, so only two are copied.
    EXPECT_EQ(copyCut(buf, sizeof buf, "ab\xc3\xa4"), 2u);
    EXPECT_STREQ(buf, "ab");
}

// A text that would reach the cap keeps the words of its format: the longest
// text arguments are shortened alike, each ending in an ellipsis, never inside
// a character, an escape or an entity; markup (WholeText) stays whole.
TEST(FormatFitted, ShortensLongTextsNotTheFormat) {
    const std::string ell = "\xe2\x80\xa6", x(100, 'x'), y(60, 'y');
    struct Case {
        const char* name;
        std::string got, want;
    };
    // A shortened result stays below the cap and counts three bytes for the ellipsis. With cap 30,
    // 1 + 16 + 3 + 9 = 29. In the entity case 7 bytes remain for text, which would end inside
    // "&quot;", so the cut moves back to "ab".
    const Case cases[] = {
        {"fits", formatFitted(20, "a %s: %d", "bc", 7), "a bc: 7"},
        {"one long text", formatFitted(30, "[%s]: reason", x), "[" + std::string(16, 'x') + ell + "]: reason"},
        {"long texts alike", formatFitted(40, "%s|%s|%s", x, y, "ab"),
         std::string(14, 'x') + ell + "|" + std::string(14, 'y') + ell + "|ab"},
        {"markup whole", formatFitted(40, "%s%s", fmtc::WholeText{"<b>" + y.substr(0, 20) + "</b>"}, x),
         "<b>" + y.substr(0, 20) + "</b>" + std::string(9, 'x') + ell},
        {"entity", formatFitted(12, "%s!", "ab&quot;cd&amp;"), "ab" + ell + "!"},
        {"escape", formatFitted(12, "%s!", "abc\\u00a0def"), "abc" + ell + "!"},
        {"character", formatFitted(10, "%s!", "abcd\xc3\xa4\xc3\xb6\xc3\xbc"), "abcd" + ell + "!"},
        {"format alone too long", formatFitted(5, "reason %s", "ab"), "reason ab"},  // the caller cuts
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(formatFitted(30, "[%s]: reason", x).size(), 29u);
}

// A long cell of any kind, as a message passes it (shown visibly, escaped
// for HTML), is cut after a whole character, escape or entity and fills the
// room; the words around it and the reason after it stay whole.
TEST(FormatFitted, LongCellsOfEveryKindKeepTheReason) {
    const std::string ell = "\xe2\x80\xa6";
    const std::pair<const char*, std::string> kinds[] = {
        {"x", "x"}, {"&", "&amp;"}, {"\"", "&quot;"}, {"<", "&lt;"}, {"ESC", visibleText("\x1b")}};
    constexpr std::size_t cap = 120;
    const std::string head = "Datei t.csv, Zeile 3: Wert \"", tail = ell + "\" ist keine Zahl";
    for (const auto& [name, unit] : kinds)
        for (const std::size_t n : {300u, 2000u, 100000u}) {
            SCOPED_TRACE(std::string(name) + " x " + std::to_string(n));
            std::string cell;
            for (std::size_t i = 0; i < n; ++i) cell += unit;
            const std::string got =
                formatFitted(cap, "Datei %s, Zeile %d: Wert \"%s\" ist keine Zahl", "t.csv", 3, cell);
            EXPECT_LT(got.size(), cap);
            // One more unit would reach the cap. For "&amp;" the frame takes 47 bytes and 14 units
            // 70, together 117; a fifteenth would give 122.
            EXPECT_GE(got.size() + unit.size(), cap);
            // Must stop here on failure, as the substr below subtracts both lengths from the size.
            ASSERT_TRUE(got.starts_with(head) && got.ends_with(tail)) << got;
            const std::string kept = got.substr(head.size(), got.size() - head.size() - tail.size());
            EXPECT_EQ(kept.size() % unit.size(), 0u) << kept;
            EXPECT_TRUE(cell.starts_with(kept)) << kept;
        }
}
