// Protocol table pages: placement, title lines, heads and value cells.
#include "report/prottab.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/appini.h"
#include "base/os.h"
#include "base/visible.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"

// Writes the tables of the protocol as a sequence of small calls: protTabOpen writes the title
// line and picks the stream, protTabKopf the head, the row and cell functions the body, and
// protTabClose the end. A null stream from protTabOpen turns the calls that follow into no-ops, so
// callers need no test of their own. Layout and placement are read from C anew in each call, so
// neither may change between opening and closing a table. Whether a stream is a page file or the
// protocol itself is decided by looking it up in openPages, and that decides the escaping and how
// the table ends.
std::FILE* protTabFile = nullptr;

namespace {

// Raised before use, so the first page is 000001; a number is used up even when its page cannot be
// opened.
int protTabNr = 0;
// Counts the inline text tables now open, so that nested ones share the single pre block of the
// outermost.
int protPreDepth = 0;
// Page files opened by protTabOpen and not yet closed, with their paths.
std::map<std::FILE*, std::string> openPages;

// Indexed by layout: 0 HTML, 1 separated text, 2 plain text.
const char* const pageExtension[3] = {"htm", "csv", "txt"};

// Tables of parallel output tasks share the page state with the protocol's lock.
bool isPage(std::FILE* f) {
    // The mutex has to be recursive: protTabOpen and protTabClose report errors through message
    // while they hold it, and message takes it again.
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    return openPages.count(f) != 0;
}

// AUSGABE_EINZELWERTE as 0, 1 or 2 (values above 2 count as inline).
int placement() {
    int e = C.AUSGABE_EINZELWERTE;
    return e <= 0 ? 0 : (e >= 2 ? 2 : 1);
}

// Only plus infinity marks an undefined value; minus infinity and NaN go through the number format
// like other values.
bool isUndef(double x) { return std::isinf(x) && x > 0; }

// A failed write is not reported here. It stays in the stream's error flag, which protTabClose
// reads for text pages before closing them.
void put(std::FILE* f, const std::string& s) {
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

std::string esc(bool on, const char* s) {
    if (!s) s = "";
    return on ? htmlEscape(s) : std::string(s);
}

// The title of a page caption or protocol line: the summary by value type.
std::string summaryText(int type, double summary, bool caption) {
    // The summary means different things by type: a sum for integers and numbers, a mean for
    // differences, and a count of undefined values for WT_UNKNOWN, where zero gives no text. Rates
    // fall to the default and show nothing. The Sigma entity is markup and stays outside
    // htmlEscape.
    switch (type) {
    case WT_INTEGER:
    case WT_NUMBER:
        return std::string(" &Sigma;: ") +
               htmlEscape(caption ? protFormatValue(type, summary) : csvFormatDouble(type, summary));
    case WT_DIFF:
        return " " + htmlEscape(DD::getKey("meanabs")) + ": " + htmlEscape(protFormatValue(WT_DIFF, summary));
    case WT_UNKNOWN:
        if (!caption && summary > 0) return formatChecked(" Anzahl undefinierte Werte: %.0f", summary);
        return std::string();
    default:
        return std::string();
    }
}

// "text:key" -> (text, key); "key" -> (key, key).
void splitTip(const std::string& tip, std::string& shown, std::string& key) {
    // Splits at the first colon, so a key may hold further ones: "a:b:c" shows "a" and looks up
    // "b:c".
    std::size_t colon = tip.find(':');
    if (colon == std::string::npos) {
        shown = tip;
        key = tip;
    } else {
        shown = tip.substr(0, colon);
        key = tip.substr(colon + 1);
    }
}

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The name of a table's title line: its EVA text, if any, with the name as
// the tooltip. Inside the link to the table's page a span carries the
// tooltip, since a link holds no other link. Both shown visibly; a blank
// text leaves the name.
std::string shownName(const char* name, bool inLink) {
    // The lookup below uses the raw name as readEvaTexts stored it; visibleText and htmlEscape
    // apply only to what is shown.
    const std::string escaped = htmlEscape(visibleText(name));
    auto eva = C.evaTexts.find(name);
    if (eva == C.evaTexts.end() || isBlank(eva->second)) return escaped;
    const std::string text = htmlEscape(visibleText(eva->second));
    if (inLink) return "<span class=tooltip title=\"" + escaped + "\">" + text + "</span>";
    return "<a title=\"" + escaped + "\"><span class=tooltip>" + text + "</span></a>";
}

}  // namespace

namespace prottab_detail {

int layout() { return C.MATRIX_AUSGABEFORMAT; }

// A stream not in openPages counts as the protocol, which is HTML even when the table in it is
// text. A page file is HTML in layout 0 alone, so its text must not carry entities in the other
// two.
bool escapes(std::FILE* f) { return !isPage(f) || layout() == 0; }

// A cell of the separated (1) or plain (2) text layout.
void textCell(std::FILE* f, bool sep, const std::string& text) {
    if (!sep) put(f, text);
    else put(f, text + (layout() == 1 ? csvSeparator() : " "));
}

// Expects content that is escaped already, as protTh delivers it. The attributes go out in HTML
// only, and a layout outside 0 to 2 writes nothing.
void th(std::FILE* f, const char* attrs, bool sep, const std::string& content) {
    switch (layout()) {
    case 0:
        put(f, std::string("<th") + (attrs ? attrs : "") + ">" + content + "</th>");
        break;
    case 1:
    case 2:
        textCell(f, sep, content);
        break;
    default:
        break;
    }
}

}  // namespace prottab_detail

using prottab_detail::layout;

bool protLevel(int n) { return C.AUSGABE_PROTOKOLL >= n; }

std::FILE* setProtFile(std::FILE* f) {
    std::FILE* old = protTabFile;
    protTabFile = f;
    return old;
}

const char* wertTypName(int type) {
    static const char* const names[5] = {"integer", "number", "rate", "diff", "unknown"};
    return DD::getKey(type >= 0 && type <= 4 ? names[type] : names[4]);
}

const char* protNumberFormat(int type) {
    if (type < 0) type = WT_RATE;
    // The pointer returned belongs to the string in C.numberFormats, so it must not be kept across
    // a change of that list.
    if (static_cast<std::size_t>(type) < C.numberFormats.size() && !C.numberFormats[type].empty())
        return C.numberFormats[type].c_str();
    return "%.15g";
}

std::string protFormatValue(int type, double x) {
    if (isUndef(x)) return "undef";
    return formatChecked(protNumberFormat(type), x);
}

namespace {

// A row used in part or not at all: a warning naming its line, once a run
// (the file is read in every period).
void evaRowWarning(const std::string& path, CsvReader& rd, const char* what) {
    // Path, line and reason together form the key, so a later period reading the same file stays
    // quiet about a row already reported, while another row still gets its warning.
    const unsigned long long line = rd.lineNumber();
    if (!firstReport(formatChecked("EVA %s:%llu:%s", path, line, what))) return;
    reportReadFault(MSG_WARNING, path, line, rd.currentLine(), what);
}

// Takes the name and text of a data row; false for a row without text.
bool takeEvaRow(const std::string& path, CsvReader& rd, const std::vector<std::string>& fields) {
    // Returning before the assignment leaves a text that an earlier row gave for the same name in
    // place.
    if (fields.size() < 2 || isBlank(fields[1])) {
        evaRowWarning(path, rd, "keine Erklärung, die Tabelle zeigt ihren Namen");
        return false;
    }
    if (fields.size() > 2) evaRowWarning(path, rd, "mehr als zwei Felder, nur die ersten beiden gelesen");
    C.evaTexts[fields[0]] = fields[1];
    return true;
}

}  // namespace

int readEvaTexts(const std::string& path) {
    // Read in every period: a FIFO's bytes are kept.
    std::FILE* f = os::openInput(path);
    if (!f) {
        // errno is saved first, because the calls that follow may overwrite it.
        const int err = errno;
        if (!os::isAbsence(err)) message(MSG_ERROR, "%s: %s", visibleText(path), os::inputErrorText(err));
        return 0;
    }
    CsvReader rd(f, csvSeparator());
    // Has to be set before the first nextLine, or a comment longer than the buffer would count as
    // a field that is too long.
    rd.longComments = true;
    std::vector<std::string> fields;
    char buf[1024];
    int rows = 0;
    for (;;) {
        const int r = rd.nextLine(fields, buf, sizeof buf);
        if (r == CsvReader::kEof) break;
        // Rows taken before the fault stay in C.evaTexts, and the count returned covers them.
        if (r < 0) {
            // The texts after the line would go unread.
            csvReportFault(MSG_ERROR, path, rd, r);
            return rows;
        }
        if (rd.inComment) continue;
        // Tested before takeEvaRow, so that a last line cut short is reported as an error instead
        // of passing as a row without text, which gives a mere warning.
        if (csvLineCut(rd, r, 2)) {
            // Its writer stopped before the text: the texts of the file are not whole.
            const std::string reason = csvCutReason(rd, 2);
            const std::string text = rd.currentLine();
            std::fclose(f);
            reportReadFault(MSG_ERROR, path, rd.lineNumber(), text, reason);
            return rows;
        }
        if (takeEvaRow(path, rd, fields)) ++rows;
    }
    std::fclose(f);
    return rows;
}

std::FILE* protTabOpen(std::FILE* prot, const char* text, const char* name, int type, double summary) {
    // Held to the end, so that the page number, the title line that links to it and the entry in
    // openPages belong together when parallel tasks open tables.
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    if (!text) text = "";
    if (!name) name = "";
    const int where = placement();
    const std::string shown = shownName(name, where == 1);
    const int lay = layout();
    std::string line;
    std::string pagePath;
    if (where == 0) {
        line = htmlEscape(text) + " " + shown;
    } else if (where == 1) {
        ++protTabNr;
        // The double remainder keeps the index in 0 to 2 for any layout, negative ones included:
        // -1 % 3 is -1, plus 3 is 2, giving "txt"; layout 3 gives 0 and "htm".
        std::string page = formatChecked("%06d.%s", protTabNr, pageExtension[((lay % 3) + 3) % 3]);
        pagePath = C.datenVerzeichnis + C.version + "/prot/" + page;
        // The link holds the bare file name, so it resolves relative to the folder of the protocol
        // page.
        line = formatChecked("%s <a href=\"%s\" target=_blank>%s</a>", htmlEscape(text), htmlEscape(page), shown);
    } else {
        if (lay == 0) line = "<br>";
        if ((lay == 1 || lay == 2) && prot) {
            // Only the outermost table opens the block. A shown name ending in "_" selects the
            // class "minor".
            if (protPreDepth == 0)
                line += formatChecked("<pre class=%s>", !shown.empty() && shown.back() == '_' ? "minor" : "major");
            // Counted under the same layouts that protTabClose tests before it counts down; the
            // two conditions must stay alike.
            ++protPreDepth;
        }
        line += htmlEscape(text) + " " + shown;
    }
    line += summaryText(type, summary, false);
    if (where < 2) line += "<br>";
    line += "\n";
    put(prot, line);

    if (where == 0) return nullptr;
    if (where == 2) return prot;
    std::FILE* page = std::fopen(pagePath.c_str(), "w");
    if (!page) {
        int err = errno;
        message(MSG_ERROR, "open %s w: %s", pagePath, std::strerror(err));
        return nullptr;
    }
    // Must be entered before any head or cell is written, since protTabKopf and protTh ask isPage
    // how to write to this stream.
    openPages[page] = pagePath;
    return page;
}

void protTabKopf(std::FILE* f, int type, const char* text, const char* name, int labelColumns,
                 std::size_t valueColumns, const char* head, double summary) {
    if (!f) return;
    const bool e = prottab_detail::escapes(f);
    switch (layout()) {
    case 0:
        if (isPage(f)) {
            // protPageHead leaves the head element open, so the next line closes it and starts the
            // body.
            protPageHead(f, 0, text ? text : "");
            put(f, "</head>\n<body>\n<h3>" + esc(true, text) + "</h3>\n<table>\n");
            std::string cap = formatChecked("<caption>%d: %s %s", C.JAHR, esc(true, name), esc(true, head));
            if (type == WT_INTEGER || type == WT_NUMBER || type == WT_DIFF) cap += summaryText(type, summary, true);
            put(f, cap + "</caption>\n");
        } else {
            put(f, "<table>\n");
            // With no value columns the spanning head row is left out, as a colspan of 0 would not
            // describe one.
            if (valueColumns != 0)
                put(f, formatChecked("<tr><th colspan=%d>&nbsp;</th><th colspan=%zu>%s</th></tr>\n", labelColumns,
                                     valueColumns, esc(true, head)));
        }
        break;
    case 1: {
        const char* sep = csvSeparator();
        // The comment character makes this title a line that a CSV reader passes over; year, name,
        // head and text follow as its fields.
        put(f, formatChecked("%s%d%s\"%s\"%s\"%s\"%s\"%s\"\n", csvCommentChar(), C.JAHR, sep, esc(e, name), sep,
                             esc(e, head), sep, esc(e, text)));
        break;
    }
    case 2:
        put(f, formatChecked("%d \"%s\" \"%s\" \"%s\"\n", C.JAHR, esc(e, name), esc(e, head), esc(e, text)));
        break;
    default:
        break;
    }
}

void protTabClose(std::FILE* f) {
    if (!f) return;
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    const int lay = layout();
    auto page = openPages.find(f);
    if (lay == 0) put(f, "</table>\n");
    if (page == openPages.end()) {
        // Mirrors the opening: with two nested tables the depth goes 1, 2 on opening, the first
        // close lowers it to 1 without a tag, and the second writes the end of the block and
        // reaches 0.
        if (placement() == 2 && (lay == 1 || lay == 2) && protPreDepth > 0) {
            if (protPreDepth == 1) put(f, "</pre>\n");
            --protPreDepth;
        }
        return;
    }
    // The path is copied because erase destroys the entry. The entry goes before the file is
    // closed, since the library may hand out the same FILE pointer again for a later page.
    std::string path = page->second;
    openPages.erase(page);
    int err = 0;
    if (lay == 0) {
        err = htmlPageEnd(f);
    } else {
        // An earlier failed write shows in ferror, but errno may have been cleared since, hence
        // the fallback EIO. fclose flushes the last buffer and can fail by itself; the first error
        // found is the one reported.
        err = std::ferror(f) ? (errno ? errno : EIO) : 0;
        if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    }
    if (err) message(MSG_ERROR, "write %s: %s", visibleText(path), std::strerror(err));
}

void protTr(std::FILE* f, bool headRow) {
    if (!f) return;
    int lay = layout();
    // In the text layouts only a head row gets a prefix, the comment character, so that it is not
    // read as data.
    if (lay == 0) put(f, "<tr>");
    else if ((lay == 1 || lay == 2) && headRow) put(f, csvCommentChar());
}

void protTrEnd(std::FILE* f) {
    if (!f) return;
    int lay = layout();
    if (lay == 0) put(f, "</tr>\n");
    else if (lay == 1 || lay == 2) put(f, "\n");
}

void protTd(std::FILE* f) {
    if (f && layout() == 0) put(f, "<td>");
}

void protTdEnd(std::FILE* f) {
    if (f && layout() == 0) put(f, "</td>");
}

void protThTip(std::FILE* f, const char* attrs, bool sep, const char* tip) {
    if (!f) return;
    std::string shown, key;
    splitTip(tip ? tip : "", shown, key);
    const bool e = prottab_detail::escapes(f);
    std::string cell = "<a title=\"" + esc(e, DD::getKey(key.c_str())) + "\"><span class=tooltip>" +
                       esc(e, shown.c_str()) + "</span></a>";
    // The cell is passed as Html because its parts were escaped above; a second escaping would
    // show the tags as text.
    protTh(f, attrs, sep, "%s", Html(cell));
}

void protThTips(const char* list, int colspan) {
    std::string all = list ? list : "";
    std::size_t start = 0;
    // The bound includes the end of the string, so a trailing comma adds one more cell and an
    // empty list still gives one. For "a:x,b" start runs 0, 4, 6 and stops after two cells.
    while (start <= all.size()) {
        std::size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        std::string shown, key;
        splitTip(all.substr(start, comma - start), shown, key);
        protRaw("<th colspan=%d><a title=\"%s\"><span class=tooltip>%s</span></a></th>", colspan,
                DD::getKey(key.c_str()), shown);
        start = comma + 1;
    }
}

// The number format of the type applies in HTML only; both text layouts write up to 15 significant
// digits, so data read back is not rounded for display. An undefined value still gets its
// separator, which keeps the columns aligned.
void protZelle(std::FILE* f, int type, bool head, double x, bool sep) {
    if (!f) return;
    const bool undef = isUndef(x);
    switch (layout()) {
    case 0: {
        const char* tag = head ? "th" : "td";
        const char* cls = type == WT_INTEGER || type == WT_NUMBER ? "r" : "l";
        std::string v = undef ? std::string() : formatChecked(protNumberFormat(type), x);
        put(f, formatChecked("<%s class=%s>%s</%s>", tag, cls, v, tag));
        break;
    }
    case 1:
        put(f, (undef ? std::string() : formatChecked("%.15g", x)) + (sep ? csvSeparator() : ""));
        break;
    case 2:
        put(f, (undef ? std::string("undef") : formatChecked("%.15g", x)) + (sep ? " " : ""));
        break;
    default:
        break;
    }
}

void protZelleFmt(std::FILE* f, bool head, std::int64_t x, bool sep, const char* fmt) {
    if (!f) return;
    std::string v = formatChecked(fmt ? fmt : "%lld", static_cast<long long>(x));
    switch (layout()) {
    case 0: {
        const char* tag = head ? "th" : "td";
        put(f, formatChecked("<%s class=r>%s</%s>", tag, v, tag));
        break;
    }
    case 1:
    case 2:
        prottab_detail::textCell(f, sep, v);
        break;
    default:
        break;
    }
}

void protZelleInt(std::FILE* f, bool head, int x, bool sep) {
    protZelleFmt(f, head, x, sep, "%d");
}

// Closes open pages without writing their table or page end, and takes no lock, so no output task
// may still be writing. protTabFile is forgotten but not closed, as it belongs to whoever set it.
void resetProtTabState() {
    for (auto& p : openPages) std::fclose(p.first);
    openPages.clear();
    protTabNr = 0;
    protPreDepth = 0;
    protTabFile = nullptr;
}
