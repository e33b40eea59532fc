/*
 * Pins down what fnInitTable writes into fnTable and how the small accessors derive file names,
 * years and counters from it. The fill depends on options and on fields of the global C, so a test
 * sets those first, calls fnInitTable and only then looks at the entries. One literal list holds
 * the expected rows for the base settings, and the variant test derives its expectations from the
 * same list. A new or changed table therefore needs its row here as well.
 */
#include "data/fntable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/modell.h"
#include "model/options.h"
#include "report/message.h"
#include "../testutil.h"

namespace {

// Copies the labels up to the terminating null pointer, so the result stays unchanged when a later
// fill rewrites the header. A null header and an empty one both give an empty vector, which
// matches rows written with {}.
std::vector<std::string> labels(int id) {
    std::vector<std::string> out;
    if (const char** l = fnHeader(id))
        for (; *l; ++l) out.push_back(*l);
    return out;
}

// Options, message counts and the model are shared by the whole process, so they are reset on both
// sides of a test. $MONATE needs a valid value here because fnInitTable throws on one such as 0 or
// 5.
class FnTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetModellForTest();
        clearOptionsForTest();
        resetMessageState();
        setOption("$GEMALL", 0);
        setOption("$MONATE", 12);
    }
    void TearDown() override {
        clearOptionsForTest();
        resetMessageState();
        resetModellForTest();
    }
};

// Expected content of one fnTable entry. The rows are initialised by position, so the order of the
// fields must not change. In the tables with labels, areaColumn counts from 1: table 38 has 2, and
// its "@GKZ;" is labels[1]. yearShift is subtracted from the year asked for.
struct Row {
    int id;
    const char* pattern;
    unsigned kind;
    int lastIndexFromZero, yearColumn, areaColumn;
    unsigned yearShift;
    std::vector<std::string> labels;
};

const std::vector<std::string> population = {"@year;", "@GKZ;", "@BG;", "@GG;", "@AG;", "@number;"};
// Two key labels, then sixteen at positions 2 to 17 that cellBalance reuses, then three that occur
// only in the area tables. A label inserted before position 18 shifts that range.
const std::vector<std::string> areaBalance = {
    "@year;", "@region;", "(+G) @DG3G;", "(-S) @DG4S;", "(-WA) @DG4WA;", "(-OBN) @DG4OBN;",
    "(-WB) @DG4WB;", "(-OI) @DG4OI;", "(-OBR) @DG4OBR;", "(-OAR) @DG4OAR;", "(+IBR) @DG4IBR;",
    "(+ZA) @DG4ZA;", "(+IBN) @DG4IBN;", "(+IAN) @DG4IAN;", "(+ZB) @DG4ZB;", "(+II) @DG4II;",
    "(-WBGv) @DG4WBGv;", "(+WBGn) @DG4WBGn;", "(+B0) @startPopulation;", "(-B1) @BG41;",
    "(-DSG) @BG40DSG;"};

// Five key labels plus the half-open range [2, 18) of areaBalance make 5 + 16 = 21 labels.
std::vector<std::string> cellBalance(const char* second) {
    std::vector<std::string> v = {"@year;", second, "@BG;", "@GG;", "@age;"};
    v.insert(v.end(), areaBalance.begin() + 2, areaBalance.begin() + 18);
    return v;
}

// Takes the vector by value, so the shared label list stays intact. The list needs at least three
// entries, as the index is not checked.
std::vector<std::string> withThird(std::vector<std::string> v, const char* third) {
    v[2] = third;
    return v;
}

std::vector<std::string> withSecond(std::vector<std::string> v, const char* second) {
    v[1] = second;
    return v;
}

// The table as it stands after a fill with $GEMALL 0, AUSGABE_AUSSEN_MATRIX 0, DIFF_G 0.
const std::vector<Row>& expectedRows() {
    // A row's position must equal its id, because the variant test picks rows by index. The list
    // is built on the first call, after the label vectors above it have been constructed. Row 55
    // is the blank closing entry.
    static const std::vector<Row> rows = {
        {0, "bgwr%d", 1, 1, 0, 0, 0, {}},      {1, "gem%d", 0, 1, 2, 2, 1, {}},
        {2, "wegz%d", 1, 1, 0, 0, 0, {}},      {3, "strm%d", 1, 1, 0, 0, 0, {}},
        {4, "zudq%d", 1, 1, 0, 0, 0, {}},      {5, "zuaq%d", 1, 1, 0, 0, 0, {}},
        {6, "eckgem", 1, 0, 3, 3, 0, {}},      {7, "eckreg", 1, 1, 3, 0, 0, {}},
        {8, "saldvol", 1, 0, 3, 0, 0, {}},     {9, "nebb", 1, 0, 3, 2, 0, {}},
        {10, "nebq%d", 1, 1, 0, 0, 0, {}},     {11, "nebqqa", 1, 0, 3, 0, 0, {}},
        {12, "nebgqt", 1, 0, 3, 0, 0, {}},     {13, "nebgqr", 1, 0, 3, 2, 0, {}},
        {14, "reab", 1, 0, 3, 2, 0, {}},       {15, "reagzt", 1, 0, 3, 0, 0, {}},
        {16, "reagzr", 1, 0, 3, 2, 0, {}},     {17, "reaq%d", 1, 1, 0, 0, 0, {}},
        {18, "rear", 1, 0, 3, 2, 0, {}},       {19, "reaqza", 1, 0, 3, 0, 0, {}},
        {20, "dsga%d", 1, 1, 1, 2, 1, {}},     {21, "dsgr%d", 1, 1, 1, 2, 1, {}},
        {22, "attr%d", 1, 0, 0, 2, 0, {}},     {23, "reft%d", 1, 0, 0, 0, 1, {}},
        {24, "fruc%d", 1, 1, 0, 0, 0, {}},     {25, "bgwqg", 1, 0, 3, 0, 0, {}},
        {26, "strb%d", 1, 1, 0, 0, 0, {}},     {27, "zuvol", 1, 0, 3, 0, 0, {}},
        {28, "zuvl%d", 1, 1, 0, 0, 0, {}},     {29, "zuvg%d", 1, 1, 1, 3, 0, {}},
        {30, "mept%d", 1, 0, 0, 0, 0, {}},     {31, "eckgeb", 1, 0, 3, 0, 0, {}},
        {32, "eckgebg", 1, 0, 3, 2, 0, {}},    {33, "wegvol", 1, 0, 3, 0, 0, {}},
        {34, "wegv%d", 1, 1, 1, 2, 0, {}},     {35, "ecktyp", 1, 0, 3, 0, 0, {}},
        {36, "eckstrb", 1, 0, 3, 0, 0, {}},    {37, "eckstrbg", 1, 0, 3, 2, 0, {}},
        {38, "gem%d", 4, 1, -1, 2, 1, population},
        {39, "gebam%d", 4, 1, -1, 2, 1, population},
        {40, "bewgem", 6, 1, -1, 2, 0, areaBalance},
        {41, "bewgemagg%d", 5, 1, -1, 2, 0, withSecond(areaBalance, "@rk1agg_fmt1000;")},
        {42, "zuzug", 6, 1, -1, -1, 0, {"@year;", "@TYA;", "@TYZZA;", "@BG;", "@GG;", "@AG;", "@DG4ZA;"}},
        {43, "neba", 6, 1, -1, -1, 0, {"@year;", "@TYA;", "@TYQWA;", "@BG;", "@GG;", "@AG;", "@DG4IAN;"}},
        {44, "wegzug", 6, 1, -1, -1, 0, {"@year;", "@TYA;", "@TYQWA;", "@BG;", "@GG;", "@AG;", "@DG4WA;"}},
        {45, "reaa", 6, 1, -1, -1, 0, {"@year;", "@TYA;", "@TYQWA;", "@BG;", "@GG;", "@AG;", "@DG4OAR;"}},
        {46, "strom", 6, 1, -1, -1, 0, {"@year;", "@TYBq;", "@TYBz;", "@BG;", "@GG;", "@AG;", "@value;"}},
        {47, "agg%d", 5, 1, -1, -1, 1, {"@year;", "@rk1agg_fmt1000;", "@BG;", "@GG;", "@AG;", "@value;"}},
        {48, "pyramid", 6, 1, -1, -1, 1, {"@year;", "@aggregate;", "@BG;", "@GG;", "@AG;", "@value;"}},
        {49, "bew", 6, 1, -1, -1, 0, cellBalance("@region;")},
        {50, "bewagg%d", 5, 1, -1, -1, 0, cellBalance("@rk1agg_fmt1000;")},
        {51, "zuvolo", 6, 0, -1, -1, 0, {"@year;", "@TYA;", "@BG;", "@GG;", "@value;"}},
        {52, "bgwg", 6, 0, -1, -1, 0, {"@year;", "@regionTYG;", "BG @mother;", "BG @child;", "@GG;", "@value;"}},
        {53, "frucfak", 6, 0, -1, -1, 1, {"@year;", "@rk1pag_fruf;"}},
        {54, "strbfak", 6, 0, -1, -1, 1, {"@year;", "@rk1pag_strf;"}},
        {55, "", 0, 0, 0, 0, 0, {}},
    };
    return rows;
}

TEST_F(FnTableTest, FillMatchesEveryRecord) {
    fnInitTable();
    // Must be an ASSERT: a differing size ends the test before the loop can index fnTable with a
    // wrong id.
    ASSERT_EQ(expectedRows().size(), static_cast<size_t>(FN_TABLE_SIZE));
    for (const Row& r : expectedRows()) {
        SCOPED_TRACE("table " + std::to_string(r.id));
        const FnEntry& e = fnTable[r.id];
        EXPECT_EQ(fnPattern(r.id), r.pattern);
        EXPECT_EQ(static_cast<unsigned>(fnKind(r.id)), r.kind);
        EXPECT_EQ(e.lastIndexFromZero, r.lastIndexFromZero);
        EXPECT_EQ(e.yearColumn, r.yearColumn);
        EXPECT_EQ(e.areaColumn, r.areaColumn);
        EXPECT_EQ(e.yearShift, r.yearShift);
        EXPECT_EQ(labels(r.id), r.labels);
        // Both counters start at -1 in the real tables, so the first increment gives 0. The
        // closing entry stays at 0.
        EXPECT_EQ(fnNumber(r.id), r.id == 55 ? 0 : -1);
        EXPECT_EQ(e.lines, r.id == 55 ? 0 : -1);
    }
    // Literal sizes guard the helpers too, since the expected rows for these tables are put
    // together from slices.
    EXPECT_EQ(labels(40).size(), 21u);
    EXPECT_EQ(labels(49).size(), 21u);
}

TEST_F(FnTableTest, OptionsAndSettingsChooseVariants) {
    // All three settings have to be in place before the fill, which turns them into names, kinds
    // and labels.
    setOption("$GEMALL", 1);
    C.AUSGABE_AUSSEN_MATRIX = 2;
    C.DIFF_G = 2;
    fnInitTable();
    EXPECT_EQ(C.gemAll, 1);
    EXPECT_EQ(fnPattern(38), "gem");
    EXPECT_EQ(fnKind(38), FN_PER_RUN);
    EXPECT_EQ(fnPattern(39), "gebam");
    EXPECT_EQ(fnKind(39), FN_PER_RUN);
    // The g-variants: other names, "@GKZ;" as the third label, all else as in the plain rows.
    const char* gNames[] = {"gzuzug", "gneba", "gwegzug", "greaa"};
    for (int id = 42; id <= 45; ++id) {
        const Row& plain = expectedRows()[id];
        EXPECT_EQ(fnPattern(id), gNames[id - 42]);
        EXPECT_EQ(labels(id), withThird(plain.labels, "@GKZ;"));
        EXPECT_EQ(static_cast<unsigned>(fnKind(id)), plain.kind);
        EXPECT_EQ(fnTable[id].areaColumn, plain.areaColumn);
    }
    EXPECT_EQ(labels(38), population);
    EXPECT_EQ(fnTable[38].yearShift, 1u);
    EXPECT_EQ(fnTable[47].areaColumn, 2);
    // The key is 1000 + DIFF_G, here 1002, and all three aggregated tables carry it.
    EXPECT_STREQ(fnHeader(47)[1], "@rk1agg_fmt1002;");
    EXPECT_STREQ(fnHeader(41)[1], "@rk1agg_fmt1002;");
    EXPECT_STREQ(fnHeader(50)[1], "@rk1agg_fmt1002;");

    // DIFF_G above 13 gives the key of level 13; a refill restores the rest.
    C.DIFF_G = 20;
    setOption("$GEMALL", 0);
    C.AUSGABE_AUSSEN_MATRIX = 1;
    fnInitTable();
    EXPECT_STREQ(fnHeader(47)[1], "@rk1agg_fmt1013;");
    EXPECT_EQ(fnTable[47].areaColumn, -1);
    EXPECT_EQ(fnPattern(38), "gem%d");
    EXPECT_EQ(fnKind(38), FN_PER_YEAR);
    EXPECT_EQ(fnPattern(42), "zuzug");
}

TEST_F(FnTableTest, BlankedLabelsAreRestoredByTheNextFill) {
    fnInitTable();
    // fnHeader gives writable access to the label pointers of a table. Blanking one leaves the
    // list behind fnLabelTable untouched, and the next fill takes the text from there again.
    fnHeader(40)[3] = "";
    fnHeader(49)[5] = "";
    EXPECT_STREQ(fnLabelTable()[3], "(-S) @DG4S;");
    fnInitTable();
    EXPECT_STREQ(fnHeader(40)[3], "(-S) @DG4S;");
    // Position 5 follows the five key labels, so it holds the first balance label.
    EXPECT_STREQ(fnHeader(49)[5], "(+G) @DG3G;");
}

TEST_F(FnTableTest, CountersYearsAndNames) {
    fnInitTable();
    // Table 1 has yearShift 1 and table 0 has 0, so 2030 becomes 2029 only for the first.
    EXPECT_EQ(fnYear(2030, 1), 2029);
    EXPECT_EQ(fnYear(2030, 0), 2030);
    fnIncNumber(1);
    EXPECT_EQ(fnNumber(1), 0);
    fnAddLines(40, 3);
    // The line count starts at -1, so adding 3 gives 2.
    EXPECT_EQ(fnTable[40].lines, 2);
    fnSetAreaColumn(47, 2);
    EXPECT_EQ(fnTable[47].areaColumn, 2);

    char name[FN_NAME_SIZE];
    // Number 1 of table 23 has a fixed name in place of "reft1.csv"; number 2 follows the pattern
    // again.
    fnTable[23].number = 1;
    EXPECT_STREQ(fnCsvName(name, 23), "reftyp.csv");  // the file the input search opens
    fnTable[23].number = 2;
    EXPECT_STREQ(fnCsvName(name, 23), "reft2.csv");
    fnTable[0].number = 2019;
    EXPECT_STREQ(fnCsvName(name, 0), "bgwr2019.csv");
    // This pattern has no %d, so the counter, still -1 here, does not show up in the name.
    EXPECT_STREQ(fnCsvName(name, 40), "bewgem.csv");
    // The smallest int is written as a difference because 2147483648 does not fit an int. With the
    // longest numbered pattern it gives 9 + 11 + 4 = 24 characters, so FN_NAME_SIZE must be at
    // least 25.
    fnTable[41].number = -2147483647 - 1;
    EXPECT_STREQ(fnCsvName(name, 41), "bewgemagg-2147483648.csv");
}

TEST_F(FnTableTest, MonthsPerPeriodMustDivideTwelve) {
    for (int m : {1, 2, 3, 4, 6, 12}) {
        setOption("$MONATE", m);
        fnInitTable();
        EXPECT_EQ(C.monate, m);
    }
    // -3 divides 12 and 24 is a multiple of it, yet both are refused: only the six positive
    // divisors pass.
    for (int m : {0, 5, 7, -3, 24}) {
        SCOPED_TRACE(m);
        setOption("$MONATE", m);
        // Message counts add up over the loop, so each pass compares with the count taken just
        // before its own fill.
        int errors = messageCount(3);
        EXPECT_THROW(fnInitTable(), std::runtime_error);
        EXPECT_EQ(messageCount(3), errors + 1);
        // A refused value leaves C.monate at 12, the last one accepted by the loop above.
        EXPECT_EQ(C.monate, 12);
    }
}

}  // namespace
