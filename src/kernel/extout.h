// External migration in the protocol and in the output tables of a period:
// the in-migration by types, the whole matrices (AUSGABE_AUSSEN_MATRIX 1) and
// one record per area, external type and cell (AUSGABE_AUSSEN_MATRIX 2).
#pragma once
#include "model/modell.h"
#include "model/nxxf4.h"

class MonteCarlo;
class Vorcor;

// The period's per-area external moves, as the period step holds them.
struct AussenMatrizen {
    NXXF4& DG4WA;   // out-migration (negative)
    NXXF4& DG4ZA;   // in-migration
    NXXF4& DG4ZB;   // module P: the internal moves of the period
    NXXF4& DG4OI;
    NXXF4& DG4II;
    NXXF4& DG4IAN;        // module D: in-moves into new dwellings from outside
    NXXF4& DG4OAR;        // module E: out-moves from demolished dwellings across the border
    const NMX2& QR1ZAN;   // [TYNEE][TYA] shares of the new-building moves
    const NMX2& QR1ZAR;   // [TYREA][TYA] shares of the demolition moves
};

// After the external-migration step: C.DR4ZA in the protocol, and with
// AUSGABE_AUSSEN_MATRIX 1 the tables "zuzug" and "neba".
void protAussenZuzug();

// After the balancing of internal moves: DG4ZA in the protocol and with AUSGABE_AUSSEN_MATRIX 2 the tables
// "gwegzug", "greaa", "gzuzug" and "gneba", one record per external type,
// area and cell in the formats of kernel.
void writeAussenGebiete(const Vorcor& kernel, AussenMatrizen m);
