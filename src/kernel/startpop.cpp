// Start population, populations per type and the spreading of type totals.
#include "kernel/startpop.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <tuple>

#include "base/numfmt.h"
#include "base/parallel.h"
#include "base/statistics.h"
#include "kernel/abgleich.h"
#include "kernel/montecarlo.h"
#include "kernel/sharerule.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/lifetable.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

const char kDR3OB[] = "DR3OB\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
const char kDR3ZB[] = "DR3ZB\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
const char kFWKG[] = "FWKG\0C.NGZ\0";
const char kFWKZZA[] = "FWKZZA\0C.NTYZZA\0";

std::size_t at(int i) { return static_cast<std::size_t>(i); }

double rowSum(const Vec1& row) {
    double s = 0;
    for (double v : row) s += v;
    return s;
}

// The three stores of a move of v of which the share s crosses the border;
// a Monte-Carlo run rounds both parts, each with its carry.
struct SplitStore {
    NXXF4& border;
    NXXF4& internal;
    NMX1<double>& perArea;
    double borderCarry = 0, internalCarry = 0;

    void operator()(int a, int b, int g, int x, double v, double s) {
        double out = v * s, in = v - v * s;
        if (monteCarloRun()) {
            out = roundCarry(borderCarry, out);
            in = roundCarry(internalCarry, in);
        }
        setNXXF4(border, a, b, g, x, out);
        setNXXF4(internal, a, b, g, x, in);
        perArea[at(a)] += in;
    }
};

void subtractSpecialGroups() {
    Statistics shortfall;
    forEachNXXF4(C.BG40DSG, [&](int a, int b, int g, int x, double& d) {
        double& p = refNXXF4(C.BG40, a, b, g, x);
        const double r = p - d;
        if (r >= 0) {
            p = r;
            return;
        }
        protLine(1, "Index GZ %lld(#%d), BG %d, GG %d, AG %d: GEM(%g) - BG40DSG(%g) = %g",
                 static_cast<long long>(gemGKZ(a)), a, b + 1, g + 1, x, r + d, d, r);
        shortfall.add(r);
        d += r;
        p = 0;
    });
    if (shortfall.count() > 0)
        message(MSG_WARNING, "@rk1gtu_fmt1000;", static_cast<int>(shortfall.count()), shortfall.min());
}

int areaShift(const std::vector<int>& step, int a) { return at(a) < step.size() ? std::max(step[at(a)], 0) : 0; }

// C.BG40 from C.BGEM aged row by row, the areas side by side: every cell adds
// into the cell of its age plus the area's step, the last age group
// collecting the oldest in age order.
void ageRows(const std::vector<int>& step) {
    const std::size_t ages = at(C.NAG);
    forRows(C.NGZ, true, {&C.BGEM, &C.BG40}, [&](int a) {
        const std::size_t shift = std::min(at(areaShift(step, a)), ages);
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                const AgeRow from(C.BGEM, a, b, g, ages, RowUse::read);
                AgeRow to(C.BG40, a, b, g, ages, RowUse::add);
                addNonZero(to.data() + shift, from.data(), ages - shift);
                for (std::size_t x = ages - shift; x < ages; ++x)
                    if (from[x] != 0) to[ages - 1] += from[x];
            }
    });
}

void noInternalType(int a) {
    message(MSG_ERROR, "area %lld: no internal type (TYB)", static_cast<long long>(gemGKZ(a)));
}

// DR3OB less every flow out of its type, DR3ZB plus every flow into its type
// from another, each cell in the order of forEachFlow. Dense flows run type
// by type side by side: the types out of and into which the flows go.
void typeFlowTotals(NMX4& DR3OB, NMX4& DR3ZB) {
    if (C.sparseFlows) {
        forEachFlow([&](int v, int n, int b, int g, int x, double f) {
            DR3OB[at(v)][at(b)][at(g)][at(x)] -= f;
            if (n != v) DR3ZB[at(n)][at(b)][at(g)][at(x)] += f;
        });
        return;
    }
    const Vec5& flows = C.DR4FB;
    parallelFor(static_cast<int>(flows.size()), [&](int v) {
        for (const Vec3& f : flows[at(v)]) subFrom3(DR3OB[at(v)], f);
    });
    std::size_t targets = 0;
    for (const Vec4& f : flows) targets = std::max(targets, f.size());
    parallelFor(static_cast<int>(targets), [&](int n) {
        for (std::size_t v = 0; v < flows.size(); ++v)
            if (v != at(n) && at(n) < flows[v].size()) addTo3(DR3ZB[at(n)], flows[v][at(n)]);
    });
}

// The flows rounded to whole persons with one carry from start, the flows
// of each origin cell (type, BG, GG, AG) one after another: their sum then
// stays within 1 of the expected out-moves of the cell, so a cell of one
// person never loses ten to rounding.
void roundFlowsByOrigin(double start) {
    double carry = start;
    if (C.sparseFlows) {
        std::vector<std::size_t> order(C.DR4FBs.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        auto origin = [](const StromSatz& e) { return std::make_tuple(e.t1, e.bg, e.ggag); };
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return origin(C.DR4FBs[a]) < origin(C.DR4FBs[b]); });
        for (std::size_t i : order) C.DR4FBs[i].value = roundCarry(carry, C.DR4FBs[i].value);
        return;
    }
    for (Vec4& from : C.DR4FB) {
        if (from.empty()) continue;
        for (std::size_t b = 0; b < from[0].size(); ++b)
            for (std::size_t g = 0; g < from[0][b].size(); ++g)
                for (std::size_t x = 0; x < from[0][b][g].size(); ++x)
                    for (Vec3& to : from) to[b][g][x] = roundCarry(carry, to[b][g][x]);
    }
}

}  // namespace

std::vector<std::vector<int>> membersOf(const std::vector<int>& types, std::size_t n) {
    std::vector<std::vector<int>> members(n);
    for (std::size_t a = 0; a < types.size(); ++a)
        if (types[a] >= 0 && at(types[a]) < n) members[at(types[a])].push_back(static_cast<int>(a));
    return members;
}

std::vector<std::vector<int>> areasByType(int ReftypSatz::*field, int n) {
    return membersOf(areaTypes(field, n), at(std::max(n, 0)));
}

void buildStartPopulation() {
    dimNXXF4(C.BG40, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, descr::BG40);
    if (methodeR() == 0) {
        // Every area ages by its TYAGF (the reference reader admits 0 and 1).
        const std::vector<int> step = areaTypes(&ReftypSatz::TYAGF, std::max(C.NAG, 2));
        ageRows(step);
    } else {
        forEachNXXF4(C.BGEM, [](int a, int b, int g, int x, double& v) { refNXXF4(C.BG40, a, b, g, x) = v; });
        subtractSpecialGroups();
        altern(C.BG40);
    }
    if (C.ABEWGEM == 0) clearNXXF4(C.BGEM);
    protNXXF4(4, C.BG40, 1, "Anfangsbevölkerung ohne Sondergruppen, gealtert");
}

void addByType(NXXF4& m, const std::vector<int>& type, NMX4& sums, void (*untyped)(int area)) {
    if (!m.storage || sums.empty() || sums[0].empty()) return;
    auto typeOf = [&type](std::size_t a) { return a < type.size() ? type[a] : -1; };
    const int areas = static_cast<int>(type.size());
    const std::size_t ng = sums[0][0].size(), rows = sums[0].size() * ng;
    const std::size_t ages = ng == 0 ? 0 : sums[0][0][0].size();
    // The untyped areas first, on this thread: their rows are read as the
    // typed ones are (a sparse read drops the row's zeros), and each cell
    // other than 0 is heard of.
    for (int a = 0; a < areas; ++a)
        if (typeOf(at(a)) < 0)
            for (std::size_t r = 0; r < rows; ++r) {
                const AgeRow row(m, a, static_cast<int>(r / ng), static_cast<int>(r % ng), ages, RowUse::read);
                for (std::size_t x = 0; untyped && x < ages; ++x)
                    if (row[x] != 0.0) untyped(a);
            }
    // Row r of area a into its type's sums (a zero adds nothing).
    auto add = [&](int a, std::size_t r) {
        const std::size_t b = r / ng, g = r % ng;
        const AgeRow row(m, a, static_cast<int>(b), static_cast<int>(g), ages, RowUse::read);
        const double* v = row.data();
        double* sum = sums[at(typeOf(at(a)))][b][g].data();
        for (std::size_t x = 0; x < ages; ++x) sum[x] += v[x];
    };
    // With more types than rows, every type walks its own areas whole, else
    // every (BG, GG) row walks all areas; either way each cell adds its
    // areas in area order.
    const std::vector<std::vector<int>> members = membersOf(type, sums.size());
    const auto used = std::count_if(members.begin(), members.end(), [](const auto& m) { return !m.empty(); });
    if (static_cast<std::size_t>(used) > rows) {
        forRows(static_cast<int>(members.size()), true, {&m}, [&](int t) {
            for (int a : members[at(t)])
                for (std::size_t r = 0; r < rows; ++r) add(a, r);
        });
        return;
    }
    forRows(static_cast<int>(rows), true, {&m}, [&](int r) {
        for (int a = 0; a < areas; ++a)
            if (typeOf(at(a)) >= 0) add(a, at(r));
    });
}

Vec3 positiveOverAreas(const NXXF4& m, const NXXF4* plus, const std::vector<int>& areas) {
    Vec3 sums;
    dim3(sums, at(C.NBG), at(C.NGG), at(C.NAG), 0.0);
    if (!m.storage) return sums;
    const bool withPlus = plus && plus->storage;
    const std::size_t ages = at(C.NAG);
    for (int a : areas)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                const AgeRow p(m, a, b, g, ages);
                double* sum = sums[at(b)][at(g)].data();
                if (!withPlus) {
                    for (std::size_t x = 0; x < ages; ++x) sum[x] += positivePart(p[x]);
                    continue;
                }
                const AgeRow q(*plus, a, b, g, ages);
                for (std::size_t x = 0; x < ages; ++x) sum[x] += positivePart(p[x] + q[x]);
            }
    return sums;
}

Vec4 positiveByType(const NXXF4& m, const NXXF4* plus, const std::vector<int>& type, int n) {
    Vec4 sums;
    for (const std::vector<int>& areas : membersOf(type, at(std::max(n, 0))))
        sums.push_back(positiveOverAreas(m, plus, areas));
    return sums;
}

void sumByType(NXXF4& DG4S) {
    const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    dimNMX4(C.BR30, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, descr::BR30);
    addByType(C.BG40, tyb, C.BR30, noInternalType);
    protNMX4(3, C.BR30, 1);
    dimNMX4(C.DR3S, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, descr::DR3S);
    addByType(DG4S, tyb, C.DR3S, noInternalType);
}

namespace {

// Debug builds: sums must hold the bits of population summed anew by the
// field's types of its areas.
void checkTypeSums([[maybe_unused]] const NXXF4& population, [[maybe_unused]] int ReftypSatz::*field,
                   [[maybe_unused]] const NMX4& sums) {
#ifndef NDEBUG
    const std::vector<int> type = areaTypes(field, static_cast<int>(sums.size()));
    Vec4 fresh(sums.size(), Vec3(at(C.NBG), Vec2(at(C.NGG), Vec1(at(C.NAG), 0.0))));
    forEachNXXF4Read(population, [&](int a, int b, int g, int x, double v) {
        const int t = at(a) < type.size() ? type[at(a)] : -1;
        if (t >= 0) fresh[at(t)][at(b)][at(g)][at(x)] += v;
    });
    bool same = true;
    for (std::size_t t = 0; same && t < fresh.size(); ++t)
        for (std::size_t b = 0; same && b < fresh[t].size(); ++b)
            for (std::size_t g = 0; same && g < fresh[t][b].size(); ++g) {
                const Vec1 &f = fresh[t][b][g], &h = sums[t].at(b).at(g);
                same = f.size() == h.size() && std::memcmp(f.data(), h.data(), f.size() * sizeof(double)) == 0;
            }
    assert(same && "type sums handed on from a population that changed since");
#endif
}

}  // namespace

const NMX4* TypeSums::byTYB() const {
    if (!byTYB_ || byTYB_->empty()) return nullptr;
    checkTypeSums(population_, &ReftypSatz::TYB, *byTYB_);
    return byTYB_;
}

const NMX4* TypeSums::byTYQWA() const {
    if (byTYQWA_.empty()) return nullptr;
    checkTypeSums(population_, &ReftypSatz::TYQWA, byTYQWA_);
    return &byTYQWA_;
}

void stayerRates() {
    dimNMX4(C.BR3R, C.NTYB, C.NBG, C.NGG, C.NAG, 1.0, descr::BR3R);
    if (C.sparseFlows) {
        for (const StromSatz& e : C.DR4FBs) C.BR3R[e.t1][e.bg][unpackGG(e.ggag)][unpackAG(e.ggag)] -= e.value;
        return;
    }
    parallelFor(static_cast<int>(C.DR4FB.size()), [](int v) {
        for (const Vec3& target : C.DR4FB[at(v)]) subFrom3(C.BR3R[at(v)], target);
    });
}

BuildingCarries drawBuildingCarries(MonteCarlo& mc) {
    BuildingCarries c;
    c.newBorder = mc.roundingStart();
    c.newInternal = mc.roundingStart();
    c.demolitionBorder = mc.roundingStart();
    c.demolitionInternal = mc.roundingStart();
    return c;
}

void distributeBuildingMoves(const BuildingMoves& in, BuildingMatrices& out, const BuildingCarries& carries) {
    const std::vector<int> tynee = areaTypes(&ReftypSatz::TYNEE, C.NTYNEE);
    const std::vector<int> tyrea = areaTypes(&ReftypSatz::TYREA, C.NTYREA);
    SplitStore newBuilding{*out.DG4IAN, *out.DG4IBN, *out.DG1IBN_, carries.newBorder, carries.newInternal};
    SplitStore demolition{*out.DG4OAR, *out.DG4OBR, *out.DG1OBR_, -carries.demolitionBorder,
                          -carries.demolitionInternal};
    for (int a = 0; a < C.NGZ; ++a)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                if (methodeD() != 0 && tynee[at(a)] >= 0) {
                    const std::size_t t = at(tynee[at(a)]);
                    const double s = rowSum((*in.QR1ZAN)[t]);
                    for (int x = 0; x < C.NAG; ++x)
                        newBuilding(a, b, g, x, (*in.DG1IN)[at(a)] * (*in.QR3ZN)[t][at(b)][at(g)][at(x)], s);
                }
                if (methodeE() == 0 || tyrea[at(a)] < 0) continue;
                const std::size_t t = at(tyrea[at(a)]);
                const double s = rowSum((*in.QR1ZAR)[t]);
                const double rate = (*in.DG1OR)[at(a)];
                if (isMethodeE(1) || isMethodeE(2)) {
                    for (int x = 0; x < C.NAG; ++x)
                        demolition(a, b, g, x, rate * (*in.QR3ZAR)[t][at(b)][at(g)][at(x)], s);
                } else if (isMethodeE(3) || isMethodeE(4)) {
                    forEachNXXF4AG(isSparse(), C.BG40, a, b, g,
                                   [&](int x, double& p) { demolition(a, b, g, x, rate * p, s); });
                }
            }
}

// The areas' shares of the type outflows (ShareRule), row by row and
// the areas side by side unless a Monte-Carlo run rounds them with a carry
// per type in cell order. With areaSums a share of zero is stored as +0 and
// each area's sum is taken while its rows are in cache.
void shareOutflows(const std::vector<int>& tyb, const std::vector<int>& count, const NMX4& DR3OB, NXXF4& DG4OB,
                   MonteCarlo& mc, std::vector<double>* areaSums) {
    const ShareRule rule;
    const bool random = monteCarloRun();
    std::vector<double> carry(count.size(), 0.0);
    if (random)
        for (double& c : carry) c = mc.roundingStart();
    const Vec4 positive =
        rule.bases([&] { return positiveByType(C.BG40B, nullptr, tyb, static_cast<int>(count.size())); });
    // v + 0 makes a -0 +0; v + -0 is v.
    const double zero = areaSums ? 0.0 : -0.0;
    const std::size_t ages = at(C.NAG);
    rule.route([&](auto share) {
        forRows(C.NGZ, !random, {&C.BG40B, &DG4OB}, [&](int a) {
            const int t = tyb[at(a)];
            if (t < 0) return;
            const double f = 1.0 / count[at(t)];
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    const AgeRow p(C.BG40B, a, b, g, ages, RowUse::read);
                    AgeRow out(DG4OB, a, b, g, ages, RowUse::set);
                    const Vec1 &T = DR3OB[at(t)][at(b)][at(g)], &B = C.BR30B[at(t)][at(b)][at(g)];
                    const double* P = random ? positive[at(t)][at(b)][at(g)].data() : nullptr;
                    for (std::size_t x = 0; x < ages; ++x) {
                        const double px = p[x];
                        const Part part{.p = px, .B = B[x], .P = P ? P[x] : 0.0, .T = T[x]};
                        const double v = share(part, f) * T[x] + zero;
                        out[x] = px != 0 ? v : out[x];
                    }
                    if (random) roundCarryWhere(out.data(), p.data(), ages, carry[at(t)]);
                }
            if (!areaSums) return;
            const NXXF4* target = &DG4OB;
            sumAreas(&target, 1, a, &(*areaSums)[at(a)]);
        });
    });
}

bool TypeOutMoves::inWBForRun() {
    return methodeI() != 0 && !isSparse() && !monteCarloRun() && !protLevel(abewLevel());
}

double TypeOutMoves::areaSum(int a) const {
    if (!inWB_) return sumArea(ob_, a);
    return at(a) < sums_.size() ? sums_[at(a)] : 0.0;
}

void TypeOutMoves::addInto(double* w, int a, int b, int g, std::size_t ages) const {
    if (inWB_ || !ob_.storage) return;
    const AgeRow o(ob_, a, b, g, ages, RowUse::read);
    addNonZero(w, o.data(), ages);
}

void typeOutflows(NMX4& DR3OB, NMX4& DR3ZB, TypeOutMoves& outMoves, MonteCarlo& mc) {
    NXXF4& DG4OB = outMoves.target();
    std::vector<double>* areaSums = outMoves.inWB() ? &outMoves.sums_ : nullptr;
    // Whole persons: the type totals and the moves within a type below are
    // then whole, and the shares of the areas, rounded with a carry per
    // type, keep them.
    if (monteCarloRun()) roundFlowsByOrigin(mc.roundingStart());
    dimNMX4(DR3OB, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, kDR3OB);
    dimNMX4(DR3ZB, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, kDR3ZB);
    typeFlowTotals(DR3OB, DR3ZB);
    protNMX4(4, DR3OB, 1);
    protNMX4(4, DR3ZB, 1, "@DG4ZB;");
    const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    std::vector<int> count(at(std::max(C.NTYB, 0)), 0);
    for (int t : tyb)
        if (t >= 0) ++count[at(t)];
    if (areaSums) areaSums->assign(at(std::max(C.NGZ, 0)), 0.0);
    shareOutflows(tyb, count, DR3OB, DG4OB, mc, areaSums);
}

void inMigrantsByCapacity(NXXF4& DG4S, NXXF4& DG4WA, NXXF4& DG4ZA) {
    NMX1<double> FWKG, FWKZZA;
    dimNMX1(FWKG, at(C.NGZ), 0.0, kFWKG);
    dimNMX1(FWKZZA, at(C.NTYZZA), 0.0, kFWKZZA);
    const std::vector<int> tyzza = areaTypes(&ReftypSatz::TYZZA, C.NTYZZA);
    const ShareRule rule;
    std::vector<double> positive(at(C.NTYZZA), 0.0);  // the Monte-Carlo bases (ShareRule)
    for (int a = 0; a < C.NGZ; ++a) {
        FWKG[at(a)] = -(sumNXXF4Gem(DG4S, a) + (DG4WA.storage ? sumNXXF4Gem(DG4WA, a) : 0.0));
        if (tyzza[at(a)] < 0) continue;
        FWKZZA[at(tyzza[at(a)])] += FWKG[at(a)];
        positive[at(tyzza[at(a)])] += positivePart(FWKG[at(a)]);
    }
    protNMX1(3, FWKG, 1);
    protNMX1(3, FWKZZA, 1);
    std::vector<int> count(at(C.NTYZZA), 0);
    for (int z : tyzza)
        if (z >= 0) ++count[at(z)];
    // The in-migrants of every TYZZA and cell, summed over TYA once.
    Vec4 typeTotal;
    dim4(typeTotal, at(C.NTYZZA), at(C.NBG), at(C.NGG), at(C.NAG), 0.0);
    for (const Vec4& tya : C.DR4ZA)
        for (std::size_t z = 0; z < typeTotal.size(); ++z)
            for (std::size_t b = 0; b < typeTotal[z].size(); ++b)
                for (std::size_t g = 0; g < typeTotal[z][b].size(); ++g)
                    for (std::size_t x = 0; x < typeTotal[z][b][g].size(); ++x)
                        typeTotal[z][b][g][x] += tya[z][b][g][x];
    const std::size_t ages = at(C.NAG);
    for (int a = 0; a < C.NGZ; ++a) {
        const int z = tyzza[at(a)];
        if (z < 0) continue;
        const double share =
            rule(Part{.p = FWKG[at(a)], .B = FWKZZA[at(z)], .P = positive[at(z)]}, 1.0 / count[at(z)]);
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                AgeRow out(DG4ZA, a, b, g, ages, RowUse::set);
                const Vec1& S = typeTotal[at(z)][at(b)][at(g)];
                for (std::size_t x = 0; x < ages; ++x) {
                    const double s = S[x], v = share * s;
                    out[x] = s != 0 ? v : out[x];
                }
            }
    }
}
