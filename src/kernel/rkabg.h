// Alignment of the internal flows of a period: every row (origin type, BG,
// GG, AG) to its row target and every destination type's column total into
// its bounds C.BR0A, by proportional fitting of the dense flows C.DR4FB
// (stayers merged onto the diagonal) or of the sparse list C.DR4FBs.
#pragma once
#include "model/modell.h"

// Chooses the method: sparse flows IPF_sparse, dense flows with "$ADTBW"
// the least-squares alignment, else IPF_large.
void RKABG(const Vec4& rowTargets);
void IPF_large(const Vec4& rowTargets);
void IPF_sparse(const Vec4& rowTargets);

// Least-squares alignment of the dense flows (stayers merged): every row
// keeps its sum, and the sum over destination types j of
// (BR0N_j / L_j) * column total_j reaches the sum of the lower bounds L_j,
// which must equal the upper ones. C.BR0N keeps the totals before the fit.
void anpassungBinnenwanderung();

// Dense flows: the stayers onto the diagonal of C.DR4FB, C.BR3R their quote
// (0 where movers and stayers are both 0); and back.
void mergeStayersDense();
void splitStayersDense();

// Column factors toward the bounds C.BR0A from the totals C.BR0N and the
// marks C.MR0Z (-1 raised, +1 lowered, 0 within); returns max |factor - 1|.
double faktorenSpaltenabgleich(NMX1<double>& factors);

// Level 3: the stayers (labelled heading), with dense flows also the flows
// and the type-to-type totals with the bounds (labelled key).
void protSTROM(const char* heading, const char* key);
