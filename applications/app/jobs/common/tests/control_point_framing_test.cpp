// "Frame selection" over the real pivot with selected control points.
#include "applications/app/jobs/common/framing_commands.h"

#include "applications/app/project/tests/control_point_box_fixture.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/view_camera_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// Runs the framing command on a tilted camera and checks the result in numbers: the camera keeps
// its orientation and moves along its viewing axis, the pivot moves to the centre of the selected
// points, and one Undo restores the camera.
TEST(ControlPointFramingTest, FrameSelectionFitsTheSelectedPointsAndCentresThePivot)
{
    ControlPointBoxFixture f;
    // 9 is disabled and 11 not triangulated: only 5 and 7 count.
    f.select(controlPointsOf({5, 7, 9, 11}).get());
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    // Looks down at 45 degrees: viewing axis (0, 0.8, -0.6).
    const float pose[16] = {1, 0, 0, 0, 0, 0.6f, 0.8f, 0, 0, 0.8f, -0.6f, 0, 0.5f, -20, 9, 1};
    Holder<ISceneNode> cameraNode = queryNode<ISceneNode>(camera.get());
    ASSERT_EQ(cameraNode->setLocalTransform(pose), S_OK);
    FramingContext framing;
    framing.scene = f.scene;
    framing.pivot.retain(static_cast<IUnknown*>(f.pivot.get()));
    framing.executor = executor;
    float before[16];
    // Copied because the pointer reads the node's current transform, which the command changes.
    std::memcpy(before, cameraNode->getLocalTransform(), sizeof before);
    ASSERT_EQ(postFrameSelection(framing, camera.get(), 640, 480), S_OK);
    ASSERT_EQ(executor->RunPending(), S_OK);

    // Drawn at (12, 4, 6) and (18, 0, -2): the centre (15, 2, 2), the
    // diagonal sqrt(36 + 16 + 64).
    const float centre[3] = {15, 2, 2};
    // The distance is twice the focal value times the box diagonal: sqrt(116) is about 10.77, so
    // about 21.54 focal lengths.
    const float distance = camera->getFocal() * 2.0f * std::sqrt(36.0f + 16.0f + 64.0f);
    const float* local = cameraNode->getLocalTransform();
    // The first twelve floats hold the three axis rows, which must stay bit for bit the same. Only
    // the position in elements 12 to 14 may change.
    EXPECT_EQ(std::memcmp(local, pose, 12 * sizeof(float)), 0);
    // The camera sits behind the centre along its viewing axis, elements 8 to 10 of the pose. With
    // distance d that is (15, 2 - 0.8d, 2 + 0.6d).
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(local[12 + i], centre[i] - distance * pose[8 + i], 1e-3f) << i;
    Holder<ISceneNode> placed;
    ASSERT_EQ(f.scene->findNodeByPath(u"reconstruction\\Pivot", placed.put()), S_OK);
    ASSERT_TRUE(placed);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(placed->getLocalTransform()[12 + i], centre[i], 1e-5f) << i;

    ASSERT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(std::memcmp(cameraNode->getLocalTransform(), before, sizeof before), 0);
}

} // namespace
} // namespace vm
