// The household quotas of the quota phase: the sums printed, five derived
// sums, every quota per area type as a ratio of sums with its replacement
// report, the quota tables (q.csv sections while the quota phase writes
// q.csv) and the lines of the quota template zqa.csv.
#pragma once
#include <cstdio>

// The replacement report of one quota group, then divReset(0).
void hhErsatzBericht(const char* name);
// Sections B1.1 to B1.4 from the sums of the classified households; zqa
// receives the template lines with the year z02 / 10000.
void berechneQuotenAbschnitte(std::FILE* zqa, int z02);
