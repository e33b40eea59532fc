/*
 * Turns one column of the area reference table into a type index per area, finding an area's
 * record through gemRef. An area that fails a check on the way keeps the -1 it started with.
 */
#include "kernel/areatypes.h"

#include <cstddef>
#include <optional>

#include "model/area.h"

std::vector<int> areaTypes(int ReftypSatz::*field, int n) {
    std::vector<int> types(static_cast<std::size_t>(C.NGZ > 0 ? C.NGZ : 0), -1);
    // Areas at or past this count are not looked up and stay -1.
    const std::size_t known = C.cutUnit > 1 ? C.gemGKZListe.size() : C.reftypSaetze.size();
    for (std::size_t a = 0; a < types.size() && a < known; ++a) {
        int ref = -1;
        try {
            ref = gemRef(static_cast<int>(a));
        } catch (const std::bad_optional_access&) {
            continue;
        }
        if (ref < 0 || static_cast<std::size_t>(ref) >= C.reftypSaetze.size()) continue;
        const int t = C.reftypSaetze[static_cast<std::size_t>(ref)].*field;
        if (t >= 0 && t < n) types[a] = t;
    }
    return types;
}

int typeSkip(int ReftypSatz::*field) { return C.reftypMin.*field == 0 ? 1 : 0; }

std::string runFolderFile(const char* name) { return C.datenVerzeichnis + C.version + "/" + name; }
