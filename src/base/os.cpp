// Platform layer: files, folders, listings, boxes, system information, console, time stamps.
#include "base/os.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sched.h>
#include <dirent.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/text.h"
#include "base/visible.h"

int exitCode = 0;

namespace {

int parallelSwitch = 0;
unsigned consoleCP = 65001;
constexpr std::size_t boxCapacity = 1024;

std::string cut(const std::string& text) {
    char buf[boxCapacity];
    std::size_t n = copyCut(buf, sizeof buf, text);
    return std::string(buf, n);
}

// Values of /proc/meminfo in KB.
std::map<std::string, unsigned long long> memInfo() {
    std::map<std::string, unsigned long long> m;
    std::ifstream in("/proc/meminfo");
    std::string key;
    unsigned long long v;
    std::string unit;
    while (in >> key >> v) {
        if (!key.empty() && key.back() == ':') key.pop_back();
        m[key] = v;
        std::getline(in, unit);
    }
    return m;
}

// The value of a "Name:\tvalue" line of /proc/self/status, empty when absent.
std::string procStatusText(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::size_t n = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
            const std::size_t at = line.find_first_not_of(" \t", n + 1);
            return at == std::string::npos ? std::string() : line.substr(at);
        }
    return {};
}

// A decimal value of /proc/self/status, -1 when absent.
long long procStatus(const char* name) {
    const std::string v = procStatusText(name);
    return v.empty() ? -1 : std::atoll(v.c_str());
}

// A symbolic link's chain followed to the path it ends in, which need not
// exist; a relative link text counts from the link's folder. False with
// errno set for a loop.
bool followLinks(std::string& path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char text[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), text, sizeof text);
        if (n < 0) return false;
        if (n == static_cast<ssize_t>(sizeof text)) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::size_t slash = path.rfind('/');
        const std::string folder = text[0] == '/' || slash == std::string::npos ? "" : path.substr(0, slash + 1);
        path = folder + std::string(text, static_cast<std::size_t>(n));
    }
    errno = ELOOP;
    return false;
}

// The folder of a path.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The pattern ".<name>.XXXXXX" of a temporary file beside target (mkostemp).
std::string temporaryPattern(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + base + ".XXXXXX";
}

// The process may rename over another user's file in a folder with the
// sticky bit (CAP_FOWNER); where the system does not say, root may.
bool mayOverrideOwners() {
    const std::string caps = procStatusText("CapEff");
    if (caps.empty()) return geteuid() == 0;
    return (std::strtoull(caps.c_str(), nullptr, 16) >> 3) & 1;
}

// A folder with the sticky bit keeps a file of another user from being
// renamed over, unless the folder is ours.
bool renameRefused(const std::string& target, const struct stat& st) {
    const uid_t me = geteuid();
    struct stat folder;
    if (st.st_uid == me || stat(folderOf(target).c_str(), &folder) != 0) return false;
    return (folder.st_mode & S_ISVTX) && folder.st_uid != me && !mayOverrideOwners();
}

// Making the temporary file failed in a way that writing in place may not:
// a folder closed to new files, a name with no room for the temporary one.
bool inPlaceInstead(int error, bool exists) {
    return error == ENAMETOOLONG || (exists && (error == EACCES || error == EPERM));
}

// The target opened to be written in place. What exists is not created
// anew: a folder with the sticky bit may refuse that for another user's file.
int openInPlace(const std::string& target) {
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd;
}

// Copies the rest of in to out; 0, or the error.
int copyAll(int in, int out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
    }
}

// Syncs a file's text to the disk; 0, or the error. A file that cannot be
// synced (EINVAL) has nothing to sync.
int syncFile(int fd) { return fsync(fd) == 0 || errno == EINVAL ? 0 : errno; }

// The process's file-mode mask, read without changing it. Where the system
// does not show it, 077: a new file is then open to its owner only.
mode_t currentUmask() {
    const std::string v = procStatusText("Umask");
    return v.empty() ? 077 : static_cast<mode_t>(std::strtoul(v.c_str(), nullptr, 8) & 0777);
}

// The temporary file takes the old file's mode, and its owner and group as
// far as the process may give them; a new file the mode the umask leaves.
void keepOwnerAndMode(int fd, const struct stat* old) {
    mode_t mode;
    if (old) {
        // Root gives both; others the group at most, else the file stays theirs.
        if (fchown(fd, old->st_uid, old->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0)
            errno = 0;
        mode = old->st_mode & 07777;
    } else {
        mode = 0666 & ~currentUmask();
    }
    fchmod(fd, mode);
}

}  // namespace

// The path is absolute where the working folder was known, so that a later
// change of folder does not hide it.
struct os::Replacement::Temporary {
    std::atomic<Temporary*> next{nullptr};
    std::string path;
};

namespace {

using Temporary = os::Replacement::Temporary;

// The temporary files of open replacements, removed when a signal ends the
// process. The handler walks the list without a lock and allocates nothing:
// a node is linked whole at the head and unlinked by its predecessor's next
// (its own next kept), so that a walk interrupted anywhere meets whole nodes,
// and a node is given back only when no handler walks. Changes are made
// under registryMutex. The handler is installed while a node is linked, for
// every signal whose default action ends the process, and only over that
// default: an ignored signal stays ignored, another handler stays.
//
// A file is made and its node linked by a thread counted in making, with
// every signal blocked on it, under the lock, allocating nothing: so the
// handler never runs on it there, and the thread waits for nothing the
// handler's thread may hold. The handler, on another thread, waits until
// none is counted and walks again. A thread that counts itself while ending
// is set makes no file: it waits till the process has ended.
std::atomic<Temporary*> temporaries{nullptr};
std::atomic<int> ending{0};   // handlers on their way to end the process, or a fatal error
std::atomic<int> walking{0};  // handlers walking the list
std::atomic<int> making{0};   // threads making a file and linking its node
int registered = 0;
std::mutex registryMutex;

// Removes the temporary files of the replacements still open.
void removeTemporaries() {
    walking.fetch_add(1);
    for (const Temporary* t = temporaries.load(); t; t = t->next.load()) unlink(t->path.c_str());
    walking.fetch_sub(1);
}

// removeTemporaries, also those of the files being made meanwhile.
void removeAllTemporaries() {
    removeTemporaries();
    while (making.load() != 0) sched_yield();
    removeTemporaries();
}

void removeTemporariesAndRaise(int sig) {
    const int e = errno;
    ending.fetch_add(1);
    removeAllTemporaries();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Delivered at once: the process ends here by the signal.
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // The program changed the action meanwhile: it goes on.
    ending.fetch_sub(1);
    errno = e;
}

// Every signal ends the process by default but those that POSIX ignores or
// stops at; SIGKILL and SIGSTOP cannot be caught, nor can the two below
// SIGRTMIN that the C library keeps (sigaction refuses them).
bool endsByDefault(int sig) {
    switch (sig) {
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
    case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
        return false;
    default:
        return true;
    }
}

// Whether a signal's action is ours, or the default where on is asked.
bool handlerIs(const struct sigaction& act, bool orDefault) {
    if (act.sa_flags & SA_SIGINFO) return false;
    return act.sa_handler == removeTemporariesAndRaise || (orDefault && act.sa_handler == SIG_DFL);
}

// Installs the handler over each default action, or puts the default back
// where the handler is still in force: the program may have changed an action
// meanwhile (SIGPIPE is ignored while pipes are open), and that change stays.
void setCleanupHandlers(bool on) {
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        struct sigaction old;
        if (!endsByDefault(sig) || sigaction(sig, nullptr, &old) != 0 || !handlerIs(old, on)) continue;
        struct sigaction act {};
        sigemptyset(&act.sa_mask);
        if (on) {
            sigfillset(&act.sa_mask);
            act.sa_handler = removeTemporariesAndRaise;
            // A fault handled on an alternate stack where the thread has one.
            act.sa_flags = SA_RESTART | SA_ONSTACK;
        } else {
            act.sa_handler = SIG_DFL;
        }
        sigaction(sig, &act, nullptr);
    }
}

// Unlinks a node and waits for the handlers that may be on it (on other
// threads: the one running here has returned). Under registryMutex.
void unlinkNode(Temporary& node) {
    std::atomic<Temporary*>* at = &temporaries;
    while (at->load() != &node) at = &at->load()->next;
    at->store(node.next.load());
    while (walking.load() != 0) sched_yield();
    if (--registered == 0) setCleanupHandlers(false);
}

// Counts this thread in making, under the lock; while the process is ending
// it waits without the lock (every signal blocked) for the end.
void beginMaking(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        making.fetch_add(1);
        if (ending.load() == 0) return;
        making.fetch_sub(1);
        lock.unlock();
        const timespec pause{0, 1000000};
        while (ending.load() != 0) nanosleep(&pause, nullptr);
        lock.lock();
    }
}

// A new temporary file beside target (temporaryPattern), open for writing
// and in the registry; -1 with errno set, tmp then empty. Made as the
// registry's comment says, with the handler installed first.
int makeRegisteredTemporary(const std::string& target, std::string& tmp, std::unique_ptr<Temporary>& node) {
    char cwd[PATH_MAX];
    const std::string folder = target[0] != '/' && getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : "";
    tmp = temporaryPattern(target);
    auto made = std::make_unique<Temporary>();
    made->path = folder + tmp;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int fd, e;
    {
        std::unique_lock<std::mutex> lock(registryMutex);
        // An exit that leaves replacements open removes their files too.
        static const bool atExit = std::atexit(removeAllTemporaries) == 0;
        (void)atExit;
        beginMaking(lock);
        if (registered++ == 0) setCleanupHandlers(true);
        fd = mkostemp(tmp.data(), O_CLOEXEC);
        e = errno;
        if (fd >= 0) {
            // The name mkostemp chose ends the absolute path too.
            std::copy(tmp.end() - 6, tmp.end(), made->path.end() - 6);
            made->next.store(temporaries.load());
            temporaries.store(made.get());
        }
        making.fetch_sub(1);
        if (fd >= 0) node = std::move(made);
        else if (--registered == 0) setCleanupHandlers(false);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) tmp.clear();
    errno = e;
    return fd;
}

// Takes a temporary file out of the registry.
void unregisterTemporary(std::unique_ptr<Temporary>& node) {
    if (!node) return;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        unlinkNode(*node);
    }
    node.reset();
}

}  // namespace

long os::comInit() { return 0; }
void os::comUninit() {}

unsigned os::lastError() { return static_cast<unsigned>(errno); }

void os::fatalLastError(const char* what) {
    int code = errno;
    showBox(formatChecked("%s failed with error %lu: %s", what ? what : "",
                          static_cast<unsigned long>(code), std::strerror(code)),
            "Error");
    std::fflush(nullptr);
    ending.fetch_add(1);
    removeAllTemporaries();
    _exit(1);
}

int os::isDebuggerPresent() { return procStatus("TracerPid") > 0 ? 1 : 0; }

const char* os::getenv(const char* name) { return name ? std::getenv(name) : nullptr; }

os::CpuInfo os::cpuInfo() {
    CpuInfo c{};
    struct utsname u;
    c.isX64 = uname(&u) == 0 && std::strcmp(u.machine, "x86_64") == 0 ? 1 : 0;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    c.processors = n > 0 ? static_cast<int>(n) : 1;
    return c;
}

void os::systemReport(std::FILE* out) {
    CpuInfo c = cpuInfo();
    std::fprintf(out, "%s Architecture, %d core(s)\n", c.isX64 ? "x64" : "x86", c.processors);
    auto m = memInfo();
    unsigned long long total = m["MemTotal"];
    unsigned long long avail = m.count("MemAvailable") ? m["MemAvailable"] : m["MemFree"];
    unsigned long load = total ? static_cast<unsigned long>((total - std::min(avail, total)) * 100 / total) : 0;
    unsigned long long commit = m["CommitLimit"];
    unsigned long long committed = m["Committed_AS"];
    // User address space of a 64-bit process: 128 TiB.
    unsigned long long virtTotal = 1ULL << 37;
    long long vmSize = procStatus("VmSize");
    unsigned long long virtFree = virtTotal - std::min<unsigned long long>(vmSize > 0 ? vmSize : 0, virtTotal);
    std::fprintf(out, "%13lu %s\n", load, "percent of memory in use");
    const std::pair<unsigned long long, const char*> rows[] = {
        {total, "total KB of physical memory"},
        {avail, "free KB physical memory bytes"},
        {commit, "total KB of paging file"},
        {commit > committed ? commit - committed : 0, "free KB of paging file"},
        {virtTotal, "total KB of virtual memory"},
        {virtFree, "free KB of virtual memory"},
    };
    for (const auto& r : rows) std::fprintf(out, "%13llu %s\n", r.first, r.second);
}

unsigned os::getConsoleOutputCP() { return consoleCP; }

int os::setConsoleOutputCP(unsigned cp) { return cp == consoleCP ? 1 : 0; }

bool os::fileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool os::isDirectory(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int os::look(const std::string& path, mode_t* mode) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno ? errno : EIO;
    if (mode) *mode = st.st_mode;
    return 0;
}

std::string os::whyUnfit(const std::string& path, mode_t kind, int* lookError, mode_t* found) {
    // "file/" is looked at as "file", which is there, though no folder.
    std::size_t end = path.size();
    if (kind == S_IFDIR)
        while (end > 1 && path[end - 1] == '/') --end;
    mode_t mode = 0;
    const int err = look(path.substr(0, end), &mode);
    if (lookError) *lookError = err;
    if (found) *found = err != 0 ? 0 : mode & S_IFMT;
    if (err != 0) return std::strerror(err);
    if ((mode & S_IFMT) == kind) return {};
    if (kind == S_IFDIR) return std::strerror(ENOTDIR);
    return S_ISDIR(mode) ? std::strerror(EISDIR) : "Not a regular file";
}

bool os::isSpecialFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::pair<dev_t, ino_t> os::specialFileId(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {0, 0};
    return {st.st_dev, st.st_ino};
}

bool os::canEnterDirectory(const std::string& path) {
    return isDirectory(path) && access(path.c_str(), X_OK) == 0;
}

os::Replacement::Replacement() = default;
os::Replacement::~Replacement() { discard(); }

bool os::Replacement::locate(const std::string& path, Place& place) {
    place = Place{};
    place.target = path;
    if (!followLinks(place.target)) return false;
    const struct stat& st = place.st;
    place.exists = stat(place.target.c_str(), &place.st) == 0;
    if (place.exists) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (S_ISREG(st.st_mode) && os::isReadOnly(place.target)) {
            errno = EACCES;
            return false;
        }
        // A device or FIFO takes the text itself, where renaming would
        // replace it; a rename would leave a second name with the old text,
        // and a folder with the sticky bit may refuse it.
        place.direct = !S_ISREG(st.st_mode) || st.st_nlink > 1 || renameRefused(place.target, st);
    }
    return true;
}

std::FILE* os::Replacement::open(const std::string& path) {
    discard();
    path_ = path;
    if (!locate(path_, place_)) return nullptr;
    if (!place_.direct) {
        fd_ = makeRegisteredTemporary(place_.target, tmp_, temporary_);
        if (fd_ < 0 && !inPlaceInstead(errno, place_.exists)) return nullptr;
        place_.direct = fd_ < 0;
    }
    if (place_.direct) {
        fd_ = openInPlace(place_.target);
        if (fd_ < 0) return nullptr;
    } else {
        keepOwnerAndMode(fd_, place_.exists ? &place_.st : nullptr);
    }
    return openStream();
}

std::FILE* os::Replacement::openStream() {
    error_ = 0;
    file_ = fopencookie(this, "wb", {nullptr, &Replacement::writeAll, nullptr, &Replacement::closeFile});
    if (!file_) discard();
    else errno = 0;
    return file_;
}

ssize_t os::Replacement::writeAll(void* self, const char* buf, std::size_t size) {
    Replacement& r = *static_cast<Replacement*>(self);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(r.fd_, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (r.error_ == 0) r.error_ = n < 0 ? errno : EIO;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int os::Replacement::closeFile(void* self) {
    Replacement& r = *static_cast<Replacement*>(self);
    const int rc = close(r.fd_);
    if (rc != 0 && r.error_ == 0) r.error_ = errno;
    r.fd_ = -1;
    return rc;
}

bool os::Replacement::commit() {
    if (!file_) {
        errno = EBADF;
        return false;
    }
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    // Synced before the rename, so that after a power loss the path holds
    // the earlier text or the new one.
    if (ok && !tmp_.empty()) {
        error_ = syncFile(fd_);
        ok = error_ == 0;
    }
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) errno = error_;
    if (ok && !tmp_.empty()) ok = putInPlace();
    if (ok) {
        tmp_.clear();
        unregisterTemporary(temporary_);
        return true;
    }
    const int e = errno ? errno : EIO;
    discard();
    errno = e;
    return false;
}

// The temporary file renamed over what the path names now, which takes the
// text by the rules open follows; where the rename is refused (a mount
// point, another file system, a folder that keeps others' files) the text is
// written in place.
bool os::Replacement::putInPlace() {
    constexpr int kMoves = 4;
    Place now;
    for (int moves = 0;; ++moves) {
        if (!locate(path_, now)) return false;
        if (now.direct) return copyInto(now.target);
        if (now.target == place_.target) break;
        if (moves == kMoves) {
            errno = EAGAIN;
            return false;
        }
        bool written = false;
        if (!moveBeside(now, written)) return false;
        if (written) return true;
    }
    // The file there now (another one, or changed) gives its owner and mode.
    const struct stat& was = place_.st;
    if (now.exists && (!place_.exists || now.st.st_uid != was.st_uid || now.st.st_gid != was.st_gid ||
                       now.st.st_mode != was.st_mode)) {
        const int fd = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            keepOwnerAndMode(fd, &now.st);
            close(fd);
        }
    }
    if (std::rename(tmp_.c_str(), now.target.c_str()) == 0) return true;
    if (errno != EPERM && errno != EBUSY && errno != EXDEV) return false;
    return copyInto(now.target);
}

// The text copied to a temporary file beside the path's new target and
// synced there; where none can be made, written into the target (written
// then true).
bool os::Replacement::moveBeside(const Place& now, bool& written) {
    std::string tmp;
    std::unique_ptr<Temporary> temporary;
    const int out = makeRegisteredTemporary(now.target, tmp, temporary);
    if (out < 0) {
        if (!inPlaceInstead(errno, now.exists)) return false;
        written = true;
        return copyInto(now.target);
    }
    keepOwnerAndMode(out, now.exists ? &now.st : nullptr);
    const int in = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
    int e = in < 0 ? errno : copyAll(in, out);
    if (e == 0) e = syncFile(out);
    if (close(out) != 0 && e == 0) e = errno;
    if (in >= 0) close(in);
    unlink(tmp_.c_str());
    unregisterTemporary(temporary_);
    tmp_ = tmp;
    temporary_ = std::move(temporary);
    place_ = now;
    errno = e;
    return e == 0;
}

// The text of the temporary file written into target in place; the
// temporary file is removed when that succeeded.
bool os::Replacement::copyInto(const std::string& target) {
    const int in = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = openInPlace(target);
    int e = out < 0 ? errno : copyAll(in, out);
    if (out >= 0 && close(out) != 0 && e == 0) e = errno;
    close(in);
    if (e == 0) unlink(tmp_.c_str());
    errno = e;
    return e == 0;
}

void os::Replacement::discard() {
    const int e = errno;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) unlink(tmp_.c_str());
    tmp_.clear();
    unregisterTemporary(temporary_);
    errno = e;
}

bool os::replaceFile(const std::string& path, const std::string& s) {
    Replacement out;
    std::FILE* f = out.open(path);
    if (!f) return false;
    errno = 0;
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return out.commit();
}

namespace {

// The stream of a descriptor; null with errno set, the descriptor closed.
std::FILE* streamOf(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, mode);
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

}  // namespace

std::FILE* os::openTruncated(const std::string& path) { return streamOf(openInPlace(path), "w"); }

std::FILE* os::openAppending(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return streamOf(fd, "a");
}

namespace {

std::size_t inputLimitBytes = std::size_t{256} << 20;

// Bytes read whole, in anonymous memory that the system grows or moves
// (mremap) without a copy: the process holds about their size, never twice
// the limit.
class GrowingBytes {
public:
    GrowingBytes() = default;
    ~GrowingBytes() {
        if (data_) munmap(data_, capacity_);
    }
    GrowingBytes(const GrowingBytes&) = delete;
    GrowingBytes& operator=(const GrowingBytes&) = delete;
    const char* data() const { return data_ ? data_ : ""; }
    std::size_t size() const { return size_; }
    // False with errno set when no memory is left.
    bool append(const char* p, std::size_t n, std::size_t limit) {
        if (size_ + n > capacity_ && !grow(std::max(size_ + n, std::min(2 * capacity_, limit)))) return false;
        std::memcpy(data_ + size_, p, n);
        size_ += n;
        return true;
    }

private:
    bool grow(std::size_t want) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        want = std::max<std::size_t>((want + page - 1) / page * page, 1 << 20);
        void* p = data_ ? mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                        : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        data_ = static_cast<char*>(p);
        capacity_ = want;
        return true;
    }
    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// Reads the rest of f in blocks of 64 KiB, each given to take (false with
// errno set ends the read), up to the block that holds a NUL byte: every
// reader refuses its line, so an endless source of them (/dev/zero) is no
// endless copy. 0, EFBIG past the limit, or the error of a failed read.
template <class Take>
int readBounded(std::FILE* f, Take take) {
    std::vector<char> buf(65536);
    std::size_t total = 0;
    errno = 0;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
        if (n > inputLimitBytes - total) return EFBIG;
        total += n;
        if (!take(buf.data(), n)) return errno ? errno : ENOMEM;
        if (std::memchr(buf.data(), 0, n)) break;
    }
    return std::ferror(f) ? (errno ? errno : EIO) : 0;
}

// The bytes of the inputs that cannot be read twice, by the device and
// inode of the descriptor they were read from: every name of it finds them.
// The inode stays pinned while its bytes are kept, so that it is not given
// to a new file: by a descriptor that neither reads nor writes (O_PATH, made
// from the descriptor read, never from the name), so that a writer still
// sees the reader go; by a copy of the descriptor read where /proc is
// missing. An input whose inode cannot be pinned is refused, not kept.
using Identity = std::pair<dev_t, ino_t>;
struct KeptInput {
    std::shared_ptr<const GrowingBytes> bytes;
    int pin;
};
std::mutex keptMutex;
std::map<Identity, KeptInput> keptInputs;

bool isPlain(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

// A descriptor that holds what fd is open on: one that neither reads nor
// writes where /proc shows fd, else a copy of fd; -1 with errno set when
// none can be made.
int pinOf(int fd, const Identity& id) {
    const int pin = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_PATH | O_CLOEXEC);
    struct stat st;
    if (pin >= 0 && fstat(pin, &st) == 0 && Identity{st.st_dev, st.st_ino} == id) return pin;
    if (pin >= 0) close(pin);
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Reads fd, open on id, whole and keeps its bytes; fd is closed. Null with
// errno set when the read fails or passes the limit (EFBIG).
std::shared_ptr<const GrowingBytes> keepWhole(int fd, const Identity& id) {
    std::FILE* f = streamOf(fd, "rb");
    if (!f) return nullptr;
    auto bytes = std::make_shared<GrowingBytes>();
    int err = readBounded(f, [&](const char* p, std::size_t n) { return bytes->append(p, n, inputLimitBytes); });
    const int pin = err == 0 ? pinOf(fileno(f), id) : -1;
    if (err == 0 && pin < 0) err = errno;
    std::fclose(f);
    if (err != 0) {
        errno = err;
        return nullptr;
    }
    keptInputs[id] = {bytes, pin};
    return bytes;
}

// A stream over kept bytes, from their start; it holds them while open.
class KeptReader {
public:
    static std::FILE* open(std::shared_ptr<const GrowingBytes> bytes) {
        auto* r = new KeptReader{std::move(bytes)};
        std::FILE* f = fopencookie(r, "r", {&KeptReader::read, nullptr, &KeptReader::seek, &KeptReader::close});
        if (!f) delete r;
        return f;
    }

private:
    explicit KeptReader(std::shared_ptr<const GrowingBytes> bytes) : bytes_(std::move(bytes)) {}
    static ssize_t read(void* self, char* buf, std::size_t size) {
        auto* r = static_cast<KeptReader*>(self);
        const std::size_t n = std::min(size, r->bytes_->size() - r->pos_);
        std::memcpy(buf, r->bytes_->data() + r->pos_, n);
        r->pos_ += n;
        return static_cast<ssize_t>(n);
    }
    // Any place from the start to the end.
    static int seek(void* self, off64_t* offset, int whence) {
        auto* r = static_cast<KeptReader*>(self);
        const off64_t size = static_cast<off64_t>(r->bytes_->size());
        off64_t from = 0;
        if (whence == SEEK_CUR) from = static_cast<off64_t>(r->pos_);
        else if (whence == SEEK_END) from = size;
        else if (whence != SEEK_SET) from = -1;
        if (from < 0 || *offset < -from || *offset > size - from) {
            errno = EINVAL;
            return -1;
        }
        r->pos_ = static_cast<std::size_t>(from + *offset);
        *offset = from + *offset;
        return 0;
    }
    static int close(void* self) {
        delete static_cast<KeptReader*>(self);
        return 0;
    }

    std::shared_ptr<const GrowingBytes> bytes_;
    std::size_t pos_ = 0;
};

// A size in the largest unit that shows it whole.
std::string sizeText(std::size_t n) {
    if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
}

}  // namespace

std::size_t os::inputLimit() { return inputLimitBytes; }

std::size_t os::setInputLimit(std::size_t bytes) { return std::exchange(inputLimitBytes, bytes); }

std::string os::inputErrorText(int err) {
    if (err != EFBIG) return std::strerror(err);
    return "longer than " + sizeText(inputLimitBytes) + ", the limit of an input that is not a regular file";
}

int os::readUpToNul(std::FILE* f, std::string& text) {
    const std::size_t start = text.size();
    return readBounded(f, [&](const char* p, std::size_t n) {
        // Grown by half at most, and not past the limit.
        if (text.size() + n > text.capacity())
            text.reserve(std::max(text.size() + n, std::min(text.capacity() + text.capacity() / 2,
                                                            start + inputLimitBytes)));
        text.append(p, n);
        return true;
    });
}

std::FILE* os::openInput(const std::string& path, const char* mode) {
    struct stat st;
    const bool reading = mode[0] == 'r' && !std::strchr(mode, '+');
    if (!reading || stat(path.c_str(), &st) != 0 || isPlain(st)) return std::fopen(path.c_str(), mode);
    std::lock_guard<std::mutex> lock(keptMutex);
    // Found by the name without an open, which would wait for a writer.
    auto it = keptInputs.find({st.st_dev, st.st_ino});
    if (it != keptInputs.end()) return KeptReader::open(it->second.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The name may name something else by now: what was opened counts.
    if (fstat(fd, &st) != 0 || isPlain(st)) return streamOf(fd, mode);
    const Identity id{st.st_dev, st.st_ino};
    it = keptInputs.find(id);
    if (it != keptInputs.end()) {
        close(fd);
        return KeptReader::open(it->second.bytes);
    }
    std::shared_ptr<const GrowingBytes> bytes = keepWhole(fd, id);
    return bytes ? KeptReader::open(std::move(bytes)) : nullptr;
}

bool os::isReadOnly(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return true;
    // The mode bits decide, also for root.
    uid_t uid = geteuid();
    if (uid == 0 || uid == st.st_uid) return !(st.st_mode & S_IWUSR);
    bool inGroup = getegid() == st.st_gid;
    if (!inGroup) {
        int n = getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> g(static_cast<std::size_t>(n));
            n = getgroups(n, g.data());
            for (int i = 0; i < n && !inGroup; ++i) inGroup = g[static_cast<std::size_t>(i)] == st.st_gid;
        }
    }
    return !(st.st_mode & (inGroup ? S_IWGRP : S_IWOTH));
}

int os::fileSize(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}

int os::copyFile(const char* src, const char* dst, bool failIfExists) {
    std::string what = std::string("copyFile ") + src + " " + dst;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) fatalLastError(what);
    int out = open(dst, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0666);
    if (out < 0) fatalLastError(what);
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fatalLastError(what);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fatalLastError(what);
            done += w;
        }
    }
    close(in);
    if (close(out) != 0) fatalLastError(what);
    return 0;
}

int os::createDirectory(const char* path) {
    if (mkdir(path, 0777) == 0) return 0;
    if (errno == EEXIST) return 1;
    fatalLastError(std::string("CreateDirectory(") + path + ")");
}

std::string os::folderFault(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == EEXIST) err = isDirectory(path) ? 0 : ENOTDIR;
    if (err == 0) return {};
    return "Verzeichnis " + visibleText(path) + ": " + std::strerror(err);
}

unsigned os::getCurrentDirectory(char* buf, unsigned size) {
    if (!buf || size == 0 || !getcwd(buf, size)) return 0;
    return static_cast<unsigned>(std::strlen(buf));
}

int os::setCurrentDirectory(const char* path) { return path && chdir(path) == 0 ? 1 : 0; }

std::string os::backslashPath(const std::string& path) {
    std::string s = path;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

const char* os::exeSuffix() { return ""; }

int os::forEachFile(const char* dir, const char* pattern,
                    const std::function<int(const char*, const char*)>& fn) {
    std::string search = dir ? dir : "";
    if (search.empty() || search.back() != '/') search += '/';
    search += pattern ? pattern : "";
    // A folder part inside the pattern belongs to the folder listed.
    std::size_t slash = search.rfind('/');
    std::string folder = slash == 0 ? std::string(1, '/') : search.substr(0, slash);
    std::string mask;
    // Only '*' and '?' are wildcards: '[' is taken literally.
    for (char ch : search.substr(slash + 1)) mask += ch == '[' ? std::string("[[]") : std::string(1, ch);

    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return -1;
    for (;;) {
        errno = 0;
        const struct dirent* e = readdir(d);
        if (!e) break;
        if (fnmatch(mask.c_str(), e->d_name, FNM_NOESCAPE) == 0) names.emplace_back(e->d_name);
    }
    const int err = errno;
    closedir(d);
    if (err != 0) {
        errno = err;
        return -1;
    }
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const auto& n : names) {
        ++count;
        if (fn(dir ? dir : "", n.c_str()) != 0) break;
    }
    return count;
}

std::vector<std::string> os::glob(const char* dir, const char* pattern, int* err) {
    std::vector<std::string> v;
    const int n = forEachFile(dir, pattern, [&v](const char*, const char* name) {
        v.emplace_back(name);
        return 0;
    });
    if (err) *err = n < 0 ? errno : 0;
    return v;
}


int os::resolveLink(const char* lnkPath, char* target, std::size_t size) {
    std::string lnk = lnkPath ? lnkPath : "";
    if (endsWithNoCase(lnk, "csv.lnk") || endsWithNoCase(lnk, "txt.lnk")) {
        std::string old = lnk.substr(0, lnk.size() - 7) + "lnk";
        if (fileExists(old) &&
            askYesNo("ungültige Link Datei:\n%s\nseit VORANT 9.3 muss Link Dateierweiterung enthalten:\n%s",
                     "Datei ümbenennen ?", old, lnk)) {
            if (std::rename(old.c_str(), lnk.c_str()) != 0)
                messageBox("Fehler bei umbenennen von\n%s in\n%s\n%s", "Warnung", old, lnk,
                           std::strerror(errno));
        }
    }
    if (target && size) target[0] = 0;
    errno = ENOTSUP;
    return -1;
}

int os::showBox(const std::string& text, const char* caption) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", cut(text).c_str());
    std::fflush(stderr);
    return 1;
}

bool os::showYesNo(const std::string& text, const char* caption) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s [j/n] ", caption ? caption : "", cut(text).c_str());
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "n\n");
        std::fflush(stderr);
        return false;
    }
    std::fflush(stderr);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    return line[0] == 'j' || line[0] == 'J' || line[0] == 'y' || line[0] == 'Y';
}

int os::parallel() { return parallelSwitch; }
void os::setParallel(int value) { parallelSwitch = value; }
double os::parallelTime() { return 0.0; }

std::string os::timeStamp() {
    char buf[100];
    std::time_t t = std::time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    std::size_t n = std::strftime(buf, sizeof buf, "%c", &tmv);
    if (n == 0) return "strftime failed";
    std::string s(buf, n);
    // A Latin-1 locale yields Latin-1 names of days and months.
    const char* cs = nl_langinfo(CODESET);
    if (cs && std::strncmp(cs, "ISO-8859-1", 10) == 0) {
        std::string u;
        for (unsigned char ch : s) {
            if (ch < 0x80) u += static_cast<char>(ch);
            else { u += static_cast<char>(0xC0 | ch >> 6); u += static_cast<char>(0x80 | (ch & 0x3F)); }
        }
        return u;
    }
    return s;
}

void fatalOutOfMemory() {
    // The box line is written without allocating.
    std::fflush(stdout);
    std::fputs("FATAL ERROR: OUT OF MEMORY\n", stderr);
    std::exit(1);
}

void outOfMemoryHandler() { fatalOutOfMemory(); }
