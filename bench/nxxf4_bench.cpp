// Four-index storage at city scale: 1,000 areas x 2 population groups x
// 2 sex groups x 101 ages, dense and sparse, fully filled and 5% filled.
// Argument: 0 dense full, 1 sparse full, 2 sparse 5%, 3 dense 5%.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "model/nxxf4.h"

namespace {

// Each benchmark looks up its case from the run argument, switches the storage mode and prepares
// its data before the timed loop starts. The cells come from a generator with a fixed seed, so
// dense and sparse runs of the same filling work on identical values. Filling is timed in the
// first benchmark and is untimed set-up in the others. The storage mode is global state, so it has
// to be set before an array is dimensioned and stay set while the array is in use.
constexpr int kAreas = 1000, kBG = 2, kGG = 2, kAges = 101;
const char kDesc[] = "BENCH\0" "C.NGZ\0" "C.NBG\0" "C.NGG\0" "C.NAG\0";

struct Cell {
    int i1, i2, i3, i4;
    double v;
};

// The filled cells in index order: all of them, or about every twentieth.
std::vector<Cell> cells(bool fivePercent) {
    std::mt19937 g(42);
    std::vector<Cell> out;
    for (int i = 0; i < kAreas; ++i)
        for (int b = 0; b < kBG; ++b)
            for (int s = 0; s < kGG; ++s)
                for (int a = 0; a < kAges; ++a) {
                    // Drawn before the skip, so a cell gets the same number in the full and the 5%
                    // run.
                    const unsigned r = g();
                    if (fivePercent && r % 20 != 0) continue;
                    // The 0.25 keeps every stored value above zero. For r = 4020 the cell passes
                    // the 5% test (4020 % 20 = 0) and gets 0.25 + 20 / 97, about 0.456.
                    out.push_back({i, b, s, a, 0.25 + (r % 4000) / 97.0});
                }
    return out;
}

struct Config {
    int sparse;
    bool fivePercent;
    const char* label;
};

Config config(const benchmark::State& state) {
    static const Config configs[] = {
        {0, false, "dense full"}, {1, false, "sparse full"}, {1, true, "sparse 5%"}, {0, true, "dense 5%"}};
    // The argument indexes the table unchecked, so its order and length must match DenseRange(0,
    // 3) below.
    return configs[state.range(0)];
}

// Sets the storage mode for one benchmark and back to dense after it.
struct Mode {
    // Declare it before the arrays: destruction runs in reverse, so they are gone before the mode
    // returns to dense.
    explicit Mode(int sparse) { setSparse(sparse); }
    ~Mode() { setSparse(0); }
};

void fillArray(NXXF4& a, const std::vector<Cell>& cs) {
    dimNXXF4(a, kAreas, kBG, kGG, kAges, 0.0, kDesc);
    for (const Cell& c : cs) setNXXF4(a, c.i1, c.i2, c.i3, c.i4, c.v);
}

void BM_NXXF4Fill(benchmark::State& state) {
    const Config c = config(state);
    Mode m(c.sparse);
    const std::vector<Cell> cs = cells(c.fivePercent);
    NXXF4 a;
    for (auto _ : state) {
        fillArray(a, cs);
        benchmark::ClobberMemory();
    }
    state.SetLabel(c.label);
    // Counts filled cells, not array slots: 404,000 when full, about 20,200 at 5%.
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(cs.size()));
}

void BM_NXXF4Sum(benchmark::State& state) {
    const Config c = config(state);
    Mode m(c.sparse);
    NXXF4 a;
    fillArray(a, cells(c.fivePercent));
    for (auto _ : state) benchmark::DoNotOptimize(sumNXXF4(a));
    state.SetLabel(c.label);
}

void BM_NXXF4Scale(benchmark::State& state) {
    const Config c = config(state);
    Mode m(c.sparse);
    NXXF4 a;
    fillArray(a, cells(c.fivePercent));
    double f = 2.0;
    for (auto _ : state) {
        scaleNXXF4(a, f);
        // Without the alternation, repeated doubling would overflow to infinity after about a
        // thousand rounds.
        f = 1.0 / f;  // 2 and 0.5 in turn keep the values exact
        benchmark::ClobberMemory();
    }
    state.SetLabel(c.label);
}

void BM_NXXF4RoundCarry(benchmark::State& state) {
    const Config c = config(state);
    Mode m(c.sparse);
    NXXF4 filled;
    fillArray(filled, cells(c.fivePercent));
    NXXF4 a;
    for (auto _ : state) {
        state.PauseTiming();
        // Rounding works on a copy, so filled keeps its fractions for the next round; the copying
        // falls inside the pause.
        a.storage = std::make_shared<NXXF4Storage>(*filled.storage);  // fractional values again
        state.ResumeTiming();
        roundCarryNXXF4(a, 0.0);
        benchmark::ClobberMemory();
    }
    state.SetLabel(c.label);
}

void BM_NXXF4Traverse(benchmark::State& state) {
    const Config c = config(state);
    Mode m(c.sparse);
    NXXF4 a;
    fillArray(a, cells(c.fivePercent));
    for (auto _ : state) {
        double acc = 0;
        // Using all four indices and the value keeps the compiler from dropping any of them; x + 1
        // lets age 0 count too.
        forEachNXXF4(a, [&](int i, int b, int s, int x, double& v) { acc += v * (x + 1) + (i + b + s); });
        benchmark::DoNotOptimize(acc);
    }
    state.SetLabel(c.label);
}

}  // namespace

BENCHMARK(BM_NXXF4Fill)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NXXF4Sum)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NXXF4Scale)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NXXF4RoundCarry)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NXXF4Traverse)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
