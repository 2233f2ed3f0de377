/*
 * Checks reference counting, interface lookup and object creation with small classes built on the
 * shared COM-style bases. Tests create objects through createObject, drive them by raw pointers,
 * Holder or the slot helpers, then compare the reference count and the number of live instances.
 * gLive is a global shared between tests, so a test that leaks a TwoFaced also upsets later ones
 * that expect 0.
 */
#include "applications/core/base/object_model.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

struct IFirst : IUnknown {
    static constexpr IID IID_ = makeGuid("11111111-2222-3333-4444-555555555555");
    virtual int first() = 0;
};

struct ISecond : IUnknown {
    static constexpr IID IID_ = makeGuid("66666666-7777-8888-9999-AAAAAAAAAAAA");
    virtual int second() = 0;
};

struct IUnanswered : IUnknown {
    static constexpr IID IID_ = makeGuid("DEADBEEF-0000-0000-0000-000000000001");
};

int gLive = 0;

// Two interfaces that each derive from IUnknown give this class two IUnknown subobjects, which the
// pointer and identity checks below rely on.
class TwoFaced final : public ComObject<TwoFaced, IFirst, ISecond> {
public:
    TwoFaced() { ++gLive; }
    ~TwoFaced() override { --gLive; }
    // createObject passes its trailing arguments here, so a test picks whether creation succeeds.
    HRESULT init(HRESULT result) { return result; }
    int first() override { return 1; }
    int second() override { return 2; }
    std::int32_t count() const { return referenceCount(); }
};

class Embedded final : public CountOnlyObject<Embedded, IFirst> {
public:
    int first() override { return 7; }
};

TEST(ObjectModelTest, GuidLiteralLayoutAndEquality)
{
    constexpr GUID g = makeGuid("D1A4B174-5122-4A21-ABF3-0D5B12119CE9");
    // The first three fields are read as numbers, while Data4 holds the last 16 hex digits as
    // bytes in text order: AB F3 0D 5B 12 11 9C E9.
    static_assert(g.Data1 == 0xD1A4B174u && g.Data2 == 0x5122 && g.Data3 == 0x4A21);
    EXPECT_EQ(g.Data4[0], 0xAB);
    EXPECT_EQ(g.Data4[7], 0xE9);
    GUID h = g;
    EXPECT_TRUE(g == h);
    h.Data4[7] ^= 1;
    EXPECT_FALSE(g == h);
    EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
    EXPECT_EQ(IID_IUnknown.Data4[7], 0x46);
}

TEST(ObjectModelTest, FactoryHandsOutOneReference)
{
    IFirst* object = nullptr;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ(S_OK, (createObject<IFirst, TwoFaced>(&object, S_OK)));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(1, gLive);
    EXPECT_EQ(1, static_cast<TwoFaced*>(object)->count());
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(0, gLive);
}

TEST(ObjectModelTest, FactoryFailuresLeaveNothingAlive)
{
    IFirst* object = reinterpret_cast<IFirst*>(0x1);
    EXPECT_EQ(E_POINTER, (createObject<IFirst, TwoFaced>(nullptr, S_OK)));
    EXPECT_EQ(0, gLive);
    // Here the object is constructed before init fails, so the factory has to destroy it again for
    // gLive to return to 0.
    EXPECT_EQ(E_INVALIDARG, (createObject<IFirst, TwoFaced>(&object, E_INVALIDARG)));
    EXPECT_EQ(0, gLive);
    EXPECT_EQ(reinterpret_cast<IFirst*>(0x1), object) << "out pointer untouched on failure";
}

TEST(ObjectModelTest, QueryInterfaceRules)
{
    Holder<IFirst> first;
    ASSERT_EQ(S_OK, (createObject<IFirst, TwoFaced>(first.put(), S_OK)));
    auto* impl = static_cast<TwoFaced*>(first.get());

    // A null out pointer for an answered IID succeeds and changes no count.
    EXPECT_EQ(S_OK, first->QueryInterface(iidOf<ISecond>(), nullptr));
    EXPECT_EQ(1, impl->count());
    // An unanswered IID leaves the out pointer as it was.
    void* untouched = reinterpret_cast<void*>(0x2);
    EXPECT_EQ(E_NOINTERFACE, first->QueryInterface(iidOf<IUnanswered>(), &untouched));
    EXPECT_EQ(reinterpret_cast<void*>(0x2), untouched);
    EXPECT_EQ(E_NOINTERFACE, first->QueryInterface(iidOf<IUnanswered>(), nullptr));

    // The secondary interface is a different pointer but the same object:
    // IUnknown asked of it answers the primary interface.
    Holder<ISecond> second;
    ASSERT_EQ(S_OK, first.queryTo(second));
    EXPECT_EQ(2, second->second());
    EXPECT_NE(static_cast<void*>(second.get()), static_cast<void*>(first.get()));
    EXPECT_EQ(2, impl->count());
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // Casting impl straight to IUnknown would be ambiguous, so the path through IFirst is spelled
    // out.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IFirst*>(impl)), identity);
    // The identity query raised the count from 2 to 3; this brings it back.
    identity->Release();
    EXPECT_EQ(2, impl->count());
}

TEST(ObjectModelTest, HolderOperationsKeepCountsRight)
{
    IFirst* raw = nullptr;
    ASSERT_EQ(S_OK, (createObject<IFirst, TwoFaced>(&raw, S_OK)));
    auto* impl = static_cast<TwoFaced*>(raw);
    {
        // adopt takes over the reference from createObject without adding one, so raw must not be
        // released separately.
        Holder<IFirst> a = Holder<IFirst>::adopt(raw);
        EXPECT_EQ(1, impl->count());

        // Assigning the value a slot already holds must not free it.
        a.retain(a.get());
        EXPECT_EQ(1, impl->count());
        EXPECT_EQ(1, gLive);

        Holder<IFirst> b(a);
        EXPECT_EQ(2, impl->count());

        IFirst* out = nullptr;
        EXPECT_EQ(E_POINTER, getHeldInterface<IFirst>(b.slot(), nullptr));
        EXPECT_EQ(S_OK, b.copyTo(&out));
        // One reference each for a, b and out.
        EXPECT_EQ(3, impl->count());
        out->Release();

        Holder<IFirst> empty;
        EXPECT_EQ(E_FAIL, empty.copyTo(&out));

        b = nullptr;
        EXPECT_EQ(1, impl->count());
    }
    EXPECT_EQ(0, gLive);
}

// A Release that runs code reading the slot it came from must see the slot
// already cleared, never the object being torn down.
IFirst* gSeenInSlot = nullptr;

class SlotWatcher final : public ComObject<SlotWatcher, IFirst> {
public:
    // Reads through watched, so that must be set before the last release.
    ~SlotWatcher() override { gSeenInSlot = *watched; }
    int first() override { return 0; }
    IFirst** watched = nullptr;
};

TEST(ObjectModelTest, ReleaseSeesSlotAlreadyCleared)
{
    for (int variant = 0; variant < 2; ++variant) {
        IFirst* slot = nullptr;
        ASSERT_EQ(S_OK, (createObject<IFirst, SlotWatcher>(&slot)));
        static_cast<SlotWatcher*>(slot)->watched = &slot;
        // The marker is neither null nor a real object, so a null afterwards proves that the
        // destructor ran and read the slot.
        gSeenInSlot = reinterpret_cast<IFirst*>(0x1);
        if (variant == 0)
            releaseInterface(slot);
        else
            assignInterface<IFirst>(slot, nullptr);
        EXPECT_EQ(nullptr, gSeenInSlot);
        EXPECT_EQ(nullptr, slot);
    }
}

TEST(ObjectModelTest, CountOnlyObjectNeverFrees)
{
    Embedded embedded;
    EXPECT_EQ(1u, embedded.AddRef());
    EXPECT_EQ(0u, embedded.Release());
    // The count starts at 0 and goes to 1, back to 0, then wraps to 0xFFFFFFFF; the object lives
    // on the stack and still answers first() after that.
    EXPECT_EQ(0xFFFFFFFFu, embedded.Release());
    EXPECT_EQ(7, embedded.first());
}

TEST(ObjectModelTest, BorrowedLookupLeavesNoReference)
{
    Holder<IFirst> first;
    ASSERT_EQ(S_OK, (createObject<IFirst, TwoFaced>(first.put(), S_OK)));
    // The pointer carries no reference of its own and stays valid only while the object is kept
    // alive through first.
    ISecond* borrowed = borrowInterface<ISecond>(first.get());
    ASSERT_NE(nullptr, borrowed);
    EXPECT_EQ(1, static_cast<TwoFaced*>(first.get())->count());
    EXPECT_EQ(nullptr, borrowInterface<IUnanswered>(first.get()));
    EXPECT_EQ(nullptr, borrowInterface<ISecond>(nullptr));
}

} // namespace
} // namespace vm
