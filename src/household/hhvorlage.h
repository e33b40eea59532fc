// Lines of the quota template "zqa.csv" and of the household composition
// table "hdo.csv" (data lines always separated by ";").
#pragma once
#include <cstdio>

#include "household/altersklasse.h"

// Every element of a [type][class] quota: year (z02 / 10000), kind zqNr,
// type, sex group gg, class (0-based), value "%g".
void schreibeZqa(std::FILE* f, int z02, const D2& q, int zqNr, int gg);
// Every element of a [type][sex][class] quota, the sex written 1 or 2.
void schreibeZqa(std::FILE* f, int z02, const D3& q, int zqNr);
// The line of type index typ of a [type][size] array: type, hdo and the
// sizes 1 .. n-1 of the scheme groessen.
void schreibeHdo(std::FILE* f, const I2& a, int typ, int hdo, const Altersklasse& groessen);
// The lines of type index typ of a [type][sex][age class][size] array:
// sexes from the last down to 0, age classes ascending.
void schreibeHdo(std::FILE* f, const I4& a, int typ, int hdo, const Altersklasse& geschlecht,
                 const Altersklasse& alter, const Altersklasse& groessen);
