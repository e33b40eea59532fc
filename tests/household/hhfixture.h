// Household tests: a run folder with settings, a fresh protocol state, a
// small dictionary and an open main page.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../quotedcells.h"
#include "../testutil.h"
#include "household/hhglobal.h"
#include "household/hhprot.h"
#include "household/hhquoten.h"
#include "household/hhtabelle.h"
#include "report/dict.h"

namespace hhtest {

// Text ids that are absent here appear in brackets on the page, which a test may rely on: the
// residence factor case looks for "[hh_SWBB]". Adding an entry can therefore change expected
// output.
inline const char* kDict =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data-dictionary>\n"
    "<k id=\"warning\">Warnung</k>\n<k id=\"warnings\">Warnungen</k>\n<k id=\"hh_runtime\">Laufzeit</k>\n"
    "<k id=\"error\">Fehler</k>\n<k id=\"errors\">Fehler</k>\n"
    "<k id=\"hh_hB1_2\">Kinder</k>\n<k id=\"hh_h2a\">Haushalte nach Gr&#246;&#223;e</k>\n"
    "<k id=\"hh_hB1_1\">Haushalte und Personen</k>\n<k id=\"hh_h1\">Personen</k>\n"
    "<k id=\"hh_divisionZero\">Division durch Null</k>\n<k id=\"hh_replacement\">Ersatzwert</k>\n"
    "<k id=\"hh_T\">Tabelle %s</k>\n<k id=\"hh_Q12\">Quote Q12 (Alter %d bis %d)</k>\n"
    "</data-dictionary>\n";

// The household code works through globals, so SetUp builds them afresh and TearDown clears them
// again. A derived fixture calls this SetUp first and this TearDown last.
class HhTest : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::resetAppSettings();
        dir = testutil::testDir();
        opt.Directory = dir.string() + "/";
        opt.Prognose = 0;
        // hhOpt points at the member, so a change to opt in a test takes effect at once; TearDown
        // clears the pointer before opt goes away.
        hhOpt = &opt;
        hhResetProtState();
        hhResetTabState();
        quotenPhase = 0;
        qCsvFile = nullptr;
        qKopie.reset();
        DD::clear();
        DD::setEcho(nullptr, 0);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(kDict, f);
        // Writing leaves the position at the end; without the rewind the loader would read
        // nothing.
        std::rewind(f);
        DD::loadStream(f, "de");
        std::fclose(f);
        hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
        exitCode = 0;
    }
    void TearDown() override {
        // The page may already be closed and the pointer null after hauptSeite.
        if (hhProt) std::fclose(hhProt);
        hhProt = nullptr;
        if (qCsvFile) std::fclose(qCsvFile);
        qCsvFile = nullptr;
        qKopie.reset();
        quotenPhase = 0;
        hhResetProtState();
        hhResetTabState();
        hhOpt = nullptr;
        G2T.reset();
        DD::clear();
        exitCode = 0;
        testutil::resetAppSettings();
    }
    // Application INI with the CSV section csv, read as at start.
    static void appIni(const std::string& csv) {
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before readAppIni opens it.
        std::ofstream(std::string(os::appDataDir()) + "/vorant.ini")
            << "[DEFAULTS]\nRelease=R1.0\n[CSV]\nLaendereinstellung=C\n" << csv;
        readAppIni("test");
    }
    // Closes the main page and returns it.
    std::string hauptSeite() {
        // Closing flushes the page before it is read. The null pointer keeps TearDown from closing
        // it twice; a test that goes on writing must open the page again.
        std::fclose(hhProt);
        hhProt = nullptr;
        return testutil::slurp(dir / "Quoten" / "index.html");
    }
    std::string seite(const char* name) { return testutil::slurp(dir / "Quoten" / "p" / name); }

    std::filesystem::path dir;
    HhprogOptionen opt;
};

}  // namespace hhtest
