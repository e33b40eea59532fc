// The HTML protocol of a run: index.html, inp.htm, out.htm, console printer.
#include "report/protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "report/dict.h"
#include "report/message.h"

namespace {

// Writes the protocol pages of a run and mirrors console lines into the logs, all on one shared
// state. A page write first asks whether a capture of the calling thread keeps it for replay;
// otherwise it takes writeMutex, writes and flushes if asked. setProtDir comes first, since page
// paths are built from its folders, then protOpen, and openProtInpOut before the first heading,
// since it restarts anchors and contents. The contents are collected in memory and written when
// the index page closes. A failed page write ends the process through fatalWrite.
struct ProtState {
    std::FILE* protFile = nullptr;
    std::FILE* protInpFile = nullptr;
    std::FILE* protOutFile = nullptr;
    std::vector<std::string> protToc;
    std::set<std::string> outputsListed;  // names protOutputFile entered since openProtInpOut
    // The last anchor number given out; headings and protTocEntry share the count, so an id is
    // unique within the page.
    int protAnchor = 0;
    int protocolLevel = 0;
    int protLogFlag = 1;
    int protFlush = 0;
    // 0 means not asked yet; console fills it at its first line.
    unsigned consoleCodePage = 0;
    std::string protRoot;
    std::string protRunDir;
    // The lines of standard error given before a run folder was named.
    std::vector<std::pair<int, std::string>> waitingLines;
};

ProtState S;
// Head of a chain of scopes linked through outer_. Being thread_local, it lets a task capture its
// own writes without touching those of other threads.
thread_local ProtCapture::Scope* innermost = nullptr;

// The capture that keeps a protocol write of the calling thread, or null.
ProtCapture* writeKeeper() { return ProtCapture::keeper(ProtCapture::kNoMessage); }
// Kept outside ProtState so that protResetState does not lead to a second registration of
// closeAtExit.
bool closerRegistered = false;
// Set once the exit handler runs; fatalWrite must not call std::exit again from there.
bool exiting = false;

const char* const messageStyle =
    "<style>\nbody     { background: #D7E7F7; }\n.hint    { background: #99FF99; }\n"
    ".warning { background: yellow;  }\n.error   { background: #FF5555; }\n</style>\n";

const char* const tableStyle =
    "<style>\nh1, h3 {\n    color: #B82619;\n    background-color: #EAE2BB;\n}\n"
    "caption {\n    background: #E0E0F0;\n    text-align: left;\n    padding: 5px 7px 5px 7px;\n}\n"
    "td {\n    color: #2F2F2F;\n    background: #E7E7F7;\n    padding: 1px 7px 1px 7px;\n}\n"
    "th {\n    font-weight: normal;\n    color: #3F2F2F;\n    background: #D7E7F7;\n"
    "    text-align: right;\n    padding: 1px 7px 1px 7px;\n}\n"
    ".l { text-align: left; }\n.r { text-align: right; }\n.tooltip { color: blue; }\n</style>\n";

// Starts inside the style element that protOpen has begun, and leaves the body and the doc
// division open for closeProtPage to end.
const char* const indexStyleEnd =
    "body { padding-left: 125px; margin: 4px; }\n#toc {\nposition: absolute; position: fixed;\n"
    "top: 0px; left: 0px;\nwidth: 123px; height: 100%;\noverflow-y: scroll;\npadding-left: 4px;\n"
    "background: #D7E7F7;\n}\n</style>\n</head>\n<body>\n<div id=doc>\n";

// Gives the pages up without their closing markup. The null pointers keep closeAtExit from ending
// them again.
void dropStreams() {
    for (std::FILE** f : {&S.protFile, &S.protInpFile, &S.protOutFile}) {
        if (*f) std::fclose(*f);
        *f = nullptr;
    }
}

// The protocol page that f writes, for messages.
std::string streamPath(const std::FILE* f) {
    // The null tests matter: a null f would otherwise match a side page that is not open.
    if (f && f == S.protInpFile) return protPath("inp.htm");
    if (f && f == S.protOutFile) return protPath("out.htm");
    return protPath("index.html");
}

// A protocol write that failed cannot be reported in the protocol: one line
// on standard error, in "prot.tmp" and "log.htm" names the page, exit code 1.
[[noreturn]] void fatalWrite(int err, const std::string& path) {
    dropStreams();  // the line below reaches no page
    printStderr(MSG_ERROR, formatChecked("Fatal output error in protocol: %s: nicht vollständig geschrieben (%s)",
                                         visibleText(path), std::strerror(err ? err : EIO)));
    // Inside an exit handler a second std::exit is undefined behaviour, so the open streams are
    // flushed by hand and the process ends without further handlers.
    if (exiting) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::exit(1);
}

void put(std::FILE* f, std::string_view text) {
    if (!f || text.empty()) return;
    // Cleared so that a number left by an earlier call is not reported as the reason; if the write
    // sets none, fatalWrite takes EIO.
    errno = 0;
    // The error flag of a stream is sticky, so this also catches an earlier fputs or fprintf to
    // the page whose result nobody looked at.
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::ferror(f))
        fatalWrite(errno, streamPath(f));
}

// With flushing off, a full disk may show only at a later put or when the page is closed.
void flushIfSet(std::FILE* f) {
    if (!f || !S.protFlush) return;
    errno = 0;
    if (std::fflush(f) != 0) fatalWrite(errno, streamPath(f));
}

void closeAtExit() {
    // Must be set before closing, because closing can itself end in fatalWrite.
    exiting = true;
    if (S.protFile || S.protInpFile || S.protOutFile) closeProtFile();
}

std::string tocLine(int anchor, std::string_view label) {
    std::string head = "<a href=\"#" + std::to_string(anchor) + "\">";
    const std::string tail = "</a><br>\n";
    // Keeps a contents line within 127 bytes. For anchor 7 the link head takes 13 and the tail 9,
    // which leaves 105 for the label; cut treats its limit as exclusive, hence room + 1.
    std::size_t room = 127 - head.size() - tail.size();
    return head + prot_detail::cut(std::string(label), room + 1) + tail;
}

// The prot folder must exist already, since fopen creates none. On failure the page pointer stays
// null, and later entries for that page are skipped without an error.
std::FILE* openSidePage(const char* name, const char* titleKey) {
    std::FILE* f = std::fopen(protPath(name).c_str(), "w");
    if (!f) return nullptr;
    const char* title = DD::getKey(titleKey);
    htmlPageHead(f, DD::language(), title);
    std::fputs(messageStyle, f);
    std::fputs("</head>\n<body>\n", f);
    protNavLinks(f);
    std::fprintf(f, "%s<br>\n", title);
    return f;
}

void closeSidePage(std::FILE*& f, const char* name) {
    std::FILE* g = f;
    // Cleared before the page is ended, so that dropStreams in fatalWrite does not touch the same
    // stream a second time.
    f = nullptr;
    if (int err = htmlPageEnd(g)) fatalWrite(err, protPath(name));
}

// The address of a link to path: escaped where it shows as it is, else
// URL-encoded, so that no raw control byte reaches the page.
std::string linkTarget(const std::string& path) {
    return showsAsIs(path) ? htmlEscape(path) : urlPath(path.c_str());
}

// Appends to a text file; returns 0 or the error code.
int appendFile(const std::string& path, std::string_view head, std::string_view text) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return errno ? errno : EIO;
    std::fwrite(head.data(), 1, head.size(), f);
    std::fwrite(text.data(), 1, text.size(), f);
    // Taken before fclose, after which the stream can no longer be asked. The first error wins
    // over one from closing.
    int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
    // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    return err;
}

// A console line into "prot.tmp" with the level's mark and, with toLog, into
// "log.htm" when that log is on; html (null: text escaped) is its markup there.
void logLine(int level, bool toLog, const std::string& text, const std::string* html) {
    static const char* const marks[4] = {"", "!h", "!w", "!e"};
    // Levels outside the table are clamped: -1 gets no mark, 5 gets that of an error.
    const char* mark = marks[level < 0 ? 0 : level > 3 ? 3 : level];
    bool logIt = toLog && S.protLogFlag;

    // Without a run folder there is no "prot.tmp".
    std::string folder = protRunFolder();
    if (!folder.empty()) {
        std::string tmp = folder + "/prot.tmp";
        // A failure here goes straight to standard error and also skips "log.htm" for this line.
        if (int err = appendFile(tmp, mark, text + "\n")) {
            std::fprintf(stderr, "%s: %s\n", visibleText(tmp).c_str(), std::strerror(err));
            logIt = false;
        }
    }

    if (logIt) {
        const char* dir = os::appDataDir();
        if (dir && *dir) {
            std::string log = std::string(dir) + "/log.htm";
            // The head is written only while the log is empty. Its pre element is never closed, so
            // that later lines can simply be appended.
            const char* head = os::fileSize(log.c_str()) == 0
                                   ? "<!DOCTYPE html>\n<html lang=\"de\">\n<head><meta charset=\"utf-8\"></head>\n<body>\n<pre>"
                                   : "";
            std::string line = (html ? *html : htmlEscape(text)) + "\n";
            const int err = appendFile(log, head, line);
            // Without the application data folder (vorant.ini not there either)
            // there is no log to write.
            if (err && (err != ENOENT || os::isDirectory(dir))) {
                std::string report =
                    formatChecked("open %s: %s\nprint %s\n", visibleText(log), std::strerror(err), text);
                // The result is ignored on purpose of ending here: the report also goes to
                // standard output and out as a warning.
                if (!folder.empty()) appendFile(folder + "/prot.tmp", "", report);
                std::fputs(report.c_str(), stdout);
                message(MSG_WARNING, "<pre>%s</pre>\n", report);
            }
        }
    }
}

}  // namespace

// Scopes nest like a stack: the new one goes in front and remembers the one before. They must end
// in reverse order and on the thread that made them, or the chain breaks.
ProtCapture::Scope::Scope(ProtCapture& capture) : capture_(&capture), outer_(innermost) { innermost = this; }

ProtCapture::Scope::~Scope() { innermost = outer_; }

// Plain protocol writes come with kNoMessage and are kept only by a capture of everything. A
// capture of notes lets errors through, so they take effect at once.
bool ProtCapture::keeps(int messageLevel) const {
    switch (keeps_) {
    case everything: return true;
    case messages: return messageLevel != kNoMessage;
    case notes: return messageLevel != kNoMessage && messageLevel < MSG_ERROR;
    }
    return false;
}

// Searches from the innermost scope outwards, and the first capture that wants the write gets it.
// An error inside a notes capture that lies within an everything capture is thus kept by the outer
// one.
ProtCapture* ProtCapture::keeper(int messageLevel) {
    for (const Scope* s = innermost; s; s = s->outer_)
        if (s->capture_->keeps(messageLevel)) return s->capture_;
    return nullptr;
}

void ProtCapture::replay() {
    std::vector<std::function<void()>> kept;
    // The list is emptied before the writes run: a replayed write calls the normal function and
    // may be kept again, even by this capture, which must not change the vector being walked. A
    // second replay repeats nothing.
    kept.swap(kept_);
    for (const auto& write : kept) write();
}

namespace prot_detail {

// Recursive because locked functions call each other: print calls console, and a failing put
// reaches printStderr, each taking the lock again on the same thread.
std::recursive_mutex& writeMutex() {
    static std::recursive_mutex m;
    return m;
}

std::string expandFormat(const char* fmt, std::size_t cap) { return DD::expand(fmt ? fmt : "", cap); }

// The limit is exclusive: a text of exactly cap bytes is already shortened.
std::string cut(std::string text, std::size_t cap) {
    if (text.size() < cap) return text;
    return htmlCut(text, cap);
}

std::string cutPlain(std::string text, std::size_t cap) {
    if (text.size() < cap) return text;
    // Whole characters and visible escapes ("\x1b", "\u00a0") only.
    std::size_t n = 0;
    // Stops before the unit that would reach cap. With cap 5, three single bytes and then a unit
    // of 2 bytes, 3 + 2 is not below 5, so three bytes remain.
    for (std::size_t u; n < text.size() && n + (u = visibleUnitLength(text, n)) < cap; n += u) {}
    text.resize(n);
    return text;
}

// Returns the HTML heading level, or -1 for not shown. At protocol level 1 headings move down by
// two, so 1 becomes 3 and 2 becomes 4, while 3 and deeper are dropped; from protocol level 2 on
// they keep their level.
int headingShown(int level) {
    if (S.protocolLevel <= 0) return -1;
    if (S.protocolLevel == 1) return level >= 3 ? -1 : level + 2;
    return level;
}

void heading(int shown, const char* tocText, const std::string& text) {
    if (ProtCapture* kept = writeKeeper()) {
        // The caller's pointer may be gone by the time of replay, so the text is copied; the
        // optional keeps null, meaning no contents entry, apart from an empty text.
        const std::optional<std::string> toc = tocText ? std::optional<std::string>(tocText) : std::nullopt;
        kept->keep([=] { heading(shown, toc ? toc->c_str() : nullptr, text); });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    int anchor = ++S.protAnchor;
    // Comes before the test for an open page, so the entry and its number exist even if no index
    // page is being written.
    if (tocText) S.protToc.push_back(tocLine(anchor, expandFormat(tocText, 128)));
    if (!S.protFile) return;
    put(S.protFile, formatChecked("<h%d id=%d>", shown, anchor));
    put(S.protFile, text);
    put(S.protFile, formatChecked("</h%d>\n", shown));
    flushIfSet(S.protFile);
}

void print(int level, bool newline, const std::string& text, const std::string* console) {
    if (ProtCapture* kept = writeKeeper()) {
        const std::optional<std::string> plain = console ? std::optional<std::string>(*console) : std::nullopt;
        kept->keep([=] { print(level, newline, text, plain ? &*plain : nullptr); });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    if (S.protFile) {
        put(S.protFile, text);
        if (newline) put(S.protFile, "<br>\n");
    }
    // Level 0 also goes to the console. The page markup is passed along for the log, while the
    // console gets the plain text if there is one.
    if (level == 0) prot_detail::console(0, true, console ? *console : text, &text);
    flushIfSet(S.protFile);
}

void raw(const std::string& text) {
    if (ProtCapture* kept = writeKeeper()) {
        kept->keep([=] { raw(text); });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    put(S.protFile, text);
    flushIfSet(S.protFile);
}

void console(int level, bool toLog, const std::string& text, const std::string* html) {
    if (ProtCapture* kept = writeKeeper()) {
        const std::optional<std::string> marked = html ? std::optional<std::string>(*html) : std::nullopt;
        kept->keep([=] { console(level, toLog, text, marked ? &*marked : nullptr); });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    // The logs get the text as it came; only the copy for standard output is converted to the code
    // page.
    logLine(level, toLog, text, html);
    if (S.consoleCodePage == 0) {
        S.consoleCodePage = os::getConsoleOutputCP();
        if (S.protocolLevel >= 3 && S.consoleCodePage >= 2) std::printf("CP%u\n", S.consoleCodePage);
    }
    std::string out = consoleConvert(S.consoleCodePage, text);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void heading(int shown, const char* tocText, const char* fmt, const fmtc::Arg* args, std::size_t n) {
    // Dictionary keys are expanded before the arguments go in, so a key-like text inside an
    // argument stays as it is.
    const std::string f = expandFormat(fmt, 1024);
    const html_detail::Shown page(html_detail::Shown::page, args, n);
    heading(shown, tocText, cut(fmtc::fitted(1024, f.c_str(), page.args(), n), 1024));
}

void print(int level, bool newline, const char* fmt, const fmtc::Arg* args, std::size_t n) {
    const std::string f = expandFormat(fmt, 1024);
    const html_detail::Shown page(html_detail::Shown::page, args, n);
    const std::string text = cut(fmtc::fitted(1024, f.c_str(), page.args(), n), 1024);
    // Other levels do not reach the console, so the plain text need not be made.
    if (level != 0) return print(level, newline, text, nullptr);
    const std::string plain = htmlText(text);
    print(level, newline, text, &plain);
}

void raw(const char* fmt, const fmtc::Arg* args, std::size_t n) {
    raw(html_detail::formatShown(html_detail::Shown::page, fmt, args, n));
}

void console(int level, bool toLog, const char* fmt, const fmtc::Arg* args, std::size_t n) {
    const html_detail::Shown plain(html_detail::Shown::console, args, n);
    const std::string text = cutPlain(fmtc::fitted(2048, fmt, plain.args(), n), 2048);
    // Without arguments there is no separate markup, and logLine escapes the text itself. With
    // arguments the line is formatted twice, because page and console show them differently.
    if (n == 0) return console(level, toLog, text, nullptr);
    const html_detail::Shown page(html_detail::Shown::page, args, n);
    const std::string html = cut(fmtc::fitted(2048, fmt, page.args(), n), 2048);
    console(level, toLog, text, &html);
}

}  // namespace prot_detail

int setProtDir(const std::string& root, const std::string& run, int level, int logfile) {
    S.protRoot = root;
    S.protRunDir = run;
    S.protocolLevel = level;
    S.protLogFlag = logfile;
    std::string folder = protRunFolder();
    // Without a folder the waiting lines stay where they are, for a later call or logWaitingLines.
    if (folder.empty()) return 0;
    // Must come before the waiting lines are logged, since "prot.tmp" is opened inside this
    // folder.
    os::createDirectory(folder);
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    for (const auto& [shown, text] : takeWaitingLines()) logLine(shown, true, text, nullptr);
    return 0;
}

// Not subject to captures: the line goes out at once. Until a run folder is named it is also
// stored, so that setProtDir can add it to the logs.
void printStderr(int level, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    // Standard output is buffered; flushing it first keeps the two streams in order on a shared
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    if (protRunFolder().empty()) S.waitingLines.emplace_back(level, text);
    else logLine(level, true, text, nullptr);
}

// Hands the lines over and empties the list, so each is logged once. It takes no lock itself; the
// callers here hold writeMutex.
std::vector<std::pair<int, std::string>> takeWaitingLines() {
    std::vector<std::pair<int, std::string>> lines;
    lines.swap(S.waitingLines);
    return lines;
}

void setProtLog(int logfile) { S.protLogFlag = logfile; }

void printStderrError(const std::string& line) { printStderr(MSG_ERROR, line); }

// For a run that ends before setProtDir names a folder: the line would otherwise wait forever, so
// it is moved to "log.htm" now. The function returns; ending the run is up to the caller.
void stopBeforeRunFolder(const std::string& line) {
    printStderrError(line);
    logWaitingLines();
}

void logWaitingLines() {
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    // Without a run folder logLine writes no "prot.tmp".
    if (protRunFolder().empty())
        for (const auto& [shown, text] : takeWaitingLines()) logLine(shown, true, text, nullptr);
}

namespace {

// The style sheet's text (empty for none, or none there); one there that
// does not open or read gives the error number, and fault names the file
// (and line) with the reason.
int readStyleSheet(const char* cssFile, std::string& text, std::string* fault) {
    if (!cssFile) return 0;
    std::FILE* css = os::openInput(cssFile);
    if (!css) {
        const int err = errno ? errno : EIO;
        // A missing style sheet is no fault; the page then simply gets no rules from it.
        if (os::isAbsence(err)) return 0;
        if (fault) *fault = formatChecked("%s: %s", visibleText(cssFile), os::inputErrorText(err));
        return err;
    }
    char buf[1024];
    unsigned long long line = 1;
    // A byte-order mark inside the style element would spoil its first rule.
    if (skipUtf8Bom(css) >= 0)
        while (std::fgets(buf, sizeof buf, css)) {
            text += buf;
            // A line longer than the buffer arrives in pieces, so it is counted only once its line
            // feed has come.
            if (!text.empty() && text.back() == '\n') ++line;
        }
    const int err = std::ferror(css) ? (errno ? errno : EIO) : 0;
    std::fclose(css);
    if (err && fault) {
        const std::size_t begin = text.rfind('\n');  // the line read in part
        const std::string part = text.substr(begin == std::string::npos ? 0 : begin + 1);
        *fault = readFaultText(cssFile, line, part, std::string("read error: ") + std::strerror(err));
    }
    return err;
}

}  // namespace

int protOpen(const std::string& path, const char* cssFile, std::string* fault) {
    // A protocol still open is completed first, with its contents list and side pages.
    if (S.protFile) closeProtFile();
    std::string style;
    errno = 0;
    // Read before the page is opened for writing, so an unreadable style sheet does not empty an
    // existing index page.
    if (int err = readStyleSheet(cssFile, style, fault)) return err;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return errno ? errno : EIO;
    S.protFile = f;
    // Registered once per process; if atexit refuses, the flag stays false and the next open tries
    // again.
    if (!closerRegistered) closerRegistered = std::atexit(closeAtExit) == 0;

    htmlPageHead(f, DD::language(), DD::getKey("protocol"));
    put(f, "<style>\n");
    put(f, style);
    put(f, indexStyleEnd);
    flushIfSet(f);
    return 0;
}

void openProtInpOut() {
    S.protAnchor = 0;
    S.protToc.clear();
    S.outputsListed.clear();
    // Pages of an earlier run are ended before the same names are opened again, which truncates
    // them.
    closeSidePage(S.protInpFile, "inp.htm");
    closeSidePage(S.protOutFile, "out.htm");
    S.protInpFile = openSidePage("inp.htm", "inputFiles");
    S.protOutFile = openSidePage("out.htm", "outputFiles");
}

void closeProtFile() {
    closeSidePage(S.protOutFile, "out.htm");
    closeProtPage();
}

// Leaves the page of output files open, so outputs can still be listed after the index page is
// finished.
void closeProtPage() {
    closeSidePage(S.protInpFile, "inp.htm");
    if (!S.protFile) return;
    std::FILE* f = S.protFile;
    put(f, "</div>\n<div id=toc>\n");
    protNavLinks(f);
    // Written last because the contents are complete only now; the style sheet fixes them at the
    // left edge, whatever their place in the page.
    for (const std::string& line : S.protToc) put(f, line);
    put(f, "</div>\n</body>\n</html>\n");
    bool bad = std::ferror(f) != 0;
    errno = 0;
    // Cleared before closing, since a failure leads to dropStreams, which would otherwise close
    // the stream again.
    S.protFile = nullptr;
    if (std::fclose(f) != 0 || bad) fatalWrite(errno, protPath("index.html"));
}

bool protIsOpen() { return S.protFile != nullptr; }

// The two parts are joined without a separator, so one of them must bring it. An empty result
// means that no run folder is named yet.
std::string protRunFolder() { return S.protRoot + S.protRunDir; }

std::string protPath(const char* name) { return protRunFolder() + "/prot/" + (name ? name : ""); }

std::FILE* getProtFile() { return S.protFile; }

void setProtFlush(int on) { S.protFlush = on; }

int protocolLevel() { return S.protocolLevel; }

void protBreak() {
    if (ProtCapture* kept = writeKeeper()) {
        kept->keep([] { protBreak(); });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    put(S.protFile, "<br>\n");
    flushIfSet(S.protFile);
}

// Returns the anchor for the caller to place as an id. Unlike a heading it cannot be kept by a
// capture, because the number is needed at once, and the label is taken without expanding
// dictionary keys.
int protTocEntry(const char* label) {
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    int anchor = ++S.protAnchor;
    S.protToc.push_back(tocLine(anchor, label ? label : ""));
    return anchor;
}

void protInputFile(const char* path, const char* fullPath) {
    if (ProtCapture* kept = writeKeeper()) {
        kept->keep([p = std::string(path ? path : ""), f = std::string(fullPath ? fullPath : "")] {
            protInputFile(p.c_str(), f.c_str());
        });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    if (!S.protInpFile) return;
    const char* name = baseName(path ? path : "");
    // Without a full path the link leads two levels up from the prot folder: for "data/a.inp" it
    // becomes "../../a.inp".
    std::string target = fullPath && *fullPath ? fileUrl(fullPath) : linkTarget(std::string("../../") + name);
    put(S.protInpFile, formatChecked("<a href=\"%s\" target=_top>%s</a><br>\n", target, htmlEscape(visibleText(name))));
    flushIfSet(S.protInpFile);
}

void protOutputFile(const char* name) {
    if (ProtCapture* kept = writeKeeper()) {
        kept->keep([n = std::string(name ? name : "")] { protOutputFile(n.c_str()); });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    // Recorded before the test for an open page, so protOutputListed knows the name even when the
    // page could not be opened.
    S.outputsListed.insert(name ? name : "");
    if (!S.protOutFile) return;
    const std::string_view n = name ? name : "";
    // Links are relative to the prot folder, so one step up reaches the run folder. A name given
    // twice gets two links.
    put(S.protOutFile, formatChecked("<a href=\"%s\" target=_blank>%s</a><br>\n", linkTarget("../" + std::string(n)),
                                     htmlEscape(visibleText(n))));
    flushIfSet(S.protOutFile);
}

// An output whose entry a capture still keeps counts as not listed until the replay.
bool protOutputListed(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    return S.outputsListed.count(name ? name : "") > 0;
}

// Leaves the head element open, so the caller can add to it and must close it.
void protPageHead(std::FILE* f, int withMessageStyle, const char* title) {
    if (!f) return;
    htmlPageHead(f, DD::language(), title);
    std::fputs(withMessageStyle ? messageStyle : tableStyle, f);
}

void protNavLinks(std::FILE* f) {
    if (!f) return;
    std::fprintf(f,
                 "<a href=\"index.html\">%s</a><br>\n<a href=\"inp.htm\">%s</a><br>\n"
                 "<a href=\"out.htm\">%s</a><br>\n<hr>\n",
                 DD::getKey("protocol"), DD::getKey("inputFiles"), DD::getKey("outputFiles"));
}

// The text comes in as UTF-8, which code page 65001 takes unchanged. Any code page other than that
// and 850, including 0, gets the ASCII form.
std::string consoleConvert(unsigned codePage, std::string_view text) {
    std::string s(text);
    if (codePage == 65001) return s;
    if (codePage == 850) return utf2cp850(s.c_str());
    return utf2ascii(s.c_str());
}

void protResetState() {
    // Only the pointers are cleared, so open pages must be closed beforehand. The flags and the
    // scope chain outside ProtState keep their values.
    S = ProtState{};
}
