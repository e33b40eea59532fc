// Aggregated outputs of a population state: "agg" by DIFF_G group and "pyramid".
#include "kernel/aggregate.h"

#include <algorithm>
#include <vector>

#include "data/fnwrite.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/message.h"

namespace {
const char kGAGG[] = "GAGG\0";
const char kPYR[] = "PYR\0";
}  // namespace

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
    const Vec4* d = denseOf(population);
    if (!d) {
        forEachNXXF4(population, [&](int a, int b, int g, int x, double& v) {
            gagg[groupOf(a)][diffBGIndex(b)][diffGGIndex(g)][diffAGIndex(x)] += v;
        });
    } else {
        // Row by row in the order of the cells; a zero adds nothing.
        std::vector<std::size_t> ages;
        for (int x = 0; x < C.NAG; ++x) ages.push_back(static_cast<std::size_t>(diffAGIndex(x)));
        const AgeRuns runs(ages);
        for (std::size_t a = 0; a < std::min(d->size(), groups.size()); ++a)
            for (std::size_t b = 0; b < (*d)[a].size(); ++b)
                for (std::size_t g = 0; g < (*d)[a][b].size(); ++g) {
                    const Vec1& row = (*d)[a][b][g];
                    // An area's group is looked up at its first person, as the cell walk does.
                    if (groups[a] < 0 && std::all_of(row.begin(), row.end(), [](double v) { return v == 0.0; }))
                        continue;
                    runs.add(gagg[static_cast<std::size_t>(groupOf(static_cast<int>(a)))]
                                 [static_cast<std::size_t>(diffBGIndex(static_cast<int>(b)))]
                                 [static_cast<std::size_t>(diffGGIndex(static_cast<int>(g)))],
                             row);
                }
    }
    fnWriteVec4(47, 1.0, &gagg, period);
}

void writePYR(int period, NXXF4& population) {
    if (C.PYRAMIDE == 0) return;
    NMX4 pyr;
    dimNMX4(pyr, 1, C.NBG, C.NGG, C.NAG, 0.0, kPYR);
    const Vec4* d = denseOf(population);
    if (!d) {
        forEachNXXF4(population, [&pyr](int, int b, int g, int x, double& v) { pyr[0][b][g][x] += v; });
    } else {
        // Row by row in the order of the cells; a zero adds nothing.
        for (const Vec3& area : *d)
            for (std::size_t b = 0; b < area.size(); ++b)
                for (std::size_t g = 0; g < area[b].size(); ++g) {
                    Vec1& into = pyr[0][b][g];
                    const Vec1& row = area[b][g];
                    const std::size_t len = std::min(row.size(), into.size());
                    for (std::size_t x = 0; x < len; ++x) into[x] += row[x];
                }
    }
    fnWriteVec4(48, 1.0, &pyr, period);
}
