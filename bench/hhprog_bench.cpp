// The quota phase of the household tool on a generated "dstbest.txt" of
// 1,000,000 records (about 400,000 households at 160,000 addresses in 1,000
// areas of 10 types), Protokollumfang 0, no record dumps: records per second.
// The forecast phase on a generated city of 1,000 areas of 5 types over 10
// years (quotas from 200,000 records), at Protokollumfang 0 and 1: seconds
// per forecast year; and the least-squares step alone, the 4 problems of
// each of 1,000 areas (one year's share). The data folders are generated at
// start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "household/hhkonto.h"
#include "household/hhprog.h"
#include "records/satz.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1000000;
constexpr int kJahre = 10;

// A value that does not fit its field stops the generator: the record would
// grow by a character and the file with it.
void setze(std::string& s, const char* name, long long value) {
    const SatzFeld& f = dstFeld(name);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%0*lld", f.length, value);
    if (value < 0 || n != f.length)
        throw std::runtime_error("field " + std::string(name) + " of " + std::to_string(f.length) +
                                 " digits cannot hold " + std::to_string(value));
    s.replace(static_cast<size_t>(f.position - 1), static_cast<size_t>(f.length), buf);
}
void leer(std::string& s, const char* name) {
    const SatzFeld& f = dstFeld(name);
    s.replace(static_cast<size_t>(f.position - 1), static_cast<size_t>(f.length), static_cast<size_t>(f.length), ' ');
}

// Households of 1 to 5 persons: one person alone, or a couple (the woman with
// the children as parent) and children.
struct Erzeuger {
    std::FILE* f;
    std::uint32_t x = 12345;
    int ziel = kRecords;
    std::string s = std::string(kSatzLaenge, ' ');
    int records = 0;

    std::uint32_t zufall() { return x = x * 1664525u + 1013904223u; }

    void person(int hhnr, int rn1, int sex, int alter, int a06) {
        setze(s, "HHNR", hhnr);
        setze(s, "RN1", rn1);
        setze(s, "P02", sex);
        setze(s, "A01", alter);
        setze(s, "A06", a06);
        setze(s, "A03", rn1 == 1 ? 1 : 0);
        std::fwrite(s.data(), 1, s.size(), f);
        std::fputc('\n', f);
        ++records;
    }
    void haushalt(int hhnr, int n) {
        for (const char* k : {"HPAAR", "HELT", "HNACH", "A07", "HZUO"}) leer(s, k);
        setze(s, "KERNS", 1);
        if (n == 1) return person(hhnr, 1, 1 + zufall() % 2, 20 + zufall() % 70, 1);
        const int mutter = 25 + zufall() % 30;
        setze(s, "HPAAR", 1);
        setze(s, "HELT", n > 2 ? 1 : 0);
        setze(s, "A07", n - 2);
        s.replace(static_cast<size_t>(dstFeld("HZUO").position - 1), 2, "1 ");
        person(hhnr, 1, 2, mutter, n);
        leer(s, "HELT");
        person(hhnr, 2, 1, mutter + zufall() % 5, n);
        leer(s, "HPAAR");
        leer(s, "A07");
        setze(s, "HNACH", 1);
        setze(s, "KERNS", 5);
        for (int k = 3; k <= n; ++k) person(hhnr, k, 1 + zufall() % 2, zufall() % 18, n);
    }
    void schreibe() {
        setze(s, "W01", 1);
        setze(s, "W04", 1);
        setze(s, "P03", 1);
        setze(s, "P05", 0);
        setze(s, "Z02", 20231231);
        setze(s, "R02U2", 0);
        s[kSatzLaenge - 1] = 'E';
        // Addresses beyond the 5 digits of R03U1 carry into R01.
        for (int adresse = 1; records < ziel; ++adresse) {
            setze(s, "R01", 1 + adresse / 100000);
            setze(s, "R03U1", adresse % 100000);
            setze(s, "R02", (1000 + adresse % 1000) * 1000);
            const int haushalte = 1 + zufall() % 4;
            for (int h = 1; h <= haushalte && records < ziel; ++h)
                haushalt(h, std::min<int>(1 + zufall() % 4, ziel - records));
        }
    }
};

// <root>/work with App/, the tool folder <root>/hh and the application INI.
struct Folder {
    fs::path root;
    explicit Folder(int records = kRecords, int typen = 10) {
        root = fs::temp_directory_path() / ("vorant_hhprog_bench_" + std::to_string(getpid()) + "_" +
                                            std::to_string(typen));
        fs::create_directories(root / "work" / "App");
        fs::create_directories(root / "hh");
        fs::create_directories(root / "cfg" / "vorant");
        for (const char* f : {"datadict_de.xml", "style.css"})
            fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / f, root / "work" / "App" / f);
        std::ofstream(root / "cfg" / "vorant" / "vorant.ini") << "[CSV]\nSpaltentrennzeichen=;\n";
        setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
        readAppIni("bench");
        std::ofstream ref(root / "hh" / "reftyp.csv");
        for (int k = 1000; k < 2000; ++k) ref << k << ";" << 1 + k % typen << "\n";
        ref.close();
        erzeuge(root / "hh" / "dstbest.txt", records);
        fs::current_path(root / "work");
    }
    // The records, each of kSatzLaenge characters and a newline; any other
    // outcome removes the folder and ends the benchmark with a message.
    void erzeuge(const fs::path& datei, int records) {
        Erzeuger e{std::fopen(datei.c_str(), "w")};
        std::string fehler;
        if (!e.f) fehler = "cannot open " + datei.string();
        try {
            e.ziel = records;
            if (e.f) e.schreibe();
        } catch (const std::runtime_error& x) {
            fehler = x.what();
        }
        if (e.f && std::fclose(e.f) != 0 && fehler.empty()) fehler = "cannot write " + datei.string();
        const std::uintmax_t soll = static_cast<std::uintmax_t>(records) * (kSatzLaenge + 1);
        std::error_code ec;
        if (fehler.empty() && (e.records != records || fs::file_size(datei, ec) != soll))
            fehler = datei.string() + " holds " + std::to_string(fs::file_size(datei, ec)) + " bytes, not " +
                     std::to_string(soll) + " (" + std::to_string(records) + " records)";
        if (fehler.empty()) return;
        fs::remove_all(root, ec);
        std::fprintf(stderr, "hhprog_bench: generator: %s\n", fehler.c_str());
        std::exit(1);
    }
    ~Folder() {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root, ec);
    }
};

void BM_QuotaPhase(benchmark::State& state) {
    static Folder folder;
    std::string dir = (folder.root / "hh").string() + "/";
    std::vector<std::string> args{"-d", dir, "-Q", "1", "-P", "0", "-F", "4", "-T", "2", "-V", "0", "-M", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        Hhprog tool(static_cast<int>(args.size()), argv.data());
        if (exitCode != 0) state.SkipWithError("hhprog quota phase failed");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_QuotaPhase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void lauf(const std::vector<std::string>& a) {
    std::vector<std::string> args = a;
    std::vector<char*> argv;
    for (std::string& x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
    Hhprog tool(static_cast<int>(args.size()), argv.data());
}

// The city: quotas of its records, then gem.csv over kJahre years.
struct Stadt {
    Folder folder{200000, 5};
    std::string dir = (folder.root / "hh").string() + "/";
    Stadt() {
        lauf({"-d", dir, "-Q", "1", "-P", "0", "-F", "4", "-T", "2", "-V", "0"});
        std::FILE* f = std::fopen((dir + "gem.csv").c_str(), "w");
        for (int j = 0; j < kJahre; ++j)
            for (int k = 1000; k < 2000; ++k)
                for (int bg = 1; bg <= 2; ++bg)
                    for (int g = 1; g <= 2; ++g)
                        for (int alter = 0; alter < 100; ++alter)
                            std::fprintf(f, "%d;%d;%d;%d;%d;%.3f\n", 2024 + j, k, bg, g, alter,
                                         (bg == 1 ? 8.0 : 0.5) * (1 + (k + alter) % 7 / 10.0) * (1 + j / 100.0));
        std::fclose(f);
    }
};

void BM_ForecastPhase(benchmark::State& state) {
    static Stadt stadt;
    const std::string level = std::to_string(state.range(0));
    for (auto _ : state) {
        lauf({"-d", stadt.dir, "-Q", "0", "-P", "1", "-V", level, "-R", "0"});
        if (exitCode != 0) state.SkipWithError("hhprog forecast phase failed");
    }
    state.counters["s_per_year"] =
        benchmark::Counter(static_cast<double>(kJahre), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_ForecastPhase)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One year's least-squares problems: 1,000 areas x HDO 2..5 (26, 19, 13 and
// 1 rows x 4 sizes) of a composition with every cell filled.
void BM_LeastSquaresOfAYear(benchmark::State& state) {
    std::vector<std::vector<double>> zellen, ziele;
    std::uint32_t x = 7;
    for (int n : {26, 19, 13, 1}) {
        std::vector<double> z, t;
        for (int r = 0; r < n; ++r) {
            double s = 0;
            for (int c = 0; c < 4; ++c) {
                x = x * 1664525u + 1013904223u;
                z.push_back(1 + x % 50);
                s += z.back();
            }
            t.push_back(s * 1.1);
        }
        zellen.push_back(z);
        ziele.push_back(t);
    }
    double summe = 0;
    for (auto _ : state)
        for (int a = 0; a < 1000; ++a)
            for (std::size_t h = 0; h < 4; ++h) {
                HdoSchaetzung e = schaetzeHdo(zellen[h], ziele[h], 0.19, 40.0 + h);
                summe += e.haushalte.empty() ? 0 : e.haushalte[0];
            }
    benchmark::DoNotOptimize(summe);
    state.SetItemsProcessed(state.iterations() * 4000);
}
BENCHMARK(BM_LeastSquaresOfAYear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
