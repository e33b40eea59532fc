/*
 * Checks the multi-index arrays of the model, the arithmetic on nested vectors and the global
 * state block C. Dimensioning is tested for extents, fill values and reuse of storage, with row
 * addresses showing whether memory was kept or replaced. The sums are held to an exact order of
 * addition, because floating-point results depend on it, so the optimised versions are compared
 * with plain loops. Tests that write to C reset it, since it outlives a single test.
 */
#include "model/modell.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "model/arena.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN as equal to one with the same bits.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(NamedArray, Dim2WithEmptyRows) {
    NMX2 a;
    // The return value is the product of the extents, 3 * 0 = 0, yet the three empty rows exist.
    EXPECT_EQ(dimNMX2(a, 3, 0, 7.0, descr::BG21E), 0u);
    ASSERT_EQ(a.size(), 3u);
    for (const auto& r : a) EXPECT_TRUE(r.empty());
    EXPECT_EQ(sum2(a), 0.0);
    EXPECT_EQ(a.desc, descr::BG21E);
}

TEST(NamedArray, RedimensionDiscardsOldExtents) {
    NMX3 a;
    EXPECT_EQ(dimNMX3(a, 2, 2, 2, 5.0, descr::BR21), 8u);
    a[1][1][1] = 9.0;
    // None of the old cells may survive, neither the 9.0 nor the 5.0 fill; three cells of 4.0
    // remain.
    EXPECT_EQ(dimNMX3(a, 1, 3, 1, 4.0, descr::BR21), 3u);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].size(), 3u);
    for (const auto& r : a[0]) {
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], 4.0);
    }
}

// With one index the old values stay and the fill reaches new elements only. Shrinking to 3
// ignores the 9.0; growing back to 5 appends two 9s, and the dropped 4 and 5 do not return.
TEST(NamedArray, Dim1ResizesInPlace) {
    NMX1<double> a;
    dimNMX1(a, 5, 0.0, descr::BR0N);
    for (int i = 0; i < 5; ++i) a[i] = i + 1;
    EXPECT_EQ(dimNMX1(a, 3, 9.0, descr::BR0N), 3u);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(dimNMX1(a, 5, 9.0, descr::BR0N), 5u);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 9, 9}));

    NMX1<int> m;
    dimNMX1(m, 2, 0, descr::MR0Z);
    EXPECT_EQ(m, (std::vector<int>{0, 0}));
}

TEST(NamedArray, Dim4AndDim5Products) {
    NMX4 a;
    // 2 * 3 * 1 * 4 = 24 cells of 1.5 add up to 36.
    EXPECT_EQ(dimNMX4(a, 2, 3, 1, 4, 1.5, descr::BR30), 24u);
    EXPECT_EQ(sum4(a), 36.0);
    NMX5 b;
    EXPECT_EQ(dimNMX5(b, 2, 2, 3, 1, 2, 0.5, descr::DR4FB), 24u);
    EXPECT_EQ(sum5(b), 12.0);
    Vec5 v;
    // One extent of 0 makes the cell count 0, whatever the others are.
    EXPECT_EQ(dim5(v, 1, 1, 1, 1, 0, 1.0), 0u);
    EXPECT_EQ(sum5(v), 0.0);
    releaseNMX(a);
    EXPECT_TRUE(a.empty());
}

// A table dimensioned again with its extents is refilled in place; other
// extents, also deeper down, give a new table of the new extents.
TEST(NamedArray, Dim5RefillsTheSameExtentsInPlace) {
    Vec5 v;
    dim5(v, 2, 2, 1, 3, 4, 0.0);
    v[1][1][0][2][3] = 7;
    // An unchanged row address after the next call shows that the rows were not allocated again;
    // the 7 must still be overwritten, so 48 cells of 0.5 give 24.
    const double* row = v[1][1][0][2].data();
    EXPECT_EQ(dim5(v, 2, 2, 1, 3, 4, 0.5), 48u);
    EXPECT_EQ(v[1][1][0][2].data(), row);
    EXPECT_EQ(sum5(v), 24.0);
    // The outer extents still match here, so the missing row is noticed only by comparing the
    // deeper levels too.
    v[0][0][0].pop_back();  // one ragged level
    EXPECT_EQ(dim5(v, 2, 2, 1, 3, 4, 1.0), 48u);
    EXPECT_EQ(sum5(v), 48.0);
    EXPECT_EQ(v[0][0][0].size(), 3u);
    EXPECT_EQ(dim5(v, 1, 2, 1, 3, 5, 1.0), 30u);
    EXPECT_EQ(sum5(v), 30.0);
}

// In the arena of a run, a released four- or five-index table lends its
// storage to the next table of exactly its extents, filled throughout; a
// ragged one or other extents get new storage.
TEST(NamedArray, ReleasedStorageServesTheNextTableOfItsExtents) {
    // The arena is declared before the scope that uses it, so it is destroyed after the scope has
    // ended.
    StorageArena arena;
    ArenaScope run(arena);
    NMX5 a;
    dimNMX5(a, 2, 1, 2, 1, 3, 4.0, descr::DR4FB);
    a[1][0][1][0][2] = 9;
    const double* row = a[1][0][1][0].data();
    releaseNMX(a);
    EXPECT_TRUE(a.empty());
    // This table has half the cells, so the released storage keeps waiting and its address cannot
    // turn up here.
    NMX5 other;
    EXPECT_EQ(dimNMX5(other, 1, 1, 2, 1, 3, 1.0, descr::DR4FB), 6u);
    EXPECT_NE(other[0][0][1][0].data(), row);
    // The exact extents match, so the rows come back under another descriptor. The sum 12 * 0.5 =
    // 6 shows that the old 9 was overwritten.
    NMX5 b;
    EXPECT_EQ(dimNMX5(b, 2, 1, 2, 1, 3, 0.5, descr::PR4WA), 12u);
    EXPECT_EQ(b[1][0][1][0].data(), row);
    EXPECT_EQ(sum5(b), 6.0);
    EXPECT_EQ(b.desc, descr::PR4WA);
    // The storage now belongs to b, so a third table of these extents must get rows of its own.
    NMX5 c;
    dimNMX5(c, 2, 1, 2, 1, 3, 0.0, descr::DR4FB);
    EXPECT_NE(c[1][0][1][0].data(), row);

    NMX4 d;
    dimNMX4(d, 3, 2, 1, 2, 1.0, descr::BR30);
    const double* kept = d[2][1][0].data();
    EXPECT_EQ(dimNMX4(d, 3, 2, 1, 2, 2.0, descr::BR30), 12u);  // same extents: in place
    EXPECT_EQ(d[2][1][0].data(), kept);
    EXPECT_EQ(sum4(d), 24.0);
    // One shortened row makes the storage ragged, so releasing it must not hand the short row to
    // the next table, whose rows all need two cells.
    d[0][0][0].pop_back();
    releaseNMX(d);
    NMX4 e;
    EXPECT_EQ(dimNMX4(e, 3, 2, 1, 2, 3.0, descr::DR3S), 12u);
    EXPECT_NE(e[2][1][0].data(), kept);
    EXPECT_EQ(e[0][0][0].size(), 2u);
    EXPECT_EQ(sum4(e), 36.0);
}

// For a read that sets every cell: the extents alone; a storage of them
// keeps its cells, also one released before into the arena of the run; other
// extents are built with 0.
TEST(NamedArray, Dim5ForReadKeepsTheCellsOfItsExtents) {
    StorageArena arena;
    ArenaScope run(arena);
    NMX5 a;
    EXPECT_EQ(dimNMX5ForRead(a, 2, 1, 2, 1, 3, descr::DR4FB), 12u);
    EXPECT_EQ(sum5(a), 0.0);
    a[1][0][1][0][2] = 9;
    const double* row = a[1][0][1][0].data();
    // The old 9 survives because this call writes no fill. That is sound only when the caller then
    // sets every cell; the descriptor is replaced all the same.
    EXPECT_EQ(dimNMX5ForRead(a, 2, 1, 2, 1, 3, descr::PR4WA), 12u);
    EXPECT_EQ(a[1][0][1][0].data(), row);
    EXPECT_EQ(sum5(a), 9.0);
    EXPECT_EQ(a.desc, descr::PR4WA);
    releaseNMX(a);
    NMX5 b;
    EXPECT_EQ(dimNMX5ForRead(b, 2, 1, 2, 1, 3, descr::DR4FB), 12u);
    EXPECT_EQ(b[1][0][1][0].data(), row);
    EXPECT_EQ(sum5(b), 9.0);
    // A first extent of 1 instead of 2 does not fit the storage, so the old 9 is gone and the new
    // cells are 0.
    EXPECT_EQ(dimNMX5ForRead(b, 1, 1, 2, 1, 3, descr::DR4FB), 6u);
    EXPECT_EQ(sum5(b), 0.0);
}

TEST(NamedArray, DescriptorParts) {
    // A descriptor yields its name first and then one part per dimension, which may be a plain
    // number or the name of an extent in C.
    auto p = descriptorParts(descr::BR0A);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], "C.BR0A");
    EXPECT_EQ(p[1], "2");
    EXPECT_EQ(p[2], "C.NTYB");
    auto q = descriptorParts(descr::DR4ZA);
    EXPECT_EQ(q, (std::vector<std::string_view>{"C.DR4ZA", "C.NTYA", "C.NTYZZA", "C.NBG", "C.NGG", "C.NAG"}));
    EXPECT_EQ(dropStatePrefix(q[1]), "NTYA");
    // A text without the prefix comes back unchanged.
    EXPECT_EQ(dropStatePrefix("BEWA"), "BEWA");
    EXPECT_TRUE(descriptorParts(nullptr).empty());
    EXPECT_EQ(descriptorName(descr::BG40), "C.BG40");
}

// Neighbouring doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and a single 1 would
// be lost; the row sum of 2 is not.
TEST(Sums, InsideOutOrder) {
    // Row sums first: 1e16 + (1 + 1) is 1e16 + 2; element by element it would be 1e16.
    Vec2 v{{1e16}, {1.0, 1.0}};
    EXPECT_EQ(sum2(v), 1e16 + 2.0);
    Vec3 w{v, v};
    EXPECT_EQ(sum3(w), 2 * (1e16 + 2.0));
    EXPECT_EQ(sum1({}), 0.0);
    EXPECT_EQ(sum3({}), 0.0);
}

// Rows summed side by side keep the bits of the plain nested sums, for rows
// of any length and any number per entry (also more than fit one batch).
TEST(Sums, SideBySideRowsKeepTheNestedOrder) {
    // The fixed seed repeats the same arrays in each run. Lengths start at 0, so empty blocks and
    // rows occur; every 50th round adds 70 blocks, and rounds 1, 41, 81 and so on have 80 rows per
    // block.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> rows(0, 9), len(0, 13), exp(-30, 30);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int round = 0; round < 200; ++round) {
        Vec3 v(static_cast<std::size_t>(rows(rng) + (round % 50 == 0 ? 70 : 0)));
        for (Vec2& b : v) {
            b.resize(static_cast<std::size_t>(round % 40 == 1 ? 80 : rows(rng)));
            for (Vec1& r : b) {
                r.resize(static_cast<std::size_t>(len(rng)));
                // Magnitudes spread over about 60 powers of two make a changed order of addition
                // show in the last bits.
                for (double& x : r) x = std::ldexp(unit(rng), exp(rng));
            }
        }
        // These plain loops define the expected order: cells to a row, rows to a block, blocks to
        // the total.
        double want3 = 0.0;
        for (const Vec2& b : v) {
            double want2 = 0.0;
            for (const Vec1& r : b) {
                double row = 0.0;
                for (double x : r) row += x;
                want2 += row;
            }
            EXPECT_EQ(sum2(b), want2);
            want3 += want2;
        }
        EXPECT_EQ(sum3(v), want3);
        // Several arrays at once, each with its own sum's bits.
        const Vec3 w(v.rbegin(), v.rend());
        const Vec3* arrays[] = {&v, &w, &v};
        // Starting at 1 reveals a function that adds to its output instead of setting it. The
        // first array is listed twice, so both results must agree.
        double each[3] = {1, 1, 1};
        sum3Each(arrays, 3, each);
        EXPECT_EQ(each[0], want3);
        EXPECT_EQ(each[1], sum3(w));
        EXPECT_EQ(each[2], want3);
    }
}

// sumRows on rows of other lengths (0 too), more than run side by side at
// once, values of mixed signs and magnitudes: every sum has the bits of a
// plain loop.
TEST(Sums, SumRowsKeepTheBitsOfAPlainLoop) {
    std::vector<Vec1> rows(13);
    std::vector<const double*> p;
    std::vector<std::size_t> len;
    int k = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The lengths run 0, 5, 10, 4, 9, 3 and so on, with rows 0 and 11 empty. Factors from -6
        // to 6 times powers up to 1e16 make the terms cancel, so rounding depends on the order.
        for (std::size_t x = 0; x < (r * 5) % 11; ++x, ++k)
            rows[r].push_back(((k * 7919) % 13 - 6) * std::pow(10.0, (k % 5) * 4));
        p.push_back(rows[r].data());
        len.push_back(rows[r].size());
    }
    std::vector<double> out(rows.size());
    sumRows(p.data(), len.data(), rows.size(), out.data());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        double s = 0;
        for (double v : rows[r]) s += v;
        EXPECT_TRUE(sameBits(out[r], s)) << "row " << r;
    }
}

// The sum wraps modulo 2^32 instead of overflowing as a signed int: 2147483647 + 1 gives
// 2147483648, and -1 alone gives 4294967295.
TEST(Sums, SumInt1Modulo) {
    struct Case {
        std::vector<int> v;
        std::uint32_t want;
    };
    const Case cases[] = {
        {{2147483647, 1}, 2147483648u},
        {{-1, 1}, 0u},
        {{-1}, 4294967295u},
        {{}, 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(sumInt1(c.v), c.want);
}

TEST(Scale, ByOneLeavesEverythingUntouched) {
    Vec3 v{{{1.5, kInf, kNaN}}, {{-0.0}}};
    Vec3 before = v;
    scale3(v, 1.0);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t k = 0; k < v[i][0].size(); ++k) EXPECT_TRUE(sameBits(v[i][0][k], before[i][0][k]));
    // A factor of 0 really multiplies and does not just fill with zeros: infinity times 0 is NaN.
    scale3(v, 0.0);
    EXPECT_EQ(v[0][0][0], 0.0);
    EXPECT_TRUE(std::isnan(v[0][0][1]));
}

TEST(Scale, EveryDepth) {
    Vec1 a{1, 2};
    scale1(a, 2);
    EXPECT_EQ(sum1(a), 6.0);
    Vec2 b{{1}, {2}};
    scale2(b, 3);
    EXPECT_EQ(sum2(b), 9.0);
    Vec4 c;
    // Four cells of 1 scaled by 0.5 give 2; below, six cells scaled by -1 give -6.
    dim4(c, 2, 1, 2, 1, 1.0);
    scale4(c, 0.5);
    EXPECT_EQ(sum4(c), 2.0);
    Vec5 d;
    dim5(d, 1, 2, 1, 1, 3, 1.0);
    scale5(d, -1);
    EXPECT_EQ(sum5(d), -6.0);
}

TEST(Elementwise, FillMulSub) {
    Vec3 a, b, out;
    dim3(a, 2, 2, 2, 3.0);
    dim3(b, 2, 2, 2, 2.0);
    // The target needs its extents beforehand, as mul3 and sub3 write into existing cells.
    dim3(out, 2, 2, 2, 0.0);
    mul3(out, a, b);
    EXPECT_EQ(sum3(out), 48.0);
    sub3(out, a, b);
    EXPECT_EQ(sum3(out), 8.0);
    subFrom3(a, b);
    EXPECT_EQ(sum3(a), 8.0);
    // An empty second operand changes nothing, so the sum stays at 8 cells of 1.
    subFrom3(a, Vec3{});
    EXPECT_EQ(sum3(a), 8.0);
    addTo3(a, b);
    EXPECT_EQ(sum3(a), 24.0);
    addTo3(a, Vec3{});
    EXPECT_EQ(sum3(a), 24.0);
    subFrom3(a, b);
    fill3(a, -1.0);
    EXPECT_EQ(sum3(a), -8.0);
    EXPECT_EQ(a.size(), 2u);

    Vec4 p, q, r;
    dim4(p, 1, 2, 1, 3, 2.0);
    dim4(q, 1, 2, 1, 3, 5.0);
    dim4(r, 1, 2, 1, 3, 0.0);
    mul4(r, p, q);
    EXPECT_EQ(sum4(r), 60.0);
    sub4(r, q, p);
    EXPECT_EQ(sum4(r), 18.0);
    subFrom4(q, p);
    // Subtracting in place must give the same cells as sub4 with a separate target: 5 - 2 = 3 in
    // each.
    EXPECT_EQ(q, r);
    fill4(q, 0.0);
    EXPECT_EQ(sum4(q), 0.0);
    Vec2 f{{1, 2}, {3}};
    fill2(f, 4.0);
    EXPECT_EQ(f, (Vec2{{4, 4}, {4}}));
}

TEST(Elementwise, InnermostExtentFromFirstOperand) {
    Vec3 out{{{0, 0, 0}}};
    Vec3 a{{{2, 3}}};
    Vec3 b{{{4, 5, 6}}};
    // The row of the first operand has two cells, so 2*4 and 3*5 are written, the 6 is not used
    // and the third target cell keeps its 0.
    mul3(out, a, b);
    EXPECT_EQ(out, (Vec3{{{8, 15, 0}}}));
}

TEST(Reductions, MinAndMaxDeviation) {
    // The search starts from DBL_MAX, which therefore comes back when there is no cell at all,
    // also with empty rows or blocks.
    EXPECT_EQ(min3({}), DBL_MAX);
    EXPECT_EQ(min3(Vec3{{{}}, {}}), 1.7976931348623157e308);
    EXPECT_EQ(min3(Vec3{{{3, -2}}, {{5}}}), -2.0);
    EXPECT_EQ(maxAbweichung({}, 5.0), 0.0);
    // The largest absolute distance counts: 4 lies 2 away from the reference 2, while 1 and 2.5
    // are closer.
    EXPECT_EQ(maxAbweichung({1.0, 4.0, 2.5}, 2.0), 2.0);
    EXPECT_EQ(maxAbweichung({-3.0}, 0.0), 3.0);
}

TEST(Reductions, MakeQuad) {
    int i = 1, j = 2, k = 3;
    double acc = 0;
    // The quad holds pointers, so the variables must outlive it, and writing through d changes acc
    // itself: 0 + 1 + 2 + 3 = 6.
    Quad<int, int, int, double> q;
    auto& r = makeQuad(q, i, j, k, acc);
    EXPECT_EQ(&r, &q);
    *r.d += *r.a + *r.b + *r.c;
    EXPECT_EQ(acc, 6.0);
}

// A run is a Monte-Carlo run exactly when its seed is not 0, whatever its sign.
TEST(StateBlock, MonteCarloRunIsASeedOtherThanZero) {
    for (const int seed : {0, 1, 2, -1, 70016}) {
        C.monteCarloSeed = seed;
        EXPECT_EQ(monteCarloRun(), seed != 0) << seed;
    }
    // The seed lives in the shared block and would otherwise make later tests Monte-Carlo runs.
    resetModellForTest();
}

TEST(StateBlock, StartValuesAndReset) {
    // Earlier tests in the same process may have changed C, so the start values are checked after
    // a reset.
    resetModellForTest();
    EXPECT_EQ(C.checkUndef, 1);
    EXPECT_EQ(C.checkTrailingDelimiter, 1);
    EXPECT_EQ(C.monate, 12);
    EXPECT_EQ(C.NGZ, 0);
    EXPECT_EQ(C.GPAR, 0.0);
    EXPECT_TRUE(C.datenVerzeichnis.empty());
    EXPECT_TRUE(C.numberFormats.empty());
    EXPECT_TRUE(isEmptyNXXF4(C.BGEM));
    EXPECT_GE(C.evaTexts.bucket_count(), 8u);
    for (int v : C.methodeSwitch) EXPECT_EQ(v, 0);

    C.NGZ = 5;
    C.monate = 3;
    C.sparseFlows = 1;
    C.methodeSwitch[3] = 2;
    C.evaTexts["BG40"] = "Bevoelkerung";
    dimNMX2(C.BG21E, 2, 5, 1.0, descr::BG21E);
    // Sparse mode is switched on before dimensioning so that the reset also has to drop sparse
    // storage and return the mode to dense.
    setSparse(1);
    dimNXXF4(C.BGEM, 5, 1, 1, 1, 0.0, descr::BGEM);
    setNXXF4(C.BGEM, 0, 0, 0, 0, 1.0);
    EXPECT_EQ(C.sparseFlows, 1);
    EXPECT_EQ(C.monate, 3);

    resetModellForTest();
    EXPECT_EQ(C.NGZ, 0);
    EXPECT_EQ(C.monate, 12);
    EXPECT_EQ(C.sparseFlows, 0);
    EXPECT_EQ(C.methodeSwitch[3], 0);
    EXPECT_TRUE(C.evaTexts.empty());
    EXPECT_TRUE(C.BG21E.empty());
    EXPECT_TRUE(isEmptyNXXF4(C.BGEM));
    EXPECT_EQ(isSparse(), 0);
    // A second reset must also work on a block already in its start state.
    resetModellForTest();
}

}  // namespace
