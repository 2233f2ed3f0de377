/*
 * Checks how the navigation handler set ranks itself against other sets, holds the mouse capture
 * and passes on keys, and how its handlers act once a router feeds them mouse events. The ranking
 * tests mostly use fake handlers with given priorities, so the expected numbers show the set's own
 * arithmetic. The fixture puts real pan, orbit and wheel handlers behind a router and a view host
 * and compares the camera pose before and after an input. The last group drives the drag zoom
 * handler without set or router. Poses are 4x4 matrices stored by rows, with the position in
 * elements 12 to 14.
 */
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_handler_set.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/tests/input_test_support.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/view_input_router.h"
#include "platform/tick.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

using testing::CallLog;
using testing::drive;
using testing::FakeHandler;
using testing::FakeInputState;
using testing::poseLookingAt;
using testing::TestView;

constexpr std::uint32_t kMove = ViewInputKind::Move;
constexpr std::uint32_t kPress = ViewInputKind::Press;
constexpr std::uint32_t kRight = ViewInputModifier::RightButton;
constexpr std::uint32_t kShift = ViewInputModifier::Shift;

// The start pose looks down at a slant from height 4 to a point on z = 0, so the centre ray meets
// the ground and gives pan and zoom a point to work with.
const double kEye[3] = {-3, -6, 4};
const double kLook[3] = {2, 1, 0};

Holder<FakeHandler> makeHandler(const char* name, CallLog* log, std::uint32_t priority)
{
    return Holder<FakeHandler>::adopt(new FakeHandler(name, log, priority));
}

std::uint32_t setPriority(IInputHandlerSet* set, const ViewInputEvent& event)
{
    // The start value matches no expected rank, so a set that answers S_OK without writing the
    // priority is noticed.
    std::uint32_t priority = 12345;
    EXPECT_EQ(set->getPriority(&event, &priority), S_OK);
    return priority;
}

// The set answers with its best handler's priority divided by ten and rounded down: 4009 gives
// 400. Space adds 10000, but only if the best priority is at least 1000: 1000 gives 100 + 10000 =
// 10100, while 999 stays at 99. A set that wants nothing stays at 0 even with Space.
TEST(NavigationHandlerSetTest, RanksWithATenthUnlessSpaceLiftsIt)
{
    struct Case {
        std::uint32_t best;
        bool space;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {3000, false, 300}, {3000, true, 10300}, {1000, true, 10100}, {999, true, 99},
        {4009, false, 400}, {0, true, 0},        {500, true, 50},
    };
    for (const Case& c : cases) {
        FakeInputState input;
        input.hold(HeldKey::Space, c.space);
        Holder<IHandlerSet> set;
        ASSERT_EQ(createNavigationHandlerSet(set.put(), &input), S_OK);
        // The weaker handler goes in first, so the rank must come from the greatest priority and
        // not from the first handler added.
        Holder<FakeHandler> low = makeHandler("low", nullptr, c.best / 2);
        Holder<FakeHandler> high = makeHandler("high", nullptr, c.best);
        ASSERT_EQ(set->addHandler(low.get()), S_OK);
        ASSERT_EQ(set->addHandler(high.get()), S_OK);
        EXPECT_EQ(setPriority(set.get(), ViewInputEvent{}), c.expected) << c.best << " space " << c.space;
    }
    // Without an input state Space is never held.
    Holder<IHandlerSet> set;
    ASSERT_EQ(createNavigationHandlerSet(set.put(), nullptr), S_OK);
    Holder<FakeHandler> handler = makeHandler("h", nullptr, 3000);
    ASSERT_EQ(set->addHandler(handler.get()), S_OK);
    EXPECT_EQ(setPriority(set.get(), ViewInputEvent{}), 300u);
}

// While one of the set's own handlers is active, its priority passes undivided and without the
// Space bonus: 4000, not 10400. Without Space, a tenth would be 400, and a running drag would lose
// to a tool at 1000.
TEST(NavigationHandlerSetTest, ItsOwnDragKeepsTheFullPriorityAndTheCapture)
{
    FakeInputState input;
    input.hold(HeldKey::Space);
    Holder<IHandlerSet> set;
    ASSERT_EQ(createNavigationHandlerSet(set.put(), &input), S_OK);
    Holder<FakeHandler> handler = makeHandler("drag", nullptr, 4000);
    handler->capture = true;
    ASSERT_EQ(set->addHandler(handler.get()), S_OK);
    Holder<testing::FakeCaptureWindow> window = Holder<testing::FakeCaptureWindow>::adopt(
        new testing::FakeCaptureWindow);
    ASSERT_EQ(set->onHandlerChanged(nullptr, handler.get(), window.get()), S_OK);
    EXPECT_EQ(setPriority(set.get(), ViewInputEvent{}), 4000u);
    EXPECT_TRUE(window->held);
    // The end of the drag passes no window, so the set has to remember the one it captured in
    // order to release it.
    ASSERT_EQ(set->onHandlerChanged(handler.get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(setPriority(set.get(), ViewInputEvent{}), 10400u);
    EXPECT_FALSE(window->held);
}

// The zoom handler's 3000 counts as 300 and loses the press to the tool's 1000. With Space it
// counts as 10300 and wins, and the search inside the set must then return the zoom handler
// itself.
TEST(NavigationHandlerSetTest, ARightDragGoesToAToolUnlessSpaceIsHeld)
{
    TestView view;
    view.setPose(poseLookingAt(kEye, kLook));
    FakeInputState input;
    Holder<IHandlerSet> navigation;
    ASSERT_EQ(createNavigationHandlerSet(navigation.put(), &input), S_OK);
    Holder<IViewInputHandler> zoom;
    ASSERT_EQ(createDragZoomHandler(zoom.put(), kDragZoomSensitivity), S_OK);
    ASSERT_EQ(navigation->addHandler(zoom.get()), S_OK);
    Holder<IHandlerSet> tools;
    ASSERT_EQ(createHandlerSet(tools.put()), S_OK);
    Holder<FakeHandler> tool = makeHandler("tool", nullptr, 1000);
    ASSERT_EQ(tools->addHandler(tool.get()), S_OK);

    const ViewInputEvent press = view.event(kPress, kRight, 100, 100);
    EXPECT_EQ(setPriority(navigation.get(), press), 300u);
    EXPECT_GT(setPriority(tools.get(), press), setPriority(navigation.get(), press));
    input.hold(HeldKey::Space);
    EXPECT_EQ(setPriority(navigation.get(), press), 10300u);
    Holder<IViewInputHandler> chosen;
    ASSERT_EQ(navigation->findHandler(&press, chosen.put()), S_OK);
    EXPECT_EQ(chosen.get(), zoom.get());
}

// Keys go round in reverse order of adding, and no result stops the round: third returns E_FAIL,
// second E_ABORT, and first is still called. The set answers S_OK in spite of both.
TEST(NavigationHandlerSetTest, EveryHandlerSeesAKeyEvenWhenOneConsumesIt)
{
    CallLog log;
    Holder<IHandlerSet> set;
    ASSERT_EQ(createNavigationHandlerSet(set.put(), nullptr), S_OK);
    Holder<FakeHandler> first = makeHandler("first", &log, 0);
    Holder<FakeHandler> second = makeHandler("second", &log, 0);
    Holder<FakeHandler> third = makeHandler("third", &log, 0);
    second->keyResult = E_ABORT;
    third->keyResult = E_FAIL;
    for (FakeHandler* h : {first.get(), second.get(), third.get()})
        ASSERT_EQ(set->addHandler(h), S_OK);
    log.clear();
    ViewKeyEvent key;
    key.virtualKey = 0x20;
    EXPECT_EQ(set->onKey(&key), S_OK);
    EXPECT_EQ(log, (CallLog{"third key", "second key", "first key"}));
}

// --- Through the router ---

std::uint32_t frozenTick() { return 1000; }

// The standard navigation set in a router over one view, its clock held
// still so that only the pointer's travel turns presses into drags.
class NavigationThroughRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tick function is shared by the whole process. The old one is kept so that TearDown
        // can put it back and later tests do not run on a frozen clock.
        previousTick_ = setTickFunction(&frozenTick);
        ASSERT_EQ(createViewInputRouter(router_.put()), S_OK);
        ASSERT_EQ(createViewHost(host_.put(), nullptr, nullptr), S_OK);
        ASSERT_EQ(host_->setRenderTarget(&view_.target), S_OK);
        ASSERT_EQ(createNavigationHandlerSet(set_.put(), nullptr), S_OK);
        // One holder serves three handlers in turn and goes out of scope with SetUp, so the set
        // has to keep its own references to them.
        Holder<IViewInputHandler> h;
        ASSERT_EQ(createPanHandler(h.put(), 0x1, 0x3, &pivot_), S_OK);
        ASSERT_EQ(set_->addHandler(h.get()), S_OK);
        ASSERT_EQ(createOrbitHandler(h.put(), 0x2, 0x7, 0x100001, &pivot_), S_OK);
        ASSERT_EQ(set_->addHandler(h.get()), S_OK);
        ASSERT_EQ(createWheelZoomHandler(h.put(), kWheelZoomSpeed), S_OK);
        ASSERT_EQ(set_->addHandler(h.get()), S_OK);
        ASSERT_EQ(router_->addHandlerSet(set_.get()), S_OK);
        a_ = poseLookingAt(kEye, kLook);
        view_.setPose(a_);
    }
    void TearDown() override
    {
        router_->removeHandlerSet(set_.get());
        setTickFunction(previousTick_);
    }

    // A drag with `buttons` from (x0, y0) to (x1, y1) in ten steps, then
    // the release.
    void drag(std::uint32_t buttons, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
    {
        ASSERT_TRUE(SUCCEEDED(router_->onMouse(host_.get(), buttons, x0, y0)));
        // Multiplying before dividing makes the last step land on (x1, y1) for any distance: 25 *
        // 10 / 10 is 25, while 25 / 10 * 10 would be 20 in integers.
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(
                SUCCEEDED(router_->onMouse(host_.get(), buttons, x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10)));
        ASSERT_TRUE(SUCCEEDED(router_->onMouse(host_.get(), 0, x1, y1)));
        EXPECT_EQ(router_->getActiveHandler(), nullptr);
    }

    TickFunction previousTick_ = nullptr;
    // view_ and pivot_ stand before the router, host and set, which work with their addresses.
    // Members are destroyed in reverse order, so the holders let go first.
    TestView view_;
    testing::FakePivot pivot_;
    Holder<IViewInputRouter> router_;
    Holder<IViewHost> host_;
    Holder<IHandlerSet> set_;
    testing::Pose a_{};
};

// 100 px to the right turn by -0.5, that is -0.005 per pixel. All 100 px count, so the offset must
// run from the press and not from the later move at which the router sees a drag.
TEST_F(NavigationThroughRouterTest, ARightDragOrbitsAboutThePivot)
{
    drag(kRight, 320, 240, 420, 240);
    // The pose turned about z by -0.5 through the origin.
    const double c = std::cos(-0.5);
    const double s = std::sin(-0.5);
    // Row 3 is the position. It follows the same formula as the three axes only because the pivot
    // lies at the origin; any other centre would add a shift.
    for (int row = 0; row < 4; ++row) {
        const double x = a_.m[row * 4];
        const double y = a_.m[row * 4 + 1];
        EXPECT_NEAR(view_.pose()[row * 4], c * x - s * y, 1e-5) << row;
        EXPECT_NEAR(view_.pose()[row * 4 + 1], s * x + c * y, 1e-5) << row;
        EXPECT_NEAR(view_.pose()[row * 4 + 2], a_.m[row * 4 + 2], 1e-6) << row;
    }
}

TEST_F(NavigationThroughRouterTest, ALeftDragPansAndTheWheelZooms)
{
    double ground[3];
    view_.groundUnder(320, 240, ground);
    drag(ViewInputModifier::LeftButton, 320, 240, 400, 270);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(view_.pose()[i], a_.m[i], 1e-6) << i;
    double moved[3];
    view_.groundUnder(400, 270, moved);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(moved[i], ground[i], 1e-4) << i;

    float before[16];
    // The pan has moved the camera, so the wheel is measured from a fresh copy of the pose and a
    // newly picked ground point. A delta of 120 then covers 0.12 of the way between them.
    std::memcpy(before, view_.pose(), sizeof before);
    view_.groundUnder(320, 240, ground);
    ASSERT_TRUE(SUCCEEDED(router_->onWheel(host_.get(), 0, 320, 240, 120)));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(view_.pose()[12 + i], before[12 + i] + 0.12 * (ground[i] - before[12 + i]), 1e-4) << i;
}

// --- Drag zoom ---

TEST(DragZoomHandlerTest, PrioritiesFollowTheRightButton)
{
    TestView view;
    Holder<IViewInputHandler> zoom;
    ASSERT_EQ(createDragZoomHandler(zoom.put(), kDragZoomSensitivity), S_OK);
    EXPECT_TRUE(zoom->wantsCapture());
    auto priority = [&](std::uint32_t kind, std::uint32_t modifiers) {
        std::uint32_t p = 0;
        const ViewInputEvent e = view.event(kind, modifiers, 0, 0);
        EXPECT_EQ(zoom->getPriority(&e, &p), S_OK);
        return p;
    };
    // While idle, Shift does not lower the priority, since it selects another kind of zoom.
    // Control is an extra the handler does not use and costs it 2000. A wheel event gets 0 even
    // with the button down.
    EXPECT_EQ(priority(kPress, kRight), 3000u);
    EXPECT_EQ(priority(kPress, kRight | kShift), 3000u);
    EXPECT_EQ(priority(kMove, kRight | ViewInputModifier::Control), 1000u);
    EXPECT_EQ(priority(ViewInputKind::Wheel, kRight), 0u);
    const ViewInputEvent press = view.event(kPress, kRight, 10, 10);
    ASSERT_EQ(zoom->begin(&press), S_OK);
    // Once active, the handler claims even the wheel with 4000, above the 3000 it gives when idle,
    // so a turn of the wheel does not break the drag. Without the right button it drops to 0,
    // which lets the drag end.
    EXPECT_EQ(priority(ViewInputKind::Wheel, kRight), 4000u);
    EXPECT_EQ(priority(kMove, 0), 0u);
    EXPECT_EQ(zoom->end(nullptr), S_OK);
}

// The zoom follows dx - dy, so right and up work the same way, and equal steps right and down
// cancel: 30 - 30 = 0. Shift joins for the last move, and the focal scaled by 1 - 0 must stay
// exactly equal.
TEST(DragZoomHandlerTest, ADiagonalRightAndDownDoesNotZoom)
{
    TestView view;
    view.setPose(poseLookingAt(kEye, kLook));
    float before[16];
    std::memcpy(before, view.pose(), sizeof before);
    const float focal = view.camera->getFocal();
    Holder<IViewInputHandler> zoom;
    ASSERT_EQ(createDragZoomHandler(zoom.put(), kDragZoomSensitivity), S_OK);
    const ViewInputEvent events[] = {
        view.event(kPress, kRight, 200, 200),
        view.event(kMove, kRight, 230, 230),
        view.event(kMove, kRight | kShift, 260, 260),
    };
    ASSERT_EQ(drive(zoom.get(), events, 3), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(view.pose()[i], before[i], 1e-6) << i;
    EXPECT_EQ(view.camera->getFocal(), focal);
}

TEST(DragZoomHandlerTest, PerspectiveMovesAlongThePickedLineOrScalesTheFocalWithShift)
{
    TestView view;
    const testing::Pose a = poseLookingAt(kEye, kLook);
    view.setPose(a);
    double ground[3];
    view.groundUnder(320, 240, ground);
    Holder<IViewInputHandler> zoom;
    ASSERT_EQ(createDragZoomHandler(zoom.put(), kDragZoomSensitivity), S_OK);
    // 20 px left: t = -0.1, a tenth of the way towards the point.
    const ViewInputEvent events[] = {
        view.event(kPress, kRight, 320, 240),
        view.event(kMove, kRight, 300, 240),
    };
    ASSERT_EQ(drive(zoom.get(), events, 2), S_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(view.pose()[12 + i], a.m[12 + i] + 0.1 * (ground[i] - a.m[12 + i]), 1e-4) << i;
    // Then 20 px up with Shift: t = 0.1, the focal shrinks by a tenth.
    const float focal = view.camera->getFocal();
    // The offset counts from the last position, (300, 240): dx - dy = 0 + 20, times 0.005, gives
    // 0.1. Counted from the press it would be -20 + 20 = 0, and the focal would not change.
    const ViewInputEvent shifted = view.event(kMove, kRight | kShift, 300, 220);
    ASSERT_EQ(zoom->process(&shifted), S_OK);
    EXPECT_NEAR(view.camera->getFocal(), focal * 0.9, 1e-6);
}

// Scaling alone would slide an off-centre point across the picture, so the camera has to shift as
// well. The point that stays is the one under the press at (150, 380), not the one under the later
// pointer position.
TEST(DragZoomHandlerTest, AParallelViewKeepsThePressedPointInPlace)
{
    TestView view;
    view.setPose(poseLookingAt(kEye, kLook));
    ASSERT_EQ(view.camera->setProjectionType(ViewProjection::Parallel), S_OK);
    double ground[3];
    view.groundUnder(150, 380, ground);
    const float scale = view.camera->getOrthoFactor();
    Holder<IViewInputHandler> zoom;
    ASSERT_EQ(createDragZoomHandler(zoom.put(), kDragZoomSensitivity), S_OK);
    const ViewInputEvent events[] = {
        view.event(kPress, kRight, 150, 380), view.event(kMove, kRight, 130, 390), // dx - dy = -30: t = -0.15
    };
    ASSERT_EQ(drive(zoom.get(), events, 2), S_OK);
    EXPECT_NEAR(view.camera->getOrthoFactor(), scale * 1.15, 1e-6);
    EXPECT_LT(view.distanceFromPixelRay(150, 380, ground), 1e-4);
}

// 300 px times 0.005 gives t = 1.5. The factor 1 - t is held at 0.05, because a scale of zero or
// less would collapse or mirror the picture.
TEST(DragZoomHandlerTest, AFastDragKeepsTheScalePositive)
{
    // 300 px right in one step: 1 - t = -0.5 without the floor.
    for (const bool parallel : {false, true}) {
        TestView view;
        view.setPose(poseLookingAt(kEye, kLook));
        if (parallel) {
            ASSERT_EQ(view.camera->setProjectionType(ViewProjection::Parallel), S_OK);
        }
        const float focal = view.camera->getFocal();
        const float scale = view.camera->getOrthoFactor();
        Holder<IViewInputHandler> zoom;
        ASSERT_EQ(createDragZoomHandler(zoom.put(), kDragZoomSensitivity), S_OK);
        // A perspective view scales its focal only with Shift; without it the camera would move
        // instead. Press and move carry the same flags, so the mode does not change during the
        // drag.
        const std::uint32_t buttons = parallel ? kRight : kRight | kShift;
        const ViewInputEvent events[] = {
            view.event(kPress, buttons, 100, 200),
            view.event(kMove, buttons, 400, 200),
        };
        ASSERT_EQ(drive(zoom.get(), events, 2), S_OK);
        if (parallel) {
            EXPECT_FLOAT_EQ(view.camera->getOrthoFactor(), scale * 0.05f);
        } else {
            EXPECT_FLOAT_EQ(view.camera->getFocal(), focal * 0.05f);
        }
    }
}

} // namespace
} // namespace vm
