// Aggregated outputs of a population state: the population by DIFF_G group
// ("agg", table 47) and summed over all areas ("pyramid", table 48); the
// groups and reduced age cells the movement tables by group share.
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
    void add(Vec1& into, const Vec1& row) const { add(into, row.data(), row.size()); }
    void add(Vec1& into, const double* v, std::size_t n) const {
        const std::size_t len = std::min(n, runs_.empty() ? 0 : runs_.back().end);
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

    // add(*into[k], *rows[k]) for every k < count, the into rows distinct:
    // rows of one length run side by side, each cell with the bits of add.
    void addEach(Vec1* const* into, const Vec1* const* rows, std::size_t count) const {
        std::size_t k = 0;
        if (!same_) {
            k = addSideBySide<8>(into, rows, count, k);
            k = addSideBySide<4>(into, rows, count, k);
            k = addSideBySide<2>(into, rows, count, k);
        }
        for (; k < count; ++k) add(*into[k], *rows[k]);
    }

private:
    struct Run {
        std::size_t begin, end, into;
    };

    // addEach from k on, K rows at a time; returns the first row not added.
    template <std::size_t K>
    std::size_t addSideBySide(Vec1* const* into, const Vec1* const* rows, std::size_t count, std::size_t k) const {
        for (; k + K <= count; k += K) {
            const std::size_t n = rows[k]->size();
            if (!std::all_of(rows + k, rows + k + K, [n](const Vec1* r) { return r->size() == n; })) {
                for (std::size_t j = 0; j < K; ++j) add(*into[k + j], *rows[k + j]);
                continue;
            }
            const std::size_t len = std::min(n, runs_.empty() ? 0 : runs_.back().end);
            const double* v[K];
            double* t[K];
            for (std::size_t j = 0; j < K; ++j) {
                v[j] = rows[k + j]->data();
                t[j] = into[k + j]->data();
            }
            for (const Run& run : runs_) {
                if (run.begin >= len) break;
                double acc[K];
                for (std::size_t j = 0; j < K; ++j) acc[j] = t[j][run.into];
                for (std::size_t x = run.begin; x < std::min(run.end, len); ++x)
#pragma GCC unroll 8
                    for (std::size_t j = 0; j < K; ++j) acc[j] += v[j][x];
                for (std::size_t j = 0; j < K; ++j) t[j][run.into] = acc[j];
            }
        }
        return k;
    }

    std::vector<Run> runs_;
    bool same_ = true;
};

// The DIFF_G groups of the areas and the reduced BG, GG and age indices of
// the group tables, looked up once.
struct DiffGroups {
    DiffGroups();
    // Every area in one of the groups.
    bool complete() const;
    // cells[bg][gg][age] of a group += the age rows of one area, in the
    // order of the area's cells.
    void addArea(Vec3& cells, const Vec3& area) const {
        for (std::size_t b = 0; b < area.size(); ++b)
            for (std::size_t g = 0; g < area[b].size(); ++g) runs.add(cells[bg[b]][gg[g]], area[b][g]);
    }
    // addArea(*cells[j], *areas[j]) for every j < count, the cells distinct
    // and the areas of one extent: the rows of the areas side by side.
    void addAreas(Vec3* const* cells, const Vec3* const* areas, std::size_t count) const;

    int count;                                      // diffGCount()
    std::vector<int> group;                         // of every area; one outside [0, count) is in no group
    std::vector<std::vector<std::size_t>> members;  // the areas of every group, in area order
    std::vector<std::size_t> bg, gg, ag;            // the reduced indices
    AgeRuns runs;                                   // of ag
};
