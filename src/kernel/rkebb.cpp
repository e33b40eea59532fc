// New-building and demolition moves per internal type.
#include "kernel/rkebb.h"

#include <vector>

#include "data/fnreadtyped.h"
#include "kernel/sharenorm.h"
#include "kernel/stephelp.h"
#include "model/nxxf4.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Spreads the moves into new dwellings and out of demolished ones over BG, GG and AG, and splits
// both at the region's border. RKEBB and RKREA follow the same path: read the amounts per area,
// spread them over the cells, total them by internal type and by new-building or demolition type,
// then apply the external shares. The external part is computed area by area and the internal part
// is what remains of the total, so the two add up to it. The results go to the shared state C and
// to the caller's arrays.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Table ids for the readers; this line serves RKEBB and the next one RKREA.
constexpr int kNebb = 9, kNebq = 10, kNebqqa = 11;
constexpr int kReab = 14, kReaq = 17, kRear = 18, kReaqza = 19;

// A descriptor holds the array name and then one extent per dimension, each ended by a NUL. The
// extents must stand in index order.
constexpr char kDR3IN[] = "DR3IN\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3INNEE[] = "DR3IN_NEE_\0C.NTYNEE\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3ZANNEE[] = "DR3ZAN_NEE_\0C.NTYNEE\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3ZANQ[] = "DR3ZANQ_\0C.NTYA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kQR3ZN[] = "QR3ZN\0C.NTYNEE\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kQR3ZNagg[] = "QR3ZN_agg_\0C.NTYNEE\0";
constexpr char kQR1ZAN[] = "QR1ZAN\0C.NTYNEE\0C.NTYA\0";
constexpr char kDG1IN[] = "DG1IN\0C.NGZ\0";
constexpr char kDR0IN[] = "DR0IN_\0C.NTYB\0";

constexpr char kDR3OR[] = "DR3OR\0C.NTYB\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3ORREA[] = "DR3OR_REA_\0C.NTYREA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3ZARREA[] = "DR3ZAR_REA_\0C.NTYREA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDR3ZARQ[] = "DR3ZARQ_\0C.NTYA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kQR3ZAR[] = "QR3ZAR\0C.NTYREA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kQR3ZARagg[] = "QR3ZAR_agg_\0C.NTYREA\0";
constexpr char kQR1ZAR[] = "QR1ZAR\0C.NTYREA\0C.NTYA\0";
constexpr char kDG1OR[] = "DG1OR\0C.NGZ\0";

// A four-index array of zeros [n][BG][GG][AG], whatever it held before.
void fresh4(NMX4& a, int n, const char* desc) {
    a.clear();
    dimNMX4(a, static_cast<std::size_t>(n), static_cast<std::size_t>(C.NBG), static_cast<std::size_t>(C.NGG),
            static_cast<std::size_t>(C.NAG), 0.0, desc);
}

void fresh2(NMX2& a, int n1, int n2, const char* desc) {
    a.clear();
    dimNMX2(a, static_cast<std::size_t>(n1), static_cast<std::size_t>(n2), 0.0, desc);
}

void fresh5(NMX5& a, int n1, int n2, const char* desc) {
    a.clear();
    dimNMX5(a, static_cast<std::size_t>(n1), static_cast<std::size_t>(n2), static_cast<std::size_t>(C.NBG),
            static_cast<std::size_t>(C.NGG), static_cast<std::size_t>(C.NAG), 0.0, desc);
}

// op(b, g, x) for every BG, GG, AG cell.
template <class Op>
void eachCell(const Op& op) {
    for (int b = 0; b < C.NBG; ++b)
        for (int g = 0; g < C.NGG; ++g)
            for (int x = 0; x < C.NAG; ++x) op(b, g, x);
}

// Level 4: the quota sums per type.
void checkQuotaSums(const NMX4& q, const char* desc, const char* label) {
    if (!protLevel(4)) return;
    NMX1<double> agg;
    dimNMX1(agg, q.size(), 0.0, desc);
    for (std::size_t t = 0; t < q.size(); ++t) agg[t] = sum3(q[t]);
    protNMX1(4, agg, WT_RATE, label);
}

// Each type's quotas to sum 1 (equal quotas where all are 0); returns the
// number of types changed.
int scaleQuotas(NMX4& q, const char* name) {
    int counted = 0;
    for (std::size_t t = 0; t < q.size(); ++t) {
        const int ti = static_cast<int>(t);
        const double s = sum3(q[t]);
        // A sum accepted as 1 leaves the quotas untouched and the type uncounted.
        if (checkSummeEins1(name, s, ti) == 0) continue;
        // A zero sum cannot be scaled, so the quotas become equal: 2 BG, 2 GG and 100 AG give
        // 1/400 = 0.0025 per cell. Otherwise a sum of 0.8 gives the factor 1.25.
        if (s == 0.0)
            fill3(q[t], 1.0 / (C.NBG * C.NGG * C.NAG));
        else if (const double f = 1.0 / s; f != 1.0)
            scale3(q[t], f);
        // The result of this second check is dropped, so the type counts as changed either way.
        checkSummeEins1(name, sum3(q[t]), ti);
        ++counted;
    }
    return counted;
}

// Reads the shares across the border [type][TYA]; a type whose shares add
// up to more than 1 is a warning (the shares are used as they are).
void readExternalShares(NMX2& s, int id, int ntypes, const char* desc, int level, const char* fmt) {
    fresh2(s, ntypes, C.NTYA, desc);
    fnRead2(id, s, WT_RATE, level);
    for (int t = 0; t < ntypes; ++t) {
        const double sum = sum1(s[t]);
        // The internal part is a remainder, so it changes sign in this case: shares adding up to
        // 1.2 on 100 movers leave -20.
        if (!s[t].empty() && sum > 1.0) message(MSG_WARNING, fmt, t + 1, sum, C.NTYA);
    }
}

// The external part by (type, cell) and the external part by TYA; the
// internal part is what remains in `byType`.
void splitByType(NMX4& byType, const NMX2& shares, const char* descPart, const char* descQ, NMX4& part,
                 NMX4& byTYA) {
    fresh4(part, static_cast<int>(byType.size()), descPart);
    fresh4(byTYA, C.NTYA, descQ);
    for (int a = 0; a < C.NTYA; ++a)
        for (std::size_t t = 0; t < byType.size(); ++t)
            eachCell([&](int b, int g, int x) {
                const double v = byType[t][b][g][x] * shares[t][a];
                part[t][b][g][x] += v;
                byTYA[a][b][g][x] += v;
            });
    // The subtraction waits until the loop over the external types is done, because the shares
    // apply to the full total. With 100 movers and shares 0.1 and 0.2 the parts are 10 and 20, and
    // 70 remain. Subtracting inside the loop would make the second part 18.
    for (std::size_t t = 0; t < byType.size(); ++t) subFrom3(byType[t], part[t]);
}

// Internal part = all minus external, per internal type.
void internalPart(NMX4& internal, const NMX4& all, const NMX4& external, const char* desc) {
    // Assigning through the Vec4 base copies the values; the array then gets its own descriptor
    // instead of the one belonging to the total.
    static_cast<Vec4&>(internal) = all;
    internal.desc = desc;
    subFrom4(internal, external);
}

}  // namespace

void checkQR3ZN(const NMX4& QR3ZN) {
    checkQuotaSums(QR3ZN, kQR3ZNagg, "Summe QR3ZN über BG GG AG == 1 ?");
}

void checkQR3ZAR(const NMX4& QR3ZAR) {
    checkQuotaSums(QR3ZAR, kQR3ZARagg, "Summe QR3ZAR über BG GG AG == 1 ?");
}

void RKEBB(NMX1<double>& DR0IN_, NMX4& DR3IN, NMX1<double>& DG1IN, NMX2& QR1ZAN, NMX4& QR3ZN) {
    NMX4 DR3IN_NEE_, DR3ZAN_NEE_, DR3ZANQ_;
    fresh4(C.DR3OBN, C.NTYB, descr::DR3OBN);
    fresh4(DR3IN, C.NTYB, kDR3IN);
    fresh4(DR3IN_NEE_, C.NTYNEE, kDR3INNEE);
    TraceScope trace("RKEBB");
    CHECKE(methodeD() != 0, "rkebb", __LINE__, "D_()");
    protHeading(4, "@newBP;", "@newBuildPopulation;");

    fresh4(QR3ZN, C.NTYNEE, kQR3ZN);
    fnRead4(kNebq, QR3ZN, typeSkip(&ReftypSatz::TYNEE), WT_RATE, 2);
    // When scaling is needed, level 4 shows the sums twice: as read here, and as used after the
    // scaling.
    checkQR3ZN(QR3ZN);
    if (const int n = scaleQuotas(QR3ZN, "QR3ZN"); n > 0) {
        message(MSG_HINT, "QR3ZN wurde bei %d Typen Neubauerstbezug auf Summe 1 skaliert", n);
        protNMX4(1, QR3ZN, WT_RATE);
        checkQR3ZN(QR3ZN);
    }

    DG1IN.clear();
    dimNMX1(DG1IN, static_cast<std::size_t>(C.NGZ), 0.0, kDG1IN);
    fnRead1(kNebb, DG1IN, WT_NUMBER, 2);
    // New occupants beyond the target population lead to a warning, and the numbers are used as
    // read.
    if (methodeM() != 0 && sum3(C.BR21) < sum1(DG1IN))
        message(MSG_WARNING, "@rk3prf_fmt840;", sum1(DG1IN), sum3(C.BR21));

    const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    const std::vector<int> tynee = areaTypes(&ReftypSatz::TYNEE, C.NTYNEE);
    const std::vector<int> tyzza = areaTypes(&ReftypSatz::TYZZA, C.NTYZZA);
    DR0IN_.clear();
    dimNMX1(DR0IN_, static_cast<std::size_t>(C.NTYB), 0.0, kDR0IN);
    for (int a = 0; a < C.NGZ; ++a) {
        const int b = tyb[at(a)], e = tynee[at(a)];
        // An area with a negative index for either type is left out, so DR0IN_ can add up to less
        // than DG1IN.
        if (b < 0 || e < 0) continue;
        DR0IN_[at(b)] += DG1IN[at(a)];
        eachCell([&](int bg, int g, int x) {
            // An area with 50 first occupants and a quota of 0.02 puts 1 person into the cell. The
            // same amount is booked by TYB and by TYNEE, which keeps the two totals equal.
            const double v = DG1IN[at(a)] * QR3ZN[at(e)][at(bg)][at(g)][at(x)];
            DR3IN[at(b)][at(bg)][at(g)][at(x)] += v;
            DR3IN_NEE_[at(e)][at(bg)][at(g)][at(x)] += v;
        });
    }
    protNMX1(3, DR0IN_, WT_NUMBER);
    protNMX4(3, DR3IN, WT_NUMBER);
    protNMX4(3, DR3IN_NEE_, WT_NUMBER, "Neubauestbezug in Typen Neubauerstbezug");

    readExternalShares(QR1ZAN, kNebqqa, C.NTYNEE, kQR1ZAN, 1,
                       "Bei Neubaugebietstyp %d (Spalte 2) ist die Summe %g über %d Außentypen (Spalte 3) &gt; 1");
    fresh5(C.DR3ZAN, C.NTYA, C.NTYZZA, descr::DR3ZAN);
    // This call takes the external part out of DR3IN_NEE_, so the print at the end of RKEBB shows
    // the internal remainder, while the one above shows the whole.
    splitByType(DR3IN_NEE_, QR1ZAN, kDR3ZANNEE, kDR3ZANQ, DR3ZAN_NEE_, DR3ZANQ_);

    fresh4(C.DR3IAN, C.NTYB, descr::DR3IAN);
    // The areas are walked a second time because TYB and TYZZA belong to the area and cannot be
    // recovered from the totals by TYNEE.
    for (int a = 0; a < C.NGZ; ++a) {
        const int b = tyb[at(a)], e = tynee[at(a)], z = tyzza[at(a)];
        if (b < 0 || e < 0) continue;
        for (int t = 0; t < C.NTYA; ++t)
            eachCell([&](int bg, int g, int x) {
                // 50 occupants, a share of 0.1 and a quota of 0.02 give 0.1 persons.
                const double v = DG1IN[at(a)] * QR1ZAN[at(e)][at(t)] * QR3ZN[at(e)][at(bg)][at(g)][at(x)];
                C.DR3IAN[at(b)][at(bg)][at(g)][at(x)] += v;
                // An area without a TYZZA still counts in C.DR3IAN, so C.DR3ZAN may add up to
                // less.
                if (z >= 0) C.DR3ZAN[at(t)][at(z)][at(bg)][at(g)][at(x)] += v;
            });
    }
    internalPart(C.DR3IBN, DR3IN, C.DR3IAN, descr::DR3IBN);

    protNMX4(2, C.DR3IAN, WT_NUMBER, "@DG4IAN;");
    protNMX4(2, C.DR3IBN, WT_NUMBER, "@DG4IBN;");
    protNMX5(3, C.DR3ZAN, WT_NUMBER);
    protNMX5Sum2(2, C.DR3ZAN, WT_NUMBER, "@DR3ZAN; @aggDG;");
    protNMX4(2, DR3ZANQ_, WT_NUMBER);
    protNMX4(2, DR3IN_NEE_, WT_NUMBER);
}

void RKREA(NMX4& DR3OR, NMX1<double>& DG1OR, NMX2& QR1ZAR, NMX4& QR3ZAR) {
    NMX4 DR3OR_REA_, DR3ZAR_REA_, DR3ZARQ_;
    fresh4(DR3OR, C.NTYB, kDR3OR);
    fresh4(DR3OR_REA_, C.NTYREA, kDR3ORREA);
    TraceScope trace("RKREA");
    CHECKE(methodeE() != 0, "rkrea", __LINE__, "E_()");
    protHeading(4, "@rueckbau;", "@leaveDeconstruction;");
    const bool numbers = isMethodeE(1) || isMethodeE(2);

    // Rates need no quotas, since the cells of C.BG40 give the spread. QR3ZAR then stays as the
    // caller passed it.
    if (numbers) {
        fresh4(QR3ZAR, C.NTYREA, kQR3ZAR);
        fnRead4(kReaq, QR3ZAR, typeSkip(&ReftypSatz::TYREA), WT_RATE, 2);
        checkQR3ZAR(QR3ZAR);
        if (const int n = scaleQuotas(QR3ZAR, "QR3ZAR"); n > 0) {
            message(MSG_HINT, "QR3ZAR wurde bei %d Typen Rückbauendauszug auf Summe 1 skaliert", n);
            protNMX4(1, QR3ZAR, WT_RATE);
            checkQR3ZAR(QR3ZAR);
        }
    }

    DG1OR.clear();
    dimNMX1(DG1OR, static_cast<std::size_t>(C.NGZ), 0.0, kDG1OR);
    fnRead1(numbers ? kReab : kRear, DG1OR, numbers ? WT_NUMBER : WT_RATE, 1);
    // The sign is turned before any use: 12 leavers become -12 and a rate of 0.05 becomes -0.05.
    // The amounts derived below inherit it, and the comparison with C.BR30 turns it back.
    for (double& v : DG1OR) v = -v;
    if (numbers) {
        if (methodeM() != 0 && sum4(C.BR30) < -sum1(DG1OR))
            message(MSG_WARNING, "@rk3prf_fmt840;", -sum1(DG1OR), sum4(C.BR30));
    } else {
        // The range runs from -1 to 0 because the sign has already been turned. A rate outside it
        // is reported and still used.
        for (int a = 0; a < C.NGZ; ++a)
            if (DG1OR[at(a)] < -1 || DG1OR[at(a)] > 0)
                message(MSG_WARNING, "GZ %d: Rate %g außerhalb -1 .. 0", a + 1, DG1OR[at(a)]);
    }

    const std::vector<int> tyb = areaTypes(&ReftypSatz::TYB, C.NTYB);
    const std::vector<int> tyrea = areaTypes(&ReftypSatz::TYREA, C.NTYREA);
    const std::vector<int> tyqwa = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    // op(area, BG, GG, AG, out-movers) over the spread of DG1OR.
    auto eachOutMove = [&](const auto& op) {
        if (numbers) {
            for (int a = 0; a < C.NGZ; ++a) {
                const int r = tyrea[at(a)];
                // The type indexes QR3ZAR, so it must be tested before the cells are visited.
                if (r < 0) continue;
                eachCell([&](int b, int g, int x) { op(a, b, g, x, QR3ZAR[at(r)][at(b)][at(g)][at(x)] * DG1OR[at(a)]); });
            }
        } else {
            // A rate of -0.05 on a cell of 40 people gives -2.
            forEachNXXF4Read(C.BG40, [&](int a, int b, int g, int x, double p) { op(a, b, g, x, DG1OR[at(a)] * p); });
        }
    };
    eachOutMove([&](int a, int b, int g, int x, double v) {
        const int t = tyb[at(a)], r = tyrea[at(a)];
        // The rate branch passes on areas without looking at their types, so a missing one has to
        // be caught here, before it is used as an index.
        if (t < 0 || r < 0) return;
        DR3OR[at(t)][at(b)][at(g)][at(x)] += v;
        DR3OR_REA_[at(r)][at(b)][at(g)][at(x)] += v;
    });
    protNMX4(2, DR3OR, WT_NUMBER);
    protNMX4(2, DR3OR_REA_, WT_NUMBER);

    readExternalShares(QR1ZAR, kReaqza, C.NTYREA, kQR1ZAR, 2,
                       "Bei Rückbauendauszugstyp %d (Spalte 2) ist die Summe %g über %d Außentypen (Spalte 3) &gt; 1");
    fresh5(C.DR3ZAR, C.NTYA, C.NTYQWA, descr::DR3ZAR);
    // From here on DR3OR_REA_ holds the internal remainder, which is what the last print of RKREA
    // shows.
    splitByType(DR3OR_REA_, QR1ZAR, kDR3ZARREA, kDR3ZARQ, DR3ZAR_REA_, DR3ZARQ_);

    fresh4(C.DR3OAR, C.NTYB, descr::DR3OAR);
    // Running the same spread again builds C.DR3OAR from the very amounts that went into DR3OR,
    // with the same areas left out, so the subtraction below fits cell by cell.
    eachOutMove([&](int a, int b, int g, int x, double v) {
        const int t = tyb[at(a)], r = tyrea[at(a)], q = tyqwa[at(a)];
        if (t < 0 || r < 0) return;
        for (int e = 0; e < C.NTYA; ++e) {
            const double y = v * QR1ZAR[at(r)][at(e)];
            C.DR3OAR[at(t)][at(b)][at(g)][at(x)] += y;
            // The border total is booked even if the area has no TYQWA; C.DR3ZAR then lacks that
            // amount.
            if (q >= 0) C.DR3ZAR[at(e)][at(q)][at(b)][at(g)][at(x)] += y;
        }
    });
    // Both arrays carry the negative sign: -2 in all less -0.5 across the border leaves -1.5
    // inside the region.
    internalPart(C.DR3OBR, DR3OR, C.DR3OAR, descr::DR3OBR);

    protNMX4(2, C.DR3OAR, WT_NUMBER, "@DG4OAR;");
    protNMX4(2, C.DR3OBR, WT_NUMBER);
    protNMX5(3, C.DR3ZAR, WT_NUMBER);
    protNMX5Sum2(2, C.DR3ZAR, WT_NUMBER, "@DR3ZAR; @aggDG;");
    protNMX4(3, DR3ZAR_REA_, WT_NUMBER);
    protNMX4(2, DR3ZARQ_, WT_NUMBER);
    protNMX4(2, DR3OR_REA_, WT_NUMBER);
}
