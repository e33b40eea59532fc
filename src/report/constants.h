// Named constants: texts keyed by name, read from "constant.csv" (always ";"
// separated) and converted to numbers independently of the locale.
#pragma once
#include <string>
#include <unordered_map>

extern std::unordered_map<std::string, std::string> constantTable;

// readConstantCsv's result for a malformed line.
constexpr int kConstantsMalformed = -1;

// Where and why a read failed: a line that cannot be read by its number
// (from 1), its text and the reason; line 0 when the file could not be
// opened or closed.
struct ConstantsFault {
    unsigned long long line = 0;
    std::string text;
    std::string reason;
};

// Reads path into constantTable. Returns 0; the error number when the file
// cannot be opened, read or closed; kConstantsMalformed for a malformed line.
// On failure error (when given) says what failed, naming the file and, for a
// line that cannot be read, its number, its text (shortened) and the reason
// (readFaultText); fault (when given) holds the parts. Keys read before it
// stay. The caller decides.
int readConstantCsv(const char* path, std::string* error = nullptr, ConstantsFault* fault = nullptr);
// False after a read that failed, until a read of the file whole.
bool constantsReadWhole();

// Where the last read of the file set key: its line (from 1) and the line's
// text; line 0 for a key that no read set, or that was set since.
struct ConstantLine {
    unsigned long long line = 0;
    std::string text;
};
ConstantLine constantLine(const char* key);
// The value of key converted whole as getd and geti convert it, without a
// warning; false when it does not convert (an absent key among them).
bool constantNumber(const char* key, double& out);
bool constantNumber(const char* key, int& out);

// Getters insert a missing key with the empty text.
const char* getstr(const char* key);
double getd(const char* key);
int geti(const char* key);
void setstr(const char* key, const char* text);
// Stores the shortest text that converts back to exactly value.
void setd(const char* key, double value);
