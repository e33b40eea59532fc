// Area weights of the moves that new building causes (DG4OBN, module D) and
// of the in-moves from demolished dwellings (DG4IBR, module E): each area's
// moves times its weight, rescaled so that the total stays, in one sum
// (module M other than 2) or per cell over the areas (module M 2).
#pragma once
#include "model/nxxf4.h"

// Module D 1 (weights "nebgqt" by TYNEE and TYB) or 2 ("nebgqr" by area);
// total: the sum of C.DR3OBN before the weighting. A weighted sum of 0 while
// the total is not 0 skips the weighting with a warning.
void weightDG4OBN(NXXF4& DG4OBN, double total);

// Module E 1 or 3 (weights "reagzt" by TYREA and TYB), 2 or 4 ("reagzr" by
// area); DG4IBR is printed afterwards in any case.
void weightDG4IBR(NXXF4& DG4IBR);
