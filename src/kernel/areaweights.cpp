// Area weights of new-building and demolition moves.
#include "kernel/areaweights.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "data/fnopen.h"
#include "data/fnread.h"
#include "data/fnreadtyped.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

constexpr int kNebgqt = 12, kNebgqr = 13, kReagzt = 15, kReagzr = 16;

constexpr char kGR2OBE[] = "GR2OBE\0C.NTYNEE\0C.NTYB\0";
constexpr char kGR1OBE[] = "GR1OBE\0C.NGZ\0";
constexpr char kGR2IBR[] = "GR2IBR\0C.NTYREA\0C.NTYB\0";
constexpr char kGR1IBR3[] = "GR1IBR3\0C.NGZ\0";
constexpr char kOBNSUM1[] = "OBNSUM1\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kOBNSUM2[] = "OBNSUM2\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kIBRSUM1[] = "IBRSUM1\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kIBRSUM2[] = "IBRSUM2\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kIBRSUM3[] = "IBRSUM3\0C.NBG\0C.NGG\0C.NAG\0";

// The weight of every area and whether the weights differ.
struct Weights {
    std::vector<double> w;
    bool differ = false;
};

// An absent weight table weighs every area 1, and so does one without a
// data row: both in silence. A FIFO or pipe is there as a file is; anything
// there that does not read, a folder too, is read and so named with its
// reason.
bool present(int id) { return !fnInputAbsent(fnInputPath(tableFileName(id).c_str())); }

// A table [type][TYB] (fill 1): w(a) = table[field(a)][TYB(a)].
Weights byTypes(int id, int ReftypSatz::*field, int ntypes, const char* desc) {
    NMX2 t;
    dimNMX2(t, at(ntypes), at(C.NTYB), 1.0, desc);
    if (present(id)) {
        FnOptionalTable optional;
        fnRead2(id, t, WT_UNKNOWN, 2);
    }
    Weights r;
    // The whole table is compared with its first entry, including types that no area has. With no
    // rows or no columns the inner loop does not run, so t[0][0] is not touched.
    for (const Vec1& row : t)
        for (double x : row) r.differ = r.differ || x != t[0][0];
    const std::vector<int> ty = areaTypes(field, ntypes), tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    // An area lacking either type keeps the neutral weight 1.
    r.w.assign(at(C.NGZ), 1.0);
    for (int a = 0; a < C.NGZ; ++a)
        if (ty[at(a)] >= 0 && tyb[at(a)] >= 0) r.w[at(a)] = t[at(ty[at(a)])][at(tyb[at(a)])];
    return r;
}

// A table per area (fill 1).
Weights byArea(int id, const char* desc) {
    NMX1<double> t;
    dimNMX1(t, at(C.NGZ), 1.0, desc);
    if (present(id)) {
        FnOptionalTable optional;
        fnRead1(id, t, WT_UNKNOWN, 2);
    }
    Weights r;
    r.w.assign(t.begin(), t.end());
    // For an empty range minmax_element yields end iterators, which must not be dereferenced.
    if (!r.w.empty()) {
        const auto [lo, hi] = std::minmax_element(r.w.begin(), r.w.end());
        r.differ = *lo != *hi;
    }
    return r;
}

NMX3 cells(const char* desc) {
    NMX3 s;
    dimNMX3(s, at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc);
    return s;
}

// Sums what the weighting would give without changing X, so that the caller can still back out.
double weightedSum(NXXF4& X, const Weights& w) {
    double W = 0;
    forEachNXXF4(X, [&](int a, int, int, int, double& v) { W += v * w.w[at(a)]; });
    return W;
}

void scaleBy(NXXF4& X, const Weights& w) {
    forEachNXXF4(X, [&](int a, int, int, int, double& v) { v *= w.w[at(a)]; });
}

// Prints the matrix and the factor first and then applies it, so the printout shows the state
// before the adjustment. W must not be 0. With R 100 and W 125 the values are multiplied by 0.8.
void protFactor(NXXF4& X, double R, double W, const char* label) {
    protNXXF4(abewLevel(), X, WT_NUMBER, label);
    const double f = R / W;
    protLine(2, "Anpassungsfaktor %.15g = %.15g / %.15g", f, R, W);
    forEachNXXF4(X, [f](int, int, int, int, double& v) { v *= f; });
}

void protWeightTable(const Weights& w) {
    if (abewLevel() == 0) return;
    const std::vector<int> tynee = areaTypes(&ReftypSatz::TYNEE, C.NTYNEE), tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    protRaw("<table>\n<caption>Gewichte der Gebiete</caption>\n<tr><th>#</th><th>GKZ</th><th>NEE</th><th>B</th>"
            "<th>Gewicht</th></tr>\n");
    // The types count from 0 with -1 for none, so a 0 in the two printed type columns marks an
    // area without a type.
    for (int a = 0; a < C.NGZ; ++a)
        protRaw("<tr><td>%d</td><td>%lld</td><td>%d</td><td>%d</td><td>%.15g</td></tr>\n", a,
                static_cast<long long>(gemGKZ(a)), tynee[at(a)] + 1, tyb[at(a)] + 1, w.w[at(a)]);
    protRaw("</table>\n");
}

void weightOBN(NXXF4& X, double R, const Weights& w) {
    if (!isMethodeM(2)) {
        // Taken before X is changed, so the return with the warning leaves the matrix as it came.
        const double W = weightedSum(X, w);
        if (W == 0 && R != 0) {
            message(MSG_WARNING, "DG4OBN: gewichtete Summe 0 bei Summe %.15g, die Gewichte bleiben unberücksichtigt", R);
            return;
        }
        scaleBy(X, w);
        // Past this line W is not 0: with R not 0 that case returned above, and with R 0 it
        // returns here. A total of 0 leaves the weighted values unscaled.
        if (W == R || R == 0) return;
        protFactor(X, R, W, "@DG4OBN; gewichtet");
        protNXXF4(abewLevel(), X, WT_NUMBER, "@DG4OBN; normiert");
        return;
    }
    // Module M 2: the first pass weights the moves and collects their cell sums over the areas;
    // the scaling needs a second pass because it divides by the finished sums. The target per cell
    // comes from C.DR3OBN, not from X. A cell with weighted sum 6 and target 9 is multiplied by
    // 1.5.
    NMX3 s1 = cells(kOBNSUM1), s2 = cells(kOBNSUM2);
    forEachNXXF4(X, [&](int a, int b, int g, int x, double& v) {
        v *= w.w[at(a)];
        s1[at(b)][at(g)][at(x)] += v;
    });
    for (const Vec3& t : C.DR3OBN)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) s2[at(b)][at(g)][at(x)] += t[at(b)][at(g)][at(x)];
    forEachNXXF4(X, [&](int, int b, int g, int x, double& v) {
        const double d = s1[at(b)][at(g)][at(x)];
        if (d != 0) v *= s2[at(b)][at(g)][at(x)] / d;
    });
    protNXXF4(abewLevel(), X, WT_NUMBER, "@DG4OBN; normiert");
    protNMX3(3, s1, WT_NUMBER);
    protNMX3(3, s2, WT_NUMBER);
}

void weightIBR(NXXF4& X, const Weights& w) {
    protNXXF4(abewLevel(), X, WT_NUMBER, "@DG4IBR; vor Gewichtung");
    if (!isMethodeM(2)) {
        // Unlike in weightOBN the target is the matrix's own sum, so it has to be taken before
        // scaleBy.
        const double R = sumNXXF4(X);
        scaleBy(X, w);
        const double W = sumNXXF4(X);
        if (W != 0 && W != R) protFactor(X, R, W, "@DG4IBR; vor Anpassung");
        return;
    }
    NMX3 s1 = cells(kIBRSUM1), s2 = cells(kIBRSUM2), s3 = cells(kIBRSUM3);
    // s1 has to be added up before v is weighted and s2 after. Moves of 10 and 30 with weights 1
    // and 3 give s1 40 and s2 10 + 90 = 100; the factor 0.4 then yields 4 and 36, again 40
    // together.
    forEachNXXF4(X, [&](int a, int b, int g, int x, double& v) {
        s1[at(b)][at(g)][at(x)] += v;
        v *= w.w[at(a)];
        s2[at(b)][at(g)][at(x)] += v;
    });
    protNXXF4(abewLevel(), X, WT_NUMBER, "@DG4IBR; vor Anpassung");
    protNMX3(3, s1, WT_NUMBER);
    protNMX3(3, s2, WT_NUMBER);
    forEachNXXF4(X, [&](int, int b, int g, int x, double& v) {
        const double d = s2[at(b)][at(g)][at(x)];
        if (d != 0) v *= s1[at(b)][at(g)][at(x)] / d;
        // Used for the printout alone, where it can be compared with s1.
        s3[at(b)][at(g)][at(x)] += v;
    });
    protNMX3(3, s3, WT_NUMBER);
}

}  // namespace

void weightDG4OBN(NXXF4& DG4OBN, double total) {
    if (!isMethodeD(1) && !isMethodeD(2)) return;
    const Weights w = isMethodeD(1) ? byTypes(kNebgqt, &ReftypSatz::TYNEE, C.NTYNEE, kGR2OBE) : byArea(kNebgqr, kGR1OBE);
    // Equal weights do not shift moves between areas, so the matrix stays untouched.
    if (!w.differ) return;
    protNXXF4(abewLevel(), DG4OBN, WT_NUMBER, "@DG4OBN; nicht gewichtet");
    if (isMethodeD(1)) protWeightTable(w);
    weightOBN(DG4OBN, total, w);
}

void weightDG4IBR(NXXF4& DG4IBR) {
    const bool byType = isMethodeE(1) || isMethodeE(3);
    // Module E values other than 1 and 3 take the table by area; there is no early return as in
    // weightDG4OBN.
    const Weights w = byType ? byTypes(kReagzt, &ReftypSatz::TYREA, C.NTYREA, kGR2IBR) : byArea(kReagzr, kGR1IBR3);
    if (w.differ) weightIBR(DG4IBR, w);
    protNXXF4(abewLevel(), DG4IBR, WT_NUMBER);
}
