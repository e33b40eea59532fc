// Allocation of external in-migrants to allocation target types.
#include <climits>

#include "base/parallel.h"
#include "data/fnreadtyped.h"
#include "kernel/rkirw.h"
#include "kernel/sharenorm.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/prottab.h"

namespace {

// Splits the external in-migrants, held by origin type, BG, GG and AG, over the allocation target
// types. A run reads the quotas, prints them in another order on request, brings their sums to 1
// and then multiplies them into C.DR4ZA. The quotas stay in C.QR4ZA, so the repair has to come
// before the multiplication, or people would be lost or gained. With a single target type no
// quotas are used and C.DR3ZAQ is copied through.
constexpr int kZuaq = 5;
constexpr char kQR4ZAt[] = "QR4ZA_\0C.NTYA\0C.NBG\0C.NGG\0C.NAG\0C.NTYZZA\0";

class Allokation {
public:
    void run() {
        TraceScope trace("RKALL");
        // Under K 5 the table is not read here, so with two or more target types allocate() takes
        // C.QR4ZA as it already stands.
        if (C.NTYZZA >= 2 && !isMethodeK(5)) {
            dimNMX5ForRead(C.QR4ZA, C.NTYA, C.NTYZZA, C.NBG, C.NGG, C.NAG, descr::QR4ZA);
            fnRead5(kZuaq, C.QR4ZA, WT_RATE, 2);
            printTransposed();
            repair();
        }
        if (methodeK() < 6) allocate();
    }

private:
    // The quotas with the allocation target type last, for the eye.
    void printTransposed() {
        if (C.AUSGABE_PROTOKOLL < 3 || optionInt("$checkZUAQ", 0) == 0) return;
        NMX5 t;
        dimNMX5(t, C.NTYA, C.NBG, C.NGG, C.NAG, C.NTYZZA, 0.0, kQR4ZAt);
        for (int a = 0; a < C.NTYA; ++a)
            for (int z = 0; z < C.NTYZZA; ++z)
                for (int b = 0; b < C.NBG; ++b)
                    for (int g = 0; g < C.NGG; ++g)
                        for (int x = 0; x < C.NAG; ++x) t[a][b][g][x][z] = C.QR4ZA[a][z][b][g][x];
        protNMX5(3, t, WT_RATE,
                 "Test, ob sich mit anderer Anordnung der Spalten die Summe über TYZZA = leichter kontrollieren läßt");
    }

    // Quota sums other than 1 are rescaled (equal quotas below the
    // tolerance); the first few are named, the total is a warning.
    void repair() {
        // Level 1 gives a limit of 3: two cells are named and the third prints the dots. Level 0
        // gives 0, which the counter, starting at 1, never meets.
        const int limit = C.AUSGABE_PROTOKOLL <= 3 ? 3 * C.AUSGABE_PROTOKOLL : INT_MAX;
        int counter = 0;
        for (int a = 0; a < C.NTYA; ++a)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) {
                        double S = 0;
                        for (int z = 0; z < C.NTYZZA; ++z) S += C.QR4ZA[a][z][b][g][x];
                        if (cmpSummeEins(S) == 0) continue;
                        ++counter;
                        if (counter < limit)
                            message(MSG_HINT, "@rk3prf_fmt790;", a + 1, C.NTYZZA, b + 1, g + 1, x, S, C.SUMTOL);
                        else if (counter == limit)
                            message(MSG_HINT, "...");
                        for (int z = 0; z < C.NTYZZA; ++z) {
                            double& q = C.QR4ZA[a][z][b][g][x];
                            // S was summed before this loop, so overwriting q leaves the divisor
                            // alone: 0.3 and 0.6 become 1/3 and 2/3.
                            q = S >= C.SUMTOL ? q / S : 1.0 / C.NTYZZA;
                        }
                    }
        if (counter == 0) return;
        message(MSG_WARNING, "%d Anpassungen Allokationsquoten", counter);
        protNMX5(1, C.QR4ZA, WT_RATE, "Angepasste @QR4ZA;");
    }

    void allocate() {
        if (C.DR4ZA.empty()) dimNMX5(C.DR4ZA, C.NTYA, C.NTYZZA, C.NBG, C.NGG, C.NAG, 0.0, descr::DR4ZA);
        const bool quotas = C.NTYZZA > 1;
        // The loop can run in parallel over z because a pass writes just its own z slice of
        // C.DR4ZA.
        parallelFor(C.NTYZZA, [&](int z) {
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x)
                        for (int a = 0; a < C.NTYA; ++a) {
                            const double q = quotas ? C.QR4ZA[a][z][b][g][x] : 1.0;
                            C.DR4ZA[a][z][b][g][x] = q * C.DR3ZAQ[a][b][g][x];
                        }
        });
    }
};

}  // namespace

void RK::ALL() { Allokation().run(); }
