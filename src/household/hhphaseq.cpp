// The quota phase: reading loop, q.csv head, outputs B1.5, B1.6 and the summary.
#include "household/hhphaseq.h"

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhhaushalt.h"
#include "household/hhprog.h"
#include "household/hhprot.h"
#include "household/hhquoten.h"
#include "household/hhquotenrechnung.h"
#include "household/hhvorlage.h"
#include "report/dict.h"

namespace {

// The index b of both lists is also a bit of AusgabeMicroMerkmale (1 << b) and the position in the
// handle arrays {u, a, c}, so the order must stay the same in all of them. The field list of the
// first dump has another name than the dump itself.
const char* const kDumpNamen[3] = {"dstbestu", "dstbesta", "dstbestc"};
const char* const kFeldListen[3] = {"dstbest", "dstbesta", "dstbestc"};

// Cuts as a char buffer of cap bytes would, with one byte kept for the terminator: with cap 80, a
// text of 79 bytes stays whole and one of 80 loses its last byte.
std::string copyCut(const std::string& s, std::size_t cap) { return s.size() < cap ? s : s.substr(0, cap - 1); }

// Steps of one run of the phase.
struct QuotenPhase {
    const char* appDir;
    // hhOpt must be set before the phase is built and must outlive it. dir refers into the same
    // options, so o has to be declared before it.
    const HhprogOptionen& o = *hhOpt;
    const std::string& dir = o.Directory;
    std::string pfad, name;
    std::FILE* ein = nullptr;
    MicroDateien dumps;
    // q.csv and zqa.csv replace the earlier ones only when complete.
    os::Replacement qErsatz, zqaErsatz;
    std::FILE* zqa = nullptr;
    // Remembered apart from the global qCsvFile, so that the destructor clears the global only
    // while it still holds this phase's handle.
    std::FILE* qDatei = nullptr;  // q.csv while the phase writes it
    bool qDa = false, zqaDa = false;  // committed: this run's q.csv and zqa.csv are in place
    std::string z02Titel;
    int z02 = 0, gelesen = 0, gruppen = 0, haushalte = 0;
    std::vector<std::string> gruppe;
    // Raw key bytes without a terminator, for memcmp and memcpy only. The sort order is checked on
    // the first 17 characters of a record, while a group is bounded by the first 19.
    char vorher[17] = {}, gruppenKopf[19] = {};

    explicit QuotenPhase(const char* app) : appDir(app) {}
    // Also runs when a step throws, so an aborted phase leaves no open input or dump, and no
    // global pointer to a q.csv that its Replacement is about to discard.
    ~QuotenPhase() {
        schliesseDatei(&ein);
        // Not committed: their Replacements discard them.
        if (qCsvFile == qDatei) qCsvFile = nullptr;
        for (std::FILE** f : {&dumps.u, &dumps.a, &dumps.c}) schliesseDatei(f);
    }

    std::string quoten(const char* datei) const { return dir + "Quoten/" + datei; }

    void eingabe() {
        char p[1024], n[32];
        openDstbestTxt(p, sizeof p, n, sizeof n);
        pfad = p;
        name = n;
        // Cleared first so that the message below gives the reason of this open and not of an
        // earlier call.
        errno = 0;
        ein = std::fopen(pfad.c_str(), "r");
        if (!ein) throw std::runtime_error("open " + visibleText(pfad) + " " + std::strerror(errno));
        // A file URL needs the absolute path; a relative one would name a file below "/".
        std::error_code ec;
        // The error code form does not throw when the working folder cannot be determined; the
        // link then falls back to the path as given, since it is no reason to stop the run.
        std::filesystem::path absolut = std::filesystem::absolute(pfad, ec).lexically_normal();
        const std::string url = fileUrl((ec ? std::filesystem::path(pfad) : absolut).string().c_str());
        hhZeile(hhProt, "%s <a href=\"%s\" target=_blank>%s</a>, (%s !)", DD::getKey("hh_inputfile"), Html(url), name,
                DD::getKey("hh_toobig"));
    }

    // A dump that is not selected is deleted, so that one from an earlier run does not pass for a
    // result of this run. With AusgabeMicroMerkmale 5 (1 + 4), dstbestu.txt and dstbestc.txt are
    // opened and dstbesta.txt is removed.
    void dumpsOeffnen() {
        std::FILE** ziel[3] = {&dumps.u, &dumps.a, &dumps.c};
        for (int b = 0; b < 3; ++b) {
            const std::string datei = std::string(kDumpNamen[b]) + ".txt";
            if (o.AusgabeMicroMerkmale & (1 << b))
                *ziel[b] = oeffnePhasenDatei(dir.c_str(), "Quoten", datei.c_str(), "w");
            else
                loescheDatei(dir.c_str(), "Quoten", datei.c_str());
        }
    }

    void zqaOeffnen() {
        zqa = oeffnePhasenErsatz(zqaErsatz, dir.c_str(), "Quoten", "zqa.csv");
        const char* titel[] = {"Vorlage f\xc3\xbcr Datei zqYYYY.csv f\xc3\xbcr Prognose", nullptr};
        const char* namen[] = {"Z02", "ZQnr", "Typ", "Geschlechtsgruppe", "Altersgruppe", "Wert", nullptr};
        hhCsvKopf(zqa, titel, namen);
    }

    // The first record: its length, the KERNS test, Z02 and the head of q.csv.
    void ersterSatz(const char* s, std::size_t laenge) {
        // Both lengths are reported with the line end counted: a line of 340 characters shows as
        // 341, to be extended to 351.
        std::string zeile = formatChecked("Eingabedatei mit Satzl\xc3\xa4nge %zu", laenge + 1);
        if (laenge < static_cast<std::size_t>(kSatzLaenge))
            zeile += formatChecked(" wird mit Leerstellen auf Satzl\xc3\xa4nge %zu erweitert",
                                   static_cast<std::size_t>(kSatzLaenge) + 1);
        hhZeile(hhProt, "%s", zeile);
        const HhSatzFelder& F = hhSatzFelder();
        bool leer = true;
        // Field positions count from 1, the characters of s from 0. One character other than a
        // blank is enough for the field to count as filled.
        for (int i = 0; i < F.KERNS.length; ++i)
            if (s[F.KERNS.position - 1 + i] != ' ') leer = false;
        if (leer) hhWarnung("KERNS=' ' Haushaltegenerierung noch nicht durchgef\xc3\xbchrt");
        z02 = satzFeldInt(F.Z02, s);
        // Kept for later: hdoCsv and hnwsCsv use it as a title line, at most 79 bytes long.
        z02Titel = copyCut(formatChecked("Z02: %d (%s)", z02, DD::getKey("hh_Z02")), 80);
        hhZeile(hhProt, "Z02: %d (%s)", z02, DD::getKey("hh_Z02"));
        // Opened only at the first record because the head needs Z02 from it. An input without
        // records therefore stops the run before a new q.csv is begun.
        qDatei = qCsvFile = oeffnePhasenErsatz(qErsatz, dir.c_str(), "Quoten", "q.csv");
        schreibeQKopf(qCsvFile, r02map, *G2T, z02, o.Jung, o.Alt);
    }

    void gruppeAbgeben() {
        // Works on the complete group, so it may run only when the next key has been seen or the
        // input has ended. The clear that follows is what makes satz take over a new group key.
        readHaushalte(gruppe, &gruppen, &haushalte, dumps);
        gruppe.clear();
    }

    // A fault of the input at its line: the run stops before a record of it is used.
    template <class... A>
    [[noreturn]] void fehler(uint64_t zeile, const char* fmt, const A&... a) const {
        // The file and line come before the caller's text, so their two arguments must stay ahead
        // of a... in the call below.
        const std::string f = std::string("%s, Zeile %llu: ") + fmt;
        hhSeitenFehler(1024, f.c_str(), Zitat(visibleText(pfad)), static_cast<unsigned long long>(zeile), a...);
    }

    // A line that is no whole record: more characters than the layout (a
    // quote or a field put in shifts every field after it), or broken off by
    // its writer. The reader stops at a NUL byte and a read error itself.
    void pruefeZeile(const SatzLeser& leser) const {
        // Exactly 350 characters pass and 351 stop the run. A shorter line with its line end is
        // accepted, because hhSatzAusZeile fills it up.
        const std::size_t laenge = leser.laenge();
        if (laenge > static_cast<std::size_t>(kSatzLaenge))
            fehler(leser.zeile(), "Zeile mit %zu Zeichen, l\xc3\xa4nger als der Satz (%d)", laenge, kSatzLaenge);
        if (leser.abgebrochen())
            fehler(leser.zeile(), "Satz nach %zu von %d Zeichen abgebrochen (ohne Zeilenende)", laenge, kSatzLaenge);
    }

    // One record of the input at line zeile.
    void satz(const char* s, std::size_t laenge, uint64_t zeile) {
        if (gelesen == 0) ersterSatz(s, laenge);
        // Equal keys are allowed, since an address has several records; only a step backwards
        // stops the run. The test comes before gruppeAbgeben, so the group still held is not
        // evaluated on unsorted input.
        if (gelesen > 0 && std::memcmp(s, vorher, sizeof vorher) < 0)
            fehler(zeile, "Satz %s vor dem vorigen: Eingabedatei nicht sortiert", Html(satzKennung(s)));
        std::memcpy(vorher, s, sizeof vorher);
        // A changed key shows that the held group is complete. It must be handed over before this
        // record is added, or the record would be counted with the previous address.
        if (gelesen > 0 && std::memcmp(s, gruppenKopf, sizeof gruppenKopf) != 0) gruppeAbgeben();
        if (gruppe.empty()) std::memcpy(gruppenKopf, s, sizeof gruppenKopf);
        gruppe.push_back(hhSatzAusZeile(s, laenge));
        // The records of one address, each a whole record line, are held
        // until the next address begins.
        if (gruppe.size() * (kSatzLaenge + 1) > os::inputLimit())
            fehler(zeile, "die S\xc3\xa4tze der Anschrift %s passen nicht in %s, die Grenze einer Satzgruppe",
                   Html(satzKennung(std::string_view(s, 19))), byteGroesse(os::inputLimit()));
        // Raised last, so gelesen is still 0 during the whole first record; the tests above rely
        // on that.
        ++gelesen;
    }

    // The reader's loop ends in the same way at the end of the file, at UTF-16 input and at a read
    // error. The tests after it tell these apart, so that a partly read file does not yield
    // quotas. The last group has no following record to trigger it and is handed over at the end.
    void lesen() {
        SatzLeser leser(ein);
        while (const char* s = leser.naechster()) {
            pruefeZeile(leser);
            satz(s, leser.laenge(), leser.zeile());
        }
        if (leser.utf16()) throw std::runtime_error(visibleText(pfad) + ": " + kSatzUtf16Fehler);
        if (leser.lesefehler()) fehler(leser.fehlerZeile(), "%s", leser.fehlerText());
        schliesseDatei(&ein);
        if (gelesen == 0) throw std::runtime_error(visibleText(pfad) + ": keine S\xc3\xa4tze, keine Quoten berechnet");
        gruppeAbgeben();
    }

    void ausgabenSchliessen() {
        // A file that cannot be put in place gives a warning and leaves its flag false. The phase
        // goes on, and ausgabenVerweise then omits the link.
        qDa = hhUebernimm(qErsatz, qCsvFile, quoten("q.csv"));
        if (!qDa) hhWarnung("Close von Q fehlgeschlagen");
        quotenPhase = 0;
        zqaDa = hhUebernimm(zqaErsatz, zqa, quoten("zqa.csv"));
        std::FILE** offen[3] = {&dumps.u, &dumps.a, &dumps.c};
        for (int b = 0; b < 3; ++b) hhSchliesse(*offen[b], quoten((std::string(kDumpNamen[b]) + ".txt").c_str()));
    }

    // Links to q.csv and zqa.csv where this run wrote them: a page never
    // links an earlier run's file.
    void ausgabenVerweise() const {
        if (zqaDa) hhZeile(hhProt, "%s <a href=\"../Quoten/zqa.csv\" target=\"_blank\">ZQA</a>.", DD::getKey("tkzr_output"));
        if (qDa) hhZeile(hhProt, "%s <a href=\"../Quoten/q.csv\" target=_blank>Quoten</a>", DD::getKey("tkzr_output"));
    }

    void hdoCsv() {
        std::FILE* f = oeffnePhasenDatei(dir.c_str(), "Quoten", "hdo.csv", "w");
        const char* titel[] = {z02Titel.c_str(), nullptr};
        const char* namen[] = {"Typ", "HDO-Nummer", "Personen2", "Personen3", "Personen4", "Personen5+", nullptr};
        hhCsvKopf(f, titel, namen);
        hhZeile(hhProt, "%s <a href=\"../Quoten/hdo.csv\">hdo.csv</a>", DD::getKey("tkzr_output"));
        for (int t = 0; t < G2T->maxTyp(); ++t) {
            if (!hh.typVorhanden[static_cast<std::size_t>(t)]) continue;
            // For the tables that are also divided by Laufnummer and JungAlt; the SPK and SPM
            // tables have only the size class and are written directly. The calls below fix the
            // row order of the file, by HDO from 2 to 5 within each type.
            auto zeilen = [&](const I4& a, int hdo) { schreibeHdo(f, a, t, hdo, akLaufnummer, akJungAlt, ak1bis5plus); };
            schreibeHdo(f, hh.SPKH2, t, 2, ak1bis5plus);
            zeilen(hh.SPEH2, 2);
            zeilen(hh.SPP2H2, 2);
            zeilen(hh.SPN2H2, 2);
            zeilen(hh.SPV2H2, 2);
            schreibeHdo(f, hh.SPM2H2, t, 2, ak1bis5plus);
            zeilen(hh.SPP3H3, 3);
            zeilen(hh.SPN3H3, 3);
            zeilen(hh.SPV3H3, 3);
            schreibeHdo(f, hh.SPM3H3, t, 3, ak1bis5plus);
            zeilen(hh.SPN4H4, 4);
            zeilen(hh.SPV4H4, 4);
            schreibeHdo(f, hh.SPM4H4, t, 4, ak1bis5plus);
            schreibeHdo(f, hh.SPM5H5, t, 5, ak1bis5plus);
        }
        hhSchliesse(f, quoten("hdo.csv"));
    }

    // Writes 2 x 2 x 100 = 400 rows for each area present, also where both counts are 0, and adds
    // up the totals for the protocol line on the way.
    void hnwsCsv() {
        std::FILE* f = oeffnePhasenDatei(dir.c_str(), "Quoten", "hnws.csv", "w");
        const char* titel[] = {"Haupt- und Nebenwohnsitzler",
                               "Ausgangsdaten f\xc3\xbcr Faktor Wohnberechtigte Bev\xc3\xb6lkerung (h+n/h)",
                               z02Titel.c_str(), nullptr};
        const char* namen[] = {"Gebietskennzeichen",   "Bev\xc3\xb6lkerungsgruppe", "Geschlechtsgruppe", "Altersgruppe",
                               "Hauptwohnsitzler (h)", "Nebenwohnsitzler (n)",     nullptr};
        hhCsvKopf(f, titel, namen);
        long long h = 0, n = 0;
        std::string puffer;
        for (int e = 0; e < G2T->anzahl(); ++e) {
            const std::size_t i = static_cast<std::size_t>(e);
            if (!hh.gebietVorhanden[i]) continue;
            puffer.clear();
            for (std::size_t b = 0; b < 2; ++b)
                for (std::size_t s = 0; s < 2; ++s)
                    for (std::size_t a = 0; a < 100; ++a) {
                        const int hw = hh.hauptwohnsitzler[i][b][s][a], nw = hh.nebenwohnsitzler[i][b][s][a];
                        // Group and sex are written from 1, the age from 0 with two digits: b = 0,
                        // s = 1, a = 7 in area 12 gives "12;1;2;07;" and then the two counts.
                        puffer += formatChecked("%d;%d;%d;%02d;%d;%d\n", G2T->schluesselAn(e), static_cast<int>(b + 1),
                                                static_cast<int>(s + 1), static_cast<int>(a), hw, nw);
                        h += hw;
                        n += nw;
                    }
            std::fwrite(puffer.data(), 1, puffer.size(), f);
        }
        hhSchliesse(f, quoten("hnws.csv"));
        hhZeile(hhProt,
                "%s <a href=\"../Quoten/hnws.csv\">hnws.csv</a> &Sigma; Hauptwohnsitzler %d, &Sigma; Nebenwohnsitzler %d",
                DD::getKey("tkzr_output"), static_cast<int>(h), static_cast<int>(n));
    }

    void dumpVerweise() {
        // The heading is written even when no dump was selected, so the chapter is present in
        // every completed run of the phase.
        hhKapitel(hhProt, 3, "B1.6");
        if (o.AusgabeMicroMerkmale <= 0) return;
        for (int b = 0; b < 3; ++b) {
            if (!(o.AusgabeMicroMerkmale & (1 << b))) continue;
            const std::string d = kDumpNamen[b], l = kFeldListen[b];
            // The line is put together as markup and passed on as Html, so the dictionary texts
            // have to be escaped here.
            const std::string erst = "<a href=\"../Quoten/" + d + ".txt\" target=_blank>" + d + ".txt</a>, " +
                                     htmlEscape(DD::getKey(("hh_" + d).c_str())) + " (" +
                                     htmlEscape(DD::getKey("hh_toobig")) + ")";
            const std::string zweit = htmlEscape(DD::getKey("hh_fields")) + " <a href=\"" +
                                      phasenVerweis(std::string(appDir) + l + ".csv") + "\">" + l + ".csv</a>";
            hhZeile(hhProt, "%s, %s", Html(erst), Html(zweit));
        }
    }

    void zusammenfassung() {
        // The dictionary text is itself the format, so its placeholders must fit these seven
        // numbers in this order. The fifth is what remains after the three exclusions: 1000 read
        // less 10, 20 and 30 gives 940.
        hhZeile(hhProt, DD::getKey("hh_summary"), gelesen, anzahlW04Neun, anzahlW04Filter, anzahlKernsNull,
                gelesen - anzahlW04Neun - anzahlW04Filter - anzahlKernsNull, haushalte, gruppen);
    }
};

}  // namespace

std::string hhSatzAusZeile(const char* zeile, std::size_t laenge) {
    // The reader refuses a line longer than a record.
    std::string r;
    r.reserve(kSatzLaenge + 1);
    r.assign(zeile, laenge);
    // Relies on laenge being at most kSatzLaenge, as a longer line would be cut here without
    // notice. A line of 340 characters gets 10 blanks, the last of which becomes "*"; the mark
    // thus replaces only filler, and a full line keeps its own last character.
    r.resize(kSatzLaenge, ' ');
    if (laenge < static_cast<std::size_t>(kSatzLaenge)) r[kSatzLaenge - 1] = '*';
    r += '\n';
    return r;
}

// Opens nothing; it only determines path and name, each cut to its buffer. The shortcut takes
// precedence over a dstbest.txt in the same folder, and its target is logged only when the
// protocol is already open.
void openDstbestTxt(char* path, std::size_t pathSize, char* name, std::size_t nameSize) {
    const std::string lnk = hhDirectory() + "dstbest.txt.lnk";
    if (os::resolveLink(lnk.c_str(), path, pathSize) == 0) {
        if (hhProt) hhZeile(hhProt, "%s &rArr; %s", visibleText(lnk), visibleText(path));
        std::snprintf(name, nameSize, "%s", "dstbest.txt.lnk");
        return;
    }
    std::snprintf(path, pathSize, "%s", (hhDirectory() + "dstbest.txt").c_str());
    std::snprintf(name, nameSize, "%s", "dstbest.txt");
}

void berechneQuoten(const char* appDir) {
    hhResetSatzState();
    QuotenPhase q(appDir);
    q.eingabe();
    q.dumpsOeffnen();
    q.zqaOeffnen();
    q.lesen();
    hhKapitel(hhProt, 2, "B1");
    berechneQuotenAbschnitte(q.zqa, q.z02);
    q.ausgabenSchliessen();
    hhKapitel(hhProt, 3, "B1.5");
    q.ausgabenVerweise();
    q.hdoCsv();
    q.hnwsCsv();
    q.dumpVerweise();
    q.zusammenfassung();
}
