// Class schemes and nested-array helpers of the household tool.
#include "household/altersklasse.h"

#include <cstdint>

// Maps ages and other small numbers to class indices and adds up nested arrays. Both index methods
// return false for a value outside their scheme and then leave *klasse untouched. The schemes are
// shared, changeable globals, so classifying depends on setzeAltersgrenzen having run if other
// limits than the initial ones are to hold.
bool LueckAltersklasse::index(int alter, unsigned* klasse) const {
    if (grenzen.size() < 2) return false;
    for (std::size_t i = 0; i + 1 < grenzen.size(); ++i) {
        if (grenzen[i] <= alter && alter <= grenzen[i + 1] - 1) {
            *klasse = static_cast<unsigned>(i);
            return true;
        }
    }
    return false;
}

bool DichtAltersklasse::index(int alter, unsigned* klasse) const {
    // With offen, 104 in ak0plus counts as 99 and gets class 99; values below min have no class
    // either way.
    int a = offen && alter > max ? max : alter;
    if (a < min || a > max) return false;
    *klasse = static_cast<unsigned>(a - min);
    return true;
}

LueckAltersklasse akLaufnummer({0, 10, 20});
DichtAltersklasse ak0bis17(0, 17);
DichtAltersklasse ak15bis17(15, 17);
DichtAltersklasse ak15bis44(15, 44);
DichtAltersklasse ak15plus(15, 99, true);
DichtAltersklasse ak0plus(0, 99, true);
LueckAltersklasse akJungAlt({0, 35, 65, 1000});
LueckAltersklasse akJung({0, 35, 1000});
LueckAltersklasse akAlt({0, 65, 1000});
DichtAltersklasse ak1bis2(1, 2);
DichtAltersklasse ak1bis5plus(1, 5, true);
DichtAltersklasse ak1bis8(1, 8);
DichtAltersklasse ak1bis7(1, 7);

// Replaces inner boundaries and keeps the class counts, so arrays sized by anzahl() still fit. The
// order jung < alt is not checked.
void setzeAltersgrenzen(int jung, int alt) {
    akJungAlt.grenzen[1] = jung;
    akJung.grenzen[1] = jung;
    akJungAlt.grenzen[2] = alt;
    akAlt.grenzen[1] = alt;
}

namespace {

// 32-bit int sums wrap as the counts' arithmetic does, without overflow traps.
int intSumme(const I1& a) {
    uint32_t s = 0;
    for (int v : a) s += static_cast<uint32_t>(v);
    return static_cast<int>(s);
}

}  // namespace

int summe(const I1& a) { return intSumme(a); }

double summe(const D1& a) {
    double s = 0.0;
    for (double v : a) s += v;
    return s;
}

int summe(const I2& a) {
    uint32_t s = 0;
    for (const I1& r : a) s += static_cast<uint32_t>(intSumme(r));
    return static_cast<int>(s);
}

double summe(const D2& a) {
    double s = 0.0;
    for (const D1& r : a) s += summe(r);
    return s;
}
