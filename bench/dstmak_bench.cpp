// The makro mode of the statistics-record tool on a generated stock file of
// 1,000,000 records (2,000 areas, two groups, two sexes, ages 0..99):
// records per second. The data folder is generated at start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/os.h"
#include "benchrun.h"
#include "records/satz.h"
#include "tools/dstmak.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1000000;

// Overwrites one field in place: position counts from 1, and the value is zero-padded to the
// field's length, so 1 in a field of length 3 becomes "001". The value must fit that length, or
// the replacement would lengthen the record and shift the later fields.
void setze(std::string& s, const char* name, long long value) {
    const SatzFeld& f = dstFeld(name);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", f.length, value);
    s.replace(static_cast<size_t>(f.position - 1), static_cast<size_t>(f.length), buf);
}

// <root>/work with App/, the data folder <root>/dst and the application INI.
struct Folder {
    fs::path root;
    Folder() {
        root = fs::temp_directory_path() / ("vorant_dstmak_bench_" + std::to_string(getpid()));
        dstmakFolders(root);
        std::FILE* f = std::fopen((root / "dst" / "dstbest2019.txt").c_str(), "w");
        std::uint32_t x = 12345;
        // One buffer serves all records: fields set before the loop stay constant, the loop
        // rewrites only five.
        std::string s(kSatzLaenge, ' ');
        setze(s, "R01", 1);
        setze(s, "W01", 1);
        setze(s, "Z02", 20191231);
        for (int i = 0; i < kRecords; ++i) {
            // The fixed seed and unsigned wraparound make the same file on every run.
            x = x * 1664525u + 1013904223u;
            // Remainders 0..1999 give area codes 1000..2999.
            setze(s, "R02", 1000 + (x >> 8) % 2000);
            setze(s, "P02", 1 + (x >> 4) % 2);
            setze(s, "P05", (x >> 6) % 3 == 0 ? 1 : 0);
            setze(s, "A01", (x >> 12) % 100);
            setze(s, "ANSTI", (x >> 20) % 50 == 0 ? 1 : 0);
            std::fputs(s.c_str(), f);
            std::fputc('\n', f);
        }
        std::fclose(f);
        fs::current_path(root / "work");
    }
    ~Folder() {
        // The error_code overloads keep a failed cleanup from throwing out of the destructor.
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root, ec);
    }
};

void BM_MakroStock(benchmark::State& state) {
    // Static, so the file is generated once, before the timed loop, and removed at exit.
    static Folder folder;
    std::string mode = "makro";
    char* argv[] = {mode.data(), nullptr};
    for (auto _ : state) {
        // The constructor does the run; exitCode carries its result.
        Dstmak tool(1, argv);
        if (exitCode != 0) state.SkipWithError("dstmak makro failed");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_MakroStock)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
