// The right-hand side of the differential-equation forecast at city scale:
// 1,000 areas x 2 population groups x 2 sex groups x 101 ages, two series
// years of every rate, 20 internal types. Argument: 1 Euler (one
// evaluation), 4 Runge-Kutta (one step of four evaluations); second
// argument 1 with internal moves, 0 without.
#include <benchmark/benchmark.h>

#include <random>

#include "kernel/rkode.h"

namespace {

// Builds one synthetic city and times a single forecast step on it. The constructor fills the rate
// series and the start vector from a seeded generator and wires them into the context. The
// benchmark then evaluates the right-hand side and hands the slope to the Euler or the Runge-Kutta
// step. The city is const there, so every iteration repeats the same step from the same start.
constexpr int kAreas = 1000, kBG = 2, kGG = 2, kAges = 101, kTypes = 20;

// The context holds pointers to the series in the same object, so a copied City would still point
// into its source.
struct City {
    Reihe3 F;
    Reihe4 S, W, Z;
    Reihe5 D, G;
    OdeKontext c;
    OdeVektor y;

    explicit City(bool internal) {
        std::mt19937 g(7);
        // Yields scale times 0 to 0.999: a draw of 12345 with scale 0.05 gives 0.05 * 345 / 1000 =
        // 0.01725.
        auto rate = [&g](double scale) { return scale * (g() % 1000) / 1000.0; };
        for (int year : {2020, 2030}) {
            Vec3 f;
            dim3(f, kTypes, kBG, kAges, 0.0);
            Vec4 s, w, z;
            dim4(s, kTypes, kBG, kGG, kAges, 0.0);
            dim4(w, kTypes, kBG, kGG, kAges, 0.0);
            // Sized by area, unlike the other rates, which are sized by type.
            dim4(z, kAreas, kBG, kGG, kAges, 0.0);
            Vec5 d, gw;
            dim5(d, kTypes, kTypes, kBG, kGG, kAges, 0.0);
            dim5(gw, kTypes, kBG, kBG, kGG, kAges, 0.0);
            for (auto& t : f) for (auto& b : t) for (double& v : b) v = rate(0.05);
            for (Vec4* a : {&s, &w, &z})
                for (auto& t : *a) for (auto& b : t) for (auto& gg : b) for (double& v : gg) v = rate(0.02);
            for (Vec5* a : {&d, &gw})
                for (auto& t : *a) for (auto& u : t) for (auto& b : u) for (auto& gg : b) for (double& v : gg) v = rate(0.01);
            F[year] = f;
            S[year] = s;
            W[year] = w;
            Z[year] = z;
            D[year] = d;
            G[year] = gw;
        }
        c.ngz = kAreas;
        c.nbg = kBG;
        c.ngg = kGG;
        c.nag = kAges;
        c.F = &F;
        c.s[0] = 0.514;
        c.s[1] = 0.486;
        c.S = &S;
        c.W = &W;
        c.Z = &Z;
        c.G = &G;
        for (int a = 0; a < kAreas; ++a) {
            // Areas take the types in turn, 50 areas to each: type 3 gets areas 3, 23, 43 up to
            // 983.
            const int t = a % kTypes;
            for (std::vector<int>* v : {&c.tyg, &c.tys, &c.tyqwa, &c.tyb, &c.tywbg}) v->push_back(t);
        }
        // D is filled in either case, so both variants draw the same rates and start vector.
        if (internal) {
            c.D = &D;
            c.gebiete.resize(kTypes);
            for (int a = 0; a < kAreas; ++a) c.gebiete[static_cast<std::size_t>(a % kTypes)].push_back(a);
        }
        // Needs the four dimensions set above, since the context supplies the length.
        y.resize(c.size());
        for (double& v : y) v = rate(50.0);
    }
};

void BM_OdeStep(benchmark::State& state) {
    const City city(state.range(1) != 0);
    const OdeKontext& c = city.c;
    auto f = [&c](double t, const OdeVektor& v, OdeVektor& k) { odeRechteSeite(c, t, v, k); };
    OdeVektor k, z;
    for (auto _ : state) {
        // This slope is all Euler needs; Runge-Kutta takes it as the first of its four and gets f
        // for the rest.
        f(2025.0, city.y, k);
        if (state.range(0) == 1)
            eulerSchritt(city.y, k, 1.0, z);
        else
            rungeKuttaSchritt(city.y, k, 2025.0, 1.0, z, f);
        benchmark::DoNotOptimize(z.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(c.size()));
}
BENCHMARK(BM_OdeStep)->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
