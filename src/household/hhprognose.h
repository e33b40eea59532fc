// The forecast phase of the household tool: its year tables (population,
// special groups, assumption quotas), the driver, the result files with their
// aggregates over areas, the time-series tables and charts.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "household/altersklasse.h"
#include "household/hhprot.h"
#include "records/gebiettyp.h"

// Year to [area entry][BG][sex][age 0..99] (population files) or
// [kind 0..5][type][sex][class] (files whose name begins with "z").
using Jahrestabelle = std::map<int, D4>;

// Reads dir + name + ".csv" into out; fields separated by sep (the configured
// separator when null). 0 after the file was read (also after a syntax error
// of the CSV reader, which is a warning), 1 when it cannot be opened. A row
// that breaks a range throws an error naming the file and the line. Ages of
// 99 and above: a row replaces one of the same age, and all of them add up
// into 99.
int readGemCsv(const char* name, const char* dir, const GebietTypTabelle* g2t, Jahrestabelle* out, std::FILE* prot,
               const char* sep = nullptr);
// The largest year of the table not above year; 0 when there is none.
int passendesJahr(const Jahrestabelle& table, int year);
// Age classes of quota kind 1..6.
const Altersklasse& zqKlassen(int kind);
// Protocol page of the assumption quotas (level 2 and above).
void protZQ(const Jahrestabelle& zq);
// The charts of a[area][j][class], j the index of year jahre[j] (the years
// present, ascending), into the chart stream (plotMode 1 all areas, 2 per
// type, 3 per area; none above 3, nor with fewer than two years, nor without
// a chart stream); their numbers, each chart's PNG removed until drawn.
std::vector<int> zeichneZeitreihe(const std::vector<int>& jahre, const D3& a, const char* name,
                                  const GebietTypTabelle* g2t, const Altersklasse& classes, int plotMode,
                                  std::FILE* plot);
// The time-series page of a, linking each chart of bilder whose PNG was drawn.
void protZeitreihe(const std::vector<int>& jahre, const D3& a, const char* name,
                   const GebietTypTabelle* g2t, const Altersklasse& classes, const char* format, bool sigma,
                   const std::vector<int>& bilder);
// Writes name + "_agg.csv" for each result file name + ".csv" of the folder
// "Prognose" of dir (null-terminated list): the file without its area column,
// values summed over the areas, data rows joined by ";".
void aggregiereAusgabe(const char* dir, const char* const* names);

// Opens the file for writing with its byte-order mark; on failure the
// warning "open %s: %s", the run is marked failed and z->datei stays null.
void openAusgabeCsvPfad(CsvZeile* z, const std::string& path);
template <class... A>
void openAusgabeCsv(CsvZeile* z, const char* format, const A&... a) {
    openAusgabeCsvPfad(z, hh_detail::cut(formatChecked(format, a...), 1023));
}
// Closes a result file; an incomplete write marks the run failed.
void schliesseAusgabe(CsvZeile& z);

// hdo2.csv and kinder.csv from the time series (index j: year jahre[j]).
void schreibeHdo2(CsvZeile& z, const std::vector<int>& jahre, const D3& ZRHT, const D3& ZRHTa, const char* typFormat);
void schreibeKinder(CsvZeile& z, const std::vector<int>& jahre, const D3& ZRHK, const char* typFormat);
