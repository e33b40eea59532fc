// Area weights of new-building and demolition moves: equal weights, one
// total, totals per cell and weights of 0.
#include "kernel/areaweights.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "../feed.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/message.h"
#include "stepfixture.h"

namespace {

using steptest::StepTest;

constexpr char kDG4[] = "DG4\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

class AreaWeightsTest : public StepTest {
protected:
    NXXF4 X;

    // Moves in two cells: -10 and -30 in areas 101, 102 at age 0, -20 in 205
    // at age 0 and -5 in 101 at age 1.
    void setup(int sparse, int d, int e, int m) {
        model(sparse);
        C.methodeSwitch[methodeSlot('D')] = d;
        C.methodeSwitch[methodeSlot('E')] = e;
        C.methodeSwitch[methodeSlot('M')] = m;
        dimNXXF4(X, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG4);
        setNXXF4(X, 0, 0, 0, 0, -10);
        setNXXF4(X, 1, 0, 0, 0, -30);
        setNXXF4(X, 2, 0, 0, 0, -20);
        setNXXF4(X, 0, 0, 0, 1, -5);
        dimNMX4(C.DR3OBN, 2, 2, ngg, nag, 0.0, descr::DR3OBN);
        C.DR3OBN[0][0][0][0] = -40;
        C.DR3OBN[1][0][0][0] = -20;
        C.DR3OBN[0][0][0][1] = -5;
    }
    double at(int a, int x) { return getNXXF4(X, a, 0, 0, x); }
};

TEST_F(AreaWeightsTest, WeightsShiftMovesAndKeepTheirTotals) {
    struct Case {
        const char* name;
        int d, e, m;
        const char* weights;
        double a101, a102, a205, age1;
        bool factor;
    } cases[] = {
        {"equal weights", 2, 0, 0, "2016;101;3\n2016;102;3\n2016;205;3\n", -10, -30, -20, -5, false},
        {"one total", 2, 0, 0, "2016;101;2\n", -65.0 * 20 / 80, -65.0 * 30 / 80, -65.0 * 20 / 80,
         -65.0 * 10 / 80, true},
        {"per cell", 2, 0, 2, "2016;101;2\n", -60.0 * 20 / 70, -60.0 * 30 / 70, -60.0 * 20 / 70, -5, false},
        {"demolition, one total", 0, 2, 0, "2016;101;2\n", -65.0 * 20 / 80, -65.0 * 30 / 80, -65.0 * 20 / 80,
         -65.0 * 10 / 80, true},
        {"demolition without weights", 0, 1, 0, nullptr, -10, -30, -20, -5, false},
        // An optional table without a data row weighs as an absent one, in silence.
        {"empty weights", 2, 0, 0, "", -10, -30, -20, -5, false},
        {"demolition, weights of comment lines", 0, 2, 0, "# area; weight\n", -10, -30, -20, -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(0, c.d, c.e, c.m);
        if (c.weights) put(c.d != 0 ? "nebgqr.csv" : "reagzr.csv", c.weights);
        const int warnings = messageCount(MSG_WARNING);
        if (c.d != 0)
            weightDG4OBN(X, -65);
        else
            weightDG4IBR(X);
        EXPECT_NEAR(at(0, 0), c.a101, 1e-12);
        EXPECT_NEAR(at(1, 0), c.a102, 1e-12);
        EXPECT_NEAR(at(2, 0), c.a205, 1e-12);
        EXPECT_NEAR(at(0, 1), c.age1, 1e-12);
        EXPECT_NEAR(sumNXXF4(X), -65, 1e-12);
        EXPECT_EQ(prot().find("Anpassungsfaktor") != std::string::npos, c.factor);
        EXPECT_EQ(messageCount(MSG_WARNING), warnings);
        testmodel::close();
        std::filesystem::remove_all(root / "run");
        ASSERT_NO_FATAL_FAILURE(testmodel::open(root, 5));
    }
}

// A weight table through a FIFO weighs as the file does.
TEST_F(AreaWeightsTest, WeightTableThroughAFifo) {
    setup(0, 2, 0, 0);
    const std::string fifo = (root / "nebgqr.csv").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    testutil::Feeder feeder(fifo, "2016;101;2\n");
    weightDG4OBN(X, -65);
    EXPECT_NEAR(at(0, 0), -65.0 * 20 / 80, 1e-12);
    EXPECT_NEAR(at(1, 0), -65.0 * 30 / 80, 1e-12);
    EXPECT_NEAR(at(2, 0), -65.0 * 20 / 80, 1e-12);
    EXPECT_NEAR(at(0, 1), -65.0 * 10 / 80, 1e-12);
}

// A weight table that is there but does not read, a folder in its place, is
// an error naming it with the system's reason, never taken for an absent one.
TEST_F(AreaWeightsTest, WeightTableThereButUnreadableIsAnError) {
    setup(0, 2, 0, 0);
    ASSERT_TRUE(std::filesystem::create_directory(root / "nebgqr.csv"));
    EXPECT_THROW(weightDG4OBN(X, -65), std::runtime_error);
    EXPECT_NE(prot().find("nebgqr.csv (mode r): Is a directory"), std::string::npos) << prot();
}

// The weights of new-building out-moves by type stand in the protocol
// whenever abewLevel is not 0, whatever the protocol level.
TEST_F(AreaWeightsTest, WeightTableOfTheTypesAtEveryProtocolLevel) {
    for (int level : {1, 5}) {
        SCOPED_TRACE(level);
        setup(0, 1, 0, 0);
        C.AUSGABE_PROTOKOLL = level;
        put("nebgqt.csv", "2016;1;1;2\n");
        const std::size_t seen = prot().size();
        weightDG4OBN(X, -65);
        const std::string p = prot().substr(seen);
        EXPECT_NE(p.find("<caption>Gewichte der Gebiete</caption>"), std::string::npos) << p;
        EXPECT_NE(p.find("<tr><td>0</td><td>101</td><td>1</td><td>1</td><td>2</td></tr>"), std::string::npos) << p;
        EXPECT_NE(p.find("<tr><td>2</td><td>205</td><td>2</td><td>2</td><td>1</td></tr>"), std::string::npos) << p;
        EXPECT_NEAR(sumNXXF4(X), -65, 1e-12);
        testmodel::close();
        std::filesystem::remove_all(root / "run");
        ASSERT_NO_FATAL_FAILURE(testmodel::open(root, 5));
    }
}

TEST_F(AreaWeightsTest, WeightsOfZeroWhereMovesExist) {
    // One total: skipped with a warning, the moves keep their shares.
    setup(0, 2, 0, 0);
    setNXXF4(X, 2, 0, 0, 0, 0);
    put("nebgqr.csv", "2016;101;0\n2016;102;0\n2016;205;1\n");
    weightDG4OBN(X, -45);
    EXPECT_EQ(messageCount(MSG_WARNING), 1);
    EXPECT_DOUBLE_EQ(at(1, 0), -30);
    EXPECT_NE(prot().find("gewichtete Summe 0"), std::string::npos);
    // Per cell: a cell in which every area weighs 0 ends without moves.
    setup(0, 2, 0, 2);
    put("nebgqr.csv", "2016;101;0\n2016;102;1\n2016;205;1\n");
    weightDG4OBN(X, -65);
    EXPECT_EQ(at(0, 1), 0.0);
    EXPECT_NEAR(at(1, 0) + at(2, 0), -60, 1e-12);
}

}  // namespace
