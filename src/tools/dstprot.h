// Protocol files of the statistics-record tool (prot.htm and prot.tmp), its
// failure path, and small cell and key helpers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/format.h"
#include "report/html.h"

// One protocol file; html pages get a head on opening and a tail on closing.
struct DstProt {
    bool html = false;
    uint64_t zeilen = 0;
    std::FILE* file = nullptr;
    std::string path;
    int fehler = 0;  // error number of the first write that failed
};

// Opens dir + "/" + name with mode ("w" or "a"); a failure shows a box and
// leaves the file null.
std::unique_ptr<DstProt> openDstProt(const char* dir, const char* name, const char* mode);
// Writes the tail (html only) and closes the file. Returns 0, or the error
// number when the file was not written completely (0 for one that did not
// open, whose failure was shown).
int closeDstProt(std::unique_ptr<DstProt>& prot);
// Puts a text that is already markup; cls 0, 'h', 'w' or 'e'.
void protPutText(DstProt* prot, char cls, const std::string& text);

// One formatted protocol output; text arguments are HTML-escaped, Html(...)
// arguments are passed on as they are.
template <class... A>
void protPut(DstProt* prot, char cls, const char* fmt, const A&... a) {
    const fmtc::Arg args[] = {html_detail::arg(a)..., fmtc::Arg{}};
    protPutText(prot, cls, html_detail::formatShown(html_detail::Shown::page, fmt, args, sizeof...(A)));
}

// prot.tmp of the data directory, appended to by every run.
void openDstTmpProt(const char* dir);
// 0 when prot.tmp was written whole, -1 when it did not open, else the
// error number of the write that failed.
int closeDstTmpProt();
const std::string& dstTmpProtPath();
void tmpPutText(const std::string& text);
template <class... A>
void tmpPut(const char* fmt, const A&... a) {
    tmpPutText(formatChecked(fmt, a...));
}
// "text system-error-text\n" for the last failure (errno).
void tmpPutErrno(const char* text);

// A failure of the run: exit code 1 and the text (one line, no line end) in
// prot.tmp, so that the closing console line can point there.
void dstFehler(const std::string& text);

// Closes an output file; a file not written completely is reported in the
// protocol and prot.tmp and makes the run fail. Returns true when complete.
bool dstSchliesse(DstProt* prot, std::FILE* f, const std::string& path);

// True when name begins with prefix and ends with ".txt" or ".lnk" (both
// without regard to case).
bool isDstDatei(const char* name, const char* prefix);

// x with "%.15g" and then sep; NaN gives an empty cell. Returns the characters written.
int writeCsvZahl(std::FILE* f, double x, const char* sep);
// x with "%d" and the CSV separator; a negative x gives an empty cell.
int writeCsvInt(std::FILE* f, int x);
// key divided by 10 n times; n below 1 returns key.
int cutStellen(int key, int n);
