// Rate-sum checks against the model tolerance SUMTOL, the split of the
// external out-migration over external types and the stayers of the flows.
#include "kernel/sharenorm.h"

#include "base/numfmt.h"
#include "base/parallel.h"
#include "model/modell.h"
#include "report/message.h"
#include "report/arraytab.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

constexpr char kBR1SUM[] = "BR1SUM\0C.NTYB\0";
constexpr char kHDS[] = "HDS\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";

// Takes zero-based indices and prints each one plus 1, ahead of the sum, so a format needs one %d
// per index before its %g. The comparison result goes back to the caller unchanged.
template <class... I>
int report(const char* warning, const char* line, const char* name, double sum, I... index) {
    const int r = cmpSummeEins(sum);
    if (r != 0)
        message(MSG_WARNING, warning, name, (index + 1)..., sum, 1.0 - C.SUMTOL, 1.0 + C.SUMTOL);
    else
        protLine(5, line, name, (index + 1)..., sum);
    return r;
}

}  // namespace

int cmpSummeEins(double sum) { return fcmp(sum, 1.0, C.SUMTOL); }

int checkSummeEins0(const char* name, double sum) {
    return report("@rk3prf_fmt758;", "%s: @sum; %g", name, sum);
}

int checkSummeEins1(const char* name, double sum, int i) {
    return report("@rk3prf_fmt760;", "%s: Index %d, @sum; %g", name, sum, i);
}

int checkSummeEins2(const char* name, double sum, int i, int j) {
    return report("@rk3prf_fmt765;", "%s: Index %d, %d, @sum; %g", name, sum, i, j);
}

int checkSummeEins3(const char* name, double sum, int i, int j, int k) {
    return report("@rk3prf_fmt766;", "%s: Index %d, %d, %d, @sum; %g", name, sum, i, j, k);
}

void anteileDR4WA(int first, int last) {
    Vec5& wa = C.DR4WA;
    // Split by q: each task writes only the cells of its own type, so the tasks share no element.
    parallelFor(last - first, [&](int i) {
        const int q = first + i;
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) {
                    double s = 0;
                    // The sum has to be complete before the loop below overwrites its first
                    // summand.
                    for (int t = 0; t < C.NTYA; ++t) s += wa[t][q][b][g][x];
                    for (int t = 0; t < C.NTYA; ++t) {
                        double& v = wa[t][q][b][g][x];
                        // Values of 3 and 1 become 0.75 and 0.25; with a sum of zero and four
                        // external types each gets 0.25, so the shares still add up to 1.
                        v = isZero(s) ? 1.0 / C.NTYA : v / s;
                    }
                }
    });
}

void UAAWA() {
    anteileDR4WA(0, C.NTYQWA);
    parallelFor(C.NTYA, [](int t) {
        for (int q = 0; q < C.NTYQWA; ++q)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) C.DR4WA[t][q][b][g][x] *= C.DR3WA[q][b][g][x];
    });
}

void protHDS() {
    if (C.sparseFlows != 0) return;
    if (protLevel(2)) {
        NMX1<double> BR1SUM;
        dimNMX1(BR1SUM, static_cast<std::size_t>(C.NTYB), 0.0, kBR1SUM);
        parallelFor(C.NTYB, [&](int t) {
            // C.DR4FB may hold fewer types than C.NTYB; a type without a diagonal block keeps the
            // 0 set above.
            if (static_cast<std::size_t>(t) < C.DR4FB.size() && static_cast<std::size_t>(t) < C.DR4FB[t].size())
                BR1SUM[t] = sum3(C.DR4FB[t][t]);
        });
        protNMX1(2, BR1SUM, WT_NUMBER);
    }
    if (protLevel(3)) {
        NMX4 HDS;
        dimNMX4(HDS, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, kHDS);
        for (int t = 0; t < C.NTYB && static_cast<std::size_t>(t) < C.DR4FB.size(); ++t)
            if (static_cast<std::size_t>(t) < C.DR4FB[t].size()) HDS[t] = C.DR4FB[t][t];
        protNMX4(3, HDS, WT_NUMBER);
    }
}
