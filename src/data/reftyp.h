// The area reference table "reftyp.csv": one record per area with its code,
// name, types in ten classifications and region, plus the dimensions that
// follow from it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/visible.h"
#include "data/fnindex.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"

// Columns of a reference record.
inline constexpr int NREFTYPCOL = 13;

// Largest type value and largest number of areas a reference table may give:
// the classifications and areas become array extents.
inline constexpr long long REFTYP_MAX_VALUE = 1 << 21;
inline constexpr std::size_t REFTYP_MAX_AREAS = std::size_t{1} << 21;

// Bytes a field of the reference table may hold, for every reader of it, so
// that a field the run's start takes is never refused at its end.
inline constexpr std::size_t REFTYP_FIELD_BYTES = 1024;

// Reads, checks and stores the reference table (table 23) into C and sets the
// area, type and region counts. A last line that ends before its columns (its
// region's too where the table has one) or in the last of them empty (cut by
// its writer) is an error; an empty cell reads as 0 and a code range that
// covers no area stores nothing, each with a warning naming the line; read
// faults are worded by reportReadFault.
void RKREF();
// The value of a record in column col of the table, 3 to 12 a type and 13
// the region, as RKREF took it for the record's area from its line (a range
// or draw resolved): a type written as 0 is 0 here, the region its code.
long long reftypColumnValue(const ReftypSatz& rec, int col);
// Forgets the seed of the cycling types, so that the next read of the run
// chooses it again.
void resetReftypState();

// Reports fmt (dictionary keys expanded) with its arguments; with withRow the
// file and row of the current table reader are appended.
template <class... A>
void rk1refMeldung(int level, int withRow, const char* fmt, const A&... a) {
    std::string f = DD::expand(fmt, 1024);
    std::string row;
    if (withRow != 0) {
        const std::size_t line = fnCurrentReader ? static_cast<std::size_t>(fnCurrentReader->lineNumber()) : 0;
        if (fnCurrentReader && !fnCurrentReader->source.empty())
            row = formatChecked(" (%s, %s %zu)", visibleText(fnCurrentReader->source), DD::getKey("row"), line);
        else row = formatChecked(" (%s %zu)", DD::getKey("row"), line);
    }
    // A long cell in the arguments is shortened, so the row stays in the message.
    message(level, "%s%s", formatFitted(1024 - std::min<std::size_t>(row.size(), 512), f.c_str(), a...), row);
}

// Counts value v (grows counts to v + 1), stores v - 1 into *field, returns v.
int zaehleWert(std::vector<int>& counts, int* field, int v);
