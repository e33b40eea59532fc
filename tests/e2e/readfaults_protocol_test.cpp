// The protocol's inputs × read faults (readfaults.h): the table texts of
// EVA.csv, the constants and the style sheet of App/, and the run's own
// tables that the end-of-run charts read back.
#include <algorithm>
#include <filesystem>
#include <string>

#include "readfaults.h"

namespace fs = std::filesystem;

namespace {

using e2e::Fault;
using e2e::ReaderCase;

class ProtocolReadFaults : public e2e::DemoReadFaultRun {
protected:
    // The demo town over one period, in data/, with its charts; App/ a copy
    // of its own, and EVA.csv naming three tables.
    std::function<void(const std::string&)> demo() {
        return [this](const std::string& work) {
            fs::copy(VORANT_SOURCE_DIR "/App", work + "/App", fs::copy_options::recursive);
            demoTown(work);
            writeFile(work + "/data/EVA.csv", "AGG;Bevölkerung aggregiert\nBR0N;Nachfrage\nBG40;Bevölkerung\n");
        };
    }
    // The demo run once: the tables that the next run writes anew and its
    // charts read back; its charts removed.
    std::function<void(const std::string&)> demoRun() {
        return [this](const std::string& work) {
            demo()(work);
            const e2e::Result r = run(VORANT_BIN, {"vorcor"});
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            for (const auto& e : fs::directory_iterator(work + "/data/demo/prot"))
                if (e.path().extension() == ".png") fs::remove(e.path());
        };
    }
};

TEST_F(ProtocolReadFaults, EveryReaderStopsAtItsLine) {
    // A line cut where its writer stopped after a separator reads as a last
    // line whose last field is empty: in EVA.csv a row without text (a
    // warning naming it), in constant.csv a key without value (the getters
    // warn). Cut before the text, an EVA.csv row stops the run.
    const std::vector<Fault> quoteNulIo = {Fault::UnclosedQuote, Fault::AfterQuote, Fault::Nul, Fault::IoError};
    expectEveryFaultStops({
        {.name = "table texts", .inputs = demo(), .args = {"vorcor"}, .file = "data/EVA.csv", .line = 2,
         .place = "EVA.csv, Zeile %d", .results = {"data/demo/gem2025.csv"}, .faults = quoteNulIo},
        {.name = "table texts cut before the text", .inputs = demo(), .args = {"vorcor"}, .file = "data/EVA.csv",
         .line = 2, .at = 3, .place = "EVA.csv, Zeile %d: \"BR0N\": die Datei endet in der Zeile nach Spalte 1 von 2",
         .results = {"data/demo/gem2025.csv"}, .faults = {Fault::CutLine}},
        {.name = "constants", .inputs = demo(), .args = {"vorcor"}, .file = "App/constant.csv", .line = 5,
         .place = "constant.csv, Zeile %d", .results = {"data/demo/gem2025.csv"}, .faults = quoteNulIo},
        {.name = "style sheet", .inputs = demo(), .args = {"vorcor"}, .file = "App/style.css", .line = 3,
         .place = "style.css, Zeile %d", .results = {"data/demo/gem2025.csv"}, .faults = {Fault::IoError}},
        // The run's own tables fail only as a disk does.
        {.name = "population chart", .inputs = demoRun(), .args = {"vorcor"}, .file = "data/demo/agg.csv",
         .line = 5, .place = "agg.csv, Zeile %d", .results = {"data/demo/prot/agg001.png"},
         .faults = {Fault::IoError}},
        {.name = "movement charts", .inputs = demoRun(), .args = {"vorcor"}, .file = "data/demo/bewgemagg.csv",
         .line = 4, .place = "bewgemagg.csv, Zeile %d", .results = {"data/demo/prot/bewgemagg00101.png"},
         .faults = {Fault::IoError}},
    });
}

// EVA.csv there but not readable (a folder in its place) stops the run
// naming it and the reason, as every input that is there does.
TEST_F(ProtocolReadFaults, TableTextsThereButUnreadableStopTheRun) {
    demo()(work());
    fs::remove(work() + "/data/EVA.csv");
    fs::create_directory(work() + "/data/EVA.csv");
    const e2e::Result r = run(VORANT_BIN, {"vorcor"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE((r.out + r.err).find("EVA.csv, Zeile 1: \"\": read error: Is a directory"), std::string::npos)
        << r.out << r.err;
    EXPECT_FALSE(fs::exists(work() + "/data/demo/gem2025.csv"));
}

// The files the run reads beside its inputs: the command line it echoes
// (from protocol level 3), gnuplot's error output when the charts go through
// command files. A read error there fails the run, naming the file.
TEST_F(ProtocolReadFaults, ReadErrorsBesideTheInputsFailTheRun) {
    const struct {
        const char* name;
        const char* file;  // as the I/O error names it
        const char* settings;
        int level;  // of the protocol
        const char* shown;
    } cases[] = {
        {"command line", "cmdline", "", 3, "/proc/self/cmdline: read error (Input/output error)"},
        {"gnuplot's errors", "gnuplot.log", "[GNUPLOT]\nsaveCmd=1\n", 2,
         "/gnuplot.log: read error (Input/output error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work());
        fs::create_directories(work());
        demo()(work());
        demoSettings(c.settings);
        std::string ini = e2e::slurp(work() + "/data/demo.ini");
        ini.replace(ini.find("AUSGABE_PROTOKOLL=2"), 19, "AUSGABE_PROTOKOLL=" + std::to_string(c.level));
        writeFile(work() + "/data/demo.ini", ini);
        const e2e::Result r = run(VORANT_BIN, {"vorcor"}, e2e::ioErrorEnv(c.file, 0));
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out << r.err;
    }
}

// constant.csv's stop is an error on the page with its reason whole, as
// every stop of the run is, however much escaping widens its line's text.
TEST_F(ProtocolReadFaults, ConstantsStopIsAnErrorWithItsReasonOnThePage) {
    const std::string reason = "field longer than 255 bytes (buffer overflow)";
    for (const char* cell : {"\"", "&", "<", "\xc3\xa9"}) {
        SCOPED_TRACE(cell);
        fs::remove_all(work());
        fs::create_directories(work());
        demo()(work());
        const std::string path = work() + "/App/constant.csv";
        std::string constants = e2e::slurp(path);
        const std::size_t at = constants.find("NITERdef;100\n");
        ASSERT_NE(at, std::string::npos);
        const long line = std::count(constants.begin(), constants.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        std::string cells;
        for (int i = 0; i < 298; ++i) cells += cell;
        constants.replace(at, 12, "NITERdef;Q7" + cells);
        writeFile(path, constants);
        const e2e::Result r = run(VORANT_BIN, {"vorcor"});
        EXPECT_EQ(r.code, 1);
        const std::string place = "./App/constant.csv, Zeile " + std::to_string(line) + ": \"NITERdef;Q7";
        EXPECT_NE((r.out + r.err).find(reason), std::string::npos) << r.out << r.err;
        const std::string page = e2e::slurp(work() + "/data/demo/prot/index.html");
        const std::size_t error = page.find("<span id=1 class=error>Fehler 1: " + place);
        ASSERT_NE(error, std::string::npos) << page;
        const std::string shown = page.substr(error, page.find("</span>", error) - error);
        EXPECT_TRUE(shown.ends_with("\": " + reason)) << shown;
        EXPECT_EQ(page.find("Warnung"), std::string::npos);
        EXPECT_NE(page.find("</html>"), std::string::npos);
    }
}

// A failure that no message reported (a library's exception, here in the
// open of a year file that the time series reads after the last period)
// ends the run: it is shown on the console, written out, with the page that
// holds the rest.
TEST_F(ProtocolReadFaults, AnExceptionThatEndsTheRunIsShownOnTheConsole) {
    demo()(work());
    demoSettings();
    auto env = e2e::ioErrorEnv("", 0);  // the shim, no file failing to read
    env.emplace_back("VORANT_TEST_THROW", "demo/gem2025.csv");
    const e2e::Result r = run(VORANT_BIN, {"vorcor"}, env);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "vorcor: open data/demo/gem2025.csv: thrown \\x1b[31m\n"
                     "vorcor: Fehlerabbruch, siehe data/demo/prot/index.html\n");
}

}  // namespace
