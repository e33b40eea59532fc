// Least-squares table adjustment through a singular value decomposition.
#include "base/svd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The loops keep the order of every sum of the textbook form of the
// algorithm; they only run row by row over the row-major arrays, batch the
// sums of several columns or rows, and skip terms whose factor is exactly 0.

// g++ builds the loop-heavy steps also for AVX2 (no FMA: every product and
// sum is rounded as in the plain build) and picks one when the program starts.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VORANT_SVD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VORANT_SVD_CLONES
#endif

namespace {

template <class T>
T* allocArray(std::int64_t count) {
    return static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)));
}

template <class T>
void freeArray(T*& p) {
    std::free(p);
    p = nullptr;
}

// y (m entries) becomes H_i y: the reflection I - tau v v^T kept in column i
// of a (stride ld): tau on the diagonal, v = 1 there and a below it.
void reflect(const double* a, std::int64_t ld, std::int64_t m, std::int64_t i, double* y) {
    const double tau = a[i * ld + i];
    if (tau == 0) return;
    double s = y[i];
    for (std::int64_t k = i + 1; k < m; ++k) s += a[k * ld + i] * y[k];
    s *= tau;
    y[i] -= s;
    for (std::int64_t k = i + 1; k < m; ++k) y[k] -= s * a[k * ld + i];
}

// y = U z over the first cols columns of U (m x n): the rotations u (n x n)
// on z, cut or padded with zeros to m entries, then the reflections of a
// from the last to the first. Both arrays have the row stride ld.
void multiplyLeft(std::int64_t m, std::int64_t n, std::int64_t ld, const double* a, const double* u,
                  std::int64_t cols, const double* z, double* y) {
    const std::int64_t p = m < n ? m : n;
    for (std::int64_t r = 0; r < p; ++r) {
        const double* ur = u + r * ld;
        double s = 0;
        for (std::int64_t k = 0; k < cols; ++k) s += ur[k] * z[k];
        y[r] = s;
    }
    for (std::int64_t r = p; r < m; ++r) y[r] = 0;
    for (std::int64_t i = p - 1; i >= 0; --i) reflect(a, ld, m, i, y);
}

}  // namespace

bool tableDimsValid(const TableDims* d) {
    if (d->nrows < 1 || d->ncols < 1) return false;
    if (d->nrows > kMaxDesignEntries || d->ncols > kMaxDesignEntries) return false;
    if (d->ncells != d->nrows * d->ncols || d->nconstraints != d->nrows + 1) return false;
    if (d->ncells > kMaxDesignEntries) return false;
    return d->ncells * d->nconstraints <= kMaxDesignEntries &&
           d->nconstraints * d->nconstraints <= kMaxDesignEntries;
}

int allocTableData(const TableDims* dims, TableData* t) {
    if (!tableDimsValid(dims)) return 1;
    t->cells = allocArray<double>(dims->ncells);
    t->rowTargets = allocArray<double>(dims->nrows);
    t->colWeights = allocArray<double>(dims->ncols);
    if (t->cells && t->rowTargets && t->colWeights) return 0;
    freeTableData(t);
    return 1;
}

int allocSVDData(const TableDims* dims, SVDData* s) {
    if (!tableDimsValid(dims)) return 1;
    const std::int64_t n = dims->nconstraints;
    s->a = allocArray<double>(dims->ncells * n);
    s->u = allocArray<double>(n * n);
    s->v = allocArray<double>(n * n);
    s->w = allocArray<double>(n);
    s->work = allocArray<double>(n);
    s->z = allocArray<double>(n);
    s->b = allocArray<double>(n);
    s->y = allocArray<double>(dims->ncells);
    s->keep = allocArray<int>(n + 1);
    if (s->a && s->u && s->v && s->w && s->work && s->z && s->b && s->y && s->keep) return 0;
    freeSVDData(s);
    return 1;
}

void copyTableData(const TableDims* dims, TableData* dst, const TableData* src) {
    std::memcpy(dst->cells, src->cells, static_cast<std::size_t>(dims->ncells) * sizeof(double));
    std::memcpy(dst->rowTargets, src->rowTargets, static_cast<std::size_t>(dims->nrows) * sizeof(double));
    std::memcpy(dst->colWeights, src->colWeights, static_cast<std::size_t>(dims->ncols) * sizeof(double));
}

void freeTableData(TableData* t) {
    freeArray(t->cells);
    freeArray(t->rowTargets);
    freeArray(t->colWeights);
}

void freeSVDData(SVDData* s) {
    freeArray(s->a);
    freeArray(s->u);
    freeArray(s->v);
    freeArray(s->w);
    freeArray(s->work);
    freeArray(s->z);
    freeArray(s->b);
    freeArray(s->y);
    freeArray(s->keep);
}

std::int64_t buildDesignMatrix(const TableDims* dims, const TableData* t, SVDData* s) {
    const std::int64_t n = dims->nconstraints, ncols = dims->ncols, ncells = dims->ncells;
    for (std::int64_t c = 0; c < ncells; ++c)
        if (!(std::isfinite(t->cells[c]) && t->cells[c] >= 0)) return c + 1;

    std::memset(s->a, 0, static_cast<std::size_t>(ncells * n) * sizeof(double));
    for (std::int64_t i = 0; i < dims->nrows; ++i) {
        s->b[i] = t->rowTargets[i];
        double rowSum = 0;
        for (std::int64_t c = i * ncols; c < (i + 1) * ncols; ++c) {
            s->a[c * n + i] = std::sqrt(t->cells[c]);
            rowSum += t->cells[c];
        }
        s->b[i] = s->b[i] - rowSum;
    }
    s->b[n - 1] = t->total;
    double weighted = 0, cellSum = 0, entrySum = 0;
    for (std::int64_t c = 0; c < ncells; ++c) {
        const double x = t->cells[c], wj = t->colWeights[c % ncols];
        const double entry = std::sqrt(x) * wj;
        s->a[c * n + n - 1] = entry;
        weighted += wj * x;
        cellSum += x;
        entrySum += std::fabs(entry);
    }
    s->b[n - 1] = t->total - weighted;
    s->scale = (cellSum + entrySum) / static_cast<double>(2 * ncells);
    return 0;
}

void applySVDSolution(const TableDims* dims, TableData* t, SVDData* s, std::int64_t rank) {
    const std::int64_t n = dims->nconstraints;
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t k = 0; k < rank; ++k) s->v[j * n + k] *= s->w[k];
    for (std::int64_t k = 0; k < rank; ++k) {
        double sum = 0;
        for (std::int64_t j = 0; j < n; ++j) sum += s->b[j] * s->v[j * n + k];
        s->z[k] = sum / (s->w[k] * s->w[k]);
    }
    multiplyLeft(dims->ncells, n, n, s->a, s->u, rank, s->z, s->y);
    for (std::int64_t c = 0; c < dims->ncells; ++c) t->cells[c] = t->cells[c] + std::sqrt(t->cells[c]) * s->y[c];
}

SVD::SVD(std::int64_t m_, std::int64_t n_, double* a_, double* u_, double* v_, double* w_, double* work_, int* keep_)
    : mmax(m_), nmax(n_), m(m_), n(n_), a(a_), u(u_), v(v_), w(w_), work(work_), keep(keep_) {}

int SVD::setDims(std::int64_t m_, std::int64_t n_) {
    if (m_ < 0 || n_ < 0 || m_ > mmax || n_ > nmax) return 1;
    m = m_;
    n = n_;
    state = 0;
    return 0;
}

std::int64_t SVD::singularRange(double* max, double* min) {
    *max = 0.0;
    *min = 1e99;
    std::int64_t count = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        if (!(w[k] > 0)) continue;
        ++count;
        if (w[k] > *max) *max = w[k];
        if (w[k] < *min) *min = w[k];
    }
    rank = count;
    return count;
}

int SVD::golubReinsch() {
    if (state != 0) return -1;
    // A tall matrix is first factored as Q R, and the n x n R is reduced in u,
    // which becomes its left factor; otherwise (or without the scratch
    // column) a is reduced itself and u starts as I.
    double* col = m >= 2 * n ? static_cast<double*>(std::malloc(static_cast<std::size_t>(m) * sizeof(double))) : nullptr;
    double* mat = col ? u : a;
    const std::int64_t rows = col ? n : m;
    if (col) {
        factorQR(col);
        std::free(col);
    }
    double anorm = 0;
    bidiagonalise(mat, rows, anorm);
    // A value that is not finite would never converge (or spoil the result).
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(std::fabs(w[i]) + std::fabs(work[i]))) return static_cast<int>(i + 1);
    accumulateV(mat);
    if (mat == u) {
        accumulateU(u, n);
    } else {
        keepReflections();
        for (std::int64_t r = 0; r < n; ++r)
            for (std::int64_t c = 0; c < n; ++c) u[r * nmax + c] = r == c ? 1 : 0;
    }
    int r = diagonalise(anorm);
    for (std::int64_t k = 0; k < n && r == 0; ++k)
        if (!std::isfinite(w[k])) r = static_cast<int>(k + 1);
    if (r == 0) state = 1;
    return r;
}

// Householder reflections from the left (columns) and from the right (rows),
// each column and row first divided by the sum of its magnitudes. The
// diagonal goes to w, the superdiagonal to work.
VORANT_SVD_CLONES
void SVD::bidiagonalise(double* a, std::int64_t m, double& anorm) {
    const std::int64_t ld = nmax;
    double g = 0, scale = 0;
    anorm = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t l = i + 1;
        work[i] = scale * g;
        g = 0;
        scale = 0;
        if (i < m) {
            for (std::int64_t k = i; k < m; ++k) scale += std::fabs(a[k * ld + i]);
            if (scale != 0) {
                double s = 0;
                for (std::int64_t k = i; k < m; ++k) {
                    a[k * ld + i] /= scale;
                    s += a[k * ld + i] * a[k * ld + i];
                }
                const double f = a[i * ld + i];
                g = -svdSign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i * ld + i] = f - g;
                // Column sums of all later columns at once; work[l..n) is free here.
                double* sums = work;
                for (std::int64_t j = l; j < n; ++j) sums[j] = 0;
                for (std::int64_t k = i; k < m; ++k) {
                    const double aki = a[k * ld + i];
                    if (aki == 0) continue;
                    const double* row = a + k * ld;
                    for (std::int64_t j = l; j < n; ++j) sums[j] += aki * row[j];
                }
                for (std::int64_t j = l; j < n; ++j) sums[j] = sums[j] / h;
                for (std::int64_t k = i; k < m; ++k) {
                    const double aki = a[k * ld + i];
                    if (aki == 0) continue;
                    double* row = a + k * ld;
                    for (std::int64_t j = l; j < n; ++j) row[j] += sums[j] * aki;
                }
                for (std::int64_t k = i; k < m; ++k) a[k * ld + i] *= scale;
            }
        }
        w[i] = scale * g;
        g = 0;
        scale = 0;
        if (i < m && i != n - 1) {
            double* ri = a + i * ld;
            for (std::int64_t k = l; k < n; ++k) scale += std::fabs(ri[k]);
            if (scale != 0) {
                double s = 0;
                for (std::int64_t k = l; k < n; ++k) {
                    ri[k] /= scale;
                    s += ri[k] * ri[k];
                }
                const double f = ri[l];
                g = -svdSign(std::sqrt(s), f);
                const double h = f * g - s;
                ri[l] = f - g;
                for (std::int64_t k = l; k < n; ++k) work[k] = ri[k] / h;
                reflectRows(a, m, ri, l);
                for (std::int64_t k = l; k < n; ++k) ri[k] *= scale;
            }
        }
        anorm = std::fmax(anorm, std::fabs(w[i]) + std::fabs(work[i]));
    }
}

// Rows l..m-1 of a minus their projection on the reflection vector ri
// (scaled copy in work[l..n)), four rows at a time.
VORANT_SVD_CLONES
void SVD::reflectRows(double* a, std::int64_t m, const double* ri, std::int64_t l) {
    const std::int64_t ld = nmax;
    std::int64_t j = l;
    for (; j + 4 <= m; j += 4) {
        double* r0 = a + j * ld;
        double* r1 = r0 + ld;
        double* r2 = r1 + ld;
        double* r3 = r2 + ld;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (std::int64_t k = l; k < n; ++k) {
            const double x = ri[k];
            s0 += r0[k] * x;
            s1 += r1[k] * x;
            s2 += r2[k] * x;
            s3 += r3[k] * x;
        }
        for (std::int64_t k = l; k < n; ++k) {
            const double e = work[k];
            r0[k] += s0 * e;
            r1[k] += s1 * e;
            r2[k] += s2 * e;
            r3[k] += s3 * e;
        }
    }
    for (; j < m; ++j) {
        double* rj = a + j * ld;
        double s = 0;
        for (std::int64_t k = l; k < n; ++k) s += rj[k] * ri[k];
        for (std::int64_t k = l; k < n; ++k) rj[k] += s * work[k];
    }
}

// The right-hand transformations into v, from the last to the first.
VORANT_SVD_CLONES
void SVD::accumulateV(const double* a) {
    const std::int64_t ld = nmax;
    double g = 0;
    std::int64_t l = n;
    for (std::int64_t i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            const double* ri = a + i * ld;
            if (g != 0) {
                for (std::int64_t j = l; j < n; ++j) v[j * ld + i] = (ri[j] / ri[l]) / g;
                // Row i of v is not yet used: it holds the sums of columns l..n-1.
                double* sums = v + i * ld;
                for (std::int64_t j = l; j < n; ++j) sums[j] = 0;
                for (std::int64_t k = l; k < n; ++k) {
                    if (ri[k] == 0) continue;
                    const double* vk = v + k * ld;
                    for (std::int64_t j = l; j < n; ++j) sums[j] += ri[k] * vk[j];
                }
                for (std::int64_t k = l; k < n; ++k) {
                    double* vk = v + k * ld;
                    const double vki = vk[i];
                    if (vki == 0) continue;
                    for (std::int64_t j = l; j < n; ++j) vk[j] += sums[j] * vki;
                }
            }
            for (std::int64_t j = l; j < n; ++j) v[i * ld + j] = v[j * ld + i] = 0;
        }
        v[i * ld + i] = 1;
        g = work[i];
        l = i;
    }
}

// The left-hand transformations of the reduction of the n x n matrix a
// into it: it becomes the left factor.
VORANT_SVD_CLONES
void SVD::accumulateU(double* a, std::int64_t m) {
    const std::int64_t ld = nmax;
    for (std::int64_t i = (m < n ? m : n) - 1; i >= 0; --i) {
        const std::int64_t l = i + 1;
        double g = w[i];
        double* ri = a + i * ld;
        for (std::int64_t j = l; j < n; ++j) ri[j] = 0;
        if (g != 0) {
            g = 1 / g;
            // Row i is 0 beyond the diagonal and not part of the sums: it
            // holds them, then the factors, then its own updated values.
            for (std::int64_t k = l; k < m; ++k) {
                const double aki = a[k * ld + i];
                if (aki == 0) continue;
                const double* row = a + k * ld;
                for (std::int64_t j = l; j < n; ++j) ri[j] += aki * row[j];
            }
            const double aii = ri[i];
            for (std::int64_t j = l; j < n; ++j) ri[j] = (ri[j] / aii) * g;
            for (std::int64_t k = l; k < m; ++k) {
                double* row = a + k * ld;
                const double aki = row[i];
                if (aki == 0) continue;
                for (std::int64_t j = l; j < n; ++j) row[j] += ri[j] * aki;
            }
            for (std::int64_t j = l; j < n; ++j) ri[j] = 0 + ri[j] * aii;
            for (std::int64_t j = i; j < m; ++j) a[j * ld + i] *= g;
        } else {
            for (std::int64_t j = i; j < m; ++j) a[j * ld + i] = 0;
        }
        ++ri[i];
    }
}

// Householder Q R of a, each column scaled by the sum of its magnitudes
// first and worked on as a copy in col (m entries): R goes to u, zeros below
// its diagonal; each reflection I - tau v v^T stays in a with v_i = 1, v
// below the diagonal, tau on it (0: no reflection).
VORANT_SVD_CLONES
void SVD::factorQR(double* col) {
    const std::int64_t ld = nmax;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t l = i + 1, len = m - i;
        double scale = 0;
        for (std::int64_t k = 0; k < len; ++k) {
            col[k] = a[(i + k) * ld + i];
            scale += std::fabs(col[k]);
        }
        double g = 0, tau = 0;
        if (scale != 0) {
            double s = 0;
            for (std::int64_t k = 0; k < len; ++k) {
                col[k] /= scale;
                s += col[k] * col[k];
            }
            const double f = col[0];
            g = -svdSign(std::sqrt(s), f);
            const double h = f * g - s;
            col[0] = f - g;
            // Column sums of all later columns at once in work[l..n).
            double* sums = work;
            for (std::int64_t j = l; j < n; ++j) sums[j] = 0;
            for (std::int64_t k = 0; k < len; ++k) {
                const double x = col[k];
                if (x == 0) continue;
                const double* row = a + (i + k) * ld;
                for (std::int64_t j = l; j < n; ++j) sums[j] += x * row[j];
            }
            for (std::int64_t j = l; j < n; ++j) sums[j] = sums[j] / h;
            for (std::int64_t k = 0; k < len; ++k) {
                const double x = col[k];
                if (x == 0) continue;
                double* row = a + (i + k) * ld;
                for (std::int64_t j = l; j < n; ++j) row[j] += sums[j] * x;
            }
            tau = (g - f) / g;
            for (std::int64_t k = 1; k < len; ++k) a[(i + k) * ld + i] = col[k] / col[0];
        }
        w[i] = scale * g;
        a[i * ld + i] = tau;
    }
    for (std::int64_t r = 0; r < n; ++r)
        for (std::int64_t c = 0; c < n; ++c) u[r * ld + c] = c < r ? 0 : c == r ? w[r] : a[r * ld + c];
    for (std::int64_t i = 0; i < n; ++i) work[i] = 0;
}

// Each left reflection, I + x x^T / (x_i w_i) with x column i of a from the
// diagonal down, is kept as I - tau v v^T with v_i = 1: v below the diagonal,
// tau = -x_i / w_i on it (0: no reflection).
void SVD::keepReflections() {
    const std::int64_t ld = nmax, p = m < n ? m : n;
    for (std::int64_t i = 0; i < p; ++i) {
        const double xi = a[i * ld + i];
        if (w[i] == 0 || xi == 0) {
            a[i * ld + i] = 0;
            continue;
        }
        for (std::int64_t k = i + 1; k < m; ++k) a[k * ld + i] /= xi;
        a[i * ld + i] = -xi / w[i];
    }
}

// Columns p and q of mat (rows rows, stride nmax) become c*p + s*q and c*q - s*p.
void SVD::rotateColumns(double* mat, std::int64_t rows, std::int64_t p, std::int64_t q, double c, double s) const {
    for (std::int64_t r = 0; r < rows; ++r) {
        double* row = mat + r * nmax;
        const double y = row[p], z = row[q];
        row[p] = y * c + z * s;
        row[q] = z * c - y * s;
    }
}

// Implicit QR steps on the bidiagonal (w, work) until every superdiagonal
// value is negligible; rotations go into the columns of V and u.
int SVD::diagonalise(double anorm) {
    // The rotations of one chase go to V and u after the chase, row block by
    // row block: the chase reads neither, and every row sees them in order.
    // Without this scratch they go to V and u one by one.
    double* chase = static_cast<double*>(std::malloc(static_cast<std::size_t>(4 * n) * sizeof(double)));
    int r = chaseBulges(anorm, chase);
    std::free(chase);
    return r;
}

namespace {

typedef double Quad __attribute__((vector_size(32)));

inline void loadQuad(Quad& q, const double* p) { std::memcpy(&q, p, sizeof q); }

inline void storeQuad(double* p, const Quad& q) { std::memcpy(p, &q, sizeof q); }

// Rows of four vectors become their columns.
inline void transpose(Quad& a, Quad& b, Quad& c, Quad& d) {
    const Quad t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const Quad t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6), t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Rotations t = 0 .. count-1 of cs (c, s) on columns first + t and
// first + t + 1 of rows r0 .. r0 + 4K - 1 of mat (row stride ld). Column
// first + t + 1 stays in a register from one rotation to the next; four rows
// share one vector. Blocks of four rows by four rotations are read and
// written as rows of four values and transposed in registers.
template <int K>
[[gnu::always_inline]] inline void rotateRowBlock(double* mat, std::int64_t ld, std::int64_t r0, std::int64_t first,
                                                  std::int64_t count, const double* cs) {
    double* base = mat + r0 * ld + first;
    Quad x[K];
    for (int q = 0; q < K; ++q) {
        const double* r = base + 4 * q * ld;
        x[q] = Quad{r[0], r[ld], r[2 * ld], r[3 * ld]};
    }
    std::int64_t t = 0;
    for (; t + 4 <= count; t += 4) {
        Quad c[4], s[4];
        for (int k = 0; k < 4; ++k) {
            const double ck = cs[2 * (t + k)], sk = cs[2 * (t + k) + 1];
            c[k] = Quad{ck, ck, ck, ck};
            s[k] = Quad{sk, sk, sk, sk};
        }
        for (int q = 0; q < K; ++q) {
            double* r = base + 4 * q * ld + t;
            Quad z0, z1, z2, z3;
            loadQuad(z0, r + 1);
            loadQuad(z1, r + ld + 1);
            loadQuad(z2, r + 2 * ld + 1);
            loadQuad(z3, r + 3 * ld + 1);
            transpose(z0, z1, z2, z3);
            Quad y = x[q];
            Quad p0 = y * c[0] + z0 * s[0];
            y = z0 * c[0] - y * s[0];
            Quad p1 = y * c[1] + z1 * s[1];
            y = z1 * c[1] - y * s[1];
            Quad p2 = y * c[2] + z2 * s[2];
            y = z2 * c[2] - y * s[2];
            Quad p3 = y * c[3] + z3 * s[3];
            x[q] = z3 * c[3] - y * s[3];
            transpose(p0, p1, p2, p3);
            storeQuad(r, p0);
            storeQuad(r + ld, p1);
            storeQuad(r + 2 * ld, p2);
            storeQuad(r + 3 * ld, p3);
        }
    }
    for (; t < count; ++t) {
        const double ct = cs[2 * t], st = cs[2 * t + 1];
        const Quad c = {ct, ct, ct, ct}, s = {st, st, st, st};
        for (int q = 0; q < K; ++q) {
            double* r = base + 4 * q * ld + t;
            const Quad z = {r[1], r[ld + 1], r[2 * ld + 1], r[3 * ld + 1]};
            const Quad y = x[q];
            const Quad p = y * c + z * s;
            x[q] = z * c - y * s;
            r[0] = p[0];
            r[ld] = p[1];
            r[2 * ld] = p[2];
            r[3 * ld] = p[3];
        }
    }
    for (int q = 0; q < K; ++q)
        for (int k = 0; k < 4; ++k) base[(4 * q + k) * ld + count] = x[q][k];
}

}  // namespace

// Rotation t of cs (c, s) acts on columns first + t and first + t + 1 of mat.
VORANT_SVD_CLONES
void SVD::rotateColumnChain(double* mat, std::int64_t rows, std::int64_t first, std::int64_t count,
                            const double* cs) const {
    const std::int64_t ld = nmax;
    std::int64_t r0 = 0;
    for (; r0 + 16 <= rows; r0 += 16) rotateRowBlock<4>(mat, ld, r0, first, count, cs);
    for (; r0 + 4 <= rows; r0 += 4) rotateRowBlock<1>(mat, ld, r0, first, count, cs);
    for (; r0 < rows; ++r0) {
        double* row = mat + r0 * ld + first;
        double y = row[0];
        for (std::int64_t t = 0; t < count; ++t) {
            const double c = cs[2 * t], s = cs[2 * t + 1], z = row[t + 1];
            row[t] = y * c + z * s;
            y = z * c - y * s;
        }
        row[count] = y;
    }
}

int SVD::chaseBulges(double anorm, double* chase) {
    for (std::int64_t k = n - 1; k >= 0; --k) {
        for (int its = 0;; ++its) {
            // Split: work[0] is 0, so the search ends at l = 0 at the latest.
            std::int64_t l = k;
            bool cancel = true;
            for (; l >= 0; --l) {
                if (l == 0 || std::fabs(work[l]) + anorm == anorm) {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[l - 1]) + anorm == anorm) break;
            }
            if (cancel) {
                const std::int64_t nm = l - 1;
                double c = 0, s = 1;
                for (std::int64_t i = l; i <= k; ++i) {
                    const double f = s * work[i];
                    work[i] = c * work[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    const double g = w[i];
                    double h = pythag(f, g);
                    w[i] = h;
                    h = 1 / h;
                    c = g * h;
                    s = -f * h;
                    rotateColumns(u, n, nm, i, c, s);
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0) {
                    w[k] = -z;
                    for (std::int64_t j = 0; j < n; ++j) v[j * nmax + k] = -v[j * nmax + k];
                }
                break;
            }
            if (its == 30) return static_cast<int>(k + 1);
            // Shift from the trailing 2 x 2 minor, then one chase of the bulge.
            double x = w[l];
            const std::int64_t nm = k - 1;
            double y = w[nm];
            double g = work[nm];
            double h = work[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
            g = pythag(f, 1);
            f = ((x - z) * (x + z) + h * ((y / (f + svdSign(g, f))) - h)) / x;
            double c = 1, s = 1;
            for (std::int64_t j = l; j <= nm; ++j) {
                const std::int64_t i = j + 1;
                g = work[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                work[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                if (chase) {
                    chase[2 * n + 2 * (j - l)] = c;
                    chase[2 * n + 2 * (j - l) + 1] = s;
                } else {
                    rotateColumns(v, n, j, i, c, s);
                }
                z = pythag(f, h);
                w[j] = z;
                if (z != 0) {
                    z = 1 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                if (chase) {
                    chase[2 * (j - l)] = c;
                    chase[2 * (j - l) + 1] = s;
                } else {
                    rotateColumns(u, n, j, i, c, s);
                }
            }
            if (chase) {
                rotateColumnChain(v, n, l, k - l, chase + 2 * n);
                rotateColumnChain(u, n, l, k - l, chase);
            }
            if (!std::isfinite(f) || !std::isfinite(x)) return static_cast<int>(k + 1);
            work[l] = 0;
            work[k] = f;
            w[k] = x;
        }
    }
    return 0;
}

void SVD::moveColumn(std::int64_t from, std::int64_t to) {
    w[to] = w[from];
    for (std::int64_t r = 0; r < n; ++r) u[r * nmax + to] = u[r * nmax + from];
    for (std::int64_t r = 0; r < n; ++r) v[r * nmax + to] = v[r * nmax + from];
}

std::int64_t SVD::truncate(double tol) {
    if (state != 1) return -1;
    std::int64_t kept = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        keep[k] = w[k] > tol ? 1 : 0;
        kept += keep[k];
    }
    keep[n] = 0;
    if (kept < n) {
        std::int64_t to = 0;
        for (std::int64_t k = 0; k < n; ++k) {
            if (!keep[k]) continue;
            if (to != k) moveColumn(k, to);
            ++to;
        }
        for (std::int64_t k = 0; k < n; ++k) keep[k] = k < kept ? 1 : 0;
    }
    rank = kept;
    state = 2;
    return rank;
}

int SVD::solve(double* x, const double* b) const {
    if (state != 2) return -1;
    for (std::int64_t k = 0; k < rank; ++k)
        if (w[k] == 0) return 1;
    // U^T b: the reflections of a from the first to the last, then the rotations.
    double* t = static_cast<double*>(std::malloc(static_cast<std::size_t>(m > 0 ? m : 1) * sizeof(double)));
    if (!t) return 2;
    std::memcpy(t, b, static_cast<std::size_t>(m) * sizeof(double));
    const std::int64_t p = m < n ? m : n;
    for (std::int64_t i = 0; i < p; ++i) reflect(a, nmax, m, i, t);
    for (std::int64_t i = 0; i < n; ++i) x[i] = 0;
    for (std::int64_t k = 0; k < rank; ++k) {
        double s = 0;
        for (std::int64_t r = 0; r < p; ++r) s += u[r * nmax + k] * t[r];
        s /= w[k];
        for (std::int64_t i = 0; i < n; ++i) x[i] += v[i * nmax + k] * s;
    }
    std::free(t);
    return 0;
}

int SVD::multiplyU(const double* z, double* y) const {
    if (state == 0) return -1;
    multiplyLeft(m, n, nmax, a, u, state == 2 ? rank : n, z, y);
    return 0;
}
