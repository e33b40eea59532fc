// Runs the built program as a process in a fresh folder: "<dir>/work" as the
// working directory and "<dir>/config" as XDG_CONFIG_HOME. A run's CPU time
// is bounded: one that spins (a loop that never ends) is ended by the system
// in minutes and the test fails, where a slow run on a busy machine only
// waits longer and spends no more CPU time.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../hang.h"

namespace e2e {

// The CPU time a run may spend, all its threads together; the programs it
// starts have each their own. A run of the suite spends a few minutes at
// most, also under the sanitizers.
inline constexpr std::chrono::seconds kCpuBound{std::chrono::minutes(15)};

// In a child before the program starts: the CPU time it may spend (SIGXCPU
// at the bound, SIGKILL a second later); the child ends with 125 when it
// cannot.
inline void boundCpuInChild(std::chrono::seconds bound) {
    const rlim_t soft = static_cast<rlim_t>(bound.count());
    const rlimit cpu{soft, soft + 1};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(125);
}

// Whether the system sent SIGXCPU to the process pid (an ended child not
// yet waited for) at its CPU time bound: each time it does, it raises the
// soft limit by a second, which a signal sent by anyone else leaves as set.
// Not told by the CPU time the child reports, which the system counts in
// ticks and may show below the bound on a busy machine.
inline bool signalledForCpuBound(pid_t pid, std::chrono::seconds bound) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max cpu time ", 0) == 0) {
            const std::string soft = line.substr(std::string("Max cpu time").size());
            char* end = nullptr;
            const unsigned long long limit = std::strtoull(soft.c_str(), &end, 10);
            return end != soft.c_str() && limit > static_cast<unsigned long long>(bound.count());
        }
    return false;
}

struct Result {
    int code = -1;
    int signal = 0;  // the signal that ended the program
    std::string out, err;
};

// A gnuplot in one of PATH's folders.
inline bool gnuplotOnPath() {
    const char* path = std::getenv("PATH");
    std::istringstream in(path ? path : "");
    for (std::string d; std::getline(in, d, ':');)
        if (std::filesystem::exists(d + "/gnuplot")) return true;
    return false;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// In a child before the program starts: binds the file source over target
// in a mount namespace of the child's own (as a single file mounted into a
// container); the child ends with 125 when it cannot.
inline void bindFileInChild(const std::string& source, const std::string& target) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        _exit(125);
}

// Whether a child may bind a file over another in a mount namespace of its own.
inline bool mayMountFiles(const std::string& folder) {
    const std::string a = folder + "/mount_a", b = folder + "/mount_b";
    std::ofstream(a) << "";
    std::ofstream(b) << "";
    const pid_t pid = fork();
    if (pid == 0) {
        bindFileInChild(a, b);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child run by root: goes on as the user "nobody" (65534); the child
// ends with 125 when it cannot.
inline void becomeNobody() {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorant_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directory(dir + "/work");
        std::filesystem::create_directory(dir + "/config");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs program with args in <dir>/work; env holds further variables,
    // prepare runs in the child before the program starts.
    Result run(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::function<void()>& prepare = {}) {
        return finish(start(program, args, env, prepare));
    }
    // Starts the program as run does, without waiting for it.
    pid_t start(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {},
                const std::function<void()>& prepare = {}) {
        std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
        std::string work = dir + "/work", config = dir + "/config";
        const std::chrono::seconds cpu = cpuBound;
        pid_t pid = fork();
        if (pid == 0) {
            boundCpuInChild(cpu);
            if (chdir(work.c_str()) != 0) _exit(126);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            int in = open("/dev/null", O_RDONLY);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (prepare) prepare();
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        Started& started = started_[pid];
        started.what = program.substr(program.rfind('/') + 1);
        for (const auto& a : args) started.what += " " + a;
        started.cpuBound = cpu;
        return pid;
    }
    // Waits for a started program. One that hangs (hang.h: it, or a program
    // it started, waits on a FIFO and nothing spends CPU time) is killed in
    // seconds with the programs it started, and the test fails; one that
    // runs, however slowly, is waited for, unless it spends more CPU time
    // than its bound, which ends it and fails the test.
    Result finish(pid_t pid) {
        const Started started = started_[pid];
        const std::string& what = started.what;
        started_.erase(pid);
        testutil::HangWatch watch = testutil::HangWatch::process(pid);
        const int ending = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        for (;;) {
            if (ending >= 0) {
                pollfd p{ending, POLLIN, 0};
                if (poll(&p, 1, static_cast<int>(testutil::kHangLook.count())) > 0) break;
            } else {
                siginfo_t info{};
                if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                    break;
                usleep(static_cast<useconds_t>(testutil::kHangLook.count()) * 1000);
            }
            if (const testutil::Hang hang = watch.look()) {
                ADD_FAILURE() << what << " hangs: " << hang.what;
                killAll(hang.processes);
                break;
            }
        }
        if (ending >= 0) close(ending);
        // Read while the ended child is not waited for.
        const bool bound = signalledForCpuBound(pid, started.cpuBound);
        Result r;
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // Ended by its bound (SIGXCPU, or SIGKILL at the hard limit), not by
        // a signal that a test or the hang watch sent.
        if ((r.signal == SIGXCPU || r.signal == SIGKILL) && bound)
            ADD_FAILURE() << what << " spent its CPU time bound of " << started.cpuBound.count()
                          << " s: a loop that never ends?";
        r.out = slurp(dir + "/stdout");
        r.err = slurp(dir + "/stderr");
        return r;
    }
    // Kills the processes and waits until each has ended, so that none
    // outlives the test; the first, a child, is waited for by finish.
    static void killAll(const std::vector<pid_t>& processes) {
        for (std::size_t i = 0; i < processes.size(); ++i) {
            const int ending = static_cast<int>(syscall(SYS_pidfd_open, processes[i], 0));
            if (ending < 0) {
                kill(processes[i], SIGKILL);
                continue;
            }
            if (syscall(SYS_pidfd_send_signal, ending, SIGKILL, nullptr, 0) == 0 && i > 0) {
                pollfd p{ending, POLLIN, 0};
                while (poll(&p, 1, -1) < 0 && errno == EINTR) {}
            }
            close(ending);
        }
    }
    // Opens the run's folders and files to every user but the file closed,
    // for a run as nobody (becomeNobody).
    void openToNobody(const std::string& closed) {
        namespace fs = std::filesystem;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (!e.is_symlink() && e.path() != closed)
                fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
        fs::permissions(dir, fs::perms(0755));
    }
    void writeFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string dir;
    // The CPU time bound of the runs started from now on.
    std::chrono::seconds cpuBound = kCpuBound;

private:
    // The command line and CPU time bound of each started program.
    struct Started {
        std::string what;
        std::chrono::seconds cpuBound;
    };
    std::map<pid_t, Started> started_;
};

}  // namespace e2e
