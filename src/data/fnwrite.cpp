// Writers of the kernel's result tables and flow records; every write checked.
#include "data/fnwrite.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/message.h"

// Writes the kernel's result tables as text lines of year, index columns and value. The fnWrite
// functions bring their source to a common form of five right-aligned extents and pass it to
// fnWriteTable, while sparse arrays and flow records have their own loops. Each path prepares its
// column texts, opens a TableFile, builds the lines in a CellLine and closes the file explicitly,
// which also adds the line count to the file table. Checks of source and area range come before
// the opening, so a rejected table leaves its file untouched. Rounding, zero handling and number
// format come from the shared state C.
TableFile::TableFile(int id) : id_(id) {
    char name[FN_NAME_SIZE];
    name[0] = '\0';
    // Success without a stream counts as a failure too, so that isOpen is the one test callers
    // need.
    if (fnOpen(&fp_, id, name, sizeof name) != 0 || !fp_) {
        fp_ = nullptr;
        return;
    }
    // Uses the name that fnOpen filled in; the path serves to name the file in errors.
    path_ = C.datenVerzeichnis + C.version + "/" + name;
}

// CellLine passes the value after the factor was applied, so an overflow in that product is
// noticed as well.
void checkFiniteValue(const std::string& file, double x) {
    if (!std::isfinite(x)) message(MSG_ERROR, "%s: Wert %g ist keine endliche Zahl", visibleText(file), x);
}

// Lines of a file closed here are not added to the file table; that happens in close alone.
TableFile::~TableFile() {
    if (fp_) std::fclose(fp_);  // only after an exception
}

// The line must bring its own line end, and the file must be open. A write that throws is not
// counted.
void TableFile::put(const std::string& line) {
    csvPuts(line.c_str(), fp_, path_.c_str());
    ++lines_;
}

void TableFile::close() {
    if (!fp_) return;
    std::FILE* f = fp_;
    // Cleared before csvClose, so that the destructor does not close the stream a second time if
    // csvClose throws. It also makes a second close do nothing.
    fp_ = nullptr;
    fnAddLines(id_, lines_);
    csvClose(f, path_.c_str());
}

namespace {

constexpr std::size_t kLineSize = 1024;


// Texts of one index column by index, with the fallback for indices beyond.
class Column {
public:
    Column() = default;
    // Index i is shown as i + base, so base 1 turns 0, 1, 2 into 1, 2, 3. The texts are formatted
    // once here, not again for every cell.
    Column(std::string fmt, int count, int base) : fmt_(std::move(fmt)), base_(base) {
        text_.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (int i = 0; i < count; ++i) text_.push_back(formatChecked(fmt_.c_str(), i + base_));
    }
    // The base stays 0, so an index beyond the texts would be printed as a bare index, not as a
    // code; callers check the range first.
    static Column codes(std::string fmt, int count, std::int64_t (*code)(int)) {
        Column c;
        c.fmt_ = std::move(fmt);
        for (int i = 0; i < count; ++i) c.text_.push_back(formatChecked(c.fmt_.c_str(), code(i)));
        return c;
    }
    // The count must not exceed C.raCodes, which is read without a check; indexColumns makes sure
    // of it.
    static Column regions(std::string fmt, int count) {
        Column c;
        c.fmt_ = std::move(fmt);
        for (int i = 0; i < count; ++i)
            c.text_.push_back(formatChecked(c.fmt_.c_str(), C.raCodes[static_cast<std::size_t>(i)]));
        return c;
    }
    void append(std::string& line, int i) {
        // A negative index or one past the prepared texts is formatted on the spot: with 18 texts
        // and base 1, index 20 gives 21.
        if (i >= 0 && static_cast<std::size_t>(i) < text_.size()) line += text_[static_cast<std::size_t>(i)];
        else line += formatChecked(fmt_.c_str(), i + base_);
    }

private:
    std::string fmt_;
    int base_ = 0;
    std::vector<std::string> text_;
};

// One line per cell: the year, the index columns, the value; every field but
// the value followed by the separator.
class CellLine {
public:
    explicit CellLine(const std::string& year)
        : prefix_(year + csvSeparator()), sep_(csvSeparator()), fmt_(curried_gcvt(C.floatFormatSetting)) {
        line_.reserve(kLineSize);
    }
    // Assigning the prefix drops the previous cell's text while the string's buffer is reused.
    CellLine& start() {
        line_ = prefix_;
        return *this;
    }
    CellLine& index(Column& c, int i) {
        c.append(line_, i);
        line_ += sep_;
        return *this;
    }
    void value(TableFile& out, double x) {
        checkFiniteValue(out.path(), x);
        char buf[kLineSize];
        const int n = fmt_(buf, sizeof buf, x);
        // The length is capped at the buffer size less the terminator, so a larger reported length
        // cannot read past buf.
        if (n > 0) line_.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
        line_ += '\n';
        out.put(line_);
    }

private:
    const std::string prefix_, sep_;
    const NumberFormatter fmt_;
    std::string line_;
};

// The number of valid area indices, taken from the list that applies to the current cutUnit.
std::size_t areaCount() { return C.cutUnit > 1 ? C.gemGKZListe.size() : C.reftypSaetze.size(); }

std::int64_t areaCode(int i) { return gemGKZ(i); }

// Number of vector levels of a source (0 for a single value).
template <class T>
struct Depth {
    static constexpr int value = 0;
};
template <class T>
struct Depth<std::vector<T>> {
    // Adds one per vector level: a vector of vectors of double gives 1 + 1 + 0 = 2.
    static constexpr int value = 1 + Depth<T>::value;
};
template <class Src>
constexpr int depthOf() {
    return Depth<Src>::value;
}

bool rectangular(const double&, const int*) { return true; }
bool rectangular(const Vec1& v, const int* d) { return v.size() == static_cast<std::size_t>(d[0]); }
// Compares every sub-vector with the expected extent, since cellAt indexes without checks and a
// shorter row would be read past its end. The Vec1 overload ends the recursion.
template <class V>
bool rectangular(const std::vector<V>& v, const int* d) {
    if (v.size() != static_cast<std::size_t>(d[0])) return false;
    for (const V& x : v)
        if (!rectangular(x, d + 1)) return false;
    return true;
}

// Extents from the first element of each level; 0 below an empty level.
void extents(const Vec1& v, int* d) { d[0] = static_cast<int>(v.size()); }
// Looks at first elements only; whether the others have the same size is left to rectangular.
template <class V>
void extents(const std::vector<V>& v, int* d) {
    d[0] = static_cast<int>(v.size());
    if (!v.empty()) {
        extents(v[0], d + 1);
    } else {
        // Fills the deeper slots, which have no element to be measured by, so that hasNoCells sees
        // an empty table.
        for (int k = 1; k < depthOf<std::vector<V>>(); ++k) d[k] = 0;
    }
}

// The index is right-aligned like the extents: a Vec3 uses i[2] to i[4], a single value ignores i.
template <class Src>
double cellAt(const Src& s, const int* i) {
    if constexpr (std::is_same_v<Src, double>) return s;
    else if constexpr (std::is_same_v<Src, Vec1>) return s[i[4]];
    else if constexpr (std::is_same_v<Src, Vec3>) return s[i[2]][i[3]][i[4]];
    else if constexpr (std::is_same_v<Src, Vec4>) return s[i[1]][i[2]][i[3]][i[4]];
    else return s[i[0]][i[1]][i[2]][i[3]][i[4]];
}

// The wrapper of an nDims-level source: its extents in the last slots.
template <class Src>
void writeNested(int id, double factor, const Src* v, int year) {
    constexpr int n = depthOf<Src>();
    // The leading slots stay 1 so that their loops run once: a Vec3 of 4 x 2 x 100 becomes {1, 1,
    // 4, 2, 100}.
    int dims[5] = {1, 1, 1, 1, 1};
    static const Src empty{};
    if (!v || v->empty()) {
        // no cells: the file gets its header only
        dims[5 - n] = 0;
        fnWriteTable(id, factor, empty, n, dims, year);
        return;
    }
    extents(*v, dims + (5 - n));
    fnWriteTable(id, factor, *v, n, dims, year);
}

// Fills in the current year C.JAHR, not the table's number; a fixed name is returned as it is.
std::string patternWithYear(int id) {
    const std::string& p = fnPattern(id);
    if (p.find('%') == std::string::npos) return p;
    return strprintf(p.c_str(), C.JAHR);
}

}  // namespace

namespace {

bool hasNoCells(const int dims[5]) {
    for (int k = 0; k < 5; ++k)
        if (dims[k] <= 0) return true;
    return false;
}

// The source must have nDims levels of the extents in the last nDims slots,
// and the slots before must be 1.
template <class Src>
bool sourceFits(int id, const Src& source, int nDims, const int dims[5]) {
    const int first = 5 - nDims;
    // The depth is compared first, because rectangular reads one extent per level of the source.
    bool fits = nDims == depthOf<Src>() && rectangular(source, dims + first);
    // A larger leading extent would write the same cells several times.
    for (int k = 0; k < first; ++k) fits = fits && dims[k] == 1;
    if (!fits) message(3, "Ausgabe %s: Quelle passt nicht zu %d Indexspalten", fnPattern(id), nDims);
    return fits;
}

// The texts of the index columns, once per table: area codes in the table's
// area column, region codes in the first column of the aggregates at the
// region level, else index numbers. False after an error message.
bool indexColumns(int id, int nDims, const int dims[5], Column cols[5]) {
    const FnEntry& e = fnTable[id];
    const int first = 5 - nDims;
    for (int k = first; k < 5; ++k) {
        const int j = k - first;
        // areaColumn holds the position plus 2, so 2 means the first index column, while 0 and -1
        // give negative numbers that match no j.
        if (j == e.areaColumn - 2) {
            if (static_cast<std::size_t>(dims[k]) > areaCount()) {
                message(3, "Ausgabe %s: %d Gebiete, die Gebietsreferenz kennt %zu", fnPattern(id), dims[k],
                        areaCount());
                return false;
            }
            cols[k] = Column::codes(csvInt64Format(C.gkzMax), dims[k], areaCode);
        } else if (id == FN_AGGREGATE_ID && C.DIFF_G >= DIFFG_REGION && j == 0) {
            // Reached only if the column is not the area column, so area codes take precedence
            // over region codes.
            if (static_cast<std::size_t>(dims[k]) > C.raCodes.size()) {
                message(3, "Ausgabe %s: %d Regionen, die Gebietsreferenz kennt %zu", fnPattern(id), dims[k],
                        C.raCodes.size());
                return false;
            }
            cols[k] = Column::regions(csvIntFormat(C.raMax), dims[k]);
        } else {
            // Only the last column can start at 0. With 100 entries it then runs from 0 to 99 and
            // its format is made for 99; otherwise it runs from 1 to 100.
            const int z = k == 4 ? e.lastIndexFromZero : 0;
            cols[k] = Column(csvIntFormat(dims[k] - z), dims[k], 1 - z);
        }
    }
    return true;
}

// One line per cell in index order: year, index columns, value times factor;
// rounding with carry under STRunden, zero cells left out unless AusgabeNull
// (a one-value table, the factor of the year, always holds its value and
// keeps its decimals).
template <class Src>
void writeCells(TableFile& out, double factor, const Src& source, int nDims, const int dims[5], Column cols[5],
                int year) {
    const int first = 5 - nDims;
    // One remainder runs through the whole table, so the loop order influences which cells are
    // rounded up or down.
    double carry = 0.0;
    CellLine line(formatChecked(csvIntFormat(year).c_str(), year));
    int i[5];
    for (i[0] = 0; i[0] < dims[0]; ++i[0])
        for (i[1] = 0; i[1] < dims[1]; ++i[1])
            for (i[2] = 0; i[2] < dims[2]; ++i[2])
                for (i[3] = 0; i[3] < dims[3]; ++i[3])
                    for (i[4] = 0; i[4] < dims[4]; ++i[4]) {
                        double value = cellAt(source, i);
                        // Rounding comes before the zero test: a small value rounded to 0 is left
                        // out, but its remainder still passes to the next cell.
                        if (C.STRunden != 0 && nDims > 0) value = roundCarry(carry, value);
                        if (C.AusgabeNull == 0 && value == 0 && nDims > 0) continue;
                        line.start();
                        for (int k = first; k < 5; ++k) line.index(cols[k], i[k]);
                        // The factor is applied after rounding, so a rounded 3 with factor 0.1 is
                        // written as 0.3.
                        line.value(out, factor * value);
                    }
}

}  // namespace

template <class Src>
void fnWriteTable(int id, double factor, const Src& source, int nDims, const int dims[5], int year) {
    // An empty table skips the checks, since a placeholder source need not fit, but is still
    // opened to get its header.
    const bool noCells = hasNoCells(dims);
    Column cols[5];
    if (!noCells && (!sourceFits(id, source, nDims, dims) || !indexColumns(id, nDims, dims, cols))) return;
    TableFile out(id);
    if (!out.isOpen()) return;
    if (!noCells) writeCells(out, factor, source, nDims, dims, cols, year);
    // Needed on the normal path: without it the lines would not be counted nor the close checked.
    out.close();
}

// The template body is visible in this file alone. A further source type needs its line here and
// in the header, and a matching branch in cellAt.
template void fnWriteTable<double>(int, double, const double&, int, const int[5], int);
template void fnWriteTable<Vec1>(int, double, const Vec1&, int, const int[5], int);
template void fnWriteTable<Vec3>(int, double, const Vec3&, int, const int[5], int);
template void fnWriteTable<Vec4>(int, double, const Vec4&, int, const int[5], int);
template void fnWriteTable<Vec5>(int, double, const Vec5&, int, const int[5], int);

// All extents are 1, which gives a single line of year and value.
void fnWrite0(int id, double factor, double value, int year) {
    const int dims[5] = {1, 1, 1, 1, 1};
    fnWriteTable(id, factor, value, 0, dims, year);
}

void fnWrite1(int id, double factor, const Vec1* v, int year) {
    int dims[5] = {1, 1, 1, 1, v ? static_cast<int>(v->size()) : 0};
    static const Vec1 empty;
    fnWriteTable(id, factor, v ? *v : empty, 1, dims, year);
}

void fnWrite3(int id, double factor, const Vec3* v, int year) { writeNested(id, factor, v, year); }
void fnWriteVec4(int id, double factor, const Vec4* v, int year) { writeNested(id, factor, v, year); }
void fnWrite5(int id, double factor, const Vec5* v, int year) { writeNested(id, factor, v, year); }

void fnWrite4(int id, double factor, const NXXF4& a, int year) {
    if (sparseOf(a)) {
        fnWriteMC4(id, factor, a, year);
        return;
    }
    // A null dense pointer is accepted and gives the header only.
    writeNested(id, factor, denseOf(a), year);
}

void fnWriteMC4(int id, double factor, const NXXF4& a, int year) {
    const std::size_t nAreas = areaCount();
    Column area = Column::codes(csvInt64Format(C.gkzMax), static_cast<int>(nAreas), areaCode);
    Column bg(csvIntFormat(C.NBG), C.NBG, 1);
    Column gg(csvIntFormat(C.NGG), C.NGG, 1);
    // This column counts from 0, so its largest number is NAG - 1; the others start at 1.
    Column ag(csvIntFormat(C.NAG - 1), C.NAG, 0);
    const SparseMap4* map = sparseOf(a);
    // Keys run by area first: the last one holds the largest area index.
    if (map && !map->empty()) {
        // Testing the last key covers the upper bound for the whole map, before the file is
        // opened.
        const int gem = nxxf4Area(map->rbegin()->first);
        if (gem < 0 || static_cast<std::size_t>(gem) >= nAreas) {
            message(3, "Ausgabe %s: Gebiet %d ohne Satz in der Gebietsreferenz", fnPattern(id), gem);
            return;
        }
    }

    TableFile out(id);
    if (!out.isOpen()) return;
    double carry = 0.0;
    int count = 0;
    CellLine line(formatChecked("%d", year));
    if (map) {
        for (const auto& [key, cell] : *map) {
            double value = cell;
            if (C.STRunden != 0) value = roundCarry(carry, value);
            if (C.AusgabeNull == 0 && value == 0) continue;
            line.start().index(area, nxxf4Area(key)).index(bg, nxxf4BG(key)).index(gg, nxxf4GG(key));
            line.index(ag, nxxf4AG(key)).value(out, factor * value);
            // Tests the value before the factor, and only for cells that are written.
            if (monteCarloRun() && value != std::floor(value)) ++count;
        }
    }
    out.close();
    if (count != 0)
        message(2, "Bei Ausgabe %s.csv %d unerwartete nicht ganzzahlige Werte bei Monte-Carlo-Simulation",
                patternWithYear(id), count);
}

void fnWriteStrom(int id, const std::vector<FnSparse5Entry>* flows, int year) {
    // Both type columns share the range 1 to NTYB.
    Column t1(csvIntFormat(C.NTYB), C.NTYB, 1);
    Column t2(csvIntFormat(C.NTYB), C.NTYB, 1);
    Column bg(csvIntFormat(C.NBG), C.NBG, 1);
    Column gg(csvIntFormat(C.NGG), C.NGG, 1);
    Column ag(csvIntFormat(C.NAG - 1), C.NAG, 0);

    TableFile out(id);
    if (!out.isOpen()) return;
    double carry = 0.0;
    CellLine line(formatChecked("%d", year));
    if (flows) {
        for (const FnSparse5Entry& r : *flows) {
            // Group and age are packed into the one field ggag and are taken apart for their
            // columns.
            line.start().index(t1, r.t1).index(t2, r.t2).index(bg, r.bg).index(gg, unpackGG(r.ggag));
            double value = r.value;
            // The remainder passes along in the order of the records, so reordering them can
            // change the rounded values.
            if (C.STRunden != 0) value = roundCarry(carry, value);
            line.index(ag, unpackAG(r.ggag)).value(out, value);
        }
    }
    out.close();
}
