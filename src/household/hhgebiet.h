// Household forecast of one year for every area: the population, children
// and parents (section B2.1), the residual population, and the partners,
// descendants, ancestors and persons alone (sections B2.2 to B2.4).
#pragma once
#include <vector>

#include "household/altersklasse.h"

// The arrays of one call (names as in the protocol), [area entry] first;
// classes of akJungAlt (3), akJung (2) or akAlt (2); sex 0 men, 1 women.
struct B2Felder {
    // Persons of types 2..5 by household size 2, 3, 4, 5+ ([type][59][4], from hdo.csv).
    I3 hdoTabelle;
    D3 B1;                 // [a][2][100]
    D1 B1sum;
    D3 ZPK;                // [a][2][18]
    D2 ZPKZ_Ew;            // [a][18]
    D3 ZPKZi_Ewj;          // [a][18][85]
    D2 ZPKZ_Ewg, ZPEZw, ZPEAZw, ZPEPZw;  // [a][akJung]
    D2 ZPEAZwf, ZPEPZwf, ZPEPZm;         // [a][akJungAlt]
    D1 ZPEA, ZHEA, ZPEZ, ZFK, ZH2, ZPESs, ZH2is, ZH2z, ZH2n;
    D1 QSH2i;              // [7]
    D2 ZH2ib, ZH2in;       // [a][ak1bis7]
    D3 ZPES, ZPE, B1agg, B2;  // [a][2][akJungAlt]
    // Sections B2.2 .. B2.4.
    D3 ZPP1a, ZPP1b, ZPP2, ZPP3, B3;
    D3 ZPNg, ZPN, ZPN2, ZPN3, ZPN4;   // ZPNg [a][2][akJung]
    D3 ZPVg, ZPV, ZPV2, ZPV3, ZPV4;   // ZPVg [a][2][akAlt]
    D1 ZH4;
    D3 B4, ZP1, ZPM2, ZPM3, ZPM4, ZPM5;
    D1 ZH5;
};

// Rows of hdo.csv per HDO 2, 3, 4, 5; a type has 59 rows.
inline constexpr int hdoZeilen[4] = {26, 19, 13, 1};
inline constexpr int kHdoZeilenJeTyp = 59;

struct AnpassungErgebnis {
    int status;   // 0 target met, 1 no household left to move
    double rest;  // the part of the difference that remains
};

// Copies von[0..n-1] into nach and shifts households between neighbouring
// classes (class i: i + 1 children) until they imply ziel children.
AnpassungErgebnis anpassenKinderzahl(double ziel, const std::vector<double>& von, std::vector<double>& nach, int n);

// Sum of a population [area][BG][sex][age] over the groups below NBG, with a
// warning for each group whose sum is exactly 0.
double summeBG(const D4& p);

// Reads Quoten/hdo.csv into hdoTabelle ([maxTyp][59][4], zeroed first) and
// marks its types in hh.typVorhanden. A type outside 1..maxTyp, a 60th row of
// a type, a line that is not six integers or a negative count throws an
// error naming the file and the line.
void leseHdoTabelle(I3& hdoTabelle);
// Reads Quoten/hdo.csv as leseHdoTabelle does and keeps nothing: its errors
// before any result file is opened.
void pruefeHdoTabelle();

// Marks every area whose type is marked in hh.typVorhanden; an area without
// a type (below 1) stays inactive.
void markiereGebiete();

// An area the forecast computes and writes: marked, and with a type of 1 or
// more (the quota phase also marks areas of type 0 that hold records).
bool gebietAktiv(int a);

// Steps of the year in their order: population (GEM changed in place by the
// residence factor and the special groups), hdo.csv and the active areas,
// section B2.1 (ZRHK[a][jahrIndex] gets the households by number of
// children), the residual population B2, then sections B2.2 to B2.4.
// GEM and HDSG: [area][BG][sex][age]; ZQ: [kind 0..5][type][sex][class].
void prognoseGebiet(B2Felder& b, D4& GEM, int year, int jahrIndex, int zqYear, const D4& HDSG, int hdsgYear,
                    D3& ZRHK, const D4& ZQ);
