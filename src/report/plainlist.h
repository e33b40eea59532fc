// Plain lists of arrays for the plain-text layout of protocol tables: a
// header line with the extent and name of every index, then one line per
// innermost row in which runs of the omitted value are left out and the next
// written value carries its position ("[1 2] 2:5 6 5:7").
#pragma once
#include <cstddef>
#include <array>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "model/nxxf4.h"

// Outer indices of a row, counted from 0 and joined by blanks.
std::string indexLabel(std::initializer_list<std::size_t> indices);

// One row: "[label]" before the first written value, "p:" before a value
// that follows omitted ones, "undef" for +inf, fmt otherwise; a line feed
// only when something was written.
void protListeZeile(std::FILE* f, std::string label, std::vector<double> row, const char* fmt, double omitted);
void protListeZeileInt(std::FILE* f, std::string label, std::vector<int> row, const char* fmt, int omitted);

// "n name" without a line end, then the row with an empty label.
void protListe1(std::FILE* f, std::vector<double> v, const char* name, const char* fmt, double omitted);
// "N1 name1 N2 name2\n", then one row per i.
void protListe2(std::FILE* f, Vec2 v, const char* name1, const char* name2, const char* fmt, double omitted);
// names[0] is the array name, names[1..] name the indices.
void protListe3(std::FILE* f, Vec3 v, std::vector<const char*> names, const char* fmt, double omitted);
void protListe4(std::FILE* f, Vec4 v, std::vector<const char*> names, const char* fmt, double omitted);
void protListe5(std::FILE* f, Vec5 v, std::vector<const char*> names, const char* fmt, double omitted);

// A five-index array handed over row by row: row(i, j, k, l) gives the values
// of the last index (an array computed on the fly needs no storage).
using Rows5 = std::function<const Vec1&(std::size_t, std::size_t, std::size_t, std::size_t)>;
// protListe5 over the extents n and the rows of row.
void protListe5Rows(std::FILE* f, const std::array<std::size_t, 5>& n, std::vector<const char*> names, const char* fmt,
                    double omitted, const Rows5& row);
