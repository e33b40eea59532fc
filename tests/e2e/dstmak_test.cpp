// The statistics-record tool run as a process: the example folder and the
// failures, each with its line and exit code 1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "runner.h"

namespace {

using e2e::Result;
using e2e::slurp;
namespace fs = std::filesystem;

const fs::path example = fs::path(VORANT_SOURCE_DIR) / "examples" / "dstmak";

// The example's data as <dir>/work/dst, the dictionary in <dir>/work/App.
class DstmakRun : public e2e::RunnerTest {
protected:
    void SetUp() override {
        e2e::RunnerTest::SetUp();
        work = dir + "/work";
        fs::copy(example / "data", work + "/dst");
        fs::create_directories(work + "/App");
        fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / "datadict_de.xml", work + "/App/datadict_de.xml");
        settings("ANST=1\n");
    }
    void settings(const std::string& raten, const std::string& dataDir = "") {
        writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" +
                                                        (dataDir.empty() ? work + "/dst" : dataDir) + "\n" + raten);
    }
    // Every file below the working folder with its content.
    std::map<std::string, std::string> dateien() {
        std::map<std::string, std::string> alle;
        for (const auto& e : fs::recursive_directory_iterator(work))
            alle[e.path()] = e.is_regular_file() ? slurp(e.path()) : "";
        return alle;
    }
    Result dstmak(const std::vector<std::string>& args) {
        std::vector<std::string> a = {"dstmak"};
        a.insert(a.end(), args.begin(), args.end());
        return run(VORANT_BIN, a);
    }
    std::string work;
};

// Banner time stamps masked as in the example's expected files.
std::string masked(const std::string& text) {
    static const std::regex banner("(#VORANT [^\n]*): [^\n]*");
    return std::regex_replace(text, banner, "$1: TIME");
}

TEST_F(DstmakRun, ExampleOutputs) {
    for (const char* mode : {"list", "makro", "indi"}) {
        Result r = dstmak({mode});
        EXPECT_EQ(r.code, 0) << mode << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(slurp(work + "/dst/prot.tmp"),
              "Statistiksätze\n" + work + "/dst\n  2019 Z02:20191231 dstbest2019.txt\n  2020 Z01:20200615 dstbew2020.txt\n");
    int checked = 0;
    for (const auto& e : fs::directory_iterator(example / "expected")) {
        std::string name = e.path().filename();
        fs::path produced = name == "indikator.csv" ? fs::path(work) / "dst" / name : fs::path(work) / "makro" / name;
        EXPECT_EQ(masked(slurp(produced)), slurp(e.path())) << name;
        ++checked;
    }
    EXPECT_EQ(checked, 12);
    EXPECT_FALSE(fs::exists(work + "/makro/neubaubezug_2020.csv"));
}

// A setting that is not wholly a number and an emptied type of reftya.csv
// are read as before (the tables of the setting read alike), named on the
// console (and so in prot.tmp) or in the protocol of the mode.
TEST_F(DstmakRun, NumbersReadAsBeforeAreNamed) {
    const std::string ini = dir + "/config/vorant/vorant.ini", reftya = work + "/dst/reftya.csv";
    const std::string r02dst = " leer: gelesen als Abbildung aller Sätze auf den Gebietsschlüssel 0";
    const struct {
        const char* mode;
        std::string settings, alike;  // [RATEN] lines, and those read the same
        std::string reftya;           // "" keeps the example's
        const char* table;            // below the working folder
        std::string console, page;    // the warning on the console, on the page ("" for none)
        std::string echo = "";        // a setting's line on the page, as used
    } cases[] = {
        {"makro", "W40DST=\n", "W40DST=0\n", "", "makro/aussenzuzug_2020.csv",
         ini + ": [RATEN] W40DST leer: gelesen als 0", ini + ": [RATEN] W40DST leer: gelesen als 0"},
        {"indi", "[INDIKATOR]\nNAGWU=\n", "[INDIKATOR]\nNAGWU=0\n", "", "dst/indikator.csv",
         ini + ": [INDIKATOR] NAGWU leer: gelesen als 0", ini + ": [INDIKATOR] NAGWU leer: gelesen als 0"},
        {"indi", "R02DST=\n", "R02DST=#\n", "", "dst/indikator.csv", ini + ": [RATEN] R02DST" + r02dst, ini + ": [RATEN] R02DST" + r02dst},
        {"indi", "R02DST=#\n", "R02DST=\n", "", "dst/indikator.csv", ini + ": [RATEN] R02DST=\"#\" nennt keine Stelle" + r02dst.substr(5),
         ini + ": [RATEN] R02DST=\"#\" nennt keine Stelle" + r02dst.substr(5)},
        // The filter holds 8 characters, as many as R01.
        {"makro", "R01filter=000000019\n", "R01filter=00000001\n", "", "makro/bestand_2019.csv",
         ini + ": [RATEN] R01filter=\"000000019\" ist länger als 8 Zeichen: gelesen als \"00000001\"",
         ini + ": [RATEN] R01filter=\"000000019\" ist länger als 8 Zeichen: gelesen als \"00000001\"", "[00000001  ] "},
        {"makro", "", "", "# outer key;outer type\n123;1\n456;\n", "makro/aussenzuzug_2020.csv", "",
         reftya + ", Zeile 3: \"456;\": Spalte 2 (TYA) leer: gelesen als 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + c.reftya);
        if (!c.reftya.empty()) writeFile(reftya, "# outer key;outer type\n123;1\n456;0\n");
        settings("ANST=1\n" + c.alike);
        ASSERT_EQ(dstmak({c.mode}).code, 0);
        const std::string alike = masked(slurp(work + "/" + c.table));
        if (!c.reftya.empty()) writeFile(reftya, c.reftya);
        settings("ANST=1\n" + c.settings);
        fs::remove(work + "/dst/prot.tmp");
        const Result r = dstmak({c.mode});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, c.console.empty() ? "" : c.console + "\n");
        const std::string tmp = slurp(work + "/dst/prot.tmp");
        if (c.console.empty()) EXPECT_EQ(tmp.find("!w"), std::string::npos) << tmp;
        else EXPECT_NE(tmp.find("!w " + c.console + "\n"), std::string::npos) << tmp;
        EXPECT_EQ(masked(slurp(work + "/" + c.table)), alike);
        const std::string page = slurp(work + (std::string(c.mode) == "indi" ? "/dst" : "/makro") + "/prot.htm");
        std::string shown;  // as the page escapes it: quotes only here
        for (char ch : c.page) shown += ch == '"' ? std::string("&quot;") : std::string(1, ch);
        EXPECT_NE(page.find("Warnung: " + shown + "\n"), std::string::npos) << page;
        if (!c.echo.empty()) {
            EXPECT_NE(page.find("\n" + c.echo), std::string::npos) << page;
        }
    }
}

// A comment line of any length in reftya.csv is skipped and the types after
// it read; a field past 255 bytes stops the run with file, line, limit and
// the line shortened, before the movement tables.
TEST_F(DstmakRun, LongReftyaLines) {
    const std::string lang(2000, 'x'), pfad = work + "/dst/reftya.csv";
    writeFile(pfad, "# outer key;outer type\n#" + lang + "\n123;1\n456;2\n");
    Result r = dstmak({"makro"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(masked(slurp(work + "/makro/aussenwegzug_2020.csv")), slurp(example / "expected/aussenwegzug_2020.csv"));
    writeFile(pfad, "# outer key;outer type\n123;1\n456;2" + lang + "\n");
    fs::remove(work + "/makro/aussenwegzug_2020.csv");
    fs::remove(work + "/dst/prot.tmp");
    r = dstmak({"makro"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(slurp(work + "/dst/prot.tmp")
                  .find("!e " + pfad + ", Zeile 3: \"456;2" + lang.substr(0, 195) +
                        "…\": field longer than 255 bytes (buffer overflow)\n"),
              std::string::npos)
        << slurp(work + "/dst/prot.tmp");
    EXPECT_FALSE(fs::exists(work + "/makro/aussenwegzug_2020.csv"));
}

// A faulty line of reftya.csv or of a record file stops the run: one console
// line naming prot.tmp, the place and the reason in prot.tmp and prot.htm,
// and no table of the faulty file.
TEST_F(DstmakRun, ReadFaultsStopTheRun) {
    const std::string bew = slurp(example / "data" / "dstbew2020.txt");
    const std::size_t zeile4 = bew.find('\n', bew.find('\n', bew.find('\n') + 1) + 1) + 1;
    const struct {
        const char* name;
        std::string datei, inhalt;
        std::string meldung, seite;  // in prot.tmp and in prot.htm
        const char* tabelle;
    } faelle[] = {
        {"unclosed quote", "reftya.csv", "# outer key;outer type\n123;1\n\"abc456;2\n",
         ", Zeile 3: \"\"\"abc456;2\\n\": unfinished string",
         ", Zeile 3: &quot;&quot;&quot;abc456;2\\n&quot;: unfinished string", "aussenwegzug_2020.csv"},
        {"NUL byte in a record", "dstbew2020.txt", bew.substr(0, zeile4 + 40) + std::string(1, '\0') + bew.substr(zeile4 + 40),
         ", Zeile 4: NUL-Byte in der Zeile", ", Zeile 4: NUL-Byte in der Zeile", "sterb_2020.csv"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove_all(work + "/dst");
        fs::remove_all(work + "/makro");
        fs::copy(example / "data", work + "/dst");
        writeFile(work + "/dst/" + f.datei, f.inhalt);
        const Result r = dstmak({"makro"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + work + "/dst/prot.tmp\n");
        const std::string pfad = work + "/dst/" + f.datei;
        EXPECT_NE(slurp(work + "/dst/prot.tmp").find("!e " + pfad + f.meldung + "\n"), std::string::npos)
            << slurp(work + "/dst/prot.tmp");
        EXPECT_NE(slurp(work + "/makro/prot.htm").find("<span class=\"e\">" + pfad + f.seite + "\n</span>"),
                  std::string::npos)
            << slurp(work + "/makro/prot.htm");
        EXPECT_FALSE(fs::exists(work + "/makro/" + f.tabelle));
        EXPECT_FALSE(fs::exists(work + "/makro/reftya_roh.csv"));
    }
}

// A last record cut where its writer stopped (no line end, short of 350
// characters) stops makro and indi at its line, before any table of its file;
// a short record with its line end is padded (its age missing), and a whole
// last record without a line end, or lone CRs as line ends, read as whole.
TEST_F(DstmakRun, CutLastRecordStopsShortOneIsPadded) {
    const std::string bestand = slurp(example / "data" / "dstbest2019.txt");
    const std::size_t letzte = bestand.rfind('\n', bestand.size() - 2) + 1;
    std::string cr = bestand;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    const struct {
        const char* name;
        std::string inhalt;
        std::string fehler;  // "" for a run that reads the file whole
        const char* alterFehlt;
    } faelle[] = {
        {"cut", bestand.substr(0, letzte + 120),
         "dstbest2019.txt, Zeile 36: \"" + bestand.substr(letzte, 120) +
             "\": Satz nach 120 von 350 Zeichen abgebrochen (ohne Zeilenende)",
         ""},
        {"short with its line end", bestand.substr(0, letzte + 120) + "\n", "", "1 Alter fehlt"},
        {"whole without a line end", bestand.substr(0, bestand.size() - 1), "", "0 Alter fehlt"},
        {"lone CRs", cr, "", "0 Alter fehlt"},
    };
    for (const auto& f : faelle) {
        for (const char* mode : {"makro", "indi"}) {
            SCOPED_TRACE(std::string(f.name) + ", " + mode);
            fs::remove_all(work + "/makro");
            fs::remove(work + "/dst/prot.tmp");
            fs::remove(work + "/dst/indikator.csv");
            writeFile(work + "/dst/dstbest2019.txt", f.inhalt);
            const Result r = dstmak({mode});
            const std::string tmp = slurp(work + "/dst/prot.tmp");
            const std::string ergebnis = std::string(mode) == "makro" ? work + "/makro/bestand_2019.csv"
                                                                       : work + "/dst/indikator.csv";
            if (!f.fehler.empty()) {
                EXPECT_EQ(r.code, 1);
                EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + work + "/dst/prot.tmp\n");
                EXPECT_NE(tmp.find("!e " + work + "/dst/" + f.fehler + "\n"), std::string::npos) << tmp;
                EXPECT_FALSE(fs::exists(ergebnis));
                continue;
            }
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(fs::exists(ergebnis));
            const std::string protokoll = slurp(std::string(mode) == "makro" ? work + "/makro/prot.htm" : work + "/dst/prot.htm");
            EXPECT_NE(protokoll.find("36 records, verworfen 0 wegen R01-Filter + 0 wegen W01!=1, " +
                                     std::string(f.alterFehlt)),
                      std::string::npos)
                << protokoll;
            if (std::string(f.alterFehlt) == "0 Alter fehlt" && std::string(mode) == "makro") {
                EXPECT_EQ(masked(slurp(ergebnis)), slurp(example / "expected" / "bestand_2019.csv"));
            }
        }
    }
}

// A data folder that is not there, or a file in its place, stops every mode
// with one line naming it (written out) and the system's reason, before
// anything is read or written; a wrong call records nothing there. A name
// longer than the 1023 bytes kept is named with what is kept, never cut
// without a word.
TEST_F(DstmakRun, DataFolderNotThereStopsEveryMode) {
    const std::string dirDSTmak = "dstmak: [RATEN] dirDSTmak ";
    const std::string lang = work + "/dst/" + std::string(1100, 'x'), kurz = lang.substr(0, 1023);
    const struct {
        std::string ordner;
        std::string zeilen;  // of standard error; the last without its end where the box cuts it
        long anzahl;         // of lines
    } faelle[] = {
        {work + "/nosuch", dirDSTmak + work + "/nosuch: " + std::strerror(ENOENT) + "\n", 1},
        {work + "/dst/reftya.csv", dirDSTmak + work + "/dst/reftya.csv: " + std::strerror(ENOTDIR) + "\n", 1},
        {work + "/no\x1b[31m\xff", dirDSTmak + work + "/no\\x1b[31m\\xff: " + std::strerror(ENOENT) + "\n", 1},
        {lang,
         dir + "/config/vorant/vorant.ini: [RATEN] dirDSTmak=\"" + lang + "\" ist länger als 1023 Zeichen: gelesen als \"" +
             kurz + "\"\n" + dirDSTmak + kurz.substr(0, 900),
         2},
    };
    for (const auto& f : faelle) {
        settings("ANST=1\n", f.ordner);
        const auto mitIni = dateien();
        for (const char* mode : {"list", "makro", "indi"}) {
            SCOPED_TRACE(f.ordner.substr(0, 80) + ", " + mode);
            const Result r = dstmak({mode});
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(f.zeilen, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), f.anzahl) << r.err;
            EXPECT_EQ(dateien(), mitIni);
        }
        // A wrong call reads the folder too: a name cut is named after the usage.
        const std::string gekuerzt = f.anzahl == 2 ? f.zeilen.substr(0, f.zeilen.find('\n') + 1) : "";
        const Result r = dstmak({"lst"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "usage: dstmak list|makro|indi\ndstmak: unbekannter Modus lst\n" + gekuerzt);
        EXPECT_EQ(dateien(), mitIni);
    }
}

// A data folder that is there but cannot be listed stops every mode as one
// that is not there, before anything is written: an earlier indikator.csv
// stays. The list mode, whose only output is prot.tmp, fails in a data
// folder closed to new files. Root lists and writes every folder, so the
// runs are nobody's.
TEST_F(DstmakRun, DataFolderThatCannotBeListedOrWrittenStops) {
    const bool root = geteuid() == 0;
    const std::string daten = work + "/dst", tmp = daten + "/prot.tmp";
    writeFile(daten + "/indikator.csv", "earlier\n");
    if (root) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        for (const auto& e : fs::recursive_directory_iterator(dir)) chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
    }
    const std::string ungelistet = "dstmak: [RATEN] dirDSTmak " + daten + ": " + std::strerror(EACCES) + "\n";
    const struct {
        mode_t modus;  // of the data folder
        const char* mode;
        std::string err;
    } faelle[] = {
        {0300, "list", ungelistet},
        {0300, "makro", ungelistet},
        {0300, "indi", ungelistet},
        {0311, "list", ungelistet},
        {0311, "makro", ungelistet},
        {0311, "indi", ungelistet},
        {0555, "list", "dstbest: open " + tmp + ":\n" + std::strerror(EACCES) + "\ndstmak: " + tmp + " nicht geschrieben\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::to_string(f.modus) + " " + f.mode);
        const auto vorher = dateien();
        ASSERT_EQ(chmod(daten.c_str(), f.modus), 0);
        const Result r = run(VORANT_BIN, {"dstmak", f.mode}, {}, root ? std::function<void()>(e2e::becomeNobody) : nullptr);
        ASSERT_EQ(chmod(daten.c_str(), 0777), 0);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, f.err);
        EXPECT_EQ(dateien(), vorher);
    }
}

// A layout description file of App/ that cannot be looked at (a link to
// itself) is no file that is not there: the run stops naming it and the
// system's reason, before the records of its kind are read.
TEST_F(DstmakRun, LayoutFileLinkLoopStops) {
    for (const char* name : {"dstbest.csv", "dstbew.csv"}) {
        SCOPED_TRACE(name);
        fs::remove_all(work + "/makro");
        fs::remove(work + "/dst/prot.tmp");
        for (const char* n : {"dstbest.csv", "dstbesta.csv", "dstbestc.csv", "dstbew.csv"}) fs::remove(work + "/App/" + n);
        const std::string pfad = work + "/App/" + name;
        fs::create_symlink(name, pfad);
        const Result r = dstmak({"makro"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + work + "/dst/prot.tmp\n");
        // Named as the run-time folder is: relative to the working folder.
        const std::string fehler = std::string("./App/") + name + ": " + std::strerror(ELOOP) + "\n";
        EXPECT_NE(slurp(work + "/dst/prot.tmp").find("!e " + fehler), std::string::npos) << slurp(work + "/dst/prot.tmp");
        EXPECT_NE(slurp(work + "/makro/prot.htm").find("<span class=\"e\">" + fehler + "</span>"), std::string::npos);
        const bool bestand = std::string(name) == "dstbest.csv";
        EXPECT_EQ(fs::exists(work + "/makro/bestand_2019.csv"), !bestand);
        EXPECT_FALSE(fs::exists(work + "/makro/sterb_2020.csv"));
    }
}

// reftya.csv there but not to be opened stops the run with its name and the
// system's reason: at mode 000 for the user of the run (root goes on as
// nobody), a link to itself. One that is not there, also a link to nothing,
// leaves every outer type 1 and the run goes on.
TEST_F(DstmakRun, RefusedReftyaIsNotMissing) {
    const std::string pfad = work + "/dst/reftya.csv";
    const bool root = geteuid() == 0;
    // Everything but reftya.csv open to nobody.
    auto offen = [&] {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path() != pfad) chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
    };
    const struct {
        const char* name;
        std::function<void()> make;
        std::function<void()> prepare;  // in the program's process before it starts
        std::string reason;             // "" for a file that is not there
    } cases[] = {
        {"mode 000",
         [&] {
             ASSERT_EQ(chmod(pfad.c_str(), 0), 0);
             if (root) offen();
         },
         root ? std::function<void()>(e2e::becomeNobody) : std::function<void()>(), std::strerror(EACCES)},
        {"a link to itself", [&] { fs::remove(pfad), fs::create_symlink("reftya.csv", pfad); }, {}, std::strerror(ELOOP)},
        {"not there", [&] { fs::remove(pfad); }, {}, ""},
        {"a link to nothing", [&] { fs::remove(pfad), fs::create_symlink("fehlt.csv", pfad); }, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work + "/dst");
        fs::remove_all(work + "/makro");
        fs::copy(example / "data", work + "/dst");
        ASSERT_NO_FATAL_FAILURE(c.make());
        const Result r = run(VORANT_BIN, {"dstmak", "makro"}, {}, c.prepare);
        const std::string protokoll = slurp(work + "/makro/prot.htm");
        if (c.reason.empty()) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_NE(protokoll.find("setze alle Außentypen auf 1"), std::string::npos) << protokoll;
            // The outer key 456, of type 2 in the example's reftya.csv, of type 1.
            EXPECT_NE(slurp(work + "/makro/aussenwegzug_2020.csv").find("\n2020;201;1;1;2;030;1\n"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + work + "/dst/prot.tmp\n");
        EXPECT_NE(slurp(work + "/dst/prot.tmp").find("!e " + pfad + ": " + c.reason + "\n"), std::string::npos)
            << slurp(work + "/dst/prot.tmp");
        EXPECT_NE(protokoll.find("<span class=\"e\">" + pfad + ": " + c.reason + "\n</span>"), std::string::npos)
            << protokoll;
        EXPECT_FALSE(fs::exists(work + "/makro/aussenwegzug_2020.csv"));
        EXPECT_FALSE(fs::exists(work + "/makro/reftya_roh.csv"));
    }
}

// A statistics file that is listed but cannot be opened stops list mode as
// it stops makro, naming the file and the system's reason.
TEST_F(DstmakRun, ListedFileThatDoesNotOpenStops) {
    const std::string pfad = work + "/dst/dstbest2021.txt";
    fs::create_symlink("dstbest2021.txt", pfad);
    for (const char* mode : {"list", "makro"}) {
        SCOPED_TRACE(mode);
        const Result r = dstmak({mode});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + work + "/dst/prot.tmp\n");
        EXPECT_NE(slurp(work + "/dst/prot.tmp").find(pfad + ": " + std::strerror(ELOOP) + "\n"), std::string::npos)
            << slurp(work + "/dst/prot.tmp");
    }
}

// A data folder and a file name holding a control byte and a byte that is
// no UTF-8 are shown visibly on the console, in prot.tmp and in prot.htm.
TEST_F(DstmakRun, NamesAreShownVisibly) {
    const std::string daten = work + "/d\x1b[31mst\xff", gezeigt = work + "/d\\x1b[31mst\\xff";
    fs::rename(work + "/dst", daten);
    fs::rename(daten + "/dstbest2019.txt", daten + "/dstbest2019\x1b[1m.txt");
    writeFile(daten + "/x\x1b[2J", "x");
    settings("ANST=1\n", daten);
    Result r = dstmak({"list"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string tmp = slurp(daten + "/prot.tmp");
    EXPECT_NE(tmp.find("Statistiksätze\n" + gezeigt + "\n  2019 Z02:20191231 dstbest2019\\x1b[1m.txt\n"),
              std::string::npos)
        << tmp;
    EXPECT_NE(tmp.find("\n!h  x\\x1b[2J: kein Statistikdatensatz\n"), std::string::npos) << tmp;
    writeFile(daten + "/reftya.csv", "# outer key;outer type\n123;abc\n");
    r = dstmak({"makro"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + gezeigt + "/prot.tmp\n");
    tmp = slurp(daten + "/prot.tmp");
    EXPECT_NE(tmp.find("!e " + gezeigt + "/reftya.csv, Zeile 2: "), std::string::npos) << tmp;
    const std::string protokoll = slurp(daten + "/makro/prot.htm");
    EXPECT_NE(protokoll.find(gezeigt + ":\n"), std::string::npos) << protokoll;
    EXPECT_NE(protokoll.find("dstbest2019\\x1b[1m.txt, oberste Altersgruppe"), std::string::npos) << protokoll;
    for (const std::string* text : {&std::as_const(r.err), &std::as_const(tmp), &protokoll}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
        EXPECT_EQ(text->find('\xff'), std::string::npos) << *text;
    }
    // A read fault of that file names it written out, in list and makro.
    fs::remove(daten + "/reftya.csv");
    const std::string satz = daten + "/dstbest2019\x1b[1m.txt";
    writeFile(satz, slurp(satz).insert(40, 1, '\0'));
    for (const char* mode : {"list", "makro"}) {
        SCOPED_TRACE(mode);
        fs::remove(daten + "/prot.tmp");
        r = dstmak({mode});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + gezeigt + "/prot.tmp\n");
        tmp = slurp(daten + "/prot.tmp");
        EXPECT_NE(tmp.find("!e " + gezeigt + "/dstbest2019\\x1b[1m.txt, Zeile 1: NUL-Byte in der Zeile\n"),
                  std::string::npos)
            << tmp;
        EXPECT_EQ(tmp.find('\x1b'), std::string::npos) << tmp;
    }
}

TEST_F(DstmakRun, FailuresEndWithExitCodeOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string raten;
        std::string file;  // where the line is: prot.tmp, makro/prot.htm or stderr
        std::string line;
        std::string usageFault = "";  // a wrong call: the fault named on the console
    } cases[] = {
        {"no argument", {}, "", "dst/prot.tmp", "falscher Aufruf (0): dstmak\n", "Modus fehlt"},
        {"two arguments", {"list", "x"}, "", "dst/prot.tmp", "falscher Aufruf (2): dstmak list x\n", "Argument x zu viel"},
        {"mode word", {"List"}, "", "dst/prot.tmp", "falscher Aufruf (1): dstmak List\n", "unbekannter Modus List"},
        {"word option", {"--bogus"}, "", "dst/prot.tmp", "falscher Aufruf (1): dstmak --bogus\n",
         "unbekannte Option --bogus"},
        {"option", {"-x", "list"}, "", "dst/prot.tmp", "falscher Aufruf (2): dstmak -x list\n", "unbekannte Option -x"},
        {"W40DST 12", {"makro"}, "W40DST=12\n", "makro/prot.htm", "W40DST 12: mehr als 11 Stellen"},
        {"RTGKZ 7", {"makro"}, "RTGKZ=7\n", "dst/prot.tmp", "!e RTGKZ 7: ungültig bei 7 Stellen der Gebietsschlüssel\n"},
        {"R02DST makro", {"makro"}, "R02DST=9\n", "makro/prot.htm",
         "<span class=\"w\">9: ungültige Abbildung in kleinräumige Gliederung\n</span>"},
        {"R02DST indi", {"indi"}, "R02DST=#11\n", "dst/prot.tmp",
         "!e R02DST #11: ungültige Abbildung in kleinräumige Gliederung\n"},
        // A blank is no empty mapping: invalid, and nothing else said.
        {"R02DST blank", {"makro"}, "R02DST=\" \"\n", "dst/prot.tmp",
         "!e R02DST  : ungültige Abbildung in kleinräumige Gliederung\n"},
        {"R02DST control byte", {"makro"}, "R02DST=9\x1b[2J\n", "makro/prot.htm",
         "<span class=\"w\">9\\x1b[2J: ungültige Abbildung in kleinräumige Gliederung\n</span>"},
        {"R02DST control byte, prot.tmp", {"makro"}, "R02DST=9\x1b[2J\n", "dst/prot.tmp",
         "!e R02DST 9\\x1b[2J: ungültige Abbildung in kleinräumige Gliederung\n"},
        {"unreadable file", {"makro"}, "", "dst/prot.tmp", "/dst/dstbest2018.txt No such file or directory\n"},
        {"table not writable", {"makro"}, "", "dst/prot.tmp", "sterb Is a directory\n"},
        {"reftya.csv type", {"makro"}, "", "dst/prot.tmp",
         "!e " + work +
             "/dst/reftya.csv, Zeile 2: \"123;abc\": Typ \"abc\" ist keine ganze Zahl im Bereich -2147483648 .. "
             "2147483647\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work + "/dst/prot.tmp");
        fs::remove(work + "/dst/dstbest2018.txt");
        if (std::string(c.name) == "unreadable file") fs::create_symlink("missing.txt", work + "/dst/dstbest2018.txt");
        if (std::string(c.name) == "reftya.csv type") writeFile(work + "/dst/reftya.csv", "# outer key;outer type\n123;abc\n");
        if (std::string(c.name) == "table not writable") {
            fs::remove(work + "/makro/sterb_2020.csv");
            fs::create_directories(work + "/makro/sterb_2020.csv");
        }
        settings(c.raten);
        Result r = dstmak(c.args);
        EXPECT_EQ(r.code, 1);
        if (c.usageFault.empty()) EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + work + "/dst/prot.tmp\n");
        else EXPECT_EQ(r.err, "usage: dstmak list|makro|indi\ndstmak: " + c.usageFault + "\n");
        EXPECT_NE(slurp(work + "/" + c.file).find(c.line), std::string::npos) << slurp(work + "/" + c.file);
    }
    // The walk goes on past the unreadable file.
    EXPECT_TRUE(fs::exists(work + "/makro/bestand_2019.csv"));

    // A makro folder that cannot be made stops the mode, named in prot.tmp.
    fs::remove_all(work + "/makro");
    writeFile(work + "/makro", "");
    fs::remove(work + "/dst/prot.tmp");
    settings("");
    Result r = dstmak({"makro"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "dstmak: Fehler, siehe " + work + "/dst/prot.tmp\n");
    EXPECT_NE(slurp(work + "/dst/prot.tmp").find("!e Verzeichnis " + work + "/makro: Not a directory\n"), std::string::npos)
        << slurp(work + "/dst/prot.tmp");

    writeFile(dir + "/config/vorant/vorant.ini", "[RATEN]\ndirDSTmak=\n");
    r = dstmak({"list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[RATEN] dirDSTmak"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("/prot.tmp"));
    // A wrong call without a data folder is named all the same.
    r = dstmak({"lst"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "usage: dstmak list|makro|indi\ndstmak: unbekannter Modus lst\n");
}

}  // namespace
