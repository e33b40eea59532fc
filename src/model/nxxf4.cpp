// Four-index arrays NXXF4 in dense or sparse storage: sums, scaling, rounding.
#include "model/nxxf4.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/diag.h"
#include "base/numfmt.h"
#include "base/parallel.h"
#include "model/arena.h"
#include "model/modell.h"

namespace {

// Keeps arrays indexed by area, BG, GG and AG either as nested dense vectors or as a map ordered
// by a packed key, and offers the same operations on both. A shared mode decides which storage
// dimNXXF4 sets up; after that the flag in each storage selects the path, so a new mode reaches an
// array only when it is dimensioned again. Reads and sums take a missing storage as zeros, but
// setNXXF4 needs an array that has been dimensioned. Sparse entries are visited in key order,
// which matches the dense index order, so that sums agree between the two.
int sparseMode = 0;

// Below this magnitude setNXXF4 keeps no sparse entry.
constexpr double kZero = 1e-30;

// Every element of a dense storage, the areas side by side.
void fillDense(Vec4& d, double fill) {
    // Each area is a separate nested vector, so the parallel calls never write the same cell.
    parallelFor(static_cast<int>(d.size()), [&d, fill](int a) { fill3(d[static_cast<std::size_t>(a)], fill); });
}

// Two areas of the same extents down to every row.
bool sameAreaExtents(const Vec3& a, const Vec3& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t j = 0; j < a.size(); ++j) {
        if (a[j].size() != b[j].size()) return false;
        for (std::size_t k = 0; k < a[j].size(); ++k)
            if (a[j][k].size() != b[j][k].size()) return false;
    }
    return true;
}

}  // namespace

bool sameExtents(const Vec4& a, const Vec4& b) {
    const Vec4* list[] = {&a};
    return sameExtentsEach(b, list, 1);
}

bool sameExtentsEach(const Vec4& t, const Vec4* const* list, std::size_t n) {
    // The area counts are compared first, so that indexing the arrays by area below stays in
    // range.
    for (std::size_t k = 0; k < n; ++k)
        if (list[k]->size() != t.size()) return false;
    // Chunks of areas side by side; within a chunk one array after the
    // other, so that each walks its rows in storage order.
    constexpr std::size_t kChunk = 64;
    // Rounds up: 130 areas give 193 / 64 = 3 chunks, the last covering areas 128 and 129. No areas
    // give no chunks, and the result stays true.
    const std::size_t chunks = (t.size() + kChunk - 1) / kChunk;
    std::atomic<bool> same = true;
    parallelFor(static_cast<int>(chunks), [&](int c) {
        const std::size_t from = static_cast<std::size_t>(c) * kChunk, to = std::min(t.size(), from + kChunk);
        // The flag only ever goes from true to false, so a relaxed load is enough: an outdated
        // true costs some extra comparing, not a wrong answer.
        for (std::size_t k = 0; k < n && same.load(std::memory_order_relaxed); ++k)
            for (std::size_t a = from; a < to; ++a)
                if (!sameAreaExtents(t[a], (*list[k])[a])) {
                    same = false;
                    return;
                }
    });
    return same;
}

NXXF4Storage::~NXXF4Storage() {
    // Runs when the last owner lets go of the storage; only dense vectors are worth handing to the
    // arena.
    if (!sparse) giveStorage(dense);
}

int isSparse() {
    return sparseMode;
}

int setSparse(int mode) {
    // Any value other than 0 means sparse. Arrays that already have a storage keep its kind.
    sparseMode = mode;
    return sparseMode;
}

std::size_t dimNXXF4(NXXF4& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                     double fill, const char* descriptor) {
    const bool sparse = sparseMode != 0;
    // Only sparse storage packs the indices into one key, so only there does each extent have to
    // fit its key field. The largest area index allowed is INT32_MAX, hence the + 1 on the count.
    if (sparse && (n1 > static_cast<std::size_t>(INT32_MAX) + 1 || n2 > kNXXF4MaxBG ||
                   n3 > kNXXF4MaxGG || n4 > kNXXF4MaxAG)) {
        diag::report(3, "%s: %zu x %zu x %zu x %zu cells exceed the sparse index range",
                     std::string(descriptorName(descriptor)), n1, n2, n3, n4);
    }
    a.desc = descriptor;
    // A storage of the right kind is kept and refilled; one of the other kind is replaced. Dense
    // vectors that are not empty keep their extents, so new extents call for clearNXXF4 or
    // releaseNXXF4 first.
    if (!a.storage || a.storage->sparse != sparse) {
        a.storage = std::make_shared<NXXF4Storage>();
        a.storage->sparse = sparse;
    }
    NXXF4Storage& s = *a.storage;
    if (sparse) {
        s.map.clear();
    } else if (s.dense.empty()) {
        dim4(s.dense, n1, n2, n3, n4, fill);
    } else {
        fillDense(s.dense, fill);
    }
    return n1 * n2 * n3 * n4;
}

void dimNXXF4Each(const std::vector<NXXF4Dim>& arrays, std::size_t n1, std::size_t n2, std::size_t n3,
                  std::size_t n4, double fill) {
    // Sparse extents beyond the key fields are reported: one array at a time.
    parallelForIf(sparseMode == 0, static_cast<int>(arrays.size()), [&](int i) {
        // Each element must name a different array, since dense arrays are dimensioned at the same
        // time.
        const NXXF4Dim& d = arrays[static_cast<std::size_t>(i)];
        dimNXXF4(*d.array, n1, n2, n3, n4, fill, d.descriptor);
    });
}

void clearNXXF4(NXXF4& a) {
    // Only the contents go; the storage object stays, so isEmptyNXXF4 still returns false
    // afterwards.
    if (!a.storage) return;
    if (a.storage->sparse)
        a.storage->map.clear();
    else
        giveStorage(a.storage->dense);
}

void releaseNXXF4(NXXF4& a) {
    if (!a.storage) return;
    const NXXF4Storage& s = *a.storage;
    // Drops the storage only if it has contents. One already emptied by clearNXXF4 stays attached,
    // whereas forgetNXXF4 drops it in either case.
    if (s.sparse ? !s.map.empty() : !s.dense.empty()) a.storage.reset();
}

void forgetNXXF4(NXXF4& a) {
    a.storage.reset();
}

bool isEmptyNXXF4(const NXXF4& a) {
    // Tells whether a storage is attached, not whether there are values: a sparse array without
    // entries is not empty in this sense.
    return !a.storage;
}

void setNXXF4(NXXF4& a, int i1, int i2, int i3, int i4, double x) {
    NXXF4Storage& s = *a.storage;
    if (!s.sparse) {
        s.dense[i1][i2][i3][i4] = x;
        return;
    }
    const NXXF4Key k = nxxf4Key(i1, i2, i3, i4);
    // Writing a tiny value removes an existing entry, while dense storage keeps the value as
    // given. The hinted insertion would not overwrite an existing key, so it is used only when k
    // lies beyond the last one; other keys, and the first into an empty map, take the last branch.
    if (std::fabs(x) < kZero)
        s.map.erase(k);
    else if (!s.map.empty() && s.map.rbegin()->first < k)
        s.map.emplace_hint(s.map.end(), k, x);  // filled in key order: no search
    else
        s.map.insert_or_assign(k, x);
}

NXXF4Try tryGetNXXF4(const NXXF4* a, int i1, int i2, int i3, int i4) {
    // The second member is true when no value is stored. A zero cell therefore reads as {0, false}
    // from dense storage but as {0, true} from a sparse one without that entry.
    if (!a || !a->storage) return {0.0, true};
    const NXXF4Storage& s = *a->storage;
    if (s.sparse) {
        auto it = s.map.find(nxxf4Key(i1, i2, i3, i4));
        if (it == s.map.end()) return {0.0, true};
        return {it->second, false};
    }
    if (s.dense.empty()) return {0.0, true};
    return {s.dense[i1][i2][i3][i4], false};
}

NXXF4Try tryGetVec4(const Vec4& v, int i1, int i2, int i3, int i4) {
    if (v.empty()) return {0.0, true};
    return {v[i1][i2][i3][i4], false};
}

void scaleNXXF4(NXXF4& a, double f) {
    if (f == 1.0 || !a.storage) return;
    NXXF4Storage& s = *a.storage;
    if (s.sparse) {
        // Entries stay even if they become tiny or zero, unlike in setNXXF4.
        for (auto& e : s.map) e.second *= f;
    } else {
        scale4(s.dense, f);
    }
}

namespace {

// Sums the entries in key order, grouped like the dense sums (row of ages,
// then GG, BG and area), so that both storages give the same bits.
template <class It>
double groupedSum(It it, It end) {
    double total = 0.0, sArea = 0.0, sBG = 0.0, sRow = 0.0;
    bool open = false;
    NXXF4Key row = 0;
    for (; it != end; ++it) {
        const NXXF4Key k = it->first >> 12;  // area, BG and GG
        // Without AG, the key holds GG in its lowest 4 bits, BG in the next 16 and the area above.
        // From 17 (BG 1, GG 1) to 32 (BG 2, GG 0) the row and the BG sum are closed, since 17 >> 4
        // is 1 and 32 >> 4 is 2, while the area sum stays open.
        if (open && k != row) {
            sBG += sRow;
            sRow = 0.0;
            if ((k >> 4) != (row >> 4)) {
                sArea += sBG;
                sBG = 0.0;
                if ((k >> 20) != (row >> 20)) {
                    total += sArea;
                    sArea = 0.0;
                }
            }
        }
        row = k;
        open = true;
        sRow += it->second;
    }
    // The last row, BG and area have no successor to close them; an empty range leaves the total
    // at 0.
    if (open) {
        sBG += sRow;
        sArea += sBG;
        total += sArea;
    }
    return total;
}

}  // namespace

double sumSparse4(const SparseMap4& m) {
    return groupedSum(m.begin(), m.end());
}

double sumNXXF4(const NXXF4& a) {
    if (!a.storage) return 0.0;
    return a.storage->sparse ? sumSparse4(a.storage->map) : sum4(a.storage->dense);
}

void addNXXF4(NXXF4& target, const NXXF4& source) {
    const SparseMap4* from = sparseOf(source);
    SparseMap4* into = sparseOf(target);
    if (from && into) {
        // Both in key order: each insertion lands right before the hint.
        auto it = into->begin();
        // Both maps are walked once. With source keys 3 and 7 and target keys 5 and 7, 3 is
        // inserted before 5 and 7 is added to the existing entry. The iterator stays valid after
        // an insertion and still suits the next, larger key. Zeros are skipped so that they create
        // no entries.
        for (const auto& [key, v] : *from) {
            if (v == 0.0) continue;
            while (it != into->end() && it->first < key) ++it;
            if (it != into->end() && it->first == key) it->second += v;
            else into->emplace_hint(it, key, v);
        }
        return;
    }
    const Vec4* d = denseOf(source);
    Vec4* t = denseOf(target);
    if (d && t && sameExtents(*t, *d)) {
        addDense(*t, {d});
        return;
    }
    // Mixed storages and dense arrays of different extents go through the source one value at a
    // time.
    forEachNXXF4Read(source, [&target](int a, int b, int g, int x, double v) { refNXXF4(target, a, b, g, x) += v; });
}

void addDenseArea(Vec4& target, const std::vector<const Vec4*>& sources, std::size_t a) {
    for (std::size_t b = 0; b < target[a].size(); ++b)
        for (std::size_t g = 0; g < target[a][b].size(); ++g) {
            double* r = target[a][b][g].data();
            const std::size_t n = target[a][b][g].size();
            // Every cell receives the sources in list order, whatever thread handles its area. The
            // loops follow the target, so each source must cover its extents.
            for (const Vec4* d : sources) {
                const double* s = (*d)[a][b][g].data();
                for (std::size_t x = 0; x < n; ++x) r[x] += s[x];
            }
        }
}

void addDense(Vec4& target, const std::vector<const Vec4*>& sources) {
    // Cell by cell, the areas side by side; adding a zero changes no sum.
    parallelFor(static_cast<int>(target.size()),
                [&](int area) { addDenseArea(target, sources, static_cast<std::size_t>(area)); });
}

double sumSparseGem(const SparseMap4& m, int area) {
    // The bounds are the smallest and largest key of the area, with all 16 BG, 4 GG and 12 AG bits
    // set in the latter.
    return groupedSum(m.lower_bound(nxxf4Key(area, 0, 0, 0)),
                      m.upper_bound(nxxf4Key(area, 0xFFFF, 0xF, 0xFFF)));
}

double sumNXXF4Gem(const NXXF4& a, int area) {
    if (!a.storage) return 0.0;
    if (a.storage->sparse) return sumSparseGem(a.storage->map, area);
    const Vec4& d = a.storage->dense;
    // Areas outside the dense array count as 0 instead of being indexed.
    if (area < 0 || static_cast<std::size_t>(area) >= d.size()) return 0.0;
    return sum3(d[area]);
}

double sumSparseListe(const FnSparseEntry* head) {
    double sum = 0.0;
    for (const FnSparseEntry* e = head; e; e = e->next) sum += e->value;
    return sum;
}

void roundCarryNXXF4(NXXF4& a, double start) {
    if (!a.storage) return;
    NXXF4Storage& s = *a.storage;
    // One carry runs through all cells in index order and is not reset between rows or areas, so
    // the loops cannot be reordered or split among threads. In sparse storage only the stored
    // entries take part, and none is removed.
    double carry = start;
    if (s.sparse) {
        for (auto& e : s.map) e.second = roundCarry(carry, e.second);
        return;
    }
    for (auto& b : s.dense)
        for (auto& c : b)
            for (auto& r : c)
                for (double& x : r) x = roundCarry(carry, x);
}
