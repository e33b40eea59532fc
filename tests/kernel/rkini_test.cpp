// Per-period and start-period set-up on a tiny model (3 areas x 2 BG x 2 GG
// x 3 ages), period labels and the population total line.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "data/fntable.h"
#include "kernel/modulecheck.h"
#include "kernel/montecarlo.h"
#include "kernel/rkini.h"
#include "kernel/rkpro.h"
#include "kernel/vorcor.h"
#include "model/modell.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/constants.h"
#include "report/prottab.h"
#include "../data/testmodel.h"

namespace fs = std::filesystem;

namespace {

constexpr double kUndef = HUGE_VAL;

// A test sets switches, replaces the input files it cares about, calls run() or a single check,
// and then reads the global model C and the protocol text. C, the options and the protocol file
// are global, so SetUp assigns what the tests rely on and TearDown resets the options.
class TinyModel : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testutil::testDir();
        // Without this assertion a failure inside open() would not stop SetUp, and the later lines
        // would work on a model that is not there.
        ASSERT_NO_FATAL_FAILURE(testmodel::open(dir, 3));
        setProtFile(getProtFile());
        ASSERT_EQ(readConstantCsv(VORANT_SOURCE_DIR "/App/constant.csv"), 0);
        clearOptionsForTest();
        // Start, current and end year are the same, so there is one period, and its start
        // population comes from the files of the year before, 2019.
        C.STARTJAHR = C.JAHR = C.ENDJAHR = 2020;
        C.NAG = 3;
        C.NBG = 2;
        C.NGG = 2;
        C.NTYA = 1;
        C.AUSGABE_PROTOKOLL = 3;
        C.EPS = 0.0001;
        C.GP = 0.514;
        C.numberFormats = {"%.0f", "%.2f", "%.6f", "%.15g", "%.15g"};
        switches("T1");
        // Areas 205 and 207 share type 2 in most columns but differ in TYG, so a mix-up of
        // classifications can show.
        write("reftyp.csv", "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA\n101;Nord;1;1;1;1;1\n205;Mitte;1;2;2;2;2\n207;Sued;2;2;2;2;2\n");
        // The ranges expand to every combination: 101 has 2 x 2 x 3 = 12 cells of 10, 205 has 3
        // cells of 6, and 207 has one cell of 4, together 142 persons.
        write("gem2019.csv", "# start\n2019;101;1..2;1..2;0..2;10\n2019;205;1;1;0..2;6\n2019;207;2;2;1;4\n");
    }
    // The protocol handle is withdrawn before the model is closed, so nothing global still points
    // to it afterwards.
    void TearDown() override {
        setProtFile(nullptr);
        clearOptionsForTest();
        testmodel::close();
    }
    // Opening truncates, so a test that writes a name again replaces the default input. The
    // temporary stream closes at the end of the statement, which puts the text on disk before a
    // reader opens the file.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    // Switch codes such as "T1 P2"; every other switch 0.
    void switches(const std::string& codes) {
        // Everything is cleared first, so codes from an earlier call do not linger, and an empty
        // string switches everything off.
        C.methodeSwitch.fill(0);
        // Each code takes three characters: letter, digit, blank. "T1 P2" is read at 0 and 3.
        // Values are therefore limited to one digit, and a second blank between codes would shift
        // all that follow.
        for (std::size_t i = 0; i + 1 < codes.size(); i += 3)
            C.methodeSwitch[static_cast<std::size_t>(methodeSlot(codes[i]))] = codes[i + 1] - '0';
    }
    // The engine takes its seed from C at this moment, so a test must set C.monteCarloSeed before
    // calling run().
    void run() {
        fnInitTable();
        MonteCarlo engine(static_cast<unsigned>(C.monteCarloSeed), 100);
        RKINI(&kernel, engine);
    }
    // Messages may still sit in the stdio buffer, so the file is flushed before it is read back.
    // The result is the whole protocol so far, and a test that needs only new messages has to cut
    // off the earlier part.
    std::string protocol() {
        std::fflush(getProtFile());
        return testutil::slurp(dir / "run" / "prot" / "index.html");
    }
    fs::path dir;
    Vorcor kernel;
};

// Each failed check keeps its line; a failed assertion on the switches is
// followed by a plain line naming the switches in conflict.
TEST_F(TinyModel, ModuleCombinationsThatMustFail) {
    struct Case {
        const char* codes;
        // Searched for in the HTML protocol, so operators of a quoted condition appear escaped,
        // such as &amp;&amp; for a logical and. It can also be the beginning or a middle part of a
        // message.
        const char* check;
        std::string plain;  // empty: no plain line
        // Only the case that names NTYA among its conflicts needs another value; the loop assigns
        // it for every case, so it does not carry over.
        int ntya = 1;
    } cases[] = {
        {"T0 P1", "rkini: 90: ", "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T0 verlangt ZIELWERTE=P0 (nicht P1)"},
        {"T0 K1", "rkini: 90: ",
         "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T0 verlangt AUSSENWANDERUNGSDATEN=K0 (nicht K1)"},
        {"T0 A1 V1", "rkini: 90: ",
         "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T0 verlangt ANPASSUNG_WEGZUG=A0 (nicht A1), "
         "ATTRAKTIVITAET=V0 (nicht V1) und NTYA=1 (nicht 2)",
         2},
        {"T1 A1", "rkini: 96: ",
         "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T1 schließt ZIELWERT_AUSSENWANDERUNGSSALDO=N0, "
         "ZIELWERT_BESTAND=M0 und ANPASSUNG_WEGZUG=A1 zusammen aus"},
        {"T1 B1", "rkini: 97: ",
         "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T1 schließt ZIELWERT_AUSSENWANDERUNGSSALDO=N0, "
         "ZIELWERT_BESTAND=M0 und ANPASSUNG_ZUZUG=B1 zusammen aus"},
        {"T1 D1", "rkini: 94: ",
         "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T1, BINNENWANDERUNG=I0 und ZIELWERTE=P0 verlangen "
         "NEUBAU=D0 (nicht D1)"},
        {"T1 D1 E2", "rkini: 94: ",
         "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T1, BINNENWANDERUNG=I0 und ZIELWERTE=P0 verlangen "
         "NEUBAU=D0 (nicht D1) und RUECKBAU=E0 (nicht E2)"},
        {"T1 D1 P1",
         "NEUBAU=D1 mit ZIELWERTE=P1: Neubau und Rückbau bewegen Personen innerhalb der Region und brauchen die "
         "Binnenwanderung: BINNENWANDERUNG=I1 setzen (hier BINNENWANDERUNG=I0)",
         ""},
        {"T1 E3 P2", "RUECKBAU=E3 mit ZIELWERTE=P2: Neubau und Rückbau", ""},
        {"T1 B1 K6 M1 N4",
         "Module K 6, N 4 und B 1: die Zuzüge je Gebiet (K6) lassen sich nicht an Zielwerte des Wanderungssaldos je "
         "Typ anpassen; die Zielwerte des Wanderungssaldos je Außentyp, Bevölkerungsgruppe und Geschlecht "
         "(ZIELWERT_AUSSENWANDERUNGSSALDO=N4, saldvol.csv) bestimmen die Zuzüge über deren Anpassung und brauchen "
         "ANPASSUNG_ZUZUG=B1, AUSSENWANDERUNGSDATEN=K4 oder K5, ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier "
         "AUSSENWANDERUNGSDATEN=K6)",
         ""},
        // The external migration: the check's condition, then what the switches need.
        {"T1 B1 K1 N2", "(K_() &gt; K_1) &amp;&amp; _(A_0) &amp;&amp; _(C_0)",
         "Die Zielwerte des Wanderungssaldos je Außentyp (ZIELWERT_AUSSENWANDERUNGSSALDO=N2, saldvol.csv) bestimmen "
         "die Zuzüge über deren Anpassung und brauchen ANPASSUNG_ZUZUG=B1, AUSSENWANDERUNGSDATEN=K2, "
         "ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier AUSSENWANDERUNGSDATEN=K1)"},
        {"T1 A1 B1 C2 K3 N3", "(K_() &gt; K_1) &amp;&amp; _(A_0) &amp;&amp; _(C_0)",
         "Die Zielwerte des Wanderungssaldos je Außentyp und Bevölkerungsgruppe (ZIELWERT_AUSSENWANDERUNGSSALDO=N3, "
         "saldvol.csv) bestimmen die Zuzüge über deren Anpassung und brauchen ANPASSUNG_ZUZUG=B1, "
         "AUSSENWANDERUNGSDATEN=K3, ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier ANPASSUNG_WEGZUG=A1 und "
         "ZIELWERT_WEGZUG=C2)"},
        {"T1 K1 N2", "C.DR2ZA.size() == C.BR21WS.size()",
         "Die Zielwerte des Wanderungssaldos je Außentyp (ZIELWERT_AUSSENWANDERUNGSSALDO=N2, saldvol.csv) bestimmen "
         "die Zuzüge über deren Anpassung und brauchen ANPASSUNG_ZUZUG=B1, AUSSENWANDERUNGSDATEN=K2, "
         "ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier ANPASSUNG_ZUZUG=B0 und AUSSENWANDERUNGSDATEN=K1)"},
        {"T1 B1 K2 N3", "C.DR2ZA.size() == C.BR21WS.size()",  // the levels differ with two groups
         "Die Zielwerte des Wanderungssaldos je Außentyp und Bevölkerungsgruppe (ZIELWERT_AUSSENWANDERUNGSSALDO=N3, "
         "saldvol.csv) bestimmen die Zuzüge über deren Anpassung und brauchen ANPASSUNG_ZUZUG=B1, "
         "AUSSENWANDERUNGSDATEN=K3, ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier AUSSENWANDERUNGSDATEN=K2)"},
        {"T1 B1 C6 K2 N2", "C.DR2ZA.size() == C.BR21WS.size()",
         "Die Zielwerte des Wanderungssaldos je Außentyp (ZIELWERT_AUSSENWANDERUNGSSALDO=N2, saldvol.csv) bestimmen "
         "die Zuzüge über deren Anpassung und brauchen ANPASSUNG_ZUZUG=B1, AUSSENWANDERUNGSDATEN=K2, "
         "ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier ZIELWERT_WEGZUG=C6)"},
        {"T1 C2 K1 N2", "N_() &lt; N_2",
         "Die Zielwerte des Wegzugs (ZIELWERT_WEGZUG=C2, wegvol.csv) und die Zielwerte des Wanderungssaldos je "
         "Außentyp (ZIELWERT_AUSSENWANDERUNGSSALDO=N2) schließen sich aus: ZIELWERT_WEGZUG=C0 oder "
         "ZIELWERT_AUSSENWANDERUNGSSALDO=N0 bzw. N1 setzen"},
        {"T1 A1 C3 K1 M1", ": _(C_0)",
         "Die Anpassung des Wegzugs allein (ANPASSUNG_WEGZUG=A1 mit ANPASSUNG_ZUZUG=B0) skaliert die Wegzüge aus den "
         "Raten und braucht ZIELWERT_WEGZUG=C0 (hier ZIELWERT_WEGZUG=C3); mit ANPASSUNG_ZUZUG=B1 passt die "
         "gemeinsame Anpassung auch die Wegzüge nach C1 bis C5 an"},
        {"T1 A1 C6 K1 M2", ": _(C_0)",
         "Die Anpassung des Wegzugs allein (ANPASSUNG_WEGZUG=A1 mit ANPASSUNG_ZUZUG=B0) skaliert die Wegzüge aus den "
         "Raten und braucht ZIELWERT_WEGZUG=C0 (hier ZIELWERT_WEGZUG=C6)"},
        {"T1 A1 K1 M1 N3", ": _(N_0)",
         "Die Anpassung des Wegzugs an die Zielbevölkerung (ANPASSUNG_WEGZUG=A1, ZIELWERT_BESTAND=M1 und "
         "ANPASSUNG_ZUZUG=B0) nimmt keinen Zielwert des Wanderungssaldos: ZIELWERT_AUSSENWANDERUNGSSALDO=N0 setzen "
         "(hier ZIELWERT_AUSSENWANDERUNGSSALDO=N3)"},
        {"T1 A1 K1 M1 N1", ": _(N_0)",
         "Die Anpassung des Wegzugs an die Zielbevölkerung (ANPASSUNG_WEGZUG=A1, ZIELWERT_BESTAND=M1 und "
         "ANPASSUNG_ZUZUG=B0) nimmt keinen Zielwert des Wanderungssaldos: ZIELWERT_AUSSENWANDERUNGSSALDO=N0 setzen "
         "(hier ZIELWERT_AUSSENWANDERUNGSSALDO=N1) oder ZIELWERT_BESTAND=M0 für die Anpassung an den Saldo"},
        {"T1 A1 B1 C6 K1 N1",
         "Module A 1, B 1, M 0, N 1 mit C 6: die gemeinsame Anpassung von Wegzug und Zuzug braucht die Wegzüge nach "
         "Herkunftstyp aus den Raten; die Wegzüge je Gebiet (C6) lassen sich nicht anpassen: ZIELWERT_WEGZUG=C0 bis "
         "C5 setzen",
         ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        switches(c.codes);
        C.NTYA = c.ntya;
        // The protocol grows over the cases. Cutting at the old length keeps a message of an
        // earlier case from satisfying a later one.
        const std::string before = protocol();
        EXPECT_THROW(checkModuleCombination(), std::runtime_error);
        const std::string added = protocol().substr(before.size());
        EXPECT_NE(added.find(c.check), std::string::npos) << added;
        // Checks that explain themselves in their own text must not be followed by the general
        // conflict line as well.
        if (c.plain.empty()) {
            EXPECT_EQ(added.find("Bausteine im Widerspruch"), std::string::npos) << added;
        } else {
            // The line break pins the end of the line, so a further switch appended to the list
            // would fail here.
            EXPECT_NE(added.find(c.plain + "<br>"), std::string::npos) << added;
            // The failed check has to come first, with its explanation below it.
            EXPECT_LT(added.find(c.check), added.find(c.plain));
        }
    }
    C.NTYA = 1;
    // Each level of net-migration targets with its in-migration data; the
    // joint adjustment with out-migration targets.
    for (const char* codes : {"T1 A1 M1", "T1 B1 K2 N2", "T1 B1 K3 N3", "T1 B1 K4 N4", "T1 B1 K5 N4", "T1 A1 B1 C3 K1 M1",
                              "T1 A1 B1 C5 K1 N1", "T1 A1 K1 M2 N2", "T1 K0 N2"}) {
        switches(codes);
        // T1 K0 N2 passes here although its targets have no effect; that combination is left to
        // warnUnusedModules, tested below.
        EXPECT_NO_THROW(checkModuleCombination()) << codes;
    }
}

// The plain line is read from the condition text: terms of the forms the
// checks use, and nothing for a text of another form.
TEST_F(TinyModel, ModuleConflictReadsTheCondition) {
    // K3 and NTYA = 3 are chosen so that some terms of the next condition hold and others fail.
    switches("T1 C2 K3");
    C.NTYA = 3;
    // C2 holds and is left out. K_1 and NTYA == 1 fail and are listed with their present values.
    // The negated pair is violated because both of its terms are true. Plain demands come first
    // and exclusions last, although the condition has them in another order.
    EXPECT_EQ(moduleConflict("_(T_1)", "_(C_2) && !(_(K_3) && C.NTYA == 3) && _(K_1) && C.NTYA == 1"),
              "Bausteine im Widerspruch: BEVOELKERUNGSBEWEGUNGEN=T1 verlangt AUSSENWANDERUNGSDATEN=K1 (nicht K3) und "
              "NTYA=1 (nicht 3), und schließt AUSSENWANDERUNGSDATEN=K3 und NTYA=3 zusammen aus");
    EXPECT_EQ(moduleConflict("_(T_1)", "!(_(K_3) && _(C_1))"), "");  // the condition holds
    // K3 is set, so _(K_0) alone would be a conflict. The empty result for the texts with an || or
    // a trailing && thus comes from their form: a text that cannot be read completely gives no
    // line rather than a partial one.
    for (const char* text : {"_(Q_0)", "_(K_0) ||  _(C_0)", "C.NGG == 2", "!(_(K_3)", "_(K_0) &&", ""})
        EXPECT_EQ(moduleConflict("_(T_1)", text), "") << text;
    // The condition is violated here too, but the first argument is not written as _(T_1), so
    // nothing is reported.
    EXPECT_EQ(moduleConflict("T1", "_(K_0)"), "");
    C.NTYA = 1;
}

TEST_F(TinyModel, NewBuildingAndDemolitionNeedInternalMigration) {
    // Either D and E are both 0, whatever else is on, or I1 accompanies them.
    for (const char* codes : {"T1 A1 B1 C1 I1 K1 M1 N1 P1 V1", "T1 D1 E2 I1 P2", "T1 D2 I1", "T0 G2 R1 S1 W1 Y1"}) {
        switches(codes);
        EXPECT_NO_THROW(requireInternalMigration()) << codes;
    }
    // One message names both switches, and E3 alone further down shows that either one is enough
    // to stop the run.
    switches("T1 D1 E2 P2");
    EXPECT_THROW(requireInternalMigration(), std::runtime_error);
    EXPECT_NE(protocol().find("NEUBAU=D1 und RUECKBAU=E2: Neubau und Rückbau bewegen Personen innerhalb der Region "
                              "und brauchen die Binnenwanderung: BINNENWANDERUNG=I1 setzen (hier BINNENWANDERUNG=I0)"),
              std::string::npos);
    switches("T1 E3");
    EXPECT_THROW(requireInternalMigration(), std::runtime_error);
}

// Switches a run takes without use: one warning each, and the run goes on.
TEST_F(TinyModel, UnusedSwitchesAreWarnedAbout) {
    // Common beginning of two expected warnings. It ends inside the bracket, so each case appends
    // the switches that are wrong in it.
    const std::string netB0 =
        "Die Zielwerte des Wanderungssaldos je Außentyp (ZIELWERT_AUSSENWANDERUNGSSALDO=N2, saldvol.csv) bestimmen "
        "die Zuzüge über deren Anpassung und brauchen ANPASSUNG_ZUZUG=B1, AUSSENWANDERUNGSDATEN=K2, "
        "ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier ";
    struct Case {
        const char* codes;
        // The complete list for the case: its length is compared with the number of warnings
        // issued, and an empty list demands silence. The texts are matched as parts, so a
        // beginning is enough.
        std::vector<std::string> warnings;
    } cases[] = {
        {"T1 P1",
         {"ZIELWERTE=P1 ohne Binnenwanderung (BINNENWANDERUNG=I0): die Grenzen je Gebiet aus eckgem.csv werden nicht "
          "eingehalten, nur mit dem Ergebnis verglichen; eingehalten werden sie erst mit BINNENWANDERUNG=I1"}},
        {"T1 K2 M1 P2",
         {"ZIELWERTE=P2 ohne Binnenwanderung (BINNENWANDERUNG=I0): die Grenzen je Binnentyp aus ecktyp.csv werden"}},
        {"T1 I1 P1", {}},
        {"T0 P1", {}},  // refused by the module check
        {"T1 K0 N2",
         {netB0 + "ANPASSUNG_ZUZUG=B0 und AUSSENWANDERUNGSDATEN=K0); so bleiben sie ohne Wirkung"}},
        {"T1 A1 K1 M2 N2 P1",
         {"ZIELWERTE=P1 ohne Binnenwanderung (BINNENWANDERUNG=I0)",
          netB0 + "ANPASSUNG_ZUZUG=B0, AUSSENWANDERUNGSDATEN=K1 und ANPASSUNG_WEGZUG=A1); so bleiben sie ohne Wirkung"}},
        {"T1 B1 K2 N2", {}},
        {"T1 K1 N2", {}},  // refused by the module check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        switches(c.codes);
        const std::string before = protocol();
        // The counter runs on over the cases, so only the difference belongs to this one.
        const int warnings = messageCount(MSG_WARNING);
        EXPECT_NO_THROW(warnUnusedModules());
        const std::string added = protocol().substr(before.size());
        EXPECT_EQ(messageCount(MSG_WARNING) - warnings, static_cast<int>(c.warnings.size())) << added;
        for (const std::string& w : c.warnings) EXPECT_NE(added.find(w), std::string::npos) << added;
    }
}

TEST_F(TinyModel, StartPeriodReadsThePopulationAndWritesItsTotal) {
    run();
    EXPECT_EQ(isSparse(), 0);
    // The areas contribute 120, 18 and 4, which is the 142 of the protocol line. That line is
    // dated to the end of 2019, the moment before the first period starts.
    EXPECT_EQ(sumNXXF4(C.BGEM), 12 * 10 + 3 * 6 + 4);
    // Area, group and sex are one-based in the file and zero-based here, while age counts from 0
    // in both: 207;2;2;1 becomes 2, 1, 1, 1.
    EXPECT_EQ(getNXXF4(C.BGEM, 2, 1, 1, 1), 4);
    EXPECT_NE(protocol().find("31.12.2019 24:00 ist 142"), std::string::npos);
    EXPECT_FALSE(kernel.gkzFormat.empty());
    EXPECT_FALSE(kernel.agFormat.empty());
    EXPECT_TRUE(static_cast<bool>(kernel.numberFormatter));
    // No flow output is requested here, so the start period must leave the file pointer null.
    EXPECT_EQ(kernel.gstrom, nullptr);
}

TEST_F(TinyModel, MonteCarloRoundsTheStartPopulationWithCarry) {
    // Replaces the default population by three cells of 0.4 in area 101, 1.2 persons in all.
    write("gem2019.csv", "2019;101;1;1;0;0.4\n2019;101;1;1;1;0.4\n2019;101;1;1;2;0.4\n");
    C.monteCarloSeed = 7;
    C.randomLimit = 100;
    // The option repeats the seed stored in C. If the two differ, the run reports it and keeps its
    // seed, as the next test shows.
    setOption("$MONTE_CARLO", 7);
    run();
    // Whole persons; the carry starts at random, so 1.2 becomes 1 or 2.
    double total = 0;
    // Rounding cell by cell without a carry would turn each 0.4 into 0 and lose everyone. With it
    // the cells stay whole and the total stays next to 1.2.
    for (int x = 0; x < 3; ++x) {
        const double v = getNXXF4(C.BGEM, 0, 0, 0, x);
        EXPECT_TRUE(v == 0 || v == 1) << x;
        total += v;
    }
    EXPECT_TRUE(total == 1 || total == 2) << total;
    EXPECT_NE(protocol().find("3 nicht ganzzahlige Werte in der Anfangsbevölkerung 2019 gerundet"), std::string::npos);
}

TEST_F(TinyModel, MonteCarloSettingsChangedAfterTheEngineAreKept) {
    C.monteCarloSeed = 0;
    // The option now says 5 while the engine is built with seed 0. The late change is reported and
    // C keeps 0, so the model still names the seed in use.
    setOption("$MONTE_CARLO", 5);  // as a "#!" line of an input would
    run();
    EXPECT_EQ(C.monteCarloSeed, 0);
    EXPECT_NE(protocol().find("the run keeps seed 0"), std::string::npos);
}

TEST_F(TinyModel, AreaBoundsDeriveTheTarget) {
    switches("T1 I1 P1 M1");
    // Each of the three areas gets 50 under both codes in the second field, so the total is fixed
    // at 3 x 50 = 150. It is derived from these lines, and no eckreg file has to be written for
    // it.
    write("eckgem.csv", "2020;1;101..207;50\n2020;2;101..207;50\n");
    run();
    // An assertion rather than an expectation, since the next line would index an empty matrix.
    ASSERT_EQ(C.BR21.size(), 1u);
    EXPECT_EQ(C.BR21[0][0][0], 150);
    EXPECT_NE(protocol().find("eckreg wird nicht benötigt"), std::string::npos);
    EXPECT_EQ(C.BR21E[0][0], 50);   // type 1: area 101
    EXPECT_EQ(C.BR21E[1][1], 100);  // type 2: areas 205 and 207
}

TEST_F(TinyModel, NegativeTypeBoundIsCorrected) {
    switches("T1 I1 P2");
    // The second field selects the bound: 1 is the lower one, stored at index 0, and 2 is the
    // upper one, stored at index 1. The third field is the internal type, here 2 and so index 1.
    write("ecktyp.csv", "2020;1;2;-5\n2020;2;2;30\n");
    run();
    // Only the negative lower bound is raised to 0; the upper bound of 30 stays as read.
    EXPECT_EQ(C.BR21E[0][1], 0);
    EXPECT_EQ(C.BR21E[1][1], 30);
    EXPECT_NE(protocol().find("Binnentyp 2: negative Untergrenze -5 auf Null korrigiert"), std::string::npos);
}

TEST_F(TinyModel, InstitutionalPopulationAboveThePopulationIsReported) {
    switches("T1 R1");
    // Area 207 has 4 persons in this cell but 12 in institutions; the 3 in area 101 fit within its
    // 10.
    write("dsga2019.csv", "2019;207;2;2;1;12\n2019;101;1;1;0;3\n");
    run();
    // The excess is reported but not cut: 12 + 3 = 15 stays in the matrix.
    EXPECT_EQ(sumNXXF4(C.BG40DSG), 15);
    const std::string p = protocol();
    // The figures are population, institutional population and their difference, 4 - 12 = -8. The
    // area is given by its zero-based index, while group and sex are one-based as in the input.
    EXPECT_NE(p.find("4 12 -8: Gebiet 2 (207 Sued), BG 2, GG 2, AG 1"), std::string::npos);
    EXPECT_NE(p.find("1 Zellen mit Anstaltsbevölkerung über dem Bestand"), std::string::npos);
}

TEST_F(TinyModel, InstitutionalQuotasAreWholeInAMonteCarloRun) {
    switches("T1 R2");
    C.monteCarloSeed = 3;
    setOption("$MONTE_CARLO", 3);
    // A quarter of 10 persons is 2.5 per cell, so every one of the 12 cells has to be rounded.
    write("dsgr2019.csv", "2019;101;1..2;1..2;0..2;0.25\n");
    run();
    double total = 0;
    forEachNXXF4(C.BG40DSG, [&](int, int, int, int, double& v) {
        // Each cell must be whole, yet the total must not drift: rounding each 2.5 down would give
        // 24, rounding up 36.
        EXPECT_EQ(v, std::floor(v));
        total += v;
    });
    EXPECT_EQ(total, 30);  // 12 cells x 10 x 0.25 = 30
}

TEST_F(TinyModel, SizesBeyondTheKeyFieldsAreAnError) {
    C.NGG = 17;
    // Table set-up and engine stay outside the throw check, so the exception has to come from
    // RKINI itself.
    fnInitTable();
    MonteCarlo engine(0, 100);
    EXPECT_THROW(RKINI(&kernel, engine), std::runtime_error);
    EXPECT_NE(protocol().find("NGG = 17: at most 16 sex groups"), std::string::npos);
}

// Descriptors of this process open on path.
int openDescriptors(const fs::path& path) {
    int n = 0;
    // The links in this directory show resolved absolute paths, so the caller must pass a
    // canonical path or nothing will match.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        // With an error code an unreadable link, such as a descriptor closed in the meantime,
        // yields an empty path that does not match, instead of an exception that ends the test.
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == path) ++n;
    }
    return n;
}

// A run that fails after the start period opened the flow file keeps no
// descriptor of it.
TEST_F(TinyModel, FailedRunClosesTheFlowFile) {
    switches("T1 I1");
    // Together with I1 this makes the start period open the flow file, which the test needs before
    // the failure happens.
    C.AUSGABE_BINNEN_MATRIX = 2;
    // Only the directory is resolved, because the file does not exist yet and canonical() throws
    // for a missing path.
    const fs::path flows = fs::canonical(dir / "run") / "gstrom.csv";
    // The failure comes back as return value 1, not as an exception, after the start period has
    // finished its work.
    EXPECT_EQ(RKPRO(&kernel), 1);  // no fertility table "fruc2020.csv"
    EXPECT_NE(protocol().find("fruc2020.csv"), std::string::npos) << protocol();
    // Without this the last two checks would also pass for a run that stopped before it opened
    // anything.
    ASSERT_TRUE(fs::exists(flows)) << "the run stopped before the flow file was opened";
    EXPECT_EQ(kernel.gstrom, nullptr);
    EXPECT_EQ(openDescriptors(flows), 0);
}

TEST(PeriodLabels, MonthsPerPeriod) {
    // This test has no fixture, so it resets the global model itself, before and after.
    resetModellForTest();
    C.STARTJAHR = 2020;
    // The period number counts on by one from the start year whatever its length. With 6 months,
    // 2023 is 3 periods after 2020: one full year and one half more, so 202102. With 3 months,
    // 2024 is 4 periods on and gives 202101. Periods before the start must round down, so 2019 is
    // the last part of 2019 and not part of 2020. With 12 months the label is the plain year.
    struct Case {
        int months, period, label;
    } cases[] = {
        {6, 2019, 201902}, {6, 2020, 202001}, {6, 2021, 202002}, {6, 2022, 202101}, {6, 2023, 202102},
        {3, 2019, 201904}, {3, 2020, 202001}, {3, 2023, 202004}, {3, 2024, 202101}, {12, 2023, 2023},
    };
    for (const auto& c : cases) {
        C.monate = c.months;
        EXPECT_EQ(labelJahresabschnitt(c.period), c.label) << c.months << " " << c.period;
    }
    EXPECT_EQ(stichtagText(2024), "31.12.2024 24:00");
    resetModellForTest();
}

TEST_F(TinyModel, PopulationTotalLine) {
    struct Case {
        int months;
        double sum;
        const char* line;
    } cases[] = {
        {12, 1234.0, "Summe der Bevölkerung am Stichtag 31.12.2020 24:00 ist 1234<br>"},
        {12, 1234.5, "Summe der Bevölkerung am Stichtag 31.12.2020 24:00 ist 1234.50<br>"},
        {6, 1234.0, "Summe der Bevölkerung am Ende des Jahresabschnitts 2020 ist 1234<br>"},
    };
    // Whole totals are printed without decimals and others with two. The break at the end of each
    // expected text keeps 1234 from matching 1234.50. Periods shorter than a year are named by
    // their label instead of a date.
    for (const auto& c : cases) {
        C.monate = c.months;
        protBevSumme(2020, c.sum);
        EXPECT_NE(protocol().find(c.line), std::string::npos) << c.line;
    }
}

}  // namespace
