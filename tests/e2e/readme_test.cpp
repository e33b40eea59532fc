// The README's "Your own model" section, run as a new user would: its shell
// blocks in order in an empty home folder. Every forecast of it adds no key
// and reports no hint, warning or error, and the console shows the lines the
// README says it shows.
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

// The blocks of one kind ("sh", "text") in the README section under heading.
std::vector<std::string> blocks(const std::string& readme, const std::string& heading, const std::string& kind) {
    const std::size_t from = readme.find("\n" + heading + "\n");
    if (from == std::string::npos) return {};
    const std::size_t to = readme.find("\n## ", from + 1);
    std::istringstream in(readme.substr(from, to == std::string::npos ? std::string::npos : to - from));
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

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(withoutTime(line));
    return all;
}

class Readme : public e2e::RunnerTest {};

TEST_F(Readme, OwnModelRunsCleanAsWritten) {
    const std::string readme = slurp(std::string(VORANT_SOURCE_DIR) + "/README.md");
    const std::vector<std::string> scripts = blocks(readme, "## Your own model", "sh");
    const std::vector<std::string> shown = blocks(readme, "## Your own model", "text");
    ASSERT_GE(scripts.size(), 3u) << "no shell blocks in the README's own model section";
    ASSERT_EQ(shown.size(), 2u);

    const std::string home = dir + "/home", bin = dir + "/bin";
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_symlink(VORANT_BIN, bin + "/vorant");
    std::string script = "set -e\n";
    for (const std::string& s : scripts) script += s;
    writeFile(dir + "/readme.sh", script);
    Result r = run("/bin/bash", {dir + "/readme.sh"},
                   {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}, {"PATH", bin + ":/usr/bin:/bin"}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // Two forecasts, each without an added key, hint, warning or error.
    EXPECT_EQ(r.out.find("added"), std::string::npos) << r.out;
    const std::regex end("Ende der Prognose: (\\d+) Hinweise, (\\d+) Warnungen, (\\d+) Fehler");
    int runs = 0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), end), stop; it != stop; ++it, ++runs)
        EXPECT_EQ((*it).str(), "Ende der Prognose: 0 Hinweise, 0 Warnungen, 0 Fehler") << r.out;
    EXPECT_EQ(runs, 2) << r.out;

    // Every console line the README shows, in its order.
    const std::vector<std::string> out = lines(r.out);
    std::size_t at = 0;
    for (const std::string& block : shown)
        for (const std::string& want : lines(block)) {
            const auto it = std::find(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), want);
            EXPECT_NE(it, out.end()) << "not on the console: " << want << "\n" << r.out;
            if (it != out.end()) at = static_cast<std::size_t>(it - out.begin()) + 1;
        }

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
    const std::string log = slurp(home + "/.config/vorant/log.htm");
    std::size_t ends = 0;
    for (std::size_t p = log.find("Ende der Prognose: 0 Hinweise"); p != std::string::npos;
         p = log.find("Ende der Prognose: 0 Hinweise", p + 1))
        ++ends;
    EXPECT_EQ(ends, 2u) << log;
    EXPECT_NE(slurp(run + "zuzug.csv").find("\n2027;2;1;1;2;018;0.8\n"), std::string::npos)
        << "40 in-migrants from abroad, a share of 0.02 at age 18";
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
