// Stack machine of the expression language and the calling convention of
// the built-ins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "expr/exprstate.h"
#include "expr/value.h"

// Runs p->code with the given row context (indices: EXPR_ROW_CONTEXT_SIZE
// slots, or null) and returns its result (positive
// infinity when it leaves no value). The outer row context is restored when
// the run returns or fails.
double exprRun(ExprParser* p, const std::int64_t* indices, int nIndices, int hasYear);

// Removes the top value and returns it as a number (NUM or ID); any other
// type is an error.
double pop();
// Removes the top value whatever its type.
StkValue popTop();
// Removes the top value; a type other than `type` is an error.
StkPayload popAny(std::uint16_t type);
void pushNum(double v);
// Pushes any value (a built-in's result that is no number).
void pushValue(StkValue v);
void checkArgCount(const char* name, double min, double count, double max);
// Pops a built-in's argument count and checks it against the bounds.
int popArgCount(const char* name, double min, double max);

// The items of p->code, each with a leading blank.
std::string exprDumpText(const ExprParser* p);
// Writes exprDumpText to the protocol.
void exprDump(const ExprParser* p);
