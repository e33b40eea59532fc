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
// Why the model INI at path, not a regular file, is not read: "not found",
// "is a directory" for a folder, or "is not a regular file" for a FIFO, a
// pipe or a device.
const char* modelIniFault(const std::string& path);
