// Rate-sum checks against the model tolerance SUMTOL.
#include "kernel/sharenorm.h"

#include "base/numfmt.h"
#include "model/modell.h"
#include "report/message.h"
#include "report/protocol.h"

namespace {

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
