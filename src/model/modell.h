// The state block of the forecast kernel (the one global object C), the
// named arrays NMX1..NMX5 and the element-wise operations on nested vectors.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "model/nxxf4.h"

// A nested vector plus its descriptor: consecutive NUL-terminated strings
// closed by an empty one (array name, then one extent name per index). The
// descriptor text is stored, never copied: it must outlive the array.
template <class V>
struct NamedArray : V {
    const char* desc = nullptr;
};

template <class T>
using NMX1 = NamedArray<std::vector<T>>;
using NMX2 = NamedArray<Vec2>;
using NMX3 = NamedArray<Vec3>;
using NMX4 = NamedArray<Vec4>;
using NMX5 = NamedArray<Vec5>;

// The strings of a descriptor, name first; empty for a null descriptor.
std::vector<std::string_view> descriptorParts(const char* desc);
// The array name of a descriptor ("" for none).
std::string_view descriptorName(const char* desc);
// A descriptor string without a leading "C.".
std::string_view dropStatePrefix(std::string_view s);

// Resizes in place: kept values stay, added elements get fill. Returns n.
template <class T>
std::size_t dimNMX1(NMX1<T>& a, std::size_t n, std::type_identity_t<T> fill, const char* descriptor) {
    a.resize(n, fill);
    a.desc = descriptor;
    return n;
}

// Discard the old contents and build the extents, every element fill;
// return the product of the extents. dim4 and dim5 fill an array of these
// extents in place, and an empty one takes a storage of them waiting in the
// arena of the run (model/arena.h).
std::size_t dim2(Vec2& v, std::size_t n1, std::size_t n2, double fill);
std::size_t dim3(Vec3& v, std::size_t n1, std::size_t n2, std::size_t n3, double fill);
std::size_t dim4(Vec4& v, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4, double fill);
std::size_t dim5(Vec5& v, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                 std::size_t n5, double fill);
std::size_t dimNMX2(NMX2& a, std::size_t n1, std::size_t n2, double fill, const char* descriptor);
std::size_t dimNMX3(NMX3& a, std::size_t n1, std::size_t n2, std::size_t n3, double fill,
                    const char* descriptor);
std::size_t dimNMX4(NMX4& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                    double fill, const char* descriptor);
std::size_t dimNMX5(NMX5& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                    std::size_t n5, double fill, const char* descriptor);
// dimNMX5 with fill 0 for an array that a table read then sets in every cell
// (fnRead5): a storage of these extents keeps its cells meanwhile.
std::size_t dimNMX5ForRead(NMX5& a, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                           std::size_t n5, const char* descriptor);

// Frees the storage of a named array; its extents become 0.
template <class V>
void releaseNMX(NamedArray<V>& a) {
    V().swap(a);
}
// Four- and five-index arrays give their storage to the arena of the run,
// for the next dim4/dim5 of the same extents (a period's tables are released
// at its end and dimensioned again in the next period).
void releaseNMX(NMX4& a);
void releaseNMX(NMX5& a);

// Sums in index order, innermost rows first (the order is part of the result).
double sum1(const Vec1& v);
// out[k] = the sum of rows[k][0 .. lengths[k]) in index order, for any count;
// eight or four rows run side by side, each with the bits of a plain loop
// (sum2 and sum3 sum their rows with it).
void sumRows(const double* const* rows, const std::size_t* lengths, std::size_t count, double* out);
double sum2(const Vec2& v);
double sum3(const Vec3& v);
// sum3 of each array, the rows of all side by side, without heap allocation;
// out[j] has the bits of sum3(*arrays[j]).
void sum3Each(const Vec3* const* arrays, std::size_t count, double* out);
double sum4(const Vec4& v);
double sum5(const Vec5& v);
std::uint32_t sumInt1(const std::vector<int>& v);  // modulo 2^32

// Nothing at all when f == 1.0 (undefined cells stay untouched).
void scale1(Vec1& v, double f);
void scale2(Vec2& v, double f);
void scale3(Vec3& v, double f);
void scale4(Vec4& v, double f);
void scale5(Vec5& v, double f);

void fill1(Vec1& v, double x);
void fill2(Vec2& v, double x);
void fill3(Vec3& v, double x);
void fill4(Vec4& v, double x);

// Outer extents from the first argument, innermost extent from a.
void mul3(Vec3& out, const Vec3& a, const Vec3& b);
void mul4(Vec4& out, const Vec4& a, const Vec4& b);
void sub3(Vec3& out, const Vec3& a, const Vec3& b);
void sub4(Vec4& out, const Vec4& a, const Vec4& b);
// a -= b, a += b; nothing when b is empty.
void subFrom3(Vec3& a, const Vec3& b);
void addTo3(Vec3& a, const Vec3& b);
void subFrom4(Vec4& a, const Vec4& b);

// Smallest element; the largest finite double when there is none.
double min3(const Vec3& v);
// Largest |v[i] - x|; 0 for an empty vector.
double maxAbweichung(const Vec1& v, double x);

// Four references handed to a traversal as one record.
template <class A, class B, class Cc, class D>
struct Quad {
    A* a = nullptr;
    B* b = nullptr;
    Cc* c = nullptr;
    D* d = nullptr;
};
template <class A, class B, class Cc, class D>
Quad<A, B, Cc, D>& makeQuad(Quad<A, B, Cc, D>& out, A& a, B& b, Cc& c, D& d) {
    out.a = &a;
    out.b = &b;
    out.c = &c;
    out.d = &d;
    return out;
}

// One area of the reference table; types counted from 0.
struct ReftypSatz {
    std::int64_t GKZ = 0;
    std::string name;
    int TYG = 0, TYS = 0, TYB = 0, TYZZA = 0, TYQWA = 0, TYNEE = 0, TYREA = 0, TYWBG = 0;
    int TYAGF = 0;
    int TYHH = 0;
    int RA = 0;  // position of the region code in raCodes
};

// Sparse flow between internal types (origin, destination, BG, GG|AG packed).
using StromSatz = FnSparse5Entry;

// Fertility series: year -> TYG (from 1) -> BG (from 1) -> value.
using FertilityMap = std::map<int, std::map<int, std::map<int, double>>>;

inline constexpr int kMethodeCount = 17;

class Modell {
public:
    Modell();
    Modell(const Modell&) = delete;
    Modell& operator=(const Modell&) = delete;

    // 1. Named arrays of the model.
    NMX2 BG21E;
    NMX2 BR21E;
    NMX3 BR21;
    NMX3 BR21WS;
    NMX4 BR30;
    NMX4 BR30B;
    NXXF4 BG40DSG;
    NXXF4 BGEM;
    NXXF4 BG40;
    NXXF4 BG40B;
    FertilityMap zgzSeries;
    NMX4 DR3S;
    NMX4 PR3S;
    NMX3 DR2WBGn;
    NMX3 DR2WBGv;
    NMX4 PR4WBGzs;
    NMX4 DR3WA;
    NMX4 QR3ZA;
    NMX5 DR4ZA;
    NMX3 DR2ZA;
    NMX4 DR3ZAQ;
    NMX5 DR4WA;
    NMX5 PR4WA;
    NMX5 QR4ZA;
    NMX2 BR0A;
    NMX1<double> BR0N;
    NMX4 BR3R;
    NMX5 DR4FB;
    std::vector<StromSatz> DR4FBs;
    NMX1<int> MR0Z;
    NMX4 DR3OBN;
    NMX5 DR3ZAN;
    NMX4 DR3IBN;
    NMX4 DR3IAN;
    NMX4 DR3IBR;
    NMX5 DR3ZAR;
    NMX4 DR3OBR;
    NMX4 DR3OAR;

    // 2. Area reference table.
    std::vector<std::int64_t> gemGKZListe;
    std::vector<ReftypSatz> reftypSaetze;
    ReftypSatz reftypMin;
    ReftypSatz reftypMax;
    std::vector<int> raCodes;
    int raMax = 0;
    std::int64_t gkzMax = 0;
    std::map<std::int64_t, int> gkzBenutzt;
    std::int64_t cutUnit = 0;

    // 3. Run control and options.
    int RUNFORECAST = 0;
    int callbacksOn = 0;
    int sparseFlows = 0;  // flows held sparsely in DR4FBs; also called sparseStrom
    int monteCarloSeed = 0;
    int zombieFlag = 0;
    int randomLimit = 0;
    int mbfFactor = 0;
    int gemAll = 0;
    int monate = 12;      // months per period (option "$MONATE"); also called monthsPerPeriod
    int logFile = 0;

    // 4. Years.
    int JAHR = 0;
    int STARTJAHR = 0;
    int ENDJAHR = 0;
    int gemWritten = 0;  // year of the last year file "gem<year>.csv" the run wrote whole; 0 none

    // 5. Numerical settings.
    double EPS = 0;
    double SCE = 0;
    double SUMTOL = 0;
    int NITER = 0;
    double GP = 0;

    // 6. Output settings.
    int DIFF_G = 0;
    int DIFF_BG = 0;
    int DIFF_GG = 0;
    int DIFF_AG = 0;
    int PYRAMIDE = 0;
    int GAM = 0;
    int PLOT_DATEN = 0;
    int DELAY = 0;
    int ABEW = 0;
    int ABEWGEM = 0;
    int MATRIX_AUSGABEFORMAT = 0;
    int AUSGABE_EINZELWERTE = 0;
    int AusgabeNull = 0;
    int STRunden = 0;
    int AUSGABE_PROTOKOLL = 0;
    int AUSGABE_BINNEN_MATRIX = 0;
    int AUSGABE_AUSSEN_MATRIX = 0;
    // By value type; filled by the model-INI loader with formats that pass
    // checkPrintfFloatFormatSetting (CSV fields and protocol cells print them).
    std::vector<std::string> numberFormats;

    // 7. Reader settings.
    int checkUndef = 1;
    int checkTrailingDelimiter = 1;
    int listLevel = 0;
    int expandOption = 0;
    int expandCopy = 0;

    // 8. Texts.
    std::string datenVerzeichnis;
    std::string directoryRoh;
    std::string version;
    std::string versionRoh;
    std::string floatFormatSetting;
    std::string intFormatSetting;
    std::string ZRGEM;
    std::string GKZ;
    std::string BG;
    std::string GG;
    std::string AG;
    int RUNZR = 0;

    // 9. Display texts of array names.
    std::unordered_map<std::string, std::string> evaTexts;

    // 10. Module switches in letter order A B C D E G I K M N P R S T V W Y.
    std::array<int, kMethodeCount> methodeSwitch{};
    int G = 0;

    // 11. Dimension counts.
    int NAG = 0;
    int NBG = 0;
    int NBGv = 0;
    int NBGn = 0;
    int NGG = 0;
    int NGZ = 0;
    int NGZt = 0;   // areas of the current internal type,
    int NGZtv = 0;  // origin positions,
    int NGZtn = 0;  // destination positions: set together
    int NRA = 0;
    int NTYG = 0;
    int NTYS = 0;
    int NTYB = 0;
    int NTYZZA = 0;
    int NTYQWA = 0;
    int NTYNEE = 0;
    int NTYREA = 0;
    int NTYWBG = 0;
    int NTYAGF = 0;
    int NTYHH = 0;
    int NTYBv = 0;
    int NTYBn = 0;
    int NTYA = 0;
    int NAGG = 0;

    // 12. Generic-model parameters.
    int GRND = 0;
    int GNGZ = 0;
    int GNTYG = 0;
    int GNTYS = 0;
    int GNTYB = 0;
    int GNTYZZA = 0;
    int GNTYQWA = 0;
    int GNTYNEE = 0;
    int GNTYREA = 0;
    int GNTYWBG = 0;
    int GNRA = 0;
    double GPAR = 0;
};

extern Modell C;

// Whether the run draws its events (a Monte-Carlo run): a seed other than 0.
inline bool monteCarloRun() { return C.monteCarloSeed != 0; }

// Tests only: C back in its start state, four-index storage dense.
void resetModellForTest();

// Descriptors of the arrays of C.
namespace descr {
#define VORANT_D4(n, a, b, c, d) inline constexpr const char n[] = "C." #n "\0" a "\0" b "\0" c "\0" d "\0"
#define VORANT_D5(n, a, b, c, d, e) \
    inline constexpr const char n[] = "C." #n "\0" a "\0" b "\0" c "\0" d "\0" e "\0"
inline constexpr const char BG21E[] = "C.BG21E\0" "2\0" "C.NGZ\0";
inline constexpr const char BR21E[] = "C.BR21E\0" "2\0" "C.NTYB\0";
inline constexpr const char BR21[] = "C.BR21\0" "NMBG()\0" "NMGG()\0" "NMAG()\0";
inline constexpr const char BR21WS[] = "C.BR21WS\0" "NNTYA()\0" "NNBG()\0" "NNGG()\0";
VORANT_D4(BR30, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(BR30B, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(BG40DSG, "C.NGZ", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(BGEM, "C.NGZ", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(BG40, "C.NGZ", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(BG40B, "C.NGZ", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(DR3S, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(PR3S, "C.NTYS", "C.NBG", "C.NGG", "C.NAG");
inline constexpr const char DR2WBGn[] = "C.DR2WBGn\0" "C.NBG\0" "C.NGG\0" "C.NAG\0";
inline constexpr const char DR2WBGv[] = "C.DR2WBGv\0" "C.NBG\0" "C.NGG\0" "C.NAG\0";
VORANT_D4(PR4WBGzs, "C.NTYWBG", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(DR3WA, "C.NTYQWA", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(QR3ZA, "C.NTYA", "C.NBG", "C.NGG", "C.NAG");
VORANT_D5(DR4ZA, "C.NTYA", "C.NTYZZA", "C.NBG", "C.NGG", "C.NAG");
inline constexpr const char DR2ZA[] = "C.DR2ZA\0" "NKTYA()\0" "NKBG()\0" "NKGG()\0";
VORANT_D4(DR3ZAQ, "C.NTYA", "C.NBG", "C.NGG", "C.NAG");
VORANT_D5(DR4WA, "C.NTYA", "C.NTYQWA", "C.NBG", "C.NGG", "C.NAG");
VORANT_D5(PR4WA, "C.NTYQWA", "C.NTYA", "C.NBG", "C.NGG", "C.NAG");
VORANT_D5(QR4ZA, "C.NTYA", "C.NTYZZA", "C.NBG", "C.NGG", "C.NAG");
inline constexpr const char BR0A[] = "C.BR0A\0" "2\0" "C.NTYB\0";
inline constexpr const char BR0N[] = "C.BR0N\0" "C.NTYB\0";
VORANT_D4(BR3R, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D5(DR4FB, "C.NTYB", "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
inline constexpr const char MR0Z[] = "C.MR0Z\0" "C.NTYB\0";
VORANT_D4(DR3OBN, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D5(DR3ZAN, "C.NTYA", "C.NTYZZA", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(DR3IBN, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(DR3IAN, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(DR3IBR, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D5(DR3ZAR, "C.NTYA", "C.NTYQWA", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(DR3OBR, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
VORANT_D4(DR3OAR, "C.NTYB", "C.NBG", "C.NGG", "C.NAG");
#undef VORANT_D4
#undef VORANT_D5
}  // namespace descr
