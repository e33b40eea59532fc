// The whole forecast: the demo town for one to three years with one of its
// input tables replaced by the input after its first byte. The first byte
// picks the table (start population, fertility, deaths, out-migration rates,
// flow rates, area bounds, reference table), the years and a Monte-Carlo
// run. A finding: a crash, a sanitizer report, more than 10 s of CPU for
// one input, an exception, or exit 0 with a result table holding a number
// that is not finite, or a negative population in a forecast year of a
// deterministic run (a Monte-Carlo run may keep negative cells by design);
// after any run, a file of the data folder still open.
#include <sys/resource.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "data/reftyp.h"
#include "expr/exprstate.h"
#include "fuzzutil.h"
#include "kernel/vorcor.h"
#include "model/modell.h"
#include "model/options.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartYear = 2025;
const char* const kTables[] = {"gem2024.csv",  "fruc2025.csv", "strb2025.csv", "wegz2025.csv",
                               "strm2025.csv", "eckgem.csv",   "reftyp.csv"};
constexpr unsigned kTableCount = sizeof kTables / sizeof kTables[0];

const fs::path& work() {
    static const fs::path w = [] {
        fs::path dir = fuzz::workDir() / "work";
        fs::create_directories(dir / "App");
        for (const char* f : {"datadict_de.xml", "constant.csv", "style.css"})
            fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / f, dir / "App" / f, fs::copy_options::overwrite_existing);
        fuzz::writeFile(fuzz::workDir() / "cfg" / "vorant" / "vorant.ini",
                        "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\n"
                        "Spaltentrennzeichen=;\n");
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();  // the run's console lines
        return dir;
    }();
    return w;
}

// The demo's model INI for the given years: no charts, no time series.
std::string modelIni(int years, bool monteCarlo) {
    std::string ini = fuzz::readFile(fs::path(VORANT_SOURCE_DIR) / "examples/demo/data/demo.ini");
    auto set = [&ini](const std::string& key, const std::string& value) {
        const std::size_t at = ini.find("\n" + key + "=");
        if (at == std::string::npos) std::abort();
        const std::size_t end = ini.find('\n', at + 1);
        ini.replace(at + 1, end - at - 1, key + "=" + value);
    };
    set("ENDJAHR", std::to_string(kStartYear + years - 1));
    set("PLOT_DATEN", "0");
    set("RUNZR", "0");
    if (monteCarlo) ini += "[NOTIZ]\n000=!option($MONTE_CARLO 3)\n";
    return ini;
}

void resetState() {
    resetModellForTest();
    clearOptionsForTest();
    exprResetState();
    resetReftypState();
    resetMessageState();
    protResetState();
    resetProtTabState();
    resetAppSettings();
    DD::clear();
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Every field of every data line of the run's result tables is no "nan" or
// "inf"; the population files and aggregates of forecast years hold no
// negative value unless negatives are allowed.
void checkResults(const fs::path& run, bool negativesAllowed) {
    for (const auto& e : fs::directory_iterator(run)) {
        if (e.path().extension() != ".csv") continue;
        const std::string name = e.path().filename().string();
        const bool population = name.rfind("gem", 0) == 0 || name == "agg.csv" || name == "pyramid.csv";
        std::istringstream in(fuzz::readFile(e.path()));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("\xEF\xBB\xBF", 0) == 0) continue;
            std::istringstream fields(line);
            std::string f, last;
            bool first = true;
            long year = 0;
            while (std::getline(fields, f, ';')) {
                if (first) year = std::strtol(f.c_str(), nullptr, 10);
                first = false;
                char* end = nullptr;
                const double v = std::strtod(f.c_str(), &end);
                if (end != f.c_str() && !std::isfinite(v)) {
                    std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
                    FUZZ_CHECK(!"a result table holds a number that is not finite");
                }
                last = f;
            }
            if (!population || negativesAllowed || year < kStartYear || year > 9999 * 100) continue;
            if (std::strtod(last.c_str(), nullptr) < 0) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
                FUZZ_CHECK(!"a forecast year holds a negative population");
            }
        }
    }
}

// Descriptors of this process open on a file below folder.
int openBelow(const fs::path& folder) {
    const std::string prefix = fs::canonical(folder).string() + "/";
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.compare(0, prefix.size(), prefix) == 0) {
            std::fprintf(stderr, "still open: %s\n", target.c_str());
            ++n;
        }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path& dir = work();
    const unsigned pick = data[0];
    const int years = static_cast<int>((pick / kTableCount) % 3) + 1;
    const bool monteCarlo = (pick & 0x80) != 0;
    const fs::path folder = dir / "data";
    fs::remove_all(folder);
    fs::copy(fs::path(VORANT_SOURCE_DIR) / "examples/demo/data", folder, fs::copy_options::recursive);
    fuzz::writeFile(folder / "demo.ini", modelIni(years, monteCarlo));
    fuzz::writeFile(folder / kTables[pick % kTableCount], data + 1, size - 1);

    // The tool reads ./App/ and the data folder relative to the working
    // directory; the caller's folder comes back after the run.
    const fs::path caller = fs::current_path();
    fs::current_path(dir);
    resetState();
    readAppIni("vorant");
    std::string v = "-v", version = "demo";
    char* argv[] = {v.data(), version.data(), nullptr};
    const double cpu = cpuSeconds();
    int result = -1;
    {
        Vorcor tool;
        result = tool.run(2, argv);
    }
    const double used = cpuSeconds() - cpu;
    fs::current_path(caller);
    if (used > 10) {
        std::fprintf(stderr, "one input took %.1f s of CPU\n", used);
        FUZZ_CHECK(!"more than 10 s of CPU for one input");
    }
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(openBelow(folder) == 0);
    if (result == 0) checkResults(folder / "demo", monteCarlo);
    resetState();
    return 0;
}
