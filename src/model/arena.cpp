// The storage arena of a forecast run: storages and rows waiting by shape.
#include "model/arena.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "base/parallel.h"

namespace {

// A plain pointer without a lock: the free functions at the end read it from whichever thread
// calls them, so changing it while one of them runs would be a data race. The lists behind it are
// guarded by the arena's own lock_.
StorageArena* current = nullptr;

// The lengths of the first element at every level, 0 below an empty one.
void firstExtents(const Vec1& v, std::size_t* n) { n[0] = v.size(); }
// Goes down one level per call until the Vec1 overload ends it, so n needs one slot per level.
// Only the first element of each level is measured; a shorter row further on goes unnoticed here
// and is found by checkAndFill when the storage is taken.
template <class V>
void firstExtents(const std::vector<V>& v, std::size_t* n) {
    n[0] = v.size();
    if (v.empty()) {
        firstExtents(V(), n + 1);
        return;
    }
    firstExtents(v[0], n + 1);
}

// Whether every level of v has the extents n; then every cell is set to
// *fill unless fill is null.
bool checkAndFill(Vec1& v, const std::size_t* n, const double* fill) {
    if (v.size() != n[0]) return false;
    if (fill) std::fill(v.begin(), v.end(), *fill);
    return true;
}
// Fills while it checks, so after a false some cells may already hold *fill and the contents are
// of no use.
template <class V>
bool checkAndFill(std::vector<V>& v, const std::size_t* n, const double* fill) {
    if (v.size() != n[0]) return false;
    for (V& x : v)
        if (!checkAndFill(x, n + 1, fill)) return false;
    return true;
}

template <std::size_t R>
bool equalExtents(const std::size_t (&a)[R], const std::size_t (&b)[R]) {
    return std::equal(a, a + R, b);
}

// checkAndFill with the first index side by side.
template <class V>
bool checkAndFillSideBySide(std::vector<V>& v, const std::size_t* n, const double* fill) {
    if (v.size() != n[0]) return false;
    // Several iterations may clear the flag at once, hence the atomic. The relaxed read is only a
    // shortcut: an iteration that still sees true merely does work whose result is thrown away.
    std::atomic<bool> fits = true;
    parallelFor(static_cast<int>(v.size()), [&](int i) {
        if (fits.load(std::memory_order_relaxed) && !checkAndFill(v[static_cast<std::size_t>(i)], n + 1, fill))
            fits = false;
    });
    return fits;
}

}  // namespace

// The entry is unhooked under the lock, but checked and filled after it is released. By then the
// storage belongs to this call alone, and other threads can use the lists during the long fill.
template <class V, std::size_t R>
bool StorageArena::takeFrom(std::vector<Entry<V, R>>& list, V& v, const std::size_t (&n)[R], const double* fill) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = std::find_if(list.rbegin(), list.rend(), [&](const Entry<V, R>& e) { return equalExtents(e.extents, n); });
        if (it == list.rend()) return false;
        v = std::move(it->storage);
        // erase wants a forward iterator, and base() of a reverse iterator points one past its
        // element. Stepping on first makes base() point at the entry found: for the last of three
        // entries it gives index 2.
        list.erase(std::next(it).base());
    }
    if (checkAndFillSideBySide(v, n, fill)) return true;
    // Frees the uneven storage and leaves v empty, so the caller sees the same state as when
    // nothing was waiting.
    V().swap(v);
    return false;
}

template <class V, std::size_t R>
void StorageArena::giveTo(std::vector<Entry<V, R>>& list, V& v) {
    Entry<V, R> e{};
    firstExtents(v, e.extents);
    // A zero at any level means there are no cells along the first elements. The swap with a
    // temporary releases the memory, which clear() would keep as capacity.
    if (std::find(e.extents, e.extents + R, std::size_t(0)) != e.extents + R) {
        V().swap(v);
        return;
    }
    e.storage.swap(v);
    std::lock_guard<std::mutex> hold(lock_);
    // Stamped under the lock together with the insertion, because yearEnd compares the stamp with
    // period_ and then raises it.
    e.period = period_;
    list.push_back(std::move(e));
}

bool StorageArena::take(Vec4& v, const std::size_t (&n)[4], double fill) { return takeFrom(four_, v, n, &fill); }
bool StorageArena::take(Vec5& v, const std::size_t (&n)[5], double fill) { return takeFrom(five_, v, n, &fill); }
bool StorageArena::takeAsLeft(Vec5& v, const std::size_t (&n)[5]) { return takeFrom(five_, v, n, nullptr); }
void StorageArena::give(Vec4& v) { giveTo(four_, v); }
void StorageArena::give(Vec5& v) { giveTo(five_, v); }

// Best fit by capacity: with 100, 400 and 250 waiting, a request for 200 gets the row of 250. The
// row comes back with the size its last user left, so the caller has to set the size itself.
Vec1 StorageArena::takeRow(std::size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    auto best = rows_.end();
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
        if (it->extents[0] >= n && (best == rows_.end() || it->extents[0] < best->extents[0])) best = it;
    if (best == rows_.end()) return Vec1();
    Vec1 row = std::move(best->storage);
    rows_.erase(best);
    return row;
}

void StorageArena::giveRow(Vec1& row) {
    // The capacity is read before the swap empties row. It is capacity that counts, not size, so a
    // cleared row that still owns memory is kept.
    Entry<Vec1, 1> e{{row.capacity()}, 0, Vec1()};
    e.storage.swap(row);
    if (e.extents[0] == 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    e.period = period_;
    rows_.push_back(std::move(e));
}

void StorageArena::yearEnd() {
    // Freed after the lock is let go.
    std::vector<Entry<Vec4, 4>> four;
    std::vector<Entry<Vec5, 5>> five;
    std::vector<Entry<Vec1, 1>> rows;
    // Must stay declared after the three lists: locals are destroyed in reverse order, so the lock
    // goes first and the storages are freed without it.
    std::lock_guard<std::mutex> hold(lock_);
    auto dropUntaken = [this](auto& list, auto& dropped) {
        // Entries stamped with the ending period move to the front and stay. One given in period 7
        // survives the end of 7 and is dropped at the end of 8 if still waiting. The partition is
        // stable because takeFrom relies on the order of giving to find the latest.
        auto untaken = std::stable_partition(list.begin(), list.end(),
                                             [this](const auto& e) { return e.period == period_; });
        std::move(untaken, list.end(), std::back_inserter(dropped));
        list.erase(untaken, list.end());
    };
    dropUntaken(four_, four);
    dropUntaken(five_, five);
    dropUntaken(rows_, rows);
    // Raised only after all three lists are sorted out, since the test above compares with the
    // ending period.
    ++period_;
}

std::size_t StorageArena::waiting() const {
    std::lock_guard<std::mutex> hold(lock_);
    return four_.size() + five_.size() + rows_.size();
}

StorageArena* storageArena() { return current; }

// Remembers the arena installed before, so scopes can be nested; they must then end in reverse
// order, and the arena must outlive its scope.
ArenaScope::ArenaScope(StorageArena& arena) : outer_(current) { current = &arena; }
ArenaScope::~ArenaScope() { current = outer_; }

bool takeStorage(Vec4& v, const std::size_t (&n)[4], double fill) { return current && current->take(v, n, fill); }
bool takeStorage(Vec5& v, const std::size_t (&n)[5], double fill) { return current && current->take(v, n, fill); }
bool takeStorageAsLeft(Vec5& v, const std::size_t (&n)[5]) { return current && current->takeAsLeft(v, n); }

void giveStorage(Vec4& v) {
    if (current) current->give(v);
    else Vec4().swap(v);
}

void giveStorage(Vec5& v) {
    if (current) current->give(v);
    else Vec5().swap(v);
}

Vec1 takeRow(std::size_t n) { return current ? current->takeRow(n) : Vec1(); }

void giveRow(Vec1& row) {
    if (current) current->giveRow(row);
    else Vec1().swap(row);
}
