// Opening the kernel's data files by table id: the input search (data
// directory, run folder, earlier years, the parent of a variant model,
// shortcut files), result files with their CSV header, the expand copy of an
// input table and the removal of old results.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Result of the year search.
struct FnFoundFile {
    int found = 0;           // 0 none; the year in the name; 1 for "reftyp.csv"
    std::string path;        // the candidate that opened (with ".lnk" for a shortcut)
    std::string linkTarget;  // resolved target of a shortcut, else empty
    int error = 0;           // why the file in path did not open, else why the last candidate was not there
};

// Opens table id by its kind; 0 with *fp open, non-zero otherwise. The file
// name (pattern formatted, ".csv") is copied into nameOut when given. Safe to
// call from several threads at once (the output tasks of a period end).
int fnOpen(std::FILE** fp, int id, char* nameOut = nullptr, std::size_t size = 0);
// Deletes run folder + pattern + ".csv"; failures are silent.
void fnRemove(int id);
// A result file that collects lines over the run: its first open since
// fnForgetRunFiles (at the run's start) begins it anew, truncated in place,
// every later one appends; *fresh tells which. So no line of an earlier run
// stays before this run's, also where deleting the file failed (another
// user's file in a folder with the sticky bit, a mount point). Null with
// errno set. The kind-5 and kind-6 tables of fnOpen follow the same rule.
std::FILE* fnOpenRunFile(const std::string& path, bool* fresh);
// Forgets which result files this run has begun (a new run starts).
void fnForgetRunFiles();
// Opens name below dir (and the subfolder sub when given) with mode: "r" runs
// the input search (year search for names with "%"); other modes open for
// output and enter the file in the output list. 0 on success, 1 after the
// error message. Every input search goes on only past places where nothing
// is (fnInputAbsent); an input there that does not open ends it, named
// with the system's reason.
int fnOpenPath(std::FILE** fp, int id, const char* dir, const char* sub, const char* name,
               const char* mode);
// The search of kind-0 inputs: data directory, run folder, variant parent.
// 0 when found, else the system error number after the error message.
int fnFind(std::FILE** fp, int id, const std::string& dataDir, const std::string& version,
           const char* name);
// The year search: dir + stem + year + ".csv" for year down to minYear
// (shortcut first each time); "reftyp.csv" first for the stem "reft". The
// search passes only files that are not there: one that is there but does
// not open (refused, a folder, past the input limit) ends it, fp null,
// res.path that file and res.error why. When none is there res.path stays
// empty and res.error says why the last one looked at was not (ENOENT,
// ENOTDIR), 0 when none was.
void fnOpenYearFile(FnFoundFile& res, std::FILE** fp, const char* dir, const char* stem, int year,
                    int minYear);
// Whether fnOpen finds the input table id, a year series such as "reft%d",
// for the current year: the same search, the file found closed again. A
// file that is there but does not open counts as found, so that its reader
// stops naming the reason. Reports nothing but a shortcut that cannot be
// resolved.
bool fnYearSeriesFound(int id);
// The same search: the file found as the forecast's messages name it (its
// shortcut for one), empty when none is there.
std::string fnYearSeriesPath(int id);
// Where the input search finds the fixed-name input name (".csv" included):
// the data directory, else the parent of a variant model; the data-directory
// path when neither holds it. Opens nothing and reports nothing.
std::string fnInputPath(const char* name);
// Nothing is at path (ENOENT, ENOTDIR): the only input a search passes.
// Anything else there, a folder too, is an input that the search stops at.
bool fnInputAbsent(const std::string& path);
// dir + sub + "/" + name (dir + name without sub) is a regular file.
bool fnExists(const char* dir, const char* sub, const char* name);
// Opens the data file that the shortcut lnkPath stands for; 0 on success,
// else the open's error number.
// A shortcut that cannot be resolved is reported as a warning and the plain
// file (lnkPath without ".lnk") is opened instead.
int fnReadLink(std::FILE** fp, const std::string& lnkPath, const char* mode, std::string& linkTarget,
               int* isLink);
// Opens the expand copy of table id in the run folder; null after the error.
std::FILE* fnOpenInput(int id);

// The table readers' expand copy: open from their first expanded row to the
// next fnOpen.
extern std::FILE* fnExpandFile;
// Closes f when open and sets it null; a copy that could not be written
// completely is an error.
void fnCloseCopy(std::FILE*& f);
// An expand copy is wanted: the table asks for one (C.expandCopy and
// C.expandOption) and no FnNoCopies is in scope.
bool fnCopyWanted();
// While one lives the table readers write no expand copy: a reader that
// must leave the run folder as it is.
class FnNoCopies {
public:
    FnNoCopies();
    ~FnNoCopies();
    FnNoCopies(const FnNoCopies&) = delete;
    FnNoCopies& operator=(const FnNoCopies&) = delete;

private:
    bool before_;
};
