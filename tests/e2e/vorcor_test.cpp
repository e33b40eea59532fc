// The forecast tool run as a process: options, the model INI before and
// while it is loaded, the protocol, callbacks and the parameter protocol.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../feed.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;

const char kUsage[] =
    "usage: vorcor [-c] [-d directory] [-l language] [-o statements] [-p] [-v version] [-w working_dir] [-h]\n";

class VorcorRun : public e2e::RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        writeAppIni();
        fs::create_directories(dir + "/empty");
    }
    // The app INI of model m1 with the locale given.
    void writeAppIni(const std::string& locale = "C") {
        writeFile(dir + "/config/vorant/vorant.ini", "[DEFAULTS]\nDirectory=data/\nVersion=m1\nRelease=2.1.7\n"
                                                     "[CSV]\nLaendereinstellung=" + locale + "\nSpaltentrennzeichen=;\n");
    }
    std::string work() const { return dir + "/work"; }
    std::string model(const std::string& version = "m1") const { return work() + "/data/" + version + ".ini"; }
    std::string runFolder(const std::string& version = "m1") const { return work() + "/data/" + version; }
    // A model INI with the start year set; further keys per section (the
    // first of doubled keys wins, so defaults may override the years).
    void writeModel(const std::string& defaults, const std::string& methode = "", const std::string& more = "",
                    const std::string& version = "m1") {
        writeFile(model(version), "[DEFAULTS]\n" + defaults + "STARTJAHR=2020\nENDJAHR=2020\n[METHODE]\nRELEASE=2.1\nNAG=3\n" +
                                      methode + more);
        writeFile(work() + "/data/reftyp.csv", "#GKZ;Name;TYG;TYS;TYB\n101;Nord;1;1;1\n205;Mitte;1;2;1\n207;Sued;2;2;1\n");
        writeFile(work() + "/data/gem2019.csv", "# start population\n2019;101;1;1;0..2;10\n2019;205;2;2;1;5\n");
    }
    Result vorcor(std::vector<std::string> args, const std::string& path = "",
                  std::vector<std::pair<std::string, std::string>> env = {}) {
        args.insert(args.begin(), "vorcor");
        env.emplace_back("PATH", path.empty() ? dir + "/empty" : path);
        return run(VORANT_BIN, args, env);
    }
    // Names in the data folder, recursively, relative to it.
    std::vector<std::string> dataFiles() {
        std::vector<std::string> v;
        if (!fs::exists(work() + "/data")) return v;
        for (const auto& e : fs::recursive_directory_iterator(work() + "/data"))
            v.push_back(e.path().lexically_relative(work() + "/data").string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

// With [TRACE] logfile=0 not even log.htm.
TEST_F(VorcorRun, UsageErrorsAndFailingStatementsTouchNothing) {
    writeModel("");
    std::ofstream(dir + "/config/vorant/vorant.ini", std::ios::app) << "[TRACE]\nlogfile=0\n";
    const std::string before = e2e::slurp(model());
    struct Case {
        std::vector<std::string> args;
        std::string faults;  // expected fault lines after the usage line, empty: no usage
    } cases[] = {
        {{"-x"}, "vorcor: unbekannte Option -x"},
        {{"-v", "m1", "-d"}, "vorcor: Option -d ohne Wert"},
        {{"-w", "nowhere", "-v", "m1"}, "vorcor: Arbeitsverzeichnis -w nowhere nicht gefunden"},
        {{"-o", "option($X", "-v", "m1"}, ""},
        // Parsing goes on after a fault: every fault is named.
        {{"-v", "m1", "--bogus", "-x"}, "vorcor: unbekannte Option --bogus\nvorcor: unbekannte Option -x"},
        {{"-v", "m1", "extra"}, "vorcor: Argument extra ist keine Option"},
        {{"-v", "m1", "--", "-p"}, "vorcor: Argument -p ist keine Option"},
        // A refused command line runs no statement, also one before the fault.
        {{"-o", "option($X", "-x"}, "vorcor: unbekannte Option -x"},
        {{"-o", "option($X", "-w", "nowhere"}, "vorcor: Arbeitsverzeichnis -w nowhere nicht gefunden"},
        {{"-w", "data", "-w", "data", "-o", "option($X"}, "vorcor: Arbeitsverzeichnis -w data nicht gefunden"},
        // An empty value is a missing one, though the application INI names the version.
        {{"-v", "", "-o", "option($X"}, "vorcor: Option -v ohne Wert"},
        {{"-w", "", "-v", "m1"}, "vorcor: Option -w ohne Wert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Result r = vorcor(c.args);
        EXPECT_EQ(r.code, 1);
        if (c.faults.empty()) {
            EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
            EXPECT_NE(r.out.find("syntax error"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.err, kUsage + c.faults + "\n");
            EXPECT_EQ(r.out, "");  // no statement ran
        }
        EXPECT_EQ(dataFiles(), (std::vector<std::string>{"gem2019.csv", "m1.ini", "reftyp.csv"}));
        EXPECT_EQ(e2e::slurp(model()), before);
        EXPECT_FALSE(fs::exists(dir + "/config/vorant/log.htm"));
    }
}

// The usage line of a refused call names every option that -h lists, each
// with the name of its value.
TEST_F(VorcorRun, UsageLineNamesEveryOptionOfTheHelp) {
    const Result help = vorcor({"-h"});
    ASSERT_EQ(help.code, 0);
    std::vector<std::string> options;  // "-d directory", "-p", ... as the help lists them
    std::istringstream in(help.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::size_t end = line.find("  ", 2);
        std::string option = line.substr(2, end - 2);
        if (const std::size_t comma = option.find(','); comma != std::string::npos) option.resize(comma);
        options.push_back(option);
    }
    EXPECT_EQ(options.size(), 8u) << help.out;
    const Result refused = vorcor({"--word"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err.substr(refused.err.find('\n') + 1), "vorcor: unbekannte Option --word\n");
    const std::string usage = refused.err.substr(0, refused.err.find('\n'));
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), usage);
    for (const std::string& o : options) EXPECT_NE(usage.find("[" + o + "]"), std::string::npos) << o << "\n" << usage;
}

TEST_F(VorcorRun, DoubleDashEndsTheOptions) {
    writeModel("RUNFORECAST=0\n", "", "", "m2");
    Result r = vorcor({"-v", "m2", "--"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("keine Prognose"), std::string::npos) << r.out;
}

TEST_F(VorcorRun, NoForecastRepairsTheModelAndOpensNoProtocol) {
    writeModel("RUNFORECAST=0\n");
    Result r = vorcor({});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("keine Prognose"), std::string::npos);
    // Loader messages reach the console without a protocol.
    EXPECT_NE(r.out.find("NBG=2 added missing in data/m1.ini"), std::string::npos) << r.out;
    EXPECT_NE(e2e::slurp(model()).find("NBG=2\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(runFolder() + "/prot"));
}

// The message dictionary (looked at, then loaded) and the named constants
// through FIFOs fed once, by their names or under second ones, give the run
// of the files.
TEST_F(VorcorRun, RunTimeFilesThroughFifos) {
    writeModel("RUNFORECAST=0\n");
    const std::string modelText = e2e::slurp(model());  // as before the run repairs it
    const Result want = vorcor({});
    ASSERT_EQ(want.code, 0) << want.out << want.err;
    ASSERT_NE(want.out.find("keine Prognose"), std::string::npos) << want.out;
    ASSERT_NE(want.out.find("NBG=2 added missing"), std::string::npos) << want.out;
    const std::string app = work() + "/App";
    fs::remove(app);
    fs::copy(VORANT_SOURCE_DIR "/App", app);
    const struct {
        const char* name;
        std::vector<std::string> fifos;
        bool secondName;  // the FIFO beside App/, a link to it in App/
    } cases[] = {
        {"dictionary", {"datadict_de.xml"}, false},
        {"constants", {"constant.csv"}, false},
        {"both under second names", {"datadict_de.xml", "constant.csv"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(model(), modelText);
        std::vector<std::unique_ptr<testutil::Feeder>> feeders;
        for (const std::string& name : c.fifos) {
            const std::string path = app + "/" + name, fifo = c.secondName ? dir + "/" + name : path;
            fs::remove(path);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            if (c.secondName) fs::create_symlink(fifo, path);
            feeders.push_back(std::make_unique<testutil::Feeder>(fifo, e2e::slurp(VORANT_SOURCE_DIR "/App/" + name)));
        }
        const Result r = vorcor({});
        feeders.clear();
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, want.err);
        for (const std::string& name : c.fifos) {
            fs::remove(dir + "/" + name);
            fs::remove(app + "/" + name);
            fs::copy_file(VORANT_SOURCE_DIR "/App/" + name, app + "/" + name);
        }
    }
}

TEST_F(VorcorRun, FailedLoadKeepsOldOutputsAndClosesTheProtocol) {
    struct Case {
        const char* name;
        bool withIni;
        const char* console;  // the line on standard error
        const char* entry;    // in the protocol; null: no protocol at all
    } cases[] = {
        {"missing", false, "vorcor: model INI data/m1.ini not found\n", nullptr},
        {"rejected", true,
         "vorcor: model INI data/m1.ini not loaded\nvorcor: Fehlerabbruch, siehe data/m1/prot/index.html\n",
         "class=error>Fehler 1: data/m1.ini: Wert 0 von NGG au\xc3\x9f" "erhalb des g\xc3\xbcltigen Bereichs [1 .. 2]</span>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work() + "/data");
        if (c.withIni) writeModel("", "NGG=0\n");
        if (!c.withIni) fs::create_directories(runFolder());
        writeFile(runFolder() + "/agg1.csv", "old\n");
        Result r = vorcor({});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(e2e::slurp(runFolder() + "/agg1.csv"), "old\n");
        EXPECT_EQ(r.err, c.console);
        if (!c.entry) {
            EXPECT_FALSE(fs::exists(runFolder() + "/prot"));
            continue;
        }
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(page.find(c.entry), std::string::npos) << page;
        EXPECT_EQ(page.find("Fehler 2"), std::string::npos) << page;
        EXPECT_EQ(page.find("rejected"), std::string::npos) << page;
        EXPECT_NE(page.find("</html>"), std::string::npos);
    }
}

// A NUL byte in either INI stops the run naming the file and the line; the
// model INI stays byte for byte as it was. The application INI stops it at
// once, with nothing written; the model INI as every other fault of the
// load: an error on the page and the console, standard error naming the
// page.
TEST_F(VorcorRun, ANulByteInAnIniStopsTheRunNamingFileAndLine) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string defaults, more, app;  // the model's keys, the application INI's last line
        std::string shown;
        bool page;
    } cases[] = {
        {"in a model key's name", "D\0IFF_G=13\n"s, "", "", "data/m1.ini, Zeile 2: \"D\\x00IFF_G=13\": NUL byte in the line",
         true},
        {"after an unknown model key", "", "[X]\nX=1\0\n"s, "", "data/m1.ini, Zeile 8: \"X=1\\x00\": NUL byte in the line", true},
        {"in the application INI", "", "", "Spaltenname=2\0\n"s,
         dir + "/config/vorant/vorant.ini, Zeile 8: \"Spaltenname=2\\x00\": NUL byte in the line", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work() + "/data");
        writeAppIni();
        std::ofstream(dir + "/config/vorant/vorant.ini", std::ios::app | std::ios::binary) << c.app;
        writeModel(c.defaults, "", c.more);
        const std::string before = e2e::slurp(model());
        const Result r = vorcor({});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(e2e::slurp(model()), before);
        if (!c.page) {
            EXPECT_EQ(r.err, "Error: " + c.shown + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(dataFiles(), (std::vector<std::string>{"gem2019.csv", "m1.ini", "reftyp.csv"}));
            continue;
        }
        EXPECT_EQ(r.out, c.shown + "\n");
        EXPECT_EQ(r.err, "vorcor: model INI data/m1.ini not loaded\nvorcor: Fehlerabbruch, siehe data/m1/prot/index.html\n");
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(page.find("<span id=1 class=error>Fehler 1: " + c.shown + "</span>"), std::string::npos) << page;
        // The run's log and the application's log name it too.
        const std::string place = c.shown.substr(0, c.shown.find(": "));
        EXPECT_NE(e2e::slurp(runFolder() + "/prot.tmp").find(c.shown), std::string::npos);
        EXPECT_NE(e2e::slurp(dir + "/config/vorant/log.htm").find(place), std::string::npos);
        EXPECT_FALSE(fs::exists(model() + ".bak"));
    }
}

// A model INI that is there but cannot be read stops vorcor and zrgem at
// once with its name and the system's reason, never as one not found;
// nothing is written but log.htm. Root reads every file and enters every folder, so
// those runs are nobody's.
TEST_F(VorcorRun, AModelIniThatCannotBeReadStopsTheRunSayingWhy) {
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> make;
        bool refusedToUser;  // refused to every user but root
        std::string shown;   // after "Error: " or "<tool>: model INI "
        bool error;
    } cases[] = {
        {"a folder", [&] { fs::create_directories(model()); }, false, "data/m1.ini is a directory", false},
        {"a link to itself", [&] { fs::create_symlink("m1.ini", model()); }, false,
         "data/m1.ini: Too many levels of symbolic links", true},
        {"no read permission", [&] { writeModel(""); chmod(model().c_str(), 0); }, true, "data/m1.ini: Permission denied", true},
        {"in a folder that may not be entered", [&] { writeModel(""); chmod((work() + "/data").c_str(), 0666); }, true,
         "data/m1.ini: Permission denied", true},
    };
    for (const std::string& d : {dir, work(), dir + "/config/vorant"}) ASSERT_EQ(chmod(d.c_str(), 0777), 0);
    for (const auto& c : cases)
        for (const char* tool : {"vorcor", "zrgem"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + tool);
            fs::remove_all(work() + "/data");
            fs::create_directories(work() + "/data");
            c.make();
            fs::remove(dir + "/config/vorant/log.htm");  // written by the user of the run
            const std::vector<std::string> before = dataFiles();
            const Result r = run(VORANT_BIN, {tool}, {{"PATH", dir + "/empty"}},
                                 c.refusedToUser && root ? std::function<void()>(e2e::becomeNobody) : nullptr);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, (c.error ? "Error: " : std::string(tool) + ": model INI ") + c.shown + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_NE(e2e::slurp(dir + "/config/vorant/log.htm").find(c.shown + "\n"), std::string::npos);
            ASSERT_EQ(chmod((work() + "/data").c_str(), 0777), 0);
            EXPECT_EQ(dataFiles(), before);
        }
    fs::remove_all(work() + "/data");
}

// The parameter protocol names the model INI that was read, with -v and -d.
TEST_F(VorcorRun, ParameterProtocolNamesTheModelIniRead) {
    writeModel("");
    writeModel("", "", "", "m2");
    const struct {
        std::vector<std::string> args;
        std::string page, caption;
    } cases[] = {
        {{}, runFolder() + "/prot/index.html", "data/m1.ini"},
        {{"-v", "m2"}, runFolder("m2") + "/prot/index.html", "data/m2.ini"},
        {{"-d", "./data/"}, runFolder() + "/prot/index.html", "./data/m1.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        fs::remove(c.page);
        vorcor(c.args);
        EXPECT_NE(e2e::slurp(c.page).find("<caption>Modellparameter <code>\"" + c.caption + "\"</code></caption>"),
                  std::string::npos);
    }
}

TEST_F(VorcorRun, LoadedModelDeletesOldOutputsAndAMissingInputEndsTheRun) {
    writeModel("");
    for (const char* f : {"agg1.csv", "bewagg2.csv", "gstrom.csv", "gem2020.csv"}) writeFile(runFolder() + "/" + f, "old\n");
    Result r = vorcor({});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(fs::exists(runFolder() + "/agg1.csv"));
    EXPECT_FALSE(fs::exists(runFolder() + "/bewagg2.csv"));
    EXPECT_FALSE(fs::exists(runFolder() + "/gstrom.csv"));
    EXPECT_TRUE(fs::exists(runFolder() + "/gem2020.csv"));
    const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
    EXPECT_NE(page.find("data/fruc2020.csv: No such file or directory"), std::string::npos);
    EXPECT_NE(page.find("Ende der Prognose: "), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);
}

// Migration across the border switched on without population movements: the
// failed check keeps its line, and the next line names the switches.
TEST_F(VorcorRun, ModuleConflictIsNamedInPlainWords) {
    writeModel("", "AUSSENWANDERUNGSDATEN=K1\n");
    Result r = vorcor({});
    EXPECT_EQ(r.code, 1);
    const std::string check = "rkini: 90: _(A_0) && _(B_0) && _(C_0) && _(D_0) && _(E_0) && _(I_0) && _(K_0) && "
                              "_(M_0) && _(N_0) && _(P_0) && _(V_0) && C.NTYA == 1\n";
    const std::string plain =
        "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T0 verlangt AUSSENWANDERUNGSDATEN=K0 (nicht K1)\n";
    EXPECT_NE(r.out.find(check + plain), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "vorcor: Fehlerabbruch, siehe data/m1/prot/index.html\n");
    const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
    EXPECT_NE(page.find("_(K_0) &amp;&amp;"), std::string::npos);
    EXPECT_NE(page.find(plain.substr(0, plain.size() - 1) + "<br>"), std::string::npos);
}

TEST_F(VorcorRun, CallbacksStartPerlWithAnArgumentVector) {
    writeModel("");
    const std::string log = dir + "/perl.log";
    writeFile(dir + "/bin/perl", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + log +
                                     "; done\necho >> " + log + "\n[ \"$1\" = -v ] && echo 'This is perl'\nexit 0\n");
    chmod((dir + "/bin/perl").c_str(), 0755);
    Result r = vorcor({"-c"}, dir + "/bin:/usr/bin:/bin");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(e2e::slurp(log),
              "[-v]\n"
              "[-Isource/scripts/][source/scripts/ptest.pm][CALLBACK0][data/m1.ini]\n"
              "[-Isource/scripts/][source/scripts/ptest.pm][CALLBACK2][data/m1.ini]\n");

    // Without perl: one warning per callback, nothing runs.
    r = vorcor({"-c"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("perl is not available, callback CALLBACK0 not run"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("perl is not available, callback CALLBACK2 not run"), std::string::npos) << r.err;
}

TEST_F(VorcorRun, ParameterProtocolByLevel) {
    struct Case {
        int level;
        std::vector<const char*> present, absent;
    } cases[] = {
        {0, {}, {"Systemeinstellungen", "Modellparameter", "<th class=l colspan=2>"}},
        {1, {"Systemeinstellungen", "Modellparameter", "Bausteine und Größen", "<th class=l>NBG</th>"},
         {"Generische Parameter", "<caption>option</caption>"}},
        {3, {"Generische Parameter", "<caption>option</caption>", "<th class=l>$Q</th><td>1</td>"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        writeModel("AUSGABE_PROTOKOLL=" + std::to_string(c.level) + "\n");
        Result r = vorcor({"-o", "option($Q 1)"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("Bausteine T0\n"), std::string::npos) << r.out;
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        for (const char* s : c.present) EXPECT_NE(page.find(s), std::string::npos) << s;
        for (const char* s : c.absent) EXPECT_EQ(page.find(s), std::string::npos) << s;
    }
}

// The locale of the CSV settings as the protocol shows it: one that is not
// installed by its name, with the locale that stays in force.
TEST_F(VorcorRun, SettingsShowALocaleThatIsNotInstalled) {
    const struct {
        const char* configured;
        const char* shown;
    } cases[] = {
        {"xx_YY.UTF-8", "xx_YY.UTF-8 (nicht installiert, es gilt C)"},
        {"xx<b>\x1b[31m.UTF-8", "xx&lt;b&gt;\\x1b[31m.UTF-8 (nicht installiert, es gilt C)"},
        {"de_DE.UTF-8:Deutschland", "de_DE.UTF-8"},
        {"C", "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        writeAppIni(c.configured);
        writeModel("");
        vorcor({});
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(page.find(std::string("<th class=l>Ländereinstellung</th><td>") + c.shown + "</td>"),
                  std::string::npos);
    }
}

TEST_F(VorcorRun, ModuleListMarksTheVersionItNames) {
    struct Case {
        const char* version;
        const char* line;
    } cases[] = {{"D1E2_test", "Bausteine D1E2 v\n"}, {"D1E2x", "Bausteine D1E2\n"}, {"D1E2", "Bausteine D1E2 v\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        writeModel("", "NEUBAU=D1\nRUECKBAU=E2\n", "", c.version);
        Result r = vorcor({"-v", c.version});
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

TEST_F(VorcorRun, NoteStatementsSetOptionsThatTheRunReadsLater) {
    writeModel("", "NEUBAU=D1\n", "[NOTIZ]\n000=!option($BSL 2)\n001=<b>note</b>\n[CALLBACK0]\n000=!option($BSL 0)\n");
    Result r = vorcor({});
    EXPECT_NE(r.out.find("Bausteine A0B0C0D1E0G0I0K0M0N0P0R0S0T0V0W0Y0\n"), std::string::npos) << r.out;
    const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
    EXPECT_NE(page.find("<pre>!option($BSL 2)\n<b>note</b>\n</pre>"), std::string::npos);
    EXPECT_NE(page.find("!option($BSL 0)"), std::string::npos);  // shown, not run
    EXPECT_NE(e2e::slurp(model()).find("[NOTIZ]\n000=!option($BSL 2)"), std::string::npos);
}

}  // namespace

namespace {

// An end year before the start year is an empty forecast: the hint with both
// years, no period, the closing section and exit 0. The time series holds
// what the run covers: the base year when the end year is the one before the
// start, else no year; no line of a failed series.
TEST_F(VorcorRun, EmptyForecastEndsCleanly) {
    const struct {
        const char* end;
        bool baseYear;
    } cases[] = {{"2019", true}, {"-5", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        fs::remove_all(work() + "/data");
        writeModel(std::string("ENDJAHR=") + c.end + "\n", "", "[ZR]\nRUNZR=2\n");
        Result r = vorcor({});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(page.find(std::string("Leerer Prognosezeitraum: Startjahr 2020, Endjahr ") + c.end + "<"),
                  std::string::npos);
        EXPECT_NE(r.out.find(" Warnungen, 0 Fehler, Laufzeit"), std::string::npos) << r.out;
        EXPECT_NE(page.find("</html>"), std::string::npos);
        EXPECT_EQ(r.out.find("31.12.20"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(runFolder() + "/gem2020.csv"));
        EXPECT_EQ(r.out.find("nicht geschrieben"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Fehlerabbruch"), std::string::npos) << r.out;
        const std::string series = e2e::slurp(runFolder() + "/zr_gem.csv");
        EXPECT_EQ(series.find("\n2019;101;1;1;0;10\n") != std::string::npos, c.baseYear) << series;
        EXPECT_EQ(series.find("\n2020;"), std::string::npos) << series;
    }
}

// A value of the model INI that is not finite, or that no run can use, stops
// the run before its first period with one line naming the file, the key and
// the value, on this run's page (a run switch read before the loader too),
// and stays in the file as written. Values at the edge of their
// range load, and so do those that a setting reads as "off" or "not kept".
TEST_F(VorcorRun, ModelValuesOutsideTheirRangeStopTheRunBeforeTheFirstPeriod) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
        const char* line;  // the refusal; null: the model loads
    } cases[] = {
        {"DEFAULTS", "SUMTOL", "nan", "data/m1.ini [DEFAULTS] SUMTOL=nan: not a finite number"},
        {"DEFAULTS", "SUMTOL", "inf", "data/m1.ini [DEFAULTS] SUMTOL=inf: not a finite number"},
        {"DEFAULTS", "SUMTOL", "-0.001",
         "data/m1.ini: Wert -0.001 von SUMTOL außerhalb des gültigen Bereichs [0 .. inf]"},
        {"DEFAULTS", "EPS", "nan", "data/m1.ini [DEFAULTS] EPS=nan: not a finite number"},
        {"DEFAULTS", "EPS", "-inf", "data/m1.ini [DEFAULTS] EPS=-inf: not a finite number"},
        {"DEFAULTS", "EPS", "-5", "data/m1.ini: Wert -5 von EPS außerhalb des gültigen Bereichs [0 .. inf]"},
        {"DEFAULTS", "SCE", "nan", "data/m1.ini [DEFAULTS] SCE=nan: not a finite number"},
        {"DEFAULTS", "NITER", "-5", "data/m1.ini: Wert -5 von NITER außerhalb des gültigen Bereichs [0 .. inf]"},
        {"DEFAULTS", "DELAY", "-5", "data/m1.ini: Wert -5 von DELAY außerhalb des gültigen Bereichs [0 .. inf]"},
        {"DEFAULTS", "AUSGABE_PROTOKOLL", "-5",
         "data/m1.ini: Wert -5 von AUSGABE_PROTOKOLL außerhalb des gültigen Bereichs [0 .. inf]"},
        {"DEFAULTS", "AUSGABE_BINNEN_MATRIX", "7",
         "data/m1.ini: Wert 7 von AUSGABE_BINNEN_MATRIX außerhalb des gültigen Bereichs [0 .. 6]"},
        {"DEFAULTS", "AUSGABE_AUSSEN_MATRIX", "-1",
         "data/m1.ini: Wert -1 von AUSGABE_AUSSEN_MATRIX außerhalb des gültigen Bereichs [0 .. 2]"},
        {"LA", "AUSGABE_EINZELWERTE", "3",
         "data/m1.ini: Wert 3 von AUSGABE_EINZELWERTE außerhalb des gültigen Bereichs [0 .. 2]"},
        {"LA", "MATRIX_AUSGABEFORMAT", "3",
         "data/m1.ini: Wert 3 von MATRIX_AUSGABEFORMAT außerhalb des gültigen Bereichs [0 .. 2]"},
        {"METHODE", "GP", "inf", "data/m1.ini [METHODE] GP=inf: not a finite number"},
        {"METHODE", "NGG", "3", "data/m1.ini: Wert 3 von NGG außerhalb des gültigen Bereichs [1 .. 2]"},
        {"METHODE", "NGG", "0", "data/m1.ini: Wert 0 von NGG außerhalb des gültigen Bereichs [1 .. 2]"},
        {"DEFAULTS", "RUNFORECAST", "", "data/m1.ini [DEFAULTS] RUNFORECAST=: not a number"},
        {"DEFAULTS", "RUNFORECAST", "0x1", "data/m1.ini [DEFAULTS] RUNFORECAST=0x1: not a number"},
        {"DEFAULTS", "RUNFORECAST", "1x", "data/m1.ini [DEFAULTS] RUNFORECAST=1x: not a number"},
        {"DEFAULTS", "AUSGABE_PROTOKOLL", "1x", "data/m1.ini [DEFAULTS] AUSGABE_PROTOKOLL=1x: not a number"},
        {"DEFAULTS", "NITER", "99999999999",
         "data/m1.ini [DEFAULTS] NITER=99999999999: too large for NITER (0 .. 2147483647)"},
        {"DEFAULTS", "SUMTOL", "1e-400",
         "data/m1.ini [DEFAULTS] SUMTOL=1e-400: below the smallest double (4.94065645841247e-324), it would read as 0"},
        {"METHODE", "NEUBAU", "D9",
         "data/m1.ini: Variante 9 (D) von NEUBAU außerhalb des gültigen Bereichs [0 .. 2]"},
        {"DEFAULTS", "ENDJAHR", "2020", nullptr},
        {"DEFAULTS", "NITER", "0", nullptr},
        {"DEFAULTS", "EPS", "0", nullptr},
        {"DEFAULTS", "SUMTOL", "0", nullptr},
        {"DEFAULTS", "DELAY", "0", nullptr},
        {"DEFAULTS", "AUSGABE_PROTOKOLL", "0", nullptr},
        {"DEFAULTS", "AUSGABE_BINNEN_MATRIX", "6", nullptr},
        {"LA", "AUSGABE_EINZELWERTE", "0", nullptr},
        {"LA", "MATRIX_AUSGABEFORMAT", "2", nullptr},
        {"DEFAULTS", "SCE", "-1", nullptr},
        {"DEFAULTS", "ABEW", "-1", nullptr},
        {"DEFAULTS", "DIFF_BG", "2", nullptr},
    };
    for (const auto& c : cases) {
        const std::string entry = std::string(c.key) + "=" + c.value + "\n";
        SCOPED_TRACE(entry);
        fs::remove_all(work() + "/data");
        const std::string section = c.section;
        writeModel(section == "DEFAULTS" ? entry : "", section == "METHODE" ? entry : "",
                   section == "LA" ? "[LA]\n" + entry : "");
        Result r = vorcor({});
        EXPECT_EQ(r.code, 1);  // a model that loads misses its first input table
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(e2e::slurp(model()).find(entry), std::string::npos);
        if (!c.line) {
            EXPECT_EQ(r.err.find("not loaded"), std::string::npos) << r.out << r.err;
            EXPECT_NE(page.find("data/fruc2020.csv: No such file or directory"), std::string::npos);
            continue;
        }
        EXPECT_NE(r.out.find(std::string(c.line) + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err,
                  "vorcor: model INI data/m1.ini not loaded\nvorcor: Fehlerabbruch, siehe data/m1/prot/index.html\n");
        EXPECT_EQ(page.find("fruc2020"), std::string::npos);
        EXPECT_NE(page.find(c.line), std::string::npos);
        EXPECT_NE(page.find("</html>"), std::string::npos);
    }
}

TEST_F(VorcorRun, DifferentialEquationForecastWritesEveryYear) {
    // Areas without the ageing flag, no births, death rate 0.01 everywhere.
    writeModel("ENDJAHR=2022\n");
    writeFile(work() + "/data/fruc2020.csv", "1..2;1..2;0..2;0\n");
    writeFile(work() + "/data/strb2020.csv", "1..2;1..2;1..2;0..2;0.01\n");
    const double q = 0.01;
    struct Case {
        int method;
        const char* line;
        double factor;  // per year
    } cases[] = {{1, "2.71828=exp(1), 2 = Euler-Methode", 1 - q},
                 {4, "2.71828=exp(1), 2.70833 = Runge-Kutta-Methode", 1 - q + q * q / 2 - q * q * q / 6 + q * q * q * q / 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Result r = vorcor({"-o", "option($ODE " + std::to_string(c.method) + ")"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        for (int year = 2020; year <= 2022; ++year) {
            const std::string gem = e2e::slurp(runFolder() + "/gem" + std::to_string(year) + ".csv");
            const std::string cell = std::to_string(year) + ";101;1;1;2;";
            const std::size_t at = gem.find(cell);
            ASSERT_NE(at, std::string::npos) << gem;
            EXPECT_NEAR(std::stod(gem.substr(at + cell.size())), 10 * std::pow(c.factor, year - 2019), 1e-12);
        }
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(page.find("Prognose mit System partieller Differentialgleichungen"), std::string::npos);
        EXPECT_EQ(page.find("Deterministische"), std::string::npos);
        EXPECT_NE(page.find("Ende der Prognose: "), std::string::npos);
    }
    // An end year before the start year: the start population's total only.
    fs::remove_all(runFolder());
    writeModel("ENDJAHR=2019\n");
    Result r = vorcor({"-o", "option($ODE 4)"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Summe der Bevölkerung am Stichtag 31.12.2019 24:00 ist 35\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("31.12.2020"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(runFolder() + "/gem2020.csv"));
}

// A rate series whose first year lies before the years the input search
// reaches (20 before the start year) names that year, though the file is
// there; at the edge of the search it is read.
TEST_F(VorcorRun, DifferentialEquationRatesBeforeTheYearsSearched) {
    const struct {
        const char* file;
        int code;
        const char* said;
    } cases[] = {
        {"strb1999.csv", 1,
         "data/strb1999.csv: das Jahr 1999 liegt vor den gesuchten Jahren, die Suche reicht bis 2000 zurück "
         "(Startjahr 2020 - 20)"},
        {"strb2000.csv", 0, "Ende der Prognose: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(work() + "/data");
        writeModel("ENDJAHR=2021\n");
        writeFile(work() + "/data/fruc2020.csv", "1..2;1..2;0..2;0\n");
        writeFile(work() + "/data/" + c.file, "1..2;1..2;1..2;0..2;0.01\n");
        Result r = vorcor({"-o", "option($ODE 4)"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("No such file"), std::string::npos) << r.out;
    }
}

TEST_F(VorcorRun, StartPeriodWritesTheSameOutputsDenseAndSparse) {
    // 36 cells; 7 filled (19 %) go sparse under $SPARSEGEM 30, 14 (39 %) stay dense.
    const std::string few = "# start\n2019;101;1;1;0..2;10\n2019;205;2;2;0..1;5\n2019;207;1;1;1;-3\n2019;207;1;2;2;-2\n";
    const std::string many = few + "2019;101;2;1..2;0..2;1\n2019;207;2;1;0;4\n";
    writeModel("DIFF_G=1\nDIFF_GG=1\nPYRAMIDE=1\n");
    auto outputs = [&](const std::string& option, const char* storage, bool parallel = false) {
        Result r = parallel ? vorcor({"-p", "-o", option}) : vorcor({"-o", option});
        EXPECT_EQ(r.code, 1);
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(page.find(std::string("Speicher ") + storage), std::string::npos) << option;
        EXPECT_NE(page.find("2 negative Werte mit der Summe -5 in der Anfangsbevölkerung 2019"), std::string::npos);
        std::string files;
        for (const char* f : {"/agg.csv", "/pyramid.csv"}) {
            std::string text = e2e::slurp(runFolder() + f);
            EXPECT_NE(text, "") << f;
            const std::size_t banner = text.find("\n#Jahr");  // skip the time stamp
            files += banner == std::string::npos ? text : text.substr(banner);
        }
        return files;
    };
    for (const std::string* pop : {&few, &many}) {
        writeFile(work() + "/data/gem2019.csv", *pop);
        const bool sparse = pop == &few;
        const std::string dense = outputs("option($SPARSEGEM 0)", "full");
        EXPECT_EQ(outputs("option($SPARSEGEM 30)", sparse ? "sparse" : "full"), dense);
        EXPECT_EQ(outputs("option($SPARSEGEM 30)", sparse ? "sparse" : "full", true), dense);
    }
}

}  // namespace

namespace {

TEST_F(VorcorRun, HeaderTestPageAndTimeSeriesAfterAnError) {
    writeModel("", "", "[ZR]\nRUNZR=2\n");
    fs::create_directories(runFolder());  // without "prot" yet
    writeFile(runFolder() + "/gem2020.csv", "2020;101;1;1;0;7\n");  // of an earlier run
    Result r = vorcor({"-o", "option($TUTF8 1)"}, "", {{"SERVER_SOFTWARE", "<b>srv</b>"}});
    EXPECT_EQ(r.code, 1);
    // The failed run, which wrote no year, writes no time series: not the
    // base year alone, nor the year file an earlier run left.
    EXPECT_FALSE(fs::exists(runFolder() + "/zr_gem.csv"));
    EXPECT_NE(r.out.find("zr_gem.csv: vor dem Fehlerabbruch wurde kein Jahr geschrieben, keine Zeitreihe "
                         "geschrieben, eine frühere gibt es nicht\n"),
              std::string::npos)
        << r.out;
    const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
    EXPECT_NE(page.find("Server Software: &lt;b&gt;srv&lt;/b&gt;"), std::string::npos);
    const std::string test = e2e::slurp(runFolder() + "/prot/tutf8.htm");
    EXPECT_EQ(test.rfind("<html><head><meta charset=\"utf-8\"><body><pre>", 0), 0u);
    EXPECT_NE(test.find("\xE2\x98\x80"), std::string::npos);  // U+2600
    EXPECT_NE(r.out.find("> data/m1/prot/tutf8.htm\n"), std::string::npos) << r.out;
}

}  // namespace
