// Internal flow rates between types, the areas per type and module P.
#include "kernel/rkstrom.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/fnreadtyped.h"
#include "data/fnwrite.h"
#include "kernel/movegroups.h"
#include "kernel/rkabg.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/area.h"
#include "model/nxxf4rows.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Supplies the internal migration with its areas per type and its flow rates between types, and
// runs module P on them. loadDR4FB leaves the rates either in the full matrix C.DR4FB or in the
// entry list C.DR4FBs, and C.sparseFlows records which form counts. It has to run before
// runBausteinP, which picks the form to write by that flag, as clearPeriodArrays later does to
// release it. The remaining functions group the areas by type and print them.
constexpr int kStrm = 3;    // flow rates between internal types
constexpr int kStrom = 46;  // flows between internal types (result)

// A descriptor holds the array's name and then one name per dimension, separated by zero bytes, so
// it has to be passed as a pointer; a copy as a C string would stop after the name.
constexpr char kMN[] = "mN\0C.NTYB\0";
constexpr char kTyp[] = "__\0C.NGZt\0C.NBG\0C.NGG\0C.NAG\0";

// Prints one row per area, grouped by type; a type without areas gets no row, so the TYB column
// can skip numbers.
void protAreaTable(const TypMitglieder& areas) {
    const char* title = DD::getKey("GT");
    std::FILE* f = protTabOpen(protTabFile, title, "GT", WT_UNKNOWN, 0);
    if (!f) return;
    protTabKopf(f, WT_UNKNOWN, title, "GT", 1, 4, title, 0);
    protTr(f, true);
    protTh(f, "", true, "TYB");
    protTh(f, "", true, "#");
    protTh(f, "", true, "G#");
    protTh(f, "", true, "GKZ");
    protTh(f, " class=l", false, "%s", DD::getKey("name"));
    protTrEnd(f);
    for (std::size_t t = 0; t < areas.size(); ++t)
        for (std::size_t i = 0; i < areas[t].size(); ++i) {
            const int a = areas[t][i];
            protTr(f, false);
            // Indices count from 0 in memory and from 1 in the table: area 0 as the first member
            // of type 0 prints as 1, 1, 1.
            protTh(f, "", true, "%zu", t + 1);
            protTh(f, "", true, "%zu", i + 1);
            protTh(f, "", true, "%d", a + 1);
            protTh(f, "", true, "%lld", static_cast<long long>(gemGKZ(a)));
            protTh(f, " class=l", false, "%s", C.reftypSaetze[gemRef(a)].name);
            protTrEnd(f);
        }
    protTabClose(f);
}

void denseDR4FB() {
    // The zero fill matters: cells without an entry in the list must hold the rate 0.
    dimNMX5(C.DR4FB, C.NTYB, C.NTYB, C.NBG, C.NGG, C.NAG, 0.0, descr::DR4FB);
}

// Every entry's types within 0 .. NTYB - 1.
void checkEntries() {
    for (const StromSatz& e : C.DR4FBs)
        if (e.t1 >= C.NTYB || e.t2 >= C.NTYB)
            message(MSG_ERROR, "Verletzung Indexgrenzen DR4FBs TYBvon %u [1..%d], TYBnach %u  [1..%d]",
                    static_cast<unsigned>(e.t1) + 1, C.NTYB, static_cast<unsigned>(e.t2) + 1, C.NTYB);
}

}  // namespace

TypMitglieder gebieteNachTYB() {
    const TypMitglieder areas = areasByType(&ReftypSatz::TYB, C.NTYB);
    if (protLevel(2)) {
        NMX1<int> mN;
        dimNMX1(mN, areas.size(), 0, kMN);
        for (std::size_t t = 0; t < areas.size(); ++t) mN[t] = static_cast<int>(areas[t].size());
        protNMX1Int(2, mN, nullptr, true);
        protAreaTable(areas);
    }
    return areas;
}

// The protocol lines name the file after its read, which sets the year found.
void loadDR4FB() {
    const int s = optionInt("$SPARSESTRM", 0);
    // The cast comes first so that the whole product is formed in 64 bits: 100 * 2 * 10 * 1500 *
    // 1500 is 4.5 billion, too large for 32.
    const std::int64_t total = static_cast<std::int64_t>(C.NAG) * C.NGG * C.NBG * C.NTYB * C.NTYB;
    C.DR4FBs.clear();
    // The direct read into the full matrix leaves the entry list empty, so it is taken only
    // without modules D and E and without a threshold.
    if (s == 0 && methodeD() == 0 && methodeE() == 0) {
        dimNMX5ForRead(C.DR4FB, C.NTYB, C.NTYB, C.NBG, C.NGG, C.NAG, descr::DR4FB);
        const std::int64_t count = fnRead5(kStrm, C.DR4FB, WT_RATE, 2);
        protLine(1, "@rk1ini_fmt2200;", tableFileName(kStrm), static_cast<long long>(count), "",
                 total ? static_cast<double>(count) * 100 / static_cast<double>(total) : 0.0, 0, "full");
        C.sparseFlows = 0;
        return;
    }
    const int dims[5] = {C.NTYB, C.NTYB, C.NBG, C.NGG, C.NAG};
    std::vector<const char*> names = {"DR4FBs", "NTYB", "NTYB", "NBG", "NGG", "NAG"};
    fnReadSparse5(kStrm, C.DR4FBs, dims, names, WT_RATE, 3);
    const std::int64_t count = static_cast<std::int64_t>(C.DR4FBs.size());
    const double p = total ? static_cast<double>(count) * 100 / static_cast<double>(total) : 0.0;
    // s is a percentage of filled cells. With 40000 entries in 1000000 cells p is 4: a threshold
    // of 5 keeps the list, while 4 or the default 0 gives the full matrix.
    C.sparseFlows = p < s ? 1 : 0;
    protLine(1, "@rk1ini_fmt2200;", tableFileName(kStrm), static_cast<long long>(count), "", p, s,
             C.sparseFlows ? "sparse" : "full");
    // Has to precede the copy below, which uses these types as indices.
    checkEntries();
    if (C.sparseFlows != 0) return;
    denseDR4FB();
    // Values are assigned, not added, so of two entries for the same cell the later one stays.
    for (const StromSatz& e : C.DR4FBs)
        C.DR4FB[e.t1][e.t2][e.bg][unpackGG(e.ggag)][unpackAG(e.ggag)] = e.value;
    // With module D or E the list stays filled beside the full matrix, so a filled list does not
    // mean that C.sparseFlows is set.
    if (methodeD() == 0 && methodeE() == 0) std::vector<StromSatz>().swap(C.DR4FBs);
    protNMX5(3, C.DR4FB, WT_RATE);
}

void runBausteinP(NXXF4& dg4wa, NXXF4& dg4obn, NXXF4& dg4obr, const TypeSums* sums) {
    CHECKE(methodeI() != 0, "rkpag", __LINE__, "I_()");
    // Runs even when module P is off; only the RKABG step depends on it.
    RK::ASM(dg4wa, dg4obn, dg4obr, sums);
    if (methodeP() != 0) {
        if (C.NTYB > 1)
            RKABG(C.BR30B);
        else
            message(MSG_ERROR, "NTYB=%d: Baustein P benötigt mehr als einen Binnenwanderungstyp", C.NTYB);
    }
    // Written after both steps above. The value 6 also makes the period step write the flow
    // records between types, the value 1 does not.
    if (C.AUSGABE_BINNEN_MATRIX == 1 || C.AUSGABE_BINNEN_MATRIX == 6) {
        if (C.sparseFlows != 0)
            fnWriteStrom(kStrom, &C.DR4FBs, C.JAHR);
        else if (!C.DR4FB.empty())
            fnWrite5(kStrom, 1.0, &C.DR4FB, C.JAHR);
    }
}

double protNXXF4Typ(const NXXF4& a, const TypMitglieder& areas, int t, int level, const char* label) {
    // The 0 returned here means that nothing was printed, not that the type has no movements.
    if (level > C.AUSGABE_PROTOKOLL || t < 0 || static_cast<std::size_t>(t) >= areas.size()) return 0;
    const std::vector<int>& members = areas[t];
    NMX4 rows;
    dimNMX4(rows, members.size(), C.NBG, C.NGG, C.NAG, 0.0, kTyp);
    // Rows follow the position within the type, not the area index: for members 4 and 9, rows[0]
    // holds area 4 and rows[1] area 9.
    for (std::size_t i = 0; i < members.size(); ++i)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) {
                Vec1& out = rows[i][static_cast<std::size_t>(b)][static_cast<std::size_t>(g)];
                const AgeRow r(a, members[i], b, g, out.size());
                std::copy_n(r.data(), out.size(), out.data());
            }
    return protNMX4(level, rows, WT_NUMBER, label);
}
