// Changes of population group within an area (module W), and the share of
// each area in the external out-migration of its out-migration type.
#pragma once
#include "model/modell.h"
#include "model/nxxf4.h"

class TypeSums;

class MonteCarlo;

// Losses (negative) at the group left into DG4WBGv, gains at the group
// entered into DG4WBGn; C.PR4WBGzs receives the total leaving rates. Under
// module M 2 also C.DR2WBGv and C.DR2WBGn. Without module W nothing happens
// and both matrices stay undimensioned.
void calcBGWechsel(NXXF4& DG4WBGv, NXXF4& DG4WBGn, MonteCarlo& mc);

// The out-migration volume C.DR3WA of every type shared to the areas of the
// type by their part of its population (under module E without the movers
// out of demolished dwellings in DG4OAR); equal shares where the base is 0.
// A Monte-Carlo run rounds the shares with a carry per type (whole persons,
// the type's volume kept). Under module C 6 DG4WA is left as it is.
// sums: C.BG40 summed by type, with its sums by out-migration source type
// when RK::IRW left them.
void calcBR4QWA(NXXF4& DG4WA, NXXF4& DG4OAR, MonteCarlo& mc, const TypeSums* sums = nullptr);
