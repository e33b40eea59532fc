// Internal migration per internal type, its area-pair moves and flow records.
#include "kernel/innenwanderung.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/parallel.h"
#include "base/statistics.h"
#include "data/fnwrite.h"
#include "kernel/montecarlo.h"
#include "kernel/rkstrom.h"
#include "kernel/sharerule.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "kernel/vorcor.h"
#include "model/arena.h"
#include "model/area.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

const char kSTRMHD[] = "STRMHD\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
const char kFWKG_[] = "FWKG_\0C.NGZ\0";
const char kFWKT_[] = "FWKT_\0C.NTYB\0";
const char kDG3OI[] = "DG3OI\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kFWKG[] = "FWKG\0C.NGZt\0";
const char kFWKZZA[] = "FWKZZA\0C.NTYZZA\0";
const char kSTAYER[] = "STAYER\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kBR3R_[] = "BR3R_\0" "1\0C.NBG\0C.NGG\0C.NAG\0";
const char kBG2A[] = "BG2A\0" "2\0C.NGZt\0";

constexpr double kUndef = std::numeric_limits<double>::infinity();

std::size_t at(int i) { return static_cast<std::size_t>(i); }

bool hasCells(const NMX5& a) { return !a.empty(); }
bool hasCells(const NMX4& a) { return !a.empty(); }

// One row of the free-capacity balance of a position.
struct KapazitaetZeile {
    double d = 0, s = 0, w = 0, o = 0, o2 = 0;
    double raw = 0;     // capacity before clamping
    double fwkg = 0;    // after clamping
    double attr = 0;
    double weighted = 0;
};

// The moves and the balancing rows of one type. Their rows of all cells come
// from the arena of the run as they are sized and go back to it after the
// type's step, for the next type on whichever thread it runs.
struct TypZeilen {
    PaarProdukt dg5fi;
    AbgleichArbeit work;

    TypZeilen() = default;
    TypZeilen(const TypZeilen&) = delete;
    TypZeilen& operator=(const TypZeilen&) = delete;
    ~TypZeilen() {
        for (std::vector<double>* r :
             {&dg5fi.zeile, &work.stayer, &work.zb, &work.ibr, &work.za, &work.zsum0fi, &work.zsumfi})
            giveRow(*r);
    }
};

// DG4OB while the out-moves to other types are held there, else nullptr.
const NXXF4* ownOutMoves(const InnenMatrizen& m) { return m.outMoves ? m.outMoves->own() : nullptr; }

// What the steps of every type read and none writes, built once per stage.
struct Stufe {
    NMX4 strmhd;                 // STRMHD: the moves within each type
    Vec3 zeros;                  // the base of a type without C.BR30B
    std::vector<int> tyzza;      // the TYZZA of every area
    std::vector<Vec1> zaTotals;  // per TYZZA the external in-migrants of every cell
    bool sparse = false;         // "$BFWKG": the area pairs as a list
    bool dzw = false;            // "$DZW"
};

// The step of one internal type. It writes only its own areas' cells of the
// stage's matrices and FWKT_[t]; with setsNGZt it also sets C.NGZt* for the
// protocol tables of the type.
class Binnentyp {
public:
    Binnentyp(MonteCarlo& mc, Vorcor* kernel, const GebieteNachTYB& gebiete, InnenMatrizen& m, const Stufe& stufe,
              bool setsNGZt)
        : mc_(mc), kernel_(kernel), gebiete_(gebiete), m_(m), stufe_(stufe), setsNGZt_(setsNGZt),
          balance_(isMethodeP(1)), withD_(methodeD() != 0), withE_(methodeE() != 0), withV_(methodeV() != 0) {}

    void run(int t) {
        t_ = t;
        areas_ = &gebiete_[at(t)];
        n_ = static_cast<int>(areas_->size());
        if (setsNGZt_) C.NGZt = C.NGZtv = C.NGZtn = n_;
        members_.assign(at(t + 1), {});
        members_[at(t)] = *areas_;
        protLine(2, "<li value=\"%d\">%d @rk1gtu_TG;", t + 1, n_);
        protAreaTable();
        moversWithinType();
        outMoves();
        freeCapacity();
        protCapacity();
        for (const auto& [i, v] : negatives_)
            message(MSG_HINT, "Gebiet %lld: negative freie Wohnkapazität %g auf Null gesetzt",
                    static_cast<long long>(gemGKZ(area(i))), v);
        m_.FWKT_[at(t)] = F_;
        externalInMigrants();
        demolitionInMoves();
        if (balance_) areaPairMatrix();
        else movesWithoutBalancing();
        inFlowsFromOtherTypes();
        if (balance_) balanceAndBook();
        protPrint(2, "</li>\n");
        releaseNXXF4(dg3oi_);
        releaseNXXF4(expectedOI_);
        releaseNXXF4(stayer_);
        releaseNMX(bg2a_);
    }

    // The balancing iterations of the type, when it was balanced.
    std::optional<int> iterations() const { return iterations_; }

private:
    int area(int i) const { return (*areas_)[at(i)]; }

    // C.BR30B of type t, zeros when there is none.
    const Vec3& typeBase(int t) const { return at(t) < C.BR30B.size() ? C.BR30B[at(t)] : stufe_.zeros; }

    // Step 2: the areas of the type.
    void protAreaTable() {
        if (!protLevel(3)) return;
        const char* title = DD::getKey("GT");
        std::FILE* f = protTabOpen(getProtFile(), title, "GT", WT_UNKNOWN, 0);
        if (!f) return;
        protTabKopf(f, WT_UNKNOWN, title, "GT", 3, 1, title, 0);
        protTr(f, true);
        for (const char* h : {"ID", "G", "GKZ"}) protTh(f, "", true, "%s", h);
        protTh(f, " style=\"text-align: left\"", false, "%s", DD::getKey("name"));
        protTrEnd(f);
        for (int i = 0; i < n_; ++i) {
            const int a = area(i);
            protTr(f, false);
            protZelleInt(f, true, i + 1, true);
            protZelleInt(f, true, a + 1, true);
            protZelleFmt(f, true, gemGKZ(a), true, "%lld");
            protTh(f, " style=\"text-align: left\"", false, "%s", C.reftypSaetze[at(gemRef(a))].name);
            protTrEnd(f);
        }
        protTabClose(f);
    }

    // Step 3: DG3OI, the movers within the type leaving each position: the
    // position's share of the type (ShareRule) of the moves within it; a
    // Monte-Carlo run carries the rounding through the cells in index order.
    // A Monte-Carlo run that balances keeps the expected movers for the area
    // pairs: the balancing is not linear in its inputs, so it takes expected
    // values (whole movers would shift the mean of the balanced moves away
    // from the deterministic ones), and its factors are then laid on the
    // whole movers (wholeMoversBalanced).
    void moversWithinType() {
        dimNXXF4(dg3oi_, at(n_), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kDG3OI);
        const bool random = monteCarloRun(), keepExpected = random && balance_;
        if (keepExpected) dimNXXF4(expectedOI_, at(n_), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kDG3OI);
        const Vec3& s = stufe_.strmhd[at(t_)];
        const Vec3 positiveBase = rule_.bases([&] { return positiveOverAreas(C.BG40B, nullptr, *areas_); });
        const Vec3& base = typeBase(t_);
        double carry = random ? mc_.roundingStart() : 0;
        rule_.route([&](auto share) {
            forRows(n_, !random, {&dg3oi_, &expectedOI_, &C.BG40B}, [&](int i) {
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g) {
                        const Vec1 &sx = s[at(b)][at(g)], &bx = base[at(b)][at(g)];
                        const AgeRow p(C.BG40B, area(i), b, g, nag_, RowUse::read);
                        AgeRow out(dg3oi_, i, b, g, nag_, RowUse::set);
                        const double* P = random ? positiveBase[at(b)][at(g)].data() : nullptr;
                        for (std::size_t x = 0; x < nag_; ++x) {
                            const double px = p[x];
                            const Part part{.p = px, .B = bx[x], .P = P ? P[x] : 0.0, .T = sx[x]};
                            const double v = share(part, 0.0) * sx[x];
                            out[x] = px != 0 ? v : out[x];
                        }
                        if (random) wholeMovers(i, b, g, out.data(), p.data(), keepExpected, carry);
                    }
            });
        });
        protNMX4Typ(2, dg3oi_, WT_NUMBER, members_, t_);
    }

    // A Monte-Carlo run's row of movers out of the population p: the expected
    // movers kept where the run balances, then rounded with the carry (out of
    // line, the deterministic loop keeps its rows in registers).
    [[gnu::noinline]] void wholeMovers(int i, int b, int g, double* out, const double* p, bool keepExpected,
                                       double& carry) {
        if (keepExpected) {
            AgeRow e(expectedOI_, i, b, g, nag_, RowUse::set);
            for (std::size_t x = 0; x < nag_; ++x) e[x] = out[x];
        }
        roundCarryWhere(out, p, nag_, carry);
    }

    // Step 4: DG4WB = DG4OB + DG3OI per area (the moves to other types, which
    // may be in DG4WB already).
    void outMoves() {
        NXXF4& wb = *m_.DG4WB;
        forRows(n_, true, {&wb, ownOutMoves(m_), &dg3oi_}, [&](int i) {
            const int a = area(i);
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    AgeRow w(wb, a, b, g, nag_, RowUse::add);
                    if (m_.outMoves) m_.outMoves->addInto(w.data(), a, b, g, nag_);
                    const AgeRow d(dg3oi_, i, b, g, nag_, RowUse::read);
                    addNonZero(w.data(), d.data(), nag_);
                }
        });
    }

    static double sumOf(const NXXF4* x, int a) { return x ? sumArea(*x, a) : 0.0; }

    // Step 5: free housing capacity, one body per position; totals, the
    // negative list and the table rows are gathered in position order.
    void freeCapacity() {
        const bool dzw = stufe_.dzw && balance_;
        rows_.assign(at(n_), {});
        dimNMX1(fwkg_, at(n_), 0.0, kFWKG);
        parallelFor(n_, [&](int i) {
            const int a = area(i);
            KapazitaetZeile& r = rows_[at(i)];
            if (dzw && C.BG21E.size() == 2) {
                const double g = sumArea(C.BG40, a), lower = C.BG21E[0][at(a)], upper = C.BG21E[1][at(a)];
                if (lower > g) r.d = lower - g;
                else if (g > upper) r.d = upper - g;
            }
            const NXXF4* parts[3] = {m_.DG4S, m_.DG4WA, m_.DG4OBN};
            double sums[3];
            sumAreas(parts, withD_ ? 3 : 2, a, sums);
            r.s = sums[0];
            r.w = sums[1];
            r.o = m_.outMoves ? m_.outMoves->areaSum(a) : 0.0;
            r.raw = r.d - r.s - r.w - r.o;
            if (withD_) {
                r.o2 = sums[2];
                r.raw -= r.o2;
            }
            r.fwkg = r.raw < 0 ? 0.0 : r.raw;
            r.weighted = r.fwkg;
            if (withV_) {
                r.attr = m_.GG1ATTR && at(a) < m_.GG1ATTR->size() ? (*m_.GG1ATTR)[at(a)] : 0.0;
                r.weighted *= r.attr;
            }
            fwkg_[at(i)] = r.weighted;
            m_.FWKG_[at(a)] = r.weighted;
        });
        negatives_.clear();
        total_ = {};
        F_ = positiveF_ = 0;
        for (int i = 0; i < n_; ++i) {
            const KapazitaetZeile& r = rows_[at(i)];
            if (r.raw < 0) negatives_.emplace_back(i, r.raw);
            total_.d += r.d;
            total_.s += r.s;
            total_.w += r.w;
            total_.o += r.o;
            total_.o2 += r.o2;
            total_.fwkg += r.fwkg;
            total_.attr += r.attr;
            total_.weighted += r.weighted;
            F_ += fwkg_[at(i)];
            positiveF_ += positivePart(fwkg_[at(i)]);
        }
    }

    // Step 6: the balance of the free capacity.
    void protCapacity() {
        if (!protLevel(2)) return;
        const char* title = DD::getKey("FWKG");
        std::FILE* f = protTabOpen(getProtFile(), title, "FWKG", WT_UNKNOWN, 0);
        if (!f) return;
        std::vector<const char*> heads;
        if (stufe_.dzw && balance_) heads.push_back("DZW:DG1ZW");
        for (const char* h : {"S:DG4S", "+WA:DG4WA", "+OB:DG4OB"}) heads.push_back(h);
        if (withD_) heads.push_back("+OB:DG4OBN");
        heads.push_back("=FWKG:FWKG");
        if (withV_) {
            heads.push_back("*ATTR:GG1ATTR");
            heads.push_back("=FWKG:FWKG");
        }
        protTabKopf(f, WT_UNKNOWN, title, "FWKG", 2, heads.size(), title, 0);
        protTr(f, true);
        protTh(f, "", true, "%s", "GZt");
        protTh(f, "", true, "%s", "GKZ");
        for (std::size_t h = 0; h < heads.size(); ++h) protThTip(f, "", h + 1 < heads.size(), heads[h]);
        protTrEnd(f);
        auto cells = [&](const KapazitaetZeile& r, double capacity) {
            if (stufe_.dzw && balance_) protZelle(f, WT_UNKNOWN, false, r.d, true);
            protZelle(f, WT_UNKNOWN, false, -r.s, true);
            protZelle(f, WT_UNKNOWN, false, -r.w, true);
            protZelle(f, WT_UNKNOWN, false, -r.o, true);
            if (withD_) protZelle(f, WT_UNKNOWN, false, -r.o2, true);
            protZelle(f, WT_UNKNOWN, false, capacity, withV_);
            if (withV_) {
                protZelle(f, WT_UNKNOWN, false, r.attr, true);
                protZelle(f, WT_UNKNOWN, false, r.weighted, false);
            }
        };
        for (int i = 0; i < n_; ++i) {
            protTr(f, false);
            protZelleInt(f, true, i + 1, true);
            protZelleFmt(f, true, gemGKZ(area(i)), true, "%lld");
            cells(rows_[at(i)], rows_[at(i)].raw);
            protTrEnd(f);
        }
        protTr(f, false);
        protTh(f, "", true, "%s", "&Sigma;");
        protTh(f, "", true, "%s", "");
        cells(total_, total_.fwkg);
        protTrEnd(f);
        protTabClose(f);
    }

    // Step 9: the external in-migrants of the areas' TYZZA by free capacity;
    // a TYZZA without capacity shares equally among its areas in the type.
    void externalInMigrants() {
        if (!hasCells(C.DR4ZA) || methodeK() >= 6 || !m_.DG4ZA->storage) return;
        NMX1<double> fwkzza;
        dimNMX1(fwkzza, at(C.NTYZZA), 0.0, kFWKZZA);
        std::vector<double> positive(at(C.NTYZZA), 0.0);
        std::vector<int> count(at(C.NTYZZA), 0);
        for (int i = 0; i < n_; ++i) {
            const int z = zzaOf(area(i));
            if (z < 0) continue;
            fwkzza[at(z)] += fwkg_[at(i)];
            positive[at(z)] += positivePart(fwkg_[at(i)]);
            ++count[at(z)];
        }
        protNMX1(4, fwkzza, WT_NUMBER);
        const std::vector<Vec1>& totals = stufe_.zaTotals;
        NXXF4& za = *m_.DG4ZA;
        forRows(n_, true, {&za}, [&](int i) {
            const int a = area(i), z = zzaOf(a);
            if (z < 0) return;
            const double share =
                rule_(Part{.p = fwkg_[at(i)], .B = fwkzza[at(z)], .P = positive[at(z)]}, 1.0 / count[at(z)]);
            const double* S = totals[at(z)].data();
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g, S += nag_) {
                    AgeRow d(za, a, b, g, nag_, RowUse::set);
                    for (std::size_t x = 0; x < nag_; ++x) {
                        const double sx = S[x], v = share * sx;
                        d[x] = sx != 0 ? v : d[x];
                    }
                }
        });
        protNXXF4Typ(*m_.DG4ZA, gebiete_, t_, 4, "@DG4ZA; DG4ZA (Anteil TYB)");
    }

    int zzaOf(int a) const {
        const int z = at(a) < stufe_.tyzza.size() ? stufe_.tyzza[at(a)] : -1;
        return z < C.NTYZZA ? z : -1;
    }

    // Area j's share of the type's free capacity.
    double shareOf(int j) const { return rule_(capacityOf(j), 1.0 / n_); }
    // Area j's free capacity as a part of the type's.
    Part capacityOf(int j) const { return {.p = fwkg_[at(j)], .B = F_, .P = positiveF_}; }

    // Step 10: in-moves caused by demolition.
    void demolitionInMoves() {
        if (!withE_ || !hasCells(C.DR3IBR) || !m_.DG4IBR->storage) return;
        const Vec3& r = C.DR3IBR[at(t_)];
        NXXF4& ibr = *m_.DG4IBR;
        forRows(n_, true, {&ibr}, [&](int i) {
            const double q = shareOf(i);
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    const Vec1& rx = r[at(b)][at(g)];
                    AgeRow d(ibr, area(i), b, g, nag_, RowUse::set);
                    for (std::size_t x = 0; x < nag_; ++x) d[x] = q * rx[x];
                }
        });
    }

    // Step 11 with module P 1: stayers and the area-pair matrix.
    void areaPairMatrix() {
        dimNXXF4(stayer_, at(n_), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kSTAYER);
        NMX4 br3r;
        dimNMX4(br3r, 1, at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kBR3R_);
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x)
                    br3r[0][at(b)][at(g)][at(x)] =
                        safeDiv(C.BR3R[at(t_)][at(b)][at(g)][at(x)], typeBase(t_)[at(b)][at(g)][at(x)], 1);
        protNMX4(4, br3r, WT_RATE, "BR3R_ = BR3R(TYB) / BR30(TYB) für aktuelle TYB rückgerechnete Stayerrate (default 1)");
        forRows(n_, true, {&stayer_, &C.BG40B}, [&](int i) {
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    const Vec1& r = br3r[0][at(b)][at(g)];
                    const AgeRow p(C.BG40B, area(i), b, g, nag_, RowUse::read);
                    AgeRow st(stayer_, i, b, g, nag_, RowUse::set);
                    for (std::size_t x = 0; x < nag_; ++x) {
                        const double px = p[x], v = px * r[x];
                        st[x] = px != 0 ? v : st[x];
                    }
                }
        });
        buildPairs();
        if (protocolLevel() >= 2) {
            const double cells = static_cast<double>(n_) * n_ * C.NBG * C.NGG * C.NAG;
            const std::size_t count = dg5fi_.count();
            protLine(2, "@fillDeg; @DG5FI; %.2f%%", cells > 0 ? static_cast<double>(count) * 100.0 / cells : 0.0);
        }
        protNMX4Typ(3, stayer_, WT_NUMBER, members_, t_);
    }

    // The area-pair moves in product form: the movers of every origin cell
    // (DG3OI, expected in a Monte-Carlo run) times every destination's share
    // of the free capacity.
    void buildPairs() {
        dg5fi_.dim(n_, C.NBG, C.NGG, C.NAG);
        for (int j = 0; j < n_; ++j) dg5fi_.spalte[at(j)] = shareOf(j);
        NXXF4& movers = monteCarloRun() ? expectedOI_ : dg3oi_;
        forRows(n_, true, {&movers}, [&](int i) {
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    double* row = dg5fi_.row(i) + dg5fi_.cell(b, g, 0);
                    const AgeRow d(movers, i, b, g, nag_, RowUse::read);
                    for (std::size_t x = 0; x < nag_; ++x) {
                        const double v = d[x];
                        row[x] = v != 0 ? v : row[x];
                    }
                }
        });
        protPaarProdukt(4, dg5fi_, stufe_.sparse);
    }

    void book(int from, int to, int b, int g, int x, double v) {
        refNXXF4(*m_.DG4OI, from, b, g, x) -= v;
        refNXXF4(*m_.DG4II, to, b, g, x) += v;
        writeGstrom(kernel_, from, to, b, g, x, v);
    }

    // Step 11 with module P other than 1: moves shared cell by cell, or drawn:
    // the movers v of a cell go to area j with j's share of the free capacity
    // (a probability, where v / F may exceed 1).
    void movesWithoutBalancing() {
        forEachNXXF4(dg3oi_, [&](int i, int b, int g, int x, double& v) {
            const DrawSite site{"Binnenwanderung", area(i), b, g, x};
            for (int j = 0; j < n_; ++j) {
                const double w = moversTo(rule_, mc_, v, capacityOf(j), 1.0 / n_, site);
                if (w != 0) book(area(i), area(j), b, g, x, w);
            }
        });
    }

    // Step 12: DG4ZB, the in-flows from other types by free capacity (by
    // population when the type has none, equal shares without population).
    // A Monte-Carlo run rounds them here unless the type is balanced: the
    // balancing takes the expected in-flows and wholeInMoves rounds after it.
    void inFlowsFromOtherTypes() {
        if (!m_.DR3ZB || !hasCells(*m_.DR3ZB) || !m_.DG4ZB->storage) return;
        const Vec3& in = (*m_.DR3ZB)[at(t_)];
        const bool typePop = at(t_) < C.BR30B.size();
        const double typeTotal = typePop ? sum3(C.BR30B[at(t_)]) : 0.0;
        // Without free capacity the areas share by their population.
        const bool byCapacity = rule_.takes(Part{.B = F_, .P = positiveF_});
        const double positiveTotal = byCapacity || !typePop ? 0.0 : rule_.bases([&] {
            double sum = 0;
            for (int i = 0; i < n_; ++i) sum += positivePart(sumArea(C.BG40B, area(i)));
            return sum;
        });
        NXXF4& zb = *m_.DG4ZB;
        // The Monte-Carlo carry runs through the cells in index order.
        const bool whole = monteCarloRun() && !balance_;
        double carry = whole ? mc_.roundingStart() : 0;
        forRows(n_, !monteCarloRun(), {&zb}, [&](int i) {
            const int a = area(i);
            double q = 1.0 / n_;
            if (byCapacity) q = shareOf(i);
            else if (typePop) q = rule_(Part{.p = sumArea(C.BG40B, a), .B = typeTotal, .P = positiveTotal}, 1.0 / n_);
            Vec1 v(nag_);
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    const Vec1& r = in[at(b)][at(g)];
                    for (std::size_t x = 0; x < nag_; ++x) v[x] = q * r[x];
                    if (whole) roundCarryWhere(v.data(), nullptr, nag_, carry);
                    AgeRow d(zb, a, b, g, nag_, RowUse::set);
                    for (std::size_t x = 0; x < nag_; ++x) {
                        const double y = v[x];
                        d[x] = y != 0 ? y : d[x];
                    }
                }
        });
        protNXXF4Typ(*m_.DG4ZB, gebiete_, t_, 4, "@DG4ZB; DG4ZB=DR3ZB*FWKG (Anteil TYB)");
    }

    // Step 13: bounds, balancing and the booking of the balanced moves.
    void balanceAndBook() {
        if (n_ <= 1) {
            protLine(2, "@rk1gtu_1GpT;");
            iterations_ = 0;
        } else {
            buildBounds();
            static NXXF4 none;
            NXXF4& ibr = m_.DG4IBR ? *m_.DG4IBR : none;
            NXXF4& za = m_.DG4ZA ? *m_.DG4ZA : none;
            const int k =
                abgleichInnenwanderung(t_, gebiete_, stufe_.sparse ? 1 : 0, dg5fi_, stayer_, bg2a_, za, *m_.DG4ZB, ibr, work_);
            iterations_ = k;
        }
        if (monteCarloRun()) wholeMoversBalanced();
        bookBalanced();
    }

    // Monte-Carlo run: every origin cell's row of the pairs becomes its whole
    // movers times the balancing's factor of the cell (the balanced row over
    // the expected movers it came from), so the moves leave the cells the
    // movers were drawn from and keep the mean of the balanced moves.
    void wholeMoversBalanced() {
        forRows(n_, true, {&dg3oi_, &expectedOI_}, [&](int i) {
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    double* row = dg5fi_.row(i) + dg5fi_.cell(b, g, 0);
                    const AgeRow whole(dg3oi_, i, b, g, nag_, RowUse::read);
                    const AgeRow expected(expectedOI_, i, b, g, nag_, RowUse::read);
                    for (std::size_t x = 0; x < nag_; ++x) {
                        const double e = expected[x];
                        if (e != 0) row[x] = row[x] / e * whole[x];
                    }
                }
        });
    }

    // The balanced moves. Each area's out-moves are its origin row times
    // the sum of the destination column, its in-moves its column entry times
    // the sum of the origin rows; the type's areas hold no internal moves
    // yet, so each cell is stored once. The flow records walk the pairs in
    // list order (sparse) or in the order origin, destination, BG, GG, AG.
    void bookBalanced() {
        if (C.AUSGABE_BINNEN_MATRIX > 1 && kernel_ && kernel_->gstrom) {
            auto record = [&](int i, int j, int b, int g, int x, double v) {
                writeGstrom(kernel_, area(i), area(j), b, g, x, v);
            };
            if (stufe_.sparse) dg5fi_.forEachList(record);
            else dg5fi_.forEachDense(record);
        }
        const double leaving = dg5fi_.sumSpalte();
        const std::vector<double> arriving = dg5fi_.sumZeilen();
        NXXF4 &oi = *m_.DG4OI, &ii = *m_.DG4II;
        forRows(n_, true, {&oi, &ii}, [&](int i) {
            const double* z = dg5fi_.row(i);
            const double s = dg5fi_.spalte[at(i)];
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g, z += nag_) {
                    AgeRow out(oi, area(i), b, g, nag_, RowUse::add), in(ii, area(i), b, g, nag_, RowUse::add);
                    const double* ac = arriving.data() + (z - dg5fi_.row(i));
                    for (std::size_t x = 0; x < nag_; ++x) {
                        const double o = -(z[x] * leaving), v = s * ac[x], ox = out[x], ix = in[x];
                        const double so = ox + o, si = ix + v;
                        out[x] = o != 0 ? so : ox;
                        in[x] = v != 0 ? si : ix;
                    }
                }
        });
    }

    // The sums of DG4WA and DG4S per area come from the capacity rows.
    void buildBounds() {
        dimNMX2(bg2a_, 2, at(n_), kUndef, kBG2A);
        parallelFor(n_, [&](int i) {
            const int a = area(i);
            double s = rows_[at(i)].w + rows_[at(i)].s;
            if (withD_) s += sumOf(m_.DG4IAN, a) + sumOf(m_.DG4IBN, a);
            if (withE_) s += sumOf(m_.DG4OAR, a);
            for (int r = 0; r < 2; ++r) {
                const double bound = C.BG21E.size() == 2 ? C.BG21E[at(r)][at(a)] : (r == 0 ? 0.0 : kUndef);
                bg2a_[at(r)][at(i)] = std::isinf(bound) ? kUndef : bound - s;
            }
        });
        protBoundsTable();
    }

    void protBoundsTable() {
        if (!protLevel(4)) return;
        std::string heads = "GR,GZt,BG21E,+S:DG4S,+WA:DG4WA";
        if (withD_) heads += ",-IAN:DG4IAN,-IBN:DG4IBN";
        if (withE_) heads += ",+OAR:DG4OAR";
        heads += ",=BG2A:BG2A";
        protPrint(4, "<table>\n<tr>");
        protThTips(heads.c_str(), 1);
        protPrint(4, "</tr>\n");
        const int span = 4 + (withD_ ? 2 : 0) + (withE_ ? 1 : 0);
        for (std::size_t r = 0; r < 2; ++r)
            for (int i = 0; i < n_; ++i) {
                const int a = area(i);
                protPrint(4, "<tr><td>%zu</td><td>%d</td>", r + 1, i + 1);
                if (std::isinf(bg2a_[r][at(i)])) {
                    protPrint(4, "<td colspan=%d>undef</td>", span);
                } else {
                    protPrint(4, "<td>%g</td><td>%g</td><td>%g</td>", C.BG21E[r][at(a)], -sumOf(m_.DG4S, a),
                              -sumOf(m_.DG4WA, a));
                    if (withD_) protPrint(4, "<td>%g</td><td>%g</td>", sumOf(m_.DG4IAN, a), sumOf(m_.DG4IBN, a));
                    if (withE_) protPrint(4, "<td>%g</td>", -sumOf(m_.DG4OAR, a));
                    protPrint(4, "<td>%g</td>", bg2a_[r][at(i)]);
                }
                protPrint(4, "</tr>\n");
            }
        protPrint(4, "</table>\n");
    }

    MonteCarlo& mc_;
    Vorcor* kernel_;
    const GebieteNachTYB& gebiete_;
    InnenMatrizen& m_;
    const Stufe& stufe_;
    const bool setsNGZt_;
    const ShareRule rule_;
    const bool balance_, withD_, withE_, withV_;
    const std::size_t nag_ = at(C.NAG);
    std::optional<int> iterations_;
    int t_ = 0, n_ = 0;
    const std::vector<int>* areas_ = nullptr;
    GebieteNachTYB members_;
    NXXF4 dg3oi_, stayer_;
    NXXF4 expectedOI_;  // Monte-Carlo run with balancing: DG3OI before rounding
    NMX1<double> fwkg_;
    double F_ = 0, positiveF_ = 0;  // the free capacity; its positive parts (ShareRule)
    std::vector<KapazitaetZeile> rows_;
    KapazitaetZeile total_;
    std::vector<std::pair<int, double>> negatives_;
    TypZeilen zeilen_;
    PaarProdukt& dg5fi_ = zeilen_.dg5fi;
    AbgleichArbeit& work_ = zeilen_.work;
    NMX2 bg2a_;
};

// The stage: every internal type in turn, or the types side by side where
// nothing of a type's step reaches the protocol, the flow records or a random
// stream (its messages are kept and reported in type order).
class Innenwanderung {
public:
    Innenwanderung(MonteCarlo& mc, Vorcor* kernel, const GebieteNachTYB& gebiete, InnenMatrizen& m)
        : mc_(mc), kernel_(kernel), gebiete_(gebiete), m_(m) {}

    void run() {
        buildStufe();
        protLine(1, "Berechne Innenwanderung nach freier Wohnkapazität%s", stufe_.sparse ? " mit sparse Matrix" : "");
        dimNMX1(m_.FWKG_, at(C.NGZ), 0.0, kFWKG_);
        dimNMX1(m_.FWKT_, at(C.NTYB), 0.0, kFWKT_);
        fill1(m_.FWKG_, 0.0);
        fill1(m_.FWKT_, 0.0);
        protPrint(2, "@TYB;\n<ol>\n");
        const int types = std::min(C.NTYB, static_cast<int>(gebiete_.size()));
        if (typesSideBySide(types)) runSideBySide(types);
        else runInTurn(types);
        protPrint(2, "</ol>\n");
        if (iterations_.count() > 0)
            protLine(1, "maximal %g, durchschnittlich %.2f Iterationen pro Binnentyp bei Abgleich Innenwanderung",
                     iterations_.max(), iterations_.mean());
    }

private:
    void buildStufe() {
        buildSTRMHD();
        stufe_.sparse = optionInt("$BFWKG", 0) != 0;
        stufe_.dzw = optionInt("$DZW", 0) != 0;
        if (stufe_.sparse) checkPacking();
        stufe_.tyzza = areaTypes(&ReftypSatz::TYZZA, C.NTYZZA);
        if (C.BR30B.size() < at(C.NTYB)) dim3(stufe_.zeros, at(C.NBG), at(C.NGG), at(C.NAG), 0.0);
        if (hasCells(C.DR4ZA) && methodeK() < 6 && m_.DG4ZA && m_.DG4ZA->storage) buildZaTotals();
    }

    // STRMHD: the moves within each type (the diagonal of the flows).
    void buildSTRMHD() {
        NMX4& strmhd = stufe_.strmhd;
        dimNMX4(strmhd, at(C.NTYB), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kSTRMHD);
        if (C.sparseFlows) {
            for (const StromSatz& e : C.DR4FBs)
                if (e.t1 == e.t2 && e.t1 < strmhd.size())
                    strmhd[e.t1][e.bg][at(unpackGG(e.ggag))][at(unpackAG(e.ggag))] += e.value;
            return;
        }
        for (std::size_t t = 0; t < strmhd.size() && t < C.DR4FB.size(); ++t)
            if (t < C.DR4FB[t].size()) strmhd[t] = C.DR4FB[t][t];
    }

    // The sparse area-pair cells pack BG in 16, GG in 4 and AG in 12 bits.
    void checkPacking() {
        if (C.NBG > kNXXF4MaxBG || C.NGG > kNXXF4MaxGG || C.NAG > kNXXF4MaxAG)
            message(MSG_ERROR, "$BFWKG: NBG %d (max %d), NGG %d (max %d), NAG %d (max %d) passen nicht in die sparse Matrix",
                    C.NBG, kNXXF4MaxBG, C.NGG, kNXXF4MaxGG, C.NAG, kNXXF4MaxAG);
    }

    // Per TYZZA the external in-migrants of every cell summed over the
    // tables of C.DR4ZA in order, [TYZZA][cell].
    void buildZaTotals() {
        std::vector<Vec1>& totals = stufe_.zaTotals;
        totals.assign(at(C.NTYZZA), Vec1(at(C.NBG) * at(C.NGG) * at(C.NAG), 0.0));
        for (int z = 0; z < C.NTYZZA; ++z) {
            std::size_t c = 0;
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x, ++c) {
                        double S = 0;
                        for (const Vec4& tya : C.DR4ZA) S += tya[at(z)][at(b)][at(g)][at(x)];
                        totals[at(z)][c] = S;
                    }
        }
    }

    // The types' steps touch disjoint cells of dense arrays; they run side by
    // side unless one of them writes protocol lines or flow records, draws
    // random numbers or exports its problem ("$IPF").
    bool typesSideBySide(int types) const {
        const bool dense = !isSparse() && !stufe_.sparse &&
                           rowsSideBySide({&C.BG40B, m_.DG4S, m_.DG4WA, ownOutMoves(m_), m_.DG4OBN, m_.DG4IAN, m_.DG4IBN,
                                     m_.DG4OAR, m_.DG4WB, m_.DG4ZB, m_.DG4IBR, m_.DG4ZA, m_.DG4OI, m_.DG4II});
        const bool quiet = protocolLevel() < 2 && C.AUSGABE_PROTOKOLL < 2 && optionInt("$IPF", 0) == 0;
        const bool flowRecords = C.AUSGABE_BINNEN_MATRIX > 1 && kernel_ && kernel_->gstrom;
        return types > 1 && os::parallel() && dense && quiet && !flowRecords && !monteCarloRun();
    }

    void runInTurn(int types) {
        for (int t = 0; t < types; ++t) {
            Binnentyp step(mc_, kernel_, gebiete_, m_, stufe_, true);
            step.run(t);
            if (const auto k = step.iterations()) iterations_.add(*k);
        }
    }

    // Each type on one thread at a time (messages are captured per thread),
    // its messages kept; then, in type order, the messages, a failure and the
    // iteration counts, as the types in turn would have given them.
    void runSideBySide(int types) {
        std::vector<ProtCapture> messages;
        for (int t = 0; t < types; ++t) messages.emplace_back(ProtCapture::messages);
        std::vector<std::exception_ptr> failed(at(types));
        std::vector<std::optional<int>> iterations(at(types));
        // Types no larger than a thread's share of the areas keep their loops
        // on their own thread; a larger one shares its loops.
        std::size_t largest = 0, all = 0;
        for (int t = 0; t < types; ++t) {
            largest = std::max(largest, gebiete_[at(t)].size());
            all += gebiete_[at(t)].size();
        }
        const bool onThreads = largest * static_cast<std::size_t>(parallelThreads()) <= all;
        auto each = [&](int t) {
            ProtCapture::Scope scope(messages[at(t)]);
            try {
                Binnentyp step(mc_, kernel_, gebiete_, m_, stufe_, false);
                step.run(t);
                iterations[at(t)] = step.iterations();
            } catch (...) {
                failed[at(t)] = std::current_exception();
            }
        };
        if (onThreads) parallelForOnThreads(types, each);
        else parallelForIsolated(types, each);
        for (int t = 0; t < types; ++t) {
            messages[at(t)].replay();
            if (failed[at(t)]) std::rethrow_exception(failed[at(t)]);
            if (iterations[at(t)]) iterations_.add(*iterations[at(t)]);
        }
        C.NGZt = C.NGZtv = C.NGZtn = static_cast<int>(gebiete_[at(types - 1)].size());
    }

    MonteCarlo& mc_;
    Vorcor* kernel_;
    const GebieteNachTYB& gebiete_;
    InnenMatrizen& m_;
    Stufe stufe_;
    Statistics iterations_;
};

}  // namespace

void writeGstrom(Vorcor* kernel, int fromArea, int toArea, int bg, int gg, int ag, double value) {
    if (C.AUSGABE_BINNEN_MATRIX <= 1 || value == 0 || !kernel || !kernel->gstrom) return;
    const char* sep = csvSeparator();
    std::string line = formatChecked("%d", C.JAHR);
    line += sep;
    line += formatChecked(kernel->gkzFormat.c_str(), static_cast<long long>(gemGKZ(fromArea)));
    line += sep;
    line += formatChecked(kernel->gkzFormat.c_str(), static_cast<long long>(gemGKZ(toArea)));
    line += sep;
    line += formatChecked(kernel->bgFormat.c_str(), bg + 1);
    line += sep;
    line += formatChecked(kernel->ggFormat.c_str(), gg + 1);
    line += sep;
    line += formatChecked(kernel->agFormat.c_str(), ag);
    line += sep;
    checkFiniteValue("gstrom.csv", value);
    char buf[64];
    const int len = kernel->numberFormatter ? kernel->numberFormatter(buf, sizeof buf, value) : -1;
    line.append(buf, len > 0 ? std::min<std::size_t>(static_cast<std::size_t>(len), sizeof buf - 1) : 0);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), kernel->gstrom) != line.size() || std::ferror(kernel->gstrom))
        message(MSG_ERROR, "gstrom.csv: Schreibfehler: %s", std::strerror(errno));
    ++kernel->gstromRecords;
}

void innenwanderungTYB(MonteCarlo& mc, Vorcor* kernel, const GebieteNachTYB& gebiete, InnenMatrizen& m) {
    Innenwanderung stage(mc, kernel, gebiete, m);
    stage.run();
}

void writeStromZwischenTypen(Vorcor* kernel, const GebieteNachTYB& gebiete, const InnenMatrizen& m) {
    if (C.AUSGABE_BINNEN_MATRIX <= 1) return;
    if (C.BR30B.empty()) return;
    if (!C.sparseFlows && (!m.DG4ZB || !m.DG4ZB->storage || !m.DR3ZB || m.DR3ZB->empty())) return;
    const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    auto cell = [](const Vec4& a, int t, int b, int g, int x) { return a[at(t)][at(b)][at(g)][at(x)]; };
    // An origin's share of its type, with the positive parts of a
    // Monte-Carlo run's population.
    const ShareRule rule;
    const Vec4 positive = rule.bases([&] { return positiveByType(C.BG40B, nullptr, tyb, C.NTYB); });
    auto originShare = [&](double p, double base, int t, int b, int g, int x) {
        return rule(Part{.p = p, .B = base, .P = positive.empty() ? 0.0 : cell(positive, t, b, g, x)}, 0);
    };
    if (C.sparseFlows) {
        for (const StromSatz& e : C.DR4FBs) {
            if (e.t1 == e.t2 || e.value == 0 || e.t1 >= gebiete.size() || e.t2 >= gebiete.size()) continue;
            const int b = e.bg, g = unpackGG(e.ggag), x = unpackAG(e.ggag);
            const double base = cell(C.BR30B, e.t1, b, g, x);
            for (int i : gebiete[e.t1]) {
                const double origin = originShare(getNXXF4(C.BG40B, i, b, g, x), base, e.t1, b, g, x);
                if (origin == 0) continue;
                for (int j : gebiete[e.t2]) {
                    const double v = safeDiv(m.FWKG_[at(j)], m.FWKT_[e.t2], 0) * origin * e.value;
                    if (v != 0) writeGstrom(kernel, i, j, b, g, x, v);
                }
            }
        }
        return;
    }
    C.NGZtv = C.NGZtn = C.NGZ;
    std::size_t negatives = 0;
    double negativeSum = 0;
    for (int v = 0; v < C.NGZtv; ++v) {
        const int tv = tyb[at(v)];
        if (tv < 0) continue;
        for (int n = 0; n < C.NGZtn; ++n) {
            const int tn = tyb[at(n)];
            if (tn < 0 || tn == tv) continue;
            const Vec3& flow = C.DR4FB[at(tv)][at(tn)];
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        const double f = flow[at(b)][at(g)][at(x)];
                        if (f == 0) continue;
                        const double p = getNXXF4(C.BG40B, v, b, g, x), base = cell(C.BR30B, tv, b, g, x);
                        const double z = getNXXF4(*m.DG4ZB, n, b, g, x), d = cell(*m.DR3ZB, tn, b, g, x);
                        const double w = safeDiv(z, d, 0) * originShare(p, base, tv, b, g, x) * f;
                        if (w == 0) continue;
                        writeGstrom(kernel, v, n, b, g, x, w);
                        if (w >= 0) continue;
                        if (++negatives == 1) protPrint(4, "<pre>");
                        negativeSum += w;
                        protPrint(4,
                                  "%3d: GZv=%d GZn=%d BG=%d GG=%d AG=%d: gstrom=%g BG40B=%g BR30B(TYBv=%d)=%g DG4ZB=%g "
                                  "DR3ZB(TYBn=%d)=%g\n",
                                  static_cast<int>(negatives), v + 1, n + 1, b + 1, g + 1, x, w, p, tv + 1, base, z,
                                  tn + 1, d);
                    }
        }
    }
    if (negatives == 0) return;
    protPrint(4, "</pre>\n");
    message(MSG_WARNING, "gstrom.csv enthält %zu negative Werte mit Summe %.15g", negatives, negativeSum);
}
