// Rate-sum check of the area cells.
#include "kernel/ratecheck.h"

#include <array>
#include <cstddef>
#include <map>
#include <vector>

#include "base/parallel.h"
#include "base/statistics.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/protocol.h"
#include "report/message.h"
#include "report/prottab.h"

namespace {

// The rates of type i when v holds them for every cell, else null (an empty
// array or a type outside it contributes 0).
const Vec3* slice(const Vec4& v, int i) {
    if (i < 0 || static_cast<std::size_t>(i) >= v.size()) return nullptr;
    // Callers index [b][g][x] without further checks, so an array lacking the full cell shape must
    // not get through.
    return hasCellExtents(v[i]) ? &v[i] : nullptr;
}


// Adds up the rates in two stages. run() first condenses the flows and the out-migration to one
// rate per type and cell, then cells() looks up four rates per area by its types and adds them.
// stat_ numbers the rows and keeps counting, so an object serves for one run.
class RatenSumme {
public:
    void run() {
        // Both arrays start at 0 because flowRates() and outRates() add to them, and an array
        // without input must contribute nothing.
        dim4(BR4Szs_, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0);
        dim4(PR4Wzs_, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0);
        flowRates();
        outRates();
        protLine(1, "@rk2inp_fmt1860;");
        cells();
        // head() opened the table if at least one row was counted, so it is closed under the same
        // condition.
        if (stat_.count() > 0) {
            protRaw("</table>\n");
            message(MSG_HINT, "%d @rk2inp_fmt1870; (#%d: max %g)", static_cast<int>(stat_.count()),
                    static_cast<int>(stat_.index_of_max()) + 1, stat_.max());
        }
    }

private:
    Vec4 BR4Szs_, PR4Wzs_;
    // Decides on the flow column in both head() and row(), so it has to be final before cells()
    // starts.
    bool flows_ = false;
    Statistics stat_;
    // Zero-based type of each area, one vector per classification. They are read from C at
    // construction, so the area data must be loaded by then.
    const std::vector<int> tys_ = areaTypes(&ReftypSatz::TYS, C.NTYS);
    const std::vector<int> tyb_ = areaTypes(&ReftypSatz::TYB, C.NTYB);
    const std::vector<int> tyq_ = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    const std::vector<int> tyw_ = areaTypes(&ReftypSatz::TYWBG, C.NTYWBG);

    void flowRates() {
        if (C.sparseFlows != 0) {
            // Each entry counts for its origin type t1, whatever its destination. ggag packs the g
            // and x index into one number. Entries with t1 outside the table are passed over.
            for (const StromSatz& s : C.DR4FBs)
                if (s.t1 < C.NTYB) BR4Szs_[s.t1][s.bg][unpackGG(s.ggag)][unpackAG(s.ggag)] += s.value;
            flows_ = !C.DR4FBs.empty();
            return;
        }
        if (C.DR4FB.empty()) return;
        flows_ = true;
        // Sums over the destinations w. Each v writes to its own BR4Szs_[v], so the threads need
        // no lock.
        parallelFor(C.NTYB, [&](int v) {
            for (const Vec3& w : C.DR4FB[v])
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) BR4Szs_[v][b][g][x] += w[b][g][x];
        });
    }

    void outRates() {
        // Without these rates PR4Wzs_ stays at 0, and head() and row() leave out the column.
        if (C.PR4WA.empty()) return;
        parallelFor(C.NTYQWA, [&](int q) {
            for (const Vec3& t : C.PR4WA[q])
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) PR4Wzs_[q][b][g][x] += t[b][g][x];
        });
    }

    void head() {
        protRaw("<table>\n<tr><th>#</th>");
        protThTips("G:GKZ,S:TYS,B:TYB,A:TYQWA,W:TYWBG,BG,GG,AG", 1);
        protRaw("<th>&Sigma;</th>");
        protThTips("STRB:PR3S", 1);
        // The three optional columns follow the same conditions and order as in row(); a change to
        // one needs the other.
        if (flows_) protThTips("STRM:rateSTRM", 1);
        if (!C.PR4WA.empty()) protThTips("WEGZ:PR4WA", 1);
        if (!C.PR4WBGzs.empty()) protThTips("WBG:PR4WBG", 1);
        protRaw("</tr>\n");
    }

    // One cell above 1: the table head before the first, then its row.
    void row(int a, int b, int g, int x, const std::array<double, 5>& v) {
        // Counted first, so that the count is 1 exactly at the first row and serves as its number.
        stat_.add(v[0]);
        if (stat_.count() == 1) head();
        // Types, b and g are printed counting from 1, x as its plain index.
        protRaw("<tr><td class=r>%d</td><td class=r>%lld</td><td class=r>%d</td><td class=r>%d</td>"
                "<td class=r>%d</td><td class=r>%d</td><td class=r>%d</td><td class=r>%d</td>"
                "<td class=r>%d</td><td>%g</td><td>%g</td>",
                static_cast<int>(stat_.count()), static_cast<long long>(gemGKZ(a)), tys_[a] + 1, tyb_[a] + 1,
                tyq_[a] + 1, tyw_[a] + 1, b + 1, g + 1, x, v[0], v[1]);
        if (flows_) protRaw("<td>%g</td>", v[2]);
        if (!C.PR4WA.empty()) protRaw("<td>%g</td>", v[3]);
        if (!C.PR4WBGzs.empty()) protRaw("<td>%g</td>", v[4]);
        protRaw("</tr>\n");
    }

    // Whether the four rates of some cell sum to more than 1.
    static bool anyAbove(const std::array<const Vec3*, 4>& t) {
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) {
                    double r = 0;
                    // Adds in the order S, M, W, G like s + m + w + c in cells(), so both tests
                    // see the same rounded sum.
                    for (const Vec3* v : t) r += (*v)[b][g][x];
                    if (r > 1) return true;
                }
        return false;
    }

    void cells() {
        // Stands in for missing rates, so the inner loops need no special case. The lambda returns
        // references to it, so it must outlive them.
        Vec3 zero;
        dim3(zero, static_cast<std::size_t>(C.NBG), static_cast<std::size_t>(C.NGG), static_cast<std::size_t>(C.NAG),
             0.0);
        auto rates = [&zero](const Vec4& v, int t) -> const Vec3& {
            const Vec3* s = slice(v, t);
            return s ? *s : zero;
        };
        // Areas of one combination of types share their rates: a combination
        // without a sum above 1 is checked once.
        std::map<std::array<int, 4>, bool> above;
        for (int a = 0; a < C.NGZ; ++a) {
            const Vec3 &S = rates(C.PR3S, tys_[a]), &M = rates(BR4Szs_, tyb_[a]), &W = rates(PR4Wzs_, tyq_[a]),
                       &G = rates(C.PR4WBGzs, tyw_[a]);
            const auto [known, added] = above.try_emplace({tys_[a], tyb_[a], tyq_[a], tyw_[a]}, false);
            // With three areas of one combination, the scan runs for the first. If it finds a sum
            // above 1, all three are still listed cell by cell, as rows name the area.
            if (added) known->second = anyAbove({&S, &M, &W, &G});
            if (!known->second) continue;
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    const double *Sr = S[b][g].data(), *Mr = M[b][g].data(), *Wr = W[b][g].data(),
                                 *Gr = G[b][g].data();
                    for (int x = 0; x < C.NAG; ++x) {
                        const double s = Sr[x];
                        const double m = Mr[x];
                        const double w = Wr[x];
                        const double c = Gr[x];
                        const double r = s + m + w + c;
                        // A sum of exactly 1 is allowed, and a NaN is not listed. Rates of 0.4,
                        // 0.3, 0.2 and 0.2 give 1.1 and a row.
                        if (!(r > 1)) continue;
                        row(a, b, g, x, {r, s, m, w, c});
                    }
                }
        }
    }
};

}  // namespace

// A fresh object per call starts the row numbers and sums anew.
void checkSummeRaten() { RatenSumme().run(); }
