// Messages by level with counts, CHECKE, logged option getters, trace regions.
#include "report/message.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/numfmt.h"
#include "base/visible.h"
#include "model/modell.h"
#include "model/options.h"
#include "report/dict.h"
#include "report/protocol.h"

namespace {

const char* const classWords[4] = {"none", "hint", "warning", "error"};

int messageCounts[4] = {0, 0, 0, 0};
std::set<std::string> shownOnConsole;  // firstOnConsole
std::set<std::string> reportedKeys;    // firstReport
int throwOnError = 1;
int checkeSwitch = -1;  // "$CHECKE", read at the first check

struct TraceFrame {
    std::string name;
    long long start;  // milliseconds
};
std::vector<TraceFrame> traceStack;
int traceActive = 0;
std::string tracePath;

long long clockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int clampLevel(int level) { return level < 0 ? 0 : level > 3 ? 3 : level; }

// Lower layers hand over formatted texts; their arguments are data. Without
// an open protocol (start-up, tools that keep none) a hint or warning would
// reach no one, so it also goes to standard error (and the run's log).
void diagSink(int level, const std::string& text) {
    if (level < MSG_ERROR && !protIsOpen()) printStderr(level, visibleLines(text));
    msg_detail::report(level, htmlEscapeShown(text));
}

const bool sinkInstalled = (diag::setSink(&diagSink), true);

// An error's markup for the console, formatted as the page's line is but
// fitted so that its plain text (htmlText) has fewer than kTextCap bytes,
// however much the page's escapes widen it.
std::string consoleHtml(const std::string& fmt, const html_detail::Shown& shown) {
    const auto fit = [&](std::size_t cap) { return fmtc::fitted(cap, fmt.c_str(), shown.args(), shown.size()); };
    // Escaping widens a text at most six times ('"' is "&quot;").
    std::size_t lo = msg_detail::kTextCap, hi = 6 * msg_detail::kTextCap + fmt.size();
    std::string best = fit(hi);
    if (htmlText(best).size() < msg_detail::kTextCap) return best;
    // The widest cap whose plain text fits: the arguments shortened alike,
    // as the page's are.
    best = fit(lo);
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        std::string html = fit(mid);
        if (htmlText(html).size() < msg_detail::kTextCap) {
            lo = mid;
            best = std::move(html);
        } else {
            hi = mid;
        }
    }
    return best;
}

}  // namespace

namespace msg_detail {

void send(int level, const char* fmt, const fmtc::Arg* args, std::size_t n) {
    const std::string f = DD::expand(fmt ? fmt : "", 1024);
    const html_detail::Shown shown(html_detail::Shown::page, args, n);
    const std::string html = prot_detail::cut(fmtc::fitted(kTextCap, f.c_str(), shown.args(), n), kTextCap);
    if (level < MSG_ERROR) {
        report(level, html);
        return;
    }
    const std::string wide = consoleHtml(f, shown);
    report(level, html, &wide);
}

void report(int level, const std::string& html, const std::string* wide) {
    level = clampLevel(level);
    if (ProtCapture* kept = ProtCapture::keeper(level)) {
        const std::optional<std::string> w = wide ? std::optional<std::string>(*wide) : std::nullopt;
        kept->keep([level, html, w] { report(level, html, w ? &*w : nullptr); });
        if (level == MSG_ERROR && throwOnError) throw std::runtime_error("");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(prot_detail::writeMutex());
    int count = ++messageCounts[level];
    const char* word = classWords[level];
    // Looked up without storing a miss: a message before the dictionary is
    // loaded must not leave "[warning]" in front of the word loaded later.
    const std::string shown = DD::expand(std::string("@") + word + ";", 80);
    std::string label = prot_detail::cut(
        formatChecked("<span class=%s>%s %d</span>", word, shown, count), 80);
    int anchor = protTocEntry(label.c_str());
    if (level == MSG_ERROR) protBreak();
    protRaw("<span id=%d class=%s>%s %d: %s</span><br>\n", anchor, word, Html(shown), count,
            Html(html));
    if (level < MSG_ERROR) return;
    // A format longer than the cap leaves the page's cut text.
    std::string plain = wide ? htmlText(*wide) : std::string();
    const bool fits = wide && plain.size() < kTextCap;
    if (!fits) plain = htmlText(html);
    prot_detail::console(MSG_ERROR, true, plain, fits ? wide : &html);
    if (throwOnError) throw std::runtime_error("");
}

}  // namespace msg_detail

int messageCount(int level) { return messageCounts[clampLevel(level)]; }

void resetMessages() {
    for (int& c : messageCounts) c = 0;
    throwOnError = 1;
    shownOnConsole.clear();
    reportedKeys.clear();
}

bool firstReport(const std::string& key) { return reportedKeys.insert(key).second; }

bool firstOnConsole(const std::string& text) {
    if (shownOnConsole.size() >= 4096) shownOnConsole.clear();  // never grows without end
    return shownOnConsole.insert(text).second;
}

void setThrowOnError(int on) { throwOnError = on; }

void CHECKE(bool cond, const char* file, int line, const char* text) {
    if (checkeSwitch < 0) checkeSwitch = optionInt("$CHECKE", 0);
    if (checkeSwitch > 0) protLine(1, "%s = CHECKE %s: %d: %s", "T", file, line, text);
    if (!cond) message(MSG_ERROR, "%s: %d: %s", file, line, text);
}

double optionDouble(const char* name, double dflt) {
    double v = getOptionDouble(name, dflt);
    if (C.AUSGABE_PROTOKOLL >= 2 && hasOption(name))
        protLine(2, "<code>!option(%s %g)</code>", name, v);
    return v;
}

int optionInt(const char* name, int dflt) {
    return truncToInt(optionDouble(name, static_cast<double>(dflt)));
}

void traceInit(const char* root) {
    tracePush(root);
    traceActive = truncToInt(optionDouble("$STACK", 0)) > 0 ? 1 : 0;
}

void tracePush(const char* name) {
    traceStack.push_back({name ? name : "", clockMs()});
    tracePrint(true);
}

void tracePushPeriod(int n) { tracePush(("(" + std::to_string(n) + ")").c_str()); }

void tracePrint(bool push) {
    if (!traceActive) return;
    if (!traceStack.empty()) {
        tracePath.clear();
        for (const TraceFrame& f : traceStack) {
            tracePath += ' ';
            tracePath += f.name;
        }
        if (!push)
            tracePath += formatChecked(" %gs", static_cast<double>(clockMs() - traceStack.back().start) / 1000.0);
    }
    protRaw("<span class=%s>%s</span><br>\n", push ? "tracePush" : "tracePop", tracePath);
}

void traceClear() { traceStack.clear(); }

void traceReset() {
    traceStack.clear();
    tracePrint(true);
}

TraceScope::TraceScope(const char* name) {
    if (traceActive) tracePush(name);
}

TraceScope::TraceScope(int period) {
    if (traceActive) tracePushPeriod(period);
}

TraceScope::~TraceScope() {
    if (!traceActive) return;
    tracePrint(false);
    if (!traceStack.empty()) traceStack.pop_back();
}

void installMessageSink() {
    (void)sinkInstalled;
    diag::setSink(&diagSink);
}

void resetMessageState() {
    resetMessages();
    checkeSwitch = -1;
    traceStack.clear();
    traceActive = 0;
    tracePath.clear();
}
