// The time-series joiner over 30 years of a generated city run: 1,000 areas
// x 2 population groups x 2 sex groups x 101 ages per year, 12,120,000 lines
// in all, generated into a temporary data directory at start-up. Measured in
// copy mode ("$i" five times) and with 5-year age groups (AG "/5").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/appini.h"
#include "data/zrgem.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAreas = 1000, kBG = 2, kGG = 2, kAges = 101;
constexpr int kFirstYear = 2020, kYears = 30;
constexpr std::int64_t kLines = std::int64_t{kAreas} * kBG * kGG * kAges * kYears;

// "gem<year>.csv" for every year, persons with three decimals.
void writeYear(const fs::path& file, int year) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + file.string());
    const char sep = csvSeparator()[0];
    std::fputs("#year;area;BG;GG;age;persons\n", f);
    std::uint32_t x = 12345u + static_cast<std::uint32_t>(year);
    for (int a = 0; a < kAreas; ++a)
        for (int b = 1; b <= kBG; ++b)
            for (int g = 1; g <= kGG; ++g)
                for (int age = 0; age < kAges; ++age) {
                    x = x * 1664525u + 1013904223u;
                    std::fprintf(f, "%d%c%lld%c%d%c%d%c%d%c%u.%03u\n", year, sep, 5000000 + 37LL * a, sep, b,
                                 sep, g, sep, age, sep, (x >> 8) % 500, (x >> 4) % 1000);
                }
    std::fclose(f);
}

struct Run {
    fs::path dir;
    Run() {
        dir = fs::temp_directory_path() / ("vorant_zrgem_bench_" + std::to_string(getpid()));
        fs::create_directories(dir / "run");
        for (int y = 0; y < kYears; ++y)
            writeYear(dir / "run" / ("gem" + std::to_string(kFirstYear + y) + ".csv"), kFirstYear + y);
    }
    ~Run() { fs::remove_all(dir); }
};

Run& run() {
    static Run r;
    return r;
}

// Console lines go to /dev/null while the joiner runs.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void BM_Zrgem(benchmark::State& state, std::vector<std::string> specs) {
    const std::string dir = run().dir.string() + "/";
    for (auto _ : state) {
        int rc;
        {
            QuietStdout quiet;
            rc = zrgem("zr", specs, dir, "run", kFirstYear, 0, kFirstYear + kYears - 1, 0, "");
        }
        if (rc != 0) state.SkipWithError("zrgem failed");
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(kLines * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["output MB"] = static_cast<double>(fs::file_size(run().dir / "run/zr.csv")) / 1e6;
}
BENCHMARK_CAPTURE(BM_Zrgem, copy, std::vector<std::string>(5, "$i"))->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Zrgem, ag5, std::vector<std::string>{"$i", "$i", "$i", "$i", "/5"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
