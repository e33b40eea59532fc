// Table-adjustment tool: the input as its CSV table. A run ends with exit
// code 0, "Singular Value Decomposition completed" and a written output, or
// with 1, an "Error: " line in the log and the output as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "base/os.h"
#include "fuzzutil.h"
#include "tools/orvelt.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path dir = fuzz::workDir() / "orvelt";
    const fs::path log = fs::path(os::appDataDir()) / "log.txt";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::remove(log, ec);
    std::string in = (dir / "table.csv").string(), out = (dir / "adjusted.csv").string();
    fuzz::writeFile(in, data, size);
    fuzz::writeFile(out, std::string("before\n"));

    char* argv[] = {in.data(), out.data()};
    exitCode = 0;
    { Orvelt tool(2, argv); }
    const std::string written = fuzz::readFile(out), logText = fuzz::readFile(log);
    if (exitCode == 0) {
        const std::string done = "Singular Value Decomposition completed\n";
        FUZZ_CHECK(logText.size() > done.size() && logText.compare(logText.size() - done.size(), done.size(), done) == 0);
        FUZZ_CHECK(!written.empty() && written.back() == '\n');
    } else {
        FUZZ_CHECK(exitCode == 1);
        FUZZ_CHECK(logText.find("\nError: ") != std::string::npos);
        FUZZ_CHECK(written == "before\n");
    }
    FUZZ_CHECK(std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 2);  // no temporary left
    FUZZ_CHECK(fuzz::readFile(in).size() == size);
    exitCode = 0;
    return 0;
}
