// The statistics-record tool: the input as a stock file, a movement file
// and reftya.csv of one data folder, run in the makro and the indi mode;
// settings picked by the first byte. A run never ends the process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/os.h"
#include "fuzzutil.h"
#include "tools/dstmak.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path work = [] {
        fs::path w = fuzz::workDir() / "work";
        fs::create_directories(w / "App");
        fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / "datadict_de.xml", w / "App" / "datadict_de.xml",
                      fs::copy_options::overwrite_existing);
        return w;
    }();
    const fs::path dst = work / "dst";
    fs::remove_all(dst);
    fs::remove_all(work / "makro");
    fs::create_directories(dst);
    const unsigned pick = size > 0 ? data[0] : 0;
    static const char* const specs[] = {"7", "8e", "#31e", "5"};
    std::ofstream(fuzz::workDir() / "cfg" / "vorant" / "vorant.ini")
        << "[CSV]\nSpaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" << dst.string() << "\nR02DST=" << specs[pick % 4]
        << "\nANST=" << (pick / 4) % 3 << "\nNEUB=" << (pick / 12) % 2 << "\nW40DST=" << ((pick & 0x80) ? -5 : 3)
        << "\nRTGKZ=" << (pick / 24) % 2 << "\n[TRACE]\nVERBOSE=" << (pick / 48) % 2 << "\n";
    for (const char* name : {"dstbest2019.txt", "dstbew.txt", "reftya.csv"}) fuzz::writeFile(dst / name, data, size);
    // The tool reads and writes ./App/; the caller's folder comes back after
    // the run, since the fuzzer names its inputs relative to it.
    const fs::path caller = fs::current_path();
    fs::current_path(work);
    for (const char* mode : {"makro", "indi"}) {
        std::string m = mode;
        char* argv[] = {m.data(), nullptr};
        exitCode = 0;
        Dstmak tool(1, argv);
        FUZZ_CHECK(exitCode == 0 || exitCode == 1);
    }
    exitCode = 0;
    fs::current_path(caller);
    return 0;
}
