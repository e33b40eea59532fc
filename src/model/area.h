// Area accessors by aggregation level: groups of areas and their label codes
// for DIFF_G, the kept BG/GG/AG indices, area codes and reference records of
// area indices, and the reduced dimensions imposed by the module switches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

// Aggregation levels of differentiated outputs (DIFF_G): none, total, area,
// the ten type classifications of the reference table in column order
// (TYG .. TYHH), and the region; levels above the region level take the
// region from a later field of the reference table.
enum DiffGLevel : int {
    DIFFG_NONE = 0,
    DIFFG_TOTAL = 1,
    DIFFG_AREA = 2,
    DIFFG_FIRST_TYPE = 3,
    DIFFG_LAST_TYPE = 12,
    DIFFG_REGION = 13,
};

int diffAGIndex(int ag);
int diffBGIndex(int bg);
int diffGGIndex(int gg);
int diffAGCount();
int diffBGCount();
int diffGGCount();

// Group of an area index at level DIFF_G, label code and count of groups,
// largest label code.
int diffGIndex(int area);
std::int64_t diffGCode(int group);
int diffGCount();
std::int64_t diffGMax();

// Index of the reference record with exactly this code, if any.
std::optional<int> findGKZ(std::int64_t gkz);
// Number of area codes that area indices stand for under a cut unit: the
// fine codes met so far (cut unit above 1) or the reference records.
std::size_t areaCodesHeld(std::int64_t cutUnit);
// Area code of an area index under a cut unit; none when it holds no code.
std::optional<std::int64_t> areaCodeAt(int area, std::int64_t cutUnit);
// Area code of an area index under the current cut unit; an index that
// holds no code is an error (level 3).
std::int64_t gemGKZ(int area);
// Reference record of an area index (an index without code is an error as
// in gemGKZ; throws std::bad_optional_access for a fine area without
// reference area).
int gemRef(int area);

// Reduced counts by module switch.
int nCBG();
int nCGG();
int nCTYA();
int nKBG();
int nKGG();
int nKTYA();
int nMAG();
int nMBG();
int nMGG();
int nNBG();
int nNGG();
int nNTYA();

// Reduced indices: 0 when the corresponding count is 1.
int iKBG(int bg);
int iKGG(int gg);
int iKTYA(int tya);
int iMAG(int ag);
int iMBG(int bg);
int iMGG(int gg);
int iNBG(int bg);
int iNGG(int gg);
int iNTYA(int tya);

// Protocol level of the movement tables.
int abewLevel();
