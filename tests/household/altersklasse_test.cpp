/*
 * Checks the age class schemes, the resizing and summing of nested vectors, and the extents that
 * the household field catalogue gets for given numbers of types and areas. The schemes are shared
 * objects whose young and old limits are moved by setzeAltersgrenzen, so the first test puts 35
 * and 65 back before it ends. The other tests work on local objects.
 */
#include <gtest/gtest.h>

#include "household/altersklasse.h"
#include "household/hhfelder.h"

namespace {

TEST(Altersklasse, SchemeCases) {
    // With 35 and 65 akJungAlt has the classes 0 to 34, 35 to 64 and 65 to 999; 1000 lies outside.
    setzeAltersgrenzen(35, 65);
    struct Fall {
        const Altersklasse* k;
        int alter;
        int klasse;  // -1: none
    };
    const Fall faelle[] = {
        {&akJungAlt, 34, 0}, {&akJungAlt, 35, 1}, {&akJungAlt, 64, 1}, {&akJungAlt, 65, 2},
        {&akJungAlt, 999, 2}, {&akJungAlt, 1000, -1}, {&akJungAlt, -1, -1}, {&akJung, 34, 0},
        {&akJung, 35, 1}, {&akAlt, 65, 1}, {&ak15plus, 14, -1}, {&ak15plus, 15, 0},
        {&ak15plus, 99, 84}, {&ak15plus, 120, 84}, {&ak15bis17, 18, -1}, {&ak15bis17, 17, 2},
        {&ak1bis5plus, 9, 4}, {&ak0bis17, -1, -1}, {&akLaufnummer, 19, 1}, {&akLaufnummer, 20, -1},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.alter);
        // No case expects class 77, so an index that reports true without writing k is caught.
        unsigned k = 77;
        bool hat = f.k->index(f.alter, &k);
        EXPECT_EQ(hat, f.klasse >= 0);
        if (hat) {
            EXPECT_EQ(static_cast<int>(k), f.klasse);
        }
    }
    // A single bound spans no interval, so even the bound itself has no class; the target may be
    // null here.
    EXPECT_FALSE(LueckAltersklasse({5}).index(5, nullptr));

    struct Form {
        const Altersklasse* k;
        int anzahl, von0, bis0;
        bool einwertig;
    };
    const Form formen[] = {
        {&akLaufnummer, 2, 0, 9, false}, {&ak0bis17, 18, 0, 0, true}, {&ak15bis44, 30, 15, 15, true},
        {&ak0plus, 100, 0, 0, true},     {&akJungAlt, 3, 0, 34, false}, {&ak1bis2, 2, 1, 1, true},
        {&ak1bis8, 8, 1, 1, true},       {&ak1bis7, 7, 1, 1, true},
    };
    for (const Form& f : formen) {
        EXPECT_EQ(f.k->anzahl(), f.anzahl);
        EXPECT_EQ(f.k->von(0), f.von0);
        EXPECT_EQ(f.k->bis(0), f.bis0);
        EXPECT_EQ(f.k->einwertig(), f.einwertig);
    }
    EXPECT_EQ(akJungAlt.bis(2), 999);

    setzeAltersgrenzen(30, 60);
    EXPECT_EQ(akJungAlt.grenzen, (std::vector<int>{0, 30, 60, 1000}));
    EXPECT_EQ(akJung.grenzen, (std::vector<int>{0, 30, 1000}));
    EXPECT_EQ(akAlt.grenzen, (std::vector<int>{0, 60, 1000}));
    setzeAltersgrenzen(35, 65);
}

TEST(Altersklasse, ResizeKeepsValues) {
    I2 a;
    dimensioniere(a, 2, 2, 0);
    a[1][1] = 7;
    // Growing keeps the four old cells, the 7 among them, and puts -1 into the new ones alone.
    dimensioniere(a, 3, 4, -1);
    EXPECT_EQ(a, (I2{{0, 0, -1, -1}, {0, 7, -1, -1}, {-1, -1, -1, -1}}));
    // Shrinking keeps the cell that still fits, so the fill value 5 appears nowhere.
    dimensioniere(a, 1, 1, 5);
    EXPECT_EQ(a, (I2{{0}}));
    D5 d;
    dimensioniere(d, 1, 2, 1, 2, 3, 1.0);
    d[0][1][0][1][2] = 2.5;
    // Only the innermost extent grows, from 3 to 4: 2.5 stays at index 2 and index 3 gets the new
    // fill value 0.
    dimensioniere(d, 1, 2, 1, 2, 4, 0);
    EXPECT_EQ(d[0][1][0][1], (D1{1.0, 1.0, 2.5, 0.0}));
    I4 v;
    // An extent of -1 acts as 0: two outer elements exist, both empty.
    dimensioniere(v, 2, -1, 3, 3, 0);
    EXPECT_EQ(v, (I4{{}, {}}));
}

TEST(Altersklasse, Sums) {
    EXPECT_EQ(summe(I1{}), 0);
    EXPECT_EQ(summe(I1{1, -2, 5}), 4);
    EXPECT_EQ(summe(I2{{1, 2}, {}, {3}}), 6);
    EXPECT_DOUBLE_EQ(summe(D2{{0.5}, {0.25, 1}}), 1.75);
    EXPECT_DOUBLE_EQ(summe(D1{}), 0.0);
}

TEST(Altersklasse, CatalogueShapes) {
    HhFelder f;
    dimensioniereFelder(f, 3, 40, false);
    ASSERT_EQ(f.SP.size(), 3u);
    EXPECT_EQ(f.SP[2].size(), 2u);
    EXPECT_EQ(f.SP[2][1].size(), 3u);
    ASSERT_EQ(f.SH2i.size(), 40u);
    EXPECT_EQ(f.SH2i[39].size(), 8u);
    EXPECT_EQ(f.QK[0].size(), 18u);
    EXPECT_EQ(f.QK[0][17].size(), 85u);
    EXPECT_EQ(f.Q5[2][1].size(), 2u);
    EXPECT_EQ(f.SPPgg[0][1][2][1].size(), 3u);
    EXPECT_EQ(f.SPV4H4[0][1][2].size(), 5u);
    EXPECT_EQ(f.gebietVorhanden.size(), 40u);
    EXPECT_EQ(f.SPKV.size(), 40u);  // per area entry
    EXPECT_EQ(f.SPEA.size(), 3u);
    EXPECT_TRUE(f.hauptwohnsitzler.empty());
    EXPECT_TRUE(f.FWBB.empty());
    // The last argument turns on the resident counts by area, which stayed empty above.
    dimensioniereFelder(f, 3, 40, true);
    EXPECT_EQ(f.nebenwohnsitzler[39][1][1].size(), 100u);
}

}  // namespace
