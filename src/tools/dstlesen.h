// The reading frame of the statistics-record tool: report year of a file,
// record checks, and the statistics line of each file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "base/numfmt.h"
#include "base/visible.h"
#include "records/satz.h"
#include "tools/dstprot.h"

// One file being read: report year, counters and the year checks. The year
// offset and the file-name flag belong to the file.
struct DateiLauf {
    std::string anzeige;          // protocol text naming the file
    std::string name;             // file name as found in the folder
    std::string pfad;             // the path opened
    int berichtsjahr = -1;        // below -1: minus the year of the file name
    int jahrVersatz = 0;
    bool jahrAusDateiname = false;
    uint64_t gelesen = 0, verworfenR01 = 0, verworfenW01 = 0, alterFehlt = 0, anstalt = 0;
    std::map<int, uint64_t> jahre;  // record year -> records
};

// Fields the checks read from one layout.
struct SatzPruefung {
    const char* dateFieldName;  // "Z02" stock, "Z01" movement
    const SatzFeld& dateField;
    const SatzFeld& r01;
    const SatzFeld& w01;
};
const SatzPruefung& bestandPruefung();
const SatzPruefung& bewegungPruefung();

// True when the record is to be skipped (year test, R01 filter, W01 test).
bool pruefeSatz(DateiLauf& lauf, const SatzPruefung& p, const char* satz, uint64_t recordNo,
                const std::string& r01Filter, DstProt* prot);

// Statistics line of one file.
struct SatzStatistik {
    const DateiLauf& lauf;
    Stopwatch uhr;
    explicit SatzStatistik(const DateiLauf& l) : lauf(l) { stopwatchLap(uhr); }
};
void satzStatistikBericht(SatzStatistik& s, DstProt* prot);

// Opens a statistics file (dir/name, or the target of its shortcut): sets
// the report year of the name and the protocol text. A failure is put into
// prot.tmp and makes the run fail; null then.
std::FILE* oeffneStatistikDatei(const char* dir, const char* name, DateiLauf& lauf);

// The fault of the record satz broken off by its writer (rd.abgebrochen())
// in the wording of a read fault (readFaultText), the record's line quoted:
// "Satz nach <k> von 350 Zeichen abgebrochen (ohne Zeilenende)".
std::string abbruchAn(const SatzLeser& rd, const char* satz, const std::string& datei);

// Reads every record of an open file: counts it, checks it, and hands each
// accepted record to fn(satz, recordNo). Closes the file. A read error, a NUL
// byte, a UTF-16 file or a last record broken off is a failure of the run,
// named in prot.htm and prot.tmp: false then, and the records read are not
// to be used.
template <class F>
bool leseSaetze(std::FILE* f, const SatzPruefung& p, DateiLauf& lauf,
                const std::string& r01Filter, DstProt* prot, F&& fn) {
    SatzLeser rd(f);
    std::string text;
    while (const char* satz = rd.naechster()) {
        if (rd.abgebrochen()) {
            text = abbruchAn(rd, satz, lauf.pfad);
            break;
        }
        ++lauf.gelesen;
        if (pruefeSatz(lauf, p, satz, rd.zeile(), r01Filter, prot)) continue;
        fn(satz, rd.zeile());
    }
    std::fclose(f);
    if (text.empty() && rd.fehlerZeile() == 0) return true;
    if (text.empty())
        text = rd.utf16() ? visibleText(lauf.name) + ": " + kSatzUtf16Fehler : rd.fehlerAn(lauf.pfad);
    protPut(prot, 'e', "%s\n", text);
    dstFehler(text);
    return false;
}

// Fields of the stock and movement records that the readers interpret.
struct BestandFelder {
    const SatzFeld &r02 = dstFeld("R02"), &p02 = dstFeld("P02"), &p05 = dstFeld("P05"),
                   &anste = dstFeld("ANSTE"), &ansti = dstFeld("ANSTI"), &a01 = dstFeld("A01"),
                   &r02u2 = dstFeld("R02U2");
};
struct BewegungFelder {
    const SatzFeld &r02 = dstBewFeld("R02"), &rqz = dstBewFeld("RQZ"), &w40 = dstBewFeld("W40"),
                   &p01 = dstBewFeld("P01"), &p02 = dstBewFeld("P02"), &p05 = dstBewFeld("P05"),
                   &z01 = dstBewFeld("Z01"), &z02 = dstBewFeld("Z02"), &b03 = dstBewFeld("B03"),
                   &b04 = dstBewFeld("B04"), &b05 = dstBewFeld("B05"), &b07 = dstBewFeld("B07"),
                   &g01 = dstBewFeld("G01"), &g02 = dstBewFeld("G02"), &p05qz = dstBewFeld("P05QZ"),
                   &r02u2 = dstBewFeld("R02U2"), &rqzu2 = dstBewFeld("RQZU2"), &neub = dstBewFeld("NEUB"),
                   &anst = dstBewFeld("ANST");
};
const BestandFelder& bestandFelder();
const BewegungFelder& bewegungFelder();

// Age of a movement record: year of the date field minus year of P01. A
// blank date or P01, or a negative age, is a counted warning: false then.
bool bewegungsAlter(const char* satz, uint64_t nr, const SatzFeld& datum, const char* datumName, DateiLauf& lauf,
                    DstProt* prot, int& alter);

// The first 23 characters of a record (R01 to RN1), for warnings.
std::string satzKennung(const char* satz);
// Text of a record field.
std::string feldText(const SatzFeld& f, const char* satz);
// True when every character of the field is a blank.
bool feldLeer(const SatzFeld& f, const char* satz);
