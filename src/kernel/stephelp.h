// Helpers shared by the steps of a period: area types, the skip rule of
// tables by type, files of the run folder and control totals per area.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "model/modell.h"

// Per area index (0 .. NGZ - 1) its type in the column `field`, counted from
// 0; -1 for an area without a reference record or with a type outside
// [0, n), so that no type decides an index beyond its array.
std::vector<int> areaTypes(int ReftypSatz::*field, int n);

// 1 when the smallest value of the column in the reference table is 0 (the
// last slice of a table by that type is then not read), else 0.
int typeSkip(int ReftypSatz::*field);

// The run folder (data directory followed by the version) + "/" + name.
std::string runFolderFile(const char* name);

// The file name of table id ("eckgeb.csv").
std::string tableFileName(int id);

// Whether v holds the cells [NBG][NGG][NAG] of one area or type.
bool hasCellExtents(const Vec3& v);

// An undefined cell of a table read with value type "unknown".
inline bool isUndefined(double x) { return std::isinf(x) && x > 0; }

// Per area the target, or own where the target is undefined.
Vec1 targetOrOwn(const Vec1& targets, const Vec1& own);
// The table desc (one index over the areas) of v x 1000 / the population of
// the area in C.BG40 (0 for an empty area), at protocol level `level`.
void protPerThousand(int level, const Vec1& v, const char* desc);
// The factor of the region: sum of v over sum of own, 1.0 for a zero sum.
double regionFactor(const Vec1& v, const Vec1& own);

// Row loops two cells at a time: op(x, w) handles cells x and x + 1 when w
// is a CellPair, the last odd cell alone when w is a double, and reads and
// writes them with loadCells / storeCells. A select c ? a : b on a pair
// computes both sides and picks per cell without a branch; each cell gets
// the bits of the same select on it alone (GCC does not vectorise a select
// whose arm may trap, as a product does under -ftrapping-math).
typedef double CellPair __attribute__((vector_size(16)));
template <class W>
inline W loadCells(const double* p) {
    W v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class W>
inline void storeCells(double* p, const W& v) {
    std::memcpy(p, &v, sizeof v);
}
// safeDiv(a, b, dflt) on the cells of a pair or on one cell, with its bits.
template <class W>
inline W safeDivCells(const W& a, const W& b, double dflt) {
    const auto none = (b < 1e-30) & (b > -1e-30);
    return none ? W{} + dflt : a / (none ? W{} + 1.0 : b);
}
template <class Op>
[[gnu::always_inline]] inline void forCellPairs(std::size_t n, Op&& op) {
    std::size_t x = 0;
    for (; x + 2 <= n; x += 2) op(x, CellPair{});
    if (x < n) op(x, 0.0);
}
