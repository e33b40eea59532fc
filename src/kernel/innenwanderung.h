// Internal migration per internal type: the movers within each type shared
// over its areas by free housing capacity, the in-flows into the type's areas,
// the balancing against the area bounds (module P 1), the booking of the
// area-pair moves and the flow records of "gstrom.csv".
#pragma once
#include <vector>

#include "kernel/abgleich.h"
#include "model/modell.h"
#include "model/nxxf4.h"

class MonteCarlo;
class TypeOutMoves;
class Vorcor;

// The areas of every internal type, ascending; an area's place in its list is
// its position.
using GebieteNachTYB = std::vector<std::vector<int>>;

// One flow record of persons from area fromArea to toArea (area indices) into
// the flow file of kernel, when AUSGABE_BINNEN_MATRIX > 1, value != 0 and the
// file is open. A failed write is an error.
void writeGstrom(Vorcor* kernel, int fromArea, int toArea, int bg, int gg, int ag, double value);

// The period's matrices the stage reads and fills. A matrix without storage
// counts as all zeros (read) or as not wanted (DG4IBR, DG4ZA).
struct InnenMatrizen {
    NXXF4* DG4S = nullptr;
    NXXF4* DG4WA = nullptr;
    const TypeOutMoves* outMoves = nullptr;  // DG4OB, or its moves already in DG4WB
    NXXF4* DG4OBN = nullptr;  // module D
    NXXF4* DG4IAN = nullptr;  // module D
    NXXF4* DG4IBN = nullptr;  // module D
    NXXF4* DG4OAR = nullptr;  // module E
    const NMX4* DR3ZB = nullptr;         // in-flows per type from other types
    const NMX1<double>* GG1ATTR = nullptr;  // module V
    NXXF4* DG4WB = nullptr;
    NXXF4* DG4ZB = nullptr;
    NXXF4* DG4IBR = nullptr;
    NXXF4* DG4ZA = nullptr;
    NXXF4* DG4OI = nullptr;
    NXXF4* DG4II = nullptr;
    // Left by the stage: free capacity per area and per type.
    NMX1<double> FWKG_;
    NMX1<double> FWKT_;
};

// innenwanderungTYB: every internal type in turn (options "$BFWKG", "$DZW"),
// or the types side by side when the parallel loops are on and no type writes
// protocol tables, flow records or draws random numbers; results and messages
// are the same either way.
void innenwanderungTYB(MonteCarlo& mc, Vorcor* kernel, const GebieteNachTYB& gebiete, InnenMatrizen& m);

// The flow records of the moves between different internal types (dense
// C.DR4FB shared by DG4ZB/DR3ZB, or sparse C.DR4FBs shared by free capacity);
// nothing unless AUSGABE_BINNEN_MATRIX > 1.
void writeStromZwischenTypen(Vorcor* kernel, const GebieteNachTYB& gebiete, const InnenMatrizen& m);
