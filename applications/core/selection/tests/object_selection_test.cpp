#include "applications/core/selection/object_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

Holder<IControlPointSet> points(std::vector<std::uint32_t> ids)
{
    Holder<IControlPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), GUID_NULL), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

Holder<ICameraSet> cameras(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
    return set;
}

std::vector<std::uint32_t> idsOf(ISelectionSet* set)
{
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < 64; ++id)
        if (set->containsId(id))
            ids.push_back(id);
    return ids;
}

Holder<IObjectSelection> selectionOf(std::vector<IUnknown*> members)
{
    Holder<IObjectSelection> selection;
    EXPECT_EQ(createObjectSelection(selection.put(), members.size(), members.data()), S_OK);
    return selection;
}

TEST(ObjectSelection, MembersKeepTheirOrderAndAreFoundByKindFirstMatchFirst)
{
    auto cp = points({1, 2});
    auto cam = cameras({7});
    auto cam2 = cameras({8});
    auto selection = selectionOf({cp.get(), cam.get(), cam2.get()});
    EXPECT_EQ(selection->Count(), 3u);
    Holder<IUnknown> item;
    ASSERT_EQ(selection->Item(1, item.put()), S_OK);
    EXPECT_EQ(borrowInterface<ICameraSet>(item.get()), cam.get());
    EXPECT_EQ(selection->Item(3, item.put()), E_INVALIDARG);
    EXPECT_EQ(selection->Item(0, nullptr), E_POINTER);

    Holder<ICameraSet> found;
    ASSERT_EQ(selection->QueryMember(ICameraSet::IID_, reinterpret_cast<void**>(found.put())), S_OK);
    EXPECT_EQ(found.get(), cam.get());
    Holder<IConstraintSet> none;
    EXPECT_EQ(selection->QueryMember(IConstraintSet::IID_, reinterpret_cast<void**>(none.put())), E_FAIL);
    EXPECT_FALSE(none);

    // Kinds are reached through QueryMember only.
    void* raw = nullptr;
    EXPECT_EQ(selection->QueryInterface(ICameraSet::IID_, &raw), E_NOINTERFACE);
    EXPECT_EQ(selection->QueryInterface(IObjectSelection::IID_, &raw), S_OK);
    static_cast<IUnknown*>(raw)->Release();

    EXPECT_TRUE(selection->Has(cam2.get()));
    auto equal = cameras({8});
    EXPECT_FALSE(selection->Has(equal.get()));

    Holder<IObjectSelection> empty;
    ASSERT_EQ(createObjectSelection(empty.put(), 0, nullptr), S_OK);
    EXPECT_EQ(empty->Count(), 0u);
    EXPECT_EQ(createObjectSelection(empty.put(), 2, nullptr), E_INVALIDARG);
    EXPECT_EQ(createObjectSelection(nullptr, 0, nullptr), E_POINTER);
}

TEST(ObjectSelection, HeldObjectIsReadAsMemberOrAsItself)
{
    auto cam = cameras({3});
    auto selection = selectionOf({cam.get()});
    for (IUnknown* held : {static_cast<IUnknown*>(selection.get()), static_cast<IUnknown*>(cam.get())}) {
        Holder<ICameraSet> found;
        ASSERT_EQ(queryHeldObject(held, ICameraSet::IID_, reinterpret_cast<void**>(found.put())), S_OK);
        EXPECT_EQ(found.get(), cam.get());
        Holder<IControlPointSet> other;
        EXPECT_EQ(queryHeldObject(held, IControlPointSet::IID_, reinterpret_cast<void**>(other.put())), E_FAIL);
    }
    void* raw = nullptr;
    EXPECT_EQ(queryHeldObject(nullptr, ICameraSet::IID_, &raw), E_FAIL);
}

TEST(ObjectSelection, RemovingIdsPrunesTheSameKindOnlyAndKeepsTheObjectWhenNothingChanges)
{
    auto cp = points({1, 2, 3});
    auto cam = cameras({2});
    auto selection = selectionOf({cp.get(), cam.get()});

    struct Case {
        std::vector<std::uint32_t> removed;
        bool sameObject;
        std::vector<std::uint32_t> left; // empty: the member is dropped
    };
    const Case cases[] = {{{9}, true, {1, 2, 3}}, {{2}, false, {1, 3}}, {{1, 2, 3}, false, {}}, {{}, true, {1, 2, 3}}};
    for (const Case& c : cases) {
        auto removed = points(c.removed);
        Holder<IObjectSelection> pruned;
        ASSERT_EQ(removeIdsFromSelection(selection.get(), removed.get(), pruned.put()), S_OK);
        EXPECT_EQ(pruned.get() == selection.get(), c.sameObject);
        Holder<IControlPointSet> left;
        const HRESULT hr = pruned->QueryMember(IControlPointSet::IID_, reinterpret_cast<void**>(left.put()));
        if (c.left.empty()) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(pruned->Count(), 1u);
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(idsOf(left.get()), c.left);
            // The pruned member keeps its place in front of the cameras.
            Holder<IUnknown> first;
            ASSERT_EQ(pruned->Item(0, first.put()), S_OK);
            EXPECT_EQ(borrowInterface<IControlPointSet>(first.get()), left.get());
        }
        Holder<ICameraSet> keptCameras;
        ASSERT_EQ(pruned->QueryMember(ICameraSet::IID_, reinterpret_cast<void**>(keptCameras.put())), S_OK);
        EXPECT_EQ(keptCameras.get(), cam.get());
    }
    // The input is never changed.
    EXPECT_EQ(idsOf(cp.get()), (std::vector<std::uint32_t>{1, 2, 3}));
    Holder<IObjectSelection> out;
    EXPECT_EQ(removeIdsFromSelection(nullptr, cp.get(), out.put()), E_INVALIDARG);
    EXPECT_EQ(removeIdsFromSelection(selection.get(), nullptr, out.put()), E_INVALIDARG);
}

} // namespace
} // namespace vm
