// Messages by level, the assertion CHECKE, logged option getters and trace
// regions.
//
// message(level, fmt, ...): fmt may hold dictionary keys ("@key;"), expanded
// first; the result is checked against the arguments and formatted, with
// long text arguments shortened so that the text fits (formatFitted). Text
// arguments are HTML-escaped in the protocol line (pass markup as Html(..));
// the console shows that line's plain text (htmlText). Each message is counted per level,
// entered in the protocol's table of contents and written as a protocol line;
// an error (level 3) also goes to the console, "prot.tmp" and "log.htm", and
// then throws std::runtime_error("") while throwOnError is set.
#pragma once
#include <string>

#include "base/format.h"
#include "report/html.h"

enum MessageLevel : int { MSG_NONE = 0, MSG_HINT = 1, MSG_WARNING = 2, MSG_ERROR = 3 };

namespace msg_detail {
// A message text has fewer bytes.
constexpr std::size_t kTextCap = 1028;
// Formats and reports a message (the work of message, for every argument list).
void send(int level, const char* fmt, const fmtc::Arg* args, std::size_t n);
// Reports an already formatted message: html for the protocol; the console
// shows its plain text (htmlText), for an error that of wide where given.
void report(int level, const std::string& html, const std::string* wide = nullptr);
}  // namespace msg_detail

template <class... A>
void message(int level, const char* fmt, const A&... a) {
    const fmtc::Arg args[] = {html_detail::arg(a)..., fmtc::Arg{}};
    msg_detail::send(level, fmt, args, sizeof...(A));
}

// A task beside others keeps its messages in a ProtCapture (protocol.h).

int messageCount(int level);
// All counters to 0, throwOnError to 1, the texts and keys reported once forgotten.
void resetMessages();
// True the first time text is asked for since resetMessages: a warning
// repeated word for word (a table read every period) reaches the console once.
bool firstOnConsole(const std::string& text);
// True the first time key is asked for since resetMessages: a fault of one
// file is reported once per run, however often the run reads the file.
bool firstReport(const std::string& key);
void setThrowOnError(int on);

// The assertion: a false cond is the error "file: line: text". With the
// option "$CHECKE" above 0 (read at the first call) every check is logged.
void CHECKE(bool cond, const char* file, int line, const char* text);

// The option name, dflt when not set; echoed into the protocol when it is set
// and AUSGABE_PROTOKOLL is at least 2.
double optionDouble(const char* name, double dflt);
// optionDouble truncated toward zero.
int optionInt(const char* name, int dflt);

// Trace regions, written when "$STACK" was above 0 at traceInit.
void traceInit(const char* root);
void tracePush(const char* name);
void tracePushPeriod(int n);  // region "(n)"
void tracePrint(bool push);
void traceClear();  // removes all regions, writes nothing
void traceReset();  // removes all regions, then one push line

class TraceScope {
public:
    explicit TraceScope(const char* name);
    explicit TraceScope(int period);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
};

// Routes the lower layers' diag::report to message (also done at start-up).
void installMessageSink();

// Forgets counters, throwOnError, the "$CHECKE" switch and the trace state;
// for tests.
void resetMessageState();
