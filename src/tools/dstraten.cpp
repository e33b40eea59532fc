// The [RATEN] settings shared by the modes and the workers of the statistics-record tool.
#include "tools/dstraten.h"

#include "base/appini.h"
#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"

namespace {

std::string iniPfad() {
    char ini[1024];
    return os::appIniPath(ini, sizeof ini);
}

}  // namespace

// The limit counts bytes: a setting of exactly 8 comes back unchanged and unreported, while
// "123456789" is cut to "12345678" and the warning shows both texts.
std::string ratenR01filter() {
    const std::string text = os::appIniString("RATEN", "R01filter", "");
    if (text.size() <= kR01FilterLaenge) return text;
    const std::string filter = text.substr(0, kR01FilterLaenge);
    warnIniReadAs(iniPfad(), "RATEN", "R01filter", text, formatChecked("ist länger als %zu Zeichen", kR01FilterLaenge),
                  "\"" + visibleInQuotes(filter) + "\"");
    return filter;
}

std::string ratenR02DST() {
    std::string spec = os::appIniString("RATEN", "R02DST", "7");
    // The warning leaves the value alone, so callers receive the text as read. A comment character
    // followed by more text passes without a warning.
    if (spec.empty() || (spec.size() == 1 && spec[0] == csvCommentChar()[0]))
        warnIniReadAs(iniPfad(), "RATEN", "R02DST", spec, "nennt keine Stelle",
                      "Abbildung aller Sätze auf den Gebietsschlüssel 0");
    return spec;
}
