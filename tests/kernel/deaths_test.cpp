/*
 * The tests run the deaths step, calcSterbefaelle, on a small model and check the death cells it
 * fills, the factor lines in strbfak.csv, the life table file and the protocol text. A test first
 * calls model(), then writes the rates and any control totals as CSV files, enters a population if
 * it needs deaths, and runs the step on a fresh DG4S. The protocol grows as steps run, so many
 * tests note its length beforehand and search what was added after it. A second group covers
 * sterbeFit, mostly with a shell script in place of gnuplot that records its input and returns
 * prepared values.
 */
#include "kernel/deaths.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.h"
#include "kernel/montecarlo.h"
#include "model/lifetable.h"
#include "model/options.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

// std::to_chars writes no terminating NUL, so the string is built from the returned end pointer.
// Its shortest form reads back to the same double, and 64 bytes hold any such form.
std::string shortest(double x) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
}

// Index of a (TYS, BG, GG) combination in the order of the fit: 0 .. 7.
int combination(int t, int b, int g) { return t * 4 + b * 2 + g; }

// The defaulted comparison is exact, doubles included: two runs are equal when their deaths agree
// without tolerance and their factor lines agree as text.
struct Result {
    Cells deaths;
    std::vector<std::string> strbfak;
    bool operator==(const Result&) const = default;
};

// The defaults let a case name just what differs from a plain run. Designated initializers must
// follow the order of the members, so moving a member here means reordering the cases too.
struct DeathCase {
    const char* name;
    // Value of the method switch 'S': 1 goes with one total in eckstrb.csv, 2 with a target per
    // area in eckstrbg.csv, 0 leaves the deaths as the rates give them.
    int S = 0;
    // With 0 the deaths stay fractional; the case with another seed expects whole numbers.
    unsigned seed = 0;
    bool area102 = true;  // with population in area 102
    std::vector<std::pair<const char*, const char*>> files = {};
    std::function<void(const Result&, const std::string& prot)> check = {};
};

class DeathsTest : public StepTest {
protected:
    // Clears what setOption left, so that a $LE or $MRDT of one test does not reach the next.
    void TearDown() override {
        clearOptionsForTest();
        StepTest::TearDown();
    }
    // strb2016.csv with the rate text of every (TYS, BG, GG, AG).
    void rates(const std::function<std::string(int, int, int, int)>& text) {
        // TYS, BG and GG are written from 1, AG from 0: with the rates of run(), the indices 0, 1,
        // 1, 2 give the line "1;2;2;2;0.033". The loop reads nag at the call, so a test that
        // changes nag must do so first.
        std::string s;
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int x = 0; x < nag; ++x)
                        s += formatChecked("%d;%d;%d;%d;", t + 1, b + 1, g + 1, x) + text(t, b, g, x) + "\n";
        put("strb2016.csv", s);
    }
    // Area indices 0, 1 and 2 are the codes 101, 102 and 205 of the target files. Index 2 takes
    // its rates from TYS 2, the other two from TYS 1, as the combinations in kUnadjusted show.
    void population(bool area102) {
        pop(0, 0, 0, 1, 100);
        pop(0, 1, 1, 2, 50);
        if (area102) pop(1, 0, 1, 0, 80);
        pop(2, 1, 0, 2, 30);
    }
    // Runs one case from a new model to the step's output. The same seed goes into the model and
    // into the generator, so both agree on whether this is a Monte-Carlo run.
    Result run(const DeathCase& c, int sparse) {
        model(sparse);
        C.methodeSwitch[static_cast<std::size_t>(methodeSlot('S'))] = c.S;
        C.monteCarloSeed = static_cast<int>(c.seed);
        C.randomLimit = 1;
        // Age group and combination take one digit each, which makes the rates distinct while nag
        // stays below 10: x = 2 in combination 3 gives 0.033.
        rates([](int t, int b, int g, int x) { return formatChecked("0.0%d%d", x + 1, combination(t, b, g)); });
        for (auto [name, text] : c.files) put(name, text);
        population(c.area102);
        MonteCarlo mc(c.seed, 1);
        NXXF4 DG4S;
        calcSterbefaelle(DG4S, mc);
        return {cells(DG4S), dataLines("strbfak.csv")};
    }
};

// Deaths before adjustment: population times rate 0.0<x+1><combination>.
const Cells kUnadjusted = {{nxxf4Key(0, 0, 0, 1), -100 * 0.020},
                           {nxxf4Key(0, 1, 1, 2), -50 * 0.033},
                           {nxxf4Key(1, 0, 1, 0), -80 * 0.011},
                           {nxxf4Key(2, 1, 0, 2), -30 * 0.036}};

// Equal sizes and a lookup of each wanted key together prove that the key sets match; an
// unexpected cell would not be found by the lookups alone.
void expectCells(const Cells& got, const Cells& want, double factor) {
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [k, v] : want) EXPECT_NEAR(got.at(k), v * factor, 1e-9) << k;
}

// The unadjusted deaths are 2 + 1.65 in area 101, 0.88 in 102 and 1.08 in 205, together 5.61. The
// expected factors below derive from these sums.
TEST_F(DeathsTest, ControlTotals) {
    const DeathCase cases[] = {
        {.name = "no module: the rates alone",
         .check = [](const Result& r, const std::string&) { expectCells(r.deaths, kUnadjusted, 1); }},
        {.name = "S1 with target 0: every death 0",
         .S = 1,
         .files = {{"eckstrb.csv", "2016..2020;0\n"}},
         .check = [](const Result& r, const std::string&) {
             for (const auto& [k, v] : r.deaths) EXPECT_EQ(v, 0) << k;
         }},
        {.name = "S1 scales to the target",
         .S = 1,
         .files = {{"eckstrb.csv", "2016..2020;11.22\n"}},
         .check = [](const Result& r, const std::string&) {
             // 11.22 / 5.61 = 2. Deaths are stored as negative numbers while the target file gives
             // them positive, so the factor must not turn the sign.
             expectCells(r.deaths, kUnadjusted, 2);
             EXPECT_EQ(r.strbfak, (std::vector<std::string>{"2016;2"}));
         }},
        {.name = "S2: areas without target keep their deaths",
         .S = 2,
         .files = {{"eckstrbg.csv", "2016..2020;101;1.825\n"}},
         .check = [](const Result& r, const std::string& p) {
             Cells want = kUnadjusted;
             // Area 101 has 3.65 deaths and the target 1.825, hence 0.5 for both of its cells; 102
             // and 205 are the two areas the message counts.
             want[nxxf4Key(0, 0, 0, 1)] *= 0.5;
             want[nxxf4Key(0, 1, 1, 2)] *= 0.5;
             expectCells(r.deaths, want, 1);
             EXPECT_NE(p.find("Bei 2 Gebieten ohne Eckwert keine Anpassung"), std::string::npos);
             // (1.825 + 0.88 + 1.08) / (3.65 + 0.88 + 1.08)
             ASSERT_EQ(r.strbfak.size(), 1u);
             // substr(5) drops "2016;". The file holds one factor for the whole year, adjusted
             // over unadjusted deaths, not one per area.
             EXPECT_NEAR(std::stod(r.strbfak[0].substr(5)), 3.785 / 5.61, 1e-12);
         }},
        {.name = "S2: a target without deaths keeps factor 1",
         .S = 2,
         .area102 = false,
         .files = {{"eckstrbg.csv", "2016..2020;101;3.65\n2016..2020;102;2\n2016..2020;205;2.16\n"}},
         .check = [](const Result& r, const std::string& p) {
             Cells want = kUnadjusted;
             want.erase(nxxf4Key(1, 0, 1, 0));
             // Area 205 goes from 1.08 to 2.16, and 101 already meets its 3.65.
             want[nxxf4Key(2, 1, 0, 2)] *= 2;
             expectCells(r.deaths, want, 1);
             EXPECT_EQ(p.find("ohne Eckwert"), std::string::npos);
             ASSERT_EQ(r.strbfak.size(), 1u);
             // The numerator is the sum of the targets, 3.65 + 2 + 2.16, so the 2 of area 102
             // counts although no deaths there can take it up; the denominator is 3.65 + 1.08.
             EXPECT_NEAR(std::stod(r.strbfak[0].substr(5)), 7.81 / 4.73, 1e-12);
         }},
        {.name = "Monte-Carlo with S1: whole deaths, total within 0.5",
         .S = 1,
         .seed = 9,
         .files = {{"eckstrb.csv", "2016..2020;5\n"}},
         .check = [](const Result& r, const std::string&) {
             double total = 0;
             for (const auto& [k, v] : r.deaths) {
                 EXPECT_EQ(v, std::round(v)) << k;
                 total += v;
             }
             // The deaths are whole, so their sum is too, and the one whole number within 0.5 of
             // -5 is -5 itself.
             EXPECT_NEAR(total, -5, 0.5);
         }},
    };
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the run, so that check sees this case's messages and not those of earlier
        // cases, which would spoil a search for an absent text.
        const std::size_t seen = prot().size();
        const Result r = runBoth<Result>([&](int sparse) { return run(c, sparse); });
        c.check(r, prot().substr(seen));
    }
}

// The areas side by side give the serial deaths bit for bit; a Monte-Carlo
// run stays on one random stream.
TEST_F(DeathsTest, AreasSideBySideGiveTheSerialDeaths) {
    for (unsigned seed : {0u, 3u}) {
        SCOPED_TRACE(seed);
        const DeathCase c{.name = "rates alone", .seed = seed};
        const Result serial = run(c, 0);
        const Result parallel = inParallel([&] { return run(c, 0); });
        // Two empty results would compare equal and prove nothing.
        ASSERT_FALSE(serial.deaths.empty());
        EXPECT_EQ(parallel, serial);
    }
}

// No population is entered, so the target 5 meets a death total of 0. The step must then leave
// both the cells and the factor file empty; run() cannot be used because it adds a population.
TEST_F(DeathsTest, WithoutDeathsNoFactor) {
    for (int sparse : {0, 1}) {
        model(sparse);
        C.methodeSwitch[static_cast<std::size_t>(methodeSlot('S'))] = 1;
        rates([](int, int, int, int) { return "0.01"; });
        put("eckstrb.csv", "2016..2020;5\n");
        MonteCarlo mc(0, 1);
        NXXF4 DG4S;
        calcSterbefaelle(DG4S, mc);
        EXPECT_TRUE(cells(DG4S).empty());
        EXPECT_TRUE(dataLines("strbfak.csv").empty());
    }
}

TEST_F(DeathsTest, NegativeTargetIsAnError) {
    DeathCase c{.name = "negative", .S = 1, .files = {{"eckstrb.csv", "2016..2020;-3\n"}}};
    EXPECT_THROW(run(c, 0), std::runtime_error);
}

// No population is needed, since the checks look at the rates themselves. Below S90 lie
// combination 3 at ages 95 and 96 and combination 7 at 99, which makes 3. At age 100, 0.29 is
// below the male limit 0.3 and 0.2 below the female 0.25, which makes 2; the female 0.26 is not
// counted, though it would be under the male limit.
TEST_F(DeathsTest, HighAgeChecksCount) {
    nag = 101;
    setd("S90", 0.1);
    setd("S99m", 0.3);
    setd("S99w", 0.25);
    model(0);
    rates([](int t, int b, int g, int x) -> std::string {
        const int c = combination(t, b, g);
        if (x == 100) return c == 0 ? "0.29" : c == 1 ? "0.26" : c == 5 ? "0.2" : "0.5";
        if (x >= 90 && c == 3 && (x == 95 || x == 96)) return "0.05";
        if (x == 99 && c == 7) return "0.09";
        return x >= 90 ? "0.2" : "0.01";
    });
    const std::size_t seen = prot().size();
    MonteCarlo mc(0, 1);
    NXXF4 DG4S;
    calcSterbefaelle(DG4S, mc);
    const std::string p = prot().substr(seen);
    // The protocol is HTML, so "<" appears escaped; the indices in the message count from 1, the
    // age from 0.
    EXPECT_NE(p.find("PR3S 1 2 2 95 0.05 &lt; 0.1"), std::string::npos);
    EXPECT_NE(p.find("3 Sterberaten PR3S ab Altersgruppe 90 (&lt; 0.1)"), std::string::npos);
    EXPECT_NE(p.find("PR3S 2 1 2 100 0.2 &lt; 0.25"), std::string::npos);
    EXPECT_NE(p.find("2 Sterberaten PR3S in Altersgruppe 100 männlich &lt; 0.3, weiblich &lt; 0.25"),
              std::string::npos);
}

// Two steps write into one file: the header must appear once and the second year must follow the
// first. Both years are expected from the same C.PR3S, as the rates of 2016 go on to hold for
// 2017.
TEST_F(DeathsTest, LifeTableFileHoldsTheLifeTables) {
    setOption("$LE", 6);
    model(0);
    rates([](int t, int b, int g, int x) { return formatChecked("0.%d%d", x + 1, combination(t, b, g)); });
    MonteCarlo mc(0, 1);
    NXXF4 DG4S;
    calcSterbefaelle(DG4S, mc);
    C.JAHR = 2017;
    calcSterbefaelle(DG4S, mc);

    std::vector<std::string> want = {"#Jahr;TYS;BG;GG;AG;q(x);p(x);l(x);d(x);L(x);T(x);e(x)"};
    for (int year : {2016, 2017})
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g) {
                    Tafel tafel;
                    const Vec1& q = C.PR3S[t][b][g];
                    // The expected columns come from sterbetafel itself, so this checks the file's
                    // order and number format, not the life table arithmetic.
                    sterbetafel(q, tafel);
                    for (int x = 0; x < nag; ++x)
                        want.push_back(formatChecked("%d;%d;%d;%d;%02d;%.15g;%.15g;%.15g;%.15g;%.15g;%.15g;%.15g", year,
                                                     t + 1, b + 1, g + 1, x, q[x], tafel.p[x], tafel.l[x],
                                                     tafel.d[x], tafel.L[x], tafel.T[x], tafel.e[x]));
                }
    EXPECT_EQ(lines(testutil::slurp(root / "run" / "le.csv")), want);
}

// The two cases fail at different points: a folder cannot be opened for writing, while the full
// device opens and refuses the data later, so errors of writing or closing must be noticed too.
TEST_F(DeathsTest, LifeTableFileThatCannotBeWrittenIsAnError) {
    const fs::path le = root / "run" / "le.csv";
    const std::string full = testutil::fullDevice(root);
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { fs::create_directories(le); }, "Is a directory"},
        {[&] { fs::create_symlink(full, le); }, "No space left on device"},
    };
    for (const auto& [make, why] : cases) {
        SCOPED_TRACE(why);
        // std::function has no comparison with another, so the case is recognised by address; make
        // refers to the array element itself, not to a copy.
        if (full.empty() && &make == &cases[1].first) continue;  // no full device node (needs root)
        setOption("$LE", 6);
        model(0);
        rates([](int, int, int, int) { return "0.01"; });
        // Removes the folder of the case before; for a symlink, remove_all takes the link and
        // leaves its target.
        fs::remove_all(le);
        make();
        MonteCarlo mc(0, 1);
        NXXF4 DG4S;
        EXPECT_THROW(calcSterbefaelle(DG4S, mc), std::runtime_error);
        EXPECT_NE(prot().find("Datei " + le.string() + " kann nicht geschrieben werden: " + why), std::string::npos);
    }
}

// The fit with a stand-in gnuplot first on PATH: it records the script and
// copies the file "fit.want" to the file that the script prints into.
class FitTest : public DeathsTest {
protected:
    fs::path bin;
    std::string savedPath;

    void SetUp() override {
        DeathsTest::SetUp();
        nag = 101;
        setd("MRDTmin", 5);
        setd("MRDTmax", 10);
        bin = root / "bin";
        fs::create_directories(bin);
        // Called with -V, the script just reports success. Otherwise it stores its input, takes
        // the path from the "set print" line, turns the doubled quotes of gnuplot's quoting back
        // into single ones and copies fit.want there. LC_ALL=C makes sed work on bytes, which
        // folder names that are no UTF-8 need.
        std::ofstream(bin / "gnuplot") << "#!/bin/sh\n"
                                          "d='" + bin.string() + "'\n"
                                          "[ \"$1\" = -V ] && exit 0\n"
                                          "export LC_ALL=C\n"
                                          "cat > \"$d/script\"\n"
                                          "f=$(sed -n \"s/^set print '\\(.*\\)'\\$/\\1/p\" \"$d/script\" | sed \"s/''/'/g\")\n"
                                          "cp \"$d/fit.want\" \"$f\"\n";
        fs::permissions(bin / "gnuplot", fs::perms::owner_all);
        savedPath = std::getenv("PATH");
        setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        DeathsTest::TearDown();
    }
    // Serves both the rate file and the expected script, so the text must survive being read and
    // printed again. The last digit runs from 1 to 8, which avoids a trailing zero that printing
    // would drop: age 30 gives 0.0301 to 0.0308.
    static std::string rate(int t, int b, int g, int x) {
        return "0.0" + std::to_string(x) + std::to_string(combination(t, b, g) + 1);
    }
    // A model whose run folder name holds a quote.
    void fitModel() {
        model(0);
        C.version = "it's";
        fs::create_directories(root / "it's");
        rates(rate);
        loadRates();
    }
    // C.PR3S from strb2016.csv through a step without fit.
    void loadRates() {
        // The step is run for its side effect on C.PR3S, which sterbeFit reads; the deaths are
        // thrown away.
        MonteCarlo mc(0, 1);
        NXXF4 DG4S;
        calcSterbefaelle(DG4S, mc);
    }
};

TEST_F(FitTest, ScriptAndFittedValues) {
    fitModel();
    std::string want = "$STRB <<e\n";
    for (int x = 30; x <= 99; ++x) {
        want += std::to_string(x);
        // c / 4, c / 2 % 2 and c % 2 undo combination(): 6 gives 1, 1, 0. Age is column 1 of the
        // data block, so combination c stands in column c + 2.
        for (int c = 0; c < 8; ++c) want += " " + rate(c / 4, c / 2 % 2, c % 2, x);
        want += "\n";
    }
    want += "e\nset fit nolog quiet\ns(x)=S30*exp(G*(x-30))\nset print '" + root.string() + "/it''s/fit.tmp'\n";
    for (int c = 0; c < 8; ++c)
        want += "G=0.08\nS30=" + rate(c / 4, c / 2 % 2, c % 2, 30) + "\nfit s(x) $STRB using 1:" + std::to_string(c + 2) +
                " via G\nprint G\n";
    // One value per fit, in the order of the combinations. ln 2 / 0.13 = 5.33 is still within the
    // limits, ln 2 / 0.14 = 4.95 just outside.
    std::ofstream(bin / "fit.want") << "0.09\n0.1\n0.11\n0.12\n0.13\n0.14\n0.2\n0.01\n";

    for (int keep : {1, 2}) {
        SCOPED_TRACE(keep);
        const std::size_t seen = prot().size();
        const NMX3 G = sterbeFit(keep);
        EXPECT_EQ(testutil::slurp(bin / "script"), want);
        ASSERT_EQ(G.size(), 2u);
        EXPECT_EQ(G[0][0][0], 0.09);
        EXPECT_EQ(G[1][1][1], 0.01);
        // The argument decides whether the fit file stays: 1 removes it after reading, 2 keeps it.
        EXPECT_EQ(fs::exists(root / "it's" / "fit.tmp"), keep == 2);
        EXPECT_NE(prot().substr(seen).find("GK_"), std::string::npos);
        // ln 2 / G of 0.14, 0.2 and 0.01 lie outside [5, 10].
        EXPECT_NE(prot().substr(seen).find("3 MRDTs außerhalb [5 .. 10]"), std::string::npos);
    }
}

// Seven values leave the eighth combination without one, and "0.1x" spoils the second; the warning
// names the combination reached. An incomplete fit is dropped as a whole, and sterbeFit says so
// with an empty result.
TEST_F(FitTest, ShortOrUnparsableFitFileWarnsAndTheStepGoesOn) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.09\n0.1\n0.11\n0.12\n0.13\n0.14\n0.2\n", "TYS 2, BG 2, GG 2: read "},
        {"0.09\n0.1x\n", "TYS 1, BG 1, GG 2: fit.tmp: 0.1=getd(0.1x) unparsed(x)"},
    };
    for (auto [text, warning] : cases) {
        SCOPED_TRACE(text);
        fitModel();
        std::ofstream(bin / "fit.want") << text;
        pop(0, 0, 0, 1, 100);
        setOption("$MRDT", 1);
        const std::size_t seen = prot().size();
        MonteCarlo mc(0, 1);
        NXXF4 DG4S;
        calcSterbefaelle(DG4S, mc);
        // The death rate is the one from the file, 0.011 for age 1 in combination 0, so the failed
        // fit has changed nothing.
        EXPECT_NEAR(getNXXF4(DG4S, 0, 0, 0, 1), -100 * 0.011, 1e-12);
        const std::string p = prot().substr(seen);
        EXPECT_NE(p.find(warning), std::string::npos) << p;
        EXPECT_EQ(p.find("GK_"), std::string::npos);  // no tables of the fit
        EXPECT_TRUE(sterbeFit(1).empty());
    }
}

// A run folder with a control byte or bytes that are no UTF-8 reaches gnuplot
// as it is, so that the fit prints where it is read back; a folder with a
// line feed, which no gnuplot command holds, fits nothing, with a warning
// naming it.
TEST_F(FitTest, FitFileIsPrintedIntoTheRunFolderAsItIsNamed) {
    const struct {
        std::string version, shown;
        bool fitted;
    } cases[] = {{"r\x1b[31mun", "r\\x1b[31mun", true}, {"r\xffun", "r\\xffun", true}, {"r\nun", "r\\nun", false}};
    std::ofstream(bin / "fit.want") << "0.09\n0.1\n0.11\n0.12\n0.13\n0.14\n0.2\n0.01\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fitModel();
        C.version = c.version;
        fs::create_directories(root / c.version);
        // A script left by the case before would hide that gnuplot was not called for the folder
        // with a line feed.
        fs::remove(bin / "script");
        const std::size_t seen = prot().size();
        const NMX3 G = sterbeFit(1);
        const std::string p = prot().substr(seen);
        if (!c.fitted) {
            EXPECT_TRUE(G.empty());
            EXPECT_FALSE(fs::exists(bin / "script"));
            EXPECT_NE(p.find(c.shown + "/fit.tmp: gnuplot cannot be told a path that holds a line end, no fit"),
                      std::string::npos)
                << p;
            continue;
        }
        EXPECT_NE(testutil::slurp(bin / "script").find("set print '" + (root / c.version).string() + "/fit.tmp'\n"),
                  std::string::npos);
        ASSERT_EQ(G.size(), 2u) << p;
        EXPECT_EQ(G[1][1][1], 0.01);
    }
}

// A fit file that cannot be read stops the step, naming it and the line.
TEST_F(FitTest, UnreadableFitFileIsAnError) {
    fitModel();
    // The stand-in makes a folder where the script prints: opened, never read.
    std::ofstream(bin / "gnuplot") << "#!/bin/sh\n[ \"$1\" = -V ] && exit 0\n"
                                      "f=$(sed -n \"s/^set print '\\(.*\\)'\\$/\\1/p\" | sed \"s/''/'/g\")\n"
                                      "mkdir \"$f\"\n";
    const std::size_t seen = prot().size();
    EXPECT_THROW(sterbeFit(1), std::runtime_error);
    EXPECT_NE(prot().substr(seen).find("/it&apos;s/fit.tmp, Zeile 1: \"\": read error: Is a directory"), std::string::npos)
        << prot().substr(seen);
}

// The rates grow by exactly 0.09 per year of age from 30 on, while the script starts G at 0.08.
// That start is outside the tolerance of 1e-3, so a fit that never moved would fail.
TEST_F(FitTest, RealGnuplotFindsTheGompertzParameter) {
    setenv("PATH", savedPath.c_str(), 1);
    model(0);
    rates([](int t, int b, int g, int x) {
        const double s30 = 0.0005 * (combination(t, b, g) + 1);
        // Written in shortest form, so that the kernel reads the very double computed here.
        return shortest(x < 30 ? 0.001 : s30 * std::exp(0.09 * (x - 30)));
    });
    loadRates();
    const NMX3 G = sterbeFit(1);
    ASSERT_EQ(G.size(), 2u) << "gnuplot (package gnuplot-nox) is needed";
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(G[c / 4][c / 2 % 2][c % 2], 0.09, 1e-3) << c;
}

}  // namespace

namespace {

// Values 1 to 5 put tables into the protocol and write no le.csv, unlike 6. Several values share a
// title, so each search is limited to the text added by its own step.
TEST_F(DeathsTest, LifeExpectancyTablesByOption) {
    const std::pair<int, const char*> cases[] = {
        {1, "Lebenserwartung bei Geburt"}, {2, "Lebenserwartung bei Geburt"}, {3, "Fernere Lebenserwartung"},
        {4, "Fernere Lebenserwartung"},    {5, "Fernere Lebenserwartung"},
    };
    for (auto [le, title] : cases) {
        SCOPED_TRACE(le);
        setOption("$LE", le);
        model(0);
        rates([](int, int, int, int) { return "0.2"; });
        const std::size_t seen = prot().size();
        MonteCarlo mc(0, 1);
        NXXF4 DG4S;
        calcSterbefaelle(DG4S, mc);
        const std::string p = prot().substr(seen);
        EXPECT_NE(p.find(title), std::string::npos);
        EXPECT_FALSE(fs::exists(root / "run" / "le.csv"));
    }
}

}  // namespace
