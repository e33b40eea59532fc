// Quota input of the forecast: sections of q.csv, Jung and Alt of the file,
// and the residence factor from hnws.csv.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "base/os.h"
#include "base/visible.h"

#include "household/hhfelder.h"
#include "household/hhquoten.h"
#include "household/hhquotenprognose.h"
#include "hhfixture.h"
#include "../feed.h"

namespace {

const char* const kAbschnitte[] = {"SPKV", "SH2i", "Q10", "Q11", "QK",  "Q1",  "Q2",  "Q12", "Q13", "Q14",
                                   "Q15",  "Q16",  "Q17", "Q18", "Q19", "Q20", "Q21", "Q3w", "Q22m", "Q25",
                                   "Q26",  "Q4",   "Q32", "QN2", "QN3", "QN4", "Q5",  "Q34", "QV2", "QV3",
                                   "QV4",  "Q35",  "Q6",  "QM2", "QM3", "QM4", "QM5", "Q8",  "Q50"};

const char* kDictQ =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data-dictionary>\n"
    "<k id=\"warning\">Warnung</k>\n<k id=\"hh_read\">lese</k>\n"
    "<k id=\"hh_Q12\">Quote Q12 (Alter %d bis %d, Kinder unter %d)</k>\n"
    "<k id=\"hh_Q13\">Quote Q13 (Alter %d bis %d, Kinder unter %d)</k>\n"
    "</data-dictionary>\n";

class QuotenPrognose : public hhtest::HhTest {
protected:
    void SetUp() override {
        HhTest::SetUp();
        DD::clear();
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(kDictQ, f);
        std::rewind(f);
        DD::loadStream(f, "de");
        std::fclose(f);
        opt.BerechneQuoten = 0;
        setzeAltersgrenzen(35, 65);
        G2T = std::make_unique<GebietTypTabelle>("");
        G2T->hinzufuegen(101, 1);
        G2T->hinzufuegen(102, 1);
        dimensioniereFelder(hh, 1, 2, false);
    }
    void TearDown() override {
        hh = HhFelder{};
        setzeAltersgrenzen(35, 65);
        HhTest::TearDown();
    }
    // q.csv with the head and every section, data lines as given.
    void qcsv(int jung, int alt, const std::map<std::string, std::string>& daten = {}) {
        std::ofstream q(dir / "Quoten" / "q.csv");
        q << "R02map\n\nG2T\n101;;;1\n102;;;1\nZ02\n20231231\nJung\n" << jung << "\nAlt\n" << alt << "\n";
        for (const char* name : kAbschnitte) {
            q << name << "\n";
            auto it = daten.find(name);
            if (it != daten.end()) q << it->second;
        }
    }
    void hnws(const std::string& text) { std::ofstream(dir / "Quoten" / "hnws.csv") << text; }

    // hnws.csv with each line end given, with and without a byte-order
    // mark, gives the factors of the same file with LF.
    void liesMitZeilenenden(std::initializer_list<const char*> enden) {
        opt.LFWBB = 1;
        for (const char* ende : enden)
            for (const char* bom : {"", "\xef\xbb\xbf"}) {
                SCOPED_TRACE(std::string(bom) + (ende[0] == '\n' ? "LF" : ende[1] ? "CRLF" : "CR"));
                hh = HhFelder{};
                dimensioniereFelder(hh, 1, 2, false);
                qcsv(35, 65);
                const std::string e = ende;
                hnws(bom + ("#Haupt- und Nebenwohnsitzler" + e + "101;1;1;30;4;1" + e + "102;2;2;40;2;3" + e));
                readQuotenPrognose();
                EXPECT_DOUBLE_EQ(hh.FWBB[0][0][0][30], 1.25);
                EXPECT_DOUBLE_EQ(hh.FWBB[1][1][1][40], 2.5);
                EXPECT_DOUBLE_EQ(hh.FWBB[0][0][0][31], 1.0);
            }
        EXPECT_EQ(hhMeldungsZahl(), 0u);
    }
};

TEST_F(QuotenPrognose, SectionsAndTheMagnitudeRuleAtEveryLevel) {
    const std::map<std::string, std::string> daten = {
        {"SPKV", "2;;;-3\n"}, {"Q17", "1;;;-0.5\n"}, {"Q19", "1;2;3;-0.25\n"}, {"Q26", "1;1;2;2;3;-0.125\n"},
        {"SH2i", "1;2;;-4\n"}, {"QK", "1;4;31;0.5\n"}, {"Q22m", "1;2;3;0.75\n"}};
    for (int stufe : {0, 1}) {
        SCOPED_TRACE(stufe);
        opt.Protokollumfang = stufe;
        hh = HhFelder{};
        dimensioniereFelder(hh, 1, 2, false);
        qcsv(35, 65, daten);
        readQuotenPrognose();
        EXPECT_EQ(hh.SPKV[1], 3);
        EXPECT_DOUBLE_EQ(hh.Q17[0], 0.5);
        EXPECT_DOUBLE_EQ(hh.Q19[0][1][2], 0.25);
        EXPECT_EQ(hh.SH2i[0][1], -4);              // printed with sums: as read
        EXPECT_DOUBLE_EQ(hh.Q26[0][0][1][1][2], -0.125);  // no value cells: as read
        EXPECT_DOUBLE_EQ(hh.QK[0][4][16], 0.5);
        EXPECT_DOUBLE_EQ(hh.Q22m[0][2][2], 0.75);
        EXPECT_TRUE(hh.FWBB.empty());  // LFWBB 0
    }
}

TEST_F(QuotenPrognose, CompareModeKeepsTheComputedArrays) {
    opt.BerechneQuoten = 1;
    hh.Q17[0] = -2;
    qcsv(35, 65, {{"Q17", "1;;;2\n"}, {"Q18", "1;;;3\n"}});
    readQuotenPrognose();
    EXPECT_DOUBLE_EQ(hh.Q17[0], -2);
    EXPECT_DOUBLE_EQ(hh.Q18[0], 0);
    EXPECT_NE(hauptSeite().find("Q18[1]: 0.000000-3.000000=-3.000000"), std::string::npos);
}

TEST_F(QuotenPrognose, AgeLimitsOfTheFileReplaceTheSettings) {
    qcsv(30, 60);
    readQuotenPrognose();
    EXPECT_EQ(opt.Jung, 30);
    EXPECT_EQ(opt.Alt, 60);
    unsigned c = 9;
    ASSERT_TRUE(akJungAlt.index(32, &c));
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(akJung.grenzen[1], 30);
    EXPECT_EQ(akAlt.grenzen[1], 60);
    std::string prot = hauptSeite();
    EXPECT_NE(prot.find("Quote Q12 (Alter 30 bis 59, Kinder unter 30)"), std::string::npos);
    EXPECT_NE(prot.find("Quote Q13 (Alter 30 bis 59, Kinder unter 30)"), std::string::npos);
    EXPECT_NE(prot.find("Altersgrenzen Jung 30 und Alt 60 weichen von den Einstellungen (35, 65) ab"),
              std::string::npos);
}

TEST_F(QuotenPrognose, ResidenceFactorUnderACommaSeparator) {
    appIni("Spaltentrennzeichen=,\n");
    opt.LFWBB = 1;
    opt.Protokollumfang = 3;
    qcsv(35, 65);
    hnws("#Haupt- und Nebenwohnsitzler\n"
         "101;1;1;30;4;1\n"
         "101;2;2;40;2;1\n"
         "101;2;2;40;2;3\n"
         "102;1;2;50;0;3\n"
         "999;1;1;30;5;5\n"
         "101;1;1;100;7;7\n");
    readQuotenPrognose();
    ASSERT_EQ(hh.FWBB.size(), 2u);
    EXPECT_DOUBLE_EQ(hh.FWBB[0][0][0][30], 1.25);
    EXPECT_DOUBLE_EQ(hh.FWBB[0][1][1][40], 2.0);  // (4 + 4) / 4
    EXPECT_DOUBLE_EQ(hh.FWBB[1][0][1][50], 1.0);  // h 0
    EXPECT_DOUBLE_EQ(hh.FWBB[0][0][0][31], 1.0);  // no line
    std::string prot = hauptSeite();
    EXPECT_NE(prot.find("&Sigma; Hauptwohnsitzler 8, &Sigma; Nebenwohnsitzler 8"), std::string::npos);
    EXPECT_NE(prot.find("Unbekanntes Gebietskennzeichen 999 in Zeile 6"), std::string::npos);
    EXPECT_NE(prot.find("Altersgruppe 100 in Zeile 7"), std::string::npos);
    EXPECT_EQ(prot.find("fwbb.csv"), std::string::npos);

    // NBG 1: the group column is not looked at.
    opt.NBG = 1;
    hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
    hnws("101;2;1;30;4;1\n");
    leseWohnberechtigte();
    ASSERT_EQ(hh.FWBB[0].size(), 1u);
    EXPECT_DOUBLE_EQ(hh.FWBB[0][0][0][30], 1.25);
}

// A field of hnws.csv that is not wholly an int, or a row of fewer than six
// fields (its counts would be lost), stops the reading, naming the line and
// the field.
TEST_F(QuotenPrognose, ResidenceFieldsAreWholeNumbers) {
    opt.LFWBB = 1;
    const struct {
        const char* zeile;
        const char* meldung;
        const char* ende = "\n";
    } faelle[] = {
        {"101;1;1;30;4x;1", "Feld 5 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"4x\""},
        {"101;1;1;30;4;1.5", "Feld 6 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"1.5\""},
        {"101;1;1;3o;4;1", "Feld 4 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"3o\""},
        {"101;1;abc;30;4;1", "Feld 3 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"abc\""},
        {"101;;1;30;4;1", "Feld 2 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"\""},
        {"0x65;1;1;30;4;1", "Feld 1 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"0x65\""},
        {"101;1;1;30;99999999999;1", "Feld 5 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"99999999999\""},
        // Quoted with its invisible bytes written out.
        {"101;1;1;30;4\xc2\xa0;1", "Feld 5 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"4\\u00a0\""},
        {"101;1;1;30;\"4\n5\";1", "Feld 5 ist keine ganze Zahl im Bereich -2147483648 .. 2147483647: \"4\\n5\""},
        {"101;1;1;30;4", "nur 5 von 6 Feldern"},
        {"101;1;1", "nur 3 von 6 Feldern"},
        // The last line, without its line end: cut by its writer.
        {"101;1;1;30;4;", "die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)", ""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        qcsv(35, 65);
        hnws(std::string("#Haupt- und Nebenwohnsitzler\n101;1;1;31;2;1\n") + f.zeile + f.ende);
        try {
            readQuotenPrognose();
            ADD_FAILURE() << "no error";
        } catch (const HhSeitenFehler& e) {
            // Page markup: the line shown visibly, then escaped.
            EXPECT_EQ(std::string(e.what()),
                      "hnws.csv: Zeile 3:<br><code>" + htmlEscape(visibleText(f.zeile)) + "</code><br>" + f.meldung + "\n");
        }
    }
}

// A NUL byte and UTF-16 stop the reading, naming file and line; a comment
// line of any length is skipped.
TEST_F(QuotenPrognose, ResidenceFileWithNulOrUtf16StopsLongCommentsAreSkipped) {
    opt.LFWBB = 1;
    const std::string lang(1100, '1');
    const struct {
        std::string text;
        const char* meldung;
    } faelle[] = {
        {std::string("#Haupt- und Nebenwohnsitzler\n101;1;1;31;2;1\n101;1;1;3\0" "0;4;1\n", 60),
         "hnws.csv: Zeile 3: NUL byte in the line"},
        {"\xff\xfe#\0H\0", "hnws.csv: Zeile 1: the file is UTF-16 (byte-order mark), not UTF-8"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.meldung);
        qcsv(35, 65);
        std::ofstream(dir / "Quoten" / "hnws.csv", std::ios::binary).write(f.text.data(),
                                                                          static_cast<std::streamsize>(f.text.size()));
        try {
            readQuotenPrognose();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), f.meldung);
        }
    }
    qcsv(35, 65);
    hnws("#" + lang + "\n#H;\"" + lang + "\"\n101;1;1;30;4;1\n");
    readQuotenPrognose();
    EXPECT_DOUBLE_EQ(hh.FWBB[0][0][0][30], 1.25);
}

// A field past the 255 bytes of the buffer stops the reading with the line
// it names, shown and shortened: a long cell of bytes that escaping widens
// or that are written as escapes keeps the reason and closes its markup.
TEST_F(QuotenPrognose, ResidenceFieldPastTheBufferShowsItsLine) {
    opt.LFWBB = 1;
    const std::string kopf = "hnws.csv: Zeile 3: field longer than 255 bytes (buffer overflow):<br><code>";
    for (const std::string& zelle : {std::string(1100, '1'), std::string(1100, '&'), "\"" + std::string(1100, '"') + "\"",
                                    std::string(1100, '<'), std::string(1100, '\x1b')}) {
        SCOPED_TRACE(static_cast<int>(zelle[1]));
        qcsv(35, 65);
        const std::string zeile = "101;1;1;30;4;" + zelle;
        hnws("#H\n101;1;1;31;2;1\n" + zeile + "\n101;1;1;32;2;1\n");
        std::string m = "kein Fehler";
        try {
            readQuotenPrognose();
        } catch (const HhSeitenFehler& e) {
            m = e.what();
        }
        EXPECT_LT(m.size(), 511u);
        EXPECT_EQ(m.rfind(kopf + "101;1;1;30;4;", 0), 0u) << m;
        EXPECT_EQ(m.substr(m.size() - 11), "\xe2\x80\xa6</code>\n") << m;
        EXPECT_EQ(m.find('\x1b'), std::string::npos) << m;
        EXPECT_TRUE(testutil::wholeMarkup(m)) << m;
        if (zelle[1] == '1') {
            EXPECT_EQ(m, kopf + htmlEscape(visibleExcerpt(zeile, 0)) + "</code>\n");
        }
    }
}

// A residence file that holds no value is warned about as a missing one:
// named, counted, every factor 1.
TEST_F(QuotenPrognose, ResidenceFileWithoutValuesIsWarnedAbout) {
    opt.LFWBB = 1;
    for (const char* text : {"", "\n\n", "#Haupt- und Nebenwohnsitzler\n#Gebietskennzeichen;Geschlechtsgruppe\n",
                             "\xef\xbb\xbf#Haupt- und Nebenwohnsitzler\r\n\r\n"}) {
        SCOPED_TRACE(text);
        hhResetProtState();
        if (!hhProt) hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
        hh = HhFelder{};
        dimensioniereFelder(hh, 1, 2, false);
        qcsv(35, 65);
        hnws(text);
        readQuotenPrognose();
        EXPECT_EQ(hhMeldungsZahl(), 1u);
        for (const auto& e : hh.FWBB)
            for (const auto& g : e)
                for (const auto& x : g)
                    for (double f : x) ASSERT_EQ(f, 1.0);
        EXPECT_NE(hauptSeite().find("Datei hnws.csv ohne Datenzeile (leer oder nur Kommentare) - Faktor Wohnberechtigte "
                                    "Bev&ouml;lkerung wird als 1 angenommen"),
                  std::string::npos);
    }
}

// hnws.csv with CR LF, with and without a byte-order mark, reads as with LF.
TEST_F(QuotenPrognose, ResidenceFileWithCrLfAndMark) { liesMitZeilenenden({"\n", "\r\n"}); }

// A lone CR ends a line in the CSV reader.
TEST_F(QuotenPrognose, ResidenceFileWithCrOnly) { liesMitZeilenenden({"\r"}); }

// The quota input reads the copy of q.csv that the start-up read whole; it
// does not open the file again (a pipe can be read once).
TEST_F(QuotenPrognose, ReadsTheCopyOfTheStartUp) {
    qcsv(30, 60, {{"Q17", "1;;;2\n"}, {"Q50", "1;;;0.5\n"}});
    qKopieLesen(std::fopen((dir / "Quoten" / "q.csv").c_str(), "r"));
    std::filesystem::remove(dir / "Quoten" / "q.csv");
    readQuotenPrognose();
    EXPECT_EQ(qCsvFile, nullptr);
    EXPECT_FALSE(qKopie);
    EXPECT_EQ(opt.Jung, 30);
    EXPECT_DOUBLE_EQ(hh.Q17[0], 2);
    EXPECT_DOUBLE_EQ(hh.Q50[0], 0.5);
}

// q.csv cut where each section is expected, from Z02 on (the quota input
// skips the head to it), after sections with and without data lines, and
// where the value line of Z02, Jung or Alt is expected, with either line
// end: the message names the missing line and says the file ended.
TEST_F(QuotenPrognose, FileCutWhereEachSectionIsExpected) {
    qcsv(35, 65, {{"SPKV", "1;;;7\n2;;;8\n"}, {"SH2i", "1;3;;4\n"}, {"Q11", "1;17;;0.25\n"}, {"Q26", "1;2;3;1;2;0.5\n"}});
    const std::string ganz = testutil::slurp(dir / "Quoten" / "q.csv");
    std::vector<std::string> namen = {"Z02", "Jung", "Alt"};
    namen.insert(namen.end(), std::begin(kAbschnitte), std::end(kAbschnitte));
    for (const std::string& name : namen) {
        const std::size_t bis = ganz.find("\n" + name + "\n") + 1;
        ASSERT_NE(bis, 0u);
        const long zeile = std::count(ganz.begin(), ganz.begin() + static_cast<long>(bis), '\n') + 1;
        // Before the name line; for a value section also before its value line.
        const std::string dateiende = ", tats\xc3\xa4" "chlich Dateiende";
        std::vector<std::pair<std::size_t, std::string>> schnitte = {
            {bis, "Datei Q.csv, Zeile " + std::to_string(zeile) + ", erwartet " + name + dateiende}};
        if (name == "Z02" || name == "Jung" || name == "Alt")
            schnitte.push_back({bis + name.size() + 1, "q.csv Abschnitt " + name + ", Zeile " +
                                                           std::to_string(zeile + 1) + ": Dateiende statt Wertzeile"});
        for (const auto& [laenge, meldung] : schnitte) {
            for (const char* ende : {"\n", "\r\n"}) {
                SCOPED_TRACE(meldung + (ende[1] ? " (CR LF)" : " (LF)"));
                std::string text;
                for (char c : ganz.substr(0, laenge)) text += c == '\n' ? std::string(ende) : std::string(1, c);
                std::ofstream(dir / "Quoten" / "q.csv", std::ios::binary) << text;
                try {
                    readQuotenPrognose();
                    ADD_FAILURE() << "no error";
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), meldung);
                }
                if (qCsvFile) std::fclose(qCsvFile);
                qCsvFile = nullptr;
            }
        }
    }
}

TEST_F(QuotenPrognose, MissingResidenceFileKeepsOne) {
    opt.LFWBB = 1;
    qcsv(35, 65);
    readQuotenPrognose();
    EXPECT_DOUBLE_EQ(hh.FWBB[1][1][1][99], 1.0);
    EXPECT_NE(hauptSeite().find("Fehlende Datei hnws.csv"), std::string::npos);
}

// One that is there but refused (an endless FIFO past the limit, lowered to
// 64 KiB here) is no missing file: it stops the run naming it.
TEST_F(QuotenPrognose, RefusedResidenceFileStops) {
    opt.LFWBB = 1;
    qcsv(35, 65);
    const std::string pfad = opt.Directory + "Quoten/hnws.csv";
    ASSERT_EQ(mkfifo(pfad.c_str(), 0644), 0);
    const std::size_t limit = os::setInputLimit(64 << 10);
    testutil::Feeder writer(pfad, "101;1;1;30;4;1\n", 0, testutil::Feed::Endlessly);
    try {
        readQuotenPrognose();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // Within its 128 bytes the path is shortened, never the reason.
        const std::string m = e.what(), grund = " longer than 64 KiB, the limit of an input that is not a regular file";
        EXPECT_LT(m.size(), 128u);
        EXPECT_EQ(m.rfind("open " + pfad.substr(0, 10), 0), 0u) << m;
        ASSERT_GT(m.size(), grund.size());
        EXPECT_EQ(m.substr(m.size() - grund.size()), grund) << m;
    }
    writer.join();
    os::setInputLimit(limit);
    EXPECT_EQ(hauptSeite().find("Fehlende Datei"), std::string::npos);
}

}  // namespace
