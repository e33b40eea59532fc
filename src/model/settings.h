// Data directory, model name, output formats and log switch of the
// application INI, copied into the state block C.
#pragma once
#include <string>

// Directory and Version only while C.directoryRoh / C.versionRoh are empty;
// the texts as used, the formats and the log switch on every call.
void readAppIniDefaults();
// out := the key's value (at most 1023 bytes), dflt when missing.
void appIniAssign(const std::string& section, const std::string& key, const std::string& dflt,
                  std::string& out);
// Only when out is empty: out := the key's value, empty when missing.
void appIniAssignIfEmpty(const std::string& section, const std::string& key, std::string& out);
// Where a tool without a model name looked for one: "application INI <path>
// not found", or "no [DEFAULTS] Version in <path>" when that file exists.
std::string modelNameSource();
// The model INI at path as tool finds it before reading it: empty for a
// regular file (a read that fails names its reason), else the line that
// stops the tool: "<tool>: model INI <path> not found" when nothing is there,
// "... is a directory", "... is not a regular file" (a FIFO, a pipe, a
// device), and for a path there but refused (a link loop, a folder that may
// not be entered) "Error: <path>: <reason>", as the INI reader names it.
std::string modelIniStop(const char* tool, const std::string& path);
