// Runs of the household tool: wrong calls, a start without phases, a failed start.
#include <regex>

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
    for (std::vector<std::string> args : {std::vector<std::string>{"-x"}, {"-C", "1"}}) {
        std::vector<std::string> all{"hhprog"};
        all.insert(all.end(), args.begin(), args.end());
        Result r = run(VORANT_BIN, all);
        EXPECT_EQ(r.code, 1);
        std::string zeile = "Falscher Aufruf: " + args[0] + (args.size() > 1 ? " " + args[1] : "") + "\n";
        EXPECT_EQ(r.err.rfind(zeile + "hhprog [Optionen]\n -C= Ausgabe Kommentarzeilen in Ausgabedatei\n", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(" -V= Protokollumfang (0-3)\n"), std::string::npos);
        EXPECT_FALSE(gibt("data/Quoten"));
        EXPECT_FALSE(gibt("data/Prognose"));
    }
}

TEST_F(HhprogRun, NoPhasesWritesHeadSettingsAndSummary) {
    writeFile(dir + "/work/data/hhprog.ini", "[HHPROG]\nBerechneQuoten=0\nPrognose=0\n");
    writeFile(dir + "/work/data/Quoten/q.csv", "R02map\n5\nG2T\n1001;;;1\n1002;;;2\nZ02\n20201231\n");
    Result r = run(VORANT_BIN, {"hhprog"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "B Haushaltsprognose\nB4 Ende\n");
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

TEST_F(HhprogRun, EmptyMappingStopsTheQuotaPhase) {
    std::filesystem::create_directories(dir + "/work/data");
    Result r = run(VORANT_BIN, {"hhprog", "-P", "0"});
    EXPECT_EQ(r.code, 1);
    std::string p = lies("data/Quoten/index.html");
    EXPECT_NE(p.find("Warnung 1: Fehlerabbruch: data/reftyp.csv:0 (Abb &apos;&apos;) ung\xc3\xbcltige Abbildung R02/R02U2"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("</div>\n</body>\n</html>\n"), std::string::npos);
    EXPECT_NE(r.err.find("hhprog: Fehlerabbruch, siehe data/Quoten/index.html"), std::string::npos) << r.err;
}

TEST_F(HhprogRun, MissingFilesFailTheStart) {
    Result r = run(VORANT_BIN, {"hhprog", "-Q", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("HHPROG: "), 0u);
    EXPECT_NE(r.err.find(" 1: Fehlerabbruch: Verzeichnis data/ fehlt\n"), std::string::npos) << r.err;
    std::filesystem::create_directories(dir + "/work/data");
    r = run(VORANT_BIN, {"hhprog", "-Q", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lies("data/Prognose/index.html").find("Fehlerabbruch: open data/Quoten/q.csv "), std::string::npos);
}

}  // namespace
