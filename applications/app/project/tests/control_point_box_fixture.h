// A scene, a store and a pivot for the tests of what is drawn and framed of
// selected control points: "reconstruction\geometry" draws the points
// twice as large and 10 further along x; the store holds
//   5 at (1, 2, 3, 1), drawn at (12, 4, 6),
//   7 at (8, 0, -2, 2), drawn at (18, 0, -2),
//   9 triangulated but with its defined list disabled,
//   11 with an enabled list but not triangulated,
//   15 triangulated and enabled but without a position (w = 0);
// the current component is a camera-less one; the pivot follows the
// selection holder with the selection's handlers registered.
#pragma once

#include "applications/app/context/testing/current_entry_list.h"
#include "applications/app/project/control_point_transform_handler.h"
#include "applications/app/project/tests/wrapping_entry.h"
#include "applications/app/project/tie_point_transform_handler.h"
#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {

// One row of fill(). The position is homogeneous: the point lies at (x/w, y/w, z/w), so w = 0
// places it nowhere. The triangulated mark goes into the point itself, listFlags unchanged into
// its measurement list.
struct ControlPointSpec {
    std::int32_t id;
    double x, y, z, w;
    std::uint8_t triangulated;
    std::uint32_t listFlags;
};

// Control points by id with their defined lists (no entries: only the
// header is read).
class ControlPointBoxStore final
    : public EmptyControlPointStoreOf<ComObject<ControlPointBoxStore, IControlPointStore>> {
public:
    // Replaces the whole content. Both vectors get their final size before the loop, because each
    // point keeps a raw pointer into lists; resizing lists later would leave those pointers
    // dangling. Changing an element in place is fine: a new lists[0].position is what point 5 then
    // reports.
    void fill(const std::vector<ControlPointSpec>& specs)
    {
        lists.assign(specs.size(), PointMeasurementList{});
        points.assign(specs.size(), ControlPoint{});
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const ControlPointSpec& s = specs[i];
            lists[i].position[0] = s.x;
            lists[i].position[1] = s.y;
            lists[i].position[2] = s.z;
            lists[i].position[3] = s.w;
            lists[i].flags = s.listFlags;
            points[i].id = s.id;
            points[i].triangulated = s.triangulated;
            points[i].measurements = &lists[i];
        }
    }
    // The result is an index for controlPointAt(), not an id: after the fixture's fill, id 7 gives
    // 1 and id 13 gives -1.
    std::int32_t findControlPointById(std::int32_t id) override
    {
        for (std::size_t i = 0; i < points.size(); ++i)
            if (points[i].id == id)
                return static_cast<std::int32_t>(i);
        return -1;
    }
    // The pointer stays owned by the store. A -1 from a failed search, turned into an unsigned
    // index, is past the end and gives null.
    ControlPoint* controlPointAt(std::uint32_t index) override
    {
        return index < points.size() ? &points[index] : nullptr;
    }
    // A counter rather than a mutex: it guards nothing, but a value other than 0 after a call
    // shows an unpaired lock or unlock.
    void lock() override { ++locks; }
    void unlock() override { --locks; }

    std::vector<PointMeasurementList> lists;
    std::vector<ControlPoint> points;
    int locks = 0;
};

// EXPECT is used because gtest's fatal checks return without a value and so can't stand in a
// function that returns one.
inline Holder<IControlPointSet> controlPointsOf(std::vector<std::uint32_t> ids)
{
    Holder<IControlPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), GUID{}), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

// A plain struct, not a gtest fixture, so that a test class can inherit it beside ::testing::Test.
// The lookup captures this, so a copied or moved object would still answer from the first one.
struct ControlPointBoxFixture {
    ControlPointBoxFixture()
    {
        EXPECT_EQ(createRenderScene(scene.put()), S_OK);
        Holder<ISceneGroup> root;
        EXPECT_EQ(scene->getRoot(root.put()), S_OK);
        EXPECT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
        EXPECT_EQ(root->addChild(queryNode<ISceneNode>(reconstruction.get()).get()), S_OK);
        Holder<ISceneGroup> group;
        EXPECT_EQ(createGroupNode(group.put(), u"geometry"), S_OK);
        geometry = queryNode<ISceneNode>(group.get());
        // Row-vector layout, with the translation in elements 12 to 14: x becomes 2x + 10. Point 5
        // goes from x = 1 to 12; point 7 is first divided by its w, 8 / 2 = 4, and goes to 18.
        const float pose[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
        EXPECT_EQ(geometry->setLocalTransform(pose), S_OK);
        EXPECT_EQ(reconstruction->addChild(geometry.get()), S_OK);

        EXPECT_EQ((createObject<ControlPointBoxStore, ControlPointBoxStore>(store.put())), S_OK);
        // Point 7 carries 0x4 beside the enabled bit and point 9 carries 0x4 alone, so a check for
        // nonzero flags or for equality with the enabled bit would pick the wrong points. The
        // points to be left out lie far off, so taking one in by mistake changes the box.
        store->fill({{5, 1, 2, 3, 1, 1, kMeasurementListEnabled},
                     {7, 8, 0, -2, 2, 1, kMeasurementListEnabled | 0x4},
                     {9, 100, 100, 100, 1, 1, 0x4},
                     {11, -50, -50, -50, 1, 0, kMeasurementListEnabled},
                     {15, 30, 30, 30, 0, 1, kMeasurementListEnabled}});
        // Reads storeFailure at each call, so a test can make the store fail after a handler has
        // been created.
        lookup = [this](IControlPointStore** out) {
            if (storeFailure != S_OK)
                return storeFailure;
            *out = store.get();
            // The caller receives a reference of its own and releases it; without this AddRef that
            // release would eat into the fixture's.
            store->AddRef();
            return S_OK;
        };

        Holder<IInputRecordTable> table;
        EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
        EXPECT_EQ((createObject<WrappingEntry, WrappingEntry>(entry.put())), S_OK);
        EXPECT_EQ(createComponent(GUID_NULL, 0x100, 1, 0, 0, 0, table.get(), entry->component.put()), S_OK);
        entry->component->setId(makeGuid("3D6F0B21-7A4C-4E5B-8C19-2B7E5D9A0C11"));
        EXPECT_EQ((createObject<CurrentEntryList, CurrentEntryList>(list.put())), S_OK);
        list->current.retain(static_cast<IComponentEntry*>(entry.get()));
        EXPECT_EQ(createSelectionHolder(holder.put()), S_OK);
        // The list and the pivot must share one holder, or a selection set through the fixture
        // would not be the one the list knows.
        list->holder = holder;
        EXPECT_EQ(createSelectionPivot(pivot.put(), holder.get()), S_OK);
        EXPECT_EQ(registerSelectionTransformHandlers(pivot.get(), list.get(), scene.get(), lookup), S_OK);
        EXPECT_EQ(pivot.queryTo(manager), S_OK);
    }
    // The pivot was created on the holder, so it is let go first. The list has its own reference
    // to the holder, which is dropped too; otherwise the holder would live on until the list goes.
    // The scene is shut down last, once the pivot and manager references are gone.
    ~ControlPointBoxFixture()
    {
        manager.reset();
        pivot.reset();
        list->holder.reset();
        holder.reset();
        (void)scene->shutdown();
    }

    // Replaces the selection by one with this single member. A failed ASSERT leaves only this
    // function, not the calling test.
    void select(IUnknown* member)
    {
        Holder<IObjectSelection> selection;
        ASSERT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
        ASSERT_EQ(holder->Set(selection.get()), S_OK);
    }

    Holder<IRenderScene> scene;
    Holder<ISceneGroup> reconstruction;
    Holder<ISceneNode> geometry;
    Holder<ControlPointBoxStore> store;
    HRESULT storeFailure = S_OK;
    ControlPointStoreLookup lookup;
    Holder<WrappingEntry> entry;
    Holder<CurrentEntryList> list;
    Holder<ISelectionHolder> holder;
    Holder<IPivot> pivot;
    Holder<IPivotManager> manager;
};

} // namespace vm
