// The scene pick-and-select handler over a real context: what a click on a
// camera, a control point, another node or empty space selects, which
// editor slot the digit keys pick, the priorities it answers, the hover
// flag and the cursor. The pick itself is replaced by a scripted hit; one
// test runs the clicks through a real router and navigation set.
#include "applications/app/services/scene_pick_handler.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/tools/navigation_handler_set.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/view_input_router.h"
#include "platform/tick.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::FakeInputState;
using testing_support::ProjectContextFixture;
constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
constexpr std::uint32_t kShift = ViewInputModifier::Shift;
constexpr std::uint32_t kCtrl = ViewInputModifier::Control;

// The position is the same for every event, because the scripted pick never looks at it.
ViewInputEvent event(std::uint32_t kind, std::uint32_t modifiers)
{
    ViewInputEvent e;
    e.kind = kind;
    e.modifiers = modifiers;
    e.x = 10;
    e.y = 20;
    return e;
}

// A double-click handler that wants every double click and whose begin
// answers `beginResult`; it counts its ends.
class DoubleClickHandler final : public ComObject<DoubleClickHandler, IViewInputHandler> {
public:
    HRESULT process(const ViewInputEvent*) override { return S_FALSE; }
    HRESULT begin(const ViewInputEvent*) override { return beginResult; }
    HRESULT end(IUnknown*) override { return ++ends, S_OK; }
    // Answers 5 whatever the event is. A click test that sees the armed priority instead therefore
    // shows that plain clicks do not come here.
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t* priority) override { return *priority = 5, S_OK; }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    HRESULT beginResult = S_OK;
    int ends = 0;
};

// A host in an exclusive mode of the given state.
class ModeHost final : public ComObject<ModeHost, IExclusiveModeState> {
public:
    // Receives the state that the tests pass as the extra argument of createObject.
    HRESULT init(std::uint32_t state)
    {
        state_ = state;
        return S_OK;
    }
    std::uint32_t getModeState() override { return state_; }

private:
    std::uint32_t state_ = 0;
};

// Holds a running project context, four scene groups to aim at and one handler whose pick is
// scripted. A test sets `hit` through aimAt, sends events by click or by hand, and reads the
// outcome from the context's selection, highlight and editor slots.
struct ScenePickHandlerTest : ProjectContextFixture {
    void SetUp() override
    {
        start();
        services = AppServices(context);
        ASSERT_EQ(S_OK, createGroupNode(cameras.put(), u"cameras"));
        ASSERT_EQ(S_OK, createGroupNode(other.put(), u"model"));
        ASSERT_EQ(S_OK, createGroupNode(otherB.put(), u"mesh"));
        // Only its name sets this group apart from the two before it, so it has to use the shared
        // constant.
        ASSERT_EQ(S_OK, createGroupNode(points.put(), kControlPointNodeName));
        handler = make(false);
    }
    void TearDown() override
    {
        // The handler goes first, then the services it was made from, and the context they belong
        // to last.
        handler.reset();
        services = AppServices();
        ProjectContextFixture::TearDown();
    }
    Holder<IViewInputHandler> make(bool deferring, const AppServices* over = nullptr,
                                   IViewInputHandler* doubleClick = nullptr)
    {
        // The seams refer to the fixture's fields rather than to copies, so a test may change
        // `hit`, `capture`, `hostTakes` or `input` after the handler is made. It also means that
        // the handler must not be used after the fixture is gone.
        ScenePickSeams seams;
        seams.pick = [this](const ViewInputEvent*, ScenePickHit* out) {
            // Every call is counted, failing ones too, so that a test can prove that no pick took
            // place.
            ++picks;
            *out = hit;
            return pickResult;
        };
        seams.captureActive = [this](IViewInputHandler*) { return capture; };
        seams.hostTakes = [this](const ViewInputEvent*) { return hostTakes; };
        seams.nudgePointer = [this] { ++nudges; };
        seams.input = &input;
        // `over` replaces the services for this one handler; the fixture's own stay as they are.
        const AppServices& use = over ? *over : services;
        Holder<IViewInputHandler> made;
        EXPECT_EQ(S_OK, deferring ? createDeferringScenePickHandler(made.put(), use, seams, doubleClick)
                                  : createScenePickHandler(made.put(), use, seams, doubleClick));
        return made;
    }
    void aimAt(ISceneGroup* group, const GUID& kind, std::uint32_t element)
    {
        // A null group stands for empty space.
        hit.node = group ? borrowInterface<ISceneNode>(group) : nullptr;
        hit.kind = kind;
        hit.element = element;
    }
    // A camera hit is made of a node, the camera cloud kind and the camera's id as the element.
    void aimAtCamera(std::uint32_t id) { aimAt(cameras.get(), kCameraCloudKind, id); }
    // The handler's test, then its press and release, as the router runs a
    // click; the priority of the test.
    std::uint32_t click(std::uint32_t modifiers, IViewInputHandler* h = nullptr)
    {
        // Without a handler argument the click goes to the fixture's own.
        h = h ? h : handler.get();
        const ViewInputEvent e = event(ViewInputKind::Click, kLeft | modifiers);
        std::uint32_t priority = 0;
        EXPECT_TRUE(SUCCEEDED(h->getPriority(&e, &priority)));
        // A priority of 0 means that the handler does not want the event, so it is not begun
        // either. Tests see that from the returned 0.
        if (priority != 0) {
            EXPECT_EQ(S_OK, h->begin(&e));
            (void)h->process(&e);
            EXPECT_EQ(S_OK, h->end(nullptr));
        }
        // Selection changes are posted, so they have to be pumped through before a test can read
        // them.
        pump();
        return priority;
    }
    // The current selection, or an empty holder if there is none; the result of Get is ignored
    // because having no selection is a normal answer here.
    Holder<IUnknown> selectionObject()
    {
        Holder<ISelectionHolder> holder;
        Holder<IUnknown> current;
        EXPECT_EQ(S_OK, services.selection->GetSelectionHolder(holder.put()));
        (void)holder->Get(current.put());
        return current;
    }
    // The selection's cameras as ids in a set, or none.
    Holder<ICameraSet> selectedCameras()
    {
        // Stays empty both when nothing is selected and when the selection has no cameras, so
        // callers check it before they use it.
        Holder<ICameraSet> set;
        Holder<IUnknown> current = selectionObject();
        IObjectSelection* selection = borrowInterface<IObjectSelection>(current.get());
        if (selection)
            (void)selection->QueryMember(ICameraSet::IID_, reinterpret_cast<void**>(set.put()));
        return set;
    }
    Holder<IUnknown> highlight()
    {
        Holder<IHighlightHolder> holder;
        Holder<IUnknown> current;
        EXPECT_EQ(S_OK, services.selection->GetHighlightHolder(holder.put()));
        (void)holder->Get(current.put());
        return current;
    }
    bool slotHoldsOnly(std::uint32_t slot, std::uint32_t id)
    {
        Holder<IUnknown> tool;
        (void)context->getEditorTool(slot, tool.put());
        ICameraSet* set = borrowInterface<ICameraSet>(tool.get());
        // The count matters as much as the id: a slot that holds 3 and 7 does not pass for 3, and
        // neither does an empty slot.
        return set && set->count() == 1 && set->containsId(id);
    }
    bool slotEmpty(std::uint32_t slot)
    {
        Holder<IUnknown> tool;
        (void)context->getEditorTool(slot, tool.put());
        return !tool;
    }
    // Sets a known selection without going through the handler, so the editor slots are not
    // touched. Tests rely on this when they expect slot 0 to be empty later.
    void selectCamera(std::uint32_t id)
    {
        Holder<ICameraSet> set;
        ASSERT_EQ(S_OK, createSingleIdSet(set.put(), id));
        ASSERT_EQ(S_OK, postSelectionFromObject(set.get()));
        pump();
    }

    AppServices services;
    FakeInputState input;
    ScenePickHit hit;
    // What the scripted pick returns. The hit is filled in even when this is a failure.
    HRESULT pickResult = S_OK;
    // Whether the handler is told that another handler is running.
    bool capture = false;
    // Whether the handler is told that the host deals with the event itself.
    bool hostTakes = false;
    int picks = 0;
    int nudges = 0;
    Holder<ISceneGroup> cameras;
    Holder<ISceneGroup> other;
    Holder<ISceneGroup> otherB;
    Holder<ISceneGroup> points;
    Holder<IViewInputHandler> handler;
};

TEST(ScenePickRulesTest, SlotAndCursorFromTheKeys)
{
    const struct {
        HeldKey key;
        // Digit1 gives -1 and not 0, which keeps it apart from no key at all. Both mean slot 0,
        // but with -1 the click leaves the selection as it was.
        std::int32_t slot;
    } digits[] = {{HeldKey::Digit1, -1}, {HeldKey::Digit2, 1}, {HeldKey::Digit3, 2}, {HeldKey::Digit4, 3}};
    EXPECT_EQ(0, scenePickEditorSlot(nullptr));
    for (const auto& d : digits) {
        // A new input for each key, so that exactly one digit is held.
        FakeInputState input;
        EXPECT_EQ(0, scenePickEditorSlot(&input));
        input.hold(d.key);
        EXPECT_EQ(d.slot, scenePickEditorSlot(&input));
    }

    // Alt never changes the index. Control alone gives 1, Shift alone 3 and both together 2, so
    // the index is not simply the sum of two flags.
    const struct {
        std::uint32_t modifiers;
        std::uint32_t index;
    } cursors[] = {{0, 0},
                   {kModifierAlt, 0},
                   {kModifierControl, 1},
                   {kModifierControl | kModifierShift, 2},
                   {kModifierShift, 3},
                   {kModifierShift | kModifierAlt, 3}};
    for (const auto& c : cursors)
        EXPECT_EQ(c.index, scenePickCursorIndex(c.modifiers)) << c.modifiers;
}

TEST_F(ScenePickHandlerTest, ACameraClickReplacesTheSelectionAndFillsEditorSlotZeroAsOneStep)
{
    // Gives the undo below something to return to; without it, a restored selection could not be
    // told from a cleared one.
    selectCamera(7);
    aimAtCamera(3);
    EXPECT_EQ(kScenePickArmedPriority, click(0));
    Holder<ICameraSet> selected = selectedCameras();
    ASSERT_TRUE(selected);
    EXPECT_EQ(1u, selected->count());
    EXPECT_TRUE(selected->containsId(3));
    EXPECT_TRUE(slotHoldsOnly(0, 3));

    // The selection and the slot went in as one history entry.
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    // One Undo has to take back both changes. Had they been two entries, either the slot would
    // still hold 3 or the selection would not be back at 7.
    ASSERT_EQ(S_OK, main->Undo());
    pump();
    EXPECT_TRUE(slotEmpty(0));
    selected = selectedCameras();
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->containsId(7));
    EXPECT_FALSE(selected->containsId(3));
}

TEST_F(ScenePickHandlerTest, DigitKeysChooseTheSlotAndOnlyOneKeepsTheSelection)
{
    const struct {
        HeldKey key;
        std::uint32_t slot;
        bool replaces;
    } cases[] = {{HeldKey::Digit1, 0, false},
                 {HeldKey::Digit2, 1, true},
                 {HeldKey::Digit3, 2, true},
                 {HeldKey::Digit4, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        // Selected anew in each round, because the clicks with Digit2 to Digit4 replace the
        // selection.
        selectCamera(7);
        input = FakeInputState();
        input.hold(c.key);
        // The ids run from 10 to 13, so each round has its own camera and none of them is the 7
        // selected before.
        aimAtCamera(10 + c.slot);
        click(0);
        EXPECT_TRUE(slotHoldsOnly(c.slot, 10 + c.slot));
        Holder<ICameraSet> selected = selectedCameras();
        ASSERT_TRUE(selected);
        // For Digit1 camera 7 stays and 10 is not selected; for Digit2 camera 7 is gone and 11 is
        // selected. The slot is filled in both cases.
        EXPECT_EQ(!c.replaces, selected->containsId(7));
        EXPECT_EQ(c.replaces, selected->containsId(10 + c.slot));
    }
}

TEST_F(ScenePickHandlerTest, ASecondClickEmptiesTheSlotOnlyWithADigitKeyHeld)
{
    const struct {
        HeldKey key;
        bool held;
        std::uint32_t slot;
        bool emptied;
    } cases[] = {
        {HeldKey::Digit1, false, 0, false}, {HeldKey::Digit1, true, 0, true}, {HeldKey::Digit3, true, 2, true}};
    std::uint32_t camera = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(camera);
        input = FakeInputState();
        input.hold(c.key, c.held);
        // The rounds use cameras 6, 7 and 8. A new one each time makes the first click a fill and
        // never a repeat: in the second round slot 0 still holds 6, so the click on 7 replaces it
        // and only the next click empties it.
        aimAtCamera(++camera);
        click(0);
        EXPECT_TRUE(slotHoldsOnly(c.slot, camera));
        click(0);
        EXPECT_EQ(c.emptied, slotEmpty(c.slot));
        EXPECT_EQ(!c.emptied, slotHoldsOnly(c.slot, camera));
    }
}

TEST_F(ScenePickHandlerTest, ModifiedCameraClicksCombineAndLeaveTheSlotsAlone)
{
    selectCamera(7);
    aimAtCamera(3);
    // Ctrl adds to the selection: 7 becomes 7 and 3.
    click(kCtrl);
    Holder<ICameraSet> selected = selectedCameras();
    ASSERT_TRUE(selected);
    EXPECT_EQ(2u, selected->count());
    // Ctrl+Shift toggles: 7 leaves, 3 stays.
    aimAtCamera(7);
    click(kCtrl | kShift);
    selected = selectedCameras();
    ASSERT_TRUE(selected);
    EXPECT_FALSE(selected->containsId(7));
    EXPECT_TRUE(selected->containsId(3));
    // Neither click filled slot 0, although a click on a camera without modifiers would have.
    EXPECT_TRUE(slotEmpty(0));
}

TEST_F(ScenePickHandlerTest, EmptySpaceClearsOnlyWithoutModifiers)
{
    selectCamera(7);
    aimAt(nullptr, GUID{}, 0);
    for (const std::uint32_t keys : {kShift, kCtrl, kShift | kCtrl}) {
        // The handler still claims a modified click on nothing. It takes the click and leaves the
        // selection alone, so the click does not fall to another handler.
        EXPECT_EQ(kScenePickArmedPriority, click(keys));
        ASSERT_TRUE(selectedCameras());
    }
    click(0);
    EXPECT_FALSE(selectedCameras());
}

TEST_F(ScenePickHandlerTest, ControlPointClickSelectsThePoint)
{
    // The kind is left empty here, and the element carries the id of the point.
    aimAt(points.get(), GUID{}, 12);
    EXPECT_EQ(kScenePickArmedPriority, click(0));
    Holder<IUnknown> current = selectionObject();
    IObjectSelection* selection = borrowInterface<IObjectSelection>(current.get());
    ASSERT_TRUE(selection);
    Holder<IControlPointSet> set;
    // Control points are a member of the selection of their own, apart from the camera set that
    // selectedCameras reads.
    ASSERT_EQ(S_OK, selection->QueryMember(IControlPointSet::IID_, reinterpret_cast<void**>(set.put())));
    EXPECT_TRUE(set->containsId(12));
}

TEST_F(ScenePickHandlerTest, CtrlPressArmsADragThatKeepsOnlyCtrlLeftMoves)
{
    selectCamera(7);
    aimAtCamera(3);
    // A press, not a click: Ctrl with a press gets a drag ready, while Ctrl with a click adds to
    // the selection.
    const ViewInputEvent press = event(ViewInputKind::Press, kLeft | kCtrl);
    std::uint32_t priority = 0;
    ASSERT_EQ(S_OK, handler->getPriority(&press, &priority));
    EXPECT_EQ(kScenePickArmedPriority, priority);
    // The drag protocol is not there yet: the press still succeeds.
    EXPECT_EQ(S_OK, handler->begin(&press));
    const struct {
        std::uint32_t modifiers;
        std::uint32_t priority;
    } moves[] = {{kLeft | kCtrl, kScenePickArmedPriority}, {kLeft, 0}, {kLeft | kCtrl | kShift, 0}};
    for (const auto& m : moves) {
        const ViewInputEvent move = event(ViewInputKind::Move, m.modifiers);
        // Once the press has begun, moves are answered with S_FALSE. Only the exact pair of left
        // button and Ctrl keeps the priority; letting go of Ctrl or adding Shift drops it to 0.
        EXPECT_EQ(S_FALSE, handler->getPriority(&move, &priority));
        EXPECT_EQ(m.priority, priority);
    }
    EXPECT_EQ(S_OK, handler->end(nullptr));
    pump();
    Holder<ICameraSet> selected = selectedCameras();
    ASSERT_TRUE(selected);
    // The press alone must not select: camera 7 is still there and 3 was not added.
    EXPECT_TRUE(selected->containsId(7));
    EXPECT_FALSE(selected->containsId(3));
    EXPECT_EQ(E_NOTIMPL, beginImageDrag(nullptr, 3));
    EXPECT_EQ(E_NOTIMPL, beginControlPointDrag(nullptr, 3));
}

TEST_F(ScenePickHandlerTest, HoverLightsThePickedCameraAndMovesTheNodeFlag)
{
    const ViewInputEvent move = event(ViewInputKind::Move, 0);
    // Starts at 1, so that the 0 expected below must have been written by the call.
    std::uint32_t priority = 1;
    ISceneNode* model = borrowInterface<ISceneNode>(other.get());
    ISceneNode* mesh = borrowInterface<ISceneNode>(otherB.get());
    aimAt(other.get(), GUID{}, 0);
    // Hovering is a side effect of asking for the priority. A move without buttons gets 0, so the
    // handler is never begun for it and has no other chance to update the flag and the highlight.
    ASSERT_EQ(S_OK, handler->getPriority(&move, &priority));
    EXPECT_EQ(0u, priority);
    EXPECT_TRUE(model->getDisplayFlags() & NodeDisplayFlags::Hovered);
    aimAt(otherB.get(), GUID{}, 0);
    ASSERT_EQ(S_OK, handler->getPriority(&move, &priority));
    // At most one node is lit: the flag has to leave the old node when it goes to the new one.
    EXPECT_FALSE(model->getDisplayFlags() & NodeDisplayFlags::Hovered);
    EXPECT_TRUE(mesh->getDisplayFlags() & NodeDisplayFlags::Hovered);

    aimAtCamera(5);
    ASSERT_EQ(S_OK, handler->getPriority(&move, &priority));
    // A camera is shown through the highlight holder, so the node flag is taken away and not moved
    // to the cameras group.
    EXPECT_FALSE(mesh->getDisplayFlags() & NodeDisplayFlags::Hovered);
    Holder<IUnknown> lit = highlight();
    ICameraSet* set = borrowInterface<ICameraSet>(lit.get());
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->containsId(5));
    // The same camera again keeps the same highlight object.
    ASSERT_EQ(S_OK, handler->getPriority(&move, &priority));
    // Comparing addresses is sound because `lit` keeps the first object alive, so a new object
    // cannot get the same address.
    EXPECT_EQ(lit.get(), highlight().get());

    // While another handler runs, a new camera under the pointer only
    // clears the highlight.
    capture = true;
    aimAtCamera(6);
    ASSERT_EQ(S_OK, handler->getPriority(&move, &priority));
    EXPECT_FALSE(highlight());
}

TEST_F(ScenePickHandlerTest, PrioritiesOfExclusiveHostsFailuresAndTheDeferringVariant)
{
    aimAtCamera(3);
    const ViewInputEvent plain = event(ViewInputKind::Click, kLeft);
    std::uint32_t priority = 0;
    Holder<IViewInputHandler> deferring = make(true);
    ASSERT_EQ(S_OK, deferring->getPriority(&plain, &priority));
    // One above the plain handler, so the deferring variant wins if both want the same click.
    EXPECT_EQ(kScenePickArmedPriority + 1, priority);
    const ViewInputEvent move = event(ViewInputKind::Move, 0);
    ASSERT_EQ(S_OK, deferring->getPriority(&move, &priority));
    EXPECT_EQ(0u, priority);
    // What the host handles itself the deferring variant does not even
    // pick; the plain handler does not ask the host.
    hostTakes = true;
    const int picked = picks;
    ASSERT_EQ(S_OK, deferring->getPriority(&plain, &priority));
    EXPECT_EQ(0u, priority);
    // An unchanged count proves that the host was asked before the pick.
    EXPECT_EQ(picked, picks);
    ASSERT_EQ(S_OK, handler->getPriority(&plain, &priority));
    EXPECT_EQ(kScenePickArmedPriority, priority);
    hostTakes = false;

    // Of the three states used here only 1 lets the handler work; 0 and 2 both make it stand back.
    for (const std::uint32_t state : {0u, 2u}) {
        Holder<IExclusiveModeState> host;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        ASSERT_EQ(S_OK, (createObject<IExclusiveModeState, ModeHost>(host.put(), state)));
        ViewInputEvent e = plain;
        e.host = host.get();
        // A leftover value, to show that the refusal writes 0 and does not just leave the priority
        // alone.
        priority = 7;
        ASSERT_EQ(S_OK, handler->getPriority(&e, &priority));
        EXPECT_EQ(0u, priority);
    }
    Holder<IExclusiveModeState> normal;
    ASSERT_EQ(S_OK, (createObject<IExclusiveModeState, ModeHost>(normal.put(), 1u)));
    ViewInputEvent e = plain;
    e.host = normal.get();
    ASSERT_EQ(S_OK, handler->getPriority(&e, &priority));
    EXPECT_EQ(kScenePickArmedPriority, priority);

    // A failed pick is passed on to the caller, and the priority is set to 0 so that the armed
    // value from the call before cannot linger.
    pickResult = E_FAIL;
    EXPECT_EQ(E_FAIL, handler->getPriority(&plain, &priority));
    EXPECT_EQ(0u, priority);
}

TEST_F(ScenePickHandlerTest, TheSetObjectGroupIsClosedOnEveryPath)
{
    // Without the views the slot cannot change: that step fails after the
    // group was opened.
    AppServices withoutViews(context);
    // Only this copy loses its views; the fixture's services, and so `handler`, keep theirs.
    withoutViews.views.reset();
    Holder<IViewInputHandler> blind = make(false, &withoutViews);
    const struct {
        const char* path;
        IViewInputHandler* handler;
        std::uint32_t keys;
        bool digitOne;
    } cases[] = {{"replace and fill the slot", handler.get(), 0, false},
                 {"combine", handler.get(), kCtrl, false},
                 {"fill the slot only", handler.get(), 0, true},
                 {"failed slot change", blind.get(), 0, false}};
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    std::uint32_t camera = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        input = FakeInputState();
        input.hold(HeldKey::Digit1, c.digitOne);
        // A new camera for each path, from 21 on, so no click repeats the one before it.
        aimAtCamera(++camera);
        EXPECT_EQ(kScenePickArmedPriority, click(c.keys, c.handler));
        // EndGroup is used as a probe: with no group open it refuses with E_INVALIDARG. A group
        // the click had left open would be closed here instead, and the call would not fail this
        // way.
        EXPECT_EQ(E_INVALIDARG, main->EndGroup());
        // With Digit1 the click fills the slot only, so the camera is not expected in the
        // selection. On the path with the failed slot change it is: the selection goes through
        // even though the slot does not.
        if (!c.digitOne) {
            Holder<ICameraSet> selected = selectedCameras();
            ASSERT_TRUE(selected);
            EXPECT_TRUE(selected->containsId(camera));
        }
    }
}

TEST_F(ScenePickHandlerTest, TheCursorFollowsCtrlAndShiftAndAChangeNudgesThePointer)
{
    IViewCursorProvider* provider = borrowInterface<IViewCursorProvider>(handler.get());
    ASSERT_TRUE(provider);
    // The cursors are 367 plus the index from scenePickCursorIndex, so Ctrl with Shift gives 367 +
    // 2 = 369. `nudges` is a running total that grows only when the cursor changes: holding Ctrl
    // for a second step adds nothing, and neither does adding Alt to Shift.
    const struct {
        std::uint32_t held;
        std::uint32_t cursor;
        int nudges;
    } steps[] = {{0, 367, 0},
                 {kModifierControl, 368, 1},
                 {kModifierControl, 368, 1},
                 {kModifierControl | kModifierShift, 369, 2},
                 {kModifierShift, 370, 3},
                 {kModifierShift | kModifierAlt, 370, 3},
                 {0, 367, 4}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.held);
        input.heldModifiers = step.held;
        // The key event stays at its defaults, because the modifiers are read from the input state
        // and not from the event.
        ViewKeyEvent key;
        ASSERT_EQ(S_OK, provider->onKey(&key));
        EXPECT_EQ(step.nudges, nudges);
        std::uint32_t cursor = 0;
        std::uint32_t priority = 0;
        ASSERT_EQ(S_OK, provider->getCursor(nullptr, &cursor, &priority));
        EXPECT_EQ(step.cursor, cursor);
        EXPECT_EQ(kScenePickCursorPriority, priority);
    }
}

TEST_F(ScenePickHandlerTest, DoubleClicksGoToTheGivenHandlerAndARefusedOneLeavesClicksWorking)
{
    Holder<DoubleClickHandler> pivot(new DoubleClickHandler);
    Holder<IViewInputHandler> h = make(false, nullptr, pivot.get());
    const ViewInputEvent twice = event(ViewInputKind::DoubleClick, kLeft);
    // The accepted double click comes first and the refused one second, so the clicks further down
    // run right after a refusal.
    for (const HRESULT result : {S_OK, E_FAIL}) {
        pivot->beginResult = result;
        std::uint32_t priority = 0;
        ASSERT_EQ(S_OK, h->getPriority(&twice, &priority));
        EXPECT_EQ(5u, priority);
        // The given handler's own result comes back unchanged, failure included.
        EXPECT_EQ(result, h->begin(&twice));
        // The router ends only a begun run.
        if (SUCCEEDED(result)) {
            (void)h->process(&twice);
            EXPECT_EQ(S_OK, h->end(nullptr));
        }
    }
    // Only the accepted run was ended, so the count is 1 after two double clicks.
    EXPECT_EQ(1, pivot->ends);

    // Two clicks in a row, so that a state left over from the refused double click would show in
    // the first and one left by a click in the second.
    for (const std::uint32_t camera : {4u, 5u}) {
        aimAtCamera(camera);
        EXPECT_EQ(kScenePickArmedPriority, click(0, h.get()));
        Holder<ICameraSet> selected = selectedCameras();
        ASSERT_TRUE(selected);
        EXPECT_TRUE(selected->containsId(camera));
    }
    // Still 1: ending a plain click does not reach the double-click handler.
    EXPECT_EQ(1, pivot->ends);
}

// Time that moves only when a test adds to it, so the click waits do not depend on how fast the
// test runs.
std::uint32_t g_tick = 1000;
std::uint32_t steppedTick() { return g_tick; }

// Puts the previous tick function back in its destructor, so it is restored even when an ASSERT
// leaves the test early.
struct SteppedClock {
    SteppedClock() : previous(setTickFunction(&steppedTick)) {}
    ~SteppedClock() { setTickFunction(previous); }
    TickFunction previous;
};

TEST_F(ScenePickHandlerTest, ClicksReachTheHandlerThroughARouterAndTheNavigationSet)
{
    // Installed before the router is made, so that the router never sees a time from the real
    // clock.
    SteppedClock clock;
    Holder<IViewInputRouter> router;
    ASSERT_EQ(S_OK, createViewInputRouter(router.put()));
    Holder<IViewHost> host;
    ASSERT_EQ(S_OK, createViewHost(host.put(), nullptr, nullptr));
    Holder<IHandlerSet> set;
    ASSERT_EQ(S_OK, createNavigationHandlerSet(set.put(), &input));
    // The left button also pans: a click must still be the pick's.
    Holder<IViewInputHandler> pan;
    ASSERT_EQ(S_OK, createPanHandler(pan.put(), kLeft, kLeft | kCtrl));
    ASSERT_EQ(S_OK, set->addHandler(pan.get()));
    ASSERT_EQ(S_OK, set->addHandler(handler.get()));
    ASSERT_EQ(S_OK, router->addHandlerSet(set.get()));
    // A press and release in place, then the double-click wait runs out.
    auto clickAt = [&](std::uint32_t keys) {
        EXPECT_TRUE(SUCCEEDED(router->onMouse(host.get(), kLeft | keys, 50, 60)));
        // The release carries the modifier keys but no button.
        EXPECT_TRUE(SUCCEEDED(router->onMouse(host.get(), keys, 50, 60)));
        // Twice the click time is well past the wait for a second click, so the next tick settles
        // this one as a single click.
        g_tick += 2 * kClickMilliseconds;
        EXPECT_TRUE(SUCCEEDED(router->onTick()));
        // The run must be over before the next click, or a handler that was still active would
        // receive it.
        EXPECT_EQ(nullptr, router->getActiveHandler());
        pump();
    };

    selectCamera(7);
    aimAtCamera(3);
    clickAt(0);
    Holder<ICameraSet> selected = selectedCameras();
    ASSERT_TRUE(selected);
    EXPECT_EQ(1u, selected->count());
    EXPECT_TRUE(selected->containsId(3));
    EXPECT_TRUE(slotHoldsOnly(0, 3));

    aimAtCamera(8);
    clickAt(kCtrl);
    selected = selectedCameras();
    ASSERT_TRUE(selected);
    EXPECT_EQ(2u, selected->count());
    EXPECT_TRUE(selected->containsId(8));
    // The Ctrl click added 8 to the selection through the router too, but slot 0 keeps camera 3
    // from the plain click.
    EXPECT_TRUE(slotHoldsOnly(0, 3));
    // The set is taken off while the router, the set and the handler all still exist.
    EXPECT_TRUE(router->removeHandlerSet(set.get()));
}

} // namespace
} // namespace vm
