/*
 * Runs the statistics tool in its list, makro and indi modes over small record files and compares
 * the tables, protocol texts and return codes with literal expectations. In the fixture tests
 * datei and ini write the input, lauf starts one mode, and makro, datenZeilen and slurp fetch what
 * that mode left behind. The output directories outlive a single lauf, so tests that run several
 * cases either clear them or compare against results saved before. Two of the last tests call the
 * record checks and the closing of output files directly, and a third checks small key and name
 * helpers; having no fixture, they reset the settings themselves.
 */
#include "tools/dstmak.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "../feed.h"
#include "dstfixture.h"
#include "tools/dstlesen.h"
#include "tools/dstprot.h"
#include "base/appini.h"
#include "base/os.h"
#include "base/visible.h"
#include "report/html.h"

namespace {

using namespace dstfixture;
using Zeilen = std::vector<std::string>;

// Needed for escapes such as \x1b, which are shown as four characters; the std::string fill
// constructor can only repeat a single one. A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += text;
    return s;
}

TEST_F(DstTest, ListModeMarksFilesByYear) {
    // The mark in front of a list line compares the year in the file name with the date of the
    // record. For 2019 in the name, 20190101 gives a blank, 20200101 gives "!" and 20210101 gives
    // "?". dstbest.txt has no year in its name, so its 2018 comes from the record's date.
    datei("dstbest2019a.txt", zeilen({bestand(1, 1, 0, "30", "20190101")}));
    datei("dstbest2019b.txt", zeilen({bestand(1, 1, 0, "30", "20200101")}));
    datei("dstbest2019c.txt", zeilen({bestand(1, 1, 0, "30", "20210101")}));
    datei("dstbest.txt", zeilen({bestand(1, 1, 0, "30", "20180630")}));
    datei("dstbew_2019_x.TXT", zeilen({bewegung({})}));
    // The empty file must not appear in the list at all, nor must REFTYA.CSV, prot.htm and the
    // directory below; README and dstbest2019.csv do appear, as "!h" lines.
    datei("dstbestleer.txt", "");
    datei("dstbest2019.csv", "x");
    datei("REFTYA.CSV", "x");
    datei("prot.htm", "x");
    datei("README", "x");
    fs::create_directories(data / "sub.dir");
    EXPECT_EQ(lauf("list"), 0);
    // The whole text is compared, so an extra line fails as well as a missing one. The order is
    // that of the bytes in the names: README comes before the lower-case names, and dstbest.txt
    // before dstbest2019.csv because '.' sorts before '2'.
    EXPECT_EQ(testutil::slurp(data / "prot.tmp"),
              "Statistiksätze\n" + data.string() + "\n"
              "!h  README: kein Statistikdatensatz\n"
              "  2018 Z02:20180630 dstbest.txt\n"
              "!h  dstbest2019.csv: kein Statistikdatensatz\n"
              "  2019 Z02:20190101 dstbest2019a.txt\n"
              "! 2019 Z02:20200101 dstbest2019b.txt\n"
              "? 2019 Z02:20210101 dstbest2019c.txt\n"
              "  2019 Z01:20190615 dstbew_2019_x.TXT\n");
}

// The date field that a list line shows keeps every byte visible.
TEST_F(DstTest, ListLineShowsTheDateVisibly) {
    // The date fills its eight bytes exactly: four digits, one escape byte, two bytes of a
    // no-break space and the final 1. That 1 is a separate literal because it would otherwise be
    // read as part of the hex escape before it.
    datei("dstbest2019.txt", zeilen({bestand(1, 1, 0, "30", "2019\x1b\xc2\xa0" "1")}));
    EXPECT_EQ(lauf("list"), 0);
    const std::string liste = testutil::slurp(data / "prot.tmp");
    EXPECT_NE(liste.find("\n  2019 Z02:2019\\x1b\\u00a01 dstbest2019.txt\n"), std::string::npos) << liste;
}

// Stock and movement tables of one file pair.
class MakroTest : public DstTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since datei writes into the directories of the
        // fixture.
        DstTest::SetUp();
        // Nine stock records: five alike for key 1, one for key 12345 with ANSTI set, and three
        // for key 3. Of these nine, one is dropped for its W01 of 2 and one counts as having no
        // age, which leaves the 5 + 1 + 1 of the expected stock table.
        datei("dstbest2019.txt",
              zeilen({bestand(1, 1, 0, "0"), bestand(1, 1, 0, "0"), bestand(1, 1, 0, "0"), bestand(1, 1, 0, "0"),
                      bestand(1, 1, 0, "0"), bestand(12345, 2, 7, "85", "20191231", {{"ANSTI", "1"}}),
                      bestand(3, 1, 0, "   "), bestand(3, 1, 0, "  5"),
                      bestand(3, 1, 0, "40", "20191231", {{"W01", "2"}})}));
        // Nearly each record feeds one table with a count of 1, so a record sorted into the wrong
        // table shows up as a changed count. The first record with B05 has the same B03 and B04 as
        // the move out with W40 123 and differs in B07; it must not raise aussenwegzug to 2. The
        // last record is a death without a birth date, which must not raise sterb.
        datei("dstbew2019.txt",
              zeilen({
                  // birth: geburt by G02 and G01, baby at age 0, births per sex
                  bewegung({{"B03", "1"}, {"B04", "1"}, {"B07", "1"}, {"P01", "20190101"}, {"G01", "31"},
                            {"G02", "5"}, {"P02", "2"}}),
                  bewegung({{"B03", "2"}, {"B04", "2"}, {"B07", "1"}}),
                  bewegung({{"B03", "2"}, {"B04", "3"}, {"B07", "1"}, {"W40", "123"}}),
                  bewegung({{"B03", "1"}, {"B04", "3"}, {"B07", "2"}, {"W40", "456"}}),
                  // within the region, out of and into a new building
                  bewegung({{"B03", "2"}, {"B04", "4"}, {"B07", "1"}, {"RQZ", "2"}, {"NEUB", "3"}}),
                  bewegung({{"B03", "1"}, {"B04", "4"}, {"B07", "1"}, {"NEUB", "3"}}),
                  // not a move out, but a change of group
                  bewegung({{"B03", "2"}, {"B04", "3"}, {"B07", "3"}, {"B05", "4"}, {"P05QZ", "1"}}),
                  bewegung({{"B03", "2"}, {"B04", "5"}, {"B07", "3"}, {"B05", "4"}, {"P05", "2"}, {"P05QZ", "1"}}),
                  bewegung({{"B03", "2"}, {"B04", "2"}, {"B07", "1"}, {"P01", "        "}}),
              }));
        // Key 123 is used by the move out, while 789 is used by no record and 456, used by the
        // move in, is absent. This gives one case each for a found, an unused and a missing key.
        datei("reftya.csv", "# key;type\n123;5\n789;6\n");
    }
};

TEST_F(MakroTest, StockAndMovementTables) {
    ini("ANST=1\n");
    EXPECT_EQ(lauf("makro"), 0);
    // Keys are padded to the width of the longest key in the same table: 12345 makes key 1 appear
    // as 00001. The dsg table below lacks 12345 and therefore shows plain 1.
    EXPECT_EQ(datenZeilen(makro("bestand_2019.csv")),
              (Zeilen{"2019;00001;1;1;000;5", "2019;00003;1;1;000;1", "2019;12345;2;2;085;1"}));
    // With ANST=1 the record with ANSTI 1 is left out of this table, though it stays in bestand.
    EXPECT_EQ(datenZeilen(makro("dsg_2019.csv")), (Zeilen{"2019;1;1;1;000;5", "2019;3;1;1;000;1"}));
    // The 031 is the G01 of the birth record. The same record gives the baby row, whose age 000
    // follows from the birth date 20190101 and the movement date 20190615.
    EXPECT_EQ(datenZeilen(makro("geburt_2019.csv")), (Zeilen{"2019;1;2;031;1"}));
    EXPECT_EQ(datenZeilen(makro("baby_2019.csv")), (Zeilen{"2019;1;1;2;000;1"}));
    EXPECT_EQ(datenZeilen(makro("sterb_2019.csv")), (Zeilen{"2019;1;1;1;030;1"}));
    // The 5 in the third column is the type that reftya.csv gives for W40 123. In aussenzuzug the
    // type stands in the second column and is 1, the value used for the missing key 456.
    EXPECT_EQ(datenZeilen(makro("aussenwegzug_2019.csv")), (Zeilen{"2019;1;5;1;1;030;1"}));
    EXPECT_EQ(datenZeilen(makro("aussenzuzug_2019.csv")), (Zeilen{"2019;1;1;1;1;030;1"}));
    // The move leads from area 1 to area 2, the latter taken from RQZ. The cut of keys in a later
    // test makes these two areas equal.
    EXPECT_EQ(datenZeilen(makro("binnenwegzug_2019.csv")), (Zeilen{"2019;1;2;1;1;030;1"}));
    EXPECT_EQ(datenZeilen(makro("bgw_2019.csv")), (Zeilen{"2019;1;1;2;1;030;1"}));
    // The records with NEUB 3 are present, but without the NEUB setting no table is written for
    // them.
    EXPECT_FALSE(fs::exists(makro("neubaubezug_2019.csv")));
    // Here keys have seven digits whatever the longest key is. The three rows are the areas of the
    // stock records; RTGKZ shortens this width.
    EXPECT_EQ(datenZeilen(makro("reftyp_roh.csv")),
              (Zeilen{"0000001;\"\";1;1;1;1;1;1;1;1;1;1;1;1", "0000003;\"\";1;1;1;1;1;1;1;1;1;1;1;1",
                      "0012345;\"\";1;1;1;1;1;1;1;1;1;1;1;1"}));
    // The raw table merges file and data: the missing key 456 is added with type 1, and the unused
    // 789 keeps its 6. Both are also named in the protocol, as checked below.
    EXPECT_EQ(datenZeilen(makro("reftya_roh.csv")), (Zeilen{"123;5", "456;1", "789;6"}));
    std::string prot = testutil::slurp(makro("prot.htm"));
    EXPECT_NE(prot.find("  Geborene m 0, w 1, Proportion m/w 0\n"), std::string::npos);
    EXPECT_NE(prot.find("9 records, verworfen 0 wegen R01-Filter + 1 wegen W01!=1, 1 Alter fehlt"), std::string::npos);
    EXPECT_NE(prot.find("Warnung, fehlende Schlüssel in reftya:\n</span></pre>\n<code>456\n</code><pre>"),
              std::string::npos);
    EXPECT_NE(prot.find("Hinweis, unbenutzte Schlüssel in reftya:\n</span></pre>\n<code>789\n</code><pre>"),
              std::string::npos);
    EXPECT_NE(prot.find("P01(\"        \") oder Z01(\"20190615\") nicht versorgt"), std::string::npos);
}

// A key or type of reftya.csv that is not a whole number, a field longer
// than 255 bytes, a read error of the reader or a cut last line stops the run
// with file, line, the line's text and the reason, and leaves the tables of
// the run before as they were; an empty or blank cell is 0, and a comment
// line may be of any length.
TEST_F(MakroTest, ReftyaCellsAreWholeNumbers) {
    ASSERT_EQ(lauf("makro"), 0);
    const char* const namen[] = {"aussenwegzug_2019.csv", "aussenzuzug_2019.csv", "sterb_2019.csv", "reftya_roh.csv",
                                 "reftyp_roh.csv"};
    std::map<std::string, std::string> vorher;
    // The tables of a good run are kept as whole texts, so that after each failing run below even
    // a changed comment line would be noticed.
    for (const char* n : namen) vorher[n] = testutil::slurp(makro(n));
    const std::string pfad = (data / "reftya.csv").string();
    const std::string typ = " ist keine ganze Zahl im Bereich -2147483648 .. 2147483647",
                      key = " ist keine ganze Zahl im Bereich -9223372036854775808 .. 9223372036854775807";
    // 2000 digits exceed the 255 bytes of a field many times over, so the reader itself has to
    // stop and no number is ever parsed.
    const std::string lang(2000, '2'), ueber = "field longer than 255 bytes (buffer overflow)";
    // The fault at its line: "<file>, Zeile <n>: "<line>": <reason>".
    auto an = [](int zeile, const std::string& gezeigt, const std::string& grund) {
        return ", Zeile " + std::to_string(zeile) + ": \"" + gezeigt + "\": " + grund;
    };
    // A shown line is limited to 200 characters before the "…", counted after control bytes and
    // quotes are written out but before HTML escaping. "456;" leaves 196, which is 49 escapes of
    // four characters, or 196 '&' although prot.htm widens them. In the case of 250 quotes, the
    // CSV reader halves them to 125 and the display doubles them again to 250. The case with a NUL
    // byte passes the length 13 explicitly, as the literal would otherwise end at the NUL.
    const struct {
        std::string inhalt;
        std::string meldung;
    } faelle[] = {
        {"# key;type\n123;abc\n", an(2, "123;abc", "Typ \"abc\"" + typ)},
        {"123x;5\n", an(1, "123x;5", "Schlüssel \"123x\"" + key)},
        {"123;5\n456;1.5\n", an(2, "456;1.5", "Typ \"1.5\"" + typ)},
        {"123;5x;7\n", an(1, "123;5x;7", "Typ \"5x\"" + typ)},
        {"123;99999999999\n", an(1, "123;99999999999", "Typ \"99999999999\"" + typ)},
        {"1e3;5\n", an(1, "1e3;5", "Schlüssel \"1e3\"" + key)},
        // A cell's control, markup and invisible bytes written out: one line in prot.tmp.
        {"123;5\x1b[31mX\n", an(1, "123;5\\x1b[31mX", "Typ \"5\\x1b[31mX\"" + typ)},
        {"123;5\t5\n", an(1, "123;5\\t5", "Typ \"5\\t5\"" + typ)},
        {"123\xc2\xa0;5\n", an(1, "123\\u00a0;5", "Schlüssel \"123\\u00a0\"" + key)},
        {"123;<b>&x\n", an(1, "123;<b>&x", "Typ \"<b>&x\"" + typ)},
        {"123;\"5\"\"\"\n", an(1, "123;\"\"5\"\"\"\"\"\"", "Typ \"5\"\"\"" + typ)},
        // The line where a field overflows, shortened.
        {"123;5\n456;" + lang + "\n789;6\n", an(2, "456;" + std::string(196, '2') + "…", ueber)},
        {"#\n" + lang + ";5\n", an(2, std::string(200, '2') + "…", ueber)},
        {"#\n456;" + std::string(300, '&') + "\n", an(2, "456;" + std::string(196, '&') + "…", ueber)},
        {"#\n456;" + std::string(300, '<') + "\n", an(2, "456;" + std::string(196, '<') + "…", ueber)},
        // Past the limit only as the escapes widen them: the line shortened, the reason whole.
        {"#\n456;" + std::string(250, '\x1b') + "\n",
         an(2, "456;" + repeat("\\x1b", 49) + "…", "Typ \"" + repeat("\\x1b", 250) + "\"" + typ)},
        {"#\n456;\"" + std::string(250, '"') + "\"\n",
         an(2, "456;" + std::string(196, '"') + "…", "Typ \"" + std::string(250, '"') + "\"" + typ)},
        // A read error of the reader, at its line.
        {"123;5\n456;\"2\n789;6\n", an(2, "456;\"\"2\\n789;6\\n", "unfinished string")},
        {"123;5\n456;\"2\"x\n", an(2, "456;\"\"2\"\"x", "invalid character 'x' (120) after string")},
        {std::string("123;5\n456\0;2\n", 13), an(2, "456\\x00;2", "NUL byte in the line")},
        // The last line cut before its type, or right after the separator before it.
        {"123;5\n456;", an(2, "456;", "die Datei endet in der Zeile nach Spalte 2 von 2 (abgeschnitten)")},
        {"123;5\n456", an(2, "456", "die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)")},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.inhalt);
        datei("reftya.csv", f.inhalt);
        // prot.tmp is removed so that the message found afterwards must come from this run and not
        // from the case before.
        fs::remove(data / "prot.tmp");
        EXPECT_EQ(lauf("makro"), 1);
        const std::string zeile = pfad + f.meldung;
        EXPECT_NE(testutil::slurp(data / "prot.tmp").find("!e " + zeile + "\n"), std::string::npos)
            << testutil::slurp(data / "prot.tmp");
        // The same fault has to be in both protocols: as plain text with "!e " in prot.tmp, and
        // HTML-escaped in prot.htm.
        EXPECT_NE(testutil::slurp(makro("prot.htm")).find(htmlEscape(zeile)), std::string::npos);
        for (const char* n : namen) EXPECT_EQ(testutil::slurp(makro(n)), vorher[n]) << n;
    }
    // A line of its key alone stores nothing, with a warning at its line.
    datei("reftya.csv", "123;5\n456\n789;6\n");
    EXPECT_EQ(lauf("makro"), 0);
    EXPECT_EQ(datenZeilen(makro("reftya_roh.csv")), (Zeilen{"123;5", "456;1", "789;6"}));
    EXPECT_NE(testutil::slurp(makro("prot.htm"))
                  .find("<span class=\"w\">Warnung: " + htmlEscape(pfad) +
                        ", Zeile 2: &quot;456&quot;: Typ fehlt, nichts gespeichert\n</span>"),
              std::string::npos)
        << testutil::slurp(makro("prot.htm"));
    // Blanks around a number; an empty type is 0; a third field is not read.
    datei("reftya.csv", " 123 ;\t5\n456;;x\n789;6;Text\n");
    EXPECT_EQ(lauf("makro"), 0);
    EXPECT_EQ(datenZeilen(makro("reftya_roh.csv")), (Zeilen{"123;5", "456;0", "789;6"}));
    // The stored 0 is used as it stands and does not fall back to 1 as for a missing key; the
    // second column shows it.
    EXPECT_EQ(datenZeilen(makro("aussenzuzug_2019.csv")), (Zeilen{"2019;0;1;1;1;030;1"}));
    datei("reftya.csv", "# key;type\n#" + lang + "\n123;5\n456;2\n");
    EXPECT_EQ(lauf("makro"), 0);
    EXPECT_EQ(datenZeilen(makro("reftya_roh.csv")), (Zeilen{"123;5", "456;2"}));
    EXPECT_EQ(datenZeilen(makro("aussenzuzug_2019.csv")), (Zeilen{"2019;2;1;1;1;030;1"}));
    // Comment lines count as records here: two comments and two data lines give 4.
    EXPECT_NE(testutil::slurp(makro("prot.htm")).find("reftya.csv, 4 records"), std::string::npos);
}

// An empty or blank key or type of reftya.csv counts 0, with a warning
// naming the file, the line and the cell.
TEST_F(MakroTest, ReftyaEmptyCellCountsZeroNamed) {
    const std::string pfad = (data / "reftya.csv").string();
    // Each faulty line ends with a line break; without it "456;" would be taken for a file cut off
    // and fail the run. In the last case the empty key becomes 0, printed as 000 to match the
    // three digits of the others, and 456 is missing from the file and gets type 1.
    const struct {
        std::string inhalt;
        std::string zeile, meldung;  // the line shown, the reason
        Zeilen tabelle;              // reftya_roh.csv
    } faelle[] = {
        {"123;5\n456;\n", "456;", "Spalte 2 (TYA) leer: gelesen als 0", {"123;5", "456;0"}},
        {"123;5\n456; \t;7\n", "456; \\t;7", "Spalte 2 (TYA) leer: gelesen als 0", {"123;5", "456;0"}},
        {"123;5\n;4\n", ";4", "Spalte 1 (W40W41) leer: gelesen als 0", {"000;4", "123;5", "456;1"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.inhalt);
        datei("reftya.csv", f.inhalt);
        EXPECT_EQ(lauf("makro"), 0);
        EXPECT_EQ(datenZeilen(makro("reftya_roh.csv")), f.tabelle);
        const std::string prot = testutil::slurp(makro("prot.htm"));
        // The text is matched including its opening and closing tag, so the warning has to stand
        // alone in its span, with nothing before or after the message.
        EXPECT_NE(prot.find("<span class=\"w\">Warnung: " + htmlEscape(pfad + ", Zeile 2: \"" + f.zeile + "\": " + f.meldung) +
                            "\n</span>"),
                  std::string::npos)
            << prot;
    }
}

// A setting that is not wholly the number read is named once, on the
// console and in the protocol, and read as before: W40DST= gives the tables
// of W40DST=0.
TEST_F(MakroTest, SettingNotWhollyANumberIsNamedAndReadAsBefore) {
    const std::string at = visibleText((fs::path(os::appDataDir()) / "vorant.ini").string()) + ": [RATEN] ";
    // Each case pairs an odd setting with a regular one that must give the same tables. The number
    // is taken from the leading decimal digits: 2x gives 2, 1.0 gives 1, and 0x1 stops at the x
    // and gives 0.
    const struct {
        std::string zeilen, gleich;  // the settings, and those read alike
        std::string warnung;
    } faelle[] = {
        {"W40DST=\n", "W40DST=0\n", at + "W40DST leer: gelesen als 0"},
        {"W40DST=2x\n", "W40DST=2\n", at + "W40DST=\"2x\" ist keine ganze Zahl: gelesen als 2"},
        {"ANST=1.0\n", "ANST=1\n", at + "ANST=\"1.0\" ist keine ganze Zahl: gelesen als 1"},
        {"NEUB=0x1\n", "NEUB=0\n", at + "NEUB=\"0x1\" ist keine ganze Zahl: gelesen als 0"},
        // An empty mapping, as the comment character alone: every record to key 0.
        {"R02DST=\n", "R02DST=#\n", at + "R02DST leer: gelesen als Abbildung aller Sätze auf den Gebietsschlüssel 0"},
        {"R02DST= \t\n", "R02DST=#\n", at + "R02DST leer: gelesen als Abbildung aller Sätze auf den Gebietsschlüssel 0"},
    };
    const char* const namen[] = {"aussenzuzug_2019.csv", "aussenwegzug_2019.csv", "dsg_2019.csv", "reftya_roh.csv"};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeilen);
        ::resetAppSettings();
        ini(f.gleich);
        // The reference run comes first and outside the capture of stderr; its tables have to be
        // saved because the second run writes to the same files.
        ASSERT_EQ(lauf("makro"), 0);
        std::map<std::string, Zeilen> gleich;
        for (const char* n : namen) gleich[n] = datenZeilen(makro(n));
        ini(f.zeilen);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(lauf("makro"), 0);
        // Comparing the whole of stderr shows that the warning came once and that nothing else was
        // printed.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), f.warnung + "\n");
        for (const char* n : namen) EXPECT_EQ(datenZeilen(makro(n)), gleich[n]) << n;
        const std::string prot = testutil::slurp(makro("prot.htm")),
                          zeile = "<span class=\"w\">Warnung: " + htmlEscape(f.warnung) + "\n</span>";
        const std::size_t p = prot.find(zeile);
        EXPECT_NE(p, std::string::npos) << prot;
        // The second search starts behind the first hit and must find nothing. If the first search
        // failed, p + 1 wraps to 0, so the call stays valid and the test reports just the earlier
        // failure.
        EXPECT_EQ(prot.find(zeile, p + 1), std::string::npos) << prot;
    }
}

TEST_F(MakroTest, NewBuildingsAndAreaCut) {
    ini("NEUB=1\nRTGKZ=2\n");
    EXPECT_EQ(lauf("makro"), 0);
    EXPECT_EQ(datenZeilen(makro("neubaubezug_2019.csv")), (Zeilen{"2019;3;1;1;030;1"}));
    // Cutting two digits turns area 1 and area 2 both into 0, so the move between them no longer
    // crosses a border and the table has no row to be written for.
    EXPECT_FALSE(fs::exists(makro("binnenwegzug_2019.csv")));
    EXPECT_FALSE(fs::exists(makro("dsg_2019.csv")));
    EXPECT_NE(testutil::slurp(makro("prot.htm")).find("-          dsg_2019.csv 0 records\n"), std::string::npos);
    // Keys 1 and 3 give one shortened key.
    EXPECT_EQ(datenZeilen(makro("reftyp_roh.csv")),
              (Zeilen{"00000;\"\";1;1;1;1;1;1;1;1;1;1;1;1", "00123;\"\";1;1;1;1;1;1;1;1;1;1;1;1"}));
    // Lines starting with "#" are not among the rows that datenZeilen returns, so this note has to
    // be looked for in the whole text.
    EXPECT_NE(testutil::slurp(makro("reftyp_roh.csv")).find("\n#! cut(2)\n"), std::string::npos);
}

// Names in upper case are found in every mode, as the list mode shows them.
TEST_F(DstTest, UpperCaseNamesAreReadInEveryMode) {
    datei("DSTBEST2019.TXT", zeilen({bestand(1, 1, 0, "30", "20191231"), bestand(2, 2, 0, "70", "20191231")}));
    // Z01 lies one year after the default movement date 20190615, so the age in sterb_2020 below
    // is 031, not the 030 of the other tests.
    datei("DstBew2020.Txt", zeilen({bewegung({{"B03", "2"}, {"B04", "2"}, {"B07", "1"}, {"Z01", "20200615"}})}));
    EXPECT_EQ(lauf("list"), 0);
    const std::string liste = testutil::slurp(data / "prot.tmp");
    EXPECT_NE(liste.find("  2019 Z02:20191231 DSTBEST2019.TXT\n"), std::string::npos) << liste;
    EXPECT_NE(liste.find("  2020 Z01:20200615 DstBew2020.Txt\n"), std::string::npos) << liste;
    EXPECT_EQ(lauf("makro"), 0);
    EXPECT_EQ(datenZeilen(makro("bestand_2019.csv")), (Zeilen{"2019;1;1;1;030;1", "2019;2;1;2;070;1"}));
    EXPECT_EQ(datenZeilen(makro("sterb_2020.csv")), (Zeilen{"2020;1;1;1;031;1"}));
    EXPECT_EQ(lauf("indi"), 0);
    const std::string indikatoren = testutil::slurp(data / "indikator.csv");
    EXPECT_NE(indikatoren.find("\n2019;"), std::string::npos) << indikatoren;
    EXPECT_NE(indikatoren.find("\n2020;"), std::string::npos) << indikatoren;
}

// The comment character alone maps every record to key 0, with no digits.
TEST_F(DstTest, MappingWithoutDigits) {
    datei("dstbest2019.txt", zeilen({bestand(101, 1, 0, "30"), bestand(205, 2, 0, "70")}));
    ini("R02DST=#\n");
    EXPECT_EQ(lauf("makro"), 0);
    // Both areas fall on key 0, but the rows stay apart because sex and age differ. A key without
    // digits is still printed as one 0.
    EXPECT_EQ(datenZeilen(makro("bestand_2019.csv")), (Zeilen{"2019;0;1;1;030;1", "2019;0;1;2;070;1"}));
    EXPECT_EQ(datenZeilen(makro("reftyp_roh.csv")), (Zeilen{"0;\"\";1;1;1;1;1;1;1;1;1;1;1;1"}));
    // RTGKZ asks for one digit to be cut from keys that have none, which ends the run with an
    // error.
    ini("R02DST=#\nRTGKZ=1\n");
    EXPECT_EQ(lauf("makro"), 1);
    EXPECT_NE(testutil::slurp(data / "prot.tmp").find("RTGKZ 1: ungültig bei 0 Stellen der Gebietsschlüssel"),
              std::string::npos);
}

// The year test of one file never depends on another file of the run.
TEST_F(DstTest, YearTestPerFile) {
    std::vector<Zeilen> ergebnisse;
    // The two names sort on either side of dstbest2018.txt: "dstbest.txt" before it and
    // "dstbesta.txt" behind it. The file without a year is thus read once before and once after
    // the one with a year.
    for (const char* ohneJahr : {"dstbesta.txt", "dstbest.txt"}) {
        // Both directories are emptied, otherwise the table of the first order could satisfy the
        // checks of the second.
        fs::remove_all(data);
        fs::remove_all(root / "makro");
        fs::create_directories(data);
        // The year in the name settles the report year 2018, and the record of 20190101 is still
        // counted. The file without a year takes 2019 from its first record, and its second one,
        // of 20200101, is rejected with a warning.
        datei("dstbest2018.txt", zeilen({bestand(1, 1, 0, "10", "20180101"), bestand(1, 1, 0, "11", "20190101")}));
        datei(ohneJahr, zeilen({bestand(2, 1, 0, "20", "20190101"), bestand(2, 1, 0, "21", "20200101")}));
        EXPECT_EQ(lauf("makro"), 0);
        ergebnisse.push_back(datenZeilen(makro("bestand_2019.csv")));
        EXPECT_EQ(datenZeilen(makro("bestand_2018.csv")), (Zeilen{"2018;1;1;1;010;1", "2018;1;1;1;011;1"}));
        EXPECT_NE(testutil::slurp(makro("prot.htm")).find("Record 2: Z02 20200101 nicht in Berichtsjahr 2019"),
                  std::string::npos);
    }
    EXPECT_EQ(ergebnisse[0], (Zeilen{"2019;2;1;1;020;1"}));
    EXPECT_EQ(ergebnisse[1], ergebnisse[0]);
}

TEST_F(DstTest, SameReportYearAndFileWithoutRecords) {
    datei("dstbest2019a.txt", zeilen({bestand(1, 1, 0, "10")}));
    datei("dstbest2019b.txt", zeilen({bestand(2, 1, 0, "20")}));
    datei("dstbest2020.txt", "");
    fs::create_directories(root / "makro");
    // makro has to exist before this write, as no run has created it yet. The temporary stream is
    // closed at the end of the statement, so the text is in the file before the run starts.
    std::ofstream(makro("bestand_2020.csv")) << "kept\n";
    EXPECT_EQ(lauf("makro"), 0);
    // The later file replaces the table and is not added to it: only key 2 of dstbest2019b.txt is
    // left.
    EXPECT_EQ(datenZeilen(makro("bestand_2019.csv")), (Zeilen{"2019;2;1;1;020;1"}));
    EXPECT_EQ(testutil::slurp(makro("bestand_2020.csv")), "kept\n");
    std::string prot = testutil::slurp(makro("prot.htm"));
    EXPECT_NE(prot.find("Warnung: dstbest2019b.txt ersetzt die Tabellen des Berichtsjahrs 2019 aus dstbest2019a.txt"),
              std::string::npos);
    EXPECT_NE(prot.find("dstbest2020.txt: keine Statistiksätze, keine Tabellen geschrieben"), std::string::npos);
}

TEST_F(DstTest, ProtocolEscapesTextsFromData) {
    datei("dstbest<b>2019.txt", zeilen({bestand(1, 1, 0, "10", "20190101", {{"R01", "<x>&"}}), bestand(1, 1, 0, "10", "20190101")}));
    ini("R01filter=<x>\n");
    EXPECT_EQ(lauf("makro"), 0);
    std::string prot = testutil::slurp(makro("prot.htm"));
    EXPECT_NE(prot.find("dstbest&lt;b&gt;2019.txt"), std::string::npos);
    EXPECT_NE(prot.find("[&lt;x&gt;       ]"), std::string::npos);
    // With the name and the filter found in escaped form above, these two searches make sure that
    // no unescaped copy stands anywhere else in the protocol.
    EXPECT_EQ(prot.find("<b>"), std::string::npos);
    EXPECT_EQ(prot.find("<x>"), std::string::npos);
}

// A UTF-8 byte-order mark before the first record, as an editor writes it,
// changes no output of any mode; the first record is read as the others.
TEST_F(DstTest, ByteOrderMarkChangesNoOutput) {
    const std::string stock = zeilen({bestand(101, 1, 7, "52", "20191231"), bestand(102, 2, 0, "30", "20191231")});
    const std::string move = zeilen({bewegung({{"B03", "2"}, {"B04", "2"}, {"B07", "1"}, {"R02", "101"}}),
                                     bewegung({{"B03", "2"}, {"B04", "2"}, {"B07", "1"}, {"R02", "102"}})});
    const char* const tabellen[] = {"bestand_2019.csv", "dsg_2019.csv", "sterb_2019.csv"};
    ini("ANST=1\n");
    // Runs all three modes on the same records with the given bytes in front and collects the rows
    // of each output. Clearing the directories first keeps results of the previous call out of the
    // comparison.
    auto ausgaben = [&](const std::string& mark) {
        fs::remove_all(data);
        fs::remove_all(root / "makro");
        fs::create_directories(data);
        datei("dstbest2019.txt", mark + stock);
        datei("dstbew2019.txt", mark + move);
        std::map<std::string, Zeilen> out;
        EXPECT_EQ(lauf("list"), 0);
        out["prot.tmp"] = datenZeilen(data / "prot.tmp");
        EXPECT_EQ(lauf("makro"), 0);
        for (const char* t : tabellen) out[t] = datenZeilen(makro(t));
        EXPECT_EQ(lauf("indi"), 0);
        out["indikator.csv"] = datenZeilen(data / "indikator.csv");
        return out;
    };
    const auto ohne = ausgaben("");
    // The result without a mark is checked against fixed rows first; otherwise two equally empty
    // results would pass the comparison at the end.
    EXPECT_EQ(ohne.at("bestand_2019.csv"), (Zeilen{"2019;101;2;1;052;1", "2019;102;1;2;030;1"}));
    EXPECT_EQ(ohne.at("dsg_2019.csv"), ohne.at("bestand_2019.csv"));
    EXPECT_EQ(ohne.at("sterb_2019.csv"), (Zeilen{"2019;101;1;1;030;1", "2019;102;1;1;030;1"}));
    EXPECT_EQ(ausgaben("\xEF\xBB\xBF"), ohne);
}

// The list mode reads the first record: a fault there is named at its line.
TEST_F(DstTest, ListModeNamesAFaultyFirstRecord) {
    // The line is put together from pieces because a single literal passed as a C string would end
    // at its NUL.
    datei("dstbest2019.txt", std::string("0000") + '\0' + "1\n");
    EXPECT_EQ(lauf("list"), 1);
    EXPECT_NE(testutil::slurp(data / "prot.tmp")
                  .find("!e " + (data / "dstbest2019.txt").string() + ", Zeile 1: NUL-Byte in der Zeile\n"),
              std::string::npos)
        << testutil::slurp(data / "prot.tmp");
}

// A record file in UTF-16 is refused in every mode, naming the file.
TEST_F(DstTest, Utf16RecordFileIsRefused) {
    const struct {
        const char* name;
        const char* mark;
    } faelle[] = {{"dstbest2019.txt", "\xFF\xFE"}, {"dstbew2019.txt", "\xFE\xFF"}};
    for (const auto& f : faelle) {
        for (const char* mode : {"list", "makro", "indi"}) {
            SCOPED_TRACE(std::string(f.name) + " " + mode);
            fs::remove_all(data);
            fs::create_directories(data);
            // The digits are separate literals because "\0" followed by a digit would be read as
            // one octal escape. The length 10 keeps the NUL bytes: five characters of two bytes
            // each. Both marks are followed by the same bytes.
            datei(f.name, f.mark + std::string("2\0" "0\0" "1\0" "9\0\n\0", 10));
            EXPECT_EQ(lauf(mode), 1);
            EXPECT_NE(testutil::slurp(data / "prot.tmp")
                          .find(std::string("!e ") + f.name + ": UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8\n"),
                      std::string::npos)
                << testutil::slurp(data / "prot.tmp");
        }
    }
}

// One FIFO under two names of statistics files is read once: the second name
// is an error naming both, and no mode waits for a writer of it.
TEST_F(DstTest, FifoUnderASecondNameIsNotOpenedAgain) {
    const std::string fifo = (data / "dstbest2019.txt").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The relative target is resolved in the directory of the link, so both names lead to the same
    // FIFO.
    fs::create_symlink("dstbest2019.txt", data / "dstbest2019b.txt");
    for (const char* mode : {"list", "makro", "indi"}) {
        SCOPED_TRACE(mode);
        // What is read from a FIFO is gone afterwards, so each mode needs a feeder of its own.
        // Opening a FIFO for reading normally blocks until a writer opens it, which is why a
        // second open would hang without the breaker.
        testutil::Feeder feeder(fifo, zeilen({bestand(1, 1, 0, "30", "20190101")}));
        testutil::WaitBreaker breaker;
        EXPECT_EQ(lauf(mode), 1);
        EXPECT_FALSE(breaker.waited()) << "a second open waited for a writer";
        EXPECT_NE(testutil::slurp(data / "prot.tmp")
                      .find("!e dstbest2019b.txt: dieselbe Datei wie dstbest2019.txt, schon gelesen\n"),
                  std::string::npos)
            << testutil::slurp(data / "prot.tmp");
    }
}

// Record texts in the warnings stand between quotes, every byte visible, so
// that each warning is one line: the record key R01, P01 and the date Z01.
TEST(DstWarnungen, RecordTextsQuotedOnOneLine) {
    testutil::resetAppSettings();
    const struct {
        std::string bytes, shown;  // shown as the protocol holds it (HTML)
    } faelle[] = {
        {"1\xC2\xA0" "2", "1\\u00a02"},           // no-break space
        {"1\xEF\xBB\xBF", "1\\ufeff"},             // mark inside the field
        {"1\r2", "1\\r2"},
        {"1\n2", "1\\n2"},
        {"1\x1b" "2", "1\\x1b2"},
        {"1\"2", "1&quot;&quot;2"},
        {"1\xFF\xC3", "1\\xff\\xc3"},             // no UTF-8
    };
    const BewegungFelder& fd = bewegungFelder();
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.shown);
        // Builds the expected text of a field: the prefix, the shown form, and blanks up to the
        // field's length. The blanks are counted from the raw bytes, since escapes widen only the
        // display. With "2030" in front of a field of 8, a case may have at most 4 bytes; a longer
        // one would make the unsigned subtraction wrap.
        auto gezeigt = [&](const std::string& vorn, int laenge) {
            return vorn + f.shown + std::string(static_cast<size_t>(laenge) - vorn.size() - f.bytes.size(), ' ');
        };
        DstProt prot;
        prot.file = std::tmpfile();
        ASSERT_NE(prot.file, nullptr);
        DateiLauf lauf;
        lauf.name = "dstbew2019.txt";
        // The year goes in with a negative sign, and the warning expected below names it as 2019
        // taken from the file name.
        lauf.berichtsjahr = -2019;
        // The record's date starts with 2030 and so does not fit 2019, which makes the check fail
        // and write the first warning.
        EXPECT_FALSE(pruefeSatz(lauf, bewegungPruefung(), bewegung({{"Z01", "2030" + f.bytes}}).c_str(), 1, "",
                                &prot));
        int alter = 0;
        EXPECT_FALSE(bewegungsAlter(bewegung({{"R01", f.bytes}, {"P01", f.bytes}, {"Z01", ""}}).c_str(), 2, fd.z01,
                                    "Z01", lauf, &prot, alter));
        // The year 2999 against the default date 20190615 gives 2019 - 2999 = -980, the negative
        // age named in the third warning.
        EXPECT_FALSE(bewegungsAlter(bewegung({{"R01", f.bytes}, {"P01", "2999" + f.bytes}}).c_str(), 3, fd.z01,
                                    "Z01", lauf, &prot, alter));
        const std::string kennung = gezeigt("", 8) + std::string(15, ' ');
        const std::string erwartet =
            "<span class=\"w\">Warnung, Berichtsjahr 2019 aus Dateiname dstbew2019.txt passt nicht zu Berichtsjahr "
            "Z01: \"" + gezeigt("2030", 8) + "\" aus Statistikdatensatz 1\n</span>"
            "<span class=\"w\">Warnung: Satz 2:\"" + kennung + "\": P01(\"" + gezeigt("", 8) +
            "\") oder Z01(\"        \") nicht versorgt\n</span>"
            "<span class=\"w\">Warnung: Satz 3:\"" + kennung + "\": Alter -980 aus P01(\"" + gezeigt("2999", 8) +
            "\") u Z01(\"20190615\") negativ\n</span>";
        // The stream was written to and is now read, which needs a repositioning in between. The
        // text is then cut to the bytes actually read and compared as a whole, so exactly these
        // three warnings may be there.
        std::rewind(prot.file);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), prot.file));
        std::fclose(prot.file);
        EXPECT_EQ(text, erwartet);
    }
}

TEST(DstProtHelpers, CellsKeysAndNames) {
    testutil::resetAppSettings();
    // The second argument is the number of digits dropped at the end, with rounding towards zero:
    // 12345 loses two and gives 123, -12345 loses one and gives -1234, and 0 changes nothing.
    EXPECT_EQ(cutStellen(12345, 2), 123);
    EXPECT_EQ(cutStellen(-12345, 1), -1234);
    EXPECT_EQ(cutStellen(12345, 0), 12345);
    // The prefix is matched regardless of case and the ending counts too: .txt and .lnk are
    // accepted, .csv is not. "dst.txt" is a name that ends before the prefix is complete.
    EXPECT_TRUE(isDstDatei("DSTBEST2019.TXT", "dstbest"));
    EXPECT_TRUE(isDstDatei("dstbew.lnk", "dstbew"));
    EXPECT_FALSE(isDstDatei("dstbest2019.csv", "dstbest"));
    EXPECT_FALSE(isDstDatei("dst.txt", "dstbest"));
}

}  // namespace

namespace {

TEST(DstSchliesse, IncompleteOutputFailsTheRun) {
    testutil::resetAppSettings();
    const std::filesystem::path dir = testutil::testDir();
    const std::string full = testutil::fullDevice(dir), null = testutil::nullDevice(dir);
    if (full.empty() || null.empty()) GTEST_SKIP() << "no device nodes (needs root)";
    std::FILE* f = std::fopen(full.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Writes to the full device cannot succeed. The text is far larger than a usual stdio buffer,
    // so writing is already attempted before the file is closed.
    std::fputs(std::string(100000, 'x').c_str(), f);
    exitCode = 0;
    EXPECT_FALSE(dstSchliesse(nullptr, f, full.c_str()));
    EXPECT_EQ(exitCode, 1);
    // exitCode is shared by the whole process and still holds the 1 of the failure above; without
    // the reset the last check could not tell whether a good close leaves it alone.
    exitCode = 0;
    std::FILE* g = std::fopen(null.c_str(), "w");
    std::fputs("x", g);
    EXPECT_TRUE(dstSchliesse(nullptr, g, null.c_str()));
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
