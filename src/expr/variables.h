// Variables of the expression language: built-in variables bound to the
// state block, user variables defined by let, and the '$NAME' and
// 'irand(a b)' notations of index cells.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "expr/value.h"

struct VarEntry {
    std::string name;
    double (*getter)(void* address);
    void* address;  // into C; null for getters that read nothing through it
};

// The 59 built-in variables; built on first use and never changed.
const std::unordered_map<std::string, VarEntry>& builtinVariables();

// Looks name up among the user and then the built-in variables. Found: sets
// *value and *type (NUM for every built-in) and returns 0; else returns 1.
int resolveVariable(const char* name, StkPayload* value, std::uint16_t* type);
// Stores {type, payload} under name (an array value replaced by another is
// released); returns 0.
int setUserVariable(const char* name, StkPayload payload, std::uint16_t type);
// Releases every array value and empties exprState.userVariables.
void clearUserVariables();

// text points at "$" in an index cell: the name ("$" and letters) is resolved
// and its value returned truncated toward zero; *end is set behind the name.
// Empty when no number goes by that name; the caller reports it.
std::optional<int> parseInputVariable(const char* text, const char** end);
// text points at a letter in an index cell: accepts 'irand(a b)' with
// 0 <= a, b <= 65535, sets the index-expanded flag and returns a * 65536 + b.
// Empty for anything else; the caller reports it.
std::optional<std::uint32_t> parseInputFunction(const char* text, const char** end);

bool isIndexExpanded();
void setIndexExpanded();
void resetIndexExpanded();

double varGetInt(void* address);
double varGetDouble(void* address);
