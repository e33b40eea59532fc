// Internal flow rates between the internal types (TYB) of a period: the
// areas of every type, the flow-rate table read dense (C.DR4FB) or as a
// sparse list (C.DR4FBs, switch C.sparseFlows), and module P: move groups,
// the alignment of the flows and the flow table.
#pragma once
#include "model/modell.h"
#include "report/arraytab.h"

class TypeSums;

// List t holds the area indices of type t in ascending order; printed at
// protocol level 2 (counts "mN" and the table "GT").
TypMitglieder gebieteNachTYB();

// Table 3 ("strm%d") into C.DR4FB, or into C.DR4FBs when the fill degree in
// percent lies below option "$SPARSESTRM"; sets C.sparseFlows. With module
// D or E the list is read in every case and kept beside a dense matrix.
void loadDR4FB();

// Module I only: move groups (RK::ASM, the type sums handed on), with module
// P the alignment to the type bounds (more than one internal type needed) and
// the flow table.
void runBausteinP(NXXF4& dg4wa, NXXF4& dg4obn, NXXF4& dg4obr, const TypeSums* sums = nullptr);

// The rows of the areas of type t of a at level, labelled; returns the
// table's sum (0 above the protocol level).
double protNXXF4Typ(const NXXF4& a, const TypMitglieder& areas, int t, int level, const char* label);
