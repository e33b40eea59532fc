// The state block C, array descriptors and the named arrays NMX1..NMX5.
#include "model/modell.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "model/arena.h"

// Defines the one global state object and the routines that size, fill, sum and combine nested
// vectors of doubles. The dim functions return the product of the extents; those with four and
// five indices first try to reuse storage of matching extents, in place or from the arena, to
// which releaseNMX hands it back. Sums are nested: each row is summed from 0, then added to its
// level, and so on outward, and the chunked versions keep that order so that grouping rows never
// changes the bits. The element-wise operations do not check extents, so their arguments must be
// dimensioned to match beforehand.
Modell C;

Modell::Modell() {
    // With a load factor of 1 and at least 8 buckets, the first eight texts go in without another
    // rehash.
    evaTexts.max_load_factor(1.0f);
    evaTexts.rehash(8);
}

void resetModellForTest() {
    // Destroying and rebuilding in place keeps the address of C, but pointers into its arrays are
    // void afterwards. The storage mode lives outside C, so it has to be reset separately.
    C.~Modell();
    ::new (&C) Modell();
    setSparse(0);
}

std::vector<std::string_view> descriptorParts(const char* desc) {
    std::vector<std::string_view> parts;
    if (!desc) return parts;
    // Each step skips one string and its NUL, and an empty string ends the walk. The descriptor of
    // BR0N gives the two parts "C.BR0N" and "C.NTYB". The views point into the descriptor text
    // itself.
    for (const char* p = desc; *p; p += std::strlen(p) + 1) parts.emplace_back(p);
    return parts;
}

std::string_view descriptorName(const char* desc) {
    // The view ends at the first NUL, which is just where the name ends.
    return desc ? std::string_view(desc) : std::string_view();
}

std::string_view dropStatePrefix(std::string_view s) {
    // "C.NAG" becomes "NAG", while "NMBG()" stays as it is.
    if (s.size() >= 2 && s[0] == 'C' && s[1] == '.') s.remove_prefix(2);
    return s;
}

std::size_t dim2(Vec2& v, std::size_t n1, std::size_t n2, double fill) {
    // Clearing first frees the old rows before the new ones are allocated, instead of holding
    // both.
    v.clear();
    v.assign(n1, Vec1(n2, fill));
    return n1 * n2;
}

std::size_t dim3(Vec3& v, std::size_t n1, std::size_t n2, std::size_t n3, double fill) {
    v.clear();
    // One level is built and then copied n1 times, so every entry owns its rows.
    Vec2 level;
    dim2(level, n2, n3, fill);
    v.assign(n1, level);
    return n1 * n2 * n3;
}

namespace {

// Whether every level of v has exactly the extents n.
bool hasExtents(const Vec1& v, const std::size_t* n) { return v.size() == n[0]; }
template <class V>
bool hasExtents(const std::vector<V>& v, const std::size_t* n) {
    // The size is compared at every level, since nested vectors may be ragged; n + 1 hands the
    // remaining extents to the level below.
    if (v.size() != n[0]) return false;
    for (const V& x : v)
        if (!hasExtents(x, n + 1)) return false;
    return true;
}

// v with extents n, every element fill: in place when v has them or takes
// a waiting storage of them from the arena.
template <class V, std::size_t R>
bool fillInPlace(V& v, const std::size_t (&n)[R], double fill, void (*fillAll)(V&, double)) {
    // Returning false leaves the work to the caller, which then builds new storage. A first extent
    // of 0 goes that way at once, so the arena is never asked for an empty storage. An array with
    // other extents is refused too, and the caller discards it.
    if (n[0] == 0) return false;
    if (v.empty()) return takeStorage(v, n, fill);
    if (!hasExtents(v, n)) return false;
    fillAll(v, fill);
    return true;
}

// These two give the fills the signature that fillInPlace expects; the second spreads fill4 over
// the outermost index.
void fillEach4(Vec4& v, double fill) { fill4(v, fill); }
void fillEach5(Vec5& v, double fill) {
    for (Vec4& x : v) fill4(x, fill);
}

// dim4 on new storage.
void build4(Vec4& v, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4, double fill) {
    v.clear();
    Vec3 level;
    dim3(level, n2, n3, n4, fill);
    v.assign(n1, level);
}

}  // namespace

std::size_t dim4(Vec4& v, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4, double fill) {
    const std::size_t n[] = {n1, n2, n3, n4};
    if (!fillInPlace(v, n, fill, fillEach4)) build4(v, n1, n2, n3, n4, fill);
    return n1 * n2 * n3 * n4;
}

std::size_t dim5(Vec5& v, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                 std::size_t n5, double fill) {
    const std::size_t n[] = {n1, n2, n3, n4, n5};
    if (fillInPlace(v, n, fill, fillEach5)) return n1 * n2 * n3 * n4 * n5;
    v.clear();
    Vec4 level;
    build4(level, n2, n3, n4, n5, fill);
    v.assign(n1, level);
    return n1 * n2 * n3 * n4 * n5;
}

// Being ordinary functions, these overloads are preferred to the releaseNMX template for arrays
// with four and five indices.
void releaseNMX(NMX4& a) { giveStorage(a); }
void releaseNMX(NMX5& a) { giveStorage(a); }

std::size_t dimNMX2(NMX2& a, std::size_t n1, std::size_t n2, double fill, const char* descriptor) {
    a.desc = descriptor;
    return dim2(a, n1, n2, fill);
}

std::size_t dimNMX3(NMX3& a, std::size_t n1, std::size_t n2, std::size_t n3, double fill,
                    const char* descriptor) {
    a.desc = descriptor;
    return dim3(a, n1, n2, n3, fill);
}

std::size_t dimNMX4(NMX4& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                    double fill, const char* descriptor) {
    a.desc = descriptor;
    return dim4(a, n1, n2, n3, n4, fill);
}

std::size_t dimNMX5(NMX5& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                    std::size_t n5, double fill, const char* descriptor) {
    a.desc = descriptor;
    return dim5(a, n1, n2, n3, n4, n5, fill);
}

std::size_t dimNMX5ForRead(NMX5& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                           std::size_t n5, const char* descriptor) {
    a.desc = descriptor;
    const std::size_t n[] = {n1, n2, n3, n4, n5};
    // When the extents match or the arena has a fitting storage, the cells keep whatever values
    // they had, which saves a fill. The caller must therefore write every cell before reading one.
    // In the remaining cases dim5 supplies zeros.
    if (n1 > 0 && (hasExtents(static_cast<Vec5&>(a), n) || (a.empty() && takeStorageAsLeft(a, n))))
        return n1 * n2 * n3 * n4 * n5;
    return dim5(a, n1, n2, n3, n4, n5, 0.0);
}

double sum1(const Vec1& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

namespace {

// The sums of the first W rows, each in index order from 0.
template <int W>
void sumRowGroup(const double* const* p, const std::size_t* len, double* out) {
    // The rows run side by side only up to the shortest length, and the tails follow one by one.
    // Lengths 5, 3, 4 and 6 give n = 3 and tails of 2, 0, 1 and 3 elements. Each s[j] takes only
    // elements of row j in index order, so its bits are those of sum1.
    std::size_t n = len[0];
    for (int j = 1; j < W; ++j) n = std::min(n, len[j]);
    double s[W] = {};
    for (std::size_t x = 0; x < n; ++x)
#pragma GCC unroll 8
        for (int j = 0; j < W; ++j) s[j] += p[j][x];  // unrolled: the sums stay in registers
    for (int j = 0; j < W; ++j) {
        for (std::size_t x = n; x < len[j]; ++x) s[j] += p[j][x];
        out[j] = s[j];
    }
}

}  // namespace

void sumRows(const double* const* rows, const std::size_t* lengths, std::size_t count, double* out) {
    std::size_t k = 0;
    // Fifteen rows go as one group of eight, one of four and three single ones; the group size
    // affects speed, not the results.
    for (; k + 8 <= count; k += 8) sumRowGroup<8>(rows + k, lengths + k, out + k);
    for (; k + 4 <= count; k += 4) sumRowGroup<4>(rows + k, lengths + k, out + k);
    for (; k < count; ++k) sumRowGroup<1>(rows + k, lengths + k, out + k);
}

namespace {

// Size of the stack buffers below, so no caller may pass rowSums more than this many rows.
constexpr std::size_t kRowChunk = 64;

// out[k] = sum1(*rows[k]) for k < count (at most kRowChunk).
void rowSums(const Vec1* const* rows, std::size_t count, double* out) {
    const double* p[kRowChunk];
    std::size_t len[kRowChunk];
    for (std::size_t k = 0; k < count; ++k) {
        p[k] = rows[k]->data();
        len[k] = rows[k]->size();
    }
    sumRows(p, len, count, out);
}

}  // namespace

namespace {

// The entries of v summed a chunk at a time by chunkSums (out[k] = the sum of
// *entries[k]), the entry sums added in order.
template <class Entry, class ChunkSums>
double sumInChunks(const std::vector<Entry>& v, ChunkSums chunkSums) {
    double s = 0.0;
    const Entry* entries[kRowChunk];
    double sums[kRowChunk];
    // 130 entries run in chunks of 64, 64 and 2. The chunk has no subtotal of its own: its sums go
    // into s one after another, as in a plain loop over all entries.
    for (std::size_t i = 0; i < v.size(); i += kRowChunk) {
        const std::size_t n = std::min(kRowChunk, v.size() - i);
        for (std::size_t k = 0; k < n; ++k) entries[k] = &v[i + k];
        chunkSums(entries, n, sums);
        for (std::size_t k = 0; k < n; ++k) s += sums[k];
    }
    return s;
}

}  // namespace

double sum2(const Vec2& v) { return sumInChunks(v, rowSums); }

namespace {

// out[i] = sum2(*e[i]): the rows of several entries side by side.
void entrySums(const Vec2* const* e, std::size_t count, double* out) {
    const Vec1* rows[kRowChunk];
    double sums[kRowChunk];
    std::size_t i = 0;
    while (i < count) {
        // An entry with more rows than the buffer holds is summed alone. Without this branch the
        // packing below would take no entry and the loop would never advance.
        if (e[i]->size() > kRowChunk) {
            out[i] = sum2(*e[i]);
            ++i;
            continue;
        }
        // Whole entries are packed while their rows fit. With 30, 30 and 10 rows the first two
        // fill 60 places, and the third, which would make 70, waits for the next round.
        std::size_t end = i, n = 0;
        while (end < count && n + e[end]->size() <= kRowChunk)
            for (const Vec1& r : *e[end++]) rows[n++] = &r;
        rowSums(rows, n, sums);
        // k walks the sums in the order the rows were packed, each entry using up as many as it
        // has rows; an entry without rows gets 0.
        std::size_t k = 0;
        for (; i < end; ++i) {
            double inner = 0.0;
            for (std::size_t j = 0; j < e[i]->size(); ++j) inner += sums[k++];
            out[i] = inner;
        }
    }
}

}  // namespace

double sum3(const Vec3& v) {
    // The entries' sums in order, each as sum2 gives it.
    return sumInChunks(v, entrySums);
}

void sum3Each(const Vec3* const* arrays, std::size_t count, double* out) {
    // The entries of all arrays a chunk at a time; each array adds the sums
    // of its entries in order, as sum3 does.
    const Vec2* entries[kRowChunk];
    std::size_t owner[kRowChunk];
    double sums[kRowChunk];
    std::size_t n = 0;
    auto flush = [&] {
        if (n == 0) return;
        entrySums(entries, n, sums);
        // Adding through owner lets an array span several chunks. With 40 and 50 entries, the
        // first flush takes 40 of the first array and 24 of the second, the last flush the other
        // 26. It relies on out[j] being zeroed before the first entry of array j is queued.
        for (std::size_t k = 0; k < n; ++k) out[owner[k]] += sums[k];
        n = 0;
    };
    for (std::size_t j = 0; j < count; ++j) {
        out[j] = 0.0;
        for (const Vec2& e : *arrays[j]) {
            entries[n] = &e;
            owner[n++] = j;
            if (n == kRowChunk) flush();
        }
    }
    // Sums the last, partly filled chunk.
    flush();
}

double sum4(const Vec4& v) {
    // groupedSum in nxxf4.cpp copies this nesting for sparse storage, so a change here must be
    // made there too.
    double s = 0.0;
    for (const auto& r : v) s += sum3(r);
    return s;
}

double sum5(const Vec5& v) {
    double s = 0.0;
    for (const auto& r : v) s += sum4(r);
    return s;
}

std::uint32_t sumInt1(const std::vector<int>& v) {
    std::uint32_t s = 0;
    // Unsigned addition wraps by definition, where a signed overflow would be undefined. The
    // values -1 and 3 still give 2.
    for (int x : v) s += static_cast<std::uint32_t>(x);
    return s;
}

namespace {

void scaleRow(Vec1& v, double f) {
    double* p = v.data();
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) p[i] *= f;
}

}  // namespace

void scale1(Vec1& v, double f) {
    if (f == 1.0) return;
    scaleRow(v, f);
}

void scale2(Vec2& v, double f) {
    if (f == 1.0) return;
    for (auto& r : v) scaleRow(r, f);
}

void scale3(Vec3& v, double f) {
    if (f == 1.0) return;
    for (auto& a : v)
        for (auto& r : a) scaleRow(r, f);
}

void scale4(Vec4& v, double f) {
    if (f == 1.0) return;
    for (auto& a : v)
        for (auto& b : a)
            for (auto& r : b) scaleRow(r, f);
}

void scale5(Vec5& v, double f) {
    if (f == 1.0) return;
    for (auto& a : v)
        for (auto& b : a)
            for (auto& c : b)
                for (auto& r : c) scaleRow(r, f);
}

void fill1(Vec1& v, double x) {
    std::fill(v.begin(), v.end(), x);
}

void fill2(Vec2& v, double x) {
    for (auto& r : v) fill1(r, x);
}

void fill3(Vec3& v, double x) {
    for (auto& r : v) fill2(r, x);
}

void fill4(Vec4& v, double x) {
    for (auto& r : v) fill3(r, x);
}

namespace {

// out[i] = op(a[i], b[i]) over the length of a.
template <class Op>
void rowOp(Vec1& out, const Vec1& a, const Vec1& b, Op op) {
    double* o = out.data();
    const double* pa = a.data();
    const double* pb = b.data();
    const std::size_t n = a.size();
    // Element i is read before it is written and no other index is touched, so out may be the same
    // row as a or b. Both out and b must be at least as long as a.
    for (std::size_t i = 0; i < n; ++i) o[i] = op(pa[i], pb[i]);
}

template <class Op>
void op3(Vec3& out, const Vec3& a, const Vec3& b, Op op) {
    // The outer loops follow out, so a and b need at least its extents there.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t j = 0; j < out[i].size(); ++j) rowOp(out[i][j], a[i][j], b[i][j], op);
}

template <class Op>
void op4(Vec4& out, const Vec4& a, const Vec4& b, Op op) {
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t j = 0; j < out[i].size(); ++j)
            for (std::size_t k = 0; k < out[i][j].size(); ++k)
                rowOp(out[i][j][k], a[i][j][k], b[i][j][k], op);
}

constexpr auto kMul = [](double x, double y) { return x * y; };
constexpr auto kSub = [](double x, double y) { return x - y; };

}  // namespace

void mul3(Vec3& out, const Vec3& a, const Vec3& b) { op3(out, a, b, kMul); }
void mul4(Vec4& out, const Vec4& a, const Vec4& b) { op4(out, a, b, kMul); }
void sub3(Vec3& out, const Vec3& a, const Vec3& b) { op3(out, a, b, kSub); }
void sub4(Vec4& out, const Vec4& a, const Vec4& b) { op4(out, a, b, kSub); }

void subFrom3(Vec3& a, const Vec3& b) {
    // An empty b counts as all zeros; without the return, op3 would index into an empty vector.
    if (b.empty()) return;
    op3(a, a, b, kSub);
}

void addTo3(Vec3& a, const Vec3& b) {
    if (b.empty()) return;
    op3(a, a, b, [](double x, double y) { return x + y; });
}

void subFrom4(Vec4& a, const Vec4& b) {
    if (b.empty()) return;
    op4(a, a, b, kSub);
}

double min3(const Vec3& v) {
    double m = DBL_MAX;
    for (const auto& a : v)
        for (const auto& r : a)
            for (double x : r)
                if (x < m) m = x;
    return m;
}

double maxAbweichung(const Vec1& v, double x) {
    double m = 0.0;
    for (double y : v) {
        // For the values 0.5 and 1.25 with x = 1 the distances are 0.5 and 0.25, so the result is
        // 0.5. A NaN never becomes the maximum.
        double d = std::fabs(y - x);
        if (d > m) m = d;
    }
    return m;
}
