// Life tables from death probabilities and the ageing of a population array
// by one age group.
#pragma once
#include <vector>

#include "model/nxxf4.h"

// Columns of a life table; each holds at least as many elements as q.
struct Tafel {
    std::vector<double> p;  // survival probability
    std::vector<double> l;  // survivors (radix 100000 at age 0)
    std::vector<double> d;  // deaths
    std::vector<double> L;  // person-years lived in the age group
    std::vector<double> T;  // person-years lived from the age on
    std::vector<double> e;  // remaining life expectancy
};

inline constexpr double kSterbetafelRadix = 100000.0;

// Remaining life expectancy at age x (0 <= x <= q.size(); outside is an
// error): 0.5 plus the summed survival products from x to the last group.
double restLebenserwartung(const std::vector<double>& q, int x);
// The same; x at or beyond q.size() gives 0.5.
double restLebenserwartung2(const std::vector<double>& q, int x);
// Fills the six columns of t from q (columns shorter than q are grown).
void sterbetafel(const std::vector<double>& q, Tafel& t);
// Moves every person of an ageing area (TYAGF 1) up one age group; the last
// group is open and collects the group below it. Dense and sparse storage.
void altern(NXXF4& bev);
