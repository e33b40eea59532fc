// Aggregated outputs of a population state: the population by DIFF_G group
// ("agg", table 47) and summed over all areas ("pyramid", table 48).
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/nxxf4.h"

// Nothing when DIFF_G is 0; else one block of table 47 for the period.
void writeGAGG(int period, NXXF4& population);
// Nothing when PYRAMIDE is 0; else one block of table 48 for the period.
void writePYR(int period, NXXF4& population);

// The reduced age index as runs of ages that fall into one cell: a row is
// added run by run, each run's sum kept in a register and added in age order,
// which gives the bits of adding cell by cell.
class AgeRuns {
public:
    explicit AgeRuns(const std::vector<std::size_t>& index) {
        for (std::size_t x = 0; x < index.size(); ++x) {
            if (runs_.empty() || runs_.back().into != index[x]) runs_.push_back({x, x, index[x]});
            ++runs_.back().end;
            same_ = same_ && index[x] == x;
        }
    }
    void add(Vec1& into, const Vec1& row) const {
        const std::size_t len = std::min(row.size(), runs_.empty() ? 0 : runs_.back().end);
        const double* v = row.data();
        double* t = into.data();
        if (same_) {
            for (std::size_t x = 0; x < len; ++x) t[x] += v[x];
            return;
        }
        for (const Run& run : runs_) {
            if (run.begin >= len) break;
            double acc = t[run.into];
            for (std::size_t x = run.begin; x < std::min(run.end, len); ++x) acc += v[x];
            t[run.into] = acc;
        }
    }

private:
    struct Run {
        std::size_t begin, end, into;
    };
    std::vector<Run> runs_;
    bool same_ = true;
};
