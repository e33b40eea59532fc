// The storage arena of a forecast run: storages and rows wait by shape for
// a request from any thread, and a year end frees what its period left.
#include "model/arena.h"

#include <gtest/gtest.h>

#include <thread>

#include "model/modell.h"

namespace {

const char kDesc[] = "A\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

Vec4 storage4(std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4) {
    Vec4 v;
    dim4(v, n1, n2, n3, n4, 1.0);
    return v;
}

// A storage given up on one thread serves a request of exactly its extents
// on another, refilled, or with its cells as left for a read that sets them
// all; other extents find nothing.
TEST(StorageArena, GivenStorageServesItsExtentsOnAnyThread) {
    StorageArena arena;
    Vec4 a = storage4(3, 2, 1, 4);
    const double* row = a[2][1][0].data();
    std::thread([&] { arena.give(a); }).join();
    EXPECT_TRUE(a.empty());
    Vec4 other;
    EXPECT_FALSE(arena.take(other, {3, 2, 1, 5}, 0.0));
    EXPECT_FALSE(arena.take(other, {2, 2, 1, 4}, 0.0));
    Vec4 b;
    bool taken = false;
    std::thread([&] { taken = arena.take(b, {3, 2, 1, 4}, 2.5); }).join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(b[2][1][0].data(), row);
    EXPECT_EQ(sum4(b), 24 * 2.5);
    EXPECT_EQ(arena.waiting(), 0u);

    Vec5 five;
    dim5(five, 2, 1, 1, 1, 3, 0.5);
    five[1][0][0][0][2] = 7;
    const double* fiveRow = five[1][0][0][0].data();
    arena.give(five);
    Vec5 back;
    ASSERT_TRUE(arena.takeAsLeft(back, {2, 1, 1, 1, 3}));
    EXPECT_EQ(back[1][0][0][0].data(), fiveRow);
    EXPECT_EQ(back[1][0][0][0][2], 7);
}

// A storage without cells is freed when given; one whose rows differ in
// length is freed when asked for, and the request finds nothing.
TEST(StorageArena, RaggedOrEmptyStoragesAreFreed) {
    StorageArena arena;
    Vec4 noAges = storage4(2, 1, 1, 0), none;
    for (Vec4* v : {&noAges, &none}) {
        arena.give(*v);
        EXPECT_TRUE(v->empty());
    }
    EXPECT_EQ(arena.waiting(), 0u);
    Vec4 ragged = storage4(2, 2, 1, 3);
    ragged[1][1][0].pop_back();
    arena.give(ragged);
    Vec4 v;
    EXPECT_FALSE(arena.take(v, {2, 2, 1, 3}, 0.0));
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(arena.waiting(), 0u);
}

// A year end frees what waited through its period untaken; what was given
// in the period waits on.
TEST(StorageArena, YearEndFreesWhatThePeriodLeft) {
    StorageArena arena;
    Vec4 old = storage4(2, 1, 1, 2), used = storage4(2, 1, 1, 3);
    Vec1 row(10);
    arena.give(old);
    arena.give(used);
    arena.giveRow(row);
    arena.yearEnd();  // all three were given in the period
    EXPECT_EQ(arena.waiting(), 3u);
    Vec4 v;
    ASSERT_TRUE(arena.take(v, {2, 1, 1, 3}, 0.0));
    arena.give(v);  // taken and given again in the next period
    arena.yearEnd();
    EXPECT_EQ(arena.waiting(), 1u);
    EXPECT_FALSE(arena.take(v, {2, 1, 1, 2}, 0.0));
    EXPECT_EQ(arena.takeRow(1).capacity(), 0u);
    EXPECT_TRUE(arena.take(v, {2, 1, 1, 3}, 0.0));
}

// A row request gets the smallest waiting row of enough capacity, else a
// new empty row; a row without capacity is not kept.
TEST(StorageArena, RowsOfEnoughCapacity) {
    StorageArena arena;
    for (std::size_t n : {40, 10, 25, 0}) {
        Vec1 row;
        row.reserve(n);
        arena.giveRow(row);
        EXPECT_EQ(row.capacity(), 0u);
    }
    EXPECT_EQ(arena.waiting(), 3u);
    struct Case {
        std::size_t wanted, capacity;
    } cases[] = {{12, 25}, {50, 0}, {5, 10}, {1, 40}, {1, 0}};
    for (const Case& c : cases) EXPECT_EQ(arena.takeRow(c.wanted).capacity(), c.capacity) << c.wanted;
}

// Without an arena nothing waits: a take finds nothing, a give frees.
TEST(StorageArena, WithoutAnArenaNothingWaits) {
    ASSERT_EQ(storageArena(), nullptr);
    Vec4 a = storage4(2, 1, 1, 2);
    giveStorage(a);
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(takeStorage(a, {2, 1, 1, 2}, 0.0));
    Vec1 row(8);
    giveRow(row);
    EXPECT_EQ(row.capacity(), 0u);
    EXPECT_EQ(takeRow(8).capacity(), 0u);
    StorageArena arena;
    {
        ArenaScope run(arena);
        EXPECT_EQ(storageArena(), &arena);
        Vec4 b = storage4(2, 1, 1, 2);
        giveStorage(b);
    }
    EXPECT_EQ(storageArena(), nullptr);
    EXPECT_EQ(arena.waiting(), 1u);
}

// The dense storage of a dropped four-index array serves the next array of
// its extents, filled anew; a cleared one too.
TEST(StorageArena, DroppedFourIndexArraysLendTheirRows) {
    StorageArena arena;
    ArenaScope run(arena);
    const double* row = nullptr;
    {
        NXXF4 a;
        dimNXXF4(a, 3, 2, 1, 4, 0.0, kDesc);
        setNXXF4(a, 2, 1, 0, 3, 5.0);
        row = (*denseOf(a))[2][1][0].data();
    }
    NXXF4 b;
    dimNXXF4(b, 3, 2, 1, 4, 2.0, kDesc);
    EXPECT_EQ((*denseOf(b))[2][1][0].data(), row);
    EXPECT_EQ(sumNXXF4(b), 48.0);
    clearNXXF4(b);
    NXXF4 c;
    dimNXXF4(c, 3, 2, 1, 4, 0.0, kDesc);
    EXPECT_EQ((*denseOf(c))[2][1][0].data(), row);
    EXPECT_EQ(sumNXXF4(c), 0.0);
}

}  // namespace
