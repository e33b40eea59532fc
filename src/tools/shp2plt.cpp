// The map tool: options, attribute sources (DBF table or CSV file), the
// listing and the CSV conversion; the script is written by shp2pltskript.cpp.
#include "tools/shp2plt.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "model/getopt.h"
#include "report/csv.h"
#include "tools/shp2pltlauf.h"

namespace {

// One generator for the whole process, seeded from the system on the first call, so random values
// differ from run to run.
std::mt19937_64& shp2pltRng() {
    static std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

// Draws from 0 up to but not including 1. Each call draws anew: two reads of attribute -1 for the
// same record give two different values.
double zufall() {
    static std::uniform_real_distribution<double> gleich(0.0, 1.0);
    return gleich(shp2pltRng());
}

// Keeps one fault of an option's value in fehler.
template <class... A>
bool optionFehler(std::string& fehler, const char* fmt, const A&... a) {
    fehler = formatChecked(fmt, a...);
    // The result is false in every case, so a parser can store its message and fail in a single
    // return statement.
    return false;
}

// The comma-separated items of text; an empty text has none.
std::vector<std::string> kommaTeile(const std::string& text) {
    return text.empty() ? std::vector<std::string>() : splitAt(text, ',');
}

// Comma-separated attribute numbers; an empty text is an empty list. INT_MIN
// is refused: the label list takes the absolute value.
bool leseZahlen(char opt, const std::string& text, std::vector<int>& out, std::string& fehler) {
    // A repeated option replaces its earlier list instead of adding to it: after "-t 1,2 -t 5" the
    // list is just 5.
    out.clear();
    for (const std::string& t : kommaTeile(text)) {
        int v = 0;
        if (!cli::parseInt(t.c_str(), -INT_MAX, INT_MAX, v))
            return optionFehler(fehler, "Error: shp2plt -%c: not a list of whole numbers from %d to %d: %s\n", opt,
                                -INT_MAX, INT_MAX, text);
        out.push_back(v);
        // Tested after the item is added, so exactly kShpListeMax numbers pass and one more is
        // refused.
        if (out.size() > kShpListeMax)
            return optionFehler(fehler, "Error: shp2plt -%c: more than %zu attribute numbers: %s\n", opt, kShpListeMax,
                                text);
    }
    return true;
}

// Decimals need a point here, since the comma already separates the items: "1,0.5" gives 1 and
// 0.5. A bad item ends the reading with a message that shows the whole list, not just that item.
bool leseDezimalzahlen(char opt, const std::string& text, std::vector<double>& out, std::string& fehler) {
    out.clear();
    for (const std::string& t : kommaTeile(text)) {
        double v = 0;
        if (!cli::parseReal(t.c_str(), v))
            return optionFehler(fehler, "Error: shp2plt -%c: not a list of numbers: %s\n", opt, text);
        out.push_back(v);
    }
    return true;
}

// Takes text over into ziel if it has at most max bytes; a text of exactly max bytes passes. When
// it is too long, ziel keeps its old value and was names the setting in the message.
bool setzeText(char opt, const char* was, const std::string& text, std::size_t max, std::string& ziel,
               std::string& fehler) {
    if (text.size() > max)
        return optionFehler(fehler, "Error: shp2plt -%c: %s longer than %zu characters: %s\n", opt, was, max, text);
    ziel = text;
    return true;
}

// Up to three formula numbers "r,g,b"; those not given keep their defaults,
// each is clamped to -1000..1000.
bool leseFormeln(const std::string& text, int rgb[3], std::string& fehler) {
    const std::vector<std::string> teile = kommaTeile(text);
    // The items are parsed into v first, so rgb stays as it was unless every item is valid. With
    // "30,2000" rgb becomes 30, 1000 and the old third number.
    int v[3] = {};
    // The test for k comes first: a fourth item is refused before v[k] could reach past the array.
    for (std::size_t k = 0; k < teile.size(); ++k)
        if (k >= 3 || !cli::parseInt(teile[k].c_str(), INT_MIN, INT_MAX, v[k]))
            return optionFehler(fehler, "Error: shp2plt -a: not up to three whole numbers r,g,b: %s\n", text);
    for (std::size_t k = 0; k < teile.size(); ++k) rgb[k] = std::clamp(v[k], -1000, 1000);
    return true;
}

// A limit of the colour range: unset when empty or beginning with "*".
bool leseGrenze(const std::string& text, double& grenze, bool& gesetzt, std::string& fehler) {
    if (text.empty() || text[0] == '*') return true;
    if (!cli::parseReal(text.c_str(), grenze))
        return optionFehler(fehler, "Error: shp2plt -a: colour range limit is not a finite number: %s\n", text);
    gesetzt = true;
    return true;
}

// attrs[:palette[:min[:max]]]; without ":" palette mode is on with the
// default formulae.
bool optionA(const std::string& arg, Shp2pltOptionen& opt, std::string& fehler) {
    // find gives npos when there is no colon, and substr then takes the whole argument.
    // "3:7,5,15:0:100" is cut step by step into the list 3, the formulae 7,5,15 and the range text
    // "0:100", which gives min 0 and max 100.
    const std::size_t c1 = arg.find(':');
    if (!leseZahlen('a', arg.substr(0, c1), opt.farbMerkmale, fehler)) return false;
    opt.palette = true;
    if (c1 == std::string::npos) return true;
    const std::string rest = arg.substr(c1 + 1);
    const std::size_t c2 = rest.find(':');
    const std::string pal = rest.substr(0, c2);
    // With "#" the attribute's own text is the colour, so there are no formulae to parse; a range
    // may still follow. An empty part, as in "3::0:100", leaves the formulae at their defaults.
    if (!pal.empty() && pal[0] == '#') opt.palette = false;
    else if (!leseFormeln(pal, opt.rgb, fehler)) return false;
    if (c2 == std::string::npos) return true;
    opt.bereichText = rest.substr(c2 + 1);
    const std::size_t c3 = opt.bereichText.find(':');
    if (!leseGrenze(opt.bereichText.substr(0, c3), opt.min, opt.minGesetzt, fehler)) return false;
    // With just one limit the maximum stays unset. Otherwise the text after the third colon is
    // taken as one number.
    return c3 == std::string::npos ||
           leseGrenze(opt.bereichText.substr(c3 + 1), opt.max, opt.maxGesetzt, fehler);
}

// Splits terminal:size:font:background at its colons. An empty or absent part keeps its default,
// so "qt::Arial,10" sets terminal and font but leaves the size alone. Commas belong to the font
// part and do not split.
bool optionG(const std::string& arg, Shp2pltOptionen& opt, std::string& fehler) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t c = arg.find(':', start);
        // When no colon is left, c - start is a very large count that substr cuts to the end of
        // the text. A colon at the very end leaves start equal to the length, which substr allows
        // and answers with an empty item.
        items.push_back(arg.substr(start, c - start));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    // The loop adds at least one item, so items[0] exists even for an empty argument. The message
    // shows the fifth item, the first one too many.
    if (items.size() > 4) return optionFehler(fehler, "Error: too many -g= arguments: %s\n", items[4]);
    if (!items[0].empty() && !setzeText('g', "terminal name", items[0], kShpTerminalMax, opt.terminal, fehler))
        return false;
    if (items.size() > 1 && !items[1].empty() && !cli::parseInt(items[1].c_str(), 1, 100000, opt.groesse))
        return optionFehler(fehler, "Error: shp2plt -g: size is not a whole number from 1 to 100000: %s\n", items[1]);
    if (items.size() > 2 && !items[2].empty() && !setzeText('g', "font", items[2], kShpFontMax, opt.font, fehler))
        return false;
    if (items.size() > 3 && !items[3].empty() &&
        !setzeText('g', "background colour", items[3], kShpFarbeMax, opt.hintergrund, fehler))
        return false;
    return true;
}

// attrs[:rest]: the list into liste, the rest (or nothing) into rest.
std::string listeUndRest(const std::string& arg, std::string& rest, bool& hatRest) {
    const std::size_t c = arg.find(':');
    hatRest = c != std::string::npos;
    rest = hatRest ? arg.substr(c + 1) : std::string();
    return arg.substr(0, c);
}

// Applies one option to opt; c is its letter and arg its value, empty for an option that has none.
// On a fault the result is false and fehler holds the message.
bool option(int c, const std::string& arg, Shp2pltOptionen& opt, std::string& fehler) {
    std::string rest;
    bool hatRest = false;
    switch (c) {
    case 'a': return optionA(arg, opt, fehler);
    case 'c': opt.csvKonvertieren = true; return true;
    case 'd': {
        const std::string liste = listeUndRest(arg, rest, hatRest);
        // Without a colon rest is empty and the chart numbers are cleared, so "-d 2,3" alone asks
        // for no chart values in wertMerkmale.
        return leseZahlen('d', liste, opt.diagrammMerkmale, fehler) &&
               leseDezimalzahlen('d', rest, opt.diagrammZahlen, fehler);
    }
    case 'g': return optionG(arg, opt, fehler);
    case 'l': opt.liste = true; return true;
    case 'p':
        // A digit would make the converted numbers unreadable: with "0" as decimal character, 1.5
        // would be written as 105. The cast is needed because isdigit is undefined for negative
        // char values.
        if (std::isdigit(static_cast<unsigned char>(arg[0])))
            return optionFehler(fehler, "Error: shp2plt -p: a digit is no decimal character: %s\n", arg);
        opt.dezimal = arg[0];
        return true;
    case 'r':
        return setzeText('r', "column separator", arg, kShpTrennerMax, opt.trenner, fehler);
    case 's': opt.base = arg; return true;
    case 't': {
        const std::string liste = listeUndRest(arg, rest, hatRest);
        if (!leseZahlen('t', liste, opt.textMerkmale, fehler)) return false;
        return !hatRest || setzeText('t', "label font", rest, kShpFontMax, opt.textFont, fehler);
    }
    case 'x': opt.attributDatei = arg; return true;
    default: return optionFehler(fehler, "Error: shp2plt Wrong Argument -%c\n", static_cast<char>(c));
    }
}

// "Error: Merkmal ..." style checks and the reading of one CSV attribute file.
class CsvAttribute {
public:
    explicit CsvAttribute(Shp2pltLauf& l) : lauf_(l) {}
    // -1: go on; 0 or 1: the tool ends with that result.
    int lesen();

private:
    int zeilenEnde(CsvReader& reader, const std::vector<std::string>& felder);
    // The fields a data line has: those of the first row, else one per name.
    std::uint32_t erwarteteFelder() const;
    // A reference, not a copy: names, rows and log entries go straight into the run, which has to
    // outlive this reader.
    Shp2pltLauf& lauf_;
    // Number printed before each name in a listing. It starts at 1 and so matches the attribute
    // number that the options take.
    std::size_t gelistet_ = 0;
};

// Reads the file line by line and leaves the names and rows in lauf_.attr. Result 1 is a file that
// could not be opened or read, 0 a finished listing, -1 a file read to its end for the map.
int CsvAttribute::lesen() {
    Shp2pltOptionen& opt = lauf_.opt;
    // A FIFO is read through a kept copy, so a message can show its line.
    std::FILE* in = os::openInput(opt.attributDatei, "rb");
    const std::string datei = visibleText(opt.attributDatei);
    if (!in) {
        lauf_.log("open %s: %s\n", datei, os::inputErrorText(errno));
        return 1;
    }
    lauf_.log("< %s\n", datei);
    // From here on merkmalDa, merkmalWert and merkmalText look in the CSV rows instead of the DBF
    // table, even when the file turns out to have no rows.
    lauf_.attr.csv = true;
    // The separator of -r serves here for reading as well as in DbfAttribute::konvertiere for
    // writing.
    CsvReader reader(in, opt.trenner.c_str());
    std::vector<std::string> felder;
    char feld[kShpFeldMax + 1];
    int ergebnis = -1;
    for (;;) {
        const int r = reader.nextLine(felder, feld, sizeof feld);
        // A last line without a line break arrives together with kEof but has fields; it must
        // still go through the steps below. The loop stops here just when nothing came with the
        // end, and otherwise after that line's own zeilenEnde.
        if (r == CsvReader::kEof && felder.empty()) break;
        if (r < 0 && r != CsvReader::kEof) {
            lauf_.log("%s\n", csvReadFaultText(opt.attributDatei, reader, reader.errorText(r)));
            ergebnis = 1;
            break;
        }
        // A data line that the end of the file cut before its fields: its
        // writer stopped in mid-line.
        if (!reader.inComment && !opt.liste && csvLineCut(reader, r, erwarteteFelder())) {
            lauf_.log("%s\n", csvReadFaultText(opt.attributDatei, reader, csvCutReason(reader, erwarteteFelder())));
            ergebnis = 1;
            break;
        }
        ergebnis = zeilenEnde(reader, felder);
        if (ergebnis >= 0 || r < 0) break;
    }
    std::fclose(in);
    if (ergebnis >= 0) return ergebnis;
    return opt.liste ? 0 : -1;  // a file without lines lists nothing
}

// The first data row takes precedence over the names, so a header of 5 names above rows of 4
// fields does not make each later row look cut. With neither rows nor names the result is 0.
std::uint32_t CsvAttribute::erwarteteFelder() const {
    const Shp2pltAttribute& a = lauf_.attr;
    return static_cast<std::uint32_t>(a.zeilen.empty() ? a.namen.size() : a.zeilen.front().size());
}

// Stores one finished line: a comment line gives attribute names, another line a row. In a listing
// it returns 0 after the first line, which ends the reading there; a listing thus shows names just
// when the first line is a comment line.
int CsvAttribute::zeilenEnde(CsvReader& reader, const std::vector<std::string>& felder) {
    Shp2pltAttribute& a = lauf_.attr;
    if (reader.inComment) {
        for (std::size_t k = 0; k < felder.size(); ++k) {
            // Drops the comment mark, which sits on the first field alone: "#id" and "name" become
            // "id" and "name".
            std::string name = k == 0 && !felder[k].empty() ? felder[k].substr(1) : felder[k];
            if (lauf_.opt.liste) lauf_.log("%2zu %s\n", ++gelistet_, visibleText(name));
            // Names of several comment lines add up in one list, and anzahl() counts them
            // together.
            a.namen.push_back(std::move(name));
        }
    } else if (!lauf_.opt.liste) {
        // A row of another width is reported but still stored. Code that reads rows must therefore
        // check each row's own length, as csvFeld does.
        if (!a.zeilen.empty() && felder.size() != a.zeilen.front().size())
            lauf_.log("%s\n", csvReadFaultText(lauf_.opt.attributDatei, reader,
                                               formatChecked("%zu instead of %zu columns", felder.size(),
                                                             a.zeilen.front().size())));
        a.zeilen.push_back(felder);
        a.zeilenNr.push_back(reader.lineNumber());
    }
    return lauf_.opt.liste ? 0 : -1;
}

// The DBF table as Shapelib opens it: base + ".dbf" when anything is there,
// else base + ".DBF".
std::string dbfPfad(const std::string& base) {
    const std::string klein = base + ".dbf";
    return os::absent(klein) ? base + ".DBF" : klein;
}

// The DBF table: listing, CSV conversion, checks of the attribute numbers.
class DbfAttribute {
public:
    explicit DbfAttribute(Shp2pltLauf& l) : lauf_(l) {}
    int lesen();

private:
    bool groessePasst();
    void liste();
    // False when the CSV file could not be opened or written completely.
    bool konvertiere();
    bool pruefeFarbe();
    Shp2pltLauf& lauf_;
};

// Opens the table and checks it before anything reads records. Result 1 is a failure, 0 a finished
// listing, -1 sends the run on to the map. The open handle stays in lauf_.attr, whose destructor
// closes it.
int DbfAttribute::lesen() {
    Shp2pltOptionen& opt = lauf_.opt;
    Shp2pltAttribute& a = lauf_.attr;
    // Cleared so that an open which fails without setting errno does not report the left-over
    // error of some earlier call.
    errno = 0;
    // shpBeginOpen also empties the list of refused files, so shpOpenFault below sees the refusals
    // of this open and no older ones.
    a.dbf = DBFOpenLL(opt.base.c_str(), "rb", shpBeginOpen());
    if (!a.dbf) {
        const int err = shpOpenFault(opt.base, ".dbf", errno);
        lauf_.log("DBFOpen(%s,\"r\") failed: %s.\n", visibleText(opt.base), std::strerror(err));
        return 1;
    }
    if (!groessePasst()) return 1;
    // An unknown code page is no reason to stop: DbfTexte::utf8 still has its Windows-1252
    // conversion to fall back on.
    if (!a.texte.setzeCodePage(DBFGetCodePage(a.dbf)))
        lauf_.log("%s.dbf: code page '%s' unknown, texts that are not UTF-8 read as Windows-1252\n", visibleText(opt.base),
                  visibleInQuotes(DBFGetCodePage(a.dbf) ? DBFGetCodePage(a.dbf) : "", '\''));
    const int felder = DBFGetFieldCount(a.dbf);
    for (int n : opt.textMerkmale) {
        if (n > felder) {
            lauf_.log("Fehler: Merkmal %d für Text groesser Anzahl Merkmale %d\n", n, felder);
            return 1;
        }
    }
    // The listing ends the run before the conversion, so -l together with -c writes no CSV file.
    if (opt.liste) {
        liste();
        return 0;
    }
    if (opt.csvKonvertieren && !konvertiere()) return 1;
    if (!opt.farbMerkmale.empty() && !pruefeFarbe()) return 1;
    return -1;
}

// The records that the header counts must fit in the file, so that no loop
// over them runs past its end.
bool DbfAttribute::groessePasst() {
    const Shp2pltAttribute& a = lauf_.attr;
    const std::string pfad = dbfPfad(lauf_.opt.base);
    std::error_code ec;
    const auto groesse = std::filesystem::file_size(pfad, ec);
    // Each DBF record begins with a one-byte deletion mark, hence the start at 1. Fields of 10 and
    // 5 bytes make records of 16 bytes, and 3 of them need a file of at least 48 bytes.
    long long satz = 1;
    char name[XBASE_FLDNAME_LEN_READ + 1];
    for (int k = 0; k < DBFGetFieldCount(a.dbf); ++k) {
        int w = 0, d = 0;
        DBFGetFieldInfo(a.dbf, k, name, &w, &d);
        satz += w;
    }
    // Held as long long so that the product with satz is formed in 64 bits; an int product could
    // overflow for a damaged header.
    const long long saetze = DBFGetRecordCount(a.dbf);
    // A file whose size cannot be found counts as too small. A negative record count is refused
    // before the conversion to unsigned would turn it into a huge number.
    if (!ec && saetze >= 0 && static_cast<unsigned long long>(saetze * satz) <= groesse) return true;
    lauf_.log("Error: %s: %lld records of %lld bytes do not fit in the file\n", visibleText(pfad), saetze, satz);
    return false;
}

void DbfAttribute::liste() {
    lauf_.log("< %s.dbf\nNr Name        (Type width decimals)\n--+-----------+-----------------\n", visibleText(lauf_.opt.base));
    char name[12];
    int w = 0, d = 0;
    for (int n = 1; n <= lauf_.attr.anzahl(); ++n) {
        const int typ = merkmalInfo(lauf_.attr, n, name, &w, &d);
        lauf_.log("%2d %-11s (%-8s %3d %2d)\n", n, visibleText(name), dbfTypName(typ), w, d);
    }
}

// Writes <base>.csv with one header line and one line per record. A file that is already there is
// left untouched and counts as success, so the map is still drawn.
bool DbfAttribute::konvertiere() {
    const Shp2pltOptionen& opt = lauf_.opt;
    const std::string pfad = opt.base + ".csv";
    if (os::fileExists(pfad.c_str())) {
        lauf_.log("# %s already exists\n", visibleText(pfad));
        return true;
    }
    lauf_.log("> %s\n", visibleText(pfad));
    std::FILE* out = std::fopen(pfad.c_str(), "wb");
    if (!out) {
        lauf_.log("Error: %s: %s\n", visibleText(pfad), std::strerror(errno));
        return false;
    }
    const int felder = lauf_.attr.anzahl();
    // One element more than there are fields, because it is indexed by attribute number from 1;
    // element 0 stays unused.
    std::vector<int> typen(felder + 1);
    char name[12];
    int w = 0, d = 0;
    std::string text;
    for (int n = 1; n <= felder; ++n) {
        typen[n] = merkmalInfo(lauf_.attr, n, name, &w, &d);
        // The "#" stands where later names have their separator. A Double field AREA of width 12
        // with 3 decimals as first field gives "#AREA_Double_12_3".
        text += n == 1 ? "#" : opt.trenner;
        text += formatChecked("%s_%s_%d", name, dbfTypName(typen[n]), w);
        if (typen[n] == FTDouble) text += formatChecked("_%d", d);
    }
    text += "\n";
    std::fputs(text.c_str(), out);
    for (int r = 0; r < DBFGetRecordCount(lauf_.attr.dbf); ++r) {
        text.clear();
        for (int n = 1; n <= felder; ++n) {
            std::string t = merkmalText(lauf_.attr, r, n);
            // Applies to texts that begin with a single quote: each single quote in them becomes a
            // double quote, so 'ab' is written as "ab". A quote inside another text is left as it
            // is.
            if (typen[n] == FTString && !t.empty() && t[0] == '\'') {
                for (char& c : t)
                    if (c == '\'') c = '"';
            } else if (typen[n] == FTDouble && opt.dezimal != '.') {
                for (char& c : t)
                    if (c == '.') c = opt.dezimal;
            }
            if (n > 1) text += opt.trenner;
            text += t;
        }
        text += "\n";
        std::fputs(text.c_str(), out);
    }
    // Asked before fclose, after which the stream may no longer be used. The result of fclose
    // counts too, since the last buffered bytes are written there and a full disk may show up just
    // then.
    const bool fehler = std::ferror(out) != 0;
    if (std::fclose(out) == 0 && !fehler) return true;
    // errno can be 0 when the failure happened in an earlier write, and EIO then keeps the message
    // from naming no error.
    lauf_.log("Error: %s: nicht vollständig geschrieben (%s)\n", visibleText(pfad), std::strerror(errno ? errno : EIO));
    return false;
}

// The list must not be empty, since back() is read at once; lesen checks that. Every number must
// exist in the table, but the type is checked for the last one alone, because it sets the colour.
bool DbfAttribute::pruefeFarbe() {
    Shp2pltAttribute& a = lauf_.attr;
    const int n = lauf_.opt.farbMerkmale.back();
    for (int m : lauf_.opt.farbMerkmale) {
        if (m > a.anzahl()) {
            lauf_.log("Fehler: Merkmal %d für Farbe größer Anzahl Merkmale %d\n", m, a.anzahl());
            return false;
        }
    }
    char name[12];
    int w = 0, d = 0;
    const int typ = merkmalInfo(a, n, name, &w, &d);
    // 0 and -1 are exempt: they are not fields of the table, and merkmalWert makes their values
    // itself.
    if (n >= 1 && typ != FTInteger && typ != FTDouble) {
        lauf_.log("Fehler: Merkmal %d: %s (%s) für Farbe nicht vom Typ Double oder Integer\n", n, visibleText(name),
                  dbfTypName(typ));
        return false;
    }
    return true;
}

// CSV columns come back as FTString. That does no harm to reading their values, since merkmalWert
// ignores the type for CSV data.
int merkmalTyp(const Shp2pltAttribute& a, int n) {
    char name[12];
    int w = 0, d = 0;
    return merkmalInfo(a, n, name, &w, &d);
}

// The attributes whose values the map reads as numbers, with the type each is
// read with: the colour attribute in palette mode, the chart attributes and
// the attribute that a pie's size follows.
std::vector<std::pair<int, int>> wertMerkmale(const Shp2pltLauf& lauf) {
    const Shp2pltOptionen& opt = lauf.opt;
    std::vector<std::pair<int, int>> m;
    if (opt.palette && !opt.farbMerkmale.empty())
        m.emplace_back(opt.farbMerkmale.back(), merkmalTyp(lauf.attr, opt.farbMerkmale.back()));
    const std::vector<double>& z = opt.diagrammZahlen;
    // A chart needs its type and its size, so fewer than two numbers mean that no chart attribute
    // is read.
    if (z.size() < 2 || opt.diagrammMerkmale.empty()) return m;
    for (int n : opt.diagrammMerkmale) m.emplace_back(n, merkmalTyp(lauf.attr, n));
    // A pie (type 1) whose size follows the attribute of the third number.
    if (z[0] >= 1 && z[0] < 2 && z.size() >= 3 && z[2] >= 1 && z[2] < 1e6)
        m.emplace_back(static_cast<int>(z[2]), FTDouble);
    return m;
}

// The text of line nr of the attribute file; empty when the file no longer
// reads to it.
std::string attributZeile(const Shp2pltOptionen& opt, unsigned long long nr) {
    // The rows keep their fields but not the line's text, so the file is read a second time up to
    // line nr. This happens just for a message, where the extra time does not matter.
    std::FILE* in = os::openInput(opt.attributDatei, "rb");
    if (!in) return {};
    CsvReader reader(in, opt.trenner.c_str());
    char feld[kShpFeldMax + 1];
    std::string text;
    for (int r; (r = reader.nextField(feld, sizeof feld)) >= 0;) {
        // Skips the fields of earlier lines. The first field at or beyond line nr ends the search,
        // and its text is taken only if the number matches.
        if (reader.lineNumber() < nr) continue;
        if (reader.lineNumber() == nr) text = reader.currentLine();
        break;
    }
    std::fclose(in);
    return text;
}

// Every value the map reads as a number is a finite number; the first that is
// not is logged with its file, line or record, and text.
bool pruefeWerte(Shp2pltLauf& lauf) {
    const Shp2pltAttribute& a = lauf.attr;
    const std::vector<std::pair<int, int>> merkmale = wertMerkmale(lauf);
    for (int r = 0; r < a.saetze(); ++r) {
        for (const auto& [n, typ] : merkmale) {
            if (n < 1) continue;  // the running number and random values
            bool fehler = false;
            // The value itself is dropped; just the fault flag counts. A missing field does not
            // set it, so gaps in the data pass this check.
            merkmalWert(a, r, n, typ, &fehler);
            if (!fehler) continue;
            char name[12];
            int w = 0, d = 0;
            merkmalInfo(a, n, name, &w, &d);
            if (a.dbf) {
                // Reads the raw text because merkmalText would show the converted number instead
                // of what stands in the field. The pointer leads into a buffer that Shapelib
                // reuses at its next read, so it is converted at once.
                const char* text = DBFReadStringAttribute(a.dbf, r, n - 1);
                lauf.log("Error: %s: record %d: attribute %d (%s): '%s' is not a finite number\n",
                         visibleText(dbfPfad(lauf.opt.base)), r + 1, n, visibleText(name),
                         visibleInQuotes(a.texte.utf8(text ? text : ""), '\''));
            } else {
                // The index is within the row: merkmalWert sets the fault flag for CSV data only
                // after csvFeld has found the field.
                const std::string grund = formatChecked("attribute %d (%s): %s is not a finite number", n, name,
                                                        readFaultCell(a.zeilen[r][n - 1]));
                lauf.log("Error: %s\n", readFaultText(lauf.opt.attributDatei, a.zeilenNr[r],
                                                      attributZeile(lauf.opt, a.zeilenNr[r]), grund));
            }
            return false;
        }
    }
    return true;
}

// Minimum and maximum of the last colour attribute's values; records without
// a value are skipped.
void farbBereich(Shp2pltLauf& lauf) {
    if (lauf.opt.farbMerkmale.empty()) return;
    const int n = lauf.opt.farbMerkmale.back();
    const int typ = merkmalTyp(lauf.attr, n);
    for (int r = 0; r < lauf.attr.saetze(); ++r) {
        const double v = merkmalWert(lauf.attr, r, n, typ);
        // merkmalWert answers NaN for a record without this attribute, and such a value says
        // nothing about the range.
        if (std::isnan(v)) continue;
        if (v < lauf.minWert) lauf.minWert = v;
        if (v > lauf.maxWert) lauf.maxWert = v;
    }
}

// Attribute input: -1 when the script phase follows, else the tool's result.
int attributeLesen(Shp2pltLauf& lauf) {
    const Shp2pltOptionen& opt = lauf.opt;
    const bool csv = endsWithNoCase(opt.attributDatei, "csv");
    if (!(opt.liste || hatWertMerkmal(opt.farbMerkmale) || hatMerkmal(opt.textMerkmale) ||
          !opt.diagrammZahlen.empty() || (opt.csvKonvertieren && !csv)))
        return -1;
    lauf.attributeGelesen = true;
    const int r = csv ? CsvAttribute(lauf).lesen() : DbfAttribute(lauf).lesen();
    if (r >= 0) return r;
    // Has to come before farbBereich: a text that is no number reads as 0 there and would stretch
    // the colour range without notice.
    if (!pruefeWerte(lauf)) return 1;
    farbBereich(lauf);
    return -1;
}

// Switches the whole process to the "C" locale for the tool's run, so that numbers are printed and
// read with a point, and puts the former locale back at the end.
class LocaleScope {
public:
    LocaleScope() {
        const char* alt = std::setlocale(LC_ALL, nullptr);
        // Copied before the next setlocale call, which may overwrite the string that alt points
        // to.
        alt_ = alt ? alt : "C";
        std::setlocale(LC_ALL, "C");
    }
    ~LocaleScope() { std::setlocale(LC_ALL, alt_.c_str()); }

private:
    std::string alt_;
};

// The files of the current open that were there but refused, with the
// reason. Shapelib's opens run on one thread.
std::map<std::string, int> refusals;

// The refusal of name in either case, 0 when none.
int refusalOf(const std::string& name) {
    // Compared without regard to case, so that a refusal of "map.dbf" is also found when "map.DBF"
    // is asked for.
    for (const auto& [file, reason] : refusals)
        if (strcasecmp(file.c_str(), name.c_str()) == 0) return reason;
    return 0;
}

// Shapelib opens "<base>.shp", else "<base>.SHP" (.shx, .dbf and .cpg
// alike). A file there but refused (a link loop, no permission) ends that
// with its reason: the other spelling's absence would stand in for it.
SAFile openRefusedStays(const char* name, const char* access) {
    const std::string n = name ? name : "";
    if (const int reason = refusalOf(n)) {
        // The second spelling fails with the error of the first, without being tried. If "map.dbf"
        // was refused for lack of permission, "map.DBF" reports the same instead of "no such
        // file".
        errno = reason;
        return nullptr;
    }
    std::FILE* f = std::fopen(n.c_str(), access);
    // A file that is simply not there is not recorded, which leaves the way open for the other
    // spelling.
    if (!f && !os::isAbsence(errno)) refusals[n] = errno;
    // The handle is really a FILE pointer. The cast fits because Shapelib's default read, seek and
    // close hooks, which stay in use, expect exactly that.
    return reinterpret_cast<SAFile>(f);
}

}  // namespace

// To be called for each open, not once per run: it forgets the refusals of the open before. The
// hooks themselves are static and built once, so the returned pointer stays valid.
SAHooks* shpBeginOpen() {
    refusals.clear();
    static SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);
        h.FOpen = openRefusedStays;
        h.Error = [](const char* message) { std::fprintf(stderr, "%s\n", visibleText(message ? message : "").c_str()); };
        return h;
    }();
    return &hooks;
}

// A recorded refusal goes before err, which may stem from a later attempt. Call it before the next
// shpBeginOpen, which clears the record.
int shpOpenFault(const std::string& base, const char* ext, int err) {
    const int reason = refusalOf(base + ext);
    return reason ? reason : err;
}

// Cuts to at most max bytes without splitting a UTF-8 character. It steps back while the first
// byte left out is a continuation byte: "a" followed by a two-byte character, cut to 2, moves from
// 2 to 1 and leaves "a". text[n] exists because the text is longer than max.
std::string shpCut(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

// Opens, appends and closes for each text, so what was reported is in the file even if the run
// breaks off later. If the log cannot be opened, the text goes into a message box together with
// the reason.
void shp2pltLogText(const std::string& base, const std::string& text) {
    const std::string pfad = base + ".tmp";
    const std::string zeile = shpCut(text, 1023);
    std::FILE* f = std::fopen(pfad.c_str(), "ab");
    if (!f) {
        os::messageBox("open %s:\n%s\n%s", "shp2plt", visibleText(pfad), std::strerror(errno), zeile);
        return;
    }
    std::fputs(zeile.c_str(), f);
    std::fclose(f);
}

std::string shp2pltOptionen(int argc, char** argv, Shp2pltOptionen& opt) {
    // Adapts option() to the scanner: an empty string means the value was accepted. The bool
    // result can be dropped because each failing path leaves a message in fehler.
    auto take = [&](int c, const char* arg) {
        std::string fehler;
        option(c, arg ? arg : "", opt, fehler);
        return fehler;
    };
    const std::vector<cli::OptionFault> fehler = cli::scanOptions(argc, argv, "a:cd:g:lp:r:t:s:x:", take);
    if (!fehler.empty()) {
        // Just the first fault is reported, although the scan may have collected several. One
        // found in a value already carries its full message; the others get the tool's prefix
        // here.
        const cli::OptionFault& f = fehler.front();
        if (f.inValue) return f.text;
        return "Error: shp2plt " + (f.noValue ? f.text : "Wrong Argument " + f.word) + "\n";
    }
    if (opt.base.empty()) return "Error: shp2plt -s missing: no shapefile given\n";
    return {};
}

Shp2pltAttribute::~Shp2pltAttribute() {
    if (dbf) DBFClose(dbf);
}

// The highest attribute number in use. For CSV data it counts the names of the comment lines, so a
// file without such a line has 0 attributes here, whatever its rows hold.
int Shp2pltAttribute::anzahl() const {
    return dbf ? DBFGetFieldCount(dbf) : static_cast<int>(namen.size());
}

int Shp2pltAttribute::saetze() const {
    return dbf ? DBFGetRecordCount(dbf) : static_cast<int>(zeilen.size());
}

// Describes attribute n and accepts every n: 0 and -1 are the built-in ones, and a number out of
// range gives "undef" and FTInvalid. At most 11 bytes and the final zero go into name, which must
// have room for 12. Width and decimals stay 0 except for DBF fields.
int merkmalInfo(const Shp2pltAttribute& a, int n, char name[12], int* width, int* decimals) {
    *width = 0;
    *decimals = 0;
    if (n == 0) {
        std::strcpy(name, "LFDNR");
        return FTInteger;
    }
    if (n == -1) {
        std::strcpy(name, "random");
        return FTDouble;
    }
    if (n < 1 || n > a.anzahl()) {
        std::strcpy(name, "undef");
        return FTInvalid;
    }
    if (a.dbf) {
        char feld[XBASE_FLDNAME_LEN_READ + 1] = {};
        const DBFFieldType typ = DBFGetFieldInfo(a.dbf, n - 1, feld, width, decimals);
        std::string s = shpCut(feld, 11);
        std::memcpy(name, s.c_str(), s.size() + 1);
        return typ;
    }
    const std::string s = shpCut(a.namen[n - 1], 11);
    std::memcpy(name, s.c_str(), s.size() + 1);
    return FTString;
}

const char* dbfTypName(int type) {
    switch (type) {
    case FTString: return "String";
    case FTInteger: return "Integer";
    case FTDouble: return "Double";
    case FTLogical: return "Logical";
    case FTDate: return "Date";
    case FTInvalid: return "Invalid";
    default: return "Unknown";
    }
}

namespace {

// The CSV field of attribute n in a record; null when the rows do not reach it.
const std::string* csvFeld(const Shp2pltAttribute& a, int record, int n) {
    // The negative case is tested first, since the cast would turn -1 into a huge index. The field
    // number is then checked against this row's own length, as rows can differ.
    if (record < 0 || static_cast<std::size_t>(record) >= a.zeilen.size()) return nullptr;
    const std::vector<std::string>& zeile = a.zeilen[record];
    if (n < 1 || static_cast<std::size_t>(n) > zeile.size()) return nullptr;
    return &zeile[n - 1];
}

// The range checks come first and shield the NULL test, which then asks just for an existing
// field. a.dbf must be open.
bool dbfFeld(const Shp2pltAttribute& a, int record, int n) {
    return n >= 1 && n <= DBFGetFieldCount(a.dbf) && record >= 0 && record < DBFGetRecordCount(a.dbf) &&
           !DBFIsAttributeNULL(a.dbf, record, n - 1);
}

}  // namespace

// An empty CSV field counts as present because its row reaches it, whereas a DBF field that
// Shapelib takes for NULL counts as absent. The built-in attributes 0 and -1 exist for every
// record.
bool merkmalDa(const Shp2pltAttribute& a, int record, int n) {
    if (n == -1 || n == 0) return true;
    if (a.csv) return csvFeld(a, record, n) != nullptr;
    return a.dbf && dbfFeld(a, record, n);
}

// Has three outcomes: a number; NaN with fehler false when the record lacks the attribute; 0 with
// fehler true when the field is there but holds no finite number. A caller that passes no fehler
// cannot tell that last 0 from a real one.
double merkmalWert(const Shp2pltAttribute& a, int record, int n, int type, bool* fehler) {
    if (fehler) *fehler = false;
    if (n == -1) return zufall();
    if (n == 0) return record;
    double v = NAN;
    bool endlich = false;
    if (a.csv) {
        const std::string* f = csvFeld(a, record, n);
        if (!f) return NAN;
        std::string t = *f;
        // Accepts a decimal comma: "3,5" is read as 3.5. This works on a copy, so the stored field
        // keeps its text for labels and messages.
        std::replace(t.begin(), t.end(), ',', '.');
        endlich = readFiniteNumber(t.c_str(), &v);
    } else {
        if (!a.dbf || !dbfFeld(a, record, n) || (type != FTInteger && type != FTDouble)) return NAN;
        // Shapelib reads the field's text as atof does (an Integer as atoi).
        v = DBFReadDoubleAttribute(a.dbf, record, n - 1);
        // Tested on the value read as double, because an int could not show an infinity or a NaN.
        endlich = std::isfinite(v);
        if (type == FTInteger) v = DBFReadIntegerAttribute(a.dbf, record, n - 1);
    }
    if (endlich) return v;
    if (fehler) *fehler = true;
    return 0;
}

// Gives the attribute as text for output. A missing field is "undef" for CSV data but empty for a
// DBF table, which leaves an empty cell in the converted file.
std::string merkmalText(const Shp2pltAttribute& a, int record, int n) {
    if (n == -1) return "(rand)";
    if (n == 0) return formatChecked("%d", record);
    if (a.csv) {
        const std::string* f = csvFeld(a, record, n);
        return f ? shpCut(*f, kShpTextMax) : std::string("undef");
    }
    if (!a.dbf || !dbfFeld(a, record, n)) return {};
    char name[XBASE_FLDNAME_LEN_READ + 1];
    int w = 0, d = 0;
    switch (DBFGetFieldInfo(a.dbf, n - 1, name, &w, &d)) {
    case FTInteger: return formatChecked("%d", DBFReadIntegerAttribute(a.dbf, record, n - 1));
    // 15 significant digits hide the rounding of binary fractions: 0.1 comes out as "0.1" and not
    // as 0.10000000000000001.
    case FTDouble: return formatChecked("%.15g", DBFReadDoubleAttribute(a.dbf, record, n - 1));
    default: {
        const char* s = DBFReadStringAttribute(a.dbf, record, n - 1);
        if (!s) return {};
        // Converted first and cut afterwards, since the conversion can lengthen the text: an
        // umlaut of one byte in Windows-1252 takes two in UTF-8.
        return shpCut(a.texte.utf8(s), kShpTextMax);
    }
    }
}

namespace {

const char kWindows1252[] = "WINDOWS-1252";

bool einerVon(const std::string& name, std::initializer_list<const char*> namen) {
    for (const char* n : namen)
        if (name == n) return true;
    return false;
}

// An empty text is not a number, so a bare "ANSI" or "CP" is not taken for a numbered code page.
bool nurZiffern(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Turns the table's code page entry into a name for iconv, or into one of the two encodings that
// need no converter. "ANSI 1251" becomes ANSI1251, then 1251, then CP1251; "LDID/87" ends as
// Windows-1252.
std::string dbfKodierung(const char* codePage) {
    if (!codePage) return kWindows1252;
    std::string name;  // letters and digits, upper case
    for (const char* p = codePage; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) name += static_cast<char>(std::toupper(c));
    }
    // Must stand before the step for plain numbers, which would otherwise turn "88591" into
    // "CP88591".
    if (einerVon(name, {"ISO88591", "88591", "LATIN1"})) return "ISO-8859-1";
    if (name.rfind("ANSI", 0) == 0 && nurZiffern(name.substr(4))) name = name.substr(4);
    if (nurZiffern(name)) name = "CP" + name;
    // Language drivers name code pages by number; 3, 87, 88 and 89 are the
    // Windows-1252 ones, the others are not mapped. Tables said to hold
    // UTF-8 often hold Windows-1252 all the same.
    if (name.empty() || name.rfind("LDID", 0) == 0 || einerVon(name, {"CP1252", "WINDOWS1252", "UTF8", "CP65001"}))
        return kWindows1252;
    if (name.rfind("CP", 0) == 0 && nurZiffern(name.substr(2))) return name;
    // Any other name goes to iconv as it was written, with its hyphens, less the blanks around it.
    // A first character is found for certain, because name would be empty without a letter or
    // digit.
    std::string text = codePage;
    const std::size_t anfang = text.find_first_not_of(" \t\r\n");
    return text.substr(anfang, text.find_last_not_of(" \t\r\n") - anfang + 1);
}

DbfTexte::~DbfTexte() {
    // The value -1 is what iconv_open returns on failure and stands for no converter; it must not
    // be closed.
    if (iconv_ != reinterpret_cast<iconv_t>(-1)) iconv_close(iconv_);
}

bool DbfTexte::setzeCodePage(const char* codePage) {
    const std::string kodierung = dbfKodierung(codePage);
    latin1_ = kodierung == "ISO-8859-1";
    // These two encodings are handled by utf8() without iconv, so no converter is opened and
    // nothing can fail.
    if (latin1_ || kodierung == kWindows1252) return true;
    iconv_ = iconv_open("UTF-8", kodierung.c_str());
    return iconv_ != reinterpret_cast<iconv_t>(-1);
}

// Tries the encodings in a fixed order. Text that is already valid UTF-8 passes unchanged,
// whatever the table declares; then comes the declared encoding, and Windows-1252 if that
// conversion fails or does not yield valid UTF-8.
std::string DbfTexte::utf8(const std::string& text) const {
    if (isUtf8(text)) return text;
    if (latin1_) return latin2utf(text);
    if (iconv_ != reinterpret_cast<iconv_t>(-1)) {
        // Puts the converter back into its initial state, since a text that failed half-way could
        // have left it in the middle of a sequence.
        iconv(iconv_, nullptr, nullptr, nullptr, nullptr);
        // ein is a copy because iconv wants a pointer to writable characters. Four bytes for each
        // input byte and 8 more leave ample room in the output.
        std::string ein = text, aus(4 * text.size() + 8, '\0');
        char* e = ein.data();
        char* a = aus.data();
        std::size_t eRest = ein.size(), aRest = aus.size();
        if (iconv(iconv_, &e, &eRest, &a, &aRest) != static_cast<std::size_t>(-1) &&
            iconv(iconv_, nullptr, nullptr, &a, &aRest) != static_cast<std::size_t>(-1)) {
            // aRest is the unused part: 3 input bytes give a buffer of 20, and with 15 left over 5
            // bytes of text remain.
            aus.resize(aus.size() - aRest);
            if (isUtf8(aus)) return aus;
        }
    }
    return cp1252ToUtf8(text);
}

// Used for labels, where a negative number is a tooltip on a real attribute and so needs the
// table; just 0, the shape's number, does not.
bool hatMerkmal(const std::vector<int>& liste) {
    for (int n : liste)
        if (n != 0) return true;
    return false;
}

// Used for colours, where -1 means a random value and needs no table, unlike in hatMerkmal.
// Numbers from 1 do.
bool hatWertMerkmal(const std::vector<int>& liste) {
    for (int n : liste)
        if (n >= 1) return true;
    return false;
}

namespace {

// Shown for --help and with a refused call. Keep it in step with the option letters given to
// scanOptions and with the cases of option().
const char kSynopsis[] =
    "usage: shp2plt -s base [-x attributes.csv] [-a attrs[:r,g,b[:min[:max]]]] [-t attrs[:font]]\n"
    "               [-d attrs:type,size[,third]] [-g terminal:size:font:background] [-l] [-c [-r sep] [-p dec]]\n";

const char kHelpText[] =
    "Writes the gnuplot script <base>.plt of a thematic map from the shapefile <base>.shp/.shx with the\n"
    "attributes of <base>.dbf or of a CSV file; it does not start gnuplot. Reports go to <base>.tmp.\n"
    "Attribute numbers count from 1; 0 is the shape's number, -1 a random value.\n"
    "  -s base          base name of the shapefile (required)\n"
    "  -x file          attribute file: a name ending in csv is read as CSV, else the DBF table is used\n"
    "  -a attrs[:r,g,b[:min[:max]]]  colour by the last attribute of the list on gnuplot's\n"
    "                   rgbformulae r,g,b (default 7,5,15) between min and max; attrs:# takes the\n"
    "                   attribute's text as colour \"#rrggbb\"\n"
    "  -t attrs[:font]  labels; a negative number is a tooltip\n"
    "  -d attrs:type,size[,third]  a chart per shape: type 1 pie (size the radius, third an attribute\n"
    "                   whose value the pie's area follows), type 2 bars (size the height per unit,\n"
    "                   third the width)\n"
    "  -g terminal:size:font:background  wxt, qt, windows, gif, pngcairo, pdfcairo or svg\n"
    "                   (default wxt:800:Arial,8:#f0f0f0)\n"
    "  -l               list the attributes\n"
    "  -c               write the DBF table as <base>.csv, with -r its separator and -p its decimal character\n"
    "  -h, --help       show this text\n";

}  // namespace

// Runs the whole tool and returns its exit code. Options are read first, then the attributes, and
// the script is written only when attributeLesen answers -1; a listing ends the run with 0 before
// that.
int runShp2plt(int argc, char** argv) {
    if (cli::helpAsked(argc, argv)) {
        std::fputs(kSynopsis, stdout);
        std::fputs(kHelpText, stdout);
        return 0;
    }
    Shp2pltLauf lauf;
    stopwatchLap(lauf.uhr);
    LocaleScope c;
    if (std::string fehler = shp2pltOptionen(argc, argv, lauf.opt); !fehler.empty()) {
        // The option messages end in a line break of their own, which is taken off before the text
        // goes into the list for refuseCall.
        if (fehler.back() == '\n') fehler.pop_back();
        cli::refuseCall(kSynopsis, "", {fehler});
        return 1;
    }
    const int r = attributeLesen(lauf);
    const int ergebnis = r >= 0 ? r : shp2pltSkript(lauf);
    // Standard error gets just this pointer to the log, which holds the reason for the failure.
    if (ergebnis != 0) std::fprintf(stderr, "shp2plt: failed, see %s.tmp\n", visibleText(lauf.opt.base).c_str());
    return ergebnis;
}

// The object is of no further use once it is constructed: the tool has run by then and its result
// is in exitCode.
Shp2plt::Shp2plt(int argc, char** argv) {
    exitCode = runShp2plt(argc, argv);
}
