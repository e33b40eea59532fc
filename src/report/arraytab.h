// Protocol tables of named arrays: one writer per array shape, all on one
// frame: nothing below the protocol level; the title (the label with its
// dictionary keys expanded, else the dictionary text of the array name); the
// summary; the title line through protTabOpen into protTabFile; then the
// plain list (plain-text layout) or head, rows and sum rows (HTML and
// separated text); the closing. Each returns its summary (0 below the level).
//
// A four-index array prints the same table whether it is held densely or
// sparsely: sparse storage gets its extents from the dimension counts of C
// that its descriptor names (at least as far as its cells reach).
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "model/modell.h"
#include "model/nxxf4.h"
#include "report/plainlist.h"

// One cell of a flow between two areas (indices as stored, from 0).
struct GKZPaarSatz {
    std::uint32_t von;
    std::uint32_t nach;
    std::uint16_t bg;
    std::uint16_t ggag;  // packGGAG
    double value;
};

// Member area indices per area type (type counted from 0).
using TypMitglieder = std::vector<std::vector<int>>;

double protNMX1(int level, const NMX1<double>& a, int type, const char* label = nullptr, double omitted = 0);
double protNMX1Typ(int level, const NMX1<double>& a, int type, const TypMitglieder& members, int t);
double protNMX2(int level, const NMX2& a, int type, const char* label = nullptr, double omitted = 0);
double protNMX2A(int level, const NMX2& a, int type, const Vec2& rowsA, const char* label = nullptr);
double protNMX3(int level, const NMX3& a, int type, const char* label = nullptr, double omitted = 0);
double protNMX4(int level, const NMX4& a, int type, const char* label = nullptr, double omitted = 0);
// Dense storage through the four-index table (omitted 0), sparse storage
// through protSparse4. Returns the four-index table's summary either way.
double protNXXF4(int level, const NXXF4& a, int type, const char* label = nullptr);
// names: array name, then the four index names, all without "C.".
double protVec4(int level, const Vec4& a, int type, std::vector<const char*> names, const char* label = nullptr,
                double omitted = 0);
// The map entry by entry (area code, BG, GG, age, value); in the plain-text
// layout a text dump into protTabFile. Returns 0.
double protSparse4(int level, const SparseMap4& m, int type, std::vector<const char*> names,
                   const char* label = nullptr);
// a's first index runs over the member areas of type t: one pyramid per area.
double protNMX4Typ(int level, const NXXF4& a, int type, const TypMitglieder& members, int t);
double protNMX5(int level, const NMX5& a, int type, const char* label = nullptr, double omitted = 0);
// The table of protNMX5 for an array given row by row (descriptor desc,
// extents n), computed while it is printed.
double protNMX5Rows(int level, const char* desc, const std::array<std::size_t, 5>& n, const Rows5& row, int type,
                    const char* label = nullptr, double omitted = 0);
// The two-index table of sums over the last three indices. Returns 0.
double protNMX5Sum2(int level, const NMX5& a, int type, const char* label = nullptr);
double protSparse5(int level, const std::vector<FnSparse5Entry>& m, const char* name, int type,
                   const char* label = nullptr);
double protGKZPaar(int level, const std::vector<GKZPaarSatz>& f, const char* name, int type,
                   const char* label = nullptr);
// The same for count cells that walk hands to its operation in list order
// (twice: once for the sum, once for the rows).
using GKZPaarWalk = std::function<void(const std::function<void(const GKZPaarSatz&)>&)>;
double protGKZPaar(int level, std::size_t count, const GKZPaarWalk& walk, const char* name, int type,
                   const char* label = nullptr);
// Value type 0 with withSum (returns the sum modulo 2^32), else 4 (returns 0).
int protNMX1Int(int level, const NMX1<int>& a, const char* label, bool withSum);
// One value on one protocol line; returns value.
double protWert(int level, double value, const char* name, int type, const char* label = nullptr);
// Text dump of a sparse four-index map.
void protText4(std::FILE* f, const SparseMap4& m, std::vector<const char*> names, int type);
