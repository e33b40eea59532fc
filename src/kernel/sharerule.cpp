// The draws of the share rule.
#include "kernel/sharerule.h"

#include "kernel/montecarlo.h"

double drawShare(MonteCarlo& mc, double T, double s, const DrawSite& site) {
    if (s < 0) return -mc.draw(T, -s, site);
    if (s > 1) return T + mc.draw(T, s - 1, site);
    return mc.draw(T, s, site);
}

double moversTo(const ShareRule& rule, MonteCarlo& mc, double v, const Part& to, double f, const DrawSite& site) {
    return rule.random() ? drawShare(mc, v, rule(to, f), site) : safeDiv(v, to.B, f) * to.p;
}
