// Expression tests: every statement of a text compiled and run in turn.
#pragma once
#include <cstdint>
#include <vector>

#include "expr/compiler.h"
#include "expr/machine.h"

namespace exprtest {

// Compiles and runs every statement of text with p in the row context
// (ix, n, year); returns their results.
inline std::vector<double> runAll(ExprParser& p, const char* text, const std::int64_t* ix = nullptr, int n = 0,
                                  int year = 0) {
    std::vector<double> out;
    const char* at = text;
    do {
        at = exprCompile(&p, at);
        out.push_back(exprRun(&p, ix, n, year));
    } while (*at != '\0');
    return out;
}

}  // namespace exprtest
