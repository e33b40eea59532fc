// CSV reader: every field of the input, with the separator and the buffer
// size taken from its first two bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "report/csv.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // A separator comes from an INI value, which holds no line end.
    const bool usable = data[0] != 0 && data[0] != '\n' && data[0] != '\r';
    const char separator[2] = {usable ? static_cast<char>(data[0]) : ';', 0};
    const std::size_t bufSize = 1 + data[1] % 300;
    const auto path = fuzz::workDir() / "input.csv";
    fuzz::writeFile(path, data + 2, size - 2);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);

    std::FILE* g = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(g != nullptr);
    CsvReader rd(f, separator), twin(g, separator);
    std::string buf(bufSize + 1, '\x7f');
    std::uint64_t line = rd.lineNumber();
    std::uint32_t nextIndex = 0;
    int r;
    std::size_t calls = 0;
    while ((r = rd.nextField(buf.data(), bufSize)) >= 0) {
        FUZZ_CHECK(++calls <= 2 * size + 8);  // every field consumes input
        FUZZ_CHECK(std::memchr(buf.data(), 0, bufSize) != nullptr);
        FUZZ_CHECK(buf[bufSize] == '\x7f');  // nothing written past the buffer
        FUZZ_CHECK(r == rd.separator || r == 10);
        FUZZ_CHECK(rd.fieldIndex == nextIndex);
        FUZZ_CHECK(rd.lineNumber() >= line);
        line = rd.lineNumber();
        nextIndex = r == 10 ? 0 : rd.fieldIndex + 1;
        // A second reader that also asks for the current line reads the same.
        (void)twin.currentLine();
        std::string twinBuf(bufSize + 1, '\x7f');
        FUZZ_CHECK(twin.nextField(twinBuf.data(), bufSize) == r);
        FUZZ_CHECK(std::strcmp(twinBuf.c_str(), buf.c_str()) == 0);
        (void)rd.quoteField(buf.c_str());
    }
    FUZZ_CHECK(r >= CsvReader::kUtf16);  // the lowest code
    FUZZ_CHECK(rd.errorText(r) != nullptr);
    FUZZ_CHECK(rd.nextField(buf.data(), bufSize) == r);  // the end stays the end
    std::fclose(f);
    std::fclose(g);
    return 0;
}
