// The demo town of examples/demo as a Monte-Carlo run over many seeds against
// the deterministic run: the mean over the seeds of the last year's population
// of every area, every 10-year age band and the total must lie within a few
// standard errors of the deterministic forecast. Three models: the demo as
// shipped (new building, demolition, internal migration with balancing),
// without group change, building and balancing (switches W0 D0 E0 P0), and
// the demo with every area its own internal, in- and out-migration type
// (tests/e2e/fixtures/mc-small-types), whose small type sums hold the
// negative cells of the draws.
// Reports z = (mean - deterministic) / standard error of the mean for the
// total ("total_z"), the largest |z| ("max_abs_z"), the number of groups
// beyond 3 ("beyond_3") of all ("groups"), the seeds, the smallest and
// largest cell of any year of any seed ("min_cell", "max_cell") and the
// longest run ("slowest_s"), and prints every group's line (a group held at
// an upper bound is shown, not judged). Fails when a run
// fails or runs past 60 s, a cell lies below -10 or above the town's start
// total, a |z| exceeds 4, or more than one group and more than 5 % of the
// groups exceed 3 (of 23 groups, one in 16 runs of an unbiased forecast has
// one beyond 3 by chance).
// The seeds run as separate processes, up to the number of cores at once.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchrun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeeds = 300;
constexpr int kFirstSeed = 101;
constexpr double kLongestRun = 60;  // seconds
constexpr double kLowestCell = -10;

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

std::string setKey(const std::string& ini, const std::string& key, const std::string& value) {
    const std::regex line("\n" + key + "=[^\n]*");
    if (!std::regex_search(ini, line)) throw std::runtime_error("the demo's model INI has no key " + key);
    return std::regex_replace(ini, line, "\n" + key + "=" + value);
}

// One work folder per process slot, each with the demo's data; the flow
// file, cell movements, charts and time series are off (they do not change
// the population).
using Switches = std::vector<std::pair<std::string, std::string>>;

// A model: the demo's switches changed, input tables in place of the demo's,
// and groups whose z is shown but not judged.
struct Layout {
    Switches switches;
    std::vector<std::string> tables;  // below the source folder
    std::vector<std::string> capped;
};

struct Folders {
    fs::path root;
    std::string ini;
    std::vector<std::string> tables;
    explicit Folders(const Layout& layout) : tables(layout.tables) {
        const Switches& switches = layout.switches;
        root = fs::temp_directory_path() / ("vorant_montecarlo_bench_" + std::to_string(getpid()));
        fs::create_directories(root / "config/vorant");
        write(root / "config/vorant/vorant.ini",
              "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\n"
              "Spaltentrennzeichen=;\n");
        ini = slurp(VORANT_SOURCE_DIR "/examples/demo/data/demo.ini");
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{
                 {"PLOT_DATEN", "0"}, {"AUSGABE_BINNEN_MATRIX", "0"}, {"ABEW", "0"}, {"RUNZR", "0"}})
            ini = setKey(ini, key, value);
        for (const auto& [key, value] : switches) ini = setKey(ini, key, value);
    }
    ~Folders() { fs::remove_all(root); }

    fs::path work(int slot) {
        const fs::path w = root / ("work" + std::to_string(slot));
        if (!fs::exists(w)) {
            fs::create_directories(w);
            fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", w / "App");
            fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", w / "data", fs::copy_options::recursive);
            for (const std::string& t : tables)
                fs::copy_file(fs::path(VORANT_SOURCE_DIR) / t, w / "data" / fs::path(t).filename(),
                              fs::copy_options::overwrite_existing);
        }
        return w;
    }
};

// The last year's population of a run summed per group: "area …", "ages …"
// (10-year bands, 90 and over in one) and "total".
using Groups = std::map<std::string, double>;

Groups lastYear(const fs::path& run) {
    int last = 0;
    for (const auto& e : fs::directory_iterator(run)) {
        std::smatch m;
        const std::string name = e.path().filename().string();
        if (std::regex_match(name, m, std::regex(R"(gem(\d{4})\.csv)"))) last = std::max(last, std::stoi(m[1]));
    }
    if (last == 0) throw std::runtime_error("no population file in " + run.string());
    Groups g;
    std::istringstream in(slurp(run / ("gem" + std::to_string(last) + ".csv")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("\xEF\xBB\xBF", 0) == 0) continue;
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, ';');) f.push_back(c);
        if (f.size() < 6) throw std::runtime_error("short line in gem" + std::to_string(last) + ".csv: " + line);
        const double v = std::stod(f[5]);
        const int age = std::stoi(f[4]);
        const int from = std::min(age, 90) / 10 * 10;
        const std::string band = from == 90 ? "ages 90+" : "ages " + std::to_string(from) + "-" + std::to_string(from + 9);
        g["area " + f[1]] += v;
        g[band] += v;
        g["total"] += v;
    }
    return g;
}

// The smallest and largest cell of every year's population of a run.
std::pair<double, double> extremeCells(const fs::path& run) {
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& e : fs::directory_iterator(run)) {
        if (!std::regex_match(e.path().filename().string(), std::regex(R"(gem\d{4}\.csv)"))) continue;
        std::istringstream in(slurp(e.path()));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("\xEF\xBB\xBF", 0) == 0) continue;
            const std::size_t last = line.rfind(';');
            if (last == std::string::npos) continue;
            const double v = std::stod(line.substr(last + 1));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return {lo, hi};
}

// The start population's total as the run's console (prot.tmp) gives it.
double startTotal(const fs::path& run) {
    std::smatch m;
    const std::string console = slurp(run / "prot.tmp");
    if (!std::regex_search(console, m, std::regex(R"(Summe der Bev\S+ am Stichtag [0-9.]+ [0-9:]+ ist (-?[0-9.]+))")))
        throw std::runtime_error("no start total in " + (run / "prot.tmp").string());
    return std::stod(m[1]);
}

// Starts the run of one seed (0: deterministic) in the work folder of slot.
pid_t start(Folders& f, int slot, int seed) {
    const fs::path w = f.work(slot);
    write(w / "data/demo.ini", f.ini + "[NOTIZ]\n000=!option($MONTE_CARLO " + std::to_string(seed) + ")\n");
    fs::remove_all(w / "data/demo");
    return startVorant(w.string(), (f.root / "config").string(), {"vorcor", "-v", "demo"});
}

// What a run of one seed gave: its groups, its extreme cells, its time.
struct SeedRun {
    Groups groups;
    double lowest = 0, highest = 0, seconds = 0;
};

using Clock = std::chrono::steady_clock;

// The run that ended with status after `seconds`.
SeedRun finish(Folders& f, int slot, int status, int seed, double seconds) {
    const std::string which = "seed " + std::to_string(seed);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(which + ": the run failed");
    const fs::path run = f.work(slot) / "data/demo";
    SeedRun r{lastYear(run), 0, 0, seconds};
    for (const auto& [key, v] : r.groups)
        if (seed != 0 && v != std::floor(v)) throw std::runtime_error(which + ": " + key + " not whole");
    std::tie(r.lowest, r.highest) = extremeCells(run);
    return r;
}

// Every seed's run in as many slots as cores; a slot takes the next seed as
// soon as its run has ended. A run past kLongestRun is stopped and fails
// the benchmark. Seed 0 alone is the deterministic run.
std::vector<SeedRun> runSeeds(Folders& f, int first, int count) {
    const int slots = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<SeedRun> out;
    struct Running {
        int slot, seed;
        Clock::time_point began;
    };
    std::map<pid_t, Running> running;
    std::vector<int> free;
    for (int s = slots - 1; s >= 0; --s) free.push_back(s);
    int next = first;
    while (next < first + count || !running.empty()) {
        while (!free.empty() && next < first + count) {
            const int s = free.back();
            free.pop_back();
            running[start(f, s, next)] = {s, next, Clock::now()};
            ++next;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid == 0) {
            for (const auto& [p, r] : running)
                if (std::chrono::duration<double>(Clock::now() - r.began).count() > kLongestRun) {
                    for (const auto& [q, ignored] : running) kill(q, SIGKILL);
                    while (waitpid(-1, &status, 0) > 0) {
                    }
                    throw std::runtime_error("seed " + std::to_string(r.seed) + " ran past " +
                                             std::to_string(static_cast<int>(kLongestRun)) + " s");
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const auto it = running.find(pid);
        if (it == running.end()) throw std::runtime_error("waitpid: no run of this benchmark ended");
        const Running r = it->second;
        running.erase(it);
        const double seconds = std::chrono::duration<double>(Clock::now() - r.began).count();
        out.push_back(finish(f, r.slot, status, r.seed, seconds));
        free.push_back(r.slot);
    }
    return out;
}

void BM_MonteCarloUnbiased(benchmark::State& state, Layout layout) {
    Folders f(layout);
    for (auto _ : state) {
        std::vector<SeedRun> seeds;
        Groups expected;
        double start = 0;
        try {
            expected = runSeeds(f, 0, 1).at(0).groups;
            start = startTotal(f.work(0) / "data/demo");
            seeds = runSeeds(f, kFirstSeed, kSeeds);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        std::vector<Groups> runs;
        double lowest = INFINITY, highest = -INFINITY, slowest = 0;
        for (const SeedRun& r : seeds) {
            runs.push_back(r.groups);
            lowest = std::min(lowest, r.lowest);
            highest = std::max(highest, r.highest);
            slowest = std::max(slowest, r.seconds);
        }
        state.counters["min_cell"] = lowest;
        state.counters["max_cell"] = highest;
        state.counters["slowest_s"] = slowest;
        std::printf("start total %.0f, cells from %.0f to %.0f, longest run %.1f s\n", start, lowest, highest, slowest);
        if (lowest < kLowestCell || highest > start) {
            state.SkipWithError("a cell lies below -10 or above the start total");
            break;
        }
        const double n = static_cast<double>(runs.size());
        double worst = 0, totalZ = 0;
        int beyond3 = 0;
        for (const auto& [key, want] : expected) {
            double sum = 0, squares = 0;
            for (const Groups& g : runs) {
                const auto it = g.find(key);
                const double v = it == g.end() ? 0 : it->second;
                sum += v;
                squares += v * v;
            }
            const double mean = sum / n;
            const double se = std::sqrt(std::max(0.0, (squares - n * mean * mean) / (n - 1)) / n);
            const double z = se > 0 ? (mean - want) / se : (mean == want ? 0 : INFINITY);
            const bool judged = std::find(layout.capped.begin(), layout.capped.end(), key) == layout.capped.end();
            std::printf("%-12s %12.2f %12.2f %8.2f %8.2f %7.2f%s\n", key.c_str(), want, mean, mean - want, se, z,
                        judged ? "" : "  (held at its upper bound: not judged)");
            if (key == "total") totalZ = z;
            if (!judged) continue;
            worst = std::max(worst, std::fabs(z));
            if (std::fabs(z) > 3) ++beyond3;
        }
        state.counters["total_z"] = totalZ;
        state.counters["max_abs_z"] = worst;
        state.counters["beyond_3"] = beyond3;
        state.counters["groups"] = static_cast<double>(expected.size());
        state.counters["seeds"] = n;
        if (worst > 4 || beyond3 > std::max(1.0, 0.05 * static_cast<double>(expected.size())))
            state.SkipWithError("the mean of the seeds is not the deterministic forecast");
    }
}

}  // namespace

// Domhof (1102) is held at its upper bound: the bound cuts the seeds that
// rise above it and leaves those below, so their mean lies below the
// deterministic run (7 persons, z -9, over 300 seeds; README).
const Layout kSmallTypes{{},
                         {"tests/e2e/fixtures/mc-small-types/reftyp.csv", "tests/e2e/fixtures/mc-small-types/strm2025.csv",
                          "tests/e2e/fixtures/mc-small-types/wegz2025.csv",
                          "tests/e2e/fixtures/mc-small-types/zuaq2025.csv"},
                         {"area 1102"}};

BENCHMARK_CAPTURE(BM_MonteCarloUnbiased, shipped, Layout{})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MonteCarloUnbiased, W0_D0_E0_P0,
                  Layout{{{"BEVGRPWECHSEL", "W0"}, {"NEUBAU", "D0"}, {"RUECKBAU", "E0"}, {"ZIELWERTE", "P0"}}, {}, {}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MonteCarloUnbiased, one_area_per_type, kSmallTypes)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
