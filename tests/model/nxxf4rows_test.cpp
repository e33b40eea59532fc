/*
 * Checks that AgeRow, a view of one innermost row of a four-dimensional array, changes the array
 * exactly as single-cell operations do, and that the bulk row functions match scalar loops bit for
 * bit. The AgeRow tests mostly build two equal arrays, change one through a row and the other
 * through cells, and compare them after the row's scope has closed, because a row that is not the
 * storage itself hands its changes over by then. Sparse or dense storage follows a global mode in
 * force while an array is built, so that mode is switched under a scope guard.
 */
#include "model/nxxf4rows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/numfmt.h"

namespace {

const char kDesc[] = "T\0" "C.NGZ\0" "C.NBG\0" "C.NGG\0" "C.NAG\0";
constexpr int kAges = 10;

// Switches the global sparse mode for one scope. The destructor also runs when an ASSERT leaves a
// test early, and guards nest: fixture(1) inside a guard for 1 puts back 1.
class ModeGuard {
public:
    // The old mode is read in the initializer list, before the body overwrites it; the other way
    // round the destructor would restore the new mode.
    explicit ModeGuard(int mode) : before_(isSparse()) { setSparse(mode); }
    ~ModeGuard() { setSparse(before_); }

private:
    const int before_;
};

// Comparing bit patterns tells 0.0 from -0.0, which == treats as equal.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The row (1, 0, 1) holds 2, an explicit 0, -1.5 and 1e-40; the rows
// before and after it each hold an explicit 0 that no row rule may touch.
NXXF4 fixture(int mode) {
    // The guard covers dimNXXF4 and the writes; the finished array keeps its kind of storage after
    // the mode is restored.
    ModeGuard g(mode);
    NXXF4 a;
    dimNXXF4(a, 3, 2, 2, kAges, 0.0, kDesc);
    refNXXF4(a, 1, 0, 1, 0) = 2.0;
    refNXXF4(a, 1, 0, 1, 1) = 0.0;
    refNXXF4(a, 1, 0, 1, 3) = -1.5;
    // Writing through the reference keeps this tiny value as a cell, whereas setNXXF4 with 1e-40
    // erases one, as the set case below relies on.
    refNXXF4(a, 1, 0, 1, 5) = 1e-40;
    refNXXF4(a, 1, 0, 0, 4) = 0.0;
    refNXXF4(a, 1, 1, 0, 0) = 0.0;
    return a;
}

// Needs an array with sparse storage, since the pointer is dereferenced unchecked. Explicit zeros
// appear as entries of their own, so a cell holding 0 and a missing cell compare as different
// although both read as 0.
std::map<NXXF4Key, std::uint64_t> entries(const NXXF4& a) {
    std::map<NXXF4Key, std::uint64_t> m;
    for (const auto& [k, v] : *sparseOf(a)) m[k] = bits(v);
    return m;
}

// A rule over the row (1, 0, 1) stated twice: through AgeRow, and cell by
// cell with the cell operations its use stands for (the general route).
struct RowCase {
    std::string name;
    RowUse use;
    std::function<void(double* row)> rule;
    std::function<void(NXXF4& a)> cells;
};

const std::vector<RowCase>& rowCases() {
    // Built once and shared by the sparse and the dense test, so the rules keep no state, and
    // isSparse() inside them is evaluated when a rule runs, not when the table is built.
    static const std::vector<RowCase> cases = {
        {"read erases the row's explicit zeros", RowUse::read, [](double*) {},
         [](NXXF4& a) { forEachNXXF4AG(isSparse(), a, 1, 0, 1, [](int, double&) {}); }},
        {"peek leaves the map", RowUse::peek, [](double*) {}, [](NXXF4&) {}},
        {"set stores what it writes as setNXXF4", RowUse::set,
         [](double* r) {
             r[0] = 0.0;    // erases 2
             r[2] = 7.0;    // new cell
             r[3] = 1e-40;  // erases -1.5
             r[4] = 0.0;    // nothing to erase
         },
         [](NXXF4& a) {
             setNXXF4(a, 1, 0, 1, 0, 0.0);
             setNXXF4(a, 1, 0, 1, 2, 7.0);
             setNXXF4(a, 1, 0, 1, 3, 1e-40);
             setNXXF4(a, 1, 0, 1, 4, 0.0);
         }},
        {"add keeps every cell an addition reached", RowUse::add,
         [](double* r) {
             // Age 2 has no cell, so the addition starts from 0 and creates one holding 4.
             r[2] += 4.0;
             r[7] += 3.0;  // two additions to nothing: an explicit 0
             r[7] += -3.0;
             r[3] += 1.5;  // -1.5 + 1.5: the cell stays, at 0
         },
         [](NXXF4& a) {
             refNXXF4(a, 1, 0, 1, 2) += 4.0;
             refNXXF4(a, 1, 0, 1, 7) += 3.0;
             refNXXF4(a, 1, 0, 1, 7) += -3.0;
             refNXXF4(a, 1, 0, 1, 3) += 1.5;
         }},
        {"update changes the visited cells", RowUse::update,
         [](double* r) {
             // Ages without a cell read as 0 and are left alone, so no cell appears for them. Age
             // 3 goes from -1.5 to -3; age 0 becomes 4 and is then overwritten with 0.
             for (int x = 0; x < kAges; ++x) r[x] = r[x] != 0 ? r[x] * 2 : r[x];
             r[0] = 0.0;  // set to 0: stays until the next walk
         },
         [](NXXF4& a) {
             forEachNXXF4AG(isSparse(), a, 1, 0, 1, [](int x, double& v) { v = x == 0 ? 0.0 : v * 2; });
         }},
    };
    return cases;
}

TEST(AgeRow, SparseRowsChangeTheMapAsTheCellOperations) {
    ModeGuard g(1);
    for (const RowCase& c : rowCases()) {
        SCOPED_TRACE(c.name);
        NXXF4 viaRow = fixture(1), viaCells = fixture(1);
        std::vector<double> seen;
        {
            // The inner scope ends the row before the maps are compared; a sparse row's changes
            // are complete only once it is closed.
            AgeRow row(viaRow, 1, 0, 1, kAges, c.use);
            ASSERT_EQ(row.size(), static_cast<std::size_t>(kAges));
            // Copied before the rule overwrites the row. A set row is left out because this test
            // makes no claim about what it holds on opening.
            if (c.use != RowUse::set) seen.assign(row.data(), row.data() + kAges);
            c.rule(row.data());
        }
        c.cells(viaCells);
        // Whole maps are compared, so a stray change to the neighbouring rows' explicit zeros
        // fails here too.
        EXPECT_EQ(entries(viaRow), entries(viaCells));
        if (c.use == RowUse::set) continue;
        for (int x = 0; x < kAges; ++x)
            EXPECT_EQ(seen[static_cast<std::size_t>(x)], getNXXF4(fixture(1), 1, 0, 1, x)) << "age " << x;
    }
}

TEST(AgeRow, DenseRowsAreTheStorageAndChangeAsTheCellOperations) {
    for (const RowCase& c : rowCases()) {
        SCOPED_TRACE(c.name);
        NXXF4 viaRow = fixture(0), viaCells = fixture(0);
        {
            AgeRow row(viaRow, 1, 0, 1, kAges, c.use);
            // Equal addresses prove that no copy is made: a write through the row is at once a
            // write to the array.
            EXPECT_EQ(row.data(), (*denseOf(viaRow))[1][0][1].data());
            c.rule(row.data());
        }
        c.cells(viaCells);
        for (int x = 0; x < kAges; ++x)
            EXPECT_EQ(bits(getNXXF4(viaRow, 1, 0, 1, x)), bits(getNXXF4(viaCells, 1, 0, 1, x))) << "age " << x;
    }
}

TEST(AgeRow, DenseRowOfOtherLengthGoesThroughAScratchRow) {
    NXXF4 a;
    dimNXXF4(a, 1, 1, 1, 4, 0.0, kDesc);
    refNXXF4(a, 0, 0, 0, 1) = 3.0;
    {
        // Six ages are asked of a row that stores four, so the storage cannot serve as the row and
        // a separate buffer must stand in.
        AgeRow row(a, 0, 0, 0, 6, RowUse::add);
        EXPECT_NE(row.data(), (*denseOf(a))[0][0][0].data());
        EXPECT_EQ(row[1], 3.0);
        row[1] += 1.0;
        row[5] += 9.0;  // beyond the row: dropped
    }
    // Age 1 came back as 3 + 1 = 4, and the stored row still has four elements.
    EXPECT_EQ((*denseOf(a))[0][0][0], (Vec1{0.0, 4.0, 0.0, 0.0}));
    // The second index is 1 where the extent is 1; such a row reads as zeros instead of reaching
    // past the array.
    const AgeRow outside(a, 0, 1, 0, 6);
    for (std::size_t x = 0; x < outside.size(); ++x) EXPECT_EQ(outside[x], 0.0);
}

TEST(AgeRow, ScratchRowsNestAndTheLastOpenedClosesFirst) {
    ModeGuard g(1);
    NXXF4 from = fixture(1), to;
    dimNXXF4(to, 3, 2, 2, kAges, 0.0, kDesc);
    {
        const AgeRow in(from, 1, 0, 1, kAges);
        // Locals are destroyed in reverse order, so out closes before in, as the scratch rows
        // require.
        AgeRow out(to, 1, 0, 1, kAges, RowUse::set);
        // Age 5 passes the test too, because 1e-40 is not 0, so out receives -1e-40 there and
        // drops it on closing.
        for (int x = 0; x < kAges; ++x) out[x] = in[x] != 0 ? -in[x] : out[x];
    }
    EXPECT_EQ(getNXXF4(to, 1, 0, 1, 0), -2.0);
    EXPECT_EQ(getNXXF4(to, 1, 0, 1, 3), 1.5);
    EXPECT_EQ(sparseOf(to)->size(), 2u);  // -1e-40 is no cell
}

TEST(AgeRow, CreateWhereAddsTheCellsARefWouldCreate) {
    ModeGuard g(1);
    NXXF4 viaRow = fixture(1), viaCells = fixture(1);
    double where[kAges] = {};
    where[0] = 5.0;  // has a cell
    where[2] = 1.0;  // gets one
    {
        AgeRow row(viaRow, 1, 0, 1, kAges, RowUse::peek);
        // Only whether an entry is nonzero counts: age 0 keeps its 2 and does not take the 5. A
        // peek row leaves the map alone, so the new cell at age 2 comes from this call.
        row.createWhere(where);
        EXPECT_EQ(row[2], 0.0);
    }
    // Taking the reference is enough to create a missing cell with value 0.
    for (int x : {0, 2}) refNXXF4(viaCells, 1, 0, 1, x);
    EXPECT_EQ(entries(viaRow), entries(viaCells));
}

TEST(RowsSideBySide, OnlyWithoutSparseArrays) {
    NXXF4 dense = fixture(0), sparse = fixture(1), none;
    // An array without storage and a null pointer do not count as sparse.
    EXPECT_TRUE(rowsSideBySide({&dense, &none, nullptr}));
    EXPECT_FALSE(rowsSideBySide({&dense, &sparse}));
}

// Values of mixed signs and magnitudes 1 .. 1e16: any other order of adding
// them gives other bits.
double mixed(int k) { return ((k * 7919) % 13 - 6) * std::pow(10.0, (k % 5) * 4); }

// One pass over several arrays gives each array's sumNXXF4Gem bit for bit,
// whatever arrays it shares the pass with: dense areas of few rows and of more
// than run side by side, other extents, sparse storage, an array without
// storage, none, more arrays than one chunk, and an area outside the arrays.
TEST(SumAreas, EveryArrayGetsTheBitsOfItsOwnAreaSum) {
    auto fill = [](NXXF4& x, int bgs, int ggs, int seed) {
        dimNXXF4(x, 3, static_cast<std::size_t>(bgs), static_cast<std::size_t>(ggs), 7, 0.0, kDesc);
        int k = seed;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < bgs; ++b)
                for (int g = 0; g < ggs; ++g)
                    for (int ag = 0; ag < 7; ++ag) setNXXF4(x, a, b, g, ag, mixed(k++));
    };
    NXXF4 few, many, other, sparse, none;
    fill(few, 2, 2, 1);
    fill(many, 9, 8, 2);
    fill(other, 1, 3, 3);
    {
        ModeGuard g(1);
        fill(sparse, 2, 2, 4);
    }
    const NXXF4* kinds[] = {&few, nullptr, &many, &none, &sparse, &other, &few};
    std::vector<const NXXF4*> arrays;
    // Three rounds of seven give 21 pointers, with the same array several times in one pass.
    for (int r = 0; r < 3; ++r) arrays.insert(arrays.end(), std::begin(kinds), std::end(kinds));
    // The arrays have areas 0 to 2; area 3 is the one outside.
    for (int a = 0; a < 4; ++a) {
        std::vector<double> out(arrays.size());
        sumAreas(arrays.data(), arrays.size(), a, out.data());
        for (std::size_t k = 0; k < arrays.size(); ++k) {
            // Starts at 1 so that a sum of 0, as for a null array, must really be written.
            double alone = 1.0;
            sumAreas(&arrays[k], 1, a, &alone);
            const double expected = arrays[k] ? sumNXXF4Gem(*arrays[k], a) : 0.0;
            EXPECT_EQ(bits(out[k]), bits(expected)) << a << " " << k;
            EXPECT_EQ(bits(alone), bits(expected)) << a << " " << k;
        }
    }
}

TEST(RowOperations, EveryCellHasTheBitsOfTheScalarRule) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> cells = {0.0, -0.0, 1.5, -2.25, 1e-300, inf, -inf};
    // Paired with cells by position. At index 1 a plain -0.0 + 0.0 would give +0.0, so the skipped
    // addend shows in the sign bit; at index 4 the sum cancels to 0.
    const std::vector<double> addends = {-0.0, 0.0, 3.0, -1.5, -1e-300, 1.0, inf};
    std::vector<double> sum = cells, scaled = cells, scaledBy = cells;
    addNonZero(sum.data(), addends.data(), cells.size());
    // Zeros must be skipped here, since 0 * inf is NaN.
    scaleNonZero(scaled.data(), cells.size(), inf);
    scaleNonZero(scaledBy.data(), addends.data(), cells.size());
    for (std::size_t x = 0; x < cells.size(); ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(bits(sum[x]), bits(addends[x] != 0 ? cells[x] + addends[x] : cells[x]));
        EXPECT_EQ(bits(scaled[x]), bits(cells[x] != 0 ? cells[x] * inf : cells[x]));
        EXPECT_EQ(bits(scaledBy[x]), bits(cells[x] != 0 ? cells[x] * addends[x] : cells[x]));
    }
}

TEST(RowOperations, RoundCarryWhereRunsTheCarryThroughTheChosenCells) {
    // The chosen cells total 2 before and after rounding. The 0.5 at index 1 ends as 1 and the one
    // at index 4 as 0, because the carry differs; it passes over the unchosen 7 unchanged.
    std::vector<double> v = {0.25, 0.5, 7.0, 0.75, 0.5}, where = {1, 1, 0, 1, 1};
    double carry = 0.0, expectedCarry = 0.0;
    std::vector<double> expected = v;
    for (std::size_t x = 0; x < v.size(); ++x)
        if (where[x] != 0) expected[x] = roundCarry(expectedCarry, expected[x]);
    roundCarryWhere(v.data(), where.data(), v.size(), carry);
    EXPECT_EQ(v, expected);
    // Literal results keep the test from resting on roundCarry alone.
    EXPECT_EQ(v, (std::vector<double>{0.0, 1.0, 7.0, 1.0, 0.0}));
    EXPECT_EQ(carry, expectedCarry);
}

}  // namespace
