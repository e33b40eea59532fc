// The output tasks of a period end.
#include "kernel/outputtasks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/parallel.h"
#include "base/text.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "data/fnwrite.h"
#include "kernel/aggregate.h"
#include "kernel/bewtab.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"

namespace {

constexpr std::size_t kCellSize = 1024;

bool startYear() { return C.JAHR == C.STARTJAHR; }

// The value as its column shows it; a zero stays 0 (never "-0").
double signed_(const BewMatrix& m, double v) { return v == 0 ? 0.0 : m.sign * v; }

std::string bewFileName(int k) { return formatChecked("bew%02d.csv", k); }

// Lines of one output file, built in a string and checked when written.
class LineOut {
public:
    explicit LineOut(std::string path)
        : path_(std::move(path)), sep_(csvSeparator()), format_(curried_gcvt(C.floatFormatSetting)) {
        line_.reserve(kCellSize);
    }
    void start() { line_.clear(); }
    // Adds a separator after its text, while value() adds none. A row is therefore built from
    // index fields, then a value or nothing, then pairs of sep() and value().
    void field(const std::string& text) {
        line_ += text;
        line_ += sep_;
    }
    void value(double x) {
        // Checked before formatting, so that the error can name the file by path_.
        checkFiniteValue(path_, x);
        char cell[kCellSize];
        const int m = format_(cell, sizeof cell, x);
        // The formatter may report a length beyond the buffer, so at most the buffer without its
        // terminator is appended; a result of 0 or less leaves the cell empty.
        if (m > 0) line_.append(cell, std::min(static_cast<std::size_t>(m), sizeof cell - 1));
    }
    void sep() { line_ += sep_; }
    void end(std::FILE* f) {
        line_ += '\n';
        csvPuts(line_.c_str(), f, path_.c_str());
        ++lines;
    }
    int lines = 0;

private:
    const std::string path_;  // named by a failed write and a value that is no finite number
    const std::string sep_;
    const NumberFormatter format_;
    std::string line_;
};

// Index texts of one column, made once per task.
std::vector<std::string> indexTexts(const std::string& fmt, int count, int base) {
    std::vector<std::string> v;
    // Base 1 turns an index into the code shown for BG and GG; ages use base 0 and stay as they
    // are.
    for (int i = 0; i < count; ++i) v.push_back(formatChecked(fmt.c_str(), i + base));
    return v;
}

// The index columns of task 2: year, area code, BG + 1, GG + 1, AG.
struct CellIndex {
    std::string year = formatChecked("%d", C.JAHR);
    std::string gkzFormat = csvInt64Format(C.gkzMax);
    std::vector<std::string> bg = indexTexts(csvIntFormat(C.NBG), C.NBG, 1);
    std::vector<std::string> gg = indexTexts(csvIntFormat(C.NGG), C.NGG, 1);
    // Ages run from 0 to NAG - 1, so the format is made for NAG - 1 and not for the count.
    std::vector<std::string> ag = indexTexts(csvIntFormat(C.NAG - 1), C.NAG, 0);

    void write(LineOut& out, int a, int b, int g, int x) const {
        out.field(year);
        out.field(formatChecked(gkzFormat.c_str(), static_cast<long long>(gemGKZ(a))));
        out.field(bg[static_cast<std::size_t>(b)]);
        out.field(gg[static_cast<std::size_t>(g)]);
        out.field(ag[static_cast<std::size_t>(x)]);
    }
};

void closeChecked(std::FILE* f, const std::string& path, int id, int lines) {
    // A negative id marks a file without a table number, as the files per column are; its lines
    // are not counted.
    if (id >= 0) fnAddLines(id, lines);
    csvClose(f, path.c_str());
}

std::string runPath(const char* name) { return C.datenVerzeichnis + C.version + "/" + name; }

// Dense storage: one table for the whole run.
void writeBewDense(const GeburtenTabelle& DG3G, const BewMatrix* list, int n) {
    dropAbsentColumns(49, list, n);
    std::FILE* f = nullptr;
    char name[FN_NAME_SIZE];
    name[0] = '\0';
    if (fnOpen(&f, 49, name, sizeof name) != 0 || !f) return;
    const CellIndex idx;
    LineOut out(runPath(name));
    for (int a = 0; a < C.NGZ; ++a)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) {
                    // Births belong to age 0 only; at other ages they stay 0 and do not cause a
                    // row.
                    double births = 0;
                    if (x == 0) {
                        auto it = DG3G.find(nxxf4Key(a, b, g, 0));
                        if (it != DG3G.end()) births = it->second;
                    }
                    // A row is written when zeros are wanted, births are not 0 or some present
                    // matrix has a value; the search stops at the first one found.
                    bool any = C.AusgabeNull != 0 || births != 0;
                    for (int i = 0; i < n && !any; ++i)
                        any = list[i].present() && getNXXF4(*list[i].matrix, a, b, g, x) != 0;
                    if (!any) continue;
                    out.start();
                    idx.write(out, a, b, g, x);
                    // Above age 0 the births cell stays empty but keeps its place. With ";" as
                    // separator, age 0 may end in "0;12;340" and age 1 in "1;;335".
                    if (x == 0) out.value(births);
                    for (int i = 0; i < n; ++i) {
                        // An absent matrix gets no separator either, so it has no column at all,
                        // in line with dropAbsentColumns.
                        if (!list[i].present()) continue;
                        out.sep();
                        out.value(signed_(list[i], getNXXF4(*list[i].matrix, a, b, g, x)));
                    }
                    out.end(f);
                }
    closeChecked(f, runPath(name), 49, out.lines);
}

// Sparse storage: one file per column.
void writeBewSparse(const GeburtenTabelle& DG3G, const BewMatrix* list, int n) {
    const CellIndex idx;
    // Opens file k, lets fill write the rows and closes it. A file that cannot be opened is
    // reported, and only its column is left out if the message returns.
    auto column = [&](int k, auto&& fill) {
        std::FILE* f = nullptr;
        if (int err = openBewFile(&f, k)) {
            message(MSG_ERROR, "%s: %s", runPath(bewFileName(k).c_str()), std::strerror(err));
            return;
        }
        LineOut out(runPath(bewFileName(k).c_str()));
        fill(out, f);
        closeChecked(f, runPath(bewFileName(k).c_str()), -1, 0);
    };
    column(1, [&](LineOut& out, std::FILE* f) {
        for (const auto& [key, v] : DG3G) {
            out.start();
            idx.write(out, nxxf4Area(key), nxxf4BG(key), nxxf4GG(key), 0);
            out.value(v);
            out.end(f);
        }
    });
    for (int i = 0; i < n; ++i) {
        // File 1 holds the births, so matrix 0 goes to bew02.csv, matrix 1 to bew03.csv and so on.
        const int k = i + 2;
        if (!list[i].present()) {
            // In the start year a file left by an earlier run would otherwise pass for output of
            // this run; in later years it is not touched.
            if (startYear()) removeBewFile(k);
            continue;
        }
        column(k, [&](LineOut& out, std::FILE* f) {
            forEachNXXF4Read(*list[i].matrix, [&](int a, int b, int g, int x, double v) {
                out.start();
                idx.write(out, a, b, g, x);
                out.value(signed_(list[i], v));
                out.end(f);
            });
        });
    }
}

// Start year: the form of task 2 not written this run is deleted.
void cleanUpBew(int n) {
    // Later years must not delete anything here, as the files already hold the rows of earlier
    // years of the same run.
    if (!startYear()) return;
    // With the task off both forms go; otherwise only the form that the current storage does not
    // write.
    if (C.ABEW == 0 || isSparse()) fnRemove(49);
    // The births file and one file per matrix make n + 1 files.
    if (C.ABEW == 0 || !isSparse())
        for (int k = 1; k <= n + 1; ++k) removeBewFile(k);
}

// An area outside the groups is an error.
void checkGroupsOfAreas(const DiffGroups& groups) {
    // Has to run before groupBirths, which uses the group of an area as an index. The message
    // counts groups from one, as r + 1.
    for (int a = 0; a < C.NGZ; ++a) {
        const int r = groups.group[static_cast<std::size_t>(a)];
        if (r < 0 || r >= groups.count)
            message(MSG_ERROR, "DIFF_G %d: group %d of area %lld outside the %d groups", C.DIFF_G, r + 1,
                    static_cast<long long>(gemGKZ(a)), groups.count);
    }
}

// The births by group and reduced BG and GG.
Vec3 groupBirths(const GeburtenTabelle& DG3G, const DiffGroups& groups) {
    Vec3 births;
    dim3(births, static_cast<std::size_t>(groups.count), static_cast<std::size_t>(diffBGCount()),
         static_cast<std::size_t>(diffGGCount()), 0.0);
    // Several areas, BG or GG can fall into the same reduced cell, so the births are added up
    // there.
    for (const auto& [key, v] : DG3G)
        births[static_cast<std::size_t>(groups.group[static_cast<std::size_t>(nxxf4Area(key))])]
              [groups.bg[static_cast<std::size_t>(nxxf4BG(key))]][groups.gg[static_cast<std::size_t>(nxxf4GG(key))]] += v;
    return births;
}

// Table 50: one line per group and reduced cell, the births at age 0, then
// the present matrices.
void writeGroupTable(const Vec3& births, const std::vector<Vec4>& cells, const BewMatrix* list, int n) {
    const int G = diffGCount(), B = diffBGCount(), H = diffGGCount(), A = diffAGCount();
    dropAbsentColumns(50, list, n);
    std::FILE* f = nullptr;
    char name[FN_NAME_SIZE];
    name[0] = '\0';
    if (fnOpen(&f, 50, name, sizeof name) != 0 || !f) return;
    const std::string year = formatChecked(csvIntFormat(3000).c_str(), fnYear(C.JAHR, 50));
    const std::string codeFormat = csvInt64Format(diffGMax());
    const std::vector<std::string> bg = indexTexts(csvIntFormat(B), B, 1), gg = indexTexts(csvIntFormat(H), H, 1),
                                   ag = indexTexts(csvIntFormat(A - 1), A, 0);
    LineOut out(runPath(name));
    for (int r = 0; r < G; ++r)
        for (int b = 0; b < B; ++b)
            for (int g = 0; g < H; ++g)
                for (int x = 0; x < A; ++x) {
                    // Each reduced cell gets its line, even when all its values are 0, unlike in
                    // table 49.
                    out.start();
                    out.field(year);
                    out.field(formatChecked(codeFormat.c_str(), static_cast<long long>(diffGCode(r))));
                    out.field(bg[static_cast<std::size_t>(b)]);
                    out.field(gg[static_cast<std::size_t>(g)]);
                    out.field(ag[static_cast<std::size_t>(x)]);
                    if (x == 0) out.value(births[r][b][g]);
                    for (int i = 0; i < n; ++i) {
                        if (!list[i].present()) continue;
                        out.sep();
                        // cells is indexed by matrix first, then by group and reduced BG, GG and
                        // AG; the position i matches that in list.
                        out.value(signed_(list[i], cells[static_cast<std::size_t>(i)][r][b][g][x]));
                    }
                    out.end(f);
                }
    closeChecked(f, runPath(name), 50, out.lines);
}

}  // namespace

// Returns 0 or an error number. The caller closes the file, which writeBewSparse does through
// closeChecked.
int openBewFile(std::FILE** out, int k) {
    const std::string name = bewFileName(k);
    bool fresh = false;
    *out = fnOpenRunFile(runPath(name.c_str()), &fresh);
    // If errno is 0 after a failed open, EIO stands in, as a 0 would tell the caller that the file
    // is open.
    if (!*out) return errno ? errno : EIO;
    // Byte order mark and header belong only at the top of a new file; a file already begun in
    // this run gets rows alone.
    if (!fresh) return 0;
    writeUtf8Bom(*out);
    protOutputFile(name.c_str());
    const char** labels = fnHeader(49);
    std::string header = csvCommentChar();
    char text[256];
    for (int i = 0; i < 5; ++i) {
        DD::expKey(text, sizeof text, labels[i]);
        header += text;
        header += csvSeparator();
    }
    // Labels 0 to 4 are the index columns. Column k = 1 takes label 5, the births, and k = 2 takes
    // label 6, the first matrix.
    DD::expKey(text, sizeof text, labels[4 + k]);
    header += text;
    header += '\n';
    csvPuts(header.c_str(), *out, runPath(name.c_str()).c_str());
    return 0;
}

// The result is ignored, so a file that does not exist is no error.
void removeBewFile(int k) { std::remove(runPath(bewFileName(k).c_str()).c_str()); }

int dropAbsentColumns(int id, const BewMatrix* list, int n) {
    // Label positions can shift once columns are dropped, so the labels are changed only in the
    // start year.
    if (!startYear()) return 0;
    const char** labels = fnHeader(id);
    int dropped = 0;
    for (int i = 0; i < n; ++i) {
        if (list[i].present()) continue;
        // Five index labels and the births come before the matrices, so an absent list[2] empties
        // label 8.
        labels[6 + i] = "";
        ++dropped;
    }
    dropEmptyLabels(labels, 6);
    return dropped;
}

void writeBewGem(const GeburtenTabelle& DG3G, const BewMatrix* list, int n, NXXF4& BG41, const BewSums& sums) {
    if (C.ABEWGEM == 0) return;
    std::unique_ptr<BewTab> t = bewCreate();
    bewAddMap(*t, 0, 1.0, DG3G);
    // An absent matrix keeps its column here and is read as this empty one. It is static because
    // the columns hold a pointer to it.
    static const NXXF4 absent;
    // Declared here so that it outlives the columns, which point into areaSums; those sums may lie
    // in walked.
    std::vector<std::vector<double>> walked;
    const std::vector<std::vector<double>>& areaSums = bewAreaSums(sums, list, n, walked);
    std::vector<BewSpalte> columns;
    // Births take column 0 and the matrices 1 to n. The fixed numbers start at 16, so n must not
    // exceed 15.
    for (int i = 0; i < n; ++i)
        columns.push_back({i + 1, static_cast<double>(list[i].sign), list[i].present() ? list[i].matrix : &absent, false,
                           &areaSums[static_cast<std::size_t>(i)]});
    columns.push_back({16, 1.0, &C.BGEM, true});
    columns.push_back({17, 1.0, &BG41, true});
    columns.push_back({18, 1.0, &C.BG40DSG, true});
    bewAddGem(*t, columns);
    bewWrite(t);
}

void writeBew(const GeburtenTabelle& DG3G, const BewMatrix* list, int n) {
    if (C.ABEW != 0) {
        if (isSparse()) writeBewSparse(DG3G, list, n);
        else writeBewDense(DG3G, list, n);
    }
    // Runs with the task off as well, so that the files of an earlier run disappear in the start
    // year.
    cleanUpBew(n);
}

void writeBewAgg(const GeburtenTabelle& DG3G, const BewMatrix* list, int n, const BewSums& sums) {
    if (C.DIFF_G == 0) return;
    const DiffGroups groups;
    checkGroupsOfAreas(groups);
    std::vector<Vec4> walked;
    writeGroupTable(groupBirths(DG3G, groups), bewGroupSums(sums, list, n, groups, walked), list, n);
}

// Must name the same switches as the early returns of writeBewGem and writeBewAgg, so that the
// sums these tasks read are requested.
BewSumsWanted bewSumsWanted() { return {C.ABEWGEM != 0, C.DIFF_G != 0}; }

// Side by side, each task's protocol writes and failure are kept; then, in
// task order, its writes and its failure, as the tasks in turn would have
// given them: the protocol does not depend on which thread came first. A task
// runs isolated, so no other task's writes enter its thread's capture.
void runAusgabeTasks(const GeburtenTabelle& DG3G, const BewMatrix* list, int n, NXXF4& BG41, const BewSums& sums) {
    const std::function<void()> tasks[3] = {[&] { writeBewGem(DG3G, list, n, BG41, sums); },
                                            [&] { writeBew(DG3G, list, n); },
                                            [&] { writeBewAgg(DG3G, list, n, sums); }};
    // In turn, an exception ends the loop and the remaining tasks do not run.
    if (!os::parallel()) {
        for (const auto& task : tasks) task();
        return;
    }
    ProtCapture kept[3];
    std::exception_ptr failed[3];
    // The index is captured by value because the parameter is gone when the task runs; kept,
    // failed and tasks live until parallelInvoke has returned.
    auto beside = [&](int i) {
        return [&, i] {
            runIsolated([&] {
                ProtCapture::Scope scope(kept[i]);
                // The exception is stored inside the isolated run, so the other tasks finish and
                // the failure is raised only in the calling thread.
                try {
                    tasks[i]();
                } catch (...) {
                    failed[i] = std::current_exception();
                }
            });
        };
    };
    parallelInvoke(beside(0), beside(1), beside(2));
    for (int i = 0; i < 3; ++i) {
        // The writes come before the failure, so the protocol shows what led to it. After a
        // rethrow the writes of later tasks are dropped, although their files may already be
        // written.
        kept[i].replay();
        if (failed[i]) std::rethrow_exception(failed[i]);
    }
}
