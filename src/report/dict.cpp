// The message dictionary DD (Expat) and the expansion of "@key;" references.
#include "report/dict.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/appini.h"
#include "base/diag.h"
#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"

namespace DD {
namespace {

constexpr int kLevels = 5;          // levels whose element name and id are kept
constexpr std::size_t kBlock = 512; // bytes handed to the parser at a time
constexpr std::size_t kWork = 1024; // capacity of a nested expansion
constexpr int kMaxDepth = 16;       // nesting bound of key references
constexpr long kMaxReferences = 10000; // key references expanded in one call

std::unordered_map<std::string, std::string> dict;
// Lookups share it; a miss that inserts, loading and clearing hold it alone
// (messages and tables of the parallel output tasks look keys up).
std::shared_mutex dictMutex;
char langCode[32] = "";
const char* const* activeVariants = nullptr;
std::string names[kLevels];
std::string ids[kLevels];
std::FILE* echoFile = nullptr;
int echoOn = 0;

// Where loadRunTime's lines go: standard error, or its caller's printer.
LinePrinter stopPrinter = nullptr;

void showBox(const std::string& text, const char* caption) {
    if (!stopPrinter) {
        os::messageBox(text.c_str(), caption);
        return;
    }
    char shown[1024];  // as a box cuts it
    stopPrinter(std::string(caption) + ": " + std::string(shown, copyCut(shown, sizeof shown, text)));
}

void sayStop(const std::string& line) {
    if (stopPrinter) return stopPrinter(line);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool echoing() { return echoOn && echoFile; }

void echo(const char* s) { if (echoing()) std::fputs(s, echoFile); }

bool inDictionary() { return names[0] == "data-dictionary"; }

bool isVariant(const char* name) {
    if (!activeVariants) return false;
    for (const char* const* v = activeVariants; *v; ++v)
        if (std::strcmp(*v, name) == 0) return true;
    return false;
}

bool validLanguage(const char* lang) {
    if (!*lang) return false;
    for (const char* p = lang; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string expandHook(const std::string& text) { return expand(text); }

// Cuts s to at most cap bytes without splitting a UTF-8 sequence.
void cutTo(std::string& s, std::size_t cap) {
    if (s.size() <= cap) return;
    std::size_t n = cap;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}

// One expansion call: references expanded so far are counted against a
// bound, so that texts naming each other many times end in time.
struct Expansion {
    long budget = kMaxReferences;
    bool cut = false;  // the bound was reached and the text ends there

    // Appends src to out with references expanded, stopping once out holds
    // cap bytes. Returns true when a reference was found.
    bool into(std::string& out, std::size_t cap, const char* src, int depth) {
        bool found = false;
        for (const char* p = src; *p && out.size() < cap && !cut;) {
            if (*p != '@') { out += *p++; continue; }
            const char* semi = std::strchr(p + 1, ';');
            if (!semi) { out.append(p, std::min(std::strlen(p), cap - out.size())); break; }
            std::string key(p + 1, semi);
            p = semi + 1;
            auto it = dict.find(key);
            if (it == dict.end() || depth >= kMaxDepth) {
                out += '[';
                out += key;
                out += ']';
                continue;
            }
            found = true;
            if (budget-- <= 0) {
                cut = true;
                break;
            }
            std::string work;
            into(work, kWork - 1, it->second.c_str(), depth + 1);
            cutTo(work, kWork - 1);
            for (char c : work)
                if (c != '~') out += c;
        }
        return found;
    }

    // After the dictionary lock is released: a cut text is reported.
    void report(const std::string& src) const {
        if (!cut) return;
        std::string head = src;
        cutTo(head, 80);
        diag::report(2, "dictionary: \"%s\" names more than %ld keys; its text is cut",
                     visibleInQuotes(head), kMaxReferences);
    }
};

void appendTo(const std::string& key, const char* text, int len) {
    dict[key].append(text, static_cast<std::size_t>(len));
}

}  // namespace

void onStart(void* user, const char* name, const char** attrs) {
    int& d = *static_cast<int*>(user);
    if (echoing()) { std::fputs("&lt;", echoFile); std::fputs(name, echoFile); }
    if (d < kLevels) names[d] = name;
    if (d >= 1 && inDictionary()) {
        for (const char** a = attrs; a && a[0]; a += 2) {
            if (echoing()) std::fprintf(echoFile, " %s=\"%s\"", a[0], a[1]);
            if (d < kLevels && std::strcmp(a[0], "id") == 0) ids[d] = a[1];
        }
    }
    echo("&gt;");
    ++d;
}

void onEnd(void* user, const char* name) {
    int& d = *static_cast<int*>(user);
    if (echoing()) { std::fputs("&lt;/", echoFile); std::fputs(name, echoFile); std::fputs("&gt;", echoFile); }
    --d;
}

void onText(void* user, const char* text, int len) {
    int d = *static_cast<int*>(user);
    if (echoing()) std::fwrite(text, 1, static_cast<std::size_t>(len), echoFile);
    if (!inDictionary() || names[1] != "k") return;
    if (d == 2 || (d == 3 && isVariant(names[2].c_str()))) appendTo(ids[1], text, len);
}

namespace {

// Line feeds in [p, p + n), counted in byte counters 240 bytes (15 vectors
// of 16) at a time, so that the count runs in vector registers: a few
// instructions for a block, where a byte at a time costs several per byte.
std::size_t zeilenVorschuebe(const char* p, std::size_t n) {
    std::size_t z = 0;
    while (n > 0) {
        const std::size_t k = std::min<std::size_t>(n, 240);
        unsigned char c = 0;
        for (std::size_t i = 0; i < k; ++i) c = static_cast<unsigned char>(c + (p[i] == '\n'));
        z += c;
        p += k;
        n -= k;
    }
    return z;
}

// The text of the line that p[0..n) ends in, where line held the text of
// the line that the bytes before them ended in.
void zeileFortsetzen(std::string& line, const char* p, std::size_t n) {
    const std::string_view block(p, n);
    const std::size_t lf = block.rfind('\n');
    if (lf == std::string_view::npos) line.append(block);
    else line.assign(block.substr(lf + 1));
}

}  // namespace

int loadStream(std::FILE* file, const char* lang, const char* const* variants, ReadFault* readFault) {
    if (!lang) lang = "";
    copyCut(langCode, sizeof langCode, lang);
    std::unique_lock<std::shared_mutex> lock(dictMutex);
    activeVariants = variants;
    int depth = 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &depth);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    int rc = 0;
    char buf[kBlock];
    std::size_t lines = 1;
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, file);
        // A part of the file is no dictionary: a read error parses no more.
        if (std::ferror(file)) {
            if (readFault) {
                readFault->line = lines + zeilenVorschuebe(buf, n);
                zeileFortsetzen(readFault->text, buf, n);
            }
            rc = 1;
            break;
        }
        lines += zeilenVorschuebe(buf, n);
        if (readFault) zeileFortsetzen(readFault->text, buf, n);
        bool final = n < sizeof buf;
        if (XML_Parse(parser, buf, static_cast<int>(n), final) == XML_STATUS_ERROR) {
            if (echoFile)
                std::fprintf(echoFile, "datadict_%s.xml: %s at line %lu\n", langCode,
                             XML_ErrorString(XML_GetErrorCode(parser)),
                             static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
            rc = 1;
            break;
        }
        if (final) break;
    }
    if (rc == 0) echo("\n");
    XML_ParserFree(parser);
    activeVariants = nullptr;
    diag::setExpander(expandHook);
    return rc;
}

int load(const char* lang, const char* const* variants) {
    if (!lang) lang = "";
    std::string path = std::string(appDir()) + "datadict_" + lang + ".xml";
    if (!validLanguage(lang)) {
        showBox(visibleText(path), "invalid language code");
        return EINVAL;
    }
    // Opened again after loadRunTime looked at it: a FIFO gives its bytes twice.
    std::FILE* f = os::openInput(path);
    if (!f) {
        int err = errno ? errno : EIO;
        showBox(visibleText(path), os::inputErrorText(err).c_str());
        return err;
    }
    ReadFault fault;
    errno = 0;
    int rc = loadStream(f, lang, variants, &fault);
    bool readError = std::ferror(f) != 0;
    int err = errno ? errno : EIO;
    std::fclose(f);
    if (readError) {
        showBox(readFaultText(path, fault.line, fault.text, formatChecked("read error: %s", std::strerror(err))),
                "Error");
        return err;
    }
    if (rc)
        showBox(formatChecked("open datadict_%s.xml", langCode), "missing file leads to cryptic output");
    return 0;
}

bool loadRunTime(const char* tool, const char* lang, const char* const* variants, const char* help,
                 LinePrinter stop) {
    stopPrinter = stop;
    struct Restore {
        ~Restore() { stopPrinter = nullptr; }
    } restore;
    std::vector<std::string> tried;
    if (!findAppDir(&tried)) {
        std::string list;
        for (const std::string& d : tried) list += (list.empty() ? "" : ", ") + visibleText(d);
        sayStop(formatChecked("%s: no run-time folder App/ found (looked for %s); %s", tool, list, help));
        return false;
    }
    const std::string path = std::string(appDir()) + "datadict_" + (lang ? lang : "") + ".xml";
    if (!validLanguage(lang ? lang : "")) {
        sayStop(formatChecked("%s: invalid language code \"%s\" for %s", tool, visibleInQuotes(lang ? lang : ""),
                              visibleText(path)));
        return false;
    }
    errno = 0;
    std::FILE* f = os::openInput(path);
    if (!f) {
        const int err = errno ? errno : EIO;
        sayStop(formatChecked("%s: cannot open the message dictionary %s: %s", tool, visibleText(path),
                              os::inputErrorText(err)));
        return false;
    }
    std::fclose(f);
    return load(lang, variants) == 0;
}

void clear() {
    std::unique_lock<std::shared_mutex> lock(dictMutex);
    dict = {};
    for (auto& s : names) s = std::string();
    for (auto& s : ids) s = std::string();
}

namespace {
// The stored text of key; a miss stores missing(key) first.
template <class Missing>
const char* lookup(const char* key, Missing missing) {
    const std::string* text = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(dictMutex);
        auto it = dict.find(key);
        if (it != dict.end()) text = &it->second;
    }
    if (!text) {
        std::unique_lock<std::shared_mutex> lock(dictMutex);
        text = &dict.try_emplace(key, missing(key)).first->second;
    }
    const char* t = text->c_str();
    return *t == '~' ? t + 1 : t;
}
}  // namespace

const char* getKeyOr(const char* key, const char* defaultText) {
    return lookup(key, [defaultText](const char*) { return std::string(defaultText ? defaultText : ""); });
}

const char* getKey(const char* key) {
    return lookup(key, [](const char* k) { return std::string("[") + k + "]"; });
}

int expKey(char* dst, std::size_t size, const char* src) {
    if (!dst || size == 0) return 0;
    std::string out;
    Expansion e;
    bool found;
    {
        std::shared_lock<std::shared_mutex> lock(dictMutex);
        found = e.into(out, size - 1, src ? src : "", 0);
    }
    e.report(src ? src : "");
    cutTo(out, size - 1);
    std::memcpy(dst, out.data(), out.size());
    dst[out.size()] = 0;
    return found ? 1 : 0;
}

std::string expand(std::string_view src, std::size_t cap) {
    if (cap == 0) return {};
    std::string in(src), out;
    Expansion e;
    {
        std::shared_lock<std::shared_mutex> lock(dictMutex);
        e.into(out, cap - 1, in.c_str(), 0);
    }
    e.report(in);
    cutTo(out, cap - 1);
    return out;
}

const char* language() { return langCode; }

void setEcho(std::FILE* file, int on) {
    echoFile = file;
    echoOn = on;
}

}  // namespace DD
