// The run's share rule and its draws.
#include "kernel/sharerule.h"

#include "kernel/montecarlo.h"

// Picks the rule anew on each call, whereas route() picks it once for a whole loop.
double ShareRule::operator()(const Part& x, double f) const {
    return random_ ? RandomShare{kind_}(x, f) : ExpectedShare{}(x, f);
}

double ShareRule::part(const Part& x) const {
    return random_ ? RandomShare{kind_}.part(x) : ExpectedShare{}.part(x);
}

bool ShareRule::takes(const Part& x) const {
    return random_ ? RandomShare{kind_}.takes(x) : ExpectedShare{}.takes(x);
}

double drawShare(MonteCarlo& mc, double T, double s, const DrawSite& site) {
    // With T = 10, a share of -0.2 returns minus a draw at 0.2; a share of 1.3 returns 10 plus a
    // draw at 0.3.
    if (s < 0) return -mc.draw(T, -s, site);
    if (s > 1) return T + mc.draw(T, s - 1, site);
    return mc.draw(T, s, site);
}

double moversTo(const ShareRule& rule, MonteCarlo& mc, double v, const Part& to, double f, const DrawSite& site) {
    return monteCarloRun() ? drawShare(mc, v, rule(to, f), site) : safeDiv(v, to.B, f) * to.p;
}
