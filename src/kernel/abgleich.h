// Balancing of the moves within one internal type against the population
// bounds of its areas: column steps toward the bounds, row steps back to the
// movers of every origin cell, until every area lies within EPS or NITER is
// reached.
#pragma once
#include <cstddef>
#include <vector>

#include "kernel/stephelp.h"
#include "model/modell.h"
#include "model/nxxf4.h"
#include "report/arraytab.h"

// One non-zero cell of the area-pair moves of a type as the sparse list held
// it: origin and destination position, BG, GG|AG packed (packGGAG), persons.
using SMEFI = GKZPaarSatz;

// The area-pair moves of a type in product form: the move from position i to
// position j in cell c (BG, GG, AG in index order) is zeile[i][c] * spalte[j].
// zeile starts as the movers leaving i (DG3OI), spalte as the destinations'
// shares of free capacity; a column step scales spalte[j], a row step
// zeile[i][c], so the product form holds through the balancing and every sum
// costs n x cells. Single pairs are computed where they are walked.
struct PaarProdukt {
    int n = 0;
    int nbg = 0, ngg = 0, nag = 0;
    std::size_t cells = 0;
    std::vector<double> zeile;   // [position * cells + cell]
    std::vector<double> spalte;  // [position]

    // n positions of nbg x ngg x nag cells, all 0; too small a storage of
    // zeile is exchanged for one from the arena of the run.
    void dim(int positions, int bgs, int ggs, int ags);
    std::size_t cell(int bg, int gg, int ag) const {
        return (static_cast<std::size_t>(bg) * static_cast<std::size_t>(ngg) + static_cast<std::size_t>(gg)) *
                   static_cast<std::size_t>(nag) +
               static_cast<std::size_t>(ag);
    }
    const double* row(int i) const { return zeile.data() + static_cast<std::size_t>(i) * cells; }
    double* row(int i) { return zeile.data() + static_cast<std::size_t>(i) * cells; }
    double move(int i, int j, std::size_t c) const { return row(i)[c] * spalte[static_cast<std::size_t>(j)]; }
    // The sum of spalte in position order: the moves leaving (i, c) are
    // row(i)[c] times it.
    double sumSpalte() const;
    // Per cell the sum of zeile over the origins in position order: the moves
    // into (j, c) are spalte[j] times it.
    std::vector<double> sumZeilen() const;
    // The number of non-zero moves.
    std::size_t count() const;

    // op(i, j, bg, gg, ag, value) for every non-zero move, in the order
    // origin, destination, BG, GG, AG.
    template <class Op>
    void forEachDense(Op&& op) const {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double s = spalte[static_cast<std::size_t>(j)];
                if (s == 0) continue;
                const double* z = row(i);
                std::size_t c = 0;
                for (int b = 0; b < nbg; ++b)
                    for (int g = 0; g < ngg; ++g)
                        for (int x = 0; x < nag; ++x, ++c) {
                            const double v = z[c] * s;
                            if (v != 0) op(i, j, b, g, x, v);
                        }
            }
    }
    // The same in the order of the sparse list: origin, BG, GG, AG, destination.
    template <class Op>
    void forEachList(Op&& op) const {
        for (int i = 0; i < n; ++i) {
            const double* z = row(i);
            std::size_t c = 0;
            for (int b = 0; b < nbg; ++b)
                for (int g = 0; g < ngg; ++g)
                    for (int x = 0; x < nag; ++x, ++c) {
                        if (z[c] == 0) continue;
                        for (int j = 0; j < n; ++j) {
                            const double v = z[c] * spalte[static_cast<std::size_t>(j)];
                            if (v != 0) op(i, j, b, g, x, v);
                        }
                    }
        }
    }
};

// The moves at protocol level `level`: dense as the five-index table DG5FI,
// sparse (the list form of "$BFWKG") as the list DG5FIs.
void protPaarProdukt(int level, const PaarProdukt& m, bool sparse, const char* label = nullptr);

// Working rows of the balancing ([position][cell]); too small a storage is
// exchanged for one from the arena of the run as a row is sized, and the
// caller gives them back to it (giveRow) after the type.
struct AbgleichArbeit {
    std::vector<double> stayer, zb, ibr, za, zsum0fi, zsumfi;
};

// Arrays indexed by position run over the areas of type t (areas[t]); the
// in-flows DG4ZA, DG4ZB and DG4IBR are indexed by area, and only the rows of
// the type's areas are read and changed. sparse selects the list form of the
// moves for the protocol and the export. Returns the number of completed
// iterations.
int abgleichInnenwanderung(int t, const std::vector<std::vector<int>>& areas, int sparse, PaarProdukt& DG5FI,
                           NXXF4& STAYER, NMX2& BG2A, NXXF4& DG4ZA, NXXF4& DG4ZB, NXXF4& DG4IBR,
                           AbgleichArbeit& work);

// The sum of area a, 0 for an array without storage.
double sumArea(const NXXF4& x, int a);
