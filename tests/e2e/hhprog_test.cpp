// Runs of the household tool: wrong calls, a start without phases, a failed start.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../devnode.h"
#include "../feed.h"
#include "../quotedcells.h"
#include "runner.h"

namespace {

using e2e::Result;

class HhprogRun : public e2e::RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        for (const char* f : {"style.css", "datadict_de.xml"})
            writeFile(dir + "/work/App/" + f, e2e::slurp(std::string(VORANT_SOURCE_DIR) + "/App/" + f));
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[HHPROG]\nDirectory=data/\n[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
    }
    bool gibt(const std::string& p) { return std::filesystem::exists(dir + "/work/" + p); }
    std::string lies(const std::string& p) { return e2e::slurp(dir + "/work/" + p); }
};

TEST_F(HhprogRun, WrongCallsWriteUsageAndOpenNothing) {
    // The usage line, then the fault.
    const struct {
        std::vector<std::string> args;
        const char* fehler;
    } faelle[] = {
        {{"-x"}, "unbekannte Option -x"},
        {{"-C", "1"}, "unbekannte Option -C"},
        {{"--bogus", "-Z", "9"}, "unbekannte Option --bogus"},
        {{"--he"}, "unbekannte Option --he"},
        {{"-Q", "1", "-Z", "9"}, "unbekannte Option -Z"},
        {{"-Q"}, "Option -Q ohne Wert"},
        {{"-Q", "1", "P", "0"}, "Argument P ist keine Option"},
        {{"-Q", "1", "--", "-P", "0"}, "Argument -P ist keine Option"},
        {{"-w", "nowhere"}, "Arbeitsverzeichnis -w nowhere nicht gefunden"},
    };
    for (const auto& f : faelle) {
        std::vector<std::string> all{"hhprog"};
        all.insert(all.end(), f.args.begin(), f.args.end());
        SCOPED_TRACE(f.fehler);
        Result r = run(VORANT_BIN, all);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "usage: hhprog [Optionen]\nhhprog: " + std::string(f.fehler) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(gibt("data/Quoten"));
        EXPECT_FALSE(gibt("data/Prognose"));
    }
}

TEST_F(HhprogRun, HelpListsTheOptionsAndEndsWell) {
    for (const char* h : {"-h", "--help"}) {
        Result r = run(VORANT_BIN, {"hhprog", h});
        EXPECT_EQ(r.code, 0) << h;
        EXPECT_EQ(r.out.rfind("usage: hhprog [Optionen]\n -d= Eingabedateiverzeichnis", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\n -T= Spalte f\xc3\xbcr Typ in Typentabelle reftyp.csv\n"), std::string::npos);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(gibt("data/Quoten"));
    }
}

TEST_F(HhprogRun, NoPhasesWritesHeadSettingsAndSummary) {
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nBerechneQuoten=0\nPrognose=0\n");
    writeFile(dir + "/work/data/Quoten/q.csv", "R02map\n5\nG2T\n1001;;;1\n1002;;;2\nZ02\n20201231\n");
    Result r = run(VORANT_BIN, {"hhprog"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The console ends with the count line of the summary and the protocol's path.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("B Haushaltsprognose\nB4 Ende\n0 Warnungen, [0-9.]+s Laufzeit\n"
                                                   "Protokoll data/Quoten/index.html\n")))
        << r.out;
    std::string p = std::regex_replace(lies("data/Quoten/index.html"), std::regex("<div id=doc>\n[^\n]*\n"),
                                       "<div id=doc>\nZEIT\n");
    EXPECT_NE(p.find("<title>Protokoll HHProg Quoten</title>"), std::string::npos);
    EXPECT_NE(p.find("<div id=doc>\nZEIT\n<h1 id=0>B Haushaltsprognose</h1>\n<code>"), std::string::npos) << p;
    EXPECT_NE(p.find("<table>\n<tr><td colspan=2>data/</td></tr><tr><th class=\"l\">Protokollumfang</th><td>1</td></tr>"),
              std::string::npos);
    EXPECT_NE(p.find("Abbildung R02/R02U2: 5<br>\n2 Gebiete, 2 Typen<br>\n<h2 id=1>B4 Ende</h2>\n"
                     "0 Warnungen, 0.000s Laufzeit<br></div>\n</body>\n</html>\n"),
              std::string::npos);
    EXPECT_TRUE(gibt("data/Quoten/p/style.css"));
    EXPECT_NE(lies("data/Quoten/p/toc.htm").find("<a href=\"../index.html#1\" target=_top>B4</a><br>\n</body>\n"),
              std::string::npos);
    std::string tmp = lies("data/prot.tmp");
    EXPECT_EQ(tmp.substr(tmp.find('\n') + 1), "B Haushaltsprognose\nB4 Ende\n");
}

// The style sheet of App/ is read as vorcor reads it: from a FIFO fed once,
// or a pipe the program inherits (the file a link to /dev/fd/9), the
// protocol's copy holds its bytes.
TEST_F(HhprogRun, StyleSheetFromAFifoOrAPipe) {
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nBerechneQuoten=0\nPrognose=0\n");
    writeFile(dir + "/work/data/Quoten/q.csv", "R02map\n5\nG2T\n1001;;;1\n1002;;;2\nZ02\n20201231\n");
    const std::string css = lies("App/style.css"), pfad = dir + "/work/App/style.css";
    constexpr int kFd = 9;
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "pipe");
        std::filesystem::remove(pfad);
        int rohr[2] = {-1, -1};
        if (fifo) {
            ASSERT_EQ(mkfifo(pfad.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(pipe(rohr), 0);
            ASSERT_EQ(symlink(("/dev/fd/" + std::to_string(kFd)).c_str(), pfad.c_str()), 0);
        }
        const pid_t schreiber = fork();
        if (schreiber == 0) {
            if (!fifo) close(rohr[0]);
            const int fd = fifo ? open(pfad.c_str(), O_WRONLY) : rohr[1];
            for (std::size_t n = 0; fd >= 0 && n < css.size();) {
                const ssize_t w = write(fd, css.data() + n, css.size() - n);
                if (w <= 0) break;
                n += static_cast<std::size_t>(w);
            }
            _exit(0);
        }
        if (!fifo) close(rohr[1]);
        const int lesen = rohr[0];
        Result r = finish(start(VORANT_BIN, {"hhprog"}, {}, [lesen] {
            if (lesen >= 0 && dup2(lesen, kFd) == kFd && lesen != kFd) close(lesen);
        }));
        if (lesen >= 0) close(lesen);
        kill(schreiber, SIGKILL);
        waitpid(schreiber, nullptr, 0);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(lies("data/Quoten/p/style.css"), css);
    }
}

// The warning of a locale that is not installed, given at the start, counts
// as one warning of the run and stands on its main page.
TEST_F(HhprogRun, LocaleNotInstalledCountsAsAWarning) {
    writeFile(dir + "/config/vorant/vorant.ini",
              "[HHPROG]\nDirectory=data/\n[CSV]\nLaendereinstellung=xx_YY.UTF-8\nSpaltentrennzeichen=;\n");
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nBerechneQuoten=0\nPrognose=0\n");
    writeFile(dir + "/work/data/Quoten/q.csv", "R02map\n5\nG2T\n1001;;;1\n1002;;;2\nZ02\n20201231\n");
    Result r = run(VORANT_BIN, {"hhprog"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string warning = "warning: locale \"xx_YY.UTF-8\" ([CSV] Laendereinstellung in " + dir +
                                "/config/vorant/vorant.ini) is not available; the C locale stays in force";
    EXPECT_EQ(r.err, warning + "\n");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n1 Warnungen, [0-9.]+s Laufzeit\n"))) << r.out;
    EXPECT_NE(lies("data/Quoten/index.html").find("Warnung 1: warning: locale &quot;xx_YY.UTF-8&quot;"), std::string::npos);
}

// An INI number that is no whole number keeps atoi's reading and is named
// once on the console and once on the page, counted as a warning; so it is
// in a run that stops before its protocol or at its start.
TEST_F(HhprogRun, IniNumberNotWhollyANumberIsAWarningOnThePage) {
    writeFile(dir + "/work/data/Quoten/q.csv", "R02map\n5\nG2T\n1001;;;1\n1002;;;2\nZ02\n20201231\n");
    const struct {
        const char* was;
        std::string ini, schluessel;
        const char* fehler;  // the count of errors on the console
    } faelle[] = {
        {"a clean run", "BerechneQuoten=0\nPrognose=0\nDSG=0x1\n", "DSG=\"0x1\" ist keine ganze Zahl: gelesen als 0", ""},
        {"NBG refused", "BerechneQuoten=0\nPrognose=0\nDSG=0x1\nNBG=0\n", "DSG=\"0x1\" ist keine ganze Zahl: gelesen als 0",
         ", 1 Fehler"},
        {"no reftyp.csv", "BerechneQuoten=\nPrognose=0\n", "BerechneQuoten leer: gelesen als 0",
         ""},
        {"no reftyp.csv", "QtypCol=12x\nPrognose=0\n", "QtypCol=\"12x\" ist keine ganze Zahl: gelesen als 12", ", 1 Fehler"},
        // A stop while the page opens.
        {"Quoten/p a file", "BerechneQuoten=0\nPrognose=0\nDSG=0x1\n", "DSG=\"0x1\" ist keine ganze Zahl: gelesen als 0",
         ", 1 Fehler"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::string(f.was) + ": " + f.ini);
        std::filesystem::remove_all(dir + "/work/data/Quoten/p");
        if (std::string(f.was) == "Quoten/p a file") writeFile(dir + "/work/data/Quoten/p", "");
        writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\n" + f.ini);
        Result r = run(VORANT_BIN, {"hhprog"});
        EXPECT_EQ(r.code, *f.fehler ? 1 : 0) << r.err;
        const std::string warning = "data/hhprog.ini: [HHPROG] " + f.schluessel;
        EXPECT_NE(r.err.find(warning + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("(^|\n)1 Warnungen") + f.fehler + ", [0-9.]+s Laufzeit\n")))
            << r.out;
        const std::string p = lies("data/Quoten/index.html");
        EXPECT_NE(p.find("Warnung 1: " + std::regex_replace(warning, std::regex("\""), "&quot;")), std::string::npos) << p;
    }
}

TEST_F(HhprogRun, EmptyMappingStopsTheQuotaPhase) {
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\n");
    Result r = run(VORANT_BIN, {"hhprog", "-P", "0"});
    EXPECT_EQ(r.code, 1);
    std::string p = lies("data/Quoten/index.html");
    EXPECT_NE(p.find(" class=error>Fehler 1: Fehlerabbruch: data/reftyp.csv:0 (Abb &apos;&apos;) "
                     "ung\xc3\xbcltige Abbildung R02/R02U2"),
              std::string::npos)
        << p;
    EXPECT_EQ(p.find("Warnung"), std::string::npos) << p;
    EXPECT_NE(lies("data/Quoten/p/toc.htm").find("<span class=error>Fehler 1</span>"), std::string::npos);
    EXPECT_NE(p.find("</div>\n</body>\n</html>\n"), std::string::npos);
    EXPECT_NE(r.err.find("hhprog: Fehlerabbruch, siehe data/Quoten/index.html"), std::string::npos) << r.err;
    // The console names the missing option, and ends with the count and the protocol.
    EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: data/reftyp.csv:0 (Abb '') ung\xc3\xbcltige Abbildung R02/R02U2 (Option "
                         "-F oder R02map in data/hhprog.ini fehlt)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n0 Warnungen, 1 Fehler, [0-9.]+s Laufzeit\n"
                                                    "Protokoll data/Quoten/index.html\n$")))
        << r.out;
}

// hhprog.ini is read from the folder [HHPROG] Directory names, with or
// without its "/", not from the folder -d names (with or without its "/"
// too): the messages about it name the file read. A folder named without
// hhprog.ini gives the defaults and a warning naming the file looked for,
// on the console, on the page and in prot.tmp of the data folder.
TEST_F(HhprogRun, HhprogIniIsNamedWhereItIsRead) {
    std::filesystem::create_directories(dir + "/work/ex");
    std::filesystem::create_directories(dir + "/work/leer");
    const std::string fehlt =
        dir + "/config/vorant/vorant.ini: [HHPROG] Directory: leer/hhprog.ini fehlt, es gelten die Voreinstellungen";
    const struct {
        const char *directory, *d;  // [HHPROG] Directory, -d ("" none)
        const char* phase;
        std::string ini, meldung;
        const char* daten;  // the data folder, which takes the page and prot.tmp
    } faelle[] = {
        {"data/", "ex/", "1", "[HHPROG]\nNBG=0\n",
         "HHPROG: Fehler 1: Fehlerabbruch: data/hhprog.ini: NBG = 0 nicht im Bereich 1 .. 99\n", "ex/"},
        {"data/", "ex/", "0", "[HHPROG]\n", " (Option -F oder R02map in data/hhprog.ini fehlt)\n", "ex/"},
        {"data", "", "1", "[HHPROG]\nNBG=0\n",
         "HHPROG: Fehler 1: Fehlerabbruch: data/hhprog.ini: NBG = 0 nicht im Bereich 1 .. 99\n", "data/"},
        {"data", "ex", "0", "[HHPROG]\n", " (Option -F oder R02map in data/hhprog.ini fehlt)\n", "ex/"},
        {"leer", "ex/", "0", "[HHPROG]\nNBG=0\n", "hhprog: " + fehlt + "\n", "ex/"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::string(f.directory) + " -d " + f.d + ": " + f.meldung);
        writeFile(dir + "/config/vorant/vorant.ini", "[HHPROG]\nDirectory=" + std::string(f.directory) +
                                                         "\n[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
        writeFile(dir + "/work/data/hhprog.ini", f.ini);
        for (const char* d : {"ex", "data"})
            for (const char* f : {"prot.tmp", "Quoten", "Prognose"}) std::filesystem::remove_all(dir + "/work/" + d + "/" + f);
        std::vector<std::string> args{"hhprog", "-P", f.phase};
        if (*f.d) args.insert(args.end(), {"-d", f.d});
        Result r = run(VORANT_BIN, args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(f.meldung), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ex/hhprog.ini"), std::string::npos) << r.err;
        const std::string daten = f.daten, seite = lies(daten + (*f.phase == '1' ? "Prognose" : "Quoten") + "/index.html");
        const bool warnung = std::string(f.directory) == "leer";
        EXPECT_EQ(r.err.find("es gelten die Voreinstellungen") != std::string::npos, warnung) << r.err;
        EXPECT_NE(seite.find("class=error>Fehler 1: Fehlerabbruch: "), std::string::npos) << seite;
        EXPECT_EQ(seite.find(": " + fehlt + "</span>") != std::string::npos, warnung) << seite;
        EXPECT_EQ(lies(daten + "prot.tmp").find("\nhhprog: " + fehlt + "\n") != std::string::npos, warnung);
    }
}

// A stop whose page cannot be written (index.html a folder, Quoten/ that
// cannot be written): the console's box, and prot.tmp and log.htm get the
// run's time and the stop as the console shows it.
TEST_F(HhprogRun, StopWithoutItsPageReachesTheLogs) {
    const std::string quoten = dir + "/work/data/Quoten", log = dir + "/config/vorant/log.htm";
    const struct {
        const char* was;
        std::string ini, stopp;
    } faelle[] = {
        {"index.html a folder", "NBG=0\n", "data/hhprog.ini: NBG = 0 nicht im Bereich 1 .. 99"},
        {"index.html a folder", "", "open data/Quoten/index.html " + std::string(std::strerror(EISDIR))},
        {"Quoten/ read-only", "NBG=0\n", "data/hhprog.ini: NBG = 0 nicht im Bereich 1 .. 99"},
        {"Quoten/ read-only", "", "open data/Quoten/index.html " + std::string(std::strerror(EACCES))},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::string(f.was) + ": " + f.stopp);
        std::filesystem::remove_all(quoten);
        std::filesystem::remove(dir + "/work/data/prot.tmp");
        std::filesystem::remove(log);
        writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nBerechneQuoten=0\nPrognose=0\n" + f.ini);
        writeFile(quoten + "/q.csv", "R02map\n5\nG2T\n1001;;;1\n1002;;;2\nZ02\n20201231\n");
        std::function<void()> vorher;
        if (std::string(f.was) == "index.html a folder") {
            std::filesystem::create_directory(quoten + "/index.html");
        } else {
            // Root writes everywhere: that run is nobody's.
            if (geteuid() == 0) openToNobody(quoten), vorher = e2e::becomeNobody;
            ASSERT_EQ(chmod(quoten.c_str(), 0555), 0);
        }
        Result r = run(VORANT_BIN, {"hhprog"}, {}, vorher);
        chmod(quoten.c_str(), 0755);
        EXPECT_EQ(r.code, 1);
        const std::string zeile = "HHPROG: Fehler 1: Fehlerabbruch: " + f.stopp;
        EXPECT_EQ(r.err, zeile + "\n\n");
        EXPECT_FALSE(std::filesystem::is_regular_file(quoten + "/index.html"));
        const std::string tmp = lies("data/prot.tmp");
        EXPECT_TRUE(std::regex_search(tmp.substr(0, tmp.find('\n')), std::regex("[0-9]{2}:[0-9]{2}"))) << tmp;
        EXPECT_EQ(tmp.substr(tmp.find('\n') + 1), zeile + "\n");
        EXPECT_TRUE(e2e::slurp(log).ends_with("\n" + zeile + "\n")) << e2e::slurp(log);
    }
}

// A log that cannot be written whole (prot.tmp, log.htm on a full device) is
// named once on the console, with the system's reason, log.htm in prot.tmp
// too; the run goes on and ends as it would.
TEST_F(HhprogRun, LogThatCannotBeWrittenIsNamed) {
    const std::string full = testutil::fullDevice(dir);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nBerechneQuoten=0\nPrognose=0\n");
    writeFile(dir + "/work/data/Quoten/q.csv", "R02map\n5\nG2T\n1001;;;1\n1002;;;2\nZ02\n20201231\n");
    for (const std::string& log : {dir + "/work/data/prot.tmp", dir + "/config/vorant/log.htm"}) {
        SCOPED_TRACE(log);
        std::filesystem::remove(dir + "/work/data/prot.tmp");
        std::filesystem::remove(dir + "/config/vorant/log.htm");
        std::filesystem::create_symlink(full, log);
        Result r = run(VORANT_BIN, {"hhprog"});
        std::filesystem::remove(log);
        EXPECT_EQ(r.code, 0);
        const bool tmp = log.ends_with("prot.tmp");
        const std::string zeile = "hhprog: " + (tmp ? "data/prot.tmp" : log) + ": " + std::strerror(ENOSPC) + "\n";
        EXPECT_EQ(r.err, zeile);
        if (!tmp) {
            EXPECT_NE(lies("data/prot.tmp").find("\n" + zeile + "B Haushaltsprognose\n"), std::string::npos);
        }
    }
}

// A phase folder that cannot be written, with an earlier page that can: the
// folder the protocol needs, or its style sheet, stops the run on that page
// as its counted error, not the process.
TEST_F(HhprogRun, FolderThatCannotBeWrittenStopsOnThePage) {
    const std::string prognose = dir + "/work/data/Prognose";
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nBerechneQuoten=0\n");
    const std::string verboten = std::strerror(EACCES);
    const struct {
        const char* ordner;  // read-only, below Prognose/
        std::string stopp;
        bool toc;  // this run's table of contents is written, which the page frames
    } faelle[] = {
        {"", "Verzeichnis data/Prognose/p: " + verboten, false},
        {"/p", "Stilvorlage data/Prognose/p/style.css: " + verboten, true},
        // The earlier table of contents read-only too: the page frames none.
        {"/p/toc.htm", "open data/Prognose/p/toc.htm " + verboten, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.stopp);
        std::filesystem::remove_all(prognose);
        writeFile(prognose + "/index.html", "earlier\n");
        if (*f.ordner) writeFile(prognose + "/p/toc.htm", "earlier\n");
        const std::string nurLesen = prognose + (*f.ordner ? "/p" : "");
        std::function<void()> vorher;
        // Root writes everywhere: that run is nobody's.
        if (geteuid() == 0) openToNobody(nurLesen), vorher = e2e::becomeNobody;
        ASSERT_EQ(chmod(nurLesen.c_str(), 0555), 0);
        const std::string toc = prognose + "/p/toc.htm";
        if (std::string(f.ordner) == "/p/toc.htm") {
            ASSERT_EQ(chmod(toc.c_str(), 0444), 0);
        }
        Result r = run(VORANT_BIN, {"hhprog"}, {}, vorher);
        chmod(nurLesen.c_str(), 0755);
        EXPECT_EQ(r.code, 1);
        const std::string stopp = "Fehlerabbruch: " + f.stopp;
        EXPECT_EQ(r.err, "hhprog: " + stopp + "\nhhprog: Fehlerabbruch, siehe data/Prognose/index.html\n");
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex("(^|\n)0 Warnungen, 1 Fehler, [0-9.]+s Laufzeit\nProtokoll data/Prognose/index.html\n$")))
            << r.out;
        const std::string seite = lies("data/Prognose/index.html");
        EXPECT_TRUE(seite.ends_with(" class=error>Fehler 1: " + stopp + "</span><br></div>\n</body>\n</html>\n")) << seite;
        EXPECT_EQ(seite.find("<iframe id=toc src=p/toc.htm>") != std::string::npos, f.toc) << seite;
        EXPECT_TRUE(lies("data/prot.tmp").ends_with("\nhhprog: " + stopp + "\n")) << lies("data/prot.tmp");
    }
}

// The mapping's row in the settings table, from the option and from
// hhprog.ini, shows it by the one rule: a tab or control byte written out,
// markup escaped. The table stands before the mapping is refused.
TEST_F(HhprogRun, SettingsTableShowsTheMappingWrittenOut) {
    const struct {
        const char* was;
        std::vector<std::string> args;
        std::string ini, zeile;
    } faelle[] = {
        {"option -F", {"hhprog", "-P", "0", "-F", "3<\t\x01"}, "", "3&lt;\\t\\x01"},
        {"hhprog.ini", {"hhprog", "-P", "0"}, "[HHPROG]\nR02map=5&\x1b" "x\n", "5&amp;\\x1bx"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        std::filesystem::remove_all(dir + "/work/data");
        writeFile(dir + "/work/data/hhprog.ini", f.ini);
        Result r = run(VORANT_BIN, f.args);
        EXPECT_EQ(r.code, 1);
        const std::string p = lies("data/Quoten/index.html");
        EXPECT_NE(p.find("<tr><th class=\"l\">Filter W04</th><td>0</td></tr>\n"
                         "<tr><th class=\"l\">Gebietszuordnung R02</th><td>" + f.zeile + "</td></tr>\n"),
                  std::string::npos)
            << p;
        EXPECT_EQ(p.find_first_of("\t\x01\x1b"), std::string::npos) << p;
    }
}

TEST_F(HhprogRun, MissingFilesFailTheStart) {
    Result r = run(VORANT_BIN, {"hhprog", "-Q", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\nHHPROG: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 1: Fehlerabbruch: Verzeichnis data/ fehlt\n"), std::string::npos) << r.err;
    // A file in its place is there, but no folder.
    writeFile(dir + "/work/data", "");
    r = run(VORANT_BIN, {"hhprog", "-Q", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(" 1: Fehlerabbruch: Verzeichnis data/: " + std::string(std::strerror(ENOTDIR)) + "\n"),
              std::string::npos)
        << r.err;
    std::filesystem::remove(dir + "/work/data");
    std::filesystem::create_directories(dir + "/work/data");
    r = run(VORANT_BIN, {"hhprog", "-Q", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lies("data/Prognose/index.html").find("Fehlerabbruch: open data/Quoten/q.csv "), std::string::npos);
}

// The quota phase on the example folder and on small record files.
// The quota phase on 15 hand-checked households (tests/e2e/fixtures/hhprog_klein).
class HhprogQuoten : public HhprogRun {
protected:
    void SetUp() override {
        HhprogRun::SetUp();
        writeFile(dir + "/work/data/reftyp.csv", e2e::slurp(klein("reftyp.csv")));
    }
    // The example folder of the repository.
    static std::string beispiel(const std::string& f) { return std::string(VORANT_SOURCE_DIR) + "/examples/hhprog/" + f; }
    // Records of 15 households: every relation, but too few for the
    // least-squares household sizes (negative counts there).
    static std::string klein(const std::string& f) {
        return std::string(VORANT_SOURCE_DIR) + "/tests/e2e/fixtures/hhprog_klein/" + f;
    }
    static std::string ohneZeit(const std::string& text) {
        static const std::regex banner("(#VORANT [^\n:]*): [^\n]*");
        return std::regex_replace(text, banner, "$1: TIME");
    }
    Result quoten(const std::vector<std::string>& mehr = {}) {
        std::vector<std::string> args{"hhprog", "-d", "data/", "-Q", "1", "-P", "0", "-F", "3", "-T", "2"};
        args.insert(args.end(), mehr.begin(), mehr.end());
        return run(VORANT_BIN, args);
    }
    // The records of a record file, each without its line end.
    static std::vector<std::string> saetze(const std::string& datei = klein("dstbest.txt")) {
        std::istringstream in(e2e::slurp(datei));
        std::vector<std::string> z;
        for (std::string l; std::getline(in, l);) z.push_back(l);
        return z;
    }
};

TEST_F(HhprogQuoten, ExampleGivesExpectedFilesAtEveryLevel) {
    writeFile(dir + "/work/data/dstbest.txt", e2e::slurp(klein("dstbest.txt")));
    std::string q1, zqa1;
    for (const char* level : {"1", "0", "3"}) {
        SCOPED_TRACE(level);
        Result r = quoten({"-V", level});
        ASSERT_EQ(r.code, 0) << r.err;
        for (const char* f : {"q.csv", "zqa.csv", "hdo.csv", "hnws.csv"})
            EXPECT_EQ(ohneZeit(lies(std::string("data/Quoten/") + f)), e2e::slurp(klein(std::string("expected/") + f)))
                << f;
        if (q1.empty()) {
            q1 = lies("data/Quoten/q.csv");
            zqa1 = lies("data/Quoten/zqa.csv");
        }
        EXPECT_EQ(lies("data/Quoten/q.csv"), q1);
        EXPECT_EQ(ohneZeit(lies("data/Quoten/zqa.csv")), ohneZeit(zqa1));
    }
    std::string p = lies("data/Quoten/index.html");
    EXPECT_NE(p.find("39 S\xc3\xa4tze gelesen, 1 mit W04 = 9, 0 ausgefiltert, 1 ohne Kern, 37 verwendet, 15 Haushalte in 8 Gruppen"),
              std::string::npos);
}

TEST_F(HhprogQuoten, TypeColumnThatReftypLacksStopsTheRun) {
    writeFile(dir + "/work/data/dstbest.txt", e2e::slurp(klein("dstbest.txt")));
    Result r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "1", "-P", "0", "-F", "3", "-T", "9"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lies("data/Quoten/index.html")
                  .find("Fehlerabbruch: data/reftyp.csv:1 (Abb &apos;3&apos;) Zeile ohne Typ in Spalte 9 (QtypCol, -T)"),
              std::string::npos);
    EXPECT_FALSE(gibt("data/Quoten/q.csv"));
}

// An area table without a data row gives no area: the run stops naming it.
TEST_F(HhprogQuoten, AreaTableWithoutADataRowStopsTheRun) {
    writeFile(dir + "/work/data/dstbest.txt", e2e::slurp(klein("dstbest.txt")));
    for (const char* table : {"", "# Gebiet;Typ\n"}) {
        SCOPED_TRACE(table);
        writeFile(dir + "/work/data/reftyp.csv", table);
        Result r = quoten();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(lies("data/Quoten/index.html")
                      .find("Fehlerabbruch: data/reftyp.csv ohne Datenzeile (leer oder nur Kommentare): kein Gebiet"),
                  std::string::npos)
            << lies("data/Quoten/index.html");
        EXPECT_FALSE(gibt("data/Quoten/q.csv"));
    }
}

TEST_F(HhprogQuoten, ShortLongAndCrlfRecords) {
    std::vector<std::string> s = saetze();
    // A first record of 340 characters with CR LF, then full records.
    writeFile(dir + "/work/data/dstbest.txt", s[0].substr(0, 340) + "\r\n" + s[1] + "\r\n" + s[2] + "\n");
    Result r = quoten({"-M", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(lies("data/Quoten/index.html")
                  .find("Eingabedatei mit Satzl\xc3\xa4nge 341 wird mit Leerstellen auf Satzl\xc3\xa4nge 351 erweitert<br>"),
              std::string::npos);
    std::istringstream u(lies("data/Quoten/dstbestu.txt"));
    std::vector<std::string> z;
    for (std::string l; std::getline(u, l);) z.push_back(l);
    ASSERT_EQ(z.size(), 3u);
    for (const std::string& l : z) EXPECT_EQ(l.size(), 350u);
    EXPECT_EQ(z[0].substr(340), std::string(9, ' ') + "*");
    EXPECT_EQ(z[0].substr(0, 267), s[0].substr(0, 267));
    EXPECT_EQ(z[1].substr(0, 267), s[1].substr(0, 267));
    EXPECT_EQ(z[1].back(), 'E');
}

// A record out of order stops the run at its line: the quotas of the records
// before it would be those of part of the stock.
TEST_F(HhprogQuoten, UnsortedRecordStopsTheRun) {
    std::vector<std::string> s = saetze();
    writeFile(dir + "/work/data/dstbest.txt", s[5] + "\n" + s[6] + "\n" + s[0] + "\n" + s[7] + "\n");
    Result r = quoten();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Fehlerabbruch: data/dstbest.txt, Zeile 3: Satz 0000000100001"), std::string::npos) << r.err;
    std::string p = lies("data/Quoten/index.html");
    EXPECT_NE(p.find("data/dstbest.txt, Zeile 3: Satz <code>0000000100001"), std::string::npos) << p;
    EXPECT_NE(p.find(" vor dem vorigen: Eingabedatei nicht sortiert"), std::string::npos);
    for (const char* f : {"hdo.csv", "hnws.csv"}) EXPECT_FALSE(gibt(std::string("data/Quoten/") + f)) << f;
}

// A fault of the record file after the heads of q.csv and zqa.csv were
// written stops the run and leaves no part of them: the earlier whole ones
// stay, and without earlier ones there are none.
TEST_F(HhprogQuoten, ReadFaultLeavesNoHalfQuotaFile) {
    namespace fs = std::filesystem;
    const std::vector<std::string> s = saetze();
    const struct {
        const char* name;
        std::string text;
        const char* meldung;
    } faelle[] = {
        {"unsorted", s[5] + "\n" + s[6] + "\n" + s[0] + "\n" + s[7] + "\n", "data/dstbest.txt, Zeile 3: Satz"},
        {"NUL byte", s[5] + "\n" + s[6] + "\n" + s[7].substr(0, 30) + '\0' + s[7].substr(30) + "\n",
         "data/dstbest.txt, Zeile 3: NUL-Byte in der Zeile"},
    };
    for (const bool frueher : {true, false}) {
        for (const auto& f : faelle) {
            SCOPED_TRACE(std::string(f.name) + (frueher ? ", after a whole run" : ""));
            std::string q, zqa;
            const std::string verweise[] = {"<a href=\"../Quoten/q.csv\"", "<a href=\"../Quoten/zqa.csv\""};
            if (frueher) {
                writeFile(dir + "/work/data/dstbest.txt", e2e::slurp(klein("dstbest.txt")));
                ASSERT_EQ(quoten().code, 0);
                for (const std::string& v : verweise) EXPECT_NE(lies("data/Quoten/index.html").find(v), std::string::npos);
                q = lies("data/Quoten/q.csv");
                zqa = lies("data/Quoten/zqa.csv");
                ASSERT_NE(q.find("\nZ02\n"), std::string::npos);
            } else {
                fs::remove(dir + "/work/data/Quoten/q.csv");
                fs::remove(dir + "/work/data/Quoten/zqa.csv");
            }
            writeFile(dir + "/work/data/dstbest.txt", f.text);
            const Result r = quoten();
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(f.meldung), std::string::npos) << r.err;
            EXPECT_EQ(gibt("data/Quoten/q.csv"), frueher);
            EXPECT_EQ(gibt("data/Quoten/zqa.csv"), frueher);
            // The page links no file of an earlier run.
            for (const std::string& v : verweise) EXPECT_EQ(lies("data/Quoten/index.html").find(v), std::string::npos) << v;
            if (frueher) {
                EXPECT_EQ(lies("data/Quoten/q.csv"), q);
                EXPECT_EQ(lies("data/Quoten/zqa.csv"), zqa);
            }
            for (const auto& e : fs::directory_iterator(dir + "/work/data/Quoten"))
                EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
    }
}

// A UTF-8 byte-order mark before the first record gives the outputs of the
// file without it; a UTF-16 record file is refused, naming it.
TEST_F(HhprogQuoten, ByteOrderMarkOfTheRecordFile) {
    const std::string text = e2e::slurp(klein("dstbest.txt"));
    std::map<std::string, std::string> ohne;
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(mark.size());
        writeFile(dir + "/work/data/dstbest.txt", mark + text);
        Result r = quoten({"-M", "7"});
        ASSERT_EQ(r.code, 0) << r.err;
        for (const char* f : {"q.csv", "zqa.csv", "hdo.csv", "hnws.csv"})
            EXPECT_EQ(ohneZeit(lies(std::string("data/Quoten/") + f)), e2e::slurp(klein(std::string("expected/") + f)))
                << f;
        std::map<std::string, std::string> dumps;
        for (const char* f : {"dstbestu.txt", "dstbesta.txt", "dstbestc.txt"})
            dumps[f] = lies(std::string("data/Quoten/") + f);
        if (mark.empty()) ohne = dumps;
        else EXPECT_EQ(dumps, ohne);
    }
    for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
        writeFile(dir + "/work/data/dstbest.txt", mark + std::string("0\0" "0\0\n\0", 6));
        Result r = quoten();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Fehlerabbruch: data/dstbest.txt: UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(HhprogQuoten, InputWithoutRecordsFails) {
    writeFile(dir + "/work/data/dstbest.txt", "");
    Result r = quoten();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lies("data/Quoten/index.html").find("Fehlerabbruch: data/dstbest.txt: keine S\xc3\xa4tze"), std::string::npos);
    EXPECT_FALSE(gibt("data/Quoten/q.csv"));
    EXPECT_NE(r.err.find("Fehlerabbruch"), std::string::npos);
}

TEST_F(HhprogQuoten, FailedWritesFailTheRun) {
    writeFile(dir + "/work/data/dstbest.txt", e2e::slurp(klein("dstbest.txt")));
    std::filesystem::create_directories(dir + "/work/data/Quoten");
    const std::string full = testutil::fullDevice(dir);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    for (const char* f : {"q.csv", "dstbestu.txt"})
        std::filesystem::create_symlink(full, dir + "/work/data/Quoten/" + f);
    for (const char* level : {"0", "1"}) {
        SCOPED_TRACE(level);
        std::filesystem::remove(dir + "/work/data/prot.tmp");
        Result r = quoten({"-M", "1", "-V", level});
        EXPECT_EQ(r.code, 1);
        std::string p = lies("data/Quoten/index.html");
        EXPECT_NE(p.find("Close von Q fehlgeschlagen"), std::string::npos);
        EXPECT_NE(p.find("data/Quoten/dstbestu.txt: nicht vollst&auml;ndig geschrieben"), std::string::npos);
        EXPECT_EQ(p.find("<a href=\"../Quoten/q.csv\""), std::string::npos) << p;
        // The console's lines of the files not written, in prot.tmp and log.htm too.
        const std::string zeilen = "hhprog: data/Quoten/q.csv: nicht vollst\xc3\xa4ndig geschrieben\n"
                                   "hhprog: data/Quoten/dstbestu.txt: nicht vollst\xc3\xa4ndig geschrieben\n";
        EXPECT_NE(r.err.find(zeilen), std::string::npos) << r.err;
        EXPECT_NE(lies("data/prot.tmp").find("\n" + zeilen), std::string::npos) << lies("data/prot.tmp");
        EXPECT_NE(e2e::slurp(dir + "/config/vorant/log.htm").find("\n" + zeilen), std::string::npos);
        // The other outputs are still written.
        EXPECT_EQ(ohneZeit(lies("data/Quoten/hnws.csv")), e2e::slurp(klein("expected/hnws.csv")));
    }
}

// The forecast phase on the example folder.
class HhprogPrognose : public HhprogQuoten {
protected:
    void SetUp() override {
        HhprogQuoten::SetUp();
        for (const char* f : {"dstbest.txt", "gem.csv", "reftyp.csv"})
            writeFile(dir + "/work/data/" + f, e2e::slurp(beispiel(f)));
    }
    Result beide(const std::vector<std::string>& mehr = {}, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        std::vector<std::string> args{"hhprog", "-d", "data/", "-Q", "1", "-P", "1", "-F", "3", "-T", "2"};
        args.insert(args.end(), mehr.begin(), mehr.end());
        return run(VORANT_BIN, args, env);
    }
    // The data rows of a result file: key (all fields but the last) to value.
    std::map<std::string, double> werte(const std::string& f) {
        std::map<std::string, double> m;
        std::istringstream in(lies("data/Prognose/" + f));
        for (std::string l; std::getline(in, l);) {
            if (l.empty() || l[0] == '#' || l[0] == '\xef') continue;
            std::size_t p = l.rfind(';');
            m[l.substr(0, p)] = std::stod(l.substr(p + 1));
        }
        return m;
    }
    static const std::vector<std::string>& ergebnisse() {
        static const std::vector<std::string> e{"person.csv", "haushalt.csv", "hdo2.csv", "kinder.csv",
                                                "person_agg.csv", "haushalt_agg.csv", "hdo2_agg.csv", "kinder_agg.csv"};
        return e;
    }
    // Every page of the forecast protocol, joined.
    std::string seiten() {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/work/data/Prognose/p"))
            if (e.path().extension() == ".htm") all += e2e::slurp(e.path());
        return all;
    }
};

TEST_F(HhprogPrognose, ExampleGivesExpectedResults) {
    Result r = beide();
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* f : {"q.csv", "zqa.csv", "hdo.csv", "hnws.csv"})
        EXPECT_EQ(ohneZeit(lies(std::string("data/Quoten/") + f)), e2e::slurp(beispiel(std::string("expected/") + f))) << f;
    for (const std::string& f : ergebnisse()) {
        EXPECT_EQ(ohneZeit(lies("data/Prognose/" + f)), e2e::slurp(beispiel("expected/" + f))) << f;
        // Records rich enough for the least-squares sizes: no negative count.
        for (const auto& [k, v] : werte(f)) EXPECT_GE(v, 0.0) << f << " " << k;
    }
    std::string p = lies("data/Prognose/index.html");
    EXPECT_NE(p.find("<a href=\"../Prognose/hdo2_agg.csv\" target=_blank>hdo2_agg.csv</a>"), std::string::npos);
    EXPECT_EQ(p.find("Fehlerabbruch"), std::string::npos);
    // The console ends with the summary's count line and the protocol's path.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(p, m, std::regex("<h2 id=\\d+>B4 Ende</h2>\n([^<]+)<br>")));
    EXPECT_GT(std::stoi(m[1].str()), 0);
    EXPECT_EQ(r.out.substr(r.out.find("B4 Ende\n")), "B4 Ende\n" + m[1].str() + "\nProtokoll data/Prognose/index.html\n");
}

TEST_F(HhprogPrognose, SparseRecordsKeepTheirResults) {
    for (const char* f : {"dstbest.txt", "gem.csv"}) writeFile(dir + "/work/data/" + f, e2e::slurp(klein(f)));
    Result r = beide();
    ASSERT_EQ(r.code, 0) << r.err;
    for (const std::string& f : ergebnisse())
        EXPECT_EQ(ohneZeit(lies("data/Prognose/" + f)), e2e::slurp(klein("expected/" + f))) << f;
    // Too few households for the least-squares sizes: some counts are negative.
    EXPECT_LT(werte("haushalt.csv")["2024;101;1;3;2"], 0.0);
}

TEST_F(HhprogPrognose, QuotaRunThenForecastRunEqualsOneRun) {
    // With LFWBB a record of secondary residence beside its twin of main
    // residence gives their cell the factor 2.
    std::vector<std::string> s = saetze(beispiel("dstbest.txt"));
    std::string zwilling = s[1];
    zwilling[30] = '2';
    s.insert(s.begin() + 2, zwilling);
    std::string mitNeben;
    for (const std::string& z : s) mitNeben += z + "\n";
    double personenOhne = 0;
    for (bool lfwbb : {false, true}) {
        if (lfwbb) {
            writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nLFWBB=1\n");
            writeFile(dir + "/work/data/dstbest.txt", mitNeben);
        }
        for (const char* level : {"1", "3"}) {
            SCOPED_TRACE(std::string(level) + (lfwbb ? " LFWBB" : ""));
            ASSERT_EQ(beide({"-V", level}).code, 0);
            std::map<std::string, std::map<std::string, double>> eins;
            for (const std::string& f : ergebnisse()) eins[f] = werte(f);
            double personen = 0;
            for (const auto& [k, v] : eins["person.csv"]) personen += v;
            if (!lfwbb) personenOhne = personen;
            else EXPECT_GT(personen, personenOhne + 0.5);
            ASSERT_EQ(quoten({"-V", level}).code, 0);
            std::filesystem::remove_all(dir + "/work/data/Prognose");
            Result r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1", "-V", level});
            ASSERT_EQ(r.code, 0) << r.err;
            // Every sub-page has its head: none is only a page end.
            for (const auto& e : std::filesystem::directory_iterator(dir + "/work/data/Prognose/p")) {
                if (e.path().extension() == ".htm") {
                    EXPECT_EQ(e2e::slurp(e.path()).rfind("<!DOCTYPE html>", 0), 0u) << e.path();
                }
            }
            for (const std::string& f : ergebnisse()) {
                std::map<std::string, double> zwei = werte(f);
                ASSERT_EQ(zwei.size(), eins[f].size()) << f;
                for (const auto& [k, v] : eins[f])
                    EXPECT_LE(std::fabs(zwei[k] - v), 1e-12 * std::max(1.0, std::fabs(v))) << f << " " << k;
            }
        }
    }
    std::filesystem::remove(dir + "/work/data/hhprog.ini");
    // Level 3 also writes the input files of the estimation.
    EXPECT_NE(lies("data/Quoten/p/hdo2_2024_000001.txt").find("KLASSEN\n   row, col;\nAUSPRAEGUNGEN\n   row = 26 :\n"),
              std::string::npos);
    // The same run with the quotas of q.csv compared to those just computed:
    // no difference line ("name[i]: target-value=difference").
    ASSERT_EQ(beide({"-V", "3"}).code, 0);
    const std::string p = lies("data/Prognose/index.html");
    EXPECT_NE(p.find("Q50"), std::string::npos);
    EXPECT_FALSE(std::regex_search(p, std::regex("Warnung \\d+: \\w+(\\[\\d+\\])?: -?[\\d.]+--?[\\d.]+=")));
}

TEST_F(HhprogPrognose, AccountsAddUp) {
    ASSERT_EQ(beide().code, 0);
    // Persons per area and year from person.csv.
    std::map<std::string, double> personen;
    for (const auto& [k, v] : werte("person.csv")) personen[k.substr(0, k.find(';', 5))] += v;
    std::string s = seiten();
    std::regex konto("Gebiet (\\d+) Jahr (\\d+)</p>[\\s\\S]*?S:(-?[\\d.]+)<br>Z:(-?[\\d.]+)</td>[\\s\\S]*?"
                     "<td colspan=4>[^<]*</td><td class=r>(-?[\\d.]+)</td><td class=r>(-?[\\d.]+)</td><td "
                     "class=r>(-?[\\d.]+)</td><td class=r>(-?[\\d.]+)</td><td class=r>(-?[\\d.]+)</td>");
    std::map<std::string, double> haushalte;
    for (const auto& [k, v] : werte("haushalt.csv")) {
        // year;area;type;HDO;size -> year;area;HDO
        std::vector<std::string> f;
        std::istringstream in(k);
        for (std::string x; std::getline(in, x, ';');) f.push_back(x);
        haushalte[f[0] + ";" + f[1] + ";" + f[3]] += v;
    }
    int n = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), konto); it != std::sregex_iterator(); ++it, ++n) {
        const std::smatch& m = *it;
        const std::string jg = m[2].str() + ";" + m[1].str();
        EXPECT_EQ(m[3].str(), m[4].str()) << jg;
        EXPECT_NEAR(personen[jg], std::stod(m[3].str()), 0.006) << jg;
        // One-person households equal their persons; the households of HDO 2
        // to 5 by size meet their totals where the composition allows it (see
        // the estimation's own tests).
        EXPECT_NEAR(haushalte[jg + ";1"], std::stod(m[5].str()), 0.006) << jg;
        EXPECT_GT(haushalte[jg + ";2"], 0.0) << jg;
    }
    EXPECT_EQ(n, 6);
    // The head names the HDO columns in the order of the values below it.
    EXPECT_NE(s.find("<tr><td rowspan=4>1 Einpersonenhaushalte</td><td colspan=4>Mehrpersonenhaushalte</td></tr>"),
              std::string::npos);
    EXPECT_NE(s.find("<tr>\n<td colspan=4>Personen nach HDO</td>"), std::string::npos);
}

TEST_F(HhprogPrognose, ChartsWithGnuplotAndWithout) {
    ASSERT_EQ(beide().code, 0);
    for (const char* png : {"000000.png", "000001.png", "000002.png", "000003.png"})
        EXPECT_GT(std::filesystem::file_size(dir + "/work/data/Prognose/p/" + png), 0u) << png;
    std::filesystem::remove_all(dir + "/work/data/Prognose");
    Result r = beide({}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(gibt("data/Prognose/p/000000.png"));
    EXPECT_NE(seiten().find("<th colspan=\"2\">ZRHG</th>"), std::string::npos);
    EXPECT_EQ(ohneZeit(lies("data/Prognose/kinder.csv")), e2e::slurp(beispiel("expected/kinder.csv")));
    // Plot modes above 3 (from hhprog.ini; the option takes 0 to 3) draw nothing.
    std::filesystem::remove_all(dir + "/work/data/Prognose");
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nZeitreihenplot=4\n");
    ASSERT_EQ(beide().code, 0);
    EXPECT_FALSE(gibt("data/Prognose/p/000000.png"));
}

// Through a pipe or a command file ([GNUPLOT] saveCmd), a page links a
// chart only when gnuplot drew it.
TEST_F(HhprogPrognose, ChartsLinkedOnlyWhereDrawn) {
    const std::string ini = lies("../config/vorant/vorant.ini");
    const std::vector<std::pair<std::string, std::string>> ohneGnuplot{{"PATH", "/nonexistent"}};
    const char* const bilder[] = {"000000.png", "000001.png", "000002.png", "000003.png"};
    for (const char* saveCmd : {"0", "1"}) {
        SCOPED_TRACE(std::string("saveCmd=") + saveCmd);
        writeFile(dir + "/config/vorant/vorant.ini", ini + "[GNUPLOT]\nsaveCmd=" + saveCmd + "\n");
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        Result r = beide({}, ohneGnuplot);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const char* png : bilder) EXPECT_FALSE(gibt(std::string("data/Prognose/p/") + png)) << png;
        EXPECT_EQ(seiten().find("<img"), std::string::npos);
        if (!e2e::gnuplotOnPath()) continue;
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        ASSERT_EQ(beide().code, 0);
        const std::string s = seiten();
        for (const char* png : bilder) {
            EXPECT_GT(std::filesystem::file_size(dir + "/work/data/Prognose/p/" + png), 0u) << png;
            EXPECT_NE(s.find(std::string("<img src=\"") + png + "\""), std::string::npos) << png;
        }
    }
}

// A result table that does not open is an error: red, numbered and
// counted apart from the warnings, with its link; the run fails.
TEST_F(HhprogPrognose, ResultFileNotWrittenFailsTheRun) {
    // A folder in place of the file: it cannot be opened for writing.
    std::filesystem::create_directories(dir + "/work/data/Prognose/hdo2.csv");
    Result r = beide();
    EXPECT_EQ(r.code, 1);
    const std::string seite = lies("data/Prognose/index.html");
    const std::regex fehler("<span id=([0-9]+) class=error>Fehler 1: open data/Prognose/hdo2.csv: Is a directory</span>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seite, m, fehler)) << seite;
    EXPECT_NE(lies("data/Prognose/p/toc.htm")
                  .find("<a href=\"../index.html#" + m[1].str() + "\" target=_top><span class=error>Fehler 1</span></a>"),
              std::string::npos);
    EXPECT_FALSE(std::regex_search(seite, std::regex("class=warning>Warnung [0-9]+: open "))) << seite;
    // The aggregate of that table stops the run after it: a second error.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n[0-9]+ Warnungen, 2 Fehler, [0-9.]+s Laufzeit\n"))) << r.out;
    EXPECT_EQ(ohneZeit(lies("data/Prognose/kinder.csv")), e2e::slurp(beispiel("expected/kinder.csv")));
}

// Every stop is an error: red on the page, numbered and counted apart from
// the warnings.
TEST_F(HhprogPrognose, FaultyInputsStopBeforeAnyResultFile) {
    const std::string gem = e2e::slurp(beispiel("gem.csv")), reftyp = e2e::slurp(beispiel("reftyp.csv")),
                      dstbest = e2e::slurp(beispiel("dstbest.txt"));
    struct Fall {
        const char* name;
        std::string datei, inhalt, meldung;  // no inhalt: no file; "/": a folder in its place
    } faelle[] = {
        {"no gem.csv", "gem.csv", "", "data/gem.csv nicht gefunden"},
        {"gem.csv a folder", "gem.csv", "/", "gem.csv: Zeile 1: read error: Is a directory"},
        {"a quote left open", "gem.csv", gem + "2024;\"101;1;1;5;1\n", "gem.csv: Zeile 2402: unclosed quote"},
        {"a record cut", "dstbest.txt", dstbest.substr(0, dstbest.size() - 20),
         "dstbest.txt, Zeile 582: Satz nach 331 von 350 Zeichen abgebrochen"},
        {"a type row without a type", "reftyp.csv", reftyp + "301\n", "data/reftyp.csv:4 (Abb &apos;3&apos;) "},
        {"a quota cell 0.5x", "zq.csv", "2020;1;1;2;0;0.5x\n", "zq.csv: Zeile 1:"},
        {"no quota year", "zq.csv", "2025;1;1;2;0;0.5\n", "in data/zq.csv fehlt zu Jahr 2024 aus gem passendes Jahr"},
        {"class index 3 of kind 1", "zq.csv", "2020;1;1;2;3;0.5\n",
         "zq.csv: Zeile 1:<br><code>2020;1;1;2;3;0.5</code><br>Altersgruppe 3 nicht im Bereich 0 .. 1 von ZQ1"},
        {"BG 3", "gem.csv", gem + "2024;101;3;1;5;1\n", "BG 3 nicht im Bereich 1 .. 2"},
        {"unknown area", "gem.csv", gem + "2024;999;1;1;5;1\n", "Unbekanntes Gebietskennzeichen 999 in Zeile 2402:"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::filesystem::remove_all(dir + "/work/data/gem.csv");
        writeFile(dir + "/work/data/gem.csv", gem);
        writeFile(dir + "/work/data/reftyp.csv", reftyp);
        writeFile(dir + "/work/data/dstbest.txt", dstbest);
        std::filesystem::remove(dir + "/work/data/zq.csv");
        std::filesystem::remove_all(dir + "/work/data/Quoten");
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        std::filesystem::remove(dir + "/work/data/prot.tmp");
        const std::string pfad = dir + "/work/data/" + f.datei;
        std::filesystem::remove(pfad);
        if (f.inhalt == "/") std::filesystem::create_directory(pfad);
        else if (!f.inhalt.empty()) writeFile(pfad, f.inhalt);
        Result r = beide();
        EXPECT_EQ(r.code, 1);
        const std::string seite = lies("data/Prognose/index.html");
        const std::size_t stopp = seite.find(" class=error>Fehler 1: Fehlerabbruch: ");
        EXPECT_NE(stopp, std::string::npos) << seite;
        EXPECT_NE(seite.find(f.meldung, stopp), std::string::npos) << seite;
        EXPECT_EQ(seite.find("Fehler 2"), std::string::npos) << seite;
        EXPECT_NE(lies("data/Prognose/p/toc.htm").find("<span class=error>Fehler 1</span>"), std::string::npos);
        // prot.tmp ends with the stop as the console shows it.
        const std::size_t von = r.err.find("hhprog: Fehlerabbruch: "), bis = r.err.find("hhprog: Fehlerabbruch, siehe");
        ASSERT_NE(von, std::string::npos) << r.err;
        ASSERT_NE(bis, std::string::npos) << r.err;
        EXPECT_TRUE(lies("data/prot.tmp").ends_with("\n" + r.err.substr(von, bis - von))) << lies("data/prot.tmp");
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex("\n[0-9]+ Warnungen, 1 Fehler, [0-9.]+s Laufzeit\nProtokoll data/Prognose/index.html\n$")))
            << r.out;
        for (const std::string& e : ergebnisse()) EXPECT_FALSE(gibt("data/Prognose/" + e)) << e;
    }
}

// A stop before the protocol opens, after a clean run: the console shows it
// as the box it was, and this run's page takes the earlier run's place,
// with the stop as its error and link; prot.tmp gets it as the console
// showed it. An hhprog.ini that cannot be read at all stops in the same
// form as one read in part; root reads every file, so that run is nobody's.
TEST_F(HhprogPrognose, StopBeforeTheProtocolReplacesTheEarlierPage) {
    const std::string ini = dir + "/work/data/hhprog.ini";
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("[HHPROG]\nNBG=2\n")) utf16 += std::string{c, '\0'};
    const bool root = geteuid() == 0;
    const struct {
        const char* was;
        std::string inhalt;  // "/": a folder in its place; "-": a file no one may read; "|": a FIFO
        std::string meldung;
        const char* phase;
    } faelle[] = {
        {"a NUL byte", std::string("[HHPROG]\nNBG=2\0\n", 16),
         "data/hhprog.ini, Zeile 2: \"NBG=2\\x00\": NUL byte in the line", "Prognose"},
        {"UTF-16", utf16,
         "data/hhprog.ini, Zeile 1: \"\\xff\\xfe[\\x00H\\x00H\\x00P\\x00R\\x00O\\x00G\\x00]\\x00\": NUL byte in the line",
         "Prognose"},
        {"a folder", "/", "data/hhprog.ini: " + std::string(std::strerror(EISDIR)), "Prognose"},
        {"no read permission", "-", "data/hhprog.ini: " + std::string(std::strerror(EACCES)), "Prognose"},
        {"a FIFO", "|", "data/hhprog.ini: not a regular file; an INI file must be one", "Prognose"},
        {"NBG refused", "[HHPROG]\nNBG=0\n", "data/hhprog.ini: NBG = 0 nicht im Bereich 1 .. 99", "Prognose"},
        {"NBG refused, quota phase alone", "[HHPROG]\nNBG=0\n", "data/hhprog.ini: NBG = 0 nicht im Bereich 1 .. 99",
         "Quoten"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        const std::string phase = f.phase, index = "data/" + phase + "/index.html";
        const std::vector<std::string> p{"-P", phase == "Prognose" ? "1" : "0"};
        std::filesystem::remove_all(ini);
        ASSERT_EQ(beide(p).code, 0);
        ASSERT_NE(lies(index).find(">B4 Ende</h2>"), std::string::npos);
        std::function<void()> vorher;
        if (f.inhalt == "/") {
            std::filesystem::create_directory(ini);
        } else if (f.inhalt == "|") {
            ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0);
        } else {
            writeFile(ini, f.inhalt);
            if (f.inhalt == "-") {
                ASSERT_EQ(chmod(ini.c_str(), 0), 0);
                if (root) openToNobody(ini), vorher = e2e::becomeNobody;
            }
        }
        std::filesystem::remove(dir + "/work/data/prot.tmp");
        // The page this stop writes has its style sheet.
        std::filesystem::remove(dir + "/work/data/" + phase + "/p/style.css");
        Result r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "1", "-P", p[1], "-F", "3", "-T", "2"}, {}, vorher);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "HHPROG: Fehler 1: Fehlerabbruch: " + f.meldung + "\n\nhhprog: Fehlerabbruch, siehe " + index + "\n");
        EXPECT_TRUE(std::regex_match(r.out, std::regex("B Haushaltsprognose\n0 Warnungen, 1 Fehler, [0-9.]+s Laufzeit\n"
                                                       "Protokoll " + index + "\n")))
            << r.out;
        const std::string seite = lies(index), toc = lies("data/" + phase + "/p/toc.htm");
        const std::string gezeigt = std::regex_replace(f.meldung, std::regex("\""), "&quot;");
        EXPECT_NE(seite.find("<h1 id=1>B Haushaltsprognose</h1>\n<span id=0 class=error>Fehler 1: Fehlerabbruch: " +
                             gezeigt + "</span><br></div>\n</body>\n</html>\n"),
                  std::string::npos)
            << seite;
        EXPECT_EQ(seite.find("B4"), std::string::npos) << seite;
        EXPECT_NE(toc.find("<a href=\"../index.html#0\" target=_top><span class=error>Fehler 1</span></a><br>\n</body>"),
                  std::string::npos)
            << toc;
        EXPECT_EQ(toc.find("B4"), std::string::npos) << toc;
        EXPECT_EQ(lies("data/" + phase + "/p/style.css"), lies("App/style.css"));
        const std::string tmp = lies("data/prot.tmp");
        EXPECT_EQ(tmp.substr(tmp.find('\n') + 1), "B Haushaltsprognose\nHHPROG: Fehler 1: Fehlerabbruch: " + f.meldung + "\n");
        std::filesystem::remove_all(ini);
    }
}

// A zq.csv that is there but refused (an endless FIFO past the limit of an
// input held whole) stops the run with the reason: the template
// Quoten/zqa.csv stands in only for a zq.csv that is not there.
TEST_F(HhprogPrognose, RefusedQuotaFileIsNotMissing) {
    ASSERT_EQ(quoten().code, 0);
    const std::string zq = dir + "/work/data/zq.csv";
    ASSERT_EQ(mkfifo(zq.c_str(), 0644), 0);
    Result r;
    {
        std::string zeilen;
        for (int i = 0; i < 4096; ++i) zeilen += "2023;1;1;2;0;0.5\n";
        testutil::Feeder endlos(zq, zeilen, 0, testutil::Feed::Endlessly);
        r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
        endlos.join();
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Fehlerabbruch: data/zq.csv: nicht gelesen: longer than 256 MiB, the limit of an input"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lies("data/Prognose/index.html").find("versuche ersatzweise"), std::string::npos);
    for (const std::string& e : ergebnisse()) EXPECT_FALSE(gibt("data/Prognose/" + e)) << e;
}

// A refused row of gem.csv or zq.csv: on the page the message's markup
// renders and the row's text is escaped; the console shows the plain text.
TEST_F(HhprogPrognose, RowErrorRendersItsMarkupAndEscapesTheRow) {
    const std::string gem = e2e::slurp(beispiel("gem.csv"));
    const struct {
        const char* datei;
        std::string inhalt, seite, konsole;
    } faelle[] = {
        {"gem.csv", gem + "2024;9<b>;1;1;0;5;&amp;\n",
         "Fehlerabbruch: gem.csv: Unbekanntes Gebietskennzeichen 9&lt;b&gt; in Zeile 2402:<br><code>"
         "2024;9&lt;b&gt;;1;1;0;5;&amp;amp;</code><br>(Fehler in gem- oder Referenzdatei)\n</span><br>",
         "hhprog: Fehlerabbruch: gem.csv: Unbekanntes Gebietskennzeichen 9<b> in Zeile 2402: 2024;9<b>;1;1;0;5;&amp; "
         "(Fehler in gem- oder Referenzdatei)\n"},
        {"zq.csv", "2020;1;1;2;3;0.5;<i>'\n",
         "Fehlerabbruch: zq.csv: Zeile 1:<br><code>2020;1;1;2;3;0.5;&lt;i&gt;&apos;</code><br>Altersgruppe 3 nicht im "
         "Bereich 0 .. 1 von ZQ1\n</span><br>",
         "hhprog: Fehlerabbruch: zq.csv: Zeile 1: 2020;1;1;2;3;0.5;<i>' Altersgruppe 3 nicht im Bereich 0 .. 1 "
         "von ZQ1\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.datei);
        writeFile(dir + "/work/data/gem.csv", gem);
        std::filesystem::remove(dir + "/work/data/zq.csv");
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        writeFile(dir + "/work/data/" + f.datei, f.inhalt);
        Result r = beide();
        EXPECT_EQ(r.code, 1);
        const std::string p = lies("data/Prognose/index.html");
        EXPECT_NE(p.find(f.seite), std::string::npos) << p;
        for (const char* markup : {"&lt;br&gt;", "&lt;code&gt;", "&lt;/code&gt;"})
            EXPECT_EQ(p.find(markup), std::string::npos) << markup;
        EXPECT_NE(r.err.find(f.konsole), std::string::npos) << r.err;
    }
}

// The warning of a failure on a page: from "Fehlerabbruch: " to its "</span>".
std::string abbruchMarkup(const std::string& seite) {
    const std::size_t b = seite.find("Fehlerabbruch: ");
    if (b == std::string::npos) return "";
    return seite.substr(b, seite.find("</span>", b) - b);
}

// The text of such markup: its tags dropped ("<br>" as a blank), its entities read.
std::string alsText(const std::string& m) {
    std::string t = std::regex_replace(std::regex_replace(m, std::regex("<br>"), " "), std::regex("<[^>]*>"), "");
    for (const auto& [e, c] : {std::pair{"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        t = std::regex_replace(t, std::regex(e), c);
    return t;
}

// A refused cell, line or name of bytes that escaping widens (&, ", <) or
// that are written as escapes (ESC), short or long: the console and the
// page keep the reason whole after the shortened quote; the page splits no
// entity and closes its markup; no control byte is left raw.
TEST_F(HhprogPrognose, QuotedTextsAreShortenedNeverTheReason) {
    ASSERT_EQ(quoten().code, 0);
    const std::string gem = e2e::slurp(beispiel("gem.csv")), reftyp = e2e::slurp(beispiel("reftyp.csv"));
    const std::string q = lies("data/Quoten/q.csv");
    ASSERT_NE(q.find("\n102;;;1\n201;;;2\nZ02\n"), std::string::npos);
    const std::string gemKopf = gem.substr(0, gem.find('\n', gem.find('\n') + 1) + 1);  // lines 1 and 2
    struct Fall {
        std::string name, datei, inhalt;
        bool quoten;        // the run reads reftyp.csv, else q.csv
        std::string grund;  // the end of the console's line, or with a line shown where the line starts
    };
    std::vector<Fall> faelle;
    for (const char* zeichen : {"&", "\"", "<", "\x1b"}) {
        for (const std::size_t n : {40u, 250u}) {
            const std::string zelle = "a" + std::string(n, zeichen[0]);
            const std::string csv = zeichen[0] == '"' ? "\"a" + std::string(2 * n, '"') + "\"" : zelle;
            const std::string name = std::string(zeichen[0] == '\x1b' ? "ESC" : zeichen) + " x " + std::to_string(n);
            faelle.push_back({name + ", gem.csv value", "gem.csv", gemKopf + "2024;101;1;1;0;" + csv + "\n", true,
                              "\" ist keine endliche Zahl"});
            faelle.push_back({name + ", gem.csv area key", "gem.csv", gemKopf + "2024;" + csv + ";1;1;0;5\n", true,
                              "(Fehler in gem- oder Referenzdatei)"});
            // A type that begins with a digit is read and refused; any other breaks the row.
            for (const auto& [typ, grund] : {std::pair{"1" + zelle.substr(1), "\" ist keine ganze Zahl"},
                                             std::pair{zelle, "),c=(;;;)"}}) {
                std::string qNeu = q;
                qNeu.replace(qNeu.find("\n201;;;2\n") + 1, 8, "201;;;" + typ + "\n");
                faelle.push_back({name + ", q.csv type " + typ.substr(0, 1), "Quoten/q.csv", qNeu, false, grund});
            }
            faelle.push_back({name + ", reftyp.csv type", "reftyp.csv", "101;1\n102;1\n201;" + csv + "\n", true,
                              ", Zeile: 201;" + std::string(zeichen[0] == '"' ? "\"a" : zeichen[0] == '\x1b' ? "a" : "a" + std::string(zeichen))});
        }
        // Past a reader's buffer or line limit: the start of the named line.
        const std::string lang(1100, zeichen[0]);
        faelle.push_back({std::string(zeichen) + " overflow, gem.csv", "gem.csv", gemKopf + "2024;101;1;1;0;" + lang + "\n",
                          true, "field longer than 255 bytes (buffer overflow): 2024;101;1;1;0;"});
        faelle.push_back({std::string(zeichen) + " overflow, reftyp.csv", "reftyp.csv", "101;1\n102;1\n201;" + lang + "\n",
                          true, "Syntaxfehler CSV-Datei: field longer than 255 bytes (buffer overflow), Zeile: 201;"});
        std::string qNeu = q;
        qNeu.replace(qNeu.find("\n201;;;2\n") + 1, 8, "201;;;" + lang + "\n");
        faelle.push_back({std::string(zeichen) + " overflow, q.csv", "Quoten/q.csv", qNeu, false,
                          "Zeile l\xc3\xa4nger als 1023 Zeichen: 201;;;"});
    }
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        writeFile(dir + "/work/data/gem.csv", gem);
        writeFile(dir + "/work/data/reftyp.csv", reftyp);
        writeFile(dir + "/work/data/Quoten/q.csv", q);
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        writeFile(dir + "/work/data/" + f.datei, f.inhalt);
        Result r = f.quoten ? beide({"-R", "0"}) : run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
        EXPECT_EQ(r.code, 1);
        const std::size_t b = r.err.find("hhprog: Fehlerabbruch: ");
        ASSERT_NE(b, std::string::npos) << r.err;
        const std::string zeile = r.err.substr(b, r.err.find('\n', b) - b);
        if (f.grund.back() == ';' || f.grund.rfind(", Zeile", 0) == 0)
            EXPECT_NE(zeile.find(f.grund), std::string::npos) << zeile;
        else
            EXPECT_EQ(zeile.substr(zeile.size() - std::min(zeile.size(), f.grund.size())), f.grund) << zeile;
        EXPECT_TRUE(testutil::printableText(r.err)) << r.err;
        const std::string m = abbruchMarkup(lies("data/Prognose/index.html"));
        ASSERT_FALSE(m.empty());
        EXPECT_LT(m.size(), 1024u);
        EXPECT_NE(alsText(m).find(f.grund), std::string::npos) << m;
        EXPECT_TRUE(testutil::wholeMarkup(m)) << m;
    }
}

// A folder's name shows by the one rule wherever the run names it: in UTF-8
// as it is; in Latin-1 bytes, with a tab or a line feed written out. So in
// the settings table of either phase's page, in the stops that name
// reftyp.csv or gem.csv (an error on the page, one line on the console),
// in the warning of a missing zq.csv and in the titles of the sub-pages.
TEST_F(HhprogPrognose, FolderNameShowsByTheOneRule) {
    const std::string reftyp = e2e::slurp(beispiel("reftyp.csv"));
    const struct {
        const char* name;
        std::string ordner, gezeigt;
    } faelle[] = {{"UTF-8", "D\xc3\xb6rfer/", "D\xc3\xb6rfer/"},
                  {"Latin-1", "D\xf6rfer/", "D\\xf6rfer/"},
                  {"tab", "de\tmo/", "de\\tmo/"},
                  {"line feed", "de\nmo/", "de\\nmo/"}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const std::string pfad = dir + "/work/" + f.ordner;
        std::filesystem::remove_all(pfad);
        std::filesystem::copy(dir + "/work/data", pfad, std::filesystem::copy_options::recursive);
        const std::vector<std::string> quoten{"hhprog", "-d", f.ordner, "-Q", "1", "-P", "0", "-F", "3", "-T", "2"};
        const std::vector<std::string> prognose{"hhprog", "-d", f.ordner, "-Q", "0", "-P", "1"};
        const std::string zeile = "<tr><td colspan=2>" + f.gezeigt + "</td></tr>";
        // The console and the main page of every run; the raw name in none.
        const auto gezeigt = [&](const Result& r, const char* phase) {
            const std::string seite = e2e::slurp(pfad + phase + "/index.html");
            EXPECT_NE(seite.find(zeile), std::string::npos) << seite;
            for (const std::string* t : {&r.out, &r.err, &seite}) {
                if (f.ordner != f.gezeigt) {
                    EXPECT_EQ(t->find(f.ordner), std::string::npos) << *t;
                }
            }
            return seite;
        };
        const struct {
            std::string tabelle, stopp;
        } stopps[] = {
            {"101;1\n102;x\n", f.gezeigt + "reftyp.csv:2 (Abb '3') keine ganze Zahl: x"},
            {"# Gebiet;Typ\n", f.gezeigt + "reftyp.csv ohne Datenzeile (leer oder nur Kommentare): kein Gebiet"},
        };
        for (const auto& s : stopps) {
            writeFile(pfad + "reftyp.csv", s.tabelle);
            Result r = run(VORANT_BIN, quoten);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: " + s.stopp), std::string::npos) << r.err;
            const std::string seite = gezeigt(r, "Quoten");
            EXPECT_NE(seite.find("class=error>Fehler 1: Fehlerabbruch: " +
                                 std::regex_replace(s.stopp, std::regex("'"), "&apos;")),
                      std::string::npos)
                << seite;
        }
        writeFile(pfad + "reftyp.csv", reftyp);
        ASSERT_EQ(run(VORANT_BIN, quoten).code, 0);
        Result r = run(VORANT_BIN, prognose);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string seite = gezeigt(r, "Prognose");
        EXPECT_NE(seite.find(": Datei " + f.gezeigt + "zq.csv nicht gefunden</span>"), std::string::npos) << seite;
        // Every sub-page begun by an item (one ended before any holds only its end).
        std::size_t titel = 0;
        for (const auto& e : std::filesystem::directory_iterator(pfad + "Prognose/p")) {
            if (e.path().extension() != ".htm" || e.path().filename() == "toc.htm") continue;
            const std::string unterseite = e2e::slurp(e.path());
            if (unterseite.find("<title>") == std::string::npos) continue;
            EXPECT_NE(unterseite.find("<title>" + f.gezeigt + "</title>"), std::string::npos) << e.path();
            ++titel;
        }
        EXPECT_GT(titel, 10u);
        std::filesystem::remove(pfad + "gem.csv");
        r = run(VORANT_BIN, prognose);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: " + f.gezeigt + "gem.csv nicht gefunden, keine Prognose\n"
                             "hhprog: Fehlerabbruch, siehe " + f.gezeigt + "Prognose/index.html\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(gezeigt(r, "Prognose")
                      .find("class=error>Fehler 1: Fehlerabbruch: " + f.gezeigt + "gem.csv nicht gefunden"),
                  std::string::npos);
        std::filesystem::remove_all(pfad);
    }
}

// A missing tool folder whose name is long keeps "fehlt" after the shortened
// name; one whose name no folder can have keeps the system's reason.
TEST_F(HhprogRun, LongMissingFolderKeepsTheReason) {
    for (const char* zeichen : {"&", "\"", "<", "\x1b"}) {
        std::string tief;  // 20 folders of 100 characters
        for (int i = 0; i < 20; ++i) tief += std::string(100, zeichen[0]) + "/";
        const std::pair<std::string, std::string> faelle[] = {
            {tief, "\xe2\x80\xa6 fehlt"},
            {std::string(5000, zeichen[0]) + "/", "\xe2\x80\xa6: " + std::string(std::strerror(ENAMETOOLONG))},
        };
        for (const auto& [ordner, ende] : faelle) {
            SCOPED_TRACE(static_cast<int>(zeichen[0]));
            Result r = run(VORANT_BIN, {"hhprog", "-Q", "0", "-d", ordner});
            EXPECT_EQ(r.code, 1);
            const std::size_t b = r.err.find("Fehlerabbruch: Verzeichnis ");
            ASSERT_NE(b, std::string::npos) << r.err;
            const std::string zeile = r.err.substr(b, r.err.find('\n', b) - b);
            ASSERT_GT(zeile.size(), ende.size());
            EXPECT_EQ(zeile.substr(zeile.size() - ende.size()), ende) << zeile;
            EXPECT_TRUE(testutil::printableText(r.err)) << r.err;
        }
    }
}

// A q.csv cut at any section point of its head (before a name line, before
// the value line of a value section, inside G2T) or before an array section,
// with either line end, stops the forecast with the line that is missing,
// before any other input could fail on what the file lacks. (Every array
// section: the quota input's unit tests.)
TEST_F(HhprogPrognose, QuotaFileCutAtAnySectionNamesTheMissingLine) {
    ASSERT_EQ(quoten().code, 0);
    std::vector<std::string> zeilen;
    std::istringstream in(lies("data/Quoten/q.csv"));
    for (std::string z; std::getline(in, z);) zeilen.push_back(z);
    const std::string dateiende = ", tats\xc3\xa4" "chlich Dateiende";
    std::vector<std::pair<std::size_t, std::string>> schnitte;  // lines kept, message
    for (std::size_t i = 0; i < zeilen.size(); ++i) {
        const std::string& z = zeilen[i];
        if (!std::isalpha(static_cast<unsigned char>(z[0]))) continue;
        // The head, the first and the last array section.
        if (schnitte.size() > 10 && z != "Q50") continue;
        schnitte.push_back({i, "Datei Q.csv, Zeile " + std::to_string(i + 1) + ", erwartet " + z + dateiende});
        if (z == "R02map" || z == "Z02" || z == "Jung" || z == "Alt")
            schnitte.push_back(
                {i + 1, "q.csv Abschnitt " + z + ", Zeile " + std::to_string(i + 2) + ": Dateiende statt Wertzeile"});
        if (z == "G2T")
            schnitte.push_back({i + 2, "Datei Q.csv, Zeile " + std::to_string(i + 3) + ", erwartet Z02" + dateiende});
    }
    ASSERT_EQ(schnitte.size(), 12u);
    for (const auto& [behalten, meldung] : schnitte) {
        for (const char* ende : {"\n", "\r\n"}) {
            SCOPED_TRACE(meldung + (ende[1] ? " (CR LF)" : " (LF)"));
            std::string text;
            for (std::size_t i = 0; i < behalten; ++i) text += zeilen[i] + ende;
            writeFile(dir + "/work/data/Quoten/q.csv", text);
            std::filesystem::remove_all(dir + "/work/data/Prognose");
            Result r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1", "-V", "0"});
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: " + meldung + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("gem.csv"), std::string::npos) << r.err;
        }
    }
}

// A comment line of any length as the second line of an input gives the
// results of the file without it; a field past the 255 bytes of the
// reader's buffer stops the run, naming file, line and limit, before any
// result file.
TEST_F(HhprogPrognose, LongCommentsAreReadLongFieldsStopTheRun) {
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nLFWBB=1\n");
    ASSERT_EQ(quoten().code, 0);
    auto prognose = [&] {
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        return run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
    };
    Result r = prognose();
    ASSERT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> vorher;
    for (const std::string& e : ergebnisse()) vorher[e] = ohneZeit(lies("data/Prognose/" + e));
    const std::string lang(1100, '7');
    const struct {
        const char *datei, *name;
    } faelle[] = {{"gem.csv", "gem.csv"}, {"Quoten/zqa.csv", "Quoten/zqa.csv"}, {"Quoten/hnws.csv", "hnws.csv"}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.datei);
        const std::string pfad = dir + "/work/data/" + f.datei, original = lies(std::string("data/") + f.datei);
        const std::size_t zweite = original.find('\n') + 1;
        writeFile(pfad, original.substr(0, zweite) + "#" + lang + "\n" + original.substr(zweite));
        r = prognose();
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string& e : ergebnisse()) EXPECT_EQ(ohneZeit(lies("data/Prognose/" + e)), vorher[e]) << e;
        writeFile(pfad, original.substr(0, zweite) + "2024;" + lang + ";1;1;0;1\n" + original.substr(zweite));
        r = prognose();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(std::string(f.name) + ": Zeile 2: field longer than 255 bytes (buffer overflow)"),
                  std::string::npos)
            << r.err;
        for (const std::string& e : ergebnisse()) EXPECT_FALSE(gibt("data/Prognose/" + e)) << e;
        writeFile(pfad, original);
    }
}

TEST_F(HhprogPrognose, FaultyHdoLineStopsTheForecast) {
    Result q = quoten();
    ASSERT_EQ(q.code, 0) << q.err;
    writeFile(dir + "/work/data/Quoten/hdo.csv", "#Typ\n1;2;1;1;1;1\n1;2;1;-1;1;1\n");
    Result r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lies("data/Prognose/index.html").find("Quoten/hdo.csv Zeile 3: negative Anzahl: &quot;1;2;1;-1;1;1&quot;"),
              std::string::npos);
    EXPECT_NE(r.err.find("Fehlerabbruch"), std::string::npos) << r.err;
}

// A row of reftyp.csv without its type, and a reftyp.csv that is there but
// refused, stop the run naming the file (and the row), before any quota
// table or result of an earlier run is replaced.
TEST_F(HhprogPrognose, ReftypRowWithoutTypeOrRefusedStopsBeforeAnyResult) {
    ASSERT_EQ(beide().code, 0);
    std::map<std::string, std::string> vorher;
    for (const char* f : {"Quoten/q.csv", "Quoten/zqa.csv", "Quoten/hdo.csv", "Quoten/hnws.csv", "Prognose/person.csv"})
        vorher[f] = lies(std::string("data/") + f);
    const std::string pfad = dir + "/work/data/reftyp.csv";
    const struct {
        const char* was;
        std::function<void()> schreibe;
        std::string meldung;
    } faelle[] = {
        {"key alone", [&] { writeFile(pfad, "101;1\n102;1\n201\n"); },
         "data/reftyp.csv:3 (Abb '3') Zeile ohne Typ in Spalte 2 (QtypCol, -T), Zeile: 201\n"},
        {"empty type", [&] { writeFile(pfad, "101;1\n102;1\n201;\n"); },
         "data/reftyp.csv:3 (Abb '3') Zeile ohne Typ in Spalte 2 (QtypCol, -T), Zeile: 201;\n"},
        {"blank type", [&] { writeFile(pfad, "101;1\n102; \n201;2\n"); },
         "data/reftyp.csv:2 (Abb '3') Zeile ohne Typ in Spalte 2 (QtypCol, -T), Zeile: 102;\n"},
        {"a link to itself", [&] { std::filesystem::create_symlink("reftyp.csv", pfad); },
         "data/reftyp.csv:0 (Abb '3') Datei nicht lesbar: " + std::string(std::strerror(ELOOP)) + "\n"},
        {"a folder", [&] { std::filesystem::create_directory(pfad); },
         "data/reftyp.csv:0 (Abb '3') Datei nicht lesbar: " + std::string(std::strerror(EISDIR)) + "\n"},
        {"missing", [] {}, "data/reftyp.csv:0 (Abb '3') Datei nicht gefunden\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        std::filesystem::remove_all(pfad);
        f.schreibe();
        Result r = beide();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: " + f.meldung), std::string::npos) << r.err;
        for (const auto& [datei, text] : vorher) EXPECT_EQ(lies("data/" + datei), text) << datei;
    }
}

TEST_F(HhprogPrognose, AreaWithoutTypeIsInactiveEverywhere) {
    writeFile(dir + "/work/data/reftyp.csv", "101;1\n102;0\n201;2\n");
    Result r = beide();
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* f : {"person.csv", "haushalt.csv"}) {
        int n101 = 0;
        for (const auto& [k, v] : werte(f)) {
            EXPECT_NE(k.substr(4, 5), ";102;") << f << " " << k;
            n101 += k.substr(4, 5) == ";101;";
        }
        EXPECT_GT(n101, 0) << f;
    }
    const std::string s = seiten();
    EXPECT_EQ(s.find("Gebiet 102 Jahr"), std::string::npos);
    EXPECT_NE(s.find("Gebiet 101 Jahr 2024"), std::string::npos);
}

TEST_F(HhprogPrognose, TimeSeriesHoldTheYearsOfGemCsvAlone) {
    const std::string gem = e2e::slurp(beispiel("gem.csv"));
    writeFile(dir + "/work/data/gem.csv", std::regex_replace(gem, std::regex("\n2025;"), "\n2300;"));
    Result r = beide();
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* f : {"hdo2.csv", "kinder.csv", "person.csv"}) {
        std::set<std::string> jahre;
        for (const auto& [k, v] : werte(f)) jahre.insert(k.substr(0, 4));
        EXPECT_EQ(jahre, (std::set<std::string>{"2024", "2300"})) << f;
    }
    const std::string s = seiten();
    EXPECT_NE(s.find("<th class=r>2300</th>"), std::string::npos);
    EXPECT_EQ(s.find("<th class=r>2299</th>"), std::string::npos);
    // A year outside 1800 .. 2300 stops the run, naming file and line.
    writeFile(dir + "/work/data/gem.csv", gem + "1002024;101;1;1;30;5\n");
    std::filesystem::remove_all(dir + "/work/data/Prognose");
    r = beide();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lies("data/Prognose/index.html")
                  .find("gem.csv: Zeile 2402:<br><code>1002024;101;1;1;30;5</code><br>Jahr 1002024 "
                        "nicht im Bereich 1800 .. 2300"),
              std::string::npos);
    EXPECT_FALSE(gibt("data/Prognose/person.csv"));
}

TEST_F(HhprogPrognose, ProtocolLinksResolve) {
    namespace fs = std::filesystem;
    const std::regex link("href=\"([^\"#]*)#([^\"]*)\"");
    for (const char* level : {"1", "3"}) {
        SCOPED_TRACE(level);
        fs::remove_all(dir + "/work/data/Prognose");
        ASSERT_EQ(beide({"-V", level}).code, 0);
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir + "/work/data/Prognose")) {
            const std::string ext = e.path().extension().string();
            if (ext != ".htm" && ext != ".html") continue;
            const std::string text = e2e::slurp(e.path());
            for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it, ++n) {
                const fs::path ziel = (*it)[1].str().empty() ? e.path() : e.path().parent_path() / (*it)[1].str();
                const std::string anker = "id=" + (*it)[2].str();
                const std::string z = e2e::slurp(ziel);
                EXPECT_TRUE(std::regex_search(z, std::regex(anker + "[ >]")))
                    << e.path() << " -> " << (*it)[1] << "#" << (*it)[2];
            }
        }
        EXPECT_GT(n, 20);
    }
    // The record file: the file URL of its absolute path.
    EXPECT_NE(lies("data/Prognose/index.html").find("<a href=\"file://" + dir + "/work/data/dstbest.txt\" target=_blank>"),
              std::string::npos);
}

TEST_F(HhprogPrognose, NumbersThatSizeTablesAreBounded) {
    ASSERT_EQ(quoten().code, 0);
    // The largest resident size of the runs so far: the good file's.
    struct rusage kinder {};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &kinder), 0);
    const long gut = kinder.ru_maxrss;
    const std::string q = lies("data/Quoten/q.csv"), reftyp = e2e::slurp(beispiel("reftyp.csv"));
    // Line n of q.csv replaced.
    auto qZeile = [&](int n, const std::string& neu) {
        std::istringstream in(q);
        std::string t, l;
        for (int i = 1; std::getline(in, l); ++i) t += (i == n ? neu : l) + "\n";
        return t;
    };
    ASSERT_NE(qZeile(6, "X").find("\n102;;;1\nX\nZ02\n"), std::string::npos);
    ASSERT_NE(qZeile(25, "X").find("Q10\nX\n"), std::string::npos);
    const struct {
        const char* was;
        std::string datei, inhalt;
        bool quoten;  // the quota phase reads the file, else the forecast alone
        std::string meldung;
    } faelle[] = {
        {"type above int in reftyp.csv", "reftyp.csv", "101;1\n102;1\n201;99999999999\n", true,
         "data/reftyp.csv:3 (Abb '3') Zahl au\xc3\x9f" "erhalb des Bereichs -2147483648 .. 2147483647: 99999999999, "
         "Zeile: 201;99999999999"},
        {"type above the tables in reftyp.csv", "reftyp.csv", "101;1\n102;1\n201;100000\n", true,
         "data/reftyp.csv:3 (Abb '3') Typ gr\xc3\xb6\xc3\x9f" "er als 999: 100000, Zeile: 201;100000"},
        {"key above int in reftyp.csv", "reftyp.csv", "# Gebiet;Typ\n101;1\n99999999999;2\n", true,
         "data/reftyp.csv:3 (Abb '3') Zahl au\xc3\x9f" "erhalb des Bereichs -2147483648 .. 2147483647: 99999999999, "
         "Zeile: 99999999999;2"},
        {"age class code above int", "Quoten/q.csv", qZeile(25, "1;1;99999999999;1"), false,
         "q.csv Abschnitt Q10, Zeile 25: Zahl \"99999999999\" au\xc3\x9f" "erhalb des Bereichs -2147483648 .. 2147483647"},
        {"type above int in G2T", "Quoten/q.csv", qZeile(6, "201;;;99999999999"), false,
         "q.csv Abschnitt G2T, Zeile 6: Zahl \"99999999999\" au\xc3\x9f" "erhalb des Bereichs -2147483648 .. 2147483647"},
        {"type above the tables in G2T", "Quoten/q.csv", qZeile(6, "201;;;100000"), false,
         "q.csv Abschnitt G2T, Zeile 6: Typ 100000 gr\xc3\xb6\xc3\x9f" "er als 999"},
        {"population groups", "hhprog.ini", "[HHPROG]\nNBG=1000000\n", false,
         "data/hhprog.ini: NBG = 1000000 nicht im Bereich 1 .. 99"},
        {"no population group", "hhprog.ini", "[HHPROG]\nNBG=0\n", false, "data/hhprog.ini: NBG = 0 nicht im Bereich 1 .. 99"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        writeFile(dir + "/work/data/reftyp.csv", reftyp);
        writeFile(dir + "/work/data/Quoten/q.csv", q);
        std::filesystem::remove(dir + "/work/data/hhprog.ini");
        writeFile(dir + "/work/data/" + f.datei, f.inhalt);
        Result r = f.quoten ? quoten()
                            : run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Fehlerabbruch: " + f.meldung + "\n"), std::string::npos) << r.err;
    }
    // No mistyped line took more than a few tens of MB over the good file
    // (a type of 100000 took some GB).
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &kinder), 0);
    EXPECT_LT(kinder.ru_maxrss, gut + 50 * 1024L);
}

// The forecast alone reads q.csv and hnws.csv back: a number that is not
// wholly one stops it with file, line and text, before any result file.
TEST_F(HhprogPrognose, QuotaFileNumbersAreReadWhole) {
    ASSERT_EQ(quoten().code, 0);
    const std::string q = lies("data/Quoten/q.csv"), hnws = lies("data/Quoten/hnws.csv");
    ASSERT_NE(q.find("\n1;1;;1\n1;2;;0.4\n"), std::string::npos);
    ASSERT_NE(hnws.find("\n101;1;1;00;1;0\n"), std::string::npos);
    auto ersetzt = [](std::string t, const std::string& alt, const std::string& neu) {
        return t.replace(t.find(alt), alt.size(), neu);
    };
    const struct {
        const char* was;
        std::string datei, inhalt, meldung;
    } faelle[] = {
        {"abc", "q.csv", ersetzt(q, "\n1;2;;0.4\n", "\n1;2;;abc\n"), "q.csv Abschnitt Q11, Zeile 40: Wert \"abc\" ist keine endliche Zahl\n"},
        {"0.5x", "q.csv", ersetzt(q, "\n1;2;;0.4\n", "\n1;2;;0.5x\n"), "q.csv Abschnitt Q11, Zeile 40: Wert \"0.5x\" ist keine endliche Zahl\n"},
        {"inf", "q.csv", ersetzt(q, "\n1;2;;0.4\n", "\n1;2;;inf\n"), "q.csv Abschnitt Q11, Zeile 40: Wert \"inf\" ist keine endliche Zahl\n"},
        {"hex", "q.csv", ersetzt(q, "\n1;2;;0.4\n", "\n1;2;;0x1p-1\n"), "q.csv Abschnitt Q11, Zeile 40: Wert \"0x1p-1\" ist keine endliche Zahl\n"},
        {"Z02", "q.csv", ersetzt(q, "\nZ02\n20231231\n", "\nZ02\n2023-12-31\n"), "q.csv Abschnitt Z02, Zeile 8: Wert \"2023-12-31\" ist keine ganze Zahl\n"},
        {"hnws", "hnws.csv", ersetzt(hnws, "\n101;1;1;00;1;0\n", "\n101;1;1;00;1x;0\n"),
         "hnws.csv: Zeile 6: 101;1;1;00;1x;0 Feld 5 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"1x\"\n"},
    };
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nLFWBB=1\n");
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        writeFile(dir + "/work/data/Quoten/q.csv", q);
        writeFile(dir + "/work/data/Quoten/hnws.csv", hnws);
        writeFile(dir + "/work/data/Quoten/" + f.datei, f.inhalt);
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        Result r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: " + f.meldung), std::string::npos) << r.err;
        for (const std::string& e : ergebnisse()) EXPECT_FALSE(gibt("data/Prognose/" + e)) << e;
    }
    // Under a decimal-comma locale a value with a point is refused with the
    // locale's note.
    writeFile(dir + "/config/vorant/vorant.ini",
              "[HHPROG]\nDirectory=data/\n[CSV]\nLaendereinstellung=de_DE.UTF-8\nSpaltentrennzeichen=;\n");
    Result r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: gem.csv: Zeile 2: 2024;101;1;1;0;5.0 Feld 6: Wert \"5.0\" ist keine endliche "
                         "Zahl (die L\xc3\xa4ndereinstellung de_DE.UTF-8 erwartet ein Komma als Dezimaltrennzeichen)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(HhprogPrognose, ValuesThatAreNotFiniteFailTheRun) {
    const std::string gem = e2e::slurp(beispiel("gem.csv")), reftyp = e2e::slurp(beispiel("reftyp.csv"));
    ASSERT_EQ(reftyp, "101;1\n102;1\n201;2\n");
    ASSERT_EQ(gem.substr(0, gem.find("\n2024;101;1;1;1;")).substr(gem.find('\n') + 1), "2024;101;1;1;0;5.0");
    const std::string rest = gem.substr(gem.find("\n2024;101;1;1;1;"));
    const struct {
        const char* was;
        std::string datei, inhalt, meldung;
    } faelle[] = {
        {"inf", "gem.csv", "#\n2024;101;1;1;0;inf" + rest,
         "gem.csv: Zeile 2: 2024;101;1;1;0;inf Feld 6: Wert \"inf\" ist keine endliche Zahl"},
        {"nan", "gem.csv", "#\n2024;101;1;1;0;-nan" + rest, "gem.csv: Zeile 2: 2024;101;1;1;0;-nan Feld 6: Wert \"-nan\" ist"},
        {"beyond double", "gem.csv", "#\n2024;101;1;1;0;1e999" + rest,
         "gem.csv: Zeile 2: 2024;101;1;1;0;1e999 Feld 6: Wert \"1e999\" ist"},
        {"sum beyond double", "gem.csv", gem + "2024;101;1;1;5;1e308\n2024;102;1;1;5;1e308\n",
         "gem.csv: Zeile 2403: 2024;102;1;1;5;1e308 Feld 6: mit Wert \"1e308\" ist die Summe der Werte keine endliche Zahl"},
        {"quota inf", "zq.csv", "2020;1;1;2;0;inf\n", "zq.csv: Zeile 1: 2020;1;1;2;0;inf Feld 6: Wert \"inf\" ist keine"},
        // A cell that is not wholly a number; a key or type of reftyp.csv that is no whole number.
        {"12x", "gem.csv", "#\n2024;101;1;1;0;12x" + rest,
         "gem.csv: Zeile 2: 2024;101;1;1;0;12x Feld 6: Wert \"12x\" ist keine endliche Zahl\n"},
        {"12.0abc", "gem.csv", "#\n2024;101;1;1;0;12.0abc" + rest,
         "gem.csv: Zeile 2: 2024;101;1;1;0;12.0abc Feld 6: Wert \"12.0abc\" ist keine endliche Zahl\n"},
        {"key 12x", "reftyp.csv", "101;1\n12x;1\n201;2\n", "data/reftyp.csv:2 (Abb '3') keine ganze Zahl: 12x, Zeile: 12x;1\n"},
        {"key 102.0", "reftyp.csv", "101;1\n102.0;1\n201;2\n", "data/reftyp.csv:2 (Abb '3') keine ganze Zahl: 102.0, Zeile: 102.0;1\n"},
        {"type 1x", "reftyp.csv", "101;1\n102;1x\n201;2\n", "data/reftyp.csv:2 (Abb '3') keine ganze Zahl: 1x, Zeile: 102;1x\n"},
        // A finite value whose products overflow in the least-squares sizes:
        // named at its cell of haushalt.csv, before anything of it is written.
        {"1e308", "gem.csv", "#\n2024;101;1;1;0;1e308" + rest,
         "data/Prognose/haushalt.csv: 2024;101;1;2: Haushalte nach Gr\xc3\xb6\xc3\x9f" "e: Ergebnis "},
    };
    const std::regex nichtEndlich("(^|;)[-+]?(nan|inf)", std::regex::icase | std::regex::multiline);
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        writeFile(dir + "/work/data/gem.csv", gem);
        writeFile(dir + "/work/data/reftyp.csv", reftyp);
        std::filesystem::remove(dir + "/work/data/zq.csv");
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        writeFile(dir + "/work/data/" + f.datei, f.inhalt);
        Result r = beide({"-R", "0"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: " + f.meldung), std::string::npos) << r.err;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/work/data/Prognose")) {
            if (e.path().extension() != ".csv") continue;
            EXPECT_FALSE(std::regex_search(e2e::slurp(e.path()), nichtEndlich)) << e.path();
        }
    }
    // The last case wrote the rows before the failing estimation.
    EXPECT_NE(lies("data/Prognose/person.csv").find("\n2024;101;1;1;1;1;2;1e+308\n"), std::string::npos);
}

TEST_F(HhprogPrognose, EveryLinkOfTheProtocolResolves) {
    namespace fs = std::filesystem;
    for (const char* f : {"dstbest.csv", "dstbesta.csv", "dstbestc.csv"})
        fs::copy_file(std::string(VORANT_SOURCE_DIR) + "/App/" + f, dir + "/work/App/" + f);
    const std::string absolut = dir + "/work/data/";
    const std::regex href("href=\"([^\"]*)\"");
    for (const std::vector<std::string>& mehr :
         {std::vector<std::string>{"-P", "0"}, {"-V", "3"}, {"-d", absolut, "-P", "0", "-V", "2"}}) {
        SCOPED_TRACE(mehr.size());
        fs::remove_all(dir + "/work/data/Quoten");
        fs::remove_all(dir + "/work/data/Prognose");
        std::vector<std::string> args = mehr;
        args.insert(args.end(), {"-M", "7"});
        ASSERT_EQ(beide(args).code, 0);
        int feldlisten = 0, n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir + "/work/data")) {
            const std::string ext = e.path().extension().string();
            if (ext != ".htm" && ext != ".html") continue;
            const std::string text = e2e::slurp(e.path());
            for (auto it = std::sregex_iterator(text.begin(), text.end(), href); it != std::sregex_iterator(); ++it, ++n) {
                std::string ziel = (*it)[1].str();
                ziel = ziel.substr(0, ziel.find('#'));
                if (ziel.empty()) continue;
                feldlisten += ziel.find("App/dstbest") != std::string::npos;
                const fs::path pfad =
                    ziel.rfind("file://", 0) == 0 ? fs::path(ziel.substr(7)) : e.path().parent_path() / ziel;
                EXPECT_TRUE(fs::exists(pfad)) << e.path() << " -> " << (*it)[1];
            }
        }
        EXPECT_EQ(feldlisten, 3);
        EXPECT_GT(n, 20);
    }
}

// The forecast alone reads q.csv and hnws.csv as their user wrote them,
// wherever they come from: a file, a FIFO fed once by a writer, or a pipe the
// program inherits (the file a link to /dev/fd/9); with LF, CR LF or CR line
// ends; with and without a byte-order mark. Empty or comments only: q.csv
// is refused, hnws.csv is warned about as a missing one.
class HhprogQuellen : public HhprogPrognose {
protected:
    enum class Quelle { datei, fifo, rohr };
    struct Fall {
        Quelle quelle;
        const char* ende;  // the line end in place of LF
        bool bom;
        const char* inhalt;  // "" the file of the quota run, "leer", "kommentar"
    };
    static constexpr int kFd = 9;

    // Every case: each source with each line end, with and without a mark,
    // and each source with an empty file and one of comments only.
    static std::vector<Fall> faelle() {
        std::vector<Fall> f;
        for (Quelle q : {Quelle::datei, Quelle::fifo, Quelle::rohr}) {
            for (const char* ende : {"\n", "\r\n", "\r"})
                for (bool bom : {false, true}) f.push_back({q, ende, bom, ""});
            for (const char* inhalt : {"leer", "kommentar"}) f.push_back({q, "\n", false, inhalt});
        }
        return f;
    }
    // Cases that need the readers of the base layers to peek at the marks
    // (pipe, FIFO) and to end a line at a lone CR.
    static bool brauchtLeser(const Fall& f) { return f.quelle != Quelle::datei || (f.ende[0] == '\r' && !f.ende[1]); }
    static std::string name(const Fall& f) {
        const char* q[] = {"Datei", "FIFO", "Pipe"};
        const std::string ende = f.ende[0] == '\n' ? "LF" : f.ende[1] ? "CRLF" : "CR";
        return std::string(q[static_cast<int>(f.quelle)]) + " " + (*f.inhalt ? f.inhalt : ende) + (f.bom ? " BOM" : "");
    }
    static std::string text(const Fall& f, const std::string& lf) {
        if (std::string(f.inhalt) == "leer") return "";
        if (std::string(f.inhalt) == "kommentar") return "#Haupt- und Nebenwohnsitzler\n#Gebietskennzeichen\n";
        std::string t = f.bom ? "\xef\xbb\xbf" : "";
        for (char c : lf) t += c == '\n' ? std::string(f.ende) : std::string(1, c);
        return t;
    }

    // The forecast alone with Quoten/<datei> given as text through the case's
    // source.
    Result ueber(const Fall& f, const std::string& datei, const std::string& inhalt) {
        const std::string pfad = dir + "/work/data/Quoten/" + datei;
        std::filesystem::remove(pfad);
        std::filesystem::remove_all(dir + "/work/data/Prognose");
        pid_t schreiber = -1;
        int rohr[2] = {-1, -1};
        if (f.quelle == Quelle::datei) {
            writeFile(pfad, inhalt);
        } else if (f.quelle == Quelle::fifo) {
            EXPECT_EQ(mkfifo(pfad.c_str(), 0600), 0);
            schreiber = fork();
            if (schreiber == 0) schreibe(open(pfad.c_str(), O_WRONLY), inhalt);
        } else {
            EXPECT_EQ(pipe(rohr), 0);
            EXPECT_EQ(symlink(("/dev/fd/" + std::to_string(kFd)).c_str(), pfad.c_str()), 0);
            schreiber = fork();
            if (schreiber == 0) {
                close(rohr[0]);
                schreibe(rohr[1], inhalt);
            }
            close(rohr[1]);
        }
        const int lesen = rohr[0];
        pid_t pid = start(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"}, {}, [lesen] {
            if (lesen >= 0 && dup2(lesen, kFd) == kFd && lesen != kFd) close(lesen);
        });
        if (lesen >= 0) close(lesen);
        Result r = finish(pid);
        if (schreiber > 0) {
            kill(schreiber, SIGKILL);
            waitpid(schreiber, nullptr, 0);
        }
        return r;
    }
    [[noreturn]] static void schreibe(int fd, const std::string& inhalt) {
        std::size_t n = 0;
        while (fd >= 0 && n < inhalt.size()) {
            const ssize_t w = write(fd, inhalt.data() + n, inhalt.size() - n);
            if (w <= 0) break;
            n += static_cast<std::size_t>(w);
        }
        _exit(0);
    }
    // The result files of the last run.
    std::map<std::string, std::string> ergebnis() {
        std::map<std::string, std::string> m;
        for (const std::string& e : ergebnisse()) m[e] = ohneZeit(lies("data/Prognose/" + e));
        return m;
    }
    static int warnungen(const Result& r) {
        std::smatch m;
        return std::regex_search(r.out, m, std::regex("\n([0-9]+) Warnungen, ")) ? std::stoi(m[1]) : -1;
    }

    // The quota run's q.csv and hnws.csv, hnws.csv with secondary residents
    // that change the forecast, and the results of the forecast from the
    // files with LF, and with no hnws.csv.
    void SetUp() override {
        HhprogPrognose::SetUp();
        ASSERT_EQ(quoten().code, 0);
        writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nLFWBB=1\n");
        q = lies("data/Quoten/q.csv");
        hnws = lies("data/Quoten/hnws.csv");
        const std::size_t p = hnws.find("\n101;1;1;01;3;0\n");
        ASSERT_NE(p, std::string::npos);
        hnws.replace(p, 16, "\n101;1;1;01;3;3\n");
        ASSERT_EQ(hnws.find('\r'), std::string::npos);
        writeFile(dir + "/work/data/Quoten/hnws.csv", hnws);
        Result r = ueber({Quelle::datei, "\n", false, ""}, "q.csv", q);
        ASSERT_EQ(r.code, 0) << r.err;
        mitHnws = ergebnis();
        basisWarnungen = warnungen(r);
        std::filesystem::remove(dir + "/work/data/Quoten/hnws.csv");
        r = run(VORANT_BIN, {"hhprog", "-d", "data/", "-Q", "0", "-P", "1"});
        ASSERT_EQ(r.code, 0) << r.err;
        ohneHnws = ergebnis();
        ASSERT_NE(mitHnws, ohneHnws);
        ASSERT_EQ(warnungen(r), basisWarnungen + 1);
    }

    void quotenDatei(bool mitLeser) {
        writeFile(dir + "/work/data/Quoten/hnws.csv", hnws);
        for (const Fall& f : faelle()) {
            if (brauchtLeser(f) != mitLeser) continue;
            SCOPED_TRACE(name(f));
            Result r = ueber(f, "q.csv", text(f, q));
            if (*f.inhalt) {
                EXPECT_EQ(r.code, 1);
                const std::string gefunden = *f.inhalt == 'l' ? " Dateiende\n" : " #Haupt-";
                EXPECT_NE(r.err.find("hhprog: Fehlerabbruch: Datei Q.csv, Zeile 1, erwartet R02map, tats\xc3\xa4" "chlich" +
                                     gefunden),
                          std::string::npos)
                    << r.err;
                continue;
            }
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(ergebnis(), mitHnws);
            EXPECT_EQ(warnungen(r), basisWarnungen);
        }
    }

    void hnwsDatei(bool mitLeser) {
        writeFile(dir + "/work/data/Quoten/q.csv", q);
        for (const Fall& f : faelle()) {
            if (brauchtLeser(f) != mitLeser) continue;
            SCOPED_TRACE(name(f));
            Result r = ueber(f, "hnws.csv", text(f, hnws));
            ASSERT_EQ(r.code, 0) << r.err;
            const bool leer = *f.inhalt != 0;
            EXPECT_EQ(ergebnis(), leer ? ohneHnws : mitHnws);
            EXPECT_EQ(warnungen(r), basisWarnungen + leer);
            EXPECT_EQ(lies("data/Prognose/index.html").find("Datei hnws.csv ohne Datenzeile (leer oder nur Kommentare)") !=
                          std::string::npos,
                      leer);
        }
    }

    std::string q, hnws;
    std::map<std::string, std::string> mitHnws, ohneHnws;
    int basisWarnungen = 0;
};

// hdo.csv is opened again in every year of the forecast: from a file, a FIFO
// fed once or a pipe, every year reads its rows.
TEST_F(HhprogQuellen, HdoFileReadInEveryYearFromEverySource) {
    writeFile(dir + "/work/data/Quoten/hnws.csv", hnws);
    const std::string hdo = lies("data/Quoten/hdo.csv");
    ASSERT_NE(hdo.find('\n'), std::string::npos);
    for (Quelle quelle : {Quelle::datei, Quelle::fifo, Quelle::rohr}) {
        const Fall f{quelle, "\n", false, ""};
        SCOPED_TRACE(name(f));
        Result r = ueber(f, "hdo.csv", hdo);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ergebnis(), mitHnws);
    }
}

TEST_F(HhprogQuellen, QuotaFileFromAFile) { quotenDatei(false); }
TEST_F(HhprogQuellen, ResidenceFileFromAFile) { hnwsDatei(false); }
// These rows need the readers to peek at the marks and to end a line at a lone CR.
TEST_F(HhprogQuellen, QuotaFileFromPipesAndWithCrOnly) { quotenDatei(true); }
TEST_F(HhprogQuellen, ResidenceFileFromPipesAndWithCrOnly) { hnwsDatei(true); }

}  // namespace
