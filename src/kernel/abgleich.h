// Balancing of the moves within one internal type against the population
// bounds of its areas: column steps toward the bounds, row steps back to the
// movers of every origin cell, until every area lies within EPS or NITER is
// reached.
#pragma once
#include <vector>

#include "model/modell.h"
#include "model/nxxf4.h"
#include "report/arraytab.h"

// One non-zero cell of the sparse area-pair matrix of a type: origin and
// destination position, BG, GG|AG packed (packGGAG), persons.
using SMEFI = GKZPaarSatz;

// Arrays indexed by position run over the areas of type t (areas[t]); the
// in-flows DG4ZA, DG4ZB and DG4IBR are indexed by area, and only the rows of
// the type's areas are read and changed. sparse selects DG5FIs over DG5FI.
// Returns the number of completed iterations.
int abgleichInnenwanderung(int t, const std::vector<std::vector<int>>& areas, int sparse, NMX5& DG5FI,
                           std::vector<SMEFI>& DG5FIs, NXXF4& STAYER, NMX2& BG2A, NXXF4& DG4ZA, NXXF4& DG4ZB,
                           NXXF4& DG4IBR);

// The sum of area a, 0 for an array without storage.
double sumArea(const NXXF4& x, int a);
