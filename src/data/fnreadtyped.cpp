// Typed wrappers of the table reader, one per target type.
#include "data/fnreadtyped.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "model/modell.h"
#include "report/arraytab.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// checkUndef is on before the read and again after it, whatever the table's
// directives did in between.
class CheckUndefOn {
public:
    CheckUndefOn() { C.checkUndef = 1; }
    // Running in the destructor covers the error path too: when a read ends by an exception,
    // unwinding still switches the setting back on for the next table.
    ~CheckUndefOn() { C.checkUndef = 1; }
    CheckUndefOn(const CheckUndefOn&) = delete;
    CheckUndefOn& operator=(const CheckUndefOn&) = delete;
};

// The size is capped before the cast, because an oversized size_t could turn negative as an int,
// and -1 as an extent means unbounded to the table reader.
template <class V>
int extent(const std::vector<V>& v) {
    return static_cast<int>(std::min<std::size_t>(v.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
}

std::vector<const char*> namesOf(const char* descriptor) {
    std::vector<const char*> names;
    fnColumnNames(descriptor, &names);
    return names;
}

// The local vector dies on return, but its entries point into the descriptor, so the returned name
// is valid as long as the descriptor is.
const char* shownName(const char* descriptor) {
    std::vector<const char*> names = namesOf(descriptor);
    return names.empty() ? "?" : names[0];
}

// Not-a-number as the omitted value of value type 4, else 0.
double omittedValue(int valueType) {
    return valueType == WT_UNKNOWN ? std::numeric_limits<double>::quiet_NaN() : 0.0;
}

}  // namespace

std::vector<const char*>* fnColumnNames(const char* descriptor, std::vector<const char*>* out) {
    out->clear();
    if (!descriptor) return out;
    // Each step jumps over one string and its NUL, and the closing empty string ends the loop:
    // "Q\0C.age\0sex\0\0" gives "Q", "age", "sex". A descriptor without that empty string would be
    // read past its end.
    for (const char* p = descriptor; *p; p += std::strlen(p) + 1)
        out->push_back(p[0] == 'C' && p[1] == '.' ? p + 2 : p);
    return out;
}

std::int64_t fnRead0(int id, double* value, const char* format, int level) {
    const int dims[5] = {1, 1, 1, 1, 1};
    CheckUndefOn on;
    FnReadResult r;
    fnReadTable(&r, id, value, false, 0, dims, {"?"}, 1);
    // The value is passed as a double, so format needs one conversion that takes a double.
    if (r.count != 0) protLine(level, format, *value);
    return r.count;
}

std::int64_t fnRead1(int id, NMX1<double>& a, int valueType, int level) {
    const int dims[5] = {extent(a), 1, 1, 1, 1};
    CheckUndefOn on;
    FnReadResult r;
    fnReadTable(&r, id, static_cast<Vec1*>(&a), false, 1, dims, namesOf(a.desc), valueType);
    if (r.count != 0 || valueType == WT_UNKNOWN) protNMX1(level, a, valueType, nullptr, omittedValue(valueType));
    return r.count;
}

std::int64_t fnRead2(int id, NMX2& a, int valueType, int level) {
    // Must come before the extents are taken, since a[0] does not exist in an empty array.
    if (a.empty()) return 0;
    // The second extent is taken from the first row alone, so all rows must be at least that long.
    const int dims[5] = {extent(a), extent(a[0]), 1, 1, 1};
    CheckUndefOn on;
    FnReadResult r;
    fnReadTable(&r, id, static_cast<Vec2*>(&a), false, 2, dims, namesOf(a.desc), valueType);
    if (r.count != 0 || valueType == WT_UNKNOWN) protNMX2(level, a, valueType, nullptr, omittedValue(valueType));
    return r.count;
}

std::int64_t fnRead3(int id, NMX3& a, int omit, int valueType, int level) {
    // With 5 slices and omit 2, first is 3: the reader sees indices 0 to 2 and leaves slices 3 and
    // 4 as they were.
    const int first = extent(a) - omit;
    if (first < 1) return 0;
    const int dims[5] = {first, extent(a[0]), a[0].empty() ? 0 : extent(a[0][0]), 1, 1};
    CheckUndefOn on;
    FnReadResult r;
    fnReadTable(&r, id, static_cast<Vec3*>(&a), false, 3, dims, namesOf(a.desc), valueType);
    // The protocol call gets the whole array, omitted slices included.
    if (r.count != 0) protNMX3(level, a, valueType, nullptr, 0);
    return r.count;
}

std::int64_t fnRead4(int id, NMX4& a, int omit, int valueType, int level) {
    const int first = extent(a) - omit;
    if (first < 1) return 0;
    // The inner extents start at 0 and are filled only while the level above has a first element,
    // so no empty vector is indexed.
    int dims[5] = {first, extent(a[0]), 0, 0, 1};
    if (!a[0].empty()) {
        dims[2] = extent(a[0][0]);
        if (!a[0][0].empty()) dims[3] = extent(a[0][0][0]);
    }
    CheckUndefOn on;
    FnReadResult r;
    fnReadTable(&r, id, static_cast<Vec4*>(&a), false, 4, dims, namesOf(a.desc), valueType);
    if (r.count != 0) protNMX4(level, a, valueType, nullptr, 0);
    return r.count;
}

std::int64_t fnRead5(int id, NMX5& a, int valueType, int level) {
    if (a.empty()) return 0;
    int dims[5] = {extent(a), extent(a[0]), 0, 0, 0};
    if (!a[0].empty()) {
        dims[2] = extent(a[0][0]);
        if (!a[0][0].empty()) {
            dims[3] = extent(a[0][0][0]);
            if (!a[0][0][0].empty()) dims[4] = extent(a[0][0][0][0]);
        }
    }
    CheckUndefOn on;
    FnReadResult r;
    fnReadTable(&r, id, static_cast<Vec5*>(&a), false, 5, dims, namesOf(a.desc), valueType);
    if (r.count != 0) protNMX5(level, a, valueType, nullptr, 0);
    return r.count;
}

FnReadResult* fnReadNXXF4(FnReadResult* result, int id, NXXF4& a, int valueType, int level) {
    *result = FnReadResult{};
    // A missing storage passes this test and ends below with the zeroed result, provided denseOf
    // yields no array for it.
    if (a.storage && a.storage->sparse) {
        message(3, "fnReadNXXF4: %s: storage is sparse", shownName(a.desc));
        // Stops the read here even if the message call returns.
        throw std::runtime_error("");
    }
    Vec4* d = denseOf(a);
    if (!d || d->empty()) return result;
    int dims[5] = {extent(*d), extent((*d)[0]), 0, 0, 1};
    if (!(*d)[0].empty()) {
        dims[2] = extent((*d)[0][0]);
        if (!(*d)[0][0].empty()) dims[3] = extent((*d)[0][0][0]);
    }
    CheckUndefOn on;
    fnReadTable(result, id, d, false, 4, dims, namesOf(a.desc), valueType);
    if (result->count != 0) protNXXF4(level, a, valueType, nullptr);
    return result;
}

FnReadResult* fnReadList4(FnReadResult* result, int id, FnSparseEntry** head, const int dims[5],
                          const std::vector<const char*>& columnNames, int valueType) {
    CheckUndefOn on;
    return fnReadTable(result, id, head, true, 4, dims, columnNames, valueType);
}

FnReadResult* fnReadSparse4(FnReadResult* result, int id, NXXF4& a, int valueType, int level) {
    // Only the area index can be left unbounded by the cutUnit choice; the other three take their
    // extents from C.
    int dims[5] = {C.cutUnit == 1 ? C.NGZ : -1, C.NBG, C.NGG, C.NAG, 1};
    Vec4* dense = denseOf(a);
    if (dense) {
        // A dense storage bounds every position by its own extents.
        int have[4] = {extent(*dense), 0, 0, 0};
        if (!dense->empty()) {
            have[1] = extent((*dense)[0]);
            if (!(*dense)[0].empty()) {
                have[2] = extent((*dense)[0][0]);
                if (!(*dense)[0][0].empty()) have[3] = extent((*dense)[0][0][0]);
            }
        }
        // An unbounded position takes the storage's extent, the others the smaller of the two: -1
        // against 40 gives 40, 12 against 10 gives 10. An empty dense storage makes every extent
        // 0.
        for (int i = 0; i < 4; ++i) dims[i] = dims[i] < 0 ? have[i] : std::min(dims[i], have[i]);
    }
    CheckUndefOn on;
    // The read runs with value type 1 whatever the caller passed; valueType reaches only the
    // protocol. The sparse flag is set for a dense storage too, which skips the dense-only steps,
    // as values are added to what the cells hold.
    fnReadTable(result, id, &a, true, 4, dims, namesOf(a.desc), 1);
    if (result->count != 0) protNXXF4(level, a, valueType, nullptr);
    return result;
}

void fnReadSparse5(int id, std::vector<FnSparse5Entry>& target, const int dims[5],
                   std::vector<const char*>& columnNames, int valueType, int level) {
    std::vector<const char*> names;
    // The swap empties the caller's vector before the read, so it stays empty even when the read
    // throws.
    names.swap(columnNames);
    // Taken before names is moved away below; the pointer refers to the characters, not to the
    // vector, so it outlives the move.
    const char* name = names.empty() ? "?" : names[0];
    CheckUndefOn on;
    FnReadResult r;
    fnReadTable(&r, id, &target, true, 5, dims, std::move(names), valueType);
    // Entries that target held before the call are passed to the protocol along with the new ones.
    if (r.count != 0) protSparse5(level, target, name, valueType, nullptr);
}
