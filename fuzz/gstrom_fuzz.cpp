// Flow-file splitter: the input after its first byte is "gstrom.csv" and,
// after a line "%%", the reference table (else the one of the tests); the
// first byte picks the reference column and which side is mapped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "data/fntable.h"
#include "data/gstrom.h"
#include "data/reftyp.h"
#include "fuzzutil.h"
#include "model.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int column = data[0] % 14;
    const int mapOrigin = data[0] & 0x10, mapDestination = data[0] & 0x20;
    std::string flow(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string reference;
    const std::size_t split = flow.find("\n%%\n");
    if (split != std::string::npos) {
        reference = flow.substr(split + 4);
        flow.resize(split + 1);
    } else {
        reference = fuzz::readFile(fs::path(VORANT_TEST_DATA) / "data/fixtures/gstrom/reftyp.csv");
    }
    const auto dir = fuzzmodel::open("gstrom", 1);
    C.JAHR = C.STARTJAHR = 2021;
    C.intFormatSetting = "0";
    openProtInpOut();
    fnInitTable();
    fuzz::writeFile(dir / "reftyp.csv", reference);
    fuzz::writeFile(dir / "run/gstrom.csv", flow);
    std::error_code ec;
    fs::remove(dir / "run/gstrom_x.csv", ec);
    static const GstromFormats formats{"%01d", "%01d", "%01d"};
    try {
        RKREF();  // the split takes the types the run read
        C.JAHR = 2023;
        splitGstrom(formats, "gstrom", column, mapOrigin, mapDestination, "_x");
    } catch (const std::runtime_error& e) {
        fuzz::expectParserError(e);
    }
    // Every line written holds year, origin, destination, BG, GG, age, value.
    const std::string out = fuzz::readFile(dir / "run/gstrom_x.csv");
    std::size_t begin = 0;
    while (begin < out.size()) {
        std::size_t end = out.find('\n', begin);
        FUZZ_CHECK(end != std::string::npos);  // complete lines only
        std::string line = out.substr(begin, end - begin);
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.rfind('#', 0) != 0) {
            std::size_t fields = 1;
            for (char c : line) fields += c == ';';
            FUZZ_CHECK(fields == 7);
        }
        begin = end + 1;
    }
    FUZZ_CHECK(exprReader == nullptr);
    fuzzmodel::close();
    return 0;
}
