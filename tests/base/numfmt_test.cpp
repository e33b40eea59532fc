/*
 * Checks rounding, tolerant comparison, number formatting, number reading, random draws and the
 * stopwatch against tables of expected values or against a plain reference such as printf or
 * strtod. Formatting and reading follow the process locale, so tests that need another one hold a
 * LocaleScope while they call the code. The diagnostic sink and the global random generator are
 * shared as well: tests replace the sink and reset it, or seed the generator before drawing.
 * Randomly generated inputs come from fixed seeds, which keeps a failure repeatable.
 */
#include "base/numfmt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/text.h"
#include "base/visible.h"

namespace {

// Sets LC_ALL for one test and restores "C" after it.
struct LocaleScope {
    // For an unknown locale setlocale returns null and leaves the current one in force, so a test
    // must look at ok before it trusts any expected text.
    explicit LocaleScope(const char* name) {
        if (!std::setlocale(LC_ALL, name)) ok = false;
    }
    // Runs also when an ASSERT leaves the test early. It sets "C" and not the locale found at the
    // start, so scopes must not be nested.
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    bool ok = true;
};

// Formats through a buffer whose stated capacity is cap and checks that the returned count is the
// length of the text really stored, also after a cut. cap must be at least 1: with 0 the formatter
// writes no terminating zero and the string below would have no end.
std::string run(const NumberFormatter& f, double v, std::size_t cap = 256) {
    std::vector<char> buf(cap + 8, '#');
    int n = f(buf.data(), cap, v);
    EXPECT_EQ(static_cast<std::size_t>(n), std::string(buf.data()).size());
    return std::string(buf.data());
}

TEST(RoundTest, HalfAwayFromZero) {
    struct { double x, want; } cases[] = {
        {2.5, 3}, {-2.5, -3}, {0.49999, 0}, {-0.49999, 0}, {1.5, 2}, {-1.4, -1}, {0, 0},
    };
    for (auto& c : cases) EXPECT_EQ(roundHalfAway(c.x), c.want) << c.x;
    // NaN compares unequal even to itself, so it cannot stand in the table.
    EXPECT_TRUE(std::isnan(roundHalfAway(std::nan(""))));
}

TEST(RoundTest, CarryPassesRemainderOn) {
    double carry = 0;
    // The carry is added before rounding and keeps what rounding left over: 0.4 gives 0, then 0.4
    // + 0.4 = 0.8 gives 1 and leaves -0.2. An x of 0 yields 0 and leaves the carry alone, so an
    // empty cell stays empty.
    struct { double x, want, carry; } steps[] = {
        {0.4, 0, 0.4}, {0.4, 1, -0.2}, {0, 0, -0.2}, {0.4, 0, 0.2},
    };
    for (auto& s : steps) {
        EXPECT_EQ(roundCarry(carry, s.x), s.want) << s.x;
        EXPECT_NEAR(carry, s.carry, 1e-12) << s.x;
    }
    // Over a row the rounded values add up to the rounded exact sum.
    double row[] = {1.3, 2.6, 0.7, 4.45, 3.2, 0.25, 7.9};
    // The row adds up to 20.4, so the rounded values must add up to 20. Rounding each value alone
    // would give 1 + 3 + 1 + 4 + 3 + 0 + 8 = 20 too, but only the carry bounds the difference for
    // other rows.
    double exact = 0, rounded = 0;
    // The steps above left 0.2 behind, which would shift the row.
    carry = 0;
    for (double x : row) { exact += x; rounded += roundCarry(carry, x); }
    EXPECT_EQ(rounded, roundHalfAway(exact));
}

// The shortcut near 0 gives the bits of the plain rule: result (with the sign
// of a zero) and carry, also at its edges and for negative values.
TEST(RoundTest, CarryShortcutKeepsThePlainBits) {
    // The reference rule without any shortcut. A zero of either sign returns +0.0 and does not
    // touch the carry.
    auto plain = [](double& carry, double x) {
        if (x == 0) return 0.0;
        const double r = roundHalfAway(carry + x);
        carry = carry + x - r;
        return r;
    };
    // Holds 0.25 and 0.5 with their nearest neighbours towards zero, where a comparison with the
    // wrong strictness would show; 0.5 - 0x1p-54 is the largest double below 0.5.
    std::vector<double> xs = {0.25, -0.25, std::nextafter(0.25, 0.0), std::nextafter(-0.25, 0.0), 0.5, -0.5,
                              0.5 - 0x1p-54, 1e-300, -1e-300, 0.0, -0.0, 3.75, -2.5};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    // Two of three draws are scaled down to at most 0.0015 in size, so that long runs of small
    // values build up the carry.
    for (int i = 0; i < 100000; ++i) xs.push_back(i % 3 == 0 ? u(rng) : u(rng) * 1e-3);
    double a = 0, b = 0;
    // Both carries start alike and run on through the whole list, so each step depends on those
    // before it. The first difference ends the test, since the later ones would only follow from
    // it.
    for (double start : {0.0, -0.3, 0.49, -0.5}) {
        a = b = start;
        for (double x : xs) {
            const double got = roundCarry(a, x), want = plain(b, x);
            // Bits are compared because == takes 0.0 and -0.0 as equal.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << x;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << x;
        }
    }
}

TEST(GuardTest, ZeroThresholdDivisionsAndPowers) {
    EXPECT_EQ(zeroThreshold(), 1e-30);
    EXPECT_TRUE(isZero(9.9e-31));
    EXPECT_TRUE(isZero(-9.9e-31));
    // The threshold itself no longer counts as zero; the comparison is strict, which is why the
    // division by 1e-30 below is carried out.
    EXPECT_FALSE(isZero(1e-30));
    EXPECT_EQ(safeDiv(1, 1e-31, 7), 7);
    EXPECT_EQ(safeDiv(1, -1e-31, 7), 7);
    EXPECT_DOUBLE_EQ(safeDiv(1, 1e-30, 7), 1e30);
    // The quotient -4 comes back without the power, as its square root would not be a real number.
    // A positive quotient is raised: 8 / 2 = 4, and its root is 2. With a divisor of 0 the result
    // is 1.
    EXPECT_EQ(safeQuotPow(-8, 2, 0.5), -4);
    EXPECT_EQ(safeQuotPow(8, 2, 0.5), 2);
    EXPECT_EQ(safeQuotPow(0, 2, 0.5), 0);
    EXPECT_EQ(safeQuotPow(8, 0, 0.5), 1);
    EXPECT_TRUE(std::isnan(safeQuotPow(std::nan(""), 2, 0.5)));
}

TEST(FcmpTest, ToleranceScalesWithExponent) {
    // The result is the sign of a - b, or 0 within the tolerance. Near 1e12 the tolerance is about
    // 1100, so a distance of 1 counts as equal and one of 5000 does not.
    struct { double a, b, eps; int want; } cases[] = {
        {1.0, 1.0 + 1e-12, 1e-9, 0},
        {1.0, 1.1, 1e-9, -1},
        {1.1, 1.0, 1e-9, 1},
        {0, 0, 1e-9, 0},
        {0, 2e-9, 1e-9, -1},
        {-1.0, -1.0 - 1e-12, 1e-9, 0},
        {-2.0, -1.0, 1e-9, -1},
        {1e12, 1e12 + 1, 1e-9, 0},  // tolerance about 2^40 * 1e-9
        {1e12, 1e12 + 5000, 1e-9, -1},
    };
    for (auto& c : cases) EXPECT_EQ(fcmp(c.a, c.b, c.eps), c.want) << c.a << " " << c.b;
}

TEST(PowU32Test, Modulo2To32) {
    // Products wrap at 32 bits: 2^31 still fits, 2^32 becomes 0. An exponent of 0 gives 1, also
    // for the base 0.
    struct { std::uint32_t b, e, want; } cases[] = {
        {0, 0, 1}, {7, 0, 1}, {3, 5, 243}, {2, 31, 2147483648u}, {2, 32, 0},
        {3, 40, 689956897u}, {7, 13, 2399729895u}, {123456789u, 987654321u, 3702236757u},
    };
    for (auto& c : cases) EXPECT_EQ(powU32(c.b, c.e), c.want) << c.b << "^" << c.e;
}

TEST(CurriedGcvtTest, FormatsUnderCLocale) {
    // The number before r counts digits, not decimals: 123.456 at 15 has three before the point
    // and gets twelve after it. The negative value at 5 gets three decimals. The empty format
    // gives up to 15 digits without trailing zeros and changes to an exponent below 0.1 and from
    // 1e15 on, where the point stays even with nothing behind it, as in "5.e-02". Formats not
    // recognised end up in this form too.
    struct { const char* fmt; double v; const char* want; } cases[] = {
        {"%.2f", 3.14159, "3.14"},
        {"%8.3e", 31415.9, "3.142e+04"},
        {"%g", 0.5, "0.5"},
        {"%r", 3.14159, "3.14159000000000"},
        {"%5r", -3.14159, "-3.142"},
        {"%15r", 123.456, "123.456000000000"},
        {"%15r", 100, "100.0000000000000"},   // at a power of ten one decimal more
        {"%15r", 101, "101.000000000000"},
        {"%15r", 2e14, "200000000000000"},
        {"%abcr", 2.5, "2"},                   // no number: zero digits
        {"", 123.0, "123"},
        {"", 0.05, "5.e-02"},
        {"", 0, "0"},
        {"", -2.5, "-2.5"},
        {"", 0.1, "0.1"},
        {"", 123456.789, "123456.789"},
        {"", 1.0 / 3, "0.333333333333333"},
        {"", 1e15, "1.e+15"},
        {"", 999999999999999.0, "999999999999999"},
        {"", -1.25e-7, "-1.25e-07"},
        {"%.3E", 3.14159, "3.14159"},          // upper case: the 15-digit form
        {"xyz", 2.0, "2"},
        {"%d", 2.0, "2"},
    };
    for (auto& c : cases) EXPECT_EQ(run(curried_gcvt(c.fmt), c.v), c.want) << c.fmt << " " << c.v;
}

// Under a '.' decimal point the forms are written without printf; under
// de_DE printf writes them. Both must give the same text but for the point.
TEST(CurriedGcvtTest, PointLocaleWritesWhatPrintfWrites) {
    std::mt19937_64 rng(7);
    // The fixed values sit where the form changes (just below 0.1, around 1e15) and at the ends of
    // the double range.
    std::vector<double> values{0.0, -0.0, 0.1, 0.09999999999999999, 1e15, 999999999999999.4, 5e-324,
                               std::numeric_limits<double>::max(), 0.5, 2.5, 1e-5, 123456.7890123456};
    // Each round adds one value with a full mantissa between about 2^-80 and 2^84 and one with few
    // decimals, every seventh of those whole, so that trailing zeros and bare points occur as
    // well.
    for (int i = 0; i < 4000; ++i) {
        const double mantissa = std::uniform_real_distribution<double>(-10, 10)(rng);
        values.push_back(std::ldexp(mantissa, std::uniform_int_distribution<int>(-80, 80)(rng)));
        values.push_back(std::round(mantissa * 1e5) / (i % 7 == 0 ? 1 : 100));
    }
    for (const char* fmt : {"", "%r", "%7r", "%15r", "%18r"}) {
        // The small capacity leaves five characters, so both ways of writing must also cut alike.
        for (std::size_t cap : {std::size_t{256}, std::size_t{6}}) {
            std::vector<std::string> dot, comma;
            // Has to be collected before the German scope opens, while the decimal point is still
            // a dot.
            for (double v : values) dot.push_back(run(curried_gcvt(fmt), v, cap));
            {
                LocaleScope loc("de_DE.UTF-8");
                ASSERT_TRUE(loc.ok) << "locale de_DE.UTF-8 missing";
                for (double v : values) {
                    std::string t = run(curried_gcvt(fmt), v, cap);
                    // Undoes the one permitted difference, so that the texts can be compared
                    // directly.
                    std::replace(t.begin(), t.end(), ',', '.');
                    comma.push_back(t);
                }
            }
            for (std::size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(dot[i], comma[i]) << "format \"" << fmt << "\" cap " << cap << " value " << values[i];
        }
    }
}

TEST(CurriedGcvtTest, FormatsUnderGermanLocale) {
    LocaleScope loc("de_DE.UTF-8");
    ASSERT_TRUE(loc.ok) << "locale de_DE.UTF-8 missing";
    struct { const char* fmt; double v; const char* want; } cases[] = {
        {"%.2f", 3.14159, "3,14"},
        {"%5r", -3.14159, "-3,142"},
        {"", 2.5, "2,5"},
        {"", 123.0, "123"},
        {"", 0.05, "5,e-02"},
    };
    for (auto& c : cases) EXPECT_EQ(run(curried_gcvt(c.fmt), c.v), c.want) << c.fmt << " " << c.v;
}

TEST(CurriedGcvtTest, CutsToCapacityAndNeverPrintsUnchecked) {
    // The capacity includes the terminating zero: of "3.14" three characters remain. The cut drops
    // characters and does not round again.
    EXPECT_EQ(run(curried_gcvt("%.2f"), 3.14159, 4), "3.1");
    EXPECT_EQ(run(curried_gcvt("%r"), 3.14159, 5), "3.14");
    EXPECT_EQ(run(curried_gcvt(""), 1.0 / 3, 6), "0.333");
    char none[1] = {'#'};
    // With no room at all even the terminating zero is left out, so this calls the formatter
    // directly and not through run.
    EXPECT_EQ(curried_gcvt("%.2f")(none, 0, 1.0), 0);
    EXPECT_EQ(none[0], '#');
    // Formats that are not one plain floating conversion go through the
    // checked formatter: the text comes back with the value appended.
    EXPECT_EQ(run(curried_gcvt("%s %f"), 1.5), "%s %f [1.5]");
    // The star would need an int argument for the width, but the formatter passes just the one
    // double.
    EXPECT_EQ(run(curried_gcvt("%*f"), 1.5), "%*f [1.5]");
}

TEST(CurriedGcvtTest, HugeWidthsAndDigitCountsFromFilesStayCheap) {
    // Written as they stand these would pad or print zeros for minutes (or
    // overflow the digit count); the cut text is what a sane bound gives.
    struct { const char* fmt; double v; std::size_t cap; const char* want; } cases[] = {
        {"%.2147483647f", 1.5, 16, "1.5000000000000"},
        {"%.99999999999999999999e", 1.5, 8, "1.50000"},
        {"%2147483647.1f", 1.5, 6, "     "},
        {"%-09999999999.1f", 1.5, 6, "1.5  "},
        {"%2147483647r", 0.0, 8, "0.00000"},
        {"%99999999999r", 2.5, 8, "2.50000"},
        {"%-2147483648r", -1.5, 8, "-2"},
        {"%1100r", 1.0, 8, "1.00000"},
    };
    // The results are what the full text would start with: a right-aligned width shows only
    // blanks, a left-aligned one the number first. A negative digit count acts like none, and the
    // tie -1.5 then rounds to the even -2.
    for (auto& c : cases) EXPECT_EQ(run(curried_gcvt(c.fmt), c.v, c.cap), c.want) << c.fmt;
    char buf[8];
    // Returns the 7 characters stored, not the length the uncut text would have.
    EXPECT_EQ(formatSignificant(buf, sizeof buf, 0.0, 2147483647), 7);
    EXPECT_STREQ(buf, "0.00000");
    // The smallest int is written as a difference because 2147483648 does not fit an int. Without
    // decimals -4.5 is a tie and goes to the even -4.
    EXPECT_EQ(formatSignificant(buf, sizeof buf, -4.5, -2147483647 - 1), 2);
    EXPECT_STREQ(buf, "-4");
}

TEST(CurriedGcvtTest, FormatSettingIsCheckedByKey) {
    // Static, so that the sink's lambda can reach it without a capture.
    static std::vector<std::string> seen;
    // The vector outlives the test, so a repeated run in the same process would otherwise find old
    // messages.
    seen.clear();
    diag::setSink([](int, const std::string& t) { seen.push_back(t); });
    // A long double conversion is refused because a plain double is passed. Text before the
    // conversion and a percent sign after it are refused here, though the printf check further
    // down takes both.
    struct { const char* fmt; bool ok; } cases[] = {
        {"", true}, {"%r", true}, {"%12r", true}, {"%.2f", true}, {"%8.3e", true},
        {"%-10.4g", true}, {"%lf", true}, {"x %.1f", false}, {"%.3E", false}, {"%d", false},
        {"%s%f", false}, {"%*f", false}, {"%.2f%f", false}, {"%Lf", false}, {"%x1r", false},
        {"%.2f%%", false},
    };
    for (auto& c : cases) {
        seen.clear();
        // Called with 2 as the last argument, the check reports a bad format to the sink and
        // returns false; left to its default below, it throws.
        EXPECT_EQ(checkFloatFormatSetting("GleitkommaFormat", c.fmt, 2), c.ok) << c.fmt;
        if (c.ok) {
            EXPECT_TRUE(seen.empty()) << c.fmt;
        } else {
            ASSERT_EQ(seen.size(), 1u) << c.fmt;
            EXPECT_EQ(seen[0], std::string("invalid number format for GleitkommaFormat: \"") + c.fmt + "\"");
        }
    }
    // Later messages must not go on landing in this test's vector.
    diag::setSink(nullptr);
    EXPECT_THROW(checkFloatFormatSetting("FMT_RATE", "%d"), std::runtime_error);
}

// FMT_ANZAHL and FMT_RATE go to printf, GleitkommaFormat to curried_gcvt:
// each is checked for its own use, and every format the printf check takes
// prints the value with nothing appended.
TEST(CurriedGcvtTest, PrintfFormatSettingIsCheckedForPrintf) {
    static std::vector<std::string> seen;
    diag::setSink([](int, const std::string& t) { seen.push_back(t); });
    // The columns gcvt and printf hold the verdicts of the two checks, and text is read only where
    // printf is true. The r forms and the empty format suit curried_gcvt alone. A width of 5000
    // passes there, where it is bounded, but not for printf.
    struct { const char* fmt; bool gcvt; bool printf; const char* text; } cases[] = {
        {"", true, false, nullptr},
        {"%r", true, false, nullptr},
        {"%5r", true, false, nullptr},
        {"%.2f", true, true, "2.50"},
        {"%8.3e", true, true, "2.500e+00"},
        {"%.3E", false, true, "2.500E+00"},
        {"x %.1f%%", false, true, "x 2.5%"},
        {"%lg", true, true, "2.5"},
        {"%d", false, false, nullptr},
        {"%.2f%f", false, false, nullptr},
        {"%*f", false, false, nullptr},
        {"%5000f", true, false, nullptr},
        {"%.2000f", true, false, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fmt);
        seen.clear();
        EXPECT_EQ(isFloatFormat(c.fmt), c.gcvt);
        EXPECT_EQ(checkPrintfFloatFormatSetting("FMT_RATE", c.fmt, 2), c.printf);
        if (c.printf) {
            EXPECT_TRUE(seen.empty());
            // A format that the check took but the formatter refused would show here as the format
            // followed by "[2.5]".
            EXPECT_EQ(formatChecked(c.fmt, 2.5), c.text);
        } else {
            // Exactly one message also shows that isFloatFormat above reports nothing itself.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], std::string("invalid number format for FMT_RATE: \"") + c.fmt + "\"");
        }
    }
    diag::setSink(nullptr);
}

// A number format reaches pages and the console with every value: a control
// byte or a byte that is no UTF-8, before or after the conversion, is refused,
// and for that alone: the same format with letters in their place is taken.
TEST(CurriedGcvtTest, FormatsWithControlBytesAreRefused) {
    // In the second text of each pair a letter x replaces each offending byte. The literals are
    // split because a hexadecimal escape takes in all hex digits after it: "\x1bf" would be read
    // as one too large character.
    const std::pair<const char*, const char*> cases[] = {
        {"%.2f\x1b" "f", "%.2fxf"},         {"%.2e \x1b[0me", "%.2e x[0me"}, {"%.2f\xff" "f", "%.2fxf"},
        {"%.2f\x7f" "e", "%.2fxe"},         {"%.2f\t" "g", "%.2fxg"},       {"%.2f\r\n" "f", "%.2fxxf"},
        {"%.2f P\xc3" "f", "%.2f Pxf"},
    };
    for (const auto& [bad, clean] : cases) {
        // The raw bytes would otherwise reach the console through the trace.
        SCOPED_TRACE(visibleText(bad));
        EXPECT_FALSE(isFloatFormat(bad));
        EXPECT_FALSE(isPrintfFloatFormat(bad));
        EXPECT_TRUE(isFloatFormat(clean));
        EXPECT_TRUE(isPrintfFloatFormat(clean));
    }
    // Bytes above 0x7f are fine when they form valid UTF-8, here a no-break space.
    EXPECT_TRUE(isPrintfFloatFormat("%.2f\xc2\xa0Pers."));
}

TEST(PicTest, GroupsDigitsByLocale) {
    // Before the scope below the locale is "C", which has no grouping.
    EXPECT_EQ(Pic::Get(1234567.5, 1), "1234567.5");
    LocaleScope loc("de_DE.UTF-8");
    ASSERT_TRUE(loc.ok);
    // Rounding comes before grouping: 999.6 becomes 1000 and only then gets its separator. The
    // sign does not count as a digit, so -123 has no separator after it.
    struct { double v; unsigned dec; const char* want; } cases[] = {
        {1234567.5, 1, "1.234.567,5"},
        {1234567.891, 2, "1.234.567,89"},
        {-123, 0, "-123"},
        {-1234567, 0, "-1.234.567"},
        {999.6, 0, "1.000"},
        {123456, 3, "123.456,000"},
        {0.25, 2, "0,25"},
    };
    for (auto& c : cases) EXPECT_EQ(Pic::Get(c.v, c.dec), c.want) << c.v;
    EXPECT_EQ(Pic::Get(std::uint64_t{1234567}), "1.234.567");
    // A number too long for the internal text yields this message in place of digits.
    EXPECT_EQ(Pic::Get(1e200, 2), "error in Pic::Get");
    char buf[9];
    EXPECT_EQ(Pic::Format(1234567, buf, sizeof buf, 0), -1);   // "1.234.567" needs 10 bytes
    char fits[10];
    // Format returns 0 for success, not a length as the number formatters do.
    EXPECT_EQ(Pic::Format(1234567, fits, sizeof fits, 0), 0);
    EXPECT_STREQ(fits, "1.234.567");
}

TEST(StrprintfTest, ChecksAndCuts) {
    EXPECT_EQ(strprintf("%d-%s-%.1f", 5, "x", 2.25), "5-x-2.2");
    EXPECT_EQ(strprintf("%d", "text"), "%d [text]");
    std::string big(3000, 'a');
    // The result is limited to 1023 bytes and cut without any mark.
    EXPECT_EQ(strprintf("%s", big).size(), 1023u);
    // A cut never splits a UTF-8 sequence.
    std::string umlauts(1022, 'a');
    // Byte 1023 would be the first half of a two-byte character, so the text ends one byte
    // earlier.
    umlauts += "\xC3\xA4\xC3\xA4";
    EXPECT_EQ(strprintf("%s", umlauts), std::string(1022, 'a'));
    LocaleScope loc("de_DE.UTF-8");
    ASSERT_TRUE(loc.ok);
    EXPECT_EQ(strprintf("%.2f", 1.5), "1,50");
}

TEST(RandomTest, DrawsFromTheSeededGenerator) {
    // The generator is global, so seeding first makes the test independent of draws made
    // elsewhere.
    globalRng.seed(5489u);
    EXPECT_EQ(randU32(), 3499211612u);   // first output of the standard seed
    std::mt19937 ref(5489u);
    // Skips the output that randU32 took above, so both generators stand at the same place. The
    // canonical double then uses two 32-bit draws, and randUniform must use the same two in the
    // same order.
    ref();
    double want = std::generate_canonical<double, 53>(ref);
    EXPECT_EQ(randUniform(), want);
    for (int i = 0; i < 1000; ++i) {
        double u = randUniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    EXPECT_EQ(uniformFromDraws(0, 0), 0.0);
    // The second draw forms the upper half: 0x80000000 there is half the range.
    EXPECT_EQ(uniformFromDraws(0, 0x80000000u), 0.5);
    // All bits set is 2^64 - 1, which rounds to 2^64 as a double; dividing that by 2^64 would give
    // 1.0, outside the half-open range.
    EXPECT_LT(uniformFromDraws(0xFFFFFFFFu, 0xFFFFFFFFu), 1.0);
}

TEST(StopwatchTest, SecondsBetweenFirstAndLastReading) {
    // Readings are in milliseconds and the middle one does not matter: (4250 - 1000) / 1000 =
    // 3.25.
    EXPECT_EQ(stopwatchSeconds(Stopwatch{1000, 2500, 4250}), 3.25);
    EXPECT_EQ(stopwatchSeconds(Stopwatch{}), 0.0);
    Stopwatch s;
    int a = stopwatchLap(s);
    int b = stopwatchLap(s);
    // Stops before the indexing below if a lap was not stored.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], a);
    EXPECT_LE(a, b);
    EXPECT_GE(stopwatchSeconds(s), 0.0);
}

}  // namespace

TEST(ReadNumberTest, WholeFiniteDecimalNumbersOnly) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Too small and too large are treated differently: 1e-400 is read as 0, while 1e400 is refused
    // because it has no finite value.
    const Case cases[] = {
        {"12", true, 12},     {" -3.5 ", true, -3.5}, {"+.25", true, 0.25}, {"1e3", true, 1000},
        {"1e-400", true, 0},  {"0", true, 0},         {"", false, 0},       {"  ", false, 0},
        {"abc", false, 0},    {"12x", false, 0},      {"12.0abc", false, 0}, {"nan", false, 0},
        {"inf", false, 0},    {"-INF", false, 0},     {"1e400", false, 0},  {"-1e400", false, 0},
        {"0x10", false, 0},   {"1 2", false, 0},      {"e5", false, 0},
    };
    for (const Case& c : cases) {
        // The marker shows that a refused text leaves the caller's variable untouched.
        double v = -99;
        EXPECT_EQ(readFiniteNumber(c.text, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : -99) << '"' << c.text << '"';
    }
}

TEST(ReadNumberTest, WholeIntegersWithinTheirRange) {
    struct Case {
        const char* text;
        bool ok;
        long long value;
    };
    // Both limits, -5 and 10, belong to the range, and 11 and -6 lie just outside. The long row of
    // nines does not even fit a long long and must be refused, not wrapped or clamped.
    const Case cases[] = {
        {"7", true, 7},     {" -5 ", true, -5}, {"+10", true, 10},   {"11", false, 0}, {"-6", false, 0},
        {"12x", false, 0},  {"1.0", false, 0},  {"", false, 0},      {"x", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        long long v = -99;
        EXPECT_EQ(readWholeInteger(c.text, -5, 10, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : -99) << '"' << c.text << '"';
    }
}

TEST(ReadNumberTest, DecimalMarkHintNamesTheLocalesMark) {
    struct Case {
        const char* locale;
        const char* text;
        bool read;  // readFiniteNumber takes it
        bool hint;  // refused, and a number with the other mark
    };
    // A hint needs a text that would be a number if its mark were exchanged, so "2.5x" and the
    // twice-marked "1,000,5" get none. The bare ".5" gets none either.
    const Case cases[] = {
        {"de_DE.UTF-8", "2,5", true, false}, {"de_DE.UTF-8", "2.5", false, true},
        {"de_DE.UTF-8", "-0.25e1", false, true}, {"de_DE.UTF-8", "2.5x", false, false},
        {"de_DE.UTF-8", ".5", false, false}, {"de_DE.UTF-8", "abc", false, false},
        {"C", "2.5", true, false},           {"C", "2,5", false, true},
        {"C", "1,000,5", false, false},
    };
    for (const Case& c : cases) {
        LocaleScope loc(c.locale);
        ASSERT_TRUE(loc.ok) << "locale " << c.locale << " missing";
        double v;
        EXPECT_EQ(readFiniteNumber(c.text, &v), c.read) << c.locale << " \"" << c.text << '"';
        // Has to run inside the scope, since the hint names the locale in force.
        const std::string hint = decimalMarkHint(c.text);
        if (!c.hint) {
            EXPECT_EQ(hint, "") << c.locale << " \"" << c.text << '"';
            continue;
        }
        const bool comma = std::string(c.locale) != "C";
        EXPECT_EQ(hint, std::string(" (die Ländereinstellung ") + c.locale + " erwartet " +
                            (comma ? "ein Komma" : "einen Punkt") + " als Dezimaltrennzeichen)")
            << c.text;
    }
}

namespace {

// strtod's reading as the number readers had it: the whole text a decimal
// number (no hexadecimal form), finite, an underflow read as what strtod gives.
bool strtodReads(const char* text, double* out) {
    // strtod itself would read "0x10" as 16.
    if (std::strpbrk(text, "xX")) return false;
    // strtod sets errno only on a range error and leaves an older value standing.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Refuses a text with no number at its start, with anything but blanks after it, or with an
    // infinite or NaN result. ERANGE is also set on underflow, so the size of the result tells the
    // two apart: a tiny value is kept, a huge one refused.
    if (end == text || !isBlankText(end) || !std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0))
        return false;
    *out = v;
    return true;
}

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

// Decimal texts: long mantissas, halfway cases, subnormals, under- and
// overflow, exponents of every length, and texts strtod reads only in part.
std::vector<std::string> decimalTexts() {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, so a single digit far behind the
    // point decides the rounding. The texts near 2.47e-324 lie on either side of half the smallest
    // subnormal, and those near 1.7976931348623158e308 on either side of overflow.
    std::vector<std::string> texts = {
        "0", "-0", "+0.0", "007", "12.", ".5", "-.5", "1E-3", "+12", " 7.5\t\r\n", "0.1", "-123.456e-7",
        "3.14159265358979323846264338327950288419716939937510582097494459",
        "9007199254740993", "9007199254740993.000000000000000000001", "9007199254740992.9999999999999999999",
        "123456789012345678901234567890e-10", "2.2250738585072011e-308", "2.2250738585072014e-308",
        "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "-3e-324", "1e-320",
        "1e-400", "-1e-400", "1e-99999999999999999999", "0e99999999999", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "-1.8e308", "1e308", "1e309", "1e+0300",
        "1e0000000000000000000000300", "1e99999999999999999999", "1.5e", "5e+", "1e-", "1E+05", "1e-99999",
        "1e99999", "1e999999", "9e300", "1e301", "10e299", "0.001e302", "9.9e307", "1..2", "1,5", "1.5,3", "12x",
        "1e5x", "1e5 x", "- 5", "+-5", ".", "-.", ".e5", "e5", "", " ", "0x10", "1 2", "5 ",
        "0." + std::string(790, '0') + "1", "1" + std::string(400, '0'), "1" + std::string(320, '0'),
        "1" + std::string(299, '0'), "1" + std::string(300, '0') + ".5",
        "0." + std::string(330, '0') + "24703282292062327", std::string(70, '9') + ".5e-60",
    };
    std::mt19937_64 gen(20261216);
    for (int i = 0; i < 3000; ++i) {
        // Random bits taken as a double spread over all exponents, where a uniform draw would give
        // almost only large values.
        const double v = std::bit_cast<double>(gen());
        if (!std::isfinite(v)) continue;
        // Short, round-trip and overlong digit strings of the same value. The longest, %.3f of a
        // number near 1e308, needs about 315 characters and fits the buffer.
        for (const char* fmt : {"%.17g", "%.6g", "%.25e", "%.3f"}) {
            char buf[400];
            std::snprintf(buf, sizeof buf, fmt, v);
            texts.push_back(buf);
        }
    }
    return texts;
}

}  // namespace

// readFiniteNumber gives the bits of strtod for every decimal text, in both
// locales; isFiniteNumber takes exactly the texts it reads.
TEST(ReadNumberTest, BitsOfStrtod) {
    // Must be built while "C" is in force, because snprintf writes the locale's mark and the loop
    // below looks for dots to replace.
    const std::vector<std::string> texts = decimalTexts();
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        LocaleScope loc(locale);
        ASSERT_TRUE(loc.ok) << "locale " << locale << " missing";
        const char mark = *std::localeconv()->decimal_point;
        // Taken by copy, since the next line changes the text and the second locale needs the
        // original.
        for (std::string text : texts) {
            std::replace(text.begin(), text.end(), '.', mark);
            // Equal start values let the bit comparison cover refused texts too: both variables
            // must still hold -99.
            double want = -99, got = -99;
            const bool reads = strtodReads(text.c_str(), &want);
            ASSERT_EQ(readFiniteNumber(text.c_str(), &got), reads) << locale << " \"" << text << '"';
            EXPECT_EQ(bitsOf(got), bitsOf(want)) << locale << " \"" << text << '"';
            EXPECT_EQ(isFiniteNumber(text.c_str()), reads) << locale << " \"" << text << '"';
        }
    }
}
