// Protocol tables of named arrays of every shape, with sums and summaries, and the pyramid.
#include "report/arraytab.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/numfmt.h"
#include "model/area.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/html.h"
#include "report/message.h"
#include "report/plainlist.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Number format handed to the list writers of the text layout. Fifteen significant digits bring a
// decimal of that length back unchanged from a double, so 0.1 prints as 0.1 and not with the noise
// digits that seventeen would show.
const char* const kFmt = "%.15g";

// Positive infinity is the mark of an undefined value. Negative infinity and NaN do not match and
// are treated as ordinary numbers.
bool isUndef(double x) { return std::isinf(x) && x > 0; }

// Writes by length, not up to a terminator, and drops the text when there is no stream, so callers
// need no null test of their own.
void put(std::FILE* f, const std::string& s) {
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

// The output format has a third value besides these two: 1 is neither text nor HTML here, so it
// takes the general table branches, and it is the one for which the zero-skipping of table4 and
// protNMX5Rows can apply.
bool textLayout() { return C.MATRIX_AUSGABEFORMAT == 2; }
bool htmlLayout() { return C.MATRIX_AUSGABEFORMAT == 0; }
// Types for which adding the cells up gives a figure worth showing. Rates, differences and unknown
// values are left out, so tables that test this print no sum row for them.
bool sumType(int type) { return type == WT_INTEGER || type == WT_NUMBER; }

// Descriptor entries without "C.": [0] the array name, then one per index.
struct Names {
    // Owned copies of the names. The pointers given out by name() and ptrs() point into these
    // strings, so they are good only while this object lives and n is unchanged.
    std::vector<std::string> n;
    explicit Names(const char* desc) {
        for (std::string_view p : descriptorParts(desc)) n.emplace_back(dropStatePrefix(p));
    }
    // A null pointer in the list becomes an empty name, because building a string from null is
    // undefined.
    explicit Names(const std::vector<const char*>& v) {
        for (const char* p : v) n.emplace_back(dropStatePrefix(p ? p : ""));
    }
    // An index past the last name yields a shared empty string, so a descriptor with fewer names
    // than the array has axes gives blank heads instead of an access out of range. The string is
    // static because a reference to it is returned.
    const std::string& at(std::size_t i) const {
        static const std::string empty;
        return i < n.size() ? n[i] : empty;
    }
    const std::string& shown() const { return at(0); }
    const char* name(std::size_t i) const { return at(i).c_str(); }
    // The axis head: the index name without its first character.
    std::string head(std::size_t i) const { return at(i).empty() ? std::string() : at(i).substr(1); }
    // Looks for "NAG" anywhere in the index name, so a longer name that contains it is an age axis
    // too. "NTYAGF" does not contain it and is counted from 1 by label().
    bool age(std::size_t i) const { return at(i).find("NAG") != std::string::npos; }
    // Shown position: from 0 on an age axis, else from 1.
    std::size_t label(std::size_t i, std::size_t pos) const { return age(i) ? pos : pos + 1; }
    // The vector holds borrowed pointers into n; it must not outlive this object.
    std::vector<const char*> ptrs() const {
        std::vector<const char*> out;
        for (const auto& s : n) out.push_back(s.c_str());
        return out;
    }
};

// A label that is not null wins, even an empty one; otherwise the dictionary is asked under the
// array name. Both ways are bounded: the expansion gets the limit 1024, the dictionary text is cut
// to 1023 characters.
std::string titleOf(const char* label, const std::string& shown) {
    if (label) return DD::expand(label, 1024);
    std::string t = DD::getKey(shown.c_str());
    if (t.size() > 1023) t.resize(1023);
    return t;
}

// What every table writer starts with: the title (see titleOf) and the
// stream that protTabOpen gives for it, null when the table goes nowhere.
struct TableFrame {
    // The order of these members matters: they are initialised as declared, title is made from
    // shown, and the stream is opened with shown, title, type and summary. Moving s or title up
    // would read members not yet built.
    std::string shown;
    std::string title;
    int type;
    double summary;
    std::FILE* s;

    // Opening takes the summary, so each writer has to compute it before it makes the frame, ahead
    // of any cell. Nothing closes the stream on destruction: a writer that got a stream ends with
    // protTabClose, one that got null returns at once.
    TableFrame(const std::string& shownName, const char* label, int valueType, double sum)
        : shown(shownName), title(titleOf(label, shown)), type(valueType), summary(sum),
          s(protTabOpen(protTabFile, title.c_str(), shown.c_str(), type, summary)) {}
    // The head of the table with its label columns, value columns and head text.
    void head(int labelColumns, std::size_t valueColumns, const std::string& text) const {
        protTabKopf(s, type, title.c_str(), shown.c_str(), labelColumns, valueColumns, text.c_str(), summary);
    }
};

// The writers take the column count from the first row, so a later row may be shorter; its missing
// cells read 0. With a first row of 3 and a second of 2, cell(a[1], 2) is 0.
double cell(const Vec1& row, std::size_t j) { return j < row.size() ? row[j] : 0.0; }

std::size_t countUndef1(const Vec1& v) {
    return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), isUndef));
}

// Code of an area index, or 0 when there is none. Callers pass -1 for a position without an area.
// The upper bound comes from the list that is in use for the current cutUnit, so gemGKZ is not
// called with an index past its end.
std::int64_t areaCode(int area) {
    if (area < 0) return 0;
    std::size_t n = C.cutUnit > 1 ? C.gemGKZListe.size() : C.reftypSaetze.size();
    return static_cast<std::size_t>(area) < n ? gemGKZ(area) : 0;
}

// Dimension count of C named by an index name ("NGZ", "NBG", ...); 0 when
// the name is no dimension.
int dimensionCount(const std::string& name) {
    // The table holds member pointers, not values: it is built once, yet each call reads the
    // current count from C. Names must match as a whole, so "NBGv" and "NBG" are separate entries.
    static const std::pair<const char*, int Modell::*> dims[] = {
        {"NGZ", &Modell::NGZ},       {"NBG", &Modell::NBG},       {"NGG", &Modell::NGG},
        {"NAG", &Modell::NAG},       {"NRA", &Modell::NRA},       {"NTYG", &Modell::NTYG},
        {"NTYS", &Modell::NTYS},     {"NTYB", &Modell::NTYB},     {"NTYZZA", &Modell::NTYZZA},
        {"NTYQWA", &Modell::NTYQWA}, {"NTYNEE", &Modell::NTYNEE}, {"NTYREA", &Modell::NTYREA},
        {"NTYWBG", &Modell::NTYWBG}, {"NTYAGF", &Modell::NTYAGF}, {"NTYHH", &Modell::NTYHH},
        {"NTYA", &Modell::NTYA},     {"NBGv", &Modell::NBGv},     {"NBGn", &Modell::NBGn},
        {"NTYBv", &Modell::NTYBv},   {"NTYBn", &Modell::NTYBn}};
    // A negative count is raised to 0, since sparseView converts the result to an unsigned extent,
    // where -1 would become a huge loop bound.
    for (const auto& d : dims)
        if (name == d.first) return std::max(0, C.*d.second);
    return 0;
}

// A four-index array seen through a getter, whatever its storage.
struct View4 {
    // The extents bound the loops of the view. It owns no cells: denseView or sparseView sets
    // exactly one of the two pointers, and the array behind it must outlive the view.
    std::size_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    const Vec4* dense = nullptr;
    const SparseMap4* sparse = nullptr;

    double get(std::size_t i, std::size_t j, std::size_t k, std::size_t l) const {
        // The sparse pointer is tested first; without it dense is dereferenced untested, so a view
        // with neither pointer set must not be read.
        if (sparse)
            return getSparse4(*sparse, static_cast<int>(i), static_cast<int>(j), static_cast<int>(k),
                              static_cast<int>(l));
        const Vec4& d = *dense;
        // Each level is checked against its own size, because the extents come from the first
        // element of each level and other branches may be shorter. A cell that is missing there
        // counts as 0.
        if (i < d.size() && j < d[i].size() && k < d[i][j].size() && l < d[i][j][k].size()) return d[i][j][k][l];
        return 0.0;
    }
    // Sum over one first index, rows innermost first (the order of sum3).
    double sumArea(std::size_t i) const {
        double s = 0.0;
        for (std::size_t j = 0; j < n2; ++j) {
            // The partial sum per level is deliberate. Floating-point addition depends on
            // grouping, so folding all cells into one running total could change the last digits
            // against sum3.
            double sj = 0.0;
            for (std::size_t k = 0; k < n3; ++k) {
                double sk = 0.0;
                for (std::size_t l = 0; l < n4; ++l) sk += get(i, j, k, l);
                sj += sk;
            }
            s += sj;
        }
        return s;
    }
    double sum() const {
        double s = 0.0;
        for (std::size_t i = 0; i < n1; ++i) s += sumArea(i);
        return s;
    }
    // Mean of the absolute values over the full extents, zeros included: cells 3, -1, 0, 0 in a
    // 2x1x1x2 view give 4 / 4 = 1. Signs are dropped first, so that opposite differences do not
    // cancel.
    double meanAbs() const {
        double s = 0.0;
        for (std::size_t i = 0; i < n1; ++i)
            for (std::size_t j = 0; j < n2; ++j)
                for (std::size_t k = 0; k < n3; ++k)
                    for (std::size_t l = 0; l < n4; ++l) s += std::fabs(get(i, j, k, l));
        return safeDiv(s, static_cast<double>(n1 * n2 * n3 * n4), 0.0);
    }
    // Expands the view to nested vectors for writers that need a Vec4. For sparse storage this
    // allocates the full product of the extents, however few cells are stored.
    Vec4 copy() const {
        if (dense) return *dense;
        Vec4 v;
        dim4(v, n1, n2, n3, n4, 0.0);
        for (const auto& [key, x] : *sparse) {
            // The key is unpacked into its four indices. The bounds test is needed because the
            // first extent may have been fixed by the caller below a stored area index; such an
            // entry is left out of the copy.
            std::size_t i = nxxf4Area(key), j = nxxf4BG(key), k = nxxf4GG(key), l = nxxf4AG(key);
            if (i < n1 && j < n2 && k < n3 && l < n4) v[i][j][k][l] = x;
        }
        return v;
    }
};

// Extents are read off the first element of each level. The tests stop at the first empty level,
// so a[0][0] is not touched when a[0] has no elements, and the remaining extents are 0.
View4 denseView(const Vec4& a) {
    View4 v;
    v.dense = &a;
    v.n1 = a.size();
    v.n2 = v.n1 ? a[0].size() : 0;
    v.n3 = v.n2 ? a[0][0].size() : 0;
    v.n4 = v.n3 ? a[0][0][0].size() : 0;
    return v;
}

// Extents of sparse storage: the named dimension counts, widened to every
// stored cell; a first extent given by the caller replaces the first count.
View4 sparseView(const SparseMap4& m, const Names& names, long long n1 = -1) {
    View4 v;
    v.sparse = &m;
    // A negative n1 means that the caller gave no extent. Zero is a real extent and yields a view
    // without cells.
    v.n1 = n1 >= 0 ? static_cast<std::size_t>(n1) : static_cast<std::size_t>(dimensionCount(names.at(1)));
    v.n2 = dimensionCount(names.at(2));
    v.n3 = dimensionCount(names.at(3));
    v.n4 = dimensionCount(names.at(4));
    for (const auto& e : m) {
        // An extent is one more than the highest index: with a named count of 5 and a stored index
        // 7 it becomes 8. A first extent given by the caller is not widened, so entries beyond it
        // stay out of the loops.
        if (n1 < 0) v.n1 = std::max(v.n1, static_cast<std::size_t>(nxxf4Area(e.first)) + 1);
        v.n2 = std::max(v.n2, static_cast<std::size_t>(nxxf4BG(e.first)) + 1);
        v.n3 = std::max(v.n3, static_cast<std::size_t>(nxxf4GG(e.first)) + 1);
        v.n4 = std::max(v.n4, static_cast<std::size_t>(nxxf4AG(e.first)) + 1);
    }
    return v;
}

// The summary that the four-index table gives for the same cells in dense
// storage, from the stored entries alone.
double sparseSummary(const SparseMap4& m, const Names& names, int type) {
    // Follows the choice of table4: the sum for integers and numbers, the mean absolute value for
    // differences, 0 for the rest.
    if (sumType(type)) return sumSparse4(m);
    if (type != WT_DIFF) return 0.0;
    // The view is built for its extents alone, which give the divisor. Cells not stored add
    // nothing to the sum but still count: entries 3 and -1 in extents 2, 2, 1 and 5 give 4 / 20 =
    // 0.2.
    const View4 v = sparseView(m, names);
    double s = 0.0;
    for (const auto& e : m) s += std::fabs(e.second);
    return safeDiv(s, static_cast<double>(v.n1 * v.n2 * v.n3 * v.n4), 0.0);
}

// The population pyramid of one block [BG][GG][age]: GG 0 left, the age in
// the middle, GG 1 mirrored on the right. False when the GG axis does not
// have one or two categories.
template <class Get>
bool pyramid(std::FILE* s, int type, std::size_t nbg, std::size_t ngg, std::size_t nag, const std::string& headBG,
             const std::string& headAG, Get get) {
    const bool ok = ngg >= 1 && ngg <= 2;
    CHECKE(ok, "la", __LINE__, "inrange(1, ngg, 2)");
    // The test is repeated after the check so that the drawing does not depend on whether CHECKE
    // returns. Nothing has been written to the table by this function at this point.
    if (!ok) return false;
    const std::string span = formatChecked(" colspan=%zu style=\"text-align: center\"", nbg);
    // The format for the age column is chosen from the highest age, nag - 1, as ages run from 0.
    const std::string ageFmt = csvIntFormat(static_cast<int>(nag) - 1);
    protTr(s, true);
    protTh(s, span.c_str(), true, "m %s", headBG);
    protTh(s, "", true, "%s", headAG);
    if (ngg == 2) protTh(s, span.c_str(), false, "%s w", headBG);
    protTrEnd(s);
    protTr(s, true);
    for (std::size_t b = 0; b < nbg; ++b) protTh(s, "", true, "%zu", b + 1);
    protTh(s, "", ngg == 2, "");
    // The right half counts down, so that equal BG categories lie at equal distance from the age
    // column: with nbg 3 the heads read 1 2 3, age, 3 2 1. The loop stops at b > 0 and uses b - 1
    // for the cell because an unsigned b >= 0 would hold for ever.
    if (ngg == 2)
        for (std::size_t b = nbg; b > 0; --b) protTh(s, "", b > 1, "%d", static_cast<int>(b));
    protTrEnd(s);
    for (std::size_t l = 0; l < nag; ++l) {
        protTr(s, false);
        for (std::size_t b = 0; b < nbg; ++b) protZelle(s, type, false, get(b, 0, l), true);
        protTh(s, "", ngg == 2, ageFmt.c_str(), static_cast<int>(l));
        if (ngg == 2)
            for (std::size_t b = nbg; b > 0; --b) protZelle(s, type, false, get(b - 1, 1, l), b > 1);
        protTrEnd(s);
    }
    return true;
}

// The four-index table (general layout or one pyramid per first index).
double table4(int level, const View4& v, int type, const Names& names, const char* label, double omitted) {
    if (!protLevel(level)) return 0.0;
    double summary = 0.0;
    // The summary depends on the type: the sum for integers and numbers, the mean absolute value
    // for differences, otherwise 0. It is also the return value when no stream was opened, so a
    // caller gets the figure without a table.
    if (sumType(type)) summary = v.sum();
    else if (type == WT_DIFF) summary = v.meanAbs();
    const TableFrame frame(names.shown(), label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    const std::string head1 = names.head(1);
    if (textLayout()) {
        // The list writer takes nested vectors, not a view, hence the full copy of the cells.
        protListe4(s, v.copy(), names.ptrs(), kFmt, omitted);
    } else if (htmlLayout() && names.at(3) == "NGG" && names.at(4) == "NAG") {
        frame.head(3, 0, head1);
        // The block title spans one pyramid: n2 columns for each GG category plus the age column.
        // With 3 BG and 2 GG categories that is 3 * 2 + 1 = 7.
        const std::string span = formatChecked(" colspan=%zu style=\"text-align: left\"", v.n2 * v.n3 + 1);
        for (std::size_t i = 0; i < v.n1; ++i) {
            protTr(s, true);
            protTh(s, span.c_str(), false, "%s %zu", head1, i + 1);
            protTrEnd(s);
            // All blocks share the same extents, so a GG axis refused for the first would be
            // refused for each one after it; leaving the loop avoids repeating the message.
            if (!pyramid(s, type, v.n2, v.n3, v.n4, names.head(2), names.head(4),
                         [&](std::size_t j, std::size_t k, std::size_t l) { return v.get(i, j, k, l); }))
                break;
        }
    } else {
        // In the general layout the first index runs across as value columns, and the other three
        // label the rows.
        frame.head(3, v.n1, head1);
        const bool fromZero = names.shown().find("NAG") != std::string::npos;
        protTr(s, true);
        for (std::size_t a = 2; a <= 4; ++a) protTh(s, "", true, "%s", names.head(a));
        for (std::size_t i = 0; i < v.n1; ++i) protTh(s, "", i + 1 < v.n1, "%zu", fromZero ? i : i + 1);
        protTrEnd(s);
        // Rows are dropped for zeros only in format 1 with AusgabeNull at 0; the HTML layout shows
        // them all.
        const bool skipZero = C.MATRIX_AUSGABEFORMAT == 1 && C.AusgabeNull == 0;
        for (std::size_t j = 0; j < v.n2; ++j)
            for (std::size_t k = 0; k < v.n3; ++k)
                for (std::size_t l = 0; l < v.n4; ++l) {
                    if (skipZero) {
                        double rs = 0.0;
                        for (std::size_t i = 0; i < v.n1; ++i) rs += v.get(i, j, k, l);
                        if (rs == 0.0) continue;
                    }
                    protTr(s, false);
                    protTh(s, "", true, "%zu", j + 1);
                    protTh(s, "", true, "%zu", k + 1);
                    // The age axis is shown from 0 while the two indices before it are shown from
                    // 1.
                    protTh(s, "", true, "%zu", names.label(4, l));
                    for (std::size_t i = 0; i < v.n1; ++i) protZelle(s, type, false, v.get(i, j, k, l), i + 1 < v.n1);
                    protTrEnd(s);
                }
    }
    protTabClose(s);
    return summary;
}

}  // namespace

double protNMX1(int level, const NMX1<double>& a, int type, const char* label, double omitted) {
    if (!protLevel(level)) return 0.0;
    const Names names(a.desc);
    const double undef = static_cast<double>(countUndef1(a));
    // Unknown types have no meaningful sum, so the count of undefined cells takes its place: for
    // 1, +infinity, 2 that is 1. Rates give 0.
    double summary = type == WT_RATE ? 0.0 : (type == WT_UNKNOWN ? undef : sum1(a));
    // With checkUndef at 0 the count of undefined cells replaces the summary for every type, rates
    // included. It has to happen before the frame is built, which passes the summary on.
    if (C.checkUndef == 0) summary = undef;
    const TableFrame frame(names.shown(), label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    const std::string head = names.head(1);
    if (textLayout()) {
        protListe1(s, a, names.name(1), kFmt, omitted);
    } else {
        frame.head(0, 0, head);
        protTr(s, true);
        protTh(s, "", true, "%s", head);
        protTh(s, "", false, "%s", wertTypName(type));
        protTrEnd(s);
        for (std::size_t i = 0; i < a.size(); ++i) {
            protTr(s, false);
            protTh(s, "", true, "%zu", names.label(1, i));
            protZelle(s, type, false, a[i], false);
            protTrEnd(s);
        }
        if (sumType(type)) {
            protTr(s, false);
            protTh(s, "", true, "%s", DD::getKey("sum"));
            protZelle(s, type, true, summary, false);
            protTrEnd(s);
        }
    }
    protTabClose(s);
    return summary;
}

double protNMX1Typ(int level, const NMX1<double>& a, int type, const TypMitglieder& members, int t) {
    if (!protLevel(level)) return 0.0;
    const Names names(a.desc);
    const double summary = type == WT_RATE ? 0.0 : sum1(a);
    const TableFrame frame(names.shown(), nullptr, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    if (textLayout()) {
        protListe1(s, a, names.name(1), kFmt, 0.0);
    } else {
        // An empty list that outlives the call, so that areas can be bound by reference to it or
        // to members[t] without a copy. A type number outside members thus reads as a type without
        // areas.
        static const std::vector<int> none;
        const std::vector<int>& areas = t >= 0 && static_cast<std::size_t>(t) < members.size() ? members[t] : none;
        const std::string colHead = formatChecked("%s %d", DD::getKey("type"), t + 1);
        const std::string head = names.head(1);
        frame.head(1, a.size(), colHead);
        protTr(s, true);
        protTh(s, "", true, "%s", head);
        protTh(s, "", true, "G#");
        protTh(s, "", true, "GKZ");
        protTh(s, "", false, "%s", wertTypName(type));
        protTrEnd(s);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The array is indexed by position within the type, and the member list turns that
            // into an area. Positions past the list get -1, shown as 0 in both columns: areas 4
            // and 9 with three values print G# 5, 10 and 0.
            const int area = i < areas.size() ? areas[i] : -1;
            protTr(s, false);
            protTh(s, "", true, "%zu", names.label(1, i));
            protTh(s, "", true, "%d", area + 1);
            protTh(s, "", true, "%lld", static_cast<long long>(areaCode(area)));
            protZelle(s, type, false, a[i], false);
            protTrEnd(s);
        }
        if (sumType(type)) {
            protTr(s, false);
            protTh(s, "", true, "%s", DD::getKey("sum"));
            // Two blank cells stand under G# and GKZ, so that the sum falls into the value column.
            protTh(s, "", true, "");
            protTh(s, "", true, "");
            protZelle(s, type, true, summary, false);
            protTrEnd(s);
        }
    }
    protTabClose(s);
    return summary;
}

double protNMX2(int level, const NMX2& a, int type, const char* label, double omitted) {
    if (!protLevel(level)) return 0.0;
    const Names names(a.desc);
    double undef = 0;
    for (const auto& r : a) undef += static_cast<double>(countUndef1(r));
    double summary = type == WT_RATE ? 0.0 : (type == WT_UNKNOWN ? undef : sum2(a));
    // As in protNMX1, the count of undefined cells overrides the sum before the frame takes it.
    if (C.checkUndef == 0) summary = undef;
    const TableFrame frame(names.shown(), label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    const std::size_t n1 = a.size();
    const std::size_t n2 = n1 ? a[0].size() : 0;
    if (textLayout()) {
        protListe2(s, a, names.name(1), names.name(2), kFmt, omitted);
    } else if (n1 != 0) {
        // Sums are shown for WT_NUMBER in the HTML layout alone; integer tables get none here. A
        // sum over a single column or row would repeat the cell, so each direction also asks for
        // more than one.
        const bool sums = htmlLayout() && type == WT_NUMBER;
        const bool rowSums = sums && n2 > 1;
        const std::string head2 = names.head(2);
        frame.head(1, n2, head2);
        protTr(s, true);
        protTh(s, "", true, "%s", names.head(1));
        for (std::size_t j = 0; j < n2; ++j) protTh(s, "", j + 1 < n2 || rowSums, "%zu", j + 1);
        if (rowSums) protTh(s, "", false, "&Sigma;");
        protTrEnd(s);
        for (std::size_t i = 0; i < n1; ++i) {
            protTr(s, false);
            protTh(s, "", true, "%zu", names.label(2, i));
            for (std::size_t j = 0; j < n2; ++j) protZelle(s, type, false, cell(a[i], j), j + 1 < n2);
            if (rowSums) protZelle(s, WT_NUMBER, true, sum1(a[i]), false);
            protTrEnd(s);
        }
        if (sums && n1 > 1) {
            protTr(s, false);
            protTh(s, "", true, "&Sigma;");
            for (std::size_t j = 0; j < n2; ++j) {
                double cs = 0.0;
                for (std::size_t i = 0; i < n1; ++i) cs += cell(a[i], j);
                protZelle(s, WT_NUMBER, true, cs, j + 1 < n2);
            }
            // Fills the corner under the row sums. The condition matches rowSums, because this
            // branch already requires sums, and keeps the last row as wide as the others.
            if (n2 > 1) protTh(s, "", false, "");
            protTrEnd(s);
        }
    }
    protTabClose(s);
    return summary;
}

double protNMX2A(int level, const NMX2& a, int type, const Vec2& rowsA, const char* label) {
    if (!protLevel(level)) return 0.0;
    const Names names(a.desc);
    const double summary = type == WT_RATE ? 0.0 : sum2(a);
    const TableFrame frame(names.shown(), label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    const std::size_t n1 = a.size();
    const std::size_t n2 = n1 ? a[0].size() : 0;
    if (textLayout()) {
        protListe2(s, a, names.name(1), names.name(2), kFmt, 0.0);
    } else {
        frame.head(1, n2, names.head(2));
        protTr(s, true);
        protTh(s, "", true, "%s", names.head(1));
        for (std::size_t j = 0; j < n2; ++j) protTh(s, "", true, "%zu", j + 1);
        protTh(s, "", false, "&Sigma;");
        protTrEnd(s);
        for (std::size_t i = 0; i < n1; ++i) {
            protTr(s, false);
            protTh(s, "", true, "%zu", i + 1);
            for (std::size_t j = 0; j < n2; ++j) protZelle(s, type, false, cell(a[i], j), true);
            protZelle(s, type, true, sum1(a[i]), false);
            protTrEnd(s);
        }
        protTr(s, false);
        protTh(s, "", true, "&Sigma;");
        double total = 0.0;
        for (std::size_t j = 0; j < n2; ++j) {
            double cs = 0.0;
            for (std::size_t i = 0; i < n1; ++i) cs += cell(a[i], j);
            protZelle(s, type, true, cs, true);
        }
        // The grand total is added up from the row sums and not taken from summary, which is 0 for
        // rates.
        for (std::size_t i = 0; i < n1; ++i) total += sum1(a[i]);
        protZelle(s, type, true, total, false);
        protTrEnd(s);
        // The extra rows are labelled A1, A2 and so on and follow the total because they take no
        // part in it. Each is printed at its own length with its own sum, so a row of other than
        // n2 values shifts its sum out of the column. The text layout prints a alone.
        for (std::size_t r = 0; r < rowsA.size(); ++r) {
            protTr(s, false);
            protTh(s, "", true, "A%d", static_cast<int>(r + 1));
            for (double x : rowsA[r]) protZelle(s, type, false, x, true);
            protZelle(s, type, true, sum1(rowsA[r]), false);
            protTrEnd(s);
        }
    }
    protTabClose(s);
    return summary;
}

double protNMX3(int level, const NMX3& a, int type, const char* label, double omitted) {
    if (!protLevel(level)) return 0.0;
    const Names names(a.desc);
    // Unknown types give 0 here; undefined cells are not counted as they are for one and two
    // indices.
    const double summary = type == WT_RATE || type == WT_UNKNOWN ? 0.0 : sum3(a);
    const TableFrame frame(names.shown(), label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    const std::size_t n1 = a.size();
    const std::size_t n2 = n1 ? a[0].size() : 0;
    const std::size_t n3 = n2 ? a[0][0].size() : 0;
    // Reads a missing cell as 0, since n2 and n3 are taken from the first elements only. The
    // pyramid and the general table below share it.
    auto get = [&](std::size_t i, std::size_t j, std::size_t k) {
        return i < a.size() && j < a[i].size() ? cell(a[i][j], k) : 0.0;
    };
    if (textLayout()) {
        protListe3(s, a, names.ptrs(), kFmt, omitted);
    } else if (htmlLayout() && names.at(2) == "NGG" && names.at(3) == "NAG") {
        frame.head(3, 0, names.head(1));
        // The whole array makes one pyramid, with its first index as the columns of each half. An
        // empty array keeps its head and is still closed below.
        if (n1 != 0) pyramid(s, type, n1, n2, n3, names.head(1), names.head(3), get);
    } else {
        frame.head(2, n2, names.head(2));
        protTr(s, true);
        protTh(s, "", true, "%s", names.head(1));
        protTh(s, "", true, "%s", names.head(3));
        for (std::size_t j = 0; j < n2; ++j) protTh(s, "", j + 1 < n2, "%zu", j + 1);
        protTrEnd(s);
        for (std::size_t i = 0; i < n1; ++i)
            for (std::size_t k = 0; k < n3; ++k) {
                // A row appears when at least one of its cells is not 0, whatever AusgabeNull
                // says; the search stops at the first such cell.
                bool any = false;
                for (std::size_t j = 0; j < n2 && !any; ++j) any = get(i, j, k) != 0.0;
                if (!any) continue;
                protTr(s, false);
                protTh(s, "", true, "%zu", i + 1);
                protTh(s, "", true, "%zu", names.label(3, k));
                for (std::size_t j = 0; j < n2; ++j) protZelle(s, type, false, get(i, j, k), j + 1 < n2);
                protTrEnd(s);
            }
    }
    protTabClose(s);
    return summary;
}

double protVec4(int level, const Vec4& a, int type, std::vector<const char*> names, const char* label,
                double omitted) {
    if (!protLevel(level)) return 0.0;
    // The level is tested before the view and names are built, which saves that work for a table
    // not wanted. The temporary Names lives until table4 has returned, so its reference stays
    // good.
    return table4(level, denseView(a), type, Names(names), label, omitted);
}

double protNMX4(int level, const NMX4& a, int type, const char* label, double omitted) {
    if (!protLevel(level)) return 0.0;
    return table4(level, denseView(a), type, Names(a.desc), label, omitted);
}

double protNXXF4(int level, const NXXF4& a, int type, const char* label) {
    if (!protLevel(level)) return 0.0;
    const Names names(a.desc);
    if (const SparseMap4* m = sparseOf(a)) {
        // The sparse writer returns 0 whatever it prints, so the summary is computed separately,
        // in the way table4 would for dense storage.
        protSparse4(level, *m, type, names.ptrs(), label);
        return sparseSummary(*m, names, type);
    }
    // Stands in when there is no dense array either; static, because the view keeps a pointer to
    // it. The result is a table without cells.
    static const Vec4 empty;
    const Vec4* d = denseOf(a);
    return table4(level, denseView(d ? *d : empty), type, names, label, 0.0);
}

double protSparse4(int level, const SparseMap4& m, int type, std::vector<const char*> nameList, const char* label) {
    if (!protLevel(level)) return 0.0;
    const Names names(nameList);
    // The text form writes straight to protTabFile without a frame, so there is nothing to close
    // on this path.
    if (textLayout()) {
        protText4(protTabFile, m, names.ptrs(), type);
        return 0.0;
    }
    const double summary = sumType(type) ? sumSparse4(m) : 0.0;
    const TableFrame frame(names.shown(), label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return 0.0;
    frame.head(3, 0, names.head(1));
    protTr(s, true);
    for (std::size_t i = 1; i <= 4; ++i) protTh(s, "", true, "%s", names.head(i));
    protTh(s, "", false, "%s", DD::getKey("value"));
    protTrEnd(s);
    for (const auto& [key, x] : m) {
        protTr(s, false);
        // The area is shown by its code, not its index. BG and GG are shown from 1 and the age
        // from 0.
        protTh(s, "", true, "%lld", static_cast<long long>(areaCode(nxxf4Area(key))));
        protTh(s, "", true, "%u", static_cast<unsigned>(nxxf4BG(key) + 1));
        protTh(s, "", true, "%u", static_cast<unsigned>(nxxf4GG(key) + 1));
        protTh(s, "", true, "%u", static_cast<unsigned>(nxxf4AG(key)));
        protZelle(s, type, false, x, false);
        protTrEnd(s);
    }
    protTabClose(s);
    return 0.0;
}

void protText4(std::FILE* f, const SparseMap4& m, std::vector<const char*> nameList, int type) {
    if (!f) return;
    const Names names(nameList);
    std::string out = formatChecked("<pre>%s %s", htmlEscape(DD::getKey(names.name(0))), htmlEscape(names.at(0)));
    // The sum is left out for rates, where adding the cells has no meaning.
    if (type != WT_RATE) out += formatChecked(", &Sigma; = %.15g", sumSparse4(m));
    out += formatChecked("\n%s %s %s %s\n", htmlEscape(names.at(1)), htmlEscape(names.at(2)),
                         htmlEscape(names.at(3)), htmlEscape(names.at(4)));
    // The text lists the bare indices, all four from 0, whereas the HTML table of protSparse4
    // shows area codes and counts BG and GG from 1. The text is gathered in one string and written
    // once at the end.
    for (const auto& [key, x] : m)
        out += formatChecked("%lu %u %u %u %.15g\n", static_cast<unsigned long>(nxxf4Area(key)),
                             static_cast<unsigned>(nxxf4BG(key)), static_cast<unsigned>(nxxf4GG(key)),
                             static_cast<unsigned>(nxxf4AG(key)), x);
    out += "</pre>\n";
    put(f, out);
}

double protNMX4Typ(int level, const NXXF4& a, int type, const TypMitglieder& members, int t) {
    if (!protLevel(level)) return 0.0;
    const Names names(a.desc);
    static const std::vector<int> none;
    const std::vector<int>& areas = t >= 0 && static_cast<std::size_t>(t) < members.size() ? members[t] : none;
    static const Vec4 empty;
    View4 v;
    if (const SparseMap4* m = sparseOf(a)) {
        // The first index is a position within the type, so the number of its areas is the extent
        // rather than the dimension count. Stored cells with a higher position are not shown or
        // summed.
        v = sparseView(*m, names, static_cast<long long>(areas.size()));
    } else {
        const Vec4* d = denseOf(a);
        v = denseView(d ? *d : empty);
        // Dense storage must have exactly one block per area of the type, otherwise blocks and
        // codes could not be paired. The return comes before the frame is made, so no table is
        // left open.
        if (v.n1 != areas.size()) {
            message(MSG_ERROR, "%s size %zu != %zu", names.shown(), v.n1, areas.size());
            return 0.0;
        }
    }
    const double summary = type == WT_RATE ? 0.0 : v.sum();
    const TableFrame frame(names.shown(), nullptr, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    if (textLayout()) {
        protListe4(s, v.copy(), names.ptrs(), kFmt, 0.0);
    } else {
        const std::string colHead = formatChecked("%s %d", DD::getKey("type"), t + 1);
        frame.head(3, 0, colHead);
        // Checked once before the loop, which runs only if ok holds; the check inside pyramid
        // therefore passes for each block, and its result needs no test.
        const bool ok = v.n3 >= 1 && v.n3 <= 2;
        CHECKE(ok, "la", __LINE__, "inrange(1, ngg, 2)");
        const std::string span = formatChecked(" colspan=%zu style=\"text-align: left\"", v.n2 * v.n3 + 1);
        for (std::size_t i = 0; ok && i < v.n1; ++i) {
            const long long gkz = static_cast<long long>(areaCode(i < areas.size() ? areas[i] : -1));
            protTr(s, true);
            // Types that can be summed carry the total of the area in the block title, next to its
            // code.
            if (sumType(type))
                protTh(s, span.c_str(), false, "%zu %lld &Sigma; %s", i + 1, gkz,
                       protFormatValue(type, v.sumArea(i)));
            else
                protTh(s, span.c_str(), false, "%zu %lld", i + 1, gkz);
            protTrEnd(s);
            pyramid(s, type, v.n2, v.n3, v.n4, names.head(2), names.head(4),
                    [&](std::size_t j, std::size_t k, std::size_t l) { return v.get(i, j, k, l); });
        }
    }
    protTabClose(s);
    return summary;
}

double protNMX5(int level, const NMX5& a, int type, const char* label, double omitted) {
    if (!protLevel(level)) return 0.0;
    // Extents come from the first elements, with an empty level ending the descent. The row getter
    // below indexes without tests, so all branches of a must be at least as large as the first
    // ones.
    std::array<std::size_t, 5> n{a.size(), 0, 0, 0, 0};
    n[1] = a.empty() ? 0 : a[0].size();
    n[2] = n[1] == 0 ? 0 : a[0][0].size();
    n[3] = n[2] == 0 ? 0 : a[0][0][0].size();
    n[4] = n[3] == 0 ? 0 : a[0][0][0][0].size();
    // The written return type of the getter matters: without it the lambda would return each row
    // by value, a copy for every call.
    return protNMX5Rows(level, a.desc, n,
                        [&](std::size_t i, std::size_t j, std::size_t k, std::size_t l) -> const Vec1& {
                            return a[i][j][k][l];
                        },
                        type, label, omitted);
}

double protNMX5Rows(int level, const char* desc, const std::array<std::size_t, 5>& n, const Rows5& row, int type,
                    const char* label, double omitted) {
    if (!protLevel(level)) return 0.0;
    const Names names(desc);
    // Summed as sum5 does: one partial sum per index level.
    double summary = 0.0;
    // The getter is called for every row here and again for the output, so it must be repeatable
    // and give the same cells both times. For rates this pass is skipped and the summary stays 0.
    if (type != WT_RATE)
        for (std::size_t i = 0; i < n[0]; ++i) {
            double s4 = 0.0;
            for (std::size_t j = 0; j < n[1]; ++j) {
                double s3 = 0.0;
                for (std::size_t k = 0; k < n[2]; ++k) {
                    double s2 = 0.0;
                    for (std::size_t l = 0; l < n[3]; ++l) s2 += sum1(row(i, j, k, l));
                    s3 += s2;
                }
                s4 += s3;
            }
            summary += s4;
        }
    const TableFrame frame(names.shown(), label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    if (textLayout()) {
        protListe5Rows(s, n, names.ptrs(), kFmt, omitted, row);
    } else {
        frame.head(4, 0, names.head(1));
        protTr(s, true);
        for (std::size_t i = 1; i <= 5; ++i) protTh(s, "", true, "%s", names.head(i));
        protTh(s, "", false, "%s", wertTypName(type));
        protTrEnd(s);
        const bool skipZero = C.MATRIX_AUSGABEFORMAT == 1 && C.AusgabeNull == 0;
        for (std::size_t i = 0; i < n[0]; ++i)
            for (std::size_t j = 0; j < n[1]; ++j)
                for (std::size_t k = 0; k < n[2]; ++k)
                    for (std::size_t l = 0; l < n[3]; ++l) {
                        const Vec1& r = row(i, j, k, l);
                        // Runs over the actual length of the row, not n[4], so rows of different
                        // lengths print in full. Each cell is a table row of its own, with five
                        // index columns before the value.
                        for (std::size_t m = 0; m < r.size(); ++m) {
                            const double x = r[m];
                            if (skipZero && x == 0.0) continue;
                            protTr(s, false);
                            protTh(s, "", true, "%zu", i + 1);
                            protTh(s, "", true, "%zu", j + 1);
                            protTh(s, "", true, "%zu", k + 1);
                            protTh(s, "", true, "%zu", l + 1);
                            protTh(s, "", true, "%zu", names.label(5, m));
                            protZelle(s, type, false, x, false);
                            protTrEnd(s);
                        }
                    }
    }
    protTabClose(s);
    return summary;
}

double protNMX5Sum2(int level, const NMX5& a, int type, const char* label) {
    if (!protLevel(level)) return 0.0;
    // Names separated by zero bytes: the array first, then its two indices. Static storage keeps
    // the characters valid for as long as agg may refer to them.
    static constexpr char aggDesc[] = "AGG\0Nvon\0Nnach\0";
    NMX2 agg;
    const std::size_t n1 = a.size();
    const std::size_t n2 = n1 ? a[0].size() : 0;
    dimNMX2(agg, n1, n2, 0.0, aggDesc);
    // Each cell becomes the sum over the last three indices of a. The extra test on j leaves the
    // prefilled 0 where a[i] is shorter than a[0].
    for (std::size_t i = 0; i < n1; ++i)
        for (std::size_t j = 0; j < n2 && j < a[i].size(); ++j) agg[i][j] = sum3(a[i][j]);
    // The sum that protNMX2 returns is not passed on; this function gives 0 in every case.
    protNMX2(level, agg, type, label, 0.0);
    return 0.0;
}

// The HTML rows of a list of pairs: the head (index twice, BG, GG, AG and
// the value type), then a row per entry, its indices from 1, its age from 0.
// each(row) calls row(from, to, entry) for every entry in order.
template <class Each>
static void pairRows(std::FILE* s, const char* index, int type, const Each& each) {
    protTr(s, true);
    for (const char* h : {index, index, "BG", "GG", "AG"}) protTh(s, "", true, "%s", h);
    protTh(s, "", false, "%s", wertTypName(type));
    protTrEnd(s);
    // The row writer is generic because the two callers bring different entry types. What it asks
    // of an entry is bg, the packed ggag and value; the two leading indices are passed apart,
    // since their names differ by type.
    each([&](long long from, long long to, const auto& e) {
        protTr(s, false);
        protTh(s, "", true, "%d", from + 1);
        protTh(s, "", true, "%d", to + 1);
        protTh(s, "", true, "%d", e.bg + 1);
        protTh(s, "", true, "%d", unpackGG(e.ggag) + 1);
        protTh(s, "", true, "%d", unpackAG(e.ggag));
        protZelle(s, type, false, e.value, false);
        protTrEnd(s);
    });
}

double protSparse5(int level, const std::vector<FnSparse5Entry>& m, const char* name, int type, const char* label) {
    if (!protLevel(level)) return 0.0;
    const std::string shown(dropStatePrefix(name ? name : ""));
    // Summed for every type, rates included, unlike the array tables above.
    double summary = 0.0;
    for (const auto& e : m) summary += e.value;
    const TableFrame frame(shown, label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    if (textLayout()) {
        // The text layout prints the stored indices from 0; the HTML rows made by pairRows show
        // all but the age from 1.
        std::string out = "TYB TYB BG GG AG\n";
        for (const auto& e : m)
            out += formatChecked("%u %u %u %u %u %.15g\n", static_cast<unsigned>(e.t1), static_cast<unsigned>(e.t2),
                                 static_cast<unsigned>(e.bg), static_cast<unsigned>(unpackGG(e.ggag)),
                                 static_cast<unsigned>(unpackAG(e.ggag)), e.value);
        put(s, out);
    } else {
        frame.head(5, 0, "");
        pairRows(s, "TYB", type, [&](const auto& row) {
            for (const auto& e : m) row(e.t1, e.t2, e);
        });
    }
    protTabClose(s);
    return summary;
}

double protGKZPaar(int level, const std::vector<GKZPaarSatz>& f, const char* name, int type, const char* label) {
    // Wraps the vector as a walk, so that both overloads share one writer. The lambda holds f by
    // reference, which is enough because it is used only during this call.
    return protGKZPaar(
        level, f.size(),
        [&](const std::function<void(const GKZPaarSatz&)>& op) {
            for (const auto& e : f) op(e);
        },
        name, type, label);
}

double protGKZPaar(int level, std::size_t count, const GKZPaarWalk& walk, const char* name, int type,
                   const char* label) {
    if (!protLevel(level)) return 0.0;
    const std::string shown(dropStatePrefix(name ? name : ""));
    double summary = 0.0;
    // The walk runs once for the sum and once more for the output, so it must start afresh at each
    // call and yield the same entries. The sum has to be known before the frame opens.
    walk([&](const GKZPaarSatz& e) { summary += e.value; });
    const TableFrame frame(shown, label, type, summary);
    std::FILE* s = frame.s;
    if (!s) return summary;
    if (textLayout()) {
        // The count is printed as the caller gave it; it is not compared with the number of
        // entries the walk yields.
        std::string out = formatChecked("%zu GKZ GKZ BG GG AG\n", count);
        walk([&](const GKZPaarSatz& e) {
            out += formatChecked("%lu %lu %u %u %u %.15g\n", static_cast<unsigned long>(e.von),
                                 static_cast<unsigned long>(e.nach), static_cast<unsigned>(e.bg),
                                 static_cast<unsigned>(unpackGG(e.ggag)), static_cast<unsigned>(unpackAG(e.ggag)),
                                 e.value);
        });
        put(s, out);
    } else {
        frame.head(5, 0, "");
        pairRows(s, "NGZ", type, [&](const auto& row) {
            walk([&](const GKZPaarSatz& e) { row(e.von, e.nach, e); });
        });
    }
    protTabClose(s);
    return summary;
}

int protNMX1Int(int level, const NMX1<int>& a, const char* label, bool withSum) {
    if (!protLevel(level)) return 0;
    const Names names(a.desc);
    // Without a sum the table is opened as unknown and with summary 0, so the sum row and the head
    // agree that there is none.
    const int type = withSum ? WT_INTEGER : WT_UNKNOWN;
    const int sum = withSum ? static_cast<int>(sumInt1(a)) : 0;
    const TableFrame frame(names.shown(), label, type, sum);
    std::FILE* s = frame.s;
    if (!s) return sum;
    if (textLayout()) {
        // The text form starts with the element count and the index name in front of the values.
        put(s, formatChecked("%zu %s", a.size(), names.at(1)));
        protListeZeileInt(s, std::string(), a, "%d", 0);
    } else {
        frame.head(1, a.size(), names.head(1));
        for (std::size_t i = 0; i < a.size(); ++i) {
            protTr(s, false);
            protTh(s, "", true, "%zu", names.label(1, i));
            protZelleInt(s, false, a[i], false);
            protTrEnd(s);
        }
        if (withSum) {
            protTr(s, false);
            protTh(s, "", true, "%s", DD::getKey("sum"));
            protZelleInt(s, true, sum, false);
            protTrEnd(s);
        }
    }
    protTabClose(s);
    return sum;
}

// Returns value on every path, printed or not, so a call can stand inside an expression without
// changing its result.
double protWert(int level, double value, const char* name, int type, const char* label) {
    if (!protLevel(level)) return value;
    // A single value has no table frame: it goes directly to the protocol stream, with no opening
    // or closing call.
    std::FILE* f = protTabFile;
    if (!f) return value;
    const std::string shown(name ? name : "");
    const std::string title = titleOf(label, shown);
    const bool text = textLayout();
    std::string out;
    // A name that ends in an underscore is marked as minor. The test for empty comes first because
    // back() on an empty string is undefined.
    if (text) out = formatChecked("<pre class=%s>", !shown.empty() && shown.back() == '_' ? "minor" : "major");
    out += formatChecked("%s %s ", htmlEscape(title), htmlEscape(shown));
    // An undefined value is spelled out in the text layout only; otherwise the title and name
    // stand without a value, so that no infinity is printed.
    if (isUndef(value)) {
        if (text) out += "undef";
    } else {
        out += htmlEscape(formatChecked(protNumberFormat(type), value));
    }
    if (text) out += "</pre>";
    put(f, out);
    // The pre element already ends its line in the text layout; the other layouts need an explicit
    // break before the next output.
    if (!text) protBreak();
    return value;
}
