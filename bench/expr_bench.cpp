// Compiles a typical cell expression once and runs it for many rows.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "expr/compiler.h"
#include "expr/machine.h"

static void BM_ExprRunCell(benchmark::State& state) {
    ExprParser p;
    exprInit(&p, nullptr);
    exprCompile(&p, "max(0 line($2 0.25 1.5)*if(gt($1 2) 2 1) - $3/4) + 0.5*(1+$2)");
    std::int64_t row[7] = {1, 20, 3, 0, 0, 0, 0};
    double sum = 0;
    for (auto _ : state) {
        row[0] = (row[0] + 1) & 7;
        sum += exprRun(&p, row, 3, 0);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExprRunCell);

static void BM_ExprCompileCell(benchmark::State& state) {
    ExprParser p;
    exprInit(&p, nullptr);
    for (auto _ : state) {
        exprCompile(&p, "max(0 line($2 0.25 1.5)*if(gt($1 2) 2 1) - $3/4) + 0.5*(1+$2)");
        benchmark::DoNotOptimize(p.code.data());
        exprClearStrings();  // the table readers do this after each table
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExprCompileCell);

BENCHMARK_MAIN();
