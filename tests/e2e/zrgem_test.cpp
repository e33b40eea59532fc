// zrgem's output as a process, whatever its path names: a regular file is
// replaced when the join is complete, anything else is written as it is and
// keeps its kind; a failed or interrupted join keeps the earlier file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../devnode.h"
#include "../feed.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;
using e2e::slurp;

const fs::path source = VORANT_SOURCE_DIR;
const std::string kEarlier = "earlier\n";

struct stat statOf(const std::string& path, bool follow) {
    struct stat st {};
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) st.st_mode = 0;
    return st;
}

mode_t kindOf(const std::string& path) { return statOf(path, false).st_mode & S_IFMT; }

// The output with its time stamp line masked.
std::string masked(std::string text) {
    const std::size_t at = text.find("#VORANT ");
    if (at != std::string::npos) text.replace(at, text.find('\n', at) - at, "#VORANT <masked>");
    return text;
}

// The example's join "$i,$i,$i,$i,/5" into zr/demo/zr_gem.csv.
class ZrgemOutput : public e2e::RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        work = dir + "/work";
        runDir = work + "/zr/demo";
        out = runDir + "/zr_gem.csv";
        fs::copy(source / "App", work + "/App");
        fs::copy(source / "examples/zrgem/data", work + "/zr", fs::copy_options::recursive);
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n[DEFAULTS]\nDirectory=zr/\nVersion=demo\n");
        ASSERT_EQ(join().code, 0);
        joined = masked(slurp(out));
        fs::remove(out);
    }
    const std::vector<std::string> args = {"zrgem", "-o", "zr_gem", "-a", "$i,$i,$i,$i,/5"};
    Result join(const std::function<void()>& prepare = {}) { return run(VORANT_BIN, args, {}, prepare); }
    // Temporary files left beside the output.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(runDir))
            if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
        return names;
    }
    std::string work, runDir, out, joined;
};

// The output goes where its path points, a regular file keeps its owner,
// group and mode, and nothing else changes its kind.
TEST_F(ZrgemOutput, GoesWhereItsPathPoints) {
    const bool root = geteuid() == 0, mountable = e2e::mayMountFiles(work);
    const std::string target = work + "/target.csv", made = work + "/zr/made.csv", second = work + "/second.csv",
                      mounted = work + "/mounted.csv";
    int reader = -1;
    const auto asNobody = [root] {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    };
    const struct {
        const char* name;
        bool possible;
        std::function<void()> make;     // makes what the output's path names
        std::function<void()> prepare;  // in the program's process before it starts
        int code;                        // exit code, or minus the signal that ends the join
        std::string message;             // in the console lines
        std::vector<std::string> shows;  // where the join's output is found afterwards
        bool earlierKept;
    } cases[] = {
        {"regular file", true,
         [&] {
             writeFile(out, kEarlier);
             chmod(out.c_str(), 0664);
             if (root) {
                 ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
             }
         },
         {}, 0, "", {out}, false},
        {"live link", true,
         [&] {
             writeFile(target, kEarlier);
             fs::create_symlink(target, out);
         },
         {}, 0, "", {target}, false},
        {"dangling link", true, [&] { fs::create_symlink("../made.csv", out); }, {}, 0, "", {made}, false},
        {"fifo with a reader", true,
         [&] {
             ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
             reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
         },
         {}, 0, "", {out}, false},
        {"second name", true,
         [&] {
             writeFile(out, kEarlier);
             fs::create_hard_link(out, second);
         },
         {}, 0, "", {out, second}, false},
        {"a folder", true, [&] { fs::create_directory(out); }, {}, 1, "zrgem open zr/demo/zr_gem.csv: Is a directory\n",
         {}, false},
        // Root may write any folder: the program then runs as "nobody".
        {"folder closed to new files", true,
         [&] {
             writeFile(out, kEarlier);
             writeFile(runDir + "/prot.tmp", "");
             if (root) {
                 chmod(dir.c_str(), 0755);
                 for (const std::string& p : {out, runDir + "/prot.tmp"}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
             }
             chmod(runDir.c_str(), 0555);
         },
         asNobody, 0, "", {out}, false},
        // Another user's writable file in a folder with the sticky bit cannot
        // be renamed over; the program runs as "nobody", the file is another's.
        {"sticky folder, another user's file", root,
         [&] {
             writeFile(out, kEarlier);
             chmod(dir.c_str(), 0755);
             ASSERT_EQ(chown(out.c_str(), 65533, 65533), 0);
             chmod(out.c_str(), 0666);
             chmod(runDir.c_str(), 01777);
         },
         asNobody, 0, "", {out}, false},
        // A single file mounted over the output, as into a container.
        {"bind-mounted file", mountable,
         [&] {
             writeFile(out, kEarlier);
             writeFile(mounted, kEarlier);
         },
         [&] { e2e::bindFileInChild(mounted, out); },
         0, "", {mounted}, true},
        {"file-size limit", true, [&] { writeFile(out, kEarlier); },
         [] {
             const rlimit limit{1024, 1024};
             setrlimit(RLIMIT_FSIZE, &limit);
             signal(SIGXFSZ, SIG_IGN);
         },
         1, "zrgem write zr/demo/zr_gem.csv: File too large\n", {}, true},
        {"file-size limit, XFSZ at its default", true, [&] { writeFile(out, kEarlier); },
         [] {
             const rlimit limit{1024, 1024}, noCore{0, 0};
             setrlimit(RLIMIT_FSIZE, &limit);
             setrlimit(RLIMIT_CORE, &noCore);
             signal(SIGXFSZ, SIG_DFL);
         },
         -SIGXFSZ, "", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.possible) continue;
        for (const std::string& p : {out, target, made, second, mounted, runDir + "/prot.tmp"}) fs::remove_all(p);
        c.make();
        const mode_t kind = kindOf(out);
        const struct stat before = statOf(out, true);
        const Result r = join(c.prepare);
        chmod(runDir.c_str(), 0755);
        if (c.code < 0) {
            EXPECT_EQ(r.signal, -c.code) << r.out << r.err;
        } else {
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
        }
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        EXPECT_EQ(kindOf(out), kind);
        for (const std::string& p : c.shows) {
            std::string text;
            if (kindOf(p) == S_IFIFO) {
                char buf[4096];
                for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
            } else {
                text = slurp(p);
            }
            EXPECT_EQ(masked(text), joined) << p;
        }
        if (c.earlierKept) {
            EXPECT_EQ(slurp(out), kEarlier);
        }
        if (before.st_mode != 0) {
            const struct stat after = statOf(out, true);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (reader >= 0) close(reader);
        reader = -1;
    }
}

// Year files and the reference file through FIFOs, and with CR or CR LF
// line ends, give the join of the files with LF.
TEST_F(ZrgemOutput, ReadsFifosAndEveryLineEnd) {
    const std::vector<std::string> byDistrict = {"zrgem", "-o", "zr_gem", "-a", "$i,bezirk 1 2,$i,$i,/5"};
    const std::string ref = work + "/zr/bezirk.csv", y2021 = runDir + "/gem2021.csv", y2022 = runDir + "/gem2022.csv";
    const std::vector<std::string> files = {ref, runDir + "/gem2020.csv", y2021, y2022};
    std::map<std::string, std::string> lf;
    for (const std::string& p : files) lf[p] = slurp(p);
    auto joinWith = [&](const std::vector<std::string>& a) {
        fs::remove(out);
        const Result r = run(VORANT_BIN, a);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return masked(slurp(out));
    };
    const std::string byDistrictLf = joinWith(byDistrict);
    EXPECT_NE(byDistrictLf.find("\n2021;10;1;1;01;81\n"), std::string::npos) << byDistrictLf;
    const struct {
        const char* name;
        bool byDistrict;
        std::vector<std::string> fifos;
        const char* eol;
    } cases[] = {
        {"year file through a FIFO", false, {y2021}, "\n"},
        {"reference file through a FIFO", true, {ref}, "\n"},
        {"every file with CR", true, {}, "\r"},
        {"every file with CR LF", true, {}, "\r\n"},
        {"with CR through FIFOs", true, {ref, y2022}, "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<testutil::Feeder>> feeders;
        for (const std::string& p : files) {
            std::string text;
            for (char ch : lf[p]) text += ch == '\n' ? std::string(c.eol) : std::string(1, ch);
            fs::remove(p);
            if (std::find(c.fifos.begin(), c.fifos.end(), p) == c.fifos.end()) {
                writeFile(p, text);
                continue;
            }
            ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
            feeders.push_back(std::make_unique<testutil::Feeder>(p, text));
        }
        EXPECT_EQ(joinWith(c.byDistrict ? byDistrict : args), c.byDistrict ? byDistrictLf : joined);
    }
}

// The base year is read twice (its kind, then its lines or its cells), and
// the area table of one in table notation twice too: through FIFOs fed once
// they give the join of the files.
TEST_F(ZrgemOutput, ReadsABaseYearThroughAFifo) {
    const std::string base = runDir + "/gem2020.csv", areas = work + "/zr/reftyp.csv";
    writeFile(work + "/zr/demo.ini", slurp(work + "/zr/demo.ini") + "[METHODE]\nNAG=92\nNBG=1\nNGG=2\n");
    const std::string areaTable = "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n"
                                  "10101;Altstadt;1;1;1;1;1;1;1;1;1;1;1\n10102;Hafen;1;1;1;1;1;1;1;1;1;1;1\n"
                                  "10201;Nordfeld;1;1;1;1;1;1;1;1;1;1;2\n";
    const std::string plain = slurp(base);
    const std::string notation = "#Jahr;Gebiet;BG;GG;AG;Anzahl\n2020;10101..10102;1;1..2;0..5-1;2\n2020;10201;1;2;90;3*2\n";
    const struct {
        const char* name;
        std::string baseYear;
        std::vector<std::string> fifos;
        std::string line;  // of the base year in the join
    } cases[] = {
        {"plain", plain, {base}, "\n2020;10102;1;1;00;143.5\n"},
        {"table notation", notation, {base}, "\n2020;10102;1;2;00;10\n"},
        {"table notation and area table", notation, {base, areas}, "\n2020;10102;1;2;00;10\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> texts = {{base, c.baseYear}, {areas, areaTable}};
        for (const auto& [p, text] : texts) writeFile(p, text);
        fs::remove(out);
        ASSERT_EQ(join().code, 0);
        const std::string want = masked(slurp(out));
        EXPECT_NE(want.find(c.line), std::string::npos) << want;
        fs::remove(out);
        std::vector<std::unique_ptr<testutil::Feeder>> feeders;
        for (const std::string& p : c.fifos) {
            fs::remove(p);
            ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
            feeders.push_back(std::make_unique<testutil::Feeder>(p, texts.at(p)));
        }
        const Result r = run(VORANT_BIN, args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(masked(slurp(out)), want);
        for (const std::string& p : c.fifos) fs::remove(p);
    }
}

// A device takes the output or the join fails with its error; the node stays.
TEST_F(ZrgemOutput, GoesIntoADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    const std::string null = work + "/null";
    ASSERT_EQ(testutil::nullDevice(work), null);
    const struct {
        const char* name;
        std::string node;  // the device behind the output's path
        dev_t device;
        int code;
        std::string message;
    } cases[] = {
        {"null device behind a link", null, makedev(1, 3), 0, ""},
        {"full device", out, makedev(1, 7), 1, "zrgem write zr/demo/zr_gem.csv: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out);
        if (c.node == out)
            ASSERT_EQ(testutil::deviceNode(fs::path(out).parent_path(), "zr_gem.csv", minor(c.device)), out);
        else fs::create_symlink(c.node, out);
        const mode_t kind = kindOf(out);
        const Result r = join();
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        EXPECT_EQ(kindOf(out), kind);
        const struct stat node = statOf(c.node, false);
        EXPECT_TRUE(S_ISCHR(node.st_mode));
        EXPECT_EQ(node.st_rdev, c.device);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// An output name too long for its temporary name is written in place, one
// with room for it is replaced; either way the join is all of the output.
TEST_F(ZrgemOutput, LongNames) {
    for (const std::size_t length : {247, 248, 255}) {
        SCOPED_TRACE(length);
        const std::string name(length - 4, 'z'), path = runDir + "/" + name + ".csv";
        writeFile(path, kEarlier);
        const Result r = run(VORANT_BIN, {"zrgem", "-o", name, "-a", "$i,$i,$i,$i,/5"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(masked(slurp(path)), joined);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        fs::remove(path);
    }
}

// Every signal that would end the join, sent while it waits for a year file
// (a FIFO), ends it by the signal, with the earlier output kept and no
// temporary file left.
TEST_F(ZrgemOutput, SignalKeepsTheEarlierOutput) {
    const std::string year = runDir + "/gem2022.csv";
    fs::remove(year);
    ASSERT_EQ(mkfifo(year.c_str(), 0644), 0);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU,
                          SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        writeFile(out, kEarlier);
        const pid_t pid = start(VORANT_BIN, args, {}, [sig] {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            signal(sig, SIG_DFL);
        });
        // The join opens the year file after its output.
        int writer = -1;
        while ((writer = open(year.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                break;
            usleep(1000);
        }
        EXPECT_GE(writer, 0);
        kill(pid, sig);
        const Result r = finish(pid);
        if (writer >= 0) close(writer);
        EXPECT_EQ(r.signal, sig) << r.out << r.err;
        EXPECT_EQ(slurp(out), kEarlier);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A base year in the data directory that is there but cannot be read stops
// the tool naming it and the reason, in copy mode, in sum mode and with a
// reference file: the run folder's copy never stands in for it and nothing
// is written. Root reads every file, so that run is nobody's.
TEST_F(ZrgemOutput, RefusedBaseYearStops) {
    const bool root = geteuid() == 0;
    const std::string base = work + "/zr/gem2020.csv";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } faults[] = {
        {"a folder", [&] { fs::create_directory(base); }, "Is a directory"},
        {"a link to itself", [&] { fs::create_symlink("gem2020.csv", base); }, "Too many levels of symbolic links"},
        {"no read permission", [&] { writeFile(base, "2020;1;1;1;1;1\n"); chmod(base.c_str(), 0); }, "Permission denied"},
    };
    const std::vector<std::vector<std::string>> modes = {
        {"zrgem", "-o", "zr_gem"}, args, {"zrgem", "-o", "zr_gem", "-a", "$i,bezirk 1 2,$i,$i,$i"}};
    for (const auto& f : faults)
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(f.name) + ", " + mode.back());
            f.make();
            std::function<void()> prepare;
            if (root && f.reason == std::string("Permission denied")) {
                for (const auto& e : fs::recursive_directory_iterator(dir))
                    if (!e.is_symlink() && e.path() != base) chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
                ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
                prepare = e2e::becomeNobody;
            }
            const Result r = run(VORANT_BIN, mode, {}, prepare);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE((r.out + r.err).find("zrgem open zr/gem2020.csv: " + std::string(f.reason) + "\n"), std::string::npos)
                << r.out << r.err;
            EXPECT_EQ((r.out + r.err).find("< gem2020.csv"), std::string::npos) << r.out << r.err;
            EXPECT_FALSE(fs::exists(out));
            fs::remove_all(base);
        }
}

// The example's cells read as the forecast reads them, through the tool: an
// empty key or value cell of a year reads 0 with a warning naming file, line
// and cell, text after a key's digits too, in copy and in sum mode; the
// base year's empty value cell stops the tool at its line (never asking for
// a model or area table), and its value "10-2" is 8 persons.
TEST_F(ZrgemOutput, CellsReadAsTheForecastReadsThem) {
    const std::vector<std::string> copy = {"zrgem", "-o", "zr_gem"};
    const std::string areas = "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n"
                              "10101;A;1;1;1;1;1;1;1;1;1;1;1\n10102;B;1;1;1;1;1;1;1;1;1;1;1\n"
                              "10201;C;1;1;1;1;1;1;1;1;1;1;2\n";
    const struct {
        const char* file;
        int line;
        const char* text;
        std::vector<std::string> args;
        int code;
        std::string message;  // a console line
        std::string result;   // a line of the output
    } cases[] = {
        {"gem2021.csv", 31, "2021;10102;1;1;;5", args, 0,
         "zr/demo/gem2021.csv, Zeile 31: \"2021;10102;1;1;;5\": Spalte 5 (AG) leer: gelesen als 0",
         "2021;10102;1;1;00;102.5"},
        {"gem2021.csv", 31, "2021;10102;1;1;;5", copy, 0,
         "zr/demo/gem2021.csv, Zeile 31: \"2021;10102;1;1;;5\": Spalte 5 (AG) leer: gelesen als 0", "2021;10102;1;1;;5"},
        {"gem2021.csv", 31, "2021;10102x;1;1;89;5", copy, 0,
         "zr/demo/gem2021.csv, Zeile 31: \"2021;10102x;1;1;89;5\": Text nach dem Index in Zelle \"10102x\" "
         "(Trennzeichen \";\")",
         "2021;10102x;1;1;89;5"},
        {"gem2022.csv", 5, "2022;10101;1;1;1;", args, 0,
         "zr/demo/gem2022.csv, Zeile 5: \"2022;10101;1;1;1;\": Zeile ohne Wertzelle (Spalte 6 leer): gelesen als 0",
         "2022;10101;1;1;00;75"},
        {"gem2020.csv", 5, "2020;10101;1;1;1;", args, 1,
         "zr/demo/gem2020.csv, Zeile 5: \"2020;10101;1;1;1;\": Zeile ohne Wertzelle (Spalte 6 leer)", ""},
        {"gem2020.csv", 5, "2020;10101;1;1;1;10-2", copy, 0, "< gem2020.csv", "2020;10101;1;1;01;8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.args.back());
        const std::string path = runDir + "/" + c.file, kept = slurp(path);
        std::istringstream in(kept);
        std::string text, line;
        for (int n = 1; std::getline(in, line); ++n) text += (n == c.line ? std::string(c.text) : line) + "\n";
        writeFile(path, text);
        writeFile(work + "/zr/reftyp.csv", areas);
        fs::remove(out);
        const Result r = run(VORANT_BIN, c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out << r.err;
        EXPECT_NE(slurp(runDir + "/prot.tmp").find(c.message + "\n"), std::string::npos);
        EXPECT_EQ(r.out.find("Tabellenschreibweise"), std::string::npos) << r.out;
        if (c.code == 0) EXPECT_NE(slurp(out).find("\n" + c.result + "\n"), std::string::npos) << slurp(out);
        else EXPECT_FALSE(fs::exists(out));
        writeFile(path, kept);
    }
}

// A base year in table notation needs the model: where constant.csv is cut,
// the stop names constant.csv, never the model INI that is fine.
TEST_F(ZrgemOutput, CutConstantsAreTheFileNamedForATableNotation) {
    writeFile(work + "/zr/demo.ini", "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\n[METHODE]\nNAG=92\nNBG=1\nNGG=2\n");
    writeFile(runDir + "/gem2020.csv", "2020;10101..10201;1;1..2;0..91;1\n");
    writeFile(work + "/zr/reftyp.csv", "10101;A;1;1;1;1;1;1;1;1;1;1;1\n10102;B;1;1;1;1;1;1;1;1;1;1;1\n"
                                       "10201;C;1;1;1;1;1;1;1;1;1;1;2\n");
    ASSERT_EQ(join().code, 0);
    const std::string constants = slurp(work + "/App/constant.csv");
    writeFile(work + "/App/constant.csv", constants.substr(0, constants.find('\n') + 1) + "NITERd");
    const Result r = join();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("./App/constant.csv, Zeile 2: \"NITERd\": die Datei endet in der Zeile"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("braucht zum Lesen die Konstanten ./App/constant.csv, die sich nicht ganz lesen lassen\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("demo.ini"), std::string::npos) << r.out;
}

// A model name or data directory holding control bytes is shown visibly in
// the messages that name a path, never raw.
using ZrgemRun = e2e::RunnerTest;

TEST_F(ZrgemRun, ShowsPathsVisibly) {
    const struct {
        std::string directory, model, shown;  // shown: the year file's path as the message shows it
    } cases[] = {
        {"zr/", "de\x1b[31mmo", "zr/de\\x1b[31mmo/gem2021.csv"},
        {"z\x1b[2Jr/", "demo", "z\\x1b[2Jr/demo/gem2021.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string work = dir + "/work", data = work + "/" + c.directory;
        fs::remove_all(work);
        fs::create_directories(data + c.model);
        fs::create_directory_symlink(source / "App", work + "/App");
        writeFile(data + c.model + ".ini", "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\n");
        writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n[DEFAULTS]\nDirectory=" +
                                                         c.directory + "\nVersion=" + c.model + "\n");
        const Result r = run(VORANT_BIN, {"zrgem", "-r"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE((r.out + r.err).find("zrgem open " + c.shown + ": No such file or directory"), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.out << r.err;
    }
}

// The forecast's own time series reads its start population as the run
// did: a value "10-2" is 8 persons in the run and in the series.
TEST_F(ZrgemRun, ForecastSeriesReadsTheStartPopulationAsTheRun) {
    const std::string work = dir + "/work", data = work + "/data";
    fs::create_directories(work);
    fs::create_directory_symlink(source / "App", work + "/App");
    fs::copy(source / "examples/demo/data", data, fs::copy_options::recursive);
    std::string ini = slurp(data + "/demo.ini");
    ini.replace(ini.find("ENDJAHR=2039"), 12, "ENDJAHR=2025");
    writeFile(data + "/demo.ini", ini);
    std::string start = slurp(data + "/gem2024.csv");
    const std::size_t at = start.find("\n2024;1101;1;1;0;2\n");
    ASSERT_NE(at, std::string::npos);
    start.replace(at, 19, "\n2024;1101;1;1;0;10-2\n");
    writeFile(data + "/gem2024.csv", start);
    writeFile(dir + "/config/vorant/vorant.ini", "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n"
                                                 "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n");
    const Result r = run(VORANT_BIN, {"vorcor"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(slurp(data + "/demo/zr_gem.csv").find("\n2024;1101;1;1;000;8\n"), std::string::npos);
}

// A model INI that does not read stops the tool before it makes the run
// folder: a model whose folder is not there is left without one. Root reads
// every file, so that run is nobody's.
TEST_F(ZrgemRun, UnreadableModelIniMakesNoRunFolder) {
    const bool root = geteuid() == 0;
    const std::string work = dir + "/work", ini = work + "/zr/neu.ini";
    fs::create_directories(work + "/zr");
    fs::copy(source / "App", work + "/App");
    writeFile(ini, "[DEFAULTS]\nSTARTJAHR=2021\nENDJAHR=2022\n");
    writeFile(dir + "/config/vorant/vorant.ini",
              "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n[DEFAULTS]\nDirectory=zr/\nVersion=neu\n");
    if (root) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
    }
    ASSERT_EQ(chmod(ini.c_str(), 0), 0);
    const Result r = run(VORANT_BIN, {"zrgem"}, {}, root ? std::function<void()>(e2e::becomeNobody) : nullptr);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("zr/neu.ini: Permission denied"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(work + "/zr/neu"));
}

}  // namespace
