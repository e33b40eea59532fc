// Balance tables of the areas and of the DIFF_G groups of a period.
#include "kernel/bewtab.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/parallel.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "data/fnwrite.h"
#include "model/area.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/csv.h"
#include "report/message.h"

namespace {

constexpr std::size_t kCellSize = 1024;
const char kBEWA[] = "BEWA\0";

// The columns of the run, fixed in the start year.
std::array<bool, kBewColumns>& runColumns() {
    // Shared by both tables and kept between periods: dropEmptyColumns sets the flags, row() and
    // checkLostColumns read them. Until they are set they are false, and row() would write no
    // column.
    static std::array<bool, kBewColumns> columns;
    return columns;
}

// The position in this list is the column number. The flags of moduleColumns and the values of a
// row are indexed the same way, so a new column must go to the same place in each.
const char* const kCodes[kBewColumns] = {"+G",   "-S",   "-WA", "-OBN",   "-WB",   "-OI", "-OBR",
                                          "-OAR", "+IBR", "+ZA", "+IBN",   "+IAN",  "+ZB", "+II",
                                          "-WBGv", "+WBGn", "+B0", "-B1",  "-DSG"};

// The columns the run's module switches can fill: births, deaths and the
// populations always, the others with their modules.
std::array<bool, kBewColumns> moduleColumns() {
    const bool T = methodeT() != 0;
    const bool D = T && methodeD() != 0, E = T && methodeE() != 0, I = T && methodeI() != 0;
    // Module M 2 opens this column even when K is 0, but T is still needed.
    const bool ZA = T && (methodeK() != 0 || isMethodeM(2));
    const bool W = methodeW() != 0, R = isMethodeR(1) || isMethodeR(2);
    //       G     S     WA OBN WB OI OBR OAR IBR ZA  IBN IAN ZB II WBGv WBGn B0    B1    DSG
    return {true, true, T, D, I, I, E, E, E, ZA, D, D, I, I, W, W, true, true, R};
}

// A column filled in a later period but not written by the run would lose
// its numbers, and the rows would no longer close.
void checkLostColumns(const BewTab& t) {
    for (std::size_t c = 0; c < kBewColumns; ++c) {
        if (runColumns()[c] || !t.used[c]) continue;
        // The used flag does not tell whether the column holds anything but zeros, so the values
        // are searched. The first hit ends the whole check with one message.
        for (const Vec1& row : t.values)
            if (row[c] != 0) {
                message(MSG_ERROR, "bewgem %d: Spalte (%s) hat Werte, steht aber nicht in der Kopfzeile", C.JAHR,
                        kCodes[c]);
                return;
            }
    }
}

// One line per row: year, row label, the run's columns.
class BalanceWriter {
public:
    BalanceWriter(int id, const std::string& labelFormat)
        : labelFormat_(labelFormat), year_(formatChecked(csvIntFormat(3000).c_str(), fnYear(C.JAHR, id))), file_(id) {}
    void row(std::int64_t label, const Vec1& values) {
        if (!file_.isOpen()) return;
        const char* sep = csvSeparator();
        std::string line = year_ + sep + formatChecked(labelFormat_.c_str(), static_cast<long long>(label));
        char cell[kCellSize];
        for (int c = 0; c < kBewColumns; ++c) {
            if (!runColumns()[static_cast<std::size_t>(c)]) continue;
            checkFiniteValue(file_.path(), values[static_cast<std::size_t>(c)]);
            const int n = format_(cell, sizeof cell, values[static_cast<std::size_t>(c)]);
            line += sep;
            // At most 1023 characters are taken from the 1024-byte buffer, even if n is larger.
            if (n > 0) line.append(cell, std::min(static_cast<std::size_t>(n), sizeof cell - 1));
        }
        line += '\n';
        file_.put(line);
    }
    void close() { file_.close(); }

private:
    std::string labelFormat_;
    std::string year_;
    NumberFormatter format_ = curried_gcvt(C.floatFormatSetting);
    TableFile file_;
};

bool startYear() { return C.JAHR == C.STARTJAHR; }

void bewWriteGem(const BewTab& t) {
    // The start year must fix the columns before the rows are written, because row() skips
    // whatever runColumns() leaves out.
    if (startYear())
        dropEmptyColumns(40, t);
    else
        checkLostColumns(t);
    BalanceWriter out(40, csvInt64Format(C.gkzMax));
    for (std::size_t a = 0; a < t.values.size(); ++a) out.row(gemGKZ(static_cast<int>(a)), t.values[a]);
    out.close();
}

void bewWriteAgg(const BewTab& t) {
    if (C.DIFF_G < 1 || t.values.empty()) return;
    const int n = diffGCount();
    NMX2 BEWA;
    dimNMX2(BEWA, static_cast<std::size_t>(std::max(n, 0)), kBewColumns, 0.0, kBEWA);
    for (std::size_t a = 0; a < t.values.size(); ++a) {
        const int g = diffGIndex(static_cast<int>(a));
        if (g < 0 || g >= n)
            message(MSG_ERROR, "DIFF_G %d: group %d of area %lld outside the %d groups", C.DIFF_G, g + 1,
                    static_cast<long long>(gemGKZ(static_cast<int>(a))), n);
        for (int c = 0; c < kBewColumns; ++c) BEWA[g][c] += t.values[a][c];
    }
    // The flags come from the area table, not from the group sums, so tables 40 and 41 get the
    // same columns.
    if (startYear()) dropEmptyColumns(41, t);
    BalanceWriter out(41, csvInt64Format(diffGMax()));
    for (int g = 0; g < n; ++g) out.row(diffGCode(g), BEWA[g]);
    out.close();
}

}  // namespace

std::unique_ptr<BewTab> bewCreate() {
    auto t = std::make_unique<BewTab>();
    dim2(t->values, static_cast<std::size_t>(std::max(C.NGZ, 0)), kBewColumns, 0.0);
    return t;
}

void bewAddMap(BewTab& t, int col, double weight, const SparseMap4& m) {
    t.used[static_cast<std::size_t>(col)] = !m.empty();
    for (const auto& [key, v] : m) t.values[static_cast<std::size_t>(nxxf4Area(key))][col] += v * weight;
}

void bewAddGem(BewTab& t, const std::vector<BewSpalte>& columns) {
    for (const BewSpalte& c : columns) t.used[static_cast<std::size_t>(c.col)] = c.array->storage != nullptr;
    const bool round = C.STRunden != 0;
    // The arrays whose area sums are taken here (null where they are handed in).
    std::vector<const NXXF4*> summed(columns.size(), nullptr);
    // Entries stay null for columns whose sums are handed in, which keeps position k the same in
    // columns, summed and sums.
    for (std::size_t k = 0; k < columns.size(); ++k)
        if (!columns[k].sums) summed[k] = columns[k].array;
    // A task writes to the row of its own area and keeps its sums locally, so the tasks need no
    // lock.
    parallelFor(static_cast<int>(t.values.size()), [&](int area) {
        const std::size_t a = static_cast<std::size_t>(area);
        std::vector<double> sums(columns.size());
        sumAreas(summed.data(), summed.size(), area, sums.data());
        Vec1& row = t.values[a];
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const BewSpalte& c = columns[k];
            if (!c.array->storage) continue;
            // Sums handed in may be shorter than the area list; the areas beyond their end count
            // as 0.
            const double sum = c.sums ? (a < c.sums->size() ? (*c.sums)[a] : 0.0) : sums[k];
            double& cell = row[static_cast<std::size_t>(c.col)];
            cell += c.weight * sum;
            // Rounds the whole cell, earlier contributions included: 2.4 in the cell plus 1.3
            // gives 3.7 and is stored as 4. The order of the entries therefore matters when two of
            // them share a column.
            if (c.rounded && round) cell = roundHalfAway(cell);
        }
    });
}

// Does nothing on a null pointer, and since it leaves t null, a second call writes nothing.
void bewWrite(std::unique_ptr<BewTab>& t) {
    if (!t) return;
    bewWriteGem(*t);
    bewWriteAgg(*t);
    t.reset();
}

int dropEmptyColumns(int id, const BewTab& t) {
    const char** labels = fnHeader(id);
    int n = 0;
    const std::array<bool, kBewColumns> possible = moduleColumns();
    for (int c = 0; c < kBewColumns; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        runColumns()[i] = possible[i] || t.used[i] != 0;
        if (runColumns()[i]) continue;
        // The first two labels stand for the year and the row label. Labels are just blanked here;
        // removing one inside the loop would shift the rest, and c + 2 would hit the wrong label.
        labels[c + 2] = "";
        ++n;
    }
    dropEmptyLabels(labels, 2);
    return n;
}

// Works in place on a null-terminated list; from must not lie past the terminator. With from 2,
// the list a, b, empty, d becomes a, b, d.
const char** dropEmptyLabels(const char** labels, int from) {
    int i = from;
    while (labels[i]) {
        if (labels[i][0] == '\0') {
            // The terminator moves up too, and i stays put because the next label, perhaps also
            // empty, now stands there.
            for (int j = i; labels[j]; ++j) labels[j] = labels[j + 1];
        } else {
            ++i;
        }
    }
    return labels;
}
