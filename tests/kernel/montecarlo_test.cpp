#include "kernel/montecarlo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "report/message.h"
#include "../testutil.h"

namespace {

class MonteCarloTest : public ::testing::Test {
protected:
    void SetUp() override { resetMessageState(); }
    void TearDown() override { resetMessageState(); }
};

// Successes of k single trials with probability |p| on the reference engine,
// then one trial with |p| times the fraction of |n|, with the signs of n and p.
int referenceTrials(std::mt19937_64& ref, int k, double n, double p) {
    int count = 0;
    for (int i = 0; i < k; ++i)
        if (std::fabs(p) > MonteCarlo::toUniform(ref())) ++count;
    const double fraction = std::fabs(n) - std::trunc(std::fabs(n));
    if (fraction > 0 && fraction * std::fabs(p) > MonteCarlo::toUniform(ref())) ++count;
    return (n < 0 ? -1 : 1) * (p < 0 ? -1 : 1) * count;
}

struct Case {
    unsigned threshold;
    double n, p;
    int draws;           // numbers taken from the engine
    std::optional<int> result;  // none: as the reference trials give it
};

TEST_F(MonteCarloTest, EdgeCases) {
    const Case cases[] = {
        {100, 250, 0.1, 1, 25},      // above the threshold: 25 + U rounded down
        {100, 100, 0.5, 100, {}},    // at the threshold: one trial per person
        {100, 2.4, 0.5, 3, {}},      // two persons and 0.4 of one
        {100, 2.5, 0.5, 3, {}},
        {100, 0.3, 0.5, 1, {}},      // a fraction of a person: one trial
        {100, -3, 0.5, 3, {}},       // negative cell: minus the successes
        {100, -2.4, 0.5, 3, {}},
        {100, 50, 1.0, 50, 50},      // every trial succeeds
        {100, 50, 0.0, 0, 0},        // no draw for p = 0
        {100, 40, 0.25, 40, {}},
        {0, 3, 0.5, 1, {}},          // threshold 0: n is rounded at random
        {0, -3, 0.5, 1, {}},         // whatever its sign
        {100, -1e9, 0.5, 1, {}},     // a negative cell beyond the threshold: no 1e9 trials
        {0, 0, 0.5, 0, 0},           // only n = 0 goes to (no) trials
    };
    for (const Case& c : cases) {
        MonteCarlo mc(7, c.threshold);
        std::mt19937_64 ref(7);
        const int got = mc.draw(c.n, c.p);
        int want = 0;
        if (c.result) {
            want = *c.result;
            ref.discard(static_cast<unsigned long long>(c.draws));
        } else if (std::fabs(c.n) > c.threshold) {
            want = static_cast<int>(std::floor(c.n * c.p + MonteCarlo::toUniform(ref())));
        } else {
            want = referenceTrials(ref, static_cast<int>(std::trunc(std::fabs(c.n))), c.n, c.p);
        }
        const std::string where =
            "threshold " + std::to_string(c.threshold) + " n " + std::to_string(c.n) + " p " + std::to_string(c.p);
        EXPECT_EQ(got, want) << where;
        // Exactly `draws` numbers were taken: the next one is the reference's next.
        EXPECT_EQ(mc.uniform(), MonteCarlo::toUniform(ref())) << where;
    }
}

// The mean of many draws is n x p, for whole and fractional n and above the
// threshold, where rounding the expected value would give 0 every time.
TEST_F(MonteCarloTest, MeanOfTheDrawsIsTheExpectedValue) {
    struct Mean {
        double n, p;
    } cases[] = {
        {10, 0.3}, {2.4, 0.1}, {0.3, 0.5}, {-2.4, 0.5}, {-7.5, 0.2},  // trials
        {101, 0.003}, {150, 0.002}, {250, 0.103}, {5000, 0.0101},     // above 100
    };
    MonteCarlo mc(20261215, 100);
    const int draws = 200000;
    for (const Mean& c : cases) {
        double sum = 0, squares = 0;
        for (int i = 0; i < draws; ++i) {
            const double x = mc.draw(c.n, c.p);
            sum += x;
            squares += x * x;
        }
        const double mean = sum / draws, se = std::sqrt((squares / draws - mean * mean) / draws);
        EXPECT_GT(se, 0) << c.n << " " << c.p;  // the result varies: no value is fixed
        EXPECT_NEAR(mean, c.n * c.p, 4 * se) << c.n << " " << c.p;
    }
}

// Carried rounding from a random start: every cell's mean over many runs is
// its value, and every run's total stays within 1 of the exact total.
TEST_F(MonteCarloTest, CarriedRoundingFromARandomStartIsUnbiased) {
    const std::vector<double> values = {0.2, 1.7, 0.45, 0.0, 2.5, 0.05, -0.6, 0.35, 3.9, 0.2};
    double exact = 0;
    for (double v : values) exact += v;
    MonteCarlo mc(42, 100);
    const int runs = 40000;
    std::vector<double> sum(values.size(), 0.0);
    for (int r = 0; r < runs; ++r) {
        double carry = mc.roundingStart(), total = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double x = roundCarry(carry, values[i]);
            ASSERT_EQ(x, std::floor(x));
            sum[i] += x;
            total += x;
        }
        ASSERT_LE(std::fabs(total - exact), 1.0) << r;
    }
    // A cell's result is one of two neighbours: its standard deviation is at most 0.5.
    const double tolerance = 4 * 0.5 / std::sqrt(runs);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(sum[i] / runs, values[i], tolerance) << i;
    // Starting at 0, the same chain rounds 0.2 down in every run.
    double carry = 0;
    EXPECT_EQ(roundCarry(carry, values[0]), 0);
}

TEST_F(MonteCarloTest, SuccessesFollowTheProbability) {
    MonteCarlo mc(12345, 100000);
    const int n = 100000;
    const int got = mc.draw(n, 0.3);
    EXPECT_NEAR(got, 30000, 600);  // about 4 standard deviations
    EXPECT_LT(mc.draw(-n, 0.3), 0);
}

TEST_F(MonteCarloTest, UniformStaysBelowOne) {
    const double below = std::nextafter(1.0, 0.0);
    EXPECT_EQ(MonteCarlo::toUniform(UINT64_MAX), below);
    EXPECT_EQ(MonteCarlo::toUniform(UINT64_MAX - 1023), below);  // rounds up to 2^64 as a double
    EXPECT_EQ(MonteCarlo::toUniform(UINT64_MAX - 4095), 1.0 - 0x1p-52);  // exact below that
    EXPECT_EQ(MonteCarlo::toUniform(0), 0.0);
    EXPECT_EQ(MonteCarlo::toUniform(std::uint64_t{1} << 63), 0.5);
    MonteCarlo mc(3, 100);
    for (int i = 0; i < 100000; ++i) {
        const double u = mc.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST_F(MonteCarloTest, SeedsAndReplay) {
    // Seed 0 keeps the default seed 5489: its 10000th output is fixed by the
    // engine's definition, so the sequence is the same on every machine.
    MonteCarlo zero(0, 100);
    EXPECT_EQ(zero.seed(), 0u);
    for (int i = 1; i < 10000; ++i) zero.uniform();
    EXPECT_EQ(zero.uniform(), MonteCarlo::toUniform(9981545732273789042ULL));

    MonteCarlo seven(7, 100), again(7, 100), other(8, 100);
    EXPECT_EQ(seven.seed(), 7u);
    std::mt19937_64 ref(7);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const double u = seven.uniform();
        ASSERT_EQ(u, again.uniform());
        ASSERT_EQ(u, MonteCarlo::toUniform(ref()));
        differs |= u != other.uniform();
    }
    EXPECT_TRUE(differs);

    // Seed 1: the number drawn from the random device is the seed in force,
    // one that "$MONTE_CARLO" (an int, 0 and 1 taken) can give again.
    for (int i = 0; i < 64; ++i) {
        MonteCarlo random(1, 100);
        ASSERT_GE(random.seed(), 2u);
        ASSERT_LE(random.seed(), 2147483647u);
        std::mt19937_64 r(random.seed());
        ASSERT_EQ(random.uniform(), MonteCarlo::toUniform(r()));
    }
}

TEST_F(MonteCarloTest, ErrorsNameTheValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Bad {
        double n, p;
        const char* shown;
    } bad[] = {
        {5, inf, "Wahrscheinlichkeit inf für 5 Personen liegt nicht zwischen 0 und 1"},
        {5, std::nan(""), "Wahrscheinlichkeit nan für 5 Personen"},
        {5, -0.5, "Wahrscheinlichkeit -0.5 für 5 Personen liegt nicht zwischen 0 und 1"},
        {5, 1.5, "Wahrscheinlichkeit 1.5 für 5 Personen"},  // never n, as a capped count would be
        {5, 3e15, "Wahrscheinlichkeit 3e+15 für 5 Personen"},  // a base cancelled to nearly 0
        {1e10, 0.5, "Anzahl 5e+09 aus 1e+10 Personen"},      // rounded count beyond int
        {-1e10, 0.5, "Anzahl -5e+09 aus -1e+10 Personen"},   // negative count beyond int
        {std::nan(""), 0.5, "Anzahl nan aus nan Personen"},
        {inf, 0.5, "Anzahl inf aus inf Personen"},
    };
    for (const Bad& c : bad) {
        MonteCarlo mc(7, 100);
        const DrawSite site{"Sterbefälle", 3, 0, 1, 35};
        testing::internal::CaptureStdout();
        EXPECT_THROW(mc.draw(c.n, c.p, site), std::runtime_error);
        const std::string err = testing::internal::GetCapturedStdout();
        EXPECT_NE(err.find(c.shown), std::string::npos) << err;
        // No model is loaded: the area is named by its index.
        EXPECT_NE(err.find("Monte-Carlo, Sterbefälle, Gebiet #3, BG 1, GG 2, AG 35: "), std::string::npos) << err;
        // No number was drawn.
        EXPECT_EQ(mc.uniform(), MonteCarlo::toUniform(std::mt19937_64(7)())) << err;
    }
}

}  // namespace
