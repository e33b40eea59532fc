// Forecast per area: the child adjustment, a hand-worked year, conservation,
// the magnitude rule at every level and faulty hdo.csv lines.
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "household/hhfelder.h"
#include "household/hhgebiet.h"
#include "hhfixture.h"

namespace {

using hhtest::HhTest;

// Class i holds households with i + 1 children, and households move between neighbouring classes
// until the children add up to the target. Example "three passes upward": 10 households with 1
// child and a target of 35 go to 20 and then 30 children, and in the third pass half of them move
// again, which gives 5 * 3 + 5 * 4 = 35.
TEST(AnpassenKinderzahl, Table) {
    struct Fall {
        const char* name;
        std::vector<double> von;
        // The number of children wanted, not of households.
        double ziel;
        std::vector<double> nach;
        // 0 when the target is reached, 1 when all households sit at the end of the scale and
        // children are still missing or in excess.
        int status;
        // The distance left, without a sign: 2 for 10 children against a target of 8, and 86 for 2
        // * 7 = 14 children against 100.
        double rest;
    };
    const Fall faelle[] = {
        {"half of class 0 moves up", {10, 0, 0, 0, 0, 0, 0}, 15, {5, 5, 0, 0, 0, 0, 0}, 0, 0},
        {"all in class 0, target below", {10, 0, 0, 0, 0, 0, 0}, 8, {10, 0, 0, 0, 0, 0, 0}, 1, 2},
        {"three passes upward", {10, 0, 0, 0, 0, 0, 0}, 35, {0, 0, 5, 5, 0, 0, 0}, 0, 0},
        {"two passes downward", {0, 0, 4, 0, 0, 0, 0}, 5, {3, 1, 0, 0, 0, 0, 0}, 0, 0},
        {"target met", {1, 1, 0, 0, 0, 0, 0}, 3, {1, 1, 0, 0, 0, 0, 0}, 0, 0},
        {"upward until all sit in class 7", {2, 0, 0, 0, 0, 0, 0}, 100, {0, 0, 0, 0, 0, 0, 2}, 1, 86},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::vector<double> nach(7, 0.0);
        AnpassungErgebnis r = anpassenKinderzahl(f.ziel, f.von, nach, 7);
        EXPECT_EQ(r.status, f.status);
        EXPECT_NEAR(r.rest, f.rest, 1e-12);
        for (int i = 0; i < 7; ++i) EXPECT_NEAR(nach[i], f.nach[i], 1e-12) << i;
        double s = 0.0, h = 0.0, h0 = 0.0;
        for (int i = 0; i < 7; ++i) {
            // Weighting by i + 1 turns households into children, the unit of the target.
            s += (i + 1) * nach[i];
            h += nach[i];
            h0 += f.von[i];
        }
        EXPECT_NEAR(h, h0, 1e-12);  // households are only moved
        if (r.status == 0) {
            EXPECT_NEAR(s, f.ziel, 1e-12);
        }
    }
}

// One type; area 101 (type 1) is active, area 102 (no type) inactive.
class Gebiet : public HhTest {
protected:
    // The figures are chosen so that each step of the forecast can be worked out by hand. The
    // mapping must be filled before prognoseGebiet runs, as it decides which area is active and
    // which quotas apply.
    void SetUp() override {
        HhTest::SetUp();
        opt.NBG = 1;
        opt.Prognose = 1;
        setzeAltersgrenzen(35, 65);
        G2T = std::make_unique<GebietTypTabelle>("");
        // Areas are indexed in the order added: 101 is index 0 and 102 is index 1. Type 0 means
        // that the area has none.
        G2T->hinzufuegen(101, 1);
        G2T->hinzufuegen(102, 0);
        // One type and two areas, matching the mapping above. The quota fields are indexed by
        // type, while SH2i and SPKV are indexed by area.
        dimensioniereFelder(hh, 1, 2, false);
        std::filesystem::create_directories(dir / "Quoten");
        // One data row for type 1; its last four numbers come back as hdoTabelle[0][0].
        hdo("#Z02: 20231231\n#Typ;HDO-Nummer;Personen2;Personen3;Personen4;Personen5+\n1;2;1;2;3;4\n");
        // The order is area, BG, sex and age, with men at 0 and women at 1. Area 101 adds up to
        // 114 persons; the 50 of area 102 make up the 164 that the page reports.
        dimensioniere(GEM, 2, 1, 2, 100, 0.0);
        auto& p = GEM[0][0];
        p[0][5] = 10;
        p[1][5] = 10;
        p[1][16] = 4;
        p[1][30] = 10;
        p[1][35] = 20;
        p[0][40] = 30;
        p[0][70] = 10;
        p[1][70] = 20;
        GEM[1][0][0][40] = 50;  // inactive: never counted
        dimensioniere(ZQ, 6, 1, 2, 3, 0.0);
        // Assigning a list replaces the whole inner vector, so this row now has two classes, split
        // at 35 alone, instead of the three it was sized with.
        ZQ[0][0][1] = {1.5, 2};
        ZQ[1][0][1] = {0.5, 0.2};
        ZQ[2][0][1] = {0, 0.5, 0.2};
        ZQ[3][0][0] = {0.1, 0.05};
        ZQ[3][0][1] = {0.2, 0};
        ZQ[4][0][0] = {0, 0.1};
        ZQ[4][0][1] = {0.05, 0.1};
        ZQ[5][0][0] = ZQ[5][0][1] = {0.5, 0.5, 0.5};
        // Applies to the women aged 16: 4 * 0.5 = 2 of them count as children. The 20 persons aged
        // 5 count in full.
        hh.Q10[0][1][1] = 0.5;
        hh.Q11[0][5] = 0.6;
        hh.Q11[0][16] = 0.5;
        // The last index is the mother's age less her child's age less nothing else but the offset
        // of 15, so 15 stands for age 30 and 20 for age 35.
        hh.QK[0][5][15] = 0.25;
        hh.QK[0][5][20] = 0.75;
        hh.QK[0][16][25] = 1;
        hh.Q20[0] = 0.8;
        hh.Q21[0] = 0.8;
        hh.Q12[0] = 0.5;
        hh.Q13[0] = 0.75;
        hh.Q14[0] = {0.5, 0.5, 0};
        hh.Q15[0] = {0.2, 0.8, 0};
        hh.Q16[0] = {0, 0.5, 0.5};
        hh.Q17[0] = 0.875;
        hh.Q18[0] = 1;
        hh.Q19[0][0][1] = hh.Q19[0][1][1] = 0.5;
        // Counts of households with 1, 2 and more children. The 5 of the inactive area must not
        // enter the shares.
        hh.SH2i[0] = {4, 2, 0, 0, 0, 0, 0, 0};
        hh.SH2i[1] = {0, 0, 5, 0, 0, 0, 0, 0};
        hh.SPKV[0] = 2;
        hh.Q22m[0][1] = {0, 0.75, 0.25};
        hh.Q22m[0][2] = {0, 0, 1};
        hh.Q26[0][0][1][0][1] = 0.1;
        hh.Q25[0] = {0, 0.5, 0};
        hh.Q32[0][0] = {0, 0.6, 0.4};
        hh.Q34[0][1] = {0.4, 0.6, 0};
        // The same even split goes into six fields; s is a reference, so the assignment changes
        // the field itself.
        for (D3* q : {&hh.QN2, &hh.QN3, &hh.QN4, &hh.QV2, &hh.QV3, &hh.QV4})
            for (auto& s : (*q)[0]) s = {0.25, 0.25, 0.25};
        hh.Q35[0] = 0.5;
        // The four shares add up to 1, so the persons left after ZP1 are passed on completely to
        // ZPM2 to ZPM5.
        hh.QM2[0] = 0.4;
        hh.QM3[0] = 0.3;
        hh.QM4[0] = 0.2;
        hh.QM5[0] = 0.1;
        hh.Q8[0] = 0.5;
        // The second extent holds years. The forecast for 2025 fills row 1, and row 0 must stay 0.
        dimensioniere(ZRHK, 2, 3, 7, 0.0);
    }
    void TearDown() override {
        // hh is global; without the reset the quotas set here would reach later tests.
        hh = HhFelder{};
        setzeAltersgrenzen(35, 65);
        HhTest::TearDown();
    }
    // Replaces the file from SetUp; the stream closes at the end of the statement, so a reader
    // sees the full text.
    void hdo(const std::string& text) { std::ofstream(dir / "Quoten" / "hdo.csv") << text; }
    void rechne() { prognoseGebiet(b, GEM, 2025, 1, 2024, D4{}, 0, ZRHK, ZQ); }

    D4 GEM, ZQ;
    D3 ZRHK;
    B2Felder b;
};

// The size is checked before any element is read, so a short result cannot be indexed past its
// end. The assertion leaves only this helper, and the calling test goes on.
void gleich(const D1& ist, std::initializer_list<double> soll, const char* name) {
    ASSERT_EQ(ist.size(), soll.size()) << name;
    int i = 0;
    for (double v : soll) {
        EXPECT_NEAR(ist[i], v, 1e-9) << name << "[" << i << "]";
        ++i;
    }
}

// Follows one year from the population to the remaining households, with each expected value
// derived from the quotas of SetUp. The order matters: the groups are taken out of the population
// one after another, so an early error shows up in the later rows too.
TEST_F(Gebiet, HandWorkedYear) {
    rechne();
    EXPECT_EQ(hh.gebietVorhanden[0], 1);
    EXPECT_EQ(hh.gebietVorhanden[1], 0);
    EXPECT_EQ(hh.typVorhanden[0], 1);
    EXPECT_EQ(b.hdoTabelle[0][0], (I1{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(b.B1sum[0], 114);
    EXPECT_DOUBLE_EQ(b.B1sum[1], 0);
    // All 10 boys aged 5 count, and 2 of the 4 women aged 16. With the 10 girls aged 5 this makes
    // 22 children.
    EXPECT_DOUBLE_EQ(b.ZPK[0][0][5], 10);
    EXPECT_DOUBLE_EQ(b.ZPK[0][1][16], 2);
    EXPECT_DOUBLE_EQ(summe(b.ZPK[0]), 22);
    // The woman aged exactly Jung counts in class 1.
    gleich(b.ZPKZ_Ewg[0], {3, 10}, "ZPKZ_Ewg");
    // The 3 and 10 children are divided by 1.5 and 2 children per woman.
    gleich(b.ZPEZw[0], {2, 5}, "ZPEZw");
    // The shares 0.5 and 0.2 of those women are lone mothers: 2 * 0.5 = 1 and 5 * 0.2 = 1.
    gleich(b.ZPEAZw[0], {1, 1}, "ZPEAZw");
    // The 2 lone mothers divided by 0.8 give 2.5 lone parents, and these times 0.8 give 2
    // households.
    EXPECT_DOUBLE_EQ(b.ZPEA[0], 2.5);
    EXPECT_DOUBLE_EQ(b.ZHEA[0], 2);
    // 2 - 1 = 1 and 5 - 1 = 4 women have a partner; Q13 splits the 4 into 3 and 1.
    gleich(b.ZPEPZwf[0], {1, 3, 1}, "ZPEPZwf");
    // The rows Q14 to Q16 spread the partners over the men's classes, so class 0 gets 1 * 0.5 + 3
    // * 0.2 = 1.1.
    gleich(b.ZPEPZm[0], {1.1, 3.4, 0.5}, "ZPEPZm");
    EXPECT_DOUBLE_EQ(b.ZPEZ[0], 7);
    // 7 educating women divided by Q17 = 0.875; the excess of 1 over the 7 is ZPESs.
    EXPECT_NEAR(b.ZFK[0], 8, 1e-12);
    EXPECT_NEAR(b.ZPESs[0], 1, 1e-12);
    // Half of ZPESs goes to class 1 of the men, 3.4 + 0.5 = 3.9, and half to class 1 of the women.
    // There it joins 3 women with a partner and 0.5 lone mothers, as Q12 halves the older class of
    // these.
    gleich(b.ZPE[0][0], {1.1, 3.9, 0.5}, "ZPE m");
    gleich(b.ZPE[0][1], {2, 4, 1.5}, "ZPE w");
    // Men of class 0: 10 - (10 + 1.1) < 0, warned and set to 0.
    gleich(b.B2[0][0], {0, 26.1, 9.5}, "B2 m");
    // Population less children and educating persons, for class 0 of the women 24 - 12 - 2 = 10.
    gleich(b.B2[0][1], {10, 16, 18.5}, "B2 w");
    // Shares of 1..7 children from the active area alone.
    gleich(b.QSH2i, {4.0 / 6, 2.0 / 6, 0, 0, 0, 0, 0}, "QSH2i");
    EXPECT_NEAR(b.ZH2z[0], 20, 1e-12);
    // The 8 households start with shares that give only about 10.67 children, so the adjustment
    // has to move them upward until there are 20. The checks fix both totals and leave the
    // distribution open.
    EXPECT_NEAR(summe(b.ZH2in[0]), 8, 1e-9);
    double kinder = 0.0;
    for (int k = 0; k < 7; ++k) kinder += (k + 1) * b.ZH2in[0][k];
    EXPECT_NEAR(kinder, 20, 1e-9);
    gleich(ZRHK[0][1], {b.ZH2in[0][0], b.ZH2in[0][1], b.ZH2in[0][2], b.ZH2in[0][3], b.ZH2in[0][4], b.ZH2in[0][5],
                        b.ZH2in[0][6]},
           "ZRHK");
    EXPECT_EQ(summe(ZRHK[0][0]), 0.0);
    // Shares of the women in B2: 16 * 0.5 = 8 and 18.5 * 0.2 = 3.7. Their partners follow through
    // Q22m, so the men get 8 * 0.75 = 6 and 8 * 0.25 + 3.7 = 5.7.
    gleich(b.ZPP1a[0][1], {0, 8, 3.7}, "ZPP1a w");
    gleich(b.ZPP1a[0][0], {0, 6, 5.7}, "ZPP1a m");
    gleich(b.ZPP1b[0][0], {0, 0.6, 0}, "ZPP1b m");
    gleich(b.ZPP2[0][0], {0, 3, 1}, "ZPP2 m");
    // ZPP2 and ZPP3 divide the same partners again: 6 + 0.6 - 3 = 3.6.
    gleich(b.ZPP3[0][0], {0, 3.6, 4.7}, "ZPP3 m");
    // The men of classes 1 and 2 left after the partners, 35.6 - 12.3 = 23.3, times 0.05 give
    // 1.165, which Q32 splits 0.6 to 0.4.
    gleich(b.ZPN[0][0], {0, 0.699, 0.466}, "ZPN m");
    gleich(b.ZPN[0][1], {2, 0, 0}, "ZPN w");
    gleich(b.ZPV[0][0], {0, 0, 0.38}, "ZPV m");
    // Women of classes 0 and 1 are taken together, 18 * 0.05 = 0.9 split 0.4 to 0.6; class 2
    // stands alone with 14.8 * 0.1.
    gleich(b.ZPV[0][1], {0.36, 0.54, 1.48}, "ZPV w");
    EXPECT_NEAR(b.ZH4[0], 0.345, 1e-9);
    // What B2 keeps after partners, ZPN and ZPV, for example 26.1 - 6.6 - 0.699 = 18.801.
    gleich(b.B4[0][0], {0, 18.801, 2.954}, "B4 m");
    gleich(b.B4[0][1], {7.64, 7.46, 13.32}, "B4 w");
    // Half of B4 lives alone; the other half is shared out by QM2 to QM5, so 3.82 * 0.4 = 1.528
    // goes to ZPM2.
    gleich(b.ZP1[0][1], {3.82, 3.73, 6.66}, "ZP1 w");
    gleich(b.ZPM2[0][1], {1.528, 1.492, 2.664}, "ZPM2 w");
    gleich(b.ZPM5[0][0], {0, 0.94005, 0.1477}, "ZPM5 m");
    EXPECT_NEAR(b.ZH5[0], 0.5 * (0.94005 + 0.1477 + 0.382 + 0.373 + 0.666), 1e-9);
    // The inactive area stays 0 everywhere.
    for (const D3* f : {&b.B1, &b.ZPE, &b.B2, &b.B4, &b.ZP1}) EXPECT_EQ(summe((*f)[1]), 0.0);
    EXPECT_EQ(summe(ZRHK[1]), 0.0);
    std::string prot = hauptSeite();
    EXPECT_NE(prot.find("1 negative Werte in B2 mit Summe 1.1 auf Null gesetzt"), std::string::npos);
    EXPECT_NE(prot.find("Keine Abbildung von Schl&uuml;ssel 102"), std::string::npos);
    EXPECT_NE(prot.find("GEM: Jahr 2025, 2 Gebiet(e), 1 BG, 2 GG, 100 AG, &Sigma; = 164.00"), std::string::npos);
}

TEST_F(Gebiet, GroupsAddUpToThePopulation) {
    // Class 0 of the men now has 15 - 11.1 = 3.9 left. Without these 5 the residual of -1.1 would
    // be set to 0 and the groups would add up to more than the population.
    GEM[0][0][0][20] = 5;  // no residual below 0
    rechne();
    for (int g = 0; g < 2; ++g) {
        for (int c = 0; c < 3; ++c) {
            // ZPP2 and ZPP3 are left out because they split ZPP1a and ZPP1b and would count the
            // partners twice.
            double s = b.ZPE[0][g][c] + b.ZPP1a[0][g][c] + b.ZPP1b[0][g][c] + b.ZPN[0][g][c] + b.ZPV[0][g][c] +
                       b.ZP1[0][g][c] + b.ZPM2[0][g][c] + b.ZPM3[0][g][c] + b.ZPM4[0][g][c] + b.ZPM5[0][g][c];
            // Children are below the young limit, so they belong to class 0 in full.
            if (c == 0) s += summe(b.ZPK[0][g]);
            EXPECT_NEAR(s, b.B1agg[0][g][c], 1e-9) << g << " " << c;
            EXPECT_GE(b.B2[0][g][c], 0.0);
        }
    }
    EXPECT_NEAR(summe(b.B1agg[0]), 119, 1e-9);
}

// ZPESs takes the magnitude of a negative difference, |5.6 - 7| = 1.4, and the result must not
// depend on how much is logged.
TEST_F(Gebiet, MoreEducatingWomenThanFamiliesAtLevelsZeroAndOne) {
    hh.Q17[0] = 1.25;  // ZFK 5.6 below ZPEZ 7
    D3 ZPE[2], B2[2];
    for (int stufe : {0, 1}) {
        opt.Protokollumfang = stufe;
        // Both levels start from an untouched population, so a difference could come from the
        // level alone.
        D4 gem = GEM;
        prognoseGebiet(b, gem, 2025, 1, 2024, D4{}, 0, ZRHK, ZQ);
        EXPECT_NEAR(b.ZPESs[0], 1.4, 1e-12) << stufe;
        ZPE[stufe] = b.ZPE;
        B2[stufe] = b.B2;
    }
    EXPECT_EQ(ZPE[0], ZPE[1]);
    EXPECT_EQ(B2[0], B2[1]);
    // 1.4 * 0.5 from ZPESs, 0.5 lone mothers and 3 women with a partner.
    EXPECT_NEAR(ZPE[0][0][1][1], 0.7 + 0.5 + 3, 1e-12);
}

// A zero divisor is replaced by 1, so ZFK becomes 7 / 1 = 7 and no infinity or NaN spreads to
// later steps. Shares of an empty SH2i come out as 0.
TEST_F(Gebiet, ZeroQuotasDivideThroughTheReplacement) {
    hh.Q17[0] = 0;
    hh.Q18[0] = 0;
    hh.SH2i[0] = {0, 0, 0, 0, 0, 0, 0, 0};
    rechne();
    for (double v : {b.ZFK[0], b.ZH2[0], b.ZPESs[0]}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_DOUBLE_EQ(b.ZFK[0], 7);
    for (double v : b.QSH2i) EXPECT_EQ(v, 0.0);
}

// Each option changes the population before the forecast uses it: a factor of 1.5 turns 20 women
// into 30, a number is subtracted, and a rate removes its share. The rates take 10 * 0.5 + 20 * 1
// = 25 persons, the sum on the page.
TEST_F(Gebiet, ResidenceFactorAndSpecialGroups) {
    struct Fall {
        const char* name;
        int lfwbb, dsg;
        double m40, m70, w35, w70;
        const char* zeile;
    } faelle[] = {
        {"residence factor", 1, 0, 30, 10, 30, 20, "[hh_SWBB] = 10.00"},
        {"special groups as numbers", 0, 1, 0, 10, 20, 20, "Korrektur negative GEM 101 1 1 40 = -10"},
        {"special groups as rates", 0, 2, 30, 5, 20, 0, "Summe demographische Sondergruppen 25.00"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        opt.LFWBB = f.lfwbb;
        opt.DSG = f.dsg;
        hh.FWBB.clear();
        dimensioniere(hh.FWBB, 2, 1, 2, 100, 1.0);
        // Present in all three cases; w35 staying at 20 in the other two shows that LFWBB 0
        // ignores it.
        hh.FWBB[0][0][1][35] = 1.5;
        D4 hdsg;
        dimensioniere(hdsg, 2, 1, 2, 100, 0.0);
        if (f.dsg == 1) {
            // 30 - 40 = -10 is set to 0 and reported with the uncorrected value.
            hdsg[0][0][0][40] = 40;
            hdsg[1][0][0][40] = 80;  // inactive area: not applied, no warning
        } else {
            hdsg[0][0][0][70] = 0.5;
            hdsg[0][0][1][70] = 1;  // empties the cell without a warning
        }
        D4 gem = GEM;
        // hauptSeite closes the page, so each case opens an empty one and searches its own output
        // alone.
        hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
        prognoseGebiet(b, gem, 2025, 1, 2024, hdsg, 2025, ZRHK, ZQ);
        EXPECT_DOUBLE_EQ(b.B1[0][0][40], f.m40);
        EXPECT_DOUBLE_EQ(b.B1[0][0][70], f.m70);
        EXPECT_DOUBLE_EQ(b.B1[0][1][35], f.w35);
        EXPECT_DOUBLE_EQ(b.B1[0][1][70], f.w70);
        std::string prot = hauptSeite();
        EXPECT_NE(prot.find(f.zeile), std::string::npos) << prot;
        EXPECT_EQ(prot.find("Korrektur negative GEM 102"), std::string::npos);
        EXPECT_EQ(prot.find("Korrektur negative GEM 101 2 2 70"), std::string::npos);
    }
}

// An empty mapping with an empty population must end normally, with zero extents on the page
// although NBG is still 1.
TEST_F(Gebiet, NoAreaGivesEmptyExtents) {
    G2T = std::make_unique<GebietTypTabelle>("");
    D4 leer;
    prognoseGebiet(b, leer, 2025, 1, 2024, D4{}, 0, ZRHK, ZQ);
    EXPECT_TRUE(b.B2.empty());
    EXPECT_NE(hauptSeite().find("GEM: Jahr 2025, 0 Gebiet(e), 0 BG, 0 GG, 0 AG, &Sigma; = 0.00"), std::string::npos);
}

TEST_F(Gebiet, FaultyHdoLines) {
    std::string typ1;
    // Type 1 may have 59 rows, so the row added in the table is the first one refused.
    for (int i = 0; i < 59; ++i) typ1 += "1;2;0;0;0;0\n";
    struct Fall {
        // A std::string, because some cases hold NUL bytes; those are built with an explicit
        // length, or the text would end at the first NUL.
        std::string text;
        const char* meldung;
    } faelle[] = {
        {"#k\n1;2;1;1;1;1\n0;2;1;1;1;1\n", "Quoten/hdo.csv Zeile 3: Typ 0 nicht im Bereich 1 .. 1"},
        {"2;2;1;1;1;1\n", "Quoten/hdo.csv Zeile 1: Typ 2 nicht im Bereich 1 .. 1"},
        {typ1 + "1;2;0;0;0;0\n", "Quoten/hdo.csv Zeile 60: mehr als 59 Zeilen f\xc3\xbcr Typ 1"},
        {"1;2;1;x;1;1\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen: \"1;2;1;x;1;1\""},
        {"1;2;1;1;1\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen"},
        {"1;2;1;1;1;1;7\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen"},
        {"1;2;1;-1;1;1\n", "Quoten/hdo.csv Zeile 1: negative Anzahl"},
        {std::string("1;2;1;1;1;1\n1;2;1;1;1;1\0xyz\n", 28),
         "Quoten/hdo.csv Zeile 2: NUL-Byte in der Zeile: \"1;2;1;1;1;1\""},
        // The line quoted with its invisible bytes written out.
        {"1;2;1;1;1;1\xc2\xa0\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen: \"1;2;1;1;1;1\\u00a0\""},
        {"1;2;1;1;1;\xef\xbb\xbf" "1\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen: \"1;2;1;1;1;\\ufeff1\""},
        {"1;2;1;\x1b;1;1\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen: \"1;2;1;\\x1b;1;1\""},
        {"1;2;1;\"1\";1;1\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen: \"1;2;1;\"\"1\"\";1;1\""},
        {"1;2;1;\xff;1;1\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen: \"1;2;1;\\xff;1;1\""},
        {"1;2;1;1;1;1;\r\n", "Quoten/hdo.csv Zeile 1: erwartet sechs ganze Zahlen: \"1;2;1;1;1;1;\""},
        {"0;2;1;1;1;1\n", "Quoten/hdo.csv Zeile 1: Typ 0 nicht im Bereich 1 .. 1: \"0;2;1;1;1;1\""},
        // A file without a data line would leave every area out.
        {"", "Quoten/hdo.csv ohne Datenzeile (leer oder nur Kommentare)"},
        {"#Z02: 20231231\n#Typ;HDO-Nummer\n\n", "Quoten/hdo.csv ohne Datenzeile (leer oder nur Kommentare)"},
        {std::string("\xFF\xFE" "1\0;\0", 6), "Quoten/hdo.csv Zeile 1: UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8"},
        {std::string("\xFE\xFF\0" "1\0;", 6), "Quoten/hdo.csv Zeile 1: UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.meldung);
        hdo(f.text);
        I3 t;
        try {
            leseHdoTabelle(t);
            // Reached only when the faulty text was accepted without an exception.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(f.meldung), std::string::npos) << e.what();
        }
    }
}

// Rows are counted per type, so the row of type 3 lands at index 0 of its own block although two
// rows of type 1 come before it. A quoted "#banner" line is still a comment, and blank lines are
// skipped.
TEST_F(Gebiet, HdoRowsRestartWithEachType) {
    G2T->hinzufuegen(103, 3);
    // Resizing keeps old cells, so the fields are emptied first and the quotas and marks from
    // SetUp do not survive.
    hh = HhFelder{};
    dimensioniereFelder(hh, 3, 3, false);
    hdo("\"#banner\"\n#Typ\n1;2;1;0;0;0\n1;2;2;0;0;0\n3;2;5;6;7;8\n\n");
    I3 t;
    leseHdoTabelle(t);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0][1][0], 2);
    EXPECT_EQ(t[2][0], (I1{5, 6, 7, 8}));
    EXPECT_EQ(hh.typVorhanden, (I1{1, 0, 1}));
    // An area is present when its type has rows: 101 through type 1 and 103 through type 3, while
    // 102 has no type.
    markiereGebiete();
    EXPECT_EQ(hh.gebietVorhanden, (I1{1, 0, 1}));
}

// The text of a small hdo.csv with the line end given in place of LF; its
// first data line (line 3) with the blanks given after it.
std::string hdoMit(const char* ende, const std::string& blanks = "") {
    std::string t;
    // The text is written once with LF, and each LF is swapped for the line end wanted, which may
    // be two characters long.
    for (char c : "\"#banner\"\n#Typ\n1;2;1;0;0;0" + blanks + "\n3;2;5;6;7;8\n\n")
        t += c == '\n' ? std::string(ende) : std::string(1, c);
    return t;
}

// A byte-order mark is skipped (the head stays comments); CR LF and a lone
// CR read as LF. A line of 1022 characters and its line end reads with
// every line end, one character more is refused.
TEST_F(Gebiet, HdoMarksLineEndsAndLineLimit) {
    G2T->hinzufuegen(103, 3);
    // The data line has 11 characters, and 11 + 1011 blanks make exactly 1022.
    const std::string mark = "\xef\xbb\xbf", lang(1011, ' ');
    const struct {
        const char* name;
        std::string text;
        const char* meldung;
    } faelle[] = {
        {"mark, LF", mark + hdoMit("\n"), nullptr},
        {"CR LF", hdoMit("\r\n"), nullptr},
        {"mark, CR LF", mark + hdoMit("\r\n"), nullptr},
        {"CR", hdoMit("\r"), nullptr},
        {"1022, LF", hdoMit("\n", lang), nullptr},
        {"1022, CR LF", hdoMit("\r\n", lang), nullptr},
        {"1022, CR", hdoMit("\r", lang), nullptr},
        {"1023, LF", hdoMit("\n", lang + " "), "Quoten/hdo.csv Zeile 3: Zeile l\xc3\xa4nger als 1023 Zeichen"},
        {"1023, CR LF", hdoMit("\r\n", lang + " "), "Quoten/hdo.csv Zeile 3: Zeile l\xc3\xa4nger als 1023 Zeichen"},
        {"1023, CR", hdoMit("\r", lang + " "), "Quoten/hdo.csv Zeile 3: Zeile l\xc3\xa4nger als 1023 Zeichen"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Without the reset typVorhanden would keep the marks of the previous case.
        hh = HhFelder{};
        dimensioniereFelder(hh, 3, 3, false);
        hdo(f.text);
        I3 t;
        try {
            leseHdoTabelle(t);
            // Getting here without an exception is right only for the cases that expect no
            // message.
            EXPECT_EQ(f.meldung, nullptr);
        } catch (const std::runtime_error& e) {
            // Searching from position 0 alone tests that the message starts with the text. The "-"
            // stands in for a null message, so an unexpected exception fails the check.
            EXPECT_EQ(std::string(e.what()).rfind(f.meldung ? f.meldung : "-", 0), 0u) << e.what();
            // After an error the table is not filled as expected, so the cell checks are skipped.
            continue;
        }
        EXPECT_EQ(t[0][0], (I1{1, 0, 0, 0}));
        EXPECT_EQ(t[2][0], (I1{5, 6, 7, 8}));
        EXPECT_EQ(hh.typVorhanden, (I1{1, 0, 1}));
    }
}

}  // namespace
