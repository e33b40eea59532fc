#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fnread_fixture.h"
#include "data/fnreadtyped.h"
#include "../feed.h"
#include "../quotedcells.h"

using namespace fnread_test;

namespace {

TEST_F(FnReadTest, TwoIndicesWithAreaColumnAndYear) {
    fixture("eckgem.csv");
    NMX2 a;
    dimNMX2(a, 2, 3, 0, "C.BG21E\0" "2\0" "C.NGZ\0");
    EXPECT_EQ(fnRead2(6, a, 1, 1), 4);
    // ix(1) of a table with a year column is the data year.
    EXPECT_EQ(a, (Vec2{{2, 2, 2}, {0, 20160, 0}}));
    EXPECT_EQ(C.gkzBenutzt[102], 2);
}

TEST_F(FnReadTest, DenseShapesThreeToFive) {
    fixture("bgwr2016.csv");
    fixture("reaq2016.csv");
    fixture("wegz2016.csv");
    FnReadResult r;
    NMX3 a3;
    dimNMX3(a3, 2, 2, 3, 0, kDesc3);
    const int dims3[5] = {2, 2, 3, 1, 1};
    fnReadTable(&r, 0, static_cast<Vec3*>(&a3), false, 3, dims3, {"T3", "TYG", "BG", "AG"}, 1);
    expectResult(r, 9, 6, 63);
    // ix(1) without a year column is the first index.
    EXPECT_EQ(a3[1][1], (Vec1{20, 20, 20}));
    EXPECT_EQ(a3[0][1], (Vec1{0, 0, 0}));
    EXPECT_NE(prot().find("bgwr2016.csv: 3 fehlende Werte"), std::string::npos);

    NMX4 a4;
    dimNMX4(a4, 2, 2, 2, 3, -5, "C.T4\0C.NTYNEE\0C.NBG\0C.NGG\0C.NAG\0");
    EXPECT_EQ(fnRead4(17, a4, 1, 1, 1), 4);
    EXPECT_EQ(a4[0][0][0][0], 7);
    EXPECT_EQ(a4[0][1][1], (Vec1{1, 2, 3}));
    EXPECT_EQ(a4[1][0][0][0], -5);  // the omitted slice is left alone

    NMX5 a5;
    dimNMX5(a5, 2, 2, 2, 2, 3, 0, kDesc5);
    EXPECT_EQ(fnRead5(2, a5, 2, 1), 7);
    EXPECT_EQ(a5[0][1][1][0], (Vec1{0.25, 0.25, 0.25}));
    EXPECT_EQ(a5[1][0][0][1][2], 1);
    EXPECT_EQ(prot().find("Raten"), std::string::npos);
}

TEST_F(FnReadTest, StartPopulationDenseAndSparseAgree) {
    fixture("gem2015.csv");
    setSparse(0);
    NXXF4 dense;
    dimNXXF4(dense, 3, 2, 2, 3, 0, kDescPop);
    FnReadResult rd;
    fnReadNXXF4(&rd, 1, dense, 1, 1);
    expectResult(rd, 11, 2, 38);
    EXPECT_EQ(getNXXF4(dense, 1, 1, 0, 1), 6);  // $f*3 with $f from the "#!" line
    EXPECT_NE(prot().find("gem2015.csv: 24 fehlende Werte auf 0 gesetzt (Füllgrad 33.33%)"), std::string::npos);

    NXXF4 summed;
    dimNXXF4(summed, 3, 2, 2, 3, 0, kDescPop);
    FnReadResult rs;
    fnReadSparse4(&rs, 1, summed, 1, 1);
    expectResult(rs, 11, 2, 38);

    setSparse(1);
    NXXF4 sparse;
    dimNXXF4(sparse, 3, 2, 2, 3, 0, kDescPop);
    FnReadResult rp;
    fnReadSparse4(&rp, 1, sparse, 1, 1);
    expectResult(rp, 11, 2, 38);
    EXPECT_EQ(sparseOf(sparse)->size(), 11u);  // no zero cell stored
    for (int g = 0; g < 3; ++g)
        for (int b = 0; b < 2; ++b)
            for (int s = 0; s < 2; ++s)
                for (int age = 0; age < 3; ++age) {
                    EXPECT_EQ(getNXXF4(dense, g, b, s, age), getNXXF4(sparse, g, b, s, age));
                    EXPECT_EQ(getNXXF4(summed, g, b, s, age), getNXXF4(sparse, g, b, s, age));
                }

    FnSparseEntry* head = nullptr;
    const int dims[5] = {3, 2, 2, 3, 1};
    FnReadResult rl;
    fnReadList4(&rl, 1, &head, dims, {"BGEM", "NGZ", "NBG", "NGG", "NAG"}, 1);
    expectResult(rl, 11, 2, 38);
    EXPECT_DOUBLE_EQ(sumSparseListe(head), 38);
    ASSERT_NE(head, nullptr);  // the last row comes first
    EXPECT_EQ(head->area, 1);
    EXPECT_EQ(head->bg, 1);
    EXPECT_EQ(unpackGG(head->ggag), 0);
    EXPECT_EQ(unpackAG(head->ggag), 1);
    fnFreeList4(head);
}

TEST_F(FnReadTest, SparseFiveIndices) {
    fixture("strm2016.csv");
    std::vector<FnSparse5Entry> flows;
    const int dims[5] = {2, 2, 2, 2, 3};
    std::vector<const char*> names = {"DR4FB", "NTYB", "NTYB", "NBG", "NGG", "NAG"};
    fnReadSparse5(3, flows, dims, names, 1, 1);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(flows.size(), 4u);
    EXPECT_EQ(flows[1].t2, 1);
    EXPECT_EQ(unpackGG(flows[1].ggag), 1);
    EXPECT_EQ(unpackAG(flows[1].ggag), 1);
    EXPECT_EQ(flows[3].bg, 1);
    EXPECT_EQ(unpackAG(flows[3].ggag), 1);
    double sum = 0;
    for (const auto& e : flows) sum += e.value;
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(prot().find("nicht aufsteigend"), std::string::npos);
}

TEST_F(FnReadTest, FaultyTables) {
    NMX3 a3;
    auto read3 = [&] {
        dimNMX3(a3, 2, 2, 3, 0, kDesc3);
        fnRead3(0, a3, 0, 1, 2);
    };
    auto readArea = [&] {
        NMX1<double> a;
        dimNMX1(a, 3, 0.0, kDescArea);
        fnRead1(9, a, 1, 2);
    };
    NMX5 a5;
    auto readRates = [&] {
        dimNMX5(a5, 2, 2, 2, 2, 3, 0, kDesc5);
        fnRead5(2, a5, 2, 2);
    };
    auto readPop = [&] {
        NXXF4 a;
        dimNXXF4(a, 3, 2, 2, 3, 0, kDescPop);
        FnReadResult r;
        fnReadNXXF4(&r, 1, a, 1, 2);
    };
    auto readFlows = [&] {
        std::vector<FnSparse5Entry> flows;
        const int dims[5] = {2, 2, 2, 2, 3};
        std::vector<const char*> names = {"DR4FB", "NTYB", "NTYB", "NBG", "NGG", "NAG"};
        fnReadSparse5(3, flows, dims, names, 1, 2);
    };
    const struct {
        const char* file;
        const char* text;
        std::function<void()> read;
        bool ends;
        const char* message;
    } cases[] = {
        {"nebb.csv", "*;9999;1\n", readArea, true, "Datei nebb.csv, Zeile<br>1: <code>&quot;*;9999;1&quot;</code><br>unbekanntes Gebietskennzeichen 9999"},
        // An area code beyond 64 bits is beyond every index, named by its cell.
        {"nebb.csv", "*;2*4611686018427387904;1\n", readArea, true,
         "nebb.csv, Zeile 1: \"*;2*4611686018427387904;1\": Index in Zelle &quot;2*4611686018427387904&quot; liegt "
         "außerhalb 0 .. 9223372036854775807"},
        {"nebb.csv", "*;205..101;1\n", readArea, false,
         "nebb.csv, Zeile 1: \"*;205..101;1\": Zelle &quot;205..101&quot; umfasst keinen Index (205..101): nichts gespeichert"},
        // A row that covers no index stores nothing and says so; so does a year range that covers no year.
        {"bgwr2016.csv", "1;1;2..;1\n", read3, false,
         "bgwr2016.csv, Zeile 1: \"1;1;2..;1\": Zelle &quot;2..&quot; umfasst keinen Index (2..0): nichts gespeichert"},
        {"bgwr2016.csv", "1;1;2-1;1\n", read3, false, "Zelle &quot;2-1&quot; umfasst keinen Index (2..1)"},
        {"nebb.csv", "2020..2010;101;1\n2016;101;1\n", readArea, false,
         "nebb.csv, Zeile 1: \"2020..2010;101;1\": Zelle &quot;2020..2010&quot; umfasst keinen Index (2020..2010)"},
        // An empty key cell reads as 0 with a warning; in the start population it is an error.
        {"nebb.csv", ";101;1\n2016;101;1\n", readArea, false, "nebb.csv, Zeile 1: \";101;1\": Spalte 1 (Jahr) leer: gelesen als 0"},
        {"gem2015.csv", "2015;101;1;;0;5\n", readPop, true, "gem2015.csv, Zeile 1: \"2015;101;1;;0;5\": Spalte 4 (NGG) leer<"},
        {"gem2015.csv", " ;101;1;1;0;5\n", readPop, true, "gem2015.csv, Zeile 1: \" ;101;1;1;0;5\": Spalte 1 (Jahr) leer<"},
        // Text after a year cell's "*" is named as in an index cell.
        {"nebb.csv", "*5;101;1\n", readArea, true, "nebb.csv, Zeile 1: \"*5;101;1\": Text nach dem Stern in Zelle &quot;*5&quot;"},
        {"nebb.csv", "2010..2014;101;1\n", readArea, true, "nebb.csv: kein Abschnitt für das Jahr 2016"},
        {"bgwr2016.csv", "1;1;0;1\n3;1;0;1\n", read3, true, "bgwr2016.csv, Zeile 2: &quot;3;1;0;1&quot;: Spalte 1 NTYG = [3..3] außerhalb von [1..2]"},
        {"bgwr2016.csv", "1;1;3;1\n", read3, true, "bgwr2016.csv, Zeile 1: \"1;1;3;1\": Fehler in der Struktur der Tabelle:\n1..2;1..2;0..2;float"},
        {"bgwr2016.csv", "1;1;0;1/0\n", read3, true, "bgwr2016.csv, Zeile 1: \"1;1;0;1/0\": Ausdruck &quot;1/0&quot; liefert Wert &quot;inf&quot;"},
        {"bgwr2016.csv", "1;1;0;1 2\n", read3, true, "Text nach dem Ausdruck in Zelle &quot;1 2&quot;<"},
        {"bgwr2016.csv", "1;1;0;1 2\n", read3, true,
         "bgwr2016.csv, Zeile 1: \"1;1;0;1 2\": Text nach dem Ausdruck in Zelle &quot;1 2&quot;: Fehler in der Struktur der Tabelle:"},
        {"bgwr2016.csv", "1;1;0;1_000\n", read3, true,
         "bgwr2016.csv, Zeile 1: \"1;1;0;1_000\": Text nach dem Ausdruck in Zelle &quot;1_000&quot;: Fehler in der Struktur der Tabelle:"},
        {"bgwr2016.csv", "1;1;0;0,5\n", read3, true,
         "bgwr2016.csv, Zeile 1: \"1;1;0;0,5\": Text nach dem Ausdruck in Zelle &quot;0,5&quot; (die Ländereinstellung C erwartet "
         "einen Punkt als Dezimaltrennzeichen): Fehler in der Struktur der Tabelle:"},
        {"bgwr2016.csv", "1;1;0;2*0,5+1\n", read3, true,
         "Zeile 1: \"1;1;0;2*0,5+1\": Text nach dem Ausdruck in Zelle &quot;2*0,5+1&quot; (die Ländereinstellung C erwartet"},
        {"bgwr2016.csv", "1;1;0;1 ,5\n", read3, true,
         "bgwr2016.csv, Zeile 1: \"1;1;0;1 ,5\": Text nach dem Ausdruck in Zelle &quot;1 ,5&quot;: Fehler"},
        {"bgwr2016.csv", "#x\nJahr;1;0;1\n", read3, true, "bgwr2016.csv, Zeile 2: \"Jahr;1;0;1\": invalid function Jahr in input"},
        {"bgwr2016.csv", "1;$NOSUCH;0;1\n", read3, true, "bgwr2016.csv, Zeile 1: \"1;$NOSUCH;0;1\": invalid variable $NOSUCH in input"},
        {"bgwr2016.csv", "1..$NOSUCH;1;0;1\n", read3, true, "bgwr2016.csv, Zeile 1: \"1..$NOSUCH;1;0;1\": invalid variable $NOSUCH in input"},
        {"bgwr2016.csv", "?x 1;1;0;1\n", read3, true, "bgwr2016.csv, Zeile 1: \"?x 1;1;0;1\": invalid variable x 1 in input"},
        {"bgwr2016.csv", "1;1;0;abc\n", read3, true, "bgwr2016.csv, Zeile 1: 1;1;0;abc: parser error: unknown function: abc"},
        {"bgwr2016.csv", "1;1;0;$x\n", read3, true, "bgwr2016.csv, Zeile 1: 1;1;0;$x: "},
        {"bgwr2016.csv", "1;1;0\n", read3, false, "1: <code>&quot;1;1;0&quot;</code><br>Zeile ohne Wertzelle"},
        // An empty or blank value cell is a missing one.
        {"bgwr2016.csv", "1;1;0;\n", read3, false, "1: <code>&quot;1;1;0;&quot;</code><br>Zeile ohne Wertzelle: nichts gespeichert"},
        {"bgwr2016.csv", "1;1;0; \t\n", read3, false, "1: <code>&quot;1;1;0; \\t&quot;</code><br>Zeile ohne Wertzelle"},
        {"gem2015.csv", "2015;101;1;1;0;\n", readPop, true,
         "gem2015.csv, Zeile 1: \"2015;101;1;1;0;\": Zeile ohne Wertzelle (Spalte 6 leer)"},
        // A table's numbers are decimal.
        {"bgwr2016.csv", "1;1;0;0x10\n", read3, true, "bgwr2016.csv, Zeile 1: \"1;1;0;0x10\": Wertzelle &quot;0x10&quot;: keine Dezimalzahl"},
        {"gem2015.csv", "2015;101;1;1;0;2*0X1p4\n", readPop, true, "Wertzelle &quot;2*0X1p4&quot;: keine Dezimalzahl"},
        // Without its line end the row was cut where its writer stopped.
        {"bgwr2016.csv", "1;1;0;1\n1;1;1", read3, true,
         "bgwr2016.csv, Zeile 2: \"1;1;1\": die Datei endet in der Zeile nach Spalte 3 von 4 (abgeschnitten)"},
        {"gem2015.csv", "2015;101;1;1", readPop, true,
         "gem2015.csv, Zeile 1: \"2015;101;1;1\": die Datei endet in der Zeile nach Spalte 4 von 6 (abgeschnitten)"},
        // Or right after the separator before the value cell.
        {"bgwr2016.csv", "1;1;0;1\n1;1;1;", read3, true,
         "bgwr2016.csv, Zeile 2: \"1;1;1;\": die Datei endet in der Zeile nach Spalte 4 von 4 (abgeschnitten)"},
        {"gem2015.csv", "2015;101;1;1;0; ", readPop, true,
         "gem2015.csv, Zeile 1: \"2015;101;1;1;0; \": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)"},
        // The start population takes no row without its value cell.
        {"gem2015.csv", "2015;101;1;1;0;5\n2015;101;1;1\n", readPop, true,
         "gem2015.csv, Zeile 2: \"2015;101;1;1\": Zeile ohne Wertzelle (4 von 6 Spalten)"},
        {"bgwr2016.csv", "1;1;0;1;;\n1;1;1;1;\n", read3, false, "Datei bgwr2016.csv enthält ab Zeile 1 3 endende Strichpunkte"},
        {"bgwr2016.csv", "1;1;irand(1 3);1\n", read3, true, "bgwr2016.csv, Zeile 1: &quot;1;1;irand(1 3);1&quot;: Spalte 3 NAG = irand(1 3) außerhalb von [0..2]"},
        {"bgwr2016.csv", "1;1;0;\"1\n", read3, true, "unfinished string"},
        {"bgwr2016.csv", "1;1;0;1\n1;1;0;2\n", read3, false, "bgwr2016.csv: 1 doppelte Werte (überschrieben)"},
        {"wegz2016.csv", "1;1;1;1;0;1.2\n1;1;1;1;1;-0.1\n", readRates, false, "T5(NTYA:1, NTYQWA:1, NBG:1, NGG:1, NAG:1) = -0.1 außerhalb von [0..1]"},
        {"gem2015.csv", "2014;101;1;1;0;5\n", readPop, true, "Jahr passt nicht zum Datenjahr"},
        {"gem2015.csv", "2014x;101;1;1;0;5\n", readPop, true, "falsche Prüfzahl"},
        {"strm2016.csv", "1;2;1;1;0;1\n1;1;1;1;0;1\n", readFlows, false, "Indices nicht aufsteigend:"},
    };
    for (const auto& c : cases) {
        put(c.file, c.text);
        const std::size_t before = prot().size();
        if (c.ends) EXPECT_THROW(c.read(), std::runtime_error) << c.text;
        else EXPECT_NO_THROW(c.read()) << c.text;
        EXPECT_NE(prot().find(c.message, before), std::string::npos) << c.text;
        EXPECT_EQ(C.checkUndef, 1);
        EXPECT_EQ(fnCurrentReader, nullptr);  // no reader of a finished read stays current
        EXPECT_EQ(exprReader, nullptr);
    }
    // The rate above its bound stays, the one below 0 becomes 0.
    EXPECT_EQ(a5[0][0][0][0][0], 1.2);
    EXPECT_EQ(a5[0][0][0][0][1], 0);
    EXPECT_NE(prot().find("T5(NTYA:1, NTYQWA:1, NBG:1, NGG:1, NAG:0) = 1.2 außerhalb von [0..1]"), std::string::npos);
    // Each row out of range is one warning naming its file and line.
    for (const char* row : {"wegz2016.csv, Zeile 1: \"1;1;1;1;0;1.2\": 1 Raten außerhalb des gültigen Bereichs",
                            "wegz2016.csv, Zeile 2: \"1;1;1;1;1;-0.1\": 1 Raten außerhalb des gültigen Bereichs"})
        EXPECT_NE(prot().find(row), std::string::npos) << row;
    // After the error nothing undefined is left behind.
    for (const auto& slice : a3)
        for (const auto& row : slice)
            for (double x : row) EXPECT_TRUE(std::isfinite(x));
}

// A key cell of text without a digit, or with text where a bound's digits
// belong, or with text after a "*", is an error naming file, line and cell,
// shown visibly (it would read as an index it does not write); an empty or
// blank cell reads as 0 with a warning naming the cell, and text after
// digits is a warning, the digits standing.
TEST_F(FnReadTest, KeyCellsWithoutLeadingDigits) {
    NMX3 a3;
    const fs::path console = root / "run" / "prot.tmp";
    const std::string warned = "bgwr2016.csv, Zeile 2: \"1;1;";
    const struct {
        const char* cell;  // of the last index, whose first value is 0
        char level;        // 'e' refused, 'w' read with a warning, 0 read
        std::string said;  // on the console after "!e" or "!w"
    } cases[] = {
        {"", 'w', warned + ";7\": Spalte 3 (NAG) leer: gelesen als 0\n"},
        {"  ", 'w', warned + "  ;7\": Spalte 3 (NAG) leer: gelesen als 0\n"},
        {"0x", 'w', warned + "0x;7\": Text nach dem Index in Zelle \"0x\" (Trennzeichen \";\")\n"},
        {"\xc2\xa0", 'e', "bgwr2016.csv, Zeile 2: \"1;1;\\u00a0;7\": Index ohne Ziffer in Zelle \"\\u00a0\"\n"},
        {"-", 'e', "bgwr2016.csv, Zeile 2: \"1;1;-;7\": Index ohne Ziffer in Zelle \"-\"\n"},
        {"..", 'e', "bgwr2016.csv, Zeile 2: \"1;1;..;7\": Index ohne Ziffer in Zelle \"..\"\n"},
        {"\"..;7\"", 'e', "bgwr2016.csv, Zeile 2: \"1;1;\"\"..;7\"\";7\": Index ohne Ziffer in Zelle \"..;7\"\n"},
        {"+", 'e', "bgwr2016.csv, Zeile 2: \"1;1;+;7\": Index ohne Ziffer in Zelle \"+\"\n"},
        {"\xc2\xa0" "2", 'e', "bgwr2016.csv, Zeile 2: \"1;1;\\u00a02;7\": Text vor dem Index in Zelle \"\\u00a02\"\n"},
        {"\xc2\xa0..2", 'e', "bgwr2016.csv, Zeile 2: \"1;1;\\u00a0..2;7\": Text vor dem Index in Zelle \"\\u00a0..2\"\n"},
        {"x2", 'e', "bgwr2016.csv, Zeile 2: \"1;1;x2;7\": invalid function x2 in input\n"},
        {"0..\xc2\xa0" "2", 'e',
         "bgwr2016.csv, Zeile 2: \"1;1;0..\\u00a02;7\": Text vor der oberen Grenze in Zelle \"0..\\u00a02\"\n"},
        {"..-+2", 'e', "bgwr2016.csv, Zeile 2: \"1;1;..-+2;7\": Text vor der oberen Grenze in Zelle \"..-+2\"\n"},
        {"*0", 'e', "bgwr2016.csv, Zeile 2: \"1;1;*0;7\": Text nach dem Stern in Zelle \"*0\"\n"},
        {"..0", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        put("bgwr2016.csv", std::string("1;1;1;3\n1;1;") + c.cell + ";7\n");
        dimNMX3(a3, 2, 2, 3, 0, kDesc3);
        resetMessages();
        const std::size_t before = slurp(console).size();
        if (c.level == 'e') {
            EXPECT_THROW(fnRead3(0, a3, 0, 1, 2), std::runtime_error);
        } else {
            EXPECT_NO_THROW(fnRead3(0, a3, 0, 1, 2));
            EXPECT_EQ(a3[0][0][0], 7);
            EXPECT_EQ(a3[0][0][1], 3);
        }
        EXPECT_EQ(messageCount(MSG_ERROR), c.level == 'e' ? 1 : 0);
        EXPECT_EQ(messageCount(MSG_WARNING), c.level == 'w' ? 1 : 0);
        const std::string said = slurp(console).substr(before);
        if (!c.level) continue;
        const std::size_t at = said.find(std::string("!") + c.level);
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.substr(at + 2), c.said);
    }
}

// A value cell that cannot be computed is one error naming file, line and
// the line's text: no second message for the same fault.
TEST_F(FnReadTest, FaultyValueCellIsOneMessage) {
    NMX3 a3;
    for (const char* cell : {"abc", "$x", "1/0", "q&\"<\x1b"}) {
        SCOPED_TRACE(cell);
        put("bgwr2016.csv", std::string("1;1;0;") + cell + "\n");
        resetMessages();
        const std::size_t before = prot().size();
        EXPECT_THROW(
            {
                dimNMX3(a3, 2, 2, 3, 0, kDesc3);
                fnRead3(0, a3, 0, 1, 2);
            },
            std::runtime_error);
        EXPECT_EQ(messageCount(MSG_ERROR), 1);
        EXPECT_EQ(messageCount(MSG_WARNING), 0);
        const std::string page = prot().substr(before);
        EXPECT_NE(page.find("bgwr2016.csv, Zeile 1: "), std::string::npos) << page;
        EXPECT_EQ(page.find("Zeile<br>"), std::string::npos) << page;
    }
}

// A cell's bytes that print as nothing or as something else show visibly in
// the refusal that quotes it, with inner quotes doubled, and the refusal is
// one line; the expression language's errors show the line, the text and
// the offending character (whole) the same way.
TEST_F(FnReadTest, RefusalsShowInvisibleBytesOfTheCell) {
    NMX3 a3;
    auto read3 = [&] {
        dimNMX3(a3, 2, 2, 3, 0, kDesc3);
        fnRead3(0, a3, 0, 1, 2);
    };
    const std::string lead = "bgwr2016.csv, Zeile 1: ";
    const std::string inCell = "Text nach dem Ausdruck in Zelle ";
    const std::string tooLong = ": Fehler in der Struktur der Tabelle:\n1..2;1..2;0..2;float\n";
    const struct {
        std::string line;     // of bgwr2016.csv
        std::string refusal;  // the console's error text after "!e"
    } cases[] = {
        {"1;1;0;0.003622\xc2\xa0\n", lead + "\"1;1;0;0.003622\\u00a0\": " + inCell + "\"0.003622\\u00a0\"" + tooLong},
        // CR in quotes reads as a line end
        {"1;1;0;\"1\r2\"\n", lead + "\"1;1;0;\"\"1\\n2\"\"\": " + inCell + "\"1\\n2\"" + tooLong},
        {"1;1;0;\"1\n2\"\n", lead + "\"1;1;0;\"\"1\\n2\"\"\": " + inCell + "\"1\\n2\"" + tooLong},
        {"1;1;0;1\x1b\n", lead + "\"1;1;0;1\\x1b\": " + inCell + "\"1\\x1b\"" + tooLong},
        {"1;1;0;\"1\"\"2\"\n", lead + "\"1;1;0;\"\"1\"\"\"\"2\"\"\": " + inCell + "\"1\"\"2\"" + tooLong},
        {"1;1;0;1\xff\n", lead + "\"1;1;0;1\\xff\": " + inCell + "\"1\\xff\"" + tooLong},
        {"1;1;0;\xef\xbb\xbf" "0.003622\n", lead + "1;1;0;\\ufeff0.003622: syntax error (\\ufeff0.003622) at '\\ufeff'\n"},
        {"1;1;0;2*\x1b\n", lead + "1;1;0;2*\\x1b: syntax error (2*\\x1b) at '\\x1b'\n"},
        {"1;1;0;2*\xe2\x80\x8b" "3\n", lead + "1;1;0;2*\\u200b3: syntax error (2*\\u200b3) at '\\u200b'\n"},
        {"1;1;0;(1\xff)\n", lead + "1;1;0;(1\\xff): expected ')', got '\\xff'\n"},
        {"1;1;0;\"2*\"\"\"\n", lead + "1;1;0;\"2*\"\"\": syntax error (2*\") at '\"'\n"},
        {"1;1;0;1'\x1b\n", lead + "1;1;0;1'\\x1b: parser error: token size exceeds 128\n"},
        {"-1\xc2\xa0;1;0;1\n", lead + "\"-1\\u00a0;1;0;1\": negativer Index -1 in Zelle \"-1\\u00a0\"\n"},
        {"1;$\x1b;0;1\n", lead + "\"1;$\\x1b;0;1\": invalid variable $\\x1b in input\n"},
    };
    const fs::path console = root / "run" / "prot.tmp";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        put("bgwr2016.csv", c.line);
        const std::size_t before = slurp(console).size();
        EXPECT_THROW(read3(), std::runtime_error);
        const std::string said = slurp(console).substr(before);
        const std::size_t at = said.find("!e");
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.substr(at + 2), c.refusal);
    }
}

// A refusal shows the text of the line it names, also after a quote that
// opens no quoted field and after a line end in quotes; a long cell is
// shortened in it, never the reason, and it is the fault's only message.
// Files and FIFOs, LF and CR LF line ends.
TEST_F(FnReadTest, RefusalsShowTheNamedLineAndKeepTheReason) {
    NMX3 a3;
    auto read3 = [&] {
        dimNMX3(a3, 2, 2, 3, 0, kDesc3);
        fnRead3(0, a3, 0, 1, 2);
    };
    const std::string longCell = "Q7" + std::string(1000, 'x'), ell = "\xe2\x80\xa6";
    const struct {
        const char* name;
        std::string text;  // LF line ends
        std::string head;  // the refusal on the console starts so
        std::string tail;  // and ends so
    } cases[] = {
        {"quote in a cell", "# death rates \"x\n1;1;0;1\n1;1;1;abc\"x\n",
         "bgwr2016.csv, Zeile 3: 1;1;1;abc\"x: parser error: unknown function: abc\n", ""},
        {"quote in an expression", "1;1;0;1\n1;1;1;1+\"x\n", "bgwr2016.csv, Zeile 2: 1;1;1;1+\"x: syntax error", ""},
        {"line end in quotes", "# a;\"b\nc\"\n1;1;1;abc\"x\n", "bgwr2016.csv, Zeile 2: 1;1;1;abc\"x: parser", ""},
        {"long cell", "1;1;0;1\n1;1;1;" + longCell + "\n", "bgwr2016.csv, Zeile 2: 1;1;1;Q7xxxxxxxx",
         "xxx" + ell + ": parser error: token size exceeds 128\n"},
    };
    const fs::path console = root / "run" / "prot.tmp";
    int n = 0;
    for (const auto& c : cases)
        for (const char* eol : {"\n", "\r\n"})
            for (const auto kind : {testutil::SourceKind::File, testutil::SourceKind::Fifo}) {
                SCOPED_TRACE(std::string(c.name) + (eol[0] == '\r' ? ", CR LF" : "") +
                             (kind == testutil::SourceKind::Fifo ? ", FIFO" : ""));
                // Set aside, not removed: a new FIFO must not take the inode of a kept one.
                if (fs::exists(root / "bgwr2016.csv")) fs::rename(root / "bgwr2016.csv", root / std::to_string(++n));
                std::string text;
                for (char ch : c.text) text += ch == '\n' ? std::string(eol) : std::string(1, ch);
                testutil::Source source((root / "bgwr2016.csv").string(), text, kind);
                ASSERT_TRUE(source.ok());
                const std::size_t said = slurp(console).size(), shown = prot().size();
                EXPECT_THROW(read3(), std::runtime_error);
                const std::string refusal = slurp(console).substr(said);
                ASSERT_TRUE(refusal.starts_with("!e" + c.head)) << refusal;
                EXPECT_TRUE(refusal.ends_with(c.tail)) << refusal;
                EXPECT_LE(refusal.size(), 2 + 1027 + 1u);  // "!e", a message's most, the line end
                // One message on the page, the refusal itself: no row report after it.
                const std::string page = prot().substr(shown);
                const std::size_t first = page.find("<span id=");
                ASSERT_NE(first, std::string::npos) << page;
                EXPECT_EQ(page.find("<span id=", first + 1), std::string::npos) << page;
                EXPECT_NE(page.find(c.head.substr(0, c.head.find(':')), first), std::string::npos) << page;
            }
}

// A long cell of bytes that escaping widens ('&', '"', '<', ESC) gives way
// to the words of the message, the line's place and the reason, in the
// refusal and in the row report; a cell of letters the same.
TEST_F(FnReadTest, LongCellsOfWideningBytesKeepTheReason) {
    NMX3 a3;
    auto read3 = [&] {
        dimNMX3(a3, 2, 2, 3, 0, kDesc3);
        fnRead3(0, a3, 0, 1, 2);
    };
    const fs::path console = root / "run" / "prot.tmp";
    for (const char* cell : {"&", "\"", "<", "\x1b", "x"}) {
        const struct {
            std::string value;   // the value cell of line 2
            std::string reason;  // the end of the refusal on the console
        } cases[] = {
            {"Q7" + std::string(1100, cell[0]), ": field longer than 1023 bytes (buffer overflow)\n"},
            {"1\x1b" + std::string(600, cell[0]), "Fehler in der Struktur der Tabelle:\n1..2;1..2;0..2;float\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(visibleText(c.value.substr(0, 4)) + " " + std::to_string(c.value.size()));
            put("bgwr2016.csv", "1;1;0;1\n1;1;1;" + c.value + "\n");
            const std::size_t said = slurp(console).size(), shown = prot().size();
            EXPECT_THROW(read3(), std::runtime_error);
            const std::string refusal = slurp(console).substr(said), page = prot().substr(shown);
            EXPECT_NE(refusal.find("bgwr2016.csv, Zeile 2: "), std::string::npos) << refusal;
            EXPECT_TRUE(refusal.ends_with(c.reason)) << refusal;
            EXPECT_LE(refusal.size(), 2 + 1027 + 1u) << refusal;
            EXPECT_TRUE(testutil::printableText(refusal)) << refusal;
            // The row report: the words, the file, the line and the cell's start, whole entities.
            const std::size_t row = page.find(": Datei bgwr2016.csv, Zeile<br>2: <code>&quot;1;1;1;");
            ASSERT_NE(row, std::string::npos) << page;
            EXPECT_NE(page.find("</code><br>", row), std::string::npos) << page;
            EXPECT_EQ(page.find('\x1b'), std::string::npos);
        }
    }
}

// A table of random bytes is refused without a control byte on the console.
TEST_F(FnReadTest, BinaryTableShowsNoControlByte) {
    NMX3 a3;
    dimNMX3(a3, 2, 2, 3, 0, kDesc3);
    std::mt19937 gen(5);
    for (int k = 0; k < 20; ++k) {
        std::string bytes;
        for (int i = 0; i < 400; ++i) bytes += static_cast<char>(gen() & 0xFF);
        put("bgwr2016.csv", bytes);
        const fs::path console = root / "run" / "prot.tmp";
        const std::size_t before = slurp(console).size();
        EXPECT_THROW(fnRead3(0, a3, 0, 1, 2), std::runtime_error);
        const std::string said = slurp(console).substr(before);
        EXPECT_NE(said.find("!e"), std::string::npos);
        EXPECT_TRUE(testutil::printableText(said)) << k << ":\n" << said;
    }
}

TEST_F(FnReadTest, RatesOfTheFertilityTable) {
    NMX3 a;
    dimNMX3(a, 2, 2, 3, 0, kDesc3);
    put("fruc2016.csv", "1;1;0;1.5\n1;1;1;2.5\n");
    EXPECT_EQ(fnRead3(24, a, 0, 2, 2), 2);
    const std::string p = prot();
    EXPECT_NE(p.find("NAG:1) = 2.5 außerhalb von [0..2]"), std::string::npos);
    EXPECT_EQ(p.find("NAG:0) = 1.5"), std::string::npos);
    EXPECT_EQ(p.find("fehlende Werte"), std::string::npos);  // missing cells silent here
}

TEST_F(FnReadTest, RandomDrawsStayInsideTheColumn) {
    std::string rows;
    for (int i = 0; i < 60; ++i) rows += "1;2;1;irand(0 2);1\n";
    put("reaq2016.csv", rows);
    globalRng.seed(11);
    FnSparseEntry* head = nullptr;
    const int dims[5] = {2, 2, 2, 3, 1};
    FnReadResult r;
    fnReadList4(&r, 17, &head, dims, {"Q", "A", "B", "C", "D"}, 1);
    EXPECT_EQ(r.count, 60);
    int seen[3] = {};
    for (const FnSparseEntry* n = head; n; n = n->next) {
        ASSERT_LE(unpackAG(n->ggag), 2);
        ++seen[unpackAG(n->ggag)];
        EXPECT_EQ(n->bg, 1);
    }
    fnFreeList4(head);
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

TEST_F(FnReadTest, ExpandedRowsGoToTheCopy) {
    put("nebb.csv", "#! list(2)\n*;101..205;ix(2)\n");
    NMX1<double> a;
    dimNMX1(a, 3, 0.0, kDescArea);
    EXPECT_EQ(fnRead1(9, a, 1, 2), 3);
    EXPECT_EQ(a, (Vec1{1, 2, 3}));
    std::string copy = slurp(root / "run" / "nebb.csv");
    if (copy.rfind("\xEF\xBB\xBF", 0) == 0) copy.erase(0, 3);  // byte-order mark as configured
    EXPECT_EQ(copy, "# expanded from ../nebb.csv\n2016;101;1\n2016;102;2\n2016;205;3\n");
    EXPECT_NE(prot().find(" (*3)"), std::string::npos);  // the echo of the expanded row
}

TEST_F(FnReadTest, FineAreaCodes) {
    C.cutUnit = 1000;
    setSparse(1);
    NXXF4 a;
    dimNXXF4(a, 3, 2, 2, 3, 0, kDescPop);
    put("gem2015.csv", "2015;101001..101002;1;1;0;5\n2015;205003;1;1;0;6\n");
    FnReadResult r;
    fnReadSparse4(&r, 1, a, 1, 1);
    EXPECT_EQ(C.gemGKZListe, (std::vector<std::int64_t>{101001, 101002, 205003}));
    EXPECT_EQ(getNXXF4(a, 2, 0, 0, 0), 6);
    EXPECT_EQ(C.gkzBenutzt[101], 2);

    put("gem2015.csv", "2015;102001;1;1;0;5\n");
    EXPECT_THROW(fnReadSparse4(&r, 1, a, 1, 1), std::runtime_error);
    EXPECT_NE(prot().find("Gebietskennzeichen 102001 nicht aufsteigend"), std::string::npos);
    put("gem2015.csv", "2015;300001;1;1;0;5\n");
    EXPECT_THROW(fnReadSparse4(&r, 1, a, 1, 1), std::runtime_error);
    EXPECT_NE(prot().find("Gebietskennzeichen 300001 nicht als 300 in REFTYP"), std::string::npos);
    // Use counts stay at INT_MAX once there.
    put("gem2015.csv", "2015;..4444401002*;1;1;0;5\n");
    EXPECT_THROW(fnReadSparse4(&r, 1, a, 1, 1), std::runtime_error);
    EXPECT_EQ(C.gkzBenutzt[0], INT_MAX);

    // A range of fine codes is bounded: each code would become a list entry.
    C.cutUnit = 10000000;
    const std::vector<std::int64_t> known = C.gemGKZListe;
    C.gemGKZListe.clear();
    put("gem2015.csv", "2015;1010000000..1029999999;1;1;0;5\n");
    EXPECT_THROW(fnReadSparse4(&r, 1, a, 1, 1), std::runtime_error);
    EXPECT_NE(prot().find("Intervall 1010000000 .. 1029999999 umfasst mehr als 2097152 Gebietskennzeichen"),
              std::string::npos);
    EXPECT_TRUE(C.gemGKZListe.empty());
    C.cutUnit = 1000;
    C.gemGKZListe = known;

    // Positions beyond a dense storage are refused, never written.
    setSparse(0);
    NXXF4 small;
    dimNXXF4(small, 2, 2, 2, 3, 0, kDescPop);
    put("gem2015.csv", "2015;205003;1;1;0;6\n");
    EXPECT_THROW(fnReadSparse4(&r, 1, small, 1, 1), std::runtime_error);
    EXPECT_NE(prot().find("NGZ = [3..3] außerhalb von [1..2]"), std::string::npos);
}

// Area positions stand for the codes of the cut unit under which their
// cell was read: "*" may not run past the codes known, and a value cell
// that changes the cut unit leaves its own row as it was mapped.
TEST_F(FnReadTest, AreaPositionsKeepTheirCodes) {
    auto readArea = [&] {
        NMX1<double> a;
        dimNMX1(a, 3, 0.0, kDescArea);
        fnRead1(9, a, 1, 2);
    };
    auto readPop = [&] {
        setSparse(1);
        NXXF4 a;
        dimNXXF4(a, 3, 2, 2, 3, 0, kDescPop);
        FnReadResult r;
        fnReadSparse4(&r, 1, a, 1, 1);
        setSparse(0);
    };
    const struct {
        std::int64_t cut;
        const char* file;
        const char* text;
        std::function<void()> read;
        const char* message;  // of a read that ends, else null
        const char* copy;     // the expand copy's rows otherwise
    } cases[] = {
        {1, "nebb.csv", "#!cut(2)\n*;*;7\n", readArea,
         "Datei nebb.csv, Zeile<br>2: <code>&quot;*;*;7&quot;</code><br>Position 3 der Gebietsspalte ohne Gebietskennzeichen (0 bekannt)",
         nullptr},
        {1000, "nebb.csv", "2016;101001;1\n*;*;2\n", readArea,
         "Datei nebb.csv, Zeile<br>2: <code>&quot;*;*;2&quot;</code><br>Position 3 der Gebietsspalte ohne Gebietskennzeichen (1 bekannt)",
         nullptr},
        {1000, "nebb.csv", "2016;101001;1\n*;2*4611686018427387904;2\n", readArea,
         "nebb.csv, Zeile 2: \"*;2*4611686018427387904;2\": Index in Zelle &quot;2*4611686018427387904&quot; liegt "
         "außerhalb",
         nullptr},
        {1, "nebb.csv", "*;101;min(eval('cut(1)')1)\n", readArea, nullptr, "2016;101;1\n"},
        {1000, "gem2015.csv", "2015;101001..101003;1;1;0;min(eval('expand(1)cut(0)')1)\n", readPop, nullptr,
         "2015;101001;1;1;0;1\n2015;101002;1;1;0;1\n2015;101003;1;1;0;1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        C.cutUnit = c.cut;
        C.gemGKZListe.clear();
        fs::remove(root / "run" / c.file);
        put(c.file, c.text);
        const std::size_t before = prot().size();
        if (c.message) {
            EXPECT_THROW(c.read(), std::runtime_error);
            EXPECT_NE(prot().find(c.message, before), std::string::npos) << prot().substr(before);
        } else {
            EXPECT_NO_THROW(c.read());
            std::string copy = slurp(root / "run" / c.file);
            if (copy.rfind("\xEF\xBB\xBF", 0) == 0) copy.erase(0, 3);
            EXPECT_EQ(copy.substr(copy.find('\n') + 1), c.copy);
        }
    }
}

// Plain numbers skip the compiler; the values must be the ones it gives.
TEST_F(FnReadTest, PlainValuesAreReadAsTheCompilerReadsThem) {
    struct Case {
        const char* locale;
        std::vector<const char*> texts;
    };
    const Case cases[] = {
        {"C", {"0", "7", "-3", "+4", "0.1", "2.675", "-0.0", "5.", ".5", "123456789012345", "0.000000000000001",
               "1234567890123456789", "98765.4321", "1e3"}},
        {"de_DE.UTF-8", {"2,5", "-0,125", "1234,5678", "3", "0,1"}},
    };
    for (const Case& c : cases) {
        if (!std::setlocale(LC_NUMERIC, c.locale)) {
            ADD_FAILURE() << c.locale << " missing";
            continue;
        }
        std::string rows;
        for (std::size_t i = 0; i < c.texts.size(); ++i) rows += std::to_string(i) + ";" + c.texts[i] + "\n";
        for (const char* head : {"", "#! list(2)\n"}) {  // list level 2 compiles every cell for its echo
            put("bgwr2016.csv", head + rows);
            Vec1 a(c.texts.size());
            const int dims[5] = {static_cast<int>(c.texts.size()), 1, 1, 1, 1};
            FnReadResult r;
            fnReadTable(&r, 0, &a, false, 1, dims, {"T", "N"}, 1);
            for (std::size_t i = 0; i < c.texts.size(); ++i) {
                const double expect = std::strtod(c.texts[i], nullptr);
                EXPECT_EQ(std::memcmp(&a[i], &expect, sizeof expect), 0)
                    << c.locale << " " << c.texts[i] << " read as " << a[i] << " after \"" << head << "\"";
            }
        }
    }
    std::setlocale(LC_NUMERIC, "C");
}

// Year modes 1 and 2: a year cell "*" keeps the range of the row before; mode
// 1 reads every year, mode 2 only the data year.
TEST_F(FnReadTest, YearCellsReadOrChecked) {
    NMX2 a;
    dimNMX2(a, 3, 2, 0, "C.DS\0C.NGZ\0C.NAG\0");
    put("dsga2015.csv", "1999;101;0;1\n2015;102;1;2\n*;205;0;3\n");
    EXPECT_EQ(fnRead2(20, a, 1, 1), 3);
    EXPECT_EQ(a, (Vec2{{1, 0}, {0, 2}, {3, 0}}));

    NXXF4 p;
    dimNXXF4(p, 3, 2, 2, 3, 0, kDescPop);
    FnReadResult r;
    put("gem2015.csv", "2015;101;1;1;0;5\n*;101;1;1;1;6\n");
    fnReadNXXF4(&r, 1, p, 1, 1);
    expectResult(r, 2, 0, 11);
    put("gem2015.csv", "*;101;1;1;0;5\n");
    EXPECT_THROW(fnReadNXXF4(&r, 1, p, 1, 1), std::runtime_error);
    const std::string text = prot();
    EXPECT_NE(text.find("1: <code>&quot;*;101;1;1;0;5&quot;</code><br>Jahr passt nicht zum Datenjahr"), std::string::npos);
    // The head of each read names the file, the index count and the year test.
    EXPECT_NE(text.find("lese dsga2015.csv, 2 Indizes, Prüfzahl 2015"), std::string::npos) << text;
    EXPECT_NE(text.find("lese gem2015.csv, 4 Indizes, Prüfzahl 2015"), std::string::npos);
}

TEST_F(FnReadTest, ProtocolHeadsAndRowReports) {
    fixture("eckgem.csv");
    NMX2 e;
    dimNMX2(e, 2, 3, 0, "C.BG21E\0" "2\0" "C.NGZ\0");
    fnRead2(6, e, 1, 1);
    NMX3 a;
    dimNMX3(a, 2, 2, 3, 0, kDesc3);
    put("bgwr2016.csv", "1;1;0;1\n1;1;0;2\n2;2;2;0\n");
    fnRead3(0, a, 0, 1, 2);
    std::string p = prot();
    EXPECT_NE(p.find("lese FnReadTest.ProtocolHeadsAndRowReports/eckgem.csv 2 Indizes, Abschnitt 2016"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("lese bgwr2016.csv, 3 Indizes, ohne Prüfzahl"), std::string::npos);
    // A duplicate: the line with both values, then the cell as written.
    EXPECT_NE(p.find("in Datei bgwr2016.csv: Zeile 2: 2 doppelter Index: 1 überschrieben mit 2"), std::string::npos);
    EXPECT_NE(p.find("doppelter Index 1 1 0<br>"), std::string::npos);
    // Missing cells: the first four as written, "...", then the fill degree.
    EXPECT_NE(p.find("fehlender Index 1 1 1<br>\nfehlender Index 1 1 2<br>\nfehlender Index 1 2 0<br>\n"
                     "fehlender Index 1 2 1<br>\n...<br>"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("bgwr2016.csv: 10 fehlende Werte auf 0 gesetzt (Füllgrad 16.67%)"), std::string::npos);

    // Five-index rows out of order: the previous and the current row's indices.
    put("strm2016.csv", "2;1;1;1;0;1\n1;2;2;2;1;1\n");
    std::vector<FnSparse5Entry> flows;
    const int dims[5] = {2, 2, 2, 2, 3};
    std::vector<const char*> names = {"DR4FB", "NTYB", "NTYB", "NBG", "NGG", "NAG"};
    fnReadSparse5(3, flows, dims, names, 1, 1);
    EXPECT_EQ(flows.size(), 2u);
    p = prot();
    EXPECT_NE(p.find("Indices nicht aufsteigend:"), std::string::npos);
    EXPECT_NE(p.find("1:  2 1 1 1 0<br>\n2:  1 2 2 2 1<br>"), std::string::npos) << p;
}

// A table without a data row (empty, empty lines, comment and directive
// lines only) is a warning naming it; not when a directive allows undefined
// cells, when a row says 0, or when the caller reads it as optional. Values
// of unknown kind keep what the target held.
TEST_F(FnReadTest, TablesWithoutADataRowAreWarnings) {
    const char* zeros = "bgwr2016.csv enthält keine Werte: alle Zellen 0 (Füllgrad 0%)";
    const struct {
        const char* name;
        const char* text;
        int valueType;
        bool optional;
        const char* warning;  // nullptr: none
        double cell;          // every cell after the read
    } cases[] = {
        {"empty", "", WT_RATE, false, zeros, 0},
        {"comments", "# type; group; age; rate\n# none yet\n", WT_RATE, false, zeros, 0},
        {"empty lines", "\n  \n\n", WT_NUMBER, false, zeros, 0},
        {"directive", "#! let($f 2)\n", WT_NUMBER, false, zeros, 0},
        {"undefined cells allowed", "#! check_undef(0)\n", WT_NUMBER, false, nullptr, 0},
        {"row of 0", "*;*;*;0\n", WT_NUMBER, false, nullptr, 0},
        {"unknown kind", "# none\n", WT_UNKNOWN, false,
         "bgwr2016.csv enthält keine Werte: alle Zellen behalten ihre Vorgabe (Füllgrad 0%)", 5},
        {"optional", "# none\n", WT_NUMBER, true, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetMessages();  // each case a run of its own: a file's emptiness is reported once a run
        put("bgwr2016.csv", c.text);
        NMX3 a;
        dimNMX3(a, 2, 2, 3, 5.0, kDesc3);
        const int warnings = messageCount(MSG_WARNING);
        const std::size_t seen = prot().size();
        {
            std::optional<FnOptionalTable> optional;
            if (c.optional) optional.emplace();
            EXPECT_EQ(fnRead3(0, a, 0, c.valueType, 2), 0);
        }
        EXPECT_EQ(messageCount(MSG_WARNING) - warnings, c.warning ? 1 : 0);
        if (c.warning) {
            EXPECT_NE(prot().find(c.warning, seen), std::string::npos) << prot().substr(seen);
        }
        for (const Vec2& t : a)
            for (const Vec1& b : t)
                for (double x : b) EXPECT_EQ(x, c.cell);
    }
    // A table of sections by year without a row has none for the year, an
    // error unless the table is optional.
    put("nebgqr.csv", "# years; area; weight\n");
    for (bool optional : {false, true}) {
        SCOPED_TRACE(optional ? "optional sections" : "sections");
        NMX1<double> w;
        dimNMX1(w, 3, 1.0, kDescArea);
        const int warnings = messageCount(MSG_WARNING);
        std::optional<FnOptionalTable> scope;
        if (optional) scope.emplace();
        if (optional) EXPECT_EQ(fnRead1(13, w, WT_UNKNOWN, 2), 0);
        else EXPECT_THROW(fnRead1(13, w, WT_UNKNOWN, 2), std::runtime_error);
        EXPECT_EQ(messageCount(MSG_WARNING), warnings);
        EXPECT_EQ(w, (Vec1{1, 1, 1}));
    }
    // The start population, read sparse.
    put("gem2015.csv", "# year; area; group; sex; age; persons\n");
    NXXF4 p;
    dimNXXF4(p, 3, 2, 2, 3, 0, kDescPop);
    FnReadResult r;
    const int warnings = messageCount(MSG_WARNING);
    fnReadSparse4(&r, 1, p, 1, 1);
    EXPECT_EQ(messageCount(MSG_WARNING), warnings + 1);
    EXPECT_NE(prot().find("gem2015.csv enthält keine Werte: alle Zellen 0 (Füllgrad 0%)"), std::string::npos);
    EXPECT_EQ(sumNXXF4(p), 0);
}

// Every cell that no row names ends 0, whatever it held before, also when
// the read ends in an error.
TEST_F(FnReadTest, CellsNoRowNamesEndZero) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "error in line 2" : "read to the end");
        put("bgwr2016.csv", fails ? "1;2;1;0.5\n3;1;0;1\n" : "1;2;1;0.5\n");
        NMX3 a;
        dimNMX3(a, 2, 2, 3, 5.0, kDesc3);
        if (fails) EXPECT_THROW(fnRead3(0, a, 0, WT_RATE, 2), std::runtime_error);
        else EXPECT_EQ(fnRead3(0, a, 0, WT_RATE, 2), 1);
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 2; ++b)
                for (int x = 0; x < 3; ++x) EXPECT_EQ(a[t][b][x], t == 0 && b == 1 && x == 1 ? 0.5 : 0.0) << t << b << x;
    }
}

// A range of the last index reads as its cells written one per row with the
// value as an expression: the same cells, count, sum, duplicates, rates
// outside their bound and missing cells.
TEST_F(FnReadTest, RangesOfTheLastIndexReadAsSingleCells) {
    const char* cases[] = {
        "1;1;0..2;0.25\n2;1..2;1..2;0.1\n",  // plain values
        "1;1;0..2;0.5\n1;1;1..2;0.75\n",     // duplicates
        "1;1..2;0..2;1.5\n2;2;0..1;0\n",     // rates outside, zeros
        "1;1;0..2;0.1*3\n2;2;2;-0.0\n",      // an expression, a negative zero
    };
    // Every combination of the index cells, the last index innermost.
    auto expand = [](const std::string& text) {
        std::string out, line;
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            line = text.substr(at, text.find('\n', at) - at);
            std::vector<std::string> cells;
            for (std::size_t f = 0;;) {
                const std::size_t e = line.find(';', f);
                cells.push_back(line.substr(f, e - f));
                if (e == std::string::npos) break;
                f = e + 1;
            }
            std::function<void(std::size_t, std::string)> rows = [&](std::size_t k, std::string head) {
                if (k + 1 == cells.size()) {
                    out += head + "(" + cells[k] + ")\n";  // an expression: read cell by cell
                    return;
                }
                const std::size_t dots = cells[k].find("..");
                const int from = std::stoi(cells[k]);
                const int to = dots == std::string::npos ? from : std::stoi(cells[k].substr(dots + 2));
                for (int i = from; i <= to; ++i) rows(k + 1, head + std::to_string(i) + ";");
            };
            rows(0, "");
        }
        return out;
    };
    const int dims[5] = {2, 2, 3, 1, 1};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        NMX3 got[2];
        FnReadResult r[2];
        std::string p[2];
        for (int k = 0; k < 2; ++k) {
            put("bgwr2016.csv", k == 0 ? std::string(c) : expand(c));
            dimNMX3(got[k], 2, 2, 3, 0, kDesc3);
            C.checkUndef = 1;
            const std::size_t seen = prot().size();
            fnReadTable(&r[k], 0, static_cast<Vec3*>(&got[k]), false, 3, dims, {"T3", "TYG", "BG", "AG"}, WT_RATE);
            p[k] = prot().substr(seen);
        }
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 2; ++b)
                EXPECT_EQ(std::memcmp(got[0][t][b].data(), got[1][t][b].data(), 3 * sizeof(double)), 0) << t << b;
        EXPECT_EQ(r[0].count, r[1].count);
        EXPECT_EQ(r[0].nonInteger, r[1].nonInteger);
        EXPECT_EQ(std::memcmp(&r[0].sum, &r[1].sum, sizeof(double)), 0);
        for (const char* key : {"[0..1]", "doppelter Index", "doppelte Werte", "fehlende Werte", "fehlender Index"}) {
            std::size_t n[2] = {};
            for (int k = 0; k < 2; ++k)
                for (std::size_t at = p[k].find(key); at != std::string::npos; at = p[k].find(key, at + 1)) ++n[k];
            EXPECT_EQ(n[0], n[1]) << key << "\n" << p[0] << "\n" << p[1];
        }
        const std::size_t fill[2] = {p[0].find("fehlende Werte"), p[1].find("fehlende Werte")};
        if (fill[0] != std::string::npos && fill[1] != std::string::npos) {
            EXPECT_EQ(p[0].substr(fill[0], 60), p[1].substr(fill[1], 60));
        }
    }
}

// Positions without a bound are still held to what the packed forms store.
TEST_F(FnReadTest, UnboundedPositionsKeepToThePackedForm) {
    put("reaq2016.csv", "1;1;17;0;1\n");
    FnSparseEntry* head = nullptr;
    const int dims[5] = {-1, -1, -1, -1, 1};
    FnReadResult r;
    EXPECT_THROW(fnReadList4(&r, 17, &head, dims, {"Q", "A", "B", "C", "D"}, 1), std::runtime_error);
    EXPECT_EQ(head, nullptr);
    EXPECT_NE(prot().find("Indexintervall Q 3 C:17..17 nicht Teilmenge von 1..16"), std::string::npos) << prot();
    put("reaq2016.csv", "70000;65536;16;4095;1\n");
    fnReadList4(&r, 17, &head, dims, {"Q", "A", "B", "C", "D"}, 1);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->area, 69999);
    EXPECT_EQ(head->bg, 65535);
    EXPECT_EQ(unpackGG(head->ggag), 15);
    EXPECT_EQ(unpackAG(head->ggag), 4095);
    fnFreeList4(head);
}

}  // namespace
