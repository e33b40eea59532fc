// The table reader: one input table by table id into a target of 0 to 5 indices.
#include "data/fnread.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/text.h"
#include "base/visible.h"
#include "data/fnindex.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "expr/compiler.h"
#include "expr/exprmsg.h"
#include "expr/machine.h"
#include "expr/variables.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/html.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

constexpr double kUndef = std::numeric_limits<double>::infinity();
constexpr int kMaxDims = 5;
constexpr std::size_t kFieldSize = 1024;
constexpr int kListedCells = 4;

// Optional tables being read (FnOptionalTable scopes).
int optionalTables = 0;

// An error was reported: end the read also when the message did not throw.
[[noreturn]] void endRead() { throw std::runtime_error(""); }

const char* skipSpace(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// A cell of plain digits (fnPlainIndex): from = to = the number, count 1.
bool plainIndex(const char* p, std::int64_t* from, std::int64_t* to, std::int64_t* count) {
    if (!fnPlainIndex(p, from)) return false;
    *to = *from;
    *count = 1;
    return true;
}

// A value cell of plain decimal digits (optional sign, optional fraction
// with the locale's decimal character, at most 15 digits), which the
// expression compiler would turn into one constant. With so few digits the
// digits and the power of ten are exact doubles and one division rounds
// correctly, so the value is the one strtod gives.
bool plainNumber(const char* p, char decimal, double* out) {
    static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::int64_t m = 0;
    int digits = 0, fraction = 0;
    bool point = false;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++digits > 15) return false;
            m = m * 10 + (c - '0');
            fraction += point;
        } else if (c == decimal && c != 0 && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (*p != 0 || digits == 0) return false;
    const double v = static_cast<double>(m) / kPow10[fraction];
    *out = negative ? -v : v;
    return true;
}

// Why a value cell may end early where the parse stopped (rest): the
// locale's note when the number cut there is one written with the other
// decimal character ("0,5" in C), "" otherwise.
std::string decimalHint(const char* text, const char* rest) {
    const char* begin = rest;
    while (begin > text && std::isdigit(static_cast<unsigned char>(begin[-1]))) --begin;
    const char* end = *rest ? rest + 1 : rest;
    while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
    return decimalMarkHint(std::string(begin, end).c_str());
}

// The parse stopped at a "*" with nothing after it.
bool isStarAlone(const char* p) { return *p == '*' && *skipSpace(p + 1) == 0; }

// ---- dense targets: nested vectors of 0 to 5 levels ----

inline double& cellAt(double& d, const int*) { return d; }
template <class V>
double& cellAt(std::vector<V>& v, const int* z) {
    // The range checks of the row and covers() keep every index inside.
    assert(z[0] >= 0 && static_cast<std::size_t>(z[0]) < v.size());
    return cellAt(v[static_cast<std::size_t>(z[0])], z + 1);
}

// Every level holds at least the extents of dims.
inline bool covers(const double&, const int*) { return true; }
template <class V>
bool covers(const std::vector<V>& v, const int* dims) {
    if (dims[0] < 0 || v.size() < static_cast<std::size_t>(dims[0])) return false;
    for (int i = 0; i < dims[0]; ++i)
        if (!covers(v[static_cast<std::size_t>(i)], dims + 1)) return false;
    return true;
}

// f(row, n, z, level) for every innermost row within dims, index order: the
// row's n cells have the indices z with z[level] = 0 .. n-1. A target of no
// level is one row of one cell with level -1.
template <class F>
void visitRows(double& d, const int*, int* z, int, F& f) {
    f(&d, 1, z, -1);
}
template <class F>
void visitRows(Vec1& v, const int* dims, int* z, int level, F& f) {
    f(v.data(), dims[0], z, level);
}
template <class V, class F>
void visitRows(std::vector<V>& v, const int* dims, int* z, int level, F& f) {
    for (int i = 0; i < dims[0]; ++i) {
        z[level] = i;
        visitRows(v[static_cast<std::size_t>(i)], dims + 1, z, level + 1, f);
    }
}

// The undefined cells of row[0 .. n) set to 0, without a branch; returns
// how many there were.
long long zeroUndefined(double* row, int n) {
    long long found = 0;
    for (int x = 0; x < n; ++x) {
        const bool undef = row[x] == kUndef;
        found += undef;
        row[x] = undef ? 0.0 : row[x];
    }
    return found;
}

// The rows of a dense target within the read's extents, marked undefined
// when a cell of the row is first reached: a table names few of the rows of
// a large target, and the rows never reached are left for the final pass.
struct LazyRows {
    int dims[kMaxDims] = {};
    int n = 0;                          // index positions; rows over the first n - 1
    std::vector<unsigned char> marked;  // per row in index order

    void start(const int* extents, int positions) {
        n = positions;
        std::copy(extents, extents + kMaxDims, dims);
        std::size_t rows = 1;
        for (int i = 0; i + 1 < n; ++i) rows *= static_cast<std::size_t>(dims[i]);
        marked.assign(rows, 0);
    }
    // Row row (its cell 0 at row) of the cells z: undefined unless marked.
    void reach(const int* z, double* row) {
        std::size_t r = 0;
        for (int i = 0; i + 1 < n; ++i) r = r * static_cast<std::size_t>(dims[i]) + static_cast<std::size_t>(z[i]);
        if (marked[r]) return;
        std::fill_n(row, dims[n - 1], kUndef);
        marked[r] = 1;
    }
};

template <class T, int N>
struct DenseStore {
    static constexpr bool kSparse = false;
    static constexpr int kDims = N;
    T* data;
    // The innermost row of the last cell: a range of the last index walks it
    // without the outer levels.
    double* row = nullptr;
    int rowAt[kMaxDims] = {};
    LazyRows* lazy = nullptr;  // rows to mark when first reached
    double& cell(const int* z) {
        if constexpr (N >= 2) {
            if (row && std::equal(z, z + N - 1, rowAt)) return row[z[N - 1]];
            double& c = cellAt(*data, z);
            std::copy(z, z + N - 1, rowAt);
            row = &c - z[N - 1];
            if (lazy) lazy->reach(z, row);
            return c;
        } else {
            return cellAt(*data, z);
        }
    }
    std::int64_t limit(int) const { return INT32_MAX; }
    void put(const int*, double) {}
};

// Largest zero-based index that the packed four-index forms hold.
constexpr std::int64_t kLimit4[kMaxDims] = {INT32_MAX, 0xFFFF, 0xF, 0xFFF, 0};
constexpr std::int64_t kLimit5[kMaxDims] = {0xFFFF, 0xFFFF, 0xFFFF, 0xF, 0xFFF};

struct ListStore {
    static constexpr bool kSparse = true;
    static constexpr int kDims = 4;
    FnSparseEntry** head;
    std::int64_t limit(int i) const { return kLimit4[i]; }
    void put(const int* z, double v) {
        *head = new FnSparseEntry{*head, z[0], static_cast<std::uint16_t>(z[1]), packGGAG(z[2], z[3]), v};
    }
};

// Adds each value into the dense or sparse storage of an NXXF4 as it is
// read (rows naming one cell sum up in file order).
struct SumStore {
    static constexpr bool kSparse = true;
    static constexpr int kDims = 4;
    Vec4* dense;
    SparseMap4* map;
    std::int64_t limit(int i) const { return kLimit4[i]; }
    void put(const int* z, double v) {
        if (dense) {
            (*dense)[static_cast<std::size_t>(z[0])][static_cast<std::size_t>(z[1])][static_cast<std::size_t>(z[2])]
                    [static_cast<std::size_t>(z[3])] += v;
            return;
        }
        // Rows in key order append behind the largest key.
        const NXXF4Key key = nxxf4Key(z[0], z[1], z[2], z[3]);
        if (map->empty() || key > map->rbegin()->first) map->emplace_hint(map->end(), key, v);
        else map->try_emplace(key, 0.0).first->second += v;
    }
};

struct Sparse5Store {
    static constexpr bool kSparse = true;
    static constexpr int kDims = 5;
    std::vector<FnSparse5Entry>* out;
    std::int64_t limit(int i) const { return kLimit5[i]; }
    void put(const int* z, double v) {
        out->push_back(FnSparse5Entry{static_cast<std::uint16_t>(z[0]), static_cast<std::uint16_t>(z[1]),
                                      static_cast<std::uint16_t>(z[2]), packGGAG(z[3], z[4]), v});
    }
};

// One read of one table into one store.
template <class Store>
class TableRead {
public:
    TableRead(int id, Store store, bool sparse, int nDims, const int dims[kMaxDims],
              std::vector<const char*>& names, int valueType)
        : id_(id), store_(store), sparse_(Store::kSparse || sparse), nDims_(nDims), names_(names),
          valueType_(valueType) {
        for (int i = 0; i < kMaxDims; ++i) dims_[i] = i < nDims ? dims[i] : 1;
        while (names_.size() < static_cast<std::size_t>(kMaxDims) + 1) names_.push_back("?");
    }

    ~TableRead() {
        if (fp_) std::fclose(fp_);
        if (finished_) return;
        // Ended by an error: leave no undefined cell and no open copy behind.
        if (fnExpandFile) {
            std::fclose(fnExpandFile);
            fnExpandFile = nullptr;
        }
        if (undefPrepared_) {
            if constexpr (!Store::kSparse) {
                int z[kMaxDims] = {};
                std::size_t r = 0;
                auto zero = [&](double* row, int n, const int*, int) {
                    if (marked(r++)) zeroUndefined(row, n);
                    else std::fill_n(row, n, 0.0);
                };
                visitRows(*store_.data, dims_, z, 0, zero);
            }
        }
        clearUserVariables();
        exprClearStrings();
    }

    TableRead(const TableRead&) = delete;
    TableRead& operator=(const TableRead&) = delete;

    FnReadResult run();

private:
    void start();
    void prepareTarget();
    void field(char* buf, int rc);
    // A data row cut where its writer stopped (no line end) before its
    // value cell ends the read.
    void checkCutLine(int rc);
    void dataField(const char* cell, std::uint32_t fieldIndex);
    void yearCell(const char* cell);
    void indexCell(int k, const char* cell);
    bool parsedLoneStar(int k, const char* cell);
    void emptyKey(int k);
    // A cell whose range from..to holds no index: the row stores nothing.
    void coversNothing(const char* cell, std::int64_t from, std::int64_t to);
    // The area codes of cell, the area cell of the row: codes beyond 64
    // bits are beyond every index.
    void areaCodes(int k, const char* cell);
    // The code of an area position under the row's cut unit; a position
    // the code list does not hold ends the read.
    std::int64_t areaCode(int position);
    void areaRange(int k, std::int64_t from, std::int64_t to, std::int64_t count, const char* cell);
    void fineAreaCodes(int k, std::int64_t from, std::int64_t to, std::int64_t count, const char* cell);
    void valueCell(const char* text);
    void combination(const std::int64_t* idx, const char* text, int& ratesOut);
    // Whether this row's plain value can fill ranges of the last index at
    // once; plainRow fills one (the cells of idx with the last index running
    // over its range), false when it must go cell by cell.
    bool plainRows() const;
    bool plainRow(std::int64_t* idx, int last);
    void writeCopy(double v);
    void orderCheck();
    void duplicate(double old, double v, const char* text);
    void rateOutside(double v, double bound);
    void lineEnd(bool comment);
    void endOfFile(int rc, const char* buf);
    void withoutDataRow() const;
    void finalPass();
    // The row's fault: the text of key, then the cell (when given) and note.
    [[noreturn]] void earlyEnd(const char* key, const char* cell = nullptr, const std::string& note = "");
    [[noreturn]] void unknownArea(std::int64_t code);
    std::size_t line() const { return static_cast<std::size_t>(reader_->lineNumber()); }
    // Whether row r of the target (index order within the extents) was
    // reached; every row of a target prepared whole.
    bool marked(std::size_t r) const { return lazy_.marked.empty() || lazy_.marked[r] != 0; }
    std::int64_t written(int i) const { return static_cast<std::int64_t>(z_[i]) + base_[i]; }
    // The largest rate a cell may hold (fertility 2, else 1).
    double rateBound() const { return id_ == FN_FERTILITY_ID ? 2 : 1; }

    const int id_;
    Store store_;
    const bool sparse_;
    const int nDims_;
    int dims_[kMaxDims];
    std::vector<const char*>& names_;
    const int valueType_;

    int yearColumn_ = 0;
    int areaK_ = -1;  // position of the area column, -1 for none
    int dataYear_ = 0;
    std::int64_t base_[kMaxDims] = {1, 1, 1, 1, 1};
    std::int64_t hi_[kMaxDims] = {};  // largest index as written that the target holds

    std::int64_t from_[kMaxDims] = {1, 1, 1, 1, 1};
    std::int64_t to_[kMaxDims] = {1, 1, 1, 1, 1};
    std::int64_t count_[kMaxDims] = {};
    std::int64_t yFrom_ = 0, yTo_ = 0, yCount_ = 0;
    std::int64_t ctx_[EXPR_ROW_CONTEXT_SIZE] = {};
    int z_[kMaxDims] = {};
    int prevZ_[kMaxDims] = {0, 0, 0, 0, -1};

    char decimal_ = 0;       // the locale's decimal character (0: not one byte)
    bool plain_ = false;     // the value cell is a plain number ...
    double plainValue_ = 0;  // ... of this value
    bool rowApplies_ = true;
    int rowHasYear_ = 0;
    bool valueSeen_ = false;
    bool valueBlank_ = false;  // the value cell is there, empty or blank
    bool sectionFound_ = false;
    bool storedAny_ = false;
    bool undefPrepared_ = false;
    LazyRows lazy_;  // a dense target of two or more indices
    bool finished_ = false;
    int valuesSinceEcho_ = 0;
    int duplicates_ = 0;
    int extras_ = 0;
    std::size_t extraLine_ = 0;

    std::int64_t rowCut_ = 1;  // cut unit of the running row's area cell
    // The last area code looked up and its reference record.
    std::int64_t lastCode_ = 0;
    int lastRecord_ = -1;
    int* lastUse_ = nullptr;

    char name_[FN_NAME_SIZE] = {};
    std::FILE* fp_ = nullptr;
    CsvReader* reader_ = nullptr;
    ExprParser parser_;
    FnReadResult result_;
};

template <class Store>
FnReadResult TableRead<Store>::run() {
    start();
    prepareTarget();
    if (fnOpen(&fp_, id_) != 0 || !fp_) return result_;  // the table could not be opened
    fnCsvName(name_, id_);
    CsvReader reader(fp_, csvSeparator());
    reader.source = name_;
    reader_ = &reader;
    FnReaderScope scope(&reader);
    ExprReaderScope exprScope;  // messages of later compilations never name this reader
    exprInit(&parser_, &reader);
    // On a cache line of its own: with the frame's other data beside it the
    // start population read ran measurably slower.
    alignas(64) char buf[kFieldSize];
    int rc;
    while ((rc = reader.nextField(buf, sizeof buf)) >= 0) field(buf, rc);
    endOfFile(rc, buf);
    return result_;
}

template <class Store>
void TableRead<Store>::start() {
    if (nDims_ != Store::kDims) {
        message(3, "fnReadTable: %d indices for a target of %d", nDims_, Store::kDims);
        endRead();
    }
    const FnEntry& e = fnTable[id_];
    yearColumn_ = e.yearColumn;
    areaK_ = e.areaColumn >= 2 ? e.areaColumn - 2 : -1;
    dataYear_ = fnYear(C.JAHR, id_);
    if (e.lastIndexFromZero && nDims_ > 0) base_[nDims_ - 1] = 0;
    for (int i = 0; i < kMaxDims; ++i) {
        std::int64_t top = store_.limit(i);
        if (dims_[i] >= 0) top = std::min<std::int64_t>(top, dims_[i] - 1);
        hi_[i] = top + base_[i];
    }
    ctx_[EXPR_YEAR_SLOT] = dataYear_;
    const char* point = std::localeconv()->decimal_point;
    decimal_ = point && point[0] && !point[1] ? point[0] : 0;

    // The head line names the file of the data year.
    const std::int32_t number = fnTable[id_].number;
    fnTable[id_].number = dataYear_;
    fnCsvName(name_, id_);
    fnTable[id_].number = number;
    if (yearColumn_ == FN_YEAR_SECTIONS) {
        std::string dir = C.datenVerzeichnis;
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
        const std::string shown = std::string(baseName(dir.c_str())) + "/" + name_;
        protPrint(1, "%s %s %d %s", DD::getKey("reading"), visibleText(shown), nDims_, DD::getKey("indices"));
    } else {
        protPrint(1, "%s %s, %d %s", DD::getKey("reading"), visibleText(name_), nDims_, DD::getKey("indices"));
    }
    if (protLevel(1)) {
        switch (yearColumn_) {
            case FN_YEAR_NONE: protPrint(1, ", %s %s", DD::getKey("without"), DD::getKey("checkNumber")); break;
            case FN_YEAR_READ:
            case FN_YEAR_MATCH: protPrint(1, ", %s %d", DD::getKey("checkNumber"), dataYear_); break;
            case FN_YEAR_SECTIONS: protPrint(1, ", %s %d", DD::getKey("section"), dataYear_); break;
            default: protPrint(1, ", %s %s fn", DD::getKey("bug"), DD::getKey("in")); break;
        }
    }
}

template <class Store>
void TableRead<Store>::prepareTarget() {
    if constexpr (std::is_same_v<Store, SumStore>) {
        if (store_.dense && !covers(*store_.dense, dims_)) {
            message(3, "fnReadTable: %s: target smaller than %d x %d x %d x %d", names_[0], dims_[0], dims_[1],
                    dims_[2], dims_[3]);
            endRead();
        }
    }
    if constexpr (!Store::kSparse) {
        if (!covers(*store_.data, dims_)) {
            message(3, "fnReadTable: %s: target smaller than %d x %d x %d x %d x %d", names_[0], dims_[0],
                    dims_[1], dims_[2], dims_[3], dims_[4]);
            endRead();
        }
        if (sparse_ || valueType_ == WT_UNKNOWN) return;
        undefPrepared_ = true;
        if constexpr (Store::kDims >= 2) {
            lazy_.start(dims_, nDims_);
            store_.lazy = &lazy_;
            return;
        }
        int z[kMaxDims] = {};
        auto undef = [](double* row, int n, const int*, int) { std::fill_n(row, n, kUndef); };
        visitRows(*store_.data, dims_, z, 0, undef);
    }
}

template <class Store>
void TableRead<Store>::field(char* buf, int rc) {
    const std::uint32_t fieldIndex = reader_->fieldIndex;
    const bool comment = reader_->inComment != 0;
    if (!comment) checkCutLine(rc);
    if (comment) {
        lastCode_ = 0;  // a directive may change what a lookup finds
        lastRecord_ = -1;
        fnRunDirective(buf);
    } else if (rowApplies_) {
        dataField(buf, fieldIndex);
    }
    if (C.listLevel != 0) {
        if (fieldIndex == 0) protPrint(1, "%5d: ", static_cast<int>(line()));
        protPrint(1, "%s%c", buf, static_cast<char>(rc == '\n' ? '\n' : reader_->separator));
    }
    if (rc == '\n') lineEnd(comment);
}

template <class Store>
void TableRead<Store>::checkCutLine(int rc) {
    const auto needed = static_cast<std::uint32_t>((yearColumn_ != FN_YEAR_NONE ? 1 : 0) + nDims_ + 1);
    if (!csvLineCut(*reader_, rc, needed)) return;
    reportReadFault(MSG_ERROR, name_, line(), reader_->currentLine(), csvCutReason(*reader_, needed));
    endRead();
}

template <class Store>
void TableRead<Store>::dataField(const char* cell, std::uint32_t fieldIndex) {
    if (fieldIndex == 0) {
        const bool conditions = *cell == '?' || (*cell > 0 && *cell <= ' ');
        if (conditions && !fnRowConditions(cell, &cell)) {
            rowApplies_ = false;
            return;
        }
        if (yearColumn_ != FN_YEAR_NONE) {
            yearCell(cell);
            return;
        }
    }
    const long k = static_cast<long>(fieldIndex) - rowHasYear_;
    if (k < nDims_) {
        indexCell(static_cast<int>(k), cell);
    } else if (k == nDims_) {
        valueCell(cell);
    } else if (extras_++ == 0) {
        extraLine_ = line();
    }
}

template <class Store>
void TableRead<Store>::yearCell(const char* cell) {
    const char* end = cell;
    bool trailing = false;
    if (!plainIndex(cell, &yFrom_, &yTo_, &yCount_)) {
        // In a year that must match, the read ends on it anyway.
        if (*skipSpace(cell) == 0 && (yearColumn_ != FN_YEAR_MATCH || id_ == FN_POPULATION_ID)) emptyKey(-1);
        const int warnings = messageCount(MSG_WARNING);
        end = fnParseIndex(cell, &yFrom_, &yTo_, &yCount_, *reader_);
        trailing = messageCount(MSG_WARNING) != warnings;
    }
    rowHasYear_ = 1;
    const bool hit = yFrom_ <= dataYear_ && dataYear_ <= yTo_;
    if (yearColumn_ == FN_YEAR_SECTIONS) {
        if (isStarAlone(end) || hit) sectionFound_ = true;
        else rowApplies_ = false;
        if (yFrom_ > yTo_ && !isStarAlone(end)) coversNothing(cell, yFrom_, yTo_);
    } else if (yearColumn_ == FN_YEAR_MATCH && !hit) {
        earlyEnd(trailing ? "wrongCheckNumber" : "fn_emptyLine");
    }
}

template <class Store>
void TableRead<Store>::indexCell(int k, const char* cell) {
    // The row's positions stand for codes under the cut unit of its area
    // cell, whatever its value cell sets.
    if (k == areaK_) rowCut_ = C.cutUnit;
    if (!plainIndex(cell, &from_[k], &to_[k], &count_[k]) && parsedLoneStar(k, cell)) {
        from_[k] = base_[k];
        to_[k] = static_cast<std::int64_t>(dims_[k]) - 1 + base_[k];
        if (k == areaK_ && to_[k] >= from_[k]) areaCode(static_cast<int>(to_[k] - base_[k]));
        return;
    }
    if (k == areaK_) areaCodes(k, cell);
    if (from_[k] > to_[k] || from_[k] == -1 || dims_[k] == -1) {
        // Only a parsed cell (no plain number) gets here with an empty range.
        if (from_[k] > to_[k]) coversNothing(cell, from_[k], to_[k]);
        return;
    }
    const std::int64_t hi = static_cast<std::int64_t>(dims_[k]) - 1 + base_[k];
    if (base_[k] <= from_[k] && to_[k] <= hi) return;
    const int column = (yearColumn_ != FN_YEAR_NONE ? 1 : 0) + 1 + k;
    if (!fnCheckRange(id_, column, base_[k], from_[k], to_[k], hi, names_[static_cast<std::size_t>(k) + 1])) {
        fnStructure(fnTable[id_].lastIndexFromZero, nDims_, dims_, yearColumn_, dataYear_, fnTable[id_].areaColumn);
        endRead();
    }
}

// Parses a key cell that is no plain number; true when it is "*" alone.
template <class Store>
bool TableRead<Store>::parsedLoneStar(int k, const char* cell) {
    if (*skipSpace(cell) == 0) emptyKey(k);
    return isStarAlone(fnParseIndex(cell, &from_[k], &to_[k], &count_[k], *reader_));
}

// An empty key cell (k: its index position, -1 the year) reads as index 0:
// a warning, an error in the start population.
template <class Store>
void TableRead<Store>::emptyKey(int k) {
    const int column = (yearColumn_ != FN_YEAR_NONE ? 1 : 0) + 1 + k;
    const char* name = k < 0 ? "Jahr" : names_[static_cast<std::size_t>(k) + 1];
    fnEmptyKey(*reader_, id_ == FN_POPULATION_ID, column, name);
}

template <class Store>
void TableRead<Store>::coversNothing(const char* cell, std::int64_t from, std::int64_t to) {
    fnCellFault(false, formatChecked("Zelle %s umfasst keinen Index (%lld..%lld): nichts gespeichert", readFaultCell(cell),
                                     static_cast<long long>(from), static_cast<long long>(to)));
}

template <class Store>
void TableRead<Store>::unknownArea(std::int64_t code) {
    fnRowMessage(true, id_, formatChecked("unbekanntes Gebietskennzeichen %lld", static_cast<long long>(code)).c_str());
    endRead();
}

template <class Store>
std::int64_t TableRead<Store>::areaCode(int position) {
    if (const auto code = areaCodeAt(position, rowCut_)) return *code;
    fnRowMessage(true, id_,
                 formatChecked("Position %d der Gebietsspalte ohne Gebietskennzeichen (%zu bekannt)", position + 1,
                               areaCodesHeld(rowCut_)).c_str());
    endRead();
}

template <class Store>
void TableRead<Store>::areaCodes(int k, const char* cell) {
    const std::int64_t from = from_[k], to = to_[k], count = count_[k];
    if (C.cutUnit > 1) fineAreaCodes(k, from, to, count, cell);
    else areaRange(k, from, to, count, cell);
}

// Longest range of fine area codes in one cell.
constexpr std::int64_t kMaxFineRange = std::int64_t{1} << 21;

// Use counts are held to the int range: they stay at INT_MAX once there.
// Adds the codes of from..to (from <= to) to a use count.
inline void addUses(int& uses, std::int64_t from, std::int64_t to) {
    const auto n = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) + 1;
    const auto room = static_cast<std::uint64_t>(INT_MAX - (uses < 0 ? 0 : uses));
    uses = n >= room ? INT_MAX : uses + static_cast<int>(n);
}
inline void addUse(int& uses) {
    if (uses < INT_MAX) ++uses;
}

// Codes of the reference table: the row covers every reference area whose
// position lies between the two end codes.
template <class Store>
void TableRead<Store>::areaRange(int k, std::int64_t from, std::int64_t to, std::int64_t count,
                                 const char* cell) {
    std::int64_t lowCode = 0;
    if (__builtin_mul_overflow(from, count, &lowCode)) fnBeyondRange(*reader_, cell);
    int a;
    if (lastRecord_ >= 0 && lowCode == lastCode_) {
        a = lastRecord_;
    } else {
        const std::optional<int> found = findGKZ(lowCode);
        if (!found) unknownArea(lowCode);
        a = *found;
        lastCode_ = lowCode;
        lastRecord_ = a;
        lastUse_ = &C.gkzBenutzt[lowCode];
    }
    if (from == to) {
        addUse(*lastUse_);
        from_[k] = to_[k] = a + 1;
        return;
    }
    if (from > to) return;  // the row stores nothing (indexCell says so)
    std::int64_t highCode = 0;
    if (__builtin_mul_overflow(to, count, &highCode)) fnBeyondRange(*reader_, cell);
    const std::optional<int> b = findGKZ(highCode);
    if (!b) unknownArea(highCode);
    // Uses: the codes r * count (from <= r <= to) that the reference table
    // holds, so the input never enlarges the map.
    for (int i = std::min(a, *b); i <= std::max(a, *b); ++i) {
        const std::int64_t code = C.reftypSaetze[static_cast<std::size_t>(i)].GKZ;
        if (count == 0) {
            if (code == 0) addUses(C.gkzBenutzt[0], from, to);
        } else if (code % count == 0 && code / count >= from && code / count <= to) {
            addUse(C.gkzBenutzt[code]);
        }
    }
    from_[k] = a + 1;
    to_[k] = *b + 1;
}

// Codes finer than the reference table: positions in the ascending list of
// codes met so far, which grows by the codes of this row.
template <class Store>
void TableRead<Store>::fineAreaCodes(int k, std::int64_t from, std::int64_t to, std::int64_t count,
                                     const char* cell) {
    if (from > to) return;  // the row stores nothing
    std::vector<std::int64_t>& list = C.gemGKZListe;
    const std::int64_t unit = C.cutUnit;
    if (count == 0) {
        // Every code of the range is 0: one position, used once per code.
        if (to > from) addUses(C.gkzBenutzt[0], from + 1, to);
        to = from;
    } else if (static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) >=
               static_cast<std::uint64_t>(kMaxFineRange)) {
        // Each code of the range becomes an entry of the list.
        fnRowMessage(true, id_, formatChecked("Intervall %lld .. %lld umfasst mehr als %lld Gebietskennzeichen",
                                              static_cast<long long>(from), static_cast<long long>(to),
                                              static_cast<long long>(kMaxFineRange)).c_str());
        endRead();
    }
    std::int64_t first = -1, last = -1;
    for (std::int64_t r = from; r <= to; ++r) {
        std::int64_t code = 0;
        if (__builtin_mul_overflow(r, count, &code)) fnBeyondRange(*reader_, cell);
        addUse(C.gkzBenutzt[code / unit]);
        std::int64_t pos;
        auto it = std::lower_bound(list.begin(), list.end(), code);
        if (it != list.end() && *it == code) {
            pos = it - list.begin();
        } else {
            if (!list.empty() && code < list.back()) {
                fnRowMessage(true, id_, formatChecked("Gebietskennzeichen %lld nicht aufsteigend",
                                                      static_cast<long long>(code)).c_str());
                endRead();
            }
            if (!findGKZ(code / unit)) {
                fnRowMessage(true, id_, formatChecked("Gebietskennzeichen %lld nicht als %lld in REFTYP",
                                                      static_cast<long long>(code),
                                                      static_cast<long long>(code / unit)).c_str());
                endRead();
            }
            list.push_back(code);
            pos = static_cast<std::int64_t>(list.size()) - 1;
        }
        if (first < 0) first = pos;
        last = pos;
        if (r == INT64_MAX) break;
    }
    from_[k] = first + 1;
    to_[k] = last + 1;
}

template <class Store>
void TableRead<Store>::earlyEnd(const char* key, const char* cell, const std::string& note) {
    // The page row shows the cell visibly; the read fault quotes it raw, as
    // it shows its whole reason visibly.
    const std::string raw = cell ? " in Zelle " + readFaultCell(cell) : "";
    fnRowMessage(false, id_, htmlEscape(std::string(DD::getKey(key)) + (cell ? " in Zelle \"" : "")).c_str(),
                 cell ? visibleExcerpt(cell) : "", htmlEscape(std::string(cell ? "\"" : "") + note).c_str());
    fnStructure(fnTable[id_].lastIndexFromZero, nDims_, dims_, yearColumn_, dataYear_, fnTable[id_].areaColumn,
                (DD::getKey(key) + raw + note).c_str());
    endRead();
}

template <class Store>
void TableRead<Store>::valueCell(const char* text) {
    // A plain number needs no compilation, unless the echo shows the code.
    plain_ = C.listLevel < 2 && plainNumber(text, decimal_, &plainValue_);
    if (!plain_) {
        // An empty value is a missing one (see lineEnd).
        valueBlank_ = *skipSpace(text) == 0;
        if (valueBlank_) return;
        if (fnHexNumber(text))
            fnCellFault(true, formatChecked("Wertzelle %s: keine Dezimalzahl", readFaultCell(text)));
        const char* rest = exprCompile(&parser_, text);
        if (*skipSpace(rest) != 0)
            earlyEnd("fn_long1", text, decimalHint(text, rest));
    }
    valueSeen_ = true;
    if (isIndexExpanded()) C.expandCopy = 1;

    const int column0 = (yearColumn_ != FN_YEAR_NONE ? 1 : 0) + 1;
    for (int i = 0; i < nDims_; ++i) {
        const std::int64_t lo = base_[i], hi = hi_[i];
        if (from_[i] == -1) {
            if (!fnCheckRandom(id_, column0 + i, lo, count_[i], hi, names_[static_cast<std::size_t>(i) + 1]))
                endRead();
            continue;
        }
        if (from_[i] > to_[i]) continue;
        if (from_[i] < lo || from_[i] > hi || to_[i] < lo || to_[i] > hi) {
            const std::string msg = formatChecked(
                "<br>Indexintervall %s %d %s:%lld..%lld nicht Teilmenge von %d..%d", htmlEscape(names_[0]), i + 1,
                htmlEscape(names_[static_cast<std::size_t>(i) + 1]), static_cast<long long>(from_[i]),
                static_cast<long long>(to_[i]), static_cast<int>(lo), static_cast<int>(std::min<std::int64_t>(hi, INT_MAX)));
            fnRowMessage(true, id_, msg.c_str());
            endRead();
        }
    }

    // Every index combination, position 0 outermost.
    std::int64_t idx[kMaxDims];
    for (int i = 0; i < kMaxDims; ++i) {
        if (from_[i] > to_[i] && from_[i] != -1) return;  // an empty range stores nothing
        idx[i] = from_[i];
    }
    int ratesOut = 0;
    // With a plain value the last index runs a row at a time.
    const int whole = plainRows() ? nDims_ - 1 : -1;
    for (;;) {
        if (whole < 0) {
            combination(idx, text, ratesOut);
        } else if (!plainRow(idx, whole)) {
            for (idx[whole] = from_[whole]; idx[whole] <= to_[whole]; ++idx[whole]) combination(idx, text, ratesOut);
        }
        int p = kMaxDims - 1;
        for (; p >= 0; --p) {
            if (p == whole) {
                idx[p] = from_[p];
                continue;
            }
            if (idx[p] < to_[p]) {
                ++idx[p];
                break;
            }
            idx[p] = from_[p];
        }
        if (p < 0) break;
    }
    if (ratesOut > 0)
        reportReadFault(MSG_WARNING, name_, line(), reader_->currentLine(),
                        formatChecked(DD::expand("%d @rk2inp_fmt1870;").c_str(), ratesOut));
}

template <class Store>
bool TableRead<Store>::plainRows() const {
    if constexpr (Store::kSparse) {
        return false;
    } else {
        if (sparse_ || nDims_ < 1 || !plain_ || !std::isfinite(plainValue_)) return false;
        if (fnCopyWanted() || fnExpandFile) return false;
        for (int i = 0; i < kMaxDims; ++i)
            if (from_[i] == -1) return false;
        // Rates outside their bound are reported cell by cell.
        return valueType_ != WT_RATE || (plainValue_ <= rateBound() && plainValue_ >= 0);
    }
}

template <class Store>
bool TableRead<Store>::plainRow(std::int64_t* idx, int last) {
    if constexpr (Store::kSparse) {
        return false;
    } else {
        idx[last] = from_[last];
        for (int i = 0; i < kMaxDims; ++i) {
            z_[i] = static_cast<int>(idx[i] - base_[i]);
            ctx_[i] = idx[i];
        }
        double* cell = &store_.cell(z_);
        const std::int64_t n = to_[last] - from_[last] + 1;
        // A cell read before is a duplicate, reported cell by cell.
        if (valueType_ != WT_UNKNOWN && C.checkUndef != 0)
            for (std::int64_t k = 0; k < n; ++k)
                if (cell[k] != kUndef) return false;
        const double v = plainValue_;
        std::fill_n(cell, n, v);
        valuesSinceEcho_ += static_cast<int>(n);
        storedAny_ = true;
        if (v != 0) {
            result_.count += n;
            for (std::int64_t k = 0; k < n; ++k) result_.sum += v;  // as cell by cell
            if (std::floor(v) != v) result_.nonInteger += n;
        }
        // As the last cell of the row leaves them.
        idx[last] = to_[last];
        z_[last] = static_cast<int>(idx[last] - base_[last]);
        ctx_[last] = idx[last];
        return true;
    }
}

template <class Store>
void TableRead<Store>::combination(const std::int64_t* idx, const char* text, int& ratesOut) {
    for (int i = 0; i < kMaxDims; ++i) {
        if (idx[i] == -1 && i < nDims_) {
            z_[i] = static_cast<int>(fnDrawIndex(count_[i]) - base_[i]);
            ctx_[i] = -1;
        } else {
            z_[i] = static_cast<int>(idx[i] - base_[i]);
            ctx_[i] = idx[i];
        }
    }
    double v = plainValue_;
    if (!plain_) v = exprRun(&parser_, ctx_, nDims_, yearColumn_ != FN_YEAR_NONE ? 1 : 0);

    if (fnCopyWanted()) {
        if (v != 0 || C.AusgabeNull != 0) writeCopy(v);
    } else if (fnExpandFile) {
        fnCloseCopy(fnExpandFile);
    }
    if (!std::isfinite(v)) {
        if (C.listLevel != 0) protLine(1, "</pre>");
        reportReadFault(MSG_ERROR, name_, line(), reader_->currentLine(),
                        formatChecked("Ausdruck %s liefert Wert \"%g\"", readFaultCell(text), v));
        endRead();
    }
    if (sparse_ && nDims_ == 5) orderCheck();

    double* cell = nullptr;
    if constexpr (!Store::kSparse) {
        cell = &store_.cell(z_);
        if (!sparse_ && valueType_ != WT_UNKNOWN && C.checkUndef != 0 && *cell != kUndef) duplicate(*cell, v, text);
    }
    if (valueType_ == WT_RATE) {
        const double bound = rateBound();
        if (v > bound || v < 0) {
            ++ratesOut;
            rateOutside(v, bound);
            if (v < 0) v = 0;
        }
    }
    if constexpr (!Store::kSparse) {
        if (!sparse_ || v != 0) *cell = v;
    } else {
        if (v != 0) store_.put(z_, v);
    }
    ++valuesSinceEcho_;
    storedAny_ = true;
    if (v != 0) {
        ++result_.count;
        result_.sum += v;
        if (std::floor(v) != v) ++result_.nonInteger;
    }
}

template <class Store>
void TableRead<Store>::writeCopy(double v) {
    if (!fnExpandFile) fnExpandFile = fnOpenInput(id_);
    if (!fnExpandFile) endRead();
    const char* sep = csvSeparator();
    std::string out;
    char num[64];
    if (yearColumn_ != FN_YEAR_NONE) {
        std::snprintf(num, sizeof num, "%d", dataYear_);
        out += num;
        out += sep;
    }
    for (int i = 0; i < nDims_; ++i) {
        const long long shown = i == areaK_ ? static_cast<long long>(areaCode(z_[i])) : static_cast<long long>(written(i));
        std::snprintf(num, sizeof num, "%lld", shown);
        out += num;
        out += sep;
    }
    std::snprintf(num, sizeof num, "%.15g\n", v);
    out += num;
    std::fputs(out.c_str(), fnExpandFile);
}

template <class Store>
void TableRead<Store>::orderCheck() {
    bool greater = false;
    for (int i = 0; i < kMaxDims; ++i) {
        if (z_[i] != prevZ_[i]) {
            greater = z_[i] > prevZ_[i];
            break;
        }
    }
    if (!greater) {
        message(2, "Indices nicht aufsteigend:");
        if (protLevel(1)) {
            std::string prev, cur;
            for (int i = 0; i < nDims_; ++i) {
                prev += formatChecked(" %lld", static_cast<long long>(prevZ_[i] + base_[i]));
                cur += formatChecked(" %lld", static_cast<long long>(written(i)));
            }
            protLine(1, "%zu: %s", line() - 1, prev);
            protLine(1, "%zu: %s", line(), cur);
        }
    }
    std::copy(z_, z_ + kMaxDims, prevZ_);
}

template <class Store>
void TableRead<Store>::duplicate(double old, double v, const char* text) {
    ++duplicates_;
    if (protLevel(2))
        protLine(1, "in @file; %s: @row; %zu: %s @fn_doubleIndex;: %g @fn_overwritten; %g", name_, line(), text, old,
                 v);
    if (protLevel(1) && duplicates_ <= kListedCells) {
        std::string cells;
        for (int i = 0; i < nDims_; ++i) cells += formatChecked(" %lld", static_cast<long long>(written(i)));
        protLine(1, "@fn_doubleIndex;%s", cells);
    }
}

template <class Store>
void TableRead<Store>::rateOutside(double v, double bound) {
    protPrint(-1, "%s(%s:%d", names_[0], names_[1], static_cast<int>(written(0)));
    for (int i = 1; i < nDims_; ++i)
        protPrint(-1, ", %s:%d", names_[static_cast<std::size_t>(i) + 1], static_cast<int>(written(i)));
    protLine(-1, ") = %g @outside; [0..%.0f]", v, bound);
}

template <class Store>
void TableRead<Store>::lineEnd(bool comment) {
    if (protLevel(1) && C.listLevel >= 2 && valuesSinceEcho_ != 0 && isIndexExpanded()) {
        protPrint(1, "&gt;      ");
        if (yearColumn_ == FN_YEAR_MATCH || yearColumn_ == FN_YEAR_SECTIONS)
            protPrint(1, "%d..%d*%d;", static_cast<int>(yFrom_), static_cast<int>(yTo_), static_cast<int>(yCount_));
        for (int i = 0; i < nDims_; ++i)
            protPrint(1, "%d..%d*%d;", static_cast<int>(from_[i]), static_cast<int>(to_[i]),
                      static_cast<int>(count_[i]));
        exprDump(&parser_);
        protPrint(1, " (*%d)\n", valuesSinceEcho_);
        valuesSinceEcho_ = 0;
    }
    // A row that ends before its value cell stores nothing; say so. The
    // start population is read whole or not at all.
    if (!comment && rowApplies_ && !valueSeen_) {
        const auto columns = static_cast<unsigned>((yearColumn_ != FN_YEAR_NONE ? 1 : 0) + nDims_ + 1);
        if (id_ == FN_POPULATION_ID) {
            if (valueBlank_) fnEmptyValue(*reader_, true, static_cast<int>(columns));
            reportReadFault(MSG_ERROR, name_, line(), reader_->currentLine(),
                            formatChecked("Zeile ohne Wertzelle (%u von %u Spalten)", reader_->fieldIndex + 1, columns));
            endRead();
        }
        fnRowMessage(false, id_, "Zeile ohne Wertzelle: nichts gespeichert");
        valueBlank_ = false;
    }
    valueSeen_ = false;
    rowApplies_ = true;
}

template <class Store>
void TableRead<Store>::endOfFile(int rc, const char* buf) {
    if (extras_ > 0 && C.checkTrailingDelimiter != 0)
        message(1, "Datei %s enthält ab Zeile %zd %d endende Strichpunkte", name_,
                static_cast<std::ptrdiff_t>(extraLine_), extras_);
    if (rc != CsvReader::kEof) {
        fnRowMessage(true, id_, "", visibleExcerpt(buf, 0), htmlEscape(std::string(": ") + reader_->errorText(rc)).c_str());
        endRead();
    }
    if (C.listLevel != 0) protPrint(1, "</pre>");
    clearUserVariables();
    exprClearStrings();
    const bool noRow = reader_->dataLines == 0;
    // An optional table without a data row reads as if it were absent.
    if (yearColumn_ == FN_YEAR_SECTIONS && !sectionFound_ && !(noRow && optionalTables > 0)) {
        const std::string f = DD::expand("@fn_missingSection;", 64);
        char text[256];
        copyCut(text, sizeof text, formatChecked(f.c_str(), name_, dataYear_));
        fnRowMessage(true, id_, htmlEscape(text).c_str());
        endRead();
    }
    std::fclose(fp_);
    fp_ = nullptr;
    fnCloseCopy(fnExpandFile);
    if (result_.count == 0) protLine(1, "%s %s", name_, DD::getKey("fn_empty"));
    if (noRow) withoutDataRow();
    finalPass();
    if (duplicates_ > 0) {
        if (duplicates_ > kListedCells) protLine(1, "...");
        message(2, "%s: %d @fn_doubleValue;", name_, duplicates_);
    }
    finished_ = true;
}

// A table without a data row (empty, or comment lines only) holds no value:
// every cell is 0, or keeps its default where values are of unknown kind.
// A warning, unless the table allows undefined cells ("check_undef(0)") or
// is optional, its emptiness as good as its absence; one per file and run,
// however many periods read the file.
template <class Store>
void TableRead<Store>::withoutDataRow() const {
    if (C.checkUndef == 0 || optionalTables > 0) return;
    if (!firstReport(std::string("fn_noValue ") + name_)) return;
    if (valueType_ == WT_UNKNOWN) message(MSG_WARNING, "%s @fn_noValueKept; (@fillDeg; 0%%)", name_);
    else message(MSG_WARNING, "%s @fn_noValue; (@fillDeg; 0%%)", name_);
}

template <class Store>
void TableRead<Store>::finalPass() {
    if constexpr (!Store::kSparse) {
        if (sparse_ || valueType_ == WT_UNKNOWN) return;
        const bool silent = id_ == FN_FERTILITY_ID;
        const bool list = protLevel(1) && C.checkUndef != 0 && storedAny_;
        long long missing = 0;
        int z[kMaxDims] = {};
        auto zero = [&](double& d, const int* zi) {
            if (d != kUndef) return;
            d = 0;
            if (silent) return;
            if (++missing <= kListedCells && list) {
                std::string cells;
                for (int i = 0; i < nDims_; ++i)
                    cells += formatChecked(" %lld", static_cast<long long>(zi[i] + base_[i]));
                protLine(1, "@fn_missingIndex;%s", cells);
            }
        };
        // Cell by cell only while cells are still to be listed; a row never
        // reached is undefined in every cell.
        std::size_t r = 0;
        auto zeroRow = [&](double* row, int n, int* zi, int level) {
            if (!marked(r++)) {
                if (silent || !list || missing >= kListedCells) {
                    std::fill_n(row, n, 0.0);
                    if (!silent) missing += n;
                    return;
                }
                std::fill_n(row, n, kUndef);
            }
            if (silent) {
                zeroUndefined(row, n);
                return;
            }
            if (!list || missing >= kListedCells) {
                missing += zeroUndefined(row, n);
                return;
            }
            for (int x = 0; x < n; ++x) {
                if (level >= 0) zi[level] = x;
                zero(row[x], zi);
            }
        };
        visitRows(*store_.data, dims_, z, 0, zeroRow);
        undefPrepared_ = false;
        if (missing > 0 && storedAny_ && C.checkUndef != 0) {
            if (missing > kListedCells) protLine(1, "...");
            double cells = 1;
            for (int i = 0; i < nDims_; ++i) cells *= dims_[i];
            const double fill = (1 - static_cast<double>(missing) / cells) * 100;
            message(1, "%s: %d @fn_zeros; (@fillDeg; %.2f%%)", name_, static_cast<int>(missing), fill);
        }
    }
}

template <class Store>
FnReadResult* readWith(FnReadResult* result, int id, Store store, bool sparse, int nDims, const int dims[5],
                       std::vector<const char*>& names, int valueType) {
    TableRead<Store> read(id, store, sparse, nDims, dims, names, valueType);
    *result = read.run();
    return result;
}

}  // namespace

FnReadResult* fnReadTable(FnReadResult* result, int id, double* target, bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, DenseStore<double, 0>{target}, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec1* target, bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, DenseStore<Vec1, 1>{target}, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec2* target, bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, DenseStore<Vec2, 2>{target}, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec3* target, bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, DenseStore<Vec3, 3>{target}, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec4* target, bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, DenseStore<Vec4, 4>{target}, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, Vec5* target, bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, DenseStore<Vec5, 5>{target}, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, FnSparseEntry** head, bool sparse, int nDims,
                          const int dims[5], std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, ListStore{head}, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, NXXF4* target, bool sparse, int nDims, const int dims[5],
                          std::vector<const char*> columnNames, int valueType) {
    SumStore store{denseOf(*target), sparseOf(*target)};
    if (!store.dense && !store.map) {
        message(3, "fnReadTable: %s: array without storage", columnNames.empty() ? "?" : columnNames[0]);
        endRead();
    }
    return readWith(result, id, store, sparse, nDims, dims, columnNames, valueType);
}
FnReadResult* fnReadTable(FnReadResult* result, int id, std::vector<FnSparse5Entry>* target, bool sparse,
                          int nDims, const int dims[5], std::vector<const char*> columnNames, int valueType) {
    return readWith(result, id, Sparse5Store{target}, sparse, nDims, dims, columnNames, valueType);
}

FnOptionalTable::FnOptionalTable() { ++optionalTables; }
FnOptionalTable::~FnOptionalTable() { --optionalTables; }

void fnFreeList4(FnSparseEntry* head) {
    while (head) {
        FnSparseEntry* next = head->next;
        delete head;
        head = next;
    }
}
