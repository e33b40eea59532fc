// Sizing of the household arrays.
#include "household/hhfelder.h"

#include <initializer_list>

// Holds the one shared set of household arrays and gives them their extents. Arrays of equal shape
// are resized together, and the class extents come from the scheme objects, so array and scheme
// agree as long as the number of boundaries stays the same.
HhFelder hh;

namespace {

template <class F, class... N>
void alle(std::initializer_list<F*> felder, N... n) {
    // The number of counts must match the nesting depth; the trailing 0 is the fill of the
    // innermost level. Existing elements keep their values, so a repeated call with the same
    // extents does not zero them.
    for (F* f : felder) dimensioniere(*f, n..., 0);
}

}  // namespace

void dimensioniereFelder(HhFelder& f, int nTyp, int nGebiet, bool mitWohnsitz) {
    // A scheme has one class fewer than boundaries: {0, 35, 65, 1000} gives kJA = 3.
    const int k5 = ak1bis5plus.anzahl(), k17 = ak0bis17.anzahl(), kJ = akJung.anzahl(),
              kJA = akJungAlt.anzahl(), kA = akAlt.anzahl();
    alle<I1>({&f.SPEA, &f.SPEAB, &f.SFK, &f.SH2, &f.SPPwg, &f.SH4, &f.SPV4S, &f.SPM, &f.SPM2, &f.SPM3,
              &f.SPM4, &f.SPM5, &f.SH5, &f.SP50, &f.SH50, &f.typVorhanden},
             nTyp);
    alle<I1>({&f.SPKV, &f.gebietVorhanden}, nGebiet);
    alle<I2>({&f.SPKH2, &f.SPM2H2, &f.SPM3H3, &f.SPM4H4, &f.SPM5H5}, nTyp, k5);
    alle<I2>({&f.SPKZi_Ew}, nTyp, k17);
    alle<I2>({&f.SPKZ_Ew}, nTyp, kJ);
    alle<I2>({&f.SPEZw, &f.SPEAZw, &f.SPEPZw, &f.SGw, &f.SPPw, &f.SPP2w}, nTyp, kJA);
    // Sized per area entry, unlike most counts here, and with eight columns: haushalteMitKindern
    // reads the eighth apart from the first seven.
    alle<I2>({&f.SH2i}, nGebiet, ak1bis8.anzahl());
    alle<I3>({&f.SP}, nTyp, 2, ak15bis17.anzahl());
    alle<I3>({&f.SPK}, nTyp, 2, k17);
    alle<I3>({&f.SPKZi_Ewj}, nTyp, k17, ak15plus.anzahl());
    alle<I3>({&f.SPEPZm, &f.SPPm}, nTyp, kJA, kJA);
    alle<I3>({&f.SPES, &f.SPA, &f.SPN, &f.SPN2, &f.SPN3, &f.SPN4, &f.SPV, &f.SPV2, &f.SPV3, &f.SPV4, &f.SP1,
              &f.SPOB},
             nTyp, 2, kJA);
    alle<I3>({&f.SPNg, &f.SPVg}, nTyp, 2, kJ);
    alle<I4>({&f.SPEH2, &f.SPPH3, &f.SPP2H2, &f.SPP3H3, &f.SPN2H2, &f.SPN3H3, &f.SPN4H4, &f.SPV2H2, &f.SPV3H3,
              &f.SPV4H4},
             nTyp, 2, kJA, k5);
    alle<I5>({&f.SPPgg}, nTyp, 2, kJA, 2, kJA);
    // Without mitWohnsitz the two arrays keep whatever extents they had.
    if (mitWohnsitz) alle<I4>({&f.hauptwohnsitzler, &f.nebenwohnsitzler}, nGebiet, 2, 2, 100);

    alle<D1>({&f.Q12, &f.Q13, &f.Q17, &f.Q18, &f.Q20, &f.Q21, &f.Q35, &f.QM2, &f.QM3, &f.QM4, &f.QM5, &f.Q8, &f.Q50},
             nTyp);
    alle<D2>({&f.Q11}, nTyp, k17);
    alle<D2>({&f.Q1, &f.Q2}, nTyp, kJ);
    alle<D2>({&f.Q14, &f.Q15, &f.Q16, &f.Q3w, &f.Q25}, nTyp, kJA);
    alle<D3>({&f.Q10}, nTyp, 2, ak15bis17.anzahl());
    alle<D3>({&f.QK}, nTyp, k17, ak15plus.anzahl());
    alle<D3>({&f.Q22m}, nTyp, kJA, kJA);
    alle<D3>({&f.Q19, &f.Q32, &f.QN2, &f.QN3, &f.QN4, &f.Q34, &f.QV2, &f.QV3, &f.QV4, &f.Q6}, nTyp, 2, kJA);
    alle<D3>({&f.Q4}, nTyp, 2, kJ);
    alle<D3>({&f.Q5}, nTyp, 2, kA);
    alle<D5>({&f.Q26}, nTyp, 2, kJA, 2, kJA);
}
