/*
 * Runs selection drags against a host that records what it is asked for, then checks the icon, the
 * tile and the drag object that reach beginDrag. Small builders make one set per kind of object,
 * and selectionOf puts such sets into the selection to be dragged. Two result fields in the host
 * make the view context or the tile step fail, so that the error can be seen coming back with no
 * drag started. The recorder keeps its values between calls, so a test that reuses one host must
 * read them before the next drag.
 */
#include "applications/ui/selection_drag_object.h"

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vm {
namespace {

class RecordingDragHost final : public SelectionDragHost {
public:
    std::vector<std::uint32_t> tileLoads;
    // Both results start as S_OK, so a test sets only the step that it wants to fail.
    HRESULT tileResult = S_OK;
    HRESULT contextResult = S_OK;
    int contextLookups = 0;
    Holder<IUnknown> dragged;
    std::uint32_t icon = 0;
    bool hadTile = false;
    void* window = nullptr;

    HRESULT viewContextOf(IObjectSelection*, IViewContext** out) override
    {
        // Counted before the result is looked at, so a failing lookup counts too.
        ++contextLookups;
        return FAILED(contextResult) ? contextResult : createImageViewContext(out, 42);
    }
    HRESULT loadInputTile(std::uint32_t image, IUnknown** tile) override
    {
        tileLoads.push_back(image);
        // An id set takes the place of a real tile, since the tests look only at whether a tile
        // pointer arrives. With a failing result *tile is left as it was.
        if (SUCCEEDED(tileResult))
            (void)createSingleIdSet(reinterpret_cast<ICameraSet**>(tile), image);
        return tileResult;
    }
    HRESULT beginDrag(void* sourceWindow, IUnknown* dragObject, IUnknown* tile, std::uint32_t iconId) override
    {
        window = sourceWindow;
        // The Holder keeps the drag object for queries made after the drag call has returned. Of
        // the tile only its presence is noted.
        dragged = Holder<IUnknown>(dragObject);
        hadTile = tile != nullptr;
        icon = iconId;
        return S_OK;
    }
};

Holder<IObjectSelection> selectionOf(std::vector<Holder<IUnknown>> members)
{
    // These pointers are borrowed from members, which stays alive across the create call.
    std::vector<IUnknown*> raw;
    for (const Holder<IUnknown>& m : members)
        raw.push_back(m.get());
    Holder<IObjectSelection> selection;
    EXPECT_EQ(S_OK, createObjectSelection(selection.put(), raw.size(), raw.data()));
    return selection;
}

Holder<IUnknown> images(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
    // The local set lets go of its reference on return, so the returned Holder needs one of its
    // own.
    return Holder<IUnknown>(set.get());
}

Holder<IUnknown> points(std::vector<std::uint32_t> ids)
{
    Holder<IControlPointSet> set;
    EXPECT_EQ(S_OK, createEmptyLike(set.put(), GUID{}));
    for (std::uint32_t id : ids)
        EXPECT_EQ(S_OK, set->add(id));
    return Holder<IUnknown>(set.get());
}

Holder<IUnknown> measurements(std::uint32_t count)
{
    Holder<IMeasurementSet> set;
    EXPECT_EQ(S_OK, createMeasurementSet(set.put()));
    // Key and first value count up from different starts: entry 0 is key 5 with values 4 and 9,
    // entry 1 is key 6 with values 5 and 9. This lets a test tell which of the two a tile was
    // loaded for.
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(S_OK, set->add(5 + i, MeasurementValues{4 + i, 9}));
    return Holder<IUnknown>(set.get());
}

Holder<IUnknown> projections(std::uint32_t count)
{
    Holder<IDocumentSet> set;
    EXPECT_EQ(S_OK, createDocumentSet(set.put()));
    for (std::uint32_t i = 0; i < count; ++i) {
        GUID id{};
        // Gives each entry a different id, 1, 2 and 3 for a count of 3, so the set is not filled
        // with duplicates.
        id.Data1 = i + 1;
        EXPECT_EQ(S_OK, set->add(id));
    }
    return Holder<IUnknown>(set.get());
}

Holder<IUnknown> scenePoints()
{
    Holder<IPointSet> set;
    EXPECT_EQ(S_OK, createPointSet(set.put()));
    EXPECT_EQ(S_OK, set->add(1));
    return Holder<IUnknown>(set.get());
}

TEST(SelectionDragTest, TheIconFollowsTheFirstKindAndItsCount)
{
    struct Case {
        const char* what;
        // A factory, so that each selection is built inside the round that uses it.
        std::function<Holder<IObjectSelection>()> selection;
        std::uint32_t icon;
        // The ids that loadInputTile must be asked for, in order. For a lone image that is its own
        // id, 7; for a lone measurement it is the first value, 4, and not the key, 5.
        std::vector<std::uint32_t> tiles;
    };
    // A set of two ids is still one member: images({1, 2}) gets the icon for several images. Two
    // members fall back to the default icon without a tile, although the first of them alone,
    // images({7}), would give the image icon and load tile 7.
    const Case cases[] = {
        {"one image", [] { return selectionOf({images({7})}); }, kDragIconImage, {7}},
        {"several images",
         [] {
             return selectionOf({images({1, 2})});
         },
         kDragIconImages,
         {}},
        {"one control point", [] { return selectionOf({points({3})}); }, kDragIconControlPoint, {}},
        {"several control points",
         [] {
             return selectionOf({points({3, 4})});
         },
         kDragIconDefault,
         {}},
        {"one measurement", [] { return selectionOf({measurements(1)}); }, kDragIconMeasurement, {4}},
        {"several measurements", [] { return selectionOf({measurements(2)}); }, kDragIconDefault, {}},
        {"one projection", [] { return selectionOf({projections(1)}); }, kDragIconOrtho, {}},
        {"several projections", [] { return selectionOf({projections(3)}); }, kDragIconImages, {}},
        {"another kind", [] { return selectionOf({scenePoints()}); }, kDragIconDefault, {}},
        {"two members",
         [] {
             return selectionOf({images({7}), points({3})});
         },
         kDragIconDefault,
         {}},
    };
    for (const Case& c : cases) {
        // A new host for each case, because tileLoads and contextLookups add up over drags.
        RecordingDragHost host;
        int window = 0;
        const Holder<IObjectSelection> selection = c.selection();
        ASSERT_EQ(S_OK, beginSelectionDrag(host, &window, selection.get(), nullptr)) << c.what;
        EXPECT_EQ(host.icon, c.icon) << c.what;
        EXPECT_EQ(host.tileLoads, c.tiles) << c.what;
        EXPECT_EQ(host.hadTile, !c.tiles.empty()) << c.what;
        EXPECT_EQ(host.window, &window) << c.what;

        // The drag carries the selection and the host's view context.
        Holder<IDragObject> drag;
        ASSERT_EQ(S_OK, host.dragged.queryTo(drag)) << c.what;
        Holder<IObjectSelection> carried;
        ASSERT_EQ(S_OK, drag->getDraggedSelection(carried.put()));
        // Pointer equality: the drag hands back the same selection object, not a copy.
        EXPECT_EQ(carried.get(), selection.get());
        Holder<IViewContext> context;
        EXPECT_EQ(S_OK, drag->getDraggedViewContext(context.put()));
        EXPECT_EQ(host.contextLookups, 1);
    }
}

TEST(SelectionDragTest, FailuresStopTheDragBeforeItStarts)
{
    RecordingDragHost host;
    Holder<IDragObjectHandle> drag;
    // A null selection is refused before the host is asked for a view context; the lookup count of
    // 2 further down depends on that.
    EXPECT_EQ(E_INVALIDARG, createDragObject(drag.put(), nullptr, nullptr, host));
    EXPECT_EQ(E_INVALIDARG, beginSelectionDrag(host, nullptr, nullptr, nullptr));

    host.contextResult = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, beginImageDrag(host, nullptr, 3));
    host.contextResult = S_OK;
    host.tileResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, beginImageDrag(host, nullptr, 3));
    // Checked once for both failures, as nothing resets dragged in between: neither the failed
    // context nor the failed tile got as far as beginDrag.
    EXPECT_EQ(host.dragged.get(), nullptr);

    // A given view context is kept; the host is not asked.
    Holder<IViewContext> given;
    ASSERT_EQ(S_OK, createImageViewContext(given.put(), 8));
    const Holder<IObjectSelection> selection = selectionOf({points({1, 2})});
    ASSERT_EQ(S_OK, createDragObject(drag.put(), selection.get(), given.get(), host));
    Holder<IDragObject> object;
    ASSERT_EQ(S_OK, drag.queryTo(object));
    Holder<IViewContext> context;
    ASSERT_EQ(S_OK, object->getDraggedViewContext(context.put()));
    EXPECT_EQ(context.get(), given.get());
    // The two lookups come from the two beginImageDrag calls above, one failing and one
    // succeeding. The given context adds none.
    EXPECT_EQ(host.contextLookups, 2);
    EXPECT_EQ(E_POINTER, object->getDraggedViewContext(nullptr));
    EXPECT_EQ(E_POINTER, object->getDraggedSelection(nullptr));
}

TEST(SelectionDragTest, ImageControlPointAndTreeDragsCarryOneSetOfTheirId)
{
    // Returns the first member of the latest drag's selection. Each beginDrag overwrites
    // host.dragged, so this has to run before the next drag.
    const auto carriedSet = [](RecordingDragHost& host) {
        Holder<IDragObject> drag;
        EXPECT_EQ(S_OK, host.dragged.queryTo(drag));
        Holder<IObjectSelection> carried;
        EXPECT_EQ(S_OK, drag->getDraggedSelection(carried.put()));
        EXPECT_EQ(carried->Count(), 1u);
        Holder<IUnknown> set;
        EXPECT_EQ(S_OK, carried->Item(0, set.put()));
        return set;
    };
    RecordingDragHost host;
    ASSERT_EQ(S_OK, beginImageDrag(host, nullptr, 12));
    Holder<ICameraSet> image;
    ASSERT_EQ(S_OK, carriedSet(host).queryTo(image));
    EXPECT_TRUE(image->containsId(12));
    EXPECT_EQ(host.icon, kDragIconImage);

    ASSERT_EQ(S_OK, beginControlPointDrag(host, nullptr, 6));
    Holder<IControlPointSet> point;
    ASSERT_EQ(S_OK, carriedSet(host).queryTo(point));
    EXPECT_TRUE(point->containsId(6));
    EXPECT_EQ(host.icon, kDragIconControlPoint);

    // The tree hands either a selection or a bare set.
    HostSelectionDrags drags(host, nullptr);
    EXPECT_EQ(E_INVALIDARG, drags.beginSelectionDrag(nullptr));
    const Holder<IUnknown> bare = images({2, 3});
    ASSERT_EQ(S_OK, drags.beginSelectionDrag(bare.get()));
    // The bare set is wrapped in a selection of one member, and that member is the very object
    // passed in. Its two ids give the icon for several images.
    EXPECT_EQ(carriedSet(host).get(), bare.get());
    EXPECT_EQ(host.icon, kDragIconImages);
    const Holder<IObjectSelection> selection = selectionOf({points({4})});
    ASSERT_EQ(S_OK, drags.beginSelectionDrag(selection.get()));
    Holder<IDragObject> drag;
    ASSERT_EQ(S_OK, host.dragged.queryTo(drag));
    Holder<IObjectSelection> carried;
    ASSERT_EQ(S_OK, drag->getDraggedSelection(carried.put()));
    // An object that already is a selection goes through as it is, without a second wrapping.
    EXPECT_EQ(carried.get(), selection.get());
}

TEST(SelectionDragTest, TheViewContextOfASelectionWrapsItsImagesOrMeasurements)
{
    Holder<IViewContext> context;
    // The points come first and are passed over, so the position of the image set does not matter.
    ASSERT_EQ(S_OK, viewContextOfSelection(selectionOf({points({1}), images({5})}).get(), context.put()));
    Holder<IIdSetViewContext> ids;
    ASSERT_EQ(S_OK, context.queryTo(ids));
    Holder<ISelectionSet> set;
    // The temporary selection is gone by now, so the context must itself keep the id set alive.
    ASSERT_EQ(S_OK, ids->getIdSet(set.put()));
    EXPECT_TRUE(set->containsId(5));
    ASSERT_EQ(S_OK, viewContextOfSelection(selectionOf({measurements(1)}).get(), context.put()));
    EXPECT_EQ(context->capabilities(), kMeasurementViewContextCapabilities);
    ASSERT_EQ(S_OK, viewContextOfSelection(selectionOf({points({1})}).get(), context.put()));
    // Success with a null context is the answer when there are neither images nor measurements, so
    // a caller has to test the pointer as well as the result.
    EXPECT_EQ(context.get(), nullptr);
}

} // namespace
} // namespace vm
