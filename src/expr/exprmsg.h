// Messages of the expression language. Texts that begin with "%zu: %s: "
// get the line number and the line text of the reader handed to the current
// compilation.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/format.h"
#include "report/message.h"

class CsvReader;

// Reader whose position every message reports; set by exprInit.
extern CsvReader* exprReader;

// Restores the reader that the expression language's messages name, also
// when an error unwinds.
struct ExprReaderScope {
    CsvReader* previous = exprReader;
    ExprReaderScope() = default;
    ExprReaderScope(const ExprReaderScope&) = delete;
    ExprReaderScope& operator=(const ExprReaderScope&) = delete;
    ~ExprReaderScope() { exprReader = previous; }
};

std::size_t exprLineNumber();
// The reader's current line as messages show it (visibleText).
std::string exprLineText();

// Tests only: when set, receives every message of the expression language
// (formatted) in place of the message sink.
using ExprMessageHook = void (*)(int level, const std::string& text);
extern ExprMessageHook exprMessageHook;

// Reports at the given level, without the position prefix.
template <class... A>
void exprReport(int level, const char* fmt, const A&... a) {
    if (exprMessageHook) {
        exprMessageHook(level, formatChecked(fmt, a...));
        return;
    }
    message(level, fmt, a...);
}

// The file of the reader as messages show it, "" when it names none.
std::string exprFileName();

// The line of a file that eval_file runs: while a scope holds it, every
// message of the expression language names it after the reader's position.
struct EvalLine {
    std::string file;  // as messages show it (visibleText)
    std::size_t line = 0;
    std::string text;  // the line as messages show it, without its line end
};
class EvalLineScope {
public:
    EvalLineScope(std::string_view file, std::size_t line, std::string_view text);
    ~EvalLineScope();
    EvalLineScope(const EvalLineScope&) = delete;
    EvalLineScope& operator=(const EvalLineScope&) = delete;
};
// The innermost line run by eval_file, or null.
const EvalLine* exprEvalLine();

// Reports fmt (which begins with "%zu: %s: ") with the reader's position,
// led by "<file>, Zeile " when the reader names its file, and followed by
// the place of the line that eval_file runs, if any.
template <class... A>
void exprWarn(int level, const char* fmt, const A&... a) {
    const std::string line = exprLineText();
    const std::string file = exprFileName();
    std::string f = file.empty() ? fmt : std::string("%s, Zeile ") + fmt;
    const EvalLine* in = exprEvalLine();
    constexpr std::string_view lead = "%zu: %s: ";
    const std::size_t at = f.find(lead);
    if (in && at != std::string::npos) {
        f.insert(at + lead.size(), "%s, Zeile %zu: %s: ");
        if (file.empty()) exprReport(level, f.c_str(), exprLineNumber(), line, in->file, in->line, in->text, a...);
        else exprReport(level, f.c_str(), file, exprLineNumber(), line, in->file, in->line, in->text, a...);
    } else if (file.empty()) {
        exprReport(level, fmt, exprLineNumber(), line.c_str(), a...);
    } else {
        exprReport(level, f.c_str(), file, exprLineNumber(), line.c_str(), a...);
    }
}

// Level-3 error with the reader's position; never returns, also when the
// message sink is set not to throw.
template <class... A>
[[noreturn]] void exprFail(const char* fmt, const A&... a) {
    exprWarn(3, fmt, a...);
    throw std::runtime_error("");
}

