// Rate series of the differential-equation forecast: one table per year,
// found by listing the data directory, read through its table id.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/visible.h"
#include "data/fnreadtyped.h"
#include "kernel/rkode.h"
#include "kernel/stephelp.h"
#include "report/message.h"
#include "report/prottab.h"

namespace {

// Turns a file pattern into a map from year to rate table. One shared loop lists the matching
// files, takes the year from each name, sets C.JAHR and calls the reader's lambda, which
// dimensions a zeroed table from the counts in C, fills it by table id and moves or sums it into
// the map. The counts in C must therefore be set before any reader is called, and C.JAHR is left
// at the last file's year.
constexpr int kBgwr = 0;
constexpr int kWegz = 2;
constexpr int kStrm = 3;
constexpr int kFruc = 24;
constexpr int kStrb = 26;
constexpr int kZuvg = 29;

// A label followed by the names of the dimension counts, in the order of the sizes passed to the
// dim call. The entries are separated by NUL, and the explicit last one plus the literal's own
// terminator end the list with an empty entry.
constexpr char kPR2G[] = "PR2G\0C.NTYG\0C.NBG\0C.NAG\0";
constexpr char kPR3S[] = "PR3S\0C.NTYS\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kPR4WA[] = "PR4WA\0C.NTYQWA\0C.NTYA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDG5ZA[] = "DG5ZA\0C.NTYA\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR4FB[] = "DR4FB\0C.NTYB\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kPR4WBG[] = "PR4WBG\0C.NTYWBG\0C.NBG\0C.NBG\0C.NGG\0C.NAG\0";

// The year after the four-letter prefix of name: leading blanks and a sign
// are taken, the number ends at the first non-digit. A rest without a number
// or one beyond int is an error naming the file and the pattern.
int jahrAusName(const std::string& name, const char* pattern) {
    // Names of four characters or fewer get an empty rest, which then fails as having no number.
    // "fruc2020.dat" gives 2020.
    const char* rest = name.size() > 4 ? name.c_str() + 4 : "";
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
    // valid name.
    errno = 0;
    const long year = std::strtol(rest, &end, 10);
    // The comparison with the int limits matters where long is wider than int; there strtol
    // accepts values that the cast would change.
    if (end == rest || errno == ERANGE || year < INT_MIN || year > INT_MAX)
        message(MSG_ERROR, "%s%s: kein Jahr nach den ersten vier Zeichen des Namens (Muster %s)", C.datenVerzeichnis,
                name, pattern);
    return static_cast<int>(year);
}

// The reading loop of every series: read(year) reads one year's table and
// stores it as the series entry of that year.
template <class V>
Ratenreihe<V> readReihe(const char* pattern, const std::function<void(Ratenreihe<V>&, int)>& read) {
    Ratenreihe<V> series;
    int err = 0;
    const std::vector<std::string> names = os::glob(C.datenVerzeichnis.c_str(), pattern, &err);
    // A folder that cannot be listed is no folder without the tables.
    if (err != 0)
        message(MSG_ERROR, "Verzeichnis %s nicht gelesen (Suche nach %s): %s", visibleText(C.datenVerzeichnis), pattern,
                std::strerror(err));
    // Two names with the same year are both read, and the later one in the list replaces the
    // earlier entry.
    for (const std::string& name : names) {
        const int year = jahrAusName(name, pattern);
        // The lambdas hand the file reader only a table id, no name or year, so the year has to be
        // set here before each read.
        C.JAHR = year;
        read(series, year);
    }
    // The map is ordered, so its first key is the earliest year. For a start in 2020, a series
    // beginning in 2015 or 2020 passes and one beginning in 2021 does not. Gaps between later
    // years are allowed, since they are interpolated.
    if (series.empty()) message(MSG_ERROR, "fehlende oder leere Datei %s", pattern);
    else if (series.begin()->first > C.STARTJAHR)
        message(MSG_ERROR, "%s: Jahresbezug %d nach Startjahr %d", pattern, series.begin()->first, C.STARTJAHR);
    return series;
}

// Adds a[i][t] (tyaSecond) or a[t][i] over t into the four-index entry.
Vec4 sumOverTYA(const Vec5& a, bool tyaSecond, std::size_t outer, std::size_t tya) {
    Vec4 out;
    if (a.empty() || a[0].empty()) return out;
    const Vec3& first = a[0][0];
    // Each size is taken only after the level above is known not to be empty; an empty level gives
    // 0.
    dim4(out, outer, first.size(), first.empty() ? 0 : first[0].size(),
         first.empty() || first[0].empty() ? 0 : first[0][0].size(), 0.0);
    for (std::size_t i = 0; i < outer; ++i)
        for (std::size_t t = 0; t < tya; ++t) {
            const Vec3& src = tyaSecond ? a[i][t] : a[t][i];
            Vec3& dst = out[i];
            for (std::size_t b = 0; b < src.size(); ++b)
                for (std::size_t g = 0; g < src[b].size(); ++g)
                    for (std::size_t x = 0; x < src[b][g].size(); ++x) dst[b][g][x] += src[b][g][x];
        }
    return out;
}

// A negative count would turn into a huge size when converted to an unsigned type, so it becomes
// 0.
int n(int v) { return v > 0 ? v : 0; }

}  // namespace

Reihe3 readReihePR2G(const char* pattern) {
    return readReihe<Vec3>(pattern, [](Reihe3& s, int year) {
        NMX3 a;
        dimNMX3(a, n(C.NTYG), n(C.NBG), n(C.NAG), 0.0, kPR2G);
        fnRead3(kFruc, a, typeSkip(&ReftypSatz::TYG), WT_RATE, 2);
        // The cast picks the plain nested vector inside the NMX3, so its storage is handed over
        // without copying the table. a is not used afterwards.
        s[year] = std::move(static_cast<Vec3&>(a));
    });
}

Reihe4 readReihePR3S(const char* pattern) {
    return readReihe<Vec4>(pattern, [](Reihe4& s, int year) {
        NMX4 a;
        dimNMX4(a, n(C.NTYS), n(C.NBG), n(C.NGG), n(C.NAG), 0.0, kPR3S);
        fnRead4(kStrb, a, typeSkip(&ReftypSatz::TYS), WT_RATE, 2);
        s[year] = std::move(static_cast<Vec4&>(a));
    });
}

Reihe4 readReihePR4WA(const char* pattern) {
    return readReihe<Vec4>(pattern, [](Reihe4& s, int year) {
        NMX5 a;
        dimNMX5(a, n(C.NTYQWA), n(C.NTYA), n(C.NBG), n(C.NGG), n(C.NAG), 0.0, kPR4WA);
        fnRead5(kWegz, a, WT_RATE, 2);
        // TYA is the second index here, so the outer size is the number of TYQWA types. The rates
        // can be added because they all apply to the same population cell.
        s[year] = sumOverTYA(a, true, a.size(), a.empty() ? 0 : a[0].size());
    });
}

Reihe4 readReiheDG5ZA(const char* pattern) {
    return readReihe<Vec4>(pattern, [](Reihe4& s, int year) {
        NMX5 a;
        dimNMX5(a, n(C.NTYA), n(C.NGZ), n(C.NBG), n(C.NGG), n(C.NAG), 0.0, kDG5ZA);
        // Read as numbers, not rates, to match the right-hand side, which adds them without
        // multiplying by the population.
        fnRead5(kZuvg, a, WT_NUMBER, 2);
        // Here TYA comes first and the area second, so the two sizes are swapped compared with the
        // out-migration table.
        s[year] = sumOverTYA(a, false, a.empty() ? 0 : a[0].size(), a.size());
    });
}

Reihe5 readReiheDR4FB(const char* pattern) {
    return readReihe<Vec5>(pattern, [](Reihe5& s, int year) {
        NMX5 a;
        // The first C.NTYB is the origin type and the second the destination, the order in which
        // the right-hand side indexes it.
        dimNMX5(a, n(C.NTYB), n(C.NTYB), n(C.NBG), n(C.NGG), n(C.NAG), 0.0, kDR4FB);
        fnRead5(kStrm, a, WT_RATE, 2);
        s[year] = std::move(static_cast<Vec5&>(a));
    });
}

Reihe5 readReihePR4WBG(const char* pattern) {
    return readReihe<Vec5>(pattern, [](Reihe5& s, int year) {
        NMX5 a;
        dimNMX5(a, n(C.NTYWBG), n(C.NBG), n(C.NBG), n(C.NGG), n(C.NAG), 0.0, kPR4WBG);
        fnRead5(kBgwr, a, WT_RATE, 2);
        s[year] = std::move(static_cast<Vec5&>(a));
    });
}

double interpolRate3(const Reihe3& s, double t, int i1, int i2, int i3) {
    // Searches the years on every call, so for many cells at one time t a single RateZeit kept by
    // the caller is cheaper. The indices are not checked; an empty series returns 0 before they
    // are used.
    return RateZeit<Vec3>(s, t).at([&](const Vec3& v) { return v[i1][i2][i3]; });
}

double interpolRate4(const Reihe4& s, double t, int i1, int i2, int i3, int i4) {
    return RateZeit<Vec4>(s, t).at([&](const Vec4& v) { return v[i1][i2][i3][i4]; });
}

double interpolRate5(const Reihe5& s, double t, int i1, int i2, int i3, int i4, int i5) {
    return RateZeit<Vec5>(s, t).at([&](const Vec5& v) { return v[i1][i2][i3][i4][i5]; });
}
