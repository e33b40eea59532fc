// Data and control built-ins: reader settings, options, constants, environment, eval, gem.
#include "expr/builtins_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "expr/compiler.h"
#include "expr/exprmsg.h"
#include "expr/machine.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/nxxf4.h"
#include "model/options.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "report/constants.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Only the pointer goes on the stack, so s must outlive the value; StkConstant interns its text
// first for this reason.
void pushStr(const char* s) {
    StkValue v;
    v.type = STR;
    v.payload.str = s;
    pushValue(v);
}

// Number of eval_file calls now running, one inside the other.
int evalFileDepth = 0;
// Nesting of evalText; a text that evaluates itself again stops there.
int evalDepth = 0;
constexpr int EVAL_DEPTH_MAX = 64;

// Undoes the count on each way out of the scope, an exception included. Copying is barred because
// a copy would count down twice.
struct DepthGuard {
    DepthGuard() { ++evalFileDepth; }
    ~DepthGuard() { --evalFileDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// unique_ptr calls this for a non-null handle only, so fclose gets no null.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Compares whole components between slashes: "a/../b" is refused, while "a..b" and "..." pass.
bool isPlainDataName(const char* name) {
    if (!name || name[0] == '/') return false;
    const char* p = name;
    for (;;) {
        const char* slash = std::strchr(p, '/');
        const std::size_t len = slash ? static_cast<std::size_t>(slash - p) : std::strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!slash) return true;
        p = slash + 1;
    }
}

// Reader settings.

void StkCheckUndef() {
    popArgCount("check_undef", 1, 1);
    C.checkUndef = truncToInt(pop());
}

void StkCheckTrailingDelimiter() {
    popArgCount("check_trailing_delimiter", 1, 1);
    C.checkTrailingDelimiter = truncToInt(pop());
}

void StkExpand() {
    popArgCount("expand", 1, 1);
    const int n = truncToInt(pop());
    C.expandOption = n;
    C.expandCopy = n;
}

// The pre tags are written only when the level leaves or reaches 0: going 0, 2, 1, 0 opens one
// block at the first step and closes it at the last. The old level must be read before it is
// overwritten.
void StkList() {
    popArgCount("list", 1, 1);
    const int m = truncToInt(pop());
    const int old = C.listLevel;
    if (old == 0 && m > 0)
        protPrint(1, "<pre>");
    else if (old > 0 && m == 0)
        protPrint(1, "</pre>");
    C.listLevel = m;
}

// The range test is negated so that NaN is refused as well. cut(3) sets a unit of 1000 and cut(0)
// a unit of 1, with which StkGem looks codes up through findGKZ instead of the list.
void StkCut() {
    popArgCount("cut", 1, 1);
    const double n = pop();
    // The readers divide area codes by the unit: it must be a whole power of
    // ten from 1 to 10^18.
    if (!(n >= 0 && n <= 18)) exprFail("%zu: %s: cut(%g): count outside 0 .. 18", n);
    C.cutUnit = static_cast<std::int64_t>(std::pow(10.0, n));
}

// Options.

void StkOption() {
    const int n = popArgCount("option", 1, 2);
    if (n == 1) {
        const StkValue v = popTop();
        if (v.type == VAR) pushNum(getOptionDouble(v.payload.str, 0));
        return;
    }
    const double value = popAny(NUM).num;
    const char* name = popAny(VAR).str;
    // Checked before setOption, so a refused value leaves the option as it was.
    if (const std::string fault = optionFault(name, value); !fault.empty()) exprFail("%zu: %s: %s", fault);
    setOption(name, value);
}

void StkGetopt() {
    const int n = popArgCount("getopt", 1, 2);
    // The default comes off first because it is the last argument. It is cut to a whole number
    // below: 2.7 becomes 2.
    const double dflt = n == 2 ? pop() : 0.0;
    const char* name = popAny(STR).str;
    // The level is held at 0 so that optionInt writes no echo line.
    struct LevelGuard {
        // The member initializer saves the level before it is set to 0, and the destructor
        // restores it even if the lookup leaves by an exception.
        int saved = C.AUSGABE_PROTOKOLL;
        ~LevelGuard() { C.AUSGABE_PROTOKOLL = saved; }
    } guard;
    C.AUSGABE_PROTOKOLL = 0;
    const int result = optionInt(name, truncToInt(dflt));
    pushNum(result);
}

// Named constants.

void StkConstant() {
    const int n = popArgCount("constant", 1, 2);
    if (n == 1) {
        const StkValue v = popTop();
        // The kind of the name picks the table: a quoted name reads a text constant, a $name a
        // number. The text is interned because the stack keeps only a pointer.
        if (v.type == STR)
            pushStr(exprInternString(getstr(v.payload.str)));
        else if (v.type == VAR)
            pushNum(getd(v.payload.str + 1));
        return;
    }
    const StkValue v = popTop();
    const char* name = popAny(VAR).str;
    // For writing, the type of the value decides instead, and the name is a $name in both cases; +
    // 1 skips the '$'.
    if (v.type == STR)
        setstr(name + 1, v.payload.str);
    else if (v.type == NUM || v.type == ID)
        setd(name + 1, v.payload.num);
    else
        exprReport(2, "syntax error\n");
}

// Environment.

void StkGetenv() {
    // The default applies only when the variable is unset. A set variable goes through strtod, so
    // "12abc" gives 12 and text without a leading number gives 0.
    const int n = popArgCount("getenv", 1, 2);
    const double dflt = n == 2 ? pop() : 0.0;
    const char* name = popAny(STR).str;
    const char* text = std::getenv(name);
    pushNum(text ? std::strtod(text, nullptr) : dflt);
}

// Evaluation of text.

void evalText(const char* text) {
    // Tested before the guard counts up, so 64 nested texts run and the 65th is refused.
    if (evalDepth >= EVAL_DEPTH_MAX)
        exprFail("%zu: %s: eval('%s'): nested deeper than %d texts", visibleInQuotes(text, '\''), EVAL_DEPTH_MAX);
    struct Guard {
        Guard() { ++evalDepth; }
        ~Guard() { --evalDepth; }
    } depth;
    // The parser keeps pointers into the text between statements; the copy keeps them valid
    // whatever a running statement does to the caller's buffer.
    const std::string copy(text);
    // Each call has its own parser, so an eval inside a running statement does not overwrite the
    // code being run. Passing exprReader back in leaves the current reader in place.
    ExprParser p;
    exprInit(&p, exprReader);
    const char* at = copy.c_str();
    // Each statement runs before the next is compiled, since names are resolved during compilation
    // and may depend on what an earlier statement set. An empty text pushes nothing.
    while (*at != '\0') {
        const char* next = exprCompile(&p, at);
        const double result = exprRun(&p, nullptr, 0, 0);
        if (protLevel(1) && C.listLevel > 1) {
            protPrint(1, "&gt;     ");
            exprDump(&p);
            protPrint(1, "\n");
        }
        pushNum(result);
        at = next;
    }
}

void StkEval() {
    popArgCount("eval", 1, 1);
    evalText(popAny(STR).str);
}

namespace {

// Runs the directive lines of f, each named by the messages of its run. A
// read error or a NUL byte in a directive stops the run at that line.
void evalFileLines(std::FILE* f, const std::string& path) {
    // A line is read whole, however long: a part of it is no line of its own.
    char part[1024];
    std::string line;
    for (std::size_t lineNo = 1;; ++lineNo) {
        std::size_t n;
        do {
            // Cleared before each read so that a non-zero value belongs to that read; if it is
            // still 0 after a failure, EIO stands in.
            errno = 0;
            n = readTextLine(part, sizeof part, f);
            line.append(part, n);
        } while (n > 0 && line.back() != '\n' && !std::feof(f) && !std::ferror(f));
        // No byte is read after a line that could not be put back either.
        const bool failed = std::ferror(f) || (n == 0 && !std::feof(f));
        // Nothing read and no failure is the normal end. A last line without a newline is still
        // handled, and the round after it returns here.
        if (line.empty() && !failed) return;
        if (failed) {
            const std::string reason = std::string("read error: ") + std::strerror(errno ? errno : EIO);
            exprFail("%zu: %s: %s", readFaultText(path, lineNo, line, reason));
        }
        const EvalLineScope place(path, lineNo, line);
        // Only lines that begin with exactly "#!" are run; any other is passed over.
        if (line.compare(0, 2, "#!") == 0) {
            // evalText takes a C string, so a NUL would cut the directive short without notice.
            if (line.find('\0') != std::string::npos)
                exprFail("%zu: %s: NUL byte in the line");
            evalText(line.c_str() + 2);
        }
        // The reads append, so the line must be emptied before the next round.
        line.clear();
    }
}

}  // namespace

void StkEvalFile() {
    popArgCount("eval_file", 1, 1);
    const char* name = popAny(STR).str;
    if (!isPlainDataName(name))
        exprFail("%zu: %s: eval_file('%s'): the file must lie in the data directory", visibleInQuotes(name, '\''));
    if (evalFileDepth >= EVAL_FILE_DEPTH_MAX)
        exprFail("%zu: %s: eval_file('%s'): nested deeper than %d files", visibleInQuotes(name, '\''),
                 EVAL_FILE_DEPTH_MAX);
    // Lives until the handler returns, so files opened by directives of this one count on top of
    // it.
    DepthGuard depth;
    // Nothing is put between directory and name, so datenVerzeichnis must already end with a
    // separator.
    const std::string path = C.datenVerzeichnis + name + ".txt";
    // Read again at every run of the expression: a FIFO's bytes are kept.
    std::unique_ptr<std::FILE, FileCloser> f(os::openInput(path));
    if (!f) {
        // Saved at once, because building the message may change errno.
        const int err = errno;
        exprFail("%zu: %s: eval_file('%s'): open %s: %s\n", visibleInQuotes(name, '\''), visibleText(path),
                 os::inputErrorText(err));
    }
    // A byte-order mark would hide a directive on the first line.
    const int bom = skipUtf8Bom(f.get());
    if (bom < 0)
        exprFail("%zu: %s: eval_file('%s'): read %s: %s\n", visibleInQuotes(name, '\''), visibleText(path),
                 std::strerror(errno ? errno : EIO));
    // Looked for only when no UTF-8 mark was skipped, as a file starts with one or the other.
    if (bom == 0 && startsWithUtf16Bom(f.get()))
        exprFail("%zu: %s: eval_file('%s'): %s: the file is UTF-16 (byte-order mark), not UTF-8",
                 visibleInQuotes(name, '\''), visibleText(path));
    evalFileLines(f.get(), path);
}

// Population of an area.

void StkGem() {
    const double count = pop();
    if (count != 0 && count != 1) exprFail("%zu: %s: zu viele (2) Parameter");
    if (count == 0) {
        if (!exprState.indices || exprState.indexCount < 2)
            exprFail("%zu: %s: gem() needs a table row with an area index in its second column");
        // The row's area index counts from 1, the population from 0: an index of 5 reads area 4.
        // The range is checked before the value is narrowed to int.
        const std::int64_t area = exprState.indices[1] - 1;
        pushNum(area < 0 || area > INT32_MAX ? 0.0 : sumNXXF4Gem(C.BGEM, static_cast<int>(area)));
        return;
    }
    const std::int64_t code = truncInt64(pop());
    int area = -1;
    // With a unit above 1, the area is the position of the code in gemGKZListe, which must be
    // sorted in ascending order for the binary search.
    if (C.cutUnit > 1) {
        const auto& list = C.gemGKZListe;
        auto it = std::lower_bound(list.begin(), list.end(), code);
        // lower_bound stops at the first entry not below the code, so equality must be checked: in
        // 1000, 3000, 5000 the code 3000 gives area 1, while 2000 also stops at 3000 and stays
        // unknown.
        if (it != list.end() && *it == code) area = static_cast<int>(it - list.begin());
    } else if (auto rec = findGKZ(code)) {
        area = *rec;
    }
    // An unknown code is no error: it warns and counts as a population of 0.
    if (area < 0) {
        exprWarn(2, "%zu: %s: unbekanntes Gebietskennzeichen %zd", code);
        pushNum(0);
        return;
    }
    pushNum(sumNXXF4Gem(C.BGEM, area));
}
