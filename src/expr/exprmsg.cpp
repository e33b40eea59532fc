// Messages of the expression language with the line prefix of the current reader.
#include "expr/exprmsg.h"

#include "report/csv.h"

CsvReader* exprReader = nullptr;
ExprMessageHook exprMessageHook = nullptr;

std::size_t exprLineNumber() {
    return exprReader ? static_cast<std::size_t>(exprReader->lineNumber()) : 1;
}

std::string exprLineText() { return exprReader ? exprReader->currentLine() : std::string(); }

const std::string& exprFileName() {
    static const std::string none;
    return exprReader ? exprReader->source : none;
}
