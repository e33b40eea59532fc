// Per-period initialisation of the forecast (explanation texts, reference
// table, module combination, average ages, institutional population, bounds
// and targets) and the start-period set-up (storage form, start population,
// start-year outputs, flow file).
#pragma once
#include <cstdio>

class MonteCarlo;
class Vorcor;

// A Monte-Carlo run takes the starts of its carried rounding from mc.
void RKINI(Vorcor* kernel, MonteCarlo& mc);
// Start period only: storage decision and the start population in C.BGEM.
void readStartPopulation();
// Column formats and number formatter of kernel; opens "gstrom.csv" when
// internal flows are written as a file. Returns 0.
int openGstrom(Vorcor* kernel);
// Opens run folder + "/" + name + ".csv" for writing; a failure is an error.
std::FILE* openRunCsv(Vorcor* kernel, const char* name);
// The module switches that must go together; a violation ends the run.
void checkModuleCombination();
// New building and demolition (modules D, E) move people within the region:
// either of them without internal migration (module I) ends the run.
void requireInternalMigration();
// Switches that a run with population movements (T 1) takes without use:
// bounds (P) without internal migration, net-migration targets by type the
// external migration does not reach. A warning each; the run goes on.
void warnUnusedModules();
