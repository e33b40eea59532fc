// The forecast as a system of differential equations: every area cell of the
// population is one state, each year one Euler or classical Runge-Kutta step;
// the rates come from yearly series interpolated linearly in time.
#pragma once
#include <cmath>
#include <iterator>
#include <map>
#include <vector>

#include "model/modell.h"

// A rate series: year -> that year's table, ascending by year.
template <class V>
using Ratenreihe = std::map<int, V>;
using Reihe3 = Ratenreihe<Vec3>;
using Reihe4 = Ratenreihe<Vec4>;
using Reihe5 = Ratenreihe<Vec5>;

// The series readers: every file of the data directory matching pattern
// (names in byte order) gives the year after its four-letter prefix; the year
// is read through its table id. An empty series, a first year after
// STARTJAHR or a name without a year is an error. They change C.JAHR.
Reihe3 readReihePR2G(const char* pattern);    // "fruc*": [TYG][BG][AG]
Reihe4 readReihePR3S(const char* pattern);    // "strb*": [TYS][BG][GG][AG]
Reihe4 readReihePR4WA(const char* pattern);   // "wegz*": [TYQWA][BG][GG][AG], summed over TYA
Reihe4 readReiheDG5ZA(const char* pattern);   // "zuvg*": [area][BG][GG][AG], summed over TYA
Reihe5 readReiheDR4FB(const char* pattern);   // "strm*": [TYB from][TYB to][BG][GG][AG]
Reihe5 readReihePR4WBG(const char* pattern);  // "bgwr*": [TYWBG][BG from][BG to][GG][AG]

// A series at time t: the last year y0 not above t and the first year y1
// above it; at(cell) is cell(y0) when there is no y1, else
// a + (t - y0) * (b - a) / (y1 - y0). Times before the first year take the
// first year; an empty series gives 0.
template <class V>
class RateZeit {
public:
    RateZeit(const Ratenreihe<V>& s, double t) : t_(t) {
        if (s.empty()) return;
        auto hi = s.upper_bound(static_cast<int>(std::floor(t)));
        if (hi == s.begin()) {
            lo_ = &hi->second;
            return;
        }
        auto lo = std::prev(hi);
        lo_ = &lo->second;
        y0_ = lo->first;
        if (hi != s.end()) {
            hi_ = &hi->second;
            y1_ = hi->first;
        }
    }
    template <class Cell>
    double at(const Cell& cell) const {
        if (!lo_) return 0.0;
        const double a = cell(*lo_);
        if (!hi_) return a;
        return a + (t_ - y0_) * (cell(*hi_) - a) / (y1_ - y0_);
    }

private:
    double t_;
    const V* lo_ = nullptr;
    const V* hi_ = nullptr;
    int y0_ = 0, y1_ = 0;
};

// Linear interpolation of one cell at time t between the last year not above
// t and the first year above it; after the last year its values hold.
double interpolRate3(const Reihe3& s, double t, int i1, int i2, int i3);
double interpolRate4(const Reihe4& s, double t, int i1, int i2, int i3, int i4);
double interpolRate5(const Reihe5& s, double t, int i1, int i2, int i3, int i4, int i5);

using OdeVektor = std::vector<double>;

// Inputs of the right-hand side. A null series leaves its term out. Types
// per area are counted from 0; -1 (an area without a usable type) leaves
// that area's term of the classification out.
struct OdeKontext {
    int ngz = 0, nbg = 0, ngg = 0, nag = 0;
    const Reihe3* F = nullptr;             // fertility
    double s[2] = {0.5, 0.5};              // birth shares of sex group 0 and 1
    const Reihe4* S = nullptr;             // death rates
    const Reihe4* W = nullptr;             // out-migration rates (module T 1)
    const Reihe4* Z = nullptr;             // in-migrants per year (module K 6)
    const Reihe5* D = nullptr;             // internal flow rates (module I)
    std::vector<std::vector<int>> gebiete; // areas per internal type, ascending
    const Reihe5* G = nullptr;             // group-change rates (module W 1)
    std::vector<int> tyg, tys, tyqwa, tyb, tywbg;

    // Index of cell (a, b, g, x): area outermost, age innermost.
    std::size_t index(int a, int b, int g, int x) const {
        return ((static_cast<std::size_t>(a) * nbg + b) * ngg + g) * nag + x;
    }
    std::size_t size() const { return static_cast<std::size_t>(ngz) * nbg * ngg * nag; }
};

// k = f(t, y).
void odeRechteSeite(const OdeKontext& ctx, double t, const OdeVektor& y, OdeVektor& k);
// z = x + h * y.
void eulerSchritt(const OdeVektor& x, const OdeVektor& y, double h, OdeVektor& z);

// One classical Runge-Kutta step from y with k1 = f(t, y) already known;
// f(t, y, k) fills k.
template <class F>
void rungeKuttaSchritt(const OdeVektor& y, const OdeVektor& k1, double t, double h, OdeVektor& out, F&& f) {
    const std::size_t n = y.size();
    OdeVektor k2(n), k3(n), k4(n), z(n);
    eulerSchritt(y, k1, h / 2, z);
    f(t + h / 2, z, k2);
    eulerSchritt(y, k2, h / 2, z);
    f(t + h / 2, z, k3);
    eulerSchritt(y, k3, h, z);
    f(t + h, z, k4);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = y[i] + (h / 6) * (k1[i] + 2 * (k2[i] + k3[i]) + k4[i]);
}

// One step of dy/dt = y from y = 1 with the method, written as a protocol
// line at level 0 (also on the console).
void odeSelbsttest(int method, const char* name);

// The whole forecast with method 1 (Euler) or 4 (Runge-Kutta).
void RKODE(int method);
