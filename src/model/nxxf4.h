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
// each other. Dimensioning, clearing, releasing, scaling and rounding run on
// one thread only.
#pragma once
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

// Never inserts; an absent sparse cell reads 0.
inline double getNXXF4(const NXXF4& a, int i1, int i2, int i3, int i4) {
    const NXXF4Storage& s = *a.storage;
    if (s.sparse) return getSparse4(s.map, i1, i2, i3, i4);
    return s.dense[i1][i2][i3][i4];
}

// Sparse: an absent cell is inserted with 0 first.
inline double& refNXXF4(NXXF4& a, int i1, int i2, int i3, int i4) {
    NXXF4Storage& s = *a.storage;
    if (s.sparse) return s.map.try_emplace(nxxf4Key(i1, i2, i3, i4), 0.0).first->second;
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
void roundCarryNXXF4(NXXF4& a);
