// The kernel's named data files: one record per table id. Every reader and
// writer of the forecast kernel names its file by id; the forecast run fills
// the table once at its start with fnInitTable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// How a table's file is found or opened.
enum FnKind : std::uint32_t {
    FN_SEARCH = 0,   // input searched in data directory, run folder, parent
    FN_INPUT = 1,    // input in the data directory (year-numbered: searched backwards)
    FN_PER_YEAR = 4, // result, one file per forecast year, created anew
    FN_PER_REF = 5,  // result numbered by the reference number, appended
    FN_PER_RUN = 6,  // result of the whole run, created in the start year
};

// How a table uses a year column (FnEntry::yearColumn).
enum FnYearColumn : std::int32_t {
    FN_YEAR_RESULT = -1,   // a result table: the writers put the year first
    FN_YEAR_NONE = 0,      // no year column
    FN_YEAR_READ = 1,      // a year column that is read and echoed
    FN_YEAR_MATCH = 2,     // each row's year range must hold the data year
    FN_YEAR_SECTIONS = 3,  // rows are sections by year; the data year's section is read
};

struct FnEntry {
    std::string pattern;              // file name without ".csv"; fixed or ending in "%d"
    FnKind kind = FN_SEARCH;
    std::int32_t lastIndexFromZero = 0; // 1: the last index column counts from 0
    std::int32_t yearColumn = 0;      // an FnYearColumn
    std::int32_t areaColumn = 0;      // position of the area column + 2; 0 or -1 none
    std::uint32_t yearShift = 0;      // data year = forecast year - shift
    const char** headerLabels = nullptr; // result column names, null-terminated; null for inputs
    std::int32_t number = 0;          // per-run number (year found, list marker)
    std::int32_t lines = 0;           // per-run line count; -1: not yet opened with header
};

constexpr int FN_TABLE_SIZE = 56;
constexpr int FN_INPUT_COUNT = 38;   // ids 0..37 are inputs, 38..54 results
constexpr int FN_POPULATION_ID = 1;   // "gem%d", the start population: a row without its value cell is an error
constexpr int FN_REFERENCE_ID = 23;  // the area reference table
constexpr int FN_FERTILITY_ID = 24;  // "fruc%d": rates up to 2, missing cells silently 0
constexpr int FN_AGGREGATE_ID = 47;  // "agg%d", aggregates at level DIFF_G (region codes from the region level)
// Capacity of a buffer for fnCsvName: every pattern with any int number fits.
constexpr std::size_t FN_NAME_SIZE = 32;

extern FnEntry fnTable[FN_TABLE_SIZE];

// Fills ids 0..54 from the options "$GEMALL" and "$MONATE" and the state
// block's AUSGABE_AUSSEN_MATRIX and DIFF_G; resets the counters to -1.
// A "$MONATE" that does not divide 12 is an error (12 is kept).
void fnInitTable();

const std::string& fnPattern(int id);
FnKind fnKind(int id);
// Label list of a result table (null for inputs). Entries may be replaced by
// the empty text; the list stays owned by the table.
const char** fnHeader(int id);
// The fixed template of the area balance list.
const char* const* fnLabelTable();
int fnNumber(int id);
void fnIncNumber(int id);
void fnAddLines(int id, int n);
void fnSetAreaColumn(int id, int code);
// The data year that table id holds for forecast year `year`.
int fnYear(int year, int id);
// The pattern formatted with the table's number, plus ".csv", into out
// (FN_NAME_SIZE bytes); returns out.
char* fnCsvName(char* out, int id);
