// Per-period initialisation of the forecast and the start-period set-up.
#include "kernel/rkini.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "base/os.h"
#include "base/statistics.h"
#include "data/fnopen.h"
#include "data/fnread.h"
#include "data/fnreadtyped.h"
#include "data/fntable.h"
#include "data/fnwrite.h"
#include "data/reftyp.h"
#include "kernel/aggregate.h"
#include "kernel/modulecheck.h"
#include "kernel/montecarlo.h"
#include "kernel/protparam.h"
#include "kernel/rkirw.h"
#include "kernel/rkpro.h"
#include "kernel/vorcor.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/constants.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Prepares one forecast period: it loads the reference data, checks the combination of switches,
// and derives the institutional population, the bounds and the target totals from the input
// tables. RKINI sets the order, and much of it matters. In the first period the start population
// must be in C.BGEM before ages and institutional people are worked out, and those people must be
// known before they are taken off bounds and targets. The results stay in the shared state C.
// Infinity marks an undefined value, such as a missing upper bound, and passes through sums and
// subtractions unchanged.
constexpr double kUndef = std::numeric_limits<double>::infinity();
const char kQG40DSG[] = "C.QG40DSG\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kBTYP[] = "C.BTYP\0" "2\0" "C.NTYB\0";

std::string fileName(int id) {
    char name[FN_NAME_SIZE];
    // The returned std::string copies the name before the local buffer goes out of scope.
    return fnCsvName(name, id);
}

double rowSum(const Vec1& row) {
    // One infinite bound makes the whole sum infinite. Callers rely on this to see that a total
    // upper limit does not exist.
    double s = 0;
    for (double v : row) s += v;
    return s;
}

void protBoundSums(const NMX2& bounds) {
    protLine(2, "@sum; @lowerLimit; %s, @sum; @upperLimit; %s", csvFormatDouble(1, rowSum(bounds[0])),
             csvFormatDouble(1, rowSum(bounds[1])));
}

// An undefined lower bound means none: stored as 0, with a hint.
void undefinedLowerBoundsToZero(Vec1& lower, const char* table) {
    int n = 0;
    for (double& v : lower)
        if (std::isinf(v) && v > 0) {
            v = 0;
            ++n;
        }
    if (n) message(MSG_HINT, "%s: %d undefined lower bounds taken as no lower bound (0)", table, n);
}

// Subtracts the institutional population of each area from row k of bounds,
// indexed by area (byType false) or by the area's TYB.
void subtractInstitutional(Vec2& bounds, bool byType) {
    // Both rows lose the same people, so bounds of 1000 and 1200 with 50 institutional residents
    // become 950 and 1150. An infinite bound stays infinite, and a small lower bound can fall
    // below zero.
    for (int k = 0; k < 2; ++k)
        forEachNXXF4(C.BG40DSG, [&](int a, int, int, int, double& x) {
            const int i = byType ? C.reftypSaetze[static_cast<std::size_t>(gemRef(a))].TYB : a;
            bounds[k][static_cast<std::size_t>(i)] -= x;
        });
}

// The start period runs only with key fields that hold the model's sizes.
void checkKeyFields() {
    if (C.NBG > kNXXF4MaxBG) message(MSG_ERROR, "NBG = %d: at most %d population groups", C.NBG, kNXXF4MaxBG);
    if (C.NGG > kNXXF4MaxGG) message(MSG_ERROR, "NGG = %d: at most %d sex groups", C.NGG, kNXXF4MaxGG);
    if (C.NAG > kNXXF4MaxAG) message(MSG_ERROR, "NAG = %d: at most %d age groups", C.NAG, kNXXF4MaxAG);
}

// The Monte-Carlo settings stay those the engine was built with.
void keepMonteCarloSettings() {
    const int seed = truncToInt(optionDouble("$MONTE_CARLO", 0));
    bool changed = seed != C.monteCarloSeed;
    // The other two settings matter here just when a seed is set and agrees. A difference leads to
    // a warning, and the values in C stay as they are.
    if (seed != 0 && !changed)
        changed = optionInt("$ZOMBIE", 0) != C.zombieFlag || optionInt("$RANDOMLIMIT", 100) != C.randomLimit;
    if (changed)
        message(MSG_WARNING,
                "$MONTE_CARLO, $ZOMBIE or $RANDOMLIMIT changed after the run began; the run keeps seed %d, "
                "zombies %d, threshold %d",
                C.monteCarloSeed, C.zombieFlag, C.randomLimit);
}

void startPeriodSetUp(Vorcor* kernel, MonteCarlo& mc) {
    // The start population belongs to the year before the first forecast year.
    const int y = C.JAHR - 1;
    checkKeyFields();
    // This has to precede the steps below: it fills C.BGEM and, with a cut unit, also sets C.NGZ.
    readStartPopulation();
    C.NAGG = diffGCount();
    writeGAGG(y, C.BGEM);
    if (C.PYRAMIDE != 0) writePYR(y, C.BGEM);
    else fnRemove(48);
    fnRemove(44);
    if (methodeE() != 0) fnRemove(45);
    fnRemove(42);
    if (methodeD() != 0) fnRemove(43);

    double t = 0, z = 0;
    int n = 0;
    forEachNXXF4(C.BGEM, [&](int, int, int, int, double& x) {
        t += x;
        // Negative cells are counted and summed for the warning but keep their values, so they
        // also lower the total t.
        if (x < 0) {
            ++n;
            z += x;
        }
    });
    if (n > 0) message(MSG_WARNING, "@rk1ini_fmt2000;", n, z, y);

    keepMonteCarloSettings();
    if (monteCarloRun()) {
        if (methodeA() || methodeB() || methodeC() || methodeG() || methodeM() || methodeN() || methodeP() ||
            methodeS() || isMethodeR(1))
            message(MSG_WARNING, "Bitte meiden Sie Bausteine A, B, C, G, M, N, P, R1, S bei ganzahliger "
                                 "Monte-Carlo Simulation (siehe Handbuch)");
        // One carry runs through the whole array, so the rounding of one cell depends on the cells
        // before it. Cells that are already whole bypass it and leave the carry alone.
        double carry = mc.roundingStart(), u = 0;
        int m = 0;
        forEachNXXF4(C.BGEM, [&](int, int, int, int, double& x) {
            if (x != std::floor(x)) {
                ++m;
                x = roundCarry(carry, x);
            }
            u += x;
        });
        if (m > 0) {
            // The message still needs the total before rounding, so t takes over the rounded total
            // u afterwards.
            message(MSG_WARNING, "@rk1ini_fmt2100;", m, y, t);
            t = u;
        }
    }
    protBevSumme(y, t);
    // The last entry is taken as the largest key, which presumes a list in ascending order. It
    // must be set before openGstrom, which derives the key's number format from C.gkzMax.
    if (C.cutUnit > 1 && !C.gemGKZListe.empty()) C.gkzMax = C.gemGKZListe.back();
    openGstrom(kernel);
}

void protAverageAge() {
    if (!protLevel(2)) return;
    const char* title = DD::getKey("averageAge");
    std::FILE* f = protTabOpen(getProtFile(), title, "AVAG_", 4, 0);
    if (!f) return;
    protTabKopf(f, 4, title, "AVAG_", 3, 2, title, 0);
    protTr(f, true);
    protTh(f, "", true, "GKZ");
    protTh(f, "", true, "BG");
    protTh(f, "", true, "GG");
    protTh(f, "", true, "%s", DD::getKey("sum"));
    protTh(f, "", false, "%s", title);
    protTrEnd(f);
    const bool skipEmpty = C.MATRIX_AUSGABEFORMAT == 1 || C.MATRIX_AUSGABEFORMAT == 2;
    double persons = 0, ages = 0;
    for (int a = 0; a < C.NGZ; ++a)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                double p = 0, s = 0;
                forEachNXXF4AG(isSparse(), C.BGEM, a, b, g, [&](int x, double& v) {
                    p += v;
                    // Half a year is added because people of age x are on average about x + 0.5
                    // years old. With 10 people aged 30 and 30 aged 40 the mean is (305 + 1215) /
                    // 40 = 38.
                    s += (x + 0.5) * v;
                });
                // The overall mean divides these two running totals, so it is weighted by people
                // and is not a mean of the row means.
                persons += p;
                ages += s;
                if (skipEmpty && p == 0) continue;
                protTr(f, false);
                protZelleFmt(f, true, gemGKZ(a), true, "%lld");
                protZelleInt(f, true, b + 1, true);
                protZelleInt(f, true, g + 1, true);
                protZelle(f, 1, false, p, true);
                // A group without people has no mean age; the undefined value avoids a division by
                // zero.
                protZelle(f, 2, false, p == 0 ? kUndef : s / p, false);
                protTrEnd(f);
            }
    protTr(f, false);
    protTh(f, " colspan=3", true, "%s", DD::getKey("overall"));
    protZelle(f, 1, true, persons, persons > 0);
    if (persons > 0) protZelle(f, 2, true, ages / persons, false);
    protTrEnd(f);
    protTabClose(f);
}

void institutionalPopulation(MonteCarlo& mc) {
    if (isMethodeR(1)) {
        dimNXXF4(C.BG40DSG, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, descr::BG40DSG);
        FnReadResult r;
        fnReadSparse4(&r, 20, C.BG40DSG, 1, 3);
        if (monteCarloRun() && r.nonInteger != 0) {
            protPrint(1, "%d nicht ganzzahlige Werte", static_cast<int>(r.nonInteger));
            message(MSG_WARNING, "@rk1ini_fmt2300;");
        }
        Statistics d;
        double t = 0;
        forEachNXXF4(C.BG40DSG, [&](int a, int b, int g, int h, double& x) {
            t += x;
            const double p = getNXXF4(C.BGEM, a, b, g, h);
            // More institutional people than residents in a cell is reported, not corrected: x
            // stays in C.BG40DSG. The statistics collect the excess x - p.
            if (x <= p) return;
            d.add(x - p);
            if (d.count() == 1) protLine(1, "@rk3prf_fmt724;", fileName(1));
            // The first 999 cells are listed in full and the 1000th prints the dots, while the
            // counting goes on for the closing warning.
            if (d.count() < 1000)
                protLine(1, "@rk3prf_fmt725;", p, x, p - x, a, gemGKZ(a),
                         C.reftypSaetze[static_cast<std::size_t>(gemRef(a))].name, b + 1, g + 1, h);
            else if (d.count() == 1000)
                protLine(1, "...");
        });
        if (d.count() > 0)
            message(MSG_WARNING, "@rk3prf_fmt726;", static_cast<int>(d.count()), d.min(), d.max(), d.sum(), d.mean());
        protPrint(1, "@rk3prf_fmt718; = ");
        protLine(1, C.numberFormats.size() > 1 ? C.numberFormats[1].c_str() : "%g", t);
    } else if (isMethodeR(2)) {
        NXXF4 quota;
        dimNXXF4(quota, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kQG40DSG);
        FnReadResult r;
        fnReadSparse4(&r, 21, quota, 2, 3);
        if (monteCarloRun()) message(MSG_WARNING, "@rk1ini_fmt2300;");
        dimNXXF4(C.BG40DSG, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, descr::BG40DSG);
        forEachNXXF4(quota, [](int a, int b, int g, int h, double& q) {
            // A quota of 0.1 on 50 residents gives 5 institutional people.
            setNXXF4(C.BG40DSG, a, b, g, h, getNXXF4(C.BGEM, a, b, g, h) * q);
        });
        // The products are rarely whole, so a Monte-Carlo run rounds them here, before they are
        // printed or taken off bounds and targets.
        if (monteCarloRun()) roundCarryNXXF4(C.BG40DSG, mc.roundingStart());
        protNXXF4(3, C.BG40DSG, 1);
        releaseNXXF4(quota);
    }
}

// Bounds per area (P = 1); the derived target total, undefined unless every
// lower bound equals its upper bound.
double areaBounds() {
    // The rows are preset before reading, so an area that the table does not mention ends up with
    // lower bound 0 and no upper bound.
    dimNMX2(C.BG21E, 2, C.NGZ, kUndef, descr::BG21E);
    fill1(C.BG21E[0], 0.0);
    fnRead2(6, C.BG21E, 4, 2);
    undefinedLowerBoundsToZero(C.BG21E[0], "eckgem");
    int both = 0, lowerOnly = 0, upperOnly = 0, none = 0;
    for (int a = 0; a < C.NGZ; ++a) {
        // A lower bound of exactly 0 counts as none, because the two cannot be told apart after
        // the preset.
        const bool lower = C.BG21E[0][a] != 0, upper = !std::isinf(C.BG21E[1][a]);
        (lower ? (upper ? both : lowerOnly) : (upper ? upperOnly : none)) += 1;
    }
    if (both) protLine(1, "%d Gebiete mit Untergrenze und mit Obergrenze", both);
    if (lowerOnly) protLine(1, "%d Gebiete mit Untergrenze, ohne Obergrenze", lowerOnly);
    if (upperOnly) protLine(1, "%d Gebiete ohne Untergrenze aber mit Obergrenze", upperOnly);
    if (none) protLine(1, "%d Gebiete ohne Untergrenze und ohne Obergrenze", none);
    protBoundSums(C.BG21E);
    const double L = rowSum(C.BG21E[0]), U = rowSum(C.BG21E[1]);
    // The sums are compared, not the pairs; they amount to the same as long as no lower bound
    // exceeds its upper one. Areas fixed at 100 and 200 give the target 300. The sums date from
    // before the subtraction below, since targets() takes the institutional people off by itself
    // and would otherwise do so twice.
    const double target = !std::isinf(U) && L == U ? L : kUndef;
    if (methodeR() != 0) {
        subtractInstitutional(C.BG21E, false);
        protPrint(2, "@rk1ini_fmt1200;");
        protNMX2(2, C.BG21E, 4);
        protBoundSums(C.BG21E);
    }
    for (int a = 0; a < C.NGZ; ++a) {
        const std::size_t t = static_cast<std::size_t>(C.reftypSaetze[static_cast<std::size_t>(gemRef(a))].TYB);
        const double lower = C.BG21E[0][a], upper = C.BG21E[1][a];
        if (!std::isinf(upper) && lower > upper) message(MSG_WARNING, "@rk3c_inp_fmt2300;", gemGKZ(a), lower, upper);
        if (!std::isinf(lower)) C.BR21E[0][t] += lower;
        // A single area without an upper bound leaves its whole type unlimited, and later areas
        // cannot undo that. Upper bounds of 100 and 200 add up to 300.
        if (!std::isinf(C.BR21E[1][t])) C.BR21E[1][t] = std::isinf(upper) ? kUndef : C.BR21E[1][t] + upper;
    }
    return target;
}

// Bounds per internal type (P = 2), kept in types for the target check.
void typeBounds(NMX2& types) {
    dimNMX2(types, 2, C.NTYB, 0.0, kBTYP);
    fill1(types[1], kUndef);
    fnRead2(35, types, 4, 2);
    undefinedLowerBoundsToZero(types[0], "ecktyp");
    for (int t = 0; t < C.NTYB; ++t) {
        // A reference, so the correction of a negative value reaches types and, through the copy
        // below, C.BR21E.
        double& lower = types[0][t];
        const double upper = types[1][t];
        if (lower < 0) {
            message(MSG_WARNING, "Binnentyp %d: negative Untergrenze %.15g auf Null korrigiert", t + 1, lower);
            lower = 0;
        }
        if (lower > upper) message(MSG_WARNING, "@rk3c_inp_fmt2600;", t + 1, lower, upper);
    }
    // The copy comes before the subtraction, so types keeps the bounds that include the
    // institutional people.
    C.BR21E[0] = types[0];
    C.BR21E[1] = types[1];
    if (methodeR() != 0) subtractInstitutional(C.BR21E, true);
}

void checkTargetBounds(const NMX2& types) {
    const NMX2* bounds = isMethodeP(1) ? &C.BG21E : isMethodeP(2) ? &types : nullptr;
    if (!bounds || bounds->size() < 2) return;
    const char* name = isMethodeP(1) ? "ECKGEM" : "ECKTYP";
    const double T = sum3(C.BR21), L = rowSum((*bounds)[0]), U = rowSum((*bounds)[1]);
    protLine(1, "@rk3prf_fmt832;", T, name, csvFormatDouble(1, L), csvFormatDouble(1, U));
    // An infinite upper sum cannot be exceeded, so just the lower side is tested then. A target
    // outside the bounds is a warning and stays in force.
    if (L > T || (!std::isinf(U) && T > U)) message(MSG_WARNING, "@rk3prf_fmt834;", name);
}

void targets(double derived, const NMX2& types) {
    if (!isMethodeM(1) && !isMethodeM(2)) return;
    dimNMX3(C.BR21, nMBG(), nMGG(), nMAG(), 0.0, descr::BR21);
    // The derived total replaces the table under M 1 alone. M 2 reads its table even when the
    // bounds fix the total.
    if (isMethodeM(1) && !std::isinf(derived)) {
        C.BR21[0][0][0] = derived;
        protLine(2, "Zielbevölkerung abgeleitet aus eckgem, eckreg wird nicht benötigt");
        protNMX3(2, C.BR21, 1, DD::getKey("rk2inp_fmt1705"));
    } else {
        fnRead3(7, C.BR21, 0, 1, 2);
        // With bounds by type, both sides still include the institutional people here, so the
        // check has to stay ahead of the subtraction below.
        checkTargetBounds(types);
    }
    if (isMethodeR(1) || isMethodeR(2)) {
        // The index functions map a population cell to its target cell, so several cells may
        // reduce the same target.
        forEachNXXF4(C.BG40DSG, [](int, int b, int g, int h, double& x) { C.BR21[iMBG(b)][iMGG(g)][iMAG(h)] -= x; });
        protNMX3(2, C.BR21, 1, DD::getKey("rk2inp_fmt1700"));
    }
}

}  // namespace

namespace {

// "NEUBAU=D1", "RUECKBAU=E2" or both: the switches of new building and
// demolition that are on.
std::string buildingSwitches() {
    std::vector<std::string> on;
    if (methodeD() != 0) on.push_back(switchText('D'));
    if (methodeE() != 0) on.push_back(switchText('E'));
    return andList(on);
}

std::string needsInternalMigration() {
    return "Neubau und Rückbau bewegen Personen innerhalb der Region und brauchen die Binnenwanderung: " +
           switchText('I', 1) + " setzen (hier " + switchText('I') + ")";
}

}  // namespace

void checkModuleCombination() {
    // The supply and demand of new-building and demolition moves work on the
    // flow rates of internal migration.
    if (isMethodeT(1) && (methodeD() != 0 || methodeE() != 0) && methodeP() != 0 && isMethodeI(0))
        message(MSG_ERROR, "%s mit %s: %s", buildingSwitches(), switchText('P'), needsInternalMigration());
    if (isMethodeT(0)) {
        // The first argument is the condition that must hold, and the two texts spell out the
        // premise and that condition. A change to one has to be made in the other.
        checkModules(!methodeA() && !methodeB() && !methodeC() && !methodeD() && !methodeE() && !methodeI() &&
                         !methodeK() && !methodeM() && !methodeN() && !methodeP() && !methodeV() && C.NTYA == 1,
                     90, "_(T_0)",
                     "_(A_0) && _(B_0) && _(C_0) && _(D_0) && _(E_0) && _(I_0) && _(K_0) && _(M_0) && _(N_0) && "
                     "_(P_0) && _(V_0) && C.NTYA == 1");
    } else if (isMethodeT(1)) {
        // With neither internal migration nor bounds, new building and demolition have to be
        // switched off.
        if (isMethodeI(0) && isMethodeP(0))
            checkModules(isMethodeD(0) && isMethodeE(0), 94, "_(T_1) && _(I_0) && _(P_0)", "_(D_0) && _(E_0)");
        checkModules(!(isMethodeN(0) && isMethodeM(0) && isMethodeA(1)), 96, "_(T_1)", "!(_(N_0) && _(M_0) && _(A_1))");
        checkModules(!(isMethodeN(0) && isMethodeM(0) && isMethodeB(1)), 97, "_(T_1)", "!(_(N_0) && _(M_0) && _(B_1))");
        checkAussenModule();
    }
    const double lo = getd("GPmin"), hi = getd("GPmax");
    if (C.GP < lo || C.GP > hi) message(MSG_WARNING, "@gp; (@gp?;) %g @outside; [%g .. %g]", C.GP, lo, hi);
}

void requireInternalMigration() {
    // This is stricter than checkModuleCombination, which objects to the missing internal
    // migration just under T 1 and with bounds switched on.
    if ((methodeD() != 0 || methodeE() != 0) && isMethodeI(0))
        message(MSG_ERROR, "%s: %s", buildingSwitches(), needsInternalMigration());
}

void warnUnusedModules() {
    if (!isMethodeT(1)) return;
    // The run goes on in this case, but the bounds serve for comparison instead of control.
    if ((isMethodeP(1) || isMethodeP(2)) && isMethodeI(0))
        message(MSG_WARNING,
                "%s ohne Binnenwanderung (%s): die Grenzen %s werden nicht eingehalten, nur mit dem Ergebnis "
                "verglichen; eingehalten werden sie erst mit %s",
                switchText('P'), switchText('I'), isMethodeP(1) ? "je Gebiet aus eckgem.csv" : "je Binnentyp aus ecktyp.csv",
                switchText('I', 1));
    const std::string net = unusedNetTargets();
    if (!net.empty()) message(MSG_WARNING, "%s", net);
}

void readStartPopulation() {
    // The first factor is widened to 64 bits, so the whole product is formed without overflowing
    // int.
    const std::int64_t cells = static_cast<std::int64_t>(C.NAG) * C.NGG * C.NBG * C.NGZ;
    const std::size_t size = static_cast<std::size_t>(8 * cells);
    const int s = optionInt("$SPARSEGEM", 0);
    FnReadResult r;
    // With neither a sparse threshold nor a cut unit the table goes straight into a full array.
    // Otherwise the entries are first collected in a list, because the area count or the degree of
    // filling has to be known before the array is created.
    if (s == 0 && C.cutUnit <= 1) {  // no cut unit set counts as 1
        setSparse(0);
        dimNXXF4(C.BGEM, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, descr::BGEM);
        fnReadSparse4(&r, 1, C.BGEM, 1, 2);
    } else {
        protLine(3, "SPARSEGEM=%d,SIZE=%zu\n", s, size);
        FnSparseEntry* head = nullptr;
        // With a cut unit the number of areas is not known beforehand; -1 is passed, and C.NGZ is
        // taken from the list of keys after reading.
        const int dims[5] = {C.cutUnit <= 1 ? C.NGZ : -1, C.NBG, C.NGG, C.NAG, 1};
        fnReadList4(&r, 1, &head, dims, {"SGEM", "NGZ", "NBG", "NGG", "NAG"}, 1);
        if (C.cutUnit > 1) C.NGZ = static_cast<int>(C.gemGKZListe.size());
        const std::int64_t n = static_cast<std::int64_t>(C.NAG) * C.NGG * C.NBG * C.NGZ;
        const double fill = static_cast<double>(r.count) / static_cast<double>(n > 0 ? n : 1);
        // The threshold is a percentage: at 20, a table filled to 5 percent is stored sparse and
        // one filled to 30 percent full. At 0 the storage is full whatever the filling.
        setSparse(s > 100.0 * fill ? 1 : 0);
        dimNXXF4(C.BGEM, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, descr::BGEM);
        // Entries are added, so several that fall on the same cell sum up instead of replacing one
        // another.
        for (const FnSparseEntry* e = head; e; e = e->next)
            refNXXF4(C.BGEM, e->area, e->bg, unpackGG(e->ggag), unpackAG(e->ggag)) += e->value;
        fnFreeList4(head);
        protNXXF4(3, C.BGEM, 1);
    }
    // The cells are counted again because C.NGZ may have changed while reading.
    const std::int64_t all = static_cast<std::int64_t>(C.NAG) * C.NGG * C.NBG * C.NGZ;
    const double filled = all > 0 ? 100.0 * static_cast<double>(r.count) / static_cast<double>(all) : 100.0;
    protLine(1, "@rk1ini_fmt2200;", fileName(1), static_cast<long long>(r.count),
             strprintf(", %.0f %s", r.sum, DD::getKey("inhabitant")), filled, s, isSparse() ? "sparse" : "full");
    const double q = all > 0 ? r.sum / static_cast<double>(all) : 0.0;
    if (monteCarloRun()) {
        // Whole-person simulation draws a warning if values are not whole or if cells average more
        // than 10 people. The other branch gives the opposite hint for whole values averaging
        // below 5.
        if (r.nonInteger != 0 || q > 10.0) {
            protLine(1, "%d nicht ganzzahlige Werte, %.2f Personen pro Altersgruppe", static_cast<int>(r.nonInteger), q);
            message(MSG_WARNING, "@rk1ini_fmt2300;");
        }
    } else if (r.count != 0 && r.nonInteger == 0 && q < 5.0) {  // no advice for a region without people
        protLine(1, "%d nicht ganzzahlige Werte, %.2f Personen pro Altersgruppe", 0, q);
        message(MSG_HINT, "@rk1ini_fmt2400;");
    }
    if (C.gemAll > 0) fnRemove(38);
    if (C.gemAll > 1) fnWrite4(38, 1.0, C.BGEM, labelJahresabschnitt(C.JAHR - 1));
}

std::FILE* openRunCsv(Vorcor*, const char* name) {
    const std::string path = C.datenVerzeichnis + C.version + "/" + name + ".csv";
    std::FILE* f = os::openTruncated(path);
    // The pointer is returned even if opening failed, so the caller has to test it for null.
    if (!f) message(MSG_ERROR, "open %s %s", visibleText(path), std::strerror(errno));
    if (C.AUSGABE_BINNEN_MATRIX == 5 || C.AUSGABE_BINNEN_MATRIX == 6) protOutputFile((std::string(name) + ".csv").c_str());
    return f;
}

int openGstrom(Vorcor* kernel) {
    kernel->gkzFormat = csvInt64Format(C.gkzMax);
    kernel->tyaFormat = csvIntFormat(C.NTYA);
    kernel->bgFormat = csvIntFormat(C.NBG);
    kernel->ggFormat = csvIntFormat(C.NGG);
    // Ages are numbered from 0, so the largest one to be printed is NAG - 1, while the other
    // groups are numbered from 1.
    kernel->agFormat = csvIntFormat(C.NAG - 1);
    kernel->numberFormatter = curried_gcvt(C.floatFormatSetting);
    // The formats above are set in any case; just the file depends on internal migration and the
    // output level.
    if (!isMethodeI(1) || C.AUSGABE_BINNEN_MATRIX < 2) return 0;
    kernel->gstrom = openRunCsv(kernel, "gstrom");
    kernel->gstromRecords = 0;
    if (!kernel->gstrom) return 0;
    static const char* const columns[] = {"@year;", "@GKZq;", "@GKZz;", "@BG;", "@GG;", "@AG;", "@number;", nullptr};
    csvWriteHeader(kernel->gstrom, "forecast", columns, DD::getKey("gstrom"),
                   (C.datenVerzeichnis + C.version + "/gstrom.csv").c_str());
    return 0;
}

void RKINI(Vorcor* kernel, MonteCarlo& mc) {
    TraceScope trace("RKINI");
    const std::string eva = C.datenVerzeichnis + "EVA.csv";
    // The file is optional: if it is absent, the run goes on without its texts.
    if (!fnInputAbsent(eva)) {  // one there that does not read is an error
        readEvaTexts(eva);
        protLine(1, "Lesen <a href=\"../../EVA.csv\">EVA.csv</a>");  // the data directory, from prot/
    }
    RKREF();
    protRefSizes(C.JAHR);
    checkModuleCombination();
    if (C.JAHR == C.STARTJAHR) startPeriodSetUp(kernel, mc);
    else fnIncNumber(1);
    protAverageAge();
    institutionalPopulation(mc);
    NMX2 types;
    // Undefined unless areaBounds finds a fixed total, so that targets() falls back on reading its
    // table.
    double derived = kUndef;
    if (methodeP() != 0) {
        // Starting from zero matters to areaBounds, which adds the areas' bounds onto these rows,
        // whereas typeBounds replaces them.
        dimNMX2(C.BR21E, 2, C.NTYB, 0.0, descr::BR21E);
        if (C.EPS > 0.001) message(MSG_HINT, "@EPS; %g reduzieren, um Genauigkeit zu erhöhen", C.EPS);
    }
    if (isMethodeP(1)) derived = areaBounds();
    else if (isMethodeP(2)) typeBounds(types);
    targets(derived, types);
    if (methodeP() != 0) {
        protNMX2(2, C.BR21E, 4);
        protLine(2, "@sum; @lowerLimit; %s, @sum; @upperLimit; %s", csvFormatDouble(1, rowSum(C.BR21E[0])),
                 csvFormatDouble(1, rowSum(C.BR21E[1])));
    }
}
