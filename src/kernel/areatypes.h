// Types of the areas in one classification of the area reference table.
#pragma once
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
