// Forecast phase of the household tool: year tables, result files,
// aggregates, time-series tables and charts, and the driver.
#include "household/hhprognose.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "household/hhgebiet.h"
#include "household/hhglobal.h"
#include "household/hhkonto.h"
#include "household/hhprog.h"
#include "household/hhquotenprognose.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/gnuplot.h"
#include "report/html.h"

namespace {

// A null stream is skipped, so callers can hand over a page or protocol that was not opened. The
// size comes from the string, so a NUL byte inside it does not end the output early.
void put(std::FILE* f, const std::string& s) {
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

// The bounds of a thousand million either way fit a 32-bit long and int, so the casts to int made
// later from the result lose nothing. On failure *out keeps its old value.
bool ganzeZahl(const std::string& text, long* out) {
    long long v = 0;
    if (!readWholeInteger(text.c_str(), -1000000000LL, 1000000000LL, &v)) return false;
    *out = static_cast<long>(v);
    return true;
}

// Both ends are allowed. That they lie above 0 also lets passendesJahr return 0 for "no year"
// without clashing with a year that was read.
constexpr int kErstesJahr = 1800, kLetztesJahr = 2300;

// One year-table file being read.
class JahresLeser {
public:
    // The first letter of the name picks the layout: "zq" and "zqa" are read as quota tables,
    // "gem", "hdsga" and "hdsgr" as area tables. The folder is joined to the name as it stands, so
    // it must end with its separator. The table behind out is held by reference and filled in
    // place.
    JahresLeser(const char* name, const char* dir, const GebietTypTabelle* g2t, Jahrestabelle* out, const char* sep)
        : name_(name), dir_(dir), g2t_(g2t), out_(*out), sep_(sep ? sep : csvSeparator()), quoten_(name[0] == 'z') {}

    // Returns 1 when the file is absent, before anything is stored, and 0 once it is read whole.
    // Other faults leave by exception; rows stored up to then stay in the caller's table, so that
    // table must not be used afterwards.
    int lesen(std::FILE* prot) {
        const std::string pfad = dir_ + name_ + ".csv";
        // A FIFO is read through a kept copy, so a message can show its line.
        errno = 0;
        std::FILE* f = os::openInput(pfad);
        // Only a file that is not there is missing; one refused stops the run.
        if (!f) {
            // errno was cleared before the open, so a 0 here means the open gave no reason; EIO
            // then stands in for it.
            const int err = errno ? errno : EIO;
            if (os::isAbsence(err)) return 1;
            hhSeitenFehler(1024, "%s: nicht gelesen: %s\n", Zitat(visibleText(pfad)), os::inputErrorText(err));
        }
        // The link is relative to the tool directory.
        const std::string rel = pfad.substr(hhDirectory().size() <= pfad.size() &&
                                                    pfad.compare(0, hhDirectory().size(), hhDirectory()) == 0
                                                ? hhDirectory().size()
                                                : 0);
        // The format adds ".csv" itself, so the four characters are taken off first:
        // "Quoten/zqa.csv" becomes "Quoten/zqa" and is linked as ../Quoten/zqa.csv.
        const std::string relName = rel.size() >= 4 ? rel.substr(0, rel.size() - 4) : rel;
        put(prot, formatChecked("%s <a href=\"../%s.csv\">%s.csv</a>\n", DD::getKey("hh_read"), htmlEscape(relName),
                                htmlEscape(relName)));
        // fehler puts this name in front of its messages, so it has to be set before the first row
        // is read.
        dateiName_ = rel;
        CsvReader reader(f, sep_);
        reader.longComments = true;
        std::vector<std::string> felder;
        char buf[256];
        int rc;
        try {
            // The value 10 means a line was delivered. Any other value ends the loop, and the
            // checks after it tell the plain end of the file from a quoting fault or a read error.
            while ((rc = reader.nextLine(felder, buf, sizeof buf)) == 10) {
                if (reader.inComment) continue;
                zeile(reader, felder);
            }
            // A year read in part would be forecast as if whole.
            if (grundMitZeile(rc))
                fehler("Zeile %zu: %s:<br><code>%s</code>\n", static_cast<std::size_t>(reader.lineNumber()),
                       csvQuoteReason(reader, rc), zeilenZitat(reader, felder));
            if (rc != CsvReader::kEof)
                fehler("Zeile %zu: %s\n", static_cast<std::size_t>(reader.lineNumber()), reader.errorText(rc));
        } catch (...) {
            // fehler throws from deep inside the row handling. The stream is closed here for that
            // path and below for the normal one, so it is closed once either way.
            std::fclose(f);
            throw;
        }
        std::fclose(f);
        // This has to wait for the end of the file, because a later row may still replace the
        // value of an age from 99 up.
        hochAltrigeSummieren();
        std::string jahre;
        for (const auto& [jahr, feld] : out_) jahre += formatChecked(" %d", jahr);
        put(prot, jahre + "<br>\n");
        return 0;
    }

private:
    // The message is page markup after the file's name: the file's texts in
    // it are escaped, and shortened where it would be too long.
    template <class... A>
    [[noreturn]] void fehler(const char* fmt, const A&... a) {
        // The added "%s: " takes the file name as the first argument, so the callers' arguments
        // line up with the placeholders of their own format.
        const std::string f = std::string("%s: ") + fmt;
        hhSeitenFehler(511, f.c_str(), Zitat(visibleText(dateiName_)), a...);
    }

    // The line the reader is at, as a message quotes it.
    static Zitat zeilenZitat(CsvReader& reader, const std::vector<std::string>& felder) {
        return Zitat(visibleExcerpt(eingabeZeile(reader, felder), 0));
    }

    // Handles one row: year, area key or quota kind, second index, sex, age group, value.
    // Structure is checked first, then the numbers, then the ranges against the year's table, and
    // the cell is written last, so a faulty row stores no value.
    void zeile(CsvReader& reader, const std::vector<std::string>& felder) {
        const std::size_t nr = reader.lineNumber();
        auto text = [&] { return zeilenZitat(reader, felder); };
        // Fields beyond the sixth cost one warning each; the row itself is still used.
        for (std::size_t i = 6; i < felder.size(); ++i)
            hhWarnung("&Uuml;berfl&uuml;ssige Spalte %s in Zeile %zu:<br><code>%s</code>\n",
                      Zitat(visibleText(felder[i])), nr, text());
        // A row cut short (its writer stopped mid-line) would leave its cell unset;
        // a last one without its line end may hold its value cell empty.
        if (csvLineCut(reader, '\n', 6))
            fehler("Zeile %zu:<br><code>%s</code><br>%s\n", nr, text(), csvCutReason(reader, 6));
        if (felder.size() < 6)
            fehler("Zeile %zu:<br><code>%s</code><br>nur %zu von 6 Feldern\n", nr, text(), felder.size());
        long jahr = 0, eins = 0, zwei = 0, geschlecht = 0, alter = 0;
        // i counts from 0 while the message counts from 1, so a bad sex in zahl(3) is reported as
        // "Feld 4".
        auto zahl = [&](std::size_t i, long* v) {
            if (!ganzeZahl(felder[i], v))
                fehler("Zeile %zu:<br><code>%s</code><br>Feld %zu ist keine ganze Zahl: \"%s\"\n", nr, text(), i + 1,
                       Zitat(visibleInQuotes(felder[i])));
        };
        zahl(0, &jahr);
        // A mistyped year would size the time series of the whole run.
        if (jahr < kErstesJahr || jahr > kLetztesJahr)
            fehler("Zeile %zu:<br><code>%s</code><br>Jahr %ld nicht im Bereich %d .. %d\n", nr, text(), jahr,
                   kErstesJahr, kLetztesJahr);
        long gelesen = 0;
        // eins is the first index counted from 1. A quota row states it directly as its kind. An
        // area row gives a key, which g2t_ turns into a position from 0: a key found at position 4
        // gives eins = 5. Text that is no number is treated like an unknown key. gelesen keeps
        // what the row said, for the range message.
        if (quoten_) {
            zahl(1, &eins);
            gelesen = eins;
        } else {
            long key = 0;
            int e = ganzeZahl(felder[1], &key) ? g2t_->finde(static_cast<int>(key)) : -1;
            if (e < 0)
                fehler("Unbekanntes Gebietskennzeichen %s in Zeile %zu:<br><code>%s</code><br>(Fehler in "
                       "%s- oder Referenzdatei)\n",
                       Zitat(visibleText(felder[1])), nr, text(), name_);
            eins = e + 1;
            gelesen = key;
        }
        zahl(2, &zwei);
        zahl(3, &geschlecht);
        zahl(4, &alter);
        const double wert = wertLesen(reader, felder);
        // The year's table is created here by its first row, so the limits below are taken from
        // the real sizes and not from a second copy of the rules.
        D4& feld = jahresFeld(static_cast<int>(jahr));
        const std::size_t n1 = feld.size(), n2 = n1 ? feld[0].size() : 0;
        if (eins < 1 || static_cast<std::size_t>(eins) > n1)
            fehler("Zeile %zu:<br><code>%s</code><br>Gebietsnummer %d(%d) nicht im Bereich 1 .. %zu\n", nr, text(),
                   static_cast<int>(eins), static_cast<int>(gelesen), n1);
        if (zwei < 1 || static_cast<std::size_t>(zwei) > n2)
            fehler("Zeile %zu:<br><code>%s</code><br>BG %d nicht im Bereich 1 .. %zu\n", nr, text(),
                   static_cast<int>(zwei), n2);
        if (geschlecht < 1 || geschlecht > 2)
            fehler("Zeile %zu:<br><code>%s</code><br> Geschlecht %d nicht im Bereich 1 .. %zu\n", nr, text(),
                   static_cast<int>(geschlecht), std::size_t{2});
        // The age becomes an unsigned index further down, where a negative number would turn into
        // a huge one.
        if (alter < 0)
            fehler("Zeile %zu:<br><code>%s</code><br>Altersgruppe %d negativ\n", nr, text(), static_cast<int>(alter));
        const std::size_t i1 = static_cast<std::size_t>(eins - 1), i2 = static_cast<std::size_t>(zwei - 1),
                          ig = static_cast<std::size_t>(geschlecht - 1);
        // Each quota kind has its own number of age classes, and the innermost vector is exactly
        // that long; k is therefore both the limit of the check and the size of the storage.
        if (quoten_) {
            const int k = zqKlassen(static_cast<int>(eins)).anzahl();
            if (alter >= k)
                fehler("Zeile %zu:<br><code>%s</code><br>Altersgruppe %d nicht im Bereich 0 .. %d von ZQ%d\n", nr,
                       text(), static_cast<int>(alter), k - 1, static_cast<int>(eins));
            feld[i1][i2][ig][static_cast<std::size_t>(alter)] = wert;
        } else if (alter >= 99) {
            // Rows from age 99 up are parked by their exact age. Assignment, not addition, makes a
            // repeated row replace the earlier one, as it does for the ages below 99.
            hoch_[std::make_tuple(static_cast<int>(jahr), i1, i2, ig, alter)] = wert;
        } else {
            feld[i1][i2][ig][static_cast<std::size_t>(alter)] = wert;
        }
    }

    // The value of a row: a text that is not wholly one finite number, or a
    // value that takes the sum of the file's magnitudes beyond the largest
    // double, is an error at its cell.
    double wertLesen(CsvReader& reader, const std::vector<std::string>& felder) {
        const std::size_t nr = reader.lineNumber();
        const std::string& wertText = felder[5];
        auto text = [&] { return zeilenZitat(reader, felder); };
        double wert = 0.0;
        if (!readFiniteNumber(wertText.c_str(), &wert))
            fehler("Zeile %zu:<br><code>%s</code><br>Feld 6: Wert \"%s\" ist keine endliche Zahl%s\n", nr, text(),
                   Zitat(visibleInQuotes(wertText)), decimalMarkHint(wertText.c_str()));
        // Magnitudes are added over the whole file, so values of opposite sign cannot hide an
        // overflow: 1.5e308 and -1.5e308 count as 3e308, which is beyond a double, and are
        // refused. This bounds the later sums of parts of the file as well.
        betragSumme_ += std::fabs(wert);
        if (!std::isfinite(betragSumme_))
            fehler("Zeile %zu:<br><code>%s</code><br>Feld 6: mit Wert \"%s\" ist die Summe der Werte keine "
                   "endliche Zahl\n",
                   nr, text(), Zitat(visibleInQuotes(wertText)));
        return wert;
    }

    // Returns the year's table and creates it filled with zeros at the first row of that year, so
    // cells without a row count as 0. The reference stays good while other years are added, since
    // the years are kept in a map.
    D4& jahresFeld(int jahr) {
        auto it = out_.find(jahr);
        if (it != out_.end()) return it->second;
        D4& f = out_[jahr];
        if (quoten_) {
            // The six kinds differ in the length of their last dimension and so are sized one by
            // one. The index order is kind, area type, sex, age class, matching the order in which
            // zeile uses its fields.
            f.resize(6);
            for (int k = 0; k < 6; ++k)
                dimensioniere(f[static_cast<std::size_t>(k)], g2t_->maxTyp(), 2, zqKlassen(k + 1).anzahl(), 0.0);
        } else {
            // The last dimension covers ages 0 to 99, with 99 holding the sum of all higher ages.
            // Without options the second dimension falls back to 2.
            dimensioniere(f, g2t_->anzahl(), hhOpt ? hhOpt->NBG : 2, 2, 100, 0.0);
        }
        return f;
    }

    // Ages 99 and above: the last row of each age counts, all of them into 99.
    void hochAltrigeSummieren() {
        // The age is dropped from the key and the rest is added up. With rows of 5 for age 99,
        // then 3 and later 2 for age 100, the 3 has been replaced and cell 99 gets 5 + 2 = 7.
        std::map<std::tuple<int, std::size_t, std::size_t, std::size_t>, double> summen;
        for (const auto& [k, w] : hoch_)
            summen[std::make_tuple(std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k))] += w;
        for (const auto& [k, w] : summen) out_[std::get<0>(k)][std::get<1>(k)][std::get<2>(k)][std::get<3>(k)][99] = w;
    }

    std::string name_, dir_, dateiName_;
    const GebietTypTabelle* g2t_;
    Jahrestabelle& out_;
    const char* sep_;
    bool quoten_;
    // Keyed by year, area position, second index, sex and age, with the three indices already
    // counted from 0.
    std::map<std::tuple<int, std::size_t, std::size_t, std::size_t, long>, double> hoch_;
    // Runs over all rows of the file, not per year, and includes rows that a later one replaces.
    double betragSumme_ = 0.0;
};

// The label of a class in charts and table heads. A class of a single age, or one whose upper end
// lies above 999, shows its lower end alone: from 5 without a real upper limit reads "5", while 3
// to 5 reads "3..5".
std::string klassenText(const Altersklasse& k, int i) {
    if (k.von(i) == k.bis(i) || k.bis(i) > 999) return formatChecked("%d", k.von(i));
    return formatChecked("%d..%d", k.von(i), k.bis(i));
}

}  // namespace

// Rows are added to *out, which is not emptied first; a year already there keeps its cells unless
// a row overwrites them. Callers tell an absent file by the result 1 and get other faults as
// exceptions.
int readGemCsv(const char* name, const char* dir, const GebietTypTabelle* g2t, Jahrestabelle* out, std::FILE* prot,
               const char* sep) {
    return JahresLeser(name, dir, g2t, out, sep).lesen(prot);
}

// The latest table year that is not after the wanted one, or 0 if there is none. With 2010 and
// 2020 in the table, 2015 gives 2010, 2020 gives 2020 and 2009 gives 0.
int passendesJahr(const Jahrestabelle& table, int year) {
    auto it = table.upper_bound(year);
    if (it == table.begin()) return 0;
    return std::prev(it)->first;
}

// The one place that ties a quota kind to its age classes. The reader takes its array sizes and
// limits from here and protZQ its column heads, so a change alters which rows of the quota files
// are accepted.
const Altersklasse& zqKlassen(int kind) {
    switch (kind) {
    case 3:
    case 6: return akJungAlt;
    case 5: return akAlt;
    default: return akJung;
    }
}

// Writes the quota tables as read to a page of their own, from protocol level 2 up; below that not
// even the link is made.
void protZQ(const Jahrestabelle& zq) {
    if (hhProtokollumfang() < 2) return;
    std::FILE* page = protVerweis(hhProt, "p/", "ZQ");
    protTitel(page, "ZQ");
    std::string t = "<ol>\n";
    for (const auto& [jahr, feld] : zq) {
        t += formatChecked("<li value=\"%d\">\n", jahr);
        for (int k = 1; k <= 6; ++k) {
            const Altersklasse& ak = zqKlassen(k);
            std::string key = formatChecked("hh_ZQ%d", k);
            t += formatChecked("<p>%s ZQ%d\n", DD::getKey(key.c_str()), k);
            t += "<table>\n<tr><td>Typ</td><td>GG</td>";
            for (int c = 0; c < ak.anzahl(); ++c) t += formatChecked("<td>%d..%d</td>", ak.von(c), ak.bis(c));
            t += "</tr>\n";
            const D3& q = feld[static_cast<std::size_t>(k - 1)];
            // Kinds 1 to 3 start at g = 2 and so show just the second sex, kinds 4 to 6 show both.
            // Types are counted from 1 here and from 0 in the array.
            for (std::size_t typ = 1; typ <= q.size(); ++typ)
                for (int g = k <= 3 ? 2 : 1; g <= 2; ++g) {
                    t += formatChecked("<tr><td>%zu</td><td>%d</td>", typ, g);
                    for (double w : q[typ - 1][static_cast<std::size_t>(g - 1)]) t += formatChecked("<td>%.15g</td>", w);
                    t += "</tr>\n";
                }
            t += "</table>\n</p>";
        }
        t += "</li>\n";
    }
    put(page, t + "</ol>\n");
    endProtEintrag(page);
    put(hhProt, "<br>\n");
}

namespace {

// The folder of the time-series charts; gnuplot is told it byte for byte.
std::string chartFolder() { return hhDirectory() + "Prognose/p/"; }

// Whether gnuplot can be told the chart folder: one whose name holds a line
// end draws no chart, with a warning naming it.
bool chartFolderUsable() {
    std::string path;
    // The converted path is not used here, just whether it can be made. zeichneZeitreihe converts
    // each picture's path without looking at the result and relies on this check having passed
    // before the stream was opened.
    if (plotPathSingle(chartFolder(), &path)) return true;
    hhWarnung("%s: gnuplot cannot be told a folder whose name holds a line end, no chart drawn",
              visibleText(chartFolder()));
    return false;
}

// a[area][year][class] summed per chart: one chart (plotMode 1), one per
// type (2) or one per area (3).
D3 chartSummen(const D3& a, const GebietTypTabelle* g2t, int plotMode, int nj, int nk) {
    const int n = g2t ? g2t->anzahl() : 0;
    // The count of charts must agree with the index c chosen below: one in all, one per area type,
    // or one per area.
    const int nCharts = plotMode == 1 ? 1 : plotMode == 2 ? g2t->maxTyp() : n;
    D3 summe;
    dimensioniere(summe, nCharts, nj, nk, 0.0);
    for (int e = 0; e < n; ++e) {
        // An area of type 3 goes into chart 2 when plotting by type. A type outside 1 to maxTyp
        // gives an index out of range and is left out of the sums.
        int c = plotMode == 1 ? 0 : plotMode == 2 ? g2t->typAn(e) - 1 : e;
        if (c < 0 || c >= nCharts) continue;
        for (std::size_t j = 0; j < static_cast<std::size_t>(nj); ++j)
            for (int k = 0; k < nk; ++k)
                summe[static_cast<std::size_t>(c)][j][static_cast<std::size_t>(k)] +=
                    a[static_cast<std::size_t>(e)][j][static_cast<std::size_t>(k)];
    }
    return summe;
}

}  // namespace

// Sends the commands and data of one series to gnuplot and returns the picture numbers in chart
// order. The result is empty without a stream, for a mode outside 1 to 3, or with fewer than two
// years, where no band could be spanned. The numbers say what was asked for; whether a picture
// exists is checked by protZeitreihe.
std::vector<int> zeichneZeitreihe(const std::vector<int>& jahre, const D3& a, const char* name,
                                  const GebietTypTabelle* g2t, const Altersklasse& classes, int plotMode,
                                  std::FILE* plot) {
    std::vector<int> bilder;
    const int nk = classes.anzahl();
    const std::size_t nj = jahre.size();
    if (!plot || plotMode < 1 || plotMode > 3 || nj < 2) return bilder;
    const D3 summe = chartSummen(a, g2t, plotMode, static_cast<int>(nj), nk);
    const int nCharts = static_cast<int>(summe.size());
    for (int c = 0; c < nCharts; ++c) {
        const int nr = naechstesBild();
        bilder.push_back(nr);
        std::string titel = plotMode == 1 ? std::string(name)
                            : plotMode == 2 ? formatChecked("%s Typ %d", name, c + 1)
                                            : formatChecked("%s Gebiet %d", name, g2t->schluesselAn(c));
        std::string bildName = formatChecked("%06d.png", nr);
        std::string bild;
        plotPathSingle(chartFolder() + bildName, &bild);
        // A chart of an earlier run is never taken for one drawn now.
        std::remove((chartFolder() + bildName).c_str());
        // One plot command covers all classes. Each class adds an inline source '-', and gnuplot
        // then expects their data blocks in the same order, each ended by a line "e".
        std::string s = formatChecked("set output '%s'\nset title '%s'\nset ylabel '%s'\nset yrange [%s]\nplot \\\n",
                                      bild, plotTitle(titel), "Anzahl", "0:*");
        // Classes run from the highest down, so the key lists them in the order in which the bands
        // are stacked. The first entry follows the plot word directly, the others need a comma.
        for (int k = nk - 1; k >= 0; --k)
            s += formatChecked("%s'-' title \" %s\"\\\n", k == nk - 1 ? " " : ",", klassenText(classes, k));
        s += "\n";
        const D2& ch = summe[static_cast<std::size_t>(c)];
        // This loop must run in the same direction as the one for the titles, as gnuplot matches
        // blocks to sources by position; otherwise bands would get the wrong label.
        for (int k = nk - 1; k >= 0; --k) {
            for (std::size_t j = 0; j < nj; ++j) {
                // Each row is year;upper edge;lower edge of the band. With class values 10, 4 and
                // 6 in one year, the rows are 20;14 for the top class, 14;10 for the middle one
                // and 10;0 for the lowest.
                double bis = 0;
                for (int i = 0; i <= k; ++i) bis += ch[j][static_cast<std::size_t>(i)];
                s += formatChecked("%d", jahre[j]);
                s += formatChecked(";%.15g;%.15g\n", bis, bis - ch[j][static_cast<std::size_t>(k)]);
            }
            s += "e\n";
        }
        put(plot, s);
    }
    return bilder;
}

// Writes one series to its own page: the pictures first, then a table with a row per area and
// year. It has to run after the gnuplot stream is closed, as it looks for the finished picture
// files. The format must take a single double.
void protZeitreihe(const std::vector<int>& jahre, const D3& a, const char* name,
                   const GebietTypTabelle* g2t, const Altersklasse& classes, const char* format, bool sigma,
                   const std::vector<int>& bilder) {
    std::FILE* page = protVerweis(hhProt, "p/", name);
    protTitel(page, name);
    const int nk = classes.anzahl();
    const std::size_t nj = jahre.size();
    const int n = g2t ? g2t->anzahl() : 0;
    // A chart that gnuplot did not draw is not linked.
    for (int nr : bilder) {
        std::error_code fehler;
        // The form with an error code does not throw for a missing file. An empty file counts as
        // not drawn, too.
        const auto bytes = std::filesystem::file_size(chartFolder() + formatChecked("%06d.png", nr), fehler);
        if (!fehler && bytes > 0) protBild(page, nr);
    }
    std::string t = formatChecked("<table>\n<tr><th colspan=\"2\">%s</th></tr>\n", name);
    t += "<tr><th>Gebiet</th><th>Gebietstyp</th><th>Jahr</th>";
    for (int k = 0; k < nk; ++k) t += formatChecked("<th>%s</th>", klassenText(classes, k));
    if (sigma) t += "<th>&Sigma;</th>";
    t += "</tr>\n";
    for (int e = 0; e < n; ++e)
        for (std::size_t j = 0; j < nj; ++j) {
            t += formatChecked("<tr><th class=r>%d</th><th class=r>%d</th>", g2t->schluesselAn(e), g2t->typAn(e));
            t += formatChecked("<th class=r>%d</th>", jahre[j]);
            // The sum is built from the unrounded values, so it may differ from the sum of the
            // cells shown: with "%.2f", three values of 0.004 appear as 0.00 each but add up to
            // 0.01.
            double summe = 0;
            for (int k = 0; k < nk; ++k) {
                double w = a[static_cast<std::size_t>(e)][j][static_cast<std::size_t>(k)];
                summe += w;
                t += "<td class=r>" + formatChecked(format, w) + "</td>";
            }
            if (sigma) t += "<th class=r>" + formatChecked(format, summe) + "</th>";
            t += "</tr>\n";
        }
    put(page, t + "</table>\n");
    endProtEintrag(page);
    put(hhProt, "<br>\n");
}

// A failed open does not throw: it is reported, the run is marked as failed and z->datei stays
// null. Callers therefore have to test datei before writing.
void openAusgabeCsvPfad(CsvZeile* z, const std::string& path) {
    z->zeile = 1;
    z->spalte = 1;
    z->name = path;
    errno = 0;
    z->datei = std::fopen(path.c_str(), "w");
    if (!z->datei) {
        const std::string grund = std::strerror(errno ? errno : EIO);
        hhFehlermeldung("open %s: %s", visibleText(path), grund);
        hhFehlerSetzen();
        return;
    }
    // The mark has to be the first thing in the file; aggregiereAusgabe takes it off again when it
    // reads the file back.
    writeUtf8Bom(z->datei);
}

void schliesseAusgabe(CsvZeile& z) { hhSchliesse(z.datei, z.name); }

// Splits the second class of ZRHT into two rows per area and year: code 21 is the first class of
// ZRHTa, code 22 the remainder. With 100 in ZRHT and 30 in ZRHTa the rows hold 30 and 70, so the
// pair adds up to the ZRHT value.
void schreibeHdo2(CsvZeile& z, const std::vector<int>& jahre, const D3& ZRHT, const D3& ZRHTa, const char* typFormat) {
    for (std::size_t j = 0; j < jahre.size(); ++j) {
        for (int e = 0; e < G2T->anzahl(); ++e) {
            const std::size_t a = static_cast<std::size_t>(e);
            const double allein = ZRHTa[a][j][0];
            const double werte[2] = {allein, ZRHT[a][j][1] - allein};
            for (int i = 0; i < 2; ++i) {
                z.feld("%d", jahre[j]).feld("%d", G2T->schluesselAn(e));
                z.feld(typFormat, G2T->typAn(e)).feld("%d", 21 + i).feld("%.15g", werte[i]);
                z.zeilenEnde();
            }
        }
    }
}

// Reduces the seven classes of ZRHK to four, the last one taking classes four to seven. Counts of
// 50, 30, 10, 4, 2, 1 and 1 are written as 50, 30, 10 and 8. Each innermost vector must hold at
// least seven entries.
void schreibeKinder(CsvZeile& z, const std::vector<int>& jahre, const D3& ZRHK, const char* typFormat) {
    for (std::size_t j = 0; j < jahre.size(); ++j) {
        for (int e = 0; e < G2T->anzahl(); ++e) {
            const D1& k = ZRHK[static_cast<std::size_t>(e)][j];
            const double werte[4] = {k[0], k[1], k[2], k[3] + k[4] + k[5] + k[6]};
            for (std::size_t i = 0; i < 4; ++i) {
                z.feld("%d", jahre[j]).feld("%d", G2T->schluesselAn(e));
                z.feld(typFormat, G2T->typAn(e)).feld("%zu", i + 1).feld("%.15g", werte[i]);
                z.zeilenEnde();
            }
        }
    }
}

// For each name, reads the result file back, adds up its last column over the areas and writes the
// sums to name_agg.csv. The list ends with a null pointer. The files must have been closed before;
// one that cannot be opened costs a warning and the next name follows.
void aggregiereAusgabe(const char* dir, const char* const* names) {
    const std::string sep = csvSeparator();
    for (int i = 0; names[i]; ++i) {
        const std::string datei = std::string(names[i]) + ".csv";
        std::FILE* in = oeffnePhasenDatei(dir, "Prognose", datei.c_str(), "r");
        if (!in) {
            hhWarnung("Eingabedatei %s nicht gefunden - keine Aggreagtion",
                      visibleText(std::string(dir) + "Prognose/" + datei));
            continue;
        }
        // Data rows are the tool's own ";" rows; a header line is told apart
        // by its first character before it is split. The aggregate is
        // written once the file is read whole.
        std::map<std::string, double> summen;
        std::string kopf, zeile;
        char puffer[4096];
        int nr = 0;
        auto verarbeite = [&](const std::string& text) {
            ++nr;
            if (text.empty()) return;
            if (istKommentarZeile(text.c_str())) {
                // Header lines are split at the configured separator, unlike the data rows with
                // their fixed ";". With five or more fields the second, the area, is dropped:
                // Jahr, Gebiet, Gebietstyp, HDO2, Anzahl loses Gebiet. Shorter lines are taken for
                // banner text and kept whole.
                std::vector<std::string> f = splitAt(text, sep[0]);
                std::string o;
                for (std::size_t k = 0; k < f.size(); ++k) {
                    if (f.size() >= 5 && k == 1) continue;
                    o += (k == 0 ? "" : sep) + f[k];
                }
                kopf += o + "\n";
                return;
            }
            std::vector<std::string> f = splitAt(text, ';');
            if (f.size() < 2) return;
            std::string key;
            // The key is every field but the second and the last. The rows 2020;7;2;21;30 and
            // 2020;8;2;21;12 share the key "2020;2;21;" and come out as 2020;2;21;42.
            for (std::size_t k = 0; k + 1 < f.size(); ++k)
                if (k != 1) key += f[k] + ";";
            double wert = 0.0;
            if (!readFiniteNumber(f.back().c_str(), &wert)) {
                // The stream is a bare pointer that nothing closes on the way out, so each failing
                // path in this loop closes it first.
                std::fclose(in);
                hhFehler(511, "%s: Zeile %d: Wert \"%s\" ist keine endliche Zahl%s",
                         Zitat(visibleText(std::string(dir) + "Prognose/" + datei)), nr, Zitat(visibleInQuotes(f.back())),
                         decimalMarkHint(f.back().c_str()));
            }
            summen[key] += wert;
        };
        bool bom = true;
        for (std::size_t n; (n = readTextLine(puffer, sizeof puffer, in)) > 0;) {
            // The count of characters read is longer than the C string exactly when a NUL byte
            // lies inside; appending the buffer would silently drop what follows it.
            if (std::strlen(puffer) != n) {
                std::fclose(in);
                throw std::runtime_error(formatChecked("%s: Zeile %d: NUL-Byte in der Zeile",
                                                       visibleText(std::string(dir) + "Prognose/" + datei), nr + 1));
            }
            // A line longer than the buffer arrives in pieces, which are gathered here until the
            // line end is seen.
            zeile += puffer;
            if (zeile.empty() || zeile.back() != '\n') continue;
            zeile.pop_back();
            if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
            // The byte order mark can stand before the first line alone. Left in place, it would
            // hide that line's first character from the test for a header.
            if (bom && zeile.compare(0, 3, "\xef\xbb\xbf") == 0) zeile.erase(0, 3);
            bom = false;
            verarbeite(zeile);
            zeile.clear();
        }
        // Sums of part of the file would be written as if whole.
        if (std::ferror(in)) {
            // Taken before the close, which may change errno.
            const int err = errno ? errno : EIO;
            std::fclose(in);
            throw std::runtime_error(readFaultText(std::string(dir) + "Prognose/" + datei, nr + 1, zeile,
                                                   formatChecked("Lesefehler (%s)", std::strerror(err))));
        }
        // A last line without its line end is still counted.
        if (!zeile.empty()) verarbeite(zeile);
        std::fclose(in);
        const std::string aggName = std::string(names[i]) + "_agg.csv";
        const std::string aggPfad = std::string(dir) + "Prognose/" + aggName;
        std::string o = kopf;
        for (const auto& [key, summe] : summen) {
            // Values that are finite one by one may still overflow when added. As the output is
            // opened after this loop, such a sum stops the run before the aggregate file is
            // touched.
            if (!std::isfinite(summe))
                throw std::runtime_error(formatChecked("%s: %s: Summe %g ist keine endliche Zahl", visibleText(aggPfad),
                                                       key.substr(0, key.size() - 1), summe));
            o += key + formatChecked("%.15g\n", summe);
        }
        std::FILE* out = oeffnePhasenDatei(dir, "Prognose", aggName.c_str(), "w");
        // Unlike openAusgabeCsvPfad, a failed open here ends the run.
        if (!out)
            throw std::runtime_error(hh_detail::cut("open " + visibleText(aggPfad) + " " +
                                                        std::strerror(errno ? errno : EIO),
                                                    1024));
        writeUtf8Bom(out);
        put(out, o);
        hhSchliesse(out, aggPfad);
    }
}

namespace {

const char* const kHdoZeile =
    "HDO: 1=Einpers.-H, 2=H mit Kind, 3=H ohne Kind mit Paarbez., 4=H ohne Kind,ohne Paarbez., mit Nachfahre-Vorfahre "
    "Bez., 5=Mehrpers.-H ohne Bindung";

// The phase in its steps.
class Prognose {
public:
    // hhOpt must already be set. dir_ is copied from the options through o_, so o_ has to stay
    // declared before it.
    explicit Prognose(const char* appDir) : appDir_(appDir), o_(*hhOpt), dir_(o_.Directory) {}
    void lauf();

private:
    void eingaben();
    void jahrePruefen();
    void ergebnisDateien();
    void jahre();
    void zeitreihen();
    void tabellenDateien();
    // One file of rows from the time series; closed also after a failure.
    template <class F>
    void tabellenDatei(const char* name, const char* const* banner, const char* const* spalten, F zeilen);
    void verweise();
    std::string pfad(const char* name) const { return dir_ + "Prognose/" + name; }

    const char* appDir_;
    HhprogOptionen& o_;
    std::string dir_;
    // Filled by eingaben. jahre uses GEM up year by year and clears the other two, so none of them
    // holds data after it.
    Jahrestabelle GEM, HDSG, ZQ;
    // zqName_ is the quota file that messages name; eingaben changes it when the template is read
    // instead.
    std::string sgName_, zqName_ = "zq.csv";
    // The years of gem.csv, ascending; the time series hold these alone.
    std::vector<int> jahre_;
    std::string typFormat_;
    // Indexed by area position, position of the year in jahre_, and class.
    D3 ZRHG, ZRHT, ZRHTa, ZRHK;
    std::FILE* plot_ = nullptr;
    CsvZeile person_, haushalt_;
};

// gem.csv must exist and hold a row. The special-group file is needed as soon as DSG is not 0.
// zq.csv may be absent, in which case the template of the quota phase is read; a zq.csv that is
// there but faulty stops the run and is not replaced.
void Prognose::eingaben() {
    if (readGemCsv("gem", dir_.c_str(), G2T.get(), &GEM, hhProt) == 1) {
        hhZeile(hhProt, DD::getKey("hh_notfound_forecast"), "gem");
        throw std::runtime_error(visibleText(dir_ + "gem.csv") + " nicht gefunden, keine Prognose");
    }
    if (GEM.empty()) {
        hhZeile(hhProt, ", %s.", Html(DD::getKey("noforecast")));
        throw std::runtime_error(visibleText(dir_ + "gem.csv") + " ohne Datenzeile, keine Prognose");
    }
    if (o_.DSG != 0) {
        sgName_ = o_.DSG == 1 ? "hdsga" : "hdsgr";
        if (readGemCsv(sgName_.c_str(), dir_.c_str(), G2T.get(), &HDSG, hhProt) == 1)
            throw std::runtime_error(formatChecked("Fehler beim Einlesen %s, Datei nicht gefunden",
                                                   visibleText(dir_ + sgName_ + ".csv")));
    }
    if (readGemCsv("zq", dir_.c_str(), G2T.get(), &ZQ, hhProt) == 1) {
        hhWarnung("Datei %s nicht gefunden", visibleText(dir_ + "zq.csv"));
        hhZeile(hhProt, "versuche ersatzweise zqa.csv zu lesen");
        zqName_ = "Quoten/zqa.csv";
        // The template of the quota phase: its data rows are the tool's own ";" rows.
        if (readGemCsv("zqa", (dir_ + "Quoten/").c_str(), G2T.get(), &ZQ, hhProt, ";") == 1)
            throw std::runtime_error(
                formatChecked(DD::getKey("Datei %sQuoten/zqa.csv nicht gefunden, keine Prognose"), visibleText(dir_)));
    }
}

// Every forecast year needs its quota year (and special-group year) before
// any result file is opened.
void Prognose::jahrePruefen() {
    // An earlier quota year serves all later ones: with quotas for 2022 alone, 2025 passes but
    // 2020 stops the run. jahre relies on this, as looking up year 0 in the map would add an empty
    // table there.
    for (const auto& [jahr, feld] : GEM) {
        if (passendesJahr(ZQ, jahr) == 0)
            throw std::runtime_error(
                formatChecked("in %s fehlt zu Jahr %d aus gem passendes Jahr", visibleText(dir_ + zqName_), jahr));
        if (o_.DSG != 0 && passendesJahr(HDSG, jahr) == 0)
            throw std::runtime_error(
                formatChecked("in %s fehlt zu Jahr %d aus gem passendes Jahr", visibleText(dir_ + sgName_ + ".csv"),
                              jahr));
    }
}

void Prognose::ergebnisDateien() {
    static const char* const personBanner[] = {
        "Anzahl der Personen (ANZP) nach dominanter Familienbez. (PDO), Geschlecht (G), Altersgrppe (AGR) und Haushalten "
        "nach dominanter Familienbez. (HDO)",
        "PDO: 1=Kind, 2=Erziehender, 3=kinderloser Partner, 4=Nachfahre, 5=Vorfahre, 6=Einpers.-H, 7=Pers.ohne Bindung in "
        "Mehrpers.-H",
        kHdoZeile, nullptr};
    static const char* const personSpalten[] = {"Jahr", "Gebiet", "Gebietstyp", "PDO", "Geschlecht", "Altersgruppe",
                                                "HDO;Anzahl", nullptr};
    // The literal is split before the "e" because that letter is a hex digit and would otherwise
    // be read as part of the escape in front of it.
    static const char* const haushaltBanner[] = {
        "Anzahl der Haushalte (ANZH) nach dominanter Familienbeziehung (HDO) und Haushaltsgr\xc3\xb6\xc3\x9f" "e (HGr)",
        kHdoZeile, nullptr};
    static const char* const haushaltSpalten[] = {"Jahr", "Gebiet", "Gebietstyp", "HDO", "Haushaltsgr\xc3\xb6\xc3\x9f" "e",
                                                  "Anzahl", nullptr};
    // If either file cannot be opened the forecast still goes on, marked as failed, and just the
    // header is skipped.
    openAusgabeCsv(&person_, "%sPrognose/person.csv", dir_);
    if (person_.datei) hhCsvKopf(person_.datei, personBanner, personSpalten);
    openAusgabeCsv(&haushalt_, "%sPrognose/haushalt.csv", dir_);
    if (haushalt_.datei) hhCsvKopf(haushalt_.datei, haushaltBanner, haushaltSpalten);
}

void Prognose::jahre() {
    B2Felder b;
    int jahrIndex = 0;
    // Each year is moved out of the map and erased before it is computed, so its population table
    // is released at the end of the pass. jahre_ must therefore have been filled before this loop.
    while (!GEM.empty()) {
        auto it = GEM.begin();
        const int jahr = it->first;
        D4 bev = std::move(it->second);
        GEM.erase(it);
        // With DSG at 0 the table is empty, hy becomes 0 and the empty field is passed along.
        const int hy = passendesJahr(HDSG, jahr);
        const int zy = passendesJahr(ZQ, jahr);
        static const D4 leer;
        // Years leave the map in ascending order, the order in which jahre_ was filled, so j is
        // also the year's position there and in the time series.
        const int j = jahrIndex++;
        prognoseGebiet(b, bev, jahr, j, zy, hy ? HDSG[hy] : leer, hy, ZRHK, ZQ[zy]);
        // A false result marks the run as failed, but the remaining years are still computed.
        if (!kontenUndHaushalte(b, jahr, j, typFormat_.c_str(), ZRHG, ZRHT, ZRHTa, person_, haushalt_))
            hhFehlerSetzen();
    }
    HDSG.clear();
    ZQ.clear();
    // Both files are read back later for the aggregates, so they have to be closed here.
    schliesseAusgabe(person_);
    schliesseAusgabe(haushalt_);
}

void Prognose::zeitreihen() {
    hhKapitel(hhProt, 2, "B3");
    hhZeile(hhProt, "%s:", Html(DD::getKey("vEck")));
    const struct {
        const D3& werte;
        const char* name;
        const Altersklasse& klassen;
        bool sigma;
    } reihen[] = {{ZRHG, "ZRHG", ak1bis5plus, true},
                  {ZRHT, "ZRHT", ak1bis5plus, true},
                  {ZRHTa, "ZRHTa", ak1bis2, false},
                  {ZRHK, "ZRHK", ak1bis7, true}};
    // Every chart is drawn before the pages, which link only the ones drawn.
    std::vector<int> bilder[std::size(reihen)];
    // bilder[i] belongs to reihen[i]; the second loop relies on the same index.
    for (std::size_t i = 0; i < std::size(reihen); ++i)
        bilder[i] = zeichneZeitreihe(jahre_, reihen[i].werte, reihen[i].name, G2T.get(), reihen[i].klassen,
                                     o_.Zeitreihenplot, plot_);
    plotClose(hhProt, o_.Protokollumfang, plot_, appDir_, "hzr");
    // The stream is gone after plotClose; the null keeps it from being used again.
    plot_ = nullptr;
    for (std::size_t i = 0; i < std::size(reihen); ++i) {
        openProtSeite(1);
        protZeitreihe(jahre_, reihen[i].werte, reihen[i].name, G2T.get(), reihen[i].klassen, "%.2f", reihen[i].sigma,
                      bilder[i]);
    }
}

// hdo2 and kinder come from the finished time series, while person and haushalt were written year
// by year. Aggregation comes last, when all four are closed.
void Prognose::tabellenDateien() {
    static const char* const hdo2Banner[] = {
        "Haushalte mit Kindern, HDO2=21: allein Erziehend, HDO2=22 : nicht allein Erziehend", nullptr};
    static const char* const hdo2Spalten[] = {"Jahr", "Gebiet", "Gebietstyp", "HDO2", "Anzahl", nullptr};
    static const char* const kinderBanner[] = {"Haushalte mit Kindern (HDO=2) nach der Zahl der Kinder (1,2,3,4 u.m.)",
                                               nullptr};
    static const char* const kinderSpalten[] = {"Jahr", "Gebiet", "Gebietstyp", "Anzahl Kinder", "Anzahl Haushalte",
                                                nullptr};
    tabellenDatei("hdo2.csv", hdo2Banner, hdo2Spalten,
                  [&](CsvZeile& z) { schreibeHdo2(z, jahre_, ZRHT, ZRHTa, typFormat_.c_str()); });
    tabellenDatei("kinder.csv", kinderBanner, kinderSpalten,
                  [&](CsvZeile& z) { schreibeKinder(z, jahre_, ZRHK, typFormat_.c_str()); });
    static const char* const namen[] = {"person", "haushalt", "hdo2", "kinder", nullptr};
    aggregiereAusgabe(dir_.c_str(), namen);
}

// Opens the file, writes its head and lets zeilen write the rows. If the open fails, zeilen is not
// called and the run goes on, already marked as failed.
template <class F>
void Prognose::tabellenDatei(const char* name, const char* const* banner, const char* const* spalten, F zeilen) {
    CsvZeile z;
    openAusgabeCsv(&z, "%sPrognose/%s", dir_, name);
    if (!z.datei) return;
    try {
        hhCsvKopf(z.datei, banner, spalten);
        zeilen(z);
    } catch (...) {
        // The stream is closed without the normal end of an output file, and the first failure is
        // passed on unchanged.
        schliesseDatei(&z.datei);
        throw;
    }
    schliesseAusgabe(z);
}

void Prognose::verweise() {
    std::string t = formatChecked("<p>\n<table>\n<caption>%s</caption>\n<tr><th></th><th colspan=2>%s</th></tr>\n<tr><th "
                                  "class=l></th><th>%s</th><th>%s</th></tr>\n",
                                  DD::getKey("tkindi_zr"), DD::getKey("differentiation"), DD::getKey("hh_region"),
                                  DD::getKey("type"));
    // Each pair is a dictionary key and a file stem. The stem yields two links, the full file and
    // its _agg file, so it must match the names used by ergebnisDateien and tabellenDateien.
    const char* const paare[4][2] = {
        {"hh_persons", "person"}, {"household", "haushalt"}, {"hh_ZRHTa", "hdo2"}, {"hh_ZRHK", "kinder"}};
    for (const auto& p : paare)
        t += formatChecked("<tr><th class=l>%s</th><td><a href=\"../Prognose/%s.csv\" target=_blank>%s.csv</a></td><td><a "
                           "href=\"../Prognose/%s_agg.csv\" target=_blank>%s_agg.csv</a></td></tr>\n",
                           DD::getKey(p[0]), p[1], p[1], p[1], p[1]);
    put(hhProt, t + "</table>");
}

// The order matters: inputs and their years are checked before the folder is made, the series are
// sized before jahre fills them, and the charts and derived tables follow once all years are in.
void Prognose::lauf() {
    eingaben();
    jahrePruefen();
    protZQ(ZQ);
    openProtSeite(1);
    os::createDirectory(dir_ + "Prognose");
    // Quotas are read back when this run did not compute them, and from protocol level 3 up even
    // when it did.
    if (o_.BerechneQuoten == 0 || o_.Protokollumfang >= 3) {
        quotenPhase = 0;
        readQuotenPrognose();
    } else if (o_.LFWBB != 0) {
        // The quotas of this run are used as computed; the residence factor
        // still comes from the hnws.csv just written, at every level.
        quotenPhase = 0;
        leseWohnberechtigte();
    }
    // GEM is emptied by jahre, so its years are noted here; they also fix the second dimension of
    // the series below.
    for (const auto& [jahr, feld] : GEM) jahre_.push_back(jahr);
    const int nJahre = static_cast<int>(jahre_.size());
    typFormat_ = breitenFormat(G2T->maxTyp());
    const int n = G2T->anzahl();
    dimensioniere(ZRHG, n, nJahre, ak1bis5plus.anzahl(), 0.0);
    dimensioniere(ZRHT, n, nJahre, ak1bis5plus.anzahl(), 0.0);
    dimensioniere(ZRHTa, n, nJahre, ak1bis2.anzahl(), 0.0);
    dimensioniere(ZRHK, n, nJahre, ak1bis7.anzahl(), 0.0);
    // Read in every year; a fault of it stops the run before any result file.
    pruefeHdoTabelle();
    try {
        ergebnisDateien();
        jahre();
    } catch (...) {
        // On a failure both result files are closed here, as jahre would have done at its end.
        schliesseDatei(&person_.datei);
        schliesseDatei(&haushalt_.datei);
        throw;
    }
    // The chart stream takes nothing before the time series.
    plot_ = chartFolderUsable() ? plotOpen(hhProt, o_.Protokollumfang, appDir_, "hzr") : nullptr;
    // These settings hold for all charts of the stream; the ";" separator is the one
    // zeichneZeitreihe writes. For a span of 8 years or more a "#" turns the one-year tick line
    // into a comment: 2020 to 2027 gets a tick per year, 2020 to 2028 leaves the spacing to
    // gnuplot. jahre_ is not empty, as eingaben stops on an empty GEM.
    if (plot_)
        put(plot_, formatChecked("set term pngcairo color solid font 'Arial,8' size 22.6cm, 16cm background rgb '%s'\n",
                                 plotEscapeSingle(plotBackground)) +
                       formatChecked("print '%s %s'\nset key outside title 'Personen'\nset xlabel 'Jahr'\nset tics "
                                     "out\n%sset xtics 1\nset datafile separator ';'\nset decimalsign locale ''\nset "
                                     "grid\nset style data filledcurves\nset style fill transparent solid 0.75\n",
                                     plotTitle(DD::getKey("zr")), plotTitle(DD::getKey("forecastHHP")),
                                     jahre_.back() - jahre_.front() < 8 ? "" : "#"));
    // Runs without a chart stream too; the pages then hold their tables without pictures.
    zeitreihen();
    tabellenDateien();
    verweise();
}

}  // namespace

// The options and the area type table must have been set up before, as the phase uses both without
// a check. Faults that stop the phase reach the caller as exceptions.
void hhPrognose(const char* appDir) { Prognose(appDir).lauf(); }
