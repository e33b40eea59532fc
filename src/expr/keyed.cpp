// Keyed tables as array values (read, at, checksum) and the print built-in.
#include "expr/keyed.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/appini.h"
#include "base/os.h"
#include "base/visible.h"
#include "expr/builtins_data.h"
#include "expr/exprmsg.h"
#include "expr/machine.h"
#include "model/modell.h"
#include "model/options.h"
#include "base/numfmt.h"
#include "report/csv.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Loads tables of integer keys and one number into nested maps, looks elements up, checks group
// sums and writes values to the protocol. A built-in here first pops its argument count, then its
// arguments from last to first, and leaves its result, if it has one, on the value stack. Creation
// and traversal of the nested maps go through shared helpers that branch on a type code, so that
// code must match the object behind the untyped pointer. An array under construction belongs to a
// holder and, once pushed, to the run's list of new arrays.
constexpr int KEYS_MAX = 5;

// Map key of a signed key: widened with its sign, so negative keys sort last.
std::uint64_t mapKey(std::int64_t k) { return static_cast<std::uint64_t>(k); }
long long signedKey(std::uint64_t k) { return static_cast<long long>(k); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Owns an array value until it is handed out.
struct ArrayHolder {
    std::uint16_t type = 0;
    void* arr = nullptr;
    ~ArrayHolder() {
        if (arr) exprReleaseArray(type, arr);
    }
    void* release() {
        void* a = arr;
        arr = nullptr;
        return a;
    }
};

void* newArray(std::uint16_t type) {
    // ARR4 is the default, so NUM must not get here; first() makes sure of that and lets no deeper
    // type through.
    switch (type) {
        case ARR1: return new StkArray1;
        case ARR2: return new StkArray2;
        case ARR3: return new StkArray3;
        default: return new StkArray4;
    }
}

// Stores v under the keys (as many as the type has levels); a value stored
// there before is replaced.
void storeElement(std::uint16_t type, void* arr, const std::uint64_t* k, double v) {
    // operator[] creates missing inner maps on the way, so k must hold one key for each level of
    // the type.
    switch (type) {
        case ARR1: (*static_cast<StkArray1*>(arr))[k[0]] = v; break;
        case ARR2: (*static_cast<StkArray2*>(arr))[k[0]][k[1]] = v; break;
        case ARR3: (*static_cast<StkArray3*>(arr))[k[0]][k[1]][k[2]] = v; break;
        default: (*static_cast<StkArray4*>(arr))[k[0]][k[1]][k[2]][k[3]] = v; break;
    }
}

// f(keys, depth, value) for every element below one level, keys k[0..level-1]
// already set.
template <class F>
void visitElements(const StkArray1& a, std::uint64_t* k, int level, F& f) {
    // Ends the recursion, as the innermost level holds numbers. k is one buffer that later
    // elements overwrite, so f has to copy keys that it wants to keep.
    for (const auto& [key, v] : a) {
        k[level] = key;
        f(static_cast<const std::uint64_t*>(k), level + 1, v);
    }
}
template <class M, class F>
void visitElements(const M& a, std::uint64_t* k, int level, F& f) {
    // Writes this level's key before it descends; for element 4 under key 3 of an ARR2, f sees k =
    // {3, 4} and a count of 2.
    for (const auto& [key, inner] : a) {
        k[level] = key;
        visitElements(inner, k, level + 1, f);
    }
}

// Calls f(keys, count, value) for every element in key order; ARR5 and
// other types have no elements.
template <class F>
void forEachElement(std::uint16_t type, const void* arr, F f) {
    std::uint64_t k[4];
    switch (type) {
        case ARR1: visitElements(*static_cast<const StkArray1*>(arr), k, 0, f); break;
        case ARR2: visitElements(*static_cast<const StkArray2*>(arr), k, 0, f); break;
        case ARR3: visitElements(*static_cast<const StkArray3*>(arr), k, 0, f); break;
        case ARR4: visitElements(*static_cast<const StkArray4*>(arr), k, 0, f); break;
        default: break;
    }
}

// The element under keys k[0..] of one level of an array value, or null.
const double* findIn(const StkArray1& a, const std::uint64_t* k) {
    auto it = a.find(k[0]);
    return it == a.end() ? nullptr : &it->second;
}
template <class M>
const double* findIn(const M& a, const std::uint64_t* k) {
    // Each level uses up one key: for {3, 4} in an ARR2 the outer map is searched for 3 and the
    // map found there for 4; a miss at either level gives null.
    auto it = a.find(k[0]);
    return it == a.end() ? nullptr : findIn(it->second, k + 1);
}

// The element under keys k[0..n-1] of an array with n levels (ARR1 .. ARR4),
// or null.
const double* findElement(std::uint16_t type, const void* arr, const std::uint64_t* k) {
    switch (type) {
        case ARR1: return findIn(*static_cast<const StkArray1*>(arr), k);
        case ARR2: return findIn(*static_cast<const StkArray2*>(arr), k);
        case ARR3: return findIn(*static_cast<const StkArray3*>(arr), k);
        case ARR4: return findIn(*static_cast<const StkArray4*>(arr), k);
        default: return nullptr;
    }
}

// Reads one keyed table; see readKeyedCsv.
class KeyedReader {
public:
    // path and reader are held by reference and name by pointer, so they must outlive this object;
    // d is the number of leading keys to match.
    KeyedReader(const char* name, const std::string& path, std::size_t d, CsvReader& reader)
        : name_(name), path_(path), d_(d), reader_(reader) {}

    void line(std::vector<std::string>& fields, std::size_t lineNo) {
        // The first data line fixes the column count and the result type for the whole file; the
        // checks below need n_ to be set.
        if (n_ == 0) first(fields.size(), lineNo);
        const std::size_t f = fields.size();
        // A last line without its line end that ends before its value, or in it empty.
        if (csvLineCut(reader_, '\n', static_cast<std::uint32_t>(n_)))
            exprFail("%zu: %s: read(%s): file %s:<br>%zu: %s<br>%s", visibleText(name_), visibleText(path_), lineNo,
                     visibleText(reader_.joinLine(fields)), csvCutReason(reader_, static_cast<std::uint32_t>(n_)));
        // Too few columns end the read, while surplus ones give a level-2 message and are cut off:
        // with n_ = 3, a row of 4 loses its last field and the third is the value.
        if (f != static_cast<std::size_t>(n_)) {
            const std::string joined = reader_.joinLine(fields);
            const char* fmt = "%zu: %s: read(%s): file %s:<br>%zu: %s<br>%zu != %d columns";
            if (f < static_cast<std::size_t>(n_))
                exprFail(fmt, visibleText(name_), visibleText(path_), lineNo, visibleText(joined), f, n_);
            exprWarn(2, fmt, visibleText(name_), visibleText(path_), lineNo, visibleText(joined), f, n_);
            fields.resize(n_);
        }
        std::int64_t keys[KEYS_MAX] = {};
        for (int i = 0; i + 1 < n_; ++i) {
            const char* s = fields[i].c_str();
            char* end = nullptr;
            errno = 0;
            const long long k = std::strtoll(s, &end, 10);
            // Rejects an empty field, trailing characters as in '12x', and numbers out of range,
            // which strtoll would otherwise clamp to its limits.
            if (end == s || *end != '\0' || errno == ERANGE)
                exprFail("%zu: %s: read(%s): %s:<br>%zu: %s<br>'%s' not a integer (%s)", visibleText(name_),
                         visibleText(path_), lineNo, visibleText(reader_.joinLine(fields)), visibleInQuotes(s, '\''),
                         visibleText(end));
            keys[i] = k;
        }
        const char* s = fields[n_ - 1].c_str();
        char* end = nullptr;
        const double v = std::strtod(s, &end);
        if (end == s || *end != '\0')
            exprFail("%zu: %s: read(%s): %s:<br>%zu: %s<br>'%s' not a number (%s)", visibleText(name_),
                     visibleText(path_), lineNo, visibleText(reader_.joinLine(fields)), visibleInQuotes(s, '\''),
                     visibleText(end));
        // Compared only after the whole row has parsed, so a malformed row is an error even if the
        // selection would pass it over.
        for (std::size_t i = 0; i < d_; ++i)
            if (keys[i] != selection_[i]) return;
        if (type_ == NUM) {
            value_ = v;
        } else {
            std::uint64_t k[KEYS_MAX];
            // The selected keys are left out of the index: with n_ = 4 and d_ = 1, keys[1] and
            // keys[2] become k[0] and k[1] of an ARR2.
            for (int i = static_cast<int>(d_); i + 1 < n_; ++i) k[i - d_] = mapKey(keys[i]);
            storeElement(type_, holder_.arr, k, v);
        }
        // Counts replaced values too: two rows for one key with 5 and 7 leave 7 in the array and
        // add 12 here.
        sum_ += v;
    }

    // Must be called before the first line and with d_ entries, since line() indexes the selection
    // up to d_.
    void setSelection(const std::vector<std::int64_t>& s) { selection_ = s; }
    bool started() const { return n_ != 0; }
    double sum() const { return sum_; }

    // Call it once, after the last line, as the array moves to the caller. If no row matched, the
    // result is 0 or an empty array.
    void result(StkPayload* value, std::uint16_t* type) {
        *type = type_;
        if (type_ == NUM)
            value->num = value_;
        else
            value->arr = holder_.release();
    }

private:
    void first(std::size_t f, std::size_t lineNo) {
        const int n = static_cast<int>(f);
        if (n > KEYS_MAX + 1)
            exprFail("%zu: %s: read(%s): file %s: %zu: %d fields out of range 2..6", visibleText(name_),
                     visibleText(path_), lineNo, n);
        // Columns left after the selection, the value included: 1 means a plain number, 2 an ARR1,
        // 5 an ARR4. The lower limit also keeps the selection from reaching into the value column.
        const int e = n - static_cast<int>(d_);
        if (e < 1 || e > 5)
            exprFail("%zu: %s: read(%s): file %s: %zu: %d columns - %zu keys not supported", visibleText(name_),
                     visibleText(path_), lineNo, n, d_);
        n_ = n;
        type_ = static_cast<std::uint16_t>(256 + e);
        if (type_ != NUM) {
            holder_.type = type_;
            holder_.arr = newArray(type_);
        }
    }

    const char* name_;
    const std::string& path_;
    std::size_t d_;
    CsvReader& reader_;
    std::vector<std::int64_t> selection_;
    int n_ = 0;
    std::uint16_t type_ = NUM;
    double value_ = 0;
    double sum_ = 0;
    ArrayHolder holder_;
};

// The rows of an array value in the text layout: the keys of all but the
// last level in brackets, then the values under them. An ARR1 is one line,
// also when it is empty.
void printArrayText(std::FILE* page, std::uint16_t type, const void* arr) {
    // Needed besides prev, whose zeros would match a first row with leading keys of 0, and that
    // row would lose its bracket.
    bool open = false;
    std::uint64_t prev[4] = {};
    forEachElement(type, arr, [&](const std::uint64_t* k, int n, double v) {
        const int lead = n - 1;
        // A change in the leading keys starts a new row, which relies on key order: an ARR2 with
        // 0.5 and 0.25 under key 1 and 1 under key 2 prints "[1] 0.5 0.25" and then "[2] 1".
        if (lead > 0 && (!open || !std::equal(k, k + lead, prev))) {
            if (open) std::fputs("\n", page);
            std::fputs("[", page);
            for (int i = 0; i < lead; ++i) std::fprintf(page, i ? " %lld" : "%lld", signedKey(k[i]));
            std::fputs("]", page);
            std::copy(k, k + lead, prev);
        }
        open = true;
        std::fprintf(page, " %.15g", v);
    });
    if (open || type == ARR1) std::fputs("\n", page);
}

void printArray(const StkValue& v, const std::string& title) {
    std::FILE* page = printTabOpen(title.c_str());
    if (!page) return;
    if (C.MATRIX_AUSGABEFORMAT == 2) {
        printArrayText(page, v.type, v.payload.arr);
    } else {
        forEachElement(v.type, v.payload.arr, [&](const std::uint64_t* k, int n, double x) {
            protTr(page, false);
            for (int i = 0; i < n; ++i) protTh(page, "", true, "%lld", signedKey(k[i]));
            protZelle(page, 4, false, x, false);
            protTrEnd(page);
        });
    }
    protTabClose(page);
}

}  // namespace

double readKeyedCsv(const char* name, StkPayload* value, std::uint16_t* type,
                    const std::vector<std::int64_t>& selection) {
    if (!isPlainDataName(name))
        exprFail("%zu: %s: read(%s): the file must lie in the data directory", visibleText(name));
    const std::string path = C.datenVerzeichnis + name + ".csv";
    // Read again at every run of the expression: a FIFO's bytes are kept.
    std::unique_ptr<std::FILE, FileCloser> f(os::openInput(path));
    if (!f) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        exprFail("%zu: %s: read(%s): open %s: %s\n", visibleText(name), visibleText(path), os::inputErrorText(err));
    }
    CsvReader reader(f.get(), csvSeparator());
    reader.longComments = true;
    KeyedReader table(name, path, selection.size(), reader);
    table.setSelection(selection);
    char buf[1024];
    std::vector<std::string> fields;
    int r;
    while ((r = reader.nextLine(fields, buf, sizeof buf)) >= 0)
        if (!reader.inComment) table.line(fields, static_cast<std::size_t>(reader.lineNumber()));
    // Any negative result ends the loop, so the end of the file has to be told apart from a read
    // error here.
    if (r != CsvReader::kEof)
        exprFail("%zu: %s: read(%s): file %s: %zu: '%s': %s", visibleText(name), visibleText(path),
                 static_cast<std::size_t>(reader.lineNumber()), visibleInQuotes(buf, '\''), reader.errorText(r));
    // Without this check an empty or comment-only file would pass as the number 0.
    if (!table.started())
        exprFail("%zu: %s: read(%s): file %s holds no data line", visibleText(name), visibleText(path));
    table.result(value, type);
    return table.sum();
}

std::FILE* printTabOpen(const char* title) {
    std::FILE* prot = getProtFile();
    if (!prot) return nullptr;
    std::FILE* page = protTabOpen(prot, "print", title, WT_UNKNOWN, 0);
    if (page) protTabKopf(page, WT_UNKNOWN, "print", title, 0, 0, "", 0);
    return page;
}

void StkRead() {
    const int count = popArgCount("read", 1, 5);
    // Arguments lie on the stack in written order, so the last key is popped first and the name
    // last; for a name with the keys 3 and 4, count is 3 and selection becomes {3, 4}.
    std::vector<std::int64_t> selection(count - 1);
    for (int i = count - 2; i >= 0; --i) selection[i] = truncInt64(pop());
    const char* name = popAny(STR).str;
    StkValue v;
    const double sum = readKeyedCsv(name, &v.payload, &v.type, selection);
    // A new array is registered for release at the end of the run unless a variable takes it; a
    // number needs no owner.
    if (isArrayType(v.type)) pushNewArray(v);
    else pushValue(v);
    protLine(1, "@reading; <a href=\"../../%s.csv\">%s.csv</a>, @sum;: %.15g", name, name, sum);
}

void StkAt() {
    const int c = popArgCount("at", 2, 6);
    const int k = c - 1;
    std::int64_t keys[KEYS_MAX] = {};
    for (int i = k - 1; i >= 0; --i) keys[i] = truncInt64(pop());
    const StkValue a = popTop();
    // The array types follow NUM in order, so the difference is the number of levels: 0 for NUM, 2
    // for ARR2.
    const int m = static_cast<int>(a.type) - static_cast<int>(NUM);
    if (m != k) exprFail("%zu: %s: %d indices for %d dimensional array", k, m);
    // An ARR5 with five keys passes the check above, but findElement has no case for it and would
    // make it look like a missing key.
    if (k == 5) exprFail("%zu: %s: %.0f too many parameters to at", static_cast<double>(c));
    std::uint64_t mk[KEYS_MAX] = {};
    for (int i = 0; i < k; ++i) mk[i] = mapKey(keys[i]);
    const double* x = findElement(a.type, a.payload.arr, mk);
    if (!x) {
        switch (k) {
            case 1: exprFail("%zu: %s: missing key %d in reference file", keys[0]);
            case 2: exprFail("%zu: %s: missing key %d %d in reference file", keys[0], keys[1]);
            case 3:
                exprFail("%zu: %s: missing key %d %d %d in reference file", keys[0], keys[1], keys[2]);
            default:
                exprFail("%zu: %s: missing key %d %d %d %d in reference file", keys[0], keys[1], keys[2],
                         keys[3]);
        }
    }
    pushNum(*x);
}

void StkChecksum() {
    const int count = popArgCount("checksum", 1, 256);
    const int j = count - 1;
    std::vector<int> columns(j);
    for (int i = j - 1; i >= 0; --i) columns[i] = truncToInt(pop());
    const StkValue a = popTop();
    // With no columns nothing is summed; the protocol line at the end is still written, as it is
    // after a rejected column.
    bool check = j > 0;
    if (j > 4) {
        exprReport(2, "%zu colums not supported", static_cast<std::size_t>(j));
        check = false;
    }
    for (int i = 0; check && i < j; ++i)
        if (columns[i] < 1 || columns[i] > KEYS_MAX) {
            exprReport(2, "checksum: column %d outside 1 .. %d", columns[i], KEYS_MAX);
            check = false;
        }
    if (check) {
        using Group = std::array<std::uint64_t, 4>;
        // Elements that agree in the chosen columns share one sum: column 1 of an ARR2 adds up the
        // values under each first key.
        std::map<Group, double> sums;
        forEachElement(a.type, a.payload.arr, [&](const std::uint64_t* k, int n, double v) {
            Group g{};
            for (int i = 0; i < j; ++i) {
                const int col = columns[i] - 1;
                g[i] = col < n ? k[col] : 0;  // a key beyond the array's reads 0
            }
            sums[g] += v;
        });
        const double tol = C.SUMTOL;
        for (const auto& [g, s] : sums) {
            // Both limits count as inside: a tolerance of 0.01 accepts 0.99 to 1.01. A NaN sum
            // fails the comparisons and is therefore reported.
            if (s >= 1 - tol && s <= 1 + tol) continue;
            std::string keys;
            for (int i = 0; i < j; ++i) {
                if (i) keys += ' ';
                keys += std::to_string(signedKey(g[i]));
            }
            exprReport(2, "checksum %s %.15g outside range[1-%.15g .. 1+%.15g]", keys, s, tol, tol);
        }
    }
    protPrint(1, "checksum");
    for (int c : columns) protPrint(1, " %d", c);
    protLine(1, "");
}

void StkPrint() {
    const int n = popArgCount("print", 0, 256);
    std::vector<StkValue> args(n);
    for (int i = n - 1; i >= 0; --i) args[i] = popTop();
    std::string title;
    for (int i = 0; i < n; ++i) {
        const StkValue& v = args[i];
        switch (v.type) {
            case STR:
            case VAR:
                // A text directly before an array becomes its title instead of output, and stays
                // the title of later arrays until another one replaces it.
                if (i + 1 < n && isArrayType(args[i + 1].type))
                    title = v.payload.str;
                else
                    protRaw("%s ", v.payload.str);
                break;
            case NUM:
                protRaw("%.15g ", v.payload.num);
                break;
            case ARR1:
            case ARR2:
            case ARR3:
            case ARR4:
                printArray(v, title);
                break;
            default:
                protRaw("(unknown %d)", static_cast<int>(v.type));
                break;
        }
    }
}
