/*
 * Checks the exact text of protocol tables. C.AUSGABE_EINZELWERTE picks the place (0 title line
 * only, 1 a numbered page, 2 inline in the protocol) and C.MATRIX_AUSGABEFORMAT the layout (0
 * HTML, 1 CSV, 2 plain text). protTabOpen writes the title line and returns the stream on which
 * protTabKopf, the row and cell functions and at last protTabClose work. The settings, the page
 * counter and the message counts outlive a call, so the fixture resets them before a test and a
 * test changes them before it opens a table. The EVA.csv tests cover the texts shown in place of
 * table names.
 */
#include "report/prottab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/appini.h"
#include "base/os.h"
#include "model/modell.h"
#include "report/protocol.h"
#include "tabfixture.h"
#include "../feed.h"

using namespace tabtest;

namespace {

// Infinity stands for an undefined value: HTML and CSV cells stay empty for it, plain text cells
// and the summary show "undef".
const double kUndef = INFINITY;

struct PlaceCase {
    int einzelwerte;
    int layout;
    const char* protLine;  // what the title line writes into the protocol
    const char* page;      // page file created, or null
};

// Each PlaceCase runs as a test of its own with a fresh fixture, so the page number starts at
// 000001 in every case.
class PlaceTest : public TabTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTest, TitleLineStreamAndPage) {
    const PlaceCase& c = GetParam();
    C.AUSGABE_EINZELWERTE = c.einzelwerte;
    C.MATRIX_AUSGABEFORMAT = c.layout;
    // Title and name hold <, > and & so that the expected lines prove the escaping; 12.5 becomes
    // 12.50 through the fixture's "%.2f".
    std::FILE* s = protTabOpen(prot_, "Titel <x>", "BG&40", WT_NUMBER, 12.5);
    EXPECT_EQ(protText(), c.protLine);
    // Without single values there is no place for rows: the caller gets null and must not write.
    if (c.einzelwerte == 0) {
        EXPECT_EQ(s, nullptr);
    }
    // Inline rows go into the protocol stream itself. The table stays open here, as only its title
    // line is compared.
    if (c.einzelwerte == 2) {
        EXPECT_EQ(s, prot_);
    }
    if (c.page) {
        // ASSERT leaves the test at once, so that a null stream is not used further down.
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s, prot_);
        protTabClose(s);
        EXPECT_TRUE(fs::exists(page(c.page))) << c.page;
    }
    // The protocol lies in the run folder's parent, outside the counted folder, so the count holds
    // table pages alone.
    EXPECT_EQ(pageCount(), c.page ? 1 : 0);
}

// The layout sets the extension of the page and, inline, what precedes the title: "<br>" for HTML,
// "<pre>" for both text layouts. With place 0 the layout changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PlaceTest,
    ::testing::Values(
        PlaceCase{0, 0, "Titel &lt;x&gt; BG&amp;40 &Sigma;: 12.50<br>\n", nullptr},
        PlaceCase{0, 2, "Titel &lt;x&gt; BG&amp;40 &Sigma;: 12.50<br>\n", nullptr},
        PlaceCase{1, 0, "Titel &lt;x&gt; <a href=\"000001.htm\" target=_blank>BG&amp;40</a> &Sigma;: 12.50<br>\n",
                  "000001.htm"},
        PlaceCase{1, 1, "Titel &lt;x&gt; <a href=\"000001.csv\" target=_blank>BG&amp;40</a> &Sigma;: 12.50<br>\n",
                  "000001.csv"},
        PlaceCase{1, 2, "Titel &lt;x&gt; <a href=\"000001.txt\" target=_blank>BG&amp;40</a> &Sigma;: 12.50<br>\n",
                  "000001.txt"},
        PlaceCase{2, 0, "<br>Titel &lt;x&gt; BG&amp;40 &Sigma;: 12.50\n", nullptr},
        PlaceCase{2, 1, "<pre class=major>Titel &lt;x&gt; BG&amp;40 &Sigma;: 12.50\n", nullptr},
        PlaceCase{2, 2, "<pre class=major>Titel &lt;x&gt; BG&amp;40 &Sigma;: 12.50\n", nullptr}));

TEST_F(TabTest, HtmlPageHoldsHeadCaptionRowsAndEnd) {
    std::FILE* s = protTabOpen(prot_, "Bev <1>", "BG40", WT_NUMBER, 3);
    // The column counts 1 and 2 and the group name matter for the inline head; on a page the name
    // goes into the caption and no column group row is written.
    protTabKopf(s, WT_NUMBER, "Bev <1>", "BG40", 1, 2, "AG", 3);
    protTr(s, true);
    protTh(s, " class=l", true, "%s", "a<b");
    protTrEnd(s);
    protTr(s, false);
    // The last argument says whether a separator follows. In HTML it shows as the class instead: r
    // with it, l without.
    protZelle(s, WT_NUMBER, false, 1.5, true);
    protZelle(s, WT_RATE, false, kUndef, false);
    protTrEnd(s);
    protTabClose(s);
    std::string p = slurp(page("000001.htm"));
    // rfind with position 0 tests only the start of the text, so this means "begins with".
    EXPECT_EQ(p.rfind("<!DOCTYPE html>", 0), 0u);
    // The search starts at the end of the page's head, whose other content is left open. 2020 is
    // the fixture's C.JAHR.
    EXPECT_NE(p.find("</head>\n<body>\n<h3>Bev &lt;1&gt;</h3>\n<table>\n<caption>2020: BG40 AG &Sigma;: 3.00</caption>\n"
                     "<tr><th class=l>a&lt;b</th></tr>\n<tr><td class=r>1.50</td><td class=l></td></tr>\n"
                     "</table>\n</body>\n</html>\n"),
              std::string::npos)
        << p;

    // Numbering goes on with the next table.
    protTabClose(protTabOpen(prot_, "t", "X", WT_RATE, 0));
    EXPECT_TRUE(fs::exists(page("000002.htm")));
}

// Integer and difference tables show a summary in the caption, rate and unknown ones none. The
// title line differs for WT_UNKNOWN: there a 3 appears as a count of undefined values (see
// SummaryByValueType).
TEST_F(TabTest, PageCaptionCarriesTheSummaryByType) {
    struct Case {
        int type;
        double summary;
        const char* caption;
    };
    const Case cases[] = {
        {WT_INTEGER, 12, "<caption>2020: N h &Sigma;: 12</caption>\n"},
        {WT_DIFF, 0.25, "<caption>2020: N h [meanabs]: 0.25</caption>\n"},
        {WT_RATE, 5, "<caption>2020: N h</caption>\n"},
        {WT_UNKNOWN, 3, "<caption>2020: N h</caption>\n"},
    };
    // Runs in step with the page counter: each pass opens one page, so the first pass reads
    // 000001.htm and the last 000004.htm.
    int nr = 0;
    for (const Case& c : cases) {
        std::FILE* s = protTabOpen(prot_, "t", "N", c.type, c.summary);
        protTabKopf(s, c.type, "t", "N", 1, 1, "h", c.summary);
        protTabClose(s);
        const std::string name = formatChecked("%06d.htm", ++nr);
        EXPECT_NE(slurp(page(name.c_str())).find(c.caption), std::string::npos) << c.type;
    }
}

TEST_F(TabTest, InlineHtmlHeadHasColumnGroupRow) {
    C.AUSGABE_EINZELWERTE = 2;
    // The two numbers are the widths of the empty corner and of the group heading above the value
    // columns: 2 and 3 give colspan=2 and colspan=3.
    EXPECT_EQ(capture([](std::FILE* f) { protTabKopf(f, WT_NUMBER, "t", "N", 2, 3, "A<G", 1); }),
              "<table>\n<tr><th colspan=2>&nbsp;</th><th colspan=3>A&lt;G</th></tr>\n");
    // With no value columns the group row is left out, as it would head nothing.
    EXPECT_EQ(capture([](std::FILE* f) { protTabKopf(f, WT_NUMBER, "t", "N", 2, 0, "A", 1); }), "<table>\n");
    // Inline, closing a table may only write the end tag: capture still needs the stream and
    // closes it itself.
    EXPECT_EQ(capture([](std::FILE* f) { protTabClose(f); }), "</table>\n");
}

TEST_F(TabTest, TextPagesGetCommentHeadAndPlainRows) {
    struct Case {
        int layout;
        const char* page;
        const char* text;
    };
    // The head line differs by layout: CSV starts it with '#', plain text does not. Page files are
    // no HTML, so "N<1>" and "T&t" stay unescaped.
    const Case cases[] = {
        {1, "000001.csv", "#2020;\"N<1>\";\"AG\";\"T&t\"\n#AG;1\n0;;\n"},
        {2, "000002.txt", "2020 \"N<1>\" \"AG\" \"T&t\"\n#AG 1\n0 undef \n"},
    };
    for (const Case& c : cases) {
        C.MATRIX_AUSGABEFORMAT = c.layout;
        std::FILE* s = protTabOpen(prot_, "T&t", "N<1>", WT_RATE, 0);
        protTabKopf(s, WT_RATE, "T&t", "N<1>", 1, 1, "AG", 0);
        // A head row starts with '#' in both text layouts, a data row with nothing.
        protTr(s, true);
        // The attribute is for HTML alone; the expected text shows no trace of it.
        protTh(s, " colspan=2", true, "%s", "AG");
        protTh(s, "", false, "%d", 1);
        protTrEnd(s);
        protTr(s, false);
        protTh(s, "", true, "%d", 0);
        // The undefined value is followed by a separator: CSV gives "0;" and then an empty cell
        // with ";", plain text "0 " and then "undef ".
        protZelle(s, WT_RATE, false, kUndef, true);
        protTrEnd(s);
        protTabClose(s);
        EXPECT_EQ(slurp(page(c.page)), withSep(c.text)) << c.page;
    }
}

TEST_F(TabTest, InlineTextTablesShareOnePreBlock) {
    C.AUSGABE_EINZELWERTE = 2;
    C.MATRIX_AUSGABEFORMAT = 2;
    // Two tables are open at once on the same protocol stream. The expected text allows one <pre>,
    // before the first title, and one </pre> at the very end, so opening and closing must keep
    // count across tables. Unlike on a page, the title "B<" is escaped here.
    std::FILE* a = protTabOpen(prot_, "A", "A_", WT_RATE, 0);
    std::FILE* b = protTabOpen(prot_, "B", "B", WT_RATE, 0);
    protTabKopf(b, WT_RATE, "B<", "B", 0, 0, "h", 0);
    protTabClose(b);
    protTabClose(a);
    EXPECT_EQ(protText(), "<pre class=minor>A A_\nB B\n2020 \"B\" \"h\" \"B&lt;\"\n</pre>\n");
}

// A name of EVA.csv shows its text with the name as tooltip; in the link to
// the table's page a span carries the tooltip, as no link holds another.
TEST_F(TabTest, EvaTextShownWithNameAsTooltip) {
    C.evaTexts["P_"] = "Bevölkerung <alle>";
    // The case with a page comes last; the others create none, so its page is still 000001.htm.
    const struct {
        int einzelwerte, layout;
        const char* line;
    } cases[] = {
        {2, 1, "<pre class=major>t <a title=\"P_\"><span class=tooltip>Bevölkerung &lt;alle&gt;</span></a>\n</pre>\n"},
        {0, 0, "t <a title=\"P_\"><span class=tooltip>Bevölkerung &lt;alle&gt;</span></a><br>\n"},
        {1, 0,
         "t <a href=\"000001.htm\" target=_blank><span class=tooltip title=\"P_\">Bevölkerung &lt;alle&gt;</span></a>"
         "<br>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.einzelwerte);
        // Reopening truncates the protocol, so that the text compared is that of this case alone.
        openProt();
        C.AUSGABE_EINZELWERTE = c.einzelwerte;
        C.MATRIX_AUSGABEFORMAT = c.layout;
        // With place 0 protTabOpen returns null, so protTabClose has to accept null.
        protTabClose(protTabOpen(prot_, "t", "P_", WT_RATE, 0));
        EXPECT_EQ(protText(), c.line);
    }
    // Control bytes of a text or a name are shown visibly, then escaped.
    C.evaTexts["A\x1b"] = "Q7\x1b[31mK9 & \"<\"";
    openProt();
    // Place 0 leaves no table to close; only the title line is of interest.
    C.AUSGABE_EINZELWERTE = 0;
    protTabOpen(prot_, "t", "A\x1b", WT_RATE, 0);
    EXPECT_EQ(protText(),
              "t <a title=\"A\\x1b\"><span class=tooltip>Q7\\x1b[31mK9 &amp; &quot;&lt;&quot;</span></a><br>\n");
}

TEST_F(TabTest, EvaTextsReadFromFile) {
    std::string sep = csvSeparator();
    fs::path eva = root_ / "EVA.csv";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is read.
    std::ofstream(eva) << "BG40" << sep << "eins\n#BG40" << sep << "kommentar\n\nBG40" << sep << "zwei\nDR" << sep
                       << "\"a" << sep << "b\"\n";
    // The result counts rows, not names: BG40 twice and DR make 3, though the map holds two
    // entries. The comment and the empty line don't count, and the later BG40 wins.
    EXPECT_EQ(readEvaTexts(eva.string()), 3);
    EXPECT_EQ(C.evaTexts.at("BG40"), "zwei");
    // Quotes let a text hold the separator itself.
    EXPECT_EQ(C.evaTexts.at("DR"), "a" + sep + "b");
    EXPECT_EQ(C.evaTexts.count("#BG40"), 0u);
    // A missing file is no error, it just has no rows.
    EXPECT_EQ(readEvaTexts((root_ / "missing.csv").string()), 0);
}

// EVA.csv is read in every period: from a file, a FIFO or a pipe, every
// read gives its rows. One that is there but refused (past the limit,
// lowered to 64 KiB here) is an error naming it.
TEST_F(TabTest, EvaTextsFromEverySourceInEveryPeriod) {
    const std::string eva = (root_ / "EVA.csv").string(), row = withSep("BG40;eins\n");
    using Kind = testutil::SourceKind;
    for (Kind kind : {Kind::File, Kind::Fifo, Kind::Pipe}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The path must be free before the next kind of source is set up there.
        fs::remove(eva);
        testutil::Source source(eva, row, kind);
        ASSERT_TRUE(source.ok());
        testutil::WaitBreaker breaker;
        for (int period = 0; period < 2; ++period) {
            // Cleared so that the second period can't pass on the entry left by the first.
            C.evaTexts.clear();
            EXPECT_EQ(readEvaTexts(eva), 1);
            EXPECT_EQ(C.evaTexts["BG40"], "eins");
        }
        EXPECT_FALSE(breaker.waited());
    }
    // The limit holds for the whole process; the old value is kept and put back below. The checks
    // in between are EXPECT, which go on after a failure, so that the writer is joined and the
    // limit restored.
    const std::size_t limit = os::setInputLimit(64 << 10);
    fs::remove(eva);
    ASSERT_EQ(mkfifo(eva.c_str(), 0644), 0);
    // The writer never stops by itself, so only the limit of 64 << 10 = 65536 bytes can end the
    // read.
    testutil::Feeder writer(eva, row, 0, testutil::Feed::Endlessly);
    testing::internal::CaptureStdout();
    EXPECT_THROW(readEvaTexts(eva), std::runtime_error);
    const std::string console = testing::internal::GetCapturedStdout();
    writer.join();
    os::setInputLimit(limit);
    EXPECT_NE(console.find(eva + ": longer than 64 KiB, the limit of an input that is not a regular file"),
              std::string::npos)
        << console;
}

// A comment line of any length is skipped; a field past 1023 bytes is an
// error naming file and line, the line shortened and the reason whole,
// whatever bytes the cell holds.
TEST_F(TabTest, EvaTextsLongCommentSkippedLongFieldAnError) {
    // From here on messages can be read back from run/prot.tmp.
    ASSERT_EQ(setProtDir(root_.string() + "/", "run", 1, 0), 0);
    // 1100 bytes lie past the field limit of 1023.
    const std::string sep = csvSeparator(), lang(1100, 'e');
    fs::path eva = root_ / "EVA.csv";
    std::ofstream(eva) << "#" << lang << sep << lang << "\nBG40" << sep << "eins\n";
    EXPECT_EQ(readEvaTexts(eva.string()), 1);
    EXPECT_EQ(C.evaTexts.at("BG40"), "eins");
    // The line is cut to 200 characters: "DR", the separator and 197 times 'e', then the ellipsis.
    // In the last cell 2200 inner quotes stand for 1100 characters, so it too is over the limit
    // after unquoting.
    const struct {
        std::string cell, shown;  // the cell as written and how the message's line begins
    } cells[] = {
        {lang, "DR" + sep + std::string(197, 'e') + "…\""},
        {std::string(1100, '&'), "DR" + sep + "&&&&"},
        {std::string(1100, '<'), "DR" + sep + "<<<<"},
        {std::string(1100, '\x1b'), "DR" + sep + "\\x1b\\x1b"},
        {"\"" + std::string(2200, '"') + "\"", "DR" + sep + "\"\"\"\"\"\""},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.shown);
        // Count and message file start anew for each cell, otherwise an earlier error would
        // satisfy the checks.
        resetMessages();
        std::ofstream(eva) << "BG40" << sep << "zwei\nDR" << sep << c.cell << "\nZZ" << sep << "drei\n";
        fs::remove(root_ / "run" / "prot.tmp");
        EXPECT_THROW(readEvaTexts(eva.string()), std::runtime_error);
        EXPECT_EQ(messageCount(MSG_ERROR), 1);
        // ZZ follows the faulty row, so its absence shows that reading stopped there.
        EXPECT_EQ(C.evaTexts.count("ZZ"), 0u);
        const std::string console = slurp(root_ / "run" / "prot.tmp");
        EXPECT_NE(console.find(eva.string() + ", Zeile 2: \"" + c.shown), std::string::npos) << console;
        EXPECT_NE(console.find("\": field longer than 1023 bytes (buffer overflow)\n"), std::string::npos) << console;
        EXPECT_EQ(console.find('\x1b'), std::string::npos);
        // Less than the 1100 bytes of a cell: the whole cell can't be in the message.
        EXPECT_LT(console.size(), 1100u);
    }
}

// Every other read fault of EVA.csv is an error too, naming the line with
// its text shown visibly; the rows after it are not read.
TEST_F(TabTest, EvaReadFaultIsAnErrorNamingTheLine) {
    ASSERT_EQ(setProtDir(root_.string() + "/", "run", 1, 0), 0);
    const std::string sep = csvSeparator();
    const fs::path eva = root_ / "EVA.csv";
    const struct {
        std::string line, message;
    } cases[] = {
        {"X;\"a&b\"<\"", "Zeile 2: \"X;\"\"a&b\"\"<\"\"\": invalid character '<' (60) after string"},
        {"X;\"a\"\x1b", "Zeile 2: \"X;\"\"a\"\"\\x1b\": invalid character '\\x1b' (27) after string"},
        {std::string("X;a\0b", 5), "Zeile 2: \"X;a\\x00b\": NUL byte in the line"},
        {"X;\"a<\x1b", "Zeile 2: \"X;\"\"a<\\x1b\\nZZ;drei\\n\": unfinished string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        resetMessages();
        C.evaTexts.clear();
        std::ofstream(eva, std::ios::binary) << withSep("BG40;eins\n" + c.line + "\nZZ;drei\n");
        fs::remove(root_ / "run" / "prot.tmp");
        EXPECT_THROW(readEvaTexts(eva.string()), std::runtime_error);
        EXPECT_EQ(messageCount(MSG_ERROR), 1);
        EXPECT_EQ(messageCount(MSG_WARNING), 0);
        EXPECT_EQ(C.evaTexts.count("ZZ"), 0u);
        const std::string console = slurp(root_ / "run" / "prot.tmp");
        EXPECT_NE(console.find(eva.string() + ", " + withSep(c.message) + "\n"), std::string::npos) << console;
    }
    // A last line cut before its text (no line end): its writer stopped.
    std::ofstream(eva, std::ios::binary) << withSep("BG40;eins\nZZ");
    fs::remove(root_ / "run" / "prot.tmp");
    // Without a line end a missing second column is an error; with one, as in row "Z" of the next
    // test, it is only a warning.
    EXPECT_THROW(readEvaTexts(eva.string()), std::runtime_error);
    EXPECT_NE(slurp(root_ / "run" / "prot.tmp")
                  .find(eva.string() + ", Zeile 2: \"ZZ\": die Datei endet in der Zeile nach Spalte 1 von 2 (abgeschnitten)\n"),
              std::string::npos)
        << slurp(root_ / "run" / "prot.tmp");
}

// A row without text is skipped, a row of more than two fields read in
// part: each a warning naming its line, once however often the file is read.
// The tables of a skipped name keep their name as the link's text.
TEST_F(TabTest, EvaRowWithoutTextOrWithMoreFieldsIsAWarning) {
    ASSERT_EQ(setProtDir(root_.string() + "/", "run", 1, 0), 0);
    // Opened before the reads, so that their warnings land in this page.
    ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
    const fs::path eva = root_ / "EVA.csv";
    std::ofstream(eva) << withSep("AGG;\nBR;   \nDR;x;<y>\nZ\nQ;\"  \"\nOK;gut\n");
    // Only DR and OK have a text, which makes 2 in both periods.
    for (int period = 0; period < 2; ++period) EXPECT_EQ(readEvaTexts(eva.string()), 2);
    EXPECT_EQ(messageCount(MSG_WARNING), 5);
    EXPECT_EQ(messageCount(MSG_ERROR), 0);
    EXPECT_EQ(C.evaTexts, (std::unordered_map<std::string, std::string>{{"DR", "x"}, {"OK", "gut"}}));
    // Closing completes the page for reading. The fixture's own prot_ stays open and is used again
    // below.
    closeProtFile();
    const std::string page = slurp(root_ / "run" / "prot" / "index.html");
    for (const std::string line : {"1: \"AGG;\"", "2: \"BR;   \"", "4: \"Z\"", "5: \"Q;&quot;&quot;  &quot;&quot;\""})
        EXPECT_NE(page.find(eva.string() + ", Zeile " + withSep(line) +
                            ": keine Erklärung, die Tabelle zeigt ihren Namen</span>"),
                  std::string::npos)
            << line << "\n" << page;
    EXPECT_NE(page.find(eva.string() + ", Zeile 3: \"" + withSep("DR;x;&lt;y&gt;") +
                        "\": mehr als zwei Felder, nur die ersten beiden gelesen</span>"),
              std::string::npos)
        << page;
    // A blank text put straight into the map counts as none too: the link shows the bare name
    // without a tooltip.
    C.evaTexts["AGG"] = " ";
    C.AUSGABE_EINZELWERTE = 1;
    protTabClose(protTabOpen(prot_, "t", "AGG", WT_RATE, 0));
    EXPECT_EQ(protText(), "t <a href=\"000001.htm\" target=_blank>AGG</a><br>\n");
}

TEST_F(TabTest, SummaryByValueType) {
    struct Case {
        int type;
        double summary;
        const char* line;
    };
    // 1234.4 loses its fraction through "%.0f". For WT_UNKNOWN the summary is a number of
    // undefined values, shown only when it isn't 0.
    const Case cases[] = {
        {WT_INTEGER, 1234.4, "t N &Sigma;: 1234<br>\n"},
        {WT_NUMBER, kUndef, "t N &Sigma;: undef<br>\n"},
        {WT_RATE, 5, "t N<br>\n"},
        {WT_DIFF, 0.25, "t N [meanabs]: 0.25<br>\n"},
        {WT_UNKNOWN, 0, "t N<br>\n"},
        {WT_UNKNOWN, 3, "t N Anzahl undefinierte Werte: 3<br>\n"},
    };
    C.AUSGABE_EINZELWERTE = 0;
    for (const Case& c : cases) {
        openProt();
        EXPECT_EQ(protTabOpen(prot_, "t", "N", c.type, c.summary), nullptr);
        EXPECT_EQ(protText(), c.line) << c.type;
    }
}

TEST_F(TabTest, CellsByLayout) {
    struct Case {
        int layout;
        int type;
        bool head;
        double x;
        bool sep;
        const char* text;
    };
    // Type -1 falls to four decimals (0.5 gives 0.5000), and the unlisted layout 5 writes nothing
    // at all, not even a separator.
    const Case cases[] = {
        {0, WT_NUMBER, false, 1.5, true, "<td class=r>1.50</td>"},
        {0, WT_RATE, true, kUndef, false, "<th class=l></th>"},
        {0, -1, false, 0.5, false, "<td class=l>0.5000</td>"},
        {0, WT_DIFF, false, 0.1, false, "<td class=l>0.1</td>"},
        {1, WT_NUMBER, false, kUndef, true, ";"},
        {1, WT_NUMBER, false, 0.125, false, "0.125"},
        {2, WT_RATE, false, kUndef, true, "undef "},
        {2, WT_INTEGER, true, 7, false, "7"},
        {5, WT_NUMBER, false, 7, true, ""},
    };
    for (const Case& c : cases) {
        C.MATRIX_AUSGABEFORMAT = c.layout;
        std::string expect = withSep(c.text);
        EXPECT_EQ(capture([&](std::FILE* f) { protZelle(f, c.type, c.head, c.x, c.sep); }), expect)
            << c.layout << " " << c.type << " " << c.x;
    }
    C.MATRIX_AUSGABEFORMAT = 0;
    EXPECT_EQ(capture([](std::FILE* f) { protZelleInt(f, true, -3, true); }), "<th class=r>-3</th>");
    // 5000000000 doesn't fit into 32 bits, so the value must reach the format as a long long.
    EXPECT_EQ(capture([](std::FILE* f) { protZelleFmt(f, false, 5000000000LL, true, "%lld"); }),
              "<td class=r>5000000000</td>");
    C.MATRIX_AUSGABEFORMAT = 2;
    EXPECT_EQ(capture([](std::FILE* f) { protZelleFmt(f, false, 42, true, "%lld"); }), "42 ");
    // In a text layout the bare cell calls protTd and protTdEnd write nothing and the attribute is
    // dropped, while the cell text is still escaped.
    EXPECT_EQ(capture([](std::FILE* f) {
                  protTr(f, true);
                  protTd(f);
                  protTh(f, " x", false, "%s", "a<b");
                  protTdEnd(f);
                  protTrEnd(f);
              }),
              "#a&lt;b\n");
}

TEST_F(TabTest, HeadCellWithTooltip) {
    C.MATRIX_AUSGABEFORMAT = 0;
    // The part before the colon is shown, the part after it is the key looked up for the tooltip.
    // Without a colon, as in TYB below, one word serves as both.
    EXPECT_EQ(capture([](std::FILE* f) { protThTip(f, " class=l", true, "<b>:key"); }),
              "<th class=l><a title=\"[key]\"><span class=tooltip>&lt;b&gt;</span></a></th>");
    EXPECT_EQ(capture([](std::FILE* f) { protThTip(f, "", true, "TYB"); }),
              "<th><a title=\"[TYB]\"><span class=tooltip>TYB</span></a></th>");
}

TEST_F(TabTest, TooltipCellsGoIntoTheProtocol) {
    ASSERT_EQ(setProtDir(root_.string() + "/", "run", 1, 0), 0);
    ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
    C.MATRIX_AUSGABEFORMAT = 2;
    // Takes no stream but writes into the open protocol, one cell of width 2 for each entry of the
    // comma list. The protocol is HTML, so the text layout set above has no effect.
    protThTips("+S:DG4S,TYB", 2);
    closeProtFile();
    std::string p = slurp(page("index.html"));
    EXPECT_NE(p.find("<th colspan=2><a title=\"[DG4S]\"><span class=tooltip>+S</span></a></th>"
                     "<th colspan=2><a title=\"[TYB]\"><span class=tooltip>TYB</span></a></th>"),
              std::string::npos)
        << p;
}

TEST_F(TabTest, PageThatCannotBeOpenedIsAnError) {
    // No folder of this name exists below the root, so the page can't be created.
    C.version = "missing";
    EXPECT_THROW(protTabOpen(prot_, "t", "N", WT_RATE, 0), std::runtime_error);
    EXPECT_EQ(messageCount(MSG_ERROR), 1);
    C.version = "run";
    protTabClose(protTabOpen(prot_, "t", "N", WT_RATE, 0));
    // The failed attempt has used up number 1, so the next page is 000002.htm.
    EXPECT_TRUE(fs::exists(page("000002.htm")));
}

TEST_F(TabTest, LevelGateAndTypeNames) {
    C.AUSGABE_PROTOKOLL = 2;
    EXPECT_TRUE(protLevel(2));
    EXPECT_FALSE(protLevel(3));
    EXPECT_STREQ(wertTypName(WT_RATE), "[rate]");
    EXPECT_STREQ(wertTypName(9), "[unknown]");
    // setProtFile hands back the stream it replaces; the second call puts the fixture's stream
    // back.
    std::FILE* old = setProtFile(nullptr);
    EXPECT_EQ(old, prot_);
    EXPECT_EQ(setProtFile(old), nullptr);
}

}  // namespace
