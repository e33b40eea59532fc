// HTML helpers shared by the protocol and the tools' own pages.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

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
// htmlEscape of visibleWhereRaw(text): a text with a control byte or bytes
// that are no UTF-8 (a path, a model name) shows written out, never raw.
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
// title (shown by htmlEscapeShown), "<title>..</title>\n"; the head stays open for a style block.
void htmlPageHead(std::FILE* f, const char* lang, const char* title);
// Writes "</body>\n</html>\n" and closes f (nothing for null). Returns 0, or
// the error code when the page could not be written completely.
[[nodiscard]] int htmlPageEnd(std::FILE* f);

namespace html_detail {

// Argument adapters of the protocol prints: texts shown (htmlEscapeShown),
// Html passed on whole (formatFitted never shortens markup).
template <class T>
decltype(auto) escaped(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Html>) return fmtc::WholeText{v.text};
    else if constexpr (std::is_array_v<T>) return htmlEscapeShown(std::string_view(v));
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        return htmlEscapeShown(v ? std::string_view(v) : std::string_view("(null)"));
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
        return htmlEscapeShown(v);
    else return (v);
}

// The console's adapter: texts as visibleWhereRaw shows them.
template <class T>
decltype(auto) plain(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Html>) return fmtc::WholeText{v.text};
    else if constexpr (std::is_array_v<T>) return visibleWhereRaw(std::string_view(v));
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        return visibleWhereRaw(v ? std::string_view(v) : std::string_view("(null)"));
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
        return visibleWhereRaw(v);
    else return (v);
}

}  // namespace html_detail
