// Running statistics of a stream of doubles: count, extremes with their
// positions, sum, sum of squares, mean and variance; with keepValues also the
// sorted values, the median and the geometric mean.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class Statistics {
public:
    Statistics() : Statistics(false) {}
    explicit Statistics(bool keepValues);

    void add(double x);

    std::uint32_t count() const { return count_; }
    double sum() const { return sum_; }
    double sum_squares() const { return sumSquares_; }
    // Position of the first value equal to the extreme; 0 while empty.
    std::uint32_t index_of_min() const { return indexOfMin_; }
    std::uint32_t index_of_max() const { return indexOfMax_; }

    // The following throw std::runtime_error ("no data for ...") without data.
    double min() const;
    double max() const;
    double mean() const;
    // correction 0: population variance; -1: sample variance.
    double variance(int correction) const;
    double stddev(int correction) const;
    double median() const;
    double geometric_mean() const;
    // Copies the values in ascending order to out; returns the count.
    std::uint32_t get_values(double* out, std::size_t capacity) const;

private:
    std::uint32_t count_ = 0;
    double min_;
    double max_;
    std::uint32_t indexOfMin_ = 0;
    std::uint32_t indexOfMax_ = 0;
    double sum_ = 0;
    double sumSquares_ = 0;
    bool keepValues_;
    std::vector<double> values_;  // ascending; equal values newest first
    // Running mean and sum of squared deviations (Welford), so that the
    // variance stays exact for values with a large common offset.
    double runMean_ = 0;
    double runM2_ = 0;
};
