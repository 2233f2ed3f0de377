/*
 * Drives a view input router with scripted mouse, wheel, key and tick calls and compares what fake
 * handlers record with what is expected. An event goes from the router to one of the handler sets
 * added to it and on to that set's handler, which writes its calls to the shared log_ and its
 * events to a list of its own. Time stands still unless a test moves g_now, so the time limits can
 * be met to the millisecond. The fixture installs this clock before it makes the router and puts
 * the previous one back at the end.
 */
#include "applications/core/base/memory.h"
#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/tests/input_test_support.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/view_input_router.h"
#include "platform/tick.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace vm {
namespace {

using testing::CallLog;
using testing::FakeHandler;

// Recorded events end in the button mask: L reads as 1, R as 2 and both together as 3.
constexpr std::uint32_t L = ViewInputModifier::LeftButton;
constexpr std::uint32_t R = ViewInputModifier::RightButton;

std::uint32_t g_now = 0;
std::uint32_t steppedTick() { return g_now; }

// A router with its clock in the test's hands, a view host and handler
// sets of fake handlers.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock starts 256 below the wrap. In the gesture table the first case uses 251 and
        // the second adds 100, so its second press comes at tick 95; the unsigned difference to
        // 0xFFFFFFFB is still 100.
        g_now = 0xFFFFFF00u; // near the wrap, which ages must survive
        previousTick_ = setTickFunction(&steppedTick);
        ASSERT_EQ(S_OK, createViewInputRouter(router_.put()));
        ASSERT_EQ(S_OK, createViewHost(view_.put(), nullptr, nullptr));
        ASSERT_EQ(S_OK, createViewHost(otherView_.put(), nullptr, nullptr));
    }
    void TearDown() override
    {
        // Removing a set the router no longer has just returns false, so a test may remove sets
        // itself and leave them in sets_.
        for (auto& set : sets_)
            router_->removeHandlerSet(set.get());
        setTickFunction(previousTick_);
    }

    // A set holding one fake handler, added to the router.
    FakeHandler* addSet(const char* name, std::uint32_t priority, bool first = false)
    {
        Holder<IHandlerSet> set;
        EXPECT_EQ(S_OK, createHandlerSet(set.put()));
        handlers_.push_back(Holder<FakeHandler>::adopt(new FakeHandler(name, &log_, priority)));
        EXPECT_EQ(S_OK, set->addHandler(handlers_.back().get()));
        EXPECT_EQ(S_OK, first ? router_->addHandlerSetFirst(set.get()) : router_->addHandlerSet(set.get()));
        sets_.push_back(set);
        // The pointer is borrowed: handlers_ owns the object. When the vector grows only the
        // Holders move, so earlier pointers stay valid until handlers_ is cleared.
        return handlers_.back().get();
    }

    // Sends the message for view_ unless another view is given, and hands back the router's own
    // result, so that tests can tell S_FALSE from S_OK.
    HRESULT mouse(std::uint32_t buttons, std::int32_t x, std::int32_t y, IUnknown* view = nullptr)
    {
        return router_->onMouse(view ? view : view_.get(), buttons, x, y);
    }

    // Declared first and so destroyed last: the handlers keep its address, and it must outlive
    // them.
    CallLog log_;
    TickFunction previousTick_ = nullptr;
    Holder<IViewInputRouter> router_;
    Holder<IViewHost> view_;
    Holder<IViewHost> otherView_;
    std::vector<Holder<IHandlerSet>> sets_;
    std::vector<Holder<FakeHandler>> handlers_;
};

// One step of a gesture: a mouse message, a wheel step, time passing
// followed by the pump's tick, or time passing before the next message.
struct Step {
    enum Kind { Mouse, Wheel, Wait, Later } kind;
    std::uint32_t buttons = 0;
    // For Wait and Later this holds the milliseconds to pass and not a position.
    std::int32_t x = 0;
    std::int32_t y = 0;
};
Step at(std::uint32_t buttons, std::int32_t x, std::int32_t y) { return {Step::Mouse, buttons, x, y}; }
Step wheel(std::uint32_t buttons, std::int32_t x, std::int32_t y) { return {Step::Wheel, buttons, x, y}; }
Step wait(std::int32_t ms) { return {Step::Wait, 0, ms, 0}; }
Step later(std::int32_t ms) { return {Step::Later, 0, ms, 0}; }

struct GestureCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> events;
};

// Each case plays its steps to a new handler and compares the whole list of events, so an extra
// event fails as surely as a lost one. A press is held back until later input or time shows
// whether it is a click, a double click or a drag.
TEST_F(RouterTest, GesturesBecomeTheirEvents)
{
    // The cases sit on the edges of the limits. From a press at 10,10 a move to 13,7 is 3 away on
    // both axes and stays pending, while 14,10 is 4 away and starts the drag. Four small moves are
    // swallowed and the fifth is delivered after the press. A second press at 12,13 makes a double
    // click, one at 20,10 does not. Clicks and presses carry the position of the first press, and
    // the move after them carries the current one.
    const GestureCase cases[] = {
        {"click, delivered by the tick after the release",
         {at(L, 10, 10), wait(50), at(0, 11, 10), wait(200), wait(1)},
         {"click 10,10 1", "move 11,10 0"}},
        {"double click near the first press",
         {at(L, 10, 10), at(0, 10, 10), wait(100), at(L, 12, 13), at(0, 12, 13)},
         {"double 10,10 1", "move 12,13 0"}},
        {"second press too far: click, then press",
         {at(L, 10, 10), at(0, 10, 10), at(L, 20, 10)},
         {"click 10,10 1", "press 20,10 1"}},
        {"second press too late: click, then press",
         {at(L, 10, 10), at(0, 10, 10), later(201), at(L, 10, 10)},
         {"click 10,10 1", "press 10,10 1"}},
        {"leaving the square starts the drag at the press",
         {at(L, 10, 10), at(L, 13, 7), at(L, 14, 10), at(0, 30, 10)},
         {"press 10,10 1", "move 14,10 1", "move 30,10 0"}},
        {"the fifth small move starts the drag",
         {at(L, 10, 10), at(L, 11, 10), at(L, 10, 10), at(L, 11, 11), at(L, 10, 10), at(L, 11, 10)},
         {"press 10,10 1", "move 11,10 1"}},
        {"a move after the time window starts the drag",
         {at(L, 10, 10), later(201), at(L, 10, 10)},
         {"press 10,10 1", "move 10,10 1"}},
        {"a still press starts the drag on the tick",
         {at(L, 10, 10), wait(200), wait(1)},
         {"press 10,10 1", "move 10,10 1"}},
        {"a second button makes a move and waits for the chord",
         {at(L, 10, 10), at(L | R, 10, 10), at(L | R, 20, 10)},
         {"move 10,10 1", "press 10,10 3", "move 20,10 3"}},
        {"a wheel step turns a pending press into a move",
         {at(L, 10, 10), wheel(L, 12, 10), at(0, 12, 10)},
         {"move 10,10 1", "wheel 12,10 1", "move 12,10 0"}},
        {"a wheel step delivers a pending release as a click",
         {at(L, 10, 10), at(0, 10, 10), wheel(0, 10, 10)},
         {"click 10,10 1", "wheel 10,10 0"}},
        {"a release of another button ends the pending press as a click",
         {at(L, 10, 10), at(L | R, 10, 10), at(R, 10, 10)},
         {"move 10,10 1", "click 10,10 3", "move 10,10 2"}},
    };
    for (const GestureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the sets are removed: it drops the active handler without ending
        // it, so the removal below finds none to end.
        router_->resetRouter();
        handlers_.clear();
        for (auto& set : sets_)
            router_->removeHandlerSet(set.get());
        sets_.clear();
        // The case before may have stopped with a button down, as the one with the second press
        // too far does. This move releases it, and it is sent before the new set is added so that
        // the handler does not record it.
        ASSERT_EQ(S_OK, mouse(0, 0, 0));
        FakeHandler* handler = addSet("h", 1000);
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Mouse:
                // Any success code will do here, because the case is judged by its events.
                ASSERT_TRUE(SUCCEEDED(mouse(step.buttons, step.x, step.y)));
                break;
            case Step::Wheel:
                ASSERT_EQ(S_OK, router_->onWheel(view_.get(), step.buttons, step.x, step.y, 120));
                break;
            case Step::Wait:
                g_now += static_cast<std::uint32_t>(step.x);
                // The tick itself can decide a pending press or release here; Later leaves that to
                // the next message, which then finds the time already over.
                router_->onTick();
                break;
            case Step::Later:
                g_now += static_cast<std::uint32_t>(step.x);
                break;
            }
        }
        EXPECT_EQ(c.events, handler->events);
        // S_OK means that nothing is left pending; an undecided press would give S_FALSE.
        EXPECT_EQ(S_OK, router_->onTick());
    }
}

TEST_F(RouterTest, TickReportsAPendingPressUntilItIsDecided)
{
    FakeHandler* handler = addSet("h", 1000);
    EXPECT_EQ(S_OK, router_->onTick());
    ASSERT_EQ(S_OK, mouse(L, 5, 5));
    // The limit is inclusive: at an age of 200 the press is still open, at 201 the tick turns it
    // into a drag.
    g_now += 200;
    EXPECT_EQ(S_FALSE, router_->onTick());
    EXPECT_TRUE(handler->events.empty());
    g_now += 1;
    EXPECT_EQ(S_OK, router_->onTick());
    EXPECT_EQ((std::vector<std::string>{"press 5,5 1", "move 5,5 1"}), handler->events);
    // The button is still down, but the drag has begun, so there is nothing left to decide.
    EXPECT_EQ(S_OK, router_->onTick());
}

TEST_F(RouterTest, TheBeginningHandlerProcessesTheSameEventAndEndsOnceWithItsView)
{
    FakeHandler* handler = addSet("h", 1000);
    ASSERT_EQ(S_OK, mouse(0, 1, 1));
    // The run continues in another view; it still ends with the first.
    ASSERT_EQ(S_OK, mouse(0, 2, 2, otherView_.get()));
    // S_FALSE from the handler ends the run. The third move is still processed, then end is
    // called, and the router passes the code on to the caller.
    handler->processResult = S_FALSE;
    ASSERT_EQ(S_FALSE, mouse(0, 3, 3, otherView_.get()));
    EXPECT_EQ((CallLog{"h attach", "h begin move", "h process move", "h process move", "h process move", "h end"}),
              log_);
    EXPECT_EQ(1, handler->endCount);
    EXPECT_EQ(static_cast<IUnknown*>(view_.get()), handler->beginView);
    EXPECT_EQ(static_cast<IUnknown*>(view_.get()), handler->endView);
    EXPECT_EQ(nullptr, router_->getActiveHandler());
}

TEST_F(RouterTest, AFailedBeginLeavesNoHandler)
{
    FakeHandler* handler = addSet("h", 1000);
    handler->beginResult = E_FAIL;
    EXPECT_EQ(E_FAIL, mouse(0, 1, 1));
    // A handler whose begin fails still gets its end, but the event is not processed and endView
    // stays null.
    EXPECT_EQ((CallLog{"h attach", "h begin move", "h end"}), log_);
    EXPECT_EQ(nullptr, handler->endView);
    EXPECT_EQ(nullptr, router_->getActiveHandler());
}

TEST_F(RouterTest, AStrongerSetTakesOverAndTheOldHandlerEndsOnce)
{
    FakeHandler* weak = addSet("weak", 1000);
    FakeHandler* strong = addSet("strong", 0);
    ASSERT_EQ(S_OK, mouse(0, 1, 1));
    // Priorities are asked again for each event, so raising this one from 0 to 2000 is enough to
    // beat the active 1000 at the next move.
    strong->priority = 2000;
    ASSERT_EQ(S_OK, mouse(0, 2, 2));
    EXPECT_EQ(1, weak->endCount);
    EXPECT_EQ(static_cast<IViewInputHandler*>(strong), router_->getActiveHandler());

    // Removing the active set ends its handler once; reset skips end.
    EXPECT_TRUE(router_->removeHandlerSet(sets_[1].get()));
    EXPECT_EQ(1, strong->endCount);
    EXPECT_EQ(nullptr, router_->getActiveHandler());
    EXPECT_FALSE(router_->removeHandlerSet(sets_[1].get()));
    ASSERT_EQ(S_OK, mouse(0, 4, 4));
    EXPECT_EQ(static_cast<IViewInputHandler*>(weak), router_->getActiveHandler());
    // weak has begun a second time by now, so an end from the reset would raise its count to 2.
    router_->resetRouter();
    EXPECT_EQ(1, weak->endCount);
    EXPECT_EQ(nullptr, router_->getActiveHandler());
}

TEST_F(RouterTest, AnActiveHandlerAtTheKeepPriorityKeepsItsSet)
{
    struct KeepCase {
        std::uint32_t activePriority;
        const char* expected;
    };
    // At KeepActive the first set stays although the other offers 100000; at 2999 it loses to the
    // same offer.
    for (const KeepCase c : {KeepCase{RouterPriority::KeepActive, "first"}, KeepCase{2999, "second"}}) {
        SCOPED_TRACE(c.activePriority);
        for (auto& set : sets_)
            router_->removeHandlerSet(set.get());
        sets_.clear();
        handlers_.clear();
        FakeHandler* first = addSet("first", 1000);
        FakeHandler* second = addSet("second", 0);
        // With 1000 against 0 this move makes first the active handler. The priorities change only
        // afterwards, because the rule concerns a handler that is already active.
        ASSERT_EQ(S_OK, mouse(0, 1, 1));
        first->priority = c.activePriority;
        second->priority = 100000;
        ASSERT_EQ(S_OK, mouse(0, 2, 2));
        FakeHandler* expected = std::string(c.expected) == "first" ? first : second;
        EXPECT_EQ(static_cast<IViewInputHandler*>(expected), router_->getActiveHandler());
    }
}

// Sets of equal priority are taken in list order. Removing the first of a, b, c leaves c, b,
// because the rest does not shift down; after a removal the order of adding no longer tells which
// set wins a tie.
TEST_F(RouterTest, TheFirstAddedSetWinsTiesAndRemovalMovesTheLastIntoTheGap)
{
    FakeHandler* a = addSet("a", 1000);
    FakeHandler* b = addSet("b", 1000);
    FakeHandler* c = addSet("c", 1000);
    ASSERT_EQ(S_OK, mouse(0, 1, 1));
    EXPECT_EQ(static_cast<IViewInputHandler*>(a), router_->getActiveHandler());

    // Without a: c takes a's place ahead of b.
    ASSERT_TRUE(router_->removeHandlerSet(sets_[0].get()));
    ASSERT_EQ(S_OK, mouse(0, 2, 2));
    EXPECT_EQ(static_cast<IViewInputHandler*>(c), router_->getActiveHandler());
    EXPECT_TRUE(b->events.empty());

    // Keys go in the same order, and a consuming set stops them.
    log_.clear();
    EXPECT_EQ(S_OK, router_->onKey(view_.get(), 0, 0x41));
    EXPECT_EQ((CallLog{"c key", "b key"}), log_);
    log_.clear();
    // E_ABORT marks the key as consumed: the router returns it and does not ask b. With S_OK, as
    // above, the key went on to the next set.
    c->keyResult = E_ABORT;
    EXPECT_EQ(E_ABORT, router_->onKey(view_.get(), 1, 0x41));
    EXPECT_EQ((CallLog{"c key"}), log_);
}

// A set put in front wins the ties of those added before it, and gets the
// keys first; a higher priority still beats it.
TEST_F(RouterTest, ASetPutInFrontWinsTheTiesOfEarlierSets)
{
    addSet("a", 1000);
    FakeHandler* b = addSet("b", 1000, true);
    ASSERT_EQ(S_OK, mouse(0, 1, 1));
    EXPECT_EQ(static_cast<IViewInputHandler*>(b), router_->getActiveHandler());
    log_.clear();
    EXPECT_EQ(S_OK, router_->onKey(view_.get(), 0, 0x41));
    EXPECT_EQ((CallLog{"b key", "a key"}), log_);
    // One point more is enough, although b is active and c was added last.
    FakeHandler* c = addSet("c", 1001);
    ASSERT_EQ(S_OK, mouse(0, 2, 2));
    EXPECT_EQ(static_cast<IViewInputHandler*>(c), router_->getActiveHandler());
    EXPECT_EQ(E_INVALIDARG, router_->addHandlerSetFirst(nullptr));
}

TEST_F(RouterTest, TheCursorComesFromTheHighestSetAndAnEarlierSetKeepsATie)
{
    FakeHandler* a = addSet("a", 0);
    FakeHandler* b = addSet("b", 0);
    EXPECT_EQ(0u, router_->getRouterCursor(view_.get()));
    a->cursor = 5;
    b->cursor = 6;
    // A cursor offered at priority 0 does not count, so the answer stays 0 although b has cursor
    // 6.
    b->cursorPriority = 0;
    EXPECT_EQ(0u, router_->getRouterCursor(view_.get()));
    // Both sets now offer priority 10 and a, added first, gives 5. One more point for b turns the
    // answer to 6.
    a->cursorPriority = 10;
    b->cursorPriority = 10;
    EXPECT_EQ(5u, router_->getRouterCursor(view_.get()));
    b->cursorPriority = 11;
    EXPECT_EQ(6u, router_->getRouterCursor(view_.get()));
}

// A set the list cannot take is not attached and not held.
TEST_F(RouterTest, ASetTheListCannotTakeIsNotAttached)
{
    // Four sets go in first so that the fifth makes the list ask for memory; with room to spare
    // the forced failure would not be met.
    for (const char* name : {"a", "b", "c", "d"})
        addSet(name, 1000);
    Holder<IHandlerSet> extra;
    ASSERT_EQ(S_OK, createHandlerSet(extra.put()));
    Holder<FakeHandler> handler = Holder<FakeHandler>::adopt(new FakeHandler("extra", &log_, 5000));
    ASSERT_EQ(S_OK, extra->addHandler(handler.get()));
    {
        // The failure is confined to this block, so the calls after it can allocate again.
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, router_->addHandlerSet(extra.get()));
    }
    EXPECT_EQ(0, handler->attached);
    // The one reference left is the test's own, so the router kept nothing of the set it refused.
    EXPECT_EQ(1u, testing::referencesOf(extra.get()));
    // At priority 5000 the extra handler would win this move if its set were in the list.
    ASSERT_EQ(S_OK, mouse(0, 1, 1));
    EXPECT_TRUE(handler->events.empty());
    EXPECT_FALSE(router_->removeHandlerSet(extra.get()));
    EXPECT_EQ(E_INVALIDARG, router_->addHandlerSet(nullptr));
}

TEST_F(RouterTest, TheActiveSetsHandlerTakesAndReleasesTheCapture)
{
    // The fixture's hosts have no window, so the capture needs a view of its own.
    Holder<testing::FakeCaptureWindow> window = Holder<testing::FakeCaptureWindow>::adopt(
        new testing::FakeCaptureWindow());
    Holder<IViewHost> view;
    ASSERT_EQ(S_OK, createViewHost(view.put(), window.get(), nullptr));
    FakeHandler* handler = addSet("h", 1000);
    handler->capture = true;
    ASSERT_EQ(S_OK, mouse(L, 1, 1, view.get()));
    // The move to 9,9 is 8 away from the press and starts the drag, which is when the handler
    // begins and can take the capture.
    ASSERT_EQ(S_OK, mouse(L, 9, 9, view.get()));
    EXPECT_TRUE(window->held);
    handler->processResult = S_FALSE;
    ASSERT_EQ(S_FALSE, mouse(0, 9, 9, view.get()));
    EXPECT_FALSE(window->held);
    // The capture is taken once for the whole drag and not again for each event.
    EXPECT_EQ(1, window->grabs);
}

} // namespace
} // namespace vm
