// The table tool's adjustment (row sums kept, weighted total from the column
// targets) on generated tables in the tool's form: the household-size
// problem of 26 x 4 and tables of 100 x 10 and 400 x 10.
#include <benchmark/benchmark.h>

#include "lsqproblems.h"
#include "tools/orvelt.h"

namespace {

void BM_OrveltAdjust(benchmark::State& state) {
    const lsqbench::Problem p = lsqbench::generate(state.range(0), state.range(1), true);
    OrveltTable t{p.rows, p.cols, {}, p.colTargets, {}};
    for (auto _ : state) {
        t.cells = p.cells;
        if (orveltAdjust(t) != OrveltFit::Ok) {
            state.SkipWithError("adjustment failed");
            break;
        }
        benchmark::DoNotOptimize(t.cells.data());
    }
}
BENCHMARK(BM_OrveltAdjust)->Args({26, 4})->Args({100, 10})->Args({400, 10})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
