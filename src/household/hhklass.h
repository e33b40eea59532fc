// Person and household classification of the quota phase: the dominant family
// relation of every member (PDO, finer PDOM), the household counters and
// ages, the household type (HDO), the record dumps and the household sums.
#pragma once
#include <string>
#include <vector>

#include "household/hhhaushalt.h"

// Passes 1 and 2 of one household.
struct HhKlassen {
    std::vector<int> pdo, pdom;
    HhWerte werte;  // hhw, hk .. he3a of the household (pdom unused)
    int hdo = 0;
};

// Classifies a household (passes 1 and 2); warnings as the passes go.
HhKlassen klassifiziere(const std::vector<std::string>& haushalt);
// Classifies, writes the members to the dumps and adds them to the sums; the
// household counter grows by one. An empty household does nothing.
void klassifiziereHaushalt(std::vector<std::string>& haushalt, int* haushalte, const MicroDateien& dumps);
// Some other member lives in a couple, has children and a parent relation
// (HELT 1, or HVOR 1 with HZUO other than 4).
bool hatElternteilImPaar(const std::vector<std::string>& haushalt, std::size_t i);
inline bool imGebaeralter(int alter) { return 15 <= alter && alter < 45; }
