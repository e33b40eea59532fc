// The period step: its arrays, the order of its steps and the year end.
#include "kernel/rkpag.h"

#include "kernel/areaweights.h"
#include "kernel/births.h"
#include "kernel/deaths.h"
#include "kernel/extout.h"
#include "kernel/groupchange.h"
#include "kernel/innenwanderung.h"
#include "kernel/montecarlo.h"
#include "kernel/outputtasks.h"
#include "kernel/periodend.h"
#include "kernel/ratecheck.h"
#include "kernel/rkebb.h"
#include "kernel/rkirw.h"
#include "kernel/rkstrom.h"
#include "kernel/startpop.h"
#include "kernel/supplydemand.h"
#include "base/parallel.h"
#include "data/fnreadtyped.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

const char kBG41[] = "BG41\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4WA[] = "DG4WA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4ZA[] = "DG4ZA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4OB[] = "DG4OB\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4WB[] = "DG4WB\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4OI[] = "DG4OI\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4II[] = "DG4II\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4ZB[] = "DG4ZB\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kGG1ATTR[] = "GG1ATTR\0C.NGZ\0";
const char kDG4OBN[] = "DG4OBN\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4IBN[] = "DG4IBN\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4IAN[] = "DG4IAN\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4IBR[] = "DG4IBR\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4OBR[] = "DG4OBR\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG4OAR[] = "DG4OAR\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
const char kDG1IBN[] = "DG1IBN_\0C.NGZ\0";
const char kDG1OBR[] = "DG1OBR_\0C.NGZ\0";
constexpr int kAttr = 22;  // input table "attr%d"

// The arrays of one period; all are released when the step returns.
struct PeriodStep {
    PeriodStep(MonteCarlo& engine, Vorcor* owner) : mc(engine), kernel(owner) {}

    MonteCarlo& mc;
    Vorcor* kernel;  // owner of the flow file (written by the migration stages)

    GeburtenTabelle DG3G;
    NXXF4 DG4S, DG4WBGv, DG4WBGn;
    NXXF4 DG4WA, DG4OBN, DG4IBN, DG4IAN, DG4IBR, DG4OBR, DG4OAR, DG4ZA;
    NXXF4 DG4OB, DG4WB, DG4OI, DG4II, DG4ZB;
    TypeOutMoves outMoves_{DG4OB, DG4WB};  // module I: in DG4OB, or straight in DG4WB
    NXXF4 BG41;
    TypMitglieder areasTYB;  // module I
    NMX4 DR3OB, DR3ZB;       // module I
    NMX1<double> GG1ATTR;    // module V
    NMX1<double> DG1IBN_, DG1OBR_;  // modules D, E
    // New-building and demolition inputs (modules I with D, E).
    NMX1<double> DR0IN_, DG1IN, DG1OR;
    NMX4 DR3IN, QR3ZN, DR3OR, QR3ZAR;
    NMX2 QR1ZAN, QR1ZAR;
    BuildingCarries carries_;  // Monte-Carlo rounding of the moves of modules D, E

    // The fifteen movement matrices of the year end, in order, with their signs.
    BewListe movements() {
        return {{{-1, &DG4S},   {-1, &DG4WA},  {-1, &DG4OBN}, {-1, &DG4WB},  {-1, &DG4OI},
                 {-1, &DG4OBR}, {-1, &DG4OAR}, {+1, &DG4IBR}, {+1, &DG4ZA},  {+1, &DG4IBN},
                 {+1, &DG4IAN}, {+1, &DG4ZB},  {+1, &DG4II},  {-1, &DG4WBGv}, {+1, &DG4WBGn}}};
    }

    void run() {
        protHeading(3, "@rk1pag_G;", "@rk1pag_Gebiet;");
        buildStartPopulation();
        naturalChange();
        if (methodeT() != 0) migration();
        yearEnd();
    }

    // Births (added into C.BG40 at age 0 by the step), deaths, group change.
    void naturalChange() {
        calcGeburten(DG3G, mc);
        calcSterbefaelle(DG4S, mc);
        calcBGWechsel(DG4WBGv, DG4WBGn, mc);
    }

    // Migration across the border and, with module I, within the region
    // (new building and demolition come with their modules).
    void migration() {
        // The movement matrices take their storage beside the reads and sums
        // below, which use none of them: their first touches and zero fills
        // keep another core busy while the tables are read on this thread
        // (whose heap keeps the tables' memory from period to period). Sparse
        // storages may report their extents: then all on this thread.
        const auto reads = [&] {
            if (methodeV() != 0) {
                dimNMX1(GG1ATTR, static_cast<std::size_t>(C.NGZ), 0.0, kGG1ATTR);
                fnRead1(kAttr, GG1ATTR, WT_UNKNOWN, 2);
            }
            sumByType(DG4S);
            if (methodeI() != 0) flowRates();
        };
        const auto matrices = [&] {
            migrationMatrices();
            if (methodeI() != 0) internalMatrices();
        };
        if (isSparse()) {
            reads();
            matrices();
        } else {
            runBeside(matrices, reads);
        }
        TypeSums sums(C.BG40, &C.BR30);  // of sumByType; C.BG40 unchanged until runBausteinP
        const std::uint64_t outData = RK::IRW(DG4WBGv, DG4WBGn, DG4S, DG4WA, DG4ZA, &sums);
        const bool building = methodeD() != 0 || methodeE() != 0;
        if (building) {
            // The moves of every area first: the out-migration base of the
            // supply and demand needs the demolition moves across the border.
            buildingMovesPerArea();
            supplyAndDemand(DG4WA, DG4OAR, DG4OBN, mc, -carries_.newInternal);
        }
        protAussenZuzug();
        if (!building || methodeP() == 0) calcBR4QWA(DG4WA, DG4OAR, mc, &sums);
        checkSummeRaten();
        if (methodeI() != 0) {
            runBausteinP(DG4WA, DG4OBN, DG4OBR, &sums);
            typeOutflows(DR3OB, DR3ZB, outMoves_, mc);
        }
        if (outData != 0) protNXXF4(abewLevel(), DG4WA, WT_NUMBER);
        if (methodeI() != 0) {
            internalMigration();
        } else if (!C.DR4ZA.empty() && methodeK() < 6 && DG4ZA.storage) {
            inMigrantsByCapacity(DG4S, DG4WA, DG4ZA);
        }
        if (monteCarloRun()) wholeInMoves();
        writeAussenGebiete(*kernel, {DG4WA, DG4ZA, DG4ZB, DG4OI, DG4II, DG4IAN, DG4OAR, QR1ZAN, QR1ZAR});
        if (methodeI() == 0) return;
        for (NXXF4* m : {&DG4OB, &DG4WB, &DG4ZB, &DG4OI, &DG4II}) protNXXF4(abewLevel(), *m, WT_NUMBER);
        releaseNMX(DR3ZB);
        releaseNMX(DR3OB);
        TypMitglieder().swap(areasTYB);
        releaseNMX(GG1ATTR);
    }

    // A Monte-Carlo run keeps whole persons: the in-migrants' shares, and
    // after the balancing (module P 1, on expected values) the balanced moves
    // and in-flows from other types, are rounded with their remainders
    // carried, so every total stays within 1. The moves
    // between areas of a type start alike at both ends (the out-moves, held
    // negative, at the negated start): out and in book the same total.
    void wholeInMoves() {
        const double za = mc.roundingStart();
        if (DG4ZA.storage) roundCarryNXXF4(DG4ZA, za);
        if (!isMethodeP(1)) return;
        const double zb = mc.roundingStart(), pairs = mc.roundingStart();
        if (DG4ZB.storage) roundCarryNXXF4(DG4ZB, zb);
        if (DG4OI.storage) roundCarryNXXF4(DG4OI, -pairs);  // held negative
        if (DG4II.storage) roundCarryNXXF4(DG4II, pairs);
    }

    // DG4WA; module D: DG4OBN, DG4IBN, DG4IAN; module E: DG4IBR, DG4OBR,
    // DG4OAR; module K or M 2: DG4ZA.
    void migrationMatrices() {
        std::vector<NXXF4Dim> matrices = {{&DG4WA, kDG4WA}};
        if (methodeD() != 0) {
            matrices.insert(matrices.end(), {{&DG4OBN, kDG4OBN}, {&DG4IBN, kDG4IBN}, {&DG4IAN, kDG4IAN}});
            dimNMX1(DG1IBN_, static_cast<std::size_t>(C.NGZ), 0.0, kDG1IBN);
        }
        if (methodeE() != 0) {
            matrices.insert(matrices.end(), {{&DG4IBR, kDG4IBR}, {&DG4OBR, kDG4OBR}, {&DG4OAR, kDG4OAR}});
            dimNMX1(DG1OBR_, static_cast<std::size_t>(C.NGZ), 0.0, kDG1OBR);
        }
        if (methodeK() != 0 || isMethodeM(2)) matrices.push_back({&DG4ZA, kDG4ZA});
        dimNXXF4Each(matrices, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0);
    }

    void buildingMovesPerArea() {
        BuildingMoves in{&DG1IN, &QR3ZN, &QR1ZAN, &DG1OR, &QR3ZAR, &QR1ZAR};
        BuildingMatrices out{&DG4IAN, &DG4IBN, &DG1IBN_, &DG4OAR, &DG4OBR, &DG1OBR_};
        if (monteCarloRun()) carries_ = drawBuildingCarries(mc);
        distributeBuildingMoves(in, out, carries_);
    }

    // The internal migration type by type and the flow records between types.
    void internalMigration() {
        protNXXF4(abewLevel(), DG4OB, WT_NUMBER);
        if (methodeD() != 0) {
            protNXXF4(abewLevel(), DG4OBN, WT_NUMBER);
            protNXXF4(abewLevel(), DG4IBN, WT_NUMBER);
            protNMX1(2, DG1IBN_, WT_NUMBER, "@DG4IBN;");
            protNXXF4(abewLevel(), DG4IAN, WT_NUMBER);
        }
        if (methodeE() != 0) {
            protNXXF4(abewLevel(), DG4OBR, WT_NUMBER);
            protNMX1(2, DG1OBR_, WT_NUMBER, "@DG4OBR;");
            protNXXF4(abewLevel(), DG4OAR, WT_NUMBER);
        }
        InnenMatrizen m;
        m.DG4S = &DG4S;
        m.DG4WA = &DG4WA;
        m.outMoves = &outMoves_;
        m.DG4OBN = &DG4OBN;
        m.DG4IAN = &DG4IAN;
        m.DG4IBN = &DG4IBN;
        m.DG4OAR = &DG4OAR;
        m.DR3ZB = &DR3ZB;
        m.GG1ATTR = &GG1ATTR;
        m.DG4WB = &DG4WB;
        m.DG4ZB = &DG4ZB;
        m.DG4IBR = &DG4IBR;
        m.DG4ZA = &DG4ZA;
        m.DG4OI = &DG4OI;
        m.DG4II = &DG4II;
        innenwanderungTYB(mc, kernel, areasTYB, m);
        if (methodeE() != 0) {
            weightDG4IBR(DG4IBR);
            // Whole persons, their total kept.
            if (monteCarloRun()) roundCarryNXXF4(DG4IBR, carries_.demolitionInternal);
        }
        if (C.AUSGABE_BINNEN_MATRIX > 1) writeStromZwischenTypen(kernel, areasTYB, m);
    }

    // Module I: the areas of every internal type, the flow rates between
    // types and the stayer rates.
    void flowRates() {
        areasTYB = gebieteNachTYB();
        loadDR4FB();
        stayerRates();
        if (methodeD() != 0) RKEBB(DR0IN_, DR3IN, DG1IN, QR1ZAN, QR3ZN);
        if (methodeE() != 0) RKREA(DR3OR, DG1OR, QR1ZAR, QR3ZAR);
    }

    // Without DG4OB when its moves go straight into DG4WB.
    void internalMatrices() {
        std::vector<NXXF4Dim> matrices = {{&DG4WB, kDG4WB}, {&DG4OI, kDG4OI}, {&DG4II, kDG4II}, {&DG4ZB, kDG4ZB}};
        if (NXXF4* own = outMoves_.own()) matrices.insert(matrices.begin(), {own, kDG4OB});
        dimNXXF4Each(matrices, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0);
    }

    void yearEnd() {
        BG41 = C.BG40;
        BG41.desc = kBG41;
        BewListe list = movements();
        const BewSums sums = addBewegungen(BG41, list.data(), kBewCount, bewSumsWanted());
        checkFiniteGEM(BG41);
        checkZielwerte(BG41);
        if (C.BG40DSG.storage) protNXXF4(3, BG41, 1);
        repairNegativeCells();
        if (C.STRunden != 0) roundBewegungen(DG3G, list.data(), kBewCount);
        runAusgabeTasks(DG3G, list.data(), kBewCount, BG41, sums);
        aggregateBGEM(BG41);
        for (BewMatrix& m : list)
            if (m.present()) clearNXXF4(*m.matrix);
        clearNXXF4(DG4OB);
    }

    void repairNegativeCells() {
        if (!monteCarloRun()) {
            if (optionInt("$KEEP_NEG_GEM", 0) == 0) checkNegativeGEM(BG41, true);
            return;
        }
        checkNegativeGEM(BG41, false);
        combZombies(BG41);
    }
};

}  // namespace

namespace RK {

void PAG(MonteCarlo& mc, Vorcor* kernel) {
    TraceScope trace("RKPAG");
    PeriodStep step(mc, kernel);
    step.run();
    clearNXXF4(step.BG41);  // the storage C.BG40 names, until the period arrays are reset
}

}  // namespace RK
