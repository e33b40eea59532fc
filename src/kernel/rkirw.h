// External migration of one period: out-migration across the border by
// external type and out-migration source type, in-migration by external type,
// their adjustment to population or net-migration targets, the allocation of
// in-migrants to allocation target types and the output tables.
#pragma once
#include <cstdint>

#include "model/modell.h"
#include "model/nxxf4.h"

class TypeSums;

namespace RK {

// The step. Out-migration is held negative. DG4WA receives the per-area
// out-migration data of module C 6, DG4ZA the per-area in-migration of
// module K 6 (each dimensioned here when it has no storage yet). Returns the
// count of out-migration values read (rates, or per-area data under C 6).
// sums, if given, are those of C.BG40 by internal type and receive its sums
// by out-migration source type (none under C 6); the latter are the former
// when every area has the same source type as internal type.
std::uint64_t IRW(NXXF4& DG4WBGv, NXXF4& DG4WBGn, NXXF4& DG4S, NXXF4& DG4WA, NXXF4& DG4ZA,
                  TypeSums* sums = nullptr);

// Allocation of C.DR3ZAQ to the allocation target types by the quotas
// C.QR4ZA (read and repaired here unless module K is 5): C.DR4ZA.
void ALL();

}  // namespace RK

// Modules A 1 and B 1 with a target of M 1, M 2 or N 1: RKSZW adjusts out-
// and in-migration together.
bool jointAdjustment();

// The combinations of external-migration switches the step cannot run: an
// error naming them, false. Per-area in-migration (K 6) with net-migration
// targets by type (N 2 to 4) and the in-migration adjustment (B) has no
// quotas to recompute the in-migration from; the joint adjustment adjusts
// the out-migration by source type, which per-area out-migration data (C 6)
// do not form.
bool checkAussenModule();
