// The map tool: a gnuplot script of a thematic map from a shapefile, its
// shapes coloured by an attribute of the shapefile's DBF table or of a CSV
// file, with labels, tooltips and one bar or pie chart per shape. The tool
// reports into base + ".tmp" and never starts gnuplot; every text from data
// or options is escaped for the quotes it stands in.
#pragma once
#include <iconv.h>
#include <shapefil.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/format.h"

class Shp2plt {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Shp2plt(int argc, char** argv);
};

// The tool: 0 after a listing or a written script, 1 after any error.
int runShp2plt(int argc, char** argv);

// Settings of one run, filled from the options.
struct Shp2pltOptionen {
    std::string base;               // -s: shapefile base, also of every output name
    std::string attributDatei;      // -x: a name ending in "csv" selects CSV attributes
    std::string trenner = ";";      // -r: at most two characters, the reader uses the first
    char dezimal = ',';             // -p: replaces "." in Double values of the CSV conversion
    bool liste = false;             // -l
    bool csvKonvertieren = false;   // -c
    std::vector<int> farbMerkmale;  // -a: only the last one is used
    bool palette = false;
    int rgb[3] = {7, 5, 15};
    bool minGesetzt = false, maxGesetzt = false;
    double min = 0, max = 0;
    std::string bereichText;         // the range part of -a as given
    std::vector<int> textMerkmale;   // -t: negative numbers are tooltips
    std::string textFont = "Arial,8";
    std::vector<int> diagrammMerkmale;  // -d
    std::vector<double> diagrammZahlen;
    std::string terminal = "wxt";    // -g
    int groesse = 800;
    std::string font = "Arial,8";
    std::string hintergrund = "#f0f0f0";
};

// Limits of the option texts (longer ones are refused) and of the lists.
constexpr std::size_t kShpTerminalMax = 31, kShpFontMax = 63, kShpFarbeMax = 31, kShpTrennerMax = 2;
constexpr std::size_t kShpListeMax = 100;
// Attribute texts and label texts are cut to these many bytes (never inside
// a UTF-8 character); CSV fields longer than kShpFeldMax are an error.
constexpr std::size_t kShpTextMax = 511, kShpLabelMax = 1023, kShpFeldMax = 1023;

// Reads the options into opt. Returns "" or the first fault, one
// "Error: ..." line.
std::string shp2pltOptionen(int argc, char** argv, Shp2pltOptionen& opt);

// Appends the formatted message (cut to 1023 bytes) to base + ".tmp"; a log
// that cannot be opened turns it into a message box. Long texts in the
// arguments are shortened so that the words of fmt stay (formatFitted).
void shp2pltLogText(const std::string& base, const std::string& text);
template <class... A>
void shp2pltLog(const std::string& base, const char* fmt, const A&... a) {
    shp2pltLogText(base, formatFitted(1024, fmt, a...));
}

// The texts of a DBF table in UTF-8: a text that is UTF-8 stays as it is;
// any other is read in the table's code page, as Windows-1252 where that is
// unknown or a text does not fit it.
class DbfTexte {
public:
    DbfTexte() = default;
    DbfTexte(const DbfTexte&) = delete;
    DbfTexte& operator=(const DbfTexte&) = delete;
    ~DbfTexte();
    // The code page as DBFGetCodePage gives it (null for none); false when it
    // names one this system cannot convert (its texts are then read as
    // Windows-1252).
    bool setzeCodePage(const char* codePage);
    std::string utf8(const std::string& text) const;

private:
    bool latin1_ = false;
    iconv_t iconv_ = reinterpret_cast<iconv_t>(-1);
};

// The encoding in which the texts of a DBF that are not UTF-8 are read, for
// its code page ("LDID/<n>" of the header or a .cpg text; null for none):
// "ISO-8859-1", "WINDOWS-1252" (also for none, UTF-8 and the other language
// drivers) or the iconv name of another (a number n as "CPn").
std::string dbfKodierung(const char* codePage);

// The attribute source: the shapefile's DBF table, or the names and rows of a
// CSV file (row r belongs to shape r).
struct Shp2pltAttribute {
    DBFHandle dbf = nullptr;
    DbfTexte texte;  // how the DBF's texts become UTF-8
    bool csv = false;
    std::vector<std::string> namen;
    std::vector<std::vector<std::string>> zeilen;
    std::vector<unsigned long long> zeilenNr;  // line of each row in the CSV file

    Shp2pltAttribute() = default;
    Shp2pltAttribute(const Shp2pltAttribute&) = delete;
    Shp2pltAttribute& operator=(const Shp2pltAttribute&) = delete;
    ~Shp2pltAttribute();
    // Fields of the DBF table, or the CSV names.
    int anzahl() const;
    // Records of the DBF table, or the CSV rows.
    int saetze() const;
};

// Attribute numbers: 1..n the attributes, 0 "LFDNR" (the shape's number from
// 0), -1 "random" (a fresh draw in [0, 1)); other negative numbers name nothing.
// Name (at most 11 bytes), width and decimals of attribute n; returns its
// DBFFieldType ("undef" and FTInvalid for a number out of range).
int merkmalInfo(const Shp2pltAttribute& a, int n, char name[12], int* width, int* decimals);
// "String", "Integer", "Double", "Logical", "Date", "Invalid", else "Unknown".
const char* dbfTypName(int type);
// Value of attribute n of a record; NaN where there is none. A CSV text
// (read with "," as the decimal point) must be a finite number, and so must a
// DBF Integer or Double field as Shapelib reads it; a value that is not reads
// as 0 and sets *fehler.
double merkmalWert(const Shp2pltAttribute& a, int record, int n, int type, bool* fehler = nullptr);
// False where a record has no value of attribute n: a CSV row that does not
// reach it, an empty DBF field, a number that names no attribute.
bool merkmalDa(const Shp2pltAttribute& a, int record, int n);
// Text of attribute n of a record (at most kShpTextMax bytes) in UTF-8;
// "undef" for a CSV row that does not reach it.
std::string merkmalText(const Shp2pltAttribute& a, int record, int n);
bool hatMerkmal(const std::vector<int>& liste);      // an entry is not 0
bool hatWertMerkmal(const std::vector<int>& liste);  // an entry is 1 or more

// Colours and charts. A colour text is "#rrggbb"; "none" fills with the
// background, as a hole is filled.
double rgbFormel(double x, int n);  // gnuplot's rgbformulae 0..36, clamped to [0, 1]
void farbText(double t, int r, int g, int b, std::string* out);
double normiere(double v, double min, double max);
// True for "#" and six hexadecimal digits.
bool istFarbText(const std::string& text);
void fuellFarbe(std::FILE* plt, int object, int useColour, const char* colour, const char* background);
void saeulenDiagramm(std::FILE* plt, int* object, double x0, double y0, double factor, double width, const double* v,
                     int n);
// False, and nothing written, for values that hold a negative or non-finite
// value or sum to 0.
bool kreisDiagramm(std::FILE* plt, int* object, double x, double y, double radius, const double* v, int n);
