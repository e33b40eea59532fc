// Proportional fitting of internal flows: a published two-way case, the
// sparse list against the dense matrix, the edge cases and the export file.
#include "kernel/rkabg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/os.h"
#include "model/modell.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/message.h"
#include "stepfixture.h"

namespace {

using steptest::StepTest;

// Seed of the published case: three origins, four destinations.
const std::vector<std::vector<double>> kSeed = {{8, 4, 6, 7}, {3, 6, 5, 2}, {9, 11, 3, 1}};
// The seed fitted to the row totals 20, 18, 22 and the column totals 18, 16, 12, 14. The values
// are cut to four decimals, so the sums agree only to about 1e-4: the first row gives 20.0001.
const std::vector<std::vector<double>> kFit = {{5.5794, 2.1625, 3.8919, 8.3663},
                                               {3.4332, 5.3226, 5.3218, 3.9224},
                                               {8.9874, 8.5149, 2.7863, 1.7113}};

// Keeps the model so small that each flow can be followed by hand: one group, one sex and one age,
// so only origin and destination vary. The row targets belong to the fixture and are passed to the
// fit; everything else goes through the global C.
class RkabgTest : public StepTest {
protected:
    Vec4 targets;

    void TearDown() override {
        // Parallel mode and options are global to the process. They are reset even when a test has
        // stopped early, or a "$IPF" or "$ADTBW" would change the path taken by the next test.
        os::setParallel(0);
        clearOptionsForTest();
        StepTest::TearDown();
    }

    // Four types of one cell each: flows seed (an empty fourth origin),
    // stayers, row targets, bounds; C.BR0N the column totals.
    void setup(const std::vector<std::vector<double>>& seed, const std::vector<double>& stayers,
               const std::vector<double>& rows, const std::vector<double>& lower, const std::vector<double>& upper) {
        // model() comes first, since the sizes set below replace those of the shared small model.
        // Missing seed rows, stayers and row targets count as 0, but each seed row and both bounds
        // need four entries, because they are read without a check.
        model(0);
        C.NTYB = 4;
        C.NBG = C.NGG = C.NAG = 1;
        C.EPS = 1e-12;
        C.NITER = 1000;
        C.SCE = 1;
        C.methodeSwitch[methodeSlot('P')] = 1;
        dimNMX5(C.DR4FB, 4, 4, 1, 1, 1, 0.0, descr::DR4FB);
        dimNMX4(C.BR3R, 4, 1, 1, 1, 0.0, descr::BR3R);
        // Row 0 holds the lower bounds, row 1 the upper ones.
        dimNMX2(C.BR0A, 2, 4, 0.0, descr::BR0A);
        dimNMX1(C.BR0N, 4, 0.0, descr::BR0N);
        dimNMX1(C.MR0Z, 4, 0, descr::MR0Z);
        dim4(targets, 4, 1, 1, 1, 0.0);
        for (std::size_t v = 0; v < seed.size(); ++v)
            for (int n = 0; n < 4; ++n) C.DR4FB[v][n][0][0][0] = seed[v][n];
        for (int t = 0; t < 4; ++t) {
            C.BR3R[t][0][0][0] = t < static_cast<int>(stayers.size()) ? stayers[t] : 0;
            targets[t][0][0][0] = t < static_cast<int>(rows.size()) ? rows[t] : 0;
            C.BR0A[0][t] = lower[t];
            C.BR0A[1][t] = upper[t];
        }
        // Has to come last, as it adds up the flows and stayers filled in above.
        columnTotals();
    }

    // Stayers count in the column of their own type, like a flow from n to n. Column 0 of the seed
    // gives 8 + 3 + 9 = 20, and 25 with 5 stayers.
    void columnTotals() {
        for (int n = 0; n < 4; ++n) {
            double s = C.BR3R[n][0][0][0];
            for (int v = 0; v < 4; ++v) s += C.DR4FB[v][n][0][0][0];
            C.BR0N[n] = s;
        }
    }

    void published() {
        // Equal lower and upper bounds turn the ranges into exact column totals. Rows and columns
        // both add up to 60; with different sums no table could meet both.
        setup(kSeed, {}, {20, 18, 22}, {18, 16, 12, 14}, {18, 16, 12, 14});
    }

    // The dense flows as a sparse list (every non-zero cell).
    void toSparse() {
        // Reads the dense matrix before releasing it, so flow() must not be called after this. The
        // empty fourth origin gives no entries, which leaves 12 for the seed.
        C.DR4FBs.clear();
        for (int v = 0; v < 4; ++v)
            for (int n = 0; n < 4; ++n)
                if (C.DR4FB[v][n][0][0][0] != 0)
                    C.DR4FBs.push_back({static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(n), 0,
                                        packGGAG(0, 0), C.DR4FB[v][n][0][0][0]});
        C.sparseFlows = 1;
        releaseNMX(C.DR4FB);
    }

    double flow(int v, int n) const { return C.DR4FB[v][n][0][0][0]; }
};

TEST_F(RkabgTest, PublishedTwoWayCaseToFourDecimals) {
    published();
    C.AUSGABE_EINZELWERTE = 2;
    RKABG(targets);
    // Half a unit of the fourth decimal, the most that rounding the reference values can account
    // for.
    for (int v = 0; v < 3; ++v)
        for (int n = 0; n < 4; ++n) EXPECT_NEAR(flow(v, n), kFit[v][n], 5e-5) << v << "," << n;
    // Compared exactly: the fit multiplies cells by factors, and a zero stays zero under any
    // finite factor.
    for (int n = 0; n < 4; ++n) EXPECT_EQ(flow(3, n), 0.0);
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
    const std::string p = prot();
    EXPECT_NE(p.find("Abgleich nach"), std::string::npos);
    EXPECT_NE(p.find("ENTROPIE"), std::string::npos);
    EXPECT_NE(p.find("SKF"), std::string::npos);
}

TEST_F(RkabgTest, SerialAndParallelAreByteIdentical) {
    std::vector<double> out[2];
    for (int par = 0; par < 2; ++par) {
        setup(kSeed, {5, 7, 0, 3}, {26, 25, 22, 3}, {20, 19, 12, 14}, {21, 20, 13, 40});
        // At most seven passes, so the comparison does not rest on a long iteration in which small
        // differences between the two modes could fade.
        C.NITER = 7;
        os::setParallel(par);
        IPF_large(targets);
        for (int v = 0; v < 4; ++v) {
            for (int n = 0; n < 4; ++n) out[par].push_back(flow(v, n));
            out[par].push_back(C.BR3R[v][0][0][0]);
            out[par].push_back(C.BR0N[v]);
        }
    }
    // The length for memcmp is taken from the first vector, so unequal sizes must stop the test
    // before it reads past the second.
    ASSERT_EQ(out[0].size(), out[1].size());
    // Compares bits and not values, so even 0.0 against -0.0 counts as a difference. The order in
    // which numbers are added must therefore not depend on the mode.
    EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(double)), 0);
}

TEST_F(RkabgTest, SparseListAgreesWithDenseFit) {
    published();
    // Set after published(), which puts 1e-12 there. Both fits need the same limit, or they could
    // stop at different passes.
    C.EPS = 1e-9;
    IPF_large(targets);
    // A copy, because the second published() fills C.DR4FB anew and toSparse() then releases it.
    Vec5 dense = C.DR4FB;
    published();
    C.EPS = 1e-9;
    toSparse();
    RKABG(targets);
    double rows[4] = {0, 0, 0, 0};
    for (const StromSatz& e : C.DR4FBs) {
        const double d = dense[e.t1][e.t2][0][0][0];
        EXPECT_NEAR(e.value, d, 1e-9 * d) << e.t1 << "," << e.t2;
        rows[e.t1] += e.value;
    }
    EXPECT_EQ(C.DR4FBs.size(), 12u);
    const double target[3] = {20, 18, 22};
    // The rows are held to 1e-12 of their target, the columns only to 1e-8, since the column
    // totals are what the limit of 1e-9 leaves open.
    for (int v = 0; v < 3; ++v) EXPECT_NEAR(rows[v], target[v], 1e-12 * target[v]);
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(C.BR0N[n], C.BR0A[0][n], 1e-8 * C.BR0A[0][n]);
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
}

// The marks tell which bound a column was moved to: 1 for the upper, -1 for the lower, 0 for none.
// In "NITER 0" the totals 20, 21, 14 lie above 18, 16, 12 and get 1, while 10 lies below 14 and
// gets -1. Row targets alone start no scaling: "bounds met" asks for 99 in every row and still
// leaves the flows as they are.
TEST_F(RkabgTest, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<double> stayers, rows, lower, upper;
        double sce;
        int niter;
        int warnings;
        // Expected flows and stayers; empty: not checked.
        std::vector<std::vector<double>> flows;
        std::vector<double> stay;
        std::vector<int> marks;
    };
    const double inf = INFINITY;
    const std::vector<Case> cases = {
        // Column totals 20 21 14 10 lie within the bounds: nothing moves.
        {"bounds met", {1, 2, 0, 4}, {99, 99, 99, 99}, {0, 0, 0, 0}, {inf, inf, inf, inf}, 1, 1000, 0,
         kSeed, {1, 2, 0, 4}, {0, 0, 0, 0}},
        // A norm above EPS with NITER 0: the warning and no scaling.
        {"NITER 0", {}, {20, 18, 22}, {18, 16, 12, 14}, {18, 16, 12, 14}, 1, 0, 1, kSeed, {0, 0, 0, 0},
         {1, 1, 1, -1}},
        // Total 20 between the upper bound 15 and the lower bound 30: marked
        // -1 and raised to 30 (then above 15: +1); with SCE 0 one pass scales
        // the column alone.
        {"crossed bounds, SCE 0", {}, {20, 18, 22}, {30, 0, 0, 0}, {15, inf, inf, inf}, 0, 1, 1,
         {{12, 4, 6, 7}, {4.5, 6, 5, 2}, {13.5, 11, 3, 1}}, {0, 0, 0, 0}, {1, 0, 0, 0}},
        {"crossed bounds, NITER 0", {}, {20, 18, 22}, {30, 0, 0, 0}, {15, inf, inf, inf}, 1, 0, 1, kSeed,
         {0, 0, 0, 0}, {-1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(kSeed, c.stayers, c.rows, c.lower, c.upper);
        C.SCE = c.sce;
        C.NITER = c.niter;
        IPF_large(targets);
        EXPECT_EQ(messageCount(MSG_WARNING), c.warnings);
        // Only three origins, as the expected tables have no row for the empty fourth. With SCE 0
        // the factor for column 0 is 30 / 20 = 1.5, which takes 8, 3, 9 to 12, 4.5, 13.5.
        for (int v = 0; v < 3; ++v)
            for (int n = 0; n < 4; ++n) EXPECT_DOUBLE_EQ(flow(v, n), c.flows[v][n]) << v << "," << n;
        for (int t = 0; t < 4; ++t) {
            EXPECT_DOUBLE_EQ(C.BR3R[t][0][0][0], c.stay[t]) << t;
            EXPECT_EQ(C.MR0Z[t], c.marks[t]) << t;
        }
    }
}

TEST_F(RkabgTest, DiagonalWithoutMoversOrStayersStaysZero) {
    // The first type has neither flows to itself nor stayers, so splitting its diagonal by shares
    // would divide 0 by 0. The row targets add up to 67, between the sums 54 and 80 of the bounds,
    // so a solution can exist. The fourth origin has only its 2 stayers, which already equal its
    // target.
    setup({{0, 4, 6, 7}, {3, 6, 5, 2}, {9, 11, 3, 1}}, {0, 5, 1, 2}, {17, 23, 25, 2},
          {14, 20, 10, 10}, {16, 30, 20, 14});
    IPF_large(targets);
    EXPECT_EQ(flow(0, 0), 0.0);
    EXPECT_EQ(C.BR3R[0][0][0][0], 0.0);
    double total = 0;
    for (int v = 0; v < 4; ++v) {
        double row = C.BR3R[v][0][0][0];
        for (int n = 0; n < 4; ++n) {
            // Checked for each cell, so that a NaN is reported at its place and not only in the
            // row sum it spoils.
            EXPECT_TRUE(std::isfinite(flow(v, n)));
            row += flow(v, n);
        }
        EXPECT_NEAR(row, targets[v][0][0][0], 1e-9);
        total += row;
    }
    EXPECT_NEAR(total, 67, 1e-9);
}

// The file shows the input of the fit, not its result: the first cell is the flow 8 plus 1 stayer.
// The fourth origin has neither flows nor stayers and gets no row. The last upper bound is 14.5 so
// that the two bounds can be told apart in the text.
TEST_F(RkabgTest, ExportFileByOption) {
    struct Case {
        int ipf;
        std::string text;
    };
    const std::vector<Case> cases = {
        {1,
         "#TYBn 1;TYBn 2;TYBn 3;TYBn 4;Quelle\n"
         "9;4;6;7;#DR4FB[1,*,1,1,0]+BR3R[1,1,1,0]\n"
         "3;6;5;2;#DR4FB[2,*,1,1,0]+BR3R[2,1,1,0]\n"
         "9;11;3;1;#DR4FB[3,*,1,1,0]+BR3R[3,1,1,0]\n"
         "18;16;12;14;#BR0A[1,*]\n"
         "18;16;12;14.5;#BR0A[2,*]\n"},
        {2,
         "#Binnenwanderung DR4FB incl. Stayer BR3R\n#TYBv;TYBn;BG;GG;AG;Anzahl\n"
         "1;1;1;1;0;9\n1;2;1;1;0;4\n1;3;1;1;0;6\n1;4;1;1;0;7\n"
         "2;1;1;1;0;3\n2;2;1;1;0;6\n2;3;1;1;0;5\n2;4;1;1;0;2\n"
         "3;1;1;1;0;9\n3;2;1;1;0;11\n3;3;1;1;0;3\n3;4;1;1;0;1\n"
         "#Zielwerte BR0A\n*;1;18;18\n*;2;16;16\n*;3;12;12\n*;4;14;14.5\n"},
        {3, "#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ipf);
        setup(kSeed, {1}, {21, 18, 22}, {18, 16, 12, 14}, {18, 16, 12, 14.5});
        setOption("$IPF", c.ipf);
        IPF_large(targets);
        // Compares the whole file, so each case must also replace what the one before it wrote.
        EXPECT_EQ(testutil::slurp(root / "run" / "IPF2016.csv"), c.text);
    }
}

TEST_F(RkabgTest, Errors) {
    published();
    setOption("$IPF", 1);
    // The folder does not exist, so the export file cannot be opened; the run must end there and
    // not go on without the file.
    C.version = "missing/run";
    EXPECT_THROW(IPF_large(targets), std::runtime_error);
    EXPECT_NE(prot().find("IPF2016.csv kann nicht geschrieben werden"), std::string::npos);

    published();
    C.methodeSwitch[methodeSlot('P')] = 3;
    EXPECT_THROW(RKABG(targets), std::runtime_error);
}

// Least-squares alignment ("$ADTBW"): stayers on every type.
class LeastSquaresTest : public RkabgTest {
protected:
    // The row targets are left empty: this method keeps the row sums it finds. The two bounds must
    // be equal, as they serve as one target per type.
    void seeded(const std::vector<double>& lower, const std::vector<double>& upper) {
        setup(kSeed, {5, 4, 3, 2}, {}, lower, upper);
        setOption("$ADTBW", 1);
    }
    // Stayers belong to the row of their type, so a shift between stayers and movers of the same
    // origin leaves the sum unchanged.
    std::vector<double> rowSums() const {
        std::vector<double> r(4, 0.0);
        for (int v = 0; v < 4; ++v) {
            r[v] = C.BR3R[v][0][0][0];
            for (int n = 0; n < 4; ++n) r[v] += flow(v, n);
        }
        return r;
    }
};

TEST_F(LeastSquaresTest, TotalsAlreadyMetLeaveFlowsUnchanged) {
    seeded({0, 0, 0, 0}, {0, 0, 0, 0});
    // The totals are known only after the setup, so the zeros passed above are replaced here by
    // the totals themselves, for both bounds.
    for (int t = 0; t < 4; ++t) C.BR0A[0][t] = C.BR0A[1][t] = C.BR0N[t];
    // Flows and stayers are copied before the call because RKABG changes them in place.
    const Vec5 flows = C.DR4FB;
    const Vec4 stayers = C.BR3R;
    RKABG(targets);
    for (int v = 0; v < 4; ++v) {
        EXPECT_NEAR(C.BR3R[v][0][0][0], stayers[v][0][0][0], 1e-9);
        for (int n = 0; n < 4; ++n) EXPECT_NEAR(flow(v, n), flows[v][n][0][0][0], 1e-9) << v << "," << n;
    }
    const std::string p = prot();
    const std::size_t done = p.find("ORVELT: Singular Value Decomposition completed");
    ASSERT_NE(done, std::string::npos);
    // Searched from the end of the decomposition onwards, so the message about the adjustment must
    // come after it.
    EXPECT_NE(p.find("ORVELT: Anpassung Binnenwanderung", done), std::string::npos);
}

TEST_F(LeastSquaresTest, RowsKeepTheirSumsAndTheWeightedTotalIsMet) {
    seeded({18, 16, 12, 14}, {18, 16, 12, 14});
    const std::vector<double> before = rowSums();
    std::vector<double> totals(4);
    // The totals before the adjustment are needed twice below: as the values C.BR0N must still
    // hold, and as weights.
    for (int t = 0; t < 4; ++t) totals[t] = C.BR0N[t];
    RKABG(targets);
    const std::vector<double> after = rowSums();
    for (int v = 0; v < 4; ++v) EXPECT_NEAR(after[v], before[v], 1e-9) << v;
    double weighted = 0;
    for (int n = 0; n < 4; ++n) {
        EXPECT_NEAR(C.BR0N[n], totals[n], 1e-9) << n;
        double col = C.BR3R[n][0][0][0];
        for (int v = 0; v < 4; ++v) col += flow(v, n);
        // The targets enter as one weighted sum and not column by column. Column 0 starts with 20
        // + 5 = 25 against a target of 18, so its new total counts with 25 / 18. The four weighted
        // totals must give 60, while the plain total stays 79 because the rows keep their sums.
        weighted += totals[n] / C.BR0A[0][n] * col;
    }
    EXPECT_NEAR(weighted, 18 + 16 + 12 + 14, 1e-9);
    // The fourth origin has 2 stayers but no movers, and the adjustment must not create any.
    EXPECT_EQ(flow(3, 0), 0.0);
}

// The messages count types from 1. A target must be a single number other than 0, since the
// weights divide by it, and NaN is refused as well. For NaN only the start of the message is
// compared.
TEST_F(LeastSquaresTest, Errors) {
    struct Case {
        std::vector<double> lower, upper;
        bool empty;
        const char* text;
    } cases[] = {
        {{18, 100, 12, 14}, {18, 110, 12, 14}, false, "TYB 2, Untergrenze 100 != Obergrenze 110"},
        {{0, 16, 12, 14}, {0, 16, 12, 14}, false, "TYB 1, Untergrenze 0"},
        {{18, 16, 12, NAN}, {18, 16, 12, NAN}, false, "TYB 4, Untergrenze"},
        {{1, 1, 1, 1}, {1, 1, 1, 1}, true, "ORVELT: SVD Null Matrix!"},
    };
    for (const Case& c : cases) {
        if (c.empty)
            setup({}, {}, {}, c.lower, c.upper);
        else
            setup(kSeed, {5, 4, 3, 2}, {}, c.lower, c.upper);
        setOption("$ADTBW", 1);
        EXPECT_THROW(RKABG(targets), std::runtime_error) << c.text;
        EXPECT_NE(prot().find(c.text), std::string::npos) << c.text;
    }
}

}  // namespace
