// Inputs that are not files, for tests of readers: a thread feeds a pipe or a
// FIFO, writing the first bytes one at a time with a pause after each, so
// that each of them comes in a read of its own.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace testutil {

class Feeder {
public:
    // Writes bytes into fd and closes it.
    Feeder(int fd, std::string bytes, std::size_t slow = 4)
        : thread_([fd, bytes = std::move(bytes), slow] { feed(fd, bytes, slow); }) {}
    // Opens the FIFO path for writing once a reader has opened it (giving up
    // after 10 seconds without one), then writes as above.
    Feeder(std::string path, std::string bytes, std::size_t slow = 4)
        : thread_([path = std::move(path), bytes = std::move(bytes), slow] {
              const int fd = openWhenRead(path);
              if (fd >= 0) feed(fd, bytes, slow);
          }) {}
    ~Feeder() { join(); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    static void feed(int fd, const std::string& bytes, std::size_t slow) {
        // A reader that stops early makes the write fail, not the test end.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t n = done < slow ? 1 : bytes.size() - done;
            const ssize_t w = write(fd, bytes.data() + done, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
            if (done <= slow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(fd);
    }
    static int openWhenRead(const std::string& path) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            if (errno != ENXIO || std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::thread thread_;
};

}  // namespace testutil
