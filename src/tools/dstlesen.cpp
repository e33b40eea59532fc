// Reading frame of the statistics-record tool: record checks, file statistics, movement ages.
#include "tools/dstlesen.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"
#include "report/html.h"

// Filters fixed-length statistics records by report year, R01 and W01, and derives the ages of
// movement records. One DateiLauf carries the state of a file: oeffneStatistikDatei sets its path
// and report year, pruefeSatz settles that year at the first record and tests later ones against
// it, and satzStatistikBericht prints the counters once reading is done. Field positions count
// from 1, hence the - 1 wherever a field is located in satz.
const SatzPruefung& bestandPruefung() {
    static const SatzPruefung p{"Z02", dstFeld("Z02"), dstFeld("R01"), dstFeld("W01")};
    return p;
}

const SatzPruefung& bewegungPruefung() {
    static const SatzPruefung p{"Z01", dstBewFeld("Z01"), dstBewFeld("R01"), dstBewFeld("W01")};
    return p;
}

std::string abbruchAn(const SatzLeser& rd, const char* satz, const std::string& datei) {
    return readFaultText(datei, rd.zeile(), std::string_view(satz, rd.laenge()),
                         formatChecked("Satz nach %zu von %d Zeichen abgebrochen (ohne Zeilenende)", rd.laenge(),
                                       kSatzLaenge));
}

std::string satzKennung(const char* satz) { return std::string(satz, 23); }

std::string feldText(const SatzFeld& f, const char* satz) {
    return std::string(satz + f.position - 1, static_cast<size_t>(f.length));
}

bool feldLeer(const SatzFeld& f, const char* satz) {
    for (int i = 0; i < f.length; ++i)
        if (satz[f.position - 1 + i] != ' ') return false;
    return true;
}

// berichtsjahr holds three states: -1 for unknown, below -1 for the negated year of the file name,
// otherwise the settled year. The first record leaves one of the first two, so records must arrive
// in file order.
bool pruefeSatz(DateiLauf& lauf, const SatzPruefung& p, const char* satz, uint64_t recordNo,
                const std::string& r01Filter, DstProt* prot) {
    const char* datum = satz + p.dateField.position - 1;
    int jahr = intAusText(datum, datum + 4);
    // Counted before any test, so skipped records are in jahre too.
    ++lauf.jahre[jahr];
    int r = lauf.berichtsjahr;
    if (r == -1) {
        lauf.jahrVersatz = 0;
        lauf.berichtsjahr = jahr;
    } else if (r < -1) {
        int y = -r;
        lauf.jahrAusDateiname = true;
        lauf.berichtsjahr = y;
        lauf.jahrVersatz = jahr - y;
        // The cast turns a negative offset into a huge number, so one comparison accepts just 0
        // and 1. With 2020 in the file name, a record of 2021 gives 1 and passes silently; 2019
        // gives -1 and warns. The record still goes on to the filters.
        if (static_cast<unsigned>(lauf.jahrVersatz) > 1u)
            protPut(prot, 'w',
                    "Warnung, Berichtsjahr %d aus Dateiname %s passt nicht zu Berichtsjahr %s: \"%s\" aus "
                    "Statistikdatensatz %llu\n",
                    y, visibleText(lauf.name), p.dateFieldName, visibleInQuotes(feldText(p.dateField, satz)),
                    static_cast<unsigned long long>(recordNo));
    } else if (r != jahr - lauf.jahrVersatz && !lauf.jahrAusDateiname) {
        protPut(prot, 'h', "Record %llu: %s %d nicht in Berichtsjahr %d\n",
                static_cast<unsigned long long>(recordNo), p.dateFieldName, satzFeldInt(p.dateField, satz), r);
        // Raises no verworfen counter; the protocol line is the only trace of this skip.
        return true;
    }
    const char* r01 = satz + p.r01.position - 1;
    // Prefix test: "12" accepts R01 "1234", an empty filter accepts everything, and filter
    // characters beyond the field length are ignored.
    for (size_t i = 0; i < r01Filter.size() && i < static_cast<size_t>(p.r01.length); ++i) {
        if (r01Filter[i] != r01[i]) {
            ++lauf.verworfenR01;
            return true;
        }
    }
    if (satzFeldInt(p.w01, satz) == 1) return false;
    ++lauf.verworfenW01;
    return true;
}

void satzStatistikBericht(SatzStatistik& s, DstProt* prot) {
    // Second lap of the watch started in the constructor, so the seconds printed span the object's
    // life up to here.
    stopwatchLap(s.uhr);
    const DateiLauf& l = s.lauf;
    protPut(prot, 0, "%llu records, verworfen %llu wegen R01-Filter + %llu wegen W01!=1, %llu Alter fehlt, %llu Anstalt %gs\n",
            static_cast<unsigned long long>(l.gelesen), static_cast<unsigned long long>(l.verworfenR01),
            static_cast<unsigned long long>(l.verworfenW01), static_cast<unsigned long long>(l.alterFehlt),
            static_cast<unsigned long long>(l.anstalt), stopwatchSeconds(s.uhr));
}

std::FILE* oeffneStatistikDatei(const char* dir, const char* name, DateiLauf& lauf) {
    char path[1024];
    lauf.name = name;
    // Reset before the call below, which receives it by reference and may leave the negated year
    // of the name in it.
    lauf.berichtsjahr = -1;
    lauf.anzeige = berichtsjahrAusDateiname(dir, name, lauf.berichtsjahr, path, sizeof path);
    lauf.pfad = path;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        tmpPutErrno(path);
        exitCode = 1;
    }
    return f;
}

const BestandFelder& bestandFelder() {
    static const BestandFelder f;
    return f;
}

const BewegungFelder& bewegungFelder() {
    static const BewegungFelder f;
    return f;
}

bool bewegungsAlter(const char* satz, uint64_t nr, const SatzFeld& datum, const char* datumName, DateiLauf& lauf,
                    DstProt* prot, int& alter) {
    const BewegungFelder& fd = bewegungFelder();
    // Record texts between quotes, so that a warning is always one line.
    auto zitat = [&](const SatzFeld& f) { return visibleInQuotes(feldText(f, satz)); };
    const auto n = static_cast<unsigned long long>(nr);
    // Blank fields are caught before their digits are read as years.
    if (feldLeer(datum, satz) || feldLeer(fd.p01, satz)) {
        protPut(prot, 'w', "Warnung: Satz %llu:\"%s\": P01(\"%s\") oder %s(\"%s\") nicht versorgt\n", n,
                visibleInQuotes(satzKennung(satz)), zitat(fd.p01), datumName, zitat(datum));
        ++lauf.alterFehlt;
        return false;
    }
    const char* d = satz + datum.position - 1;
    const char* p = satz + fd.p01.position - 1;
    // Only the four-digit years count, not month or day: 2021 minus 1990 gives 31 whatever the
    // birthday. On a negative result alter stays set, so callers must heed the return value.
    alter = intAusText(d, d + 4) - intAusText(p, p + 4);
    if (alter < 0) {
        protPut(prot, 'w', "Warnung: Satz %llu:\"%s\": Alter %d aus P01(\"%s\") u %s(\"%s\") negativ\n", n,
                visibleInQuotes(satzKennung(satz)), alter, zitat(fd.p01), datumName, zitat(datum));
        ++lauf.alterFehlt;
        return false;
    }
    return true;
}
