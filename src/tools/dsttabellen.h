// Output tables of the statistics-record tool: per-year count tables, raw
// template tables, their file head and their protocol line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class Dstmak;

// Count maps: area, group or type keys down to age -> count.
using MakroZaehler2 = std::map<int, int>;                   // age -> count
using MakroZaehler3 = std::map<int, std::map<int, MakroZaehler2>>;
using MakroZaehler4 = std::map<int, MakroZaehler3>;
using MakroZaehler5 = std::map<int, MakroZaehler4>;
// 64-bit key -> values; only the first value is written.
using RohTabelle = std::map<int64_t, std::vector<int>>;

std::string makroDateiname(const std::string& makroDir, const char* name, int year);

// Head of an output file: byte-order mark, then banner and column-name line
// in the order the [CSV] Spaltenname setting asks for.
void dstCsvKopf(std::FILE* f, const char* titleKey, const std::vector<std::string>& columns,
                std::vector<std::string> comments);
int dstCsvBanner(std::FILE* f, const char* titleKey, const std::vector<std::string>& comments);
void csvSpaltennamenZeile(std::FILE* f, const std::vector<std::string>& columns);

// Format texts of the table rows.
std::string jahrFormat();
std::string alterAnzahlFormat();
std::string schluesselFormat(int maxKey);
std::string schluesselFormate2(const MakroZaehler3& m);
std::string schluesselFormate3(const MakroZaehler4& m);
std::string schluesselFormate4(const MakroZaehler5& m);

// One per-year table <name>_<year>.csv in the makro folder; an empty map
// removes that file. Failures are reported and make the run fail.
void writeMakroTabelle3(Dstmak& tool, const char* name, int year, const MakroZaehler3& m,
                        const char* titleKey, const std::vector<std::string>& columns,
                        const std::vector<std::string>& comments);
void writeMakroTabelle4(Dstmak& tool, const char* name, int year, const MakroZaehler4& m,
                        const char* titleKey, const std::vector<std::string>& columns,
                        const std::vector<std::string>& comments);
void writeMakroTabelle5(Dstmak& tool, const char* name, int year, const MakroZaehler5& m,
                        const char* titleKey, const std::vector<std::string>& columns,
                        const std::vector<std::string>& comments);
// <name>_roh.csv: key (zero-padded to width, left-aligned for a negative
// width) and the first value; nothing for an empty map.
void writeRohTabelle(Dstmak& tool, const char* name, const RohTabelle& m, int width,
                     const char* titleKey, const std::vector<std::string>& columns);
void makroProtZeile(Dstmak& tool, const char* name, int year, int records, int sum);
