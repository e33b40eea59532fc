// The runner's verdict on a run that waits on a FIFO, and on one that spins.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "runner.h"

namespace {

using e2e::Result;

class RunnerCheck : public e2e::RunnerTest {};

// With no writer the run hangs: killed in seconds, and the test fails. Fed a
// line at a time, with pauses that add up to more than a hang takes to be
// told, it gets its bytes: slow, not hung, and waited for.
TEST_F(RunnerCheck, TellsAHangFromASlowRun) {
    const std::string fifo = dir + "/work/in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Result r;
    EXPECT_NONFATAL_FAILURE(r = run("/bin/cat", {"in"}), "cat in hangs: every thread sleeps; thread ");
    EXPECT_EQ(r.signal, SIGKILL);

    // Opened for reading and writing, the FIFO has a writer from the start.
    const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr int kLines = 16;
    std::thread writer([fd] {
        for (int i = 0; i < kLines; ++i) {
            EXPECT_EQ(write(fd, "line\n", 5), 5);
            usleep(500000);
        }
        close(fd);
    });
    r = run("/bin/cat", {"in"});
    writer.join();
    EXPECT_EQ(r.code, 0) << r.err;
    std::string lines;
    for (int i = 0; i < kLines; ++i) lines += "line\n";
    EXPECT_EQ(r.out, lines);
}

// A run that spins is ended when it has spent its CPU time bound, and the
// test fails, however little of it the system counted: by SIGXCPU, or by
// SIGKILL at the hard limit when it ignores that. A SIGXCPU that a test
// sends is no spin. One that takes longer than the bound without spending
// CPU time (a sleep, as a busy machine makes a run wait) is waited for.
TEST_F(RunnerCheck, EndsARunThatSpinsPastItsCpuBound) {
    cpuBound = std::chrono::seconds(1);
    const struct {
        std::string script;
        int signal;
    } spins[] = {{"while :; do :; done", SIGXCPU}, {"trap '' XCPU; while :; do :; done", SIGKILL}};
    for (const auto& spin : spins) {
        SCOPED_TRACE(spin.script);
        Result r;
        EXPECT_NONFATAL_FAILURE(r = run("/bin/sh", {"-c", spin.script}),
                                "sh -c " + spin.script + " spent its CPU time bound of 1 s");
        EXPECT_EQ(r.signal, spin.signal);
    }
    const pid_t sleeper = start("/bin/sleep", {"600"});
    ASSERT_EQ(kill(sleeper, SIGXCPU), 0);
    Result r = finish(sleeper);
    EXPECT_EQ(r.signal, SIGXCPU);
    r = run("/bin/sh", {"-c", "sleep 3; echo slept"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "slept\n");
}

// A writer outside the run may pause longer than a hang takes to be told:
// the run waits on it, and is waited for.
TEST_F(RunnerCheck, AWriterOutsideMayPause) {
    const std::string fifo = dir + "/work/in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> ended = false;
    std::thread writer([&] {
        EXPECT_EQ(write(fd, "first\n", 6), 6);
        // Once cat has shown the first line, it waits for the second.
        while (!ended && e2e::slurp(dir + "/stdout") != "first\n") usleep(10000);
        std::this_thread::sleep_for(testutil::kHangAfter + std::chrono::seconds(2));
        EXPECT_EQ(write(fd, "second\n", 7), 7);
        close(fd);
    });
    const Result r = run("/bin/cat", {"in"});
    ended = true;
    writer.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "first\nsecond\n");
}

// The failures that f reports.
template <class F>
std::vector<std::string> failuresOf(F f) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        f();
    }
    std::vector<std::string> all;
    for (int i = 0; i < results.size(); ++i) all.emplace_back(results.GetTestPartResult(i).message());
    return all;
}

// A hang one program down is the run's: a shell that waits for the cat it
// started, which waits on a FIFO without a writer, or on one whose only
// writer is a program of the run that sleeps. The run is killed with every
// program it started: the FIFO is left without a reader or writer.
TEST_F(RunnerCheck, TellsAHangOfAProgramItStarted) {
    const std::string fifo = dir + "/work/in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        const char* script;
        std::string wait;
    } cases[] = {
        {"cat in; echo done", "the open of FIFO in"},
        {"sleep 600 > in & cat in; echo done", "a read of " + fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Result r;
        const std::vector<std::string> failures = failuresOf([&] { r = run("/bin/sh", {"-c", c.script}); });
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(std::regex_search(failures[0], std::regex("\nsh -c " + std::string(c.script) +
                                                              " hangs: every thread sleeps; thread [0-9]+ "
                                                              "\\(cat, process [0-9]+\\) waits in " + c.wait + "\n")))
            << failures[0];
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_EQ(r.out, "");
        errno = 0;
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(errno, ENXIO) << "a reader is left";
        if (fd >= 0) close(fd);
        fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char byte;
        EXPECT_EQ(read(fd, &byte, 1), 0) << "a writer is left";
        close(fd);
    }
}

}  // namespace
