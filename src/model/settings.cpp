// Application-INI defaults copied into C: data directory, version, output formats.
#include "model/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/appini.h"
#include "base/os.h"
#include "base/visible.h"
#include "model/modell.h"

void appIniAssign(const std::string& section, const std::string& key, const std::string& dflt,
                  std::string& out) {
    char buf[1024];
    const int n = os::appIniGetString(section.c_str(), key.c_str(), dflt.c_str(), buf, sizeof buf);
    out.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void appIniAssignIfEmpty(const std::string& section, const std::string& key, std::string& out) {
    if (out.empty()) appIniAssign(section, key, "", out);
}

void readAppIniDefaults() {
    appIniAssignIfEmpty("DEFAULTS", "Directory", C.directoryRoh);
    appIniAssignIfEmpty("DEFAULTS", "Version", C.versionRoh);
    // Paths stay UTF-8 bytes on this system; the texts as used equal the texts as read.
    C.datenVerzeichnis = C.directoryRoh;
    C.version = C.versionRoh;
    // Both getters reject a value that is not a valid format (warning naming
    // the key) and fall back to the default.
    C.intFormatSetting = appIniIntFormat();
    C.floatFormatSetting = appIniFloatFormat();
    C.logFile = os::appIniGetInt("TRACE", "logfile", 1);
}

std::string modelIniStop(const char* tool, const std::string& path) {
    int err = 0;
    mode_t found = 0;
    std::string why = os::whyUnfit(path, S_IFREG, &err, &found);
    if (why.empty()) {
        // A file there that cannot be opened for reading, as the INI reader names it.
        if (std::FILE* f = std::fopen(path.c_str(), "r")) {
            std::fclose(f);
            return {};
        }
        err = errno;
        why = std::strerror(err);
    }
    const std::string shown = visibleText(path);
    if (err != 0 && !os::isAbsence(err)) return "Error: " + shown + ": " + why;
    const std::string stop = std::string(tool) + ": model INI " + shown;
    if (err != 0) return stop + " not found";
    return stop + (S_ISDIR(found) ? " is a directory" : " is not a regular file");
}

std::string modelNameSource() {
    char path[4096];
    os::appIniPath(path, sizeof path);
    if (os::absent(path)) return "application INI " + visibleText(path) + " not found";
    return "no [DEFAULTS] Version in " + visibleText(path);
}
