// Map tool: after the first byte the input holds "m.shp", "m.shx", "m.dbf"
// and the attribute file "a.csv", separated by the four bytes "#%%#"
// (missing parts are missing files); the first byte picks one of the option
// sets. A run ends with 0 and a finished script (or a listing), or with 1
// and its reason in the log; the script never holds a control character
// but the line end, so no text from the input can end a gnuplot command, and
// its colour range has finite, distinct ends (gnuplot draws no other).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzzutil.h"
#include "tools/shp2plt.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::vector<std::string>> kOptionen = {
    {"-a", "1", "-t", "1,-2", "-d", "1,2:1,5"},
    {"-x", "CSV", "-a", "2:#", "-t", "1,-1", "-d", "1,3:2,1,3"},
    {"-l"},
    {"-x", "CSV", "-l"},
    {"-c", "-t", "1,-3", "-a", "0", "-g", "svg"},
    {"-x", "CSV", "-a", "1:7,5,15:0:*", "-d", "1,3,4:1,2,3", "-g", "pngcairo:300"},
    {"-a", "-1"},
    {"-x", "CSV", "-t", "0,-1,2,-3", "-a", "3", "-r", ","},
};

bool endetMit(const std::string& text, std::string_view ende) {
    return text.size() >= ende.size() && text.compare(text.size() - ende.size(), ende.size(), ende) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::vector<std::string>& optionen = kOptionen[data[0] % kOptionen.size()];
    const fs::path dir = fuzz::workDir() / "shp2plt";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    const std::string base = (dir / "m").string(), csv = (dir / "a.csv").string();

    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1), trenner = "#%%#";
    const char* namen[] = {"m.shp", "m.shx", "m.dbf", "a.csv"};
    std::size_t start = 0;
    for (const char* name : namen) {
        if (start > input.size()) break;
        std::size_t ende = input.find(trenner, start);
        if (ende == std::string_view::npos || name == namen[3]) ende = input.size();
        fuzz::writeFile(dir / name, input.data() + start, ende - start);
        start = ende + trenner.size();
    }

    std::vector<std::string> args = {"-s", base};
    for (const std::string& o : optionen) args.push_back(o == "CSV" ? csv : o);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int code = runShp2plt(static_cast<int>(argv.size()), argv.data());

    const std::string log = fuzz::readFile(base + ".tmp"), plt = fuzz::readFile(base + ".plt");
    FUZZ_CHECK(code == 0 || code == 1);
    for (char c : plt) FUZZ_CHECK(c == '\n' || static_cast<unsigned char>(c) >= 32);
    const bool liste = optionen[0] == "-l" || (optionen.size() > 2 && optionen[2] == "-l");
    if (code == 1) {
        FUZZ_CHECK(!log.empty());
    } else if (liste) {
        FUZZ_CHECK(plt.empty());
    } else {
        FUZZ_CHECK(endetMit(log, " s)\n"));
        FUZZ_CHECK(plt.find("\nplot -1 notitle") != std::string::npos);
        FUZZ_CHECK(endetMit(plt, "\n"));
        const std::size_t bereich = plt.find("\nset cbrange[");
        double von = 0, bis = 0;
        if (bereich != std::string::npos) {
            FUZZ_CHECK(std::sscanf(plt.c_str() + bereich, "\nset cbrange[%lf:%lf]", &von, &bis) == 2);
            FUZZ_CHECK(std::isfinite(von) && std::isfinite(bis) && von != bis);
        }
    }
    return 0;
}
