// Protocol tables, q.csv sections, dividiere and protZeilenkopf.
#include "household/hhtabelle.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "household/hhglobal.h"
#include "report/dict.h"
#include "report/html.h"

// State shared by all divisions between two calls of divReset. A nonzero divVerbose reports each
// replaced division regardless of the protocol level; ersetze raises cntReplaced.
int divVerbose = 1;
int cntNormal = 0;
int cntReplaced = 0;

// Sets mode and counters together, so a change of mode also discards the counts. Read them
// beforehand if they are still needed.
void divReset(int verbose) {
    divVerbose = verbose;
    cntNormal = 0;
    cntReplaced = 0;
}

// Brings the three globals back to their initial values, for instance after a run that stopped
// while quiet mode was on.
void hhResetTabState() { divReset(1); }

namespace {

// A null file is accepted and ignored, so the printers below can go through their rows without
// testing the page each time. The text is written as it is and not used as a format, so a percent
// sign in it does no harm.
void put(std::FILE* f, const std::string& text) {
    if (f && !text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

// Sums as the arrays count: 32-bit int sums wrap (without overflow traps),
// double sums in double.
int plus(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
double plus(double a, double b) { return a + b; }
// Multiplies in unsigned arithmetic for the same reason as plus: a product too large for int wraps
// and does not become undefined behaviour.
int mal(int k, int v) { return static_cast<int>(static_cast<uint32_t>(k) * static_cast<uint32_t>(v)); }
double mal(int k, double v) { return k * v; }

// Expects a negative value, and the callers here test for that; a positive one would come back
// negative. INT_MIN has no positive counterpart in int, so it becomes INT_MAX, one less than the
// true magnitude.
int betrag(int v) { return v == INT_MIN ? INT_MAX : -v; }
double betrag(double v) { return -v; }

// Element i of v, or zero outside it: a printer never reads outside its vectors.
template <class T>
T bei(const std::vector<T>& v, std::size_t i) {
    // Returns by value, so the zero for a missing element needs no storage.
    return i < v.size() ? v[i] : T{};
}
template <class V>
const V& zeileBei(const std::vector<V>& v, std::size_t i) {
    // The result is a reference, so the empty row must outlive the call; being static, it does.
    // This allows nested calls such as zeileBei(zeileBei(a, s), r), where a missing outer row
    // leads to an empty inner one.
    static const V leer{};
    return i < v.size() ? v[i] : leer;
}

// A scheme without classes, or with a negative count, gives 0. Loops then do not run, and the
// column vectors sized with it stay empty.
std::size_t klassen(const Altersklasse& k) { return k.anzahl() > 0 ? static_cast<std::size_t>(k.anzahl()) : 0; }
bool einwertig(const Altersklasse& k) { return k.anzahl() > 0 && k.einwertig(); }

// The overloads keep the value's own type for formatChecked, so the format has to fit: an integer
// conversion for int, a floating one for double.
std::string wertText(const char* fmt, int v) { return formatChecked(fmt, v); }
std::string wertText(const char* fmt, double v) { return formatChecked(fmt, v); }

// Row label: the key of area entry i with a table, else i + 1.
int zeilenName(const GebietTypTabelle* g, std::size_t i) {
    // An index beyond the end of the table falls back to i + 1, so an array with more rows than
    // areas still prints.
    if (g && i < static_cast<std::size_t>(g->anzahl())) return g->schluesselAn(static_cast<int>(i));
    return static_cast<int>(i) + 1;
}

const char* ersteSpalte(const GebietTypTabelle* g) { return g ? "<th>Gebiet</th>" : "<th>Typ</th>"; }

std::string tabellenKopf(const char* name) {
    // The name is escaped because it becomes HTML text, unlike in the q.csv sections, where it is
    // written as it stands.
    return formatChecked("<table>\n<caption>%s</caption>\n", htmlEscape(name));
}

// Class label: "<th class=r>von</th>" or with "..bis"; lose: "<th>von..bis</th>"
// for a scheme with ranges (column heads of the two-ages member).
std::string klassenKopf(const Altersklasse& k, std::size_t c, bool lose = false) {
    int i = static_cast<int>(c);
    // A single-valued scheme shows just the value, and lose has no effect on it. For ranges lose
    // merely drops the class attribute from the head cell.
    if (einwertig(k)) return formatChecked("<th class=r>%d</th>", k.von(i));
    if (lose) return formatChecked("<th>%d..%d</th>", k.von(i), k.bis(i));
    return formatChecked("<th class=r>%d..%d</th>", k.von(i), k.bis(i));
}

// Index code of class c under scheme k: von(c) when single-valued, else c + offset.
int code(const Altersklasse& k, std::size_t c, int offset) {
    // In a single-valued scheme starting at 15, class 1 gets the code 16, whatever the offset. In
    // a scheme with ranges the same class gets 1 for offset 0 and 2 for offset 1. A class index
    // beyond the scheme also falls back to c + offset, so von is not asked for a class that does
    // not exist.
    if (einwertig(k) && c < klassen(k)) return k.von(static_cast<int>(c));
    return static_cast<int>(c) + offset;
}

int pos(std::size_t i) { return static_cast<int>(i) + 1; }

// Dump window: quota phase on, q.csv open, name a quota (or the named extra).
std::FILE* dumpDatei(const char* name, const char* extra) {
    // The decision rests on the name alone: any table whose name begins with Q lands in q.csv
    // during the quota phase. Other sums stay out unless the caller names them as extra, as is
    // done for SPKV and SH2i. A null result means that nothing is dumped.
    if (!quotenPhase || !qCsvFile) return nullptr;
    if (name[0] == 'Q' || (extra && std::strcmp(name, extra) == 0)) return qCsvFile;
    return nullptr;
}

template <class T>
void dumpZeile(std::FILE* f, const std::string& codes, const char* dumpFmt, T v) {
    put(f, codes + wertText(dumpFmt, v) + "\n");
}

// Frame of one printer call: caption line with link, caption paragraph, the
// table, its end and the sums line on the main page. tabelle writes the
// rows and returns the sums text (empty without sums).
template <class Tab>
void rahmen(const char* name, const std::string& caption, Tab tabelle) {
    // At level 0 neither page nor link is made and tabelle is not called. The printers therefore
    // write their q.csv section before they call rahmen; inside tabelle it would be lost whenever
    // the protocol is off.
    if (hhProtokollumfang() < 1) return;
    std::FILE* page = hh_detail::verweis(hhProt, "p/", name, caption);
    hh_detail::titel(page, name, caption);
    // The sums text is kept back until the page is finished, then continues the caption line on
    // the main page. The page must not be written to after endProtEintrag.
    std::string summen = tabelle(page);
    put(page, "</table>\n");
    endProtEintrag(page);
    put(hhProt, summen);
    hhZeile(hhProt, "");
}

template <class T>
void zelle(std::FILE* page, const char* fmt, const char* css, int summen, T wert) {
    // Zero becomes an empty cell, so a quota that is truly 0 looks the same as one without a
    // value.
    if (wert == T{}) {
        put(page, "<td></td>");
        return;
    }
    put(page, formatChecked("<td class=%s", css));
    // Only tables without sums use the sign as a mark for replaced values. There -0.333 is shown
    // as 0.333; in a table with sums a negative number is a real result and keeps its sign. Only
    // the local copy changes, the array is left to negativeAlsBetrag.
    if (summen == 0 && wert < T{}) {
        wert = betrag(wert);
        put(page, " class=warning");
    }
    put(page, ">" + wertText(fmt, wert) + "</td>");
}

// Begins with a comma because the text is appended to the caption line that rahmen has already put
// on the main page.
std::string summenZeile(const char* fmt, int total) { return ", &Sigma; = " + wertText(fmt, total); }
std::string summenZeile(const char* fmt, double total) { return ", &Sigma; = " + wertText(fmt, total); }

// 1-D.
template <class T>
void eins(const std::vector<T>& a, const char* name, const GebietTypTabelle* g, const char* fmt,
          const char* dumpFmt, const char* css, int summen, const std::string& caption) {
    if (std::FILE* q = dumpDatei(name, "SPKV")) {
        put(q, std::string(name) + "\n");
        // Only nonzero cells are written, so a cell missing from a section is zero. Up to three
        // indices the codes are padded to three columns: Q17 of the first type with 0.5 gives
        // 1;;;0.5. The first code is the position, not the area key, even where the page shows the
        // key.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != T{}) dumpZeile(q, formatChecked("%u;;;", static_cast<unsigned>(i + 1)), dumpFmt, a[i]);
    }
    rahmen(name, caption, [&](std::FILE* page) {
        put(page, tabellenKopf(name));
        put(page, g ? "<tr><th>Gebiet</th><th>Wert</th></tr>\n" : "<tr><th>Typ</th><th>Wert</th></tr>\n");
        T total{};
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Added before the skip, though a zero changes nothing; the sum covers all entries and
            // not only the printed rows.
            total = plus(total, a[i]);
            if (a[i] == T{}) continue;
            put(page, formatChecked("<tr><th class=r>%d</th>", zeilenName(g, i)));
            zelle(page, fmt, css, summen, a[i]);
        }
        // Without sums an empty text is returned. It is spelled as std::string so that all returns
        // of the lambda have the same type.
        if (!summen) return std::string();
        put(page, formatChecked("<tr><th>&Sigma;</th><th class=%s>", css) + wertText(fmt, total) + "</th></tr>\n");
        return summenZeile(fmt, total);
    });
}

// Class a[i][c].
template <class T>
void klasse(const std::vector<std::vector<T>>& a, const char* name, const GebietTypTabelle* g,
            const Altersklasse& S, const char* fmt, const char* dumpFmt, const char* css, int summen,
            const std::string& caption) {
    // The page follows the classes of the scheme, while the dump below follows the actual row
    // lengths. If a row is longer than the scheme, the surplus cells reach q.csv but not the page;
    // a shorter row is filled up with empty cells.
    const std::size_t nk = klassen(S);
    if (std::FILE* q = dumpDatei(name, "SH2i")) {
        put(q, std::string(name) + "\n");
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t c = 0; c < a[i].size(); ++c)
                if (a[i][c] != T{})
                    dumpZeile(q, formatChecked("%d;%d;;", pos(i), code(S, c, 1)), dumpFmt, a[i][c]);
    }
    rahmen(name, caption, [&](std::FILE* page) {
        put(page, tabellenKopf(name) + "<tr>" + ersteSpalte(g));
        for (std::size_t c = 0; c < nk; ++c) put(page, klassenKopf(S, c));
        if (summen == 1) put(page, "<th>&Sigma;</th>");
        // With summen 2 there is a second, weighted total: class c counts c + 1 times, which turns
        // households by size into persons. Counts of 5, 3 and 2 give 10 households and 5 + 6 + 6 =
        // 17 persons.
        if (summen == 2) put(page, "<th>&Sigma; HH</th><th>&Sigma; K");
        put(page, "</tr>\n");
        std::vector<T> spalten(nk, T{});
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Rows are written even if all their cells are empty, unlike in the tables with one
            // row per age class.
            put(page, formatChecked("<tr><th class=r>%d</th>", zeilenName(g, i)));
            T zeile{}, gewichtet{};
            for (std::size_t c = 0; c < nk; ++c) {
                T v = bei(a[i], c);
                zelle(page, fmt, css, summen, v);
                zeile = plus(zeile, v);
                gewichtet = plus(gewichtet, mal(static_cast<int>(c) + 1, v));
                spalten[c] = plus(spalten[c], v);
            }
            if (summen) put(page, formatChecked("<th class=%s>", css) + wertText(fmt, zeile));
            if (summen == 2) put(page, formatChecked("<th class=%s>", css) + wertText(fmt, gewichtet));
            put(page, "</tr>\n");
        }
        if (!summen) return std::string();
        T total{}, gewichtet{};
        put(page, "<tr><th>&Sigma;</th>");
        for (std::size_t c = 0; c < nk; ++c) {
            put(page, formatChecked("<th class=%s>", css) + wertText(fmt, spalten[c]) + "</th>");
            total = plus(total, spalten[c]);
            // Weighting the column totals gives the same result as adding the weighted row totals,
            // so those need not be collected.
            gewichtet = plus(gewichtet, mal(static_cast<int>(c) + 1, spalten[c]));
        }
        put(page, formatChecked("<th class=%s>", css) + wertText(fmt, total) + "</th>\n");
        std::string zeile = summenZeile(fmt, total);
        if (summen == 2) {
            put(page, formatChecked("<th class=%s>", css) + wertText(fmt, gewichtet) + "</th>\n");
            zeile += ", &Sigma; K = " + wertText(fmt, gewichtet);
        }
        put(page, "</tr>\n");
        return zeile;
    });
}

// Sum row of the two-ages and sex-by-age members.
template <class T>
std::string spaltenSummen(std::FILE* page, const char* fmt, const char* css, const std::vector<T>& spalten) {
    T total{};
    // The second, blank head cell stands under the age column, which these tables have in addition
    // to the row name. The grand total is formed from the column totals passed in.
    put(page, "<tr><th>&Sigma;</th><th>&nbsp;</th>");
    for (T s : spalten) {
        put(page, formatChecked("<th class=%s>", css) + wertText(fmt, s) + "</th>");
        total = plus(total, s);
    }
    put(page, formatChecked("<th class=%s>", css) + wertText(fmt, total) + "</th></tr>\n");
    return summenZeile(fmt, total);
}

template <class T>
void dump3(const std::vector<std::vector<std::vector<T>>>& a, const char* name, const char* dumpFmt,
           const Altersklasse& A, int offset, const Altersklasse& B) {
    std::FILE* q = dumpDatei(name, nullptr);
    if (!q) return;
    put(q, std::string(name) + "\n");
    // Goes by the sizes in the data, so rows of unequal length are fine. The schemes serve only to
    // turn positions into codes.
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            for (std::size_t k = 0; k < a[i][j].size(); ++k)
                if (a[i][j][k] != T{})
                    dumpZeile(q, formatChecked("%d;%d;%d;", pos(i), code(A, j, offset), code(B, k, 1)), dumpFmt,
                              a[i][j][k]);
}

// Two ages a[i][j][k].
template <class T>
void zweiAlter(const std::vector<std::vector<std::vector<T>>>& a, const char* name, const GebietTypTabelle* g,
               const Altersklasse& A, const Altersklasse& B, const char* fmt, const char* dumpFmt, const char* css,
               int summen, bool tausch) {
    // For a scheme with ranges the first age is coded from 0 and the second from 1, so the first
    // cell of all reads 1;0;1; before its value. This asymmetry belongs to the layout of q.csv.
    // Swapping affects the page alone: the dump keeps the index order of the array.
    dump3(a, name, dumpFmt, A, 0, B);
    const Altersklasse& R = tausch ? B : A;
    const Altersklasse& K = tausch ? A : B;
    const std::size_t nr = klassen(R), nc = klassen(K);
    // Translates row and column of the page back to the array's index order, so that the loops
    // below need not know about swapping.
    auto wert = [&](std::size_t i, std::size_t r, std::size_t c) {
        return tausch ? bei(zeileBei(a[i], c), r) : bei(zeileBei(a[i], r), c);
    };
    rahmen(name, "", [&](std::FILE* page) {
        put(page, tabellenKopf(name) + "<tr>" + ersteSpalte(g) + "<th>Alter</th>\n");
        for (std::size_t c = 0; c < nc; ++c) put(page, klassenKopf(K, c, true));
        if (summen) put(page, "<th>&Sigma;</th>");
        put(page, "</tr>\n");
        std::vector<T> spalten(nc, T{});
        for (std::size_t i = 0; i < a.size(); ++i) {
            for (std::size_t r = 0; r < nr; ++r) {
                // The columns are read twice: first to sum and to see whether the row holds
                // anything, then to print it. Emptiness is judged by the cells and not by the sum,
                // so a row with 3 and -3 still appears.
                bool leer = true;
                T zeile{};
                for (std::size_t c = 0; c < nc; ++c) {
                    T v = wert(i, r, c);
                    if (v != T{}) leer = false;
                    zeile = plus(zeile, v);
                    spalten[c] = plus(spalten[c], v);
                }
                if (leer) continue;
                put(page, formatChecked("<tr><th class=r>%d</th>", zeilenName(g, i)) + klassenKopf(R, r));
                for (std::size_t c = 0; c < nc; ++c) zelle(page, fmt, css, summen, wert(i, r, c));
                if (summen) put(page, formatChecked("<th class=%s>", css) + wertText(fmt, zeile) + "</th>");
                put(page, "</tr>\n");
            }
        }
        return summen ? spaltenSummen(page, fmt, css, spalten) : std::string();
    });
}

// Sex by age a[i][s][r].
template <class T>
void geschlechtAlter(const std::vector<std::vector<std::vector<T>>>& a, const char* name,
                     const GebietTypTabelle* g, const Altersklasse& S, const Altersklasse& A, const char* fmt,
                     const char* dumpFmt, const char* css, int summen, const std::string& caption) {
    // The offset 1 applies to the sex, so with ranges both codes count from 1 here, unlike in
    // zweiAlter.
    dump3(a, name, dumpFmt, S, 1, A);
    const std::size_t nr = klassen(A);
    rahmen(name, caption, [&](std::FILE* page) {
        put(page, tabellenKopf(name) + "<tr>" + ersteSpalte(g) + "<th>Alter</th><th>m</th><th>w</th>");
        if (summen) put(page, "<th>&Sigma;</th>");
        put(page, "</tr>\n");
        std::vector<T> spalten(2, T{});
        for (std::size_t i = 0; i < a.size(); ++i) {
            for (std::size_t r = 0; r < nr; ++r) {
                // The first index after the area is the sex, 0 for the column m and 1 for w.
                // Further entries would not be shown. A missing sex or age reads as zero.
                T m = bei(zeileBei(a[i], 0), r), w = bei(zeileBei(a[i], 1), r);
                // Totals are updated before empty rows are skipped, which is harmless as such rows
                // add zero.
                spalten[0] = plus(spalten[0], m);
                spalten[1] = plus(spalten[1], w);
                if (m == T{} && w == T{}) continue;
                put(page, formatChecked("<tr><th class=r>%d</th>", zeilenName(g, i)) + klassenKopf(A, r));
                zelle(page, fmt, css, summen, m);
                zelle(page, fmt, css, summen, w);
                if (summen) put(page, formatChecked("<th class=%s>", css) + wertText(fmt, plus(m, w)) + "</th>");
                put(page, "</tr>\n");
            }
        }
        return summen ? spaltenSummen(page, fmt, css, spalten) : std::string();
    });
}

std::string paarKopf(const Altersklasse& A, std::size_t c, std::size_t s) {
    int k = static_cast<int>(c);
    // Always prints a range, so for a single-valued scheme both ends would be the same number.
    return formatChecked("<th class=r>%d..%d %c</th>", A.von(k), A.bis(k), mwZeichen(static_cast<int>(s)));
}

template <class T>
void dump5(const std::vector<std::vector<std::vector<std::vector<std::vector<T>>>>>& a, const char* name,
           const char* dumpFmt) {
    std::FILE* q = dumpDatei(name, nullptr);
    if (!q) return;
    put(q, std::string(name) + "\n");
    // Takes no schemes: all five codes are plain one-based positions, followed by the value as the
    // sixth field. A reader has to know the age classes from elsewhere.
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t s1 = 0; s1 < a[i].size(); ++s1)
            for (std::size_t c1 = 0; c1 < a[i][s1].size(); ++c1)
                for (std::size_t s2 = 0; s2 < a[i][s1][c1].size(); ++s2)
                    for (std::size_t c2 = 0; c2 < a[i][s1][c1][s2].size(); ++c2)
                        if (T v = a[i][s1][c1][s2][c2]; v != T{})
                            dumpZeile(q, formatChecked("%d;%d;%d;%d;%d;", pos(i), pos(s1), pos(c1), pos(s2), pos(c2)),
                                      dumpFmt, v);
}

// Age pairs a[i][s1][c1][s2][c2].
template <class T>
void paare(const std::vector<std::vector<std::vector<std::vector<std::vector<T>>>>>& a, const char* name,
           const GebietTypTabelle* g, const Altersklasse& A, const char* fmt, const char* dumpFmt, const char* css,
           int summen) {
    // The full array is dumped, whereas the page leaves out classes beyond the scheme, for which
    // paarKopf could not name any bounds.
    dump5(a, name, dumpFmt);
    const std::size_t nk = klassen(A);
    rahmen(name, "", [&](std::FILE* page) {
        put(page, tabellenKopf(name) + "<tr>" + ersteSpalte(g) + "<th>Alter 1</th><th>Alter 2</th><th>Wert</th></tr>");
        T total{};
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t s1 = 0; s1 < a[i].size(); ++s1)
                for (std::size_t c1 = 0; c1 < a[i][s1].size() && c1 < nk; ++c1)
                    for (std::size_t s2 = 0; s2 < a[i][s1][c1].size(); ++s2)
                        for (std::size_t c2 = 0; c2 < a[i][s1][c1][s2].size() && c2 < nk; ++c2) {
                            T v = a[i][s1][c1][s2][c2];
                            if (v == T{}) continue;
                            // Only printed cells enter the total. A negative value is shown with
                            // its sign, as these cells do not go through zelle.
                            total = plus(total, v);
                            put(page, formatChecked("<tr><th class=r>%d</th>", zeilenName(g, i)) +
                                          paarKopf(A, c1, s1) + paarKopf(A, c2, s2) +
                                          formatChecked("<td class=%s>", css) + wertText(fmt, v) + "</td></tr>\n");
                        }
        if (!summen) return std::string();
        put(page, formatChecked("<tr><td>&Sigma;</td><td></td><td></td><td class=%s>", css) + wertText(fmt, total) +
                      "</td></tr>\n");
        return summenZeile(fmt, total);
    });
}

// Area list a[area][BG][GG][AG].
template <class T>
void gebietsListe(const std::vector<std::vector<std::vector<std::vector<T>>>>& a, const char* name,
                  const GebietTypTabelle& g, const char* fmt, const char* css, int summen) {
    // Does not use rahmen: there is no test of the protocol level, so the list is written at level
    // 0 too, and it has no q.csv section. For the same reason the page is closed here directly.
    std::string caption = hh_detail::beschriftung(name);
    std::FILE* page = hh_detail::verweis(hhProt, "p/", name, caption);
    hh_detail::titel(page, name, caption);
    put(page, tabellenKopf(name) + "<tr><th>Gebiet</th><th>BG</th><th>GG</th><th>AG</th><th>Wert</th></tr>\n");
    T total{};
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t b = 0; b < a[i].size(); ++b)
            for (std::size_t s = 0; s < a[i][b].size(); ++s)
                for (std::size_t ag = 0; ag < a[i][b][s].size(); ++ag) {
                    T v = a[i][b][s][ag];
                    // Zero cells are listed as well, so the number of rows equals the number of
                    // cells in the array. Mind the numbering: BG and GG count from 1, AG from 0.
                    total = plus(total, v);
                    put(page, formatChecked("<tr><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td class=%s>",
                                            zeilenName(&g, i), pos(b), pos(s), static_cast<int>(ag), css) +
                                  wertText(fmt, v) + "</td></tr>\n");
                }
    if (summen) put(page, "<tr><th colspan=5 class=r>&Sigma; = " + wertText(fmt, total) + "</th></tr>\n");
    put(page, "</table>\n");
    hhSchliesse(page, protSeitenPfad());
    if (summen) put(hhProt, summenZeile(fmt, total));
    hhZeile(hhProt, "");
}

template <class V>
void betragAlle(V& a) {
    for (auto& x : a) {
        // Descends through the nested vectors until the elements are numbers. The constexpr branch
        // is needed since the comparison with 0 would not compile for a vector. Elements are taken
        // by reference, so the array itself changes.
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(x)>>) {
            if (x < 0) x = betrag(x);
        } else {
            betragAlle(x);
        }
    }
}

}  // namespace

namespace hh_detail {

double ersetze(double zaehler, double ersatz, const std::string& note) {
    // Counts both cases below as replaced, also the one that returns the numerator, so the
    // percentages of the reports include them.
    ++cntReplaced;
    // Persons without a base to divide by hint at contradictory sums, so this is reported from
    // level 1 on even in quiet mode. The numerator itself is returned: 7/0 gives 7 and not the
    // fallback.
    if (zaehler != 0) {
        if (divVerbose || hhProtokollumfang() >= 1)
            hhWarnung("%s: (%g/%g=%g): %s\n", DD::getKey("hh_divisionZero"), zaehler, 0.0, zaehler, note);
        return zaehler;
    }
    // 0/0 is common for small types, so in quiet mode it is reported only from level 3 on. The
    // fallback is returned with its sign; callers use a negative one to have the cell recognised
    // as replaced.
    if (divVerbose || hhProtokollumfang() >= 3)
        hhWarnung("%s %s %g: %s\n", DD::getKey("hh_divisionZero"), DD::getKey("hh_replacement"), ersatz, note);
    return ersatz;
}

// The overloads in hh_detail are plain functions over the templates above, one per array type, and
// take the caption as finished text.
void tabelle(const I1& a, const char* name, const GebietTypTabelle* g, const char* fmt, const char* dumpFmt,
             const char* css, int summen, const std::string& caption) {
    eins(a, name, g, fmt, dumpFmt, css, summen, caption);
}
void tabelle(const D1& a, const char* name, const GebietTypTabelle* g, const char* fmt, const char* dumpFmt,
             const char* css, int summen, const std::string& caption) {
    eins(a, name, g, fmt, dumpFmt, css, summen, caption);
}
void tabelle(const I2& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S, const char* fmt,
             const char* dumpFmt, const char* css, int summen, const std::string& caption) {
    klasse(a, name, g, S, fmt, dumpFmt, css, summen, caption);
}
void tabelle(const D2& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S, const char* fmt,
             const char* dumpFmt, const char* css, int summen, const std::string& caption) {
    klasse(a, name, g, S, fmt, dumpFmt, css, summen, caption);
}
// Three-dimensional arrays without a Vertauscht argument are printed as sex by age. The scheme S
// only supplies the codes for q.csv; the page has the fixed columns m and w.
void tabelle(const I3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
             const Altersklasse& A, const char* fmt, const char* dumpFmt, const char* css, int summen,
             const std::string& caption) {
    geschlechtAlter(a, name, g, S, A, fmt, dumpFmt, css, summen, caption);
}
void tabelle(const D3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
             const Altersklasse& A, const char* fmt, const char* dumpFmt, const char* css, int summen,
             const std::string& caption) {
    geschlechtAlter(a, name, g, S, A, fmt, dumpFmt, css, summen, caption);
}

}  // namespace hh_detail

void protTabelle(const I3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const Altersklasse& B, const char* fmt, const char* dumpFmt, const char* css, int summen,
                 Vertauscht tausch) {
    // The Vertauscht argument is what selects the table of two ages. The first index after the
    // area is then an age class and not the sex, although the array type is the same.
    zweiAlter(a, name, g, A, B, fmt, dumpFmt, css, summen, tausch == Vertauscht::ja);
}
void protTabelle(const D3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const Altersklasse& B, const char* fmt, const char* dumpFmt, const char* css, int summen,
                 Vertauscht tausch) {
    zweiAlter(a, name, g, A, B, fmt, dumpFmt, css, summen, tausch == Vertauscht::ja);
}

void protTabelle(const I4& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
                 const Altersklasse& A, const Altersklasse& C, const char* fmt, const char* dumpFmt,
                 const char* css, int summen) {
    // Written before rahmen, as in the other printers, so that the section does not depend on the
    // protocol level.
    dumpQ(a, name, dumpFmt, S, 1, A, C);
    const std::size_t nr = klassen(A), nc = klassen(C);
    rahmen(name, "", [&](std::FILE* page) {
        put(page, tabellenKopf(name) + "<tr>" + ersteSpalte(g) + "<th>Alter</th>");
        for (std::size_t c = 0; c < nc; ++c) {
            int k = static_cast<int>(c);
            put(page, einwertig(C) ? formatChecked("<th>%d</th>", C.von(k))
                                   : formatChecked("<th>%d..%d</th>", C.von(k), C.bis(k)));
        }
        if (summen) put(page, "<th>&Sigma;</th>");
        put(page, "</tr>\n");
        std::vector<int> spalten(nc, 0);
        // Prints a row for each area, sex and age class, including empty ones: its length is areas
        // times 2 times classes. The sex has no column of its own and stands behind the age in the
        // row head.
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t s = 0; s < 2; ++s)
                for (std::size_t r = 0; r < nr; ++r) {
                    const I1& zeile = zeileBei(zeileBei(a[i], s), r);
                    int k = static_cast<int>(r);
                    char mw = mwZeichen(static_cast<int>(s));
                    put(page, formatChecked("<tr><th class=r>%d</th>", zeilenName(g, i)) +
                                  (einwertig(A) ? formatChecked("<th class=r>%d %c</th>", A.von(k), mw)
                                                : formatChecked("<th class=r>%d..%d %c</th>", A.von(k), A.bis(k), mw)));
                    int summe = 0;
                    for (std::size_t c = 0; c < nc; ++c) {
                        int v = bei(zeile, c);
                        // Zero is left blank as in zelle, but a negative value keeps its sign even
                        // when the table has no sums.
                        put(page, formatChecked("<td class=%s>", css) + (v ? wertText(fmt, v) : "") + "</td>");
                        summe = plus(summe, v);
                        spalten[c] = plus(spalten[c], v);
                    }
                    if (summen) put(page, formatChecked("<th class=%s>", css) + wertText(fmt, summe) + "</th>");
                    put(page, "</tr>\n");
                }
        return summen ? spaltenSummen(page, fmt, css, spalten) : std::string();
    });
}

void protTabelle(const I5& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const char* fmt, const char* dumpFmt, const char* css, int summen) {
    paare(a, name, g, A, fmt, dumpFmt, css, summen);
}
void protTabelle(const D5& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const char* fmt, const char* dumpFmt, const char* css, int summen) {
    paare(a, name, g, A, fmt, dumpFmt, css, summen);
}

void protTabelle(const I4& a, const char* name, const GebietTypTabelle& g, const char* fmt, const char* css,
                 int summen) {
    // Passing the area table by reference instead of by pointer selects this list form; the other
    // four-dimensional overload expects three schemes as well.
    gebietsListe(a, name, g, fmt, css, summen);
}
void protTabelle(const D4& a, const char* name, const GebietTypTabelle& g, const char* fmt, const char* css,
                 int summen) {
    gebietsListe(a, name, g, fmt, css, summen);
}

void hhZelle(std::FILE* page, const char* fmt, const char* css, int summen, int wert) {
    // Gives pages built elsewhere the same cell rules: blank for zero, and the magnitude of a
    // negative value when summen is 0.
    zelle(page, fmt, css, summen, wert);
}
void hhZelle(std::FILE* page, const char* fmt, const char* css, int summen, double wert) {
    zelle(page, fmt, css, summen, wert);
}

// To be called after the table and its q.csv section are written, since the sign is the only mark
// of a replaced cell in the array. A second call changes nothing.
void negativeAlsBetrag(I1& a) { betragAlle(a); }
void negativeAlsBetrag(D1& a) { betragAlle(a); }
void negativeAlsBetrag(I2& a) { betragAlle(a); }
void negativeAlsBetrag(D2& a) { betragAlle(a); }
void negativeAlsBetrag(I3& a) { betragAlle(a); }
void negativeAlsBetrag(D3& a) { betragAlle(a); }

void dumpQ(const I3& a, const char* name, const char* dumpFmt, const Altersklasse& A, int offset,
           const Altersklasse& B) {
    // Writes the section without a page. The caller picks the offset: 1 where the first scheme is
    // the sex, 0 for the layout of two ages.
    dump3(a, name, dumpFmt, A, offset, B);
}
void dumpQ(const D3& a, const char* name, const char* dumpFmt, const Altersklasse& A, int offset,
           const Altersklasse& B) {
    dump3(a, name, dumpFmt, A, offset, B);
}

void dumpQ(const I4& a, const char* name, const char* dumpFmt, const Altersklasse& S, int offset,
           const Altersklasse& A, const Altersklasse& C) {
    std::FILE* q = dumpDatei(name, nullptr);
    if (!q) return;
    put(q, std::string(name) + "\n");
    // Has four codes before the value, one more than the padded sections of the smaller arrays, so
    // the value is the fifth field here.
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t s = 0; s < a[i].size(); ++s)
            for (std::size_t r = 0; r < a[i][s].size(); ++r)
                for (std::size_t c = 0; c < a[i][s][r].size(); ++c)
                    if (int v = a[i][s][r][c])
                        dumpZeile(q, formatChecked("%d;%d;%d;%d;", pos(i), code(S, s, offset), code(A, r, 1),
                                                   code(C, c, 1)),
                                  dumpFmt, v);
}

void dumpQ(const I5& a, const char* name, const char* dumpFmt) { dump5(a, name, dumpFmt); }
void dumpQ(const D5& a, const char* name, const char* dumpFmt) { dump5(a, name, dumpFmt); }

void protZeilenkopf(std::FILE* page, const char* key, int colspan, int s, int k) {
    const std::vector<int>& b = akJungAlt.grenzen;
    const int n = static_cast<int>(b.size());
    // Meant to be called for s = 0 and 1 and, within each, for k rising from 0, because the
    // spanning cells are written only at k = 0. The n bounds enclose n - 1 classes: with four
    // bounds the key cell spans 6 rows and each sex cell 3. The caller opens and closes the table
    // rows.
    if (k == 0 && s == 0) put(page, formatChecked("<td colspan=%d rowspan=%d>%s</td>", colspan, 2 * (n - 1), DD::getKey(key)));
    if (k == 0) put(page, formatChecked("<td rowspan=%d>%c</td>", n - 1, mwZeichen(s)));
    // Bounds are lower limits, so a class ends one below the next bound: 35 and 65 give 35..64.
    // The checked access throws if k is not one of the n - 1 classes.
    put(page, formatChecked("<td class=r>%d..%d</td>", b.at(static_cast<std::size_t>(k)),
                            b.at(static_cast<std::size_t>(k) + 1) - 1));
}
