// Named constants: texts keyed by name, read from "constant.csv" (always ";"
// separated) and converted to numbers independently of the locale.
#pragma once
#include <string>
#include <unordered_map>

extern std::unordered_map<std::string, std::string> constantTable;

// Reads path into constantTable. Returns 0, or the error number when the file
// cannot be opened or read. A malformed file or a failed close is reported and
// ends the process with exit code 1.
int readConstantCsv(const char* path);

// Getters insert a missing key with the empty text.
const char* getstr(const char* key);
double getd(const char* key);
int geti(const char* key);
void setstr(const char* key, const char* text);
// Stores the shortest text that converts back to exactly value.
void setd(const char* key, double value);
