// Parallel loops and the parallel invoke over oneTBB. With the switch
// os::parallel() at 0 every body runs on the calling thread, in index order.
// Bodies of one loop must write disjoint data; an exception thrown by a body
// reaches the caller.
#pragma once
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include "base/os.h"

namespace parallel_detail {
// Above 0 inside a body of parallelForOnThreads: loops run on its thread.
inline thread_local int onOwnThread = 0;
}  // namespace parallel_detail

// body(i) for every i in [0, n): nothing for n <= 0, index 0 directly for
// n == 1, a parallel-for with automatic partitioning for n >= 2 (in index
// order on the calling thread inside a body of parallelForOnThreads).
template <class Body>
void parallelFor(int n, const Body& body) {
    if (n <= 0) return;
    if (n == 1 || !os::parallel() || parallel_detail::onOwnThread > 0) {
        for (int i = 0; i < n; ++i) body(i);
        return;
    }
    tbb::parallel_for(
        tbb::blocked_range<int>(0, n),
        [&body](const tbb::blocked_range<int>& r) {
            for (int i = r.begin(); i != r.end(); ++i) body(i);
        },
        tbb::auto_partitioner());
}

// parallelFor when sideBySide holds, else body(i) for every i in index order
// on the calling thread (a loop whose bodies draw from one random stream or
// carry a remainder from cell to cell).
template <class Body>
void parallelForIf(bool sideBySide, int n, const Body& body) {
    if (sideBySide) {
        parallelFor(n, body);
        return;
    }
    for (int i = 0; i < n; ++i) body(i);
}

// parallelFor whose bodies run isolated: a thread waiting in body(i) for the
// inner loops of body(i) takes no other body meanwhile, so a body may use
// thread-local scratch and thread-local scopes of its own.
template <class Body>
void parallelForIsolated(int n, const Body& body) {
    parallelFor(n, [&body](int i) { tbb::this_task_arena::isolate([&body, i] { body(i); }); });
}

// The threads the parallel loops may use: 1 with the switch off.
inline int parallelThreads() { return os::parallel() ? tbb::this_task_arena::max_concurrency() : 1; }

// parallelForIsolated whose bodies run their own loops on their own thread,
// in index order: for bodies enough and even enough to keep every thread
// busy, which then save the loops' hand-overs between threads.
template <class Body>
void parallelForOnThreads(int n, const Body& body) {
    parallelForIsolated(n, [&body](int i) {
        struct Scope {
            Scope() { ++parallel_detail::onOwnThread; }
            ~Scope() { --parallel_detail::onOwnThread; }
        } scope;
        body(i);
    });
}

// body() such that a thread that waits inside it for its loops takes no work
// from outside it meanwhile: state kept per thread stays the body's.
template <class Body>
void runIsolated(const Body& body) {
    tbb::this_task_arena::isolate([&body] { body(); });
}

// Runs the three callables, side by side when the switch is on, else one
// after the other; returns when all have finished.
template <class F1, class F2, class F3>
void parallelInvoke(const F1& f1, const F2& f2, const F3& f3) {
    if (!os::parallel()) {
        f1();
        f2();
        f3();
        return;
    }
    tbb::parallel_invoke(f1, f2, f3);
}

// Runs here() on the calling thread while beside() may run on another; returns
// when both have finished, rethrowing the failure of here() before one of
// beside(). For serial work whose allocations should stay with the calling
// thread's heap, beside work that needs none of its results. Without the
// switch here(), then beside(), which a failure of here() skips.
template <class Beside, class Here>
void runBeside(const Beside& beside, const Here& here) {
    if (!os::parallel()) {
        here();
        beside();
        return;
    }
    tbb::task_group side;
    side.run([&beside] { beside(); });
    try {
        here();
    } catch (...) {
        try {
            side.wait();
        } catch (...) {
        }
        throw;
    }
    side.wait();
}
