// The differential-equation forecast: module checks, series, start
// population and one Euler or Runge-Kutta step per year.
#include "kernel/rkode.h"

#include <cmath>
#include <optional>
#include <string>

#include "base/numfmt.h"
#include "data/fnread.h"
#include "data/fnreadtyped.h"
#include "data/reftyp.h"
#include "kernel/protparam.h"
#include "kernel/rkpro.h"
#include "kernel/stephelp.h"
#include "model/lifetable.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Runs a population forecast in yearly steps: the switches are checked, the rate series loaded and
// a context of pointers into them built, then each year's population is flattened into one vector,
// advanced and written back. The right-hand side is evaluated area by area, and moves between
// internal types are pooled until every area has been added, so distributing them has to come
// last. Both step methods share the same first evaluation. The run works on the global C, whose
// year is changed by the series readers and must be set again before the start population is read.
constexpr char kBGEM[] = "BGEM\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

// The time-dependent rates of one evaluation, each series located once.
struct Raten {
    std::optional<RateZeit<Vec3>> F;
    std::optional<RateZeit<Vec4>> S, W, Z;
    std::optional<RateZeit<Vec5>> D, G;

    // A series whose pointer is null stays disengaged, and the terms test for that. The bracketing
    // years are searched once here, so reading a cell costs only the interpolation.
    Raten(const OdeKontext& c, double t) {
        if (c.F) F.emplace(*c.F, t);
        if (c.S) S.emplace(*c.S, t);
        if (c.W) W.emplace(*c.W, t);
        if (c.Z) Z.emplace(*c.Z, t);
        if (c.D) D.emplace(*c.D, t);
        if (c.G) G.emplace(*c.G, t);
    }
};

// An area beyond the end of the list counts as having no type, so an empty list switches the term
// off for all areas.
int typeOf(const std::vector<int>& types, int a) {
    return static_cast<std::size_t>(a) < types.size() ? types[static_cast<std::size_t>(a)] : -1;
}

// The right-hand side: the terms of one area and BG at a time, then the
// moves into the internal types.
class RechteSeite {
public:
    // k must already be sized and zeroed, because every term adds to it. P_ and Q_ get storage
    // only with internal moves on.
    RechteSeite(const OdeKontext& c, double t, const OdeVektor& y, OdeVektor& k) : c_(c), r_(c, t), y_(y), k_(k) {
        if (c_.D) perTypePopulation();
    }

    // Call this once for every area and BG before distribute, which needs the complete sums in Q_.
    // The order of the calls does not matter, as all terms read y_ and only accumulate.
    void add(int a, int b) {
        births(a, b);
        deathsAndExternal(a, b);
        if (r_.D) internalMoves(a, b);
        if (r_.G) groupChange(a, b);
    }

    // The areas of each internal type share what it received by their
    // population, or equally when the type's population is 0.
    void distribute() {
        // Without internal moves Q_ has no storage, so it must not be indexed.
        if (!r_.D) return;
        for (std::size_t T = 0; T < c_.gebiete.size(); ++T) {
            const std::vector<int>& areas = c_.gebiete[T];
            for (int to : areas)
                for (int b = 0; b < c_.nbg; ++b)
                    for (int g = 0; g < c_.ngg; ++g)
                        for (int x = 0; x < c_.nag; ++x) {
                            const std::size_t p = pIndex(static_cast<int>(T), b, g, x);
                            if (Q_[p] == 0) continue;
                            const std::size_t j = c_.index(to, b, g, x);
                            // With 10 received and two areas holding 30 and 70, the shares are 3
                            // and 7; with both at 0, each area gets 5. The shares add up to the
                            // whole amount because P_ was summed from the same y_ over the same
                            // areas.
                            k_[j] += P_[p] != 0 ? Q_[p] * y_[j] / P_[p] : Q_[p] / static_cast<double>(areas.size());
                        }
        }
    }

private:
    const OdeKontext& c_;
    const Raten r_;
    const OdeVektor& y_;
    // Must be a different vector from y_: terms are written here while later ones still read the
    // state.
    OdeVektor& k_;
    std::vector<double> P_;  // population per internal type [TYB][BG][GG][AG]
    std::vector<double> Q_;  // moves into each internal type, same layout

    std::size_t pIndex(int T, int b, int g, int x) const {
        // Casting the first factor makes the whole product std::size_t, so large dimensions do not
        // overflow int.
        return ((static_cast<std::size_t>(T) * c_.nbg + b) * c_.ngg + g) * c_.nag + x;
    }

    void perTypePopulation() {
        P_.assign(c_.gebiete.size() * c_.nbg * c_.ngg * c_.nag, 0.0);
        Q_.assign(P_.size(), 0.0);
        for (std::size_t T = 0; T < c_.gebiete.size(); ++T)
            for (int a : c_.gebiete[T])
                for (int b = 0; b < c_.nbg; ++b)
                    for (int g = 0; g < c_.ngg; ++g)
                        for (int x = 0; x < c_.nag; ++x)
                            P_[pIndex(static_cast<int>(T), b, g, x)] += y_[c_.index(a, b, g, x)];
    }

    // Mothers are sex group 1; the newborns stay in the mother's area and BG.
    void births(int a, int b) {
        // The check on ngg protects the access to sex group 1 below.
        const int t = typeOf(c_.tyg, a);
        if (!r_.F || t < 0 || c_.ngg < 2) return;
        for (int x = 0; x < c_.nag; ++x) {
            // The rate is taken at the mother's age x, while the births all go to age 0. A rate of
            // 0.05 on 1000 women gives 50 births, split 25.5 and 24.5 with shares 0.51 and 0.49.
            const double B = r_.F->at([&](const Vec3& v) { return v[t][b][x]; }) * y_[c_.index(a, b, 1, x)];
            for (int g = 0; g < 2; ++g) k_[c_.index(a, b, g, 0)] += B * c_.s[g];
        }
    }

    void deathsAndExternal(int a, int b) {
        // Deaths and out-migration use separate classifications, so an area lacking a type in one
        // still gets the other's term.
        const int ts = typeOf(c_.tys, a), tw = typeOf(c_.tyqwa, a);
        for (int g = 0; g < c_.ngg; ++g)
            for (int x = 0; x < c_.nag; ++x) {
                const double S = r_.S && ts >= 0 ? r_.S->at([&](const Vec4& v) { return v[ts][b][g][x]; }) : 0.0;
                const double W = r_.W && tw >= 0 ? r_.W->at([&](const Vec4& v) { return v[tw][b][g][x]; }) : 0.0;
                // In-migration is indexed by the area itself and is a number of persons, so it is
                // not multiplied by the population.
                const double Z = r_.Z ? r_.Z->at([&](const Vec4& v) { return v[a][b][g][x]; }) : 0.0;
                const std::size_t i = c_.index(a, b, g, x);
                // With Z = 20, W = 0.01, S = 0.02 and 1000 persons the change is 20 - 30 = -10.
                k_[i] += Z - (W + S) * y_[i];
            }
    }

    // Every origin cell sends its flow to each internal type T, its own
    // included; what T receives is summed here and shared by distribute.
    void internalMoves(int a, int b) {
        const int from = typeOf(c_.tyb, a);
        if (from < 0) return;
        for (int g = 0; g < c_.ngg; ++g)
            for (int x = 0; x < c_.nag; ++x) {
                const std::size_t i = c_.index(a, b, g, x);
                for (std::size_t T = 0; T < c_.gebiete.size(); ++T) {
                    if (c_.gebiete[T].empty()) continue;  // a type without areas takes nothing
                    const double flow = r_.D->at([&](const Vec5& v) { return v[from][T][b][g][x]; }) * y_[i];
                    // Written as a negation so that NaN is skipped along with zero and negative
                    // flows.
                    if (!(flow > 0)) continue;
                    // The same amount leaves the cell and enters the pool, so internal moves keep
                    // the total unchanged once distribute has run.
                    k_[i] -= flow;
                    Q_[pIndex(static_cast<int>(T), b, g, x)] += flow;
                }
            }
    }

    void groupChange(int a, int b) {
        const int t = typeOf(c_.tywbg, a);
        if (t < 0) return;
        // For b2 equal to b the same m is subtracted and added, so a rate on the diagonal has no
        // net effect.
        for (int b2 = 0; b2 < c_.nbg; ++b2)
            for (int g = 0; g < c_.ngg; ++g)
                for (int x = 0; x < c_.nag; ++x) {
                    const double m =
                        r_.G->at([&](const Vec5& v) { return v[t][b][b2][g][x]; }) * y_[c_.index(a, b, g, x)];
                    k_[c_.index(a, b, g, x)] -= m;
                    k_[c_.index(a, b2, g, x)] += m;
                }
    }
};

// Only internal moves (I), out-migration (T) and group change (W) may be on.
void checkModules() {
    // Each check stops a switch for which the right-hand side has no term. In-migration may be off
    // (K 0) or given as numbers (K 6).
    CHECKE(!methodeA() && !methodeB() && !methodeC() && !methodeD() && !methodeE() && !methodeG(), "rkode", __LINE__,
           "_(A_0) && _(B_0) && _(C_0) && _(D_0) && _(E_0) && _(G_0)");
    CHECKE(isMethodeK(0) || isMethodeK(6), "rkode", __LINE__, "_(K_0) || _(K_6)");
    CHECKE(!methodeM() && !methodeN() && !methodeP() && !methodeR() && !methodeS(), "rkode", __LINE__,
           "_(M_0) && _(N_0) && _(P_0) && _(R_0) && _(S_0)");
    CHECKE(isMethodeV(0), "rkode", __LINE__, "_(V_0)");
    CHECKE(isMethodeY(0), "rkode", __LINE__, "_(Y_0)");
    // Births fill exactly the sex groups 0 and 1.
    CHECKE(C.NGG == 2, "rkode", __LINE__, "C.NGG == 2");
}

// Owns the tables that OdeKontext only points to, so it must outlive the context. Series that are
// not read stay empty.
struct Reihen {
    Reihe3 F;
    Reihe4 S, W, Z;
    Reihe5 D, G;
};

// Fertility and deaths are always required; the other files only need to exist when their module
// is on. Afterwards C.JAHR holds the year of the last file read.
void readSeries(Reihen& r) {
    r.F = readReihePR2G("fruc*");
    r.S = readReihePR3S("strb*");
    if (methodeT() != 0) r.W = readReihePR4WA("wegz*");
    if (isMethodeK(6)) r.Z = readReiheDG5ZA("zuvg*");
    if (methodeI() != 0) r.D = readReiheDR4FB("strm*");
    if (methodeW() != 0) r.G = readReihePR4WBG("bgwr*");
}

OdeKontext kontext(const Reihen& r) {
    OdeKontext c;
    c.ngz = C.NGZ;
    c.nbg = C.NBG;
    c.ngg = C.NGG;
    c.nag = C.NAG;
    c.F = &r.F;
    c.s[0] = C.GP;
    // The two shares add up to 1, so no birth is lost or doubled in the split.
    c.s[1] = 1 - C.GP;
    c.S = &r.S;
    if (isMethodeT(1)) c.W = &r.W;
    if (isMethodeK(6)) c.Z = &r.Z;
    c.tyg = areaTypes(&ReftypSatz::TYG, C.NTYG);
    c.tys = areaTypes(&ReftypSatz::TYS, C.NTYS);
    c.tyqwa = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    c.tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    c.tywbg = areaTypes(&ReftypSatz::TYWBG, C.NTYWBG);
    if (methodeI() != 0) {
        c.D = &r.D;
        c.gebiete.assign(static_cast<std::size_t>(C.NTYB > 0 ? C.NTYB : 0), {});
        // Going through the areas in order keeps each list ascending. An area with type -1 enters
        // no list and so receives no internal moves.
        for (int a = 0; a < c.ngz; ++a)
            if (c.tyb[static_cast<std::size_t>(a)] >= 0) c.gebiete[static_cast<std::size_t>(c.tyb[static_cast<std::size_t>(a)])].push_back(a);
    }
    if (isMethodeW(1)) c.G = &r.G;
    return c;
}

void readPopulation(const OdeKontext& c, NXXF4& bev, OdeVektor& y) {
    // Zeroed first, so a cell the walk does not visit counts as 0.
    y.assign(c.size(), 0.0);
    forEachNXXF4(bev, [&](int a, int b, int g, int x, double& v) { y[c.index(a, b, g, x)] = v; });
}

void storePopulation(const OdeKontext& c, const OdeVektor& z, NXXF4& bev) {
    for (int a = 0; a < c.ngz; ++a)
        for (int b = 0; b < c.nbg; ++b)
            for (int g = 0; g < c.ngg; ++g)
                for (int x = 0; x < c.nag; ++x) setNXXF4(bev, a, b, g, x, z[c.index(a, b, g, x)]);
}

void oneYear(int method, const OdeKontext& c, NXXF4& bev, int year) {
    if (protLevel(3)) protHeading(3, strprintf("%d", year).c_str(), "@run; @rk0pro_forecast; %d", year);
    // Runs before the population is copied to y, so the rates apply to its result.
    altern(bev);
    OdeVektor y, k, z;
    readPopulation(c, bev, y);
    const double t = year;
    // This is k1 for both methods. Euler needs nothing more; Runge-Kutta adds evaluations at year
    // + 0.5 (twice) and year + 1, and so also draws on the following year's rates.
    odeRechteSeite(c, t, y, k);
    if (method == 1)
        eulerSchritt(y, k, 1.0, z);
    else
        rungeKuttaSchritt(y, k, t, 1.0, z,
                          [&c](double s, const OdeVektor& v, OdeVektor& out) { odeRechteSeite(c, s, v, out); });
    storePopulation(c, z, bev);
    writePopulationFile(bev, year);
    protNXXF4(3, bev, WT_NUMBER, "@BGEM1;");
    protBevSumme(year, sumNXXF4(bev));
}

}  // namespace

void odeRechteSeite(const OdeKontext& c, double t, const OdeVektor& y, OdeVektor& k) {
    // Sizes and clears k, since the terms only add. Passing the same vector as y and k would wipe
    // the state.
    k.assign(c.size(), 0.0);
    RechteSeite f(c, t, y, k);
    for (int a = 0; a < c.ngz; ++a)
        for (int b = 0; b < c.nbg; ++b) f.add(a, b);
    f.distribute();
}

// Also forms the intermediate states of Runge-Kutta, with h / 2 or h. y needs at least as many
// entries as x.
void eulerSchritt(const OdeVektor& x, const OdeVektor& y, double h, OdeVektor& z) {
    z.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] + h * y[i];
}

void odeSelbsttest(int method, const char* name) {
    const OdeVektor y{1.0}, k1{1.0};
    OdeVektor out;
    if (method == 1)
        eulerSchritt(y, k1, 1.0, out);
    else
        rungeKuttaSchritt(y, k1, 1.0, 1.0, out, [](double, const OdeVektor& v, OdeVektor& k) { k = v; });
    // Euler gives 1 + 1 = 2. Runge-Kutta has k2 = 1.5, k3 = 1.75, k4 = 2.75, hence 1 + (1 + 6.5 +
    // 2.75) / 6 = 2.7083. The values are only printed, not compared.
    protLine(0, "%g=exp(1), %g = %s-Methode (1:2, 4:2,7083..)", std::exp(1.0), out[0], name);
}

void RKODE(int method) {
    CHECKE(method == 1 || method == 4, "rkode", __LINE__, "isoneof(method, { 1, 4 })");
    odeSelbsttest(method, method == 1 ? "Euler" : "Runge-Kutta");
    protHeading(2, "ODE", "Prognose mit System partieller Differentialgleichungen");
    checkModules();
    C.JAHR = C.STARTJAHR;
    RKREF();
    protRefSizes(C.STARTJAHR);
    // Must stay alive and unchanged until the last year is done, as c points into it.
    Reihen reihen;
    readSeries(reihen);
    const OdeKontext c = kontext(reihen);

    NXXF4 bev;
    dimNXXF4(bev, c.ngz, c.nbg, c.ngg, c.nag, 0.0, kBGEM);
    // Reading the series moved C.JAHR, so it is set back before the start population is read.
    C.JAHR = C.STARTJAHR;
    FnReadResult read;
    fnReadSparse4(&read, 1, bev, WT_NUMBER, 3);
    // Reported under the year before the first step, as the state from which that step starts.
    protBevSumme(C.STARTJAHR - 1, sumNXXF4(bev));
    // The global year is itself the loop counter, so called code sees the current year; after the
    // loop it is ENDJAHR + 1.
    for (C.JAHR = C.STARTJAHR; C.JAHR <= C.ENDJAHR; ++C.JAHR) oneYear(method, c, bev, C.JAHR);
    releaseNXXF4(bev);
}
