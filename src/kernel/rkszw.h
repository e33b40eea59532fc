// Iterative adjustment of the external migration of a period to a
// population or net-migration target (modules A and B both on): scales the
// in-migration by external type and the out-migration per area until the
// stayers of every internal type match its base population.
#pragma once

// Works on the state block: scales C.DR3ZAQ, rebuilds C.DR3WA from the
// adjusted area out-migration and re-derives C.DR4WA.
void RKSZW();
