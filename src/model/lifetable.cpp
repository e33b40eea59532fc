// Life expectancy, life tables and the ageing of a four-index population array.
#include "model/lifetable.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/diag.h"
#include "model/area.h"
#include "model/modell.h"

namespace {

// Adds up the chances of being alive after each further year, plus half a year for the year of
// death. For q = {0.5, 1.0} from age 0, survive becomes 0.5 and then 0, so the result is 1.0. With
// x equal to q.size() no year is added and 0.5 remains.
double expectancyFrom(const std::vector<double>& q, std::size_t x) {
    double e = 0.5;
    double survive = 1.0;
    for (std::size_t k = x; k < q.size(); ++k) {
        survive *= 1.0 - q[k];
        e += survive;
    }
    return e;
}

// Ageing step of an area: 1 when its TYAGF is 1, else 0.
int agingShift(int area) {
    // The range is tested here first, so that an index without a code reaches the report below and
    // not the one in gemRef.
    const std::size_t n = C.cutUnit > 1 ? C.gemGKZListe.size() : C.reftypSaetze.size();
    std::optional<int> ref;
    if (area >= 0 && static_cast<std::size_t>(area) < n) {
        try {
            // Throws for a fine area whose cut code has no reference record. ref then stays unset,
            // and the case is reported like an index out of range.
            ref = gemRef(area);
        } catch (const std::bad_optional_access&) {
        }
    }
    if (!ref || *ref < 0 || static_cast<std::size_t>(*ref) >= C.reftypSaetze.size()) {
        diag::report(3, "altern: Gebiet %d ohne Satz in der Gebietsreferenztabelle", area);
        return 0;
    }
    return C.reftypSaetze[static_cast<std::size_t>(*ref)].TYAGF == 1 ? 1 : 0;
}

// The last cell is an open age group that keeps its own people and takes in those of the cell
// before: {1, 2, 3, 4} becomes {0, 1, 2, 7}, with the total unchanged.
void shiftRow(Vec1& row) {
    const std::size_t n = row.size();
    if (n < 2) return;
    const double last = row[n - 1] + row[n - 2];
    // Runs downwards, so each cell is read before it is overwritten.
    for (std::size_t a = n - 2; a >= 1; --a) row[a] = row[a - 1];
    row[0] = 0.0;
    row[n - 1] = last;
}

}  // namespace

double restLebenserwartung(const std::vector<double>& q, int x) {
    if (x < 0 || static_cast<std::size_t>(x) > q.size()) {
        diag::report(3, "restLebenserwartung: Alter %d ausserhalb 0 bis %zu", x, q.size());
        return 0.5;
    }
    return expectancyFrom(q, static_cast<std::size_t>(x));
}

double restLebenserwartung2(const std::vector<double>& q, int x) {
    if (x < 0) {
        diag::report(3, "restLebenserwartung2: Alter %d ausserhalb 0 bis %zu", x, q.size());
        return 0.5;
    }
    // Unlike restLebenserwartung, an age beyond the table is no error here.
    if (static_cast<std::size_t>(x) >= q.size()) return 0.5;
    return expectancyFrom(q, static_cast<std::size_t>(x));
}

void sterbetafel(const std::vector<double>& q, Tafel& t) {
    const std::size_t n = q.size();
    if (n == 0) return;
    // Columns grow but are never cut, so cells from n on keep what they held.
    for (std::vector<double>* col : {&t.p, &t.l, &t.d, &t.L, &t.T, &t.e})
        if (col->size() < n) col->resize(n, 0.0);
    for (std::size_t x = 0; x < n; ++x) t.p[x] = 1.0 - q[x];
    t.l[0] = kSterbetafelRadix;
    for (std::size_t x = 1; x < n; ++x) t.l[x] = t.l[x - 1] * t.p[x - 1];
    for (std::size_t x = 0; x + 1 < n; ++x) {
        t.d[x] = t.l[x] - t.l[x + 1];
        t.L[x] = (t.l[x] + t.l[x + 1]) * 0.5;
    }
    // The last age closes the table: all who reach it die there, whatever q[n - 1] says. e
    // therefore agrees with restLebenserwartung only when the last q is 1; {0.5, 1.0} gives e[0] =
    // 1.0 both ways.
    t.d[n - 1] = t.l[n - 1];
    t.L[n - 1] = t.l[n - 1] * 0.5;
    t.T[n - 1] = t.l[n - 1] * 0.5;
    // Goes from the oldest age down, because each sum needs the one above it.
    for (std::size_t x = n - 1; x-- > 0;) t.T[x] = t.L[x] + t.T[x + 1];
    for (std::size_t x = 0; x < n; ++x) t.e[x] = t.T[x] / t.l[x];
}

void altern(NXXF4& bev) {
    if (Vec4* dense = denseOf(bev)) {
        // Every area is looked up before any row moves.
        for (std::size_t area = 0; area < dense->size(); ++area) agingShift(static_cast<int>(area));
        for (std::size_t area = 0; area < dense->size(); ++area) {
            if (agingShift(static_cast<int>(area)) != 1) continue;
            for (Vec2& bg : (*dense)[area])
                for (Vec1& row : bg) shiftRow(row);
        }
        return;
    }
    SparseMap4* map = sparseOf(bev);
    if (!map) return;
    // Rebuilt aside, so that an error leaves the array as it was.
    SparseMap4 aged;
    const int lastAge = std::max(C.NAG - 1, 0);
    int cachedArea = -1;
    int shift = 0;
    for (const auto& [key, value] : *map) {
        const int area = nxxf4Area(key);
        // Entries of the same area that follow one another share a single lookup.
        if (area != cachedArea) {
            shift = agingShift(area);
            cachedArea = area;
        }
        // Ages are capped at the last index: with NAG at 100 and a shift of 1, ages 98 and 99 both
        // land on 99, matching the open last cell of shiftRow.
        const int age = std::min(nxxf4AG(key) + shift, lastAge);
        addSparse4(aged, area, nxxf4BG(key), nxxf4GG(key), age, value);
    }
    map->swap(aged);
}
