/*
 * Exercises the readers and writers of the sectioned quota file, and two writers of
 * semicolon-separated result lines, on small texts held in memory. One well-formed text is read
 * section by section in a fixed order; the tests then alter it, change its line ends, cut it short
 * or feed it through a pipe, and compare the filled arrays or the wording of the error. The
 * fixture owns the open stream and a reader merely borrows it, so a reader is usable until the
 * next text is opened. The age limits, the area table G2T and the report stream hhProt live
 * outside the reader, so several tests set them up first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "household/hhfelder.h"
#include "household/hhquoten.h"
#include "household/hhvorlage.h"
#include "hhfixture.h"

namespace {

// The text is 29 lines long, and the expected messages below quote its line numbers, so an added
// or removed line shifts them. Codes in a row become array indices: 2;2;16 under Q10 lands in
// Q10[1][1][1], as the first two count from 1 and the last from 15. Q12 has a name line and no
// rows, which covers an empty section between two others.
const char* kGut =
    "R02map\n5\nG2T\n11;;;1\n12;;;2\nZ02\n20201231\nJung\n35\nAlt\n65\n"
    "SPKV\n2;;;7\nSH2i\n1;3;;4\nQ12\nQ11\n2;17;;0.25\nQ1\n1;2;;-0.5\nQ10\n2;2;16;0.125\n"
    "QK\n2;4;31;0.75\n2;4;105;0.5\nQ22m\n2;0;3;1.5\nQ26\n1;2;3;1;2;0.0625\n";

class QDatei : public hhtest::HhTest {
protected:
    // The stream is closed before the base class cleans up, and the null assignment keeps it from
    // being closed a second time.
    void TearDown() override {
        if (datei) std::fclose(datei);
        datei = nullptr;
        HhTest::TearDown();
    }
    // Opening a text closes the stream of the one before, so an earlier QLeser must not be read
    // from afterwards. With vergleichen set, the readers check the rows against the arrays and
    // leave the arrays as they are.
    QLeser oeffne(const std::string& text, bool vergleichen = false) {
        if (datei) std::fclose(datei);
        datei = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), datei);
        // A stream opened for update needs a repositioning call between writing and reading, so
        // this does more than go back to the start.
        std::rewind(datei);
        QLeser q;
        q.f = datei;
        q.vergleichen = vergleichen;
        return q;
    }
    // The read end of a pipe that holds text (less than the pipe's buffer).
    QLeser ausRohr(const std::string& text) {
        if (datei) std::fclose(datei);
        int fd[2];
        EXPECT_EQ(pipe(fd), 0);
        // Nobody reads while this write runs, so a text larger than the buffer would block here
        // for good.
        EXPECT_EQ(write(fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Without this close the reader would wait for more data instead of meeting the end of the
        // file.
        close(fd[1]);
        // The stream takes over the descriptor, so closing datei also closes the read end of the
        // pipe.
        datei = fdopen(fd[0], "r");
        QLeser q;
        q.f = datei;
        return q;
    }
    // Every reader kind in the order of kGut.
    void liesAlles(QLeser& q, HhFelder& f) {
        // The readers work one line ahead: this call loads the first name line, and each reader
        // then expects its own name in the current line and leaves the name of the following
        // section there. Swapping two calls therefore ends in an error about an unexpected name.
        qErsteZeile(q);
        std::string spec = readQString(q, "R02map");
        G2T = readG2T(q, "G2T", spec);
        z02 = readQInt(q, "Z02");
        jung = readQInt(q, "Jung");
        alt = readQInt(q, "Alt");
        readI0(q, f.SPKV, "SPKV");
        readI1(q, f.SH2i, "SH2i", ak1bis8);
        readQ0(q, f.Q12, "Q12");
        readQ1(q, f.Q11, "Q11", ak0bis17);
        readQ1(q, f.Q1, "Q1", akJung);
        // The number between the two schemes is the lowest middle code. With 1, the row 2;2;16 has
        // middle index 1 and a code 0 gives the refused index -1; with 0, as for QK and Q22m, the
        // code is the index itself.
        readQ2(q, f.Q10, "Q10", akLaufnummer, 1, ak15bis17);
        // The last class of QK is open at the top: age 31 becomes index 16, while 105 becomes 84,
        // the place of age 99.
        readQ2(q, f.QK, "QK", ak0bis17, 0, ak15plus);
        readQ2(q, f.Q22m, "Q22m", akJungAlt, 0, akJungAlt);
        readQ5(q, f.Q26, "Q26");
    }
    // The fields read from q, or the text of the error that stopped the read.
    std::string liesOderFehler(QLeser q, HhFelder& a) {
        dimensioniereFelder(a, 2, 2, false);
        // A refusal has to arrive as a runtime_error; any other exception leaves this function and
        // fails the test.
        try {
            liesAlles(q, a);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // A reader that counted CR LF as two lines, or that stopped early without an error, would
        // not arrive at 29.
        EXPECT_EQ(q.zeilenNr, 29);
        return "";
    }
    std::FILE* datei = nullptr;
    int z02 = 0, jung = 0, alt = 0;
};

// A G2T row whose key is not above the one before is warned with the row
// shown visibly: the bytes that sscanf passes over before a key and the line
// end are written out, none is left raw on the page.
TEST_F(QDatei, UnsortedG2tRowIsWarnedVisibly) {
    // The second row repeats key 11 in each case, and that is enough for the warning, since the
    // keys must rise strictly. The literal with \x0b is split because the hex escape would
    // otherwise swallow the digits 11 too.
    const struct {
        const char *zeile, *gezeigt;
    } faelle[] = {
        {"\x0b" "11;;;2\n", "\\x0b11;;;2\\n"},
        {"\f11;;;2\r\n", "\\x0c11;;;2\\r\\n"},
        {"\t11;;;2\n", "\\t11;;;2\\n"},
        {"11;;;2\r\n", "11;;;2\\r\\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.gezeigt);
        // With the state reset and a fresh page for each case, the warning is number 1 every time
        // and rows of earlier cases cannot satisfy the search.
        hhResetProtState();
        hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
        std::string text = kGut;
        text.replace(text.find("12;;;2\n"), 7, f.zeile);
        QLeser q = oeffne(text);
        qErsteZeile(q);
        readG2T(q, "G2T", readQString(q, "R02map"));
        const std::string seite = hauptSeite();
        EXPECT_NE(seite.find("Warnung 1: Gebietsschl\xc3\xbcssel nicht aufsteigend: " + std::string(f.gezeigt) + "</span>"),
                  std::string::npos) << seite;
        // The cast keeps UTF-8 bytes such as those of the umlaut in the warning from counting as
        // negative where char is signed.
        for (char c : seite) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    }
}

TEST_F(QDatei, StoreAndCompare) {
    setzeAltersgrenzen(35, 65);
    HhFelder f;
    dimensioniereFelder(f, 2, 2, false);
    // The file has no rows for Q12, so these values must survive the read unchanged; a reader that
    // cleared its array first would fail below.
    f.Q12 = {9.0, 0.0};
    QLeser q = oeffne(kGut);
    liesAlles(q, f);
    EXPECT_EQ(G2T->anzahl(), 2);
    EXPECT_EQ(G2T->schluesselAn(1), 12);
    EXPECT_EQ(G2T->typAn(1), 2);
    EXPECT_EQ(z02, 20201231);
    EXPECT_EQ(jung, 35);
    EXPECT_EQ(alt, 65);
    EXPECT_EQ(f.SPKV, (I1{0, 7}));
    // Code 3 of ak1bis8 is index 2, and the entries without a row keep their 0.
    EXPECT_EQ(f.SH2i[0], (I1{0, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.Q12, (D1{9.0, 0.0}));
    EXPECT_EQ(f.Q11[1][17], 0.25);
    EXPECT_EQ(f.Q1[0][1], -0.5);
    EXPECT_EQ(f.Q10[1][1][1], 0.125);
    EXPECT_EQ(f.QK[1][4][16], 0.75);
    EXPECT_EQ(f.QK[1][4][84], 0.5);
    EXPECT_EQ(f.Q22m[1][0][2], 1.5);
    EXPECT_EQ(f.Q26[0][1][2][0][1], 0.0625);
    EXPECT_EQ(q.zeile, "1;2;3;1;2;0.0625\n");  // the last line at the end of the file

    // The run applies the magnitude rule after printing; the file keeps the marker.
    negativeAlsBetrag(f.Q1);
    HhFelder vorher = f;
    QLeser v = oeffne(kGut, true);
    liesAlles(v, f);
    EXPECT_EQ(hhMeldungsZahl(), 0u);
    // A comparing read must not write: storing the file's value would turn Q1 back to -0.5.
    EXPECT_EQ(f.Q1, vorher.Q1);

    // One double and one int are moved off the file's values, so exactly two messages are due. The
    // difference is array minus file: 0.8 - 0.75 = 0.05 and 6 - 7 = -1. The printed index counts
    // from 1, so SPKV[1] appears as SPKV[2].
    f.QK[1][4][16] = 0.8;
    f.SPKV[1] = 6;
    QLeser w = oeffne(kGut, true);
    liesAlles(w, f);
    EXPECT_EQ(hhMeldungsZahl(), 2u);
    EXPECT_EQ(f.QK[1][4][16], 0.8);
    std::string p = hauptSeite();
    EXPECT_NE(p.find("SPKV[2]: 6-7=-1"), std::string::npos);
    EXPECT_NE(p.find("QK: 0.800000-0.750000=0.050000"), std::string::npos);

    // Magnitudes and differences of counts at the ends of int.
    hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
    // The file's -2147483648 has the magnitude 2147483648, one more than int can hold, and -5 -
    // 2147483648 = -2147483653 lies below int as well. Both steps therefore need a wider type.
    f.SPKV[1] = -5;
    QLeser x = oeffne(std::string(kGut).replace(std::string(kGut).find("2;;;7"), 5, "2;;;-2147483648"), true);
    liesAlles(x, f);
    EXPECT_NE(hauptSeite().find("SPKV[2]: -5-2147483648=-2147483653"), std::string::npos);
}

TEST_F(QDatei, FaultyFiles) {
    struct Fall {
        const char* was;
        std::string text;
        // A stretch that must occur in the error text; several cases give just its start or a
        // middle part.
        const char* meldung;
    };
    auto ersetze = [](const std::string& alt, const std::string& neu) {
        std::string t = kGut;
        return t.replace(t.find(alt), alt.size(), neu);
    };
    // Several numbers are picked to look valid once cut to 32 bits: 4294967298 is 2^32 + 2 and
    // would pass as code 2, so the range has to be checked before narrowing. The escaped question
    // marks avoid the trigraph that two of them form with a closing bracket. The NUL case passes
    // its length, as the string would otherwise end at the NUL.
    const Fall faelle[] = {
        {"misnamed", ersetze("SH2i\n", "SH2x\n"), "Datei Q.csv, Zeile 14, erwartet SH2i, tats\xc3\xa4" "chlich SH2x"},
        {"Q1 without empty field", ersetze("1;2;;-0.5\n", "1;2;-0.5\n"),
         "q.csv: Error 6=readQ1(Q1):(20:1;2;-0.5\\n),c=(;;-)"},
        {"line without fields", ersetze("2;;;7\n", "\n"), "q.csv: Error -1=readI0(SPKV):(13:\\n),c=(\?\?\?)"},
        {"first index", ersetze("2;;;7\n", "3;;;7\n"),
         "q.csv Abschnitt SPKV, Index 3 passt nicht zu Maximalindex 2 aus Referenzdatei, Zeile 13"},
        {"further index", ersetze("2;0;3;1.5\n", "2;3;3;1.5\n"), "q.csv Abschnitt Q22m, Zeile 27: Index 3 ausserhalb 0..2"},
        {"further index, five codes", ersetze("1;2;3;1;2;", "1;2;4;1;2;"),
         "q.csv Abschnitt Q26, Zeile 29: Index 3 ausserhalb 0..2"},
        {"age 18 in Q11", ersetze("2;17;;", "2;18;;"), "q.csv Abschnitt Q11, Zeile 18: 18 liegt in keiner Klasse"},
        {"cut after a name line", std::string(kGut).substr(0, std::string(kGut).find("SPKV\n") + 5),
         "Datei Q.csv, Zeile 13, erwartet SH2i, tats\xc3\xa4" "chlich Dateiende"},
        {"value line missing", "R02map\n5\nG2T\n11;;;1\nZ02\n", "q.csv Abschnitt Z02, Zeile 6: Dateiende statt Wertzeile"},
        {"long line", ersetze("2;;;7\n", "2;;;7" + std::string(1100, '0') + "\n"), "q.csv Zeile 13: Zeile l\xc3\xa4nger als 1023"},
        {"sex code", ersetze("2;2;16;", "2;0;16;"), "q.csv Abschnitt Q10, Zeile 22: Index -1 ausserhalb 0..1"},
        {"count above int", ersetze("1;3;;4\n", "1;3;;49000000000012\n"),
         "q.csv Abschnitt SH2i, Zeile 15: Zahl \"49000000000012\" au\xc3\x9f" "erhalb des Bereichs -2147483648 .. 2147483647"},
        {"count below int", ersetze("2;;;7\n", "2;;;-2147483649\n"), "q.csv Abschnitt SPKV, Zeile 13: Zahl \"-2147483649\" "},
        {"Z02 above int", ersetze("20201231\n", "99999999999999999999\n"),
         "q.csv Abschnitt Z02, Zeile 7: Zahl \"99999999999999999999\" "},
        // Codes that sscanf would wrap, and types beyond what the tables hold.
        {"area key above int", ersetze("12;;;2\n", "99999999999;;;2\n"),
         "q.csv Abschnitt G2T, Zeile 5: Zahl \"99999999999\" au\xc3\x9f" "erhalb des Bereichs -2147483648 .. 2147483647"},
        {"type above int", ersetze("12;;;2\n", "12;;;99999999999\n"), "q.csv Abschnitt G2T, Zeile 5: Zahl \"99999999999\" "},
        {"type above the tables", ersetze("12;;;2\n", "12;;;100000\n"),
         "q.csv Abschnitt G2T, Zeile 5: Typ 100000 gr\xc3\xb6\xc3\x9f" "er als 999"},
        {"first index above int", ersetze("2;;;7\n", "4294967298;;;7\n"), "q.csv Abschnitt SPKV, Zeile 13: Zahl \"4294967298\" "},
        {"class code above int", ersetze("1;3;;4\n", "1;4294967299;;4\n"), "q.csv Abschnitt SH2i, Zeile 15: Zahl \"4294967299\" "},
        {"age above int", ersetze("2;2;16;", "2;2;99999999999;"), "q.csv Abschnitt Q10, Zeile 22: Zahl \"99999999999\" "},
        {"age below int", ersetze("2;4;31;", "2;4;-99999999999;"), "q.csv Abschnitt QK, Zeile 24: Zahl \"-99999999999\" "},
        {"fifth code above int", ersetze("1;2;3;1;2;", "1;2;3;1;4294967298;"),
         "q.csv Abschnitt Q26, Zeile 29: Zahl \"4294967298\" "},
        // Values that are no finite number.
        {"quota inf", ersetze("2;17;;0.25\n", "2;17;;inf\n"), "q.csv Abschnitt Q11, Zeile 18: Wert \"inf\" ist keine endliche Zahl"},
        {"quota nan", ersetze("1;2;;-0.5\n", "1;2;;nan\n"), "q.csv Abschnitt Q1, Zeile 20: Wert \"nan\" ist keine endliche Zahl"},
        {"quota beyond double", ersetze(";0.125\n", ";1e999\n"), "q.csv Abschnitt Q10, Zeile 22: Wert \"1e999\" ist keine"},
        {"five codes, nan", ersetze(";0.0625\n", ";-nan\n"), "q.csv Abschnitt Q26, Zeile 29: Wert \"-nan\" ist keine"},
        // Values that are not wholly one number.
        {"quota abc", ersetze("2;17;;0.25\n", "2;17;;abc\n"), "q.csv Abschnitt Q11, Zeile 18: Wert \"abc\" ist keine endliche Zahl"},
        {"quota 0.5x", ersetze("1;2;;-0.5\n", "1;2;;0.5x\n"), "q.csv Abschnitt Q1, Zeile 20: Wert \"0.5x\" ist keine endliche Zahl"},
        {"quota hex", ersetze(";0.125\n", ";0x10\n"), "q.csv Abschnitt Q10, Zeile 22: Wert \"0x10\" ist keine endliche Zahl"},
        {"text after a blank", ersetze(";0.75\n", ";0.75 x\n"), "q.csv Abschnitt QK, Zeile 24: Wert \"0.75 x\" ist keine endliche"},
        {"five codes, 0.0625e", ersetze(";0.0625\n", ";0.0625e\n"), "q.csv Abschnitt Q26, Zeile 29: Wert \"0.0625e\" ist keine"},
        {"count 7x", ersetze("2;;;7\n", "2;;;7x\n"), "q.csv Abschnitt SPKV, Zeile 13: Wert \"7x\" ist keine ganze Zahl"},
        {"count 4.0", ersetze("1;3;;4\n", "1;3;;4.0\n"), "q.csv Abschnitt SH2i, Zeile 15: Wert \"4.0\" ist keine ganze Zahl"},
        {"type 2x", ersetze("12;;;2\n", "12;;;2x\n"), "q.csv Abschnitt G2T, Zeile 5: Wert \"2x\" ist keine ganze Zahl"},
        {"Z02 abc", ersetze("20201231\n", "abc\n"), "q.csv Abschnitt Z02, Zeile 7: Wert \"abc\" ist keine ganze Zahl"},
        {"Jung 35.5", ersetze("35\n", "35.5\n"), "q.csv Abschnitt Jung, Zeile 9: Wert \"35.5\" ist keine ganze Zahl"},
        {"Alt empty", ersetze("65\n", "\n"), "q.csv Abschnitt Alt, Zeile 11: Wert \"\" ist keine ganze Zahl"},
        // Bytes that are no UTF-8 text.
        {"NUL byte", ersetze("2;;;7\n", std::string("2;;;\0" "7\n", 7)), "q.csv Zeile 13: NUL-Byte in der Zeile"},
        {"UTF-16", "\xff\xfe" + std::string(kGut), "q.csv: UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8"},
        // Names that differ by bytes that show as nothing are shown with them written out.
        {"no-break space", ersetze("SH2i\n", "SH2i\xc2\xa0\n"),
         "Datei Q.csv, Zeile 14, erwartet SH2i, tats\xc3\xa4" "chlich SH2i\\u00a0"},
        {"mark of a joined file", ersetze("SPKV\n", "\xef\xbb\xbfSPKV\n"),
         "Datei Q.csv, Zeile 12, erwartet SPKV, tats\xc3\xa4" "chlich \\ufeffSPKV"},
        {"control byte", ersetze("SH2i\n", "SH2i\x1b\n"), "erwartet SH2i, tats\xc3\xa4" "chlich SH2i\\x1b"},
        // A line that the cut at the first blank leaves empty is shown whole.
        {"blank before a name", ersetze("Jung\n", " Jung\n"),
         "Datei Q.csv, Zeile 8, erwartet Jung, tats\xc3\xa4" "chlich \" Jung\""},
        {"blank before the first name", " " + std::string(kGut),
         "Datei Q.csv, Zeile 1, erwartet R02map, tats\xc3\xa4" "chlich \" R02map\""},
        {"tab before a name", ersetze("Jung\n", "\tJung\r\n"),
         "Datei Q.csv, Zeile 8, erwartet Jung, tats\xc3\xa4" "chlich \"\\tJung\""},
        {"empty line before a name", ersetze("Jung\n", "\r\nJung\n"),
         "Datei Q.csv, Zeile 8, erwartet Jung, tats\xc3\xa4" "chlich nichts (leere Zeile)"},
        // A line that a reader refuses is shown with its bytes written out,
        // also a name line that a byte before the name makes a data line.
        {"control bytes in a G2T row", ersetze("12;;;2\n", "12;;;Q7\x1b[31mK9\n"),
         "q.csv: Error 4=readI0(G2T):(5:12;;;Q7\\x1b[31mK9\\n),c=(;;;)"},
        {"control byte as separator", ersetze("2;;;7\n", "2\x1b;;7\n"),
         "q.csv: Error 5=readI0(SPKV):(13:2\\x1b;;7\\n),c=(\\x1b;;)"},
        {"tab before an array name", ersetze("Q12\n", "\tQ12\r\n"),
         "q.csv: Error 0=readI1(SH2i):(16:\\tQ12\\r\\n),c=(\?\?\?)"},
        {"control byte before an array name", ersetze("Q11\n", "\x1bQ11\n"),
         "q.csv: Error 0=readQ0(Q12):(17:\\x1bQ11\\n),c=(\?\?\?)"},
        {"no-break space before an array name", ersetze("Q1\n", "\xc2\xa0Q1\n"),
         "q.csv: Error 0=readQ1(Q11):(19:\\u00a0Q1\\n),c=(\?\?\?)"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        HhFelder a;
        dimensioniereFelder(a, 2, 2, false);
        QLeser q = oeffne(f.text);
        try {
            liesAlles(q, a);
            // Reached when the readers accept the faulty text; the failure is recorded without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(f.meldung), std::string::npos) << e.what();
        }
    }
}

// A value with the other decimal mark is refused with the locale's note;
// the locale's own mark reads.
TEST_F(QDatei, DecimalMarkOfTheLocale) {
    // This setting holds for the whole process, and the test stops here if the system has no such
    // locale installed.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
    setzeAltersgrenzen(35, 65);
    HhFelder f;
    dimensioniereFelder(f, 2, 2, false);
    QLeser q = oeffne(kGut);
    std::string meldung;
    try {
        liesAlles(q, f);
    } catch (const std::runtime_error& e) {
        meldung = e.what();
    }
    std::string komma = kGut;
    // Points occur in kGut as decimal marks and nowhere else, so swapping each one gives a valid
    // text for this locale.
    for (char& c : komma)
        if (c == '.') c = ',';
    QLeser k = oeffne(komma);
    liesAlles(k, f);
    // The locale goes back before the checks, so that tests run later read decimal points again.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(meldung, "q.csv Abschnitt Q11, Zeile 18: Wert \"0.25\" ist keine endliche Zahl (die L\xc3\xa4nder"
                       "einstellung de_DE.UTF-8 erwartet ein Komma als Dezimaltrennzeichen)");
    EXPECT_EQ(f.Q11[1][17], 0.25);
    EXPECT_EQ(f.Q26[0][1][2][0][1], 0.0625);
}

// The sections of kGut read from text as from kGut.
void wieKGut(const HhFelder& a, const HhFelder& gut) {
    EXPECT_EQ(a.SPKV, gut.SPKV);
    EXPECT_EQ(a.SH2i, gut.SH2i);
    EXPECT_EQ(a.Q11, gut.Q11);
    EXPECT_EQ(a.Q1, gut.Q1);
    EXPECT_EQ(a.Q10, gut.Q10);
    EXPECT_EQ(a.QK, gut.QK);
    EXPECT_EQ(a.Q22m, gut.Q22m);
    EXPECT_EQ(a.Q26, gut.Q26);
}

// kGut with CR LF, or CR alone, in place of each LF.
std::string mitZeilenende(const char* ende) {
    std::string t;
    for (const char* p = kGut; *p; ++p) t += *p == '\n' ? std::string(ende) : std::string(1, *p);
    return t;
}

// Every line end, with or without a UTF-8 byte-order mark, from a file or a
// pipe (the marks looked at without seeking back), reads as kGut with the
// same line numbers; a lone CR ends a line.
TEST_F(QDatei, EveryLineEndMarkAndSource) {
    setzeAltersgrenzen(35, 65);
    HhFelder gut;
    EXPECT_EQ(liesOderFehler(oeffne(kGut), gut), "");
    const std::string bom = "\xef\xbb\xbf";
    const struct {
        const char* name;
        std::string text;
        bool rohr;
    } faelle[] = {
        {"mark", bom + kGut, false},
        {"CR LF", mitZeilenende("\r\n"), false},
        {"mark, CR LF", bom + mitZeilenende("\r\n"), false},
        {"CR", mitZeilenende("\r"), false},
        {"mark, CR", bom + mitZeilenende("\r"), false},
        {"pipe", kGut, true},
        {"pipe, mark", bom + kGut, true},
    };
    // Each case is also held to the line count of 29 inside liesOderFehler, which is where a CR LF
    // taken for two line ends would be noticed.
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        HhFelder a;
        EXPECT_EQ(liesOderFehler(f.rohr ? ausRohr(f.text) : oeffne(f.text), a), "");
        wieKGut(a, gut);
    }
    HhFelder a;
    EXPECT_EQ(liesOderFehler(oeffne(bom + std::string(kGut).replace(std::string(kGut).find("2;;;7"), 5, "2;;;7x")), a),
              "q.csv Abschnitt SPKV, Zeile 13: Wert \"7x\" ist keine ganze Zahl");
    // The length 6 keeps the NUL bytes in the string, and the split literal stops \0 and the digit
    // 0 from merging into one octal escape.
    EXPECT_EQ(liesOderFehler(ausRohr(std::string("\xff\xfeR\0" "0\0", 6)), a),
              "q.csv: UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8");
}

// A file cut after any of its lines says so, naming the line that is
// missing: a section's name line (after a value section, an array section
// with data lines and one without, and inside an array section) or a value
// line, with either line end.
TEST_F(QDatei, FileEndAtEveryLineNamesTheMissingLine) {
    setzeAltersgrenzen(35, 65);
    const char* name = "Datei Q.csv, Zeile %d, erwartet %s, tats\xc3\xa4" "chlich Dateiende";
    const char* wert = "q.csv Abschnitt %s, Zeile %d: Dateiende statt Wertzeile";
    const struct {
        int zeile;          // the missing line: the file holds the lines before it
        const char* abschnitt;
        bool wertZeile;     // the value line of a value section is missing
    } faelle[] = {
        {1, "R02map", false}, {2, "R02map", true}, {3, "G2T", false},  {4, "Z02", false},  {5, "Z02", false},
        {6, "Z02", false},    {7, "Z02", true},    {8, "Jung", false}, {9, "Jung", true},  {10, "Alt", false},
        {11, "Alt", true},    {12, "SPKV", false}, {13, "SH2i", false}, {14, "SH2i", false}, {15, "Q12", false},
        {16, "Q12", false},   {17, "Q11", false},  {18, "Q1", false},  {19, "Q1", false},  {20, "Q10", false},
        {21, "Q10", false},   {22, "QK", false},   {23, "QK", false},  {24, "Q22m", false}, {25, "Q22m", false},
        {26, "Q22m", false},  {27, "Q26", false},  {28, "Q26", false},
    };
    const std::string gut = kGut;
    for (const auto& f : faelle) {
        std::size_t bis = 0;
        for (int z = 1; z < f.zeile; ++z) bis = gut.find('\n', bis) + 1;
        for (const char* ende : {"\n", "\r\n"}) {
            SCOPED_TRACE(testing::Message() << "cut before line " << f.zeile << (ende[1] ? ", CR LF" : ", LF"));
            std::string text;
            for (char c : gut.substr(0, bis)) text += c == '\n' ? std::string(ende) : std::string(1, c);
            HhFelder a;
            // The two formats take their arguments in opposite order: wert has the section before
            // the line number, name has the line number first.
            EXPECT_EQ(liesOderFehler(oeffne(text), a), f.wertZeile ? formatChecked(wert, f.abschnitt, f.zeile)
                                                                   : formatChecked(name, f.zeile, f.abschnitt));
        }
    }
}

// A refused value is quoted with its invisible bytes written out, and the
// message is one line; through the int and the double readers.
TEST_F(QDatei, RefusedValuesAreQuotedVisibly) {
    setzeAltersgrenzen(35, 65);
    // A quote inside the value is doubled in the message, so that the closing quote stays
    // recognisable.
    const struct {
        const char* wert;
        const char* zitat;
    } faelle[] = {
        {"0.5\xc2\xa0", "\"0.5\\u00a0\""},        // no-break space
        {"\xef\xbb\xbf" "0.5", "\"\\ufeff0.5\""},   // byte-order mark
        {"0.5\x1b", "\"0.5\\x1b\""},               // ESC
        {"0.\"5", "\"0.\"\"5\""},                    // a quote
        {"0.5\xff", "\"0.5\\xff\""},               // no UTF-8
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zitat);
        HhFelder a;
        std::string text = kGut;
        EXPECT_EQ(liesOderFehler(oeffne(text.replace(text.find(";0.25\n"), 6, std::string(";") + f.wert + "\n")), a),
                  std::string("q.csv Abschnitt Q11, Zeile 18: Wert ") + f.zitat + " ist keine endliche Zahl");
        // The replacement above changed text in place, so it is set back to give this read a
        // single refused value as well.
        text = kGut;
        EXPECT_EQ(liesOderFehler(oeffne(text.replace(text.find(";;;7\n"), 5, std::string(";;;") + f.wert + "\n")), a),
                  std::string("q.csv Abschnitt SPKV, Zeile 13: Wert ") + f.zitat + " ist keine ganze Zahl");
    }
}

// A line of 1022 characters and its line end reads with every line end; one
// character more is refused.
TEST_F(QDatei, LineLimitCountsEveryLineEndAsOne) {
    setzeAltersgrenzen(35, 65);
    for (const char* ende : {"\n", "\r\n", "\r"}) {
        // The limit of 1023 includes one place for the line end, be it LF, CR LF or CR, which
        // leaves 1022 for the text.
        for (const std::size_t laenge : {1022u, 1023u}) {
            SCOPED_TRACE(testing::Message() << laenge << (ende[0] == '\n' ? " LF" : ende[1] ? " CR LF" : " CR"));
            std::string gut = kGut;
            // Trailing blanks lengthen the row without spoiling its count: the 5 characters of
            // 2;;;7 and 1017 blanks make 1022. When the row is refused, the message quotes 200
            // characters, the same 5 and 195 blanks, followed by an ellipsis.
            gut.replace(gut.find("2;;;7\n"), 5, "2;;;7" + std::string(laenge - 5, ' '));
            std::string text;
            for (char c : gut) text += c == '\n' ? std::string(ende) : std::string(1, c);
            HhFelder a;
            // The refusal shows the start of the line.
            EXPECT_EQ(liesOderFehler(oeffne(text), a),
                      laenge == 1022 ? ""
                                     : "q.csv Zeile 13: Zeile l\xc3\xa4nger als 1023 Zeichen:<br><code>2;;;7" +
                                           std::string(195, ' ') + "\xe2\x80\xa6</code>");
        }
    }
}

// q.csv that cannot be read (a folder at its name) is named with the
// system's reason, not read as empty.
TEST_F(QDatei, ReadErrorOfTheCopy) {
    const std::filesystem::path q = dir / "Quoten" / "q.csv";
    std::filesystem::create_directories(q);
    // On Linux a folder can be opened for reading and fails at the first read with EISDIR, so the
    // error turns up inside qKopieLesen and not at this call.
    std::FILE* f = std::fopen(q.c_str(), "r");
    ASSERT_NE(f, nullptr);
    try {
        qKopieLesen(f);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), q.string() + " Zeile 1: Lesefehler (" + std::strerror(EISDIR) + ")");
    }
    // After a failed read no partly filled copy may remain.
    EXPECT_FALSE(qKopie);
}

TEST_F(QDatei, SkipToMissingSection) {
    QLeser q = oeffne("R02map\n5\nG2T\n11;;;1\n");
    qErsteZeile(q);
    skipQAbschnitt(q, "Z02");
    EXPECT_EQ(q.zeilenNr, 4);
    try {
        readQInt(q, "Z02");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Datei Q.csv, Zeile 5, erwartet Z02, tats\xc3\xa4" "chlich Dateiende");
    }
}

TEST_F(QDatei, SchemesTheReadersRefuse) {
    setzeAltersgrenzen(35, 65);
    I2 sh2i{{0, 0, 0}};
    QLeser q = oeffne("SH2i\n1;3;;4\n");
    qErsteZeile(q);
    try {
        // The row itself is fine for SH2i, as the same one reads with ak1bis8; it is the scheme
        // akJungAlt that readI1 does not take.
        readI1(q, sh2i, "SH2i", akJungAlt);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "q.csv: Error 0=readI1(SH2i):(2:1;3;;4\\n,0,34)");
    }
    D3 a{{{0, 0, 0}}};
    QLeser r = oeffne("QX\n1;1;1;4\n");
    qErsteZeile(r);
    try {
        // readQ2 accepts akJungAlt for Q22m, where both schemes are akJungAlt, but refuses it here
        // as the last scheme after ak0bis17.
        readQ2(r, a, "QX", ak0bis17, 0, akJungAlt);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "q.csv: Error 0=readQ2(QX):(2:1;1;1;4\\n,0,34)");
    }
}

TEST_F(QDatei, HeadRoundTrip) {
    GebietTypTabelle g("");
    g.hinzufuegen(11, 1);
    g.hinzufuegen(12, 2);
    std::FILE* f = std::tmpfile();
    schreibeQKopf(f, "", g, 20201231, 35, 65);
    std::rewind(f);
    char buf[256] = {0};
    // One byte less than the buffer is requested, so the zeroed array stays terminated and can be
    // used as a string.
    std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "R02map\n\nG2T\n11;;;1\n12;;;2\nZ02\n20201231\nJung\n35\nAlt\n65\n");
    QLeser q = oeffne(buf);
    qErsteZeile(q);
    EXPECT_EQ(readQString(q, "R02map"), "");
    auto t = readG2T(q, "G2T", "");
    EXPECT_EQ(t->anzahl(), 2);
    // Shows the read-ahead: readG2T had to load the next name line to see that its rows were over,
    // and leaves it for the following reader.
    EXPECT_EQ(q.zeile, "Z02\n");
}

// Takes over the stream: it is closed here and must not be used by the caller afterwards.
std::string inhalt(std::FILE* f) {
    std::rewind(f);
    std::string s;
    // c is an int because EOF must stay distinct from a byte 0xff.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

TEST(Vorlage, ZqaLines) {
    // Just the year of the date is written, so 20201231 gives 2020. The row index is printed from
    // 1 and the column index from 0: q1[2][1] becomes 2020;1;3;2;1;0.25, where the 1 and the 2
    // after the row number's neighbours are the last two arguments.
    D2 q1{{0.5, 0}, {0, 0}, {0, 0.25}};
    std::FILE* f = std::tmpfile();
    schreibeZqa(f, 20201231, q1, 1, 2);
    EXPECT_EQ(inhalt(f), "2020;1;1;2;0;0.5\n2020;1;1;2;1;0\n2020;1;2;2;0;0\n2020;1;2;2;1;0\n2020;1;3;2;0;0\n"
                         "2020;1;3;2;1;0.25\n");
    D3 q6;
    dimensioniere(q6, 2, 2, 3, 0.0);
    // The first two indices are printed from 1 and the last from 0, which makes this entry
    // 0;6;2;2;2;0.125. A date of 0 gives the year 0.
    q6[1][1][2] = 0.125;
    f = std::tmpfile();
    schreibeZqa(f, 0, q6, 6);
    std::string s = inhalt(f);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 12);  // six per type
    EXPECT_EQ(s.substr(0, 28), "0;6;1;1;0;0\n0;6;1;1;1;0\n0;6;");
    EXPECT_NE(s.find("0;6;2;2;2;0.125\n"), std::string::npos);
}

TEST(Vorlage, HdoLines) {
    // The argument 1 selects the second row, so the 9 and its neighbours must not appear. The
    // element at index 0 of the chosen row is not printed either; the line starts its counts with
    // 5.
    I2 kinder{{9, 1, 2, 3, 4}, {0, 5, 6, 7, 8}};
    I4 eltern;
    dimensioniere(eltern, 2, 2, 3, 5, 0);
    // The women, at index 1, are written before the men at index 0, each with three age classes.
    // Together with the line for kinder that makes seven lines, and classes without counts are
    // written as zeros and not dropped.
    eltern[1][1][0] = {0, 11, 12, 13, 14};  // women, youngest class
    eltern[1][0][0] = {0, 21, 22, 23, 24};  // men, youngest class
    std::FILE* f = std::tmpfile();
    schreibeHdo(f, kinder, 1, 2, ak1bis5plus);
    schreibeHdo(f, eltern, 1, 2, akLaufnummer, akJungAlt, ak1bis5plus);
    std::string s = inhalt(f);
    EXPECT_EQ(s, "2;2;5;6;7;8\n2;2;11;12;13;14\n2;2;0;0;0;0\n2;2;0;0;0;0\n2;2;21;22;23;24\n2;2;0;0;0;0\n"
                 "2;2;0;0;0;0\n");
}

}  // namespace
