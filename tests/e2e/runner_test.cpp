// The runner's verdict on a run that waits on a FIFO.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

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

}  // namespace
