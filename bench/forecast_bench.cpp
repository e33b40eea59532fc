// Whole forecasts run as the program: a generated city of 1,000 areas x 2
// population groups x 2 sexes x 101 ages over 30 periods (births with a
// control total, deaths, group change), dense and sparse, with the per-area
// population files off ("$GEMALL" -1) and on; the same city with migration
// across the border (20 out-migration and allocation types, two external
// types, in-migration quotas times a yearly total: module K 1); the same with
// internal migration between and within its 20 internal types, balanced
// against area bounds that most areas meet (modules I 1, P 1), serial and
// parallel, dense and sparse, with 100 and 5,000 areas (the yearly totals of
// births and in-migration scaled with the areas, so every area sees the same
// balancing work), and with the per-area files and the flow file on (over
// one period: the file holds every area pair and cell); and the demo town of
// examples/demo. Reports wall time and the peak memory (resident set) of the
// run; a serial run must write the bytes of the parallel run of the same
// model and storage form, and every run the balance lines of all its areas
// and periods.
//
// Options reach the run through the model INI's [NOTIZ] section, so that a
// serial run is serial (-o would switch the parallel loops on); parallel runs
// pass -p. The benchmark leaves CPU affinity to the caller: run it under
// taskset (taskset -c 0,1 for two cores, taskset -c 0 for one).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchrun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAreas = 1000, kAges = 101, kStart = 2021, kPeriods = 30;

void write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

constexpr int kTypes = 20;  // out-migration and allocation types of the migration city

// Out-migration rates by source type and age, in-migration quotas by
// external type, group and age (sum 1) times 100 a year per area, allocation
// to the 20 types by equal quotas.
void writeMigration(const fs::path& data, int areas) {
    const std::string y = std::to_string(kStart);
    std::string wegz;
    for (int q = 1; q <= kTypes; ++q)
        for (int t = 1; t <= 2; ++t) {
            const double f = (t == 1 ? 1.0 : 0.5) * (0.8 + 0.02 * q);
            const std::string head = std::to_string(q) + ";" + std::to_string(t) + ";1..2;1..2;";
            wegz += head + "0..17;" + std::to_string(0.015 * f) + "\n" + head + "18..29;" + std::to_string(0.05 * f) +
                    "\n" + head + "30..100;" + std::to_string(0.01 * f) + "\n";
        }
    write(data / ("wegz" + y + ".csv"), wegz);
    char quota[64];
    std::string zudq;
    for (int t = 1; t <= 2; ++t)
        for (int b = 1; b <= 2; ++b) {
            std::snprintf(quota, sizeof quota, "%.17g", (t == 1 ? 0.6 : 0.4) * (b == 1 ? 0.8 : 0.2) * 0.5 / kAges);
            zudq += std::to_string(t) + ";" + std::to_string(b) + ";1..2;0..100;" + quota + "\n";
        }
    write(data / ("zudq" + y + ".csv"), zudq);
    write(data / "zuvol.csv", y + ".." + std::to_string(kStart + kPeriods - 1) + ";1;1;1;" + std::to_string(100 * areas) + "\n");
    write(data / ("zuaq" + y + ".csv"), "1..2;1.." + std::to_string(kTypes) + ";1..2;1..2;0..100;0.05\n");
}

// The generated city of `areas` areas: model INI, reference table, start
// population, rates, 9 births a year per area; with migration the migration
// inputs too.
void writeCity(const fs::path& data, bool migration, int areas = kAreas) {
    fs::create_directories(data);
    write(data / (data.filename().string() + ".ini"), "[DEFAULTS]\nSTARTJAHR=" + std::to_string(kStart) + "\nENDJAHR=" +
                                 std::to_string(kStart + kPeriods - 1) +
                                 "\nABEW=0\nABEWGEM=1\nDIFF_G=13\nPYRAMIDE=1\nAUSGABE_PROTOKOLL=1\nGAM=0\n"
                                 "[METHODE]\nRELEASE=2.1\nNAG=101\nNBG=2\nNGG=2\nGEBURTENECKWERT=G1\n"
                                 "BEVGRPWECHSEL=W1\n" +
                                 (migration ? "NTYA=2\nBEVOELKERUNGSBEWEGUNGEN=T1\nAUSSENWANDERUNGSDATEN=K1\n" : ""));
    std::string ref = "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n";
    for (int a = 0; a < areas; ++a) {
        const int t = 1 + a % 2;
        ref += std::to_string(100000 + 37 * a) + ";Area " + std::to_string(a) + ";" + std::to_string(t) + ";" +
               std::to_string(t) + ";1;" + (migration ? std::to_string(1 + a % kTypes) + ";" + std::to_string(1 + a % kTypes) : "1;1") +
               ";1;1;1;1;1;" + std::to_string(1 + a / 100) + "\n";
    }
    write(data / "reftyp.csv", ref);
    std::string pop;
    pop.reserve(static_cast<std::size_t>(areas) * 4 * kAges * 24);
    unsigned x = 12345;
    for (int a = 0; a < areas; ++a)
        for (int b = 1; b <= 2; ++b)
            for (int g = 1; g <= 2; ++g)
                for (int age = 0; age < kAges; ++age) {
                    x = x * 1664525u + 1013904223u;
                    const double shape = std::exp(-std::pow((age - 40) / 30.0, 2));
                    const int n = static_cast<int>((b == 1 ? 30 : 6) * shape) + static_cast<int>((x >> 16) % 3);
                    pop += std::to_string(kStart - 1) + ";" + std::to_string(100000 + 37 * a) + ";" + std::to_string(b) +
                           ";" + std::to_string(g) + ";" + std::to_string(age) + ";" + std::to_string(n) + "\n";
                }
    write(data / ("gem" + std::to_string(kStart - 1) + ".csv"), pop);
    const std::string y = std::to_string(kStart);
    write(data / ("fruc" + y + ".csv"), "1..2;1..2;15..19;0.01\n1..2;1..2;20..34;0.07\n1..2;1..2;35..44;0.03\n");
    std::string strb;
    for (int age = 0; age < kAges; ++age)
        strb += "1..2;1..2;1..2;" + std::to_string(age) + ";" +
                std::to_string(std::min(0.6, 0.00005 * std::exp(0.092 * age) + 0.0002)) + "\n";
    write(data / ("strb" + y + ".csv"), strb);
    write(data / ("bgwr" + y + ".csv"),
          "1;2;1;1..2;0..100;0.03\n1;1;2;1..2;18..40;0.002\n1;1;2;1..2;0..17;0\n1;1;2;1..2;41..100;0\n"
          "1;1;1;1..2;0..100;0\n1;2;2;1..2;0..100;0\n");
    write(data / "eckgeb.csv", y + ".." + std::to_string(kStart + kPeriods - 1) + ";" + std::to_string(9 * areas) + "\n");
    if (migration) writeMigration(data, areas);
}

// The migration city with moves within the region: the types of internal
// migration are those of the allocation; flows within each type and to the
// next type; a lower bound of half the start population for every area and
// an upper bound at 97% of it for every tenth area.
void writeInnenCity(const fs::path& data, bool flowFile, int areas = kAreas) {
    writeCity(data, true, areas);
    const fs::path ini = data / (data.filename().string() + ".ini");
    std::ifstream in(ini, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string end = "ENDJAHR=" + std::to_string(kStart + kPeriods - 1);
    text.replace(text.find(end), end.size(),
                 (flowFile ? "ENDJAHR=" + std::to_string(kStart) + "\nAUSGABE_BINNEN_MATRIX=2" : end) +
                     "\nEPS=0.0001\nNITER=100\nSCE=1");
    write(ini, text + "BINNENWANDERUNG=I1\nZIELWERTE=P1\n");
    std::string ref = "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n";
    for (int a = 0; a < areas; ++a) {
        const std::string t = std::to_string(1 + a % 2), q = std::to_string(1 + a % kTypes);
        ref += std::to_string(100000 + 37 * a) + ";Area " + std::to_string(a) + ";" + t + ";" + t + ";" + q + ";" + q +
               ";" + q + ";1;1;1;1;1;" + std::to_string(1 + a / 100) + "\n";
    }
    write(data / "reftyp.csv", ref);
    std::string strm;
    for (int t = 1; t <= kTypes; ++t) {
        const std::string own = std::to_string(t) + ";" + std::to_string(t) + ";1..2;1..2;";
        const std::string next = std::to_string(t) + ";" + std::to_string(t % kTypes + 1) + ";1..2;1..2;";
        strm += own + "0..17;0.03\n" + own + "18..29;0.08\n" + own + "30..100;0.02\n";
        strm += next + "0..17;0.01\n" + next + "18..29;0.03\n" + next + "30..100;0.005\n";
    }
    write(data / ("strm" + std::to_string(kStart) + ".csv"), strm);
    std::vector<double> start(static_cast<std::size_t>(areas), 0.0);
    std::ifstream pop(data / ("gem" + std::to_string(kStart - 1) + ".csv"));
    std::string line;
    while (std::getline(pop, line)) {
        const std::size_t a = line.find(';') + 1, n = line.rfind(';') + 1;
        start[static_cast<std::size_t>((std::stoi(line.substr(a, 6)) - 100000) / 37)] += std::stod(line.substr(n));
    }
    const std::string years = std::to_string(kStart) + ".." + std::to_string(kStart + kPeriods - 1);
    std::string bounds;
    char value[32];
    for (int a = 0; a < areas; ++a) {
        const std::string head = years + ";";
        const std::string code = ";" + std::to_string(100000 + 37 * a) + ";";
        std::snprintf(value, sizeof value, "%.0f", 0.5 * start[static_cast<std::size_t>(a)]);
        bounds += head + "1" + code + value + "\n";
        if (a % 10 != 0) continue;
        std::snprintf(value, sizeof value, "%.0f", 0.97 * start[static_cast<std::size_t>(a)]);
        bounds += head + "2" + code + value + "\n";
    }
    write(data / "eckgem.csv", bounds);
}

struct Folder {
    fs::path root;
    Folder() {
        root = fs::temp_directory_path() / ("vorant_forecast_bench_" + std::to_string(getpid()));
        fs::create_directories(root / "config/vorant");
        fs::create_directories(root / "work");
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", root / "work/App");
        write(root / "config/vorant/vorant.ini",
              "[DEFAULTS]\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
        writeCity(root / "work/city", false);
        writeCity(root / "work/citymig", true);
        writeInnenCity(root / "work/cityinnen", false);
        writeInnenCity(root / "work/cityinnen100", false, 100);
        writeInnenCity(root / "work/cityinnen5000", false, 5000);
        writeInnenCity(root / "work/cityflow", true);
        for (const char* m : {"city", "citymig", "cityinnen", "cityinnen100", "cityinnen5000", "cityflow"}) {
            std::ifstream in(ini(m), std::ios::binary);
            models[m] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", root / "work/demo", fs::copy_options::recursive);
    }
    ~Folder() { fs::remove_all(root); }
    fs::path ini(const std::string& model) const { return root / "work" / model / (model + ".ini"); }
    // The generated model INI of every city model, as written.
    std::map<std::string, std::string> models;
};

Folder& folder() {
    static Folder f;
    return f;
}

// Runs the program (on the cores the caller allows); the wall time in
// seconds, the peak resident set in MB.
struct Outcome {
    double seconds = 0, peakMB = 0;
    int code = -1;
};
Outcome runForecast(const std::vector<std::string>& args) {
    const Folder& f = folder();
    // The child's peak resident set counts the pages it shares with this
    // process at the fork: give the free heap back first.
    malloc_trim(0);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = startVorant((f.root / "work").string(), (f.root / "config").string(), args);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// A fingerprint of the CSV results of a run folder (FNV-1a over the file
// names and lines in name order, banner time stamps masked), so that the
// benchmark holds no copy of large results while it measures the next run.
std::uint64_t results(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".csv") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&h](const std::string& text) {
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        h = (h ^ '\n') * 1099511628211ull;
    };
    for (const fs::path& file : files) {
        add(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) add(line.rfind("#VORANT", 0) == 0 ? "#VORANT" : line);
    }
    return files.empty() ? 0 : h;
}

// The results of the first run of every model and storage form: a later run
// in the other thread form must write the same bytes.
std::map<std::string, std::uint64_t>& firstResults() {
    static std::map<std::string, std::uint64_t> m;
    return m;
}

// The number of balance lines of "bewgem.csv" (one per area and period).
std::size_t balanceLines(const fs::path& folder) {
    std::ifstream in(folder / "bewgem.csv", std::ios::binary);
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && line.rfind("\xEF\xBB\xBF#", 0) != 0) ++n;
    return n;
}

// A city model runs with its option statements in [NOTIZ]; areas and
// periods give the size its balance table must have.
struct Model {
    std::string version;
    int areas = 0, periods = 0;
};

void BM_Forecast(benchmark::State& state, Model model, bool sparse, bool gemFiles, bool parallel = true) {
    const std::string& version = model.version;
    // The data directory and the model both carry the name.
    std::vector<std::string> args{"vorcor", "-d", version + "/", "-v", version};
    if (parallel) args.insert(args.begin() + 1, "-p");
    Folder& f = folder();
    if (auto it = f.models.find(version); it != f.models.end()) {
        // The statements are numbered from 000 without a gap.
        std::vector<std::string> statements;
        if (sparse) statements.push_back("option($SPARSEGEM 100)");
        if (!gemFiles) statements.push_back("option($GEMALL (-1))");
        std::string notes = "[NOTIZ]\n";
        char key[24];
        for (std::size_t i = 0; i < statements.size(); ++i) {
            std::snprintf(key, sizeof key, "%03zu", i);
            notes += std::string(key) + "=!" + statements[i] + "\n";
        }
        write(f.ini(version), it->second + notes);
    }
    double peak = 0;
    for (auto _ : state) {
        const Outcome o = runForecast(args);
        if (o.code != 0) {
            state.SkipWithError("the forecast failed");
            break;
        }
        state.SetIterationTime(o.seconds);
        peak = std::max(peak, o.peakMB);
    }
    const std::string key = version + (sparse ? " sparse" : " dense") + (gemFiles ? " gem" : "");
    const fs::path run = f.root / "work" / version / version;
    const std::uint64_t text = results(run);
    if (text == 0) state.SkipWithError("the run wrote no results");
    const std::size_t lines = balanceLines(run), expected = static_cast<std::size_t>(model.areas) * model.periods;
    if (model.areas > 0 && lines != expected)
        state.SkipWithError(("bewgem.csv holds " + std::to_string(lines) + " lines, not " + std::to_string(expected)).c_str());
    auto [first, inserted] = firstResults().try_emplace(key, text);
    if (!inserted && first->second != text) state.SkipWithError("serial and parallel results differ");
    state.counters["peak MB"] = peak;
}

const Model kCity{"city", kAreas, kPeriods}, kCityMig{"citymig", kAreas, kPeriods},
    kCityInnen{"cityinnen", kAreas, kPeriods}, kCityInnen100{"cityinnen100", 100, kPeriods},
    kCityInnen5000{"cityinnen5000", 5000, kPeriods}, kCityFlow{"cityflow", kAreas, 1}, kDemo{"demo", 0, 0};

BENCHMARK_CAPTURE(BM_Forecast, city_dense_gem_off, kCity, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, city_dense_gem_on, kCity, false, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, city_sparse_gem_off, kCity, true, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, city_sparse_gem_on, kCity, true, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, citymig_dense_gem_off, kCityMig, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, citymig_sparse_gem_off, kCityMig, true, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, cityinnen_dense_gem_off, kCityInnen, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, cityinnen_dense_gem_off_serial, kCityInnen, false, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, cityinnen_sparse_gem_off, kCityInnen, true, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, cityinnen_100_areas_dense_gem_off, kCityInnen100, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, cityinnen_5000_areas_dense_gem_off, kCityInnen5000, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, cityflow_1_period_dense_gem_on, kCityFlow, false, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Forecast, demo, kDemo, false, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
