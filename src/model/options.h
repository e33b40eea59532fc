// Named numeric options ("$NAME" -> value), set by the expression language's
// option built-in and read, each with its default, by the steps that use them.
// Written on the main thread only; reads may come from parallel loop bodies.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>

using OptionTable = std::map<std::string, double, std::less<>>;
extern OptionTable optionTable;

void setOption(const char* name, double value);
double getOptionDouble(const char* name, double dflt);
// The value truncated toward zero, or dflt when absent.
int getOptionInt(const char* name, int dflt);
bool hasOption(const char* name);
// Why value cannot be set as the option name, or "" when it can.
// "$MONTE_CARLO" takes 0 (a deterministic run), 1 (a seed drawn) and the seeds
// 2 to 2147483647, a fraction cut off: a negative number, no number or one
// beyond would run with a seed other than the one it names.
std::string optionFault(const char* name, double value);
// Calls fn per entry in byte order of the names; returns the entry count.
std::size_t forEachOption(const std::function<void(const char* name, double value)>& fn);
std::size_t optionCount();

// Tests only: an empty table.
void clearOptionsForTest();

