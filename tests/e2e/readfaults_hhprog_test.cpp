// The household tool's readers × read faults (readfaults.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "readfaults.h"

namespace fs = std::filesystem;

namespace {

using e2e::Fault;
using e2e::ReaderCase;

class HhprogReadFaults : public e2e::ReadFaultRun {
protected:
    // The example folder with the outputs of its quota run, kept in
    // <dir>/vorlage for every case.
    void SetUp() override {
        ReadFaultRun::SetUp();
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[HHPROG]\nDirectory=data/\n[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
        for (const char* f : {"style.css", "datadict_de.xml"})
            writeFile(work() + "/App/" + f, e2e::slurp(std::string(VORANT_SOURCE_DIR) + "/App/" + f));
        for (const char* f : {"dstbest.txt", "gem.csv", "reftyp.csv"})
            writeFile(work() + "/data/" + f, e2e::slurp(std::string(VORANT_SOURCE_DIR) + "/examples/hhprog/" + f));
        const e2e::Result r = run(VORANT_BIN, quoten());
        ASSERT_EQ(r.code, 0) << r.err;
        fs::rename(work(), dir + "/vorlage");
    }
    static std::vector<std::string> quoten() {
        return {"hhprog", "-d", "data/", "-Q", "1", "-P", "0", "-F", "3", "-T", "2"};
    }
    static std::vector<std::string> prognose() { return {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"}; }
    // The example folder; ini, when given, as data/hhprog.ini; the quota
    // run's outputs only for the forecast alone.
    std::function<void(const std::string&)> beispiel(std::string ini = "", bool mitQuoten = true) {
        return [this, ini, mitQuoten](const std::string& w) {
            fs::copy(dir + "/vorlage", w, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            if (!mitQuoten) fs::remove_all(w + "/data/Quoten");
            if (!ini.empty()) writeFile(w + "/data/hhprog.ini", "[HHPROG]\n" + ini);
        };
    }
    // The example with zq.csv, a copy of the template Quoten/zqa.csv.
    std::function<void(const std::string&)> mitZq() {
        return [this](const std::string& w) {
            beispiel()(w);
            writeFile(w + "/data/zq.csv", e2e::slurp(w + "/data/Quoten/zqa.csv"));
        };
    }
    // The example with the special groups of hdsga.csv.
    std::function<void(const std::string&)> mitHdsga() {
        return [this](const std::string& w) {
            beispiel("DSG=1\n")(w);
            std::string t = "# Sondergruppen: Jahr;Gebiet;BG;Geschlecht;Alter;Personen\n";
            for (int alter = 20; alter < 40; ++alter) t += "2024;101;1;2;" + std::to_string(alter) + ";1.0\n";
            writeFile(w + "/data/hdsga.csv", t);
        };
    }
    static std::vector<std::string> ergebnisse() {
        return {"data/Prognose/person.csv", "data/Prognose/haushalt.csv", "data/Prognose/hdo2.csv",
                "data/Prognose/kinder.csv"};
    }
};

TEST_F(HhprogReadFaults, EveryReaderStopsAtItsLine) {
    const auto mitZq = this->mitZq(), mitHdsga = this->mitHdsga();
    const std::vector<std::string> quotenErgebnisse{"data/Quoten/hdo.csv", "data/Quoten/hnws.csv"};
    expectEveryFaultStops({
        {.name = "gem.csv", .inputs = beispiel(), .args = prognose(), .file = "data/gem.csv", .line = 1202,
         .place = "gem.csv: Zeile %d", .results = ergebnisse()},
        {.name = "zq.csv", .inputs = mitZq, .args = prognose(), .file = "data/zq.csv", .line = 12,
         .place = "zq.csv: Zeile %d", .results = ergebnisse()},
        {.name = "Quoten/zqa.csv", .inputs = beispiel(), .args = prognose(), .file = "data/Quoten/zqa.csv", .line = 25,
         .place = "Quoten/zqa.csv: Zeile %d", .results = ergebnisse()},
        {.name = "hdsga.csv", .inputs = mitHdsga, .args = prognose(), .file = "data/hdsga.csv", .line = 7,
         .place = "hdsga.csv: Zeile %d", .results = ergebnisse()},
        // The settings: one that does not read whole stops the run as a setting refused does.
        {.name = "hhprog.ini", .inputs = beispiel("NBG=2\n"), .args = prognose(), .file = "data/hhprog.ini", .line = 2,
         .place = "Fehlerabbruch: data/hhprog.ini, Zeile %d: \"NBG=2", .results = ergebnisse(),
         .faults = {Fault::Nul, Fault::IoError}},
        {.name = "hdo.csv", .inputs = beispiel(), .args = prognose(), .file = "data/Quoten/hdo.csv", .line = 30,
         .place = "hdo.csv Zeile %d", .results = ergebnisse()},
        // A read broken off in a line or before it is no end of the file.
        {.name = "hdo.csv, read error", .inputs = beispiel(), .args = prognose(), .file = "data/Quoten/hdo.csv",
         .line = 30, .place = "hdo.csv Zeile %d: Lesefehler", .results = ergebnisse(), .faults = {Fault::IoError}},
        {.name = "hdo.csv, read error at a line's start", .inputs = beispiel(), .args = prognose(),
         .file = "data/Quoten/hdo.csv", .line = 30, .at = 0, .place = "hdo.csv Zeile %d: Lesefehler",
         .results = ergebnisse(), .faults = {Fault::IoError}},
        {.name = "hnws.csv", .inputs = beispiel("LFWBB=1\n"), .args = prognose(), .file = "data/Quoten/hnws.csv",
         .line = 300, .place = "hnws.csv: Zeile %d", .results = ergebnisse()},
        // Its lines are read by no CSV reader: only a NUL byte and a broken read are faults of its own.
        {.name = "q.csv", .inputs = beispiel(), .args = prognose(), .file = "data/Quoten/q.csv", .line = 20,
         .place = "q.csv Zeile %d", .results = ergebnisse(), .faults = {Fault::Nul, Fault::IoError}},
        // Fixed-width records: a quote put in lengthens the line.
        {.name = "dstbest.txt", .inputs = beispiel("", false), .args = quoten(), .file = "data/dstbest.txt",
         .line = 291, .at = 100, .place = "dstbest.txt, Zeile %d", .results = quotenErgebnisse},
        {.name = "dstbest.txt, line 1", .inputs = beispiel("", false), .args = quoten(), .file = "data/dstbest.txt",
         .line = 1, .at = 100, .place = "dstbest.txt, Zeile %d", .results = quotenErgebnisse},
        {.name = "dstbest.txt, NUL byte", .inputs = beispiel("", false), .args = quoten(), .file = "data/dstbest.txt",
         .line = 291, .at = 100, .place = "dstbest.txt, Zeile %d: NUL-Byte", .results = quotenErgebnisse,
         .faults = {Fault::Nul}},
        {.name = "dstbest.txt, read error", .inputs = beispiel("", false), .args = quoten(), .file = "data/dstbest.txt",
         .line = 291, .at = 100, .place = "dstbest.txt, Zeile %d: Lesefehler", .results = quotenErgebnisse,
         .faults = {Fault::IoError}},
        {.name = "dstbest.txt, read error at a line's start", .inputs = beispiel("", false), .args = quoten(),
         .file = "data/dstbest.txt", .line = 291, .at = 0, .place = "dstbest.txt, Zeile %d: Lesefehler",
         .results = quotenErgebnisse, .faults = {Fault::IoError}},
    });
}

// The reason a reader gives is the fault the user made: a quote left open
// past the buffer is an unclosed quote, not a long field; a folder in a
// file's place is one, not a bare read error or a missing file.
TEST_F(HhprogReadFaults, EveryReaderNamesTheFault) {
    const std::string offen = "unclosed quote: the quoted field runs past 255 bytes";
    const std::string ordner = std::string(": ") + std::strerror(EISDIR);
    // reftyp.csv of the example with a quote left open in its first line
    // and comment lines after it, so that the quote runs past the buffer.
    const auto offeneReftyp = [this](const std::string& w) {
        beispiel("", false)(w);
        writeFile(w + "/data/reftyp.csv", "\"101;1\n" + std::string(300, '#') + "\n102;1\n201;2\n");
    };
    const struct {
        std::string name;
        std::function<void(const std::string&)> inputs;
        std::vector<std::string> args;
        std::string file;  // below the working folder
        int line;          // the line whose start opens a quote; 0: the file replaced by a folder
        std::string reason;
    } faelle[] = {
        {"gem.csv", beispiel(), prognose(), "data/gem.csv", 1202, "gem.csv: Zeile 1202: " + offen},
        {"zq.csv", mitZq(), prognose(), "data/zq.csv", 12, "zq.csv: Zeile 12: " + offen},
        {"Quoten/zqa.csv", beispiel(), prognose(), "data/Quoten/zqa.csv", 25, "zqa.csv: Zeile 25: " + offen},
        {"hdsga.csv", mitHdsga(), prognose(), "data/hdsga.csv", 7, "hdsga.csv: Zeile 7: " + offen},
        {"hnws.csv", beispiel("LFWBB=1\n"), prognose(), "data/Quoten/hnws.csv", 300, "hnws.csv: Zeile 300: " + offen},
        {"reftyp.csv", offeneReftyp, quoten(), "", 0, "data/reftyp.csv:1 (Abb '3') Syntaxfehler CSV-Datei: " + offen},
        {"gem.csv, a folder", beispiel(), prognose(), "data/gem.csv", 0, "gem.csv: Zeile 1: read error" + ordner},
        {"zq.csv, a folder", beispiel(), prognose(), "data/zq.csv", 0, "zq.csv: Zeile 1: read error" + ordner},
        {"Quoten/zqa.csv, a folder", beispiel(), prognose(), "data/Quoten/zqa.csv", 0,
         "zqa.csv: Zeile 1: read error" + ordner},
        {"hdsga.csv, a folder", mitHdsga(), prognose(), "data/hdsga.csv", 0, "hdsga.csv: Zeile 1: read error" + ordner},
        {"hnws.csv, a folder", beispiel("LFWBB=1\n"), prognose(), "data/Quoten/hnws.csv", 0,
         "hnws.csv: Zeile 1: read error" + ordner},
        {"hdo.csv, a folder", beispiel(), prognose(), "data/Quoten/hdo.csv", 0, "hdo.csv Zeile 1: Lesefehler (" +
                                                                                     std::string(std::strerror(EISDIR)) + ")"},
        {"q.csv, a folder", beispiel(), prognose(), "data/Quoten/q.csv", 0, "q.csv Zeile 1: Lesefehler (" +
                                                                              std::string(std::strerror(EISDIR)) + ")"},
        {"reftyp.csv, a folder", beispiel("", false), quoten(), "data/reftyp.csv", 0,
         "data/reftyp.csv:0 (Abb '3') Datei nicht lesbar" + ordner},
        {"dstbest.txt, a folder", beispiel("", false), quoten(), "data/dstbest.txt", 0,
         "data/dstbest.txt, Zeile 1: Lesefehler" + ordner},
        {"the style sheet, a folder", beispiel(), prognose(), "App/style.css", 0, "style.css" + ordner},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove_all(work());
        fs::create_directories(work());
        f.inputs(work());
        const std::string pfad = work() + "/" + f.file;
        if (f.file.empty()) {
        } else if (f.line == 0) {
            fs::remove_all(pfad);
            fs::create_directory(pfad);
        } else {
            writeFile(pfad, e2e::damaged(e2e::slurp(pfad), f.line, e2e::Fault::UnclosedQuote).first);
        }
        const e2e::Result r = run(VORANT_BIN, f.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(f.reason), std::string::npos) << f.reason << "\n" << r.err;
        EXPECT_EQ(r.err.find("field longer than"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("nicht gefunden"), std::string::npos) << r.err;
    }
}

// Only an open that finds nothing there (ENOENT, ENOTDIR) is a missing
// file: a link to itself (ELOOP) stops the run naming the file and the
// reason, never read as absent; a link through a file is not there, and the
// run goes on as without the file.
TEST_F(HhprogReadFaults, OnlyAnOpenThatFindsNothingIsAMissingFile) {
    const std::string schleife = std::strerror(ELOOP);
    const struct {
        std::string name;
        std::function<void(const std::string&)> inputs;
        std::string file;  // below the working folder, made a link
        bool imKreis;      // a link to itself; else one through a file
        int code;
        std::string text;  // a stop on standard error; else the page's word for the missing file
    } faelle[] = {
        {"zq.csv, a loop", beispiel(), "data/zq.csv", true, 1,
         "Fehlerabbruch: data/zq.csv: nicht gelesen: " + schleife},
        {"hdsga.csv, a loop", beispiel("DSG=1\n"), "data/hdsga.csv", true, 1,
         "Fehlerabbruch: data/hdsga.csv: nicht gelesen: " + schleife},
        {"Quoten/zqa.csv, a loop", beispiel(), "data/Quoten/zqa.csv", true, 1,
         "Fehlerabbruch: data/Quoten/zqa.csv: nicht gelesen: " + schleife},
        {"hnws.csv, a loop", beispiel("LFWBB=1\n"), "data/Quoten/hnws.csv", true, 1,
         "Fehlerabbruch: open data/Quoten/hnws.csv " + schleife},
        {"the style sheet, a loop", beispiel(), "App/style.css", true, 1,
         "Fehlerabbruch: Stilvorlage ./App/style.css: " + schleife},
        {"the folder -d, a loop", beispiel(), "lp", true, 1, "Fehlerabbruch: Verzeichnis lp/: " + schleife},
        {"zq.csv through a file", beispiel(), "data/zq.csv", false, 0, "Datei data/zq.csv nicht gefunden</span>"},
        {"hnws.csv through a file", beispiel("LFWBB=1\n"), "data/Quoten/hnws.csv", false, 0,
         "Fehlende Datei hnws.csv - Faktor Wohnberechtigte Bev&ouml;lkerung wird als 1 angenommen</span>"},
        {"the style sheet through a file", beispiel(), "App/style.css", false, 1,
         "Fehlerabbruch: Stilvorlage ./App/style.css fehlt"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove_all(work());
        fs::create_directories(work());
        f.inputs(work());
        const fs::path pfad = work() + "/" + f.file;
        fs::remove_all(pfad);
        writeFile(work() + "/datei", "");
        fs::create_symlink(f.imKreis ? pfad.filename() : fs::path(work()) / "datei" / pfad.filename(), pfad);
        std::vector<std::string> args = prognose();
        if (f.file == "lp") args[2] = "lp/";
        const e2e::Result r = run(VORANT_BIN, args);
        EXPECT_EQ(r.code, f.code) << r.err;
        const std::string gezeigt = f.code == 1 ? r.err : e2e::slurp(work() + "/data/Prognose/index.html");
        EXPECT_NE(gezeigt.find(f.text), std::string::npos) << f.text << "\n" << gezeigt;
        if (f.code == 0) {
            EXPECT_EQ(r.err.find("Fehlerabbruch"), std::string::npos) << r.err;
        }
        for (const std::string& e : ergebnisse()) {
            std::error_code fehler;
            EXPECT_EQ(fs::exists(work() + "/" + e, fehler), f.code == 0) << e;
        }
    }
}

// A quote left open in the last line, with or without its line end, is the
// unclosed quote it is within the file: the same wording, the line shown.
TEST_F(HhprogReadFaults, AnUnclosedQuoteInTheLastLineIsNamedAsWithinTheFile) {
    const struct {
        std::string name;
        std::function<void(const std::string&)> inputs;
        std::string file;  // below the working folder
        int within;        // a line in mid-file
    } dateien[] = {
        {"gem.csv", beispiel(), "data/gem.csv", 1202},
        {"zq.csv", mitZq(), "data/zq.csv", 12},
        {"hdsga.csv", mitHdsga(), "data/hdsga.csv", 7},
        {"hnws.csv", beispiel("LFWBB=1\n"), "data/Quoten/hnws.csv", 300},
    };
    enum Ort { Within, LastWithEnd, LastWithoutEnd };
    for (const auto& d : dateien) {
        for (Ort ort : {Within, LastWithEnd, LastWithoutEnd}) {
            SCOPED_TRACE(d.name + (ort == Within        ? ", within"
                                   : ort == LastWithEnd ? ", last line"
                                                        : ", last line, no end"));
            fs::remove_all(work());
            fs::create_directories(work());
            d.inputs(work());
            const std::string pfad = work() + "/" + d.file;
            std::string text = e2e::slurp(pfad);
            ASSERT_EQ(text.back(), '\n');
            const int letzte = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
            const int zeile = ort == Within ? d.within : letzte;
            const std::size_t anfang = ort == Within ? 0 : text.rfind('\n', text.size() - 2) + 1;
            const std::string inhalt = text.substr(anfang, ort == Within ? 0 : text.size() - 1 - anfang);
            text = e2e::damaged(text, zeile, Fault::UnclosedQuote).first;
            if (ort == LastWithoutEnd) text.pop_back();
            writeFile(pfad, text);
            const std::string grund =
                ort == Within ? "unclosed quote: the quoted field runs past 255 bytes: \"abc"
                              : "unclosed quote: the quoted field runs to the end of the file: \"abc" + inhalt +
                                    (ort == LastWithEnd ? "\\n\n" : "\n");
            const std::string erwartet = fs::path(d.file).filename().string() + ": Zeile " + std::to_string(zeile) +
                                         ": " + grund;
            const e2e::Result r = run(VORANT_BIN, prognose());
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: " + erwartet), std::string::npos) << erwartet << "\n" << r.err;
            EXPECT_EQ(r.err.find("unfinished string"), std::string::npos) << r.err;
            for (const std::string& e : ergebnisse()) EXPECT_FALSE(fs::exists(work() + "/" + e)) << e;
        }
    }
}

// Files the run reads back: its result tables for their aggregates, its
// q.csv for the comparison at protocol level 3. A read broken off names the
// file and the line, and no aggregate is written.
TEST_F(HhprogReadFaults, FilesReadBackStopAtABrokenRead) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char *file, *written, *place, *notWritten;
    } cases[] = {
        {"result table", prognose(), "person.csv", "data/Prognose/person.csv",
         "data/Prognose/person.csv, Zeile %d: \"", "data/Prognose/person_agg.csv"},
        {"q.csv compared", {"hhprog", "-d", "data/", "-Q", "1", "-P", "1", "-F", "3", "-T", "2", "-V", "3"}, "q.csv",
         "data/Quoten/q.csv", "q.csv Zeile %d: Lesefehler", "data/Prognose/person.csv"},
    };
    constexpr long long kFailAt = 3000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work());
        beispiel()(work());
        const e2e::Result whole = run(VORANT_BIN, c.args);
        ASSERT_EQ(whole.code, 0) << whole.err;
        const std::string text = e2e::slurp(work() + "/" + c.written);
        ASSERT_GT(text.size(), static_cast<std::size_t>(kFailAt));
        fs::remove_all(work());
        beispiel()(work());
        const e2e::Result r = run(VORANT_BIN, c.args, e2e::ioErrorEnv(c.file, kFailAt));
        char place[256];
        std::snprintf(place, sizeof place, c.place,
                      static_cast<int>(std::count(text.begin(), text.begin() + kFailAt, '\n')) + 1);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(place), std::string::npos) << place << "\n" << r.err;
        EXPECT_NE(r.err.find("Lesefehler ("), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work() + "/" + c.notWritten)) << c.notWritten;
    }
}

}  // namespace
