/*
 * Checks the path from an R02 area key to its type: a spec picks digits of R02 to form a number,
 * and GebietTypTabelle holds such numbers in ascending order with a type for each. The spec
 * functions are tested first, then a table filled by hand, then tables read from a CSV file.
 * Faults are told as codes, which gebietTypFehlerText turns into text, and a table keeps the
 * entries read before the fault. The file tests share a fixture that writes one reftyp.csv per
 * call.
 */
#include "records/gebiettyp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../testutil.h"

namespace {

// A plain digit n takes the first n places, with a blank read as 0: spec 5 on "0312 45" gives
// 03120, so 3120. Place 8 comes from ziffer8. After #, each digit names a place: #3158 takes 3, 1,
// 5 and the ziffer8 9, giving 3159. An e appends the first character of ext and an i the second,
// with 9 for a blank. Without ext, 7e appends nothing but #31e still appends 9.
TEST(AbbildungR02, KeysOfTheSpecs) {
    const struct {
        const char* spec;
        const char* r02;
        const char* ziffer8;
        const char* ext;  // null: none passed
        int expected;
    } cases[] = {
        {"5", "0312 45", "0", nullptr, 3120},
        {"8", "1234567", "8", nullptr, 12345678},
        {"8", "1234567", " ", nullptr, 12345670},
        {"#3158", "1234567", "9", nullptr, 3159},
        {"7e", "1234567", "0", "4 ", 12345674},
        {"7i", "1234567", "0", " 4", 12345674},
        {"7e", "1234567", "0", " 4", 12345679},
        {"7e", "1234567", "0", nullptr, 1234567},
        {"#31e", "1234567", "0", nullptr, 319},
        {"#31i", "1234567", "0", "25", 315},
        {"0", "1234567", "8", nullptr, 1},
        {"0e", "1234567", "8", "3 ", 3},
        {"#", "1234567", "8", nullptr, 0},
        {"", "1234567", "8", nullptr, 0},
        {"8i", "9999999", "9", "99", 999999999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(abbildungR02(c.spec, c.r02, c.ziffer8, c.ext), c.expected) << c.spec << " " << c.r02;
}

// A place may be named once after #, so #11 is refused, while #ee is valid. The letter counts as a
// digit only in the # form: #ee has 2, but 8e has 8 although abbildungR02 can append a ninth.
TEST(AbbildungR02, CheckAndDigits) {
    const struct {
        const char* spec;
        bool valid;
        int stellen;  // checked for valid specs
    } cases[] = {
        {"", true, 1},         {"9", false, 0},        {"8e", true, 8},       {"8x", false, 0},
        {"812", false, 0},     {"#11", false, 0},      {"#123456781", false, 0},
        {"#ee", true, 2},      {"#", true, 0},         {"0", true, 1},        {"#315", true, 3},
        {"6i", true, 6},       {"#9", false, 0},       {"x", false, 0},       {"#12345678", true, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkAbbildungR02(c.spec), c.valid) << c.spec;
        if (c.valid) {
            EXPECT_EQ(abbildungR02Stellen(c.spec), c.stellen) << c.spec;
        }
    }
}

// Stricter than checkAbbildungR02: 5e and #3e get code 5 here, since no e is accepted. The table
// reports the same code for 5e when it is built from a file.
TEST(PruefeR02Spec, OneDigitOrCommentAndDigits) {
    const std::pair<const char*, int> cases[] = {{"", 5},  {"5", 0},   {"55", 5}, {"5e", 5},
                                                 {"#", 0}, {"#31", 0}, {"#3e", 5}, {"x", 5}};
    for (const auto& [spec, code] : cases) EXPECT_EQ(pruefeR02Spec(spec), code) << spec;
}

TEST(GebietTypTabelle, FindeBisects) {
    GebietTypTabelle t("5");
    EXPECT_EQ(t.maxTyp(), 1);
    for (int k : {10, 20, 30}) t.hinzufuegen(k, 1);
    // Keys in a gap, below the first and above the last entry all give -1, not the nearest
    // position.
    const std::pair<int, int> cases[] = {{10, 0}, {20, 1}, {30, 2}, {25, -1}, {5, -1}, {40, -1}};
    for (const auto& [key, pos] : cases) EXPECT_EQ(t.finde(key), pos) << key;
    // A repeated key is told as fault 3 but still counts: the call returns 4 and its type 7 raises
    // maxTyp. The fault belongs to the last call only, so the ascending key 40 clears it. Reading
    // a file differs, as it stops at such a key and does not keep it.
    EXPECT_EQ(t.hinzufuegen(30, 7), 4);
    EXPECT_EQ(t.fehler(), 3);
    EXPECT_EQ(t.maxTyp(), 7);
    EXPECT_EQ(t.hinzufuegen(40, 1), 5);
    EXPECT_EQ(t.fehler(), 0);
}

using Eintraege = std::vector<std::pair<int, int>>;

// Flattens a table to pairs, so that one comparison covers number, order, keys and types of the
// entries.
Eintraege eintraege(const GebietTypTabelle& t) {
    Eintraege e;
    for (int i = 0; i < t.anzahl(); ++i) e.emplace_back(t.schluesselAn(i), t.typAn(i));
    return e;
}

class ReferenzDatei : public ::testing::Test {
protected:
    void SetUp() override { dir = testutil::testDir(); }
    // Writes in binary mode, so CR LF and a missing last line end reach the reader exactly as
    // given. Each call overwrites the file of the call before.
    std::string write(const std::string& text) {
        std::ofstream(dir / "reftyp.csv", std::ios::binary) << text;
        return (dir / "reftyp.csv").string();
    }
    std::filesystem::path dir;
};

TEST_F(ReferenzDatei, ReadsTypesOfAColumn) {
    // Columns count from 1 and the key stands in the first. The comment and the empty line are no
    // data lines, so datenzeilen is 3, and CR LF may be mixed with LF.
    auto path = write("# Gebiet;Typ\n\n10;x;2\r\n20;y;1\n40;w;0\n");
    GebietTypTabelle t(path.c_str(), ";", "5", 3);
    EXPECT_EQ(t.fehler(), 0);
    EXPECT_STREQ(t.fehlerText(), "");
    EXPECT_EQ(eintraege(t), (Eintraege{{10, 2}, {20, 1}, {40, 0}}));
    EXPECT_EQ(t.maxTyp(), 2);
    EXPECT_EQ(t.quelle(), 0);
    EXPECT_EQ(t.datenzeilen(), 3);
    EXPECT_EQ(t.spec(), "5");
}

// Only a file that is not there is missing, also below a file (ENOTDIR): one
// there but refused, or a folder in its place, is named with the system's reason.
TEST_F(ReferenzDatei, RefusedFileIsNotMissing) {
    const std::filesystem::path schleife = dir / "schleife.csv", ordner = dir / "ordner.csv";
    // The link names itself, so opening it fails with ELOOP. Unlike missing read permission, this
    // also stops a test run as root.
    std::filesystem::create_symlink(schleife.filename(), schleife);
    std::filesystem::create_directory(ordner);
    std::ofstream(dir / "datei.csv") << "10;1\n";
    const struct {
        std::filesystem::path path;
        int code;
        std::string grund;
    } cases[] = {
        {dir / "fehlt.csv", 1, ""},
        {dir / "datei.csv" / "x.csv", 1, ""},
        {schleife, 11, std::strerror(ELOOP)},
        {ordner, 11, std::strerror(EISDIR)},
    };
    for (const auto& c : cases) {
        GebietTypTabelle t(c.path.c_str(), ";", "5", 2);
        EXPECT_EQ(t.fehler(), c.code) << c.path;
        EXPECT_EQ(t.fehlerFeld(), c.grund) << c.path;
        EXPECT_EQ(t.anzahl(), 0);
    }
    EXPECT_STREQ(gebietTypFehlerText(1), "Datei nicht gefunden");
    EXPECT_STREQ(gebietTypFehlerText(11), "Datei nicht lesbar");
}

TEST_F(ReferenzDatei, ColumnZeroNumbersTheDataLines) {
    auto path = write("# head\n10,a\n20,b\n\n30,c\n");
    GebietTypTabelle t(path.c_str(), ",", "#12", 0);
    EXPECT_EQ(t.fehler(), 0);
    EXPECT_EQ(eintraege(t), (Eintraege{{10, 1}, {20, 2}, {30, 3}}));
    EXPECT_EQ(t.maxTyp(), 3);
}

// Each case tells the fault code, the entries kept and the place of the stop. Codes 7 and 8
// separate a number outside int from a type above 999, and 9 is text that is no whole number,
// which covers 1e400. A key starting with a letter, as A20, gets 4, but 12x gets 9. Negative types
// such as -5 are accepted.
TEST_F(ReferenzDatei, FaultsStopAndKeepWhatWasRead) {
    // A field past 255 bytes stops the reading; a comment line may be of any length.
    const std::string lang(300, '2'), langesFeld = "10;1\n20;" + lang + "\n30;1\n",
                      langerKommentar = "#" + lang + ";" + lang + "\n10;1\n#" + lang + "\n20;2\n";
    const struct {
        const char* text;  // null: no file
        const char* spec;
        int code;
        Eintraege kept;
        int zeile;         // where reading stopped
        const char* feld;  // the field it stopped at
    } cases[] = {
        {"10;1\n20;2\n20;3\n30;4\n", "5", 3, {{10, 1}, {20, 2}}, 3, "20"},
        {"10;1\nA20;2\n", "5", 4, {{10, 1}}, 2, "A20"},
        {"10;1\n20;\"2\n", "5", 6, {{10, 1}}, 2, "unclosed quote: the quoted field runs to the end of the file"},
        {langesFeld.c_str(), "5", 6, {{10, 1}}, 2, "field longer than 255 bytes (buffer overflow)"},
        {langerKommentar.c_str(), "5", 0, {{10, 1}, {20, 2}}, 0, ""},
        {nullptr, "5", 1, {}, 0, ""},
        {"10;1\n", "", 5, {}, 0, ""},
        {"10;1\n", "5e", 5, {}, 0, ""},
        // Numbers outside int and types beyond what the tables hold.
        {"# head\n10;1\n\n20;99999999999\n", "5", 7, {{10, 1}}, 4, "99999999999"},
        {"10;1\n20;-2147483649\n", "5", 7, {{10, 1}}, 2, "-2147483649"},
        {"10;1\n99999999999;2\n", "5", 7, {{10, 1}}, 2, "99999999999"},
        {"10;1\n20;1000\n", "5", 8, {{10, 1}}, 2, "1000"},
        {"10;999\n20;-5\n", "5", 0, {{10, 999}, {20, -5}}, 0, ""},
        // A key or type is a whole number, all of it.
        {"10;1\n12x;2\n", "5", 9, {{10, 1}}, 2, "12x"},
        {"10;1\n20.0;2\n", "5", 9, {{10, 1}}, 2, "20.0"},
        {"10;1\n20;1x\n", "5", 9, {{10, 1}}, 2, "1x"},
        {"10;1\n20;abc\n", "5", 9, {{10, 1}}, 2, "abc"},
        {"10;1\n20;1.5\n", "5", 9, {{10, 1}}, 2, "1.5"},
        {"10;1\n20;1e400\n", "5", 9, {{10, 1}}, 2, "1e400"},
        {"10;1\n99999999999999999999999;2\n", "5", 7, {{10, 1}}, 2, "99999999999999999999999"},
        {"10;1\n30 ;\t2 \n", "5", 0, {{10, 1}, {30, 2}}, 0, ""},
        // A line without its type, or with it empty or blank, leaves its area without one.
        {"10;1\n20\n30;1\n", "5", 10, {{10, 1}}, 2, ""},
        {"10;1\n20;\n30;1\n", "5", 10, {{10, 1}}, 2, ""},
        {"10;1\n20;;x\n", "5", 10, {{10, 1}}, 2, ""},
        {"10;1\n# c\n20; \t\n", "5", 10, {{10, 1}}, 3, ""},
        // A last line without its line end that ends there was cut by its writer.
        {"10;1\n20", "5", 6, {{10, 1}}, 2, "die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)"},
        {"10;1\n20;", "5", 6, {{10, 1}}, 2, "die Datei endet in der Zeile nach Spalte 2 von 2 (abgeschnitten)"},
    };
    for (const auto& c : cases) {
        // No case writes missing.csv, so a null text leads to a path without a file.
        std::string path = c.text ? write(c.text) : (dir / "missing.csv").string();
        GebietTypTabelle t(path.c_str(), ";", c.spec, 2);
        EXPECT_EQ(t.fehler(), c.code) << (c.text ? c.text : "missing");
        EXPECT_STREQ(t.fehlerText(), gebietTypFehlerText(c.code));
        EXPECT_EQ(eintraege(t), c.kept) << (c.text ? c.text : "missing");
        EXPECT_EQ(t.zeile(), c.zeile) << (c.text ? c.text : "missing");
        EXPECT_EQ(t.fehlerFeld(), c.feld) << (c.text ? c.text : "missing");
        // The text of the line where reading stopped, as the file holds it
        // (an open quote holds the line end: then up to the end of the file).
        std::string zeile;
        if (c.zeile > 0) {
            const std::string text = c.text;
            std::size_t b = 0;
            for (int i = 1; i < c.zeile; ++i) b = text.find('\n', b) + 1;
            // For a last line without a line end find gives npos, and substr then takes the rest
            // of the text.
            zeile = text.substr(b, text.find('\n', b) - b);
            if (std::count(zeile.begin(), zeile.end(), '"') % 2 == 1) zeile = text.substr(b);
        }
        EXPECT_EQ(t.fehlerZeile(), zeile) << (c.text ? c.text : "missing");
    }
    // With column 0 the type is the number of the data line: line 1000 is one too many.
    std::string tausend;
    for (int k = 1; k <= 1000; ++k) tausend += std::to_string(k) + ";x\n";
    // The temporary path string lives until the end of this declaration, so its pointer is valid
    // throughout the constructor.
    GebietTypTabelle t(write(tausend).c_str(), ";", "5", 0);
    EXPECT_EQ(t.fehler(), 8);
    // Types equal line numbers here, so the highest type allowed is also the number of entries
    // kept.
    EXPECT_EQ(t.anzahl(), GebietTypTabelle::kMaxTyp);
    EXPECT_EQ(t.zeile(), 1000);
    EXPECT_EQ(t.fehlerFeld(), "1000");
    // The literal is split after \x9f because the e that follows would otherwise be read as
    // another hex digit.
    EXPECT_STREQ(gebietTypFehlerText(8), "Typ gr\xc3\xb6\xc3\x9f" "er als 999");
    GebietTypTabelle leer("", ";", "5", 2);
    EXPECT_EQ(leer.quelle(), -1);
    EXPECT_EQ(leer.anzahl(), 0);
    EXPECT_STREQ(gebietTypFehlerText(3), "Gebietsschlüssel nicht aufsteigend");
    EXPECT_STREQ(gebietTypFehlerText(9), "keine ganze Zahl");
}

TEST_F(ReferenzDatei, ReadReftyp) {
    testutil::resetAppSettings();
    write("10;1\n20;2\n");
    // The folder is passed with its closing slash and the name without .csv.
    auto t = readReftyp((dir.string() + "/").c_str(), "reftyp", "5", 2);
    EXPECT_EQ(eintraege(*t), (Eintraege{{10, 1}, {20, 2}}));
    // Spec 0 needs no file: the folder does not exist, yet there is no fault and the table holds
    // the single entry 1 with type 1. That fits abbildungR02, which gives 1 for this spec.
    auto ganz = readReftyp("/nowhere/", "reftyp", "0", 2);
    EXPECT_EQ(ganz->fehler(), 0);
    EXPECT_EQ(eintraege(*ganz), (Eintraege{{1, 1}}));
    EXPECT_EQ(ganz->abbildung("1234567", "8"), 1);
}

}  // namespace
