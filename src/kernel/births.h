// Births of one period: fertility rates by birth type, mother's group and
// age applied to the women of C.BG40, split by the child's sex and group,
// adjusted to control totals (module G), added at age 0 into C.BG40 and kept
// in the births table.
#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <vector>

#include "model/modell.h"
#include "model/nxxf4.h"

class MonteCarlo;

// The births of a period by (area, child's BG, child's GG, age 0); a map
// whatever the storage of the four-index arrays.
using GeburtenTabelle = SparseMap4;

// The step. DG3G receives the births (it is expected empty).
void calcGeburten(GeburtenTabelle& DG3G, MonteCarlo& mc);

// The option $MBF, the trials per woman where the fertility rate or the
// factor calls for them: 1 to INT32_MAX, a fraction truncated; another value
// is an error (1 when errors do not throw).
int multipleBirthFactor();

// The births of one area by (child's BG, child's GG), summed in cell order;
// a cell that got a birth goes into the table as one entry.
struct GeburtenGebiet {
    Vec1 sum;                          // [BG * NGG + GG]
    std::vector<unsigned char> born;   // the cell got an addition

    void reset(std::size_t cells);
    void add(std::size_t cell, double y) {
        sum[cell] += y;
        born[cell] = 1;
    }
    // Appends the cells of area into DG3G (which holds no key of area yet).
    void moveInto(GeburtenTabelle& DG3G, int area, int ngg);
};

// The rule of births over the age row of the women of one area and mother's
// BG: expected values, or draws in a Monte-Carlo run.
struct calcGeburtenZelle {
    int area;
    int tyg;     // birth type of the area
    int bg;      // mother's group
    const NMX3& PR2G;
    const NMX3& QR2G;
    GeburtenGebiet& DG3G;  // the births of the area
    NMX4* DG4BGWG;  // the births by group (module Y), or null
    NXXF4* DG4GAM;  // null unless births by the mother's age are recorded
    // Births by (area, mother's BG, child's BG, child's GG) before any
    // adjustment; null unless the per-area control totals need them.
    std::map<std::array<int, 4>, double>* beitrag;
    MonteCarlo& mc;

    // The births of the women's cells that are not 0, in age order.
    void operator()(const double* women, std::size_t n) const;

private:
    template <bool random>
    void row(const double* women, std::size_t n) const;
};

// Protocol check of the quota rows (module Y, protocol level 4): the row sums
// over the child's BG.
void protQR2Gagg(const NMX3& QR2G);
