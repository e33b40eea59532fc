// The balance of every area over a period ("bewgem", table 40) and of every
// group of the level DIFF_G ("bewgemagg%d", table 41): births, the fifteen
// movement matrices, start and end population and the special groups.
//
// The columns written are those the run's module switches can fill (and any
// other the start year filled), fixed in the start year: a column unused in a
// later period is written as 0, so the values always stand under the header.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/modell.h"
#include "model/nxxf4.h"

inline constexpr int kBewColumns = 19;

struct BewTab {
    Vec2 values;                                  // [area][column]
    std::array<std::uint32_t, kBewColumns> used{};  // set by the last fill of a column
};

std::unique_ptr<BewTab> bewCreate();
// used[col] = m not empty; every entry adds value x weight to the row of its area.
void bewAddMap(BewTab& t, int col, double weight, const SparseMap4& m);
// One column filled from the sums of an array per area.
struct BewSpalte {
    int col;
    double weight;
    const NXXF4* array;
    bool rounded;
    const std::vector<double>* sums = nullptr;  // the array's area sums taken before, or nullptr
};
// For every column: used[col] = its array has storage; every area's cell gets
// weight x the sum of the array over the area (taken from sums when given),
// then with rounded and STRunden is rounded half away from zero. The areas
// run side by side.
void bewAddGem(BewTab& t, const std::vector<BewSpalte>& columns);
// Tables 40 and 41; frees the accumulator.
void bewWrite(std::unique_ptr<BewTab>& t);
// Start year: blanks the labels of the columns that neither the modules can
// fill nor t used, and removes them; returns the number blanked. Fixes the
// run's columns.
int dropEmptyColumns(int id, const BewTab& t);
// Removes the empty labels from position from on (later ones move up).
const char** dropEmptyLabels(const char** labels, int from);
