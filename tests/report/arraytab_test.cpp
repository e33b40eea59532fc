/*
 * Exercises the printers for plain lists and array tables by comparing their exact text and return
 * values with small hand-computed arrays. Most table tests set the output switches in the global
 * C, fill an array and call a prot function, then read the result back through protText() or from
 * a numbered page file. MATRIX_AUSGABEFORMAT selects the form: 0 gives HTML, 1 separated text, 2 a
 * plain dump. AUSGABE_EINZELWERTE decides where single cells go: 2 puts them in the protocol and 1
 * on a page, while 0 leaves them out except in dumps of sparse entries. Output accumulates in the
 * protocol, so openProt() has to come before a call whose text is compared from the start.
 */
#include "report/arraytab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/modell.h"
#include "model/nxxf4.h"
#include "report/plainlist.h"
#include "report/prottab.h"
#include "tabfixture.h"

using namespace tabtest;

namespace {

// Infinity marks an undefined value: lists print it as undef, HTML cells stay empty, and the
// tables count it separately. NaN is not treated this way and prints as nan.
const double kUndef = INFINITY;

// ---- plain lists -------------------------------------------------------

TEST(PlainList, RowsLeaveOutRunsOfTheOmittedValue) {
    struct Case {
        std::vector<double> row;
        double omitted;
        const char* text;
    };
    // The first value after a gap carries its index, and direct neighbours follow without one: in
    // 0 0 5 6 0 7 the 5 is printed as 2:5, the 6 stands bare and the 7 becomes 5:7. A row starting
    // at index 0 needs no index, and a row with nothing to show prints no label either. NaN as the
    // omitted value drops nothing, because NaN compares unequal even to itself.
    const Case cases[] = {
        {{0, 0, 5, 6, 0, 7}, 0, "[1 2] 2:5 6 5:7\n"},
        {{1, 2, 3}, 0, "[1 2]1 2 3\n"},
        {{0, 0}, 0, ""},
        {{1, kUndef}, 0, "[1 2]1 undef\n"},
        {{1, 1, 2}, 1, "[1 2] 2:2\n"},
        {{0, NAN}, NAN, "[1 2]0 nan\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture([&](std::FILE* f) { protListeZeile(f, indexLabel({1, 2}), c.row, "%.15g", c.omitted); }),
                  c.text);
    EXPECT_EQ(capture([](std::FILE* f) { protListeZeileInt(f, "3", {0, 4, 0, 5}, "%d", 0); }), "[3] 1:4 3:5\n");
}

TEST(PlainList, HeadersAndEmptyArrays) {
    // The size and name come first, and a one-dimensional row has an empty index label. With
    // nothing but zeros the row disappears together with its line break, so the next expectation
    // ends right after the name.
    EXPECT_EQ(capture([](std::FILE* f) { protListe1(f, {1, 2, 3}, "NAG", "%.15g", 0); }), "3 NAG[]1 2 3\n");
    EXPECT_EQ(capture([](std::FILE* f) { protListe1(f, {0, 0, 0}, "NAG", "%.15g", 0); }), "3 NAG");
    EXPECT_EQ(capture([](std::FILE* f) { protListe2(f, {}, "NTYB", "NBG", "%.15g", 0); }), "0 NTYB 0 NBG\n");
    // Row 1 holds only zeros and vanishes, so the row labels jump from 0 to 2 while the header
    // still counts three rows.
    EXPECT_EQ(capture([](std::FILE* f) { protListe2(f, {{0, 1}, {0, 0}, {2, 0}}, "A", "B", "%.15g", 0); }),
              "3 A 2 B\n[0] 1:1\n[2]2\n");
    // The first name in the list is the table's own and does not show up in the header; an empty
    // array still reports a zero for each dimension.
    EXPECT_EQ(capture([](std::FILE* f) { protListe3(f, {}, {"X", "NBG", "NGG", "NAG"}, "%.15g", 0); }),
              "0 NBG 0 NGG 0 NAG\n");
    EXPECT_EQ(capture([](std::FILE* f) { protListe3(f, {{{1}, {0}}}, {"X", "a", "b", "c"}, "%.15g", 0); }),
              "1 a 2 b 1 c\n[0 0]1\n");
    // Four leading indices form the label and the fifth runs along the row, so the single cell at
    // 0 0 0 1 1 appears as label [0 0 0 1] with entry 1:2.5.
    Vec5 v5;
    dim5(v5, 1, 1, 1, 2, 2, 0.0);
    v5[0][0][0][1][1] = 2.5;
    EXPECT_EQ(capture([&](std::FILE* f) { protListe5(f, v5, {"X", "a", "b", "c", "d", "e"}, "%.15g", 0); }),
              "1 a 1 b 1 c 2 d 2 e\n[0 0 0 1] 1:2.5\n");
    EXPECT_EQ(capture([](std::FILE* f) { protListe4(f, {}, {"X", "a", "b", "c", "d"}, "%.15g", 0); }),
              "0 a 0 b 0 c 0 d\n");
}

// ---- array tables ------------------------------------------------------

// Dense and sparse four-index arrays with the same cells.
class Arr4Test : public TabTest {
protected:
    void fill(NXXF4& a, int sparse) {
        // The storage mode must be set before dimNXXF4, which creates the array in that mode. It
        // is switched back at the end so that arrays dimensioned later are dense again.
        setSparse(sparse);
        C.NGZ = 2;
        C.NBG = 2;
        C.NGG = 2;
        C.NAG = 3;
        dimNXXF4(a, 2, 2, 2, 3, 0.0, descr::BG40);
        // Four of the 24 cells are set, and their sum is 10 + 2.5 - 4 + 0.125 = 8.625. These
        // values are exact in binary, so dense and sparse summation can be compared without
        // rounding differences.
        setNXXF4(a, 0, 0, 0, 0, 10);
        setNXXF4(a, 0, 1, 1, 2, 2.5);
        setNXXF4(a, 1, 0, 1, 1, -4);
        setNXXF4(a, 1, 1, 0, 2, 0.125);
        setSparse(0);
    }
    // The protocol and the page of one table.
    std::string print(const NXXF4& a, int type) {
        openProt();
        // Page numbers go up with each page written, so the state is reset to make every call
        // start again at 000001, the only number looked for below.
        resetProtTabState();
        setProtFile(prot_);
        double sum = protNXXF4(1, a, type, "Bev @x;");
        // The result has the form protocol|sum|page. Seventeen digits keep the sum exact as text,
        // so equal strings mean equal doubles.
        std::string out = protText() + "|" + formatChecked("%.17g", sum);
        for (const char* p : {"000001.htm", "000001.csv", "000001.txt"})
            if (fs::exists(page(p))) {
                out += "|" + slurp(page(p));
                // A page left behind would be picked up by the next call, even if that call wrote
                // none.
                fs::remove(page(p));
            }
        return out;
    }
};

// Sparse storage is printed entry by entry, with area codes; both storages
// give the same summaries.
TEST_F(Arr4Test, SparseStorageListsItsEntriesWithTheSameSums) {
    NXXF4 dense, sparse;
    fill(dense, 0);
    fill(sparse, 1);
    ASSERT_NE(denseOf(dense), nullptr);
    ASSERT_NE(sparseOf(sparse), nullptr);
    // The area index selects a record here, and its GKZ becomes the printed code: area 0 shows as
    // 101 and area 1 as 205.
    C.reftypSaetze.resize(2);
    C.reftypSaetze[0].GKZ = 101;
    C.reftypSaetze[1].GKZ = 205;
    // The dump keeps the raw zero-based indices, unlike the tables, which print area codes and
    // count BG and GG from one.
    const std::string text = "<pre>[BG40] BG40, &Sigma; = 8.625\nNGZ NBG NGG NAG\n0 0 0 0 10\n0 1 1 2 2.5\n"
                             "1 0 1 1 -4\n1 1 0 2 0.125\n</pre>\n";
    for (int ew = 0; ew <= 2; ++ew)
        for (int lay = 0; lay <= 2; ++lay)
            for (int type : {WT_NUMBER, WT_DIFF, WT_UNKNOWN}) {
                SCOPED_TRACE(formatChecked("einzelwerte %d layout %d type %d", ew, lay, type));
                C.AUSGABE_EINZELWERTE = ew;
                C.MATRIX_AUSGABEFORMAT = lay;
                const std::string d = print(dense, type);
                const std::string s = print(sparse, type);
                // Compares just the sum between the first two bars, since the listed cells differ
                // between the storages. Without a page there is no second bar; the length then
                // becomes huge and substr stops at the end of the string.
                EXPECT_EQ(d.substr(d.find('|'), d.find('|', d.find('|') + 1) - d.find('|')),
                          s.substr(s.find('|'), s.find('|', s.find('|') + 1) - s.find('|')));
                if (lay == 2) {
                    // The text dump, also without single values.
                    EXPECT_EQ(s.find(text), 0u) << s;
                } else if (ew == 0) {
                    EXPECT_EQ(s.find("<td"), std::string::npos) << s;
                } else if (lay == 0) {
                    // A head row and one row per entry: area code, BG+1, GG+1, age.
                    EXPECT_EQ(countOf(s, "<tr>"), 5) << s;
                    // This is the entry 1 1 0 2 with value 0.125: code 205, BG 2, GG 1, and age 2
                    // unchanged.
                    EXPECT_NE(s.find("<tr><th>205</th><th>2</th><th>1</th><th>2</th><td class="), std::string::npos)
                        << s;
                } else {
                    // Each area holds two entries, so the two codes together begin four lines.
                    EXPECT_EQ(countOf(s, "\n101") + countOf(s, "\n205"), 4) << s;
                    EXPECT_NE(s.find(withSep("\n205;2;1;2;")), std::string::npos) << s;
                }
            }
}

TEST_F(Arr4Test, PyramidPerAreaInHtml) {
    NXXF4 a;
    fill(a, 0);
    C.AUSGABE_EINZELWERTE = 2;
    double sum = protNXXF4(1, a, WT_NUMBER, nullptr);
    EXPECT_DOUBLE_EQ(sum, 8.625);
    std::string p = protText();
    // The total 8.625 lies exactly between two roundings and prints as 8.62, because the tie goes
    // to the even digit.
    EXPECT_EQ(p.find("<br>[BG40] BG40 &Sigma;: 8.62\n<table>\n"), 0u) << p;
    // Area 1: head row, the two head rows of the pyramid, then ages 0..2 with
    // GG 0 for BG 1..2 left and GG 1 for BG 2..1 right.
    EXPECT_NE(p.find("<tr><th colspan=5 style=\"text-align: left\">GZ 1</th></tr>\n"
                     "<tr><th colspan=2 style=\"text-align: center\">m BG</th><th>AG</th>"
                     "<th colspan=2 style=\"text-align: center\">BG w</th></tr>\n"
                     "<tr><th>1</th><th>2</th><th></th><th>2</th><th>1</th></tr>\n"
                     "<tr><td class=r>10.00</td><td class=r>0.00</td><th>0</th><td class=r>0.00</td><td "
                     "class=r>0.00</td></tr>\n"),
              std::string::npos)
        << p;
    // The right half runs from BG 2 down to BG 1, so the 2.5 stored at BG index 1, GG index 1, age
    // 2 stands directly beside the age.
    EXPECT_NE(p.find("<th>2</th><td class=r>2.50</td><td class=r>0.00</td></tr>\n"), std::string::npos) << p;
    // One left-aligned heading for each of the two areas.
    EXPECT_EQ(countOf(p, "style=\"text-align: left\""), 2);
    EXPECT_EQ(p.substr(p.size() - 9), "</table>\n");
}

TEST_F(Arr4Test, GeneralLayoutSkipsZeroRowsInSeparatedText) {
    NXXF4 a;
    fill(a, 0);
    C.AUSGABE_EINZELWERTE = 1;
    C.MATRIX_AUSGABEFORMAT = 1;
    protNXXF4(1, a, WT_NUMBER, "t");
    std::string s = slurp(page("000001.csv"));
    // The areas become the columns and each line is one combination of BG, GG and age. Only four
    // of the twelve combinations have a nonzero cell, so four lines follow the two head lines.
    std::string expect = "#2020;\"BG40\";\"GZ\";\"t\"\n#BG;GG;AG;1;2\n1;1;0;10;0\n1;2;1;0;-4\n2;1;2;0;0.125\n2;2;2;2.5;0\n";
    EXPECT_EQ(s, withSep(expect));
    C.AusgabeNull = 1;
    protNXXF4(1, a, WT_NUMBER, "t");
    // With AusgabeNull set the zero rows are written too: 2 head lines plus 2 * 2 * 3 rows. The
    // second table goes to the next page number.
    EXPECT_EQ(countOf(slurp(page("000002.csv")), "\n"), 2 + 2 * 2 * 3);
}

TEST_F(Arr4Test, TypeTableChecksItsMemberCount) {
    NXXF4 a;
    fill(a, 0);
    C.AUSGABE_EINZELWERTE = 2;
    // Type 0 lists three members, but the array has only two areas. The mismatch must raise an
    // exception and also log one error message.
    TypMitglieder members = {{0, 1, 2}};
    EXPECT_THROW(protNMX4Typ(1, a, WT_NUMBER, members, 0), std::runtime_error);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);

    // With the right count: one block per member area, headed by its total.
    C.reftypSaetze.resize(3);
    C.reftypSaetze[1].GKZ = 9001;
    C.reftypSaetze[2].GKZ = 9002;
    // Array row k belongs to the k-th member of the chosen type, and the member number picks the
    // record with the code. Row 0 is therefore headed 9001 with 10 + 2.5 = 12.50, and row 1 is
    // headed 9002 with -4 + 0.125 = -3.875, printed as -3.88.
    members = {{}, {1, 2}};
    openProt();
    EXPECT_DOUBLE_EQ(protNMX4Typ(1, a, WT_NUMBER, members, 1), 8.625);
    std::string p = protText();
    EXPECT_NE(p.find(">1 9001 &Sigma; 12.50</th>"), std::string::npos) << p;
    EXPECT_NE(p.find(">2 9002 &Sigma; -3.88</th>"), std::string::npos) << p;

    // A sparse array with the same cells must give the same text, character for character.
    NXXF4 s;
    fill(s, 1);
    openProt();
    protNMX4Typ(1, s, WT_NUMBER, members, 1);
    EXPECT_EQ(protText(), p);
}

TEST_F(Arr4Test, PyramidNeedsOneOrTwoSexGroups) {
    C.AUSGABE_EINZELWERTE = 2;
    NMX3 a;
    static constexpr char desc[] = "C.X\0C.NBG\0C.NGG\0C.NAG\0";
    // The second dimension is GG, here 3. A pyramid has only a left and a right half, so the HTML
    // form throws, while the separated layout takes the same array.
    dimNMX3(a, 1, 3, 2, 1.0, desc);
    EXPECT_THROW(protNMX3(1, a, WT_NUMBER), std::runtime_error);
    C.MATRIX_AUSGABEFORMAT = 1;
    openProt();
    EXPECT_NO_THROW(protNMX3(1, a, WT_NUMBER));
}

TEST_F(TabTest, ThreeIndexTableAsPyramidOrGeneralLayout) {
    C.AUSGABE_EINZELWERTE = 2;
    NMX3 a;
    // One literal holds the array name and then a name for each dimension, separated by NUL
    // characters. Headings drop the C. prefix, and axis labels also lose the leading N.
    static constexpr char desc[] = "C.DR2\0C.NBG\0C.NGG\0C.NAG\0";
    dimNMX3(a, 2, 1, 2, 0.0, desc);
    a[1][0][1] = 3;
    EXPECT_DOUBLE_EQ(protNMX3(1, a, WT_NUMBER), 3);
    std::string p = protText();
    // With a single GG only the left half is drawn and the age column closes the row.
    EXPECT_NE(p.find("<tr><th colspan=2 style=\"text-align: center\">m BG</th><th>AG</th></tr>\n"
                     "<tr><th>1</th><th>2</th><th></th></tr>\n"
                     "<tr><td class=r>0.00</td><td class=r>0.00</td><th>0</th></tr>\n"
                     "<tr><td class=r>0.00</td><td class=r>3.00</td><th>1</th></tr>\n</table>\n"),
              std::string::npos)
        << p;

    C.MATRIX_AUSGABEFORMAT = 1;
    openProt();
    protNMX3(1, a, WT_NUMBER);
    std::string expect = "<pre class=major>[DR2] DR2 &Sigma;: 3.00\n#2020;\"DR2\";\"GG\";\"[DR2]\"\n#BG;AG;1\n2;1;3\n</pre>\n";
    EXPECT_EQ(protText(), withSep(expect));
}

TEST_F(TabTest, OneIndexLabelsUndefinedCountAndSumRow) {
    C.AUSGABE_EINZELWERTE = 2;
    static constexpr char ages[] = "C.A\0C.NAG\0";
    static constexpr char types[] = "C.B\0C.NTYB\0";
    NMX1<double> a;
    dimNMX1(a, 3, 1.0, ages);
    a[2] = kUndef;
    // For WT_UNKNOWN the result is the number of undefined values, here one, and not a sum.
    EXPECT_DOUBLE_EQ(protNMX1(1, a, WT_UNKNOWN), 1);
    std::string p = protText();
    EXPECT_NE(p.find("[A] A Anzahl undefinierte Werte: 1\n"), std::string::npos) << p;
    // Ages are labelled from 0, whereas the TYB rows further down start at 1.
    EXPECT_NE(p.find("<tr><th>0</th><td class=l>1</td></tr>\n<tr><th>1</th>"), std::string::npos) << p;
    EXPECT_NE(p.find("<tr><th>2</th><td class=l></td></tr>\n</table>\n"), std::string::npos) << p;

    NMX1<double> b;
    dimNMX1(b, 2, 2.0, types);
    openProt();
    EXPECT_DOUBLE_EQ(protNMX1(1, b, WT_INTEGER, "<L>"), 4);
    // The caller's text is escaped, so its angle brackets appear as entities.
    EXPECT_EQ(protText(), "<br>&lt;L&gt; B &Sigma;: 4\n<table>\n<tr><th>TYB</th><th>[integer]</th></tr>\n"
                          "<tr><th>1</th><td class=r>2</td></tr>\n<tr><th>2</th><td class=r>2</td></tr>\n"
                          "<tr><th>[sum]</th><th class=r>4</th></tr>\n</table>\n");

    C.MATRIX_AUSGABEFORMAT = 2;
    openProt();
    protNMX1(1, b, WT_INTEGER);
    EXPECT_EQ(protText(), "<pre class=major>[B] B &Sigma;: 4\n2 NTYB[]2 2\n</pre>\n");
    EXPECT_EQ(protNMX1(2, b, WT_INTEGER), 0);  // below the protocol level
}

TEST_F(TabTest, TwoIndexTables) {
    C.AUSGABE_EINZELWERTE = 2;
    static constexpr char desc[] = "C.M\0C.NTYB\0C.NBG\0";
    NMX2 empty;
    empty.desc = desc;
    protNMX2(1, empty, WT_NUMBER);
    EXPECT_EQ(protText(), "<br>[M] M &Sigma;: 0.00\n</table>\n");

    NMX2 a;
    dimNMX2(a, 2, 2, 0.0, desc);
    a[0][0] = 1;
    a[0][1] = 2;
    a[1][1] = 4;
    openProt();
    EXPECT_DOUBLE_EQ(protNMX2(1, a, WT_NUMBER), 7);
    // Rows add up to 3 and 4, columns to 1 and 6. HTML leaves the corner cell empty, while the
    // separated form below writes the total 7 there.
    EXPECT_EQ(protText(),
              "<br>[M] M &Sigma;: 7.00\n<table>\n<tr><th colspan=1>&nbsp;</th><th colspan=2>BG</th></tr>\n"
              "<tr><th>TYB</th><th>1</th><th>2</th><th>&Sigma;</th></tr>\n"
              "<tr><th>1</th><td class=r>1.00</td><td class=r>2.00</td><th class=r>3.00</th></tr>\n"
              "<tr><th>2</th><td class=r>0.00</td><td class=r>4.00</td><th class=r>4.00</th></tr>\n"
              "<tr><th>&Sigma;</th><th class=r>1.00</th><th class=r>6.00</th><th></th></tr>\n</table>\n");

    C.MATRIX_AUSGABEFORMAT = 1;
    openProt();
    // The extra row is labelled A1 and gets its own row sum of 11, but neither the column sums nor
    // the total in the heading include it.
    protNMX2A(1, a, WT_INTEGER, {{5, 6}}, "A");
    std::string expect = "<pre class=major>A M &Sigma;: 7\n#2020;\"M\";\"BG\";\"A\"\n#TYB;1;2;&Sigma;\n"
                         "1;1;2;3\n2;0;4;4\n&Sigma;;1;6;7\nA1;5;6;11\n</pre>\n";
    EXPECT_EQ(protText(), withSep(expect));

    C.MATRIX_AUSGABEFORMAT = 2;
    openProt();
    static constexpr char five[] = "C.F\0C.NTYA\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
    NMX5 f;
    dimNMX5(f, 2, 1, 2, 1, 2, 1.0, five);
    // The last three indices are summed away: each of the two remaining rows collects 2 * 1 * 2
    // ones, giving 4. The heading shows the total 8.00 although the call returns 0.
    EXPECT_EQ(protNMX5Sum2(1, f, WT_NUMBER, nullptr), 0);
    EXPECT_EQ(protText(), "<pre class=major>[AGG] AGG &Sigma;: 8.00\n2 Nvon 1 Nnach\n[0]4\n[1]4\n</pre>\n");
}

TEST_F(TabTest, FiveIndexLongFormLeavesOutZerosInSeparatedText) {
    C.AUSGABE_EINZELWERTE = 2;
    static constexpr char five[] = "C.F\0C.NTYA\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
    NMX5 f;
    dimNMX5(f, 1, 2, 1, 1, 2, 0.0, five);
    f[0][1][0][0][1] = 5;
    EXPECT_DOUBLE_EQ(protNMX5(1, f, WT_NUMBER), 5);
    // HTML lists all four cells, zeros included, and each row begins with 1 because the first
    // dimension has size one. The separated form further down keeps only the nonzero row.
    EXPECT_EQ(countOf(protText(), "<tr><th>1</th>"), 4 + 0);
    EXPECT_NE(protText().find("<tr><th>1</th><th>2</th><th>1</th><th>1</th><th>1</th><td class=r>5.00</td></tr>"),
              std::string::npos);
    C.MATRIX_AUSGABEFORMAT = 1;
    openProt();
    protNMX5(1, f, WT_NUMBER);
    std::string expect = "<pre class=major>[F] F &Sigma;: 5.00\n#2020;\"F\";\"TYA\";\"[F]\"\n#TYA;TYB;BG;GG;AG;[number]\n"
                         "1;2;1;1;1;5\n</pre>\n";
    EXPECT_EQ(protText(), withSep(expect));
}

TEST_F(TabTest, SparseListsAndIntegerRows) {
    C.AUSGABE_EINZELWERTE = 2;
    C.MATRIX_AUSGABEFORMAT = 2;
    // GG and age share one packed field and are printed as two columns again.
    std::vector<FnSparse5Entry> m5 = {{1, 2, 0, packGGAG(1, 7), 2.5}};
    EXPECT_DOUBLE_EQ(protSparse5(1, m5, "C.S5", WT_NUMBER), 2.5);
    std::vector<GKZPaarSatz> pairs = {{3, 4, 1, packGGAG(0, 2), 1.5}, {0, 1, 0, packGGAG(1, 0), 1}};
    EXPECT_DOUBLE_EQ(protGKZPaar(1, pairs, "GP", WT_NUMBER, "P"), 2.5);
    static constexpr char ints[] = "C.MR0Z\0C.NTYB\0";
    NMX1<int> z;
    dimNMX1(z, 3, 0, ints);
    z[1] = -1;
    z[2] = 2;
    EXPECT_EQ(protNMX1Int(1, z, nullptr, true), 1);
    // All three calls write into the same protocol, so their blocks follow each other. The dump
    // shows raw indices.
    EXPECT_EQ(protText(),
              "<pre class=major>[S5] S5 &Sigma;: 2.50\nTYB TYB BG GG AG\n1 2 0 1 7 2.5\n</pre>\n"
              "<pre class=major>P GP &Sigma;: 2.50\n2 GKZ GKZ BG GG AG\n3 4 1 0 2 1.5\n0 1 0 1 0 1\n</pre>\n"
              "<pre class=major>[MR0Z] MR0Z &Sigma;: 1\n3 NTYB[] 1:-1 2\n</pre>\n");

    C.MATRIX_AUSGABEFORMAT = 0;
    openProt();
    protGKZPaar(1, pairs, "GP", WT_NUMBER, "P");
    // In HTML the indices other than age are raised by one: the pair record 3 4 1 0 2 becomes 4 5
    // 2 1 2.
    EXPECT_NE(protText().find("<tr><th>4</th><th>5</th><th>2</th><th>1</th><th>2</th><td class=r>1.50</td></tr>"),
              std::string::npos)
        << protText();
    openProt();
    protSparse5(1, m5, "C.S5", WT_NUMBER);
    EXPECT_NE(protText().find("<table>\n<tr><th>TYB</th><th>TYB</th><th>BG</th><th>GG</th><th>AG</th><th>[number]</th></tr>\n"
                              "<tr><th>2</th><th>3</th><th>1</th><th>2</th><th>7</th><td class=r>2.50</td></tr>\n</table>"),
              std::string::npos)
        << protText();
}

TEST_F(TabTest, SparseMapTableAndTextDump) {
    C.AUSGABE_EINZELWERTE = 2;
    C.reftypSaetze.resize(2);
    C.reftypSaetze[1].GKZ = 5005;
    SparseMap4 m;
    m[nxxf4Key(1, 0, 1, 3)] = 2;
    // The first name titles the table and the other four label the key parts in order.
    const std::vector<const char*> names = {"BG40", "C.NGZ", "C.NBG", "C.NGG", "C.NAG"};
    EXPECT_EQ(protSparse4(1, m, WT_NUMBER, names), 0);
    EXPECT_NE(protText().find("<tr><th>GZ</th><th>BG</th><th>GG</th><th>AG</th><th>[value]</th></tr>\n"
                              "<tr><th>5005</th><th>1</th><th>2</th><th>3</th><td class=r>2.00</td></tr>\n"),
              std::string::npos)
        << protText();
    C.MATRIX_AUSGABEFORMAT = 2;
    // Switching single values off does not suppress the dump, which again uses the raw area index
    // instead of the code 5005.
    C.AUSGABE_EINZELWERTE = 0;
    openProt();
    protSparse4(1, m, WT_NUMBER, names);
    EXPECT_EQ(protText(), "<pre>[BG40] BG40, &Sigma; = 2\nNGZ NBG NGG NAG\n1 0 1 3 2\n</pre>\n");
}

TEST_F(TabTest, SingleValueLine) {
    C.MATRIX_AUSGABEFORMAT = 2;
    // An undefined value is passed back unchanged and printed as undef.
    EXPECT_TRUE(std::isinf(protWert(1, kUndef, "S_", WT_RATE, "Summe <1>")));
    EXPECT_EQ(protText(), "<pre class=minor>Summe &lt;1&gt; S_ undef</pre>");
    C.MATRIX_AUSGABEFORMAT = 0;
    openProt();
    EXPECT_DOUBLE_EQ(protWert(1, 0.5, "S", WT_RATE, nullptr), 0.5);
    EXPECT_EQ(protText(), "[S] S 0.5000");
    // At level 2 the value is still returned but nothing is printed: the protocol is not reopened
    // here, and its text stays the same. The array printer protNMX1 returns 0 in that situation.
    EXPECT_DOUBLE_EQ(protWert(2, 0.5, "S", WT_RATE, nullptr), 0.5);
    EXPECT_EQ(protText(), "[S] S 0.5000");
}

TEST_F(Arr4Test, MeanAbsoluteValueOfDifferences) {
    NXXF4 dense, sparse;
    fill(dense, 0);
    fill(sparse, 1);
    for (const NXXF4* a : {&dense, &sparse}) {
        // Absolute values are averaged over all 24 cells, so -4 counts as 4 and the result is
        // 16.625 / 24. Sparse storage must divide by 24 as well, not by its four stored entries.
        EXPECT_DOUBLE_EQ(protNXXF4(1, *a, WT_DIFF, nullptr), (10 + 2.5 + 4 + 0.125) / 24);
        EXPECT_EQ(protNXXF4(1, *a, WT_RATE, nullptr), 0);
        EXPECT_EQ(protNXXF4(1, *a, WT_UNKNOWN, nullptr), 0);
    }
}

TEST_F(TabTest, TypeMembersOneIndex) {
    C.AUSGABE_EINZELWERTE = 2;
    C.reftypSaetze.resize(3);
    C.reftypSaetze[0].GKZ = 101;
    C.reftypSaetze[2].GKZ = 205;
    static constexpr char desc[] = "C.Q\0C.NTYB\0";
    NMX1<double> a;
    dimNMX1(a, 2, 0.0, desc);
    a[0] = 1.5;
    a[1] = 2.5;
    // The last argument picks type index 1, shown as type 2, whose members are 0 and 2. G# is the
    // member number plus one, so the rows carry 1 and 3 with the codes of records 0 and 2.
    EXPECT_DOUBLE_EQ(protNMX1Typ(1, a, WT_NUMBER, {{1}, {0, 2}}, 1), 4);
    EXPECT_EQ(protText(), "<br>[Q] Q &Sigma;: 4.00\n<table>\n<tr><th colspan=1>&nbsp;</th><th colspan=2>[type] 2</th></tr>\n"
                          "<tr><th>TYB</th><th>G#</th><th>GKZ</th><th>[number]</th></tr>\n"
                          "<tr><th>1</th><th>1</th><th>101</th><td class=r>1.50</td></tr>\n"
                          "<tr><th>2</th><th>3</th><th>205</th><td class=r>2.50</td></tr>\n"
                          "<tr><th>[sum]</th><th></th><th></th><th class=r>4.00</th></tr>\n</table>\n");
    // Rates: no sum row and no summary.
    openProt();
    EXPECT_EQ(protNMX1Typ(1, a, WT_RATE, {{1}, {0, 2}}, 1), 0);
    EXPECT_EQ(protText().find("[sum]"), std::string::npos);
}

TEST_F(TabTest, UndefinedCountWhenChecksAreOff) {
    C.AUSGABE_EINZELWERTE = 0;
    static constexpr char desc[] = "C.A\0C.NTYB\0";
    NMX1<double> a;
    dimNMX1(a, 3, 1.0, desc);
    a[1] = kUndef;
    NMX2 b;
    dimNMX2(b, 2, 2, 1.0, "C.B\0C.NTYB\0C.NBG\0");
    b[0][1] = b[1][0] = kUndef;
    // While checking is on, one undefined cell makes the whole sum undefined; for rates the result
    // stays 0.
    EXPECT_EQ(protNMX1(1, a, WT_NUMBER), kUndef);
    EXPECT_EQ(protNMX2(1, b, WT_RATE), 0);
    EXPECT_EQ(protNMX2(1, b, WT_UNKNOWN), 2);
    // With checking off both kinds return the number of undefined cells instead. The defined
    // values of the first array add up to 2, so its result of 1 can only be that count.
    C.checkUndef = 0;
    EXPECT_EQ(protNMX1(1, a, WT_NUMBER), 1);
    EXPECT_EQ(protNMX2(1, b, WT_RATE), 2);
}

TEST_F(TabTest, RowsCountFromZeroUnderAnAgeColumnAxis) {
    C.AUSGABE_EINZELWERTE = 2;
    NMX2 a;
    // With NAG as the column axis the row labels start at 0 although the rows are BG, and the
    // column itself is labelled 1.
    dimNMX2(a, 2, 1, 3.0, "C.M\0C.NBG\0C.NAG\0");
    protNMX2(1, a, WT_INTEGER);
    EXPECT_NE(protText().find("<tr><th>BG</th><th>1</th></tr>\n<tr><th>0</th><td class=r>3</td></tr>\n"
                              "<tr><th>1</th><td class=r>3</td></tr>\n</table>\n"),
              std::string::npos)
        << protText();
}

TEST_F(TabTest, IntegerRowInHtml) {
    C.AUSGABE_EINZELWERTE = 2;
    static constexpr char ints[] = "C.MR0Z\0C.NAG\0";
    NMX1<int> z;
    dimNMX1(z, 2, 4, ints);
    // The last argument turns on summing. With false, as in the second call, both the sum row and
    // the returned sum are dropped.
    EXPECT_EQ(protNMX1Int(1, z, "Z", true), 8);
    EXPECT_EQ(protText(), "<br>Z MR0Z &Sigma;: 8\n<table>\n<tr><th colspan=1>&nbsp;</th><th colspan=2>AG</th></tr>\n"
                          "<tr><th>0</th><td class=r>4</td></tr>\n<tr><th>1</th><td class=r>4</td></tr>\n"
                          "<tr><th>[sum]</th><th class=r>8</th></tr>\n</table>\n");
    openProt();
    EXPECT_EQ(protNMX1Int(1, z, "Z", false), 0);
    EXPECT_EQ(protText().find("[sum]"), std::string::npos) << protText();
}

}  // namespace
