// Splitting the flow file of a forecast run ("gstrom.csv": year, origin,
// destination, BG, GG, AG, persons) into per-year aggregates in which the
// origin or the destination is replaced by its type from a column of the
// area reference table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

// Column formats of the kernel for BG, GG and age (csvIntFormat of $NBG,
// $NGG and $NAG - 1); the forecast run passes those it built at its start.
struct GstromFormats {
    std::string bg, gg, age;
};

// Areas of the reference table mapped to the value of one column.
struct AreaList {
    std::string label;
    std::map<std::int64_t, std::int64_t> values;
    // The value of code; a code not listed is entered with 0.
    std::int64_t operator[](std::int64_t code) { return values[code]; }
};

// Aggregation key: origin, destination, BG, GG, AG.
struct GstromKey {
    std::int64_t origin = 0, destination = 0;
    int bg = 0, gg = 0, ag = 0;
    auto operator<=>(const GstromKey&) const = default;
};
using GstromRecords = std::map<GstromKey, double>;

// Reads "<run folder><name>.csv" and writes "<run folder><name><suffix>.csv".
// |column| selects the reference column (0: nothing happens); mapOrigin and
// mapDestination, when not 0, replace that side's code by its type. The
// protocol links the input only when it is kept after the split. The output
// replaces an earlier one only when whole. A flow file that cannot be read to
// its end, whose last line was cut (no line end), or that holds fewer records
// than written (the flow records the run wrote) is an error naming file and
// line, and the output is not written (an earlier one stays as it was); false
// then, and when an error did not throw.
bool splitGstrom(const GstromFormats& formats, const char* name, int column, int mapOrigin,
                 int mapDestination, const char* suffix, bool inputKept = true, std::size_t written = 0);
// The areas of the reference table as the run read it (RKREF, C.reftypSaetze)
// mapped by column: 1 every area to 1, 2 every area to its code, 3 to 12 to
// its type there, 13 to its region. The label is the column's name in the
// file's comment lines (table 23, opened with fnOpen), which is read to its
// end: a read fault of it, or a last line cut before the column, is an
// error; so is a column outside 1 to 13.
AreaList readAreaList(int column);
// Writes the year's records in key order into out (path names it in the
// error of a failed write); returns the number of lines.
std::size_t writeValueLines(const GstromFormats& formats, std::FILE* out, const std::string& path,
                            const GstromRecords& records, int year);
