// zqa.csv and hdo.csv lines.
#include "household/hhvorlage.h"

#include <string>

#include "base/format.h"

namespace {

// Formats nested tables as semicolon-separated lines on a stream that the caller opens and closes.
// The zqa writers loop over the actual table sizes, so an empty table yields no lines; the hdo
// writers take row lengths from the schemes and fill gaps with zeros.
void put(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// "typ;hdo;" and the values of sizes 1 .. n-1, ";" between them.
void hdoZeile(std::FILE* f, const I1& werte, int typ, int hdo, const Altersklasse& groessen) {
    std::string z = formatChecked("%d;%d;", typ + 1, hdo);
    const int n = groessen.anzahl();
    // Position 0 is left out: with n = 4 the values 1, 2 and 3 follow, and the newline replaces
    // the last separator.
    for (int m = 1; m < n; ++m) {
        int v = static_cast<std::size_t>(m) < werte.size() ? werte[static_cast<std::size_t>(m)] : 0;
        z += formatChecked("%d%c", v, m < n - 1 ? ';' : '\n');
    }
    put(f, z);
}

template <class V>
const V& bei(const std::vector<V>& v, int i) {
    // Static, so the returned reference outlives the call and nested lookups can pass through a
    // missing level.
    static const V leer{};
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : leer;
}

}  // namespace

void schreibeZqa(std::FILE* f, int z02, const D2& q, int zqNr, int gg) {
    // Type is written one-based, class zero-based.
    for (std::size_t t = 0; t < q.size(); ++t)
        for (std::size_t c = 0; c < q[t].size(); ++c)
            put(f, formatChecked("%d;%d;%zu;%d;%zu;%g\n", z02 / 10000, zqNr, t + 1, gg, c, q[t][c]));
}

void schreibeZqa(std::FILE* f, int z02, const D3& q, int zqNr) {
    for (std::size_t t = 0; t < q.size(); ++t)
        for (std::size_t s = 0; s < q[t].size(); ++s)
            for (std::size_t c = 0; c < q[t][s].size(); ++c)
                put(f, formatChecked("%d;%d;%zu;%zu;%zu;%g\n", z02 / 10000, zqNr, t + 1, s + 1, c, q[t][s][c]));
}

void schreibeHdo(std::FILE* f, const I2& a, int typ, int hdo, const Altersklasse& groessen) {
    hdoZeile(f, bei(a, typ), typ, hdo, groessen);
}

void schreibeHdo(std::FILE* f, const I4& a, int typ, int hdo, const Altersklasse& geschlecht,
                 const Altersklasse& alter, const Altersklasse& groessen) {
    const I3& t = bei(a, typ);
    // The lines carry neither sex nor age, so only this order, sex descending and age ascending,
    // identifies them.
    for (int j = geschlecht.anzahl() - 1; j >= 0; --j)
        for (int k = 0; k < alter.anzahl(); ++k) hdoZeile(f, bei(bei(t, j), k), typ, hdo, groessen);
}
