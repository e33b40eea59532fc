// Tells a hang from a slow run by what it waits on, never by the time it
// takes: a process (every thread of it) or a thread hangs when it sleeps in
// an open of a FIFO, or in a read or write of a FIFO or pipe, and makes no
// progress while it keeps waiting so for kHangAfter: no CPU time spent (by
// it, or by the processes it started), no read or write done. A run on a
// busy machine, however slow, is runnable, uses CPU or gets its bytes, so it
// is never taken for a hung one; a hung one is told in seconds.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

// How long a wait on a FIFO without progress makes a hang.
inline constexpr std::chrono::seconds kHangAfter{5};
// How often a watcher looks.
inline constexpr std::chrono::milliseconds kHangLook{100};

// A wait that became a hang: what it waits on, and the FIFO whose open
// it is, if it is one (a writer that writes nothing ends that wait).
struct Hang {
    std::string what;
    std::string opening;
    explicit operator bool() const { return !what.empty(); }
};

namespace hang {

inline std::string readProc(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The state letter and the CPU ticks (user and system, with those of
// waited-for children when children) of a /proc/.../stat; no state when
// it cannot be read.
struct Stat {
    char state = 0;
    unsigned long long ppid = 0, cpu = 0;
};
inline Stat stat(const std::string& path, bool children) {
    const std::string text = readProc(path);
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) return {};
    std::istringstream in(text.substr(name + 1));
    std::vector<std::string> f;  // from the third field of the line on
    for (std::string t; in >> t && f.size() < 15;) f.push_back(t);
    if (f.size() < 15) return {};
    Stat s;
    s.state = f[0][0];
    s.ppid = std::strtoull(f[1].c_str(), nullptr, 10);
    for (int i : {11, 12}) s.cpu += std::strtoull(f[i].c_str(), nullptr, 10);
    if (children)
        for (int i : {13, 14}) s.cpu += std::strtoull(f[i].c_str(), nullptr, 10);
    return s;
}

// The reads and writes done (syscr + syscw) of a /proc/.../io.
inline unsigned long long transfers(const std::string& path) {
    std::istringstream in(readProc(path));
    unsigned long long n = 0;
    for (std::string key, value; in >> key >> value;)
        if (key == "syscr:" || key == "syscw:") n += std::strtoull(value.c_str(), nullptr, 10);
    return n;
}

// The CPU ticks of the processes below pid (pid itself not counted).
inline unsigned long long descendantsCpu(pid_t pid) {
    std::multimap<unsigned long long, std::pair<unsigned long long, unsigned long long>> byParent;
    if (DIR* d = opendir("/proc")) {
        while (const dirent* e = readdir(d)) {
            const unsigned long long p = std::strtoull(e->d_name, nullptr, 10);
            if (p == 0) continue;
            const Stat s = stat("/proc/" + std::string(e->d_name) + "/stat", true);
            if (s.state) byParent.emplace(s.ppid, std::make_pair(p, s.cpu));
        }
        closedir(d);
    }
    unsigned long long cpu = 0;
    std::vector<unsigned long long> open{static_cast<unsigned long long>(pid)};
    while (!open.empty()) {
        const unsigned long long parent = open.back();
        open.pop_back();
        for (auto [it, end] = byParent.equal_range(parent); it != end; ++it) {
            cpu += it->second.second;
            open.push_back(it->second.first);
        }
    }
    return cpu;
}

// The text at addr in the memory of pid, up to its NUL (4 KiB at most).
inline std::string textAt(pid_t pid, unsigned long long addr) {
    std::string text;
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[256];
    while (text.size() < 4096) {
        // Never across a page end, where the next page may be unmapped.
        const std::size_t room = 4096 - (addr + text.size()) % 4096;
        const ssize_t n = pread(fd, buf, std::min(sizeof buf, room), static_cast<off_t>(addr + text.size()));
        if (n <= 0) break;
        const std::string part(buf, static_cast<std::size_t>(n));
        const std::size_t nul = part.find('\0');
        text += part.substr(0, nul);
        if (nul != std::string::npos) break;
    }
    close(fd);
    return text;
}

inline bool isFifo(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// What thread tid of pid sleeps in, if it is an open of a FIFO (opening
// set to its path) or a read or write of a FIFO or pipe; empty otherwise.
inline std::string fifoWait(pid_t pid, pid_t tid, std::string& opening) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::istringstream in(readProc(task + "/syscall"));
    long nr = -1;
    if (!(in >> nr) || nr < 0) return {};
    unsigned long long arg[3] = {};
    for (auto& a : arg) {
        std::string t;
        if (!(in >> t)) return {};
        a = std::strtoull(t.c_str(), nullptr, 16);
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const bool reading = nr == SYS_read || nr == SYS_readv || nr == SYS_pread64 || nr == SYS_preadv;
    const bool writing = nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64 || nr == SYS_pwritev;
    if (reading || writing) {
        const std::string fd = proc + "/fd/" + std::to_string(static_cast<int>(arg[0]));
        if (!isFifo(fd)) return {};
        char target[4096];
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        return std::string(reading ? "a read of " : "a write to ") + std::string(target, n > 0 ? n : 0);
    }
    int dirfd = AT_FDCWD;
    unsigned long long pathArg = arg[1];
    if (nr == SYS_openat) {
        dirfd = static_cast<int>(arg[0]);
#ifdef SYS_open
    } else if (nr == SYS_open) {
        pathArg = arg[0];
#endif
    } else {
        return {};
    }
    const std::string path = textAt(pid, pathArg);
    if (path.empty()) return {};
    const std::string base = path[0] == '/'        ? ""
                             : dirfd == AT_FDCWD ? proc + "/cwd/"
                                                 : proc + "/fd/" + std::to_string(dirfd) + "/";
    if (!isFifo(base + path)) return {};
    opening = base + path;
    return "the open of FIFO " + path;
}

}  // namespace hang

// Watches a process or one thread of this process for a hang.
class HangWatch {
public:
    // The process pid: every thread of it, and the processes it started.
    static HangWatch process(pid_t pid) { return HangWatch(pid, 0); }
    // The thread tid of this process.
    static HangWatch thread(pid_t tid) { return HangWatch(getpid(), tid); }

    // Looks once: the wait, once it has held for kHangAfter with no
    // progress; none before, nor while anything runs.
    Hang look() {
        const auto now = std::chrono::steady_clock::now();
        Hang h = waiting();
        if (!h) {
            since_.reset();
            return {};
        }
        const unsigned long long done = progress();
        if (!since_ || done != done_ || h.what != wait_) {
            since_ = now;
            done_ = done;
            wait_ = h.what;
        }
        if (now - *since_ < kHangAfter) return {};
        since_.reset();
        return h;
    }

private:
    HangWatch(pid_t pid, pid_t tid) : pid_(pid), tid_(tid) {}

    std::vector<pid_t> threads() const {
        if (tid_) return {tid_};
        std::vector<pid_t> all;
        if (DIR* d = opendir(("/proc/" + std::to_string(pid_) + "/task").c_str())) {
            while (const dirent* e = readdir(d))
                if (const long t = std::strtol(e->d_name, nullptr, 10); t > 0) all.push_back(static_cast<pid_t>(t));
            closedir(d);
        }
        return all;
    }
    std::string taskPath(pid_t tid) const {
        return "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(tid);
    }
    // The FIFO wait while every thread watched sleeps and one waits so.
    Hang waiting() const {
        Hang h;
        const std::vector<pid_t> all = threads();
        for (pid_t t : all)
            if (hang::stat(taskPath(t) + "/stat", false).state != 'S') return {};
        for (pid_t t : all) {
            std::string opening;
            if (std::string what = hang::fifoWait(pid_, t, opening); !what.empty()) {
                h.what = (tid_ ? "waits in " : "every thread sleeps; thread " + std::to_string(t) + " waits in ") + what;
                h.opening = opening;
                return h;
            }
        }
        return {};
    }
    // CPU ticks, reads and writes: each only grows, so their sum changes
    // whenever one of them does.
    unsigned long long progress() const {
        if (tid_) return hang::stat(taskPath(tid_) + "/stat", false).cpu + hang::transfers(taskPath(tid_) + "/io");
        const std::string proc = "/proc/" + std::to_string(pid_);
        return hang::stat(proc + "/stat", true).cpu + hang::transfers(proc + "/io") + hang::descendantsCpu(pid_);
    }

    pid_t pid_, tid_;
    std::optional<std::chrono::steady_clock::time_point> since_;
    unsigned long long done_ = 0;
    std::string wait_;
};

}  // namespace testutil
