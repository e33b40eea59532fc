// Area-key mapping specs and the area type table read from reftyp.csv.
#include "records/gebiettyp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "report/csv.h"

namespace {

// List-form mapping specs start with the CSV comment character, so a change of csvCommentChar also
// changes which specs the functions below recognise.
char kommentarZeichen() { return csvCommentChar()[0]; }
bool istZiffer(char c) { return c >= '0' && c <= '9'; }

// A character of r02 or ziffer8: its digit, else (a blank) 0.
int ziffernWert(char c) { return istZiffer(c) ? c - '0' : 0; }
// An extension character: its digit, else (a blank) 9.
int extWert(char c) { return istZiffer(c) ? c - '0' : 9; }

// A field as a whole number within int: 0, else the error code, 7 for a
// whole number outside int, 9 for a text that is no whole number.
int feldZahl(const char* text, int* out) {
    long long v = 0;
    if (readWholeInteger(text, INT_MIN, INT_MAX, &v)) {
        *out = static_cast<int>(v);
        return 0;
    }
    // The second parse only chooses the error code: "3000000000" is whole but beyond int and gives
    // 7, while "1.5" and "abc" give 9.
    double d = 0.0;
    return readFiniteNumber(text, &d) && d == std::trunc(d) && (d < INT_MIN || d > INT_MAX) ? 7 : 9;
}

}  // namespace

// Neither stricter nor looser than checkAbbildungR02 throughout: "9" and "#99" pass here and fail
// there, while "7e" and the empty spec fail here and pass there. Passing one check therefore
// doesn't replace the other.
int pruefeR02Spec(const char* spec) {
    if (!spec || !spec[0]) return 5;
    if (istZiffer(spec[0])) return spec[1] == 0 ? 0 : 5;
    if (spec[0] == kommentarZeichen()) {
        for (const char* p = spec + 1; *p; ++p)
            if (!istZiffer(*p)) return 5;
        return 0;
    }
    return 5;
}

bool checkAbbildungR02(const std::string& spec) {
    if (spec.empty()) return true;
    if (spec[0] == kommentarZeichen()) {
        // The marker plus eight places; the limit keeps a list key at eight digits, well within
        // int.
        if (spec.size() > 9) return false;
        bool gesehen[9] = {};
        for (size_t i = 1; i < spec.size(); ++i) {
            char c = spec[i];
            // e and i skip the duplicate test, so they may be listed repeatedly.
            if (c == 'e' || c == 'i') continue;
            // The range test must come before the lookup, since it keeps the index inside gesehen.
            if (c < '1' || c > '8' || gesehen[c - '0']) return false;
            gesehen[c - '0'] = true;
        }
        return true;
    }
    if (spec[0] < '0' || spec[0] > '8' || spec.size() > 2) return false;
    return spec.size() == 1 || spec[1] == 'e' || spec[1] == 'i';
}

// Builds the key digit by digit in decimal. With r02 "1234567" and ziffer8 "9", the list "#3158"
// picks places 3, 1, 5 and 8 and gives 3159, and the prefix "5" gives 12345. Leading zeros vanish
// in the int, so "0123" and "123" are the same key.
int abbildungR02(const std::string& spec, const char* r02, const char* ziffer8, const char* ext) {
    static const char kLeer[2] = {' ', ' '};
    // Only the bare "0" puts every record into area 1; "0e" runs on to the prefix form, where the
    // key is just the extension digit, or 0 without ext.
    if (spec == "0") return 1;
    if (!spec.empty() && spec[0] == kommentarZeichen()) {
        const char* e = ext ? ext : kLeer;
        int key = 0;
        for (size_t i = 1; i < spec.size(); ++i) {
            char c = spec[i];
            int v = c == 'e'   ? extWert(e[0])
                    : c == 'i' ? extWert(e[1])
                    : c == '8' ? ziffernWert(ziffer8[0])
                    : c >= '1' && c <= '7' ? ziffernWert(r02[c - '1'])
                                           : 0;
            key = key * 10 + v;
        }
        return key;
    }
    if (spec.empty()) return 0;
    int n = spec[0] - '0';
    int key = 0;
    // r02 holds seven characters, so the loop stops there even for "8", whose last digit comes
    // from ziffer8.
    for (int p = 0; p < std::min(n, 7); ++p) key = key * 10 + ziffernWert(r02[p]);
    if (n == 8) key = key * 10 + ziffernWert(ziffer8[0]);
    // Without ext a prefix spec gains no digit, whereas the list form above adds a 9 for each e or
    // i.
    if (ext && spec.size() > 1) key = key * 10 + extWert(spec[1] == 'e' ? ext[0] : ext[1]);
    return key;
}

int abbildungR02Stellen(const std::string& spec) {
    if (spec.empty()) return 1;
    if (spec[0] == kommentarZeichen()) return static_cast<int>(spec.size()) - 1;
    // std::stoi stops at the letter, so "7e" counts 7 digits, the length of a key built without
    // ext. "0" counts 1 because its key is 1.
    int n = std::stoi(spec);
    return n == 0 ? 1 : n;
}

const char* gebietTypFehlerText(int code) {
    switch (code) {
    case 0: return "";
    case 1: return "Datei nicht gefunden";
    case 2: return "fehlender ;";
    case 3: return "Gebietsschlüssel nicht aufsteigend";
    case 4: return "Gebiet oder Typ beginnt nicht mit Ziffer";
    case 5: return "ungültige Abbildung R02/R02U2";
    case 6: return "Syntaxfehler CSV-Datei";
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // would otherwise join \x9f.
    case 7: return "Zahl au\xc3\x9f" "erhalb des Bereichs -2147483648 .. 2147483647";
    case 8:
        static_assert(GebietTypTabelle::kMaxTyp == 999, "the text names the bound");
        return "Typ gr\xc3\xb6\xc3\x9f" "er als 999";
    case 9: return "keine ganze Zahl";
    case 10: return "Zeile ohne Typ";
    case 11: return "Datei nicht lesbar";
    default: return "";
    }
}

GebietTypTabelle::GebietTypTabelle(const char* path, const char* separator, const char* spec,
                                   int typCol)
    : spec_(spec ? spec : "") {
    // A rejected spec leaves the table empty with code 5, and the file is never opened.
    fehler_ = pruefeR02Spec(spec);
    if (fehler_ != 0) return;
    if (!path || !path[0]) {
        quelle_ = -1;
        return;
    }
    lese(path, separator, typCol);
}

GebietTypTabelle::GebietTypTabelle(const char* spec)
    : maxTyp_(1), fehler_(pruefeR02Spec(spec)), spec_(spec ? spec : "") {}

void GebietTypTabelle::lese(const char* path, const char* separator, int typCol) {
    // Only a file that is not there is missing; one refused, a folder too, is
    // named with the system's reason.
    errno = 0;
    // Folders are sorted out first, since on POSIX systems opening one for reading can succeed and
    // fail only at the first read.
    const bool ordner = os::isDirectory(path);
    std::FILE* f = ordner ? nullptr : os::openInput(path, "rb");
    if (!f) {
        const int err = ordner ? EISDIR : errno ? errno : EIO;
        fehler_ = os::isAbsence(err) ? 1 : 11;
        if (fehler_ == 11) fehlerFeld_ = os::inputErrorText(err);
        return;
    }
    CsvReader rd(f, separator);
    rd.longComments = true;
    char feld[256];
    // Keys start with a digit and so are never negative; -1 lets a first key of 0 pass the
    // ascending test.
    int vorher = -1;
    int key = 0;
    int datenzeile = 0;
    bool genommen = false;
    // False (with the code and the field) for a type the tables cannot hold.
    auto nimm = [&](int typ) {
        if (typ > kMaxTyp) return false;
        maxTyp_ = std::max(maxTyp_, typ);
        eintraege_.push_back({key, typ});
        genommen = true;
        return true;
    };
    // Only records the error and its place; each caller must break out of the loop itself.
    auto halt = [&](int code, const std::string& text) {
        fehler_ = code;
        fehlerFeld_ = text;
        zeile_ = static_cast<int>(rd.lineNumber());
        fehlerZeile_ = rd.currentLine();
    };
    int r;
    while ((r = rd.nextField(feld, sizeof feld)) > 0) {
        if (rd.inComment) continue;
        if (rd.fieldIndex == 0) {
            if (!istZiffer(feld[0])) {
                halt(4, feld);
                break;
            }
            if (const int code = feldZahl(feld, &key)) {
                halt(code, feld);
                break;
            }
            if (key <= vorher) {
                halt(3, feld);
                break;
            }
            vorher = key;
            ++datenzeile;
            genommen = false;
            // Here the line number is the type, so the 1000th data line ends the reading with code
            // 8.
            if (typCol == 0 && !nimm(datenzeile)) {
                halt(8, std::to_string(datenzeile));
                break;
            }
        }
        // A last line that ends before its type, or in it empty, was cut by its writer.
        if (!genommen && typCol >= 1 && csvLineCut(rd, r, static_cast<uint32_t>(typCol))) {
            halt(6, csvCutReason(rd, static_cast<uint32_t>(typCol)));
            break;
        }
        // typCol counts from 1 and fieldIndex from 0. With typCol 1 the key field also serves as
        // the type.
        if (!genommen && typCol >= 1 && rd.fieldIndex + 1 == static_cast<uint32_t>(typCol)) {
            int typ = 0;
            // Tested before the number is parsed, so that an empty type reports 10 instead of 9.
            if (isBlankText(feld)) {
                halt(10, "");
                break;
            }
            if (const int code = feldZahl(feld, &typ)) {
                halt(code, feld);
                break;
            }
            if (!nimm(typ)) {
                halt(8, feld);
                break;
            }
        }
        // A line that ends before its type would leave its area without one.
        if (r == '\n' && !genommen) {
            halt(10, "");
            break;
        }
    }
    // After a halt r still holds the last field's result, so the test of fehler_ keeps the first
    // error from being overwritten.
    if (fehler_ == 0 && r != CsvReader::kEof) {
        fehler_ = 6;
        fehlerFeld_ = csvQuoteReason(rd, r);
        zeile_ = static_cast<int>(rd.lineNumber());
        fehlerZeile_ = rd.currentLine();
    }
    // Includes a line whose type stopped the reading, but not one whose key did.
    datenzeilen_ = datenzeile;
    std::fclose(f);
}

int GebietTypTabelle::hinzufuegen(int key, int typ) {
    // The code describes this call alone and replaces any earlier one, so fehler() has to be read
    // after each call. kMaxTyp isn't checked here.
    fehler_ = 0;
    if (!eintraege_.empty() && key <= eintraege_.back().schluessel) fehler_ = 3;
    maxTyp_ = std::max(maxTyp_, typ);
    eintraege_.push_back({key, typ});
    return anzahl();
}

// Binary search, which relies on strictly ascending keys; after an append that set code 3,
// existing entries may not be found.
int GebietTypTabelle::finde(int key) const {
    int lo = 0;
    int hi = anzahl() - 1;
    while (lo <= hi) {
        int mitte = lo + (hi - lo) / 2;
        int k = eintraege_[static_cast<size_t>(mitte)].schluessel;
        if (k == key) return mitte;
        if (k < key) lo = mitte + 1;
        else hi = mitte - 1;
    }
    return -1;
}

const char* GebietTypTabelle::fehlerText() const { return gebietTypFehlerText(fehler_); }

std::unique_ptr<GebietTypTabelle> readReftyp(const char* dir, const char* name, const char* spec,
                                             int typCol) {
    if (spec && spec[0] == '0') {
        auto t = std::make_unique<GebietTypTabelle>(spec);
        // Key 1 is what abbildungR02 returns for "0", so every record finds this entry.
        t->hinzufuegen(1, 1);
        return t;
    }
    // No separator is inserted, so dir must already end with one.
    std::string path = std::string(dir) + name + ".csv";
    return std::make_unique<GebietTypTabelle>(path.c_str(), csvSeparator(), spec, typCol);
}
