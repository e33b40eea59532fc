// The balancing iteration of the moves within one internal type.
#include "kernel/abgleich.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/parallel.h"
#include "kernel/rkstrom.h"
#include "kernel/stephelp.h"
#include "model/arena.h"
#include "model/area.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/csv.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

const char kZSUM0FI[] = "ZSUM0FI\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUMFI[] = "ZSUMFI\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUM0ZB[] = "ZSUM0ZB\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUM0IBR[] = "ZSUM0IBR\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUM0ZA[] = "ZSUM0ZA\0C.NTYZZA\0C.NBG\0C.NGG\0C.NAG\0";
const char kSSUMFI[] = "SSUMFI\0C.NGZt\0";
const char kBG2N[] = "BG2N\0C.NGZt\0";
const char kPIN[] = "PIN\0C.NGZt\0" "6\0";
const char kFAN[] = "FAN\0C.NGZt\0";
const char kFAKZFI[] = "FAKZFI\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kFAKZB[] = "FAKZB_\0C.NBG\0C.NGG\0C.NAG\0";
const char kFAKZA[] = "FAKZA_\0C.NTYZZA\0C.NBG\0C.NGG\0C.NAG\0";

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Per-cell totals: one row of cells, or one per TYZZA.
using Totals = std::vector<std::vector<double>>;

double rowSum(const Vec1& row) {
    double s = 0;
    for (double v : row) s += v;
    return s;
}

const char kDG5FI[] = "DG5FI\0C.NGZtv\0C.NGZtn\0C.NBG\0C.NGG\0C.NAG\0";

// v with n elements; too small a storage is exchanged for one from the
// arena of the run.
void sizeRow(std::vector<double>& v, std::size_t n) {
    if (v.capacity() < n) {
        giveRow(v);
        v = takeRow(n);
    }
    v.resize(n);
}

// Rows summed side by side per call of sumRows; more rows go in groups.
constexpr std::size_t kSideBySide = 64;

// The sum of one position's cells, added as sum3 adds an area of a dense
// four-index array: ages per GG, GG per BG, then the BGs.
double sumCells(const double* p) {
    double s = 0;
    for (int b = 0; b < C.NBG; ++b) {
        double sb = 0;
        for (int g = 0; g < C.NGG; ++g) {
            double sg = 0;
            for (int x = 0; x < C.NAG; ++x) sg += *p++;
            sb += sg;
        }
        s += sb;
    }
    return s;
}

// sumCells of count positions' cells (nullptr: 0), the age rows of all side
// by side.
void sumCellsEach(const double* const* cells, std::size_t count, double* out) {
    const std::size_t rowsPer = at(C.NBG) * at(C.NGG), nag = at(C.NAG);
    if (rowsPer > kSideBySide) {
        for (std::size_t k = 0; k < count; ++k) out[k] = cells[k] ? sumCells(cells[k]) : 0.0;
        return;
    }
    const double* rows[kSideBySide];
    std::size_t len[kSideBySide];
    double sums[kSideBySide];
    for (std::size_t k = 0; k < count;) {
        std::size_t end = k, n = 0;
        for (; end < count && n + rowsPer <= kSideBySide; ++end)
            for (std::size_t r = 0; cells[end] && r < rowsPer; ++r, ++n) {
                rows[n] = cells[end] + r * nag;
                len[n] = nag;
            }
        sumRows(rows, len, n, sums);
        for (std::size_t r = 0; k < end; ++k) {
            double s = 0;
            for (int b = 0; cells[k] && b < C.NBG; ++b) {
                double sb = 0;
                for (int g = 0; g < C.NGG; ++g) sb += sums[r++];
                s += sb;
            }
            out[k] = s;
        }
    }
}

// The rows of the positions' areas of one four-index array, held contiguously
// ([position][cell]) while the balancing works on them; store() writes them
// back into the non-zero cells they came from.
class Zeilen {
public:
    Zeilen(NXXF4& x, const std::vector<int>& areas, std::size_t cells, bool byArea, std::vector<double>& storage)
        : x_(x), areas_(areas), cells_(cells), byArea_(byArea), v_(storage) {
        sizeRow(v_, areas.size() * cells);  // every cell is written by the load
        walk(true);
    }
    void store() { walk(false); }
    double* row(int i) { return v_.data() + at(i) * cells_; }
    const double* row(int i) const { return v_.data() + at(i) * cells_; }

private:
    // Over the non-zero cells of the array: the rows from them, 0 elsewhere
    // (load), or back into them. The positions run side by side unless the
    // array is sparse (each position's area owns its rows).
    void walk(bool load) {
        const std::size_t nag = at(C.NAG);
        forRows(static_cast<int>(areas_.size()), true, {&x_}, [&](int i) {
            const int a = byArea_ ? areas_[at(i)] : i;
            double* r = v_.data() + at(i) * cells_;
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    double* ages = r + (at(b) * at(C.NGG) + at(g)) * nag;
                    AgeRow cell(x_, a, b, g, nag, load ? RowUse::read : RowUse::update);
                    double* c = cell.data();
                    if (load)
                        for (std::size_t x = 0; x < nag; ++x) ages[x] = c[x] != 0 ? c[x] : 0.0;
                    else
                        for (std::size_t x = 0; x < nag; ++x) {
                            const double v = c[x], w = ages[x];
                            c[x] = v != 0 ? w : v;
                        }
                }
        });
    }
    NXXF4& x_;
    const std::vector<int>& areas_;
    const std::size_t cells_;
    const bool byArea_;
    std::vector<double>& v_;
};

}  // namespace

void PaarProdukt::dim(int positions, int bgs, int ggs, int ags) {
    n = positions;
    nbg = bgs;
    ngg = ggs;
    nag = ags;
    cells = at(bgs) * at(ggs) * at(ags);
    sizeRow(zeile, at(positions) * cells);
    zeile.assign(at(positions) * cells, 0.0);
    spalte.assign(at(positions), 0.0);
}

double PaarProdukt::sumSpalte() const {
    double s = 0;
    for (double v : spalte) s += v;
    return s;
}

std::vector<double> PaarProdukt::sumZeilen() const {
    std::vector<double> t(cells, 0.0);
    for (int i = 0; i < n; ++i) {
        const double* z = row(i);
        for (std::size_t c = 0; c < cells; ++c) t[c] += z[c];
    }
    return t;
}

std::size_t PaarProdukt::count() const {
    std::size_t rows = 0, cols = 0;
    for (double v : zeile) rows += v != 0;
    for (double v : spalte) cols += v != 0;
    return rows * cols;
}

void protPaarProdukt(int level, const PaarProdukt& m, bool sparse, const char* label) {
    if (!protLevel(level)) return;
    if (sparse) {
        protGKZPaar(
            level, m.count(),
            [&](const std::function<void(const SMEFI&)>& op) {
                m.forEachList([&](int i, int j, int b, int g, int x, double v) {
                    op({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), static_cast<std::uint16_t>(b),
                        packGGAG(g, x), v});
                });
            },
            "DG5FIs", WT_NUMBER, label);
        return;
    }
    Vec1 row(at(m.nag));
    protNMX5Rows(level, kDG5FI, {at(m.n), at(m.n), at(m.nbg), at(m.ngg), at(m.nag)},
                 [&](std::size_t i, std::size_t j, std::size_t b, std::size_t g) -> const Vec1& {
                     const double* z = m.row(static_cast<int>(i)) + (b * at(m.ngg) + g) * at(m.nag);
                     for (std::size_t x = 0; x < row.size(); ++x) row[x] = z[x] * m.spalte[j];
                     return row;
                 },
                 WT_NUMBER, label);
}

namespace {

class Abgleich {
public:
    Abgleich(int t, const std::vector<int>& areas, int sparse, PaarProdukt& DG5FI, NXXF4& STAYER, NMX2& BG2A,
             NXXF4& DG4ZA, NXXF4& DG4ZB, NXXF4& DG4IBR, AbgleichArbeit& work)
        : t_(t), areas_(areas), n_(static_cast<int>(areas.size())), sparse_(sparse != 0), fi_(DG5FI), work_(work),
          stayerX_(STAYER), bg2a_(BG2A), zaX_(DG4ZA), zbX_(DG4ZB), ibrX_(DG4IBR),
          withE_(methodeE() != 0 && DG4IBR.storage), withK_(methodeK() != 0 && DG4ZA.storage),
          cells_(at(C.NBG) * at(C.NGG) * at(C.NAG)) {
        members_.assign(at(t + 1), {});
        members_[at(t)] = areas;
        if (withK_) zza_ = areaTypes(&ReftypSatz::TYZZA, C.NTYZZA);
    }

    int run() {
        if (optionInt("$IPF", 0) != 0) exportFile();
        protBounds();
        // A type within its bounds takes no step: its BG2N comes from the
        // arrays, without working rows and totals, unless the protocol shows them.
        if (protLevel(3) || !areaSumsFromArrays()) loadRows();
        columnSums();
        calcBG2N();
        checkDemand();
        const int k = iterate();
        if (k > 0) store();  // without a step the rows are as loaded
        protLine(3, "</ol>");
        protLine(2, "@ITER_GEM;", k, n_, n_, t_ + 1);
        return k;
    }

private:
    // The working rows and the totals before the first step (step 2).
    void loadRows() {
        if (stayer_) return;
        stayer_.emplace(stayerX_, areas_, cells_, false, work_.stayer);
        zb_.emplace(zbX_, areas_, cells_, true, work_.zb);
        if (withE_) ibr_.emplace(ibrX_, areas_, cells_, true, work_.ibr);
        if (withK_) za_.emplace(zaX_, areas_, cells_, true, work_.za);
        totalsBefore();
    }

    // Area a of x when x is dense and the area has the cells of a working row.
    const Vec3* fullArea(const NXXF4& x, int a) const {
        const Vec4* d = denseOf(x);
        if (!d || a < 0 || at(a) >= d->size()) return nullptr;
        return hasCellExtents((*d)[at(a)]) ? &(*d)[at(a)] : nullptr;
    }

    // The areas of the stayers and in-flows of every position, when all are
    // dense with full rows: their sums are then those of the working rows.
    bool areaSumsFromArrays() {
        const int parts = 2 + (withE_ ? 1 : 0) + (withK_ ? 1 : 0);
        arrayAreas_.assign(at(n_) * at(parts), nullptr);
        for (int j = 0; j < n_; ++j) {
            const int a = areas_[at(j)];
            const Vec3** p = arrayAreas_.data() + at(j) * at(parts);
            int k = 0;
            p[k++] = fullArea(stayerX_, j);
            p[k++] = fullArea(zbX_, a);
            if (withE_) p[k++] = fullArea(ibrX_, a);
            if (withK_) p[k++] = fullArea(zaX_, a);
            for (int i = 0; i < parts; ++i)
                if (!p[i]) return false;
        }
        return true;
    }

    // The working rows back into the caller's arrays.
    void store() {
        stayer_->store();
        zb_->store();
        if (ibr_) ibr_->store();
        if (za_) za_->store();
    }

    // Step 0: the problem as an input file of an external fitting script.
    void exportFile() {
        const std::string name = formatChecked("IPF%d_%d.csv", C.JAHR, t_ + 1);
        const std::string path = formatChecked("%s/%s/%s", C.datenVerzeichnis.c_str(), C.version.c_str(), name);
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            message(MSG_ERROR, "Datei %s kann nicht geschrieben werden: %s", visibleText(path), std::strerror(errno));
            return;
        }
        // Linked from prot/ in the run folder, once the file is there.
        protLine(1, "<a href=\"../%s\">%s Eingabedatei</a> für IPF.pl", name, "dense");
        const char* cc = csvCommentChar();
        std::string out = formatChecked("%sIPF %s input %d TYB %d\n%s", cc, "dense", C.JAHR, t_ + 1, cc);
        for (int i = 0; i < n_; ++i)
            out += formatChecked("%d %d %lld;", i + 1, areas_[at(i)] + 1, static_cast<long long>(gemGKZ(areas_[at(i)])));
        out += "Quelle\n";
        std::fputs(out.c_str(), f);
        exportMoves(f, cc);
        exportSlice(f, cc, zbX_, "DG4ZB");
        if (withE_) exportSlice(f, cc, ibrX_, "DG4IBR");
        if (withK_) exportSlice(f, cc, zaX_, "DG4ZA");
        for (int r = 0; r < 2; ++r) {
            std::string line;
            for (int j = 0; j < n_; ++j) line += formatChecked("%.15g;", bg2a_[at(r)][at(j)]);
            line += formatChecked("%sBG2A[%d,*]\n", cc, r + 1);
            std::fputs(line.c_str(), f);
        }
        const bool failed = std::ferror(f) != 0;
        const int err = errno;
        if (std::fclose(f) != 0 || failed)
            message(MSG_ERROR, "Datei %s kann nicht geschrieben werden: %s", visibleText(path), std::strerror(failed ? err : errno));
    }

    static void writeRow(std::FILE* f, const Vec1& z, const std::string& tail) {
        std::string line;
        for (double v : z) line += formatChecked("%.15g;", v);
        line += tail;
        std::fputs(line.c_str(), f);
    }

    // One row per origin cell: the moves to every destination, the stayers
    // on the origin's own place.
    void exportMoves(std::FILE* f, const char* cc) {
        if (sparse_) {
            std::fputs(formatChecked("%skeine Ausgabe sparse DG5FIs!\n", cc).c_str(), f);
            return;
        }
        Vec1 z(at(n_));
        for (int i = 0; i < n_; ++i)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        const std::size_t c = fi_.cell(b, g, x);
                        for (int j = 0; j < n_; ++j) z[at(j)] = fi_.move(i, j, c);
                        z[at(i)] += getNXXF4(stayerX_, i, b, g, x);
                        if (rowSum(z) > 0)
                            writeRow(f, z, formatChecked("%sDG5FI[%d,*,%d,%d,%d]\n", cc, i + 1, b + 1, g + 1, x));
                    }
    }

    // writeIPFSlice: the values of the type's areas per BG, GG, AG.
    void exportSlice(std::FILE* f, const char* cc, const NXXF4& X, const char* name) {
        if (!X.storage) return;
        Vec1 z(at(n_));
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) {
                    for (int j = 0; j < n_; ++j) z[at(j)] = getNXXF4(X, areas_[at(j)], b, g, x);
                    if (rowSum(z) > 0) writeRow(f, z, formatChecked("%s%s[*,%d,%d,%d]\n", cc, name, b + 1, g + 1, x));
                }
    }

    void protBounds() {
        protNMX2(3, bg2a_, WT_UNKNOWN);
        protLine(3, "@sum; @lowerLimit; %s, @sum; upperLimit; %s", csvFormatDouble(1, rowSum(bg2a_[0])),
                 csvFormatDouble(1, rowSum(bg2a_[1])));
    }

    // Movers leaving every origin cell, stayers included: the stayers plus
    // the origin row times the sum of the destination column.
    void originTotals(std::vector<double>& out) {
        sizeRow(out, at(n_) * cells_);
        const double s = fi_.sumSpalte();
        parallelFor(n_, [&](int i) {
            const double* st = stayer_->row(i);
            const double* z = fi_.row(i);
            double* o = out.data() + at(i) * cells_;
            for (std::size_t c = 0; c < cells_; ++c) o[c] = st[c] + z[c] * s;
        });
    }

    // A position-indexed working array as a four-index array of the type,
    // for the protocol.
    NXXF4 asNXXF4(const std::vector<double>& v, const char* desc) const {
        NXXF4 out;
        dimNXXF4(out, at(n_), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc);
        std::size_t k = 0;
        for (int i = 0; i < n_; ++i)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x, ++k)
                        if (v[k] != 0) setNXXF4(out, i, b, g, x, v[k]);
        return out;
    }

    // Cells [BG][GG][AG] as one row of a four-index table.
    static void intoVec3(const double* p, Vec3& out) {
        dim3(out, at(C.NBG), at(C.NGG), at(C.NAG), 0.0);
        for (Vec2& b : out)
            for (Vec1& g : b)
                for (double& x : g) x = *p++;
    }
    static NMX4 asNMX4(const std::vector<std::vector<double>>& v, const char* desc) {
        NMX4 out;
        dimNMX4(out, v.size(), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc);
        for (std::size_t z = 0; z < v.size(); ++z) intoVec3(v[z].data(), out[z]);
        return out;
    }

    // The totals of the in-flows over the type's areas per cell (one row, or
    // one per TYZZA for DG4ZA).
    void inFlowTotals(Totals& zb, Totals& ibr, Totals& za) const {
        // Rows of zeros, kept from the last call.
        auto zeros = [&](Totals& out, std::size_t rows) {
            out.resize(rows);
            for (std::vector<double>& r : out) r.assign(cells_, 0.0);
        };
        auto add = [&](std::vector<double>& out, const double* r) {
            for (std::size_t c = 0; c < cells_; ++c) out[c] += r[c];
        };
        zeros(zb, 1);
        for (int i = 0; i < n_; ++i) add(zb[0], zb_->row(i));
        if (withE_) {
            zeros(ibr, 1);
            for (int i = 0; i < n_; ++i) add(ibr[0], ibr_->row(i));
        }
        if (withK_) {
            // Each TYZZA's areas in position order.
            zeros(za, at(C.NTYZZA));
            for (int i = 0; i < n_; ++i) {
                const int z = zza_[at(areas_[at(i)])];
                if (z >= 0) add(za[at(z)], za_->row(i));
            }
        }
    }

    // Step 2.
    void totalsBefore() {
        originTotals(work_.zsum0fi);
        if (protLevel(4)) protNMX4Typ(4, asNXXF4(work_.zsum0fi, kZSUM0FI), WT_NUMBER, members_, t_);
        inFlowTotals(zsum0zb_, zsum0ibr_, zsum0za_);
        if (withE_ && protLevel(4))
            protVec4(4, asNMX4(zsum0ibr_, kZSUM0IBR), WT_NUMBER, {"ZSUM0IBR", "1", "BG", "GG", "AG"});
        if (protLevel(3)) protVec4(3, asNMX4(zsum0zb_, kZSUM0ZB), WT_NUMBER, {"ZSUM0ZB", "1", "BG", "GG", "AG"});
        if (withK_ && protLevel(4)) protNMX4(4, asNMX4(zsum0za_, kZSUM0ZA), WT_NUMBER);
    }

    // Step 3: SSUMFI, all moves into each destination: its column entry
    // times the sum of all origin rows.
    void columnSums() {
        dimNMX1(ssumfi_, at(n_), 0.0, kSSUMFI);
        double all = 0;
        for (double v : fi_.sumZeilen()) all += v;
        for (int j = 0; j < n_; ++j) ssumfi_[at(j)] = fi_.spalte[at(j)] * all;
    }

    // Step 4: the new population of every destination from internal moves.
    void calcBG2N() {
        dimNMX1(bg2n_, at(n_), 0.0, kBG2N);
        const bool detail = protLevel(3);
        if (detail) dimNMX2(pin_, at(n_), 6, 0.0, kPIN);
        parallelFor(n_, [&](int j) {
            double sums[4] = {};
            if (stayer_) {
                const double* parts[4] = {stayer_->row(j), zb_->row(j), withE_ ? ibr_->row(j) : nullptr,
                                          withK_ ? za_->row(j) : nullptr};
                sumCellsEach(parts, 4, sums);
            } else {
                // sum3 adds an area as sumCells adds its row; a loaded row
                // differs only in the sign of its zeros.
                const std::size_t parts = 2 + (withE_ ? 1 : 0) + (withK_ ? 1 : 0);
                double got[4];
                sum3Each(arrayAreas_.data() + at(j) * parts, parts, got);
                std::size_t k = 0;
                sums[0] = got[k++];
                sums[1] = got[k++];
                if (withE_) sums[2] = got[k++];
                if (withK_) sums[3] = got[k++];
            }
            const double st = sums[0], zb = sums[1], ibr = sums[2], za = sums[3];
            bg2n_[at(j)] = ssumfi_[at(j)] + st + zb + ibr + za;
            if (detail) pin_[at(j)] = {bg2n_[at(j)], ssumfi_[at(j)], st, zb, ibr, za};
        });
        if (!detail) return;
        protNMX1Typ(3, ssumfi_, WT_NUMBER, members_, t_);
        protNMX1Typ(3, bg2n_, WT_NUMBER, members_, t_);
        protNMX2(3, pin_, WT_UNKNOWN, "BG2N(1) = DG5FI(2) + STAYER(3) + DG4ZB(4) + DG4IBR(5) + DG4ZA(6)");
    }

    // Step 5: demand outside the total supply is a warning.
    void checkDemand() {
        const double N = rowSum(bg2n_), L = rowSum(bg2a_[0]), U = rowSum(bg2a_[1]);
        if (N < (1 - C.EPS) * L || (!std::isinf(U) && (1 + C.EPS) * U < N))
            message(MSG_WARNING, "PAG: Nachfrage BG2N %.15g ausserhalb Intervall Angebot BG2A [%.15g .. %s] (Toleranz %.15g)",
                    N, L, csvFormatDouble(1, U), C.EPS);
    }

    // Steps 6 to 8; each iteration is an item of the list, opened and closed
    // at level 3.
    int iterate() {
        dimNMX1(fan_, at(n_), 1.0, kFAN);
        protPrint(3, "@iteration; - @ENORM;\n<ol>\n");
        int k = 0;
        for (;;) {
            const double enorm = factors();
            protLine(3, "<li value=\"%d\"> %.15g", k + 1, enorm);
            protNMX1Typ(3, fan_, WT_RATE, members_, t_);
            const bool done = enorm < C.EPS;
            if (!done && k >= C.NITER) message(MSG_WARNING, "@rk2abg_fmt1300;", C.NITER, enorm, C.EPS);
            if (done || k >= C.NITER) {
                protPrint(3, "</li>\n");
                break;
            }
            loadRows();
            columnStep();
            totalsAfter();
            rowStep();
            columnSums();
            protRowStep();
            calcBG2N();
            protPrint(3, "</li>\n");
            ++k;
        }
        return k;
    }

    double factors() {
        double enorm = 0;
        for (int j = 0; j < n_; ++j) {
            double& f = fan_[at(j)];
            f = 1;
            const double lo = bg2a_[0][at(j)], hi = bg2a_[1][at(j)], v = bg2n_[at(j)];
            if (v < lo) f = safeDiv(lo, v, 1);
            else if (v > hi) f = safeDiv(hi, v, 1);
            enorm = std::max(enorm, std::fabs(f - 1));
        }
        return enorm;
    }

    // Step 7.6: every in-move of a destination scaled by its factor.
    void columnStep() {
        parallelFor(n_, [&](int j) {
            const double f = fan_[at(j)];
            if (f == 1) return;
            double& s = fi_.spalte[at(j)];
            if (s != 0) s *= f;
            scaleNonZero(stayer_->row(j), cells_, f);
            scaleNonZero(zb_->row(j), cells_, f);
            if (withE_) scaleNonZero(ibr_->row(j), cells_, f);
            if (withK_) scaleNonZero(za_->row(j), cells_, f);
        });
        if (!protLevel(4)) return;
        store();
        protPaarProdukt(4, fi_, sparse_, "nach Spaltenabgleich mit FAN");
        protNMX4Typ(4, stayerX_, WT_NUMBER, members_, t_);
        protInFlows("Spaltenabgleich");
    }

    void protInFlows(const char* step) {
        if (!protLevel(4)) return;
        protNXXF4Typ(zbX_, members_, t_, 4, formatChecked("@DG4ZB; DG4ZB (Anteil TYB nach %s)", step).c_str());
        if (withE_)
            protNXXF4Typ(ibrX_, members_, t_, 4, formatChecked("@DG4IBR; DG4IBR (Anteil TYB nach %s)", step).c_str());
        if (withK_)
            protNXXF4Typ(zaX_, members_, t_, 4, formatChecked("@DG4ZA; DG4ZA (Anteil TYB nach %s)", step).c_str());
    }

    // Step 7.7.
    void totalsAfter() {
        originTotals(work_.zsumfi);
        if (!sparse_ && protLevel(4)) protNMX4Typ(4, asNXXF4(work_.zsumfi, kZSUMFI), WT_NUMBER, members_, t_);
        inFlowTotals(zsumzb_, zsumibr_, zsumza_);
    }

    static std::vector<double> cellFactors(const std::vector<double>& before, const std::vector<double>& after) {
        std::vector<double> f(before.size());
        for (std::size_t c = 0; c < f.size(); ++c) f[c] = safeDiv(before[c], after[c], 1);
        return f;
    }

    // Steps 7.8 and 7.9, one rule for both forms: the moves of every origin
    // cell by safeDiv(ZSUM0FI, ZSUMFI, 1), its stayers by the same quotient
    // with the default SCE, and every cell of the in-flows into the type's
    // areas by the quotient of the type totals of its cell (default 1).
    void rowStep() {
        if (!sparse_ && protLevel(4)) keepRowFactors();
        const std::vector<double> fzb = cellFactors(zsum0zb_[0], zsumzb_[0]);
        const std::vector<double> fibr = withE_ ? cellFactors(zsum0ibr_[0], zsumibr_[0]) : std::vector<double>();
        std::vector<std::vector<double>> fza;
        for (std::size_t z = 0; withK_ && z < zsum0za_.size(); ++z) fza.push_back(cellFactors(zsum0za_[z], zsumza_[z]));
        parallelFor(n_, [&](int i) {
            const double* z0 = work_.zsum0fi.data() + at(i) * cells_;
            const double* z1 = work_.zsumfi.data() + at(i) * cells_;
            double* moves = fi_.row(i);
            double* st = stayer_->row(i);
            const double sce = C.SCE;
            for (std::size_t c = 0; c < cells_; ++c) {
                const double before = z0[c], after = z1[c], s = st[c];
                const double stayers = s * safeDiv(before, after, sce);
                moves[c] = moves[c] * safeDiv(before, after, 1.0);
                st[c] = s != 0 ? stayers : s;
            }
            scaleNonZero(zb_->row(i), fzb.data(), cells_);
            if (withE_) scaleNonZero(ibr_->row(i), fibr.data(), cells_);
            const int a = areas_[at(i)];
            if (withK_ && zza_[at(a)] >= 0) scaleNonZero(za_->row(i), fza[at(zza_[at(a)])].data(), cells_);
        });
    }

    // The row factors of the dense moves for the protocol: the quotient with
    // the default SCE in every cell whose movers before balancing are not 0.
    void keepRowFactors() {
        dimNMX4(fakzfi_, at(n_), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kFAKZFI);
        std::vector<double> f(work_.zsum0fi.size(), 0.0);
        for (std::size_t k = 0; k < f.size(); ++k)
            if (work_.zsum0fi[k] != 0) f[k] = safeDiv(work_.zsum0fi[k], work_.zsumfi[k], C.SCE);
        for (int i = 0; i < n_; ++i) intoVec3(f.data() + at(i) * cells_, fakzfi_[at(i)]);
    }

    void protRowStep() {
        if (!protLevel(4)) return;
        store();
        if (!sparse_) protNMX4(4, fakzfi_, WT_RATE, "Faktoren ZSUM0FI/ZSUMFI für Zeilenabgleich DG5FI");
        protPaarProdukt(4, fi_, sparse_, "nach Zeilenabgleich");
        protNMX4Typ(4, stayerX_, WT_NUMBER, members_, t_);
        protNMX4(4, asNMX4({cellFactors(zsum0zb_[0], zsumzb_[0])}, kFAKZB), WT_RATE,
                 "Faktor (default 1) ZSUM0ZB/ZSUMZB zum Abgleich DG4ZB");
        if (withK_) {
            Totals fak;
            for (std::size_t z = 0; z < zsum0za_.size(); ++z) fak.push_back(cellFactors(zsum0za_[z], zsumza_[z]));
            protNMX4(4, asNMX4(fak, kFAKZA), WT_RATE, "Faktor (default 1) ZSUM0ZA/ZSUMZA zum Abgleich DG4ZA");
        }
        protInFlows("Zeilenabgleich");
    }

    const int t_;
    const std::vector<int>& areas_;
    const int n_;
    const bool sparse_;
    PaarProdukt& fi_;
    AbgleichArbeit& work_;
    NXXF4& stayerX_;
    NMX2& bg2a_;
    NXXF4& zaX_;
    NXXF4& zbX_;
    NXXF4& ibrX_;
    const bool withE_, withK_;
    const std::size_t cells_;
    std::vector<std::vector<int>> members_;
    std::vector<int> zza_;
    // Working rows of the stayers (by position) and the in-flows (by area).
    std::optional<Zeilen> stayer_, zb_, ibr_, za_;
    // Without working rows: per position the areas of the stayers and
    // in-flows, [position][part].
    std::vector<const Vec3*> arrayAreas_;
    NMX4 fakzfi_;  // level 4, dense moves: the row factors of the last row step
    Totals zsum0zb_, zsumzb_, zsum0ibr_, zsumibr_, zsum0za_, zsumza_;
    NMX1<double> ssumfi_, bg2n_, fan_;
    NMX2 pin_;
};

}  // namespace

double sumArea(const NXXF4& x, int a) { return sumNXXF4Gem(x, a); }

int abgleichInnenwanderung(int t, const std::vector<std::vector<int>>& areas, int sparse, PaarProdukt& DG5FI,
                           NXXF4& STAYER, NMX2& BG2A, NXXF4& DG4ZA, NXXF4& DG4ZB, NXXF4& DG4IBR, AbgleichArbeit& work) {
    Abgleich run(t, areas[at(t)], sparse, DG5FI, STAYER, BG2A, DG4ZA, DG4ZB, DG4IBR, work);
    return run.run();
}
