// The quota phase of the household tool on a generated "dstbest.txt" of
// 1,000,000 records (about 400,000 households at 160,000 addresses in 1,000
// areas of 10 types), Protokollumfang 0, no record dumps: records per second.
// The data folder is generated at start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "household/hhprog.h"
#include "records/satz.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1000000;

void setze(std::string& s, const char* name, long long value) {
    const SatzFeld& f = dstFeld(name);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", f.length, value);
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
        setze(s, "R01", 1);
        setze(s, "W01", 1);
        setze(s, "W04", 1);
        setze(s, "P03", 1);
        setze(s, "P05", 0);
        setze(s, "Z02", 20231231);
        setze(s, "R02U2", 0);
        s[kSatzLaenge - 1] = 'E';
        for (int adresse = 1; records < kRecords; ++adresse) {
            setze(s, "R03U1", adresse);
            setze(s, "R02", (1000 + adresse % 1000) * 1000);
            const int haushalte = 1 + zufall() % 4;
            for (int h = 1; h <= haushalte && records < kRecords; ++h)
                haushalt(h, std::min<int>(1 + zufall() % 4, kRecords - records));
        }
    }
};

// <root>/work with App/, the tool folder <root>/hh and the application INI.
struct Folder {
    fs::path root;
    Folder() {
        root = fs::temp_directory_path() / ("vorant_hhprog_bench_" + std::to_string(getpid()));
        fs::create_directories(root / "work" / "App");
        fs::create_directories(root / "hh");
        fs::create_directories(root / "cfg" / "vorant");
        for (const char* f : {"datadict_de.xml", "style.css"})
            fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / f, root / "work" / "App" / f);
        std::ofstream(root / "cfg" / "vorant" / "vorant.ini") << "[CSV]\nSpaltentrennzeichen=;\n";
        setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
        readAppIni("bench");
        std::ofstream ref(root / "hh" / "reftyp.csv");
        for (int k = 1000; k < 2000; ++k) ref << k << ";" << 1 + k % 10 << "\n";
        ref.close();
        Erzeuger e{std::fopen((root / "hh" / "dstbest.txt").c_str(), "w")};
        e.schreibe();
        std::fclose(e.f);
        fs::current_path(root / "work");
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

}  // namespace

BENCHMARK_MAIN();
