// The forecast tool run.
#include "kernel/vorcor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/appini.h"
#include "base/ini.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "data/zrgem.h"
#include "expr/compiler.h"
#include "expr/exprmsg.h"
#include "expr/machine.h"
#include "kernel/modelini.h"
#include "kernel/rkpro.h"
#include "model/getopt.h"
#include "model/modell.h"
#include "model/settings.h"
#include "report/constants.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

extern char** environ;

int callbackFlag = 0;
int perlState = -1;

namespace {

// The options of the tool, as the usage line of a refused call and the help
// name them: the value's name (null: none) and the text of the help, whose
// further lines are indented under the first.
struct OptionHelp {
    const char* option;
    const char* value;
    const char* text;
};

const OptionHelp kOptions[] = {
    {"-c", nullptr, "run the callbacks CALLBACK0 (before) and CALLBACK2 (after) of the model INI by perl"},
    {"-d", "directory", "data directory, ending with '/' (default: [DEFAULTS] Directory of vorant.ini)"},
    {"-l", "language", "language of the messages: App/datadict_<language>.xml (default: de)"},
    {"-o", "statements",
     "option statements run before the model is read, for example\n"
     "'option($SPARSEGEM 100)' (sparse storage) or 'option($MONTE_CARLO 7)'\n"
     "(Monte-Carlo run with seed 7); also switches the parallel loops on"},
    {"-p", nullptr, "run the loops over types, areas and cells in parallel"},
    {"-v", "version", "model (version) name (default: [DEFAULTS] Version of vorant.ini)"},
    {"-w", "working_dir", "working folder: relative data directories and ./App/ are found from there"},
    {"-h", nullptr, "show this text"},
};

std::string usageLine() {
    std::string s = "usage: vorcor";
    for (const OptionHelp& o : kOptions)
        s += std::string(" [") + o.option + (o.value ? std::string(" ") + o.value : "") + "]";
    return s;
}

std::string helpText() {
    std::string s = usageLine() + "\n" +
                    "Runs the forecast of one model: the model INI <directory><version>.ini, its input tables in\n"
                    "<directory>, results and the protocol prot/index.html in the run folder <directory><version>/.\n";
    for (const OptionHelp& o : kOptions) {
        std::string head = std::string("  ") + o.option;
        if (o.value) head += std::string(" ") + o.value;
        if (std::strcmp(o.option, "-h") == 0) head += ", --help";
        head.resize(std::max<std::size_t>(head.size() + 2, 18), ' ');
        s += head;
        for (const char* t = o.text; *t; ++t) s += *t == '\n' ? "\n" + std::string(18, ' ') : std::string(1, *t);
        s += "\n";
    }
    return s + "vorant.ini is read from $XDG_CONFIG_HOME/vorant/ (default ~/.config/vorant/).\n";
}

std::string runFolder() { return C.datenVerzeichnis + C.version; }

// Makes the folder (one there is fine): empty, or the line of the stop,
// "vorcor: Verzeichnis <path>: <reason>".
std::string folderFault(const std::string& path) {
    const std::string fault = os::folderFault(path);
    return fault.empty() ? fault : "vorcor: " + fault;
}

// An error of the time series: reported and counted, never thrown, so that
// the run still ends with its closing section.
template <class... A>
void seriesError(const char* fmt, const A&... a) {
    try {
        message(MSG_ERROR, fmt, a...);
    } catch (const std::runtime_error&) {
        // thrown empty after the report while errors throw
    }
}

std::string commandLine(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

// Starts args[0] (along PATH) with the argument vector; standard output into
// outFd when it is not -1. 0 and the pid, or the error number.
int spawnProgram(const std::vector<std::string>& args, int outFd, pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    std::fflush(nullptr);
    int rc = posix_spawnp(pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

// The program's exit status, 128 + the signal that ended it, or -1 when it
// cannot be waited for; how it ended, in words, into *ended when given and
// the result is not 0.
int waitProgram(pid_t pid, std::string* ended = nullptr) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            const int err = errno;
            if (ended) *ended = std::string("not waited for: ") + std::strerror(err);
            return -1;
        }
    int result = -1;
    if (WIFEXITED(status)) result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
    if (ended && result != 0)
        *ended = WIFEXITED(status)     ? formatChecked("exit status %d", result)
                 : WIFSIGNALED(status) ? formatChecked("ended by signal %d (%s)", WTERMSIG(status),
                                                       strsignal(WTERMSIG(status)))
                                       : std::string("ended");
    return result;
}

// "perl -v": the number of bytes it answered (at most 2048), copied to
// standard error as a line; 0 when perl cannot be started or says nothing.
int probePerl() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    pid_t pid;
    int rc = spawnProgram({"perl", "-v"}, fds[1], &pid);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return 0;
    }
    std::string answer;
    char buf[2048];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && answer.size() < sizeof buf) answer.append(buf, std::min<std::size_t>(n, sizeof buf - answer.size()));
    close(fds[0]);
    waitProgram(pid);
    const int bytes = static_cast<int>(answer.size());
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (bytes > 0) printStderr(MSG_NONE, answer);
    return bytes;
}

// The whole command line of the process, program path included.
std::vector<std::string> processArguments() {
    std::vector<std::string> args;
    const char* path = "/proc/self/cmdline";
    if (std::FILE* f = std::fopen(path, "rb")) {
        std::string cur;
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            if (c == 0) {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += static_cast<char>(c);
            }
        }
        const int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
        std::fclose(f);
        if (err) message(MSG_ERROR, "%s: read error (%s)", path, std::strerror(err));
    }
    return args;
}

}  // namespace

void runOptionStatements(const char* text, const std::string& source) {
    if (!*text) return;
    // A reader of the text itself: messages show it as the line of source.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> line(
        fmemopen(const_cast<char*>(text), std::strlen(text), "r"), &std::fclose);
    CsvReader reader(line.get(), csvSeparator());
    reader.source = source;
    ExprReaderScope restore;
    ExprParser parser;
    exprInit(&parser, &reader);
    const char* p = text;
    while (*p) {
        const char* next = exprCompile(&parser, p);
        exprRun(&parser, nullptr, 0, 0);
        if (next <= p) break;
        p = next;
    }
}

namespace {

std::string platformName() {
    struct utsname u;
    if (uname(&u) != 0) return "Linux";
    return std::string(u.sysname) + "-" + u.machine;
}

}  // namespace

// Every argument is checked before any option takes effect: a refused
// command line runs no statement and enters no folder.
bool Vorcor::parseOptions(int argc, char** argv) {
    std::vector<std::pair<int, const char*>> options;
    std::string folder;  // where the -w options so far lead; a relative one from the one before
    auto check = [&](int c, const char* a) -> std::string {
        if (!std::strchr("cdlopvw", c)) return "unbekannte Option " + cli::optionText(c);
        if (c == 'w') {
            folder = folder.empty() || a[0] == '/' ? std::string(a) : folder + "/" + a;
            if (!os::canEnterDirectory(folder))
                return std::string("Arbeitsverzeichnis -w ") + a + " nicht gefunden";
        }
        options.emplace_back(c, a);
        return {};
    };
    const std::vector<cli::OptionFault> faults = cli::scanOptions(argc, argv, "cd:l:o:pv:w:", check, 0, true);
    if (faults.empty()) return applyOptions(options);
    cli::refuseCall(usageLine(), "vorcor: ", faults);
    return false;
}

// The options in command-line order; after a failed statement the later -o
// texts are skipped.
bool Vorcor::applyOptions(const std::vector<std::pair<int, const char*>>& options) {
    bool statementFailed = false;
    for (const auto& [c, a] : options) {
        switch (c) {
        case 'c': callbackFlag = 1; break;
        case 'd': C.datenVerzeichnis = a; break;
        case 'l': language_ = a; break;
        case 'o':
            os::setParallel(1);
            if (statementFailed) break;
            try {
                runOptionStatements(a, "-o");
            } catch (const std::exception&) {
                statementFailed = true;  // the expression language has reported the fault
            }
            break;
        case 'p': os::setParallel(1); break;
        case 'v': C.version = a; break;
        case 'w':
            if (os::setCurrentDirectory(a)) break;
            std::fprintf(stderr, "vorcor: Arbeitsverzeichnis -w %s: %s\n", visibleText(a).c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return !statementFailed;
}

// Read straight from the model INI before the loader: the run switch, the
// protocol level and the component variants of the dictionary.
void Vorcor::readModelSwitches() {
    processors_ = os::cpuInfo().processors;
    // One read in part is named by the loader, on the page; one that cannot
    // be opened stops the first lookup.
    if (ini::File f; f.loadsInPart(C.datenVerzeichnis + C.version + ".ini")) return;
    runForecast_ = os::iniPeekInt("DEFAULTS", "RUNFORECAST", 1, C.datenVerzeichnis, C.version);
    // A run switch that the loader refuses (empty, "0x1") stops this run on
    // a page of its own, as the model INI's other stops do.
    if (int whole; !parseIniInt(ini::getString(runFolder() + ".ini", "DEFAULTS", "RUNFORECAST", "1"), whole))
        runForecast_ = 1;
    protocolLevel_ = os::iniPeekInt("DEFAULTS", "AUSGABE_PROTOKOLL", 1, C.datenVerzeichnis, C.version);
    variants_.clear();
    for (const char* key : {"NEUBAU", "RUECKBAU", "ANSTALTSBEVOELKERUNG"}) {
        char text[20];
        os::iniGetString("METHODE", key, "_0", text, sizeof text, C.datenVerzeichnis, C.version);
        if (text[0] && std::atoi(text + 1) != 0) variants_.push_back(key);
    }
}

bool Vorcor::loadDictionary() {
    auto start = std::chrono::steady_clock::now();
    std::vector<const char*> list;
    for (const std::string& v : variants_) list.push_back(v.c_str());
    list.push_back(nullptr);
    if (!DD::loadRunTime("vorcor", language_.c_str(), list.data(), "-w sets the working folder", printStderrError))
        return false;
    DD::setEcho(getProtFile(), 0);
    dictMillis_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void Vorcor::writeUtf8TestTable(std::FILE* f) {
    hexTableRow(f, true, 0x20, 0x80);
    hexTableRow(f, false, 0xC2A0, 0xC0);
    hexTableRow(f, false, 0xC380, 0xC0);
    for (unsigned v = 0xE29880; v < 0xE29880 + 4 * 256; v += 256) hexTableRow(f, false, v, 0xC0);
    hexTableRow(f, false, 0xF09F9880, 0xC0);
    hexTableRow(f, false, 0xF09F9980, 0x90);
}

// The UTF-8 test page "prot/tutf8.htm" (option "$TUTF8", set by -o).
void Vorcor::utf8Test() {
    if (optionInt("$TUTF8", 0) == 0) return;
    os::setConsoleOutputCP(65001);
    if (os::isDirectory(runFolder())) {
        if (const std::string fault = folderFault(runFolder() + "/prot"); !fault.empty()) {
            printStderr(MSG_ERROR, fault);
            return;
        }
        const std::string page = runFolder() + "/prot/tutf8.htm";
        std::printf("> %s\n", visibleText(page).c_str());
        std::FILE* f = std::fopen(page.c_str(), "w");
        if (f) {
            std::fputs("<html><head><meta charset=\"utf-8\"><body><pre>", f);
            writeUtf8TestTable(f);
            std::fputs("</pre></body></html>", f);
        }
        if (!f || std::fclose(f) != 0) {
            const int err = errno;
            printStderr(MSG_ERROR, formatChecked("vorcor: %s: %s", visibleText(page), std::strerror(err)));
        }
    }
    unsigned cp = os::getConsoleOutputCP();
    if (cp > 1) {
        std::printf("%u=getConsoleOutputCP\n", cp);
        writeUtf8TestTable(stdout);
        std::fflush(stdout);
    }
}

void Vorcor::openProtFile() {
    const std::string prot = runFolder() + "/prot";
    if (const std::string fault = folderFault(prot); !fault.empty()) {
        printStderr(MSG_ERROR, fault);
        std::exit(1);
    }
    const std::string page = prot + "/index.html";
    std::string fault;
    if (int err = protOpen(page, (std::string(appDir()) + "style.css").c_str(), &fault)) {
        // Shown as a box is, and kept in prot.tmp.
        if (!fault.empty()) printStderr(MSG_ERROR, "vorcor: " + fault);
        else printStderr(MSG_ERROR, visibleText(page) + ": open protocol file: " + std::strerror(err));
        std::exit(1);
    }
}

// A file that cannot be deleted (another user's in a folder with the sticky
// bit, a mount point) stays; the run empties each table at its first write.
// A run folder that cannot be listed keeps them all, said in a warning.
void Vorcor::deleteOldOutputs() {
    const std::string folder = runFolder();
    for (const char* pattern : {"agg*.csv", "bewagg*.csv", "bewgemagg*.csv", "gstrom.csv", "gwegzug.csv", "gzuzug.csv"})
        if (os::forEachFile(folder.c_str(), pattern, [](const char* dir, const char* name) {
                std::remove((std::string(dir) + "/" + name).c_str());
                return 0;
            }) < 0) {
            const int err = errno;
            message(MSG_WARNING, "%s: alte Ausgaben nicht gelöscht: %s", visibleText(folder), std::strerror(err));
            return;
        }
}

// A command that fails is a warning naming how it ended: its result
// changes nothing of the run.
int Vorcor::runCommand(const std::vector<std::string>& args) {
    pid_t pid;
    const int rc = spawnProgram(args, -1, &pid);
    std::string ended = rc ? std::string("not started: ") + std::strerror(rc) : std::string();
    const int result = rc == 0 ? waitProgram(pid, &ended) : -1;
    if (result != 0) {
        char cwd[1024] = "";
        os::getCurrentDirectory(cwd, sizeof cwd);
        printStderr(MSG_WARNING, formatChecked("vorcor: warning: %s: %s (working folder %s)",
                                               visibleText(commandLine(args)), ended, visibleText(cwd)));
    }
    return result;
}

void Vorcor::runCallback(const char* name) {
    if (perlState == -1) perlState = probePerl();
    if (perlState == 0) {
        printStderr(MSG_WARNING, formatChecked("vorcor: warning: perl is not available, callback %s not run", name));
        return;
    }
    const std::vector<std::string> args = {"perl", "-Isource/scripts/", "source/scripts/ptest.pm", name,
                                           C.datenVerzeichnis + C.version + ".ini"};
    printStderr(MSG_NONE, commandLine(args));
    runCommand(args);
}

void Vorcor::showProtocol() {
    const std::string folder = visibleText(runFolder());
    std::printf("%s/prot/index.html\n%s/prot.tmp\n", folder.c_str(), folder.c_str());
}

// After a forecast, failed or not, the series takes the years whose files
// this run wrote (gem<year>.csv from STARTJAHR on), never a year file left by
// an earlier run; where it wrote none the earlier series stays, and where
// there is no earlier one the message says so. An empty forecast (ENDJAHR
// before STARTJAHR) and a run without forecast join the years of the model INI.
int Vorcor::joinTimeSeries(bool forecast, bool failed) {
    if (C.RUNZR == 0) return 0;
    const std::string file = C.ZRGEM + ".csv";
    const bool earlier = !os::absent(runFolder() + "/" + file);
    const char* left = earlier ? "die Datei bleibt, wie sie war" : "eine frühere gibt es nicht";
    const bool yearsOfTheRun = forecast && (failed || C.ENDJAHR >= C.STARTJAHR);
    const int endYear = yearsOfTheRun ? std::min(C.ENDJAHR, std::max(C.gemWritten, C.STARTJAHR - 1)) : C.ENDJAHR;
    if (yearsOfTheRun && endYear < C.STARTJAHR && failed) {
        printConsole(0, false, "%s: vor dem Fehlerabbruch wurde kein Jahr geschrieben, %s%s", visibleText(file),
                     earlier ? "" : "keine Zeitreihe geschrieben, ", left);
        return 0;
    }
    if (yearsOfTheRun && endYear < C.STARTJAHR) {
        seriesError("Zeitreihe %s nicht geschrieben: der Lauf schrieb keine Jahresdatei gem%d.csv%s, %s", visibleText(file),
                    C.STARTJAHR, C.gemAll != 0 ? formatChecked(" ($GEMALL %d)", C.gemAll) : "", left);
        return 1;
    }
    const std::vector<std::string> keys = {"$i", C.GKZ, C.BG, C.GG, C.AG};
    if (zrgem(C.ZRGEM, keys, C.datenVerzeichnis, C.version, C.STARTJAHR, C.RUNZR > 1 ? 1 : 0, endYear, C.AusgabeNull,
              C.floatFormatSetting) != 0) {
        seriesError("Zeitreihe %s nicht geschrieben, %s", visibleText(file), left);
        return 1;
    }
    if (failed)
        printConsole(0, false, "%s: die Jahre %d bis %d, bis zum Fehlerabbruch", visibleText(file),
                     C.RUNZR > 1 ? C.STARTJAHR - 1 : C.STARTJAHR, endYear);
    return 0;
}

void Vorcor::writeRunHeader() {
    protHeading(1, "@run;", DD::getKey("prot_prog"));
    protPrint(1, "%s %s %s", Html("<a href=\"https://github.com/vorant\">VORANT</a>"), releaseName(), platformName());
    protPrint(1, " PPL");
    protPrint(1, " %d", 1924);
    protPrint(1, ", %d cores, %s, %s", processors_, os::parallel() ? "parallel" : "seriell",
              C.logFile ? "logfile" : "nologfile");
    protPrint(1, ", @language; %s", DD::language());
    protPrint(3, ", %s", csvLocale());
    protLine(1, "");
    if (protLevel(3)) {
        // Read only where the protocol shows it.
        protPrint(3, "<code>");
        const std::vector<std::string> args = processArguments();
        for (std::size_t i = 0; i < args.size(); ++i)
            protPrint(3, "%s%s", visibleText(args[i]), i + 1 < args.size() ? " " : "");
        protLine(3, "</code>");
    }
    protLine(3, "@vorcor_timeDD; %g ms", dictMillis_);
}

int Vorcor::run(int argc, char** argv) {
    // Hints and warnings before the counts start (the locale and INI read-as
    // warnings of the program's start among them) are counted and reported
    // once the protocol is open.
    ProtCapture early(ProtCapture::notes);
    std::optional<ProtCapture::Scope> earlyScope(std::in_place, early);
    if (const std::string w = csvLocaleWarning(); !w.empty()) message(MSG_WARNING, "%s", w);
    for (const std::string& w : iniReadAsWarnings()) message(MSG_WARNING, "%s", w);
    readAppIniDefaults();
    setProtLog(C.logFile);
    callbackFlag = 0;
    language_ = "de";
    if (cli::helpAsked(argc, argv)) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (!parseOptions(argc, argv)) return 1;
    // Without its model INI a run leaves no run folder and no protocol, its
    // stop only in log.htm.
    const std::string ini = C.datenVerzeichnis + C.version + ".ini";
    if (const std::string stop = modelIniStop("vorcor", ini); !stop.empty()) {
        stopBeforeRunFolder(C.version.empty() ? "vorcor: no model: " + modelNameSource() + ", and no -v version" : stop);
        return 1;
    }
    readModelSwitches();
    if (!loadDictionary()) {
        logWaitingLines();
        return 1;
    }
    utf8Test();
    if (const std::string fault = folderFault(runFolder()); !fault.empty()) {
        stopBeforeRunFolder(fault);
        return 1;
    }
    // A negative level is refused by the loader, whose line must show.
    setProtDir(C.datenVerzeichnis, C.version, std::max(protocolLevel_, 0), C.logFile);
    if (runForecast_ != 0) {
        if (callbackFlag) runCallback("CALLBACK0");
        openProtFile();
        setProtFile(getProtFile());
        openProtInpOut();
    }
    earlyScope.reset();
    resetMessages();
    early.replay();
    int result = 0;
    const int err = mkvers();
    if (err) {
        // Each fault the loader found is an error on the page already.
        if (os::absent(ini)) loaderMessage(MSG_WARNING, "%s.ini not found", visibleText(runFolder()));
        // A constant.csv that does not read whole is named by its own error.
        if (constantsReadWhole()) printStderr(MSG_ERROR, "vorcor: model INI " + visibleText(ini) + " not loaded");
        result = err;
    } else if (runForecast_ == 0) {
        printConsole(0, false, "%s", DD::getKey("noforecast"));
        result = joinTimeSeries(false, false);
    } else {
        deleteOldOutputs();
        try {
            writeRunHeader();
            result = RKPRO(this);  // joins the time series before the end line
        } catch (const std::exception& e) {
            if (e.what()[0]) printStderr(MSG_ERROR, "vorcor: " + visibleText(e.what()));
            result = 1;
        }
    }
    closeProtFile();
    if (result != 0 && runForecast_ != 0)
        printStderr(MSG_ERROR, "vorcor: Fehlerabbruch, siehe " + visibleText(protPath("index.html")));
    traceClear();
    DD::clear();
    return result;
}
