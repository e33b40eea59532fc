// Internal migration by move groups: the population exposed to internal
// moves (C.BG40B) and its sums per internal type (C.BR30B), flows and stayers
// in persons and, with module P, demand C.BR0N, supply bounds C.BR0A with
// the repair of negative lower bounds, and the marks C.MR0Z.
#pragma once
#include "model/modell.h"
#include "model/nxxf4.h"

class TypeSums;

// Module P: demand C.BR0N (stayers C.BR3R and flows in persons into each
// type), supply bounds C.BR0A from the targets C.BR21E less the balance of
// each type (with `internal` also the internal moves of new building and
// demolition; table at level 4), the repair of negative lower bounds
// (module R 0), the total check (warning "<who>: Nachfrage ...") and the
// marks C.MR0Z.
void supplyDemandBounds(NXXF4& dg4wa, bool internal, const char* who);

namespace RK {
// dg4wa: out-migration across the border; dg4obn, dg4obr: out-moves caused
// by new building (module D) and by demolition (module E). sums: C.BG40
// summed by type, when the caller holds them; without modules D and E its
// sums by internal type are C.BR30B.
void ASM(NXXF4& dg4wa, NXXF4& dg4obn, NXXF4& dg4obr, const TypeSums* sums = nullptr);
}  // namespace RK
