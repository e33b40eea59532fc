// The household tool's own protocol: numbered warnings and chapter headings on
// the main page "index.html", the table of contents "p/toc.htm", sub-pages of
// ten items ("p/%06d.htm"), the plain logs "prot.tmp" and "log.htm", the
// openers of phase files and the CSV helpers of its outputs.
//
// Formats are checked against their arguments. On pages, text arguments
// (const char*, std::string) are HTML-escaped and Html(..) is passed on as
// markup; console, "prot.tmp" and message boxes get the plain texts.
// Single-threaded; the state lives in one object with one reset.
#pragma once
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"
#include "report/html.h"

class CsvReader;

// The kind of a message: a warning is held back past the maximum of the
// message level; an error is numbered and counted apart and always written.
enum class HhArt { warnung, fehler };

// Main page of the protocol; null until the frame opens it.
extern std::FILE* hhProt;

// Forgets the protocol state (closes the table of contents and an open
// sub-page, leaves hhProt alone); for a fresh run and tests.
void hhResetProtState();

// A text that a message quotes: a cell, a line, a name, already made visible
// (visibleText, visibleInQuotes). Where the message would be too long, only
// such texts are shortened, all alike; the words of the format and every
// other argument stay whole. On pages it is escaped first and then shortened
// after a whole character, escape or entity, never inside one.
struct Zitat {
    std::string text;
    explicit Zitat(std::string t) : text(std::move(t)) {}
};

namespace hh_detail {
// text cut to fewer than cap bytes, never inside a character.
std::string cut(std::string text, std::size_t cap);

// A text argument prepared for fitting: a Zitat may be shortened, any other text is whole.
struct Teil {
    std::string text;
    bool zitat;
};
template <class T>
constexpr bool istText = std::is_array_v<T> || std::is_same_v<std::decay_t<T>, const char*> ||
                         std::is_same_v<std::decay_t<T>, char*> || std::is_same_v<std::decay_t<T>, std::string> ||
                         std::is_same_v<std::decay_t<T>, std::string_view>;
template <class T>
std::string_view textVon(const T& v) {
    if constexpr (std::is_array_v<T>) return std::string_view(v);
    else if constexpr (std::is_pointer_v<std::decay_t<T>>) return v ? std::string_view(v) : std::string_view("(null)");
    else return std::string_view(v);
}
// Page form: texts shown (htmlEscapeShown), Html as it is.
template <class T>
decltype(auto) seitenTeil(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Zitat>) return Teil{htmlEscape(v.text), true};
    else if constexpr (std::is_same_v<D, Html>) return Teil{std::string(v.text), false};
    else if constexpr (istText<T>) return Teil{htmlEscapeShown(textVon(v)), false};
    else return (v);
}
// Plain form: texts as visibleLines shows them, Html as it is.
template <class T>
decltype(auto) klarTeil(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Zitat>) return Teil{v.text, true};
    else if constexpr (std::is_same_v<D, Html>) return Teil{std::string(v.text), false};
    else if constexpr (istText<T>) return Teil{visibleLines(textVon(v)), false};
    else return (v);
}
template <class T>
fmtc::Arg teilArg(const T& v) {
    if constexpr (std::is_same_v<T, Teil>)
        return v.zitat ? fmtc::makeArg(v.text) : fmtc::makeArg(fmtc::WholeText{v.text});
    else return fmtc::makeArg(v);
}
template <class... T>
std::string gefuegt(std::size_t cap, const char* fmt, const T&... t) {
    if constexpr (sizeof...(T) == 0) {
        return formatChecked(fmt);
    } else {
        const fmtc::Arg args[] = {teilArg(t)...};
        return fmtc::fitted(cap, fmt, args, sizeof...(T));
    }
}
// Page markup of fewer than cap bytes: the Zitat arguments shortened first,
// what still does not fit cut by htmlCut (tags closed, no entity split).
template <class... A>
std::string seitenPasst(std::size_t cap, const char* fmt, const A&... a) {
    return htmlCut(gefuegt(cap, fmt, seitenTeil(a)...), cap);
}
// The plain text of fewer than cap bytes, shortened alike.
template <class... A>
std::string klarPasst(std::size_t cap, const char* fmt, const A&... a) {
    return cut(gefuegt(cap, fmt, klarTeil(a)...), cap);
}
void meldung(HhArt art, const std::string& page, const std::string& plain);
void kapitel(std::FILE* f, int level, const std::string& plain);
void zeile(std::FILE* f, const std::string& text);
void protTmpText(const std::string& text);
void logHtmText(const std::string& text);
std::FILE* verweis(std::FILE* f, const char* prefix, const char* name, const std::string& text);
void titel(std::FILE* page, const char* name, const std::string& text);
std::string schluesselText(const char* name);

template <class... A>
std::string seitenText(const char* fmt, const A&... a) {
    return gefuegt(0, fmt, seitenTeil(a)...);
}
template <class... A>
std::string klarText(const char* fmt, const A&... a) {
    return gefuegt(0, fmt, klarTeil(a)...);
}
}  // namespace hh_detail

// Messages.
// Message level 0..3 (above 3 counts as 3, below 0 as 0): the maxima
// {1, 1000, 10000, 100000} of written warnings.
void setHhLevel(int level);
int hhLevel();
// Warnings issued so far, written or not.
unsigned long hhMeldungsZahl();
// Errors issued so far.
unsigned long hhFehlerZahl();
// Returns the anchor id and advances it.
int naechsteId();

// A numbered message: on the main page with a table-of-contents link, its
// class and word those of the dictionary key "warning" or "error"; before
// the protocol is open a box captioned "HHPROG", kept for the page.
template <class... A>
void hhMeldung(HhArt art, const char* fmt, const A&... a) {
    hh_detail::meldung(art, hh_detail::seitenPasst(1024, fmt, a...), hh_detail::klarPasst(1024, fmt, a...));
}
template <class... A>
void hhWarnung(const char* fmt, const A&... a) {
    hhMeldung(HhArt::warnung, fmt, a...);
}
// A stop of the run, or a fault that fails it (exit code 1): an error.
template <class... A>
void hhFehlermeldung(const char* fmt, const A&... a) {
    hhMeldung(HhArt::fehler, fmt, a...);
}
// The messages given as boxes before the protocol opened, written on the
// main page when it is open as they would have been; an error into
// prot.tmp and log.htm as the console showed it, page or no page.
void hhBoxenNachtragen();
// A line of the console (without its end) into prot.tmp and log.htm, after
// the run's time stamp where no page gave it yet.
void hhLogZeile(const std::string& zeile);
// Such a line into prot.tmp alone.
void hhProtTmpZeile(const std::string& zeile);
// A failure whose text is page markup: the texts of data in it escaped, as
// hhWarnung escapes its arguments. The frame writes it to the page as it is
// and its plain text (htmlText) to the console.
class HhSeitenFehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Throws HhSeitenFehler with the text of fmt and a as hhWarnung forms it, of
// fewer than cap bytes: the Zitat arguments shortened, never the reason.
template <class... A>
[[noreturn]] void hhSeitenFehler(std::size_t cap, const char* fmt, const A&... a) {
    throw HhSeitenFehler(hh_detail::seitenPasst(cap, fmt, a...));
}
// A failure with a plain text (what()) for the console and its page
// markup beside it: the same text with the format's words escaped too.
class HhFehler : public std::runtime_error {
public:
    HhFehler(const std::string& klar, std::string seite) : std::runtime_error(klar), seite_(std::move(seite)) {}
    const std::string& seite() const { return seite_; }

private:
    std::string seite_;
};
// Throws HhFehler with the text of fmt and a, both forms of fewer than cap
// bytes: the Zitat arguments shortened, never the reason.
template <class... A>
[[noreturn]] void hhFehler(std::size_t cap, const char* fmt, const A&... a) {
    const std::string seitenFormat = htmlEscape(fmt);
    throw HhFehler(hh_detail::klarPasst(cap, fmt, a...), hh_detail::seitenPasst(cap, seitenFormat.c_str(), a...));
}
// Suppression line (when warnings were held back) and count line: the
// warnings, the errors where there are some, the seconds.
void hhSummary(double seconds);
// The end of the console: the count line of the summary and the path of the
// protocol's main page, on standard output.
void hhKonsolenEnde(double seconds);

// Protocol structure.
// "<hN id=A>number title</hN>": the title is the dictionary text of "hh_h"
// + the number cut at the first blank or ')' with '.' as '_'. Below level 3
// also to standard output, prot.tmp and log.htm; a table-of-contents line.
template <class... A>
void hhKapitel(std::FILE* f, int level, const char* fmt, const A&... a) {
    hh_detail::kapitel(f, level, hh_detail::cut(hh_detail::klarText(fmt, a...), 1024));
}
// The formatted text and "<br>\n".
template <class... A>
void hhZeile(std::FILE* f, const char* fmt, const A&... a) {
    hh_detail::zeile(f, hh_detail::seitenText(fmt, a...));
}
// The main page's head; with mitToc the frame of p/toc.htm beside the text.
void protKopf(std::FILE* prot, const char* phase, bool mitToc = true);
void tocOeffnen(const char* dir, const char* phase);
void tocEintrag(int id, const char* text);
// Ends the table of contents; a page not written completely is reported.
void tocSchliessen();
void zeitStempel(std::FILE* prot);
// Appended to Directory + "prot.tmp"; a file that cannot be opened gives a
// box, one not written whole a line on standard error, once a run.
template <class... A>
void protTmp(const char* fmt, const A&... a) {
    hh_detail::protTmpText(hh_detail::cut(hh_detail::klarText(fmt, a...), 1024));
}
// Appended to log.htm of the application data directory when [TRACE] logfile
// is on; one that does not open (but for a missing folder) or is not written
// whole is named as prot.tmp is.
template <class... A>
void logHtm(const char* fmt, const A&... a) {
    hh_detail::logHtmText(hh_detail::cut(hh_detail::seitenText(fmt, a...), 1024));
}

// Sub-pages. An item: protVerweis (or protSeitenVerweis) on the linking
// page returns the open sub-page, protTitel on it, the content,
// endProtEintrag.
// Caption: the dictionary text of "hh_" + name as format with a.
template <class... A>
std::FILE* protVerweis(std::FILE* f, const char* prefix, const char* name, const A&... a) {
    std::string fmt = hh_detail::schluesselText(name);
    return hh_detail::verweis(f, prefix, name, hh_detail::cut(hh_detail::seitenText(fmt.c_str(), a...), 1024));
}
template <class... A>
void protTitel(std::FILE* page, const char* name, const A&... a) {
    std::string fmt = hh_detail::schluesselText(name);
    hh_detail::titel(page, name, hh_detail::cut(hh_detail::seitenText(fmt.c_str(), a...), 1024));
}
// Number of the current item on its page: the anchor "%02d" its links name.
int protEintrag();
// Link with text (escaped) to the next item.
std::FILE* protSeitenVerweis(std::FILE* f, const char* text);
// Opens the sub-page fileName of the phase's "p" folder for the current item.
std::FILE* protSeiteDatei(const char* fileName);
// Path of the sub-page opened last.
const std::string& protSeitenPfad();
// Page end after the tenth item, then closes the page.
void endProtEintrag(std::FILE* page);
// The next item starts a new page; with abschliessen the current one ends
// (before any item there is none: nothing is written).
void openProtSeite(int abschliessen);
// The number of the next chart of the run.
int naechstesBild();
// Shows chart nr (its PNG beside the page).
void protBild(std::FILE* page, int nr);

// Files.
// The href of a file from a page in the phase folder: its path relative to
// that folder (both may be relative to the working directory), with the
// bytes fileUrl encodes percent-encoded.
std::string phasenVerweis(const std::string& datei);
// Openers of dir + sub (+ sub2) + name; the folders are made first. A folder
// that cannot be made stops the run naming it ("Verzeichnis <path>: <reason>")
// where a file is written; for a file read, its open names the fault.
std::FILE* oeffnePhasenDatei(const char* dir, const char* sub, const char* name, const char* mode);
// An output of dir + sub written through r: it replaces the file only when
// committed (hhUebernimm), so a run that fails keeps the earlier one whole.
std::FILE* oeffnePhasenErsatz(os::Replacement& r, const char* dir, const char* sub, const char* name);
std::FILE* oeffneSeitenDatei(const char* dir, const char* sub1, const char* sub2, const char* name,
                             const char* mode);
std::FILE* oeffneUnterDatei(const char* sub1, const char* sub2, const char* name, const char* mode);
std::FILE* oeffneHhEingabe(const char* sub, const char* name);
// An input that may be missing: null when its open finds nothing there (os::isAbsence); one that is there and does
// not open ends the run as above.
std::FILE* oeffneHhEingabeWennDa(const char* sub, const char* name);
int loescheDatei(const char* dir, const char* sub, const char* name);
void schliesseDatei(std::FILE** handle);

// Write failures. An output closed through hhSchliesse that was not written
// completely is reported (stderr line, warning) and marks the run as failed
// (exit code 1); the run goes on.
bool hhSchliesse(std::FILE*& f, const std::string& path);
// The same for an output of oeffnePhasenErsatz (f the file r opened): r
// committed, its text then in place.
bool hhUebernimm(os::Replacement& r, std::FILE*& f, const std::string& path);
void hhSchreibfehler(const std::string& path);
bool hhFehlerMarke();
// Marks the run failed (exit code 1) after a fault already reported.
void hhFehlerSetzen();

// CSV.
// Comment lines and the banner; 0 and nothing when CSV Kommentar is 0.
int hhCsvBanner(std::FILE* f, const char* const* lines);
// Column-name line (configured separator); 0 and nothing when CSV Spaltenname is 0.
int hhCsvSpaltennamen(std::FILE* f, const char* const* names);
// Banner and column names in the configured order: names first when CSV
// Spaltenname is odd, after the banner when it is even.
void hhCsvKopf(std::FILE* f, const char* const* lines, const char* const* names);
// The line of a CSV input that r has just read, for messages: as the file
// holds it, or its fields joined where the stream cannot be read again (a
// pipe or FIFO).
std::string eingabeZeile(CsvReader& r, const std::vector<std::string>& felder);
// True when the message of the fault code shows its line (a quote left open).
bool grundMitZeile(int code);

// Writer of data rows, always separated by ";". Without a file it only counts.
// A value that is no finite number is never written: it throws
// std::runtime_error naming the file (name) and the fields of its row.
struct CsvZeile {
    std::FILE* datei = nullptr;
    int zeile = 1;
    int spalte = 1;
    std::string name;  // the file as messages name it

    template <class... A>
    CsvZeile& feld(const char* fmt, const A&... a) {
        (pruefeEndlich(a), ...);
        std::string wert = formatChecked(fmt, a...);
        if (datei) schreibe(wert);
        zeilenText_ += (spalte > 1 ? ";" : "") + wert;
        ++spalte;
        return *this;
    }
    void zeilenEnde();

private:
    template <class T>
    void pruefeEndlich(const T& v) {
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) nichtEndlich(static_cast<double>(v));
        }
    }
    [[noreturn]] void nichtEndlich(double v) const;
    void schreibe(const std::string& wert);
    std::string zeilenText_;  // the fields of the row so far
};

// Five rows a; key of G2T entry eintrag; its type (typFormat); b; c+1; d+1; k; w_k.
void schreibeFuenfZeilen(CsvZeile& z, int a, int eintrag, const char* typFormat, int b, int c, int d,
                         double w1, double w2, double w3, double w4, double w5);
// "%0Nd" with N the number of decimal digits of n (0 for n = 0).
std::string breitenFormat(int n);
// 1: starts with the comment character; 2: with '"' and it; else 0.
int istKommentarZeile(const char* line);
// "<code>" + the first 23 characters of a record (visibleText, escaped,
// blanks as "&nbsp;") + "</code>".
std::string satzKennung(std::string_view satz);
char mwZeichen(int weiblich);
