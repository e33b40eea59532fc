// Sections B2.5 (accounts) and B2.6 (households by size) of the per-area year.
#include "household/hhkonto.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/svd.h"
#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhtabelle.h"
#include "report/dict.h"
#include "report/html.h"

namespace {

// A null file is skipped, so callers need not test whether a page or file was opened.
void put(std::FILE* f, const std::string& s) {
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

const char* dd(const char* key) { return DD::getKey(key); }

double summe2(const D2& a) {
    double s = 0;
    for (const D1& x : a) s += summeWerte(x.data(), x.size());
    return s;
}

// Appends a [sex][class] array: sex from the last to the first, classes ascending.
void flachAnhaengen(std::vector<double>& ziel, const D2& a) {
    // The test reads g before lowering it, so the unsigned counter stops after 0 instead of
    // wrapping. {{1,2,3},{4,5,6}} is appended as 4,5,6,1,2,3.
    for (std::size_t g = a.size(); g-- > 0;)
        for (double v : a[g]) ziel.push_back(v);
}

// Frees the arrays of one estimation when it ends.
struct Arbeit {
    TableDims dims;
    TableData tabelle, kopie;
    SVDData svd;
    // Each flag is set right after its allocation succeeded, so an early return releases exactly
    // what exists. dims must keep its values until then, because freeing reads it for the caller's
    // allocations nowhere else.
    bool hatTabelle = false, hatKopie = false, hatSvd = false;
    ~Arbeit() {
        if (hatTabelle) freeTableData(&tabelle);
        if (hatKopie) freeTableData(&kopie);
        if (hatSvd) freeSVDData(&svd);
    }
};

// The account of one area (the table of its page) and its rows of person.csv.
class Konto {
public:
    Konto(const B2Felder& b, int a, int year, const char* typFormat, CsvZeile& person)
        : b_(b), a_(static_cast<std::size_t>(a)), year_(year), typFormat_(typFormat), person_(person) {}

    std::string tabelle(const double zh[5]);

private:
    // One row of person.csv: w1 to w5 belong to the columns 1 to 5 of the page's table, and 0
    // stands where the page has an empty cell.
    void fuenf(int pdo, int g, int c, double w1, double w2, double w3, double w4, double w5) {
        schreibeFuenfZeilen(person_, year_, static_cast<int>(a_), typFormat_, pdo, g, c, w1, w2, w3, w4, w5);
    }
    // Row heading for a block of two sexes by three classes. The label spans 6 rows and is written
    // at g 0, c 0; the sex spans 3 rows and is written at c 0. Callers must therefore run g
    // outside and c inside, both ascending.
    static std::string kopf(const char* key, int span, int g, int c) {
        std::string s;
        if (g == 0 && c == 0) s += formatChecked("<td colspan=%d rowspan=%d>%s</td>", span, 6, dd(key));
        if (c == 0) s += formatChecked("<td rowspan=%d>%c</td>", 3, mwZeichen(g));
        s += formatChecked("<td class=r>%d..%d</td>", akJungAlt.von(c), akJungAlt.bis(c));
        return s;
    }
    double w(const D3& f, int g, int c) const { return f[a_][static_cast<std::size_t>(g)][static_cast<std::size_t>(c)]; }

    const B2Felder& b_;
    std::size_t a_;
    int year_;
    const char* typFormat_;
    CsvZeile& person_;
};

// Builds the page table and writes the matching person.csv rows in the same pass, so calling it
// twice would duplicate those rows. The closing table tag is left to the caller.
std::string Konto::tabelle(const double zh[5]) {
    const std::size_t a = a_;
    std::string t = formatChecked(
        "<table>\n<tr><td colspan=4 rowspan=6>%s</td><td colspan=5>%s</td><td rowspan=6>%s</td></tr>\n<tr><td>1</td><td>"
        "2</td><td>3</td><td>4</td><td>5</td></tr>\n<tr><td rowspan=4>%s</td><td colspan=4>%s</td></tr>\n<tr><td "
        "rowspan=3>%s</td><td colspan=3>%s</td></tr>\n<tr><td rowspan=2>%s</td><td colspan=2>%s</td></tr>\n<tr><td>%s</"
        "td><td>%s</td></tr>\n",
        dd("hh_t1_1"), dd("hh_t1_2"), dd("hh_t1_3"), dd("hh_t3_1"), dd("hh_t3_2"), dd("hh_t4_1"), dd("hh_t4_2"),
        dd("hh_t5_1"), dd("hh_t5_2"), dd("hh_t6_1"), dd("hh_t6_2"));
    const double kinder = summe2(b_.ZPK[a]);
    // The group cell spans 8 rows: this one, six for ZPE and the line with zh[1]. Adding or
    // dropping a row means changing the span.
    t += formatChecked("<tr><td rowspan=8>%s</td><td colspan=3>%s</td><td>&nbsp;</td><td class=r>%.2f</td><td>&nbsp;</"
                       "td><td>&nbsp;</td><td>&nbsp;</td><td class=r>%.2f</td></tr>\n",
                       dd("hh_t7_1"), dd("hh_t7_2"), kinder, kinder);
    // Sums the rows above the PDO 7 line as they are written, for the comparison in the last but
    // one row.
    double S = kinder;
    // The page shows the children as one number, while person.csv gets them by sex with class 0.
    for (int g = 0; g < 2; ++g) {
        const D1& k = b_.ZPK[a][static_cast<std::size_t>(g)];
        fuenf(1, g, 0, 0, summeWerte(k.data(), k.size()), 0, 0, 0);
    }
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 3; ++c) {
            const double e = w(b_.ZPE, g, c);
            t += "<tr>" + kopf("hh_t8_1", 1, g, c) +
                 formatChecked("<td>&nbsp;</td><td class=r>%.2f</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td "
                               "class=r>%.2f</td></tr>\n",
                               e, e);
            S += e;
            fuenf(2, g, c, 0, e, 0, 0, 0);
        }
    // zh[1] is only shown; it enters neither S nor the column sums p.
    t += formatChecked("<tr><td colspan=3>%s</td><td>&nbsp;</td><td class=r>*%.2f</td><td>&nbsp;</td><td>&nbsp;</"
                       "td><td>&nbsp;</td><td>&nbsp;</td></tr>\n",
                       dd("hh_t9_1"), zh[1]);
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 3; ++c) {
            const double p2 = w(b_.ZPP2, g, c), p3 = w(b_.ZPP3, g, c);
            t += "<tr>" + kopf("hh_t10_1", 2, g, c) +
                 formatChecked("<td>&nbsp;</td><td class=r>%.2f</td><td class=r>%s%.2f</td><td>&nbsp;</td><td>&nbsp;</"
                               "td><td class=r>%.2f</td></tr>\n",
                               p2, g == 0 ? " " : "*", p3, p2 + p3);
            S += p2 + p3;
            fuenf(3, g, c, 0, p2, p3, 0, 0);
        }
    // Writes the 2 by 3 rows of one PDO with values in the columns 2, 3 and 4, and adds them to S.
    // A non-null gruppe opens the outer label cell. Its 13 rows are the six of PDO 4, the six of
    // PDO 5 from the second call and the line with zh[3], so the second call passes null.
    auto dreier = [&](int pdo, const char* key, const D3& f2, const D3& f3, const D3& f4, const char* gruppe) {
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < 3; ++c) {
                const double x2 = w(f2, g, c), x3 = w(f3, g, c), x4 = w(f4, g, c);
                t += "<tr>";
                if (gruppe && g == 0 && c == 0) t += formatChecked("<td rowspan=\"%d\">%s</td>", 13, dd(gruppe));
                t += kopf(key, 1, g, c) +
                     formatChecked("<td>&nbsp;</td><td class=r>%.2f</td><td class=r>%.2f</td><td class=r>%.2f</"
                                   "td><td>&nbsp;</td><td class=r>%.2f</td></tr>\n",
                                   x2, x3, x4, x2 + x3 + x4);
                S += x2 + x3 + x4;
                fuenf(pdo, g, c, 0, x2, x3, x4, 0);
            }
    };
    dreier(4, "hh_t11_2", b_.ZPN2, b_.ZPN3, b_.ZPN4, "hh_t11_1");
    dreier(5, "hh_t12_1", b_.ZPV2, b_.ZPV3, b_.ZPV4, nullptr);
    t += formatChecked("<tr><td colspan=3>%s</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td class=r>*%.2f</"
                       "td><td>&nbsp;</td><td>&nbsp;</td></tr>\n",
                       dd("hh_t13_1"), zh[3]);
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 3; ++c) {
            const double p1 = w(b_.ZP1, g, c);
            t += "<tr>";
            // Spans 8 rows: six for ZP1, the line with m2 to m5 and the line with zh[4].
            if (g == 0 && c == 0) t += formatChecked("<td rowspan=\"%d\">%s</td>", 8, dd("hh_t14_1"));
            t += kopf("hh_t14_2", 1, g, c) +
                 formatChecked("<td class=r>*%.2f</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td "
                               "class=r>%.2f</td></tr>\n",
                               p1, p1);
            S += p1;
            fuenf(6, g, c, p1, 0, 0, 0, 0);
        }
    const double m2 = summe2(b_.ZPM2[a]), m3 = summe2(b_.ZPM3[a]), m4 = summe2(b_.ZPM4[a]), m5 = summe2(b_.ZPM5[a]);
    // Kept apart from S because this group has a single line on the page; the two are added for
    // the check below.
    const double T = m2 + m3 + m4 + m5;
    t += formatChecked("<tr><td colspan=3>%s</td>\n<td>&nbsp;</td><td class=r>%.2f</td><td class=r>%.2f</td><td "
                       "class=r>%.2f</td><td class=r>%.2f</td><td class=r>%.2f</td></tr>\n",
                       dd("hh_t15_1"), m2, m3, m4, m5, T);
    // person.csv still gets the group by sex and class, although the page shows totals.
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 3; ++c)
            fuenf(7, g, c, 0, w(b_.ZPM2, g, c), w(b_.ZPM3, g, c), w(b_.ZPM4, g, c), w(b_.ZPM5, g, c));
    t += formatChecked("<tr><td colspan=3>%s</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td "
                       "class=r>*%.2f</td><td>&nbsp;</td></tr>\n",
                       dd("hh_t16_1"), zh[4]);
    // The same persons added up by column instead of by row. S + T and the sum of p are printed
    // side by side as S and Z; with fields of 2 by 3 cells they agree up to rounding, so a
    // difference shows a row or a field that was left out of one of them.
    const double p[5] = {
        summe2(b_.ZP1[a]),
        summe2(b_.ZPE[a]) + kinder + summe2(b_.ZPP2[a]) + summe2(b_.ZPN2[a]) + summe2(b_.ZPV2[a]) + m2,
        summe2(b_.ZPN3[a]) + summe2(b_.ZPP3[a]) + summe2(b_.ZPV3[a]) + m3,
        summe2(b_.ZPV4[a]) + summe2(b_.ZPN4[a]) + m4,
        m5,
    };
    t += formatChecked("<tr>\n<td colspan=4>%s</td>\n<td class=r>%.2f<br>&nbsp;</td>\n<td class=r>%.2f<br>ohne "
                       "*</td>\n<td class=r>%.2f<br>&nbsp;</td>\n<td class=r>%.2f<br>ohne *</td>\n<td class=r>%.2f<br>ohne "
                       "*</td>\n<td class=r>S:%.2f<br>Z:%.2f</td>\n</tr>\n",
                       dd("hh_t17_1"), p[0], p[1], p[2], p[3], p[4], S + T, summeWerte(p, 5));
    // zh closes the table with the numbers of households, below the persons of the same columns.
    t += formatChecked("<tr><td colspan=4>%s</td><td class=r>%.2f</td><td class=r>%.2f</td><td class=r>%.2f</td><td "
                       "class=r>%.2f</td><td class=r>%.2f</td><td class=r>%.2f</td></tr>\n",
                       dd("hh_t18_1"), zh[0], zh[1], zh[2], zh[3], zh[4], summeWerte(zh, 5));
    return t;
}

// Section B2.6 of one area: false after a failure that ends the year.
class Groessen {
public:
    Groessen(const B2Felder& b, int a, int year, int yi, const char* typFormat, std::FILE* uebersicht, D3& ZRHG,
             CsvZeile& haushalt)
        : b_(b), a_(a), year_(year), yi_(yi), typFormat_(typFormat), ue_(uebersicht), ZRHG_(ZRHG), haushalt_(haushalt) {}

    bool lauf(const double zh[5]);

private:
    bool hdo(int h, double total);
    void eingabeSeite(int h, const std::vector<double>& x, const std::vector<double>& ziele, const double gew[4],
                      double total);
    void ergebnisSeite(int h, const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& ziele, const double gew[4]);
    void verhaeltnisSeite(int h, const std::vector<double>& x, const std::vector<double>& y);
    // A target or result of HDO h that is no finite number ends the run
    // before anything of it is written.
    [[noreturn]] void nichtEndlich(int h, const std::string& was) const {
        const std::string typ = formatChecked(typFormat_, G2T->typAn(a_));
        throw std::runtime_error(formatChecked("%s: %d;%d;%s;%d: Haushalte nach Gr\xc3\xb6\xc3\x9f" "e: %s",
                                               haushalt_.name, year_, G2T->schluesselAn(a_), typ, h, was));
    }
    // A sub-page linked from a cell of the overview table, with its title.
    std::FILE* seite(const char* name) {
        // Wraps the link in a table cell of the overview and hands back the opened page. The
        // caller finishes it with endProtEintrag.
        put(ue_, "<td>");
        std::FILE* page = protSeitenVerweis(ue_, name);
        put(ue_, "</td>");
        protTitel(page, name);
        return page;
    }

    const B2Felder& b_;
    int a_, year_, yi_;
    const char* typFormat_;
    std::FILE* ue_;
    D3& ZRHG_;
    CsvZeile& haushalt_;
    // Read once, so that the heading from lauf and the cells from hdo follow the same level: from
    // 2 on the pages are written, from 3 on also the input files.
    int level_ = hhProtokollumfang();
};

// Runs HDO 2 to 5 for one area. HDO 1 needs no estimate and is handled by kontenUndHaushalte. An
// area whose type had no record in the quota phase gets no estimate and still returns true.
bool Groessen::lauf(const double zh[5]) {
    if (level_ >= 2) {
        put(ue_, formatChecked("<table>\n<caption>%s</caption>\n<tr><th>HDO</th>", dd("hh_hB2_6")));
        if (level_ >= 3) put(ue_, "<th>Einagbedatei</th>");
        put(ue_, "<th>Eingaben</th><th>Ergebnis</th><th>Abweichung</th></tr>\n");
    }
    const int t = G2T->typAn(a_) - 1;
    if (t >= 0 && static_cast<std::size_t>(t) < hh.typVorhanden.size() && hh.typVorhanden[static_cast<std::size_t>(t)])
        for (int h = 2; h <= 5; ++h)
            if (!hdo(h, zh[h - 1])) return false;
    if (level_ >= 2) put(ue_, "</table>\n");
    return true;
}

// Estimates one HDO: cells of the area's type and targets of the area go in, households by size
// come out to the file and to ZRHG. False ends the year; a null matrix only skips this HDO.
bool Groessen::hdo(int h, double total) {
    const std::size_t t = static_cast<std::size_t>(G2T->typAn(a_) - 1);
    if (level_ >= 2) put(ue_, formatChecked("<tr><th>%d</th>", h));
    // The tables of the HDOs lie one below the other in hdoTabelle, so the rows of the smaller
    // ones are skipped. For HDO 4 the offset is hdoZeilen[0] + hdoZeilen[1].
    int o = 0;
    for (int i = 2; i < h; ++i) o += hdoZeilen[i - 2];
    const int nrows = hdoZeilen[h - 2];
    // Row by row with four columns, so that cell (r, c) is x[r * 4 + c], as in the functions
    // below.
    std::vector<double> x;
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < 4; ++c)
            x.push_back(b_.hdoTabelle[t][static_cast<std::size_t>(o + r)][static_cast<std::size_t>(c)]);
    // Must have as many entries as the table has rows: schaetzeHdo takes its row count from the
    // targets and reads four cells for each.
    const std::vector<double> ziele = hdoZiele(b_, a_, h);
    // Weights turn persons into households: 30 persons in the column for size 3 give 30 * 1/3 = 10
    // households. The last column is open-ended, so its size comes from Q50 of the type; a type
    // beyond the end of Q50 is passed on as 0.
    const double gew[4] = {1.0 / 2, 1.0 / 3, 1.0 / 4,
                           dividiere(1.0, t < hh.Q50.size() ? hh.Q50[t] : 0.0, 0.2, "1/Q50[%zu]\n", t + 1)};
    // Tested ahead of the input file and the pages, as a NaN or an infinity would otherwise be
    // printed there before the run ends.
    for (double z : ziele)
        if (!std::isfinite(z)) nichtEndlich(h, formatChecked("Zielwert %g ist keine endliche Zahl", z));
    if (!std::isfinite(total)) nichtEndlich(h, formatChecked("Zahl der Haushalte %g ist keine endliche Zahl", total));
    if (level_ >= 3) {
        // The area is numbered from 1 and padded to six digits: HDO 2 of the first area in 2024
        // gives hdo2_2024_000001.txt.
        const std::string name = formatChecked("hdo%d_%d_%06d.txt", h, year_, a_ + 1);
        std::FILE* f = oeffneUnterDatei("Quoten", "p", name.c_str(), "w");
        put(f, orveltEingabe(name, x, ziele, gew, total));
        hhSchliesse(f, hhDirectory() + "Quoten/p/" + name);
        put(ue_, formatChecked("<td><a href=\"../../Quoten/p/%s\" target=_blank>%s</a></td>", name, name));
    }
    if (level_ >= 2) eingabeSeite(h, x, ziele, gew, total);
    // Only the fourth weight is passed; schaetzeHdo sets 1/2, 1/3 and 1/4 itself, so both places
    // must stay equal.
    HdoSchaetzung s = schaetzeHdo(x, ziele, gew[3], total);
    if (s.status == HdoSchaetzung::NichtEndlich) nichtEndlich(h, s.warnung);
    // Running out of memory or a failed decomposition sets the error state and stops the remaining
    // HDOs and areas.
    if (s.status == HdoSchaetzung::Fehler) {
        hhFehlermeldung("%s", s.warnung);
        hhFehlerSetzen();
        return false;
    }
    // Not a failure: the area goes on with the next HDO, but this one adds no rows to the file and
    // nothing to ZRHG. The table row is closed here because the normal end is not reached.
    if (s.status == HdoSchaetzung::NullMatrix) {
        hhWarnung("SVD Null Matrix - Abbruch Sch&auml;tzverfahren f&uuml;r Gebiet %d: %d, HDO%d!", a_ + 1,
                  G2T->schluesselAn(a_), h);
        if (level_ >= 2) put(ue_, "</tr>\n");
        return true;
    }
    if (level_ >= 2) ergebnisSeite(h, x, s.zellen, ziele, gew);
    // Column j stands for size j + 2 and goes to ZRHG index j + 1, since index 0 holds the
    // one-person households. Thus j 0 is size 2 at index 1. The values are added up because HDO 2
    // to 5 share these entries.
    for (int j = 0; j < 4; ++j) {
        const double H = s.haushalte[static_cast<std::size_t>(j)];
        haushalt_.feld("%d", year_).feld("%d", G2T->schluesselAn(a_)).feld(typFormat_, G2T->typAn(a_));
        haushalt_.feld("%d", h).feld("%d", j + 2).feld("%.15g", H);
        haushalt_.zeilenEnde();
        ZRHG_[static_cast<std::size_t>(a_)][static_cast<std::size_t>(yi_)][static_cast<std::size_t>(j + 1)] += H;
    }
    if (level_ >= 2) {
        verhaeltnisSeite(h, x, s.zellen);
        put(ue_, "</tr>\n");
    }
    return true;
}

// Shows the cells before the estimation next to their targets, with sums in both directions. The
// rows are counted by the targets, so x needs four cells for each of them.
void Groessen::eingabeSeite(int h, const std::vector<double>& x, const std::vector<double>& ziele, const double gew[4],
                            double total) {
    std::FILE* page = seite("HDOe");
    const std::size_t n = ziele.size();
    std::string s = "<table>\n" + formatChecked("<tr><th>HDO%d</th><th>2</th><th>3</th><th>4</th><th>5</th><th>&Sigma;"
                                                "</th><th>Ziel</th></tr>\n",
                                                h);
    double spalten[4] = {0, 0, 0, 0}, alle = 0, zielSumme = 0;
    for (std::size_t r = 0; r < n; ++r) {
        s += formatChecked("<tr><th class=r>%zu</th>", r + 1);
        double z = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            const double v = x[r * 4 + c];
            s += formatChecked("<td class=r>%.0f</td>", v);
            z += v;
            spalten[c] += v;
        }
        alle += z;
        zielSumme += ziele[r];
        s += formatChecked("<th class=r>%.0f</th><th class=r>%.2f</th></tr>\n", z, ziele[r]);
    }
    s += "<tr><th>&Sigma;</th>";
    for (double v : spalten) s += formatChecked("<th class=r>%.0f</th>", v);
    s += formatChecked("<th>%.0f</th><th class=r>%.2f</th></tr>", alle, zielSumme);
    s += "<tr><th>Ziel</th>";
    // The inverse weight is the household size of the column: 2, 3, 4 and the value behind the
    // fourth weight.
    for (int c = 0; c < 4; ++c) s += formatChecked("<th class=r>%.1f</th>", 1 / gew[c]);
    s += formatChecked("<th>&nbsp;</th><th class=r>%.2f</th></tr>", total);
    s += "<tr><th>&Sigma;/Ziel</th>";
    // Persons times weight, that is the households this column would hold before the estimation.
    for (int c = 0; c < 4; ++c) s += formatChecked("<th class=r>%.1f</th>", spalten[c] * gew[c]);
    s += "</tr>\n</table>\n";
    put(page, s);
    endProtEintrag(page);
}

// Shows the estimated cells y against the targets. The row deviations tell how closely the row
// targets were met, and the last line gives the households by size.
void Groessen::ergebnisSeite(int h, const std::vector<double>& x, const std::vector<double>& y,
                             const std::vector<double>& ziele, const double gew[4]) {
    (void)x;
    std::FILE* page = seite("HDOa");
    const std::size_t n = ziele.size();
    std::string s = "<table>\n" + formatChecked("<tr><th>HDO%d</th><th>2</th><th>3</th><th>4</th><th>5</th><th>&Sigma;"
                                                "</th><th>Ziel</th><th>Abweichung %%</th></tr>\n",
                                                h);
    double spalten[4] = {0, 0, 0, 0}, alle = 0, zielSumme = 0;
    for (std::size_t r = 0; r < n; ++r) {
        s += formatChecked("<tr><th class=r>%zu</th>", r + 1);
        double z = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            const double v = y[r * 4 + c];
            s += formatChecked("<td class=r>%.2f</td>", v);
            z += v;
            spalten[c] += v;
        }
        alle += z;
        zielSumme += ziele[r];
        // Deviation in percent: 110 against a target of 100 gives 10.00. A target of 0 has no
        // ratio and is shown as text.
        const std::string abw = ziele[r] == 0 ? std::string("undefined") : formatChecked("%.2f", (z / ziele[r] - 1) * 100);
        s += formatChecked("<th class=r>%.2f</th><th class=r>%.2f</th><th class=r>%s</th></tr>\n", z, ziele[r], abw);
    }
    s += "<tr><th>&Sigma;</th><th>&nbsp;</th><th>&nbsp;</th><th>&nbsp;</th><th>&nbsp;</th>";
    s += formatChecked("<th class=r>%.2f</th><th class=r>%.2f</th><th class=r>%.2f</th></tr>", alle, zielSumme,
                       (alle / zielSumme - 1) * 100);
    // Persons per column, followed by their total; multiplied by the weights they become the
    // households in the last line.
    s += "<tr><th>&Sigma; Personen</th>";
    for (double v : spalten) s += formatChecked("<th class=r>%.2f</th>", v);
    s += formatChecked("<th class=r>%.2f</th></tr>", summeWerte(spalten, 4));
    s += "<tr><th>Ziel</th>";
    for (int c = 0; c < 4; ++c) s += formatChecked("<th class=r>%.1f</th>", 1 / gew[c]);
    s += "</tr>\n<tr><th>&Sigma; Haushalte</th>";
    for (int c = 0; c < 4; ++c) s += formatChecked("<th class=r>%.2f</th>", spalten[c] * gew[c]);
    s += "</tr>\n</table>\n";
    put(page, s);
    endProtEintrag(page);
}

// Change of each cell in percent from input to result. An input cell of 0 has no ratio and is
// shown as text. No targets are passed, so the number of rows follows from the size of x.
void Groessen::verhaeltnisSeite(int h, const std::vector<double>& x, const std::vector<double>& y) {
    std::FILE* page = seite("HDOar");
    std::string s = "<table>\n" + formatChecked("<tr><th>HDO%dar</th><th>2</th><th>3</th><th>4</th><th>5</th></tr>\n", h);
    for (std::size_t r = 0; r * 4 < x.size(); ++r) {
        s += formatChecked("<tr><th class=r>%zu</th>", r + 1);
        for (std::size_t c = 0; c < 4; ++c) {
            const double v = x[r * 4 + c];
            s += formatChecked("<td class=r>%s</td>",
                               v == 0 ? std::string("undefined") : formatChecked("%.2f", (y[r * 4 + c] / v - 1) * 100));
        }
        s += "</tr>\n";
    }
    put(page, s + "</table>\n");
    endProtEintrag(page);
}

}  // namespace

double summeWerte(const double* p, std::size_t n) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += p[i];
    return s;
}

// Adjusts the cells to the row targets and the weighted total by a singular value decomposition.
// The outcome is told by status: the cells and households of the result are filled only when the
// function reaches its end, so callers must look at status first.
HdoSchaetzung schaetzeHdo(const std::vector<double>& zellen, const std::vector<double>& ziele, double gewicht5,
                          double total) {
    HdoSchaetzung e;
    Arbeit w;
    const std::int64_t nrows = static_cast<std::int64_t>(ziele.size());
    // One constraint per row target plus one for the weighted total of households. 19 rows give 76
    // cells and 20 constraints.
    w.dims = TableDims{nrows, 4, nrows * 4, nrows + 1};
    // Returns a copy of e with the text set; the arrays held by w are released on the way out.
    auto fehler = [&](const char* text) {
        e.status = HdoSchaetzung::Fehler;
        e.warnung = text;
        return e;
    };
    if (allocTableData(&w.dims, &w.tabelle) != 0) return fehler("Not enough memory for table data");
    w.hatTabelle = true;
    if (allocSVDData(&w.dims, &w.svd) != 0) return fehler("Not enough memory for SVD data");
    w.hatSvd = true;
    // zellen must hold at least four values per target, in row order; the size is not compared
    // here.
    for (std::int64_t i = 0; i < w.dims.ncells; ++i) w.tabelle.cells[i] = zellen[static_cast<std::size_t>(i)];
    for (std::int64_t r = 0; r < nrows; ++r) w.tabelle.rowTargets[r] = ziele[static_cast<std::size_t>(r)];
    const double gew[4] = {1.0 / 2, 1.0 / 3, 1.0 / 4, gewicht5};
    for (int c = 0; c < 4; ++c) w.tabelle.colWeights[c] = gew[c];
    w.tabelle.total = total;
    if (allocTableData(&w.dims, &w.kopie) != 0) return fehler("Not enough memory for table data copy");
    w.hatKopie = true;
    copyTableData(&w.dims, &w.kopie, &w.tabelle);
    if (buildDesignMatrix(&w.dims, &w.tabelle, &w.svd) != 0) return fehler("Error in Golub Reinsch Algorithm");
    std::int64_t rank = 0;
    {
        // The nothrow form gives null instead of an exception, so lack of memory becomes an
        // ordinary error status. The decomposition works in the arrays of w.svd, which is why the
        // object may end with this block before the solution is applied.
        std::unique_ptr<SVD> svd(new (std::nothrow) SVD(w.dims.ncells, w.dims.nconstraints, w.svd.a, w.svd.u, w.svd.v,
                                                        w.svd.w, w.svd.work, w.svd.keep));
        if (!svd) return fehler("Not enough memory for class SVD");
        if (svd->golubReinsch() != 0) return fehler("Error in Golub Reinsch Algorithm");
        // The threshold grows with the scale of the matrix, so large and small areas are cut
        // alike: a scale of 1000 gives 1e-9.
        rank = svd->truncate(1e-12 * w.svd.scale);
    }
    // With rank 0 there is nothing to solve with. This is kept apart from an error so that the
    // caller can go on.
    if (rank == 0) {
        e.status = HdoSchaetzung::NullMatrix;
        return e;
    }
    // Puts the solution into tabelle.cells in place of the input cells.
    applySVDSolution(&w.dims, &w.tabelle, &w.svd, rank);
    // Targets far beyond the cells overflow in the solution (inf - inf).
    for (std::int64_t i = 0; i < w.dims.ncells; ++i)
        if (!std::isfinite(w.tabelle.cells[i])) {
            // The largest absolute target goes into the message, to show which magnitude led to
            // the overflow.
            double groesster = std::fabs(total);
            for (double z : ziele) groesster = std::max(groesster, std::fabs(z));
            e.status = HdoSchaetzung::NichtEndlich;
            e.warnung = formatChecked("Ergebnis %g der Sch\xc3\xa4tzung ist keine endliche Zahl (gr\xc3\xb6\xc3\x9f"
                                      "ter Zielwert %g)",
                                      w.tabelle.cells[i], groesster);
            return e;
        }
    // Copied out because w frees its arrays when the function returns.
    e.zellen.assign(w.tabelle.cells, w.tabelle.cells + w.dims.ncells);
    e.haushalte.assign(4, 0.0);
    // Adds each column over the rows and weights it: 45 persons in the column for size 3 become 15
    // households.
    for (std::size_t c = 0; c < 4; ++c) {
        double s = 0;
        for (std::size_t r = 0; r < ziele.size(); ++r) s += e.zellen[r * 4 + c];
        e.haushalte[c] = s * gew[c];
    }
    return e;
}

// Without a format, std::to_chars writes the shortest digits that read back as the same double,
// independent of the locale: 0.5 stays "0.5" and 1.0/3 becomes "0.3333333333333333". The buffer is
// ample for that form.
std::string kuerzesterText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    return std::string(buf, r.ptr);
}

// Writes the same problem that schaetzeHdo solves as a text for ORVELT: the cells as basis, one
// restriction per row and one for the weighted total.
std::string orveltEingabe(const std::string& name, const std::vector<double>& zellen, const std::vector<double>& ziele,
                          const double gewichte[4], double total) {
    const int nrows = static_cast<int>(ziele.size());
    // The literals are split after some hex escapes because a following letter such as b would be
    // read as another hex digit.
    std::string s = formatChecked(
        "# Eingabedatei f\xc3\xbcr ORVELT:\n# ORVELT starten, Tabelle %s laden, Verfahren Chi-Quadrat, Gewicht 100%%,\n# "
        "Kompilieren, Berechnen,\n# Resultat Ansicht, \xc3\xbc" "berpr\xc3\xbc" "fen.\nKLASSEN\n   row, col;\nAUSPRAEGUNGEN\n   "
        "row = %2d :\n   col = %2d ;\nBASIS\n(_,_)\n",
        name, nrows, 4);
    for (int r = 0; r < nrows; ++r) {
        // Cells are written without decimals, whereas targets and weights below keep their full
        // precision.
        for (int c = 0; c < 4; ++c) s += formatChecked(" %.0f", zellen[static_cast<std::size_t>(r * 4 + c)]);
        s += "\n";
    }
    s += ";\nRESTRIKTIONEN\n# Zeilensummen\n";
    for (int r = 0; r < nrows; ++r)
        s += formatChecked("(%2d,&) = %s :\n", r + 1, kuerzesterText(ziele[static_cast<std::size_t>(r)]));
    s += "# Summe der Mehrpersonenhaushalte\n";
    // Gives one line of the form 0.5 * (&,1) + ... + 0.25 * (&,3) + g * (&,4) = total, with the
    // last sign switching to the equals sign.
    for (int c = 0; c < 4; ++c) s += formatChecked("%s * (&,%d) %c ", kuerzesterText(gewichte[c]), c + 1, c < 3 ? '+' : '=');
    return s + formatChecked("%.15g\n", total);
}

// The targets of HDO h for area a, in the row order of its table. Cells and targets are matched by
// position alone, so a changed order here would pair the wrong rows without any error. With 2 by 3
// fields HDO 2 has 1 + 4 * 6 + 1 = 26 targets, HDO 3 has 19, HDO 4 has 13 and HDO 5 has 1.
std::vector<double> hdoZiele(const B2Felder& b, int a, int h) {
    const std::size_t i = static_cast<std::size_t>(a);
    std::vector<double> z;
    switch (h) {
    case 2:
        z.push_back(summe2(b.ZPK[i]));
        // Within each field flachAnhaengen puts the last sex first; children come before these
        // rows as one sum.
        for (const D3* f : {&b.ZPE, &b.ZPP2, &b.ZPN2, &b.ZPV2}) flachAnhaengen(z, (*f)[i]);
        z.push_back(summe2(b.ZPM2[i]));
        break;
    case 3:
        for (const D3* f : {&b.ZPP3, &b.ZPN3, &b.ZPV3}) flachAnhaengen(z, (*f)[i]);
        z.push_back(summe2(b.ZPM3[i]));
        break;
    case 4:
        for (const D3* f : {&b.ZPN4, &b.ZPV4}) flachAnhaengen(z, (*f)[i]);
        z.push_back(summe2(b.ZPM4[i]));
        break;
    // Any h other than 2, 3 and 4 ends up here, with a single target.
    default: z.push_back(summe2(b.ZPM5[i])); break;
    }
    return z;
}

// Writes the accounts and the households by size for one year: per active area a page with the
// account, then the estimates of HDO 2 to 5. ZRHT and ZRHTa are assigned, while ZRHG is added to,
// so its entries for the year must start at zero.
bool kontenUndHaushalte(const B2Felder& b, int year, int jahrIndex, const char* typFormat, D3& ZRHG, D3& ZRHT,
                        D3& ZRHTa, CsvZeile& person, CsvZeile& haushalt) {
    hhKapitel(hhProt, 3, "B2.5");
    openProtSeite(1);
    std::FILE* ue = protVerweis(hhProt, "p/", "PHG");
    // Kept for the error message at the end, when other pages have been opened in between.
    const std::string uePfad = protSeitenPfad();
    hhZeile(hhProt, "%s", "");
    put(ue, formatChecked("<h2 id=%02d>%s %d</h2>\n<ol>\n", protEintrag(), dd("hh_PHG"), year));
    const std::size_t yi = static_cast<std::size_t>(jahrIndex);
    bool ok = true, erstes = true;
    for (int a = 0; a < G2T->anzahl() && ok; ++a) {
        const std::size_t ai = static_cast<std::size_t>(a);
        // Inactive areas are left out entirely: they get no page and no rows, and their entries in
        // the three result arrays stay as they were.
        if (!gebietAktiv(a)) continue;
        put(ue, formatChecked("<li value=\"%d\"> ", G2T->schluesselAn(a)));
        if (erstes) openProtSeite(0);
        erstes = false;
        std::FILE* page = protVerweis(ue, "", "UZPH");
        hhZeile(ue, "%s", "");
        put(page, formatChecked("<p class=cap id=%02d>%s<br>Gebiet %d Jahr %d</p>\n", protEintrag(), dd("hh_hB2_5a"),
                                G2T->schluesselAn(a), year));
        double zp1 = summe2(b.ZP1[ai]);
        // Couples are counted through one person each, the entries at sex index 1, while ZPP1b is
        // summed over both sexes and halved. Example: 10 + 20 + 5 and a ZPP1b sum of 4 give 37.
        double zh3 = b.ZPP1a[ai][1][0] + b.ZPP1a[ai][1][1] + b.ZPP1a[ai][1][2] + 0.5 * summe2(b.ZPP1b[ai]);
        // Index h - 1 holds HDO h; the account, the estimation and ZRHT use this order.
        const double zh[5] = {zp1, b.ZH2[ai], zh3, b.ZH4[ai], b.ZH5[ai]};
        put(page, Konto(b, a, year, typFormat, person).tabelle(zh) + "</table>\n");
        endProtEintrag(page);
        for (std::size_t h = 0; h < 5; ++h) ZRHT[ai][yi][h] = zh[h];
        ZRHTa[ai][yi][0] = b.ZHEA[ai];
        // HDO 1 gets a row for each size 1 to 5, but only size 1 has a value, since these
        // households consist of one person. Groessen writes the rows of the other HDOs.
        for (int s = 1; s <= 5; ++s) {
            haushalt.feld("%d", year).feld("%d", G2T->schluesselAn(a)).feld(typFormat, G2T->typAn(a));
            haushalt.feld("%d", 1).feld("%d", s);
            if (s == 1) haushalt.feld("%.15g", zp1);
            else haushalt.feld("%s", "0");
            haushalt.zeilenEnde();
        }
        ZRHG[ai][yi][0] += zp1;
        // On false the loop ends after this area, yet the list and the overview page are still
        // closed below.
        ok = Groessen(b, a, year, static_cast<int>(yi), typFormat, ue, ZRHG, haushalt).lauf(zh);
    }
    put(ue, "</ol>\n");
    if (htmlPageEnd(ue) != 0) hhSchreibfehler(uePfad);
    return ok;
}
