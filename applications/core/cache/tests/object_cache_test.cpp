#include "applications/core/cache/object_cache.h"

#include "applications/core/base/memory.h"
#include "platform/tick.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

std::uint32_t gNow = 0;
std::uint32_t fakeTick() { return gNow; }

class TestValue final : public ComObject<TestValue, IObjectCacheValue> {
public:
    HRESULT init(int id, int generation, std::uint32_t size)
    {
        id_ = id;
        generation_ = generation;
        size_ = size;
        ++alive;
        return S_OK;
    }
    ~TestValue() override { --alive; }
    std::uint32_t GetSize() override { return size_; }
    bool IsFor(IObjectCacheKey* key) override;
    int generation() const { return generation_; }

    static inline int alive = 0;

private:
    int id_ = 0;
    int generation_ = 0;
    std::uint32_t size_ = 0;
};

// Equivalent keys share kind and id; a value is current while its
// generation matches the key's.
class TestKey final : public ComObject<TestKey, IObjectCacheKey> {
public:
    HRESULT init(std::uintptr_t kind, int id, std::uint32_t size)
    {
        kind_ = kind;
        id_ = id;
        size_ = size;
        return S_OK;
    }
    std::uintptr_t GetKind() override { return kind_; }
    bool IsCurrent(IObjectCacheValue* value) override
    {
        return static_cast<TestValue*>(value)->generation() == generation;
    }
    HRESULT CreateValue(IObjectCacheValue** out) override
    {
        ++created;
        if (FAILED(failWith))
            return failWith;
        return createObject<IObjectCacheValue, TestValue>(out, id_, generation, size_);
    }
    int id() const { return id_; }

    int generation = 0;
    int created = 0;
    HRESULT failWith = S_OK;

private:
    std::uintptr_t kind_ = 0;
    int id_ = 0;
    std::uint32_t size_ = 0;
};

// The id lives in the value; the test keeps kinds apart by GetKind alone.
bool TestValue::IsFor(IObjectCacheKey* key) { return static_cast<TestKey*>(key)->id() == id_; }

Holder<TestKey> makeKey(int id, std::uint32_t size = 100, std::uintptr_t kind = 1)
{
    Holder<TestKey> key;
    EXPECT_EQ((createObject<TestKey, TestKey>(key.put(), kind, id, size)), S_OK);
    return key;
}

class ObjectCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gNow = 0xFFFFF000u; // close to the wrap, which must not matter
        previous_ = setTickFunction(fakeTick);
        ASSERT_EQ(createObjectCache(cache.put()), S_OK);
    }
    void TearDown() override
    {
        cache.reset();
        setTickFunction(previous_);
        EXPECT_EQ(TestValue::alive, 0);
    }

    Holder<IObjectCacheValue> get(TestKey* key)
    {
        Holder<IObjectCacheValue> value;
        EXPECT_EQ(cache->Get(key, value.put()), S_OK);
        return value;
    }

    Holder<IObjectCache> cache;

private:
    TickFunction previous_ = nullptr;
};

TEST_F(ObjectCacheTest, EquivalentKeysShareOneValueUntilItIsStale)
{
    auto first = makeKey(7);
    auto second = makeKey(7);
    auto otherKind = makeKey(7, 100, 2);
    auto value = get(first.get());
    EXPECT_EQ(get(second.get()).get(), value.get());
    EXPECT_EQ(first->created + second->created, 1);

    // Same id, other kind: never equivalent.
    EXPECT_NE(get(otherKind.get()).get(), value.get());
    EXPECT_EQ(otherKind->created, 1);

    // Stale: replaced by a new value, and Contains still says yes before.
    second->generation = 1;
    EXPECT_TRUE(cache->Contains(second.get()));
    auto fresh = get(second.get());
    EXPECT_NE(fresh.get(), value.get());
    EXPECT_EQ(second->created, 1);
    EXPECT_EQ(get(second.get()).get(), fresh.get());
    value.reset();
    EXPECT_EQ(TestValue::alive, 2); // the stale one was released

    EXPECT_FALSE(cache->Contains(makeKey(8).get()));
    EXPECT_FALSE(cache->Contains(nullptr));

    ASSERT_EQ(cache->Clear(), S_OK);
    EXPECT_FALSE(cache->Contains(second.get()));
    get(second.get());
    EXPECT_EQ(second->created, 2);
}

TEST_F(ObjectCacheTest, RecentlyUsedValuesOutliveTheBudgetForTenSeconds)
{
    struct Case {
        std::uint32_t count;     // entries added one millisecond apart
        std::uint32_t size;      // each
        std::uint32_t survivors; // after a later insertion, 10 s on
    };
    const Case cases[] = {
        // 67 entries at the end: the three oldest go.
        {65, 100, 62},
        // One value over the size limit alone: it goes.
        {1, kObjectCacheMaxBytes + 1, 0},
        // Four thirds of the limit: the oldest third goes, the rest fit.
        {3, kObjectCacheMaxBytes / 3, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(cache->Clear(), S_OK);
        std::vector<Holder<TestKey>> keys;
        const std::uint32_t start = gNow;
        for (std::uint32_t i = 0; i < c.count; ++i) {
            keys.push_back(makeKey(int(i), c.size));
            get(keys.back().get());
            ++gNow;
        }
        // Everything is still protected: nothing was trimmed.
        for (auto& key : keys)
            EXPECT_TRUE(cache->Contains(key.get()));

        // The first key turns 10 s old one millisecond before the next
        // insertion: only entries at least that old are trimmed.
        gNow = start + kObjectCacheProtectionMs - 1;
        auto late = makeKey(1000, c.size);
        get(late.get());
        EXPECT_TRUE(cache->Contains(keys[0].get())) << c.count;
        gNow = start + kObjectCacheProtectionMs + c.count;
        auto later = makeKey(1001, 1);
        get(later.get());
        std::uint32_t left = 0;
        for (auto& key : keys)
            left += cache->Contains(key.get()) ? 1 : 0;
        EXPECT_EQ(left, c.survivors) << c.count;
        EXPECT_TRUE(cache->Contains(later.get()));
    }
}

TEST_F(ObjectCacheTest, FailuresLeaveTheCacheConsistent)
{
    auto key = makeKey(1);
    key->failWith = E_ABORT;
    IObjectCacheValue* value = nullptr;
    EXPECT_EQ(cache->Get(key.get(), &value), E_ABORT);
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(cache->Contains(key.get()));
    EXPECT_EQ(cache->Get(nullptr, &value), E_INVALIDARG);
    EXPECT_EQ(cache->Get(key.get(), nullptr), E_POINTER);

    key->failWith = S_OK;
    {
        testing::FailAllocations fail(0, true);
        EXPECT_EQ(cache->Get(key.get(), &value), E_OUTOFMEMORY);
    }
    EXPECT_FALSE(cache->Contains(key.get()));
    EXPECT_EQ(TestValue::alive, 0);
    get(key.get());
    EXPECT_TRUE(cache->Contains(key.get()));
}

} // namespace
} // namespace vm
