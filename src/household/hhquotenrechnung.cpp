// Household quotas: sections B1.1 to B1.4 of the quota phase.
#include "household/hhquotenrechnung.h"

#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhtabelle.h"
#include "household/hhvorlage.h"
#include "report/dict.h"

namespace {

using std::size_t;

// Sums: "%d", css "r" (or "l"), with sums; quotas: "%g", dump "%.15g", css "l", without sums.
template <class A, class... S>
void zeigeSumme(const A& a, const char* name, const S&... s) {
    // With nullptr for the area table, rows are headed by the type number i + 1. The schemes in s
    // stand between that argument and the formats, so a caller passes them in the order of the
    // array indices that follow the type.
    protTabelle(a, name, nullptr, s..., "%d", "%d", "r", 1);
}
template <class A, class... S>
void zeigeSummeL(const A& a, const char* name, const S&... s) {
    protTabelle(a, name, nullptr, s..., "%d", "%d", "l", 1);
}
// A quota table, then the magnitude rule of tables without sums.
template <class A, class... S>
void quote(A& a, const char* name, const S&... s) {
    protTabelle(a, name, nullptr, s..., "%g", "%.15g", "l", 0);
    // Must stay after protTabelle. A negative cell marks a replaced quota: the page recognises it
    // by its sign, and q.csv gets the signed value. Only then does the array become positive for
    // later readers. Swapping the two lines would make replaced cells look like computed ones.
    negativeAlsBetrag(a);
}

int summeVon(const I1& a) { return ::summe(a); }
int summeVon(const I2& a) { return ::summe(a); }

// One-based number for message texts; the arrays themselves are indexed from zero. A warning about
// Q10[1][1][1] therefore means the cell [0][0][0].
int pos(size_t i) { return static_cast<int>(i) + 1; }

// The steps of the quota computation over the household sums in hh.
struct Quoten {
    // May be null: zqaZeilen then writes nothing, while the computation and the protocol run as
    // usual.
    std::FILE* zqa;
    int z02;
    // Number of area types, fixed when the object is built. The loops below use it as the bound
    // for each array indexed by type, so the arrays in hh must have at least this many rows by
    // then.
    size_t T = hh.typVorhanden.size();
    I1 SH2is;
    // Read once at construction, with 35 and 65 standing in when there are no options. They only
    // go into table calls as numbers; the division into age classes itself comes from akJung,
    // akJungAlt and akAlt.
    const int jung = hhOpt ? hhOpt->Jung : 35, alt = hhOpt ? hhOpt->Alt : 65;

    Quoten(std::FILE* f, int z) : zqa(f), z02(z) {}

    bool vorhanden(size_t t) const { return hh.typVorhanden[t] != 0; }
    template <class F>
    void jeTyp(F f) {
        // Calls f with the zero-based index of each type that is present. Cells of an absent type
        // are not touched, and no division is counted for it, so it does not distort the
        // percentages of the replacement reports.
        for (size_t t = 0; t < T; ++t)
            if (vorhanden(t)) f(t);
    }
    template <class Q>
    void zqaZeilen(const Q& q, int nr, int gg) {
        // Called after the quota table has been printed, so the template receives the magnitudes
        // and not the negative marks of replaced cells.
        if (zqa) schreibeZqa(zqa, z02, q, nr, gg);
    }
    void zqaZeilen(const D3& q, int nr) {
        if (zqa) schreibeZqa(zqa, z02, q, nr);
    }

    // SPKZ_Ew: children by the class of akJung of their mother's age.
    void kinderNachMutteralter() {
        for (size_t t = 0; t < T; ++t)
            for (size_t k = 0; k < hh.SPKZi_Ewj[t].size(); ++k)
                for (size_t j = 0; j < hh.SPKZi_Ewj[t][k].size(); ++j) {
                    // Index j stands for the single year of age 15 + j, so j = 20 is a mother aged
                    // 35. Ages for which akJung has no class are left out. The loop adds to
                    // SPKZ_Ew without clearing it, so a second call on the same sums would count
                    // each child twice.
                    unsigned c = 0;
                    if (akJung.index(15 + static_cast<int>(j), &c)) hh.SPKZ_Ew[t][c] += hh.SPKZi_Ewj[t][k][j];
                }
    }

    // SH2is: SH2 less the last class of SH2i of every area of the type.
    void haushalteOhneGrosseFamilien() {
        // Works on a copy, because SH2 itself is still needed as the divisor of Q18.
        SH2is = hh.SH2;
        for (int e = 0; e < G2T->anzahl(); ++e) {
            const int typ = G2T->typAn(e);
            // Types are numbered from 1. The lower test matters for typ 0, which would otherwise
            // turn into a huge index; areas with a type outside 1 to T are passed over. Several
            // areas can share a type, and each takes its last class off the same entry. SH2i needs
            // a non-empty row for each area of G2T, since back() on an empty row is undefined.
            if (typ >= 1 && static_cast<size_t>(typ) <= T)
                SH2is[static_cast<size_t>(typ - 1)] -= hh.SH2i[static_cast<size_t>(e)].back();
        }
    }

    // B1.1 1): persons and children.
    void kinderSummen() {
        // Apart from printing, this step fills SPKZ_Ew, SPEPZw, SFK and SH2is. The first three are
        // numerators or divisors in kinderQuoten and erziehendeQuoten, so it has to run before
        // both.
        hhKapitel(hhProt, 3, "B1.1");
        hhKapitel(hhProt, 4, "1)");
        zeigeSumme(hh.SP, "SP", akLaufnummer, ak15bis17);
        zeigeSumme(hh.SPK, "SPK", akLaufnummer, ak0bis17);
        protTabelle(hh.SPKV, "SPKV", G2T.get(), "%d", "%d", "r", 1);
        zeigeSumme(hh.SPKH2, "SPKH2", ak1bis5plus);
        zeigeSumme(hh.SPKZi_Ew, "SPKZi_Ew", ak0bis17);
        // Swapped output: the page has a row for each class of ak15plus and a column for each
        // class of ak0bis17, which keeps the table narrow. The array keeps its own index order.
        protTabelle(hh.SPKZi_Ewj, "SPKZi_Ewj", nullptr, ak0bis17, ak15plus, "%d", "%d", "r", 1, Vertauscht::ja);
        // Has to precede the next line, which prints SPKZ_Ew, and the computation of Q1, which
        // divides it.
        kinderNachMutteralter();
        zeigeSumme(hh.SPKZ_Ew, "SPKZ_Ew", akJung);
        zeigeSumme(hh.SPEZw, "SPEZw", akJungAlt);
        zeigeSumme(hh.SPEA, "SPEA");
        zeigeSumme(hh.SPEAB, "SPEAB");
        zeigeSumme(hh.SPEAZw, "SPEAZw", akJungAlt);
        // SPEPZw is what remains of SPEZw without SPEAZw, class by class: 10 less 4 leaves 6. It
        // runs over all types, present or not, and assigns, so repeating it does no harm. Q13 to
        // Q16 divide by these values.
        for (size_t t = 0; t < T; ++t)
            for (size_t k = 0; k < 3; ++k) hh.SPEPZw[t][k] = hh.SPEZw[t][k] - hh.SPEAZw[t][k];
        zeigeSumme(hh.SPEPZw, "SPEPZw", akJungAlt);
        protTabelle(hh.SPEPZm, "SPEPZm", nullptr, akJungAlt, akJungAlt, "%d", "%d", "r", 1, Vertauscht::nein);
        // SFK joins the three classes of SPEZw with all cells of SPES for both sexes. It is the
        // divisor of Q17 and the numerator of Q18.
        for (size_t t = 0; t < T; ++t) hh.SFK[t] = summeVon(hh.SPEZw[t]) + summeVon(hh.SPES[t]);
        zeigeSumme(hh.SFK, "SFK");
        zeigeSumme(hh.SH2, "SH2");
        protTabelle(hh.SH2i, "SH2i", G2T.get(), ak1bis8, "%d", "%d", "r", 1);
        haushalteOhneGrosseFamilien();
        // SH2is goes to the protocol only; no quota below is formed from it.
        zeigeSumme(SH2is, "SH2is");
        zeigeSumme(hh.SPES, "SPES", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPEH2, "SPEH2", akLaufnummer, akJungAlt, ak1bis5plus);
    }

    // B1.1 2): quotas of children and of persons bringing them up.
    void kinderQuoten() {
        hhKapitel(hhProt, 4, "2)");
        // Starts the counters at zero and switches to quiet mode. Single replacements are then
        // reported only from a certain protocol level on, and hhErsatzBericht gives one line per
        // group instead. Quiet mode lasts through the following sections until mehrpersonen ends
        // it.
        divReset(0);
        jeTyp([&](size_t t) {
            // SP holds the ages 15 to 17 as classes 0 to 2, whereas SPK is indexed by the age
            // itself, hence 15 + a. For a = 0 the cell SPK[t][s][15] is used, and the message
            // names it with the one-based index 16. The fallback -1 becomes the quota 1 once quote
            // has removed the sign.
            for (size_t s = 0; s < 2; ++s)
                for (size_t a = 0; a < 3; ++a)
                    hh.Q10[t][s][a] = dividiere(hh.SPK[t][s][15 + a], hh.SP[t][s][a], -1,
                                                "Q10[%d][%d][%d]=SPK[%d][%d][%d]/SP[%d][%d][%d]\n", pos(t), pos(s),
                                                pos(a), pos(t), pos(s), pos(15 + a), pos(t), pos(s), pos(a));
        });
        hhErsatzBericht("Q10");
        quote(hh.Q10, "Q10", akLaufnummer, ak15bis17);
        jeTyp([&](size_t t) {
            // The divisor adds both sexes of SPK at the same age, because SPKZi_Ew has no index
            // for sex.
            for (size_t k = 0; k < 18; ++k)
                hh.Q11[t][k] = dividiere(hh.SPKZi_Ew[t][k], hh.SPK[t][0][k] + hh.SPK[t][1][k], -1,
                                         "Q11[%d][%d]=SPKZi_Ew[%d][%d]/(SPK[%d][1][%d]+SPK[%d][2][%d])\n", pos(t),
                                         pos(k), pos(t), pos(k), pos(t), pos(k), pos(t), pos(k));
        });
        hhErsatzBericht("Q11");
        quote(hh.Q11, "Q11", ak0bis17);
        // Both follow-up steps reset the counters through their own reports, so each warning
        // covers just the quotas it names.
        kinderJeMutteralter();
        erziehendeJeAlter();
    }

    // QK: children by the single year of their mother's age.
    void kinderJeMutteralter() {
        // Without children of age k there is no distribution over the mothers' ages, so an even
        // one is used: with 4 classes each cell would get -0.25, and the magnitudes add up to 1.
        // The minus sign marks the cells as replaced.
        const double ersatz85 = -1.0 / ak15plus.anzahl();
        jeTyp([&](size_t t) {
            for (size_t k = 0; k < 18; ++k)
                for (size_t j = 0; j < hh.QK[t][k].size(); ++j)
                    hh.QK[t][k][j] = dividiere(hh.SPKZi_Ewj[t][k][j], hh.SPKZi_Ew[t][k], ersatz85,
                                               "QK[%d][%d][%d]=SPKZi_Ewj[%d][%d][%d]/SPKZi_Ew[%d][%d]\n", pos(t),
                                               pos(k), pos(j), pos(t), pos(k), pos(j), pos(t), pos(k));
        });
        hhErsatzBericht("QK");
        protTabelle(hh.QK, "QK", nullptr, ak0bis17, ak15plus, "%g", "%.15g", "l", 0, Vertauscht::ja);
        // The sign is dropped after printing, as in quote; the table is printed directly here
        // because quote has no parameter for the swapped form.
        negativeAlsBetrag(hh.QK);
    }

    // Q1, Q2, Q12, Q13: children and parents by the age of the mother.
    void erziehendeJeAlter() {
        jeTyp([&](size_t t) {
            const int p = pos(t);
            // akJung has two classes and akJungAlt three. The first class matches directly; the
            // second quota needs classes 1 and 2 of SPEZw together. With SPEZw of 4, 10 and 6 the
            // divisors are 4 and 16.
            hh.Q1[t][0] = dividiere(hh.SPKZ_Ew[t][0], hh.SPEZw[t][0], -1, "Q[%d][1]=SPKZ_Ew[%d][1]/SPEZw[%d][1]\n",
                                    p, p, p);
            hh.Q1[t][1] = dividiere(hh.SPKZ_Ew[t][1], hh.SPEZw[t][1] + hh.SPEZw[t][2], -1,
                                    "Q[%d][2]=SPKZ_Ew[%d][2]/(SPEZw.sum()-SPEZw[%d][1])\n", p, p, p);
        });
        hhErsatzBericht("Q1");
        quote(hh.Q1, "Q1", akJung);
        zqaZeilen(hh.Q1, 1, 2);
        jeTyp([&](size_t t) {
            const int p = pos(t);
            hh.Q2[t][0] = dividiere(hh.SPEAZw[t][0], hh.SPEZw[t][0], -1, "Q2[%d][1]=SPEAZw[%d][1]/SPEZw[%d][1]\n",
                                    p, p, p);
            // The message writes the merged classes as the sum less the first class, which is the
            // same amount as the two terms added here.
            hh.Q2[t][1] = dividiere(hh.SPEAZw[t][1] + hh.SPEAZw[t][2], hh.SPEZw[t][1] + hh.SPEZw[t][2], -1,
                                    "Q2[%d][%d]=(SPEAZw.sum(%d)-SPEAZw[%d][1])/(SPEZw.sum(%d)-SPEZw[%d][1])\n", p, 2,
                                    p, p, p, p);
        });
        hhErsatzBericht("Q2");
        quote(hh.Q2, "Q2", akJung);
        zqaZeilen(hh.Q2, 2, 2);
        jeTyp([&](size_t t) {
            const int p = pos(t);
            // Splits the persons above the youngest class: Q12 is the share of the middle class,
            // and the oldest class is the rest. With 30 and 10 persons it is 30/40 = 0.75. The
            // youngest class is in neither part.
            hh.Q12[t] = dividiere(hh.SPEAZw[t][1], hh.SPEAZw[t][1] + hh.SPEAZw[t][2], -1,
                                  "Q12[%d]=SPEAZw[%d][2]/(SPEAZw.sum(%d)-SPEAZw[%d][1])\n", p, p, p, p);
        });
        hhErsatzBericht("Q12");
        // The numbers after the 0 cannot be passed through quote, so table and sign removal are
        // called separately here. The middle class ends at alt - 1, that is 64 for alt = 65.
        protTabelle(hh.Q12, "Q12", nullptr, "%g", "%.15g", "l", 0, jung, alt - 1, jung);
        negativeAlsBetrag(hh.Q12);
        jeTyp([&](size_t t) {
            const int p = pos(t);
            // Same split as Q12, but over SPEPZw, the difference formed in kinderSummen.
            hh.Q13[t] = dividiere(hh.SPEPZw[t][1], hh.SPEPZw[t][1] + hh.SPEPZw[t][2], -1,
                                  "Q13[%d]=SPEPZw[%d][2]/(SPEPZw.sum(%d)-SPEPZw[%d][1])\n", p, p, p, p);
        });
        hhErsatzBericht("Q13");
        protTabelle(hh.Q13, "Q13", nullptr, "%g", "%.15g", "l", 0, jung, alt - 1, jung);
        negativeAlsBetrag(hh.Q13);
    }

    // Q14 .. Q21 in one pass over the types.
    void erziehendeQuoten() {
        jeTyp([&](size_t t) {
            const int p = pos(t);
            // The last index of SPEPZm is the class of SPEPZw and the middle one, m, is the class
            // being distributed. Q14, Q15 and Q16 thus each hold one column of SPEPZm over the
            // matching class total, for the youngest, middle and oldest class.
            for (size_t m = 0; m < 3; ++m) {
                const int q = pos(m);
                hh.Q14[t][m] = dividiere(hh.SPEPZm[t][m][0], hh.SPEPZw[t][0], -1,
                                         "Q14[%d][%d]=SPEPZm[%d][%d][1]/SPEPZw[%d][1]\n", p, q, p, q, p);
                hh.Q15[t][m] = dividiere(hh.SPEPZm[t][m][1], hh.SPEPZw[t][1], -1,
                                         "Q15[%d][%d]=SPEPZm[%d][%d][2]/SPEPZw[%d][2]\n", p, q, p, q, p);
                hh.Q16[t][m] = dividiere(hh.SPEPZm[t][m][2], hh.SPEPZw[t][2], -1,
                                         "Q16[%d][%d]=SPEPZm[%d][%d][3]/SPEPZw[%d][3]\n", p, q, p, q, p);
            }
            hh.Q17[t] = dividiere(summeVon(hh.SPEZw[t]), hh.SFK[t], -1, "Q17[%d]=SPEZwS[%d]/SFK[%d]\n", p, p, p);
            hh.Q18[t] = dividiere(hh.SFK[t], hh.SH2[t], -1, "Q18[%d]=SFK[%d]/SH2[%d]\n", p, p, p);
            // Total over both sexes and all classes, formed once per type, as all six cells of Q19
            // are shares of it.
            int spes = 0;
            for (const I1& z : hh.SPES[t]) spes += summeVon(z);
            for (size_t s = 0; s < 2; ++s)
                for (size_t k = 0; k < 3; ++k)
                    hh.Q19[t][s][k] = dividiere(hh.SPES[t][s][k], spes, -1,
                                                "Q19[%d][%d][%d]=SPES[%d][%d][%d]/SPES.sum(%d)\n", p, pos(s), pos(k), p,
                                                pos(s), pos(k), p);
            hh.Q20[t] = dividiere(summeVon(hh.SPEAZw[t]), hh.SPEA[t], -1, "Q20[%d]=SPEAZw.sum(%d)/SPEA[%d]\n", p, p, p);
            hh.Q21[t] = dividiere(hh.SPEAB[t], hh.SPEA[t], -1, "Q21[%d]=SPEAB[%d]/SPEA[%d]\n", p, p, p);
        });
        // One pass over the types computes all eight quotas, so their replacements can only be
        // reported as one count.
        hhErsatzBericht("Q14 bis Q21");
        protTabelle(hh.Q14, "Q14", nullptr, akJungAlt, "%g", "%.15g", "l", 0, jung, jung);
        negativeAlsBetrag(hh.Q14);
        protTabelle(hh.Q15, "Q15", nullptr, akJungAlt, "%g", "%.15g", "l", 0, jung, alt - 1, jung, alt - 1);
        negativeAlsBetrag(hh.Q15);
        protTabelle(hh.Q16, "Q16", nullptr, akJungAlt, "%g", "%.15g", "l", 0, alt, alt);
        negativeAlsBetrag(hh.Q16);
        quote(hh.Q17, "Q17");
        quote(hh.Q18, "Q18");
        quote(hh.Q19, "Q19", akLaufnummer, akJungAlt);
        quote(hh.Q20, "Q20");
        quote(hh.Q21, "Q21");
    }

    // B1.2: couples.
    void paare() {
        hhKapitel(hhProt, 3, "B1.2");
        hhKapitel(hhProt, 4, "1)");
        zeigeSumme(hh.SGw, "SGw", akJungAlt);
        zeigeSumme(hh.SPPwg, "SPPwg");
        zeigeSumme(hh.SPPw, "SPPw", akJungAlt);
        zeigeSumme(hh.SPPH3, "SPPH3", akLaufnummer, akJungAlt, ak1bis5plus);
        protTabelle(hh.SPPm, "SPPm", nullptr, akJungAlt, akJungAlt, "%d", "%d", "r", 1, Vertauscht::nein);
        zeigeSumme(hh.SPP2w, "SPP2w", akJungAlt);
        zeigeSumme(hh.SPP2H2, "SPP2H2", akLaufnummer, akJungAlt, ak1bis5plus);
        // The rest of SPPH3 after removing SPP2H2, cell by cell. It has to be formed before SPP3H3
        // is printed below; absent types keep what the array already holds.
        jeTyp([&](size_t t) {
            for (size_t s = 0; s < 2; ++s)
                for (size_t k = 0; k < 3; ++k)
                    for (size_t h = 0; h < 5; ++h)
                        hh.SPP3H3[t][s][k][h] = hh.SPPH3[t][s][k][h] - hh.SPP2H2[t][s][k][h];
        });
        zeigeSumme(hh.SPP3H3, "SPP3H3", akLaufnummer, akJungAlt, ak1bis5plus);
        zeigeSumme(hh.SPPgg, "SPPgg", akJungAlt);
        paarAlter();
        paarQuoten();
    }

    // Q26: couples with P03 8 by the ages of both, over the partners of their own age class.
    void paarAlter() {
        jeTyp([&](size_t t) {
            const int p = pos(t);
            for (size_t g = 0; g < 2; ++g)
                for (size_t i = 0; i < 3; ++i) {
                    // The divisor depends on the sex of the first person. For g = 1 it is SPPw of
                    // class i; for g = 0 it is row i of SPPm added over the classes of the other
                    // partner, as no separate total is read for that side. It stays the same for
                    // all six cells of the inner loops.
                    int nenner = hh.SPPw[t][i];
                    if (g == 0) nenner = summeVon(hh.SPPm[t][i]);
                    for (size_t j = 0; j < 2; ++j)
                        for (size_t k = 0; k < 3; ++k)
                            hh.Q26[t][g][i][j][k] = dividiere(
                                hh.SPPgg[t][g][i][j][k], nenner, 0,
                                "Q26[%d][%d][%d][%d][%d]=SPPgg[%d][%d][%d][%d][%d]/SPP%c[%d][%d]\n", p, pos(g), pos(i),
                                pos(j), pos(k), p, pos(g), pos(i), pos(j), pos(k), mwZeichen(static_cast<int>(g)), p,
                                pos(i));
                }
        });
    }

    // B1.2 2): Q3w, Q22m, Q25 (their report counts Q26 too).
    void paarQuoten() {
        hhKapitel(hhProt, 4, "2)");
        jeTyp([&](size_t t) {
            const int p = pos(t);
            for (size_t i = 0; i < 3; ++i) {
                const int q = pos(i);
                hh.Q3w[t][i] = dividiere(hh.SPPw[t][i], hh.SGw[t][i], -1, "Q3w[%d][%d]=SPPw[%d][%d]/SGw[%d][%d]\n", p,
                                         q, p, q, p, q);
                // The indices change places: Q22m has the class of SPPw first, SPPm has it last.
                // For one class i the cells distribute SPPw over the partner's classes, so 2, 6
                // and 2 out of 10 give 0.2, 0.6 and 0.2. If SPPw is empty, each class gets one
                // third.
                for (size_t m = 0; m < 3; ++m)
                    hh.Q22m[t][i][m] = dividiere(hh.SPPm[t][m][i], hh.SPPw[t][i], -1.0 / 3,
                                                 "Q22m[%d][%d][%d]=SPPm[%d][%d][%d]/SPPw[%d][%d]\n", p, q, pos(m), p,
                                                 pos(m), q, p, q);
                hh.Q25[t][i] = dividiere(hh.SPP2w[t][i], hh.SPPw[t][i], -1, "Q25[%d][%d]=SPP2w[%d][%d]/SPPw[%d][%d]\n",
                                         p, q, p, q, p, q);
            }
        });
        hhErsatzBericht("Q3w, Q22m, Q25");
        quote(hh.Q3w, "Q3w", akJungAlt);
        zqaZeilen(hh.Q3w, 3, 2);
        // Unswapped, so rows follow the first index of Q22m, the class of SPPw. In the SPPm table,
        // printed the same way, that class forms the columns.
        protTabelle(hh.Q22m, "Q22m", nullptr, akJungAlt, akJungAlt, "%g", "%.15g", "l", 0, Vertauscht::nein);
        negativeAlsBetrag(hh.Q22m);
        quote(hh.Q25, "Q25", akJungAlt);
        // Q26 has no cell shown as a magnitude: its fallback is 0.
        protTabelle(hh.Q26, "Q26", nullptr, akJungAlt, "%g", "%.15g", "l", 0);
    }

    // B1.3: descendants and ancestors.
    void verwandte() {
        hhKapitel(hhProt, 3, "B1.3");
        hhKapitel(hhProt, 4, "1)");
        zeigeSumme(hh.SPA, "SPA", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPNg, "SPNg", akLaufnummer, akJung);
        zeigeSumme(hh.SPN, "SPN", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPN2, "SPN2", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPN2H2, "SPN2H2", akLaufnummer, akJungAlt, ak1bis5plus);
        zeigeSumme(hh.SPN3, "SPN3", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPN3H3, "SPN3H3", akLaufnummer, akJungAlt, ak1bis5plus);
        zeigeSumme(hh.SPN4, "SPN4", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPN4H4, "SPN4H4", akLaufnummer, akJungAlt, ak1bis5plus);
        zeigeSumme(hh.SPVg, "SPVg", akLaufnummer, akJung);
        zeigeSumme(hh.SPV, "SPV", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPV2, "SPV2", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPV2H2, "SPV2H2", akLaufnummer, akJungAlt, ak1bis5plus);
        zeigeSumme(hh.SPV3, "SPV3", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPV3H3, "SPV3H3", akLaufnummer, akJungAlt, ak1bis5plus);
        zeigeSumme(hh.SPV4, "SPV4", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPV4H4, "SPV4H4", akLaufnummer, akJungAlt, ak1bis5plus);
        zeigeSumme(hh.SH4, "SH4");
        zeigeSumme(hh.SPV4S, "SPV4S");
        nachfahren();
        vorfahren();
    }

    // Ratio of three classes over a divisor per class: QN2 .. QV4 and Q6.
    void dreiKlassen(D3& q, const I3& z, const I3& n, size_t t, size_t s, const char* fmt) {
        // The format must take nine integers, three index triples for quota, numerator and divisor
        // in that order. The fallback suits quotas that share a divisor: where SPV has no persons
        // in a class, QV2, QV3 and QV4 become one third each and together 1.
        const int p = pos(t), g = pos(s);
        for (size_t k = 0; k < 3; ++k)
            q[t][s][k] = dividiere(z[t][s][k], n[t][s][k], -1.0 / 3, fmt, p, g, pos(k), p, g, pos(k), p, g, pos(k));
    }

    void nachfahren() {
        hhKapitel(hhProt, 4, "2a)");
        jeTyp([&](size_t t) {
            const int p = pos(t);
            for (size_t s = 0; s < 2; ++s) {
                const int g = pos(s);
                const I1& spn = hh.SPN[t][s];
                const I1& spa = hh.SPA[t][s];
                // Two classes of akJung against three of akJungAlt, as for Q1: the youngest class
                // stands alone, the middle and the oldest are added before dividing.
                hh.Q4[t][s][0] =
                    dividiere(spn[0], spa[0], -1, "Q4[%d][%d][1]=SPN[%d][%d][1]/SPA[%d][%d][1]\n", p, g, p, g, p, g);
                hh.Q4[t][s][1] = dividiere(spn[1] + spn[2], spa[1] + spa[2], -1,
                                           "Q4[%d][%d][2]=(SPN[%d][%d][2]+SPN[%d][%d][3])/(SPA[%d][%d][2]+SPA[%d][%d][3])\n",
                                           p, g, p, g, p, g, p, g, p, g);
                for (size_t k = 0; k < 3; ++k) {
                    const int c = pos(k);
                    // All three classes are divided by the second class of SPNg, also k = 0, which
                    // is why the protocol line printed before the table declares the lowest class
                    // as not used further.
                    hh.Q32[t][s][k] = dividiere(spn[k], hh.SPNg[t][s][1], -1.0 / 3,
                                                "Q32[%d][%d][%d]=SPN [%d][%d][%d]/SPNg[%d][%d][2]\n", p, g, c, p, g, c,
                                                p, g);
                    // QN2, QN3 and QN4 split the same SPN cell. If it is empty, each gets one
                    // third, so the three magnitudes again add up to 1.
                    hh.QN2[t][s][k] = dividiere(hh.SPN2[t][s][k], spn[k], -1.0 / 3,
                                                "QN2[%d][%d][%d]=SPN2[%d][%d][%d]/SPN [%d][%d][%d]\n", p, g, c, p, g, c,
                                                p, g, c);
                    hh.QN3[t][s][k] = dividiere(hh.SPN3[t][s][k], spn[k], -1.0 / 3,
                                                "QN3[%d][%d][%d]=SPN3[%d][%d][%d]/SPN [%d][%d][%d]\n", p, g, c, p, g, c,
                                                p, g, c);
                    hh.QN4[t][s][k] = dividiere(hh.SPN4[t][s][k], spn[k], -1.0 / 3,
                                                "QN4[%d][%d][%d]=SPN4[%d][%d][%d]/SPN [%d][%d][%d]\n", p, g, c, p, g, c,
                                                p, g, c);
                }
            }
        });
        hhErsatzBericht("Q4 bis QN4");
        quote(hh.Q4, "Q4", akLaufnummer, akJung);
        zqaZeilen(hh.Q4, 4);
        // Needs its own level test: the table below suppresses itself when the protocol is off,
        // but hhZeile would still write this remark.
        if (hhProtokollumfang() > 0) hhZeile(hhProt, "Unterste Altersklasse von Q32 wird nicht weiter benutzt:");
        protTabelle(hh.Q32, "Q32", nullptr, akLaufnummer, akJungAlt, "%g", "%.15g", "l", 0, jung);
        negativeAlsBetrag(hh.Q32);
        quote(hh.QN2, "QN2", akLaufnummer, akJungAlt);
        quote(hh.QN3, "QN3", akLaufnummer, akJungAlt);
        quote(hh.QN4, "QN4", akLaufnummer, akJungAlt);
    }

    void vorfahren() {
        hhKapitel(hhProt, 4, "3a)");
        // Does not go through jeTyp, because Q35 is formed for every type. The inner loop carries
        // the presence test instead. An absent type with zero sums thus gets Q35 = 1 and counts as
        // a replacement in the report.
        for (size_t t = 0; t < T; ++t) {
            const int p = pos(t);
            for (size_t s = 0; vorhanden(t) && s < 2; ++s) {
                const int g = pos(s);
                const I1& spv = hh.SPV[t][s];
                const I1& spa = hh.SPA[t][s];
                // Here the classes are merged the other way round than for Q4: akAlt joins the
                // youngest and middle class and leaves the oldest alone.
                hh.Q5[t][s][0] = dividiere(spv[0] + spv[1], spa[0] + spa[1], -1,
                                           "Q5[%d][%d][1]=(SPV[%d][%d][1]+SPV[%d][%d][2])/(SPA[%d][%d][1]+SPA[%d][%d][2])\n",
                                           p, g, p, g, p, g, p, g, p, g);
                hh.Q5[t][s][1] =
                    dividiere(spv[2], spa[2], -1, "Q5[%d][%d][2]=SPV[%d][%d][3]/SPA[%d][%d][3]\n", p, g, p, g, p, g);
                // Splits the merged lower class of Q5 into its two parts: 3 and 9 persons give
                // 0.25 and 0.75. With nobody in either, both get one half. The third class has no
                // share and is not written here.
                for (size_t c = 0; c < 2; ++c)
                    hh.Q34[t][s][c] = dividiere(spv[c], spv[0] + spv[1], -0.5, "Q34[%d][%d][%d]=SPV [%d][%d][%d]/Nenner\n",
                                                p, g, pos(c), p, g, pos(c));
                dreiKlassen(hh.QV2, hh.SPV2, hh.SPV, t, s, "QV2[%d][%d][%d]=SPV2[%d][%d][%d]/SPV [%d][%d][%d]\n");
                dreiKlassen(hh.QV3, hh.SPV3, hh.SPV, t, s, "QV3[%d][%d][%d]=SPV3[%d][%d][%d]/SPV [%d][%d][%d]\n");
                dreiKlassen(hh.QV4, hh.SPV4, hh.SPV, t, s, "QV4[%d][%d][%d]=SPV4[%d][%d][%d]/SPV [%d][%d][%d]\n");
            }
            // The fallback is positive, so page and q.csv show a replaced Q35 like a computed 1;
            // only the warnings and the replacement count reveal it.
            hh.Q35[t] = dividiere(hh.SH4[t], hh.SPV4S[t], 1, "Q35[%d]=SH4[%d]/SPV4S[%d]\n", p, p, p);
        }
        hhErsatzBericht("Q5 bis Q35");
        quote(hh.Q5, "Q5", akLaufnummer, akAlt);
        zqaZeilen(hh.Q5, 5);
        protTabelle(hh.Q34, "Q34", nullptr, akLaufnummer, akJungAlt, "%g", "%.15g", "l", 0, alt);
        negativeAlsBetrag(hh.Q34);
        quote(hh.QV2, "QV2", akLaufnummer, akJungAlt);
        quote(hh.QV3, "QV3", akLaufnummer, akJungAlt);
        quote(hh.QV4, "QV4", akLaufnummer, akJungAlt);
        quote(hh.Q35, "Q35");
    }

    // B1.4: one-person and multi-person households.
    void mehrpersonen() {
        hhKapitel(hhProt, 3, "B1.4");
        hhKapitel(hhProt, 4, "1)");
        zeigeSumme(hh.SP1, "SP1", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPOB, "SPOB", akLaufnummer, akJungAlt);
        zeigeSumme(hh.SPM, "SPM");
        zeigeSumme(hh.SPM2, "SPM2");
        zeigeSummeL(hh.SPM2H2, "SPM2H2", ak1bis5plus);
        zeigeSumme(hh.SPM3, "SPM3");
        zeigeSummeL(hh.SPM3H3, "SPM3H3", ak1bis5plus);
        zeigeSumme(hh.SPM4, "SPM4");
        zeigeSummeL(hh.SPM4H4, "SPM4H4", ak1bis5plus);
        zeigeSumme(hh.SPM5, "SPM5");
        zeigeSummeL(hh.SPM5H5, "SPM5H5", ak1bis5plus);
        zeigeSumme(hh.SH5, "SH5");
        zeigeSumme(hh.SP50, "SP50");
        zeigeSumme(hh.SH50, "SH50");
        hhKapitel(hhProt, 4, "2)");
        jeTyp([&](size_t t) {
            const int p = pos(t);
            for (size_t s = 0; s < 2; ++s)
                dreiKlassen(hh.Q6, hh.SP1, hh.SPOB, t, s, "Q6[%d][%d][%d]=SP1[%d][%d][%d]/SPOB[%d][%d][%d]\n");
            // As with Q35, the positive fallback 1 leaves no mark in the tables from here to Q50.
            hh.QM2[t] = dividiere(hh.SPM2[t], hh.SPM[t], 1, "QM2[%d]=SPM2[%d]/SPM[%d]\n", p, p, p);
            hh.QM3[t] = dividiere(hh.SPM3[t], hh.SPM[t], 1, "QM3[%d]=SPM3[%d]/SPM[%d]\n", p, p, p);
            hh.QM4[t] = dividiere(hh.SPM4[t], hh.SPM[t], 1, "QM4[%d]=SPM4[%d]/SPM[%d]\n", p, p, p);
            hh.QM5[t] = dividiere(hh.SPM5[t], hh.SPM[t], 1, "QM5[%d]=SPM5[%d]/SPM[%d]\n", p, p, p);
            hh.Q8[t] = dividiere(hh.SH5[t], hh.SPM5[t], 1, "Q8[%d]=SH5[%d]/SPM5[%d]\n", p, p, p);
            hh.Q50[t] = dividiere(hh.SP50[t], hh.SH50[t], 1, "Q50[%d]=SP50[%d]/SH50[%d]\n", p, p, p);
        });
        hhErsatzBericht("Q6 bis Q50");
        // Ends the quiet mode that kinderQuoten began, so that later divisions report each
        // replacement again. It has to follow the report, since it clears the counters the report
        // reads.
        divReset(1);
        quote(hh.Q6, "Q6", akLaufnummer, akJungAlt);
        zqaZeilen(hh.Q6, 6);
        quote(hh.QM2, "QM2");
        quote(hh.QM3, "QM3");
        quote(hh.QM4, "QM4");
        quote(hh.QM5, "QM5");
        quote(hh.Q8, "Q8");
        quote(hh.Q50, "Q50");
    }
};

}  // namespace

void hhErsatzBericht(const char* name) {
    // Both counts cover the divisions since the last reset. With 3 replaced and 57 normal ones the
    // warning states 3 of 60, or 5 percent. The test for ersetzt > 0 also keeps the percentage
    // from dividing by zero. The reset runs even without a warning, so that the next group starts
    // at zero.
    const int ersetzt = anzahlErsetzt(), alle = anzahlErsetzt() + anzahlGeteilt();
    if (ersetzt > 0) hhWarnung(DD::getKey("hh_replace_value"), ersetzt, alle, 100.0 * ersetzt / alle, name);
    divReset(0);
}

void berechneQuotenAbschnitte(std::FILE* zqa, int z02) {
    // The order is binding: kinderSummen supplies derived sums to the two steps after it,
    // kinderQuoten turns quiet mode on, and mehrpersonen turns it off at the end.
    Quoten q{zqa, z02};
    q.kinderSummen();
    q.kinderQuoten();
    q.erziehendeQuoten();
    q.paare();
    q.verwandte();
    q.mehrpersonen();
}
