// Runs a test body in a forked child whose CPU time is bounded and which is
// watched for a hang (hang.h): a body that spins is ended by the system, one
// that hangs on a FIFO or pipe is ended by the watcher, and the test fails
// at once either way instead of waiting for the suite's timeout.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hang.h"

namespace testutil {

// The failures of the running test so far.
inline int failuresSoFar() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result->total_part_count(); ++i) n += result->GetTestPartResult(i).failed();
    return n;
}

// Runs body in a child with at most cpu seconds of CPU time (SIGXCPU, then
// SIGKILL a second later). Its failures are reported by the child as they
// happen and fail the test here; so do a spin past the bound and a hang.
// Failures of the test before it are not the body's.
template <class F>
void runBounded(std::chrono::seconds cpu, F&& body) {
    std::fflush(nullptr);
    const int before = failuresSoFar();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork";
    if (pid == 0) {
        const rlim_t soft = static_cast<rlim_t>(cpu.count());
        const rlimit bound{soft, soft + 1};
        if (setrlimit(RLIMIT_CPU, &bound) != 0) _exit(125);
        body();
        std::fflush(nullptr);
        _exit(failuresSoFar() > before ? 1 : 0);
    }
    HangWatch watch = HangWatch::process(pid);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return;
        }
        if (const Hang hang = watch.look()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the body hangs: " << hang.what;
            return;
        }
        std::this_thread::sleep_for(kHangLook);
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ADD_FAILURE() << "the body ended by signal " << sig
                      << (sig == SIGXCPU || sig == SIGKILL ? ", past its CPU bound of " + std::to_string(cpu.count()) + " s"
                                                           : std::string());
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the body failed (its failures above), 125: no CPU bound";
    }
}

}  // namespace testutil
