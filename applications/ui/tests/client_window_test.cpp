/*
 * Drives findDragTarget and ClientWindow with small fakes that record what they are asked. The
 * drag test links windows through dragParent and checks which one is returned and which ones were
 * questioned. The window tests connect a pane, an input dispatcher with its context, or a timer
 * host with a busy bar, and check what is passed on before the connection, during it and after it
 * ends. References are read from the value Release returns, and time moves only through
 * ManualTimerHost, so no test waits.
 */
#include "applications/ui/client_window.h"

#include "applications/core/base/string_object.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// A window of the drag chain that answers a fixed value and records the
// questions and the object's references while it is asked.
class Window final : public DragTarget {
public:
    Window(std::int32_t answer, DragTarget* parent) : answer_(answer), parent_(parent) {}
    std::int32_t dragQuery(std::uint32_t code, IUnknown* object) override
    {
        codes.push_back(code);
        if (object) {
            object->AddRef();
            // Release returns the count that is left, so the pair reads the object's reference
            // count during the question without changing it.
            referencesSeen.push_back(object->Release());
        }
        return answer_;
    }
    DragTarget* dragParent() const override { return parent_; }

    std::vector<std::uint32_t> codes;
    std::vector<std::uint32_t> referencesSeen;

private:
    std::int32_t answer_;
    DragTarget* parent_;
};

TEST(DragTargets, TheFirstAcceptingWindowUpTheChainOtherThanTheSource)
{
    StringHolder object;
    ASSERT_EQ(setString(object, u"dragged"), S_OK);

    // The answers run from the innermost window outwards. In the row with 2 and -1 both are
    // non-zero and still refused, so the search goes on to the frame. In the last row the client
    // refuses, the pane would accept but is the source, and the frame refuses, which leaves no
    // target.
    const struct {
        std::int32_t clientAnswer;
        std::int32_t paneAnswer;
        std::int32_t frameAnswer;
        int sourceIndex; // -1: the source is elsewhere
        int expected; // index of the target, -1 for none
    } cases[] = {
        {1, 1, 1, -1, 0},
        {0, 1, 1, -1, 1},
        {0, 0, 1, -1, 2},
        {0, 0, 0, -1, -1},
        // Only 1 accepts.
        {2, -1, 1, -1, 2},
        // The source itself never becomes the target, its parents may.
        {1, 1, 0, 0, 1},
        {1, 1, 1, 1, 0},
        {0, 1, 0, 1, -1},
    };
    for (const auto& c : cases) {
        // Built from the outermost window inwards, because each window needs the address of its
        // parent.
        Window frame(c.frameAnswer, nullptr);
        Window pane(c.paneAnswer, &frame);
        Window client(c.clientAnswer, &pane);
        Window* chain[] = {&client, &pane, &frame};
        const DragTarget* source = c.sourceIndex >= 0 ? chain[c.sourceIndex] : nullptr;
        DragTarget* found = findDragTarget(&client, source, object.get());
        EXPECT_EQ(found, c.expected >= 0 ? chain[c.expected] : nullptr) << "case " << (&c - cases);
        for (int i = 0; i < 3; ++i) {
            // The source must not even be asked. Windows beyond the target may have no entries
            // either, and then the loops below check nothing for them.
            if (i == c.sourceIndex) {
                EXPECT_TRUE(chain[i]->codes.empty());
            }
            for (std::uint32_t code : chain[i]->codes)
                EXPECT_EQ(code, kDragMayAccept);
            // One reference of the holder, one held for the question.
            for (std::uint32_t refs : chain[i]->referencesSeen)
                EXPECT_EQ(refs, 2u);
        }
    }
    // An empty chain is allowed and gives no target.
    EXPECT_EQ(findDragTarget(nullptr, nullptr, object.get()), nullptr);
}

// One object in both roles a client expects of its pane, the place that shows objects and the next
// link of the drag chain. setPane therefore gets the same address twice, once as each base.
class Pane final : public ClientPane, public DragTarget {
public:
    HRESULT setContextViewSource(IUnknown* object, bool explicitChoice) override
    {
        // Stored without a reference; the test's string holders keep the object alive while it is
        // compared.
        shown = object;
        explicitShown = explicitChoice;
        return S_OK;
    }
    std::int32_t followedCursor() const override { return 2; }
    void onClientMouse(const ClientMouseMessage& message) override { mouse.push_back(message); }
    IUnknown* shown = nullptr;
    bool explicitShown = false;
    std::vector<ClientMouseMessage> mouse;
};

class SourceClient final : public ClientWindow {
public:
    HRESULT getSource(IUnknown** out) override
    {
        // E_FAIL differs from the E_NOTIMPL of the base class, so a test can tell whose getSource
        // the result came from.
        if (!source)
            return E_FAIL;
        *out = source;
        // The caller receives a reference of its own and releases it, so the test's holder keeps
        // its count.
        source->AddRef();
        return S_OK;
    }
    IUnknown* source = nullptr;
};

TEST(ClientWindowBase, ShowsObjectsInItsPane)
{
    StringHolder own;
    StringHolder given;
    ASSERT_EQ(setString(own, u"own"), S_OK);
    ASSERT_EQ(setString(given, u"given"), S_OK);
    SourceClient client;
    // Without a pane the call fails even though a valid object was given, and the pane's cursor
    // index falls back to -1.
    EXPECT_EQ(client.showObjectInPane(given.get(), true), E_FAIL);
    EXPECT_EQ(client.paneCursorIndex(), -1);
    EXPECT_EQ(client.dragParent(), nullptr);

    Pane pane;
    client.setPane(&pane, &pane);
    EXPECT_EQ(client.paneCursorIndex(), 2);
    EXPECT_EQ(client.dragParent(), &pane);
    EXPECT_EQ(client.showObjectInPane(given.get(), true), S_OK);
    EXPECT_EQ(pane.shown, given.get());
    EXPECT_TRUE(pane.explicitShown);

    // Without an object the client's own source, whose failure is returned.
    EXPECT_EQ(client.showObjectInPane(nullptr, false), E_FAIL);
    client.source = own.get();
    EXPECT_EQ(client.showObjectInPane(nullptr, false), S_OK);
    EXPECT_EQ(pane.shown, own.get());
    EXPECT_FALSE(pane.explicitShown);

    ClientWindow plain;
    plain.setPane(&pane, &pane);
    // The base class has no source to offer, so its E_NOTIMPL is passed through even with a pane
    // in place.
    EXPECT_EQ(plain.showObjectInPane(nullptr, true), E_NOTIMPL);
}

TEST(ClientWindowBase, PassesMouseMessagesToItsPaneWithItsIdentifier)
{
    SourceClient client;
    client.notifyOwnerMouse(kClientLeftButtonDown, 0x1, 5, 6); // no pane: nobody hears it
    Pane pane;
    client.setPane(&pane, &pane);
    // The negative x checks that coordinates outside the window arrive signed and unclamped. The
    // single entry below also proves that the message sent before the pane was set was dropped and
    // not kept for later.
    client.notifyOwnerMouse(kClientRightButtonUp, 0x8, -3, 40);
    ASSERT_EQ(pane.mouse.size(), 1u);
    EXPECT_EQ(pane.mouse[0].client, client.getGuid());
    EXPECT_EQ(pane.mouse[0].message, kClientRightButtonUp);
    EXPECT_EQ(pane.mouse[0].keyFlags, 0x8u);
    EXPECT_EQ(pane.mouse[0].x, -3);
    EXPECT_EQ(pane.mouse[0].y, 40);
    // Clearing the pane stops the messages, which a pane that goes before its client depends on.
    client.setPane(nullptr, nullptr);
    client.notifyOwnerMouse(kClientMouseMove, 0, 1, 1);
    EXPECT_EQ(pane.mouse.size(), 1u);
}

TEST(ClientWindowBase, DefaultsAndIdentity)
{
    ClientWindow a;
    ClientWindow b;
    EXPECT_NE(a.getGuid(), b.getGuid());
    EXPECT_NE(a.getGuid(), GUID{});
    EXPECT_FALSE(a.isReserved());
    for (std::uint32_t dimensionClass : {0u, 1u, 2u})
        EXPECT_EQ(a.companionViewType(dimensionClass), 0u);
    EXPECT_EQ(a.defaultCompanionViewType(), 0u);
    EXPECT_EQ(a.setSource(nullptr, true), E_NOTIMPL);
    IUnknown* out = nullptr;
    EXPECT_EQ(a.getSource(&out), E_NOTIMPL);
    EXPECT_TRUE(a.onAttach(true));
    EXPECT_EQ(a.ribbonContextId(), 0u);
    EXPECT_FALSE(a.onRibbonContextShown(nullptr, true));
    EXPECT_EQ(a.dragQuery(kDragMayAccept, nullptr), 0);

    EXPECT_FALSE(a.isActive());
    a.setActive(true);
    EXPECT_TRUE(a.isActive());
    // Both creating and destroying the window reset the active state, so a window made again does
    // not start out active because of its earlier life.
    a.windowCreated();
    EXPECT_FALSE(a.isActive());
    a.setActive(true);
    a.windowDestroyed();
    EXPECT_FALSE(a.isActive());
}

// Records every routed call in one common form. For keys flagsOrUp holds the up flag and a the key
// code; unused fields are 0, so whole rows can be compared.
class Dispatcher final : public ClientInputDispatcher {
public:
    struct Call {
        char kind;
        IUnknown* context;
        std::uint32_t flagsOrUp;
        std::int32_t a;
        std::int32_t b;
        std::int32_t delta;
    };
    HRESULT onMouse(IUnknown* context, std::uint32_t keyFlags, std::int32_t x, std::int32_t y) override
    {
        calls.push_back({'m', context, keyFlags, x, y, 0});
        return S_OK;
    }
    HRESULT onWheel(IUnknown* context, std::uint32_t keyFlags, std::int32_t x, std::int32_t y,
                    std::int32_t delta) override
    {
        calls.push_back({'w', context, keyFlags, x, y, delta});
        return S_OK;
    }
    HRESULT onKey(IUnknown* context, std::uint32_t up, std::uint32_t keyCode) override
    {
        calls.push_back({'k', context, up, static_cast<std::int32_t>(keyCode), 0, 0});
        // E_ABORT is how a dispatcher says that it consumed the key. routeKeyDown turns it into
        // true, and S_FALSE into false, so that the default handling follows.
        return keyCode == consumedKey ? E_ABORT : S_FALSE;
    }
    std::vector<Call> calls;
    std::uint32_t consumedKey = 0;
};

TEST(ClientWindowBase, RoutesRawInputToTheDispatcherWithItsContext)
{
    StringHolder context;
    ASSERT_EQ(setString(context, u"view"), S_OK);
    Dispatcher dispatcher;
    dispatcher.consumedKey = 'A';
    ClientWindow client;
    // Without a dispatcher nothing is routed and every key takes the default.
    client.routeMouse(1, 2, 3);
    EXPECT_FALSE(client.routeKeyDown('A'));

    client.setInput(context.get(), &dispatcher);
    context->AddRef();
    // One reference belongs to the test's holder and one to the window, which keeps its context
    // alive from setInput until it is destroyed.
    EXPECT_EQ(context->Release(), 2u);
    client.routeMouse(1, 10, 20);
    client.routeWheel(8, -4, 5, -120);
    client.routeKeyUp('A');
    EXPECT_TRUE(client.routeKeyDown('A'));
    EXPECT_FALSE(client.routeKeyDown('B'));
    // Exactly the five calls after setInput; the mouse and key calls made before it left no trace.
    // The expected rows below give key up as 1 and key down as 0.
    ASSERT_EQ(dispatcher.calls.size(), 5u);
    const Dispatcher::Call expected[] = {
        {'m', context.get(), 1, 10, 20, 0}, {'w', context.get(), 8, -4, 5, -120}, {'k', context.get(), 1, 'A', 0, 0},
        {'k', context.get(), 0, 'A', 0, 0}, {'k', context.get(), 0, 'B', 0, 0},
    };
    for (std::size_t i = 0; i < dispatcher.calls.size(); ++i) {
        const auto& got = dispatcher.calls[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.kind, want.kind) << i;
        EXPECT_EQ(got.context, want.context) << i;
        EXPECT_EQ(got.flagsOrUp, want.flagsOrUp) << i;
        EXPECT_EQ(got.a, want.a) << i;
        EXPECT_EQ(got.b, want.b) << i;
        EXPECT_EQ(got.delta, want.delta) << i;
    }

    // Destroying the window lets go of both.
    client.windowDestroyed();
    EXPECT_EQ(client.inputDispatcher(), nullptr);
    context->AddRef();
    // Back to the holder's single reference. A later routeMouse is ignored, as it was before
    // setInput.
    EXPECT_EQ(context->Release(), 1u);
    client.routeMouse(1, 10, 20);
    EXPECT_EQ(dispatcher.calls.size(), 5u);
}

// A bar without a window. starts keeps counting over stops, so a test can see a bar that was shown
// briefly and hidden again.
class Bar final : public BusyBar {
public:
    void start() override
    {
        ++starts;
        running_ = true;
    }
    void stopRunning() override { running_ = false; }
    bool running() const override { return running_; }
    int starts = 0;

private:
    bool running_ = false;
};

class BusyIndicatorTest : public ::testing::Test {
protected:
    BusyIndicatorTest() { client.setBusyIndicator(&timers, &bar); }
    ManualTimerHost timers;
    Bar bar;
    // Declared after the timers and the bar it points to, so it is destroyed before them and can
    // still cancel a pending timer.
    ClientWindow client;
};

TEST_F(BusyIndicatorTest, AShortBusyPeriodNeverShowsTheBar)
{
    client.startBusyIndicator();
    EXPECT_TRUE(client.busyTimerPending());
    // One millisecond short of the delay, the latest moment at which stopping must still prevent
    // the bar. The long advance afterwards would fire a timer that had been left behind.
    timers.advance(ClientWindow::kBusyDelayMs - 1);
    client.stopBusyIndicator();
    EXPECT_FALSE(client.busyTimerPending());
    timers.advance(1000);
    EXPECT_EQ(bar.starts, 0);
    EXPECT_EQ(timers.activeTimers(), 0u);
}

TEST_F(BusyIndicatorTest, TheBarShowsAfterTheDelayOnceAndStopsRunning)
{
    client.startBusyIndicator();
    // A second start while the delay runs keeps the one timer.
    client.startBusyIndicator();
    EXPECT_EQ(timers.activeTimers(), 1u);
    // The bar starts exactly when the delay is reached. The timer is then gone, so it works once
    // per busy period and does not repeat.
    timers.advance(ClientWindow::kBusyDelayMs);
    EXPECT_EQ(bar.starts, 1);
    EXPECT_TRUE(bar.running());
    EXPECT_FALSE(client.busyTimerPending());
    EXPECT_EQ(timers.activeTimers(), 0u);

    // Already running: no new delay.
    client.startBusyIndicator();
    EXPECT_FALSE(client.busyTimerPending());
    client.stopBusyIndicator();
    EXPECT_FALSE(bar.running());

    client.startBusyIndicator();
    // Destroying the window in the middle of the delay must cancel the timer, or the later advance
    // would raise starts to 2.
    client.windowDestroyed();
    timers.advance(1000);
    EXPECT_EQ(bar.starts, 1);
}

TEST(BusyIndicator, WithoutATimerHostOrBarNothingHappens)
{
    ClientWindow client;
    // With no timer host the start does nothing, and the stop that follows must cope with having
    // neither a timer nor a bar.
    client.startBusyIndicator();
    EXPECT_FALSE(client.busyTimerPending());
    client.stopBusyIndicator();

    ManualTimerHost timers;
    {
        ClientWindow pending;
        Bar bar;
        pending.setBusyIndicator(&timers, &bar);
        pending.startBusyIndicator();
        EXPECT_EQ(timers.activeTimers(), 1u);
    }
    // A client that goes takes its timer with it.
    EXPECT_EQ(timers.activeTimers(), 0u);
    EXPECT_EQ(timers.advance(1000), 0u);
}

} // namespace
} // namespace vm
