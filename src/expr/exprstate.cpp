// The expression language's process-wide state and its reset.
#include "expr/exprstate.h"

#include "expr/compiler.h"
#include "expr/machine.h"
#include "expr/variables.h"

ExprState exprState;

void exprResetState() {
    releaseNewArrays(0);
    clearUserVariables();
    exprClearStrings();
    exprState = ExprState{};
}
