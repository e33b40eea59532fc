/*
 * Checks a singular value decomposition and the table adjustment built on it. The first part
 * decomposes known matrices, multiplies the factors back together and tests orthogonality, rank
 * and the permitted order of calls: golubReinsch, then truncate, then solve. The second part
 * allocates a table, builds a design matrix from it, decomposes and truncates that, and applies
 * the solution to the cells. The adjusted cells are compared with a separate closed-form solution
 * and with the targets they must meet. Matrices are flat row-major arrays, and the random ones use
 * fixed seeds so that a failure can be repeated.
 */
#include "base/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Matrix = std::vector<double>;  // row-major

// The arrays of one decomposition of an m x n matrix.
struct Decomposition {
    std::int64_t m, n;
    Matrix a, u, v, w, work;
    std::vector<int> keep;
    // Works on the arrays above through raw pointers, so it is declared after them: members are
    // initialised in order and destroyed in reverse. Copying a Decomposition would leave the
    // copy's svd on the arrays of the source.
    SVD svd;
    // The input is copied into a, so the caller still has the original to compare with. u has n x
    // n entries although U is m x n, which is why leftVectors goes through multiplyU. keep has one
    // entry more than there are columns.
    Decomposition(std::int64_t m_, std::int64_t n_, const Matrix& input)
        : m(m_), n(n_), a(input), u(n_ * n_), v(n_ * n_), w(n_), work(n_), keep(n_ + 1),
          svd(m_, n_, a.data(), u.data(), v.data(), w.data(), work.data(), keep.data()) {}

    // U (m x n, row-major), column by column from multiplyU.
    Matrix leftVectors() const {
        // Multiplying U by the k-th unit vector yields column k. This works after golubReinsch and
        // also after truncate.
        Matrix q(m * n), e(n), col(m);
        for (std::int64_t k = 0; k < n; ++k) {
            std::fill(e.begin(), e.end(), 0.0);
            e[k] = 1;
            // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in
            // a function that returns a matrix.
            EXPECT_EQ(svd.multiplyU(e.data(), col.data()), 0);
            for (std::int64_t r = 0; r < m; ++r) q[r * n + k] = col[r];
        }
        return q;
    }
};

double maxAbs(const Matrix& x) {
    double r = 0;
    for (double e : x) r = std::max(r, std::fabs(e));
    return r;
}

// Largest deviation of the Gram matrix of the first cols columns from I.
double orthogonalityError(const Matrix& q, std::int64_t rows, std::int64_t stride, std::int64_t cols) {
    // stride is the row length and may exceed cols, so the leading columns of a wider matrix can
    // be tested alone, such as the first 3 of 5 after a truncation.
    double err = 0;
    for (std::int64_t p = 0; p < cols; ++p)
        for (std::int64_t r = 0; r < cols; ++r) {
            double s = 0;
            for (std::int64_t k = 0; k < rows; ++k) s += q[k * stride + p] * q[k * stride + r];
            err = std::max(err, std::fabs(s - (p == r ? 1.0 : 0.0)));
        }
    return err;
}

struct Shape {
    const char* name;
    std::int64_t m, n;
    int rankDeficit;  // last columns copied from the first ones
    int zeroRows;     // every third row set to 0, this many times
};

// Takes the generator by reference so that successive calls give different matrices.
Matrix randomMatrix(const Shape& s, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    Matrix x(s.m * s.n);
    for (double& e : x) e = u(rng);
    // With n = 12 and a deficit of 3, columns 11, 10 and 9 become 2.5 times columns 0, 1 and 2.
    // The deficit must not exceed n / 2, or a source column would itself be overwritten.
    for (int d = 0; d < s.rankDeficit; ++d)
        for (std::int64_t i = 0; i < s.m; ++i) x[i * s.n + s.n - 1 - d] = 2.5 * x[i * s.n + d];
    // Six rounds clear rows 0, 3, 6, 9, 12 and 15, so m must be greater than 3 * (zeroRows - 1).
    for (int z = 0; z < s.zeroRows; ++z)
        for (std::int64_t j = 0; j < s.n; ++j) x[(3 * z) * s.n + j] = 0;
    return x;
}

TEST(SvdDecomposition, ReconstructsRandomMatrices) {
    const Shape shapes[] = {
        {"tall", 60, 9, 0, 0},          {"square", 17, 17, 0, 0},   {"rank-deficient", 40, 12, 3, 0},
        {"zero rows", 30, 8, 0, 6},     {"one column", 9, 1, 0, 0}, {"wide", 6, 10, 0, 0},
        {"design-like", 200, 41, 0, 0},
    };
    std::mt19937_64 rng(7);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Matrix x = randomMatrix(s, rng);
        Decomposition d(s.m, s.n, x);
        ASSERT_EQ(d.svd.golubReinsch(), 0);
        EXPECT_EQ(d.svd.state, 1);
        const Matrix u = d.leftVectors();
        double err = 0;
        for (std::int64_t i = 0; i < s.m; ++i)
            for (std::int64_t j = 0; j < s.n; ++j) {
                double r = 0;
                // Entry (i, j) of U * diag(w) * V^T. The right vectors are the columns of v, hence
                // the row index j there.
                for (std::int64_t k = 0; k < s.n; ++k) r += u[i * s.n + k] * d.w[k] * d.v[j * s.n + k];
                err = std::max(err, std::fabs(r - x[i * s.n + j]));
            }
        EXPECT_LE(err, 1e-12 * maxAbs(x));
        // A wide matrix is left out because its n columns of length m < n cannot all be
        // orthonormal.
        if (s.m >= s.n) {
            EXPECT_LE(orthogonalityError(u, s.m, s.n, s.n), 1e-12);
        }
        EXPECT_LE(orthogonalityError(d.v, s.n, s.n, s.n), 1e-12);
        for (double wk : d.w) EXPECT_GE(wk, 0.0);
        const auto zeroValues = std::count_if(d.w.begin(), d.w.end(), [&](double wk) { return wk < 1e-12; });
        // The 6 x 10 shape must have 10 - 6 = 4 zero values. The shape with zero rows has none,
        // since its 24 remaining rows still span all 8 columns.
        EXPECT_EQ(zeroValues, s.rankDeficit + std::max<std::int64_t>(0, s.n - s.m));
    }
}

TEST(SvdDecomposition, SolvesSquareSystemAndTruncatesRank) {
    std::mt19937_64 rng(3);
    const Shape square{"square", 8, 8, 0, 0};
    const Matrix x = randomMatrix(square, rng);
    Decomposition d(8, 8, x);
    ASSERT_EQ(d.svd.golubReinsch(), 0);
    // A limit of 0 drops nothing from a matrix of full rank, but the call is still needed: solve
    // refuses to run before truncate.
    ASSERT_EQ(d.svd.truncate(0), 8);
    const std::vector<double> want = {1, -2, 3, -4, 5, -6, 7, -8};
    std::vector<double> b(8), got(8);
    // b is formed from a known solution, so solve has to return want.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) b[i] += x[i * 8 + j] * want[j];
    ASSERT_EQ(d.svd.solve(got.data(), b.data()), 0);
    for (int j = 0; j < 8; ++j) EXPECT_NEAR(got[j], want[j], 1e-10);

    // Dropped values leave the kept ones in front, in their order, with their columns.
    const Shape deficient{"deficient", 12, 5, 2, 0};
    Decomposition r(12, 5, randomMatrix(deficient, rng));
    ASSERT_EQ(r.svd.golubReinsch(), 0);
    // Copied before truncate moves the entries of r.w.
    const Matrix w = r.w;
    std::vector<double> kept;
    for (double wk : w)
        if (wk > 1e-9) kept.push_back(wk);
    ASSERT_EQ(r.svd.truncate(1e-9), 3);
    EXPECT_EQ(r.svd.rank, 3);
    // Exact equality, because truncate should move the kept values and not recompute them.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.w[k], kept[k]);
    EXPECT_EQ(std::vector<int>(r.keep.begin(), r.keep.end()), (std::vector<int>{1, 1, 1, 0, 0, 0}));
    EXPECT_LE(orthogonalityError(r.leftVectors(), 12, 5, 3), 1e-12);
}

TEST(SvdDecomposition, StateRulesAndDimensions) {
    // A matrix of ones has rank 1, which is what the first permitted truncate returns.
    Decomposition d(6, 3, Matrix(18, 1.0));
    std::vector<double> x(3), b(6, 1.0);
    // state goes from 0 to 1 with golubReinsch and to 2 with truncate. A call made in the wrong
    // state returns -1; solve needs state 2, and neither golubReinsch nor truncate can be
    // repeated.
    EXPECT_EQ(d.svd.truncate(0), -1);
    EXPECT_EQ(d.svd.solve(x.data(), b.data()), -1);
    ASSERT_EQ(d.svd.golubReinsch(), 0);
    EXPECT_EQ(d.svd.golubReinsch(), -1);
    EXPECT_EQ(d.svd.solve(x.data(), b.data()), -1);
    EXPECT_EQ(d.svd.truncate(1e-12), 1);
    EXPECT_EQ(d.svd.truncate(1e-12), -1);
    EXPECT_EQ(d.svd.state, 2);

    // More rows or columns than the 6 x 3 given at construction, or a negative size, are refused
    // without touching the dimensions or the state.
    for (auto [m, n] : {std::pair<std::int64_t, std::int64_t>{7, 3}, {6, 4}, {-1, 2}, {2, -1}}) {
        EXPECT_EQ(d.svd.setDims(m, n), 1);
        EXPECT_EQ(d.svd.m, 6);
        EXPECT_EQ(d.svd.n, 3);
        EXPECT_EQ(d.svd.state, 2);
    }
    EXPECT_EQ(d.svd.setDims(4, 2), 0);
    EXPECT_EQ(d.svd.m, 4);
    EXPECT_EQ(d.svd.n, 2);
    // New dimensions make the old factors meaningless, so the sequence starts again from state 0.
    EXPECT_EQ(d.svd.state, 0);
}

TEST(SvdDecomposition, SingularRangeWithoutPositiveValues) {
    Decomposition d(5, 3, Matrix(15, 0.0));
    ASSERT_EQ(d.svd.golubReinsch(), 0);
    // Starting values that no result can equal, so it shows that both were written.
    double max = -1, min = -1;
    EXPECT_EQ(d.svd.singularRange(&max, &min), 0);
    EXPECT_EQ(max, 0.0);
    // With no positive singular value the minimum stays at this upper bound, so callers must look
    // at the returned count before using it.
    EXPECT_EQ(min, 1e99);
    EXPECT_EQ(d.svd.rank, 0);
    // Zero values do not survive a limit of 0: a value has to lie above the limit to be kept.
    EXPECT_EQ(d.svd.truncate(0), 0);

    // The columns (3, 0, 0) and (0, 4, 0) are orthogonal, so their lengths 3 and 4 are the
    // singular values.
    Decomposition e(3, 2, Matrix{3, 0, 0, 4, 0, 0});
    ASSERT_EQ(e.svd.golubReinsch(), 0);
    EXPECT_EQ(e.svd.singularRange(&max, &min), 2);
    EXPECT_DOUBLE_EQ(max, 4);
    EXPECT_DOUBLE_EQ(min, 3);
}

TEST(SvdHelpers, SignAndPythag) {
    EXPECT_EQ(svdSign(2, -1), -2);
    EXPECT_EQ(svdSign(2, 0), 2);
    // A second argument that is not negative leaves the first as it is. std::copysign would give 2
    // here.
    EXPECT_EQ(svdSign(-2, 1), -2);
    EXPECT_EQ(pythag(0, 0), 0);
    EXPECT_DOUBLE_EQ(pythag(3, -4), 5);
    // Squaring 1e300 directly would overflow, and squaring 1e-300 would underflow to 0, so both
    // cases fail with a plain square root of the sum of squares.
    EXPECT_DOUBLE_EQ(pythag(1e300, 1e300), std::sqrt(2.0) * 1e300);
    EXPECT_DOUBLE_EQ(pythag(-1e-300, 0), 1e-300);
}

// A NaN, or two infinities, would keep the iteration going for ever.
TEST(SvdHelpers, PythagOfNonFiniteValuesEnds) {
    const double inf = INFINITY;
    // A NaN wins even over an infinity, unlike in std::hypot, which returns infinity for that
    // pair.
    const struct {
        double a, b;
        bool nan;
    } cases[] = {{NAN, 1, true}, {2, NAN, true}, {NAN, NAN, true}, {-inf, NAN, true},
                 {inf, inf, false}, {-inf, inf, false}, {inf, 3, false}, {0, -inf, false}};
    for (const auto& c : cases) {
        const double r = pythag(c.a, c.b);
        if (c.nan)
            EXPECT_TRUE(std::isnan(r)) << c.a << " " << c.b;
        else
            EXPECT_EQ(r, inf) << c.a << " " << c.b;
    }
}

// Entries that are not finite, or whose squares overflow in a QR step, end
// the decomposition with a failure instead of spinning.
TEST(SvdDecomposition, NonFiniteValuesFail) {
    std::mt19937_64 rng(9);
    const Shape shape{"square", 6, 6, 0, 0};
    const Matrix base = randomMatrix(shape, rng);
    const struct {
        const char* name;
        std::int64_t m, n;
        Matrix a;
    } cases[] = {
        {"NaN entry", 3, 2, {1, 2, NAN, 4, 5, 6}},
        {"infinite entry", 3, 2, {1, 2, 3, 4, -INFINITY, 6}},
        {"wide, infinite entry", 1, 2, {7e113, INFINITY}},
        {"squares overflow", 6, 6, [&] {
             // The scaled entries are still finite; only their squares leave the double range.
             Matrix x = base;
             for (double& e : x) e *= 1e300;
             return x;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decomposition d(c.m, c.n, c.a);
        const int r = d.svd.golubReinsch();
        // A failure is reported as a number from 1 to n, and the state stays 0, in which truncate
        // refuses to run.
        EXPECT_GE(r, 1);
        EXPECT_LE(r, c.n);
        EXPECT_EQ(d.svd.state, 0);
    }
}

// One adjustment through the whole call sequence.
struct Table {
    // cells is row-major. There is one target per row and one weight per column; total is the
    // target for the sum of all cells times their column weights.
    std::int64_t rows, cols;
    std::vector<double> cells, rowTargets, weights;
    double total;
};

struct Adjusted {
    std::int64_t result;  // rank, or the non-zero result of the step that failed
    std::vector<double> cells;
};

Adjusted adjust(const Table& in) {
    // One condition for each row sum plus one for the weighted total.
    TableDims dims{in.rows, in.cols, in.rows * in.cols, in.rows + 1};
    TableData t;
    SVDData s;
    // Only t is freed here: s either failed to allocate or was not reached because the first test
    // had already failed.
    if (allocTableData(&dims, &t) != 0 || allocSVDData(&dims, &s) != 0) {
        freeTableData(&t);
        return {-100, {}};
    }
    std::copy(in.cells.begin(), in.cells.end(), t.cells);
    std::copy(in.rowTargets.begin(), in.rowTargets.end(), t.rowTargets);
    std::copy(in.weights.begin(), in.weights.end(), t.colWeights);
    t.total = in.total;
    Adjusted out{0, {}};
    // A non-zero result is the index of the refused cell plus 1, so that cell 0 can be told from
    // success.
    if (std::int64_t bad = buildDesignMatrix(&dims, &t, &s)) {
        out.result = -bad;
    } else {
        // The design matrix has one row per cell and one column per condition, 4 x 3 for a 2 x 2
        // table. svd works on the arrays of s, which are therefore freed only after it is deleted.
        auto* svd = new SVD(dims.ncells, dims.nconstraints, s.a, s.u, s.v, s.w, s.work, s.keep);
        if (int r = svd->golubReinsch()) {
            out.result = -1000 - r;
        } else {
            // The limit is relative to the scale of the matrix. Rank 0 leaves nothing to apply,
            // and the cells keep their values.
            out.result = svd->truncate(1e-12 * s.scale);
            if (out.result > 0) applySVDSolution(&dims, &t, &s, out.result);
        }
        delete svd;
    }
    // Must come before freeTableData, which sets the pointer to null.
    out.cells.assign(t.cells, t.cells + dims.ncells);
    freeTableData(&t);
    freeSVDData(&s);
    return out;
}

double weightedTotal(const Table& t, const std::vector<double>& cells) {
    double s = 0;
    for (std::int64_t c = 0; c < t.rows * t.cols; ++c) s += t.weights[c % t.cols] * cells[c];
    return s;
}

// The minimum chi-square change subject to the row sums and the weighted
// total, in closed form.
std::vector<double> closedForm(const Table& t) {
    // Each cell x changes by x * (lambda + mu * w), with one lambda per row and one mu for the
    // table. The row condition gives lambda = (b - sw * mu) / rowSum; putting that into the
    // weighted total leaves one equation for mu, num / den. Row sums must not be 0, and the
    // weights must differ within some row, or den is 0.
    const std::int64_t R = t.rows, C = t.cols;
    std::vector<double> rowSum(R), sw(R), b(R);
    double q = 0, bn = t.total - weightedTotal(t, t.cells);
    for (std::int64_t i = 0; i < R; ++i) {
        for (std::int64_t j = 0; j < C; ++j) {
            const double x = t.cells[i * C + j], w = t.weights[j];
            rowSum[i] += x;
            sw[i] += x * w;
            q += x * w * w;
        }
        b[i] = t.rowTargets[i] - rowSum[i];
    }
    double num = bn, den = q;
    for (std::int64_t i = 0; i < R; ++i) {
        num -= sw[i] * b[i] / rowSum[i];
        den -= sw[i] * sw[i] / rowSum[i];
    }
    const double mu = num / den;
    std::vector<double> out(t.cells);
    for (std::int64_t i = 0; i < R; ++i) {
        const double lambda = (b[i] - sw[i] * mu) / rowSum[i];
        for (std::int64_t j = 0; j < C; ++j) out[i * C + j] += t.cells[i * C + j] * (lambda + mu * t.weights[j]);
    }
    return out;
}

Table randomTable(std::int64_t rows, std::int64_t cols, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    Table t{rows, cols, {}, {}, {}, 0};
    // Cells from 1 to 100 keep the row sums positive, which closedForm divides by.
    for (std::int64_t c = 0; c < rows * cols; ++c) t.cells.push_back(1 + 99 * u(rng));
    for (std::int64_t i = 0; i < rows; ++i) {
        double s = 0;
        for (std::int64_t j = 0; j < cols; ++j) s += t.cells[i * cols + j];
        t.rowTargets.push_back(s * (0.9 + 0.2 * u(rng)));
    }
    // Weights rise by column and so differ, which keeps the weighted total independent of the row
    // sums and the rank at rows + 1.
    for (std::int64_t j = 0; j < cols; ++j) t.weights.push_back(0.5 + j + 0.5 * u(rng));
    t.total = weightedTotal(t, t.cells) * (0.9 + 0.2 * u(rng));
    return t;
}

TEST(TableAdjustment, MatchesClosedFormOnRandomTables) {
    std::mt19937_64 rng(11);
    for (std::int64_t rows : {3, 7, 12, 20})
        for (std::int64_t cols : {4, 5, 6}) {
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
            const Table t = randomTable(rows, cols, rng);
            const Adjusted got = adjust(t);
            ASSERT_EQ(got.result, rows + 1);
            const std::vector<double> want = closedForm(t);
            for (std::size_t c = 0; c < want.size(); ++c)
                EXPECT_NEAR(got.cells[c], want[c], 1e-9 * std::fabs(want[c]));
            for (std::int64_t i = 0; i < rows; ++i) {
                double s = 0;
                for (std::int64_t j = 0; j < cols; ++j) s += got.cells[i * cols + j];
                EXPECT_NEAR(s, t.rowTargets[i], 1e-9 * t.rowTargets[i]);
            }
            EXPECT_NEAR(weightedTotal(t, got.cells), t.total, 1e-9 * t.total);
        }
}

TEST(TableAdjustment, SmallTables) {
    // Equal cells, targets already met: nothing to change.
    const Table met{2, 2, {5, 5, 5, 5}, {10, 10}, {1, 2}, 30};
    Adjusted r = adjust(met);
    EXPECT_EQ(r.result, 3);
    for (double x : r.cells) EXPECT_NEAR(x, 5, 1e-12);

    // New row targets, weighted total already met.
    const Table rows{2, 2, {1, 2, 3, 4}, {4, 8}, {1, 3}, 1 + 6 + 3 + 12};
    r = adjust(rows);
    ASSERT_EQ(r.result, 3);
    EXPECT_NEAR(r.cells[0] + r.cells[1], 4, 1e-12);
    EXPECT_NEAR(r.cells[2] + r.cells[3], 8, 1e-12);
    EXPECT_NEAR(weightedTotal(rows, r.cells), rows.total, 1e-12);
    // Here mu is -0.47 and the lambdas are 1.43 and 1.15, so the cells become 1.96, 2.04, 5.04 and
    // 2.96. The rows add up to 4 and 8, and 1.96 + 6.12 + 5.04 + 8.88 is still 22.
    const std::vector<double> want = closedForm(rows);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(r.cells[c], want[c], 1e-12);

    // A zero cell stays 0 whatever the targets.
    const Table zero{2, 3, {0, 2, 3, 4, 0, 6}, {9, 7}, {1, 2, 3}, 40};
    r = adjust(zero);
    ASSERT_GT(r.result, 0);
    EXPECT_EQ(r.cells[0], 0);
    EXPECT_EQ(r.cells[4], 0);
    // The change is proportional to the cell, so the 2 and the 3 have to make up the whole row
    // target.
    EXPECT_NEAR(r.cells[1] + r.cells[2], 9, 1e-12);

    // All cells 0: a null matrix.
    r = adjust({2, 2, {0, 0, 0, 0}, {1, 1}, {1, 2}, 3});
    EXPECT_EQ(r.result, 0);
}

TEST(TableAdjustment, RefusesNegativeAndNonFiniteCells) {
    // There is no tolerance below zero: even -1e-300 is refused.
    const double bad[] = {-1e-300, -3, NAN, INFINITY};
    for (double x : bad) {
        Table t{2, 2, {1, 2, 3, 4}, {3, 7}, {1, 1}, 10};
        t.cells[2] = x;
        const Adjusted r = adjust(t);
        EXPECT_EQ(r.result, -3) << x;  // cell 2, reported as 2 + 1
        EXPECT_EQ(r.cells[0], 1);
    }
}

// A cell of 5e227 with a column target of 12: its weighted entry overflows.
TEST(TableAdjustment, OverflowingCellFailsTheDecomposition) {
    const Adjusted r = adjust({1, 1, {5e227}, {5e227}, {5e227 / 12}, 5e227});
    // adjust reports a failed decomposition as -1000 minus its result, which is at least 1. The
    // solution is then not applied, so the cell keeps its value.
    EXPECT_LE(r.result, -1001);
    EXPECT_EQ(r.cells[0], 5e227);
}

TEST(TableAdjustment, CopyKeepsDestinationTotal) {
    TableDims dims{2, 3, 6, 3};
    TableData src, dst;
    ASSERT_EQ(allocTableData(&dims, &src), 0);
    ASSERT_EQ(allocTableData(&dims, &dst), 0);
    for (int c = 0; c < 6; ++c) src.cells[c] = c + 0.5;
    src.rowTargets[0] = 7;
    src.rowTargets[1] = 8;
    for (int j = 0; j < 3; ++j) src.colWeights[j] = 10 + j;
    src.total = 99;
    dst.total = 42;
    copyTableData(&dims, &dst, &src);
    // copyTableData leaves the total alone, so a caller who wants the source's total must assign
    // it.
    EXPECT_EQ(dst.total, 42);
    EXPECT_EQ(std::vector<double>(dst.cells, dst.cells + 6), std::vector<double>(src.cells, src.cells + 6));
    EXPECT_EQ(dst.rowTargets[1], 8);
    EXPECT_EQ(dst.colWeights[2], 12);
    freeTableData(&src);
    freeTableData(&dst);
    EXPECT_EQ(dst.cells, nullptr);
    EXPECT_EQ(dst.rowTargets, nullptr);
    EXPECT_EQ(dst.colWeights, nullptr);
}

TEST(TableAdjustment, DimensionsOutsideTheLimitFailAllocation) {
    const std::int64_t big = 1 << 20;  // 2^20 cells x (2^17 + 1) conditions
    // After the oversized table come a product of 2^80, which wraps to 0 in 64 bits and so matches
    // the stated cell count, then 11 cells for a 3 x 4 table, 3 conditions where 3 rows need 4,
    // and a table without rows.
    const TableDims cases[] = {
        {big / 8, 8, big, big / 8 + 1},
        {std::int64_t{1} << 40, std::int64_t{1} << 40, 0, 0},
        {3, 4, 11, 4},
        {3, 4, 12, 3},
        {0, 4, 0, 1},
    };
    for (const TableDims& d : cases) {
        TableData t;
        SVDData s;
        EXPECT_FALSE(tableDimsValid(&d));
        EXPECT_NE(allocTableData(&d, &t), 0);
        EXPECT_NE(allocSVDData(&d, &s), 0);
        // A failed allocation leaves null pointers; adjust relies on this when it frees t after a
        // failure.
        EXPECT_EQ(t.cells, nullptr);
        EXPECT_EQ(s.a, nullptr);
        EXPECT_EQ(s.keep, nullptr);
    }
    // Cells times conditions is 133,992,600 here and 134,725,700 in the next case; the limit lies
    // between them.
    const TableDims largest{3660, 10, 36600, 3661};
    EXPECT_TRUE(tableDimsValid(&largest));
    const TableDims beyond{3670, 10, 36700, 3671};
    EXPECT_FALSE(tableDimsValid(&beyond));
}

}  // namespace
