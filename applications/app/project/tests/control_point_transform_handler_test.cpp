/*
 * Checks the bounding box that a handler computes for a set of control points, and how handlers
 * are created, cached and dropped. Boxes are requested either from a handler made directly or
 * through the pivot's manager, which reaches it by way of the registered factory. The handler
 * resolves ids through the store lookup and places the points with the scene's transform, so the
 * tests change the store, the scene or the current component between requests and watch the
 * answer. Expected numbers come from the fixture's mapping, x to 2x + 10 and y and z doubled.
 */
#include "applications/app/project/control_point_transform_handler.h"

#include "applications/app/project/tests/control_point_box_fixture.h"
#include "applications/app/project/tie_point_transform_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Compares x, y and z only; the fourth value is left to the caller.
void expectRow(const float* v, float x, float y, float z)
{
    EXPECT_NEAR(v[0], x, 1e-5);
    EXPECT_NEAR(v[1], y, 1e-5);
    EXPECT_NEAR(v[2], z, 1e-5);
}

// An empty box is inverted, minimum above maximum, in all four values including w. Extending it by
// a first point therefore yields that point.
void expectEmpty(const BoundsInFrame& box)
{
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(box.min[k], 1e38f);
        EXPECT_EQ(box.max[k], -1e38f);
    }
}

class ControlPointHandlerTest : public ::testing::Test, protected ControlPointBoxFixture {
protected:
    // Makes a new handler at each call, so no cached box passes from one case to the next. The set
    // is a temporary whose own reference ends with the creating statement.
    Holder<ITransformHandler> handlerFor(std::vector<std::uint32_t> ids)
    {
        Holder<ITransformHandler> handler;
        EXPECT_EQ(createControlPointTransformHandler(handler.put(), nullptr, list.get(), scene.get(), lookup,
                                                     controlPointsOf(std::move(ids)).get()),
                  S_OK);
        return handler;
    }
};

TEST_F(ControlPointHandlerTest, TheBoxHoldsOnlyFoundTriangulatedEnabledPointsAsTheSceneDrawsThem)
{
    struct Case {
        std::vector<std::uint32_t> ids;
        bool empty;
    };
    // 13 is no point of the store.
    const Case cases[] = {
        {{5, 7, 9, 11, 13, 15}, false},
        {{7, 5}, false},
        {{11}, true},
        {{11, 13}, true},
        {{9}, true},
        {{15}, true},
        {{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.size());
        BoundsInFrame box;
        ASSERT_EQ(handlerFor(c.ids)->getBounds(2, kIdentity, nullptr, &box), S_OK);
        if (c.empty) {
            expectEmpty(box);
            continue;
        }
        // The corners are taken per axis and belong to no single point: 5 is drawn at (12, 4, 6)
        // and 7 at (18, 0, -2), so the minimum takes x from 5 and y and z from 7.
        expectRow(box.min, 12, 0, -2);
        expectRow(box.max, 18, 4, 6);
        EXPECT_EQ(box.min[3], 1.0f);
        EXPECT_EQ(box.max[3], 1.0f);
    }
    // Holds after the empty cases too: a path that finds no usable point must unlock as well.
    EXPECT_EQ(store->locks, 0);

    // The given frame is applied after the scene's: here a shift by -10
    // along y.
    const float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -10, 0, 1};
    Holder<ITransformHandler> handler = handlerFor({5});
    float min[4];
    float max[4];
    ASSERT_EQ(handler->computeBounds(shifted, min, max), S_OK);
    // Point 5 is drawn at y = 4 and the shift makes it -6. With one point both corners coincide.
    expectRow(min, 12, -6, 6);
    expectRow(max, 12, -6, 6);
    float frame[16];
    ASSERT_EQ(handler->getItemTransform(frame), S_OK);
    // The item transform stays the identity even after a request with another frame. The
    // comparison is bytewise, so a -0 would fail.
    EXPECT_EQ(std::memcmp(frame, kIdentity, sizeof frame), 0);
}

TEST_F(ControlPointHandlerTest, ANewGeoreferencingBetweenTwoRequestsRecomputesTheBox)
{
    Holder<ITransformHandler> handler = handlerFor({5});
    BoundsInFrame box;
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 12, 4, 6);

    // The point moves with the georeferencing; the same frame again, so
    // only the component's transform can tell the cache.
    store->lists[0].position[0] = 3;
    // The stored x is now 3, which would be drawn at 16, yet the answer is still 12: the cached
    // box is returned as long as its key is unchanged.
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 12, 4, 6);
    SimilarityTransform moved = SimilarityTransform::identity();
    moved.scale = 2.0;
    moved.translation = {1, 0, 0};
    // The similarity only invalidates the cache; it does not enter the box. The result is 2 * 3 +
    // 10 = 16, with neither the scale of 2 nor the shift of 1 applied on top.
    entry->component->setSimilarity(moved);
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 16, 4, 6);

    // Other changes of what places the points count as well.
    store->lists[0].position[0] = 4;
    const double rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    entry->component->setGeoRotation(rotation);
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 18, 4, 6);
    store->lists[0].position[0] = 5;
    // Having no current component counts as another state for the cache, and an existing handler
    // still answers: x = 5 is drawn at 20.
    list->current.reset();
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 20, 4, 6);

    const GUID before = componentTransformIdentity(entry->component.get());
    // Setting this one flag bit must be enough to change the identity, with the similarity and
    // rotation untouched.
    entry->component->setFlags(entry->component->getFlags() | 0x40000);
    EXPECT_NE(componentTransformIdentity(entry->component.get()), before);
    EXPECT_EQ(componentTransformIdentity(nullptr), GUID{});
}

TEST_F(ControlPointHandlerTest, SceneAndStoreFailuresAreTheBoxesFailures)
{
    Holder<ITransformHandler> handler = handlerFor({5});
    BoundsInFrame box;
    // The handler exists already, so this error can reach the box only if the lookup runs during
    // the request.
    storeFailure = E_ACCESSDENIED;
    EXPECT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), E_ACCESSDENIED);
    storeFailure = S_OK;
    // A lookup that succeeds but gives no store. Creating the handler with it works; the request
    // then reports E_FAIL.
    ControlPointStoreLookup none = [](IControlPointStore** out) {
        *out = nullptr;
        return S_OK;
    };
    Holder<ITransformHandler> storeless;
    ASSERT_EQ(createControlPointTransformHandler(storeless.put(), nullptr, list.get(), scene.get(), none,
                                                 controlPointsOf({5}).get()),
              S_OK);
    EXPECT_EQ(storeless->getBounds(2, kIdentity, nullptr, &box), E_FAIL);

    // The lookup works again here, so the failure can only come from the scene, where the drawn
    // node is no longer under its parent. The exact code is left open.
    ASSERT_EQ(reconstruction->removeChild(geometry.get()), S_OK);
    EXPECT_TRUE(FAILED(handler->getBounds(2, kIdentity, nullptr, &box)));

    // The creation checks its arguments at once: a missing set or an empty lookup is E_INVALIDARG,
    // a missing out pointer E_POINTER.
    EXPECT_EQ(createControlPointTransformHandler(storeless.put(), nullptr, list.get(), scene.get(), lookup, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(createControlPointTransformHandler(storeless.put(), nullptr, list.get(), scene.get(), {},
                                                 controlPointsOf({5}).get()),
              E_INVALIDARG);
    EXPECT_EQ(createControlPointTransformHandler(nullptr, nullptr, list.get(), scene.get(), lookup,
                                                 controlPointsOf({5}).get()),
              E_POINTER);
}

TEST_F(ControlPointHandlerTest, TheFactoryClaimsControlPointSetsWhileThereIsACurrentComponent)
{
    Holder<ITransformHandlerFactory> factory;
    ASSERT_EQ(createSelectionTransformHandlerFactory(factory.put(), list.get(), scene.get(), lookup), S_OK);
    Holder<ITransformHandler> handler;
    ASSERT_EQ(factory->createHandler(controlPointsOf({5}).get(), manager.get(), handler.put()), S_OK);
    EXPECT_TRUE(handler);

    // Measurements are another kind, and the store is no selection set.
    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(createEmptyLike(measurements.put(), GUID{}), S_OK);
    // E_NOTIMPL is how the factory declines a member it has no handler for.
    EXPECT_EQ(factory->createHandler(measurements.get(), manager.get(), handler.put()), E_NOTIMPL);
    EXPECT_EQ(factory->createHandler(static_cast<IControlPointStore*>(store.get()), manager.get(), handler.put()),
              E_NOTIMPL);

    list->current.reset();
    EXPECT_EQ(factory->createHandler(controlPointsOf({5}).get(), manager.get(), handler.put()), E_NOTIMPL);
    // The component is put back first, so that the missing lookup is the only reason left for the
    // refusal below.
    list->current.retain(static_cast<IComponentEntry*>(entry.get()));
    ASSERT_EQ(createSelectionTransformHandlerFactory(factory.put(), list.get(), scene.get()), S_OK);
    EXPECT_EQ(factory->createHandler(controlPointsOf({5}).get(), manager.get(), handler.put()), E_NOTIMPL);
}

TEST_F(ControlPointHandlerTest, EndingTheLastUseRemovesTheHandlerFromTheManager)
{
    Holder<IControlPointSet> points = controlPointsOf({5});
    select(points.get());
    BoundsInFrame box;
    ASSERT_EQ(manager->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    expectRow(box.max, 12, 4, 6);
    // A second selection object with the same member, used to ask for the handlers without
    // touching the holder's selection.
    Holder<IObjectSelection> again;
    IUnknown* member = points.get();
    ASSERT_EQ(createObjectSelection(again.put(), 1, &member), S_OK);
    Holder<ITransformHandlerList> handlers;
    ASSERT_EQ(manager->getHandlers(again.get(), handlers.put()), S_OK);
    Holder<ITransformHandler> first;
    ASSERT_EQ(handlers->getHandler(0, first.put()), S_OK);
    handlers.reset();

    ASSERT_EQ(holder->Set(nullptr), S_OK);
    // Clearing the selection has already removed the handler, so there is nothing left to forget.
    EXPECT_EQ(manager->forgetHandler(points.get()), E_FAIL);
    ASSERT_EQ(manager->getHandlers(again.get(), handlers.put()), S_OK);
    Holder<ITransformHandler> fresh;
    ASSERT_EQ(handlers->getHandler(0, fresh.put()), S_OK);
    // Holding on to first matters: were it freed, the new handler could get the same address and
    // the comparison would prove nothing.
    EXPECT_NE(first.get(), fresh.get());
}

} // namespace
} // namespace vm
