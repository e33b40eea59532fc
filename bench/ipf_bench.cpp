// Proportional fitting of internal flows (IPF_large, IPF_sparse) on the
// generated problems of T internal types x 2 x 2 x 101 ages: every iteration
// (EPS 0, NITER 20) and to convergence (EPS 1e-9), serially and with parallel
// loops on 2 threads. Cell updates: 2 per cell and iteration.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/os.h"
#include "kernel/rkabg.h"
#include "lsqproblems.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/message.h"

namespace {

// Times proportional fitting on generated flow problems, after checking the generator and the
// parallel loops. A generated Problem is cached by size and form, and load() copies it into the
// global model C, where the fitting works and leaves its results, so a fresh load() precedes each
// run. load() leaves EPS, NITER and the parallel switch alone; its callers set them. For runs to
// convergence, a search over NITER first finds the iteration count that turns the measured time
// into a rate of cell updates.
constexpr int kNBG = 2, kNGG = 2, kNAG = 101;

// flows is indexed [from][to][b][g][age], stayers and targets [type][b][g][age]. In each cell the
// stayers plus the flows out of the type give the target, up to rounding; demand[n] is the stayers
// of n plus the flows into n, before any fitting.
struct Problem {
    int T = 0;
    Vec5 flows;
    Vec4 stayers, targets;
    Vec2 bounds;
    Vec1 demand;
    std::vector<StromSatz> list;  // the flows kept in the sparse form
};

// Keeps one accumulator in index order: verifyChecksums() compares exactly, and another order
// could round differently.
double total(const Vec5& v) {
    double s = 0;
    for (const Vec4& a : v)
        for (const Vec3& b : a)
            for (const Vec2& c : b)
                for (const Vec1& d : c)
                    for (double x : d) s += x;
    return s;
}

double total(const Vec4& v) {
    double s = 0;
    for (const Vec3& b : v)
        for (const Vec2& c : b)
            for (const Vec1& d : c)
                for (double x : d) s += x;
    return s;
}

// keep < 1: a second stream (seed 2) keeps each flow with probability keep;
// stayers, demand and bounds then follow the kept flows.
Problem generate(int T, double keep = 1.0, std::uint64_t seed = 1) {
    lsqbench::SplitMix64 rng(seed), pick(2);
    Problem p;
    p.T = T;
    dim4(p.targets, T, kNBG, kNGG, kNAG, 0.0);
    // The zero fill matters: a flow that is not kept stays 0, and the sparse list is built from
    // the nonzero cells.
    dim5(p.flows, T, T, kNBG, kNGG, kNAG, 0.0);
    dim4(p.stayers, T, kNBG, kNGG, kNAG, 0.0);
    for (auto& a : p.targets)
        for (auto& b : a)
            for (auto& g : b)
                for (double& x : g) x = 10 + 990 * rng.next();
    for (int v = 0; v < T; ++v)
        for (int n = 0; n < T; ++n)
            for (int b = 0; b < kNBG; ++b)
                for (int g = 0; g < kNGG; ++g)
                    for (int x = 0; x < kNAG; ++x) {
                        // The draw is taken before the keep test, so a kept flow has the same
                        // value as in the dense problem of that seed. Each flow is below 0.2 / T
                        // of its target, which keeps the stayers positive: with T = 50 and a
                        // target of 500, a flow is below 2, the 50 flows together below 100 and
                        // the stayers above 400.
                        const double f = p.targets[v][b][g][x] * (rng.next() * (0.2 / T));
                        if (keep >= 1.0 || pick.next() < keep) p.flows[v][n][b][g][x] = f;
                    }
    Vec1 c(T);
    for (double& e : c) e = 0.95 + 0.1 * rng.next();
    for (int v = 0; v < T; ++v)
        for (int b = 0; b < kNBG; ++b)
            for (int g = 0; g < kNGG; ++g)
                for (int x = 0; x < kNAG; ++x) {
                    double s = 0;
                    for (int n = 0; n < T; ++n) s += p.flows[v][n][b][g][x];
                    p.stayers[v][b][g][x] = p.targets[v][b][g][x] - s;
                }
    p.demand.assign(T, 0.0);
    for (int n = 0; n < T; ++n) {
        double s = 0;
        for (const Vec2& b : p.stayers[n])
            for (const Vec1& g : b)
                for (double x : g) s += x;
        for (int v = 0; v < T; ++v)
            for (const Vec2& b : p.flows[v][n])
                for (const Vec1& g : b)
                    for (double x : g) s += x;
        p.demand[n] = s;
    }
    Vec1 L(T);
    for (int n = 0; n < T; ++n) L[n] = p.demand[n] * c[n];
    // Scales the column bounds to the sum of the targets, since rows and columns can only be met
    // together if their totals agree. Demands 100 and 300 with c 1.0 and 1.04 give 100 and 312;
    // the factor 400 / 412 makes them 97.09 and 302.91.
    const double factor = total(p.targets) / sum1(L);
    for (double& e : L) e *= factor;
    // Lower and upper bound are the same, so each column has one exact value to reach.
    p.bounds = {L, L};
    if (keep < 1.0)
        for (int v = 0; v < T; ++v)
            for (int n = 0; n < T; ++n)
                for (int b = 0; b < kNBG; ++b)
                    for (int g = 0; g < kNGG; ++g)
                        for (int x = 0; x < kNAG; ++x)
                            if (double f = p.flows[v][n][b][g][x]; f != 0)
                                p.list.push_back({static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(n),
                                                  static_cast<std::uint16_t>(b), packGGAG(g, x), f});
    return p;
}

// The published checksums of the generator (seed 1).
void verifyChecksums() {
    struct Sums {
        int T;
        double flows, stayers, targets, bounds, demand;
    };
    const Sums sums[] = {
        {50, 1011088.3302872619, 9087880.5790790301, 10098968.909366339, 10098968.909366336, 10098968.909366328},
        {20, 399632.89257363713, 3585961.9171940153, 3985594.8097676528, 3985594.8097676518, 3985594.8097676518},
    };
    for (const Sums& s : sums) {
        const Problem p = generate(s.T);
        double bounds = 0, demand = 0;
        for (double x : p.bounds[0]) bounds += x;
        for (double x : p.demand) demand += x;
        // Exact comparison on purpose: a change in draw order, summation order or rounding shows
        // here. The message prints 17 digits, enough to restore each double.
        if (total(p.flows) != s.flows || total(p.stayers) != s.stayers || total(p.targets) != s.targets ||
            bounds != s.bounds || demand != s.demand) {
            std::fprintf(stderr, "ipf_bench: checksums of T = %d differ: %.17g %.17g %.17g %.17g %.17g\n", s.T,
                         total(p.flows), total(p.stayers), total(p.targets), bounds, demand);
            std::exit(1);
        }
    }
}

void load(const Problem& p, bool sparse) {
    C.NTYB = C.NTYBv = C.NTYBn = p.T;
    C.NBG = kNBG;
    C.NGG = kNGG;
    C.NAG = kNAG;
    C.sparseFlows = sparse ? 1 : 0;
    // Only the form in use is loaded; the other keeps what an earlier load or run left in it.
    if (sparse)
        C.DR4FBs = p.list;
    else
        static_cast<Vec5&>(C.DR4FB) = p.flows;
    static_cast<Vec4&>(C.BR3R) = p.stayers;
    static_cast<Vec2&>(C.BR0A) = p.bounds;
    static_cast<Vec1&>(C.BR0N) = p.demand;
    C.MR0Z.assign(p.T, 0);
}

const Problem& problem(int T, bool sparse) {
    static std::unique_ptr<Problem> cache[2][2];
    // One slot serves T = 50 and the other serves all other sizes, so a third size needs its own
    // slot or it would get the problem cached first.
    std::unique_ptr<Problem>& p = cache[T == 50][sparse];
    if (!p) p = std::make_unique<Problem>(generate(T, sparse ? 0.1 : 1.0));
    return *p;
}

// Iterations of a run to EPS: the smallest NITER without the warning
// (a run converges within k iterations for every k from that one on).
int iterationsToConverge(const Problem& p, bool sparse, double eps) {
    C.EPS = eps;
    auto converges = [&](int k) {
        load(p, sparse);
        C.NITER = k;
        // Clears the warnings of the previous trial, which would otherwise count against this one.
        resetMessages();
        sparse ? IPF_sparse(p.targets) : IPF_large(p.targets);
        return messageCount(MSG_WARNING) == 0;
    };
    int hi = 1;
    while (!converges(hi)) hi *= 2;
    int lo = hi / 2;  // does not converge (or 0)
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (converges(mid) ? hi : lo) = mid;
    }
    // Matters when the first trial converged: lo is then 0 and still untested.
    return converges(lo) ? lo : hi;
}

// The dense result of a serial and of a parallel run, compared byte by byte.
void verifyParallelIdentical() {
    const Problem& p = problem(50, false);
    C.EPS = 0;
    C.NITER = 20;
    std::vector<double> out[2];
    for (int par = 0; par < 2; ++par) {
        os::setParallel(par);
        load(p, false);
        IPF_large(p.targets);
        for (const Vec4& a : C.DR4FB)
            for (const Vec3& b : a)
                for (const Vec2& c : b)
                    for (const Vec1& d : c) out[par].insert(out[par].end(), d.begin(), d.end());
        out[par].insert(out[par].end(), C.BR0N.begin(), C.BR0N.end());
    }
    os::setParallel(0);
    // Comparing bytes is stricter than ==, for instance 0.0 and -0.0 differ.
    if (std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(double)) != 0) {
        std::fprintf(stderr, "ipf_bench: serial and parallel results differ\n");
        std::exit(1);
    }
}

// range(0) T, range(1) 0 serial / 1 parallel on 2 threads, range(2) 0 every
// iteration (EPS 0, NITER 20) / 1 to convergence (EPS 1e-9), range(3) sparse.
void BM_IPF(benchmark::State& state) {
    const int T = static_cast<int>(state.range(0));
    const bool parallel = state.range(1) != 0, converge = state.range(2) != 0, sparse = state.range(3) != 0;
    const Problem& p = problem(T, sparse);
    const double eps = converge ? 1e-9 : 0.0;
    // Runs before the timed loop, so the search costs no measured time.
    const int iterations = converge ? iterationsToConverge(p, sparse, eps) : 20;
    // The limit holds while this object lives, that is until the function returns.
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, parallel ? 2 : 1);
    os::setParallel(parallel ? 1 : 0);
    C.EPS = eps;
    for (auto _ : state) {
        state.PauseTiming();
        load(p, sparse);
        // For convergence 1000 is only a ceiling; EPS ends the run earlier.
        C.NITER = converge ? 1000 : 20;
        state.ResumeTiming();
        sparse ? IPF_sparse(p.targets) : IPF_large(p.targets);
    }
    os::setParallel(0);
    // The sparse form counts the listed flows plus the stayers, 20,200 cells for T = 50.
    const double cells = sparse ? static_cast<double>(p.list.size() + static_cast<std::size_t>(T) * kNBG * kNGG * kNAG)
                                : static_cast<double>(T) * T * kNBG * kNGG * kNAG;
    state.counters["iterations"] = iterations;
    state.counters["cells"] = cells;
    // The library multiplies by its own loop count and divides by the time. Dense T = 50 has
    // 1,010,000 cells, so 20 iterations make 40.4 million updates per run.
    state.counters["updates/s"] =
        benchmark::Counter(2 * cells * iterations, benchmark::Counter::kIsIterationInvariantRate);
}

// Eight dense combinations and two serial sparse ones. Real time is used because the main thread's
// CPU time would miss work done on the second thread.
BENCHMARK(BM_IPF)
    ->ArgNames({"T", "par", "conv", "sparse"})
    ->ArgsProduct({{20, 50}, {0, 1}, {0, 1}, {0}})
    ->Args({50, 0, 0, 1})
    ->Args({50, 0, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    resetModellForTest();
    C.AUSGABE_PROTOKOLL = 0;
    C.SCE = 1;
    C.methodeSwitch[methodeSlot('P')] = 1;
    // Both checks precede the benchmarks and exit with 1 on a difference, so no times are reported
    // for a changed problem or diverging parallel results.
    verifyChecksums();
    verifyParallelIdentical();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
