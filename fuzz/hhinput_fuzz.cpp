// The forecast inputs of the household tool written by its quota phase: the
// input as Quoten/hdo.csv (composition table) and as Quoten/hnws.csv
// (residence counts); the first byte picks NBG. Bad lines of either file
// must end in a warning or std::runtime_error; FWBB keeps its extents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fuzzutil.h"
#include "household/hhfelder.h"
#include "household/hhgebiet.h"
#include "household/hhglobal.h"
#include "household/hhprot.h"
#include "household/hhquotenprognose.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzz::workDir();
    static std::FILE* nul = std::fopen("/dev/null", "w");
    hhProt = nul;
    setHhLevel(0);
    std::filesystem::create_directories(dir / "Quoten");
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"hdo.csv", "hnws.csv"}) std::ofstream(dir / "Quoten" / name, std::ios::binary) << text;
    HhprogOptionen opt;
    opt.Directory = dir.string() + "/";
    opt.NBG = size > 0 ? data[0] % 3 : 2;
    opt.Protokollumfang = 0;
    hhOpt = &opt;
    G2T = std::make_unique<GebietTypTabelle>("");
    G2T->hinzufuegen(101, 1);
    G2T->hinzufuegen(102, 2);
    G2T->hinzufuegen(103, 0);
    hh = HhFelder{};
    dimensioniereFelder(hh, G2T->maxTyp(), G2T->anzahl(), false);
    I3 t;
    try {
        leseHdoTabelle(t);
        markiereGebiete();
    } catch (const std::runtime_error&) {
    }
    FUZZ_CHECK(t.size() == 2 && t[1].size() == static_cast<std::size_t>(kHdoZeilenJeTyp) && t[1][58].size() == 4);
    FUZZ_CHECK(hh.gebietVorhanden[2] == 0);
    try {
        leseWohnberechtigte();
    } catch (const std::runtime_error&) {
    }
    FUZZ_CHECK(hh.FWBB.size() == 3 && hh.FWBB[2].size() == static_cast<std::size_t>(opt.NBG));
    for (const auto& e : hh.FWBB)
        for (const auto& g : e)
            for (const auto& s : g)
                for (double f : s) FUZZ_CHECK(s.size() == 100 && f == f);
    hhOpt = nullptr;
    G2T.reset();
    return 0;
}
