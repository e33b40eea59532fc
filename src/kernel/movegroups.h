// Internal migration by move groups: the population exposed to internal
// moves (C.BG40B) and its sums per internal type (C.BR30B), flows and stayers
// in persons and, with module P, demand C.BR0N, supply bounds C.BR0A with
// the repair of negative lower bounds, and the marks C.MR0Z.
#pragma once
#include "model/nxxf4.h"

namespace RK {
// dg4wa: out-migration across the border; dg4obn, dg4obr: out-moves caused
// by new building (module D) and by demolition (module E).
void ASM(NXXF4& dg4wa, NXXF4& dg4obn, NXXF4& dg4obr);
}  // namespace RK
