/*
 * Exercises a residency manager through fake items whose size, load result and unload result the
 * tests set at will. The fixture builds a list of fakes, creates the manager over it and keeps its
 * own references, so a test can see what was loaded or evicted without asking the manager. The
 * usual path is Acquire, which makes room and pins, then Load by the caller, then ReleaseItem,
 * which makes the item evictable again. One test adds threads to show blocking, another to check
 * the budget under contention, and a last one covers the list type alone.
 */
#include "applications/core/pools/residency_manager.h"
#include "applications/core/base/memory.h"
#include "applications/core/pools/tests/pool_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace vm;
using vm::testing::waitUntil;

class FakeItem final : public ComObject<FakeItem, IResidentItem> {
public:
    HRESULT init(std::uint64_t bytes)
    {
        size = bytes;
        return S_OK;
    }
    std::uint64_t GetSize() override
    {
        // Counted so that a test can tell from outside how far a blocked Acquire has come.
        ++sizeQueries;
        return size;
    }
    HRESULT Load() override
    {
        const HRESULT hr = loadResult.load();
        // A failing result leaves the state as it was. The exchange comes before the counter test,
        // so the flag is set even without a counter, and two threads loading the same item count
        // it once.
        if (SUCCEEDED(hr) && !loaded.exchange(true) && loadedCounter)
            loadedCounter->fetch_add(1);
        return hr;
    }
    HRESULT Unload() override
    {
        const HRESULT hr = unloadResult.load();
        // The mirror of Load: the counter falls only on a real change from loaded to unloaded, so
        // unloading an item that is not loaded cannot drive it below zero.
        if (SUCCEEDED(hr) && loaded.exchange(false) && loadedCounter)
            loadedCounter->fetch_sub(1);
        return hr;
    }
    bool IsLoaded() override { return loaded.load(); }

    std::uint64_t size = 0;
    std::atomic<bool> loaded{false};
    std::atomic<HRESULT> loadResult{S_OK};
    std::atomic<HRESULT> unloadResult{S_OK};
    std::atomic<int> sizeQueries{0};
    // Borrowed, and null unless a test wants one running total over several items.
    std::atomic<int>* loadedCounter = nullptr;
};

class ResidencyManagerTest : public ::testing::Test {
protected:
    // Items of the given sizes; the manager over them with `budget`.
    HRESULT build(std::vector<std::uint64_t> sizes, std::uint64_t budget)
    {
        Holder<IInterfaceList> list;
        EXPECT_EQ(S_OK, createInterfaceList(list.put(), sizes.size()));
        for (std::uint64_t size : sizes) {
            FakeItem* raw = nullptr;
            EXPECT_EQ(S_OK, (createObject<FakeItem, FakeItem>(&raw, size)));
            // Takes over the reference that creation handed out; the copy pushed into the
            // fixture's vector is what keeps the fake reachable later.
            Holder<FakeItem> item = Holder<FakeItem>::adopt(raw);
            EXPECT_EQ(S_OK, list->Add(item->primary()));
            items.push_back(item);
        }
        return createResidencyManager(manager.put(), budget, list.get());
    }

    // Acquire, load when needed and keep the pin.
    void pinLoaded(std::uint32_t index)
    {
        // The holder gives up its interface reference on return, but the pin is counted by the
        // manager and stays until ReleaseItem.
        Holder<IResidentItem> item;
        ASSERT_EQ(S_OK, manager->Acquire(index, item.put()));
        // Acquire only reserves room and pins; loading is the caller's part. A fatal assertion in
        // here leaves just this helper, and the calling test goes on.
        if (!item->IsLoaded()) {
            ASSERT_EQ(S_OK, item->Load());
        }
    }
    // Leaves the item resident but unpinned, which makes it a candidate for eviction.
    void use(std::uint32_t index)
    {
        pinLoaded(index);
        ASSERT_EQ(S_OK, manager->ReleaseItem(index));
    }
    std::vector<bool> loadedStates()
    {
        std::vector<bool> states;
        for (auto& item : items)
            states.push_back(item->IsLoaded());
        return states;
    }

    // Declared before the manager, so these references outlive it: members are destroyed in
    // reverse order.
    std::vector<Holder<FakeItem>> items;
    Holder<IResidencyManager> manager;
};

TEST_F(ResidencyManagerTest, BudgetAlwaysExceedsTheLargestItem)
{
    struct Case {
        std::vector<std::uint64_t> sizes;
        std::uint64_t requested;
        std::uint64_t expected;
    };
    const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The rows fit the requested budget plus one per item, raised to the largest size plus one
    // where that is more. For sizes 10, 20, 30 and a request of 25 that is 28 against 31, so 31;
    // for three tens and 100 it is 103. With the largest 64-bit size, adding one would wrap to 0,
    // so the result stays at the maximum.
    const Case cases[] = {
        {{10, 20, 30}, 25, 31},
        {{}, 25, 25},
        {{5}, 0, 6},
        {{10, 10, 10}, 100, 103},
        {{kMax}, 0, kMax},
    };
    for (const Case& c : cases) {
        // build appends to the vector, so the fakes of the previous case have to go first.
        items.clear();
        ASSERT_EQ(S_OK, build(c.sizes, c.requested));
        EXPECT_EQ(c.expected, manager->GetBudget());
    }
}

TEST_F(ResidencyManagerTest, EvictsInTheOrderItemsWereMadeResident)
{
    ASSERT_EQ(S_OK, build({10, 10, 10}, 20)); // budget 23: two fit
    use(0);
    use(1);
    use(0); // already loaded: keeps its place in the eviction order
    EXPECT_EQ((std::vector<bool>{true, true, false}), loadedStates());
    // Item 2 would bring the total to 30 against 23, so one item must leave. Item 0 goes although
    // it was used after item 1: the order is that of loading, not of last use.
    use(2);
    EXPECT_EQ((std::vector<bool>{false, true, true}), loadedStates());
    EXPECT_EQ(0u, manager->GetPinCount(2));
}

TEST_F(ResidencyManagerTest, AcquisitionWaitsUntilAPinnedItemIsReleased)
{
    ASSERT_EQ(S_OK, build({10, 10, 10}, 20));
    pinLoaded(0);
    pinLoaded(1);
    std::atomic<bool> acquired{false};
    std::thread worker([&] {
        Holder<IResidentItem> item;
        EXPECT_EQ(S_OK, manager->Acquire(2, item.put()));
        acquired = true;
        EXPECT_EQ(S_OK, item->Load());
        EXPECT_EQ(S_OK, manager->ReleaseItem(2));
    });
    // The worker has looked at the item's size: it is making room.
    waitUntil([&] { return items[2]->sizeQueries.load() > 1; });
    // Both resident items are pinned, so nothing can be evicted. Without the wait before it this
    // check would prove little, as the flag is also false while the thread has not started.
    EXPECT_FALSE(acquired.load());
    // This makes item 0 evictable and lets the worker go on; item 1 is still pinned and must
    // survive.
    EXPECT_EQ(S_OK, manager->ReleaseItem(0));
    worker.join();
    EXPECT_EQ((std::vector<bool>{false, true, true}), loadedStates());
    EXPECT_TRUE(manager->IsPinned(1));
    EXPECT_EQ(S_OK, manager->ReleaseItem(1));
}

TEST_F(ResidencyManagerTest, IndicesOutOfRangeAreRefused)
{
    ASSERT_EQ(S_OK, build({10, 20}, 0));
    Holder<IResidentItem> item;
    EXPECT_EQ(kResidencyIndexOutOfRange, manager->Acquire(2, item.put()));
    EXPECT_EQ(kResidencyIndexOutOfRange, manager->ReleaseItem(2));
    // The largest index catches a bounds check that adds one and wraps to 0.
    EXPECT_EQ(kResidencyIndexOutOfRange, manager->Acquire(0xFFFFFFFFu, item.put()));
    // These calls have no error code to return, so an index out of range reads as not loaded and
    // not pinned.
    EXPECT_FALSE(manager->IsLoaded(2));
    EXPECT_FALSE(manager->IsPinned(2));
    EXPECT_EQ(0u, manager->GetPinCount(2));
}

TEST_F(ResidencyManagerTest, UnloadAllReportsPinnedItemsAndFailures)
{
    ASSERT_EQ(S_OK, build({10, 10, 10}, 100));
    use(1);
    use(2);
    pinLoaded(0);
    // The pinned item comes first; the successful unloads after it must not
    // hide it.
    EXPECT_EQ(kResidencyItemPinned, manager->UnloadAll());
    // The sweep went on past the pinned item and unloaded the other two.
    EXPECT_EQ((std::vector<bool>{true, false, false}), loadedStates());
    ASSERT_EQ(S_OK, manager->ReleaseItem(0));

    use(1);
    use(2);
    // Item 0 is still loaded but no longer pinned, so the error now comes from its own Unload.
    items[0]->unloadResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, manager->UnloadAll());
    EXPECT_EQ((std::vector<bool>{true, false, false}), loadedStates());
    items[0]->unloadResult = S_OK;
    EXPECT_EQ(S_OK, manager->UnloadAll());
    EXPECT_EQ((std::vector<bool>{false, false, false}), loadedStates());
}

TEST_F(ResidencyManagerTest, FailedAcquireLeavesNoPin)
{
    ASSERT_EQ(S_OK, build({10, 10, 10}, 20));
    use(0);
    use(1);
    items[0]->unloadResult = E_ACCESSDENIED; // the eviction that item 2 needs fails
    Holder<IResidentItem> item;
    // Item 1 is unpinned and could have been evicted instead, yet the failure of the first
    // candidate is returned at once.
    EXPECT_EQ(E_ACCESSDENIED, manager->Acquire(2, item.put()));
    EXPECT_EQ(nullptr, item.get());
    EXPECT_EQ(0u, manager->GetPinCount(2));
    // A null out pointer must be refused without leaving a pin, since the caller would not know to
    // release it.
    EXPECT_EQ(E_POINTER, manager->Acquire(1, nullptr));
    EXPECT_EQ(0u, manager->GetPinCount(1));

    // Nothing is stuck: once unloading works, item 2 gets its room.
    items[0]->unloadResult = S_OK;
    use(2);
    EXPECT_EQ((std::vector<bool>{false, true, true}), loadedStates());
}

TEST_F(ResidencyManagerTest, ReleaseWithoutPinIsRefusedAndDoesNotWrap)
{
    ASSERT_EQ(S_OK, build({10}, 0));
    // Counting down from 0 would wrap to a huge pin count and keep the item from being evicted.
    EXPECT_EQ(E_UNEXPECTED, manager->ReleaseItem(0));
    EXPECT_EQ(0u, manager->GetPinCount(0));
    pinLoaded(0);
    pinLoaded(0);
    EXPECT_EQ(2u, manager->GetPinCount(0));
    EXPECT_EQ(S_OK, manager->ReleaseItem(0));
    EXPECT_EQ(S_OK, manager->ReleaseItem(0));
    EXPECT_EQ(E_UNEXPECTED, manager->ReleaseItem(0));
    EXPECT_FALSE(manager->IsPinned(0));
}

TEST_F(ResidencyManagerTest, FailedLoadsDoNotReserveRoomTwice)
{
    ASSERT_EQ(S_OK, build({10, 10, 10}, 20));
    items[0]->loadResult = E_FAIL;
    // With 23 available and 10 per attempt, a repeated reservation would already run out on the
    // third round.
    for (int i = 0; i < 10; ++i) {
        Holder<IResidentItem> item;
        ASSERT_EQ(S_OK, manager->Acquire(0, item.put()));
        EXPECT_EQ(E_FAIL, item->Load());
        ASSERT_EQ(S_OK, manager->ReleaseItem(0));
    }
    // Had every attempt reserved room again, these would wait for ever for
    // a release that never comes.
    use(1);
    use(2);
    EXPECT_EQ((std::vector<bool>{false, true, true}), loadedStates());
}

TEST_F(ResidencyManagerTest, CreationErrors)
{
    IResidencyManager* raw = nullptr;
    EXPECT_EQ(E_INVALIDARG, createResidencyManager(&raw, 10, nullptr));

    Holder<IInterfaceList> list;
    ASSERT_EQ(S_OK, createInterfaceList(list.put(), 1));
    Holder<IInterfaceList> notAnItem;
    ASSERT_EQ(S_OK, createInterfaceList(notAnItem.put(), 0));
    ASSERT_EQ(S_OK, list->Add(notAnItem.get()));
    EXPECT_EQ(E_NOINTERFACE, createResidencyManager(&raw, 10, list.get()));
    EXPECT_EQ(nullptr, raw);

    items.clear();
    Holder<IInterfaceList> good;
    ASSERT_EQ(S_OK, createInterfaceList(good.put(), 1));
    FakeItem* item = nullptr;
    ASSERT_EQ(S_OK, (createObject<FakeItem, FakeItem>(&item, 5)));
    good->Add(item->primary());
    // Drops the creation reference, so from here on the item lives by what the list holds.
    item->Release();
    {
        // Placed after the list and the item are made, because allocations fail while this object
        // exists.
        vm::testing::FailAllocations failing(0);
        EXPECT_EQ(E_OUTOFMEMORY, createResidencyManager(&raw, 10, good.get()));
    }
}

TEST(ResidencyInterfaceListTest, BoundsAndSlots)
{
    IInterfaceList* raw = nullptr;
    // 2^60 slots of 8-byte pointers come to 2^63 bytes; the count itself is refused as an invalid
    // argument.
    EXPECT_EQ(E_INVALIDARG, createInterfaceList(&raw, std::uint64_t(1) << 60));
    Holder<IInterfaceList> list;
    ASSERT_EQ(S_OK, createInterfaceList(list.put(), 2));
    EXPECT_EQ(0u, list->GetCount());
    Holder<IUnknown> item;
    EXPECT_EQ(E_UNEXPECTED, list->GetItem(0, item.put()));
    Holder<IInterfaceList> other;
    ASSERT_EQ(S_OK, createInterfaceList(other.put(), 0));
    ASSERT_EQ(S_OK, list->Add(other.get()));
    // A null entry is accepted and uses up a slot. Reading it back gives E_FAIL, unlike the
    // E_UNEXPECTED for an index at or beyond the count.
    ASSERT_EQ(S_OK, list->Add(nullptr));
    EXPECT_EQ(E_UNEXPECTED, list->Add(other.get())) << "full";
    EXPECT_EQ(2u, list->GetCount());
    EXPECT_EQ(S_OK, list->GetItem(0, item.put()));
    EXPECT_EQ(static_cast<IUnknown*>(other.get()), item.get());
    item.reset();
    EXPECT_EQ(E_FAIL, list->GetItem(1, item.put()));
    EXPECT_EQ(E_POINTER, list->GetItem(0, nullptr));
    EXPECT_EQ(E_UNEXPECTED, list->GetItem(2, item.put()));
}

TEST_F(ResidencyManagerTest, ConcurrentWorkersStayWithinTheBudget)
{
    ASSERT_EQ(S_OK, build({10, 10, 10, 10, 10, 10, 10, 10}, 27)); // budget 35: three fit
    std::atomic<int> loaded{0};
    std::atomic<int> maxLoaded{0};
    std::atomic<int> failures{0};
    for (auto& item : items)
        item->loadedCounter = &loaded;
    // Each worker pins one item at a time. Two others can hold at most 20 of the 35, so there is
    // room for a third and no worker can wait for ever.
    auto work = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t index = random() % 8;
            Holder<IResidentItem> item;
            if (FAILED(manager->Acquire(index, item.put())) || (!item->IsLoaded() && FAILED(item->Load()))) {
                ++failures;
                continue;
            }
            int seen = loaded.load();
            int previous = maxLoaded.load();
            // A failed exchange reloads the previous value, so the loop ends as soon as another
            // thread has stored a maximum at least as high.
            while (seen > previous && !maxLoaded.compare_exchange_weak(previous, seen)) {
            }
            // The pin is still held here, so an item found unloaded was evicted while in use.
            if (!item->IsLoaded())
                ++failures;
            if (FAILED(manager->ReleaseItem(index)))
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; ++t)
        threads.emplace_back(work, t + 1);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_LE(maxLoaded.load(), 3);
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(0u, manager->GetPinCount(i));
}

} // namespace
