/*
 * Feeds synthetic wheel, press and move events to the 2-D view navigators and checks the state
 * they write back. The fake view is also the host of each event: a navigator reads scale, centre
 * and sizes from it and stores the new state there, so successive events compound. A drag goes
 * through getPriority, begin and then process for its moves, and getPriority has to come first
 * because it also picks between pan and zoom. The fake key and pointer are handed over by address,
 * which lets a test change or inspect them between events. A second fixture puts the map and notch
 * navigators on the same view.
 */
#include "applications/app/members/image_view_navigator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// A 2-D view that keeps its state and what it was told, and answers the
// camera of its render target.
class FakeView final : public ComObject<FakeView, IViewNavigation2D, IViewProjectionCamera> {
public:
    std::int32_t getViewKind() override { return kind; }
    HRESULT getViewState(NavigatorViewState* out) override
    {
        *out = state;
        return S_OK;
    }
    // Replaces the whole state and logs the transition time, so the next event starts from the
    // result of the last one and the number of entries tells how many times a navigator wrote.
    HRESULT setViewState(const NavigatorViewState& next, std::int32_t transition) override
    {
        state = next;
        transitions.push_back(transition);
        return S_OK;
    }
    HRESULT getImageSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT getClientSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = 640;
        *h = 480;
        return S_OK;
    }
    HRESULT getCurrentItem(IUnknown** out) override
    {
        *out = nullptr;
        // With no item set the answer is S_FALSE and a null pointer. S_FALSE still passes
        // SUCCEEDED, so a caller has to look at the pointer or the exact code to tell that there
        // is no item.
        if (!item)
            return S_FALSE;
        return item.copyTo(out);
    }
    HRESULT computeViewProjection(const double matrix[16], std::int32_t w, std::int32_t h) override
    {
        // Keeps the two diagonal elements that RenderedItem fills with the scale, then the client
        // size. A test can thus read back from entry 0 which state the camera was computed for.
        projections.push_back({matrix[0], matrix[5], double(w), double(h)});
        return S_OK;
    }

    std::int32_t kind = 0;
    // The order is scale, centreX, centreY. The centre is half of the 640 x 480 client area, and
    // it is a position in client pixels, not in image pixels.
    NavigatorViewState state{641.0, 320.0, 240.0};
    std::int32_t width = 3072;
    std::int32_t height = 2048;
    Holder<IUnknown> item;
    std::vector<std::int32_t> transitions;
    std::vector<std::vector<double>> projections;
};

// An item drawn by the 3-D renderer: its matrix carries the state's scale.
class RenderedItem final : public ComObject<RenderedItem, IItemRenderView> {
public:
    HRESULT prepareForState(const NavigatorViewState&) override { return S_OK; }
    // Puts the scale of the state it is given into the matrix, so a projection made from a stale
    // state shows up as a wrong number.
    HRESULT getViewMatrix(const NavigatorViewState& state, double m[16]) override
    {
        for (int i = 0; i < 16; ++i)
            m[i] = 0.0;
        m[0] = state.scale;
        m[5] = state.scale;
        return S_OK;
    }
    double getZoomValue() override { return 1.0; }
    std::uint32_t getRenderFlags() override { return 2; }
};

// Reports Space as down while held is set and any other key as up. The modifiers stay 0 because
// the events carry their own.
class SpaceKey final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey key) const override { return held && key == HeldKey::Space; }
    CursorPosition cursorPosition() const override { return {}; }
    void nudge() override {}
    bool held = false;
};

// Counts cursor calls instead of touching the real cursor. The window origin is a fixed 1000, 500,
// unequal in x and y and not zero, so a client position that was not converted to screen
// coordinates, or was converted with the axes swapped, fails the test.
class RecordingPointer final : public ViewPointerControl {
public:
    CursorPosition windowOrigin(IUnknown*) override { return {1000, 500}; }
    void hideCursor() override { ++hidden; }
    void showCursor() override { ++shown; }
    void moveCursorTo(CursorPosition screen) override { moves.push_back(screen); }
    int hidden = 0;
    int shown = 0;
    std::vector<CursorPosition> moves;
};

// Holds one view and one plain navigator that pans with the middle button and zooms with the
// right. Each test gets a new fixture, so modes, sums and counters do not carry over between
// tests.
struct NavigatorFixture : ::testing::Test {
    void SetUp() override
    {
        // The extra parentheses are needed: the preprocessor does not know template brackets and
        // would split the macro's arguments at the comma between the two type names.
        ASSERT_EQ(S_OK, (createObject<FakeView, FakeView>(view.put())));
        ASSERT_EQ(S_OK, createImageViewNavigator(navigator.put(), ViewInputModifier::MiddleButton, &space, &pointer));
    }

    ViewInputEvent event(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y,
                         std::int32_t delta = 0)
    {
        ViewInputEvent e;
        // FakeView derives from two interfaces, so the cast says which base pointer becomes the
        // host.
        e.host = static_cast<IViewNavigation2D*>(view.get());
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = x;
        e.y = y;
        e.wheelDelta = delta;
        return e;
    }

    std::uint32_t priorityOf(const ViewInputEvent& e)
    {
        // 99 is none of the priorities expected here, so a handler that returns S_OK without
        // writing its answer is noticed.
        std::uint32_t priority = 99;
        EXPECT_EQ(S_OK, navigator->getPriority(&e, &priority));
        return priority;
    }

    Holder<FakeView> view;
    Holder<IViewInputHandler> navigator;
    SpaceKey space;
    RecordingPointer pointer;
};

// One notch is a delta of 120 and multiplies the scale by 1.1. The centre moves away from the
// pointer by the same factor: 641 becomes 705.1, and 320 becomes 200 - (200 - 320) * 1.1 = 332.
// Each row continues from the row before, so an error in one step also shows in the later ones.
TEST_F(NavigatorFixture, WheelNotchesZoomByATenthAboutThePointer)
{
    // From the fitted state of a 3072 x 2048 photograph in a 640 x 480
    // pane: scale 641 about the client centre.
    const NavigatorViewState expected[] = {
        {705.1, 332, 249},
        {775.61, 345.2, 258.9},
        {853.171, 359.72, 269.79},
        {938.4881, 375.692, 281.769},
        {1032.33691, 393.2612, 294.9459},
        {1135.570601, 412.58732, 309.44049},
        {1249.1276611, 433.846052, 325.384539},
        {1374.04042721, 457.2306572, 342.9229929},
        {1511.444469931, 482.95372292, 362.21529219},
    };
    for (const NavigatorViewState& step : expected) {
        const ViewInputEvent wheel = event(ViewInputKind::Wheel, 0, 200, 150, 120);
        ASSERT_EQ(S_OK, navigator->process(&wheel));
        EXPECT_NEAR(step.scale, view->state.scale, 1e-6);
        EXPECT_NEAR(step.centreX, view->state.centreX, 1e-6);
        EXPECT_NEAR(step.centreY, view->state.centreY, 1e-6);
    }
    // Nine events must give exactly nine writes, each with the navigator's transition time.
    EXPECT_EQ(std::vector<std::int32_t>(9, kNavigatorTransitionMs), view->transitions);
}

// The scale is held between 32 and 100 times the larger image side. Within one event the factor
// grows linearly with the delta, 1 + delta / 1200, while separate events multiply.
TEST_F(NavigatorFixture, ScaleStaysBetween32AndAHundredPixelsPerImagePixel)
{
    struct Case {
        NavigatorViewState start;
        std::int32_t delta;
        std::int32_t width;
        std::int32_t height;
        double scale;
    };
    // Worked through: 33 * 0.9 = 29.7 is raised to 32; a delta of 12000 gives 1000 * (1 + 10) =
    // 11000; 390000 * 1.1 = 429000 is cut to 100 * 4000 = 400000. For -7200 the factor is 1 - 6 =
    // -5, so the floor also has to catch a negative product. With an image of 0 x 0 the upper
    // bound would be 0, and the floor wins over it.
    const Case cases[] = {
        {{641.0, 320.0, 240.0}, -7200, 3072, 2048, 32.0}, // far out: the floor
        {{33.0, 320.0, 240.0}, -120, 3072, 2048, 32.0}, // one notch below the floor
        {{1000.0, 0.0, 0.0}, 12000, 3072, 2048, 11000.0}, // ten notches at once
        {{390000.0, 0.0, 0.0}, 120, 4000, 3000, 400000.0}, // the ceiling of a 4000-pixel side
        {{390000.0, 0.0, 0.0}, 120, 3000, 4000, 400000.0}, // portrait: the larger side counts
        {{100.0, 0.0, 0.0}, 120, 0, 0, 32.0}, // no pixels: still at least 32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        view->state = c.start;
        view->width = c.width;
        view->height = c.height;
        const ViewInputEvent wheel = event(ViewInputKind::Wheel, 0, 200, 150, c.delta);
        ASSERT_EQ(S_OK, navigator->process(&wheel));
        EXPECT_DOUBLE_EQ(c.scale, view->state.scale);
        // The image point under the pointer stays there.
        const double ratio = c.scale / c.start.scale;
        // The ratio uses the scale after limiting. Were the centre moved by the unlimited factor,
        // the image would slide under the pointer whenever a bound is hit.
        EXPECT_NEAR(200 - (200 - c.start.centreX) * ratio, view->state.centreX, 1e-6);
    }

    // A view that lost its scale (a zero-sized window, say) comes back at
    // the floor without moving its centre, never dividing by zero.
    for (const double lost : {0.0, -5.0, std::nan("")}) {
        // NaN compares false with every number, so a guard written as scale <= 0 would let it
        // through. The pointer is at 200, 150 here, yet the centre must stay at 10, 20, because
        // without a valid old scale there is no ratio to move it by.
        view->state = {lost, 10.0, 20.0};
        const ViewInputEvent wheel = event(ViewInputKind::Wheel, 0, 200, 150, 120);
        ASSERT_EQ(S_OK, navigator->process(&wheel));
        EXPECT_DOUBLE_EQ(32.0, view->state.scale);
        EXPECT_DOUBLE_EQ(10.0, view->state.centreX);
        EXPECT_DOUBLE_EQ(20.0, view->state.centreY);
    }

    // Ten single notches on a scale of 1000.
    view->state = {1000.0, 0.0, 0.0};
    // The last case left both sides at 0, which would hold the scale at 32. Setting one side is
    // enough, since the larger one counts: the bound becomes 400000, far above the 1000 * 1.1^10 =
    // 2593.74 reached here.
    view->width = 4000;
    for (int i = 0; i < 10; ++i) {
        const ViewInputEvent wheel = event(ViewInputKind::Wheel, 0, 0, 0, 120);
        ASSERT_EQ(S_OK, navigator->process(&wheel));
    }
    EXPECT_NEAR(2593.74246, view->state.scale, 1e-5);
}

// Besides the priority, getPriority sets the mode: 0 for the pan button, 1 for the zoom button.
// The row order matters, since the last three rows expect the mode 1 left by the right-button
// press before them.
TEST_F(NavigatorFixture, ClaimsWheelAndButtonsAndSpaceLiftsThem)
{
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        bool spaceHeld;
        std::uint32_t priority;
        std::int32_t mode;
    };
    namespace M = ViewInputModifier;
    // Space raises a claim that already exists and does not create one: the wheel goes from 10 to
    // 10000, but a left press stays at 0. An extra Control also turns a middle press into 0, so
    // the modifiers must match the button exactly.
    const Case cases[] = {
        {ViewInputKind::Wheel, 0, false, 10, 0},
        {ViewInputKind::Wheel, 0, true, 10000, 0},
        {ViewInputKind::Press, M::MiddleButton, false, 1, 0},
        {ViewInputKind::Press, M::RightButton, false, 1, 1},
        {ViewInputKind::Press, M::MiddleButton, true, 10000, 0},
        {ViewInputKind::Press, M::RightButton, true, 10000, 1},
        // Other buttons: not interested, Space or not, and the mode stays.
        {ViewInputKind::Press, M::LeftButton, true, 0, 1},
        {ViewInputKind::Press, M::MiddleButton | M::Control, false, 0, 1},
        {ViewInputKind::Move, 0, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << " " << c.modifiers << " " << c.spaceHeld);
        space.held = c.spaceHeld;
        EXPECT_EQ(c.priority, priorityOf(event(c.kind, c.modifiers, 5, 5)));
        EXPECT_EQ(c.mode, static_cast<ImageViewNavigator*>(navigator.get())->mode());
    }
    EXPECT_TRUE(navigator->wantsCapture());
}

TEST_F(NavigatorFixture, PanMovesTheCentreAndZoomDragReturnsThePointer)
{
    // Pan with the middle button.
    const ViewInputEvent press = event(ViewInputKind::Press, ViewInputModifier::MiddleButton, 100, 100);
    // Asking for the priority is part of the setup, not just a check: it puts the navigator in pan
    // mode before begin.
    ASSERT_EQ(1u, priorityOf(press));
    ASSERT_EQ(S_OK, navigator->begin(&press));
    const ViewInputEvent move = event(ViewInputKind::Move, ViewInputModifier::MiddleButton, 130, 90);
    ASSERT_EQ(S_OK, navigator->process(&move));
    const ViewInputEvent further = event(ViewInputKind::Move, ViewInputModifier::MiddleButton, 140, 95);
    ASSERT_EQ(S_OK, navigator->process(&further));
    // The two moves add up to the distance from the press: 320 + 40 = 360 and 240 - 5 = 235.
    // Adding the full offset from the press at each move would count the first 30 pixels twice.
    EXPECT_DOUBLE_EQ(360.0, view->state.centreX);
    EXPECT_DOUBLE_EQ(235.0, view->state.centreY);
    EXPECT_DOUBLE_EQ(641.0, view->state.scale);
    ASSERT_EQ(S_OK, navigator->end(press.host));
    EXPECT_EQ(0, pointer.hidden);
    EXPECT_TRUE(pointer.moves.empty()) << "a pan leaves the pointer where it was released";

    // Zoom with the right button: ten pixels down is ten per cent about the
    // press point, and the pointer comes back to where the drag began.
    view->state = {1000.0, 300.0, 200.0};
    const ViewInputEvent zoomPress = event(ViewInputKind::Press, ViewInputModifier::RightButton, 100, 100);
    ASSERT_EQ(1u, priorityOf(zoomPress));
    ASSERT_EQ(S_OK, navigator->begin(&zoomPress));
    EXPECT_EQ(1, pointer.hidden);
    // The pointer also goes 50 pixels sideways, which must not affect the zoom. Ten rows down give
    // the factor 1.1.
    const ViewInputEvent zoomMove = event(ViewInputKind::Move, ViewInputModifier::RightButton, 150, 110);
    ASSERT_EQ(S_OK, navigator->process(&zoomMove));
    EXPECT_DOUBLE_EQ(1100.0, view->state.scale);
    EXPECT_DOUBLE_EQ(100 + 200 * 1.1, view->state.centreX);
    EXPECT_DOUBLE_EQ(100 + 100 * 1.1, view->state.centreY);
    ASSERT_EQ(S_OK, navigator->end(zoomPress.host));
    ASSERT_EQ(1u, pointer.moves.size());
    // The press point in screen coordinates: 1000 + 100 and 500 + 100. The pointer was hidden
    // during the drag and has to be shown again once it is back.
    EXPECT_EQ(1100, pointer.moves[0].x);
    EXPECT_EQ(600, pointer.moves[0].y);
    EXPECT_EQ(1, pointer.shown);

    // Other events change nothing; a host without the view's navigation
    // face fails the wheel.
    const ViewInputEvent click = event(ViewInputKind::Click, ViewInputModifier::LeftButton, 1, 1);
    EXPECT_EQ(S_OK, navigator->process(&click));
    EXPECT_DOUBLE_EQ(1100.0, view->state.scale);
    ViewInputEvent foreign = event(ViewInputKind::Wheel, 0, 1, 1, 120);
    foreign.host = nullptr;
    EXPECT_EQ(E_FAIL, navigator->process(&foreign));
}

// This handler zooms like the plain navigator and also updates the camera of an item that the
// renderer draws. The item is set after begin and still takes effect, so process looks it up anew
// for each event.
TEST_F(NavigatorFixture, RenderViewZoomKeepsOnlyARenderedItemsCameraInStep)
{
    Holder<IViewInputHandler> zoom;
    ASSERT_EQ(S_OK, createRenderViewZoomHandler(zoom.put(), ViewInputModifier::MiddleButton));
    const ViewInputEvent press = event(ViewInputKind::Wheel, 0, 200, 150, 120);

    // A photograph: the view zooms, no camera changes.
    ASSERT_EQ(S_OK, zoom->begin(&press));
    ASSERT_EQ(S_OK, zoom->process(&press));
    EXPECT_NEAR(705.1, view->state.scale, 1e-9);
    EXPECT_TRUE(view->projections.empty());

    // An item drawn by the renderer: its camera follows the new state.
    Holder<RenderedItem> item;
    ASSERT_EQ(S_OK, (createObject<RenderedItem, RenderedItem>(item.put())));
    view->item = Holder<IUnknown>(static_cast<IItemRenderView*>(item.get()));
    // No second begin comes first; the run that started without an item is still open. The scale
    // goes from 705.1 to 775.61, and the camera must be computed from the new value, not the old
    // one.
    ASSERT_EQ(S_OK, zoom->process(&press));
    ASSERT_EQ(1u, view->projections.size());
    EXPECT_NEAR(775.61, view->projections[0][0], 1e-9);
    EXPECT_EQ(640.0, view->projections[0][2]);
    EXPECT_EQ(480.0, view->projections[0][3]);
    ASSERT_EQ(S_OK, zoom->end(press.host));

    // Without a held camera (after the run ended) nothing is projected.
    ASSERT_EQ(S_OK, zoom->process(&press));
    EXPECT_EQ(1u, view->projections.size());
}

// A view of the map's kind at a power-of-two scale, and the two
// navigators of the views of their own kind.
struct KindNavigatorFixture : NavigatorFixture {
    void SetUp() override
    {
        NavigatorFixture::SetUp();
        view->kind = kMapViewNavigatorKind;
        view->state = {2048.0, 400.0, 300.0};
        // The upper bound on the scale grows with the larger side. At 1 << 27 pixels it is far out
        // of reach, so the doublings in these tests are not refused unless a test sets a smaller
        // image.
        view->width = 1 << 27;
        view->height = 1 << 27;
        ASSERT_EQ(S_OK, createMapWheelNavigator(map.put(), ViewInputModifier::MiddleButton, &space, &pointer));
        ASSERT_EQ(S_OK, createNotchZoomNavigator(notch.put(), ViewInputModifier::MiddleButton, &space, &pointer));
    }

    std::uint32_t claim(IViewInputHandler* handler, const ViewInputEvent& e)
    {
        std::uint32_t priority = 99;
        EXPECT_EQ(S_OK, handler->getPriority(&e, &priority));
        return priority;
    }

    Holder<IViewInputHandler> map;
    Holder<IViewInputHandler> notch;
};

// The extra 1 lets a specialised navigator win over the plain one in views of its own kind. In
// other views it claims the plain priority, and where it has no interest it stays at 0 rather than
// 1.
TEST_F(KindNavigatorFixture, EachClaimsOneMoreInViewsOfItsKindOnly)
{
    const ViewInputEvent wheel = event(ViewInputKind::Wheel, 0, 10, 10, 120);
    const ViewInputEvent drag = event(ViewInputKind::Move, ViewInputModifier::MiddleButton, 10, 10);
    const ViewInputEvent other = event(ViewInputKind::Move, ViewInputModifier::LeftButton, 10, 10);
    EXPECT_EQ(claim(map.get(), wheel), kNavigatorWheelPriority + 1);
    EXPECT_EQ(claim(map.get(), drag), kNavigatorDragPriority + 1);
    EXPECT_EQ(claim(map.get(), other), 0u);
    EXPECT_EQ(claim(notch.get(), wheel), kNavigatorWheelPriority);
    view->kind = kNotchZoomViewKind;
    EXPECT_EQ(claim(notch.get(), wheel), kNavigatorWheelPriority + 1);
    EXPECT_EQ(claim(map.get(), wheel), kNavigatorWheelPriority);
    // Space lifts every claim alike.
    space.held = true;
    // The view is still of the notch kind, but the extra 1 is not added on top of the Space
    // priority, so both handlers answer with the same value.
    EXPECT_EQ(claim(notch.get(), wheel), kNavigatorSpacePriority);
    EXPECT_EQ(claim(map.get(), wheel), kNavigatorSpacePriority);
}

// Small deltas are summed until the sum passes 10 in either direction; then the scale changes by
// one factor of two and the sum returns to 0. The bound itself is not enough: 10 and -10 do
// nothing, -11 halves.
TEST_F(KindNavigatorFixture, SummedWheelDeltasDoubleOrHalveAboutThePointer)
{
    struct Step {
        std::int32_t delta;
        double scale;
        std::int32_t sum;
    };
    // +4 +4 +4 doubles once at 12 and starts again; -11 halves; a tenth of
    // a notch either way does nothing.
    const Step steps[] = {{4, 2048.0, 4},     {4, 2048.0, 8},  {4, 4096.0, 0},   {10, 4096.0, 10},
                          {-20, 4096.0, -10}, {-1, 2048.0, 0}, {120, 4096.0, 0}, {-120, 2048.0, 0}};
    // This local hides the fixture's member of the same name. The cast reaches the sums, which the
    // handler interface does not offer.
    auto* navigator = static_cast<MapWheelNavigator*>(map.get());
    for (const Step& step : steps) {
        const NavigatorViewState before = view->state;
        const ViewInputEvent e = event(ViewInputKind::Wheel, 0, 100, 50, step.delta);
        ASSERT_EQ(S_OK, map->process(&e));
        EXPECT_EQ(view->state.scale, step.scale) << step.delta;
        EXPECT_EQ(navigator->wheelSum(), step.sum) << step.delta;
        // The map point under the pointer stays there: c' = p - (p - c)/s·s'.
        const double k = view->state.scale / before.scale;
        EXPECT_DOUBLE_EQ(view->state.centreX, 100.0 - (100.0 - before.centreX) * k);
        EXPECT_DOUBLE_EQ(view->state.centreY, 50.0 - (50.0 - before.centreY) * k);
    }
}

// Five doublings give 2^5 = 32. The centre ends at 640 - 240 * 32 = -7040 and 360 - 60 * 32 =
// -1560, well outside the window, and must not be limited to it.
TEST_F(KindNavigatorFixture, FiveNotchesZoomThirtyTwoTimes)
{
    for (int k = 0; k < 5; ++k) {
        const ViewInputEvent e = event(ViewInputKind::Wheel, 0, 640, 360, 120);
        ASSERT_EQ(S_OK, map->process(&e));
    }
    EXPECT_EQ(view->state.scale, 2048.0 * 32);
    EXPECT_DOUBLE_EQ(view->state.centreX, 640.0 - (640.0 - 400.0) * 32);
    EXPECT_DOUBLE_EQ(view->state.centreY, 360.0 - (360.0 - 300.0) * 32);
}

// A step that would cross a bound is refused as a whole, since limiting could leave a scale that
// is no power of two. Halving 32 would give 16, below the floor; doubling 1024 would give 2048,
// above 100 * 10 = 1000. The refused step still clears the sum.
TEST_F(KindNavigatorFixture, MapStepsLeavingTheScaleBoundsAreNotTaken)
{
    view->state = {32.0, 0.0, 0.0};
    ViewInputEvent e = event(ViewInputKind::Wheel, 0, 5, 5, -120);
    ASSERT_EQ(S_OK, map->process(&e));
    EXPECT_EQ(view->state.scale, 32.0);
    EXPECT_EQ(static_cast<MapWheelNavigator*>(map.get())->wheelSum(), 0);
    view->width = 10;
    view->height = 8;
    view->state = {1024.0, 0.0, 0.0};
    e.wheelDelta = 120;
    ASSERT_EQ(S_OK, map->process(&e));
    EXPECT_EQ(view->state.scale, 1024.0);
}

TEST_F(KindNavigatorFixture, MapZoomDragStepsByPowersOfTwoAboutThePressPoint)
{
    const ViewInputEvent press = event(ViewInputKind::Press, ViewInputModifier::RightButton, 100, 50);
    ASSERT_EQ(claim(map.get(), press), kNavigatorDragPriority + 1);
    ASSERT_EQ(S_OK, map->begin(&press));
    EXPECT_EQ(1, pointer.hidden);
    auto* navigator = static_cast<MapWheelNavigator*>(map.get());
    struct Step {
        std::int32_t y;
        double scale;
        std::int32_t sum;
    };
    // Rows since the last move: +4 +4 +4 doubles at 12; a move back up by
    // 3 and then 9 more halves at -12; a move that only goes sideways
    // changes nothing; one jump of 40 is one step.
    const Step steps[] = {{54, 2048, 4}, {58, 2048, 8}, {62, 4096, 0}, {59, 4096, -3},
                          {50, 2048, 0}, {50, 2048, 0}, {90, 4096, 0}, {89, 4096, -1}};
    for (const Step& step : steps) {
        const NavigatorViewState before = view->state;
        // x is 300 while the press was at 100, so a zoom about the pointer instead of the press
        // point would fail the centre checks.
        const ViewInputEvent move = event(ViewInputKind::Move, ViewInputModifier::RightButton, 300, step.y);
        ASSERT_EQ(S_OK, map->process(&move));
        EXPECT_EQ(view->state.scale, step.scale) << step.y;
        EXPECT_EQ(navigator->dragSum(), step.sum) << step.y;
        // About the press point, not the pointer.
        const double k = view->state.scale / before.scale;
        EXPECT_DOUBLE_EQ(view->state.centreX, 100.0 - (100.0 - before.centreX) * k) << step.y;
        EXPECT_DOUBLE_EQ(view->state.centreY, 50.0 - (50.0 - before.centreY) * k) << step.y;
    }
    ASSERT_EQ(S_OK, map->end(press.host));
    ASSERT_EQ(1u, pointer.moves.size());
    EXPECT_EQ(1100, pointer.moves[0].x);
    EXPECT_EQ(550, pointer.moves[0].y);

    // A new drag starts its sum afresh; the wheel keeps its own.
    const ViewInputEvent again = event(ViewInputKind::Press, ViewInputModifier::RightButton, 0, 0);
    ASSERT_EQ(claim(map.get(), again), kNavigatorDragPriority + 1);
    ASSERT_EQ(S_OK, map->begin(&again));
    // The last drag ended with a sum of -1. Starting from 0 keeps leftovers of one drag from
    // bringing on an early step in the next.
    EXPECT_EQ(navigator->dragSum(), 0);
    const ViewInputEvent down = event(ViewInputKind::Move, ViewInputModifier::RightButton, 0, 6);
    ASSERT_EQ(S_OK, map->process(&down));
    EXPECT_EQ(navigator->wheelSum(), 0);
    EXPECT_EQ(view->state.scale, 4096.0);
}

TEST_F(KindNavigatorFixture, MapScalesStayPowersOfTwoUnderAnyDrag)
{
    const ViewInputEvent press = event(ViewInputKind::Press, ViewInputModifier::RightButton, 320, 240);
    ASSERT_EQ(claim(map.get(), press), kNavigatorDragPriority + 1);
    ASSERT_EQ(S_OK, map->begin(&press));
    // A wandering drag, small and large moves both ways.
    std::int32_t y = 240;
    const std::int32_t moves[] = {1, 3, -2, 7, 13, -1, -30, 2, 2, 2, 2, 2, 2, -9, 45, -4, -4, -4, 1, 11, -200};
    for (std::int32_t dy : moves) {
        y += dy;
        const ViewInputEvent move = event(ViewInputKind::Move, ViewInputModifier::RightButton, 320, y);
        ASSERT_EQ(S_OK, map->process(&move));
        int exponent = 0;
        // frexp splits a number into a fraction from 0.5 up to 1 and a power of two, so the
        // fraction is exactly 0.5 just for powers of two: 2048 is 0.5 * 2^12. The comparison can
        // be exact because doubling and halving do not round.
        EXPECT_EQ(std::frexp(view->state.scale, &exponent), 0.5) << "scale " << view->state.scale;
    }
    // The pan button still pans.
    const ViewInputEvent pan = event(ViewInputKind::Press, ViewInputModifier::MiddleButton, 10, 10);
    // The zoom drag was not ended, so it is this claim that switches the navigator from zoom to
    // pan before the next begin.
    ASSERT_EQ(claim(map.get(), pan), kNavigatorDragPriority + 1);
    ASSERT_EQ(S_OK, map->begin(&pan));
    const NavigatorViewState before = view->state;
    const ViewInputEvent panMove = event(ViewInputKind::Move, ViewInputModifier::MiddleButton, 15, 30);
    ASSERT_EQ(S_OK, map->process(&panMove));
    EXPECT_EQ(view->state.scale, before.scale);
    EXPECT_DOUBLE_EQ(view->state.centreX, before.centreX + 5);
    EXPECT_DOUBLE_EQ(view->state.centreY, before.centreY + 20);
}

// The sign of the delta decides, not its size: a delta of 1 multiplies by the root of two and -600
// divides by it once. The way back is compared with a tolerance because the root of two is not
// exact in a double.
TEST_F(KindNavigatorFixture, NotchesMultiplyByRootTwo)
{
    view->kind = kNotchZoomViewKind;
    view->state = {1000.0, 0.0, 0.0};
    ViewInputEvent e = event(ViewInputKind::Wheel, 0, 10, 20, 1);
    ASSERT_EQ(S_OK, notch->process(&e));
    EXPECT_DOUBLE_EQ(view->state.scale, 1000.0 * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(view->state.centreX, 10.0 - 10.0 * std::sqrt(2.0));
    e.wheelDelta = -600;
    ASSERT_EQ(S_OK, notch->process(&e));
    EXPECT_NEAR(view->state.scale, 1000.0, 1e-9);
    // Drags are the plain navigator's: the pan moves the centre.
    const ViewInputEvent press = event(ViewInputKind::Press, ViewInputModifier::MiddleButton, 0, 0);
    std::uint32_t priority = 0;
    // The priority value is not checked here; the call is made because it selects the pan mode
    // that begin relies on.
    ASSERT_EQ(S_OK, notch->getPriority(&press, &priority));
    ASSERT_EQ(S_OK, notch->begin(&press));
    const double centre = view->state.centreX;
    const ViewInputEvent move = event(ViewInputKind::Move, ViewInputModifier::MiddleButton, 7, 0);
    ASSERT_EQ(S_OK, notch->process(&move));
    EXPECT_DOUBLE_EQ(view->state.centreX, centre + 7.0);
}

} // namespace
} // namespace vm
