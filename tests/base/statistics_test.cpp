/*
 * Feeds short streams of numbers into Statistics and compares count, extremes, sums, mean,
 * variance and median with figures worked out in advance. The same streams run with and without
 * keeping the values, because median, geometric mean and the sorted output need the kept values
 * while the other figures do not. Further tests cover NaN, products beyond the double range, and
 * the exact exception text for empty data, unkept data and bad parameters.
 */
#include "base/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Stream {
    const char* name;
    std::vector<double> values;
    // Indices count from 0 in the order of add, and the first of equal extremes wins: 3, 1, 3 has
    // its maximum at 0.
    double min; unsigned indexOfMin;
    double max; unsigned indexOfMax;
    // var0 divides the squared deviations by n, var1 by n - 1. For 1, 2, 3, 4 they add up to 5,
    // giving 5/4 and 5/3.
    double mean, var0, var1, median;
};

// The negative stream would expose a maximum that starts from 0. In the large offset stream the
// deviations from the mean are -6, -3, 3 and 6, so the variances are 90/4 and 90/3, although the
// squares of the values are near 1e24, where a double can no longer resolve such differences.
const Stream streams[] = {
    {"negatives", {-5, -2, -7}, -7, 2, -2, 1, -14.0 / 3, 38.0 / 9, 19.0 / 3, -5},
    {"equal maxima", {3, 1, 3}, 1, 1, 3, 0, 7.0 / 3, 8.0 / 9, 4.0 / 3, 3},
    {"one to four", {1, 2, 3, 4}, 1, 0, 4, 3, 2.5, 1.25, 5.0 / 3, 2.5},
    {"odd median", {5, 1, 4}, 1, 1, 5, 0, 10.0 / 3, 26.0 / 9, 13.0 / 3, 4},
    {"even median", {5, 1, 4, 2}, 1, 1, 5, 0, 3, 2.5, 10.0 / 3, 3},
    {"large offset", {1e12 + 4, 1e12 + 7, 1e12 + 13, 1e12 + 16}, 1e12 + 4, 0, 1e12 + 16, 3, 1e12 + 10, 22.5, 30,
     1e12 + 10},
    {"large offset, equal", {3e15, 3e15, 3e15}, 3e15, 0, 3e15, 0, 3e15, 0, 0, 3e15},
    // (n * sumSquares - sum^2) comes out negative here.
    {"large offset, cancelling", {1e9 + 0.5, 1e9 + 0.25, 1e9 + 0.75}, 1e9 + 0.25, 1, 1e9 + 0.75, 2, 1e9 + 0.5,
     1.0 / 24, 1.0 / 16, 1e9 + 0.5},
};

TEST(StatisticsTest, FiguresOfValueStreams) {
    for (const Stream& s : streams) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (keep ? " kept" : ""));
            Statistics st(keep);
            // Added up in the same order as st.add sees the values, so the rounding matches and
            // the sums can be compared exactly.
            double sum = 0, squares = 0;
            for (double v : s.values) { st.add(v); sum += v; squares += v * v; }
            EXPECT_EQ(st.count(), s.values.size());
            EXPECT_EQ(st.min(), s.min);
            EXPECT_EQ(st.index_of_min(), s.indexOfMin);
            EXPECT_EQ(st.max(), s.max);
            EXPECT_EQ(st.index_of_max(), s.indexOfMax);
            EXPECT_EQ(st.sum(), sum);
            EXPECT_EQ(st.sum_squares(), squares);
            EXPECT_DOUBLE_EQ(st.mean(), s.mean);
            // The tolerance is absolute for small variances and relative for large ones; for 22.5
            // it is 2.35e-11.
            EXPECT_NEAR(st.variance(0), s.var0, 1e-12 * (1 + s.var0));
            EXPECT_NEAR(st.variance(-1), s.var1, 1e-12 * (1 + s.var1));
            EXPECT_NEAR(st.stddev(-1), std::sqrt(s.var1), 1e-12 * (1 + s.var1));
            EXPECT_GE(st.variance(0), 0.0);
            if (keep) {
                // An even count averages the two middle values: 5, 1, 4, 2 sorts to 1, 2, 4, 5 and
                // gives 3.
                EXPECT_DOUBLE_EQ(st.median(), s.median);
                std::vector<double> out(s.values.size());
                EXPECT_EQ(st.get_values(out.data(), out.size()), s.values.size());
                std::vector<double> sorted = s.values;
                std::sort(sorted.begin(), sorted.end());
                EXPECT_EQ(out, sorted);
            }
        }
    }
}

TEST(StatisticsTest, DefaultKeepsNoValues) {
    Statistics st;
    for (double v : {-5.0, -2.0, -7.0}) st.add(v);
    EXPECT_EQ(st.min(), -7);
    EXPECT_EQ(st.index_of_min(), 2u);
    EXPECT_EQ(st.max(), -2);
    EXPECT_EQ(st.index_of_max(), 1u);
    EXPECT_DOUBLE_EQ(st.mean(), -14.0 / 3);
    EXPECT_THROW(st.median(), std::runtime_error);
}

TEST(StatisticsTest, GeometricMeanAndNaN) {
    Statistics g(true);
    g.add(2);
    g.add(8);
    EXPECT_DOUBLE_EQ(g.geometric_mean(), 4);
    Statistics big(true);
    for (int i = 0; i < 4; ++i) big.add(1e300);  // the product would overflow
    // Dividing by 1e300 first turns the tolerance into a relative one.
    EXPECT_NEAR(big.geometric_mean() / 1e300, 1.0, 1e-12);

    // A NaN changes neither extreme and stands first among the kept values.
    Statistics n(true);
    n.add(2);
    n.add(1);
    n.add(std::nan(""));
    EXPECT_EQ(n.min(), 1);
    EXPECT_EQ(n.max(), 2);
    EXPECT_EQ(n.index_of_min(), 1u);
    double out[3];
    // ASSERT, because the elements of out are only worth reading if all three were written.
    ASSERT_EQ(n.get_values(out, 3), 3u);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 2);
}

TEST(StatisticsTest, ExceptionTexts) {
    Statistics empty;
    Statistics emptyKept(true);
    Statistics one;
    one.add(42);
    Statistics two;
    two.add(1);
    two.add(2);
    Statistics three(true);
    for (double v : {1.0, 2.0, 3.0}) three.add(v);
    double buf[4];
    // The variance texts depend on count plus parameter. If that is 0 or less, as with two values
    // and -2, the text is "no data"; otherwise a positive parameter is "invalid", even without
    // data, since 0 + 1 is 1.
    struct { const char* what; std::function<void()> call; const char* text; } cases[] = {
        {"min", [&] { empty.min(); }, "no data for min"},
        {"max", [&] { empty.max(); }, "no data for max"},
        {"mean", [&] { empty.mean(); }, "no data for mean"},
        {"variance(0) empty", [&] { empty.variance(0); }, "no data for variance"},
        {"variance(-1) empty", [&] { empty.variance(-1); }, "no data for variance"},
        {"variance(1) empty", [&] { empty.variance(1); }, "invalid parameter of variance"},
        {"variance(-1) one", [&] { one.variance(-1); }, "no data for variance"},
        {"stddev(-1) one", [&] { one.stddev(-1); }, "no data for variance"},
        {"variance(1) one", [&] { one.variance(1); }, "invalid parameter of variance"},
        {"stddev(3) one", [&] { one.stddev(3); }, "invalid parameter of variance"},
        {"variance(-2) two", [&] { two.variance(-2); }, "no data for variance"},  // count test first
        {"median unkept", [&] { one.median(); }, "no data for median"},
        {"median empty", [&] { emptyKept.median(); }, "no data for median"},
        {"geometric_mean unkept", [&] { one.geometric_mean(); }, "no data for geometric_mean"},
        {"geometric_mean empty", [&] { emptyKept.geometric_mean(); }, "no data for geometric_mean"},
        {"get_values unkept", [&] { one.get_values(buf, 4); }, "no data for get_values"},
        {"get_values short", [&] { three.get_values(buf, 2); }, "no data for get_values"},
    };
    for (auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
    }
    // Unlike min and max, the index queries return 0 on empty data instead of throwing.
    EXPECT_EQ(empty.index_of_max(), 0u);
    EXPECT_EQ(empty.index_of_min(), 0u);
    EXPECT_EQ(one.variance(0), 0.0);
    // Keeping values but having none is no error for get_values, unlike a buffer that is too
    // short.
    EXPECT_EQ(emptyKept.get_values(buf, 0), 0u);
}

}  // namespace
