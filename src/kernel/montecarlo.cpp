// The random source of a Monte-Carlo run and its integer draws.
#include "kernel/montecarlo.h"

#include <cmath>
#include <limits>

#include "base/numfmt.h"
#include "report/message.h"

namespace {

int sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

// False for a count that is no int (too large, not a number); the error names
// the values.
bool fitsInt(double count, double n, double p) {
    if (count >= std::numeric_limits<int>::min() && count <= std::numeric_limits<int>::max())
        return true;
    message(MSG_ERROR, "Monte-Carlo: Anzahl %g aus %g Personen mit Wahrscheinlichkeit %g passt in kein int",
            count, n, p);
    return false;
}

}  // namespace

MonteCarlo::MonteCarlo(unsigned seed, unsigned threshold) : block_(std::make_unique<Block>()) {
    if (seed == 1) seed = std::random_device()();
    block_->seed = seed;
    block_->threshold = static_cast<std::int32_t>(threshold);
    if (seed != 0) block_->engine.seed(seed);
}

MonteCarlo::~MonteCarlo() = default;

unsigned MonteCarlo::seed() const { return block_->seed; }

int MonteCarlo::draw(double n, double p) {
    if (p == 0.0) return 0;
    return trials(n, p);
}

int MonteCarlo::drawRatio(double n, double a, double b) {
    if (a == 0.0) return 0;
    return trials(n, a / b);
}

int MonteCarlo::trials(double n, double p) {
    // After an error (when errors do not throw) no events happen.
    if (!std::isfinite(p)) {
        message(MSG_ERROR, "Monte-Carlo: Wahrscheinlichkeit %g für %g Personen ist keine endliche Zahl", p, n);
        return 0;
    }
    if (n > static_cast<double>(block_->threshold)) {
        const double rounded = roundRandom(n * p);
        return fitsInt(rounded, n, p) ? static_cast<int>(rounded) : 0;
    }
    // One trial per whole person, and one for the fraction of a person with
    // its probability scaled by the fraction.
    const double persons = std::trunc(std::fabs(n));
    if (!fitsInt(persons, n, p)) return 0;
    const int k = static_cast<int>(persons);
    const double q = std::fabs(p);
    int count = 0;
    for (int i = 0; i < k; ++i)
        if (q > uniform()) ++count;
    const double fraction = std::fabs(n) - persons;
    if (fraction > 0 && fraction * q > uniform()) ++count;
    return sign(n) * sign(p) * count;
}

double MonteCarlo::roundRandom(double x) { return std::floor(x + uniform()); }

double MonteCarlo::roundingStart() { return uniform() - 0.5; }
