#include "applications/app/context/scene_paths.h"
#include "applications/app/services/pivot_stand_in.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/pivot_manager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// The frame the stand-in answers for `type`, through the interface the
// views ask of the pivot.
void frameOf(IPivot* pivot, std::uint32_t type, float out[16])
{
    // The ASSERT macros need a function that returns void, so the frame comes back through `out`
    // instead of as a result.
    Holder<ISelectionFrameSource> frames = queryNode<ISelectionFrameSource>(pivot);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->computeSelectionFrame(type, nullptr, out), S_OK);
}

void expectWorldAxesAt(const float frame[16], float x, float y, float z)
{
    // The position sits in elements 12 to 14. Exact comparison works because 4, -2 and 7.5 have
    // exact float values.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(frame[i], expected[i]) << "element " << i;
}

TEST(PivotStandInTest, EveryFrameTypeGivesWorldAxesAtThePlacedPivotOrTheOrigin)
{
    Holder<IRenderScene> scene;
    ASSERT_EQ(createRenderScene(scene.put()), S_OK);
    Holder<IPivot> pivot;
    ASSERT_EQ(createPivotStandIn(scene.get(), pivot.put()), S_OK);
    const std::uint32_t types[] = {0, 2, 3, SelectionFrameType::PivotWorldAxes};

    float frame[16];
    for (std::uint32_t type : types) {
        frameOf(pivot.get(), type, frame);
        expectWorldAxesAt(frame, 0, 0, 0);
    }

    // The placed pivot, rotated: only its position counts.
    ASSERT_EQ(addSceneNode(scene.get(), u"", u"reconstruction", SceneNodeKind::Group), S_OK);
    Holder<IPivotNode> placed;
    ASSERT_EQ(createPivotNode(placed.put()), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(placed.get());
    ASSERT_EQ(node->setName(u"Pivot"), S_OK);
    // The transform below is set by path, so the node must already have its name and its place
    // under the group.
    ASSERT_EQ(addSceneChild(scene.get(), u"reconstruction", node.get()), S_OK);
    const float pose[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, -2, 7.5f, 1};
    ASSERT_EQ(setSceneTransform(scene.get(), kPlacedPivotPath, pose), S_OK);
    for (std::uint32_t type : types) {
        frameOf(pivot.get(), type, frame);
        expectWorldAxesAt(frame, 4, -2, 7.5f);
    }
    // No selection queries: the framing commands find nothing to frame.
    EXPECT_EQ(borrowInterface<IPivotQueries>(pivot.get()), nullptr);
    (void)scene->shutdown();
}

TEST(PivotStandInTest, WithoutASceneTheOriginAndANullOutIsRefused)
{
    Holder<IPivot> pivot;
    ASSERT_EQ(createPivotStandIn(nullptr, pivot.put()), S_OK);
    float frame[16];
    frameOf(pivot.get(), SelectionFrameType::PivotWorldAxes, frame);
    expectWorldAxesAt(frame, 0, 0, 0);
    Holder<ISelectionFrameSource> frames = queryNode<ISelectionFrameSource>(pivot.get());
    EXPECT_EQ(frames->computeSelectionFrame(0, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(createPivotStandIn(nullptr, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
