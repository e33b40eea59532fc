/*
 * Runs the typed table reads against small CSV files and checks three results together: the
 * returned count, the cells of the target array and the text that prot() yields. A test first
 * sizes its array with a dim function, supplies the table through put or fixture, and then reads.
 * The start value given to the dim function matters, since it shows which cells a read set to 0
 * and which it left alone.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fnread_fixture.h"
#include "data/fnreadtyped.h"

using namespace fnread_test;

namespace {

TEST_F(FnReadTest, ColumnNamesFromTheDescriptor) {
    std::vector<const char*> names = {"old"};
    // The literal is split because "\02" would be read as one octal escape. Each name ends with
    // its own \0, and the NUL that closes the literal leaves an empty string behind the last one.
    EXPECT_EQ(fnColumnNames("C.BG21E\0" "2\0" "C.NGZ\0", &names), &names);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[0], "BG21E");
    EXPECT_STREQ(names[1], "2");
    EXPECT_STREQ(names[2], "NGZ");
    fnColumnNames(nullptr, &names);
    EXPECT_TRUE(names.empty());
}

// No table file exists here: a read that opened one would end with an error.
TEST_F(FnReadTest, EmptyTargetsReadNothing) {
    NMX2 a2;
    EXPECT_EQ(fnRead2(6, a2, 1, 1), 0);
    NMX3 a3;
    // One slice with one slice omitted leaves nothing to read, so this sized array behaves like
    // the unsized ones.
    dimNMX3(a3, 1, 2, 3, 0, kDesc3);
    EXPECT_EQ(fnRead3(0, a3, 1, 1, 1), 0);
    NMX5 a5;
    EXPECT_EQ(fnRead5(2, a5, 1, 1), 0);
    NXXF4 n;
    FnReadResult r{5, 5, 5};
    fnReadNXXF4(&r, 1, n, 1, 1);
    expectResult(r, 0, 0, 0);
    NMX1<double> a1;
    dimNMX1(a1, 3, 0.0, kDescArea);
    EXPECT_THROW(fnRead1(22, a1, 1, 1), std::runtime_error);
}

TEST_F(FnReadTest, OmittedSlicesAreNotRead) {
    NMX3 a;
    dimNMX3(a, 11, 2, 3, 7, kDesc3);
    // The range expands to ten slices with one cell each, hence the result 10. The first two keys
    // count from 1 and the last from 0, so key 10;1;0 lands in a[9][0][0].
    put("bgwr2016.csv", "1..10;1;0;1\n");
    EXPECT_EQ(fnRead3(0, a, 1, 1, 2), 10);
    EXPECT_EQ(a[9][0][0], 1);
    EXPECT_EQ(a[9][1][2], 0);   // missing cells of the read slices become 0
    EXPECT_EQ(a[10][0][0], 7);  // the omitted slice keeps its values
    // Slice 11 exists in the array, but with one slice omitted the upper bound is 11 - 1 = 10.
    put("bgwr2016.csv", "11;1;0;1\n");
    EXPECT_THROW(fnRead3(0, a, 1, 1, 2), std::runtime_error);
    EXPECT_NE(prot().find("Spalte 1 NTYG = [11..11] außerhalb von [1..10]"), std::string::npos);
}

TEST_F(FnReadTest, TableWithoutValues) {
    put("attr2016.csv", "# no rows\n");
    NMX1<double> a;
    dimNMX1(a, 3, 9.0, kDescArea);
    EXPECT_EQ(fnRead1(22, a, 1, 2), 0);
    EXPECT_EQ(a, (Vec1{0, 0, 0}));
    EXPECT_NE(prot().find("attr2016.csv ist leer"), std::string::npos);
    EXPECT_EQ(prot().find("DG1IN"), std::string::npos);  // no table printed
    // Value type 4 keeps the contents and prints the table all the same.
    a.assign(3, 9.0);
    EXPECT_EQ(fnRead1(22, a, 4, 2), 0);
    EXPECT_EQ(a, (Vec1{9, 9, 9}));
    EXPECT_NE(prot().find("DG1IN"), std::string::npos);
}

TEST_F(FnReadTest, OneValueAndOneIndexWithSections) {
    fixture("eckgeb.csv");
    fixture("nebb.csv");
    double v = -1;
    EXPECT_EQ(fnRead0(31, &v, "T = %g", 1), 1);
    EXPECT_EQ(v, 7);

    NMX1<double> a;
    dimNMX1(a, 3, 0.0, kDescArea);
    EXPECT_EQ(fnRead1(9, a, 1, 1), 2);
    EXPECT_EQ(a, (Vec1{3, 0, 4.5}));
    // The missing area is reported with the fill degree; codes count as used.
    const std::string p = prot();
    EXPECT_NE(p.find("fehlender Index 2"), std::string::npos);
    // Two of the three areas have a value, and 2 / 3 gives 66.67%.
    EXPECT_NE(p.find("nebb.csv: 1 fehlende Werte auf 0 gesetzt (Füllgrad 66.67%)"), std::string::npos);
    EXPECT_EQ(C.gkzBenutzt[101], 1);
    EXPECT_EQ(C.gkzBenutzt[102], 0);
    EXPECT_EQ(C.gkzBenutzt[205], 1);
}

TEST_F(FnReadTest, RepeatedCellsAddUpOnlyInSparseReads) {
    // Code 102 is area index 1, so both rows hit cell (1, 0, 1, 1): the sparse read gives 4 + 5 =
    // 9, the dense one keeps the last value, 5.
    put("gem2015.csv", "2015;102;1;2;1;4\n2015;102;1;2;1;5\n");
    NXXF4 a;
    dimNXXF4(a, 3, 2, 2, 3, 0, kDescPop);
    FnReadResult r;
    fnReadSparse4(&r, 1, a, 1, 1);
    EXPECT_EQ(getNXXF4(a, 1, 0, 1, 1), 9);
    EXPECT_EQ(prot().find("doppelte"), std::string::npos);

    NXXF4 b;
    dimNXXF4(b, 3, 2, 2, 3, 0, kDescPop);
    fnReadNXXF4(&r, 1, b, 1, 1);
    EXPECT_EQ(getNXXF4(b, 1, 0, 1, 1), 5);
    EXPECT_NE(prot().find("gem2015.csv: 1 doppelte Werte (überschrieben)"), std::string::npos);
}

// Each faulty table with the message it must give and whether the read ends.

TEST_F(FnReadTest, CheckUndefOffForOneTableOnly) {
    NMX3 a;
    dimNMX3(a, 2, 2, 3, 0, kDesc3);
    put("bgwr2016.csv", "#! check_undef(0)\n1;1;0;1\n1;1;0;2\n");
    fnRead3(0, a, 0, 1, 2);
    EXPECT_EQ(a[0][0][0], 2);
    EXPECT_EQ(C.checkUndef, 1);
    std::string p = prot();
    EXPECT_EQ(p.find("doppelte"), std::string::npos);
    EXPECT_EQ(p.find("fehlende Werte"), std::string::npos);

    // The same rows without the directive show that the checks are active again: 2 * 2 * 3 = 12
    // cells, one filled, 11 missing.
    put("bgwr2016.csv", "1;1;0;1\n1;1;0;2\n");
    fnRead3(0, a, 0, 1, 2);
    p = prot();
    EXPECT_NE(p.find("1 doppelte Werte"), std::string::npos);
    EXPECT_NE(p.find("11 fehlende Werte"), std::string::npos);
}

}  // namespace
