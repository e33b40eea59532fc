// Frame of the household forecast tool: settings, options, start-up, the two
// phases, failure handling and exit code.
#include "household/hhprog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/ini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "household/hhfelder.h"
#include "household/hhprot.h"
#include "household/hhquoten.h"
#include "model/getopt.h"
#include "report/dict.h"
#include "report/html.h"

namespace {

// Every option the tool takes, one line each, after the usage line.
const char* const kUsage[] = {
    "usage: hhprog [Optionen]",
    " -d= Eingabedateiverzeichnis (Ordner aller Dateien, mit oder ohne / am Ende)",
    " -F= Abbildung R02 auf Gebietsschl\xc3\xbc" "ssel (Anzahl signifikante Ziffern R02, z.B. 5, 7e, #3158)",
    " -h, --help  diese Hilfe",
    " -l= Sprache, Voreinstellung de(utsch)",
    " -M= Ausgabe Micromerkmale (0-7: Summe aus 1 dstbestu.txt, 2 dstbesta.txt, 4 dstbestc.txt)",
    " -N= Filter W04 0=nein 1=ja",
    " -O= obere Altersgrenze (0-999, default 65)",
    " -P= Prognose 0=nein 1=ja",
    " -Q= Quotenberechnung 0=nein 1=ja",
    " -R= Zeitreihenplot (0-3: keiner, gesamt, je Typ, je Gebiet)",
    " -T= Spalte f\xc3\xbcr Typ in Typentabelle reftyp.csv",
    " -U= untere Altersgrenze (0-999, default 35, h\xc3\xb6" "chstens -O)",
    " -V= Protokollumfang (0-3)",
    " -w= Arbeitsverzeichnis",
};

std::string usageText() {
    std::string text;
    for (const char* z : kUsage) text += std::string(z) + "\n";
    return text;
}

void put(std::FILE* f, const std::string& s) {
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

// The application folder's style sheet beside the protocol pages, read as
// every input is: a FIFO or a pipe too. One that is missing or cannot be
// read, or a copy that cannot be written, is a failure of the run (exit
// code 1), not an end of the process.
void kopiereStilvorlage(const std::string& quelle, const std::string& ziel) {
    const bool ordner = os::isDirectory(quelle);
    errno = 0;
    std::FILE* in = ordner ? nullptr : os::openInput(quelle);
    if (!in) {
        const int err = ordner ? EISDIR : errno ? errno : EIO;
        if (os::isAbsence(err)) hhFehler(512, "Stilvorlage %s fehlt", Zitat(visibleText(quelle)));
        hhFehler(512, "Stilvorlage %s: %s", Zitat(visibleText(quelle)), os::inputErrorText(err));
    }
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    const int err = std::ferror(in) ? (errno ? errno : EIO) : 0;
    std::fclose(in);
    if (err) throw std::runtime_error("Stilvorlage " + visibleText(quelle) + ": " + std::strerror(err));
    errno = 0;
    if (!os::replaceFile(ziel, text))
        hhFehler(512, "Stilvorlage %s: %s", Zitat(visibleText(ziel)), std::strerror(errno ? errno : EIO));
}

// The style sheet of App/ as p/style.css of the phase folder.
void stilvorlage(const HhprogOptionen& o, const char* phase) {
    kopiereStilvorlage(hh_detail::cut(formatChecked("%s%s.css", appDir(), "style"), 1024),
                       hh_detail::cut(formatChecked("%s%s/p/%s.css", o.Directory, phase, "style"), 1024));
}

// Ends the main page; a page not written completely is reported.
void schliesseHaupt() {
    if (!hhProt) return;
    put(hhProt, "</div>\n");
    std::FILE* f = hhProt;
    hhProt = nullptr;
    if (htmlPageEnd(f) != 0) hhSchreibfehler(hhDirectory() + hhPhasenDir() + "/index.html");
}

// The area type table from the head of q.csv (forecast without quota phase).
// The file is read whole once; the quota input reads the copy again.
void g2tAusQcsv(HhprogOptionen& opt) {
    qKopieLesen(oeffneHhEingabe("Quoten", "q.csv"));
    qCsvFile = qAusKopie();
    QLeser q;
    q.f = qCsvFile;
    qErsteZeile(q);
    r02map = readQString(q, "R02map");
    hhZeile(hhProt, "Abbildung R02/R02U2: %s", visibleText(r02map));
    opt.R02map = r02map;
    G2T = readG2T(q, "G2T", r02map);
    // A file cut in its head is named before any other input is read.
    pruefeQFortsetzung(q, "Z02");
    schliesseDatei(&qCsvFile);
}

// The area type table from reftyp.csv (quota phase), with its checks.
void g2tAusReftyp(const HhprogOptionen& opt) {
    r02map = opt.R02map;
    if (!checkAbbildungR02(r02map))
        throw std::runtime_error(visibleText(r02map) + ": ungueltige Abbildung in kleinr\xc3\xa4umige Gliederung\n");
    G2T = readReftyp(opt.Directory.c_str(), "reftyp", r02map.c_str(), opt.QtypCol);
    if (G2T->fehler() != 0) {
        // The line at which reading stopped (0 before any line), the field it
        // stopped at and the line's text. The reader's text of a syntax error
        // and the system's reason of a refused file are part of the reason; a
        // field is quoted.
        const bool grundText = G2T->fehler() == 6 || G2T->fehler() == 11;
        std::string grund = G2T->fehlerText();
        if (!G2T->fehlerFeld().empty()) grund += ": ";
        if (grundText) grund += visibleText(G2T->fehlerFeld());
        const Zitat feld(grundText ? "" : visibleText(G2T->fehlerFeld()));
        const Zitat datei(visibleText(opt.Directory + "reftyp.csv"));
        const Zitat abb(visibleInQuotes(r02map, '\''));
        const std::string hinweis =
            G2T->fehler() == 10 ? formatChecked(" in Spalte %d (QtypCol, -T)", opt.QtypCol)
            : r02map.empty()    ? formatChecked(" (Option -F oder R02map in %s fehlt)", visibleText(opt.iniDatei))
                                : "";
        if (G2T->zeile() > 0)
            hhSeitenFehler(512, "%s:%d (Abb &apos;%s&apos;) %s%s%s, Zeile:<br><code>%s</code>\n", datei, G2T->zeile(),
                           abb, grund, feld, hinweis, Zitat(visibleExcerpt(G2T->fehlerZeile(), 0)));
        hhSeitenFehler(512, "%s:%d (Abb &apos;%s&apos;) %s%s%s\n", datei, G2T->zeile(), abb, grund, feld, hinweis);
    }
    // A file without a data line leaves no area at all.
    if (G2T->datenzeilen() == 0)
        throw std::runtime_error(formatChecked("%s ohne Datenzeile (leer oder nur Kommentare): kein Gebiet",
                                               visibleText(opt.Directory + "reftyp.csv")));
    if (!r02map.empty()) hhZeile(hhProt, DD::getKey("hh_R02reffile"), "reftyp", "reftyp", visibleText(r02map));
    else hhZeile(hhProt, "%s", Html(DD::getKey("hh_R02noreffile")));
    if (G2T->maxTyp() < 1) {
        hhWarnung("In Referenzdatei muss mindestens 1 Typ definiert sein");
        return;
    }
    std::vector<bool> belegt(static_cast<std::size_t>(G2T->maxTyp()) + 1, false);
    for (int e = 0; e < G2T->anzahl(); ++e)
        if (G2T->typAn(e) >= 1) belegt[static_cast<std::size_t>(G2T->typAn(e))] = true;
    for (int t = 1; t <= G2T->maxTyp(); ++t)
        if (!belegt[static_cast<std::size_t>(t)]) hhWarnung("L&uuml;cke bei Typen in Referenzdatei: Typ %d fehlt", t);
}

// Runs one phase and adds its seconds to laufzeit, also when it fails.
void phase(void (*lauf)(const char*), double& laufzeit) {
    struct Uhr {
        double& summe;
        Stopwatch uhr;
        explicit Uhr(double& s) : summe(s) { stopwatchLap(uhr); }
        ~Uhr() {
            stopwatchLap(uhr);
            summe += stopwatchSeconds(uhr);
        }
    } uhr(laufzeit);
    lauf(appDir());
}

// A folder as the prefix of its files: "" stays the working folder, any
// other name ends with its separator, written or not.
std::string alsOrdner(std::string ordner) {
    if (!ordner.empty() && ordner.back() != '/') ordner += '/';
    return ordner;
}

// Population groups size the year tables of gem.csv and the residence factors.
constexpr int kMaxNBG = 99;

// Ages of the person records have three digits.
constexpr int kMaxAlter = 999;

// The warnings the console showed before the protocol opened (the locale's,
// the INI read-as warnings, a missing hhprog.ini), and those given since:
// each once on the page.
struct Vorwarnungen {
    bool locale = false;
    std::size_t ini = 0;
    std::string ohneIni;  // hhprog.ini missing: its warning until the page and prot.tmp have it
};
Vorwarnungen vorwarnungen;

// hhprog.ini that [HHPROG] Directory lacks, on the console now, on the
// page and in prot.tmp when the protocol opens.
void ohneIniWarnen(const HhprogOptionen& o) {
    char appIni[1024];
    vorwarnungen.ohneIni = formatChecked("%s: [HHPROG] Directory: %s fehlt, es gelten die Voreinstellungen",
                                         visibleText(os::appIniPath(appIni, sizeof appIni)), visibleText(o.iniDatei));
    std::fprintf(stderr, "hhprog: %s\n", visibleLines(vorwarnungen.ohneIni).c_str());
}

// That warning into prot.tmp as the console showed it, page or no page.
void ohneIniLoggen() {
    if (vorwarnungen.ohneIni.empty()) return;
    hhProtTmpZeile("hhprog: " + visibleLines(vorwarnungen.ohneIni));
    vorwarnungen.ohneIni.clear();
}

void vorwarnungenNachtragen() {
    if (!hhProt) return;
    if (!vorwarnungen.locale) {
        vorwarnungen.locale = true;
        if (const std::string w = csvLocaleWarning(); !w.empty()) hhWarnung("%s", w);
    }
    const std::vector<std::string>& ini = iniReadAsWarnings();
    while (vorwarnungen.ini < ini.size()) hhWarnung("%s", ini[vorwarnungen.ini++]);
    if (!vorwarnungen.ohneIni.empty()) hhWarnung("%s", vorwarnungen.ohneIni);
    ohneIniLoggen();
}

// The main page and the table of contents of the phase folder, with the
// time stamp, the first heading, the warnings given so far and the style
// sheet. A tool directory that is missing, or one that cannot be looked at
// or is no folder, stops the run first.
void oeffneProtokoll(const HhprogOptionen& o, std::FILE** prot) {
    const char* phase = hhPhasenDir();
    if (!o.Directory.empty()) {
        int err = 0;
        const std::string grund = os::whyUnfit(o.Directory, S_IFDIR, &err);
        if (os::isAbsence(err)) hhSeitenFehler(512, "Verzeichnis %s fehlt", Zitat(visibleText(o.Directory)));
        if (!grund.empty()) hhSeitenFehler(512, "Verzeichnis %s: %s", Zitat(visibleText(o.Directory)), grund);
    }
    *prot = oeffnePhasenDatei(o.Directory.c_str(), phase, "index.html", "w");
    DD::setEcho(*prot, 0);
    // A table of contents that cannot be written: this run's page frames
    // none, not an earlier run's.
    try {
        tocOeffnen(o.Directory.c_str(), phase);
    } catch (...) {
        protKopf(*prot, phase, false);
        throw;
    }
    protKopf(*prot, phase);
    zeitStempel(*prot);
    hhKapitel(*prot, 1, "B");
    vorwarnungenNachtragen();
    stilvorlage(o, phase);
}

// A stop before the protocol opened, shown as a box: where the tool
// directory takes the protocol, this run's page shows the stop in place of
// an earlier run's.
void stoppSeite() {
    try {
        oeffneProtokoll(*hhOpt, &hhProt);
    } catch (const std::exception&) {
        // No page, or one without its table of contents: the box stands.
    }
    ohneIniLoggen();
    hhBoxenNachtragen();
}

// The failure in the protocol as an error, and on the console too: before
// the protocol is open the error itself is a line on standard error. Page markup
// (HhSeitenFehler) goes to the page as it is, to the console as its plain
// text; a failure with its own page form (HhFehler) puts that on the page;
// any other text is escaped on the page and shown, as the console shows it,
// by visibleLines. prot.tmp gets the stop as the console shows it.
void fehlerabbruch(const char* text, bool markup = false, const std::string* seite = nullptr) {
    const bool offen = hhProt != nullptr;
    std::string klar = markup ? htmlText(text) : std::string(text);
    while (!klar.empty() && (klar.back() == '\n' || klar.back() == ' ')) klar.pop_back();
    vorwarnungenNachtragen();
    if (markup && offen) hhFehlermeldung("%s: %s", "Fehlerabbruch", Html(text));
    else if (seite && offen) hhFehlermeldung("%s: %s", "Fehlerabbruch", Html(*seite));
    else hhFehlermeldung("%s: %s", "Fehlerabbruch", markup ? klar : std::string(text));
    if (!offen) {
        stoppSeite();
        return;
    }
    const std::string zeile = "hhprog: Fehlerabbruch: " + visibleLines(klar);
    std::fprintf(stderr, "%s\n", zeile.c_str());
    hhLogZeile(zeile);
}

// Why a settings file that is there does not read whole (a folder, no
// permission, a read error, a NUL byte, a FIFO or device), as its loader
// names it; empty for one that loads and for a missing one (fehlt set).
std::string iniUnlesbar(const std::string& pfad, bool& fehlt) {
    fehlt = false;
    if (std::string nein = ini::File::notRegularText(pfad); !nein.empty()) return nein;
    ini::File f;
    if (f.load(pfad)) return {};
    fehlt = f.missing();
    return fehlt ? "" : f.faultText(pfad);
}

}  // namespace

HhprogOptionen leseHhOptionen() {
    HhprogOptionen o;
    o.Directory = alsOrdner(os::appIniString("HHPROG", "Directory", ""));
    o.iniDatei = o.Directory + "hhprog.ini";
    // A file not read whole would give defaults for keys it holds: the run
    // stops on it as on its other faults, with the defaults until then.
    bool fehlt = false;
    o.iniFehler = iniUnlesbar(o.iniDatei, fehlt);
    // Without a folder named the working folder's defaults need no word.
    o.iniFehlt = fehlt && !o.Directory.empty();
    if (!o.iniFehler.empty()) return o;
    const std::string& d = o.Directory;
    auto zahl = [&](const char* key, int dflt) { return os::iniGetInt("HHPROG", key, dflt, d, "hhprog"); };
    o.BerechneQuoten = zahl("BerechneQuoten", o.BerechneQuoten);
    o.QtypCol = zahl("QtypCol", o.QtypCol);
    char buf[128];
    os::iniGetString("HHPROG", "R02map", "", buf, sizeof buf, d, "hhprog");
    o.R02map = buf;
    o.Prognose = zahl("Prognose", o.Prognose);
    o.FilterW04 = zahl("FilterW04", o.FilterW04);
    o.AusgabeMicroMerkmale = zahl("AusgabeMicroMerkmale", o.AusgabeMicroMerkmale);
    o.Protokollumfang = zahl("Protokollumfang", o.Protokollumfang);
    o.Zeitreihenplot = zahl("Zeitreihenplot", o.Zeitreihenplot);
    o.Jung = zahl("Jung", o.Jung);
    o.Alt = zahl("Alt", o.Alt);
    o.DSG = zahl("DSG", o.DSG);
    o.NBG = zahl("NBG", o.NBG);
    o.LFWBB = zahl("LFWBB", o.LFWBB);
    return o;
}

void hhUsage(const cli::OptionFault& fehler) { cli::refuseCall(kUsage[0], "hhprog: ", {fehler}); }

int hhGetopt(HhprogOptionen* opt, int argc, char** argv) {
    if (cli::helpAsked(argc, argv)) return 2;
    bool hilfe = false;
    bool alter = false;  // -U or -O given
    auto take = [&](int c, const char* a) -> std::string {
        switch (c) {
        case 'h': hilfe = true; return {};
        case 'd': opt->Directory = alsOrdner(a); return {};
        case 'F': opt->R02map = a; return {};
        case 'l': opt->language = a; return {};
        case 'M': return cli::intOption(c, a, 0, 7, opt->AusgabeMicroMerkmale);
        case 'N': return cli::intOption(c, a, 0, 1, opt->FilterW04);
        case 'O': alter = true; return cli::intOption(c, a, 0, kMaxAlter, opt->Alt);
        case 'P': return cli::intOption(c, a, 0, 1, opt->Prognose);
        case 'Q': return cli::intOption(c, a, 0, 1, opt->BerechneQuoten);
        case 'R': return cli::intOption(c, a, 0, 3, opt->Zeitreihenplot);
        case 'T': return cli::intOption(c, a, 0, INT_MAX, opt->QtypCol);
        case 'U': alter = true; return cli::intOption(c, a, 0, kMaxAlter, opt->Jung);
        case 'V': return cli::intOption(c, a, 0, 3, opt->Protokollumfang);
        case 'w':
            // A folder that cannot be entered would put every file elsewhere.
            if (os::setCurrentDirectory(a) == 0) return std::string("Arbeitsverzeichnis -w ") + a + " nicht gefunden";
            return {};
        default: return "unbekannte Option " + cli::optionText(c);
        }
    };
    std::vector<cli::OptionFault> fehler = cli::scanOptions(argc, argv, "d:F:hl:M:N:O:P:Q:R:T:U:V:w:", take);
    if (hilfe) return 2;
    // The age classes need ascending bounds.
    if (fehler.empty() && alter && opt->Jung > opt->Alt)
        fehler.push_back(
            {"-U", formatChecked("untere Altersgrenze %d (-U) \xc3\xbc" "ber der oberen %d (-O)", opt->Jung, opt->Alt)});
    if (fehler.empty()) return 0;
    hhUsage(fehler.front());
    return 1;
}

void protHhOptionen(HhprogOptionen* o, std::FILE* prot) {
    // The folder and the mapping shown by the one rule, as every other page
    // and the console show them.
    const std::string ordner = htmlEscape(visibleText(o->Directory));
    std::string t = "<table>\n" + formatChecked("<tr><td colspan=2>%s</td></tr>", ordner);
    auto zahl = [&](const char* key, int v) {
        t += formatChecked("<tr><th class=\"l\">%s</th><td>%d</td></tr>\n", DD::getKey(key), v);
    };
    auto text = [&](const char* key, const std::string& v) {
        t += formatChecked("<tr><th class=\"l\">%s</th><td>%s</td></tr>\n", DD::getKey(key),
                           htmlEscape(visibleText(v)));
    };
    zahl("hh_prot", o->Protokollumfang);
    zahl("csvSpaltennamen", csvSpaltenname());
    zahl("csvKommentar", csvKommentar());
    if (o->BerechneQuoten) {
        zahl("hh_quoten", o->BerechneQuoten);
        zahl("hh_filterW04", o->FilterW04);
        text("hh_szr02", o->R02map);
        zahl("hh_amm", o->AusgabeMicroMerkmale);
        zahl("hh_uag", o->Jung);
        zahl("hh_oag", o->Alt);
        text("reffile", "reftyp.csv");
        zahl("hh_typcolno", o->QtypCol);
    }
    if (o->Prognose) {
        zahl("forecast", o->Prognose);
        zahl("zrplot", o->Zeitreihenplot);
        zahl("dsg", o->DSG);
        zahl("NBG", o->NBG);
        zahl("lfwbb", o->LFWBB);
    }
    put(prot, t + "</table>\n");
}

int hhInit(int argc, char** argv, std::FILE** prot) {
    HhprogOptionen& o = *hhOpt;
    vorwarnungen = {};
    switch (hhGetopt(&o, argc, argv)) {
    case 0: break;
    case 2: std::fputs(usageText().c_str(), stdout); return 2;
    default: return 1;
    }
    if (!DD::loadRunTime("hhprog", o.language.c_str(), nullptr, "-w sets the working folder")) return 1;
    if (!o.iniFehler.empty()) throw std::runtime_error(o.iniFehler);
    if (o.iniFehlt) ohneIniWarnen(o);
    if (o.NBG < 1 || o.NBG > kMaxNBG)
        hhSeitenFehler(512, "%s: NBG = %d nicht im Bereich 1 .. %d", Zitat(visibleText(o.iniDatei)), o.NBG, kMaxNBG);
    setzeAltersgrenzen(o.Jung, o.Alt);
    oeffneProtokoll(o, prot);
    if (const char* server = os::getenv("SERVER_SOFTWARE")) put(*prot, formatChecked("<p>%s<br>\n", htmlEscape(server)));
    put(*prot, formatChecked("<code>%s %s</code><br>\n", htmlEscape(programPath()), htmlEscape(releaseName())));
    protHhOptionen(&o, *prot);
    if (o.BerechneQuoten) g2tAusReftyp(o);
    else g2tAusQcsv(o);
    hhZeile(*prot, "%d %s, %d %s", G2T->anzahl(), Html(DD::getKey("hh_regions")), G2T->maxTyp(),
            Html(DD::getKey("hh_types")));
    dimensioniereFelder(hh, G2T->maxTyp(), G2T->anzahl(), o.BerechneQuoten != 0);
    return 0;
}

Hhprog::Hhprog(int argc, char** argv) {
    exitCode = 0;
    HhprogOptionen opt = leseHhOptionen();
    hhOpt = &opt;
    hhResetProtState();
    setHhLevel(opt.Protokollumfang);
    bool falscherAufruf = false;
    bool protokoll = false;  // the main page was opened: the console names it at the end
    double laufzeit = 0.0;
    try {
        const int start = hhInit(argc, argv, &hhProt);
        protokoll = hhProt != nullptr;
        if (start == 1) {
            falscherAufruf = true;
        } else if (start == 0) {
            if (opt.BerechneQuoten) {
                quotenPhase = 1;
                phase(berechneQuoten, laufzeit);
            }
            if (opt.Prognose) phase(hhPrognose, laufzeit);
            vorwarnungenNachtragen();
            hhKapitel(hhProt, 2, "B4");
            hhSummary(laufzeit);
            schliesseHaupt();
        }
    } catch (const HhSeitenFehler& e) {
        fehlerabbruch(e.what(), true);
        exitCode = 1;
    } catch (const HhFehler& e) {
        fehlerabbruch(e.what(), false, &e.seite());
        exitCode = 1;
    } catch (const std::exception& e) {
        fehlerabbruch(e.what());
        exitCode = 1;
    } catch (...) {
        if (hhProt) fehlerabbruch("Unbehandelte Ausnahme");
        else os::messageBox("%s: %s\n", "HHPROG", "Fehlerabbruch", "Unbehandelte Ausnahme");
        exitCode = 1;
    }
    protokoll = protokoll || hhProt != nullptr;
    if (exitCode == 1 && hhProt)
        std::fprintf(stderr, "hhprog: Fehlerabbruch, siehe %s\n",
                     visibleText(opt.Directory + hhPhasenDir() + "/index.html").c_str());
    if (protokoll) hhKonsolenEnde(laufzeit);
    schliesseHaupt();
    tocSchliessen();
    schliesseDatei(&qCsvFile);
    qKopie.reset();
    quotenPhase = 0;
    G2T.reset();
    hhOpt = nullptr;
    DD::clear();
    if (falscherAufruf || hhFehlerMarke()) exitCode = 1;
}
