// Messages of the expression language with the line prefix of the current reader.
#include "expr/exprmsg.h"

#include <vector>

#include "base/visible.h"
#include "report/csv.h"

CsvReader* exprReader = nullptr;
ExprMessageHook exprMessageHook = nullptr;

std::size_t exprLineNumber() {
    return exprReader ? static_cast<std::size_t>(exprReader->lineNumber()) : 1;
}

std::string exprLineText() { return exprReader ? visibleText(exprReader->currentLine()) : std::string(); }

namespace {
std::vector<EvalLine> evalLines;  // outermost first
}  // namespace

EvalLineScope::EvalLineScope(std::string_view file, std::size_t line, std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    evalLines.push_back({visibleText(file), line, visibleText(text)});
}

// Drops the last entry whatever it is, so scopes must end in the reverse order of their
// construction.
EvalLineScope::~EvalLineScope() { evalLines.pop_back(); }

const EvalLine* exprEvalLine() { return evalLines.empty() ? nullptr : &evalLines.back(); }

std::string exprFileName() { return exprReader ? visibleText(exprReader->source) : std::string(); }
