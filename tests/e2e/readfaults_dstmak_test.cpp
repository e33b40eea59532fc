// The statistics-record tool's readers × read faults (readfaults.h).
#include <filesystem>
#include <string>

#include "readfaults.h"

namespace fs = std::filesystem;

namespace {

using e2e::Fault;
using e2e::ReaderCase;

// Supplies settings and fresh inputs for the runs of expectEveryFaultStops, which empties the
// working folder before each run and calls example to fill it again.
class DstmakReadFaults : public e2e::ReadFaultRun {
protected:
    void SetUp() override {
        ReadFaultRun::SetUp();
        // Written once for all runs, since this file lies outside the working folder and outlives
        // its removal. dirDSTmak is the full path of the dst folder that example creates.
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[CSV]\nSpaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" + work() + "/dst\nANST=1\n");
    }
    // The example's data in dst/, the dictionary in App/.
    static void example(const std::string& work) {
        // Without the recursive option, only the files directly in data are copied; dst is created
        // by the copy, its parent must exist.
        fs::copy(VORANT_SOURCE_DIR "/examples/dstmak/data", work + "/dst");
        // copy_file creates no folders, so App has to be there first.
        fs::create_directories(work + "/App");
        fs::copy_file(VORANT_SOURCE_DIR "/App/datadict_de.xml", work + "/App/datadict_de.xml");
    }
};

// A fixed-width record has no quotes and no separator: its faults are a NUL
// byte, an I/O error within the record and a last record cut by its writer.
TEST_F(DstmakReadFaults, EveryReaderStopsAtItsLine) {
    const std::vector<Fault> satzFehler = {Fault::Nul, Fault::IoError, Fault::CutLine};
    // reftya.csv sets neither at nor faults, so it gets all five faults, placed at its first
    // separator. The list case names no results: only its exit code and message are checked.
    expectEveryFaultStops({
        {.name = "reftya.csv", .inputs = example, .args = {"dstmak", "makro"}, .file = "dst/reftya.csv", .line = 3,
         .log = "dst/prot.tmp", .place = "reftya.csv, Zeile %d",
         .results = {"makro/aussenwegzug_2020.csv", "makro/aussenzuzug_2020.csv", "makro/reftya_roh.csv"}},
        {.name = "stock records, makro", .inputs = example, .args = {"dstmak", "makro"},
         .file = "dst/dstbest2019.txt", .line = 7, .at = 20, .log = "dst/prot.tmp",
         .place = "dstbest2019.txt, Zeile %d",
         .results = {"makro/bestand_2019.csv", "makro/dsg_2019.csv", "makro/reftyp_roh.csv"}, .faults = satzFehler},
        {.name = "movement records, makro", .inputs = example, .args = {"dstmak", "makro"},
         .file = "dst/dstbew2020.txt", .line = 4, .at = 160, .log = "dst/prot.tmp",
         .place = "dstbew2020.txt, Zeile %d",
         .results = {"makro/aussenwegzug_2020.csv", "makro/sterb_2020.csv", "makro/reftya_roh.csv",
                     "makro/reftyp_roh.csv"},
         .faults = satzFehler},
        {.name = "stock records, indi", .inputs = example, .args = {"dstmak", "indi"},
         .file = "dst/dstbest2019.txt", .line = 36, .at = 300, .log = "dst/prot.tmp",
         .place = "dstbest2019.txt, Zeile %d", .results = {"dst/indikator.csv"}, .faults = satzFehler},
        {.name = "movement records, indi", .inputs = example, .args = {"dstmak", "indi"},
         .file = "dst/dstbew2020.txt", .line = 1, .at = 1, .log = "dst/prot.tmp",
         .place = "dstbew2020.txt, Zeile %d", .results = {"dst/indikator.csv"}, .faults = satzFehler},
        {.name = "stock records, list", .inputs = example, .args = {"dstmak", "list"},
         .file = "dst/dstbest2019.txt", .line = 1, .at = 100, .log = "dst/prot.tmp",
         .place = "dstbest2019.txt, Zeile %d", .faults = satzFehler},
    });
}

}  // namespace
