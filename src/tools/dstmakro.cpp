// Makro workers: stock and movement tables, outer types, layout description files.
#include "tools/dstmakro.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "data/fnindex.h"
#include "records/gebiettyp.h"
#include "report/csv.h"
#include "report/dict.h"
#include "tools/dstlesen.h"
#include "tools/dstmak.h"
#include "tools/dstraten.h"
#include "tools/dstprot.h"

namespace {

// Turns stock and movement files into tables per report year. makroBestand and makroBewegung first
// see to the layout description files, then let leseSaetze feed one file record by record into a
// callback that counts into local nested maps, and write those maps only after the file was read
// whole. What outlives a file belongs to the caller: the file counters, the outer types and the
// tool's maps from year to file. The call that raises moveFileCount to 1 loads reftya.csv before
// any record is classified, because aussenTyp otherwise makes up the types itself. Faults go to
// prot.htm and through dstFehler to prot.tmp and the exit code.
std::vector<SatzFeld> felder(const SatzFeld* layout, int n) { return {layout, layout + n}; }

// Household fields that are appended to the record layout for two of the three description files.
// Their position 0 has no effect there, since writeSatzLayout derives positions from the lengths
// alone; the order and the lengths of the entries are therefore what counts.
const std::vector<SatzFeld>& dstbestaHaushalt() {
    static const std::vector<SatzFeld> f = {
        {"HHW", 0, 1, 'I'},  {"PDOM", 0, 2, 'I'}, {"HK", 0, 2, 'I'},   {"HP", 0, 2, 'I'},
        {"HN", 0, 2, 'I'},   {"HV", 0, 2, 'I'},   {"HPWA", 0, 3, 'I'}, {"HPMA", 0, 3, 'I'},
        {"HE1A", 0, 3, 'I'}, {"HE3A", 0, 3, 'I'}, {"DSNB", 0, 1, 'I'},
    };
    return f;
}

// False after a fault of one of the files (reported).
bool schreibeBestandLayouts(DstProt* prot) {
    // Variant a keeps just the first five record fields before the household fields, variant c
    // keeps all of them.
    std::vector<SatzFeld> a = felder(dstSatzLayout, 5);
    a.insert(a.end(), dstbestaHaushalt().begin(), dstbestaHaushalt().end());
    std::vector<SatzFeld> c = felder(dstSatzLayout, kDstSatzFelder);
    c.insert(c.end(), dstbestaHaushalt().begin(), dstbestaHaushalt().end());
    // A result of 0 (already there) passes as well as 1, so an existing description is left as it
    // is; a -1 ends the chain and the later files are not tried.
    return writeSatzLayout(prot, appDir(), "dstbest.csv", felder(dstSatzLayout, kDstSatzFelder)) >= 0 &&
           writeSatzLayout(prot, appDir(), "dstbesta.csv", a) >= 0 &&
           writeSatzLayout(prot, appDir(), "dstbestc.csv", c) >= 0;
}

// A file there that cannot be opened: in prot.htm and prot.tmp with the
// system's reason, a failure of the run.
void nichtLesbar(DstProt* prot, const std::string& path, int err) {
    // The error number comes in as an argument because calls made on the way here may already have
    // changed errno.
    const std::string fehler = visibleText(path) + ": " + std::strerror(err);
    protPut(prot, 'e', "%s\n", fehler);
    dstFehler(fehler);
}

// "value;dictionary text" comment lines of the tables.
std::string kommentar(const std::string& wert, const char* key) {
    return wert + csvSeparator() + DD::getKey(key);
}

// A file without records writes no table; a report year already written by
// another file of the run is replaced, with a warning naming both.
bool tabellenSchreiben(Dstmak& tool, std::map<int, std::string>& jahre, const DateiLauf& lauf) {
    if (lauf.gelesen == 0) {
        protPut(tool.prot.get(), 0, "%s: keine Statistiksätze, keine Tabellen geschrieben\n", visibleText(lauf.name));
        return false;
    }
    // emplace leaves an existing entry untouched, so it->second still names the earlier file when
    // the warning is put together. If A and then B both report 2020, the warning says that B
    // replaces A, and only then does the entry become B.
    auto [it, neu] = jahre.emplace(lauf.berichtsjahr, lauf.name);
    if (!neu) {
        protPut(tool.prot.get(), 'w', "Warnung: %s ersetzt die Tabellen des Berichtsjahrs %d aus %s\n",
                visibleText(lauf.name), lauf.berichtsjahr, visibleText(it->second));
        it->second = lauf.name;
    }
    return true;
}


}  // namespace

int writeSatzLayout(DstProt* prot, const std::string& dir, const char* name, const std::vector<SatzFeld>& fields) {
    // Nothing is put between the two parts, so dir has to end with its own separator, unlike the
    // dir of readReftya.
    std::string path = dir + name;
    const int err = os::look(path);
    if (err == 0) return 0;
    if (!os::isAbsence(err)) {
        nichtLesbar(prot, path, err);
        return -1;
    }
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 0;
    writeUtf8Bom(f);
    // Positions count from 1 and grow by each length. Fields of lengths 1, 2 and 2 get the
    // positions 1, 2 and 4.
    unsigned pos = 1;
    for (const auto& fd : fields) {
        std::fputs(formatChecked("%3u%s%2u%s%s%s%c\n", pos, csvSeparator(), static_cast<unsigned>(fd.length),
                                 csvSeparator(), fd.name, csvSeparator(), fd.type)
                       .c_str(),
                   f);
        pos += static_cast<unsigned>(fd.length);
    }
    std::fclose(f);
    return 1;
}

// Returns true also when the file could not be opened or held no records; false is kept for faults
// that stop the run. The stock file counter goes up only for files that were opened.
bool makroBestand(Dstmak& tool, const char* dir, const char* file, std::map<int, int>& areaCounts,
                  const std::string& r02Spec, int& stockFileCount) {
    if (!schreibeBestandLayouts(tool.prot.get())) return false;
    DateiLauf lauf;
    std::FILE* f = oeffneStatistikDatei(dir, file, lauf);
    if (!f) return true;
    // The names follow the nesting of the maps: area, bg, gg and age between the year and the
    // count. Changing the index order in the callback means changing this list too.
    static const std::vector<std::string> spalten = {"year", "region", "BG", "GG", "AG", "number"};
    ++stockFileCount;
    // Chooses which records the second table, dsg, leaves out; with 0 nothing is counted into it.
    int anst = os::appIniGetInt("RATEN", "ANST", 0);
    const BestandFelder& fd = bestandFelder();
    MakroZaehler4 bestand, dsg;
    int maxAlter = 0;
    SatzStatistik statistik(lauf);
    DstProt* prot = tool.prot.get();
    const bool ganz = leseSaetze(f, bestandPruefung(), lauf, tool.R01filter, prot, [&](const char* satz, uint64_t) {
        int gg = satzFeldInt(fd.p02, satz);
        int bg = bgAusWert(satzFeldInt(fd.p05, satz));
        // Field positions count from 1, hence the -1 wherever the record is addressed directly.
        const char ext[2] = {satz[fd.anste.position - 1], satz[fd.ansti.position - 1]};
        int area = abbildungR02(r02Spec, satz + fd.r02.position - 1, satz + fd.r02u2.position - 1, ext);
        // Counted before the age is looked at, so areaCounts also holds records that the tables
        // leave out for want of an age.
        ++areaCounts[area];
        if (feldLeer(fd.a01, satz)) {
            ++lauf.alterFehlt;
            return;
        }
        int alter = satzFeldInt(fd.a01, satz);
        if (alter > maxAlter) maxAlter = alter;
        auto& cell = bestand[area][bg][gg];
        ++cell[alter];
        if (anst == 0) return;
        // With ANST 1 a record whose ansti is 1 stays out of dsg, with ANST 2 one whose anste is
        // 1. A record with ansti 1 and anste 0 is thus in bestand only under ANST 1, but in both
        // tables under ANST 2. Any other value except 0 counts nothing here.
        bool zaehlt = (anst == 1 && satzFeldInt(fd.ansti, satz) != 1) ||
                      (anst == 2 && satzFeldInt(fd.anste, satz) != 1);
        if (zaehlt) ++dsg[area][bg][gg][alter];
    });
    // Leaves before tabellenSchreiben, so a file that was read in part neither claims its report
    // year nor replaces tables of another file.
    if (!ganz) return false;
    protPut(prot, 0, "%s, oberste Altersgruppe %d\n", Html(lauf.anzeige), maxAlter);
    if (tabellenSchreiben(tool, tool.bestandJahre, lauf)) {
        std::vector<std::string> kommentare = {kommentar(tool.R01filter, "tkrate_r01filter"),
                                               kommentar(r02Spec, "tkrate_szr02"),
                                               kommentar(std::to_string(anst), "tkrate_anst")};
        writeMakroTabelle4(tool, "bestand", lauf.berichtsjahr, bestand, nullptr, spalten, kommentare);
        writeMakroTabelle4(tool, "dsg", lauf.berichtsjahr, dsg, nullptr, spalten, kommentare);
    }
    protPut(prot, 0, "%s, ", Html(lauf.anzeige));
    satzStatistikBericht(statistik, prot);
    return true;
}

namespace {

// The eight tables of one movement file.
struct BewegungsTabellen {
    // The index order of each map has to match the column list given in schreibeBewegungsTabellen.
    // aussenwegzug starts with the area and then the outer type, aussenzuzug the other way round.
    // geburtenNachGG is no table; it only feeds the proportion line of the protocol.
    MakroZaehler3 geburt;
    MakroZaehler4 baby, sterb, neubaubezug;
    MakroZaehler5 aussenwegzug, aussenzuzug, binnenwegzug, bgw;
    std::map<int, int> geburtenNachGG;
};

}  // namespace

namespace {

// A cell as a CSV line holds it, between quotes, inner quotes doubled; the
// fault's wording shows it visibly.
std::string zelle(const char* text) {
    std::string s = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"') s += '"';
        s += *p;
    }
    return s + "\"";
}

// The last line cut where its writer stopped: before its type, or right
// after the separator before it (an empty type, which a whole line reads
// as 0).
bool typAbgeschnitten(const CsvReader& rd, int r, const char* feld) {
    // A type that has any visible content is never taken as cut, even on the last line; the test
    // for field 1 applies to a blank one only.
    if (rd.fieldIndex == 0) return csvLineCut(rd, r, 2);
    return rd.fieldIndex == 1 && isBlankText(feld) && csvLineCut(rd, r, 3);
}

// Reads the types of reftya.csv line by line. "" after the whole file, else
// the fault that stops the run, at its line.
std::string reftyaLesen(CsvReader& rd, const std::string& path, DstProt* prot, RohTabelle& aussenTypen) {
    char feld[256];
    // Lives across the loop passes: field 0 of a line sets it, and field 1 of the same line stores
    // its type under it.
    int64_t key = 0;
    int r;
    while ((r = rd.nextField(feld, sizeof feld)) > 0) {
        if (rd.inComment) continue;
        const bool istKey = rd.fieldIndex == 0;
        // Has to come before the blank test below, which would otherwise accept a cut, empty type
        // as 0 with a mere warning.
        if (typAbgeschnitten(rd, r, feld)) return csvReadFaultText(path, rd, csvCutReason(rd, 2));
        if (rd.fieldIndex > 1) continue;
        // Keys may use the full 64 bits, while a type must fit an int because it is stored as one.
        const long long lo = istKey ? INT64_MIN : INT_MIN, hi = istKey ? INT64_MAX : INT_MAX;
        // Stays 0 for a blank cell, as readWholeInteger is then not called.
        long long v = 0;
        // An empty or blank cell counts 0, named.
        if (isBlankText(feld))
            protPut(prot, 'w', "Warnung: %s\n",
                    csvReadFaultText(path, rd, fnReadAsZero(fnEmptyCell(static_cast<int>(rd.fieldIndex) + 1,
                                                                          istKey ? "W40W41" : "TYA"))));
        else if (!readWholeInteger(feld, lo, hi, &v))
            return csvReadFaultText(path, rd,
                                    formatChecked("%s %s ist keine ganze Zahl im Bereich %lld .. %lld",
                                                  istKey ? "Schlüssel" : "Typ", zelle(feld), lo, hi));
        // The two zeros mark a type that came from the file and has not been used yet; aussenTyp
        // raises the last one with each use. A key that appears twice keeps the type of its later
        // line.
        if (istKey) key = v;
        else aussenTypen[key] = {static_cast<int>(v), 0, 0};
        // A line of its key alone stores nothing.
        if (istKey && r == '\n')
            protPut(prot, 'w', "Warnung: %s\n", csvReadFaultText(path, rd, "Typ fehlt, nichts gespeichert"));
    }
    // The loop ends on errors as well as at the end of the file; only kEof means that everything
    // was read.
    return r == CsvReader::kEof ? std::string() : csvReadFaultText(path, rd, rd.errorText(r));
}

}  // namespace

int readReftya(DstProt* prot, const char* dir, const char* name, RohTabelle& aussenTypen) {
    std::string path = std::string(dir) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Saved at once, since the calls that follow may change errno before its text is needed.
        const int err = errno;
        if (os::isAbsence(err)) {
            protPut(prot, 'h', "&lt;%s: %s\n", formatChecked("%22s", name), std::strerror(err));
            return 0;
        }
        // There but refused: its types are not known, so the run stops.
        nichtLesbar(prot, path, err);
        return -1;
    }
    CsvReader rd(f, csvSeparator());
    rd.longComments = true;
    // Any fault leaves the types after it unread: the run stops.
    const std::string fehler = reftyaLesen(rd, path, prot, aussenTypen);
    std::fclose(f);
    if (!fehler.empty()) {
        protPut(prot, 'e', "%s\n", fehler);
        dstFehler(fehler);
        return -1;
    }
    // The number includes comment and empty lines and can therefore exceed the number of types
    // stored.
    protPut(prot, 0, "&lt;%s, %llu records\n", formatChecked("%22s", name),
            static_cast<unsigned long long>(rd.dataLines + rd.commentLines + rd.emptyLines));
    return 1;
}

// An entry holds the type, a flag that is 1 for keys added here, and a use count. The first use of
// an added key sets its count to 1, the next one raises it to 2.
int aussenTyp(RohTabelle& aussenTypen, int64_t key, int w40dst) {
    auto it = aussenTypen.find(key);
    if (it != aussenTypen.end()) {
        ++it->second[2];
        return it->second[0];
    }
    // Only the low 32 bits of the key survive as its type: 4294967301 becomes 5.
    int typ = w40dst < 0 ? static_cast<int>(static_cast<uint32_t>(key)) : 1;
    aussenTypen[key] = {typ, 1, 1};
    return typ;
}

namespace {

// Settings that apply to one movement file. The size of w40dst gives the number of characters in
// the outer key, its sign the type of keys not yet known. All of them are also written as comment
// lines of the tables.
struct BewegungsEinstellungen {
    std::string r02;
    int abm, neub, nettobew, w40dst;
};

// Sorts one record into at most one branch, and the order of the tests decides. With neub 1, a
// record with b03 1, b04 3, b07 1 and a neub field of 2 goes to neubaubezug under 2; with neub 0
// the same record reaches aussenzuzug. Records that fit no branch are not counted in any table.
void klassifiziere(const char* satz, int area, int alter, int bg, int gg, const BewegungsEinstellungen& e,
                   RohTabelle& aussenTypen, BewegungsTabellen& t) {
    const BewegungFelder& fd = bewegungFelder();
    int b03 = satzFeldInt(fd.b03, satz), b04 = satzFeldInt(fd.b04, satz);
    int b05 = satzFeldInt(fd.b05, satz), b07 = satzFeldInt(fd.b07, satz);
    int neubFeld = satzFeldInt(fd.neub, satz);
    bool b07EinsZwei = b07 == 1 || b07 == 2;
    // Takes the first |w40dst| characters from w40 on. For the text 12345, both -3 and 3 give the
    // key 123; if that key is new, aussenTyp makes its type 123 for -3 and 1 for 3.
    auto aussenKey = [&] {
        const char* w = satz + fd.w40.position - 1;
        int n = e.w40dst < 0 ? -e.w40dst : e.w40dst;
        return int64AusText(w, w + n);
    };
    if (b03 == 1 && b04 == 1 && b07 == 1) {
        // The table of births is keyed by g02 and g01 instead of the record's own group and age;
        // the same record also enters baby with the age fixed at 0.
        ++t.geburt[area][bgAusWert(satzFeldInt(fd.g02, satz))][satzFeldInt(fd.g01, satz)];
        ++t.baby[area][bg][gg][0];
        ++t.geburtenNachGG[gg];
    } else if (b03 == 2 && b04 == 2 && b07 == 1) {
        ++t.sterb[area][bg][gg][alter];
    } else if (e.neub == 1 && (b04 == 3 || b04 == 4) && b07EinsZwei && neubFeld != 0) {
        if (b03 == 1) ++t.neubaubezug[neubFeld][bg][gg][alter];
    } else if (b03 == 1) {
        if (b04 == 3 && b07EinsZwei)
            ++t.aussenzuzug[aussenTyp(aussenTypen, aussenKey(), e.w40dst)][area][bg][gg][alter];
    } else if (b03 == 2 && b04 == 3 && b07EinsZwei) {
        ++t.aussenwegzug[area][aussenTyp(aussenTypen, aussenKey(), e.w40dst)][bg][gg][alter];
    } else if (b03 == 2 && b04 == 4 && b07 == 1) {
        // These moves are counted from the b03 2 record alone, which supplies both ends: area
        // comes from r02, the target from rqz.
        int ziel = abbildungR02(e.r02, satz + fd.rqz.position - 1, satz + fd.rqzu2.position - 1, nullptr);
        ++t.binnenwegzug[area][ziel][bg][gg][alter];
    } else if (b03 == 2 && b05 == 4) {
        int p = satzFeldInt(fd.p05, satz), pq = satzFeldInt(fd.p05qz, satz);
        // Counts only if exactly one side is 0 and the other positive: 0 and 2 count, while 1 and
        // 2 or 0 and 0 do not.
        if ((p == 0 && pq > 0) || (p > 0 && pq == 0)) ++t.bgw[area][bgAusWert(p)][bgAusWert(pq)][gg][alter];
    }
}

void schreibeBewegungsTabellen(Dstmak& tool, const DateiLauf& lauf, const BewegungsEinstellungen& e,
                               const BewegungsTabellen& t) {
    std::vector<std::string> k = {
        kommentar(tool.R01filter, "tkrate_r01filter"), kommentar(e.r02, "tkrate_szr02"),
        kommentar(std::to_string(e.w40dst), "tkrate_szw40"), kommentar(std::to_string(e.abm), "tkrate_abm"),
        kommentar(std::to_string(e.neub), "tkrate_neub"), kommentar(std::to_string(e.nettobew), "tkrate_nettobew")};
    // All eight tables go under this one year, even if lauf.jahre lists several.
    int j = lauf.berichtsjahr;
    writeMakroTabelle5(tool, "aussenwegzug", j, t.aussenwegzug, "Außenwegzug",
                       {"year", "GKZq", "TYA", "BG", "GG", "AG", "DR4WA"}, k);
    writeMakroTabelle5(tool, "aussenzuzug", j, t.aussenzuzug, "Außenzuzug",
                       {"year", "TYA", "GKZz", "BG", "GG", "AG", "DR4ZA"}, k);
    writeMakroTabelle4(tool, "baby", j, t.baby, "Baby", {"year", "region", "BG", "GG", "AG", "number"}, k);
    writeMakroTabelle5(tool, "bgw", j, t.bgw, "Bevölkerungsgruppenwechsel",
                       {"year", "region", "BG", "BG", "GG", "AG", "W"}, k);
    writeMakroTabelle5(tool, "binnenwegzug", j, t.binnenwegzug, "Binnenwegzug",
                       {"year", "GKZq", "GKZz", "BG", "GG", "AG", "binnenwegzug"}, k);
    writeMakroTabelle3(tool, "geburt", j, t.geburt, "Geburt", {"year", "region", "BG", "AG", "birth"}, k);
    // Looks up with find because t is const and operator[] would insert; a missing group counts 0.
    auto gg = [&](int g) {
        auto it = t.geburtenNachGG.find(g);
        return it == t.geburtenNachGG.end() ? 0 : it->second;
    };
    // Keeps the division from a zero divisor. Counts of 105 and 100 print 1.05.
    if (gg(2) > 0)
        protPut(tool.prot.get(), 0, "  Geborene m %d, w %d, Proportion m/w %g\n", gg(1), gg(2),
                static_cast<double>(gg(1)) / gg(2));
    writeMakroTabelle4(tool, "neubaubezug", j, t.neubaubezug, "Neubaubezug",
                       {"year", "NEUB", "BG", "GG", "AG", "newBPall"}, k);
    for (const auto& [jahr, n] : lauf.jahre)
        protPut(tool.prot.get(), 0, "%d: %llu records\n", jahr, static_cast<unsigned long long>(n));
    writeMakroTabelle4(tool, "sterb", j, t.sterb, "Sterbefälle", {"year", "region", "BG", "GG", "AG", "death"}, k);
}

}  // namespace

// A result of 0 covers several cases: the file could not be opened, the area mapping is invalid,
// or the file was processed without reading reftya.csv in this call. Only -1 asks the caller to
// stop. The same aussenTypen has to be passed for all files of a run, as it is loaded just once.
int makroBewegung(Dstmak& tool, const char* dir, const char* file, RohTabelle& aussenTypen, int w40dst,
                  int& moveFileCount) {
    if (writeSatzLayout(tool.prot.get(), appDir(), "dstbew.csv", felder(dstBewSatzLayout, kDstBewSatzFelder)) < 0)
        return -1;
    DateiLauf lauf;
    std::FILE* f = oeffneStatistikDatei(dir, file, lauf);
    if (!f) return 0;
    ++moveFileCount;
    DstProt* prot = tool.prot.get();
    // The zeros are placeholders until the mapping has been checked; the initialisers follow the
    // member order of the struct.
    BewegungsEinstellungen e{ratenR02DST(), 0, 0, 0, w40dst};
    if (!checkAbbildungR02(e.r02)) {
        // The file has not been handed to leseSaetze yet, so this exit closes it itself, as does
        // the one after a fault of reftya.csv.
        std::fclose(f);
        protPut(prot, 'w', "%s: ungültige Abbildung in kleinräumige Gliederung\n", visibleText(e.r02));
        dstFehler("R02DST " + visibleText(e.r02) + ": ungültige Abbildung");
        return 0;
    }
    e.abm = os::appIniGetInt("RATEN", "DSTBEWABM", 1);
    e.neub = os::appIniGetInt("RATEN", "NEUB", 0);
    e.nettobew = os::appIniGetInt("RATEN", "NETTOBEW", 0);
    int reftyaGelesen = 0;
    // Relies on a counter that starts at 0 for the run; later files find the types already in the
    // map.
    if (moveFileCount == 1) {
        reftyaGelesen = readReftya(prot, dir, "reftya.csv", aussenTypen);
        if (reftyaGelesen < 0) {
            std::fclose(f);
            return -1;
        }
        if (!reftyaGelesen)
            protPut(prot, 'h', w40dst < 0 ? "Übernahme Teilschlüssel W40/W41 als Außentyp\n"
                                          : "setze alle Außentypen auf 1\n");
    }
    const BewegungFelder& fd = bewegungFelder();
    // Only the value 2 selects z02; any other setting falls back to z01. The field and its name
    // must be chosen alike, as both go to bewegungsAlter.
    const SatzFeld& datum = e.abm == 2 ? fd.z02 : fd.z01;
    const char* datumName = e.abm == 2 ? "Z02" : "Z01";
    BewegungsTabellen t;
    int maxAlter = 0;
    SatzStatistik statistik(lauf);
    const bool ganz = leseSaetze(f, bewegungPruefung(), lauf, tool.R01filter, prot, [&](const char* satz, uint64_t nr) {
        int gg = satzFeldInt(fd.p02, satz);
        int bg = bgAusWert(satzFeldInt(fd.p05, satz));
        int area = abbildungR02(e.r02, satz + fd.r02.position - 1, satz + fd.r02u2.position - 1, nullptr);
        int alter = 0;
        // Comes before the NETTOBEW test, so lauf.anstalt counts only records whose age could be
        // determined.
        if (!bewegungsAlter(satz, nr, datum, datumName, lauf, prot, alter)) return;
        if (e.nettobew != 0 && satzFeldInt(fd.anst, satz) == 2) {
            ++lauf.anstalt;
            return;
        }
        if (alter > maxAlter) maxAlter = alter;
        klassifiziere(satz, area, alter, bg, gg, e, aussenTypen, t);
    });
    // The counts of this file are dropped with t, but outer types that its records added or used
    // remain changed in aussenTypen.
    if (!ganz) return -1;
    protPut(prot, 0, "%s, oberste Altersgruppe %d\n", Html(lauf.anzeige), maxAlter);
    if (tabellenSchreiben(tool, tool.bewegungJahre, lauf)) schreibeBewegungsTabellen(tool, lauf, e, t);
    if (lauf.alterFehlt > 0) protPut(prot, 'h', "Bitte Plausibilitätstest Statistikdatensatz ausführen\n");
    protPut(prot, 0, "%s, ", Html(lauf.anzeige));
    satzStatistikBericht(statistik, prot);
    return reftyaGelesen;
}
