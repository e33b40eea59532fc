// Writers of the kernel's result tables: one line per cell (year, index
// columns, value) appended to the file that fnOpen opens for the table id.
// Zero cells are left out unless AusgabeNull is set; with STRunden every value
// is rounded with its remainder carried to the next one. A line or a close
// that fails throws OutputError naming the file, like every failed CSV output.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "model/nxxf4.h"

// One result table opened by table id through fnOpen: its lines are counted
// into the file table and the close is checked. An exception closes it
// unchecked. A table that could not be opened takes nothing.
class TableFile {
public:
    explicit TableFile(int id);
    ~TableFile();
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    bool isOpen() const { return fp_ != nullptr; }
    std::FILE* stream() const { return fp_; }
    const std::string& path() const { return path_; }
    void put(const std::string& line);
    void countLine() { ++lines_; }
    void close();

private:
    int id_;
    std::FILE* fp_ = nullptr;
    std::string path_;
    int lines_ = 0;
};

// A value that is no finite number is an error naming the file: no table
// holds "nan" or "inf" as if it were a number.
void checkFiniteValue(const std::string& file, double x);

// Walks i0 < dims[0] .. i4 < dims[4] (i4 fastest); the source's extents fill
// the last nDims slots, the others are 1. Src is double (nDims 0), Vec1 (1),
// Vec3 (3), Vec4 (4) or Vec5 (5); a zero extent writes the header only.
template <class Src>
void fnWriteTable(int id, double factor, const Src& source, int nDims, const int dims[5], int year);

extern template void fnWriteTable<double>(int, double, const double&, int, const int[5], int);
extern template void fnWriteTable<Vec1>(int, double, const Vec1&, int, const int[5], int);
extern template void fnWriteTable<Vec3>(int, double, const Vec3&, int, const int[5], int);
extern template void fnWriteTable<Vec4>(int, double, const Vec4&, int, const int[5], int);
extern template void fnWriteTable<Vec5>(int, double, const Vec5&, int, const int[5], int);

// The factor multiplies every value written; year is the first column.
// An empty (or null) source writes the table's header only.
void fnWrite0(int id, double factor, double value, int year);
void fnWrite1(int id, double factor, const Vec1* v, int year);
void fnWrite3(int id, double factor, const Vec3* v, int year);
// Dense storage through fnWriteTable, sparse storage through fnWriteMC4.
void fnWrite4(int id, double factor, const NXXF4& a, int year);
void fnWriteVec4(int id, double factor, const Vec4* v, int year);
void fnWrite5(int id, double factor, const Vec5* v, int year);

// Sparse four-index array in key order; in a Monte-Carlo run a warning counts
// the values that are not integral.
void fnWriteMC4(int id, double factor, const NXXF4& a, int year);

// Sparse flows between internal types, every record (zeros too), no factor.
void fnWriteStrom(int id, const std::vector<FnSparse5Entry>* flows, int year);
