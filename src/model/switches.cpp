// The seventeen module switches of section METHODE.
#include "model/switches.h"

int methodeSlot(char letter) {
    for (int i = 0; i < kMethodeCount; ++i)
        if (methodeTable[i].letter == letter) return i;
    return -1;
}
