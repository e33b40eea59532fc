// Area accessors by aggregation level, area-code lookups and reduced counts.
#include "model/area.h"

#include <algorithm>

#include "base/diag.h"
#include "model/modell.h"
#include "model/switches.h"

namespace {

// A cut unit below 2 means no cut (the state block starts with 0).
bool hasCut() { return C.cutUnit > 1; }

// Level 3..12: the field of the classification; 13 and any other level: region.
int typeField(const ReftypSatz& r, int level) {
    switch (level) {
        case 3: return r.TYG;
        case 4: return r.TYS;
        case 5: return r.TYB;
        case 6: return r.TYZZA;
        case 7: return r.TYQWA;
        case 8: return r.TYNEE;
        case 9: return r.TYREA;
        case 10: return r.TYWBG;
        case 11: return r.TYAGF;
        case 12: return r.TYHH;
        default: return r.RA;
    }
}

// Pairs with typeField case by case: a group index read from a record's field at some level
// belongs to the dimension returned here, so a level added to one switch needs its case in the
// other. Unlisted levels fall to the region count.
int typeCount(int level) {
    switch (level) {
        case 3: return C.NTYG;
        case 4: return C.NTYS;
        case 5: return C.NTYB;
        case 6: return C.NTYZZA;
        case 7: return C.NTYQWA;
        case 8: return C.NTYNEE;
        case 9: return C.NTYREA;
        case 10: return C.NTYWBG;
        case 11: return C.NTYAGF;
        case 12: return C.NTYHH;
        default: return C.NRA;
    }
}

}  // namespace

// These six go in pairs. With the switch at 1 the index passes through and the count is the full
// dimension; with any other value everything collapses onto index 0 of a dimension of 1.
int diffAGIndex(int ag) { return C.DIFF_AG == 1 ? ag : 0; }
int diffBGIndex(int bg) { return C.DIFF_BG == 1 ? bg : 0; }
int diffGGIndex(int gg) { return C.DIFF_GG == 1 ? gg : 0; }
int diffAGCount() { return C.DIFF_AG == 1 ? C.NAG : 1; }
int diffBGCount() { return C.DIFF_BG == 1 ? C.NBG : 1; }
int diffGGCount() { return C.DIFF_GG == 1 ? C.NGG : 1; }

// From level 3 on the group is a field of the area's reference record, so under a cut unit gemRef
// first has to lead the fine area to that record.
int diffGIndex(int area) {
    const int level = C.DIFF_G;
    if (level == 0 || level == 1) return 0;
    if (level == 2) return area;
    return typeField(C.reftypSaetze[static_cast<std::size_t>(gemRef(area))], level);
}

std::int64_t diffGCode(int group) {
    const int level = C.DIFF_G;
    if (level == 0) return 0;
    if (level == 1) return 1;
    if (level == 2) return gemGKZ(group);
    // Classification groups are indexed from 0 but labelled from 1: group 4 at level 5 gets the
    // code 5.
    if (level >= 3 && level <= 12) return group + 1;
    return C.raCodes[static_cast<std::size_t>(group)];
}

int diffGCount() {
    const int level = C.DIFF_G;
    // Level 0 reports no groups although diffGIndex still answers 0 there.
    if (level == 0) return 0;
    if (level == 1) return 1;
    if (level == 2) return C.NGZ;
    return typeCount(level);
}

std::int64_t diffGMax() {
    const int level = C.DIFF_G;
    if (level == 0) return 0;
    if (level == 1) return 1;
    if (level == 2) return C.gkzMax;
    // The labels run from 1 to the count, so the count is also the largest label.
    if (level >= 3 && level <= 12) return typeCount(level);
    return C.raMax;
}

// A binary search, so reftypSaetze must be in ascending order of GKZ. Among equal codes the first
// record is returned.
std::optional<int> findGKZ(std::int64_t gkz) {
    const auto& recs = C.reftypSaetze;
    auto it = std::lower_bound(recs.begin(), recs.end(), gkz,
                               [](const ReftypSatz& r, std::int64_t code) { return r.GKZ < code; });
    // lower_bound stops at the first code not below gkz: with 10, 20, 30 a search for 25 lands on
    // 30, which this comparison turns down.
    if (it == recs.end() || it->GKZ != gkz) return std::nullopt;
    return static_cast<int>(it - recs.begin());
}

std::size_t areaCodesHeld(std::int64_t cutUnit) {
    return cutUnit > 1 ? C.gemGKZListe.size() : C.reftypSaetze.size();
}

// Works from the unit passed in, not from C.cutUnit, so the bound and the list read belong
// together.
std::optional<std::int64_t> areaCodeAt(int area, std::int64_t cutUnit) {
    if (area < 0 || static_cast<std::size_t>(area) >= areaCodesHeld(cutUnit)) return std::nullopt;
    if (cutUnit > 1) return C.gemGKZListe[static_cast<std::size_t>(area)];
    return C.reftypSaetze[static_cast<std::size_t>(area)].GKZ;
}

namespace {

void checkArea(int area) {
    if (area < 0 || static_cast<std::size_t>(area) >= areaCodesHeld(C.cutUnit))
        diag::report(3, "area index %d outside the %zu area codes known", area, areaCodesHeld(C.cutUnit));
}

}  // namespace

std::int64_t gemGKZ(int area) {
    checkArea(area);
    return *areaCodeAt(area, C.cutUnit);
}

// Without a cut the area index is the record index. With one, the integer division drops the fine
// part of the code: with a cut unit of 1000, 5123456 becomes 5123, which is then sought among the
// reference records.
int gemRef(int area) {
    checkArea(area);
    if (!hasCut()) return area;
    return findGKZ(C.gemGKZListe[static_cast<std::size_t>(area)] / C.cutUnit).value();
}

// methodeC works as a ladder: from 2 the TYA dimension has its full size, from 3 BG as well, from
// 4 GG as well; below its step a dimension is 1. methodeK and methodeN follow the same steps.
int nCTYA() { return methodeC() >= 2 ? C.NTYA : 1; }
int nCBG() { return methodeC() >= 3 ? C.NBG : 1; }
int nCGG() { return methodeC() >= 4 ? C.NGG : 1; }
int nKTYA() { return methodeK() >= 2 ? C.NTYA : 1; }
int nKBG() { return methodeK() >= 3 ? C.NBG : 1; }
int nKGG() { return methodeK() >= 4 ? C.NGG : 1; }
int nNTYA() { return methodeN() >= 2 ? C.NTYA : 1; }
int nNBG() { return methodeN() >= 3 ? C.NBG : 1; }
int nNGG() { return methodeN() >= 4 ? C.NGG : 1; }
// No ladder here: exactly 2 opens BG, GG and AG together, and any other value, 3 included, leaves
// all three at 1.
int nMBG() { return methodeM() == 2 ? C.NBG : 1; }
int nMGG() { return methodeM() == 2 ? C.NGG : 1; }
int nMAG() { return methodeM() == 2 ? C.NAG : 1; }

// Lets callers pass the full index to an array sized by the count of the same name. With methodeK
// at 3, iKBG(2) stays 2 if NBG is above 1, while iKGG(2) becomes 0.
int iKBG(int bg) { return nKBG() == 1 ? 0 : bg; }
int iKGG(int gg) { return nKGG() == 1 ? 0 : gg; }
int iKTYA(int tya) { return nKTYA() == 1 ? 0 : tya; }
int iMAG(int ag) { return nMAG() == 1 ? 0 : ag; }
int iMBG(int bg) { return nMBG() == 1 ? 0 : bg; }
int iMGG(int gg) { return nMGG() == 1 ? 0 : gg; }
int iNBG(int bg) { return nNBG() == 1 ? 0 : bg; }
int iNGG(int gg) { return nNGG() == 1 ? 0 : gg; }
int iNTYA(int tya) { return nNTYA() == 1 ? 0 : tya; }

int abewLevel() { return C.ABEW + 2; }
