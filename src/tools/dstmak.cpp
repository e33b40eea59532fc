// Entry of the statistics-record tool: settings, modes, list mode, the makro driver and the indi frame.
#include "tools/dstmak.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/visible.h"
#include "model/getopt.h"
#include "records/gebiettyp.h"
#include "records/satz.h"
#include "report/dict.h"
#include "report/protocol.h"
#include "tools/dstindi.h"
#include "tools/dstlesen.h"
#include "tools/dstmakro.h"
#include "tools/dstraten.h"
#include "tools/dsttabellen.h"

namespace {

// The usage line of a refused call and the first line of the help.
const char kUsage[] = "usage: dstmak list|makro|indi";

const char kHelp[] =
    "Input tables and indicators from the statistics records of a data folder: stock files dstbest*\n"
    "and movement files dstbew* (350-character records), the folder named by [RATEN] dirDSTmak of\n"
    "vorant.ini. Every mode appends its report to <folder>/prot.tmp.\n"
    "  list         one line per statistics file: report year, date field and file name\n"
    "  makro        per-year input tables (bestand, dsg, geburt, baby, sterb, aussenwegzug,\n"
    "               aussenzuzug, binnenwegzug, bgw, neubaubezug) into the folder makro (beside a data\n"
    "               folder named dst, else inside the data folder), the templates reftyp_roh.csv and\n"
    "               reftya_roh.csv, the protocol makro/prot.htm\n"
    "  indi         demographic indicators <folder>/indikator.csv, the protocol <folder>/prot.htm\n"
    "  -h, --help   show this text\n"
    "Settings of vorant.ini: [RATEN] dirDSTmak, R02DST (area-key mapping, default 7), R01filter, RTGKZ,\n"
    "W40DST, ANST, DSTBEWABM, NETTOBEW, NEUB, aggBG, aggGG; [INDIKATOR] NAGWU, NAGWO.\n"
    "vorant.ini is read from $XDG_CONFIG_HOME/vorant/ (default ~/.config/vorant/).\n";

// Widest outer key: W40 and W41 together.
constexpr int kMaxW40Stellen = 11;

void listZeile(const char* dir, const char* name, const char* dateFieldName, const SatzFeld& dateField) {
    int jahr = -1;
    char path[1024];
    berichtsjahrAusDateiname(dir, name, jahr, path, sizeof path);
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        // Listed, so there: only one gone since the listing is passed over.
        const int err = errno;
        if (!os::isAbsence(err)) dstFehler(visibleText(path) + ": " + os::inputErrorText(err));
        return;
    }
    SatzLeser rd(f);
    const char* satz = rd.naechster();
    const std::string abbruch = satz && rd.abgebrochen() ? abbruchAn(rd, satz, path) : "";
    if (satz && abbruch.empty()) {
        const char* d = satz + dateField.position - 1;
        int satzJahr = intAusText(d, d + 4);
        char mark = ' ';
        int zeigeJahr = satzJahr;
        if (jahr < -1) {
            zeigeJahr = -jahr;
            mark = satzJahr == zeigeJahr ? ' ' : satzJahr == zeigeJahr + 1 ? '!' : '?';
        }
        tmpPut("%c %d %s:%s %s\n", mark, zeigeJahr, dateFieldName, visibleText(feldText(dateField, satz)),
               visibleText(name));
    }
    if (!abbruch.empty()) dstFehler(abbruch);
    else if (rd.utf16()) dstFehler(visibleText(name) + ": " + kSatzUtf16Fehler);
    else if (rd.lesefehler()) dstFehler(rd.fehlerAn(path));
    std::fclose(f);
}

// Walks the entries of the data folder, in name order. A FIFO or device
// reached under a second name of a statistics file would wait for ever for a
// writer of the bytes the first name read: that name is an error naming
// both, and is passed over. A folder that cannot be listed is an error
// naming it and the reason.
void jedeDatei(const std::string& dir, const std::function<int(const char*, const char*)>& fn) {
    std::map<std::pair<dev_t, ino_t>, std::string> gelesen;
    const int gelistet = os::forEachFile(dir.c_str(), "*", [&](const char* d, const char* name) {
        if (isDstDatei(name, "dstbest") || isDstDatei(name, "dstbew")) {
            const std::pair<dev_t, ino_t> id = os::specialFileId(std::string(d) + "/" + name);
            if (id != std::pair<dev_t, ino_t>{0, 0}) {
                const auto [erster, neu] = gelesen.try_emplace(id, name);
                if (!neu) {
                    dstFehler(visibleText(name) + ": dieselbe Datei wie " + visibleText(erster->second) + ", schon gelesen");
                    return 0;
                }
            }
        }
        return fn(d, name);
    });
    if (gelistet < 0) {
        const int err = errno;
        dstFehler(visibleText(dir) + ": " + std::strerror(err));
    }
}

int listDatei(const char* dir, const char* name) {
    if (isDstDatei(name, "dstbest")) {
        listZeile(dir, name, "Z02", dstFeld("Z02"));
    } else if (isDstDatei(name, "dstbew")) {
        listZeile(dir, name, "Z01", dstBewFeld("Z01"));
    } else if (!os::isDirectory(std::string(dir) + "/" + name)) {
        for (const char* n : {"prot.tmp", "prot.htm", "reftya.csv", "indikator.csv"})
            if (strcasecmp(name, n) == 0) return 0;
        tmpPut("!h  %s: kein Statistikdatensatz\n", visibleText(name));
    }
    return 0;
}

std::string raten(const char* key, const char* dflt) { return os::appIniString("RATEN", key, dflt); }

// One setting's line: the value as used, and the dictionary text of dictKey.
void echoWert(DstProt* prot, const std::string& wert, const char* dictKey) {
    // Shown visibly and padded before it is escaped, so that the column holds.
    protPut(prot, 0, "[%s] %s\n", formatChecked("%-10s", visibleText(wert)), DD::getKey(dictKey));
}

void echo(DstProt* prot, const char* key, const char* dflt, const char* dictKey) {
    echoWert(prot, raten(key, dflt), dictKey);
}

// The INI read-as warnings (iniReadAsWarnings) given since the last call, in
// the protocol: those of the start after the settings, those of the run
// before its end.
void iniWarnungen(DstProt* prot, std::size_t& gezeigt) {
    const std::vector<std::string>& w = iniReadAsWarnings();
    for (; gezeigt < w.size(); ++gezeigt) protPut(prot, 'w', "Warnung: %s\n", w[gezeigt]);
}

// The lines of standard error so far (the INI read-as warnings among
// them) into prot.tmp, as the console shows them.
void tmpKonsole() {
    static const char* const marken[4] = {"", "!h ", "!w ", "!e "};
    for (const auto& [level, text] : takeWaitingLines())
        tmpPut("%s%s\n", marken[level < 0 ? 0 : level > 3 ? 3 : level], text);
}

// The makro folder: beside a data folder named dst, else inside it.
std::string makroOrdner(const std::string& dir) {
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && dir.compare(slash + 1, std::string::npos, "dst") == 0)
        return dir.substr(0, slash) + "/makro";
    return dir + "/makro";
}

// The fault of a call that names no mode; "" for a usable call.
std::string aufrufFehler(int argc, char** argv) {
    const std::vector<cli::OptionFault> fehler = cli::scanOperands(argc, argv, 1);
    if (!fehler.empty()) return fehler.front().text;
    if (cli::optind >= argc) return "Modus fehlt";
    const std::string mode = argv[cli::optind];
    if (mode != "list" && mode != "makro" && mode != "indi") return "unbekannter Modus " + mode;
    return {};
}

// Why dir cannot serve as the data folder, with the system's reason: no
// folder, or one that cannot be listed; "" for a folder that lists.
std::string ordnerFehler(const std::string& dir) {
    std::string fehler = os::whyUnfit(dir, S_IFDIR);
    if (fehler.empty() && os::forEachFile(dir.c_str(), "", [](const char*, const char*) { return 0; }) < 0)
        fehler = std::strerror(errno);
    return fehler;
}

// "<path>: nicht vollständig geschrieben (<system text of err>)".
std::string unvollstaendig(const std::string& path, int err) {
    return visibleText(path) + ": nicht vollständig geschrieben (" + std::strerror(err) + ")";
}

// prot.tmp written in part: a failure of the run, named on the console.
void tmpProtUnvollstaendig(int err) {
    exitCode = 1;
    std::fprintf(stderr, "dstmak: %s\n", unvollstaendig(dstTmpProtPath(), err).c_str());
}

// A protocol page written in part: a failure of the run, named on the
// console and in prot.tmp.
void seiteUnvollstaendig(const std::string& path, int err) {
    const std::string text = unvollstaendig(path, err);
    std::fprintf(stderr, "dstmak: %s\n", text.c_str());
    dstFehler(text);
}

// A wrong call: the usage with the fault on the console, the call in prot.tmp
// of a data folder that is there.
void falscherAufruf(int argc, char** argv, const std::string& fehler) {
    cli::refuseCall(kUsage, "dstmak: ", {fehler});
    const std::string dir = raten("dirDSTmak", "");
    if (dir.empty() || !ordnerFehler(dir).empty()) return;
    openDstTmpProt(dir.c_str());
    tmpKonsole();
    tmpPut("falscher Aufruf (%d): dstmak%s\n", argc, cli::argsText(argc, argv));
    if (const int err = closeDstTmpProt(); err > 0) tmpProtUnvollstaendig(err);
}

}  // namespace

Dstmak::Dstmak(int argc, char** argv) {
    exitCode = 0;
    if (cli::helpAsked(argc, argv)) {
        std::printf("%s\n%s", kUsage, kHelp);
        return;
    }
    if (const std::string fehler = aufrufFehler(argc, argv); !fehler.empty()) {
        falscherAufruf(argc, argv, fehler);
        exitCode = 1;
        return;
    }
    // The data folder before anything is read or written.
    dir = raten("dirDSTmak", "");
    if (dir.empty()) {
        os::messageBox("[RATEN] dirDSTmak ist leer: kein Datenverzeichnis", "dstmak");
        exitCode = 1;
        return;
    }
    if (const std::string fehler = ordnerFehler(dir); !fehler.empty()) {
        os::messageBox("[RATEN] dirDSTmak %s: %s", "dstmak", visibleText(dir), fehler);
        exitCode = 1;
        return;
    }
    static const char* const neubau[] = {"NEUBAU", nullptr};
    if (!DD::loadRunTime("dstmak", "de", os::appIniGetInt("RATEN", "NEUB", 0) != 0 ? neubau : nullptr,
                         "start dstmak in the folder that holds App/")) {
        exitCode = 1;
        return;
    }
    run(argc, argv);
    // prot.tmp is the list and the record of every error: one that did not
    // open (shown then) fails a list and a run with errors, one written in
    // part every run.
    const int tmpFehler = closeDstTmpProt();
    if (tmpFehler > 0) {
        tmpProtUnvollstaendig(tmpFehler);
    } else if (tmpFehler < 0 && (std::strcmp(argv[argc - 1], "list") == 0 || exitCode != 0)) {
        exitCode = 1;
        std::fprintf(stderr, "dstmak: %s nicht geschrieben\n", visibleText(dstTmpProtPath()).c_str());
    } else if (exitCode != 0) {
        std::fprintf(stderr, "dstmak: Fehler, siehe %s\n", visibleText(dstTmpProtPath()).c_str());
    }
    DD::clear();
}

Dstmak::~Dstmak() = default;

void Dstmak::run(int argc, char** argv) {
    openDstTmpProt(dir.c_str());
    tmpKonsole();
    // The call was checked before: one mode, perhaps after "--".
    const std::string mode = argv[argc - 1];
    if (mode == "list") listMode();
    else if (mode == "makro") makroMode();
    else indiMode();
    tmpKonsole();
}

void Dstmak::listMode() {
    tmpPut("%s\n", DD::getKey("dst"));
    tmpPut("%s\n", visibleText(dir));
    // Every entry: also names without a dot.
    jedeDatei(dir, listDatei);
}

namespace {

// reftyp_roh.csv: one row per area key, shortened by cut digits.
void schreibeReftypRoh(Dstmak& tool, const std::map<int, int>& gebiete, const std::string& spec, int cut) {
    std::string path = tool.makroDir + "/reftyp_roh.csv";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        protPut(tool.prot.get(), 0, "&gt;        reftyp_roh.csv %s\n", std::strerror(errno));
        exitCode = 1;
        return;
    }
    dstCsvKopf(f, nullptr,
               {"GKZ", "GNAME", "TYG", "TYS", "TYB", "TYZZA", "TYQWA", "TYNEE", "TYREA", "TYWBG", "TYAGF", "TYHH",
                "tkindi_fert_AGG1", "tkindi_fert_AGG2"},
               {});
    if (cut != 0) std::fputs(formatChecked("%s! cut(%d)\n", csvCommentChar(), cut).c_str(), f);
    // Keys that the cut makes equal give one row.
    std::set<int> kurz;
    for (const auto& g : gebiete) kurz.insert(cutStellen(g.first, cut));
    std::string format = "%0" + std::to_string(abbildungR02Stellen(spec) - cut) + "d";
    std::string rest = std::string(csvSeparator()) + "\"\"";
    for (int i = 0; i < 12; ++i) rest += std::string(csvSeparator()) + "1";
    rest += "\n";
    for (int k : kurz) std::fputs((formatChecked(format.c_str(), k) + rest).c_str(), f);
    if (dstSchliesse(tool.prot.get(), f, path))
        protPut(tool.prot.get(), 0, "&gt;        reftyp_roh.csv %d records\n", static_cast<int>(kurz.size()));
}

// Keys of reftya: those missing from it, then those no record used.
void pruefeReftya(Dstmak& tool, const RohTabelle& aussenTypen, int w40dst) {
    std::string format = "%0" + std::to_string(w40dst) + "lld\n";
    auto liste = [&](char cls, const char* titel, auto passt) {
        bool erster = true;
        for (const auto& [key, v] : aussenTypen) {
            if (!passt(v)) continue;
            if (erster) {
                protPut(tool.prot.get(), cls, "%s", titel);
                protPutText(tool.prot.get(), 0, "</pre>\n<code>");
                erster = false;
            }
            protPut(tool.prot.get(), 0, format.c_str(), static_cast<long long>(key));
        }
        if (!erster) protPutText(tool.prot.get(), 0, "</code><pre>");
    };
    liste('w', "Warnung, fehlende Schlüssel in reftya:\n", [](const std::vector<int>& v) { return v[1] != 0; });
    liste('h', "Hinweis, unbenutzte Schlüssel in reftya:\n", [](const std::vector<int>& v) { return v[2] == 0; });
}

}  // namespace

void Dstmak::makroMode() {
    Stopwatch uhr;
    stopwatchLap(uhr);
    makroDir = makroOrdner(dir);
    if (const std::string fehler = os::folderFault(makroDir); !fehler.empty()) {
        dstFehler(fehler);
        return;
    }
    R01filter = ratenR01filter();
    std::string spec = ratenR02DST();
    int cut = os::appIniGetInt("RATEN", "RTGKZ", 0);
    int w40dst = os::appIniGetInt("RATEN", "W40DST", 3);
    prot = openDstProt(makroDir.c_str(), "prot.htm", "w");
    protPut(prot.get(), 0, "Start %s\n", DD::getKey("dstmak"));
    echoWert(prot.get(), R01filter, "tkrate_r01filter");
    echo(prot.get(), "R02DST", "7", "tkrate_szr02");
    echo(prot.get(), "RTGKZ", "0", "rtgkz");
    echo(prot.get(), "W40DST", "3", "tkrate_szw40");
    echo(prot.get(), "DSTBEWABM", "1", "tkrate_abm");
    echo(prot.get(), "ANST", "0", "tkrate_anst");
    echo(prot.get(), "NEUB", "0", "tkrate_neub");
    echo(prot.get(), "NETTOBEW", "0", "tkrate_nettobew");
    std::size_t iniGezeigt = 0;
    iniWarnungen(prot.get(), iniGezeigt);
    if (!checkAbbildungR02(spec)) {
        protPut(prot.get(), 'w', "%s: ungültige Abbildung in kleinräumige Gliederung\n", visibleText(spec));
        dstFehler("R02DST " + visibleText(spec) + ": ungültige Abbildung in kleinräumige Gliederung");
    } else if (w40dst > kMaxW40Stellen || w40dst < -kMaxW40Stellen) {
        protPut(prot.get(), 'e', "W40DST %d: mehr als %d Stellen (W40 und W41)\n", w40dst, kMaxW40Stellen);
        dstFehler(formatChecked("W40DST %d: mehr als %d Stellen (W40 und W41)", w40dst, kMaxW40Stellen));
    } else if (cut < 0 || (cut > 0 && cut >= abbildungR02Stellen(spec))) {
        std::string text = formatChecked("RTGKZ %d: ungültig bei %d Stellen der Gebietsschlüssel", cut,
                                         abbildungR02Stellen(spec));
        protPut(prot.get(), 'e', "%s\n", text);
        dstFehler(text);
    } else {
        protPut(prot.get(), 0, "%s:\n", visibleText(dir));
        std::map<int, int> gebiete;
        RohTabelle aussenTypen;
        int bestandDateien = 0, bewegungDateien = 0;
        bool reftyaGelesen = false, abbruch = false;
        // Every entry, so that the name test decides without regard to case.
        // A faulty reftya.csv or statistics file stops the walk and keeps the
        // templates as they were.
        jedeDatei(dir, [&](const char* d, const char* name) {
            if (isDstDatei(name, "dstbest")) {
                abbruch = !makroBestand(*this, d, name, gebiete, spec, bestandDateien);
            } else if (isDstDatei(name, "dstbew")) {
                const int r = makroBewegung(*this, d, name, aussenTypen, w40dst, bewegungDateien);
                abbruch = r < 0;
                if (r > 0) reftyaGelesen = true;
            }
            return abbruch ? 1 : 0;
        });
        if (!abbruch) {
            if (bestandDateien != 0) schreibeReftypRoh(*this, gebiete, spec, cut);
            if (bewegungDateien != 0)
                writeRohTabelle(*this, "reftya", aussenTypen, w40dst, "Vorlage fuer Eingabedatei reftya.csv",
                                {"W40W41", "TYA"});
            if (reftyaGelesen) pruefeReftya(*this, aussenTypen, w40dst);
        }
    }
    iniWarnungen(prot.get(), iniGezeigt);
    stopwatchLap(uhr);
    protPut(prot.get(), 0, "Ende %s %.3fs\n", DD::getKey("dstmak"), stopwatchSeconds(uhr));
    if (const int err = closeDstProt(prot)) seiteUnvollstaendig(makroDir + "/prot.htm", err);
}

void Dstmak::indiMode() {
    Stopwatch uhr;
    stopwatchLap(uhr);
    prot = openDstProt(dir.c_str(), "prot.htm", "w");
    protPut(prot.get(), 0, "Start %s\n", DD::getKey("dstindi"));
    std::size_t iniGezeigt = 0;
    R01filter = ratenR01filter();
    std::string spec = ratenR02DST();
    if (!checkAbbildungR02(spec)) {
        dstFehler("R02DST " + visibleText(spec) + ": ungültige Abbildung in kleinräumige Gliederung");
    } else {
        protPut(prot.get(), 0, "%s:\n", visibleText(dir));
        echoWert(prot.get(), R01filter, "tkrate_r01filter");
        echo(prot.get(), "R02DST", "7", "tkrate_szr02");
        echo(prot.get(), "DSTBEWABM", "1", "tkrate_abm");
        echo(prot.get(), "ANST", "0", "tkrate_anst");
        echo(prot.get(), "NEUB", "0", "tkrate_neub");
        protPut(prot.get(), 0, "[%-10s] %s %s\n",
                visibleText(os::appIniString("INDIKATOR", "NAGWU", "20") + ".." +
                            os::appIniString("INDIKATOR", "NAGWO", "64")),
                DD::getKey("tkindi_fert_WA"), DD::getKey("tkindi_fert_WA?"));
        protPut(prot.get(), 0, "[%s] %s\n", visibleText(raten("aggBG", "0")), DD::getKey("aggBG"));
        protPut(prot.get(), 0, "[%s] %s\n", visibleText(raten("aggGG", "0")), DD::getKey("aggGG"));
        protPut(prot.get(), 0, "[%s] %s\n", visibleText(os::appIniString("TRACE", "VERBOSE", "0")),
                "Optionen/Systemeinstellungen/Protokollumfang Tools");
        iniWarnungen(prot.get(), iniGezeigt);
        indiDaten = std::make_unique<IndiDaten>();
        int bestandDateien = 0, bewegungDateien = 0;
        bool abbruch = false;
        // A faulty statistics file stops the walk; no indicators then.
        jedeDatei(dir, [&](const char* d, const char* name) {
            if (isDstDatei(name, "dstbest")) abbruch = indiBestand(*this, d, name, spec, bestandDateien) < 0;
            else if (isDstDatei(name, "dstbew")) abbruch = indiBewegung(*this, d, name, bewegungDateien) < 0;
            return abbruch ? 1 : 0;
        });
        if (!abbruch && bestandDateien + bewegungDateien > 0) schreibeIndikatoren(*this);
        indiDaten.reset();
    }
    iniWarnungen(prot.get(), iniGezeigt);
    stopwatchLap(uhr);
    protPut(prot.get(), 0, "Ende %s %.3fs\n", DD::getKey("dstindi"), stopwatchSeconds(uhr));
    if (const int err = closeDstProt(prot)) seiteUnvollstaendig(dir + "/prot.htm", err);
}
