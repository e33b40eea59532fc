// Reads a start population of 404,000 rows (1,000 areas x 2 population
// groups x 2 sex groups x 101 ages, plain numbers) into dense and into
// sparse four-index storage. The table is generated into a temporary data
// directory at start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "data/fnread.h"
#include "data/fnreadtyped.h"
#include "data/fntable.h"
#include "model/modell.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAreas = 1000, kBG = 2, kGG = 2, kAges = 101;
constexpr std::int64_t kRows = std::int64_t{kAreas} * kBG * kGG * kAges;
constexpr char kDesc[] = "C.BGEM\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

std::int64_t areaCode(int i) { return 5000000 + 37 * std::int64_t{i}; }

// The start population of 2015 ("gem2015.csv") with persons 0..499 per cell.
void writePopulation(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + file.string());
    std::fputs("# start population: year;area;BG;GG;age;persons\n", f);
    std::uint32_t x = 12345;
    for (int a = 0; a < kAreas; ++a)
        for (int b = 1; b <= kBG; ++b)
            for (int g = 1; g <= kGG; ++g)
                for (int age = 0; age < kAges; ++age) {
                    x = x * 1664525u + 1013904223u;
                    std::fprintf(f, "2015;%lld;%d;%d;%d;%u\n", static_cast<long long>(areaCode(a)), b, g, age,
                                 (x >> 8) % 500);
                }
    std::fclose(f);
}

// A data directory holding the table, the file table for 2016 and a reference
// table of the 1,000 areas.
struct Model {
    fs::path dir;
    Model() {
        dir = fs::temp_directory_path() / ("vorant_read_bench_" + std::to_string(getpid()));
        fs::create_directories(dir / "run");
        writePopulation(dir / "gem2015.csv");
        C.datenVerzeichnis = dir.string() + "/";
        C.version = "run";
        C.JAHR = C.STARTJAHR = 2016;
        C.AUSGABE_PROTOKOLL = 0;
        fnInitTable();
        for (int a = 0; a < kAreas; ++a) {
            ReftypSatz r;
            r.GKZ = areaCode(a);
            C.reftypSaetze.push_back(r);
            C.gkzBenutzt[r.GKZ] = 0;
        }
        C.cutUnit = 1;
        C.NGZ = kAreas;
        C.NBG = kBG;
        C.NGG = kGG;
        C.NAG = kAges;
    }
    ~Model() { fs::remove_all(dir); }
};

Model& model() {
    static Model m;
    return m;
}

void check(benchmark::State& state, const FnReadResult& r) {
    if (r.count <= 0 || r.count > kRows) state.SkipWithError("unexpected count");
}

// Reads the table into dense storage with reader (fnReadNXXF4: cell by cell,
// duplicate and missing-cell checks on; fnReadSparse4: rows added, the
// kernel's usual path).
template <FnReadResult* (*reader)(FnReadResult*, int, NXXF4&, int, int)>
void BM_ReadIntoDense(benchmark::State& state) {
    model();
    setSparse(0);
    NXXF4 a;
    dimNXXF4(a, kAreas, kBG, kGG, kAges, 0, kDesc);
    FnReadResult r;
    for (auto _ : state) {
        reader(&r, 1, a, 1, 3);
        benchmark::DoNotOptimize(r.sum);
    }
    check(state, r);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadIntoDense<fnReadNXXF4>)->Name("BM_ReadDense")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntoDense<fnReadSparse4>)->Name("BM_ReadSparse4IntoDense")->Unit(benchmark::kMillisecond);

// Sparse storage: the map is emptied before each read (not timed).
void BM_ReadSparse4IntoSparse(benchmark::State& state) {
    model();
    setSparse(1);
    NXXF4 a;
    FnReadResult r;
    for (auto _ : state) {
        state.PauseTiming();
        dimNXXF4(a, kAreas, kBG, kGG, kAges, 0, kDesc);
        state.ResumeTiming();
        fnReadSparse4(&r, 1, a, 1, 3);
        benchmark::DoNotOptimize(r.sum);
    }
    check(state, r);
    setSparse(0);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadSparse4IntoSparse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
