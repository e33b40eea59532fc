/*
 * Pins down where the application looks for its data and run-time folders, and how INI text
 * becomes numbers, formats and locale settings. Most tests write a small INI under a folder of
 * their own process, call the readers and compare the values, the text on stderr and the list of
 * recorded warnings. Environment, locale, current folder and the settings read are shared by the
 * whole process, so a test that changes one of them has to put it back, through a guard, the
 * fixture's TearDown or an explicit last step. Several cases expect a decimal comma and need the
 * de_DE.UTF-8 locale installed.
 */
#include "base/appini.h"

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os.h"
#include "../testutil.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, because an ofstream makes none and would fail without a word.
// An existing file is replaced whole, so table-driven tests can call this for one path again and
// again. Binary mode keeps the line ends as written.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Saves an environment variable and puts it back.
class EnvGuard {
public:
    // The value is copied at once: the pointer from getenv may become invalid as soon as the test
    // calls setenv for the same variable.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        had_ = v != nullptr;
        if (had_) value_ = v;
    }
    // Runs at scope exit, so the variable also comes back when an assertion leaves the test early.
    // A variable that was unset is removed again, not set to "".
    ~EnvGuard() {
        if (had_) setenv(name_, value_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Pointer only, not a copy: the name must outlive the guard, as the string literals used here
    // do.
    const char* name_;
    // Keeps "unset" apart from "set but empty", which value_ alone could not tell.
    bool had_;
    std::string value_;
};

// The answer comes from the program's path as text plus a look for Data/vorant.ini; the programs
// named here are never created. Folder and program match by their beginnings, "App" and "vorcor":
// <t>/AppVorant/vorcor64.exe loses its last two parts and gives <t>/Data. A path split by '\'
// keeps that separator in the result, as in T\Data. An empty result means no portable layout.
TEST(AppDataDir, PortableLayout) {
    const testutil::TempDir portable("vorant_portable_"), noIni("vorant_noini_");
    const std::string t = portable.path().string();
    // An empty file is enough: the layout depends on the file being there, not on its content.
    writeFile(t + "/Data/vorant.ini", "");
    writeFile(t + "/T\\Data\\vorant.ini", "");  // a '\' path seen as one file name here
    const std::string other = noIni.path().string();
    // Data exists here but holds no INI, so the folder alone must not count as a portable layout.
    fs::create_directories(other + "/Data");
    // Refused, not missing: the layout is taken and its reader names the reason.
    fs::create_directories(t + "/Folder/Data/vorant.ini");
    fs::create_directories(t + "/Loop/Data");
    // The relative target is resolved in the link's own folder, so the link points at itself and
    // opening it fails with a loop error.
    fs::create_symlink("vorant.ini", t + "/Loop/Data/vorant.ini");
    struct Case {
        std::string program;
        std::string expected;
    } cases[] = {
        {t + "/App/vorcor", t + "/Data"},
        {t + "/AppVorant/vorcor64.exe", t + "/Data"},
        {t + "/T\\App\\vorcor.exe", t + "/T\\Data"},
        {t + "/T\\App2\\vorcorX", t + "/T\\Data"},
        {t + "/app/vorcor", ""},        // folder name is case-sensitive
        {t + "/App/Vorcor", ""},        // program name is case-sensitive
        {t + "/App/vorant", ""},
        {t + "/Bin/vorcor", ""},
        {"vorcor", ""},
        {other + "/App/vorcor", ""},    // no vorant.ini in Data
        {t + "/Folder/App/vorcor", t + "/Folder/Data"},
        {t + "/Loop/App/vorcor", t + "/Loop/Data"},
        {t + "/Data/vorant.ini/App/vorcor", ""},  // a file where a folder would be
        {t + "/T\\Bin\\vorcor.exe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(portableDataDir(c.program), c.expected);
    }
}

// XDG_CONFIG_HOME counts only as an absolute path. Unset, empty and "relative" all fall back to
// $HOME/.config, so with HOME=/h they give /h/.config/vorant.
TEST(AppDataDir, PerUserFolder) {
    EnvGuard xdg("XDG_CONFIG_HOME"), home("HOME");
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/x/conf", "/h", "/x/conf/vorant"},
        {nullptr, "/h", "/h/.config/vorant"},
        {"", "/h", "/h/.config/vorant"},
        {"relative", "/h", "/h/.config/vorant"},
    };
    for (const auto& c : cases) {
        // A null entry stands for an unset variable; setenv must not be given a null value.
        if (c.xdg) setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(userDataDir(), c.expected);
    }
}

// The application INI of this process lies in <tmp>/vorant, which each test
// starts without; the settings read from it are put back afterwards.
class AppIniTest : public ::testing::Test {
protected:
    // Removes only the vorant folder. The model folder that some tests make under base stays, so
    // those tests write their INI anew before reading it.
    void SetUp() override {
        base = (testutil::processDir() / "cfg").string();
        iniPath = base + "/vorant/vorant.ini";
        fs::remove_all(base + "/vorant");
    }
    // Settings and recorded warnings live in the process, not in the fixture; without the reset
    // one test's INI would show through in the next.
    void TearDown() override { testutil::resetAppSettings(); }
    std::string base, iniPath;
};

TEST_F(AppIniTest, DataDirIsPerUserFolderAndNotCreated) {
    EXPECT_EQ(std::string(os::appDataDir()), base + "/vorant");
    // Asking for the path must not create the folder. The same check at the end covers the
    // readers, which must leave no trace either when there is no INI.
    EXPECT_FALSE(fs::exists(base + "/vorant"));
    char buf[260];
    EXPECT_EQ(std::string(os::appIniPath(buf, sizeof buf)), iniPath);
    // Without the file every reader falls back to its default.
    readGnuplotIni();
    EXPECT_EQ(plotSaveCmd, 0);
    EXPECT_EQ(plotSaveLog, 1);
    EXPECT_EQ(plotBackground, "#ffffff");
    EXPECT_EQ(os::appIniGetInt("CSV", "BOM", 1), 1);
    EXPECT_FALSE(fs::exists(base + "/vorant"));
}

// An empty separator follows the decimal character: ',' beside a point, ';' beside a comma. A
// given one counts by its first character, so "|x" gives '|', and quotes around it are dropped.
// The locale name ends at ':', so "de_DE.UTF-8:Deutschland" sets de_DE.UTF-8.
TEST_F(AppIniTest, ReadAppIniUnderLocales) {
    struct Case {
        const char* locale;
        const char* separator;
        const char* decimal;
        const char* expectedSeparator;
        const char* localeName;
        bool warning;
    } cases[] = {
        {"C", "", ".", ",", "C", false},
        {"de_DE.UTF-8", "", ",", ";", "de_DE.UTF-8", false},
        {"de_DE.UTF-8:Deutschland", "|x", ",", "|", "de_DE.UTF-8", false},
        {"C:irgendwas", "\";\"", ".", ";", "C", false},
        {"xx_YY.kaputt", "", ".", ",", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Starts each case from the same locale; otherwise the decimal comma of the case before
        // could pass for the result of this one.
        std::setlocale(LC_ALL, "C");
        writeFile(iniPath, std::string("[CSV]\nKommentar=0\nSpaltenname=3\nLaendereinstellung=") + c.locale +
                               "\nSpaltentrennzeichen=" + c.separator + "\n[DEFAULTS]\nRelease=9.4\n");
        // Taken before the read, since a locale that cannot be set must leave the name as it was;
        // a null localeName in the table asks for that comparison.
        std::string before = csvLocale();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(readAppIni("/opt/x/vorant"), 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(csvDecimalChar(), c.decimal);
        EXPECT_STREQ(csvSeparator(), c.expectedSeparator);
        EXPECT_STREQ(csvCommentChar(), "#");
        EXPECT_EQ(std::string(csvLocale()), c.localeName ? c.localeName : before);
        EXPECT_EQ(err.find("xx_YY.kaputt") != std::string::npos, c.warning) << err;
        EXPECT_STREQ(csvLocaleMissing(), c.warning ? c.locale : "");
        EXPECT_STREQ(programPath(), "/opt/x/vorant");
        EXPECT_STREQ(appDir(), "./App/");
        EXPECT_STREQ(releaseName(), "9.4");
        EXPECT_EQ(csvKommentar(), 0);
        EXPECT_EQ(csvSpaltenname(), 3);
        char num[32];
        std::snprintf(num, sizeof num, "%.1f", 2.5);
        // Formatting 2.5 through the C library shows that the locale is in force for the whole
        // process: "2,5" under de_DE, "2.5" under C.
        EXPECT_EQ(num, std::string("2") + c.decimal + "5");
    }
}

// The default serves only a missing key: Text=abc is there and reads as 0, not 5. An integer is
// taken from the first 15 characters, so twelve zeros and 1234567 are cut to twelve zeros and 123,
// giving 123. Text after the digits is ignored, as in 7x.
TEST_F(AppIniTest, GnuplotAndIntegerKeys) {
    writeFile(iniPath,
              "[GNUPLOT]\nsaveCmd=1\nsaveLog=0\nbackground=\"#f0f0f0\"\n"
              "[CSV]\nBOM=0\nASCII=7x\nLong=0000000000001234567\nText=abc\n");
    readGnuplotIni();
    EXPECT_EQ(plotSaveCmd, 1);
    EXPECT_EQ(plotSaveLog, 0);
    EXPECT_EQ(plotBackground, "#f0f0f0");
    struct Case {
        const char* key;
        int dflt;
        int expected;
    } cases[] = {
        {"BOM", 1, 0}, {"ASCII", 1, 7}, {"Long", 0, 123}, {"Text", 5, 0}, {"Missing", 5, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(os::appIniGetInt("CSV", c.key, c.dflt), c.expected) << c.key;
    EXPECT_EQ(os::appIniString("CSV", "Text", "d"), "abc");
    EXPECT_EQ(os::appIniString("CSV", "None", "d"), "d");
}

// A value that is not wholly the number read is named once, with file,
// section, key, text and the number taken; the number stays atoi's. A whole
// number, blanks around it or a sign, and a missing key are read without one.
TEST_F(AppIniTest, IntegerValuesNotWhollyANumberAreNamed) {
    // Range is judged ahead of length: Huge has 20 digits, but its first 15 nines already exceed
    // an int, so it is reported as out of range and held at INT_MAX. Long has 19 characters, stays
    // in range after the cut and is reported for its length. Neg is exactly INT_MIN and passes
    // without a warning.
    writeFile(iniPath, "[R]\nEmpty=\nQuoted=\" \"\nHex=0x1\nTail=12abc\nDot=1.5\nPlus=+7\nMinus= -7 \n"
                       "Blank=\" 8 \"\nBig=99999999999\nHuge=99999999999999999999\nLong=0000000000001234567\n"
                       "Dash=-\nNeg=-2147483648\n");
    const std::string at = iniPath + ": [R] ";
    const struct {
        const char* key;
        int dflt, value;
        std::string warning;  // "" for none
    } cases[] = {
        {"Empty", 3, 0, at + "Empty leer: gelesen als 0"},
        {"Quoted", 20, 0, at + "Quoted leer: gelesen als 0"},
        {"Hex", 1, 0, at + "Hex=\"0x1\" ist keine ganze Zahl: gelesen als 0"},
        {"Tail", 1, 12, at + "Tail=\"12abc\" ist keine ganze Zahl: gelesen als 12"},
        {"Dot", 1, 1, at + "Dot=\"1.5\" ist keine ganze Zahl: gelesen als 1"},
        {"Dash", 1, 0, at + "Dash=\"-\" ist keine ganze Zahl: gelesen als 0"},
        {"Big", 1, INT_MAX, at + "Big=\"99999999999\" liegt außerhalb -2147483648 .. 2147483647: gelesen als 2147483647"},
        {"Huge", 1, INT_MAX, at + "Huge=\"99999999999999999999\" liegt außerhalb -2147483648 .. 2147483647: gelesen als 2147483647"},
        {"Long", 1, 123, at + "Long=\"0000000000001234567\" ist länger als 15 Zeichen: gelesen als 123"},
        {"Plus", 1, 7, ""},
        {"Minus", 1, -7, ""},
        {"Blank", 1, 8, ""},
        {"Neg", 1, INT_MIN, ""},
        {"Missing", 5, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The second pass reads the same key again: the value must be the same, the warning must
        // not be repeated.
        for (const bool again : {false, true}) {
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(os::appIniGetInt("R", c.key, c.dflt), c.value);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), again || c.warning.empty() ? "" : c.warning + "\n");
        }
    }
    // Each once, in order, for a protocol that opens later.
    std::vector<std::string> given;
    for (const auto& c : cases)
        if (!c.warning.empty()) given.push_back(c.warning);
    // Compares the whole vector, so a warning recorded twice by the second pass, or one out of
    // order, fails here.
    EXPECT_EQ(iniReadAsWarnings(), given);
    testutil::resetAppSettings();
    EXPECT_TRUE(iniReadAsWarnings().empty());
}

// The model INI's getters by the same rule; the peek reads without a word.
TEST_F(AppIniTest, ModelIniNumbersNotWhollyANumberAreNamed) {
    // The trailing '/' is needed: the INI path is put together as dir + name + ".ini" with nothing
    // in between.
    const std::string dir = base + "/model/", file = dir + "hhprog.ini";
    // Jung is 130 zeros and a 5. The cut after 127 characters drops the 5, so the value becomes 0.
    writeFile(file, "[HHPROG]\nDSG=\nNBG=0x1\nJung=" + std::string(130, '0') + "5\nEPS=0.5x\nSCE=0x10\nGP=1e999\n"
                    "Alt= 64 \nLF=.25\n");
    const std::string at = file + ": [HHPROG] ";
    ::testing::internal::CaptureStderr();
    // Comes before the table on purpose: NBG must still give its warning there, which shows that a
    // peek does not mark the key as already reported.
    EXPECT_EQ(os::iniPeekInt("HHPROG", "NBG", 2, dir, "hhprog"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Integers and reals differ on hexadecimal text: NBG=0x1 stops at the x and gives 0, while
    // SCE=0x10 is converted to 16 as a real, yet still named as no number. 1e999 overflows to
    // infinity. The two DSG rows must keep their order, since the second expects silence because
    // the first has already spoken.
    const struct {
        const char* key;
        bool real;
        double value;
        std::string warning;
    } cases[] = {
        {"DSG", false, 0, at + "DSG leer: gelesen als 0"},
        {"NBG", false, 0, at + "NBG=\"0x1\" ist keine ganze Zahl: gelesen als 0"},
        {"Jung", false, 0, at + "Jung=\"" + std::string(130, '0') + "5\" ist länger als 127 Zeichen: gelesen als 0"},
        {"Alt", false, 64, ""},
        {"Missing", false, 9, ""},
        {"EPS", true, 0.5, at + "EPS=\"0.5x\" ist keine Zahl: gelesen als 0.5"},
        {"SCE", true, 16, at + "SCE=\"0x10\" ist keine Zahl: gelesen als 16"},
        {"GP", true, HUGE_VAL, at + "GP=\"1e999\" ist keine Zahl: gelesen als inf"},
        {"DSG", true, 0, at + "DSG leer: gelesen als 0"},
        {"LF", true, 0.25, ""},
        {"Missing", true, 9, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ::testing::internal::CaptureStderr();
        if (c.real) {
            EXPECT_EQ(os::iniGetDouble("HHPROG", c.key, 9, dir, "hhprog"), c.value);
        } else {
            EXPECT_EQ(os::iniGetInt("HHPROG", c.key, 9, dir, "hhprog"), c.value);
        }
        // The empty DSG read as a double says the same as read as an int: once.
        const bool said = c.real && std::string(c.key) == "DSG";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning.empty() || said ? "" : c.warning + "\n");
    }
}

// A refused integer format becomes "0", a refused real format becomes "". In the integer format
// '_' stands for a blank, so "_0" gives " 0". A real format may hold one conversion that takes a
// plain double: "%*f" would want a further int, "%Lf" a long double, "%s" and "%n" a pointer, and
// "%f %f" a second number. A null warnedKey demands an empty stderr.
TEST_F(AppIniTest, NumberFormatsAreChecked) {
    struct Case {
        const char* ganzzahl;
        const char* gleitkomma;
        std::string intFormat, floatFormat;
        const char* warnedKey;
    } cases[] = {
        {"_0", "%.3f", " 0", "%.3f", nullptr},
        {"b", "%12r", "b", "%12r", nullptr},
        {"%05", "%r", "%05", "%r", nullptr},
        {"-", "%.2f%%", "-", "", "GleitkommaFormat"},
        {"%x", "%.15g", "0", "%.15g", "GanzzahlFormat"},
        {"0", "%s", "0", "", "GleitkommaFormat"},
        {"0", "%d", "0", "", "GleitkommaFormat"},
        {"0", "%f %f", "0", "", "GleitkommaFormat"},
        {"0", "%*f", "0", "", "GleitkommaFormat"},
        {"0", "%Lf", "0", "", "GleitkommaFormat"},
        {"0", "%n", "0", "", "GleitkommaFormat"},
        {"5l", "", "0", "", "GanzzahlFormat"},
        // Empty or blank, the columns would lose their width.
        {"", "", "0", "", "[CSV] GanzzahlFormat=\"\" is empty; \"0\" is used"},
        {"\" \"", "", "0", "", "[CSV] GanzzahlFormat=\" \" is empty; \"0\" is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ganzzahl) + " / " + c.gleitkomma);
        writeFile(iniPath, std::string("[CSV]\nGanzzahlFormat=") + c.ganzzahl + "\nGleitkommaFormat=" +
                               c.gleitkomma + "\n");
        ::testing::internal::CaptureStderr();
        // Both getters have to run inside the capture, because the warning is written while the
        // format is read.
        EXPECT_EQ(appIniIntFormat(), c.intFormat);
        EXPECT_EQ(appIniFloatFormat(), c.floatFormat);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (c.warnedKey) {
            EXPECT_NE(err.find(c.warnedKey), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // Without the file the same fallbacks apply as for refused formats.
    std::remove(iniPath.c_str());
    EXPECT_EQ(appIniIntFormat(), "0");
    EXPECT_EQ(appIniFloatFormat(), "");
}

TEST_F(AppIniTest, ModelIniThroughDirAndName) {
    std::string dir = base + "/model/";
    writeFile(dir + "v1.ini", "[DEFAULTS]\nSTARTJAHR=2024\nEPS=0.5\n");
    EXPECT_EQ(os::iniGetInt("DEFAULTS", "STARTJAHR", 0, dir, "v1"), 2024);
    EXPECT_EQ(os::iniGetInt("DEFAULTS", "ENDJAHR", 2030, dir, "v1"), 2030);
    EXPECT_EQ(os::iniGetDouble("DEFAULTS", "EPS", 1, dir, "v1"), 0.5);
    EXPECT_EQ(os::iniGetDouble("DEFAULTS", "SCE", 0.25, dir, "v1"), 0.25);
    // From here strtod-style reading expects a comma: "0.5" ends at the point and gives 0. The
    // default for a missing key is not affected and stays 0.25.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // A decimal point under a decimal-comma locale is cut at the point.
    EXPECT_EQ(os::iniGetDouble("DEFAULTS", "EPS", 1, dir, "v1"), 0.0);
    EXPECT_EQ(os::iniGetDouble("DEFAULTS", "SCE", 0.25, dir, "v1"), 0.25);
    // Back to the point before the later read of a real number and before other tests run.
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(os::iniPutString("LA", "FMT_RATE", "%.4f", dir, "v1"), 0);
    // A null value deletes the key, so the read of EPS further down gives its default 1.0 instead
    // of 0.5. Both writes report success as non-zero.
    EXPECT_NE(os::iniPutString("DEFAULTS", "EPS", nullptr, dir, "v1"), 0);
    char buf[64];
    // The return value is the length without the terminating null: 4 for "%.4f".
    EXPECT_EQ(os::iniGetString("LA", "FMT_RATE", "", buf, sizeof buf, dir, "v1"), 4);
    EXPECT_STREQ(buf, "%.4f");
    EXPECT_EQ(os::iniGetDouble("DEFAULTS", "EPS", 1, dir, "v1"), 1.0);
    EXPECT_EQ(os::iniGetInt("DEFAULTS", "STARTJAHR", 0, dir, "missing"), 0);
}

TEST(ListSeparator, FirstCharacterOrLocaleRule) {
    EXPECT_EQ(os::listSeparator("\t;"), '\t');
    EXPECT_EQ(os::listSeparator(""), ',');
    EXPECT_EQ(os::listSeparator(nullptr), ',');
    // An assertion, not an expectation: without this locale the next check means nothing. A failed
    // setlocale leaves the locale unchanged, so leaving early needs no clean-up.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(os::listSeparator(""), ';');
    // Done by hand because this test has no fixture to reset anything after it.
    std::setlocale(LC_ALL, "C");
}

}  // namespace

// The run-time folder: "./App/" first, then beside the executable, then the
// installed one; none of the last two exists beside this test program. A
// file named App is no folder; a link loop is there but refused and ends the
// search.
TEST_F(AppIniTest, RunTimeFolderIsLookedForInOrder) {
    const testutil::TempDir work("vorant_appdir_");
    const fs::path saved = fs::current_path();
    // "./App/" is relative, so the test moves into an empty folder where it alone decides what App
    // is.
    fs::current_path(work.path());
    const std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string();
    // The last two candidates follow from the executable's folder: /x/bin gives /x/bin/App/ and
    // /x/share/vorant/App/.
    const std::vector<std::string> expected = {"./App/", exe + "/App/",
                                               fs::path(exe).parent_path().string() + "/share/vorant/App/"};
    EXPECT_EQ(appDirCandidates(), expected);
    std::vector<std::string> tried;
    EXPECT_FALSE(findAppDir(&tried));
    EXPECT_EQ(tried, expected);
    EXPECT_STREQ(appDir(), "./App/");
    std::ofstream("App") << "a file\n";
    // The same vector is passed again and must still equal the three candidates, so the search
    // replaces its content and does not append.
    EXPECT_FALSE(findAppDir(&tried));
    EXPECT_EQ(tried, expected);
    fs::remove("App");
    fs::create_symlink("App", "App");
    EXPECT_TRUE(findAppDir(&tried));
    EXPECT_EQ(tried, std::vector<std::string>{"./App/"});
    // Removes the link itself without following it; the name must be free before the real folder
    // can be made.
    fs::remove("App");
    fs::create_directory("App");
    EXPECT_TRUE(findAppDir(&tried));
    EXPECT_EQ(tried, std::vector<std::string>{"./App/"});
    EXPECT_STREQ(appDir(), "./App/");
    // Leaves the temporary folder before work is destroyed at the end of the scope, and gives
    // later tests their current folder back.
    fs::current_path(saved);
}
