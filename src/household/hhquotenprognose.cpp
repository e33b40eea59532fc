// Quota input of the forecast phase.
#include "household/hhquotenprognose.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/numfmt.h"
#include "base/visible.h"
#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhprot.h"
#include "household/hhquoten.h"
#include "household/hhtabelle.h"
#include "report/csv.h"
#include "report/dict.h"

namespace {

// Fills the forecast's quota arrays in hh from q.csv, then, if the options ask for it, the factors
// hh.FWBB from hnws.csv. readQuotenPrognose positions one QLeser after the head of q.csv, takes
// over its age limits and hands the reader to leseAbschnitte, where small helpers read a section,
// print it and turn negative values into magnitudes. The reader's current line links the steps: a
// section reader leaves it on the next name line, so calls must follow the order of the file. For
// hnws.csv, HnwsLeser sums the counts per cell before leseWohnberechtigte divides them. Both paths
// rely on hhOpt and G2T being set.
constexpr const char* kG = "%g";
// Up to 15 significant digits where kG gives six: 0.123456789 is kept whole here but becomes
// 0.123457 with "%g".
constexpr const char* kDump = "%.15g";
constexpr const char* kL = "l";

// The magnitude rule of a section printed without sums, at every protocol
// level; in compare mode the computed arrays stay as they are.
template <class F>
void betrag(const QLeser& q, F& a) {
    // Must come after protTabelle: the table gets a marked quota with its sign, say -0.25, and the
    // forecast then works with 0.25. Called earlier, it would lose the marker from the output.
    if (!q.vergleichen) negativeAlsBetrag(a);
}

// A section with one index per line, such as "3;;;0.5", whose value goes to a[2].
void eins(QLeser& q, D1& a, const char* name) {
    readQ0(q, a, name);
    protTabelle(a, name, nullptr, kG, kDump, kL, 0);
    betrag(q, a);
}

// A section with an index and an age code. A single-valued scheme s turns the code into its class;
// with another scheme the code itself is the class number, counted from 1.
void klasse(QLeser& q, D2& a, const char* name, const Altersklasse& s) {
    readQ1(q, a, name, s);
    protTabelle(a, name, nullptr, s, kG, kDump, kL, 0);
    betrag(q, a);
}

// Like klasse, but hands further arguments on to protTabelle; they have no influence on the
// reading.
template <class... C>
void klasseMit(QLeser& q, D2& a, const char* name, const Altersklasse& s, const C&... cap) {
    readQ1(q, a, name, s);
    protTabelle(a, name, nullptr, s, kG, kDump, kL, 0, cap...);
    betrag(q, a);
}

template <class... C>
void geschlecht(QLeser& q, D3& a, const char* name, const Altersklasse& A, const C&... cap) {
    // The offset 1 is taken off the position of the second code: position 1 lands in element 0,
    // and position 0 is an error because it would give -1.
    readQ2(q, a, name, akLaufnummer, 1, A);
    protTabelle(a, name, nullptr, akLaufnummer, A, kG, kDump, kL, 0, cap...);
    betrag(q, a);
}

// Two age codes per line. With offset 0 the position from A is used as it is. If A is
// single-valued, B must be too, else readQ2 stops at a data line. The argument t concerns the
// printing alone.
void zweiAlter(QLeser& q, D3& a, const char* name, const Altersklasse& A, const Altersklasse& B, Vertauscht t) {
    readQ2(q, a, name, A, 0, B);
    protTabelle(a, name, nullptr, A, B, kG, kDump, kL, 0, t);
    betrag(q, a);
}

// Jung and Alt of q.csv: the quotas were formed with them.
void uebernimmAltersgrenzen(int jung, int alt) {
    // A difference gives a warning, not an error. The test has to precede the assignments, since
    // the message quotes the old settings beside the values of the file.
    if (jung != hhOpt->Jung || alt != hhOpt->Alt)
        hhWarnung("q.csv: Altersgrenzen Jung %d und Alt %d weichen von den Einstellungen (%d, %d) ab; "
                  "es gelten die Werte aus q.csv",
                  jung, alt, hhOpt->Jung, hhOpt->Alt);
    // Has to be done before leseAbschnitte, which takes jung and alt from hhOpt again.
    hhOpt->Jung = jung;
    hhOpt->Alt = alt;
    setzeAltersgrenzen(jung, alt);
}

// The calls are in the order of the sections in q.csv. No section is searched for or skipped: a
// reader whose name does not match the current line throws, as does one that meets the end of the
// file. A section added, removed or moved here must therefore change at the same place in the
// file. In compare mode the same calls parse the file but leave the arrays as computed.
void leseAbschnitte(QLeser& q) {
    const int jung = hhOpt->Jung, alt = hhOpt->Alt;
    readI0(q, hh.SPKV, "SPKV");
    protTabelle(hh.SPKV, "SPKV", G2T.get(), "%d", "%d", kL, 0);
    betrag(q, hh.SPKV);
    // An int section with age codes needs a single-valued scheme; with any other, readI1 stops at
    // the first data line.
    readI1(q, hh.SH2i, "SH2i", ak1bis8);
    protTabelle(hh.SH2i, "SH2i", G2T.get(), ak1bis8, "%d", "%d", kL, 1);
    geschlecht(q, hh.Q10, "Q10", ak15bis17);
    klasse(q, hh.Q11, "Q11", ak0bis17);
    zweiAlter(q, hh.QK, "QK", ak0bis17, ak15plus, Vertauscht::ja);
    klasse(q, hh.Q1, "Q1", akJung);
    klasse(q, hh.Q2, "Q2", akJung);
    // Written out instead of calling eins, because protTabelle needs the age limits here. The
    // upper one is alt - 1, the last age below alt: 59 for alt = 60.
    for (auto [a, name] : {std::pair{&hh.Q12, "Q12"}, std::pair{&hh.Q13, "Q13"}}) {
        readQ0(q, *a, name);
        protTabelle(*a, name, nullptr, kG, kDump, kL, 0, jung, alt - 1, jung);
        betrag(q, *a);
    }
    klasseMit(q, hh.Q14, "Q14", akJungAlt, jung, jung);
    klasseMit(q, hh.Q15, "Q15", akJungAlt, jung, alt - 1, jung, alt - 1);
    klasseMit(q, hh.Q16, "Q16", akJungAlt, alt, alt);
    eins(q, hh.Q17, "Q17");
    eins(q, hh.Q18, "Q18");
    geschlecht(q, hh.Q19, "Q19", akJungAlt);
    eins(q, hh.Q20, "Q20");
    eins(q, hh.Q21, "Q21");
    klasse(q, hh.Q3w, "Q3w", akJungAlt);
    zweiAlter(q, hh.Q22m, "Q22m", akJungAlt, akJungAlt, Vertauscht::nein);
    klasse(q, hh.Q25, "Q25", akJungAlt);
    // Five codes per line, counted from 1: "1;2;1;1;3;0.5" belongs to element [0][1][0][0][2].
    readQ5(q, hh.Q26, "Q26");
    protTabelle(hh.Q26, "Q26", nullptr, akJungAlt, kG, kDump, kL, 0);
    geschlecht(q, hh.Q4, "Q4", akJung);
    geschlecht(q, hh.Q32, "Q32", akJungAlt, jung);
    geschlecht(q, hh.QN2, "QN2", akJungAlt);
    geschlecht(q, hh.QN3, "QN3", akJungAlt);
    geschlecht(q, hh.QN4, "QN4", akJungAlt);
    geschlecht(q, hh.Q5, "Q5", akAlt);
    geschlecht(q, hh.Q34, "Q34", akJungAlt, alt);
    geschlecht(q, hh.QV2, "QV2", akJungAlt);
    geschlecht(q, hh.QV3, "QV3", akJungAlt);
    geschlecht(q, hh.QV4, "QV4", akJungAlt);
    eins(q, hh.Q35, "Q35");
    geschlecht(q, hh.Q6, "Q6", akJungAlt);
    for (auto [a, name] : {std::pair{&hh.QM2, "QM2"}, std::pair{&hh.QM3, "QM3"}, std::pair{&hh.QM4, "QM4"},
                           std::pair{&hh.QM5, "QM5"}, std::pair{&hh.Q8, "Q8"}, std::pair{&hh.Q50, "Q50"}})
        eins(q, *a, name);
}

// Counts add in 32 bits and wrap, as int sums do here.
int plus(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// One data line of hnws.csv; a key, group, sex or age out of range gives its
// warning and the line adds nothing.
struct HnwsLeser {
    CsvReader& r;
    // Counts indexed by area entry, group - 1, sex - 1 and age. They must have their extents
    // before the first call of zeile, which indexes them without a further check.
    I4 hws, nws;
    // Sums over the accepted lines, in 64 bits, so they do not wrap where a 32-bit cell would.
    long long H = 0, S = 0;

    // The line for a message, formed only for one.
    Zitat text(const std::vector<std::string>& f) const { return Zitat(visibleExcerpt(eingabeZeile(r, f), 0)); }
    static Zitat zelle(const std::string& feld) { return Zitat(visibleText(feld)); }

    // Field i as a whole number within int; anything else is an error naming the line.
    int ganz(const std::vector<std::string>& f, std::size_t i, int nr) const {
        long long v = 0;
        if (!readWholeInteger(f[i].c_str(), INT_MIN, INT_MAX, &v))
            hhSeitenFehler(511,
                           "hnws.csv: Zeile %d:<br><code>%s</code><br>Feld %zu ist keine ganze Zahl im Bereich %d .. "
                           "%d: \"%s\"\n",
                           nr, text(f), i + 1, INT_MIN, INT_MAX, Zitat(visibleInQuotes(f[i])));
        return static_cast<int>(v);
    }

    void zeile(const std::vector<std::string>& f, int nr) {
        // A row cut short (its writer stopped mid-line) would lose its counts;
        // a last one without its line end may hold its last cell empty.
        if (csvLineCut(r, '\n', 6))
            hhSeitenFehler(511, "hnws.csv: Zeile %d:<br><code>%s</code><br>%s\n", nr, text(f), csvCutReason(r, 6));
        // Has to stand before the first access to a cell, as f[0] to f[5] are read below. Further
        // fields are accepted and not evaluated.
        if (f.size() < 6)
            hhSeitenFehler(511, "hnws.csv: Zeile %d:<br><code>%s</code><br>nur %zu von 6 Feldern\n", nr, text(f),
                           f.size());
        // The four keys are all tested before the line is dropped, so one line can give up to four
        // warnings. A key that is no whole number is an error instead.
        bool gut = true;
        const int e = G2T->finde(ganz(f, 0, nr));
        if (e < 0) {
            hhWarnung("hnws.csv: Unbekanntes Gebietskennzeichen %s in Zeile %d:<br><code>%s</code><br> (Fehler in "
                      "gem- oder Referenzdatei)\n",
                      zelle(f[0]), nr, text(f));
            gut = false;
        }
        // With a single group the field is not even parsed: whatever it holds, the line counts for
        // group 1.
        const int g = hhOpt->NBG == 1 ? 1 : ganz(f, 1, nr);
        // The comparison with NBG keeps g - 1 inside the arrays, whose second extent is NBG, or 0
        // for a negative NBG.
        if (g < 1 || g > 2 || g > hhOpt->NBG) {
            hhWarnung("hnws.csv: Bev&ouml;lkerungsgruppe %s in Zeile %d:<br><code>%s</code><br> nicht im Bereich 1 "
                      ".. 2\n",
                      zelle(f[1]), nr, text(f));
            gut = false;
        }
        const int x = ganz(f, 2, nr);
        if (x < 1 || x > 2) {
            hhWarnung("hnws.csv: Geschlecht %s in Zeile %d:<br><code>%s</code><br> nicht im Bereich 1 .. 2\n",
                      zelle(f[2]), nr, text(f));
            gut = false;
        }
        const int a = ganz(f, 3, nr);
        if (a < 0 || a > 99) {
            hhWarnung("hnws.csv: Altersgruppe %s in Zeile %d:<br><code>%s</code><br> nicht im Bereich 0 .. 99\n",
                      zelle(f[3]), nr, text(f));
            gut = false;
        }
        // Leaves before the counts are parsed, so an unreadable count in a dropped line is no
        // error.
        if (!gut) return;
        // A line "key;1;2;35;100;20" adds 100 to hws[e][0][1][35] and 20 to the same cell of nws.
        // Repeated keys add up.
        auto& zelleH = hws[static_cast<std::size_t>(e)][static_cast<std::size_t>(g - 1)][static_cast<std::size_t>(x - 1)]
                          [static_cast<std::size_t>(a)];
        auto& zelleN = nws[static_cast<std::size_t>(e)][static_cast<std::size_t>(g - 1)][static_cast<std::size_t>(x - 1)]
                          [static_cast<std::size_t>(a)];
        const int h = ganz(f, 4, nr);
        zelleH = plus(zelleH, h);
        H += h;
        const int n = ganz(f, 5, nr);
        zelleN = plus(zelleN, n);
        S += n;
    }
};

}  // namespace

// The factor of a cell is (hws + nws) / hws. A missing file or one without data lines gives a
// warning and leaves the factors at 1.
void leseWohnberechtigte() {
    const HhprogOptionen& o = *hhOpt;
    const int N = G2T->anzahl(), nbg = o.NBG > 0 ? o.NBG : 0;
    hh.FWBB.clear();
    // The 1.0 set here is the result for cells that get no quotient, and for the early returns
    // below, so it must precede the opening of the file.
    dimensioniere(hh.FWBB, N, nbg, 2, 100, 1.0);
    hhZeile(hhProt, "%s <a href=\"../Quoten/hnws.csv\" target=_blank>hnws.csv</a>", Html(DD::getKey("hh_read")));
    std::FILE* f = oeffneHhEingabeWennDa("Quoten", "hnws.csv");
    if (!f) {
        hhWarnung("Fehlende Datei hnws.csv - Faktor Wohnberechtigte Bev&ouml;lkerung wird als 1 angenommen");
        return;
    }
    // The tool writes hnws.csv with ";" whatever the configured separator.
    CsvReader r(f, ";");
    r.longComments = true;
    HnwsLeser l{r, {}, {}};
    dimensioniere(l.hws, N, nbg, 2, 100, 0);
    dimensioniere(l.nws, N, nbg, 2, 100, 0);
    std::vector<std::string> felder;
    char buf[256];
    int code, datenZeilen = 0;
    // This function closes f itself, so an error thrown while reading must pass through the catch
    // block to release it.
    try {
        while ((code = r.nextLine(felder, buf, sizeof buf)) >= 0) {
            if (r.inComment) continue;
            // Lines that zeile drops with a warning count too; a file made up of such lines is not
            // reported as empty, though its factors stay 1.
            ++datenZeilen;
            l.zeile(felder, static_cast<int>(r.lineNumber()));
        }
        // Counts read in part would give factors as if whole.
        if (grundMitZeile(code))
            hhSeitenFehler(511, "hnws.csv: Zeile %zu: %s:<br><code>%s</code>\n",
                           static_cast<std::size_t>(r.lineNumber()), csvQuoteReason(r, code), l.text(felder));
    } catch (...) {
        std::fclose(f);
        throw;
    }
    // The loop ends at any negative code; one other than kEof means the file was not read to its
    // end, so no factors are formed.
    if (code != CsvReader::kEof) {
        std::fclose(f);
        throw std::runtime_error(formatChecked("hnws.csv: Zeile %zu: %s", static_cast<std::size_t>(r.lineNumber()),
                                               r.errorText(code)));
    }
    if (std::fclose(f) != 0) hhWarnung("close von hnws.csv fehlgeschlagen");
    // A file without a value is as good as none.
    if (datenZeilen == 0) {
        hhWarnung("Datei hnws.csv ohne Datenzeile (leer oder nur Kommentare) - Faktor Wohnberechtigte "
                  "Bev&ouml;lkerung wird als 1 angenommen");
        return;
    }
    for (int e = 0; e < N; ++e)
        for (int g = 0; g < nbg; ++g)
            for (int x = 0; x < 2; ++x)
                for (int a = 0; a < 100; ++a) {
                    auto i = [](int v) { return static_cast<std::size_t>(v); };
                    int h = l.hws[i(e)][i(g)][i(x)][i(a)];
                    int n = l.nws[i(e)][i(g)][i(x)][i(a)];
                    // With h = 100 and n = 20 the factor is 1.2. Where h is 0 the division is left
                    // out and the 1.0 stays, even if n is not 0.
                    if (h != 0) hh.FWBB[i(e)][i(g)][i(x)][i(a)] = static_cast<double>(plus(h, n)) / h;
                }
    if (o.Protokollumfang != 0)
        hhZeile(hhProt, "&Sigma; Hauptwohnsitzler %lld, &Sigma; Nebenwohnsitzler %lld", l.H, l.S);
    if (o.Protokollumfang > 2) {
        protTabelle(l.hws, "hws", *G2T, "%d", "r", 1);
        protTabelle(l.nws, "nws", *G2T, "%d", "r", 1);
        protTabelle(hh.FWBB, "FWBB", *G2T, "%.6f", kL, 0);
    }
}

void readQuotenPrognose() {
    hhZeile(hhProt, "%s <a href=\"../Quoten/q.csv\" target=_blank>Quoten</a>", Html(DD::getKey("hh_read")));
    // The copy the start-up read; compare mode reads the file this run wrote.
    qCsvFile = qKopie && hhOpt->BerechneQuoten == 0 ? qAusKopie() : oeffneHhEingabe("Quoten", "q.csv");
    QLeser q;
    q.f = qCsvFile;
    // Decides for all sections at once: when this run computed the quotas, the file is parsed
    // against the arrays and does not overwrite them.
    q.vergleichen = hhOpt->BerechneQuoten != 0;
    qErsteZeile(q);
    // Passes over the mapping and the area table at the head. If Z02 is not found, the reader
    // stands at the end of the file and the next readQInt reports that.
    skipQAbschnitt(q, "Z02");
    // The value goes into the protocol and is not used further here; reading it also moves the
    // reader on to "Jung".
    int z02 = readQInt(q, "Z02");
    int jung = readQInt(q, "Jung");
    int alt = readQInt(q, "Alt");
    uebernimmAltersgrenzen(jung, alt);
    if (hhProt)
        std::fputs(formatChecked("<table>\n<tr><th class=l>Z02 %s</th><td>%d</td></tr>\n<tr><th class=l>%s</th><td>%d</td>"
                                 "</tr>\n<tr><th class=l>%s</th><td>%d</td></tr>\n</table>\n<hr>\n",
                                 htmlEscape(DD::getKey("hh_Z02")), z02, htmlEscape(DD::getKey("hh_uag")), jung,
                                 htmlEscape(DD::getKey("hh_oag")), alt)
                       .c_str(),
                   hhProt);
    leseAbschnitte(q);
    std::FILE* f = qCsvFile;
    // Cleared before the close, so that the global never points to a closed stream.
    qCsvFile = nullptr;
    if (std::fclose(f) != 0) hhWarnung("Close von q.csv fehlgeschlagen");
    // Not before fclose: a stream from qAusKopie reads directly from the memory of this string.
    qKopie.reset();
    if (hhOpt->LFWBB == 0) return;
    leseWohnberechtigte();
}
