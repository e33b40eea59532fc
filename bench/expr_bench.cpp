// Expression language over a table of 1,000,000 rows: a typical value cell
// (a few operators, a variable, a built-in call and the row's indices)
// compiled and run for every row, run alone for every row, and a plain
// number cell, which exprCompile turns into one NUM without tokenizing.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "expr/compiler.h"
#include "expr/machine.h"
#include "model/modell.h"

namespace {

constexpr std::int64_t kRows = 1000000;
const char* const kCell = "$GPAR*2 + max($1 $2)/4 - 0.5";
const char* const kNumber = "12.5";

void setUp(ExprParser& p) {
    C.GPAR = 0.75;
    exprInit(&p, nullptr);
}

// Row values as a table reader hands them over.
void fillRow(std::int64_t* row, std::int64_t i) {
    row[0] = i & 15;
    row[1] = i % 7;
}

void finish(benchmark::State& state, double sum) {
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["ns/row"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every row brings its own cell text: compile it, then run it.
void BM_CellCompileAndRunPerRow(benchmark::State& state) {
    ExprParser p;
    setUp(p);
    std::int64_t row[7] = {};
    double sum = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kRows; ++i) {
            fillRow(row, i);
            exprCompile(&p, kCell);
            sum += exprRun(&p, row, 2, 0);
        }
        exprClearStrings();  // the table readers do this at the end of a table
    }
    finish(state, sum);
}
BENCHMARK(BM_CellCompileAndRunPerRow)->Unit(benchmark::kMillisecond);

// One cell expanded to many rows: compiled once, run for every row.
void BM_CellRunPerRow(benchmark::State& state) {
    ExprParser p;
    setUp(p);
    exprCompile(&p, kCell);
    std::int64_t row[7] = {};
    double sum = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kRows; ++i) {
            fillRow(row, i);
            sum += exprRun(&p, row, 2, 0);
        }
    }
    finish(state, sum);
    exprClearStrings();
}
BENCHMARK(BM_CellRunPerRow)->Unit(benchmark::kMillisecond);

// A plain number cell: the whole-text shortcut of exprCompile, then the run.
void BM_NumberShortcutPerRow(benchmark::State& state) {
    ExprParser p;
    setUp(p);
    double sum = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kRows; ++i) {
            exprCompile(&p, kNumber);
            sum += exprRun(&p, nullptr, 0, 0);
        }
    }
    finish(state, sum);
}
BENCHMARK(BM_NumberShortcutPerRow)->Unit(benchmark::kMillisecond);

// The same number through the tokenizer and parser, for comparison.
void BM_NumberTokenizedPerRow(benchmark::State& state) {
    ExprParser p;
    setUp(p);
    double sum = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kRows; ++i) {
            exprCompile(&p, "(12.5)");
            sum += exprRun(&p, nullptr, 0, 0);
        }
    }
    finish(state, sum);
}
BENCHMARK(BM_NumberTokenizedPerRow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
