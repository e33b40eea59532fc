// Named constants: read the input as "constant.csv" (a malformed line is
// returned, never the end of the process), then every constant as text,
// number and integer; a number stored with setd reads back exactly.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "report/constants.h"
#include "report/message.h"
#include "report/protocol.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constantTable.clear();
    resetMessageState();
    protResetState();  // warnings enter the table of contents also without a protocol
    const auto path = fuzz::workDir() / "constant.csv";
    fuzz::writeFile(path, data, size);
    std::string error;
    const int rc = readConstantCsv(path.c_str(), &error);
    FUZZ_CHECK(rc >= 0 || rc == kConstantsMalformed);
    FUZZ_CHECK(rc == 0 || error.find(path.string()) != std::string::npos);  // a failure names the file
    std::vector<std::string> keys;
    for (const auto& [k, v] : constantTable) keys.push_back(k);
    for (const std::string& k : keys) {
        (void)getstr(k.c_str());
        (void)geti(k.c_str());
        const double d = getd(k.c_str());
        setd(k.c_str(), d);
        const double back = getd(k.c_str());
        FUZZ_CHECK(std::memcmp(&back, &d, sizeof d) == 0 || (std::isnan(back) && std::isnan(d)));
    }
    constantTable.clear();
    return 0;
}
