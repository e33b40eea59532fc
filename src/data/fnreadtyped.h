// Typed wrappers of the table reader, one per target type: each takes the
// extents from the target, builds the column names from its descriptor,
// switches the reader setting checkUndef on before and after the read (a
// check_undef(0) of one table never reaches the next) and prints the array
// into the protocol when values were read.
#pragma once
#include <cstdint>
#include <vector>

#include "data/fnread.h"
#include "model/modell.h"
#include "model/nxxf4.h"

// Empties out, then appends each string of the descriptor (NUL-separated,
// closed by an empty string) without a leading "C.". The entries point into
// the descriptor.
std::vector<const char*>* fnColumnNames(const char* descriptor, std::vector<const char*>* out);

// One value (after the year cell when the table has one) into *value; 0 when
// the table holds none. Writes the protocol line format with the value at
// level when a value was read. Returns the count.
std::int64_t fnRead0(int id, double* value, const char* format, int level);
// Extents from the array; the print follows when the count is not 0 (always
// for value type 4, leaving out not-a-number). Return the count.
std::int64_t fnRead1(int id, NMX1<double>& a, int valueType, int level);
std::int64_t fnRead2(int id, NMX2& a, int valueType, int level);
// The last `omit` slices of the first index are neither read, filled nor
// tested; nothing is read when fewer than one slice is left.
std::int64_t fnRead3(int id, NMX3& a, int omit, int valueType, int level);
std::int64_t fnRead4(int id, NMX4& a, int omit, int valueType, int level);
std::int64_t fnRead5(int id, NMX5& a, int valueType, int level);
// An NXXF4 in dense storage.
FnReadResult* fnReadNXXF4(FnReadResult* result, int id, NXXF4& a, int valueType, int level);
// Four indices into a list whose head is *head (see fnReadTable); the caller
// frees the nodes with fnFreeList4. No protocol table.
FnReadResult* fnReadList4(FnReadResult* result, int id, FnSparseEntry** head, const int dims[5],
                          const std::vector<const char*>& columnNames, int valueType);
// Adds every value into a (dense or sparse storage): rows naming the same
// cell are summed. The area extent is NGZ with cutUnit 1, else unbounded;
// a dense storage bounds every position by its own extents.
FnReadResult* fnReadSparse4(FnReadResult* result, int id, NXXF4& a, int valueType, int level);
// Five indices appended to target, one entry per non-zero value; rows out of
// ascending order are warned about. Takes over columnNames (left empty).
void fnReadSparse5(int id, std::vector<FnSparse5Entry>& target, const int dims[5],
                   std::vector<const char*>& columnNames, int valueType, int level);
