// Area reference table: the input as "reftyp.csv" read by RKREF with the
// protocol and side pages open; the expression reader is left as found.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "data/fnindex.h"
#include "data/fntable.h"
#include "data/reftyp.h"
#include "fuzzutil.h"
#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dir = fuzzmodel::open("reftyp", 2);
    C.STARTJAHR = C.JAHR = 2020;
    C.GRND = size > 0 && data[0] == '0' ? 0 : 1;
    openProtInpOut();
    fnInitTable();
    fuzz::writeFile(dir / "reftyp.csv", data, size);
    CsvReader* before = exprReader;
    try {
        RKREF();
        FUZZ_CHECK(C.reftypSaetze.size() <= REFTYP_MAX_AREAS);
        FUZZ_CHECK(static_cast<std::size_t>(C.NGZ) == C.reftypSaetze.size());
    } catch (const std::runtime_error& e) {
        fuzz::expectParserError(e);
    }
    FUZZ_CHECK(exprReader == before);
    FUZZ_CHECK(fnCurrentReader == nullptr);
    FUZZ_CHECK(exprState.valueStack.empty());
    fuzzmodel::close();
    return 0;
}
