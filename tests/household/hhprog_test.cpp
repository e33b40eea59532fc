/*
 * Drives the start of the household program, hhInit, and its option reader, hhGetopt, with real
 * files in a temporary folder, and checks the results in global state, on the written index.html
 * and in error texts. The fixture builds the folder, makes it the working directory and points
 * hhOpt at its own options. A test then writes its input, calls init with command-line words and
 * reads the page with seite, which closes the protocol first. Because hhProt, G2T, qKopie, hh and
 * the age limits are globals, what one start leaves behind must be cleared before the next, in
 * TearDown or by hand inside the loops that start several times.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "../bounded.h"
#include "../feed.h"
#include "../testutil.h"
#include "base/os.h"
#include "household/hhfelder.h"
#include "household/hhprog.h"
#include "household/hhprot.h"
#include "household/hhquoten.h"
#include "report/dict.h"

namespace {

namespace fs = std::filesystem;

// A working folder with the run-time files and a tool directory "data/".
class HhInit : public ::testing::Test {
protected:
    // The folder must be complete before chdir, and the old working directory is saved first so
    // that TearDown can return to it. From then on the relative paths App/ and data/ in options
    // and messages refer to the temporary folder.
    void SetUp() override {
        testutil::resetAppSettings();
        dir = testutil::testDir();
        fs::create_directories(dir / "App");
        fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / "style.css", dir / "App" / "style.css");
        fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / "datadict_de.xml", dir / "App" / "datadict_de.xml");
        fs::create_directories(dir / "data");
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        vorher = buf;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        hhResetProtState();
        opt.Directory = "data/";
        // The global only points at the fixture's member, so TearDown sets it to null before the
        // fixture is destroyed.
        hhOpt = &opt;
    }
    void TearDown() override {
        // Still open only when a test neither read the page through seite nor closed the protocol
        // itself.
        if (hhProt) std::fclose(hhProt);
        hhProt = nullptr;
        tocSchliessen();
        hhResetProtState();
        G2T.reset();
        qKopie.reset();
        hhOpt = nullptr;
        DD::clear();
        // The age limits are global as well: a start with -U 30 changes akJungAlt, which would
        // carry over into later tests.
        setzeAltersgrenzen(35, 65);
        EXPECT_EQ(chdir(vorher.c_str()), 0);
        testutil::resetAppSettings();
    }
    // Takes the words by value because argv points into their buffers, which must stay alive and
    // writable during hhInit. There is no program name in front: argv[0] is already the first
    // option. The result is 0 for a start, 1 for a wrong call and 2 for help.
    int init(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        return hhInit(static_cast<int>(argv.size()), argv.data(), &hhProt);
    }
    // Closing flushes the buffered protocol, so the file is complete when it is read back; setting
    // hhProt to null keeps TearDown from closing it a second time. Needs a successful init before
    // it, and can be called once per start.
    std::string seite(const char* phase) {
        std::fclose(hhProt);
        hhProt = nullptr;
        return testutil::slurp(dir / "data" / phase / "index.html");
    }

    // A void member, so that ASSERT macros may return from it and the lambda given to runBounded
    // can reach the fixture.
    void endlessGroupOrLineStops();

    fs::path dir;
    std::string vorher;
    HhprogOptionen opt;
};

TEST_F(HhInit, TypeGapsAndArraySizes) {
    const std::string s = csvSeparator();
    // The temporary stream is destroyed at the end of this statement, so the file is closed and
    // complete before init reads it. Columns count from 1: -T 2 picks the type behind the
    // separator, giving types 1, 2, 4 and 1.
    std::ofstream(dir / "data" / "reftyp.csv") << "1001" + s + "1\n1002" + s + "2\n1003" + s + "4\n1004" + s + "1\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(init({"-T", "2", "-F", "4", "-P", "0", "-U", "30"}), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(akJungAlt.grenzen[1], 30);
    EXPECT_EQ(G2T->anzahl(), 4);
    // Asserted rather than expected, since the next lines index element 3 and would read past the
    // end of a shorter array.
    ASSERT_EQ(hh.SP.size(), 4u);
    EXPECT_EQ(hh.SP[3].size(), 2u);
    EXPECT_EQ(hh.SP[3][1].size(), 3u);
    ASSERT_EQ(hh.SH2i.size(), 4u);
    EXPECT_EQ(hh.SH2i[3].size(), 8u);
    EXPECT_EQ(hh.hauptwohnsitzler.size(), 4u);
    EXPECT_TRUE(fs::exists(dir / "data" / "Quoten" / "p" / "style.css"));
    std::string p = seite("Quoten");
    EXPECT_NE(p.find("L&uuml;cke bei Typen in Referenzdatei: Typ 3 fehlt"), std::string::npos);
    // Type 1 occurs twice in the file and so must not be reported; only the unused number 3 is a
    // gap.
    EXPECT_EQ(p.find("Typ 1 fehlt"), std::string::npos);
    // The type count is the highest number, not the number of different types: 1, 2 and 4 occur,
    // yet the page says 4.
    EXPECT_NE(p.find("4 Gebiete, 4 Typen<br>\n"), std::string::npos);
    EXPECT_NE(p.find("<tr><th class=\"l\">Alter bis</th><td>30</td></tr>"), std::string::npos);
    EXPECT_EQ(p.find("<th class=\"l\">Prognose"), std::string::npos);
}

// The style sheet is read as any input, from a FIFO fed once too, and
// copied beside the protocol pages. One that is missing fails the start
// naming it; a folder, or one refused (an endless FIFO past the limit,
// lowered to 64 KiB here), naming it and the system's reason.
TEST_F(HhInit, StyleSheetIsReadAsAnInput) {
    const fs::path css = dir / "App" / "style.css";
    const std::string text = testutil::slurp(css), s = csvSeparator();
    std::ofstream(dir / "data" / "reftyp.csv") << "1001" + s + "1\n1002" + s + "2\n";
    // setInputLimit hands back the former limit, which is put back after the loop because it
    // applies to the whole process.
    const std::size_t limit = os::setInputLimit(64 << 10);
    const struct {
        const char* name;
        const char* fehler;  // null: the copy is made
    } faelle[] = {{"FIFO", nullptr},
                  {"missing", " fehlt"},
                  {"folder", ": Is a directory"},
                  {"endless FIFO", ": longer than 64 KiB, the limit of an input that is not a regular file"}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Clears whatever the previous case put here, be it file, FIFO or folder; mkfifo and
        // create_directory need the name to be free.
        fs::remove_all(css);
        // Without this, a style sheet copied by an earlier case could pass for the copy of this
        // one.
        fs::remove_all(dir / "data" / "Quoten");
        const std::string name = f.name;
        if (name == "folder") fs::create_directory(css);
        if (name != "missing" && name != "folder") {
            ASSERT_EQ(mkfifo(css.c_str(), 0644), 0);
        }
        // The feeders are set up before init because opening a FIFO for reading normally waits
        // until a writer has opened it too.
        std::unique_ptr<testutil::Feeder> feeder;
        if (name == "FIFO") feeder = std::make_unique<testutil::Feeder>(css.string(), text);
        std::optional<testutil::Feeder> endless;
        if (name == "endless FIFO") endless.emplace(css.string(), "p { }\n", 0, testutil::Feed::Endlessly);
        testing::internal::CaptureStdout();
        std::string fehler;
        try {
            EXPECT_EQ(init({"-T", "2", "-F", "4", "-P", "0"}), 0);
        } catch (const std::runtime_error& e) {
            fehler = e.what();
        }
        testing::internal::GetCapturedStdout();
        if (endless) endless->join();
        if (f.fehler) {
            EXPECT_EQ(fehler, "Stilvorlage ./App/style.css" + std::string(f.fehler));
        } else {
            EXPECT_EQ(fehler, "");
            EXPECT_EQ(testutil::slurp(dir / "data" / "Quoten" / "p" / "style.css"), text);
        }
        // A start that throws may or may not have opened the protocol. The lines from here repeat
        // part of TearDown, as the next case runs a full start again.
        if (hhProt) std::fclose(hhProt);
        hhProt = nullptr;
        tocSchliessen();
        hhResetProtState();
        G2T.reset();
    }
    os::setInputLimit(limit);
    // TearDown does not touch hh, so the arrays sized by the successful case are dropped here.
    hh = HhFelder{};
}

// The records of one address are held until the next address begins, a line
// until its line feed: an endless FIFO of one address, or of one line
// without a line feed, stops the quota phase at the limit of an input held
// whole (lowered to 64 KiB here), naming the file, the line and the limit.
// In a child of bounded CPU time, so that a reader without the limit fails fast.
TEST_F(HhInit, EndlessGroupOrLineOfRecordsStopsAtTheLimit) {
    testutil::runBounded(std::chrono::seconds(20), [this] { endlessGroupOrLineStops(); });
}

void HhInit::endlessGroupOrLineStops() {
    const fs::path klein = fs::path(VORANT_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "hhprog_klein";
    fs::copy_file(klein / "reftyp.csv", dir / "data" / "reftyp.csv");
    std::string satz = testutil::slurp(klein / "dstbest.txt");
    // Keeps the first record with its line feed. Were there no line feed, npos + 1 would wrap to 0
    // and the size check below would fail.
    satz.resize(satz.find('\n') + 1);
    // The expected line number rests on this length: 186 records make 65286 bytes and still fit in
    // 65536, the 187th brings them to 65637.
    ASSERT_EQ(satz.size(), 351u);
    const fs::path fifo = dir / "data" / "dstbest.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    testing::internal::CaptureStdout();
    // Run before the limit is lowered and before a writer exists; only berechneQuoten is meant to
    // read the FIFO.
    ASSERT_EQ(init({"-Q", "1", "-P", "0", "-F", "3", "-T", "2"}), 0);
    testing::internal::GetCapturedStdout();
    const struct {
        std::string bytes;
        // The message is checked in two pieces, its beginning and a later part, because the rest
        // of the address key stands between them in the first case.
        std::string anfang, ende;
    } faelle[] = {
        // The 187th record of 351 bytes passes 64 KiB.
        {satz, "data/dstbest.txt, Zeile 187: die S\xc3\xa4tze der Anschrift <code>0000000100001",
         "</code> passen nicht in 64 KiB, die Grenze einer Satzgruppe"},
        {"x", "data/dstbest.txt, Zeile 1: Zeile l\xc3\xa4nger als 64 KiB, die Grenze einer Zeile", ""},
        {"\x1b&\"<", "data/dstbest.txt, Zeile 1: Zeile l\xc3\xa4nger als 64 KiB, die Grenze einer Zeile", ""},
    };
    const std::size_t limit = os::setInputLimit(64 << 10);
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.anfang);
        // Stays in place if nothing is thrown, so the comparison below fails with a readable text.
        std::string fehler = "kein Fehler";
        testing::internal::CaptureStdout();
        {
            testutil::Feeder endlos(fifo.string(), f.bytes, 0, testutil::Feed::Endlessly);
            try {
                berechneQuoten("App/");
            } catch (const HhSeitenFehler& e) {
                fehler = e.what();
            }
            endlos.join();
        }
        testing::internal::GetCapturedStdout();
        // rfind with position 0 tests only whether the message begins with the text, without
        // searching further.
        EXPECT_EQ(fehler.rfind(f.anfang, 0), 0u) << fehler;
        EXPECT_NE(fehler.find(f.ende), std::string::npos) << fehler;
        // One case feeds lines that contain an escape character; the raw byte must not reach the
        // message.
        EXPECT_EQ(fehler.find('\x1b'), std::string::npos) << fehler;
        // Drops what the broken-off run left in hh, so the next case begins with empty fields.
        hh = HhFelder{};
    }
    os::setInputLimit(limit);
}

// With -Q 0 the areas and types come from the G2T section of q.csv, and no reftyp.csv is written
// here. The type is the fourth field, so areas 11 and 12 have types 1 and 3; the highest, 3, gives
// the type count on the page and the size of Q26.
TEST_F(HhInit, ForecastStartReadsQcsvHeadAndClosesIt) {
    fs::create_directories(dir / "data" / "Quoten");
    std::ofstream(dir / "data" / "Quoten" / "q.csv") << "R02map\n5\nG2T\n11;;;1\n12;;;3\nZ02\n20201231\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(init({"-Q", "0"}), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qCsvFile, nullptr);
    // Read whole once: the quota input reads the copy.
    ASSERT_TRUE(qKopie);
    EXPECT_EQ(*qKopie, "R02map\n5\nG2T\n11;;;1\n12;;;3\nZ02\n20201231\n");
    // No option sets this value; it is taken from the line below R02map in the file.
    EXPECT_EQ(opt.R02map, "5");
    EXPECT_EQ(G2T->maxTyp(), 3);
    EXPECT_EQ(hh.Q26.size(), 3u);
    EXPECT_TRUE(hh.nebenwohnsitzler.empty() || hh.nebenwohnsitzler.size() == 4u);
    std::string p = seite("Prognose");
    EXPECT_NE(p.find("Abbildung R02/R02U2: 5<br>\n2 Gebiete, 3 Typen<br>\n"), std::string::npos);
}

// A q.csv cut in its head is named at the start, with the line that is
// missing, before any other input could fail on the areas it lacks.
TEST_F(HhInit, ForecastStartNamesTheEndOfACutQuotaFile) {
    fs::create_directories(dir / "data" / "Quoten");
    const struct {
        const char* text;
        const char* fehler;
    } faelle[] = {
        {"R02map\n", "q.csv Abschnitt R02map, Zeile 2: Dateiende statt Wertzeile"},
        {"R02map\n5\n", "Datei Q.csv, Zeile 3, erwartet G2T, tats\xc3\xa4" "chlich Dateiende"},
        {"R02map\n5\nG2T\n", "Datei Q.csv, Zeile 4, erwartet Z02, tats\xc3\xa4" "chlich Dateiende"},
        {"R02map\n5\nG2T\n11;;;1\n", "Datei Q.csv, Zeile 5, erwartet Z02, tats\xc3\xa4" "chlich Dateiende"},
        {"R02map\r\n5\r\nG2T\r\n11;;;1\r\n12;;;3\r\n",
         "Datei Q.csv, Zeile 6, erwartet Z02, tats\xc3\xa4" "chlich Dateiende"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text);
        std::ofstream(dir / "data" / "Quoten" / "q.csv") << f.text;
        testing::internal::CaptureStdout();
        try {
            init({"-Q", "0"});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), f.fehler);
        }
        testing::internal::GetCapturedStdout();
        // A start that throws can leave the protocol and q.csv open, so both are closed before the
        // next case opens them again.
        schliesseDatei(&hhProt);
        schliesseDatei(&qCsvFile);
        qKopie.reset();
        tocSchliessen();
        hhResetProtState();
    }
}

// The copy of q.csv stops at the chunk that holds a NUL byte, which the
// readers refuse: a source of endless NUL bytes (/dev/zero) is no endless copy.
TEST_F(HhInit, CopyOfTheQuotaFileEndsAtANulByte) {
    fs::create_directories(dir / "data" / "Quoten");
    std::string text("R02map\n\0", 8);
    // Adds 140000 bytes, so the file is more than twice as long as the 65536 bytes the copy may
    // hold.
    for (int i = 0; i < 20000; ++i) text += "11;;;1\n";
    std::ofstream(dir / "data" / "Quoten" / "q.csv", std::ios::binary) << text;
    testing::internal::CaptureStdout();
    try {
        init({"-Q", "0"});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "q.csv Zeile 2: NUL-Byte in der Zeile");
    }
    testing::internal::GetCapturedStdout();
    // The copy is there although the start failed: it is made before the head is parsed.
    ASSERT_TRUE(qKopie);
    // The chunk with the NUL is kept whole, not cut at the NUL, and no further chunk is read.
    EXPECT_EQ(qKopie->size(), 65536u);
}

// A wrong call must be refused before anything is created: the result is 1, standard error holds
// just the usage line and the fault, and neither the protocol nor a phase folder exists
// afterwards. Letters are case-sensitive, so -p is unknown although -P exists.
TEST_F(HhInit, WrongCallsOpenNothing) {
    const struct {
        std::vector<std::string> args;
        const char* fehler;
    } faelle[] = {
        {{"-x"}, "unbekannte Option -x"},
        {{"-C", "1"}, "unbekannte Option -C"},
        {{"-p"}, "unbekannte Option -p"},
        {{"-w", "/nowhere/at/all"}, "Arbeitsverzeichnis -w /nowhere/at/all nicht gefunden"},
    };
    for (const auto& f : faelle) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(init(f.args), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "usage: hhprog [Optionen]\nhhprog: " + std::string(f.fehler) + "\n");
        EXPECT_EQ(hhProt, nullptr);
    }
    EXPECT_FALSE(fs::exists(dir / "data" / "Quoten"));
    EXPECT_FALSE(fs::exists(dir / "data" / "Prognose"));
}

TEST_F(HhInit, HelpListsEveryOptionAndOpensNothing) {
    // The first list names its type because the loop deduces the element type from it; bare inner
    // braces supply none. The last case shows that help also wins after a valid option.
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--help"}, {"-P", "0", "--help"}}) {
        SCOPED_TRACE(args.back());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(init(args), 2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(out.rfind("usage: hhprog [Optionen]\n", 0), 0u) << out;
        // An option counts only as an entry at the start of a line, such as a line feed followed
        // by " -h, ", not when it is merely mentioned in another text.
        for (const char* option : {"d=", "F=", "h,", "l=", "M=", "N=", "O=", "P=", "Q=", "R=", "T=", "U=", "V=", "w="})
            EXPECT_NE(out.find(std::string("\n -") + option + " "), std::string::npos) << option;
        EXPECT_EQ(hhProt, nullptr);
    }
    EXPECT_FALSE(fs::exists(dir / "data" / "Quoten"));
}

// A line without the type column is an error naming file, line and column.
TEST_F(HhInit, TypeColumnThatALineLacksIsAnError) {
    const std::string s = csvSeparator();
    std::ofstream(dir / "data" / "reftyp.csv") << "1001" + s + "1\n1002" + s + "2\n";
    testing::internal::CaptureStdout();
    try {
        // The lines have two columns, so column 9 is lacking from the first line on, and that line
        // is the one reported. The quotes around the -F value appear as entities because the
        // message is HTML.
        init({"-T", "9", "-F", "4", "-P", "0"});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("data/reftyp.csv:1 (Abb &apos;4&apos;) Zeile ohne Typ in Spalte 9 (QtypCol, -T), "
                                              "Zeile:<br><code>1001" + s + "1</code>", 0),
                  0u)
            << e.what();
    }
    testing::internal::GetCapturedStdout();
}

// typIndex takes the position of an area in the table, not its key, and returns the type less one:
// position 0 is key 7 with type 2, giving 1. Type 0 means no type, which gives -1 and a message
// naming key 8.
TEST_F(HhInit, TypIndex) {
    G2T = std::make_unique<GebietTypTabelle>("5");
    G2T->hinzufuegen(7, 2);
    G2T->hinzufuegen(8, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(typIndex(0), 1);
    EXPECT_EQ(typIndex(1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Keine Abbildung von Schl&uuml;ssel 8"), std::string::npos) << err;
}

// The numeric options take whole numbers within their ranges; the edges
// are taken, one beyond is the fault named last on standard error.
TEST(HhGetopt, NumericOptionsWithinTheirRanges) {
    // Values too large for an int, such as 99999999999, must be refused rather than wrapped. The
    // age limits are also compared with each other: -U 66 fails against the default 65 of -O, -U
    // 50 against a given 40, while equal limits, as with -U 65, are accepted.
    const struct {
        std::vector<std::string> args;
        const char* fehler;  // null: taken
        // Selects the option field to compare after a successful call; it is null in the fault
        // cases, where it is not used.
        int HhprogOptionen::*feld;
        int wert;
    } faelle[] = {
        {{"-M", "0"}, nullptr, &HhprogOptionen::AusgabeMicroMerkmale, 0},
        {{"-M", "7"}, nullptr, &HhprogOptionen::AusgabeMicroMerkmale, 7},
        {{"-M", "8"}, "Option -M 8: ganze Zahl von 0 bis 7 erwartet", nullptr, 0},
        {{"-M", "100000"}, "Option -M 100000: ganze Zahl von 0 bis 7 erwartet", nullptr, 0},
        {{"-N", "1"}, nullptr, &HhprogOptionen::FilterW04, 1},
        {{"-N", "2"}, "Option -N 2: ganze Zahl von 0 bis 1 erwartet", nullptr, 0},
        {{"-P", "0"}, nullptr, &HhprogOptionen::Prognose, 0},
        {{"-P", "-1"}, "Option -P -1: ganze Zahl von 0 bis 1 erwartet", nullptr, 0},
        {{"-Q", "5"}, "Option -Q 5: ganze Zahl von 0 bis 1 erwartet", nullptr, 0},
        {{"-R", "3"}, nullptr, &HhprogOptionen::Zeitreihenplot, 3},
        {{"-R", "4"}, "Option -R 4: ganze Zahl von 0 bis 3 erwartet", nullptr, 0},
        {{"-V", "0"}, nullptr, &HhprogOptionen::Protokollumfang, 0},
        {{"-V", "100000"}, "Option -V 100000: ganze Zahl von 0 bis 3 erwartet", nullptr, 0},
        {{"-T", "0"}, nullptr, &HhprogOptionen::QtypCol, 0},
        {{"-T", "2147483647"}, nullptr, &HhprogOptionen::QtypCol, 2147483647},
        {{"-T", "99999999999"}, "Option -T 99999999999: ganze Zahl von 0 bis 2147483647 erwartet", nullptr, 0},
        {{"-T", "-1"}, "Option -T -1: ganze Zahl von 0 bis 2147483647 erwartet", nullptr, 0},
        {{"-U", "0"}, nullptr, &HhprogOptionen::Jung, 0},
        {{"-U", "-5"}, "Option -U -5: ganze Zahl von 0 bis 999 erwartet", nullptr, 0},
        {{"-O", "999"}, nullptr, &HhprogOptionen::Alt, 999},
        {{"-O", "1000"}, "Option -O 1000: ganze Zahl von 0 bis 999 erwartet", nullptr, 0},
        {{"-O", "99999999999"}, "Option -O 99999999999: ganze Zahl von 0 bis 999 erwartet", nullptr, 0},
        {{"-O", "6x"}, "Option -O 6x: ganze Zahl von 0 bis 999 erwartet", nullptr, 0},
        {{"-U", "65"}, nullptr, &HhprogOptionen::Jung, 65},
        {{"-U", "66"}, "untere Altersgrenze 66 (-U) \xc3\xbc" "ber der oberen 65 (-O)", nullptr, 0},
        {{"-U", "50", "-O", "40"}, "untere Altersgrenze 50 (-U) \xc3\xbc" "ber der oberen 40 (-O)", nullptr, 0},
        {{"-O", "20", "-U", "10"}, nullptr, &HhprogOptionen::Jung, 10},
    };
    for (const auto& f : faelle) {
        std::string text;
        for (const std::string& a : f.args) text += a + " ";
        SCOPED_TRACE(text);
        // The table is const, but argv needs writable characters, hence the copy.
        std::vector<std::string> args = f.args;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // Fresh for each case, so defaults apply and no value carries over from the case before.
        HhprogOptionen opt;
        testing::internal::CaptureStderr();
        const int r = hhGetopt(&opt, static_cast<int>(argv.size()), argv.data());
        const std::string err = testing::internal::GetCapturedStderr();
        if (f.fehler) {
            EXPECT_EQ(r, 1);
            // The leading line feed demands that the fault stands on a line of its own after other
            // output.
            const std::string zeile = "\nhhprog: " + std::string(f.fehler) + "\n";
            // Guards the subtraction below, which would wrap around on a shorter text and make
            // substr throw.
            ASSERT_GE(err.size(), zeile.size()) << err;
            EXPECT_EQ(err.substr(err.size() - zeile.size()), zeile) << err;
        } else {
            EXPECT_EQ(r, 0) << err;
            EXPECT_EQ(err, "");
            EXPECT_EQ(opt.*f.feld, f.wert);
        }
    }
}

}  // namespace
