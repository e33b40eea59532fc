// Helpers shared by the steps of a period: area types, the skip rule of
// tables by type, files of the run folder and control totals per area.
#pragma once
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "model/modell.h"

// Per area index (0 .. NGZ - 1) its type in the column `field`, counted from
// 0; -1 for an area without a reference record or with a type outside
// [0, n), so that no type decides an index beyond its array.
std::vector<int> areaTypes(int ReftypSatz::*field, int n);

// 1 when the smallest value of the column in the reference table is 0 (the
// last slice of a table by that type is then not read), else 0.
int typeSkip(int ReftypSatz::*field);

// The run folder (data directory followed by the version) + "/" + name.
std::string runFolderFile(const char* name);

// The file name of table id ("eckgeb.csv").
std::string tableFileName(int id);

// Whether v holds the cells [NBG][NGG][NAG] of one area or type.
bool hasCellExtents(const Vec3& v);

// An undefined cell of a table read with value type "unknown".
inline bool isUndefined(double x) { return std::isinf(x) && x > 0; }

// Per area the target, or own where the target is undefined.
Vec1 targetOrOwn(const Vec1& targets, const Vec1& own);
// The table desc (one index over the areas) of v x 1000 / the population of
// the area in C.BG40 (0 for an empty area), at protocol level `level`.
void protPerThousand(int level, const Vec1& v, const char* desc);
// The factor of the region: sum of v over sum of own, 1.0 for a zero sum.
double regionFactor(const Vec1& v, const Vec1& own);
