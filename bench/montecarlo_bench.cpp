// The demo town of examples/demo as a Monte-Carlo run over many seeds against
// the deterministic run, in four layouts of the internal, in- and
// out-migration types: the demo's own ("demo"), every area its own type
// ("one_area_per_type", tests/e2e/fixtures/mc-small-types, whose small type
// sums hold the negative cells of the draws), 1101 and 1102 each a type and
// the other ten one big type ("big_type", tests/e2e/fixtures/mc-big-type) and
// six types of two neighbouring areas ("pairs", tests/e2e/fixtures/mc-pairs).
// Each layout runs as shipped (bounds, new building and demolition on; 300
// seeds), with the bounds off (ZIELWERTE=P0; 100 seeds) and with new building
// and demolition off (NEUBAU=D0, RUECKBAU=E0; 100 seeds). A model is
// BM_MonteCarloUnbiased/<layout>/<variant>: --benchmark_filter=big_type runs
// one layout. VORANT_MC_SEEDS=n runs n seeds in every model and
// VORANT_MC_FIRST_SEED=s starts them at seed s (default 101: seeds 101 to
// 400 as shipped); VORANT_MC_JOBS=j runs at most j seeds at once.
//
// The groups: the last year's population per area, 10-year age band,
// population group and sex, the total of every year, and every flow column
// of bewgem.csv per area summed over the years. Each group's
// z = (mean - deterministic) / standard error of the mean is printed. A group
// that is the same in every run is not judged, nor are the groups of an area
// that reaches an upper bound of eckgem.csv in the deterministic run or in
// 5 % of the seeds (a bound is a ceiling: it cuts the seeds above it and
// leaves those below, so their mean lies below it; docs/montecarlo.md), nor
// those of the other area of a type of two areas that holds such an area (it
// takes what the held area does not); they are shown. For every area that
// reaches an upper bound, the seed-years of the bound's years above it, on it
// (within half a person) and below it are counted, in all and year by year,
// with how far they lie from it.
// Counters: the last year's total ("total_z"), the largest judged |z|
// ("max_abs_z"), the judged groups beyond 3 ("beyond_3") beside the count
// chance gives ("chance_3" = 0.27 % of "groups", the judged groups) and the
// most allowed ("limit_3": the smallest k with P(X > k) <= 1 % for X Poisson
// with mean chance_3), the seeds, the smallest and largest cell of any year
// of any seed ("min_cell", "max_cell") and the longest run ("slowest_s").
// Fails when a run fails or runs past 60 s, a cell lies below -10 or above
// the town's start total, a judged |z| exceeds 4, or beyond_3 exceeds
// limit_3.
// BM_MonteCarloSpread/<model>/<limit>: the spread of the draws, the
// standard deviation over the seeds of the town's last-year total and of each
// area's population, at $RANDOMLIMIT 0, the default 100 and 2147483647, for
// the demo as shipped (100 seeds) and for the demo with a hundred times its
// start population ("demo_x100", 50 seeds). It judges nothing.
// The seeds run as separate processes, up to the number of cores at once
// unless VORANT_MC_JOBS says fewer.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "benchrun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstSeed = 101;
constexpr double kLongestRun = 60;  // seconds
constexpr double kLowestCell = -10;
constexpr double kChance3 = 0.0027;  // P(|z| > 3) of a normal z
constexpr double kTail = 0.01;       // the Poisson tail that limits beyond_3
constexpr double kHeldShare = 0.05;  // of the seeds reaching an upper bound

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

// The fields of the data lines of a table (comments, the byte order mark
// and empty lines skipped).
std::vector<std::vector<std::string>> dataLines(const fs::path& file) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(slurp(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, ';');) f.push_back(c);
        out.push_back(f);
    }
    return out;
}

// "a..b" or "a" as the numbers from a to b.
std::pair<int, int> range(const std::string& field) {
    const std::size_t dots = field.find("..");
    if (dots == std::string::npos) return {std::stoi(field), std::stoi(field)};
    return {std::stoi(field.substr(0, dots)), std::stoi(field.substr(dots + 2))};
}

using Switches = std::vector<std::pair<std::string, std::string>>;

// A model: the demo's switches changed, input tables in place of the demo's,
// and its number of seeds.
struct Layout {
    Switches switches;
    std::vector<std::string> tables;  // below the source folder
    int seeds = 300;
    std::string statements;  // run with the seed's option, e.g. "option($RANDOMLIMIT 0)"
    int scale = 1;           // the start population times scale
};

// One work folder per process slot, each with the demo's data; the flow
// file, cell movements, charts and time series are off (they do not change
// the population; bewgem.csv is still written).
struct Folders {
    fs::path root;
    std::string ini, statements;
    std::vector<std::string> tables;
    int scale;
    explicit Folders(const Layout& layout)
        : statements(layout.statements), tables(layout.tables), scale(layout.scale) {
        root = fs::temp_directory_path() / ("vorant_montecarlo_bench_" + std::to_string(getpid()));
        fs::create_directories(root / "config/vorant");
        write(root / "config/vorant/vorant.ini",
              "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\n"
              "Spaltentrennzeichen=;\n");
        ini = slurp(VORANT_SOURCE_DIR "/examples/demo/data/demo.ini");
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{
                 {"PLOT_DATEN", "0"}, {"AUSGABE_BINNEN_MATRIX", "0"}, {"ABEW", "0"}, {"RUNZR", "0"}, {"ABEWGEM", "1"}})
            ini = setKey(ini, key, value);
        for (const auto& [key, value] : layout.switches) ini = setKey(ini, key, value);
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
            if (scale != 1) scalePopulation(w / "data/gem2024.csv");
        }
        return w;
    }
    // Every cell of the start population times scale.
    void scalePopulation(const fs::path& file) const {
        std::string out;
        for (const auto& f : dataLines(file)) {
            for (std::size_t i = 0; i + 1 < f.size(); ++i) out += f[i] + ";";
            out += std::to_string(std::stoll(f.back()) * scale) + "\n";
        }
        write(file, out);
    }
    bool boundsOn() const { return std::regex_search(ini, std::regex("\nZIELWERTE=P1")); }
};

// A run's groups by name: "area …", "ages …" (90 and over in one band),
// "group …", "sex …" of the last year, "total <year>" of every year and
// "flow <area> <column>".
using Groups = std::map<std::string, double>;

// What a run gave: its groups, the population of every area and year, its
// last year, its extreme cells and its time.
struct SeedRun {
    Groups groups;
    std::map<std::pair<std::string, int>, double> areaYears;
    int last = 0;
    double lowest = INFINITY, highest = -INFINITY, seconds = 0;
};

std::string band(int age) {
    const int from = std::min(age, 90) / 10 * 10;
    return from == 90 ? "ages 90+" : "ages " + std::to_string(from) + "-" + std::to_string(from + 9);
}

// The population files gem<year>.csv of a run.
void readPopulation(const fs::path& run, SeedRun& r) {
    std::map<int, fs::path> years;
    for (const auto& e : fs::directory_iterator(run)) {
        std::smatch m;
        const std::string name = e.path().filename().string();
        if (std::regex_match(name, m, std::regex(R"(gem(\d{4})\.csv)"))) years[std::stoi(m[1])] = e.path();
    }
    if (years.empty()) throw std::runtime_error("no population file in " + run.string());
    r.last = years.rbegin()->first;
    for (const auto& [year, file] : years)
        for (const auto& f : dataLines(file)) {
            if (f.size() < 6) throw std::runtime_error("short line in " + file.string());
            const double v = std::stod(f[5]);
            r.lowest = std::min(r.lowest, v);
            r.highest = std::max(r.highest, v);
            r.groups["total " + std::to_string(year)] += v;
            r.areaYears[{f[1], year}] += v;
            if (year != r.last) continue;
            r.groups["area " + f[1]] += v;
            r.groups[band(std::stoi(f[4]))] += v;
            r.groups["group " + f[2]] += v;
            r.groups["sex " + f[3]] += v;
        }
}

// The flow columns of bewgem.csv per area over all years; the start and
// end population (B0, B1) are left out.
void readFlows(const fs::path& run, SeedRun& r) {
    const std::string text = slurp(run / "bewgem.csv");
    std::smatch header;
    if (!std::regex_search(text, header, std::regex("#Jahr;Region;([^\r\n]*)")))
        throw std::runtime_error("no header in bewgem.csv");
    std::vector<std::string> columns;
    std::istringstream labels(header[1].str());
    for (std::string label; std::getline(labels, label, ';');) {
        std::smatch code;
        columns.push_back(std::regex_search(label, code, std::regex(R"(\([+-](\w+)\))")) ? code[1].str() : label);
    }
    for (const auto& f : dataLines(run / "bewgem.csv")) {
        if (f.size() != columns.size() + 2) throw std::runtime_error("bewgem.csv: a line unlike its header");
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (columns[c] != "B0" && columns[c] != "B1") r.groups["flow " + f[1] + " " + columns[c]] += std::stod(f[c + 2]);
    }
}

// An upper bound of eckgem.csv: areas and years, persons.
struct Bound {
    std::pair<int, int> areas, years;
    double persons;
};

std::vector<Bound> upperBounds(const fs::path& file) {
    std::vector<Bound> out;
    for (const auto& f : dataLines(file))
        if (f.size() >= 4 && f[1] == "2") out.push_back({range(f[2]), range(f[0]), std::stod(f[3])});
    return out;
}

// Whether a run's area reaches an upper bound (within half a person) in
// some year.
bool reaches(const SeedRun& r, const std::string& area, const Bound& b) {
    for (const auto& [at, v] : r.areaYears)
        if (at.first == area && at.second >= b.years.first && at.second <= b.years.second && v > b.persons - 0.5)
            return true;
    return false;
}

// The other area of every type of two areas (TYB, TYZZA or TYQWA of
// reftyp.csv) that holds a held area: it takes what the held area does not,
// the mirror of the held area's groups (docs/montecarlo.md). Prints them.
std::set<std::string> pairPartners(const std::set<std::string>& held, const fs::path& reftyp) {
    std::set<std::string> partners;
    const auto rows = dataLines(reftyp);
    for (const std::size_t column : {4u, 5u, 6u}) {
        std::map<std::string, std::vector<std::string>> types;
        for (const auto& f : rows)
            if (f.size() > column) types[f[column]].push_back(f[0]);
        for (const auto& [type, areas] : types)
            for (std::size_t i = 0; i < areas.size() && areas.size() == 2; ++i)
                if (held.count(areas[i]) != 0 && held.count(areas[1 - i]) == 0) partners.insert(areas[1 - i]);
    }
    for (const std::string& area : partners) std::printf("area %s shares a type of two with a held area\n", area.c_str());
    return partners;
}

// Where the seeds' years of bound b lie against it: above, on it (within
// half a person) and below, in all and year by year, and the seed-years by
// persons from it (4 or more in one class). Prints them.
void printAgainstBound(const std::string& area, const Bound& b, const std::vector<SeedRun>& seeds) {
    constexpr int kFar = 4;
    std::map<int, std::array<int, 3>> years;  // below, on, above
    std::map<int, int> byPersons;
    for (const SeedRun& r : seeds)
        for (const auto& [at, v] : r.areaYears) {
            if (at.first != area || at.second < b.years.first || at.second > b.years.second) continue;
            const int d = static_cast<int>(std::lround(v - b.persons));
            ++years[at.second][d < 0 ? 0 : d == 0 ? 1 : 2];
            ++byPersons[std::clamp(d, -kFar, kFar)];
        }
    std::array<int, 3> all{};
    for (const auto& [year, n] : years)
        for (std::size_t i = 0; i < all.size(); ++i) all[i] += n[i];
    const int count = all[0] + all[1] + all[2];
    const auto percent = [](int n, int of) { return of > 0 ? 100.0 * n / of : 0.0; };
    std::printf("area %s against its upper bound %.0f over %d seed-years: %d above (%.1f %%), %d on it (%.1f %%), "
                "%d below (%.1f %%)\n",
                area.c_str(), b.persons, count, all[2], percent(all[2], count), all[1], percent(all[1], count), all[0],
                percent(all[0], count));
    for (const auto& [year, n] : years) {
        const int of = n[0] + n[1] + n[2];
        std::printf("  %d: %d above (%.1f %%), %d on it, %d below (%.1f %%)\n", year, n[2], percent(n[2], of), n[1],
                    n[0], percent(n[0], of));
    }
    std::printf("  seed-years by persons from it:");
    for (const auto& [d, n] : byPersons)
        std::printf(" %s%+d %d;", d == -kFar ? "<=" : d == kFar ? ">=" : "", d, n);
    std::printf("\n");
}

// The areas held at an upper bound: the deterministic run or kHeldShare of
// the seeds reach it. Prints how many seeds do.
std::set<std::string> heldAreas(const SeedRun& deterministic, const std::vector<SeedRun>& seeds,
                                const fs::path& bounds) {
    std::set<std::string> areas, held;
    for (const auto& [at, v] : deterministic.areaYears) areas.insert(at.first);
    for (const Bound& b : upperBounds(bounds))
        for (const std::string& area : areas) {
            if (std::stoi(area) < b.areas.first || std::stoi(area) > b.areas.second) continue;
            const int n = static_cast<int>(std::count_if(
                seeds.begin(), seeds.end(), [&](const SeedRun& r) { return reaches(r, area, b); }));
            const bool both = reaches(deterministic, area, b);
            if (n == 0 && !both) continue;
            std::printf("area %s reaches its upper bound %.0f in %d seeds%s\n", area.c_str(), b.persons, n,
                        both ? " and in the deterministic run" : "");
            printAgainstBound(area, b, seeds);
            if (both || n >= kHeldShare * static_cast<double>(seeds.size())) held.insert(area);
        }
    return held;
}

// The area a group belongs to, or "".
std::string areaOf(const std::string& key) {
    std::smatch m;
    return std::regex_match(key, m, std::regex(R"((?:area|flow) (\d+).*)")) ? m[1].str() : "";
}

// Starts the run of one seed (0: deterministic) in the work folder of slot.
pid_t start(Folders& f, int slot, int seed) {
    const fs::path w = f.work(slot);
    write(w / "data/demo.ini",
          f.ini + "[NOTIZ]\n000=!option($MONTE_CARLO " + std::to_string(seed) + ")" +
                                     (f.statements.empty() ? "" : " " + f.statements) + "\n");
    fs::remove_all(w / "data/demo");
    return startVorant(w.string(), (f.root / "config").string(), {"vorcor", "-v", "demo"});
}

// The start population's total as the run's console (prot.tmp) gives it.
double startTotal(const fs::path& run) {
    std::smatch m;
    const std::string console = slurp(run / "prot.tmp");
    if (!std::regex_search(console, m, std::regex(R"(Summe der Bev\S+ am Stichtag [0-9.]+ [0-9:]+ ist (-?[0-9.]+))")))
        throw std::runtime_error("no start total in " + (run / "prot.tmp").string());
    return std::stod(m[1]);
}

using Clock = std::chrono::steady_clock;

// The run that ended with status after `seconds`; a seed's populations are
// whole.
SeedRun finish(Folders& f, int slot, int status, int seed, double seconds) {
    const std::string which = "seed " + std::to_string(seed);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(which + ": the run failed");
    const fs::path run = f.work(slot) / "data/demo";
    SeedRun r;
    r.seconds = seconds;
    readPopulation(run, r);
    for (const auto& [key, v] : r.groups)
        if (seed != 0 && v != std::floor(v)) throw std::runtime_error(which + ": " + key + " not whole");
    readFlows(run, r);
    return r;
}

// A positive whole number from the environment variable name, or 0.
int fromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::max(0, std::atoi(text)) : 0;
}

// As many slots as cores, or VORANT_MC_JOBS.
int slotCount() {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int jobs = fromEnvironment("VORANT_MC_JOBS");
    return jobs > 0 ? jobs : cores;
}

// Every seed's run in as many slots as cores; a slot takes the next seed as
// soon as its run has ended. A run past kLongestRun is stopped and fails
// the benchmark. Seed 0 alone is the deterministic run.
std::vector<SeedRun> runSeeds(Folders& f, int first, int count) {
    const int slots = slotCount();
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

// The model's seeds, or VORANT_MC_SEEDS.
int seedCount(const Layout& layout) {
    const int seeds = fromEnvironment("VORANT_MC_SEEDS");
    return seeds > 0 ? seeds : layout.seeds;
}

// The first seed: VORANT_MC_FIRST_SEED or kFirstSeed.
int firstSeed() {
    const int first = fromEnvironment("VORANT_MC_FIRST_SEED");
    return first > 0 ? first : kFirstSeed;
}

// The smallest k with P(X > k) <= kTail for X Poisson with mean lambda.
int poissonLimit(double lambda) {
    double term = std::exp(-lambda), below = term;
    int k = 0;
    while (1 - below > kTail) {
        ++k;
        term *= lambda / k;
        below += term;
    }
    return k;
}

struct Judged {
    std::string key;
    double z;
};

// The z of every group, printed; counts the judged groups and those beyond 3.
struct Verdict {
    double worst = 0, totalZ = 0;
    int beyond3 = 0, groups = 0;
    std::vector<Judged> ranked;  // judged groups, largest |z| first
};

Verdict judge(const SeedRun& deterministic, const std::vector<SeedRun>& seeds, const std::set<std::string>& held,
              const std::set<std::string>& partners) {
    Verdict v;
    const double n = static_cast<double>(seeds.size());
    for (const auto& [key, want] : deterministic.groups) {
        double sum = 0, squares = 0;
        for (const SeedRun& r : seeds) {
            const auto it = r.groups.find(key);
            const double x = it == r.groups.end() ? 0 : it->second;
            sum += x;
            squares += x * x;
        }
        const double mean = sum / n;
        const double se = std::sqrt(std::max(0.0, (squares - n * mean * mean) / (n - 1)) / n);
        const double z = se > 0 ? (mean - want) / se : (mean == want ? 0 : INFINITY);
        const bool capped = held.count(areaOf(key)) != 0, beside = partners.count(areaOf(key)) != 0;
        const bool same = se == 0 && mean == want;
        std::printf("%-18s %12.2f %12.2f %8.2f %8.2f %7.2f%s\n", key.c_str(), want, mean, mean - want, se, z,
                    capped   ? "  (held at its upper bound: not judged)"
                    : beside ? "  (the pair of a held area: not judged)"
                    : same   ? "  (the same in every run)"
                             : "");
        if (key == "total " + std::to_string(deterministic.last)) v.totalZ = z;
        if (capped || beside || same) continue;
        ++v.groups;
        v.ranked.push_back({key, z});
        v.worst = std::max(v.worst, std::fabs(z));
        if (std::fabs(z) > 3) ++v.beyond3;
    }
    std::sort(v.ranked.begin(), v.ranked.end(),
              [](const Judged& a, const Judged& b) { return std::fabs(a.z) > std::fabs(b.z); });
    return v;
}

// The deterministic run, then the seeds; false (and the error set) when a
// run failed or a cell lies out of range.
bool runModel(benchmark::State& state, Folders& f, int seeds, SeedRun& deterministic, std::vector<SeedRun>& runs) {
    double start = 0;
    try {
        deterministic = runSeeds(f, 0, 1).at(0);
        start = startTotal(f.work(0) / "data/demo");
        runs = runSeeds(f, firstSeed(), seeds);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    double lowest = INFINITY, highest = -INFINITY, slowest = 0;
    for (const SeedRun& r : runs) {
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
        return false;
    }
    return true;
}

void BM_MonteCarloUnbiased(benchmark::State& state, const Layout& layout) {
    Folders f(layout);
    for (auto _ : state) {
        SeedRun deterministic;
        std::vector<SeedRun> runs;
        if (!runModel(state, f, seedCount(layout), deterministic, runs)) break;
        std::set<std::string> held, partners;
        if (f.boundsOn()) {
            held = heldAreas(deterministic, runs, f.work(0) / "data/eckgem.csv");
            partners = pairPartners(held, f.work(0) / "data/reftyp.csv");
        }
        const Verdict v = judge(deterministic, runs, held, partners);
        const double chance = kChance3 * v.groups;
        const int limit = poissonLimit(chance);
        std::printf(
            "total_z %.2f, max_abs_z %.2f, beyond_3 %d (chance %.2f, limit %d) of %d groups, %zu seeds from %d\n"
            "worst:",
            v.totalZ, v.worst, v.beyond3, chance, limit, v.groups, runs.size(), firstSeed());
        for (std::size_t i = 0; i < std::min<std::size_t>(6, v.ranked.size()); ++i)
            std::printf(" %s %.2f;", v.ranked[i].key.c_str(), v.ranked[i].z);
        std::printf("\n");
        state.counters["total_z"] = v.totalZ;
        state.counters["max_abs_z"] = v.worst;
        state.counters["beyond_3"] = v.beyond3;
        state.counters["chance_3"] = chance;
        state.counters["limit_3"] = limit;
        state.counters["groups"] = v.groups;
        state.counters["seeds"] = static_cast<double>(runs.size());
        if (v.worst > 4 || v.beyond3 > limit) state.SkipWithError("the mean of the seeds is not the deterministic forecast");
    }
}

// Mean, standard deviation across the seeds, smallest and largest of a
// group.
struct Spread {
    double mean = 0, sd = 0, lowest = INFINITY, highest = -INFINITY;
};

Spread spreadOf(const std::vector<SeedRun>& seeds, const std::string& key) {
    Spread s;
    double sum = 0, squares = 0;
    for (const SeedRun& r : seeds) {
        const auto it = r.groups.find(key);
        const double x = it == r.groups.end() ? 0 : it->second;
        sum += x;
        s.lowest = std::min(s.lowest, x);
        s.highest = std::max(s.highest, x);
    }
    const double n = static_cast<double>(seeds.size());
    s.mean = sum / n;
    for (const SeedRun& r : seeds) {
        const auto it = r.groups.find(key);
        const double d = (it == r.groups.end() ? 0 : it->second) - s.mean;
        squares += d * d;
    }
    s.sd = n > 1 ? std::sqrt(squares / (n - 1)) : 0;
    return s;
}

// The town's flow columns over the years ("town <column>", the areas'
// summed) of every run, and their spread over the seeds. Prints them.
void printTownFlows(SeedRun deterministic, std::vector<SeedRun> runs) {
    const auto addTown = [](SeedRun& r) {
        std::map<std::string, double> town;
        for (const auto& [key, v] : r.groups)
            if (key.rfind("flow ", 0) == 0) town["town " + key.substr(key.rfind(' ') + 1)] += v;
        r.groups.insert(town.begin(), town.end());
    };
    addTown(deterministic);
    for (SeedRun& r : runs) addTown(r);
    for (const auto& [key, want] : deterministic.groups) {
        if (key.rfind("town ", 0) != 0) continue;
        const Spread s = spreadOf(runs, key);
        std::printf("%-18s %12.2f %12.2f %8.2f %8.0f %8.0f\n", key.c_str(), want, s.mean, s.sd, s.lowest, s.highest);
    }
}

// The spread of the draws alone (rates, quotas and targets fixed): the
// standard deviation across the seeds of the town's total in the last year
// ("sd_total") and the mean of the areas' ("mean_sd_area"), at the random
// limit of the model's statements. Prints every area's and that of the
// town's flows over the years.
void BM_MonteCarloSpread(benchmark::State& state, const Layout& layout) {
    Folders f(layout);
    for (auto _ : state) {
        SeedRun deterministic;
        std::vector<SeedRun> runs;
        if (!runModel(state, f, seedCount(layout), deterministic, runs)) break;
        const std::string total = "total " + std::to_string(deterministic.last);
        const Spread t = spreadOf(runs, total);
        double areaSd = 0;
        int areas = 0;
        std::printf("%-18s %12s %12s %8s %8s %8s\n", "group", "determ.", "mean", "sd", "min", "max");
        for (const auto& [key, want] : deterministic.groups) {
            if (key != total && key.rfind("area ", 0) != 0) continue;
            const Spread s = spreadOf(runs, key);
            std::printf("%-18s %12.2f %12.2f %8.2f %8.0f %8.0f\n", key.c_str(), want, s.mean, s.sd, s.lowest, s.highest);
            if (key == total) continue;
            areaSd += s.sd;
            ++areas;
        }
        printTownFlows(deterministic, runs);
        std::printf("%s: sd %.2f over %zu seeds from %d (%s)\n", total.c_str(), t.sd, runs.size(), firstSeed(),
                    layout.statements.empty() ? "$RANDOMLIMIT 100" : layout.statements.c_str());
        state.counters["det_total"] = deterministic.groups.at(total);
        state.counters["mean_total"] = t.mean;
        state.counters["sd_total"] = t.sd;
        state.counters["min_total"] = t.lowest;
        state.counters["max_total"] = t.highest;
        state.counters["mean_sd_area"] = areas > 0 ? areaSd / areas : 0;
        state.counters["seeds"] = static_cast<double>(runs.size());
    }
}

std::vector<std::string> fixture(const std::string& name) {
    std::vector<std::string> tables;
    for (const char* t : {"reftyp.csv", "strm2025.csv", "wegz2025.csv", "zuaq2025.csv"})
        tables.push_back("tests/e2e/fixtures/" + name + "/" + t);
    return tables;
}

// Every layout with every variant.
void registerModels() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> layouts{
        {"demo", {}},
        {"one_area_per_type", fixture("mc-small-types")},
        {"big_type", fixture("mc-big-type")},
        {"pairs", fixture("mc-pairs")}};
    const std::vector<std::pair<std::string, Layout>> variants{
        {"shipped", {{}, {}, 300, ""}},
        {"bounds_off", {{{"ZIELWERTE", "P0"}}, {}, 100, ""}},
        {"building_off", {{{"NEUBAU", "D0"}, {"RUECKBAU", "E0"}}, {}, 100, ""}}};
    for (const auto& [layoutName, tables] : layouts)
        for (const auto& [variantName, variant] : variants) {
            Layout model = variant;
            model.tables = tables;
            benchmark::RegisterBenchmark(("BM_MonteCarloUnbiased/" + layoutName + "/" + variantName).c_str(),
                                         BM_MonteCarloUnbiased, model)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    // At three random limits (every cell above 0 persons rounded, the
    // default, every person a trial): the demo as shipped, and the demo with
    // a hundred times its start population ("demo_x100"), its cells above the
    // default limit, without the steps fitted to the demo's totals (births
    // control total, bounds, new building, demolition).
    const std::vector<std::pair<std::string, std::string>> limits{
        {"randomlimit_0", "option($RANDOMLIMIT 0)"},
        {"randomlimit_100", ""},
        {"randomlimit_max", "option($RANDOMLIMIT 2147483647)"}};
    const Switches unfitted{{"GEBURTENECKWERT", "G0"}, {"ZIELWERTE", "P0"}, {"NEUBAU", "D0"}, {"RUECKBAU", "E0"}};
    for (const auto& [modelName, switches, scale, seeds] :
         std::vector<std::tuple<std::string, Switches, int, int>>{{"demo", {}, 1, 100}, {"demo_x100", unfitted, 100, 50}})
        for (const auto& [name, statements] : limits) {
            Layout model;
            model.switches = switches;
            model.seeds = seeds;
            model.statements = statements;
            model.scale = scale;
            benchmark::RegisterBenchmark(("BM_MonteCarloSpread/" + modelName + "/" + name).c_str(),
                                         BM_MonteCarloSpread, model)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
    registerModels();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
