#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/count_ahead_array.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/interface_array.h"
#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/containers/paged_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace vm {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();


// Counts live instances and records destruction order, for containers that
// construct and destroy their elements.
struct Tracked {
    static inline int live = 0;
    static inline int nextId = 0;
    static inline std::vector<int> destroyed;
    static void resetLog()
    {
        live = 0;
        nextId = 0;
        destroyed.clear();
    }

    Tracked() noexcept : id(nextId++) { ++live; }
    ~Tracked()
    {
        --live;
        destroyed.push_back(id);
    }
    int id;
};

// ---------------------------------------------------------------------------
// A counted test object behind its own interface.

struct ITestItem : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0E2C47-9A31-4F6D-8C12-3E7A90D4B6F1");
    virtual int id() = 0;
};

class TestItem final : public ComObject<TestItem, ITestItem> {
public:
    static inline int live = 0;
    static inline std::vector<int> destroyed;

    TestItem() { ++live; }
    ~TestItem() override
    {
        --live;
        destroyed.push_back(id_);
    }
    HRESULT init(int id)
    {
        id_ = id;
        return S_OK;
    }
    int id() override { return id_; }
    std::int32_t refs() const { return referenceCount(); }

private:
    int id_ = -1;
};

using ItemHolder = Holder<ITestItem>;

ItemHolder makeItem(int id)
{
    ITestItem* item = nullptr;
    EXPECT_EQ(S_OK, (createObject<ITestItem, TestItem>(&item, id)));
    return ItemHolder::adopt(item);
}

std::int32_t refsOf(ITestItem* item) { return static_cast<TestItem*>(item)->refs(); }

// The ids of the elements in order, -1 for a null slot.
template <class Array>
std::vector<int> idsOf(const Array& array)
{
    std::vector<int> ids;
    for (std::uint64_t i = 0; i < array.size(); ++i)
        ids.push_back(array[i] ? array[i]->id() : -1);
    return ids;
}

class CountedObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestItem::live = 0;
        TestItem::destroyed.clear();
    }
    // Every test's arrays and holders are gone by now: anything still alive
    // was leaked by a container.
    void TearDown() override { EXPECT_EQ(0, TestItem::live); }
};

// ---------------------------------------------------------------------------
// CountedBuffer

template <class T>
void expectCountBound(std::uint64_t firstRejected)
{
    SCOPED_TRACE(sizeof(T));
    CountedBuffer<T> buffer;
    ASSERT_EQ(S_OK, buffer.reallocate(3));
    T* const before = buffer.data();

    EXPECT_EQ(E_INVALIDARG, buffer.reallocate(firstRejected));
    EXPECT_EQ(before, buffer.data());
    EXPECT_EQ(3u, buffer.size());
    EXPECT_EQ(E_INVALIDARG, buffer.reallocate(kU64Max));
    EXPECT_EQ(before, buffer.data());

    // Just inside the bound the count is accepted but cannot be allocated.
    EXPECT_EQ(E_OUTOFMEMORY, buffer.reallocate(firstRejected - 1));
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(nullptr, buffer.data());
}

TEST(CountedBufferTest, ReallocateRejectsCountsWhoseByteSizeExceedsSigned64Bits)
{
    expectCountBound<std::uint8_t>(std::uint64_t(1) << 63);
    expectCountBound<std::uint32_t>(std::uint64_t(1) << 61);
    expectCountBound<std::uint64_t>(std::uint64_t(1) << 60);
}

TEST(CountedBufferTest, UncheckedReallocateOfHugeCountFailsAsOutOfMemory)
{
    for (const std::uint64_t n : {std::uint64_t(1) << 61, std::uint64_t(1) << 62, kU64Max}) {
        CountedBuffer<std::uint32_t> buffer;
        ASSERT_EQ(S_OK, buffer.reallocate(2));
        EXPECT_EQ(E_OUTOFMEMORY, buffer.reallocateUnchecked(n)) << n;
        EXPECT_EQ(0u, buffer.size());
        EXPECT_EQ(nullptr, buffer.data());
    }
}

TEST(CountedBufferTest, ReallocateReplacesStorageAndFailureLeavesItEmpty)
{
    CountedBuffer<std::uint16_t> buffer;
    ASSERT_EQ(S_OK, buffer.reallocate(4));
    EXPECT_EQ(4u, buffer.size());
    ASSERT_NE(nullptr, buffer.data());
    for (auto& v : buffer)
        v = 7; // the block is really 4 items long (ASan checks)

    EXPECT_EQ(S_OK, buffer.reallocate(0));
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(nullptr, buffer.data());

    ASSERT_EQ(S_OK, buffer.reallocate(5));
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, buffer.reallocate(6));
    }
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(nullptr, buffer.data());

}

TEST(CountedBufferTest, ReallocateFilledSetsEveryByte)
{
    CountedBuffer<std::uint32_t> neighbours;
    ASSERT_EQ(S_OK, neighbours.reallocateFilled(7, 0xFF));
    ASSERT_EQ(7u, neighbours.size());
    for (const std::uint32_t v : neighbours)
        EXPECT_EQ(0xFFFFFFFFu, v);

    EXPECT_EQ(E_INVALIDARG, neighbours.reallocateFilled(std::uint64_t(1) << 61, 0));
    EXPECT_EQ(7u, neighbours.size());
}

TEST(CountedBufferTest, AssignCopiesItemsIncludingFromItsOwnStorage)
{
    const std::uint32_t source[] = {10, 20, 30, 40};
    CountedBuffer<std::uint32_t> buffer;
    ASSERT_EQ(S_OK, buffer.assign(source, 4));
    EXPECT_EQ((std::vector<std::uint32_t>{10, 20, 30, 40}), std::vector<std::uint32_t>(buffer.begin(), buffer.end()));

    // The tail of its own contents: the source must survive the reallocation.
    ASSERT_EQ(S_OK, buffer.assign(buffer.data() + 1, 3));
    EXPECT_EQ((std::vector<std::uint32_t>{20, 30, 40}), std::vector<std::uint32_t>(buffer.begin(), buffer.end()));

    EXPECT_EQ(E_POINTER, buffer.assign(nullptr, 2));
    EXPECT_EQ(E_INVALIDARG, buffer.assign(source, std::uint64_t(1) << 61));
    EXPECT_EQ(3u, buffer.size());

    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, buffer.assign(source, 2));
    }
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(nullptr, buffer.data());
}

TEST(CountedBufferTest, MoveHandsOverStorageAndFreeEmpties)
{
    CountedBuffer<std::uint8_t> a;
    ASSERT_EQ(S_OK, a.reallocate(16));
    std::uint8_t* const block = a.data();

    CountedBuffer<std::uint8_t> b(std::move(a));
    EXPECT_EQ(nullptr, a.data());
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ(block, b.data());

    CountedBuffer<std::uint8_t> c;
    ASSERT_EQ(S_OK, c.reallocate(3));
    c = std::move(b); // c's own block must be freed (LeakSanitizer)
    EXPECT_EQ(block, c.data());
    EXPECT_EQ(16u, c.size());

    c.free();
    EXPECT_EQ(nullptr, c.data());
    EXPECT_EQ(0u, c.size());
    c.free();
}

// ---------------------------------------------------------------------------
// GrowableArray

enum class ArrayOp { Grow, Reserve, SetSize };

struct CapacityCase {
    const char* name;
    std::uint64_t startSize; // through setSize, so capacity max(startSize, 4)
    ArrayOp op;
    std::uint64_t arg;
    std::uint64_t capacity;
    std::uint64_t count;
};

TEST(GrowableArrayTest, CapacityRules)
{
    const CapacityCase cases[] = {
        {"grow empty", 0, ArrayOp::Grow, 0, 4, 0},
        {"grow 4", 4, ArrayOp::Grow, 0, 8, 4},
        {"grow 9", 9, ArrayOp::Grow, 0, 18, 9},
        {"reserve 9 from empty", 0, ArrayOp::Reserve, 9, 16, 0},
        {"reserve 9 from 4", 2, ArrayOp::Reserve, 9, 16, 2},
        {"reserve 5 from 4", 4, ArrayOp::Reserve, 5, 8, 4},
        {"reserve 10 from 9 doubles", 9, ArrayOp::Reserve, 10, 18, 9},
        {"reserve within capacity", 9, ArrayOp::Reserve, 9, 9, 9},
        {"reserve 3 from empty", 0, ArrayOp::Reserve, 3, 4, 0},
        {"reserve 0 from empty", 0, ArrayOp::Reserve, 0, 0, 0},
        {"setSize 2 from empty", 0, ArrayOp::SetSize, 2, 4, 2},
        {"setSize 9 from 4 is exact", 4, ArrayOp::SetSize, 9, 9, 9},
        {"setSize shrink keeps capacity", 9, ArrayOp::SetSize, 2, 9, 2},
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(c.name);
        UInt32Array array;
        if (c.startSize) {
            ASSERT_EQ(S_OK, array.setSize(c.startSize));
            for (std::uint64_t i = 0; i < c.startSize; ++i)
                array[i] = static_cast<std::uint32_t>(100 + i);
        }
        HRESULT hr = E_FAIL;
        switch (c.op) {
        case ArrayOp::Grow: hr = array.grow(); break;
        case ArrayOp::Reserve: hr = array.reserve(c.arg); break;
        case ArrayOp::SetSize: hr = array.setSize(c.arg); break;
        }
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(c.capacity, array.capacity());
        EXPECT_EQ(c.count, array.size());
        const std::uint64_t kept = c.count < c.startSize ? c.count : c.startSize;
        for (std::uint64_t i = 0; i < kept; ++i)
            EXPECT_EQ(100 + i, array[i]) << i;
    }
}

TEST(GrowableArrayTest, PushKeepsOrderAcrossGrowthAndCopiesAliasedItems)
{
    UInt32Array array;
    std::vector<std::uint64_t> capacities;
    for (std::uint32_t i = 0; i < 9; ++i) {
        ASSERT_EQ(S_OK, array.push(i * 3));
        capacities.push_back(array.capacity());
    }
    EXPECT_EQ((std::vector<std::uint64_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}), capacities);
    for (std::uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(i * 3, array[i]);

    // An item read from the array itself while the push reallocates it.
    UInt32Array full;
    ASSERT_EQ(S_OK, full.setSize(4));
    full[0] = 41;
    ASSERT_EQ(S_OK, full.push(full[0]));
    EXPECT_EQ(41u, full[4]);
}

TEST(GrowableArrayTest, AppendReservesAndAcceptsItsOwnItems)
{
    const std::uint32_t source[] = {1, 2, 3, 4, 5, 6};
    UInt32Array array;
    ASSERT_EQ(S_OK, array.append(source, 6));
    EXPECT_EQ(8u, array.capacity());
    ASSERT_EQ(S_OK, array.append(source, 2));
    EXPECT_EQ(8u, array.capacity());

    ASSERT_EQ(S_OK, array.append(array.data() + 2, 6));
    EXPECT_EQ(16u, array.capacity());
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2}),
              std::vector<std::uint32_t>(array.begin(), array.end()));

    EXPECT_EQ(S_OK, array.append(nullptr, 0));
    EXPECT_EQ(E_POINTER, array.append(nullptr, 1));
    EXPECT_EQ(14u, array.size());
}

TEST(GrowableArrayTest, FailedGrowthLeavesTheArrayUnchanged)
{
    struct FailCase {
        const char* name;
        HRESULT (*op)(UInt32Array&);
        int failAfter;
    };
    static const std::uint32_t extra[5] = {};
    const FailCase cases[] = {
        {"grow", [](UInt32Array& a) { return a.grow(); }, 0},
        {"growZeroFilled", [](UInt32Array& a) { return a.growZeroFilled(); }, 0},
        {"reserve", [](UInt32Array& a) { return a.reserve(9); }, 0},
        {"setSize", [](UInt32Array& a) { return a.setSize(9); }, 0},
        {"push", [](UInt32Array& a) { return a.push(9); }, 0},
        {"append", [](UInt32Array& a) { return a.append(extra, 5); }, 0},
        {"reserve overflow", [](UInt32Array& a) { return a.reserve(kU64Max); }, -1},
        {"setSize overflow", [](UInt32Array& a) { return a.setSize(kU64Max); }, -1},
        {"append overflow", [](UInt32Array& a) { return a.append(extra, kU64Max); }, -1},
        {"append huge", [](UInt32Array& a) { return a.append(extra, kU64Max - 4); }, -1},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        UInt32Array array;
        for (std::uint32_t i = 0; i < 4; ++i)
            ASSERT_EQ(S_OK, array.push(i + 1));
        const std::uint32_t* const before = array.data();
        {
            testing::FailAllocations fail(c.failAfter);
            EXPECT_EQ(E_OUTOFMEMORY, c.op(array));
        }
        EXPECT_EQ(before, array.data());
        EXPECT_EQ(4u, array.size());
        EXPECT_EQ(4u, array.capacity());
        EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4}), std::vector<std::uint32_t>(array.begin(), array.end()));
    }
}

TEST(GrowableArrayTest, GrowZeroFilledClearsSlotsBeyondCount)
{
    GrowableArray<std::uint64_t> array;
    for (std::uint64_t i = 1; i <= 3; ++i)
        ASSERT_EQ(S_OK, array.push(i));
    ASSERT_EQ(S_OK, array.growZeroFilled());
    ASSERT_EQ(S_OK, array.growZeroFilled());
    ASSERT_EQ(16u, array.capacity());
    ASSERT_EQ(S_OK, array.setSize(16));
    for (std::uint64_t i = 0; i < 16; ++i)
        EXPECT_EQ(i < 3 ? i + 1 : 0u, array[i]) << i;
}

TEST(GrowableArrayTest, SwapArrayContentsMovesStorageAndFreesTargets)
{
    UInt32Array source;
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(S_OK, source.push(i));
    const std::uint32_t* const block = source.data();

    UInt32Array target;
    ASSERT_EQ(S_OK, target.setSize(3)); // must be freed, not leaked
    source.swapArrayContents(target);

    EXPECT_EQ(block, target.data());
    EXPECT_EQ(5u, target.size());
    EXPECT_EQ(8u, target.capacity());
    EXPECT_EQ(nullptr, source.data());
    EXPECT_EQ(0u, source.size());
    EXPECT_EQ(0u, source.capacity());

    UInt32Array moved(std::move(target));
    EXPECT_EQ(block, moved.data());
    EXPECT_EQ(nullptr, target.data());
    target.swapArrayContents(moved); // an empty source empties the target
    EXPECT_EQ(nullptr, moved.data());
    EXPECT_EQ(0u, moved.capacity());
}

// ---------------------------------------------------------------------------
// CountAheadArray and the fixed record arrays built on it

TEST(CountAheadArrayTest, AllocateValueInitialisesAndRemembersCount)
{
    std::uint32_t* numbers = CountAheadArray<std::uint32_t>::allocate(5);
    ASSERT_NE(nullptr, numbers);
    EXPECT_EQ(5u, CountAheadArray<std::uint32_t>::count(numbers));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0u, numbers[i]);
    CountAheadArray<std::uint32_t>::free(numbers);

    // Zero elements is still a block: null only ever means failure.
    char* none = CountAheadArray<char>::allocate(0);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, CountAheadArray<char>::count(none));
    CountAheadArray<char>::free(none);

    EXPECT_EQ(0u, CountAheadArray<char>::count(nullptr));
    CountAheadArray<char>::free(nullptr);
}

TEST(CountAheadArrayTest, ElementsKeepTheirAlignment)
{
    struct alignas(16) Wide {
        double a;
        double b;
    };
    struct Odd {
        char c[3];
    };
    Wide* wide = CountAheadArray<Wide>::allocate(3);
    Odd* odd = CountAheadArray<Odd>::allocate(3);
    ASSERT_NE(nullptr, wide);
    ASSERT_NE(nullptr, odd);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(wide) % alignof(Wide));
    EXPECT_EQ(3u, CountAheadArray<Wide>::count(wide));
    EXPECT_EQ(3u, CountAheadArray<Odd>::count(odd));
    wide[2].b = 1.0;
    odd[2].c[2] = 'x';
    CountAheadArray<Wide>::free(wide);
    CountAheadArray<Odd>::free(odd);
}

TEST(CountAheadArrayTest, OverflowAndMemoryFailureGiveNull)
{
    EXPECT_EQ(nullptr, CountAheadArray<std::uint64_t>::allocate(kU64Max));
    EXPECT_EQ(nullptr, CountAheadArray<std::uint64_t>::allocate(kU64Max / 8));
    EXPECT_EQ(nullptr, CountAheadArray<char>::allocate(kU64Max - 4));

    Tracked::resetLog();
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(nullptr, CountAheadArray<Tracked>::allocate(3));
    }
    EXPECT_EQ(0, Tracked::live);
}

TEST(CountAheadArrayTest, FreeDestroysLastElementFirst)
{
    Tracked::resetLog();
    Tracked* items = CountAheadArray<Tracked>::allocate(4);
    ASSERT_NE(nullptr, items);
    EXPECT_EQ(4, Tracked::live);
    EXPECT_EQ(0, items[0].id);
    EXPECT_EQ(3, items[3].id);
    CountAheadArray<Tracked>::free(items);
    EXPECT_EQ(0, Tracked::live);
    EXPECT_EQ((std::vector<int>{3, 2, 1, 0}), Tracked::destroyed);
}

TEST(BufferArrayTest, ResetBoundReplacementAndFailure)
{
    BufferArray buffers;
    ASSERT_EQ(S_OK, buffers.reset(2));
    ASSERT_EQ(2u, buffers.size());
    ASSERT_EQ(S_OK, buffers[1].reallocate(32)); // freed by the next reset (LeakSanitizer)
    const std::uint8_t* const block = buffers[1].data();

    EXPECT_EQ(E_INVALIDARG, buffers.reset(std::uint64_t(1) << 59));
    ASSERT_EQ(2u, buffers.size());
    EXPECT_EQ(block, buffers[1].data());

    ASSERT_EQ(S_OK, buffers.reset(3));
    ASSERT_EQ(3u, buffers.size());
    for (const auto& buffer : buffers) {
        EXPECT_EQ(0u, buffer.size());
        EXPECT_EQ(nullptr, buffer.data());
    }

    ASSERT_EQ(S_OK, buffers[0].reallocate(8));
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, buffers.reset(4));
    }
    EXPECT_EQ(0u, buffers.size());
    EXPECT_EQ(nullptr, buffers.data());

    EXPECT_EQ(E_OUTOFMEMORY, buffers.reset((std::uint64_t(1) << 59) - 1));
    EXPECT_EQ(0u, buffers.size());
}

TEST(GrowableArrayArrayTest, ResetGivesEmptyArraysWithinTheBound)
{
    constexpr std::uint64_t kLargest = (std::uint64_t(1) << 63) / 24; // floor((2^63 - 1) / 24)
    GrowableArrayArray<std::uint32_t> arrays;
    EXPECT_EQ(E_INVALIDARG, arrays.reset(kLargest + 1));
    EXPECT_EQ(E_OUTOFMEMORY, arrays.reset(kLargest));
    EXPECT_EQ(0u, arrays.size());

    ASSERT_EQ(S_OK, arrays.reset(3));
    ASSERT_EQ(3u, arrays.size());
    for (auto& array : arrays) {
        EXPECT_EQ(0u, array.size());
        EXPECT_EQ(0u, array.capacity());
        EXPECT_EQ(nullptr, array.data());
    }
    ASSERT_EQ(S_OK, arrays[2].push(5)); // the element arrays are freed with the block

    GrowableArrayArray<std::uint32_t> moved(std::move(arrays));
    EXPECT_EQ(0u, arrays.size());
    EXPECT_EQ(5u, moved[2][0]);
}

// ---------------------------------------------------------------------------
// InterfaceArray

using ItemArray = InterfaceArray<ITestItem>;

// Fills an array with items 0..n-1, each held by the array alone.
void fill(ItemArray& array, int n)
{
    for (int i = 0; i < n; ++i) {
        ItemHolder item = makeItem(i);
        ASSERT_EQ(S_OK, array.push(item));
    }
}

using InterfaceArrayTest = CountedObjectsTest;

TEST_F(InterfaceArrayTest, PushMovesTheReferenceAndGrowsFromFourToEight)
{
    ItemArray array;
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 5; ++i) {
        ItemHolder item = makeItem(i);
        ASSERT_EQ(S_OK, array.push(item));
        EXPECT_FALSE(item);
        capacities.push_back(array.capacity());
    }
    EXPECT_EQ((std::vector<std::uint64_t>{4, 4, 4, 4, 8}), capacities);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), idsOf(array));
    for (ITestItem* item : array)
        EXPECT_EQ(1, refsOf(item));
    for (std::uint64_t i = 5; i < 8; ++i)
        EXPECT_EQ(nullptr, array.data()[i]);
    EXPECT_EQ(5, TestItem::live);
}

TEST_F(InterfaceArrayTest, FailedPushReleasesTheHolderAndLeavesTheArray)
{
    ItemArray array;
    fill(array, 4);
    ITestItem* const* const before = array.data();

    ItemHolder item = makeItem(99);
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, array.push(item));
    }
    EXPECT_FALSE(item);
    EXPECT_EQ(4, TestItem::live); // the holder had the only reference
    EXPECT_EQ(before, array.data());
    EXPECT_EQ(4u, array.size());
    EXPECT_EQ(4u, array.capacity());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), idsOf(array));
    for (ITestItem* element : array)
        EXPECT_EQ(1, refsOf(element));

    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, array.grow());
    }
    EXPECT_EQ(before, array.data());
    EXPECT_EQ(4u, array.capacity());
}

TEST_F(InterfaceArrayTest, RemoveFirstTakesTheFirstOccurrenceAndMovesTheLastIntoIt)
{
    ItemArray array;
    ItemHolder a = makeItem(0);
    ASSERT_EQ(S_OK, array.push(ItemHolder(a.get())));
    ASSERT_EQ(S_OK, array.push(makeItem(1)));
    ASSERT_EQ(S_OK, array.push(ItemHolder(a.get())));
    ASSERT_EQ(S_OK, array.push(makeItem(2)));
    ASSERT_EQ(S_OK, array.push(makeItem(3)));
    ASSERT_EQ(3, refsOf(a.get()));

    ItemHolder query(a.get());
    EXPECT_TRUE(array.removeFirst(query));
    EXPECT_FALSE(query);
    EXPECT_EQ((std::vector<int>{3, 1, 0, 2}), idsOf(array));
    EXPECT_EQ(nullptr, array.data()[4]);
    EXPECT_EQ(2, refsOf(a.get()));

    ItemHolder absent = makeItem(7);
    EXPECT_FALSE(array.removeFirst(absent));
    EXPECT_FALSE(absent);
    EXPECT_EQ((std::vector<int>{3, 1, 0, 2}), idsOf(array));
    EXPECT_EQ(TestItem::destroyed, (std::vector<int>{7}));
}

TEST_F(InterfaceArrayTest, RemoveAtKeepsOrderAndReleasesTheElement)
{
    ItemArray array;
    fill(array, 4);
    ASSERT_EQ(S_OK, array.removeAt(1));
    EXPECT_EQ((std::vector<int>{0, 2, 3}), idsOf(array));
    EXPECT_EQ((std::vector<int>{1}), TestItem::destroyed);
    EXPECT_EQ(nullptr, array.data()[3]);

    ASSERT_EQ(S_OK, array.removeAt(2));
    EXPECT_EQ((std::vector<int>{0, 2}), idsOf(array));

    EXPECT_EQ(E_INVALIDARG, array.removeAt(2));
    EXPECT_EQ(E_INVALIDARG, array.removeAt(kU64Max));
    EXPECT_EQ(2u, array.size());
}

TEST_F(InterfaceArrayTest, ReserveGrowsWithNullSlotsAndShrinkingKeepsReferencesUntilOverwritten)
{
    ItemArray array;
    ASSERT_EQ(S_OK, array.reserve(2));
    EXPECT_EQ(4u, array.capacity());
    EXPECT_EQ((std::vector<int>{-1, -1}), idsOf(array));

    ASSERT_EQ(S_OK, array.set(0, makeItem(0).get()));
    ASSERT_EQ(S_OK, array.set(1, makeItem(1).get()));
    ASSERT_EQ(S_OK, array.reserve(10));
    EXPECT_EQ(10u, array.capacity());
    EXPECT_EQ((std::vector<int>{0, 1, -1, -1, -1, -1, -1, -1, -1, -1}), idsOf(array));
    EXPECT_EQ(1, refsOf(array[0]));
    EXPECT_EQ(1, refsOf(array[1]));

    // Shrinking only lowers the count: item 1 stays held by its slot...
    ASSERT_EQ(S_OK, array.reserve(1));
    EXPECT_EQ(10u, array.capacity());
    EXPECT_EQ(2, TestItem::live);
    // ...until a push overwrites it.
    ASSERT_EQ(S_OK, array.push(makeItem(2)));
    EXPECT_EQ((std::vector<int>{0, 2}), idsOf(array));
    EXPECT_EQ((std::vector<int>{1}), TestItem::destroyed);

    // Growing again within capacity must not bring a dropped pointer back.
    ASSERT_EQ(S_OK, array.reserve(1));
    ASSERT_EQ(S_OK, array.reserve(3));
    EXPECT_EQ((std::vector<int>{0, -1, -1}), idsOf(array));
    EXPECT_EQ((std::vector<int>{1, 2}), TestItem::destroyed);

    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, array.reserve(11));
    }
    EXPECT_EQ(3u, array.size());
    EXPECT_EQ(10u, array.capacity());
}

TEST_F(InterfaceArrayTest, ResetReleasesLastFirstAndChecksItsBound)
{
    ItemArray array;
    fill(array, 4);
    EXPECT_EQ(E_INVALIDARG, array.reset(std::uint64_t(1) << 60));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), idsOf(array));

    ASSERT_EQ(S_OK, array.reset(3));
    EXPECT_EQ((std::vector<int>{3, 2, 1, 0}), TestItem::destroyed);
    EXPECT_EQ(3u, array.size());
    EXPECT_EQ(3u, array.capacity());
    EXPECT_EQ((std::vector<int>{-1, -1, -1}), idsOf(array));

    ASSERT_EQ(S_OK, array.set(2, makeItem(4).get()));
    EXPECT_EQ(E_OUTOFMEMORY, array.reset((std::uint64_t(1) << 60) - 1));
    EXPECT_EQ(0u, array.size());
    EXPECT_EQ(0u, array.capacity());
    EXPECT_EQ(nullptr, array.data());
    EXPECT_EQ(0, TestItem::live);

    ASSERT_EQ(S_OK, array.reset(2));
    ASSERT_EQ(S_OK, array.set(0, makeItem(5).get()));
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, array.reset(2));
    }
    EXPECT_EQ(0u, array.size());
    EXPECT_EQ(0, TestItem::live);

    EXPECT_EQ(E_OUTOFMEMORY, array.reallocUnchecked(kU64Max));
    EXPECT_EQ(0u, array.size());
    ASSERT_EQ(S_OK, array.reset(0));
    EXPECT_EQ(nullptr, array.data());
}

TEST_F(InterfaceArrayTest, ClearAndDestructionReleaseLastFirst)
{
    {
        ItemArray array;
        fill(array, 4);
        array.clear();
        EXPECT_EQ((std::vector<int>{3, 2, 1, 0}), TestItem::destroyed);
        EXPECT_EQ(0u, array.size());
        EXPECT_EQ(0u, array.capacity());
        EXPECT_EQ(nullptr, array.data());
        array.clear();
    }
    TestItem::destroyed.clear();
    {
        ItemArray array;
        fill(array, 3);
        ItemArray moved(std::move(array));
        EXPECT_EQ(0u, array.size());
        EXPECT_EQ(3u, moved.size());
    }
    EXPECT_EQ((std::vector<int>{2, 1, 0}), TestItem::destroyed);
}

TEST_F(InterfaceArrayTest, SetTakesANewReferenceAndReleasesTheOld)
{
    ItemArray array;
    ASSERT_EQ(S_OK, array.reset(1));
    ItemHolder a = makeItem(0);
    ItemHolder b = makeItem(1);

    ASSERT_EQ(S_OK, array.set(0, a.get()));
    EXPECT_EQ(2, refsOf(a.get()));
    ASSERT_EQ(S_OK, array.set(0, a.get())); // the same value must survive
    EXPECT_EQ(2, refsOf(a.get()));
    ASSERT_EQ(S_OK, array.set(0, b.get()));
    EXPECT_EQ(1, refsOf(a.get()));
    EXPECT_EQ(2, refsOf(b.get()));
    EXPECT_EQ(b.get(), array.get(0));
    ASSERT_EQ(S_OK, array.set(0, nullptr));
    EXPECT_EQ(1, refsOf(b.get()));

    EXPECT_EQ(E_INVALIDARG, array.set(1, a.get()));
    EXPECT_EQ(1, refsOf(a.get()));
}

// ---------------------------------------------------------------------------
// InterfacePairArray

using InterfacePairArrayTest = CountedObjectsTest;

TEST_F(InterfacePairArrayTest, PushGrowClearAndFailure)
{
    InterfacePairArray<ITestItem> pairs;
    for (int i = 0; i < 5; ++i) {
        ItemHolder item = makeItem(i);
        ASSERT_EQ(S_OK, pairs.push(item, 1000u + i));
        EXPECT_FALSE(item);
    }
    EXPECT_EQ(8u, pairs.capacity());
    ASSERT_EQ(5u, pairs.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, pairs.object(i)->id());
        EXPECT_EQ(1000u + i, pairs[i].value);
        EXPECT_EQ(1, refsOf(pairs.object(i)));
    }

    for (int i = 5; i < 8; ++i)
        ASSERT_EQ(S_OK, pairs.push(makeItem(i), 0));
    ItemHolder extra = makeItem(8);
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, pairs.push(extra, 1));
    }
    EXPECT_FALSE(extra);
    EXPECT_EQ((std::vector<int>{8}), TestItem::destroyed);
    EXPECT_EQ(8u, pairs.size());
    EXPECT_EQ(8u, pairs.capacity());
    EXPECT_EQ(1004u, pairs.value(4));

    TestItem::destroyed.clear();
    pairs.clear();
    EXPECT_EQ((std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}), TestItem::destroyed);
    EXPECT_EQ(0u, pairs.size());
    EXPECT_EQ(0u, pairs.capacity());
}

// ---------------------------------------------------------------------------
// PagedArena

struct ArenaRequest {
    std::uint64_t size;
    std::uint64_t start; // offset of the block in the arena
};

struct ArenaCase {
    const char* name;
    std::vector<ArenaRequest> requests;
    std::uint64_t pages;
};

TEST(PagedArenaTest, PlacementRules)
{
    const ArenaCase cases[] = {
        {"ends on the page end: next page", {{1000, 0}, {24, 1024}}, 2},
        {"ends one short: same page", {{1000, 0}, {23, 1000}}, 1},
        {"then one byte more", {{1000, 0}, {23, 1000}, {1, 1024}}, 2},
        {"a whole page, twice", {{1024, 0}, {1024, 1024}}, 2},
        {"a whole page, then a byte", {{1024, 0}, {1, 1024}}, 2},
        {"small blocks back to back", {{1, 0}, {8, 1}, {16, 9}, {1000, 1024}}, 2},
    };
    for (const ArenaCase& c : cases) {
        SCOPED_TRACE(c.name);
        PagedArena arena;
        std::map<std::uint64_t, std::uint8_t*> pageBase;
        for (const ArenaRequest& r : c.requests) {
            void* block = nullptr;
            ASSERT_EQ(S_OK, arena.allocate(r.size, &block));
            ASSERT_NE(nullptr, block);
            EXPECT_EQ(r.start + r.size, arena.used());
            std::memset(block, 0xA5, r.size); // the whole block is inside its page (ASan)

            // Blocks of one page sit at their offsets from a common base.
            std::uint8_t* const base = static_cast<std::uint8_t*>(block) - r.start % 1024;
            const auto known = pageBase.emplace(r.start / 1024, base).first;
            EXPECT_EQ(known->second, base) << "request of " << r.size;
        }
        EXPECT_EQ(c.pages, arena.pageCount());
        EXPECT_EQ(c.pages * 1024, arena.capacity());
    }
}

TEST(PagedArenaTest, RewoundArenaReusesItsPagesByTheSameRule)
{
    PagedArena arena;
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(S_OK, arena.allocate(1000, &first));
    ASSERT_EQ(S_OK, arena.allocate(1000, &second));
    ASSERT_EQ(2u, arena.pageCount());

    arena.rewind();
    void* block = nullptr;
    ASSERT_EQ(S_OK, arena.allocate(1000, &block));
    EXPECT_EQ(first, block);
    // Ends on the end of page 0 while page 1 exists: moves into page 1.
    ASSERT_EQ(S_OK, arena.allocate(24, &block));
    EXPECT_EQ(second, block);
    EXPECT_EQ(1048u, arena.used());
    EXPECT_EQ(2u, arena.pageCount());
}

TEST(PagedArenaTest, RefusedRequestsAndFailedPagesLeaveTheArenaUnchanged)
{
    PagedArena arena;
    void* block = nullptr;
    ASSERT_EQ(S_OK, arena.allocate(1000, &block));
    void* const first = block;

    for (const std::uint64_t n : {std::uint64_t(0), std::uint64_t(1025), kU64Max}) {
        block = first;
        EXPECT_EQ(E_UNEXPECTED, arena.allocate(n, &block)) << n;
        EXPECT_EQ(nullptr, block);
    }
    EXPECT_EQ(E_POINTER, arena.allocate(8, nullptr));

    // The page table and the page itself are separate allocations.
    for (const int failAfter : {0, 1}) {
        testing::FailAllocations fail(failAfter);
        EXPECT_EQ(E_OUTOFMEMORY, arena.allocate(24, &block)) << failAfter;
    }
    EXPECT_EQ(1000u, arena.used());
    EXPECT_EQ(1u, arena.pageCount());

    ASSERT_EQ(S_OK, arena.allocate(24, &block));
    EXPECT_EQ(1048u, arena.used());

    PagedArena moved(std::move(arena));
    EXPECT_EQ(0u, arena.used());
    EXPECT_EQ(0u, arena.pageCount());
    EXPECT_EQ(1048u, moved.used());
    moved.free();
    EXPECT_EQ(0u, moved.capacity());
}

// ---------------------------------------------------------------------------
// ChunkedArray

TEST(ChunkedArrayTest, NextSlotAfterAFullChunkAddsOneAndItemsStayPut)
{
    ChunkedArray<std::uint32_t, 1024> array;
    std::uint32_t* slot = nullptr;
    for (std::uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(S_OK, array.takeNextSlot(&slot));
        *slot = i;
    }
    EXPECT_EQ(1u, array.chunkCount());
    std::uint32_t* const last = &array[1023];
    EXPECT_EQ(slot, last);

    ASSERT_EQ(S_OK, array.takeNextSlot(&slot));
    EXPECT_EQ(2u, array.chunkCount());
    EXPECT_EQ(2048u, array.capacity());
    EXPECT_EQ(1025u, array.handedOut());
    EXPECT_EQ(&array[1024], slot);
    EXPECT_EQ(last, &array[1023]);
    EXPECT_EQ(1023u, array[1023]);
}

TEST(ChunkedArrayTest, ConstructedChunksDestroyTheirItemsOnFree)
{
    Tracked::resetLog();
    {
        ChunkedArray<Tracked, 4> array;
        ASSERT_EQ(S_OK, array.addChunk());
        ASSERT_EQ(S_OK, array.addChunk());
        EXPECT_EQ(8, Tracked::live);
        array.free();
        EXPECT_EQ(0, Tracked::live);
        EXPECT_EQ((std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}), Tracked::destroyed);
        EXPECT_EQ(0u, array.capacity());
    }
    EXPECT_EQ(8u, Tracked::destroyed.size()); // nothing destroyed twice
}

TEST(ChunkedArrayTest, FailedAddChunkLeavesTheArrayUnchanged)
{
    // 0 fails the table, 1 the chunk after the table succeeded.
    for (const int failAfter : {0, 1}) {
        SCOPED_TRACE(failAfter);
        Tracked::resetLog();
        ChunkedArray<Tracked, 4> array;
        Tracked* slot = nullptr;
        ASSERT_EQ(S_OK, array.takeNextSlot(&slot));
        {
            testing::FailAllocations fail(failAfter);
            EXPECT_EQ(E_OUTOFMEMORY, array.addChunk());
        }
        EXPECT_EQ(1u, array.chunkCount());
        EXPECT_EQ(4u, array.capacity());
        EXPECT_EQ(1u, array.handedOut());
        EXPECT_EQ(slot, &array[0]);
        EXPECT_EQ(4, Tracked::live);
    }
}

} // namespace
} // namespace vm
