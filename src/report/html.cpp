// HTML escaping, file URLs, page heads and ends.
#include "report/html.h"

#include "base/visible.h"

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

// Turns plain text into markup and markup back into plain text, shortens markup without breaking
// it, encodes paths for URLs and writes the start and end of a page. A print's text arguments pass
// through Shown, which makes them displayable and, for a page, escapes them before fmtc formats
// them; arguments marked whole skip this. Shortening works on finished markup: htmlCut lets
// cutPoint pick a place and endTagsOfOpen supply the end tags, and retries further left until both
// fit. No state is kept between calls; the page functions write to the caller's stream, which
// htmlPageEnd closes.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Showing comes before escaping, so that a markup character in visibleText's result is escaped as
// well.
std::string htmlEscapeShown(std::string_view text) {
    return showsAsIs(text) ? htmlEscape(text) : htmlEscape(visibleText(text));
}

namespace {
bool shows(const fmtc::Arg& a) { return a.kind == fmtc::Kind::Text && !a.whole; }
}  // namespace

html_detail::Shown::Shown(Form form, const fmtc::Arg* args, std::size_t n) : args_(args), n_(n) {
    if (std::none_of(args, args + n, shows)) return;
    shown_.assign(args, args + n);
    // Sized once before the loop: the strings then stay where they are while arguments, which
    // refer to text by pointer and length, are made from them.
    texts_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        fmtc::Arg& a = shown_[i];
        if (!shows(a)) continue;
        const std::string_view text(a.s, a.len);
        texts_[i] = form == page ? htmlEscapeShown(text) : visibleLines(text);
        a = fmtc::makeArg(texts_[i]);
    }
    // From here args_ points into this object's own vector, which is why a Shown cannot be copied.
    args_ = shown_.data();
}

std::string html_detail::formatShown(Shown::Form form, const char* fmt, const fmtc::Arg* args, std::size_t n) {
    // A table cell's number, printed often, builds no Shown.
    if (std::none_of(args, args + n, shows)) return fmtc::format(fmt, args, n);
    const Shown shown(form, args, n);
    return fmtc::format(fmt, shown.args(), n);
}

std::string htmlLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += "<br>";
        else out += c;
    }
    return out;
}

namespace {

// The tag at html[i] ('<' then a letter or '/'): its end and whether it is
// a line break; npos when no tag begins there.
std::size_t tagEnd(std::string_view html, std::size_t i, bool* lineBreak) {
    std::size_t j = i + 1;
    if (j < html.size() && html[j] == '/') ++j;
    // Without a letter here the '<' is ordinary text, as in "a < b", and the caller copies it.
    if (j >= html.size() || !std::isalpha(static_cast<unsigned char>(html[j]))) return std::string_view::npos;
    std::size_t end = html.find('>', j);
    if (end == std::string_view::npos) return end;
    std::size_t k = j;
    while (k < end && std::isalpha(static_cast<unsigned char>(html[k]))) ++k;
    std::string name(html.substr(j, k - j));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    *lineBreak = name == "br";
    return end;
}

// The entity at html[i] ('&'): its text and length, or 0.
std::size_t entity(std::string_view html, std::size_t i, std::string* text) {
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
    for (const auto& [name, value] : names)
        if (html.substr(i, name.size()) == name) {
            *text = value;
            return name.size();
        }
    return 0;
}

bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Elements that have no end tag.
bool isVoidElement(const std::string& name) {
    static const char* const names[] = {"area", "base", "br", "col", "embed", "hr", "img",
                                        "input", "link", "meta", "source", "track", "wbr"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The end tags of the elements that html opens and does not close,
// innermost first.
std::string endTagsOfOpen(std::string_view html) {
    // Works as a stack: start tags are pushed, and an end tag pops back to its match.
    std::vector<std::string> open;
    for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
        std::size_t j = i + 1;
        const bool closing = j < html.size() && html[j] == '/';
        if (closing) ++j;
        std::size_t k = j;
        while (k < html.size() && isAsciiAlnum(html[k])) ++k;
        const std::size_t end = html.find('>', k);
        // Skips a '<' without a name, such as "<!DOCTYPE", and a tag that is not finished.
        if (k == j || end == std::string_view::npos) continue;
        std::string name(html.substr(j, k - j));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (closing) {
            // The innermost match is dropped with everything opened inside it, so "<b><i></b>"
            // leaves nothing open; an end tag without a match changes nothing.
            for (std::size_t e = open.size(); e-- > 0;)
                if (open[e] == name) {
                    open.resize(e);
                    break;
                }
        } else if (!isVoidElement(name) && html[end - 1] != '/') {
            open.push_back(std::move(name));
        }
        i = end;
    }
    std::string tags;
    for (std::size_t e = open.size(); e-- > 0;) tags += "</" + open[e] + ">";
    return tags;
}

// The start of the visible escape (\x1b, \\, \u00a0) that a cut at n splits,
// else n; escapes are read from the start, so \\x1b is \\ and x1b.
std::size_t escapeStart(std::string_view html, std::size_t n) {
    for (std::size_t i = html.find('\\'); i < n; i = html.find('\\', i)) {
        // With "a\x1b" and n = 3 the escape runs from 1 to 5, past the cut, so the result is 1. An
        // escape ending exactly at n is kept.
        const std::size_t end = i + visibleUnitLength(html, i);
        if (end > n) return i;
        i = end;
    }
    return n;
}

// The largest length of at most n at which html can be cut: not inside a
// UTF-8 character, a visible escape, an entity or a tag.
std::size_t cutPoint(std::string_view html, std::size_t n) {
    // Each step can only lower n, and the later ones look at the text left by the earlier ones.
    n = escapeStart(html, n);
    while (n > 0 && n < html.size() && (static_cast<unsigned char>(html[n]) & 0xC0) == 0x80) --n;
    // An '&' shortly before the cut with no ';' after it counts as a split entity: "a&amp;b" at n
    // = 4 keeps "a&am", so n drops to 1. One 10 or more bytes back is taken as plain text.
    const std::size_t amp = html.substr(0, n).rfind('&');
    if (amp != std::string_view::npos && html.substr(amp, n - amp).find(';') == std::string_view::npos &&
        n - amp < 10)
        n = amp;
    const std::string_view kept = html.substr(0, n);
    // The character after '<' is read from html, not kept, because the cut may fall directly
    // behind the '<': "x<b>" at n = 2 gives 1.
    const std::size_t lt = kept.rfind('<');
    if (lt != std::string_view::npos && kept.find('>', lt) == std::string_view::npos && lt + 1 < html.size() &&
        (html[lt + 1] == '/' || std::isalpha(static_cast<unsigned char>(html[lt + 1]))))
        n = lt;
    return n;
}

}  // namespace

std::string htmlCut(std::string_view html, std::size_t cap) {
    if (html.size() < cap) return std::string(html);
    std::size_t n = cap > 0 ? cap - 1 : 0;
    for (;;) {
        n = cutPoint(html, n);
        std::string kept(html.substr(0, n));
        const std::string ends = endTagsOfOpen(kept);
        // At n = 0 nothing is kept and no end tags are needed, so the loop ends here even for a
        // cap of 0.
        if (kept.size() + ends.size() < cap || n == 0) return kept + ends;
        // Leaves room for the end tags just found, and at least one byte less, so that the loop
        // must end. "<b>abcdefgh</b>" with cap 10: n = 9 needs 9 + 4 bytes, the retry at 5 gives
        // "<b>ab</b>", 9 bytes.
        n = std::min(n - 1, cap - 1 > ends.size() ? cap - 1 - ends.size() : 0);
    }
}

std::string htmlText(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            bool lineBreak = false;
            std::size_t end = tagEnd(html, i, &lineBreak);
            if (end != std::string_view::npos) {
                // Successive breaks give one blank, and a leading break gives none: "a<br><br>b"
                // becomes "a b".
                if (lineBreak && !out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
                i = end + 1;
                continue;
            }
        } else if (html[i] == '&') {
            std::string text;
            if (std::size_t n = entity(html, i, &text)) {
                out += text;
                // Steps past the whole entity, so its result is not decoded again: "&amp;lt;"
                // becomes "&lt;".
                i += n;
                continue;
            }
        }
        out += html[i++];
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
}

std::string fileUrl(const char* path) {
    const char* p = path ? path : "";
    if (*p == '/') ++p;  // an absolute path gives "file:///" + the rest
    return "file:///" + urlPath(p);
}

std::string urlPath(const char* path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = path ? path : ""; *p; ++p) {
        // Unsigned, so that a byte from 0x80 up fails the range test below and its upper half is a
        // valid index into hex.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') c = '/';
        bool breaks = c == '"' || c == '\'' || c == '<' || c == '>' || c == '&';
        if (c >= 0x21 && c <= 0x7E && !breaks) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void htmlPageHead(std::FILE* f, const char* lang, const char* title) {
    if (!f) return;
    std::fprintf(f, "<!DOCTYPE html>\n<html lang=%s>\n<head>\n<meta charset=utf-8>\n",
                 htmlEscape(lang ? lang : "").c_str());
    // A null title leaves the element out; an empty one still writes it.
    if (title) std::fprintf(f, "<title>%s</title>\n", htmlEscape(visibleText(title)).c_str());
}

int htmlPageEnd(std::FILE* f) {
    if (!f) return 0;
    std::fputs("</body>\n</html>\n", f);
    // The stream's error flag is sticky, so a failed write from earlier in the page is reported
    // here too. EIO stands in when errno is 0, since 0 means success.
    int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
    // Closing flushes buffered output, so a full disk may show only now. The stream is closed even
    // after an earlier error, whose code is kept; f must not be used afterwards.
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    return err;
}
