// Checks of the module-switch combination: the assertion with its condition
// text, followed by one plain line that names the switches in conflict.
#pragma once
#include <string>
#include <vector>

// The plain line for a condition that failed under a context that holds.
// Both are texts of terms joined by "&&": an atom "_(K_1)" (switch K has
// the value 1) or "C.NTYA == 1" (a model size), or "!(atom && ...)" (not
// all together). The line names the context's switches, the atoms of the
// condition that do not hold (with the model's values) and every negated
// combination that does.
std::string moduleConflict(const char* context, const char* condition);

// CHECKE(cond, "rkini", line, condition); when cond is false the line of
// moduleConflict follows the error, in the protocol and on the console.
void checkModules(bool cond, int line, const char* context, const char* condition);

// CHECKE(false, source, line, condition), then the plain line (when not
// empty) in the protocol and on the console, also when the error throws.
void refuseModules(const char* source, int line, const char* condition, const std::string& plain);

// A switch as the model INI names it: "ANPASSUNG_ZUZUG=B1"; without the
// value, the model's.
std::string switchText(char letter, int value);
std::string switchText(char letter);

// "a", "a und b", "a, b und c".
std::string andList(const std::vector<std::string>& items);
