// The random source of a Monte-Carlo run and the rule that turns an expected
// number of events into an integer whose mean is the expected number: above
// the threshold of persons (counted without sign) the expected value is
// rounded at random, at or below it every whole person is one trial and a
// fraction of a person one more trial with its probability scaled by the
// fraction. So no draw takes more trials than the threshold and one.
//
// Not thread-safe: draws come from serial code only, so that a fixed seed
// replays the same run.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>

// Where a draw is made, named by its errors: the step and the cell (area
// index, BG, GG, AG; -1 where the step has none).
struct DrawSite {
    const char* step = "";
    int area = -1, bg = -1, gg = -1, ag = -1;
};

// "Monte-Carlo, step, Gebiet 101, BG 1, GG 2, AG 35": the site as far as
// known, the head of a draw error.
std::string siteText(const DrawSite& site);

class MonteCarlo {
public:
    // seed 0 keeps the engine's default seed, 1 takes a seed of 2 .. INT_MAX
    // from the random device (its failure passes to the caller), so that the
    // option can replay it; any other value seeds the engine. threshold is
    // read as a signed number of persons.
    MonteCarlo(unsigned seed, unsigned threshold);
    ~MonteCarlo();
    MonteCarlo(const MonteCarlo&) = delete;
    MonteCarlo& operator=(const MonteCarlo&) = delete;

    // Events among n persons with probability p each; 0 when p is 0.0.
    int draw(double n, double p, const DrawSite& site = {});
    // The rule itself. A probability outside [0, 1] (or not a number), a
    // number of persons that is not finite, and a count that is no int are
    // errors naming the site and the values; no events happen then.
    int trials(double n, double p, const DrawSite& site = {});
    // x rounded down or up at random, up with the probability of x's
    // fraction: floor(x + U). Its mean is x.
    double roundRandom(double x);
    // The start of a chain of carried rounding (roundCarry): U - 0.5, so that
    // every value of the chain is rounded with the mean of the value itself
    // while the running total stays within 1 of the values' total.
    double roundingStart();
    // The next uniform number in [0.0, 1.0) (inline: the trials take one per person).
    double uniform() { return toUniform(block_->engine()); }
    // The seed in force (the number drawn for seed 1; 0 for the default seed).
    unsigned seed() const;

    // One 64-bit output as a number in [0.0, 1.0): the output times 2^-64,
    // where outputs that would round up to 1.0 give the largest double below it.
    static double toUniform(std::uint64_t bits) {
        // 0x1p-64: the output range of the engine is [0, 2^64).
        const double u = static_cast<double>(bits) * 0x1p-64;
        return u < 1.0 ? u : 0x1.fffffffffffffp-1;
    }

private:
    struct Block {
        std::uint32_t seed;
        std::int32_t threshold;
        std::mt19937_64 engine;
    };
    std::unique_ptr<Block> block_;
};
