// Protocol files of the statistics-record tool, its failure path and cell helpers.
#include "tools/dstprot.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/appini.h"
#include "base/os.h"
#include "base/visible.h"

namespace {

// Keeps the tool's protocols and its failure path. Callers hold a DstProt and write through
// protPutText, while prot.tmp lives in one static object between openDstTmpProt and
// closeDstTmpProt. A failed write does not interrupt the run: the first error number stays in the
// protocol and comes back when it is closed. dstFehler joins a message in prot.tmp with the exit
// code; the rest are helpers for file names and CSV cells.
struct TmpProt {
    std::unique_ptr<DstProt> prot;
    std::string path;
};

TmpProt& tmpProt() {
    static TmpProt t;
    return t;
}

const char* kKopf =
    "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n<title>Protokoll</title>\n"
    "<style>\n.h { background: #99FF99; }\n.w { background: yellow; }\n.e { background: #FF5555; }\n"
    "</style>\n</head>\n<body>\n<pre>";

// Ignores case; the length test keeps the pointer from starting before the name.
bool endetMit(const char* name, const char* ende) {
    size_t n = std::strlen(name), e = std::strlen(ende);
    return n >= e && strcasecmp(name + n - e, ende) == 0;
}

// Keeps the error number of the first write that failed (a negative result).
void geschrieben(DstProt& p, int result) {
    // EIO stands in when errno is 0, because a stored 0 would read as no error.
    if (result < 0 && p.fehler == 0) p.fehler = errno ? errno : EIO;
}

}  // namespace

// Never returns null: after a failed open the object has no file, and protPutText shows its texts
// in message boxes instead.
std::unique_ptr<DstProt> openDstProt(const char* dir, const char* name, const char* mode) {
    auto p = std::make_unique<DstProt>();
    p->path = std::string(dir) + "/" + name;
    p->file = std::fopen(p->path.c_str(), mode);
    if (!p->file) {
        os::messageBox("open %s:\n%s", "dstbest", visibleText(p->path), std::strerror(errno));
        return p;
    }
    p->html = endetMit(name, ".htm");
    if (p->html) geschrieben(*p, std::fputs(kKopf, p->file));
    return p;
}

int closeDstProt(std::unique_ptr<DstProt>& prot) {
    int err = 0;
    if (prot && prot->file) {
        if (prot->html) geschrieben(*prot, std::fputs("</pre>\n</body>\n</html>\n", prot->file));
        if (std::ferror(prot->file) && prot->fehler == 0) prot->fehler = EIO;
        // Closing flushes the buffer, so a full disk may show up only here; ferror has to be asked
        // before, while the stream still exists.
        if (std::fclose(prot->file) != 0) geschrieben(*prot, EOF);
        prot->file = nullptr;
        err = prot->fehler;
    }
    prot.reset();
    return err;
}

void protPutText(DstProt* prot, char cls, const std::string& text) {
    if (!prot) return;
    if (prot->file) {
        // The text goes out unescaped; markup characters must already be entities.
        if (cls) geschrieben(*prot, std::fprintf(prot->file, "<span class=\"%c\">%s</span>", cls, text.c_str()));
        else geschrieben(*prot, std::fputs(text.c_str(), prot->file));
    } else if (prot->zeilen < 3) {
        os::messageBox("put %s:\n%s", "dstbest", visibleText(prot->path), text);
    }
    ++prot->zeilen;
}

void openDstTmpProt(const char* dir) {
    TmpProt& t = tmpProt();
    closeDstProt(t.prot);
    // Kept outside the protocol object so that the path can still be asked for after closing.
    t.path = std::string(dir) + "/prot.tmp";
    t.prot = openDstProt(dir, "prot.tmp", "a");
}

int closeDstTmpProt() {
    std::unique_ptr<DstProt>& prot = tmpProt().prot;
    // -1 means that there was no open file, 0 a complete one, and a positive value is the error
    // number.
    if (!prot || !prot->file) {
        prot.reset();
        return -1;
    }
    return closeDstProt(prot);
}

const std::string& dstTmpProtPath() { return tmpProt().path; }

void tmpPutText(const std::string& text) {
    DstProt* p = tmpProt().prot.get();
    if (!p || !p->file) return;
    geschrieben(*p, std::fputs(text.c_str(), p->file));
    // Flushed after each text, so that it is in the file even if the program ends abruptly.
    geschrieben(*p, std::fflush(p->file));
    ++p->zeilen;
}

void tmpPutErrno(const char* text) {
    // Read first, since visibleText may change errno.
    const int err = errno;
    tmpPut("%s %s\n", visibleText(text), std::strerror(err));
}

void dstFehler(const std::string& text) {
    exitCode = 1;
    tmpPut("!e %s\n", text);
}

bool dstSchliesse(DstProt* prot, std::FILE* f, const std::string& path) {
    bool ok = !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        protPut(prot, 'e', "%s: nicht vollständig geschrieben\n", visibleText(path));
        dstFehler(visibleText(path) + ": nicht vollständig geschrieben");
    }
    return ok;
}

bool isDstDatei(const char* name, const char* prefix) {
    size_t p = std::strlen(prefix);
    return std::strlen(name) >= p && strncasecmp(name, prefix, p) == 0 &&
           (endetMit(name, ".txt") || endetMit(name, ".lnk"));
}

int writeCsvZahl(std::FILE* f, double x, const char* sep) {
    // NaN becomes an empty cell.
    std::string s = std::isnan(x) ? std::string() : formatChecked("%.15g", x);
    s += sep;
    std::fputs(s.c_str(), f);
    return static_cast<int>(s.size());
}

int writeCsvInt(std::FILE* f, int x) {
    // A negative number becomes an empty cell.
    std::string s = x >= 0 ? std::to_string(x) : std::string();
    s += csvSeparator();
    std::fputs(s.c_str(), f);
    return static_cast<int>(s.size());
}

int cutStellen(int key, int n) {
    // Drops the last n decimal digits: 12345 with n 2 gives 123, with n 5 or more 0.
    for (int i = 0; i < n && key != 0; ++i) key /= 10;
    return key;
}
