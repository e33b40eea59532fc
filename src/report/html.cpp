// HTML escaping, file URLs, page heads and ends.
#include "report/html.h"

#include <cerrno>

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

std::string htmlLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += "<br>";
        else out += c;
    }
    return out;
}

std::string fileUrl(const char* path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file:///";
    const char* p = path ? path : "";
    if (*p == '/') ++p;  // an absolute path gives "file:///" + the rest
    for (; *p; ++p) {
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
    if (title) std::fprintf(f, "<title>%s</title>\n", htmlEscape(title).c_str());
}

int htmlPageEnd(std::FILE* f) {
    if (!f) return 0;
    std::fputs("</body>\n</html>\n", f);
    int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    return err;
}
