// Row access for row rules: dense rows in place, others through scratch rows.
#include "model/nxxf4rows.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <vector>

#include "base/numfmt.h"
#include "model/modell.h"

namespace {

// The scratch rows of the calling thread, taken and given back in stack order.
struct ScratchRows {
    std::vector<std::vector<double>> rows;
    std::size_t used = 0;
};
thread_local ScratchRows scratchRows;

// What a set row holds where the rule wrote nothing: a NaN that no arithmetic
// makes (a rule only selects between it and its values).
constexpr std::uint64_t kUnwritten = 0x7FF800000005CA7Cull;
// What an add row holds in a cell without a value: -0. Adding a value that is
// not 0 gives that value, and no sum of such values is -0, so a cell still -0
// got nothing.
constexpr std::uint64_t kMinusZero = 0x8000000000000000ull;

bool hasBits(double v, std::uint64_t bits) { return std::bit_cast<std::uint64_t>(v) == bits; }

// The dense row a[area][bg][gg] of any length (nullptr outside the extents).
double* denseRow(NXXF4& a, int area, int bg, int gg, std::size_t* len) {
    *len = 0;
    return denseRowNXXF4(a, area, bg, gg, len);
}

// The scratch row p of n cells from the row a[area][bg][gg] as `use` says.
void gather(NXXF4& a, int area, int bg, int gg, std::size_t n, RowUse use, double* p) {
    const double fill = use == RowUse::set ? std::bit_cast<double>(kUnwritten) : use == RowUse::add ? -0.0 : 0.0;
    std::fill_n(p, n, fill);
    if (!a.storage || use == RowUse::set) return;
    if (use == RowUse::read || use == RowUse::update) {
        forEachNXXF4AG(isSparse(), a, area, bg, gg, [p, n](int x, double& v) {
            assert(static_cast<std::size_t>(x) < n);
            p[x] = v;
        });
        return;
    }
    if (const SparseMap4* m = sparseOf(a)) {
        if (!nxxf4KeyFits(area, bg, gg, 0)) return;
        const NXXF4Key row = nxxf4Key(area, bg, gg, 0);
        for (auto it = m->lower_bound(row); it != m->end() && (it->first >> 12) == (row >> 12); ++it)
            if (static_cast<std::size_t>(nxxf4AG(it->first)) < n) p[nxxf4AG(it->first)] = it->second;
        return;
    }
    std::size_t len = 0;
    if (const double* d = denseRow(a, area, bg, gg, &len)) std::copy_n(d, std::min(len, n), p);
}

// The scratch row p back into the row a[area][bg][gg] as `use` says.
void scatter(NXXF4& a, int area, int bg, int gg, std::size_t n, RowUse use, const double* p) {
    if (use == RowUse::update) {
        forEachNXXF4AG(isSparse(), a, area, bg, gg, [p](int x, double& v) { v = p[x]; });
    } else if (use == RowUse::set && a.storage) {
        std::size_t len = n;
        if (!sparseOf(a) && !denseRow(a, area, bg, gg, &len)) len = 0;
        for (std::size_t x = 0; x < std::min(len, n); ++x)
            if (!hasBits(p[x], kUnwritten)) setNXXF4(a, area, bg, gg, static_cast<int>(x), p[x]);
    } else if (use == RowUse::add && a.storage) {
        if (SparseMap4* m = sparseOf(a); m && nxxf4KeyFits(area, bg, gg, 0)) {
            // The row's entries and cells in one pass, both in age order.
            const NXXF4Key row = nxxf4Key(area, bg, gg, 0);
            auto it = m->lower_bound(row);
            for (std::size_t x = 0; x < n; ++x) {
                const NXXF4Key k = row + static_cast<NXXF4Key>(x);
                if (it != m->end() && it->first == k) (it++)->second = p[x];
                else if (!hasBits(p[x], kMinusZero)) m->emplace_hint(it, k, p[x]);
            }
        } else if (!sparseOf(a)) {
            std::size_t len = 0;
            if (double* d = denseRow(a, area, bg, gg, &len)) std::copy_n(p, std::min(len, n), d);
        }
    }
}

}  // namespace

double* AgeRow::openScratch(NXXF4& a, int area, int bg, int gg, std::size_t n, RowUse use) {
    if (scratchRows.used == scratchRows.rows.size()) scratchRows.rows.emplace_back();
    std::vector<double>& s = scratchRows.rows[scratchRows.used++];
    s.resize(n);
    gather(a, area, bg, gg, n, use, s.data());
    return s.data();
}

void AgeRow::closeScratch(NXXF4& a, int area, int bg, int gg, std::size_t n, RowUse use, double* p) {
    scatter(a, area, bg, gg, n, use, p);
    --scratchRows.used;
}

void AgeRow::createCells(NXXF4& a, int area, int bg, int gg, std::size_t n, double* p, const double* where) {
    SparseMap4* m = sparseOf(a);
    if (!m) return;
    for (std::size_t x = 0; x < n; ++x)
        if (where[x] != 0 && m->try_emplace(nxxf4Key(area, bg, gg, static_cast<int>(x)), 0.0).second) p[x] = 0.0;
}

NXXF4& noNXXF4() {
    static NXXF4 none;
    return none;
}

bool rowsSideBySide(std::initializer_list<const NXXF4*> arrays) {
    for (const NXXF4* a : arrays)
        if (a && sparseOf(*a)) return false;
    return true;
}

void sumAreas(const NXXF4* const* arrays, std::size_t count, int area, double* out) {
    // The dense areas through sum3Each (sum3's bits whatever the company), a
    // chunk at a time; the rest one by one.
    constexpr std::size_t kChunk = 16;
    for (std::size_t k0 = 0; k0 < count; k0 += kChunk) {
        const Vec3* areas[kChunk];
        std::size_t pos[kChunk];
        double sums[kChunk];
        std::size_t n = 0;
        for (std::size_t k = k0; k < count && k < k0 + kChunk; ++k) {
            const Vec4* d = arrays[k] ? denseOf(*arrays[k]) : nullptr;
            if (d && area >= 0 && static_cast<std::size_t>(area) < d->size()) {
                areas[n] = &(*d)[static_cast<std::size_t>(area)];
                pos[n++] = k;
            } else {
                out[k] = arrays[k] ? sumNXXF4Gem(*arrays[k], area) : 0.0;
            }
        }
        sum3Each(areas, n, sums);
        for (std::size_t i = 0; i < n; ++i) out[pos[i]] = sums[i];
    }
}

void roundCarryWhere(double* v, const double* where, std::size_t n, double& carry) {
    for (std::size_t x = 0; x < n; ++x)
        if (!where || where[x] != 0) v[x] = roundCarry(carry, v[x]);
}
