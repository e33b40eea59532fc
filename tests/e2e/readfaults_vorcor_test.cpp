// The forecast's readers × read faults (readfaults.h).
#include <algorithm>
#include <filesystem>
#include <string>

#include "readfaults.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReaderCase;

class VorcorReadFaults : public e2e::DemoReadFaultRun {
protected:
    // The demo town over one period, in data/.
    std::function<void(const std::string&)> demo() {
        return [this](const std::string& work) {
            fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work + "/App");
            demoTown(work);
        };
    }
    // The demo with the rate of line 2 of strb2025.csv taken by eval_file
    // from data/ee.txt, whose third line looks it up in the keyed table
    // data/kk.csv.
    std::function<void(const std::string&)> evaluated() {
        return [this](const std::string& work) {
            demo()(work);
            const std::string path = work + "/data/strb2025.csv";
            std::string rates = e2e::slurp(path);
            rates.replace(rates.find("1;1;1;0;0.003622"), 16, "1;1;1;0;eval_file('ee')");
            writeFile(path, rates);
            writeFile(work + "/data/ee.txt", "# rate of age 0\n#!let($k 2)\n#!at(read('kk') $k)\n");
            writeFile(work + "/data/kk.csv", "# key;rate\n1;0.001\n2;0.003622\n3;0.004\n");
        };
    }
};

TEST_F(VorcorReadFaults, EveryReaderStopsAtItsLine) {
    expectEveryFaultStops({
        {.name = "input table", .inputs = demo(), .args = {"vorcor"}, .file = "data/strb2025.csv", .line = 5,
         .place = "strb2025.csv, Zeile %d", .results = {"data/demo/gem2025.csv"}},
        // Its directives have no quotes and no line of theirs is cut short.
        {.name = "eval_file", .inputs = evaluated(), .args = {"vorcor"}, .file = "data/ee.txt", .line = 3,
         .place = "data/ee.txt, Zeile %d", .results = {"data/demo/gem2025.csv"},
         .faults = {e2e::Fault::Nul, e2e::Fault::IoError}},
        {.name = "keyed table", .inputs = evaluated(), .args = {"vorcor"}, .file = "data/kk.csv", .line = 3,
         .place = "data/kk.csv: %d: ", .results = {"data/demo/gem2025.csv"}},
        // A NUL byte in a key name (D<NUL>IFF_G=13) or a read error there.
        {.name = "model INI", .inputs = demo(), .args = {"vorcor"}, .file = "data/demo.ini", .line = 14, .at = 1,
         .place = "data/demo.ini, Zeile %d: \"D", .results = {"data/demo/gem2025.csv"},
         .faults = {e2e::Fault::Nul, e2e::Fault::IoError}},
    });
}

// The message dictionary (in the shared run-time folder) and the
// application INI lie outside the working folder, so they are not damaged
// as the other inputs are: only an I/O error in mid-file.
TEST_F(VorcorReadFaults, SharedFilesStopTheRunAtTheirReadError) {
    const struct {
        std::string name, path;
    } cases[] = {
        {"datadict_de.xml", VORANT_SOURCE_DIR "/App/datadict_de.xml"},
        {"vorant.ini", dir + "/config/vorant/vorant.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work());
        fs::create_directories(work());
        demo()(work());
        const std::string text = e2e::slurp(c.path);
        const std::size_t at = text.size() / 2;
        const long line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        const e2e::Result r = run(VORANT_BIN, {"vorcor"}, e2e::ioErrorEnv(c.name, static_cast<long long>(at)));
        EXPECT_EQ(r.code, 1);
        const std::size_t place = r.err.find(c.name + ", Zeile " + std::to_string(line) + ": ");
        EXPECT_NE(place, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("read error", place), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work() + "/data/demo/gem2025.csv"));
    }
}

}  // namespace
