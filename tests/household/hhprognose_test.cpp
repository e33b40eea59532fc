// Forecast phase pieces: year tables, the least-squares household sizes, the
// estimation's input file and the aggregation of result files.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "../feed.h"
#include "../quotedcells.h"
#include "base/os.h"
#include "base/visible.h"
#include "hhfixture.h"
#include "household/hhkonto.h"
#include "household/hhprognose.h"

namespace {

class Jahrestabellen : public hhtest::HhTest {
protected:
    void SetUp() override {
        HhTest::SetUp();
        G2T = std::make_unique<GebietTypTabelle>("");
        G2T->hinzufuegen(101, 1);
        G2T->hinzufuegen(102, 2);
        setzeAltersgrenzen(35, 65);
    }
    int lies(const char* name, const std::string& text, Jahrestabelle& t, const char* sep = nullptr) {
        std::ofstream(dir / (std::string(name) + ".csv")) << text;
        return readGemCsv(name, opt.Directory.c_str(), G2T.get(), &t, hhProt, sep);
    }
    std::string fehler(const char* name, const std::string& text) {
        Jahrestabelle t;
        try {
            lies(name, text, t);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "kein Fehler";
    }
};

TEST_F(Jahrestabellen, AgesFrom99OnAddUpIntoAge99InAnyOrder) {
    for (const char* rows : {"2024;101;1;2;99;1\n2024;101;1;2;105;2\n2024;101;1;2;106;4\n2024;101;1;2;105;8\n",
                             "2024;101;1;2;105;2\n2024;101;1;2;106;4\n2024;101;1;2;105;8\n2024;101;1;2;99;1\n"}) {
        Jahrestabelle t;
        ASSERT_EQ(lies("gem", std::string("# Kopf\n") + rows + "2024;102;2;1;98;3\n", t), 0);
        ASSERT_EQ(t.size(), 1u);
        const D4& g = t[2024];
        ASSERT_EQ(g.size(), 2u);
        EXPECT_EQ(g[0][0][1][99], 13.0);  // 99, 106 and the later row of 105
        EXPECT_EQ(g[1][1][0][98], 3.0);
        EXPECT_EQ(g[0][0][1][98], 0.0);
    }
}

TEST_F(Jahrestabellen, RowsOutsideTheirRangesNameFileAndLine) {
    struct Fall {
        const char* name;
        const char* zeile;
        const char* meldung;
    } faelle[] = {
        {"gem", "2024;999;1;1;5;1", "gem.csv: Unbekanntes Gebietskennzeichen 999 in Zeile 2:"},
        {"gem", "2024;101;3;1;5;1", "gem.csv: Zeile 2:<br><code>2024;101;3;1;5;1</code><br>BG 3 nicht im Bereich 1 .. 2\n"},
        {"gem", "2024;101;1;3;5;1", "Geschlecht 3 nicht im Bereich 1 .. 2"},
        {"gem", "2024;101;1;1;-1;1", "Altersgruppe -1 negativ"},
        {"gem", "2024;101;1;x;5;1", "Feld 4 ist keine ganze Zahl: \"x\""},
        {"zq", "2024;7;1;2;0;1", "zq.csv: Zeile 2:<br><code>2024;7;1;2;0;1</code><br>Gebietsnummer 7(7) nicht im Bereich 1 .. 6"},
        {"zq", "2024;1;1;2;2;1", "zq.csv: Zeile 2:<br><code>2024;1;1;2;2;1</code><br>Altersgruppe 2 nicht im Bereich 0 .. 1 von ZQ1"},
        {"zq", "2024;3;3;2;0;1", "BG 3 nicht im Bereich 1 .. 2"},
        {"gem", "1002024;101;1;1;30;5", "gem.csv: Zeile 2:<br><code>1002024;101;1;1;30;5</code><br>Jahr 1002024 nicht im "
                                        "Bereich 1800 .. 2300\n"},
        {"gem", "1799;101;1;1;30;5", "Jahr 1799 nicht im Bereich 1800 .. 2300"},
        {"zq", "2301;1;1;2;0;1", "zq.csv: Zeile 2:<br><code>2301;1;1;2;0;1</code><br>Jahr 2301 nicht im Bereich"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.zeile);
        EXPECT_NE(fehler(f.name, std::string("#\n") + f.zeile + "\n").find(f.meldung), std::string::npos)
            << fehler(f.name, std::string("#\n") + f.zeile + "\n");
    }
    // Kind 3 has three classes: index 2 is stored.
    Jahrestabelle t;
    ASSERT_EQ(lies("zq", "2024;3;2;1;2;0.25\n", t), 0);
    EXPECT_EQ(t[2024][2][1][0][2], 0.25);
    EXPECT_EQ(t[2024][0][1][1].size(), 2u);
}

// A refused row is page markup: the markup of the message as it is, the
// row's and the cell's texts escaped.
TEST_F(Jahrestabellen, RowErrorIsMarkupWithTheFileTextEscaped) {
    const struct {
        const char* name;
        const char* text;
        const char* meldung;
    } faelle[] = {
        {"gem", "#\n2024;101;3;1;5;1;<b>&amp;\n",
         "gem.csv: Zeile 2:<br><code>2024;101;3;1;5;1;&lt;b&gt;&amp;amp;</code><br>BG 3 nicht im Bereich 1 .. 2\n"},
        {"gem", "2024;<1>;1;1;5;1\n",
         "gem.csv: Unbekanntes Gebietskennzeichen &lt;1&gt; in Zeile 1:<br><code>2024;&lt;1&gt;;1;1;5;1</code><br>"
         "(Fehler in gem- oder Referenzdatei)\n"},
        {"zq", "2024;1;1;2;0;'<i>'\n",
         "zq.csv: Zeile 1:<br><code>2024;1;1;2;0;&apos;&lt;i&gt;&apos;</code><br>Feld 6: Wert "
         "\"&apos;&lt;i&gt;&apos;\" ist keine endliche Zahl\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text);
        std::ofstream(dir / (std::string(f.name) + ".csv")) << f.text;
        Jahrestabelle t;
        try {
            readGemCsv(f.name, opt.Directory.c_str(), G2T.get(), &t, hhProt);
            ADD_FAILURE() << "no error";
        } catch (const HhSeitenFehler& e) {
            EXPECT_EQ(std::string(e.what()), f.meldung);
        }
    }
}

// The value of a row is one finite number, all of its text; anything else
// names file, line and text.
TEST_F(Jahrestabellen, ValueIsWhollyOneFiniteNumber) {
    const struct {
        const char* wert;
        bool gut;
        double zahl;
    } faelle[] = {
        {"1.5", true, 1.5}, {" 12 ", true, 12.0}, {"-0.25", true, -0.25}, {"1e2", true, 100.0},
        {"12x", false, 0},  {"12.0abc", false, 0}, {"abc", false, 0},    {"", false, 0},
        {"1 2", false, 0},  {"0x10", false, 0},    {"inf", false, 0},    {"1e400", false, 0},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.wert);
        const std::string zeile = std::string("2024;102;2;1;7;") + f.wert;
        if (f.gut) {
            Jahrestabelle t;
            ASSERT_EQ(lies("gem", "#\n" + zeile + "\n", t), 0);
            EXPECT_EQ(t[2024][1][1][0][7], f.zahl);
        } else {
            EXPECT_EQ(fehler("gem", "#\n" + zeile + "\n"),
                      "gem.csv: Zeile 2:<br><code>" + zeile + "</code><br>Feld 6: Wert \"" + f.wert +
                          "\" ist keine endliche Zahl\n");
        }
    }
    EXPECT_EQ(fehler("zq", "2024;1;1;2;0;0.5x\n"),
              "zq.csv: Zeile 1:<br><code>2024;1;1;2;0;0.5x</code><br>Feld 6: Wert \"0.5x\" ist keine endliche Zahl\n");
    EXPECT_NE(fehler("gem", "2024;101x;1;1;5;1\n").find("gem.csv: Unbekanntes Gebietskennzeichen 101x in Zeile 1:"),
              std::string::npos);
}

// A refusal shows the line it names, also after a quote that opens no
// quoted field: from a file or a FIFO, with LF or CR LF line ends.
TEST_F(Jahrestabellen, RefusalShowsTheNamedLine) {
    const struct {
        const char* name;
        const char* zeile;  // the third line; the second is sound
        const char* gut;
    } faelle[] = {{"gem", "2024;102;2;1;7;abc\"x", "2024;101;1;1;5;1"}, {"zq", "2024;1;1;2;0;abc\"x", "2024;1;1;2;0;0.5"}};
    int n = 0;
    for (const auto& f : faelle)
        for (const std::string eol : {"\n", "\r\n"})
            for (const auto kind : {testutil::SourceKind::File, testutil::SourceKind::Fifo}) {
                SCOPED_TRACE(std::string(f.name) + (eol == "\n" ? "" : ", CR LF") +
                             (kind == testutil::SourceKind::Fifo ? ", FIFO" : ""));
                const std::filesystem::path d = dir / std::to_string(++n);
                std::filesystem::create_directories(d);
                testutil::Source quelle((d / (std::string(f.name) + ".csv")).string(),
                                        "# Kopf: Jahr;x\"y" + eol + f.gut + eol + f.zeile + eol, kind);
                ASSERT_TRUE(quelle.ok());
                Jahrestabelle t;
                std::string m;
                try {
                    readGemCsv(f.name, (d.string() + "/").c_str(), G2T.get(), &t, hhProt, nullptr);
                } catch (const std::runtime_error& e) {
                    m = e.what();
                }
                EXPECT_NE(m.find(std::string(".csv: Zeile 3:<br><code>") + std::string(f.zeile, 16)),
                          std::string::npos) << m;
                EXPECT_EQ(m.find("Kopf"), std::string::npos) << m;
            }
}

// A refused cell is quoted with its invisible bytes written out, and the
// refusal is one line, for a value and for a whole number.
TEST_F(Jahrestabellen, RefusedCellsAreQuotedVisibly) {
    for (const testutil::QuotedCell& c : testutil::quotedCells()) {
        SCOPED_TRACE(c.name);
        std::string m = fehler("gem", "#\n2024;102;2;1;7;" + c.csv + "\n");
        // Page markup: the texts of the file escaped.
        const std::string shown = htmlEscape(c.shown);
        if (c.csv[0] != '"') {  // else the line shows the cell's quotes as written
            EXPECT_EQ(m.substr(0, m.rfind("</code><br>")), "gem.csv: Zeile 2:<br><code>2024;102;2;1;7;" + shown);
        }
        EXPECT_EQ(m.substr(m.rfind("</code><br>") + 11), "Feld 6: Wert \"" + shown + "\" ist keine endliche Zahl\n");
        m = fehler("gem", "#\n2024;102;2;" + c.csv + ";7;1\n");
        EXPECT_EQ(m.substr(m.rfind("</code><br>") + 11), "Feld 4 ist keine ganze Zahl: \"" + shown + "\"\n");
    }
}

// A refused cell of bytes that escaping widens (&, ", <) or that are shown
// as escapes (ESC), short or long, in a short or a long line: the message
// keeps its reason whole; the line and the cell are shortened, on the page
// never inside an entity, with the markup closed.
TEST_F(Jahrestabellen, QuotedTextsAreShortenedNeverTheReason) {
    const std::string wertGrund = "\" ist keine endliche Zahl\n", keyGrund = "<br>(Fehler in gem- oder Referenzdatei)\n";
    std::string vieleFelder;
    for (int i = 0; i < 300; ++i) vieleFelder += ";x";
    struct Fall {
        std::string name, zeile, ende;
    };
    std::vector<Fall> faelle;
    for (const char* zeichen : {"&", "\"", "<", "\x1b"}) {
        for (const std::size_t n : {1u, 40u, 80u, 250u}) {
            const std::string zelle = "a" + std::string(n, zeichen[0]);
            // As a CSV cell: quoted where it holds a quote.
            const std::string csv = zeichen[0] == '"' ? "\"a" + std::string(2 * n, '"') + "\"" : zelle;
            const std::string name = std::string(zeichen[0] == '\x1b' ? "ESC" : zeichen) + " x " + std::to_string(n);
            faelle.push_back({name + " as value", "2024;102;2;1;7;" + csv, wertGrund});
            faelle.push_back({name + " as area key", "2024;" + csv + ";2;1;7;5", keyGrund});
            faelle.push_back({name + " before 300 fields", "2024;102;2;1;7;" + csv + vieleFelder, wertGrund});
        }
    }
    faelle.push_back({"abc before 300 fields", "2024;102;2;1;7;abc" + vieleFelder,
                      "<br>Feld 6: Wert \"abc\" ist keine endliche Zahl\n"});
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const std::string m = fehler("gem", "#\n2024;101;1;1;5;1\n" + f.zeile + "\n");
        EXPECT_LT(m.size(), 511u);
        EXPECT_EQ(m.rfind("gem.csv: ", 0), 0u) << m;
        ASSERT_GE(m.size(), f.ende.size());
        EXPECT_EQ(m.substr(m.size() - f.ende.size()), f.ende) << m;
        EXPECT_NE(m.find("Zeile 3:<br><code>2024;"), std::string::npos) << m;
        EXPECT_TRUE(testutil::wholeMarkup(m)) << m;
        // The console's text keeps the reason too.
        EXPECT_NE(htmlText(m).find(htmlText(f.ende)), std::string::npos) << htmlText(m);
    }
}

// A NUL byte in a line, a UTF-16 file and a row cut short, at the end of
// the file (its writer stopped mid-line) or before other rows, stop the read
// at their line: the cell of a short row would stay unset.
TEST_F(Jahrestabellen, FaultyLinesStopTheRead) {
    const struct {
        const char* name;
        std::string text;
        const char* meldung;
    } faelle[] = {
        {"gem", std::string("#\n2024;102;2;1;7;5.0\0xyz\n", 25), "gem.csv: Zeile 2: NUL byte in the line\n"},
        {"zq", std::string("2024;1;1;2;0;\0" "0.5\n", 18), "zq.csv: Zeile 1: NUL byte in the line\n"},
        {"gem", std::string("\xFF\xFE#\0\n\0", 6), "gem.csv: Zeile 1: the file is UTF-16 (byte-order mark), not UTF-8\n"},
        {"zq", std::string("\xFE\xFF\0#\0\n", 6), "zq.csv: Zeile 1: the file is UTF-16 (byte-order mark), not UTF-8\n"},
        // A last line without its line end was cut by its writer, before its value or in it empty.
        {"gem", "2024;101;1;1;5;1\n2024;201;2;",
         "gem.csv: Zeile 2:<br><code>2024;201;2;</code><br>die Datei endet in der Zeile nach Spalte 4 von 6 "
         "(abgeschnitten)\n"},
        {"zq", "2024;1;1;2;0;0.5\n2024;1;1;2;1;",
         "zq.csv: Zeile 2:<br><code>2024;1;1;2;1;</code><br>die Datei endet in der Zeile nach Spalte 6 von 6 "
         "(abgeschnitten)\n"},
        {"gem", "2024;101;1;1;5\n2024;101;1;1;6;1\n",
         "gem.csv: Zeile 1:<br><code>2024;101;1;1;5</code><br>nur 5 von 6 Feldern\n"},
        {"zq", "#\n2024;1;1;2;0;0.5\n2024;1\n", "zq.csv: Zeile 3:<br><code>2024;1</code><br>nur 2 von 6 Feldern\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.meldung);
        EXPECT_EQ(fehler(f.name, f.text), f.meldung);
    }
}

// Only a file that is not there is missing (result 1; the caller says so).
// One that is there but refused (an endless FIFO past the limit, lowered to
// 64 KiB here) stops the read with the reason.
TEST_F(Jahrestabellen, RefusedIsNotMissing) {
    Jahrestabelle t;
    EXPECT_EQ(readGemCsv("gem", opt.Directory.c_str(), G2T.get(), &t, hhProt), 1);
    const std::size_t limit = os::setInputLimit(64 << 10);
    for (const char* name : {"gem", "zqa"}) {
        SCOPED_TRACE(name);
        const std::string fifo = opt.Directory + name + ".csv";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::string fehler = "kein Fehler";
        {
            testutil::Feeder endlos(fifo, "2024;101;1;1;5;1\n", 0, testutil::Feed::Endlessly);
            try {
                readGemCsv(name, opt.Directory.c_str(), G2T.get(), &t, hhProt, ";");
            } catch (const HhSeitenFehler& e) {
                fehler = e.what();
            }
            endlos.join();
        }
        EXPECT_EQ(fehler, fifo + ": nicht gelesen: longer than 64 KiB, the limit of an input that is not a regular file\n");
    }
    os::setInputLimit(limit);
    EXPECT_TRUE(t.empty());
}

// A comment line of any length is skipped and the rows after it read; a
// field past the 255 bytes of the buffer stops the read with file, line and
// limit, and the start of the line.
TEST_F(Jahrestabellen, LongCommentsAreSkippedLongFieldsStopTheRead) {
    const std::string lang(1100, '7'), gem = "2024;102;2;1;7;5\n", zq = "2024;1;1;2;0;5\n";
    const std::string zuLang = ": Zeile 2: field longer than 255 bytes (buffer overflow):<br><code>";
    const struct {
        const char* name;
        std::string text, meldung;
    } faelle[] = {
        {"gem", "#\n#" + lang + "\n" + gem, ""},
        {"gem", "#a;" + lang + ";\"" + lang + "\n\"\n" + gem, ""},
        {"zqa", "#" + lang + "\n" + zq, ""},
        {"gem", "#\n2024;102;2;1;7;" + lang + "\n" + gem, "gem.csv" + zuLang},
        {"gem", "#\n" + lang + ";102;2;1;7;5\n" + gem, "gem.csv" + zuLang},
        {"zq", zq + "2024;1;1;2;1;5 " + lang + "\n", "zq.csv" + zuLang},
        {"zqa", zq + "#\"" + lang + "\"\n" + zq, ""},
        {"zqa", zq + "\"#" + lang + "\n" + lang + "\"\n" + zq, ""},
        {"zqa", zq + "2024;1;1;2;\"" + lang + "\";5\n", "zqa.csv" + zuLang},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text.substr(0, 20));
        Jahrestabelle t;
        try {
            EXPECT_EQ(lies(f.name, f.text, t), 0);
            EXPECT_EQ(f.meldung, "");
        } catch (const std::runtime_error& e) {
            const std::string zeile2 = f.text.substr(f.text.find('\n') + 1);
            EXPECT_EQ(e.what(), f.meldung + htmlEscape(visibleExcerpt(zeile2.substr(0, zeile2.find('\n')), 0)) +
                                    "</code>\n");
            continue;
        }
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(f.name[0] == 'z' ? t[2024][0][0][1][0] : t[2024][1][1][0][7], 5.0);
    }
}

// A long surplus cell of bytes that escaping widens or that are written
// as escapes: its warning shortens the cell and the line, keeps its words and
// closes its markup.
TEST_F(Jahrestabellen, SurplusColumnWarningIsShortenedWhole) {
    for (const char zeichen : {'&', '"', '<', '\x1b'}) {
        SCOPED_TRACE(static_cast<int>(zeichen));
        hhResetProtState();
        hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
        const std::string zelle = zeichen == '"' ? "\"" + std::string(500, '"') + "\"" : std::string(250, zeichen);
        Jahrestabelle t;
        ASSERT_EQ(lies("gem", "2024;101;1;1;5;1.5;" + zelle + "\n", t), 0);
        const std::string seite = hauptSeite();
        const std::size_t b = seite.find("Warnung 1: &Uuml;berfl&uuml;ssige Spalte ");
        ASSERT_NE(b, std::string::npos) << seite;
        const std::string m = seite.substr(b + 11, seite.find("</span>", b) - b - 11);
        EXPECT_LT(m.size(), 1024u);
        EXPECT_NE(m.find(" in Zeile 1:<br><code>2024;101;1;1;5;1.5;"), std::string::npos) << m;
        EXPECT_EQ(m.substr(m.size() - 11), "\xe2\x80\xa6</code>\n") << m;
        EXPECT_TRUE(testutil::wholeMarkup(m.substr(m.find(" Spalte")))) << m;
    }
}

TEST_F(Jahrestabellen, SurplusColumnWarnsAndSeparatorIsTheCallers) {
    Jahrestabelle t;
    ASSERT_EQ(lies("gem", "2024;101;1;1;5;1.5;x\n", t), 0);
    EXPECT_EQ(t[2024][0][0][0][5], 1.5);
    EXPECT_NE(hauptSeite().find("&Uuml;berfl&uuml;ssige Spalte x in Zeile 1"), std::string::npos);
    hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
    Jahrestabelle z;
    appIni("Spaltentrennzeichen=,\n");
    ASSERT_EQ(lies("zqa", "#Z02,ZQnr\n2024;1;1;2;1;0.5\n", z, ";"), 0);
    EXPECT_EQ(z[2024][0][0][1][1], 0.5);
    EXPECT_EQ(lies("fehlt_nicht", "", z), 0);
    EXPECT_EQ(readGemCsv("nichtda", opt.Directory.c_str(), G2T.get(), &z, hhProt), 1);
}

TEST(PassendesJahr, LargestYearNotAbove) {
    Jahrestabelle t;
    EXPECT_EQ(passendesJahr(t, 2025), 0);
    t[2020];
    t[2030];
    const int faelle[][2] = {{2015, 0}, {2020, 2020}, {2025, 2020}, {2030, 2030}, {2035, 2030}};
    for (const auto& f : faelle) EXPECT_EQ(passendesJahr(t, f[0]), f[1]) << f[0];
}

// A composition of 3 rows whose every row and column holds persons.
TEST(SchaetzeHdo, RowsAndHouseholdTotalMeetTheirTargets) {
    const std::vector<double> zellen{10, 6, 4, 5, 8, 9, 0, 3, 2, 4, 8, 10};
    const std::vector<double> ziele{30, 22.5, 26};
    const double q50 = 5.5, total = 21.0;
    HdoSchaetzung s = schaetzeHdo(zellen, ziele, 1 / q50, total);
    ASSERT_EQ(s.status, HdoSchaetzung::Ok);
    for (std::size_t r = 0; r < 3; ++r) {
        double z = 0;
        for (std::size_t c = 0; c < 4; ++c) z += s.zellen[r * 4 + c];
        EXPECT_NEAR(z, ziele[r], 1e-9 * ziele[r]);
    }
    EXPECT_EQ(s.zellen[6], 0.0);  // an empty cell stays empty
    double h = 0;
    for (double x : s.haushalte) h += x;
    EXPECT_NEAR(h, total, 1e-9 * total);
    double c0 = s.zellen[0] + s.zellen[4] + s.zellen[8];
    EXPECT_NEAR(s.haushalte[0], c0 / 2, 1e-12);
}

TEST(SchaetzeHdo, SingleRowAndEmptyTable) {
    HdoSchaetzung s = schaetzeHdo({2, 3, 4, 5}, {20}, 1.0 / 6, 6);
    ASSERT_EQ(s.status, HdoSchaetzung::Ok);
    EXPECT_NEAR(s.zellen[0] + s.zellen[1] + s.zellen[2] + s.zellen[3], 20, 1e-9);
    EXPECT_NEAR(s.haushalte[0] + s.haushalte[1] + s.haushalte[2] + s.haushalte[3], 6, 1e-9);
    EXPECT_EQ(schaetzeHdo({0, 0, 0, 0, 0, 0, 0, 0}, {1, 2}, 0.2, 1).status, HdoSchaetzung::NullMatrix);
}

// A weighted entry that overflows ends the decomposition with its failure.
TEST(SchaetzeHdo, OverflowFailsTheDecomposition) {
    HdoSchaetzung s = schaetzeHdo({1, 1, 1, 1e300}, {1e300}, 1e200, 1);
    EXPECT_EQ(s.status, HdoSchaetzung::Fehler);
    EXPECT_EQ(s.warnung, "Error in Golub Reinsch Algorithm");
}

TEST(OrveltEingabe, NumbersReadBackExactly) {
    for (double v : {0.1, 1.0 / 3, 2.5e-7, 123456789.125, 0.0}) {
        std::string t = kuerzesterText(v);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
    }
    EXPECT_EQ(kuerzesterText(0.5), "0.5");
    const double gew[4] = {0.5, 1.0 / 3, 0.25, 0.2};
    std::string e = orveltEingabe("hdo5_2030_000001.txt", {2, 3, 4, 5}, {20.25}, gew, 6);
    EXPECT_NE(e.find("Tabelle hdo5_2030_000001.txt laden"), std::string::npos);
    EXPECT_NE(e.find("   row =  1 :\n   col =  4 ;\nBASIS\n(_,_)\n 2 3 4 5\n;\nRESTRIKTIONEN\n# Zeilensummen\n( 1,&) = 20.25 :\n"
                     "# Summe der Mehrpersonenhaushalte\n0.5 * (&,1) + 0.3333333333333333 * (&,2) + 0.25 * (&,3) + 0.2 * "
                     "(&,4) = 6\n"),
              std::string::npos)
        << e;
}

TEST_F(Jahrestabellen, AggregateDropsTheAreaAndSumsUnderAnyConfiguredSeparator) {
    appIni("Spaltentrennzeichen=,\n");
    std::filesystem::create_directories(dir / "Prognose");
    std::ofstream(dir / "Prognose" / "hdo2.csv") << "\xef\xbb\xbf#Banner\n#Jahr,Gebiet,Gebietstyp,HDO2,Anzahl\n"
                                                    "2024;101;1;21;1.5\n2024;102;1;21;2\n2024;103;10;21;4\n"
                                                    "2024;104;2;21;0.25\n2024;101;1;22;3\n";
    const char* const namen[] = {"hdo2", "fehlt", nullptr};
    aggregiereAusgabe(opt.Directory.c_str(), namen);
    EXPECT_EQ(testutil::slurp(dir / "Prognose" / "hdo2_agg.csv"),
              "\xef\xbb\xbf#Banner\n#Jahr,Gebietstyp,HDO2,Anzahl\n2024;10;21;4\n2024;1;21;3.5\n2024;1;22;3\n2024;2;21;0.25\n");
    EXPECT_NE(hauptSeite().find("Prognose/fehlt.csv nicht gefunden - keine Aggreagtion"), std::string::npos);
}

// The aggregate reads the values of its result file whole.
TEST_F(Jahrestabellen, AggregateStopsAtAValueThatIsNotWhollyANumber) {
    std::filesystem::create_directories(dir / "Prognose");
    const char* const namen[] = {"hdo2", nullptr};
    for (const char* wert : {"1.5x", "inf", "0x10", ""}) {
        SCOPED_TRACE(wert);
        std::ofstream(dir / "Prognose" / "hdo2.csv") << "#Jahr;Gebiet;Gebietstyp;HDO2;Anzahl\n2024;101;1;21;1.5\n\n"
                                                     << "2024;102;1;21;" << wert << "\n";
        try {
            aggregiereAusgabe(opt.Directory.c_str(), namen);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      opt.Directory + "Prognose/hdo2.csv: Zeile 4: Wert \"" + wert + "\" ist keine endliche Zahl");
        }
    }
}

TEST_F(Jahrestabellen, AggregateStopsAtANulByte) {
    std::filesystem::create_directories(dir / "Prognose");
    const char* const namen[] = {"hdo2", nullptr};
    const std::string text("#Jahr;Gebiet;Gebietstyp;HDO2;Anzahl\n2024;101;1;21;1.5\n2024;102;1;21;5.0\0xyz\n", 76);
    std::ofstream(dir / "Prognose" / "hdo2.csv", std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    try {
        aggregiereAusgabe(opt.Directory.c_str(), namen);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), opt.Directory + "Prognose/hdo2.csv: Zeile 3: NUL-Byte in der Zeile");
    }
}

TEST_F(Jahrestabellen, ChartScriptEscapesThePathAndStacksTheClasses) {
    opt.Directory = (dir / "it's").string() + "/";
    const std::filesystem::path png = dir / "it's" / "Prognose" / "p" / "000000.png";
    std::filesystem::create_directories(png.parent_path());
    std::ofstream(png) << "of an earlier run";
    std::FILE* plot = std::tmpfile();
    ASSERT_NE(plot, nullptr);
    // Two areas of type 1 and 2 over the years 2024 and 2026 (2025 not present).
    D3 a{{{1, 2}, {3, 4}}, {{10, 20}, {30, 40}}};
    EXPECT_EQ(zeichneZeitreihe({2024, 2026}, a, "ZRHTa", G2T.get(), ak1bis2, 1, plot), std::vector<int>{0});
    EXPECT_FALSE(std::filesystem::exists(png));
    std::rewind(plot);
    std::string s;
    for (int c; (c = std::fgetc(plot)) != EOF;) s += static_cast<char>(c);
    std::fclose(plot);
    EXPECT_NE(s.find("set output '" + opt.Directory.substr(0, opt.Directory.size() - 5) + "it''s/Prognose/p/000000.png'\n"
                     "set title 'ZRHTa'\nset ylabel 'Anzahl'\nset yrange [0:*]\nplot \\\n '-' title \" 2\"\\\n,'-' title "
                     "\" 1\"\\\n\n2024;33;11\n2026;77;33\ne\n2024;11;0\n2026;33;0\ne\n"),
              std::string::npos)
        << s;
    // The page links the chart only once it is drawn (an empty file is none).
    const char* const bild = "<img src=\"000000.png\" alt=\"000000.png\">";
    const struct {
        const char* fall;
        const char* inhalt;  // null: no file
    } faelle[] = {{"not drawn", nullptr}, {"empty", ""}, {"drawn", "PNG"}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.fall);
        if (f.inhalt) std::ofstream(png) << f.inhalt;
        openProtSeite(1);
        protZeitreihe({2024, 2026}, a, "ZRHTa", G2T.get(), ak1bis2, "%.2f", false, {0});
        const std::string seite = testutil::slurp(protSeitenPfad());
        EXPECT_NE(seite.find("<tr><th class=r>102</th><th class=r>2</th><th class=r>2026</th><td class=r>30.00</td><td "
                             "class=r>40.00</td></tr>"),
                  std::string::npos)
            << seite;
        EXPECT_EQ(seite.find(bild) != std::string::npos, f.inhalt && *f.inhalt) << seite;
    }
}

}  // namespace
