// Table reader: the input (after its first byte) as the table of one target
// shape of a small fixed model; the first byte picks the shape and whether
// area codes are fine codes under a cut unit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "data/fnindex.h"
#include "data/fnread.h"
#include "data/fnreadtyped.h"
#include "data/fntable.h"
#include "fuzzutil.h"
#include "model.h"

namespace {

// Names separated by NUL: first the array, then one per dimension. The literal's own terminator
// adds a second NUL, so the list ends with an empty name.
constexpr char kDesc3[] = "C.T3\0C.NTYG\0C.NBG\0C.NAG\0";
constexpr char kDesc5[] = "C.T5\0C.NTYA\0C.NTYQWA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDescPop[] = "C.BGEM\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDescArea[] = "C.DG1IN\0C.NGZ\0";

// Reference table of the areas 101, 102 and 205, 2 BG, 2 GG, 3 ages.
void smallModel(bool cut) {
    C.AUSGABE_PROTOKOLL = 2;
    setProtFile(getProtFile());
    C.AUSGABE_EINZELWERTE = 0;
    // The year has to stay 2016, since the names in kFiles are those the file table gives for that
    // year.
    C.JAHR = C.STARTJAHR = 2016;
    fnInitTable();
    for (long long code : {101LL, 102LL, 205LL}) {
        ReftypSatz r;
        r.GKZ = code;
        C.reftypSaetze.push_back(r);
        C.gkzBenutzt[code] = 0;
    }
    C.cutUnit = cut ? 1000 : 1;
    // Has to match the three reference rows added above.
    C.NGZ = 3;
    C.NBG = 2;
    C.NGG = 2;
    C.NAG = 3;
    // A fixed seed makes an input repeatable; shape 8 sets the same seed again before its second
    // read.
    globalRng.seed(7);
}

// Descends through nested vectors until it reaches double, so one template serves Vec1 to Vec5. An
// empty vector passes.
template <class V>
void expectFinite(const V& v) {
    if constexpr (std::is_same_v<V, double>) FUZZ_CHECK(std::isfinite(v));
    else
        for (const auto& x : v) expectFinite(x);
}

// Runs read; an error of the table ends it. Afterwards no reader is current.
template <class F>
bool attempt(F read) {
    // The result tells the caller whether the cells are worth checking. Only a runtime_error
    // without text counts as a table error; the checks below apply after success and error alike.
    bool ok = true;
    try {
        read();
    } catch (const std::runtime_error& e) {
        fuzz::expectParserError(e);
        ok = false;
    }
    FUZZ_CHECK(fnCurrentReader == nullptr);
    FUZZ_CHECK(exprReader == nullptr);
    FUZZ_CHECK(exprState.valueStack.empty());
    return ok;
}

// Table file of each shape (as the file table names it in 2016).
const char* const kFiles[] = {"saldvol.csv", "nebb.csv",     "eckgem.csv",   "dsga2015.csv",
                              "bgwr2016.csv", "reaq2016.csv", "wegz2016.csv", "gem2015.csv",
                              "gem2015.csv",  "reaq2016.csv", "strm2016.csv", "bgwr2016.csv"};
// The index into kFiles is also the case number in readShape, so a new shape needs an entry here
// and a case there.
constexpr int kShapes = sizeof kFiles / sizeof kFiles[0];

void readShape(int shape) {
    switch (shape) {
        case 0: {
            double v = 0;
            attempt([&] { fnRead0(8, &v, "%g", 2); });
            // NaN is accepted here, unlike in expectFinite, and the check also runs after a failed
            // read.
            FUZZ_CHECK(!std::isinf(v));
            break;
        }
        case 1: {
            NMX1<double> a;
            dimNMX1(a, 3, 0.0, kDescArea);
            if (attempt([&] { fnRead1(9, a, 1, 2); })) expectFinite(static_cast<const Vec1&>(a));
            break;
        }
        case 2: {
            NMX2 a;
            // The literal is split before the 2 because \02 would be read as a single octal escape
            // instead of a NUL followed by the digit.
            dimNMX2(a, 2, 3, 0, "C.BG21E\0" "2\0" "C.NGZ\0");
            if (attempt([&] { fnRead2(6, a, 1, 1); })) expectFinite(static_cast<const Vec2&>(a));
            break;
        }
        case 3: {
            NMX2 a;
            dimNMX2(a, 3, 2, 0, "C.DS\0C.NGZ\0C.NAG\0");
            if (attempt([&] { fnRead2(20, a, 1, 1); })) expectFinite(static_cast<const Vec2&>(a));
            break;
        }
        case 4: {
            NMX3 a;
            dimNMX3(a, 2, 2, 3, 0, kDesc3);
            attempt([&] { fnRead3(0, a, 0, 1, 2); });
            expectFinite(static_cast<const Vec3&>(a));  // nothing undefined stays, also after an error
            break;
        }
        case 5: {
            NMX4 a;
            dimNMX4(a, 2, 2, 2, 3, -5, "C.T4\0C.NTYNEE\0C.NBG\0C.NGG\0C.NAG\0");
            if (attempt([&] { fnRead4(17, a, 1, 1, 1); })) expectFinite(static_cast<const Vec4&>(a));
            break;
        }
        case 6: {
            NMX5 a;
            dimNMX5(a, 2, 2, 2, 2, 3, 0, kDesc5);
            if (attempt([&] { fnRead5(2, a, 2, 1); })) expectFinite(static_cast<const Vec5&>(a));
            break;
        }
        case 7: {
            NXXF4 a;
            dimNXXF4(a, 3, 2, 2, 3, 0, kDescPop);
            FnReadResult r;
            attempt([&] { fnReadNXXF4(&r, 1, a, 1, 1); });
            break;
        }
        case 8: {
            // The same table into dense and sparse storage gives the same cells.
            NXXF4 dense, sparse;
            dimNXXF4(dense, 3, 2, 2, 3, 0, kDescPop);
            FnReadResult rd, rs;
            const bool okDense = attempt([&] { fnReadSparse4(&rd, 1, dense, 1, 1); });
            // The second read has to start from the same state as the first. User variables or
            // random numbers left over from the dense read could otherwise give different cells
            // without any storage error.
            clearUserVariables();
            globalRng.seed(7);
            // Set before dimNXXF4 so that the second array gets the sparse storage; the setting is
            // global and is put back at the end of the case for the next input.
            setSparse(1);
            dimNXXF4(sparse, 3, 2, 2, 3, 0, kDescPop);
            const bool okSparse = attempt([&] { fnReadSparse4(&rs, 1, sparse, 1, 1); });
            // Cells are compared only if both reads succeeded and no cut unit is in force.
            if (okDense && okSparse && C.cutUnit == 1) {
                FUZZ_CHECK(rd.count == rs.count);
                for (int g = 0; g < 3; ++g)
                    for (int b = 0; b < 2; ++b)
                        for (int s = 0; s < 2; ++s)
                            for (int age = 0; age < 3; ++age) {
                                const double x = getNXXF4(dense, g, b, s, age), y = getNXXF4(sparse, g, b, s, age);
                                // NaN never equals itself, so a pair of NaN needs its own test.
                                FUZZ_CHECK(x == y || (std::isnan(x) && std::isnan(y)));
                            }
            }
            setSparse(0);
            break;
        }
        case 9: {
            FnSparseEntry* head = nullptr;
            const int dims[5] = {2, 2, 2, 3, 1};
            FnReadResult r;
            attempt([&] { fnReadList4(&r, 17, &head, dims, {"Q", "A", "B", "C", "D"}, 1); });
            // The list is walked after a failed read too, so entries linked before the error must
            // also lie within dims. The limits 2, 2, 2 and 3 are its first four values.
            for (const FnSparseEntry* n = head; n; n = n->next) {
                FUZZ_CHECK(n->area >= 0 && n->area < 2);
                FUZZ_CHECK(n->bg >= 0 && n->bg < 2);
                FUZZ_CHECK(unpackGG(n->ggag) < 2 && unpackAG(n->ggag) < 3);
            }
            fnFreeList4(head);
            break;
        }
        case 10: {
            std::vector<FnSparse5Entry> flows;
            const int dims[5] = {2, 2, 2, 2, 3};
            std::vector<const char*> names = {"DR4FB", "NTYB", "NTYB", "NBG", "NGG", "NAG"};
            attempt([&] { fnReadSparse5(3, flows, dims, names, 1, 1); });
            break;
        }
        case 11: {
            Vec1 a(4);
            const int dims[5] = {4, 1, 1, 1, 1};
            FnReadResult r;
            attempt([&] { fnReadTable(&r, 0, &a, false, 1, dims, {"T", "N"}, 1); });
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The remainder picks the shape and the quotient's parity the cut unit. Byte 20 gives shape 20
    // % 12 = 8 and 20 / 12 = 1, so cut is on; byte 30 gives shape 6 and quotient 2, so it is off.
    const int shape = data[0] % kShapes;
    const bool cut = (data[0] / kShapes) % 2 == 1;
    const auto dir = fuzzmodel::open("fnread", 2);
    smallModel(cut);
    // The table has to be in place before readShape opens it. An input of one byte gives an empty
    // file.
    fuzz::writeFile(dir / kFiles[shape], data + 1, size - 1);
    readShape(shape);
    fuzzmodel::close();
    return 0;
}
