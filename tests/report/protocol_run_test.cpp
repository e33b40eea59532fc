// A small run writes its protocol: headings, messages, trace regions, console
// lines and file entries. The pages are compared with expected files (elapsed
// times masked) and checked with tidy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/os.h"
#include "model/modell.h"
#include "model/options.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"
#include "testdict.h"

namespace fs = std::filesystem;

namespace {

// Paths below the run folder. The expected file is looked up by its bare name, so two pages must
// not share one. prot.tmp lies beside the prot folder, not in it, and holds plain text.
const char* const kPages[] = {"prot/index.html", "prot/inp.htm", "prot/out.htm", "prot.tmp"};

using testutil::slurp;

fs::path expectedDir() { return fs::path(VORANT_TEST_DATA) / "report" / "fixtures" / "protocol"; }

// The entries are printf formats that "@key;" in a call pulls in, so the call's arguments must fit
// them: "@read;" with 12 and "bev2021.csv" gives "12 Zeilen aus bev2021.csv gelesen".
const char* const dictText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data-dictionary>\n"
    "<k id=\"protocol\">Protokoll</k><k id=\"inputFiles\">Eingabedateien</k>"
    "<k id=\"outputFiles\">Ausgabedateien</k>"
    "<k id=\"none\">Meldung</k><k id=\"hint\">Hinweis</k><k id=\"warning\">Warnung</k><k id=\"error\">Fehler</k>"
    "<k id=\"run\">Prognoselauf</k><k id=\"period\">Periode %d</k><k id=\"deaths\">Sterbef\xC3\xA4lle</k>"
    "<k id=\"read\">%d Zeilen aus %s gelesen</k>"
    "<k id=\"low\">Sterberate %g unter %g in &quot;%s&quot;</k>"
    "</data-dictionary>\n";

// Writes the run into root/run and returns the run folder; logPath: where
// "log.htm" went, empty when the log was off.
fs::path writeRun(const fs::path& root, fs::path& logPath) {
    fs::remove_all(root);
    fs::create_directories(root);
    fs::path css = root / "style.css";
    std::ofstream(css) << "body { font-family: sans-serif; }\n.warning { background: yellow; }\n";

    // Dictionary, options, message counts and protocol state belong to the process, so whatever an
    // earlier test left is cleared before the run starts.
    testdict::load(dictText);
    clearOptionsForTest();
    resetMessageState();
    protResetState();

    // The application data directory is fixed by the first use in a process;
    // the log is written only when that lies in a temporary folder.
    fs::path appData = os::appDataDir();
    // rfind with start position 0 can match at the very beginning or not at all, which makes this
    // a test for the prefix.
    bool testFolder = appData.string().rfind(fs::temp_directory_path().string(), 0) == 0;
    logPath = testFolder ? appData / "log.htm" : fs::path();
    // A log kept from before would put older lines between its <pre> and the two lines checked at
    // the end.
    if (testFolder) fs::remove(logPath);

    C.AUSGABE_PROTOKOLL = 2;
    setProtDir(root.string() + "/", "run", 2, testFolder ? 1 : 0);
    // protOpen does not create the prot folder, and protPath needs the folder set by setProtDir,
    // hence this order.
    fs::create_directories(root / "run" / "prot");
    EXPECT_EQ(protOpen(protPath("index.html"), css.c_str()), 0);
    openProtInpOut();
    setOption("$STACK", 1);

    testing::internal::CaptureStdout();
    traceInit("VORCOR");
    protHeading(1, "@run;", "@run; %s", "M\xC3\xBCnchen & Umland");
    {
        // A TraceScope lasts to the end of its block, so the braces set the nesting: RKPRO holds
        // 2021, which holds RKPAG. Moving a brace moves the end of a region in the pages.
        TraceScope run("RKPRO");
        protInputFile("daten/bev2021.csv", "");
        protInputFile("daten/reftyp.csv", "/srv/daten/mein <modell>/reftyp.csv");
        protLine(1, "@read;", 12, "bev2021.csv");
        {
            TraceScope period(2021);
            protHeading(2, "Periode", "@period;", 2021);
            {
                TraceScope step("RKPAG");
                protHeading(3, nullptr, "@deaths;");
                message(MSG_HINT, "@low;", 0.05, 0.1, "<Altstadt>");
                message(MSG_WARNING, "%s: %d: %s", "strb2021.csv", 7, "1;2;x<3");
                protLine(2, "<b>%s</b> %d", "Summe", 42);
                protLine(3, "not shown at level 2");
                protLine(0, "@period; fertig", 2021);
            }
            protOutputFile("gem2021.csv");
            // An error message is written first and then thrown as std::runtime_error. Catching it
            // here lets the run go on to the closing heading.
            try {
                message(MSG_ERROR, "@deaths;: %s", "Datei <strb2021.csv> fehlt");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "");
            }
        }
    }
    protHeading(1, "Ende", "Ende: %d %s, %d %s", messageCount(MSG_WARNING), DD::getKey("warning"),
                messageCount(MSG_ERROR), DD::getKey("error"));
    closeProtFile();
    testing::internal::GetCapturedStdout();

    // Leaves the process as the next test expects it; the level in C is global too and goes back
    // to 0.
    protResetState();
    resetMessageState();
    clearOptionsForTest();
    C.AUSGABE_PROTOKOLL = 0;
    DD::clear();
    return root / "run";
}

// Elapsed times of trace regions vary from run to run.
std::string maskTimes(const std::string& text) {
    // Matches a blank, a number and the s before </span>, with exponents allowed: both "
    // 0.25s</span>" and " 1.2e-05s</span>" become " <t>s</span>". Other numbers on the page stay
    // and are compared.
    static const std::regex seconds(" [0-9][0-9.e+-]*s</span>");
    return std::regex_replace(text, seconds, " <t>s</span>");
}

// The run is written once for the suite and its paths are kept in static members. The tests just
// read the pages, so they can run in either order.
class ProtocolRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = testutil::processDir() / "ProtocolRun";
        run_ = writeRun(root_, logPath_);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    static fs::path root_, run_, logPath_;
};

fs::path ProtocolRun::root_, ProtocolRun::run_, ProtocolRun::logPath_;

TEST_F(ProtocolRun, PagesMatchExpectedFiles) {
    for (const char* page : kPages) {
        SCOPED_TRACE(page);
        fs::path expected = expectedDir() / fs::path(page).filename();
        ASSERT_TRUE(fs::exists(expected));
        // The expected files already hold the masked form, so the fresh page alone is masked.
        EXPECT_EQ(maskTimes(slurp(run_ / page)), slurp(expected));
    }
    // The log holds the error and the level-0 line, as the console got them.
    ASSERT_FALSE(logPath_.empty()) << "the application data directory is no test folder";
    std::string log = slurp(logPath_);
    // The <pre> directly before the first line also shows that the headings, the hint and the
    // warning left nothing in the log.
    EXPECT_TRUE(log.ends_with("<pre>Periode 2021 fertig\nSterbef\xC3\xA4lle: Datei &lt;strb2021.csv&gt; fehlt\n")) << log;
}

TEST_F(ProtocolRun, PagesPassTidy) {
    if (!fs::exists("/usr/bin/tidy")) GTEST_SKIP() << "tidy is not installed";
    for (const char* page : kPages) {
        if (fs::path(page).extension() == ".tmp") continue;
        SCOPED_TRACE(page);
        // popen reads standard output alone, so the error stream, where tidy writes its report, is
        // led into it.
        std::string cmd = "/usr/bin/tidy -q -e '" + (run_ / page).string() + "' 2>&1";
        std::FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string report;
        char buf[512];
        // Read to the end before pclose, so that a long report cannot block tidy on a full pipe.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) report.append(buf, n);
        int status = pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << report;
        // 0: clean, 1: warnings only, 2: errors.
        EXPECT_LT(WEXITSTATUS(status), 2) << report;
        EXPECT_EQ(report.find("Error:"), std::string::npos) << report;
    }
}

}  // namespace
