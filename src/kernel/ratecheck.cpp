// Rate-sum check of the area cells.
#include "kernel/ratecheck.h"

#include <cstddef>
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
    const Vec3& s = v[i];
    if (s.size() != static_cast<std::size_t>(C.NBG)) return nullptr;
    for (const Vec2& b : s) {
        if (b.size() != static_cast<std::size_t>(C.NGG)) return nullptr;
        for (const Vec1& g : b)
            if (g.size() != static_cast<std::size_t>(C.NAG)) return nullptr;
    }
    return &s;
}

inline double rate(const Vec3* s, int b, int g, int x) { return s ? (*s)[b][g][x] : 0.0; }

class RatenSumme {
public:
    void run() {
        dim4(BR4Szs_, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0);
        dim4(PR4Wzs_, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0);
        flowRates();
        outRates();
        protLine(1, "@rk2inp_fmt1860;");
        cells();
        if (stat_.count() > 0) {
            protRaw("</table>\n");
            message(MSG_HINT, "%d @rk2inp_fmt1870; (#%d: max %g)", static_cast<int>(stat_.count()),
                    static_cast<int>(stat_.index_of_max()) + 1, stat_.max());
        }
    }

private:
    Vec4 BR4Szs_, PR4Wzs_;
    bool flows_ = false;
    Statistics stat_;

    void flowRates() {
        if (C.sparseFlows != 0) {
            for (const StromSatz& s : C.DR4FBs)
                if (s.t1 < C.NTYB) BR4Szs_[s.t1][s.bg][unpackGG(s.ggag)][unpackAG(s.ggag)] += s.value;
            flows_ = !C.DR4FBs.empty();
            return;
        }
        if (C.DR4FB.empty()) return;
        flows_ = true;
        parallelFor(C.NTYB, [&](int v) {
            for (const Vec3& w : C.DR4FB[v])
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) BR4Szs_[v][b][g][x] += w[b][g][x];
        });
    }

    void outRates() {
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
        if (flows_) protThTips("STRM:rateSTRM", 1);
        if (!C.PR4WA.empty()) protThTips("WEGZ:PR4WA", 1);
        if (!C.PR4WBGzs.empty()) protThTips("WBG:PR4WBG", 1);
        protRaw("</tr>\n");
    }

    void cells() {
        const std::vector<int> tys = areaTypes(&ReftypSatz::TYS, C.NTYS);
        const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
        const std::vector<int> tyq = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
        const std::vector<int> tyw = areaTypes(&ReftypSatz::TYWBG, C.NTYWBG);
        for (int a = 0; a < C.NGZ; ++a) {
            const Vec3 *S = slice(C.PR3S, tys[a]), *M = slice(BR4Szs_, tyb[a]), *W = slice(PR4Wzs_, tyq[a]),
                       *G = slice(C.PR4WBGzs, tyw[a]);
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        const double s = rate(S, b, g, x);
                        const double m = rate(M, b, g, x);
                        const double w = rate(W, b, g, x);
                        const double c = rate(G, b, g, x);
                        const double r = s + m + w + c;
                        if (!(r > 1)) continue;
                        stat_.add(r);
                        if (stat_.count() == 1) head();
                        protRaw("<tr><td class=r>%d</td><td class=r>%lld</td><td class=r>%d</td><td class=r>%d</td>"
                                "<td class=r>%d</td><td class=r>%d</td><td class=r>%d</td><td class=r>%d</td>"
                                "<td class=r>%d</td><td>%g</td><td>%g</td>",
                                static_cast<int>(stat_.count()), static_cast<long long>(gemGKZ(a)), tys[a] + 1,
                                tyb[a] + 1, tyq[a] + 1, tyw[a] + 1, b + 1, g + 1, x, r, s);
                        if (flows_) protRaw("<td>%g</td>", m);
                        if (!C.PR4WA.empty()) protRaw("<td>%g</td>", w);
                        if (!C.PR4WBGzs.empty()) protRaw("<td>%g</td>", c);
                        protRaw("</tr>\n");
                    }
        }
    }
};

}  // namespace

void checkSummeRaten() { RatenSumme().run(); }
