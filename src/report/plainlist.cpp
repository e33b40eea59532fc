// Plain-text lists of arrays for the text layout of protocol tables.
#include "report/plainlist.h"

#include <cmath>
#include <type_traits>

#include "base/format.h"

namespace {

// Writes arrays as plain text: a header with the extent and name of each index, then a line for
// each innermost row that holds something to show. The list functions take the extents from the
// first element at each depth and hand the rows to zeile, which builds a whole line in memory
// before put writes it. The five-index list goes through protListe5Rows, which asks a callback for
// each row, so computed arrays share that path. With a null file put drops the text, and the
// callers need no check of their own.
void put(std::FILE* f, const std::string& s) {
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

// A names vector that is too short, or a null entry in it, gives an empty name, so callers may
// leave trailing names out.
const char* nameAt(const std::vector<const char*>& names, std::size_t i) {
    return i < names.size() && names[i] ? names[i] : "";
}

template <class T>
std::string valueText(const char* fmt, T x) {
    // Decided at compile time, so the int rows never reach the infinity test. Negative infinity
    // and NaN are not caught here and go through fmt.
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isinf(x) && x > 0) return "undef";
    }
    return formatChecked(fmt, x);
}

// With omitted 0 and label "1 2", the row 0 0 5 6 0 7 becomes "[1 2] 2:5 6 5:7": the 5 and the 7
// follow a gap and carry their position, the 6 does not. Omitted values at the end leave no trace;
// only the header tells the extent.
template <class T>
void zeile(std::FILE* f, const std::string& label, const std::vector<T>& row, const char* fmt, T omitted) {
    std::string out;
    std::size_t written = 0;
    std::size_t skipped = 0;
    for (std::size_t p = 0; p < row.size(); ++p) {
        // An exact comparison: a NaN given as omitted equals nothing, so then no value is left
        // out.
        if (row[p] == omitted) {
            ++skipped;
            continue;
        }
        // The label waits for the first written value, so a row of omitted values only stays empty
        // and makes no line.
        if (written == 0) out += "[" + label + "]";
        if (written != 0 || skipped != 0) out += " ";
        if (skipped != 0) {
            out += formatChecked("%zu:", p);
            skipped = 0;
        }
        out += valueText(fmt, row[p]);
        ++written;
    }
    if (written != 0) out += "\n";
    put(f, out);
}

}  // namespace

std::string indexLabel(std::initializer_list<std::size_t> indices) {
    std::string s;
    for (std::size_t i : indices) {
        if (!s.empty()) s += ' ';
        s += std::to_string(i);
    }
    return s;
}

void protListeZeile(std::FILE* f, std::string label, std::vector<double> row, const char* fmt, double omitted) {
    zeile(f, label, row, fmt, omitted);
}

void protListeZeileInt(std::FILE* f, std::string label, std::vector<int> row, const char* fmt, int omitted) {
    zeile(f, label, row, fmt, omitted);
}

void protListe1(std::FILE* f, std::vector<double> v, const char* name, const char* fmt, double omitted) {
    // The header has no line feed because the row continues it: the values 0 5 with the name x and
    // omitted 0 give "2 x[] 1:5".
    put(f, formatChecked("%zu %s", v.size(), name ? name : ""));
    zeile(f, std::string(), v, fmt, omitted);
}

void protListe2(std::FILE* f, Vec2 v, const char* name1, const char* name2, const char* fmt, double omitted) {
    // Only the header uses the length of the first row; zeile runs over the actual length of each
    // row, so rows may differ.
    std::size_t n2 = v.empty() ? 0 : v[0].size();
    put(f, formatChecked("%zu %s %zu %s\n", v.size(), name1 ? name1 : "", n2, name2 ? name2 : ""));
    for (std::size_t i = 0; i < v.size(); ++i) zeile(f, indexLabel({i}), v[i], fmt, omitted);
}

void protListe3(std::FILE* f, Vec3 v, std::vector<const char*> names, const char* fmt, double omitted) {
    std::size_t n2 = v.empty() ? 0 : v[0].size();
    // The test of n2 keeps v[0][0] from being read when the first element is empty.
    std::size_t n3 = n2 == 0 ? 0 : v[0][0].size();
    if (v.empty())
        put(f, formatChecked("0 %s 0 %s 0 %s\n", nameAt(names, 1), nameAt(names, 2), nameAt(names, 3)));
    else
        put(f, formatChecked("%zu %s %zu %s %zu %s\n", v.size(), nameAt(names, 1), n2, nameAt(names, 2), n3,
                             nameAt(names, 3)));
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = 0; j < v[i].size(); ++j) zeile(f, indexLabel({i, j}), v[i][j], fmt, omitted);
}

void protListe4(std::FILE* f, Vec4 v, std::vector<const char*> names, const char* fmt, double omitted) {
    std::size_t n2 = v.empty() ? 0 : v[0].size();
    std::size_t n3 = n2 == 0 ? 0 : v[0][0].size();
    std::size_t n4 = n3 == 0 ? 0 : v[0][0][0].size();
    if (v.empty())
        put(f, formatChecked("0 %s 0 %s 0 %s 0 %s\n", nameAt(names, 1), nameAt(names, 2), nameAt(names, 3),
                             nameAt(names, 4)));
    else
        put(f, formatChecked("%zu %s %zu %s %zu %s %zu %s\n", v.size(), nameAt(names, 1), n2, nameAt(names, 2), n3,
                             nameAt(names, 3), n4, nameAt(names, 4)));
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = 0; j < v[i].size(); ++j)
            for (std::size_t k = 0; k < v[i][j].size(); ++k)
                zeile(f, indexLabel({i, j, k}), v[i][j][k], fmt, omitted);
}

void protListe5(std::FILE* f, Vec5 v, std::vector<const char*> names, const char* fmt, double omitted) {
    // Each extent is read only if the one before it is not 0, so an empty level leaves all deeper
    // extents at 0.
    std::array<std::size_t, 5> n{v.size(), 0, 0, 0, 0};
    n[1] = v.empty() ? 0 : v[0].size();
    n[2] = n[1] == 0 ? 0 : v[0][0].size();
    n[3] = n[2] == 0 ? 0 : v[0][0][0].size();
    n[4] = n[3] == 0 ? 0 : v[0][0][0][0].size();
    // These extents drive the loops, so unlike in the smaller lists v must be rectangular: a
    // sub-array shorter than the first would be indexed past its end. The explicit return type
    // matters too; without it the lambda would return a copy and the reference in Rows5 would
    // dangle.
    protListe5Rows(f, n, names, fmt, omitted,
                   [&](std::size_t i, std::size_t j, std::size_t k, std::size_t l) -> const Vec1& { return v[i][j][k][l]; });
}

// Each row is written before the next is asked for, so row may hand out the same buffer again and
// again. n[4] appears only in the header; the length of the returned row decides how many values
// are looked at.
void protListe5Rows(std::FILE* f, const std::array<std::size_t, 5>& n, std::vector<const char*> names, const char* fmt,
                    double omitted, const Rows5& row) {
    put(f, formatChecked("%zu %s %zu %s %zu %s %zu %s %zu %s\n", n[0], nameAt(names, 1), n[1], nameAt(names, 2), n[2],
                         nameAt(names, 3), n[3], nameAt(names, 4), n[4], nameAt(names, 5)));
    for (std::size_t i = 0; i < n[0]; ++i)
        for (std::size_t j = 0; j < n[1]; ++j)
            for (std::size_t k = 0; k < n[2]; ++k)
                for (std::size_t l = 0; l < n[3]; ++l) zeile(f, indexLabel({i, j, k, l}), row(i, j, k, l), fmt, omitted);
}
