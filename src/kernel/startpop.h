// The population arithmetic of a period that is no step of its own: the
// start population C.BG40, the populations and deaths per internal type, the
// stayer rates, and the spreading of type totals to the areas (new-building
// and demolition moves, out-moves of the areas, external in-migrants by
// freed capacity).
#pragma once
#include <vector>

#include "model/modell.h"
#include "model/nxxf4.h"

class MonteCarlo;

// op(v, n, BG, GG, AG, value&) for every flow cell: the sparse list C.DR4FBs
// with sparse flows, else every cell of C.DR4FB.
template <class Op>
void forEachFlow(Op&& op) {
    if (C.sparseFlows) {
        for (StromSatz& e : C.DR4FBs) op(e.t1, e.t2, e.bg, unpackGG(e.ggag), unpackAG(e.ggag), e.value);
        return;
    }
    for (std::size_t v = 0; v < C.DR4FB.size(); ++v)
        for (std::size_t n = 0; n < C.DR4FB[v].size(); ++n)
            for (std::size_t b = 0; b < C.DR4FB[v][n].size(); ++b)
                for (std::size_t g = 0; g < C.DR4FB[v][n][b].size(); ++g)
                    for (std::size_t x = 0; x < C.DR4FB[v][n][b][g].size(); ++x)
                        op(static_cast<int>(v), static_cast<int>(n), static_cast<int>(b), static_cast<int>(g),
                           static_cast<int>(x), C.DR4FB[v][n][b][g][x]);
}

// C.BG40 from C.BGEM, aged (module R: less the special groups first); with
// ABEWGEM 0 C.BGEM is emptied.
void buildStartPopulation();

// sums[type[area]] += every cell of m over the areas of `type` (one per area
// of m), in area order; a row adds its zeros too (x + 0 is x). An area of
// type below 0 is left out; untyped, if given, hears of each of its cells
// other than 0.
void addByType(NXXF4& m, const std::vector<int>& type, NMX4& sums, void (*untyped)(int area) = nullptr);
// The bases of Monte-Carlo shares (positiveShare): per cell [BG][GG][AG] the
// sum of the positive parts of m's cells (each plus plus's cell where plus is
// given) over `areas` in their order; positiveByType the same per type
// [n][BG][GG][AG] over the areas of each type in area order.
Vec3 positiveOverAreas(const NXXF4& m, const NXXF4* plus, const std::vector<int>& areas);
Vec4 positiveByType(const NXXF4& m, const NXXF4* plus, const std::vector<int>& type, int n);

// C.BR30 (population) and C.DR3S (deaths DG4S) summed per internal type.
void sumByType(NXXF4& DG4S);

// A population summed by the types of its areas, handed from step to step
// while the population stays as it was: by internal type (C.BR30 of
// sumByType) and by out-migration source type (left by RK::IRW, none under
// module C 6). Debug builds sum the population anew at every use and stop
// when the bits differ.
class TypeSums {
public:
    explicit TypeSums(const NXXF4& population, const NMX4* byTYB = nullptr)
        : population_(population), byTYB_(byTYB) {}
    // Each nullptr when not given, or given empty.
    const NMX4* byTYB() const;
    const NMX4* byTYQWA() const;
    void setByTYQWA(const NMX4& sums) { byTYQWA_ = sums; }

private:
    const NXXF4& population_;
    const NMX4* byTYB_;
    NMX4 byTYQWA_;
};

// C.BR3R: 1 minus the flow rates of every origin type (C.DR4FB or C.DR4FBs).
void stayerRates();

// Inputs of the new-building and demolition moves per area.
struct BuildingMoves {
    const NMX1<double>* DG1IN = nullptr;   // [area] new dwellings' in-movers
    const NMX4* QR3ZN = nullptr;           // [TYNEE][BG][GG][AG]
    const NMX2* QR1ZAN = nullptr;          // [TYNEE][TYA]
    const NMX1<double>* DG1OR = nullptr;   // [area] demolition
    const NMX4* QR3ZAR = nullptr;          // [TYREA][BG][GG][AG]
    const NMX2* QR1ZAR = nullptr;          // [TYREA][TYA]
};
struct BuildingMatrices {
    NXXF4* DG4IAN = nullptr;
    NXXF4* DG4IBN = nullptr;
    NMX1<double>* DG1IBN_ = nullptr;
    NXXF4* DG4OAR = nullptr;
    NXXF4* DG4OBR = nullptr;
    NMX1<double>* DG1OBR_ = nullptr;
};
// The starts of the four carries of the new-building and demolition moves in
// a Monte-Carlo run (0 otherwise). The internal parts come back as moves of
// their own (DG4OBN, DG4IBR) rounded from the same start, so that both ends
// book the same whole total; a chain of out-moves (held negative) starts at
// the negated start.
struct BuildingCarries {
    double newBorder = 0, newInternal = 0, demolitionBorder = 0, demolitionInternal = 0;
};
BuildingCarries drawBuildingCarries(MonteCarlo& mc);
// Modules D and E: the moves into new dwellings and out of demolished ones
// per area, split into those across the border and internal ones (whole
// persons in a Monte-Carlo run, rounded with a carry per matrix).
void distributeBuildingMoves(const BuildingMoves& in, BuildingMatrices& out, const BuildingCarries& carries);

// The out-moves of every area to other internal types (DG4OB) and the one
// choice of where they are held: in DG4OB, or, in a run on dense storage
// without draws whose protocol does not show DG4OB (inWBForRun), straight in
// the zeroed DG4WB, to which the internal migration then adds the moves
// within each type; then their sum per area is kept beside.
class TypeOutMoves {
public:
    static bool inWBForRun();
    TypeOutMoves(NXXF4& DG4OB, NXXF4& DG4WB, bool inWB = inWBForRun()) : ob_(DG4OB), wb_(DG4WB), inWB_(inWB) {}
    bool inWB() const { return inWB_; }
    // DG4OB while the moves are held there; nullptr when they are in DG4WB
    // (then DG4OB stays without storage).
    NXXF4* own() const { return inWB_ ? nullptr : &ob_; }
    // The matrix that receives the moves.
    NXXF4& target() const { return inWB_ ? wb_ : ob_; }
    // The sum of area a's out-moves, with the bits of sumArea over DG4OB.
    double areaSum(int a) const;
    // w (the age row of area a, BG b, GG g of DG4WB) += the non-zero
    // out-moves of that row; nothing when they are in DG4WB already.
    void addInto(double* w, int a, int b, int g, std::size_t ages) const;

private:
    friend void typeOutflows(NMX4&, NMX4&, TypeOutMoves&, MonteCarlo&);
    NXXF4& ob_;
    NXXF4& wb_;
    bool inWB_;
    std::vector<double> sums_;  // per area, while the moves are in DG4WB
};

// After the flows of the period (C.DR4FB or C.DR4FBs): the out-moves DR3OB
// (negative, own type included) and in-moves DR3ZB per type, and the
// out-moves of every area from C.BG40B and C.BR30B, held as outMoves chose
// (in DG4WB a zero as +0). A Monte-Carlo run first rounds the flows to whole
// persons (one carry over all flows).
void typeOutflows(NMX4& DR3OB, NMX4& DR3ZB, TypeOutMoves& outMoves, MonteCarlo& mc);

// Without internal migration: the external in-migrants C.DR4ZA of every
// TYZZA shared to its areas by the capacity that deaths and out-migration
// freed (equal parts when the type freed none).
void inMigrantsByCapacity(NXXF4& DG4S, NXXF4& DG4WA, NXXF4& DG4ZA);

// The area indices of every type of a classification, in area order
// (gebieteNachTYB for TYB).
std::vector<std::vector<int>> areasByType(int ReftypSatz::*field, int n);
// The same from the areas' types (areaTypes): types 0..n-1; an area of type
// -1 or beyond is in none.
std::vector<std::vector<int>> membersOf(const std::vector<int>& types, std::size_t n);
