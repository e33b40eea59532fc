// Households from person records, record helpers and the record dumps.
#include "household/hhhaushalt.h"

#include <algorithm>
#include <cstring>

#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhklass.h"
#include "household/hhprot.h"

// Turns a group of person records into households and writes the records to the dump files.
// readHaushalte sorts the group by HHNR and RN1, then passes each record to Gruppe::nimm, which
// drops it, sets it aside or adds it to the current household. A change of HHNR hands the
// collected household to klassifiziereHaushalt, and a last call after the loop hands over the
// remainder. The three counters of records set aside run on across groups until hhResetSatzState.
// Field positions come from one shared table, hhSatzFelder.
int anzahlW04Neun = 0;
int anzahlW04Filter = 0;
int anzahlKernsNull = 0;

void hhResetSatzState() {
    anzahlW04Neun = 0;
    anzahlW04Filter = 0;
    anzahlKernsNull = 0;
}

const HhSatzFelder& hhSatzFelder() {
    // Looked up once, on the first call. The initialisers are positional, so their order must
    // match the member order of HhSatzFelder.
    static const HhSatzFelder f{dstFeld("RN1"),   dstFeld("R02"),  dstFeld("W01"),   dstFeld("P02"),
                                dstFeld("P03"),   dstFeld("P05"),  dstFeld("KERNS"), dstFeld("HHNR"),
                                dstFeld("HZUO"),  dstFeld("HPAAR"), dstFeld("HELT"), dstFeld("HVOR"),
                                dstFeld("HNACH"), dstFeld("W04"),  dstFeld("Z02"),   dstFeld("A01"),
                                dstFeld("A03"),   dstFeld("A06"),  dstFeld("A07"),   dstFeld("PDO"),
                                dstFeld("HDO"),   dstFeld("R02U2")};
    return f;
}

namespace {

// Field positions count from 1, hence the - 1.
const char* feldAnfang(const std::string& s, const SatzFeld& f) { return s.data() + f.position - 1; }

int feldVergleich(const std::string& a, const std::string& b, const SatzFeld& f) {
    return std::memcmp(feldAnfang(a, f), feldAnfang(b, f), static_cast<std::size_t>(f.length));
}

// Blanks do not count as zeros: "00" passes, "0 " does not.
bool nurNullen(const char* satz, const SatzFeld& f) {
    for (int i = 0; i < f.length; ++i)
        if (satz[f.position - 1 + i] != '0') return false;
    return true;
}

// Digits of wert over n characters (last digits kept), a negative value as blanks.
void ziffern(char* ziel, int n, int wert) {
    if (wert < 0) {
        std::memset(ziel, ' ', static_cast<std::size_t>(n));
        return;
    }
    unsigned v = static_cast<unsigned>(wert);
    // Fills from the right with leading zeros: over 2 characters, 5 becomes "05" and 123 becomes
    // "23".
    for (int i = n - 1; i >= 0; --i, v /= 10) ziel[i] = static_cast<char>('0' + v % 10);
}

void schreibe(std::FILE* f, const std::string& text) {
    if (f) std::fwrite(text.data(), 1, text.size(), f);
}

// Steps of one record group.
struct Gruppe {
    std::vector<std::string>& saetze;
    int* haushalte;
    const MicroDateien& dumps;
    const HhSatzFelder& F = hhSatzFelder();
    std::vector<std::string> haushalt;
    bool hatNummer = false;
    int nummer = 0;

    Gruppe(std::vector<std::string>& g, int* n, const MicroDateien& d) : saetze(g), haushalte(n), dumps(d) {}

    // nimm compares HHNR only with the previous record kept, so the records of a household must be
    // adjacent.
    void ordne() { std::stable_sort(saetze.begin(), saetze.end(), hhnrRn1Kleiner); }

    // Counts the record and dumps it with PDO and HDO 0 and default household values; it never
    // joins a household.
    void zurSeite(std::string& satz, int& zaehler) {
        ++zaehler;
        ausgabeMicroSatz(dumps, satz, hhOpt ? hhOpt->AusgabeMicroMerkmale : 0, 0, 0, HhWerte{});
    }

    void zaehleBewohner(const char* s, int e) {
        const int w01 = satzFeldInt(F.W01, s);
        if (w01 != 1 && w01 != 2) return;
        const int p02 = satzFeldInt(F.P02, s), a01 = satzFeldInt(F.A01, s);
        // A sex or age without a cell of the tally cannot be counted.
        if (p02 < 1 || p02 > 2 || a01 < 0) {
            hhWarnung("%s: P02=%d, A01=%d nicht in Haupt-/Nebenwohnsitzlern gez&auml;hlt", Html(satzKennung(s)), p02, a01);
            return;
        }
        const std::size_t g = satzFeldInt(F.P05, s) == 0 ? 0 : 1;
        I4& tally = w01 == 1 ? hh.hauptwohnsitzler : hh.nebenwohnsitzler;
        // Ages from 99 up share the last cell: 104 is counted at 99.
        ++tally[static_cast<std::size_t>(e)][g][static_cast<std::size_t>(p02 - 1)]
               [static_cast<std::size_t>(std::min(a01, 99))];
    }

    // The clear lets the next household start empty. The final call from readHaushalte passes an
    // empty household if no record of the group was kept.
    void abgeben() {
        klassifiziereHaushalt(haushalt, haushalte, dumps);
        haushalt.clear();
    }

    // The order of the checks decides what a record still counts for: one without an area leaves
    // no trace here, one filtered by W04 is only counted and dumped, and one with KERNS all zeros
    // has already marked its area and entered the resident tally.
    void nimm(std::string& satz) {
        const char* s = satz.c_str();
        const int e = gebietVonSatz(s);
        if (e < 0) return;
        const int w04 = satzFeldInt(F.W04, s);
        if (w04 == 9) return zurSeite(satz, anzahlW04Neun);
        if (hhOpt && hhOpt->FilterW04 && w04 != 1) return zurSeite(satz, anzahlW04Filter);
        hh.gebietVorhanden[static_cast<std::size_t>(e)] = 1;
        if (!hh.hauptwohnsitzler.empty()) zaehleBewohner(s, e);
        if (nurNullen(s, F.KERNS)) return zurSeite(satz, anzahlKernsNull);
        // Read before the move below, since s points into satz.
        const int hhnr = satzFeldInt(F.HHNR, s);
        // hatNummer keeps the first kept record from closing a household that does not exist yet.
        if (hatNummer && hhnr != nummer) abgeben();
        haushalt.push_back(std::move(satz));
        hatNummer = true;
        nummer = hhnr;
    }
};

}  // namespace

// Compares bytes, which matches numeric order as long as the fields are zero-padded digits.
bool hhnrRn1Kleiner(const std::string& a, const std::string& b) {
    const HhSatzFelder& F = hhSatzFelder();
    int c = feldVergleich(a, b, F.HHNR);
    return c != 0 ? c < 0 : feldVergleich(a, b, F.RN1) < 0;
}

// Uses up the group: it is reordered, and records that join a household are moved out of it.
void readHaushalte(std::vector<std::string>& gruppe, int* gruppen, int* haushalte, const MicroDateien& dumps) {
    ++*gruppen;
    Gruppe g{gruppe, haushalte, dumps};
    g.ordne();
    for (std::string& satz : gruppe) g.nimm(satz);
    g.abgeben();
}

int gebietVonSatz(const char* satz) {
    const HhSatzFelder& F = hhSatzFelder();
    const int key = G2T->abbildung(satz + F.R02.position - 1, satz + F.R02U2.position - 1);
    const int e = G2T->finde(key);
    if (e < 0)
        hhWarnung("%s: keine Abbildung von R02=%d, R02U2=%d (Schl&uuml;ssel=%d) auf ein Gebiet m&ouml;glich",
                  Html(satzKennung(satz)), satzFeldInt(F.R02, satz), satzFeldInt(F.R02U2, satz), key);
    return e;
}

void setzeSatzFeld(const SatzFeld& feld, std::string& satz, int wert) {
    // A record too short to hold the whole field stays unchanged.
    if (satz.size() < static_cast<std::size_t>(feld.position - 1 + feld.length)) return;
    ziffern(satz.data() + feld.position - 1, feld.length, wert);
}

std::string haushaltBlock(const HhWerte& w) {
    // 23 is the sum of the widths below: 1 + 5 * 2 + 4 * 3. Changing a width means changing this
    // size too.
    std::string b(23, ' ');
    char* p = b.data();
    const std::pair<int, int> felder[] = {{w.hhw, 1}, {w.pdom, 2}, {w.hk, 2},   {w.hp, 2},   {w.hn, 2},
                                          {w.hv, 2},  {w.hpwa, 3}, {w.hpma, 3}, {w.he1a, 3}, {w.he3a, 3}};
    for (const auto& [wert, laenge] : felder) {
        ziffern(p, laenge, wert);
        p += laenge;
    }
    return b;
}

// modus is a bit mask: 1 writes to u, 2 to a, 4 to c, so 5 writes to u and c. HDO and PDO are
// overwritten in the caller's record first, so the dumps carry the new values; with modus 0 the
// record stays as it was.
void ausgabeMicroSatz(const MicroDateien& dumps, std::string& satz, int modus, int pdo, int hdo, const HhWerte& w) {
    if (modus <= 0) return;
    const HhSatzFelder& F = hhSatzFelder();
    setzeSatzFeld(F.HDO, satz, hdo);
    setzeSatzFeld(F.PDO, satz, pdo);
    const std::string block = haushaltBlock(w);
    if (modus & 1) schreibe(dumps.u, satz);
    if (modus & 2) schreibe(dumps.a, satz.substr(0, 23) + block + "*\n");
    if ((modus & 4) && satz.size() >= 2) {
        // The record text ends with its line end; the character before it follows the block.
        const std::size_t letztes = satz.size() - 2;
        schreibe(dumps.c, satz.substr(0, letztes) + block + satz[letztes] + "\n");
    }
}

// Compares up to the shorter of field and text, so "1" matches a field holding "12", and an empty
// text matches everything.
bool satzFeldGleich(const char* satz, const SatzFeld& feld, const char* text) {
    const char* p = satz + feld.position - 1;
    for (int i = 0; i < feld.length && text[i]; ++i)
        if (p[i] != text[i]) return false;
    return true;
}

void pruefeBereich(const char* name, int* wert, int min, int max, int ersatz) {
    // Both bounds belong to the range; ersatz itself is not checked against them.
    if (*wert >= min && *wert <= max) return;
    hhWarnung("%s = %d ausserhalb [%d..%d]", name, *wert, min, max);
    *wert = ersatz;
}
