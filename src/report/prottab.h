// Table pages of the protocol: where a table goes (nowhere, a numbered page
// of its own, or inline in the protocol), its title line, head, rows, cells
// and closing, in the layout that MATRIX_AUSGABEFORMAT chooses (0 HTML,
// 1 separated text, 2 plain text) and the placement that AUSGABE_EINZELWERTE
// chooses (0 title line only, 1 page file, 2 inline).
//
// Texts handed to these functions (titles, names, heads, cell arguments) are
// HTML-escaped wherever they land in HTML: the protocol, HTML pages and
// inline text tables. Pre-built markup is passed as Html(..) to protTh.
// The page state (page numbers, open pages, inline nesting) is process-wide
// and guarded by the protocol's lock, so the parallel output tasks of a period
// end may write tables; protTabFile is set on the main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/format.h"
#include "report/html.h"

// Value type of a table: selects the number format and the cell class.
enum WertTyp : int { WT_INTEGER = 0, WT_NUMBER = 1, WT_RATE = 2, WT_DIFF = 3, WT_UNKNOWN = 4 };

// The stream that receives the title lines of the array tables (the
// protocol of a forecast run); null until set.
extern std::FILE* protTabFile;

// True when AUSGABE_PROTOKOLL is at least n.
bool protLevel(int n);
// Makes f the protTabFile and returns the previous one.
std::FILE* setProtFile(std::FILE* f);
// Dictionary text of "integer", "number", "rate", "diff" or "unknown";
// a type outside 0..4 counts as "unknown".
const char* wertTypName(int type);

// Reads the display texts of array names from a separated text file (first
// field the name, second the text; a later row replaces an earlier text)
// into C.evaTexts. A missing file adds nothing; one that is there but does
// not open is an error, and so is every read fault (a field longer than 1023
// bytes, a bad quote, a NUL byte, an I/O error, a last line cut before its
// text), named with its line; comment
// lines may be of any length. A row without text is skipped and one with
// more than two fields used in part, each with a warning naming the line
// (once a run). Returns the rows taken.
int readEvaTexts(const std::string& path);

// Writes the title line of a table into prot and returns the stream of the
// table: null (AUSGABE_EINZELWERTE 0), a new page file "%06d.<ext>" in the
// run folder's "prot" (1), or prot itself (2). A page that cannot be opened
// is an error (level 3).
std::FILE* protTabOpen(std::FILE* prot, const char* text, const char* name, int type, double summary);
void protTabKopf(std::FILE* f, int type, const char* text, const char* name, int labelColumns,
                 std::size_t valueColumns, const char* head, double summary);
// Ends a table opened by protTabOpen; nothing for null. A page file is closed,
// and one that could not be written completely is an error (level 3).
void protTabClose(std::FILE* f);

void protTr(std::FILE* f, bool headRow);
void protTrEnd(std::FILE* f);
void protTd(std::FILE* f);
void protTdEnd(std::FILE* f);

namespace prottab_detail {
int layout();
// True when f receives HTML (layout 0 or an inline table in the protocol).
bool escapes(std::FILE* f);
void th(std::FILE* f, const char* attrs, bool sep, const std::string& content);
}  // namespace prottab_detail

// A head cell with printf-formatted content; attrs (empty or beginning with
// a blank) only in HTML.
template <class... A>
void protTh(std::FILE* f, const char* attrs, bool sep, const char* fmt, const A&... a) {
    if (!f) return;
    int lay = prottab_detail::layout();
    if (lay < 0 || lay > 2) return;
    const fmtc::Arg args[] = {html_detail::arg(a)..., fmtc::Arg{}};
    const auto form = prottab_detail::escapes(f) ? html_detail::Shown::page : html_detail::Shown::console;
    prottab_detail::th(f, attrs, sep, html_detail::formatShown(form, fmt, args, sizeof...(A)));
}

// A head cell from "text:key" (text shown, the key's dictionary text as
// tooltip) or "key" (the key shown and its text as tooltip).
void protThTip(std::FILE* f, const char* attrs, bool sep, const char* tip);
// One "<th colspan=..>" cell per comma-separated item of list, straight into
// the protocol, in HTML whatever the layout.
void protThTips(const char* list, int colspan);

// A value cell: the type's number format; an undefined value (+inf) is an
// empty HTML cell, nothing in layout 1 and "undef" in layout 2.
void protZelle(std::FILE* f, int type, bool head, double x, bool sep);
void protZelleInt(std::FILE* f, bool head, int x, bool sep);
// fmt must hold one conversion of a 64-bit integer ("%lld").
void protZelleFmt(std::FILE* f, bool head, std::int64_t x, bool sep, const char* fmt);

// The number format of a value type (numberFormats of C, "%.15g" when
// missing); a negative type counts as 2.
const char* protNumberFormat(int type);
// x in the number format of type.
std::string protFormatValue(int type, double x);

// Tests: page numbering and the inline nesting start afresh, open pages are
// closed and protTabFile becomes null.
void resetProtTabState();
