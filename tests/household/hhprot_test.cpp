/*
 * Drives the protocol's messages, headings, item pages, file openers and CSV writers, and compares
 * the text they leave on the pages, the console and in files with literal expectations. The tests
 * share the global state behind these functions, such as the open page hhProt, the options and the
 * running numbers, so a test that loops over cases runs the fixture's TearDown and SetUp itself to
 * start each round afresh. Where the table of contents matters, it is opened before the first
 * message or heading and closed before its text is read back. Small temporary files stand in for
 * CSV output and are rewound before reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "hhfixture.h"

namespace {

using hhtest::HhTest;

// Moves on by one character after each hit, so overlapping occurrences count too. An empty search
// text would match at each position and give the length plus one.
size_t zaehle(const std::string& text, const std::string& teil) {
    size_t n = 0;
    for (size_t p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
    return n;
}

// The level sets how many warnings reach the page, while counting goes on. At level 1, 1200
// warnings leave 999 on the page, and the summary names 1000 to 1200 as held back.
TEST_F(HhTest, MessageLevels) {
    struct Fall {
        int level;
        int warnungen;
        size_t geschrieben;
        const char* unterdrueckt;  // null: no suppression line
    };
    const Fall faelle[] = {
        {1, 1200, 999, "Ausgabe Warnung 1000 bis 1200 wurde"},
        {0, 1, 0, "Ausgabe Warnung 1 bis 1 wurde"},
        {7, 3, 3, nullptr},  // above 3 counts as 3
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.level);
        // The fixture has already been set up once when the body starts, so it is torn down first.
        // Without the fresh start the second case would go on from number 1201 instead of 1.
        TearDown();
        SetUp();
        setHhLevel(f.level);
        // The text carries the same number as the warning, so the last one written can be
        // recognised by both.
        for (int i = 0; i < f.warnungen; ++i) hhWarnung("Wert %d", i + 1);
        hhSummary(1.5);
        tocSchliessen();
        std::string page = hauptSeite();
        // Each written message opens one span with an id, so the number of spans is the number of
        // messages that got through.
        EXPECT_EQ(zaehle(page, "<span id="), f.geschrieben);
        if (f.geschrieben) {
            std::string letzte = "Warnung " + std::to_string(f.geschrieben) + ": Wert " + std::to_string(f.geschrieben);
            // Anchors count from 0 and message numbers from 1: warning 999 has the id 998.
            EXPECT_NE(page.find("<span id=" + std::to_string(f.geschrieben - 1) + " class=warning>" + letzte +
                                "</span><br>"),
                      std::string::npos);
        }
        // The colon matters: the line on suppressed warnings also holds "Warnung 1000", but
        // followed by "bis".
        EXPECT_EQ(page.find("Warnung " + std::to_string(f.geschrieben + 1) + ":"), std::string::npos);
        if (f.unterdrueckt) EXPECT_NE(page.find(f.unterdrueckt), std::string::npos);
        else EXPECT_EQ(page.find("unterdr"), std::string::npos);
        // The total includes the warnings held back, 1200 in the first case although 999 were
        // written.
        EXPECT_NE(page.find(std::to_string(f.warnungen) + " Warnungen, 1.500s Laufzeit<br>"), std::string::npos);
    }
}

// An error (a stop of the run) is numbered and counted apart from the
// warnings, in red, and written whatever the level holds back; the count
// line names it after the warnings.
TEST_F(HhTest, AnErrorIsCountedApartAndAlwaysWritten) {
    for (int level : {0, 2}) {
        SCOPED_TRACE(level);
        TearDown();
        SetUp();
        setHhLevel(level);
        tocOeffnen(opt.Directory.c_str(), "Quoten");
        hhWarnung("Wert %d", 1);
        hhWarnung("Wert %d", 2);
        hhFehlermeldung("Fehlerabbruch: %s", "a < b");
        // Both warnings count at level 0 too, where neither is written.
        EXPECT_EQ(hhMeldungsZahl(), 2u);
        EXPECT_EQ(hhFehlerZahl(), 1u);
        hhSummary(1.5);
        tocSchliessen();
        const std::string page = hauptSeite(), toc = seite("toc.htm");
        // Anchors run through warnings and errors together, while each kind has its own message
        // number. The two warnings take ids 0 and 1 even when held back, so the error has id 2 but
        // is number 1.
        EXPECT_NE(page.find("<span id=2 class=error>Fehler 1: Fehlerabbruch: a &lt; b</span><br>"), std::string::npos)
            << page;
        EXPECT_NE(page.find("2 Warnungen, 1 Fehler, 1.500s Laufzeit<br>"), std::string::npos) << page;
        EXPECT_NE(toc.find("<a href=\"../index.html#2\" target=_top><span class=error>Fehler 1</span></a>"),
                  std::string::npos)
            << toc;
        EXPECT_NE(toc.find(".error { background: #FF5555; }"), std::string::npos) << toc;
        EXPECT_EQ(page.find("Warnung 3"), std::string::npos);
        // Compares two truth values: the warning must be missing at level 0 and present at level
        // 2.
        EXPECT_EQ(page.find("class=warning>Warnung 1:") == std::string::npos, level == 0);
    }
}

TEST_F(HhTest, MessageLinksInTableOfContents) {
    tocOeffnen(opt.Directory.c_str(), "Quoten");
    // The markup characters are in the argument, which must arrive escaped on the page. The entry
    // in the table of contents carries just the label, not the text.
    hhWarnung("%s", "a < b & c");
    tocSchliessen();
    std::string page = hauptSeite();
    EXPECT_NE(page.find("<span id=0 class=warning>Warnung 1: a &lt; b &amp; c</span><br>"), std::string::npos);
    EXPECT_NE(seite("toc.htm").find("<a href=\"../index.html#0\" target=_top><span class=warning>Warnung 1</span></a>"),
              std::string::npos);
}

// A text argument with a control byte or a byte that is no UTF-8 (a path, a
// name) is written out in a message on the page and in a heading on the
// console.
TEST_F(HhTest, TextArgumentsShowRawBytesWrittenOut) {
    const std::string name = "h\x1b[31m\xff/gem.csv", shown = "h\\x1b[31m\\xff/gem.csv";
    hhWarnung("Datei %s", name);
    testing::internal::CaptureStdout();
    hhKapitel(hhProt, 2, "B1 %s", name);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string page = hauptSeite();
    EXPECT_NE(page.find("Warnung 1: Datei " + shown + "</span>"), std::string::npos) << page;
    EXPECT_NE(out.find("B1 " + shown), std::string::npos) << out;
    // The byte ff occurs in no valid UTF-8 text, so this search cannot trip over umlauts elsewhere
    // on the page.
    for (const std::string* text : {&page, &out}) EXPECT_EQ(text->find_first_of("\x1b\xff"), std::string::npos);
}

TEST_F(HhTest, MessageBeforeProtocolIsABox) {
    std::fclose(hhProt);
    // A null page is the sign that the protocol is not open yet. The pointer must be cleared after
    // closing, or the messages would go to a closed file.
    hhProt = nullptr;
    // Even at level 0 the warning is expected on the console: the level does not hold back a box.
    setHhLevel(0);
    testing::internal::CaptureStderr();
    hhWarnung("Datei %s", "x<y");
    hhFehlermeldung("Fehlerabbruch: %s", "x<y");
    std::string err = testing::internal::GetCapturedStderr();
    // The console gets plain text, so the "<" stays unescaped here.
    EXPECT_EQ(err, "HHPROG: Warnung 1: Datei x<y\n\nHHPROG: Fehler 1: Fehlerabbruch: x<y\n\n");
}

// The boxes given before the protocol opened go on the page once it is
// open, with their numbers, anchors and links, a warning only as the level
// lets it through; the error also into prot.tmp and log.htm as the console showed it.
TEST_F(HhTest, BoxesBeforeTheProtocolGoOnItsPageOnce) {
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        TearDown();
        SetUp();
        std::fclose(hhProt);
        hhProt = nullptr;
        setHhLevel(level);
        const std::string log = std::string(os::appDataDir()) + "/log.htm";
        // Removes what earlier messages left in the log, so that the search further down can match
        // this round's text alone.
        std::filesystem::remove(log);
        testing::internal::CaptureStderr();
        hhWarnung("Datei %s", "x<y");
        // The literal is split because b is a hex digit: written in one piece, the escape would
        // take it in as well.
        hhFehlermeldung("Fehlerabbruch: %s", "a\x1b" "b<c");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "HHPROG: Warnung 1: Datei x<y\n\nHHPROG: Fehler 1: Fehlerabbruch: a\\x1bb<c\n\n");
        hhProt = oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "index.html", "w");
        tocOeffnen(opt.Directory.c_str(), "Quoten");
        hhBoxenNachtragen();
        // The second call must add nothing. The comparison of the whole page below would show a
        // repeated box.
        hhBoxenNachtragen();
        tocSchliessen();
        const std::string page = hauptSeite(), toc = seite("toc.htm");
        // The error keeps the id 1 it was given as a box, also at level 0, where the warning with
        // id 0 is left off the page.
        EXPECT_EQ(page, std::string(level ? "<span id=0 class=warning>Warnung 1: Datei x&lt;y</span><br>" : "") +
                            "<span id=1 class=error>Fehler 1: Fehlerabbruch: a\\x1bb&lt;c</span><br>");
        EXPECT_NE(toc.find("<a href=\"../index.html#1\" target=_top><span class=error>Fehler 1</span></a><br>\n"),
                  std::string::npos)
            << toc;
        EXPECT_EQ(toc.find("Warnung 1") == std::string::npos, level == 0) << toc;
        // After the run's time, which the protocol did not stamp yet.
        const std::string tmp = testutil::slurp(dir / "prot.tmp");
        // Compares what follows the first line end. The text here is plain, whereas log.htm, being
        // markup, holds the "<" escaped.
        EXPECT_EQ(tmp.substr(tmp.find('\n') + 1), "HHPROG: Fehler 1: Fehlerabbruch: a\\x1bb<c\n") << tmp;
        EXPECT_NE(testutil::slurp(log).find("HHPROG: Fehler 1: Fehlerabbruch: a\\x1bb&lt;c\n"), std::string::npos);
        // Putting the boxes on the page does not count them a second time.
        EXPECT_EQ(hhFehlerZahl(), 1u);
        EXPECT_EQ(hhMeldungsZahl(), 1u);
    }
}

TEST_F(HhTest, HeadingsByLevel) {
    tocOeffnen(opt.Directory.c_str(), "Quoten");
    testing::internal::CaptureStdout();
    // The caller passes just the key, here formatted to "B1.2"; the title "Kinder" is added by
    // hhKapitel.
    hhKapitel(hhProt, 2, "B1.%d", 2);
    hhKapitel(hhProt, 3, "2a)");
    std::string out = testing::internal::GetCapturedStdout();
    tocSchliessen();
    std::string page = hauptSeite();
    EXPECT_NE(page.find("<h2 id=0>B1.2 Kinder</h2>\n"), std::string::npos);
    EXPECT_NE(page.find("<h3 id=1>2a) Haushalte nach Gr\xc3\xb6\xc3\x9f" "e</h3>\n"), std::string::npos);
    // A level 2 heading goes to the page, the table of contents, the console, prot.tmp and
    // log.htm. The level 3 heading "2a)" stays on the page and in the table of contents.
    EXPECT_EQ(out, "B1.2 Kinder\n");
    EXPECT_EQ(testutil::slurp(dir / "prot.tmp"), "B1.2 Kinder\n");
    std::string toc = seite("toc.htm");
    EXPECT_NE(toc.find("<a href=\"../index.html#0\" target=_top>B1.2</a><br>\n"), std::string::npos);
    EXPECT_NE(toc.find("<a href=\"../index.html#1\" target=_top>2a)</a><br>\n"), std::string::npos);
    std::string log = testutil::slurp(std::string(os::appDataDir()) + "/log.htm");
    EXPECT_NE(log.find("B1.2 Kinder\n"), std::string::npos);
    EXPECT_EQ(log.find("2a)"), std::string::npos);
}

// n items, each with a caption and one line of content.
void eintraege(int n, const char* text) {
    for (int i = 0; i < n; ++i) {
        // The order matters: the link call yields the page the item goes on, caption and content
        // are written there, and the closing call ends the item, which lets the eleventh start a
        // new page.
        std::FILE* page = protVerweis(hhProt, "p/", "T", text);
        protTitel(page, "T", text);
        std::fputs("inhalt\n", page);
        endProtEintrag(page);
    }
}

TEST_F(HhTest, PagesOfTenItems) {
    eintraege(11, "a<b&c");
    std::string p0 = seite("000000.htm"), p1 = seite("000001.htm");
    EXPECT_EQ(zaehle(p0, "<p class=cap"), 10u);
    // Rules stand between items, so ten items have nine.
    EXPECT_EQ(zaehle(p0, "<hr>\n"), 9u);
    // The searched text is 23 characters long, so this pins it to the very end of the page: the
    // tenth item is followed directly by the page's end, with no rule.
    EXPECT_EQ(p0.rfind("inhalt\n</body>\n</html>\n"), p0.size() - 23);
    EXPECT_EQ(p0.rfind("<!DOCTYPE html>", 0), 0u);
    // The anchor is the two-digit place within the page and starts again at 00 on the next one.
    EXPECT_NE(p1.find("<p class=cap id=00>Tabelle a&lt;b&amp;c T</p>\ninhalt\n"), std::string::npos);
    // The second page holds one item and is still open, so its end is not written yet.
    EXPECT_EQ(p1.find("</html>"), std::string::npos);
    std::string page = hauptSeite();
    EXPECT_NE(page.find("Tabelle a&lt;b&amp;c <a href=\"p/000000.htm#09\" target=_blank>T</a>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"p/000001.htm#00\" target=_blank>T</a>"), std::string::npos);
}

TEST_F(HhTest, OpenProtSeite) {
    // Before any item there is no page to end: none is written.
    openProtSeite(1);
    EXPECT_FALSE(std::filesystem::exists(dir / "Quoten" / "p" / "000000.htm"));
    openProtSeite(1);  // the current item is the tenth: nothing happens
    EXPECT_FALSE(std::filesystem::exists(dir / "Quoten" / "p" / "000000.htm"));
    // The first item lands on page 000001, because the calls above have already passed over page
    // 000000.
    std::FILE* page = protSeitenVerweis(hhProt, "x&y");
    const int nr = naechstesBild();
    // Pictures have their own running number from 0, independent of the page number: picture
    // 000000 is on page 000001.
    EXPECT_EQ(nr, 0);
    EXPECT_EQ(naechstesBild(), 1);
    protBild(page, nr);
    endProtEintrag(page);
    EXPECT_NE(seite("000001.htm").find("<img src=\"000000.png\" alt=\"000000.png\">\n"), std::string::npos);
    // A page with an item gets its end.
    openProtSeite(1);
    EXPECT_TRUE(seite("000001.htm").ends_with("<img src=\"000000.png\" alt=\"000000.png\">\n</body>\n</html>\n"));
    // This link has no "p/" in front, unlike those of protVerweis, which is handed that prefix by
    // its caller.
    EXPECT_NE(hauptSeite().find("<a href=\"000001.htm#00\" target=_blank>x&amp;y</a>"), std::string::npos);
}

TEST_F(HhTest, UnwritablePageIsReported) {
    const std::string full = testutil::fullDevice(dir);
    if (full.empty()) GTEST_SKIP() << "no full device node (needs root)";
    std::FILE* voll = std::fopen(full.c_str(), "w");
    ASSERT_NE(voll, nullptr);
    // The byte stays in the stream's buffer, so the failure shows up when closing flushes it to
    // the full device.
    std::fputs("x", voll);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hhSchliesse(voll, full.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(voll, nullptr);
    // The searched text stops before the umlaut, which the page writes as an entity.
    EXPECT_NE(err.find(full + ": nicht vollst"), std::string::npos);
    EXPECT_TRUE(hhFehlerMarke());
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(hauptSeite().find("class=error>Fehler 1: " + full + ": nicht vollst&auml;ndig geschrieben"),
              std::string::npos);
}

TEST_F(HhTest, OpenersThrowWithPath) {
    // For reading, this opener reports a missing file by null, whereas oeffneHhEingabe throws.
    EXPECT_EQ(oeffnePhasenDatei(opt.Directory.c_str(), "Quoten", "fehlt.csv", "r"), nullptr);
    try {
        oeffneHhEingabe("Quoten", "fehlt.csv");
        FAIL();
    } catch (const std::runtime_error& e) {
        // Tests that the message starts with the path; what follows it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("open " + opt.Directory + "Quoten/fehlt.csv ", 0), 0u) << e.what();
    }
    // index.html is a file but is used here as a directory, so the open fails even for writing.
    EXPECT_THROW(oeffneSeitenDatei(opt.Directory.c_str(), "Quoten", "index.html", "x", "w"), std::runtime_error);
    std::FILE* f = oeffneUnterDatei("Quoten", "", "weg.txt", "w");
    schliesseDatei(&f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(loescheDatei(opt.Directory.c_str(), "Quoten", "weg.txt"), 0);
    // The file is gone after the first call, so the second reports -1.
    EXPECT_EQ(loescheDatei(opt.Directory.c_str(), "Quoten", "weg.txt"), -1);
}

TEST_F(HhTest, CsvHeadOrder) {
    const char* zeilen[] = {"Zeile", nullptr};
    const char* namen[] = {"a", "b", nullptr};
    struct Fall {
        const char* ini;
        const char* erwartet;
    };
    // Spaltenname 0 leaves out the column names, 1 puts them before the comment lines and 2 after
    // them. Kommentar=0 drops the comment lines but keeps the names.
    const Fall faelle[] = {
        {"Spaltenname=0\n", "#Zeile\n#VORANT Haushalteprognose R1.0: T\n"},
        {"Spaltenname=1\nSpaltentrennzeichen=,\n", "#a,b\n#Zeile\n#VORANT Haushalteprognose R1.0: T\n"},
        {"Spaltenname=2\n", "#Zeile\n#VORANT Haushalteprognose R1.0: T\n#a;b\n"},
        {"Spaltenname=2\nKommentar=0\n", "#a;b\n"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.ini);
        // The semicolon comes last and serves cases that set no separator. In the second case the
        // comma set earlier wins, as its expected "#a,b" shows.
        appIni(std::string(f.ini) + "Spaltentrennzeichen=;\n");
        std::FILE* out = std::tmpfile();
        hhCsvKopf(out, zeilen, namen);
        std::rewind(out);
        char buf[512] = {0};
        std::fread(buf, 1, sizeof buf - 1, out);
        std::fclose(out);
        // The rest of the version line varies, so it is replaced by a fixed T before comparing.
        std::string text = std::regex_replace(buf, std::regex("prognose R1.0: [^\n]*"), "prognose R1.0: T");
        EXPECT_EQ(text, f.erwartet);
    }
}

TEST_F(HhTest, CsvRowsAndTextHelpers) {
    G2T = std::make_unique<GebietTypTabelle>("5");
    G2T->hinzufuegen(1001, 3);
    std::FILE* out = std::tmpfile();
    CsvZeile z;
    z.datei = out;
    z.feld("%d", 1).feld("%s", "x").zeilenEnde();
    // Writes five rows that differ in the class, 1 to 5, and its value. Area index 0 stands for
    // area 1001 of type 3, padded to "003"; the arguments 1, 0, 2 appear as 1;1;3, the last two
    // counted from 0.
    schreibeFuenfZeilen(z, 2020, 0, breitenFormat(250).c_str(), 1, 0, 2, 0.5, 1, 2, 3, 4);
    // The table holds one area, so index 1 is out of range and must throw without writing a row.
    EXPECT_THROW(schreibeFuenfZeilen(z, 2020, 1, "%d", 1, 0, 2, 0, 0, 0, 0, 0), std::runtime_error);
    // The counter names the next row: one row by hand and five from the call make 7.
    EXPECT_EQ(z.zeile, 7);
    std::rewind(out);
    char buf[512] = {0};
    std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buf), "1;x\n2020;1001;003;1;1;3;1;0.5\n2020;1001;003;1;1;3;2;1\n2020;1001;003;1;1;3;3;2\n"
                                "2020;1001;003;1;1;3;4;3\n2020;1001;003;1;1;3;5;4\n");
    // With no file set, fields are merely counted; after two of them the next column is 3.
    CsvZeile zaehler;
    zaehler.feld("%d", 1).feld("%d", 2);
    EXPECT_EQ(zaehler.spalte, 3);

    // A value that is no finite number throws before anything of it is
    // written, naming the file and the row so far.
    out = std::tmpfile();
    CsvZeile w;
    w.datei = out;
    w.name = "haushalt.csv";
    w.feld("%d", 1).feld("%.15g", 0.5).zeilenEnde();
    for (double v : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        w.feld("%d", 2024).feld("%d", 101);
        try {
            w.feld("%.15g", v);
            ADD_FAILURE() << v;
        } catch (const std::runtime_error& e) {
            // The expected text goes through the same %g, so the spelling of infinity and NaN need
            // not be fixed here.
            EXPECT_EQ(std::string(e.what()), formatChecked("haushalt.csv: 2024;101: Wert %g ist keine endliche Zahl", v));
        }
        // The row can still be ended after the throw. It reads "2024;101" without a trailing
        // separator, so the refused field left not even that behind.
        w.zeilenEnde();
    }
    std::rewind(out);
    char rest[128] = {0};
    std::fread(rest, 1, sizeof rest - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(rest), "1;0.5\n2024;101\n2024;101\n2024;101\n");

    // The width is the number of digits of the largest value: 250 has three.
    EXPECT_EQ(breitenFormat(250), "%03d");
    // Zero counts as no digits. The format is still valid, since the second 0 merely repeats the
    // flag, and 7 prints as "7".
    EXPECT_EQ(breitenFormat(0), "%00d");
    EXPECT_EQ(formatChecked(breitenFormat(0).c_str(), 7), "7");
    EXPECT_EQ(istKommentarZeile("#x"), 1);
    // The result 2 marks a comment whose # follows an opening quote; a # further inside the line
    // does not count.
    EXPECT_EQ(istKommentarZeile("\"#x"), 2);
    EXPECT_EQ(istKommentarZeile("x#"), 0);
    // The text is cut to 23 characters before escaping: five in front and 18 x fill it, and "rest"
    // is dropped.
    EXPECT_EQ(satzKennung("a b<&" + std::string(18, 'x') + "rest"),
              "<code>a&nbsp;b&lt;&amp;" + std::string(18, 'x') + "</code>");
    EXPECT_EQ(satzKennung("ab"), "<code>ab</code>");
    // Bytes that would show as nothing, or break the page, as escapes.
    EXPECT_EQ(satzKennung("a\x1b\xc2\xa0\xff\"b"), "<code>a\\x1b\\u00a0\\xff&quot;b</code>");
    EXPECT_EQ(mwZeichen(0), 'm');
    EXPECT_EQ(mwZeichen(1), 'w');
}

}  // namespace
