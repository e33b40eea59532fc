/*
 * Checks how area numbers, group numbers and array extents follow from the global state C. The
 * fixture resets C and fills it with three area records and the counts and codes that go with
 * them; a test then sets a switch such as DIFF_G, cutUnit or methodeSwitch and compares what the
 * lookup functions return. Those functions read C at the time of the call, so a switch must be set
 * before the call it governs, and it holds until the next assignment or reset.
 */
#include <gtest/gtest.h>

#include <optional>

#include "model/area.h"
#include "model/modell.h"

namespace {

ReftypSatz rec(std::int64_t gkz, int tyg, int tyb, int tyhh, int ra) {
    ReftypSatz r;
    r.GKZ = gkz;
    r.TYG = tyg;
    r.TYB = tyb;
    r.TYHH = tyhh;
    r.RA = ra;
    return r;
}

class Area : public ::testing::Test {
protected:
    void SetUp() override {
        resetModellForTest();
        // Types are stored from 0, so each NTY count below is one above the greatest type stored:
        // TYS 4 goes with NTYS 5, TYB 2 with NTYB 3. The codes 1, 2, 5 leave a gap that FindGKZ
        // asks for, and gkzMax repeats the last of them.
        C.reftypSaetze = {rec(1, 0, 0, 3, 0), rec(2, 1, 2, 0, 1), rec(5, 1, 1, 2, 2)};
        // Area 1 has a distinct type in every classification.
        ReftypSatz& r = C.reftypSaetze[1];
        r.TYS = 4;
        r.TYZZA = 5;
        r.TYQWA = 6;
        r.TYNEE = 7;
        r.TYREA = 8;
        r.TYWBG = 9;
        r.TYAGF = 10;
        C.NTYS = 5;
        C.NTYZZA = 6;
        C.NTYQWA = 7;
        C.NTYNEE = 8;
        C.NTYREA = 9;
        C.NTYWBG = 10;
        C.NTYAGF = 11;
        C.raCodes = {10, 20, 30};
        C.raMax = 30;
        C.gkzMax = 5;
        C.NGZ = 3;
        C.NTYG = 2;
        C.NTYB = 3;
        C.NTYHH = 4;
        C.NRA = 3;
        C.cutUnit = 1;
        C.NAG = 10;
        C.NBG = 4;
        C.NGG = 2;
        C.NTYA = 6;
    }
    // C is global, so the next test would otherwise start with these records and switches.
    void TearDown() override { resetModellForTest(); }
};

struct LevelCase {
    int level;
    int count;
    std::int64_t max;
    int groupOfArea1;      // diffGIndex(1)
    // The argument is a group number, not an area: at level 4 area 1 lies in group 4, yet
    // diffGCode(1) is 2, the label of group 1.
    std::int64_t codeOf1;  // diffGCode(1)
};

TEST_F(Area, GroupsByAggregationLevel) {
    const LevelCase cases[] = {
        {0, 0, 0, 0, 0},    // none
        {1, 1, 1, 0, 1},    // total
        {2, 3, 5, 1, 2},    // area: the area index, labelled by its code
        {3, 2, 2, 1, 2},    // TYG
        {4, 5, 5, 4, 2},    // TYS
        {5, 3, 3, 2, 2},    // TYB: stored 2 is group 2, labelled 3 (checked below)
        {6, 6, 6, 5, 2},    // TYZZA
        {7, 7, 7, 6, 2},    // TYQWA
        {8, 8, 8, 7, 2},    // TYNEE
        {9, 9, 9, 8, 2},    // TYREA
        {10, 10, 10, 9, 2}, // TYWBG
        {11, 11, 11, 10, 2},// TYAGF
        {12, 4, 4, 0, 2},   // TYHH
        {13, 3, 30, 1, 20}, // region
        {14, 3, 30, 1, 20}, // further levels behave as regions
        {-1, 3, 30, 1, 20},
    };
    for (const auto& c : cases) {
        C.DIFF_G = c.level;
        EXPECT_EQ(diffGCount(), c.count) << c.level;
        // At the type levels the maximum equals the count, but for areas and regions it is the
        // greatest code: 5 with three areas, 30 with three regions.
        EXPECT_EQ(diffGMax(), c.max) << c.level;
        EXPECT_EQ(diffGIndex(1), c.groupOfArea1) << c.level;
        EXPECT_EQ(diffGCode(1), c.codeOf1) << c.level;
    }
    C.DIFF_G = 5;
    EXPECT_EQ(diffGCode(2), 3);
    C.DIFF_G = 13;
    EXPECT_EQ(diffGIndex(2), 2);
    EXPECT_EQ(diffGCode(2), 30);
}

TEST_F(Area, KeptIndices) {
    struct Case {
        int diff;
        int index;
        int count;
    };
    // diffXIndex(3) and diffXCount() for DIFF_X 0, 1 and 2 (only 1 keeps the index).
    const Case cases[] = {{0, 0, 1}, {1, 3, -1}, {2, 0, 1}};
    // A count of -1 stands for the full extent of the dimension. The index passes through
    // unchecked: diffGGIndex(3) gives 3 although NGG is 2.
    for (const auto& c : cases) {
        C.DIFF_AG = C.DIFF_BG = C.DIFF_GG = c.diff;
        EXPECT_EQ(diffAGIndex(3), c.index);
        EXPECT_EQ(diffBGIndex(3), c.index);
        EXPECT_EQ(diffGGIndex(3), c.index);
        EXPECT_EQ(diffAGCount(), c.count < 0 ? C.NAG : 1);
        EXPECT_EQ(diffBGCount(), c.count < 0 ? C.NBG : 1);
        EXPECT_EQ(diffGGCount(), c.count < 0 ? C.NGG : 1);
    }
}

TEST_F(Area, FindGKZ) {
    EXPECT_EQ(findGKZ(1), std::optional<int>(0));
    EXPECT_EQ(findGKZ(5), std::optional<int>(2));
    EXPECT_EQ(findGKZ(3), std::nullopt);
    EXPECT_EQ(findGKZ(0), std::nullopt);
    EXPECT_EQ(findGKZ(6), std::nullopt);
    C.reftypSaetze.clear();
    EXPECT_EQ(findGKZ(1), std::nullopt);
}

TEST_F(Area, FineAreasWithCutUnit) {
    EXPECT_EQ(gemGKZ(2), 5);
    EXPECT_EQ(gemRef(2), 2);
    C.cutUnit = 0;  // the state block's start value: no cut
    EXPECT_EQ(gemGKZ(2), 5);
    EXPECT_EQ(gemRef(2), 2);

    // With a unit the index runs over gemGKZListe, and the code divided by 1000 names the record:
    // 2001 gives code 2, held by record 1. 3001 gives 3, which no record holds, so gemRef(3)
    // throws, while diffGCode(3) still returns the code itself.
    C.cutUnit = 1000;
    C.gemGKZListe = {1001, 1002, 2001, 3001};
    EXPECT_EQ(gemGKZ(2), 2001);
    EXPECT_EQ(gemRef(2), 1);
    EXPECT_EQ(gemRef(0), 0);
    C.DIFF_G = 3;
    EXPECT_EQ(diffGIndex(2), 1);  // TYG of the record of code 2
    C.DIFF_G = 2;
    EXPECT_EQ(diffGCode(3), 3001);
    EXPECT_THROW(gemRef(3), std::bad_optional_access);
    // An index that holds no code is an error, never a read past the list.
    for (int bad : {-1, 4}) {
        EXPECT_THROW(gemGKZ(bad), std::runtime_error) << bad;
        EXPECT_THROW(gemRef(bad), std::runtime_error) << bad;
    }
    C.cutUnit = 1;
    EXPECT_THROW(gemGKZ(3), std::runtime_error);
    // The unit is an argument here, so the list answers for 1000 although C.cutUnit is 1 by now.
    EXPECT_EQ(areaCodeAt(3, 1000), std::optional<std::int64_t>(3001));
    EXPECT_EQ(areaCodeAt(3, 1), std::nullopt);
    EXPECT_EQ(areaCodesHeld(1000), 4u);
}

TEST_F(Area, ReducedDimensionsBySwitch) {
    auto& sw = C.methodeSwitch;
    const int SC = 2, SK = 7, SM = 8, SN = 9;
    struct Case {
        int value;
        int tya, bg, gg;  // expected counts for C, K and N
    };
    const Case cases[] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 6, 1, 1}, {3, 6, 4, 1}, {4, 6, 4, 2}};
    for (const auto& c : cases) {
        // From value 2 on each step opens one more dimension: first TYA (6), then BG (4), then GG
        // (2). A closed dimension has extent 1 and its index folds to 0. The indices 5, 3 and 1
        // are the last ones of the full extents.
        sw[SC] = sw[SK] = sw[SN] = c.value;
        EXPECT_EQ(nCTYA(), c.tya) << c.value;
        EXPECT_EQ(nCBG(), c.bg) << c.value;
        EXPECT_EQ(nCGG(), c.gg) << c.value;
        EXPECT_EQ(nKTYA(), c.tya) << c.value;
        EXPECT_EQ(nKBG(), c.bg) << c.value;
        EXPECT_EQ(nKGG(), c.gg) << c.value;
        EXPECT_EQ(nNTYA(), c.tya) << c.value;
        EXPECT_EQ(nNBG(), c.bg) << c.value;
        EXPECT_EQ(nNGG(), c.gg) << c.value;
        EXPECT_EQ(iKTYA(5), c.tya == 1 ? 0 : 5);
        EXPECT_EQ(iKBG(3), c.bg == 1 ? 0 : 3);
        EXPECT_EQ(iKGG(1), c.gg == 1 ? 0 : 1);
        EXPECT_EQ(iNTYA(5), c.tya == 1 ? 0 : 5);
        EXPECT_EQ(iNBG(3), c.bg == 1 ? 0 : 3);
        EXPECT_EQ(iNGG(1), c.gg == 1 ? 0 : 1);
    }
    for (int m : {0, 1, 3}) {
        sw[SM] = m;
        // The packed sum is 111 when all three extents are 1; a full age extent alone would give
        // 1011. Unlike the switches above, a higher value does not keep the dimensions open: 2
        // opens all three, 3 closes them again.
        EXPECT_EQ(nMAG() * 100 + nMBG() * 10 + nMGG(), 111) << m;
        EXPECT_EQ(iMAG(7) + iMBG(3) + iMGG(1), 0) << m;
    }
    sw[SM] = 2;
    EXPECT_EQ(nMAG(), 10);
    EXPECT_EQ(nMBG(), 4);
    EXPECT_EQ(nMGG(), 2);
    EXPECT_EQ(iMAG(7), 7);
    EXPECT_EQ(iMBG(3), 3);
    EXPECT_EQ(iMGG(1), 1);
}

TEST_F(Area, AbewLevel) {
    C.ABEW = 1;
    EXPECT_EQ(abewLevel(), 3);
}

}  // namespace
