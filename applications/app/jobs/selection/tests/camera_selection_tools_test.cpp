/*
 * Drives the camera lasso and rectangle operations as their trackers would, with beginDrag, then
 * points or rectangles, then finishDrag, and reads back the outcome. While a drag runs, a
 * background pass sets the highlight; the release sets the current selection through the main
 * queue. The tests therefore run the background queue by hand to see a preview and drain the
 * executor before reading either result. Held keys, the view's pointer, the current component and
 * the inputs are all faked, so that a test can change them between two calls.
 */
#include "applications/app/jobs/selection/camera_selection_tools.h"

#include "applications/app/jobs/selection/tests/camera_tool_test_support.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/testing/selection_tracker_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

using namespace camera_tool_testing;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr std::uint32_t kCtrl = ViewInputModifier::Control;
constexpr std::uint32_t kShift = ViewInputModifier::Shift;

// The iterator walks the set's table in no useful order, so the ids are sorted to compare with
// plain lists.
std::vector<std::uint32_t> idsOf(ICameraSet* set)
{
    std::vector<std::uint32_t> ids;
    IdSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Cameras of inputs 10, 11 and 12 whose centres (i, 0, 5) the cloud node
// scales by 100: with the identity as the view's matrix they sit at pixels
// (0, 0), (100, 0) and (200, 0).
class CameraToolsTest : public CameraToolFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CameraToolFixture::SetUp());
        // A recognisable component id, which the selected set is later expected to carry as its
        // stamp.
        components_->currentId.Data1 = 7;
        const float scale[16] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1};
        // The operations have to apply the node's own transform for the pixels to come out right.
        // Depth is scaled too, from 5 to 500, and stays in front.
        ASSERT_EQ(nodeOf(cloud_.get())->setLocalTransform(scale), S_OK);
        // The keys are read from the fixture whenever an operation asks, so a test can change them
        // in the middle of a drag.
        setup_.heldKeys = [this] { return keys_; };
    }
    // The tool host deactivates a tool it drops; here the test stands in for
    // it, since an active tool and the events it listens to hold each other.
    void TearDown() override
    {
        // A test may have deactivated its operation already; the second call is harmless to it and
        // the result is dropped.
        for (auto& op : lassos_)
            (void)op->deactivate(nullptr);
        for (auto& op : rectangles_)
            (void)op->deactivate(nullptr);
        CameraToolFixture::TearDown();
    }

    Holder<IFreeformSelectionOperation> lasso()
    {
        Holder<IFreeformSelectionOperation> op;
        EXPECT_EQ(createCameraLassoSelection(op.put(), setup_), S_OK);
        EXPECT_EQ(op->activate(nullptr), S_OK);
        // Kept so that TearDown can deactivate it even when the test ends early on a failed
        // assertion.
        lassos_.push_back(op);
        return op;
    }
    Holder<IRectSelectionOperation> rectangle()
    {
        Holder<IRectSelectionOperation> op;
        EXPECT_EQ(createCameraRectSelection(op.put(), setup_), S_OK);
        EXPECT_EQ(op->activate(nullptr), S_OK);
        rectangles_.push_back(op);
        return op;
    }
    // The tracker's calls for one lasso drag, the polygon growing by one
    // point per call.
    void drawLasso(IFreeformSelectionOperation* op, const std::vector<SelectionPoint>& polygon)
    {
        // There is no view here, so a drag begun this way has no press point to fall back on.
        ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
        // The count is the polygon's total so far and the pointer stays at its first vertex: the
        // operation works out itself which points are new.
        for (std::uint32_t n = 1; n <= polygon.size(); ++n)
            ASSERT_EQ(op->addPoints(n, polygon.data()), S_OK);
    }

    // Makes a camera set the sole member of the current selection, as a starting point for the
    // combine modes.
    void seedSelection(std::vector<std::uint32_t> ids)
    {
        Holder<ICameraSet> set;
        ASSERT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
        IUnknown* member = set.get();
        Holder<IObjectSelection> selection;
        ASSERT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
        ASSERT_EQ(selection_->Set(selection.get()), S_OK);
    }
    // The camera set of the current selection; `found` false without one.
    std::vector<std::uint32_t> selectedCameras(bool* found = nullptr, GUID* stamp = nullptr)
    {
        // The release only posts its change, so the queue has to be drained or the previous
        // selection would be read.
        executor_->RunPending();
        Holder<IUnknown> current;
        Holder<ICameraSet> cameras;
        Holder<IObjectSelection> selection;
        // An empty camera set still counts as found, which lets a test tell "nothing selected by
        // the tool" from "no camera set at all".
        const bool ok = SUCCEEDED(selection_->Get(current.put())) && current && SUCCEEDED(current.queryTo(selection)) &&
                        SUCCEEDED(selection->QueryMember(ICameraSet::IID_, reinterpret_cast<void**>(cameras.put())));
        if (found)
            *found = ok;
        if (ok && stamp)
            *stamp = cameras->stamp();
        return ok ? idsOf(cameras.get()) : std::vector<std::uint32_t>{};
    }
    // The preview's cameras. No highlight and an empty one both give an empty list, as the tests
    // need no difference between them.
    std::vector<std::uint32_t> hotCameras()
    {
        executor_->RunPending();
        Holder<IUnknown> current;
        Holder<ICameraSet> cameras;
        if (FAILED(highlight_->Get(current.put())) || !current || FAILED(current.queryTo(cameras)))
            return {};
        return idsOf(cameras.get());
    }

    std::uint32_t keys_ = 0;
    std::vector<Holder<IFreeformSelectionOperation>> lassos_;
    std::vector<Holder<IRectSelectionOperation>> rectangles_;
};

// A square around pixel (100, 0), so it holds camera 11 alone. That centre lies on the diagonal
// from (90, -10) to (110, 10), the line shared by the two fan triangles, so it also has to be
// counted once.
const std::vector<SelectionPoint> kAroundMiddle = {{90, -10}, {110, -10}, {110, 10}, {90, 10}};

TEST_F(CameraToolsTest, LassoHighlightsWhileDraggingAndSelectsOnRelease)
{
    auto op = lasso();
    ASSERT_NO_FATAL_FAILURE(drawLasso(op.get(), kAroundMiddle));
    // One pass was scheduled for the two points that made triangles.
    EXPECT_EQ(queues_->runBackground(), 1u);
    EXPECT_EQ(hotCameras(), std::vector<std::uint32_t>{11});
    ASSERT_EQ(op->finishDrag(), S_OK);
    GUID stamp{};
    EXPECT_EQ(selectedCameras(nullptr, &stamp), std::vector<std::uint32_t>{11});
    EXPECT_EQ(stamp.Data1, 7u);
    // The preview ends with the release, or the cameras would stay highlighted beside the new
    // selection.
    EXPECT_TRUE(hotCameras().empty());
    // The next drag starts afresh.
    ASSERT_NO_FATAL_FAILURE(drawLasso(op.get(), {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}));
    // The background queue is not run during this drag, so the release has to fold the lasso
    // itself. Only camera 10 is inside; had anything of the first drag been kept, 11 could show up
    // again.
    ASSERT_EQ(op->finishDrag(), S_OK);
    EXPECT_EQ(selectedCameras(), std::vector<std::uint32_t>{10});
    EXPECT_EQ(op->deactivate(nullptr), S_OK);
    EXPECT_TRUE(events_->listeners.empty());
}

TEST_F(CameraToolsTest, ShortLassoSchedulesNothingAndReplacesWithAnEmptySet)
{
    // No keys are held, so the release replaces this selection, and the empty result has to remove
    // both cameras.
    seedSelection({10, 12});
    auto op = lasso();
    ASSERT_NO_FATAL_FAILURE(drawLasso(op.get(), {{90, -10}, {110, 10}}));
    EXPECT_TRUE(queues_->background.empty());
    ASSERT_EQ(op->finishDrag(), S_OK);
    bool found = false;
    EXPECT_TRUE(selectedCameras(&found).empty());
    EXPECT_TRUE(found);
}

TEST_F(CameraToolsTest, RefusedWorkerSubmitLetsTheNextInputScheduleAgain)
{
    auto op = lasso();
    ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
    // Two points make no triangle yet, so the first submission is the one for the third point,
    // which is refused next.
    ASSERT_EQ(op->addPoints(2, kAroundMiddle.data()), S_OK);
    queues_->backgroundRefusal = E_UNEXPECTED;
    EXPECT_EQ(op->addPoints(3, kAroundMiddle.data()), E_UNEXPECTED);
    queues_->backgroundRefusal = S_OK;
    // The refusal must have taken back the pending state; if it had not, this point would count on
    // a pass that does not exist and nothing would run.
    ASSERT_EQ(op->addPoints(4, kAroundMiddle.data()), S_OK);
    EXPECT_EQ(queues_->runBackground(), 1u);
    EXPECT_EQ(hotCameras(), std::vector<std::uint32_t>{11});

    auto rect = rectangle();
    ASSERT_EQ(rect->beginDrag(nullptr, kIdentity), S_OK);
    queues_->backgroundRefusal = E_UNEXPECTED;
    EXPECT_EQ(rect->setRect(-1, -1, 1, 1), E_UNEXPECTED);
    queues_->backgroundRefusal = S_OK;
    // The wider rectangle holds pixels 0 and 100 but not 200, so the highlight also shows that the
    // pass took this rectangle and not the refused one.
    ASSERT_EQ(rect->setRect(-1, -1, 150, 1), S_OK);
    EXPECT_EQ(queues_->runBackground(), 1u);
    EXPECT_EQ(hotCameras(), (std::vector<std::uint32_t>{10, 11}));
}

TEST_F(CameraToolsTest, PressWithoutRectangleSelectsNothingOfThePreviousDrag)
{
    auto op = rectangle();
    ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
    // Camera 12 sits at x = 200, right on the edge, and is included.
    ASSERT_EQ(op->setRect(50, -5, 200, 5), S_OK);
    ASSERT_EQ(op->finishDrag(), S_OK);
    EXPECT_EQ(selectedCameras(), (std::vector<std::uint32_t>{11, 12}));
    ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
    // No rectangle was set since the press, and without a view there is no press point either. The
    // old rectangle would give 11 and 12 again; instead an empty set replaces them.
    ASSERT_EQ(op->finishDrag(), S_OK);
    bool found = false;
    EXPECT_TRUE(selectedCameras(&found).empty());
    EXPECT_TRUE(found);
}

// A press held still begins a drag without a rectangle: the release takes
// what lies at the press point, never what the last drag's rectangle held.
TEST_F(CameraToolsTest, PressHeldStillSelectsAtThePressPoint)
{
    // A view of 640 x 480: the cameras at pixels (0, 0), (100, 0), (200, 0)
    // sit at client (320, 240), (420, 240), (520, 240).
    testing::PointerView view;
    struct Case {
        std::int32_t x;
        std::int32_t y;
        std::vector<std::uint32_t> expected;
    };
    // Client positions become pixels by taking off half the view's size: (420, 240) is (100, 0),
    // camera 11. The last two are one pixel off, at (101, 0) and (100, -1), and hit nothing, so
    // there is no tolerance around the press.
    const Case cases[] = {{420, 240, {11}}, {320, 240, {10}}, {421, 240, {}}, {420, 239, {}}};
    auto op = rectangle();
    for (const Case& c : cases) {
        // A full drag over all three cameras goes first in each case, so that a leftover rectangle
        // would show as 10, 11 and 12.
        ASSERT_EQ(op->beginDrag(view.host.get(), kIdentity), S_OK);
        ASSERT_EQ(op->setRect(-5, -5, 205, 5), S_OK);
        ASSERT_EQ(op->finishDrag(), S_OK);
        ASSERT_EQ(selectedCameras(), (std::vector<std::uint32_t>{10, 11, 12}));
        // The pointer has to be in place before the press, since no rectangle will follow to tell
        // where it was.
        view.window.cursorX = c.x;
        view.window.cursorY = c.y;
        ASSERT_EQ(op->beginDrag(view.host.get(), kIdentity), S_OK);
        ASSERT_EQ(op->finishDrag(), S_OK);
        bool found = false;
        EXPECT_EQ(selectedCameras(&found), c.expected) << c.x << ", " << c.y;
        EXPECT_TRUE(found);
    }
}

TEST_F(CameraToolsTest, KeysHeldAtReleaseCombineWithTheCameraSelection)
{
    struct Case {
        std::uint32_t keys;
        std::vector<std::uint32_t> expected;
    };
    // The selection is 10 and 11, the rectangle holds 11 and 12. That gives 11 and 12 for replace,
    // all three for union, 11 for the intersection, and 10 for the difference.
    const Case cases[] = {{0, {11, 12}}, {kCtrl, {10, 11, 12}}, {kCtrl | kShift, {11}}, {kShift, {10}}};
    auto op = rectangle();
    for (const Case& c : cases) {
        // Seeded anew for each case, as the release before it has changed the selection.
        seedSelection({10, 11});
        keys_ = kCtrl; // the keys held during the drag do not count
        ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
        ASSERT_EQ(op->setRect(50, -5, 200, 5), S_OK);
        keys_ = c.keys;
        ASSERT_EQ(op->finishDrag(), S_OK);
        EXPECT_EQ(selectedCameras(), c.expected) << c.keys;
    }
}

TEST_F(CameraToolsTest, CursorFollowsTheKeysWithPriority100)
{
    auto op = rectangle();
    auto lassoOp = lasso();
    Holder<IToolOperation> rectCursor, lassoCursor;
    ASSERT_EQ(op->QueryInterface(ICursorProvider::IID_, reinterpret_cast<void**>(rectCursor.put())), S_OK);
    ASSERT_EQ(lassoOp->QueryInterface(ICursorProvider::IID_, reinterpret_cast<void**>(lassoCursor.put())), S_OK);
    // In the order of the combine modes 0 to 3: replace, union, intersection, difference. The loop
    // index is thus also the offset into the cursor numbers, which run on from 354 for the
    // rectangle and from 350 for the lasso.
    const std::uint32_t keys[] = {0, kCtrl, kCtrl | kShift, kShift};
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        keys_ = keys[mode];
        std::uint32_t cursor = 0, priority = 0;
        ASSERT_EQ(rectCursor->getCursor(nullptr, &cursor, &priority), S_OK);
        EXPECT_EQ(cursor, 354 + mode);
        EXPECT_EQ(priority, 100u);
        ASSERT_EQ(lassoCursor->getCursor(nullptr, &cursor, &priority), S_OK);
        EXPECT_EQ(cursor, 350 + mode);
        // The key event may be null here: the operation goes by the keys held now.
        EXPECT_EQ(lassoCursor->onKey(nullptr), S_OK);
    }
}

TEST_F(CameraToolsTest, ComponentAndInputChangesRecacheTheCameras)
{
    // Activation has cached all three cameras, so the changes below can only reach the operation
    // through its event listener.
    auto op = rectangle();
    ASSERT_EQ(events_->listeners.size(), 1u);
    // Input 11 leaves the camera cloud: it is no longer selectable.
    stores_->frontEnd->hidden = {11};
    // Hiding the input alone changes nothing in the cache; this event makes the operation read the
    // inputs again.
    events_->broadcastAppEvent(kCameraToolInputsChanged, nullptr);
    ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
    ASSERT_EQ(op->setRect(-5, -5, 205, 5), S_OK);
    ASSERT_EQ(op->finishDrag(), S_OK);
    EXPECT_EQ(selectedCameras(), (std::vector<std::uint32_t>{10, 12}));
    // No component: nothing is left to select (the tool is asked to go).
    events_->broadcastAppEvent(kCameraToolComponentChanged, nullptr);
    ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
    ASSERT_EQ(op->setRect(-5, -5, 205, 5), S_OK);
    ASSERT_EQ(op->finishDrag(), S_OK);
    EXPECT_TRUE(selectedCameras().empty());
    // A new current component is cached again.
    Holder<IComponentEntry> entry = entryOf(makeThreeCameraComponent().get());
    events_->broadcastAppEvent(kCameraToolComponentChanged, entry.get());
    ASSERT_EQ(op->beginDrag(nullptr, kIdentity), S_OK);
    ASSERT_EQ(op->setRect(-5, -5, 205, 5), S_OK);
    ASSERT_EQ(op->finishDrag(), S_OK);
    // Input 11 is still hidden in the front end, so caching the new component leaves it out as
    // well.
    EXPECT_EQ(selectedCameras(), (std::vector<std::uint32_t>{10, 12}));
}

TEST_F(CameraToolsTest, ActivationWithoutComponentFailsAndPickQueryAcceptsSceneNodesOnly)
{
    components_->current.reset();
    Holder<IRectSelectionOperation> op;
    ASSERT_EQ(createCameraRectSelection(op.put(), setup_), S_OK);
    // This operation is not on the fixture's lists, so TearDown will not deactivate it; a failed
    // activation must leave no listener behind.
    EXPECT_EQ(op->activate(nullptr), E_FAIL);
    EXPECT_TRUE(events_->listeners.empty());

    // Three kinds of answer follow: no selection at all is accepted, an empty one is declined with
    // S_FALSE, and otherwise the members decide.
    EXPECT_EQ(op->pickQuery(nullptr), S_OK);
    Holder<IObjectSelection> empty, nodes, other;
    ASSERT_EQ(createObjectSelection(empty.put(), 0, nullptr), S_OK);
    EXPECT_EQ(op->pickQuery(empty.get()), S_FALSE);
    Holder<ISceneGroup> group;
    ASSERT_EQ(createGroupNode(group.put(), u"n"), S_OK);
    IUnknown* node = nodeOf(group.get()).get();
    ASSERT_EQ(createObjectSelection(nodes.put(), 1, &node), S_OK);
    EXPECT_EQ(op->pickQuery(nodes.get()), S_OK);
    // The executor stands in for an object that is not a scene node. One such member is enough to
    // decline the whole selection, even beside a valid node.
    IUnknown* mixed[] = {node, executor_.get()};
    ASSERT_EQ(createObjectSelection(other.put(), 2, mixed), S_OK);
    EXPECT_EQ(op->pickQuery(other.get()), S_FALSE);
}

} // namespace
} // namespace vm
