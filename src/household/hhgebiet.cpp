// Household forecast per area: population, children and parents, residual
// population, partners, descendants, ancestors and persons alone.
#include "household/hhgebiet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "base/visible.h"
#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhprot.h"
#include "household/hhtabelle.h"
#include "report/dict.h"

namespace {

// Splits the population of one year, area by area, into household roles and derives household
// numbers from them. prognoseGebiet sets up a Jahr over the caller's arrays and runs its sections
// in a fixed order, since each later one starts from the remainder the one before left: B1, then
// B2, B3 and B4. Quotas come from the shared hh by area type and from ZQ, the assumptions handed
// in for the year. Areas count only if Quoten/hdo.csv has rows for their type. Intermediate arrays
// go to the protocol on the way.
constexpr int K = 3;   // classes of akJungAlt
// K and J must equal the class counts of those schemes: the loops here run to K and J, while the
// quota arrays are sized by anzahl().
constexpr int J = 2;   // classes of akJung and akAlt

int stufe() { return hhProtokollumfang(); }

// A cell of a nested array, 0 outside its extents (the driver may hand over
// a year without assumption quotas or special groups).
double zelle(const D4& p, int i, int j, int k, int l) {
    if (i < 0 || j < 0 || k < 0 || l < 0) return 0.0;
    auto u = [](int v) { return static_cast<std::size_t>(v); };
    // Tested from the outer level inwards, so an operand indexes only levels already found long
    // enough.
    if (u(i) >= p.size() || u(j) >= p[u(i)].size() || u(k) >= p[u(i)][u(j)].size() ||
        u(l) >= p[u(i)][u(j)][u(k)].size())
        return 0.0;
    return p[u(i)][u(j)][u(k)][u(l)];
}

// FWBB of a cell; 1 where it holds none.
double faktorWBB(int a, int g, int s, int age) {
    const D4& f = hh.FWBB;
    auto u = [](int v) { return static_cast<std::size_t>(v); };
    // Without a factor table every cell gets 1, which leaves the population unchanged.
    if (u(a) >= f.size() || u(g) >= f[u(a)].size() || u(s) >= f[u(a)][u(g)].size() ||
        u(age) >= f[u(a)][u(g)][u(s)].size())
        return 1.0;
    return f[u(a)][u(g)][u(s)][u(age)];
}

// Extents of a population array as its first area entry holds them.
struct Ausdehnung {
    int bg = 0, gg = 0, ag = 0;
};
Ausdehnung ausdehnung(const D4& p) {
    Ausdehnung a;
    // An empty array gives 0 for all three extents. The result goes into protocol lines and steers
    // no loop.
    if (p.empty()) return a;
    a.bg = static_cast<int>(p[0].size());
    if (!p[0].empty()) {
        a.gg = static_cast<int>(p[0][0].size());
        if (!p[0][0].empty()) a.ag = static_cast<int>(p[0][0][0].size());
    }
    return a;
}

// The line's text, when there is one, between quotes with its invisible bytes written out.
[[noreturn]] void hdoFehler(int zeile, const char* was, const std::string& text) {
    // There is no else: the second call is kept from running because hhFehler is relied on not to
    // return.
    if (text.empty()) hhFehler(512, "Quoten/hdo.csv Zeile %d: %s", zeile, was);
    hhFehler(512, "Quoten/hdo.csv Zeile %d: %s: \"%s\"", zeile, was, Zitat(visibleExcerpt(text)));
}

// A read error of the stream at line zeile.
[[noreturn]] void hdoLesefehler(int zeile, int err) {
    // An errno of 0 is reported as EIO, so the message names an error in that case too.
    hdoFehler(zeile, formatChecked("Lesefehler (%s)", std::strerror(err ? err : EIO)).c_str(), "");
}

// Six integers, each pair separated by one character, then only the line end.
bool sechsZahlen(const char* s, long v[6]) {
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            // The separator may be any character except a line end, so a short line cannot run on
            // past its end.
            if (*s == '\0' || *s == '\n' || *s == '\r') return false;
            ++s;
        }
        // strtol would skip blanks by itself; this test keeps the rule of one separator.
        // "1;2;3;4;5;6" passes, "1; 2;3;4;5;6" does not.
        if (!(*s == '-' || *s == '+' || (*s >= '0' && *s <= '9'))) return false;
        char* end = nullptr;
        errno = 0;
        v[i] = std::strtol(s, &end, 10);
        // The explicit bounds matter where long is wider than int: they make the later casts to
        // int lossless.
        if (end == s || errno == ERANGE || v[i] > 2147483647L || v[i] < -2147483647L) return false;
        s = end;
    }
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    return *s == '\0';
}

bool leer(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    return *s == '\0';
}

// Drops the line end so that a message quotes just the content of the line.
std::string ohneZeilenende(const char* s) {
    std::string t(s);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

// The computation of one year; the arrays live in b.
struct Jahr {
    // b, GEM and ZQ are references, so a Jahr must not outlive the caller's arrays. prognoseGebiet
    // fills the members by position; their order here must match that list.
    B2Felder& b;
    D4& GEM;
    const D4& ZQ;
    int n;
    // Filled in bevoelkerung. Until then all entries are -1 and jedesGebiet visits nothing.
    std::vector<int> typ;  // type index per area entry, -1 for inactive areas

    bool aktiv(int a) const { return typ[a] >= 0; }
    // kind picks the quota: 0 leads to ZPEZw, 1 to ZPEAZw, 2 to ZPP1a, 3 to ZPNg, 4 to ZPVg and 5
    // to ZP1. A cell that ZQ lacks reads as 0.
    double zq(int kind, int t, int g, int c) const { return zelle(ZQ, kind, t, g, c); }

    template <class F>
    void jedesGebiet(F f) {
        // f receives the area entry, which indexes the arrays of b, and the zero-based type, which
        // indexes the quotas.
        for (int a = 0; a < n; ++a)
            if (aktiv(a)) f(a, typ[a]);
    }

    void anlegen();
    void bevoelkerung(int year, int zqYear, const D4& HDSG, int hdsgYear);
    void sondergruppen(const D4& HDSG, int hdsgYear);
    void abschnittB21(int jahrIndex, D3& ZRHK);
    void kinder();
    void erziehende();
    void haushalteMitKindern(int jahrIndex, D3& ZRHK);
    void restB2();
    void abschnittB22();
    void abschnittB23();
    void abschnittB24();
};

void Jahr::anlegen() {
    auto nullen = [](auto& f, auto... e) {
        // dimensioniere keeps existing values, so without the clear last year's numbers would
        // survive and the steps that add with += would build on them.
        f.clear();
        dimensioniere(f, e..., 0.0);
    };
    nullen(b.B1, n, 2, 100);
    nullen(b.B1sum, n);
    nullen(b.ZPK, n, 2, 18);
    nullen(b.ZPKZ_Ew, n, 18);
    nullen(b.ZPKZi_Ewj, n, 18, 85);
    for (D2* f : {&b.ZPKZ_Ewg, &b.ZPEZw, &b.ZPEAZw, &b.ZPEPZw}) nullen(*f, n, J);
    for (D2* f : {&b.ZPEAZwf, &b.ZPEPZwf, &b.ZPEPZm}) nullen(*f, n, K);
    for (D1* f : {&b.ZPEA, &b.ZHEA, &b.ZPEZ, &b.ZFK, &b.ZH2, &b.ZPESs, &b.ZH2is, &b.ZH2z, &b.ZH2n, &b.ZH4, &b.ZH5})
        nullen(*f, n);
    nullen(b.QSH2i, 7);
    nullen(b.ZH2ib, n, 7);
    nullen(b.ZH2in, n, 7);
    for (D3* f : {&b.ZPES, &b.ZPE, &b.B1agg, &b.B2, &b.ZPP1a, &b.ZPP1b, &b.ZPP2, &b.ZPP3, &b.B3, &b.ZPN, &b.ZPN2,
                  &b.ZPN3, &b.ZPN4, &b.ZPV, &b.ZPV2, &b.ZPV3, &b.ZPV4, &b.B4, &b.ZP1, &b.ZPM2, &b.ZPM3, &b.ZPM4,
                  &b.ZPM5})
        nullen(*f, n, 2, K);
    nullen(b.ZPNg, n, 2, J);
    nullen(b.ZPVg, n, 2, J);
}

// Steps 1 to 8.
void Jahr::bevoelkerung(int year, int zqYear, const D4& HDSG, int hdsgYear) {
    const HhprogOptionen& o = *hhOpt;
    hhKapitel(hhProt, 2, "B2 %d", year);
    // Sum and extents are taken before GEM is resized, so the protocol line describes the data as
    // handed over.
    double total = summeBG(GEM);
    Ausdehnung x = ausdehnung(GEM);
    hhZeile(hhProt, "GEM: Jahr %d, %d Gebiet(e), %d BG, %d GG, %d AG, &Sigma; = %.2f", year,
            static_cast<int>(GEM.size()), x.bg, x.gg, x.ag, total);
    // Every later step reads the full extents; cells the file lacks are 0.
    dimensioniere(GEM, n, o.NBG, 2, 100, 0.0);
    // Clamped like the resize above, which turns a negative count into 0.
    const int nbg = o.NBG > 0 ? o.NBG : 0;
    if (o.LFWBB != 0) {
        double swbb = 0.0;
        for (int a = 0; a < n; ++a)
            for (int g = 0; g < nbg; ++g)
                for (int s = 0; s < 2; ++s)
                    for (int age = 0; age < 100; ++age) {
                        const double f = faktorWBB(a, g, s, age);
                        double& z = GEM[a][g][s][age];
                        // The gain is taken before the cell is scaled: 200 persons with factor
                        // 1.05 add 10 to swbb and become 210.
                        swbb += (f - 1.0) * z;
                        z *= f;
                    }
        if (o.Protokollumfang < 3) {
            hhZeile(hhProt, "%s = %.2f", Html(DD::getKey("hh_SWBB")), swbb);
        } else {
            hhZeile(hhProt, "Bev&ouml;lkerung aus GEM-Datei zus&auml;tzlich Wohnberechtigte Bev&ouml;lkerung %.2f:", swbb);
            protTabelle(GEM, "GEM", *G2T, "%.2f", "r", 1);
        }
    }
    hhZeile(hhProt, "Quote oder Indikator der Annahmesetzung ZQ: Jahr %d", zqYear);
    // The order matters: reading the table marks the types, markiereGebiete turns these into marks
    // of areas, and typ is filled from those. sondergruppen already loops over active areas and so
    // has to come after.
    leseHdoTabelle(b.hdoTabelle);
    markiereGebiete();
    for (int a = 0; a < n; ++a) typ[a] = gebietAktiv(a) ? G2T->typAn(a) - 1 : -1;
    sondergruppen(HDSG, hdsgYear);
    // Adds up the population groups. This runs after sondergruppen, so the special groups are no
    // longer contained in B1, on which the rest of the year builds.
    jedesGebiet([&](int a, int) {
        for (int g = 0; g < nbg; ++g)
            for (int s = 0; s < 2; ++s)
                for (int age = 0; age < 100; ++age) b.B1[a][s][age] += GEM[a][g][s][age];
        b.B1sum[a] = summe(b.B1[a]);
    });
    if (o.Protokollumfang >= 2) protTabelle(b.B1, "B1", G2T.get(), akLaufnummer, ak0plus, "%.2f", "%.15g", "r", 1);
    protTabelle(b.B1sum, "B1sum", G2T.get(), "%.2f", "%.15g", "r", 1);
}

// Step 7.
void Jahr::sondergruppen(const D4& HDSG, int hdsgYear) {
    const HhprogOptionen& o = *hhOpt;
    // DSG 1 treats HDSG as counts to subtract, DSG 2 as rates of the population; with other values
    // GEM stays as it is.
    if (o.DSG != 1 && o.DSG != 2) return;
    const int nbg = o.NBG > 0 ? o.NBG : 0;
    Ausdehnung x = ausdehnung(HDSG);
    const char* fwbb = o.LFWBB != 0 ? " * FWBB" : "";
    if (o.DSG == 1) {
        double total2 = summeBG(HDSG);
        hhZeile(hhProt, "HDSGA: Jahr %d, %d Gebiet(e), %d BG, %d GG, %d AG, &Sigma; = %.2f", hdsgYear,
                static_cast<int>(HDSG.size()), x.bg, x.gg, x.ag, total2);
        if (o.Protokollumfang >= 3) protTabelle(HDSG, "HDSGA", *G2T, "%.2f", "r", 1);
        jedesGebiet([&](int a, int) {
            for (int g = 0; g < nbg; ++g)
                for (int s = 0; s < 2; ++s)
                    for (int age = 0; age < 100; ++age) {
                        double& z = GEM[a][g][s][age];
                        z -= zelle(HDSG, a, g, s, age);
                        // The warning comes before the reset so that it shows the shortfall: 12
                        // persons less 15 are reported as -3 and then become 0.
                        if (z < 0.0) {
                            hhWarnung("Korrektur negative GEM %d %d %d %d = %g", G2T->schluesselAn(a), g + 1, s + 1,
                                      age, z);
                            z = 0.0;
                        }
                    }
        });
        if (o.Protokollumfang >= 3) {
            hhZeile(hhProt, "GEM%s - HDSGA:", fwbb);
            protTabelle(GEM, "GEM", *G2T, "%.2f", "r", 1);
        }
        return;
    }
    if (o.Protokollumfang >= 3) protTabelle(HDSG, "HDSGR", *G2T, "%.6f", "l", 0);
    // Called for its warning about population groups whose sum is 0; a sum of rates is not
    // printed.
    summeBG(HDSG);
    hhZeile(hhProt, "HDSGR: Jahr %d, %d Gebiet(e), %d BG, %d GG, %d AG", hdsgYear, static_cast<int>(HDSG.size()), x.bg,
            x.gg, x.ag);
    double sum = 0.0;
    jedesGebiet([&](int a, int) {
        for (int g = 0; g < nbg; ++g)
            for (int s = 0; s < 2; ++s)
                for (int age = 0; age < 100; ++age) {
                    double& z = GEM[a][g][s][age];
                    // With 200 persons and a rate of 0.05, d is 10, 190 remain in GEM, and sum
                    // collects the 10.
                    double d = z * zelle(HDSG, a, g, s, age);
                    z -= d;
                    sum += d;
                }
    });
    hhZeile(hhProt, "Summe demographische Sondergruppen %.2f", sum);
    if (o.Protokollumfang >= 3) {
        hhZeile(hhProt, "GEM%s abz&uuml;glich demographisch Sondergruppen (Raten):", fwbb);
        protTabelle(GEM, "GEM", *G2T, "%.2f", "r", 1);
    }
}

// Steps 10 to 13.
void Jahr::kinder() {
    const int jung = hhOpt->Jung;
    // Below 15 everyone counts as a child; from 15 to 17 the quota Q10 decides, its index being
    // age - 15. Of 100 persons aged 16, a quota of 0.9 makes 90 children.
    jedesGebiet([&](int a, int t) {
        for (int s = 0; s < 2; ++s)
            for (int age = 0; age < 18; ++age)
                b.ZPK[a][s][age] = age < 15 ? b.B1[a][s][age] : hh.Q10[t][s][age - 15] * b.B1[a][s][age];
    });
    protTabelle(b.ZPK, "ZPK", G2T.get(), akLaufnummer, ak0bis17, "%.2f", "%.15g", "r", 1);
    // From here on the sexes are added together; Q11 scales the children of each single age.
    jedesGebiet([&](int a, int t) {
        for (int age = 0; age < 18; ++age) b.ZPKZ_Ew[a][age] = (b.ZPK[a][0][age] + b.ZPK[a][1][age]) * hh.Q11[t][age];
    });
    protTabelle(b.ZPKZ_Ew, "ZPKZ_Ew", G2T.get(), ak0bis17, "%.2f", "%.15g", "r", 1);
    // Spreads the children of one age over 85 ages, j standing for age 15 + j, with QK as weights.
    jedesGebiet([&](int a, int t) {
        for (int age = 0; age < 18; ++age)
            for (int j = 0; j < 85; ++j) b.ZPKZi_Ewj[a][age][j] = hh.QK[t][age][j] * b.ZPKZ_Ew[a][age];
    });
    protTabelle(b.ZPKZi_Ewj, "ZPKZi_Ewj", nullptr, ak0bis17, ak15plus, "%.2f", "%.15g", "r", 1, Vertauscht::ja);
    // The trace needs protocol level 4 and an open protocol; the sums below are formed either way.
    const bool spur = stufe() >= 4 && hhProt;
    if (spur) std::fputs("<pre>", hhProt);
    jedesGebiet([&](int a, int) {
        for (int age = 0; age < 18; ++age)
            for (int j = 0; j < 85; ++j) {
                // With Jung = 35, j = 19 (age 34) falls into class 0 and j = 20 into class 1. The
                // printed class bounds come from akJung, so its boundary must have been set from
                // the same Jung.
                const int c = 15 + j >= jung ? 1 : 0;
                const double vorher = b.ZPKZ_Ewg[a][c], term = b.ZPKZi_Ewj[a][age][j];
                b.ZPKZ_Ewg[a][c] += term;
                if (spur && term != 0.0)
                    std::fputs(formatChecked("ZPKZ_Ewg[%d][%2d..%2d] += ZPKZi_Ewj[%d][%2d][%2d] (%.15g + %.15g = %.15g)\n",
                                             a, akJung.von(c), akJung.bis(c), a, age, 15 + j, vorher, term,
                                             b.ZPKZ_Ewg[a][c])
                                   .c_str(),
                               hhProt);
            }
    });
    if (spur) std::fputs("</pre>", hhProt);
    protTabelle(b.ZPKZ_Ewg, "ZPKZ_Ewg", G2T.get(), akJung, "%.2f", "%.15g", "r", 1);
}

// Steps 14 to 18.
void Jahr::erziehende() {
    jedesGebiet([&](int a, int t) {
        for (int c = 0; c < J; ++c) {
            // ZQ works as a divisor here: 180 children at a quota of 1.5 give 120 in ZPEZw.
            b.ZPEZw[a][c] = dividiere(b.ZPKZ_Ewg[a][c], zq(0, t, 1, c), 0.0, "ZPEZw[%d][%d]=ZPKZ_Ewg[a]/ZQ1[%d][%d]\n",
                                      a + 1, c + 1, c + 1, t + 1);
            b.ZPEAZw[a][c] = zq(1, t, 1, c) * b.ZPEZw[a][c];
            // Formed as a remainder, so that ZPEAZw and ZPEPZw together make up ZPEZw again.
            b.ZPEPZw[a][c] = b.ZPEZw[a][c] - b.ZPEAZw[a][c];
        }
        b.ZPEA[a] = dividiere(b.ZPEAZw[a][0] + b.ZPEAZw[a][1], hh.Q20[t], 0.0, "ZPEA[%d]=ZPEAZw.sum(%d)/Q20[%d]\n",
                              a + 1, a + 1, t + 1);
        b.ZHEA[a] = hh.Q21[t] * b.ZPEA[a];
    });
    const GebietTypTabelle* g = G2T.get();
    protTabelle(b.ZPEA, "ZPEA", g, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZHEA, "ZHEA", g, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZPEZw, "ZPEZw", g, akJung, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZPEAZw, "ZPEAZw", g, akJung, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZPEPZw, "ZPEPZw", g, akJung, "%.2f", "%.15g", "r", 1);
    jedesGebiet([&](int a, int t) {
        // Goes from two classes to three: the youngest is taken over, the upper one is split at
        // Alt. With 80 persons and Q12 = 0.95, 76 go to the middle class and 4 to the oldest. The
        // line for ZPEPZwf does the same with Q13.
        b.ZPEAZwf[a] = {b.ZPEAZw[a][0], hh.Q12[t] * b.ZPEAZw[a][1], (1.0 - hh.Q12[t]) * b.ZPEAZw[a][1]};
        b.ZPEPZwf[a] = {b.ZPEPZw[a][0], hh.Q13[t] * b.ZPEPZw[a][1], (1.0 - hh.Q13[t]) * b.ZPEPZw[a][1]};
    });
    protTabelle(b.ZPEAZwf, "ZPEAZwf", g, akJungAlt, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZPEPZwf, "ZPEPZwf", g, akJungAlt, "%.2f", "%.15g", "r", 1);
    jedesGebiet([&](int a, int t) {
        const D1& w = b.ZPEPZwf[a];
        // The women from Alt on add no partner to the youngest men's class.
        b.ZPEPZm[a][0] = hh.Q14[t][0] * w[0] + hh.Q15[t][0] * w[1];
        // w holds the women by class; Q14, Q15 and Q16 each spread one of these classes over the
        // men's classes.
        for (int c = 1; c < K; ++c) b.ZPEPZm[a][c] = hh.Q14[t][c] * w[0] + hh.Q15[t][c] * w[1] + hh.Q16[t][c] * w[2];
    });
    protTabelle(b.ZPEPZm, "ZPEPZm", g, akJungAlt, "%.2f", "%.15g", "r", 1);
    jedesGebiet([&](int a, int t) {
        // One value builds on the other: ZPEZ = 190 with Q17 = 0.95 gives ZFK = 200, ZH2 divides
        // that by Q18, and ZPESs keeps the difference of 10, which restB2 distributes over sex and
        // class.
        b.ZPEZ[a] = summe(b.ZPEPZw[a]) + summe(b.ZPEAZw[a]);
        b.ZFK[a] = dividiere(b.ZPEZ[a], hh.Q17[t], 0.0, "ZFK[%d]=ZPEZ[%d]/Q17[%d]\n", a + 1, a + 1, t + 1);
        b.ZH2[a] = dividiere(b.ZFK[a], hh.Q18[t], 0.0, "ZH2[%d]=ZFK[%d]/Q18[%d]\n", a + 1, a + 1, t + 1);
        b.ZPESs[a] = b.ZFK[a] - b.ZPEZ[a];
    });
    protTabelle(b.ZPEZ, "ZPEZ", g, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZFK, "ZFK", g, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZH2, "ZH2", g, "%.2f", "%.15g", "r", 1);
    protTabelle(b.ZPESs, "ZPESs", g, "%g", "%.15g", "l", 0);
    // Comes after the table, so the protocol shows ZPESs as it was computed.
    negativeAlsBetrag(b.ZPESs);
}

// Steps 19 to 24.
void Jahr::haushalteMitKindern(int jahrIndex, D3& ZRHK) {
    const bool zwei = stufe() >= 2;
    const GebietTypTabelle* g = G2T.get();
    // The eighth column of SH2i enters ZH2is alone; the distribution below uses the first seven,
    // for one to seven children.
    jedesGebiet([&](int a, int) { b.ZH2is[a] = b.ZH2[a] - hh.SH2i[a][7]; });
    if (zwei) protTabelle(b.ZH2is, "ZH2is", g, "%.2f", "%.15g", "r", 1);
    double gesamt = 0.0;
    // Column sums over all active areas, from which QSH2i becomes the common distribution for
    // areas without one of their own.
    D1 spalte(7, 0.0);
    jedesGebiet([&](int a, int) {
        for (int k = 0; k < 7; ++k) spalte[k] += hh.SH2i[a][k];
    });
    for (double v : spalte) gesamt += v;
    for (int k = 0; k < 7; ++k)
        b.QSH2i[k] = dividiere(spalte[k], gesamt, 0.0, "QSH2i[%d]=SH2i.spalte(%d)/SH2i.summe\n", k + 1, k + 1);
    if (zwei) protTabelle(b.QSH2i, "QSH2i", nullptr, "%.2f", "%.15g", "r", 0);
    jedesGebiet([&](int a, int) {
        double d = 0.0;
        for (int k = 0; k < 7; ++k) d += hh.SH2i[a][k];
        // Scales the area's own distribution to ZH2: 60, 30 and 10 households with ZH2 = 200
        // become 120, 60 and 20. If the seven counts add up to 0, the common distribution takes
        // their place, which also avoids dividing by 0.
        for (int k = 0; k < 7; ++k)
            b.ZH2ib[a][k] = d == 0.0 ? b.QSH2i[k] * b.ZH2[a] : hh.SH2i[a][k] * (b.ZH2[a] / d);
    });
    if (zwei) protTabelle(b.ZH2ib, "ZH2ib", g, ak1bis7, "%.2f", "%.15g", "r", 2);
    jedesGebiet([&](int a, int) {
        // ZH2z is the number of children to be reached, ZH2n the number the distribution implies:
        // 120, 60 and 20 households with one, two and three children hold 120 + 120 + 60 = 300.
        b.ZH2z[a] = summe(b.ZPK[a]) - hh.SPKV[a];
        double s = 0.0;
        for (int k = 0; k < 7; ++k) s += (k + 1) * b.ZH2ib[a][k];
        b.ZH2n[a] = s;
    });
    if (zwei) {
        protTabelle(b.ZH2n, "ZH2n", g, "%.2f", "%.15g", "r", 1);
        protTabelle(b.ZH2z, "ZH2z", g, "%.2f", "%.15g", "r", 1);
    }
    b.ZH2in = b.ZH2ib;
    hhZeile(hhProt, "Anpassung Struktur Anzahl Haushalte nach Kinderzahl an Zielwert Kinder");
    jedesGebiet([&](int a, int) {
        std::vector<double> nach(7, 0.0);
        AnpassungErgebnis r = anpassenKinderzahl(b.ZH2z[a], b.ZH2in[a], nach, 7);
        b.ZH2in[a] = nach;
        // A status other than 0 means the target was out of reach; the nearest distribution has
        // been stored all the same and the warning names what is missing.
        if (r.status != 0)
            hhWarnung("Gebiet %d (%d): Ziel: (%g-%g=%g), Rest %g", a, G2T->schluesselAn(a), b.ZH2z[a], b.ZH2n[a],
                      b.ZH2z[a] - b.ZH2n[a], r.rest);
    });
    const int yi = jahrIndex;
    jedesGebiet([&](int a, int) {
        // An area or year for which ZRHK has no room is passed over without a message.
        if (a >= static_cast<int>(ZRHK.size()) || yi < 0 || yi >= static_cast<int>(ZRHK[a].size())) return;
        D1& z = ZRHK[a][yi];
        for (int k = 0; k < 7 && k < static_cast<int>(z.size()); ++k) z[k] = b.ZH2in[a][k];
    });
    protTabelle(b.ZH2in, "ZH2in", g, ak1bis7, "%g", "%.15g", "r", 2);
}

// Steps 25 to 28.
void Jahr::restB2() {
    const GebietTypTabelle* g = G2T.get();
    jedesGebiet([&](int a, int t) {
        // Q19 distributes the one number per area over sex and class.
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < K; ++c) b.ZPES[a][s][c] = b.ZPESs[a] * hh.Q19[t][s][c];
    });
    protTabelle(b.ZPES, "ZPES", g, akLaufnummer, akJungAlt, "%g", "%.15g", "l", 0);
    negativeAlsBetrag(b.ZPES);
    jedesGebiet([&](int a, int) {
        D2& e = b.ZPE[a];
        // Starts from ZPES, already passed through negativeAlsBetrag, and adds the parents: women
        // in row 1, men in row 0.
        e = b.ZPES[a];
        // The youngest class can take ZPEZw directly, since it was not split; the next two lines
        // add the split parts.
        e[1][0] += b.ZPEZw[a][0];
        e[1][1] += b.ZPEAZwf[a][1] + b.ZPEPZwf[a][1];
        e[1][2] += b.ZPEPZwf[a][2] + b.ZPEAZwf[a][2];
        for (int c = 0; c < K; ++c) e[0][c] += b.ZPEPZm[a][c];
    });
    protTabelle(b.ZPE, "ZPE", g, akLaufnummer, akJungAlt, "%.2f", "%.15g", "r", 1);
    jedesGebiet([&](int a, int) {
        for (int s = 0; s < 2; ++s)
            for (int age = 0; age < 100; ++age) {
                unsigned c = 0;
                // Ages for which the scheme has no class are left out of B1agg.
                if (akJungAlt.index(age, &c) && c < static_cast<unsigned>(K)) b.B1agg[a][s][c] += b.B1[a][s][age];
            }
    });
    if (stufe() >= 2) protTabelle(b.B1agg, "B1agg", g, akLaufnummer, akJungAlt, "%.2f", "%.15g", "r", 1);
    double anzahl = 0.0, summeNeg = 0.0;
    jedesGebiet([&](int a, int) {
        for (int s = 0; s < 2; ++s) {
            // Children up to 17 are all taken from the youngest class, which fits only if Jung is
            // at least 18.
            b.B2[a][s][0] = b.B1agg[a][s][0] - (summe(b.ZPK[a][s]) + b.ZPE[a][s][0]);
            for (int c = 1; c < K; ++c) b.B2[a][s][c] = b.B1agg[a][s][c] - b.ZPE[a][s][c];
            for (double v : b.B2[a][s])
                if (v < 0.0) {
                    anzahl += 1.0;
                    // Subtracting a negative value makes summeNeg the positive total of the
                    // shortfall.
                    summeNeg -= v;
                }
        }
    });
    protTabelle(b.B2, "B2", g, akLaufnummer, akJungAlt, "%.2f", "%.15g", "r", 1);
    // B2 has already been printed with its negative cells; after the reset it is printed again, so
    // the protocol holds both states. B2.2 starts from the corrected one.
    if (anzahl > 0.0) {
        hhWarnung("%.0f negative Werte in B2 mit Summe %.15g auf Null gesetzt:", anzahl, summeNeg);
        for (D2& x : b.B2)
            for (D1& r : x)
                for (double& v : r)
                    if (v < 0.0) v = 0.0;
        protTabelle(b.B2, "B2", g, akLaufnummer, akJungAlt, "%.2f", "%.15g", "r", 1);
    }
}

void Jahr::abschnittB21(int jahrIndex, D3& ZRHK) {
    hhKapitel(hhProt, 3, "B2.1");
    // kinder supplies ZPK and the children by class, erziehende derives ZH2 and the parents from
    // them, and the last two steps read both. Another order would compute with the zeros of
    // anlegen.
    kinder();
    erziehende();
    haushalteMitKindern(jahrIndex, ZRHK);
    restB2();
}

// Persons in the sex-by-class tables of sections B2.2 to B2.4.
void tabelle(const D3& a, const char* name, const char* fmt = "%.2f", const char* css = "r",
             const Altersklasse& s = akJungAlt) {
    protTabelle(a, name, G2T.get(), akLaufnummer, s, fmt, "%.15g", css, 1);
}

void Jahr::abschnittB22() {
    hhKapitel(hhProt, 3, "B2.2");
    jedesGebiet([&](int a, int t) {
        // The women of ZPP1a come from B2 and a quota; the men follow from these women and not
        // from the men in B2.
        for (int c = 0; c < K; ++c) b.ZPP1a[a][1][c] = b.B2[a][1][c] * zq(2, t, 1, c);
        for (int m = 0; m < K; ++m) {
            double s = 0.0;
            // Q22m spreads the women of class c over the men's classes m: 50 women with weights
            // 0.8, 0.2 and 0 add 40 men to class 0 and 10 to class 1.
            for (int c = 0; c < K; ++c) s += b.ZPP1a[a][1][c] * hh.Q22m[t][c][m];
            b.ZPP1a[a][0][m] = s;
        }
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < K; ++c) {
                // Reads the part of Q26 where both sex indices are equal and adds up the classes
                // of the second person.
                double q = 0.0;
                for (int c2 = 0; c2 < K; ++c2) q += hh.Q26[t][g][c][g][c2];
                b.ZPP1b[a][g][c] = b.ZPP1a[a][g][c] * q;
            }
        for (int m = 0; m < K; ++m) {
            b.ZPP2[a][1][m] = b.ZPP1a[a][1][m] * hh.Q25[t][m];
            double s = 0.0;
            // Q25 is applied by the women's class before the spread to the men's classes, so the
            // men in ZPP2 belong to the same couples as the women.
            for (int c = 0; c < K; ++c) s += hh.Q22m[t][c][m] * b.ZPP1a[a][1][c] * hh.Q25[t][c];
            b.ZPP2[a][0][m] = s;
        }
        // ZPP3 is what ZPP2 leaves of both kinds of partners.
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < K; ++c)
                b.ZPP3[a][g][c] = b.ZPP1a[a][g][c] + b.ZPP1b[a][g][c] - b.ZPP2[a][g][c];
    });
    tabelle(b.ZPP1a, "ZPP1a");
    tabelle(b.ZPP1b, "ZPP1b");
    tabelle(b.ZPP2, "ZPP2");
    tabelle(b.ZPP3, "ZPP3");
    // All partners leave the remainder. As the men were derived from the women, a cell may turn
    // negative; it is not reset here.
    jedesGebiet([&](int a, int) {
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < K; ++c) b.B3[a][g][c] = b.B2[a][g][c] - (b.ZPP1a[a][g][c] + b.ZPP1b[a][g][c]);
    });
    tabelle(b.B3, "B3");
}

void Jahr::abschnittB23() {
    hhKapitel(hhProt, 3, "B2.3");
    jedesGebiet([&](int a, int t) {
        for (int g = 0; g < 2; ++g) {
            // The quota has two classes split at Jung, so the middle and oldest class are joined
            // for it.
            b.ZPNg[a][g][0] = b.B3[a][g][0] * zq(3, t, g, 0);
            b.ZPNg[a][g][1] = (b.B3[a][g][1] + b.B3[a][g][2]) * zq(3, t, g, 1);
        }
    });
    tabelle(b.ZPNg, "ZPNg", "%.2f", "r", akJung);
    jedesGebiet([&](int a, int t) {
        for (int g = 0; g < 2; ++g) {
            b.ZPN[a][g][0] = b.ZPNg[a][g][0];
            // Q32 splits the joined class again; the youngest class was passed on whole.
            b.ZPN[a][g][1] = b.ZPNg[a][g][1] * hh.Q32[t][g][1];
            b.ZPN[a][g][2] = b.ZPNg[a][g][1] * hh.Q32[t][g][2];
        }
    });
    tabelle(b.ZPN, "ZPN");
    jedesGebiet([&](int a, int t) {
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < K; ++c) {
                // ZPN2 to ZPN4 are three separate shares of the same ZPN; none is deducted from
                // another.
                b.ZPN2[a][g][c] = b.ZPN[a][g][c] * hh.QN2[t][g][c];
                b.ZPN3[a][g][c] = b.ZPN[a][g][c] * hh.QN3[t][g][c];
                b.ZPN4[a][g][c] = b.ZPN[a][g][c] * hh.QN4[t][g][c];
            }
    });
    tabelle(b.ZPN2, "ZPN2");
    tabelle(b.ZPN3, "ZPN3");
    tabelle(b.ZPN4, "ZPN4");
    jedesGebiet([&](int a, int t) {
        for (int g = 0; g < 2; ++g) {
            // This quota is split at Alt, so here the two younger classes are joined. It applies
            // to B3 as well, not to what ZPN leaves; B4 deducts both.
            b.ZPVg[a][g][0] = (b.B3[a][g][0] + b.B3[a][g][1]) * zq(4, t, g, 0);
            b.ZPVg[a][g][1] = b.B3[a][g][2] * zq(4, t, g, 1);
        }
    });
    tabelle(b.ZPVg, "ZPVg", "%.2f", "r", akAlt);
    jedesGebiet([&](int a, int t) {
        for (int g = 0; g < 2; ++g) {
            // Q34 divides the joined class into its two parts, while the oldest passes unchanged,
            // the reverse of the ZPN case.
            b.ZPV[a][g][0] = b.ZPVg[a][g][0] * hh.Q34[t][g][0];
            b.ZPV[a][g][1] = b.ZPVg[a][g][0] * hh.Q34[t][g][1];
            b.ZPV[a][g][2] = b.ZPVg[a][g][1];
        }
    });
    tabelle(b.ZPV, "ZPV");
    jedesGebiet([&](int a, int t) {
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < K; ++c) {
                b.ZPV2[a][g][c] = b.ZPV[a][g][c] * hh.QV2[t][g][c];
                b.ZPV3[a][g][c] = b.ZPV[a][g][c] * hh.QV3[t][g][c];
                b.ZPV4[a][g][c] = b.ZPV[a][g][c] * hh.QV4[t][g][c];
            }
    });
    tabelle(b.ZPV2, "ZPV2");
    tabelle(b.ZPV3, "ZPV3");
    tabelle(b.ZPV4, "ZPV4");
    jedesGebiet([&](int a, int t) { b.ZH4[a] = summe(b.ZPV4[a]) * hh.Q35[t]; });
    // B4 stays uncorrected: more persons taken out than remain give negative cells.
    jedesGebiet([&](int a, int) {
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < K; ++c) b.B4[a][g][c] = b.B3[a][g][c] - b.ZPN[a][g][c] - b.ZPV[a][g][c];
    });
    tabelle(b.B4, "B4");
}

void Jahr::abschnittB24() {
    hhKapitel(hhProt, 3, "B2.4");
    jedesGebiet([&](int a, int t) {
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < K; ++c) {
                b.ZP1[a][g][c] = b.B4[a][g][c] * zq(5, t, g, c);
                // What ZP1 leaves is shared out by type quotas that are the same for both sexes
                // and all classes: of 500 persons with a quota of 0.9, 450 go to ZP1, and QM2 =
                // 0.8 puts 40 of the other 50 into ZPM2.
                const double rest = b.B4[a][g][c] - b.ZP1[a][g][c];
                b.ZPM2[a][g][c] = rest * hh.QM2[t];
                b.ZPM3[a][g][c] = rest * hh.QM3[t];
                b.ZPM4[a][g][c] = rest * hh.QM4[t];
                b.ZPM5[a][g][c] = rest * hh.QM5[t];
            }
        // ZH5 turns the persons of ZPM5 into a number by a quota per type, as ZH4 does with ZPV4.
        b.ZH5[a] = summe(b.ZPM5[a]) * hh.Q8[t];
    });
    tabelle(b.ZP1, "ZP1", "%g", "l");
    tabelle(b.ZPM2, "ZPM2");
    tabelle(b.ZPM3, "ZPM3");
    tabelle(b.ZPM4, "ZPM4");
    tabelle(b.ZPM5, "ZPM5");
    protTabelle(b.ZH5, "ZH5", G2T.get(), "%.2f", "%.15g", "r", 1);
}

}  // namespace

// Moves households between neighbouring classes until the sum of (i + 1) * nach[i] equals ziel;
// their total number stays the same. One household moved by one class changes that sum by 1, so r
// is both the difference left and the number of moves still needed. Status 0 means reached, 1 that
// no household could move further, with the rest in r.
AnpassungErgebnis anpassenKinderzahl(double ziel, const std::vector<double>& von, std::vector<double>& nach, int n) {
    if (n <= 0) return {0, 0.0};
    // nach is enlarged if too short but not cut; classes missing in von count as 0.
    if (nach.size() < static_cast<std::size_t>(n)) nach.resize(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) nach[i] = i < static_cast<int>(von.size()) ? von[i] : 0.0;
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += (i + 1) * nach[i];
    const double d = ziel - s;
    if (d == 0.0) return {0, 0.0};
    const bool auf = d > 0.0;
    double r = auf ? d : -d;
    for (;;) {
        double m = 0.0;
        // m counts the households able to move: going up the top class cannot, going down the
        // lowest cannot.
        for (int i = auf ? 0 : 1; i < (auf ? n - 1 : n); ++i) m += nach[i];
        double x;
        if (m > r) {
            x = r;
            r = 0.0;
        } else {
            // If fewer can move than are needed, all of them go one class on and another pass
            // follows.
            x = m;
            r -= m;
        }
        // Everyone has arrived in the end class. Leaving here also keeps the next line from
        // dividing 0 by 0.
        if (x == 0.0) return {1, r};
        // Each class gives the same share. Target 310 with 120, 60 and 20 (sum 300) needs 10 moves
        // out of 180, a share of 1/18: 3.33 leave class 1 and 6.67 leave class 0, which ends at
        // 113.33, 63.33 and 23.33.
        const double anteil = x / m;
        if (auf) {
            // From the top down, so each class passes on what it held before this pass.
            for (int i = n - 2; i >= 0; --i) {
                const double weiter = nach[i] * anteil;
                nach[i] -= weiter;
                nach[i + 1] += weiter;
            }
        } else {
            // Downwards the order is reversed for the same reason: a class gives before it
            // receives.
            for (int i = 1; i < n; ++i) {
                const double weiter = nach[i] * anteil;
                nach[i] -= weiter;
                nach[i - 1] += weiter;
            }
        }
        // Written as a negation so that a NaN remainder ends the loop too.
        if (!(r > 0.0)) return {0, r};
    }
}

double summeBG(const D4& p) {
    // NBG sets how many groups are added; further groups in p are not counted.
    const int nbg = hhOpt->NBG;
    double total = 0.0;
    for (int bg = 0; bg < nbg; ++bg) {
        double s = 0.0;
        for (const D3& gebiet : p) {
            // An area with fewer groups adds nothing. With NBG = 2 and data for one group, the
            // second sum stays 0 and brings the warning.
            if (bg >= static_cast<int>(gebiet.size())) continue;
            for (const D1& alter : gebiet[bg])
                for (double v : alter) s += v;
        }
        if (s == 0.0)
            hhWarnung("Summe &uuml;ber BG %d ist Null: Option Bev&ouml;lkerungsgruppen %d passt nicht zu Differenzierung "
                      "der Datei\n",
                      bg + 1, nbg);
        total += s;
    }
    return total;
}

namespace {

// The rows of Quoten/hdo.csv into hdoTabelle, their types marked in typen.
void hdoTabelleLesen(I3& hdoTabelle, I1& typen) {
    const int maxTyp = G2T->maxTyp();
    // Emptied first, so rows the file does not give are 0. typen is only enlarged, and marks from
    // earlier reads stay.
    hdoTabelle.clear();
    dimensioniere(hdoTabelle, maxTyp, kHdoZeilenJeTyp, 4, 0);
    if (static_cast<int>(typen.size()) < maxTyp) dimensioniere(typen, maxTyp, 0);
    std::FILE* f = oeffneHhEingabe("Quoten", "hdo.csv");
    char buf[1025];  // 1023 characters, a line end counting as one, and a byte more
    int nr = 0, vorTyp = 0, zeile = 0;
    bool kopf = true;
    try {
        // The marks are looked at without seeking: a pipe reads as a file.
        if (!skipUtf8Bom(f) && startsWithUtf16Bom(f)) hdoFehler(1, "UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8", "");
        for (std::size_t n; (n = readTextLine(buf, sizeof buf, f)) > 0;) {
            // Counts comment and blank lines too, so that messages give the position in the file.
            ++nr;
            // A line the stream broke off is no line; a line end shows it whole.
            if (buf[n - 1] != '\n' && std::ferror(f)) hdoLesefehler(nr, errno);
            const std::size_t len = std::strlen(buf);
            // strlen stops at the first NUL, so a length other than n reveals one inside the line.
            if (len != n) hdoFehler(nr, "NUL-Byte in der Zeile", ohneZeilenende(buf));
            if (textLineLength(buf, n) > sizeof buf - 2)
                hdoFehler(nr, formatChecked("Zeile l\xc3\xa4nger als %zu Zeichen", sizeof buf - 2).c_str(),
                          ohneZeilenende(buf).substr(0, 80));
            // Comments are accepted only at the top. The first other line, even a blank one, ends
            // the header, and a later "#" line fails as not being six numbers.
            if (kopf && (buf[0] == '#' || (buf[0] == '"' && buf[1] == '#'))) continue;
            kopf = false;
            if (leer(buf)) continue;
            long v[6];
            if (!sechsZahlen(buf, v)) hdoFehler(nr, "erwartet sechs ganze Zahlen", ohneZeilenende(buf));
            const int typ = static_cast<int>(v[0]);
            if (typ < 1 || typ > maxTyp)
                hdoFehler(nr, formatChecked("Typ %d nicht im Bereich 1 .. %d", typ, maxTyp).c_str(), ohneZeilenende(buf));
            for (int k = 2; k < 6; ++k)
                if (v[k] < 0) hdoFehler(nr, "negative Anzahl", ohneZeilenende(buf));
            // The row restarts whenever the type changes, so the rows of a type belong together in
            // one block; a type that comes back later starts at row 0 again.
            if (typ != vorTyp) zeile = 0;
            vorTyp = typ;
            if (zeile >= kHdoZeilenJeTyp)
                hdoFehler(nr, formatChecked("mehr als %d Zeilen f\xc3\xbcr Typ %d", kHdoZeilenJeTyp, typ).c_str(),
                          ohneZeilenende(buf));
            // Columns three to six are stored. The second must be a number but is not used for
            // placing: the position within the type's block decides.
            for (int k = 0; k < 4; ++k) hdoTabelle[typ - 1][zeile][k] = static_cast<int>(v[k + 2]);
            typen[typ - 1] = 1;
            ++zeile;
        }
        // The loop ends in the same way at the end of the file and on a read error; this tells
        // them apart.
        if (std::ferror(f)) hdoLesefehler(nr + 1, errno);
        // Without a data line every area would be left out of the forecast.
        if (vorTyp == 0) throw std::runtime_error("Quoten/hdo.csv ohne Datenzeile (leer oder nur Kommentare)");
    } catch (...) {
        // Closes the file on the error path; the exception then goes on to the caller.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

}  // namespace

void leseHdoTabelle(I3& hdoTabelle) {
    hhZeile(hhProt, "%s <a href=\"../Quoten/hdo.csv\">hdo.csv</a>", Html(DD::getKey("hh_read")));
    hdoTabelleLesen(hdoTabelle, hh.typVorhanden);
}

void pruefeHdoTabelle() {
    // Local targets: the file goes through the same checks as in a real read, but the marks in hh
    // stay untouched.
    I3 tabelle;
    I1 typen;
    hdoTabelleLesen(tabelle, typen);
}

void markiereGebiete() {
    // Grows the marks without clearing them; below they are only set, so an area once marked stays
    // marked.
    if (static_cast<int>(hh.gebietVorhanden.size()) < G2T->anzahl()) dimensioniere(hh.gebietVorhanden, G2T->anzahl(), 0);
    for (int a = 0; a < G2T->anzahl(); ++a) {
        const int t = G2T->typAn(a) - 1;
        if (t < 0) {
            typIndex(a);  // its warning; such an area stays inactive
            continue;
        }
        if (t < static_cast<int>(hh.typVorhanden.size()) && hh.typVorhanden[t] == 1) hh.gebietVorhanden[a] = 1;
    }
}

bool gebietAktiv(int a) {
    // A negative a becomes a huge index here and fails the size test.
    const std::size_t i = static_cast<std::size_t>(a);
    return i < hh.gebietVorhanden.size() && hh.gebietVorhanden[i] == 1 && G2T->typAn(a) >= 1;
}

void prognoseGebiet(B2Felder& b, D4& GEM, int year, int jahrIndex, int zqYear, const D4& HDSG, int hdsgYear,
                    D3& ZRHK, const D4& ZQ) {
    // GEM is worked on in place: resized, scaled by FWBB and reduced by the special groups. The
    // caller gets it back changed, and a second run on it would apply those steps twice.
    Jahr j{b, GEM, ZQ, G2T->anzahl(), std::vector<int>(static_cast<std::size_t>(G2T->anzahl()), -1)};
    j.anlegen();
    j.bevoelkerung(year, zqYear, HDSG, hdsgYear);
    j.abschnittB21(jahrIndex, ZRHK);
    j.abschnittB22();
    j.abschnittB23();
    j.abschnittB24();
}
