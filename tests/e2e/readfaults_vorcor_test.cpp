// The forecast's readers × read faults (readfaults.h).
#include <filesystem>
#include <string>

#include "readfaults.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReaderCase;

class VorcorReadFaults : public e2e::ReadFaultRun {
protected:
    void SetUp() override {
        ReadFaultRun::SetUp();
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n"
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
    }
    // The demo town over one period, in data/.
    std::function<void(const std::string&)> demo() {
        return [this](const std::string& work) {
            fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work + "/App");
            fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", work + "/data", fs::copy_options::recursive);
            const std::string ini = e2e::slurp(work + "/data/demo.ini");
            std::string one = ini;
            one.replace(one.find("ENDJAHR=2039"), 12, "ENDJAHR=2025");
            writeFile(work + "/data/demo.ini", one);
        };
    }
};

TEST_F(VorcorReadFaults, EveryReaderStopsAtItsLine) {
    expectEveryFaultStops({
        {.name = "input table", .inputs = demo(), .args = {"vorcor"}, .file = "data/strb2025.csv", .line = 5,
         .place = "strb2025.csv, Zeile %d", .results = {"data/demo/gem2025.csv"}},
    });
}

}  // namespace
