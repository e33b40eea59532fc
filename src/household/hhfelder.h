// The household arrays: person and household counts (names beginning with S),
// quotas (names beginning with Q) and presence marks, indexed by area type
// (type t at t - 1) or area entry, sex (m 0, w 1) and classes.
#pragma once
#include "household/altersklasse.h"

struct HhFelder {
    // [nTyp]
    I1 SPEA, SPEAB, SFK, SH2, SPPwg, SH4, SPV4S, SPM, SPM2, SPM3, SPM4, SPM5, SH5, SP50, SH50, typVorhanden;
    // [nGebiet]; SPKV counts per area entry like SH2i (q.csv, quota sums)
    I1 SPKV, gebietVorhanden;
    // [nTyp][ak1bis5plus]
    I2 SPKH2, SPM2H2, SPM3H3, SPM4H4, SPM5H5;
    // [nTyp][ak0bis17]
    I2 SPKZi_Ew;
    // [nTyp][akJung]
    I2 SPKZ_Ew;
    // [nTyp][akJungAlt]
    I2 SPEZw, SPEAZw, SPEPZw, SGw, SPPw, SPP2w;
    // [nGebiet][ak1bis8]
    I2 SH2i;
    // [nTyp][2][ak15bis17]
    I3 SP;
    // [nTyp][2][ak0bis17]
    I3 SPK;
    // [nTyp][ak0bis17][ak15plus]
    I3 SPKZi_Ewj;
    // [nTyp][akJungAlt][akJungAlt]
    I3 SPEPZm, SPPm;
    // [nTyp][2][akJungAlt]
    I3 SPES, SPA, SPN, SPN2, SPN3, SPN4, SPV, SPV2, SPV3, SPV4, SP1, SPOB;
    // [nTyp][2][akJung]
    I3 SPNg, SPVg;
    // [nTyp][2][akJungAlt][ak1bis5plus]
    I4 SPEH2, SPPH3, SPP2H2, SPP3H3, SPN2H2, SPN3H3, SPN4H4, SPV2H2, SPV3H3, SPV4H4;
    // [nTyp][2][akJungAlt][2][akJungAlt]
    I5 SPPgg;
    // [nGebiet][2][2][100], population group, sex, age; quota phase only
    I4 hauptwohnsitzler, nebenwohnsitzler;

    // [nTyp]
    D1 Q12, Q13, Q17, Q18, Q20, Q21, Q35, QM2, QM3, QM4, QM5, Q8, Q50;
    // [nTyp][ak0bis17]
    D2 Q11;
    // [nTyp][akJung]
    D2 Q1, Q2;
    // [nTyp][akJungAlt]
    D2 Q14, Q15, Q16, Q3w, Q25;
    // [nTyp][2][ak15bis17]
    D3 Q10;
    // [nTyp][ak0bis17][ak15plus]
    D3 QK;
    // [nTyp][akJungAlt][akJungAlt]
    D3 Q22m;
    // [nTyp][2][akJungAlt]
    D3 Q19, Q32, QN2, QN3, QN4, Q34, QV2, QV3, QV4, Q6;
    // [nTyp][2][akJung]
    D3 Q4;
    // [nTyp][2][akAlt]
    D3 Q5;
    // [nTyp][2][akJungAlt][2][akJungAlt]
    D5 Q26;

    // [nGebiet][NBG][2][100], factor of the population entitled to housing;
    // sized (fill 1.0) by the forecast input when LFWBB is set.
    D4 FWBB;
};

extern HhFelder hh;

// Sizes every array of the catalogue with fill 0 (FWBB excepted); the two
// residence arrays only with mitWohnsitz.
void dimensioniereFelder(HhFelder& f, int nTyp, int nGebiet, bool mitWohnsitz);
