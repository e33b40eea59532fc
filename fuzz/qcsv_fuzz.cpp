// The quota file q.csv: the input read by every section reader in store mode
// and then in compare mode; bad input must end in std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "fuzzutil.h"
#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhprot.h"
#include "household/hhquoten.h"

namespace {

// The first exception ends the pass, so a later section is reached only when the readers before it
// accepted their input.
void liesAlles(std::FILE* f, bool vergleichen, HhFelder& a) {
    // Both passes share one stream; rewinding also clears an end-of-file flag left by the pass
    // before.
    std::rewind(f);
    QLeser q;
    q.f = f;
    q.vergleichen = vergleichen;
    try {
        qErsteZeile(q);
        std::string spec = readQString(q, "R02map");
        auto g = readG2T(q, "G2T", spec);
        FUZZ_CHECK(g->anzahl() >= 0);
        skipQAbschnitt(q, "Z02");
        (void)readQInt(q, "Z02");
        readI0(q, a.SPKV, "SPKV");
        readI1(q, a.SH2i, "SH2i", ak1bis8);
        readQ0(q, a.Q12, "Q12");
        readQ1(q, a.Q11, "Q11", ak0bis17);
        readQ1(q, a.Q14, "Q14", akJungAlt);
        readQ2(q, a.Q10, "Q10", akLaufnummer, 1, ak15bis17);
        readQ2(q, a.QK, "QK", ak0bis17, 0, ak15plus);
        readQ2(q, a.Q22m, "Q22m", akJungAlt, 0, akJungAlt);
        readQ5(q, a.Q26, "Q26");
    } catch (const std::runtime_error&) {
    }
    // Checked after the catch, so the limit also covers a pass cut short by bad input.
    FUZZ_CHECK(q.zeile.size() < 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)fuzz::workDir();
    static std::FILE* nul = std::fopen("/dev/null", "w");
    hhProt = nul;
    setHhLevel(0);
    std::FILE* f = std::tmpfile();
    FUZZ_CHECK(f != nullptr);
    // An empty input may come with a null pointer, which fwrite must not get.
    if (size) std::fwrite(data, 1, size, f);
    HhFelder a;
    dimensioniereFelder(a, 2, 3, false);
    liesAlles(f, false, a);
    // Takes the same object, as it holds the values stored by the first pass.
    liesAlles(f, true, a);
    std::fclose(f);
    // Neither pass may resize the arrays: 17 is the last index of the 18 rows.
    FUZZ_CHECK(a.SPKV.size() == 3 && a.QK.size() == 2 && a.QK[1].size() == 18 && a.QK[1][17].size() == 85);
    return 0;
}
