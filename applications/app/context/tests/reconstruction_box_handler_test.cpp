// The reconstruction region's box drawn in a 3-D view, in a running
// context with its scene, main queue, selection pivot and a widget manager
// behind the 3-D tool host: the old box hidden while the tool is active,
// one undo step per committed box, a cancel or leaving the tool bringing
// the old box back (also after a committed box was undone), and the "Set
// Region Manually" toggle.
#include "applications/app/context/reconstruction_box_handler.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/testing/manager_tool_host.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/widget_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::poseLookingAt;
using testing::TestView;

// Drives the reconstruction box handler with scripted mouse events inside a started
// ApplicationContext and checks the scene, the selection, the tool level and the undo steps
// afterwards. RegionServices gives the context its pivot and widget manager and keeps the manager,
// so that a test works on the same one. A test usually puts a handler into a tool with activate(),
// feeds it events through send() or drawBox(), and pumps before it looks at results that go
// through the main queue. BoxJournal, where a test passes it as listener, records the order of the
// handler's notifications.
constexpr std::uint32_t kMove = ViewInputKind::Move;
constexpr std::uint32_t kClick = ViewInputKind::Click;
constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
constexpr std::uint32_t kRight = ViewInputModifier::RightButton;
constexpr std::uint32_t kHidden = NodeDisplayFlags::Hidden;
// The last part has to equal kReconstructionBoxName, because addOldBox() adds its node under that
// name and box() looks it up by this path.
constexpr char16_t kBoxPath[] = u"reconstruction\\reconstructionBox";

// The eye stands 25 units from the origin (20 back, 15 up) and looks down at it, so clicks near
// the middle of the view meet the ground.
const double kEye[3] = {0, -20, 15};
const double kLook[3] = {0, 0, 0};
// Scale 2, 3, 1 on the diagonal and position (4, 5, 6) in elements 12 to 14. The values differ
// from one another, so a swapped or lost element shows up in a memcmp.
const float kOldBox[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};

class RegionServices final : public SceneService, public ToolStackService {
public:
    HRESULT createPivot(ISelectionHolder* selection, IPivot** out) override
    {
        return createSelectionPivot(out, selection);
    }
    HRESULT createToolStacks(IPropertySet*, ISelectionHolder* selection, IPivot*, INavigationHost** sceneHost,
                             INavigationHost** viewHost, IToolHost** toolHost) override
    {
        *sceneHost = nullptr;
        *viewHost = nullptr;
        // A failure returns before toolHost is written; both navigation hosts are already null by
        // then.
        VM_RETURN_IF_FAILED(createWidgetManager(manager.put(), selection, nullptr));
        *toolHost = Holder<IToolHost>(new testing::ManagerToolHost(manager.get())).detach();
        return S_OK;
    }
    // Filled while the context is being created, which is why SetUp() checks it right after that
    // call.
    Holder<IWidgetManager> manager;
};

class BoxJournal final : public ComObject<BoxJournal, IBoxListener> {
public:
    // The journal is a plain member of the fixture, not a heap object. Its own first reference
    // keeps balanced AddRef and Release calls from bringing the count to zero.
    BoxJournal() { setInitialReferenceCount(1); }
    HRESULT attachListener(IUnknown*) override { return note("attach"); }
    HRESULT detachListener(IUnknown*) override { return note("detach"); }
    // Leaves no word in calls, so the expected strings of joined() don't depend on how many moves
    // a drawing takes. Only the latest box is kept.
    HRESULT boxChanged(IRenderer*, const float box[16], const float[4]) override
    {
        std::memcpy(lastBox, box, sizeof lastBox);
        return S_OK;
    }
    HRESULT drawingBegan(IRenderer*, IUnknown*) override { return note("began"); }
    HRESULT commitBox(IRenderer*, IUnknown*) override { return note("commit"); }
    HRESULT cancelBox(IRenderer*, IUnknown*) override { return note("cancel"); }
    // Calls "attach" and "began" give "attach began"; a journal without calls gives an empty
    // string.
    std::string joined() const
    {
        std::string out;
        for (const std::string& call : calls)
            out += (out.empty() ? "" : " ") + call;
        return out;
    }
    std::vector<std::string> calls;
    float lastBox[16] = {};

private:
    HRESULT note(const char* what)
    {
        calls.emplace_back(what);
        return S_OK;
    }
};

class ReconstructionBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        // Borrowed: holder_ owns the context. The pointer stays null when creation fails, and
        // TearDown() relies on that.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_TRUE(services_.manager);
        view_.setPose(poseLookingAt(kEye, kLook));
    }
    void TearDown() override
    {
        // Shutdown runs here, while the tool, the journal and the services are still alive; the
        // members are destroyed only after TearDown().
        if (context_)
            context_->shutdownApplicationContext();
    }

    IRenderScene* scene() { return context_->renderScene(); }
    IWidgetManager* manager() { return services_.manager.get(); }
    void pump()
    {
        // Several passes, so that work posted during one pass still gets its turn in a later one.
        for (int i = 0; i < 4; ++i)
            context_->pumpApplication();
    }
    // A failing ASSERT in this and the other void helpers ends only the helper; the calling test
    // goes on with its next line.
    void undo()
    {
        Holder<ITaskExecutor> queue;
        ASSERT_EQ(context_->getTaskExecutor(queue.put()), S_OK);
        ASSERT_EQ(queue->Undo(), S_OK);
        pump();
    }
    Holder<ISceneNode> box()
    {
        // The lookup's result is dropped on purpose: an empty holder is the answer for "no box",
        // and tests check for it.
        Holder<ISceneNode> node;
        (void)findSceneNode(scene(), kBoxPath, node.put());
        return node;
    }
    Holder<ISceneNode> addOldBox(std::uint32_t flags)
    {
        Holder<ISceneNode> node;
        // EXPECT instead of ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(createKindNode(SceneNodeKind::Group, kReconstructionBoxName, nullptr, node.put()), S_OK);
        EXPECT_EQ(node->setLocalTransform(kOldBox), S_OK);
        EXPECT_EQ(node->setDisplayFlags(flags), S_OK);
        EXPECT_EQ(addSceneChild(scene(), u"reconstruction", node.get()), S_OK);
        return node;
    }
    // The handler on the background of a tool at level 1, activated the
    // way the tool host does: through the activation command.
    void activate(IViewInputHandler* handler)
    {
        // Each call makes a new tool, so a test can activate the same handler a second time. The
        // tool's name is what hasWidget() and findWidget() look for later.
        ASSERT_EQ(createInteractionToolNamed(tool_.put(), kSetReconstructionRegionToolName, nullptr), S_OK);
        ASSERT_EQ(tool_->addHandler(kBackgroundPart, 0, handler), S_OK);
        ASSERT_EQ(manager()->activateWidget(tool_.get(), kToolWidgetLevel), S_OK);
        pump();
    }
    void leave()
    {
        ASSERT_EQ(manager()->deactivateLevel(kToolWidgetLevel), S_OK);
        pump();
    }
    // One event as the router hands it to `handler`.
    HRESULT send(IViewInputHandler* handler, std::uint32_t kind, std::uint32_t buttons, std::int32_t x, std::int32_t y)
    {
        // Mirrors one interaction over several calls: begin() runs for the first event only,
        // process() for every event, and end() as soon as process() returns something other than
        // S_OK. S_FALSE is a success code, so the test is against S_OK and not FAILED().
        const ViewInputEvent event = view_.event(kind, buttons, x, y);
        if (!running_) {
            // After a failed begin() neither process() nor end() is called, and the next event
            // tries begin() again.
            const HRESULT begun = handler->begin(&event);
            if (FAILED(begun))
                return begun;
            running_ = true;
        }
        const HRESULT hr = handler->process(&event);
        if (hr != S_OK) {
            running_ = false;
            (void)handler->end(view_.host.primary());
        }
        return hr;
    }
    void drawBox(IViewInputHandler* handler)
    {
        // Two clicks set opposite corners of the base, the move up the screen from y 250 to 150
        // sets the height, and the third click commits. S_FALSE on that click says that the
        // interaction is over.
        ASSERT_EQ(send(handler, kClick, kLeft, 250, 300), S_OK);
        ASSERT_EQ(send(handler, kClick, kLeft, 400, 250), S_OK);
        ASSERT_EQ(send(handler, kMove, 0, 400, 150), S_OK);
        ASSERT_EQ(send(handler, kClick, kLeft, 400, 150), S_FALSE);
        pump();
    }
    Holder<IUnknown> selection()
    {
        Holder<ISelectionHolder> holder;
        EXPECT_EQ(context_->GetSelectionHolder(holder.put()), S_OK);
        Holder<IUnknown> current;
        if (holder)
            (void)holder->Get(current.put());
        return current;
    }
    bool selected(ISceneNode* node)
    {
        // The holder keeps the selection object alive while the borrowed interface is in use. An
        // empty selection, or one with further members, counts as not selected.
        Holder<IUnknown> current = selection();
        IObjectSelection* members = borrowInterface<IObjectSelection>(current.get());
        return members && members->Count() == 1 && members->Has(node);
    }

    // Members are destroyed in reverse order, so holder_ releases the context before the services,
    // log and UI that were passed to it go away.
    testing_support::TitleRecordingUi ui_;
    MemoryContextLog log_;
    RegionServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    TestView view_;
    // Before the tool, which holds it through its handler.
    BoxJournal journal_;
    Holder<IWidget> tool_;
    // True between begin() and end(). A test that calls end() itself has to reset it, or the next
    // send() would skip begin().
    bool running_ = false;
};

TEST_F(ReconstructionBoxTest, AttachOutsideACommandChangesNothingInsideItHidesTheOldBox)
{
    // A flag value other than zero shows that hiding adds its bit and keeps what was set before.
    Holder<ISceneNode> old = addOldBox(0x10);
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(createReconstructionBoxController(handler.put(), &journal_), S_OK);
    ASSERT_EQ(handler->attach(nullptr), S_OK);
    EXPECT_EQ(old->getDisplayFlags(), 0x10u);
    EXPECT_EQ(journal_.joined(), "");
    ASSERT_EQ(handler->detach(nullptr), S_OK);
    EXPECT_EQ(old->getDisplayFlags(), 0x10u);

    // The detach above may have left a word, and the comparison below expects the activation's
    // calls alone.
    journal_.calls.clear();
    activate(handler.get());
    EXPECT_EQ(old->getDisplayFlags(), 0x10u | kHidden);
    EXPECT_EQ(journal_.joined(), "attach");
    // The flag change is part of the activation's undo step.
    undo();
    EXPECT_EQ(old->getDisplayFlags(), 0x10u);
    EXPECT_FALSE(manager()->hasWidget(kSetReconstructionRegionToolName));
}

TEST_F(ReconstructionBoxTest, ACommittedBoxIsOneUndoStepOfBoxAndSelection)
{
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(createReconstructionBoxController(handler.put(), nullptr), S_OK);
    activate(handler.get());
    ASSERT_EQ(send(handler.get(), kClick, kLeft, 250, 300), S_OK);
    // The drawn box stands in the scene from the first corner on.
    Holder<ISceneNode> drawn = box();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->getViewMask(), 9u);
    ASSERT_EQ(send(handler.get(), kClick, kLeft, 400, 250), S_OK);
    ASSERT_EQ(send(handler.get(), kMove, 0, 400, 150), S_OK);
    ASSERT_EQ(send(handler.get(), kClick, kLeft, 400, 150), S_FALSE);
    pump();
    // Committing keeps the node that was shown while drawing; it isn't replaced by a new one.
    EXPECT_EQ(box(), drawn);
    EXPECT_TRUE(selected(drawn.get()));
    const float* local = drawn->getLocalTransform();
    EXPECT_GT(local[10], 0.5f);
    // Element 10 is half the height and element 14 the centre's height, so the bottom is their
    // difference: a half height of 3 with the centre at 3 puts it at 0.
    EXPECT_NEAR(local[14], local[10], 1e-4f) << "the base lies on the ground";

    // A single undo has to remove both; if box and selection were separate steps, one of the two
    // checks below would fail.
    undo();
    EXPECT_FALSE(box());
    EXPECT_FALSE(selection());
}

TEST_F(ReconstructionBoxTest, ACancelledDrawingAndLeavingTheToolBringTheOldBoxBack)
{
    Holder<ISceneNode> old = addOldBox(0);
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(createReconstructionBoxController(handler.put(), &journal_), S_OK);
    activate(handler.get());
    ASSERT_EQ(send(handler.get(), kClick, kLeft, 250, 300), S_OK);
    ASSERT_EQ(send(handler.get(), kMove, 0, 400, 250), S_OK);
    // While drawing, the path leads to the new node, so the old one has left its place in the
    // scene and not just its visibility.
    EXPECT_NE(box(), old);
    ASSERT_EQ(send(handler.get(), kClick, kRight, 400, 250), S_FALSE);
    EXPECT_EQ(box(), old);
    // The cancel puts the old box back but the tool is still active, so it stays hidden until
    // leave().
    EXPECT_EQ(old->getDisplayFlags(), kHidden);
    EXPECT_EQ(std::memcmp(old->getLocalTransform(), kOldBox, sizeof kOldBox), 0);
    leave();
    EXPECT_EQ(old->getDisplayFlags(), 0u);
    EXPECT_EQ(journal_.joined(), "attach began cancel detach");
    EXPECT_FALSE(selection());

    // Leaving in the middle of a drawing cancels it the same way.
    activate(handler.get());
    ASSERT_EQ(send(handler.get(), kClick, kLeft, 250, 300), S_OK);
    // The test calls end() in place of send(), with no finishing click before it.
    running_ = false;
    ASSERT_EQ(handler->end(view_.host.primary()), S_OK);
    leave();
    EXPECT_EQ(box(), old);
    EXPECT_EQ(old->getDisplayFlags(), 0u);
}

TEST_F(ReconstructionBoxTest, TheBoxLandsInTheFrameOfATurnedScaledAndMovedReconstruction)
{
    // A quarter turn about z, scale 2 and a move by (1, 2, 3): the local point (1, 0, 0) lands at
    // (1, 4, 3). The box reported to the listener is in world space, so the node's local matrix
    // has to undo all three.
    const float parent[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    ASSERT_EQ(setSceneTransform(scene(), u"reconstruction", parent), S_OK);
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(createReconstructionBoxController(handler.put(), &journal_), S_OK);
    activate(handler.get());
    drawBox(handler.get());
    // Selecting the new box leaves the tool.
    EXPECT_EQ(journal_.joined(), "attach began commit detach");
    Holder<ISceneNode> drawn = box();
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->updateWorldTransform(), S_OK);
    const float* world = drawn->getWorldTransform();
    // The tolerance grows with the value: an element of 10 may differ by 0.0011, one of 0 by
    // 0.0001.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(world[i], journal_.lastBox[i], 1e-4f * (1.0f + std::fabs(journal_.lastBox[i]))) << i;
    // Equal matrices would mean that the parent's transform had no effect, and the comparison
    // above would prove nothing.
    EXPECT_NE(std::memcmp(drawn->getLocalTransform(), journal_.lastBox, sizeof journal_.lastBox), 0);
}

TEST_F(ReconstructionBoxTest, CommitUndoAndLeavingShowTheOldBoxUnlessItWasHiddenBefore)
{
    // Each pass removes the box of the pass before it, so one node at most answers to the path;
    // the first pass finds nothing to remove.
    for (const std::uint32_t saved : {0u, kHidden}) {
        SCOPED_TRACE(saved);
        (void)removeSceneChild(scene(), u"reconstruction", kReconstructionBoxName);
        Holder<ISceneNode> old = addOldBox(saved);
        Holder<IViewInputHandler> handler;
        ASSERT_EQ(createReconstructionBoxController(handler.put(), nullptr), S_OK);
        activate(handler.get());
        drawBox(handler.get());
        Holder<ISceneNode> drawn = box();
        ASSERT_NE(drawn, old);
        EXPECT_EQ(drawn->getDisplayFlags() & kHidden, 0u);
        // Selecting the new box left the tool; undo brings both back.
        EXPECT_FALSE(manager()->hasWidget(kSetReconstructionRegionToolName));
        undo();
        EXPECT_EQ(box(), old);
        EXPECT_TRUE(manager()->hasWidget(kSetReconstructionRegionToolName));
        leave();
        // With kHidden saved, the box must stay hidden: leaving restores the saved flags and
        // doesn't simply clear the bit.
        EXPECT_EQ(old->getDisplayFlags(), saved);
        // Undoing the activation as well leaves the box as it was.
        undo();
        undo();
        EXPECT_EQ(box(), old);
        EXPECT_EQ(old->getDisplayFlags(), saved);
    }
}

TEST_F(ReconstructionBoxTest, SetRegionManuallyTogglesTheToolAndMarksTheProject)
{
    const AppServices services(context_);
    ASSERT_FALSE(context_->isProjectModified());
    ASSERT_EQ(startReconstructionRegionTool(services), S_OK);
    pump();
    EXPECT_TRUE(context_->isProjectModified());
    EXPECT_FALSE(ui_.titles.empty());
    Holder<IWidget> tool;
    ASSERT_EQ(manager()->findWidget(kSetReconstructionRegionToolName, tool.put()), S_OK);
    std::uint32_t cursor = 0;
    std::uint32_t priority = 0;
    ASSERT_EQ(tool->getCursor(nullptr, &cursor, &priority), S_OK);
    EXPECT_EQ(cursor, 372u);
    EXPECT_EQ(priority, 100u);
    const ViewKeyEvent key{};
    EXPECT_EQ(tool->onKey(&key), S_OK);

    // A right click leaves the tool; a left click draws the box.
    const ViewInputEvent right = view_.event(kClick, kRight, 300, 200);
    const ViewInputEvent left = view_.event(kClick, kLeft, 300, 200);
    Holder<IViewInputHandler> leaving;
    Holder<IViewInputHandler> drawing;
    ASSERT_EQ(tool->findHandler(&right, kBackgroundPart, leaving.put()), S_OK);
    ASSERT_EQ(tool->findHandler(&left, kBackgroundPart, drawing.put()), S_OK);
    ASSERT_NE(leaving, drawing);
    // This handler comes from the started tool and not from the test, so the drawing also covers
    // how the tool was put together.
    drawBox(drawing.get());
    EXPECT_TRUE(box());

    // Committing the box has left the tool, so this call activates it again; the next call finds
    // it active and removes it.
    ASSERT_EQ(startReconstructionRegionTool(services), S_OK);
    pump();
    ASSERT_TRUE(manager()->hasWidget(kSetReconstructionRegionToolName));
    ASSERT_EQ(startReconstructionRegionTool(services), S_OK);
    pump();
    EXPECT_FALSE(manager()->hasWidget(kSetReconstructionRegionToolName));
    EXPECT_EQ(startReconstructionRegionTool(AppServices()), E_FAIL);
}

} // namespace
} // namespace vm
