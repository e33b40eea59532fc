// Household forecast per area, the end of the year: the account of persons
// and households of every active area (section B2.5) and its households of
// HDO 2 to 5 by size, estimated by least squares (section B2.6).
#pragma once
#include <string>
#include <vector>

#include "household/hhgebiet.h"
#include "household/hhprot.h"

double summeWerte(const double* p, std::size_t n);

// One least-squares estimation of an area and an HDO: the composition cells
// (nrows x 4, persons by household size 2, 3, 4, 5+) adjusted so that every
// row meets its target and the households implied by the column weights
// {1/2, 1/3, 1/4, gewicht5} reach total.
struct HdoSchaetzung {
    enum Status { Ok, NullMatrix, Fehler, NichtEndlich } status = Ok;
    std::string warnung;       // the text of a failure (allocation, decomposition, a result not finite)
    std::vector<double> zellen;  // adjusted cells (Ok only)
    std::vector<double> haushalte;  // households by size 2, 3, 4, 5+ (Ok only)
};
HdoSchaetzung schaetzeHdo(const std::vector<double>& zellen, const std::vector<double>& ziele, double gewicht5,
                          double total);

// The ORVELT input file text of one estimation.
std::string orveltEingabe(const std::string& name, const std::vector<double>& zellen, const std::vector<double>& ziele,
                          const double gewichte[4], double total);
// Shortest text that reads back to the same double.
std::string kuerzesterText(double v);

// Rows of the HDO block h (2..5) of area a: the targets in the order of the
// composition rows.
std::vector<double> hdoZiele(const B2Felder& b, int a, int h);

// Sections B2.5 and B2.6 for every active area of the year. The time series
// ZRHG, ZRHT, ZRHTa get [a][jahrIndex]; person.csv and haushalt.csv
// their rows. False after a failed estimation (allocation or decomposition):
// the remaining areas of the year are left out. A target or result that is
// no finite number throws std::runtime_error naming haushalt.csv and the cell.
bool kontenUndHaushalte(const B2Felder& b, int year, int jahrIndex, const char* typFormat, D3& ZRHG, D3& ZRHT,
                        D3& ZRHTa, CsvZeile& person, CsvZeile& haushalt);
