// New-building and demolition moves per internal type: quota repair, the
// split across the border, numbers and rates per area, dense and sparse.
#include "kernel/rkebb.h"

#include <gtest/gtest.h>

#include <string>

#include "model/modell.h"
#include "model/switches.h"
#include "report/message.h"
#include "stepfixture.h"

namespace {

using steptest::StepTest;

// Both steps write into the fixture's matrices, which the checks then read next to the results the
// steps leave in the global C. Area index 0 is 101 and index 2 is 205.
class BuildingTest : public StepTest {
protected:
    NMX1<double> DR0IN_, DG1IN, DG1OR;
    NMX4 DR3IN, QR3ZN, DR3OR, QR3ZAR;
    NMX2 QR1ZAN, QR1ZAR;

    void setup(int sparse, int d, int e) {
        model(sparse);
        C.NTYA = 2;
        C.methodeSwitch[methodeSlot('D')] = d;
        C.methodeSwitch[methodeSlot('E')] = e;
        C.methodeSwitch[methodeSlot('I')] = 1;
    }
    // Sums one internal type over population group, sex and age, so a check does not depend on how
    // the total is spread.
    static double sumType(const NMX4& a, int t) { return sum3(a[t]); }
};

// Areas 101 and 102 are of type 1, 205 of type 2 (every classification).
TEST_F(BuildingTest, FirstOccupancySplitsByQuotasAndExternalShares) {
    // D1 with E0, so only the new-building step is active.
    setup(0, 1, 0);
    // Type 1: quotas summing to 2 (halved); type 2: none (equal quotas).
    put("nebq2016.csv", "1;1;1;0;1.0\n1;2;2;2;1.0\n");
    // Type 1 gets 100 + 0 from its two areas, type 2 gets 40 from area 205.
    put("nebb.csv", "2016;101;100\n2016;102;0\n2016;205;40\n");
    // Type 2 sends exactly all its first occupants from outside.
    put("nebqqa.csv", "2016;1;1;0.2\n2016;1;2;0.3\n2016;2;1;0.5\n2016;2;2;0.5\n");
    RKEBB(DR0IN_, DR3IN, DG1IN, QR1ZAN, QR3ZN);
    EXPECT_DOUBLE_EQ(DR0IN_[0], 100);
    EXPECT_DOUBLE_EQ(DR0IN_[1], 40);
    // Two quotas of 1.0 sum to 2, so each becomes 1.0 / 2 = 0.5, and each of the two cells
    // receives 100 x 0.5 = 50.
    EXPECT_DOUBLE_EQ(QR3ZN[0][0][0][0], 0.5);
    EXPECT_DOUBLE_EQ(DR3IN[0][0][0][0], 50);
    EXPECT_DOUBLE_EQ(DR3IN[0][1][1][2], 50);
    EXPECT_DOUBLE_EQ(sumType(DR3IN, 0), 100);
    // Without quota lines the 40 persons spread equally over 2 groups x 2 sexes x 3 ages = 12
    // cells.
    EXPECT_DOUBLE_EQ(DR3IN[1][1][0][1], 40.0 / 12);
    // External shares 0.2 + 0.3 send half of the 100 from outside (DR3IAN) and leave half inside
    // (DR3IBN). The quotas still apply to each part, hence 50 x 0.5 = 25 in the first cell.
    EXPECT_NEAR(sumType(C.DR3IAN, 0), 50, 1e-12);
    EXPECT_NEAR(sumType(C.DR3IBN, 0), 50, 1e-12);
    EXPECT_NEAR(C.DR3IBN[0][0][0][0], 25, 1e-12);
    // Shares of 0.5 + 0.5 leave nothing inside. The comparison is exact, so even a tiny rounding
    // residue would fail.
    EXPECT_EQ(sumType(C.DR3IBN, 1), 0.0);
    for (int t = 0; t < 2; ++t) EXPECT_EQ(sumType(C.DR3OBN, t), 0.0);
    // The first index is the external type, the second the internal type: 0.2 x 100, 0.3 x 100,
    // then 0.5 x 40 twice.
    EXPECT_NEAR(sum3(C.DR3ZAN[0][0]), 20, 1e-12);
    EXPECT_NEAR(sum3(C.DR3ZAN[1][0]), 30, 1e-12);
    EXPECT_NEAR(sum3(C.DR3ZAN[0][1]), 20, 1e-12);
    EXPECT_NEAR(sum3(C.DR3ZAN[1][1]), 20, 1e-12);
    EXPECT_NE(prot().find("QR3ZN wurde bei 2 Typen Neubauerstbezug auf Summe 1 skaliert"), std::string::npos);
    EXPECT_EQ(messageCount(MSG_WARNING), 2);  // the two quota sums before the repair
}

TEST_F(BuildingTest, ExternalSharesAboveOneAreKeptWithAWarning) {
    setup(0, 1, 0);
    // The range 1..2 gives both types a quota sum of 1, with everything in one cell.
    put("nebq2016.csv", "1..2;1;1;0;1.0\n");
    put("nebb.csv", "2016;101;10\n");
    put("nebqqa.csv", "2016;1;1;0.7\n2016;1;2;0.6\n");
    RKEBB(DR0IN_, DR3IN, DG1IN, QR1ZAN, QR3ZN);
    // Shares of 0.7 + 0.6 = 1.3 are not scaled back, so the inside part turns negative: 10 x (1 -
    // 1.3) = -3.
    EXPECT_NEAR(C.DR3IBN[0][0][0][0], -3, 1e-12);
    EXPECT_NE(prot().find("Bei Neubaugebietstyp 1 (Spalte 2) ist die Summe 1.3 über 2 Außentypen"),
              std::string::npos);
}

TEST_F(BuildingTest, DemolitionRatesOnThePopulation) {
    // 101: 1,000 persons at rate 0.1; 102 without stored cells; 205 with a
    // negative rate, which the reader sets to 0.
    const auto body = [this](int sparse) {
        // E3 reads rates from rear.csv, whereas E1 in the next test reads numbers from reab.csv.
        setup(sparse, 0, 3);
        pop(0, 0, 0, 0, 600);
        pop(0, 1, 1, 2, 400);
        pop(2, 0, 1, 1, 300);
        put("rear.csv", "2016;101;0.1\n2016;102;0.5\n2016;205;-0.2\n");
        put("reaqza.csv", "2016;1;1;0.2\n");
        RKREA(DR3OR, DG1OR, QR1ZAR, QR3ZAR);
        // Demolition moves are negative: (600 + 400) x 0.1 gives -100, and area 102 adds nothing
        // because it has no persons. The rates apply cell by cell, so the 600 persons give -60.
        EXPECT_NEAR(sumType(DR3OR, 0), -100, 1e-12);
        EXPECT_NEAR(DR3OR[0][0][0][0], -60, 1e-12);
        EXPECT_EQ(sumType(DR3OR, 1), 0.0);
        // The external share 0.2 takes -20 of the -100, and -80 stays inside.
        EXPECT_NEAR(sumType(C.DR3OAR, 0), -20, 1e-12);
        EXPECT_NEAR(sumType(C.DR3OBR, 0), -80, 1e-12);
        EXPECT_NEAR(sum3(C.DR3ZAR[0][0]), -20, 1e-12);
        // With rates the population itself gives the distribution, so no quotas are filled.
        EXPECT_TRUE(QR3ZAR.empty());
        // The cell with 400 persons gives -40 in all, -32 inside and -8 to the first external
        // type.
        return std::vector<double>{DR3OR[0][1][1][2], C.DR3OBR[0][1][1][2], C.DR3ZAR[0][0][1][1][2]};
    };
    runBoth<std::vector<double>>(body);
    EXPECT_NE(prot().find("= -0.2 "), std::string::npos);
    // The negative rate is already 0 when the range is checked, so it must not be reported a
    // second time.
    EXPECT_EQ(prot().find("außerhalb -1 .. 0"), std::string::npos);
}

TEST_F(BuildingTest, DemolitionNumbersAndTheirWarnings) {
    struct Case {
        int e;
        const char* input;
        double type1;
        const char* text;
    } cases[] = {
        {1, "reab.csv", -50, "QR3ZAR wurde bei 1 Typen Rückbauendauszug auf Summe 1 skaliert"},
        {3, "rear.csv", -1.5 * 5, "GZ 1: Rate -1.5 außerhalb -1 .. 0"},
    };
    for (const Case& c : cases) {
        setup(0, 0, c.e);
        // Only 5 persons live in type 1, yet neither case is capped: 50 are removed by number, and
        // 1.5 x 5 = 7.5 by rate.
        pop(0, 0, 0, 0, 5);
        // The quotas of type 1 already sum to 1, so the repair counts only type 2, which has none.
        put("reaq2016.csv", "1;1;1;0;0.25\n1;1;1;1;0.75\n");
        put(c.input, c.e == 1 ? "2016;101;50\n2016;205;12\n" : "2016;101;1.5\n");
        put("reaqza.csv", "2016;2;1;0.5\n2016;2;2;0.6\n");
        RKREA(DR3OR, DG1OR, QR1ZAR, QR3ZAR);
        EXPECT_NEAR(sumType(DR3OR, 0), c.type1, 1e-12) << c.e;
        EXPECT_NE(prot().find(c.text), std::string::npos) << c.text;
        if (c.e != 1) continue;
        // 50 x 0.75 = 37.5, negative because the persons leave.
        EXPECT_NEAR(DR3OR[0][0][0][1], -37.5, 1e-12);
        EXPECT_NEAR(DR3OR[1][1][0][2], -1, 1e-12);  // 12 spread equally over 12 cells
        // External shares of 0.5 + 0.6 = 1.1 leave -1 x (1 - 1.1) = +0.1 inside, so the sign
        // flips.
        EXPECT_NEAR(C.DR3OBR[1][1][0][2], 0.1, 1e-12);
        EXPECT_NE(prot().find("Bei Rückbauendauszugstyp 2 (Spalte 2) ist die Summe 1.1"), std::string::npos);
    }
}

TEST_F(BuildingTest, ModulesOffAreAssertionErrors) {
    // With D0 and E0 both steps must refuse to run instead of returning empty results.
    setup(0, 0, 0);
    EXPECT_THROW(RKEBB(DR0IN_, DR3IN, DG1IN, QR1ZAN, QR3ZN), std::runtime_error);
    EXPECT_THROW(RKREA(DR3OR, DG1OR, QR1ZAR, QR3ZAR), std::runtime_error);
}

}  // namespace
