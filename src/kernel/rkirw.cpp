// External migration of one period, step by step.
#include "kernel/rkirw.h"

#include <cstddef>
#include <vector>

#include "base/numfmt.h"
#include "base/parallel.h"
#include "data/fnreadtyped.h"
#include "data/fnwrite.h"
#include "kernel/modulecheck.h"
#include "kernel/rkszw.h"
#include "kernel/sharenorm.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// The numbers name the tables for the fnRead and fnWrite calls below. They are not indices into an
// array here, so their gaps mean nothing to this code.
constexpr int kWegz = 2;
constexpr int kZudq = 4;
constexpr int kSaldvol = 8;
constexpr int kZuvol = 27;
constexpr int kZuvl = 28;
constexpr int kZuvg = 29;
constexpr int kWegvol = 33;
constexpr int kWegv = 34;
constexpr int kWegzug = 44;
constexpr int kReaa = 45;
constexpr int kZuvolo = 51;

// The text of the condition that targetFromNet checks. aussenModuleRefusal reports the same text,
// so a change to the check has to be made here as well.
constexpr char kSameLevels[] =
    "C.DR2ZA.size() == C.BR21WS.size() && C.BR21WS.size() == DR2W.size() && C.DR2ZA[0].size() == "
    "C.BR21WS[0].size() && C.BR21WS[0].size() == DR2W[0].size() && C.DR2ZA[0][0].size() == "
    "C.BR21WS[0][0].size() && C.BR21WS[0][0].size() == DR2W[0][0].size()";

// Each descriptor is the array's name followed by one extent per dimension, every part closed by
// its own NUL. The literal adds one more NUL, which leaves an empty string as the end of the list.
// The order of the extents has to follow the dimNMX call that uses the descriptor: DG5WA has the
// area before the type, DG5ZA the type before the area.
constexpr char kBR4QWA[] = "BR4QWA\0C.NTYQWA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR2WN[] = "DR2W\0NNTYA()\0NNBG()\0NNGG()\0";
constexpr char kDR2WC[] = "DR2W\0NCTYA()\0NCBG()\0NCGG()\0";
constexpr char kDIFSUM[] = "DIFSUM\0NCTYA()\0NCBG()\0NCGG()\0";
constexpr char kFAKTOR[] = "FAKTOR\0NCTYA()\0NCBG()\0NCGG()\0";
constexpr char kDG5WA[] = "DG5WA\0C.NGZ\0C.NTYA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDG5ZA[] = "DG5ZA\0C.NTYA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDG4WA[] = "DG4WA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDG4ZA[] = "DG4ZA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kAgg1[] = "QR3ZA_agg_\0C.NTYA\0";
constexpr char kAgg2[] = "QR3ZA_agg_\0C.NTYA\0C.NBG\0";
constexpr char kAgg3[] = "QR3ZA_agg_\0C.NTYA\0C.NBG\0C.NGG\0";

// The index of a full-detail index in a table of the given extent.
inline int red(std::size_t extent, int i) { return extent == 1 ? 0 : i; }

// Every cell (bg, gg, ag), BG outermost.
template <class F>
void eachCell(const F& f) {
    // The cells come serially and in ascending order. inAdjustCells relies on this, as it prints
    // its heading at cell (0, 0, 0).
    for (int b = 0; b < C.NBG; ++b)
        for (int g = 0; g < C.NGG; ++g)
            for (int x = 0; x < C.NAG; ++x) f(b, g, x);
}

// The sum over the first index of a [type][BG][GG][AG] array at one cell;
// 0 for an empty array.
double typeSum(const Vec4& v, int b, int g, int x) {
    double s = 0;
    for (const Vec3& t : v) s += t[b][g][x];
    return s;
}

// Existing storage is kept with its contents, so callers that add to the array go on from what it
// already holds.
void ensureNXXF4(NXXF4& a, const char* desc) {
    if (!a.storage) dimNXXF4(a, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, desc);
}

// One object computes one period. Out-migration is held as negative numbers and in-migration as
// positive ones, so balances are plain sums and a scaling factor below 0 means that the target
// lies on the wrong side. The results go into the global model C and into the arrays of the
// caller, which the object only refers to and which must outlive it.
class Aussenwanderung {
public:
    Aussenwanderung(NXXF4& v, NXXF4& n, NXXF4& s, NXXF4& wa, NXXF4& za, TypeSums* sums)
        : DG4WBGv_(v), DG4WBGn_(n), DG4S_(s), DG4WA_(wa), DG4ZA_(za), sums_(sums) {}

    // The order of the steps carries the data. The out-migration comes first because the
    // in-migration adjustment needs C.DR3WA. The in-migration comes before the out-migration
    // adjustment because that one needs C.DR3ZAQ. The net targets in C.BR21WS are read before
    // either adjustment uses them. Returns the count of the out-migration read.
    std::uint64_t run() {
        TraceScope trace("RKIRW");
        protHeading(4, "@DR4WA;", "@DR4WA;");
        if (!isMethodeC(6)) {
            startPopulation();
            outRates();
            outMigration();
            // This step scales C.DR4WA and so has to run before outPerSourceType, which sums it
            // over the external types.
            if (methodeC() >= 1 && methodeC() <= 5) outTargets();
            outPerSourceType();
        } else {
            outPerArea();
        }
        inMigration();
        if (methodeN() != 0) {
            dimNMX3(C.BR21WS, nNTYA(), nNBG(), nNGG(), 0.0, descr::BR21WS);
            fnRead3(kSaldvol, C.BR21WS, 0, WT_NUMBER, 2);
        }
        // With B 0 the in-migration stays as it is and the out-migration alone takes up the
        // difference to the target.
        if (isMethodeA(1) && isMethodeB(0)) {
            if (!isMethodeM(2))
                outAdjustTotal();
            else
                outAdjustCells();
        }
        // The counterpart with A 0: the out-migration stays and the in-migration takes up the
        // difference. With A 1 and B 1 neither of the two runs and the joint adjustment below
        // takes over.
        if (isMethodeA(0)) inAdjust();
        printInMigration();
        if (jointAdjustment()) RKSZW();
        if (isMethodeK(0) && ((isMethodeA(0) && isMethodeB(1) && isMethodeM(1)) || (isMethodeB(1) && methodeN() != 0)))
            message(MSG_WARNING, "zur Anpassung Zuzug Zielwert Zuzug (K1) notwendig");
        if ((!isMethodeK(0) && !isMethodeK(6)) || (isMethodeB(1) && isMethodeM(2))) RK::ALL();
        outputs();
        // DR2W_ is filled by outRates or outTargets and last read in targetFromNet, so it can go
        // only here.
        releaseNMX(DR2W_);
        return count_;
    }

private:
    // Of the five arrays of the caller, DG4WBGv_, DG4WBGn_ and DG4S_ are only read, and only if
    // they have storage. DG4WA_ and DG4ZA_ are written in the per-area variants C 6 and K 6, which
    // create their storage if needed.
    NXXF4& DG4WBGv_;
    NXXF4& DG4WBGn_;
    NXXF4& DG4S_;
    NXXF4& DG4WA_;
    NXXF4& DG4ZA_;
    // May be null. The population by type is then summed from the areas here and not handed on.
    TypeSums* sums_;
    // The type of each area for the out-migration, as a 0-based index. A negative value marks an
    // area without a type, which has to be skipped before indexing.
    std::vector<int> tyqwa_ = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    std::vector<int> tyzza_ = areaTypes(&ReftypSatz::TYZZA, C.NTYZZA);
    // What the reading of the rates or of the per-area out-migration returned. At 0 C.DR4WA and
    // C.DR3WA stay at zero and their tables are left out.
    std::uint64_t count_ = 0;
    double total_ = 0;     // out-migration total
    bool adjusted_ = true; // the adjustment met its target
    // Population by source type and cell, the base of the rates. It lives from startPopulation to
    // outPerSourceType.
    NMX4 BR4QWA_;
    // Has two uses that exclude each other. For net targets by type outRates puts the negative
    // out-migration sums here; for C 1 to 5 outTargets reads the positive target volumes into it.
    // The check on N in outTargets keeps the two apart.
    NMX3 DR2W_;

    // ---- out-migration ----

    void startPopulation() {
        // Equal counts are not enough: the assignment area by area has to agree too, as the sums
        // would otherwise belong to other groups of areas.
        const bool sameTypes = C.NTYQWA == C.NTYB && tyqwa_ == areaTypes(&ReftypSatz::TYB, C.NTYB);
        if (const NMX4* byTYB = sums_ && sameTypes ? sums_->byTYB() : nullptr) {
            // The areas form the same types: the handed-on sums are these.
            static_cast<Vec4&>(BR4QWA_) = *byTYB;
            // The assignment above goes through the Vec4 base and copies the numbers only, so the
            // descriptor has to be set by hand.
            BR4QWA_.desc = kBR4QWA;
        } else {
            dimNMX4(BR4QWA_, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0, kBR4QWA);
            addByType(C.BG40, tyqwa_, BR4QWA_);
        }
        // Handed on before DR3ZAR is added below, while the array still holds the plain sums over
        // the areas.
        if (sums_) sums_->setByTYQWA(BR4QWA_);
        if (methodeE() == 0) return;
        protNMX4(4, BR4QWA_, WT_NUMBER, "Ausgangsbevölkerung");
        protNMX5(4, C.DR3ZAR, WT_NUMBER);
        // DR3ZAR is summed over its first index, the rates then apply to the population changed by
        // it. The test against ta.size() keeps the index in range if an entry has fewer source
        // types.
        for (const Vec4& ta : C.DR3ZAR)
            for (int q = 0; q < C.NTYQWA && static_cast<std::size_t>(q) < ta.size(); ++q)
                eachCell([&](int b, int g, int x) { BR4QWA_[q][b][g][x] += ta[q][b][g][x]; });
        protNMX4(4, BR4QWA_, WT_NUMBER, "Ausgangsbevölkerung für Außenwegzug (ohne DR3ZAR)");
    }

    // Reads the rates and, for net targets by type, also sums the out-migration they give at the
    // level of those targets. targetFromNet later derives the in-migration from these sums.
    void outRates() {
        dimNMX5ForRead(C.PR4WA, C.NTYQWA, C.NTYA, C.NBG, C.NGG, C.NAG, descr::PR4WA);
        count_ = static_cast<std::uint64_t>(fnRead5(kWegz, C.PR4WA, WT_RATE, 3));
        if (methodeB() == 0 || methodeN() < 2 || methodeN() > 4) return;
        // The sums below are taken from unscaled rates. With another A or C the out-migration
        // would be changed afterwards and the in-migration derived from DR2W_ would miss the net
        // target.
        CHECKE(methodeK() > 1 && isMethodeA(0) && isMethodeC(0), "rkirw", __LINE__,
               "(K_() > K_1) && _(A_0) && _(C_0)");
        dimNMX3(DR2W_, nNTYA(), nNBG(), nNGG(), 0.0, kDR2WN);
        for (int t = 0; t < C.NTYA; ++t)
            for (int q = 0; q < C.NTYQWA; ++q)
                eachCell([&](int b, int g, int x) {
                    // Each extent is either 1 or the full one, and red sends all indices to 0
                    // where it is 1. With extents 3, 1, 1 the cell t = 2, b = 4, g = 1 is added to
                    // [2][0][0]. The subtraction makes the sums negative, like C.DR4WA.
                    DR2W_[red(DR2W_.size(), t)][red(DR2W_[0].size(), b)][red(DR2W_[0][0].size(), g)] -=
                        C.PR4WA[q][t][b][g][x] * BR4QWA_[q][b][g][x];
                });
        protNMX3(2, DR2W_, WT_NUMBER);
    }

    // Multiplies rate and population with the sign turned: a rate of 0.02 on 500 persons gives
    // -10. C.DR3WA is only set to zero here and filled by rebuildDR3WA.
    void outMigration() {
        dimNMX5(C.DR4WA, C.NTYA, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR4WA);
        if (count_ != 0)
            parallelFor(C.NTYQWA, [&](int q) {
                // The rates have the source type first, the result has the external type first.
                // The threads split the work by q, and each writes only cells of its own q, so no
                // locking is needed.
                for (int t = 0; t < C.NTYA; ++t)
                    eachCell([&](int b, int g, int x) {
                        C.DR4WA[t][q][b][g][x] = -(C.PR4WA[q][t][b][g][x] * BR4QWA_[q][b][g][x]);
                    });
            });
        dimNMX4(C.DR3WA, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR3WA);
    }

    // Rates scaled to the out-migration targets of table 33.
    void outTargets() {
        // DR2W_ is reused for the targets of the out-migration, so it must not already hold the
        // sums for net targets.
        CHECKE(methodeN() < 2, "rkirw", __LINE__, "N_() < N_2");
        dimNMX3(DR2W_, nCTYA(), nCBG(), nCGG(), 0.0, kDR2WC);
        fnRead3(kWegvol, DR2W_, 0, WT_NUMBER, 2);
        const std::size_t n1 = DR2W_.size(), n2 = DR2W_[0].size(), n3 = DR2W_[0][0].size();
        for (std::size_t i = 0; i < n1; ++i)
            for (std::size_t j = 0; j < n2; ++j)
                for (std::size_t k = 0; k < n3; ++k)
                    if (DR2W_[i][j][k] < 0)
                        message(MSG_WARNING, "@rk3prf_fmt800;", static_cast<int>(i) + 1, static_cast<int>(j) + 1,
                                static_cast<int>(k) + 1, DR2W_[i][j][k]);
        NMX3 DIFSUM, FAKTOR;
        dimNMX3(DIFSUM, n1, n2, n3, 0.0, kDIFSUM);
        for (int t = 0; t < C.NTYA; ++t)
            for (int q = 0; q < C.NTYQWA; ++q)
                eachCell([&](int b, int g, int x) {
                    // Sums the out-migration from the rates at the level of the targets, which the
                    // sizes of DR2W_ give.
                    DIFSUM[red(n1, t)][red(n2, b)][red(n3, g)] += C.DR4WA[t][q][b][g][x];
                });
        // The factor starts at 1 so that a group without out-migration is left alone and nothing
        // is divided by 0.
        dimNMX3(FAKTOR, n1, n2, n3, 1.0, kFAKTOR);
        for (std::size_t i = 0; i < n1; ++i)
            for (std::size_t j = 0; j < n2; ++j)
                for (std::size_t k = 0; k < n3; ++k) {
                    if (DIFSUM[i][j][k] == 0.0) {
                        // No factor can turn zero out-migration into a positive target, so such a
                        // target stays unmet and is only reported.
                        if (DR2W_[i][j][k] > 0)
                            message(MSG_WARNING, "@rk2irw_fmt2100;", static_cast<int>(i) + 1,
                                    static_cast<int>(j) + 1, static_cast<int>(k) + 1);
                    } else {
                        // The target is positive and the sum negative, hence the minus. A target
                        // of 120 against a sum of -100 gives 1.2, and the scaled cells then sum to
                        // -120.
                        FAKTOR[i][j][k] = -(DR2W_[i][j][k] / DIFSUM[i][j][k]);
                    }
                }
        parallelFor(C.NTYQWA, [&](int q) {
            for (int t = 0; t < C.NTYA; ++t)
                eachCell([&](int b, int g, int x) {
                    C.DR4WA[t][q][b][g][x] *= FAKTOR[red(n1, t)][red(n2, b)][red(n3, g)];
                });
        });
    }

    // Sums C.DR4WA over the external types. It adds to C.DR3WA, so the caller has to provide
    // zeros: outMigration does so by dimensioning, outAdjustTotal by fill4. Otherwise the earlier
    // values would be counted twice.
    void rebuildDR3WA() {
        parallelFor(C.NTYQWA, [&](int q) {
            eachCell([&](int b, int g, int x) {
                double s = 0;
                for (int t = 0; t < C.NTYA; ++t) s += C.DR4WA[t][q][b][g][x];
                C.DR3WA[q][b][g][x] += s;
            });
        });
    }

    void outPerSourceType() {
        if (count_ != 0) {
            // Taken after the scaling to the targets of C 1 to 5. outAdjustTotal divides by this
            // total, which is negative or 0.
            total_ = sum5(C.DR4WA);
            rebuildDR3WA();
            protNMX4(3, C.DR3WA, WT_NUMBER, "@DR4WA;");
        }
        // The rates have been applied and nothing after this step reads the population by source
        // type.
        releaseNMX(BR4QWA_);
    }

    // Module C 6: the per-area out-migration as read.
    void outPerArea() {
        // The file gives positive numbers by area and external type. They are subtracted from
        // DG4WA_, which has no external type, so the types are merged there. This variant fills
        // neither C.DR4WA nor C.DR3WA, which is why outputs leaves early for C 6.
        NMX5 DG5WA;
        dimNMX5(DG5WA, C.NGZ, C.NTYA, C.NBG, C.NGG, C.NAG, 0.0, kDG5WA);
        count_ = static_cast<std::uint64_t>(fnRead5(kWegv, DG5WA, WT_NUMBER, 3));
        ensureNXXF4(DG4WA_, kDG4WA);
        for (int a = 0; a < C.NGZ; ++a)
            for (int t = 0; t < C.NTYA; ++t)
                eachCell([&](int b, int g, int x) {
                    const double v = DG5WA[a][t][b][g][x];
                    // Cells without migration are not touched in DG4WA_.
                    if (v != 0) refNXXF4(DG4WA_, a, b, g, x) -= v;
                });
        total_ = sumNXXF4(DG4WA_);
    }

    // Total variant of the out-migration adjustment.
    void outAdjustTotal() {
        CHECKE(isMethodeC(0), "rkirw", __LINE__, "_(C_0)");
        const double ZU = sum4(C.DR3ZAQ);
        // Remains 1 if there is no target or no out-migration to scale. The numbers are then only
        // summed and reported again.
        double f = 1.0;
        if (isMethodeM(1)) {
            CHECKE(isMethodeN(0), "rkirw", __LINE__, "_(N_0)");
            const double BR30 = sum4(C.BR30), S = sum4(C.DR3S);
            const double IAN = methodeD() != 0 ? sum4(C.DR3IAN) : 0.0;
            const double OAR = methodeE() != 0 ? sum4(C.DR3OAR) : 0.0;
            if (total_ == 0.0) {
                message(MSG_WARNING, "@rk2irw_fmt1310;");
            } else {
                const double REST = S + BR30 + ZU + IAN + OAR;
                // All other parts of the balance are fixed, so the out-migration has to be target
                // minus REST. With a target of 1000, a REST of 1050 and a total of -40 the factor
                // is -50 / -40 = 1.25, which gives -50.
                f = (C.BR21[0][0][0] - REST) / total_;
                // The population is below the target even without any out-migration. A REST of 990
                // in the example gives 10 / -40 = -0.25. A negative factor would turn
                // out-migration into in-migration, so it is set to 0.
                if (f < 0) {
                    // BG40DSG enters the figures of the message only, not the factor.
                    const double G = methodeR() != 0 ? sumNXXF4(C.BG40DSG) : 0.0;
                    message(MSG_WARNING, "@rk2irw_fmt1300;", G + C.BR21[0][0][0], BR30, S, ZU, IAN, OAR, REST + G);
                    f = 0;
                    adjusted_ = false;
                }
            }
        } else if (isMethodeN(1)) {
            CHECKE(isMethodeM(0), "rkirw", __LINE__, "_(M_0)");
            if (total_ == 0.0) {
                message(MSG_WARNING, "@rk2irw_fmt1310;");
            } else {
                const double target = C.BR21WS[0][0][0];
                // The net target is in-migration plus the negative out-migration. A target of -30
                // with 20 moving in and a total of -40 gives -50 / -40 = 1.25, so -50 move out.
                f = (target - ZU) / total_;
                if (f < 0) {
                    message(MSG_WARNING, "@rk2irw_fmt1400;", target, ZU, f, target, ZU, total_);
                    f = 0;
                    adjusted_ = false;
                }
            }
        }
        const double before = sum5(C.DR4WA);
        protNMX5(3, C.DR4WA, WT_NUMBER);
        if (f != 1.0) scale5(C.DR4WA, f);
        const double after = sum5(C.DR4WA);
        // rebuildDR3WA adds to the array, so the values from before the scaling have to be cleared
        // first.
        fill4(C.DR3WA, 0.0);
        rebuildDR3WA();
        protNMX4(3, C.DR3WA, WT_NUMBER);
        protLine(1, "@rk2irw_fmt1200;", before, after);
    }

    // Cell variant of the out-migration adjustment (module M 2).
    void outAdjustCells() {
        // The adjustment works on each cell on its own: first it is scaled to its target, then
        // limited to the persons present. A cell without out-migration skips the limit. Both steps
        // change C.DR3WA only, C.DR4WA is still as before when UAAWA is called.
        CHECKE(isMethodeC(0), "rkirw", __LINE__, "_(C_0)");
        const double before = sum4(C.DR3WA);
        double corrected = 0, unmet = 0;
        eachCell([&](int b, int g, int x) {
            if (scaleCellOut(b, g, x, unmet)) capCellOut(b, g, x, corrected);
        });
        protLine(1, "@rk2irw_fmt2054;", before, sum4(C.DR3WA));
        UAAWA();
        if (adjusted_)
            protLine(1, "@rk2irw_fmt2055;");
        else
            message(MSG_WARNING, "@rk2irw_fmt2052;", corrected, unmet);
    }

    // The balance of a cell without its out-migration.
    struct OutBalance {
        // SBR is kept apart because the message in scaleCellOut shows it together with BGW as one
        // figure.
        double ZU, IAN, OAR, BR30, S, BGW;
        double SBR() const { return S + BR30; }
        double sum() const { return IAN + ZU + OAR + SBR() + BGW; }
    };
    OutBalance outBalance(int b, int g, int x) const {
        // Parts whose module is off count as 0 and their arrays are not read. BGW is summed over
        // the areas and only from arrays that have storage.
        OutBalance r{};
        r.ZU = !isMethodeK(0) ? typeSum(C.DR3ZAQ, b, g, x) : 0.0;
        r.IAN = methodeD() != 0 ? typeSum(C.DR3IAN, b, g, x) : 0.0;
        r.OAR = methodeE() != 0 ? typeSum(C.DR3OAR, b, g, x) : 0.0;
        r.BR30 = typeSum(C.BR30, b, g, x);
        r.S = typeSum(C.DR3S, b, g, x);
        if (isMethodeW(1))
            for (int a = 0; a < C.NGZ; ++a) {
                if (DG4WBGv_.storage) r.BGW += getNXXF4(DG4WBGv_, a, b, g, x);
                if (DG4WBGn_.storage) r.BGW += getNXXF4(DG4WBGn_, a, b, g, x);
            }
        return r;
    }

    // Scales the cell's out-migration to its target; false for a cell
    // without out-migration.
    bool scaleCellOut(int b, int g, int x, double& unmet) {
        const OutBalance r = outBalance(b, g, x);
        const double SUM = r.sum(), target = C.BR21[b][g][x];
        const double WA = typeSum(C.DR3WA, b, g, x);
        if (isZero(WA)) {
            // There is nothing to scale, so the cell keeps its difference. It is reported only if
            // the balance is above 0.
            if (SUM > 0) {
                message(MSG_HINT,
                        "BG %d GG %d AG %d: Bev %.15g kann wegen fehlendem Wegzug nicht an Zielwert %.15g "
                        "angepasst werden",
                        b + 1, g + 1, x, SUM, target);
                unmet += target - SUM;
                adjusted_ = false;
            }
            return false;
        }
        // With a target of 95, a balance of 100 and an out-migration of -4 the factor is -5 / -4 =
        // 1.25, which gives -5.
        const double f = (target - SUM) / WA;
        if (f < 0) {
            message(MSG_HINT, "@rk2irw_fmt1500;", b + 1, g + 1, x, target, r.SBR() + r.BGW, r.BR30, r.S, r.BGW,
                    r.ZU, r.IAN, r.OAR);
            adjusted_ = false;
        }
        for (int q = 0; q < C.NTYQWA; ++q) {
            double& w = C.DR3WA[q][b][g][x];
            w *= f;
            // With a target of 103 in the example the factor is -0.75 and the scaled values become
            // positive, 3 in sum. That is just what the cell lacks to its target, so it is added
            // to unmet before the out-migration is set to 0.
            if (f < 0) {
                unmet += w;
                w = 0;
            }
        }
        return true;
    }

    // No source type loses more persons than it has in the cell.
    void capCellOut(int b, int g, int x, double& corrected) {
        // Collects the stock of each source type in this cell from its areas: the start population
        // and, if there is storage, DG4S_. The scaling used one factor for all source types and so
        // cannot see which of them runs out of persons.
        const std::size_t nq = static_cast<std::size_t>(C.NTYQWA);
        Vec1 BWA30(nq, 0.0), DWA3S(nq, 0.0);
        for (int a = 0; a < C.NGZ; ++a) {
            const int q = tyqwa_[static_cast<std::size_t>(a)];
            // An area without a source type must not be used as an index.
            if (q < 0) continue;
            BWA30[q] += getNXXF4(C.BG40, a, b, g, x);
            if (DG4S_.storage) DWA3S[q] += getNXXF4(DG4S_, a, b, g, x);
        }
        for (int q = 0; q < C.NTYQWA; ++q) {
            double& w = C.DR3WA[q][b][g][x];
            // What is left of the source type. With 10 persons, DWA3S 2 and an out-migration of
            // -15 this is -3; the out-migration is then cut to -12 and 3 are added to corrected.
            const double V = DWA3S[q] + BWA30[q] + w;
            if (V >= 0) continue;
            // The hint appears only if no earlier cell has missed its target. The figures of every
            // corrected cell go to the protocol. Age x is printed from 0, the other indices from
            // 1.
            if (adjusted_) {
                message(MSG_HINT, "@rk2irw_fmt2000;");
                adjusted_ = false;
            }
            protLine(1, "@rk2irw_fmt2050; %.2f = BWA30 %.2f + DWA3S %.2f + DR3WA %.2f", q + 1, b + 1, g + 1, x, V,
                     BWA30[q], DWA3S[q], w);
            w = -BWA30[q] - DWA3S[q];
            corrected += -V;
        }
    }

    // ---- in-migration ----

    void inMigration() {
        // The volumes start at 1, not 0. If quotas reads no volumes, C.DR3ZAQ becomes the bare
        // quotas, a distribution that a later factor can still scale; with 0 it would be lost.
        dimNMX3(C.DR2ZA, nKTYA(), nKBG(), nKGG(), 1.0, descr::DR2ZA);
        switch (methodeK()) {
            // Without in-migration the array is still created with zeros, since later steps sum it
            // and the residual variant of inAdjustCells writes to it.
            case 0: dimNMX4(C.DR3ZAQ, C.NTYA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR3ZAQ); break;
            case 1:
            case 2:
            case 3:
            case 4: quotas(); break;
            case 5: perTargetType(); break;
            case 6: perArea(); break;
            default: break;
        }
    }

    // Builds the in-migration as quota times volume. The quotas are brought to sum 1 beforehand,
    // so that their products add up to the volume again: a quota of 0.25 on a volume of 200 gives
    // 50.
    void quotas() {
        protHeading(4, "@B;", "@B;");
        // In the first two cases the volume follows later from another target, and C.DR2ZA keeps
        // its ones until then.
        if (methodeN() != 0 && isMethodeB(1))
            protLine(2, "Zielwert Außenzuzug wird vom Zielwert Außenwanderungssaldo BR21WS aus saldvol.csv "
                        "abgeleitet, zuvol.csv wird nicht benötigt");
        else if (isMethodeB(1) && isMethodeK(1) && methodeM() != 0)
            protLine(2, "Zielwert Außenzuzug wird von Zielbevölkerung Region BR21 aus eckreg.csv abgeleitet, "
                        "zuvol.csv wird nicht benötigt");
        else
            fnRead3(kZuvol, C.DR2ZA, 0, WT_NUMBER, 2);
        dimNMX4(C.QR3ZA, C.NTYA, C.NBG, C.NGG, C.NAG, 0.0, descr::QR3ZA);
        fnRead4(kZudq, C.QR3ZA, 0, WT_RATE, 2);
        // The depth of the groups is one less than K: K 2 scales per external type, K 3 also per
        // population group, K 4 also per sex. K 1 has a single group.
        const int scaled = isMethodeK(1) ? scaleTotal() : scaleGroups(methodeK() - 1);
        dimNMX4(C.DR3ZAQ, C.NTYA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR3ZAQ);
        parallelFor(C.NTYA, [](int t) {
            eachCell([&](int b, int g, int x) {
                C.DR3ZAQ[t][b][g][x] = C.QR3ZA[t][b][g][x] * C.DR2ZA[iKTYA(t)][iKBG(b)][iKGG(g)];
            });
        });
        if (scaled != 0) protNMX4(2, C.QR3ZA, WT_RATE);
        protNMX4(4, C.DR3ZAQ, WT_NUMBER);
        protNMX3(4, C.DR2ZA, WT_NUMBER);
    }

    // Returns 1 if the quotas had to be changed and 0 if their sum was accepted as it was.
    int scaleTotal() {
        double S = sum4(C.QR3ZA);
        protWert(4, S, "sum", WT_RATE, "Summe QR3ZA über TYA BG GG AG == 1 ?");
        if (checkSummeEins0("QR3ZA", S) == 0) return 0;
        // A sum of 0 cannot be scaled, so every cell gets the same share: 1/800 with 2 types, 2
        // groups, 2 sexes and 100 ages. Otherwise the relations are kept; a sum of 0.8 gives the
        // factor 1.25 and turns 0.2 into 0.25.
        if (S == 0.0) {
            const int n = C.NTYA * C.NBG * C.NGG * C.NAG;
            for (Vec3& t : C.QR3ZA) fill3(t, 1.0 / n);
        } else {
            scale4(C.QR3ZA, 1.0 / S);
        }
        S = sum4(C.QR3ZA);
        checkSummeEins0("QR3ZA", S);
        message(MSG_HINT, "QR3ZA wurde auf Summe 1 skaliert");
        protNMX4(3, C.QR3ZA, WT_RATE);
        protWert(4, S, "sum", WT_RATE, "Summe QR3ZA über TYA BG GG AG == 1 ?");
        return 1;
    }

    // Scales the quotas of every group at the given depth (1: per TYA,
    // 2: per TYA x BG, 3: per TYA x BG x GG) to sum 1.
    int scaleGroups(int depth) {
        // Shows the sums before the scaling. The second call below shows them after it, if
        // anything was changed.
        checkAggregate(depth);
        int counter = 0;
        // Picks the check that names the group by as many indices as the depth has. A result of 0
        // means that the sum is accepted.
        auto check = [&](double s, int t, int b, int g) {
            if (depth == 1) return checkSummeEins1("QR3ZA", s, t);
            if (depth == 2) return checkSummeEins2("QR3ZA", s, t, b);
            return checkSummeEins3("QR3ZA", s, t, b, g);
        };
        // The number of cells in one group, needed for equal shares if all its quotas are 0.
        const int fillN = depth == 1 ? C.NBG * C.NGG * C.NAG : depth == 2 ? C.NGG * C.NAG : C.NAG;
        // Indices below the depth of the group are ignored, and the loops below pass 0 for them.
        // The pointers stay valid because C.QR3ZA is not resized while the group is worked on.
        auto group = [&](int t, int b, int g) {
            // The quotas of the group, as pointers into C.QR3ZA.
            std::vector<double*> q;
            for (int bb = 0; bb < C.NBG; ++bb)
                for (int gg = 0; gg < C.NGG; ++gg)
                    for (int x = 0; x < C.NAG; ++x)
                        if ((depth < 2 || bb == b) && (depth < 3 || gg == g)) q.push_back(&C.QR3ZA[t][bb][gg][x]);
            double s = 0;
            for (double* p : q) s += *p;
            if (check(s, t, b, g) == 0) return;
            for (double* p : q) *p = s == 0.0 ? 1.0 / fillN : *p * (1.0 / s);
            // Summed and checked again after the scaling. The result of this second check is not
            // used, the group counts as scaled either way.
            s = 0;
            for (double* p : q) s += *p;
            check(s, t, b, g);
            ++counter;
        };
        for (int t = 0; t < C.NTYA; ++t) {
            if (depth == 1) {
                group(t, 0, 0);
                continue;
            }
            for (int b = 0; b < C.NBG; ++b) {
                if (depth == 2) {
                    group(t, b, 0);
                    continue;
                }
                for (int g = 0; g < C.NGG; ++g) group(t, b, g);
            }
        }
        if (counter != 0) {
            if (depth == 1)
                message(MSG_HINT, "QR3ZA wurde bei %d Außentypen auf Summe 1 skaliert", counter);
            else if (depth == 2)
                message(MSG_HINT, "QR3ZA wurde bei %d Außentypen und Bevölkerungsgruppen auf Summe 1 skaliert",
                        counter);
            else
                message(MSG_HINT,
                        "QR3ZA wurde bei %d Außentypen, Bevölkerungs-, Geschlehtsgruppen auf Summe 1 skaliert",
                        counter);
            protNMX4(3, C.QR3ZA, WT_RATE);
            checkAggregate(depth);
        }
        return counter;
    }

    void checkAggregate(int depth) {
        // The sums serve the protocol only, so the work is saved below level 4.
        if (!protLevel(4)) return;
        if (depth == 1) {
            NMX1<double> a;
            dimNMX1(a, static_cast<std::size_t>(C.NTYA), 0.0, kAgg1);
            for (int t = 0; t < C.NTYA; ++t) a[t] = sum3(C.QR3ZA[t]);
            protNMX1(4, a, WT_RATE, "Summe QR3ZA über BG GG AG == 1 ?");
        } else if (depth == 2) {
            NMX2 a;
            dimNMX2(a, C.NTYA, C.NBG, 0.0, kAgg2);
            for (int t = 0; t < C.NTYA; ++t)
                for (int b = 0; b < C.NBG; ++b) a[t][b] = sum2(C.QR3ZA[t][b]);
            protNMX2(4, a, WT_RATE, "Summe QR3ZA über GG AG == 1 ?");
        } else {
            NMX3 a;
            dimNMX3(a, C.NTYA, C.NBG, C.NGG, 0.0, kAgg3);
            for (int t = 0; t < C.NTYA; ++t)
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g) a[t][b][g] = sum1(C.QR3ZA[t][b][g]);
            protNMX3(4, a, WT_RATE, "Summe QR3ZA über AG == 1 ?");
        }
    }

    // Module K 5: in-migration per external and allocation target type.
    void perTargetType() {
        // The file gives the volumes by target type directly. The totals and both kinds of shares
        // are derived from them here, the reverse of the way in quotas.
        dimNMX5(C.DR4ZA, C.NTYA, C.NTYZZA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR4ZA);
        fnRead5(kZuvl, C.DR4ZA, WT_NUMBER, 2);
        dimNMX4(C.DR3ZAQ, C.NTYA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR3ZAQ);
        for (int t = 0; t < C.NTYA; ++t)
            for (int z = 0; z < C.NTYZZA; ++z)
                eachCell([&](int b, int g, int x) { C.DR3ZAQ[t][b][g][x] += C.DR4ZA[t][z][b][g][x]; });
        if (C.NTYZZA > 1) {
            dimNMX5(C.QR4ZA, C.NTYA, C.NTYZZA, C.NBG, C.NGG, C.NAG, 0.0, descr::QR4ZA);
            for (int t = 0; t < C.NTYA; ++t)
                eachCell([&](int b, int g, int x) {
                    const double S = C.DR3ZAQ[t][b][g][x];
                    // Shares of the target types within a cell: 30 and 10 give 0.75 and 0.25.
                    // Where nobody moves in, they stay 0.
                    if (S > 0)
                        for (int z = 0; z < C.NTYZZA; ++z) C.QR4ZA[t][z][b][g][x] = C.DR4ZA[t][z][b][g][x] / S;
                });
            protNMX5(3, C.QR4ZA, WT_RATE);
        }
        dimNMX4(C.QR3ZA, C.NTYA, C.NBG, C.NGG, C.NAG, 0.0, descr::QR3ZA);
        for (int t = 0; t < C.NTYA; ++t)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    // The quotas follow from the volumes as age shares within type, population
                    // group and sex. inAdjustCells needs them if the in-migration is computed
                    // again from net targets.
                    Vec1& q = C.QR3ZA[t][b][g];
                    for (int x = 0; x < C.NAG; ++x) q[x] = C.DR3ZAQ[t][b][g][x];
                    const double S = sum1(q);
                    if (S > 0)
                        for (double& v : q) v /= S;
                }
    }

    // Module K 6: in-migration per external type and area.
    void perArea() {
        // Spreads each value to three arrays with different detail: by area, by target type and by
        // external type. Quotas are not formed here.
        NMX5 DG5ZA;
        dimNMX5(DG5ZA, C.NTYA, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG5ZA);
        fnRead5(kZuvg, DG5ZA, WT_NUMBER, 2);
        dimNMX5(C.DR4ZA, C.NTYA, C.NTYZZA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR4ZA);
        dimNMX4(C.DR3ZAQ, C.NTYA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR3ZAQ);
        ensureNXXF4(DG4ZA_, kDG4ZA);
        for (int t = 0; t < C.NTYA; ++t)
            for (int a = 0; a < C.NGZ; ++a) {
                const int z = tyzza_[static_cast<std::size_t>(a)];
                eachCell([&](int b, int g, int x) {
                    const double v = DG5ZA[t][a][b][g][x];
                    if (v == 0) return;
                    refNXXF4(DG4ZA_, a, b, g, x) += v;
                    // An area without a target type is missing in C.DR4ZA but counts in DG4ZA_ and
                    // in C.DR3ZAQ, so the sums of the arrays can differ.
                    if (z >= 0) C.DR4ZA[t][z][b][g][x] += v;
                    C.DR3ZAQ[t][b][g][x] += v;
                });
            }
    }

    // Steps 5 to 7 of the in-migration: adjustment to the targets.
    void inAdjust() {
        // The total is scaled first, as the cell step may then work on the scaled values. Without
        // in-migration (K 0) only the cell targets of M 2 can still produce some. targetFromNet
        // has to come before inAdjustCells, which reads the volumes it sets.
        if (isMethodeB(1) && !isMethodeK(0)) inAdjustTotal();
        if (isMethodeK(0) && !isMethodeM(2)) return;
        if (methodeN() >= 2 && methodeN() <= 4) targetFromNet();
        if (methodeB() != 0) inAdjustCells();
    }

    double dsgTotal() const { return methodeR() != 0 ? sumNXXF4(C.BG40DSG) : 0.0; }

    void inAdjustTotal() {
        // The mirror of outAdjustTotal: one factor for all in-migration, with the out-migration
        // fixed. If no volumes were read, the sum here is that of the quotas, about 1, and the
        // factor is then the volume itself.
        const double ZU = sum4(C.DR3ZAQ);
        if (isZero(ZU)) {
            message(MSG_HINT, "@rk2irz_fmt0950;", ZU);
            return;
        }
        double f;
        if (isMethodeM(1)) {
            double REST = sum4(C.BR30) + sum4(C.DR3S) + sum4(C.DR3WA);
            if (methodeD() != 0) REST += sum4(C.DR3IAN);
            if (methodeE() != 0) REST += sum4(C.DR3OAR);
            // REST contains the out-migration as a negative part. A target of 1000 with a REST of
            // 970 and 20 moving in gives 30 / 20 = 1.5. A REST above the target gives a factor
            // below 0, and the in-migration becomes 0.
            f = (C.BR21[0][0][0] - REST) / ZU;
            if (f < 0) {
                const double G = dsgTotal();
                message(MSG_WARNING, "@rk2irz_fmt0800;", G + C.BR21[0][0][0], REST, G + REST);
                f = 0;
            }
        } else if (isMethodeN(1)) {
            const double WA = sum4(C.DR3WA);
            // A net target of -10 with an out-migration of -50 needs 40 moving in; with 20 present
            // the factor is 2.
            f = (C.BR21WS[0][0][0] - WA) / ZU;
            if (f < 0) {
                const double G = dsgTotal();
                message(MSG_WARNING, "@rk2irz_fmt0900;", G + C.BR21WS[0][0][0], WA, G + WA);
                f = 0;
            }
        } else {
            return;
        }
        if (f == 1.0) return;
        protNMX4(2, C.DR3ZAQ, WT_NUMBER);
        const double before = sum4(C.DR3ZAQ);
        scale4(C.DR3ZAQ, f);
        protLine(1, "@rk2irz_fmt0940;", sum4(C.DR3ZAQ), before, f);
    }

    void targetFromNet() {
        // The tests for empty arrays have to come first, since the later ones read element 0.
        const bool extents =
            !DR2W_.empty() && !C.DR2ZA.empty() && !C.BR21WS.empty() && C.DR2ZA.size() == C.BR21WS.size() &&
            C.BR21WS.size() == DR2W_.size() && C.DR2ZA[0].size() == C.BR21WS[0].size() &&
            C.BR21WS[0].size() == DR2W_[0].size() && C.DR2ZA[0][0].size() == C.BR21WS[0][0].size() &&
            C.BR21WS[0][0].size() == DR2W_[0][0].size();
        CHECKE(extents, "rkirw", __LINE__, kSameLevels);
        // The subtraction needs equal extents, so it is left out even if the check above returns.
        if (!extents) return;
        // In-migration is the net target minus the negative out-migration: -20 with -50 gives 30.
        // A net target of -60 gives -10, which cannot be met and is set to 0 below after a
        // warning.
        sub3(C.DR2ZA, C.BR21WS, DR2W_);
        protLine(1, "@rk2irw_fmt2200;", sum3(C.DR2ZA), sum3(C.BR21WS), -sum3(DR2W_));
        protNMX3(2, C.DR2ZA, WT_NUMBER);
        const double low = min3(C.DR2ZA);
        if (low < 0) {
            message(MSG_WARNING, "@rk2irz_fmt1100;", low);
            for (Vec2& a : C.DR2ZA)
                for (Vec1& b : a)
                    for (double& v : b)
                        if (v < 0) v = 0;
            protNMX3(2, C.DR2ZA, WT_NUMBER, "");
        }
        // Writes the derived volumes after negative ones have been set to 0, so the table shows
        // what inAdjustCells uses.
        fnWrite3(kZuvolo, 1.0, &C.DR2ZA, C.JAHR);
    }

    // The balance of a cell without external in-migration.
    struct CellRest {
        // Differs from the balance of the out-migration side: WA takes the place of the
        // in-migration, and BGW comes from the totals in C instead of a sum over the areas.
        double BR30, S, WA, IAN, OAR, BGW;
        double sum() const { return S + BR30 + WA + OAR + IAN + BGW; }
    };
    CellRest cellRest(int b, int g, int x) const {
        CellRest r{};
        r.BR30 = typeSum(C.BR30, b, g, x);
        r.S = typeSum(C.DR3S, b, g, x);
        r.WA = typeSum(C.DR3WA, b, g, x);
        r.IAN = methodeD() != 0 ? typeSum(C.DR3IAN, b, g, x) : 0.0;
        r.OAR = methodeE() != 0 ? typeSum(C.DR3OAR, b, g, x) : 0.0;
        // Only C.DR2WBGv is tested, so C.DR2WBGn has to be dimensioned whenever it is.
        r.BGW = isMethodeW(1) && !C.DR2WBGv.empty() ? C.DR2WBGv[b][g][x] + C.DR2WBGn[b][g][x] : 0.0;
        return r;
    }

    void inAdjustCells() {
        // Net targets by type go before the cell targets of M 2. If neither applies, the loop
        // changes nothing.
        const bool byNet = methodeN() >= 2 && methodeN() <= 4;
        if (byNet) CHECKE(!C.QR3ZA.empty(), "rkirw", __LINE__, "C.QR3ZA.size() > 0");
        double unmet = 0;
        eachCell([&](int b, int g, int x) {
            if (byNet) {
                if (C.QR3ZA.empty()) return;
                for (int t = 0; t < C.NTYA; ++t)
                    C.DR3ZAQ[t][b][g][x] = C.QR3ZA[t][b][g][x] * C.DR2ZA[iKTYA(t)][iKBG(b)][iKGG(g)];
            } else if (isMethodeM(2) && !isMethodeK(0)) {
                cellFactor(b, g, x);
            } else if (isMethodeM(2)) {
                if (b == 0 && g == 0 && x == 0) protLine(1, "@rk2irw_fmt2060;");
                // Without in-migration of its own the cell gets what is missing to the target: 50
                // against a REST of 42 gives 8, booked on the first external type. A REST of 55
                // leaves 5 unmet, and setting REST to the target makes the in-migration 0.
                double REST = cellRest(b, g, x).sum();
                const double target = C.BR21[b][g][x];
                if (REST > target) {
                    unmet += REST - target;
                    message(MSG_HINT, "@rk2irz_fmt1220;", b + 1, g + 1, x, target, REST - target);
                    REST = target;
                }
                C.DR3ZAQ[0][b][g][x] = target - REST;
            }
        });
        if (unmet > 0) message(MSG_WARNING, "@rk2irz_fmt1200;", unmet);
    }

    void cellFactor(int b, int g, int x) {
        // One factor for all external types of the cell, so their relations stay. A target of 50,
        // a rest of 44 and 4 moving in give 6 / 4 = 1.5.
        const CellRest r = cellRest(b, g, x);
        const double target = C.BR21[b][g][x];
        const double ZIEL = target - r.sum();
        const double ZUZUG = typeSum(C.DR3ZAQ, b, g, x);
        // No factor can create in-migration where there is none; the cell is left as it is without
        // a message.
        if (isZero(ZUZUG)) return;
        double FAK = ZIEL / ZUZUG;
        // The cell is above its target even without in-migration. With a rest of 53 ZIEL is -3,
        // and the warning names 3 as the least increase of the target and 53 as the value it would
        // need. BG40DSG is added back for the figure the user has in the file.
        if (FAK < 0) {
            double G = 0;
            if (methodeR() != 0 && C.BG40DSG.storage)
                for (int a = 0; a < C.NGZ; ++a) G += getNXXF4(C.BG40DSG, a, b, g, x);
            protLine(3,
                     "BG %d GG %d AG %d eckreg %g = BR21E %g + BG40DSG %g, FAK %g = (ZIEL %g / ZUZUG %g), ZIEL = "
                     "BR21 %g - (BR30 %g + S %g + WA %g + OAR %g + IAN %g + BGW %g) führt zu Warnung:",
                     b + 1, g + 1, x, G + target, target, G, FAK, ZIEL, ZUZUG, target, r.BR30, r.S, r.WA, r.OAR,
                     r.IAN, r.BGW);
            message(MSG_WARNING,
                    "Zielwert aus eckreg.csv BG %d GG %d AG %d = %g um mindestens %g auf %g erhöhen, um Zielwert "
                    "mit Zuzug anpassen zu können",
                    b + 1, g + 1, x, G + target, -ZIEL, target - ZIEL);
            FAK = 0;
        }
        for (int t = 0; t < C.NTYA; ++t) C.DR3ZAQ[t][b][g][x] *= FAK;
    }

    void printInMigration() {
        // With K 0 or K 6 the array is shown only if cell targets may have filled or changed it.
        if ((isMethodeK(0) || isMethodeK(6)) && !isMethodeM(2)) return;
        const char* label = "@DR3ZAQ;";
        if (methodeD() != 0)
            label = methodeB() != 0 ? "@DR3ZAQ; @without; @DR0IN_; (@adjusted;)" : "@DR3ZAQ; @without; @DR0IN_;";
        protNMX4(2, C.DR3ZAQ, WT_NUMBER, label);
    }

    // ---- tables ----

    void outputs() {
        if (isMethodeC(6)) return;
        if (count_ != 0) {
            protNMX5(4, C.DR4WA, WT_NUMBER);
            protNMX5Sum2(2, C.DR4WA, WT_NUMBER, "@DR4WA; @aggDG;");
        }
        if (C.AUSGABE_AUSSEN_MATRIX != 1) return;
        // C.DR4WA is negative in the model, hence -1.0 here, where the in-migration volumes are
        // written with 1.0.
        if (count_ != 0) fnWrite5(kWegzug, -1.0, &C.DR4WA, C.JAHR);
        if (methodeE() != 0) fnWrite5(kReaa, -1.0, &C.DR3ZAR, C.JAHR);
    }
};

}  // namespace

std::uint64_t RK::IRW(NXXF4& DG4WBGv, NXXF4& DG4WBGn, NXXF4& DG4S, NXXF4& DG4WA, NXXF4& DG4ZA,
                      TypeSums* sums) {
    return Aussenwanderung(DG4WBGv, DG4WBGn, DG4S, DG4WA, DG4ZA, sums).run();
}

// True if both directions may move and there is a common target: population (M 1, M 2) or the net
// total (N 1). run uses it to start the adjustment and aussenModuleRefusal to refuse C 6, so both
// have to see the same condition.
bool jointAdjustment() { return isMethodeA(1) && isMethodeB(1) && (isMethodeM(1) || isMethodeM(2) || isMethodeN(1)); }

namespace {

// Net-migration targets by type (N 2 to 4) set the in-migration through its
// adjustment (B 1) from quotas at their own level (K), with out-migration
// from unadjusted rates (A 0, C 0).
bool inMigrationLevelFits() {
    // The extents are compared as well as the switch, because targetFromNet subtracts the arrays
    // element by element. K 5 is admitted since perTargetType also forms quotas, K 6 forms none.
    return methodeK() >= 2 && methodeK() <= 5 && nKTYA() == nNTYA() && nKBG() == nNBG() && nKGG() == nNGG();
}

// Meant for N 2 to 4 only: any value other than 2 and 3 gets the text of N 4.
const char* netTargetLevel() {
    return isMethodeN(2)   ? "je Außentyp"
           : isMethodeN(3) ? "je Außentyp und Bevölkerungsgruppe"
                           : "je Außentyp, Bevölkerungsgruppe und Geschlecht";
}

std::string inMigrationLevel() {
    return isMethodeN(2) ? switchText('K', 2) : isMethodeN(3) ? switchText('K', 3) : switchText('K', 4) + " oder K5";
}

// What net-migration targets by type need, and the switches of the model
// that differ.
std::string netTargetNeeds() {
    // The callers get here only if at least one of these four switches differs, so the list in the
    // closing brackets is not empty.
    std::vector<std::string> differ;
    if (!isMethodeB(1)) differ.push_back(switchText('B'));
    if (!inMigrationLevelFits()) differ.push_back(switchText('K'));
    if (!isMethodeA(0)) differ.push_back(switchText('A'));
    if (!isMethodeC(0)) differ.push_back(switchText('C'));
    return "die Zielwerte des Wanderungssaldos " + std::string(netTargetLevel()) + " (" + switchText('N') +
           ", saldvol.csv) bestimmen die Zuzüge über deren Anpassung und brauchen " +
           andList({switchText('B', 1), inMigrationLevel(), switchText('A', 0), switchText('C', 0)}) +
           " (hier " + andList(differ) + ")";
}

std::string capitalized(std::string s) {
    // Only a to z are changed. A text that begins with an umlaut or another character stays as it
    // is.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

}  // namespace

// Finds the combinations that the checks in the steps above would stop, before anything is
// computed, and explains them. The first match decides, so the order of the tests sets which text
// is shown. An empty plain text means that the combination is accepted; a null condition means
// that there is no check to quote. A changed check above needs the same change here.
ModuleRefusal aussenModuleRefusal() {
    const bool netByType = methodeN() >= 2 && methodeN() <= 4;
    // Per-area in-migration leaves no quotas to recompute it from.
    if (isMethodeK(6) && netByType && methodeB() != 0)
        return {0, nullptr,
                formatChecked("Module K %d, N %d und B %d: die Zuzüge je Gebiet (K6) lassen sich nicht an Zielwerte "
                              "des Wanderungssaldos je Typ anpassen; ",
                              methodeK(), methodeN(), methodeB()) +
                    netTargetNeeds()};
    // The out-migration at the level of the net targets (step 4).
    if (!isMethodeC(6) && methodeB() != 0 && netByType && !(methodeK() > 1 && isMethodeA(0) && isMethodeC(0)))
        return {__LINE__, "(K_() > K_1) && _(A_0) && _(C_0)", capitalized(netTargetNeeds())};
    // Out-migration targets.
    if (methodeC() >= 1 && methodeC() <= 5 && methodeN() >= 2)
        return {__LINE__, "N_() < N_2",
                "Die Zielwerte des Wegzugs (" + switchText('C') + ", wegvol.csv) und die Zielwerte des "
                "Wanderungssaldos " + netTargetLevel() + " (" + switchText('N') + ") schließen sich aus: " +
                    switchText('C', 0) + " oder ZIELWERT_AUSSENWANDERUNGSSALDO=N0 bzw. N1 setzen"};
    // The out-migration adjustment alone scales the out-migration from rates.
    if (isMethodeA(1) && isMethodeB(0) && !isMethodeC(0)) {
        std::string plain = "Die Anpassung des Wegzugs allein (" + switchText('A') + " mit " + switchText('B') +
                            ") skaliert die Wegzüge aus den Raten und braucht " + switchText('C', 0) + " (hier " +
                            switchText('C') + ")";
        // The advice is given only where B 1 would in fact start the joint adjustment, which needs
        // one of these targets and cannot take C 6.
        if (methodeC() <= 5 && (isMethodeM(1) || isMethodeM(2) || isMethodeN(1)))
            plain += "; mit " + switchText('B', 1) + " passt die gemeinsame Anpassung auch die Wegzüge nach C1 bis "
                     "C5 an";
        return {__LINE__, "_(C_0)", plain};
    }
    // Matches the check on N 0 in outAdjustTotal. With M 1 the population target is used there and
    // a net target would be passed over.
    if (isMethodeA(1) && isMethodeB(0) && isMethodeM(1) && !isMethodeN(0)) {
        std::string plain = "Die Anpassung des Wegzugs an die Zielbevölkerung (" +
                            andList({switchText('A'), switchText('M'), switchText('B')}) +
                            ") nimmt keinen Zielwert des Wanderungssaldos: " + switchText('N', 0) + " setzen (hier " +
                            switchText('N') + ")";
        // With M 0 and N 1 outAdjustTotal takes its other branch and scales to the net total, so
        // this is a second way out.
        if (isMethodeN(1)) plain += " oder " + switchText('M', 0) + " für die Anpassung an den Saldo";
        return {__LINE__, "_(N_0)", plain};
    }
    // The in-migration target from the net targets (step 6 of the in-migration).
    if (isMethodeA(0) && netByType && (!isMethodeK(0) || isMethodeM(2)) &&
        (isMethodeB(0) || isMethodeC(6) || nKTYA() != nNTYA() || nKBG() != nNBG() || nKGG() != nNGG()))
        return {__LINE__, kSameLevels,
                capitalized(netTargetNeeds())};
    // The joint adjustment adjusts the out-migration by source type.
    if (jointAdjustment() && isMethodeC(6))
        return {0, nullptr,
                formatChecked("Module A %d, B %d, M %d, N %d mit C %d: die gemeinsame Anpassung von Wegzug und "
                              "Zuzug braucht die Wegzüge nach Herkunftstyp aus den Raten; die Wegzüge je Gebiet (C6) "
                              "lassen sich nicht anpassen: ZIELWERT_WEGZUG=C0 bis C5 setzen",
                              methodeA(), methodeB(), methodeM(), methodeN(), methodeC())};
    return {};
}

bool checkAussenModule() {
    const ModuleRefusal r = aussenModuleRefusal();
    // The text decides, not the condition, since some refusals have no condition.
    if (r.plain.empty()) return true;
    if (r.condition)
        refuseModules("rkirw", r.line, r.condition, r.plain);
    else
        message(MSG_ERROR, "%s", r.plain);
    return false;
}

std::string unusedNetTargets() {
    // An empty result means that there is nothing to warn of. A refused combination gives none
    // either, as checkAussenModule reports it.
    if (!isMethodeT(1) || methodeN() < 2 || methodeN() > 4 || !aussenModuleRefusal().plain.empty()) return "";
    // The one setting in which net targets by type take effect: inAdjust runs with A 0, B 1 lets
    // it set the in-migration, and without C 6 outRates has summed the out-migration.
    if (isMethodeA(0) && isMethodeB(1) && !isMethodeC(6)) return "";
    return capitalized(netTargetNeeds()) + "; so bleiben sie ohne Wirkung";
}
