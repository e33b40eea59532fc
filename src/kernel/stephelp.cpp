// Helpers shared by the steps of a period.
#include "kernel/stephelp.h"

#include <cstddef>
#include <optional>

#include "base/numfmt.h"
#include "data/fntable.h"
#include "model/area.h"
#include "report/arraytab.h"
#include "report/prottab.h"

// Answers small questions about the global model C: which type an area has, whether an array has
// the model's extents, what a run file is called, and how values per area compare with targets or
// population. The functions share no state but C, which none of them assigns to, so they can be
// called in any order; each result reflects C as it stands at that moment.
std::vector<int> areaTypes(int ReftypSatz::*field, int n) {
    std::vector<int> types(static_cast<std::size_t>(C.NGZ > 0 ? C.NGZ : 0), -1);
    const std::size_t known = C.cutUnit > 1 ? C.gemGKZListe.size() : C.reftypSaetze.size();
    for (std::size_t a = 0; a < types.size() && a < known; ++a) {
        int ref = -1;
        try {
            // An area whose reference cannot be resolved keeps its -1 and the loop goes on, so one
            // gap does not end the run.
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

bool hasCellExtents(const Vec3& v) {
    if (v.size() != static_cast<std::size_t>(C.NBG)) return false;
    for (const Vec2& b : v) {
        if (b.size() != static_cast<std::size_t>(C.NGG)) return false;
        for (const Vec1& g : b)
            if (g.size() != static_cast<std::size_t>(C.NAG)) return false;
    }
    return true;
}

int typeSkip(int ReftypSatz::*field) { return C.reftypMin.*field == 0 ? 1 : 0; }

std::string runFolderFile(const char* name) { return C.datenVerzeichnis + C.version + "/" + name; }

std::string tableFileName(int id) {
    char name[FN_NAME_SIZE];
    return fnCsvName(name, id);
}

Vec1 targetOrOwn(const Vec1& targets, const Vec1& own) {
    Vec1 v(own);
    // The result has the length of own: a shorter targets leaves the remaining areas at their own
    // value, and surplus targets are ignored. A target of 0 counts as defined and is taken.
    for (std::size_t a = 0; a < v.size() && a < targets.size(); ++a)
        if (!isUndefined(targets[a])) v[a] = targets[a];
    return v;
}

void protPerThousand(int level, const Vec1& v, const char* desc) {
    if (!protLevel(level)) return;
    NMX1<double> t;
    dimNMX1(t, v.size(), 0.0, desc);
    for (std::size_t a = 0; a < v.size(); ++a) {
        const double pop = sumNXXF4Gem(C.BG40, static_cast<int>(a));
        // With v 5 and a population of 2000 the table shows 2.5.
        if (pop != 0) t[a] = v[a] * 1000 / pop;
    }
    protNMX1(level, t, WT_NUMBER);
}

double regionFactor(const Vec1& v, const Vec1& own) { return safeDiv(sum1(v), sum1(own), 1.0); }
