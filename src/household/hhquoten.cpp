// Head writer and section readers of q.csv.
#include "household/hhquoten.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/format.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "household/hhglobal.h"
#include "household/hhprot.h"
#include "household/hhtabelle.h"

namespace {

constexpr std::size_t kZeile = 1024;

[[noreturn]] void fehler(const std::string& text, std::size_t cap) {
    throw std::runtime_error(hh_detail::cut(text, cap));
}

// The reason (fmt and a) after the section and line.
template <class... A>
[[noreturn]] void abschnittFehler(const QLeser& q, const char* name, const char* fmt, const A&... a) {
    const std::string f = std::string("q.csv Abschnitt %s, Zeile %d: ") + fmt;
    hhFehler(512, f.c_str(), name, q.zeilenNr, a...);
}

// The line missing at the end of the file: the one after the last read.
int fehlendeZeile(const QLeser& q) { return q.gelesen + 1; }

// The next line into q.zeile; false at the end of the file (the line stays,
// q.ende tells it). Before line 1 a UTF-8 byte-order mark is skipped; a
// UTF-16 file, a NUL byte and a line of more than 1023 characters (its line
// end, LF or CR LF, counting as one) are errors. The start of the file
// is told by the line counter, not by the stream's position, and the marks
// are looked at without seeking: a pipe reads as a file.
bool lies(QLeser& q) {
    char buf[kZeile + 1];
    if (q.f && q.zeilenNr == 0 && !skipUtf8Bom(q.f) && startsWithUtf16Bom(q.f))
        fehler("q.csv: UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8", 512);
    const std::size_t n = q.f ? readTextLine(buf, sizeof buf, q.f) : 0;
    // A line broken off by a read error is no line, and no end of the file.
    if (q.f && std::ferror(q.f))
        fehler(formatChecked("q.csv Zeile %d: Lesefehler (%s)", q.zeilenNr + 1,
                             std::string(std::strerror(errno ? errno : EIO))),
               512);
    q.ende = n == 0;
    if (n == 0) return false;
    ++q.gelesen;
    if (std::strlen(buf) != n) fehler(formatChecked("q.csv Zeile %d: NUL-Byte in der Zeile", q.zeilenNr + 1), 512);
    if (textLineLength(buf, n) > kZeile - 1)
        hhSeitenFehler(512, "q.csv Zeile %d: Zeile l\xc3\xa4nger als %d Zeichen:<br><code>%s</code>", q.zeilenNr + 1,
                       static_cast<int>(kZeile) - 1, Zitat(visibleExcerpt(std::string_view(buf, n), 0)));
    q.zeile.assign(buf, n);
    return true;
}

std::string geschnitten(const std::string& zeile) { return zeile.substr(0, zeile.find_first_of(" \t\r\n")); }

bool istBuchstabe(const std::string& zeile) {
    return !zeile.empty() && std::isalpha(static_cast<unsigned char>(zeile[0])) != 0;
}

// Frame of the array readers: name test, then each data line to datenZeile
// until a line beginning with a letter or the end of the file.
template <class F>
void abschnitt(QLeser& q, const char* name, F datenZeile) {
    checkQAbschnitt(q, name);
    if (!lies(q)) return;
    for (;;) {
        ++q.zeilenNr;
        if (istBuchstabe(q.zeile)) return;
        datenZeile();
        if (!lies(q)) return;
    }
}

// The line the reader is at, as a message quotes it.
Zitat zeilenZitat(const QLeser& q) { return Zitat(visibleText(q.zeile)); }

void pruefeTrenner(int n, int soll, const char* leser, const char* name, const QLeser& q, const char* sep, int nSep) {
    bool ok = n == soll;
    for (int k = 0; ok && k < nSep; ++k) ok = sep[k] == ';';
    if (!ok)
        hhFehler(256, "q.csv: Error %d=%s(%s):(%d:%s),c=(%s)", n, leser, name, q.zeilenNr, zeilenZitat(q),
                 visibleText(std::string_view(sep, static_cast<std::size_t>(nSep))));
}

// A text without the blanks and line end around it.
std::string getrimmt(const char* text) {
    const std::string t = text;
    const std::size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : t.substr(b, e - b + 1);
}

// A whole number within int; a number beyond int, or a text that is no
// whole number, is an error naming the section and line and quoting it.
int ganzzahl(const char* name, const std::string& text, int zeilenNr) {
    long long v = 0;
    if (readWholeInteger(text.c_str(), INT_MIN, INT_MAX, &v)) return static_cast<int>(v);
    const std::size_t ab = !text.empty() && (text[0] == '+' || text[0] == '-');
    if (text.size() > ab && text.find_first_not_of("0123456789", ab) == std::string::npos)
        hhFehler(512, "q.csv Abschnitt %s, Zeile %d: Zahl \"%s\" au\xc3\x9f" "erhalb des Bereichs %d .. %d", name,
                 zeilenNr, Zitat(visibleInQuotes(text)), INT_MIN, INT_MAX);
    hhFehler(512, "q.csv Abschnitt %s, Zeile %d: Wert \"%s\" ist keine ganze Zahl", name, zeilenNr,
             Zitat(visibleInQuotes(text)));
}
int ganzzahl(const QLeser& q, const char* name, const std::string& text) { return ganzzahl(name, text, q.zeilenNr); }

// A value that is not wholly one finite number (abc, 0.5x, inf, nan, 0x10,
// 1e999) is an error naming the line.
double gleitzahl(const QLeser& q, const char* name, const std::string& text) {
    double v = 0.0;
    if (!readFiniteNumber(text.c_str(), &v))
        abschnittFehler(q, name, "Wert \"%s\" ist keine endliche Zahl%s", Zitat(visibleInQuotes(text)),
                        decimalMarkHint(text.c_str()));
    return v;
}

// The value of a data line: the rest of the line from the position noted by
// "%n" before it.
std::string wertText(const QLeser& q, int pos) { return getrimmt(q.zeile.c_str() + pos); }

// The integer that sscanf's "%d" read at pos (blanks, sign, digits); empty
// when there is none.
std::string codeText(const QLeser& q, int pos) {
    const char* p = q.zeile.c_str() + pos;
    const std::size_t b = std::strspn(p, " \t\r\n"), z = b + (p[b] == '+' || p[b] == '-');
    const std::size_t n = std::strspn(p + z, "0123456789");
    return n == 0 ? "" : std::string(p + b, z - b + n);
}

// The codes of a line, read by sscanf's "%d" (which wraps a number outside
// int): each one converted is read again at the position noted by "%n"
// before it (-1: not reached), so that such a number is an error.
template <std::size_t N>
void codesImBereich(const QLeser& q, const char* name, const int (&pos)[N]) {
    for (int p : pos)
        if (p >= 0)
            if (const std::string code = codeText(q, p); !code.empty()) ganzzahl(q, name, code);
}

// Position i - 1 of a vector of extent n; the first index is checked as the
// reference table's extent, further ones name the section and line.
std::size_t erster(const QLeser& q, const char* name, int i, std::size_t n) {
    if (i < 1 || static_cast<std::size_t>(i) > n)
        fehler(formatChecked("q.csv Abschnitt %s, Index %d passt nicht zu Maximalindex %zu aus Referenzdatei, Zeile %d",
                             name, i, n, q.zeilenNr),
               512);
    return static_cast<std::size_t>(i - 1);
}

std::size_t weiterer(const QLeser& q, const char* name, long pos, std::size_t n) {
    if (pos < 0 || static_cast<std::size_t>(pos) >= n)
        abschnittFehler(q, name, "Index %ld ausserhalb 0..%zu", pos, n ? n - 1 : 0);
    return static_cast<std::size_t>(pos);
}

// The class of a value in a single-valued scheme; a value in no class is an error.
long klasseVon(const QLeser& q, const char* name, const Altersklasse& s, int wert) {
    unsigned k = 0;
    if (!s.index(wert, &k)) abschnittFehler(q, name, "%d liegt in keiner Klasse", wert);
    return static_cast<long>(k);
}

void speichere(QLeser& q, int& ziel, int wert, const char* name, int i, bool mitIndex) {
    if (!q.vergleichen) {
        ziel = wert;
        return;
    }
    // In 64 bits: the magnitude and the difference of two ints may not fit an int.
    const long long z = ziel, w = wert < 0 ? -static_cast<long long>(wert) : wert;
    if (z == w) return;
    if (mitIndex) hhWarnung("%s[%d]: %lld-%lld=%lld", name, i, z, w, z - w);
    else hhWarnung("%s: %lld-%lld=%lld", name, z, w, z - w);
}

void speichere(QLeser& q, double& ziel, double wert, const char* name, int i, bool mitIndex) {
    if (!q.vergleichen) {
        ziel = wert;
        return;
    }
    // The dump keeps the marker values of replaced quotas; the computed
    // arrays hold their magnitudes.
    if (wert < 0) wert = -wert;
    if (fcmp(ziel, wert, 0.0001) == 0) return;
    if (mitIndex) hhWarnung("%s[%d]: %f-%f=%f", name, i, ziel, wert, ziel - wert);
    else hhWarnung("%s: %f-%f=%f", name, ziel, wert, ziel - wert);
}

template <class T>
void lese0(QLeser& q, std::vector<T>& a, const char* name, const char* leser) {
    abschnitt(q, name, [&] {
        int i = 0, pos[1] = {-1}, w = -1;
        char sep[3] = {'?', '?', '?'};
        char wert[kZeile] = "";
        int n = std::sscanf(q.zeile.c_str(), "%n%d%c%c%c%n%1023s", &pos[0], &i, &sep[0], &sep[1], &sep[2], &w, wert);
        codesImBereich(q, name, pos);
        pruefeTrenner(n, 5, leser, name, q, sep, 3);
        std::size_t p = erster(q, name, i, a.size());
        if constexpr (std::is_same_v<T, int>) speichere(q, a[p], ganzzahl(q, name, wertText(q, w)), name, i, true);
        else speichere(q, a[p], gleitzahl(q, name, wertText(q, w)), name, i, true);
    });
}

template <class T>
void lese1(QLeser& q, std::vector<std::vector<T>>& a, const char* name, const Altersklasse& s, const char* leser) {
    abschnitt(q, name, [&] {
        int i = 0, code = 0, pos[2] = {-1, -1}, w = -1;
        char sep[3] = {'?', '?', '?'};
        char wert[kZeile] = "";
        int n = std::sscanf(q.zeile.c_str(), "%n%d%c%n%d%c%c%n%1023s", &pos[0], &i, &sep[0], &pos[1], &code, &sep[1],
                            &sep[2], &w, wert);
        codesImBereich(q, name, pos);
        bool einwertig = s.anzahl() > 0 && s.einwertig();
        if (std::is_same_v<T, int> && !einwertig)
            hhFehler(256, "q.csv: Error 0=readI1(%s):(%d:%s,%d,%d)", name, q.zeilenNr, zeilenZitat(q), s.von(0),
                     s.bis(0));
        pruefeTrenner(n, 6, leser, name, q, sep, 3);
        std::size_t p = erster(q, name, i, a.size());
        long c = einwertig ? klasseVon(q, name, s, code) : static_cast<long>(code) - 1;
        std::size_t k = weiterer(q, name, c, a[p].size());
        if constexpr (std::is_same_v<T, int>) speichere(q, a[p][k], ganzzahl(q, name, wertText(q, w)), name, i, false);
        else speichere(q, a[p][k], gleitzahl(q, name, wertText(q, w)), name, i, false);
    });
}

}  // namespace

std::optional<std::string> qKopie;

void qKopieLesen(std::FILE* f) {
    std::string text;
    const int err = os::readUpToNul(f, text);
    std::fclose(f);
    if (err == EFBIG) fehler("read " + hhDirectory() + "Quoten/q.csv " + os::inputErrorText(err), 512);
    if (err != 0)
        fehler(formatChecked("%sQuoten/q.csv Zeile %zu: Lesefehler (%s)", hhDirectory(),
                             static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
                             os::inputErrorText(err)),
               512);
    qKopie = std::move(text);
}

std::FILE* qAusKopie() {
    std::FILE* f = fmemopen(qKopie->data(), qKopie->size(), "r");
    if (!f) fehler(formatChecked("q.csv: %s", std::string(std::strerror(errno))), 512);
    return f;
}

void qErsteZeile(QLeser& q) {
    q.zeile.clear();
    lies(q);
    q.zeilenNr = 1;
}

namespace {

// What the name test found in place of a name: the cut line, or the whole
// line between quotes where the cut leaves nothing (a blank before a name).
[[noreturn]] void nichtGefunden(const QLeser& q, const char* name, const std::string& zeile) {
    const char* text = "Datei Q.csv, Zeile %d, erwartet %s, tats\xc3\xa4" "chlich ";
    const std::string davor = zeile.substr(0, zeile.find_last_not_of("\r\n") + 1);
    if (!q.zeile.empty())
        hhFehler(512, (text + std::string("%s")).c_str(), q.zeilenNr, visibleText(name), Zitat(visibleText(q.zeile)));
    if (davor.empty()) hhFehler(512, (text + std::string("nichts (leere Zeile)")).c_str(), q.zeilenNr, visibleText(name));
    hhFehler(512, (text + std::string("\"%s\"")).c_str(), q.zeilenNr, visibleText(name), Zitat(visibleInQuotes(davor)));
}

}  // namespace

void checkQAbschnitt(QLeser& q, const char* name) {
    const std::string zeile = std::move(q.zeile);
    q.zeile = geschnitten(zeile);
    const char* text = "Datei Q.csv, Zeile %d, erwartet %s, tats\xc3\xa4" "chlich %s";
    if (q.ende) fehler(formatChecked(text, fehlendeZeile(q), visibleText(name), "Dateiende"), 512);
    if (q.zeile != name) nichtGefunden(q, name, zeile);
}

void pruefeQFortsetzung(QLeser& q, const char* name) {
    if (q.ende) checkQAbschnitt(q, name);
}

void skipQAbschnitt(QLeser& q, const char* name) {
    while (lies(q)) {
        ++q.zeilenNr;
        q.zeile = geschnitten(q.zeile);
        if (q.zeile == name) return;
    }
    q.zeile = geschnitten(q.zeile);
}

namespace {

// The value line of a value section, then the line after it.
std::string wertZeile(QLeser& q, const char* name) {
    checkQAbschnitt(q, name);
    if (!lies(q))
        fehler(formatChecked("q.csv Abschnitt %s, Zeile %d: Dateiende statt Wertzeile", name, fehlendeZeile(q)), 512);
    ++q.zeilenNr;
    std::string wert = q.zeile;
    lies(q);
    ++q.zeilenNr;
    return wert;
}

}  // namespace

int readQInt(QLeser& q, const char* name) {
    std::string wert = wertZeile(q, name);
    // The value line is the one before the line just read.
    return ganzzahl(name, getrimmt(wert.c_str()), q.zeilenNr - 1);
}

std::string readQString(QLeser& q, const char* name) {
    std::string wert = wertZeile(q, name);
    while (!wert.empty() && (wert.back() == '\n' || wert.back() == '\r')) wert.pop_back();
    return wert;
}

std::unique_ptr<GebietTypTabelle> readG2T(QLeser& q, const char* name, const std::string& spec) {
    auto g = std::make_unique<GebietTypTabelle>(spec.c_str());
    abschnitt(q, name, [&] {
        int key = 0, typ = 0, pos[2] = {-1, -1};
        char sep[3] = {'?', '?', '?'};
        int n = std::sscanf(q.zeile.c_str(), "%n%d%c%c%c%n%d", &pos[0], &key, &sep[0], &sep[1], &sep[2], &pos[1], &typ);
        codesImBereich(q, name, pos);
        pruefeTrenner(n, 5, "readI0", name, q, sep, 3);
        // The type ends the line: read whole.
        typ = ganzzahl(q, name, wertText(q, pos[1]));
        // Every per-type array of the run is sized by the largest type.
        if (typ > GebietTypTabelle::kMaxTyp)
            abschnittFehler(q, name, "Typ %d gr\xc3\xb6\xc3\x9f" "er als %d", typ, GebietTypTabelle::kMaxTyp);
        g->hinzufuegen(key, typ);
        if (g->fehler() != 0) hhWarnung("%s: %s", g->fehlerText(), visibleText(q.zeile));
    });
    return g;
}

void readI0(QLeser& q, I1& a, const char* name) { lese0(q, a, name, "readI0"); }
void readQ0(QLeser& q, D1& a, const char* name) { lese0(q, a, name, "readQ0"); }
void readI1(QLeser& q, I2& a, const char* name, const Altersklasse& s) { lese1(q, a, name, s, "readI1"); }
void readQ1(QLeser& q, D2& a, const char* name, const Altersklasse& s) { lese1(q, a, name, s, "readQ1"); }

void readQ2(QLeser& q, D3& a, const char* name, const Altersklasse& A, int offset, const Altersklasse& B) {
    const bool aEin = A.anzahl() > 0 && A.einwertig(), bEin = B.anzahl() > 0 && B.einwertig();
    abschnitt(q, name, [&] {
        int i = 0, jc = 0, kc = 0, pos[3] = {-1, -1, -1}, w = -1;
        char sep[3] = {'?', '?', '?'};
        char wert[kZeile] = "";
        int n = std::sscanf(q.zeile.c_str(), "%n%d%c%n%d%c%n%d%c%n%1023s", &pos[0], &i, &sep[0], &pos[1], &jc, &sep[1],
                            &pos[2], &kc, &sep[2], &w, wert);
        codesImBereich(q, name, pos);
        if (aEin && !bEin)
            hhFehler(256, "q.csv: Error 0=readQ2(%s):(%d:%s,%d,%d)", name, q.zeilenNr, zeilenZitat(q), B.von(0),
                     B.bis(0));
        pruefeTrenner(n, 7, "readQ2", name, q, sep, 3);
        std::size_t p = erster(q, name, i, a.size());
        long j = aEin ? klasseVon(q, name, A, jc) : static_cast<long>(jc);
        long k = bEin ? klasseVon(q, name, B, kc) : static_cast<long>(kc) - 1;
        std::size_t jj = weiterer(q, name, j - offset, a[p].size());
        std::size_t kk = weiterer(q, name, k, a[p][jj].size());
        speichere(q, a[p][jj][kk], gleitzahl(q, name, wertText(q, w)), name, i, false);
    });
}

void readQ5(QLeser& q, D5& a, const char* name) {
    abschnitt(q, name, [&] {
        int c[5] = {0, 0, 0, 0, 0}, pos[5] = {-1, -1, -1, -1, -1}, w = -1;
        char sep[5] = {'?', '?', '?', '?', '?'};
        char wert[kZeile] = "";
        int n = std::sscanf(q.zeile.c_str(), "%n%d%c%n%d%c%n%d%c%n%d%c%n%d%c%n%1023s", &pos[0], &c[0], &sep[0], &pos[1],
                            &c[1], &sep[1], &pos[2], &c[2], &sep[2], &pos[3], &c[3], &sep[3], &pos[4], &c[4], &sep[4],
                            &w, wert);
        codesImBereich(q, name, pos);
        pruefeTrenner(n, 11, "readQ5", name, q, sep, 5);
        std::size_t i1 = erster(q, name, c[0], a.size());
        std::size_t i2 = weiterer(q, name, c[1] - 1L, a[i1].size());
        std::size_t i3 = weiterer(q, name, c[2] - 1L, a[i1][i2].size());
        std::size_t i4 = weiterer(q, name, c[3] - 1L, a[i1][i2][i3].size());
        std::size_t i5 = weiterer(q, name, c[4] - 1L, a[i1][i2][i3][i4].size());
        const double v = gleitzahl(q, name, wertText(q, w));
        if (!q.vergleichen) a[i1][i2][i3][i4][i5] = v;
    });
}

void schreibeQKopf(std::FILE* f, const std::string& spec, const GebietTypTabelle& g, int z02, int jung, int alt) {
    std::string kopf = formatChecked("R02map\n%s\nG2T\n", spec);
    for (int e = 0; e < g.anzahl(); ++e) kopf += formatChecked("%d;;;%d\n", g.schluesselAn(e), g.typAn(e));
    kopf += formatChecked("Z02\n%d\nJung\n%d\nAlt\n%d\n", z02, jung, alt);
    std::fputs(kopf.c_str(), f);
}
