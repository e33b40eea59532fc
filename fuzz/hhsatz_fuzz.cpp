// Person records of the household quota phase: the input's lines as one record
// group (areas 101 and 102 with types, 103 without), formed into households,
// classified, written to the record dumps and summed, then the quotas computed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhhaushalt.h"
#include "household/hhphaseq.h"
#include "household/hhprot.h"
#include "household/hhquotenrechnung.h"
#include "household/hhtabelle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)fuzz::workDir();
    static std::FILE* nul = std::fopen("/dev/null", "w");
    static HhprogOptionen opt;
    opt.AusgabeMicroMerkmale = 7;
    opt.Protokollumfang = 0;
    opt.FilterW04 = size > 0 && (data[0] & 1);
    hhOpt = &opt;
    hhProt = nul;
    setHhLevel(0);
    G2T = std::make_unique<GebietTypTabelle>("3");
    G2T->hinzufuegen(101, 1);
    G2T->hinzufuegen(102, 2);
    G2T->hinzufuegen(103, 0);
    dimensioniereFelder(hh, 0, 0, true);
    dimensioniereFelder(hh, G2T->maxTyp(), G2T->anzahl(), true);
    hhResetSatzState();
    std::vector<std::string> gruppe;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* nl = p;
        while (nl < end && *nl != '\n') ++nl;
        std::string zeile(p, nl);
        // The reader hands over text lines: no NUL inside.
        for (char& c : zeile)
            if (c == '\0') c = ' ';
        gruppe.push_back(hhSatzAusZeile(zeile.c_str(), zeile.size()));
        p = nl + 1;
    }
    MicroDateien d{nul, nul, nul};
    int gruppen = 0, haushalte = 0;
    readHaushalte(gruppe, &gruppen, &haushalte, d);
    FUZZ_CHECK(gruppen == 1 && haushalte <= static_cast<int>(gruppe.size()));
    berechneQuotenAbschnitte(nullptr, 0);
    divReset(1);
    FUZZ_CHECK(hh.typVorhanden.size() == 2 && hh.QK.size() == 2);
    for (double q : hh.Q12) FUZZ_CHECK(q >= 0);
    hhOpt = nullptr;
    hhProt = nullptr;
    G2T.reset();
    return 0;
}
