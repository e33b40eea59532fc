// Tells a hang from a slow run by what it waits on, never by the time it
// takes. Watched is a process with the processes below it (those it started,
// theirs), or one thread of this process. They hang when every thread of
// them sleeps, one in an open of a FIFO or in a read or write of a FIFO or
// pipe, none on an end that something outside them holds (a writer for a
// read, a reader for a write; for a thread, every descriptor of this process
// but the one it waits on is outside), and they make no progress while they
// keep waiting so for kHangAfter: no CPU time spent, no read or write done.
// So a program that waits for one it started, which waits on a FIFO, hangs
// as that one does; and a wait on a writer or reader outside (a test's
// thread, another program) is never taken for a hang, however long that one
// pauses. An open of a FIFO waits only while its other end is open nowhere,
// so it is told (a writer that comes after kHangAfter comes too late). A run
// on a busy machine, however slow, is runnable, uses CPU or gets its bytes,
// so it is never taken for a hung one; a hung one is told in seconds. Not
// told: a wait on anything else (a lock, a socket, a sleep), and a wait on an
// end held outside that is never used; the suite's timeout ends those.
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

// How long a wait on a FIFO without progress makes a hang.
inline constexpr std::chrono::seconds kHangAfter{5};
// How often a watcher looks.
inline constexpr std::chrono::milliseconds kHangLook{100};

// A wait that became a hang: what it waits on, the FIFO whose open it is, if
// it is one (a writer that writes nothing ends that wait), and the processes
// watched when it was told (none for a thread), which end it when killed.
struct Hang {
    std::string what;
    std::string opening;
    std::vector<pid_t> processes;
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

// The numbers of the entries of a /proc folder that are numbers.
inline std::vector<pid_t> numbered(const std::string& path) {
    std::vector<pid_t> all;
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d))
            if (const long n = std::strtol(e->d_name, nullptr, 10); n > 0) all.push_back(static_cast<pid_t>(n));
        closedir(d);
    }
    return all;
}

// pid and the processes below it, pid first.
inline std::vector<pid_t> tree(pid_t pid) {
    std::multimap<unsigned long long, pid_t> byParent;
    for (pid_t p : numbered("/proc"))
        if (const Stat s = stat("/proc/" + std::to_string(p) + "/stat", false); s.state)
            byParent.emplace(s.ppid, p);
    std::vector<pid_t> all{pid};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (auto [it, end] = byParent.equal_range(static_cast<unsigned long long>(all[i])); it != end; ++it)
            all.push_back(it->second);
    return all;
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

// A wait of a thread on a FIFO or pipe: what it is; for an open, the FIFO's
// path; for a read or write, the descriptor, and the FIFO or pipe it is on.
struct Wait {
    std::string what, opening;
    int fd = -1;
    bool reading = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// What thread tid of pid sleeps in, if it is an open of a FIFO or a read or
// write of a FIFO or pipe; an empty what otherwise.
inline Wait fifoWait(pid_t pid, pid_t tid) {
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
        Wait w;
        w.fd = static_cast<int>(arg[0]);
        const std::string fd = proc + "/fd/" + std::to_string(w.fd);
        struct stat st {};
        if (::stat(fd.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return {};
        char target[4096];
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        w.what = std::string(reading ? "a read of " : "a write to ") + std::string(target, n > 0 ? n : 0);
        w.reading = reading;
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        return w;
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
    Wait w;
    w.opening = base + path;
    w.what = "the open of FIFO " + path;
    return w;
}

// Whether a process outside watched holds the other end of what w reads or
// writes: a descriptor open for writing (for a read) or reading (for a
// write) on it. Of self (0: none), only its descriptor w.fd is left out.
inline bool otherEndOutside(const Wait& w, const std::set<pid_t>& watched, pid_t self) {
    for (pid_t p : numbered("/proc")) {
        if (watched.count(p)) continue;
        const std::string proc = "/proc/" + std::to_string(p);
        for (pid_t fd : numbered(proc + "/fd")) {
            if (p == self && fd == w.fd) continue;
            struct stat st {};
            const std::string entry = "/" + std::to_string(fd);
            if (::stat((proc + "/fd" + entry).c_str(), &st) != 0 || st.st_dev != w.dev || st.st_ino != w.ino)
                continue;
            std::istringstream info(readProc(proc + "/fdinfo" + entry));
            for (std::string key, value; info >> key >> value;)
                if (key == "flags:") {
                    const int access = static_cast<int>(std::strtol(value.c_str(), nullptr, 8) & O_ACCMODE);
                    if (access == O_RDWR || access == (w.reading ? O_WRONLY : O_RDONLY)) return true;
                }
        }
    }
    return false;
}

inline std::string commandOf(pid_t pid) {
    std::string name = readProc("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace hang

// Watches a process or one thread of this process for a hang.
class HangWatch {
public:
    // The process pid: every thread of it, and the processes below it.
    static HangWatch process(pid_t pid) { return HangWatch(pid, 0); }
    // The thread tid of this process.
    static HangWatch thread(pid_t tid) { return HangWatch(getpid(), tid); }

    // Looks once: the wait, once it has held for kHangAfter with no
    // progress; none before, nor while anything runs.
    Hang look() {
        const auto now = std::chrono::steady_clock::now();
        Hang h;
        std::vector<pid_t> processes{pid_};
        // The processes below are sought only while the first sleeps.
        if (asleep(pid_)) {
            if (!tid_) processes = hang::tree(pid_);
            h = waiting(processes);
        }
        if (!h) {
            since_.reset();
            return {};
        }
        const unsigned long long done = progress(processes);
        if (!since_ || done != done_ || h.what != wait_) {
            since_ = now;
            done_ = done;
            wait_ = h.what;
        }
        if (now - *since_ < kHangAfter) return {};
        since_.reset();
        if (!tid_) h.processes = processes;
        return h;
    }

private:
    HangWatch(pid_t pid, pid_t tid) : pid_(pid), tid_(tid) {}

    static std::string taskPath(pid_t pid, pid_t tid) {
        return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    }
    // The threads watched of process pid.
    std::vector<pid_t> threads(pid_t pid) const {
        return tid_ ? std::vector<pid_t>{tid_} : hang::numbered("/proc/" + std::to_string(pid) + "/task");
    }
    // Whether every thread watched of pid sleeps or has ended.
    bool asleep(pid_t pid) const {
        for (pid_t t : threads(pid)) {
            const char state = hang::stat(taskPath(pid, t) + "/stat", false).state;
            if (state != 'S' && state != 'Z' && state != 'X') return false;
        }
        return true;
    }
    // The first FIFO wait while every thread watched sleeps, none on an end
    // held outside.
    Hang waiting(const std::vector<pid_t>& processes) const {
        for (pid_t p : processes)
            if (!asleep(p)) return {};
        const std::set<pid_t> watched = tid_ ? std::set<pid_t>{} : std::set<pid_t>(processes.begin(), processes.end());
        Hang h;
        for (pid_t p : processes)
            for (pid_t t : threads(p)) {
                const hang::Wait w = hang::fifoWait(p, t);
                if (w.what.empty()) continue;
                if (w.fd >= 0 && hang::otherEndOutside(w, watched, tid_ ? pid_ : 0)) return {};
                if (h) continue;
                h.what = tid_ ? "waits in " + w.what
                              : "every thread sleeps; thread " + std::to_string(t) + " (" + hang::commandOf(p) +
                                    ", process " + std::to_string(p) + ") waits in " + w.what;
                h.opening = w.opening;
            }
        return h;
    }
    // CPU ticks, reads and writes: each only grows while the processes
    // stay, so their sum changes whenever one of them does.
    unsigned long long progress(const std::vector<pid_t>& processes) const {
        if (tid_)
            return hang::stat(taskPath(pid_, tid_) + "/stat", false).cpu + hang::transfers(taskPath(pid_, tid_) + "/io");
        unsigned long long done = 0;
        for (pid_t p : processes) {
            const std::string proc = "/proc/" + std::to_string(p);
            done += hang::stat(proc + "/stat", true).cpu + hang::transfers(proc + "/io");
        }
        return done;
    }

    pid_t pid_, tid_;
    std::optional<std::chrono::steady_clock::time_point> since_;
    unsigned long long done_ = 0;
    std::string wait_;
};

}  // namespace testutil
