// The forecast's readers × read faults (readfaults.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "../feed.h"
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
    // The demo in a fresh work folder with row (with its line ends) of
    // data/file written as as; the line number of the row, 0 when the
    // demo has no such row.
    long demoWithRow(const std::string& file, const std::string& row, const std::string& as) {
        fs::remove_all(work());
        fs::create_directories(work());
        demo()(work());
        const std::string path = work() + "/data/" + file;
        std::string text = e2e::slurp(path);
        const std::size_t at = text.find(row);
        if (at == std::string::npos) return 0;
        text.replace(at, row.size(), as);
        writeFile(path, text);
        return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at) + 1, '\n') + 1;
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
        // Cut where the key cells are whole and the value cell is missing.
        {.name = "input table cut before its value", .inputs = demo(), .args = {"vorcor"},
         .file = "data/strb2025.csv", .line = 5, .at = 6,
         .place = "strb2025.csv, Zeile %d: \"1;1;1;3\": die Datei endet in der Zeile nach Spalte 4 von 5",
         .results = {"data/demo/gem2025.csv"}, .faults = {e2e::Fault::CutLine}},
        // Stopped before the start year's tables are written.
        {.name = "start population cut after its area", .inputs = demo(), .args = {"vorcor"},
         .file = "data/gem2024.csv", .line = 5, .at = 8,
         .place = "gem2024.csv, Zeile %d: \"2024;1101\": die Datei endet in der Zeile nach Spalte 2 von 6",
         .results = {"data/demo/agg.csv", "data/demo/pyramid.csv", "data/demo/gem2025.csv"},
         .faults = {e2e::Fault::CutLine}},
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
        // The line's text read before the fault, quoted.
        std::string quoted;
        for (std::size_t i = text.rfind('\n', at - 1) + 1; i < at; ++i)
            quoted += text[i] == '"' ? "\"\"" : text.substr(i, 1);
        const std::string fault = c.name + ", Zeile " + std::to_string(line) + ": \"" + quoted + "\": read error: ";
        EXPECT_NE(r.err.find(fault), std::string::npos) << fault << "\n" << r.err;
        EXPECT_FALSE(fs::exists(work() + "/data/demo/gem2025.csv"));
    }
}

// The start population from a FIFO whose last line was cut where its
// writer stopped: the run stops naming file and line before the start
// year's tables are written (a file so cut is a row of the table above).
TEST_F(VorcorReadFaults, StartPopulationFromACutFifoStopsBeforeAnyYear) {
    demo()(work());
    const std::string path = work() + "/data/gem2024.csv";
    std::string text = e2e::slurp(path);
    const std::size_t at = text.find("\n2024;2203;");
    ASSERT_NE(at, std::string::npos);
    const long line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at) + 1, '\n') + 1;
    text.resize(at + 1 + 9);  // "2024;2203", no line end
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    testutil::Feeder feeder(path, text);
    const e2e::Result r = run(VORANT_BIN, {"vorcor"});
    EXPECT_EQ(r.code, 1);
    const std::string shown = r.out + r.err;
    EXPECT_NE(shown.find("gem2024.csv, Zeile " + std::to_string(line) +
                         ": \"2024;2203\": die Datei endet in der Zeile nach Spalte 2 von 6 (abgeschnitten)"),
              std::string::npos)
        << shown;
    for (const char* table : {"agg.csv", "pyramid.csv", "gem2025.csv"})
        EXPECT_FALSE(fs::exists(work() + "/data/demo/" + table)) << table;
}

// A row the input tables cannot read as written stops the run naming file,
// line and fault before the year's tables are written: text before
// the digits of a key, a start-population row without its value cell (its
// line end kept), a last line that ends right after its last separator
// (of the area table too).
TEST_F(VorcorReadFaults, RowsReadOtherThanWrittenStopBeforeAnyYear) {
    const struct {
        const char* file;
        std::string row;  // in the demo's file, with its line end
        std::string as;   // written in its place
        std::string said;
    } cases[] = {
        {"strb2025.csv", "\n1;2;2;95;0.279012\n", "\n1;2;2;\xc2\xa0" "95;0.279012\n",
         "\"1;2;2;\\u00a095;0.279012\": Text vor dem Index in Zelle \"\\u00a095\""},
        {"fruc2025.csv", "\n1;1;30..34;0.08550\n", "\n1;1;\xc2\xa0..34;0.08550\n",
         "\"1;1;\\u00a0..34;0.08550\": Text vor dem Index in Zelle \"\\u00a0..34\""},
        {"gem2024.csv", "\n2024;2203;1;2;0;2\n", "\n2024;2203;1;2\n",
         "\"2024;2203;1;2\": Zeile ohne Wertzelle (4 von 6 Spalten)"},
        {"strb2025.csv", "\n2;2;2;100;0.399797\n", "\n2;2;2;100;",
         "\"2;2;2;100;\": die Datei endet in der Zeile nach Spalte 5 von 5 (abgeschnitten)"},
        {"gem2024.csv", "\n2024;3304;2;2;74;1\n", "\n2024;3304;2;2;74;",
         "\"2024;3304;2;2;74;\": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)"},
        {"wegz2025.csv", "\n1..2;2;1..2;1..2;65..100;0.002\n", "\n1..2;2;1..2;1..2;65..100;",
         "\"1..2;2;1..2;1..2;65..100;\": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)"},
        // A start-population row with its value or a key cell empty, or a number not decimal.
        {"gem2024.csv", "\n2024;2203;1;1;24;6\n", "\n2024;2203;1;1;24;\n",
         "\"2024;2203;1;1;24;\": Zeile ohne Wertzelle (Spalte 6 leer)"},
        {"gem2024.csv", "\n2024;2203;1;1;24;6\n", "\n2024;2203;1;;24;6\n", "\"2024;2203;1;;24;6\": Spalte 4 (NGG) leer\n"},
        {"gem2024.csv", "\n2024;2203;1;1;24;6\n", "\n2024;2203;1;1;24;0x10\n",
         "\"2024;2203;1;1;24;0x10\": Wertzelle \"0x10\": keine Dezimalzahl"},
        // Text after a "*", or before the upper bound's digits, in an index or a year cell.
        {"fruc2025.csv", "\n1;1;25..29;0.07650\n", "\n1;1;*5;0.07650\n", "\"1;1;*5;0.07650\": Text nach dem Stern in Zelle \"*5\""},
        {"fruc2025.csv", "\n1;1;25..29;0.07650\n", "\n1;1;..--29;0.07650\n",
         "\"1;1;..--29;0.07650\": Text vor der oberen Grenze in Zelle \"..--29\""},
        {"nebb.csv", "\n2025..2039;1103;0\n", "\n*x;1103;0\n", "\"*x;1103;0\": Text nach dem Stern in Zelle \"*x\""},
        // Its district column empty would be a district 0 of its own.
        {"reftyp.csv", "\n3304;Altes Gut;2;2;2;2;2;1;1;1;1;1;3\n", "\n3304;Altes Gut;2;2;2;2;2;1;1;1;1;1;",
         "\"3304;Altes Gut;2;2;2;2;2;1;1;1;1;1;\": die Datei endet in der Zeile nach Spalte 13 von 13 (abgeschnitten)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const long line = demoWithRow(c.file, c.row, c.as);
        ASSERT_NE(line, 0);
        const e2e::Result r = run(VORANT_BIN, {"vorcor"});
        EXPECT_EQ(r.code, 1);
        const std::string shown = r.out + r.err;
        EXPECT_NE(shown.find(std::string(c.file) + ", Zeile " + std::to_string(line) + ": " + c.said),
                  std::string::npos)
            << shown;
        // The start population and the area table are read before the start
        // year's tables, the rates after them.
        const bool start = std::string(c.file) == "gem2024.csv" || std::string(c.file) == "reftyp.csv";
        for (const char* table : {"agg.csv", "pyramid.csv", "gem2025.csv"})
            EXPECT_EQ(fs::exists(work() + "/data/demo/" + table), !start && std::string(table) != "gem2025.csv")
                << table;
    }
}

// A row the rate tables read other than written reads as before with a
// warning naming file, line and cell: an empty key cell (read as 0), a
// range that covers no index (the row stores nothing), on the console
// too; an empty value cell, as a row without its value, on the page.
TEST_F(VorcorReadFaults, RowsReadOtherThanWrittenWarn) {
    const struct {
        const char* file;
        std::string row;  // in the demo's file, with its line end
        std::string as;   // written in its place
        std::string said; // after "<file>, Zeile <line>" on the console, or on the page
        bool console;
    } cases[] = {
        {"strb2025.csv", "\n2;1;1;0;0.003278\n", "\n2;1;1;;0.003278\n",
         ": \"2;1;1;;0.003278\": Spalte 4 (NAG) leer: gelesen als 0\n", true},
        {"strb2025.csv", "\n1;2;2;95;0.279012\n", "\n1;2;2;95..;0.279012\n",
         ": \"1;2;2;95..;0.279012\": Zelle \"95..\" umfasst keinen Index (95..0): nichts gespeichert\n", true},
        {"fruc2025.csv", "\n2;2;45..49;0.00132\n", "\n2;2;45..49;\n",
         ": <code>&quot;2;2;45..49;&quot;</code><br>Zeile ohne Wertzelle: nichts gespeichert", false},
        // Once, by the run's reading of the area table, which the flow split takes.
        {"reftyp.csv", "\n1102;Domhof;", "\n1102x;Domhof;",
         ": \"1102x;Domhof;1;1;1;1;1;1;1;1;1;1;1\": Text nach dem Index in Zelle \"1102x\" (Trennzeichen \";\")\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const long row = demoWithRow(c.file, c.row, c.as);
        ASSERT_NE(row, 0);
        const std::string line = std::to_string(row);
        const e2e::Result r = run(VORANT_BIN, {"vorcor"});
        const std::string shown = r.out + r.err;
        EXPECT_EQ(r.code, 0) << shown;
        EXPECT_NE(shown.find(", 1 Warnungen, 0 Fehler"), std::string::npos) << shown;
        if (c.console)
            EXPECT_NE(shown.find(c.file + std::string(", Zeile ") + line + c.said), std::string::npos) << shown;
        else
            EXPECT_NE(e2e::slurp(work() + "/data/demo/prot/index.html").find(c.file + std::string(", Zeile<br>") + line + c.said),
                      std::string::npos);
        EXPECT_TRUE(fs::exists(work() + "/data/demo/gem2025.csv"));
    }
}

// The flow split takes the areas and types as the run read the area table:
// a range line stands for the lines it replaces, without a word.
TEST_F(VorcorReadFaults, FlowSplitTakesTheAreaTableAsTheRunReadIt) {
    const auto dataLines = [this] {
        std::istringstream in(e2e::slurp(work() + "/data/demo/gstrom_weg.csv"));
        std::string lines;
        for (std::string l; std::getline(in, l);)
            if (l.find('#') == std::string::npos) lines += l + "\n";
        return lines;
    };
    demo()(work());
    ASSERT_EQ(run(VORANT_BIN, {"vorcor"}).code, 0);
    const std::string plain = dataLines();
    // Moves from 1102 to areas of both types, none to a type no area has.
    ASSERT_NE(plain.find("\n2025;1102;1;"), std::string::npos) << plain;
    ASSERT_NE(plain.find("\n2025;1102;2;"), std::string::npos) << plain;
    ASSERT_EQ(plain.find(";0;"), std::string::npos) << plain;
    ASSERT_NE(demoWithRow("reftyp.csv", "\n1101;Am Markt;1;1;1;1;1;1;1;1;1;1;1\n1102;Domhof;1;1;1;1;1;1;1;1;1;1;1\n",
                          "\n1101..1102;Am Markt;1;1;1;1;1;1;1;1;1;1;1\n"),
              0);
    const e2e::Result r = run(VORANT_BIN, {"vorcor"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(", 0 Warnungen, 0 Fehler"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(dataLines(), plain);
}

// An input that is there but cannot be read stops the run naming it and
// the system's reason, though the search would find another file after it
// (the start population in the run folder, an older year, the area table's
// year file): a folder in its place, and a file without read permission
// (read as "nobody" when the test runs as root, who may read it).
TEST_F(VorcorReadFaults, InputsThereButUnreadableStopTheRunNamingThem) {
    const struct {
        const char* file;
        const char* other;  // what the search would take instead
    } inputs[] = {
        {"gem2024.csv", "demo/gem2024.csv"},
        {"strb2025.csv", "strb2024.csv"},
        {"fruc2025.csv", "fruc2024.csv"},
        {"reftyp.csv", "reft2024.csv"},
    };
    const bool root = geteuid() == 0;
    for (const auto& in : inputs)
        for (const bool folder : {true, false}) {
            SCOPED_TRACE(std::string(in.file) + (folder ? ", folder" : ", no read permission"));
            fs::remove_all(work());
            fs::create_directories(work());
            demo()(work());
            const std::string path = work() + "/data/" + in.file, other = work() + "/data/" + in.other;
            fs::create_directories(fs::path(other).parent_path());
            fs::copy_file(path, other);
            std::function<void()> prepare;
            if (folder) {
                fs::remove(path);
                fs::create_directory(path);
            } else {
                if (root) {
                    for (const auto& e : fs::recursive_directory_iterator(dir))
                        if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
                    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
                    prepare = e2e::becomeNobody;
                }
                ASSERT_EQ(chmod(path.c_str(), 0), 0);
            }
            const e2e::Result r = run(VORANT_BIN, {"vorcor"}, {}, prepare);
            const std::string shown = r.out + r.err;
            EXPECT_EQ(r.code, 1) << shown;
            EXPECT_NE(shown.find(std::string("data/") + in.file + ": " +
                                 (folder ? "Is a directory" : "Permission denied")),
                      std::string::npos)
                << shown;
            EXPECT_EQ(shown.find("No such file"), std::string::npos) << shown;
            EXPECT_FALSE(fs::exists(work() + "/data/demo/gem2025.csv"));
            chmod(path.c_str(), 0644);
        }
}

// A split of the flow file whose reading fails (an I/O error in mid-file)
// stops the run naming the line, and the earlier whole split table stays
// as it was: the split replaces it only when whole.
TEST_F(VorcorReadFaults, FailedSplitKeepsTheEarlierFlowTable) {
    demo()(work());
    const e2e::Result whole = run(VORANT_BIN, {"vorcor"});
    ASSERT_EQ(whole.code, 0) << whole.out << whole.err;
    const std::string table = work() + "/data/demo/gstrom_weg.csv", before = e2e::slurp(table);
    ASSERT_NE(before.find("\n2025;"), std::string::npos);
    const e2e::Result r = run(VORANT_BIN, {"vorcor"}, e2e::ioErrorEnv("gstrom.csv", 120000));
    EXPECT_EQ(r.code, 1);
    const std::string shown = r.out + r.err;
    EXPECT_NE(shown.find("gstrom.csv, Zeile "), std::string::npos) << shown;
    EXPECT_NE(shown.find(": read error: Input/output error"), std::string::npos) << shown;
    EXPECT_EQ(e2e::slurp(table), before);
}

}  // namespace
