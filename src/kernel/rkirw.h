// External migration of one period: out-migration across the border by
// external type and out-migration source type, in-migration by external type,
// their adjustment to population or net-migration targets, the allocation of
// in-migrants to allocation target types and the output tables.
#pragma once
#include <cstdint>
#include <string>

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

// The first combination of external-migration switches that the step cannot
// run, in the order the step would meet it: the line and condition text of
// the failed check (none for a combination the step has no check for) and
// the plain sentence naming the switches and what they need. An empty
// sentence when the step can run.
struct ModuleRefusal {
    int line = 0;
    const char* condition = nullptr;
    std::string plain;
};
ModuleRefusal aussenModuleRefusal();

// The refusal of aussenModuleRefusal as an error (the check's line, then the
// plain one); false. True when there is none.
bool checkAussenModule();

// Net-migration targets by type that the step runs without using: the
// warning naming the switches and what the targets need; empty otherwise.
std::string unusedNetTargets();
