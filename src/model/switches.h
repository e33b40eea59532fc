// The seventeen module switches: one integer variant per letter, held in
// C.methodeSwitch in letter order, stored by the model-INI loader.
#pragma once
#include <array>

#include "model/modell.h"

struct MethodeInfo {
    char letter;
    const char* key;  // key of section METHODE
    int max;          // largest valid value; the smallest is 0
};

inline constexpr std::array<MethodeInfo, kMethodeCount> methodeTable{{
    {'A', "ANPASSUNG_WEGZUG", 1},
    {'B', "ANPASSUNG_ZUZUG", 1},
    {'C', "ZIELWERT_WEGZUG", 6},
    {'D', "NEUBAU", 2},
    {'E', "RUECKBAU", 4},
    {'G', "GEBURTENECKWERT", 2},
    {'I', "BINNENWANDERUNG", 1},
    {'K', "AUSSENWANDERUNGSDATEN", 6},
    {'M', "ZIELWERT_BESTAND", 2},
    {'N', "ZIELWERT_AUSSENWANDERUNGSSALDO", 4},
    {'P', "ZIELWERTE", 2},
    {'R', "ANSTALTSBEVOELKERUNG", 2},
    {'S', "STERBEECKWERT", 2},
    {'T', "BEVOELKERUNGSBEWEGUNGEN", 1},
    {'V', "ATTRAKTIVITAET", 1},
    {'W', "BEVGRPWECHSEL", 1},
    {'Y', "BGWQG", 1},
}};

// Slot of a switch letter (upper case), -1 for a letter without switch.
int methodeSlot(char letter);

#define VORANT_METHODE(L, slot)                                              \
    inline int methode##L() { return C.methodeSwitch[slot]; }                \
    inline bool isMethode##L(int v) { return C.methodeSwitch[slot] == v; }
VORANT_METHODE(A, 0)
VORANT_METHODE(B, 1)
VORANT_METHODE(C, 2)
VORANT_METHODE(D, 3)
VORANT_METHODE(E, 4)
VORANT_METHODE(G, 5)
VORANT_METHODE(I, 6)
VORANT_METHODE(K, 7)
VORANT_METHODE(M, 8)
VORANT_METHODE(N, 9)
VORANT_METHODE(P, 10)
VORANT_METHODE(R, 11)
VORANT_METHODE(S, 12)
VORANT_METHODE(T, 13)
VORANT_METHODE(V, 14)
VORANT_METHODE(W, 15)
VORANT_METHODE(Y, 16)
#undef VORANT_METHODE
