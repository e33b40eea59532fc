// Aggregated outputs of a population state: the population by DIFF_G group
// ("agg", table 47) and summed over all areas ("pyramid", table 48).
#pragma once
#include "model/nxxf4.h"

// Nothing when DIFF_G is 0; else one block of table 47 for the period.
void writeGAGG(int period, NXXF4& population);
// Nothing when PYRAMIDE is 0; else one block of table 48 for the period.
void writePYR(int period, NXXF4& population);
