// Least-squares table adjustment (design matrix, Golub-Reinsch decomposition,
// truncation and update) on the generated tables of R rows x C columns:
// m = R * C cells by n = R + 1 conditions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/svd.h"
#include "lsqproblems.h"

namespace {

// The published checksums of the generator (seed 1, kernel form).
void verifyChecksums() {
    struct Sums {
        std::int64_t rows;
        double cells, rowTargets, weights, total;
    };
    // Written with 17 significant digits, enough to restore a double exactly. The row target sum
    // and the total differ only in the last digits, so each has its own entry.
    const Sums sums[] = {
        {100, 48706.572675349678, 48507.330746615749, 10.058217438956495, 48507.330746615742},
        {400, 197861.28929744751, 197666.99367878132, 10.039322825537111, 197666.99367878135},
    };
    for (const Sums& s : sums) {
        const lsqbench::Problem p = lsqbench::generate(s.rows, 10, false);
        // Compared exactly, without tolerance: a change in the last bit of the generator's output
        // or of the summing order already counts as a difference.
        if (lsqbench::sum(p.cells) != s.cells || lsqbench::sum(p.rowTargets) != s.rowTargets ||
            lsqbench::sum(p.weights) != s.weights || p.total != s.total) {
            std::fprintf(stderr, "svd_bench: checksums of %lld x 10 differ: %.17g %.17g %.17g %.17g\n",
                         static_cast<long long>(s.rows), lsqbench::sum(p.cells), lsqbench::sum(p.rowTargets),
                         lsqbench::sum(p.weights), p.total);
            std::exit(1);
        }
    }
}

void BM_Adjustment(benchmark::State& state) {
    const std::int64_t rows = state.range(0), cols = state.range(1);
    const lsqbench::Problem p = lsqbench::generate(rows, cols, false);
    // One condition per row sum plus one for the weighted total: 26 x 4 gives 104 cells and 27
    // conditions.
    TableDims dims{rows, cols, rows * cols, rows + 1};
    TableData t;
    SVDData s;
    if (allocTableData(&dims, &t) || allocSVDData(&dims, &s)) {
        state.SkipWithError("allocation failed");
        return;
    }
    double maxRowError = 0, totalError = 0;
    for (auto _ : state) {
        // The solution is written into t.cells, so each round must start from the unadjusted
        // table. These copies are part of the measured time.
        std::copy(p.cells.begin(), p.cells.end(), t.cells);
        std::copy(p.rowTargets.begin(), p.rowTargets.end(), t.rowTargets);
        std::copy(p.weights.begin(), p.weights.end(), t.colWeights);
        t.total = p.total;
        buildDesignMatrix(&dims, &t, &s);
        SVD svd(dims.ncells, dims.nconstraints, s.a, s.u, s.v, s.w, s.work, s.keep);
        if (svd.golubReinsch() != 0) {
            state.SkipWithError("no convergence");
            break;
        }
        // The cut-off is relative to s.scale, not absolute. Truncation has to follow a successful
        // decomposition, and the rank it returns steers the update.
        const std::int64_t rank = svd.truncate(1e-12 * s.scale);
        applySVDSolution(&dims, &t, &s, rank);
        benchmark::DoNotOptimize(t.cells[0]);
    }
    // Checks the cells left by the last round, so it must run before freeTableData.
    double weighted = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        double r = 0;
        for (std::int64_t j = 0; j < cols; ++j) {
            // Cells lie row by row: with 4 columns, row 2 and column 3 is index 11.
            r += t.cells[i * cols + j];
            weighted += t.cells[i * cols + j] * p.weights[j];
        }
        // Keeps the worst relative deviation over the rows; a row target of zero would make the
        // division meaningless.
        maxRowError = std::fmax(maxRowError, std::fabs(r - p.rowTargets[i]) / p.rowTargets[i]);
    }
    totalError = std::fabs(weighted - p.total) / p.total;
    const double n = static_cast<double>(dims.nconstraints), m = static_cast<double>(dims.ncells);
    // Computed from the dimensions, not measured. For 400 x 10, m = 4000 and n = 401, which gives
    // about 13.5 MiB, nearly all of it from m * n.
    state.counters["MiB"] = (m * n + n * n + 5 * n) * sizeof(double) / 1048576.0 +
                            static_cast<double>(dims.ncells + dims.nrows + dims.ncols) * sizeof(double) / 1048576.0;
    state.counters["rowErr"] = maxRowError;
    state.counters["totalErr"] = totalError;
    freeTableData(&t);
    freeSVDData(&s);
}
BENCHMARK(BM_Adjustment)
    ->Args({26, 4})
    ->Args({50, 10})
    ->Args({100, 10})
    ->Args({200, 10})
    ->Args({400, 10})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Runs ahead of the benchmarks, so a generator that yields other tables ends the program with
    // status 1 before anything is timed.
    verifyChecksums();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows; whatever is left over is reported and stops the
    // run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
