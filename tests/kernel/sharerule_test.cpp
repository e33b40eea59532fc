// The share rule of a total spread over types or areas.
#include "kernel/sharerule.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kernel/montecarlo.h"
#include "model/modell.h"

namespace {

// A part is named where it is made: the rules take no row of bare doubles,
// whose order a swap would change unseen, and a Part is not made from one.
template <class Rule>
concept TakesBareDoubles = requires(const Rule& r, double d) { r(d, d, d, d); } ||
                           requires(const Rule& r, double d) { r.part(d, d, d, d); } ||
                           requires(const Rule& r, double d) { r.takes(d, d); } ||
                           requires(const Rule& r, double d) { r.takes({d, d}); };
static_assert(!TakesBareDoubles<ShareRule> && !TakesBareDoubles<ExpectedShare> && !TakesBareDoubles<RandomShare>);
template <class Rule>
concept TakesAPart = requires(const Rule& r, const Part& x) {
    { r(x, 0.5) } -> std::same_as<double>;
    { r.part(x) } -> std::same_as<double>;
    { r.takes(x) } -> std::same_as<bool>;
};
static_assert(TakesAPart<ShareRule> && TakesAPart<ExpectedShare> && TakesAPart<RandomShare>);
static_assert(!std::is_invocable_v<decltype(positiveShare), double, double, double, double>);
static_assert(std::is_invocable_r_v<double, decltype(positiveShare), const Part&, double>);
template <class X>
concept MadeFromARow = requires(double d) { X{d, d}; } || requires(double d) { X{d}; } ||
                       requires(double d) { X(d, d); };
template <class X>
concept MadeByName = requires(double d) { X{.p = d, .B = d, .P = d, .T = d}; };
static_assert(!MadeFromARow<Part> && MadeByName<Part>);
// A step asks whether the run draws by monteCarloRun() alone; no rule answers it.
template <class Rule>
concept AnswersTheRunKind = requires(const Rule& r) { r.random(); };
static_assert(!AnswersTheRunKind<ShareRule> && !AnswersTheRunKind<ExpectedShare> && !AnswersTheRunKind<RandomShare>);

// Each part's share of a base summed over the parts: a Monte-Carlo run takes
// the deterministic p / B where the base is clearly positive, a negative cell
// drawing persons back; where negative cells cancel more than half of the
// positive ones it shares by the positive parts, or by the negative ones
// where none is positive. Shares lie in [-1, 2] and add up to 1 unless every
// part is 0; a deterministic run keeps safeDiv.
TEST(ShareRule, MonteCarloSharesKeepTheDeterministicRatioWhereTheBaseIsClear) {
    const double cancelled[2] = {0.1 * 7 + 0.3 * -6, 0.2 * 7 + 0.05 * -6};  // sum 4.4e-16
    const struct Case {
        const char* what;
        std::vector<double> parts;
        std::vector<double> want;  // Monte-Carlo shares, f = 0.5
    } cases[] = {
        {"positive parts", {3, 1, 0}, {0.75, 0.25, 0}},
        {"a negative cell draws back with its sign", {3, -1, 2}, {0.75, -0.25, 0.5}},
        {"negative cells at half the positive parts", {3, -2, 1}, {1.5, -1, 0.5}},
        {"beyond half: by the positive parts", {3, -3, 1}, {0.75, 0, 0.25}},
        {"a base that cancels to 0", {1, -1}, {1, 0}},
        {"a base that cancels to nearly 0", {cancelled[0], cancelled[1]}, {0, 1}},
        {"a negative base", {1, -3}, {1, 0}},
        {"no positive part: by the negative parts", {-1, -3, 0}, {0.25, 0.75, 0}},
        {"zeros: the fallback", {0, 0}, {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double base = 0, positive = 0;
        bool nonZero = false;
        for (double p : c.parts) {
            base += p;
            positive += positivePart(p);
            nonZero = nonZero || p != 0;
        }
        double sum = 0;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            C.monteCarloSeed = 7;
            const Part part{.p = c.parts[i], .B = base, .P = positive};
            const double share = ShareRule()(part, 0.5);
            EXPECT_EQ(share, c.want[i]) << i;
            EXPECT_GE(share, -1.0);
            EXPECT_LE(share, 2.0);
            sum += share;
            EXPECT_EQ(ShareRule().part(Part{.p = c.parts[i], .B = base, .P = positive, .T = 6}),
                      c.parts[i] == 0 ? 0 : c.want[i] * 6)
                << i;
            C.monteCarloSeed = 0;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ShareRule()(part, 0.5)),
                      std::bit_cast<std::uint64_t>(safeDiv(c.parts[i], base, 0.5)));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ShareRule().part(Part{.p = c.parts[i], .B = base, .P = positive, .T = 0.7})),
                      std::bit_cast<std::uint64_t>(safeDiv(c.parts[i] * 0.7, base, 0)));
        }
        if (nonZero) {
            EXPECT_EQ(sum, 1.0);
        }
    }
    EXPECT_GT(std::fabs(safeDiv(cancelled[0], cancelled[0] + cancelled[1], 0.5)), 1e15);  // what the rule prevents
    // A part beyond a base that was not summed from it is bounded too.
    EXPECT_EQ(positiveShare(Part{.p = 5, .B = 4, .P = 4}, 0.5), 1.0);
    EXPECT_EQ(positiveShare(Part{.p = -5, .B = -4, .P = 0}, 0.5), 1.0);
    // By the positive parts P, or by a negative B where none is positive.
    EXPECT_EQ(positiveShare(Part{.p = 1, .B = -2, .P = 4}, 0.5), 0.25);
    EXPECT_EQ(positiveShare(Part{.p = -1, .B = -4, .P = 0}, 0.5), 0.25);
    EXPECT_EQ(positiveShare(Part{.p = 1, .B = 4, .P = 0}, 0.5), 0.5);
}

// A total no larger than its base (persons drawn from the parts themselves)
// keeps p / B in a Monte-Carlo run whatever the base: each part of the total
// is p x T / B, no more than the part itself. A larger total over the same
// base takes the positive parts.
TEST(ShareRule, ATotalDrawnFromItsBaseKeepsTheSignedShare) {
    const struct Case {
        const char* what;
        std::vector<double> parts;
        double T;
        std::vector<double> want;  // Monte-Carlo parts of T
    } cases[] = {
        {"beyond half, a total below the base", {3, -3, 1}, 1, {3, -3, 1}},
        {"beyond half, a larger total", {3, -3, 1}, 8, {6, 0, 2}},
        {"a negative base, a total below it", {-2, 1}, -0.5, {-1, 0.5}},
        {"a negative base, a larger total", {-2, 1}, -2, {0, -2}},
        {"a base of 0", {1, -1}, 0.5, {0.5, 0}},
    };
    C.monteCarloSeed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double base = 0, positive = 0, sum = 0;
        for (double p : c.parts) {
            base += p;
            positive += positivePart(p);
        }
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const Part x{.p = c.parts[i], .B = base, .P = positive, .T = c.T};
            const double part = ShareRule()(x, 0.5) * c.T;
            EXPECT_EQ(part, c.want[i]) << i;
            EXPECT_EQ(ShareRule().part(x), c.want[i]) << i;
            sum += part;
        }
        EXPECT_EQ(sum, c.T);
    }
    C.monteCarloSeed = 0;
}

// Movers going to destinations by a weight (an in-flow) go to the positive
// weights alone in a Monte-Carlo run, however clear the base: a destination
// pulled below zero attracts nobody. A deterministic run keeps p / B.
TEST(ShareRule, AttractedMoversGoToThePositiveWeightsAlone) {
    const struct Case {
        const char* what;
        std::vector<double> weights;
        std::vector<double> want;  // Monte-Carlo parts of 6
    } cases[] = {
        {"positive weights", {3, 1, 2}, {3, 1, 2}},
        {"a negative weight, the base clearly positive", {3, -1, 2}, {3.6, 0, 2.4}},
        {"no positive weight: by the negative ones", {-1, -2}, {2, 4}},
        {"zeros: nobody", {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double base = 0, positive = 0;
        for (double w : c.weights) {
            base += w;
            positive += positivePart(w);
        }
        for (std::size_t i = 0; i < c.weights.size(); ++i) {
            const Part x{.p = c.weights[i], .B = base, .P = positive, .T = 6};
            C.monteCarloSeed = 7;
            EXPECT_DOUBLE_EQ(ShareRule(Share::attracted).part(x), c.want[i]) << i;
            C.monteCarloSeed = 0;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ShareRule(Share::attracted).part(x)),
                      std::bit_cast<std::uint64_t>(safeDiv(c.weights[i] * 6, base, 0)));
        }
    }
}

// The rule handed to a loop (route) gives the bits of the run's rule, of
// either kind and run kind, also where the base is nearly cancelled, 0 or -0,
// or the total infinite; takes() is true exactly where a share is not the
// fallback.
TEST(ShareRule, RouteGivesTheBitsOfTheRunsRule) {
    const double tiny = 1e-31, inf = HUGE_VAL;
    const double values[] = {0.0, -0.0, 3.0, -1.5, 0.1 * 7 + 0.3 * -6, tiny, -tiny, 7.25};
    for (int seed : {0, 7})
        for (Share kind : {Share::drawn, Share::attracted}) {
            C.monteCarloSeed = seed;
            const ShareRule rule(kind);
            int routes = 0;
            rule.route([&](auto share) {
                ++routes;
                constexpr bool random = std::is_same_v<decltype(share), RandomShare>;
                EXPECT_EQ(random, seed != 0);
                for (double p : values)
                    for (double B : values)
                        for (double P : {0.0, tiny, 2.0, 4.0})
                            for (double T : {inf, 0.5, -2.0, 12.0}) {
                                SCOPED_TRACE(testing::Message() << seed << " " << static_cast<int>(kind) << " p " << p
                                                                << " B " << B << " P " << P << " T " << T);
                                const Part x{.p = p, .B = B, .P = P, .T = T};
                                EXPECT_EQ(std::bit_cast<std::uint64_t>(share(x, 0.25)),
                                          std::bit_cast<std::uint64_t>(rule(x, 0.25)));
                                if (T != inf) {
                                    EXPECT_EQ(std::bit_cast<std::uint64_t>(share.part(x)),
                                              std::bit_cast<std::uint64_t>(rule.part(x)));
                                }
                                EXPECT_EQ(share.takes(x), rule.takes(x));
                                EXPECT_EQ(rule.takes(x), rule.takes(Part{.B = B, .P = P}));  // the parts' sums alone
                                // Where the parts take no share, every part gets the fallback.
                                if (!rule.takes(x)) {
                                    EXPECT_EQ(rule(Part{.p = p, .B = B, .P = P}, 0.25), 0.25);
                                }
                            }
                if (!random) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(share(Part{.p = -3.0, .B = 7.0, .P = 9.0}, 0.25)),
                              std::bit_cast<std::uint64_t>(safeDiv(-3.0, 7.0, 0.25)));
                }
            });
            EXPECT_EQ(routes, 1);
        }
    C.monteCarloSeed = 0;
}

// The Monte-Carlo bases are made only for a Monte-Carlo run.
TEST(ShareRule, BasesOnlyForAMonteCarloRun) {
    for (int seed : {0, 3}) {
        C.monteCarloSeed = seed;
        int made = 0;
        const std::vector<double> bases = ShareRule().bases([&] {
            ++made;
            return std::vector<double>{1, 2};
        });
        EXPECT_EQ(made, seed != 0 ? 1 : 0);
        EXPECT_EQ(bases.size(), seed != 0 ? 2u : 0u);
    }
    C.monteCarloSeed = 0;
}

// T persons drawn with a share: within [0, 1] each person's probability; a
// signed share draws persons back below 0 and takes all T above 1, so the
// mean is the share of T either way.
TEST(ShareRule, DrawShareKeepsTheMeanOfASignedShare) {
    MonteCarlo mc(9, 100), ref(9, 100);
    EXPECT_EQ(drawShare(mc, 50, 0.25, {}), ref.draw(50, 0.25));
    EXPECT_EQ(drawShare(mc, 50, -0.25, {}), -ref.draw(50, 0.25));
    EXPECT_EQ(drawShare(mc, 50, 1.25, {}), 50 + ref.draw(50, 0.25));
    EXPECT_EQ(mc.uniform(), ref.uniform());
    for (const double s : {-0.4, 0.3, 1.7}) {
        const int n = 20000;
        double sum = 0, squares = 0;
        for (int i = 0; i < n; ++i) {
            const double v = drawShare(mc, 7, s, {});
            sum += v;
            squares += v * v;
        }
        const double mean = sum / n, se = std::sqrt((squares / n - mean * mean) / n);
        EXPECT_LT(std::fabs(mean - 7 * s), 4 * se) << s;
    }
}

// The movers of a cell going to a destination: in a deterministic run the
// expected v / B x w, to the bit; in a Monte-Carlo run v drawn with the
// destination's share by the run's rule.
TEST(ShareRule, MoversToADestinationTakeItsWeightInTheBase) {
    const struct Case {
        double v;
        Part to;
        double f;
    } cases[] = {
        {7, {.p = 3, .B = 4, .P = 4}, 0.5},
        {0.7, {.p = 1, .B = 3, .P = 3}, 0.5},
        {5, {.p = -1, .B = 3, .P = 4}, 0.5},
        {5, {.p = 3, .B = -1, .P = 3}, 0.5},
        {2, {.p = 0, .B = 0, .P = 0}, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " " << c.to.p << " " << c.to.B);
        C.monteCarloSeed = 0;
        MonteCarlo mc(9, 100), ref(9, 100);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(moversTo(ShareRule(), mc, c.v, c.to, c.f, {})),
                  std::bit_cast<std::uint64_t>(safeDiv(c.v, c.to.B, c.f) * c.to.p));
        EXPECT_EQ(mc.uniform(), ref.uniform());
        C.monteCarloSeed = 9;
        const ShareRule rule;
        EXPECT_EQ(moversTo(rule, mc, c.v, c.to, c.f, {}), drawShare(ref, c.v, rule(c.to, c.f), {}));
        EXPECT_EQ(mc.uniform(), ref.uniform());
    }
    C.monteCarloSeed = 0;
}

}  // namespace
