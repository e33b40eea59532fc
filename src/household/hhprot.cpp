// The household tool's protocol, logs, file openers and CSV helpers.
#include "household/hhprot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "base/appini.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "household/hhglobal.h"
#include "report/csv.h"
#include "report/dict.h"

// Writes the household tool's HTML protocol with its sub-pages and table of contents, mirrors
// messages and headings into prot.tmp and log.htm, and opens, closes and formats the CSV files.
// The shared state S holds the counters for anchors, sub-pages, items and charts, so the order of
// calls decides where an entry lands and which links point to it. Messages raised while hhProt is
// null are shown as boxes and kept until hhBoxenNachtragen writes them into the protocol. A
// sub-page item is opened by a link function, filled, and then ended with endProtEintrag before
// the next one begins. Failed closes run through hhSchreibfehler, which marks the run failed but
// lets it go on.
std::FILE* hhProt = nullptr;

namespace {

// Indexed by the protocol level 0..3. A warning whose number reaches the entry is counted but not
// printed: level 0 shows none, level 1 shows warnings 1 to 999.
const int kMaxima[4] = {1, 1000, 10000, 100000};

struct HhProtState {
    std::FILE* toc = nullptr;
    int level = 2;
    unsigned long meldungen = 0;  // warnings
    unsigned long fehlerZahl = 0;  // errors
    int anker = 0;
    // Number of the current sub-page. With eintrag it gives an item's address: seite 1 and eintrag
    // 4 are 000001.htm#04.
    int seite = 0;
    // Item on the current sub-page, 0..9; -1 means that no item has been started, so the first
    // step lands on item 0 of page 0.
    int eintrag = -1;
    int bild = 0;
    // Cached logfile setting: -1 until logHtmText first reads it, 0 switches log.htm off.
    int logSchalter = -1;
    bool zeit = false;       // the run's time stamp is in prot.tmp and log.htm
    std::string seitePfad;   // path of the sub-page opened last
    bool fehler = false;     // an output was not written completely
    bool tmpGenannt = false;  // prot.tmp not written: the console named it
    bool logGenannt = false;  // log.htm likewise
    // A message shown as a box before the protocol opened.
    struct Box {
        HhArt art;
        int id;
        unsigned long n;
        std::string seite, konsole;
    };
    std::vector<Box> boxen;
};

HhProtState S;

// The reason for the last failed call. An errno of 0 is turned into EIO, so that a failure is not
// reported as success.
std::string sysText() { return os::inputErrorText(errno ? errno : EIO); }

// A log line's head and text written to f, which is closed; 0, or the
// error of the write or the close that failed.
int anhaengen(std::FILE* f, std::string_view kopf, std::string_view text) {
    // errno is cleared before the writes and again before the close, so that an old value is not
    // taken for the reason of this failure.
    errno = 0;
    std::fwrite(kopf.data(), 1, kopf.size(), f);
    std::fwrite(text.data(), 1, text.size(), f);
    int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
    errno = 0;
    // fclose stands first in the condition, so the file is closed even after a failed write; the
    // error of the write is kept over that of the close.
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    return err;
}

// A log that was not written, named once a run on the console by its path
// and the system's reason (log.htm's line into prot.tmp too); the run goes
// on and its exit code stays.
void logFehler(bool& genannt, const std::string& path, int err, bool inProtTmp) {
    if (genannt) return;
    // Set before anything is written: protTmpText can itself fail and come back here, with its own
    // flag and inProtTmp false, so the calls end after one more round.
    genannt = true;
    const std::string zeile = "hhprog: " + visibleText(path) + ": " + std::strerror(err);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", zeile.c_str());
    if (inProtTmp) hh_detail::protTmpText(zeile + "\n");
}

// A null file or an empty text is skipped, so callers can write to hhProt or a page without asking
// whether it is open.
void put(std::FILE* f, std::string_view text) {
    if (f && !text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

std::string phasenOrdner() { return hhDirectory() + hhPhasenDir(); }

// Moves on to the next of ten items per page. The first call gives page 0 item 0, the tenth page 0
// item 9, the eleventh page 1 item 0.
void naechsterEintrag() {
    if (++S.eintrag > 9) {
        ++S.seite;
        S.eintrag = 0;
    }
}

std::string seitenName(int seite) { return formatChecked("%06d.htm", seite); }

void seitenEnde(std::FILE* page) { put(page, "</body>\n</html>\n"); }

const char* levelWord(HhArt art) { return art == HhArt::fehler ? "error" : "warning"; }

// Message n with anchor id on the main page and in the table of contents,
// when its kind and the level let it through.
void seitenMeldung(HhArt art, int id, unsigned long n, const std::string& page) {
    if (art != HhArt::fehler && n >= static_cast<unsigned long>(kMaxima[S.level])) return;
    const char* wort = DD::getKey(levelWord(art));
    put(hhProt, formatChecked("<span id=%d class=%s>%s %lu: ", id, levelWord(art), wort, n));
    put(hhProt, page);
    put(hhProt, "</span><br>");
    std::string toc = hh_detail::cut(formatChecked("<span class=%s>%s %lu</span>", levelWord(art), wort, n), 80);
    tocEintrag(id, toc.c_str());
}

// "n warnings, s.sss s runtime" in the dictionary's words, with ", m
// errors" after the warnings in a run that had errors.
std::string zaehlZeile(double seconds) {
    const std::string fehler = S.fehlerZahl ? formatChecked(", %lu %s", S.fehlerZahl, DD::getKey("errors")) : "";
    return formatChecked("%lu %s%s, %.3fs %s", S.meldungen, DD::getKey("warnings"), fehler, seconds,
                         DD::getKey("hh_runtime"));
}

}  // namespace

// Closes an open table of contents before the state is replaced, since its handle would otherwise
// be lost. All counters, flags and kept boxes start anew.
void hhResetProtState() {
    if (S.toc) std::fclose(S.toc);
    S = HhProtState{};
}

namespace hh_detail {

// cap counts like a C buffer with its end mark: with cap 80 a text of 79 bytes stays whole, one of
// 80 goes through copyCut.
std::string cut(std::string text, std::size_t cap) {
    if (text.size() < cap) return text;
    std::string out(cap, '\0');
    out.resize(copyCut(out.data(), cap, text));
    return out;
}

// page is the HTML form for the protocol, plain the form for box and console. The anchor id and
// the number are taken even when the message is later suppressed, so numbers count all messages
// raised, warnings and errors separately.
void meldung(HhArt art, const std::string& page, const std::string& plain) {
    int id = naechsteId();
    unsigned long n = art == HhArt::fehler ? ++S.fehlerZahl : ++S.meldungen;
    if (hhProt) {
        seitenMeldung(art, id, n, page);
        return;
    }
    const std::string box = formatChecked("%s %lu: %s\n", DD::getKey(levelWord(art)), n, plain);
    os::showBox(box, "HHPROG");
    std::string konsole = "HHPROG: " + box;
    while (!konsole.empty() && (konsole.back() == '\n' || konsole.back() == ' ')) konsole.pop_back();
    // Kept with its id and number, so that the late entry in the protocol carries the number the
    // box showed.
    S.boxen.push_back({art, id, n, page, konsole});
}

void kapitel(std::FILE* f, int level, const std::string& text) {
    int id = naechsteId();
    // The dictionary key comes from the chapter number in front of the first space or bracket:
    // "3.2 Text" gives "3.2" and then "hh_h3_2".
    std::string key = "hh_h" + text.substr(0, text.find_first_of(" )"));
    for (char& c : key)
        if (c == '.') c = '_';
    const char* titel = DD::getKey(key.c_str());
    put(f, formatChecked("<h%d id=%d>%s %s</h%d>\n", level, id, htmlEscape(text), titel, level));
    // Headings of levels 1 and 2 also go to the console and both logs as a sign of progress;
    // log.htm needs the escaped text, prot.tmp the plain one.
    if (level < 3) {
        std::string line = text + " " + titel + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        protTmpText(line);
        logHtmText(htmlEscape(text) + " " + titel + "\n");
    }
    if (S.toc) put(S.toc, formatChecked("<a href=\"../index.html#%d\" target=_top>%s</a><br>\n", id, htmlEscape(text)));
}

void zeile(std::FILE* f, const std::string& text) {
    put(f, text);
    put(f, "<br>\n");
}

void protTmpText(const std::string& text) {
    // A tool directory that is no folder has no prot.tmp: the stop names the folder.
    if (!hhDirectory().empty() && !os::isDirectory(hhDirectory())) return;
    std::string path = hhDirectory() + "prot.tmp";
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        // The message box carries the text as well, so that it is still seen when prot.tmp cannot
        // be opened.
        os::messageBox("%s\n%s\n%s", "HHPROG::_tmp", path, sysText(), text);
        return;
    }
    if (const int err = anhaengen(f, "", text)) logFehler(S.tmpGenannt, path, err, false);
}

void logHtmText(const std::string& text) {
    if (S.logSchalter < 0) S.logSchalter = os::appIniGetInt("TRACE", "logfile", 1);
    if (!S.logSchalter) return;
    const char* dir = os::appDataDir();
    std::string path = std::string(dir ? dir : "") + "/log.htm";
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "a");
    // Without the application data folder there is no log to keep.
    if (!f && !os::isAbsence(errno ? errno : EIO)) logFehler(S.logGenannt, path, errno ? errno : EIO, true);
    if (!f) return;
    // Only an empty log gets the page head. Its body and pre stay open, because later runs append
    // to the same file.
    const char* kopf =
        std::ftell(f) == 0 ? "<!DOCTYPE html>\n<html lang=\"de\">\n<head><meta charset=\"utf-8\"></head>\n<body><pre>" : "";
    if (const int err = anhaengen(f, kopf, text)) logFehler(S.logGenannt, path, err, true);
}

std::string schluesselText(const char* name) { return DD::getKey(("hh_" + std::string(name)).c_str()); }

// Steps to the next item first, so that the link written into f and the page returned share one
// number. The caller fills the page and ends it with endProtEintrag.
std::FILE* verweis(std::FILE* f, const char* prefix, const char* name, const std::string& text) {
    naechsterEintrag();
    put(f, text);
    put(f, formatChecked(" <a href=\"%s%06d.htm#%02d\" target=_blank>%s</a>", prefix, S.seite, S.eintrag,
                         htmlEscape(name)));
    return protSeiteDatei(seitenName(S.seite).c_str());
}

void titel(std::FILE* page, const char* name, const std::string& text) {
    // The id must match the fragment that verweis wrote, so this has to run before the next item
    // is started.
    put(page, formatChecked("<p class=cap id=%02d>", S.eintrag));
    put(page, text);
    put(page, formatChecked(" %s</p>\n", htmlEscape(name)));
}

}  // namespace hh_detail

// Clamped to 0..3, because the level is used as an index into kMaxima.
void setHhLevel(int level) { S.level = level > 3 ? 3 : level < 0 ? 0 : level; }
int hhLevel() { return S.level; }
unsigned long hhMeldungsZahl() { return S.meldungen; }
unsigned long hhFehlerZahl() { return S.fehlerZahl; }
int naechsteId() { return S.anker++; }

// To be called once hhProt is open: without it the boxes are dropped from the list unprinted.
// Errors also go to the logs here, warnings do not.
void hhBoxenNachtragen() {
    for (const HhProtState::Box& b : S.boxen) {
        if (hhProt) seitenMeldung(b.art, b.id, b.n, b.seite);
        if (b.art == HhArt::fehler) hhLogZeile(b.konsole);
    }
    S.boxen.clear();
}

void hhLogZeile(const std::string& zeile) {
    // prot.tmp comes first, because that call puts a missing time stamp into both logs ahead of
    // the line.
    hhProtTmpZeile(zeile);
    hh_detail::logHtmText(htmlEscape(zeile) + "\n");
}

void hhProtTmpZeile(const std::string& zeile) {
    // A run whose protocol did not get as far as its time stamp: the logs get it first.
    if (!S.zeit) zeitStempel(nullptr);
    hh_detail::protTmpText(zeile + "\n");
}

void hhSummary(double seconds) {
    unsigned long max = static_cast<unsigned long>(kMaxima[S.level]);
    // The same limit as in seitenMeldung: at level 2 with 10050 warnings, numbers 10000 to 10050
    // are named as suppressed.
    if (S.meldungen >= max)
        put(hhProt, formatChecked("<span class=warning>Achtung: Ausgabe Warnung %lu bis %lu wurde "
                                  "unterdr&uuml;ckt</span><br >\n",
                                  max, S.meldungen));
    put(hhProt, zaehlZeile(seconds) + "<br>");
}

void hhKonsolenEnde(double seconds) {
    const std::string index = visibleText(phasenOrdner() + "/index.html");
    std::string text = zaehlZeile(seconds) + "\n" + DD::getKey("protocol") + " " + index + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// With mitToc the page shows p/toc.htm in a fixed frame at the left and leaves 120px for it;
// without it the page gets the plain head. The body and the doc block stay open for the text that
// follows.
void protKopf(std::FILE* prot, const char* phase, bool mitToc) {
    std::string titel = hh_detail::cut(std::string("Protokoll HHProg ") + phase, 80);
    htmlPageHead(prot, "de", titel.c_str());
    put(prot, "<link rel=\"stylesheet\" href=\"p/style.css\">\n");
    if (!mitToc) {
        put(prot, "</head>\n<body>\n<div id=doc>\n");
        return;
    }
    put(prot,
        "<style>\nbody { padding-left: 120px; margin: 4px; }\n#toc {\nposition: absolute; position: fixed;\n"
        "top: 0; left: 0;\nwidth: 120px; height: 100%;\nborder: 0;\nborder-right: 1px solid grey; }\n"
        "</style>\n</head>\n<body>\n<iframe id=toc src=p/toc.htm></iframe>\n<div id=doc>\n");
}

void tocOeffnen(const char* dir, const char* phase) {
    if (S.toc) std::fclose(S.toc);
    S.toc = oeffneSeitenDatei(dir, phase, "p", "toc.htm", "w");
    htmlPageHead(S.toc, "de", "Inhaltsverzeichnis");
    put(S.toc, "<style>\nbody { background: #D7E7F7; }\n.warning { background: yellow; }\n"
               ".error { background: #FF5555; }\n</style>\n"
               "<base target=_top>\n</head>\n<body>\n");
}

void tocEintrag(int id, const char* text) {
    if (S.toc) put(S.toc, formatChecked("<a href=\"../index.html#%d\" target=_top>%s</a><br>\n", id, Html(text).text));
}

void tocSchliessen() {
    if (!S.toc) return;
    std::FILE* f = S.toc;
    // Taken out of the state before the page is ended, so that a tocEintrag call made while a
    // failure is reported does not write to a finished file.
    S.toc = nullptr;
    if (htmlPageEnd(f) != 0) hhSchreibfehler(phasenOrdner() + "/p/toc.htm");
}

void zeitStempel(std::FILE* prot) {
    // Set first, so that hhProtTmpZeile does not ask for a second stamp. A null prot stamps the
    // logs alone.
    S.zeit = true;
    std::string t = os::timeStamp() + "\n";
    put(prot, htmlEscape(t));
    hh_detail::protTmpText(t);
    hh_detail::logHtmText(htmlEscape(t));
}

std::FILE* protSeitenVerweis(std::FILE* f, const char* text) {
    naechsterEintrag();
    put(f, formatChecked("<a href=\"%06d.htm#%02d\" target=_blank>%s</a>", S.seite, S.eintrag, htmlEscape(text ? text : "")));
    return protSeiteDatei(seitenName(S.seite).c_str());
}

// Expects that the item was already advanced: item 0 starts the page afresh and replaces a file
// left from before, a later item is appended below a rule.
std::FILE* protSeiteDatei(const char* fileName) {
    const std::string& dir = hhDirectory();
    std::FILE* page = oeffneSeitenDatei(dir.c_str(), hhPhasenDir(), "p", fileName, S.eintrag == 0 ? "w" : "a");
    // Kept for endProtEintrag, which names this path if the close fails.
    S.seitePfad = phasenOrdner() + "/p/" + fileName;
    if (S.eintrag == 0) {
        htmlPageHead(page, "de", visibleText(dir).c_str());
        put(page, "<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n");
    } else {
        put(page, "<hr>\n");
    }
    return page;
}

const std::string& protSeitenPfad() { return S.seitePfad; }

int protEintrag() { return S.eintrag; }

void endProtEintrag(std::FILE* page) {
    if (!page) return;
    // The tenth item completes the page, so the end tags are written here; earlier items leave it
    // open for the next append.
    if (S.eintrag == 9) seitenEnde(page);
    hhSchliesse(page, S.seitePfad);
}

// Makes the next item start on a new page by pretending that the tenth item was reached. After
// item 3 of page 0 the next is item 0 of page 1. If item 9 was really the last, endProtEintrag has
// already ended the page. With abschliessen 0 the page gets no end tags.
void openProtSeite(int abschliessen) {
    if (S.eintrag == 9) return;
    // Before any item there is no page to end: none is written.
    const bool seiteOffen = S.eintrag >= 0;
    S.eintrag = 9;
    if (!abschliessen || !seiteOffen) return;
    std::string name = seitenName(S.seite);
    std::FILE* page = oeffneSeitenDatei(hhDirectory().c_str(), hhPhasenDir(), "p", name.c_str(), "a");
    seitenEnde(page);
    hhSchliesse(page, phasenOrdner() + "/p/" + name);
}

int naechstesBild() { return S.bild++; }

void protBild(std::FILE* page, int nr) {
    put(page, formatChecked("<img src=\"%06d.png\" alt=\"%06d.png\">\n", nr, nr));
}

// Files.

namespace {

[[noreturn]] void oeffnenFehler(const std::string& path) {
    // Read before the path is made visible, since those calls could change errno.
    const std::string grund = sysText();
    hhFehler(256, "open %s %s", Zitat(visibleText(path)), grund);
}

// The folder path (when not empty) is created; then "/" when sub is not
// empty. A folder that cannot be made stops the run naming it, where the
// file is written; for a file read, its open names the fault.
void ordner(std::string& path, const char* sub, bool schreiben = true) {
    errno = 0;
    if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST && schreiben) {
        const std::string grund = sysText();
        hhFehler(256, "Verzeichnis %s: %s", Zitat(visibleText(path)), grund);
    }
    if (sub && *sub) path += "/";
}

}  // namespace

// The link is relative to the phase folder: from /a/Prognose the file /a/in/y.csv becomes
// ../in/y.csv. The paths are compared as text, without following symbolic links. Where no relative
// path exists, the full file URL is used.
std::string phasenVerweis(const std::string& datei) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path ziel = fs::absolute(datei, ec).lexically_normal();
    const fs::path ordner = fs::absolute(phasenOrdner(), ec).lexically_normal();
    const std::string rel = ziel.lexically_relative(ordner).string();
    if (ec || rel.empty()) return fileUrl(ziel.string().c_str());
    return urlPath(rel.c_str());
}

std::FILE* oeffnePhasenDatei(const char* dir, const char* sub, const char* name, const char* mode) {
    std::string path = std::string(dir) + sub;
    ordner(path, sub, mode[0] != 'r');
    path += name;
    errno = 0;
    // An input (hdo.csv is read in every year) reads the same bytes at every open.
    std::FILE* f = mode[0] == 'r' ? os::openInput(path, mode) : std::fopen(path.c_str(), mode);
    // Only a failed open for writing stops the run here; for other modes the caller gets null and
    // judges errno itself.
    if (!f && mode[0] == 'w') oeffnenFehler(path);
    return f;
}

// The stream belongs to r; it is finished by hhUebernimm, not by hhSchliesse.
std::FILE* oeffnePhasenErsatz(os::Replacement& r, const char* dir, const char* sub, const char* name) {
    std::string path = std::string(dir) + sub;
    ordner(path, sub);
    path += name;
    errno = 0;
    std::FILE* f = r.open(path);
    if (!f) oeffnenFehler(path);
    return f;
}

// Creates both folder levels in turn. Unlike oeffnePhasenDatei it stops the run on a failed open
// in any mode, so its callers need no null check.
std::FILE* oeffneSeitenDatei(const char* dir, const char* sub1, const char* sub2, const char* name,
                             const char* mode) {
    std::string path = std::string(dir) + sub1;
    ordner(path, sub1);
    path += sub2;
    ordner(path, sub2);
    path += name;
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) oeffnenFehler(path);
    return f;
}

std::FILE* oeffneUnterDatei(const char* sub1, const char* sub2, const char* name, const char* mode) {
    return oeffneSeitenDatei(hhDirectory().c_str(), sub1, sub2, name, mode);
}

namespace {

// The input sub/name of the tool directory; a failed open throws, but for a
// missing file that need not be there (null then).
std::FILE* oeffneEingabe(const char* sub, const char* name, bool mussDaSein) {
    errno = 0;
    std::FILE* f = oeffnePhasenDatei(hhDirectory().c_str(), sub, name, "r");
    // An optional file may be absent, but one that is there and cannot be opened still stops the
    // run, for instance for want of access rights.
    if (!f && (mussDaSein || !os::isAbsence(errno))) {
        const std::string grund = sysText();
        hhFehler(128, "open %s %s", Zitat(visibleText(hhDirectory() + sub + "/" + name)), grund);
    }
    return f;
}

}  // namespace

std::FILE* oeffneHhEingabe(const char* sub, const char* name) { return oeffneEingabe(sub, name, true); }

std::FILE* oeffneHhEingabeWennDa(const char* sub, const char* name) { return oeffneEingabe(sub, name, false); }

// A file that did not exist also gives -1; nothing is reported.
int loescheDatei(const char* dir, const char* sub, const char* name) {
    std::string path = std::string(dir) + sub + (*sub ? "/" : "") + name;
    return std::remove(path.c_str()) == 0 ? 0 : -1;
}

// Does not look at write errors; hhSchliesse is the one that reports them.
void schliesseDatei(std::FILE** handle) {
    if (handle && *handle) {
        std::fclose(*handle);
        *handle = nullptr;
    }
}

bool hhSchliesse(std::FILE*& f, const std::string& path) {
    if (!f) return true;
    errno = 0;
    // The error mark has to be read before fclose, after which the stream must not be touched.
    // fclose can fail on its own, since it writes out the rest of the buffer, as on a full disk.
    bool ok = !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    f = nullptr;
    if (!ok) hhSchreibfehler(path);
    return ok;
}

// Counterpart of hhSchliesse for a file opened through oeffnePhasenErsatz. f is only set to null,
// not closed, because r finishes the stream in commit. A null f counts as success.
bool hhUebernimm(os::Replacement& r, std::FILE*& f, const std::string& path) {
    if (!f) return true;
    f = nullptr;
    const bool ok = r.commit();
    if (!ok) hhSchreibfehler(path);
    return ok;
}

// Does not throw: the run continues, but exitCode 1 and the mark in S tell of the failure at its
// end. The text goes to stderr and the logs, and into the protocol only while that is open.
void hhSchreibfehler(const std::string& path) {
    S.fehler = true;
    exitCode = 1;
    const std::string zeile = "hhprog: " + visibleText(path) + ": nicht vollständig geschrieben";
    std::fprintf(stderr, "%s\n", zeile.c_str());
    hhLogZeile(zeile);
    if (hhProt) hhFehlermeldung("%s: nicht vollst&auml;ndig geschrieben", visibleText(path));
}

bool hhFehlerMarke() { return S.fehler; }

void hhFehlerSetzen() {
    S.fehler = true;
    exitCode = 1;
}

// CSV.

int hhCsvBanner(std::FILE* f, const char* const* lines) {
    if (csvKommentar() == 0) return 0;
    std::string out;
    for (int i = 0; lines && lines[i]; ++i)
        out += formatChecked("%s%s\n", csvCommentChar(), asciiFlag == 0 ? utf2ascii(lines[i]) : std::string(lines[i]));
    out += formatChecked("%sVORANT Haushalteprognose %s: %s\n", csvCommentChar(), releaseName(), os::timeStamp());
    put(f, out);
    return static_cast<int>(out.size());
}

int hhCsvSpaltennamen(std::FILE* f, const char* const* names) {
    if (csvSpaltenname() == 0) return 0;
    std::string out;
    for (int i = 0; names[i]; ++i)
        out += formatChecked("%s%s", i == 0 ? csvCommentChar() : csvSeparator(),
                             asciiFlag == 0 ? utf2ascii(names[i]) : std::string(names[i]));
    out += "\n";
    put(f, out);
    return 1;
}

void hhCsvKopf(std::FILE* f, const char* const* lines, const char* const* names) {
    // An odd setting puts the column names above the banner, an even one below it; 0 takes this
    // second branch too, but hhCsvSpaltennamen then writes nothing.
    if (csvSpaltenname() % 2 == 1) {
        hhCsvSpaltennamen(f, names);
        hhCsvBanner(f, lines);
    } else {
        hhCsvBanner(f, lines);
        hhCsvSpaltennamen(f, names);
    }
}

// Prefers the line as the reader holds it; only when that is empty is it put together again from
// the fields.
std::string eingabeZeile(CsvReader& r, const std::vector<std::string>& felder) {
    std::string zeile = r.currentLine();
    return zeile.empty() ? r.joinLine(felder) : zeile;
}

bool grundMitZeile(int code) { return code == CsvReader::kOverflow || code == CsvReader::kUnfinished; }

void CsvZeile::schreibe(const std::string& wert) {
    // spalte is 1 at the start of a row, so the first value gets no separator in front. The
    // separator is always ";" here, not the configured one.
    if (spalte > 1) std::fputc(';', datei);
    put(datei, wert);
}

void CsvZeile::zeilenEnde() {
    if (datei) std::fputc('\n', datei);
    // The row count, the column and the kept row text move on even without a file, so the position
    // stays right for messages.
    ++zeile;
    spalte = 1;
    zeilenText_.clear();
}

// Stops the run, naming the file and, when there is one, the text of the row so far, so that the
// bad value can be found.
void CsvZeile::nichtEndlich(double v) const {
    throw std::runtime_error(formatChecked("%s: %s%sWert %g ist keine endliche Zahl", visibleText(name), zeilenText_,
                                           zeilenText_.empty() ? "" : ": ", v));
}

void schreibeFuenfZeilen(CsvZeile& z, int a, int eintrag, const char* typFormat, int b, int c, int d,
                         double w1, double w2, double w3, double w4, double w5) {
    // Checked before the table is used, since eintrag indexes the area and type lookups below.
    if (!G2T || eintrag < 0 || eintrag >= G2T->anzahl())
        throw std::runtime_error(formatChecked("Gebietseintrag %d ausserhalb der Typentabelle", eintrag));
    const double w[5] = {w1, w2, w3, w4, w5};
    for (int k = 1; k <= 5; ++k) {
        z.feld("%d", a).feld("%d", G2T->schluesselAn(eintrag)).feld(typFormat, G2T->typAn(eintrag));
        // c and d count from 0 inside the program and from 1 in the file, as does k. With c=0 and
        // d=2 the third row holds 1;3;3 and then w3.
        z.feld("%d", b).feld("%d", c + 1).feld("%d", d + 1).feld("%d", k).feld("%.15g", w[k - 1]);
        z.zeilenEnde();
    }
}

// Builds a zero-padded format as wide as n has digits: 12 gives "%02d", -5 gives "%01d". For 0 no
// digit is counted and the result "%00d" pads nothing.
std::string breitenFormat(int n) {
    int d = 0;
    // Negated as long long, because the smallest int has no positive counterpart in int.
    for (long long v = n < 0 ? -static_cast<long long>(n) : n; v > 0; v /= 10) ++d;
    return formatChecked("%%0%dd", d);
}

// The result is also the offset of the text behind the comment sign: 1 for a bare sign, 2 when a
// quote stands before it, 0 for a data line. The second character is read only after a quote, so
// an empty line is fine.
int istKommentarZeile(const char* line) {
    char c = csvCommentChar()[0];
    if (line[0] == c) return 1;
    if (line[0] == '"' && line[1] == c) return 2;
    return 0;
}

std::string satzKennung(std::string_view satz) {
    std::string out = "<code>";
    // Every byte visible, so that a control byte or a broken letter cannot hide in the page.
    for (char c : visibleText(satz.substr(0, 23)))
        out += c == ' ' ? std::string("&nbsp;") : htmlEscape(std::string_view(&c, 1));
    return out + "</code>";
}

char mwZeichen(int weiblich) { return weiblich ? 'w' : 'm'; }
