// Deaths of one period: death rates by mortality type, group, sex and age
// (C.PR3S) applied to C.BG40, with checks of the highest ages, life
// expectancies and the life table file, the Gompertz fit through gnuplot and
// the control totals of module S. Deaths are held negative.
#pragma once
#include "model/modell.h"
#include "model/nxxf4.h"

class MonteCarlo;

// The step: dimensions and fills DG4S.
void calcSterbefaelle(NXXF4& DG4S, MonteCarlo& mc);

// The Gompertz fit of C.PR3S from age 30 through gnuplot (needs NAG above
// 99): fit.tmp in the run folder receives one fitted G per (TYS, BG, GG),
// kept when keep is 2 or more. Returns the fitted G by (TYS, BG, GG), empty
// when gnuplot could not be started or fit.tmp could not be read completely
// (a warning names the combination).
NMX3 sterbeFit(int keep);
