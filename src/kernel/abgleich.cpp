// The balancing iteration of the moves within one internal type.
#include "kernel/abgleich.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/parallel.h"
#include "kernel/rkstrom.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/switches.h"
#include "report/csv.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

const char kZSUM0FI[] = "ZSUM0FI\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUMFI[] = "ZSUMFI\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUM0ZB[] = "ZSUM0ZB\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUMZB[] = "ZSUMZB\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUM0IBR[] = "ZSUM0IBR\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUMIBR[] = "ZSUMIBR\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUM0ZA[] = "ZSUM0ZA\0C.NTYZZA\0C.NBG\0C.NGG\0C.NAG\0";
const char kZSUMZA[] = "ZSUMZA\0C.NTYZZA\0C.NBG\0C.NGG\0C.NAG\0";
const char kSSUMFI[] = "SSUMFI\0C.NGZt\0";
const char kBG2N[] = "BG2N\0C.NGZt\0";
const char kPIN[] = "PIN\0C.NGZt\0" "6\0";
const char kFAN[] = "FAN\0C.NGZt\0";
const char kFAKZFI[] = "FAKZFI\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";
const char kFAKZB[] = "FAKZB_\0C.NBG\0C.NGG\0C.NAG\0";
const char kFAKZA[] = "FAKZA_\0C.NTYZZA\0C.NBG\0C.NGG\0C.NAG\0";

std::size_t at(int i) { return static_cast<std::size_t>(i); }

double rowSum(const Vec1& row) {
    double s = 0;
    for (double v : row) s += v;
    return s;
}

// Totals of one in-flow matrix over the areas of the type (per TYZZA when
// zza is given).
void sumInFlows(NXXF4& X, const std::vector<int>& areas, Vec4& out, const std::vector<int>* zza) {
    for (Vec3& z : out) fill3(z, 0.0);
    if (!X.storage) return;
    for (int a : areas) {
        const int z = zza ? (*zza)[at(a)] : 0;
        if (z < 0 || at(z) >= out.size()) continue;
        Vec3& o = out[at(z)];
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                forEachNXXF4AG(isSparse(), X, a, b, g, [&](int x, double& v) { o[at(b)][at(g)][at(x)] += v; });
    }
}

// Every non-zero cell of the rows of area a, multiplied by f(BG, GG, AG).
template <class F>
void scaleArea(NXXF4& X, int a, const F& f) {
    if (!X.storage) return;
    for (int b = 0; b < C.NBG; ++b)
        for (int g = 0; g < C.NGG; ++g) forEachNXXF4AG(isSparse(), X, a, b, g, [&](int x, double& v) { v *= f(b, g, x); });
}

class Abgleich {
public:
    Abgleich(int t, const std::vector<int>& areas, int sparse, NMX5& DG5FI, std::vector<SMEFI>& DG5FIs,
             NXXF4& STAYER, NMX2& BG2A, NXXF4& DG4ZA, NXXF4& DG4ZB, NXXF4& DG4IBR)
        : t_(t), areas_(areas), n_(static_cast<int>(areas.size())), sparse_(sparse != 0), fi_(DG5FI),
          fis_(DG5FIs), stayer_(STAYER), bg2a_(BG2A), za_(DG4ZA), zb_(DG4ZB), ibr_(DG4IBR),
          withE_(methodeE() != 0 && DG4IBR.storage), withK_(methodeK() != 0 && DG4ZA.storage) {
        members_.assign(at(t + 1), {});
        members_[at(t)] = areas;
        if (withK_) zza_ = areaTypes(&ReftypSatz::TYZZA, C.NTYZZA);
    }

    int run() {
        if (optionInt("$IPF", 0) != 0) exportFile();
        protBounds();
        totalsBefore();
        columnSums();
        calcBG2N();
        checkDemand();
        const int k = iterate();
        protLine(3, "</ol>");
        protLine(2, "@ITER_GEM;", k, n_, n_, t_ + 1);
        return k;
    }

private:
    // Step 0: the problem as an input file of an external fitting script.
    void exportFile() {
        const std::string path = formatChecked("%s/%s/IPF%d_%d.csv", C.datenVerzeichnis.c_str(),
                                               C.version.c_str(), C.JAHR, t_ + 1);
        protLine(1, "<a href=\"%s\">%s Eingabedatei</a> für IPF.pl", path, "dense");
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            message(MSG_ERROR, "Datei %s kann nicht geschrieben werden: %s", path, std::strerror(errno));
            return;
        }
        const char* cc = csvCommentChar();
        std::string out = formatChecked("%sIPF %s input %d TYB %d\n%s", cc, "dense", C.JAHR, t_ + 1, cc);
        for (int i = 0; i < n_; ++i)
            out += formatChecked("%d %d %lld;", i + 1, areas_[at(i)] + 1, static_cast<long long>(gemGKZ(areas_[at(i)])));
        out += "Quelle\n";
        std::fputs(out.c_str(), f);
        exportMoves(f, cc);
        exportSlice(f, cc, zb_, "DG4ZB");
        if (withE_) exportSlice(f, cc, ibr_, "DG4IBR");
        if (withK_) exportSlice(f, cc, za_, "DG4ZA");
        for (int r = 0; r < 2; ++r) {
            std::string line;
            for (int j = 0; j < n_; ++j) line += formatChecked("%.15g;", bg2a_[at(r)][at(j)]);
            line += formatChecked("%sBG2A[%d,*]\n", cc, r + 1);
            std::fputs(line.c_str(), f);
        }
        const bool failed = std::ferror(f) != 0;
        const int err = errno;
        if (std::fclose(f) != 0 || failed)
            message(MSG_ERROR, "Datei %s kann nicht geschrieben werden: %s", path, std::strerror(failed ? err : errno));
    }

    static void writeRow(std::FILE* f, const Vec1& z, const std::string& tail) {
        std::string line;
        for (double v : z) line += formatChecked("%.15g;", v);
        line += tail;
        std::fputs(line.c_str(), f);
    }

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
                        for (int j = 0; j < n_; ++j) z[at(j)] = fi_[at(i)][at(j)][at(b)][at(g)][at(x)];
                        z[at(i)] += getNXXF4(stayer_, i, b, g, x);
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

    // Movers leaving every origin cell, stayers included.
    void originTotals(NXXF4& out, const char* desc) {
        dimNXXF4(out, at(n_), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc);
        forEachNXXF4(stayer_, [&](int i, int b, int g, int x, double& v) { refNXXF4(out, i, b, g, x) = v; });
        if (sparse_) {
            for (const SMEFI& e : fis_)
                if (e.value != 0) refNXXF4(out, static_cast<int>(e.von), e.bg, unpackGG(e.ggag), unpackAG(e.ggag)) += e.value;
            return;
        }
        // Per origin: the stayers, then the moves in destination order (the
        // order of the sparse list, so both forms add alike). Dense totals
        // take one origin per body; sparse ones are filled on this thread.
        std::vector<Vec3> acc(at(n_));
        auto origin = [&](int i) {
            Vec3& sum = acc[at(i)];
            dim3(sum, at(C.NBG), at(C.NGG), at(C.NAG), 0.0);
            forEachCell([&](int b, int g, int x) { sum[at(b)][at(g)][at(x)] = getNXXF4(out, i, b, g, x); });
            for (int j = 0; j < n_; ++j) {
                const Vec3& m = fi_[at(i)][at(j)];
                for (std::size_t b = 0; b < m.size(); ++b)
                    for (std::size_t g = 0; g < m[b].size(); ++g) {
                        const Vec1& row = m[b][g];
                        Vec1& s = sum[b][g];
                        for (std::size_t x = 0; x < row.size(); ++x)
                            if (row[x] != 0) s[x] += row[x];
                    }
            }
        };
        if (Vec4* d = denseOf(out)) {
            parallelFor(n_, [&](int i) {
                origin(i);
                (*d)[at(i)] = std::move(acc[at(i)]);
            });
            return;
        }
        for (int i = 0; i < n_; ++i) {
            origin(i);
            forEachCell([&](int b, int g, int x) {
                const double v = acc[at(i)][at(b)][at(g)][at(x)];
                if (v != 0) refNXXF4(out, i, b, g, x) = v;
            });
        }
    }

    template <class F>
    static void forEachCell(const F& f) {
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) f(b, g, x);
    }

    void inFlowTotals(NMX4& zb, NMX4& ibr, NMX4& za, const char* const* desc) {
        dimNMX4(zb, 1, at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc[0]);
        sumInFlows(zb_, areas_, zb, nullptr);
        if (withE_) {
            dimNMX4(ibr, 1, at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc[1]);
            sumInFlows(ibr_, areas_, ibr, nullptr);
        }
        if (withK_) {
            dimNMX4(za, at(C.NTYZZA), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, desc[2]);
            sumInFlows(za_, areas_, za, &zza_);
        }
    }

    // Step 2.
    void totalsBefore() {
        originTotals(zsum0fi_, kZSUM0FI);
        protNMX4Typ(4, zsum0fi_, WT_NUMBER, members_, t_);
        static const char* const desc[] = {kZSUM0ZB, kZSUM0IBR, kZSUM0ZA};
        inFlowTotals(zsum0zb_, zsum0ibr_, zsum0za_, desc);
        if (withE_) protVec4(4, zsum0ibr_, WT_NUMBER, {"ZSUM0IBR", "1", "BG", "GG", "AG"});
        protVec4(3, zsum0zb_, WT_NUMBER, {"ZSUM0ZB", "1", "BG", "GG", "AG"});
        if (withK_) protNMX4(4, zsum0za_, WT_NUMBER);
    }

    // Step 3: SSUMFI, all moves into each destination.
    void columnSums() {
        dimNMX1(ssumfi_, at(n_), 0.0, kSSUMFI);
        fill1(ssumfi_, 0.0);
        if (sparse_) {
            for (const SMEFI& e : fis_) ssumfi_[e.nach] += e.value;
            return;
        }
        // For each destination the cells come in the order of the sparse list.
        parallelFor(n_, [&](int j) {
            double& s = ssumfi_[at(j)];
            for (int i = 0; i < n_; ++i)
                for (const Vec2& bg : fi_[at(i)][at(j)])
                    for (const Vec1& row : bg)
                        for (double v : row) s += v;
        });
    }

    // Step 4: the new population of every destination from internal moves.
    void calcBG2N() {
        dimNMX1(bg2n_, at(n_), 0.0, kBG2N);
        const bool detail = protLevel(3);
        if (detail) dimNMX2(pin_, at(n_), 6, 0.0, kPIN);
        parallelFor(n_, [&](int j) {
            const int a = areas_[at(j)];
            const double st = sumArea(stayer_, j), zb = sumArea(zb_, a);
            const double ibr = withE_ ? sumArea(ibr_, a) : 0.0, za = withK_ ? sumArea(za_, a) : 0.0;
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

    // Steps 6 to 8.
    int iterate() {
        dimNMX1(fan_, at(n_), 1.0, kFAN);
        protPrint(3, "@iteration; - @ENORM;\n<ol>\n");
        int k = 0;
        for (;;) {
            const double enorm = factors();
            protLine(3, "<li value=\"%d\"> %.15g", k + 1, enorm);
            protNMX1Typ(3, fan_, WT_RATE, members_, t_);
            if (enorm < C.EPS) break;
            if (k >= C.NITER) {
                message(MSG_WARNING, "@rk2abg_fmt1300;", C.NITER, enorm, C.EPS);
                protPrint(2, "</li>\n");
                break;
            }
            columnStep();
            totalsAfter();
            rowStep();
            columnSums();
            protRowStep();
            calcBG2N();
            protPrint(2, "</li>\n");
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
        for (int j = 0; j < n_; ++j) {
            const double f = fan_[at(j)];
            if (f == 1) continue;
            const int a = areas_[at(j)];
            auto byF = [f](int, int, int) { return f; };
            scaleArea(stayer_, j, byF);
            scaleArea(zb_, a, byF);
            if (withE_) scaleArea(ibr_, a, byF);
            if (withK_) scaleArea(za_, a, byF);
        }
        if (sparse_)
            for (SMEFI& e : fis_) e.value *= fan_[e.nach];
        else
            parallelFor(n_, [&](int i) {
                for (int j = 0; j < n_; ++j) scale3(fi_[at(i)][at(j)], fan_[at(j)]);
            });
        if (!protLevel(4)) return;
        protMoves("nach Spaltenabgleich mit FAN");
        protNMX4Typ(4, stayer_, WT_NUMBER, members_, t_);
        protInFlows("Spaltenabgleich");
    }

    void protMoves(const char* label) {
        if (sparse_) protGKZPaar(4, fis_, "DG5FIs", WT_NUMBER, label);
        else protNMX5(4, fi_, WT_NUMBER, label);
    }

    void protInFlows(const char* step) {
        if (!protLevel(4)) return;
        protNXXF4Typ(zb_, members_, t_, 4, formatChecked("@DG4ZB; DG4ZB (Anteil TYB nach %s)", step).c_str());
        if (withE_)
            protNXXF4Typ(ibr_, members_, t_, 4, formatChecked("@DG4IBR; DG4IBR (Anteil TYB nach %s)", step).c_str());
        if (withK_)
            protNXXF4Typ(za_, members_, t_, 4, formatChecked("@DG4ZA; DG4ZA (Anteil TYB nach %s)", step).c_str());
    }

    // Step 7.7.
    void totalsAfter() {
        originTotals(zsumfi_, kZSUMFI);
        if (!sparse_) protNMX4Typ(4, zsumfi_, WT_NUMBER, members_, t_);
        static const char* const desc[] = {kZSUMZB, kZSUMIBR, kZSUMZA};
        inFlowTotals(zsumzb_, zsumibr_, zsumza_, desc);
    }

    // Steps 7.8 and 7.9, one rule for both forms: moves by
    // safeDiv(ZSUM0FI, ZSUMFI, 1) of their origin cell, stayers by the same
    // quotient with the default SCE, and every cell of the in-flows into the
    // type's areas by the quotient of the type totals of its cell (default 1).
    void rowStep() {
        auto moveFactor = [&](int i, int b, int g, int x, double dflt) {
            return safeDiv(getNXXF4(zsum0fi_, i, b, g, x), getNXXF4(zsumfi_, i, b, g, x), dflt);
        };
        if (sparse_) {
            for (SMEFI& e : fis_)
                e.value *= moveFactor(static_cast<int>(e.von), e.bg, unpackGG(e.ggag), unpackAG(e.ggag), 1);
        } else {
            std::vector<Vec3> factors(at(n_));
            for (int i = 0; i < n_; ++i) {
                dim3(factors[at(i)], at(C.NBG), at(C.NGG), at(C.NAG), 1.0);
                forEachCell([&](int b, int g, int x) { factors[at(i)][at(b)][at(g)][at(x)] = moveFactor(i, b, g, x, 1); });
            }
            if (protLevel(4)) keepRowFactors(moveFactor);
            parallelFor(n_, [&](int i) {
                const Vec3& f = factors[at(i)];
                for (int j = 0; j < n_; ++j) {
                    Vec3& m = fi_[at(i)][at(j)];
                    for (std::size_t b = 0; b < m.size(); ++b)
                        for (std::size_t g = 0; g < m[b].size(); ++g)
                            for (std::size_t x = 0; x < m[b][g].size(); ++x) m[b][g][x] *= f[b][g][x];
                }
            });
        }
        forEachNXXF4(stayer_, [&](int i, int b, int g, int x, double& v) { v *= moveFactor(i, b, g, x, C.SCE); });
        for (int i = 0; i < n_; ++i) {
            const int a = areas_[at(i)];
            scaleArea(zb_, a, [&](int b, int g, int x) { return cellFactor(zsum0zb_[0], zsumzb_[0], b, g, x); });
            if (withE_)
                scaleArea(ibr_, a, [&](int b, int g, int x) { return cellFactor(zsum0ibr_[0], zsumibr_[0], b, g, x); });
            if (withK_ && zza_[at(a)] >= 0) {
                const std::size_t z = at(zza_[at(a)]);
                scaleArea(za_, a, [&](int b, int g, int x) { return cellFactor(zsum0za_[z], zsumza_[z], b, g, x); });
            }
        }
    }

    // The row factors of the dense moves for the protocol: the quotient with
    // the default SCE in every cell whose movers before balancing are not 0.
    template <class F>
    void keepRowFactors(const F& moveFactor) {
        dimNMX4(fakzfi_, at(n_), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kFAKZFI);
        forEachNXXF4(zsum0fi_, [&](int i, int b, int g, int x, double& z0) {
            if (z0 != 0) fakzfi_[at(i)][at(b)][at(g)][at(x)] = moveFactor(i, b, g, x, C.SCE);
        });
    }

    static double cellFactor(const Vec3& before, const Vec3& after, int b, int g, int x) {
        return safeDiv(before[at(b)][at(g)][at(x)], after[at(b)][at(g)][at(x)], 1);
    }

    void protRowStep() {
        if (!protLevel(4)) return;
        if (!sparse_) protNMX4(4, fakzfi_, WT_RATE, "Faktoren ZSUM0FI/ZSUMFI für Zeilenabgleich DG5FI");
        protMoves("nach Zeilenabgleich");
        protNMX4Typ(4, stayer_, WT_NUMBER, members_, t_);
        NMX4 fak;
        dimNMX4(fak, 1, at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kFAKZB);
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g)
                for (int x = 0; x < C.NAG; ++x) fak[0][at(b)][at(g)][at(x)] = cellFactor(zsum0zb_[0], zsumzb_[0], b, g, x);
        protNMX4(4, fak, WT_RATE, "Faktor (default 1) ZSUM0ZB/ZSUMZB zum Abgleich DG4ZB");
        if (withK_) {
            dimNMX4(fak, at(C.NTYZZA), at(C.NBG), at(C.NGG), at(C.NAG), 0.0, kFAKZA);
            for (std::size_t z = 0; z < fak.size(); ++z)
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) fak[z][at(b)][at(g)][at(x)] = cellFactor(zsum0za_[z], zsumza_[z], b, g, x);
            protNMX4(4, fak, WT_RATE, "Faktor (default 1) ZSUM0ZA/ZSUMZA zum Abgleich DG4ZA");
        }
        protInFlows("Zeilenabgleich");
    }

    const int t_;
    const std::vector<int>& areas_;
    const int n_;
    const bool sparse_;
    NMX5& fi_;
    std::vector<SMEFI>& fis_;
    NXXF4& stayer_;
    NMX2& bg2a_;
    NXXF4& za_;
    NXXF4& zb_;
    NXXF4& ibr_;
    const bool withE_, withK_;
    std::vector<std::vector<int>> members_;
    std::vector<int> zza_;
    NXXF4 zsum0fi_, zsumfi_;
    NMX4 fakzfi_;  // level 4, dense moves: the row factors of the last row step
    NMX4 zsum0zb_, zsumzb_, zsum0ibr_, zsumibr_, zsum0za_, zsumza_;
    NMX1<double> ssumfi_, bg2n_, fan_;
    NMX2 pin_;
};

}  // namespace

double sumArea(const NXXF4& x, int a) { return sumNXXF4Gem(x, a); }

int abgleichInnenwanderung(int t, const std::vector<std::vector<int>>& areas, int sparse, NMX5& DG5FI,
                           std::vector<SMEFI>& DG5FIs, NXXF4& STAYER, NMX2& BG2A, NXXF4& DG4ZA, NXXF4& DG4ZB,
                           NXXF4& DG4IBR) {
    Abgleich run(t, areas[at(t)], sparse, DG5FI, DG5FIs, STAYER, BG2A, DG4ZA, DG4ZB, DG4IBR);
    return run.run();
}
