// The model-INI loader mkvers with its checks and the repair of a writable file.
#include "kernel/modelini.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>
#include <vector>

#include <locale.h>

#include "base/appini.h"
#include "base/ini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/constants.h"
#include "report/csv.h"

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A name the INI engine can rewrite so that it reads back as itself.
bool rewritable(const std::string& name) {
    return name.find('\0') == std::string::npos && ini::File::writableName(name);
}

// Read-only files: the whole value or nothing when the key is missing.
bool readFileValue(const ModelIni& m, const char* section, const char* key, std::string& out) {
    static const char missing[] = "\x7f\x01";
    std::string value = ini::getString(m.file(), section, key, missing);
    if (value == missing) return false;
    out = std::move(value);
    return true;
}

// A key missing from a write-protected file cannot be added: a warning names
// it and the default the run takes, on the console too, as a repair is.
void missingReadOnly(const ModelIni& m, const char* section, const char* key, const std::string& dflt) {
    if (!m.writeProtected) return;
    loaderMessage(MSG_WARNING, "%s.ini [%s] missing key %s; the file is write-protected, the run takes %s=%s",
                  m.path(), section, key, key, dflt);
    if (protIsOpen())
        printConsole(MSG_WARNING, false, "%s: [%s] %s missing, not added (write-protected): %s=%s taken", visibleText(m.file()),
                     section, key, key, dflt);
}

void notANumber(ModelIni& m, const char* section, const char* key, const std::string& text,
                const std::string& what) {
    loaderError("%s.ini [%s] %s=%s: %s", m.path(), section, key, visibleText(text), what);
    m.errorFlag = 1;
}

// The upper bound of a key that has none.
constexpr double kNoBound = HUGE_VAL;

// A range error of rows with a range: reported, the value stays.
void checkRange(ModelIni& m, const char* key, double v, double lo, double hi) {
    if (v >= lo && v <= hi) return;
    loaderError("%s.ini: @mkvers_invalidFloat;", m.path(), v, key, lo, hi);
    m.errorFlag = 1;
}

// Number formats of section LA are printf formats of one double.
void checkNumberFormat(ModelIni& m, const char* key, const std::string& fmt) {
    if (isPrintfFloatFormat(fmt)) return;
    loaderError("%s.ini [LA] %s=%s: invalid number format", m.path(), key, visibleText(fmt));
    m.errorFlag = 1;
}

int currentYear() {
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    return tmv.tm_year + 1900;
}

// A number that uses the whole text, an optional '+' first.
template <class T>
bool parseWhole(const std::string& s, T& out) {
    const char* b = s.c_str();
    if (*b == '+') ++b;
    const char* e = s.c_str() + s.size();
    if (b == e) return false;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// The text parseWhole reads for a double: without blanks, the locale's
// decimal character as '.'.
std::string doubleText(const std::string& text) {
    std::string s = trimmed(text);
    const char* dp = std::localeconv()->decimal_point;
    if (dp && dp[0] && dp[0] != '.' && !dp[1])
        for (char& c : s)
            if (c == dp[0]) c = '.';
    return s;
}

// Why parseWhole refused s, a text of a number of type T that its key takes
// within [lo, hi]: a number beyond the type is too large or too small for
// the key, or (a double) nearer to 0 than the smallest double; "not a
// number" otherwise.
template <class T>
std::string whyRefused(const std::string& s, const char* key, double lo, double hi) {
    const char* b = s.c_str() + (s[0] == '+');
    const char* e = s.c_str() + s.size();
    T v{};
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc::result_out_of_range || r.ptr != e) return "not a number";
    constexpr double least = std::numeric_limits<T>::lowest(), most = std::numeric_limits<T>::max();
    if constexpr (std::is_floating_point_v<T>) {
        static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
        if (std::fabs(strtod_l(s.c_str(), nullptr, c)) < 1)
            return formatChecked("below the smallest double (%.15g), it would read as 0",
                                 std::numeric_limits<double>::denorm_min());
    }
    return formatChecked("too %s for %s (%.15g .. %.15g)", *b == '-' ? "small" : "large", key, std::max(lo, least),
                         std::min(hi, most));
}

}  // namespace

bool parseIniInt(const std::string& text, int& out) { return parseWhole(trimmed(text), out); }

bool parseIniDouble(const std::string& text, double& out) { return parseWhole(doubleText(text), out); }

std::string iniDoubleText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

bool iniUpdate(ModelIni& m, const char* section, const char* key, const char* value) {
    errno = 0;
    if (os::iniPutString(section, key, value, m.dir, m.version)) return true;
    const char* why = errno ? std::strerror(errno) : "the file cannot be written";
    loaderMessage(MSG_WARNING, "update %s [%s] %s=%s: %s", m.path(), section, key ? key : "",
                  value ? value : "", why);
    return false;
}

namespace {

// The file as it was, kept once per load before its first change.
bool keepBackup(ModelIni& m) {
    if (m.backup != 0) return m.backup > 0;
    const std::string bak = m.file() + ".bak";
    // A copy of part of the file is no backup: a file that does not read
    // whole keeps none. A whole one gives back its bytes as they were.
    ini::File f;
    if (!f.load(m.file())) {
        const std::string why = f.faultText(m.file());
        loaderMessage(MSG_WARNING, "%s; the file is not repaired", why);
        printConsole(MSG_WARNING, false, "%s; the file is not repaired", why);
        m.backup = -1;
        return false;
    }
    errno = 0;
    if (!os::replaceFile(bak, f.text())) {
        const char* why = std::strerror(errno ? errno : EIO);
        loaderMessage(MSG_WARNING, "%s: %s: %s; the file is not repaired", visibleText(bak), why, visibleText(m.file()));
        printConsole(MSG_WARNING, false, "%s: %s: %s is not repaired", visibleText(bak), why, visibleText(m.file()));
        m.backup = -1;
        return false;
    }
    m.backup = 1;
    return true;
}

}  // namespace

bool iniRepair(ModelIni& m, const char* section, const char* key, const char* value, const std::string& what) {
    if (!keepBackup(m) || !iniUpdate(m, section, key, value)) return false;
    printConsole(MSG_WARNING, false, "%s: %s", visibleText(m.file()), what);
    return true;
}

namespace {

// A fault of a file the load reads (the model INI, constant.csv): at a line
// (from 1) on the page in the one wording of a read fault, with its reason
// whole; else why, an error as loaderError and a warning as loaderMessage
// give it. An error is not thrown: the caller ends the load.
void loadFault(int level, const std::string& path, unsigned long long line, const std::string& text,
               const std::string& reason, const std::string& why) {
    try {
        if (protIsOpen() && line > 0) reportReadFault(level, path, line, text, reason);
        else if (level == MSG_ERROR) loaderError("%s", why);
        else loaderMessage(level, "%s", why);
    } catch (const std::runtime_error&) {
        // thrown empty after the report while errors throw
    }
}

// The file read whole into f; false after the error naming its line and reason.
bool loadWhole(ModelIni& m, ini::File& f) {
    if (f.load(m.file())) return true;
    const ini::File::Fault& at = f.fault();
    loadFault(MSG_ERROR, m.file(), at.line, at.text, at.reason, f.faultText(m.file()));
    return false;
}

}  // namespace

IniSections* iniLoadSections(ModelIni& m, IniSections& sections) {
    ini::File f;
    if (!loadWhole(m, f)) return nullptr;
    for (const std::string& name : f.sections()) {
        const std::string S = upper(name);
        if (!rewritable(name)) {
            loaderMessage(MSG_WARNING, "%s.ini: section name [%s] cannot be rewritten; the section is left as it is",
                          m.path(), visibleText(S));
            continue;
        }
        auto entries = f.entries(name);
        if (entries.empty()) {
            loaderMessage(MSG_HINT, "%s[%s] obsolete empty section removed", m.path(), visibleText(S));
            iniRepair(m, name.c_str(), nullptr, nullptr, "[" + visibleText(S) + "] removed (empty section)");
            continue;
        }
        auto& keys = sections[S];
        for (const auto& [rawKey, value] : entries) {
            const std::string K = upper(rawKey);
            if (!rewritable(rawKey)) {
                loaderMessage(MSG_WARNING, "%s.ini: key name [%s]%s cannot be rewritten; the key is left as it is",
                              m.path(), visibleText(S), visibleText(K));
                continue;
            }
            auto it = keys.find(K);
            if (it == keys.end()) {
                keys.emplace(K, value);
                continue;
            }
            const std::string shownS = visibleText(S), shownK = visibleText(K);
            const std::string shownValue = visibleText(value);
            loaderMessage(MSG_HINT, "delete %s double entry [%s]%s=%s %s=%s", m.path(), shownS, shownK,
                          visibleText(it->second), shownK, shownValue);
            if (iniRepair(m, S.c_str(), K.c_str(), nullptr, shownK + "=" + shownValue + " removed (double entry)"))
                iniUpdate(m, S.c_str(), K.c_str(), it->second.c_str());
        }
    }
    return &sections;
}

const std::string* iniFindValue(ModelIni& m, const char* section, const char* key) {
    auto s = m.map->find(upper(section));
    if (s == m.map->end()) {
        loaderMessage(MSG_WARNING, "%s missing [%s] and key %s", m.path(), section, key);
        return nullptr;
    }
    auto k = s->second.find(upper(key));
    if (k == s->second.end()) {
        loaderMessage(MSG_WARNING, "%s.ini [%s] missing key %s", m.path(), section, key);
        return nullptr;
    }
    return &k->second;
}

void iniEraseKey(ModelIni& m, const char* section, const char* key) {
    auto s = m.map->find(upper(section));
    if (s != m.map->end()) s->second.erase(upper(key));
}

namespace {

// The typed readers with the range of their key, named when a value is a
// number beyond the type.
int readIntKey(ModelIni& m, const char* section, const char* key, int dflt, double lo, double hi) {
    std::string text;
    if (m.map) {
        const std::string* v = iniFindValue(m, section, key);
        if (!v) {
            loaderNotice(MSG_WARNING, "%s=%d added missing in %s.ini\n", key, dflt, m.path());
            const std::string text = std::to_string(dflt);
            iniRepair(m, section, key, text.c_str(), std::string(key) + "=" + text + " added (default)");
            return dflt;
        }
        text = *v;
        iniEraseKey(m, section, key);
    } else if (!readFileValue(m, section, key, text)) {
        missingReadOnly(m, section, key, std::to_string(dflt));
        return dflt;
    }
    int value = 0;
    if (parseIniInt(text, value)) return value;
    notANumber(m, section, key, text, whyRefused<int>(trimmed(text), key, lo, hi));
    return dflt;
}

double readDoubleKey(ModelIni& m, const char* section, const char* key, double dflt, double lo, double hi) {
    std::string text;
    if (m.map) {
        const std::string* v = iniFindValue(m, section, key);
        if (!v) {
            loaderNotice(MSG_WARNING, "%s=%.15g added missing in %s.ini\n", key, dflt, m.path());
            const std::string text = iniDoubleText(dflt);
            iniRepair(m, section, key, text.c_str(), std::string(key) + "=" + text + " added (default)");
            return dflt;
        }
        text = *v;
        iniEraseKey(m, section, key);
    } else if (!readFileValue(m, section, key, text)) {
        // The default as the platform hands it back: six significant digits.
        double rounded = dflt;
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, dflt, std::chars_format::general, 6);
        std::from_chars(buf, r.ptr, rounded);
        missingReadOnly(m, section, key, iniDoubleText(rounded));
        return rounded;
    }
    double value = 0;
    if (!parseIniDouble(text, value))
        notANumber(m, section, key, text, whyRefused<double>(doubleText(text), key, lo, hi));
    else if (!std::isfinite(value)) notANumber(m, section, key, text, "not a finite number");
    else return value;
    return dflt;
}

}  // namespace

int iniReadInt(ModelIni& m, const char* section, const char* key, int dflt) {
    return readIntKey(m, section, key, dflt, INT_MIN, INT_MAX);
}

double iniReadDouble(ModelIni& m, const char* section, const char* key, double dflt) {
    return readDoubleKey(m, section, key, dflt, -HUGE_VAL, HUGE_VAL);
}

namespace {

// A text value has at most kIniValueBytes bytes; a longer one is refused,
// naming the key and the limit, and the default taken.
constexpr std::size_t kIniValueBytes = 1023;

void refuseLongValue(ModelIni& m, std::string& value, const char* section, const char* key, const std::string& dflt) {
    if (value.size() <= kIniValueBytes) return;
    loaderError("%s.ini [%s] %s=%s: longer than %zu bytes", m.path(), section, key, visibleExcerpt(value, 0),
                kIniValueBytes);
    m.errorFlag = 1;
    value = dflt;
}

}  // namespace

void iniReadString(ModelIni& m, std::string& out, const char* section, const char* key,
                   const std::string& dflt) {
    if (m.map) {
        const std::string* v = iniFindValue(m, section, key);
        if (!v) {
            loaderNotice(MSG_WARNING, "%s=%s missing in %s.ini\n", key, visibleText(dflt), m.path());
            iniRepair(m, section, key, dflt.c_str(), std::string(key) + "=" + visibleText(dflt) + " added (default)");
            out = dflt;
            return;
        }
        out = *v;
        iniEraseKey(m, section, key);
    } else if (!readFileValue(m, section, key, out)) {
        missingReadOnly(m, section, key, visibleText(dflt));
        out = dflt;
        return;
    }
    refuseLongValue(m, out, section, key, dflt);
}

namespace {

// A value read as something its text does not write (shown): named on the
// page, the console and in prot.tmp, as the INI read-as warnings are.
void warnReadAs(const ModelIni& m, const char* section, const char* key, const std::string& text,
                const std::string& why, const std::string& shown) {
    const std::string said = iniReadAsText(m.file(), section, key, text, why, shown);
    loaderMessage(MSG_WARNING, "%s", said);
    if (protIsOpen()) printConsole(MSG_WARNING, false, "%s", said);
}

}  // namespace

int readMethodeLetter(ModelIni& m, const char* key, const char* letter, int lower, int upper) {
    std::string text;
    bool found = true;
    if (m.map) {
        const std::string* v = iniFindValue(m, "METHODE", key);
        if (v) text = *v;
        found = v != nullptr;
    } else if (!readFileValue(m, "METHODE", key, text)) {
        missingReadOnly(m, "METHODE", key, letter + std::to_string(lower));
        found = false;
    }
    int value = lower;
    bool digits = true, number = true;
    if (found) {
        const std::string rest = text.empty() ? "" : text.substr(1);
        value = 0;
        digits = !trimmed(rest).empty();
        number = digits && parseIniInt(rest, value);
        if (digits && !number) {
            notANumber(m, "METHODE", key, text, whyRefused<int>(trimmed(rest), key, lower, upper));
            value = 0;
        }
    }
    if (m.map) {
        const std::string written = std::string(letter) + std::to_string(found ? value : lower);
        if (!found) {
            loaderNotice(MSG_HINT, "%s.ini [METHODE] %s=%s%d inserted", m.path(), key, letter, lower);
            iniRepair(m, "METHODE", key, written.c_str(), std::string(key) + "=" + written + " added (default)");
        } else {
            if (text.empty() || text[0] != letter[0]) {
                loaderMessage(MSG_WARNING, "%s.ini [METHODE] %s=%s replaced by %s=%s%d", m.path(), key,
                              visibleText(text), key, letter, value);
                iniRepair(m, "METHODE", key, written.c_str(),
                          std::string(key) + "=" + visibleText(text) + " replaced by " + key + "=" + written);
            }
            iniEraseKey(m, "METHODE", key);
        }
    }
    // A writable file's switch of another letter was named as it was
    // replaced; a read-only one is named as it is read. A switch without
    // digits reads 0, its module off.
    const bool otherLetter = found && (text.empty() || text[0] != letter[0]);
    if (!m.map || !otherLetter) {
        if (!digits) warnReadAs(m, "METHODE", key, text, "ohne Ziffer", std::string(letter) + "0");
        else if (otherLetter && number)
            warnReadAs(m, "METHODE", key, text, std::string("beginnt nicht mit ") + letter,
                       letter + std::to_string(value));
    }
    if (value < lower || value > upper) {
        loaderError("%s.ini: @mkvers_invalidM;", m.path(), value, letter, key, lower, upper);
        m.errorFlag = 1;
    }
    return value;
}

int iniRemoveObsolete(ModelIni& m) {
    if (!m.map) return 0;
    static const char* const kept[] = {"CALLBACK0", "CALLBACK1", "CALLBACK2", "NOTIZ", "PYRAMID"};
    int removed = 0;
    for (const auto& [section, keys] : *m.map) {
        bool keep = false;
        for (const char* k : kept) keep = keep || section == k;
        if (keep) continue;
        for (const auto& [key, value] : keys) {
            loaderMessage(MSG_HINT, "%s[%s]%s=%s obsolete entry removed", m.path(), visibleText(section),
                          visibleText(key), visibleText(value));
            iniRepair(m, section.c_str(), key.c_str(), nullptr, visibleText(key) + " removed (unknown key)");
            ++removed;
        }
    }
    return removed;
}

namespace {

// Keys with a range: a value outside it is reported and sets the error flag;
// it is stored all the same.
int readIntIn(ModelIni& m, const char* section, const char* key, int dflt, double lo, double hi = kNoBound) {
    const int v = readIntKey(m, section, key, dflt, lo, hi);
    checkRange(m, key, v, lo, hi);
    return v;
}

double readDoubleIn(ModelIni& m, const char* section, const char* key, double dflt, double lo,
                    double hi = kNoBound) {
    const double v = readDoubleKey(m, section, key, dflt, lo, hi);
    checkRange(m, key, v, lo, hi);
    return v;
}

// Whether the file holds the key; nothing is reported or taken off the map.
bool holdsKey(ModelIni& m, const char* section, const char* key) {
    if (!m.map) {
        std::string value;
        return readFileValue(m, section, key, value);
    }
    const auto s = m.map->find(upper(section));
    return s != m.map->end() && s->second.count(upper(key)) > 0;
}

// A constant of constant.csv that the load cannot take: an error naming the
// file, the constant's line where it has one, the constant and what it is
// for (use); the load fails.
void constantFault(ModelIni& m, const char* constant, const std::string& why, const std::string& use) {
    const std::string path = std::string(appDir()) + "constant.csv";
    const ConstantLine at = constantLine(constant);
    const auto value = constantTable.find(constant);
    const std::string reason = formatChecked("%s: %s (%s)", constant, why, use);
    if (value == constantTable.end())
        loaderError("%s: %s missing (%s)", visibleText(path), constant, use);
    else if (at.line > 0)
        loadFault(MSG_ERROR, path, at.line, at.text, reason, readFaultText(path, at.line, at.text, reason));
    else
        loaderError("%s: %s=%s: %s (%s)", visibleText(path), constant, visibleText(value->second), why, use);
    m.errorFlag = 1;
}

// The default of a key from constant.csv, checked as the file's own value
// is before it is written into the file: a number of the key's type, a
// double finite, within the key's range [lo, hi]. False after the fault.
template <class T>
bool defaultNumber(ModelIni& m, const char* section, const char* key, const char* constant, double lo, double hi,
                   T& out) {
    const std::string use = formatChecked("the default of [%s] %s", section, key);
    const char* kind = std::is_integral_v<T> ? "not a whole number" : "not a number";
    if (!constantNumber(constant, out)) constantFault(m, constant, kind, use);
    else if (!std::isfinite(static_cast<double>(out))) constantFault(m, constant, "not a finite number", use);
    else if (out < lo || out > hi)
        constantFault(m, constant, formatChecked("not within %.15g .. %.15g", lo, hi), use);
    else return true;
    return false;
}

// Keys whose default comes from constant.csv. Where the file lacks the key
// and the default is refused, the key is neither read nor added; the file
// is left as it is. Where the file holds it the default is read as before.
template <class T>
T readDefault(ModelIni& m, const char* section, const char* key, const char* constant, double lo,
              double hi = kNoBound) {
    constexpr bool whole = std::is_integral_v<T>;
    T dflt = 0;
    if (!holdsKey(m, section, key)) {
        if (!defaultNumber(m, section, key, constant, lo, hi, dflt)) return dflt;
    } else if constexpr (whole) {
        dflt = geti(constant);
    } else {
        dflt = getd(constant);
    }
    if constexpr (whole) return readIntIn(m, section, key, dflt, lo, hi);
    else return readDoubleIn(m, section, key, dflt, lo, hi);
}

// A bound of a key from constant.csv: a number, infinite or not. One
// refused is left as it was after the fault.
void constantBound(ModelIni& m, const char* constant, const char* which, const char* key, double& bound) {
    double v = 0;
    if (constantNumber(constant, v) && !std::isnan(v)) bound = v;
    else constantFault(m, constant, "not a number", formatChecked("the %s bound of [METHODE] %s", which, key));
}

// A number format of section LA. Where the file lacks the key, its default
// from constant.csv is checked as the file's own value is, naming
// constant.csv, before it is written into the file: a default that is no
// format is never written.
std::string readNumberFormat(ModelIni& m, const char* key, const char* constant) {
    const std::string dflt = getstr(constant);
    if (!isPrintfFloatFormat(dflt) && !holdsKey(m, "LA", key)) {
        constantFault(m, constant, "invalid number format", formatChecked("the default of [LA] %s", key));
        return dflt;
    }
    std::string format;
    iniReadString(m, format, "LA", key, dflt);
    checkNumberFormat(m, key, format);
    return format;
}

// A text that names an output file: empty or blank it would name a hidden
// file (".csv"), so the default is taken and named.
void readFileName(ModelIni& m, std::string& out, const char* section, const char* key, const std::string& dflt) {
    iniReadString(m, out, section, key, dflt);
    if (!isBlankText(out.c_str())) return;
    warnReadAs(m, section, key, out, "", dflt);
    out = dflt;
}

// Rows of sections DEFAULTS, LA and ZR and the generic switch G, in reading
// order. Counts, tolerances and the delay are not negative; the protocol
// switches take the values they name. An end year before the start year is
// an empty forecast.
void readRunSettings(ModelIni& m) {
    C.RUNFORECAST = iniReadInt(m, "DEFAULTS", "RUNFORECAST", 1);
    C.STARTJAHR = iniReadInt(m, "DEFAULTS", "STARTJAHR", currentYear());
    C.ENDJAHR = iniReadInt(m, "DEFAULTS", "ENDJAHR", C.STARTJAHR);
    C.GAM = iniReadInt(m, "DEFAULTS", "GAM", 1);
    C.ABEW = iniReadInt(m, "DEFAULTS", "ABEW", 1);
    C.ABEWGEM = iniReadInt(m, "DEFAULTS", "ABEWGEM", 1);
    C.AusgabeNull = iniReadInt(m, "DEFAULTS", "AusgabeNull", 0);
    C.STRunden = iniReadInt(m, "DEFAULTS", "STRunden", 0);
    C.AUSGABE_EINZELWERTE = readIntIn(m, "LA", "AUSGABE_EINZELWERTE", 1, 0, 2);
    C.MATRIX_AUSGABEFORMAT = readIntIn(m, "LA", "MATRIX_AUSGABEFORMAT", 0, 0, 2);
    const std::string anzahl = readNumberFormat(m, "FMT_ANZAHL", "FMT_ANZAHLdef");
    const std::string rate = readNumberFormat(m, "FMT_RATE", "FMT_RATEdef");
    C.numberFormats = {"%.0f", anzahl, rate, "%.15g", "%.15g"};
    C.G = iniReadInt(m, "METHODE", "G", 0);
    C.NITER = readDefault<int>(m, "DEFAULTS", "NITER", "NITERdef", 0);
    C.EPS = readDefault<double>(m, "DEFAULTS", "EPS", "EPSdef", 0);
    C.SCE = readDefault<double>(m, "DEFAULTS", "SCE", "SCEdef", -HUGE_VAL, HUGE_VAL);
    C.SUMTOL = readDefault<double>(m, "DEFAULTS", "SUMTOL", "SUMTOLdef", 0);
    C.AUSGABE_PROTOKOLL = readIntIn(m, "DEFAULTS", "AUSGABE_PROTOKOLL", 1, 0);
    C.AUSGABE_BINNEN_MATRIX = readIntIn(m, "DEFAULTS", "AUSGABE_BINNEN_MATRIX", 0, 0, 6);
    C.AUSGABE_AUSSEN_MATRIX = readIntIn(m, "DEFAULTS", "AUSGABE_AUSSEN_MATRIX", 0, 0, 2);
    C.DIFF_G = iniReadInt(m, "DEFAULTS", "DIFF_G", 0);
    C.DIFF_BG = iniReadInt(m, "DEFAULTS", "DIFF_BG", 0);
    C.DIFF_GG = iniReadInt(m, "DEFAULTS", "DIFF_GG", 0);
    C.DIFF_AG = iniReadInt(m, "DEFAULTS", "DIFF_AG", 0);
    C.PYRAMIDE = iniReadInt(m, "DEFAULTS", "PYRAMIDE", 0);
    C.PLOT_DATEN = iniReadInt(m, "DEFAULTS", "PLOT_DATEN", 0);
    C.DELAY = readIntIn(m, "DEFAULTS", "DELAY", 1000, 0);
    C.RUNZR = iniReadInt(m, "ZR", "RUNZR", 0);
    readFileName(m, C.ZRGEM, "ZR", "ZRGEM", "zr_gem");
    iniReadString(m, C.GKZ, "ZR", "GKZ", "$i");
    iniReadString(m, C.BG, "ZR", "BG", "$i");
    iniReadString(m, C.GG, "ZR", "GG", "$i");
    iniReadString(m, C.AG, "ZR", "AG", "$i");
}

// The model's release must begin the application's release name.
bool releaseMatches(ModelIni& m) {
    std::string r;
    iniReadString(m, r, "METHODE", "RELEASE", "");
    const std::string app = releaseName();
    if (app.rfind(r, 0) == 0) return true;
    loaderError("%s.ini @mkvers_wrongRelease;", m.path(), visibleText(r), visibleText(app));
    return false;
}

int readSize(ModelIni& m, const char* key, int dflt, int lo, int hi) {
    return readIntIn(m, "METHODE", key, dflt, lo, hi);
}

void readModelSizes(ModelIni& m) {
    C.NGZ = 1;
    C.NRA = 1;
    C.NAG = readSize(m, "NAG", 100, 1, 1000);
    C.NGG = readSize(m, "NGG", 2, 1, 2);  // the sexes
    C.NBG = readSize(m, "NBG", 2, 1, 1000000);
    C.NTYA = readSize(m, "NTYA", 1, 1, 1000000);
    C.GP = readDefault<double>(m, "METHODE", "GP", "GPdef", 0, 1);
    C.GRND = readSize(m, "GRND", 0, 0, 2);
    C.GNGZ = readSize(m, "GNGZ", 1, 1, 1000000000);
    const int n = C.GNGZ;
    C.GNTYG = readSize(m, "GNTYG", 1, 1, n);
    C.GNTYS = readSize(m, "GNTYS", 1, 1, n);
    C.GNTYB = readSize(m, "GNTYB", 1, 1, n);
    C.GNTYZZA = readSize(m, "GNTYZZA", 1, 1, n);
    C.GNTYQWA = readSize(m, "GNTYQWA", 1, 1, n);
    C.GNTYNEE = readSize(m, "GNTYNEE", 1, 1, n);
    C.GNTYREA = readSize(m, "GNTYREA", 1, 1, n);
    C.GNTYWBG = readSize(m, "GNTYWBG", 1, 1, n);
    C.GNRA = readSize(m, "GNRA", 1, 1, n);
    // Bounds refused check nothing: the load fails already.
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    constantBound(m, "GPARmin", "lower", "GPAR", lo);
    constantBound(m, "GPARmax", "upper", "GPAR", hi);
    C.GPAR = readDefault<double>(m, "METHODE", "GPAR", "GPARdef", lo, hi);
    for (std::size_t i = 0; i < methodeTable.size(); ++i) {
        const char letter[2] = {methodeTable[i].letter, 0};
        C.methodeSwitch[i] = readMethodeLetter(m, methodeTable[i].key, letter, 0, methodeTable[i].max);
    }
    C.NBGv = C.NBG;
    C.NBGn = C.NBG;
}

}  // namespace

int mkvers(bool readOnly) {
    const std::string constants = std::string(appDir()) + "constant.csv";
    std::string why;
    ConstantsFault fault;
    if (int err = readConstantCsv(constants.c_str(), &why, &fault)) {
        if (why.empty()) why = formatChecked("read %s: %s", constants, std::strerror(err > 0 ? err : EIO));
        loadFault(readOnly ? MSG_WARNING : MSG_ERROR, constants, fault.line, fault.text, fault.reason, why);
        return 1;
    }
    ModelIni m{C.datenVerzeichnis, C.version};
    if (os::absent(m.file())) return 1;
    IniSections sections;
    m.writeProtected = os::isReadOnly(m.file());
    if (!readOnly && !m.writeProtected) {
        m.map = iniLoadSections(m, sections);
        if (!m.map) return 1;
    } else if (ini::File f; !loadWhole(m, f)) {
        return 1;  // read key by key, it would end the process
    }
    readRunSettings(m);
    if (!releaseMatches(m)) return 1;
    readModelSizes(m);
    iniRemoveObsolete(m);
    return m.errorFlag;
}
