// External migration protocol and output tables, step by step.
#include "kernel/extout.h"

#include <cstddef>
#include <string>
#include <vector>

#include "base/appini.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "data/fnwrite.h"
#include "kernel/stephelp.h"
#include "kernel/vorcor.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/csv.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Table ids shared by both output forms: fnWrite5 takes kZuzug and kNeba for the whole matrices,
// and TableFile takes all four for the records per area.
constexpr int kZuzug = 42;
constexpr int kNeba = 43;
constexpr int kWegzug = 44;
constexpr int kReaa = 45;

// Names packed in one array, each ended by a NUL: the table first, then its dimensions in the
// order dimNMX4 gets them. The last \0 and the literal's own terminator leave an empty name at the
// end.
constexpr char kDR3ZA[] = "DR3ZA_\0C.NTYZZA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kNGZZA[] = "NGZZA\0C.NTYZZA\0";

// One "g" table: a record per type, area and cell.
class GebietsTabelle {
public:
    GebietsTabelle(const Vorcor& k, int id) : k_(k), file_(id) {}

    // Types and groups arrive counted from 0 and are written from 1, while x goes out unchanged:
    // tya 0, b 1, g 0, x 30 gives the columns 1, area code, 2, 1, 30 after the year.
    void record(int tya, int area, int b, int g, int x, double v) {
        std::FILE* fp = file_.stream();
        // Cells of 0 leave no record, so a missing line means 0. A NaN is unequal to 0 and
        // therefore still reaches the check below.
        if (!fp || v == 0) return;
        checkFiniteValue(file_.path(), v);
        const char* path = file_.path().c_str();
        csvWriteInt(fp, "%d", C.JAHR, false, path);
        csvWriteInt(fp, k_.tyaFormat.c_str(), tya + 1, false, path);
        csvWriteInt64(fp, k_.gkzFormat.c_str(), gemGKZ(area), false, path);
        csvWriteInt(fp, k_.bgFormat.c_str(), b + 1, false, path);
        csvWriteInt(fp, k_.ggFormat.c_str(), g + 1, false, path);
        csvWriteInt(fp, k_.agFormat.c_str(), x, false, path);
        char buf[128];
        // Without a formatter, or when it returns no length, buf holds nothing usable and the
        // field becomes "0".
        const int n = k_.numberFormatter ? k_.numberFormatter(buf, sizeof buf, v) : 0;
        csvWriteString(fp, n > 0 ? buf : "0", true, path);
        file_.countLine();
    }

    void close() { file_.close(); }

private:
    // Held by reference, so the kernel must outlive the table.
    const Vorcor& k_;
    TableFile file_;
};

// The type of area a in a column, or -1.
using Types = std::vector<int>;

void outMigrationRecords(const Vorcor& k, NXXF4& DG4WA) {
    if (isMethodeC(6)) {
        protLine(1, "keine Ausgabe wegzug.csv, da mit Eingabedatei wegv identisch");
        return;
    }
    const Types tyq = areaTypes(&ReftypSatz::TYQWA, C.NTYQWA);
    NMX5 WA;
    dimNMX5(WA, C.NTYA, C.NTYQWA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR4WA);
    // Without C.DR4WA all shares stay 0, and record() then drops every cell.
    if (!C.DR4WA.empty())
        for (int q = 0; q < C.NTYQWA; ++q)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        // Shares are formed per area type and cell over the external types: 30 and
                        // 10 become 0.75 and 0.25. A sum of 0 keeps the shares at 0, so such a
                        // cell writes nothing, unlike in-migration.
                        double s = 0;
                        for (int t = 0; t < C.NTYA; ++t) s += C.DR4WA[t][q][b][g][x];
                        if (s != 0)
                            for (int t = 0; t < C.NTYA; ++t) WA[t][q][b][g][x] = C.DR4WA[t][q][b][g][x] / s;
                    }
    GebietsTabelle out(k, kWegzug);
    for (int t = 0; t < C.NTYA; ++t)
        forEachNXXF4(DG4WA, [&](int a, int b, int g, int x, double& v) {
            // The moves are negative, so the minus makes the records positive: -8 with shares 0.75
            // and 0.25 gives 6 and 2. Areas of type -1 must be skipped before they index WA.
            if (tyq[a] >= 0) out.record(t, a, b, g, x, -WA[t][tyq[a]][b][g][x] * v);
        });
    out.close();
}

// A cell whose in-migrants by type sum to 0 is split equally over the
// external types, so that nobody drops out of the table.
void inMigrationRecords(const Vorcor& k, NXXF4& DG4ZA) {
    const Types tyz = areaTypes(&ReftypSatz::TYZZA, C.NTYZZA);
    GebietsTabelle out(k, kZuzug);
    for (int t = 0; t < C.NTYA; ++t)
        forEachNXXF4(DG4ZA, [&](int a, int b, int g, int x, double& v) {
            const int z = tyz[a];
            if (z < 0) return;
            double s = 0;
            for (int u = 0; u < C.NTYA; ++u) s += C.DR4ZA[u][z][b][g][x];
            // With four external types and a sum of 0, a cell of 2 gives each type 0.5, so the
            // records still add up to v.
            const double share = s != 0 ? C.DR4ZA[t][z][b][g][x] / s : 1.0 / C.NTYA;
            out.record(t, a, b, g, x, share * v);
        });
    out.close();
}

// The new-building (sign +1) or demolition (sign -1) moves of every area
// split by the external shares of its type: row r of Q over the row's sum.
// A row summing to 0 has no moves (they were formed with that sum).
void quotaRecords(const Vorcor& k, int id, NXXF4& moves, const NMX2& Q, int ReftypSatz::*field, int n,
                  double sign) {
    const Types ty = areaTypes(field, n);
    std::vector<double> sums(Q.size(), 0.0);
    for (std::size_t r = 0; r < Q.size(); ++r)
        for (double v : Q[r]) sums[r] += v;
    GebietsTabelle out(k, id);
    for (int t = 0; t < C.NTYA; ++t)
        forEachNXXF4(moves, [&](int a, int b, int g, int x, double& v) {
            const int r = ty[a];
            // The order of the tests matters: r must be known to lie within Q before it indexes
            // sums, which has one entry per row of Q.
            if (r < 0 || static_cast<std::size_t>(r) >= Q.size() || sums[r] == 0) return;
            // For a row of 1 and 3 the sum is 4, so a move of -8 with sign -1 is written as 2 and
            // 6.
            out.record(t, a, b, g, x, sign * Q[r][t] * v / sums[r]);
        });
    out.close();
}

}  // namespace

void protAussenZuzug() {
    // Module K0 gets this protocol only together with B1 and M2, and K6 never does; K1 to K5
    // always pass.
    if (!isMethodeK(6) && (!isMethodeK(0) || (isMethodeB(1) && isMethodeM(2)))) {
        if (C.AUSGABE_PROTOKOLL < 3) {
            protNMX5Sum2(2, C.DR4ZA, WT_NUMBER, "@DR4ZA; DR4ZA @aggDG;");
        } else {
            protNMX5(3, C.DR4ZA, WT_NUMBER);
            if (protLevel(4)) {
                NMX4 DR3ZA;
                dimNMX4(DR3ZA, C.NTYZZA, C.NBG, C.NGG, C.NAG, 0.0, kDR3ZA);
                for (const Vec4& t : C.DR4ZA)
                    for (int z = 0; z < C.NTYZZA; ++z)
                        for (int b = 0; b < C.NBG; ++b)
                            for (int g = 0; g < C.NGG; ++g)
                                for (int x = 0; x < C.NAG; ++x) DR3ZA[z][b][g][x] += t[z][b][g][x];
                protNMX4(4, DR3ZA, WT_NUMBER, "Aggregat DR4ZA über TYA");
            }
        }
        NMX1<double> NGZZA;
        dimNMX1(NGZZA, static_cast<std::size_t>(C.NTYZZA), 0.0, kNGZZA);
        // Counts the areas of each type; those without a type (-1) are left out.
        for (int z : areaTypes(&ReftypSatz::TYZZA, C.NTYZZA))
            if (z >= 0) NGZZA[z] += 1.0;
        protNMX1(3, NGZZA, WT_NUMBER, "Anzahl Gebiete pro Typ Außenzuzug");
    }
    // The tables do not depend on the protocol condition above. Value 1 writes whole matrices
    // here, value 2 writes records per area in writeAussenGebiete.
    if (C.AUSGABE_AUSSEN_MATRIX != 1) return;
    if (!isMethodeK(0)) fnWrite5(kZuzug, 1.0, &C.DR4ZA, C.JAHR);
    if (methodeD() != 0) fnWrite5(kNeba, 1.0, &C.DR3ZAN, C.JAHR);
}

// The struct is copied, but its members are references, so the callbacks walk the caller's own
// matrices.
void writeAussenGebiete(const Vorcor& kernel, AussenMatrizen m) {
    if (isMethodeK(6) && C.AUSGABE_AUSSEN_MATRIX != 0)
        message(MSG_HINT, "Bei Baustein K6 keine Ausgabe von zuzug.csv, da identisch mit Eingabedatei zuvg");
    // Stands before the return below because the protocol is wanted whatever AUSGABE_AUSSEN_MATRIX
    // says.
    if (!isMethodeK(0) && m.DG4ZA.storage) protNXXF4(abewLevel(), m.DG4ZA, WT_NUMBER);
    if (C.AUSGABE_AUSSEN_MATRIX != 2) return;
    if (m.DG4WA.storage) outMigrationRecords(kernel, m.DG4WA);
    if (methodeE() != 0 && m.DG4OAR.storage)
        quotaRecords(kernel, kReaa, m.DG4OAR, m.QR1ZAR, &ReftypSatz::TYREA, C.NTYREA, -1.0);
    if (methodeK() >= 1 && methodeK() <= 5 && m.DG4ZA.storage) inMigrationRecords(kernel, m.DG4ZA);
    if (methodeD() != 0 && m.DG4IAN.storage)
        quotaRecords(kernel, kNeba, m.DG4IAN, m.QR1ZAN, &ReftypSatz::TYNEE, C.NTYNEE, 1.0);
}
