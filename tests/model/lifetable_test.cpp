/*
 * Checks the remaining life expectancy, the life table built from death probabilities, and the
 * ageing of a population array by one age group. The first two are compared with hand-computed
 * numbers, and one case ties them to each other. The ageing tests share the global model block C:
 * their fixture resets it, fills in reference records and extents, and builds populations in dense
 * or sparse storage whose cell values show which cell they came from.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "model/lifetable.h"
#include "model/modell.h"
#include "model/nxxf4.h"

namespace {

TEST(Lebenserwartung, SumsSurvivalProducts) {
    struct Case {
        std::vector<double> q;
        int x;
        double e;
    };
    const Case cases[] = {
        {{0, 0, 1}, 0, 2.5},
        {{0, 0, 1}, 2, 0.5},
        {{0, 0, 1}, 3, 0.5},
        // 0.5 + 0.9 + 0.9*0.8 + 0.9*0.8*0.5: survivors beyond the last group count
        {{0.1, 0.2, 0.5}, 0, 2.48},
        {{0.1, 0.2, 0.5}, 1, 1.7},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(restLebenserwartung(c.q, c.x), c.e) << c.x;
        EXPECT_DOUBLE_EQ(restLebenserwartung2(c.q, c.x), c.e) << c.x;
    }
    // The second function also takes ages past the end and an empty vector; the first throws
    // beyond the size, as the next test shows.
    EXPECT_DOUBLE_EQ(restLebenserwartung2({0, 0, 1}, 7), 0.5);
    EXPECT_DOUBLE_EQ(restLebenserwartung2({}, 0), 0.5);
}

TEST(Lebenserwartung, AgeOutsideTheVectorIsAnError) {
    EXPECT_THROW(restLebenserwartung({0.1, 1}, 3), std::runtime_error);
    EXPECT_THROW(restLebenserwartung({0.1, 1}, -1), std::runtime_error);
    EXPECT_THROW(restLebenserwartung2({0.1, 1}, -1), std::runtime_error);
}

void expectColumn(const std::vector<double>& got, const std::vector<double>& want, const char* name) {
    // A failed assertion leaves this helper but not the calling test; it keeps got[i] within
    // bounds. Longer columns are accepted.
    ASSERT_GE(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << name << "[" << i << "]";
}

TEST(Sterbetafel, TwoAgeGroups) {
    Tafel t;
    // With q = 0.5, l falls from 100000 to 50000; L is l - d/2, so 75000 and 25000; T adds L from
    // the last group upwards, and e is T / l.
    sterbetafel({0.5, 1}, t);
    expectColumn(t.p, {0.5, 0}, "p");
    expectColumn(t.l, {100000, 50000}, "l");
    expectColumn(t.d, {50000, 50000}, "d");
    expectColumn(t.L, {75000, 25000}, "L");
    expectColumn(t.T, {100000, 25000}, "T");
    expectColumn(t.e, {1, 0.5}, "e");
}

TEST(Sterbetafel, AgreesWithExpectancyWhenAllDieInTheLastGroup) {
    // The final 1 makes the last survival product 0, so the expectancy counts nobody beyond the
    // table: 0.5 + 0.9 + 0.72 = 2.12 = 212000 / 100000.
    const std::vector<double> q{0.1, 0.2, 1};
    Tafel t;
    t.e.assign(5, -1);  // longer columns keep their tail
    sterbetafel(q, t);
    expectColumn(t.l, {100000, 90000, 72000}, "l");
    expectColumn(t.d, {10000, 18000, 72000}, "d");
    expectColumn(t.L, {95000, 81000, 36000}, "L");
    expectColumn(t.T, {212000, 117000, 36000}, "T");
    expectColumn(t.e, {2.12, 1.3, 0.5, -1, -1}, "e");
    for (int x = 0; x < 3; ++x) EXPECT_DOUBLE_EQ(t.e[x], restLebenserwartung(q, x)) << x;
}

class Altern : public ::testing::Test {
protected:
    void SetUp() override {
        resetModellForTest();
        // areas with TYAGF 1, 0 and 2 (only 1 ages)
        for (int i = 0; i < 3; ++i) {
            ReftypSatz r;
            r.GKZ = 100 + i;
            r.TYAGF = i == 0 ? 1 : i == 1 ? 0 : 2;
            C.reftypSaetze.push_back(r);
        }
        C.NGZ = 3;
        C.NBG = 2;
        C.NGG = 2;
        C.NAG = 4;
    }
    void TearDown() override { resetModellForTest(); }

    // Cell (area, bg, gg, age) holds (age + 1) * 10 + 100 * area + bg + gg / 10.
    static double cell(int area, int bg, int gg, int age) {
        return (age + 1) * 10 + 100 * area + bg + gg / 10.0;
    }
    NXXF4 population(int sparse, int nag) {
        // The mode must be set before dimensioning, which picks the storage by it; the reset in
        // TearDown returns it to dense.
        setSparse(sparse);
        NXXF4 a;
        dimNXXF4(a, 3, 2, 2, static_cast<std::size_t>(nag), 0.0, descr::BG40);
        for (int g = 0; g < 3; ++g)
            for (int b = 0; b < 2; ++b)
                for (int s = 0; s < 2; ++s)
                    for (int x = 0; x < nag; ++x) setNXXF4(a, g, b, s, x, cell(g, b, s, x));
        return a;
    }
};

TEST_F(Altern, DenseShiftsAgeingAreasOnly) {
    NXXF4 a = population(0, 4);
    altern(a);
    for (int b = 0; b < 2; ++b)
        for (int s = 0; s < 2; ++s) {
            const double o = b + s / 10.0;
            EXPECT_DOUBLE_EQ(getNXXF4(a, 0, b, s, 0), 0);
            EXPECT_DOUBLE_EQ(getNXXF4(a, 0, b, s, 1), 10 + o);
            EXPECT_DOUBLE_EQ(getNXXF4(a, 0, b, s, 2), 20 + o);
            // The last group collects its own survivors and those moving up: for b = 1, s = 1 that
            // is 31.1 + 41.1 = 72.2.
            EXPECT_DOUBLE_EQ(getNXXF4(a, 0, b, s, 3), 30 + o + 40 + o);
            for (int g = 1; g < 3; ++g)
                for (int x = 0; x < 4; ++x) EXPECT_DOUBLE_EQ(getNXXF4(a, g, b, s, x), cell(g, b, s, x));
        }
}

TEST_F(Altern, SparseGivesTheDenseArray) {
    for (int nag : {4, 1}) {
        // The extent in C has to match the arrays. With one age group, first and last coincide, so
        // nothing moves.
        C.NAG = nag;
        NXXF4 d = population(0, nag);
        NXXF4 s = population(1, nag);
        altern(d);
        altern(s);
        ASSERT_TRUE(sparseOf(s));
        EXPECT_EQ(sparseOf(s)->count(nxxf4Key(0, 0, 0, 0)), nag == 1 ? 1u : 0u);  // age 0 emptied
        for (int g = 0; g < 3; ++g)
            for (int b = 0; b < 2; ++b)
                for (int x = 0; x < 2; ++x)
                    for (int a = 0; a < nag; ++a)
                        EXPECT_DOUBLE_EQ(getNXXF4(s, g, b, x, a), getNXXF4(d, g, b, x, a))
                            << nag << " " << g << b << x << a;
        if (nag == 1) {
            EXPECT_DOUBLE_EQ(getNXXF4(d, 0, 1, 1, 0), cell(0, 1, 1, 0));  // unchanged
        }
    }
}

TEST_F(Altern, AreaWithoutReferenceRecordIsAnError) {
    // Area 2 loses its record while area 0, which ages, comes before it; unchanged cells prove
    // that the error is raised before the first shift.
    C.reftypSaetze.pop_back();
    for (int sparse : {0, 1}) {
        NXXF4 a = population(sparse, 4);
        EXPECT_THROW(altern(a), std::runtime_error) << sparse;
        for (int g = 0; g < 3; ++g)  // nothing moved
            for (int x = 0; x < 4; ++x) EXPECT_DOUBLE_EQ(getNXXF4(a, g, 1, 0, x), cell(g, 1, 0, x)) << sparse;
    }
}

}  // namespace
