// Scripts of the map tool run through the real gnuplot: the SVG and PNG
// terminals, fills per ring, hypertext, texts that try to break out of their
// quotes, the pixels of a shape without a value, and the example of
// examples/shp2plt.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../testutil.h"
#include "base/text.h"
#include "shpfixture.h"
#include "tools/shp2plt.h"

namespace fs = std::filesystem;
using namespace shpfixture;

namespace {

int starte(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = runShp2plt(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return code;
}

// gnuplot on the script in dir (its working directory); its exit status,
// standard error into err.
int gnuplot(const fs::path& dir, const std::string& script, std::string& err) {
    const fs::path errPath = dir / "gnuplot.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen(errPath.c_str(), "w", stderr)) _exit(126);
        execlp("gnuplot", "gnuplot", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    err = testutil::slurp(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fill colours of the SVG's polygons, in drawing order, as "r,g,b".
std::vector<std::string> fuellungen(const std::string& svg) {
    std::vector<std::string> out;
    const std::regex fill(R"(<polygon fill = 'rgb\( *(\d+), *(\d+), *(\d+)\)')");
    for (std::sregex_iterator it(svg.begin(), svg.end(), fill), end; it != end; ++it)
        out.push_back((*it)[1].str() + "," + (*it)[2].str() + "," + (*it)[3].str());
    return out;
}

using Rgb = std::array<int, 3>;

// A map as gnuplot draws it: its pixels as gnuplot reads the PNG back (rows
// counted from below, as terminal coordinates are) and the plot's frame in
// pixels and in map units.
struct Karte {
    int breite = 0;
    std::vector<Rgb> pixel;
    double rahmen[8] = {};  // pixels x0, x1, y0, y1; map units x0, x1, y0, y1

    Rgb bei(double x, double y) const {
        const double* r = rahmen;
        const long px = std::lround(r[0] + (x - r[4]) / (r[5] - r[4]) * (r[1] - r[0]));
        const long py = std::lround(r[2] + (y - r[6]) / (r[7] - r[6]) * (r[3] - r[2]));
        return pixel.at(static_cast<std::size_t>(py * breite + px));
    }
};

void schreibeDatei(const fs::path& p, const std::string& text) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Draws script plt (in dir) to its PNG png, then reads the frame and the
// pixels back through gnuplot.
void zeichneKarte(const fs::path& dir, const std::string& plt, const std::string& png, Karte& k) {
    schreibeDatei(dir / "karte.gp", "load '" + plt + "'\nset print 'rahmen.txt'\n"
                                    "print GPVAL_TERM_XMIN, GPVAL_TERM_XMAX, GPVAL_TERM_YMIN, GPVAL_TERM_YMAX, "
                                    "GPVAL_X_MIN, GPVAL_X_MAX, GPVAL_Y_MIN, GPVAL_Y_MAX\n");
    schreibeDatei(dir / "pixel.gp", "set table 'pixel.txt'\nplot '" + png + "' binary filetype=png with rgbimage\n");
    std::string err;
    ASSERT_EQ(gnuplot(dir, "karte.gp", err), 0) << err;
    ASSERT_EQ(gnuplot(dir, "pixel.gp", err), 0) << err;
    double* r = k.rahmen;
    ASSERT_EQ(std::sscanf(testutil::slurp(dir / "rahmen.txt").c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &r[0],
                          &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7]),
              8);
    std::vector<std::array<int, 5>> zeilen;  // x, y, r, g, b
    std::istringstream in(testutil::slurp(dir / "pixel.txt"));
    for (std::string zeile; std::getline(in, zeile);) {
        std::array<int, 5> z{};
        if (std::sscanf(zeile.c_str(), "%d %d %d %d %d", &z[0], &z[1], &z[2], &z[3], &z[4]) == 5) zeilen.push_back(z);
    }
    int hoehe = 0;
    for (const auto& z : zeilen) {
        k.breite = std::max(k.breite, z[0] + 1);
        hoehe = std::max(hoehe, z[1] + 1);
    }
    ASSERT_GT(k.breite, 0);
    k.pixel.assign(static_cast<std::size_t>(k.breite) * hoehe, {-1, -1, -1});
    for (const auto& z : zeilen) k.pixel[static_cast<std::size_t>(z[1]) * k.breite + z[0]] = {z[2], z[3], z[4]};
}

class Shp2pltGnuplotTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testutil::testDir(); }
    fs::path dir;
};

TEST_F(Shp2pltGnuplotTest, SvgAndPngWithHolesAndTooltips) {
    const std::string base = (dir / "m").string();
    // The first shape wound as a shapefile wants it, the second the other way round.
    schreibeShapes(base, SHPT_POLYGON,
                   {{{rechteck(0, 0, 10, 10, true), rechteck(3, 3, 6, 6, false)}, {}},
                    {{rechteck(10, 0, 20, 10, false), rechteck(13, 3, 16, 6, true)}, {}}});
    std::FILE* f = std::fopen((dir / "a.csv").c_str(), "wb");
    std::fputs("#N;F;T\nNord;#ff0000;erste\nSued;#0000ff;zweite\n", f);
    std::fclose(f);
    for (const char* term : {"svg:400", "pngcairo:400"}) {
        SCOPED_TRACE(term);
        ASSERT_EQ(starte({"-s", base, "-x", (dir / "a.csv").string(), "-a", "2:#", "-t", "1,-1,-3", "-g",
                          std::string(term) + "::#e0e0e0"}),
                  0)
            << testutil::slurp(base + ".tmp");
        std::string err;
        EXPECT_EQ(gnuplot(dir, "m.plt", err), 0) << err;
    }
    const std::string svg = testutil::slurp(base + ".svg");
    EXPECT_EQ(fuellungen(svg), (std::vector<std::string>{"255,0,0", "224,224,224", "0,0,255", "224,224,224"}));
    EXPECT_NE(svg.find("showHypertext(evt,'Nord\\nerste')"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">Sued</tspan>"), std::string::npos);
    const std::string png = testutil::slurp(base + ".png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(Shp2pltGnuplotTest, TextsCannotBreakOutOfTheScript) {
    const std::string base = (dir / "m'a\"p`touch pwbase`").string();
    schreibeShapes(base, SHPT_POLYGON,
                   {{{rechteck(0, 0, 10, 10, true)}, {}}, {{rechteck(10, 0, 20, 10, true)}, {}}});
    std::FILE* f = std::fopen((dir / "a.csv").c_str(), "wb");
    std::fputs("#L;T;F\n"
               "\"it's \"\"q\"\" `touch pwl1`\n' . system('touch pwl2') . ' end\";"
               "\"tip \"\"q\"\" it's `touch pwt1` \\ \n\\n' . system('touch pwt2') . '\";"
               "#ff'`touch pwc`\n"
               "zwei;\"x\"\"\\\";#00ff00\n",
               f);
    std::fclose(f);
    ASSERT_EQ(starte({"-s", base, "-x", (dir / "a.csv").string(), "-a", "3:#", "-t",
                      "1,-2:Ari'`touch pwlf`al,8", "-g", "svg:400:Sa'n`touch pwf`s:#fff'.system('touch pwbg').'"}),
              0)
        << testutil::slurp(base + ".tmp");
    const std::string plt = testutil::slurp(base + ".plt");
    for (char c : plt) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << static_cast<int>(c);
    std::string err;
    EXPECT_EQ(gnuplot(dir, fs::path(base + ".plt").filename().string(), err), 0) << err;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind("pw", 0), 0u) << e.path();
    const std::string svg = testutil::slurp(base + ".svg");
    ASSERT_FALSE(svg.empty()) << err;
    EXPECT_NE(svg.find(">it's \"q\" `touch pwl1`' . system('touch pwl2') . ' end<"), std::string::npos) << svg;
    EXPECT_NE(svg.find("'tip \"q\" it's touch pwt1 \\ \\n' . system('touch pwt2') . ')"), std::string::npos);
    EXPECT_NE(svg.find("'x\"\\'"), std::string::npos);
    EXPECT_NE(svg.find("font-family=\"Ari'`touch pwlf`al\""), std::string::npos);
    EXPECT_EQ(fuellungen(svg), (std::vector<std::string>{"255,255,255", "0,255,0"}));
    EXPECT_NE(testutil::slurp(base + ".tmp").find("Shape:1: colour text '#ff''`touch pwc`' is not #rrggbb"),
              std::string::npos);
}

// A shapefile whose name holds a control byte or bytes that are no UTF-8:
// the script tells gnuplot the real output path, so that the map lands
// beside the shapefile; its comment shows the name written out. A name with
// a line end, which no gnuplot command holds, writes no script and says why.
TEST_F(Shp2pltGnuplotTest, OutputPathIsTheShapefilesName) {
    const struct {
        std::string name, shown;
        bool written;
    } faelle[] = {{"m\x1b[31m", "m\\x1b[31m", true}, {"m\xff", "m\\xff", true}, {"m\nx", "m\\nx", false}};
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.shown);
        const std::string base = (dir / fall.name).string();
        schreibeShapes(base, SHPT_POLYGON, {{{rechteck(0, 0, 10, 10, true)}, {}}});
        const int code = starte({"-s", base, "-g", "svg:400"});
        const std::string log = testutil::slurp(base + ".tmp");
        if (!fall.written) {
            EXPECT_EQ(code, 1);
            EXPECT_FALSE(fs::exists(base + ".plt"));
            EXPECT_NE(log.find("Error: " + (dir / fall.shown).string() +
                               ".svg: gnuplot cannot be told a path that holds a line end, no script written\n"),
                      std::string::npos)
                << log;
            continue;
        }
        ASSERT_EQ(code, 0) << log;
        const std::string plt = testutil::slurp(base + ".plt");
        EXPECT_NE(plt.find("# Shapefile " + (dir / fall.shown).string() + "\n"), std::string::npos) << plt;
        std::string err;
        EXPECT_EQ(gnuplot(dir, fs::path(base + ".plt").filename().string(), err), 0) << err;
        EXPECT_NE(testutil::slurp(base + ".svg").find("<svg"), std::string::npos) << err;
    }
}

// Names come out in the SVG as written, from a DBF table in Latin-1, one
// holding UTF-8 under the default code page, one with a UTF-8 ".cpg" file,
// and from a CSV file; a table without a code page (language driver 0, no
// ".cpg") has its texts read as Windows-1252, and one with a ".cpg" naming
// another code page in that code page. The SVG is UTF-8 throughout.
TEST_F(Shp2pltGnuplotTest, NamesAppearAsWritten) {
    const std::string base = (dir / "m").string();
    schreibeShapes(base, SHPT_POLYGON, {{{rechteck(0, 0, 10, 10, true)}, {}}, {{rechteck(10, 0, 20, 10, true)}, {}}});
    std::FILE* f = std::fopen((dir / "a.csv").c_str(), "wb");
    std::fputs("#NAME\nS\xC3\xBC" "d-Ufer\nM\xC3\xBChlenau\n", f);
    std::fclose(f);
    const std::vector<std::string> umlaute = {"S\xC3\xBC" "d-Ufer", "M\xC3\xBChlenau"};
    const struct {
        const char* name;
        const char* codePage;  // null: CSV attributes
        std::vector<std::string> namen, erwartet;
    } faelle[] = {
        {"Latin-1 table", "LDID/87", {"S\xFC" "d-Ufer", "M\xFChlenau"}, umlaute},
        {"UTF-8 under the default code page", "LDID/87", umlaute, umlaute},
        {"UTF-8 .cpg", "UTF-8", umlaute, umlaute},
        {"CSV", nullptr, {}, umlaute},
        {"Latin-1 without code page", "LDID/0", {"S\xFC" "d-Ufer", "M\xFChlenau"}, umlaute},
        {"Windows-1252 without code page", "LDID/0", {"\x84Ost\x93 \x80", "Stra\xDF" "e \x96 Platz"},
         {"\xE2\x80\x9EOst\xE2\x80\x9C \xE2\x82\xAC", "Stra\xC3\x9F" "e \xE2\x80\x93 Platz"}},
        {"Latin-1 in a table said to be UTF-8", "UTF-8", {"S\xFC" "d-Ufer", "M\xC3\xBChlenau"}, umlaute},
        {"Cyrillic .cpg", "1251", {"\xCC\xEE\xF1\xEA\xE2\xE0", "\xCA\xE8\xE5\xE2"},
         {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9A\xD0\xB8\xD0\xB5\xD0\xB2"}},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        fs::remove(dir / "m.cpg");
        fs::remove(dir / "m.svg");
        std::vector<std::string> args = {"-s", base, "-t", "1", "-g", "svg:400"};
        if (fall.codePage) {
            schreibeDbf(base, {{"NAME", 'C', 20, 0}}, {{fall.namen[0]}, {fall.namen[1]}}, fall.codePage);
        } else {
            args.push_back("-x");
            args.push_back((dir / "a.csv").string());
        }
        ASSERT_EQ(starte(args), 0) << testutil::slurp(base + ".tmp");
        std::string err;
        EXPECT_EQ(gnuplot(dir, "m.plt", err), 0) << err;
        const std::string svg = testutil::slurp(base + ".svg");
        EXPECT_TRUE(isUtf8(svg));
        for (const std::string& name : fall.erwartet) EXPECT_NE(svg.find(">" + name + "</tspan>"), std::string::npos) << svg;
    }
}

// Every colour range the tool writes, gnuplot draws; each one it refuses
// (equal ends, as written, from -a or from the data) gnuplot refuses too.
TEST_F(Shp2pltGnuplotTest, ColourRangesWrittenAreDrawnAndRefusedOnesAreNot) {
    schreibeBeispiel(dir.string());
    const std::string base = (dir / "bezirke").string();
    ASSERT_EQ(starte({"-s", base, "-a", "2", "-g", "svg:400"}), 0);
    const std::string vorlage = testutil::slurp(base + ".plt"), bereich = "set cbrange[310.75:2450.5]\n";
    ASSERT_NE(vorlage.find(bereich), std::string::npos);
    const struct {
        const char* a;
        const char* leer;  // the range of a refused script, or null
    } faelle[] = {
        {"2:7,5,15:5:5", "5:5"},
        {"2:7,5,15:-0:0", "-0:0"},
        {"2:7,5,15:1.0000000000000002:1", "1:1"},
        {"2:7,5,15:2450.5", "2450.5:2450.5"},
        {"2:7,5,15:*:310.75", "310.75:310.75"},
        {"2:7,5,15:15:5", nullptr},
        {"2:7,5,15:*:100", nullptr},
        {"2:7,5,15:1:1.00000000000001", nullptr},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.a);
        fs::remove(base + ".plt");
        const int code = starte({"-s", base, "-a", f.a, "-g", "svg:400"});
        std::string err;
        if (!f.leer) {
            ASSERT_EQ(code, 0) << testutil::slurp(base + ".tmp");
            EXPECT_EQ(gnuplot(dir, "bezirke.plt", err), 0) << err;
            continue;
        }
        EXPECT_EQ(code, 1);
        EXPECT_FALSE(fs::exists(base + ".plt"));
        std::string skript = vorlage;
        skript.replace(skript.find(bereich), bereich.size(), std::string("set cbrange[") + f.leer + "]\n");
        std::FILE* out = std::fopen((dir / "leer.plt").c_str(), "wb");
        ASSERT_TRUE(out);
        std::fputs(skript.c_str(), out);
        std::fclose(out);
        EXPECT_NE(gnuplot(dir, "leer.plt", err), 0);
        EXPECT_NE(err.find("Can't plot with an empty cb range!"), std::string::npos) << err;
    }
}

// A district without a value is drawn empty, its lake too: the background
// inside, black borders; not the palette's lowest colour, which the district
// with the smallest value shows.
TEST_F(Shp2pltGnuplotTest, ShapeWithoutValueIsDrawnEmpty) {
    schreibeBeispiel(dir.string());
    std::string csv = testutil::slurp(dir / "bezirke.csv");
    const std::string zeile = "102;Seeviertel;1500;4200;2600;#2980b9";
    csv.replace(csv.find(zeile), zeile.size(), "102;Seeviertel;1500");
    schreibeDatei(dir / "bezirke.csv", csv);
    const std::string base = (dir / "bezirke").string();
    ASSERT_EQ(starte({"-s", base, "-x", base + ".csv", "-a", "5", "-d", "3,4,5:2,0.01,30", "-g",
                      "pngcairo:300::#d0e0f0"}),
              0)
        << testutil::slurp(base + ".tmp");
    Karte karte;
    ASSERT_NO_FATAL_FAILURE(zeichneKarte(dir, "bezirke.plt", "bezirke.png", karte));

    const Rgb hintergrund{208, 224, 240}, unterste{0, 0, 0}, oberste{255, 255, 0};
    EXPECT_EQ(karte.bei(20, 280), oberste);    // Altstadt, 4100
    EXPECT_EQ(karte.bei(380, 120), unterste);  // Auenfeld, 1400
    // Seeviertel (200..400 x 150..300) and its lake (260..340 x 190..260).
    for (const auto& [x, y] : {std::pair{230.0, 280.0}, {370.0, 170.0}, {300.0, 225.0}, {280.0, 250.0}}) {
        SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
        EXPECT_NE(karte.bei(x, y), unterste);
        EXPECT_EQ(karte.bei(x, y), hintergrund);
    }
    // The lake's border crosses the row y = 225 at x = 260.
    int dunkelste = 3 * 255;
    for (double x = 255; x <= 265; x += 0.5) {
        const Rgb c = karte.bei(x, 225);
        dunkelste = std::min(dunkelste, c[0] + c[1] + c[2]);
    }
    EXPECT_LT(dunkelste, 3 * 100);
}

// The example's files are the generator's output, and its README commands
// give maps that gnuplot draws.
TEST_F(Shp2pltGnuplotTest, ExampleIsCurrentAndDraws) {
    const fs::path beispiel = fs::path(VORANT_SOURCE_DIR) / "examples/shp2plt";
    if (std::getenv("VORANT_WRITE_EXAMPLE")) schreibeBeispiel(beispiel.string());
    schreibeBeispiel(dir.string());
    for (const char* datei : {"bezirke.shp", "bezirke.shx", "bezirke.dbf", "bezirke.csv"})
        EXPECT_EQ(testutil::slurp(dir / datei), testutil::slurp(beispiel / datei)) << datei;
    const std::string base = (dir / "bezirke").string();
    ASSERT_EQ(starte({"-s", base, "-a", "2", "-g", "svg:400"}), 0);
    std::string err;
    EXPECT_EQ(gnuplot(dir, "bezirke.plt", err), 0) << err;
    const std::vector<std::string> fills = fuellungen(testutil::slurp(base + ".svg"));
    ASSERT_GE(fills.size(), 5u);  // the districts, the lake, then the colour box
    EXPECT_EQ(fills[2], "240,240,240");
    ASSERT_EQ(starte({"-s", base, "-x", base + ".csv", "-a", "4:7,5,15", "-t", "2,-1,-2", "-d", "3,4,5:2,0.01,30",
                      "-g", "pngcairo:400"}),
              0);
    EXPECT_EQ(gnuplot(dir, "bezirke.plt", err), 0) << err;
    EXPECT_GT(fs::file_size(base + ".png"), 1000u);
}

}  // namespace
