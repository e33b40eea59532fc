// Model-INI loader: the input as a writable model INI, loaded three times.
// The load never crashes or throws; the first load repairs, the second may
// only remove sections that the first left empty, and the third changes
// nothing and gives the result of the second.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/modelini.h"
#include "model/modell.h"
#include "model.h"

namespace {

void init() {
    static const bool done = [] {
        fuzzmodel::init();
        const auto app = fuzz::workDir() / "App";
        std::filesystem::create_directories(app);
        fuzz::writeFile(app / "constant.csv", fuzz::readFile(VORANT_SOURCE_DIR "/App/constant.csv"));
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();  // the loader's console lines
        return true;
    }();
    (void)done;
}

int load() {
    resetModellForTest();
    C.datenVerzeichnis = fuzz::workDir().string() + "/";
    C.version = std::string(1, 'm');  // assigning "m" trips a false -Wrestrict of g++ 12
    // The loader finds "App/constant.csv" in the working directory.
    const auto back = std::filesystem::current_path();
    std::filesystem::current_path(fuzz::workDir());
    const int rc = mkvers();
    std::filesystem::current_path(back);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    init();
    const auto path = fuzz::workDir() / "m.ini";
    fuzz::writeFile(path, data, size);
    load();
    const int second = load();
    const std::string repaired = fuzz::readFile(path);
    FUZZ_CHECK(load() == second);
    FUZZ_CHECK(fuzz::readFile(path) == repaired);
    return 0;
}
