// Four-index arrays [area][BG][GG][age group], held densely as nested
// vectors or sparsely as an ordered map from a packed 64-bit key.
//
// One process-wide mode (setSparse) chooses the storage of arrays that get
// their storage from dimNXXF4; a storage remembers its own kind.
//
// Threads: dense get/ref/set touch one element and may run concurrently on
// distinct elements. Sparse refNXXF4/setNXXF4/addSparse4 may insert or erase
// and must not run while any other thread uses the same array; the sparse
// reads (getNXXF4, getSparse4, tryGetNXXF4, sums) may run concurrently with
// each other. Dimensioning, clearing, releasing, scaling and rounding of one
// array run on one thread only; distinct arrays may be dimensioned side by
// side (dimNXXF4Each): the arena of the run (model/arena.h) is locked. A walk
// (forEachNXXF4, forEachNXXF4AG) runs on the calling thread without a lock;
// a sparse walk erases at its end, so no other thread may use the walked
// array meanwhile, and inside a parallel body only an array or dense prefix
// that no other body touches may be walked.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

using Vec1 = std::vector<double>;
using Vec2 = std::vector<Vec1>;
using Vec3 = std::vector<Vec2>;
using Vec4 = std::vector<Vec3>;
using Vec5 = std::vector<Vec4>;

// Key bits, from bit 63: area (32) | BG (16) | GG (4) | age group (12).
using NXXF4Key = std::int64_t;
using SparseMap4 = std::map<NXXF4Key, double>;

inline constexpr int kNXXF4MaxBG = 0x10000;
inline constexpr int kNXXF4MaxGG = 0x10;
inline constexpr int kNXXF4MaxAG = 0x1000;

constexpr NXXF4Key nxxf4Key(int i1, int i2, int i3, int i4) {
    return static_cast<NXXF4Key>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i1)) << 32) |
        (static_cast<std::uint64_t>(i2 & 0xFFFF) << 16) |
        (static_cast<std::uint64_t>(i3 & 0xF) << 12) |
        static_cast<std::uint64_t>(i4 & 0xFFF));
}
constexpr int nxxf4Area(NXXF4Key k) { return static_cast<int>(k >> 32); }
constexpr int nxxf4BG(NXXF4Key k) { return static_cast<int>((k >> 16) & 0xFFFF); }
constexpr int nxxf4GG(NXXF4Key k) { return static_cast<int>((k >> 12) & 0xF); }
constexpr int nxxf4AG(NXXF4Key k) { return static_cast<int>(k & 0xFFF); }

// True when the indices survive packing unchanged (area must be >= 0).
constexpr bool nxxf4KeyFits(long long i1, long long i2, long long i3, long long i4) {
    return i1 >= 0 && i1 <= INT32_MAX && i2 >= 0 && i2 < kNXXF4MaxBG && i3 >= 0 &&
           i3 < kNXXF4MaxGG && i4 >= 0 && i4 < kNXXF4MaxAG;
}

// GG in the low 4 bits, age group in the high 12 bits of one 16-bit field
// (the packing of the sparse table forms below).
constexpr std::uint16_t packGGAG(int gg, int ag) {
    return static_cast<std::uint16_t>(((ag & 0xFFF) << 4) | (gg & 0xF));
}
constexpr int unpackGG(std::uint16_t f) { return f & 0xF; }
constexpr int unpackAG(std::uint16_t f) { return f >> 4; }

// Node of the linked list that a sparse four-index table read leaves.
struct FnSparseEntry {
    FnSparseEntry* next;
    std::int32_t area;
    std::uint16_t bg;
    std::uint16_t ggag;
    double value;
};

// Cell of a sparse five-index table (flows between internal types).
struct FnSparse5Entry {
    std::uint16_t t1;
    std::uint16_t t2;
    std::uint16_t bg;
    std::uint16_t ggag;
    double value;
};
static_assert(sizeof(FnSparse5Entry) == 16);

struct NXXF4Storage {
    bool sparse = false;
    Vec4 dense;
    SparseMap4 map;
    // Dense rows go to the arena of the run for the next array of their
    // extents.
    NXXF4Storage() = default;
    NXXF4Storage(const NXXF4Storage&) = default;
    NXXF4Storage& operator=(const NXXF4Storage&) = default;
    ~NXXF4Storage();
};

// Storage pointer and descriptor. A plain copy shares the storage (the
// population after the period step and its copy before internal moves);
// forgetNXXF4 drops a shared reference without touching the cells.
struct NXXF4 {
    std::shared_ptr<NXXF4Storage> storage;
    const char* desc = nullptr;
};

struct NXXF4Try {
    double value;
    bool missing;
};

int isSparse();
int setSparse(int mode);

// Stores the descriptor and returns n1*n2*n3*n4. Sparse: an empty map.
// Dense: a new storage or one without rows gets the extents, every element
// fill; a storage with rows keeps its extents and is set to fill.
// Sparse extents beyond the key fields are reported (level 3).
std::size_t dimNXXF4(NXXF4& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                     double fill, const char* descriptor);
// One array and its descriptor for dimNXXF4Each.
struct NXXF4Dim {
    NXXF4* array;
    const char* descriptor;
};
// dimNXXF4 of every array with the same extents and fill. Dense, the arrays
// run side by side, each on one thread: a storage's rows stay together, and
// the first touches of new storages run in parallel.
void dimNXXF4Each(const std::vector<NXXF4Dim>& arrays, std::size_t n1, std::size_t n2, std::size_t n3,
                  std::size_t n4, double fill);
void clearNXXF4(NXXF4& a);
void releaseNXXF4(NXXF4& a);
void forgetNXXF4(NXXF4& a);
bool isEmptyNXXF4(const NXXF4& a);

inline const Vec4* denseOf(const NXXF4& a) {
    return a.storage && !a.storage->sparse ? &a.storage->dense : nullptr;
}
inline Vec4* denseOf(NXXF4& a) {
    return a.storage && !a.storage->sparse ? &a.storage->dense : nullptr;
}
inline const SparseMap4* sparseOf(const NXXF4& a) {
    return a.storage && a.storage->sparse ? &a.storage->map : nullptr;
}
inline SparseMap4* sparseOf(NXXF4& a) {
    return a.storage && a.storage->sparse ? &a.storage->map : nullptr;
}

inline double getSparse4(const SparseMap4& m, int i1, int i2, int i3, int i4) {
    auto it = m.find(nxxf4Key(i1, i2, i3, i4));
    return it == m.end() ? 0.0 : it->second;
}
inline double getSparse4(const NXXF4& a, int i1, int i2, int i3, int i4) {
    return getSparse4(a.storage->map, i1, i2, i3, i4);
}

// The age row a[area][bg][gg] of a dense storage, its length in *n; nullptr
// for a sparse storage, none, or a prefix outside the extents. For loops
// that walk a row in place of a call per cell.
inline double* denseRowNXXF4(NXXF4& a, int area, int bg, int gg, std::size_t* n) {
    Vec4* d = denseOf(a);
    if (!d || area < 0 || bg < 0 || gg < 0 || static_cast<std::size_t>(area) >= d->size()) return nullptr;
    Vec3& x = (*d)[static_cast<std::size_t>(area)];
    if (static_cast<std::size_t>(bg) >= x.size() || static_cast<std::size_t>(gg) >= x[static_cast<std::size_t>(bg)].size())
        return nullptr;
    Vec1& row = x[static_cast<std::size_t>(bg)][static_cast<std::size_t>(gg)];
    *n = row.size();
    return row.data();
}
inline const double* denseRowNXXF4(const NXXF4& a, int area, int bg, int gg, std::size_t* n) {
    return denseRowNXXF4(const_cast<NXXF4&>(a), area, bg, gg, n);
}

// Two dense storages of the same extents down to every row.
bool sameExtents(const Vec4& a, const Vec4& b);
// Whether each of list[0 .. n) has the extents of t down to every row; the
// areas run side by side.
bool sameExtentsEach(const Vec4& t, const Vec4* const* list, std::size_t n);

// Never inserts; an absent sparse cell reads 0.
inline double getNXXF4(const NXXF4& a, int i1, int i2, int i3, int i4) {
    const NXXF4Storage& s = *a.storage;
    if (s.sparse) return getSparse4(s.map, i1, i2, i3, i4);
    return s.dense[i1][i2][i3][i4];
}

// Sparse: an absent cell is inserted with 0 first.
inline double& refNXXF4(NXXF4& a, int i1, int i2, int i3, int i4) {
    NXXF4Storage& s = *a.storage;
    if (s.sparse) {
        const NXXF4Key k = nxxf4Key(i1, i2, i3, i4);
        if (!s.map.empty() && s.map.rbegin()->first < k) return s.map.emplace_hint(s.map.end(), k, 0.0)->second;
        return s.map.try_emplace(k, 0.0).first->second;
    }
    return s.dense[i1][i2][i3][i4];
}

// Sparse: |x| < 1e-30 erases the cell (nothing is created).
void setNXXF4(NXXF4& a, int i1, int i2, int i3, int i4, double x);

inline double& addSparse4(SparseMap4& m, int i1, int i2, int i3, int i4, double x) {
    double& r = m.try_emplace(nxxf4Key(i1, i2, i3, i4), 0.0).first->second;
    r += x;
    return r;
}

NXXF4Try tryGetNXXF4(const NXXF4* a, int i1, int i2, int i3, int i4);
NXXF4Try tryGetVec4(const Vec4& v, int i1, int i2, int i3, int i4);

void scaleNXXF4(NXXF4& a, double f);
double sumNXXF4(const NXXF4& a);
double sumSparse4(const SparseMap4& m);
double sumNXXF4Gem(const NXXF4& a, int area);
double sumSparseGem(const SparseMap4& m, int area);
double sumSparseListe(const FnSparseEntry* head);
// Every cell rounded to a whole number in storage order, each remainder
// carried to the next cell (roundCarry) from the carry start: 0 rounds as the
// output does, a Monte-Carlo run starts at random (MonteCarlo::roundingStart).
void roundCarryNXXF4(NXXF4& a, double start);
// target += source cell by cell over the source's non-zero cells (cells of
// target created as needed); a sparse source goes into a sparse target in one
// ordered merge. A source without storage adds nothing.
void addNXXF4(NXXF4& target, const NXXF4& source);
// target += every source in order, cell by cell; each source has the
// target's extents (sameExtents). The areas run side by side.
void addDense(Vec4& target, const std::vector<const Vec4*>& sources);
// addDense for area a alone, on the calling thread.
void addDenseArea(Vec4& target, const std::vector<const Vec4*>& sources, std::size_t a);

// Cell walks: op sees every cell whose value is not 0.0, in index order (area,
// BG, GG, age group), with a reference to the value; it must not insert into
// or erase from the walked array. The storage's own kind decides the walk.
// Sparse entries holding 0.0 are skipped and erased after the walk; a cell
// that op sets to 0 stays until the next walk over it.
namespace nxxf4_detail {

// Visits the entries from `it` while keep(key) holds, then erases the zeros.
template <class Keep, class Op>
void walkSparse(SparseMap4& m, SparseMap4::iterator it, const Keep& keep, Op& op) {
    std::vector<NXXF4Key> zeros;
    [[maybe_unused]] const std::size_t entries = m.size();
    for (; it != m.end() && keep(it->first); ++it) {
        if (it->second == 0.0)
            zeros.push_back(it->first);
        else
            op(it->first, it->second);
    }
    assert(m.size() == entries && "a cell operation inserted into or erased from the walked array");
    for (NXXF4Key k : zeros) m.erase(k);
}

}  // namespace nxxf4_detail

// op(area, bg, gg, ag, double& value) over the whole array.
template <class Op>
void forEachNXXF4(NXXF4& a, Op&& op) {
    if (!a.storage) return;
    if (SparseMap4* m = sparseOf(a)) {
        auto cell = [&op](NXXF4Key k, double& v) { op(nxxf4Area(k), nxxf4BG(k), nxxf4GG(k), nxxf4AG(k), v); };
        nxxf4_detail::walkSparse(*m, m->begin(), [](NXXF4Key) { return true; }, cell);
        return;
    }
    Vec4& d = a.storage->dense;
    for (std::size_t i = 0; i < d.size(); ++i)
        for (std::size_t b = 0; b < d[i].size(); ++b)
            for (std::size_t g = 0; g < d[i][b].size(); ++g) {
                Vec1& row = d[i][b][g];
                for (std::size_t x = 0; x < row.size(); ++x)
                    if (row[x] != 0.0)
                        op(static_cast<int>(i), static_cast<int>(b), static_cast<int>(g), static_cast<int>(x),
                           row[x]);
            }
}

// op(area, bg, gg, ag, double value) over the non-zero cells, in index
// order, reading only: several threads may walk one array at once (the
// output tasks of a period end), as long as none changes it.
template <class Op>
void forEachNXXF4Read(const NXXF4& a, Op&& op) {
    if (!a.storage) return;
    if (const SparseMap4* m = sparseOf(a)) {
        for (const auto& [k, v] : *m)
            if (v != 0.0) op(nxxf4Area(k), nxxf4BG(k), nxxf4GG(k), nxxf4AG(k), v);
        return;
    }
    const Vec4& d = a.storage->dense;
    for (std::size_t i = 0; i < d.size(); ++i)
        for (std::size_t b = 0; b < d[i].size(); ++b)
            for (std::size_t g = 0; g < d[i][b].size(); ++g) {
                const Vec1& row = d[i][b][g];
                for (std::size_t x = 0; x < row.size(); ++x)
                    if (row[x] != 0.0)
                        op(static_cast<int>(i), static_cast<int>(b), static_cast<int>(g), static_cast<int>(x), row[x]);
            }
}

// op(ag, double& value) over the age cells of a[area][bg][gg]; a prefix
// outside the array visits nothing. sparse is the caller's isSparse(); the
// storage's own kind decides, as in forEachNXXF4.
template <class Op>
void forEachNXXF4AG([[maybe_unused]] int sparse, NXXF4& a, int area, int bg, int gg, Op&& op) {
    if (!a.storage) return;
    if (SparseMap4* m = sparseOf(a)) {
        if (!nxxf4KeyFits(area, bg, gg, 0)) return;
        const NXXF4Key row = nxxf4Key(area, bg, gg, 0) >> 12;
        auto cell = [&op](NXXF4Key k, double& v) { op(nxxf4AG(k), v); };
        nxxf4_detail::walkSparse(*m, m->lower_bound(row << 12),
                                 [row](NXXF4Key k) { return (k >> 12) == row; }, cell);
        return;
    }
    Vec4& d = a.storage->dense;
    if (area < 0 || bg < 0 || gg < 0 || static_cast<std::size_t>(area) >= d.size() ||
        static_cast<std::size_t>(bg) >= d[area].size() || static_cast<std::size_t>(gg) >= d[area][bg].size())
        return;
    Vec1& ages = d[area][bg][gg];
    for (std::size_t x = 0; x < ages.size(); ++x)
        if (ages[x] != 0.0) op(static_cast<int>(x), ages[x]);
}
