#include "model/nxxf4.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "model/modell.h"

namespace {

const char kDesc[] = "T\0" "C.NGZ\0" "C.NBG\0" "C.NGG\0" "C.NAG\0";

class ModeGuard {
public:
    explicit ModeGuard(int mode) { setSparse(mode); }
    ~ModeGuard() { setSparse(0); }
};

TEST(NXXF4Key, Packing) {
    EXPECT_EQ(nxxf4Key(3, 2, 1, 7), 0x0000000300021007LL);
    EXPECT_EQ(nxxf4Key(0, 0xFFFF, 0xF, 0xFFF), 0xFFFFFFFFLL);
    EXPECT_EQ(nxxf4Key(1, 0x10001, 0x12, 0x1003), nxxf4Key(1, 1, 2, 3));  // fields keep their low bits
    EXPECT_LT(nxxf4Key(-1, 0, 0, 0), 0);
    const NXXF4Key k = nxxf4Key(3, 2, 1, 7);
    EXPECT_EQ(nxxf4Area(k), 3);
    EXPECT_EQ(nxxf4BG(k), 2);
    EXPECT_EQ(nxxf4GG(k), 1);
    EXPECT_EQ(nxxf4AG(k), 7);
    for (int age = 0; age < 0x1000; age += 0x3FF) {
        EXPECT_GT(k, nxxf4Key(3, 2, 0, age));
        EXPECT_LT(k, nxxf4Key(3, 3, 0, age));
    }
    EXPECT_TRUE(nxxf4KeyFits(3, 65535, 15, 4095));
    EXPECT_FALSE(nxxf4KeyFits(3, 65536, 0, 0));
    EXPECT_FALSE(nxxf4KeyFits(3, 0, 16, 0));
    EXPECT_FALSE(nxxf4KeyFits(3, 0, 0, 4096));
    EXPECT_FALSE(nxxf4KeyFits(-1, 0, 0, 0));
    EXPECT_EQ(packGGAG(1, 99), (99 << 4) | 1);
    EXPECT_EQ(unpackGG(packGGAG(1, 99)), 1);
    EXPECT_EQ(unpackAG(packGGAG(1, 99)), 99);
}

TEST(NXXF4Sparse, GetNeverInsertsRefInsertsZero) {
    ModeGuard g(1);
    NXXF4 a;
    EXPECT_EQ(dimNXXF4(a, 4, 3, 2, 10, 0.0, kDesc), 240u);
    const SparseMap4& m = *sparseOf(a);
    EXPECT_EQ(getNXXF4(a, 1, 1, 1, 1), 0.0);
    EXPECT_EQ(getSparse4(a, 1, 1, 1, 1), 0.0);
    EXPECT_TRUE(m.empty());
    double& r = refNXXF4(a, 1, 1, 1, 1);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(m.size(), 1u);
    r = 2.5;
    EXPECT_EQ(getNXXF4(a, 1, 1, 1, 1), 2.5);
    EXPECT_EQ(addSparse4(*sparseOf(a), 1, 1, 1, 1, 0.5), 3.0);
    EXPECT_EQ(addSparse4(*sparseOf(a), 2, 0, 0, 0, 0.0), 0.0);  // no zero test
    EXPECT_EQ(m.size(), 2u);
}

TEST(NXXF4Sparse, SetZeroRule) {
    ModeGuard g(1);
    struct Case {
        bool present;
        double x;
        std::size_t entries;
        double value;
    };
    const Case cases[] = {
        {false, 5e-31, 0, 0.0},
        {true, 5e-31, 0, 0.0},
        {true, -5e-31, 0, 0.0},
        {true, 0.0, 0, 0.0},
        {false, -1e-30, 1, -1e-30},  // the threshold is strict
        {false, 1e-30, 1, 1e-30},
        {true, 4.0, 1, 4.0},
    };
    for (const auto& c : cases) {
        NXXF4 a;
        dimNXXF4(a, 5, 5, 2, 10, 0.0, kDesc);
        if (c.present) setNXXF4(a, 3, 2, 1, 7, 1.0);
        setNXXF4(a, 3, 2, 1, 7, c.x);
        EXPECT_EQ(sparseOf(a)->size(), c.entries) << c.x;
        EXPECT_EQ(getNXXF4(a, 3, 2, 1, 7), c.value) << c.x;
    }
}

TEST(NXXF4Sparse, AreaSumVisitsOnlyItsKeyRange) {
    ModeGuard g(1);
    NXXF4 a;
    dimNXXF4(a, 5, 100, 2, 100, 0.0, kDesc);
    setNXXF4(a, 2, 65535, 15, 4095, 1000.0);
    setNXXF4(a, 3, 0, 0, 0, 1.0);
    setNXXF4(a, 3, 65535, 15, 4095, 2.0);
    setNXXF4(a, 3, 7, 1, 50, 4.0);
    setNXXF4(a, 4, 0, 0, 0, 100.0);
    EXPECT_EQ(sumNXXF4Gem(a, 3), 7.0);
    EXPECT_EQ(sumSparseGem(*sparseOf(a), 3), 7.0);
    EXPECT_EQ(sumNXXF4Gem(a, 1), 0.0);
    EXPECT_EQ(sumNXXF4(a), 1107.0);
}

TEST(NXXF4Sparse, ExtentsBeyondKeyAreRejected) {
    ModeGuard g(1);
    NXXF4 a;
    EXPECT_THROW(dimNXXF4(a, 5, 1, 1, 4097, 0.0, kDesc), std::runtime_error);
    EXPECT_THROW(dimNXXF4(a, 5, 1, 17, 1, 0.0, kDesc), std::runtime_error);
    EXPECT_THROW(dimNXXF4(a, 5, 65537, 1, 1, 0.0, kDesc), std::runtime_error);
    EXPECT_NO_THROW(dimNXXF4(a, 5, 65536, 16, 4096, 0.0, kDesc));
}

TEST(NXXF4Dense, DimKeepsExistingExtentsUntilCleared) {
    NXXF4 a;
    dimNXXF4(a, 2, 1, 1, 3, 7.0, kDesc);
    EXPECT_EQ(sumNXXF4(a), 42.0);
    EXPECT_EQ(dimNXXF4(a, 5, 1, 1, 3, 0.0, kDesc), 15u);
    const Vec4* d = denseOf(a);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size(), 2u);
    EXPECT_EQ((*d)[0][0][0].size(), 3u);
    EXPECT_EQ(sumNXXF4(a), 0.0);
    clearNXXF4(a);
    EXPECT_FALSE(isEmptyNXXF4(a));
    EXPECT_TRUE(denseOf(a)->empty());
    EXPECT_EQ(dimNXXF4(a, 5, 1, 1, 3, 0.0, kDesc), 15u);
    EXPECT_EQ(denseOf(a)->size(), 5u);
    EXPECT_EQ(a.desc, kDesc);
}

TEST(NXXF4, ReleaseFreesOnlyNonEmptyStorage) {
    for (int mode : {0, 1}) {
        ModeGuard g(mode);
        NXXF4 a;
        dimNXXF4(a, 2, 1, 1, 1, 0.0, kDesc);
        if (mode == 1) {
            releaseNXXF4(a);  // an empty map stays for reuse
            EXPECT_FALSE(isEmptyNXXF4(a));
            setNXXF4(a, 1, 0, 0, 0, 1.0);
        } else {
            clearNXXF4(a);
            releaseNXXF4(a);
            EXPECT_FALSE(isEmptyNXXF4(a));
            dimNXXF4(a, 2, 1, 1, 1, 0.0, kDesc);
        }
        releaseNXXF4(a);
        EXPECT_TRUE(isEmptyNXXF4(a)) << mode;
        releaseNXXF4(a);
        clearNXXF4(a);
        EXPECT_EQ(sumNXXF4(a), 0.0);
    }
}

TEST(NXXF4, SharedStorageAndForget) {
    NXXF4 a;
    dimNXXF4(a, 2, 1, 1, 2, 1.0, kDesc);
    NXXF4 b = a;
    setNXXF4(b, 1, 0, 0, 1, 5.0);
    EXPECT_EQ(getNXXF4(a, 1, 0, 0, 1), 5.0);
    forgetNXXF4(b);
    EXPECT_TRUE(isEmptyNXXF4(b));
    EXPECT_EQ(sumNXXF4(a), 8.0);
}

TEST(NXXF4, TryGet) {
    NXXF4 none;
    NXXF4Try t = tryGetNXXF4(&none, 0, 0, 0, 0);
    EXPECT_TRUE(t.missing);
    EXPECT_TRUE(tryGetNXXF4(nullptr, 0, 0, 0, 0).missing);
    NXXF4 d;
    dimNXXF4(d, 1, 1, 1, 1, 3.0, kDesc);
    t = tryGetNXXF4(&d, 0, 0, 0, 0);
    EXPECT_FALSE(t.missing);
    EXPECT_EQ(t.value, 3.0);
    clearNXXF4(d);
    EXPECT_TRUE(tryGetNXXF4(&d, 0, 0, 0, 0).missing);
    {
        ModeGuard g(1);
        NXXF4 s;
        dimNXXF4(s, 1, 1, 1, 2, 0.0, kDesc);
        setNXXF4(s, 0, 0, 0, 1, 2.0);
        EXPECT_TRUE(tryGetNXXF4(&s, 0, 0, 0, 0).missing);
        t = tryGetNXXF4(&s, 0, 0, 0, 1);
        EXPECT_FALSE(t.missing);
        EXPECT_EQ(t.value, 2.0);
    }
    EXPECT_TRUE(tryGetVec4(Vec4{}, 0, 0, 0, 0).missing);
    Vec4 v;
    dim4(v, 1, 1, 1, 1, 6.0);
    EXPECT_EQ(tryGetVec4(v, 0, 0, 0, 0).value, 6.0);
}

TEST(NXXF4, RoundCarry) {
    struct Case {
        std::vector<double> in;
        std::vector<double> want;
    };
    const Case cases[] = {
        {{0.4, 0.4, 0.4}, {0, 1, 0}},
        {{0.5}, {1}},
        {{-0.5}, {-1}},
        {{0.6, 0.0, 0.6}, {1, 0, 0}},
        {{1.25, 1.25, 1.25, 1.25}, {1, 2, 1, 1}},
    };
    for (int mode : {0, 1}) {
        ModeGuard g(mode);
        for (const auto& c : cases) {
            const int n = static_cast<int>(c.in.size());
            NXXF4 a;
            dimNXXF4(a, 1, 1, 1, n, 0.0, kDesc);
            for (int i = 0; i < n; ++i) refNXXF4(a, 0, 0, 0, i) = c.in[i];
            roundCarryNXXF4(a);
            for (int i = 0; i < n; ++i) EXPECT_EQ(getNXXF4(a, 0, 0, 0, i), c.want[i]) << mode << " " << i;
            if (mode == 1) {
                EXPECT_EQ(sparseOf(a)->size(), static_cast<std::size_t>(n));  // zeros stay
            }
        }
    }
    NXXF4 none;
    roundCarryNXXF4(none);
    EXPECT_TRUE(isEmptyNXXF4(none));
}

TEST(NXXF4, ScaleByOneKeepsCellsAndNeverErases) {
    ModeGuard g(1);
    NXXF4 a;
    dimNXXF4(a, 1, 1, 1, 2, 0.0, kDesc);
    setNXXF4(a, 0, 0, 0, 0, 1e-20);
    setNXXF4(a, 0, 0, 0, 1, 3.0);
    scaleNXXF4(a, 1e-20);
    EXPECT_EQ(sparseOf(a)->size(), 2u);
    EXPECT_EQ(getNXXF4(a, 0, 0, 0, 0), 1e-40);
}

TEST(NXXF4, SumsGroupRowsLikeDense) {
    // Row by row 1e16 + (1 + 1) is 1e16 + 2; value by value it would stay 1e16.
    for (int mode : {0, 1}) {
        ModeGuard g(mode);
        NXXF4 a;
        dimNXXF4(a, 2, 2, 1, 2, 0.0, kDesc);
        setNXXF4(a, 1, 0, 0, 0, 1e16);
        setNXXF4(a, 1, 1, 0, 0, 1.0);
        setNXXF4(a, 1, 1, 0, 1, 1.0);
        EXPECT_EQ(sumNXXF4Gem(a, 1), 1e16 + 2.0) << mode;
        EXPECT_EQ(sumNXXF4(a), 1e16 + 2.0) << mode;
    }
}

TEST(NXXF4, SparseListSum) {
    EXPECT_EQ(sumSparseListe(nullptr), 0.0);
    FnSparseEntry c{nullptr, 2, 0, packGGAG(1, 3), 0.25};
    FnSparseEntry b{&c, 1, 0, 0, 2.0};
    FnSparseEntry a{&b, 0, 1, 0, 1.0};
    EXPECT_EQ(sumSparseListe(&a), 3.25);
}

// The same work on dense and on sparse storage must read the same.
std::vector<double> runScript(int mode) {
    ModeGuard g(mode);
    NXXF4 a;
    const int n1 = 3, n2 = 2, n3 = 2, n4 = 5;
    dimNXXF4(a, n1, n2, n3, n4, 0.0, kDesc);
    for (int i = 0; i < n1; ++i)
        for (int b = 0; b < n2; ++b)
            for (int s = 0; s < n3; ++s)
                for (int x = 0; x < n4; ++x)
                    if ((i + b + s + x) % 3 == 0) setNXXF4(a, i, b, s, x, 0.3 * (i + 1) + b - 0.7 * x + s);
    setNXXF4(a, 1, 1, 1, 4, 0.0);
    refNXXF4(a, 2, 0, 1, 3) += 2.75;
    scaleNXXF4(a, 1.5);
    std::vector<double> out;
    out.push_back(sumNXXF4(a));
    for (int i = 0; i < n1; ++i) out.push_back(sumNXXF4Gem(a, i));
    roundCarryNXXF4(a);
    for (int i = 0; i < n1; ++i)
        for (int b = 0; b < n2; ++b)
            for (int s = 0; s < n3; ++s)
                for (int x = 0; x < n4; ++x) {
                    out.push_back(getNXXF4(a, i, b, s, x));
                    NXXF4Try t = tryGetNXXF4(&a, i, b, s, x);
                    out.push_back(t.value);
                }
    out.push_back(sumNXXF4(a));
    return out;
}

TEST(NXXF4, DenseAndSparseAgree) {
    std::vector<double> dense = runScript(0);
    std::vector<double> sparse = runScript(1);
    ASSERT_EQ(dense.size(), sparse.size());
    for (std::size_t i = 0; i < dense.size(); ++i) EXPECT_EQ(dense[i], sparse[i]) << i;
    EXPECT_NE(dense.front(), 0.0);
}

}  // namespace
