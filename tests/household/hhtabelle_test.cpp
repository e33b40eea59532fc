/*
 * Pins down the exact HTML and q.csv text that the table output of the household phase writes for
 * arrays of one to five dimensions. A test fills a small array, calls protTabelle or dumpQ, and
 * compares the dump stream, the first sub-page and the main page with literal markup. The dump
 * goes through the global qCsvFile, so dumpAn() has to come before the output and dump() after it.
 * The last tests cover dividiere with its counters and warnings, and the single cells and row
 * heads. Any change of markup, even of a space, has to be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "household/hhfelder.h"
#include "hhfixture.h"

namespace {

class HhTabelle : public hhtest::HhTest {
protected:
    // Limits 35 and 65 give the three age classes 0..34, 35..64 and 65..999 that the expected row
    // heads spell out.
    void SetUp() override {
        HhTest::SetUp();
        setzeAltersgrenzen(35, 65);
        gebiete.hinzufuegen(1001, 1);
    }
    void TearDown() override {
        // Some tests call TearDown themselves before the framework does, so the pointer is cleared
        // after closing; otherwise the second run would close the same stream twice.
        if (qCsvFile) std::fclose(qCsvFile);
        qCsvFile = nullptr;
        HhTest::TearDown();
    }
    // The quota phase writes q.csv.
    void dumpAn() {
        quotenPhase = 1;
        // A temporary file stands in for q.csv, so the dump can be read back through the same
        // handle and nothing is left on disk.
        qCsvFile = std::tmpfile();
    }
    // Reads the dump once and closes it: a test that wants a second dump has to call dumpAn()
    // again. Without an open stream the result is empty, the same as for a stream nothing was
    // written to.
    std::string dump() {
        if (!qCsvFile) return "";
        std::rewind(qCsvFile);
        std::string s;
        // c is an int so that EOF stays distinct from a byte 0xFF.
        for (int c; (c = std::fgetc(qCsvFile)) != EOF;) s += static_cast<char>(c);
        std::fclose(qCsvFile);
        qCsvFile = nullptr;
        return s;
    }
    // Everything after the head of the first sub-page.
    std::string inhalt() {
        std::string p = seite("000000.htm");
        size_t b = p.find("<body>\n");
        // 7 is the length of "<body>" with its line feed. If the marker is missing, the whole page
        // is returned, so that a failed comparison shows it.
        return b == std::string::npos ? p : p.substr(b + 7);
    }
    // Lives as long as the test object, so a test that repeats SetUp adds area 1001 again. The two
    // tests that do so pass no area table.
    GebietTypTabelle gebiete{"5"};
};

std::string mal(int n, const std::string& s) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The dump does not depend on the log level and keeps the sign, while level 0 writes no page at
// all. Index 0 holds zero and is left out, so the lines start with 2 for a[1] = 5. On the page -3
// appears as 3 with the warning class, yet the array itself stays unchanged.
TEST_F(HhTabelle, OneDimNegativeByLevel) {
    for (int level : {0, 1, 3}) {
        SCOPED_TRACE(level);
        // The framework has already run SetUp once, so each pass first undoes the previous one;
        // the page numbers then start again at 000000.htm.
        TearDown();
        SetUp();
        opt.Protokollumfang = level;
        dumpAn();
        I1 a{0, 5, -3};
        protTabelle(a, "Q12", nullptr, "%d", "%d", "r", 0, 15, 17);
        EXPECT_EQ(a, (I1{0, 5, -3}));
        EXPECT_EQ(dump(), "Q12\n2;;;5\n3;;;-3\n");
        if (level == 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "Quoten" / "p" / "000000.htm"));
            EXPECT_EQ(hauptSeite(), "");
        } else {
            EXPECT_EQ(inhalt(),
                      "<p class=cap id=00>Quote Q12 (Alter 15 bis 17) Q12</p>\n<table>\n<caption>Q12</caption>\n"
                      "<tr><th>Typ</th><th>Wert</th></tr>\n<tr><th class=r>2</th><td class=r>5</td>"
                      "<tr><th class=r>3</th><td class=r class=warning>3</td></table>\n");
            EXPECT_EQ(hauptSeite(), "Quote Q12 (Alter 15 bis 17) <a href=\"p/000000.htm#00\" target=_blank>Q12</a><br>\n");
        }
        // Only this separate step changes the stored value from -3 to 3.
        negativeAlsBetrag(a);
        EXPECT_EQ(a, (I1{0, 5, 3}));
    }
}

// NaN does not count as zero, so its row is printed and the sum becomes nan. The table knows one
// area, so the first row is headed 1001 and the third falls back to its number 3. With sums on,
// -0.5 keeps its sign and gets no warning class.
TEST_F(HhTabelle, OneDimSumsNanAndEscapedCaption) {
    dumpAn();
    D1 q{std::nan(""), 0.0, -0.5};
    protTabelle(q, "T", &gebiete, "%g", "%.15g", "l", 1, "a<&");
    EXPECT_EQ(dump(), "");  // only quota names and SPKV are dumped
    I1 spkv{4};
    dumpAn();
    protTabelle(spkv, "SPKV", nullptr, "%d", "%d", "r", 0);
    EXPECT_EQ(dump(), "SPKV\n1;;;4\n");
    std::string p = inhalt();
    EXPECT_NE(p.find("<p class=cap id=00>Tabelle a&lt;&amp; T</p>\n<table>\n<caption>T</caption>\n"
                     "<tr><th>Gebiet</th><th>Wert</th></tr>\n<tr><th class=r>1001</th><td class=l>nan</td>"
                     "<tr><th class=r>3</th><td class=l>-0.5</td><tr><th>&Sigma;</th><th class=l>nan</th></tr>\n"
                     "</table>\n<hr>\n"),
              std::string::npos);
    EXPECT_EQ(q[2], -0.5);
    EXPECT_NE(hauptSeite().find("Tabelle a&lt;&amp; <a href=\"p/000000.htm#00\" target=_blank>T</a>, &Sigma; = nan<br>\n"),
              std::string::npos);
}

// Mode 2 adds a second sum in which each class counts with its number: 3 households of class 1 and
// 1 of class 2 give 4 households and 1*3 + 2*1 = 5 for K. Zero cells are empty in the rows but
// print as 0 in the sum row.
TEST_F(HhTabelle, ClassWithWeightedSum) {
    dumpAn();
    I2 a{{3, 1, 0, 0, 0, 0, 0, 0}};
    protTabelle(a, "SH2i", &gebiete, ak1bis8, "%d", "%d", "r", 2);
    EXPECT_EQ(dump(), "SH2i\n1;1;;3\n1;2;;1\n");
    std::string kopf;
    for (int k = 1; k <= 8; ++k) kopf += "<th class=r>" + std::to_string(k) + "</th>";
    EXPECT_EQ(inhalt(), "<p class=cap id=00>[hh_SH2i] SH2i</p>\n<table>\n<caption>SH2i</caption>\n<tr><th>Gebiet</th>" +
                            kopf + "<th>&Sigma; HH</th><th>&Sigma; K</tr>\n<tr><th class=r>1001</th><td class=r>3</td>"
                            "<td class=r>1</td>" + mal(6, "<td></td>") + "<th class=r>4<th class=r>5</tr>\n"
                            "<tr><th>&Sigma;</th><th class=r>3</th><th class=r>1</th>" + mal(6, "<th class=r>0</th>") +
                            "<th class=r>4</th>\n<th class=r>5</th>\n</tr>\n</table>\n");
    EXPECT_NE(hauptSeite().find(", &Sigma; = 4, &Sigma; K = 5<br>\n"), std::string::npos);
}

TEST_F(HhTabelle, TwoAgesSwapped) {
    dumpAn();
    D3 a;
    dimensioniere(a, 1, 18, 85, 0.0);
    // Index 15 of ak15plus is age 15 + 15 = 30, which is what both the dump and the row head show.
    // Swapped, the second age runs down the rows and the first across the 18 columns.
    a[0][2][15] = 0.5;
    protTabelle(a, "QK", nullptr, ak0bis17, ak15plus, "%g", "%.15g", "l", 1, Vertauscht::ja);
    EXPECT_EQ(dump(), "QK\n1;2;30;0.5\n");
    std::string kopf;
    for (int k = 0; k <= 17; ++k) kopf += "<th class=r>" + std::to_string(k) + "</th>";
    std::string p = inhalt();
    EXPECT_NE(p.find("<tr><th>Typ</th><th>Alter</th>\n" + kopf + "<th>&Sigma;</th></tr>\n"
                     "<tr><th class=r>1</th><th class=r>30</th><td></td><td></td><td class=l>0.5</td>" +
                     mal(15, "<td></td>") + "<th class=l>0.5</th></tr>\n<tr><th>&Sigma;</th><th>&nbsp;</th>"
                     "<th class=l>0</th><th class=l>0</th><th class=l>0.5</th>"),
              std::string::npos);
    EXPECT_EQ(p.find("<th class=r>31</th>"), std::string::npos);  // all-zero rows are left out
}

// The number written for an index depends on the class table and its place, and the quota input
// has to read the same codes back. In Q22m the first class goes out as it is and the second plus
// one: [0][2][1] becomes 1;2;2. One-class tables leave the third column empty.
TEST_F(HhTabelle, DumpIndexCodes) {
    dumpAn();
    I3 jungAlt{{{1, 0, 0}, {0, 0, 0}, {0, 2, 0}}};
    protTabelle(jungAlt, "Q22m", nullptr, akJungAlt, akJungAlt, "%d", "%d", "r", 0, Vertauscht::nein);
    D3 geschlecht{{{0, 0, 0}, {0.5, 0, 0}}};
    protTabelle(geschlecht, "Q19", nullptr, akLaufnummer, akJungAlt, "%g", "%.15g", "l", 0);
    I2 laufend{{0, 0, 0, 0, 0, 0, 0, 9}};
    protTabelle(laufend, "QA", nullptr, ak1bis8, "%d", "%d", "r", 0);
    D3 kinder;
    dimensioniere(kinder, 1, 18, 85, 0.0);
    // 17 is written as it is, 84 as age 15 + 84 = 99.
    kinder[0][17][84] = 0.25;
    dumpQ(kinder, "QK", "%.15g", ak0bis17, 0, ak15plus);
    I4 vier;
    dimensioniere(vier, 1, 2, 3, 5, 0);
    vier[0][1][2][4] = 7;
    dumpQ(vier, "QX", "%d", akLaufnummer, 1, akJungAlt, ak1bis5plus);
    D5 paar;
    dimensioniere(paar, 1, 2, 3, 2, 3, 0.0);
    // With five indices each one is written plus one: 0,0,1,1,2 becomes 1;1;2;2;3.
    paar[0][0][1][1][2] = 0.5;
    dumpQ(paar, "Q26", "%.15g");
    EXPECT_EQ(dump(), "Q22m\n1;0;1;1\n1;2;2;2\nQ19\n1;2;1;0.5\nQA\n1;8;;9\nQK\n1;17;99;0.25\nQX\n1;2;3;5;7\n"
                      "Q26\n1;1;2;2;3;0.5\n");
}

// The sexes become the columns m and w and the ages the rows. The row 35..64 holds only zeros and
// is left out, so 65..999 follows 0..34 directly.
TEST_F(HhTabelle, SexByAge) {
    D3 a{{{0, 0, -0.25}, {0.5, 0, 0}}};
    protTabelle(a, "Q19", nullptr, akLaufnummer, akJungAlt, "%g", "%.15g", "l", 0);
    EXPECT_EQ(a[0][0][2], -0.25);
    EXPECT_NE(inhalt().find("<tr><th>Typ</th><th>Alter</th><th>m</th><th>w</th></tr>\n"
                            "<tr><th class=r>1</th><th class=r>0..34</th><td></td><td class=l>0.5</td></tr>\n"
                            "<tr><th class=r>1</th><th class=r>65..999</th><td class=l class=warning>0.25</td>"
                            "<td></td></tr>\n</table>\n"),
              std::string::npos);
    negativeAlsBetrag(a);
    EXPECT_EQ(a[0][0][2], 0.25);
}

// Unlike the table by sex and age alone, this one keeps rows of zeros: 2 sexes times 3 ages make
// the 6 rows counted below. With sums on, -2 is shown signed and without a warning, and the total
// is -2 + 7 = 5.
TEST_F(HhTabelle, SexByAgeByClass) {
    I4 a;
    dimensioniere(a, 1, 2, 3, 5, 0);
    a[0][1][2][4] = 7;
    a[0][0][0][0] = -2;
    protTabelle(a, "SPEH2", nullptr, akLaufnummer, akJungAlt, ak1bis5plus, "%d", "%d", "r", 1);
    std::string p = inhalt();
    EXPECT_NE(p.find("<th>Typ</th><th>Alter</th><th>1</th><th>2</th><th>3</th><th>4</th><th>5</th>"
                     "<th>&Sigma;</th></tr>\n<tr><th class=r>1</th><th class=r>0..34 m</th><td class=r>-2</td>"),
              std::string::npos);
    EXPECT_NE(p.find("<tr><th class=r>1</th><th class=r>65..999 w</th>" + mal(4, "<td class=r></td>") +
                     "<td class=r>7</td><th class=r>7</th></tr>\n<tr><th>&Sigma;</th><th>&nbsp;</th>"
                     "<th class=r>-2</th>" + mal(3, "<th class=r>0</th>") + "<th class=r>7</th><th class=r>5</th></tr>\n"),
              std::string::npos);
    EXPECT_EQ(p.find("class=warning"), std::string::npos);
    size_t zeilen = 0;
    for (size_t q = p.find("<tr><th class=r>1</th>"); q != std::string::npos; q = p.find("<tr><th class=r>1</th>", q + 1))
        ++zeilen;
    EXPECT_EQ(zeilen, 6u);
}

// The indices are area, then sex and age of the first person, then sex and age of the second. Only
// pairs with a value get a row, so one row stands for the 36 combinations.
TEST_F(HhTabelle, AgePairs) {
    I5 a;
    dimensioniere(a, 1, 2, 3, 2, 3, 0);
    a[0][0][1][1][2] = 4;
    protTabelle(a, "SPPgg", &gebiete, akJungAlt, "%d", "%d", "r", 1);
    EXPECT_NE(inhalt().find("<tr><th>Gebiet</th><th>Alter 1</th><th>Alter 2</th><th>Wert</th></tr>"
                            "<tr><th class=r>1001</th><th class=r>35..64 m</th><th class=r>65..999 w</th>"
                            "<td class=r>4</td></tr>\n<tr><td>&Sigma;</td><td></td><td></td><td class=r>4</td></tr>\n"
                            "</table>\n"),
              std::string::npos);
}

TEST_F(HhTabelle, AreaListWithoutPageEnd) {
    // Nine entries come first, so the list is the tenth; it still goes to 000000.htm and must
    // leave that page open.
    for (int i = 0; i < 9; ++i) endProtEintrag(protSeitenVerweis(hhProt, "x"));
    // Zero values are listed here too. BG and GG are counted from 1, but AG from 0.
    D4 a{{{{0.0, 1.5}}}};
    protTabelle(a, "GEM", gebiete, "%g", "r", 1);
    std::string p = seite("000000.htm");
    EXPECT_NE(p.find("<tr><th>Gebiet</th><th>BG</th><th>GG</th><th>AG</th><th>Wert</th></tr>\n"
                     "<tr><td>1001</td><td>1</td><td>1</td><td>0</td><td class=r>0</td></tr>\n"
                     "<tr><td>1001</td><td>1</td><td>1</td><td>1</td><td class=r>1.5</td></tr>\n"
                     "<tr><th colspan=5 class=r>&Sigma; = 1.5</th></tr>\n</table>\n"),
              std::string::npos);
    EXPECT_EQ(p.find("</html>"), std::string::npos);
    EXPECT_NE(hauptSeite().find("GEM</a>, &Sigma; = 1.5<br>\n"), std::string::npos);
}

// A zero denominator gives the replacement value only for 0/0; otherwise the numerator itself is
// returned, so 4/0 is 4. Both count as replaced. With divVerbose 0, 4/0 warns at level 1 but not
// at level 0, while 0/0 is silent at level 1 and warns at level 3.
TEST_F(HhTabelle, Dividiere) {
    struct Fall {
        double z, n, ersatz, ergebnis;
        int verbose, umfang, normal, ersetzt;
        unsigned long warnungen;
    };
    const Fall faelle[] = {
        {0, 0, 1.5, 1.5, 1, 1, 0, 1, 1}, {4, 0, 1.5, 4, 1, 1, 0, 1, 1}, {3, 4, 1.5, 0.75, 1, 1, 1, 0, 0},
        {0, 0, 1.5, 1.5, 0, 1, 0, 1, 0}, {0, 0, 1.5, 1.5, 0, 3, 0, 1, 1}, {4, 0, 1.5, 4, 0, 0, 0, 1, 0},
        {4, 0, 1.5, 4, 0, 1, 0, 1, 1},
    };
    for (const Fall& f : faelle) {
        for (bool ganz : {true, false}) {
            SCOPED_TRACE(testing::Message() << f.z << "/" << f.n << " verbose " << f.verbose << " umfang " << f.umfang);
            TearDown();
            SetUp();
            divVerbose = f.verbose;
            opt.Protokollumfang = f.umfang;
            // Runs both the int and the double overload; 3/4 has to be 0.75 in both, so the int
            // one must not divide as integers.
            double r = ganz ? dividiere(static_cast<int>(f.z), static_cast<int>(f.n), f.ersatz, "Q[%d]", 1)
                            : dividiere(f.z, f.n, f.ersatz, "Q[%d]", 1);
            EXPECT_DOUBLE_EQ(r, f.ergebnis);
            EXPECT_EQ(cntNormal, f.normal);
            EXPECT_EQ(cntReplaced, f.ersetzt);
            EXPECT_EQ(hhMeldungsZahl(), f.warnungen);
        }
    }
    // The last pass of the loop left one warning behind, so the numbering goes on with 2 and 3. A
    // different last row in faelle can shift these numbers.
    divVerbose = 1;
    dividiere(4, 0, 1.5, "Q11[%d]=S/(%s)\n", 2, "a<b");
    dividiere(0, 0, 1.5, "Q12\n");
    std::string p = hauptSeite();
    EXPECT_NE(p.find("Warnung 2: Division durch Null: (4/0=4): Q11[2]=S/(a&lt;b)\n\n</span>"), std::string::npos);
    EXPECT_NE(p.find("Warnung 3: Division durch Null Ersatzwert 1.5: Q12\n\n</span>"), std::string::npos);
}

// A zero gives an empty cell. The fourth argument decides on negatives: 0 prints the magnitude
// with the warning class, 1 the signed value.
TEST_F(HhTabelle, ZellenUndZeilenkopf) {
    std::FILE* f = std::tmpfile();
    hhZelle(f, "%d", "r", 0, 0);
    hhZelle(f, "%d", "r", 0, -4);
    hhZelle(f, "%d", "r", 1, -4);
    hhZelle(f, "%g", "l", 0, std::nan(""));
    // A row head prints only what begins in that row: the first call opens the group over 2 * 3 =
    // 6 rows, the second only the sex over 3 rows, the third just the age.
    protZeilenkopf(f, "hh_hB1_2", 2, 0, 0);
    protZeilenkopf(f, "hh_hB1_2", 2, 1, 0);
    protZeilenkopf(f, "hh_hB1_2", 2, 1, 2);
    std::rewind(f);
    char buf[1024] = {0};
    // One byte less than the zeroed buffer is read, so the text stays terminated.
    std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf),
              "<td></td><td class=r class=warning>4</td><td class=r>-4</td><td class=l>nan</td>"
              "<td colspan=2 rowspan=6>Kinder</td><td rowspan=3>m</td><td class=r>0..34</td>"
              "<td rowspan=3>w</td><td class=r>0..34</td><td class=r>65..999</td>");
}

}  // namespace
