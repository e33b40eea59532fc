// Demographic indicators of the statistics-record tool: counts per report
// year, area, group, sex and age, their age statistics and indikator.csv.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

class Dstmak;

// Counters of one age: population, outside institutions, births at the
// mother, births, deaths, new buildings, in, out, within-left,
// within-entered, group left, group entered.
constexpr int kIndiGroessen = 12;
using AlterZaehler = std::map<int, std::array<int, kIndiGroessen>>;
struct IndiDaten {
    // year -> area -> BG -> GG -> ages
    std::map<int, std::map<int, std::map<int, std::map<int, AlterZaehler>>>> jahre;
};

// One stock or movement file into the counts of the run: 0, or -1 when a
// fault of the file stopped the run.
int indiBestand(Dstmak& tool, const char* dir, const char* name, const std::string& mappingSpec, int& stockFiles);
int indiBewegung(Dstmak& tool, const char* dir, const char* name, int& movementFiles);

int indiSumme(const AlterZaehler& z, int q);
int indiAgMin(const AlterZaehler& z, int q);  // -1 without counts
int indiAgMax(const AlterZaehler& z, int q);
double indiAverageAge(const AlterZaehler& z, int q);  // NaN when it cannot be computed
double indiModeAge(const AlterZaehler& z, int q);
double indiMedianAge(const AlterZaehler& z, int q);
double indiVarianceAge(const AlterZaehler& z, int q);
double indiBilleterJ(const AlterZaehler& z, int q);
struct Altersgruppen {
    int jung = 0, mitte = 0, alt = 0;
};
Altersgruppen indiAltersgruppen(const AlterZaehler& z, int q, int nagwu, int nagwo);
double indiJugendquotient(const Altersgruppen& g);
double indiAltenquotient(const Altersgruppen& g);
double indiGesamtquotient(const Altersgruppen& g);
// Life expectancy of the cell (year, area, bg, gg); NaN without year - 1.
double indiLebenserwartung(const IndiDaten& d, int year, int area, int bg, int gg);

// indikator.csv in the data folder.
void schreibeIndikatoren(Dstmak& tool);
