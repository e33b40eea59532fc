// The end of a period: end population, checks, rounding, next population.
#include "kernel/periodend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/numfmt.h"
#include "base/os.h"
#include "base/parallel.h"
#include "base/statistics.h"
#include "kernel/aggregate.h"
#include "kernel/rkpro.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/nxxf4rows.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

const char kSUM[] = "SUM\0C.NBG\0C.NGG\0C.NAG\0";
const char kNW[] = "NW\0C.NBG\0C.NGG\0C.NAG\0";
const char kBR[] = "BR\0C.NTYB\0";

int tybOf(int area) { return C.reftypSaetze[static_cast<std::size_t>(gemRef(area))].TYB; }

// One bound check of an area or type: the protocol text, the deviation
// added to total, the lines and warnings below and above.
void checkBounds(long long id, double s, double L, double U, const char* below, const char* above, double& total) {
    protVPrint(3, false, "%lld: %g &le; %g &le; %g ? ", id, L, s, U);
    bool written = false;
    if (s - L < 0) {
        total += L - s;
        if (L > 1) {
            const double f = (L - s) / L;
            protLine(3, "%g (%g%%) unter Untergrenze", L - s, 100 * f);
            written = true;
            if (f > 2 * C.EPS) message(MSG_WARNING, below, id, s, 100 * f, L);
        }
    }
    if (!std::isinf(U) && U - s < 0) {
        total += s - U;
        if (U > 1) {
            const double f = (s - U) / U;
            protLine(3, "%g (%g%%) über Obergrenze", s - U, 100 * f);
            written = true;
            if (f > 2 * C.EPS) message(MSG_WARNING, above, id, s, 100 * f, U);
        }
    }
    if (!written) protLine(3, "");
}

// The balance left in NW, on one protocol line; returns it.
double protZombies(const NMX3& NW, const char* key) {
    const double s = sum3(NW);
    protLine(2, "%s: %.15g restliche Zombies", DD::getKey(key), s);
    return s;
}

// op(area, bg, gg, row, n) over the age rows of a, in cell order, each row
// used as `use` says.
template <class Op>
void forEachAgeRow(NXXF4& a, RowUse use, Op&& op) {
    const std::size_t ages = static_cast<std::size_t>(C.NAG);
    for (int area = 0; area < C.NGZ; ++area)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                AgeRow row(a, area, b, g, ages, use);
                op(area, b, g, row.data(), ages);
            }
}

// total plus the cells in cell order, one after the other (a zero adds
// nothing).
double sumInCellOrder(const NXXF4& a, double total) {
    if (!a.storage) return total;
    forEachAgeRow(const_cast<NXXF4&>(a), RowUse::peek, [&total](int, int, int, const double* row, std::size_t n) {
        for (std::size_t x = 0; x < n; ++x) total += row[x];
    });
    return total;
}

// The pass runs the groups side by side when every area is in one and, with
// parallel loops, no group holds more than an eighth of the areas: else the
// largest group would keep the other threads waiting, and the output task
// adds the group cells, the groups of all matrices side by side.
bool groupsInPass(const DiffGroups& groups, std::size_t areas) {
    if (!groups.complete() || areas != groups.group.size()) return false;
    std::size_t largest = 0;
    for (const auto& m : groups.members) largest = std::max(largest, m.size());
    return !os::parallel() || largest * 8 <= areas;
}

// The dense pass of addBewegungen taking the sums wanted: each area's rows
// added into the target as addDense adds them, then, while they are in
// cache, added into the cells of the area's group and summed as sum3Each
// sums them. The groups run side by side, each adding its areas in order;
// without group sums the areas run side by side.
class SummingPass {
public:
    SummingPass(Vec4& target, const std::vector<const Vec4*>& dense, const std::vector<int>& at, int n,
                BewSumsWanted wanted)
        : target_(target), dense_(dense) {
        if (wanted.groups) {
            groups_.emplace();
            if (!groupsInPass(*groups_, target.size())) groups_.reset();
        }
        if (wanted.areas) {
            sums_.areas.resize(static_cast<std::size_t>(n));
            for (int i : at) {
                sums_.areas[static_cast<std::size_t>(i)].assign(target.size(), 0.0);
                areaSums_.push_back(&sums_.areas[static_cast<std::size_t>(i)]);
            }
        }
        if (groups_) {
            sums_.groups.resize(static_cast<std::size_t>(n));
            for (int i : at) {
                Vec4& cells = sums_.groups[static_cast<std::size_t>(i)];
                dim4(cells, static_cast<std::size_t>(groups_->count), static_cast<std::size_t>(diffBGCount()),
                     static_cast<std::size_t>(diffGGCount()), static_cast<std::size_t>(diffAGCount()), 0.0);
                groupCells_.push_back(&cells);
            }
        }
    }

    BewSums run() {
        const int blocks = groups_ ? groups_->count : static_cast<int>(target_.size());
        parallelFor(blocks, [this](int k) {
            const std::size_t r = static_cast<std::size_t>(k);
            Scratch s{std::vector<const Vec3*>(dense_.size()), std::vector<Vec3*>(dense_.size()),
                      std::vector<double>(dense_.size())};
            if (!groups_) {
                area(r, 0, s);
                return;
            }
            for (std::size_t a : groups_->members[r]) area(a, r, s);
        });
        return std::move(sums_);
    }

private:
    // Of one block: the area of every matrix, the cells of its group, the area sums.
    struct Scratch {
        std::vector<const Vec3*> areas;
        std::vector<Vec3*> cells;
        std::vector<double> sums;
    };

    // Area a, of group r with group sums.
    void area(std::size_t a, std::size_t r, Scratch& s) {
        const std::size_t m = dense_.size();
        addDenseArea(target_, dense_, a);
        for (std::size_t j = 0; j < m; ++j) s.areas[j] = &(*dense_[j])[a];
        if (groups_) {
            for (std::size_t j = 0; j < m; ++j) s.cells[j] = &(*groupCells_[j])[r];
            groups_->addAreas(s.cells.data(), s.areas.data(), m);
        }
        if (areaSums_.empty()) return;
        sum3Each(s.areas.data(), m, s.sums.data());
        for (std::size_t j = 0; j < m; ++j) (*areaSums_[j])[a] = s.sums[j];
    }

    Vec4& target_;
    const std::vector<const Vec4*>& dense_;
    std::optional<DiffGroups> groups_;  // when the groups run side by side
    BewSums sums_;
    std::vector<std::vector<double>*> areaSums_;  // of every dense matrix, when wanted
    std::vector<Vec4*> groupCells_;               // of every dense matrix, with groups_
};

}  // namespace

BewSums addBewegungen(NXXF4& target, const BewMatrix* list, int n, BewSumsWanted wanted) {
    if (C.STRunden != 0) wanted = {};  // the matrices change after the pass
    // Dense matrices of the target's shape: one pass over the target, each
    // cell adding the matrices in list order.
    Vec4* t = denseOf(target);
    std::vector<const Vec4*> dense;
    std::vector<int> at;  // the list position of each
    for (int i = 0; i < n && t; ++i) {
        if (!list[i].present()) continue;
        const Vec4* d = denseOf(*list[i].matrix);
        if (!d) t = nullptr;
        dense.push_back(d);
        at.push_back(i);
    }
    if (t && !sameExtentsEach(*t, dense.data(), dense.size())) t = nullptr;
    if (!t) {
        for (int i = 0; i < n; ++i)
            if (list[i].present()) addNXXF4(target, *list[i].matrix);
        return {};
    }
    if (!wanted.areas && !wanted.groups) {
        addDense(*t, dense);
        return {};
    }
    return SummingPass(*t, dense, at, n, wanted).run();
}

const std::vector<std::vector<double>>& bewAreaSums(const BewSums& taken, const BewMatrix* list, int n,
                                                    std::vector<std::vector<double>>& walked) {
    if (!taken.areas.empty()) return taken.areas;
    std::vector<std::vector<double>>& sums = walked;
    sums.assign(static_cast<std::size_t>(n), {});
    std::vector<const NXXF4*> present(sums.size(), nullptr);
    for (int i = 0; i < n; ++i) {
        if (!list[i].present()) continue;
        sums[static_cast<std::size_t>(i)].assign(static_cast<std::size_t>(std::max(C.NGZ, 0)), 0.0);
        present[static_cast<std::size_t>(i)] = list[i].matrix;
    }
    parallelFor(C.NGZ, [&](int area) {
        std::vector<double> got(present.size());
        sumAreas(present.data(), present.size(), area, got.data());
        for (std::size_t k = 0; k < present.size(); ++k)
            if (present[k]) sums[k][static_cast<std::size_t>(area)] = got[k];
    });
    return sums;
}

namespace {

// The cells of table 50 walked: each group adds its areas in order, the
// groups of all matrices side by side.
std::vector<Vec4> bewGroupCells(const BewMatrix* list, int n, const DiffGroups& groups) {
    const int G = groups.count;
    std::vector<Vec4> cells(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        if (list[i].present())
            dim4(cells[static_cast<std::size_t>(i)], static_cast<std::size_t>(G), static_cast<std::size_t>(diffBGCount()),
                 static_cast<std::size_t>(diffGGCount()), static_cast<std::size_t>(diffAGCount()), 0.0);
    // Each group fills only its own cells, so the groups of all matrices run
    // side by side.
    parallelFor(n * G, [&](int task) {
        const int i = task / G;
        const std::size_t r = static_cast<std::size_t>(task % G);
        if (!list[i].present()) return;
        Vec4& s = cells[static_cast<std::size_t>(i)];
        const NXXF4& m = *list[i].matrix;
        const Vec4* d = denseOf(m);
        if (!d) {
            if (r != 0) return;  // a sparse matrix is walked once, by its first task
            forEachNXXF4Read(m, [&](int a, int b, int g, int x, double v) {
                s[static_cast<std::size_t>(groups.group[static_cast<std::size_t>(a)])][groups.bg[static_cast<std::size_t>(b)]]
                 [groups.gg[static_cast<std::size_t>(g)]][groups.ag[static_cast<std::size_t>(x)]] += v;
            });
            return;
        }
        for (std::size_t a : groups.members[r]) {
            if (a >= d->size()) break;
            groups.addArea(s[r], (*d)[a]);
        }
    });
    return cells;
}

}  // namespace

const std::vector<Vec4>& bewGroupSums(const BewSums& taken, const BewMatrix* list, int n, const DiffGroups& groups,
                                      std::vector<Vec4>& walked) {
    if (!taken.groups.empty()) return taken.groups;
    walked = bewGroupCells(list, n, groups);
    return walked;
}

void checkZielwerte(NXXF4& BG41) {
    if (isMethodeM(1)) {
        const double T = C.BR21[0][0][0], s = sumNXXF4(BG41);
        if (fcmp(s, T, C.SUMTOL) == 0) protLine(3, "Zielwert %.15g M1: BR21 (eckreg) erreicht", T);
        else message(MSG_WARNING, "@rk1pag_zielM1;", s, T, T - s);
    } else if (isMethodeM(2)) {
        NMX3 SUM;
        dimNMX3(SUM, C.NBG, C.NGG, C.NAG, 0.0, kSUM);
        forEachNXXF4(BG41, [&SUM](int, int b, int g, int x, double& v) { SUM[b][g][x] += v; });
        protNMX3(4, SUM, 1, "Aggregat BG41 zum Vergleich mit Zielwert BR21");
        int misses = 0;
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) {
                    const double T = C.BR21[iMBG(b)][iMGG(g)][iMAG(x)], s = SUM[b][g][x];
                    if (fcmp(T, s, C.SUMTOL) == 0) continue;
                    message(MSG_WARNING, "@rk1pag_zielM2;", b + 1, g + 1, x, s, T, T - s);
                    ++misses;
                }
        if (misses == 0) protLine(3, "Zielwerte M2: BR21 (eckreg) erreicht");
    }
}

void checkNegativeGEM(NXXF4& BG41, bool fix) {
    const bool withGroups = methodeR() != 0 && C.BG40DSG.storage;
    Statistics found;
    auto cell = [&](int a, int b, int g, int x, double& v) {
        const double l = withGroups ? -getNXXF4(C.BG40DSG, a, b, g, x) : 0.0;
        if (!(v < l)) return;
        found.add(v - l);
        if (!fix) return;
        if (protLevel(2))
            message(MSG_HINT, "GEM %lld %d %d %d = %g negativ", static_cast<long long>(gemGKZ(a)), b + 1, g + 1, x,
                    v - l);
        v = l;
    };
    // Without special groups a row without a negative cell is passed over whole.
    forEachAgeRow(BG41, RowUse::update, [&](int a, int b, int g, double* row, std::size_t n) {
        if (!withGroups && std::none_of(row, row + n, [](double v) { return v < 0.0; })) return;
        for (std::size_t x = 0; x < n; ++x)
            if (row[x] != 0.0) cell(a, b, g, static_cast<int>(x), row[x]);
    });
    if (found.count() == 0) return;
    message(fix ? MSG_WARNING : MSG_HINT, "%d %s GEM%d.CSV (sum %g, min %g)", static_cast<int>(found.count()),
            DD::getKey(fix ? "rk0jhr_fix_negative" : "rk0jhr_negative"), C.JAHR, found.sum(), found.min());
}

void checkFiniteGEM(const NXXF4& BG41) {
    long long count = 0;
    std::int64_t first = 0;
    double value = 0;
    auto cell = [&](int a, int b, int g, int x, double v) {
        if (std::isfinite(v)) return;
        if (count++ == 0) {
            first = nxxf4Key(a, b, g, x);
            value = v;
        }
    };
    forEachAgeRow(const_cast<NXXF4&>(BG41), RowUse::peek, [&cell](int a, int b, int g, const double* row, std::size_t n) {
        for (std::size_t x = 0; x < n; ++x) cell(a, b, g, static_cast<int>(x), row[x]);
    });
    if (count == 0) return;
    message(MSG_ERROR, "GEM%d.CSV: %lld Zellen ohne endlichen Wert, zuerst Gebiet %lld, BG %d, GG %d, AG %d = %g",
            C.JAHR, count, static_cast<long long>(gemGKZ(nxxf4Area(first))), nxxf4BG(first) + 1, nxxf4GG(first) + 1,
            nxxf4AG(first), value);
}

void combZombies(NXXF4& BG41) {
    if (C.zombieFlag == 0) return;
    NMX3 NW;
    dimNMX3(NW, C.NBG, C.NGG, C.NAG, 0.0, kNW);
    auto combCell = [&NW](int, int b, int g, int x, double& c) {
        double& w = NW[b][g][x];
        if (c < 0) {
            w += c;
            c = 0;
        } else if (w < 0) {
            const double d = std::min(c, -w);
            c -= d;
            w += d;
        }
    };
    forEachNXXF4(BG41, combCell);
    if (protZombies(NW, "comb_forward") >= 0) return;
    forEachNXXF4(BG41, combCell);
    protZombies(NW, "comb_reverse");
}

void roundBewegungen(GeburtenTabelle& DG3G, const BewMatrix* list, int n) {
    double carry = 0;
    for (auto& [key, v] : DG3G) v = roundCarry(carry, v);
    for (int i = 0; i < n; ++i)
        if (list[i].present()) roundCarryNXXF4(*list[i].matrix, 0.0);
}

void checkAbweichung(NXXF4& BG41) {
    if (methodeP() == 0) return;
    protLine(3, "Prüfe Abweichung vom Zielwert &lt; %g%% (2*100*%g(EPS)):", 200 * C.EPS, C.EPS);
    double total = 0;
    if (isMethodeP(1)) {
        // The area sums side by side, the checks in area order.
        std::vector<double> sums(static_cast<std::size_t>(std::max(C.NGZ, 0)));
        parallelFor(C.NGZ, [&](int a) { sums[static_cast<std::size_t>(a)] = sumNXXF4Gem(BG41, a); });
        for (int a = 0; a < C.NGZ; ++a)
            checkBounds(static_cast<long long>(gemGKZ(a)), sums[static_cast<std::size_t>(a)], C.BG21E[0][a],
                        C.BG21E[1][a], "Gebiet %lld %g liegt %g%% unter Untergrenze %g",
                        "Gebiet %lld %g liegt %g%% über Obergrenze %g", total);
    } else if (isMethodeP(2)) {
        NMX1<double> BR;
        dimNMX1(BR, C.NTYB, 0.0, kBR);
        forEachNXXF4(BG41, [&BR](int a, int, int, int, double& v) { BR[static_cast<std::size_t>(tybOf(a))] += v; });
        for (int t = 1; t <= C.NTYB; ++t)
            checkBounds(t, BR[t - 1], C.BR21E[0][t - 1], C.BR21E[1][t - 1],
                        "Binnentyp %lld %g liegt %g%% unter Untergrenze %g",
                        "Binnentyp %lld %g liegt %g%% über Obergrenze %g", total);
    }
    protWert(1, total, "ABSDEV", 1, "Gesamte absolute Abweichung von den Zielwerten");
}

void aggregateBGEM(NXXF4& BG41) {
    dimNXXF4(C.BGEM, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, descr::BGEM);
    addNXXF4(C.BGEM, BG41);
    addNXXF4(C.BGEM, C.BG40DSG);
    // The end population, summed over the cells in their order.
    const double total = sumInCellOrder(C.BG40DSG, sumInCellOrder(BG41, 0.0));
    protNXXF4(3, C.BGEM, 1, "@BGEM1;");
    const int p = labelJahresabschnitt(C.JAHR);
    if (C.gemAll != -1) writePopulationFile(C.BGEM, p);
    writePYR(p, C.BGEM);
    writeGAGG(p, C.BGEM);
    checkAbweichung(BG41);
    protBevSumme(p, total);
}
