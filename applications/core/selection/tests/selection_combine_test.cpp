#include "applications/core/selection/selection_combine.h"

#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

constexpr GUID kComponentA = makeGuid("AAAAAAAA-0000-4000-8000-00000000000A");
constexpr GUID kComponentB = makeGuid("BBBBBBBB-0000-4000-8000-00000000000B");

Holder<ICameraSet> cameras(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), GUID_NULL), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

Holder<IControlPointSet> points(std::vector<std::uint32_t> ids)
{
    Holder<IControlPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), GUID_NULL), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

Holder<IPointSet> tiePoints(const GUID& component, std::vector<std::uint32_t> ids)
{
    Holder<IPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), component), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

// An object that is no selection set.
class Plain final : public ComObject<Plain, IUnknown> {};

Holder<IUnknown> plain()
{
    Holder<IUnknown> object;
    EXPECT_EQ((createObject<IUnknown, Plain>(object.put())), S_OK);
    return object;
}

Holder<IObjectSelection> selectionOf(std::vector<IUnknown*> members)
{
    Holder<IObjectSelection> selection;
    EXPECT_EQ(createObjectSelection(selection.put(), members.size(), members.data()), S_OK);
    return selection;
}

// Each member as "kind:ids" ("c" cameras, "p" control points, "t" tie
// points with the scope's first letter, "x" anything else).
std::string describe(IObjectSelection* selection)
{
    if (!selection)
        return "null";
    std::string out;
    for (std::uint64_t i = 0; i < selection->Count(); ++i) {
        Holder<IUnknown> member;
        EXPECT_EQ(selection->Item(i, member.put()), S_OK);
        ISelectionSet* set = borrowInterface<ISelectionSet>(member.get());
        std::string item = "x";
        if (set) {
            item = set->kind() == ICameraSet::IID_         ? "c"
                   : set->kind() == IControlPointSet::IID_ ? "p"
                                                           : (set->scope() == kComponentA ? "tA" : "tB");
            item += ":";
            for (std::uint32_t id = 0; id < 32; ++id)
                if (set->containsId(id))
                    item += std::to_string(id);
        }
        out += (out.empty() ? "" : " ") + item;
    }
    return out;
}

TEST(SelectionCombine, UnionMergesInPlaceReplacesOtherScopesAndMovesUntypedObjectsToTheEnd)
{
    auto cp = points({1});
    auto cam = cameras({2});
    auto tieA = tiePoints(kComponentA, {3});
    auto other = plain();
    auto current = selectionOf({cp.get(), cam.get(), tieA.get(), other.get()});
    struct Case {
        IUnknown* object;
        const char* expected;
    };
    auto moreCameras = cameras({4});
    auto tieB = tiePoints(kComponentB, {5});
    auto emptyB = tiePoints(kComponentB, {});
    auto newPoints = points({6});
    const Case cases[] = {
        {moreCameras.get(), "p:1 c:24 tA:3 x"},
        {tieB.get(), "p:1 c:2 tB:5 x"},
        {emptyB.get(), "p:1 c:2 x"},
        {other.get(), "p:1 c:2 tA:3 x"},
    };
    for (const Case& c : cases) {
        Holder<IObjectSelection> result;
        ASSERT_EQ(unionSelection(current.get(), c.object, result.put()), S_OK);
        EXPECT_EQ(describe(result.get()), c.expected);
    }
    // Re-selecting the untyped member moves it behind a set appended later.
    Holder<IObjectSelection> withPoints, moved;
    auto noPoints = selectionOf({cam.get(), other.get()});
    ASSERT_EQ(unionSelection(noPoints.get(), newPoints.get(), withPoints.put()), S_OK);
    EXPECT_EQ(describe(withPoints.get()), "c:2 x p:6");
    ASSERT_EQ(unionSelection(withPoints.get(), other.get(), moved.put()), S_OK);
    EXPECT_EQ(describe(moved.get()), "c:2 p:6 x");
    EXPECT_EQ(describe(current.get()), "p:1 c:2 tA:3 x"); // never changed

    Holder<IObjectSelection> alone;
    ASSERT_EQ(unionSelection(nullptr, cam.get(), alone.put()), S_OK);
    EXPECT_EQ(describe(alone.get()), "c:2");
    EXPECT_EQ(unionSelection(current.get(), nullptr, alone.put()), E_INVALIDARG);
}

TEST(SelectionCombine, IntersectionAndDifferenceKeepOnlyTheSameKindRemainder)
{
    auto cp = points({1});
    auto cam = cameras({2, 3});
    auto other = plain();
    auto current = selectionOf({cp.get(), cam.get(), other.get()});
    auto three = cameras({3, 4});
    auto tie = tiePoints(kComponentA, {1});
    struct Case {
        HRESULT (*step)(IObjectSelection*, IUnknown*, IObjectSelection**);
        IUnknown* object;
        const char* expected;
    };
    const Case cases[] = {
        {&intersectSelection, three.get(), "c:3"}, {&subtractSelection, three.get(), "c:2"},
        {&intersectSelection, tie.get(), ""},      {&subtractSelection, cam.get(), ""},
        {&intersectSelection, other.get(), "x"},   {&subtractSelection, other.get(), "p:1 c:23"},
    };
    for (const Case& c : cases) {
        Holder<IObjectSelection> result;
        ASSERT_EQ(c.step(current.get(), c.object, result.put()), S_OK);
        EXPECT_EQ(describe(result.get()), c.expected);
    }
    Holder<IObjectSelection> none;
    EXPECT_EQ(intersectSelection(nullptr, cam.get(), none.put()), E_FAIL);
    EXPECT_EQ(subtractSelection(nullptr, cam.get(), none.put()), E_FAIL);
    EXPECT_FALSE(none);
}

TEST(SelectionCombine, SymmetricDifferenceTogglesAndReplaceKindAndRemoveKind)
{
    auto cam = cameras({2, 3});
    auto other = plain();
    auto current = selectionOf({cam.get()});
    Holder<IObjectSelection> once, twice, toggled;
    ASSERT_EQ(symmetricDifferenceSelection(current.get(), other.get(), once.put()), S_OK);
    EXPECT_EQ(describe(once.get()), "c:23 x");
    ASSERT_EQ(symmetricDifferenceSelection(once.get(), other.get(), twice.put()), S_OK);
    EXPECT_EQ(describe(twice.get()), "c:23");
    auto some = cameras({3, 4});
    ASSERT_EQ(symmetricDifferenceSelection(current.get(), some.get(), toggled.put()), S_OK);
    EXPECT_EQ(describe(toggled.get()), "c:24");
    ASSERT_EQ(symmetricDifferenceSelection(current.get(), cam.get(), toggled.put()), S_OK);
    EXPECT_EQ(describe(toggled.get()), "");

    auto cp = points({1});
    auto full = selectionOf({cp.get(), cam.get(), other.get()});
    Holder<IObjectSelection> replaced, removed;
    ASSERT_EQ(replaceKindInSelection(full.get(), some.get(), replaced.put()), S_OK);
    EXPECT_EQ(describe(replaced.get()), "c:34 p:1 x");
    ASSERT_EQ(replaceKindInSelection(full.get(), other.get(), replaced.put()), S_OK);
    EXPECT_EQ(describe(replaced.get()), "p:1 c:23 x");
    ASSERT_EQ(removeKindFromSelection(full.get(), ICameraSet::IID_, removed.put()), S_OK);
    EXPECT_EQ(describe(removed.get()), "p:1 x");
    EXPECT_EQ(removeKindFromSelection(nullptr, ICameraSet::IID_, removed.put()), E_INVALIDARG);
}

TEST(SelectionCombine, CombineRunsEveryIncomingMemberAndHandlesMissingSides)
{
    auto cp = points({1});
    auto cam = cameras({2});
    auto current = selectionOf({cp.get(), cam.get()});
    auto moreCameras = cameras({3});
    auto morePoints = points({1, 4});
    auto incoming = selectionOf({moreCameras.get(), morePoints.get()});
    Holder<IObjectSelection> result;
    ASSERT_EQ(combineSelection(incoming.get(), current.get(), kSelectUnion, result.put()), S_OK);
    EXPECT_EQ(describe(result.get()), "p:14 c:23");
    // The intersection with the cameras leaves no points for the second step.
    ASSERT_EQ(combineSelection(incoming.get(), current.get(), kSelectIntersection, result.put()), S_OK);
    EXPECT_EQ(describe(result.get()), "");
    ASSERT_EQ(combineSelection(incoming.get(), current.get(), kSelectReplace, result.put()), S_OK);
    EXPECT_EQ(result.get(), incoming.get());
    ASSERT_EQ(combineSelection(incoming.get(), nullptr, kSelectUnion, result.put()), S_OK);
    EXPECT_EQ(result.get(), incoming.get());
    EXPECT_EQ(combineSelection(incoming.get(), nullptr, kSelectDifference, result.put()), E_FAIL);
    ASSERT_EQ(combineSelection(nullptr, current.get(), kSelectDifference, result.put()), S_OK);
    EXPECT_EQ(result.get(), current.get());
    EXPECT_EQ(combineSelection(nullptr, current.get(), kSelectIntersection, result.put()), E_FAIL);
    EXPECT_EQ(combineSelection(incoming.get(), current.get(), 7, result.put()), E_NOTIMPL);
    EXPECT_EQ(combineSelection(incoming.get(), current.get(), 1, nullptr), E_POINTER);
}

TEST(SelectionCombine, ModesOverTheHeldSelection)
{
    Holder<IApplicationContext> context;
    ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
    static_cast<testing::FakeApplicationContext*>(context.get())->selectionHolder = holder.get();
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);

    auto cam = cameras({2});
    auto cp = points({5});
    Holder<IObjectSelection> result;
    // Nothing held: union is the object alone, intersection fails.
    ASSERT_EQ(buildSelectionByMode(cam.get(), kSelectUnion, result.put()), S_OK);
    EXPECT_EQ(describe(result.get()), "c:2");
    EXPECT_EQ(intersectWithCurrent(cam.get(), result.put()), E_FAIL);
    // A held set that is no selection counts as its only member.
    ASSERT_EQ(holder->Set(cam.get()), S_OK);
    ASSERT_EQ(unionWithCurrent(cp.get(), result.put()), S_OK);
    EXPECT_EQ(describe(result.get()), "c:2 p:5");
    ASSERT_EQ(holder->Set(result.get()), S_OK);
    auto three = cameras({3});
    Holder<IObjectSelection> next;
    ASSERT_EQ(symmetricDifferenceWithCurrent(three.get(), next.put()), S_OK);
    EXPECT_EQ(describe(next.get()), "c:23 p:5");
    ASSERT_EQ(replaceKindInCurrent(three.get(), next.put()), S_OK);
    EXPECT_EQ(describe(next.get()), "c:3 p:5");
    ASSERT_EQ(subtractFromCurrent(cp.get(), next.put()), S_OK);
    EXPECT_EQ(describe(next.get()), "");
    ASSERT_EQ(buildSelectionByMode(three.get(), kSelectReplace, next.put()), S_OK);
    EXPECT_EQ(describe(next.get()), "c:3");
    EXPECT_EQ(buildSelectionByMode(three.get(), kSelectReplaceKind, next.put()), E_NOTIMPL);

    Holder<ISelectionSet> face;
    ASSERT_EQ(querySelectionSet(cam.get(), face.put()), S_OK);
    EXPECT_EQ(face->kind(), ICameraSet::IID_);
    auto other = plain();
    EXPECT_EQ(querySelectionSet(other.get(), face.put()), E_NOINTERFACE);
    EXPECT_EQ(querySelectionSet(nullptr, face.put()), E_FAIL);
    registerApplicationContext(nullptr);
}

} // namespace
} // namespace vm
