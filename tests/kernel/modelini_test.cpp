// The model-INI loader on small fixtures: the rewritten file, the reports in
// their order, the stored values and the result, writable and read-only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/appini.h"
#include "base/os.h"
#include "kernel/modelini.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/constants.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

int thisYear() {
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    return tmv.tm_year + 1900;
}

class ModelIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testutil::testDir();
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", dir / "App");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        DD::clear();
        std::FILE* f = std::fopen("App/datadict_de.xml", "r");
        ASSERT_NE(f, nullptr);
        DD::loadStream(f, "de");
        std::fclose(f);
    }
    void TearDown() override {
        if (chmod(ini().c_str(), 0644) != 0) {}
        protResetState();
        resetMessageState();
        resetModellForTest();
        testutil::resetAppSettings();
        DD::clear();
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    }
    fs::path ini() const { return dir / "m.ini"; }
    void setRelease(const std::string& release, const std::string& locale) {
        std::ofstream(fs::path(os::appDataDir()) / "vorant.ini")
            << "[DEFAULTS]\nRelease=" << release << "\n[CSV]\nLaendereinstellung=" << locale << "\n";
        readAppIni("");
        fs::remove(fs::path(os::appDataDir()) / "vorant.ini");
    }
    // Loads text as m.ini; the reports land in "m/prot.tmp", one per line.
    // onlyRead: the loader's read-only load of a file that may be written.
    int load(const std::string& text, bool readOnly, const std::string& release = "2.1.7",
             const std::string& locale = "C", bool onlyRead = false) {
        protResetState();
        resetMessageState();
        resetModellForTest();
        setRelease(release, locale);
        fs::remove_all(dir / "m");
        std::ofstream(ini(), std::ios::binary) << text;
        chmod(ini().c_str(), readOnly ? 0444 : 0644);
        C.datenVerzeichnis = dir.string() + "/";
        C.version = "m";
        setProtDir(C.datenVerzeichnis, "m", 1, 0);
        testing::internal::CaptureStdout();
        int rc = mkvers(onlyRead);
        testing::internal::GetCapturedStdout();
        return rc;
    }
    std::string reports() const { return testutil::slurp(dir / "m" / "prot.tmp"); }
    std::string file() const { return testutil::slurp(ini()); }

    fs::path dir;
    std::string oldCwd;
};

const char kRelease[] = "[METHODE]\nRELEASE=2.1\n";

// Every module switch without its digit: its letter alone, every second one empty.
std::string everySwitch() {
    std::string text;
    for (std::size_t i = 0; i < methodeTable.size(); ++i)
        text += methodeTable[i].key + std::string("=") + (i % 2 ? "" : std::string(1, methodeTable[i].letter)) + "\n";
    return text;
}

// Every module switch with another letter and variant 1: X, every second one
// its own letter in lower case.
std::string otherLetter(std::size_t i) {
    return std::string(1, i % 2 ? static_cast<char>(std::tolower(methodeTable[i].letter)) : 'X') + "1";
}
std::string everySwitchOtherLetter() {
    std::string text;
    for (std::size_t i = 0; i < methodeTable.size(); ++i) text += methodeTable[i].key + std::string("=") + otherLetter(i) + "\n";
    return text;
}

struct Case {
    const char* name;
    std::string text;
    bool readOnly;
    int result;
    std::vector<std::string> reports;   // in this order
    std::vector<std::string> inFile;    // present in the file afterwards
    std::vector<std::string> notInFile;
    std::function<void()> check;
};

TEST_F(ModelIniTest, FixturesRepairReportAndStore) {
    const std::string p = dir.string() + "/m";
    const Case cases[] = {
        {"only RELEASE", kRelease, false, 0,
         {"!w" + p + " missing [DEFAULTS] and key RUNFORECAST", "!wRUNFORECAST=1 added missing in " + p + ".ini",
          "!wSTARTJAHR=" + std::to_string(thisYear()) + " added missing", "!wFMT_ANZAHL=%.2f missing in",
          "!wEPS=0.0001 added missing", "!w" + p + ".ini [METHODE] missing key NAG", "!wNAG=100 added missing",
          "!h" + p + ".ini [METHODE] NEUBAU=D0 inserted", "!h" + p + ".ini [METHODE] BGWQG=Y0 inserted"},
         {"[DEFAULTS]\nRUNFORECAST=1\n", "EPS=0.0001\n", "NEUBAU=D0\n", "[ZR]\nRUNZR=0\n", "GPAR=0\n"},
         {},
         [] {
             EXPECT_EQ(C.STARTJAHR, thisYear());
             EXPECT_EQ(C.ENDJAHR, thisYear());
             EXPECT_EQ(C.NAG, 100);
             EXPECT_EQ(C.NBG, 2);
             EXPECT_EQ(C.NGG, 2);
             EXPECT_EQ(C.NTYA, 1);
             EXPECT_EQ(C.NBGv, 2);
             EXPECT_EQ(C.NBGn, 2);
             for (int v : C.methodeSwitch) EXPECT_EQ(v, 0);
             EXPECT_EQ(C.numberFormats, (std::vector<std::string>{"%.0f", "%.2f", "%.6f", "%.15g", "%.15g"}));
         }},
        {"NAG 0", std::string(kRelease) + "NAG=0\n", false, 1,
         {p + ".ini: Wert 0 von NAG außerhalb des gültigen Bereichs [1 .. 1000]", "missing key NGG"}, {"NAG=0\n"}, {},
         [] { EXPECT_EQ(C.NAG, 0); EXPECT_EQ(C.NGG, 2); }},
        {"NAG 1001 read-only", std::string(kRelease) + "NAG=1001\n", true, 1,
         {"Wert 1001 von NAG außerhalb des gültigen Bereichs [1 .. 1000]"}, {}, {"NGG"},
         [] { EXPECT_EQ(C.NAG, 1001); }},
        {"GNGZ 5 GNTYB 6", std::string(kRelease) + "GNGZ=5\nGNTYB=6\n", false, 1,
         {"Wert 6 von GNTYB außerhalb des gültigen Bereichs [1 .. 5]"}, {}, {},
         [] { EXPECT_EQ(C.GNTYB, 6); }},
        {"GP 1.5", std::string(kRelease) + "GP=1.5\n", true, 1,
         {"Wert 1.5 von GP außerhalb des gültigen Bereichs [0 .. 1]"}, {}, {}, [] { EXPECT_EQ(C.GP, 1.5); }},
        {"GP 1 passes", std::string(kRelease) + "GP=1\n", true, 0, {"missing key RUNFORECAST"}, {}, {},
         [this] {
             EXPECT_EQ(C.GP, 1.0);
             EXPECT_EQ(reports().find("außerhalb"), std::string::npos) << reports();
         }},
        {"NEUBAU X2", std::string(kRelease) + "NEUBAU=X2\n", false, 0,
         {"!w" + p + ".ini [METHODE] NEUBAU=X2 replaced by NEUBAU=D2"}, {"NEUBAU=D2\n"}, {"X2"},
         [] { EXPECT_EQ(methodeD(), 2); }},
        // Named once, as it is replaced: not as read besides.
        {"NEUBAU empty", std::string(kRelease) + "NEUBAU=\n", false, 0,
         {"NEUBAU= replaced by NEUBAU=D0"}, {"NEUBAU=D0\n"}, {},
         [this] {
             EXPECT_EQ(methodeD(), 0);
             EXPECT_EQ(reports().find("gelesen als"), std::string::npos) << reports();
         }},
        // A switch without digits reads 0, as it did, and is named once.
        {"NEUBAU D", std::string(kRelease) + "NEUBAU=D\n", false, 0,
         {"!w" + p + ".ini: [METHODE] NEUBAU=\"D\" ohne Ziffer: gelesen als D0\n"}, {"NEUBAU=D\n"}, {},
         [this] {
             EXPECT_EQ(methodeD(), 0);
             const std::string r = reports();
             EXPECT_EQ(r.find("ohne Ziffer", r.find("ohne Ziffer") + 1), std::string::npos) << r;
         }},
        {"NEUBAU D and a blank", std::string(kRelease) + "NEUBAU=D \nRUECKBAU=E\t\n", false, 0,
         {"!w" + p + ".ini: [METHODE] NEUBAU=\"D", "\" ohne Ziffer: gelesen als D0\n",
          "!w" + p + ".ini: [METHODE] RUECKBAU=\"E", "\" ohne Ziffer: gelesen als E0\n"},
         {}, {}, [] { EXPECT_EQ(methodeD(), 0); EXPECT_EQ(methodeE(), 0); }},
        {"every switch without digits, read-only", std::string(kRelease) + everySwitch(), true, 0,
         {"missing key RUNFORECAST"}, {}, {},
         [this] {
             const std::string r = reports();
             for (std::size_t i = 0; i < methodeTable.size(); ++i) {
                 const std::string key = methodeTable[i].key, letter(1, methodeTable[i].letter);
                 const std::string said = "[METHODE] " + key + (i % 2 ? " leer" : "=\"" + letter + "\" ohne Ziffer") +
                                          ": gelesen als " + letter + "0\n";
                 EXPECT_NE(r.find("!w" + ini().string() + ": " + said), std::string::npos) << said << r;
                 EXPECT_EQ(C.methodeSwitch[i], 0) << key;
             }
         }},
        // A read-only file is not repaired: each switch is named as it is read.
        {"every switch of another letter, read-only", std::string(kRelease) + everySwitchOtherLetter(), true, 0,
         {"missing key RUNFORECAST"}, {}, {},
         [this] {
             const std::string r = reports();
             for (std::size_t i = 0; i < methodeTable.size(); ++i) {
                 const std::string key = methodeTable[i].key, letter(1, methodeTable[i].letter);
                 const std::string said = "[METHODE] " + key + "=\"" + otherLetter(i) + "\" beginnt nicht mit " + letter +
                                          ": gelesen als " + letter + "1\n";
                 EXPECT_NE(r.find("!w" + ini().string() + ": " + said), std::string::npos) << said << r;
                 EXPECT_EQ(C.methodeSwitch[i], 1) << key;
             }
         }},
        {"NEUBAU d2", std::string(kRelease) + "NEUBAU=d2\n", false, 0,
         {"NEUBAU=d2 replaced by NEUBAU=D2"}, {"NEUBAU=D2\n"}, {"d2"}, [] { EXPECT_EQ(methodeD(), 2); }},
        {"NEUBAU D9", std::string(kRelease) + "NEUBAU=D9\n", false, 1,
         {p + ".ini: Variante 9 (D) von NEUBAU außerhalb des gültigen Bereichs [0 .. 2]"}, {"NEUBAU=D9\n"}, {},
         [] { EXPECT_EQ(methodeD(), 9); }},
        {"read-only D7", std::string(kRelease) + "NEUBAU=D7\n", true, 1,
         {"Variante 7 (D) von NEUBAU außerhalb des gültigen Bereichs [0 .. 2]"}, {}, {"RUNFORECAST"},
         [] { EXPECT_EQ(methodeD(), 7); }},
        // An empty file name would name a hidden ".csv": the default, named.
        {"ZRGEM empty", std::string(kRelease) + "[ZR]\nZRGEM=\n", false, 0,
         {"!w" + ini().string() + ": [ZR] ZRGEM leer: gelesen als zr_gem\n"}, {"ZRGEM=\n"}, {},
         [] { EXPECT_EQ(C.ZRGEM, "zr_gem"); }},
        {"ZRGEM blank, read-only", std::string(kRelease) + "[ZR]\nZRGEM=\" \t\"\n", true, 0,
         {"!w" + ini().string() + ": [ZR] ZRGEM leer: gelesen als zr_gem\n"}, {}, {},
         [] { EXPECT_EQ(C.ZRGEM, "zr_gem"); }},
        {"FOO removed, Notiz kept", std::string(kRelease) + "[FOO]\nbar=1\n[Notiz]\n000=hello\n", false, 0,
         {"!h" + p + "[FOO]BAR=1 obsolete entry removed"}, {"[Notiz]\n000=hello\n"}, {"bar=1"}, nullptr},
        {"NITER twice", std::string(kRelease) + "[DEFAULTS]\nNITER=5\nniter=7\n", false, 0,
         {"!hdelete " + p + " double entry [DEFAULTS]NITER=5 NITER=7"}, {"NITER=5\n"}, {"niter", "=7"},
         [] { EXPECT_EQ(C.NITER, 5); }},
        {"empty section", "[X]\n" + std::string(kRelease), false, 0,
         {"!h" + p + "[X] obsolete empty section removed", "missing [DEFAULTS] and key RUNFORECAST"}, {}, {"[X]"}, nullptr},
        {"read-only unknown key", std::string(kRelease) + "FOO=1\n", true, 0, {"missing key RUNFORECAST"}, {"FOO=1\n"},
         {"RUNFORECAST"}, [this] { EXPECT_EQ(reports().find("FOO"), std::string::npos) << reports(); }},
        {"number not whole", std::string(kRelease) + "[DEFAULTS]\nNITER=5x\nEPS=0,001\n", false, 1,
         {p + ".ini [DEFAULTS] NITER=5x: not a number", p + ".ini [DEFAULTS] EPS=0,001: not a number"},
         {"NITER=5x\n", "EPS=0,001\n"}, {}, [] { EXPECT_EQ(C.NITER, 100); }},
        // Numbers beyond the type: too large or too small for the key, with
        // its range, or below the smallest double.
        {"numbers beyond their type",
         std::string(kRelease) + "NAG=-99999999999\nNEUBAU=D99999999999\n[DEFAULTS]\nNITER=99999999999\n"
                                 "SUMTOL=1e-400\nEPS=1e400\nSCE=-1e400\nGAM=99999999999\n",
         false, 1,
         {p + ".ini [DEFAULTS] GAM=99999999999: too large for GAM (-2147483648 .. 2147483647)",
          p + ".ini [DEFAULTS] NITER=99999999999: too large for NITER (0 .. 2147483647)",
          p + ".ini [DEFAULTS] EPS=1e400: too large for EPS (0 .. 1.79769313486232e+308)",
          p + ".ini [DEFAULTS] SCE=-1e400: too small for SCE (-1.79769313486232e+308 .. 1.79769313486232e+308)",
          p + ".ini [DEFAULTS] SUMTOL=1e-400: below the smallest double (4.94065645841247e-324), it would read as 0",
          p + ".ini [METHODE] NAG=-99999999999: too small for NAG (1 .. 1000)",
          p + ".ini [METHODE] NEUBAU=D99999999999: too large for NEUBAU (0 .. 2)"},
         {}, {}, [] { EXPECT_EQ(C.NITER, 100); }},
        {"three sexes", std::string(kRelease) + "NGG=3\n", false, 1,
         {p + ".ini: Wert 3 von NGG außerhalb des gültigen Bereichs [1 .. 2]"}, {}, {}, nullptr},
        {"bad number format", std::string(kRelease) + "[LA]\nFMT_ANZAHL=%s\n", false, 1,
         {p + ".ini [LA] FMT_ANZAHL=%s: invalid number format"}, {}, {}, nullptr},
        {"curried number format", std::string(kRelease) + "[LA]\nFMT_RATE=%5r\n", false, 1,
         {p + ".ini [LA] FMT_RATE=%5r: invalid number format"}, {}, {}, nullptr},
        {"unbounded number format", std::string(kRelease) + "[LA]\nFMT_RATE=%.5000f\n", false, 1,
         {p + ".ini [LA] FMT_RATE=%.5000f: invalid number format"}, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.text, c.readOnly), c.result);
        const std::string r = reports(), f = file();
        std::size_t at = 0;
        for (const std::string& s : c.reports) {
            std::size_t pos = r.find(s, at);
            EXPECT_NE(pos, std::string::npos) << s << "\n---\n" << r;
            if (pos != std::string::npos) at = pos;
        }
        if (c.reports.empty()) {
            EXPECT_EQ(r, "");
        }
        if (c.readOnly) {
            EXPECT_EQ(f, c.text);
        }
        for (const std::string& s : c.inFile) EXPECT_NE(f.find(s), std::string::npos) << s << "\n---\n" << f;
        for (const std::string& s : c.notInFile) EXPECT_EQ(f.find(s), std::string::npos) << s << "\n---\n" << f;
        if (c.check) c.check();
    }
}

// Values, keys and section names from the file are shown visibly in every
// report and console line: no control byte of the file reaches them.
TEST_F(ModelIniTest, TextsFromTheFileAreShownVisibly) {
    const std::string p = dir.string() + "/m";
    const struct {
        const char* name;
        std::string text;
        std::string report;
    } cases[] = {
        {"int", std::string(kRelease) + "[DEFAULTS]\nNITER=1\x1b[31mX\n",
         p + ".ini [DEFAULTS] NITER=1\\x1b[31mX: not a number"},
        {"double", std::string(kRelease) + "[DEFAULTS]\nEPS=0.1\x1b\xc2\xa0\n",
         p + ".ini [DEFAULTS] EPS=0.1\\x1b\\u00a0: not a number"},
        {"number format", std::string(kRelease) + "[LA]\nFMT_ANZAHL=%s\x1b[0m\n",
         p + ".ini [LA] FMT_ANZAHL=%s\\x1b[0m: invalid number format"},
        {"release", "[METHODE]\nRELEASE=2.1\x1b\n",
         p + ".ini verlangt Release 2.1\\x1b, das Programm ist Release 2.1.7"},
        {"switch letter", std::string(kRelease) + "NEUBAU=\x1b" "1\n",
         p + ".ini [METHODE] NEUBAU=\\x1b1 replaced by NEUBAU=D1"},
        {"switch number", std::string(kRelease) + "NEUBAU=D1\x1b\n", p + ".ini [METHODE] NEUBAU=D1\\x1b: not a number"},
        {"double entry", std::string(kRelease) + "[DEFAULTS]\nNITER=5\nNITER=7\x1b\n",
         "double entry [DEFAULTS]NITER=5 NITER=7\\x1b"},
        {"unknown key", std::string(kRelease) + "[X\x1b]\nK\x1b=v\x1b\n",
         "[X\\x1b]K\\x1b=v\\x1b obsolete entry removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.text, false);
        const std::string r = reports();
        EXPECT_NE(r.find(c.report), std::string::npos) << r;
        EXPECT_EQ(r.find('\x1b'), std::string::npos) << r;
    }
}

// The read-only load of a writable file takes the defaults of missing keys
// and leaves the file byte for byte as it was, with no ".bak" beside it.
TEST_F(ModelIniTest, ReadOnlyLoadNeverWrites) {
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"years only", "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\n", 0},
        {"repairs left undone", "[X]\n[DEFAULTS]\nSTARTJAHR=2021\nstartjahr=1999\nENDJAHR=2022\n[METHODE]\n"
                                "NAG=92\nNEUBAU=d2\nFOO=1\n",
         0},
        {"not a number", "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\n[METHODE]\nNTYA=x\n", 1},
        {"out of range", "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\nSUMTOL=-1\n", 1},
        {"not finite", "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\nEPS=nan\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "m.ini.bak");
        EXPECT_EQ(load(c.text, false, "2.1.7", "C", true), c.result);
        EXPECT_EQ(file(), c.text);
        EXPECT_FALSE(fs::exists(dir / "m.ini.bak"));
        EXPECT_EQ(reports().find("added"), std::string::npos) << reports();
        EXPECT_EQ(C.STARTJAHR, 2021);
        EXPECT_EQ(C.ENDJAHR, 2022);
        EXPECT_EQ(C.NBG, 2);
    }
    EXPECT_EQ(C.NAG, 100);
    ASSERT_EQ(load(cases[1].text, false, "2.1.7", "C", true), 0);
    EXPECT_EQ(C.NAG, 92);
    EXPECT_EQ(methodeD(), 2);
}

// A write-protected file cannot take a missing key: one warning names the
// file and the key with the default the load takes, and the load goes on.
// The read-only load of a writable file (which the forecast will repair)
// names nothing.
TEST_F(ModelIniTest, WriteProtectedFileNamesItsMissingKeys) {
    ASSERT_EQ(load(std::string(kRelease) + "[DEFAULTS]\nNITER=7\nEPS=0.5\n[LA]\nFMT_RATE=%.3f\n[METHODE]\nNEUBAU=D2\n",
                   false),
              0);
    std::string complete = file();
    for (const char* key : {"NITER=7\n", "EPS=0.5\n", "FMT_RATE=%.3f\n", "NEUBAU=D2\n"}) {
        const std::size_t at = complete.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        complete.erase(at, std::strlen(key));
    }
    const std::string p = dir.string() + "/m.ini";
    ASSERT_EQ(load(complete, true), 0);
    EXPECT_EQ(reports(), "!w" + p + " [LA] missing key FMT_RATE; the file is write-protected, the run takes FMT_RATE=%.6f\n"
                         "!w" + p + " [DEFAULTS] missing key NITER; the file is write-protected, the run takes NITER=100\n"
                         "!w" + p + " [DEFAULTS] missing key EPS; the file is write-protected, the run takes EPS=0.0001\n"
                         "!w" + p + " [METHODE] missing key NEUBAU; the file is write-protected, the run takes NEUBAU=D0\n");
    EXPECT_EQ(file(), complete);
    EXPECT_EQ(C.NITER, 100);
    EXPECT_EQ(C.EPS, 0.0001);
    EXPECT_EQ(C.numberFormats[2], "%.6f");
    EXPECT_EQ(methodeD(), 0);
    ASSERT_EQ(load(complete, false, "2.1.7", "C", true), 0);
    EXPECT_EQ(reports(), "");
}

TEST_F(ModelIniTest, AfterARepairTheLoadIsQuietAndTheFileStable) {
    ASSERT_EQ(load(std::string(kRelease) + "[FOO]\nbar=1\n", false), 0);
    const std::string repaired = file();
    // The emptied section goes at the next load; after that nothing changes.
    ASSERT_EQ(load(repaired, false), 0);
    EXPECT_NE(reports().find("[FOO] obsolete empty section removed"), std::string::npos);
    const std::string clean = file();
    ASSERT_EQ(load(clean, false), 0);
    EXPECT_EQ(reports(), "");
    EXPECT_EQ(file(), clean);
}

TEST_F(ModelIniTest, ReleaseMustBeginTheApplicationRelease) {
    struct R {
        const char* model;
        const char* app;
        int result;
    } cases[] = {{"2.1", "2.1.7", 0}, {"2.1", "12.1", 1}, {"", "12.1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.app);
        EXPECT_EQ(load(std::string("[METHODE]\nRELEASE=") + c.model + "\n", true, c.app), c.result);
        if (c.result) {
            EXPECT_NE(reports().find(dir.string() + "/m.ini verlangt Release 2.1, das Programm ist Release 12.1"),
                      std::string::npos)
                << reports();
            EXPECT_EQ(C.NAG, 0);  // sizes are not read after a mismatch
        } else {
            EXPECT_EQ(C.NAG, 100);
        }
    }
}

TEST_F(ModelIniTest, NumbersTakeThePointOrTheLocaleDecimalCharacter) {
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    for (const char* eps : {"0.001", "0,001", " 1e-3 "}) {
        SCOPED_TRACE(eps);
        ASSERT_EQ(load(std::string(kRelease) + "[DEFAULTS]\nEPS=" + eps + "\n", false, "2.1.7", "de_DE.UTF-8"), 0)
            << reports();
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        EXPECT_DOUBLE_EQ(C.EPS, 0.001);
        EXPECT_NE(file().find(std::string("EPS=") + eps + "\n"), std::string::npos) << file();  // as written
        // Defaults are written with a point whatever the locale.
        EXPECT_NE(file().find("SUMTOL=0.001\n"), std::string::npos) << file();
    }
}

}  // namespace

namespace {

// Before its first change a load keeps the file as it was in "m.ini.bak"
// (replacing an older one); every key added or removed is one console line.
TEST_F(ModelIniTest, RepairKeepsTheFileAsItWasAndNamesEveryChange) {
    const std::string typo = std::string(kRelease) + "[DEFAULTS]\nSTARTJAHR=2025\nENDJHR=2039\n";
    const std::string bak = ini().string() + ".bak";
    ASSERT_EQ(load(typo, false), 0);
    EXPECT_EQ(testutil::slurp(bak), typo);
    const std::string r = reports();
    const std::string name = ini().string();
    for (const std::string& line : {"!w" + name + ": ENDJAHR=2025 added (default)\n",
                                    "!w" + name + ": ENDJHR removed (unknown key)\n",
                                    "!w" + name + ": NEUBAU=D0 added (default)\n"})
        EXPECT_NE(r.find(line), std::string::npos) << line << r;
    EXPECT_EQ(C.ENDJAHR, 2025);
    // A load that changes nothing leaves the backup alone; the next repair replaces it.
    const std::string repaired = file();
    ASSERT_EQ(load(repaired, false), 0);
    EXPECT_EQ(testutil::slurp(bak), typo);
    ASSERT_EQ(load(repaired + "[X]\nY=1\n", false), 0);
    EXPECT_EQ(testutil::slurp(bak), repaired + "[X]\nY=1\n");
    EXPECT_NE(reports().find(": Y removed (unknown key)"), std::string::npos);
    // Without its backup the file is not repaired.
    fs::remove(bak);
    fs::create_directory(bak);
    ASSERT_EQ(load(typo, false), 0);
    EXPECT_EQ(file(), typo);
    EXPECT_NE(reports().find("!w" + bak + ": "), std::string::npos) << reports();
    EXPECT_NE(reports().find(name + " is not repaired"), std::string::npos) << reports();
    EXPECT_EQ(reports().find("added (default)"), std::string::npos);
    // The backup holds the bytes as they were: a byte-order mark, every kind
    // of line end and none after the last line.
    fs::remove_all(bak);
    const std::string odd = "\xEF\xBB\xBF[METHODE]\r\nRELEASE=2.1\r[DEFAULTS]\nENDJHR=2039";
    ASSERT_EQ(load(odd, false), 0);
    EXPECT_EQ(testutil::slurp(bak), odd);
}

// A file that cannot be read whole leaves no backup of a part of it and is
// not repaired.
TEST_F(ModelIniTest, AnUnreadableFileKeepsNoBackup) {
    setRelease("", "C");
    setProtDir(dir.string() + "/", "m", 1, 0);
    fs::create_directory(dir / "u.ini");  // opened, never read
    ModelIni m{dir.string() + "/", "u"};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(iniRepair(m, "METHODE", "NEUBAU", "D2", "NEUBAU=D2 added"));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "u.ini.bak"));
    EXPECT_NE(reports().find("!w" + (dir / "u.ini").string() + ": Is a directory; the file is not repaired"),
              std::string::npos)
        << reports();
}

// A model INI that does not read whole is never repaired or taken for one
// without the keys it holds: a NUL byte (a UTF-16 file among them) stops the
// load naming file and line, whether the file is writable, write-protected
// or only read, and the file stays byte for byte as it was, with no backup.
TEST_F(ModelIniTest, ANulByteStopsTheLoadAndTheFileStaysAsItWas) {
    using namespace std::string_literals;
    const std::string name = ini().string();
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"in a key name", std::string(kRelease) + "[DEFAULTS]\nD\0IFF_G=13\n"s,
         name + ", Zeile 4: \"D\\x00IFF_G=13\": NUL byte in the line"},
        {"after an unknown key's value", std::string(kRelease) + "[X]\r\nX=1\0\r\n"s,
         name + ", Zeile 4: \"X=1\\x00\": NUL byte in the line"},
        {"UTF-16", "\xff\xfe[\0M\0]\0\n\0"s, name + ", Zeile 1: \"\\xff\\xfe[\\x00M\\x00]\\x00\": NUL byte in the line"},
    };
    const struct {
        const char* name;
        bool readOnly, onlyRead;
    } modes[] = {{"writable", false, false}, {"write-protected", true, false}, {"only read", false, true}};
    for (const auto& c : cases)
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
            fs::remove(dir / "m.ini.bak");
            EXPECT_EQ(load(c.text, mode.readOnly, "2.1.7", "C", mode.onlyRead), 1);
            EXPECT_EQ(reports(), c.shown + "\n");
            EXPECT_EQ(file(), c.text);
            EXPECT_FALSE(fs::exists(dir / "m.ini.bak"));
        }
}

// A text value has at most 1023 bytes: a longer one is refused naming the
// key and the limit, never cut inside a character, and the file keeps it.
TEST_F(ModelIniTest, ATextValueOverItsLimitIsRefused) {
    std::string umlauts;
    for (int i = 0; i < 600; ++i) umlauts += "\xc3\xa4";
    const std::string edge(1023, 'z');
    const std::string p = dir.string() + "/m";
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        EXPECT_EQ(load(std::string(kRelease) + "[ZR]\nZRGEM=" + umlauts + "\nGKZ=" + edge + "\n", readOnly), 1);
        std::string shown;
        for (int i = 0; i < 100; ++i) shown += "\xc3\xa4";
        EXPECT_NE(reports().find(p + ".ini [ZR] ZRGEM=" + shown + "…: longer than 1023 bytes\n"), std::string::npos)
            << reports();
        EXPECT_EQ(reports().find("GKZ="), std::string::npos) << reports();
        EXPECT_EQ(C.ZRGEM, "zr_gem");
        EXPECT_EQ(C.GKZ, edge);
        EXPECT_NE(file().find("ZRGEM=" + umlauts + "\n"), std::string::npos);
    }
}

// A key that the file lacks takes its default from constant.csv; a default
// that its key would refuse in the file (no number format, no number of the
// key's type, not finite, out of the key's range), an absent one too, is
// refused naming constant.csv, its line and the constant, and never written
// into the file. A bound of a key is taken whatever the file holds.
TEST_F(ModelIniTest, ADefaultFromConstantsIsCheckedBeforeItIsWritten) {
    const std::string constants = testutil::slurp(VORANT_SOURCE_DIR "/App/constant.csv");
    const std::string csv = "./App/constant.csv";
    const struct {
        std::string line, as;  // of constant.csv, with its line end
        std::string key;       // the key it is the default or bound of
        std::string said;      // after the file and the line
    } cases[] = {
        {"FMT_ANZAHLdef;%.2f\n", "FMT_ANZAHLdef;%.2f\x1b[31m\n", "FMT_ANZAHL",
         ": \"FMT_ANZAHLdef;%.2f\\x1b[31m\": FMT_ANZAHLdef: invalid number format (the default of [LA] FMT_ANZAHL)"},
        {"NITERdef;100\n", "NITERdef;abc\n", "NITER",
         ": \"NITERdef;abc\": NITERdef: not a whole number (the default of [DEFAULTS] NITER)"},
        {"NITERdef;100\n", "NITERdef;-5\n", "NITER",
         ": \"NITERdef;-5\": NITERdef: not within 0 .. inf (the default of [DEFAULTS] NITER)"},
        {"EPSdef;0.0001\n", "EPSdef;0,0001\n", "EPS",
         ": \"EPSdef;0,0001\": EPSdef: not a number (the default of [DEFAULTS] EPS)"},
        {"SCEdef;1\n", "SCEdef;inf\n", "SCE", ": \"SCEdef;inf\": SCEdef: not a finite number (the default of [DEFAULTS] SCE)"},
        {"SUMTOLdef;0.001\n", "SUMTOLdef;\n", "SUMTOL",
         ": \"SUMTOLdef;\": SUMTOLdef: not a number (the default of [DEFAULTS] SUMTOL)"},
        {"GPdef;0.514\n", "GPdef;abc\n", "GP", ": \"GPdef;abc\": GPdef: not a number (the default of [METHODE] GP)"},
        {"GPdef;0.514\n", "GPdef;1.5\n", "GP", ": \"GPdef;1.5\": GPdef: not within 0 .. 1 (the default of [METHODE] GP)"},
        {"GPARdef;0\n", "GPARdef;2e30\n", "GPAR",
         ": \"GPARdef;2e30\": GPARdef: not within -1e+30 .. 1e+30 (the default of [METHODE] GPAR)"},
        {"GPARmax;1e+30\n", "GPARmax;nan\n", "",
         ": \"GPARmax;nan\": GPARmax: not a number (the upper bound of [METHODE] GPAR)"},
        // No line to name: the file and the constant.
        {"NITERdef;100\n", "", "NITER", ": NITERdef missing (the default of [DEFAULTS] NITER)"},
    };
    fs::remove(dir / "App");
    fs::create_directory(dir / "App");
    for (const auto& c : cases)
        for (bool readOnly : {false, true}) {
            SCOPED_TRACE(c.as + (readOnly ? "read-only" : "writable"));
            std::string text = constants;
            const std::size_t at = text.find(c.line);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, c.line.size(), c.as);
            std::ofstream(dir / "App" / "constant.csv", std::ios::binary) << text;
            const long line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
            const std::string place = c.as.empty() ? csv : csv + ", Zeile " + std::to_string(line);
            constantTable.clear();  // a key the file no longer holds is gone
            EXPECT_EQ(load(kRelease, readOnly), 1);
            EXPECT_NE(reports().find(place + c.said + "\n"), std::string::npos) << reports();
            // Said once: no conversion warning besides.
            EXPECT_EQ(reports().find("constant.csv"), reports().rfind("constant.csv")) << reports();
            if (!c.key.empty()) {
                EXPECT_EQ(file().find("\n" + c.key + "="), std::string::npos) << file();
            }
            // The file's own value needs no default; a bound it always needs.
            EXPECT_EQ(load(std::string(kRelease) + "GP=0.5\nGPAR=0\n[LA]\nFMT_ANZAHL=%.1f\n[DEFAULTS]\nNITER=7\nEPS=0.1\n"
                           "SCE=1\nSUMTOL=0.1\n", readOnly),
                      c.key.empty() ? 1 : 0)
                << reports();
        }
}

// With the protocol open every fault that fails the load is an error on
// the page, counted there, and on the console once; the load reads on.
TEST_F(ModelIniTest, AFaultThatFailsTheLoadIsAnErrorOnThePage) {
    const std::string p = dir.string() + "/m";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> errors;
    } cases[] = {
        {"out of range", std::string(kRelease) + "NAG=0\n[DEFAULTS]\nNITER=-5\n",
         {p + ".ini: Wert -5 von NITER außerhalb des gültigen Bereichs [0 .. inf]",
          p + ".ini: Wert 0 von NAG außerhalb des gültigen Bereichs [1 .. 1000]"}},
        {"not a number", std::string(kRelease) + "[DEFAULTS]\nEPS=0,001\n", {p + ".ini [DEFAULTS] EPS=0,001: not a number"}},
        {"number format", std::string(kRelease) + "[LA]\nFMT_RATE=%5r\n", {p + ".ini [LA] FMT_RATE=%5r: invalid number format"}},
        {"switch", std::string(kRelease) + "NEUBAU=D9\n",
         {p + ".ini: Variante 9 (D) von NEUBAU außerhalb des gültigen Bereichs [0 .. 2]"}},
        {"release", "[METHODE]\nRELEASE=3\n", {p + ".ini verlangt Release 3, das Programm ist Release 2.1.7"}},
        {"text over its limit", std::string(kRelease) + "[ZR]\nZRGEM=" + std::string(1024, 'z') + "\n",
         {p + ".ini [ZR] ZRGEM=" + std::string(200, 'z') + "…: longer than 1023 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protResetState();
        resetMessageState();
        resetModellForTest();
        setRelease("2.1.7", "C");
        std::ofstream(ini(), std::ios::binary) << c.text;
        C.datenVerzeichnis = dir.string() + "/";
        C.version = "m";
        setProtDir(C.datenVerzeichnis, "m", 1, 0);
        fs::create_directories(dir / "m" / "prot");
        ASSERT_EQ(protOpen((dir / "m" / "prot" / "index.html").string(), nullptr), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(mkvers(), 1);
        const std::string console = testing::internal::GetCapturedStdout();
        closeProtFile();
        const std::string page = testutil::slurp(dir / "m" / "prot" / "index.html");
        EXPECT_EQ(messageCount(MSG_ERROR), static_cast<int>(c.errors.size()));
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            EXPECT_NE(page.find("class=error>Fehler " + n + ": " + c.errors[i] + "</span>"), std::string::npos) << page;
            EXPECT_EQ(page.find(">" + c.errors[i] + "<br>"), std::string::npos) << page;
            std::size_t shown = 0;
            for (std::size_t at = console.find(c.errors[i] + "\n"); at != std::string::npos;
                 at = console.find(c.errors[i] + "\n", at + 1))
                ++shown;
            EXPECT_EQ(shown, 1u) << console;
        }
    }
}

TEST_F(ModelIniTest, AFailedWriteIsReported) {
    setRelease("", "C");
    setProtDir(dir.string() + "/", "m", 1, 0);
    ModelIni m{dir.string() + "/missing/", "m"};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(iniUpdate(m, "METHODE", "NEUBAU", "D2"));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(reports().find("!wupdate " + dir.string() + "/missing/m [METHODE] NEUBAU=D2: "), std::string::npos)
        << reports();
}

}  // namespace
