/*
 * Tests a modal overlay with one button at three depths: pure layout and state functions through
 * tables, pixels drawn into a small buffer, and a live button fed with input events. Drawing comes
 * before aimed input, because drawOverlay works out the button rectangle that later hit tests use.
 * An event may change the state and ask the window to repaint, while the action is queued and runs
 * when the test calls RunPending. After the action the button asks the window where the cursor is
 * and picks hover or normal from that. The fakes for window, task and painter record calls, so
 * results are read from their counters and lists.
 */
#include "applications/ui/views2d/dialog_tool_button.h"

#include "applications/core/tasks/task_executor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace DialogButtonState;
constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
// An arbitrary identifier; the identity test expects to get exactly this value back.
constexpr GUID kToolId = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// Counts repaint requests and reports a cursor position set by the test. That position is
// independent of the coordinates in the events, so a test can let the two disagree.
class FakeWindow final : public ComObject<FakeWindow, IViewWindow> {
public:
    HRESULT invalidateView(bool erase) override
    {
        ++invalidations;
        erased = erase;
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) override
    {
        *x = cursorX;
        *y = cursorY;
        return S_OK;
    }
    int invalidations = 0;
    // Holds the flag of the latest request, not a history.
    bool erased = false;
    std::int32_t cursorX = 0;
    std::int32_t cursorY = 0;
};

// Counts its runs, which separates an action that has been queued from one that has been executed.
class CountingTask final : public ComObject<CountingTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        return S_OK;
    }
    int runs = 0;
};

// Measures every text at a fixed size and records what it was asked.
class FakeTextPainter final : public ViewTextPainter {
public:
    struct Drawn {
        std::u16string text;
        ViewRect rect;
        std::uint32_t colour;
    };
    bool measureText(const char16_t* text, ViewTextLayout layout, const ViewRect& bounds, std::int32_t* width,
                     std::int32_t* height) override
    {
        // Layout tells the two texts apart: wrapped text is the message, anything else the button
        // label.
        const bool wrapped = layout == ViewTextLayout::WrappedCentred;
        if (wrapped)
            messageBounds = bounds;
        *width = wrapped ? messageWidth : labelWidth;
        *height = wrapped ? messageHeight : labelHeight;
        (void)text;
        // The sizes are filled in even when the answer is false, so the caller has to go by the
        // return value and not by the numbers it finds.
        return measures;
    }
    bool drawText(const char16_t* text, ViewTextLayout, const ViewRect& rect, std::uint32_t colour) override
    {
        // Keeps the order of the calls; the tests rely on the message being entry 0 and the label
        // entry 1.
        drawn.push_back({text, rect, colour});
        return true;
    }
    std::int32_t messageWidth = 20;
    std::int32_t messageHeight = 10;
    std::int32_t labelWidth = 10;
    std::int32_t labelHeight = 6;
    bool measures = true;
    ViewRect messageBounds;
    std::vector<Drawn> drawn;
};

// Builds a button on fakes and a real task queue. Until draw() has run, the button knows no
// picture size or text size, so tests that aim at it draw first.
struct DialogToolButtonTest : ::testing::Test {
    void SetUp() override
    {
        window.attach(new FakeWindow);
        window->AddRef();
        action.attach(new CountingTask);
        action->AddRef();
        ASSERT_EQ(S_OK, createTaskExecutor(queue.put()));
        ASSERT_EQ(S_OK, createDialogToolButton(button.put(), window.get(), queue.get(), action.get(), kToolId));
    }

    // Draws into the 120 × 120 buffer: with the fake's sizes the panel is
    // (10, 2)–(110, 118) and the button (40, 72)–(80, 88).
    void draw()
    {
        // Starts from zeroed pixels each time, so the translucent shade of an earlier draw cannot
        // show through or add up.
        pixels.assign(120 * 120, 0u);
        ASSERT_EQ(S_OK, button->drawOverlay(window.get(), {&painter, {pixels.data(), 120, 120}}));
    }
    // Row-major with a stride of 120 and no bounds check. It reads the result of the latest
    // draw().
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(x + 120 * y)]; }

    void send(std::uint32_t kind, std::uint32_t modifiers, int x, int y)
    {
        // Names the fixture's window as host, which makes repaint requests countable. The
        // assertion below leaves this helper alone when it fails, and the calling test goes on.
        ViewInputEvent event{window.get(), kind, modifiers, x, y, 0};
        ASSERT_EQ(S_OK, button->process(&event));
    }

    Holder<FakeWindow> window;
    Holder<CountingTask> action;
    // Before the button: the button does not hold the queue, so the queue
    // must outlive it.
    Holder<ITaskExecutor> queue;
    Holder<DialogToolButton> button;
    // Entries pile up in the painter over several draws, so a test that draws again clears the
    // list first.
    FakeTextPainter painter;
    std::vector<std::uint32_t> pixels;
};

TEST(DialogToolButtonLayout, PlacesPanelMessageAndButtonAroundTheCentre)
{
    // The button is its label plus 30 x 10. The panel is as wide as the wider of message and
    // button plus 60, and as high as both plus three gaps of 30. First case: button 70 x 24, panel
    // 100 + 60 = 160 by 20 + 24 + 90 = 134, centred on (200, 150) as 120 to 280 and 83 to 217. The
    // message starts 30 below the panel top and the button 30 below the message. Coordinates may
    // be negative when the picture is smaller than the panel.
    struct Case {
        int w, h, mw, mh, bw, bh;
        ViewRect panel, message, button;
    };
    const Case cases[] = {
        {400, 300, 100, 20, 40, 14, {120, 83, 280, 217}, {150, 113, 250, 133}, {165, 163, 235, 187}},
        // Odd sizes halve toward zero; nothing measured leaves a bare button.
        {101, 51, 0, 0, 11, 5, {0, -27, 101, 78}, {50, 3, 50, 3}, {30, 33, 71, 48}},
        // An odd message width loses its last pixel on the right.
        {200, 200, 151, 30, 10, 10, {-5, 30, 206, 170}, {25, 60, 175, 90}, {80, 120, 120, 140}},
    };
    for (const Case& c : cases) {
        const DialogToolButtonLayout layout = layoutDialogToolButton(c.w, c.h, c.mw, c.mh, c.bw, c.bh);
        EXPECT_EQ(c.panel, layout.panel) << c.w << "x" << c.h;
        EXPECT_EQ(c.message, layout.message) << c.w << "x" << c.h;
        EXPECT_EQ(c.button, layout.button) << c.w << "x" << c.h;
    }
}

TEST(DialogToolButtonLayout, MessageAreaIsAtLeast320By240)
{
    // The area is three quarters of the view, rounded down, then raised to the minimum for each
    // side separately. 426 gives 319 and is raised to 320; 428 gives 321 and is kept. In a small
    // view, such as 100 x 50, the area is larger than the view itself.
    struct Case {
        int w, h;
        ViewRect bounds;
    };
    const Case cases[] = {
        {100, 50, {0, 0, 320, 240}},
        {426, 319, {0, 0, 320, 240}},
        {428, 321, {0, 0, 321, 240}},
        {800, 400, {0, 0, 600, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bounds, dialogMessageBounds(c.w, c.h)) << c.w << "x" << c.h;
}

TEST(DialogToolButtonStates, EventsMoveTheStateAndRunTheAction)
{
    // Each row is one step from a state, with inside saying whether the pointer is on the button.
    // Inside, left together with Shift counts as hovering, while outside, left with Control still
    // holds the pressed state. A press on the button does not run the action; a click or double
    // click does, wherever the pointer is, and returns to normal. The wheel changes nothing.
    struct Case {
        std::int32_t state;
        std::uint32_t kind;
        std::uint32_t modifiers;
        bool inside;
        std::int32_t next;
        bool runs;
    };
    constexpr std::uint32_t kMove = ViewInputKind::Move;
    const Case cases[] = {
        {Normal, kMove, 0, true, Hover, false},
        {Normal, kMove, kLeft, true, PressedInside, false},
        {Hover, kMove, kLeft | ViewInputModifier::Shift, true, Hover, false},
        {Hover, kMove, 0, false, Normal, false},
        {PressedInside, kMove, kLeft, false, PressedOutside, false},
        {PressedOutside, kMove, kLeft, false, PressedOutside, false},
        {PressedOutside, kMove, kLeft | ViewInputModifier::Control, false, PressedOutside, false},
        // Pressed elsewhere: dragging keeps the button normal.
        {Hover, kMove, kLeft, false, Normal, false},
        {PressedOutside, kMove, 0, false, Normal, false},
        // Re-entering with the left button held runs the action.
        {PressedOutside, kMove, kLeft, true, PressedInside, true},
        {PressedOutside, kMove, 0, true, Hover, false},
        {Normal, ViewInputKind::Press, kLeft, true, PressedInside, false},
        {Hover, ViewInputKind::Press, kLeft, false, Normal, false},
        {Hover, ViewInputKind::Click, kLeft, false, Normal, true},
        {PressedInside, ViewInputKind::DoubleClick, kLeft, true, Normal, true},
        {PressedOutside, ViewInputKind::Wheel, 0, true, PressedOutside, false},
    };
    for (const Case& c : cases) {
        const DialogButtonStep step = stepDialogButton(c.state, c.kind, c.modifiers, c.inside);
        EXPECT_EQ(c.next, step.state) << c.state << " kind " << c.kind << " mods " << c.modifiers << " in " << c.inside;
        EXPECT_EQ(c.runs, step.runAction)
            << c.state << " kind " << c.kind << " mods " << c.modifiers << " in " << c.inside;
    }
}

TEST(DialogButtonColours, DeviceColoursBecomeOpaqueRgbPixels)
{
    // Device colours carry red in the low byte, pixels carry it above green and blue. 0xBF6001 is
    // red 01, green 60, blue BF, so the pixel is 0xFF0160BF with full alpha added. The grey value
    // below looks the same in both orders and checks the alpha alone.
    EXPECT_EQ(0xFF0160BFu, deviceColourToPixel(0xBF6001u));
    EXPECT_EQ(0xFF2B2B2Bu, deviceColourToPixel(0x2B2B2Bu));
    EXPECT_EQ(0xFFBEDAF3u, deviceColourToPixel(0xF3DABEu));
    // A state number without colours of its own gives zeros; combining the three with OR needs one
    // comparison for all.
    const DialogButtonColours unknown = dialogButtonColours(4);
    EXPECT_EQ(0u, unknown.pen | unknown.brush | unknown.text);
}

TEST_F(DialogToolButtonTest, DrawsShadePanelAndButtonPixels)
{
    draw();
    // Rectangles include left and top but not right and bottom. The button therefore covers x 40
    // to 79 and y 72 to 87, and the probes below sit on the last pixel inside and the first one
    // outside.
    EXPECT_EQ((ViewRect{40, 72, 80, 88}), button->buttonRect());
    // The shade stops at the panel on every side.
    const std::uint32_t shade = 0x80000000u;
    // The panel replaces the shade instead of blending with it: its pixels are the plain opaque
    // colour.
    const std::uint32_t panel = 0xFF2B2B2Bu;
    EXPECT_EQ(shade, at(0, 0));
    EXPECT_EQ(shade, at(119, 119));
    EXPECT_EQ(shade, at(50, 1));
    EXPECT_EQ(panel, at(50, 2));
    EXPECT_EQ(panel, at(50, 117));
    EXPECT_EQ(shade, at(50, 118));
    EXPECT_EQ(shade, at(9, 60));
    EXPECT_EQ(panel, at(10, 60));
    EXPECT_EQ(panel, at(109, 60));
    EXPECT_EQ(shade, at(110, 60));
    // Normal state: pen and brush both 0x202020.
    EXPECT_EQ(0xFF202020u, at(40, 72));
    EXPECT_EQ(0xFF202020u, at(60, 80));
    EXPECT_EQ(panel, at(39, 80));
    EXPECT_EQ(panel, at(80, 80));
    EXPECT_EQ(panel, at(60, 88));

    // Three quarters of 120 is 90, so the minimum message area applies although it is larger than
    // the buffer.
    EXPECT_EQ((ViewRect{0, 0, 320, 240}), painter.messageBounds);
    ASSERT_EQ(2u, painter.drawn.size());
    EXPECT_EQ(kDialogToolButtonMessage, painter.drawn[0].text);
    EXPECT_EQ((ViewRect{50, 32, 70, 42}), painter.drawn[0].rect);
    // The painter receives device colours without alpha, unlike the pixels checked above.
    EXPECT_EQ(0xA4A4A4u, painter.drawn[0].colour);
    EXPECT_EQ(kDialogToolButtonLabel, painter.drawn[1].text);
    // The label gets the whole button rectangle, not the smaller measured size.
    EXPECT_EQ((ViewRect{40, 72, 80, 88}), painter.drawn[1].rect);
    EXPECT_EQ(0xA4A4A4u, painter.drawn[1].colour);
}

TEST_F(DialogToolButtonTest, ButtonColoursFollowTheState)
{
    struct Case {
        std::int32_t state;
        std::uint32_t penPixel, brushPixel, text;
    };
    const Case cases[] = {
        {Hover, 0xFF0160BFu, 0xFF66717Bu, 0xF0F0FFu},
        {PressedOutside, 0xFF0160BFu, 0xFF8394A3u, 0xF0F0FFu},
        {PressedInside, 0xFF0160BFu, 0xFFBEDAF3u, 0x85B1FFu},
    };
    // Needed before the first event, since it sets the rectangle that the moves and presses below
    // are tested against.
    draw();
    for (const Case& c : cases) {
        // Puts the button back to normal so that each case starts alike. The events then build up
        // the state: the move gives hover, the press gives pressed inside, and dragging to (5, 5)
        // gives pressed outside.
        button->end(nullptr);
        send(ViewInputKind::Move, 0, 60, 80);
        if (c.state != Hover)
            send(ViewInputKind::Press, kLeft, 60, 80);
        if (c.state == PressedOutside)
            send(ViewInputKind::Move, kLeft, 5, 5);
        ASSERT_EQ(c.state, button->state());
        painter.drawn.clear();
        draw();
        // The four corners and two edge points carry the pen colour. The next probes start one
        // pixel further in, at (41, 73), and must already show the brush, so the outline is one
        // pixel wide.
        for (auto [x, y] : {std::pair{40, 72}, {79, 72}, {40, 87}, {79, 87}, {60, 72}, {40, 80}})
            EXPECT_EQ(c.penPixel, at(x, y)) << c.state << " at " << x << "," << y;
        for (auto [x, y] : {std::pair{41, 73}, {78, 86}, {60, 80}})
            EXPECT_EQ(c.brushPixel, at(x, y)) << c.state << " at " << x << "," << y;
        ASSERT_EQ(2u, painter.drawn.size());
        EXPECT_EQ(c.text, painter.drawn[1].colour) << c.state;
    }
}

TEST_F(DialogToolButtonTest, UnmeasuredTextStillDrawsPanelAndButton)
{
    // The fake still reports 20 x 10 and 10 x 6 along with the failure. The sizes below show that
    // those numbers are dropped and zero is used instead.
    painter.measures = false;
    draw();
    // Nothing measured: panel 90 × 100 around (60, 60), button 30 × 10.
    EXPECT_EQ((ViewRect{45, 70, 75, 80}), button->buttonRect());
    EXPECT_EQ(0x80000000u, at(14, 60));
    EXPECT_EQ(0xFF2B2B2Bu, at(15, 60));
    EXPECT_EQ(0xFF202020u, at(45, 70));
    EXPECT_EQ(0xFF2B2B2Bu, at(45, 80));
}

TEST_F(DialogToolButtonTest, OtherWindowsAreNotDrawn)
{
    Holder<FakeWindow> other;
    other.attach(new FakeWindow);
    other->AddRef();
    std::vector<std::uint32_t> buffer(64, 7u);
    // Another window is not an error: S_FALSE says that nothing was drawn. The filler value 7
    // would reveal a single touched pixel, and the painter must not have been called either.
    EXPECT_EQ(S_FALSE, button->drawOverlay(other.get(), {&painter, {buffer.data(), 8, 8}}));
    EXPECT_EQ(std::vector<std::uint32_t>(64, 7u), buffer);
    EXPECT_TRUE(painter.drawn.empty());
}

TEST_F(DialogToolButtonTest, LeavingAndReenteringWithTheButtonHeldRunsTheAction)
{
    draw();
    send(ViewInputKind::Press, kLeft, 60, 80);
    // The point is still on the panel but off the button, so the state follows the button's
    // rectangle, not the panel's.
    send(ViewInputKind::Move, kLeft, 100, 100);
    EXPECT_EQ(PressedOutside, button->state());
    // The queue is empty at this point: pressing and leaving queue nothing.
    EXPECT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(0, action->runs);

    // Set before the queue runs, because the button asks for the cursor once the action has
    // finished.
    window->cursorX = 41;
    window->cursorY = 73;
    send(ViewInputKind::Move, kLeft, 41, 73);
    EXPECT_EQ(PressedInside, button->state());
    // Taken after the move has caused its own repaint, so the one extra request counted below
    // belongs to the end of the action.
    const int before = window->invalidations;
    EXPECT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(1, action->runs);
    // The cursor is still over the button: hover, and a repaint.
    EXPECT_EQ(Hover, button->state());
    EXPECT_EQ(before + 1, window->invalidations);
    EXPECT_TRUE(window->erased);
    // One undo entry under the group's name.
    EXPECT_TRUE(queue->CanUndo());
}

TEST_F(DialogToolButtonTest, PressingOutsideAndDraggingOntoTheButtonDoesNothing)
{
    draw();
    send(ViewInputKind::Press, kLeft, 5, 5);
    // The press at (5, 5) left the button normal, and entering from normal with the left button
    // held shows it as pressed but queues nothing. Entering from the pressed-outside state is what
    // runs the action.
    send(ViewInputKind::Move, kLeft, 60, 80);
    EXPECT_EQ(PressedInside, button->state());
    // The release arrives as a move without the button.
    send(ViewInputKind::Move, 0, 60, 80);
    EXPECT_EQ(Hover, button->state());
    EXPECT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(0, action->runs);
}

TEST_F(DialogToolButtonTest, ClickAnywhereRunsTheActionAndTheCursorDecidesHover)
{
    draw();
    // Cursor and events are set apart on purpose: the move makes the button hover, but the window
    // will report a cursor away from it.
    window->cursorX = 5;
    window->cursorY = 5;
    send(ViewInputKind::Move, 0, 60, 80);
    send(ViewInputKind::Click, kLeft, 5, 5);
    // The click resets the state at once, although the action is still waiting in the queue.
    EXPECT_EQ(Normal, button->state());
    EXPECT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(1, action->runs);
    // With the cursor at (5, 5) the finished action leaves the button normal; hovering before the
    // click does not bring hover back.
    EXPECT_EQ(Normal, button->state());

    // This point lies outside the button, and the double click still runs the action once.
    send(ViewInputKind::DoubleClick, kLeft, 110, 3);
    EXPECT_EQ(S_OK, queue->RunPending());
    EXPECT_EQ(2, action->runs);
}

TEST_F(DialogToolButtonTest, OnlyAChangedStateRepaintsAndAHostWithoutWindowIsSkipped)
{
    draw();
    // Normal stays normal, so there is no repaint. Entering the button asks for one, and moving on
    // within it for none.
    send(ViewInputKind::Move, 0, 5, 5);
    EXPECT_EQ(0, window->invalidations);
    send(ViewInputKind::Move, 0, 60, 80);
    EXPECT_EQ(1, window->invalidations);
    send(ViewInputKind::Move, 0, 61, 80);
    EXPECT_EQ(1, window->invalidations);

    // Without a host the state still follows the event, from hover to normal, but no repaint is
    // requested, so the count stays at 1. A null event is refused instead.
    ViewInputEvent noHost{nullptr, ViewInputKind::Move, 0, 5, 5, 0};
    EXPECT_EQ(S_OK, button->process(&noHost));
    EXPECT_EQ(Normal, button->state());
    EXPECT_EQ(1, window->invalidations);
    EXPECT_EQ(E_POINTER, button->process(nullptr));
}

TEST_F(DialogToolButtonTest, WinsEveryEventOfItsViewAndAnswersItsIdentifier)
{
    for (std::uint32_t kind : {ViewInputKind::Move, ViewInputKind::Press, ViewInputKind::Click,
                               ViewInputKind::DoubleClick, ViewInputKind::Wheel}) {
        ViewInputEvent event{window.get(), kind, 0, 0, 0, 0};
        // Starts at zero, so the highest 32-bit value has to come from the call. The wheel is
        // included although it does not affect the state.
        std::uint32_t priority = 0;
        ASSERT_EQ(S_OK, button->getPriority(&event, &priority));
        EXPECT_EQ(0xFFFFFFFFu, priority) << kind;
    }
    EXPECT_FALSE(button->wantsCapture());

    // The handler lists find it by the handler id, the tool host by its
    // identity.
    Holder<IInputHandler> handler;
    // Both interfaces are requested from the same object, the way hosts that know just the
    // interface id would reach it.
    ASSERT_EQ(S_OK, button->QueryInterface(iidOf<IInputHandler>(), reinterpret_cast<void**>(handler.put())));
    Holder<IToolIdentity> identity;
    ASSERT_EQ(S_OK, button->QueryInterface(iidOf<IToolIdentity>(), reinterpret_cast<void**>(identity.put())));
    GUID id{};
    ASSERT_EQ(S_OK, identity->getToolIdentifier(&id));
    EXPECT_TRUE(IsEqualGUID(kToolId, id));
    EXPECT_EQ(E_POINTER, identity->getToolIdentifier(nullptr));

    send(ViewInputKind::Press, kLeft, 0, 0);
    // Ending the tool clears the state and accepts a null argument, which the colour test also
    // uses between its cases.
    EXPECT_EQ(S_OK, button->end(nullptr));
    EXPECT_EQ(Normal, button->state());
}

TEST(DialogToolButtonCreation, RefusesMissingParts)
{
    // Window, action and queue are declared before the button, so they are destroyed after it.
    Holder<FakeWindow> window;
    window.attach(new FakeWindow);
    window->AddRef();
    Holder<CountingTask> action;
    action.attach(new CountingTask);
    action->AddRef();
    Holder<ITaskExecutor> queue;
    ASSERT_EQ(S_OK, createTaskExecutor(queue.put()));
    Holder<DialogToolButton> button;
    // One required part is missing per call. The fourth call passes all of them and succeeds,
    // which shows that the missing part was the reason for each refusal.
    EXPECT_EQ(E_INVALIDARG, createDialogToolButton(button.put(), nullptr, queue.get(), action.get(), kToolId));
    EXPECT_EQ(E_INVALIDARG, createDialogToolButton(button.put(), window.get(), nullptr, action.get(), kToolId));
    EXPECT_EQ(E_INVALIDARG, createDialogToolButton(button.put(), window.get(), queue.get(), nullptr, kToolId));
    EXPECT_EQ(S_OK, createDialogToolButton(button.put(), window.get(), queue.get(), action.get(), kToolId));
    // A null first text is refused on a button that was created properly, even with a valid second
    // one.
    EXPECT_EQ(E_INVALIDARG, button->setTexts(nullptr, u"x"));
}

} // namespace
} // namespace vm
