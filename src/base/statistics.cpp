// Running statistics of a stream of doubles.
#include "base/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

// Feeds each value into several accumulators at once, so the getters only read and may be called
// between additions. The extremes start at opposite ends of the double range, so the first finite
// value normally replaces both. Median, geometric mean and the value copy need the sorted list,
// which is filled only when keepValues is set.
Statistics::Statistics(bool keepValues)
    : min_(std::numeric_limits<double>::max()),
      max_(std::numeric_limits<double>::lowest()),
      keepValues_(keepValues) {}

void Statistics::add(double x) {
    // Strict comparison keeps the first position on ties, counted from 0: 5, 3, 3 gives 1. A NaN
    // changes neither extreme.
    if (x < min_) { min_ = x; indexOfMin_ = count_; }
    if (x > max_) { max_ = x; indexOfMax_ = count_; }
    if (keepValues_) {
        // Before the first value that is not smaller; a NaN goes to the front.
        auto at = std::find_if(values_.begin(), values_.end(), [x](double v) { return !(x > v); });
        values_.insert(at, x);
    }
    ++count_;
    sum_ += x;
    sumSquares_ += x * x;
    // Needs the increased count_. One factor uses the old mean, the other the new: 2 then 4 gives
    // delta 2, mean 3, runM2_ 2 * (4 - 3) = 2.
    double delta = x - runMean_;
    runMean_ += delta / count_;
    runM2_ += delta * (x - runMean_);
}

double Statistics::min() const {
    if (count_ == 0) throw std::runtime_error("no data for min");
    return min_;
}

double Statistics::max() const {
    if (count_ == 0) throw std::runtime_error("no data for max");
    return max_;
}

double Statistics::mean() const {
    if (count_ == 0) throw std::runtime_error("no data for mean");
    return sum_ / count_;
}

double Statistics::variance(int correction) const {
    // The signed cast keeps 0 + -1 from wrapping; a single value with correction -1 stops here.
    if (static_cast<long long>(count_) + correction == 0) throw std::runtime_error("no data for variance");
    if (correction != 0 && correction != -1) throw std::runtime_error("invalid parameter of variance");
    // Without values the sample quotient would be 0 / 0.
    if (count_ == 0) throw std::runtime_error("no data for variance");
    // (n * sumSquares - sum^2) / ((n + c) * n), computed as M2 / (n + c),
    // which never turns negative through cancellation.
    return runM2_ / (static_cast<double>(count_) + correction);
}

double Statistics::stddev(int correction) const { return std::sqrt(variance(correction)); }

double Statistics::median() const {
    if (!keepValues_ || values_.empty()) throw std::runtime_error("no data for median");
    std::size_t n = values_.size();
    if (n % 2) return values_[n / 2];
    return (values_[n / 2 - 1] + values_[n / 2]) / 2;
}

double Statistics::geometric_mean() const {
    if (!keepValues_ || values_.empty()) throw std::runtime_error("no data for geometric_mean");
    double r = 1;
    // Taking each root before multiplying avoids overflow of the full product: 2 and 8 give about
    // 1.414 * 2.828 = 4. A negative value makes the result NaN.
    for (double v : values_) r *= std::exp(std::log(v) / count_);
    return r;
}

std::uint32_t Statistics::get_values(double* out, std::size_t capacity) const {
    // Checked before copying, so out stays untouched on failure.
    if (!keepValues_ || capacity < count_) throw std::runtime_error("no data for get_values");
    std::copy(values_.begin(), values_.end(), out);
    return count_;
}
