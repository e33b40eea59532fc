// HTML helpers shared by the protocol and the tools' own pages.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/visible.h"

// Pre-built markup handed to a protocol print: passed on as it is, where every
// other text argument is HTML-escaped. The viewed text must outlive the call.
struct Html {
    std::string_view text;
    explicit Html(std::string_view t) : text(t) {}
    explicit Html(const char* t) : text(t ? t : "") {}
    explicit Html(const std::string& t) : text(t) {}
};

// '"' -> &quot;, '&' -> &amp;, '\'' -> &apos;, '<' -> &lt;, '>' -> &gt;.
std::string htmlEscape(std::string_view text);
// htmlEscape of visibleLines(text), the rule for a text of several lines:
// its tabs and line feeds stay raw where nothing else is written out, so a
// name (one line) is handed over as visibleText(name).
std::string htmlEscapeShown(std::string_view text);
// Every line feed replaced by "<br>".
std::string htmlLineBreaks(std::string_view text);
// The plain text of protocol markup, for the console: tags dropped ("<br>"
// becomes a blank), the entities of htmlEscape and &nbsp; decoded, trailing
// blanks and line feeds removed.
std::string htmlText(std::string_view html);
// html cut to fewer than cap bytes where it has more: never inside a
// character, an entity or a tag, and with an end tag for every element the
// kept start leaves open (the end tags within the cap).
std::string htmlCut(std::string_view html, std::size_t cap);
// "file:///" + path (an absolute path without its leading '/') with '\'
// turned into '/', bytes 0x21..0x7E copied except
// the ones that would break a quoted attribute or the markup around it
// (" ' < > &), and all others written as "%XX".
std::string fileUrl(const char* path);
// path encoded as fileUrl encodes it, without "file:///": a relative
// path gives a relative URL.
std::string urlPath(const char* path);

// "<!DOCTYPE html>\n<html lang=..>\n<head>\n<meta charset=utf-8>\n" and, with a
// title (shown by visibleText), "<title>..</title>\n"; the head stays open for a style block.
void htmlPageHead(std::FILE* f, const char* lang, const char* title);
// Writes "</body>\n</html>\n" and closes f (nothing for null). Returns 0, or
// the error code when the page could not be written completely.
[[nodiscard]] int htmlPageEnd(std::FILE* f);

namespace html_detail {

// A print's argument as the checked formatter takes it: Html as a
// WholeText (never shortened, never escaped), any other value as it is. A
// print template only lists its arguments, {arg(a)..., fmtc::Arg{}} (the
// last one keeps the array from being empty), and hands them to one
// function that shows, fits and formats them.
template <class T>
fmtc::Arg arg(const T& v) {
    if constexpr (std::is_same_v<T, Html>) return fmtc::makeArg(fmtc::WholeText{v.text});
    else return fmtc::makeArg(v);
}

// The arguments of a print with their texts shown: on a page
// htmlEscapeShown, on the console as visibleLines shows them; Html and
// other values passed on. args must outlive it.
class Shown {
public:
    enum Form { page, console };
    Shown(Form form, const fmtc::Arg* args, std::size_t n);
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;
    const fmtc::Arg* args() const { return args_; }
    std::size_t size() const { return n_; }

private:
    // Without a text to show (a table cell's number, printed often) the
    // arguments are args themselves: nothing is copied.
    std::vector<fmtc::Arg> shown_;
    std::vector<std::string> texts_;
    const fmtc::Arg* args_;
    std::size_t n_;
};

// fmt checked and formatted with the n args shown in form.
std::string formatShown(Shown::Form form, const char* fmt, const fmtc::Arg* args, std::size_t n);

}  // namespace html_detail
