// The HTML protocol "index.html" of a run with its table of contents, the
// side pages "inp.htm" and "out.htm", and the console printer that also
// appends to "prot.tmp" and "log.htm".
//
// Formats of protHeading, protPrint, protLine and protRaw may come from the
// dictionary: keys are expanded first (not for protRaw), then the format is
// checked against the arguments. Text arguments (const char*, std::string,
// std::string_view) are HTML-escaped; pre-built markup is passed as Html(..).
// printConsole writes plain text and escapes nothing.
#pragma once
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "report/html.h"

// Protocol life cycle.
// Sets the run folder root + run (created here), the protocol level and the
// log switch, and appends the lines printStderr keeps waiting; returns 0.
int setProtDir(const std::string& root, const std::string& run, int level, int logfile);
// The log switch alone ("log.htm" on or off; on until set), for the lines a
// tool gives before setProtDir.
void setProtLog(int logfile);
// Opens path as "index.html" and writes its head with the style sheet cssFile
// (one not there, ENOENT or ENOTDIR, adds nothing). Returns 0, or the error
// code with nothing open; for a style sheet there that does not open or read
// whole, fault (when given) names it, its line where one was read, and the
// reason.
int protOpen(const std::string& path, const char* cssFile, std::string* fault = nullptr);
// Anchor numbering and table of contents start afresh; creates "inp.htm" and
// "out.htm" in the protocol folder (a page that cannot be created is skipped).
void openProtInpOut();
// Closes the side pages and writes the table of contents and the end of
// "index.html". Also runs at process exit while a protocol is open.
void closeProtFile();
// As closeProtFile, but "out.htm" stays open for the files written after the
// protocol (the time series of the forecast tool) until closeProtFile.
void closeProtPage();
bool protIsOpen();
// run folder + "/prot/" + name
std::string protPath(const char* name);
// root + run, joined without a separator ("" before setProtDir).
std::string protRunFolder();
std::FILE* getProtFile();
void setProtFlush(int on);
int protocolLevel();

// Writing.
void protBreak();
// Appends "<a href="#N">label</a><br>" (label cut to 127 bytes) and returns N.
int protTocEntry(const char* label);
void protInputFile(const char* path, const char* fullPath);
void protOutputFile(const char* name);
// True when the run wrote the output name (protOutputFile entered it since
// the side pages opened): the protocol links no output that is not there.
bool protOutputListed(const char* name);

// HTML pages of the protocol and the tools.
// htmlPageHead with the dictionary's language, then the message-colour style
// block (messageStyle non-zero) or the table style block.
void protPageHead(std::FILE* f, int messageStyle, const char* title);
void protNavLinks(std::FILE* f);

// Console text for an output code page: 65001 unchanged, 850 as code page 850,
// any other the German letters as ASCII pairs.
std::string consoleConvert(unsigned codePage, std::string_view text);

// A line of standard error (a warning given while no protocol is open, a
// stop): printed there, and appended to "prot.tmp" and "log.htm" with the
// level's mark as an error's console line is. A line given before setProtDir
// names a run folder waits for it, or for takeWaitingLines.
void printStderr(int level, const std::string& text);
// The lines printStderr keeps waiting (level and text), handed over and
// forgotten: for a tool that writes its "prot.tmp" itself.
std::vector<std::pair<int, std::string>> takeWaitingLines();
// The waiting lines appended to "log.htm" (when that log is on) and
// forgotten: for a stop before a run folder is named, which has no
// "prot.tmp".
void logWaitingLines();
// An error line of standard error (printStderr at MSG_ERROR): the printer a
// tool hands the dictionary loader before its run folder is there.
void printStderrError(const std::string& line);
// A stop before the run folder is there: its line on standard error and,
// with the lines waiting before it, in "log.htm".
void stopBeforeRunFolder(const std::string& line);

// Forgets all protocol state (closing nothing); for tests and tools that
// start afresh.
void protResetState();

// Protocol writes and messages kept in order instead of made, for a task
// that runs beside others: while a Scope holds the capture, the writes of its
// thread that the capture keeps (headings, prints, raw text, console lines,
// input and output file entries, messages; an error is kept and thrown as
// message throws it) wait in it, and replay() makes them in the caller's
// order. A write it does not keep goes to the capture whose Scope holds
// the thread outside its own, or is made at once. Table pages (protTabOpen)
// and the writes of loop bodies that run on other threads are not kept.
class ProtCapture {
public:
    // What a capture keeps: every write; messages only; hints and warnings
    // only.
    enum Keeps { everything, messages, notes };
    explicit ProtCapture(Keeps keeps = everything) : keeps_(keeps) {}
    ProtCapture(ProtCapture&&) = default;
    ProtCapture& operator=(ProtCapture&&) = default;
    class Scope {
    public:
        explicit Scope(ProtCapture& capture);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class ProtCapture;
        ProtCapture* capture_;
        Scope* outer_;
    };
    // The capture that keeps a write of the calling thread, or null: a
    // message of level messageLevel, or with kNoMessage any other write.
    static constexpr int kNoMessage = -1;
    static ProtCapture* keeper(int messageLevel);
    // Makes the kept writes in order and forgets them.
    void replay();
    void keep(std::function<void()> write) { kept_.push_back(std::move(write)); }

private:
    bool keeps(int messageLevel) const;
    std::vector<std::function<void()>> kept_;
    Keeps keeps_ = everything;
};

namespace prot_detail {
// Held by every protocol write and message: the output tasks at a period end
// write to the protocol from parallel threads.
std::recursive_mutex& writeMutex();
std::string expandFormat(const char* fmt, std::size_t cap);
// Markup cut to fewer than cap bytes (htmlCut); a plain text the same
// without regard to tags and entities (never inside a character or a
// visible escape).
std::string cut(std::string text, std::size_t cap);
std::string cutPlain(std::string text, std::size_t cap);
// -1 when a heading of this level is dropped, else the level shown.
int headingShown(int level);
void heading(int shown, const char* tocText, const std::string& text);
// text into the protocol (with "<br>\n" when newline); console: level-0 text.
void print(int level, bool newline, const std::string& text, const std::string* console);
void raw(const std::string& text);
// text to "prot.tmp" and the console; html (the same with escaped arguments,
// or null to escape text) to "log.htm".
void console(int level, bool toLog, const std::string& text, const std::string* html);
// The work of protHeading, protVPrint, protRaw and printConsole, for every
// argument list: fmt formatted with the n args (html_detail::arg).
void heading(int shown, const char* tocText, const char* fmt, const fmtc::Arg* args, std::size_t n);
void print(int level, bool newline, const char* fmt, const fmtc::Arg* args, std::size_t n);
void raw(const char* fmt, const fmtc::Arg* args, std::size_t n);
void console(int level, bool toLog, const char* fmt, const fmtc::Arg* args, std::size_t n);
}  // namespace prot_detail

// A numbered heading "<hN id=A>text</hN>"; with tocText (a format of keys,
// expanded) also a table-of-contents line.
template <class... A>
void protHeading(int level, const char* tocText, const char* fmt, const A&... a) {
    const int shown = prot_detail::headingShown(level);
    if (shown < 0) return;
    const fmtc::Arg args[] = {html_detail::arg(a)..., fmtc::Arg{}};
    prot_detail::heading(shown, tocText, fmt, args, sizeof...(A));
}

// The gated protocol print: nothing when level is above the protocol level;
// level 0 also reaches the console.
template <class... A>
void protVPrint(int level, bool newline, const char* fmt, const A&... a) {
    if (level > protocolLevel()) return;
    const fmtc::Arg args[] = {html_detail::arg(a)..., fmtc::Arg{}};
    prot_detail::print(level, newline, fmt, args, sizeof...(A));
}

template <class... A>
void protPrint(int level, const char* fmt, const A&... a) {
    protVPrint(level, false, fmt, a...);
}

// protPrint ended by "<br>\n".
template <class... A>
void protLine(int level, const char* fmt, const A&... a) {
    protVPrint(level, true, fmt, a...);
}

// Straight into the protocol while it is open: no level test, no key expansion.
template <class... A>
void protRaw(const char* fmt, const A&... a) {
    if (!protIsOpen()) return;
    const fmtc::Arg args[] = {html_detail::arg(a)..., fmtc::Arg{}};
    prot_detail::raw(fmt, args, sizeof...(A));
}

// The console printer: the text (cut to 2047 bytes) goes to "prot.tmp" with
// the level's mark, with toLog to "log.htm" when that log is on (and the
// application data folder is there), and to standard output converted for
// the console's code page.
template <class... A>
void printConsole(int level, bool toLog, const char* fmt, const A&... a) {
    const fmtc::Arg args[] = {html_detail::arg(a)..., fmtc::Arg{}};
    prot_detail::console(level, toLog, fmt, args, sizeof...(A));
}
