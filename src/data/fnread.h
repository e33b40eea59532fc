// The table reader of the forecast kernel: one input table, named by its
// table id, into a target of 0 to 5 indices (one double, nested vectors, a
// linked list of four-index nodes, the sum into a four-index array or a
// vector of five-index entries).
//
// A row is: optional row conditions, the year cell (when the table has a
// year column), the index cells, the value cell. Index cells may hold ranges;
// the value cell is compiled once and run for every index combination that
// the ranges span. Area codes are turned into area indices. Every problem of
// a row is reported with the file name, line number and the row; errors end
// the read (the exception of a level-3 message), nothing is ever stored
// outside the target. A row without its value cell, or with it empty or
// blank, stores nothing: a warning when the row has its line end (an error
// in the start population), an error when the file ends before it or in it
// empty (its writer stopped there). An empty key cell reads as 0 and a
// range that covers no index stores nothing, each with a warning naming
// the cell (an empty key cell of the start population is an error); a
// value written in hexadecimal is an error.
//
// Dense targets: every cell within dims is +infinity while the table is read
// (undefined) and 0 after it; duplicates and missing cells are reported.
// A table without a data row is a warning (see FnOptionalTable).
// Sparse targets store no zeros.
//
// Not re-entrant: the current table reader, the expand copy, the expression
// language's state and the reader settings of C are process-wide.
#pragma once
#include <cstdint>
#include <vector>

#include "model/nxxf4.h"

// What a read returns: values stored that are not 0, of those the ones with
// a fractional part, and their sum.
struct FnReadResult {
    std::int64_t count = 0;
    std::int64_t nonInteger = 0;
    double sum = 0;
};

// dims: extent of each index position (positions beyond nDims hold 1; -1 is
// unbounded: only the packing limits of a sparse target apply). columnNames:
// entry 0 the array name, entries 1..nDims the index column names (missing
// entries read "?"). valueType: the table's WertTyp (2 rate: range check of
// rates; 4 unknown: no undefined-value handling). sparse: skip the dense-only
// steps; always true for the list and vector targets.
FnReadResult* fnReadTable(FnReadResult* result, int id, double* target, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec1* target, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec2* target, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec3* target, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec4* target, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec5* target, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
// Four indices into a list whose head is *head: a new node in front per value
// (the list ends in reverse file order). Nodes are allocated with new; free
// them with fnFreeList4.
FnReadResult* fnReadTable(FnReadResult* result, int id, FnSparseEntry** head, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
// Four indices, each value added into the dense or sparse storage of
// target (rows naming the same cell are summed in file order). dims must lie
// within a dense storage.
FnReadResult* fnReadTable(FnReadResult* result, int id, NXXF4* target, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType);
// Five indices appended to a vector of entries in file order.
FnReadResult* fnReadTable(FnReadResult* result, int id, std::vector<FnSparse5Entry>* target,
                          bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType);

// While one lives, a table without a data row reads as an absent one: no
// warning that it holds no value, no error that it has no section for the
// year. For a table whose absence is fine.
class FnOptionalTable {
public:
    FnOptionalTable();
    ~FnOptionalTable();
    FnOptionalTable(const FnOptionalTable&) = delete;
    FnOptionalTable& operator=(const FnOptionalTable&) = delete;
};

// Deletes every node of a list that a four-index read left.
void fnFreeList4(FnSparseEntry* head);
