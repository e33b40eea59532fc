// Row rules over four-index arrays. A step states its arithmetic once, as a
// plain loop over the age row a[area][bg][gg] of each array it uses. AgeRow
// hands the loop a dense array's own row; a sparse array's row (or a dense
// one of other extents) comes as a scratch row, gathered before the loop and
// scattered after it as the row's use says, so that the map ends as the cell
// walks and cell operations of the same rule would leave it.
//
// A dense and a sparse route of the same rule give the same bits; the loops
// run side by side over areas only when every array they touch is dense
// (rowsSideBySide), as a sparse scatter changes its map.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "base/parallel.h"
#include "model/nxxf4.h"

// How a row rule uses a row: for a scratch row, how it is gathered and
// scattered.
enum class RowUse {
    // Read. Gathered by the walk of forEachNXXF4AG, which erases the row's
    // explicit zeros; absent cells read 0.
    read,
    // Read. Gathered as getNXXF4 reads, the map unchanged.
    peek,
    // Written, never read: each cell the rule writes is stored as setNXXF4
    // stores it (a value below 1e-30 erases the cell), the others are kept.
    set,
    // Values added where the value added is not 0: a cell that held a value,
    // or got one, is stored, as refNXXF4(...) += value would leave it.
    add,
    // The row's non-zero cells changed in place; gathered and scattered by
    // the walk (only the cells it visits are stored).
    update,
};

class AgeRow {
public:
    // The row a[area][bg][gg] of `ages` cells for a rule that uses it as `use`.
    AgeRow(NXXF4& a, int area, int bg, int gg, std::size_t ages, RowUse use)
        : a_(a), area_(area), bg_(bg), gg_(gg), use_(use), n_(ages) {
        std::size_t len = 0;
        p_ = denseRowNXXF4(a, area, bg, gg, &len);
        scratch_ = !p_ || len != ages;
        if (scratch_) p_ = openScratch(a, area, bg, gg, ages, use);
    }
    // A row only read as peek reads it.
    AgeRow(const NXXF4& a, int area, int bg, int gg, std::size_t ages)
        : AgeRow(const_cast<NXXF4&>(a), area, bg, gg, ages, RowUse::peek) {}
    ~AgeRow() {
        if (scratch_) closeScratch(a_, area_, bg_, gg_, n_, use_, p_);
    }
    AgeRow(const AgeRow&) = delete;
    AgeRow& operator=(const AgeRow&) = delete;

    double* data() const { return p_; }
    double& operator[](std::size_t x) const { return p_[x]; }
    std::size_t size() const { return n_; }

    // With a sparse add row, the cells where `where` is not 0 get a cell of
    // value 0 if they have none, as refNXXF4 creates a cell it reads; a dense
    // row has every cell.
    void createWhere(const double* where) {
        if (scratch_) createCells(a_, area_, bg_, gg_, n_, p_, where);
    }

private:
    // Out of line and given the row's values, not the row: the compiler may
    // then keep a dense row's pointer in a register.
    static double* openScratch(NXXF4& a, int area, int bg, int gg, std::size_t n, RowUse use);
    static void closeScratch(NXXF4& a, int area, int bg, int gg, std::size_t n, RowUse use, double* p);
    static void createCells(NXXF4& a, int area, int bg, int gg, std::size_t n, double* p, const double* where);

    NXXF4& a_;
    const int area_, bg_, gg_;
    const RowUse use_;
    double* p_ = nullptr;
    std::size_t n_ = 0;
    bool scratch_ = false;
};

// An array without storage, for a rule that reads a row of an array it does
// not have: its rows read 0 and take no writes.
NXXF4& noNXXF4();

// Whether loops over the areas may run side by side on rows of these arrays:
// none is sparse (a null pointer or an array without storage counts as dense).
bool rowsSideBySide(std::initializer_list<const NXXF4*> arrays);

// body(i) for i in [0, n): side by side when `allowed` and rowsSideBySide
// holds for the arrays, else in order on the calling thread.
template <class Body>
void forRows(int n, bool allowed, std::initializer_list<const NXXF4*> arrays, Body&& body) {
    parallelForIf(allowed && rowsSideBySide(arrays), n, body);
}

// out[k] = the sum of area `area` of *arrays[k] with the bits of sumNXXF4Gem,
// 0 for a null array: the rows of the dense ones side by side.
void sumAreas(const NXXF4* const* arrays, std::size_t count, int area, double* out);

// Row operations, each cell with the bits of the scalar rule.

// d += s where s is not 0.
inline void addNonZero(double* d, const double* s, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) {
        const double a = s[x], b = d[x], sum = b + a;
        d[x] = a != 0 ? sum : b;
    }
}
// p *= f where p is not 0 (a zero stays 0 also for an infinite f).
inline void scaleNonZero(double* p, std::size_t n, double f) {
    for (std::size_t x = 0; x < n; ++x) {
        const double v = p[x], scaled = v * f;
        p[x] = v != 0 ? scaled : v;
    }
}
// p *= f[x] where p is not 0.
inline void scaleNonZero(double* p, const double* f, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) {
        const double v = p[x], scaled = v * f[x];
        p[x] = v != 0 ? scaled : v;
    }
}
// v = roundCarry(carry, v) cell by cell where `where` is not 0 (every cell
// for a null `where`), the carry running through the cells in order.
void roundCarryWhere(double* v, const double* where, std::size_t n, double& carry);
