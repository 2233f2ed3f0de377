/*
 * Checks how the widget manager shares out view input among its active widgets and how it keeps
 * its lists of them. Most input tests script the distances, parts and priorities that two widgets
 * answer, call getPriority to run the hit test, and then read the hot widget, the cursor or the
 * call log. That hit test leaves state behind: the hot widget and part it chooses decide which
 * widget a handler run or a cursor query concerns, so it has to come first. Part -1 stands for a
 * widget's background, not a handle. The list tests cover slots, references, renderer resources
 * and the rollback of failed adds, and the last test follows one click through to an undoable
 * command.
 */
#include "applications/render/tools/widget_manager.h"

#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/tests/widget_manager_test_support.h"
#include "applications/render/tools/tool_switch_handler.h"
#include "applications/render/tools/view_input_router.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vm::testing {
namespace {

// Two widgets added directly (no command), A first.
struct TwoWidgets : ManagerFixture {
    TwoWidgets()
    {
        // The order counts: B is activated later, so it is asked first in hit tests and wins ties.
        EXPECT_EQ(S_OK, manager->addWidget(&a, 1));
        EXPECT_EQ(S_OK, manager->addWidget(&b, 1));
        log.clear();
    }
    ~TwoWidgets()
    {
        (void)manager->removeWidget(&a, nullptr);
        (void)manager->removeWidget(&b, nullptr);
    }

    std::uint32_t priorityOf(const ViewInputEvent& event)
    {
        // A start value that no test expects, so a call that leaves the result unwritten shows up.
        std::uint32_t p = 12345;
        EXPECT_EQ(S_OK, manager->getPriority(&event, &p));
        return p;
    }
    IWidget* hot(std::int32_t* part = nullptr) { return manager->getHotWidget(part); }
    bool logged(const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); }

    WidgetTestView view;
    ScriptedWidget a{u"A", &log};
    ScriptedWidget b{u"B", &log};
};

TEST(WidgetManagerTest, WithoutActiveWidgetsTakesNoEvent)
{
    ManagerFixture f;
    WidgetTestView view;
    const ViewInputEvent event = view.event();
    // Starts at 7 to show that the manager writes 0 itself when there is no widget to ask.
    std::uint32_t priority = 7;
    EXPECT_EQ(S_OK, f.manager->getPriority(&event, &priority));
    EXPECT_EQ(0u, priority);
    Holder<IViewInputHandler> handler;
    EXPECT_EQ(S_FALSE, f.manager->findHandler(&event, handler.put()));
    EXPECT_EQ(nullptr, handler.get());
}

TEST(WidgetManagerTest, RayPicksTheNearestWidgetAndTheLaterOneOnATie)
{
    struct Case {
        float a;
        float b;
        HRESULT bResult;
        const char* hot;
    };
    // Both widgets have a fitting handler on the part they report, so the distance and the result
    // code alone decide. In the fourth case B is nearer, 0.5 against 1.0, but its S_FALSE takes it
    // out of the running.
    const Case cases[] = {
        {2.0f, 2.0f, S_OK, "B"}, // a tie goes to the widget activated later
        {1.0f, 2.0f, S_OK, "A"}, // strictly nearer
        {3.0f, 2.0f, S_OK, "B"}, //
        {1.0f, 0.5f, S_FALSE, "A"}, // only S_OK answers count
        {kNoHitDistance, kNoHitDistance, S_OK, ""},
    };
    for (const Case& c : cases) {
        TwoWidgets f;
        f.a.rayDistance = c.a;
        f.a.rayPart = 2;
        f.b.rayDistance = c.b;
        f.b.rayPart = 4;
        f.b.rayResult = c.bResult;
        f.a.priorities = {{2, 3000}};
        f.b.priorities = {{4, 3000}};
        const std::uint32_t p = f.priorityOf(f.view.event(ViewInputModifier::Control));
        std::int32_t part = -7;
        IWidget* hot = f.hot(&part);
        const std::string name = hot ? (hot == &f.a ? "A" : "B") : "";
        EXPECT_EQ(c.hot, name) << c.a << " " << c.b;
        if (*c.hot) {
            EXPECT_EQ(RouterPriority::WidgetHit, p);
            EXPECT_EQ(hot == &f.a ? 2 : 4, part);
        } else {
            EXPECT_EQ(0u, p);
        }
        // Every widget saw the event's buttons before the ray, last first.
        EXPECT_EQ(std::vector<std::uint32_t>{ViewInputModifier::Control}, f.a.maskButtons);
        // B is asked first and A has to be strictly nearer to replace it: at 2.0 and 2.0 B stays,
        // at 1.0 against 2.0 A takes over.
        EXPECT_EQ("B ray", f.log.at(0));
    }
}

TEST(WidgetManagerTest, APartBelowTheKeepPriorityLetsTheBestBackgroundTakeOver)
{
    struct Case {
        std::uint32_t part; // A's hit part
        std::uint32_t aBackground; // A's own background
        std::uint32_t bBackground; // B's background (B is not hit)
        std::uint32_t expected;
        const char* hot;
        std::int32_t hotPart;
    };
    const Case cases[] = {
        // Buttons that fit the handler exactly: the hit claims the event.
        {3000, 0, 5000, RouterPriority::WidgetHit, "A", 1},
        // A partial fit answers 1000: the hit keeps only that priority ...
        {1000, 0, 0, 1000, "A", 1},
        // ... and a strictly greater background takes over, whichever
        // widget it belongs to ...
        {1000, 0, 2000, 2000, "B", -1},
        {1000, 1500, 0, 1500, "A", -1},
        // ... but an equal one does not.
        {1000, 0, 1000, 1000, "A", 1},
        // A hit part without a fitting handler leaves the event to the
        // backgrounds, or to nobody.
        {0, 0, 0, 0, "A", 1},
        {0, 0, 10, 10, "B", -1},
    };
    for (const Case& c : cases) {
        TwoWidgets f;
        f.a.rayDistance = 1.0f;
        f.a.rayPart = 1;
        // Priorities are looked up by part. A answers with one number for its hit part 1 and
        // another for its background -1; B is not hit, so its background is all it can offer.
        f.a.priorities = {{1, c.part}, {-1, c.aBackground}};
        f.b.priorities = {{-1, c.bBackground}};
        EXPECT_EQ(c.expected, f.priorityOf(f.view.event())) << c.part << " " << c.bBackground;
        std::int32_t part = 0;
        IWidget* hot = f.hot(&part);
        EXPECT_EQ(std::string(c.hot), hot == &f.a ? "A" : "B");
        // The part changes together with the widget: when a background wins, even A's own as in
        // the case of 1500, the hot part is -1 and no longer the part that was hit.
        EXPECT_EQ(c.hotPart, part);
    }
}

TEST(WidgetManagerTest, ABackgroundToolWithoutGeometryTakesEventsOfNoHit)
{
    TwoWidgets f;
    f.b.priorities = {{-1, 1000}};
    Holder<FakeHandler> handlerRef = Holder<FakeHandler>::adopt(new FakeHandler("background", &f.log));
    FakeHandler& handler = *handlerRef.get();
    f.b.handlers = {{-1, &handler}};
    // No ray or proximity answer is scripted, so B wins through its background alone. The handler
    // found below is the one B holds for part -1.
    EXPECT_EQ(1000u, f.priorityOf(f.view.event()));
    const ViewInputEvent event = f.view.event();
    Holder<IViewInputHandler> found;
    ASSERT_EQ(S_OK, f.manager->findHandler(&event, found.put()));
    EXPECT_EQ(&handler, found.get());
}

TEST(WidgetManagerTest, ProximityRunsOnlyWithoutARayCandidate)
{
    {
        TwoWidgets f;
        f.a.rayDistance = 1.0f;
        f.a.rayPart = 3;
        // B would answer a proximity test, so its missing log line shows that the test was skipped
        // and not that it failed.
        f.b.nearDistance = 2.0f;
        f.b.nearResult = S_OK;
        (void)f.priorityOf(f.view.event());
        EXPECT_FALSE(f.logged("B near")) << "a ray candidate rules proximity out";
        EXPECT_FALSE(f.logged("A near"));
        EXPECT_TRUE(f.logged("A light 3"));
        EXPECT_TRUE(f.logged("B light -1"));
    }
    {
        // Neither widget has a ray hit now, so both are asked for proximity. Part 0 is an ordinary
        // part; it must not be taken for no part.
        TwoWidgets f;
        f.a.nearDistance = 4.0f;
        f.a.nearPart = 0;
        f.b.nearDistance = 4.0f;
        f.b.nearPart = 2;
        f.a.priorities = {{0, 3000}};
        f.b.priorities = {{2, 3000}};
        EXPECT_EQ(3000u, f.priorityOf(f.view.event(0, 33, 44)));
        // Each widget loses its highlight before it is asked, last first.
        const CallLog expected = {"B ray", "A ray", "B light -1", "B near", "A light -1", "A near"};
        // The whole log is compared, because the order is the point: all rays come first, and then
        // each widget's highlight is cleared just before its own proximity test.
        EXPECT_EQ(expected, f.log);
        EXPECT_EQ(33.0f, f.a.lastNear[0]);
        EXPECT_EQ(44.0f, f.a.lastNear[1]);
        // Equal distances: the first asked (the later widget) stays.
        std::int32_t part = 0;
        EXPECT_EQ(&f.b, f.hot(&part));
        EXPECT_EQ(2, part);
        // 3.9 against 4.0 is strictly nearer, so A replaces B although it is asked second.
        f.a.nearDistance = 3.9f;
        (void)f.priorityOf(f.view.event());
        EXPECT_EQ(&f.a, f.hot(&part));
        EXPECT_EQ(0, part);
    }
}

TEST(WidgetManagerTest, TheTargetIsInvalidatedOnlyWhenAHighlightOrAGlowChanged)
{
    TwoWidgets f;
    (void)f.priorityOf(f.view.event());
    EXPECT_EQ(0, f.view.target.invalidations) << "highlights stayed at -1, nothing glowed";
    f.b.nearResult = S_OK;
    (void)f.priorityOf(f.view.event());
    EXPECT_EQ(1, f.view.target.invalidations) << "a glow changed";
    // The glow ends and A's highlight begins in the same pass, yet the target is invalidated once,
    // taking the count from 1 to 2.
    f.b.nearResult = S_FALSE;
    f.a.rayDistance = 1.0f;
    f.a.rayPart = 5;
    (void)f.priorityOf(f.view.event());
    EXPECT_EQ(2, f.view.target.invalidations) << "A's highlight changed";
    (void)f.priorityOf(f.view.event());
    // The same hit again changes nothing, since A is already highlighted at part 5. A still
    // pointer therefore causes no redraws.
    EXPECT_EQ(2, f.view.target.invalidations);
}

TEST(WidgetManagerTest, AnActiveWidgetAnsweringAtLeast1000KeepsTheInputWithoutRayTest)
{
    // The values lie on both sides of the limit: at 999 the hit test runs again and the nearer B
    // wins, at 1000 and 5000 A keeps the input and its own priority is returned.
    for (const std::uint32_t held : {999u, 1000u, 5000u}) {
        TwoWidgets f;
        f.a.rayDistance = 1.0f;
        f.a.rayPart = 2;
        f.a.priorities = {{2, held}};
        Holder<FakeHandler> handlerRef = Holder<FakeHandler>::adopt(new FakeHandler("drag", &f.log));
        FakeHandler& handler = *handlerRef.get();
        (void)f.priorityOf(f.view.event());
        // A null old handler marks the start of a run. A was made hot just before, so it becomes
        // the widget that owns the run.
        ASSERT_EQ(S_OK, f.manager->onHandlerChanged(nullptr, &handler, f.view.host.get()));
        // B now lies nearer on the ray.
        f.b.rayDistance = 0.5f;
        f.b.rayPart = 1;
        f.b.priorities = {{1, 3000}};
        f.log.clear();
        const std::uint32_t p = f.priorityOf(f.view.event());
        if (held >= 1000) {
            EXPECT_EQ(held, p);
            EXPECT_EQ(&f.a, f.hot());
            EXPECT_FALSE(f.logged("A ray") || f.logged("B ray")) << held;
            EXPECT_FALSE(f.logged("B light 1")) << "no other widget is highlighted";
        } else {
            EXPECT_EQ(RouterPriority::WidgetHit, p);
            EXPECT_EQ(&f.b, f.hot());
        }
        // A null new handler ends the run, so the manager is not left with a run in progress when
        // the handler goes away.
        ASSERT_EQ(S_OK, f.manager->onHandlerChanged(&handler, nullptr, f.view.host.get()));
    }
}

TEST(WidgetManagerTest, AHandlerRunHoldsCaptureAndTellsItsWidget)
{
    TwoWidgets f;
    f.a.rayDistance = 1.0f;
    f.a.rayPart = 2;
    f.a.priorities = {{2, 3000}};
    (void)f.priorityOf(f.view.event());
    Holder<FakeHandler> handlerRef = Holder<FakeHandler>::adopt(new FakeHandler("drag", &f.log));
    FakeHandler& handler = *handlerRef.get();
    handler.capture = true;
    f.log.clear();
    ASSERT_EQ(S_OK, f.manager->onHandlerChanged(nullptr, &handler, f.view.host.get()));
    // Capture is taken because the handler asks for it, and the manager gives it back when the run
    // ends.
    EXPECT_TRUE(f.view.window.held);
    EXPECT_TRUE(f.logged("A begin"));
    EXPECT_TRUE(f.logged("B light -1"));

    // Navigation elsewhere clears every highlight; the manager's own
    // handler does not.
    f.log.clear();
    ASSERT_EQ(S_OK, f.manager->onActiveChanged(f.manager.get(), &handler));
    EXPECT_TRUE(f.log.empty());
    // Any other handler set will do here: the manager compares the set it is told about with
    // itself.
    Holder<IHandlerSet> other;
    ASSERT_EQ(S_OK, createHandlerSet(other.put()));
    ASSERT_EQ(S_OK, f.manager->onActiveChanged(other.get(), &handler));
    EXPECT_EQ(-1, f.a.highlighted);

    ASSERT_EQ(S_OK, f.manager->onHandlerChanged(&handler, nullptr, f.view.host.get()));
    EXPECT_FALSE(f.view.window.held);
    EXPECT_TRUE(f.logged("A end"));
}

TEST(WidgetManagerTest, TheHotWidgetsCursorCountsAThousandMore)
{
    struct Case {
        std::uint32_t hot; // A, the hot widget
        std::uint32_t other; // B
        std::uint32_t cursor;
        std::uint32_t priority;
    };
    // The hot widget's 10 counts as 1010, so B's 1009 loses, 1010 ties and wins as the later
    // widget, and 1011 wins outright. A priority of 0 gets no bonus, otherwise the last case would
    // answer 1000.
    const Case cases[] = {
        {10, 1009, 1, 1010},
        {10, 1010, 2, 1010}, // a tie: the later widget
        {10, 1011, 2, 1011},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TwoWidgets f;
        f.a.rayDistance = 1.0f;
        f.a.priorities = {{0, 3000}};
        (void)f.priorityOf(f.view.event());
        ASSERT_EQ(&f.a, f.hot());
        f.a.cursor = 1;
        f.a.cursorPriority = c.hot;
        f.b.cursor = 2;
        f.b.cursorPriority = c.other;
        // Both results start at 9, so the case of zeros proves that they are written.
        std::uint32_t cursor = 9;
        std::uint32_t priority = 9;
        ASSERT_EQ(S_OK, f.manager->getCursor(f.view.host.get(), &cursor, &priority));
        EXPECT_EQ(c.cursor, cursor) << c.other;
        EXPECT_EQ(c.priority, priority);
    }
}

TEST(WidgetManagerTest, AKeyIsNeverConsumedAndMakesTheNextCursorHitTestAgain)
{
    TwoWidgets f;
    // A widget's failure must not stop the key: B is still told and the manager still answers
    // S_OK.
    f.a.keyResult = E_ABORT;
    f.a.cursor = 4;
    f.a.cursorPriority = 1;
    // The left button is held too, so that the check further down can show it is left out of the
    // hit test.
    f.host.heldKeys = ViewInputModifier::Control | ViewInputModifier::LeftButton;
    f.view.window.cursorX = 17;
    f.view.window.cursorY = 23;
    ViewKeyEvent key;
    key.host = f.view.host.get();
    key.virtualKey = 17;
    EXPECT_EQ(S_OK, f.manager->onKey(&key));
    EXPECT_TRUE(f.logged("A key") && f.logged("B key"));
    EXPECT_TRUE(f.host.cursors.empty()) << "nothing is captured: no cursor now";
    EXPECT_TRUE(f.a.maskButtons.empty());

    std::uint32_t cursor = 0;
    std::uint32_t priority = 0;
    ASSERT_EQ(S_OK, f.manager->getCursor(f.view.host.get(), &cursor, &priority));
    // The hit test ran at the pointer with only Shift and Control.
    EXPECT_EQ(std::vector<std::uint32_t>{ViewInputModifier::Control}, f.a.maskButtons);
    EXPECT_EQ(4u, cursor);
    // Once only: the flag is cleared.
    ASSERT_EQ(S_OK, f.manager->getCursor(f.view.host.get(), &cursor, &priority));
    // The count of mask calls stands for the count of hit tests. It stays at 1, so the second
    // query used the state already there.
    EXPECT_EQ(1u, f.a.maskButtons.size());
}

TEST(WidgetManagerTest, AKeyWhileCapturedSetsTheOfferedCursor)
{
    TwoWidgets f;
    f.a.rayDistance = 1.0f;
    f.a.priorities = {{0, 3000}};
    (void)f.priorityOf(f.view.event());
    Holder<FakeHandler> handlerRef = Holder<FakeHandler>::adopt(new FakeHandler("drag", nullptr));
    FakeHandler& handler = *handlerRef.get();
    handler.capture = true;
    // With the capture held, the cursor is not left for the next query: the key makes the manager
    // set it on the host at once.
    ASSERT_EQ(S_OK, f.manager->onHandlerChanged(nullptr, &handler, f.view.host.get()));
    f.a.cursor = 6;
    f.a.cursorPriority = 1;
    ViewKeyEvent key;
    key.host = f.view.host.get();
    EXPECT_EQ(S_OK, f.manager->onKey(&key));
    EXPECT_EQ(std::vector<std::uint32_t>{6}, f.host.cursors);
    ASSERT_EQ(S_OK, f.manager->onHandlerChanged(&handler, nullptr, f.view.host.get()));
}

TEST(WidgetManagerTest, AFailedAttachTakesTheEntryOutAgain)
{
    TwoWidgets f;
    ScriptedWidget broken(u"C", &f.log);
    broken.attachResult = E_UNEXPECTED;
    // The baseline for the check after the failed add: a reference kept by mistake would raise the
    // count.
    const std::uint32_t references = referencesOf(&broken);
    EXPECT_EQ(E_UNEXPECTED, f.manager->addWidget(&broken, 1));
    EXPECT_EQ("A1 B1", f.active());
    EXPECT_EQ(references, referencesOf(&broken));
    EXPECT_FALSE(f.manager->hasWidget(u"C"));
    // Removing a widget that is not active is an error, which also confirms that no entry was left
    // behind.
    EXPECT_EQ(E_FAIL, f.manager->removeWidget(&broken, nullptr));
    f.log.clear();
    (void)f.priorityOf(f.view.event());
    EXPECT_FALSE(f.logged("C ray")) << "a widget that is not attached is never hit-tested";
}

TEST(WidgetManagerTest, RemovalMovesTheLastEntryIntoTheGapAndAFailedDetachKeepsIt)
{
    ManagerFixture f;
    ScriptedWidget a(u"A", &f.log), b(u"B", &f.log), c(u"C", &f.log);
    // B gets level 0 and the others level 2, so the slots read A2 B0 C2. Removing A moves C into
    // the first slot and gives C2 B0.
    for (ScriptedWidget* w : {&a, &b, &c})
        ASSERT_EQ(S_OK, f.manager->addWidget(w, w == &b ? 0 : 2));
    // One object can have different IUnknown addresses through different interfaces, so the cast
    // names the path whose address the widget was given.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IInputHandlerSet*>(f.manager.get())), a.attachedTo);
    std::uint32_t level = 9;
    ASSERT_EQ(S_OK, f.manager->removeWidget(&a, &level));
    EXPECT_EQ(2u, level);
    EXPECT_EQ("C2 B0", f.active());
    // The entry has to stay while the widget refuses to detach; otherwise the widget would still
    // be attached to a manager that no longer lists it.
    c.detachResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, f.manager->removeWidget(&c, nullptr));
    EXPECT_EQ("C2 B0", f.active());
    c.detachResult = S_OK;
    ASSERT_EQ(S_OK, f.manager->removeWidget(&c, nullptr));
    ASSERT_EQ(S_OK, f.manager->removeWidget(&b, nullptr));
    EXPECT_EQ(0, a.attached + b.attached + c.attached);
}

TEST(WidgetManagerTest, TheGeometryIsRegisteredWithTheRendererWhileActive)
{
    ManagerFixture f;
    ScriptedWidget plain(u"plain", nullptr);
    ScriptedWidget drawn(u"drawn", nullptr);
    FakeOverlayGeometry geometry;
    drawn.geometry.retain(&geometry);
    ASSERT_EQ(S_OK, f.manager->addWidget(&plain, 1));
    ASSERT_EQ(S_OK, f.manager->addWidget(&drawn, 1));
    // The renderer records untyped pointers, so the comparison needs the exact base address, that
    // of IRenderable.
    void* node = static_cast<IRenderable*>(&geometry);
    EXPECT_EQ(std::vector<void*>{node}, f.renderer.created);
    ASSERT_EQ(S_OK, f.manager->removeWidget(&plain, nullptr));
    EXPECT_TRUE(f.renderer.released.empty());
    ASSERT_EQ(S_OK, f.manager->removeWidget(&drawn, nullptr));
    EXPECT_EQ(std::vector<void*>{node}, f.renderer.released);

    // A refused resource undoes the whole add.
    f.renderer.createResult = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, f.manager->addWidget(&drawn, 1));
    EXPECT_EQ("", f.active());
    EXPECT_EQ(0, drawn.attached);
    // The geometry was declared after the widget and is destroyed first, so the widget has to drop
    // its reference before that.
    drawn.geometry.reset();
}

TEST(WidgetManagerTest, ListsGrowPastAPage)
{
    ManagerFixture f;
    std::vector<Holder<ScriptedWidget>> widgets;
    // Each level equals the index, so the level read back later tells which widget sits in a slot.
    for (int i = 0; i < 300; ++i) {
        widgets.push_back(Holder<ScriptedWidget>::adopt(new ScriptedWidget(u"w", nullptr)));
        ASSERT_EQ(S_OK, f.manager->addWidget(widgets.back().get(), static_cast<std::uint32_t>(i)));
        ASSERT_EQ(S_OK, f.manager->registerWidget(widgets.back().get()));
    }
    EXPECT_EQ(300u, f.manager->getActiveWidgetCount());
    Holder<IWidget> at;
    std::uint32_t level = 0;
    ASSERT_EQ(S_OK, f.manager->getActiveWidgetAt(299, at.put(), &level));
    EXPECT_EQ(299u, level);
    EXPECT_EQ(E_INVALIDARG, f.manager->getActiveWidgetAt(300, at.put(), &level));
    ASSERT_EQ(S_OK, f.manager->removeWidget(widgets[0].get(), nullptr));
    ASSERT_EQ(S_OK, f.manager->getActiveWidgetAt(0, at.put(), &level));
    // The last entry, level 299, has moved into slot 0; the gap is filled across the whole list,
    // however long it is.
    EXPECT_EQ(299u, level);
    for (int i = 1; i < 300; ++i)
        ASSERT_EQ(S_OK, f.manager->removeWidget(widgets[i].get(), nullptr));
    // The active list and the registered list are separate: the widget was deactivated above but
    // is still registered. A second unregister finds nothing and fails.
    ASSERT_EQ(S_OK, f.manager->unregisterWidget(widgets[5].get()));
    EXPECT_EQ(E_FAIL, f.manager->unregisterWidget(widgets[5].get()));
}

TEST(WidgetManagerTest, NamesAndTargetsOfTheActiveWidgets)
{
    ManagerFixture f;
    ScriptedWidget first(u"Pivot", nullptr), second(u"Pivot", nullptr), other(u"Box", nullptr);
    ScriptedWidget member(u"member", nullptr), stranger(u"stranger", nullptr);
    Holder<IObjectSelection> target;
    IUnknown* members[] = {static_cast<IWidget*>(&member)};
    ASSERT_EQ(S_OK, createObjectSelection(target.put(), 1, members));
    other.setTarget(target.get());
    for (ScriptedWidget* w : {&first, &second, &other})
        ASSERT_EQ(S_OK, f.manager->addWidget(w, 0));

    Holder<IWidget> found;
    ASSERT_EQ(S_OK, f.manager->findWidget(u"Pivot", found.put()));
    // Of two active widgets with the same name, the one added first is found. Activation by name,
    // in contrast, takes the one registered last.
    EXPECT_EQ(&first, found.get());
    EXPECT_EQ(E_FAIL, f.manager->findWidget(u"pivot", found.put())) << "names compare exactly";
    EXPECT_EQ(E_POINTER, f.manager->findWidget(u"Pivot", nullptr));
    EXPECT_TRUE(f.manager->hasWidget(u"Box"));
    // A prefix of a name is no match.
    EXPECT_FALSE(f.manager->hasWidget(u"Bo"));
    EXPECT_TRUE(f.manager->isTargetOfActiveWidget(static_cast<IWidget*>(&member)));
    EXPECT_FALSE(f.manager->isTargetOfActiveWidget(static_cast<IWidget*>(&stranger)));
    for (ScriptedWidget* w : {&first, &second, &other})
        ASSERT_EQ(S_OK, f.manager->removeWidget(w, nullptr));
    // The target holds a member that is destroyed before the widget other, so the reference is
    // dropped while the member still exists.
    other.target.reset();
}

TEST(WidgetManagerTest, TheFactoryRefusesANullHolderAndListensToTheSelection)
{
    Holder<IWidgetManager> manager;
    EXPECT_EQ(E_INVALIDARG, createWidgetManager(manager.put(), nullptr, nullptr));
    // Both pointers are null here, and E_POINTER shows that the out pointer is checked first.
    EXPECT_EQ(E_POINTER, createWidgetManager(nullptr, nullptr, nullptr));
    ManagerFixture f;
    // The holder keeps the manager alive.
    EXPECT_EQ(2u, referencesOf(f.manager.get()));
    EXPECT_EQ(f.manager.get(), borrowInterface<IInputHandlerSet>(f.manager.get()));
    EXPECT_NE(nullptr, borrowInterface<ISelectionListener>(f.manager.get()));
}

// The whole run of a right click outside every handle, with the program's
// own tool and tool-switch handler: the click goes to the tool's
// background and leaves level 1, undoably.
TEST(WidgetManagerTest, ARightClickOnAToolsBackgroundLeavesItsLevel)
{
    ManagerFixture f;
    Holder<IWidget> tool;
    ASSERT_EQ(S_OK, createInteractionToolNamed(tool.put(), u"Lasso", nullptr));
    Holder<IViewInputHandler> leave;
    ASSERT_EQ(S_OK, createCursorHandler(leave.put()));
    // The handler sits on the background part, so it is reached by clicks that hit no handle.
    ASSERT_EQ(S_OK, tool->addHandler(kBackgroundPart, 0, leave.get()));
    ASSERT_EQ(S_OK, f.manager->activateWidget(tool.get(), 1));
    f.run();
    ASSERT_EQ("Lasso1", f.active());

    WidgetTestView view(f.manager.get());
    const ViewInputEvent left = view.event(ViewInputModifier::LeftButton, 10, 10, ViewInputKind::Click);
    std::uint32_t priority = 0;
    ASSERT_EQ(S_OK, f.manager->getPriority(&left, &priority));
    // The background handler does not fit the left button, so the manager leaves this click to
    // others.
    EXPECT_EQ(0u, priority);

    const ViewInputEvent right = view.event(ViewInputModifier::RightButton, 10, 10, ViewInputKind::Click);
    ASSERT_EQ(S_OK, f.manager->getPriority(&right, &priority));
    EXPECT_EQ(RouterPriority::KeepActive, priority);
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(S_OK, f.manager->findHandler(&right, handler.put()));
    ASSERT_EQ(leave.get(), handler.get());
    // The order of a real run: the manager hears of the handler first, then the handler begins,
    // processes and ends, and then the manager hears that it is gone.
    ASSERT_EQ(S_OK, f.manager->onHandlerChanged(nullptr, handler.get(), view.host.get()));
    ASSERT_EQ(S_OK, handler->begin(&right));
    (void)handler->process(&right);
    ASSERT_EQ(S_OK, handler->end(view.host.get()));
    ASSERT_EQ(S_OK, f.manager->onHandlerChanged(handler.get(), nullptr, view.host.get()));
    // Ending the handler only queues the command that leaves the level; the tool goes when the
    // queue runs.
    f.run();
    EXPECT_EQ("", f.active());
    ASSERT_EQ(S_OK, f.host.queue->Undo());
    EXPECT_EQ("Lasso1", f.active());
    // The undo has made the tool active again, so it is taken out by hand before the history and
    // the fixture go.
    ASSERT_EQ(S_OK, f.manager->removeWidget(tool.get(), nullptr));
    f.host.queue->ClearHistory();
    f.run();
}

} // namespace
} // namespace vm::testing
