// The demo town of examples/demo (new building, demolition, internal
// migration with balancing) as a Monte-Carlo run over many seeds against the
// deterministic run: the mean total population of every year must lie within
// 0.5 % of the deterministic total. Reports the largest relative deviation of
// the mean ("max_dev_pct"), that of the last year ("last_dev_pct"), the
// spread of the last year over the seeds ("last_sd") and the seeds run.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchrun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeeds = 200;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The demo's data in a work folder; the flow file, the cell movements,
// charts and time series are off (they do not change the population).
struct Folder {
    fs::path root, data;
    std::string ini;
    Folder() {
        root = fs::temp_directory_path() / ("vorant_montecarlo_bench_" + std::to_string(getpid()));
        data = root / "work/data";
        fs::create_directories(root / "config/vorant");
        fs::create_directories(root / "work");
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", root / "work/App");
        write(root / "config/vorant/vorant.ini",
              "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\n"
              "Spaltentrennzeichen=;\n");
        fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", data, fs::copy_options::recursive);
        ini = slurp(data / "demo.ini");
        for (auto [key, value] : {std::pair{"PLOT_DATEN", "0"}, {"AUSGABE_BINNEN_MATRIX", "0"}, {"ABEW", "0"},
                                  {"RUNZR", "0"}})
            ini = std::regex_replace(ini, std::regex("\n" + std::string(key) + "=[^\n]*"),
                                     "\n" + std::string(key) + "=" + value);
    }
    ~Folder() { fs::remove_all(root); }
};

// The total population of every year of one run (seed 0: deterministic).
std::map<int, double> run(Folder& f, int seed) {
    write(f.data / "demo.ini", f.ini + "[NOTIZ]\n000=!option($MONTE_CARLO " + std::to_string(seed) + ")\n");
    fs::remove_all(f.data / "demo");
    const pid_t pid = startVorant((f.root / "work").string(), (f.root / "config").string(), {"vorcor", "-v", "demo"});
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("seed " + std::to_string(seed) + ": the run failed");
    std::map<int, double> totals;
    std::istringstream in(slurp(f.data / "demo/pyramid.csv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("\xEF\xBB\xBF", 0) == 0) continue;
        const std::size_t cut = line.rfind(';');
        totals[std::stoi(line)] += std::stod(line.substr(cut + 1));
    }
    return totals;
}

void BM_MonteCarloMean(benchmark::State& state) {
    Folder f;
    for (auto _ : state) {
        const std::map<int, double> expected = run(f, 0);
        std::map<int, double> sum, squares;
        for (int seed = 2; seed < 2 + kSeeds; ++seed)
            for (const auto& [year, total] : run(f, seed)) {
                sum[year] += total;
                squares[year] += total * total;
            }
        double worst = 0;
        for (const auto& [year, total] : expected)
            worst = std::max(worst, std::fabs(sum[year] / kSeeds - total) / total * 100);
        const int last = expected.rbegin()->first;
        const double mean = sum[last] / kSeeds;
        state.counters["max_dev_pct"] = worst;
        state.counters["last_dev_pct"] = (mean - expected.at(last)) / expected.at(last) * 100;
        state.counters["last_sd"] = std::sqrt(std::max(0.0, squares[last] / kSeeds - mean * mean));
        state.counters["seeds"] = kSeeds;
        if (worst > 0.5) state.SkipWithError("mean total population more than 0.5 % off the deterministic run");
    }
}

}  // namespace

BENCHMARK(BM_MonteCarloMean)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
