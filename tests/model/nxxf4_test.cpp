/*
 * Checks the four-index population array, which keeps its cells either in nested vectors or in a
 * map ordered by a packed key. Small tests pin down each storage's own rules: when a sparse entry
 * is created or erased, when dense rows are kept or reused, and what empty or released arrays
 * return. Random sequences of operations then run on both storages and must give the same
 * readings, the sums even bit for bit. The storage is chosen by a global mode at dimensioning
 * time, so a guard object sets the mode and returns it to dense.
 */
#include "model/nxxf4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/os.h"
#include "model/arena.h"
#include "model/modell.h"

namespace {

// The name and four extents are separated by zero bytes; with the literal's own terminator, the
// list ends in two of them.
const char kDesc[] = "T\0" "C.NGZ\0" "C.NBG\0" "C.NGG\0" "C.NAG\0";

// The destructor sets dense mode, not the mode found before. After an inner guard ends, the rest
// of an outer guard's scope therefore runs in dense mode.
class ModeGuard {
public:
    explicit ModeGuard(int mode) { setSparse(mode); }
    ~ModeGuard() { setSparse(0); }
};

TEST(NXXF4Key, Packing) {
    // The area sits above bit 32, followed by 16 bits for the second index, 4 for the third and 12
    // for the fourth: 3, 2, 1, 7 becomes 0x00000003 0002 1 007.
    EXPECT_EQ(nxxf4Key(3, 2, 1, 7), 0x0000000300021007LL);
    EXPECT_EQ(nxxf4Key(0, 0xFFFF, 0xF, 0xFFF), 0xFFFFFFFFLL);
    EXPECT_EQ(nxxf4Key(1, 0x10001, 0x12, 0x1003), nxxf4Key(1, 1, 2, 3));  // fields keep their low bits
    // A negative area makes the whole key negative, so it would sort before the real areas;
    // nxxf4KeyFits refuses it below.
    EXPECT_LT(nxxf4Key(-1, 0, 0, 0), 0);
    const NXXF4Key k = nxxf4Key(3, 2, 1, 7);
    EXPECT_EQ(nxxf4Area(k), 3);
    EXPECT_EQ(nxxf4BG(k), 2);
    EXPECT_EQ(nxxf4GG(k), 1);
    EXPECT_EQ(nxxf4AG(k), 7);
    // The numeric order of keys has to follow the index order, as walks and area sums rely on
    // contiguous key ranges. No age may lift a key past the next third or second index.
    for (int age = 0; age < 0x1000; age += 0x3FF) {
        EXPECT_GT(k, nxxf4Key(3, 2, 0, age));
        EXPECT_LT(k, nxxf4Key(3, 3, 0, age));
    }
    EXPECT_TRUE(nxxf4KeyFits(3, 65535, 15, 4095));
    EXPECT_FALSE(nxxf4KeyFits(3, 65536, 0, 0));
    EXPECT_FALSE(nxxf4KeyFits(3, 0, 16, 0));
    EXPECT_FALSE(nxxf4KeyFits(3, 0, 0, 4096));
    EXPECT_FALSE(nxxf4KeyFits(-1, 0, 0, 0));
    // The short form puts the fourth index above the 4 bits of the third: 99 * 16 + 1 = 1585.
    EXPECT_EQ(packGGAG(1, 99), (99 << 4) | 1);
    EXPECT_EQ(unpackGG(packGGAG(1, 99)), 1);
    EXPECT_EQ(unpackAG(packGGAG(1, 99)), 99);
}

TEST(NXXF4Sparse, GetNeverInsertsRefInsertsZero) {
    ModeGuard g(1);
    NXXF4 a;
    // The count returned is that of the extents, 4 * 3 * 2 * 10, although the map holds no entry
    // yet.
    EXPECT_EQ(dimNXXF4(a, 4, 3, 2, 10, 0.0, kDesc), 240u);
    const SparseMap4& m = *sparseOf(a);
    EXPECT_EQ(getNXXF4(a, 1, 1, 1, 1), 0.0);
    EXPECT_EQ(getSparse4(a, 1, 1, 1, 1), 0.0);
    EXPECT_TRUE(m.empty());
    // Taking a reference creates the entry, even if nothing is assigned; a plain read should
    // therefore use the get functions, which leave the map alone.
    double& r = refNXXF4(a, 1, 1, 1, 1);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(m.size(), 1u);
    r = 2.5;
    EXPECT_EQ(getNXXF4(a, 1, 1, 1, 1), 2.5);
    // The new value is returned: 2.5 + 0.5. Adding 0 to an absent cell, as in the next statement,
    // still makes an entry.
    EXPECT_EQ(addSparse4(*sparseOf(a), 1, 1, 1, 1, 0.5), 3.0);
    EXPECT_EQ(addSparse4(*sparseOf(a), 2, 0, 0, 0, 0.0), 0.0);  // no zero test
    EXPECT_EQ(m.size(), 2u);
}

// A value closer to 0 than 1e-30 counts as zero: setting it erases an existing entry and creates
// no new one. The present flag separates these two paths by storing a 1.0 first.
TEST(NXXF4Sparse, SetZeroRule) {
    ModeGuard g(1);
    struct Case {
        bool present;
        double x;
        std::size_t entries;
        double value;
    };
    const Case cases[] = {
        {false, 5e-31, 0, 0.0},
        {true, 5e-31, 0, 0.0},
        {true, -5e-31, 0, 0.0},
        {true, 0.0, 0, 0.0},
        {false, -1e-30, 1, -1e-30},  // the threshold is strict
        {false, 1e-30, 1, 1e-30},
        {true, 4.0, 1, 4.0},
    };
    for (const auto& c : cases) {
        NXXF4 a;
        dimNXXF4(a, 5, 5, 2, 10, 0.0, kDesc);
        if (c.present) setNXXF4(a, 3, 2, 1, 7, 1.0);
        setNXXF4(a, 3, 2, 1, 7, c.x);
        EXPECT_EQ(sparseOf(a)->size(), c.entries) << c.x;
        EXPECT_EQ(getNXXF4(a, 3, 2, 1, 7), c.value) << c.x;
    }
}

TEST(NXXF4Sparse, AreaSumVisitsOnlyItsKeyRange) {
    ModeGuard g(1);
    NXXF4 a;
    dimNXXF4(a, 5, 100, 2, 100, 0.0, kDesc);
    // The entries of areas 2 and 4 have the last key before and the first key after those of area
    // 3, so a range that is off by one adds 1000 or 100 to the expected 1 + 2 + 4.
    setNXXF4(a, 2, 65535, 15, 4095, 1000.0);
    setNXXF4(a, 3, 0, 0, 0, 1.0);
    setNXXF4(a, 3, 65535, 15, 4095, 2.0);
    setNXXF4(a, 3, 7, 1, 50, 4.0);
    setNXXF4(a, 4, 0, 0, 0, 100.0);
    EXPECT_EQ(sumNXXF4Gem(a, 3), 7.0);
    EXPECT_EQ(sumSparseGem(*sparseOf(a), 3), 7.0);
    EXPECT_EQ(sumNXXF4Gem(a, 1), 0.0);
    EXPECT_EQ(sumNXXF4(a), 1107.0);
}

TEST(NXXF4Sparse, ExtentsBeyondKeyAreRejected) {
    ModeGuard g(1);
    NXXF4 a;
    EXPECT_THROW(dimNXXF4(a, 5, 1, 1, 4097, 0.0, kDesc), std::runtime_error);
    EXPECT_THROW(dimNXXF4(a, 5, 1, 17, 1, 0.0, kDesc), std::runtime_error);
    EXPECT_THROW(dimNXXF4(a, 5, 65537, 1, 1, 0.0, kDesc), std::runtime_error);
    // The limits are extents, so 4096 is allowed because the largest index is 4095. About 21
    // billion cells can be requested here because sparse storage allocates none of them in
    // advance.
    EXPECT_NO_THROW(dimNXXF4(a, 5, 65536, 16, 4096, 0.0, kDesc));
}

TEST(NXXF4Dense, DimKeepsExistingExtentsUntilCleared) {
    NXXF4 a;
    dimNXXF4(a, 2, 1, 1, 3, 7.0, kDesc);
    EXPECT_EQ(sumNXXF4(a), 42.0);
    // The return value follows the request, 5 * 1 * 1 * 3 = 15, but the storage keeps its two
    // areas and is only refilled. Code that needs the new extents must clear the array first.
    EXPECT_EQ(dimNXXF4(a, 5, 1, 1, 3, 0.0, kDesc), 15u);
    const Vec4* d = denseOf(a);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size(), 2u);
    EXPECT_EQ((*d)[0][0][0].size(), 3u);
    EXPECT_EQ(sumNXXF4(a), 0.0);
    // Clearing leaves a storage without areas, which is not the same as an array without storage;
    // the next dimensioning then builds all five areas.
    clearNXXF4(a);
    EXPECT_FALSE(isEmptyNXXF4(a));
    EXPECT_TRUE(denseOf(a)->empty());
    EXPECT_EQ(dimNXXF4(a, 5, 1, 1, 3, 0.0, kDesc), 15u);
    EXPECT_EQ(denseOf(a)->size(), 5u);
    EXPECT_EQ(a.desc, kDesc);
}

// Storages given up come back for the next array of the same extents: every
// cell holds the new fill, and a storage whose rows were resized meanwhile
// never comes back with them.
TEST(NXXF4Dense, ReusedStorageHoldsOnlyTheNewFill) {
    for (int round = 0; round < 3; ++round) {
        NXXF4 a, b;
        dimNXXF4(a, 3, 2, 2, 5, 7.0, kDesc);
        refNXXF4(a, 2, 1, 1, 4) = -3.0;
        // The longer row carries extra cells of 1.0; a reuse that checked only the outer sizes
        // would pass them on to b.
        if (round == 1) (*denseOf(a))[1][0][1].resize(9, 1.0);
        if (round == 2) {
            const NXXF4 gone = std::move(a);  // given up by its destructor
        } else {
            clearNXXF4(a);
        }
        // A fill of 0 in the first round and 2.5 in the others shows that neither the old 7 nor
        // the -3 remains.
        dimNXXF4(b, 3, 2, 2, 5, round == 0 ? 0.0 : 2.5, kDesc);
        const Vec4& d = *denseOf(b);
        ASSERT_EQ(d.size(), 3u);
        for (const Vec3& x : d)
            for (const Vec2& y : x)
                for (const Vec1& row : y) {
                    ASSERT_EQ(row.size(), 5u);
                    for (double v : row) EXPECT_EQ(v, round == 0 ? 0.0 : 2.5);
                }
        // One area fewer means other extents: 2 * 2 * 2 * 5 cells of 1.0 must add up to 40, with
        // nothing taken over from the 60-cell arrays.
        NXXF4 other;
        dimNXXF4(other, 2, 2, 2, 5, 1.0, kDesc);
        EXPECT_EQ(sumNXXF4(other), 40.0);
    }
}

// Several arrays dimensioned at once, serially and side by side, dense and
// sparse: each as dimNXXF4 leaves it, whether new, taken from the arena of
// the run or with rows.
TEST(NXXF4Dense, DimEachGivesEveryArrayItsExtentsAndFill) {
    const char kOther[] = "U\0" "C.NGZ\0" "C.NBG\0" "C.NGG\0" "C.NAG\0";
    for (int sparse : {0, 1})
        for (int parallel : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "sparse " << sparse << " parallel " << parallel);
            ModeGuard mode(sparse);
            os::setParallel(parallel);
            StorageArena arena;
            ArenaScope run(arena);
            NXXF4 fresh, kept, withRows, given;
            dimNXXF4(given, 4, 2, 1, 3, 9.0, kDesc);
            clearNXXF4(given);  // its rows wait in the arena
            dimNXXF4(withRows, 4, 2, 1, 3, 5.0, kDesc);
            // This array already has rows, so they must be refilled in place and the 8.0 must
            // vanish.
            refNXXF4(withRows, 3, 1, 0, 2) = 8.0;
            // The first two arrays are new and the third has rows; each gets its own descriptor
            // and 4 * 2 * 1 * 3 = 24 cells.
            dimNXXF4Each({{&fresh, kDesc}, {&kept, kOther}, {&withRows, kOther}}, 4, 2, 1, 3, sparse ? 0.0 : 1.5);
            // Switched back before the assertions, because a failed ASSERT returns at once and
            // would leave later tests running in parallel.
            os::setParallel(0);
            for (const NXXF4* a : {&fresh, &kept, &withRows}) {
                EXPECT_EQ(sumNXXF4(*a), sparse ? 0.0 : 24 * 1.5);
                if (!sparse) {
                    ASSERT_EQ(denseOf(*a)->size(), 4u);
                    EXPECT_EQ((*denseOf(*a))[3][1][0].size(), 3u);
                }
            }
            EXPECT_EQ(fresh.desc, kDesc);
            EXPECT_EQ(kept.desc, kOther);
            EXPECT_EQ(withRows.desc, kOther);
            EXPECT_EQ(arena.waiting(), 0u);  // one of the new arrays took the rows
        }
}

TEST(NXXF4Dense, RowOfAPrefix) {
    NXXF4 a;
    dimNXXF4(a, 2, 2, 1, 4, 0.0, kDesc);
    refNXXF4(a, 1, 1, 0, 3) = 6.0;
    std::size_t n = 0;
    // The pointer leads into the array itself, so the write to row[2] below is visible through
    // getNXXF4. It also means that the row must not be used after the array is cleared or
    // released.
    double* row = denseRowNXXF4(a, 1, 1, 0, &n);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(row[3], 6.0);
    row[2] = 1.5;
    EXPECT_EQ(getNXXF4(a, 1, 1, 0, 2), 1.5);
    // Each prefix has one index outside its extent, and -1 is below the range; the answer is a
    // null pointer, not an error.
    for (auto [i, b, g] : {std::array{2, 0, 0}, {0, 2, 0}, {0, 0, 1}, {-1, 0, 0}})
        EXPECT_EQ(denseRowNXXF4(a, i, b, g, &n), nullptr);
    ModeGuard sparse(1);
    NXXF4 s;
    dimNXXF4(s, 2, 2, 1, 4, 0.0, kDesc);
    // Sparse storage has no contiguous row to point to, so callers need a second path for a null
    // result.
    EXPECT_EQ(denseRowNXXF4(std::as_const(s), 0, 0, 0, &n), nullptr);
    EXPECT_EQ(denseRowNXXF4(NXXF4{}, 0, 0, 0, &n), nullptr);
}

TEST(NXXF4, ReleaseFreesOnlyNonEmptyStorage) {
    for (int mode : {0, 1}) {
        ModeGuard g(mode);
        NXXF4 a;
        dimNXXF4(a, 2, 1, 1, 1, 0.0, kDesc);
        if (mode == 1) {
            // Release acts on filled storage: an empty map is kept, and so is the cleared dense
            // array in the other branch. Once an entry or rows exist, the storage is really given
            // up.
            releaseNXXF4(a);  // an empty map stays for reuse
            EXPECT_FALSE(isEmptyNXXF4(a));
            setNXXF4(a, 1, 0, 0, 0, 1.0);
        } else {
            clearNXXF4(a);
            releaseNXXF4(a);
            EXPECT_FALSE(isEmptyNXXF4(a));
            dimNXXF4(a, 2, 1, 1, 1, 0.0, kDesc);
        }
        releaseNXXF4(a);
        EXPECT_TRUE(isEmptyNXXF4(a)) << mode;
        // Releasing, clearing and summing must also work on an array that no longer has storage.
        releaseNXXF4(a);
        clearNXXF4(a);
        EXPECT_EQ(sumNXXF4(a), 0.0);
    }
}

TEST(NXXF4, SharedStorageAndForget) {
    NXXF4 a;
    dimNXXF4(a, 2, 1, 1, 2, 1.0, kDesc);
    // Copying an array copies the handle, not the cells, so the write through b shows in a.
    // Forgetting b drops its handle alone: a still sums to 1 + 1 + 1 + 5 = 8.
    NXXF4 b = a;
    setNXXF4(b, 1, 0, 0, 1, 5.0);
    EXPECT_EQ(getNXXF4(a, 1, 0, 0, 1), 5.0);
    forgetNXXF4(b);
    EXPECT_TRUE(isEmptyNXXF4(b));
    EXPECT_EQ(sumNXXF4(a), 8.0);
}

// A cell counts as missing when the pointer is null, the array has no storage, its dense rows were
// cleared or its sparse key is absent. A sparse zero without an entry is thus missing, while a
// dense zero is a present cell.
TEST(NXXF4, TryGet) {
    NXXF4 none;
    NXXF4Try t = tryGetNXXF4(&none, 0, 0, 0, 0);
    EXPECT_TRUE(t.missing);
    EXPECT_TRUE(tryGetNXXF4(nullptr, 0, 0, 0, 0).missing);
    NXXF4 d;
    dimNXXF4(d, 1, 1, 1, 1, 3.0, kDesc);
    t = tryGetNXXF4(&d, 0, 0, 0, 0);
    EXPECT_FALSE(t.missing);
    EXPECT_EQ(t.value, 3.0);
    clearNXXF4(d);
    EXPECT_TRUE(tryGetNXXF4(&d, 0, 0, 0, 0).missing);
    {
        ModeGuard g(1);
        NXXF4 s;
        dimNXXF4(s, 1, 1, 1, 2, 0.0, kDesc);
        setNXXF4(s, 0, 0, 0, 1, 2.0);
        EXPECT_TRUE(tryGetNXXF4(&s, 0, 0, 0, 0).missing);
        t = tryGetNXXF4(&s, 0, 0, 0, 1);
        EXPECT_FALSE(t.missing);
        EXPECT_EQ(t.value, 2.0);
    }
    EXPECT_TRUE(tryGetVec4(Vec4{}, 0, 0, 0, 0).missing);
    Vec4 v;
    dim4(v, 1, 1, 1, 1, 6.0);
    EXPECT_EQ(tryGetVec4(v, 0, 0, 0, 0).value, 6.0);
}

// Each cell is rounded together with the remainder of the cells before it. From 0, the cells 0.4,
// 0.4, 0.4 give 0 with carry 0.4, then 0.8 gives 1 with carry -0.2, then 0.2 gives 0. Halves go
// away from zero, and a zero cell passes the carry on: 0.6, 0, 0.6 gives 1, 0, 0 as -0.4 reaches
// the third cell.
TEST(NXXF4, RoundCarry) {
    struct Case {
        double start;
        std::vector<double> in, want;
    };
    const Case cases[] = {
        {0.0, {0.4, 0.4, 0.4}, {0, 1, 0}},
        {0.25, {0.4, 0.4, 0.4}, {1, 0, 0}},  // the chain starts at the carry given
        {-0.45, {0.4, 0.4, 0.4}, {0, 0, 1}},
        {0.0, {0.5}, {1}},
        {0.0, {-0.5}, {-1}},
        {0.0, {0.6, 0.0, 0.6}, {1, 0, 0}},
        {0.0, {1.25, 1.25, 1.25, 1.25}, {1, 2, 1, 1}},
    };
    for (int mode : {0, 1}) {
        ModeGuard g(mode);
        for (const auto& c : cases) {
            const int n = static_cast<int>(c.in.size());
            NXXF4 a;
            dimNXXF4(a, 1, 1, 1, n, 0.0, kDesc);
            // Written through references because setNXXF4 would store no entry for the 0.0 in one
            // of the cases, and the entry count is checked below.
            for (int i = 0; i < n; ++i) refNXXF4(a, 0, 0, 0, i) = c.in[i];
            roundCarryNXXF4(a, c.start);
            for (int i = 0; i < n; ++i) EXPECT_EQ(getNXXF4(a, 0, 0, 0, i), c.want[i]) << mode << " " << i;
            if (mode == 1) {
                EXPECT_EQ(sparseOf(a)->size(), static_cast<std::size_t>(n));  // zeros stay
            }
        }
    }
    NXXF4 none;
    roundCarryNXXF4(none, 0.0);
    EXPECT_TRUE(isEmptyNXXF4(none));
}

TEST(NXXF4, ScaleByOneKeepsCellsAndNeverErases) {
    ModeGuard g(1);
    NXXF4 a;
    dimNXXF4(a, 1, 1, 1, 2, 0.0, kDesc);
    setNXXF4(a, 0, 0, 0, 0, 1e-20);
    setNXXF4(a, 0, 0, 0, 1, 3.0);
    // The product 1e-40 is far below the threshold at which setNXXF4 erases, but scaling keeps the
    // entry, so the number of entries does not change.
    scaleNXXF4(a, 1e-20);
    EXPECT_EQ(sparseOf(a)->size(), 2u);
    EXPECT_EQ(getNXXF4(a, 0, 0, 0, 0), 1e-40);
}

TEST(NXXF4, SumsGroupRowsLikeDense) {
    // Row by row 1e16 + (1 + 1) is 1e16 + 2; value by value it would stay 1e16.
    for (int mode : {0, 1}) {
        ModeGuard g(mode);
        NXXF4 a;
        dimNXXF4(a, 2, 2, 1, 2, 0.0, kDesc);
        // The large value and the two ones lie in different rows of the same area. Sparse storage
        // must therefore detect where a row ends in its key order and sum each row by itself
        // before adding it.
        setNXXF4(a, 1, 0, 0, 0, 1e16);
        setNXXF4(a, 1, 1, 0, 0, 1.0);
        setNXXF4(a, 1, 1, 0, 1, 1.0);
        EXPECT_EQ(sumNXXF4Gem(a, 1), 1e16 + 2.0) << mode;
        EXPECT_EQ(sumNXXF4(a), 1e16 + 2.0) << mode;
    }
}

TEST(NXXF4, SparseListSum) {
    // A null pointer is the empty list. The entries below are linked a, b, c, and their values 1 +
    // 2 + 0.25 make 3.25.
    EXPECT_EQ(sumSparseListe(nullptr), 0.0);
    FnSparseEntry c{nullptr, 2, 0, packGGAG(1, 3), 0.25};
    FnSparseEntry b{&c, 1, 0, 0, 2.0};
    FnSparseEntry a{&b, 0, 1, 0, 1.0};
    EXPECT_EQ(sumSparseListe(&a), 3.25);
}

// One random sequence of operations, run once on dense and once on sparse
// storage; after every step both must read the same.
enum class Op { Set, Ref, Add, Scale, Clear, Redim, Round, Walk, WalkAG };

// The indexes are filled in for every operation, also for those on the whole array, because the
// readings after each step use them to pick a cell and an area.
struct Step {
    Op op;
    int i1, i2, i3, i4;
    double x;
};

// Only 324 cells, so that a few hundred steps hit the same ones repeatedly and overwrite, cancel
// and erase existing values.
constexpr int kN1 = 6, kN2 = 3, kN3 = 2, kN4 = 9;

// With walks, about a quarter of the steps walk the array or one prefix.
std::vector<Step> randomSteps(unsigned seed, int count, bool walks = false) {
    std::mt19937 g(seed);
    auto pick = [&](int n) { return static_cast<int>(g() % static_cast<unsigned>(n)); };
    // Zero, ties for rounding, cents, wide magnitudes (so that the order of
    // summation shows in the last bits) and values at the zero threshold.
    auto value = [&]() -> double {
        switch (pick(6)) {
        case 0: return 0.0;
        case 1: return pick(9) - 4 + 0.5;
        case 2: return (pick(2001) - 1000) / 100.0;
        case 3: return std::ldexp(static_cast<double>(g()), pick(80) - 40) * (pick(2) ? 1 : -1);
        case 4: return pick(2) ? 1e-30 : -1e-30;
        default: return 0.1 * pick(10);
        }
    };
    // The factor 0 turns sparse entries into explicit zeros, since scaling does not erase them; -1
    // can also produce negative zeros.
    const double factors[] = {1.0, 0.5, 2.0, -1.0, 0.0, 1.1, 0.37};
    std::vector<Step> steps;
    for (int n = 0; n < count; ++n) {
        Step s{};
        // Out of 100 draws, about 40 set, 15 write through a reference, 20 add, 10 scale, 3 clear,
        // 2 dimension again and 10 round.
        const int r = pick(100);
        s.op = r < 40 ? Op::Set : r < 55 ? Op::Ref : r < 75 ? Op::Add : r < 85 ? Op::Scale
             : r < 88 ? Op::Clear : r < 90 ? Op::Redim : Op::Round;
        // Without walks the condition stops before drawing, so the flag leaves the random sequence
        // of the other test alone.
        if (walks && pick(4) == 0) s.op = pick(2) ? Op::Walk : Op::WalkAG;
        s.i1 = pick(kN1);
        s.i2 = pick(kN2);
        s.i3 = pick(kN3);
        s.i4 = pick(kN4);
        s.x = s.op == Op::Scale ? factors[pick(7)] : value();
        steps.push_back(s);
    }
    return steps;
}

using Cells = std::vector<std::pair<NXXF4Key, double>>;

struct Reading {
    double sum, areaSum, get, tryValue;
    Cells cells;   // non-zero cells in index order
    Cells visits;  // what a walk handed to its operation
};

// Explicit zero entries of a sparse array.
std::vector<NXXF4Key> zeroKeys(const NXXF4& a) {
    std::vector<NXXF4Key> out;
    if (const SparseMap4* m = sparseOf(a))
        for (const auto& [k, v] : *m)
            if (v == 0.0) out.push_back(k);
    return out;
}

// The walks' operation: records the cell, halves it, or sets small values to 0.
double walkedValue(double v) { return std::fabs(v) < 1 ? 0.0 : v * 0.5; }

// Reads the storage directly instead of using forEachNXXF4, which erases explicit zeros and would
// alter the array between steps. Both branches leave out zeros and produce the same index order,
// so the lists can be compared directly.
std::vector<std::pair<NXXF4Key, double>> traverse(const NXXF4& a) {
    std::vector<std::pair<NXXF4Key, double>> out;
    if (const SparseMap4* m = sparseOf(a)) {
        for (const auto& [k, v] : *m)
            if (v != 0) out.emplace_back(k, v);
    } else if (const Vec4* d = denseOf(a)) {
        for (std::size_t i = 0; i < d->size(); ++i)
            for (std::size_t b = 0; b < (*d)[i].size(); ++b)
                for (std::size_t s = 0; s < (*d)[i][b].size(); ++s)
                    for (std::size_t x = 0; x < (*d)[i][b][s].size(); ++x)
                        if (double v = (*d)[i][b][s][x]; v != 0)
                            out.emplace_back(nxxf4Key(static_cast<int>(i), static_cast<int>(b),
                                                      static_cast<int>(s), static_cast<int>(x)), v);
    }
    return out;
}

std::vector<Reading> runSteps(int mode, const std::vector<Step>& steps) {
    ModeGuard g(mode);
    NXXF4 a;
    dimNXXF4(a, kN1, kN2, kN3, kN4, 0.0, kDesc);
    std::vector<Reading> out;
    Cells visits;
    for (const Step& s : steps) {
        switch (s.op) {
        case Op::Set: setNXXF4(a, s.i1, s.i2, s.i3, s.i4, s.x); break;
        case Op::Ref: {
            double& r = refNXXF4(a, s.i1, s.i2, s.i3, s.i4);
            r = r * 0.5 - s.x;
            break;
        }
        case Op::Add:
            // The sparse add makes an entry even for a 0, which the dense array cannot show; the
            // readings have to agree regardless.
            if (SparseMap4* m = sparseOf(a))
                addSparse4(*m, s.i1, s.i2, s.i3, s.i4, s.x);
            else
                refNXXF4(a, s.i1, s.i2, s.i3, s.i4) += s.x;
            break;
        case Op::Scale: scaleNXXF4(a, s.x); break;
        case Op::Clear:
            clearNXXF4(a);
            // A cleared dense array has no areas, so the extents must be restored before the next
            // step indexes into it.
            dimNXXF4(a, kN1, kN2, kN3, kN4, 0.0, kDesc);
            break;
        case Op::Redim: dimNXXF4(a, kN1, kN2, kN3, kN4, 0.0, kDesc); break;
        case Op::Round: roundCarryNXXF4(a, 0.0); break;
        case Op::Walk:
        case Op::WalkAG: {
            // Sparse: afterwards the explicit zeros are those the walk made,
            // plus those outside a walked prefix.
            const NXXF4Key row = nxxf4Key(s.i1, s.i2, s.i3, 0) >> 12;
            std::vector<NXXF4Key> expectZeros;
            for (NXXF4Key k : zeroKeys(a))
                if (s.op == Op::WalkAG && (k >> 12) != row) expectZeros.push_back(k);
            // Records the value before changing it. A zero made here stays as an entry, because
            // the walk has already passed the test that erases old zeros; the next walk over it
            // removes it.
            auto visit = [&](NXXF4Key k, double& v) {
                visits.emplace_back(k, v);
                v = walkedValue(v);
                if (v == 0.0 && sparseOf(a)) expectZeros.push_back(k);
            };
            if (s.op == Op::Walk)
                forEachNXXF4(a, [&](int i, int b, int g, int x, double& v) { visit(nxxf4Key(i, b, g, x), v); });
            else
                forEachNXXF4AG(isSparse(), a, s.i1, s.i2, s.i3,
                               [&](int x, double& v) { visit(nxxf4Key(s.i1, s.i2, s.i3, x), v); });
            // Zeros from outside the prefix were added first and new ones after them, whereas
            // zeroKeys returns them in key order.
            std::sort(expectZeros.begin(), expectZeros.end());
            EXPECT_EQ(zeroKeys(a), expectZeros) << "step " << out.size();
            break;
        }
        }
        // The members of a braced list are evaluated from left to right, so the sums and lookups
        // are taken before the visits are moved out. The clear that follows gives the moved-from
        // vector a known state.
        out.push_back({sumNXXF4(a), sumNXXF4Gem(a, s.i1), getNXXF4(a, s.i1, s.i2, s.i3, s.i4),
                       tryGetNXXF4(&a, s.i1, s.i2, s.i3, s.i4).value, traverse(a), std::move(visits)});
        visits.clear();
    }
    return out;
}

TEST(NXXF4, DenseAndSparseAgreeOnRandomWork) {
    int roundedNonZero = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // The list is drawn once and given to both runs, so a difference can come only from the
        // storage.
        const std::vector<Step> steps = randomSteps(seed, 400);
        const std::vector<Reading> dense = runSteps(0, steps);
        const std::vector<Reading> sparse = runSteps(1, steps);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Reading& d = dense[i];
            const Reading& s = sparse[i];
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(i);
            // Bitwise: the sums must add in the same order.
            ASSERT_EQ(std::memcmp(&d.sum, &s.sum, sizeof d.sum), 0) << where << ": " << d.sum << " " << s.sum;
            ASSERT_EQ(std::memcmp(&d.areaSum, &s.areaSum, sizeof d.areaSum), 0) << where;
            // Compared as numbers and not as bits: a dense zero scaled by -1 may be -0.0, where an
            // absent sparse cell reads 0.0.
            ASSERT_EQ(d.get, s.get) << where;
            // The missing flag is left out because the storages differ in it by design: a dense
            // zero is present, an absent sparse key is not.
            ASSERT_EQ(d.tryValue, s.tryValue) << where;
            ASSERT_EQ(d.cells, s.cells) << where;
            // After a rounding step each remaining cell must be a whole number; empty arrays are
            // not counted, as they would pass without testing anything.
            if (steps[i].op == Op::Round && !d.cells.empty()) {
                ++roundedNonZero;
                for (const auto& c : d.cells) ASSERT_EQ(c.second, std::trunc(c.second)) << where;
            }
        }
    }
    EXPECT_GT(roundedNonZero, 50);  // the rounding ran on filled arrays
}

TEST(NXXF4Walk, DenseAndSparseVisitTheSameCells) {
    int visited = 0;
    for (unsigned seed = 11; seed <= 14; ++seed) {
        const std::vector<Step> steps = randomSteps(seed, 400, true);
        const std::vector<Reading> dense = runSteps(0, steps);
        const std::vector<Reading> sparse = runSteps(1, steps);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(i);
            // The recorded values are those before the change, so this compares both the order of
            // the visits and what each operation received.
            ASSERT_EQ(dense[i].visits, sparse[i].visits) << where;
            ASSERT_EQ(dense[i].cells, sparse[i].cells) << where;
            if (steps[i].op == Op::WalkAG) visited += !dense[i].visits.empty();
        }
    }
    // Guards against a test that passes because the chosen prefixes were all empty.
    EXPECT_GT(visited, 10);  // prefix walks found cells
}

// Explicit zeros of the walked prefix go; its neighbours keep every entry.
TEST(NXXF4Walk, SparsePrefixErasesOnlyItsZeros) {
    ModeGuard g(1);
    NXXF4 a;
    dimNXXF4(a, 3, 3, 2, 5, 0.0, kDesc);
    const double inf = std::numeric_limits<double>::infinity();
    struct Cell {
        int area, bg, gg, ag;
        double v;
    } cells[] = {
        {1, 1, 0, 0, 0.0}, {1, 1, 0, 1, 2.0}, {1, 1, 0, 2, 0.0}, {1, 1, 0, 4, inf},  // walked
        {1, 0, 1, 4, 0.0}, {1, 1, 1, 0, 0.0}, {1, 1, 1, 1, 3.0}, {1, 2, 0, 0, 0.0},   // neighbours
        {2, 0, 0, 0, 0.0}, {0, 2, 1, 4, 5.0},
    };
    // The zeros are stored through references, since setNXXF4 would leave them out. The neighbours
    // cover the adjacent rows on both sides of the walked one.
    for (const Cell& c : cells) refNXXF4(a, c.area, c.bg, c.gg, c.ag) = c.v;
    // The reference follows the array through the walks, while the copy below keeps the initial
    // entries for building the expectation.
    const SparseMap4& m = *sparseOf(a);
    const SparseMap4 before = m;

    Cells seen;
    forEachNXXF4AG(isSparse(), a, 1, 1, 0, [&](int ag, double& v) {
        seen.emplace_back(ag, v);
        if (ag == 1) v = 0.0;  // stays until the next walk
    });
    // Ages 0 and 2 hold zeros, so they are erased without being passed to the operation; age 3 has
    // no entry.
    EXPECT_EQ(seen, (Cells{{1, 2.0}, {4, inf}}));
    SparseMap4 expected = before;
    expected.erase(nxxf4Key(1, 1, 0, 0));
    expected.erase(nxxf4Key(1, 1, 0, 2));
    expected[nxxf4Key(1, 1, 0, 1)] = 0.0;
    EXPECT_EQ(m, expected);

    // An empty prefix calls nothing and changes nothing; the whole walk then
    // erases the remaining zeros.
    int calls = 0;
    forEachNXXF4AG(isSparse(), a, 0, 0, 0, [&](int, double&) { ++calls; });
    // Area 7 lies beyond the extent of 3 and must simply find no keys.
    forEachNXXF4AG(isSparse(), a, 7, 1, 0, [&](int, double&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(m, expected);
    // Of the eight entries left, five are zeros, including the one set at age 1 by the first walk.
    // They are erased, and the other three give one call each.
    forEachNXXF4(a, [&](int, int, int, int, double&) { ++calls; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(m, (SparseMap4{{nxxf4Key(0, 2, 1, 4), 5.0}, {nxxf4Key(1, 1, 0, 4), inf},
                             {nxxf4Key(1, 1, 1, 1), 3.0}}));

    // Empty and released arrays, dense and sparse: no call.
    for (int mode : {0, 1}) {
        ModeGuard h(mode);
        NXXF4 e;
        // This array has never been dimensioned; further down it holds only zero cells and then
        // none at all. None of these states may lead to a call.
        forEachNXXF4(e, [&](int, int, int, int, double&) { ++calls; });
        dimNXXF4(e, 2, 2, 2, 2, 0.0, kDesc);
        forEachNXXF4(e, [&](int, int, int, int, double&) { ++calls; });
        // The first argument states the storage kind, so it has to match the mode under which the
        // array was dimensioned.
        forEachNXXF4AG(mode, e, 1, 1, 1, [&](int, double&) { ++calls; });
        clearNXXF4(e);
        forEachNXXF4(e, [&](int, int, int, int, double&) { ++calls; });
        forEachNXXF4AG(mode, e, 1, 1, 1, [&](int, double&) { ++calls; });
    }
    EXPECT_EQ(calls, 3);
}

}  // namespace

namespace {

// Every pair of storage kinds gives the same sum; zero source cells add nothing.
TEST(NXXF4Add, AnyStorageIntoAnyGivesTheSameCells) {
    std::vector<std::map<NXXF4Key, double>> results;
    // Each guard lasts just for one dimensioning, so target and source can differ in storage. The
    // addition itself then runs in dense mode and must go by the arrays, not by the mode.
    for (int targetKind : {0, 1})
        for (int sourceKind : {0, 1}) {
            NXXF4 target, source;
            {
                ModeGuard g(targetKind);
                dimNXXF4(target, 3, 2, 2, 4, 0.0, kDesc);
            }
            {
                ModeGuard g(sourceKind);
                dimNXXF4(source, 3, 2, 2, 4, 0.0, kDesc);
            }
            setNXXF4(target, 0, 0, 0, 1, 5);
            setNXXF4(target, 2, 1, 1, 3, 1);
            refNXXF4(source, 0, 0, 0, 0) = 0.0;  // a held zero stays out of the target
            setNXXF4(source, 0, 0, 0, 1, -2);
            setNXXF4(source, 1, 1, 0, 2, 4);
            setNXXF4(source, 2, 1, 1, 3, 0.5);
            setNXXF4(source, 2, 1, 1, 0, 7);
            addNXXF4(target, source);
            // Adding an array without storage must leave the target as it is.
            addNXXF4(target, NXXF4{});
            std::map<NXXF4Key, double> cells;
            forEachNXXF4(target, [&](int a, int b, int g, int x, double& v) { cells[nxxf4Key(a, b, g, x)] = v; });
            results.push_back(cells);
            if (const SparseMap4* m = sparseOf(target)) {
                EXPECT_FALSE(m->count(nxxf4Key(0, 0, 0, 0)));
            }
        }
    // Overlapping cells add up, 5 - 2 = 3 and 1 + 0.5 = 1.5, while 4 and 7 arrive in cells where
    // the target had nothing.
    const std::map<NXXF4Key, double> want{{nxxf4Key(0, 0, 0, 1), 3},
                                          {nxxf4Key(1, 1, 0, 2), 4},
                                          {nxxf4Key(2, 1, 1, 0), 7},
                                          {nxxf4Key(2, 1, 1, 3), 1.5}};
    for (const auto& r : results) EXPECT_EQ(r, want);
}

// Extents compared down to every row, in chunks of areas side by side: a
// difference in any array at any area, also past the first chunks, is found.
TEST(NXXF4Extents, EveryArrayEveryAreaEveryRow) {
    Vec4 t;
    dim4(t, 200, 2, 2, 5, 0.0);
    struct Case {
        const char* name;
        std::size_t area, bg, gg;  // the cell of the second array changed
        int change;                // 0 none, 1 row length, 2 rows of a level, 3 levels of an area, 4 areas
        bool same;
    };
    const Case cases[] = {
        {"equal", 0, 0, 0, 0, true},        {"row of the first area", 0, 1, 1, 1, false},
        {"row far back", 190, 0, 1, 1, false}, {"rows of a level", 130, 1, 0, 2, false},
        {"levels of an area", 64, 0, 0, 3, false}, {"one area more", 0, 0, 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first array stays equal to the template, so a difference has to be found in the
        // second one, not just in the front of the list.
        Vec4 first = t, second = t;
        switch (c.change) {
            case 1: second[c.area][c.bg][c.gg].push_back(0.0); break;
            case 2: second[c.area][c.bg].pop_back(); break;
            // The added level is empty, so no existing row changes; the count of levels in area 64
            // grows from 2 to 3 and must be noticed by itself.
            case 3: second[c.area].emplace_back(); break;
            case 4: second.emplace_back(); break;
            default: break;
        }
        const Vec4* list[] = {&first, &second};
        EXPECT_EQ(sameExtentsEach(t, list, 2), c.same);
        EXPECT_EQ(sameExtents(second, t), c.same);
        // With a count of 1 the changed second array is not looked at. A count of 0 is true and
        // allows a null list, as checked after the loop.
        EXPECT_TRUE(sameExtentsEach(t, list, 1));
    }
    EXPECT_TRUE(sameExtentsEach(t, nullptr, 0));
}

}  // namespace
