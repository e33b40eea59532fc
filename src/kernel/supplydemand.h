// Supply and demand of internal migration with new building or demolition:
// the loaded flow rates as flows of C.BR30, with module P aligned to the
// supply bounds of each type (RKABG), rates taken back from them; from these
// the internal out-moves into new dwellings per type (C.DR3OBN, spread to the
// areas as DG4OBN; whole persons with a carry in a Monte-Carlo run) and the
// in-moves from demolished dwellings (C.DR3IBR).
// The loaded rates (C.DR4FB or C.DR4FBs, C.BR3R) are restored at the end.
#pragma once
#include "model/nxxf4.h"

class MonteCarlo;

// mc gives the draws of a Monte-Carlo run; DG4OBN's carry starts at obnStart,
// the negated start of the internal moves into new dwellings (DG4IBN).
void supplyAndDemand(NXXF4& DG4WA, NXXF4& DG4OAR, NXXF4& DG4OBN, MonteCarlo& mc, double obnStart);
