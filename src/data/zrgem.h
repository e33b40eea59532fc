// The time-series joiner: joins the per-year area result files
// "gem<year>.csv" of a run folder into one table "<name>.csv", mapping the
// five keys (year, GKZ, BG, GG, AG) by key specs before the values are
// summed. Called by the tool zrgem and at the end of a forecast run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The map of a reference file: key -> value; a key is looked up divided by
// 10^cut when the file holds a cut comment "#!cut(c)".
struct ZrReference {
    std::map<std::int64_t, std::int64_t> values;
    int cut = 0;
    std::int64_t divisor = 1;  // 10^cut
};

// Reads the reference file f (path names it in messages) with the key in
// keyColumn and the value in valueColumn (1-based; 0: the running number of
// the data line): the key read as the forecast reads an index (fnReadIndex:
// text after its digits and an empty cell, read as 0, are warnings), the
// value a whole number. A last line cut where its writer stopped
// (csvLineCut: before either column, or with the later one empty) is a
// fault. Returns 0, or 1 after the console line naming the fault.
int zrReadReference(std::FILE* f, const std::string& path, int keyColumn, int valueColumn,
                    ZrReference& ref);

// Empty when specs is a usable list of key specs, else the fault: a count
// other than five, or a division by zero.
std::string zrSpecListFault(const std::vector<std::string>& specs);

// How zrgem reads a base-year table. Plain: no key cell (the first five
// fields of a data line) in the notation that only the forecast's reader
// expands (fnIndexNotation: ranges, '*', variables, draws, suffixes, row
// conditions), no value cell that names a variable or a function of the
// expression language (zrValueNeedsModel), and no comment line holds a
// statement (a field whose second character is '!'); read line by line,
// its cells judged by the forecast's own rules (a value such as "10-2"
// read as the forecast reads it). Notation: anything else, read by the
// forecast's reader, so that both read the start population alike; *at,
// when given, names the first line and cell so written (of a plain one,
// the first value that is an expression). NoData: no data
// line at all. Reads f to its end; a read error or a cut last line counts
// as plain, so that the line-by-line read reports it.
enum class ZrTable { Plain, Notation, NoData };
struct ZrNotationAt {
    std::size_t line = 0;  // 0: none
    std::string text;      // the line
    std::string cell;
    bool expression = false;  // a plain table with a value such as "10-2"
};
ZrTable zrTableKind(std::FILE* f, ZrNotationAt* at = nullptr);

// A value cell that names a variable ("$") or a function the expression
// language knows, which only the forecast's reader, with the model, reads.
bool zrValueNeedsModel(const char* cell);

// Makes the model's sizes available in C for a base year in table notation:
// empty when they are, else what is missing (shown in the error line).
using ZrModelLoader = std::function<std::string()>;

// Joins the years startYear - 1 (withBaseYear non-zero) or startYear to
// endYear of the run folder dir + version into dir + version + "/" + name +
// ".csv". dir is the data directory ending in its separator; ausgabeNull
// non-zero writes zero sums too; floatFormat formats the sums. The base year
// gem<startYear - 1>.csv is taken where the forecast takes its start
// population (the data directory, the run folder, the parent of a variant).
// A plain one (zrTableKind) is read line by line like the other years;
// one in table notation is read as the forecast reads it, with the sizes of
// the model (loadModel, when given, provides them; without it they must be
// in C) and its area table: its cells are written as the forecast writes its
// population files; when they cannot be had, the fault names the first
// line and cell in table notation. Where the forecast's search finds an
// area table (reftyp.csv, else a year file "reft<year>.csv") and the model
// loads (loadModel), every area of a plain base year must be in it (cut as
// the table's cut comment says), as in the forecast's start population,
// and one with an expression among its values is read as in table notation;
// a file with the area table's columns in no line (a reference file) or a
// model that does not load leaves the areas unchecked, with a warning.
// Every stop is a line after "zrgem: " ("zrgem open" and "zrgem write"
// keep their own words) on the console, in prot.tmp and in log.htm.
// A key cell is read as the forecast reads an index
// (fnReadIndex), in every mode: text after its digits a warning, text
// before them, no digit, a negative key and notation that names no single
// index an error; an empty key cell reads 0 with a warning naming its
// column. A value cell holds a decimal number (in the base year also an
// expression of numbers, read as the forecast reads it); an empty one reads
// 0 with a warning naming file and line. In a plain base year an empty key or value
// cell is an error, as in the forecast's start population. Every year file
// holds a data line and each of its data lines six columns, and a reference
// file a whole number in its value cells and a data line both columns;
// a last line cut where its writer stopped (before its value, or with it
// empty) and anything else is an error naming file and line, a reference file that is
// there but cannot be read an error naming it and the reason. The output replaces
// an earlier one only when it is complete: after a failure the earlier one
// is left as it was. The join writes no file but its output (and the console
// log). Reports on the console; returns 0, or 1 after a failure (never ends
// the process).
int zrgem(const std::string& name, const std::vector<std::string>& specs, const std::string& dir,
          const std::string& version, int startYear, int withBaseYear, int endYear, int ausgabeNull,
          const std::string& floatFormat, const ZrModelLoader& loadModel = {});
