// Texts taken from a file or an argument reach the console, prot.tmp and the
// protocol pages with their control and invisible bytes written out: each
// message stays one line and no escape sequence reaches a terminal.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../quotedcells.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;

class VisibleRun : public e2e::RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nDirectory=data/\nVersion=m1\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\n"
                  "Spaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" + work() + "/dst\n[HHPROG]\nDirectory=hh/\n");
        fs::create_directories(work() + "/dst");
        fs::create_directories(work() + "/hh");
    }
    std::string work() const { return dir + "/work"; }
    struct Seen {
        std::string text, shown;  // where, and what it must hold
    };
    // dstmak on its example in the folder "t" + raw: it lists the folder of
    // its records, and names a file it cannot read in its fault.
    void dstmakNamesFolder(const std::string& raw, const std::string& shown, std::vector<Seen>& seen) {
        const std::string w = work();
        fs::copy(VORANT_SOURCE_DIR "/examples/dstmak/data", w + "/t" + raw, fs::copy_options::recursive);
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[CSV]\nSpaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" + w + "/t" + raw + "\n");
        Result r = run(VORANT_BIN, {"dstmak", "list"});
        EXPECT_EQ(r.code, 0) << r.err;
        seen.push_back({e2e::slurp(w + "/t" + raw + "/prot.tmp"), "\n" + w + "/t" + shown + "\n"});
        fs::remove(w + "/t" + raw + "/reftya.csv");
        fs::create_symlink("reftya.csv", w + "/t" + raw + "/reftya.csv");
        r = run(VORANT_BIN, {"dstmak", "makro"});
        EXPECT_EQ(r.code, 1);
        seen.push_back({r.err, "dstmak: Fehler, siehe " + w + "/t" + shown + "/prot.tmp\n"});
        seen.push_back({e2e::slurp(w + "/t" + raw + "/prot.tmp"),
                        "!e " + w + "/t" + shown + "/reftya.csv: " + std::strerror(ELOOP) + "\n"});
    }
    std::string runFolder() const { return work() + "/data/m1"; }
    void writeModel(const std::string& defaults, const std::string& methode, const std::string& more) {
        writeFile(work() + "/data/m1.ini", "[DEFAULTS]\n" + defaults + "STARTJAHR=2020\nENDJAHR=2020\n[METHODE]\n" +
                                               methode + "NAG=3\n" + more);
        writeFile(work() + "/data/reftyp.csv", "#GKZ;Name;TYG;TYS;TYB\n101;Nord;1;1;1\n");
        writeFile(work() + "/data/gem2019.csv", "# start population\n2019;101;1;1;0..2;10\n");
    }
};

TEST_F(VisibleRun, ModelIniTextsOnConsoleInProtTmpAndInThePage) {
    const std::string release = "RELEASE=2.1\n";
    const struct {
        const char* name;
        std::string defaults, methode, more;
        std::string console;  // on the console and in prot.tmp
        std::string page;     // in index.html
    } cases[] = {
        {"int", "NITER=1\x1b[31mX\n", release, "", "data/m1.ini [DEFAULTS] NITER=1\\x1b[31mX: not a number",
         "data/m1.ini [DEFAULTS] NITER=1\\x1b[31mX: not a number"},
        {"double", "EPS=1e-4\x1b\n", release, "", "data/m1.ini [DEFAULTS] EPS=1e-4\\x1b: not a number",
         "data/m1.ini [DEFAULTS] EPS=1e-4\\x1b: not a number"},
        {"number format", "", release, "[LA]\nFMT_ANZAHL=%s<\x1b\n",
         "data/m1.ini [LA] FMT_ANZAHL=%s<\\x1b: invalid number format",
         "data/m1.ini [LA] FMT_ANZAHL=%s&lt;\\x1b: invalid number format"},
        {"number format, bytes after the conversion", "", release, "[LA]\nFMT_ANZAHL=%.2f\x1b[31m\n",
         "data/m1.ini [LA] FMT_ANZAHL=%.2f\\x1b[31m: invalid number format",
         "data/m1.ini [LA] FMT_ANZAHL=%.2f\\x1b[31m: invalid number format"},
        {"number format, no UTF-8", "", release, "[LA]\nFMT_RATE=%.4f\xff\n",
         "data/m1.ini [LA] FMT_RATE=%.4f\\xff: invalid number format",
         "data/m1.ini [LA] FMT_RATE=%.4f\\xff: invalid number format"},
        {"release", "", "RELEASE=2.1\x1b\n", "",
         "data/m1.ini verlangt Release 2.1\\x1b, das Programm ist Release 2.1.7",
         "data/m1.ini verlangt Release 2.1\\x1b, das Programm ist Release 2.1.7"},
        {"switch letter", "", release + "NEUBAU=\x1b" "1\n", "", "m1.ini: NEUBAU=\\x1b1 replaced by NEUBAU=D1",
         "data/m1.ini [METHODE] NEUBAU=\\x1b1 replaced by NEUBAU=D1"},
        {"double entry", "", release + "RELEASE=2\x1b\n", "",
         "m1.ini: RELEASE=2\\x1b removed (double entry)",
         "delete data/m1 double entry [METHODE]RELEASE=2.1 RELEASE=2\\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(runFolder());
        writeModel(c.defaults, c.methode, c.more);
        const Result r = run(VORANT_BIN, {"vorcor"});
        const std::string console = r.out + r.err, tmp = e2e::slurp(runFolder() + "/prot.tmp"),
                          page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(console.find(c.console), std::string::npos) << console;
        EXPECT_NE(tmp.find(c.console), std::string::npos) << tmp;
        EXPECT_NE(page.find(c.page), std::string::npos) << page;
        for (const std::string* text : {&console, &tmp, &page})
            EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    }
}

// The model's name shows its control bytes written out where the run names
// its folder.
TEST_F(VisibleRun, ModelNameWithControlBytesIsShownVisibly) {
    writeModel("", "RELEASE=2.1\n", "");
    const std::string name = "m\x1b[31m1";
    fs::rename(work() + "/data/m1.ini", work() + "/data/" + name + ".ini");
    const Result r = run(VORANT_BIN, {"vorcor", "-v", name});
    const std::string console = r.out + r.err, tmp = e2e::slurp(work() + "/data/" + name + "/prot.tmp");
    for (const std::string* text : {&console, &tmp}) {
        EXPECT_NE(text->find("Prognose data/m\\x1b[31m1\n"), std::string::npos) << *text;
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    }
}

// Without a run-time folder, the folders looked at are listed written out:
// a program in a folder with an escape sequence puts none on the terminal.
TEST_F(VisibleRun, RunTimeFoldersLookedAtAreListedVisibly) {
    const std::string bin = dir + "/b\x1b[31m/bin";
    fs::create_directories(bin);
    fs::copy_file(VORANT_BIN, bin + "/vorant");
    fs::permissions(bin + "/vorant", fs::perms::owner_all);
    fs::remove(work() + "/App");
    writeModel("", "RELEASE=2.1\n", "");
    const Result r = run(bin + "/vorant", {"vorcor"});
    EXPECT_EQ(r.code, 1);
    const std::string shown = dir + "/b\\x1b[31m";
    EXPECT_NE(r.err.find("(looked for ./App/, " + shown + "/bin/App/, " + shown + "/share/vorant/App/)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

// shp2plt's log names the shapefile as its argument shows it: a control
// byte in the name is written out, in the log and on the console.
TEST_F(VisibleRun, ShapefileNameIsLoggedVisibly) {
    const std::string base = "m\x1b[31m";
    const Result r = run(VORANT_BIN, {"shp2plt", "-s", base});
    EXPECT_EQ(r.code, 1);
    const std::string log = e2e::slurp(work() + "/" + base + ".tmp");
    EXPECT_NE(log.find("Unable to open:m\\x1b[31m: No such file or directory"), std::string::npos) << log;
    for (const std::string* text : {&log, &r.out, &r.err}) EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
}

// Each small tool on its example, with a data folder, model and file names
// holding an escape sequence and a byte that is no UTF-8: the console, the
// logs and every page show the names written out, and every chart a page
// links is drawn where it says.
TEST_F(VisibleRun, EveryToolOnItsExampleShowsRawNamesVisibly) {
    const std::string raw = "n\x1b[31mx\xff", shown = "n\\x1b[31mx\\xff";
    const fs::path examples = VORANT_SOURCE_DIR "/examples";
    const std::string w = work();
    const struct {
        std::string tool;
        std::function<void()> prepare;
        std::string ini;                    // the application INI's own sections
        std::vector<std::string> args;
        std::vector<std::string> outputs;   // folders and files (below work) to check
        std::string seen;                   // a raw name written out, on the console or in an output
        int code = 0;
        std::size_t charts = 0;             // charts the pages link (with gnuplot on the PATH)
    } cases[] = {
        {"hhprog",
         [&] {
             fs::create_directories(w + "/h" + raw);
             for (const char* f : {"dstbest.txt", "gem.csv", "reftyp.csv"})
                 fs::copy(examples / "hhprog" / f, w + "/h" + raw + "/" + f);
         },
         "[HHPROG]\nDirectory=h" + raw + "/\n",
         {"hhprog", "-d", "h" + raw + "/", "-Q", "1", "-P", "1", "-F", "3", "-T", "2"},
         {"h" + raw},
         "Protokoll h" + shown + "/Prognose/index.html\n",
         0,
         4},
        {"hhprog without gem.csv",
         [&] {
             fs::remove_all(w + "/h" + raw);
             fs::create_directories(w + "/h" + raw);
             for (const char* f : {"dstbest.txt", "reftyp.csv"})
                 fs::copy(examples / "hhprog" / f, w + "/h" + raw + "/" + f);
         },
         "[HHPROG]\nDirectory=h" + raw + "/\n",
         {"hhprog", "-d", "h" + raw + "/", "-Q", "1", "-P", "1", "-F", "3", "-T", "2"},
         {"h" + raw},
         "hhprog: Fehlerabbruch: h" + shown + "/gem.csv nicht gefunden, keine Prognose\n"
         "hhprog: Fehlerabbruch, siehe h" + shown + "/Prognose/index.html\n",
         1},
        {"hhprog, a folder with a line end",
         [&] {
             fs::create_directories(w + "/h\nx");
             for (const char* f : {"dstbest.txt", "gem.csv", "reftyp.csv"})
                 fs::copy(examples / "hhprog" / f, w + "/h\nx/" + f);
         },
         "[HHPROG]\nDirectory=h/\n",
         {"hhprog", "-d", "h\nx/", "-Q", "1", "-P", "1", "-F", "3", "-T", "2"},
         {"h\nx"},
         "h\\nx/Prognose/p/: gnuplot cannot be told a folder whose name holds a line end, no chart drawn"},
        {"zrgem",
         [&] { fs::copy(examples / "zrgem/data", w + "/z" + raw, fs::copy_options::recursive); },
         "[DEFAULTS]\nDirectory=z" + raw + "/\nVersion=demo\n",
         {"zrgem", "-o", "o" + raw, "-a", "$i,$i,$i,$i,/5"},
         {"z" + raw},
         "> o" + shown + ".csv\n"},
        {"orvelt",
         [&] { fs::copy(examples / "orvelt/table.csv", w + "/t" + raw + ".csv"); },
         "",
         {"orvelt", "t" + raw + ".csv", "o" + raw + ".csv"},
         {"o" + raw + ".csv"},
         "orvelt t" + shown + ".csv o" + shown + ".csv\n"},
        {"shp2plt",
         [&] {
             fs::create_directories(w + "/m" + raw);
             for (const char* f : {"shp", "shx", "dbf"})
                 fs::copy(examples / ("shp2plt/bezirke." + std::string(f)), w + "/m" + raw + "/b" + raw + "." + f);
         },
         "",
         {"shp2plt", "-s", "m" + raw + "/b" + raw, "-a", "2:7,5,15", "-t", "3,-1", "-g", "svg:400"},
         {"m" + raw + "/b" + raw + ".tmp"},
         " 3 NAME (String 24 0)\n"},
    };
    static const std::regex image("<img src=\"([0-9a-z]+\\.png)\"");
    const auto shows = [](std::string text) {
        std::erase(text, '\t');
        std::erase(text, '\r');
        return testutil::printableText(text);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        c.prepare();
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n" + c.ini);
        const Result r = run(VORANT_BIN, c.args, {{"PATH", std::getenv("PATH")}});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(shows(r.out)) << r.out;
        EXPECT_TRUE(shows(r.err)) << r.err;
        std::string all = r.out + r.err;
        std::vector<fs::path> files = {dir + "/config/vorant/log.txt"};
        for (const std::string& o : c.outputs) {
            if (!fs::is_directory(w + "/" + o)) {
                files.push_back(w + "/" + o);
                continue;
            }
            for (const auto& e : fs::recursive_directory_iterator(w + "/" + o))
                if (e.is_regular_file()) files.push_back(e.path());
        }
        std::size_t charts = 0;
        for (const fs::path& f : files) {
            if (f.extension() == ".png" || !fs::exists(f)) continue;
            const std::string text = e2e::slurp(f.string());
            EXPECT_TRUE(shows(text)) << f;
            all += text;
            if (f.extension() != ".htm") continue;
            for (std::sregex_iterator m(text.begin(), text.end(), image), end; m != end; ++m, ++charts)
                EXPECT_EQ(e2e::slurp((f.parent_path() / (*m)[1].str()).string()).substr(0, 4), "\x89PNG") << (*m)[1];
        }
        EXPECT_NE(all.find(c.seen), std::string::npos) << all;
        // The map's script names the shapefile written out and tells gnuplot the real path.
        if (c.tool == "shp2plt") {
            const std::string plt = e2e::slurp(w + "/m" + raw + "/b" + raw + ".plt");
            EXPECT_NE(plt.find("# Shapefile m" + shown + "/b" + shown + "\n"), std::string::npos) << plt;
            EXPECT_NE(plt.find("set output 'm" + raw + "/b" + raw + ".svg'\n"), std::string::npos) << plt;
        }
        if (e2e::gnuplotOnPath()) {
            EXPECT_EQ(charts, c.charts);
        }
    }
}

// One rule for every tool: a name with nothing to write out is shown byte
// for byte, its backslashes too; one with a byte to write out is written
// out whole, its backslashes doubled. Each tool shows the name where it
// names a folder or file on the console, in prot.tmp, a log or a page.
TEST_F(VisibleRun, EveryToolShowsANameByOneRule) {
    const struct {
        std::string name, shown;
    } names[] = {
        {"de\\mo", "de\\mo"},
        {"d\xc3\xa9mo", "d\xc3\xa9mo"},
        {"de\x1bmo", "de\\x1bmo"},
        {"de\xffmo", "de\\xffmo"},
        {"de\\m\x1bo", "de\\\\m\\x1bo"},
        {"de\tmo", "de\\tmo"},
        {"de\nmo", "de\\nmo"},
    };
    const fs::path examples = VORANT_SOURCE_DIR "/examples";
    const std::string w = work();
    for (const auto& n : names) {
        SCOPED_TRACE(n.shown);
        const std::string& raw = n.name;
        std::vector<Seen> seen;
        // vorcor with the name as its data folder.
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
        fs::create_directories(w + "/" + raw);
        writeModel("", "RELEASE=2.1\n", "");
        for (const char* f : {"m1.ini", "reftyp.csv", "gem2019.csv"})
            fs::rename(w + "/data/" + f, w + "/" + raw + "/" + f);
        Result r = run(VORANT_BIN, {"vorcor", "-d", raw + "/", "-v", "m1"});
        seen.push_back({r.out + r.err, "Prognose " + n.shown + "/m1\n"});
        seen.push_back({e2e::slurp(w + "/" + raw + "/m1/prot.tmp"), "Prognose " + n.shown + "/m1\n"});
        seen.push_back({e2e::slurp(w + "/" + raw + "/m1/prot/index.html"), "Prognose " + n.shown + "/m1<"});
        // zrgem names the table it writes.
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n[DEFAULTS]\nDirectory=z/\nVersion=demo\n");
        fs::remove_all(w + "/z");
        fs::copy(examples / "zrgem/data", w + "/z", fs::copy_options::recursive);
        r = run(VORANT_BIN, {"zrgem", "-o", "o" + raw, "-a", "$i,$i,$i,$i,/5"});
        EXPECT_EQ(r.code, 0) << r.err;
        seen.push_back({r.out, "> o" + n.shown + ".csv\n"});
        // dstmak lists the folder of its records (an INI value holds no line end).
        if (raw.find('\n') == std::string::npos) dstmakNamesFolder(raw, n.shown, seen);
        // shp2plt and orvelt fail and name their logs.
        r = run(VORANT_BIN, {"shp2plt", "-s", "s" + raw});
        EXPECT_EQ(r.code, 1);
        seen.push_back({r.err, "shp2plt: failed, see s" + n.shown + ".tmp\n"});
        fs::create_directories(w + "/c" + raw + "/vorant");
        r = run(VORANT_BIN, {"orvelt", "i" + raw + ".csv", "o.csv"}, {{"XDG_CONFIG_HOME", w + "/c" + raw}});
        EXPECT_EQ(r.code, 1);
        seen.push_back({r.err, "orvelt: failed, see " + w + "/c" + n.shown + "/vorant/log.txt\n"});
        seen.push_back({e2e::slurp(w + "/c" + raw + "/vorant/log.txt"), "orvelt i" + n.shown + ".csv o.csv\n"});
        for (const Seen& s : seen) {
            EXPECT_NE(s.text.find(s.shown), std::string::npos) << s.shown << "\n" << s.text;
            EXPECT_TRUE(testutil::printableText(s.text)) << s.text;
            if (raw != n.shown) {
                EXPECT_EQ(s.text.find(raw), std::string::npos) << s.text;
            }
        }
    }
}

// The demo town in a data folder whose name holds a tab or a line feed,
// its protocol at level 3: every place the run names the folder (the read
// tables, the settings' cells, the command line) shows it
// written out, on the console, in prot.tmp and on every page.
TEST_F(VisibleRun, DemoInAFolderWithATabOrLineFeed) {
    const struct {
        std::string name, shown;
    } names[] = {{"de\tmo", "de\\tmo"}, {"de\nmo", "de\\nmo"}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.shown);
        const std::string folder = work() + "/" + n.name;
        fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", folder, fs::copy_options::recursive);
        std::string ini = e2e::slurp(folder + "/demo.ini");
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"ENDJAHR=2039", "ENDJAHR=2025"},
                                       {"PLOT_DATEN=2", "PLOT_DATEN=1"},
                                       {"AUSGABE_PROTOKOLL=2", "AUSGABE_PROTOKOLL=3"}})
            ini.replace(ini.find(from), from.size(), to);
        writeFile(folder + "/demo.ini", ini);
        // An INI value holds a tab, but no line end.
        const std::string directory = n.name.find('\n') == std::string::npos ? n.name : "data";
        writeFile(dir + "/config/vorant/vorant.ini", "[DEFAULTS]\nDirectory=" + directory +
                                                         "/\nVersion=demo\nRelease=2.1.7\n[CSV]\n"
                                                         "Laendereinstellung=C\nSpaltentrennzeichen=;\n");
        const Result r = run(VORANT_BIN, {"vorcor", "-d", n.name + "/", "-v", "demo"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string page = e2e::slurp(folder + "/demo/prot/index.html");
        for (const std::string& seen : {"lese " + n.shown + "/eckgem.csv ", " -d " + n.shown + "/ -v demo</code>"})
            EXPECT_NE(page.find(seen), std::string::npos) << seen;
        if (directory == n.name) {
            EXPECT_NE(page.find("<td>" + n.shown + "/</td>"), std::string::npos) << page.substr(0, 4000);
        }
        // The aggregate table, read back for its chart, named with the folder written out.
        const std::string agg = "&lt; " + n.shown + "/demo/agg.csv, ";
        const std::size_t at = page.find(agg);
        ASSERT_NE(at, std::string::npos) << page.substr(page.size() > 4000 ? page.size() - 4000 : 0);
        const std::string count = page.substr(at + agg.size(), page.find('\n', at) - at - agg.size());
        EXPECT_TRUE(std::regex_match(count, std::regex("[1-9][0-9]* records.*"))) << count;
        std::vector<std::string> texts = {r.out, r.err, e2e::slurp(folder + "/demo/prot.tmp")};
        for (const auto& e : fs::directory_iterator(folder + "/demo/prot"))
            if (e.path().extension() != ".png") texts.push_back(e2e::slurp(e.path().string()));
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find(n.name), std::string::npos) << text.substr(0, 2000);
            EXPECT_TRUE(testutil::printableText(text));
        }
    }
}

// An argument echoed by a tool, in its call or its fault, is one line.
TEST_F(VisibleRun, ArgumentsAreEchoedVisibly) {
    const struct {
        std::vector<std::string> args;
        std::string raw;    // the argument
        std::string shown;  // the fault as standard error shows it
    } cases[] = {
        {{"zrgem", "x\ny"}, "x\ny", "zrgem: Argument x\\ny ist keine Option\n"},
        {{"zrgem", "--\x1b[2J"}, "\x1b[2J", "zrgem: unbekannte Option --\\x1b[2J\n"},
        {{"vorcor", "-v", "m1", "a\rb"}, "a\rb", "vorcor: Argument a\\rb ist keine Option\n"},
        {{"vorcor", "-w", "no\nwhere"}, "no\nwhere", "vorcor: Arbeitsverzeichnis -w no\\nwhere nicht gefunden\n"},
        {{"hhprog", "-O", "6\n5"}, "6\n5", "hhprog: Option -O 6\\n5: ganze Zahl von 0 bis 999 erwartet\n"},
        {{"hhprog", "-w", "a\x1b"}, "a\x1b", "hhprog: Arbeitsverzeichnis -w a\\x1b nicht gefunden\n"},
        {{"shp2plt", "-s", "m", "-g", "svg:9\x1b"}, "9\x1b",
         "Error: shp2plt -g: size is not a whole number from 1 to 100000: 9\\x1b\n"},
        {{"shp2plt", "-s", "m", "x\ty"}, "x\ty", "Error: shp2plt Wrong Argument x\\ty\n"},
        {{"dstmak", "li\nst"}, "li\nst", "dstmak: unbekannter Modus li\\nst\n"},
        {{"orvelt", "-\x1b", "a", "b"}, "\x1b", "orvelt: unbekannte Option -\\x1b\n"},
        {{"zr\ngem"}, "zr\ngem", "wrong argument: zr\\ngem, use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const Result r = run(VORANT_BIN, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.raw), std::string::npos) << r.err;
    }
    // dstmak also records the refused call in prot.tmp.
    EXPECT_NE(e2e::slurp(work() + "/dst/prot.tmp").find("falscher Aufruf (1): dstmak li\\nst\n"), std::string::npos);
}

}  // namespace
