// Aggregated outputs of a population state: "agg" by DIFF_G group and "pyramid".
#include "kernel/aggregate.h"

#include <algorithm>
#include <vector>

#include "data/fnwrite.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/nxxf4rows.h"
#include "report/message.h"

namespace {
const char kGAGG[] = "GAGG\0";
const char kPYR[] = "PYR\0";

std::vector<std::size_t> indices(int count, int (*index)(int)) {
    std::vector<std::size_t> v;
    for (int i = 0; i < count; ++i) v.push_back(static_cast<std::size_t>(index(i)));
    return v;
}

}  // namespace

DiffGroups::DiffGroups()
    : count(diffGCount()),
      members(static_cast<std::size_t>(std::max(count, 0))),
      bg(indices(C.NBG, diffBGIndex)),
      gg(indices(C.NGG, diffGGIndex)),
      ag(indices(C.NAG, diffAGIndex)),
      runs(ag) {
    for (int a = 0; a < C.NGZ; ++a) {
        const int r = diffGIndex(a);
        group.push_back(r);
        if (r >= 0 && r < count) members[static_cast<std::size_t>(r)].push_back(static_cast<std::size_t>(a));
    }
}

void DiffGroups::addAreas(Vec3* const* cells, const Vec3* const* areas, std::size_t count) const {
    if (count == 0) return;
    std::vector<Vec1*> into(count);
    std::vector<const Vec1*> rows(count);
    const Vec3& shape = *areas[0];
    for (std::size_t b = 0; b < shape.size(); ++b)
        for (std::size_t g = 0; g < shape[b].size(); ++g) {
            for (std::size_t j = 0; j < count; ++j) {
                into[j] = &(*cells[j])[bg[b]][gg[g]];
                rows[j] = &(*areas[j])[b][g];
            }
            runs.addEach(into.data(), rows.data(), count);
        }
}

bool DiffGroups::complete() const {
    return std::all_of(group.begin(), group.end(), [this](int r) { return r >= 0 && r < count; });
}

void writeGAGG(int period, NXXF4& population) {
    if (C.DIFF_G == 0) return;
    NMX4 gagg;
    dimNMX4(gagg, C.NAGG, diffBGCount(), diffGGCount(), diffAGCount(), 0.0, kGAGG);
    // The group of every area, looked up once per area.
    std::vector<int> groups(static_cast<std::size_t>(std::max(C.NGZ, 0)), -1);
    auto groupOf = [&](int a) {
        int& group = groups[static_cast<std::size_t>(a)];
        if (group >= 0) return group;
        group = diffGIndex(a);
        // The groups were counted in the start period; a later reference table may hold more.
        if (group < 0 || static_cast<std::size_t>(group) >= gagg.size())
            message(MSG_ERROR, "DIFF_G %d: group %d of area %lld outside the %d groups of the start period", C.DIFF_G,
                    group + 1, static_cast<long long>(gemGKZ(a)), C.NAGG);
        return group;
    };
    // The groups of the areas with people, looked up in area order as the
    // cells come (every row walked); then the groups side by side, each
    // adding its areas' rows in the order of the cells (a zero adds nothing).
    const std::size_t nag = static_cast<std::size_t>(C.NAG);
    std::vector<std::vector<int>> members(gagg.size());
    for (int a = 0; a < C.NGZ; ++a) {
        bool people = false;
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                const AgeRow row(population, a, b, g, nag, RowUse::read);
                people = people || std::any_of(row.data(), row.data() + nag, [](double v) { return v != 0.0; });
            }
        if (!people) continue;
        const int r = groupOf(a);
        if (r >= 0 && static_cast<std::size_t>(r) < members.size()) members[static_cast<std::size_t>(r)].push_back(a);
    }
    std::vector<std::size_t> ages;
    for (int x = 0; x < C.NAG; ++x) ages.push_back(static_cast<std::size_t>(diffAGIndex(x)));
    const AgeRuns runs(ages);
    forRows(static_cast<int>(members.size()), true, {&population}, [&](int r) {
        Vec3& into = gagg[static_cast<std::size_t>(r)];
        for (int a : members[static_cast<std::size_t>(r)])
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    const AgeRow row(population, a, b, g, nag);
                    runs.add(into[static_cast<std::size_t>(diffBGIndex(b))][static_cast<std::size_t>(diffGGIndex(g))],
                             row.data(), nag);
                }
    });
    fnWriteVec4(47, 1.0, &gagg, period);
}

void writePYR(int period, NXXF4& population) {
    if (C.PYRAMIDE == 0) return;
    NMX4 pyr;
    dimNMX4(pyr, 1, C.NBG, C.NGG, C.NAG, 0.0, kPYR);
    // Row by row in the order of the cells; a zero adds nothing.
    const std::size_t nag = static_cast<std::size_t>(C.NAG);
    for (int a = 0; a < C.NGZ; ++a)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                const AgeRow row(population, a, b, g, nag, RowUse::read);
                double* into = pyr[0][static_cast<std::size_t>(b)][static_cast<std::size_t>(g)].data();
                for (std::size_t x = 0; x < nag; ++x) into[x] += row[x];
            }
    fnWriteVec4(48, 1.0, &pyr, period);
}
