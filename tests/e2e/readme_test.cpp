// The README's "Your own model" section, run as a new user would: its shell
// blocks in order in an empty home folder. Every forecast of it adds no key
// and reports no hint, warning or error, and the console shows the lines the
// README says it shows. The Monte-Carlo walk-through and every tool's example
// run as written from a copy of the top folder, each alone and all of them one
// after another in one shell; so does the loop over seeds of docs/montecarlo.md.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;
using e2e::slurp;

// The text of the README section under heading.
std::string section(const std::string& readme, const std::string& heading) {
    const std::size_t from = readme.find("\n" + heading + "\n");
    if (from == std::string::npos) return {};
    const std::size_t to = readme.find("\n## ", from + 1);
    return readme.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The blocks of one kind ("sh", "text") in the README section under heading.
std::vector<std::string> blocks(const std::string& readme, const std::string& heading, const std::string& kind) {
    std::istringstream in(section(readme, heading));
    std::vector<std::string> found;
    std::string line, block;
    bool inside = false, wanted = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (inside && wanted) found.push_back(block);
            wanted = !inside && line == "```" + kind;
            inside = !inside;
            block.clear();
        } else if (inside) {
            block += line + "\n";
        }
    }
    return found;
}

// The console line without its run time, which differs from run to run.
std::string withoutTime(const std::string& line) { return line.substr(0, line.find(", Laufzeit")); }

// The lines of a console, each without its run time; the time stamp that
// opens a forecast (the line before "Prognose ...") is "<time>".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(withoutTime(line));
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i + 1].rfind("Prognose ", 0) == 0) all[i] = "<time>";
    return all;
}

// Whether a console block of the README is the console: its parts between
// lines "..." (where it is cut) stand there whole and in order, the first at
// the console's start, the last at its end.
::testing::AssertionResult isConsole(const std::string& block, const std::string& console) {
    const std::vector<std::string> out = lines(console);
    std::vector<std::vector<std::string>> parts(1);
    for (const std::string& line : lines(block))
        if (line == "...")
            parts.emplace_back();
        else
            parts.back().push_back(line);
    const auto fail = [&](const std::string& what) {
        return ::testing::AssertionFailure() << what << ":\n" << block << "--- console:\n" << console;
    };
    const auto size = [](const std::vector<std::string>& part) { return static_cast<std::ptrdiff_t>(part.size()); };
    const std::vector<std::string>& first = parts.front();
    if (size(first) > size(out) || !std::equal(first.begin(), first.end(), out.begin()))
        return fail("the console does not begin with the block");
    auto at = out.begin() + size(first);
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        at = std::search(at, out.end(), parts[i].begin(), parts[i].end());
        if (at == out.end()) return fail("part " + std::to_string(i + 1) + " is not on the console in its place");
        at += size(parts[i]);
    }
    static const std::vector<std::string> none;
    const std::vector<std::string>& last = parts.size() > 1 ? parts.back() : none;
    if (out.end() - at < size(last) || !std::equal(last.begin(), last.end(), out.end() - size(last)))
        return fail("the console does not end with the block");
    if (parts.size() == 1 && at != out.end()) return fail("the console goes on after the block");
    return ::testing::AssertionSuccess();
}

// A copy of the repository's top folder as a new user has it after the
// build: App/, examples/ and build/vorant.
std::string topFolder(const std::string& dir) {
    const std::string top = dir + "/top";
    fs::create_directories(top + "/build");
    fs::copy(std::string(VORANT_SOURCE_DIR) + "/App", top + "/App", fs::copy_options::recursive);
    fs::copy(std::string(VORANT_SOURCE_DIR) + "/examples", top + "/examples", fs::copy_options::recursive);
    fs::create_symlink(VORANT_BIN, top + "/build/vorant");
    fs::create_directories(dir + "/tmp");
    return top;
}

// The numbers of warnings that the lines matching pattern (its first group) name, in order.
std::vector<int> warningCounts(const std::string& text, const std::regex& pattern) {
    std::vector<int> counts;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        counts.push_back(std::stoi((*it)[1].str()));
    return counts;
}

// The own model's block that sets a value no run can use, runs and puts it back.
bool isRefusedRun(const std::string& block) { return block.find("NITER=-5") != std::string::npos; }

// The lines of the refused run that go to standard error: all but the first
// (the console's line) and the last ("exit code 1", echoed by the block).
std::string refusedErr(const std::string& shown) {
    const std::size_t from = shown.find('\n') + 1, to = shown.rfind('\n', shown.size() - 2) + 1;
    return shown.substr(from, to - from);
}

class Readme : public e2e::RunnerTest {};

TEST_F(Readme, OwnModelRunsCleanAsWritten) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::vector<std::string> scripts = blocks(readme, "## Your own model", "sh");
    const std::vector<std::string> shown = blocks(readme, "## Your own model", "text");
    ASSERT_GE(scripts.size(), 3u) << "no shell blocks in the README's own model section";
    ASSERT_EQ(shown.size(), 3u) << "a refused model INI, then the console of two runs";

    // XDG_CONFIG_HOME away from ~/.config: the application INI goes where the
    // program looks for it.
    const std::string home = dir + "/home", bin = dir + "/bin", config = dir + "/xdg";
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_symlink(VORANT_BIN, bin + "/vorant");
    std::string script = "set -e\n", refusedRun;
    for (const std::string& s : scripts) (isRefusedRun(s) ? refusedRun : script) += s;
    ASSERT_FALSE(refusedRun.empty()) << "no block that tries NITER=-5";
    writeFile(dir + "/readme.sh", script);
    Result r = run("/bin/bash", {dir + "/readme.sh"},
                   {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"PATH", bin + ":/usr/bin:/bin"}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // Two forecasts, each without an added key, hint, warning or error.
    EXPECT_EQ(r.out.find("added"), std::string::npos) << r.out;
    const std::regex end("Ende der Prognose: (\\d+) Hinweise, (\\d+) Warnungen, (\\d+) Fehler");
    int runs = 0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), end), stop; it != stop; ++it, ++runs)
        EXPECT_EQ((*it).str(), "Ende der Prognose: 0 Hinweise, 0 Warnungen, 0 Fehler") << r.out;
    EXPECT_EQ(runs, 2) << r.out;

    // The two runs print what the README shows, line by line.
    EXPECT_TRUE(isConsole(shown[1] + shown[2], r.out));

    // The results the README names, each table after the byte-order mark;
    // prot.tmp holds the console lines of both runs.
    const std::string run = home + "/prog/data/stadt/";
    for (const char* f : {"gem2027.csv", "gebam2027.csv", "bew.csv", "bewgem.csv", "wegzug.csv", "zuzug.csv"})
        EXPECT_EQ(slurp(run + f).substr(0, 4), "\xEF\xBB\xBF#") << f;
    EXPECT_TRUE(fs::exists(run + "prot/index.html"));
    EXPECT_EQ(slurp(run + "prot.tmp"), r.out);
    // With [TRACE] logfile at its default, log.htm beside vorant.ini holds the
    // console lines of both runs, as the README says.
    EXPECT_NE(readme.find("`[TRACE] logfile`: 1 (the default) appends the console lines"), std::string::npos);
    EXPECT_FALSE(fs::exists(home + "/.config"));
    const std::string log = slurp(config + "/vorant/log.htm");
    std::size_t ends = 0;
    for (std::size_t p = log.find("Ende der Prognose: 0 Hinweise"); p != std::string::npos;
         p = log.find("Ende der Prognose: 0 Hinweise", p + 1))
        ++ends;
    EXPECT_EQ(ends, 2u) << log;
    EXPECT_NE(slurp(run + "zuzug.csv").find("\n2027;2;1;1;2;018;0.8\n"), std::string::npos)
        << "40 in-migrants from abroad, a share of 0.02 at age 18";

    // A value that no run can use: the README's block shows the console's
    // line, standard error's two and the exit code, and leaves the model INI
    // as it was.
    const std::string model = slurp(home + "/prog/data/stadt.ini");
    writeFile(dir + "/refused.sh", "set -e\ncd ~/prog\n" + refusedRun);
    const Result refused = RunnerTest::run("/bin/bash", {dir + "/refused.sh"},
                                           {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"PATH", bin + ":/usr/bin:/bin"}});
    EXPECT_EQ(refused.code, 0) << refused.err;
    const std::size_t firstLine = refused.out.find('\n') + 1;
    EXPECT_EQ(refused.out.substr(0, firstLine) + refused.err + refused.out.substr(firstLine), shown[0]);
    EXPECT_EQ(refused.err, refusedErr(shown[0]));
    EXPECT_EQ(slurp(home + "/prog/data/stadt.ini"), model) << "NITER=100 again";
}

// The README's Monte-Carlo runs from the top folder: the demo with seed 7
// prints what the README shows of it, and the same seed again gives the same
// movements.
TEST_F(Readme, MonteCarloRunReplaysAsWritten) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::vector<std::string> scripts = blocks(readme, "### Monte-Carlo runs", "sh");
    const std::vector<std::string> shown = blocks(readme, "### Monte-Carlo runs", "text");
    ASSERT_GE(scripts.size(), 1u);
    ASSERT_EQ(shown.size(), 1u);
    const std::string top = topFolder(dir);
    writeFile(dir + "/mc.sh", "set -e\ncd " + top + "\n" + scripts[0]);
    const Result r = run("/bin/bash", {dir + "/mc.sh"}, {{"TMPDIR", dir + "/tmp"}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(isConsole(shown[0], r.out));
}

// The loop of docs/montecarlo.md over the seeds of the demo, its serial
// replay and the intervals of its seeds, run from the top folder as written:
// they print what the guide shows, its figures among them, and leave the
// shell where it was.
TEST_F(Readme, MonteCarloGuideLoopRunsAsWritten) {
    const std::string guide = slurp(std::string(VORANT_SOURCE_DIR) + "/docs/montecarlo.md");
    const std::vector<std::string> scripts = blocks(guide, "## Many seeds of your own model", "sh");
    const std::vector<std::string> shown = blocks(guide, "## Many seeds of your own model", "text");
    ASSERT_EQ(scripts.size(), 3u) << "the loop over the seeds, the serial replay, the intervals";
    ASSERT_EQ(shown.size(), 3u);
    const std::string top = topFolder(dir);
    writeFile(dir + "/guide.sh", "set -e\ncd " + top + "\n" + scripts[0] + scripts[1] + scripts[2] + "[ \"$PWD\" = '" +
                                     top + "' ] || { echo \"left in $PWD\" >&2; exit 1; }\n");
    const Result r = run("/bin/bash", {dir + "/guide.sh"}, {{"TMPDIR", dir + "/tmp"}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, shown[0] + shown[1] + shown[2]);
}

// The README's figure of an area held at its bound is the guide's: the
// seeds' mean and the deterministic run as docs/montecarlo.md measured them.
TEST_F(Readme, BoundFigureIsTheGuides) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::string guide = slurp(std::string(VORANT_SOURCE_DIR) + "/docs/montecarlo.md");
    std::smatch m;
    const std::string flat = std::regex_replace(readme, std::regex("\\s+"), " ");
    ASSERT_TRUE(std::regex_search(flat, m, std::regex("below the deterministic run \\(by up to ([0-9.]+) persons in "
                                                      "2039: ([0-9,.]+) against ([0-9,.]+) ")))
        << "the README gives the bias of a held area";
    const std::string figure = std::regex_replace(guide, std::regex("\\s+"), " ");
    EXPECT_NE(figure.find(m[2].str() + " persons against the deterministic " + m[3].str() + " (\u2212" + m[1].str() + ","),
              std::string::npos)
        << m[0];
}

// Every tool's example as the README gives it, run from the top folder: each
// section's shell blocks end without a fault and write nothing to standard
// error but what gnuplot prints; the map scripts are drawn.
TEST_F(Readme, ToolExamplesRunAsWritten) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::string top = topFolder(dir);
    const struct {
        const char* heading;
        const char* err;  // the title that hhprog's chart script prints
    } sections[] = {
        {"## Time series: `zrgem`", ""},
        {"## Statistics records: `dstmak`", ""},
        {"## Household quotas: `hhprog`", "Zeitreihen Haushaltsprognose\n"},
        {"## Table adjustment: `orvelt`", ""},
        {"## Maps: `shp2plt`", ""},
    };
    for (const auto& s : sections) {
        SCOPED_TRACE(s.heading);
        std::string script = "set -e\ncd " + top + "\n";
        for (const std::string& b : blocks(readme, s.heading, "sh")) script += b;
        ASSERT_NE(script.find("build/vorant"), std::string::npos) << script;
        writeFile(dir + "/example.sh", script);
        const Result r = run("/bin/bash", {dir + "/example.sh"}, {{"TMPDIR", dir + "/tmp"}});
        EXPECT_EQ(r.code, 0) << script << r.out << r.err;
        EXPECT_EQ(r.err, s.err) << script;
        // The warnings each run ends with are the ones the section announces.
        EXPECT_EQ(warningCounts(r.out, std::regex("(\\d+) Warnungen, [0-9.]+s Laufzeit")),
                  warningCounts(section(readme, s.heading), std::regex("\"(\\d+) Warnungen, … Laufzeit\"")))
            << r.out;
    }
    // The shp2plt example draws both maps in its scratch folder.
    int maps = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir + "/tmp"))
        if (e.path().filename() == "bezirke.svg" || e.path().filename() == "bezirke.png") {
            EXPECT_GT(fs::file_size(e.path()), 1000u) << e.path();
            ++maps;
        }
    EXPECT_EQ(maps, 2);
}

// The README read from the top, as a reader runs it: every shell block one
// after another in one shell, from the top folder with the build's folder
// first on PATH, as "Your own model" says, and with an application INI of the
// reader's own in place. The own model's steps run in ~/prog and its last
// block goes back; every later block leaves the shell in the top folder with
// XDG_CONFIG_HOME as it was. The reader's INI is kept beside the walk-through's,
// an older backup beside it. The benchmark (minutes) is left out.
TEST_F(Readme, BlocksRunOneAfterAnotherInOneShell) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::string top = topFolder(dir), home = dir + "/home", config = home + "/.config";
    writeFile(config + "/vorant/vorant.ini", "[DEFAULTS]\nVersion=mine\n");
    writeFile(config + "/vorant/vorant.ini.bak", "[DEFAULTS]\nVersion=older\n");
    std::string script = "set -e\ncd '" + top + "'\nexport PATH=$PWD/build:$PATH\n";
    int checks = 0;
    const auto backHome = [&](const std::string& where) {
        ++checks;
        script += "[ \"$PWD\" = '" + top + "' ] && [ \"$XDG_CONFIG_HOME\" = '" + config + "' ] || { echo '" + where +
                  "' \"leaves the shell in $PWD, XDG_CONFIG_HOME=$XDG_CONFIG_HOME\" >&2; exit 1; }\n";
    };
    for (const std::string& b : blocks(readme, "## Your own model", "sh")) script += b;
    backHome("## Your own model");
    for (const char* heading : {"## Forecast: `vorcor`", "## Time series: `zrgem`", "## Statistics records: `dstmak`",
                                "## Household quotas: `hhprog`", "## Table adjustment: `orvelt`", "## Maps: `shp2plt`"}) {
        int n = 0;
        for (const std::string& b : blocks(readme, heading, "sh")) {
            ++n;
            if (b.find("build/bench/") != std::string::npos) continue;
            script += b;
            backHome(std::string(heading) + " block " + std::to_string(n));
        }
    }
    EXPECT_GE(checks, 8) << script;
    writeFile(dir + "/readme.sh", script);
    const Result r = run("/bin/bash", {dir + "/readme.sh"},
                         {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"PATH", "/usr/bin:/bin"}, {"TMPDIR", dir + "/tmp"}});
    ASSERT_EQ(r.code, 0) << r.err << "\n" << script;
    const std::vector<std::string> shown = blocks(readme, "## Your own model", "text");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(r.err, refusedErr(shown[0]) + "Zeitreihen Haushaltsprognose\n")
        << "the refused model INI's two lines, then the title that hhprog's chart script prints";
    EXPECT_NE(r.out.find("\nsame\n"), std::string::npos) << "the seed replayed";
    EXPECT_EQ(slurp(config + "/vorant/vorant.ini.bak"), "[DEFAULTS]\nVersion=mine\n");
    EXPECT_EQ(slurp(config + "/vorant/vorant.ini.bak.~1~"), "[DEFAULTS]\nVersion=older\n");
    EXPECT_NE(slurp(config + "/vorant/vorant.ini").find("Version=stadt\n"), std::string::npos);
}

// A wrong mode word of dstmak: standard error holds what the README shows.
TEST_F(Readme, DstmakWrongModeWordAsShown) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::vector<std::string> shown = blocks(readme, "## Statistics records: `dstmak`", "text");
    ASSERT_EQ(shown.size(), 1u);
    fs::create_directories(dir + "/dst");
    writeFile(dir + "/config/vorant/vorant.ini", "[RATEN]\ndirDSTmak=" + dir + "/dst\n");
    Result r = run(VORANT_BIN, {"dstmak", "liste"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, shown[0]);
    EXPECT_NE(readme.find("`dstmak liste` for example"), std::string::npos);
    EXPECT_EQ(slurp(dir + "/dst/prot.tmp"), "falscher Aufruf (1): dstmak liste\n");
}

// The time series of the README's model, whose start population gem2024.csv
// is written with index ranges: its base year holds the 3648 persons the
// forecast read, cell by cell, summed and copied, by the tool and by the
// forecast with RUNZR=2.
TEST_F(Readme, TimeSeriesBaseYearIsTheStartPopulation) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::string home = dir + "/home", bin = dir + "/bin";
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_symlink(VORANT_BIN, bin + "/vorant");
    std::string script = "set -e\n";
    for (const std::string& s : blocks(readme, "## Your own model", "sh")) script += s;
    script +=
        "cd ~/prog\n"
        "vorant zrgem -o zr_sum -a '$i,,,,'\n"
        "vorant zrgem -o zr_copy\n"
        "sed -i 's/^RUNZR=0/RUNZR=2/; s/^ZRGEM=.*/ZRGEM=run_copy/' data/stadt.ini\n"
        "vorant vorcor\n"
        "sed -i 's/^ZRGEM=.*/ZRGEM=run_sum/; s/^GKZ=.*/GKZ=/; s/^BG=.*/BG=/; s/^GG=.*/GG=/; s/^AG=.*/AG=/' "
        "data/stadt.ini\n"
        "vorant vorcor\n";
    writeFile(dir + "/zr.sh", script);
    Result r = run("/bin/bash", {dir + "/zr.sh"},
                   {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}, {"PATH", bin + ":/usr/bin:/bin"}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Summe der Bevölkerung am Stichtag 31.12.2024 24:00 ist 3648\n"), std::string::npos);

    const std::string run = home + "/prog/data/stadt/";
    for (const char* name : {"zr_sum.csv", "run_sum.csv"}) {
        SCOPED_TRACE(name);
        const std::string text = slurp(run + name);
        EXPECT_NE(text.find("\n2024;3648\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n2025;3631.71"), std::string::npos) << text;
    }
    // Copied: one line per cell that holds persons, 2 areas x 2 sexes x 101 ages.
    for (const char* name : {"zr_copy.csv", "run_copy.csv"}) {
        SCOPED_TRACE(name);
        std::istringstream in(slurp(run + name));
        int cells = 0;
        double total = 0;
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.find(".."), std::string::npos) << line;
            if (line.rfind("2024;", 0) != 0) continue;
            ++cells;
            total += std::stod(line.substr(line.rfind(';') + 1));
        }
        EXPECT_EQ(cells, 404);
        EXPECT_EQ(total, 3648);
        EXPECT_NE(slurp(run + name).find("\n2024;101;1;1;000;9\n"), std::string::npos);
        EXPECT_NE(slurp(run + name).find("\n2024;102;1;2;100;2\n2025;101;1;1;000;"), std::string::npos);
    }
}

}  // namespace
