// The random source of a Monte-Carlo run and its integer draws.
#include "kernel/montecarlo.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/numfmt.h"
#include "model/area.h"
#include "report/message.h"

namespace {

int sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

// False for a count that is no int once rounded either way (too large, not a
// number); the error names the site and the values.
bool fitsInt(double count, double n, double p, const DrawSite& site) {
    if (count > std::numeric_limits<int>::min() && count < std::numeric_limits<int>::max()) return true;
    message(MSG_ERROR, "%s: Anzahl %g aus %g Personen mit Wahrscheinlichkeit %g passt in kein int",
            siteText(site).c_str(), count, n, p);
    return false;
}

}  // namespace

std::string siteText(const DrawSite& s) {
    std::string t = "Monte-Carlo";
    if (s.step && *s.step) t += std::string(", ") + s.step;
    if (s.area >= 0) {
        const auto code = areaCodeAt(s.area, 1);
        t += code ? strprintf(", Gebiet %lld", static_cast<long long>(*code)) : strprintf(", Gebiet #%d", s.area);
    }
    if (s.bg >= 0) t += strprintf(", BG %d", s.bg + 1);
    if (s.gg >= 0) t += strprintf(", GG %d", s.gg + 1);
    if (s.ag >= 0) t += strprintf(", AG %d", s.ag);
    return t;
}

namespace {

// A seed from the random device that "$MONTE_CARLO" can give again: within
// 2 .. INT_MAX, as the option is read as an int and 0 and 1 mean otherwise.
unsigned replayableSeed() {
    std::random_device device;
    for (;;) {
        const unsigned seed = device() & 0x7FFFFFFFu;
        if (seed > 1) return seed;
    }
}

}  // namespace

MonteCarlo::MonteCarlo(unsigned seed, unsigned threshold) : block_(std::make_unique<Block>()) {
    if (seed == 1) seed = replayableSeed();
    block_->seed = seed;
    block_->threshold = static_cast<std::int32_t>(threshold);
    if (seed != 0) block_->engine.seed(seed);
}

MonteCarlo::~MonteCarlo() = default;

unsigned MonteCarlo::seed() const { return block_->seed; }

int MonteCarlo::draw(double n, double p, const DrawSite& site) {
    if (p == 0.0) return 0;
    return trials(n, p, site);
}

int MonteCarlo::trials(double n, double p, const DrawSite& site) {
    // After an error (when errors do not throw) no events happen.
    if (!(p >= 0.0 && p <= 1.0)) {
        message(MSG_ERROR, "%s: Wahrscheinlichkeit %g für %g Personen liegt nicht zwischen 0 und 1",
                siteText(site).c_str(), p, n);
        return 0;
    }
    if (!std::isfinite(n)) {
        fitsInt(n, n, p, site);
        return 0;
    }
    // Above the threshold, whatever the sign, the expected value is rounded:
    // a trial loop never runs longer than the threshold.
    if (std::fabs(n) > static_cast<double>(block_->threshold)) {
        const double expected = n * p;
        return fitsInt(expected, n, p, site) ? static_cast<int>(roundRandom(expected)) : 0;
    }
    // One trial per whole person, and one for the fraction of a person with
    // its probability scaled by the fraction.
    const double persons = std::trunc(std::fabs(n));
    const int k = static_cast<int>(persons);
    int count = 0;
    for (int i = 0; i < k; ++i)
        if (p > uniform()) ++count;
    const double fraction = std::fabs(n) - persons;
    if (fraction > 0 && fraction * p > uniform()) ++count;
    return sign(n) * count;
}

double MonteCarlo::roundRandom(double x) { return std::floor(x + uniform()); }

double MonteCarlo::roundingStart() { return uniform() - 0.5; }
