// Opening the kernel's data files by table id: input search, result files, expand copies, inp/out.
#include "data/fnopen.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <strings.h>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/appini.h"
#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "data/fntable.h"
#include "expr/variables.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/html.h"
#include "report/message.h"
#include "report/protocol.h"

std::FILE* fnExpandFile = nullptr;

namespace {
bool copiesBarred = false;
}  // namespace

bool fnCopyWanted() { return C.expandCopy != 0 && C.expandOption != 0 && !copiesBarred; }

FnNoCopies::FnNoCopies() : before_(copiesBarred) { copiesBarred = true; }
FnNoCopies::~FnNoCopies() { copiesBarred = before_; }

namespace {

// Serialises fnOpen: the output tasks of a period end open their tables at
// the same time, and an open touches the reader settings, the expand slot,
// the dictionary and the protocol's file lists.
std::mutex openMutex;

// Paths of the open expand copies, for the message of a failed close.
std::mutex copyMutex;
std::map<std::FILE*, std::string> copyPaths;

// Paths of the result files begun in this run (emptied at the run's start):
// the output tasks of a period end begin theirs at the same time.
std::mutex runFilesMutex;
std::unordered_set<std::string> runFiles;

bool begunThisRun(const std::string& path) {
    std::lock_guard<std::mutex> lock(runFilesMutex);
    return runFiles.count(path) != 0;
}

// The result file path begun anew: truncated in place, so that one that
// could not be deleted (another user's in a folder with the sticky bit, a
// mount point) still starts empty, and noted as begun in this run.
std::FILE* beginRunFile(const std::string& path) {
    std::FILE* f = os::openTruncated(path);
    if (!f) return nullptr;
    std::lock_guard<std::mutex> lock(runFilesMutex);
    runFiles.insert(path);
    return f;
}

// Opens a table for reading; a directory of that name does not open. A
// table is opened again in every period (and some opens only look whether
// it is there): a FIFO or pipe is read once and its bytes kept.
std::FILE* openRead(const std::string& path, const char* mode = "r") {
    if (os::isDirectory(path)) {
        errno = EISDIR;
        return nullptr;
    }
    return os::openInput(path, mode);
}

std::string errText(int err) { return os::inputErrorText(err); }

// Only an input that is not there lets a search go on: one that is there
// but does not open (refused, a folder, past the limit) ends it, as the
// places after it would only name what is not there. err is the cause of a
// failed open (openFailure), never 0.
bool refused(int err) { return !os::isAbsence(err); }

// The cause of the open that just failed. Every failed open sets errno; one
// that did not would be a fault of the system (EIO), never "not there".
int openFailure() { return errno ? errno : EIO; }

int dataYear(int id) { return fnYear(C.JAHR, id); }

std::string runFolder() { return C.datenVerzeichnis + C.version + "/"; }

bool isVariant(const std::string& dir) { return os::fileExists(dir + "../_variant"); }

using Names = std::unordered_set<std::string>;

// The entry names that begin like path's file name, in the directory that
// holds path (up to its last '/', else the current directory); none when
// that directory cannot be listed.
std::optional<Names> namesBeside(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string start = path.substr(slash == std::string::npos ? 0 : slash + 1);
    Names names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, start.size(), start) == 0) names.insert(std::move(name));
    }
    if (ec) return std::nullopt;
    return names;
}

// The listing shows neither the file nor its shortcut.
bool notListed(const std::optional<Names>& names, const std::string& path) {
    if (!names) return false;
    const std::string file = path.substr(path.rfind('/') + 1);
    return !names->count(file) && !names->count(file + ".lnk");
}

}  // namespace

bool fnInputAbsent(const std::string& path) { return os::absent(path); }

std::string fnInputPath(const char* name) {
    const std::string& dir = C.datenVerzeichnis;
    const std::string here = dir + name;
    if (fnInputAbsent(here) && isVariant(dir) && !fnInputAbsent(dir + "../" + name)) return dir + "../" + name;
    return here;
}

bool fnExists(const char* dir, const char* sub, const char* name) {
    std::string path = dir ? dir : "";
    if (sub) path += std::string(sub) + "/";
    path += name ? name : "";
    return os::fileExists(path);
}

int fnReadLink(std::FILE** fp, const std::string& lnkPath, const char* mode, std::string& linkTarget,
               int* isLink) {
    linkTarget.clear();
    *isLink = 0;
    if (!endsWithNoCase(lnkPath, "csv.lnk")) {
        *fp = openRead(lnkPath, mode);
        return *fp ? 0 : openFailure();
    }
    char target[512];
    if (os::resolveLink(lnkPath.c_str(), target, sizeof target) != 0) {
        // Shortcuts are not resolved here: the plain file stands in for it.
        int err = errno;
        protLine(1, "");
        message(2, "%s, %s", lnkPath, errText(err));
        *fp = openRead(lnkPath.substr(0, lnkPath.size() - 4), mode);
        return *fp ? 0 : openFailure();
    }
    *isLink = 1;
    *fp = openRead(target, mode);
    const int err = *fp ? 0 : openFailure();
    protPrint(1, ", <a href=\"%s\">%s</a> %s", Html(fileUrl(target)), baseName(lnkPath.c_str()),
              DD::getKey("fn_isLink"));
    linkTarget = target;
    return err;
}

void fnOpenYearFile(FnFoundFile& res, std::FILE** fp, const char* dir, const char* stem, int year,
                    int minYear) {
    res = FnFoundFile{};
    *fp = nullptr;
    // Returns true when the search ends at this candidate.
    auto tryCandidate = [&](const std::string& cand, int found) {
        std::string lnk = cand + ".lnk";
        if (os::fileExists(lnk)) {
            char target[1024];
            if (os::resolveLink(lnk.c_str(), target, sizeof target) == 0) {
                *fp = openRead(target);
                if (!*fp) res.error = openFailure();
                else res.found = found;
                res.path = lnk;
                res.linkTarget = target;
                return true;
            }
            // Not resolvable: reported, then the plain candidate is tried.
            message(2, "%s, %s", lnk, errText(errno));
        }
        *fp = openRead(cand);
        if (!*fp) {
            res.error = openFailure();
            // Else the search would name an older year.
            if (!refused(res.error)) return false;
            res.path = cand;
            return true;
        }
        res.found = found;
        res.path = cand;
        return true;
    };
    std::string d = dir ? dir : "";
    if (strcasecmp(stem, "reft") == 0 && tryCandidate(d + "reftyp.csv", 1)) return;
    // One listing spares the opens of the years that are not there, and
    // the years when no name begins with the stem.
    const std::string prefix = d + stem;
    const std::optional<Names> names = namesBeside(prefix);
    if (names && names->empty()) {
        if (year >= minYear) res.error = ENOENT;  // as every year's open would have said
        return;
    }
    for (int y = year; y >= minYear; --y) {
        const std::string cand = prefix + std::to_string(y) + ".csv";
        if (notListed(names, cand)) {
            res.error = ENOENT;  // as its open would have said
            continue;
        }
        if (tryCandidate(cand, y)) return;
    }
}

int fnFind(std::FILE** fp, int id, const std::string& dataDir, const std::string& version,
           const char* name) {
    FnEntry& e = fnTable[id];
    std::string file = std::strchr(name, '%') ? formatChecked(name, dataYear(id)) : std::string(name);
    *fp = nullptr;
    std::string path, target;
    int isLink = 0;
    int err = 0;
    // Data directory or variant parent: the shortcut wins when there is one.
    auto tryLinked = [&](const std::string& dir) {
        path = dir + file;
        if (os::fileExists(path + ".lnk")) {
            err = fnReadLink(fp, path + ".lnk", "r", target, &isLink);
            if (isLink) path += ".lnk";
            return true;
        }
        *fp = openRead(path);
        if (!*fp) err = openFailure();
        return !*fp && refused(err);
    };
    bool ended = tryLinked(dataDir);
    if (!*fp && !ended) {
        path = dataDir + version + "/" + file;
        *fp = openRead(path);
        if (!*fp) err = openFailure();
        if (!*fp && !refused(err) && isVariant(dataDir)) tryLinked(dataDir + "../");
    }
    if (*fp) {
        protInputFile(path.c_str(), target.c_str());
        e.number = dataYear(id);
        if (!isLink) {
            const char* base = baseName(path.c_str());
            protPrint(1, ", <a href=\"../../%s\" target=_blank>%s</a> %s", base, base,
                      DD::getKey("fn_found"));
        }
    } else if (!refused(err)) {
        protPrint(1, ", %s %s", file, DD::getKey("fn_notFound"));
    }
    if (protocolLevel() >= 1) protBreak();
    if (!*fp) {
        // A file refused is named by its path, where it was found.
        message(3, "%s: %s", visibleText(refused(err) ? path.c_str() : baseName(path.c_str())), errText(err));
        return err;
    }
    return 0;
}

namespace {

// The year search reaches back this many years before the start year.
constexpr int kYearsSearchedBack = 20;

// A table's number doubles as the mark of its entry in "inp.htm" or
// "out.htm": fnInitTable sets kNotListed and every entry lowers it by one.
constexpr int kNotListed = -1;
void markListed(FnEntry& e) { --e.number; }

int openFailed(const char* name, const char* mode, int err) {
    message(3, "@fn_open; %s (mode %s): %s", name, mode, errText(err));
    return 1;
}

// Output: entered in the output list unless already listed.
int openOutput(std::FILE** fp, FnEntry& e, const std::string& base, const char* name, const char* mode) {
    const std::string path = base + name;
    *fp = std::strcmp(mode, "w") == 0 ? beginRunFile(path)
          : mode[0] == 'a'             ? os::openAppending(path)
                                       : std::fopen(path.c_str(), mode);
    if (!*fp) return openFailed(name, mode, openFailure());
    if (e.number >= kNotListed) {
        protOutputFile(name);
        markListed(e);
    }
    return 0;
}

// The year search of name in dir, then in the parent of a variant.
void searchYearSeries(FnFoundFile& res, std::FILE** fp, const std::string& dir, const char* name, int year) {
    const std::string stem(name, std::strchr(name, '%'));
    const int minYear = C.STARTJAHR - kYearsSearchedBack;
    fnOpenYearFile(res, fp, dir.c_str(), stem.c_str(), year, minYear);
    if (!*fp && res.path.empty() && isVariant(dir))
        fnOpenYearFile(res, fp, (dir + "../").c_str(), stem.c_str(), year, minYear);
}

// A name with "%": the newest year file from the data year back, in dir
// and then in the parent of a variant. The table's number becomes the year
// found, and a year other than the last one is entered in the input list.
// A data year before the years searched is named as such.
int openYearSeries(std::FILE** fp, FnEntry& e, int id, const std::string& dir, const char* name) {
    const int year = dataYear(id);
    const int minYear = C.STARTJAHR - kYearsSearchedBack;
    FnFoundFile res;
    searchYearSeries(res, fp, dir, name, year);
    if (!*fp) {
        if (protocolLevel() >= 1) protBreak();
        if (year < minYear)
            message(3, "%s%s: das Jahr %d liegt vor den gesuchten Jahren, die Suche reicht bis %d zurück "
                       "(Startjahr %d - %d)",
                    dir, formatChecked(name, year), year, minYear, C.STARTJAHR, kYearsSearchedBack);
        else if (!res.path.empty())
            message(3, "%s: %s", visibleText(res.path), errText(res.error));
        else
            message(3, "%s: %s", visibleText(dir + formatChecked(name, year)), errText(res.error ? res.error : ENOENT));
        return 1;
    }
    if (res.found != e.number) protInputFile(res.path.c_str(), res.linkTarget.c_str());
    e.number = res.found;
    if (protocolLevel() >= 1) {
        const char* b = baseName(res.path.c_str());
        if (res.linkTarget.empty())
            protRaw(", <a href=\"../../%s\" target=_blank>%s</a>\n", b, b);
        else
            protRaw(", <a href=\"%s\" target=_blank>%s</a>\n", Html(fileUrl(res.linkTarget.c_str())), b);
        protBreak();
    }
    return 0;
}

// A fixed name in base (shortcut first), then in the parent of a variant;
// entered in the input list at its first opening.
int openInput(std::FILE** fp, FnEntry& e, const std::string& base, const std::string& dir, const char* name,
              const char* mode) {
    std::string listed, target;
    int isLink = 0;
    int err = 0;
    auto tryAt = [&](const std::string& dirPart, const char* hrefPrefix, const char* textPrefix) {
        std::string path = dirPart + name;
        if (os::fileExists(path + ".lnk")) {
            err = fnReadLink(fp, path + ".lnk", mode, target, &isLink);
            listed = isLink ? path + ".lnk" : path;
        } else {
            *fp = openRead(path, mode);
            listed = path;
            if (!*fp) err = openFailure();
        }
        if (*fp && !isLink) {
            protRaw(", %s <a href=\"%s%s\">%s%s</a>", DD::getKey("reading"), hrefPrefix, name, textPrefix, name);
        }
    };
    tryAt(base, "../../", "");
    if (!*fp && !refused(err) && isVariant(dir)) tryAt(dir + "../", "../../../", "../");
    if (*fp && e.number == kNotListed) {
        protInputFile(listed.c_str(), target.c_str());
        markListed(e);
    }
    if (protocolLevel() >= 1) protBreak();
    if (!*fp) return openFailed(name, mode, err);
    return 0;
}

}  // namespace

bool fnYearSeriesFound(int id) { return !fnYearSeriesPath(id).empty(); }

std::string fnYearSeriesPath(int id) {
    const std::string name = fnTable[id].pattern + ".csv";
    if (name.find('%') == std::string::npos) return {};
    FnFoundFile res;
    std::FILE* f = nullptr;
    searchYearSeries(res, &f, C.datenVerzeichnis, name.c_str(), dataYear(id));
    if (f) std::fclose(f);
    return res.path;  // also one there but refused: its reader names the reason
}

int fnOpenPath(std::FILE** fp, int id, const char* dir, const char* sub, const char* name,
               const char* mode) {
    FnEntry& e = fnTable[id];
    const std::string d = dir ? dir : "";
    std::string base = d;
    if (sub) base += std::string(sub) + "/";
    *fp = nullptr;
    if (std::strcmp(mode, "r") != 0) return openOutput(fp, e, base, name, mode);
    if (std::strchr(name, '%')) return openYearSeries(fp, e, id, d, name);
    return openInput(fp, e, base, d, name, mode);
}

int fnOpen(std::FILE** fp, int id, char* nameOut, std::size_t size) {
    std::lock_guard<std::mutex> lock(openMutex);
    FnEntry& e = fnTable[id];
    *fp = nullptr;
    resetIndexExpanded();
    // The readers' copy ends with the reading of its table; closed before the
    // next open so that nothing of it is left unwritten if that open fails.
    fnCloseCopy(fnExpandFile);

    std::string name;
    if (e.kind == FN_PER_YEAR) {
        name = formatChecked(e.pattern.c_str(), C.JAHR - static_cast<int>(e.yearShift) + 1);
    } else if (e.kind == FN_PER_REF) {
        const int ref = fnTable[FN_REFERENCE_ID].number;
        name = formatChecked(e.pattern.c_str(), ref);
        if (ref == 1 && !name.empty()) name.pop_back();
    } else {
        name = e.pattern;
    }
    name += ".csv";
    if (e.kind == FN_PER_YEAR || (e.kind == FN_PER_REF && fnTable[FN_REFERENCE_ID].number != 1))
        e.number = C.JAHR - static_cast<int>(e.yearShift);
    if (nameOut && size > 0) copyCut(nameOut, size, name);
    if (e.kind < FN_PER_REF) e.lines = 0;

    C.listLevel = 0;
    C.expandOption = 1;
    C.expandCopy = 0;

    int rc = 1;
    bool header = false;
    const std::string& dir = C.datenVerzeichnis;
    const char* ver = C.version.c_str();
    switch (e.kind) {
    case FN_SEARCH:
        rc = fnFind(fp, id, dir, C.version, name.c_str());
        break;
    case FN_INPUT:
        rc = fnOpenPath(fp, id, dir.c_str(), nullptr, name.c_str(), "r");
        break;
    case FN_PER_YEAR:
        rc = fnOpenPath(fp, id, dir.c_str(), ver, name.c_str(), "w");
        e.lines = -1;
        header = true;
        break;
    case FN_PER_REF: {
        // Begun anew at its first open in the run, appended to afterwards.
        const bool fresh = !begunThisRun(runFolder() + name);
        const bool existed = !fresh && fnExists(dir.c_str(), ver, name.c_str());
        rc = fnOpenPath(fp, id, dir.c_str(), ver, name.c_str(), fresh ? "w" : "a+");
        e.lines = -1;
        header = !existed;
        break;
    }
    case FN_PER_RUN: {
        const bool fresh = (C.JAHR == C.STARTJAHR && e.lines == -1) || !begunThisRun(runFolder() + name);
        rc = fnOpenPath(fp, id, dir.c_str(), ver, name.c_str(), fresh ? "w" : "a+");
        header = fresh;
        break;
    }
    default:
        break;
    }
    if (rc == 0 && *fp && header)
        e.lines = csvWriteHeader(*fp, "forecast", e.headerLabels, DD::getKey(e.pattern.c_str()),
                                 (runFolder() + name).c_str());
    return rc;
}

std::FILE* fnOpenRunFile(const std::string& path, bool* fresh) {
    *fresh = !begunThisRun(path);
    return *fresh ? beginRunFile(path) : os::openAppending(path);
}

void fnForgetRunFiles() {
    std::lock_guard<std::mutex> lock(runFilesMutex);
    runFiles.clear();
}

void fnRemove(int id) { std::remove((runFolder() + fnTable[id].pattern + ".csv").c_str()); }

std::FILE* fnOpenInput(int id) {
    const FnEntry& e = fnTable[id];
    std::string name;
    if (e.pattern.find('%') == std::string::npos) name = e.pattern;
    else if (e.number == 1) name = "reftyp";
    else name = formatChecked(e.pattern.c_str(), e.number);
    name += ".csv";
    const std::string path = runFolder() + name;
    // A copy of year sections collects the years of the run.
    const bool collects = e.yearColumn == FN_YEAR_SECTIONS && C.JAHR != C.STARTJAHR;
    bool fresh = true;
    std::FILE* f = collects ? fnOpenRunFile(path, &fresh) : beginRunFile(path);
    const char* mode = fresh ? "w" : "a";
    if (!f) {
        message(3, "@fn_EopenExp;", visibleText(path), mode, e.pattern, id, errText(errno));
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(copyMutex);
        copyPaths[f] = path;
    }
    if (mode[0] == 'w') {
        protOutputFile(name.c_str());
        writeUtf8Bom(f);
        std::fputs(formatChecked("%s expanded from ../%s\n", csvCommentChar(), name).c_str(), f);
    }
    return f;
}

void fnCloseCopy(std::FILE*& f) {
    if (!f) return;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(copyMutex);
        auto it = copyPaths.find(f);
        if (it != copyPaths.end()) {
            path = it->second;
            copyPaths.erase(it);
        }
    }
    bool bad = std::ferror(f) != 0;
    errno = 0;
    if (std::fclose(f) != 0) bad = true;
    int err = errno ? errno : EIO;
    f = nullptr;
    if (bad) message(3, "%s: %s", visibleText(path), errText(err));
}
