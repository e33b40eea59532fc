// Keyed tables as array values of the expression language (read, at,
// checksum) and the protocol output of values (print).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "expr/value.h"

// Reads "<data directory><name>.csv": lines of integer keys and one number.
// A row is taken when its leading keys equal the selection values; its other
// keys index the result (NUM when none is left, else ARR1 .. ARR4). Stores the
// result in *value and *type and returns the sum of the values of all rows
// taken. Every fault of the file is a level-3 error; nothing is stored then.
double readKeyedCsv(const char* name, StkPayload* value, std::uint16_t* type,
                    const std::vector<std::int64_t>& selection);

// Opens a protocol table for print; null when tables are not written.
std::FILE* printTabOpen(const char* title);

void StkRead();
void StkAt();
void StkChecksum();
void StkPrint();
