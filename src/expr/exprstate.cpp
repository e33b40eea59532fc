// The expression language's process-wide state and its reset.
#include "expr/exprstate.h"

#include "expr/compiler.h"
#include "expr/variables.h"

ExprState exprState;

void exprResetState() {
    clearUserVariables();
    exprClearStrings();
    exprState = ExprState{};
}
