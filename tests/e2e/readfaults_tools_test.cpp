// The time-series joiner's, the table adjustment's and the map tool's
// readers, and the area table as the forecast reads it, × read faults
// (readfaults.h).
#include <filesystem>
#include <functional>
#include <string>

#include "readfaults.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReaderCase;

// The inputs come from builders that fill a work folder handed to them, so the table in the test
// can name one per case. The static ones need nothing but that folder; town() also needs the
// fixture, because it rewrites the application INI under dir, which lies outside the work folder.
class ToolReadFaults : public e2e::ReadFaultRun {
protected:
    void SetUp() override {
        ReadFaultRun::SetUp();
        // Directory=zr/ matches the folder joinerData fills. town() overwrites this same file, so
        // a case built on it runs with data/ instead.
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nDirectory=zr/\nVersion=demo\n[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
    }
    // The joiner's example in zr/.
    static void joinerData(const std::string& work) {
        // A link is enough, as no case here damages a file in App/; writing through it would
        // change the source tree.
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work + "/App");
        // Without recursive the subfolder zr/demo/, where the year files are read and the result
        // is expected, would not be copied.
        fs::copy(VORANT_SOURCE_DIR "/examples/zrgem/data", work + "/zr", fs::copy_options::recursive);
    }
    static void table(const std::string& work) {
        // Copied under the name the orvelt cases pass as their first argument, so the fault lands
        // in the copy and not in the example.
        fs::copy(VORANT_SOURCE_DIR "/examples/orvelt/table.csv", work + "/in.csv");
    }
    static void map(const std::string& work) {
        // The example's contents land directly in the work folder, since shp2plt is given bare
        // file names.
        fs::copy(VORANT_SOURCE_DIR "/examples/shp2plt", work, fs::copy_options::recursive);
    }
    // The demo town over one period in data/, its model named in the
    // forecast's own application INI.
    std::function<void(const std::string&)> town() {
        return [this](const std::string& work) {
            writeFile(dir + "/config/vorant/vorant.ini",
                      "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n"
                      "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
            fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work + "/App");
            // A real copy, unlike App/: demo.ini is edited below and reftyp.csv is the file to be
            // damaged.
            fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", work + "/data", fs::copy_options::recursive);
            std::string ini = e2e::slurp(work + "/data/demo.ini");
            // 12 is the length of "ENDJAHR=2039". With the end year at 2025 the run has one
            // period, and gem2025.csv is its result. Should the example lose this text, find gives
            // npos and replace throws, so the setup cannot go on with the long run.
            ini.replace(ini.find("ENDJAHR=2039"), 12, "ENDJAHR=2025");
            writeFile(work + "/data/demo.ini", ini);
        };
    }
};

TEST_F(ToolReadFaults, EveryReaderStopsAtItsLine) {
    // The lists differ only in the last argument, by which a case picks its reader: "/5" in the
    // fifth field for the summed year, "bezirk 1 2" in the second to bring in zr/bezirk.csv.
    const std::vector<std::string> copy = {"zrgem", "-o", "zr_gem", "-a", "$i,$i,$i,$i,$i"},
                                   sum = {"zrgem", "-o", "zr_gem", "-a", "$i,$i,$i,$i,/5"},
                                   byDistrict = {"zrgem", "-o", "zr_gem", "-a", "$i,bezirk 1 2,$i,$i,$i"};
    // The %d in a place stands for the case's line, so the first row expects "gem2021.csv, Zeile
    // 5". Rows without faults take the default set of ReaderCase; designated fields must keep its
    // declaration order.
    expectEveryFaultStops({
        {.name = "zrgem, a year copied", .inputs = joinerData, .args = copy, .file = "zr/demo/gem2021.csv",
         .line = 5, .place = "gem2021.csv, Zeile %d", .results = {"zr/demo/zr_gem.csv"}},
        {.name = "zrgem, a year summed", .inputs = joinerData, .args = sum, .file = "zr/demo/gem2022.csv",
         .line = 6, .place = "gem2022.csv, Zeile %d", .results = {"zr/demo/zr_gem.csv"}},
        {.name = "zrgem, the base year", .inputs = joinerData, .args = sum, .file = "zr/demo/gem2020.csv",
         .line = 4, .place = "gem2020.csv, Zeile %d", .results = {"zr/demo/zr_gem.csv"}},
        {.name = "zrgem, a reference file", .inputs = joinerData, .args = byDistrict, .file = "zr/bezirk.csv",
         .line = 4, .place = "bezirk.csv, Zeile %d", .results = {"zr/demo/zr_gem.csv"}},
        // Its years: one that does not read whole stops the tool as a missing one does.
        {.name = "zrgem, the model INI", .inputs = joinerData, .args = copy, .file = "zr/demo.ini", .line = 4,
         .place = "zrgem: model INI zr/demo.ini, Zeile %d: \"STARTJAHR=2021", .results = {"zr/demo/zr_gem.csv"},
         .faults = {e2e::Fault::Nul, e2e::Fault::IoError}},
        {.name = "orvelt, the table", .inputs = table, .args = {"orvelt", "in.csv", "out.csv"}, .file = "in.csv",
         .line = 3, .log = "../config/vorant/log.txt", .place = "in.csv, Zeile %d: \"", .results = {"out.csv"}},
        {.name = "orvelt, a target line", .inputs = table, .args = {"orvelt", "in.csv", "out.csv"},
         .file = "in.csv", .line = 7, .log = "../config/vorant/log.txt", .place = "in.csv, Zeile %d: \"",
         .results = {"out.csv"}},
        {.name = "shp2plt, the attribute file", .inputs = map,
         .args = {"shp2plt", "-s", "bezirke", "-x", "bezirke.csv", "-a", "5"}, .file = "bezirke.csv", .line = 3,
         .log = "bezirke.tmp", .place = "bezirke.csv, Zeile %d", .results = {"bezirke.plt"}},
        {.name = "vorcor, the area table", .inputs = town(), .args = {"vorcor"}, .file = "data/reftyp.csv",
         .line = 5, .place = "reftyp.csv, Zeile %d", .results = {"data/demo/gem2025.csv"}},
    });
}

}  // namespace
