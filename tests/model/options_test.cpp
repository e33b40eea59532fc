/*
 * Checks a store of named numeric options, covering lookup with fallback, conversion to int, the
 * range check for the seed and the sorted walk, and then the table that maps switch letters to
 * slots. Options and switches live in process-wide state, so tests that count or list options
 * clear the store first, and the getter test resets the switches before and after.
 */
#include "model/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "model/switches.h"

namespace {

TEST(Options, SetGetAndDefaults) {
    clearOptionsForTest();
    EXPECT_FALSE(hasOption("$T_UNSET"));
    EXPECT_EQ(getOptionDouble("$T_UNSET", 4.5), 4.5);
    EXPECT_EQ(getOptionInt("$T_UNSET", 3), 3);
    setOption("$T_A", 1.5);
    setOption("$T_A", 2.5);
    // The lookups of "$T_UNSET" above did not add an entry either.
    EXPECT_EQ(optionCount(), 1u);  // replaced, not added
    setOption("$T_NEW", 1.0);
    EXPECT_EQ(optionCount(), 2u);
    EXPECT_TRUE(hasOption("$T_A"));
    EXPECT_EQ(getOptionDouble("$T_A", 0), 2.5);
    EXPECT_FALSE(hasOption("$t_a"));  // names are case-sensitive
}

TEST(Options, IntTruncatesTowardZero) {
    struct Case {
        double v;
        int want;
    };
    // Values beyond int are clamped to its limits, where a plain cast would be undefined. NaN
    // gives 0 and not the fallback 99, because the option is set.
    const Case cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {1e300, INT_MAX}, {-1e300, INT_MIN}, {NAN, 0}, {INFINITY, INT_MAX},
    };
    for (const auto& c : cases) {
        setOption("$T_INT", c.v);
        EXPECT_EQ(getOptionInt("$T_INT", 99), c.want) << c.v;
    }
}

// "$MONTE_CARLO" takes what runs as the seed it names: 0 to 2147483647, a
// fraction cut off; other options take any number.
TEST(Options, SeedOutsideItsRangeIsAFault) {
    const std::string allowed = " ist kein Startwert: erlaubt sind 0 (deterministisch), 1 (Startwert ziehen) und 2 bis "
                                "2147483647";
    struct Case {
        double v;
        std::string fault;
    };
    // The lower bound is tested before the fraction is cut: -0.5 is refused although it truncates
    // to 0, while -0.0 passes. At the top 2147483647.9 passes because it truncates to the maximum.
    // A NaN is printed without its sign.
    const Case cases[] = {
        {0.0, ""},
        {-0.0, ""},
        {0.5, ""},
        {1.0, ""},
        {7.9, ""},
        {2147483647.0, ""},
        {2147483647.9, ""},
        {-7.0, "$MONTE_CARLO -7" + allowed},
        {-0.5, "$MONTE_CARLO -0.5" + allowed},
        {2147483648.0, "$MONTE_CARLO 2147483648" + allowed},
        {4294967289.0, "$MONTE_CARLO 4294967289" + allowed},
        {INFINITY, "$MONTE_CARLO inf" + allowed},
        {-INFINITY, "$MONTE_CARLO -inf" + allowed},
        {NAN, "$MONTE_CARLO nan" + allowed},
        {-NAN, "$MONTE_CARLO nan" + allowed},
    };
    for (const auto& c : cases) EXPECT_EQ(optionFault("$MONTE_CARLO", c.v), c.fault) << c.v;
    for (const double v : {-7.0, std::nan(""), 1e300}) EXPECT_EQ(optionFault("$RANDOMLIMIT", v), "") << v;
}

TEST(Options, ForEachInByteOrder) {
    clearOptionsForTest();
    setOption("$T_b", 1);
    setOption("$T_B", 2);
    setOption("$T_a", 3);
    std::vector<std::string> seen;
    // The names are copied into strings, so the list does not depend on the pointers staying valid
    // after the walk.
    std::size_t n = forEachOption([&](const char* name, double) { seen.emplace_back(name); });
    EXPECT_EQ(n, 3u);
    // Upper case sorts before lower case in bytes, hence B, a, b, whatever the order of insertion.
    EXPECT_EQ(seen, (std::vector<std::string>{"$T_B", "$T_a", "$T_b"}));
}

TEST(Switches, LettersSlotsAndMaxima) {
    // Position in this string is the slot number, and maxima runs parallel to it: C is slot 2 with
    // maximum 6. Letters left out, such as F, have no slot.
    const char letters[] = "ABCDEGIKMNPRSTVWY";
    const int maxima[] = {1, 1, 6, 2, 4, 2, 1, 6, 2, 4, 2, 2, 2, 1, 1, 1, 1};
    for (int i = 0; i < kMethodeCount; ++i) {
        EXPECT_EQ(methodeTable[i].letter, letters[i]);
        EXPECT_EQ(methodeTable[i].max, maxima[i]);
        EXPECT_EQ(methodeSlot(letters[i]), i);
    }
    EXPECT_STREQ(methodeTable[3].key, "NEUBAU");
    EXPECT_STREQ(methodeTable[16].key, "BGWQG");
    EXPECT_EQ(methodeSlot('F'), -1);
    EXPECT_EQ(methodeSlot('a'), -1);
}

TEST(Switches, GettersAndTestsReadTheirSlot) {
    resetModellForTest();
    // Both tables must stay in slot order, as entry i is checked against slot i.
    int (*const get[])() = {methodeA, methodeB, methodeC, methodeD, methodeE, methodeG,
                            methodeI, methodeK, methodeM, methodeN, methodeP, methodeR,
                            methodeS, methodeT, methodeV, methodeW, methodeY};
    bool (*const is[])(int) = {isMethodeA, isMethodeB, isMethodeC, isMethodeD, isMethodeE, isMethodeG,
                               isMethodeI, isMethodeK, isMethodeM, isMethodeN, isMethodeP, isMethodeR,
                               isMethodeS, isMethodeT, isMethodeV, isMethodeW, isMethodeY};
    for (int i = 0; i < kMethodeCount; ++i) {
        EXPECT_EQ(get[i](), 0);
        EXPECT_TRUE(is[i](0));
    }
    // Each slot gets its own value, so a getter reading a neighbour's slot fails: methodeD must
    // return 13. The values lie above the table's maxima, which shows that reading does not clamp.
    for (int i = 0; i < kMethodeCount; ++i) C.methodeSwitch[i] = 10 + i;
    for (int i = 0; i < kMethodeCount; ++i) {
        EXPECT_EQ(get[i](), 10 + i);
        EXPECT_TRUE(is[i](10 + i));
        EXPECT_FALSE(is[i](0));
    }
    // Leaves no switch set for tests that run later in the same process.
    resetModellForTest();
    EXPECT_EQ(methodeD(), 0);
}

}  // namespace
