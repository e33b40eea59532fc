// The storage arena of a forecast run. The dense four- and five-index
// storages and the flat rows that arrays and steps give up wait here for the
// next request of their shape, from whichever thread it comes. The run's
// period loop owns the arena and resets it at every year end: whatever no
// request of the period took is freed then, so the arena holds no more than
// one period's storages. Outside a run no arena is installed: a storage given
// up is freed, and every request builds anew.
//
// Threads: take, give and the row calls may run on any thread at once;
// yearEnd and the installation run on one thread, outside parallel loops.
#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

#include "model/nxxf4.h"

class StorageArena {
public:
    StorageArena() = default;
    StorageArena(const StorageArena&) = delete;
    StorageArena& operator=(const StorageArena&) = delete;

    // Into the empty v the latest waiting storage of exactly the extents n,
    // every cell set to fill (the first index side by side); false when none
    // waits. takeAsLeft leaves the cells as they were, for a read that sets
    // them all.
    bool take(Vec4& v, const std::size_t (&n)[4], double fill);
    bool take(Vec5& v, const std::size_t (&n)[5], double fill);
    bool takeAsLeft(Vec5& v, const std::size_t (&n)[5]);
    // v waits for a request of its extents and is left empty; a storage
    // without cells is freed, and so is one whose rows turn out to differ in
    // length when it is taken.
    void give(Vec4& v);
    void give(Vec5& v);
    // The smallest waiting row of capacity n or more, else a new empty one;
    // its contents are unspecified.
    Vec1 takeRow(std::size_t n);
    void giveRow(Vec1& row);
    // Frees what waited through the whole period without being taken.
    void yearEnd();
    // The storages and rows waiting.
    std::size_t waiting() const;

private:
    template <class V, std::size_t R>
    struct Entry {
        std::size_t extents[R];  // of the first element at every level; a row: its capacity
        unsigned period;         // the period it was given in
        V storage;
    };
    template <class V, std::size_t R>
    bool takeFrom(std::vector<Entry<V, R>>& list, V& v, const std::size_t (&n)[R], const double* fill);
    template <class V, std::size_t R>
    void giveTo(std::vector<Entry<V, R>>& list, V& v);

    mutable std::mutex lock_;
    unsigned period_ = 0;
    std::vector<Entry<Vec4, 4>> four_;
    std::vector<Entry<Vec5, 5>> five_;
    std::vector<Entry<Vec1, 1>> rows_;
};

// The arena of the running forecast; nullptr outside one.
StorageArena* storageArena();

// Installs an arena as the one of the running forecast while it lives.
class ArenaScope {
public:
    explicit ArenaScope(StorageArena& arena);
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    StorageArena* outer_;
};

// The calls of the arena of the running forecast; without one nothing waits:
// a take finds nothing, a give frees, takeRow gives an empty row.
bool takeStorage(Vec4& v, const std::size_t (&n)[4], double fill);
bool takeStorage(Vec5& v, const std::size_t (&n)[5], double fill);
bool takeStorageAsLeft(Vec5& v, const std::size_t (&n)[5]);
void giveStorage(Vec4& v);
void giveStorage(Vec5& v);
Vec1 takeRow(std::size_t n);
void giveRow(Vec1& row);
