// The end of a run: unused area codes, the flow file closed and split by
// AUSGABE_BINNEN_MATRIX, and the charts as a stand-in gnuplot receives them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/fntable.h"
#include "kernel/endrun.h"
#include "kernel/vorcor.h"
#include "model/modell.h"
#include "model/nxxf4.h"
#include "model/switches.h"
#include "report/message.h"
#include "report/protocol.h"
#include "base/os.h"
#include "base/visible.h"
#include "../data/testmodel.h"
#include "../feed.h"

namespace fs = std::filesystem;

namespace {

const fs::path gstromFixtures = fs::path(VORANT_TEST_DATA) / "data/fixtures/gstrom";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) ++n;
    return n;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class EndOfRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testutil::testDir();
        ASSERT_NO_FATAL_FAILURE(testmodel::open(dir, 2));
        C.AUSGABE_PROTOKOLL = 1;
        C.JAHR = 2023;
        C.STARTJAHR = 2021;
        C.NBG = 1;
        C.NGG = 1;
        C.NTYG = 1;
        C.ABEWGEM = 0;
        C.methodeSwitch.fill(0);
        kernel.bgFormat = kernel.ggFormat = kernel.agFormat = "%01d";
        fs::copy_file(gstromFixtures / "reftyp.csv", dir / "reftyp.csv");
        fnInitTable();
        C.JAHR = C.STARTJAHR;
        RKREF();  // the run's area table, as its start read it: the flow split takes its types
        C.JAHR = 2023;
        C.gkzBenutzt.clear();  // the uses of the areas are each test's
        // The stand-in gnuplot appends every script it is sent to scripts.log.
        fs::create_directories(dir / "bin");
        log = dir / "scripts.log";
        {
            std::ofstream sh(dir / "bin/gnuplot");
            sh << "#!/bin/sh\n[ $# -eq 0 ] || exit 0\n/bin/cat >> '" << log.string() << "'\necho '#<end>' >> '"
               << log.string() << "'\n";
        }
        fs::permissions(dir / "bin/gnuplot", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        usePath((dir / "bin").string() + ":" + savedPath);
    }
    void TearDown() override {
        usePath(savedPath);
        if (kernel.gstrom) std::fclose(kernel.gstrom);
        testmodel::close();
    }
    void usePath(const std::string& path) { setenv("PATH", path.c_str(), 1); }
    void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    fs::path run() const { return dir / "run"; }
    std::vector<std::string> scripts() {
        std::vector<std::string> v;
        const std::string all = testutil::slurp(log);
        for (std::size_t i = 0, j; (j = all.find("#<end>\n", i)) != std::string::npos; i = j + 7)
            v.push_back(all.substr(i, j - i));
        return v;
    }
    std::string protocol() {
        std::fflush(getProtFile());
        return testutil::slurp(run() / "prot/index.html");
    }
    // The flow file as the start period opens it, with the fixture's records.
    void openFlowFile() {
        kernel.gstrom = std::fopen((run() / "gstrom.csv").c_str(), "w");
        ASSERT_NE(kernel.gstrom, nullptr);
        std::fputs(testutil::slurp(gstromFixtures / "gstrom.csv").c_str(), kernel.gstrom);
    }
    std::vector<std::string> flowFiles() {
        std::vector<std::string> v;
        for (const char* f : {"gstrom.csv", "gstrom_weg.csv", "gstrom_zu.csv"})
            if (fs::exists(run() / f) || fs::is_symlink(run() / f)) v.push_back(f);
        return v;
    }

    fs::path dir, log;
    std::string savedPath;
    Vorcor kernel;
};

TEST_F(EndOfRun, UnusedAreaCodesAreListedOnce) {
    struct Case {
        std::map<std::int64_t, int> uses;
        const char* line;  // empty: nothing
    } cases[] = {{{{101, 1}, {205, 3}, {207, 1}}, ""}, {{{101, 1}, {205, 0}, {207, 2}, {300, 0}}, " 205 300:\n"}};
    for (const auto& c : cases) {
        C.gkzBenutzt = c.uses;
        const int before = messageCount(MSG_WARNING);
        const std::size_t was = protocol().size();
        cleanUpPrognose(&kernel);
        const std::string added = protocol().substr(was);
        EXPECT_EQ(messageCount(MSG_WARNING) - before, c.line[0] ? 1 : 0);
        EXPECT_EQ(has(added, "Unbenutzte Gebietskennzeichen aus \"reftyp.csv\""), c.line[0] != 0);
        if (c.line[0]) {
            EXPECT_TRUE(has(added, c.line)) << added;
        }
        EXPECT_TRUE(C.gkzBenutzt.empty());
    }
}

TEST_F(EndOfRun, FlowFileSplitByMatrixSetting) {
    using Files = std::vector<std::string>;
    const Files none, weg{"gstrom_weg.csv"}, zu{"gstrom_zu.csv"}, both{"gstrom_weg.csv", "gstrom_zu.csv"};
    const Files kept{"gstrom.csv"}, all{"gstrom.csv", "gstrom_weg.csv", "gstrom_zu.csv"};
    const Files expected[] = {none, none, weg, zu, both, kept, all};
    for (int mode = 0; mode <= 6; ++mode) {
        SCOPED_TRACE(mode);
        for (const auto& f : flowFiles()) fs::remove(run() / f);
        C.AUSGABE_BINNEN_MATRIX = mode;
        if (mode >= 2) {
            ASSERT_NO_FATAL_FAILURE(openFlowFile());  // the start period opens it from 2 on
        }
        closeGstrom(&kernel, kernel.gstrom, "gstrom");
        EXPECT_EQ(kernel.gstrom, nullptr);
        EXPECT_EQ(flowFiles(), expected[mode]);
    }
    // The in-moves keep their destination and give the type of the origin.
    const std::string split = testutil::slurp(run() / "gstrom_zu.csv");
    EXPECT_TRUE(has(split, "\n2021;1;205;1;1;0;2.5\n")) << split;
}

TEST_F(EndOfRun, FailedCloseOfTheFlowFileIsAnErrorAndKeepsIt) {
    const std::string full = testutil::fullDevice(dir);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    fs::create_symlink(full, run() / "gstrom.csv");
    C.AUSGABE_BINNEN_MATRIX = 4;
    ASSERT_NO_FATAL_FAILURE(openFlowFile());
    EXPECT_THROW(closeGstrom(&kernel, kernel.gstrom, "gstrom"), std::runtime_error);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
    EXPECT_TRUE(has(protocol(), "gclose " + (run() / "gstrom.csv").string()));
    EXPECT_EQ(flowFiles(), std::vector<std::string>{"gstrom.csv"});
}

// A flow file that cannot be read to its end (a NUL byte, UTF-16, a folder
// in its place) is an error naming file and line, and the flow file stays,
// also where the setting deletes the combined file after the split; no split
// table is made of a part of it.
TEST_F(EndOfRun, UnreadableFlowFileIsAnErrorAndKeepsTheFlowTables) {
    using namespace std::string_literals;
    using Files = std::vector<std::string>;
    const std::string records = testutil::slurp(gstromFixtures / "gstrom.csv");
    const std::string nul = records + "2023;101;2\0" "05;1;1;0;1\n"s;
    const struct {
        const char* name;
        int mode;
        std::string flow;  // empty: a folder in place of the file
        const char* said;
        Files left;
    } cases[] = {
        {"NUL byte", 2, nul, "gstrom.csv, Zeile 9: \"2023;101;2\\x0005;1;1;0;1\": NUL byte in the line", {"gstrom.csv"}},
        {"NUL byte, both splits", 4, nul, "gstrom.csv, Zeile 9: \"2023;101;2\\x0005;1;1;0;1\": NUL byte", {"gstrom.csv"}},
        {"UTF-16", 3, "\xFF\xFE"s + records, "gstrom.csv, Zeile 1: \"\\xff\\xfe#VORANT", {"gstrom.csv"}},
        {"folder", 2, "", "gstrom.csv, Zeile 1: \"\": read error: Is a directory", {"gstrom.csv"}},
    };
    // Also where the error does not throw (as after a run's first error).
    for (const auto& c : cases) {
        for (bool throws : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (throws ? "" : ", not thrown"));
            for (const auto& f : flowFiles()) fs::remove_all(run() / f);
            C.AUSGABE_BINNEN_MATRIX = c.mode;
            const fs::path flow = run() / "gstrom.csv";
            kernel.gstrom = std::fopen((c.flow.empty() ? run() / "other.csv" : flow).c_str(), "w");
            ASSERT_NE(kernel.gstrom, nullptr);
            if (c.flow.empty()) fs::create_directory(flow);
            else std::fwrite(c.flow.data(), 1, c.flow.size(), kernel.gstrom);
            const int errors = messageCount(MSG_ERROR);
            const std::size_t seen = protocol().size();
            setThrowOnError(throws ? 1 : 0);
            if (throws) {
                EXPECT_THROW(closeGstrom(&kernel, kernel.gstrom, "gstrom"), std::runtime_error);
            } else {
                EXPECT_NO_THROW(closeGstrom(&kernel, kernel.gstrom, "gstrom"));
            }
            setThrowOnError(1);
            EXPECT_EQ(messageCount(MSG_ERROR), errors + 1);
            EXPECT_TRUE(has(protocol().substr(seen), c.said)) << protocol().substr(seen);
            EXPECT_EQ(flowFiles(), c.left);
            if (c.flow.empty()) {
                EXPECT_TRUE(fs::is_directory(flow));
            } else {
                EXPECT_EQ(testutil::slurp(flow), c.flow);
            }
        }
    }
}

// The split knows how many flow records the run wrote: a flow file that
// holds fewer (emptied, or cut at a line end after them) is an error naming
// it, and it stays.
TEST_F(EndOfRun, FlowFileWithFewerRecordsThanWrittenIsAnErrorAndStays) {
    const struct {
        const char* name;
        bool emptied;
        std::size_t written;
        const char* said;  // null: no error
    } cases[] = {
        {"as written", false, 6, nullptr},
        {"a record lost", false, 7, "gstrom.csv, Zeile 9: \"\": the file ends after 6 of the 7 flow records the run wrote"},
        {"emptied", true, 6, "gstrom.csv, Zeile 1: \"\": the file ends after 0 of the 6 flow records the run wrote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : flowFiles()) fs::remove(run() / f);
        C.AUSGABE_BINNEN_MATRIX = 2;  // the flow file goes after a whole split
        ASSERT_NO_FATAL_FAILURE(openFlowFile());
        kernel.gstromRecords = c.written;
        if (c.emptied) {
            std::fflush(kernel.gstrom);
            fs::resize_file(run() / "gstrom.csv", 0);
        }
        const std::size_t seen = protocol().size();
        if (c.said) {
            EXPECT_THROW(closeGstrom(&kernel, kernel.gstrom, "gstrom"), std::runtime_error);
            EXPECT_TRUE(has(protocol().substr(seen), c.said)) << protocol().substr(seen);
            EXPECT_TRUE(fs::exists(run() / "gstrom.csv"));
        } else {
            closeGstrom(&kernel, kernel.gstrom, "gstrom");
            EXPECT_EQ(flowFiles(), std::vector<std::string>{"gstrom_weg.csv"});
        }
    }
}

// An "agg" file of one period step: year; group; BG; GG; AG; value.
struct AggCase {
    const char* name;
    int diffBG, nbg;
    std::string file;
    std::vector<std::string> parts;  // in the script, in this order
};

TEST_F(EndOfRun, AggregatedPopulationCharts) {
    const AggCase cases[] = {
        {"three series stacked",
         0, 1,
         "#Jahr;Region;BG;GG;AG;Wert\n2020;A;1;1;0;1\n2020;A;1;1;1;2\n2020;B;1;1;0;10\n2020;C;1;1;0;100\n"
         "2021;A;1;1;0;4\n2021;B;1;1;0;20\n2021;C;1;1;0;200\n",
         {"set ylabel 'Einwohner'\n",
          "plot  '-' using 0:2:3:xtic(1) title 'A' with filledcurves lt 3 fillstyle transparent solid 0.75, '-' "
          "using 0:2:3:xtic(1) title 'B' with filledcurves lt 2 fillstyle transparent solid 0.75, '-' using "
          "0:2:3:xtic(1) title 'C' with filledcurves lt 1 fillstyle transparent solid 0.75\n",
          "2020;113;110\n2021;224;220\ne\n2020;110;100\n2021;220;200\ne\n2020;100;0\n2021;200;0\ne\n"}},
        {"two GG below and above the zero line",
         0, 1,
         "2020;A;1;1;0;1\n2020;A;1;2;0;2\n2020;B;1;1;0;10\n2020;B;1;2;0;20\n2020;C;1;1;0;100\n2020;C;1;2;0;200\n",
         {"set ylabel 'männlich | weiblich'\n",
          "plot  '-' using 0:2:3:xtic(1) title 'A;1' with filledcurves lt 3 fillstyle transparent solid 0.75, '-' "
          "using 0:2:3:xtic(1) title 'A;2' with filledcurves lt 3",
          "'-' using 0:2:3:xtic(1) title 'B;1' with filledcurves lt 2",
          "'-' using 0:2:3:xtic(1) title 'C;2' with filledcurves lt 1",
          "solid 0.75, 0 notitle lt -1\n",
          "2020;-111;-110\ne\n2020;222;220\ne\n2020;-110;-100\ne\n2020;220;200\ne\n2020;-100;0\ne\n2020;200;0\ne\n"}},
        {"BG in the series label",
         1, 2,
         "2020;A;1;1;0;1\n2020;A;2;1;0;2\n2020;B;1;1;0;10\n",
         {", nach Bevölkerungsgruppen'\n", "title 'A;1' with filledcurves lt 3", "title 'A;2' with filledcurves lt 2",
          "title 'B;1' with filledcurves lt 1"}},
        {"a year missing in one series",
         0, 1,
         "2020;A;1;1;0;1\n2020;B;1;1;0;10\n2021;A;1;1;0;2\n2022;A;1;1;0;3\n",
         {"\n2020;11;10\n2021;2;0\n2022;3;0\ne\n2020;10;0\n2021;0;0\n2022;0;0\ne\n"}},
        {"half-year periods, only those present",
         0, 1,
         "2024;A;1;1;0;1\n202506;A;1;1;0;2\n202512;A;1;1;0;3\n",
         {"0.75\n2024;1;0\n202506;2;0\n202512;3;0\ne\n"}},
        {"quotes and a backquote in a label",
         0, 1,
         "2020;\"O'Brien \"\"q\"\" `x`\";1;1;0;1\n",
         {"title 'O''Brien \"q\" `x`' with"}},
    };
    C.DIFF_G = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        C.DIFF_BG = c.diffBG;
        C.NBG = c.nbg;
        write(run() / "agg3.csv", c.file);
        plotAggregates();
        const auto s = scripts();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(has(s[0], "set output '" + (run() / "prot/agg001.png").string() + "'\n"));
        EXPECT_TRUE(has(s[0], "set title 'Zeitreihen-Diagramm Aggregat Gebietstyp TYG"));
        std::size_t at = 0;
        for (const auto& part : c.parts) {
            const std::size_t found = s[0].find(part, at);
            EXPECT_NE(found, std::string::npos) << part << "\nin\n" << s[0];
            if (found != std::string::npos) at = found + part.size();
        }
    }
    EXPECT_TRUE(has(protocol(), "<img alt=\"Zeitreihen-Diagramm Gebietstyp TYG\" src=\"agg001.png\">"));
}

// A run folder with a control byte, a tab or bytes that are no UTF-8 reaches
// gnuplot as it is, so that a chart lands where the page links it; a title
// shows such bytes written out, a tab too. A folder with a line feed, which
// no gnuplot command holds, draws no chart, with one warning naming it.
TEST_F(EndOfRun, ChartsGoIntoTheRunFolderAsItIsNamed) {
    C.DIFF_G = 3;
    C.DIFF_BG = 0;
    C.NBG = 1;
    write(dir / "eckgeb.csv", "2020;100\n");
    const struct {
        std::string version;
        bool drawn;
        std::string label, title;  // a name of agg3.csv; its title in the chart
    } cases[] = {{"r\x1b[31mun", true, "A\x1b[2J\xff", "A\\x1b[2J\\xff"},
                 {"r\xffun", true, "A\x1b[2J\xff", "A\\x1b[2J\\xff"},
                 {"r\tun", true, "de\tmo", "de\\tmo"},
                 {"r\nun", false, "A", "A"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(visibleText(c.version));
        fs::remove(log);
        C.version = c.version;
        const fs::path folder = dir / c.version;
        fs::create_directories(folder / "prot");
        write(folder / "agg3.csv", "2020;" + c.label + ";1;1;0;1\n");
        const int warnings = messageCount(MSG_WARNING);
        plotAggregates();
        plotEckwert("eckgeb", "Geburteneckwert");
        const auto s = fs::exists(log) ? scripts() : std::vector<std::string>{};
        if (!c.drawn) {
            EXPECT_TRUE(s.empty());
            EXPECT_EQ(messageCount(MSG_WARNING), warnings + 1);
            EXPECT_TRUE(has(protocol(), (dir / "r\\nun/prot/").string() + ": gnuplot cannot be told")) << protocol();
            continue;
        }
        ASSERT_EQ(s.size(), 2u);
        EXPECT_TRUE(has(s[0], "set output '" + (folder / "prot/agg001.png").string() + "'\n")) << s[0];
        EXPECT_TRUE(has(s[0], " title '" + c.title + "' with")) << s[0];
        EXPECT_TRUE(has(s[1], "set output '" + (folder / "prot/eckgeb.png").string() + "'\n")) << s[1];
        EXPECT_EQ(messageCount(MSG_WARNING), warnings);
    }
}

// A run folder that cannot be listed draws no chart of its tables and says why.
TEST_F(EndOfRun, RunFolderThatCannotBeListedDrawsNoChart) {
    C.version = "nowhere";
    const int warnings = messageCount(MSG_WARNING);
    plotAggregates();
    plotMovements();
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(messageCount(MSG_WARNING), warnings + 2);
    for (const char* pattern : {"agg*.csv", "bewgemagg*.csv"})
        EXPECT_TRUE(has(protocol(), (dir / "nowhere").string() + ": kein Diagramm der Dateien " + pattern + ": " +
                                        std::strerror(ENOENT)))
            << protocol();
}

TEST_F(EndOfRun, AggregatedMovementChartsPerNonZeroColumn) {
    C.DIFF_G = 2;
    std::string head = "#Jahr;Region", line1 = "2020;1", line2 = "2021;2";
    for (int k = 1; k <= 21; ++k) {
        head += ";c" + std::to_string(k);
        line1 += k == 5 ? ";0" : ";" + std::to_string(k);
        line2 += k == 5 ? ";" : ";" + std::to_string(2 * k);
    }
    write(run() / "bewgemagg2.csv", "#Bewegungen\n" + head + "\n" + line1 + "\n" + line2 + "\n");
    plotMovements();
    const auto s = scripts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(count(s[0], "set output"), 18u);  // columns 1 to 19 without the zero column 5
    EXPECT_FALSE(has(s[0], "bewgemagg00105.png"));
    EXPECT_FALSE(has(s[0], "bewgemagg00120.png"));
    EXPECT_TRUE(has(s[0], "/prot/bewgemagg00119.png'\nset title 'Zeitreihen-Diagramm Aggregat Gebiete'\n"
                          "set ylabel 'c19'\nplot '-' using 2:xtic(1) title '1', '-' using 2 title '2'\n"
                          "2020;19\ne\n2021;38\ne\n"));
    EXPECT_EQ(count(protocol(), "<img alt=\"Zeitreihen-Diagramm\" src=\"bewgemagg001"), 18u);
}

TEST_F(EndOfRun, ControlTotalAndFertilityChartsBySwitches) {
    write(dir / "eckgeb.csv", "2020;100\n");
    write(dir / "eckstrb.csv", "2020;90\n");
    C.NBG = 2;
    C.NTYG = 3;
    struct Case {
        int plot;
        const char* switches;  // "G", "S", "GS" or ""
        bool years;            // the fertility series holds years; not in an empty forecast
        std::vector<std::string> charts;
    } cases[] = {
        {1, "GS", true, {}},
        {2, "G", true, {"eckgeb", "fruc"}},
        {2, "S", true, {"eckstrb", "fruc"}},
        {2, "GS", false, {"eckgebstrb"}},
        {2, "", false, {}},
        {2, "", true, {"fruc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.plot) + c.switches + (c.years ? "" : " without years"));
        fs::remove(log);
        const std::size_t was = protocol().size();
        C.PLOT_DATEN = c.plot;
        C.methodeSwitch.fill(0);
        C.methodeSwitch[static_cast<std::size_t>(methodeSlot('G'))] = has(c.switches, "G");
        C.methodeSwitch[static_cast<std::size_t>(methodeSlot('S'))] = has(c.switches, "S");
        C.zgzSeries.clear();
        if (c.years) C.zgzSeries = {{2020, {{1, {{1, 1.5}, {2, 1.25}}}}}, {2021, {{3, {{2, 1.75}}}}}};
        cleanUpPrognose(&kernel);
        const auto s = scripts();
        ASSERT_EQ(s.size(), c.charts.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::string png = "/prot/" + (c.charts[i] == "fruc" ? std::string("fruc01") : c.charts[i]) + ".png'";
            EXPECT_TRUE(has(s[i], png)) << s[i];
        }
        const bool fruc = std::find(c.charts.begin(), c.charts.end(), "fruc") != c.charts.end();
        EXPECT_EQ(has(protocol().substr(was), "src=\"fruc01.png\""), fruc);
        EXPECT_EQ(messageCount(MSG_WARNING), 0);
        EXPECT_TRUE(C.zgzSeries.empty());
    }
    // The last case: two BG, three TYG, each block over both years.
    const std::string fruc = scripts().back();
    EXPECT_TRUE(has(fruc, "fruc02.png'\nset title 'Zusammengefasste Geburtenziffer nach Bevölkerungsgruppen 2'\nplot '-' "
                          "using 2:xtic(1) notitle, '' using 2 notitle, '' using 2 notitle\n"
                          "2020;1.25\n2021;0\ne\n2020;0\n2021;0\ne\n2020;0\n2021;1.75\ne\n"))
        << fruc;
    // The single chart names the file the input search finds and plots its rows.
    C.methodeSwitch[static_cast<std::size_t>(methodeSlot('G'))] = 1;
    fs::remove(log);
    plotEckwerte();
    const std::string eck = dir.string() + "/eckgeb.csv";
    EXPECT_TRUE(has(scripts().at(0), "set title '" + eck + "'\n"));
    EXPECT_TRUE(has(scripts().at(0), "plot '-' using 2:xticlabels(1) notitle\n2020;100\ne\n"));
}

// A control-total chart plots the table's rows as the forecast read them:
// from a file with LF, CR or CR LF line ends and a byte-order mark, from a
// FIFO or a pipe the forecast has read already. gnuplot is not given the
// path, which it would open again.
TEST_F(EndOfRun, ControlTotalChartPlotsTheRowsOfEverySource) {
    C.PLOT_DATEN = 2;
    C.methodeSwitch[static_cast<std::size_t>(methodeSlot('G'))] = 1;
    const fs::path path = dir / "eckgeb.csv";
    using testutil::SourceKind;
    const struct {
        const char* name;
        SourceKind kind;
        std::string text;
    } cases[] = {
        {"file", SourceKind::File, "#Jahr;Geburten\n2020;100\n2021;90\n"},
        {"CR only", SourceKind::File, "#Jahr;Geburten\r2020;100\r2021;90"},
        {"CR LF and a mark", SourceKind::File, "\xEF\xBB\xBF#Jahr;Geburten\r\n2020;100\r\n2021;90\r\n"},
        {"FIFO", SourceKind::Fifo, "#Jahr;Geburten\n2020;100\n2021;90\n"},
        {"pipe", SourceKind::Pipe, "#Jahr;Geburten\n2020;100\n2021;90\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(log);
        testutil::Source source(path.string(), c.text, c.kind);
        ASSERT_TRUE(source.ok());
        testutil::WaitBreaker breaker;
        if (std::FILE* f = os::openInput(path.string())) std::fclose(f);  // the forecast's read
        source.fed();
        plotEckwerte();
        const auto s = scripts();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(has(s[0], "notitle\n#Jahr;Geburten\n2020;100\n2021;90\ne\n")) << s[0];
        EXPECT_FALSE(has(s[0], "plot '" + path.string())) << s[0];
        EXPECT_FALSE(breaker.waited());
        EXPECT_EQ(messageCount(MSG_WARNING), 0);
    }
}

// A file of the run folder without a year to draw (comment lines only, or
// every value column 0) sends gnuplot nothing and links no chart.
// A comment line of any length is skipped; a field past the 1023 bytes of
// the buffer is an error naming file, line, its text and limit, and no chart
// is drawn from the lines before it.
TEST_F(EndOfRun, LongCommentsAreSkippedLongFieldsAreErrors) {
    const std::string lang(2000, '1');
    C.DIFF_G = 3;
    write(run() / "agg3.csv", "#Jahr;Region\n#" + lang + ";" + lang + "\n2020;A;1;1;0;1\n2020;B;1;1;0;10\n");
    plotAggregates();
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_TRUE(has(scripts()[0], "\n2020;11;10\ne\n2020;10;0\ne\n")) << scripts()[0];
    const struct {
        const char* file;
        std::string text;
        void (*plot)();
    } cases[] = {
        {"agg3.csv", "2020;A;1;1;0;1\n2020;" + lang + ";1;1;0;10\n", plotAggregates},
        {"bewgemagg3.csv", "#Jahr;Region;a;b;c\n2020;1;1;2;" + lang + "\n", plotMovements},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* f : {"agg3.csv", "bewgemagg3.csv"}) fs::remove(run() / f);
        fs::remove(log);
        write(run() / c.file, c.text);
        const int errors = messageCount(MSG_ERROR);
        EXPECT_THROW(c.plot(), std::runtime_error);
        EXPECT_EQ(messageCount(MSG_ERROR), errors + 1);
        EXPECT_TRUE(has(protocol(), (run() / c.file).string() + ", Zeile 2: \"")) << protocol();
        EXPECT_TRUE(has(protocol(), "\": field longer than 1023 bytes (buffer overflow)")) << protocol();
        EXPECT_EQ(scripts().size(), 0u);
    }
}

TEST_F(EndOfRun, NoChartOfAFileWithoutAYear) {
    C.PLOT_DATEN = 1;
    C.DIFF_G = 2;
    const struct {
        const char* file;
        std::string text;
    } cases[] = {
        {"agg2.csv", "#Jahr;Region;BG;GG;AG;Wert\n"},
        {"bewgemagg2.csv", "#Bewegungen\n#Jahr;Region;a;b;c;d\n"},
        {"bewgemagg2.csv", "#Jahr;Region;a;b;c;d\n2020;1;0;0;7;7\n2021;1;;0;7;7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const char* f : {"agg2.csv", "bewgemagg2.csv"}) fs::remove(run() / f);
        write(run() / c.file, c.text);
        const std::size_t was = protocol().size();
        cleanUpPrognose(&kernel);
        EXPECT_EQ(scripts().size(), 0u);
        EXPECT_FALSE(has(protocol().substr(was), "<img")) << protocol().substr(was);
        EXPECT_EQ(messageCount(MSG_WARNING), 0);
    }
}

// A chart table that cannot be read whole fails the run, after the steps
// that follow the charts.
TEST_F(EndOfRun, WholeEndOfRunInOrderWithAnUnreadableMovementFile) {
    C.PLOT_DATEN = 1;
    C.PYRAMIDE = 1;
    C.DIFF_G = 2;
    C.ABEWGEM = 1;
    C.AUSGABE_BINNEN_MATRIX = 4;
    dimNXXF4(C.BGEM, 1, 1, 1, 1, 0.0, "C.BGEM\0");
    setNXXF4(C.BGEM, 0, 0, 0, 0, 5.0);
    C.gemGKZListe = {101, 205};
    write(run() / "agg2.csv", "2020;A;1;1;0;1\n");
    write(run() / "bewgemagg2.csv", "2020;1;\"open\n");
    protOutputFile("pyramid.csv");  // as the periods' writes enter it
    ASSERT_NO_FATAL_FAILURE(openFlowFile());
    EXPECT_THROW(cleanUpPrognose(&kernel), std::runtime_error);
    EXPECT_EQ(scripts().size(), 1u);  // the "agg" chart only
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
    EXPECT_TRUE(has(protocol(),
                    (run() / "bewgemagg2.csv").string() + ", Zeile 1: \"2020;1;&quot;&quot;open\\n\": unfinished string"))
        << protocol();
    EXPECT_EQ(flowFiles(), (std::vector<std::string>{"gstrom_weg.csv", "gstrom_zu.csv"}));
    EXPECT_EQ(sumNXXF4(C.BGEM), 0.0);
    EXPECT_TRUE(C.gemGKZListe.empty());
    const std::string page = protocol();
    const std::size_t summary = page.find("Zusammenfassung</h2>");
    const std::size_t output = page.find("Ausgabedaten</h3>");
    const std::size_t agg = page.find("src=\"agg001.png\"");
    const std::size_t pyramid = page.find("Bevölkerungspyramide <a href=\"../pyramid.csv\">pyramid.csv</a><br>\n");
    ASSERT_NE(pyramid, std::string::npos) << page;
    EXPECT_EQ(page.find("pyramid.gif"), std::string::npos) << page;  // the animation is not drawn here
    EXPECT_LT(summary, output);
    EXPECT_LT(output, agg);
    EXPECT_LT(agg, pyramid);
}

TEST_F(EndOfRun, NoGnuplotIsAWarningAndTheRestGoesOn) {
    usePath((dir / "nowhere").string());
    C.PLOT_DATEN = 2;
    C.DIFF_G = 2;
    C.PYRAMIDE = 1;
    C.methodeSwitch[static_cast<std::size_t>(methodeSlot('G'))] = 1;
    C.zgzSeries = {{2020, {{1, {{1, 1.5}}}}}};
    write(run() / "agg2.csv", "2020;A;1;1;0;1\n");
    protOutputFile("pyramid.csv");
    cleanUpPrognose(&kernel);
    EXPECT_EQ(messageCount(MSG_WARNING), 3);  // eckgeb, fruc, agg
    EXPECT_TRUE(has(protocol(), "could not launch gnuplot"));
    EXPECT_TRUE(has(protocol(), "href=\"../pyramid.csv\""));
}

TEST_F(EndOfRun, RealGnuplotDrawsThePng) {
    usePath(savedPath);
    bool found = false;
    for (std::size_t i = 0, j; !found && i <= savedPath.size(); i = j + 1) {
        j = std::min(savedPath.find(':', i), savedPath.size());
        found = fs::exists(fs::path(savedPath.substr(i, j - i)) / "gnuplot");
    }
    if (!found) GTEST_SKIP() << "no gnuplot on PATH";
    C.DIFF_G = 2;
    write(run() / "agg2.csv", "2020;A;1;1;0;1\n2020;B;1;1;0;2\n2021;A;1;1;0;3\n2021;B;1;1;0;4\n");
    plotAggregates();
    const fs::path png = run() / "prot/agg001.png";
    ASSERT_TRUE(fs::exists(png));
    EXPECT_GT(fs::file_size(png), 0u);
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
}

}  // namespace
