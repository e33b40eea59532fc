// Protocol tables of the household arrays (one item of the protocol pages
// each), their sections of q.csv (the dump), the ratio division `dividiere`
// and the grouped row head of the forecast tables.
//
// Arguments after the array: name (caption; "hh_" + name is the caption's
// dictionary key), area table or null (row labels: its keys, else i + 1),
// the schemes, the protocol value format, the dump format, the CSS class of
// value cells, the sum mode (0 none, 1 sums, 2 also the weighted sum of the
// class member) and, where a member takes them, caption arguments.
//
// Printing never changes data: a negative value of a table without sums is
// shown as its magnitude with " class=warning"; callers that rely on the
// magnitude apply negativeAlsBetrag after the print, at every protocol level.
#pragma once
#include <cstdio>
#include <string>

#include "household/altersklasse.h"
#include "household/hhprot.h"
#include "records/gebiettyp.h"

// The division state: warnings one by one (divVerbose 1) or counted per
// quota group (divVerbose 0).
extern int divVerbose;
extern int cntNormal;
extern int cntReplaced;
void hhResetTabState();
// Sets divVerbose and zeroes both counters.
void divReset(int verbose);
inline int anzahlErsetzt() { return cntReplaced; }
inline int anzahlGeteilt() { return cntNormal; }

namespace hh_detail {
template <class... A>
std::string beschriftung(const char* name, const A&... a) {
    std::string fmt = schluesselText(name);
    return cut(seitenText(fmt.c_str(), a...), 1024);
}
double ersetze(double zaehler, double ersatz, const std::string& note);

void tabelle(const I1& a, const char* name, const GebietTypTabelle* g, const char* fmt, const char* dumpFmt,
             const char* css, int summen, const std::string& caption);
void tabelle(const D1& a, const char* name, const GebietTypTabelle* g, const char* fmt, const char* dumpFmt,
             const char* css, int summen, const std::string& caption);
void tabelle(const I2& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S, const char* fmt,
             const char* dumpFmt, const char* css, int summen, const std::string& caption);
void tabelle(const D2& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S, const char* fmt,
             const char* dumpFmt, const char* css, int summen, const std::string& caption);
void tabelle(const I3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
             const Altersklasse& A, const char* fmt, const char* dumpFmt, const char* css, int summen,
             const std::string& caption);
void tabelle(const D3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
             const Altersklasse& A, const char* fmt, const char* dumpFmt, const char* css, int summen,
             const std::string& caption);
}  // namespace hh_detail

// 1-D a[i]; dumps names beginning with Q and "SPKV".
template <class... C>
void protTabelle(const I1& a, const char* name, const GebietTypTabelle* g, const char* fmt, const char* dumpFmt,
                 const char* css, int summen, const C&... cap) {
    hh_detail::tabelle(a, name, g, fmt, dumpFmt, css, summen, hh_detail::beschriftung(name, cap...));
}
template <class... C>
void protTabelle(const D1& a, const char* name, const GebietTypTabelle* g, const char* fmt, const char* dumpFmt,
                 const char* css, int summen, const C&... cap) {
    hh_detail::tabelle(a, name, g, fmt, dumpFmt, css, summen, hh_detail::beschriftung(name, cap...));
}
// Class a[i][c] with scheme S; dumps names beginning with Q and "SH2i".
template <class... C>
void protTabelle(const I2& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S, const char* fmt,
                 const char* dumpFmt, const char* css, int summen, const C&... cap) {
    hh_detail::tabelle(a, name, g, S, fmt, dumpFmt, css, summen, hh_detail::beschriftung(name, cap...));
}
template <class... C>
void protTabelle(const D2& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S, const char* fmt,
                 const char* dumpFmt, const char* css, int summen, const C&... cap) {
    hh_detail::tabelle(a, name, g, S, fmt, dumpFmt, css, summen, hh_detail::beschriftung(name, cap...));
}
// Rows and columns of the two-ages member.
enum class Vertauscht : bool { nein, ja };
// Two ages a[i][j][k], A for j and B for k; swapped: rows over B.
void protTabelle(const I3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const Altersklasse& B, const char* fmt, const char* dumpFmt, const char* css, int summen,
                 Vertauscht tausch);
void protTabelle(const D3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const Altersklasse& B, const char* fmt, const char* dumpFmt, const char* css, int summen,
                 Vertauscht tausch);
// Sex by age a[i][s][r]: S for s (dump only), A for r.
template <class... C>
void protTabelle(const I3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
                 const Altersklasse& A, const char* fmt, const char* dumpFmt, const char* css, int summen,
                 const C&... cap) {
    hh_detail::tabelle(a, name, g, S, A, fmt, dumpFmt, css, summen, hh_detail::beschriftung(name, cap...));
}
template <class... C>
void protTabelle(const D3& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
                 const Altersklasse& A, const char* fmt, const char* dumpFmt, const char* css, int summen,
                 const C&... cap) {
    hh_detail::tabelle(a, name, g, S, A, fmt, dumpFmt, css, summen, hh_detail::beschriftung(name, cap...));
}
// Sex by age by class a[i][s][r][c]: S for s (dump only), A for r, C for c.
void protTabelle(const I4& a, const char* name, const GebietTypTabelle* g, const Altersklasse& S,
                 const Altersklasse& A, const Altersklasse& C, const char* fmt, const char* dumpFmt,
                 const char* css, int summen);
// Age pairs a[i][s1][c1][s2][c2] with A for c1 and c2.
void protTabelle(const I5& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const char* fmt, const char* dumpFmt, const char* css, int summen);
void protTabelle(const D5& a, const char* name, const GebietTypTabelle* g, const Altersklasse& A,
                 const char* fmt, const char* dumpFmt, const char* css, int summen);
// Area list a[area][BG][GG][AG]: every element; no dump, no level test (the
// callers test it); the page is closed without the page end.
void protTabelle(const I4& a, const char* name, const GebietTypTabelle& g, const char* fmt, const char* css,
                 int summen);
void protTabelle(const D4& a, const char* name, const GebietTypTabelle& g, const char* fmt, const char* css,
                 int summen);

// One value cell: zero "<td></td>"; otherwise "<td class=css", for a negative
// value without sums " class=warning" and its magnitude, then the value.
void hhZelle(std::FILE* page, const char* fmt, const char* css, int summen, int wert);
void hhZelle(std::FILE* page, const char* fmt, const char* css, int summen, double wert);

// The magnitude rule of tables without sums: every negative element becomes
// its magnitude (the quota division marks its fallback shares negative).
void negativeAlsBetrag(I1& a);
void negativeAlsBetrag(D1& a);
void negativeAlsBetrag(I2& a);
void negativeAlsBetrag(D2& a);
void negativeAlsBetrag(I3& a);
void negativeAlsBetrag(D3& a);

// Sections of q.csv while the quota phase writes it: name line, then one line
// per non-zero element with its index codes and the value in dumpFmt.
// offset: added to the class position of the second index when its scheme is
// not single-valued.
void dumpQ(const I3& a, const char* name, const char* dumpFmt, const Altersklasse& A, int offset,
           const Altersklasse& B);
void dumpQ(const D3& a, const char* name, const char* dumpFmt, const Altersklasse& A, int offset,
           const Altersklasse& B);
void dumpQ(const I4& a, const char* name, const char* dumpFmt, const Altersklasse& S, int offset,
           const Altersklasse& A, const Altersklasse& C);
void dumpQ(const I5& a, const char* name, const char* dumpFmt);
void dumpQ(const D5& a, const char* name, const char* dumpFmt);

// zaehler / nenner; a zero nenner gives zaehler (or ersatz when zaehler is 0
// too) and a warning with the note fmt formatted with a.
template <class... A>
double dividiere(int zaehler, int nenner, double ersatz, const char* fmt, const A&... a) {
    if (nenner != 0) {
        ++cntNormal;
        return static_cast<double>(zaehler) / nenner;
    }
    return hh_detail::ersetze(zaehler, ersatz, hh_detail::cut(formatChecked(fmt, a...), 1024));
}
template <class... A>
double dividiere(double zaehler, double nenner, double ersatz, const char* fmt, const A&... a) {
    if (nenner != 0) {
        ++cntNormal;
        return zaehler / nenner;
    }
    return hh_detail::ersetze(zaehler, ersatz, hh_detail::cut(formatChecked(fmt, a...), 1024));
}

// Leading cells of a row grouped by sex s and class k of akJungAlt.
void protZeilenkopf(std::FILE* page, const char* key, int colspan, int s, int k);
