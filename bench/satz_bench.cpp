// A large record file: the example's stock file (36 records) repeated 20,000
// times, 252 MB, and the same records with lone CRs as line ends. The record
// reader alone (bytes per second) on each, and the makro mode of the
// statistics-record tool on the first. The folder is made at start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/os.h"
#include "benchrun.h"
#include "records/satz.h"
#include "tools/dstmak.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWiederholungen = 20000;

// <root>/work with App/, the data folder <root>/dst and the application INI.
struct Ordner {
    fs::path root, datei, dateiCr;
    std::uint64_t bytes = 0, saetze = 0;
    Ordner() {
        root = fs::temp_directory_path() / ("vorant_satz_bench_" + std::to_string(getpid()));
        dstmakFolders(root);
        std::ifstream ein(fs::path(VORANT_SOURCE_DIR) / "examples" / "dstmak" / "data" / "dstbest2019.txt",
                          std::ios::binary);
        const std::string beispiel((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
        std::string beispielCr = beispiel;
        std::replace(beispielCr.begin(), beispielCr.end(), '\n', '\r');
        datei = root / "dst" / "dstbest2019.txt";
        dateiCr = root / "dstbest2019_cr.txt";
        std::ofstream aus(datei, std::ios::binary), ausCr(dateiCr, std::ios::binary);
        for (int i = 0; i < kWiederholungen; ++i) {
            aus << beispiel;
            ausCr << beispielCr;
        }
        bytes = beispiel.size() * std::uint64_t{kWiederholungen};
        for (char c : beispiel) saetze += c == '\n';
        saetze *= kWiederholungen;
        fs::current_path(root / "work");
    }
    ~Ordner() {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root, ec);
    }
};

Ordner& ordner() {
    static Ordner o;
    return o;
}

// The record reader alone on the file that datei names.
void BM_SatzLeser(benchmark::State& state, fs::path Ordner::*datei) {
    Ordner& o = ordner();
    const SatzFeld& a01 = dstFeld("A01");
    for (auto _ : state) {
        std::FILE* f = std::fopen((o.*datei).c_str(), "rb");
        std::uint64_t n = 0;
        std::int64_t summe = 0;
        {
            SatzLeser rd(f);
            while (const char* s = rd.naechster()) {
                ++n;
                summe += satzFeldInt(a01, s);
            }
            if (rd.lesefehler()) state.SkipWithError("read fault");
        }
        std::fclose(f);
        if (n != o.saetze) state.SkipWithError("records lost");
        benchmark::DoNotOptimize(summe);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * o.bytes));
}
BENCHMARK_CAPTURE(BM_SatzLeser, lf, &Ordner::datei)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_SatzLeser, lone_cr, &Ordner::dateiCr)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MakroBeispiel(benchmark::State& state) {
    Ordner& o = ordner();
    std::string mode = "makro";
    char* argv[] = {mode.data(), nullptr};
    for (auto _ : state) {
        Dstmak tool(1, argv);
        if (exitCode != 0) state.SkipWithError("dstmak makro failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * o.saetze));
}
BENCHMARK(BM_MakroBeispiel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
