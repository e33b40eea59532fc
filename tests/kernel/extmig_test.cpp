/*
 * Runs the external-migration step and its helpers for shares, rate sums and area records on small
 * models whose results can be worked out by hand. The ShareTest cases call single helpers; most
 * ExtMigTest cases build three areas with setUpModel(), replace tables or targets, and run step(),
 * which calls RK::IRW and copies the arrays it leaves in C. Tests and kernel share the state in C,
 * so order matters: switches first, because quotas and target sizes depend on them, then inputs,
 * then the run, then the protocol and CSV files. Out-migration is negative in the arrays and
 * positive in the written tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "kernel/extout.h"
#include "kernel/ratecheck.h"
#include "kernel/rkirw.h"
#include "kernel/rkszw.h"
#include "kernel/sharenorm.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "kernel/vorcor.h"
#include "model/area.h"
#include "model/switches.h"
#include "stepfixture.h"

using namespace steptest;

namespace {

// Reads letter-digit pairs such as "A1 B1 K1", stepping by three, so exactly one separator must
// stand between pairs and each level is a single digit. Only the switches named are written; the
// others keep the value they had.
void setSwitches(const std::string& s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 3)
        C.methodeSwitch[static_cast<std::size_t>(methodeSlot(s[i]))] = s[i + 1] - '0';
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- share normalisation and rate-sum checks ----

class ShareTest : public StepTest {};

// One cell per case, so the array is just a vector over the external types. The new total is
// spread by the old proportions: -1 and -3 are 1/4 and 3/4, which makes -2 and -6 of -8.
TEST_F(ShareTest, UAAWAKeepsTheSplitAndTakesTheTotal) {
    struct Case {
        std::vector<double> before;
        double total;
        std::vector<double> after;
    };
    const Case cases[] = {
        {{0, 0, 0}, -6, {-2, -2, -2}},  // no previous out-migration: equal split
        {{-1, -3}, -8, {-2, -6}},
        {{-4}, -7, {-7}},  // one external type: a copy of the total
    };
    for (const Case& c : cases) {
        model(0);
        C.NTYA = static_cast<int>(c.before.size());
        C.NTYQWA = 1;
        dimNMX5(C.DR4WA, C.NTYA, 1, 1, 1, 1, 0.0, descr::DR4WA);
        dimNMX4(C.DR3WA, 1, 1, 1, 1, c.total, descr::DR3WA);
        C.NBG = C.NGG = C.NAG = 1;
        for (int t = 0; t < C.NTYA; ++t) C.DR4WA[t][0][0][0][0] = c.before[t];
        UAAWA();
        for (int t = 0; t < C.NTYA; ++t) EXPECT_DOUBLE_EQ(C.DR4WA[t][0][0][0][0], c.after[t]) << t;
    }
}

TEST_F(ShareTest, SumsWithinTwiceTheToleranceCountAsOne) {
    model(0);
    C.SUMTOL = 1e-4;
    // The protocol is cut at its present length so that only the text of the calls below is
    // searched.
    const std::size_t seen = prot().size();
    EXPECT_EQ(checkSummeEins0("QR3ZA", 1 + 1.5 * C.SUMTOL), 0);
    EXPECT_EQ(checkSummeEins0("QR3ZA", 1 + 2.5 * C.SUMTOL), 1);
    // Index 2 is passed zero-based and appears as "Index 3" in the message.
    EXPECT_EQ(checkSummeEins1("QR3ZA", 0.5, 2), -1);
    EXPECT_EQ(cmpSummeEins(0), -1);
    const std::string p = prot().substr(seen);
    EXPECT_TRUE(has(p, "QR3ZA: Summe 1.00015")) << p;
    EXPECT_TRUE(has(p, "QR3ZA: Summe 1.00025 außerhalb [0.9999 .. 1.0001]")) << p;
    EXPECT_TRUE(has(p, "QR3ZA: Index 3, Summe 0.5 außerhalb")) << p;
    // The four calls leave two warnings in all, so the sum of 1.00015 is noted without counting as
    // one.
    EXPECT_EQ(messageCount(MSG_WARNING), 2);
}

TEST_F(ShareTest, StayersAreShownFromProtocolLevelTwo) {
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        model(0);
        C.AUSGABE_PROTOKOLL = level;
        dimNMX5(C.DR4FB, 2, 2, 2, 2, 3, 0.5, descr::DR4FB);
        const std::size_t seen = prot().size();
        protHDS();
        const std::string p = prot().substr(seen);
        EXPECT_EQ(has(p, "BR1SUM"), level >= 2) << p;
        EXPECT_EQ(has(p, "HDS"), level >= 3) << p;
        if (level >= 2) {
            // The whole array sums to 24 (48 cells of 0.5), so a total of 12 also shows that
            // movers between the two types are left out.
            EXPECT_TRUE(has(p, "&Sigma;: 12")) << p;  // 2 x 2 x 3 stayers of 0.5, two types
        }
    }
}

// ---- the external-migration step on the fixture's three areas ----

constexpr double kEps = 1e-9;

// Copy of what one run leaves behind, taken because the next setup overwrites the arrays in C. The
// comparison is exact, without a tolerance, so two runs count as equal only if every value agrees.
struct Result {
    Vec5 DR4WA, DR4ZA;
    Vec4 DR3WA, DR3ZAQ;
    Cells DG4WA, DG4ZA;
    std::uint64_t count = 0;
    bool operator==(const Result&) const = default;
};

class ExtMigTest : public StepTest {
protected:
    // Every cell of every area holds 100; out-migration rate 0.05 per source
    // and external type; in-migration quotas equal at the level of K;
    // allocation quotas 0.5; base population per internal type, deaths -1.
    void setUpModel(int sparse, const std::string& switches) {
        // The order is fixed: the model first, then the switches, because methodeK() below picks
        // the quota and the target table from them, and the population before BR30, which is
        // summed from it.
        model(sparse);
        C.NTYA = 2;
        C.EPS = 1e-11;
        C.NITER = 100000;
        C.SCE = 1;
        C.AUSGABE_AUSSEN_MATRIX = 1;
        setSwitches(switches);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int x = 0; x < 3; ++x) pop(a, b, g, x, 100);
        dimNMX4(C.BR30, 2, 2, 2, 3, 0.0, descr::BR30);
        dimNMX4(C.DR3S, 2, 2, 2, 3, -1.0, descr::DR3S);
        // Areas 0 and 1 are of internal type 0 and area 2 is of type 1, so a cell of BR30 holds
        // 200 for the first type and 100 for the second. A test that changes the types or the
        // population of the areas must rebuild BR30 itself.
        forEachNXXF4(C.BG40, [&](int a, int b, int g, int x, double& v) { C.BR30[a == 2][b][g][x] += v; });
        // The tables count types and the next two keys from 1 and the last key from 0, and a range
        // such as 1..2 stands for several rows. Tests write the same file again after setUpModel()
        // to replace these defaults.
        put("wegz2016.csv", "1..2;1..2;1..2;1..2;0..2;0.05\n");
        // Indexed by the level of K, which must be 0 to 6. Each quota is one over the number of
        // cells that share a target: K 1 has one target for 2 x 2 x 2 x 3 = 24 cells, K 4 one for
        // 3 cells.
        const double quota[] = {0, 1.0 / 24, 1.0 / 12, 1.0 / 6, 1.0 / 3, 0, 0};
        char q[32];
        // Seventeen digits let the value be read back as the same double, so quotas like 1/24 do
        // not drift away from a sum of 1.
        std::snprintf(q, sizeof q, "%.17g", quota[methodeK()]);
        put("zudq2016.csv", std::string("1..2;1..2;1..2;0..2;") + q + "\n");
        put("zuaq2016.csv", "1..2;1..2;1..2;1..2;0..2;0.5\n");
        // The three variants add up to the same 480 in-migrants: 1 x 480, 2 x 240 or 8 x 60.
        // Expected balances therefore do not depend on which of these levels is chosen.
        if (methodeK() == 1) put("zuvol.csv", "2016;1;1;1;480\n");
        if (methodeK() == 2) put("zuvol.csv", "2016;1..2;1;1;240\n");
        if (methodeK() == 4) put("zuvol.csv", "2016;1..2;1..2;1..2;60\n");
    }
    void targets(double value) { dimNMX3(C.BR21, nMBG(), nMGG(), nMAG(), value, descr::BR21); }

    // Runs the migration step once on the current state of C. It also compares the population by
    // source type that the step hands on with a fresh sum over the areas, so each test that calls
    // it covers that as well.
    Result step() {
        NXXF4 v, n, s, wa, za;
        Result r;
        TypeSums sums(C.BG40);
        r.count = RK::IRW(v, n, s, wa, za, &sums);
        // The population by source type handed on, as calcBR4QWA would sum it.
        const NMX4 expected = isMethodeC(6) ? NMX4() : popByType(&ReftypSatz::TYQWA, C.NTYQWA);
        // A null pointer and an empty array are treated alike here; with C 6 one of the two is
        // required, since no population by source type is expected then.
        EXPECT_EQ(sums.byTYQWA() ? static_cast<const Vec4&>(*sums.byTYQWA()) : Vec4(),
                  static_cast<const Vec4&>(expected));
        r.DR4WA = C.DR4WA;
        r.DR4ZA = C.DR4ZA;
        r.DR3WA = C.DR3WA;
        r.DR3ZAQ = C.DR3ZAQ;
        // The per-area results exist only for some switches. Without storage the field stays
        // empty, and it is not read through cells().
        if (wa.storage) r.DG4WA = cells(wa);
        if (za.storage) r.DG4ZA = cells(za);
        return r;
    }
};

// The balance of one cell without out- and in-migration.
double restOf(int b, int g, int x) {
    double r = 0;
    for (int t = 0; t < 2; ++t) r += C.BR30[t][b][g][x] + C.DR3S[t][b][g][x];
    return r;
}
// Adds over the first index, whatever it stands for: the external type in DR3ZAQ, the source type
// in DR3WA.
double cellSum(const Vec4& v, int b, int g, int x) {
    double s = 0;
    for (const Vec3& t : v) s += t[b][g][x];
    return s;
}

using Put = std::function<void(const std::string&, const std::string&)>;

// One run with its expectations. The inputs are applied after setUpModel(), so they can replace
// its tables and size the targets to the level of M; a null function or text means there is
// nothing to apply or to look for.
struct Combination {
    const char* switches;
    std::function<void(const Put&)> inputs;  // targets and further tables
    std::function<void(const Result&)> check;
    const char* protocol;  // a text the protocol must show, or null
};

// Rules that hold for each listed combination: no positive out-migration, no negative
// in-migration, and detailed arrays that add up to their totals. It asks isMethodeK() for the
// current switches, so it must be called before the next setup changes them.
void signsAndSums(const Result& r) {
    for (const Vec4& t : r.DR4WA)
        for (const Vec3& q : t)
            for (const Vec2& b : q)
                for (const Vec1& g : b)
                    for (double v : g) EXPECT_LE(v, 0);
    for (const Vec3& t : r.DR3ZAQ)
        for (const Vec2& b : t)
            for (const Vec1& g : b)
                for (double v : g) EXPECT_GE(v, 0);
    EXPECT_NEAR(sum5(r.DR4WA), sum4(r.DR3WA), 1e-9);
    // The split by allocation type is compared with its total only for K 1 to 5.
    if (!isMethodeK(0) && !isMethodeK(6)) {
        EXPECT_NEAR(sum5(r.DR4ZA), sum4(r.DR3ZAQ), 1e-9);
    }
}

// The expected figures follow from one balance: 3600 persons less 24 deaths leave 3576, to which
// 480 in-migrants are added and 360 out-migrants taken off. For a target of 3756, adjusting
// out-migration gives 3576 + 480 - 3756 = 300, and adjusting in-migration gives 3756 - 3576 + 360
// = 540. A net target of 100 gives 380 out or 460 in.
const std::vector<Combination>& combinations() {
    static const std::vector<Combination> list = {
        // Rates only; in-migration targets at the four levels of K.
        {"K1", nullptr,
         [](const Result& r) {
             // Each of the 12 cells holds 300 persons, and two external types at 0.05 take 30 of
             // them: 12 x 30 = 360.
             EXPECT_NEAR(sum5(r.DR4WA), -360, 1e-9);
             EXPECT_NEAR(sum4(r.DR3ZAQ), 480, 1e-9);
         },
         nullptr},
        {"K2", nullptr, [](const Result& r) { EXPECT_NEAR(sum3(r.DR3ZAQ[1]), 240, 1e-9); }, nullptr},
        {"K4", nullptr, [](const Result& r) { EXPECT_NEAR(sum1(r.DR3ZAQ[1][1][0]), 60, 1e-9); }, nullptr},
        // Out-migration scaled to its targets (C 1 to 5).
        {"C1 K1", [](const Put& put) { put("wegvol.csv", "2016;1;1;1;300\n"); },
         [](const Result& r) { EXPECT_NEAR(sum5(r.DR4WA), -300, 1e-9); }, nullptr},
        {"C2 K0", [](const Put& put) { put("wegvol.csv", "2016;1;1;1;100\n2016;2;1;1;0\n"); },
         [](const Result& r) {
             // Without scaling each external type would take 180. The targets differ by type, and
             // a target of 0 must clear its type completely.
             EXPECT_NEAR(sum4(r.DR4WA[0]), -100, 1e-9);
             EXPECT_NEAR(sum4(r.DR4WA[1]), 0, 1e-9);
         },
         nullptr},
        // Per-area out-migration (C 6): negated into DG4WA, no C.DR4WA.
        {"C6 K0", [](const Put& put) { put("wegv2016.csv", "2016;102;1;2;1;0;7\n2016;205;2;1;2;2;3\n"); },
         [](const Result& r) {
             // The count equals the two rows of the table. Area 102 is index 1 and 205 is index 2;
             // the external type of a row does not appear in the key.
             EXPECT_EQ(r.count, 2u);
             EXPECT_TRUE(r.DR4WA.empty());
             EXPECT_EQ(r.DG4WA, (Cells{{nxxf4Key(1, 1, 0, 0), -7}, {nxxf4Key(2, 0, 1, 2), -3}}));
         },
         nullptr},
        // In-migration per allocation target type (K 5) and per area (K 6).
        {"K5", [](const Put& put) { put("zuvl2016.csv", "1;2;1;1;0;8\n2;1;2;2;2;5\n"); },
         [](const Result& r) {
             // The values are copied from the table without arithmetic, hence the zero tolerance.
             // The only in-migrants of external type 2 are the 5 in the last cell, so its quota is
             // 5 / 5 = 1.
             EXPECT_NEAR(sum4(r.DR3ZAQ), 13, 0);
             EXPECT_EQ(r.DR4ZA[0][1][0][0][0], 8);
             EXPECT_EQ(C.QR3ZA[1][1][1][2], 1);
         },
         nullptr},
        {"K6", [](const Put& put) { put("zuvg2016.csv", "2016;1;205;1;1;0;4\n2016;2;101;2;2;1;6\n"); },
         [](const Result& r) {
             // The same persons show up twice: by area in DG4ZA, and by external type and type of
             // the area in DR4ZA. Area 205 is of the second type, so its 4 land in index 1.
             EXPECT_EQ(r.DG4ZA, (Cells{{nxxf4Key(0, 1, 1, 1), 6}, {nxxf4Key(2, 0, 0, 0), 4}}));
             EXPECT_EQ(r.DR4ZA[0][1][0][0][0], 4);
             EXPECT_EQ(r.DR4ZA[1][0][1][1][1], 6);
         },
         nullptr},
        // Out-migration adjusted to one population target, one net target,
        // and one target per cell.
        {"A1 K1 M1", [](const Put&) { dimNMX3(C.BR21, 1, 1, 1, 3756, descr::BR21); },
         [](const Result& r) { EXPECT_NEAR(sum4(r.DR3WA), -300, 1e-9); }, "Fortzüge vor Anpassung -360, nach Anpassung -300"},
        {"A1 K1 N1", [](const Put& put) { put("saldvol.csv", "2016;1;1;1;100\n"); },
         [](const Result& r) { EXPECT_NEAR(sum4(r.DR3ZAQ) + sum4(r.DR3WA), 100, 1e-9); }, nullptr},
        {"A1 K1 M2", [](const Put&) { dimNMX3(C.BR21, 2, 2, 3, 318, descr::BR21); },
         [](const Result& r) {
             // Each cell has 298 persons and gets 480 / 12 = 40 in-migrants. To reach 318, 338 -
             // 318 = 20 must leave, which over 12 cells is the 240 tested below.
             for (int b = 0; b < 2; ++b)
                 for (int g = 0; g < 2; ++g)
                     for (int x = 0; x < 3; ++x)
                         EXPECT_NEAR(restOf(b, g, x) + cellSum(r.DR3ZAQ, b, g, x) + cellSum(r.DR3WA, b, g, x), 318,
                                     1e-9);
             EXPECT_NEAR(sum5(r.DR4WA), -240, 1e-9);
         },
         "Fortzüge vor Anpassung -360, nach Anpassung -240"},
        // More out-migrants than persons of a source type: capped at its population.
        {"A1 K1 M2", [](const Put&) { dimNMX3(C.BR21, 2, 2, 3, 0, descr::BR21); },
         [](const Result& r) {
             // A target of 0 would need 338 to leave each cell, but only the 200 and 100 persons
             // of the two source types can. The remaining 38 in 12 cells are the 456 named in the
             // protocol.
             EXPECT_NEAR(r.DR3WA[0][1][1][2], -200, 1e-9);
             EXPECT_NEAR(r.DR3WA[1][1][1][2], -100, 1e-9);
         },
         "Fortzüge um 456 begrenzt, Zielwert um 0 verfehlt"},
        // A target the out-migration alone cannot reach: no out-migration.
        {"A1 K1 M1", [](const Put&) { dimNMX3(C.BR21, 1, 1, 1, 5000, descr::BR21); },
         [](const Result& r) { EXPECT_EQ(sum5(r.DR4WA), 0); }, "Zielwert 5000 nicht erreichbar"},
        // In-migration adjusted (B 1, A 0).
        {"B1 K1 M1", [](const Put&) { dimNMX3(C.BR21, 1, 1, 1, 3756, descr::BR21); },
         [](const Result& r) { EXPECT_NEAR(sum4(r.DR3ZAQ), 540, 1e-9); }, "Zuzüge nach Anpassung 540"},
        {"B1 K1 N1", [](const Put& put) { put("saldvol.csv", "2016;1;1;1;100\n"); },
         [](const Result& r) { EXPECT_NEAR(sum4(r.DR3ZAQ), 460, 1e-9); }, nullptr},
        // A negative factor of the total adjustment ends at 0 in-migration.
        {"B1 K1 M1", [](const Put&) { dimNMX3(C.BR21, 1, 1, 1, 2000, descr::BR21); },
         [](const Result& r) { EXPECT_EQ(sum4(r.DR3ZAQ), 0); }, "Zielwert 2000 nicht erreichbar"},
        {"B1 K1 M2", [](const Put&) { dimNMX3(C.BR21, 2, 2, 3, 318, descr::BR21); },
         [](const Result& r) {
             // Here out-migration keeps its 30 per cell, so in-migration has to rise from 40 to
             // 50: 298 - 30 + 50 = 318.
             for (int b = 0; b < 2; ++b)
                 for (int g = 0; g < 2; ++g)
                     for (int x = 0; x < 3; ++x)
                         EXPECT_NEAR(restOf(b, g, x) + cellSum(r.DR3ZAQ, b, g, x) + cellSum(r.DR3WA, b, g, x), 318,
                                     1e-9);
         },
         nullptr},
        // Without in-migration data the cell's in-migration goes to the first
        // external type.
        {"B1 K0 M2", [](const Put&) { dimNMX3(C.BR21, 2, 2, 3, 290, descr::BR21); },
         [](const Result& r) {
             // The cell stands at 298 - 30 = 268 after out-migration and needs 22 more to reach
             // 290. The second external type must stay at exactly 0.
             EXPECT_NEAR(r.DR3ZAQ[0][1][0][2], 22, 1e-9);
             EXPECT_EQ(r.DR3ZAQ[1][1][0][2], 0);
         },
         nullptr},
        {"B1 K0 M1", [](const Put&) { dimNMX3(C.BR21, 1, 1, 1, 3756, descr::BR21); }, nullptr,
         "zur Anpassung Zuzug Zielwert Zuzug (K1) notwendig"},
        // Net-migration targets by type (N 2 to 4) derive the in-migration target.
        {"B1 K2 N2", [](const Put& put) { put("saldvol.csv", "2016;1;1;1;20\n2016;2;1;1;-500\n"); },
         [](const Result& r) {
             // Each external type has 180 out-migrants, so a net target of 20 needs 200
             // in-migrants, while -500 would need 180 - 500 = -320.
             EXPECT_NEAR(sum3(r.DR3ZAQ[0]) + sum4(r.DR4WA[0]), 20, 1e-9);
             EXPECT_EQ(sum3(r.DR3ZAQ[1]), 0);  // the derived target -320 became 0
         },
         "Negativer Zielwert der Zuzüge (kleinster Wert -320) auf 0 gesetzt"},
        {"B1 K4 N4", [](const Put& put) { put("saldvol.csv", "2016;1..2;1..2;1..2;5\n"); },
         [](const Result& r) {
             // For one external type the three cells lose 3 x 200 x 0.05 = 30 from the first
             // source type and 15 from the second, so a net 5 requires 50 in-migrants.
             for (int t = 0; t < 2; ++t)
                 EXPECT_NEAR(sum1(r.DR3ZAQ[t][1][0]) + sum1(r.DR4WA[t][0][1][0]) + sum1(r.DR4WA[t][1][1][0]), 5,
                             1e-9);
         },
         nullptr},
        // Both adjustments go to the iteration.
        {"A1 B1 K1 M1", [](const Put&) { dimNMX3(C.BR21, 1, 1, 1, 3700, descr::BR21); },
         [](const Result& r) {
             // Before adjustment the balance is 3576 + 480 - 360 = 3696, so the two flows together
             // must make up 4. The result comes from an iteration, which is why the tolerance is
             // wider than in the cases above.
             EXPECT_NEAR(sum4(C.BR30) + sum4(C.DR3S) + sum4(r.DR3ZAQ) + sum4(r.DR3WA), 3700, 1e-6);
         },
         nullptr},
        {"A1 B1 K1 M2", [](const Put&) { dimNMX3(C.BR21, 2, 2, 3, 310, descr::BR21); },
         [](const Result& r) {
             // Unadjusted, each cell ends at 298 + 40 - 30 = 308, two short of its target.
             for (int b = 0; b < 2; ++b)
                 for (int g = 0; g < 2; ++g)
                     for (int x = 0; x < 3; ++x)
                         EXPECT_NEAR(restOf(b, g, x) + cellSum(r.DR3ZAQ, b, g, x) + cellSum(r.DR3WA, b, g, x), 310,
                                     1e-6);
         },
         nullptr},
        {"A1 B1 K1 N1", [](const Put& put) { put("saldvol.csv", "2016;1;1;1;50\n"); },
         [](const Result& r) { EXPECT_NEAR(sum4(r.DR3ZAQ) + sum4(r.DR3WA), 50, 1e-6); }, nullptr},
    };
    return list;
}

TEST_F(ExtMigTest, ModuleCombinationsMeetTheirTargets) {
    for (const Combination& c : combinations()) {
        SCOPED_TRACE(c.switches);
        // The lambda rebuilds the whole model for each value of sparse, because a run changes C.
        // The checks that read C directly see the state left by the last run.
        const Result r = runBoth<Result>([&](int sparse) {
            setUpModel(sparse, c.switches);
            if (c.inputs) c.inputs([this](const std::string& n, const std::string& t) { put(n, t); });
            return step();
        });
        signsAndSums(r);
        if (c.check) c.check(r);
        if (c.protocol) {
            EXPECT_TRUE(has(prot(), c.protocol)) << c.protocol;
        }
    }
}

// Each rejected combination must throw and also name the condition it violates in the protocol.
// The protocol is HTML, so the expected texts contain &gt; and &amp; in place of the plain
// characters.
TEST_F(ExtMigTest, RejectedCombinationsNameTheirCondition) {
    struct Case {
        const char* switches;
        const char* text;
    };
    const Case cases[] = {
        {"B1 K1 N2", "(K_() &gt; K_1) &amp;&amp; _(A_0) &amp;&amp; _(C_0)"},
        {"C1 K0 N2", "N_() &lt; N_2"},
        {"A1 C1 K1 M1", "_(C_0)"},
        {"A1 K1 M1 N1", "_(N_0)"},
        {"K2 N2", "C.DR2ZA.size() == C.BR21WS.size()"},  // no out-migration at the net target level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        setUpModel(0, c.switches);
        dimNMX3(C.BR21, 1, 1, 1, 3000, descr::BR21);
        put("wegvol.csv", "2016;1;1;1;300\n");
        // N 1 takes a single net target, the other levels used here take one for each external
        // type, so the number of rows has to follow the switch.
        put("saldvol.csv", methodeN() == 1 ? "2016;1;1;1;10\n" : "2016;1..2;1;1;10\n");
        EXPECT_THROW(step(), std::runtime_error);
        EXPECT_TRUE(has(prot(), c.text)) << c.text;
    }
    // From here on checkAussenModule() is mostly called directly: the combination of switches is
    // judged without running a migration step.
    setUpModel(0, "B1 K6 N3");
    EXPECT_THROW(checkAussenModule(), std::runtime_error);
    EXPECT_TRUE(has(prot(), "Module K 6, N 3 und B 1"));
    setUpModel(0, "B1 K5 N4");
    EXPECT_TRUE(checkAussenModule());
    // K 5 holds the in-migration per sex, N 3 not: the levels differ.
    setUpModel(0, "B1 K5 N3");
    EXPECT_THROW(checkAussenModule(), std::runtime_error);
    EXPECT_TRUE(has(prot(), "C.DR2ZA.size() == C.BR21WS.size()"));
    // The joint adjustment of out- and in-migration with per-area out-migration data.
    for (const char* s : {"A1 B1 C6 K1 M1", "A1 B1 C6 K1 M2", "A1 B1 C6 K1 N1"}) {
        SCOPED_TRACE(s);
        setUpModel(0, s);
        EXPECT_THROW(checkAussenModule(), std::runtime_error);
        // The message carries the current levels of M and N, so it is built from the switches set
        // for this case.
        EXPECT_TRUE(has(prot(), formatChecked("Module A 1, B 1, M %d, N %d mit C 6: die gemeinsame Anpassung",
                                              methodeM(), methodeN())));
    }
    // The out-migration adjustment alone scales the out-migration from rates.
    setUpModel(0, "A1 B0 C6 K1 M1");
    EXPECT_THROW(checkAussenModule(), std::runtime_error);
    EXPECT_TRUE(has(prot(), ": _(C_0)"));
    // The near neighbours of the rejected cases must pass: C 5 with both adjustments, and C 6 when
    // only in-migration is adjusted.
    for (const char* s : {"A1 B1 C5 K1 M1", "A0 B1 C6 K1 M1"}) {
        setUpModel(0, s);
        EXPECT_TRUE(checkAussenModule()) << s;
    }
}

TEST_F(ExtMigTest, SerialAndParallelGiveTheSameResult) {
    const char* switches[] = {"A1 B1 K1 M2", "C1 K2", "A1 K1 M2"};
    for (const char* s : switches) {
        SCOPED_TRACE(s);
        // The parallel setting is put back to 0 after the run so that later tests start serially.
        // Both runs build the model anew, and their results must be identical, not merely close.
        auto run = [&](int parallel) {
            os::setParallel(parallel);
            setUpModel(0, s);
            dimNMX3(C.BR21, nMBG(), nMGG(), nMAG(), 300, descr::BR21);
            put("wegvol.csv", "2016;1;1;1;300\n");
            Result r = step();
            os::setParallel(0);
            return r;
        };
        EXPECT_EQ(run(0), run(1));
    }
}

// The population by source type is the handed-on population by internal
// type when every area has the same source type as internal type, taken as
// handed: here the population grew after it was summed, which stops a Debug
// build (the sums are checked against the population) and otherwise shows
// the sums from before.
TEST_F(ExtMigTest, SourceTypeSumsFromTheInternalTypeSumsOfTheSameTypes) {
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same types" : "area 205 of source type 1");
        setUpModel(0, "C1 K2");
        put("wegvol.csv", "2016;1;1;1;300\n");
        // Area 205 now has source type 1 but internal type 2, so the sums by internal type no
        // longer serve as sums by source type and the step has to add them up itself.
        if (!same) C.reftypSaetze[2].TYQWA = 0;
        const NMX4 byType = popByType(&ReftypSatz::TYB, C.NTYB);
        // Changes one area cell from 100 to 107 after byType was summed. The handed sums now lack
        // these 7 persons, which shows which of the two sums the step used.
        refNXXF4(C.BG40, 0, 0, 0, 0) += 7;
        const NMX4 summed = popByType(&ReftypSatz::TYQWA, C.NTYQWA);
        ASSERT_NE(static_cast<const Vec4&>(byType), static_cast<const Vec4&>(summed));
        TypeSums sums(C.BG40, &byType);
        NXXF4 v, n, s, wa, za;
        if (same) {
            // In a Debug build the statement runs in a child process and dies there, so sums in
            // this process is left untouched and the comparison below must be skipped. With NDEBUG
            // the statement simply runs here.
            EXPECT_DEBUG_DEATH(RK::IRW(v, n, s, wa, za, &sums), "changed since");
#ifndef NDEBUG
            continue;
#endif
        } else {
            RK::IRW(v, n, s, wa, za, &sums);
        }
        ASSERT_NE(sums.byTYQWA(), nullptr);
        EXPECT_EQ(static_cast<const Vec4&>(*sums.byTYQWA()), static_cast<const Vec4&>(same ? byType : summed));
    }
}

TEST_F(ExtMigTest, AllocationRepairsAndReportsAFewQuotaSums) {
    setUpModel(0, "K1");
    C.AUSGABE_PROTOKOLL = 1;
    // Five groups of TYA 1 off 1: two named, then "...".
    put("zuaq2016.csv", "1..2;1..2;1..2;1..2;0..2;0.5\n1;1;1;1;0..2;0.25\n1;1..2;1;2;0;0\n1;2;1;2;1;0\n");
    const std::size_t seen = prot().size();
    step();
    const std::string p = prot().substr(seen);
    std::size_t named = 0;
    for (std::size_t i = p.find("Summe der Allokationsquoten"); i != std::string::npos;
         i = p.find("Summe der Allokationsquoten", i + 1))
        ++named;
    EXPECT_EQ(named, 2u);
    EXPECT_TRUE(has(p, "...")) << p;
    EXPECT_TRUE(has(p, "5 Anpassungen Allokationsquoten")) << p;
    // 0.25 + 0.5 rescaled, 0.5 + 0 doubled, a zero group split equally.
    EXPECT_NEAR(C.QR4ZA[0][0][0][0][0], 1.0 / 3, 1e-12);
    // This group had 0.5 and 0, so division by its sum of 0.5 gives the whole share to the first
    // type.
    EXPECT_NEAR(C.QR4ZA[0][0][0][1][1], 1.0, 1e-12);
    EXPECT_NEAR(C.QR4ZA[0][1][0][1][0], 0.5, 1e-12);
    // After the repair the quotas must again distribute the full in-migration, with nobody lost or
    // counted twice.
    EXPECT_NEAR(sum5(C.DR4ZA), sum4(C.DR3ZAQ), 1e-9);
}

TEST_F(ExtMigTest, IterationConvergesWithATypeWithoutPopulation) {
    setUpModel(0, "A1 B1 K1 M1");
    // Internal type 2 has no base population in any cell.
    for (int t = 0; t < 2; ++t) fill3(C.BR30[t], 0.0);
    forEachNXXF4(C.BG40, [&](int, int b, int g, int x, double& v) { C.BR30[0][b][g][x] += v; });
    for (const int a : {0, 1, 2}) C.reftypSaetze[a].TYB = 0;
    dimNMX3(C.BR21, 1, 1, 1, 3700, descr::BR21);
    const std::size_t seen = prot().size();
    step();
    const std::string p = prot().substr(seen);
    EXPECT_FALSE(has(p, "Keine Konvergenz")) << p;
    EXPECT_EQ(messageCount(MSG_WARNING), 0);
    EXPECT_NEAR(sum4(C.BR30) + sum4(C.DR3S) + sum4(C.DR3ZAQ) + sum4(C.DR3WA), 3700, 1e-6);
}

TEST_F(ExtMigTest, OutputTablesHoldPositiveCounts) {
    setUpModel(0, "K1");
    step();
    const std::vector<std::string> rows = dataLines("wegzug.csv");
    // Two external types, two source types and 12 cells make 48 rows.
    ASSERT_EQ(rows.size(), 2u * 2 * 12);
    for (const std::string& l : rows) {
        SCOPED_TRACE(l);
        EXPECT_EQ(l.rfind("2016;", 0), 0u);
        const double v = std::stod(l.substr(l.rfind(';') + 1));
        // The rate of 0.05 applies to 200 persons of the first source type or 100 of the second.
        // The arrays hold these values as negative numbers, the table as positive ones.
        EXPECT_TRUE(v == 10 || v == 5);
    }
}

TEST_F(ExtMigTest, RateSumCheckListsCellsAboveOne) {
    struct Case {
        int type;  // TYS of the death rate
        double death, out;
        const char* summary;  // "" when nothing is listed
        std::vector<const char*> areas;
    };
    // The rate table names only the second source type. The first therefore has no out-migration,
    // and in the last case its sum is the death rate of 1.2 alone; in the second case it is 0.5 +
    // 2 x 0.3 = 1.1.
    const Case cases[] = {
        {1, 0.5, 0.25, "", {}},  // 0.5 + 2 x 0.25 is exactly 1
        {1, 0.5, 0.3, "1 Raten außerhalb des gültigen Bereichs (#1: max 1.1)", {"205"}},
        // 101 and 102 share their types: both listed, in area order
        {0, 1.2, 0.25, "2 Raten außerhalb des gültigen Bereichs (#1: max 1.2)", {"101", "102"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        setUpModel(0, "K0");
        dimNMX4(C.PR3S, 2, 2, 2, 3, 0.0, descr::PR3S);
        C.PR3S[static_cast<std::size_t>(c.type)][0][1][2] = c.death;
        put("wegz2016.csv", "2;1..2;1;2;2;" + std::to_string(c.out) + "\n");
        // The step has to run first, since it takes in the out-migration rates that
        // checkSummeRaten() then adds to the death rates.
        step();
        const std::size_t seen = prot().size();
        checkSummeRaten();
        const std::string p = prot().substr(seen);
        EXPECT_TRUE(has(p, "Prüfung der Ratensummen")) << p;
        auto cell = [](const std::string& code) { return "<td class=r>" + code + "</td>"; };
        std::vector<std::string> listed;
        for (const char* a : {"101", "102", "205"})
            if (has(p, cell(a))) listed.push_back(a);
        EXPECT_EQ(listed, std::vector<std::string>(c.areas.begin(), c.areas.end())) << p;
        // If neither area is listed, both searches return npos and the comparison still holds; it
        // says something only when 102 is found.
        EXPECT_LE(p.find(cell("101")), p.find(cell("102"))) << "area order";
        EXPECT_EQ(has(p, "Raten außerhalb"), !listed.empty()) << p;
        EXPECT_TRUE(has(p, c.summary)) << p;
        EXPECT_FALSE(has(p, "STRM")) << p;  // no internal flows
    }
}

}  // namespace

namespace {

TEST_F(ExtMigTest, AreaRecordsSplitTheMovesByExternalType) {
    setUpModel(0, "K1");
    C.AUSGABE_AUSSEN_MATRIX = 2;
    fnInitTable();
    // The step gives DR4WA and DR4ZA their sizes and values; the cells needed are then overwritten
    // by hand, so it must come before the assignments below.
    step();
    Vorcor kernel;
    kernel.gkzFormat = "%lld";
    kernel.tyaFormat = kernel.bgFormat = kernel.ggFormat = kernel.agFormat = "%d";
    kernel.numberFormatter = curried_gcvt("");
    NXXF4 wa, za, zb, oi, ii, ian, oar;
    const NMX2 none;
    dimNXXF4(wa, 3, 2, 2, 3, 0.0, kDescBG40);
    dimNXXF4(za, 3, 2, 2, 3, 0.0, kDescBG40);
    // Area 205 loses 8 persons. The shares 1/4 and 3/4 of its type give 2 and 6, and the signs of
    // total and parts cancel out.
    setNXXF4(wa, 2, 1, 0, 2, -8);
    C.DR4WA[0][1][1][0][2] = -1;  // shares 1/4 and 3/4 in that cell
    C.DR4WA[1][1][1][0][2] = -3;
    // Area 101 gains 6, split 1 to 2 between the external types, which makes 2 and 4.
    setNXXF4(za, 0, 0, 1, 1, 6);
    C.DR4ZA[0][0][0][1][1] = 1;
    C.DR4ZA[1][0][0][1][1] = 2;
    setNXXF4(za, 1, 1, 1, 0, 4);  // in-migrants by type sum to 0 here: equal split
    C.DR4ZA[0][0][1][1][0] = C.DR4ZA[1][0][1][1][0] = 0;
    writeAussenGebiete(kernel, {wa, za, zb, oi, ii, ian, oar, none, none});
    EXPECT_EQ(dataLines("gwegzug.csv"), (std::vector<std::string>{"2016;1;205;2;1;2;2", "2016;2;205;2;1;2;6"}));
    EXPECT_EQ(dataLines("gzuzug.csv"), (std::vector<std::string>{"2016;1;101;1;2;1;2", "2016;1;102;2;2;0;2",
                                                                  "2016;2;101;1;2;1;4", "2016;2;102;2;2;0;2"}));
}

}  // namespace

namespace {

// New building and demolition: the moves of every area split by the shares of
// its type, leaving moves written positive; dense and sparse alike.
TEST_F(ExtMigTest, AreaRecordsOfNewBuildingAndDemolition) {
    struct Case {
        const char* switches;
        std::vector<std::string> gneba, greaa;
    };
    const Case cases[] = {
        {"D1 E1 K0",
         {"2016;1;101;1;2;1;2", "2016;1;205;2;1;2;2", "2016;2;101;1;2;1;6", "2016;2;205;2;1;2;2"},
         {"2016;1;102;2;2;0;5"}},
        {"D0 E0 K0", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        using Tables = std::vector<std::vector<std::string>>;
        const Tables t = runBoth<Tables>([&](int sparse) {
            model(sparse);
            C.NTYA = 2;
            C.AUSGABE_AUSSEN_MATRIX = 2;
            setSwitches(c.switches);
            fnInitTable();  // the "g" names
            // Old tables are removed first; otherwise rows from an earlier run could be read in
            // the case that expects none.
            for (const char* f : {"gneba.csv", "greaa.csv"}) fs::remove(root / "run" / f);
            Vorcor kernel;
            kernel.gkzFormat = "%lld";
            kernel.tyaFormat = kernel.bgFormat = kernel.ggFormat = kernel.agFormat = "%d";
            kernel.numberFormatter = curried_gcvt("");
            NXXF4 wa, za, zb, oi, ii, ian, oar;
            dimNXXF4(ian, 3, 2, 2, 3, 0.0, kDescBG40);
            dimNXXF4(oar, 3, 2, 2, 3, 0.0, kDescBG40);
            NMX2 qzan, qzar;
            dimNMX2(qzan, 2, 2, 0.0, nullptr);
            dimNMX2(qzar, 2, 2, 0.0, nullptr);
            // The entries are weights by area type and external type and need not sum to 1: 8
            // moves at 1 to 3 become 2 and 6.
            qzan[0] = {1, 3};  // type 1: shares 1/4 and 3/4
            qzan[1] = {2, 2};  // type 2: halves
            qzar[0] = {1, 0};  // type 1: all to external type 1; type 2: none
            setNXXF4(ian, 0, 0, 1, 1, 8);
            setNXXF4(ian, 2, 1, 0, 2, 4);
            // Area 102 is of type 1, whose demolition moves go entirely to external type 1. One
            // row of 5 is expected, and the zero part for external type 2 gets no row.
            setNXXF4(oar, 1, 1, 1, 0, -5);
            writeAussenGebiete(kernel, {wa, za, zb, oi, ii, ian, oar, qzan, qzar});
            EXPECT_FALSE(fs::exists(root / "run" / "gzuzug.csv"));
            return Tables{dataLines("gneba.csv"), dataLines("greaa.csv")};
        });
        EXPECT_EQ(t[0], c.gneba);
        EXPECT_EQ(t[1], c.greaa);
    }
}

}  // namespace

namespace {

// AUSGABE_AUSSEN_MATRIX 1: the whole matrices of the new-building and the
// demolition moves across the border, leaving moves written positive.
TEST_F(ExtMigTest, WholeMatricesOfNewBuildingAndDemolition) {
    setUpModel(0, "D1 E1 K1");
    dimNMX5(C.DR3ZAR, 2, 2, 2, 2, 3, 0.0, descr::DR3ZAR);
    // In the table the first four indices appear counted from 1 and the last from 0, so
    // [1][0][1][0][2] becomes 2;1;2;1;2, with the 4 written positive.
    C.DR3ZAR[1][0][1][0][2] = -4;
    step();
    // DR3ZAN is filled only after step() and just before protAussenZuzug(), whereas DR3ZAR is in
    // place before the step.
    dimNMX5(C.DR3ZAN, 2, 2, 2, 2, 3, 0.0, descr::DR3ZAN);
    C.DR3ZAN[0][1][0][1][1] = 7;
    protAussenZuzug();
    struct Table {
        const char* name;
        std::string line;
    } tables[] = {{"reaa.csv", "2016;2;1;2;1;2;4"}, {"neba.csv", "2016;1;2;1;2;1;7"}};
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(dataLines(t.name), std::vector<std::string>{t.line});  // zero cells left out
    }
}

}  // namespace
