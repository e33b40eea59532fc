// The process-wide state of the expression language in one object with one
// reset: the value stack, the row context of the running expression, the
// string pool of the compiler, the user variables and the index-expanded flag.
// Used on the main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "expr/value.h"

// A row context holds the index values of the row from slot 0 and the data
// year at EXPR_YEAR_SLOT (the table reader fills it; ix(1) reads it when the
// table has a year column).
constexpr int EXPR_YEAR_SLOT = 6;
constexpr int EXPR_ROW_CONTEXT_SIZE = EXPR_YEAR_SLOT + 1;

struct ExprState {
    // The value stack; its top is the last element.
    std::vector<StkValue> valueStack;
    // Lowest stack height the running expression may pop to; a nested run
    // never takes its outer run's operands.
    std::size_t stackFloor = 0;
    // Row context of the running expression (null and zeros outside a row).
    const std::int64_t* indices = nullptr;
    int indexCount = 0;
    int hasYear = 0;
    // Strings created by the compiler; released by exprClearStrings, and at
    // the end of the process those that a read ended by an error left behind.
    std::vector<std::unique_ptr<char[]>> stringPool;
    // User variables by name ("$" included); types NUM, STR, ARR1 .. ARR5.
    // Array values are owned by the map.
    std::unordered_map<std::string, StkValue> userVariables;
    // Arrays that built-ins made during a running expression and that no
    // variable holds yet (see pushNewArray), oldest first.
    std::vector<StkValue> newArrays;
    // Set when an index cell used 'irand(a b)'.
    bool indexExpanded = false;
};

extern ExprState exprState;

// Releases the pooled strings, the new arrays and the user variables'
// arrays and puts every member back to its start value.
void exprResetState();
