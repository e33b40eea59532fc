// The end of a period: the end population from the start population and the
// period's movements, its checks against targets, bounds and negative cells,
// the carried rounding of the movements and the next period's population.
#pragma once
#include <array>
#include <vector>

#include "kernel/aggregate.h"
#include "kernel/births.h"
#include "model/nxxf4.h"

// One movement matrix of the period with the sign that makes its output
// columns positive. A matrix without storage is absent and counts as zero.
struct BewMatrix {
    int sign;
    NXXF4* matrix;
    bool present() const { return matrix && matrix->storage; }
};

inline constexpr int kBewCount = 15;
using BewListe = std::array<BewMatrix, kBewCount>;

// The sums of the movement matrices the output tasks ask for.
struct BewSumsWanted {
    bool areas = false;   // per area (writeBewGem)
    bool groups = false;  // per DIFF_G group (writeBewAgg)
};

// The sums of the movement matrices that the output tasks use, indexed by
// the position in the list, from one policy: the pass of addBewegungen takes
// them where it can; an output task gets them through bewAreaSums and
// bewGroupSums, which walk the matrices for those the pass did not take, with
// the same bits. Empty when not taken.
struct BewSums {
    std::vector<std::vector<double>> areas;  // [matrix][area]: sumNXXF4Gem
    std::vector<Vec4> groups;                // [matrix][group][bg][gg][age]: the cells of table 50
};

// Adds every present matrix of the list, in order, into target. When every
// present matrix is dense with the target's extents, the pass also takes the
// sums wanted: the area sums always, the group sums when every area is in a
// group and the groups can run side by side (see groupsInPass); none with
// STRunden, which rounds the matrices after the pass.
BewSums addBewegungen(NXXF4& target, const BewMatrix* list, int n, BewSumsWanted wanted = {});
// The area sums of every present matrix, [matrix][area] over C.NGZ areas:
// those the pass took, else walked into `walked` with the areas side by side.
const std::vector<std::vector<double>>& bewAreaSums(const BewSums& taken, const BewMatrix* list, int n,
                                                    std::vector<std::vector<double>>& walked);
// The cells of table 50 of every present matrix, [matrix][group][bg][gg][age]:
// those the pass took, else walked into `walked`, each group adding its
// areas in order, the groups of all matrices side by side.
const std::vector<Vec4>& bewGroupSums(const BewSums& taken, const BewMatrix* list, int n, const DiffGroups& groups,
                                      std::vector<Vec4>& walked);
// Module M: the end population against the targets C.BR21.
void checkZielwerte(NXXF4& BG41);
// Cells below their lower bound (0, or minus the special groups under module
// R): counted and reported; with fix they are set to the bound.
void checkNegativeGEM(NXXF4& BG41, bool fix);
// A cell that is no finite number is an error naming area, cell and year.
void checkFiniteGEM(const NXXF4& BG41);
// Monte-Carlo runs with "$ZOMBIE": negative cells paid off by the positive
// cells of the same BG, GG and age, later areas first, then from the start.
void combZombies(NXXF4& BG41);
// STRunden: births in key order with one carry, then each present matrix
// with its own carry.
void roundBewegungen(GeburtenTabelle& DG3G, const BewMatrix* list, int n);
// C.BGEM := BG41 plus the special groups; the population file, the
// aggregated outputs, checkAbweichung and the protocol sum.
void aggregateBGEM(NXXF4& BG41);
// Module P: the end population against the bounds per area (P 1) or per
// internal type (P 2).
void checkAbweichung(NXXF4& BG41);
