// The map tool run as a process on a copy of examples/shp2plt: a value that
// is no finite number, in the DBF table or in the CSV file, and a colour range
// gnuplot cannot draw end the run with the reason in the log and no script.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../quotedcells.h"
#include "runner.h"

namespace {

using e2e::slurp;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
namespace fs = std::filesystem;

class Shp2pltRun : public e2e::RunnerTest {
protected:
    // A fresh copy of the example, the text from replaced by to in one file.
    void beispiel(const std::string& datei, const std::string& von, const std::string& zu) {
        fs::remove_all(dir + "/work");
        fs::copy(VORANT_SOURCE_DIR "/examples/shp2plt", dir + "/work");
        std::string text = slurp(dir + "/work/" + datei);
        const std::size_t at = text.find(von);
        ASSERT_NE(at, std::string::npos) << von;
        writeFile(dir + "/work/" + datei, text.replace(at, von.size(), zu));
    }
};

TEST_F(Shp2pltRun, RefusesValuesAndRangesGnuplotCannotUse) {
    const std::vector<std::string> dbfKarte = {"shp2plt", "-s", "bezirke", "-a", "2:7,5,15", "-g", "svg:400"};
    const std::vector<std::string> csvKarte = {"shp2plt", "-s", "bezirke", "-x", "bezirke.csv", "-a", "5", "-t",
                                               "2,-1,-2", "-d", "3,4,5:2,0.01,30", "-g", "pngcairo:400"};
    const struct {
        const char* datei;
        std::string von, zu;
        std::vector<std::string> args;
        const char* fehler;  // the log's error line; null: a script is written
    } faelle[] = {
        {"bezirke.dbf", "   2450.50", "     1e400", dbfKarte,
         "Error: bezirke.dbf: record 1: attribute 2 (DICHTE): '1e400' is not a finite number\n"},
        {"bezirke.dbf", "   2450.50", "       inf", dbfKarte,
         "Error: bezirke.dbf: record 1: attribute 2 (DICHTE): 'inf' is not a finite number\n"},
        {"bezirke.csv", ";2600;", ";inf;", csvKarte,
         "Error: bezirke.csv, Zeile 3: \"102;Seeviertel;1500;4200;inf;#2980b9\": attribute 5 (Alt): \"inf\" is not a finite "
         "number\n"},
        {"bezirke.csv", ";2600;", ";;", csvKarte,
         "Error: bezirke.csv, Zeile 3: \"102;Seeviertel;1500;4200;;#2980b9\": attribute 5 (Alt): \"\" is not a finite "
         "number\n"},
        {"bezirke.csv", ";2600;", ";12x;", csvKarte,
         "Error: bezirke.csv, Zeile 3: \"102;Seeviertel;1500;4200;12x;#2980b9\": attribute 5 (Alt): \"12x\" is not a finite "
         "number\n"},
        {"bezirke.csv", ";2600;", ";2600,5;", csvKarte, nullptr},
        {"bezirke.csv", "", "", {"shp2plt", "-s", "bezirke", "-a", "2:7,5,15:5:5"},
         "Error: colour range [5:5] has equal ends, gnuplot cannot draw it; set other limits with "
         "-a attrs:r,g,b:min:max\n"},
        {"bezirke.csv", "", "", dbfKarte, nullptr},
        {"bezirke.csv", "", "", csvKarte, nullptr},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zu + " " + f.args[4]);
        beispiel(f.datei, f.von, f.zu);
        const e2e::Result r = run(VORANT_BIN, f.args);
        const std::string log = slurp(dir + "/work/bezirke.tmp");
        if (!f.fehler) {
            EXPECT_EQ(r.code, 0) << log;
            EXPECT_TRUE(fs::exists(dir + "/work/bezirke.plt"));
            continue;
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "shp2plt: failed, see bezirke.tmp\n");
        EXPECT_NE(log.find(f.fehler), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(dir + "/work/bezirke.plt"));
    }
}

// A shape or DBF file there but refused (a link loop, a folder, one without
// read permission) ends the run with the system's reason, never with the
// absence of the other case of its extension, which the library tries next;
// one not there lets that be read. Root reads every file, so the runs
// without read permission are nobody's, every other file open to it.
TEST_F(Shp2pltRun, RefusedShapeFileIsNotMissing) {
    const std::vector<std::string> karte = {"shp2plt", "-s", "bezirke", "-a", "2:7,5,15", "-g", "svg:400"};
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;
    } faults[] = {
        {"a link to itself", [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); },
         "Too many levels of symbolic links"},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
        {"no read permission", [](const std::string& p) { std::ofstream(p) << "x"; fs::permissions(p, fs::perms::none); },
         "Permission denied"},
    };
    const struct {
        const char* ext;
        const char* line;  // the log's line before the reason
    } files[] = {{"dbf", "DBFOpen(bezirke,\"r\") failed: "}, {"shp", "Unable to open:bezirke: "},
                 {"shx", "Unable to open:bezirke: "}};
    for (const auto& f : files)
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(f.ext) + ", " + fault.name);
            beispiel("bezirke.csv", "", "");
            const std::string path = dir + "/work/bezirke." + f.ext;
            fs::rename(path, dir + "/work/bezirke." + upper(f.ext));
            fault.make(path);
            std::function<void()> prepare;
            if (geteuid() == 0 && fault.reason == std::string("Permission denied")) {
                openToNobody(path);
                prepare = e2e::becomeNobody;
            }
            const e2e::Result r = run(VORANT_BIN, karte, {}, prepare);
            const std::string log = slurp(dir + "/work/bezirke.tmp");
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(log.find(f.line + std::string(fault.reason)), std::string::npos) << log;
            EXPECT_FALSE(fs::exists(dir + "/work/bezirke.plt"));
            fs::remove_all(path);
            EXPECT_EQ(run(VORANT_BIN, karte, {}, prepare).code, 0) << slurp(dir + "/work/bezirke.tmp");
        }
}

// The script's head names the shapefile written out, a tab too, as its
// comment and window title; only the output line names the file itself.
TEST_F(Shp2pltRun, ScriptHeadShowsATabInTheNameWrittenOut) {
    fs::remove_all(dir + "/work");
    fs::copy(VORANT_SOURCE_DIR "/examples/shp2plt", dir + "/work");
    const std::string base = "be\tzirke";
    for (const char* ext : {".shp", ".shx", ".dbf"})
        fs::rename(dir + "/work/bezirke" + ext, dir + "/work/" + base + ext);
    for (const char* term : {"svg:400", "wxt:400"}) {
        SCOPED_TRACE(term);
        const e2e::Result r = run(VORANT_BIN, {"shp2plt", "-s", base, "-a", "2:7,5,15", "-g", term});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string plt = slurp(dir + "/work/" + base + ".plt");
        EXPECT_NE(plt.find("# Shapefile be\\tzirke\n"), std::string::npos) << plt.substr(0, 200);
        EXPECT_NE(plt.find("title 'be\\tzirke'\n"), std::string::npos) << plt.substr(0, 600);
        const std::size_t output = plt.find("set output '");
        EXPECT_EQ(plt.substr(0, output).find('\t'), std::string::npos) << plt.substr(0, 600);
        const std::string file = "set output '" + base + ".svg'\n";
        if (output != std::string::npos) {
            EXPECT_EQ(plt.compare(output, file.size(), file), 0);
        }
    }
}

// A refused value shows its invisible bytes in the log's one error line.
TEST_F(Shp2pltRun, RefusedValueShowsInvisibleBytes) {
    const std::vector<std::string> csvKarte = {"shp2plt", "-s", "bezirke", "-x", "bezirke.csv", "-a", "5"};
    for (const testutil::QuotedCell& c : testutil::quotedCells()) {
        SCOPED_TRACE(c.name);
        beispiel("bezirke.csv", ";2600;", ";" + c.csv + ";");
        const e2e::Result r = run(VORANT_BIN, csvKarte);
        EXPECT_EQ(r.code, 1);
        const std::string log = slurp(dir + "/work/bezirke.tmp");
        // The cell in its line as the log shows it, the line between quotes:
        // a quoted cell with its quotes, every quote doubled.
        std::string doubled;
        for (char ch : c.shown) doubled += ch == '"' ? std::string(2, ch) : std::string(1, ch);
        const std::string cell = c.csv[0] == '"' ? "\"\"" + doubled + "\"\"" : c.shown;
        const std::string line = "Error: bezirke.csv, Zeile 3: \"102;Seeviertel;1500;4200;" + cell +
                                 ";#2980b9\": attribute 5 (Alt): \"" + c.shown + "\" is not a finite number\n";
        EXPECT_NE(log.find("\n" + line), std::string::npos) << log;
    }
}

}  // namespace
