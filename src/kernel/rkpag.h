// The period step RK::PAG: one period of the area model, from the population
// at the start of the period to the population at its end.
#pragma once

class MonteCarlo;
class Vorcor;

namespace RK {
// Start population, births, deaths and group change, the movements of the
// period, the end population with its checks and the output tasks; C.BGEM
// then holds the next period's population. kernel owns the flow file.
void PAG(MonteCarlo& mc, Vorcor* kernel);
}  // namespace RK
