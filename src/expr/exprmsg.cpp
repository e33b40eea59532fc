// Messages of the expression language with the line prefix of the current reader.
#include "expr/exprmsg.h"

#include "base/visible.h"
#include "report/csv.h"

CsvReader* exprReader = nullptr;
ExprMessageHook exprMessageHook = nullptr;

std::size_t exprLineNumber() {
    return exprReader ? static_cast<std::size_t>(exprReader->lineNumber()) : 1;
}

std::string exprLineText() { return exprReader ? visibleText(exprReader->currentLine()) : std::string(); }

std::string exprFileName() { return exprReader ? visibleText(exprReader->source) : std::string(); }
