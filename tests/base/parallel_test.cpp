/*
 * Runs the parallel loop and task helpers with the switch off and on and compares what the bodies
 * recorded: indices, thread ids, call counts and results. os::setParallel sets state shared by all
 * tests here, so each test chooses its setting before calling a helper and the fixture puts it
 * back to 0 afterwards. Bodies that stay on one thread write to plain containers; where several
 * threads may run, they use atomics, a lock or separate elements. Failures are checked by letting
 * a body throw and catching the same exception type at the call.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/os.h"

namespace {

class Parallel : public ::testing::Test {
protected:
    void TearDown() override { os::setParallel(0); }
};

// With the switch off, and for parallelForIf without sideBySide also with
// the switch on, the bodies run in index order on the calling thread.
TEST_F(Parallel, SwitchOffRunsInIndexOrderOnTheCallingThread) {
    std::vector<int> expected(1000);
    std::iota(expected.begin(), expected.end(), 0);
    for (int on : {0, 1}) {
        os::setParallel(on);
        // Has no lock: push_back is only valid here because the bodies stay on the calling thread.
        std::vector<int> seen;
        const auto self = std::this_thread::get_id();
        auto body = [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            seen.push_back(i);
        };
        if (on) parallelForIf(false, 1000, body);
        else parallelFor(1000, body);
        EXPECT_EQ(seen, expected) << on;
    }
}

// Loops inside a body of parallelForOnThreads run on the body's thread in
// index order; every body runs once, and the caller's loops are free again,
// also after a body threw.
TEST_F(Parallel, LoopsInsideBodiesOnThreadsStayOnTheirThread) {
    os::setParallel(1);
    // One inner vector per body, sized before the threads start: body t appends only to seen[t],
    // so no lock is needed and nothing moves under another thread.
    std::vector<std::vector<int>> seen(64);
    std::atomic<int> bodies = 0;
    parallelForOnThreads(64, [&](int t) {
        ++bodies;
        const auto self = std::this_thread::get_id();
        parallelFor(500, [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            seen[static_cast<std::size_t>(t)].push_back(i);
        });
    });
    EXPECT_EQ(bodies, 64);
    std::vector<int> expected(500);
    std::iota(expected.begin(), expected.end(), 0);
    for (const auto& s : seen) EXPECT_EQ(s, expected);
    EXPECT_EQ(parallel_detail::onOwnThread, 0);  // the caller's loops are free again
    // Only index 2 of 0 to 3 throws, so the exception has to cross from that body's thread to the
    // caller with its type intact.
    EXPECT_THROW(parallelForOnThreads(4, [](int i) {
                     if (i == 2) throw std::runtime_error("body");
                 }),
                 std::runtime_error);
    EXPECT_EQ(parallel_detail::onOwnThread, 0);
}

TEST_F(Parallel, EmptyAndSingleRanges) {
    for (int on : {0, 1}) {
        os::setParallel(on);
        int calls = 0;
        // Negative counts are empty ranges, not errors.
        for (int n : {0, -1, -1000}) parallelFor(n, [&](int) { ++calls; });
        EXPECT_EQ(calls, 0) << "switch " << on;
        std::vector<int> seen;
        const auto self = std::this_thread::get_id();
        // A range of one stays on the caller even with the switch on.
        parallelFor(1, [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            seen.push_back(i);
        });
        EXPECT_EQ(seen, std::vector<int>{0}) << "switch " << on;
    }
}

// Every index once, and a result identical to the serial one.
TEST_F(Parallel, SerialAndParallelResultsAreIdentical) {
    const int n = 20000;
    auto run = [&](int on) {
        os::setParallel(on);
        std::vector<double> out(n, 0.0);
        // Atomic because an index run twice by mistake could be counted from two threads at once.
        std::vector<std::atomic<int>> calls(n);
        parallelFor(n, [&](int i) {
            double s = 0.0;
            // The whole sum for one index is formed inside one body, so its rounding does not
            // depend on how the indices are spread over threads. That is what permits the exact
            // comparison of doubles below.
            for (int k = 1; k <= 50; ++k) s += std::sin(i * 0.001 * k) / k;
            out[i] = s;
            ++calls[i];
        });
        for (int i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
        return out;
    };
    const std::vector<double> serial = run(0);
    const std::vector<double> parallel = run(1);
    EXPECT_EQ(serial, parallel);
}

TEST_F(Parallel, BodyExceptionReachesTheCaller) {
    for (int on : {0, 1}) {
        os::setParallel(on);
        EXPECT_THROW(parallelFor(100, [](int i) { if (i == 57) throw std::runtime_error("x"); }),
                     std::runtime_error) << "switch " << on;
        EXPECT_THROW(parallelInvoke([] {}, [] { throw std::runtime_error("x"); }, [] {}),
                     std::runtime_error) << "switch " << on;
    }
}

TEST_F(Parallel, InvokeRunsAllThreeInOrderWhenSwitchedOff) {
    os::setParallel(0);
    std::vector<int> order;
    parallelInvoke([&] { order.push_back(1); }, [&] { order.push_back(2); },
                   [&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    os::setParallel(1);
    std::mutex m;
    std::multiset<int> ran;
    // k is captured by value because the parameter is gone once task returns; m and ran outlive
    // the call and are taken by reference.
    auto task = [&](int k) { return [&, k] { std::lock_guard<std::mutex> l(m); ran.insert(k); }; };
    parallelInvoke(task(1), task(2), task(3));
    EXPECT_EQ(ran, (std::multiset<int>{1, 2, 3}));
}

TEST_F(Parallel, BesideRunsHereOnTheCallingThreadAndWaitsForBoth) {
    for (int on : {0, 1}) {
        os::setParallel(on);
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex m;
        std::vector<int> order;
        std::thread::id hereThread;
        auto note = [&](int k) { std::lock_guard<std::mutex> l(m); order.push_back(k); };
        runBeside(
            [&] {
                // The delay lets here() note its 1 first when both run at once; a return without
                // waiting would leave the 2 missing.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                note(2);
            },
            [&] {
                hereThread = std::this_thread::get_id();
                note(1);
            });
        EXPECT_EQ(hereThread, caller) << "switch " << on;
        // Both ran once and had finished; switched off, here first.
        std::sort(order.begin() + (on ? 0 : 2), order.end());
        // With the switch on, the sort covers the whole vector and accepts either order. Switched
        // off, it starts at the end of the two entries and sorts nothing, so 1, 2 must be the
        // order recorded.
        EXPECT_EQ(order, (std::vector<int>{1, 2})) << "switch " << on;
    }
}

TEST_F(Parallel, BesideFailuresReachTheCallerAfterBothFinished) {
    for (int on : {0, 1}) {
        os::setParallel(on);
        std::atomic<bool> besideDone = false;
        auto slowFail = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            besideDone = true;
            throw std::logic_error("beside");
        };
        // The failure of here() wins over the one beside.
        EXPECT_THROW(runBeside(slowFail, [] { throw std::runtime_error("here"); }), std::runtime_error)
            << "switch " << on;
        // Switched on, the flag proves that the exception left only after the slow side had ended.
        // Switched off, the throw in here() keeps beside() from starting, so the flag stays false.
        EXPECT_EQ(besideDone, on == 1) << "switch " << on;  // switched off, beside() follows here()
        besideDone = false;
        EXPECT_THROW(runBeside(slowFail, [] {}), std::logic_error) << "switch " << on;
        EXPECT_TRUE(besideDone) << "switch " << on;
    }
}

}  // namespace
