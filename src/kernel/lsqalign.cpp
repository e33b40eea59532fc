// Least-squares alignment of the dense internal flows: one table row per
// (origin type, BG, GG, AG), one column per destination type.
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "base/numfmt.h"
#include "base/svd.h"
#include "kernel/rkabg.h"
#include "report/message.h"
#include "report/protocol.h"

namespace {

// Owns the table and work arrays of one adjustment.
class Alignment {
public:
    // Runs on every exit from run(), so a step that fails halfway needs no cleanup of its own.
    ~Alignment() {
        freeTableData(&table_);
        freeSVDData(&work_);
    }

    // The order matters: columnTotals() sets C.BR0N, which weightsAndTotal() divides, and adjust()
    // needs cells, row targets and weights in place. A step that fails ends the sequence before
    // copyBack(), so C.DR4FB never receives half-adjusted cells.
    void run() {
        mergeStayersDense();
        protSTROM("@BR3R; (Stayerquote)", "@rk2adt_strom1;");
        if (!allocate()) return;
        fillCells();
        columnTotals();
        if (!weightsAndTotal() || !adjust()) return;
        copyBack();
        splitStayersDense();
        protSTROM(nullptr, "@rk2adt_strom2;");
    }

private:
    const int nt_ = C.NTYB, nb_ = C.NBG, ng_ = C.NGG, na_ = C.NAG;
    TableDims dims_;
    TableData table_;
    SVDData work_;

    // Fixes the cell numbering for fillCells(), copyBack() and the decoding in adjust(): the
    // destination type runs fastest, so the cells of one row are nt_ neighbours. With 3 types, 2
    // BG, 2 GG and 100 AG, v=1, b=0, g=1, x=5, n=2 gives row 505 and cell 505 * 3 + 2 = 1517.
    template <class Op>
    void eachCell(const Op& op) const {
        std::int64_t c = 0;
        for (int v = 0; v < nt_; ++v)
            for (int b = 0; b < nb_; ++b)
                for (int g = 0; g < ng_; ++g)
                    for (int x = 0; x < na_; ++x)
                        for (int n = 0; n < nt_; ++n) op(c++, C.DR4FB[v][n][b][g][x]);
    }

    // An error ends the run; without the throw the steps return false.
    bool allocate() {
        // The cast comes first so that the whole product is computed in 64 bits.
        dims_.nrows = static_cast<std::int64_t>(nt_) * nb_ * ng_ * na_;
        dims_.ncols = nt_;
        dims_.ncells = dims_.nrows * dims_.ncols;
        dims_.nconstraints = dims_.nrows + 1;
        if (allocTableData(&dims_, &table_) != 0)
            return error("ORVELT: Not enough memory for table data\n");
        if (allocSVDData(&dims_, &work_) != 0) return error("ORVELT: Not enough memory for SVD data\n");
        return true;
    }

    template <class... A>
    static bool error(const char* fmt, const A&... a) {
        message(MSG_ERROR, fmt, a...);
        return false;
    }

    void fillCells() {
        eachCell([this](std::int64_t c, double& f) { table_.cells[c] = f; });
        // Row targets are the sums of the flows before the adjustment, so they must be taken
        // before adjust() changes the cells.
        for (std::int64_t r = 0; r < dims_.nrows; ++r) {
            double s = 0;
            for (int n = 0; n < nt_; ++n) s += table_.cells[r * nt_ + n];
            table_.rowTargets[r] = s;
        }
    }

    void columnTotals() {
        for (int n = 0; n < nt_; ++n) {
            double s = 0;
            for (int v = 0; v < nt_; ++v) s += sum3(C.DR4FB[v][n]);
            C.BR0N[n] = s;
        }
    }

    // Exact targets: lower bound = upper bound, positive and finite.
    bool weightsAndTotal() {
        table_.total = 0;
        for (int t = 0; t < nt_; ++t) {
            const double lower = C.BR0A[0][t], upper = C.BR0A[1][t];
            // A NaN bound also ends here, since NaN differs from itself; two equal infinities pass
            // and are caught by the next check.
            if (lower != upper) return error("TYB %d, Untergrenze %g != Obergrenze %g", t + 1, lower, upper);
            if (!(lower > 0) || !std::isfinite(lower))
                return error("TYB %d, Untergrenze %g: positiver Zielwert nötig", t + 1, lower);
            table_.total += lower;
        }
        // Present inflow over target, so 120 persons against a target of 100 weigh 1.2. The loop
        // above has ruled out a zero divisor.
        for (int n = 0; n < nt_; ++n) table_.colWeights[n] = C.BR0N[n] / C.BR0A[0][n];
        return true;
    }

    bool adjust() {
        // The result is 0 or the number of the refused cell counted from 1. Undoing the numbering
        // of eachCell(), 1518 gives c = 1517, r = 505 and then x = 5, g = 1, b = 0, v = 1; the
        // message adds 1 to all but the age group.
        if (std::int64_t bad = buildDesignMatrix(&dims_, &table_, &work_); bad != 0) {
            const std::int64_t c = bad - 1, r = c / nt_;
            const int x = static_cast<int>(r % na_), g = static_cast<int>(r / na_ % ng_);
            const int b = static_cast<int>(r / na_ / ng_ % nb_), v = static_cast<int>(r / na_ / ng_ / nb_);
            return error("ORVELT: Strom TYB %d -> %d, BG %d, GG %d, AG %d: %g ist negativ oder keine Zahl",
                    v + 1, static_cast<int>(c % nt_) + 1, b + 1, g + 1, x, table_.cells[c]);
        }
        std::unique_ptr<SVD> svd(new (std::nothrow) SVD(dims_.ncells, dims_.nconstraints, work_.a, work_.u, work_.v,
                                                        work_.w, work_.work, work_.keep));
        if (!svd) return error("ORVELT: Not enough memory for class SVD");
        if (svd->golubReinsch() != 0) return error("ORVELT: Error in Golub Reinsch Algorithm");
        // The cutoff is relative to the scale of the matrix: a scale of 1000 drops singular values
        // around 1e-9 and below.
        const std::int64_t rank = svd->truncate(1e-12 * work_.scale);
        if (rank == 0) return error("ORVELT: SVD Null Matrix!");
        protLine(1, "ORVELT: Singular Value Decomposition completed");
        applySVDSolution(&dims_, &table_, &work_, rank);
        return true;
    }

    void copyBack() {
        eachCell([this](std::int64_t c, double& f) { f = table_.cells[c]; });
    }
};

}  // namespace

void anpassungBinnenwanderung() {
    Stopwatch clock;
    stopwatchLap(clock);
    // The temporary is destroyed at the end of this statement, so the measured time includes
    // freeing the arrays.
    Alignment().run();
    stopwatchLap(clock);
    protLine(1, "ORVELT: Anpassung Binnenwanderung %g s", stopwatchSeconds(clock));
}
