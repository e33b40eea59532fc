// The map tool in this process: options, colours and charts, attribute
// sources, listing and CSV conversion, the script of every shape type and
// the mends of bad or missing data.
#include "tools/shp2plt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../feed.h"
#include "../quotedcells.h"
#include "../testutil.h"
#include "base/os.h"
#include "shpfixture.h"

namespace fs = std::filesystem;
using namespace shpfixture;

namespace {

struct Ergebnis {
    int code;
    std::string out, err, log, plt;
};

// Runs the tool on args with the base dir/"m" put after "-s" where args say
// "BASE"; returns what it printed and wrote.
Ergebnis starte(const fs::path& dir, std::vector<std::string> args) {
    // The log and the script are read from this path whatever "-s" says. A test that passes
    // another base name has to read its script itself, as the point, line and multipatch test
    // does.
    const std::string base = (dir / "m").string();
    for (std::string& a : args)
        if (a == "BASE") a = base;
    // The pointers lead into the strings of args, which is a copy, so the tool gets writable text
    // and the caller's list stays as it was. args must not grow once this list is filled. No
    // program name is put in front: the first option sits at index 0.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Both captures have to be running before this call and are collected right after it. A return
    // between the two would leave the streams redirected for the tests that follow.
    const int code = runShp2plt(static_cast<int>(argv.size()), argv.data());
    // The braces are evaluated from left to right, so standard output is released before standard
    // error. The two file texts start empty and are filled in below.
    Ergebnis e{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr(), {}, {}};
    e.log = testutil::slurp(base + ".tmp");
    e.plt = testutil::slurp(base + ".plt");
    return e;
}

bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

// Counts by moving on one byte after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa". teil must not be empty, since an empty text is found at every position.
int zaehle(const std::string& text, const std::string& teil) {
    int n = 0;
    for (std::size_t p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
    return n;
}

// What a FILE* writer writes, through a memory stream.
std::string geschrieben(const std::function<void(std::FILE*)>& schreib) {
    char* buf = nullptr;
    std::size_t size = 0;
    // The stream allocates buf itself and lets it grow. buf and size are only valid after a flush
    // or a close, which is why the string is built after fclose and not before.
    std::FILE* f = open_memstream(&buf, &size);
    schreib(f);
    std::fclose(f);
    std::string s(buf, size);
    // The buffer belongs to the caller of open_memstream. The string has its own copy by now, so
    // the buffer can go.
    std::free(buf);
    return s;
}

// Four unit squares in a row, each with one DBF record: GKZ, WERT, NAME.
void vierQuadrate(const fs::path& dir) {
    std::vector<Form> formen;
    // Square k covers x from k to k+1 and y from 0 to 1, so its centre, where a label lands, is at
    // k+0.5, 0.5. The last argument true winds the ring clockwise, the direction of an outer ring.
    for (int k = 0; k < 4; ++k) formen.push_back({{rechteck(k, 0, k + 1, 1, true)}, {}});
    schreibeShapes((dir / "m").string(), SHPT_POLYGON, formen);
    // The third record has no WERT on purpose: tests use it as the shape without a value. The data
    // range of WERT is therefore 10 to 40, taken from three values.
    schreibeDbf((dir / "m").string(), {{"GKZ", 'N', 8, 0}, {"WERT", 'N', 10, 2}, {"NAME", 'C', 40, 0}},
                {{"1", "10", "a"}, {"2", "20", "b"}, {"3", "", "c"}, {"4", "40", "d"}});
}

// Replaces the whole file. The text ends at its first zero byte because fputs writes it. The
// function returns void because ASSERT_TRUE needs that, and a failed open leaves only this helper,
// not the calling test.
void schreibeText(const fs::path& p, const std::string& text) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// For the tests that run the tool on files: each takes its directory from testDir before its body
// starts. Tests of pure functions use plain TEST and need no directory.
class Shp2pltTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testutil::testDir(); }
    fs::path dir;
};

TEST(Shp2pltOptionen, Table) {
    // One command line with its expected outcome. Rows with an error text have no check function,
    // since the options are only looked at after an accepted command line.
    struct Fall {
        std::vector<std::string> args;
        std::string fehler;  // the printed line; empty: accepted
        std::function<void(const Shp2pltOptionen&)> pruefe;
    };
    // Both texts are one step past a limit: 32 characters where a terminal name may have 31, and
    // "1" followed by a hundred times ",1", which makes 101 numbers where 100 are allowed.
    const std::string lang32(32, 't'), liste101 = [] {
        std::string s = "1";
        for (int k = 0; k < 100; ++k) s += ",1";
        return s;
    }();
    const std::vector<Fall> faelle = {
        {{"-s", "m", "-a", "3:7,5,15:0:100"}, "",
         [](const Shp2pltOptionen& o) {
             EXPECT_TRUE(o.palette);
             EXPECT_EQ(o.farbMerkmale, std::vector<int>{3});
             // Packs the three formula numbers into one comparison: 7*10000 + 5*100 + 15 = 70515.
             // This is unambiguous only while the second and third number lie between 0 and 99, so
             // the row with clamped numbers compares a vector instead.
             EXPECT_EQ(o.rgb[0] * 10000 + o.rgb[1] * 100 + o.rgb[2], 70515);
             EXPECT_TRUE(o.minGesetzt && o.maxGesetzt);
             EXPECT_EQ(o.min, 0);
             EXPECT_EQ(o.max, 100);
             // The range is also kept as it was typed, next to the parsed limits, because the log
             // prints that text.
             EXPECT_EQ(o.bereichText, "0:100");
         }},
        {{"-s", "m", "-a", "3:7,5,15:*:100"}, "",
         [](const Shp2pltOptionen& o) { EXPECT_TRUE(!o.minGesetzt && o.maxGesetzt && o.max == 100); }},
        {{"-s", "m", "-a", "3:7,5,15"}, "",
         [](const Shp2pltOptionen& o) { EXPECT_TRUE(o.palette && !o.minGesetzt && !o.maxGesetzt); }},
        {{"-s", "m", "-a", "2,3,4:33,13,10"}, "",
         [](const Shp2pltOptionen& o) {
             EXPECT_EQ(o.farbMerkmale, (std::vector<int>{2, 3, 4}));
             EXPECT_EQ(o.rgb[0] * 10000 + o.rgb[1] * 100 + o.rgb[2], 331310);
         }},
        {{"-s", "m", "-a", "3:-7,99999:-1.5e1:2.5", "-t", "-2147483647,2", "-p", ";"}, "",
         [](const Shp2pltOptionen& o) {
             // formula numbers clamped, the missing third kept; tooltip numbers unchecked
             EXPECT_EQ((std::vector<int>{o.rgb[0], o.rgb[1], o.rgb[2]}), (std::vector<int>{-7, 1000, 15}));
             // A limit may have a sign and an exponent, so -1.5e1 is read as -15. The attribute
             // number -2147483647 is the lowest one accepted; a row further down shows that one
             // less is refused.
             EXPECT_TRUE(o.minGesetzt && o.maxGesetzt && o.min == -15 && o.max == 2.5);
             EXPECT_EQ(o.textMerkmale, (std::vector<int>{-2147483647, 2}));
             EXPECT_EQ(o.dezimal, ';');
         }},
        {{"-s", "m", "-a", "3::*x:"}, "",
         [](const Shp2pltOptionen& o) {
             // The empty formula part leaves the defaults 7,5,15 in place. A limit that begins
             // with "*" counts as not set even with text after it, and so does an empty one.
             EXPECT_EQ(o.rgb[0] * 10000 + o.rgb[1] * 100 + o.rgb[2], 70515);
             EXPECT_TRUE(o.palette && !o.minGesetzt && !o.maxGesetzt);
         }},
        {{"-s", "m", "-a", "5:#"}, "",
         [](const Shp2pltOptionen& o) { EXPECT_TRUE(!o.palette && o.farbMerkmale == std::vector<int>{5}); }},
        {{"-s", "m", "-a", "4"}, "",  // without ":": palette mode with the default formulae
         [](const Shp2pltOptionen& o) {
             EXPECT_TRUE(o.palette && o.farbMerkmale == std::vector<int>{4});
             EXPECT_EQ(o.rgb[0] * 10000 + o.rgb[1] * 100 + o.rgb[2], 70515);
         }},
        {{"-s", "m", "-t", "2,-3:Arial,10"}, "",
         [](const Shp2pltOptionen& o) {
             // A negative attribute number is valid for -t and keeps its sign in the list.
             // Everything after the colon is the font, comma included.
             EXPECT_EQ(o.textMerkmale, (std::vector<int>{2, -3}));
             EXPECT_EQ(o.textFont, "Arial,10");
         }},
        {{"-s", "m", "-g", "pngcairo:600:Arial,10:#ffffff"}, "",
         [](const Shp2pltOptionen& o) {
             EXPECT_EQ(o.terminal, "pngcairo");
             EXPECT_EQ(o.groesse, 600);
             EXPECT_EQ(o.font, "Arial,10");
             // The value of -g is split at colons into terminal, size, font and background. The
             // comma in the font does not split it, and a fifth piece such as "zu" is an error.
             EXPECT_EQ(o.hintergrund, "#ffffff");
         }},
        {{"-s", "m", "-d", "5,6,7:2,0.01,1000", "-x", "a.CSV", "-r", ";;", "-p", ".x", "-l", "-c"}, "",
         [](const Shp2pltOptionen& o) {
             EXPECT_EQ(o.diagrammMerkmale, (std::vector<int>{5, 6, 7}));
             EXPECT_EQ(o.diagrammZahlen, (std::vector<double>{2, 0.01, 1000}));
             // Only the first character of -p is used, so ".x" gives '.'. The column separator may
             // have two characters, and ";;" is kept whole.
             EXPECT_TRUE(o.liste && o.csvKonvertieren && o.dezimal == '.' && o.trenner == ";;");
             EXPECT_EQ(o.attributDatei, "a.CSV");
         }},
        {{"-s", "m", "-g", "pngcairo:600:Arial,10:#ffffff:zu"}, "Error: too many -g= arguments: zu\n", nullptr},
        {{"-s", "m", "-q"}, "Error: shp2plt Wrong Argument -q\n", nullptr},
        {{"-s", "m", "-a"}, "Error: shp2plt Option -a ohne Wert\n", nullptr},
        {{"-s", "m", "-x", ""}, "Error: shp2plt Option -x ohne Wert\n", nullptr},
        {{"-s", "", "-l"}, "Error: shp2plt Option -s ohne Wert\n", nullptr},
        {{"-s", "m", "-p", ""}, "Error: shp2plt Option -p ohne Wert\n", nullptr},
        {{"-a", "3"}, "Error: shp2plt -s missing: no shapefile given\n", nullptr},
        {{"-s", "m", "-t", liste101}, "Error: shp2plt -t: more than 100 attribute numbers: " + liste101 + "\n",
         nullptr},
        {{"-s", "m", "-a", "3,x"},
         "Error: shp2plt -a: not a list of whole numbers from -2147483647 to 2147483647: 3,x\n", nullptr},
        // Numbers are whole texts, and finite.
        {{"-s", "m", "-t", "-2147483648"},
         "Error: shp2plt -t: not a list of whole numbers from -2147483647 to 2147483647: -2147483648\n", nullptr},
        {{"-s", "m", "-a", "3:7,5,15:nan:inf"}, "Error: shp2plt -a: colour range limit is not a finite number: nan\n",
         nullptr},
        {{"-s", "m", "-a", "3:7,5,15:0:inf"}, "Error: shp2plt -a: colour range limit is not a finite number: inf\n",
         nullptr},
        {{"-s", "m", "-a", "3:7,5,15:5x:7y"}, "Error: shp2plt -a: colour range limit is not a finite number: 5x\n",
         nullptr},
        {{"-s", "m", "-a", "3:7,5,15:0:100:5"},
         "Error: shp2plt -a: colour range limit is not a finite number: 100:5\n", nullptr},
        {{"-s", "m", "-a", "3:7x,5,15"}, "Error: shp2plt -a: not up to three whole numbers r,g,b: 7x,5,15\n", nullptr},
        {{"-s", "m", "-a", "3:7,5,15,3"}, "Error: shp2plt -a: not up to three whole numbers r,g,b: 7,5,15,3\n",
         nullptr},
        {{"-s", "m", "-d", "1,2:2,1e999"}, "Error: shp2plt -d: not a list of numbers: 2,1e999\n", nullptr},
        {{"-s", "m", "-d", "1,2:2, 5"}, "Error: shp2plt -d: not a list of numbers: 2, 5\n", nullptr},
        {{"-s", "m", "-p", "5"}, "Error: shp2plt -p: a digit is no decimal character: 5\n", nullptr},
        {{"-s", "m", "-g", lang32}, "Error: shp2plt -g: terminal name longer than 31 characters: " + lang32 + "\n",
         nullptr},
        {{"-s", "m", "-t", "1:" + std::string(64, 'f')},
         "Error: shp2plt -t: label font longer than 63 characters: " + std::string(64, 'f') + "\n", nullptr},
        {{"-s", "m", "-r", ";;;"}, "Error: shp2plt -r: column separator longer than 2 characters: ;;;\n", nullptr},
        {{"-s", "m", "-g", "svg:0"}, "Error: shp2plt -g: size is not a whole number from 1 to 100000: 0\n", nullptr},
        {{"-s", "m", "-g", "svg:99999999999"},
         "Error: shp2plt -g: size is not a whole number from 1 to 100000: 99999999999\n", nullptr},
        {{"-s", "m", "-g", "svg:100001"}, "Error: shp2plt -g: size is not a whole number from 1 to 100000: 100001\n",
         nullptr},
        {{"-s", "m", "-g", "svg:100000"}, "", [](const Shp2pltOptionen& o) { EXPECT_EQ(o.groesse, 100000); }},
        {{"-s", "m", "--bogus", "-l"}, "Error: shp2plt Wrong Argument --bogus\n", nullptr},
        {{"-s", "m", "-l", "extra"}, "Error: shp2plt Wrong Argument extra\n", nullptr},
        {{"-s", "m", "--", "-l"}, "Error: shp2plt Wrong Argument -l\n", nullptr},
    };
    for (const Fall& f : faelle) {
        std::string text;
        for (const std::string& a : f.args) text += a + " ";
        SCOPED_TRACE(text);
        // The row is const but argv needs writable characters, so each round works on a copy of
        // the arguments. It has to outlive the call, as the pointers lead into it.
        std::vector<std::string> args = f.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // A new object for each row, so that a default which a row checks cannot be a value left
        // by the row before.
        Shp2pltOptionen o;
        const std::string fehler = shp2pltOptionen(static_cast<int>(argv.size()), argv.data(), o);
        // An empty return value means accepted. The comparison covers both directions: a refused
        // good line and an accepted bad one fail here.
        EXPECT_EQ(fehler, f.fehler);
        if (fehler.empty() && f.pruefe) f.pruefe(o);
    }
}

TEST(Shp2pltFarben, FormulaeColourTextsAndNormalisation) {
    // Formula numbers are those of gnuplot's rgbformulae. Number 30 is x/0.32-0.78125: 0.3 gives
    // 0.9375-0.78125 = 0.15625, while 0.2 falls below 0 and 0.6 rises above 1, so both are
    // clamped. Number 21 is 3x, so 0.9 gives 2.7 and is clamped to 1.
    const struct {
        double x;
        int n;
        double erwartet;
    } formeln[] = {{0.3, 30, 0.15625}, {0.2, 30, 0}, {0.6, 30, 1}, {0.5, 32, 0.84}, {0.25, 37, 0},
                   {0.25, 7, 0.5},     {0.5, 9, std::sqrt(0.5)},   {0.1, 22, 0},     {0.9, 21, 1}};
    for (const auto& f : formeln) EXPECT_NEAR(rgbFormel(f.x, f.n), f.erwartet, 1e-12) << f.x << " " << f.n;

    // A negative formula number inverts the result, not the input: 7, 5 and 15 all give 0 at t=0,
    // so their negatives give 1 and the colour is white. Components are cut, not rounded: formula
    // 3 is x itself, and 0.5*255 = 127.5 becomes 127, hex 7f.
    const struct {
        double t;
        int r, g, b;
        const char* text;
    } farben[] = {{1.0, 7, 5, 15, "#ffff00"}, {0.0, 7, 5, 15, "#000000"}, {0.0, -7, -5, -15, "#ffffff"},
                  {0.5, 3, 3, 3, "#7f7f7f"}};
    for (const auto& f : farben) {
        std::string out;
        farbText(f.t, f.r, f.g, f.b, &out);
        EXPECT_EQ(out, f.text) << f.t;
    }
    // A range without width would mean a division by zero, so the middle of the scale is the
    // answer whatever the value is.
    EXPECT_EQ(normiere(5, 3, 3), 0.5);
    EXPECT_EQ(normiere(4, 0, 8), 0.5);
    EXPECT_EQ(normiere(150, 0, 100), 1.5);  // the caller clamps

    // Accepted is "#" with exactly six hex digits in either case. The text "#ff'`x`" has the right
    // length of seven characters and fails on its digits alone. The check matters because the
    // colour text is put between quotes in the script.
    for (const char* gut : {"#ff0000", "#A0b1C2"}) EXPECT_TRUE(istFarbText(gut)) << gut;
    for (const char* schlecht : {"#ff000", "#ff00001", "ff00000", "#gg0000", "#ff'`x`", "red", ""})
        EXPECT_FALSE(istFarbText(schlecht)) << schlecht;
}

TEST(Shp2pltFarben, FillLinesAndCharts) {
    // A shape's colour on its outer rings; the background on holes and on
    // every ring of a shape without a colour.
    const struct {
        // Not 0 for an outer ring, which takes farbe; 0 for a hole, which takes hintergrund. The
        // colour "none" stands for a shape without a value and gives the background on outer rings
        // too. The apostrophe in the second row is doubled so that it does not end the quoted
        // gnuplot text.
        int eigene;
        const char* farbe;
        const char* hintergrund;
        const char* zeile;
    } fuellungen[] = {
        {1, "#ff0000", "#f0f0f0", "set object 3 fc rgb '#ff0000' fillstyle solid 1.0 border lt -1\n"},
        {0, "#ff0000", "#f0'f0", "set object 3 fc rgb '#f0''f0' fillstyle solid 1.0 border lt -1\n"},
        {1, "none", "#f0f0f0", "set object 3 fc rgb '#f0f0f0' fillstyle solid 1.0 border lt -1\n"},
        {0, "none", "#d0e0f0", "set object 3 fc rgb '#d0e0f0' fillstyle solid 1.0 border lt -1\n"},
    };
    for (const auto& f : fuellungen)
        EXPECT_EQ(geschrieben([&](std::FILE* out) { fuellFarbe(out, 3, f.eigene, f.farbe, f.hintergrund); }), f.zeile)
            << f.eigene << " " << f.farbe;

    // The counter holds the last object number used and is raised before each object is written.
    // Starting from 4 the bars become 5 and 6, and 6 is what remains for the next caller.
    int objekt = 4;
    // Each height is the value times the factor 2, so 10 becomes 20 and -5 becomes -10, a bar that
    // hangs below the base line. The second bar starts one bar width, 100, to the right of the
    // first.
    const double saeulen[] = {10, -5};
    EXPECT_EQ(geschrieben([&](std::FILE* f) { saeulenDiagramm(f, &objekt, 0, 0, 2, 100, saeulen, 2); }),
              "# barchart x0 0 y0 0 bf 2 bw 100\n"
              "set object 5 rectangle from 0,0 rto 100,20 fc lt 1 fillstyle solid 1.0 noborder\n"
              "set object 6 rectangle from 100,0 rto 100,-10 fc lt 2 fillstyle solid 1.0 noborder\n");
    EXPECT_EQ(objekt, 6);

    // The values sum to 4, so each 1 takes a quarter of the circle and the 2 takes half: 0 to 90,
    // 90 to 180 and 180 to 360 degrees. Each slice begins where the one before it ended.
    const double kreis[] = {1, 1, 2};
    bool gezeichnet = false;
    EXPECT_EQ(geschrieben([&](std::FILE* f) { gezeichnet = kreisDiagramm(f, &objekt, 5, 6, 2, kreis, 3); }),
              "# piechart 1 1 2\n"
              "set object 7 circle at 5,6 size 2 arc [0:90] fc lt 1 fillstyle solid 1.0 noborder\n"
              "set object 8 circle at 5,6 size 2 arc [90:180] fc lt 2 fillstyle solid 1.0 noborder\n"
              "set object 9 circle at 5,6 size 2 arc [180:360] fc lt 3 fillstyle solid 1.0 noborder\n");
    EXPECT_TRUE(gezeichnet);
    // Three inputs that have no slices: a sum of 0, a negative part, and a value that is not a
    // number.
    const double nullSumme[] = {0, 0}, negativ[] = {3, -1}, nan[] = {1, NAN};
    for (const double* v : {nullSumme, negativ, nan}) {
        // A refused chart writes nothing at all, not even its comment line, and leaves the object
        // counter alone. It is still 9 after the loop, so the object numbers in the script have no
        // gaps.
        EXPECT_EQ(geschrieben([&](std::FILE* f) { gezeichnet = kreisDiagramm(f, &objekt, 0, 0, 1, v, 2); }), "");
        EXPECT_FALSE(gezeichnet);
    }
    EXPECT_EQ(objekt, 9);
}

TEST_F(Shp2pltTest, DbfListing) {
    schreibeShapes((dir / "m").string(), SHPT_POLYGON, {{{rechteck(0, 0, 1, 1, true)}, {}}});
    schreibeDbf((dir / "m").string(), {{"GKZ", 'N', 8, 0}, {"NAME", 'C', 40, 0}}, {{"1", "x"}});
    const Ergebnis e = starte(dir, {"-s", "BASE", "-l"});
    EXPECT_EQ(e.code, 0);
    // The whole log is compared, so the listing must hold nothing else. Names are padded to 11
    // characters, and the field type follows from the DBF type and the decimals: N with 0 decimals
    // is listed as Integer.
    EXPECT_EQ(e.log, "< " + (dir / "m").string() +
                         ".dbf\nNr Name        (Type width decimals)\n--+-----------+-----------------\n"
                         " 1 GKZ         (Integer    8  0)\n 2 NAME        (String    40  0)\n");
    // Listing ends the run before a script is written, although a complete shapefile is there.
    EXPECT_EQ(e.plt, "");
}

TEST_F(Shp2pltTest, CsvListingTakesTheFirstLineOnly) {
    // No shapefile is written in this test: listing a CSV file works from the file given with -x
    // alone.
    schreibeText(dir / "a.CSV", "#GKZ;Name;Wert\n#Mehr\n1;x;2\n");
    Ergebnis e = starte(dir, {"-s", "BASE", "-x", (dir / "a.CSV").string(), "-l"});
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.log, "< " + (dir / "a.CSV").string() + "\n 1 GKZ\n 2 Name\n 3 Wert\n");
    // The whole log is compared each time, so the old one is removed and the next comparison sees
    // only what the next run wrote.
    fs::remove(dir / "m.tmp");
    // The names count only on the very first line. Here the "#" line comes second, so the listing
    // is empty, and the run still succeeds. The same goes for an empty file.
    schreibeText(dir / "b.csv", "1;x;2\n#GKZ;Name;Wert\n");
    e = starte(dir, {"-s", "BASE", "-x", (dir / "b.csv").string(), "-l"});
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.log, "< " + (dir / "b.csv").string() + "\n");
    fs::remove(dir / "m.tmp");
    schreibeText(dir / "c.csv", "");
    e = starte(dir, {"-s", "BASE", "-x", (dir / "c.csv").string(), "-l"});
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.log, "< " + (dir / "c.csv").string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "m.plt"));
}

// Attribute names show their invisible bytes in the listing and in the
// report of the labels: the log holds no control byte and no broken UTF-8.
TEST_F(Shp2pltTest, AttributeNamesShowTheirInvisibleBytes) {
    vierQuadrate(dir);
    const std::string pfad = (dir / "a.csv").string();
    for (const testutil::QuotedCell& c : testutil::quotedCells()) {
        SCOPED_TRACE(c.name);
        // The cell under test is the name of the second attribute. Four data rows follow because
        // the label run needs as many records as vierQuadrate has shapes.
        schreibeText(dir / "a.csv", "#A;" + c.csv + "\n1;2\n1;2\n1;2\n1;2\n");
        std::string name = c.shown;  // as a message shows it, without the doubled quotes
        // Removes one quote of a pair and searches again from the start, until no two quotes are
        // adjacent. Each round shortens the text, so the loop ends, and any run of quotes shrinks
        // to a single one.
        for (std::size_t p; (p = name.find("\"\"")) != std::string::npos;) name.erase(p, 1);
        // Two ways in which a name reaches the log: the listing, and the report on the attributes
        // used for labels.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-l"}, {"-t", "2"}}) {
            fs::remove(dir / "m.tmp");
            std::vector<std::string> aufruf = {"-s", "BASE", "-x", pfad};
            aufruf.insert(aufruf.end(), args.begin(), args.end());
            const Ergebnis e = starte(dir, aufruf);
            EXPECT_EQ(e.code, 0) << e.log;
            // Only the first 11 bytes of the name are compared, so a log that cuts longer names at
            // that width still matches.
            EXPECT_TRUE(enthaelt(e.log, " 2 " + name.substr(0, 11))) << e.log;
            EXPECT_TRUE(testutil::printableText(e.log)) << e.log;
        }
    }
}

TEST_F(Shp2pltTest, CsvConversionOfEveryFieldType) {
    schreibeShapes((dir / "m").string(), SHPT_POLYGON,
                   {{{rechteck(0, 0, 1, 1, true)}, {}}, {{rechteck(1, 0, 2, 1, true)}, {}}});
    schreibeDbf((dir / "m").string(),
                {{"NAME", 'C', 12, 0}, {"ANZ", 'N', 6, 0}, {"QUOTE", 'N', 10, 3}, {"OK", 'L', 1, 0},
                 {"STAND", 'D', 8, 0}},
                {{"'a'b'", "12", "1.5", "T", "20240131"}, {"x.y", "", "-0.25", "F", "19991231"}});
    // The separator is set to "|" while -p is left out, so the numbers show the default decimal
    // comma.
    const Ergebnis e = starte(dir, {"-s", "BASE", "-c", "-t", "1", "-r", "|"});
    EXPECT_EQ(e.code, 0) << e.log;
    // A column head is made of name, type, width and, where there are any, decimals. Only number
    // fields change their decimal point: 1.5 becomes 1,5 while the text x.y keeps its dot.
    // Apostrophes in texts come out as double quotes, and an empty number stays an empty cell.
    EXPECT_EQ(testutil::slurp(dir / "m.csv"),
              "#NAME_String_12|ANZ_Integer_6|QUOTE_Double_10_3|OK_Logical_1|STAND_Date_8\n"
              "\"a\"b\"|12|1,5|T|20240131\n"
              "x.y||-0,25|F|19991231\n");
    EXPECT_TRUE(enthaelt(e.log, "> " + (dir / "m.csv").string() + "\n"));

    // An existing CSV file is never overwritten: the run notes it in the log, succeeds, and the
    // file keeps its text. The label 'x.y' shows that the map still takes its texts from the DBF
    // table and not from this file.
    schreibeText(dir / "m.csv", "mine\n");
    fs::remove(dir / "m.plt");
    const Ergebnis zweiter = starte(dir, {"-s", "BASE", "-c", "-t", "1"});
    EXPECT_EQ(zweiter.code, 0);
    EXPECT_TRUE(enthaelt(zweiter.log, "# " + (dir / "m.csv").string() + " already exists\n"));
    EXPECT_EQ(testutil::slurp(dir / "m.csv"), "mine\n");
    EXPECT_TRUE(enthaelt(zweiter.plt, "set label 2 'x.y'"));

    // A conversion that cannot be written fails the run.
    const std::string full = testutil::fullDevice(dir);
    // The skip leaves the test here, so this part has to stay last; the checks above have already
    // run by then.
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    fs::remove(dir / "m.csv");
    // The regular file has to go first, as a link cannot be created over it. The run is expected
    // to write through the link and fail on the full device, not to report the file as already
    // existing.
    fs::create_symlink(full, dir / "m.csv");
    const Ergebnis voll = starte(dir, {"-s", "BASE", "-c", "-t", "1"});
    EXPECT_EQ(voll.code, 1);
    EXPECT_TRUE(enthaelt(voll.log, "Error: " + (dir / "m.csv").string() +
                                       ": nicht vollständig geschrieben (No space left on device)\n"))
        << voll.log;
}

// -c alone converts the DBF table and draws the map; texts of a Latin-1
// table come out in UTF-8, UTF-8 texts as they are.
TEST_F(Shp2pltTest, CsvConversionAloneInUtf8) {
    schreibeShapes((dir / "m").string(), SHPT_POLYGON,
                   {{{rechteck(0, 0, 1, 1, true)}, {}}, {{rechteck(1, 0, 2, 1, true)}, {}}});
    // The first name is in Latin-1, the second already in UTF-8, and both sit in a table marked
    // LDID/87. The literals are split after \xFC because the letter d would otherwise be read as
    // another hex digit.
    schreibeDbf((dir / "m").string(), {{"NAME", 'C', 12, 0}, {"DICHTE", 'N', 8, 2}},
                {{"S\xFC" "d-Ufer", "2.5"}, {"M\xC3\xBChlenau", "1"}}, "LDID/87");
    const Ergebnis e = starte(dir, {"-s", "BASE", "-c"});
    EXPECT_EQ(e.code, 0) << e.log;
    EXPECT_EQ(testutil::slurp(dir / "m.csv"),
              "#NAME_String_12;DICHTE_Double_8_2\nS\xC3\xBC" "d-Ufer;2,5\nM\xC3\xBChlenau;1\n");
    // The script names its encoding because the labels in it are written in UTF-8.
    EXPECT_TRUE(enthaelt(e.plt, "set encoding utf8\n")) << e.plt;
    // Both squares are drawn although neither -a nor -t was given: -c does not replace the map.
    EXPECT_EQ(zaehle(e.plt, "polygon from"), 2);

    // CSV attributes: nothing to convert.
    fs::remove(dir / "m.csv");
    // Two rows for two shapes, so that the record count fits and the only question left is whether
    // -c writes a file.
    schreibeText(dir / "a.csv", "#N\nx\ny\n");
    EXPECT_EQ(starte(dir, {"-s", "BASE", "-c", "-x", (dir / "a.csv").string()}).code, 0);
    EXPECT_FALSE(fs::exists(dir / "m.csv"));
}

TEST(Shp2pltCodePage, EncodingOfTheTexts) {
    // Case, surrounding blanks and line ends do not matter, so a ".cpg" text can be passed as it
    // was read. A bare number such as 1251 becomes CP1251. What names no usable code page falls
    // back to WINDOWS-1252.
    const struct {
        const char* codePage;
        const char* kodierung;
    } faelle[] = {
        {"LDID/3", "WINDOWS-1252"}, {"LDID/87", "WINDOWS-1252"}, {"LDID/88", "WINDOWS-1252"},
        {"LDID/89", "WINDOWS-1252"}, {"1252", "WINDOWS-1252"}, {"CP1252", "WINDOWS-1252"},
        {"Windows-1252", "WINDOWS-1252"}, {"ANSI 1252", "WINDOWS-1252"}, {"ISO-8859-1", "ISO-8859-1"},
        {"ISO 8859-1", "ISO-8859-1"}, {"8859_1", "ISO-8859-1"}, {"latin1", "ISO-8859-1"},
        // Unknown: no code page, a language driver not mapped, UTF-8 (for texts that are not).
        {nullptr, "WINDOWS-1252"}, {"", "WINDOWS-1252"}, {"LDID/2", "WINDOWS-1252"}, {"LDID/38", "WINDOWS-1252"},
        {"UTF-8", "WINDOWS-1252"}, {"65001", "WINDOWS-1252"},
        // Other code pages by their names.
        {"1251", "CP1251"}, {"ANSI 1251", "CP1251"}, {"cp866", "CP866"}, {" ISO-8859-15\r\n", "ISO-8859-15"},
    };
    // The null pointer is a valid input of the function but cannot be streamed as text, so the
    // failure message prints a word in its place.
    for (const auto& f : faelle) EXPECT_EQ(dbfKodierung(f.codePage), f.kodierung) << (f.codePage ? f.codePage : "null");
}

// A text that is UTF-8 stays; any other is read in the code page, and as
// Windows-1252 where the code page is unknown, cannot be converted or does
// not fit the text.
TEST(Shp2pltCodePage, TextsComeOutInUtf8) {
    const std::string utf8 = "S\xC3\xBC" "d-Ufer \xE2\x80\x9E" "a\xE2\x80\x9C";  // Süd-Ufer „a“
    const std::string win = "S\xFC" "d-Ufer \x84" "a\x93";
    // The rows tell close encodings apart. Byte 84 is a quotation mark in Windows-1252 but stays
    // the control character U+0084 under ISO-8859-1. Byte 81 has no character in Windows-1252 and
    // still comes through, as U+0081, instead of making the conversion fail.
    const struct {
        const char* codePage;
        // What setzeCodePage returns. No code page at all and "UTF-8" count as known; only a name
        // that cannot be converted gives false, and the texts are read all the same.
        bool bekannt;
        std::string text, erwartet;
    } faelle[] = {
        {nullptr, true, win, utf8},
        {nullptr, true, utf8, utf8},
        {"UTF-8", true, win, utf8},
        {"LDID/87", true, "\x80 \x81", "\xE2\x82\xAC \xC2\x81"},
        {"ISO-8859-1", true, "\xFC\x84", "\xC3\xBC\xC2\x84"},
        {"CP1251", true, "\xCC\xEE\xF1\xEA\xE2\xE0", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"CP1251", true, "\x98", "\xCB\x9C"},  // unassigned in CP1251: Windows-1252
        {"no-such-code-page", false, win, utf8},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.codePage ? f.codePage : "null");
        // A new converter for each row, so that no code page is carried over from the row before.
        DbfTexte texte;
        EXPECT_EQ(texte.setzeCodePage(f.codePage), f.bekannt);
        EXPECT_EQ(texte.utf8(f.text), f.erwartet);
    }
}

// A ".cpg" naming a code page this system does not know: one log line, and
// the texts read as Windows-1252.
TEST_F(Shp2pltTest, UnknownCodePageIsLogged) {
    schreibeShapes((dir / "m").string(), SHPT_POLYGON, {{{rechteck(0, 0, 1, 1, true)}, {}}});
    // Byte 80 is the euro sign in Windows-1252 and a control character in Latin-1, so the expected
    // output shows which of the two the fallback uses.
    schreibeDbf((dir / "m").string(), {{"NAME", 'C', 12, 0}}, {{"S\xFC" "d \x80"}}, "X-NOSUCH-7");
    const Ergebnis e = starte(dir, {"-s", "BASE", "-c", "-t", "1"});
    EXPECT_EQ(e.code, 0) << e.log;
    EXPECT_TRUE(enthaelt(e.log, (dir / "m").string() +
                                    ".dbf: code page 'X-NOSUCH-7' unknown, texts that are not UTF-8 read as "
                                    "Windows-1252\n"))
        << e.log;
    EXPECT_EQ(testutil::slurp(dir / "m.csv"), "#NAME_String_12\nS\xC3\xBC" "d \xE2\x82\xAC\n");
    EXPECT_TRUE(enthaelt(e.plt, "'S\xC3\xBC" "d \xE2\x82\xAC'")) << e.plt;
}

TEST_F(Shp2pltTest, RecordCountMustMatchTheShapes) {
    // Thirteen shapes against twelve records: one missing record is enough to fail the run, as
    // there would be no telling which shape it belongs to.
    std::vector<Form> formen;
    std::vector<std::vector<std::string>> zeilen;
    for (int k = 0; k < 13; ++k) formen.push_back({{rechteck(k, 0, k + 1, 1, true)}, {}});
    for (int k = 0; k < 12; ++k) zeilen.push_back({std::to_string(k)});
    schreibeShapes((dir / "m").string(), SHPT_POLYGON, formen);
    schreibeDbf((dir / "m").string(), {{"GKZ", 'N', 8, 0}}, zeilen);
    Ergebnis e = starte(dir, {"-s", "BASE", "-t", "1"});
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(enthaelt(e.log, "Fehler: Anzahl Shapes 13 ungleich Anzahl Datensätze 12\n")) << e.log;
    // Standard error only says where to look; the reason itself is in the log.
    EXPECT_EQ(e.err, "shp2plt: failed, see " + (dir / "m").string() + ".tmp\n");
    EXPECT_FALSE(fs::exists(dir / "m.plt"));

    // The header line is not a record, so this file counts 2. The old log may stay, since the
    // number in the message differs from that of the first run.
    schreibeText(dir / "a.csv", "#GKZ\n1\n2\n");
    e = starte(dir, {"-s", "BASE", "-t", "1", "-x", (dir / "a.csv").string()});
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(enthaelt(e.log, "Fehler: Anzahl Shapes 13 ungleich Anzahl Datensätze 2\n")) << e.log;
}

// A read error of the attribute CSV, and a line cut where its writer
// stopped, name file and line, the line's text shortened before the reason;
// a field past the 1023 bytes of the buffer also the limit, whatever the
// field holds.
TEST_F(Shp2pltTest, CsvReadErrorsNameFileAndLine) {
    vierQuadrate(dir);
    // The end of every message about a field that is too long: the ellipsis that marks the cut,
    // the closing quote, then the reason with the limit.
    const std::string pfad = (dir / "a.csv").string(), ell = "\xe2\x80\xa6",
                      grenze = ell + "\": field longer than 1023 bytes (buffer overflow)\n";
    std::string esc;
    // An escape byte is shown as four characters, so 50 of them fill the 200 characters that a
    // message shows of a long line.
    for (int i = 0; i < 50; ++i) esc += "\\x1b";
    // The expected texts count characters as shown. The digit 2 and 199 zeros make 200; a quote is
    // shown doubled, so 200 quotes stand for 100 in the field. In the first row the unfinished
    // string swallows the line end, which is shown as \n.
    const struct {
        std::string text, log;
    } faelle[] = {
        {"#GKZ\n1\n\"2\n", pfad + ", Zeile 3: \"\"\"2\\n\": unfinished string\n"},
        {"#GKZ\n1\n2" + std::string(1100, '0') + "\n3\n", pfad + ", Zeile 3: \"2" + std::string(199, '0') + grenze},
        {"#GKZ\n1\n" + std::string(1100, '&') + "\n3\n", pfad + ", Zeile 3: \"" + std::string(200, '&') + grenze},
        {"#GKZ\n1\n\"" + std::string(2200, '"') + "\"\n3\n", pfad + ", Zeile 3: \"" + std::string(200, '"') + grenze},
        {"#GKZ\n1\n" + std::string(1100, '<') + "\n3\n", pfad + ", Zeile 3: \"" + std::string(200, '<') + grenze},
        {"#GKZ\n1\n" + std::string(1100, '\x1b') + "\n3\n", pfad + ", Zeile 3: \"" + esc + grenze},
        // A data line that the end of the file cuts before its fields.
        {"#GKZ;X\n1;2\n3", pfad + ", Zeile 3: \"3\": die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.log.substr(0, 80));
        schreibeText(dir / "a.csv", f.text);
        fs::remove(dir / "m.tmp");
        const Ergebnis e = starte(dir, {"-s", "BASE", "-t", "1", "-x", pfad});
        EXPECT_EQ(e.code, 1);
        // rfind with position 0 tests the beginning of the log: the fault must come directly after
        // the line that names the opened file, with no other message between them.
        EXPECT_EQ(e.log.rfind("< " + pfad + "\n" + f.log, 0), 0u) << e.log;
        EXPECT_FALSE(fs::exists(dir / "m.plt"));
    }
}

TEST_F(Shp2pltTest, AttributeErrors) {
    vierQuadrate(dir);
    // The table has three attributes, so 4 is the first number out of range, for text, colour and
    // pie size alike. Attribute 3 exists but is a text, which a palette cannot use. The bar chart
    // row gives only the factor and lacks the bar width.
    const struct {
        std::vector<std::string> args;
        const char* log;
    } faelle[] = {
        {{"-t", "4"}, "Fehler: Merkmal 4 für Text groesser Anzahl Merkmale 3\n"},
        {{"-a", "4"}, "Fehler: Merkmal 4 für Farbe größer Anzahl Merkmale 3\n"},
        {{"-a", "3"}, "Fehler: Merkmal 3: NAME (String) für Farbe nicht vom Typ Double oder Integer\n"},
        {{"-x", "nix.csv", "-t", "1"}, "open nix.csv: No such file or directory\n"},
        {{"-d", "1,2:2,5"}, "Fehler: fehlende Säulenbreite Säulendiagramm\n"},
        {{"-d", "1,2:3,5"}, "Fehler: Unbekannter Diagrammtyp 3\n"},
        {{"-d", "1,2:1,5,4"}, "Fehler: Attribut #4 > 3\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.log);
        std::vector<std::string> args = {"-s", "BASE"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        // Log and script of the row before are removed, so the checks below speak of this run
        // alone.
        fs::remove(dir / "m.tmp");
        fs::remove(dir / "m.plt");
        const Ergebnis e = starte(dir, args);
        EXPECT_EQ(e.code, 1);
        EXPECT_TRUE(enthaelt(e.log, f.log)) << e.log;
        EXPECT_FALSE(fs::exists(dir / "m.plt"));  // a failed run leaves no script, not even a begun one
    }
    {  // a header that counts more records than the file holds
        std::FILE* f = std::fopen((dir / "m.dbf").c_str(), "r+b");
        ASSERT_TRUE(f);
        // In a DBF header the record count is the four bytes from offset 4, lowest byte first. The
        // bytes written here make 2147483647. A record has 59 bytes: one for the deletion mark,
        // then 8, 10 and 40 for the fields.
        std::fseek(f, 4, SEEK_SET);
        // fputs can write these bytes because none of them is zero; a count with a zero byte in it
        // would be cut short.
        std::fputs("\xff\xff\xff\x7f", f);
        std::fclose(f);
        fs::remove(dir / "m.tmp");
        const Ergebnis e = starte(dir, {"-s", "BASE", "-c", "-t", "1"});
        EXPECT_EQ(e.code, 1);
        EXPECT_TRUE(enthaelt(e.log, "m.dbf: 2147483647 records of 59 bytes do not fit in the file\n")) << e.log;
        EXPECT_FALSE(fs::exists(dir / "m.csv"));
    }
    // The table is removed altogether. Asking for attribute 1 without a table is an error, whereas
    // the pseudo attributes 0 and -1 work without one.
    fs::remove(dir / "m.dbf");
    const Ergebnis e = starte(dir, {"-s", "BASE", "-t", "1"});
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(enthaelt(e.log, "DBFOpen(" + (dir / "m").string() + ",\"r\") failed: ")) << e.log;
}

// A value the map reads as a number (colour in palette mode, chart, pie size)
// is a finite number, in a CSV file ("," as the decimal point) and in a DBF
// table; a DBF field is read as Shapelib reads it ("abc" is 0), an empty one
// has no value. A fault stops the run with file, line or record, and text.
TEST_F(Shp2pltTest, AttributeValuesAreFiniteNumbers) {
    vierQuadrate(dir);
    const std::string dbf = (dir / "m.dbf").string(), csv = (dir / "a.csv").string();
    const auto fehler = [](const std::string& wo, const char* merkmal, const std::string& text) {
        return "Error: " + wo + ": attribute " + merkmal + ": '" + text + "' is not a finite number\n";
    };
    const std::string dbf2 = dbf + ": record 2";
    // The CSV file's line 3 with its text and the cell.
    const auto csv3 = [&](const char* merkmal, const std::string& wert) {
        return "Error: " + csv + ", Zeile 3: \"2;" + wert + ";b\": attribute " + merkmal + ": \"" + wert +
               "\" is not a finite number\n";
    };
    // Only the second record changes; the others hold 10, 30 and 40 in WERT. So 12,5 gives
    // (12.5-10)/30 = 0.0833 and 25 gives 0.5, while -10 becomes the new minimum and gives 0. The
    // 12 read from "12x" is the largest GKZ and gives 1.
    const struct {
        const char* wert;  // the second record's value: of GKZ (-a 1), else of WERT
        bool inCsv;
        std::vector<std::string> args;
        std::string zeile;  // the log's error line, or (exit 0) a line of the script
    } faelle[] = {
        {"inf", false, {"-a", "2"}, fehler(dbf2, "2 (WERT)", "inf")},
        {"1e400", false, {"-a", "2"}, fehler(dbf2, "2 (WERT)", "1e400")},
        {"-inf", false, {"-a", "2:7,5,15:0:100"}, fehler(dbf2, "2 (WERT)", "-inf")},
        {"nan", false, {"-a", "2"}, fehler(dbf2, "2 (WERT)", "nan")},
        {"1e400", false, {"-a", "1"}, fehler(dbf2, "1 (GKZ)", "1e400")},
        {"inf", false, {"-d", "1,2:2,1,1"}, fehler(dbf2, "2 (WERT)", "inf")},
        {"inf", false, {"-d", "1:1,1,2"}, fehler(dbf2, "2 (WERT)", "inf")},
        {"abc", false, {"-a", "2"}, "# Attribute 2: 0 norm. 0\n"},
        {"12x", false, {"-a", "1"}, "# Attribute 1: 12 norm. 1\n"},
        {"inf", false, {"-a", "2:#", "-t", "2"}, "set label 2 'inf' at"},  // a text, not a value
        {"abc", true, {"-a", "2"}, csv3("2 (WERT)", "abc")},
        {"", true, {"-a", "2"}, csv3("2 (WERT)", "")},
        {"12x", true, {"-a", "2"}, csv3("2 (WERT)", "12x")},
        {"inf", true, {"-a", "2"}, csv3("2 (WERT)", "inf")},
        {"1e400", true, {"-a", "2"}, csv3("2 (WERT)", "1e400")},
        {"nan", true, {"-a", "2"}, csv3("2 (WERT)", "nan")},
        {"0x10", true, {"-a", "2"}, csv3("2 (WERT)", "0x10")},
        {"1.234,5", true, {"-a", "2"}, csv3("2 (WERT)", "1.234,5")},
        {"abc", true, {"-d", "1,2:2,1,1"}, csv3("2 (WERT)", "abc")},
        {"abc", true, {"-d", "1:1,1,2"}, csv3("2 (WERT)", "abc")},
        {"12,5", true, {"-a", "2"}, "# Attribute 2: 12.5 norm. 0.0833333333333333\n"},
        {" 25 ", true, {"-a", "2"}, "# Attribute 2: 25 norm. 0.5\n"},
        {"-1e1", true, {"-a", "2"}, "# Attribute 2: -10 norm. 0\n"},
        {"abc", true, {"-a", "2:#", "-t", "2", "-d", "1:2,1,1"}, "set label 2 'abc' at"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::string(f.inCsv ? "CSV " : "DBF ") + "'" + f.wert + "' " + f.args[0] + " " + f.args[1]);
        // Tells which column gets the test value. Only "-a 1" reads GKZ as the number in question;
        // the chart rows take WERT as a part or as the pie size.
        const bool gkz = f.args[1] == "1";
        // Table and CSV file are both written anew in each round with the same data. Whether -x is
        // passed decides which of them the run reads.
        schreibeDbf((dir / "m").string(), {{"GKZ", 'N', 8, 0}, {"WERT", 'N', 10, 2}, {"NAME", 'C', 40, 0}},
                    {{"1", "10", "a"}, {gkz ? f.wert : "2", gkz ? "20" : f.wert, "b"}, {"3", "30", "c"},
                     {"4", "40", "d"}});
        schreibeText(dir / "a.csv", std::string("#GKZ;WERT;NAME\n1;10;a\n2;") + f.wert + ";b\n3;30;c\n4;40;d\n");
        std::vector<std::string> args = {"-s", "BASE"};
        if (f.inCsv) args.insert(args.end(), {"-x", csv});
        args.insert(args.end(), f.args.begin(), f.args.end());
        fs::remove(dir / "m.tmp");
        fs::remove(dir / "m.plt");
        const Ergebnis e = starte(dir, args);
        // The expected text itself tells the two outcomes apart: a log line that begins with
        // "Error: " means a failed run without a script, anything else is a line of the finished
        // script.
        if (f.zeile.rfind("Error: ", 0) == 0) {
            EXPECT_EQ(e.code, 1);
            EXPECT_TRUE(enthaelt(e.log, f.zeile)) << e.log;
            EXPECT_EQ(e.err, "shp2plt: failed, see " + (dir / "m").string() + ".tmp\n");
            EXPECT_FALSE(fs::exists(dir / "m.plt"));
        } else {
            EXPECT_EQ(e.code, 0) << e.log;
            EXPECT_TRUE(enthaelt(e.plt, f.zeile)) << e.plt;
        }
    }
}

// A long value cell is shortened in its line and between its quotes; the
// reason stays, whatever the cell holds.
TEST_F(Shp2pltTest, LongValueCellKeepsTheReason) {
    vierQuadrate(dir);
    const std::string csv = (dir / "a.csv").string();
    // Each cell holds 900 characters once its quotes are resolved. That is below the 1023 bytes of
    // a field, so the reader accepts it and the fault comes from reading the cell as a number.
    for (const std::string& zelle : {std::string(900, '&'), "\"" + std::string(1800, '"') + "\"", std::string(900, '<'),
                                     std::string(900, '\x1b')}) {
        SCOPED_TRACE(zelle.substr(0, 2));
        schreibeText(dir / "a.csv", "#GKZ;WERT;NAME\n1;10;a\n2;" + zelle + ";b\n3;30;c\n4;40;d\n");
        fs::remove(dir / "m.tmp");
        const Ergebnis e = starte(dir, {"-s", "BASE", "-x", csv, "-a", "2"});
        EXPECT_EQ(e.code, 1);
        const std::size_t at = e.log.find("Error: " + csv + ", Zeile 3: \"2;");
        ASSERT_NE(at, std::string::npos) << e.log;
        // Cuts out the one message line. Its end is checked separately because the cell appears
        // twice in it, once within its line and once alone, and the reason must survive the
        // shortening of both.
        const std::string zeile = e.log.substr(at, e.log.find('\n', at) - at);
        EXPECT_TRUE(zeile.ends_with("\xe2\x80\xa6\" is not a finite number")) << zeile;
        // The bound grows with the path but not with the cell: 900 characters shown twice would go
        // far beyond it.
        EXPECT_LT(zeile.size(), 300 + csv.size() + 200) << zeile;
        EXPECT_TRUE(testutil::printableText(e.log)) << e.log;
    }
}

// gnuplot cannot draw a colour range whose ends, as written, are equal: such
// a range, from -a or from the data, is refused before the script is begun.
// Reversed ends it draws.
TEST_F(Shp2pltTest, ColourRangeWithEqualEndsIsRefused) {
    vierQuadrate(dir);
    const std::string csv = (dir / "a.csv").string();
    // The third row writes the same number in another way. The comma is the decimal point here, so
    // all four values are 5 and the data range has no width.
    schreibeText(dir / "a.csv", "#W\n5\n5\n5,0\n5\n");
    // The ends are compared as they are written to the script. 1.0000000000000002 and 1 differ as
    // numbers, but both are written as 1 and are refused; 1.00000000000001 keeps its last digit
    // and is accepted.
    const struct {
        std::vector<std::string> args;
        const char* zeile;  // the log's error line, or (exit 0) a line of the script
    } faelle[] = {
        {{"-a", "2:7,5,15:5:5"}, "Error: colour range [5:5] has equal ends"},
        {{"-a", "2:7,5,15:-0:0"}, "Error: colour range [-0:0] has equal ends"},
        {{"-a", "2:7,5,15:1.0000000000000002:1"}, "Error: colour range [1:1] has equal ends"},
        {{"-a", "2:7,5,15:40"}, "Error: colour range [40:40] has equal ends"},   // the maximum from the data
        {{"-x", csv, "-a", "1"}, "Error: colour range [5:5] has equal ends"},     // every value equal
        {{"-a", "2:7,5,15:15:5"}, "set cbrange[15:5]\n"},
        {{"-a", "2:7,5,15:1:1.00000000000001"}, "set cbrange[1:1.00000000000001]\n"},
        {{"-a", "2:#:5:5"}, "set object 1 fc rgb '#ffffff'"},  // palette off: no colour scale
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.args.back());
        // The file stands for the result of an earlier run. A refused range must leave it as it
        // is, which shows that the check comes before the script is opened.
        schreibeText(dir / "m.plt", "an earlier script\n");
        fs::remove(dir / "m.tmp");
        std::vector<std::string> args = {"-s", "BASE"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        const Ergebnis e = starte(dir, args);
        if (std::string(f.zeile).rfind("Error: ", 0) == 0) {
            EXPECT_EQ(e.code, 1);
            EXPECT_TRUE(enthaelt(e.log, std::string(f.zeile) + ", gnuplot cannot draw it; set other limits with "
                                                                "-a attrs:r,g,b:min:max\n"))
                << e.log;
            EXPECT_EQ(e.plt, "an earlier script\n");
        } else {
            EXPECT_EQ(e.code, 0) << e.log;
            EXPECT_TRUE(enthaelt(e.plt, f.zeile)) << e.plt;
        }
    }
}

TEST_F(Shp2pltTest, PaletteColoursRangesAndIgnoredAttributes) {
    vierQuadrate(dir);
    // Fixed range 0..25: 10 -> 0.4, 20 -> 0.8, the empty field -> the background, 40 -> the colour of 25.
    const Ergebnis e = starte(dir, {"-s", "BASE", "-a", "1,2:3,3,3:0:25", "-t", "3"});
    ASSERT_EQ(e.code, 0) << e.log;
    // The range in front is the one given with -a, the one after "aus" is that of the data. The
    // empty field takes no part in it, otherwise the minimum would not be 10.
    EXPECT_TRUE(enthaelt(e.log, "Farbe (r:3,g:3,b:3):\n 1 wird ignoriert\n 2 WERT (Double 10 2), [0:25] aus [10:40]\n"))
        << e.log;
    EXPECT_TRUE(enthaelt(e.plt, "set cbrange[0:25]\nset pm3d\nset palette rgbformulae 3,3,3\n"));
    EXPECT_TRUE(enthaelt(e.plt, "# Attribute 2: 10 norm. 0.4\n"));
    // 10 in the range 0 to 25 is 0.4, and 0.4*255 = 102 is hex 66. The label on the same shape
    // gets 1-0.4 = 0.6, which is 153 or hex 99, so that it stands out from the fill.
    EXPECT_TRUE(enthaelt(e.plt, "set object 1 fc rgb '#666666'"));
    EXPECT_TRUE(enthaelt(e.plt, "set object 2 fc rgb '#cccccc'"));
    EXPECT_TRUE(enthaelt(e.plt, "# Attribute 2: undef\n"));
    EXPECT_TRUE(enthaelt(e.plt, "set object 3 fc rgb '#f0f0f0' fillstyle solid 1.0 border lt -1\n"));
    EXPECT_TRUE(enthaelt(e.plt, "# Attribute 2: 40 norm. 1\n"));
    EXPECT_TRUE(enthaelt(e.plt, "set object 4 fc rgb '#ffffff'"));
    // Labels take the inverted palette, black without a value.
    EXPECT_TRUE(enthaelt(e.plt, "set label 1 'a' at 0.500000,0.500000 center font 'Arial,8' front textcolor rgb '#999999'\n"));
    EXPECT_TRUE(enthaelt(e.plt, "set label 3 'c' at 2.500000,0.500000 center font 'Arial,8' front textcolor rgb 'black'\n"));
    // Width: 4 wide, 1 high, size 800, plus 100 for the colour bar.
    EXPECT_TRUE(enthaelt(e.plt, "set term wxt size 3300,800 font 'Arial,8' background rgb '#f0f0f0' title '"));
    // After the mouse click the script removes its objects and labels, as many as it has set, so
    // that they do not stay for the next plot in the same gnuplot session.
    EXPECT_TRUE(enthaelt(e.plt, "pause mouse\nunset for [i=1:4] object i\nunset for [i=1:4] label  i\n"));
}

// Both rings of a shape with a hole and without a value take the background
// given by -g, as the hole of a shape with a value does.
TEST_F(Shp2pltTest, ShapeWithoutValueIsFilledLikeItsHoles) {
    schreibeShapes((dir / "m").string(), SHPT_POLYGON,
                   {{{rechteck(0, 0, 10, 10, true), rechteck(3, 3, 6, 6, false)}, {}},
                    {{rechteck(10, 0, 20, 10, true), rechteck(13, 3, 16, 6, false)}, {}}});
    // The second row ends before column W, which makes its value missing and not zero. The 5 lies
    // halfway between 0 and 10 and gives 127, hex 7f.
    schreibeText(dir / "a.csv", "#N;W\na;5\nb\n");
    const Ergebnis e =
        starte(dir, {"-s", "BASE", "-x", (dir / "a.csv").string(), "-a", "2:3,3,3:0:10", "-g", "svg:400::#d0e0f0"});
    ASSERT_EQ(e.code, 0) << e.log;
    EXPECT_TRUE(enthaelt(e.plt, "# Attribute 2: undef\n"));
    // Each ring is an object of its own: 1 and 2 are the outer ring and the hole of the first
    // shape, 3 and 4 those of the second. Only object 1 has a value to show.
    const char* zeilen[] = {
        "set object 1 fc rgb '#7f7f7f' fillstyle solid 1.0 border lt -1\n",
        "set object 2 fc rgb '#d0e0f0' fillstyle solid 1.0 border lt -1\n",
        "set object 3 fc rgb '#d0e0f0' fillstyle solid 1.0 border lt -1\n",
        "set object 4 fc rgb '#d0e0f0' fillstyle solid 1.0 border lt -1\n",
    };
    for (const char* zeile : zeilen) EXPECT_EQ(zaehle(e.plt, zeile), 1) << zeile << e.plt;
}

TEST_F(Shp2pltTest, PseudoAttributesNeedNoTable) {
    vierQuadrate(dir);
    fs::remove(dir / "m.dbf");
    Ergebnis e = starte(dir, {"-s", "BASE", "-a", "0:3,3,3", "-t", "0", "-g", "svg"});
    ASSERT_EQ(e.code, 0) << e.log;
    // Attribute 0 is the running number of the shape, counted from 0, so four shapes span 0 to 3
    // and the fourth label reads 3. The empty brackets mean that no range was given.
    EXPECT_TRUE(enthaelt(e.log, " 0 LFDNR (Integer 0 0), [] aus [0:3]\n")) << e.log;
    EXPECT_TRUE(enthaelt(e.plt, "set object 4 fc rgb '#ffffff'"));
    EXPECT_TRUE(enthaelt(e.plt, "set label 4 '3' at 3.500000"));
    // A terminal that draws into a file gets an output name made from the base name, and no pause,
    // as there is no window to click in.
    EXPECT_TRUE(enthaelt(e.plt, "set output '" + (dir / "m").string() + ".svg'\n"));
    EXPECT_FALSE(enthaelt(e.plt, "pause mouse"));
    e = starte(dir, {"-s", "BASE", "-a", "-1:7,5,15"});
    ASSERT_EQ(e.code, 0) << e.log;
    EXPECT_TRUE(enthaelt(e.log, " -1 random (Double 0 0), [] aus [0:1]\n")) << e.log;
    // Random values cannot be compared with fixed ones, so only their count is checked: one for
    // each shape.
    EXPECT_EQ(zaehle(e.plt, " norm. "), 4);
}

TEST_F(Shp2pltTest, ColourTextsWithPaletteOff) {
    vierQuadrate(dir);
    // Four kinds of colour text: a valid one, the word "undef", one of the right length with other
    // characters, and a colour name. The last three are all filled with white, but "undef" is
    // accepted without a message.
    schreibeText(dir / "f.csv", "#N;F\na;#ff0000\nb;undef\nc;#ff'`x`\nd;rot\n");
    const Ergebnis g = starte(dir, {"-s", "BASE", "-x", (dir / "f.csv").string(), "-a", "2:#", "-t", "1"});
    ASSERT_EQ(g.code, 0) << g.log;
    EXPECT_TRUE(enthaelt(g.plt, "set object 1 fc rgb '#ff0000'"));
    EXPECT_TRUE(enthaelt(g.plt, "set object 2 fc rgb '#ffffff'"));
    EXPECT_TRUE(enthaelt(g.plt, "set object 3 fc rgb '#ffffff'"));
    EXPECT_TRUE(enthaelt(g.plt, "set object 4 fc rgb '#ffffff'"));
    EXPECT_TRUE(enthaelt(g.log, "Shape:3: colour text '#ff''`x`' is not #rrggbb, filled with #ffffff\n"));
    EXPECT_TRUE(enthaelt(g.log, "Shape:4: colour text 'rot' is not #rrggbb, filled with #ffffff\n"));
    EXPECT_FALSE(enthaelt(g.log, "Shape:2:"));
    EXPECT_EQ(zaehle(g.plt, "textcolor rgb 'black'"), 4);  // palette off: black labels
}

// With -a attrs:# a shape without a value (a CSV row that does not reach the
// attribute, an empty DBF field) is filled with the background of -g, as with
// a palette, and is not logged as a wrong colour text.
TEST_F(Shp2pltTest, ColourTextShapeWithoutValueTakesTheBackground) {
    vierQuadrate(dir);
    schreibeText(dir / "f.csv", "#N;F\na;#ff0000\nb\nc;#00ff00\nd;#0000ff\n");
    const struct {
        std::vector<std::string> args;
        // In the CSV file the second row has no column F; in the DBF table the third record has an
        // empty WERT. In the DBF run the other values are numbers and no colours, so they turn
        // white and never take the background.
        int ohneWert;  // the shape (and its object) without a value
    } faelle[] = {{{"-x", (dir / "f.csv").string(), "-a", "2:#"}, 2}, {{"-a", "2:#"}, 3}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ohneWert);
        std::vector<std::string> args = {"-s", "BASE", "-g", "svg:400::#d0e0f0"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        const Ergebnis e = starte(dir, args);
        ASSERT_EQ(e.code, 0) << e.log;
        const std::string n = std::to_string(f.ohneWert);
        EXPECT_TRUE(enthaelt(e.plt, "set object " + n + " fc rgb '#d0e0f0' fillstyle solid 1.0 border lt -1\n")) << e.plt;
        EXPECT_EQ(zaehle(e.plt, "fc rgb '#d0e0f0'"), 1) << e.plt;
        EXPECT_FALSE(enthaelt(e.log, "Shape:" + n + ":")) << e.log;
    }
}

TEST_F(Shp2pltTest, CsvWithoutDataRowsReadsAsMissing) {
    vierQuadrate(dir);
    // A file with only a header is no mismatch of counts: each shape reads as having no value. A
    // file with some rows but too few fails the run, as the record count test shows.
    schreibeText(dir / "a.csv", "#W;N\n");
    const Ergebnis e = starte(dir, {"-s", "BASE", "-x", (dir / "a.csv").string(), "-a", "1", "-t", "2,-2"});
    ASSERT_EQ(e.code, 0) << e.log;
    EXPECT_EQ(zaehle(e.plt, "# Attribute 1: undef\n"), 4);
    // This count and the next belong together: there are four fill lines in all, and all four show
    // the background.
    EXPECT_EQ(zaehle(e.plt, " fc rgb"), 4);
    EXPECT_EQ(zaehle(e.plt, " fc rgb '#f0f0f0' fillstyle solid 1.0 border lt -1\n"), 4);
    EXPECT_EQ(zaehle(e.plt, "'undef' at"), 4);
    // Attributes with a positive number go into a label between single quotes, those with a
    // negative number into a second one between double quotes. Both show "undef" for a missing
    // value.
    EXPECT_EQ(zaehle(e.plt, "\"undef\" at"), 4);
}

TEST_F(Shp2pltTest, CsvRowsOfAnotherLengthAreLoggedAndKept) {
    vierQuadrate(dir);
    // Only the second data row is short, by one column. It is kept, so the rows after it still
    // belong to their shapes, and only the label of shape 2 lacks its text.
    schreibeText(dir / "a.csv", "#A;B;C;D;E\n1;2;3;4;5\n1;2;3;4\n1;2;3;4;5\n1;2;3;4;5\n");
    const Ergebnis e = starte(dir, {"-s", "BASE", "-x", (dir / "a.csv").string(), "-t", "5"});
    ASSERT_EQ(e.code, 0) << e.log;
    EXPECT_TRUE(enthaelt(e.log, (dir / "a.csv").string() + ", Zeile 3: \"1;2;3;4\": 4 instead of 5 columns\n"))
        << e.log;
    EXPECT_TRUE(enthaelt(e.plt, "set label 2 'undef'"));
    // Text after a closing quote is a different matter from a short row: the line cannot be split
    // into cells with certainty, so the run fails.
    schreibeText(dir / "a.csv", "#A\n\"x\"y\n");
    const Ergebnis f = starte(dir, {"-s", "BASE", "-x", (dir / "a.csv").string(), "-t", "1"});
    EXPECT_EQ(f.code, 1);
    EXPECT_TRUE(enthaelt(f.log, "a.csv, Zeile 2: \"\"\"x\"\"y\": invalid character 'y' (121) after string\n")) << f.log;
}

// The log shows the text of the line it names, also after a quote that
// opens no quoted field; a long cell is shortened, never the count or the
// markup after it; a reader's fault names the file. Files and FIFOs.
TEST_F(Shp2pltTest, CsvLinesInTheLogAreTheNamedOnes) {
    vierQuadrate(dir);
    const std::string ell = "\xe2\x80\xa6", base = (dir / "m").string();
    const struct {
        const char* name;
        std::string text;
        int code;
        std::string log;  // with CSV for the attribute file
    } faelle[] = {
        {"quote in a cell", "#A;B\n1;2\n1;2\"x;3\n1;2\n1;2\n", 0,
         "CSV, Zeile 3: \"1;2\"\"x;3\": 3 instead of 2 columns\n"},
        {"long cell", "#A;B\n1;2\n1;2;" + std::string(1000, 'y') + "\n1;2\n1;2\n", 0,
         "yy" + ell + "\": 3 instead of 2 columns\n"},
        {"reader fault", "#A;B\n1;\"x\"y\n", 1, "CSV, Zeile 2: \"1;\"\"x\"\"y\": invalid character 'y' (121) after string"},
    };
    int n = 0;
    for (const auto& f : faelle)
        for (const auto kind : {testutil::SourceKind::File, testutil::SourceKind::Fifo}) {
            SCOPED_TRACE(std::string(f.name) + (kind == testutil::SourceKind::Fifo ? ", FIFO" : ""));
            // A new name for each round, so that no file or FIFO of an earlier round is in the
            // way.
            const std::string csv = (dir / ("a" + std::to_string(++n) + ".csv")).string();
            testutil::Source quelle(csv, f.text, kind);
            ASSERT_TRUE(quelle.ok());
            fs::remove(base + ".tmp");
            const Ergebnis e = starte(dir, {"-s", "BASE", "-x", csv, "-t", "1"});
            EXPECT_EQ(e.code, f.code) << e.log;
            std::string log = f.log;
            // The path is only known in here, so the table writes CSV in its place. The row with
            // the long cell starts in the middle of its line and has nothing to replace.
            if (log.starts_with("CSV")) log.replace(0, 3, csv);
            EXPECT_TRUE(enthaelt(e.log, log)) << e.log;
        }
}

TEST_F(Shp2pltTest, ChartsAndTheirMends) {
    std::vector<Form> formen;
    for (int k = 0; k < 4; ++k) formen.push_back({{rechteck(10 * k, 0, 10 * k + 10, 10, true)}, {}});
    schreibeShapes((dir / "m").string(), SHPT_POLYGON, formen);
    // One row for each case of the pie chart: a good one, a sum of 0 from zeros, a negative part,
    // and a negative size. The size in the first row is pi, which together with the factor 2 gives
    // a circle of size 2.
    schreibeText(dir / "a.csv", "#A;B;S\n1;3;3.14159265358979\n0;0;1\n1;-1;1\n1;1;-2\n");
    const std::string csv = (dir / "a.csv").string();
    Ergebnis e = starte(dir, {"-s", "BASE", "-x", csv, "-d", "1,2:1,2,3"});
    ASSERT_EQ(e.code, 0) << e.log;
    // The parts 1 and 3 take 90 and 270 degrees. The slices are numbered from 5, after the four
    // squares.
    EXPECT_TRUE(enthaelt(e.plt, "# piechart 1 3\nset object 5 circle at 5,5 size 2 arc [0:90] fc lt 1"));
    EXPECT_TRUE(enthaelt(e.plt, "set object 6 circle at 5,5 size 2 arc [90:360] fc lt 2"));
    EXPECT_EQ(zaehle(e.plt, "# piechart"), 1);
    // A chart that cannot be drawn is logged and left out; the map is finished and the run
    // succeeds.
    EXPECT_TRUE(enthaelt(e.log, "Shape:2: pie values sum to 0 or hold a negative value: no chart\n"));
    EXPECT_TRUE(enthaelt(e.log, "Shape:3: pie values sum to 0 or hold a negative value: no chart\n"));
    EXPECT_TRUE(enthaelt(e.log, "Shape:4: pie size -2 is negative or not a number: no chart\n"));
    EXPECT_TRUE(enthaelt(e.log, "Diagramm 1 2 3\n 1 A (String 0 0)\n 2 B (String 0 0)\n"));

    e = starte(dir, {"-s", "BASE", "-x", csv, "-d", "1,2:2,0.5,4"});
    ASSERT_EQ(e.code, 0) << e.log;
    // The fourth square is centred at x=35, and two bars of width 4 are 8 wide together, so the
    // first begins at 31. The bar objects are 11 and 12 because four squares and two bars for each
    // of the three shapes before come first.
    EXPECT_TRUE(enthaelt(e.plt, "# barchart x0 31 y0 2 bf 0.5 bw 4\n"
                                "set object 11 rectangle from 31,2 rto 4,0.5 fc lt 1 fillstyle solid 1.0 noborder\n"
                                "set object 12 rectangle from 35,2 rto 4,0.5 fc lt 2"));
    // Bar charts take zeros and negative values, so here all four shapes get a chart where the pie
    // gave only one.
    EXPECT_EQ(zaehle(e.plt, "# barchart"), 4);
}

TEST_F(Shp2pltTest, LongDataTextsAreCutOnCharacters) {
    vierQuadrate(dir);
    const std::string ae = "\xc3\xa4", lang = [&] {
        std::string s;
        for (int k = 0; k < 400; ++k) s += ae;
        return s;
    }();
    std::string csv = "#A;B;C\n";
    // Each text is longer than 511 bytes. The single x in front shifts the first one by a byte:
    // its limit falls between two characters, while in the other texts it would fall inside one.
    for (int k = 0; k < 4; ++k) csv += "x" + lang + ";" + lang + ";" + lang + "\n";
    schreibeText(dir / "a.csv", csv);
    const Ergebnis e = starte(dir, {"-s", "BASE", "-x", (dir / "a.csv").string(), "-t", "1,2,3,-1,-2,-3"});
    ASSERT_EQ(e.code, 0) << e.log;
    // 13 is the length of the searched text itself, so a points to the first byte of the label.
    const std::size_t a = e.plt.find("set label 1 '") + 13, b = e.plt.find("' at", a);
    const std::string label = e.plt.substr(a, b - a);
    // Attribute texts end at 511 bytes, the label at 1023; no character is split.
    EXPECT_EQ(label.substr(0, 511), "x" + lang.substr(0, 510));
    EXPECT_LE(label.size(), 1023u);
    // Both bounds together with the test for an even length leave only 1022 bytes.
    EXPECT_GE(label.size(), 1022u);
    EXPECT_EQ(label.size() % 2, 0u);  // x, two blanks, then whole characters
    const std::size_t c = e.plt.find("set label 2 \"") + 13, d = e.plt.find("\" at", c);
    EXPECT_LE(d - c, 1023u);
    // The last two bytes before the closing quote must be one whole character. A cut in its middle
    // would leave half of it in front of the quote.
    EXPECT_EQ(e.plt.substr(d - 2, 2), ae);
}

TEST_F(Shp2pltTest, ShapeTypesPointsLinesAndMultipatch) {
    // Three base names in one directory, none of them "m", so the script is read separately after
    // each run.
    const std::string p = (dir / "p").string(), l = (dir / "l").string(), mp = (dir / "mp").string();
    schreibeShapes(p, SHPT_POINT, {{{{{1, 2}}}, {}}, {{{{3, 4}}}, {}}});
    schreibeShapes(l, SHPT_ARCZ, {{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 0}}}, {}}});
    schreibeShapes(mp, SHPT_MULTIPATCH,
                   {{{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{2, 0}, {2, 1}, {3, 0}}}, {SHPP_TRISTRIP, SHPP_TRISTRIP}}});

    Ergebnis e = starte(dir, {"-s", p});
    ASSERT_EQ(e.code, 0);
    e.plt = testutil::slurp(p + ".plt");
    EXPECT_FALSE(enthaelt(e.plt, "set object"));
    // The points follow the plot command as inline data that the line "e" closes. Without
    // attributes there are no objects to set.
    EXPECT_TRUE(enthaelt(e.plt, "plot -1 notitle, '-' with points lt -1 notitle\n1 2\n3 4\ne\npause mouse\n"));

    e = starte(dir, {"-s", l});
    ASSERT_EQ(e.code, 0);
    e.plt = testutil::slurp(l + ".plt");
    EXPECT_TRUE(enthaelt(e.plt, "# Shape:1 Type 13 (ArcZ), nVertices=4, nParts=2\n"));
    // The blank line between the parts makes gnuplot lift the pen; without it the end of one part
    // would be joined to the start of the next.
    EXPECT_TRUE(enthaelt(e.plt, "plot -1 notitle, '-' with lines  lt -1 notitle\n0 0\n1 1\n\n2 2\n3 0\n\ne\n"));

    e = starte(dir, {"-s", mp, "-a", "0:#"});
    ASSERT_EQ(e.code, 0);
    e.plt = testutil::slurp(mp + ".plt");
    // A strip of n vertices gives n-2 triangles: two from the four vertices of the first part and
    // one from the three of the second. Each triangle is an object of its own and ends with its
    // first vertex again to close it.
    EXPECT_EQ(zaehle(e.plt, " polygon from "), 3);
    EXPECT_TRUE(enthaelt(e.plt, "set object 2 polygon from 0,1 to 1,0 to 1,1 to 0,1\n"));
    EXPECT_TRUE(enthaelt(e.plt, "# j=4 iPart=1 partType 0 TriangleStrip\n")) << e.plt;
    EXPECT_TRUE(enthaelt(e.plt, "set object 3 polygon from 2,0 to 2,1 to 3,0 to 2,0\nset object 3 fc rgb '#ffffff'"));
    EXPECT_TRUE(enthaelt(e.plt, "# end MultiPatch Shape:1\n"));
}

TEST_F(Shp2pltTest, WrongWindingIsMendedBeforeDrawing) {
    // Outer ring counter-clockwise, hole clockwise: both wound the wrong way.
    schreibeShapes((dir / "m").string(), SHPT_POLYGON,
                   {{{rechteck(0, 0, 10, 10, false), rechteck(4, 4, 6, 6, true)}, {}}});
    const Ergebnis e = starte(dir, {"-s", "BASE", "-a", "0:#"});
    ASSERT_EQ(e.code, 0);
    EXPECT_TRUE(enthaelt(e.log, "  2 rings wound in the wrong direction.\n"));
    EXPECT_TRUE(enthaelt(e.log, " 1 object has invalid ring orderings.\n"));
    // The sign of the area follows the winding: positive for an outer ring, negative for a hole.
    // It also decides the fill, so without the rewinding the outer ring would get the background
    // and the hole the colour of the shape.
    EXPECT_TRUE(enthaelt(e.plt, "area 100\nset object 1 fc rgb '#ffffff'"));
    EXPECT_TRUE(enthaelt(e.plt, "area -4\nset object 2 fc rgb '#f0f0f0'"));
}

TEST_F(Shp2pltTest, BoundsWithoutHeight) {
    // A level line has a height of 0, so no width can be worked out from the ratio of the bounds.
    // The plot becomes a square of the given size instead, and the log says so.
    schreibeShapes((dir / "m").string(), SHPT_ARC, {{{{{0, 5}, {10, 5}}}, {}}});
    const Ergebnis e = starte(dir, {"-s", "BASE", "-g", "svg:300"});
    ASSERT_EQ(e.code, 0);
    EXPECT_TRUE(enthaelt(e.log, "Bounds without height or width: plot width 300 like its height\n"));
    EXPECT_TRUE(enthaelt(e.plt, "set term svg size 300,300 dynamic"));
}

}  // namespace
