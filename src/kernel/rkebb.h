// First occupancy of new dwellings (module D) and the moves out of
// demolished dwellings (module E), per internal type, each split into the
// part across the border (by external type) and the part inside the region.
#pragma once
#include "model/modell.h"

// Fills DR0IN_ [TYB], DR3IN [TYB][BG][GG][AG], DG1IN [area] (table "nebb"),
// QR1ZAN [TYNEE][TYA] ("nebqqa"), QR3ZN [TYNEE][BG][GG][AG] ("nebq%d", each
// type's quotas scaled to sum 1), and C.DR3IAN, C.DR3IBN, C.DR3ZAN; C.DR3OBN
// is created with zeros.
void RKEBB(NMX1<double>& DR0IN_, NMX4& DR3IN, NMX1<double>& DG1IN, NMX2& QR1ZAN, NMX4& QR3ZN);
// Level 4: the sum of the quotas of every new-building type.
void checkQR3ZN(const NMX4& QR3ZN);

// Module E 1/2: numbers per area ("reab") spread by the quotas QR3ZAR of the
// demolition type ("reaq%d"); 3/4: rates per area ("rear") on the cells of
// C.BG40. DG1OR is negated, so every out-move is negative. Fills DR3OR, C.DR3OAR
// (across the border, shares QR1ZAR from "reaqza"), C.DR3OBR and C.DR3ZAR.
void RKREA(NMX4& DR3OR, NMX1<double>& DG1OR, NMX2& QR1ZAR, NMX4& QR3ZAR);
void checkQR3ZAR(const NMX4& QR3ZAR);
