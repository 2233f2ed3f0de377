/*
 * Checks that framing moves a camera or a 2-D view so the wanted content fits, and that Undo puts
 * the earlier state back. Hand-written COM doubles stand in for the pivot, view, store and
 * coordinate systems, while the scene, camera and task queue come from the library's own
 * factories. A fixture wires them into a context, a command is executed directly or posted and run
 * with RunPending, and the resulting transform is compared with a value worked out in the test.
 * Posted work has no effect to check until RunPending has been called.
 */
#include "applications/app/jobs/common/framing_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/pivot_node_source.h"
#include "applications/render/tools/set_pivot_position_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

// The pivot manager: a configurable selection box and the tool list.
class TestPivot final : public ComObject<TestPivot, IPivotManager> {
public:
    // The queries are the manager's base, answered as the real one does.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Other ids go to the ComObject base. This branch is needed because tests and commands may
        // ask for the queries interface directly, although the class lists just the manager.
        if (iid != IPivotQueries::IID_)
            return ComObject::QueryInterface(iid, out);
        // The conversion to the base interface happens here, while the type is still known; a void
        // pointer stored from `this` would not be adjusted to the right subobject.
        IPivotQueries* queries = this;
        *out = queries;
        // By the COM rule the caller owns the reference it receives, so one is added before
        // returning.
        queries->AddRef();
        return S_OK;
    }
    HRESULT getHandlers(IUnknown*, ITransformHandlerList**) override { return E_NOTIMPL; }
    HRESULT computeSelectionBounds(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                   BoundsInFrame* out) override
    {
        // The arguments are recorded even when the configured result is a failure, so a test can
        // check what was asked in either case.
        askedHandlers = handlers;
        askedType = frameType;
        askedReference = reference;
        // S_FALSE also passes SUCCEEDED, so a "nothing selected" answer still delivers the box.
        // Tests rely on this to show when that box is used and when a placed pivot takes
        // precedence. On a failure code `out` is left untouched.
        if (SUCCEEDED(result))
            *out = bounds;
        return result;
    }
    HRESULT computeSelectionFrame(ITransformHandlerList*, std::uint32_t, IUnknown*, float[16]) override
    {
        return E_NOTIMPL;
    }
    HRESULT addTool(IPivotTool* tool) override
    {
        // A tool added twice is stored twice, so the size checks in the tests would reveal a
        // double registration.
        tools.emplace_back(tool);
        return S_OK;
    }
    HRESULT removeTool(IPivotTool* tool) override
    {
        // Tools are matched by pointer identity and the first match is erased. The return follows
        // at once because erase invalidates the iterator. A tool that is not in the list gives
        // E_FAIL.
        for (auto it = tools.begin(); it != tools.end(); ++it) {
            if (it->get() == tool) {
                tools.erase(it);
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT addHandlerFactory(ITransformHandlerFactory*) override { return E_NOTIMPL; }
    bool removeHandlerFactory(ITransformHandlerFactory*) override { return false; }
    std::uint32_t getToolCount() override { return static_cast<std::uint32_t>(tools.size()); }
    HRESULT getTool(std::uint32_t index, IPivotTool** out) override
    {
        *out = nullptr;
        // An index past the end returns E_INVALIDARG with the output already cleared to null.
        return index < tools.size() ? tools[index].copyTo(out) : E_INVALIDARG;
    }
    HRESULT forgetHandler(IUnknown*) override { return E_FAIL; }

    // Set to S_OK, S_FALSE or E_FAIL by a test to choose how the selection query answers.
    HRESULT result = S_OK;
    BoundsInFrame bounds{};
    // The starting values of this field and the next, a non-null dummy pointer and 99, differ from
    // the null and 0 the tests expect. A check can therefore pass only if computeSelectionBounds
    // was really called. The dummy pointer is compared, never dereferenced.
    ITransformHandlerList* askedHandlers = reinterpret_cast<ITransformHandlerList*>(1);
    std::uint32_t askedType = 99;
    IUnknown* askedReference = nullptr;
    // The holders keep registered tools alive until they are removed or the double is destroyed.
    std::vector<Holder<IPivotTool>> tools;
};

// A pivot with frames but no selection queries, as the batch's is.
class FramesOnlyPivot final : public ComObject<FramesOnlyPivot, ISelectionFrameSource> {
public:
    // Answers identity for whatever frame type and reference are passed. The class adds no
    // QueryInterface of its own, so a request for the selection queries is left to ComObject,
    // which is what makes the selection commands fail with this pivot.
    HRESULT computeSelectionFrame(std::uint32_t, IUnknown*, float out[16]) override
    {
        std::memcpy(out, Matrix4f::identity().m, sizeof(float) * 16);
        return S_OK;
    }
};

// Gives the scene node side of an object. The returned holder is often a temporary, as in
// `nodeOf(x).get()`, which is valid until the end of the full statement; keep the holder in a
// variable if the pointer is needed longer.
Holder<ISceneNode> nodeOf(IUnknown* object)
{
    Holder<ISceneNode> node;
    EXPECT_EQ(object->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())), S_OK);
    return node;
}

// A scene with "reconstruction", a view camera looking along a tilted
// axis, the main queue and the pivot object.
struct FramingFixture {
    // Uses EXPECT because the ASSERT macros contain a return statement that a constructor cannot
    // use. A failed setup step is reported, but the test body still runs.
    FramingFixture()
    {
        EXPECT_EQ(createRenderScene(scene.put()), S_OK);
        Holder<ISceneGroup> root;
        EXPECT_EQ(scene->getRoot(root.put()), S_OK);
        EXPECT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
        // The group is attached under the root by name, since the pivot is later looked up by the
        // path "reconstruction\Pivot".
        EXPECT_EQ(root->addChild(nodeOf(reconstruction.get()).get()), S_OK);
        EXPECT_EQ(createTaskExecutor(executor.put()), S_OK);
        EXPECT_EQ(createViewCamera(camera.put()), S_OK);
        // The camera is not attached to the scene, so its local pose is also its world pose. The
        // test with a moved parent attaches it and has to tell the two apart.
        EXPECT_EQ(nodeOf(camera.get())->setLocalTransform(pose), S_OK);
        // The extra parentheses keep the preprocessor from taking the comma between the template
        // arguments as a macro argument separator.
        EXPECT_EQ((createObject<TestPivot, TestPivot>(pivot.put())), S_OK);
        // The context refers to the same scene, pivot and queue as the fixture, so a test can
        // change the doubles after construction and the commands will see it.
        context.scene = scene;
        context.pivot.retain(static_cast<IPivotManager*>(pivot.get()));
        context.executor = executor;
    }
    // A destructor body runs before the members are destroyed, so the scene is shut down while the
    // camera, group, pivot and queue still exist.
    ~FramingFixture() { (void)scene->shutdown(); }

    // A point set with `points` under `group` (null: "reconstruction").
    void addPoints(ISceneGroup* group, const std::vector<ScenePoint>& points)
    {
        // The order is fixed: resize to obtain the writable buffer, fill it, commit, then attach
        // the node. An ASSERT that fails here returns from this helper only; the calling test goes
        // on.
        Holder<IScenePointSet> set;
        ASSERT_EQ(createPointSetNode(set.put(), u"points"), S_OK);
        ScenePoint* data = nullptr;
        ASSERT_EQ(set->resizePoints(static_cast<std::uint32_t>(points.size()), &data), S_OK);
        // ScenePoint is copied bytewise, so the count and the buffer size both come from the same
        // vector.
        std::memcpy(data, points.data(), points.size() * sizeof(ScenePoint));
        ASSERT_EQ(set->commitPoints(), S_OK);
        ASSERT_EQ((group ? group : reconstruction.get())->addChild(nodeOf(set.get()).get()), S_OK);
    }

    Holder<ISceneNode> placedPivot()
    {
        // A failed lookup gives an empty holder, which lets tests check the absence of a pivot
        // with EXPECT_FALSE. The path is searched again on each call, so the answer follows Undo
        // and Redo.
        Holder<ISceneNode> node;
        if (FAILED(scene->findNodeByPath(u"reconstruction\\Pivot", node.put())))
            return {};
        return node;
    }

    // The temporary node holder is released on return, but the `camera` member keeps the object
    // alive. The pointer shows the current transform rather than a snapshot, so tests copy the
    // sixteen floats before a command when they need the old pose.
    const float* cameraLocal() { return nodeOf(camera.get())->getLocalTransform(); }

    // Looks down at 45 degrees: right (1, 0, 0), up (0, 0.6, 0.8), viewing
    // axis (0, 0.8, -0.6).
    const float pose[16] = {1, 0, 0, 0, 0, 0.6f, 0.8f, 0, 0, 0.8f, -0.6f, 0, 0.5f, -20, 9, 1};
    // Members are destroyed in reverse order: the context first, then the pivot, camera, queue and
    // group, and the scene last.
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> reconstruction;
    Holder<ITaskExecutor> executor;
    Holder<IViewCamera> camera;
    Holder<TestPivot> pivot;
    FramingContext context;
};

// c - d x row 2 of the pose, with the pose's axes.
void expectFramedAt(const float* local, const float* pose, const float centre[3], float distance)
{
    // The first twelve floats are the three axis rows. They are compared bit for bit, since
    // framing must place the camera without turning it, not even by a rounding error.
    EXPECT_EQ(std::memcmp(local, pose, 12 * sizeof(float)), 0);
    // The camera sits behind the centre along its viewing axis. For centre (0, 0, 0), distance 2
    // and axis (0, 0.8, -0.6) the position is (0, -1.6, 1.2). A tolerance is used because the
    // position is computed in floats.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(local[12 + i], centre[i] - distance * pose[8 + i], 1e-4f) << i;
    EXPECT_EQ(local[15], 1.0f);
}

// Covers the whole path through the queue: bounds, camera move, pivot placement, then Undo and
// Redo.
TEST(FrameAllTest, FitsEveryBoundUnderTheReconstructionAndOneUndoRestoresCameraAndPivot)
{
    FramingFixture f;
    f.addPoints(nullptr, {{1, 2, 3, 0}, {5, -2, 7, 0}});
    Holder<ISceneGroup> inner;
    ASSERT_EQ(createGroupNode(inner.put(), u"component"), S_OK);
    ASSERT_EQ(f.reconstruction->addChild(nodeOf(inner.get()).get()), S_OK);
    // This point lies in a nested group and supplies the box's minimum x of -3. If the bounds
    // skipped nested groups, the centre and distance checked below would both be wrong.
    f.addPoints(inner.get(), {{-3, 0, 4, 0}});
    // A copy is needed because cameraLocal points at the live transform, which the command is
    // about to change.
    float before[16];
    std::memcpy(before, f.cameraLocal(), sizeof before);

    ASSERT_EQ(postFrameAll(f.context, f.camera.get(), 640, 480), S_OK);
    ASSERT_EQ(f.executor->RunPending(), S_OK);

    // The box is (-3, -2, 3) to (5, 2, 7).
    const float centre[3] = {1, 0, 5};
    // The distance is 1.22 times twice the full diagonal of the box. Here the sides are 8, 4 and
    // 4, the diagonal is sqrt(96), about 9.80, and the distance about 23.91.
    const float distance = 1.22f * 2.0f * std::sqrt(64.0f + 16.0f + 16.0f);
    expectFramedAt(f.cameraLocal(), f.pose, centre, distance);
    Holder<ISceneNode> pivot = f.placedPivot();
    ASSERT_TRUE(pivot);
    // The world matrix is refreshed before it is read, because the pivot has just been placed and
    // its parent chain must be applied.
    ASSERT_EQ(pivot->updateWorldTransform(), S_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(pivot->getWorldTransform()[12 + i], centre[i]);
    // Placing the pivot also registers one tool with the pivot object; Undo has to take it away
    // again.
    EXPECT_EQ(f.pivot->tools.size(), 1u);

    ASSERT_EQ(f.executor->Undo(), S_OK);
    EXPECT_EQ(std::memcmp(f.cameraLocal(), before, sizeof before), 0);
    EXPECT_FALSE(f.placedPivot());
    EXPECT_TRUE(f.pivot->tools.empty());
    // Nothing is left after a single Undo, which proves that the camera move and the pivot
    // placement form one step and not two.
    EXPECT_FALSE(f.executor->CanUndo());

    // Redo must rebuild both halves, the framed camera and the placed pivot.
    ASSERT_EQ(f.executor->Redo(), S_OK);
    expectFramedAt(f.cameraLocal(), f.pose, centre, distance);
    EXPECT_TRUE(f.placedPivot());
}

// The distance is multiplied by height / width when the view is taller than wide. The box diagonal
// is 5, so the base distance is 12.2, and a 300 x 600 view doubles it to 24.4. Wide and square
// views keep 12.2.
TEST(FrameAllTest, TheDistanceGrowsWithATallViewOnly)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        float factor;
    };
    // The last case has width 0, where height / width would divide by zero; the factor must stay
    // 1.
    const Case cases[] = {{640, 480, 1.0f}, {480, 480, 1.0f}, {300, 600, 2.0f}, {0, 600, 1.0f}};
    for (const Case& c : cases) {
        // A fresh fixture per case keeps one case's camera position from becoming the starting
        // point of the next.
        FramingFixture f;
        f.addPoints(nullptr, {{0, 0, 0, 0}, {3, 4, 0, 0}});
        Holder<IUndoableCommand> command;
        ASSERT_EQ(createFrameAllCommand(command.put(), f.camera.get(), c.width, c.height, f.context), S_OK);
        ASSERT_EQ(command->Execute(), S_OK);
        const float centre[3] = {1.5f, 2, 0};
        expectFramedAt(f.cameraLocal(), f.pose, centre, 1.22f * 2.0f * 5.0f * c.factor);
    }
}

// With no bounds there is no diagonal to derive a distance from, so a fixed distance of 2 is used,
// measured from the placed pivot or else from the origin.
TEST(FrameAllTest, AnEmptySceneIsSeenFromTwoUnitsAndThePivotStays)
{
    // Without a pivot: two units behind the origin.
    {
        FramingFixture f;
        Holder<IUndoableCommand> command;
        ASSERT_EQ(createFrameAllCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
        ASSERT_EQ(command->Execute(), S_OK);
        const float origin[3] = {0, 0, 0};
        expectFramedAt(f.cameraLocal(), f.pose, origin, 2.0f);
        EXPECT_FALSE(f.placedPivot());
    }
    // With a placed pivot: two units behind it, and it does not move.
    {
        FramingFixture f;
        Holder<IUndoableCommand> place;
        const float at[4] = {4, -1, 2, 1};
        // The pivot is placed with a command that gets the scene but not f.pivot, so this setup
        // registers no tool there.
        ASSERT_EQ(createSetPivotPositionCommand(place.put(), {f.scene.get(), nullptr}, at, u"reconstruction", nullptr),
                  S_OK);
        ASSERT_EQ(place->Execute(), S_OK);
        Holder<IUndoableCommand> command;
        ASSERT_EQ(createFrameAllCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
        ASSERT_EQ(command->Execute(), S_OK);
        // The expected camera position is (4, -1, 2) - 2 x (0, 0.8, -0.6) = (4, -2.6, 3.2). Only
        // the first three floats of `at` are read as the centre.
        expectFramedAt(f.cameraLocal(), f.pose, at, 2.0f);
        EXPECT_EQ(std::memcmp(f.placedPivot()->getLocalTransform() + 12, at, 3 * sizeof(float)), 0);
        // Since the setup added no tool, an empty list shows that framing did not place the pivot
        // again, even at the same position.
        EXPECT_TRUE(f.pivot->tools.empty());
    }
}

// The framed pose is worked out in world space and must be converted to the parent's space before
// it is stored. Storing it unconverted would shift the camera by the parent's (3, -7, 1).
TEST(FrameAllTest, ACameraUnderAMovedParentGetsItsFramedWorldPose)
{
    FramingFixture f;
    f.addPoints(nullptr, {{0, 0, 0, 0}, {0, 0, 2, 0}});
    Holder<ISceneGroup> rig;
    ASSERT_EQ(createGroupNode(rig.put(), u"rig"), S_OK);
    // A pure translation: the camera's axes are the same in local and world space, so the
    // fixture's pose still gives the expected axes.
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -7, 1, 1};
    ASSERT_EQ(nodeOf(rig.get())->setLocalTransform(moved), S_OK);
    Holder<ISceneGroup> root;
    ASSERT_EQ(f.scene->getRoot(root.put()), S_OK);
    ASSERT_EQ(root->addChild(nodeOf(rig.get()).get()), S_OK);
    Holder<ISceneNode> camera = nodeOf(f.camera.get());
    ASSERT_EQ(rig->addChild(camera.get()), S_OK);

    Holder<IUndoableCommand> command;
    ASSERT_EQ(createFrameAllCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    // The command writes the local transform, so the world matrix has to be brought up to date
    // before the comparison.
    ASSERT_EQ(camera->updateWorldTransform(), S_OK);
    const float centre[3] = {0, 0, 1};
    // The diagonal is 2 and the distance 4.88, which gives a world position of (0, -3.904, 3.928).
    // The matching local position is that minus (3, -7, 1), or (-3, 3.096, 2.928).
    expectFramedAt(camera->getWorldTransform(), f.pose, centre, 1.22f * 2.0f * 2.0f);
    ASSERT_EQ(command->Undo(), S_OK);
    // Undo is checked on the local transform, the value that was saved, not on the world pose.
    EXPECT_EQ(std::memcmp(f.cameraLocal(), f.pose, sizeof f.pose), 0);
}

// A failed Execute must not leave a half-done change, and a later Undo must not write a pose that
// was never saved.
TEST(FrameAllTest, FailuresLeaveTheCameraAlone)
{
    FramingFixture f;
    Holder<ISceneGroup> root;
    ASSERT_EQ(f.scene->getRoot(root.put()), S_OK);
    // This detaches the "reconstruction" group, so the command has no group to measure and fails.
    // An empty group is a different case and succeeds with a distance of 2.
    ASSERT_EQ(root->removeAllChildren(), S_OK);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createFrameAllCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    EXPECT_TRUE(FAILED(command->Execute()));
    EXPECT_EQ(std::memcmp(f.cameraLocal(), f.pose, sizeof f.pose), 0);
    // S_FALSE is a success code meaning that there was nothing to undo; the camera is compared
    // again to show that the call wrote nothing.
    EXPECT_EQ(command->Undo(), S_FALSE);
    EXPECT_EQ(std::memcmp(f.cameraLocal(), f.pose, sizeof f.pose), 0);
    // Through the queue: nothing is left to undo.
    ASSERT_EQ(postFrameAll(f.context, f.camera.get(), 640, 480), S_OK);
    // RunPending reports S_OK although the command it ran failed. The failure shows only in
    // CanUndo being false, so callers cannot learn of it from the queue's result.
    ASSERT_EQ(f.executor->RunPending(), S_OK);
    EXPECT_FALSE(f.executor->CanUndo());
    EXPECT_EQ(std::memcmp(f.cameraLocal(), f.pose, sizeof f.pose), 0);

    // A null output gives E_POINTER; a null camera or an empty context gives E_INVALIDARG at
    // creation, before anything can be executed.
    EXPECT_EQ(createFrameAllCommand(nullptr, f.camera.get(), 1, 1, f.context), E_POINTER);
    EXPECT_EQ(createFrameAllCommand(command.put(), nullptr, 1, 1, f.context), E_INVALIDARG);
    EXPECT_EQ(createFrameAllCommand(command.put(), f.camera.get(), 1, 1, FramingContext{}), E_INVALIDARG);
}

// A box in a frame moved by (10, 0, 0): its world centre is (11, 2, 3).
void setMovedBox(TestPivot& pivot)
{
    // The fields are the minimum, the maximum and the frame's matrix. The local centre is (1, 2,
    // 3) and the frame adds 10 to x. The frame does not scale, so the diagonal stays sqrt(4 + 16 +
    // 36), about 7.48, and the framing distance is about 18.26.
    const BoundsInFrame bounds = {{0, 0, 0, 0}, {2, 4, 6, 0}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1}};
    pivot.bounds = bounds;
}

// Unlike framing everything, the box comes from the pivot object and not from the scene, which
// here holds no points at all.
TEST(FrameSelectionTest, FitsTheSelectionBoxAndCentresThePivotInTheSameStep)
{
    FramingFixture f;
    setMovedBox(*f.pivot.get());
    float before[16];
    std::memcpy(before, f.cameraLocal(), sizeof before);
    ASSERT_EQ(postFrameSelection(f.context, f.camera.get(), 640, 480), S_OK);
    ASSERT_EQ(f.executor->RunPending(), S_OK);

    // Both values differ from what the double starts with, so they also prove that the query was
    // made.
    EXPECT_EQ(f.pivot->askedType, 0u);
    EXPECT_EQ(f.pivot->askedHandlers, nullptr);
    const float centre[3] = {11, 2, 3};
    expectFramedAt(f.cameraLocal(), f.pose, centre, 1.22f * 2.0f * std::sqrt(4.0f + 16.0f + 36.0f));
    Holder<ISceneNode> pivot = f.placedPivot();
    ASSERT_TRUE(pivot);
    // The local position can be compared with the world centre because "reconstruction" has no
    // transform of its own. The comparison is exact, as these small whole numbers have exact float
    // values.
    EXPECT_EQ(std::memcmp(pivot->getLocalTransform() + 12, centre, sizeof centre), 0);

    ASSERT_EQ(f.executor->Undo(), S_OK);
    EXPECT_EQ(std::memcmp(f.cameraLocal(), before, sizeof before), 0);
    EXPECT_FALSE(f.placedPivot());
}

// In a fixed projection the camera matrix in use differs from the node's own pose. Framing has to
// follow the matrix in use and store its axes in the node.
TEST(FrameSelectionTest, AFixedViewIsFramedAlongItsOwnAxes)
{
    FramingFixture f;
    setMovedBox(*f.pivot.get());
    ASSERT_EQ(f.camera->setProjectionType(ViewProjection::Top), S_OK);
    float viewFrame[16];
    // Read after switching the projection and before framing, so it holds the axes that the
    // command should use.
    ASSERT_EQ(f.camera->getCameraMatrix(viewFrame), S_OK);
    // Guards the test itself: if the Top view had the same axes as the pose, the check at the end
    // could not tell which of them was followed.
    ASSERT_NE(std::memcmp(viewFrame, f.pose, 12 * sizeof(float)), 0);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createFrameSelectionCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    const float centre[3] = {11, 2, 3};
    expectFramedAt(f.cameraLocal(), viewFrame, centre, 1.22f * 2.0f * std::sqrt(56.0f));
}

// With S_FALSE from the query, a placed pivot wins over the returned box; the box is used only
// when no pivot is placed.
TEST(FrameSelectionTest, NothingSelectedFramesThePlacedPivotWithoutMovingIt)
{
    FramingFixture f;
    const float at[4] = {-2, 3, 1, 1};
    Holder<IUndoableCommand> place;
    ASSERT_EQ(createSetPivotPositionCommand(place.put(), {f.scene.get(), nullptr}, at, u"reconstruction", nullptr),
              S_OK);
    ASSERT_EQ(place->Execute(), S_OK);
    f.pivot->result = S_FALSE;
    // The double still hands out this box with S_FALSE. Its centre (11, 2, 3) is far from the
    // pivot at (-2, 3, 1), so using it by mistake would be noticed.
    setMovedBox(*f.pivot.get());
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createFrameSelectionCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    // The expected position is (-2, 3, 1) - 2 x (0, 0.8, -0.6) = (-2, 1.4, 2.2).
    expectFramedAt(f.cameraLocal(), f.pose, at, 2.0f);
    EXPECT_TRUE(f.pivot->tools.empty());
    EXPECT_EQ(std::memcmp(f.placedPivot()->getLocalTransform() + 12, at, 3 * sizeof(float)), 0);

    // Without a placed pivot the object's own answer is framed and centred.
    FramingFixture g;
    // A second fixture is used because the first one already has a pivot in its scene.
    g.pivot->result = S_FALSE;
    setMovedBox(*g.pivot.get());
    ASSERT_EQ(createFrameSelectionCommand(command.put(), g.camera.get(), 640, 480, g.context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    const float centre[3] = {11, 2, 3};
    expectFramedAt(g.cameraLocal(), g.pose, centre, 1.22f * 2.0f * std::sqrt(56.0f));
    // The command was executed directly, so any work it put on the queue is run before the pivot
    // is looked up.
    ASSERT_EQ(g.executor->RunPending(), S_OK);
    EXPECT_TRUE(g.placedPivot());
}

// The failure code of the query comes back unchanged from the command, and neither the camera nor
// the pivot is touched.
TEST(FrameSelectionTest, APivotObjectThatCannotAnswerFailsTheCommand)
{
    FramingFixture f;
    f.pivot->result = E_FAIL;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createFrameSelectionCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    EXPECT_EQ(command->Execute(), E_FAIL);
    EXPECT_EQ(std::memcmp(f.cameraLocal(), f.pose, sizeof f.pose), 0);
    // Centring reports a failed query from the call itself; no queue run is needed to see it.
    EXPECT_EQ(centrePivotOnSelection(f.context, f.camera.get()), E_FAIL);
    EXPECT_FALSE(f.placedPivot());
    // A context without a pivot object gives the same E_FAIL as an object that cannot answer.
    f.context.pivot.reset();
    EXPECT_EQ(centrePivotOnSelection(f.context, f.camera.get()), E_FAIL);
}

// Selection framing depends on the queries interface, while framing everything measures the scene
// itself and needs the pivot object for no more than its tool list.
TEST(FrameSelectionTest, APivotWithoutSelectionQueriesFramesNothingButFrameAllStillWorks)
{
    FramingFixture f;
    Holder<FramesOnlyPivot> plain;
    ASSERT_EQ((createObject<FramesOnlyPivot, FramesOnlyPivot>(plain.put())), S_OK);
    // Replaces the fixture's full pivot in the context. The commands created below pick up this
    // one.
    f.context.pivot.retain(static_cast<ISelectionFrameSource*>(plain.get()));

    Holder<IUndoableCommand> command;
    ASSERT_EQ(createFrameSelectionCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    EXPECT_EQ(command->Execute(), E_FAIL);
    EXPECT_EQ(std::memcmp(f.cameraLocal(), f.pose, sizeof f.pose), 0);
    // Running the queue afterwards shows that the failed call left no placement waiting there.
    EXPECT_EQ(centerPivot(f.context, f.camera.get()), E_FAIL);
    ASSERT_EQ(f.executor->RunPending(), S_OK);
    EXPECT_FALSE(f.placedPivot());

    // An empty scene: two units behind the origin, no pivot placed.
    ASSERT_EQ(createFrameAllCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    const float origin[3] = {0, 0, 0};
    expectFramedAt(f.cameraLocal(), f.pose, origin, 2.0f);
    EXPECT_FALSE(f.placedPivot());

    // With points the pivot moves to their centre, with no tool to add.
    f.addPoints(nullptr, {{0, 0, 0, 0}, {2, 4, 6, 0}});
    // The earlier command was for the empty scene and has been executed; a new one is made so that
    // this run starts clean.
    ASSERT_EQ(createFrameAllCommand(command.put(), f.camera.get(), 640, 480, f.context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    ASSERT_EQ(f.executor->RunPending(), S_OK);
    Holder<ISceneNode> pivot = f.placedPivot();
    ASSERT_TRUE(pivot);
    const float centre[3] = {1, 2, 3};
    // The box (0, 0, 0) to (2, 4, 6) has its centre at (1, 2, 3).
    EXPECT_EQ(std::memcmp(pivot->getLocalTransform() + 12, centre, sizeof centre), 0);
}

// Centring posts a command, so S_OK from the call means it was queued; the pivot appears after
// RunPending.
TEST(CentrePivotTest, PutsThePivotAtTheBoxCentreAsOneUndoableStep)
{
    FramingFixture f;
    setMovedBox(*f.pivot.get());
    ASSERT_EQ(centerPivot(f.context, f.camera.get()), S_OK);
    ASSERT_EQ(f.executor->RunPending(), S_OK);
    // The camera is passed on as the reference object. The cast turns the camera's interface into
    // IUnknown so that the two pointers can be compared.
    EXPECT_EQ(f.pivot->askedReference, static_cast<IUnknown*>(f.camera.get()));
    const float centre[3] = {11, 2, 3};
    Holder<ISceneNode> pivot = f.placedPivot();
    ASSERT_TRUE(pivot);
    EXPECT_EQ(std::memcmp(pivot->getLocalTransform() + 12, centre, sizeof centre), 0);
    // The camera stays where it was.
    EXPECT_EQ(std::memcmp(f.cameraLocal(), f.pose, sizeof f.pose), 0);
    ASSERT_EQ(f.executor->Undo(), S_OK);
    EXPECT_FALSE(f.placedPivot());
}

// ---- "Frame control points selection" ----

// A 2-D view of 200 x 100 pixels at (10, 20) with a base that doubles x
// and moves by (5, 7).
class TestView final : public ComObject<TestView, IFramedView2D> {
public:
    // The base holds a 2 x 2 part followed by a translation, so a point (x, y) goes to (2x + 5, y
    // + 7). The viewport's centre is (110, 70). Scale 1.5 and offset (3, 4) are the values the
    // tests expect to find after an Undo or a refused framing.
    TestView()
    {
        info.kind = 0;
        info.imageIndex = 4;
        info.left = 10;
        info.top = 20;
        info.right = 210;
        info.bottom = 120;
        const double base[6] = {2, 0, 0, 1, 5, 7};
        std::memcpy(info.base, base, sizeof base);
        info.scale = 1.5;
        info.offsetX = 3;
        info.offsetY = 4;
    }
    HRESULT getViewInfo(ViewFramingInfo* out) override
    {
        *out = info;
        return S_OK;
    }
    HRESULT setViewTransform(double scale, double offsetX, double offsetY) override
    {
        // Counts the writes, so a test can tell "never written" from "written back with the same
        // values".
        ++sets;
        info.scale = scale;
        info.offsetX = offsetX;
        info.offsetY = offsetY;
        return S_OK;
    }
    ViewFramingInfo info;
    int sets = 0;
};

// The braces set the remaining fields to zero, so they hold defined values.
ImageMeasurement measurementOf(float x, float y, std::int32_t point)
{
    ImageMeasurement m{};
    m.x = x;
    m.y = y;
    m.controlPoint = point;
    return m;
}

// Measurements of image 4 and ground points with their own systems.
class TestStore final : public EmptyControlPointStoreOf<ComObject<TestStore, IControlPointStore>> {
public:
    ImageMeasurement* getImageMeasurements(std::uint32_t inputId, std::uint32_t* count, bool suggested) override
    {
        *count = 0;
        // Measurements exist for image 4 alone, the index that TestView reports, and not for the
        // suggested kind. In the other cases the result is null with a count of 0.
        if (inputId != 4 || suggested || measurements.empty())
            return nullptr;
        *count = static_cast<std::uint32_t>(measurements.size());
        // Points into the vector, so it stays valid only until the vector is changed.
        return measurements.data();
    }
    std::uint32_t getControlPointCount() override { return static_cast<std::uint32_t>(points.size()); }
    ControlPoint* controlPointAt(std::uint32_t index) override
    {
        return index < points.size() ? &points[index] : nullptr;
    }
    HRESULT getControlPointCoordinateSystem(std::uint32_t, ICoordinateSystem** out) override
    {
        // The index is ignored: the points all share one system, which a test must set before map
        // positions are computed.
        return system.copyTo(out);
    }
    std::vector<ImageMeasurement> measurements;
    std::vector<ControlPoint> points;
    Holder<ICoordinateSystem> system;
};

// Scales into the common frame, and back by a second factor.
class ScaleSystem final : public ComObject<ScaleSystem, ICoordinateSystem> {
public:
    // Multiplies in place, three doubles per point. The way back uses the reciprocal, so the
    // factor must not be zero.
    HRESULT transformPoints(std::uint32_t count, double* points) override { return apply(count, points, factor_); }
    HRESULT transformPointWithFrame(double*, double*) override { return E_NOTIMPL; }
    HRESULT isLocalSystem(bool*) override { return E_NOTIMPL; }
    HRESULT getUnitsToMeter(double*) override { return E_NOTIMPL; }
    HRESULT transformPointsFromCommon(std::uint32_t count, double* points) override
    {
        return apply(count, points, 1.0 / factor_);
    }
    HRESULT isGeographic(bool*) override { return E_NOTIMPL; }
    HRESULT getName(IString**) override { return E_NOTIMPL; }
    HRESULT getProjectionName(IString**) override { return E_NOTIMPL; }
    HRESULT getPrimeMeridianName(IString**) override { return E_NOTIMPL; }
    HRESULT getUnitsShortName(IString**) override { return E_NOTIMPL; }
    HRESULT getUnitsLongName(IString**) override { return E_NOTIMPL; }

private:
    static HRESULT apply(std::uint32_t count, double* points, double factor)
    {
        // `count` is a number of points, while the array is walked by single coordinates.
        for (std::uint32_t i = 0; i < 3 * count; ++i)
            points[i] *= factor;
        return S_OK;
    }

public:
    // Public so that a test can set it after creating the object; 1.0 leaves points unchanged.
    double factor_ = 1.0;
};

class TestTable final : public ComObject<TestTable, ICoordinateSystemTable> {
public:
    HRESULT GetCoordinateSystem(const char16_t*, const char16_t*, ICoordinateSystem**) override { return E_NOTIMPL; }
    // The map computation takes its geographic target from this first built-in system; the other
    // lookups are stubs.
    HRESULT getFirstBuiltInSystem(ICoordinateSystem** out) override { return gps.copyTo(out); }
    HRESULT getSecondBuiltInSystem(ICoordinateSystem**) override { return E_NOTIMPL; }
    HRESULT describeSystem(ICoordinateSystem*, IString**, IString**) override { return E_NOTIMPL; }
    HRESULT setTableWorkSystem(ICoordinateSystem*) override { return E_NOTIMPL; }
    HRESULT getTableWorkSystem(ICoordinateSystem**) override { return E_NOTIMPL; }
    std::uint32_t getSystemCount() override { return 0; }
    HRESULT getSystem(std::uint32_t, ICoordinateSystem**, IString**, IString**) override { return E_NOTIMPL; }
    Holder<ICoordinateSystem> gps;
};

// Builds a selection from control point ids. EXPECT is used because a function that returns a
// value cannot contain ASSERT.
Holder<IControlPointSet> pointsSet(std::initializer_list<std::uint32_t> ids)
{
    Holder<IControlPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), GUID{}), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

struct ControlPointFixture {
    ControlPointFixture()
    {
        EXPECT_EQ((createObject<TestView, TestView>(view.put())), S_OK);
        EXPECT_EQ((createObject<TestStore, TestStore>(store.put())), S_OK);
        // Ids 0, 2 and 5 have measurements. Ids 1 and 3 have none, and the tests use them as
        // points that are selected but not visible in this image.
        store->measurements = {measurementOf(10, 20, 0), measurementOf(30, 60, 2), measurementOf(-50, 0, 5)};
    }
    HRESULT frame(std::initializer_list<std::uint32_t> ids, Holder<IUndoableCommand>& command)
    {
        // The local holder of the set is released on return, while tests go on to call Undo and
        // Redo on the command.
        const Holder<IControlPointSet> set = pointsSet(ids);
        // A creation failure is returned as it is; otherwise the caller gets the result of
        // Execute. The command is handed out in both outcomes of Execute, so Undo can be tried
        // after a failure.
        VM_RETURN_IF_FAILED(createFrameControlPointsCommand(command.put(), view.get(), set.get(), {store.get()}));
        return command->Execute();
    }
    Holder<TestView> view;
    Holder<TestStore> store;
};

// The scale is 0.9 times the smaller of viewport width / box width and viewport height / box
// height, which leaves a margin. The base is not part of that choice, but it does take part in the
// offset.
TEST(FrameControlPointsTest, ZoomsAndCentresTheSelectedMeasurements)
{
    ControlPointFixture f;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(f.frame({0, 2}, command), S_OK);
    // Box 20 x 40 in a 200 x 100 viewport: the height decides.
    const double scale = 0.9 * 100.0 / 40.0;
    // 200 / 20 is 10 and 100 / 40 is 2.5, so the height limits the scale, which becomes 2.25. The
    // offset is then the viewport centre minus the mapped box centre: 110 - 95 = 15 in x and 70 -
    // 97 = -27 in y.
    EXPECT_DOUBLE_EQ(f.view->info.scale, scale);
    // Centre (20, 40) scaled, then through the base; viewport centre (110, 70).
    EXPECT_DOUBLE_EQ(f.view->info.offsetX, 110.0 - (2.0 * 20.0 * scale + 5.0));
    EXPECT_DOUBLE_EQ(f.view->info.offsetY, 70.0 - (40.0 * scale + 7.0));

    // Undo and Redo swap.
    ASSERT_EQ(command->Undo(), S_OK);
    // These are copied values, not results of arithmetic, so exact equality is right.
    EXPECT_EQ(f.view->info.scale, 1.5);
    EXPECT_EQ(f.view->info.offsetX, 3.0);
    EXPECT_EQ(f.view->info.offsetY, 4.0);
    ASSERT_EQ(command->Redo(), S_OK);
    EXPECT_DOUBLE_EQ(f.view->info.scale, scale);

    // A wide box: the width decides.
    ASSERT_EQ(f.frame({0, 5}, command), S_OK);
    // The points (10, 20) and (-50, 0) give a 60 x 20 box. The width allows 200 / 60 and the
    // height 100 / 20, so the width limits the scale to 3.
    EXPECT_DOUBLE_EQ(f.view->info.scale, 0.9 * 200.0 / 60.0);
}

// A single point has a box of zero size, from which no scale can be derived; dividing by it must
// be avoided, so the current scale stays and only the offset changes.
TEST(FrameControlPointsTest, OnePointKeepsTheScaleAndIsCentred)
{
    ControlPointFixture f;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(f.frame({2}, command), S_OK);
    EXPECT_EQ(f.view->info.scale, 1.5);
    // For the point (30, 60) at scale 1.5 the offset is 110 - (90 + 5) = 15 in x and 70 - (90 + 7)
    // = -27 in y.
    EXPECT_DOUBLE_EQ(f.view->info.offsetX, 110.0 - (2.0 * 30.0 * 1.5 + 5.0));
    EXPECT_DOUBLE_EQ(f.view->info.offsetY, 70.0 - (60.0 * 1.5 + 7.0));
}

// Each refused case must fail in Execute without a single write to the view, and leave Undo with
// nothing to do.
TEST(FrameControlPointsTest, ASelectionWithNothingInTheViewLeavesTheTransformAlone)
{
    struct Case {
        std::int32_t kind;
        // An initializer_list refers to an array it does not own. These arrays live as long as
        // `cases`, so the loop takes each case by reference.
        std::initializer_list<std::uint32_t> ids;
        bool measurements;
    };
    const Case cases[] = {
        {0, {1, 3}, true}, // selected points without a measurement in this image
        {1, {0}, false}, // an image without measurements
        {0, {}, true}, // an empty selection
        {2, {0}, true}, // a view kind without control points
        {-1, {0}, true}, // a view that cannot tell its kind
    };
    for (const Case& c : cases) {
        ControlPointFixture f;
        f.view->info.kind = c.kind;
        if (!c.measurements)
            f.store->measurements.clear();
        Holder<IUndoableCommand> command;
        EXPECT_EQ(f.frame(c.ids, command), E_FAIL) << c.kind;
        // Checked apart from the scale, since writing the old values back would leave the scale at
        // 1.5 as well.
        EXPECT_EQ(f.view->sets, 0) << c.kind;
        EXPECT_EQ(f.view->info.scale, 1.5) << c.kind;
        EXPECT_EQ(command->Undo(), S_FALSE);
        EXPECT_EQ(f.view->sets, 0) << c.kind;
    }
    // Through the queue the refused framing leaves nothing to undo.
    ControlPointFixture f;
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    const Holder<IControlPointSet> unseen = pointsSet({1, 3});
    // Posting succeeds because the arguments are valid; that nothing can be framed is found out
    // when the command runs.
    ASSERT_EQ(postFrameControlPoints(executor.get(), f.view.get(), unseen.get(), {f.store.get()}), S_OK);
    ASSERT_EQ(executor->RunPending(), S_OK);
    EXPECT_FALSE(executor->CanUndo());
    EXPECT_EQ(f.view->sets, 0);

    Holder<IUndoableCommand> command;
    // A missing view or selection is refused at creation, unlike a selection that turns out to
    // match nothing.
    EXPECT_EQ(createFrameControlPointsCommand(command.put(), nullptr, nullptr, {}), E_INVALIDARG);
}

// The height and the other fields stay zero. Points of type 1 are placed on the map, while the one
// of type 0 below is skipped.
ControlPoint groundPoint(std::int32_t type, double longitude, double latitude)
{
    ControlPoint p{};
    p.type = type;
    p.position[0] = longitude;
    p.position[1] = latitude;
    return p;
}

// Positions go from the points' system to the common frame, from there to the built-in system, and
// then through the Mercator formula. For (2, 3) the steps are x 0.5 = (1, 1.5), then / 5 = (0.2,
// 0.3) radians.
TEST(FrameControlPointsTest, TheMapViewFramesGroundPointsByTheirMercatorPositions)
{
    ControlPointFixture f;
    // Positions in the points' system are ten times the radians.
    Holder<ScaleSystem> own;
    ASSERT_EQ((createObject<ScaleSystem, ScaleSystem>(own.put())), S_OK);
    own->factor_ = 0.5;
    // The points' system and the built-in one have different factors, so leaving out or swapping a
    // step would change the result.
    f.store->system.retain(own.get());
    Holder<ScaleSystem> gps;
    ASSERT_EQ((createObject<ScaleSystem, ScaleSystem>(gps.put())), S_OK);
    gps->factor_ = 5.0;
    Holder<TestTable> table;
    ASSERT_EQ((createObject<TestTable, TestTable>(table.put())), S_OK);
    table->gps.retain(gps.get());
    f.store->points = {groundPoint(1, 2.0, 3.0), groundPoint(0, 9.0, 9.0), groundPoint(1, -4.0, 1.0)};

    std::vector<ControlPointMapPosition> positions;
    ASSERT_EQ(computeControlPointMapPositions({f.store.get(), table.get()}, positions), S_OK);
    // Of three points the middle one has type 0 and is left out. The second result therefore
    // belongs to control point 2, and code must use its controlPoint field instead of the index in
    // the list.
    ASSERT_EQ(positions.size(), 2u);
    // Taken from a float constant and widened, so that the expected values use the same rounded pi
    // as a float computation.
    const double pi = static_cast<double>(3.1415927f);
    // A full turn of longitude has width 1 on the map, so 0.2 radians gives about 0.032. The y
    // axis points down: latitude 0.3 gives about -0.048.
    EXPECT_FLOAT_EQ(positions[0].x, static_cast<float>(0.2 / pi * 0.5));
    EXPECT_FLOAT_EQ(positions[0].y, static_cast<float>(-0.5 * std::log(std::tan(0.3) + 1.0 / std::cos(0.3)) / pi));
    EXPECT_EQ(positions[0].controlPoint, 0u);
    EXPECT_EQ(positions[1].controlPoint, 2u);
    EXPECT_EQ(positions[1].reserved, 0xFFFFFFFFu);
    EXPECT_EQ(positions[1].flag, 0);

    // With this kind the view frames ground points instead of image measurements.
    f.view->info.kind = 3;
    Holder<IUndoableCommand> command;
    const Holder<IControlPointSet> set = pointsSet({2});
    ASSERT_EQ(createFrameControlPointsCommand(command.put(), f.view.get(), set.get(), {f.store.get(), table.get()}),
              S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    // One point keeps the scale of 1.5. Its x is about -0.064, so the offset is about 105.19; the
    // measurement that also has id 2 would have given 15, so the two sources cannot be confused.
    EXPECT_DOUBLE_EQ(f.view->info.offsetX, 110.0 - (2.0 * positions[1].x * 1.5 + 5.0));

    // A position that is not finite ends the computation.
    f.store->points[2].position[1] = std::numeric_limits<double>::quiet_NaN();
    // One bad point fails the whole computation, even though point 0 is still fine.
    EXPECT_EQ(computeControlPointMapPositions({f.store.get(), table.get()}, positions), E_FAIL);
    // The command was created before the point was spoilt, so this failure shows that Execute
    // reads the store again instead of using positions kept from creation.
    EXPECT_EQ(command->Execute(), E_FAIL);
    // Without the table there is no geographic system to convert to, so the call is refused as a
    // bad argument.
    EXPECT_EQ(computeControlPointMapPositions({f.store.get(), nullptr}, positions), E_INVALIDARG);
}

// A headless context over `ui`, logging to `log`.
HRESULT startHeadless(HeadlessUiServices& ui, MemoryContextLog& log, Holder<IApplicationContext>& holder)
{
    // The options hold plain pointers, so the services and the log must outlive the context. The
    // callers declare both before the context's holder, which makes them go last.
    ApplicationContext::Options options;
    options.ui = &ui;
    options.log = &log;
    return createApplicationContext(holder.put(), options);
}

TEST(FramingContextTest, TheApplicationGivesItsSceneQueueAndPivot)
{
    HeadlessUiServices ui;
    MemoryContextLog log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(startHeadless(ui, log, holder), S_OK);
    // The holder knows only the interface; the concrete class is needed for renderScene,
    // pumpApplication and the shutdown call.
    auto* context = static_cast<ApplicationContext*>(holder.get());
    FramingContext framing;
    ASSERT_EQ(makeFramingContext(AppServices(context), context, &framing), S_OK);
    Holder<ITaskExecutor> main;
    ASSERT_EQ(context->getTaskExecutor(main.put()), S_OK);
    // Pointer equality shows that the framing context shares the application's own queue and scene
    // and did not get new ones.
    EXPECT_EQ(framing.executor.get(), main.get());
    EXPECT_EQ(framing.scene.get(), context->renderScene());
    // The headless context keeps no pivot: none is handed on.
    Holder<IUnknown> pivot;
    (void)context->getPivot(pivot.put());
    // The result of getPivot is ignored, because the comparison holds for a null pivot as well as
    // for a real one.
    EXPECT_EQ(framing.pivot.get(), pivot.get());
    // Drops the references to the scene and queue before the application that owns them shuts
    // down.
    framing = {};
    context->shutdownApplicationContext();

    // A null output is reported as E_POINTER even when the services are missing too, so it is
    // checked first.
    EXPECT_EQ(makeFramingContext(AppServices{}, nullptr, &framing), E_INVALIDARG);
    EXPECT_EQ(makeFramingContext(AppServices{}, nullptr, nullptr), E_POINTER);
}

// The double click's placement finds the context it works on when it is
// used, and puts the pivot as one undoable step of the main queue.
TEST(FramingContextTest, TheDoubleClicksPlacementPutsThePivotThroughTheRegisteredContext)
{
    Holder<IPivotPlacement> placement;
    ASSERT_EQ(createContextPivotPlacement(placement.put()), S_OK);
    const float point[4] = {1.0f, -2.0f, 3.0f, 1.0f};
    // The placement was created with no context registered. That is allowed, and the absence is
    // reported when it is used.
    EXPECT_EQ(placement->placePivot(point, u"reconstruction", nullptr), E_UNEXPECTED);

    HeadlessUiServices ui;
    MemoryContextLog log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(startHeadless(ui, log, holder), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    // The same placement object now works without being recreated, since it looks up the context
    // at each use. The pivot appears after the queue has been pumped.
    ASSERT_EQ(placement->placePivot(point, u"reconstruction", nullptr), S_OK);
    (void)context->pumpApplication();
    Holder<ISceneNode> pivot;
    ASSERT_EQ(context->renderScene()->findNodeByPath(u"reconstruction\\Pivot", pivot.put()), S_OK);
    ASSERT_TRUE(pivot);
    (void)pivot->updateWorldTransform();
    const float* world = pivot->getWorldTransform();
    // Exact comparison fits here, as the position is copied and the parent group leaves it
    // unchanged.
    EXPECT_EQ(world[12], 1.0f);
    EXPECT_EQ(world[13], -2.0f);
    EXPECT_EQ(world[14], 3.0f);
    context->shutdownApplicationContext();
    // After the shutdown the holder still keeps the context object alive, yet the placement no
    // longer finds it: shutdown, not destruction, ends its registration.
    EXPECT_EQ(placement->placePivot(point, u"reconstruction", nullptr), E_UNEXPECTED);
}

} // namespace
} // namespace vm
