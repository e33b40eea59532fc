/*
 * Checks how readAppIniDefaults fills the global C from vorant.ini and how the two assign helpers
 * treat missing and empty keys. C and the file outlive a single test, so the fixture resets both
 * before and after each one. A test writes the ini text first, then reads it, then looks at C.
 */
#include "model/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/modell.h"
#include "../testutil.h"

namespace {

namespace fs = std::filesystem;

class AppIniDefaults : public testing::Test {
protected:
    void SetUp() override {
        resetModellForTest();
        // Removing a file that is not there is no error, so this also works before the first
        // writeIni.
        fs::remove(iniPath());
    }
    void TearDown() override {
        fs::remove(iniPath());
        resetModellForTest();
    }

    static fs::path iniPath() { return testutil::processDir() / "cfg" / "vorant" / "vorant.ini"; }
    // Replaces the whole file on a second call. An ofstream creates no folders, so cfg/vorant must
    // already exist.
    static void writeIni(const std::string& text) {
        std::ofstream(iniPath(), std::ios::binary) << text;
    }
};

TEST_F(AppIniDefaults, MissingFileGivesDefaults) {
    readAppIniDefaults();
    EXPECT_EQ(C.directoryRoh, "");
    EXPECT_EQ(C.datenVerzeichnis, "");
    EXPECT_EQ(C.version, "");
    EXPECT_EQ(C.intFormatSetting, "0");
    EXPECT_EQ(C.floatFormatSetting, "");
    EXPECT_EQ(C.logFile, 1);
}

TEST_F(AppIniDefaults, ReadsEveryKey) {
    // Blanks around the equals sign and the quotes around v1 are dropped, and the underscore in _0
    // is read as a blank, giving " 0". The value logfile=0 differs from the default 1, so a key
    // that was not read would show.
    writeIni("[DEFAULTS]\nDirectory = /daten/M\xC3\xA4rz/\nVersion=\"v1\"\n"
             "[CSV]\nGanzzahlFormat=_0\nGleitkommaFormat=%.3f\n[TRACE]\nlogfile=0\n");
    readAppIniDefaults();
    EXPECT_EQ(C.directoryRoh, "/daten/M\xC3\xA4rz/");
    EXPECT_EQ(C.datenVerzeichnis, "/daten/M\xC3\xA4rz/");  // paths keep their UTF-8 bytes
    EXPECT_EQ(C.versionRoh, "v1");
    EXPECT_EQ(C.version, "v1");
    EXPECT_EQ(C.intFormatSetting, " 0");
    EXPECT_EQ(C.floatFormatSetting, "%.3f");
    EXPECT_EQ(C.logFile, 0);
}

TEST_F(AppIniDefaults, DirectoryAndVersionReadOnlyWhileEmpty) {
    writeIni("[DEFAULTS]\nDirectory=/a/\nVersion=one\n[CSV]\nGanzzahlFormat=b\n");
    readAppIniDefaults();
    writeIni("[DEFAULTS]\nDirectory=/b/\nVersion=two\n[CSV]\nGanzzahlFormat=-\n[TRACE]\nlogfile=0\n");
    // A filled directoryRoh wins over /b/ in the file, while datenVerzeichnis is derived from it
    // again, which replaces "stale".
    C.directoryRoh = "/set/by/option/";
    C.datenVerzeichnis = "stale";
    readAppIniDefaults();
    EXPECT_EQ(C.directoryRoh, "/set/by/option/");
    EXPECT_EQ(C.datenVerzeichnis, "/set/by/option/");
    EXPECT_EQ(C.versionRoh, "one");
    EXPECT_EQ(C.version, "one");
    EXPECT_EQ(C.intFormatSetting, "-");  // the formats are read again
    EXPECT_EQ(C.logFile, 0);
}

TEST_F(AppIniDefaults, InvalidFormatsFallBackToDefaults) {
    writeIni("[CSV]\nGanzzahlFormat=%s\nGleitkommaFormat=%d %f\n");
    testing::internal::CaptureStderr();
    readAppIniDefaults();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(C.intFormatSetting, "0");
    EXPECT_EQ(C.floatFormatSetting, "");
    EXPECT_NE(err.find("GanzzahlFormat"), std::string::npos);
    EXPECT_NE(err.find("GleitkommaFormat"), std::string::npos);
}

// Each step starts from the value the step before left in out. appIniAssign overwrites it in each
// case, with the default for a missing key but with nothing for a key present without a value;
// appIniAssignIfEmpty fills only an empty target and has no default.
TEST_F(AppIniDefaults, AssignHelpers) {
    writeIni("[S]\nk=value\nempty=\n");
    std::string out = "old";
    appIniAssign("S", "k", "d", out);
    EXPECT_EQ(out, "value");
    appIniAssign("S", "missing", "d", out);
    EXPECT_EQ(out, "d");
    appIniAssign("S", "empty", "d", out);
    EXPECT_EQ(out, "");
    appIniAssignIfEmpty("S", "k", out);
    EXPECT_EQ(out, "value");
    appIniAssignIfEmpty("S", "missing", out);
    EXPECT_EQ(out, "value");
    std::string none;
    appIniAssignIfEmpty("S", "missing", none);
    EXPECT_EQ(none, "");
}

}  // namespace
