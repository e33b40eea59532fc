// Application data folder, application-INI and model-INI access, CSV, locale and format settings.
#include "base/appini.h"
#include "base/numfmt.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/diag.h"
#include "base/format.h"
#include "base/ini.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"

// Locates the folder that holds vorant.ini, reads typed values from that file and from model INI
// files, and keeps the CSV, locale and run-time folder settings for the accessors. Application
// reads take their path from os::appDataDir, whose first call fixes the folder. Integer getters
// except os::iniPeekInt go through iniInt, which hands a value read differently from its text to
// warnIniReadAs. readAppIni fills the shared S and sets the process locale, so it has to run
// before the csv accessors give configured values. findAppDir belongs after it, because readAppIni
// puts the folder back to "./App/".
int utf8BomFlag = 1;
int asciiFlag = 1;
int plotSaveCmd = 0;
int plotSaveLog = 1;
std::string plotBackground = "#ffffff";

namespace {

// Fixed at the first use and kept for the life of the process.
std::string appDataDirectory;

// What readAppIni sets; resetAppSettings puts it back.
struct AppSettings {
    std::string programPath;
    std::string appFolder = "./App/";
    std::string localeName;
    std::string localeMissing;
    std::string release;
    // readAppIni passes the current value as the default, so a second call without
    // resetAppSettings starts from the earlier result, not from 1 and 2.
    int kommentar = 1;
    int spaltenname = 2;
    // One character each, followed by zero bytes.
    char decimalText[4] = {',', 0, 0, 0};
    char separatorText[4] = {';', 0, 0, 0};
    char commentText[4] = {'#', 0, 0, 0};
};
AppSettings S;

// portableDataDir recognises a Data folder by this name and appIniFile builds its path with it, so
// both have to use the same constant.
constexpr const char* appIniName = "vorant.ini";

// atoi without overflow: leading blanks, sign and digits; 0 without digits.
int toInt(const char* s) {
    // strtol itself stops at the limits of long, and the clamp then brings the value into int:
    // "3000000000" gives 2147483647, "12abc" gives 12.
    long v = std::strtol(s, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// The INI read-as warnings given (warnIniReadAs), each once a process.
std::vector<std::string> readAsWarnings;

// Blanks, a sign, digits and blanks, nothing else.
bool onlyDigits(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    i += text[i] == '+' || text[i] == '-';
    // When the digits run to the end the search yields npos, which min turns into the size. For a
    // lone "+" end equals i, so the text is refused below.
    const std::size_t end = std::min(text.find_first_not_of("0123456789", i), text.size());
    return end > i && text.find_first_not_of(" \t", end) == std::string::npos;
}

// atoi of the value's first cut characters; a text that is not that whole
// number (blanks around it and a sign allowed) is named.
int iniInt(const std::string& file, const char* section, const char* key, const std::string& text,
           std::size_t cut) {
    const int value = toInt(text.substr(0, cut).c_str());
    long long whole = 0;
    const bool decimal = readWholeInteger(text.c_str(), LLONG_MIN, LLONG_MAX, &whole);
    // The cut text decides the result and the whole text only checks it, so a warning never
    // changes the number returned.
    if (decimal && whole == value) return value;
    // Digits beyond 64 bits are a whole number too, out of range.
    const bool digits = decimal || onlyDigits(text);
    // The order matters: whole counts only when decimal is true, and digits without decimal means
    // more than 64 bits. What remains is a number changed by the cut: fifteen blanks and a 7 with
    // cut 15 read as 0, not 7.
    const std::string why = !digits ? "ist keine ganze Zahl"
                            : !decimal || whole < INT_MIN || whole > INT_MAX
                                ? formatChecked("liegt außerhalb %d .. %d", INT_MIN, INT_MAX)
                                : formatChecked("ist länger als %zu Zeichen", cut);
    warnIniReadAs(file, section, key, text, why, std::to_string(value));
    return value;
}

// argv[0] of the process as the system handed it.
std::string processArgv0() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string a;
    // The arguments in this file are separated by zero bytes, so reading up to the first one
    // yields argv[0]; if the file cannot be opened the result is empty.
    std::getline(in, a, '\0');
    return a.substr(0, 259);
}

// Folder of the running executable, without a trailing '/'; empty when unknown.
std::string exeFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink writes no terminating zero, so the length has to come from n.
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// "dir/.." becomes the parent of dir, so that the paths shown are plain.
std::string parentOf(const std::string& dir) {
    std::size_t slash = dir.rfind('/');
    // "/usr/bin" gives "/usr", "/bin" gives "/" and a bare "bin" gives "bin/..". The "/" case is
    // the one result that ends in a slash, which appDirCandidates has to allow for.
    return slash == std::string::npos ? dir + "/.." : slash == 0 ? "/" : dir.substr(0, slash);
}

std::string appIniFile() { return std::string(os::appDataDir()) + "/" + appIniName; }

// dir must bring its own trailing separator: "m/" and "a" give "m/a.ini", but "m" and "a" give
// "ma.ini".
std::string modelIni(const std::string& dir, const std::string& name) { return dir + name + ".ini"; }

bool startsWith(const std::string& s, std::size_t pos, const char* prefix) {
    // pos may be at most s.size(), beyond which compare throws; callers pass a found separator
    // plus one, which keeps to that. A rest shorter than the prefix compares unequal.
    return s.compare(pos, std::strlen(prefix), prefix) == 0;
}

// "%" flags width [.precision]; returns the position after it.
std::size_t skipSpec(const std::string& f, std::size_t p) {
    while (p < f.size() && std::strchr("-+ #0'", f[p])) ++p;
    while (p < f.size() && f[p] >= '0' && f[p] <= '9') ++p;
    // A point without digits after it is accepted, as printf reads it as precision 0.
    if (p < f.size() && f[p] == '.') {
        ++p;
        while (p < f.size() && f[p] >= '0' && f[p] <= '9') ++p;
    }
    return p;
}

std::string checkedSetting(const char* key, const std::string& value, const char* dflt,
                           bool (*valid)(const std::string&)) {
    if (valid(value)) return value;
    diag::report(2, "%s: [CSV] %s=\"%s\" is not a valid number format; \"%s\" is used",
                 visibleText(appIniFile()), key, visibleInQuotes(value), dflt);
    return dflt;
}

}  // namespace

// Works on the text of the path: "/opt/v/App/vorcor1" loses its last part, "App" is checked and
// replaced, and "/opt/v/Data" is returned if vorant.ini is there. Both names are compared as
// prefixes, and the separator found before the program name is used throughout.
std::string portableDataDir(const std::string& programPath) {
    std::string w = programPath.substr(0, 259);
    char sep = 0;
    std::size_t p = w.rfind('/');
    if (p != std::string::npos && startsWith(w, p + 1, "vorcor")) {
        sep = '/';
    } else {
        p = w.rfind('\\');
        if (p != std::string::npos && startsWith(w, p + 1, "vorcor")) sep = '\\';
    }
    if (!sep) return "";
    w.resize(p);
    std::size_t q = w.rfind(sep);
    // A path that begins with "App" has no separator before it and yields no folder.
    if (q == std::string::npos || !startsWith(w, q + 1, "App")) return "";
    std::string candidate = w.substr(0, q + 1) + "Data";
    // One there but refused (a folder, a link loop) is this layout's, and its
    // reader names the reason.
    if (!os::absent(candidate + sep + appIniName)) return candidate;
    return "";
}

std::string userDataDir() {
    const char* xdg = os::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over, and the search goes on with HOME.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/vorant";
    const char* home = os::getenv("HOME");
    if (!home || !*home) {
        // With HOME unset or empty the home folder comes from the user database, which may have no
        // entry for this user.
        const struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return "";
    return std::string(home) + "/.config/vorant";
}

const char* os::appDataDir() {
    // The string is not assigned again once it is filled, so the pointer returned stays valid and
    // later changes to the environment have no effect.
    if (!appDataDirectory.empty()) return appDataDirectory.c_str();
    std::string dir = portableDataDir(processArgv0());
    if (dir.empty()) dir = userDataDir();
    if (dir.empty()) {
        messageBox("get application data directory failed with code %8x\nspecial characters in user name ?",
                   "Error", static_cast<unsigned>(ENOENT));
        // The process ends here, so callers never receive an empty folder.
        std::exit(1);
    }
    appDataDirectory = dir;
    return appDataDirectory.c_str();
}

char* os::appIniPath(char* buf, std::size_t size) {
    // copyCut shortens a path that does not fit between UTF-8 characters and ends it with a zero
    // byte; with a null buf or size 0 nothing is written.
    if (buf && size) copyCut(buf, size, appIniFile());
    return buf;
}

int os::appIniGetString(const char* section, const char* key, const char* dflt, char* buf,
                        unsigned size) {
    return ini::getString(section, key, dflt, buf, size, appIniFile());
}

// The default travels as text through the same steps as a value. The longest int, -2147483648, has
// 11 characters, so the cut to 15 leaves every default whole.
int os::appIniGetInt(const char* section, const char* key, int dflt) {
    // Read as atoi of a value cut to 15 characters.
    return iniInt(appIniFile(), section, key, appIniString(section, key, std::to_string(dflt).c_str()), 15);
}

std::string os::appIniString(const char* section, const char* key, const char* dflt) {
    const std::string file = appIniFile();
    const std::string text = ini::getString(file, section, key, dflt);
    // A text is kept in 1023 bytes: a longer one is named with what is kept.
    constexpr std::size_t kept = 1023;
    if (text.size() <= kept) return text;
    warnIniReadAs(file, section, key, text, "ist länger als 1023 Zeichen",
                  "\"" + visibleInQuotes(text.substr(0, kept)) + "\"");
    return text.substr(0, kept);
}

char os::listSeparator(const char* spec) {
    if (spec && *spec) return spec[0];
    const std::lconv* lc = std::localeconv();
    // With a decimal comma in force a comma could not separate columns, so ';' is chosen. The
    // answer depends on the locale at the time of the call, hence setlocale has to come first.
    return lc && lc->decimal_point && lc->decimal_point[0] == ',' ? ';' : ',';
}

int os::iniGetString(const char* section, const char* key, const char* dflt, char* buf,
                     unsigned size, const std::string& dir, const std::string& name) {
    return ini::getString(section, key, dflt, buf, size, modelIni(dir, name));
}

double os::iniGetDouble(const char* section, const char* key, double dflt, const std::string& dir,
                        const std::string& name) {
    char d[128];
    // "%g" keeps six significant digits, so 0.1234567 is passed as 0.123457. The decimal character
    // is that of the current locale, which atof below uses too.
    std::snprintf(d, sizeof d, "%g", dflt);
    const std::string path = modelIni(dir, name);
    const std::string text = ini::getString(path, section, key, d);
    const double value = std::atof(text.substr(0, 127).c_str());
    double whole = 0;
    const bool number = readFiniteNumber(text.c_str(), &whole);
    // whole is compared only if the full text is a number; a difference then means that the
    // characters after the 127th changed the value.
    if (!number || whole != value)
        warnIniReadAs(path, section, key, text, number ? "ist länger als 127 Zeichen" : "ist keine Zahl",
                      formatChecked("%.15g", value));
    return value;
}

int os::iniGetInt(const char* section, const char* key, int dflt, const std::string& dir,
                  const std::string& name) {
    const std::string path = modelIni(dir, name);
    return iniInt(path, section, key, ini::getString(path, section, key, std::to_string(dflt).c_str()), 127);
}

// Gives the same number as os::iniGetInt, with the same cut to 127 characters, but without a
// warning when the text says something else.
int os::iniPeekInt(const char* section, const char* key, int dflt, const std::string& dir,
                   const std::string& name) {
    return toInt(ini::getString(modelIni(dir, name), section, key, std::to_string(dflt).c_str()).substr(0, 127).c_str());
}

// This is the live list: later warnings extend it and resetAppSettings empties it, so iterators
// must not be kept across either.
const std::vector<std::string>& iniReadAsWarnings() { return readAsWarnings; }

std::string iniReadAsText(const std::string& file, const char* section, const char* key, const std::string& text,
                          const std::string& why, const std::string& shown) {
    const std::string head = formatChecked("%s: [%s] %s", visibleText(file), visibleText(section), visibleText(key));
    // A blank text drops why. Otherwise "12x" for Kommentar ends in: Kommentar="12x" ist keine
    // ganze Zahl: gelesen als 12.
    return isBlankText(text.c_str())
               ? formatChecked("%s leer: gelesen als %s", head, shown)
               : formatChecked("%s=\"%s\" %s: gelesen als %s", head, visibleInQuotes(text), why, shown);
}

void warnIniReadAs(const std::string& file, const char* section, const char* key, const std::string& text,
                   const std::string& why, const std::string& shown) {
    const std::string warning = iniReadAsText(file, section, key, text, why, shown);
    // The complete wording is compared, so the same key with another bad text is reported again.
    for (const std::string& w : readAsWarnings)
        if (w == warning) return;
    // Stored before it is reported, so the same warning raised while the sink runs is already
    // known.
    readAsWarnings.push_back(warning);
    // Passing the warning as an argument keeps a '%' from the INI text from being read as a
    // conversion, and keeps diag::expand away from it.
    diag::report(2, "%s", warning);
}

int os::iniPutString(const char* section, const char* key, const char* value,
                     const std::string& dir, const std::string& name) {
    return ini::putString(section, key, value, modelIni(dir, name)) ? 1 : 0;
}

void readGnuplotIni() {
    plotSaveCmd = os::appIniGetInt("GNUPLOT", "saveCmd", 0);
    plotSaveLog = os::appIniGetInt("GNUPLOT", "saveLog", 1);
    plotBackground = os::appIniString("GNUPLOT", "background", "#ffffff");
}

void resetAppSettings() {
    std::setlocale(LC_ALL, "C");
    // The initialisers hold a decimal comma and no locale name, which do not match the C locale
    // just set, so both are overwritten below.
    S = AppSettings{};
    S.appFolder = "./App/";
    S.localeName = "C";
    S.decimalText[0] = '.';
    utf8BomFlag = 1;
    asciiFlag = 1;
    plotSaveCmd = 0;
    plotSaveLog = 1;
    plotBackground = "#ffffff";
    readAsWarnings.clear();
}

int readAppIni(const char* argv0) {
    S.programPath = argv0 ? argv0 : "";
    S.appFolder = "./App/";
    S.kommentar = os::appIniGetInt("CSV", "Kommentar", S.kommentar);
    S.spaltenname = os::appIniGetInt("CSV", "Spaltenname", S.spaltenname);
    S.release = os::appIniString("DEFAULTS", "Release", "");
    std::string loc = os::appIniString("CSV", "Laendereinstellung", "");
    // Only the part before the first ':' names the locale; without a colon find yields npos and
    // the text stays whole.
    loc = loc.substr(0, loc.find(':'));
    S.localeMissing.clear();
    // An empty name takes the locale from the environment. A refused name yields null and leaves
    // the locale in force unchanged.
    if (const char* r = std::setlocale(LC_ALL, loc.c_str())) {
        S.localeName = r;
    } else {
        // Has to be set before csvLocaleWarning is called, which builds its text from it and
        // returns "" while it is empty.
        S.localeMissing = loc;
        diag::report(2, "%s", csvLocaleWarning());
    }
    // Read after setlocale, so that the decimal character and the separator chosen below follow
    // the new locale.
    const std::lconv* lc = std::localeconv();
    S.decimalText[0] = lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
    std::string sep = os::appIniString("CSV", "Spaltentrennzeichen", "");
    S.separatorText[0] = os::listSeparator(sep.c_str());
    return 0;
}

std::vector<std::string> appDirCandidates() {
    std::vector<std::string> list = {"./App/"};
    const std::string exe = exeFolder();
    if (exe.empty()) return list;
    list.push_back(exe + "/App/");
    std::string prefix = parentOf(exe);
    // From "/usr/bin" this gives "/usr/share/vorant/App/"; from "/bin" the parent is "/" already,
    // and another slash would double it.
    if (prefix.back() != '/') prefix += '/';
    list.push_back(prefix + "share/vorant/App/");
    return list;
}

bool findAppDir(std::vector<std::string>* tried) {
    const std::vector<std::string> list = appDirCandidates();
    if (tried) tried->clear();
    for (const std::string& dir : list) {
        // Recorded before the test, so on success the chosen folder is the last entry and on
        // failure the list holds every candidate.
        if (tried) tried->push_back(dir);
        // One there but refused (a link loop, a folder not to be entered)
        // ends the search: the dictionary's open names the reason.
        if (os::absent(dir)) continue;
        S.appFolder = dir;
        return true;
    }
    // Also drops a folder that an earlier call had chosen.
    S.appFolder = "./App/";
    return false;
}

// This pointer and those of the accessors below refer to storage in S; readAppIni,
// resetAppSettings and, for appDir, findAppDir may change or invalidate them, so callers should
// copy what they keep.
const char* programPath() { return S.programPath.c_str(); }
const char* appDir() { return S.appFolder.c_str(); }
const char* releaseName() { return S.release.c_str(); }
const char* csvLocale() { return S.localeName.c_str(); }
const char* csvLocaleMissing() { return S.localeMissing.c_str(); }
std::string csvLocaleWarning() {
    if (S.localeMissing.empty()) return "";
    return formatChecked("warning: locale \"%s\" ([CSV] Laendereinstellung in %s) is not available; "
                         "the C locale stays in force",
                         visibleInQuotes(S.localeMissing), visibleText(appIniFile()));
}
int csvKommentar() { return S.kommentar; }
int csvSpaltenname() { return S.spaltenname; }
const char* csvDecimalChar() { return S.decimalText; }
const char* csvSeparator() { return S.separatorText; }
const char* csvCommentChar() { return S.commentText; }

bool isIntFormatFlags(const std::string& flags) {
    std::size_t p = !flags.empty() && (flags[0] == '%' || flags[0] == 'b') ? 1 : 0;
    // Valid when nothing is left over: "%-8" and "05" pass, "8d" stops at the 'd'. An empty text
    // passes too, which is why appIniIntFormat tests for blank first.
    return skipSpec(flags, p) == flags.size();
}

std::string appIniIntFormat() {
    std::string s = os::appIniString("CSV", "GanzzahlFormat", "0");
    // Empty, the columns would lose their width: named as a format refused.
    if (isBlankText(s.c_str())) {
        diag::report(2, "%s: [CSV] GanzzahlFormat=\"%s\" is empty; \"0\" is used", visibleText(appIniFile()),
                     visibleInQuotes(s));
        return "0";
    }
    for (char& c : s)
        if (c == '_') c = ' ';
    // Checked after the replacement, because a blank is a printf flag and '_' is not: "_5" becomes
    // " 5" and passes.
    return checkedSetting("GanzzahlFormat", s, "0", isIntFormatFlags);
}

std::string appIniFloatFormat() {
    // The default is empty as well, so an empty setting comes back empty however isFloatFormat
    // judges it.
    return checkedSetting("GleitkommaFormat", os::appIniString("CSV", "GleitkommaFormat", ""), "",
                          isFloatFormat);
}
