// Households from person records: classification of small households with the
// sums they add, and the grouping of a record group into households.
#include <functional>
#include <map>

#include "../records/satzfixture.h"
#include "hhfixture.h"
#include "household/hhfelder.h"
#include "household/hhhaushalt.h"
#include "household/hhklass.h"
#include "household/hhquotenrechnung.h"

namespace {

using satzfixture::Felder;

// A member record (with its line end): area 101, main residence, W04 1,
// KERNS 1, P03 1, then the fields given.
std::string person(Felder werte) {
    // Records are built by field name, so a test states just the fields it cares about. The area
    // comes from R02, where 1010000 leads to area 101.
    std::string s = satzfixture::satz(dstSatzLayout, kDstSatzFelder,
                                      {{"R01", "1"}, {"R02", "1010000"}, {"W01", "1"}, {"W04", "1"}, {"KERNS", "1"},
                                       {"P03", "1"}, {"R02U2", "0"}, {"HHNR", "1"}, {"DS350", "E"}});
    for (const auto& [name, wert] : werte) {
        // The field is formatted alone in a record of its own, and only its own columns are copied
        // over, so the defaults around it stay as they are. Positions count from 1, hence the - 1.
        std::string t = satzfixture::satz(dstSatzLayout, kDstSatzFelder, {{name, wert}});
        const SatzFeld& f = dstFeld(name);
        s.replace(f.position - 1, f.length, t, f.position - 1, f.length);
    }
    return s + "\n";
}

// Every household sum with its total.
std::map<std::string, long> summen() {
    // Reduces each field to one total by name, so that a case can list all sums a household adds.
    std::map<std::string, long> m;
    auto total = [](const auto& a) {
        long t = 0;
        // The fields have different depths, so the lambda descends until it meets an int. It takes
        // itself as an argument because a lambda cannot call itself by name.
        auto add = [&t](auto&& self, const auto& v) -> void {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int>) t += v;
            else
                for (const auto& x : v) self(self, x);
        };
        add(add, a);
        return t;
    };
// The field name becomes the key of the map, so a case must spell it exactly as in hh.
#define SUMME(x) m[#x] = total(hh.x)
    SUMME(SPEA); SUMME(SPEAB); SUMME(SH2); SUMME(SPPwg); SUMME(SH4); SUMME(SPV4S); SUMME(SPM); SUMME(SPM2);
    SUMME(SPM3); SUMME(SPM4); SUMME(SPM5); SUMME(SH5); SUMME(SP50); SUMME(SH50); SUMME(SPKV); SUMME(SPKH2);
    SUMME(SPM2H2); SUMME(SPM3H3); SUMME(SPM4H4); SUMME(SPM5H5); SUMME(SPKZi_Ew); SUMME(SPEZw); SUMME(SPEAZw);
    SUMME(SGw); SUMME(SPPw); SUMME(SPP2w); SUMME(SH2i); SUMME(SP); SUMME(SPK); SUMME(SPKZi_Ewj); SUMME(SPEPZm);
    SUMME(SPPm); SUMME(SPES); SUMME(SPA); SUMME(SPN); SUMME(SPN2); SUMME(SPN3); SUMME(SPN4); SUMME(SPV);
    SUMME(SPV2); SUMME(SPV3); SUMME(SPV4); SUMME(SP1); SUMME(SPOB); SUMME(SPNg); SUMME(SPVg); SUMME(SPEH2);
    SUMME(SPPH3); SUMME(SPP2H2); SUMME(SPN2H2); SUMME(SPN3H3); SUMME(SPN4H4); SUMME(SPV2H2); SUMME(SPV3H3);
    SUMME(SPV4H4); SUMME(SPPgg);
#undef SUMME
    // Dropping zeros keeps the expected maps short. A sum that should have stayed 0 still fails
    // the comparison, as its entry is then one too many.
    std::erase_if(m, [](const auto& e) { return e.second == 0; });
    return m;
}

class HhHaushalt : public hhtest::HhTest {
protected:
    // The limits are set both in the options and in the shared age schemes, and the two must
    // agree. The fields take their extents from the mapping, so they are sized after the last
    // hinzufuegen.
    void SetUp() override {
        HhTest::SetUp();
        opt.Jung = 35;
        opt.Alt = 65;
        setzeAltersgrenzen(35, 65);
        G2T = std::make_unique<GebietTypTabelle>("3");
        G2T->hinzufuegen(101, 1);
        G2T->hinzufuegen(102, 2);
        // Type 0 gives an area without a type: its households are classified but add nothing.
        G2T->hinzufuegen(103, 0);
        dimensioniereFelder(hh, G2T->maxTyp(), G2T->anzahl(), true);
        hhResetSatzState();
    }
    void TearDown() override {
        // Zero extents drop all counts; hh is global and would carry them into the next test.
        dimensioniereFelder(hh, 0, 0, true);
        HhTest::TearDown();
    }
};

// One household with everything expected of it. In all cases pdo is the first digit of pdom, the
// finer code.
struct Fall {
    const char* name;
    std::vector<std::string> mitglieder;
    // One entry per member, in the order of mitglieder.
    std::vector<int> pdo, pdom;
    // The last four are ages, with -1 where the household has no such person: the couple aged 50
    // and 52 gives hpwa 50 and hpma 52, and two women as partners fill hpwa alone, with 40.
    int hdo, hhw, hk, hp, hn, hv, hpwa, hpma, he1a, he3a;
    // Expected from klassifiziereHaushalt, not from the separate call of klassifiziere before it.
    unsigned long warnungen;
    std::map<std::string, long> summen;
    // Checks of single cells, which show that a sum went to the right place and not just that its
    // total is right; may be null.
    std::function<void()> zellen;
};

// Each household is classified twice, first alone to read the codes, then through
// klassifiziereHaushalt, which adds the sums. An example of a cell: the mother aged 50 with a
// child aged 8 is counted in SPKZi_Ewj[0][8][35], because the mothers' ages start at 15 and 50 -
// 15 = 35.
TEST_F(HhHaushalt, ClassificationAndSums) {
    const std::vector<Fall> faelle = {
        {"one person aged 70",
         {person({{"P02", "2"}, {"A01", "70"}, {"A06", "1"}, {"A03", "1"}})},
         {6}, {60}, 1, 1, 0, 0, 0, 0, -1, -1, -1, -1, 0,
         {{"SP1", 1}, {"SPOB", 1}, {"SPA", 1}, {"SGw", 1}},
         [] { EXPECT_EQ(hh.SP1[0][1][2], 1); EXPECT_EQ(hh.SGw[0][2], 1); }},
        {"couple without child",
         {person({{"P02", "2"}, {"A01", "50"}, {"HPAAR", "1"}, {"A06", "2"}}),
          person({{"P02", "1"}, {"A01", "52"}, {"HPAAR", "1"}, {"A06", "2"}})},
         {3, 3}, {30, 30}, 3, 0, 0, 2, 0, 0, 50, 52, -1, -1, 0,
         {{"SGw", 1}, {"SPPwg", 1}, {"SPPw", 1}, {"SPPH3", 2}, {"SPPm", 1}},
         [] { EXPECT_EQ(hh.SPPm[0][1][1], 1); EXPECT_EQ(hh.SPPH3[0][0][1][1], 1); }},
        {"lone mother and child",
         {person({{"P02", "2"}, {"A01", "30"}, {"A07", "1"}, {"HELT", "1"}, {"HPAAR", "3"}, {"A03", "1"}, {"A06", "2"}}),
          person({{"P02", "1"}, {"A01", "8"}, {"HNACH", "1"}, {"A06", "2"}})},
         {2, 1}, {21, 12}, 2, 0, 1, 0, 0, 0, -1, -1, -1, -1, 0,
         {{"SPEZw", 1}, {"SPEA", 1}, {"SPEAB", 1}, {"SPEAZw", 1}, {"SH2", 1}, {"SH2i", 1}, {"SPEH2", 1}, {"SPK", 1},
          {"SPKH2", 1}},
         [] { EXPECT_EQ(hh.SPK[0][0][8], 1); EXPECT_EQ(hh.SH2i[0][0], 1); EXPECT_EQ(hh.SPKH2[0][1], 1); }},
        {"couple with child, father through his partner",
         {person({{"P02", "2"}, {"A01", "32"}, {"A07", "1"}, {"HELT", "1"}, {"HPAAR", "1"}, {"A03", "1"}, {"A06", "3"}}),
          person({{"P02", "1"}, {"A01", "35"}, {"HPAAR", "1"}, {"A06", "3"}}),
          person({{"P02", "2"}, {"A01", "8"}, {"HNACH", "1"}, {"A06", "3"}})},
         {2, 2, 1}, {21, 21, 12}, 2, 0, 1, 2, 0, 0, 32, 35, -1, -1, 0,
         {{"SPEZw", 1}, {"SPEPZm", 1}, {"SH2", 1}, {"SH2i", 1}, {"SPEH2", 2}, {"SPK", 1}, {"SPKH2", 1}},
         [] { EXPECT_EQ(hh.SPEPZm[0][1][0], 1); EXPECT_EQ(hh.SPKH2[0][2], 1); }},
        {"youth with KERNS 2 is a descendant, mother an ancestor",
         {person({{"P02", "2"}, {"A01", "50"}, {"HELT", "1"}, {"HPAAR", "3"}, {"A03", "1"}, {"A06", "2"}}),
          person({{"P02", "1"}, {"A01", "17"}, {"KERNS", "2"}, {"HNACH", "3"}, {"A06", "2"}})},
         {5, 4}, {50, 40}, 4, 0, 0, 0, 1, 1, -1, -1, -1, -1, 0,
         {{"SGw", 1}, {"SPA", 2}, {"SPVg", 1}, {"SPV", 1}, {"SPV4", 1}, {"SPV4H4", 1}, {"SPV4S", 1}, {"SH4", 1},
          {"SP", 1}, {"SPNg", 1}, {"SPN", 1}, {"SPN4", 1}, {"SPN4H4", 1}},
         [] { EXPECT_EQ(hh.SP[0][0][2], 1); EXPECT_EQ(hh.SPN4H4[0][0][0][1], 1); }},
        {"one partner only: undecided type",
         {person({{"P02", "2"}, {"A01", "40"}, {"HPAAR", "1"}, {"A06", "2"}}),
          person({{"P02", "1"}, {"A01", "45"}, {"A06", "2"}})},
         {3, 7}, {30, 70}, 0, 0, 0, 1, 0, 0, 40, -1, -1, -1, 2,
         {{"SGw", 1}, {"SPPwg", 1}, {"SPPw", 1}, {"SPPH3", 1}, {"SPA", 1}, {"SPOB", 1}, {"SPM", 1}},
         nullptr},
        {"two women with P03 8",
         {person({{"P02", "2"}, {"A01", "30"}, {"HPAAR", "2"}, {"P03", "8"}, {"A06", "2"}}),
          person({{"P02", "2"}, {"A01", "40"}, {"HPAAR", "2"}, {"P03", "8"}, {"A06", "2"}})},
         {3, 3}, {30, 30}, 3, 0, 0, 2, 0, 0, 40, -1, -1, -1, 0,
         {{"SGw", 2}, {"SPPH3", 2}, {"SPPgg", 2}},
         [] { EXPECT_EQ(hh.SPPgg[0][1][0][1][1], 1); EXPECT_EQ(hh.SPPgg[0][1][1][1][1], 1); }},
        {"P02 3 counts as male, warned in three passes",
         {person({{"P02", "3"}, {"A01", "40"}, {"A06", "1"}})},
         {6}, {60}, 1, 1, 0, 0, 0, 0, -1, -1, -1, -1, 3,
         {{"SP1", 1}, {"SPOB", 1}, {"SPA", 1}},
         [] { EXPECT_EQ(hh.SP1[0][0][1], 1); }},
        {"six flatmates",
         {person({{"P02", "1"}, {"A01", "20"}, {"A06", "6"}, {"A03", "1"}}), person({{"P02", "1"}, {"A01", "21"}, {"A06", "6"}}),
          person({{"P02", "1"}, {"A01", "22"}, {"A06", "6"}}), person({{"P02", "1"}, {"A01", "23"}, {"A06", "6"}}),
          person({{"P02", "1"}, {"A01", "24"}, {"A06", "6"}}), person({{"P02", "1"}, {"A01", "25"}, {"A06", "6"}})},
         {7, 7, 7, 7, 7, 7}, {70, 70, 70, 70, 70, 70}, 5, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0,
         {{"SPA", 6}, {"SPOB", 6}, {"SPM", 6}, {"SPM5", 6}, {"SPM5H5", 6}, {"SH5", 1}, {"SP50", 6}, {"SH50", 1}},
         [] { EXPECT_EQ(hh.SPM5H5[0][4], 6); }},
        {"child of a mother aged 50",
         {person({{"P02", "2"}, {"A01", "50"}, {"A07", "1"}, {"HELT", "1"}, {"HPAAR", "3"}, {"HZUO", "1 "}, {"A06", "2"}}),
          person({{"P02", "1"}, {"A01", "8"}, {"KERNS", "5"}, {"HNACH", "1"}, {"HZUO", "1 "}, {"A06", "2"}})},
         {2, 1}, {21, 11}, 2, 0, 1, 0, 0, 0, -1, -1, 50, -1, 0,
         {{"SPEZw", 1}, {"SPEA", 1}, {"SPEAZw", 1}, {"SPEH2", 1}, {"SPK", 1}, {"SPKH2", 1}, {"SPKZi_Ewj", 1}},
         [] { EXPECT_EQ(hh.SPKZi_Ewj[0][8][35], 1); }},
        {"grandmother raising a child: PDOM 22",
         {person({{"P02", "2"}, {"A01", "62"}, {"A07", "1"}, {"HVOR", "1"}, {"HZUO", "3C"}, {"A06", "2"}}),
          person({{"P02", "2"}, {"A01", "8"}, {"HNACH", "3"}, {"A06", "2"}})},
         {2, 1}, {22, 12}, 2, 0, 1, 0, 0, 0, -1, -1, -1, -1, 0,
         {{"SPEH2", 1}, {"SPES", 1}, {"SPK", 1}, {"SPKH2", 1}},
         [] { EXPECT_EQ(hh.SPES[0][1][1], 1); }},
        {"area without a type: classified, no sums",
         {person({{"R02", "1030000"}, {"P02", "1"}, {"A01", "40"}, {"A06", "1"}})},
         {6}, {60}, 1, 1, 0, 0, 0, 0, -1, -1, -1, -1, 1,
         {},
         [] { EXPECT_EQ(hh.typVorhanden, (I1{0, 0})); }},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // Resizing keeps existing cells, so the fields go to zero extents first; otherwise the
        // sums of the previous household would still be in them.
        dimensioniereFelder(hh, 0, 0, true);
        dimensioniereFelder(hh, G2T->maxTyp(), G2T->anzahl(), true);
        HhKlassen k = klassifiziere(f.mitglieder);
        EXPECT_EQ(k.pdo, f.pdo);
        EXPECT_EQ(k.pdom, f.pdom);
        const HhWerte& w = k.werte;
        EXPECT_EQ((std::vector<int>{k.hdo, w.hhw, w.hk, w.hp, w.hn, w.hv, w.hpwa, w.hpma, w.he1a, w.he3a}),
                  (std::vector<int>{f.hdo, f.hhw, f.hk, f.hp, f.hn, f.hv, f.hpwa, f.hpma, f.he1a, f.he3a}));
        // Taken after the first classification, so the warnings of that call are not counted.
        const unsigned long vorher = hhMeldungsZahl();
        // The cases are const, so the call gets a copy it can write to.
        std::vector<std::string> haushalt = f.mitglieder;
        int haushalte = 0;
        // Without dump files the household is just classified and summed.
        klassifiziereHaushalt(haushalt, &haushalte, MicroDateien{});
        EXPECT_EQ(haushalte, 1);
        // The passes that classify and the one that adds warn alike (P02: passes 1, 2 and the sums).
        EXPECT_EQ(hhMeldungsZahl() - vorher, f.warnungen);
        EXPECT_EQ(summen(), f.summen);
        if (f.zellen) f.zellen();
    }
}

// A06 gives the household size as 2, which fits neither 3 nor 12 members. Each member is warned
// about until ten warnings are reached, so 3 members give 3 and 12 give 10.
TEST_F(HhHaushalt, A06WarningsAtMostTenPerHousehold) {
    for (auto [n, warnungen] : {std::pair{3, 3ul}, std::pair{12, 10ul}}) {
        std::vector<std::string> h(static_cast<std::size_t>(n), person({{"P02", "1"}, {"A01", "30"}, {"A06", "2"}}));
        const unsigned long vorher = hhMeldungsZahl();
        klassifiziere(h);
        EXPECT_EQ(hhMeldungsZahl() - vorher, warnungen) << n;
    }
}

// Lines of a dump written to a temporary file.
std::vector<std::string> zeilen(std::FILE* f) {
    // The dump was written through the same stream, whose position is at its end.
    std::rewind(f);
    std::vector<std::string> z;
    // Longer than any line expected here; fgets would split a longer one in two. The line end
    // stays part of the text.
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f)) z.emplace_back(buf);
    return z;
}

// A group arrives unsorted and with records that belong to no household. The test follows each
// record to its place: sorted by HHNR and RN1, kept out or classified, counted as a resident, and
// written to the three dumps.
TEST_F(HhHaushalt, GroupIntoHouseholds) {
    // With this value all three dumps are written.
    opt.AusgabeMicroMerkmale = 7;
    MicroDateien d{std::tmpfile(), std::tmpfile(), std::tmpfile()};
    // HHNR 7, 5, 7: sorted first, so household 5 and household 7 with two members;
    // KERNS "0", W04 9 and an unmapped area lie between the members of 7.
    std::vector<std::string> gruppe = {
        person({{"HHNR", "7"}, {"RN1", "2"}, {"P02", "2"}, {"A01", "30"}, {"A06", "2"}, {"HPAAR", "1"}}),
        person({{"HHNR", "5"}, {"RN1", "1"}, {"P02", "1"}, {"A01", "105"}, {"A06", "1"}, {"P05", "3"}}),
        person({{"HHNR", "7"}, {"RN1", "4"}, {"P02", "1"}, {"A01", "33"}, {"A06", "2"}, {"HPAAR", "1"}}),
        person({{"HHNR", "7"}, {"RN1", "3"}, {"KERNS", "0"}, {"P02", "2"}, {"A01", "20"}, {"W01", "2"}}),
        person({{"HHNR", "7"}, {"RN1", "3"}, {"W04", "9"}, {"P02", "2"}, {"A01", "21"}}),
        person({{"HHNR", "7"}, {"RN1", "3"}, {"R02", "9990000"}, {"P02", "2"}, {"A01", "22"}}),
        person({{"HHNR", "7"}, {"RN1", "5"}, {"P02", "4"}, {"A01", "40"}, {"KERNS", "0"}}),
    };
    int gruppen = 0, haushalte = 0;
    const unsigned long vorher = hhMeldungsZahl();
    readHaushalte(gruppe, &gruppen, &haushalte, d);
    EXPECT_EQ(gruppen, 1);
    EXPECT_EQ(haushalte, 2);
    // Both records with KERNS "0" are left out of the households but still counted.
    EXPECT_EQ(anzahlKernsNull, 2);
    EXPECT_EQ(anzahlW04Neun, 1);
    // The unmapped area, and P02 4 kept out of the residents' tally.
    EXPECT_EQ(hhMeldungsZahl() - vorher, 2u);
    // Age 105 is counted in the last age cell, 99.
    EXPECT_EQ(hh.hauptwohnsitzler[0][1][0][99], 1);
    // The woman aged 20 with W01 2 has KERNS "0", so the tally of secondary residents does not
    // depend on membership in a household.
    EXPECT_EQ(hh.nebenwohnsitzler[0][0][1][20], 1);
    EXPECT_EQ(hh.gebietVorhanden, (I1{1, 0, 0}));
    const std::vector<std::string> a = zeilen(d.a);
    // Seven records went in; the one from the unmapped area is not dumped.
    ASSERT_EQ(a.size(), 6u);
    // Household 5 first (HHW 1, PDOM 60); the excluded records of 7 in sort order
    // with zero values; then the couple of 7 (HHW 0, PDOM 30, HP 2, HPWA 30, HPMA 33).
    EXPECT_EQ(a[0].substr(19), std::string("0001") + "1" "60" "00000000" "      " "      " "*\n");
    // Two records with RN1 3 and one with RN1 5 were excluded. They are written before the
    // household they lie in, as that one is complete only after its last member.
    for (int i : {1, 2, 3}) EXPECT_EQ(a[i].substr(19), std::string(i == 3 ? "0005" : "0003") + std::string(23, '0') + "*\n");
    EXPECT_EQ(a[4].substr(19), std::string("0002") + "0" "30" "00020000" "030033" "      " "*\n");
    EXPECT_EQ(a[5].substr(19, 4), "0004");
    const std::vector<std::string> u = zeilen(d.u), c = zeilen(d.c);
    ASSERT_EQ(u.size(), 6u);
    // 350 characters and the line end.
    EXPECT_EQ(u[0].size(), 351u);
    EXPECT_EQ(u[0].substr(267, 2), "61");
    EXPECT_EQ(u[1].substr(267, 2), "00");
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[4].size(), 374u);
    // The combined dump puts the 23 characters of values in front of the closing E of the record,
    // which gives 351 + 23 = 374.
    EXPECT_EQ(c[4].substr(349, 24), a[4].substr(23, 23) + "E");
    // The test opened the files and closes them; a file from tmpfile is removed when it is closed.
    for (std::FILE* f : {d.u, d.a, d.c}) std::fclose(f);
}

TEST_F(HhHaushalt, RecordHelpers) {
    std::string s = person({});
    const SatzFeld& a01 = dstFeld("A01");
    for (auto [wert, text] : {std::pair{7, "007"}, std::pair{1234, "234"}, std::pair{-1, "   "}}) {
        // Numbers are filled with zeros to the field width, a number that is too long keeps its
        // last digits, and a negative one gives blanks.
        setzeSatzFeld(a01, s, wert);
        EXPECT_EQ(s.substr(250, 3), text);
    }
    EXPECT_TRUE(satzFeldGleich(person({{"HZUO", "3C"}}).c_str(), dstFeld("HZUO"), "3C"));
    EXPECT_TRUE(satzFeldGleich(person({{"HZUO", "1 "}}).c_str(), dstFeld("HZUO"), "1 "));
    // The whole width counts, so the blank after the 1 must match and "13" is not taken for "1 ".
    EXPECT_FALSE(satzFeldGleich(person({{"HZUO", "13"}}).c_str(), dstFeld("HZUO"), "1 "));
    int v = 5;
    // 5 lies outside 1 to 2 and is replaced by the last argument.
    pruefeBereich("X", &v, 1, 2, 1);
    EXPECT_EQ(v, 1);
    // A sort order must call equal keys not smaller, or std::sort has undefined behaviour.
    EXPECT_FALSE(hhnrRn1Kleiner(person({{"HHNR", "7"}, {"RN1", "1"}}), person({{"HHNR", "7"}, {"RN1", "1"}})));
    // HHNR decides before RN1, which keeps the members of a household next to each other.
    EXPECT_TRUE(hhnrRn1Kleiner(person({{"HHNR", "5"}, {"RN1", "9"}}), person({{"HHNR", "7"}, {"RN1", "1"}})));
}

}  // namespace

namespace {

// Quotas from sums set by hand, at protocol levels 0 and 3: zero divisors,
// the magnitude rule after the print, a type without households, zqa.csv.
TEST_F(HhHaushalt, QuotasFromSums) {
    // The protocol level may change what is printed but not the quotas, so the same values are
    // expected at both.
    for (int level : {0, 3}) {
        SCOPED_TRACE(level);
        opt.Protokollumfang = level;
        dimensioniereFelder(hh, 0, 0, true);
        dimensioniereFelder(hh, G2T->maxTyp(), G2T->anzahl(), true);
        // Type 1 alone has households; type 2 stays unmarked to show what its quotas become.
        hh.typVorhanden[0] = 1;
        hh.SPK[0][0][16] = 4;  // divisor SP 0: the numerator
        // This sum divides the one below it, so Q10[0][1][0] is 1 / 2. The ages 15 and 16 fall
        // into columns 0 and 1 of Q10.
        hh.SP[0][1][0] = 2;
        hh.SPK[0][1][15] = 1;
        hh.SPKZi_Ewj[0][3][0] = 1;  // k = 3: divisor from ages 15.. of the mothers
        hh.SPKZi_Ew[0][3] = 1;
        std::FILE* zqa = std::tmpfile();
        berechneQuotenAbschnitte(zqa, 20231231);
        EXPECT_EQ(hh.Q10[0][0][0], 1.0);  // -1 replaced, shown as its magnitude
        EXPECT_EQ(hh.Q10[0][0][1], 4.0);
        EXPECT_EQ(hh.Q10[0][1][0], 0.5);
        EXPECT_EQ(hh.QK[0][3][0], 1.0);
        EXPECT_EQ(hh.QK[0][3][1], 0.0);
        // No child aged 4 was counted, so its mothers are spread evenly over the 85 ages.
        EXPECT_DOUBLE_EQ(hh.QK[0][4][7], 1.0 / 85);
        EXPECT_EQ(hh.Q26[0][1][2][1][2], 0.0);
        EXPECT_EQ(hh.Q34[0][1][2], 0.0);
        EXPECT_EQ(hh.Q34[0][1][0], 0.5);
        // A type without households: only Q35, through its replacement 1.
        EXPECT_EQ(hh.Q35, (D1{1, 1}));
        EXPECT_EQ(hh.Q10[1], (D2{{0, 0, 0}, {0, 0, 0}}));
        // The call has to leave the division report switched on and its counters at 0, so that a
        // following phase starts clean.
        EXPECT_EQ(divVerbose, 1);
        EXPECT_EQ(anzahlErsetzt() + anzahlGeteilt(), 0);
        const std::vector<std::string> z = zeilen(zqa);
        std::fclose(zqa);
        // Kinds 1 to 3 of [type][class] for both types, 4 to 6 by sex.
        ASSERT_EQ(z.size(), 2u * 2 + 2 * 2 + 2 * 3 + 2 * 2 * 2 + 2 * 2 * 2 + 2 * 2 * 3);
        // The year is taken from the date 20231231. Then come the kind, the type, the sex, the
        // class and the value, so the third line is the first one of type 2.
        EXPECT_EQ(z[0], "2023;1;1;2;0;1\n");
        EXPECT_EQ(z[2], "2023;1;2;2;0;0\n");
        // Type 2 without households still gets its lines, with the value 0, so the number of lines
        // depends on the extents alone.
        EXPECT_EQ(z.back(), "2023;6;2;2;2;0\n");
    }
}

}  // namespace
