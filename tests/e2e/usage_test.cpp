// Wrong calls of every tool: the usage and the fault on standard error,
// exit code 1, and nothing run or written.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;

// The demo town in data/, statistics records in dst/, the household tool's
// folder hh/: a call that got through would write into one of them.
class UsageRun : public e2e::RunnerTest {
protected:
    // The base class goes first: it makes the fresh folder and sets dir, from which work() and the
    // paths below are built.
    void SetUp() override {
        RunnerTest::SetUp();
        // App is linked, the data folders below are copied: a call that wrote to data/ or dst/
        // would change the copies and not the source tree.
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", work() + "/data", fs::copy_options::recursive);
        fs::copy(VORANT_SOURCE_DIR "/examples/dstmak/data", work() + "/dst", fs::copy_options::recursive);
        fs::create_directories(work() + "/hh");
        // The settings lie in config/, which start() hands to the program as XDG_CONFIG_HOME, so
        // they are outside work/ and files() does not list them. writeFile makes the folder
        // vorant/ on the way.
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\n"
                  "Spaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" + work() + "/dst\n[HHPROG]\nDirectory=hh/\n");
        // The orvelt cases name this input, so their refusal cannot come from a missing file;
        // out.csv is not there, so a conversion that ran would show as a new path.
        writeFile(work() + "/in.csv", "1;2\n3;4\n4;6\n4;6\n");
    }
    // Built from dir at each call, so it holds a usable path only once RunnerTest::SetUp has run.
    std::string work() const { return dir + "/work"; }
    // Every path under work/ but dstmak's prot.tmp, which records wrong calls.
    std::set<std::string> files() {
        // Folders count as well as files, but names alone: the set tells an entry that was added
        // or removed, not changed contents.
        std::set<std::string> s;
        for (const auto& e : fs::recursive_directory_iterator(work())) {
            // The link App is left out, and the iterator does not go through a linked folder by
            // default, so the source tree behind it is not walked.
            if (e.is_symlink() || e.path().filename() == "prot.tmp") continue;
            s.insert(fs::relative(e.path(), work()).string());
        }
        return s;
    }
};

// Every tool alike: the usage (the first line of its -h; shp2plt's synopsis
// of two lines), then the fault on the next line, every byte of a typed word
// visible.
TEST_F(UsageRun, EveryToolRefusesWhatItDoesNotKnow) {
    // The usage texts are spelled out here and compared byte for byte, so a changed option list in
    // a tool needs its change here too.
    const std::string usageVorcor =
        "usage: vorcor [-c] [-d directory] [-l language] [-o statements] [-p] [-v version] [-w working_dir] [-h]\n";
    const std::string usageZrgem = "usage: zrgem [-a specs] [-l language] [-o name] [-r] [-h]\n";
    const std::string usageShp2plt =
        "usage: shp2plt -s base [-x attributes.csv] [-a attrs[:r,g,b[:min[:max]]]] [-t attrs[:font]]\n"
        "               [-d attrs:type,size[,third]] [-g terminal:size:font:background] [-l] [-c [-r sep] [-p dec]]\n";
    const std::string usageHhprog = "usage: hhprog [Optionen]\n";
    const std::string usageDstmak = "usage: dstmak list|makro|indi\n";
    const std::string usageOrvelt = "usage: orvelt input.csv output.csv\n";
    struct Case {
        std::vector<std::string> args;
        std::string usage;
        // Faults stand in the order of the arguments: "--bogus -x" gives two lines. A doubled
        // backslash is the visible escape in the output, a single one the raw byte. The literal
        // with "\xbc" is split before "ber" because a hex escape takes in all hex digits that
        // follow, here also b and e.
        std::string faults;  // the lines after the usage: all of them (orvelt's log line follows)
    } cases[] = {
        {{"vorcor", "-v", "demo", "--bogus", "-x"}, usageVorcor,
         "vorcor: unbekannte Option --bogus\nvorcor: unbekannte Option -x\n"},
        {{"vorcor", "-Z"}, usageVorcor, "vorcor: unbekannte Option -Z\n"},
        {{"vorcor", "-v", "demo", "--he"}, usageVorcor, "vorcor: unbekannte Option --he\n"},
        {{"vorcor", "--version"}, usageVorcor, "vorcor: unbekannte Option --version\n"},
        {{"vorcor", "-v", "demo", "extra"}, usageVorcor, "vorcor: Argument extra ist keine Option\n"},
        {{"vorcor", "-v"}, usageVorcor, "vorcor: Option -v ohne Wert\n"},
        {{"vorcor", "-w", "no\nwhere"}, usageVorcor, "vorcor: Arbeitsverzeichnis -w no\\nwhere nicht gefunden\n"},
        {{"zrgem", "-Z"}, usageZrgem, "zrgem: unbekannte Option -Z\n"},
        {{"zrgem", "--bogus"}, usageZrgem, "zrgem: unbekannte Option --bogus\n"},
        {{"zrgem", "-r", "x"}, usageZrgem, "zrgem: Argument x ist keine Option\n"},
        {{"zrgem", "x\ny"}, usageZrgem, "zrgem: Argument x\\ny ist keine Option\n"},
        {{"zrgem", "-a"}, usageZrgem, "zrgem: Option -a ohne Wert\n"},
        // An empty value is a missing one in every tool.
        {{"zrgem", "-o", ""}, usageZrgem, "zrgem: Option -o ohne Wert\n"},
        {{"vorcor", "-v", ""}, usageVorcor, "vorcor: Option -v ohne Wert\n"},
        {{"shp2plt", "-s", "m", "-t", ""}, usageShp2plt, "Error: shp2plt Option -t ohne Wert\n"},
        {{"hhprog", "-F", "", "-Q", "1"}, usageHhprog, "hhprog: Option -F ohne Wert\n"},
        {{"dstmak", "--bogus"}, usageDstmak, "dstmak: unbekannte Option --bogus\n"},
        {{"dstmak", "list", "makro"}, usageDstmak, "dstmak: Argument makro zu viel\n"},
        {{"dstmak"}, usageDstmak, "dstmak: Modus fehlt\n"},
        {{"dstmak", "li\x1b[31mst"}, usageDstmak, "dstmak: unbekannter Modus li\\x1b[31mst\n"},
        {{"shp2plt", "--bogus"}, usageShp2plt, "Error: shp2plt Wrong Argument --bogus\n"},
        {{"shp2plt", "-s", "m", "-q"}, usageShp2plt, "Error: shp2plt Wrong Argument -q\n"},
        {{"shp2plt", "-s", "m", "-l", "x"}, usageShp2plt, "Error: shp2plt Wrong Argument x\n"},
        {{"shp2plt", "-s", "m", "-g", "svg:99999999999"}, usageShp2plt,
         "Error: shp2plt -g: size is not a whole number from 1 to 100000: 99999999999\n"},
        {{"shp2plt", "-s", "m", "-\x1b"}, usageShp2plt, "Error: shp2plt Wrong Argument -\\x1b\n"},
        {{"orvelt", "--bogus", "in.csv", "out.csv"}, usageOrvelt, "orvelt: unbekannte Option --bogus\n"},
        {{"orvelt", "in.csv", "out.csv", "x"}, usageOrvelt, "orvelt: Argument x zu viel\n"},
        {{"orvelt", "in.csv", "out.csv", "x\ry"}, usageOrvelt, "orvelt: Argument x\\ry zu viel\n"},
        {{"hhprog", "-Z"}, usageHhprog, "hhprog: unbekannte Option -Z\n"},
        {{"hhprog", "--version"}, usageHhprog, "hhprog: unbekannte Option --version\n"},
        {{"hhprog", "-\xc3"}, usageHhprog, "hhprog: unbekannte Option -\\xc3\n"},
        {{"hhprog", "-O", "99999999999"}, usageHhprog,
         "hhprog: Option -O 99999999999: ganze Zahl von 0 bis 999 erwartet\n"},
        {{"hhprog", "-T", "99999999999"}, usageHhprog,
         "hhprog: Option -T 99999999999: ganze Zahl von 0 bis 2147483647 erwartet\n"},
        {{"hhprog", "-U", "-5"}, usageHhprog, "hhprog: Option -U -5: ganze Zahl von 0 bis 999 erwartet\n"},
        {{"hhprog", "-V", "100000"}, usageHhprog, "hhprog: Option -V 100000: ganze Zahl von 0 bis 3 erwartet\n"},
        {{"hhprog", "-V", "1\x1b"}, usageHhprog, "hhprog: Option -V 1\\x1b: ganze Zahl von 0 bis 3 erwartet\n"},
        {{"hhprog", "-M", "100000"}, usageHhprog, "hhprog: Option -M 100000: ganze Zahl von 0 bis 7 erwartet\n"},
        {{"hhprog", "-Q", "5"}, usageHhprog, "hhprog: Option -Q 5: ganze Zahl von 0 bis 1 erwartet\n"},
        {{"hhprog", "-U", "70"}, usageHhprog,
         "hhprog: untere Altersgrenze 70 (-U) \xc3\xbc" "ber der oberen 65 (-O)\n"},
    };
    // Taken once, before the first call: the cases share one folder, so a path that one of them
    // leaves behind fails that case and also the later ones while it stays.
    const std::set<std::string> before = files();
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // The run's stdout and stderr are caught in files beside work/, so catching them does not
        // alter what files() returns.
        Result r = run(VORANT_BIN, c.args);
        // The 1 must come from the program itself: the runner gives -1 for a run ended by a
        // signal, and its child ends with 125 to 127 when it cannot get the program started.
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 can match at the start alone, so for orvelt this is a prefix test
        // that leaves room for its log line; the other tools must print nothing more.
        if (c.args[0] == "orvelt") EXPECT_EQ(r.err.rfind(c.usage + c.faults, 0), 0u) << r.err;
        else EXPECT_EQ(r.err, c.usage + c.faults);
        EXPECT_EQ(files(), before);
    }
}

// A refused call shows the usage line that -h shows first, for every tool
// and for a keyword that names none.
TEST_F(UsageRun, RefusedCallShowsTheUsageLineOfItsHelp) {
    // The word alone stands for a keyword that names no tool; the other entries begin with a
    // tool's keyword and add something it refuses.
    const std::vector<std::vector<std::string>> refused = {
        {"bogus"},
        {"vorcor", "--bogus"},
        {"zrgem", "--bogus"},
        {"hhprog", "--bogus"},
        {"dstmak", "--bogus"},
        {"orvelt", "--bogus", "in.csv", "out.csv"},
        {"shp2plt", "--bogus"},
    };
    for (const std::vector<std::string>& args : refused) {
        SCOPED_TRACE(args[0]);
        // A single word is matched with the general help, "-h"; otherwise the keyword is kept, so
        // "orvelt --bogus in.csv out.csv" is matched with "orvelt -h". A tool's keyword listed
        // here without arguments would be held against the general help.
        const std::vector<std::string> help =
            args.size() == 1 ? std::vector<std::string>{"-h"} : std::vector<std::string>{args[0], "-h"};
        const Result h = run(VORANT_BIN, help);
        ASSERT_EQ(h.code, 0);
        // The text up to the first line break, without it; for shp2plt that is the first of the
        // two synopsis lines.
        const std::string usage = h.out.substr(0, h.out.find('\n'));
        // With an empty usage the check below would look for no more than a leading line break, so
        // the test stops here instead.
        ASSERT_FALSE(usage.empty()) << h.out;
        const Result r = run(VORANT_BIN, args);
        EXPECT_EQ(r.code, 1);
        // The line itself, first.
        EXPECT_EQ(r.err.rfind(usage + "\n", 0), 0u) << usage << "\n" << r.err;
    }
}

}  // namespace
