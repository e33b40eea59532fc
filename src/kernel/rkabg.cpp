// Alignment of internal flows by proportional fitting, dense and sparse.
#include "kernel/rkabg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/parallel.h"
#include "kernel/sharenorm.h"
#include "kernel/stephelp.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Each text holds a name and one extent per dimension, separated by NULs. The explicit last NUL
// plus the literal's own one end the list with an empty string. The number of extents must match
// the dimNMX call that uses the text.
constexpr char kSKF[] = "SKF\0C.NTYB\0";
constexpr char kZ[] = "Z\0C.NTYB\0";
constexpr char kDR1STROMB[] = "DR1STROMB_\0C.NTYB\0C.NTYB\0";
constexpr char kZSUM[] = "ZSUM\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kZFAK[] = "ZFAK\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";

// The row factor; pow(q, 1) is q, so SCE 1 skips the power.
inline double rowFactor(double target, double sum, double sce) {
    // A row sum of practically 0 gets factor 1 instead of a division by zero. Otherwise a target
    // of 120 over a sum of 100 gives 1.2.
    if (sce == 1.0) return std::fabs(sum) < 1e-30 ? 1.0 : target / sum;
    return safeQuotPow(target, sum, sce);
}

// The dense fitting loop, its three sweeps and its iteration table.
class DenseFit {
public:
    // Keeps a reference, not a copy, so the targets must live until run() is done.
    explicit DenseFit(const Vec4& targets) : targets_(targets) {}

    // Between merging and splitting, the diagonal of C.DR4FB contains the stayers and C.BR3R holds
    // just their share. Fitting, export and start copy all work on this merged state, so their
    // steps must stay inside the pair.
    void run() {
        mergeStayersDense();
        protSTROM("@BR3R; (Stayerquote)", "@rk2adt_strom1;");
        // Comes before the first sweep, so the file contains the merged flows still unscaled.
        if (int ipf = optionInt("$IPF", 0); ipf != 0) exportFile(ipf);
        // The copy is as large as the flows themselves and serves entropy() alone, so it is made
        // only at the level that shows the entropy.
        if (protLevel(3)) start_ = C.DR4FB;
        openTable();
        dimNMX1(SKF_, static_cast<std::size_t>(nt_), 1.0, kSKF);
        stopwatchLap(clock_);
        fit();
        protTabClose(table_);
        if (protLevel(1)) {
            stopwatchLap(clock_);
            protLine(1, "@rk2abg_fmt1200;", i_, norm_, stopwatchSeconds(clock_));
            protNMX1(2, C.BR0N, WT_NUMBER);
            protNMX1(2, SKF_, WT_RATE);
        }
        // Turns the shares in C.BR3R back into numbers; without it the stayers would remain inside
        // the flows.
        splitStayersDense();
        protSTROM(nullptr, "@rk2adt_strom2;");
        protHDS();
        protNMX1Int(2, C.MR0Z, nullptr, true);
    }

private:
    const Vec4& targets_;
    const int nt_ = C.NTYB, nb_ = C.NBG, ng_ = C.NGG, na_ = C.NAG;
    Vec5 start_;
    NMX1<double> SKF_;
    // Row v is written by the thread of origin v alone; columnSums() adds the rows up afterwards.
    Vec2 partial_;  // [origin][destination] column sums of one origin
    std::FILE* table_ = nullptr;
    Stopwatch clock_;
    int i_ = 0;
    double norm_ = 0;

    // The first norm comes from C.BR0N as found on entry, so it must already hold the destination
    // totals including stayers. Later rounds use the totals from columnSums().
    void fit() {
        partial_.assign(static_cast<std::size_t>(nt_), Vec1(static_cast<std::size_t>(nt_), 0.0));
        for (;;) {
            norm_ = faktorenSpaltenabgleich(SKF_);
            tableRow();
            // Tested before the iteration limit, so a fit that converges in the last permitted
            // sweep gives no warning. With NITER 0 the flows are not scaled at all.
            if (norm_ < C.EPS) break;
            if (i_ >= C.NITER) {
                message(MSG_WARNING, "@rk2abg_fmt1300;", C.NITER, norm_, C.EPS);
                break;
            }
            columnAndRowStep();
            // Needs the partial sums of the step just finished and supplies C.BR0N for the next
            // norm.
            columnSums();
            ++i_;
        }
    }

    // One pass per origin type v over its own cells, which stay in the
    // cache of the thread: the column factors (a destination whose factor
    // is 1 keeps its cells), the row sums over the destinations, the row
    // factors, the scaled cells and their sums per destination.
    void columnAndRowStep() {
        parallelFor(nt_, [this](int v) {
            const std::size_t cells = static_cast<std::size_t>(nb_) * ng_ * na_;
            // Flat array over b, g and x of one origin. It collects the row sums first and is then
            // overwritten with the row factors.
            Vec1 f(cells, 0.0);
            Vec4& out = C.DR4FB[v];
            for (int n = 0; n < nt_; ++n) {
                const double c = SKF_[n];
                double* r = f.data();
                for (Vec2& bg : out[n])
                    for (Vec1& row : bg) {
                        double* p = row.data();
                        // The assignments group from the right: the cell is scaled first and its
                        // new value added. With c = 1.2 a cell of 10 becomes 12, and 12 goes into
                        // the row sum.
                        if (c != 1.0)
                            for (int x = 0; x < na_; ++x) r[x] += p[x] *= c;
                        else
                            for (int x = 0; x < na_; ++x) r[x] += p[x];
                        // The pointer moves in step with the rows, so the nesting here must match
                        // the b, g, x order of the factors below.
                        r += na_;
                    }
            }
            double* r = f.data();
            for (int b = 0; b < nb_; ++b)
                for (int g = 0; g < ng_; ++g) {
                    const double* t = targets_[v][b][g].data();
                    // From here on the array holds factors: a target of 90 and a sum of 100 leave
                    // 0.9. With SCE 1 the scaled row then meets its target, apart from rounding.
                    for (int x = 0; x < na_; ++x) r[x] = rowFactor(t[x], r[x], C.SCE);
                    r += na_;
                }
            Vec1& colsum = partial_[v];
            for (int n = 0; n < nt_; ++n) {
                const double* q = f.data();
                // Four independent sums let the loop handle four cells at a time. With 10 cells
                // per row two blocks run, and cells 8 and 9 go to s0 in the loop for the
                // remainder.
                double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (Vec2& bg : out[n])
                    for (Vec1& row : bg) {
                        double* p = row.data();
                        int x = 0;
                        for (; x + 4 <= na_; x += 4) {
                            s0 += p[x] *= q[x];
                            s1 += p[x + 1] *= q[x + 1];
                            s2 += p[x + 2] *= q[x + 2];
                            s3 += p[x + 3] *= q[x + 3];
                        }
                        for (; x < na_; ++x) s0 += p[x] *= q[x];
                        q += na_;
                    }
                // Assigned, not added, so partial_ needs no reset between sweeps.
                colsum[n] = (s0 + s1) + (s2 + s3);
            }
        });
    }

    // One pass per destination type: its origins' sums in origin order.
    void columnSums() {
        parallelFor(nt_, [this](int n) {
            double s = 0;
            // The fixed order of the origins makes the rounding, and with it the number of sweeps,
            // independent of how the threads were scheduled.
            for (int v = 0; v < nt_; ++v) s += partial_[v][n];
            C.BR0N[n] = s;
        });
    }

    double entropy() const {
        double e = 0;
        // The bounds come from start_, so without a start copy the result is 0. A cell that went
        // from 10 to 20 contributes 20 * ln 2, about 13.86; cells that started at 0 are left out,
        // which avoids dividing by 0.
        for (std::size_t v = 0; v < start_.size(); ++v)
            for (std::size_t n = 0; n < start_[v].size(); ++n)
                for (std::size_t b = 0; b < start_[v][n].size(); ++b)
                    for (std::size_t g = 0; g < start_[v][n][b].size(); ++g) {
                        const Vec1& x0 = start_[v][n][b][g];
                        const Vec1& x = C.DR4FB[v][n][b][g];
                        for (std::size_t k = 0; k < x0.size(); ++k)
                            if (x0[k] > 0 && x[k] != 0) e += x[k] * std::log(x[k] / x0[k]);  // 0 ln 0 = 0
                    }
        return e;
    }

    void openTable() {
        // Below level 2 table_ stays null, which tableRow() takes as the sign to write nothing.
        if (!protLevel(2)) return;
        const char* title = DD::getKey("iterProt");
        table_ = protTabOpen(getProtFile(), title, "ITP", WT_UNKNOWN, 0);
        if (C.AUSGABE_EINZELWERTE == 0 || !table_) return;
        protTabKopf(table_, WT_RATE, title, "ITP", 1, 1, title, 0);
        protTr(table_, true);
        protTh(table_, "", true, "I");
        protTh(table_, "", !protLevel(3), "NORM");
        if (protLevel(3)) {
            protTh(table_, "", true, "ENTROPIE");
            protTh(table_, "", true, "MR0Z");
            protTh(table_, "", false, "SKF");
        }
        protTrEnd(table_);
    }

    void tableRow() {
        if (C.AUSGABE_EINZELWERTE == 0 || !table_ || !protLevel(2)) return;
        protTr(table_, false);
        // i_ counts finished sweeps, so row 1 shows the state before the first one.
        protZelleInt(table_, false, i_ + 1, true);
        protZelle(table_, WT_DIFF, false, norm_, protLevel(3));
        if (protLevel(3)) {
            protZelle(table_, WT_RATE, false, entropy(), true);
            protTd(table_);
            protTdEnd(table_);
            // The vector printers write to the current protocol file, so it is switched to the
            // table for these two cells and then restored. Otherwise later protocol output would
            // land in the table.
            std::FILE* back = setProtFile(table_);
            protTd(table_);
            protNMX1Int(3, C.MR0Z, nullptr, false);
            protTdEnd(table_);
            protTd(table_);
            protNMX1(3, SKF_, WT_RATE);
            protTdEnd(table_);
            setProtFile(back);
        }
        protTrEnd(table_);
    }

    // The flows with their stayers and the bounds for an external fitting
    // script; a file that cannot be written completely is an error.
    void exportFile(int ipf) {
        // For C.JAHR 2020 this gives IPF2020.csv in the version's folder; an existing file of that
        // name is replaced.
        const std::string name = formatChecked("IPF%d.csv", C.JAHR);
        const std::string path = formatChecked("%s/%s/%s", C.datenVerzeichnis.c_str(), C.version.c_str(), name);
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            // The failure is reported, but the fit itself goes on without the file.
            message(MSG_ERROR, "Datei %s kann nicht geschrieben werden: %s", visibleText(path), std::strerror(errno));
            return;
        }
        // Linked from prot/ in the run folder, once the file is there.
        protLine(1, "<a href=\"../%s\">%s Eingabedatei</a> für IPF.pl", name,
                 ipf == 1 ? "dense" : "sparse");
        const char* cc = csvCommentChar();
        // Makes the heading line that follows a comment line in both formats.
        std::fputs(cc, f);
        if (ipf == 1)
            exportDense(f, cc);
        else if (ipf == 2)
            exportList(f, cc);
        const bool failed = std::ferror(f) != 0;
        // Saved before fclose can overwrite it.
        const int err = errno;
        // fclose stands first so that it is executed even after a write error. It also flushes the
        // buffer, so a full disk may show up only here.
        if (std::fclose(f) != 0 || failed)
            message(MSG_ERROR, "Datei %s kann nicht geschrieben werden: %s", visibleText(path), std::strerror(failed ? err : errno));
    }

    // op(v, b, g, x) for every row whose flows add up to more than 0.
    template <class Op>
    void positiveRows(const Op& op) const {
        for (int v = 0; v < nt_; ++v)
            for (int b = 0; b < nb_; ++b)
                for (int g = 0; g < ng_; ++g)
                    for (int x = 0; x < na_; ++x) {
                        double s = 0;
                        for (int n = 0; n < nt_; ++n) s += C.DR4FB[v][n][b][g][x];
                        // Rows without flows are left out, as scaling cannot turn zeros into
                        // anything else.
                        if (s > 0) op(v, b, g, x);
                    }
    }

    void exportDense(std::FILE* f, const char* cc) const {
        // Buffer for one line, overwritten for each row.
        NMX1<double> Z;
        dimNMX1(Z, static_cast<std::size_t>(nt_), 0.0, kZ);
        for (int n = 1; n <= nt_; ++n) std::fprintf(f, "TYBn %d;", n);
        std::fputs("Quelle\n", f);
        positiveRows([&](int v, int b, int g, int x) {
            // One line holds the flows of an origin cell to all destinations. The trailing comment
            // names the cells it came from, with types, b and g counted from 1.
            for (int n = 0; n < nt_; ++n) Z[n] = C.DR4FB[v][n][b][g][x];
            for (double z : Z) std::fprintf(f, "%.15g;", z);
            std::fprintf(f, "%sDR4FB[%d,*,%d,%d,%d]+BR3R[%d,%d,%d,%d]\n", cc, v + 1, b + 1, g + 1, x, v + 1, b + 1,
                         g + 1, x);
        });
        // The last two lines are the bounds per destination: first the lower, then the upper.
        for (int j = 0; j < 2; ++j) {
            for (int n = 0; n < nt_; ++n) std::fprintf(f, "%.15g;", C.BR0A[j][n]);
            std::fprintf(f, "%sBR0A[%d,*]\n", cc, j + 1);
        }
    }

    void exportList(std::FILE* f, const char* cc) const {
        std::fprintf(f, "Binnenwanderung DR4FB incl. Stayer BR3R\n%sTYBv;TYBn;BG;GG;AG;Anzahl\n", cc);
        positiveRows([&](int v, int b, int g, int x) {
            // Destinations with a flow of 0 are listed too, as long as the row as a whole is
            // positive.
            for (int n = 0; n < nt_; ++n)
                std::fprintf(f, "%d;%d;%d;%d;%d;%.15g\n", v + 1, n + 1, b + 1, g + 1, x, C.DR4FB[v][n][b][g][x]);
        });
        std::fprintf(f, "%sZielwerte BR0A\n", cc);
        // A '*' takes the place of the origin, followed by destination, lower and upper bound:
        // "*;2;100;120" allows destination 2 a total from 100 to 120.
        for (int t = 0; t < nt_; ++t) std::fprintf(f, "*;%d;%.15g;%.15g\n", t + 1, C.BR0A[0][t], C.BR0A[1][t]);
    }
};

// The sparse fitting loop; the stayers stay apart in C.BR3R.
class SparseFit {
public:
    explicit SparseFit(const Vec4& targets) : targets_(targets) {}

    void run() {
        protSTROM(nullptr, "@rk2adt_strom1;");
        dimNMX1(SKF_, static_cast<std::size_t>(C.NTYB), 1.0, kSKF);
        dimNMX4(ZSUM_, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, kZSUM);
        stopwatchLap(clock_);
        int i = 0;
        // As in the dense fit, C.BR0N must already hold the destination totals including stayers.
        double norm = faktorenSpaltenabgleich(SKF_);
        while (norm >= C.EPS) {
            if (i >= C.NITER) {
                message(MSG_WARNING, "@rk2abg_fmt1300;", C.NITER, norm, C.EPS);
                break;
            }
            columnStep();
            rowStep();
            ++i;
            norm = faktorenSpaltenabgleich(SKF_);
        }
        if (protLevel(1)) {
            stopwatchLap(clock_);
            protLine(1, "@rk2abg_fmt1200;", i, norm, stopwatchSeconds(clock_));
            protNMX1(2, C.BR0N, WT_NUMBER);
            protNMX1(2, SKF_, WT_RATE);
        }
    }

private:
    const Vec4& targets_;
    NMX1<double> SKF_;
    // Row sums over stayers and flows, refilled by columnStep() and read by rowStep(), so the two
    // must run in this order.
    NMX4 ZSUM_;
    Stopwatch clock_;

    template <class Op>
    static void eachCell(Op op) {
        for (int t = 0; t < C.NTYB; ++t)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) op(t, b, g, x);
    }

    void columnStep() {
        eachCell([this](int t, int b, int g, int x) {
            // Stayers have their own type as destination, hence factor t. The plain assignment
            // also discards the sums of the previous sweep, so this pass must precede the loop
            // over the flows.
            ZSUM_[t][b][g][x] = C.BR3R[t][b][g][x] *= SKF_[t];
        });
        for (StromSatz& e : C.DR4FBs) {
            // The factor belongs to the destination, the sum to the origin: a flow from type 0 to
            // type 3 is scaled by SKF_[3] and added to row 0.
            e.value *= SKF_[e.t2];
            ZSUM_[e.t1][e.bg][unpackGG(e.ggag)][unpackAG(e.ggag)] += e.value;
        }
    }

    void rowStep() {
        NMX4 ZFAK;
        dimNMX4(ZFAK, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, kZFAK);
        // Both passes below add to the totals, stayers first and then flows.
        for (int t = 0; t < C.NTYB; ++t) C.BR0N[t] = 0;
        eachCell([&](int t, int b, int g, int x) {
            ZFAK[t][b][g][x] = rowFactor(targets_[t][b][g][x], ZSUM_[t][b][g][x], C.SCE);
            // A stayer's row and column are both type t, so it can be scaled and counted as soon
            // as its factor is known. The flows have to wait until ZFAK is complete.
            C.BR0N[t] += C.BR3R[t][b][g][x] *= ZFAK[t][b][g][x];
        });
        for (StromSatz& e : C.DR4FBs) {
            // Now the factor comes from the origin's row and the scaled value counts for the
            // destination, which gives the totals for the next norm.
            e.value *= ZFAK[e.t1][e.bg][unpackGG(e.ggag)][unpackAG(e.ggag)];
            C.BR0N[e.t2] += e.value;
        }
    }
};

}  // namespace

// Finds for each destination the factor that moves its total C.BR0N just to the nearer bound in
// C.BR0A, and returns the largest distance of a factor from 1. With bounds 90 and 110, a total of
// 120 gives 110/120, about 0.917, and a norm of 0.083; a total of 100 keeps factor 1.
double faktorenSpaltenabgleich(NMX1<double>& factors) {
    const std::size_t nt = static_cast<std::size_t>(C.NTYB);
    if (factors.size() < nt) dimNMX1(factors, nt, 1.0, kSKF);
    if (C.MR0Z.size() < nt) dimNMX1(C.MR0Z, nt, 0, descr::MR0Z);
    double norm = 0;
    for (std::size_t t = 0; t < nt; ++t) {
        const double lower = C.BR0A[0][t], upper = C.BR0A[1][t], n = C.BR0N[t];
        factors[t] = 1.0;
        // Records which bound applies: -1 for the lower, 1 for the upper, 0 for a total within
        // both.
        C.MR0Z[t] = 0;
        if (lower > n) {
            // The fallback of 1 covers a total that cannot be divided by. Such a column adds
            // nothing to the norm, though it is still marked with -1.
            factors[t] = safeDiv(lower, n, 1.0);
            C.MR0Z[t] = -1;
        } else if (n > upper) {
            factors[t] = safeDiv(upper, n, 1.0);
            C.MR0Z[t] = 1;
        }
        norm = std::max(norm, std::fabs(factors[t] - 1));
    }
    return norm;
}

// Adds the stayers to the diagonal flows and leaves their share in C.BR3R. 30 stayers and a flow
// of 10 become a flow of 40 and a share of 0.75. One share is enough because the fit scales both
// parts by the same factors.
void mergeStayersDense() {
    for (int t = 0; t < C.NTYB; ++t)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                Vec1& s = C.BR3R[t][b][g];
                Vec1& d = C.DR4FB[t][t][b][g];
                for (int x = 0; x < C.NAG; ++x) {
                    const double sum = d[x] + s[x];
                    // An empty cell gets share 0 instead of 0/0, which would carry a NaN into the
                    // split.
                    s[x] = sum == 0.0 ? 0.0 : s[x] / sum;
                    d[x] = sum;
                }
            }
}

// Reverses mergeStayersDense and requires that it ran exactly once before. If the fit scaled the
// 40 to 48, the share of 0.75 gives 36 stayers and a flow of 12.
void splitStayersDense() {
    for (int t = 0; t < C.NTYB; ++t)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                Vec1& s = C.BR3R[t][b][g];
                Vec1& d = C.DR4FB[t][t][b][g];
                for (int x = 0; x < C.NAG; ++x) {
                    // Both values are read first because the next line overwrites the share.
                    const double q = s[x], sum = d[x];
                    s[x] = sum * q;
                    d[x] = (1 - q) * sum;
                }
            }
}

void IPF_large(const Vec4& rowTargets) { DenseFit(rowTargets).run(); }

void IPF_sparse(const Vec4& rowTargets) { SparseFit(rowTargets).run(); }

void RKABG(const Vec4& rowTargets) {
    CHECKE(methodeP() >= 1 && methodeP() <= 2, "rkabg", __LINE__, "inrange(P_1, P_(), P_2)");
    TraceScope trace("RKABG");
    // Tested first, so $ADTBW has no influence on sparse flows.
    if (C.sparseFlows != 0) {
        IPF_sparse(rowTargets);
        return;
    }
    // This option replaces the fitting altogether; the row targets are not passed on.
    if (optionInt("$ADTBW", 0) != 0) {
        anpassungBinnenwanderung();
        return;
    }
    IPF_large(rowTargets);
}

void protSTROM(const char* heading, const char* key) {
    if (!protLevel(3)) return;
    protNMX4(3, C.BR3R, WT_NUMBER, heading);
    // The type matrix is built from the dense array, so with sparse flows the output ends after
    // the stayers.
    if (C.sparseFlows != 0) return;
    protNMX5(3, C.DR4FB, WT_NUMBER);
    NMX2 DR1STROMB;
    dimNMX2(DR1STROMB, C.NTYB, C.NTYB, 0.0, kDR1STROMB);
    // Each thread fills its own row v, so the shared matrix needs no lock.
    parallelFor(C.NTYB, [&DR1STROMB](int v) {
        for (int n = 0; n < C.NTYB; ++n) DR1STROMB[v][n] = sum3(C.DR4FB[v][n]);
        DR1STROMB[v][v] += sum3(C.BR3R[v]);
    });
    protNMX2A(3, DR1STROMB, WT_NUMBER, C.BR0A, key);
}
