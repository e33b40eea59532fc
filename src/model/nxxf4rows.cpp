// Row access for row rules: dense rows in place, others through scratch rows.
#include "model/nxxf4rows.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <vector>

#include "base/numfmt.h"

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

}  // namespace

void AgeRow::openScratch() {
    if (scratchRows.used == scratchRows.rows.size()) scratchRows.rows.emplace_back();
    std::vector<double>& s = scratchRows.rows[scratchRows.used++];
    s.resize(n_);
    p_ = s.data();
    scratch_ = true;
    gather();
}

void AgeRow::gather() {
    const double fill = use_ == RowUse::set ? std::bit_cast<double>(kUnwritten)
                        : use_ == RowUse::add ? -0.0
                                              : 0.0;
    std::fill_n(p_, n_, fill);
    if (!a_.storage || use_ == RowUse::set) return;
    if (use_ == RowUse::read || use_ == RowUse::update) {
        forEachNXXF4AG(isSparse(), a_, area_, bg_, gg_, [this](int x, double& v) {
            assert(static_cast<std::size_t>(x) < n_);
            p_[x] = v;
        });
        return;
    }
    if (const SparseMap4* m = sparseOf(a_)) {
        if (!nxxf4KeyFits(area_, bg_, gg_, 0)) return;
        const NXXF4Key row = nxxf4Key(area_, bg_, gg_, 0);
        for (auto it = m->lower_bound(row); it != m->end() && (it->first >> 12) == (row >> 12); ++it)
            if (static_cast<std::size_t>(nxxf4AG(it->first)) < n_) p_[nxxf4AG(it->first)] = it->second;
        return;
    }
    std::size_t len = 0;
    if (const double* d = denseRow(a_, area_, bg_, gg_, &len)) std::copy_n(d, std::min(len, n_), p_);
}

void AgeRow::scatter() {
    if (use_ == RowUse::update) {
        forEachNXXF4AG(isSparse(), a_, area_, bg_, gg_, [this](int x, double& v) { v = p_[x]; });
    } else if (use_ == RowUse::set && a_.storage) {
        std::size_t len = n_;
        const bool sparse = sparseOf(a_) != nullptr;
        if (!sparse && !denseRow(a_, area_, bg_, gg_, &len)) len = 0;
        for (std::size_t x = 0; x < std::min(len, n_); ++x)
            if (!hasBits(p_[x], kUnwritten)) setNXXF4(a_, area_, bg_, gg_, static_cast<int>(x), p_[x]);
    } else if (use_ == RowUse::add && a_.storage) {
        if (SparseMap4* m = sparseOf(a_); m && nxxf4KeyFits(area_, bg_, gg_, 0)) {
            // The row's entries and cells in one pass, both in age order.
            const NXXF4Key row = nxxf4Key(area_, bg_, gg_, 0);
            auto it = m->lower_bound(row);
            for (std::size_t x = 0; x < n_; ++x) {
                const NXXF4Key k = row + static_cast<NXXF4Key>(x);
                if (it != m->end() && it->first == k) (it++)->second = p_[x];
                else if (!hasBits(p_[x], kMinusZero)) m->emplace_hint(it, k, p_[x]);
            }
        } else if (!sparseOf(a_)) {
            std::size_t len = 0;
            if (double* d = denseRow(a_, area_, bg_, gg_, &len)) std::copy_n(p_, std::min(len, n_), d);
        }
    }
    --scratchRows.used;
}

void AgeRow::createWhere(const double* where) {
    SparseMap4* m = scratch_ ? sparseOf(a_) : nullptr;
    if (!m) return;
    for (std::size_t x = 0; x < n_; ++x)
        if (where[x] != 0 && m->try_emplace(nxxf4Key(area_, bg_, gg_, static_cast<int>(x)), 0.0).second) p_[x] = 0.0;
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

void roundCarryWhere(double* v, const double* where, std::size_t n, double& carry) {
    for (std::size_t x = 0; x < n; ++x)
        if (!where || where[x] != 0) v[x] = roundCarry(carry, v[x]);
}
