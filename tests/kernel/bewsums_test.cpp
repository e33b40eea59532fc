// The sums the output tasks take from the pass that adds the movements into
// the end population: bit for bit those of walking the matrices again,
// serially and side by side, and none where the matrices change after the
// pass or are not all dense.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/fntable.h"
#include "kernel/aggregate.h"
#include "kernel/outputtasks.h"
#include "kernel/periodend.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

// Name and extents in the order dimNXXF4 takes them here: area, BG, GG, age. Each entry ends with
// a NUL of its own, and the one the literal adds leaves an empty entry last.
const char kDesc[] = "M\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

using Bits = std::vector<std::uint64_t>;

// Bit patterns instead of doubles make the comparison stricter than ==: 0.0 and -0.0 differ, while
// a NaN equals a NaN of the same bits.
void append(Bits& to, const Vec1& v) {
    for (double x : v) to.push_back(std::bit_cast<std::uint64_t>(x));
}
Bits bits(const Vec1& v) {
    Bits b;
    append(b, v);
    return b;
}
// The cells are strung together without their extents, so two arrays of different shape but the
// same cell sequence would give equal Bits.
Bits bits(const Vec4& v) {
    Bits b;
    for (const Vec3& a : v)
        for (const Vec2& bg : a)
            for (const Vec1& row : bg) append(b, row);
    return b;
}
// Every cell of an array in either storage, in key order.
Bits bits(NXXF4& a) {
    Bits b;
    forEachNXXF4(a, [&](int i, int bg, int g, int x, double& v) {
        // The key goes in beside the value, so a value that lands in another cell is noticed even
        // when the sequence of values stays the same.
        b.push_back(static_cast<std::uint64_t>(nxxf4Key(i, bg, g, x)));
        b.push_back(std::bit_cast<std::uint64_t>(v));
    });
    return b;
}

// What a period end hands on: the end population, the sums taken, the tables.
struct Result {
    // The sums of the matrices follow one another in list order. An absent matrix has an empty
    // vector and leaves no trace here.
    Bits end, areaSums, groupSums;
    // These flags take part in the defaulted ==, so a run with sums never equals one without, even
    // when populations and tables agree. The tests compare field by field where that difference is
    // expected.
    bool areasTaken = false, groupsTaken = false;
    std::vector<std::string> bewgem, bewgemagg, bewagg;
    bool operator==(const Result&) const = default;
};

// Fixture that plays a period end on random matrices: period builds the input, yearEnd runs the
// pass and the output tasks, and expectSumsOfTheMatrices checks sums against fresh walks. All of
// them work on the same global C, list and matrices, so period has to come first and again before
// each run that is to start from the same input.
class BewSumsTest : public StepTest {
protected:
    GeburtenTabelle births;
    // The entries of list point into this vector, so it must keep its size. Test cases that swap a
    // matrix assign to the element in place, which leaves the pointer valid.
    std::vector<NXXF4> matrices = std::vector<NXXF4>(kBewCount);
    BewListe list{};

    BewSumsTest() { nag = 7; }

    // One area per entry of types (its TYB, the DIFF_G 5 group); population
    // and every matrix not in absent filled with values of many magnitudes,
    // so that another order of addition gives other bits.
    void period(int sparse, const std::vector<int>& types, const std::vector<int>& absent) {
        // model runs before the settings below, so that areas, groups and switches set here stand
        // whatever it puts into C.
        model(sparse);
        // A table left over from the run before would otherwise be read by yearEnd as the result
        // of this one if this run wrote none.
        for (const char* f : {"bewgem.csv", "bewgemagg.csv", "bewagg.csv"}) fs::remove(root / "run" / f);
        C.reftypSaetze.clear();
        int groups = 0;
        for (std::size_t a = 0; a < types.size(); ++a) {
            ReftypSatz r;
            r.GKZ = 101 + static_cast<long long>(a);
            // Each type field gets the same number, so the areas fall into the same groups
            // whichever of these fields a step looks at.
            r.TYG = r.TYS = r.TYB = r.TYZZA = r.TYQWA = r.TYNEE = r.TYREA = r.TYWBG = types[a];
            C.reftypSaetze.push_back(r);
            // Types count from 0, so the number of groups is the highest type plus 1: {2, 0, 2, 1,
            // 0, 2, 2} gives 3.
            groups = std::max(groups, types[a] + 1);
        }
        C.NGZ = static_cast<int>(types.size());
        C.NTYB = groups;
        // One above the highest GKZ: 16 areas have 101 to 116, and gkzMax is 117.
        C.gkzMax = 101 + C.NGZ;
        C.ABEWGEM = 1;
        C.DIFF_G = 5;
        fnTable[FN_REFERENCE_ID].number = 1;
        C.BG40 = NXXF4();
        dimNXXF4(C.BG40, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDescBG40);
        // The seed is fixed and one engine fills the population and then the present matrices in
        // order. Equal arguments therefore rebuild equal values, on which each comparison between
        // two runs rests.
        std::mt19937_64 rng(7);
        fill(C.BG40, rng, 1.0);
        births = {{nxxf4Key(0, 0, 1, 0), 2.5}, {nxxf4Key(C.NGZ - 1, 1, 0, 0), 1.25}};
        for (int i = 0; i < kBewCount; ++i) {
            NXXF4& m = matrices[static_cast<std::size_t>(i)];
            m = NXXF4();
            // The entry is set before the check for absence, so an absent matrix still has its
            // place in the list, pointing at an empty NXXF4. Matrices 0, 3, 6 and so on carry -1
            // and are filled with mostly negative values.
            list[static_cast<std::size_t>(i)] = {i % 3 == 0 ? -1 : +1, &m};
            if (std::find(absent.begin(), absent.end(), i) != absent.end()) continue;
            dimNXXF4(m, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDesc);
            fill(m, rng, i % 3 == 0 ? -1.0 : 1.0);
        }
    }

    void fill(NXXF4& a, std::mt19937_64& rng, double sign) {
        std::uniform_real_distribution<double> mantissa(0.1, 1.0);
        for (int i = 0; i < C.NGZ; ++i)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        // About one cell in five is left out and keeps the 0.0 it was dimensioned
                        // with.
                        if (rng() % 5 == 0) continue;
                        // The exponent runs from -3 to 10, so values lie between 0.0001 and 1e10.
                        // Adding such numbers loses low digits that depend on the order of
                        // addition.
                        const double v = mantissa(rng) * std::pow(10.0, static_cast<double>(rng() % 14) - 3.0);
                        // About one value in four gets the opposite sign, so sums also cancel in
                        // part.
                        setNXXF4(a, i, b, g, x, rng() % 4 == 0 ? -sign * v : sign * v);
                    }
    }

    // The year end up to the output tables, the sums taken as wanted.
    Result yearEnd(BewSumsWanted wanted) {
        NXXF4 end = C.BG40;
        const BewSums sums = addBewegungen(end, list.data(), kBewCount, wanted);
        // The rounding comes after the pass and works on the same list, so sums taken in the pass
        // would no longer match the matrices that the output tasks see.
        if (C.STRunden != 0) roundBewegungen(births, list.data(), kBewCount);
        runAusgabeTasks(births, list.data(), kBewCount, end, sums);
        Result r;
        r.end = bits(end);
        r.areasTaken = !sums.areas.empty();
        r.groupsTaken = !sums.groups.empty();
        for (const std::vector<double>& s : sums.areas) append(r.areaSums, s);
        for (const Vec4& s : sums.groups) {
            const Bits b = bits(s);
            r.groupSums.insert(r.groupSums.end(), b.begin(), b.end());
        }
        r.bewgem = dataLines("bewgem.csv");
        r.bewgemagg = dataLines("bewgemagg.csv");
        r.bewagg = dataLines("bewagg.csv");
        return r;
    }

    // The sums taken against those of walking the matrices again, area by
    // area and as an output task gets them when none were taken.
    void expectSumsOfTheMatrices(const BewSums& sums) {
        const DiffGroups groups;
        std::vector<Vec4> walked;
        // An empty BewSums stands for "none taken" and forces the walk, whose result goes into the
        // vector passed last.
        bewGroupSums({}, list.data(), kBewCount, groups, walked);
        std::vector<std::vector<double>> areasWalked;
        bewAreaSums({}, list.data(), kBewCount, areasWalked);
        // Those taken are handed out as they are, nothing walked.
        std::vector<std::vector<double>> areasUnused;
        std::vector<Vec4> groupsUnused;
        // The addresses are compared, not the contents: the function must return the vector inside
        // sums itself and leave the spare one untouched.
        EXPECT_EQ(&bewAreaSums(sums, list.data(), kBewCount, areasUnused), &sums.areas);
        EXPECT_TRUE(areasUnused.empty());
        // The pass may take area sums without group sums, so the groups are checked only where
        // they were taken.
        if (!sums.groups.empty()) {
            EXPECT_EQ(&bewGroupSums(sums, list.data(), kBewCount, groups, groupsUnused), &sums.groups);
            EXPECT_TRUE(groupsUnused.empty());
        }
        for (int i = 0; i < kBewCount; ++i) {
            SCOPED_TRACE(i);
            const std::size_t k = static_cast<std::size_t>(i);
            if (!list[k].present()) {
                // An absent matrix keeps an empty slot, so index k means the same matrix in list,
                // areas and groups.
                EXPECT_TRUE(sums.areas[k].empty());
                if (!sums.groups.empty()) {
                    EXPECT_TRUE(sums.groups[k].empty());
                }
                continue;
            }
            Vec1 areas;
            for (int a = 0; a < C.NGZ; ++a) areas.push_back(sumNXXF4Gem(*list[k].matrix, a));
            EXPECT_EQ(bits(sums.areas[k]), bits(areas));
            EXPECT_EQ(bits(areasWalked[k]), bits(areas));
            if (!sums.groups.empty()) {
                EXPECT_EQ(bits(sums.groups[k]), bits(walked[k]));
            }
        }
    }
};

TEST_F(BewSumsTest, SumsTakenInThePassEqualThoseOfTheSeparatePasses) {
    struct Case {
        const char* name;
        std::vector<int> types;  // the group of every area
        std::vector<int> absent;
        int diffBG, diffGG, diffAG;
        // With 16 areas an eighth is 2, which groups of two just meet. Among the 7 areas of the
        // third case, group 2 has 4 and is far above it.
        bool groupsSideBySide;  // with parallel loops: no group above an eighth of the areas
    } cases[] = {
        {"eight groups of two, thirteen matrices", {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}, {4, 11}, 0, 0, 0,
         true},
        {"BG, GG and age kept, three matrices", {1, 0, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7},
         {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 1, 1, 1, true},
        {"three uneven groups, BG kept", {2, 0, 2, 1, 0, 2, 2}, {0}, 1, 0, 0, false},
        {"one group, ten matrices", {0, 0, 0, 0, 0}, {3, 5, 9, 14, 2}, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The DIFF_ switches are set after period, since period calls model and sets DIFF_G
        // itself.
        auto setUp = [&] {
            period(0, c.types, c.absent);
            C.DIFF_BG = c.diffBG;
            C.DIFF_GG = c.diffGG;
            C.DIFF_AG = c.diffAG;
        };
        auto run = [&](BewSumsWanted wanted) {
            setUp();
            return yearEnd(wanted);
        };
        // The reference: no sums are wanted, so the output tasks walk the matrices themselves.
        const Result separate = run({});
        // bewSumsWanted() is evaluated before run calls setUp, so it sees the settings the
        // separate run left behind. That run has to come first.
        const Result serial = run(bewSumsWanted());
        EXPECT_TRUE(serial.areasTaken);
        EXPECT_TRUE(serial.groupsTaken);
        EXPECT_EQ(serial.end, separate.end);
        EXPECT_EQ(serial.bewgem, separate.bewgem);
        EXPECT_EQ(serial.bewgemagg, separate.bewgemagg);
        EXPECT_EQ(serial.bewagg, separate.bewagg);
        const Result parallel = inParallel([&] { return run(bewSumsWanted()); });
        // Side by side, uneven groups are given up but the area sums are still taken, so only
        // areaSums is compared for every case below.
        EXPECT_EQ(parallel.groupsTaken, c.groupsSideBySide);
        if (c.groupsSideBySide) {
            EXPECT_EQ(parallel, serial);
        }
        EXPECT_EQ(parallel.end, serial.end);
        EXPECT_EQ(parallel.areaSums, serial.areaSums);
        EXPECT_EQ(parallel.bewgem, serial.bewgem);
        EXPECT_EQ(parallel.bewagg, serial.bewagg);

        // The sums themselves, with the bits of the separate walks.
        for (int side : {0, 1}) {
            // A fresh setup for each side, and both kinds of sums asked for outright instead of
            // through bewSumsWanted().
            setUp();
            NXXF4 end = C.BG40;
            const BewSums sums = side ? inParallel([&] { return addBewegungen(end, list.data(), kBewCount, {true, true}); })
                                      : addBewegungen(end, list.data(), kBewCount, {true, true});
            expectSumsOfTheMatrices(sums);
        }
    }
}

TEST_F(BewSumsTest, NoSumsWhereTheMatricesChangeAfterThePassOrAreNotAllDense) {
    const std::vector<int> types = {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0};
    struct Case {
        const char* name;
        int sparseModel;
        void (*change)(std::vector<NXXF4>& matrices);
    } cases[] = {
        {"STRunden rounds the matrices", 0, [](std::vector<NXXF4>&) { C.STRunden = 1; }},
        {"one matrix in sparse storage", 0,
         [](std::vector<NXXF4>& matrices) {
             NXXF4& m = matrices[6];
             // The cells are saved before the matrix is emptied. Sparse storage is switched on
             // only around dimNXXF4, so this one matrix differs from its neighbours, and the
             // values are then written back under their old keys.
             const Cells before = cells(m);
             m = NXXF4();
             setSparse(1);
             dimNXXF4(m, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDesc);
             setSparse(0);
             for (const auto& [key, v] : before) setNXXF4(m, nxxf4Area(key), nxxf4BG(key), nxxf4GG(key), nxxf4AG(key), v);
         }},
        {"one matrix of other extents", 0,
         [](std::vector<NXXF4>& matrices) {
             NXXF4& m = matrices[2];
             m = NXXF4();
             // Two ages fewer than the others, with a single value at age 3, which the shorter
             // rows still hold.
             dimNXXF4(m, C.NGZ, C.NBG, C.NGG, C.NAG - 2, 0.0, kDesc);
             setNXXF4(m, 1, 1, 0, 3, 0.375);
         }},
        {"sparse storage", 1, [](std::vector<NXXF4>&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool wanted) {
            period(c.sparseModel, types, {});
            c.change(matrices);
            // Here bewSumsWanted() is called after change, so it already sees STRunden = 1 in the
            // first case.
            return yearEnd(wanted ? bewSumsWanted() : BewSumsWanted{});
        };
        const Result separate = run(false);
        for (int side : {0, 1}) {
            const Result r = side ? inParallel([&] { return run(true); }) : run(true);
            EXPECT_FALSE(r.areasTaken);
            EXPECT_FALSE(r.groupsTaken);
            // Whole Results can be compared because neither side took sums: flags, population and
            // tables must all agree.
            EXPECT_EQ(r, separate);
        }
    }
}

// Where the pass takes none, the output tasks walk the matrices: the area
// sums with the bits of sumNXXF4Gem and the group cells with the same bits in
// either storage.
TEST_F(BewSumsTest, WalkedSumsInEitherStorage) {
    const std::vector<int> types = {2, 0, 2, 1, 0, 2, 2, 1, 0};
    std::vector<Vec4> groupsOf[2];
    for (int sparse : {0, 1}) {
        SCOPED_TRACE(sparse);
        period(sparse, types, {1, 5, 12});
        const DiffGroups groups;
        std::vector<std::vector<double>> areas;
        EXPECT_EQ(&bewAreaSums({}, list.data(), kBewCount, areas), &areas);
        EXPECT_EQ(&bewGroupSums({}, list.data(), kBewCount, groups, groupsOf[sparse]), &groupsOf[sparse]);
        ASSERT_EQ(areas.size(), static_cast<std::size_t>(kBewCount));
        for (int i = 0; i < kBewCount; ++i) {
            SCOPED_TRACE(i);
            const std::size_t k = static_cast<std::size_t>(i);
            if (!list[k].present()) {
                EXPECT_TRUE(areas[k].empty());
                continue;
            }
            Vec1 walked;
            for (int a = 0; a < C.NGZ; ++a) walked.push_back(sumNXXF4Gem(*list[k].matrix, a));
            EXPECT_EQ(bits(areas[k]), bits(walked));
            // Guards the comparison at the end, which two empty group arrays would pass as well.
            EXPECT_NE(groupsOf[sparse][k], Vec4());
        }
    }
    ASSERT_EQ(groupsOf[0].size(), groupsOf[1].size());
    // period seeds alike for both storages, so the same cells hold the same values and the group
    // sums must agree to the bit.
    for (std::size_t k = 0; k < groupsOf[0].size(); ++k) EXPECT_EQ(bits(groupsOf[1][k]), bits(groupsOf[0][k])) << k;
}

// Adds each row once with add and once in a batch with addEach, starting from the same contents,
// and compares the bits.
TEST_F(BewSumsTest, AgeRunsSideBySideKeepTheBitsOfOneRowAtATime) {
    struct Case {
        const char* name;
        // The cell each age adds into: {0, 0, 1, 1, 1, 2, 2} sends ages 0 and 1 to cell 0, ages 2
        // to 4 to cell 1 and ages 5 and 6 to cell 2.
        std::vector<std::size_t> index;
        // Rows of 3, 8 and 0 values stand among rows of 5, so a batch is broken up by rows that do
        // not match the index.
        std::vector<std::size_t> lengths;  // of the rows, in order
    } cases[] = {
        {"runs of cells", {0, 0, 1, 1, 1, 2, 2}, std::vector<std::size_t>(15, 7)},
        {"one cell, rows shorter and longer", {0, 0, 0, 0, 0}, {5, 5, 3, 5, 5, 5, 5, 5, 5, 8, 5, 5, 0, 5}},
        {"every age its cell", {0, 1, 2, 3}, std::vector<std::size_t>(11, 4)},
        {"no ages", {}, {2, 2, 2}},
    };
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> mantissa(0.1, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgeRuns runs(c.index);
        // Relies on an ascending index, whose last entry is then the highest cell. Without ages
        // one cell remains, which must keep its starting value.
        const std::size_t cellsPerRow = c.index.empty() ? 1 : c.index.back() + 1;
        std::vector<Vec1> rows, one, each;
        for (std::size_t len : c.lengths) {
            Vec1 row(len), into(cellsPerRow);
            for (double& v : row) v = mantissa(rng) * std::pow(10.0, static_cast<double>(rng() % 12) - 2.0);
            // Starting values between 1e8 and 1e9 make small addends round, so a changed order of
            // addition shows in the last bits.
            for (double& v : into) v = mantissa(rng) * 1e9;
            rows.push_back(row);
            one.push_back(into);
            each.push_back(into);
        }
        std::vector<Vec1*> into;
        std::vector<const Vec1*> from;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            runs.add(one[k], rows[k]);
            // The pointers are taken only after the loop above has filled both vectors; a later
            // push_back could move the rows they point to.
            into.push_back(&each[k]);
            from.push_back(&rows[k]);
        }
        runs.addEach(into.data(), from.data(), rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(bits(each[k]), bits(one[k])) << k;
    }
}

}  // namespace
