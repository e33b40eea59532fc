// Statistics records and the area type table: the input read as a record
// file (every field of both layouts, the area key of a spec the first byte
// picks) and as "reftyp.csv" of an area type table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzzutil.h"
#include "records/gebiettyp.h"
#include "records/satz.h"
#include "report/csv.h"

namespace {

const char* const kSpecs[] = {"0", "5", "7", "8", "7e", "8i", "#3158", "#e1i", "#", ""};

void leseSaetze(const std::filesystem::path& p, const std::string& spec) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    SatzLeser rd(f);
    uint64_t n = 0;
    while (const char* s = rd.naechster()) {
        ++n;
        FUZZ_CHECK(rd.zeile() == n);
        for (const auto& fd : dstSatzLayout) (void)satzFeldInt(fd, s);
        for (const auto& fd : dstBewSatzLayout) (void)satzFeldInt(fd, s);
        const char ext[2] = {s[179], s[180]};
        int key = abbildungR02(spec, s + 23, s + 269, ext);
        FUZZ_CHECK(key >= 0 && key <= 999999999);
        (void)int64AusText(s + 84, s + 95);
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzz::workDir();
    const std::string spec = kSpecs[size > 0 ? data[0] % (sizeof kSpecs / sizeof *kSpecs) : 0];
    FUZZ_CHECK(checkAbbildungR02(spec));
    fuzz::writeFile(dir / "dstbest.txt", data, size);
    leseSaetze(dir / "dstbest.txt", spec);

    const int typCol = size > 1 ? data[1] % 4 : 2;
    const char* sep = size > 2 && data[2] % 2 ? "," : ";";
    GebietTypTabelle t((dir / "dstbest.txt").c_str(), sep, "5", typCol);
    // Every code the reader gives has its text; 0 has none.
    FUZZ_CHECK(t.fehler() >= 0 && (t.fehler() == 0) == (t.fehlerText()[0] == '\0'));
    for (int i = 1; i < t.anzahl(); ++i) FUZZ_CHECK(t.schluesselAn(i - 1) < t.schluesselAn(i));
    for (int i = 0; i < t.anzahl(); ++i) {
        FUZZ_CHECK(t.finde(t.schluesselAn(i)) == i);
        FUZZ_CHECK(t.typAn(i) <= t.maxTyp());
    }
    return 0;
}
