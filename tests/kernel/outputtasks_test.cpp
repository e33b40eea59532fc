// The output tasks of a period end: movements per cell (dense table or one
// file per column), balances per area and by group, the start-year columns.
#include "kernel/outputtasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/os.h"
#include "data/fntable.h"
#include "kernel/bewtab.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

// Several strings in one literal, each ended by its own \0. The explicit \0 after the last name
// and the one the compiler adds leave an empty string at the end, so a reader can stop there
// without a count.
const char kDesc[] = "M\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

// The header line (column names) of a result file.
std::string header(const fs::path& file) {
    // The loop takes each line by value because a byte order mark is cut off in place. Its three
    // bytes have to go before the comparison, or a header on the first line would not begin with
    // "#Jahr".
    for (std::string l : lines(testutil::slurp(file))) {
        if (l.rfind("\xEF\xBB\xBF", 0) == 0) l.erase(0, 3);
        if (l.rfind("#Jahr", 0) == 0) return l;
    }
    return "";
}

// Counts separators plus one, so empty fields count too: "2016;101;1;1;2;;1.5" has six semicolons
// and gives 7. An empty line gives 1, not 0.
std::size_t fields(const std::string& line) {
    std::size_t n = 1;
    for (char c : line) n += c == ';';
    return n;
}

// Holds the movements of one year for the writers under test. The list stores plain pointers to
// the matrices of the fixture, so these are members and live as long as the list does. A test
// calls period() first and sets its output switches afterwards.
class OutputTest : public StepTest {
protected:
    GeburtenTabelle births;
    NXXF4 deaths, leaving, entering;
    BewListe list{};

    // Births in area 101, deaths in 101 and 205; group change only with W.
    void period(int sparse, bool groupChange, int year = 2016) {
        model(sparse);
        C.gkzMax = 205;
        C.JAHR = year;
        // The entry below is changed only after this call, so nothing the call writes to the table
        // can undo it.
        if (year != C.STARTJAHR) fnInitTable();
        fnTable[FN_REFERENCE_ID].number = 1;  // "reftyp.csv": the group tables carry no number
        // Indices start at 0, the files show areas by their number and groups from 1. This cell is
        // area 101, BG 1, GG 2, AG 0 and appears as "2016;101;1;2;0;2"; the age is not shifted.
        births = {{nxxf4Key(0, 0, 1, 0), 2}};
        dimNXXF4(deaths, 3, 2, 2, 3, 0.0, kDesc);
        // Losses are stored as negative numbers and carry the sign -1 in the list, so the files
        // show them as positive: -1.5 here becomes 1.5 under deaths.
        setNXXF4(deaths, 0, 0, 0, 2, -1.5);
        setNXXF4(deaths, 2, 1, 1, 1, -3);
        // Both are emptied first because an earlier call may have filled them. Without a group
        // change the list then points to matrices without dimensions, while its unused entries
        // hold nullptr, and the writers meet both kinds of absence.
        releaseNXXF4(leaving);
        releaseNXXF4(entering);
        if (groupChange) {
            dimNXXF4(leaving, 3, 2, 2, 3, 0.0, kDesc);
            dimNXXF4(entering, 3, 2, 2, 3, 0.0, kDesc);
            setNXXF4(leaving, 0, 1, 0, 2, -1);
            setNXXF4(entering, 0, 0, 0, 2, 1);
        }
        // Clears every entry before the three used ones are set. The position in the list decides
        // the output column: births come first, so entry 0, the deaths, lands in bew02.csv.
        for (BewMatrix& m : list) m = {+1, nullptr};
        list[0] = {-1, &deaths};
        list[13] = {-1, &leaving};
        list[14] = {+1, &entering};
        // End population 8.5 and, below, start population 10, both in area 101. They are the
        // "10;8.5" at the end of its balance rows.
        pop(0, 0, 0, 2, 8.5);
        dimNXXF4(C.BGEM, 3, 2, 2, 3, 0.0, descr::BGEM);
        setNXXF4(C.BGEM, 0, 0, 0, 1, 10);
    }
    fs::path file(const char* name) { return root / "run" / name; }
};

// A row appears for each cell with a movement. With W off these are one birth cell and two death
// cells. With W on, the entry into BG 1 shares the row of the first death, and only the exit from
// BG 2 adds a row, which makes 4. With AusgabeNull all 3 x 2 x 2 x 3 = 36 cells are written.
// Births stay blank for ages other than 0.
TEST_F(OutputTest, CellTableColumnsAndRows) {
    struct Case {
        const char* name;
        bool groupChange;
        int ausgabeNull;
        std::size_t rows;
        std::vector<std::string> some;
    } cases[] = {
        {"W off", false, 0, 3, {"2016;101;1;1;2;;1.5", "2016;101;1;2;0;2;0", "2016;205;2;2;1;;3"}},
        {"W on", true, 0, 4, {"2016;101;1;1;2;;1.5;0;1", "2016;101;2;1;2;;0;1;0"}},
        {"every cell", false, 1, 36, {"2016;102;2;2;2;;0", "2016;101;1;2;0;2;0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        period(0, c.groupChange);
        C.ABEW = 1;
        C.AusgabeNull = c.ausgabeNull;
        // All cases write the start year to the same bew.csv. The row counts are 3, 4 and 36 and
        // not running sums, so this call must replace the earlier file.
        writeBew(births, list.data(), kBewCount);
        const std::string h = header(file("bew.csv"));
        EXPECT_EQ(h.find("WBG") != std::string::npos, c.groupChange) << h;
        EXPECT_EQ(fields(h), c.groupChange ? 9u : 7u) << h;
        const std::vector<std::string> rows = dataLines("bew.csv");
        EXPECT_EQ(rows.size(), c.rows);
        for (const std::string& r : rows) EXPECT_EQ(fields(r), fields(h)) << r;
        // The line break is part of the search text, so a row with further columns behind the
        // expected ones does not match.
        for (const std::string& s : c.some) EXPECT_NE(testutil::slurp(file("bew.csv")).find(s + "\n"), std::string::npos) << s;
    }
}

TEST_F(OutputTest, SparseStorageWritesOneFilePerColumn) {
    // Old content in all five files separates the two outcomes: files 01 and 02 must be replaced,
    // since their rows are compared exactly, and the others must disappear.
    for (int k : {1, 2, 15, 16}) std::ofstream(file(formatChecked("bew%02d.csv", k).c_str())) << "old\n";
    std::ofstream(file("bew.csv")) << "old\n";
    period(1, false);
    C.ABEW = 1;
    writeBew(births, list.data(), kBewCount);
    EXPECT_EQ(dataLines("bew01.csv"), (std::vector<std::string>{"2016;101;1;2;0;2"}));
    EXPECT_EQ(dataLines("bew02.csv"), (std::vector<std::string>{"2016;101;1;1;2;1.5", "2016;205;2;2;1;3"}));
    EXPECT_EQ(header(file("bew02.csv")), "#Jahr;Region;Bevölkerungsgruppe;Geschlecht;Alter;(-S) Sterbefälle");
    for (const char* gone : {"bew15.csv", "bew16.csv", "bew.csv"}) EXPECT_FALSE(fs::exists(file(gone))) << gone;

    // A later year appends; a file that cannot be opened ends the run.
    period(1, false, 2017);
    C.ABEW = 1;
    writeBew(births, list.data(), kBewCount);
    // Two death rows from 2016 and two from 2017.
    EXPECT_EQ(dataLines("bew02.csv").size(), 4u);
    fs::remove(file("bew02.csv"));
    // A directory under the file's name makes opening fail whatever rights the user has; a
    // write-protected file would not stop an administrator.
    fs::create_directory(file("bew02.csv"));
    EXPECT_THROW(writeBew(births, list.data(), kBewCount), std::runtime_error);
    EXPECT_NE(prot().find("bew02.csv: Is a directory"), std::string::npos);
}

TEST_F(OutputTest, NoMovementTablesDeleteThoseOfAnEarlierRun) {
    for (const char* f : {"bew.csv", "bew01.csv", "bew16.csv"}) std::ofstream(file(f)) << "old\n";
    period(0, true);
    C.ABEW = C.ABEWGEM = C.DIFF_G = 0;
    runAusgabeTasks(births, list.data(), kBewCount, C.BG40);
    for (const char* f : {"bew.csv", "bew01.csv", "bew16.csv", "bewgem.csv", "bewagg.csv"})
        EXPECT_FALSE(fs::exists(file(f))) << f;
}

// Each case writes 2016 and 2017 into one file, so the columns of the first year must already suit
// the second. Area 102 has no movement and still gets a row of zeros. The group rows add up the
// areas, for example deaths 1.5 + 3 = 4.5.
TEST_F(OutputTest, BalanceColumnsAreThoseTheModulesCanFill) {
    // Births, deaths and the populations always stand in the tables, the
    // group change with module W, whether the start year used them or not.
    const std::string base = "#Jahr;Region;(+G) Geburten;(-S) Sterbefälle;";
    const std::string populations = "(+B0) Anfangsbestand;(-B1) Endbestand";
    struct Case {
        const char* name;
        bool birthsFirst, birthsLater;
        int W;
        std::string header;
        std::vector<std::string> areas, groups;
    } cases[] = {
        {"births, then none", true, false, 0, base + populations,
         {"2016;101;2;1.5;10;8.5", "2016;102;0;0;0;0", "2016;205;0;3;0;0", "2017;101;0;1.5;10;8.5", "2017;102;0;0;0;0",
          "2017;205;0;3;0;0"},
         {"2016;1;2;4.5;10;8.5", "2017;1;0;4.5;10;8.5"}},
        {"none, then births", false, true, 0, base + populations,
         {"2016;101;0;1.5;10;8.5", "2016;102;0;0;0;0", "2016;205;0;3;0;0", "2017;101;2;1.5;10;8.5", "2017;102;0;0;0;0",
          "2017;205;0;3;0;0"},
         {"2016;1;0;4.5;10;8.5", "2017;1;2;4.5;10;8.5"}},
        {"group change from the second year", true, true, 1,
         base + "(-WBGv) Wechsel aus der Gruppe;(+WBGn) Wechsel in die Gruppe;" + populations,
         {"2016;101;2;1.5;0;0;10;8.5", "2016;102;0;0;0;0;0;0", "2016;205;0;3;0;0;0;0", "2017;101;2;1.5;1;1;10;8.5",
          "2017;102;0;0;0;0;0;0", "2017;205;0;3;0;0;0;0"},
         {"2016;1;2;4.5;0;0;10;8.5", "2017;1;2;4.5;1;1;10;8.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int year : {2016, 2017}) {
            period(0, year == 2017 && c.W != 0, year);
            C.methodeSwitch[static_cast<std::size_t>(methodeSlot('W'))] = c.W;
            C.ABEWGEM = 1;
            C.DIFF_G = 1;
            C.NAGG = 1;
            if (!(year == 2016 ? c.birthsFirst : c.birthsLater)) births.clear();
            writeBewGem(births, list.data(), kBewCount, C.BG40);
            // Checked after both years: in the third case the group columns stand in the header in
            // 2016 already, when they hold only zeros.
            EXPECT_EQ(header(file("bewgem.csv")), c.header);
        }
        EXPECT_EQ(dataLines("bewgem.csv"), c.areas);
        EXPECT_EQ(dataLines("bewgemagg.csv"), c.groups);
        // Removes the group rows of this case so that the next one compares only its own. The area
        // table needs no such step, as its start year replaces it.
        fs::remove(file("bewgemagg.csv"));
    }
    // Numbers in a column the run does not write end the run.
    period(0, false);
    C.ABEWGEM = 1;
    writeBewGem(births, list.data(), kBewCount, C.BG40);
    period(0, true, 2017);
    C.ABEWGEM = 1;
    // The 2016 table was written without group columns. The exit of 1 in 2017 has no column to go
    // to, and leaving it out silently would make the balance wrong.
    EXPECT_THROW(writeBewGem(births, list.data(), kBewCount, C.BG40), std::runtime_error);
    EXPECT_NE(prot().find("bewgem 2017: Spalte (-WBGv)"), std::string::npos);
}

TEST_F(OutputTest, GroupTableOfOneGroup) {
    period(0, true);
    C.DIFF_G = 1;
    C.NAGG = 1;
    writeBewAgg(births, list.data(), kBewCount);
    // The last four numbers are sums over the areas: 2 births, 1.5 + 3 = 4.5 deaths, 1 exit and 1
    // entry.
    EXPECT_EQ(dataLines("bewagg.csv"), (std::vector<std::string>{"2016;1;1;1;0;2;4.5;1;1"}));
}

TEST_F(OutputTest, EmptyLabelsAreRemovedWhereverTheyStand) {
    // Two empty labels side by side catch a loop that steps on after closing a gap and so misses
    // the second. The nullptr ends the list and has to move up with the labels, from index 7 to 3.
    const char* labels[] = {"a", "", "b", "", "", "c", "", nullptr};
    dropEmptyLabels(labels, 1);
    EXPECT_STREQ(labels[0], "a");
    EXPECT_STREQ(labels[1], "b");
    EXPECT_STREQ(labels[2], "c");
    EXPECT_EQ(labels[3], nullptr);
}

}  // namespace
