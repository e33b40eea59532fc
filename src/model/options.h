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
// Calls fn per entry in byte order of the names; returns the entry count.
std::size_t forEachOption(const std::function<void(const char* name, double value)>& fn);
std::size_t optionCount();

// Tests only: an empty table.
void clearOptionsForTest();

