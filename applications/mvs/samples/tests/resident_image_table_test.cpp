#include "applications/mvs/samples/resident_image_table.h"

#include "platform/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vm {
namespace {

class Loaded final : public ComObject<Loaded, IUnknown> {
public:
    explicit Loaded(std::uint32_t k) : key(k) {}
    std::uint32_t key;
};

// Counts its loads; fails while `failing` is set; the first load of a key may
// be held until `gate` is set, so a second user arrives meanwhile.
class CountingLoader final : public ComObject<CountingLoader, IResidentImageLoader> {
public:
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        calls.fetch_add(1);
        entered.set();
        if (hold)
            gate.wait(kInfiniteWait);
        if (failing)
            return E_ACCESSDENIED;
        *out = new Loaded(key);
        (*out)->AddRef();
        return S_OK;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> failing{false};
    bool hold = false;
    Event entered{true};
    Event gate{true};
};

struct Table {
    Holder<CountingLoader> loader;
    Holder<IResidentImageTable> table;

    explicit Table(std::uint32_t limit)
    {
        loader.retain(new CountingLoader());
        EXPECT_EQ(S_OK, createResidentImageTable(table.put(), limit, loader.get()));
    }

    void touch(std::uint32_t key)
    {
        table->lockTable();
        EXPECT_EQ(S_OK, table->touchImage(key));
        table->unlockTable();
    }
};

TEST(ResidentImageTable, ConcurrentLoadsOfOneKeyRunTheLoaderOnce)
{
    Table t(50);
    t.touch(7);
    t.loader->hold = true;
    HRESULT second = E_FAIL;
    std::thread first([&] { EXPECT_EQ(S_OK, t.table->loadImage(7)); });
    t.loader->entered.wait(kInfiniteWait);
    std::thread other([&] { second = t.table->loadImage(7); });
    Holder<IUnknown> object;
    std::thread waiter([&] { EXPECT_EQ(S_OK, t.table->waitLoadedImage(7, object.put())); });
    // The load stays held until the second loader and the waiter have found
    // the image not loaded and gone on to the slot's lock and event: the
    // second loader then meets the loaded image under the lock, whatever
    // the timing.
    ResidentImageEntry* entry = t.table->findImageEntry(7);
    EXPECT_NE(nullptr, entry);
    while (entry && loadOnceSlotArrivals(entry->slot) < 3)
        std::this_thread::yield();
    EXPECT_EQ(1, t.loader->calls.load());
    t.loader->gate.set();
    first.join();
    other.join();
    waiter.join();
    EXPECT_EQ(S_OK, second);
    EXPECT_EQ(1, t.loader->calls.load());
    ASSERT_NE(nullptr, object.get());
    EXPECT_EQ(7u, static_cast<Loaded*>(object.get())->key);
    EXPECT_EQ(1, t.table->isImageLoaded(7));
}

TEST(ResidentImageTable, FailedLoadWakesWaitersAndMayBeRetried)
{
    Table t(50);
    t.touch(3);
    t.loader->failing = true;
    EXPECT_EQ(E_ACCESSDENIED, t.table->loadImage(3));
    // The event is set after the failure: waiting returns at once.
    Holder<IUnknown> object;
    EXPECT_EQ(E_FAIL, t.table->waitLoadedImage(3, object.put()));
    EXPECT_EQ(0, t.table->isImageLoaded(3));
    t.loader->failing = false;
    EXPECT_EQ(S_OK, t.table->loadImage(3));
    EXPECT_EQ(S_OK, t.table->waitLoadedImage(3, object.put()));
    EXPECT_EQ(2, t.loader->calls.load());
    EXPECT_EQ(1, t.table->isEntryLoaded(t.table->findImageEntry(3)));
}

TEST(ResidentImageTable, EvictionKeepsEntriesInUseAndTakesTheOldestFirst)
{
    Table t(2);
    for (std::uint32_t key : {1u, 2u, 3u})
        t.touch(key);
    t.table->lockTable();
    t.table->evictUnused();
    t.table->unlockTable();
    EXPECT_EQ(3u, t.table->getEntryCount()) << "all three in use";

    t.touch(1); // 1 becomes the most recent
    t.table->lockTable();
    for (std::uint32_t key : {1u, 1u, 2u, 3u})
        EXPECT_EQ(S_OK, t.table->releaseImageUse(key));
    t.table->evictUnused();
    t.table->unlockTable();
    EXPECT_EQ(2u, t.table->getEntryCount());
    EXPECT_EQ(nullptr, t.table->findImageEntry(2));
    EXPECT_NE(nullptr, t.table->findImageEntry(1));
    EXPECT_NE(nullptr, t.table->findImageEntry(3));

    // The use count may drop without the table lock.
    t.touch(3);
    ResidentImageEntry* entry = t.table->findImageEntry(3);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(1u, entry->useCount.load());
    std::vector<std::thread> users;
    t.table->lockTable();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(S_OK, t.table->touchImage(3));
    t.table->unlockTable();
    for (int i = 0; i < 8; ++i)
        users.emplace_back([entry] { entry->useCount.fetch_sub(1); });
    for (std::thread& u : users)
        u.join();
    EXPECT_EQ(1u, entry->useCount.load());
}

// The leaf scheduler's view of the table: a use added through the entry
// keeps it from eviction until it is dropped again.
TEST(ResidentImageTable, AnswersTheLeafDataTableAndItsEntryUsesProtectEntries)
{
    Table t(0);
    Holder<ILeafDataTable> narrow;
    ASSERT_EQ(S_OK, t.table->QueryInterface(iidOf<ILeafDataTable>(), reinterpret_cast<void**>(narrow.put())));
    t.touch(5);
    ResidentImageEntry* entry = narrow->findImageEntry(5);
    ASSERT_NE(nullptr, entry);
    narrow->addEntryUse(entry);
    narrow->lockTable();
    EXPECT_EQ(S_OK, narrow->releaseImageUse(5));
    narrow->evictUnused();
    narrow->unlockTable();
    EXPECT_EQ(1u, t.table->getEntryCount()) << "still held by the added use";
    narrow->dropEntryUse(entry);
    narrow->lockTable();
    narrow->evictUnused();
    narrow->unlockTable();
    EXPECT_EQ(0u, t.table->getEntryCount());
}

TEST(ResidentImageTable, RepeatedTouchesShareOneEntryAndAbsentKeysAnswerCodes)
{
    Table t(50);
    t.touch(9);
    t.touch(9);
    EXPECT_EQ(1u, t.table->getEntryCount());
    EXPECT_EQ(2u, t.table->findImageEntry(9)->useCount.load());

    Holder<IUnknown> object;
    EXPECT_EQ(E_INVALIDARG, t.table->waitLoadedImage(5, object.put()));
    EXPECT_EQ(E_POINTER, t.table->waitLoadedImage(9, nullptr));
    EXPECT_EQ(E_INVALIDARG, t.table->loadImage(5));
    EXPECT_EQ(nullptr, t.table->findImageEntry(5));
    EXPECT_EQ(0, t.table->isImageLoaded(5));
    t.table->lockTable();
    EXPECT_EQ(E_FAIL, t.table->releaseImageUse(5));
    t.table->unlockTable();

    Table empty(4);
    empty.table->lockTable();
    EXPECT_EQ(E_FAIL, empty.table->releaseImageUse(1));
    empty.table->unlockTable();
    Holder<IResidentImageTable> none;
    EXPECT_EQ(E_INVALIDARG, createResidentImageTable(none.put(), 4, nullptr));
    EXPECT_EQ(E_POINTER, createResidentImageTable(nullptr, 4, t.loader.get()));

    // Many keys: the map grows and every key stays findable.
    Table many(1000);
    for (std::uint32_t key = 0; key < 300; ++key)
        many.touch(key * 7);
    for (std::uint32_t key = 0; key < 300; ++key)
        ASSERT_NE(nullptr, many.table->findImageEntry(key * 7)) << key;
}

} // namespace
} // namespace vm
