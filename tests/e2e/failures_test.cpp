// Failing runs across the tools: each ends with its exit code and plain
// console lines that name the file, closes the protocol it opened and keeps
// the user's files (a repaired model INI as it was in "<ini>.bak").
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../devnode.h"
#include "runner.h"

namespace {

using e2e::Result;
using e2e::slurp;
namespace fs = std::filesystem;

// Named by its full path because the PATH handed to the runs is only the test's config folder.
const char kSetpriv[] = "/usr/bin/setpriv";

// Each run starts from a small installation under dir: an application INI in config/vorant, and a
// work folder with App, data and dst. The INI names data/ relative to the working folder, so the
// expected messages say "data/demo.ini" and not a full path.
class FailingRun : public e2e::RunnerTest {
protected:
    void SetUp() override {
        // Must come first: the link below is made inside the work folder, which has to be there
        // already.
        RunnerTest::SetUp();
        // App is a link into the source tree, not a copy. A case that changes a file of App must
        // first replace the link by a copy, or it would write to the source.
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        settings(work() + "/dst");
    }
    std::string work() const { return dir + "/work"; }
    // raten is appended behind dirDSTmak and so lands in the [RATEN] section; a caller passes
    // whole lines with their newline, such as "W40DST=3x\n".
    void settings(const std::string& dstDir, const std::string& raten = "") {
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n"
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" + dstDir + "\n" + raten);
    }
    // Fresh inputs: the demo town in data/, the statistics records in dst/.
    void inputs() {
        // Clears what the case before left, including links to the full device: remove_all deletes
        // a link itself and not its target, and a folder that is absent is no error.
        for (const char* d : {"data", "dst", "makro", "nowhere"}) fs::remove_all(work() + "/" + d);
        fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", work() + "/data", fs::copy_options::recursive);
        fs::copy(VORANT_SOURCE_DIR "/examples/dstmak/data", work() + "/dst", fs::copy_options::recursive);
        // Written anew for each case, since a case may have pointed dirDSTmak elsewhere or added a
        // line to [RATEN].
        settings(work() + "/dst");
    }
    // Replaces the first occurrence only. A failed ASSERT leaves just this function: the test is
    // marked as failed, but the caller goes on with the file unchanged.
    void replaceIn(const std::string& path, const std::string& from, const std::string& to) {
        std::string text = slurp(path);
        const std::size_t at = text.find(from);
        // A text that is no longer in the example data shows up here, instead of as a run on
        // unchanged input.
        ASSERT_NE(at, std::string::npos) << from;
        writeFile(path, text.replace(at, from.size(), to));
    }
    // The user's files: everything under data/ and dst/ but the run folder,
    // the backup and the console log.
    std::map<std::string, std::string> userFiles() {
        // Maps each path relative to the work folder to the file's bytes, so that one comparison
        // of two maps finds changed, added and deleted files.
        std::map<std::string, std::string> m;
        for (const char* d : {"data", "dst"})
            for (const auto& e : fs::recursive_directory_iterator(work() + "/" + d)) {
                const std::string rel = fs::relative(e.path(), work()).string();
                // rfind with position 0 is a test for the prefix. Its closing slash matters:
                // "data/demo/gem2025.csv" is left out, while the model INI "data/demo.ini" is
                // kept. A link to the full device is no regular file and drops out as well.
                if (!e.is_regular_file() || rel.rfind("data/demo/", 0) == 0 || e.path().extension() == ".bak" ||
                    e.path().filename() == "prot.tmp")
                    continue;
                m[rel] = slurp(e.path().string());
            }
        return m;
    }
    // The program, as the user nobody when the test runs as root.
    Result program(const std::vector<std::string>& args, bool unprivileged) {
        // Root passes over the permission bits, so a case that relies on a refused write has to
        // run as another user. A test user other than root is bound by the bits already and runs
        // the program directly.
        std::vector<std::string> a = args;
        if (!unprivileged || getuid() != 0) return run(VORANT_BIN, a, {{"PATH", dir + "/config"}});
        // The options and the program go in front of the tool's own arguments: {"vorcor"} becomes
        // --reuid=nobody --regid=nogroup --clear-groups, the program, vorcor.
        a.insert(a.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", VORANT_BIN});
        return run(kSetpriv, a, {{"PATH", dir + "/config"}});
    }
};

// A final newline adds no empty line: "a\nb\n" gives two entries, and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Runs a table of cases, each on fresh inputs. The user's files are recorded after the case has
// prepared them and compared after the run, so only changes made by the program count.
TEST_F(FailingRun, EndsLoudNamingTheFileAndLosesNothing) {
    const std::string original = slurp(VORANT_SOURCE_DIR "/examples/demo/data/demo.ini");
    // The 12 characters replaced are the length of "ENDJAHR=2039". The run then lacks ENDJAHR and
    // has an unknown ENDJHR, which gives the two console lines expected of this case.
    const std::string typo = [&] {
        std::string t = original;
        return t.replace(t.find("ENDJAHR=2039"), 12, "ENDJHR=2039");
    }();
    const std::string dst = work() + "/dst";
    // A full disk (as root only); without it those cases are left out.
    const std::string full = testutil::fullDevice(dir);
    const bool haveFull = !full.empty();
    struct Case {
        const char* name;
        // Called after inputs(), so it changes a fresh copy of the example data.
        std::function<void()> prepare;
        std::vector<std::string> args;
        bool unprivileged;
        int code;
        // Each entry has to equal a whole line; further lines in the output are allowed.
        std::vector<std::string> console;  // whole lines of standard output or error
        // Null also asks for a check that no protocol folder and none of the missing folders was
        // created.
        const char* protocol;              // the page that must be closed, or null for none
        // Empty means that prot.tmp is not looked at, as where prot.tmp is itself the file on the
        // full device.
        std::string log = "";              // a line of dstmak's "prot.tmp"
    };
    const Case cases[] = {
        {"full disk",
         [&] {
             // The run folder is made beforehand to hold a link under the name of an output file.
             // The run opens that name and its writes end on the full device.
             fs::create_directories(work() + "/data/demo");
             fs::create_symlink(full, work() + "/data/demo/gem2025.csv");
         },
         {"vorcor"}, false, 1,
         {"Abbruch der Prognose: data/demo/gem2025.csv: nicht vollständig geschrieben (No space left on device)",
          "zr_gem.csv: vor dem Fehlerabbruch wurde kein Jahr geschrieben, keine Zeitreihe geschrieben, eine frühere "
          "gibt es nicht",
          "vorcor: Fehlerabbruch, siehe data/demo/prot/index.html"},
         "data/demo/prot/index.html"},
        {"read-only run folder",
         [&] {
             // The run folder exists but cannot be written to, so the failure comes one level
             // deeper, at data/demo/prot.
             fs::create_directories(work() + "/data/demo");
             // The bit is taken from the owner too, so the case also holds when the test user is
             // not root and owns the folder.
             fs::permissions(work() + "/data/demo", fs::perms::owner_write | fs::perms::group_write |
                                                        fs::perms::others_write, fs::perm_options::remove);
         },
         {"vorcor"}, true, 1, {"vorcor: Verzeichnis data/demo/prot: Permission denied"},
         nullptr},
        {"missing data folder", [] {}, {"vorcor", "-d", "nowhere/"}, false, 1,
         {"vorcor: model INI nowhere/demo.ini not found"}, nullptr},
        {"missing model", [] {}, {"vorcor", "-v", "nosuch"}, false, 1, {"vorcor: model INI data/nosuch.ini not found"},
         nullptr},
        {"typo key in the model INI", [&] { writeFile(work() + "/data/demo.ini", typo); }, {"vorcor"}, false, 0,
         {"data/demo.ini: ENDJAHR=2025 added (default)", "data/demo.ini: ENDJHR removed (unknown key)"},
         "data/demo/prot/index.html"},
        {"short reference row",
         [&] {
             // Dropping the final ";3" leaves 12 of the row's 13 columns. The run is expected to
             // take the lacking RA from the row before, to say so and to end with code 0.
             replaceIn(work() + "/data/reftyp.csv", "3301;Nordheide;2;2;2;2;2;1;1;1;1;1;3", "3301;Nordheide;2;2;2;2;2;1;1;1;1;1");
             replaceIn(work() + "/data/demo.ini", "ENDJAHR=2039", "ENDJAHR=2025");
         },
         {"vorcor"}, false, 0, {"reftyp.csv, Zeile 11: \"3301;Nordheide;2;2;2;2;2;1;1;1;1;1\": 12 Spalten statt 13; wie in der Zeile davor: RA=2"},
         "data/demo/prot/index.html"},
        {"full disk of dstmak",
         [&] {
             // The fault hits a data file here, so the page makro/prot.htm can still be closed and
             // the reason stands in prot.tmp, to which the console line points.
             fs::create_directories(work() + "/makro");
             fs::create_symlink(full, work() + "/makro/bestand_2019.csv");
         },
         {"dstmak", "makro"}, false, 1, {"dstmak: Fehler, siehe " + dst + "/prot.tmp"}, "makro/prot.htm",
         "!e " + work() + "/makro/bestand_2019.csv: nicht vollständig geschrieben\n"},
        // A log written in part is named with its fault, and fails the run.
        {"full disk of dstmak's page",
         [&] {
             // Here the page itself is on the full device, so no closed page can be asked for; the
             // console and prot.tmp have to name it.
             fs::create_directories(work() + "/makro");
             fs::create_symlink(full, work() + "/makro/prot.htm");
         },
         {"dstmak", "makro"}, false, 1,
         {"dstmak: " + work() + "/makro/prot.htm: nicht vollständig geschrieben (No space left on device)",
          "dstmak: Fehler, siehe " + dst + "/prot.tmp"},
         nullptr, "!e " + work() + "/makro/prot.htm: nicht vollständig geschrieben (No space left on device)\n"},
        {"full disk of dstmak's prot.tmp, a run with a warning",
         [&] {
             // The value 3x is what brings the warning into this run. The run would otherwise
             // succeed, so exit code 1 comes from the log that could not be written whole.
             settings(dst, "W40DST=3x\n");
             fs::create_symlink(full, dst + "/prot.tmp");
         },
         {"dstmak", "makro"}, false, 1,
         {"dstmak: " + dst + "/prot.tmp: nicht vollständig geschrieben (No space left on device)"}, "makro/prot.htm"},
        {"full disk of dstmak's prot.tmp, a wrong call", [&] { fs::create_symlink(full, dst + "/prot.tmp"); },
         {"dstmak", "lst"}, false, 1,
         {"dstmak: unbekannter Modus lst", "dstmak: " + dst + "/prot.tmp: nicht vollständig geschrieben (No space left on device)"},
         nullptr},
        {"missing folder of dstmak", [&] { settings(work() + "/nowhere"); }, {"dstmak", "makro"}, false, 1,
         {"dstmak: [RATEN] dirDSTmak " + work() + "/nowhere: No such file or directory"},
         nullptr},
    };
    // The user nobody reaches the folders of the test.
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    fs::permissions(work(), fs::perms::all, fs::perm_options::replace);
    // Skips the whole test and not just the unprivileged cases. A test user other than root does
    // not need the tool.
    if (getuid() == 0 && access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is needed to drop root's privileges";
    // Matches a tag such as "<b>" or "</span>", but not a lone "<" before a blank or a digit. The
    // protocol's markup must not reach the console.
    const std::regex markup("<[A-Za-z/][^>]*>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The beginning of a case's name decides here, so a new case that needs the full device
        // has to be named "full disk...".
        if (std::string(c.name).starts_with("full disk") && !haveFull) continue;
        inputs();
        c.prepare();
        // Taken after prepare(), or the case's own changes would count as the program's.
        const std::map<std::string, std::string> before = userFiles();
        Result r = program(c.args, c.unprivileged);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // Both streams go into one list, because a case does not say on which of them its line
        // appears. The order between them is lost, which the search does not need.
        std::vector<std::string> shown = lines(r.out);
        for (const std::string& l : lines(r.err)) shown.push_back(l);
        for (const std::string& want : c.console)
            EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n" << r.out << r.err;
        for (const std::string& l : shown) EXPECT_FALSE(std::regex_search(l, markup)) << l;
        // A page that the failing run left open would lack this ending.
        if (c.protocol) {
            const std::string page = slurp(work() + "/" + c.protocol);
            EXPECT_TRUE(page.ends_with("</html>\n")) << c.protocol;
        } else {
            EXPECT_FALSE(fs::exists(work() + "/data/demo/prot"));
            EXPECT_FALSE(fs::exists(work() + "/nowhere"));
            EXPECT_FALSE(fs::exists(work() + "/data/nosuch"));
        }
        if (!c.log.empty()) {
            EXPECT_NE(slurp(dst + "/prot.tmp").find(c.log), std::string::npos) << c.log;
        }
        std::map<std::string, std::string> after = userFiles();
        // The one case in which the program rewrites a file of the user.
        if (c.code == 0 && std::string(c.name).starts_with("typo")) {
            EXPECT_EQ(slurp(work() + "/data/demo.ini.bak"), typo);
            EXPECT_NE(after["data/demo.ini"], typo);
            // With the repaired INI set back to its old text, the comparison at the end still
            // covers all other files.
            after["data/demo.ini"] = typo;
        } else {
            // A run that repairs nothing leaves no backup, even one that ends with code 0 such as
            // the short reference row.
            EXPECT_FALSE(fs::exists(work() + "/data/demo.ini.bak"));
        }
        EXPECT_EQ(after, before);
    }
}

// Every stop of vorcor, and a callback that fails, is a line of standard
// error that log.htm holds, and prot.tmp with its mark where the run folder
// is there: before it (no model INI, no dictionary, no run folder) too, and
// a protocol page that cannot be written whole. A callback's failure names
// how it ended and leaves the run's exit code.
TEST_F(FailingRun, EveryStopIsInTheLogs) {
    const std::string full = testutil::fullDevice(dir);
    // log lies beside the application INI and is there even when no run folder is; runLog lies in
    // the run folder and exists only if the run got that far.
    const std::string log = dir + "/config/vorant/log.htm", runLog = work() + "/data/demo/prot.tmp";
    // A perl for the callbacks (PATH is the config folder): the script given
    // runs for the callback named.
    auto perl = [this](const std::string& callback, const std::string& script) {
        // The closure runs later, from the loop, so it holds its own copies of callback and
        // script.
        return [this, callback, script] {
            // A shell script that stands in for perl. It answers -v with a greeting and otherwise
            // looks at its third argument: in "-Isource/scripts/ source/scripts/ptest.pm CALLBACK2
            // data/demo.ini" that is CALLBACK2. Other callbacks end with status 0.
            writeFile(dir + "/config/perl", "#!/bin/sh\n[ \"$1\" = -v ] && { echo 'This is perl'; exit 0; }\n[ \"$3\" = " +
                                                callback + " ] && " + script + "\nexit 0\n");
            // Without the execute bit the script could not be started. Rights for the owner are
            // enough, as the callback cases do not run as nobody.
            fs::permissions(dir + "/config/perl", fs::perms::owner_all);
        };
    };
    auto fullPage = [this, &full](const std::string& page) {
        // page is copied because the call that made the closure is over when it runs; full may be
        // a reference, as it lives as long as the test.
        return [this, &full, page] {
            fs::create_directories(work() + "/data/demo/prot");
            fs::create_symlink(full, work() + "/data/demo/prot/" + page);
        };
    };
    // The warning gives the working folder with links resolved, so the expected text needs the
    // same form even if the temporary folder is reached through a link.
    const std::string cwd = fs::canonical(work()).string();
    const std::string callback = "perl -Isource/scripts/ source/scripts/ptest.pm ";
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> args;
        bool unprivileged;
        int code;
        std::string line;  // of standard error
        const char* mark;  // its mark in prot.tmp; null: no prot.tmp
    } cases[] = {
        {"no model INI", [] {}, {"vorcor", "-v", "nosuch"}, false, 1, "vorcor: model INI data/nosuch.ini not found",
         nullptr},
        {"model INI a folder",
         [this] {
             fs::remove(work() + "/data/demo.ini");
             fs::create_directory(work() + "/data/demo.ini");
         },
         {"vorcor"}, false, 1, "vorcor: model INI data/demo.ini is a directory", nullptr},
        {"model INI a link to itself",
         [this] {
             // The link names itself, so opening it fails with "Too many levels of symbolic links"
             // and not as a missing file.
             fs::remove(work() + "/data/demo.ini");
             fs::create_symlink("demo.ini", work() + "/data/demo.ini");
         },
         {"vorcor"}, false, 1, "Error: data/demo.ini: Too many levels of symbolic links", nullptr},
        {"no dictionary", [] {}, {"vorcor", "-l", "xx"}, false, 1,
         "vorcor: cannot open the message dictionary ./App/datadict_xx.xml: No such file or directory", nullptr},
        {"run folder not made",
         [this] {
             // Only writing is taken away: the model INI in data/ stays readable, and the run
             // stops when it has to create data/demo.
             fs::permissions(work() + "/data", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         },
         {"vorcor"}, true, 1, "vorcor: Verzeichnis data/demo: Permission denied", nullptr},
        {"style sheet a folder",
         [this] {
             // remove() deletes only the link. The copy that follows can then be changed without
             // touching the source tree.
             fs::remove(work() + "/App");
             fs::copy(VORANT_SOURCE_DIR "/App", work() + "/App");
             fs::remove(work() + "/App/style.css");
             fs::create_directory(work() + "/App/style.css");
         },
         {"vorcor"}, false, 1, "vorcor: ./App/style.css, Zeile 1: \"\": read error: Is a directory", "!e"},
        {"index.html on a full disk", fullPage("index.html"), {"vorcor"}, false, 1,
         "Fatal output error in protocol: data/demo/prot/index.html: nicht vollst\xc3\xa4ndig geschrieben (No space "
         "left on device)",
         "!e"},
        {"inp.htm on a full disk", fullPage("inp.htm"), {"vorcor"}, false, 1,
         "Fatal output error in protocol: data/demo/prot/inp.htm: nicht vollst\xc3\xa4ndig geschrieben (No space left "
         "on device)",
         "!e"},
        {"callback's exit status", perl("CALLBACK2", "exit 3"), {"vorcor", "-c"}, false, 0,
         "vorcor: warning: " + callback + "CALLBACK2 data/demo.ini: exit status 3 (working folder " + cwd + ")", "!w"},
        {"callback ended by a signal", perl("CALLBACK0", "kill -9 $$"), {"vorcor", "-c"}, false, 0,
         "vorcor: warning: " + callback + "CALLBACK0 data/demo.ini: ended by signal 9 (Killed) (working folder " + cwd +
             ")",
         "!w"},
    };
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    fs::permissions(work(), fs::perms::all, fs::perm_options::replace);
    // log.htm is created in this folder, and the unprivileged run has to be able to do so.
    fs::permissions(dir + "/config/vorant", fs::perms::all, fs::perm_options::replace);
    if (getuid() == 0 && access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is needed to drop root's privileges";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Looks for the words anywhere in the name, since the cases here are called "index.html on
        // a full disk" and the like.
        if (std::string(c.name).find("full disk") != std::string::npos && full.empty()) continue;
        inputs();
        replaceIn(work() + "/data/demo.ini", "ENDJAHR=2039", "ENDJAHR=2025");
        // App is either the link or a copy left by the style sheet case; remove_all deals with
        // both and does not follow the link.
        fs::remove_all(work() + "/App");
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        // A line found in the log afterwards must come from this case's run.
        fs::remove(log);
        c.prepare();
        const Result r = program(c.args, c.unprivileged);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        const std::vector<std::string> said = lines(r.err);
        EXPECT_NE(std::find(said.begin(), said.end(), c.line), said.end()) << c.line << "\n" << r.err;
        // The first line after "<pre>" has no newline before it. One is put in, and quotes are
        // turned back, so that the search below can ask for a whole line in its console form.
        const std::string logged =
            std::regex_replace(std::regex_replace(slurp(log), std::regex("<pre>"), "<pre>\n"), std::regex("&quot;"), "\"");
        EXPECT_NE(logged.find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n" << logged;
        // The mark stands directly before the line, as in "!evorcor: ...".
        if (c.mark) EXPECT_NE(slurp(runLog).find(c.mark + c.line + "\n"), std::string::npos) << slurp(runLog);
        else EXPECT_FALSE(fs::exists(runLog));
        // The system's reason belongs at the end of a message; a colon and more text behind it
        // would mean that it was put before the path.
        EXPECT_EQ((r.out + r.err).find("No such file or directory: "), std::string::npos) << r.out << r.err;
        // Gives back the right to write that one case took away. Without it, inputs() of the next
        // case could not empty the folder unless the test runs as root.
        fs::permissions(work() + "/data", fs::perms::owner_all, fs::perm_options::add);
    }
}

// The page's form of a reason below, whose quotes are the message's own:
// '&', '<' and '>' escaped.
std::string escaped(const std::string& text) {
    std::string out;
    // Goes through the text once, so the '&' of an escape just written is not escaped again: "a<b"
    // becomes "a&lt;b".
    for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

// The lines of text, sorted, each without the mark it begins with.
std::vector<std::string> sortedLines(const std::string& text, const std::string& mark) {
    // Sorting is needed because prot.tmp holds one sequence of lines while the two console streams
    // are captured apart, so their common order is unknown. A line without the mark is kept as it
    // is.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l.starts_with(mark) ? l.substr(mark.size()) : l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A value that stops the run while it is set up (the model INI, its
// defaults from constant.csv, constant.csv itself) is an error on the page,
// its reason whole there and once on the console, with the page's path;
// a constant.csv that does not read whole is the one file named. prot.tmp
// holds the console's lines.
// A reason whose quoted text the page's escapes widen is shortened on the
// page only.
TEST_F(FailingRun, AStopWhileSettingUpIsAnErrorOnThePageAndOnceOnTheConsole) {
    // 1100 characters are more than the limit of 1023 bytes for a text. Ampersands are used
    // because each grows to the five bytes of "&amp;" on the page.
    const std::string amps(1100, '&'), ell = "\xe2\x80\xa6";
    // App/ as a copy of its own, with from in constant.csv replaced by to.
    auto constants = [this](const std::string& from, const std::string& to) {
        // App is the link at this point, since the loop sets it up again before each case.
        fs::remove(work() + "/App");
        fs::copy(VORANT_SOURCE_DIR "/App", work() + "/App");
        replaceIn(work() + "/App/constant.csv", from, to);
    };
    const std::string text = slurp(VORANT_SOURCE_DIR "/App/constant.csv");
    // Counts the newlines before part and adds one, so a hit in the first line gives 1. The part
    // has to occur in the text.
    auto lineOf = [](const std::string& in, const std::string& part) {
        return std::to_string(std::count(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(in.find(part)), '\n') + 1);
    };
    const long niterLine = std::stol(lineOf(text, "NITERdef;"));
    // Needed for the line number of the NUL case. The length 10 given there keeps the bytes behind
    // the NUL: seven of "NITER=1", the NUL and "00". The message shows them as "\x0000", which is
    // the escape \x00 followed by the two zeros.
    const std::string ini = slurp(VORANT_SOURCE_DIR "/examples/demo/data/demo.ini");
    const struct {
        const char* name;
        std::function<void()> prepare;
        // Standard output must be exactly this line. Long quoted texts are cut to 200 bytes and an
        // ellipsis: "NITERdef;Q7" has 11, so 189 ampersands follow.
        std::string reason;  // the console line
        std::string kept;  // the page's start of the reason, before a cell its escapes shorten; empty: whole
        // constant.csv has to be read before the model INI is, so a fault in its reading leaves
        // out the line "model INI data/demo.ini not loaded".
        bool constantsUnread = false;  // the model INI is not read, nor named
    } cases[] = {
        {"NITER=-5", [&] { replaceIn(work() + "/data/demo.ini", "NITER=100", "NITER=-5"); },
         "data/demo.ini: Wert -5 von NITER au\xc3\x9f" "erhalb des g\xc3\xbcltigen Bereichs [0 .. inf]", ""},
        {"a number format refused", [&] { replaceIn(work() + "/data/demo.ini", "FMT_RATE=%.6f", "FMT_RATE=%5r"); },
         "data/demo.ini [LA] FMT_RATE=%5r: invalid number format", ""},
        {"FMT_ANZAHL's default refused",
         [&] {
             // With the key gone from the model INI the default from constant.csv is used, and the
             // message then names constant.csv as the source of the fault.
             replaceIn(work() + "/data/demo.ini", "FMT_ANZAHL=%.2f\n", "");
             constants("FMT_ANZAHLdef;%.2f", "FMT_ANZAHLdef;%d");
         },
         "./App/constant.csv, Zeile " + lineOf(text, "FMT_ANZAHLdef;") +
             ": \"FMT_ANZAHLdef;%d\": FMT_ANZAHLdef: invalid number format (the default of [LA] FMT_ANZAHL)",
         ""},
        {"a text over its limit", [&] { replaceIn(work() + "/data/demo.ini", "ZRGEM=zr_gem", "ZRGEM=" + amps); },
         "data/demo.ini [ZR] ZRGEM=" + amps.substr(0, 200) + ell + ": longer than 1023 bytes",
         "data/demo.ini [ZR] ZRGEM="},
        {"a line of constant.csv that cannot be read", [&] { constants("NITERdef;100", "NITERdef;Q7" + amps.substr(0, 298)); },
         "./App/constant.csv, Zeile " + std::to_string(niterLine) + ": \"NITERdef;Q7" + amps.substr(0, 189) + ell +
             "\": field longer than 255 bytes (buffer overflow)",
         "./App/constant.csv, Zeile " + std::to_string(niterLine) + ": \"NITERdef;Q7", true},
        // The model INI lacks the key: neither it nor the default is taken.
        {"NITER's default no number",
         [&] {
             replaceIn(work() + "/data/demo.ini", "NITER=100\n", "");
             constants("NITERdef;100", "NITERdef;abc");
         },
         "./App/constant.csv, Zeile " + std::to_string(niterLine) +
             ": \"NITERdef;abc\": NITERdef: not a whole number (the default of [DEFAULTS] NITER)",
         ""},
        {"constant.csv cut after its last separator", [&] { constants("MRDTmax;12\n", "MRDTmax;"); },
         "./App/constant.csv, Zeile " + lineOf(text, "MRDTmax;") +
             ": \"MRDTmax;\": die Datei endet in der Zeile nach Spalte 2 von 2 (abgeschnitten)",
         "", true},
        {"constant.csv cut in a key", [&] { constants(text.substr(text.find("NITERdef;") + 5), ""); },
         "./App/constant.csv, Zeile " + std::to_string(niterLine) +
             ": \"NITER\": die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)",
         "", true},
        {"a NUL byte in the model INI",
         [&] { replaceIn(work() + "/data/demo.ini", "NITER=100", std::string("NITER=1\0" "00", 10)); },
         "data/demo.ini, Zeile " + lineOf(ini, "NITER=") + ": \"NITER=1\\x0000\": NUL byte in the line", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputs();
        fs::remove_all(work() + "/App");
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        c.prepare();
        const Result r = program({"vorcor"}, false);
        EXPECT_EQ(r.code, 1);
        // Compared as a whole, which also shows that the reason is printed once and not repeated
        // on standard error.
        EXPECT_EQ(r.out, c.reason + "\n");
        EXPECT_EQ(r.err, std::string(c.constantsUnread ? "" : "vorcor: model INI data/demo.ini not loaded\n") +
                             "vorcor: Fehlerabbruch, siehe data/demo/prot/index.html\n");
        EXPECT_EQ(sortedLines(slurp(work() + "/data/demo/prot.tmp"), "!e"), sortedLines(r.out + r.err, ""));
        const std::string page = slurp(work() + "/data/demo/prot/index.html");
        const std::string head = "<span id=1 class=error>Fehler 1: ";
        const std::size_t at = page.find(head);
        // Without this exit the substr below would start from a position that was not found.
        if (at == std::string::npos) {
            ADD_FAILURE() << "no error on the page\n" << page;
            continue;
        }
        const std::size_t end = page.find("</span>", at);
        const std::string shown = page.substr(at + head.size(), end - at - head.size());
        // The reason is short enough for the page in these cases and has to stand there in full.
        if (c.kept.empty()) {
            EXPECT_EQ(shown, escaped(c.reason));
        } else {
            // The shortened text still begins with kept and at least two whole escapes; a cut
            // inside "&amp;" there would fail.
            EXPECT_TRUE(shown.starts_with(escaped(c.kept) + "&amp;&amp;")) << shown;
            // From the ellipsis on, the page must agree with the console, so what is wrong stays
            // readable however much of the quote is dropped.
            EXPECT_TRUE(shown.ends_with(escaped(c.reason.substr(c.reason.find(ell))))) << shown;
            // 200 ampersands take 1000 bytes when escaped. The page has to show fewer than the
            // full escaped reason, or nothing was shortened.
            EXPECT_LT(shown.size(), escaped(c.reason).size());
        }
        // One numbered message in all: the stop must not bring further errors or warnings with it.
        EXPECT_EQ(count(page, "<span id="), 1u) << page;
        EXPECT_EQ(page.find("Warnung"), std::string::npos) << page;
        EXPECT_EQ(page.find("rejected"), std::string::npos) << page;
        EXPECT_TRUE(page.ends_with("</html>\n"));
    }
}

}  // namespace
