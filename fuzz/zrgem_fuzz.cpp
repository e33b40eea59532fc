// Time-series joiner: after the first byte the input is "gem2021.csv" and,
// after a line "%%", the reference file "bezirk.csv" (else a small one with a
// cut comment); the first byte picks the key specs, the base year (whose file
// is missing, so the search runs and fails, unless bit 2 makes the year text
// the base year "gem2020.csv" too) and zero sums. The year text is
// also tested for table notation, and the reference text read alone with
// columns taken from the first byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/zrgem.h"
#include "fuzzutil.h"
#include "model.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::vector<std::string>> kSpecLists = {
    {"$i", "$i", "$i", "$i", "$i"},
    {"$i", "bezirk 1 2", "$i", "$i", "/5"},
    {"$i", "bezirk 1 0", "", "1", "^90"},
    {"/2", "bezirk 2 1", "$i", "/-1", "$i "},
};

// Fields of a data line; lines of the output are complete.
void checkOutput(const std::string& out, bool copyMode, std::size_t columns) {
    std::size_t begin = 0;
    while (begin < out.size()) {
        std::size_t end = out.find('\n', begin);
        FUZZ_CHECK(end != std::string::npos);
        std::string line = out.substr(begin, end - begin);
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!copyMode && line.rfind('#', 0) != 0) {
            std::size_t fields = 1;
            for (char c : line) fields += c == ';';
            FUZZ_CHECK(fields == columns);
        }
        begin = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::vector<std::string>& specs = kSpecLists[data[0] % kSpecLists.size()];
    const int withBaseYear = data[0] & 0x10 ? 1 : 0;
    const int ausgabeNull = data[0] & 0x20 ? 1 : 0;
    const bool baseYearThere = (data[0] & 0x04) != 0;
    std::string year(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string reference = "#!cut(2)\n101;10\n102;20\n";
    const std::size_t split = year.find("\n%%\n");
    if (split != std::string::npos) {
        reference = year.substr(split + 4);
        year.resize(split + 1);
    }
    const auto dir = fuzzmodel::open("zrgem", 0);
    fuzz::writeFile(dir / "run/gem2021.csv", year);
    if (baseYearThere) fuzz::writeFile(dir / "run/gem2020.csv", year);
    fuzz::writeFile(dir / "bezirk.csv", reference);
    const int rc = zrgem("zr", specs, dir.string() + "/", "run", 2021, withBaseYear, 2021, ausgabeNull, "");
    FUZZ_CHECK(rc == 0 || rc == 1);
    FUZZ_CHECK(rc == 1 || !withBaseYear || baseYearThere);  // else gem2020.csv is nowhere
    if (rc == 0) {
        const bool copyMode = data[0] % kSpecLists.size() == 0;
        const std::size_t columns = specs[2].empty() ? 5 : 6;
        checkOutput(fuzz::readFile(dir / "run/zr.csv"), copyMode, columns);
    }
    // A failed join leaves no output, not even a temporary one.
    for (const auto& e : fs::directory_iterator(dir / "run"))
        FUZZ_CHECK(rc == 0 || e.path().filename().string().find("zr.csv") == std::string::npos);

    // The base-year test reads the same text to its end; a text without a
    // data line fails the join.
    if (std::FILE* y = fmemopen(year.data(), year.size(), "r")) {
        const ZrTable kind = zrTableKind(y);
        FUZZ_CHECK(kind == ZrTable::NoData || !year.empty());
        FUZZ_CHECK(kind != ZrTable::NoData || rc == 1);
        std::fclose(y);
    }

    std::FILE* f = fmemopen(reference.data(), reference.size(), "r");
    if (f) {
        ZrReference ref;
        const int keyColumn = 1 + (data[0] >> 6), valueColumn = (data[0] >> 4) & 3;
        const int r = zrReadReference(f, "bezirk.csv", keyColumn, valueColumn, ref);
        std::fclose(f);
        FUZZ_CHECK(r == 0 || r == 1);
        if (r == 0) {
            FUZZ_CHECK(ref.cut >= 0 && ref.cut <= 18);
            std::int64_t t = 1;
            for (int i = 0; i < ref.cut; ++i) t *= 10;
            FUZZ_CHECK(ref.divisor == t);
        }
    }
    fuzzmodel::close();
    return 0;
}
