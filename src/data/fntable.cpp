// The table of the kernel's named data files (fnTable) and its set-up.
#include "data/fntable.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/message.h"

// Holds one record per table id that says how a kernel data file is named, numbered, labelled and
// shifted in time. fnInitTable must run first: it copies ids 0 to 37 from a constant row list and
// sets ids 38 to 54 one by one from the run's options and state block. Headers point either at
// fixed label lists or at writable copies that are rebuilt at each fill. After that the small
// accessors read and change the shared records in place, without a range check on the id, and
// fnCsvName turns a record's pattern and current number into a file name.
FnEntry fnTable[FN_TABLE_SIZE];

namespace {

// Rows are filled by position, and the three middle ints have the same type, so two swapped values
// would still compile.
struct InputRow {
    const char* pattern;
    FnKind kind;
    int lastIndexFromZero, yearColumn, areaColumn;
    unsigned yearShift;
};

// A row's position is its table id: "gem%d" is row 1 (FN_POPULATION_ID), "reft%d" row 23 and
// "fruc%d" row 24. Inserting or moving a row therefore renumbers the tables behind it.
const InputRow inputRows[] = {
    {"bgwr%d", FN_INPUT, 1, 0, 0, 0},   {"gem%d", FN_SEARCH, 1, 2, 2, 1},
    {"wegz%d", FN_INPUT, 1, 0, 0, 0},   {"strm%d", FN_INPUT, 1, 0, 0, 0},
    {"zudq%d", FN_INPUT, 1, 0, 0, 0},   {"zuaq%d", FN_INPUT, 1, 0, 0, 0},
    {"eckgem", FN_INPUT, 0, 3, 3, 0},   {"eckreg", FN_INPUT, 1, 3, 0, 0},
    {"saldvol", FN_INPUT, 0, 3, 0, 0},  {"nebb", FN_INPUT, 0, 3, 2, 0},
    {"nebq%d", FN_INPUT, 1, 0, 0, 0},   {"nebqqa", FN_INPUT, 0, 3, 0, 0},
    {"nebgqt", FN_INPUT, 0, 3, 0, 0},   {"nebgqr", FN_INPUT, 0, 3, 2, 0},
    {"reab", FN_INPUT, 0, 3, 2, 0},     {"reagzt", FN_INPUT, 0, 3, 0, 0},
    {"reagzr", FN_INPUT, 0, 3, 2, 0},   {"reaq%d", FN_INPUT, 1, 0, 0, 0},
    {"rear", FN_INPUT, 0, 3, 2, 0},     {"reaqza", FN_INPUT, 0, 3, 0, 0},
    {"dsga%d", FN_INPUT, 1, 1, 2, 1},   {"dsgr%d", FN_INPUT, 1, 1, 2, 1},
    {"attr%d", FN_INPUT, 0, 0, 2, 0},   {"reft%d", FN_INPUT, 0, 0, 0, 1},
    {"fruc%d", FN_INPUT, 1, 0, 0, 0},   {"bgwqg", FN_INPUT, 0, 3, 0, 0},
    {"strb%d", FN_INPUT, 1, 0, 0, 0},   {"zuvol", FN_INPUT, 0, 3, 0, 0},
    {"zuvl%d", FN_INPUT, 1, 0, 0, 0},   {"zuvg%d", FN_INPUT, 1, 1, 3, 0},
    {"mept%d", FN_INPUT, 0, 0, 0, 0},   {"eckgeb", FN_INPUT, 0, 3, 0, 0},
    {"eckgebg", FN_INPUT, 0, 3, 2, 0},  {"wegvol", FN_INPUT, 0, 3, 0, 0},
    {"wegv%d", FN_INPUT, 1, 1, 2, 0},   {"ecktyp", FN_INPUT, 0, 3, 0, 0},
    {"eckstrb", FN_INPUT, 0, 3, 0, 0},  {"eckstrbg", FN_INPUT, 0, 3, 2, 0},
};
// Checks the number of rows but not their order.
static_assert(sizeof inputRows / sizeof inputRows[0] == FN_INPUT_COUNT);

// Fixed label lists.
const char* populationList[] = {"@year;", "@GKZ;", "@BG;", "@GG;", "@AG;", "@number;", nullptr};
// The label order must match the column order of the written lines: year, index columns, value.
// The closing nullptr marks the end of the list.
const char* zuzugList[] = {"@year;", "@TYA;", "@TYZZA;", "@BG;", "@GG;", "@AG;", "@DG4ZA;", nullptr};
const char* gzuzugList[] = {"@year;", "@TYA;", "@GKZ;", "@BG;", "@GG;", "@AG;", "@DG4ZA;", nullptr};
const char* nebaList[] = {"@year;", "@TYA;", "@TYQWA;", "@BG;", "@GG;", "@AG;", "@DG4IAN;", nullptr};
const char* gnebaList[] = {"@year;", "@TYA;", "@GKZ;", "@BG;", "@GG;", "@AG;", "@DG4IAN;", nullptr};
const char* wegzugList[] = {"@year;", "@TYA;", "@TYQWA;", "@BG;", "@GG;", "@AG;", "@DG4WA;", nullptr};
const char* gwegzugList[] = {"@year;", "@TYA;", "@GKZ;", "@BG;", "@GG;", "@AG;", "@DG4WA;", nullptr};
const char* reaaList[] = {"@year;", "@TYA;", "@TYQWA;", "@BG;", "@GG;", "@AG;", "@DG4OAR;", nullptr};
const char* greaaList[] = {"@year;", "@TYA;", "@GKZ;", "@BG;", "@GG;", "@AG;", "@DG4OAR;", nullptr};
const char* stromList[] = {"@year;", "@TYBq;", "@TYBz;", "@BG;", "@GG;", "@AG;", "@value;", nullptr};
// Also the source of aggList, in which entry 1 is replaced by the level key.
const char* pyramidList[] = {"@year;", "@aggregate;", "@BG;", "@GG;", "@AG;", "@value;", nullptr};
const char* zuvoloList[] = {"@year;", "@TYA;", "@BG;", "@GG;", "@value;", nullptr};
const char* bgwgList[] = {"@year;", "@regionTYG;", "BG @mother;", "BG @child;", "@GG;", "@value;", nullptr};
// Year and one value, with no index column between them.
const char* frucfakList[] = {"@year;", "@rk1pag_fruf;", nullptr};
const char* strbfakList[] = {"@year;", "@rk1pag_strf;", nullptr};

// The 19 balance components; the cell balance lists take the first 16.
#define BALANCE_16                                                                         \
    "(+G) @DG3G;", "(-S) @DG4S;", "(-WA) @DG4WA;", "(-OBN) @DG4OBN;", "(-WB) @DG4WB;",     \
        "(-OI) @DG4OI;", "(-OBR) @DG4OBR;", "(-OAR) @DG4OAR;", "(+IBR) @DG4IBR;",          \
        "(+ZA) @DG4ZA;", "(+IBN) @DG4IBN;", "(+IAN) @DG4IAN;", "(+ZB) @DG4ZB;",            \
        "(+II) @DG4II;", "(-WBGv) @DG4WBGv;", "(+WBGn) @DG4WBGn;"

const char* const areaBalanceTemplate[] = {
    "@year;", "@region;", BALANCE_16,
    "(+B0) @startPopulation;", "(-B1) @BG41;", "(-DSG) @BG40DSG;", nullptr};
const char* const cellBalanceTemplate[] = {
    "@year;", "@region;", "@BG;", "@GG;", "@age;", BALANCE_16, nullptr};
const char* const aggCellBalanceTemplate[] = {
    "@year;", "@aggregateNumber;", "@BG;", "@GG;", "@age;", BALANCE_16, nullptr};
#undef BALANCE_16

// Both sizes count the closing nullptr: 2 leading labels + 16 components + 3 more + 1 = 22 for
// areas, 5 + 16 + 1 = 22 for cells.
constexpr std::size_t AREA_BALANCE_SIZE = sizeof areaBalanceTemplate / sizeof areaBalanceTemplate[0];
constexpr std::size_t CELL_BALANCE_SIZE = sizeof cellBalanceTemplate / sizeof cellBalanceTemplate[0];
static_assert(AREA_BALANCE_SIZE == 22 && CELL_BALANCE_SIZE == 22);

// Writable copies, rebuilt at every fill; the forecast run blanks entries.
const char* areaBalance[AREA_BALANCE_SIZE];
const char* areaBalanceAgg[AREA_BALANCE_SIZE];
const char* cellBalance[CELL_BALANCE_SIZE];
const char* cellBalanceAgg[CELL_BALANCE_SIZE];
const char* aggList[sizeof pyramidList / sizeof pyramidList[0]];
char levelKey[64];  // shared by tables 41, 47 and 50

// N comes from the destination, so the source must have at least N entries, its nullptr included.
// Only the pointers are copied, the texts stay shared.
template <std::size_t N>
void copyList(const char* (&dst)[N], const char* const* src) {
    for (std::size_t i = 0; i < N; ++i) dst[i] = src[i];
}

// Sets every field of the record, so a repeated fill leaves nothing of the previous run. The lines
// value of -1 marks a file not yet opened with its header.
void setResult(int id, const char* pattern, FnKind kind, int lastIndexFromZero, int areaColumn,
               unsigned yearShift, const char** labels) {
    FnEntry& e = fnTable[id];
    e.pattern = pattern;
    e.kind = kind;
    e.lastIndexFromZero = lastIndexFromZero;
    e.yearColumn = FN_YEAR_RESULT;
    e.areaColumn = areaColumn;
    e.yearShift = yearShift;
    e.headerLabels = labels;
    e.number = -1;
    e.lines = -1;
}

}  // namespace

void fnInitTable() {
    // Input records carry no header labels; their counters start at -1 like those of the results.
    for (int id = 0; id < FN_INPUT_COUNT; ++id) {
        const InputRow& r = inputRows[id];
        FnEntry& e = fnTable[id];
        e.pattern = r.pattern;
        e.kind = r.kind;
        e.lastIndexFromZero = r.lastIndexFromZero;
        e.yearColumn = r.yearColumn;
        e.areaColumn = r.areaColumn;
        e.yearShift = r.yearShift;
        e.headerLabels = nullptr;
        e.number = -1;
        e.lines = -1;
    }

    C.gemAll = optionInt("$GEMALL", 0);
    const int monate = optionInt("$MONATE", 12);
    // A period must be a whole part of a year: the period labels divide by it.
    const bool monateValid = monate > 0 && 12 % monate == 0;
    // The test for a positive value comes before the modulo, so 0 does not divide by zero. 5 fails
    // because 12 % 5 is 2, and 24 fails because 12 % 24 is 12; both leave 12 months.
    C.monate = monateValid ? monate : 12;

    // Levels above DIFFG_REGION share the region level's label key.
    const int level = std::min<int>(C.DIFF_G, DIFFG_REGION);
    // The level is padded to three digits: level 1 gives "@rk1agg_fmt1001;". The lists below keep
    // a pointer to this buffer, so it must outlive them.
    std::snprintf(levelKey, sizeof levelKey, "@rk1agg_fmt1%03d;", level);

    // The copies are made anew before the records point at them, which brings back labels blanked
    // since the last fill. Entry 1 of the three aggregate lists then gets the level key in place
    // of the general label.
    copyList(areaBalance, areaBalanceTemplate);
    copyList(areaBalanceAgg, areaBalanceTemplate);
    areaBalanceAgg[1] = levelKey;
    copyList(cellBalance, cellBalanceTemplate);
    copyList(cellBalanceAgg, aggCellBalanceTemplate);
    cellBalanceAgg[1] = levelKey;
    copyList(aggList, pyramidList);
    aggList[1] = levelKey;

    const bool all = C.gemAll != 0;
    const bool g = C.AUSGABE_AUSSEN_MATRIX == 2;
    // With gemAll set the name loses its "%d" and the kind changes with it, so that the whole run
    // shares one file; otherwise each forecast year gets its own.
    setResult(38, all ? "gem" : "gem%d", all ? FN_PER_RUN : FN_PER_YEAR, 1, 2, 1, populationList);
    setResult(39, all ? "gebam" : "gebam%d", all ? FN_PER_RUN : FN_PER_YEAR, 1, 2, 1, populationList);
    setResult(40, "bewgem", FN_PER_RUN, 1, 2, 0, areaBalance);
    setResult(41, "bewgemagg%d", FN_PER_REF, 1, 2, 0, areaBalanceAgg);
    // The flag g switches file name and label list together; the two must stay paired, as the
    // third column is "@GKZ;" in one list and a type label in the other.
    setResult(42, g ? "gzuzug" : "zuzug", FN_PER_RUN, 1, -1, 0, g ? gzuzugList : zuzugList);
    setResult(43, g ? "gneba" : "neba", FN_PER_RUN, 1, -1, 0, g ? gnebaList : nebaList);
    setResult(44, g ? "gwegzug" : "wegzug", FN_PER_RUN, 1, -1, 0, g ? gwegzugList : wegzugList);
    setResult(45, g ? "greaa" : "reaa", FN_PER_RUN, 1, -1, 0, g ? greaaList : reaaList);
    setResult(46, "strom", FN_PER_RUN, 1, -1, 0, stromList);
    // An area column exists at DIFF_G 2 alone, where the value 2 means position 0; other levels
    // get -1, which matches no position.
    setResult(FN_AGGREGATE_ID, "agg%d", FN_PER_REF, 1, C.DIFF_G == 2 ? 2 : -1, 1, aggList);
    setResult(48, "pyramid", FN_PER_RUN, 1, -1, 1, pyramidList);
    setResult(49, "bew", FN_PER_RUN, 1, -1, 0, cellBalance);
    setResult(50, "bewagg%d", FN_PER_REF, 1, -1, 0, cellBalanceAgg);
    // The last index counts from 1 here, unlike in the tables above.
    setResult(51, "zuvolo", FN_PER_RUN, 0, -1, 0, zuvoloList);
    setResult(52, "bgwg", FN_PER_RUN, 0, -1, 0, bgwgList);
    setResult(53, "frucfak", FN_PER_RUN, 0, -1, 1, frucfakList);
    setResult(54, "strbfak", FN_PER_RUN, 0, -1, 1, strbfakList);

    // Reported after the table is complete, and with the value as given, not the 12 that replaced
    // it.
    if (!monateValid)
        message(3, "$MONATE = %d: months per period must divide 12 (1, 2, 3, 4, 6 or 12)", monate);
}

const std::string& fnPattern(int id) { return fnTable[id].pattern; }
FnKind fnKind(int id) { return fnTable[id].kind; }
// Changes made through this pointer reach the list itself. The next fnInitTable restores the
// copied lists, but not fixed ones such as populationList.
const char** fnHeader(int id) { return fnTable[id].headerLabels; }
// Has the same positions as the area balance copies, so a label blanked there can still be looked
// up here.
const char* const* fnLabelTable() { return areaBalanceTemplate; }
int fnNumber(int id) { return fnTable[id].number; }
// Starting from -1, the first call gives 0.
void fnIncNumber(int id) { ++fnTable[id].number; }
void fnAddLines(int id, int n) { fnTable[id].lines += n; }
void fnSetAreaColumn(int id, int code) { fnTable[id].areaColumn = code; }
// The cast keeps the subtraction signed. With a shift of 1, forecast year 2020 reads the data of
// 2019.
int fnYear(int year, int id) { return year - static_cast<int>(fnTable[id].yearShift); }

char* fnCsvName(char* out, int id) {
    const std::string& p = fnTable[id].pattern;
    // Works on a copy so that the pattern keeps its "%d" for the next number: "gem%d" with number
    // 2019 gives "gem2019.csv". The longest case, "bewgemagg%d" with an 11-character int, needs 24
    // characters and the terminator.
    std::string name = p;
    if (id == FN_REFERENCE_ID && fnTable[id].number == 1) name = "reftyp";  // the file the input search opens
    else if (std::size_t pos = p.find("%d"); pos != std::string::npos)
        name.replace(pos, 2, std::to_string(fnTable[id].number));
    name += ".csv";
    copyCut(out, FN_NAME_SIZE, name);
    return out;
}
