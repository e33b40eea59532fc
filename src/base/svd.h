// Least-squares table adjustment: changes the cells of a non-negative table as
// little as possible in the chi-square sense so that every row meets its
// target and one weighted total of all cells reaches its value. The
// conditions form a design matrix (one row per cell, one column per
// condition) whose Golub-Reinsch singular value decomposition gives the
// truncated pseudo-inverse. Nothing here prints: every failure is a result.
//
// Call sequence: fill TableDims; allocTableData, allocSVDData; fill the
// table; buildDesignMatrix; SVD on the SVDData arrays with ncells rows and
// nconstraints columns; golubReinsch; truncate(1e-12 * scale), rank 0 is a
// null matrix; applySVDSolution; free both.
//
// U is never formed: it stays the product of the Householder reflections
// kept in a and the n x n left factor in u (the plane rotations, and for a
// tall matrix the reduction of its triangular factor), applied to vectors.
#pragma once
#include <cmath>
#include <cstdint>

// Sizes of one adjustment; the caller sets all four.
struct TableDims {
    std::int64_t nrows = 0;
    std::int64_t ncols = 0;
    std::int64_t ncells = 0;        // nrows * ncols
    std::int64_t nconstraints = 0;  // nrows + 1
};

// The largest design matrix (ncells * nconstraints entries, and likewise
// nconstraints^2 for V and u): 2^27 doubles, 1 GiB. Larger dimensions make the
// allocation functions fail.
constexpr std::int64_t kMaxDesignEntries = std::int64_t{1} << 27;

// True when the four sizes are positive, consistent and within the limit.
bool tableDimsValid(const TableDims* dims);

struct TableData {
    double* cells = nullptr;       // ncells, row-major; adjusted in place
    double* rowTargets = nullptr;  // nrows
    double total = 0;              // value of the weighted total
    double* colWeights = nullptr;  // ncols
};

// Work arrays of one adjustment (n = nconstraints).
struct SVDData {
    double* a = nullptr;     // ncells x n, row stride n; becomes the reflections of U
    double* u = nullptr;     // n x n: the left factor beside the reflections
    double* v = nullptr;     // n x n: right singular vectors (columns)
    double* w = nullptr;     // n: singular values
    double* work = nullptr;  // n: superdiagonal during the decomposition
    double* z = nullptr;     // n: solution in the space of the singular vectors
    double* b = nullptr;     // n: missing amounts of the conditions
    double* y = nullptr;     // ncells: U z, the change of each cell per square root
    int* keep = nullptr;     // n + 1: flags of the kept values, 0 after the last
    double scale = 0;        // mean magnitude for the truncation tolerance
};

// The allocators use malloc, so that a failure comes back as a non-zero
// result (nothing allocated) instead of ending the process.
int allocTableData(const TableDims* dims, TableData* table);
int allocSVDData(const TableDims* dims, SVDData* svd);
// Copies cells, rowTargets and colWeights; dst keeps its own total.
void copyTableData(const TableDims* dims, TableData* dst, const TableData* src);
void freeTableData(TableData* table);
void freeSVDData(SVDData* svd);

// Fills a, b and scale from the table. Returns 0, or c + 1 for the first cell
// c that is negative or not finite (then nothing is written).
std::int64_t buildDesignMatrix(const TableDims* dims, const TableData* table, SVDData* svd);

// Changes every cell x to x + sqrt(x) * (U z)[cell] over the kept rank; v is
// scaled by w on the way. Cells of value 0 stay 0.
void applySVDSolution(const TableDims* dims, TableData* table, SVDData* svd, std::int64_t rank);

// -a when b < 0, else a.
inline double svdSign(double a, double b) { return b < 0 ? -a : a; }
// sqrt(a^2 + b^2) without overflow or square roots, by the cubically
// converging iteration of the EISPACK routine. A NaN, or two infinities,
// give NaN or infinity at once (the iteration would never end).
inline double pythag(double a, double b) {
    double fa = a < 0 ? -a : a, fb = b < 0 ? -b : b;
    double p = fa > fb ? fa : fb;
    if (p == 0) return 0;
    double q = (fa > fb ? fb : fa) / p;
    if (std::isnan(q)) return fa + fb;
    double r = q * q;
    while (4 + r != 4) {
        double s = r / (4 + r);
        double u = 1 + 2 * s;
        p = u * p;
        double t = s / u;
        r = t * t * r;
    }
    return p;
}

// Singular value decomposition A = U W V^T in place. Points into arrays it
// does not own. State 0: constructed or re-dimensioned; 1: decomposed;
// 2: truncated. An operation in the wrong state returns -1 and changes nothing.
class SVD {
public:
    SVD(std::int64_t m, std::int64_t n, double* a, double* u, double* v, double* w, double* work, int* keep);
    ~SVD() {}

    // 0 on success (state 1); k + 1 when value k did not converge within 30
    // QR steps or a value of the bidiagonal form or of a QR step at value k
    // is not finite (state stays 0, a partly transformed).
    int golubReinsch();
    // Keeps the values above tol (moved to the front with their columns of
    // U and V); state 2; returns the rank.
    std::int64_t truncate(double tol);
    // x = V W^-1 U^T b over the kept rank (x: n entries, b: m); 1 when a kept
    // value is exactly 0, 2 when its work vector of m entries cannot be
    // allocated, else 0.
    int solve(double* x, const double* b) const;
    // y = U z (z: n entries, y: m) over all columns in state 1, the kept
    // ones in state 2.
    int multiplyU(const double* z, double* y) const;
    // Largest and smallest positive value (0.0 and 1e99 without one); sets
    // and returns rank = their count. Any state.
    std::int64_t singularRange(double* max, double* min);
    // 1 when m or n is negative or above the capacity; else state 0, 0.
    int setDims(std::int64_t m, std::int64_t n);

    std::int64_t mmax, nmax;  // capacity; nmax is the row stride of a, u and v
    std::int64_t m, n;
    std::int64_t rank = 0;
    double* a;
    double* u;
    double* v;
    double* w;
    double* work;
    int* keep;
    int state = 0;

private:
    // a and m name the matrix being reduced: a itself, or the R of a in u.
    void factorQR(double* col);
    void bidiagonalise(double* a, std::int64_t m, double& anorm);
    void reflectRows(double* a, std::int64_t m, const double* ri, std::int64_t l);
    void accumulateV(const double* a);
    void accumulateU(double* a, std::int64_t m);
    void keepReflections();
    int diagonalise(double anorm);
    int chaseBulges(double anorm, double* chase);
    void rotateColumnChain(double* mat, std::int64_t rows, std::int64_t first, std::int64_t count,
                           const double* cs) const;
    void rotateColumns(double* mat, std::int64_t rows, std::int64_t p, std::int64_t q, double c, double s) const;
    void moveColumn(std::int64_t from, std::int64_t to);
};
