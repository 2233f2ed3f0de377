// The tie-point tools' operations over a context with a sparse point
// cloud: the selection made on release (a tie-point set scoped to the
// cloud's component), the preview the background pass registers and
// release takes away, the coalesced passes, a press without a move, and
// the refusals.
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/selection/point_selection_tools.h"
#include "applications/app/jobs/testing/scene_tools_fixture.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/task.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/tools/testing/selection_tracker_support.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace vm {
namespace {

using namespace scene_tools_testing;

// Drives the rectangle and lasso tie-point operations through activate, beginDrag, input and
// finishDrag, with nothing running on its own. Background passes wait in a held list until a test
// runs them, and the preview is read from the nodes left registered with a recording renderer. The
// outcome of a release is read back from the context's selection holder after the queue is pumped.
// View transforms are the identity, so drag coordinates compare directly with the cloud's x and y.
// The last tests switch the tools on and off through their commands and look at the active tool
// list.
const GUID kComponentId = makeGuid("0C1E7A11-1234-4ABC-8DEF-00000000C0DE");
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The context's queues, except that background tasks are kept for the test
// to run (or refused).
class HeldBackgroundQueues final : public testing::AppQueuesForwarder<HeldBackgroundQueues> {
public:
    using AppQueuesForwarder::AppQueuesForwarder;
    // A refused task is not kept, so it can never run later; the caller learns of it only through
    // E_FAIL.
    HRESULT postBackgroundTask(ITask* task) override
    {
        if (refuse)
            return E_FAIL;
        held.emplace_back(task);
        return S_OK;
    }

    void runHeld()
    {
        // The list is emptied before any task runs, so a task that posts another adds to the fresh
        // list instead of growing the one being walked. The new task waits for the next runHeld.
        std::vector<Holder<ITask>> tasks;
        tasks.swap(held);
        for (auto& task : tasks)
            EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    }

    std::vector<Holder<ITask>> held;
    bool refuse = false;
};

// A renderer that only keeps the nodes registered with it.
class RecordingRenderer final : public testing::RendererStub<RecordingRenderer> {
public:
    // Registration has to happen between lock and unlock, and a call outside them fails the test.
    // A node registered twice still counts once, because `live` is a set.
    HRESULT createGpuResourceForGeometry(ISceneNode* node) override
    {
        EXPECT_TRUE(locked) << "registered outside the renderer's lock";
        live.insert(node);
        return S_OK;
    }
    // Releasing a node that is not registered changes nothing and still succeeds. Unlike
    // registration, this does not check the lock.
    HRESULT releaseGpuResource(ISceneNode* node) override
    {
        live.erase(node);
        return S_OK;
    }
    HRESULT lock() override
    {
        locked = true;
        return S_OK;
    }
    HRESULT unlock() override
    {
        locked = false;
        return S_OK;
    }

    // Plain pointers that hold no reference: an entry may be dereferenced only while its node is
    // still alive elsewhere.
    std::set<ISceneNode*> live;
    // A flag rather than a mutex: it blocks nobody, and the first unlock clears it however many
    // locks came before.
    bool locked = false;
};

class PointSelectionToolsTest : public SceneToolsFixture {
protected:
    void SetUp() override
    {
        startWithTools();
        queues = Holder<HeldBackgroundQueues>(new HeldBackgroundQueues(context));
        renderer = Holder<RecordingRenderer>(new RecordingRenderer);
        // The services are first filled from the context and then only the queues are replaced, so
        // the operations use the context for everything else while their background tasks land in
        // `held`.
        setup.services = AppServices(context);
        setup.services.queues = Holder<IAppQueues>(queues.get());
        setup.renderer = Holder<IRenderer>(renderer.get());
    }
    void TearDown() override
    {
        // Tasks that never ran are dropped before the base fixture is torn down, because `queues`
        // itself lives on until the fixture object is destroyed.
        queues->held.clear();
        SceneToolsFixture::TearDown();
    }

    // Tie points 10 to 14 at view positions (x, y) with depth 1; the last
    // one lies behind the camera.
    void addCloud()
    {
        Holder<IScenePointSet> cloud;
        ASSERT_EQ(S_OK, createPointSetNode(cloud.put(), u"sparsePointCloud"));
        // The rectangle (0, 0) to (10, 10) holds 10, 11 and 12: point 13 is outside at x = -3, and
        // point 14 lies within it at (2, 2) but must be left out for its negative depth.
        const float positions[5][3] = {{1, 1, 1}, {5, 5, 1}, {9, 2, 1}, {-3, 4, 1}, {2, 2, -1}};
        ScenePoint* points = nullptr;
        ASSERT_EQ(S_OK, cloud->resizePoints(5, &points));
        std::uint32_t* values = nullptr;
        ASSERT_EQ(S_OK, cloud->resizePointValues(5, &values));
        for (std::uint32_t i = 0; i < 5; ++i) {
            points[i] = {positions[i][0], positions[i][1], positions[i][2], 0xFFFFFFFF};
            // Ids start at 10 so that they differ from the array indices; an operation that
            // selected by index would give 0 and 1 where 10 and 11 are expected.
            values[i] = 10 + i;
        }
        ASSERT_EQ(S_OK, cloud->commitPoints());
        auto* node = borrowInterface<ISceneNode>(cloud.get());
        // The node's content key carries the component's id, and selectedPoints expects the same
        // id as the scope of the selected set.
        std::memcpy(node->getContentKey(), &kComponentId, sizeof kComponentId);
        ASSERT_EQ(S_OK, addSceneChild(context->renderScene(), kSceneGeometryPath, node));
    }

    // The ids of the one tie-point set of the current selection, sorted.
    std::vector<std::uint32_t> selectedPoints()
    {
        // Pumped first, so that whatever the release queued is done before the holder is read.
        pump();
        Holder<ISelectionHolder> holder;
        EXPECT_EQ(S_OK, context->GetSelectionHolder(holder.put()));
        Holder<IUnknown> current;
        (void)holder->Get(current.put());
        auto* selection = borrowInterface<IObjectSelection>(current.get());
        // An empty list is also the answer for an empty tie-point set, so a missing selection is
        // reported as a failure here. Tests that expect an empty result therefore still require a
        // set to be present.
        if (!selection || selection->Count() != 1) {
            ADD_FAILURE() << "no one-member selection";
            return {};
        }
        Holder<IUnknown> member;
        EXPECT_EQ(S_OK, selection->Item(0, member.put()));
        auto* set = borrowInterface<IPointSet>(member.get());
        if (!set) {
            ADD_FAILURE() << "the member is no tie-point set";
            return {};
        }
        EXPECT_EQ(kComponentId, set->scope());
        std::vector<std::uint32_t> ids;
        // Only ids 0 to 31 are probed; the comparison with count() below catches a set that holds
        // ids outside that range.
        for (std::uint32_t id = 0; id < 32; ++id)
            if (set->containsId(id))
                ids.push_back(id);
        EXPECT_EQ(ids.size(), set->count());
        return ids;
    }

    // Null for no node and also for two or more, so a non-null answer proves that exactly one
    // preview is registered.
    ISceneNode* onlyPreview() { return renderer->live.size() == 1 ? *renderer->live.begin() : nullptr; }

    // The operations as their tools bring them up.
    void activeRect(Holder<IRectSelectionOperation>& rect)
    {
        // A failed ASSERT leaves only this helper, which is why the tests wrap calls to it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(S_OK, createPointRectOperation(setup, rect.put()));
        ASSERT_EQ(S_OK, rect->activate(nullptr));
    }
    void activeLasso(Holder<IFreeformSelectionOperation>& lasso)
    {
        ASSERT_EQ(S_OK, createPointLassoOperation(setup, lasso.put()));
        ASSERT_EQ(S_OK, lasso->activate(nullptr));
    }
    // One drag through the rectangle to its release.
    static void dragRect(IRectSelectionOperation* rect, float x0, float y0, float x1, float y1)
    {
        ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
        ASSERT_EQ(S_OK, rect->setRect(x0, y0, x1, y1));
        ASSERT_EQ(S_OK, rect->finishDrag());
    }

    // The same two objects are in `setup` behind their interfaces; the concrete types are kept
    // here so that tests can reach `held`, `refuse` and `live`.
    Holder<HeldBackgroundQueues> queues;
    Holder<RecordingRenderer> renderer;
    PointSelectionSetup setup;
};

TEST_F(PointSelectionToolsTest, RectangleReleaseSelectsThePointsInsideWithEdgesIncluded)
{
    addCloud();
    Holder<IRectSelectionOperation> rect;
    ASSERT_NO_FATAL_FAILURE(activeRect(rect));
    // Points 10 at (1, 1) and 11 at (5, 5) sit exactly on opposite corners, so both are lost if
    // either edge is exclusive. Point 12 at x = 9 is outside.
    ASSERT_NO_FATAL_FAILURE(dragRect(rect.get(), 1, 1, 5, 5));
    EXPECT_EQ((std::vector<std::uint32_t>{10, 11}), selectedPoints());
}

TEST_F(PointSelectionToolsTest, TheKeysHeldAtReleaseCombineWithTheCurrentSelection)
{
    addCloud();
    std::uint32_t keys = 0;
    // Captured by reference, so the operation sees each later change of `keys`, including one made
    // in the middle of a drag.
    setup.heldKeys = [&keys] { return keys; };
    struct Case {
        std::uint32_t keys;
        std::vector<std::uint32_t> selected;
    };
    const std::uint32_t ctrl = ViewInputModifier::Control, shift = ViewInputModifier::Shift;
    // The current selection is {10, 11}; the second rectangle holds {11, 12}.
    const Case cases[] = {{0, {11, 12}}, {ctrl, {10, 11, 12}}, {ctrl | shift, {11}}, {shift, {10}}};
    for (const Case& c : cases) {
        Holder<IRectSelectionOperation> rect;
        ASSERT_NO_FATAL_FAILURE(activeRect(rect));
        // The first drag must replace what the previous case left. With Control still set after
        // the second case, it would add to {10, 11, 12} and the check for {10, 11} would fail.
        keys = 0;
        ASSERT_NO_FATAL_FAILURE(dragRect(rect.get(), 1, 1, 5, 5));
        ASSERT_EQ((std::vector<std::uint32_t>{10, 11}), selectedPoints());
        ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
        // Starting at x = 4 leaves out point 10 at x = 1 and takes 11 and 12. Shift alone then
        // removes 11 from {10, 11} and leaves {10}.
        ASSERT_EQ(S_OK, rect->setRect(4, 0, 10, 10));
        // Only the keys at release count.
        keys = c.keys;
        ASSERT_EQ(S_OK, rect->finishDrag());
        EXPECT_EQ(c.selected, selectedPoints()) << "keys " << c.keys;
    }
}

TEST_F(PointSelectionToolsTest, APressWithoutMoveSelectsNothingRatherThanTheLastRectangle)
{
    addCloud();
    Holder<IRectSelectionOperation> rect;
    ASSERT_NO_FATAL_FAILURE(activeRect(rect));
    ASSERT_NO_FATAL_FAILURE(dragRect(rect.get(), 0, 0, 10, 10));
    EXPECT_EQ((std::vector<std::uint32_t>{10, 11, 12}), selectedPoints());
    // No setRect follows this press, so a rectangle kept from the first drag would select 10, 11
    // and 12 again.
    ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
    ASSERT_EQ(S_OK, rect->finishDrag());
    EXPECT_TRUE(selectedPoints().empty());
}

TEST_F(PointSelectionToolsTest, APressHeldStillTakesThePointUnderThePress)
{
    addCloud();
    Holder<IRectSelectionOperation> rect;
    ASSERT_NO_FATAL_FAILURE(activeRect(rect));
    ASSERT_NO_FATAL_FAILURE(dragRect(rect.get(), 0, 0, 10, 10));
    // The pixel (321, 241) is the view position (1, 1) of tie point 10.
    testing::PointerView view(321, 241);
    // A view host is passed here, where the other drags pass null, so the press has a pointer
    // position to pick at even though no rectangle is set.
    ASSERT_EQ(S_OK, rect->beginDrag(view.host.get(), kIdentity));
    ASSERT_EQ(S_OK, rect->finishDrag());
    EXPECT_EQ((std::vector<std::uint32_t>{10}), selectedPoints());
}

TEST_F(PointSelectionToolsTest, ThePreviewShowsTheEnclosedPointsUntilRelease)
{
    addCloud();
    Holder<IRectSelectionOperation> rect;
    ASSERT_NO_FATAL_FAILURE(activeRect(rect));
    ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
    ASSERT_EQ(S_OK, rect->setRect(0, 0, 2, 2));
    // Further input while a pass is queued is folded into that pass.
    ASSERT_EQ(S_OK, rect->setRect(0, 0, 6, 6));
    ASSERT_EQ(1u, queues->held.size());
    queues->runHeld();
    ISceneNode* preview = onlyPreview();
    ASSERT_NE(nullptr, preview);
    EXPECT_EQ(std::u16string(kPointPreviewNodeName), preview->getName());
    EXPECT_EQ(kPointPreviewLayer, preview->getDisplayFlags());
    std::uint32_t count = 0;
    const ScenePoint* points = nullptr;
    ASSERT_EQ(S_OK, borrowInterface<IScenePointSet>(preview)->getPoints(&count, &points));
    // Two points prove that the pass used the latest rectangle: (0, 0) to (2, 2) holds only point
    // 10, while (0, 0) to (6, 6) also holds 11.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(kPointPreviewColour, points[0].colour);
    // The next input schedules a new pass; release takes the preview away.
    ASSERT_EQ(S_OK, rect->setRect(0, 0, 9, 9));
    EXPECT_EQ(1u, queues->held.size());
    ASSERT_EQ(S_OK, rect->finishDrag());
    EXPECT_TRUE(renderer->live.empty());
    // This pass was queued before the release but runs after it, and it must not register a
    // preview that nothing would take away again.
    queues->runHeld();
    EXPECT_TRUE(renderer->live.empty());
    // The release works from the last rectangle itself, since the pass for it had not run by then;
    // its edge at x = 9 takes in point 12.
    EXPECT_EQ((std::vector<std::uint32_t>{10, 11, 12}), selectedPoints());
}

TEST_F(PointSelectionToolsTest, ARefusedPassDoesNotStopLaterPreviews)
{
    addCloud();
    Holder<IRectSelectionOperation> rect;
    ASSERT_NO_FATAL_FAILURE(activeRect(rect));
    ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
    queues->refuse = true;
    // The refusal is handed back to the caller and must not leave a pass marked as queued.
    // Otherwise the next setRect would be folded into a pass that does not exist, and `held` would
    // stay empty.
    EXPECT_EQ(E_FAIL, rect->setRect(0, 0, 2, 2));
    queues->refuse = false;
    ASSERT_EQ(S_OK, rect->setRect(0, 0, 6, 6));
    EXPECT_EQ(1u, queues->held.size());
}

TEST_F(PointSelectionToolsTest, LassoSelectsInsideAndAClickSelectsAnEmptySet)
{
    addCloud();
    Holder<IFreeformSelectionOperation> lasso;
    ASSERT_NO_FATAL_FAILURE(activeLasso(lasso));
    ASSERT_EQ(S_OK, lasso->beginDrag(nullptr, kIdentity));
    const SelectionPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Two points enclose no area, so no pass is asked for. The third point brings the first pass
    // and the fourth is folded into it. Each call hands over the path from its start with a larger
    // count.
    ASSERT_EQ(S_OK, lasso->addPoints(2, square));
    EXPECT_TRUE(queues->held.empty());
    ASSERT_EQ(S_OK, lasso->addPoints(3, square));
    ASSERT_EQ(S_OK, lasso->addPoints(4, square));
    EXPECT_EQ(1u, queues->held.size());
    queues->runHeld();
    ASSERT_NE(nullptr, onlyPreview());
    ASSERT_EQ(S_OK, lasso->finishDrag());
    EXPECT_TRUE(renderer->live.empty());
    // (5, 5) lies on the fan line from the anchor to (10, 10).
    EXPECT_EQ((std::vector<std::uint32_t>{10, 11, 12}), selectedPoints());

    // The same operation is used again without a new activation, so the earlier square must not
    // survive into this drag. The single point then replaces the three selected points with an
    // empty set.
    ASSERT_EQ(S_OK, lasso->beginDrag(nullptr, kIdentity));
    ASSERT_EQ(S_OK, lasso->addPoints(1, square));
    ASSERT_EQ(S_OK, lasso->finishDrag());
    EXPECT_TRUE(selectedPoints().empty());
}

TEST_F(PointSelectionToolsTest, WithoutTheCloudADragCannotBeginOrSelect)
{
    Holder<IFreeformSelectionOperation> lasso;
    ASSERT_NO_FATAL_FAILURE(activeLasso(lasso));
    EXPECT_TRUE(FAILED(lasso->beginDrag(nullptr, kIdentity)));
    // The release fails outright instead of replacing the selection with an empty set, as a click
    // over an existing cloud does.
    EXPECT_EQ(E_FAIL, lasso->finishDrag());
}

TEST_F(PointSelectionToolsTest, CursorsAndPickAnswers)
{
    // The operations are never activated in this test: cursor and pick answers do not depend on
    // it.
    Holder<IFreeformSelectionOperation> lasso;
    ASSERT_EQ(S_OK, createPointLassoOperation(setup, lasso.put()));
    Holder<IToolOperation> cursor;
    ASSERT_EQ(S_OK, lasso.queryTo(cursor));
    std::uint32_t id = 0, priority = 0;
    ASSERT_EQ(S_OK, cursor->getCursor(nullptr, &id, &priority));
    EXPECT_EQ(348u, id);
    EXPECT_EQ(100u, priority);
    Holder<IRectSelectionOperation> rect;
    ASSERT_EQ(S_OK, createPointRectOperation(setup, rect.put()));
    ASSERT_EQ(S_OK, rect.queryTo(cursor));
    ASSERT_EQ(S_OK, cursor->getCursor(nullptr, &id, &priority));
    EXPECT_EQ(349u, id);

    // S_FALSE is a success code too, so the exact values are compared. Null and a selection
    // holding a scene node are accepted; an empty selection and one whose member is no node are
    // declined.
    EXPECT_EQ(S_OK, lasso->pickQuery(nullptr));
    Holder<IObjectSelection> empty;
    ASSERT_EQ(S_OK, createObjectSelection(empty.put(), 0, nullptr));
    EXPECT_EQ(S_FALSE, lasso->pickQuery(empty.get()));
    Holder<IScenePointSet> node;
    ASSERT_EQ(S_OK, createPointSetNode(node.put(), u"n"));
    IUnknown* member = node.get();
    Holder<IObjectSelection> nodes;
    ASSERT_EQ(S_OK, createObjectSelection(nodes.put(), 1, &member));
    EXPECT_EQ(S_OK, lasso->pickQuery(nodes.get()));
    // An empty selection object serves as a member that is a valid interface but not a scene node.
    IUnknown* notANode = empty.get();
    Holder<IObjectSelection> other;
    ASSERT_EQ(S_OK, createObjectSelection(other.put(), 1, &notANode));
    EXPECT_EQ(S_FALSE, lasso->pickQuery(other.get()));
}

std::u16string commandName(IUndoableCommand* command)
{
    StringHolder name;
    EXPECT_EQ(S_OK, command->GetName(name.put()));
    return std::u16string(stringText(name));
}

TEST_F(PointSelectionToolsTest, TheCommandsToggleTheirToolOnlyWhileTiePointsAreShown)
{
    // With a component current, the tie-point switch alone decides whether the commands are
    // enabled; TheRectangleNeedsAComponent covers the opposite case.
    Holder<MetadataEntry> entry(new MetadataEntry);
    makeCurrent(entry.get());
    context->setSceneSwitch(SceneSwitch::TiePoints, false);
    pump();
    for (const char16_t* tool : {kPointsLassoToolName, kPointsRectToolName})
        EXPECT_FALSE(pointSelectionCommandState(setup.services, tool).enabled);
    // Hidden tie points: the lasso is not even posted, and neither command
    // starts its tool.
    EXPECT_EQ(S_FALSE, postSelectPointsFreeform(setup));
    Holder<IUndoableCommand> lasso, rect;
    ASSERT_EQ(S_OK, createSelectPointsFreeformCommand(setup, lasso.put()));
    ASSERT_EQ(S_OK, createSelectPointsRectCommand(setup, rect.put()));
    EXPECT_EQ(u"Select points freeform", commandName(lasso.get()));
    EXPECT_EQ(u"Select points by rectangle", commandName(rect.get()));
    // Executing a disabled command is a successful no-op, S_FALSE, and not an error.
    EXPECT_EQ(S_FALSE, lasso->Execute());
    EXPECT_EQ(S_FALSE, rect->Execute());
    pump();
    EXPECT_TRUE(activeTools().empty());

    context->setSceneSwitch(SceneSwitch::TiePoints, true);
    const PointToolCommandState idle = pointSelectionCommandState(setup.services, kPointsLassoToolName);
    EXPECT_TRUE(idle.enabled);
    EXPECT_FALSE(idle.checked);
    ASSERT_EQ(S_OK, postSelectPointsFreeform(setup));
    pump();
    EXPECT_EQ((std::vector<std::u16string>{kPointsLassoToolName}), activeTools());
    EXPECT_TRUE(isPointSelectionToolActive(context, kPointsLassoToolName));
    EXPECT_TRUE(pointSelectionCommandState(setup.services, kPointsLassoToolName).checked);
    EXPECT_FALSE(pointSelectionCommandState(setup.services, kPointsRectToolName).checked);
    // Again: the tool goes instead of a second one coming.
    ASSERT_EQ(S_OK, postSelectPointsFreeform(setup));
    pump();
    EXPECT_TRUE(activeTools().empty());
    ASSERT_EQ(S_OK, postSelectPointsRect(setup));
    pump();
    EXPECT_EQ((std::vector<std::u16string>{kPointsRectToolName}), activeTools());
}

TEST_F(PointSelectionToolsTest, TheRectangleNeedsAComponent)
{
    // Tie points are shown but no component was made current, so the switch alone is not enough
    // for either tool.
    context->setSceneSwitch(SceneSwitch::TiePoints, true);
    EXPECT_FALSE(pointSelectionCommandState(setup.services, kPointsRectToolName).enabled);
    EXPECT_EQ(S_FALSE, postSelectPointsFreeform(setup));
    Holder<IUndoableCommand> rect;
    ASSERT_EQ(S_OK, createSelectPointsRectCommand(setup, rect.put()));
    EXPECT_EQ(S_FALSE, rect->Execute());
    pump();
    EXPECT_TRUE(activeTools().empty());
}

} // namespace
} // namespace vm
