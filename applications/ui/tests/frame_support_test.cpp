/*
 * Covers two helpers for frames: script events posted to the main queue for a dialog that may be
 * gone when they run, and a tracker that ticks while the cursor hovers over a rectangle. The
 * callback tests post into fake queues and run the main one by hand, which lets them close the
 * dialog between posting and running. The hover tests move time and the cursor by hand in the same
 * way, so no real waiting is involved.
 */
#include "applications/ui/frame_support.h"

#include "applications/core/tasks/task.h"
#include "applications/ui/testing/posted_queues.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

using testing::PostedQueues;

// A dialog that records the script events it is told of.
class ScriptDialog final : public CallbackDialog {
public:
    std::vector<std::vector<std::uint32_t>> heard;
    // The count of references the callback finds on its object, without the one it takes to
    // measure.
    std::uint32_t objectRefsDuringCall = 0;
};

// The cast down holds because the tests pass a ScriptDialog, or null where the post is refused, to
// every callback here.
HRESULT onPair(CallbackDialog* dialog, std::uint32_t a, std::uint32_t b)
{
    static_cast<ScriptDialog*>(dialog)->heard.push_back({a, b});
    return S_OK;
}
HRESULT onTriple(CallbackDialog* dialog, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    static_cast<ScriptDialog*>(dialog)->heard.push_back({a, b, c});
    return S_OK;
}
HRESULT onObject(CallbackDialog* dialog, IUnknown* object, std::uint32_t value)
{
    auto* d = static_cast<ScriptDialog*>(dialog);
    d->heard.push_back({value});
    if (object) {
        // AddRef returns the count with the new reference included, hence the minus one; the
        // Release below evens it out.
        d->objectRefsDuringCall = object->AddRef() - 1;
        object->Release();
    }
    // A failure code on purpose: the test can then see that a callback's own result comes out of
    // the queue unchanged.
    return E_ABORT;
}
// Closes the dialog from inside its own callback.
HRESULT onClosing(CallbackDialog* dialog, std::uint32_t, std::uint32_t)
{
    // Needs a dialog made with new. The posted task must not touch the dialog once this returns.
    delete static_cast<ScriptDialog*>(dialog);
    return S_OK;
}

// Makes the reference count readable, so a test can tell whether a queued task still holds the
// object.
class Counted final : public ComObject<Counted, IUnknown> {
public:
    std::uint32_t refs() const { return static_cast<std::uint32_t>(referenceCount()); }
};

TEST(DialogCallbackTest, PostedEventsReachALiveDialogWithTheirValuesInOrder)
{
    Holder<PostedQueues> queues;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ((createObject<PostedQueues, PostedQueues>(queues.put())), S_OK);
    Holder<Counted> object;
    ASSERT_EQ((createObject<Counted, Counted>(object.put())), S_OK);
    ScriptDialog dialog;

    ASSERT_EQ(postDialogCallback(queues.get(), onPair, &dialog, 1, 2), S_OK);
    ASSERT_EQ(postDialogCallback(queues.get(), onTriple, &dialog, 3, 4, 5), S_OK);
    ASSERT_EQ(postDialogCallback(queues.get(), onObject, &dialog, object.get(), 6), S_OK);
    EXPECT_TRUE(dialog.heard.empty()); // nothing runs before the main queue does
    EXPECT_EQ(object->refs(), 2u); // the queued task holds it

    EXPECT_EQ(queues->runMainResults(), (std::vector<HRESULT>{S_OK, S_OK, E_ABORT}));
    EXPECT_EQ(dialog.heard, (std::vector<std::vector<std::uint32_t>>{{1, 2}, {3, 4, 5}, {6}}));
    // At least the test's holder and the queued task hold the object while the callback runs.
    EXPECT_GE(dialog.objectRefsDuringCall, 2u);
    EXPECT_EQ(object->refs(), 1u); // released with the task
}

TEST(DialogCallbackTest, ADialogClosedBeforeTheQueueRunsIsNeverTouched)
{
    Holder<PostedQueues> queues;
    ASSERT_EQ((createObject<PostedQueues, PostedQueues>(queues.put())), S_OK);
    Holder<Counted> object;
    ASSERT_EQ((createObject<Counted, Counted>(object.put())), S_OK);

    auto* dialog = new ScriptDialog;
    ASSERT_EQ(postDialogCallback(queues.get(), onPair, dialog, 1, 2), S_OK);
    ASSERT_EQ(postDialogCallback(queues.get(), onTriple, dialog, 3, 4, 5), S_OK);
    ASSERT_EQ(postDialogCallback(queues.get(), onObject, dialog, object.get(), 6), S_OK);
    delete dialog;
    // A callback of a gone dialog would write into freed memory.
    EXPECT_EQ(queues->runMainResults(), (std::vector<HRESULT>{S_FALSE, S_FALSE, S_FALSE}));
    // A skipped task gives its reference back too, which leaves just the test's own.
    EXPECT_EQ(object->refs(), 1u);

    // Closed by its own first event: the second finds it gone.
    dialog = new ScriptDialog;
    // The dialog is still alive when this event's turn comes, so it gives S_OK; the one behind it
    // gives S_FALSE.
    ASSERT_EQ(postDialogCallback(queues.get(), onClosing, dialog, 0, 0), S_OK);
    ASSERT_EQ(postDialogCallback(queues.get(), onPair, dialog, 7, 8), S_OK);
    EXPECT_EQ(queues->runMainResults(), (std::vector<HRESULT>{S_OK, S_FALSE}));
}

TEST(DialogCallbackTest, BadArgumentsAndARefusingQueuePostNothing)
{
    Holder<PostedQueues> queues;
    ASSERT_EQ((createObject<PostedQueues, PostedQueues>(queues.put())), S_OK);
    ScriptDialog dialog;
    EXPECT_EQ(postDialogCallback(nullptr, onPair, &dialog, 1, 2), E_UNEXPECTED);
    EXPECT_EQ(postDialogCallback(nullptr, onTriple, &dialog, 1, 2, 3), E_UNEXPECTED);
    EXPECT_EQ(postDialogCallback(nullptr, onObject, &dialog, nullptr, 1), E_UNEXPECTED);
    // The value-initialised type picks the overload for pairs and hands it an empty callback.
    EXPECT_EQ(postDialogCallback(queues.get(), DialogPairCallback{}, &dialog, 1, 2), E_INVALIDARG);
    EXPECT_EQ(postDialogCallback(queues.get(), onPair, nullptr, 1, 2), E_INVALIDARG);
    EXPECT_EQ(postDialogCallback(queues.get(), onObject, nullptr, nullptr, 1), E_INVALIDARG);
    // The queue's own refusal code has to reach the caller, and nothing may stay queued.
    queues->refusal = E_ABORT;
    EXPECT_EQ(postDialogCallback(queues.get(), onPair, &dialog, 1, 2), E_ABORT);
    EXPECT_TRUE(queues->main.empty());
    EXPECT_TRUE(dialog.heard.empty());
}

class FixedCursor final : public IInputState {
public:
    CursorPosition at;
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey) const override { return false; }
    CursorPosition cursorPosition() const override { return at; }
    void nudge() override {}
};

class TickCounter final : public HoverHandler {
public:
    std::vector<std::int32_t> ticks;
    void onHoverTimer(std::int32_t id) override { ticks.push_back(id); }
};

TEST(HoverTrackerTest, TicksWhileTrackingAndStopsOnRequest)
{
    ManualTimerHost timers;
    FixedCursor cursor;
    TickCounter handler;
    // Declared last, so it is destroyed before the timer host, cursor and handler whose addresses
    // it is given.
    HoverTracker tracker(&timers, &cursor);
    EXPECT_EQ(tracker.timerId(), -1);
    EXPECT_EQ(tracker.rect(), (HoverRect{-1, -1, -1, -1}));
    // The timer window has to come first. A failed attempt with a null handler does not use up the
    // creation: the next one succeeds, and only the one after that is refused.
    EXPECT_EQ(tracker.startTracking({0, 0, 10, 10}), E_UNEXPECTED);
    EXPECT_EQ(tracker.createTimerWindow(nullptr), E_FAIL);
    ASSERT_EQ(tracker.createTimerWindow(&handler), S_OK);
    EXPECT_EQ(tracker.createTimerWindow(&handler), E_UNEXPECTED);

    ASSERT_EQ(tracker.startTracking({10, 20, 30, 40}), S_OK);
    EXPECT_EQ(tracker.timerId(), kHoverTimerId);
    // Three whole periods give three ticks, each carrying the id 1.
    timers.advance(kHoverTimerPeriodMs * 3);
    EXPECT_EQ(handler.ticks, (std::vector<std::int32_t>{1, 1, 1}));
    ASSERT_EQ(tracker.startTracking({10, 20, 30, 40}), S_OK); // starts over, one timer
    EXPECT_EQ(timers.activeTimers(), 1u);
    tracker.stopTracking();
    EXPECT_EQ(tracker.timerId(), -1);
    timers.advance(kHoverTimerPeriodMs * 3);
    // Still the three ticks from before the restart: the time after stopTracking added none.
    EXPECT_EQ(handler.ticks.size(), 3u);
    EXPECT_EQ(timers.activeTimers(), 0u);
    EXPECT_EQ(HoverTracker(nullptr, &cursor).createTimerWindow(&handler), E_FAIL);
}

TEST(HoverTrackerTest, CursorIsInsideFromTheTopLeftEdgeToBeforeTheBottomRight)
{
    ManualTimerHost timers;
    FixedCursor cursor;
    TickCounter handler;
    HoverTracker tracker(&timers, &cursor);
    ASSERT_EQ(tracker.createTimerWindow(&handler), S_OK);
    ASSERT_EQ(tracker.startTracking({10, 20, 30, 40}), S_OK);
    struct Case {
        CursorPosition at;
        bool inside;
    };
    // The rectangle {10, 20, 30, 40} takes x from 10 to 29 and y from 20 to 39, so two rectangles
    // that share an edge never both claim a pixel.
    const Case cases[] = {
        {{10, 20}, true}, {{29, 39}, true}, {{30, 25}, false}, {{15, 40}, false}, {{9, 25}, false}, {{15, 19}, false},
    };
    for (const Case& c : cases) {
        cursor.at = c.at;
        EXPECT_EQ(tracker.isCursorInRect(), c.inside) << c.at.x << "," << c.at.y;
    }
    cursor.at = {15, 25};
    // The point (15, 25) lies in the rectangle used above, but this tracker has no cursor to ask
    // and was never started.
    EXPECT_FALSE(HoverTracker(&timers, nullptr).isCursorInRect());
}

} // namespace
} // namespace vm
