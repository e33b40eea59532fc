// Helpers shared by the steps of a period: area types, the skip rule of
// tables by type, files of the run folder and control totals per area.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "model/modell.h"

// Per area index (0 .. NGZ - 1) its type in the column `field`, counted from
// 0; -1 for an area without a reference record or with a type outside
// [0, n), so that no type decides an index beyond its array.
std::vector<int> areaTypes(int ReftypSatz::*field, int n);

// 1 when the smallest value of the column in the reference table is 0 (the
// last slice of a table by that type is then not read), else 0.
int typeSkip(int ReftypSatz::*field);

// The run folder (data directory followed by the version) + "/" + name.
std::string runFolderFile(const char* name);

// The file name of table id ("eckgeb.csv").
std::string tableFileName(int id);

// Whether v holds the cells [NBG][NGG][NAG] of one area or type.
bool hasCellExtents(const Vec3& v);

// An undefined cell of a table read with value type "unknown".
inline bool isUndefined(double x) { return std::isinf(x) && x > 0; }

// Per area the target, or own where the target is undefined.
Vec1 targetOrOwn(const Vec1& targets, const Vec1& own);
// The table desc (one index over the areas) of v x 1000 / the population of
// the area in C.BG40 (0 for an empty area), at protocol level `level`.
void protPerThousand(int level, const Vec1& v, const char* desc);
// The factor of the region: sum of v over sum of own, 1.0 for a zero sum.
double regionFactor(const Vec1& v, const Vec1& own);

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
inline double positiveShare(double p, double positiveBase, double B, double f) {
    if (positiveBase >= 1e-30) return p > 0 ? std::min(p / positiveBase, 1.0) : 0.0;
    if (B <= -1e-30) return p < 0 ? std::min(p / B, 1.0) : 0.0;
    return f;
}
// Movers drawn from the parts, or going where the parts' weights attract them.
enum class Share { drawn, attracted };

// The rule of a deterministic run. Each rule gives: the share of part p
// (T infinite: a total not drawn from the base), part(): p's part of T with
// the fallback 0 (by p / B as safeDiv(p * T, B, 0)), and takes(): whether the
// parts take a share other than the fallback.
struct ExpectedShare {
    static constexpr bool random() { return false; }
    double operator()(double p, double B, double, double f, double = HUGE_VAL) const { return safeDiv(p, B, f); }
    double part(double p, double T, double B, double) const { return safeDiv(p * T, B, 0); }
    bool takes(double B, double) const { return !isZero(B); }
};

// The rule of a Monte-Carlo run.
struct RandomShare {
    Share kind = Share::drawn;
    static constexpr bool random() { return true; }
    // Whether T is shared by p / B.
    bool bySign(double B, double positiveBase, double T) const {
        if (std::fabs(B) < 1e-30 || kind == Share::attracted) return false;
        return B >= 0.5 * positiveBase || std::fabs(T) <= std::fabs(B);
    }
    double operator()(double p, double B, double positiveBase, double f, double T = HUGE_VAL) const {
        return bySign(B, positiveBase, T) ? safeDiv(p, B, f) : positiveShare(p, positiveBase, B, f);
    }
    double part(double p, double T, double B, double positiveBase) const {
        return bySign(B, positiveBase, T) ? safeDiv(p * T, B, 0) : positiveShare(p, positiveBase, B, 0) * T;
    }
    bool takes(double B, double positiveBase) const {
        return positiveBase >= 1e-30 || (kind == Share::attracted ? B <= -1e-30 : !isZero(B));
    }
};

// The run's rule, its kind read once where a spread starts. route() hands a
// loop over cells the rule as its own type, so that the loop is compiled
// once per run kind and the deterministic one is a plain p / B.
class ShareRule {
public:
    explicit ShareRule(Share kind = Share::drawn) : random_(C.monteCarloSeed != 0), kind_(kind) {}
    bool random() const { return random_; }
    double operator()(double p, double B, double positiveBase, double f, double T = HUGE_VAL) const {
        return random_ ? RandomShare{kind_}(p, B, positiveBase, f, T) : ExpectedShare{}(p, B, positiveBase, f, T);
    }
    double part(double p, double T, double B, double positiveBase) const {
        return random_ ? RandomShare{kind_}.part(p, T, B, positiveBase) : ExpectedShare{}.part(p, T, B, positiveBase);
    }
    bool takes(double B, double positiveBase) const {
        return random_ ? RandomShare{kind_}.takes(B, positiveBase) : ExpectedShare{}.takes(B, positiveBase);
    }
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
