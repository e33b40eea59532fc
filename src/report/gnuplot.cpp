// Finding and driving gnuplot through a pipe or a command file; quote escaping.
#include "report/gnuplot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/appini.h"
#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"
#include "report/message.h"
#include "report/protocol.h"

extern char** environ;

namespace {

template <class... A>
void put(std::FILE* prot, const char* fmt, const A&... a) {
    if (prot) std::fputs(formatChecked(fmt, a...).c_str(), prot);
}

std::string currentDir() {
    char buf[1024];
    if (!getcwd(buf, sizeof buf)) return std::string();
    return buf;
}

// Running gnuplots behind open pipes with the files that take their standard
// error, and the SIGPIPE disposition that was in force before the first of them.
struct PipeChild {
    pid_t pid;
    std::FILE* err;  // null: inherited
};
std::map<std::FILE*, PipeChild> pipeChildren;
struct sigaction savedSigpipe;

void ignoreSigpipe() {
    if (!pipeChildren.empty()) return;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &savedSigpipe);
}

void restoreSigpipe() {
    if (pipeChildren.empty()) sigaction(SIGPIPE, &savedSigpipe, nullptr);
}

// Where a gnuplot that draws writes its standard output: a chart whose
// output file it cannot open would come there, and never reaches ours.
constexpr int kNoOutput = -2;
const char kNowhere[] = "/dev/null";

// Starts argv[0] (looked up along PATH when it has no '/') with the given
// descriptors as standard input and output (-1: inherited; output kNoOutput:
// nowhere) and standard error into errPath, else errFd (null and -1:
// inherited). Returns 0 and the pid, or the error number.
int spawn(const std::vector<std::string>& args, int inFd, int outFd, const char* errPath, pid_t* pid,
          int errFd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    else if (outFd == kNoOutput) posix_spawn_file_actions_addopen(&fa, 1, kNowhere, O_WRONLY, 0);
    if (errPath) posix_spawn_file_actions_addopen(&fa, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    int rc = posix_spawnp(pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

// Exit status of a child: its exit code, or 128 + the signal that ended it.
int waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A line of gnuplot's output as a page (html) or the console shows it: its
// text by visibleLines, its line end kept.
std::string shownLine(std::string_view line, bool html) {
    const bool ended = !line.empty() && line.back() == '\n';
    if (ended) line.remove_suffix(1);
    return (html ? htmlEscapeShown(line) : visibleLines(line)) + (ended ? "\n" : "");
}

// Copies the version lines of `cmd -V` into prot.
void traceVersion(std::FILE* prot, const std::string& cmd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        put(prot, "can not open %s\n", htmlEscapeShown(cmd + " -V"));
        return;
    }
    pid_t pid;
    int rc = spawn({cmd, "-V"}, -1, fds[1], nullptr, &pid);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        put(prot, "can not open %s\n", htmlEscapeShown(cmd + " -V"));
        return;
    }
    int err = 0;
    if (std::FILE* in = fdopen(fds[0], "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, in)) put(prot, "%s", htmlEscapeShown(line));
        if (std::ferror(in)) err = errno ? errno : EIO;
        std::fclose(in);
    } else {
        close(fds[0]);
    }
    waitChild(pid);
    if (err) message(MSG_ERROR, "%s -V: read error (%s)", cmd, std::strerror(err));
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// gnuplot names the decimal sign of the locale on every "set decimalsign
// locale"; that is no warning.
bool isDecimalSignNote(const char* line) { return std::strncmp(line, "decimal_sign", 12) == 0; }

// Copies what a gnuplot wrote to its standard error, but its decimal-sign
// notes, to ours, each line shown visibly where it quotes a raw byte (of a
// path, a title); closes err. A read error is an error (level 3).
void passErrors(std::FILE* err) {
    if (!err) return;
    std::rewind(err);
    char* line = nullptr;
    std::size_t cap = 0;
    for (ssize_t n; (n = getline(&line, &cap, err)) > 0;) {
        const std::string_view text(line, static_cast<std::size_t>(n));
        if (!isDecimalSignNote(line)) std::fputs(shownLine(text, false).c_str(), stderr);
    }
    std::free(line);
    const int code = std::ferror(err) ? (errno ? errno : EIO) : 0;
    std::fclose(err);
    if (code) message(MSG_ERROR, "gnuplot, Fehlerausgabe (temporäre Datei): read error (%s)", std::strerror(code));
}

}  // namespace

std::string gnuplotCommand(std::FILE* prot, int level, const char* gnuplotDir) {
    std::string candidate = std::string(gnuplotDir ? gnuplotDir : "") + "gnuplot64/bin/gnuplot" + os::exeSuffix();
    if (os::fileExists(candidate.c_str())) return candidate;
    std::string plain = std::string("gnuplot") + os::exeSuffix();
    if (level > 2) {
        const char* path = os::getenv("PATH");
        put(prot, "<pre>%s not found, try %s in PATH=%s</pre>", htmlEscapeShown(candidate), plain,
            htmlEscapeShown(path ? path : ""));
    }
    return plain;
}

void plotFileName(char* buf, std::size_t size, const char* name) {
    copyCut(buf, size, formatChecked("%s/plt%s.txt", os::appDataDir(), name));
}

std::FILE* plotOpen(std::FILE* prot, int level, const char* gnuplotDir, const char* name) {
    if (!plotSaveCmd) return plotOpenPipe(prot, level, gnuplotDir);
    char path[1024];
    plotFileName(path, sizeof path, name);
    std::FILE* f = std::fopen(path, "w");
    int err = errno;
    if (level > 2) {
        put(prot, "<code>PLOT_OPEN_FILE(%s)</code><br>\n", htmlEscapeShown(path));
        if (!f) put(prot, "<code>%s</code><br>\n", std::strerror(err));
    }
    return f;
}

std::FILE* plotOpenPipe(std::FILE* prot, int level, const char* gnuplotDir) {
    std::string cmd = gnuplotCommand(prot, level, gnuplotDir);
    if (level > 2) {
        put(prot, "<pre>");
        traceVersion(prot, cmd);
    }
    std::FILE* plot = nullptr;
    int err = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        err = errno;
    } else {
        pid_t pid;
        std::FILE* errors = std::tmpfile();
        if (errors) fcntl(fileno(errors), F_SETFD, FD_CLOEXEC);
        err = spawn({cmd}, fds[0], kNoOutput, nullptr, &pid, errors ? fileno(errors) : -1);
        close(fds[0]);
        if (err != 0) {
            close(fds[1]);
            passErrors(errors);
        } else if (!(plot = fdopen(fds[1], "w"))) {
            err = errno;
            close(fds[1]);
            waitChild(pid);
            passErrors(errors);
        } else {
            ignoreSigpipe();
            pipeChildren[plot] = {pid, errors};
        }
    }
    if (level > 2) {
        put(prot, "PLOT_OPEN_PIPE(%s, %s)\n", htmlEscapeShown(currentDir()), htmlEscapeShown(cmd));
        if (!plot) put(prot, "%s\n", std::strerror(err));
        put(prot, "</pre>\n");
    }
    return plot;
}

int plotClose(std::FILE* prot, int level, std::FILE* plot, const char* gnuplotDir, const char* name) {
    if (!plot) return 0;
    auto it = pipeChildren.find(plot);
    if (it == pipeChildren.end()) return plotRunFile(prot, level, plot, gnuplotDir, name);
    const PipeChild child = it->second;
    std::fclose(plot);
    int rc = waitChild(child.pid);
    pipeChildren.erase(it);
    restoreSigpipe();
    passErrors(child.err);
    if (level > 2) put(prot, "<pre>CD=%s\n%d=PLOT_CLOSE_PIPE\n</pre>\n", htmlEscapeShown(currentDir()), rc);
    if (rc != 0) message(2, "gnuplot call failed");
    return rc;
}

int plotRunFile(std::FILE* prot, int level, std::FILE* plot, const char* gnuplotDir, const char* name) {
    char path[1024];
    plotFileName(path, sizeof path, name);
    if (plot) {
        // A command file that was not written completely is not run.
        bool bad = std::ferror(plot) != 0;
        errno = 0;
        if (std::fclose(plot) != 0) bad = true;
        if (bad) {
            message(2, "%s: %s", visibleText(path), std::strerror(errno ? errno : EIO));
            return 1;
        }
    }
    std::string log = std::string(os::appDataDir()) + "/gnuplot.log";
    std::string cmd = gnuplotCommand(prot, level, gnuplotDir);
    std::string shown = cmd + " \"" + path + "\"";
    if (plotSaveLog) shown += " 2>\"" + log + "\"";

    pid_t pid;
    int err = spawn({cmd, path}, -1, kNoOutput, plotSaveLog ? log.c_str() : nullptr, &pid);
    int rc = err == 0 ? waitChild(pid) : 127;
    if (level > 2) {
        put(prot, "<code>CD=%s<br>\nPLOT_CLOSE_FILE %d=system(%s)</code><br>\n", htmlEscapeShown(currentDir()), rc,
            htmlEscapeShown(shown));
        if (rc != 0)
            put(prot, "<code>%s</code><br>\n",
                err != 0 ? std::string(std::strerror(err)) : formatChecked("exit status %d", rc));
    }
    // A chart that gnuplot did not draw is a warning, as through a pipe.
    if (rc != 0) message(2, "gnuplot call failed");

    if (plotSaveLog) {
        if (std::FILE* in = std::fopen(log.c_str(), "r")) {
            char* line = nullptr;
            std::size_t cap = 0;
            bool any = false;
            while (getline(&line, &cap, in) > 0) {
                if (isDecimalSignNote(line)) continue;
                if (!any) put(prot, "<pre>gnuplot warning\n");
                any = true;
                std::string text = shownLine(line, true);
                if (text.empty() || text.back() != '\n') text += '\n';
                put(prot, "%s", text);
            }
            std::free(line);
            if (any) put(prot, "</pre>\n");
            const int code = std::ferror(in) ? (errno ? errno : EIO) : 0;
            std::fclose(in);
            std::remove(log.c_str());
            if (code) message(MSG_ERROR, "%s: read error (%s)", log, std::strerror(code));
        }
    }
    return rc;
}

std::string plotEscapeSingle(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (isControl(static_cast<unsigned char>(c))) continue;
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

std::string plotTitle(std::string_view text) { return plotEscapeSingle(visibleText(text)); }

bool plotPathSingle(std::string_view path, std::string* out) {
    if (path.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) return false;
    std::string quoted;
    for (char c : path) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    *out = std::move(quoted);
    return true;
}

std::string plotEscapeDouble(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (isControl(static_cast<unsigned char>(c)) || c == '`') continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}
