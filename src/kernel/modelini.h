// The model INI "<data directory><version>.ini": the loader mkvers with its
// range and release checks, and the repair of a writable file while it is
// read (missing keys added, switches re-lettered, doubled keys, empty
// sections and unread keys removed; every change reported and written at once).
#pragma once
#include <map>
#include <stdexcept>
#include <string>

#include "base/visible.h"

#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"

// Section name -> key name -> value text; names in upper case.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// One load of the model INI: the file, its section map (null for a read-only
// file, which is only read) and the loader's error flag.
struct ModelIni {
    std::string dir;      // data directory, ends with its separator
    std::string version;  // version name
    IniSections* map = nullptr;
    int errorFlag = 0;
    bool writeProtected = false;  // a missing key is named: it cannot be added
    int backup = 0;  // 1 once "<file>.bak" holds the file as it was, -1 when it could not be kept

    std::string path() const { return visibleText(dir + version); }  // shown in messages
    std::string file() const { return dir + version + ".ini"; }
};

// Messages of the loader: into the protocol while it is open, else to the
// console (a run without forecast opens no protocol).
template <class... A>
void loaderMessage(int level, const char* fmt, const A&... a) {
    if (protIsOpen()) {
        message(level, fmt, a...);
        return;
    }
    std::string text = formatChecked(DD::expand(fmt, 4096).c_str(), a...);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    printConsole(level, false, "%s", text);
}

// A fault that fails the load: an error on the page, never thrown, so that
// the load reads on and names every fault. Without a protocol (a run
// without forecast, zrgem) a line on the console and in the log.
template <class... A>
void loaderError(const char* fmt, const A&... a) {
    if (!protIsOpen()) {
        protLine(0, fmt, a...);
        return;
    }
    try {
        message(MSG_ERROR, fmt, a...);
    } catch (const std::runtime_error&) {
        // thrown empty after the report while errors throw
    }
}

// The notice of a key added after the warning that it was missing: the same
// finding, so in the protocol a line of its own and not a second message
// (each added key counts once); without a protocol as loaderMessage.
template <class... A>
void loaderNotice(int level, const char* fmt, const A&... a) {
    if (!protIsOpen()) {
        loaderMessage(level, fmt, a...);
        return;
    }
    std::string text = formatChecked(DD::expand(fmt, 4096).c_str(), a...);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    protRaw("%s<br>\n", text);
}

// A whole number of the model INI: blanks around it are dropped; a double
// takes '.' or the locale's decimal character. False for anything else
// (a double may still be infinite or NaN: "inf", "nan").
bool parseIniInt(const std::string& text, int& out);
bool parseIniDouble(const std::string& text, double& out);
// A double as written into the model INI: "%.15g" with a '.' whatever the locale.
std::string iniDoubleText(double v);

// Fills sections from the file, reporting and mending empty sections and
// doubled keys. Null when the file does not read whole (reported with file,
// line and reason).
IniSections* iniLoadSections(ModelIni& m, IniSections& sections);
// The value held in the map, or null after a warning naming what is missing.
const std::string* iniFindValue(ModelIni& m, const char* section, const char* key);
void iniEraseKey(ModelIni& m, const char* section, const char* key);
// Writes section/key = value (null value: delete the key; null key: delete
// the section); a failed write is reported. True on success.
bool iniUpdate(ModelIni& m, const char* section, const char* key, const char* value);
// One repair of the file: before the first of a load the file is kept as it
// was in "<file>.bak" (replacing an older one; when that fails the file is
// left unchanged), then iniUpdate and the console line "<file>: <what>".
bool iniRepair(ModelIni& m, const char* section, const char* key, const char* value, const std::string& what);

// Typed readers: from the map when there is one (a missing key is added with
// its default), else from the file (a missing key gives the default, named
// in a warning when the file is write-protected). A value
// that is not a whole number is reported with section and key (a number
// beyond the type as too large or too small, or below the smallest double),
// sets the error flag and gives the default; so does a double that is not
// finite, and a text of more than 1023 bytes (named with the limit).
int iniReadInt(ModelIni& m, const char* section, const char* key, int dflt);
double iniReadDouble(ModelIni& m, const char* section, const char* key, double dflt);
void iniReadString(ModelIni& m, std::string& out, const char* section, const char* key,
                   const std::string& dflt);
// A module switch of section METHODE: its letter and a number; range-checked
// (error flag) whether the file is writable or not.
int readMethodeLetter(ModelIni& m, const char* key, const char* letter, int lower, int upper);
// Deletes every key still in the map, except in the sections CALLBACK0..2,
// NOTIZ and PYRAMID; returns the number deleted.
int iniRemoveObsolete(ModelIni& m);

// Loads the model INI of C.datenVerzeichnis + C.version into the state block:
// 0 when it exists, its release matches and every checked value is valid.
// readOnly: the file is only read, as a write-protected one is (missing keys
// give their defaults, named only when the file is write-protected; nothing
// is added, removed or kept in a ".bak"), and constant.csv that cannot be
// read is a warning. Otherwise it is an error naming file, line and reason.
// Every fault that fails the load is an error; the result is then 1.
// A model INI that does not read whole is never repaired: the load stops.
// A default the file lacks is taken from constant.csv only when it is a
// value its key could hold (else an error naming constant.csv, its line and
// the constant, and nothing is written); a bound from there is a number.
int mkvers(bool readOnly = false);
