// The share rule of a total spread over types or areas: a part's share of
// its base in a deterministic run (ExpectedShare) and in a Monte-Carlo run
// (RandomShare), the run's rule (ShareRule) and route(), which hands a loop
// over cells the rule of its run kind; the draw of a share (drawShare) and of
// the movers to a destination (moversTo).
#pragma once
#include <algorithm>
#include <cmath>

#include "base/numfmt.h"
#include "model/modell.h"

class MonteCarlo;
struct DrawSite;

// Shares of a total T spread over types or areas in proportion to parts p
// with the base B, their sum, and P, the sum of their positive parts. A
// deterministic run takes safeDiv(p, B, f). So does a Monte-Carlo run, so
// that a share keeps the deterministic expectation p / B (a negative cell,
// persons drawn out twice, takes a negative share and draws persons back),
// where that is bounded: where the base is clearly positive (B >= P / 2:
// shares within [-1, 2]), or where the total is no larger than its base
// (|T| <= |B|, persons drawn from the parts themselves: no part then gives
// more than itself, whatever the sign of B). Elsewhere a base that negative
// cells nearly cancel would make p / B unbounded: the share is then
// positiveShare, by the positive parts over P (by the parts' own sign where
// none is positive), within [0, 1]. So is every share of movers going to
// destinations that attract them by a weight (Share::attracted, an in-flow):
// a destination whose weight negative cells pull below zero attracts nobody
// rather than giving persons back. The shares add up to 1 either way unless
// every part is 0, which gives the fallback f as safeDiv gives it for 0.
inline double positivePart(double x) { return x > 0 ? x : 0.0; }
// Movers drawn from the parts, or going where the parts' weights attract them.
enum class Share { drawn, attracted };

// One part and what the rule reads beside it, named where it is made
// (Part{.p = …, .B = …}): P is read by a Monte-Carlo run alone, and an
// infinite T is a total not drawn from the base. The empty first member
// refuses a row of bare numbers (Part{p, B}), whose order a swap would
// change unseen.
struct Part {
    struct Named {
        Named() = default;
    };
    [[no_unique_address]] Named named = {};
    double p = 0;         // the part
    double B = 0;         // the base: the sum of the parts
    double P = 0;         // the sum of the positive parts
    double T = HUGE_VAL;  // the total spread over the parts
};

// x.p's share of the positive parts x.P (of the negative base x.B where none
// is positive), else the fallback f.
inline double positiveShare(const Part& x, double f) {
    if (x.P >= 1e-30) return x.p > 0 ? std::min(x.p / x.P, 1.0) : 0.0;
    if (x.B <= -1e-30) return x.p < 0 ? std::min(x.p / x.B, 1.0) : 0.0;
    return f;
}

// The rule of a deterministic run. Each rule gives: the share of x.p with the
// fallback f, part(): x.p's part of x.T with the fallback 0 (by p / B as
// safeDiv(p * T, B, 0)), and takes(): whether parts of base x.B with
// positive parts x.P take a share other than the fallback.
struct ExpectedShare {
    double operator()(const Part& x, double f) const { return safeDiv(x.p, x.B, f); }
    double part(const Part& x) const { return safeDiv(x.p * x.T, x.B, 0); }
    bool takes(const Part& x) const { return !isZero(x.B); }
};

// The rule of a Monte-Carlo run.
struct RandomShare {
    Share kind = Share::drawn;
    // Whether x.T is shared by p / B.
    bool bySign(const Part& x) const {
        if (std::fabs(x.B) < 1e-30 || kind == Share::attracted) return false;
        return x.B >= 0.5 * x.P || std::fabs(x.T) <= std::fabs(x.B);
    }
    double operator()(const Part& x, double f) const {
        return bySign(x) ? safeDiv(x.p, x.B, f) : positiveShare(x, f);
    }
    double part(const Part& x) const {
        return bySign(x) ? safeDiv(x.p * x.T, x.B, 0) : positiveShare(x, 0) * x.T;
    }
    bool takes(const Part& x) const {
        return x.P >= 1e-30 || (kind == Share::attracted ? x.B <= -1e-30 : !isZero(x.B));
    }
};

// The run's rule, the run kind read once (monteCarloRun) where a spread
// starts. route() hands a loop over cells the rule as its own type, so that
// the loop is compiled once per run kind and the deterministic one is a
// plain p / B; a share taken once per area or type asks the rule itself.
// Neither the rule nor its kinds answer whether the run draws: a step asks
// monteCarloRun().
class ShareRule {
public:
    explicit ShareRule(Share kind = Share::drawn) : random_(monteCarloRun()), kind_(kind) {}
    double operator()(const Part& x, double f) const;
    double part(const Part& x) const;
    bool takes(const Part& x) const;
    // The positive parts a Monte-Carlo share needs, make(); a deterministic
    // run needs none and leaves them empty.
    template <class Make>
    auto bases(Make make) const -> decltype(make()) {
        return random_ ? make() : decltype(make())();
    }
    template <class Spread>
    void route(Spread&& spread) const {
        if (random_) spread(RandomShare{kind_});
        else spread(ExpectedShare{});
    }

private:
    bool random_;
    Share kind_;
};

// T persons drawn with the run's share s of them, so that the mean is s x T:
// a share in [0, 1] is each person's probability; a signed share in [-1, 0)
// draws persons back, one in (1, 2] takes all T and draws the rest.
double drawShare(MonteCarlo& mc, double T, double s, const DrawSite& site);
// The movers v of a cell going to a destination whose weight is to.p in the
// base to.B (positive parts to.P, fallback share f): drawn with the rule's
// share in a Monte-Carlo run, else the expected v / B x w.
double moversTo(const ShareRule& rule, MonteCarlo& mc, double v, const Part& to, double f, const DrawSite& site);
