/*
 * Drives the leaf load scheduler with a fake image table and fake leaves. A leaf names data keys
 * through its blocks; nextLeaf picks a leaf and sees to the loading of what it lacks, getLeafData
 * fetches the data of a key, and releaseLeaf gives the uses back. FakeTable counts loads per key
 * and can hold a load at a gate, so that tests bring worker threads into a known state without
 * sleeping. Gates and counters have their own lock, apart from the lock of the entries, so a held
 * load does not block the table.
 */
#include "applications/mvs/fusion/leaf_load_scheduler.h"

#include "applications/core/base/object_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vm {

namespace {

// The test table's entry: a use count and a load-once slot.
struct FakeEntry : ResidentImageEntry {
    // Atomic because addEntryUse, dropEntryUse and uses reach it without the table lock.
    std::atomic<std::uint32_t> uses{0};
    // Held for the whole load, so a second caller for the same key sleeps here until the first has
    // finished.
    std::mutex loadLock;
    std::atomic<bool> loaded{false};
    std::mutex eventLock;
    std::condition_variable eventSet;
    // Guarded by eventLock and set after loaded, so a waiter that sees it also sees loaded as
    // true.
    bool signalled = false;
};

FakeEntry* fake(ResidentImageEntry* entry) { return static_cast<FakeEntry*>(entry); }

class LoadedData final : public CountOnlyObject<LoadedData, IUnknown> {};

// A small resident image table: load-once slots with a blocking load, use
// counts, least-recently-touched eviction above a limit, and gates that hold
// chosen loads until the test opens them.
class FakeTable final : public ComObject<FakeTable, ILeafDataTable> {
public:
    // evictUnused acts only above this number of entries; the default is out of reach for these
    // tests, and one test lowers it to 4.
    std::uint32_t limit = 1000;

    // Waits for a load but never starts one: a key that has an entry but that nobody loads blocks
    // the caller for good. On success the caller owns one reference.
    HRESULT waitLoadedImage(std::uint32_t key, IUnknown** out) override
    {
        // The entry is used after the table lock is gone, so the caller must hold a use on the key
        // to keep evictUnused from freeing it.
        FakeEntry* e = fake(findImageEntry(key));
        if (!e)
            return E_INVALIDARG;
        std::unique_lock<std::mutex> hold(e->eventLock);
        e->eventSet.wait(hold, [&] { return e->signalled; });
        if (!e->loaded)
            return E_FAIL;
        *out = &data_;
        data_.AddRef();
        return S_OK;
    }

    // Loads a key at most once per entry: a quick look at loaded, then the slot lock, then a
    // second look for callers that slept while another thread loaded.
    HRESULT loadImage(std::uint32_t key) override
    {
        FakeEntry* e = fake(findImageEntry(key));
        if (!e)
            return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> hold(stateLock_);
            // Counted before any wait, so awaitLoadCalls also sees callers that are about to block
            // on the slot.
            ++loadCalls_[key];
            changed_.notify_all();
        }
        if (e->loaded)
            return S_OK;
        std::lock_guard<std::mutex> slot(e->loadLock);
        if (e->loaded)
            return S_OK;
        {
            std::unique_lock<std::mutex> hold(stateLock_);
            ++loaderRuns_[key];
            changed_.notify_all();
            // The wait frees stateLock_ but keeps loadLock, so a closed gate holds up this key
            // while other keys load on.
            changed_.wait(hold, [&] { return !closedGates_.count(key); });
        }
        e->loaded = true;
        {
            // Without this lock the notification could fall between a waiter's test of signalled
            // and its sleep, and be lost.
            std::lock_guard<std::mutex> hold(e->eventLock);
            e->signalled = true;
        }
        e->eventSet.notify_all();
        return S_OK;
    }

    ResidentImageEntry* findImageEntry(std::uint32_t key) override
    {
        // Recursive, since a thread may already hold the table through lockTable when it looks up
        // a key.
        std::lock_guard<std::recursive_mutex> hold(tableLock_);
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second.get();
    }
    std::uint8_t isImageLoaded(std::uint32_t key) override
    {
        FakeEntry* e = fake(findImageEntry(key));
        return e && e->loaded;
    }
    std::uint8_t isEntryLoaded(ResidentImageEntry* entry) override { return fake(entry)->loaded; }
    void lockTable() override { tableLock_.lock(); }
    void unlockTable() override { tableLock_.unlock(); }
    // Like touchImage and releaseImageUse, takes no lock itself: the caller has to hold lockTable.
    // Entries in use are passed over, so the table can stay above the limit.
    void evictUnused() override
    {
        const std::vector<std::uint32_t> oldestFirst(recency_.rbegin(), recency_.rend());
        for (std::uint32_t key : oldestFirst) {
            if (entries_.size() <= limit)
                break;
            if (entries_[key]->uses == 0) {
                entries_.erase(key);
                recency_.remove(key);
            }
        }
    }
    // Creates a missing entry unloaded, takes one use for the caller and moves the key to the
    // front of recency_; loading is a separate step.
    HRESULT touchImage(std::uint32_t key) override
    {
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            auto entry = std::make_unique<FakeEntry>();
            entry->key = key;
            it = entries_.emplace(key, std::move(entry)).first;
        } else {
            recency_.remove(key);
        }
        ++it->second->uses;
        recency_.push_front(key);
        return S_OK;
    }
    HRESULT releaseImageUse(std::uint32_t key) override
    {
        auto it = entries_.find(key);
        if (it == entries_.end())
            return E_FAIL;
        --it->second->uses;
        return S_OK;
    }
    void addEntryUse(ResidentImageEntry* entry) override { ++fake(entry)->uses; }
    void dropEntryUse(ResidentImageEntry* entry) override { --fake(entry)->uses; }

    // --- Test controls ---
    void closeGate(std::uint32_t key)
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        closedGates_.insert(key);
    }
    void openGate(std::uint32_t key)
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        closedGates_.erase(key);
        changed_.notify_all();
    }
    // Blocks until the key's loadImage has been entered `calls` times.
    void awaitLoadCalls(std::uint32_t key, int calls)
    {
        std::unique_lock<std::mutex> hold(stateLock_);
        changed_.wait(hold, [&] { return loadCalls_[key] >= calls; });
    }
    // Blocks until the key's loader has started `runs` times.
    void awaitLoaderRuns(std::uint32_t key, int runs)
    {
        std::unique_lock<std::mutex> hold(stateLock_);
        changed_.wait(hold, [&] { return loaderRuns_[key] >= runs; });
    }
    int loaderRuns(std::uint32_t key)
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        return loaderRuns_[key];
    }
    int totalLoaderRuns()
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        int n = 0;
        for (auto& [key, runs] : loaderRuns_)
            n += runs;
        return n;
    }
    // Makes the key resident and unused, as an earlier collection leaves it.
    void preload(std::uint32_t key)
    {
        // The entry must exist before loadImage, which refuses unknown keys, and the use keeps it
        // alive while the load runs outside the table lock.
        lockTable();
        touchImage(key);
        unlockTable();
        loadImage(key);
        lockTable();
        releaseImageUse(key);
        unlockTable();
    }
    std::uint32_t uses(std::uint32_t key)
    {
        FakeEntry* e = fake(findImageEntry(key));
        return e ? e->uses.load() : 0u;
    }
    std::size_t entryCount()
    {
        std::lock_guard<std::recursive_mutex> hold(tableLock_);
        return entries_.size();
    }

private:
    std::recursive_mutex tableLock_;
    std::map<std::uint32_t, std::unique_ptr<FakeEntry>> entries_;
    std::list<std::uint32_t> recency_;
    std::mutex stateLock_;
    // One condition variable serves the gates and both counters, so wake-ups use notify_all and
    // each waiter tests its own condition.
    std::condition_variable changed_;
    std::map<std::uint32_t, int> loadCalls_;
    std::map<std::uint32_t, int> loaderRuns_;
    std::set<std::uint32_t> closedGates_;
    LoadedData data_;
};

// Leaves given as lists of data keys, one block per key.
class FakeLeaves final : public ComObject<FakeLeaves, ILeafBlockSource> {
public:
    void addLeaf(std::initializer_list<std::uint32_t> keys)
    {
        DepthSampleLeaf leaf{};
        // Blocks of all leaves lie in one array: after leaves {1, 2} and {3}, the second has
        // firstBlock 2 and blockCount 1.
        leaf.firstBlock = std::uint32_t(blocks_.size());
        leaf.blockCount = std::uint32_t(keys.size());
        for (std::uint32_t key : keys)
            blocks_.push_back({key, 0, 1});
        leaves_.push_back(leaf);
    }
    const DepthSampleLeaf* getLeaf(std::uint32_t index) override { return &leaves_.at(index); }
    const DepthSampleBlock* getBlock(std::uint32_t index) override { return &blocks_.at(index); }
    std::uint32_t leafCount() const { return std::uint32_t(leaves_.size()); }

private:
    std::vector<DepthSampleLeaf> leaves_;
    std::vector<DepthSampleBlock> blocks_;
};

struct SchedulerFixture : ::testing::Test {
    Holder<FakeTable> table{new FakeTable};
    Holder<FakeLeaves> leaves{new FakeLeaves};
    Holder<ILeafLoadScheduler> scheduler;

    void create(const std::vector<std::uint32_t>& order, const std::uint8_t* mask = nullptr, std::uint64_t length = 0)
    {
        // Tests pass a temporary order that is gone once create returns, so the scheduler has to
        // keep its own copy.
        ASSERT_EQ(createLeafLoadScheduler(scheduler.put(), order.data(), std::uint32_t(order.size()), table.get(),
                                          leaves.get(), mask, length),
                  S_OK);
    }
    std::uint32_t next()
    {
        // No leaf has this index, so a call that leaves it unset shows up in the comparison.
        std::uint32_t leaf = 0xFFFFFFFF;
        EXPECT_EQ(scheduler->nextLeaf(&leaf), S_OK);
        return leaf;
    }
};

TEST_F(SchedulerFixture, ResidentLeafComesFirstAndLoadsNothing)
{
    leaves->addLeaf({1, 2});
    leaves->addLeaf({3});
    leaves->addLeaf({4});
    table->preload(4);
    table->preload(3);
    create({0, 1, 2});
    const int before = table->totalLoaderRuns();
    // Leaf 1 is the first remaining leaf with all data resident.
    EXPECT_EQ(next(), 1u);
    EXPECT_EQ(table->totalLoaderRuns(), before);
    EXPECT_EQ(table->uses(3), 1u);
    EXPECT_EQ(scheduler->releaseLeaf(1), S_OK);
    EXPECT_EQ(table->uses(3), 0u);
    // The last leaf took the place of the one handed out.
    EXPECT_EQ(next(), 2u);
    EXPECT_EQ(next(), 0u);
    EXPECT_EQ(table->loaderRuns(1), 1);
    EXPECT_EQ(table->loaderRuns(2), 1);
    std::uint32_t leaf = 0;
    EXPECT_EQ(scheduler->nextLeaf(&leaf), E_FAIL);
    Holder<IUnknown> data;
    // The 2 is a data key, loaded for leaf 0, and not a leaf index.
    EXPECT_EQ(scheduler->getLeafData(2, data.put()), S_OK);
    EXPECT_TRUE(data);
}

TEST_F(SchedulerFixture, LeafWithoutCountedBlocksNeedsNoLoad)
{
    leaves->addLeaf({7});
    leaves->addLeaf({8});
    const std::uint8_t mask[2] = {1, 0};
    create({0, 1}, mask, 2);
    EXPECT_EQ(next(), 1u);
    EXPECT_EQ(table->totalLoaderRuns(), 0);
    EXPECT_EQ(table->entryCount(), 0u);
    EXPECT_EQ(next(), 0u);
    EXPECT_EQ(table->loaderRuns(7), 1);
}

// Two workers need key 5: the first loads it, the second loads the other
// needed key it finds by choosing a leaf ahead, and that leaf is handed out
// next; then, with nothing else to load, a worker waits in the slot.
TEST_F(SchedulerFixture, WorkersShareLoadsAndWaitInTheSlot)
{
    leaves->addLeaf({5});    // 0
    leaves->addLeaf({5});    // 1
    leaves->addLeaf({5, 6}); // 2
    create({0, 1, 2});
    // Closed before the first worker starts, so its load of key 5 is sure to stall.
    table->closeGate(5);

    std::uint32_t first = 0;
    std::thread a([&] { EXPECT_EQ(scheduler->nextLeaf(&first), S_OK); });
    table->awaitLoaderRuns(5, 1);

    // Leaf 1 has one missing key against two for leaf 2. Key 5 is being
    // loaded, so this worker chooses leaf 2 ahead and loads key 6.
    EXPECT_EQ(next(), 1u);
    EXPECT_EQ(table->loaderRuns(6), 1);
    EXPECT_EQ(table->loaderRuns(5), 1);

    // The leaf chosen ahead comes next; its key 5 is still loading and no
    // other key is needed, so the worker blocks in the slot's load.
    std::uint32_t third = 0;
    std::thread b([&] { EXPECT_EQ(scheduler->nextLeaf(&third), S_OK); });
    // The first call came from worker a, so a count of 2 means that b has entered the load.
    table->awaitLoadCalls(5, 2);
    EXPECT_EQ(table->loaderRuns(5), 1);
    // Has to come before the joins, as both workers wait on key 5.
    table->openGate(5);
    a.join();
    b.join();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(third, 2u);
    EXPECT_EQ(table->loaderRuns(5), 1);
    std::uint32_t leaf = 0;
    EXPECT_EQ(scheduler->nextLeaf(&leaf), E_FAIL);

    // Every use taken while choosing and loading is given back.
    for (std::uint32_t l : {0u, 1u, 2u})
        EXPECT_EQ(scheduler->releaseLeaf(l), S_OK);
    EXPECT_EQ(table->uses(5), 0u);
    EXPECT_EQ(table->uses(6), 0u);
}

TEST_F(SchedulerFixture, ManyWorkersGetEveryLeafOnceAndGiveBackEveryUse)
{
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < 60; ++i) {
        // Leaf 5 gets keys 5, 5 and 21, so a key named twice by one leaf is covered too.
        leaves->addLeaf({i % 7, (i * 3 + 1) % 11, 20 + i % 4});
        order.push_back(i);
    }
    table->limit = 4;
    create(order);
    std::mutex seenLock;
    std::vector<int> seen(60, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            std::uint32_t leaf = 0;
            while (scheduler->nextLeaf(&leaf) == S_OK) {
                const DepthSampleLeaf* record = leaves->getLeaf(leaf);
                for (std::uint32_t b = 0; b < record->blockCount; ++b) {
                    Holder<IUnknown> data;
                    EXPECT_EQ(scheduler->getLeafData(leaves->getBlock(record->firstBlock + b)->key, data.put()), S_OK);
                }
                {
                    std::lock_guard<std::mutex> hold(seenLock);
                    ++seen[leaf];
                }
                EXPECT_EQ(scheduler->releaseLeaf(leaf), S_OK);
            }
        });
    for (std::thread& t : workers)
        t.join();
    for (int n : seen)
        EXPECT_EQ(n, 1);
    // Covers the highest key, 23; the numbers in the gap from 11 to 19 have no entry and read as
    // 0.
    for (std::uint32_t key = 0; key < 24; ++key)
        EXPECT_EQ(table->uses(key), 0u) << key;
}

TEST(LeafLoadScheduler, RefusesMissingArguments)
{
    Holder<FakeTable> table{new FakeTable};
    Holder<FakeLeaves> leaves{new FakeLeaves};
    Holder<ILeafLoadScheduler> scheduler;
    const std::uint32_t order[1] = {0};
    EXPECT_EQ(createLeafLoadScheduler(nullptr, order, 1, table.get(), leaves.get(), nullptr, 0), E_POINTER);
    EXPECT_EQ(createLeafLoadScheduler(scheduler.put(), order, 1, nullptr, leaves.get(), nullptr, 0), E_POINTER);
    EXPECT_EQ(createLeafLoadScheduler(scheduler.put(), order, 1, table.get(), nullptr, nullptr, 0), E_POINTER);
    ASSERT_EQ(createLeafLoadScheduler(scheduler.put(), nullptr, 0, table.get(), leaves.get(), nullptr, 0), S_OK);
    std::uint32_t leaf = 0;
    EXPECT_EQ(scheduler->nextLeaf(&leaf), E_FAIL);
    EXPECT_EQ(scheduler->nextLeaf(nullptr), E_POINTER);
}

} // namespace
} // namespace vm
