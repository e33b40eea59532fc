// Indicators of the statistics-record tool: counting, age statistics, life expectancy, indikator.csv.
#include "tools/dstindi.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "base/visible.h"
#include "records/gebiettyp.h"
#include "report/dict.h"
#include "tools/dsttabellen.h"
#include "tools/dstlesen.h"
#include "tools/dstmak.h"
#include "tools/dstraten.h"

namespace {

// Counts persons and movements from statistics records by year, area, bg, gg and age, and derives
// the indicators written to indikator.csv. indiBestand and indiBewegung add up into the shared
// tool.indiDaten, one array of counters per age. The indi functions read the ages of one group and
// one counter and change nothing. schreibeIndikatoren then walks the finished counts and writes
// one row per group, so it has to run after the files are read. Life expectancy also needs the
// counts of the year before.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The values index both the counter array of an age and kGroessenKeys, so a new entry must be
// placed alike in the two lists.
enum Groesse { kGem, kDsg, kGebMutter, kGeburt, kSterb, kNeubau, kZuzug, kWegzug, kBinnenWeg, kBinnenZu, kBgwVon, kBgwNach };

const char* const kGroessenKeys[kIndiGroessen] = {"hh_GEM", "BG40DSG", "DG4GAM_", "birth", "strb", "DG1IN",
                                                  "B",      "A",       "DG4WB",   "DG4ZB", "DG4WBGv", "DG4WBGn"};

// The settings are read when an object is made, which happens once per file and not per record.
struct IndiEinstellungen {
    int anst = os::appIniGetInt("RATEN", "ANST", 0);
    int aggBG = os::appIniGetInt("RATEN", "aggBG", 0);
    int aggGG = os::appIniGetInt("RATEN", "aggGG", 0);
    int abm = os::appIniGetInt("RATEN", "DSTBEWABM", 1);
};

// Missing levels are created on the way, so even asking for a cell adds its group, and with it a
// row in the output. Use it for counting, not for looking up.
std::array<int, kIndiGroessen>& zelle(IndiDaten& d, int jahr, int area, int bg, int gg, int alter) {
    auto& z = d.jahre[jahr][area][bg][gg][alter];
    return z;  // a new age starts with zeros
}

template <class F>
double summe(const AlterZaehler& z, int q, F gewicht) {
    double s = 0;
    // The sum is kept in double, so that weights such as the squared age do not overflow an int.
    for (const auto& [a, c] : z) s += gewicht(a) * c[q];
    return s;
}

}  // namespace

// Returns 0 both after a full read and when the file does not open; stockFiles, raised only for an
// opened file, tells the two apart. A read that stops early gives -1, with the records counted so
// far left in indiDaten.
int indiBestand(Dstmak& tool, const char* dir, const char* name, const std::string& mappingSpec, int& stockFiles) {
    DateiLauf lauf;
    std::FILE* f = oeffneStatistikDatei(dir, name, lauf);
    if (!f) return 0;
    ++stockFiles;
    IndiEinstellungen e;
    const BestandFelder& fd = bestandFelder();
    DstProt* prot = tool.prot.get();
    IndiDaten& d = *tool.indiDaten;
    SatzStatistik statistik(lauf);
    const bool ganz = leseSaetze(f, bestandPruefung(), lauf, tool.R01filter, prot, [&](const char* satz, uint64_t) {
        int gg = e.aggGG ? 1 : satzFeldInt(fd.p02, satz);
        int bg = e.aggBG ? 1 : bgAusWert(satzFeldInt(fd.p05, satz));
        // Field positions count from 1, hence the subtraction. The two characters carry no
        // terminating zero.
        const char ext[2] = {satz[fd.anste.position - 1], satz[fd.ansti.position - 1]};
        int area = abbildungR02(mappingSpec, satz + fd.r02.position - 1, satz + fd.r02u2.position - 1, ext);
        // A person without an age is tallied as missing and enters no counter, so the sums cover
        // only records with a known age.
        if (feldLeer(fd.a01, satz)) {
            ++lauf.alterFehlt;
            return;
        }
        auto& c = zelle(d, lauf.berichtsjahr, area, bg, gg, satzFeldInt(fd.a01, satz));
        ++c[kGem];
        // The setting chooses which field excludes a person: with 1 those whose ansti is not 1 are
        // counted, with 2 those whose anste is not 1. With any other value this counter stays 0.
        if ((e.anst == 1 && satzFeldInt(fd.ansti, satz) != 1) || (e.anst == 2 && satzFeldInt(fd.anste, satz) != 1))
            ++c[kDsg];
    });
    if (!ganz) return -1;
    protPut(prot, 0, "%s, ", Html(lauf.anzeige));
    satzStatistikBericht(statistik, prot);
    return 0;
}

int indiBewegung(Dstmak& tool, const char* dir, const char* name, int& movementFiles) {
    DateiLauf lauf;
    std::FILE* f = oeffneStatistikDatei(dir, name, lauf);
    if (!f) return 0;
    ++movementFiles;
    IndiEinstellungen e;
    std::string spec = ratenR02DST();
    const BewegungFelder& fd = bewegungFelder();
    // The setting decides which date the age is worked out from: 2 takes Z02, anything else Z01.
    const SatzFeld& datum = e.abm == 2 ? fd.z02 : fd.z01;
    const char* datumName = e.abm == 2 ? "Z02" : "Z01";
    DstProt* prot = tool.prot.get();
    IndiDaten& d = *tool.indiDaten;
    SatzStatistik statistik(lauf);
    const bool ganz = leseSaetze(f, bewegungPruefung(), lauf, tool.R01filter, prot, [&](const char* satz, uint64_t nr) {
        int b03 = satzFeldInt(fd.b03, satz), b04 = satzFeldInt(fd.b04, satz);
        int b05 = satzFeldInt(fd.b05, satz), b07 = satzFeldInt(fd.b07, satz);
        int neub = satzFeldInt(fd.neub, satz), p05 = satzFeldInt(fd.p05, satz);
        int gg = e.aggGG ? 1 : satzFeldInt(fd.p02, satz);
        int bg = e.aggBG ? 1 : bgAusWert(p05);
        int area = abbildungR02(spec, satz + fd.r02.position - 1, satz + fd.r02u2.position - 1, nullptr);
        int alter = 0;
        // A record whose age cannot be determined is dropped before any counter is touched.
        if (!bewegungsAlter(satz, nr, datum, datumName, lauf, prot, alter)) return;
        int j = lauf.berichtsjahr;
        // The cell is made before the record is sorted into a case, so a record that fits none
        // still leaves an age with zeros. The statistics therefore have to cope with ages whose
        // count is 0.
        auto& c = zelle(d, j, area, bg, gg, alter);
        bool b07EinsZwei = b07 == 1 || b07 == 2;
        if (b03 == 1) {
            if (b04 == 1 && b07 == 1) {
                int bgMutter = e.aggBG ? 1 : bgAusWert(satzFeldInt(fd.g02, satz));
                // A birth is counted twice: for the mother under her own bg and age with gg fixed
                // at 2, and for the child at age 0, whatever age was worked out above.
                ++zelle(d, j, area, bgMutter, 2, satzFeldInt(fd.g01, satz))[kGebMutter];
                ++zelle(d, j, area, bg, gg, 0)[kGeburt];
            } else if ((b04 == 3 || b04 == 4) && b07EinsZwei && neub != 0) {
                // Tested before the next branch, so a record with b04 3 and neub set counts here
                // and not as kZuzug as well.
                ++c[kNeubau];
            } else if (b04 == 3 && b07EinsZwei) {
                ++c[kZuzug];
            }
        } else if (b03 == 2) {
            if (b04 == 2 && b07 == 1) {
                ++c[kSterb];
            } else if (b04 == 3 && b07EinsZwei) {
                ++c[kWegzug];
            } else if (b04 == 4 && b07 == 1) {
                ++c[kBinnenWeg];
                // The same person is counted as leaving the area and, with unchanged bg, gg and
                // age, as arriving in the target area taken from rqz and rqzu2.
                int ziel = abbildungR02(spec, satz + fd.rqz.position - 1, satz + fd.rqzu2.position - 1, nullptr);
                ++zelle(d, j, ziel, bg, gg, alter)[kBinnenZu];
            } else if (b05 == 4) {
                int pq = satzFeldInt(fd.p05qz, satz);
                // Counts only a change between zero and a positive code: p05 0 with pq 3 counts,
                // p05 2 with pq 3 does not.
                if ((p05 == 0 && pq > 0) || (p05 > 0 && pq == 0)) {
                    ++c[kBgwVon];
                    ++zelle(d, j, area, e.aggBG ? 1 : bgAusWert(pq), gg, alter)[kBgwNach];
                }
            }
        }
    });
    if (!ganz) return -1;
    if (lauf.alterFehlt > 0) protPut(prot, 'h', "Bitte Plausibilitätstest Statistikdatensatz ausführen\n");
    protPut(prot, 0, "%s, ", Html(lauf.anzeige));
    satzStatistikBericht(statistik, prot);
    return 0;
}

int indiSumme(const AlterZaehler& z, int q) {
    int n = 0;
    for (const auto& e : z) n += e.second[q];
    return n;
}

// Ages come in ascending order, so the first one with a count is the minimum. Ages holding only
// zeros are passed over, and -1 means nobody was counted.
int indiAgMin(const AlterZaehler& z, int q) {
    for (const auto& [a, c] : z)
        if (c[q] != 0) return a;
    return -1;
}

int indiAgMax(const AlterZaehler& z, int q) {
    for (auto it = z.rbegin(); it != z.rend(); ++it)
        if (it->second[q] != 0) return it->first;
    return -1;
}

double indiAverageAge(const AlterZaehler& z, int q) {
    int n = indiSumme(z, q);
    if (n == 0) return kNaN;
    // Ages are completed years, so a person of age a is on average a + 0.5 years old. One person
    // of 10 and one of 20 give 15 + 0.5 = 15.5.
    return summe(z, q, [](int a) { return double(a); }) / n + 0.5;
}

// k counts the separate peaks, p holds the count of the entry before. Counts of 5 at 30 and 5 at
// 31 merge into one peak, 30.5. With 5 at 30, 2 at 31 and 5 at 32 k becomes 2 and the result is
// NaN, as there is no single mode. If no count exceeds 0, k stays 0 and the result is NaN too.
double indiModeAge(const AlterZaehler& z, int q) {
    double best = -1;
    int max = 0, k = 0, p = 0;
    for (const auto& [a, cs] : z) {
        int c = cs[q];
        if (c > max) {
            best = a;
            max = c;
            k = 1;
        } else if (c == max) {
            if (p == max) best += 0.5;
            else ++k;
        }
        p = c;
    }
    return k == 1 ? best : kNaN;
}

double indiMedianAge(const AlterZaehler& z, int q) {
    int n = indiSumme(z, q);
    if (n <= 0) return kNaN;
    double half = n * 0.5, s = 0;
    for (const auto& [a, cs] : z) {
        double c = cs[q];
        s += c;
        // Interpolates within the year of age in which half the persons are reached. With 2
        // persons of 20 and 4 of 21, half is 3 and s is 6 at age 21, so the result is 21 + (4 - 6
        // + 3) / 4 = 21.25.
        if (s >= half) return c == 0 ? a : a + (c - s + half) / c;
    }
    return kNaN;
}

double indiVarianceAge(const AlterZaehler& z, int q) {
    int n = indiSumme(z, q);
    if (n == 0) return kNaN;
    double s1 = summe(z, q, [](int a) { return double(a); });
    double s2 = summe(z, q, [](int a) { return double(a) * a; });
    // The divisor is n, not n - 1, as the counts are the whole population. Ages 10 and 20, one
    // each: (500 - 900 / 2) / 2 = 25. The half year added to the average would not change a
    // variance.
    return (s2 - s1 * s1 / n) / n;
}

// Works with fixed limits of 15 and 50, independent of NAGWU and NAGWO. With 20 persons below, 50
// between and 30 above, the result is (20 - 30) / 50 = -0.2; an old population is negative.
double indiBilleterJ(const AlterZaehler& z, int q) {
    double p1 = summe(z, q, [](int a) { return a < 15 ? 1.0 : 0.0; });
    double p2 = summe(z, q, [](int a) { return a >= 15 && a < 50 ? 1.0 : 0.0; });
    double p3 = summe(z, q, [](int a) { return a >= 50 ? 1.0 : 0.0; });
    return p2 == 0 ? kNaN : (p1 - p3) / p2;
}

// Both limits belong to the middle group: with 20 and 64, age 19 is young, 20 and 64 are middle,
// 65 is old.
Altersgruppen indiAltersgruppen(const AlterZaehler& z, int q, int nagwu, int nagwo) {
    Altersgruppen g;
    for (const auto& [a, c] : z) {
        if (a < nagwu) g.jung += c[q];
        else if (a <= nagwo) g.mitte += c[q];
        else g.alt += c[q];
    }
    return g;
}

// The cast forces a division in double; as integers most quotients would be cut to 0. An empty
// middle group gives NaN in all three quotients.
double indiJugendquotient(const Altersgruppen& g) { return g.mitte == 0 ? kNaN : double(g.jung) / g.mitte; }
double indiAltenquotient(const Altersgruppen& g) { return g.mitte == 0 ? kNaN : double(g.alt) / g.mitte; }
double indiGesamtquotient(const Altersgruppen& g) {
    return g.mitte == 0 ? kNaN : double(g.jung + g.alt) / g.mitte;
}

// Adds up the years lived by a shrinking share l that starts at 1. With 1 death at age 0 among 10
// births, l falls to 0.9 and e is 0.9. With 9 deaths at age 2 among 9 persons aged 1 the year
// before, the gap year adds 0.9, l falls to 0 and e ends at 1.8. Nothing is added beyond the last
// age with deaths, so a group without deaths gives 0.
double indiLebenserwartung(const IndiDaten& d, int year, int area, int bg, int gg) {
    auto vorjahr = d.jahre.find(year - 1);
    if (vorjahr == d.jahre.end()) return kNaN;
    const AlterZaehler* vorher = nullptr;
    if (auto r = vorjahr->second.find(area); r != vorjahr->second.end())
        if (auto b = r->second.find(bg); b != r->second.end())
            if (auto g = b->second.find(gg); g != b->second.end()) vorher = &g->second;
    // at() throws for a group that is not there, so the caller must pass keys taken from d itself.
    const AlterZaehler& z = d.jahre.at(year).at(area).at(bg).at(gg);
    double l = 1, e = 0;
    int next = 0;
    for (const auto& [a, c] : z) {
        int tote = c[kSterb];
        // Ages without deaths are not lost: the next age with deaths adds them through a - next,
        // with the share unchanged.
        if (tote <= 0) continue;
        double p = 0;
        if (a == 0) {
            // Newborns were not in last year's stock, so their number at risk is the births of the
            // year itself. Older ages take those one year younger from the year before.
            p = c[kGeburt];
        } else if (vorher) {
            auto v = vorher->find(a - 1);
            if (v != vorher->end()) p = v->second[kGem];
        }
        e += (a - next) * l;
        next = a + 1;
        // More deaths than persons at risk leave nobody, never fewer.
        if (p != 0) l = std::max(0.0, l * (1 - tote / p));
        e += l;
    }
    return e;
}

namespace {

// Statistic columns of a quantity: birth only the sum, births at the
// mother up to Billeter, the groups only when shown.
int statistikEnde(int q) { return q == kGeburt ? 1 : q == kGebMutter ? 8 : 14; }
// Columns 8 to 10 are the three age group sums.
bool statistikGezeigt(int s, bool gruppen) { return gruppen || s < 8 || s > 10; }

std::vector<std::string> indiSpalten(int nagwu, int nagwo, bool gruppen) {
    // The group labels follow the limits: 20 and 64 give "0..19", "20..64" and "65+".
    const std::string statistik[14] = {"sum", "AGmin", "AGmax", "averageAge", "modeAge", "medianAge",
                                       "varianceAge", "billeter_J", "0.." + std::to_string(nagwu - 1),
                                       std::to_string(nagwu) + ".." + std::to_string(nagwo),
                                       std::to_string(nagwo + 1) + "+", "tkindi_fert_JQ", "tkindi_fert_AQ",
                                       "tkindi_fert_GQ"};
    std::vector<std::string> spalten = {"year", "region", "BG", "GG"};
    for (int q = 0; q < kIndiGroessen; ++q)
        for (int s = 0; s < statistikEnde(q); ++s)
            if (statistikGezeigt(s, gruppen))
                spalten.push_back(std::string(DD::getKey(kGroessenKeys[q])) + "\n" + DD::getKey(statistik[s].c_str()));
    spalten.push_back("BR2L_");
    return spalten;
}

// Writes the values in the order in which indiSpalten lists the heads; a change to one needs the
// same change in the other.
void indiZeile(std::FILE* f, const IndiDaten& d, int jahr, int area, int bg, int gg, const AlterZaehler& z,
               int nagwu, int nagwo, bool gruppen) {
    const char* sep = csvSeparator();
    std::fputs(formatChecked("%d%s%d%s%d%s%d%s", jahr, sep, area, sep, bg, sep, gg, sep).c_str(), f);
    for (int q = 0; q < kIndiGroessen; ++q) {
        std::fputs(formatChecked("%d%s", indiSumme(z, q), sep).c_str(), f);
        if (q == kGeburt) continue;
        writeCsvInt(f, indiAgMin(z, q));
        writeCsvInt(f, indiAgMax(z, q));
        for (double x : {indiAverageAge(z, q), indiModeAge(z, q), indiMedianAge(z, q), indiVarianceAge(z, q),
                         indiBilleterJ(z, q)})
            writeCsvZahl(f, x, sep);
        if (q == kGebMutter) continue;
        // Worked out even when the group columns are hidden, because the quotients after them need
        // it.
        Altersgruppen g = indiAltersgruppen(z, q, nagwu, nagwo);
        if (gruppen) {
            writeCsvInt(f, g.jung);
            writeCsvInt(f, g.mitte);
            writeCsvInt(f, g.alt);
        }
        for (double x : {indiJugendquotient(g), indiAltenquotient(g), indiGesamtquotient(g)}) writeCsvZahl(f, x, sep);
    }
    // The last value takes the line end in place of a separator.
    writeCsvZahl(f, indiLebenserwartung(d, jahr, area, bg, gg), "\n");
}

}  // namespace

void schreibeIndikatoren(Dstmak& tool) {
    std::string path = tool.dir + "/indikator.csv";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        const int err = errno;
        protPut(tool.prot.get(), 0, "&gt;         indikator.csv %s\n", std::strerror(err));
        dstFehler(visibleText(path) + ": " + std::strerror(err));
        return;
    }
    int nagwu = os::appIniGetInt("INDIKATOR", "NAGWU", 20);
    int nagwo = os::appIniGetInt("INDIKATOR", "NAGWO", 64);
    // One value feeds both the heads and the rows, so the optional columns appear in both or in
    // neither.
    bool gruppen = os::appIniGetInt("TRACE", "VERBOSE", 0) != 0;
    dstCsvKopf(f, nullptr, indiSpalten(nagwu, nagwo, gruppen), {});
    int zeilen = 0;
    const IndiDaten& d = *tool.indiDaten;
    for (const auto& [jahr, gebiete] : d.jahre)
        for (const auto& [area, bgs] : gebiete)
            for (const auto& [bg, ggs] : bgs)
                for (const auto& [gg, z] : ggs) {
                    indiZeile(f, d, jahr, area, bg, gg, z, nagwu, nagwo, gruppen);
                    ++zeilen;
                }
    // The number of records is reported only when closing succeeded, as buffered rows can still
    // fail to reach the disk at that point.
    if (dstSchliesse(tool.prot.get(), f, path))
        protPut(tool.prot.get(), 0, "&gt;         indikator.csv, %d records\n", zeilen);
}
