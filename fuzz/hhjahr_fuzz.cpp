// The year tables of the household forecast: gem.csv (population layout) and
// zq.csv (quota layout) read from the same input; a row outside its ranges
// must end in std::runtime_error, every stored cell lies inside its array and
// every stored year inside 1800..2300.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "fuzzutil.h"
#include "household/hhglobal.h"
#include "household/hhprognose.h"
#include "household/hhprot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dir = fuzz::workDir().string() + "/";
    static std::FILE* nul = std::fopen("/dev/null", "w");
    hhProt = nul;
    setHhLevel(0);
    static HhprogOptionen opt;
    opt.Directory = dir;
    hhOpt = &opt;
    G2T = std::make_unique<GebietTypTabelle>("");
    G2T->hinzufuegen(101, 1);
    G2T->hinzufuegen(102, 2);
    for (const char* name : {"gem", "zq"}) {
        fuzz::writeFile(dir + name + ".csv", data, size);
        Jahrestabelle t;
        try {
            FUZZ_CHECK(readGemCsv(name, dir.c_str(), G2T.get(), &t, nul) == 0);
        } catch (const std::runtime_error&) {
        }
        for (const auto& [jahr, feld] : t) {
            FUZZ_CHECK(jahr >= 1800 && jahr <= 2300);
            FUZZ_CHECK(feld.size() == (name[0] == 'z' ? 6u : 2u));
            FUZZ_CHECK(name[0] == 'z' || feld[1][1][1].size() == 100u);
        }
    }
    hhOpt = nullptr;
    G2T.reset();
    return 0;
}
