// The stored image selections: what a store keeps and what a recall posts
// in place of the current selection's image set.
#include "applications/app/jobs/common/image_selection_slots.h"

#include "applications/app/context/member_interfaces.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class Provider final : public ComObject<Provider, ISelectionProvider> {
public:
    Provider() { EXPECT_EQ(createSelectionHolder(holder.put()), S_OK); }
    // The temporary Holder adds a reference and detach hands it over, so the caller owns one of
    // its own and the provider keeps the one it has.
    HRESULT GetSelectionHolder(ISelectionHolder** out) override
    {
        *out = Holder<ISelectionHolder>(holder.get()).detach();
        return S_OK;
    }
    HRESULT GetHighlightHolder(IHighlightHolder**) override { return E_NOTIMPL; }
    Holder<ISelectionHolder> holder;
};

// Builds an image set from plain ids, for use as a selection member or as the content of a slot.
Holder<ICameraSet> images(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
    return set;
}

// The order of the members is part of the test data: the recall test checks where the replaced
// image set ends up.
Holder<IObjectSelection> selectionOf(std::vector<IUnknown*> members)
{
    Holder<IObjectSelection> selection;
    EXPECT_EQ(createObjectSelection(selection.put(), members.size(), members.data()), S_OK);
    return selection;
}

// Records what a recall posts without changing the provider's current selection, so several
// recalls in one test start from the same selection. The poster captures this object and must not
// outlive it.
struct Posted {
    SelectionPoster poster()
    {
        return [this](std::uint32_t count, IUnknown* const* members) {
            ++posts;
            // Each post replaces the previous list. The pointers are kept without references, so
            // they are good for comparing identity while the test's holders keep the objects
            // alive.
            last.assign(members, members + count);
            return S_OK;
        };
    }
    int posts = 0;
    std::vector<IUnknown*> last;
};

TEST(ImageSelectionSlots, StoreKeepsTheImageSetAndRecallReplacesTheCurrentOne)
{
    Holder<Provider> provider(new Provider);
    ImageSelectionSlots slots;
    Holder<ICameraSet> stored = images({1, 2});
    Holder<IControlPointSet> points;
    ASSERT_EQ(createEmptyLike(points.put(), GUID{}), S_OK);
    // The image set comes second, so the store has to find it by what it is and not take the first
    // member.
    ASSERT_EQ(provider->holder->Set(selectionOf({points.get(), stored.get()}).get()), S_OK);
    ASSERT_EQ(onImageSelectionCommand(slots, provider.get(), kCommandStoreImageSelectionFirst + 2), S_OK);
    // The slot holds the very object that was selected, not a set with equal ids.
    EXPECT_EQ(slots.slot(2), stored.get());

    Holder<ICameraSet> other = images({5});
    // This time the image set comes first, which makes the position of its replacement visible in
    // the result.
    ASSERT_EQ(provider->holder->Set(selectionOf({other.get(), points.get()}).get()), S_OK);
    Posted posted;
    ASSERT_EQ(onImageSelectionCommand(slots, provider.get(), kCommandRecallImageSelectionFirst + 2, posted.poster()),
              S_OK);
    // The current images are dropped, the other members stay, and the stored set goes to the end:
    // {other, points} becomes {points, stored}.
    EXPECT_EQ(posted.last, (std::vector<IUnknown*>{points.get(), stored.get()}));
    // An empty slot drops the image set and keeps the rest.
    ASSERT_EQ(recallImageSelection(slots, provider.get(), 0, posted.poster()), S_OK);
    // The selection is still {other, points}, because the poster merely recorded the last recall;
    // slot 0 was not filled, so points is left alone.
    EXPECT_EQ(posted.last, (std::vector<IUnknown*>{points.get()}));
}

TEST(ImageSelectionSlots, EmptyAndInvalidCases)
{
    Holder<Provider> provider(new Provider);
    ImageSelectionSlots slots;
    Posted posted;
    // No current selection: nothing stored, and an empty selection recalled.
    EXPECT_EQ(storeImageSelection(slots, provider.get(), 0), S_FALSE);
    // Slot 4 is the last valid index and 5 the first refused one. Having nothing to post still
    // leads to one post with no members, so a recall can clear the selection.
    EXPECT_EQ(recallImageSelection(slots, provider.get(), 4, posted.poster()), S_OK);
    EXPECT_EQ(posted.posts, 1);
    EXPECT_TRUE(posted.last.empty());
    EXPECT_EQ(storeImageSelection(slots, provider.get(), 5), E_INVALIDARG);
    EXPECT_EQ(recallImageSelection(slots, provider.get(), 5, posted.poster()), E_INVALIDARG);
    // A selection without images keeps the slot as it was.
    Holder<ICameraSet> kept = images({3});
    slots.setSlot(1, kept.get());
    Holder<IControlPointSet> points;
    ASSERT_EQ(createEmptyLike(points.put(), GUID{}), S_OK);
    ASSERT_EQ(provider->holder->Set(selectionOf({points.get()}).get()), S_OK);
    // Differs from the case without a selection above: there the store answers S_FALSE, while a
    // selection that has no images is a failure. In both cases nothing is written to the slot.
    EXPECT_TRUE(FAILED(storeImageSelection(slots, provider.get(), 1)));
    EXPECT_EQ(slots.slot(1), kept.get());
    // One past the last recall command belongs to neither range, so the dispatcher refuses it
    // before a poster is needed.
    EXPECT_EQ(onImageSelectionCommand(slots, provider.get(), kCommandRecallImageSelectionLast + 1), E_INVALIDARG);
    EXPECT_TRUE(isImageSelectionCommandEnabled(kCommandStoreImageSelectionFirst));
    EXPECT_TRUE(isImageSelectionCommandEnabled(kCommandRecallImageSelectionLast));
    EXPECT_FALSE(isImageSelectionCommandEnabled(kCommandRecallImageSelectionLast + 1));
}

// An active view of which the owner lookup uses the selection here; the other operations are
// filled in to satisfy the interface.
class ActiveView final : public ComObject<ActiveView, IViewContext> {
public:
    std::uint32_t capabilities() override { return 0; }
    std::uint32_t preferredViewType(std::uint32_t) override { return 0; }
    HRESULT createViewContent(IListContent**) override { return E_NOTIMPL; }
    HRESULT createPanel(IPanelContent**) override { return E_NOTIMPL; }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent**) override { return E_NOTIMPL; }
    HRESULT createSelection(IObjectSelection** out) override
    {
        // Without a member the view has no selection to offer, which makes the fallback itself
        // fail.
        if (!member)
            return E_FAIL;
        IUnknown* members[] = {member.get()};
        return createObjectSelection(out, 1, members);
    }
    Holder<IUnknown> member;
};

std::vector<std::uint32_t> idsOf(ICameraSet* set)
{
    std::vector<std::uint32_t> ids;
    IdSetIterator it;
    // The iterator carries its own table and position, and a null node marks the end. An empty set
    // therefore gives an empty list.
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    return ids;
}

TEST(SelectionOwner, ImagesOfTheSelectionOrOfTheActiveView)
{
    Holder<Provider> provider(new Provider);
    Holder<ActiveView> view(new ActiveView);
    Holder<ICameraSet> owner;
    // Neither source of images can answer: the provider has no selection yet and the view has no
    // member.
    EXPECT_EQ(getSelectionOwner(provider.get(), view.get(), owner.put()), E_FAIL);
    EXPECT_EQ(getSelectionOwner(provider.get(), nullptr, nullptr), E_POINTER);

    // Two measurements on the same image: that one image.
    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(createMeasurementSet(measurements.put()), S_OK);
    // The first value is the image: both measurements name image 4, so the result is {4}, without
    // duplicates and without the measurement ids 10 and 11.
    ASSERT_EQ(measurements->add(10, MeasurementValues{4, 1}), S_OK);
    ASSERT_EQ(measurements->add(11, MeasurementValues{4, 2}), S_OK);
    ASSERT_EQ(provider->holder->Set(selectionOf({measurements.get()}).get()), S_OK);
    // The null view shows that the selection is enough when it leads to images.
    ASSERT_EQ(getSelectionOwner(provider.get(), nullptr, owner.put()), S_OK);
    EXPECT_EQ(idsOf(owner.get()), (std::vector<std::uint32_t>{4}));

    // The selection's own image set comes first.
    Holder<ICameraSet> selected = images({7, 8});
    ASSERT_EQ(provider->holder->Set(selectionOf({measurements.get(), selected.get()}).get()), S_OK);
    ASSERT_EQ(getSelectionOwner(provider.get(), nullptr, owner.put()), S_OK);
    // The set wins although the measurements stand before it in the selection, and it is handed
    // out as the same object, not as a copy of 7 and 8.
    EXPECT_EQ(owner.get(), selected.get());

    // A selection without images falls back to the active view's.
    Holder<IControlPointSet> points;
    ASSERT_EQ(createEmptyLike(points.put(), GUID{}), S_OK);
    ASSERT_EQ(provider->holder->Set(selectionOf({points.get()}).get()), S_OK);
    Holder<ICameraSet> shown = images({2});
    view->member = Holder<IUnknown>(shown.get());
    ASSERT_EQ(getSelectionOwner(provider.get(), view.get(), owner.put()), S_OK);
    // Points lead to no image, so the lookup asks the view for its selection and passes on the set
    // found there.
    EXPECT_EQ(owner.get(), shown.get());
}

} // namespace
} // namespace vm
