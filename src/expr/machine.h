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
// infinity when it leaves no value). When the run returns or fails, the outer
// row context is restored and the value stack and the new arrays are as the
// run found them.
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
// Pushes an array that a built-in made and no variable holds. The run
// releases it when it ends, well or with an error, unless takeNewArray took
// it over before.
void pushNewArray(StkValue v);
// True when arr was pushed by pushNewArray and not yet released: it is then
// the caller's to keep (let hands it to a variable).
bool takeNewArray(const void* arr);
// Releases the new arrays beyond the first `keep`.
void releaseNewArrays(std::size_t keep);
void checkArgCount(const char* name, double min, double count, double max);
// Pops a built-in's argument count and checks it against the bounds.
int popArgCount(const char* name, double min, double max);

// The items of p->code, each with a leading blank.
std::string exprDumpText(const ExprParser* p);
// Writes exprDumpText to the protocol.
void exprDump(const ExprParser* p);
