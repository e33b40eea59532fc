// The script phase of the map tool: the shapefile, the report in the log and
// the gnuplot script base + ".plt". Texts from data and options enter the
// script only through plotEscapeSingle/plotEscapeDouble, the output path
// through plotPathSingle, byte for byte.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/visible.h"
#include "report/gnuplot.h"
#include "tools/shp2pltlauf.h"

namespace {

// One gnuplot terminal. The format is passed straight to fprintf with the five values named below,
// so a new entry must consume them in the same order and with the same types.
struct Terminal {
    const char* name;
    const char* format;  // width, height, font, background, base
    const char* endung;  // null: a window
};

// Order matters: waehleTerminal takes the first match and falls back to the first entry. Where a
// format holds a "#", gnuplot reads the rest of that line as a comment, but the conversions behind
// it must stay because their arguments are still passed.
constexpr Terminal kTerminals[] = {
    {"wxt", "wxt size %.0f,%.0f font '%s' background rgb '%s' title '%s'\n", nullptr},
    {"windows", "windows size %.0f,%.0f font '%s' background rgb '%s' title '%s'\n", nullptr},
    {"qt", "qt size %.0f,%.0f font '%s' persist raise ctrl # background rgb '%s' title '%s'\n", nullptr},
    {"gif", "gif size %.0f,%.0f font '%s' background rgb '%s' #title '%s'\n", "gif"},
    {"pngcairo", "pngcairo size %.0f,%.0f font '%s' background rgb '%s' #title '%s'\n", "png"},
    {"pdfcairo", "pdfcairo size %.0f,%.0f font '%s' background rgb '%s' #title '%s'\n", "pdf"},
    {"svg", "svg size %.0f,%.0f dynamic font '%s' background rgb '%s' #title '%s'\n", "svg"},
};

// Matches name as a prefix of the format text, so abbreviations work: "p" gives pngcairo, which
// stands before pdfcairo, and "pdf" gives pdfcairo. An empty or unknown name gives wxt.
const Terminal& waehleTerminal(const std::string& name) {
    for (const Terminal& t : kTerminals)
        if (std::strncmp(t.format, name.c_str(), name.size()) == 0) return t;
    return kTerminals[0];
}

bool istPunktTyp(int t) {
    return t == SHPT_POINT || t == SHPT_MULTIPOINT || t == SHPT_POINTZ || t == SHPT_MULTIPOINTZ ||
           t == SHPT_POINTM || t == SHPT_MULTIPOINTM;
}
bool istLinienTyp(int t) { return t == SHPT_ARC || t == SHPT_ARCZ || t == SHPT_ARCM; }
bool istPolygonTyp(int t) { return t == SHPT_POLYGON || t == SHPT_POLYGONZ || t == SHPT_POLYGONM; }

// A chart number as an attribute or type number (far values saturate).
int alsZahl(double z) { return z < -1e6 ? -1000000 : z > 1e6 ? 1000000 : static_cast<int>(z); }

double streckenLaenge(double x1, double y1, double x2, double y2) { return std::hypot(x2 - x1, y2 - y1); }
// Signed area between an edge and the x axis. Summed over a closed ring it is positive for
// clockwise order: (0,0), (0,1), (1,1), (1,0), (0,0) gives 0 + 1 + 0 + 0 = 1; the reverse order
// gives -1.
double trapezFlaeche(double x1, double y1, double x2, double y2) { return (x2 - x1) * (y1 + y2) * 0.5; }

// Objects of SHPReadObject must be released by Shapelib's own function, not by delete.
struct ShapeFrei {
    void operator()(SHPObject* s) const { SHPDestroyObject(s); }
};
using Shape = std::unique_ptr<SHPObject, ShapeFrei>;

struct Box {
    double minX, minY, maxX, maxY;
    double cx() const { return (minX + maxX) / 2; }
    double cy() const { return (minY + maxY) / 2; }
};

// One open ring of the script: its length and area grow edge by edge.
struct Ring {
    double laenge = 0, flaeche = 0;
    // Adds the edge from vertex j - 1 to j. The caller must make sure that j is not the first
    // vertex of a part, or the jump between two parts would count as an edge.
    void kante(const SHPObject& s, int j) {
        laenge += streckenLaenge(s.padfX[j - 1], s.padfY[j - 1], s.padfX[j], s.padfY[j]);
        flaeche += trapezFlaeche(s.padfX[j - 1], s.padfY[j - 1], s.padfX[j], s.padfY[j]);
    }
};

// Writes one script and is used for a single lauf(). It refers to the run's options and
// attributes, so the Shp2pltLauf must outlive it. The shapes are read in order first, filling the
// per-shape vectors that the charts and labels then index by shape number.
class Skript {
public:
    explicit Skript(Shp2pltLauf& l) : lauf_(l), opt_(l.opt), attr_(l.attr) {}
    ~Skript();
    int lauf();

private:
    bool oeffneShapes();
    void bericht();
    void berichtFarbe();
    bool hatFarbSkala() const;
    bool farbSkala();
    bool oeffneSkript();
    bool schreibeSkript();
    void verwerfeSkript();
    bool pruefeAnzahl();
    void kopf();
    bool shapeLesen(int i, Shape& s);
    bool zeichneShape(int i);
    void farbeDesShapes(int i, std::string& farbe, std::string& wertText);
    void zeichnePolygon(SHPObject& s, const std::string& farbe);
    void zeichneMultipatch(SHPObject& s, const std::string& farbe);
    void ringEnde(const Ring& r, const std::string& farbe);
    bool diagramme();
    void diagramm(int i, const std::vector<double>& werte);
    void beschriftungen();
    bool schluss();

    Shp2pltLauf& lauf_;
    const Shp2pltOptionen& opt_;
    Shp2pltAttribute& attr_;
    // Both handles are owned here; whoever closes one early sets it to null so that the destructor
    // does not close it again.
    SHPHandle shp_ = nullptr;
    std::FILE* plt_ = nullptr;
    int anzahl_ = 0, typ_ = 0;
    // Bounds of the whole file in Shapelib's order x, y, z, m.
    double minB_[4] = {}, maxB_[4] = {};
    double min_ = 0, max_ = 0;  // colour scale
    int farbTyp_ = FTInvalid;
    // Runs parallel to opt_.diagrammMerkmale; filled by bericht() and read by diagramme().
    std::vector<int> diagrammTypen_;
    // Entry i belongs to shape i, as in farbWerte_. Both get one entry per shape, null shapes
    // included, or labels and charts would land on the wrong shape.
    std::vector<Box> boxen_;
    std::vector<double> farbWerte_;  // value of the colour attribute per shape
    // objekt_ and label_ hold the last number given out, so numbering starts at 1 and schluss()
    // can unset 1 up to that number. The other three count shapes, not parts.
    int objekt_ = 0, label_ = 0, punkte_ = 0, linien_ = 0, falschGewickelt_ = 0;
};

Skript::~Skript() {
    if (plt_) std::fclose(plt_);
    if (shp_) SHPClose(shp_);
}

// bericht() must come before farbSkala(), because it settles the value range of the
// pseudo-attributes and the attribute types used later. A failure before the script is open
// returns without verwerfeSkript(), so a .plt file from an earlier run is then left alone.
int Skript::lauf() {
    if (!oeffneShapes()) return 1;
    bericht();
    if (!farbSkala() || !oeffneSkript()) return 1;
    if (schreibeSkript()) return 0;
    verwerfeSkript();
    return 1;
}

// The order is that of the script: the header sets terminal and ranges, then come polygons, charts
// and labels, and the plot command in schluss() draws them all. Any false makes lauf() remove the
// file.
bool Skript::schreibeSkript() {
    if (!pruefeAnzahl()) return false;
    kopf();
    for (int i = 0; i < anzahl_; ++i)
        if (!zeichneShape(i)) return false;
    if (!diagramme()) return false;
    beschriftungen();
    return schluss();
}

// A script begun by a run that fails is removed: no half map is left.
void Skript::verwerfeSkript() {
    // The stream may already be closed when schluss() failed. It has to be closed before the
    // removal, since Windows does not remove a file that is open this way.
    if (plt_) std::fclose(plt_);
    plt_ = nullptr;
    const std::string pfad = opt_.base + ".plt";
    if (std::remove(pfad.c_str()) != 0) lauf_.log("Error: %s cannot be removed: %s\n", visibleText(pfad), std::strerror(errno));
}

bool Skript::oeffneShapes() {
    // Cleared so that an old error number is not reported as the reason for a failed open.
    errno = 0;
    shp_ = SHPOpenLL(opt_.base.c_str(), "rb", shpBeginOpen());
    if (!shp_) {
        // The inner call runs first, so a refused .shx replaces errno, and a refused .shp in turn
        // replaces that.
        const int err = shpOpenFault(opt_.base, ".shp", shpOpenFault(opt_.base, ".shx", errno));
        lauf_.log("Unable to open:%s: %s\n", visibleText(opt_.base), std::strerror(err));
        return false;
    }
    SHPGetInfo(shp_, &anzahl_, &typ_, minB_, maxB_);
    return true;
}

void Skript::bericht() {
    char name[12];
    int w = 0, d = 0;
    if (!opt_.farbMerkmale.empty()) berichtFarbe();
    for (std::size_t k = 0; k < opt_.textMerkmale.size(); ++k) {
        const int n = opt_.textMerkmale[k];
        if (k == 0) lauf_.log("Texte (%s):\n", visibleText(opt_.textFont));
        // In the text list the sign marks a tooltip only, so -1 here means attribute 1 and not
        // "random"; the number is looked up without its sign.
        const int typ = merkmalInfo(attr_, std::abs(n), name, &w, &d);
        lauf_.log(" %d %s (%s %d %d)%s\n", std::abs(n), visibleText(name), dbfTypName(typ), w, d,
                  n < 0 ? " tooltip" : "");
    }
    // This condition must stay the same as the one at the start of diagramme(), which relies on
    // one type per chart attribute.
    if (opt_.diagrammZahlen.size() >= 2 && !opt_.diagrammMerkmale.empty()) {
        std::string zeile = "Diagramm";
        for (double z : opt_.diagrammZahlen) zeile += formatChecked(" %g", z);
        lauf_.log("%s\n", zeile);
        for (int n : opt_.diagrammMerkmale) {
            const int typ = merkmalInfo(attr_, n, name, &w, &d);
            diagrammTypen_.push_back(typ);
            lauf_.log(" %d %s (%s %d %d)\n", n, visibleText(name), dbfTypName(typ), w, d);
        }
    }
}

void Skript::berichtFarbe() {
    lauf_.log("Farbe (r:%d,g:%d,b:%d):\n", opt_.rgb[0], opt_.rgb[1], opt_.rgb[2]);
    const std::size_t n = opt_.farbMerkmale.size();
    for (std::size_t k = 0; k + 1 < n; ++k) lauf_.log(" %d wird ignoriert\n", opt_.farbMerkmale[k]);
    const int m = opt_.farbMerkmale.back();
    // The pseudo-attributes have known ranges when no attribute data were read: "random" lies in 0
    // to 1, and the shape number runs from 0, so five shapes give 0 to 4.
    if (!lauf_.attributeGelesen && m == -1) {
        lauf_.minWert = 0;
        lauf_.maxWert = 1;
    } else if (!lauf_.attributeGelesen && m == 0) {
        lauf_.minWert = 0;
        lauf_.maxWert = anzahl_ - 1;
    }
    char name[12];
    int w = 0, d = 0;
    // The type is kept because farbeDesShapes() hands it to merkmalWert() for every shape.
    farbTyp_ = merkmalInfo(attr_, m, name, &w, &d);
    lauf_.log(" %d %s (%s %d %d), [%s] aus [%g:%g]\n", m, visibleText(name), dbfTypName(farbTyp_), w, d,
              visibleText(opt_.bereichText),
              lauf_.minWert, lauf_.maxWert);
}

// The script's colour scale: palette mode with a colour attribute that has
// values (the pseudo-attributes included).
bool Skript::hatFarbSkala() const {
    return opt_.palette && !opt_.farbMerkmale.empty() && opt_.farbMerkmale.back() >= -1;
}

// Limits set by -a, the others from the data. gnuplot refuses a range whose
// ends, as the script writes them, are equal.
bool Skript::farbSkala() {
    // Each limit is chosen on its own, so -a may fix one end while the other follows the data.
    // Without a scale these values are not checked any further.
    min_ = opt_.minGesetzt ? opt_.min : lauf_.minWert;
    max_ = opt_.maxGesetzt ? opt_.max : lauf_.maxWert;
    if (!hatFarbSkala()) return true;
    // The limits are compared after the same rounding to 15 digits that the script uses. 0.3 and
    // 0.1 + 0.2 differ as doubles, but both are written as 0.3 and would give gnuplot an empty
    // range.
    const std::string von = formatChecked("%.15g", min_), bis = formatChecked("%.15g", max_);
    if (std::strtod(von.c_str(), nullptr) != std::strtod(bis.c_str(), nullptr)) return true;
    lauf_.log("Error: colour range [%s:%s] has equal ends, gnuplot cannot draw it; set other limits with "
              "-a attrs:r,g,b:min:max\n",
              von, bis);
    return false;
}

// The file gnuplot draws into, as the script names it: base + "." + the
// terminal's ending; empty for a window.
std::string ausgabePfad(const Shp2pltOptionen& opt) {
    const Terminal& term = waehleTerminal(opt.terminal);
    return term.endung ? opt.base + "." + term.endung : std::string();
}

bool Skript::oeffneSkript() {
    std::string ausgabe;
    // Checked before the script is opened, so a path that gnuplot cannot be given does not cost an
    // existing .plt file its content.
    if (!plotPathSingle(ausgabePfad(opt_), &ausgabe)) {
        lauf_.log("Error: %s: gnuplot cannot be told a path that holds a line end, no script written\n",
                  visibleText(ausgabePfad(opt_)));
        return false;
    }
    const std::string pfad = opt_.base + ".plt";
    // Binary mode keeps the line ends as written on every platform. Opening empties an existing
    // script.
    plt_ = std::fopen(pfad.c_str(), "wb");
    if (plt_) return true;
    lauf_.log("Unable to open:%s: %s\n", visibleText(pfad), std::strerror(errno));
    return false;
}

// Later steps use the shape number as the record number, so a table of another length would give
// shapes the wrong values. A CSV source without rows passes, which leaves the pseudo-attributes
// usable.
bool Skript::pruefeAnzahl() {
    if (attr_.dbf && DBFGetRecordCount(attr_.dbf) != anzahl_) {
        lauf_.log("Fehler: Anzahl Shapes %d ungleich Anzahl Datensätze %d\n", anzahl_, DBFGetRecordCount(attr_.dbf));
        return false;
    }
    if (attr_.csv && !attr_.zeilen.empty() && attr_.zeilen.size() != static_cast<std::size_t>(anzahl_)) {
        lauf_.log("Fehler: Anzahl Shapes %d ungleich Anzahl Datensätze %zu\n", anzahl_, attr_.zeilen.size());
        return false;
    }
    return true;
}

void Skript::kopf() {
    // The shapefile's name as a comment and a window title show it; the
    // output path is the file itself.
    const std::string base = plotTitle(opt_.base);
    std::string ausgabe;
    // The result needs no check, because oeffneSkript() has already refused a path that cannot be
    // written.
    plotPathSingle(ausgabePfad(opt_), &ausgabe);
    std::fprintf(plt_,
                 "# Shapefile %s\n# Shapefile Type: %d (%s) # of Shapes: %d\n# File Bounds: "
                 "(%.15g,%.15g,%.15g,%.15g)\n#          to  (%.15g,%.15g,%.15g,%.15g)\n",
                 base.c_str(), typ_, SHPTypeName(typ_), anzahl_, minB_[0], minB_[1], minB_[2], minB_[3], maxB_[0],
                 maxB_[1], maxB_[2], maxB_[3]);
    if (opt_.palette) std::fprintf(plt_, "# Color Atttribute %g to %g\n", lauf_.minWert, lauf_.maxWert);

    const Terminal& term = waehleTerminal(opt_.terminal);
    const double breite = maxB_[0] - minB_[0], hoehe = maxB_[1] - minB_[1];
    // The height is fixed and the width follows the map's proportions: bounds 20 wide and 10 high
    // with a size of 800 give 1600.
    double w = breite * opt_.groesse / hoehe;
    // The negated comparisons also catch NaN bounds. A file with a single point, for example, has
    // neither width nor height and gets a square plot.
    if (!(breite > 0) || !(hoehe > 0) || !std::isfinite(w)) {
        lauf_.log("Bounds without height or width: plot width %d like its height\n", opt_.groesse);
        w = opt_.groesse;
    }
    // Added for any colour attribute, with or without a palette, so the example above becomes
    // 1700.
    if (!opt_.farbMerkmale.empty()) w += 100;
    const std::string hintergrund = plotEscapeSingle(opt_.hintergrund);
    const std::string font = plotEscapeSingle(opt_.font);
    // Every text of the script is UTF-8 (DBF texts in Latin-1 are converted).
    std::fputs("set encoding utf8\nset term ", plt_);
    std::fprintf(plt_, term.format, w, static_cast<double>(opt_.groesse), font.c_str(), hintergrund.c_str(),
                 base.c_str());
    if (term.endung) std::fprintf(plt_, "set output '%s'\n", ausgabe.c_str());
    std::fprintf(plt_,
                 "set size ratio -1 # keep aspect ratio wie \"set view xy\" aber nicht bei term windows\n"
                 "set xrange [%.15g:%.15g]\nset yrange [%.15g:%.15g]\nunset xtics\nunset ytics\n",
                 minB_[0], maxB_[0], minB_[1], maxB_[1]);
    // The limits are written with the same %.15g that farbSkala() compared; change both together.
    if (hatFarbSkala())
        std::fprintf(plt_, "set cbrange[%.15g:%.15g]\nset pm3d\nset palette rgbformulae %d,%d,%d\n", min_, max_,
                     opt_.rgb[0], opt_.rgb[1], opt_.rgb[2]);
}

bool Skript::shapeLesen(int i, Shape& s) {
    // reset() also frees the object held before. The index counts from 0, while messages and
    // script comments count shapes from 1.
    s.reset(SHPReadObject(shp_, i));
    if (s) return true;
    lauf_.log("Error: shape %d of %s.shp cannot be read\n", i + 1, visibleText(opt_.base));
    return false;
}

// Picks the fill of shape i. Without a palette the attribute's text is itself the colour; with one
// its number is scaled and sent through the formulas. Each path appends exactly one entry to
// farbWerte_, which beschriftungen() reads later.
void Skript::farbeDesShapes(int i, std::string& farbe, std::string& wertText) {
    const int m = opt_.farbMerkmale.empty() ? 0 : opt_.farbMerkmale.back();
    if (!opt_.palette) {
        // NaN tells beschriftungen() that there is no scaled value, so the label stays black.
        farbWerte_.push_back(NAN);
        // A shape without a value is filled with the background, as with a palette.
        if (!opt_.farbMerkmale.empty() && !merkmalDa(attr_, i, m)) {
            farbe = "none";
            return;
        }
        // "undef" stands for no colour given: the shape becomes white and nothing is logged,
        // unlike a text that is present but malformed.
        const std::string text = opt_.farbMerkmale.empty() ? "undef" : merkmalText(attr_, i, m);
        farbe = "#ffffff";
        if (istFarbText(text)) {
            farbe = text;
        } else if (text != "undef") {
            lauf_.log("Shape:%d: colour text '%s' is not #rrggbb, filled with #ffffff\n", i + 1,
                      visibleInQuotes(text, '\''));
        }
        return;
    }
    const double v = opt_.farbMerkmale.empty() ? NAN : merkmalWert(attr_, i, m, farbTyp_);
    farbWerte_.push_back(v);
    if (std::isnan(v)) {
        farbe = "none";
        wertText = "undef";
        return;
    }
    double t = normiere(v, min_, max_);
    // Values outside limits set by -a take the colour of the nearer end. The comparison order also
    // turns NaN into 0.
    t = t > 1 ? 1 : t > 0 ? t : 0;
    farbText(t, opt_.rgb[0], opt_.rgb[1], opt_.rgb[2], &farbe);
    wertText = formatChecked("%.15g norm. %.15g", v, t);
}

bool Skript::zeichneShape(int i) {
    Shape s;
    if (!shapeLesen(i, s)) return false;
    std::string farbe, wertText;
    farbeDesShapes(i, farbe, wertText);
    // Stored before the early return for null shapes, so that boxen_ keeps one entry per shape.
    boxen_.push_back({s->dfXMin, s->dfYMin, s->dfXMax, s->dfYMax});
    std::fprintf(plt_,
                 "# Shape:%d Type %d (%s), nVertices=%d, nParts=%d\n# Bounds:(%.15g,%.15g,%.15g,%.15g)\n"
                 "#     to (%.15g,%.15g,%.15g,%.15g)\n",
                 i + 1, s->nSHPType, SHPTypeName(s->nSHPType), s->nVertices, s->nParts, s->dfXMin, s->dfYMin,
                 s->dfZMin, s->dfMMin, s->dfXMax, s->dfYMax, s->dfZMax, s->dfMMax);
    if (opt_.palette && !opt_.farbMerkmale.empty())
        std::fprintf(plt_, "# Attribute %d: %s\n", opt_.farbMerkmale.back(), wertText.c_str());
    if (s->nParts > 0) {
        std::fputs("# part", plt_);
        for (int k = 0; k < s->nParts; ++k) std::fprintf(plt_, " %d: %s", k + 1, SHPPartTypeName(s->panPartType[k]));
        std::fputs("\n", plt_);
    }
    const int t = s->nSHPType;
    if (t == SHPT_NULL) return true;
    // Points and lines are only counted here. Their coordinates are plot data, not objects, and
    // can follow only after the plot command, so schluss() reads these shapes a second time.
    if (istPunktTyp(t)) {
        ++punkte_;
    } else if (istLinienTyp(t)) {
        ++linien_;
    } else if (istPolygonTyp(t)) {
        // Turns outer rings clockwise and holes counterclockwise and returns how many it changed.
        // It must run before zeichnePolygon(), which tells a hole from a filled ring by the sign
        // of the area.
        const int gedreht = SHPRewindObject(shp_, s.get());
        if (gedreht) {
            lauf_.log("  %d rings wound in the wrong direction.\n", gedreht);
            ++falschGewickelt_;
        }
        zeichnePolygon(*s, farbe);
    } else if (t == SHPT_MULTIPATCH) {
        zeichneMultipatch(*s, farbe);
    } else {
        lauf_.log("Shape:%d Type %d (%s), nVertices=%d, nParts=%d\nBounds:(%.15g,%.15g,%.15g,%.15g)\n"
                  "    to (%.15gf,%.15g,%.15g,%.15g)\nShape type not supported\n",
                  i + 1, t, SHPTypeName(t), s->nVertices, s->nParts, s->dfXMin, s->dfYMin, s->dfZMin, s->dfMMin,
                  s->dfXMax, s->dfYMax, s->dfZMax, s->dfMMax);
        // One unsupported shape ends the whole run, and the script begun so far is removed.
        return false;
    }
    return true;
}

// One polygon object per ring; a ring of positive area (clockwise, after the
// rewinding) takes the shape's colour, any other the background (holes).
void Skript::zeichnePolygon(SHPObject& s, const std::string& farbe) {
    Ring ring;
    // Index of the part that starts next, which is also the number, counted from 1, of the part
    // being drawn.
    int naechster = 1;
    bool offen = false;
    for (int j = 0; j < s.nVertices; ++j) {
        bool neu = j == 0;
        // A loop and not a single test, since several parts can start at the same vertex. Only the
        // first pass finds an open ring to finish; an empty part writes nothing. With part starts
        // 0 and 5, vertex 5 finishes the first object and begins the second.
        while (naechster < s.nParts && s.panPartStart[naechster] == j) {
            if (offen) {
                // Ends the line of the polygon as a trailing comment, so that the fill command
                // starts on a line of its own. The sums must be used before the ring is reset
                // below.
                std::fprintf(plt_, " # part %d: %s lenght %.15g area %.15g\n", naechster,
                             SHPPartTypeName(s.panPartType[naechster - 1]), ring.laenge, ring.flaeche);
                fuellFarbe(plt_, objekt_, ring.flaeche > 0, farbe.c_str(), opt_.hintergrund.c_str());
                offen = false;
            }
            ring = Ring();
            ++naechster;
            neu = true;
        }
        if (neu) {
            std::fprintf(plt_, "set object %d polygon from", ++objekt_);
            offen = true;
        } else {
            // The first vertex of a ring has no edge; from the second on, each vertex adds the
            // edge that leads to it.
            std::fputs(" to", plt_);
            ring.kante(s, j);
        }
        std::fprintf(plt_, " %.15g,%.15g", s.padfX[j], s.padfY[j]);
    }
    // A shape without vertices has opened no object, so there is nothing to fill.
    if (!offen) return;
    // The last ring has no following part to finish it, so it is closed here. The part type is
    // read only if there are parts, because a polygon may come without a part list.
    std::fprintf(plt_, "\n# part %d: %s length %.15g area %.15g\n", naechster,
                 s.nParts > 0 ? SHPPartTypeName(s.panPartType[naechster - 1]) : "(no parts)", ring.laenge,
                 ring.flaeche);
    fuellFarbe(plt_, objekt_, ring.flaeche > 0, farbe.c_str(), opt_.hintergrund.c_str());
}

// Starts with a line end because the polygon command of the ring is still open on its line.
void Skript::ringEnde(const Ring& r, const std::string& farbe) {
    std::fprintf(plt_, "\n# length %.15g area %.15g\n", r.laenge, r.flaeche);
    fuellFarbe(plt_, objekt_, r.flaeche > 0, farbe.c_str(), opt_.hintergrund.c_str());
}

// Triangle strips and fans give one polygon object per triangle, rings one
// object each.
void Skript::zeichneMultipatch(SHPObject& s, const std::string& farbe) {
    if (s.nParts > 0) {
        int teil = 0, start = 0;
        Ring ring;
        bool offen = false;
        // Relies on the ring types having consecutive numbers in Shapelib. teil is captured by
        // reference, so the answer follows the part being read.
        auto istRing = [&] { return s.panPartType[teil] >= SHPP_OUTERRING && s.panPartType[teil] <= SHPP_RING; };
        for (int j = 0; j < s.nVertices; ++j) {
            if (j == 0)
                std::fprintf(plt_, "# j=%d iPart=%d partType %d %s\n", 0, 0, s.panPartType[0],
                             SHPPartTypeName(s.panPartType[0]));
            // Finishes the ring of the part before and moves on. start then marks the first vertex
            // of the new part, from which triangles and rings are counted.
            while (teil + 1 < s.nParts && s.panPartStart[teil + 1] == j) {
                if (offen) ringEnde(ring, farbe);
                offen = false;
                ring = Ring();
                start = j;
                ++teil;
                std::fprintf(plt_, "# j=%d iPart=%d partType %d %s\n", j, teil, s.panPartType[teil],
                             SHPPartTypeName(s.panPartType[teil]));
            }
            const double* x = s.padfX;
            const double* y = s.padfY;
            const int pt = s.panPartType[teil];
            if (pt == SHPP_TRISTRIP || pt == SHPP_TRIFAN) {
                std::fprintf(plt_, "# %d: %.15g %.15g\n", j, x[j], y[j]);
                // A triangle needs three vertices, so the first two of a part draw nothing. From
                // vertices 0 to 3 a strip gives 0,1,2 and 1,2,3; a fan gives 0,1,2 and 0,2,3. The
                // first corner is repeated to close the outline.
                if (j - start >= 2) {
                    const int a = pt == SHPP_TRISTRIP ? j - 2 : start;
                    std::fprintf(plt_, "set object %d polygon from %.15g,%.15g to %.15g,%.15g to %.15g,%.15g to "
                                       "%.15g,%.15g\n",
                                 ++objekt_, x[a], y[a], x[j - 1], y[j - 1], x[j], y[j], x[a], y[a]);
                    // Triangles take the shape's colour whatever their winding, which alternates
                    // along a strip; there are no holes among them.
                    fuellFarbe(plt_, objekt_, 1, farbe.c_str(), opt_.hintergrund.c_str());
                }
            } else if (istRing() && j > start) {
                // The object is opened at the second vertex with both points at once, so a ring of
                // a single vertex leaves no unfinished command.
                if (j - start == 1) {
                    std::fprintf(plt_, "set object %d polygon from %.15g,%.15g to %.15g,%.15g", ++objekt_,
                                 x[j - 1], y[j - 1], x[j], y[j]);
                    offen = true;
                } else {
                    std::fprintf(plt_, " to %.15g,%.15g", x[j], y[j]);
                }
                ring.kante(s, j);
            }
        }
        if (offen) ringEnde(ring, farbe);
    }
    // zeichneShape() has already stored this shape's box, so the size is the shape's number
    // counted from 1.
    std::fprintf(plt_, "# end MultiPatch Shape:%d\n", static_cast<int>(boxen_.size()));
}

// The first number selects the chart: 1 a pie, 2 bars. The second is the pie's radius or factor,
// or the bars' height factor; the third is the attribute that sets the pie's size, or the bar
// width, which bars cannot do without.
bool Skript::diagramme() {
    const std::vector<double>& z = opt_.diagrammZahlen;
    if (z.size() < 2 || opt_.diagrammMerkmale.empty()) return true;
    const int art = alsZahl(z[0]);
    if (art == 1 && z.size() >= 3) {
        // Upper limit for the attribute that gives the pie size. For CSV the first row decides,
        // and a source without rows has no columns.
        const int spalten = attr_.dbf ? DBFGetFieldCount(attr_.dbf)
                                      : attr_.zeilen.empty() ? 0 : static_cast<int>(attr_.zeilen.front().size());
        if (z[2] > spalten) {
            lauf_.log("Fehler: Attribut #%.0f > %d\n", z[2], spalten);
            return false;
        }
    } else if (art == 2 && z.size() < 3) {
        lauf_.log("Fehler: fehlende Säulenbreite Säulendiagramm\n");
        return false;
    } else if (art != 1 && art != 2) {
        lauf_.log("Fehler: Unbekannter Diagrammtyp %g\n", z[0]);
        return false;
    }
    std::vector<double> werte(opt_.diagrammMerkmale.size());
    for (int i = 0; i < anzahl_; ++i) {
        // One missing value drops the whole chart of this shape without a message, because the
        // remaining parts would give a false picture.
        bool ok = true;
        for (std::size_t k = 0; k < werte.size(); ++k) {
            werte[k] = merkmalWert(attr_, i, opt_.diagrammMerkmale[k], diagrammTypen_[k]);
            ok = ok && !std::isnan(werte[k]);
        }
        if (ok) diagramm(i, werte);
    }
    return true;
}

void Skript::diagramm(int i, const std::vector<double>& werte) {
    const std::vector<double>& z = opt_.diagrammZahlen;
    const Box& b = boxen_[i];
    const int n = static_cast<int>(werte.size());
    if (alsZahl(z[0]) == 2) {
        // Centres the row of bars on the box: three bars of width 2 start 3 left of the centre.
        // The base line lies a fifth of the way up, so a box from 10 to 20 puts it at 12.
        saeulenDiagramm(plt_, &objekt_, b.cx() - n * z[2] * 0.5, 0.2 * b.maxY + 0.8 * b.minY, z[1], z[2],
                        werte.data(), n);
        return;
    }
    double radius = z[1];
    if (z.size() >= 3) {
        const double groesse = merkmalWert(attr_, i, alsZahl(z[2]), FTDouble);
        // Refuses NaN along with negative sizes, as neither has a usable square root.
        if (!(groesse >= 0)) {
            lauf_.log("Shape:%d: pie size %g is negative or not a number: no chart\n", i + 1, groesse);
            return;
        }
        // Makes the area, not the radius, grow with the value: sizes 1 and 4 give radii in the
        // ratio 1 to 2. The second chart number then scales the radius.
        radius = std::sqrt(groesse / M_PI) * z[1];
    }
    if (!kreisDiagramm(plt_, &objekt_, b.cx(), b.cy(), radius, werte.data(), n))
        lauf_.log("Shape:%d: pie values sum to 0 or hold a negative value: no chart\n", i + 1);
}

// Appends part to parts while the texts and their separators fit in max bytes.
void fuegeAn(std::vector<std::string>& parts, std::size_t& laenge, std::string part, std::size_t max) {
    // Counts two bytes per separator: a tooltip joins its texts with a backslash and an n, a label
    // with one space. If 1000 of 1023 bytes are used, the next text may take 21. Lengths are those
    // before escaping, so the text in the script can be longer.
    const std::size_t trenner = parts.empty() ? 0 : 2;
    if (laenge + trenner >= max) return;
    part = shpCut(part, max - laenge - trenner);
    laenge += trenner + part.size();
    parts.push_back(std::move(part));
}

// Runs after all shapes are drawn, because it needs their boxes and colour values. The positive
// numbers of a shape form one label and the negative ones one tooltip, both at the centre of its
// box.
void Skript::beschriftungen() {
    if (opt_.textMerkmale.empty()) return;
    const std::string font = plotEscapeSingle(opt_.textFont);
    for (int i = 0; i < anzahl_; ++i) {
        std::vector<std::string> text, tip;
        std::size_t textLaenge = 0, tipLaenge = 0;
        for (int n : opt_.textMerkmale) {
            std::string t = merkmalText(attr_, i, std::abs(n));
            // Strips at most one quote from each end. The second test for an empty text is needed,
            // since a text of one single quote is gone after the first step.
            if (!t.empty() && t.back() == '\'') t.pop_back();
            if (!t.empty() && t.front() == '\'') t.erase(0, 1);
            if (n < 0) fuegeAn(tip, tipLaenge, std::move(t), kShpLabelMax);
            else fuegeAn(text, textLaenge, std::move(t), kShpLabelMax);
        }
        std::string label, tooltip;
        // The two kinds are escaped differently because the label stands in single quotes, while
        // the tooltip needs double quotes for gnuplot to read the separator as a line break.
        for (const std::string& t : text) label += (label.empty() ? "" : " ") + plotEscapeSingle(t);
        for (const std::string& t : tip) tooltip += (tooltip.empty() ? "" : "\\n") + plotEscapeDouble(t);
        const Box& b = boxen_[i];
        if (!label.empty()) {
            std::string farbe = "black";
            const double v = farbWerte_[i];
            // Scaled and clamped exactly as in farbeDesShapes(), so that the label's colour is
            // derived from the fill the shape really has.
            if (opt_.palette && !std::isnan(v)) {
                double t = normiere(v, min_, max_);
                t = t > 1 ? 1 : t > 0 ? t : 0;
                // Negated numbers make farbText() invert the channels so that the label stands
                // out: a red channel of 127 in the fill becomes 128, one of 0 becomes 255.
                farbText(t, -opt_.rgb[0], -opt_.rgb[1], -opt_.rgb[2], &farbe);
            }
            std::fprintf(plt_, "set label %d '%s' at %f,%f center font '%s' front textcolor rgb '%s'\n", ++label_,
                         label.c_str(), b.cx(), b.cy(), font.c_str(), farbe.c_str());
        }
        if (!tooltip.empty())
            std::fprintf(plt_, "set label %d \"%s\" at %f,%f hypertext point pt -1 ps 1\n", ++label_,
                         tooltip.c_str(), b.cx(), b.cy());
    }
}

bool Skript::schluss() {
    // gnuplot draws objects and labels only with a plot command, so there must be one even if no
    // shape supplies points or lines. The constant -1 serves for that.
    std::fputs("plot -1 notitle", plt_);
    if (punkte_) std::fputs(", '-' with points lt -1 notitle", plt_);
    if (linien_) std::fputs(", '-' with lines  lt -1 notitle", plt_);
    std::fputs("\n", plt_);
    // The inline data must follow in the order of the '-' entries above, points before lines, and
    // an entry without shapes must have no block.
    for (int art = 0; art < 2; ++art) {
        if (art == 0 ? !punkte_ : !linien_) continue;
        for (int i = 0; i < anzahl_; ++i) {
            Shape s;
            if (!shapeLesen(i, s)) return false;
            if (art == 0 ? !istPunktTyp(s->nSHPType) : !istLinienTyp(s->nSHPType)) continue;
            int teil = 1;
            for (int j = 0; j < s->nVertices; ++j) {
                // An empty line interrupts the curve; without it gnuplot would join the end of one
                // part to the start of the next. The one after the loop does the same between
                // shapes.
                if (art == 1 && teil < s->nParts && s->panPartStart[teil] == j) {
                    std::fputs("\n", plt_);
                    ++teil;
                }
                std::fprintf(plt_, "%.15g %.15g\n", s->padfX[j], s->padfY[j]);
            }
            if (art == 1) std::fputs("\n", plt_);
        }
        // Ends one block of inline data; what follows belongs to the next '-' entry or is a
        // command again.
        std::fputs("e\n", plt_);
    }
    // Keeps a window open until it is clicked; a terminal that writes a file has nothing to wait
    // for.
    if (!waehleTerminal(opt_.terminal).endung) std::fputs("pause mouse\n", plt_);
    if (objekt_) std::fprintf(plt_, "unset for [i=1:%d] object i\n", objekt_);
    if (label_) std::fprintf(plt_, "unset for [i=1:%d] label  i\n", label_);
    if (attr_.dbf) {
        DBFClose(attr_.dbf);
        attr_.dbf = nullptr;
    }
    // The second reading of points and lines is done, so the shapefile can be closed. The null
    // keeps the destructor from closing it again.
    SHPClose(shp_);
    shp_ = nullptr;
    if (falschGewickelt_) lauf_.log(" %d object has invalid ring orderings.\n", falschGewickelt_);
    // Both checks are needed: ferror() reports earlier failed writes, while the last buffered
    // bytes are written only by fclose(), for instance onto a full disk.
    const bool fehler = std::ferror(plt_) != 0;
    const bool zu = std::fclose(plt_) == 0;
    // The stream is gone even if fclose() failed, so neither verwerfeSkript() nor the destructor
    // may close it again.
    plt_ = nullptr;
    if (fehler || !zu) {
        lauf_.log("Error: %s.plt could not be written completely: %s\n", visibleText(opt_.base), std::strerror(errno ? errno : EIO));
        return false;
    }
    stopwatchLap(lauf_.uhr);
    lauf_.log("< %s.shp\nShape file vom Typ %d (%s) mit %d Shapes (%g s)\n", visibleText(opt_.base), typ_, SHPTypeName(typ_),
              anzahl_, stopwatchSeconds(lauf_.uhr));
    return true;
}

}  // namespace

int shp2pltSkript(Shp2pltLauf& lauf) { return Skript(lauf).lauf(); }
