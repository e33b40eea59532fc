// Inputs that are not files, for tests of readers: a thread feeds a pipe or a
// FIFO, writing the first bytes one at a time with a pause after each, so
// that each of them comes in a read of its own; another ends a wait for a
// FIFO's writer that would never end; a third writes into a FIFO without end.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hang.h"

namespace testutil {

// How a Feeder writes its bytes: once, or again and again until the reader
// goes.
enum class Feed { Once, Endlessly };

class Feeder {
public:
    // Writes bytes into fd and closes it.
    Feeder(int fd, std::string bytes, std::size_t slow = 4)
        : thread_([fd, bytes = std::move(bytes), slow] { feed(fd, bytes, slow, Feed::Once); }) {}
    // Opens the FIFO path for writing once a reader has opened it, then
    // writes as above. It waits for the reader until join, however long the
    // reader takes to come; a reader that has not come by then never will.
    Feeder(std::string path, std::string bytes, std::size_t slow = 4, Feed how = Feed::Once)
        : thread_([this, path = std::move(path), bytes = std::move(bytes), slow, how] {
              const int fd = openWhenRead(path);
              if (fd >= 0) feed(fd, bytes, slow, how);
          }) {}
    ~Feeder() { join(); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    // Waits until every byte is written or the reader went; called once the
    // reading is over.
    void join() {
        readerDone_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    static void feed(int fd, const std::string& bytes, std::size_t slow, Feed how) {
        // A reader that stops early makes the write fail, not the test end.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        do {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const std::size_t n = done < slow ? 1 : bytes.size() - done;
                const ssize_t w = write(fd, bytes.data() + done, n);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    close(fd);
                    return;
                }
                done += static_cast<std::size_t>(w);
                if (done <= slow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } while (how == Feed::Endlessly && !bytes.empty());
        close(fd);
    }
    int openWhenRead(const std::string& path) const {
        for (;;) {
            const bool last = readerDone_;
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            if (errno != ENXIO || last) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> readerDone_ = false;
    std::thread thread_;
};

// While it lives, the thread that made it is watched: an open of a FIFO that
// hangs in it (hang.h) is given a writer that writes nothing (the open
// returns, its read ends), so that a test of a reader that opens a FIFO
// again fails in seconds instead of waiting for ever; waited() says whether
// that was needed. Any other hang of the thread ends the test program with
// a line saying what it waits on.
class WaitBreaker {
public:
    WaitBreaker() : watch_(HangWatch::thread(gettid())), thread_([this] { watch(); }) {}
    ~WaitBreaker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }
    WaitBreaker(const WaitBreaker&) = delete;
    WaitBreaker& operator=(const WaitBreaker&) = delete;
    bool waited() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waited_;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ended_.wait_for(lock, kHangLook, [this] { return done_; })) {
            const Hang hang = watch_.look();
            if (!hang) continue;
            if (hang.opening.empty()) {
                std::fprintf(stderr, "the test hangs: its thread %s\n", hang.what.c_str());
                std::abort();
            }
            // Fails only when the open has ended meanwhile.
            const int fd = open(hang.opening.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            waited_ = true;
        }
    }
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false, waited_ = false;
    HangWatch watch_;
    std::thread thread_;
};

// An input at path holding bytes: a file, a pipe behind /dev/fd/N (a link at
// path) or a FIFO, the last two fed by a Feeder. The pipe's read end stays
// open while the source lives.
enum class SourceKind { File, Pipe, Fifo };
class Source {
public:
    Source(const std::string& path, const std::string& bytes, SourceKind kind) {
        if (kind == SourceKind::File) {
            ok_ = static_cast<bool>(std::ofstream(path, std::ios::binary) << bytes);
        } else if (kind == SourceKind::Fifo) {
            ok_ = mkfifo(path.c_str(), 0644) == 0;
            if (ok_) feeder_ = std::make_unique<Feeder>(path, bytes);
        } else {
            int ends[2];
            ok_ = pipe(ends) == 0 && symlink(("/dev/fd/" + std::to_string(ends[0])).c_str(), path.c_str()) == 0;
            if (ok_) {
                readEnd_ = ends[0];
                feeder_ = std::make_unique<Feeder>(ends[1], bytes);
            }
        }
    }
    ~Source() {
        fed();
        if (readEnd_ >= 0) close(readEnd_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    bool ok() const { return ok_; }
    // Waits until every byte is written (or the reader went).
    void fed() { feeder_.reset(); }

private:
    bool ok_ = false;
    int readEnd_ = -1;
    std::unique_ptr<Feeder> feeder_;
};

}  // namespace testutil
