/*
 * Drives pivot placement from a single command up to a manager built over a selection. Executing
 * the command puts a pivot node at the asked world position and, when there is a manager, adds a
 * node source to it as a tool; Undo and Redo take these away and bring them back. The source
 * answers frame and bounds requests with the node's origin, which is how the manager centres
 * pivot-bit frames on the placed pivot. Matrices are sixteen floats with the axes in the first
 * three rows and the origin in elements 12 to 14.
 */
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/pivot_node_source.h"
#include "applications/render/tools/set_pivot_position_command.h"
#include "applications/render/tools/testing/pivot_scene_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::PivotScene;

// Compares world coordinates, not local ones, so a caller need not know the parent's transform. A
// failed ASSERT here leaves this helper and not the calling test, which carries on with its next
// statement.
void expectWorldAt(ISceneNode* node, const float position[3])
{
    ASSERT_NE(node, nullptr);
    // The world matrix is brought up to date before it is read, because the local transform may
    // just have been changed by a command.
    ASSERT_EQ(node->updateWorldTransform(), S_OK);
    const float* world = node->getWorldTransform();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(world[12 + i], position[i], 1e-5f) << i;
    // Element 15 must stay 1: the position is passed as four floats, and a scaled w would make
    // elements 12 to 14 mean another point.
    EXPECT_NEAR(world[15], 1.0f, 1e-6f);
}

TEST(SetPivotPositionCommandTest, TheFirstPlacementCreatesTheNodeAndSourceAndUndoTakesBothAway)
{
    PivotScene scene;
    const float position[4] = {1.5f, 2.0f, -3.0f, 1.0f};
    Holder<IUndoableCommand> command;
    ASSERT_EQ(scene.place(position, command), S_OK);

    // The parent is rotated and scaled: the world position is still the one asked.
    Holder<ISceneNode> pivot = scene.pivot();
    // The command has to convert the world position through the inverse of the parent's transform;
    // storing it directly as the local origin would fail here.
    expectWorldAt(pivot.get(), position);
    EXPECT_NE(borrowInterface<IPivotNode>(pivot.get()), nullptr);
    ASSERT_EQ(scene.manager->tools.size(), 1u);
    auto* source = borrowInterface<IPivotNodeSource>(scene.manager->tools[0].get());
    ASSERT_NE(source, nullptr);
    Holder<ISceneNode> sourceNode;
    ASSERT_EQ(source->getNode(sourceNode.put()), S_OK);
    // Source and scene must share one node object, otherwise moving the node would leave the
    // manager's frames behind.
    EXPECT_EQ(sourceNode.get(), pivot.get());

    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_FALSE(scene.pivot());
    EXPECT_TRUE(scene.manager->tools.empty());

    ASSERT_EQ(command->Redo(), S_OK);
    Holder<ISceneNode> again = scene.pivot();
    // The first node is still held in `pivot` across Undo, so equal pointers mean that Redo put
    // the same object back and did not build a second one.
    EXPECT_EQ(again.get(), pivot.get());
    expectWorldAt(again.get(), position);
    EXPECT_EQ(scene.manager->tools.size(), 1u);

    Holder<IString> name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    const char16_t* text = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(name->GetBuffer(&text, &size), S_OK);
    // The string is built from the pointer alone, so the buffer has to be null-terminated; `size`
    // is not consulted.
    EXPECT_EQ(std::u16string(text), u"SetPivotPosition");
}

TEST(SetPivotPositionCommandTest, ASecondPlacementReusesNodeAndSourceAndUndoRestoresTheWholeMatrix)
{
    PivotScene scene;
    const float first[4] = {0.0f, 1.0f, 2.0f, 1.0f};
    Holder<IUndoableCommand> placeFirst;
    ASSERT_EQ(scene.place(first, placeFirst), S_OK);
    Holder<ISceneNode> pivot = scene.pivot();
    // Something else gave the pivot a transform of its own meanwhile.
    const float odd[16] = {0.5f, 0.25f, 0, 0, 0, 3, 0, 0, 0.125f, 0, 1, 0, 7, 8, 9, 1};
    ASSERT_EQ(pivot->setLocalTransform(odd), S_OK);

    const float second[4] = {-5.0f, 4.0f, 0.25f, 1.0f};
    Holder<IUndoableCommand> placeSecond;
    ASSERT_EQ(scene.place(second, placeSecond), S_OK);
    // The pivot is found again in the scene and moved, so pointers to the node taken before the
    // second placement stay good.
    EXPECT_EQ(scene.pivot().get(), pivot.get());
    expectWorldAt(pivot.get(), second);
    EXPECT_EQ(scene.manager->tools.size(), 1u);

    ASSERT_EQ(placeSecond->Undo(), S_OK);
    EXPECT_EQ(scene.pivot().get(), pivot.get());
    // A bitwise comparison: Undo has to put back a saved copy of all sixteen floats. Recomputing
    // them from the new position would lose the shear or round some values.
    EXPECT_EQ(std::memcmp(pivot->getLocalTransform(), odd, sizeof odd), 0);
    // The source belongs to the first placement and stays.
    EXPECT_EQ(scene.manager->tools.size(), 1u);
}

TEST(SetPivotPositionCommandTest, AMissingParentChangesNothing)
{
    PivotScene scene;
    const float position[4] = {1, 2, 3, 1};
    Holder<IUndoableCommand> command;
    const PivotCommandScene where{scene.scene.get(), scene.manager.get()};
    // Creation succeeds although no object is called "elsewhere"; the parent's name is resolved in
    // Execute, which is where the failure shows.
    ASSERT_EQ(createSetPivotPositionCommand(command.put(), where, position, u"elsewhere", nullptr), S_OK);
    EXPECT_TRUE(FAILED(command->Execute()));
    EXPECT_FALSE(scene.pivot());
    EXPECT_TRUE(scene.manager->tools.empty());
    // A command whose Execute failed has nothing to reverse or repeat. S_FALSE is still a success
    // code, so a caller testing with FAILED does not see an error.
    EXPECT_EQ(command->Undo(), S_FALSE);
    EXPECT_EQ(command->Redo(), S_FALSE);

    // Each of these three calls has one bad argument, so the result belongs to it: a null output
    // gives E_POINTER, an empty scene or a null position gives E_INVALIDARG.
    EXPECT_EQ(createSetPivotPositionCommand(nullptr, where, position, u"x", nullptr), E_POINTER);
    EXPECT_EQ(createSetPivotPositionCommand(command.put(), {}, position, u"x", nullptr), E_INVALIDARG);
    EXPECT_EQ(createSetPivotPositionCommand(command.put(), where, nullptr, u"x", nullptr), E_INVALIDARG);
}

TEST(SetPivotPositionCommandTest, APivotObjectWithoutAManagerStillGetsThePivotNode)
{
    PivotScene scene;
    const float position[4] = {1, 2, 3, 1};
    Holder<IUndoableCommand> command;
    // The manager is optional. Without one there is no tool list to add a source to, and Execute
    // and Undo deal with the node alone.
    ASSERT_EQ(createSetPivotPositionCommand(command.put(), {scene.scene.get(), nullptr}, position, u"reconstruction",
                                            nullptr),
              S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    expectWorldAt(scene.pivot().get(), position);
    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_FALSE(scene.pivot());
}

TEST(SetPivotPositionCommandTest, ThePlacementSubmitsOneUndoableStep)
{
    PivotScene scene;
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    Holder<IPivotPlacement> placement;
    ASSERT_EQ(createPivotPlacement(placement.put(), executor.get(), {scene.scene.get(), scene.manager.get()}), S_OK);
    const float point[4] = {4, 5, 6, 1};
    ASSERT_EQ(placement->placePivot(point, u"reconstruction", nullptr), S_OK);
    // Placing goes through the executor's queue, so the node is looked for after RunPending and
    // not straight after placePivot.
    ASSERT_EQ(executor->RunPending(), S_OK);
    expectWorldAt(scene.pivot().get(), point);
    // One Undo on the executor must remove the whole placement; if node and source were submitted
    // as separate steps, the pivot could survive it.
    ASSERT_EQ(executor->Undo(), S_OK);
    EXPECT_FALSE(scene.pivot());
    EXPECT_EQ(createPivotPlacement(placement.put(), nullptr, {scene.scene.get(), nullptr}), E_INVALIDARG);
}

// A pivot node at a rotated world pose, seen by a view camera.
struct SourceFixture {
    // The checks are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. The pose arrays are declared further down, yet their
    // initialisers have run before this body starts.
    SourceFixture()
    {
        Holder<IPivotNode> pivot;
        EXPECT_EQ(createPivotNode(pivot.put()), S_OK);
        EXPECT_EQ(pivot.queryTo(node), S_OK);
        EXPECT_EQ(node->setLocalTransform(nodePose), S_OK);
        EXPECT_EQ(createPivotNodeSource(source.put(), node.get()), S_OK);
        EXPECT_EQ(createViewCamera(camera.put()), S_OK);
        Holder<ISceneNode> cameraNode;
        EXPECT_EQ(camera.queryTo(cameraNode), S_OK);
        EXPECT_EQ(cameraNode->setLocalTransform(cameraPose), S_OK);
    }
    // A quarter turn about z with the origin at (3, 4, 5). The camera is tilted about x and sits
    // at (-9, 0, 0), so axes or origins taken from the wrong one show up at once.
    const float nodePose[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    const float cameraPose[16] = {1, 0, 0, 0, 0, 0.8f, -0.6f, 0, 0, 0.6f, 0.8f, 0, -9, 0, 0, 1};
    Holder<ISceneNode> node;
    Holder<IPivotNodeSource> source;
    Holder<IViewCamera> camera;
};

TEST(PivotNodeSourceTest, FramesByKindAlwaysAtThePivot)
{
    SourceFixture f;
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    struct Case {
        std::uint32_t kind;
        const float* axes;
    };
    // The kind picks the axes alone: 0 and 1 the world's, 2 the node's, 3 the camera's. For kind 3
    // the expected frame has the camera's three rows but the origin (3, 4, 5), not (-9, 0, 0).
    const Case cases[] = {{0, identity}, {1, identity}, {2, f.nodePose}, {3, f.cameraPose}};
    for (const Case& c : cases) {
        float frame[16] = {};
        ASSERT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | c.kind, f.camera.get(), frame), S_OK)
            << c.kind;
        // Twelve floats are the three axis rows with their zero fourth column; the origin row is
        // compared separately below, since it comes from the node for each kind.
        EXPECT_EQ(std::memcmp(frame, c.axes, 12 * sizeof(float)), 0) << c.kind;
        EXPECT_EQ(std::memcmp(frame + 12, f.nodePose + 12, 4 * sizeof(float)), 0) << c.kind;
    }
    // The facing frame looks along the pick plane's normal (up, for a camera
    // that looks down) and keeps the pivot as origin.
    float facing[16] = {};
    ASSERT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | 4, f.camera.get(), facing), S_OK);
    EXPECT_EQ(std::memcmp(facing + 12, f.nodePose + 12, 4 * sizeof(float)), 0);
    EXPECT_EQ(facing[8], 0.0f);
    EXPECT_EQ(facing[9], 0.0f);
    EXPECT_EQ(facing[10], 1.0f);
    EXPECT_NEAR(facing[0] * facing[8] + facing[1] * facing[9] + facing[2] * facing[10], 0.0f, 1e-6f);

    // Another kind leaves the output alone; no pivot bit, no answer.
    float untouched[16];
    // The fill is a pattern no computed frame would hold, so even a write of zeros or of an
    // identity is noticed.
    std::memset(untouched, 0x7F, sizeof untouched);
    const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(untouched),
                                            reinterpret_cast<unsigned char*>(untouched) + sizeof untouched);
    EXPECT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | 9, f.camera.get(), untouched), S_OK);
    EXPECT_EQ(std::memcmp(untouched, before.data(), sizeof untouched), 0);
    EXPECT_EQ(f.source->computeFrame(nullptr, 2, f.camera.get(), untouched), E_NOTIMPL);
    // Kind 3 takes its axes from the camera and so cannot be answered without one, while the world
    // and node axes need no camera.
    EXPECT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | 3, nullptr, untouched), E_INVALIDARG);
}

TEST(PivotNodeSourceTest, TheBoxIsEmptyAtThePivotAndTheNodeIsHandedOut)
{
    SourceFixture f;
    BoundsInFrame bounds;
    // Filled with a nonzero pattern first, so the zeros checked below must have been written by
    // computeBounds, including the fourth component of min and max.
    std::memset(&bounds, 0x7F, sizeof bounds);
    ASSERT_EQ(f.source->computeBounds(nullptr, SelectionFrameType::PivotWorldAxes, nullptr, &bounds), S_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bounds.min[i], 0.0f);
        EXPECT_EQ(bounds.max[i], 0.0f);
    }
    EXPECT_EQ(bounds.frame[12], 3.0f);
    EXPECT_EQ(bounds.frame[13], 4.0f);
    EXPECT_EQ(bounds.frame[14], 5.0f);
    EXPECT_EQ(f.source->computeBounds(nullptr, 0, nullptr, &bounds), E_NOTIMPL);

    // The same answers as a pivot manager's tool, whatever the handlers.
    auto* tool = borrowInterface<IPivotTool>(f.source.get());
    ASSERT_NE(tool, nullptr);
    float frame[16];
    ASSERT_EQ(tool->computeFrame(nullptr, SelectionFrameType::PivotWorldAxes, nullptr, frame), S_OK);
    EXPECT_EQ(frame[0], 1.0f);
    EXPECT_EQ(frame[12], 3.0f);
    std::memset(&bounds, 0x7F, sizeof bounds);
    ASSERT_EQ(tool->computeBounds(nullptr, SelectionFrameType::PivotBit | 2, nullptr, &bounds), S_OK);
    // Kind 2 gives the node's own axes and origin, so the whole frame equals the node's pose and
    // not just its last row.
    EXPECT_EQ(std::memcmp(bounds.frame, f.nodePose, sizeof bounds.frame), 0);
    EXPECT_EQ(bounds.max[0], 0.0f);
    EXPECT_EQ(tool->computeFrame(nullptr, 2, nullptr, frame), E_NOTIMPL);
    EXPECT_EQ(tool->computeBounds(nullptr, 2, nullptr, &bounds), E_NOTIMPL);
    EXPECT_EQ(tool->onAdded(), S_OK);
    EXPECT_EQ(tool->onRemoved(), S_OK);

    // And as queries of its own, over itself as an empty handler list.
    auto* queries = borrowInterface<IPivotQueries>(f.source.get());
    ASSERT_NE(queries, nullptr);
    Holder<ITransformHandlerList> handlers;
    ASSERT_EQ(queries->getHandlers(nullptr, handlers.put()), S_OK);
    EXPECT_EQ(handlers->getCount(), 0u);
    Holder<ITransformHandler> handler;
    EXPECT_EQ(handlers->getHandler(0, handler.put()), E_NOTIMPL);
    // The frame is asked for with the handler list and the bounds below with null: both give the
    // pivot's origin, as the handlers play no part in the answer.
    ASSERT_EQ(queries->computeSelectionFrame(handlers.get(), SelectionFrameType::PivotWorldAxes, nullptr, frame), S_OK);
    EXPECT_EQ(frame[13], 4.0f);
    ASSERT_EQ(queries->computeSelectionBounds(nullptr, SelectionFrameType::PivotWorldAxes, nullptr, &bounds), S_OK);
    EXPECT_EQ(bounds.frame[14], 5.0f);
    EXPECT_EQ(queries->computeSelectionFrame(nullptr, 1, nullptr, frame), E_NOTIMPL);

    Holder<ISceneNode> node;
    ASSERT_EQ(f.source->getNode(node.put()), S_OK);
    EXPECT_EQ(node.get(), f.node.get());
    EXPECT_EQ(f.source->getNode(nullptr), E_POINTER);
    EXPECT_EQ(createPivotNodeSource(f.source.put(), nullptr), E_INVALIDARG);
}

// The placed pivot through the application's own pivot: the manager over
// a selection holder takes the command's node source as a tool, so that
// pivot-bit frames centre on the placed pivot while other frames are the
// selection's, and Undo takes the tool off again.
TEST(SetPivotPositionCommandTest, APlacedPivotCentresTheManagersPivotFramesUntilUndone)
{
    PivotScene scene;
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
    Holder<IPivot> pivot;
    ASSERT_EQ(createSelectionPivot(pivot.put(), holder.get()), S_OK);
    Holder<IPivotManager> manager;
    ASSERT_EQ(pivot.queryTo(manager), S_OK);
    Holder<ISelectionFrameSource> frames;
    ASSERT_EQ(pivot.queryTo(frames), S_OK);
    // Later counts are compared with this one, so the test does not depend on how many tools the
    // manager starts with.
    const std::uint32_t toolsBefore = manager->getToolCount();

    auto frameOrigin = [&](std::uint32_t type, float origin[3]) {
        float frame[16];
        ASSERT_EQ(frames->computeSelectionFrame(type, nullptr, frame), S_OK) << type;
        std::memcpy(origin, frame + 12, 3 * sizeof(float));
    };
    float before[3];
    // With no pivot placed yet this origin comes from the manager's earlier tools; it is the value
    // that Undo must bring back.
    frameOrigin(SelectionFrameType::PivotWorldAxes, before);

    const float position[4] = {6.0f, -1.5f, 2.25f, 1.0f};
    Holder<IUndoableCommand> command;
    const PivotCommandScene where{scene.scene.get(), pivot.get()};
    ASSERT_EQ(createSetPivotPositionCommand(command.put(), where, position, u"reconstruction", nullptr), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    ASSERT_EQ(manager->getToolCount(), toolsBefore + 1);
    Holder<IPivotTool> front;
    // A newly added tool takes the highest index, so the last entry is the one the command has
    // just put in.
    ASSERT_EQ(manager->getTool(manager->getToolCount() - 1, front.put()), S_OK);
    EXPECT_NE(borrowInterface<IPivotNodeSource>(front.get()), nullptr);

    float origin[3];
    frameOrigin(SelectionFrameType::PivotWorldAxes, origin);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(origin[i], position[i], 1e-5f) << i;
    // Without the pivot bit the tools behind answer: nothing is selected.
    float plain[3];
    frameOrigin(0, plain);
    EXPECT_EQ(std::memcmp(plain, before, sizeof plain), 0);
    BoundsInFrame bounds;
    EXPECT_EQ(manager->computeSelectionBounds(nullptr, 0, nullptr, &bounds), S_FALSE);

    // A second placement moves the same source's node and adds no tool.
    const float moved[4] = {-3.0f, 0.5f, 8.0f, 1.0f};
    Holder<IUndoableCommand> again;
    ASSERT_EQ(createSetPivotPositionCommand(again.put(), where, moved, u"reconstruction", nullptr), S_OK);
    ASSERT_EQ(again->Execute(), S_OK);
    EXPECT_EQ(manager->getToolCount(), toolsBefore + 1);
    frameOrigin(SelectionFrameType::PivotWorldAxes, origin);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(origin[i], moved[i], 1e-5f) << i;
    // The commands are undone newest first. This one moves the node back to the first position,
    // and the first command's Undo then removes node and source.
    ASSERT_EQ(again->Undo(), S_OK);

    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(manager->getToolCount(), toolsBefore);
    frameOrigin(SelectionFrameType::PivotWorldAxes, origin);
    EXPECT_EQ(std::memcmp(origin, before, sizeof origin), 0);
    ASSERT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(manager->getToolCount(), toolsBefore + 1);
    frameOrigin(SelectionFrameType::PivotWorldAxes, origin);
    // Redo returns the pivot to the first command's position (6, -1.5, 2.25), not to the later one
    // that was undone in between.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(origin[i], position[i], 1e-5f) << i;
    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(manager->getToolCount(), toolsBefore);
}

} // namespace
} // namespace vm
