/*
 * Tests the orbit, pan, wheel zoom and pivot pick handlers without a router, and compares the
 * camera with values worked out from its start pose. A TestView supplies the camera and the
 * events, and drive feeds a list of events to a handler. Handlers keep state between events, such
 * as where a drag began, in which mode, and whether they are active, and this state also changes
 * the priorities they give. The styles group sets several handlers side by side and checks which
 * one a button reaches. Where a step is refused or cannot be computed, the camera must keep its
 * pose.
 */
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_handler_set.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/testing/navigation_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::drive;
using testing::FakePivot;
using testing::Pose;
using testing::poseLookingAt;
using testing::TestView;

constexpr std::uint32_t kMove = ViewInputKind::Move;
constexpr std::uint32_t kPress = ViewInputKind::Press;
constexpr std::uint32_t kWheel = ViewInputKind::Wheel;
constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
constexpr std::uint32_t kRight = ViewInputModifier::RightButton;
constexpr std::uint32_t kShift = ViewInputModifier::Shift;
constexpr std::uint32_t kControl = ViewInputModifier::Control;
constexpr std::uint32_t kMiddle = ViewInputModifier::MiddleButton;
constexpr std::int32_t kCentreX = 320;
constexpr std::int32_t kCentreY = 240;

const double kEyeA[3] = {-3, -6, 4};
const double kLookA[3] = {2, 1, 0};

std::uint32_t priorityOf(IViewInputHandler* handler, const ViewInputEvent& event)
{
    // Preset to a number that no test expects, which exposes a handler that succeeds without
    // setting the priority.
    std::uint32_t priority = 12345;
    EXPECT_EQ(handler->getPriority(&event, &priority), S_OK);
    return priority;
}

// --- Orbit ---

TEST(OrbitHandlerTest, HundredPixelsRightTurnsMinusHalfARadianAboutTheVerticalThroughThePivot)
{
    // The second round puts the pivot at (1.5, -1.5), which shows that the turn is about the pivot
    // and not simply about the origin. 1.5 is exact in float, so the casts below lose nothing.
    for (const double centre : {0.0, 1.5}) {
        TestView view;
        const Pose a = poseLookingAt(kEyeA, kLookA);
        view.setPose(a);
        FakePivot pivot;
        pivot.origin[0] = static_cast<float>(centre);
        pivot.origin[1] = static_cast<float>(-centre);
        Holder<IViewInputHandler> orbit;
        ASSERT_EQ(createOrbitHandler(orbit.put(), kRight, kLeft | kRight | kShift, 0x100001, &pivot), S_OK);
        // The result must come from the last offset alone: 100 px times -0.005 is -0.5. A handler
        // that added up the offsets of both moves would count 140 px and turn by -0.7.
        const ViewInputEvent events[] = {
            view.event(kPress, kRight, kCentreX, kCentreY),
            view.event(kMove, kRight, kCentreX + 40, kCentreY),
            view.event(kMove, kRight, kCentreX + 100, kCentreY),
        };
        ASSERT_EQ(drive(orbit.get(), events, 3), S_OK);
        EXPECT_EQ(pivot.lastType, 0x100001u);
        EXPECT_EQ(pivot.calls, 1); // taken once, at begin
        const double c[3] = {centre, -centre, 0.0};
        expectPose(view.pose(), rotatedAboutZ(a, -0.5, c), 1e-5);
        EXPECT_EQ(orbit->end(view.event(kMove, 0, 0, 0).host), S_OK);
    }
}

TEST(OrbitHandlerTest, EachEventTurnsFromTheStartByTheWholeOffset)
{
    // Going out and coming back lands exactly on the start pose.
    TestView view;
    view.setPose(poseLookingAt(kEyeA, kLookA));
    float start[16];
    std::memcpy(start, view.pose(), sizeof start);
    Holder<IViewInputHandler> orbit;
    ASSERT_EQ(createOrbitHandler(orbit.put(), kRight, kLeft | kRight | kShift, 0x100001), S_OK);
    // The path runs in 30 steps to (310, 10) and returns to the press point in a single event.
    // Since each pose is worked out from the stored start pose, rounding errors cannot pile up
    // over the steps; chained small turns would drift.
    std::vector<ViewInputEvent> events = {view.event(kPress, kRight, 100, 100)};
    for (int i = 1; i <= 30; ++i)
        events.push_back(view.event(kMove, kRight, 100 + 7 * i, 100 - 3 * i));
    events.push_back(view.event(kMove, kRight, 100, 100));
    ASSERT_EQ(drive(orbit.get(), events.data(), events.size()), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(view.pose()[i], start[i], 1e-6) << i;
}

// The mode follows the modifiers of each event, not those of the press. When it changes, the
// handler takes the present pose and pointer position as a new start. With the old start, the 60
// px already used for the roll would suddenly count as an orbit of -0.3.
TEST(OrbitHandlerTest, ReleasingShiftDuringARollStartsAnOrbitWithoutAJump)
{
    TestView view;
    const Pose a = poseLookingAt(kEyeA, kLookA);
    view.setPose(a);
    Holder<IViewInputHandler> orbit;
    ASSERT_EQ(createOrbitHandler(orbit.put(), kRight, kLeft | kRight | kShift, 0x100001), S_OK);
    const std::uint32_t rollButtons = kLeft | kRight | kShift;
    const ViewInputEvent rolling[] = {
        view.event(kPress, rollButtons, 200, 200),
        view.event(kMove, rollButtons, 260, 200),
    };
    ASSERT_EQ(drive(orbit.get(), rolling, 2), S_OK);
    // The roll kept the position and the viewing axis.
    for (int k : {8, 9, 10, 12, 13, 14})
        EXPECT_NEAR(view.pose()[k], a.m[k], 1e-5) << k;
    // Without this check the loop above would also pass for a roll that did nothing at all.
    EXPECT_GT(std::fabs(view.pose()[0] - a.m[0]), 1e-3);
    float rolled[16];
    std::memcpy(rolled, view.pose(), sizeof rolled);

    // Shift goes: the same position gives the same pose.
    const ViewInputEvent released = view.event(kMove, kLeft | kRight, 260, 200);
    ASSERT_EQ(orbit->process(&released), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(view.pose()[i], rolled[i], 1e-6) << i;
    // And 20 pixels more orbit by -0.1 from the rolled pose.
    const ViewInputEvent further = view.event(kMove, kLeft | kRight, 280, 200);
    // Counted from (260, 200), where the mode changed, the pointer is 20 px further, which gives
    // -0.1. Counted from the press it would be 80 px and -0.4.
    ASSERT_EQ(orbit->process(&further), S_OK);
    Pose rolledPose{};
    for (int i = 0; i < 16; ++i)
        rolledPose.m[i] = rolled[i];
    // No pivot was passed at creation, and the handler then turns about the world origin.
    const double origin[3] = {0, 0, 0};
    expectPose(view.pose(), rotatedAboutZ(rolledPose, -0.1, origin), 1e-5);
}

// begin asks the pivot for the centre of the turn and hands its error code back unchanged. A
// handler whose begin failed must not count as active, or it would go on claiming events for a
// drag that never started.
TEST(OrbitHandlerTest, AFailingPivotRefusesTheDrag)
{
    TestView view;
    view.setPose(poseLookingAt(kEyeA, kLookA));
    FakePivot pivot;
    pivot.result = E_NOTIMPL;
    Holder<IViewInputHandler> orbit;
    ASSERT_EQ(createOrbitHandler(orbit.put(), kRight, kNavigationNoMask, 3, &pivot), S_OK);
    const ViewInputEvent press = view.event(kPress, kRight, 10, 10);
    EXPECT_EQ(orbit->begin(&press), E_NOTIMPL);
    // Not active: idle priorities.
    EXPECT_EQ(priorityOf(orbit.get(), view.event(kMove, kRight, 10, 10)), 3000u);
}

// One infinite element spreads through the matrix product, so the new pose cannot be finite and
// process must refuse it before the camera is written. memcmp compares bits, which also works for
// an infinite element and notices the smallest change.
TEST(OrbitHandlerTest, NonFinitePosesAreRefusedAndTheCameraKeepsItsPose)
{
    TestView view;
    Pose bad = poseLookingAt(kEyeA, kLookA);
    bad.m[0] = std::numeric_limits<double>::infinity();
    view.setPose(bad);
    float before[16];
    std::memcpy(before, view.pose(), sizeof before);
    Holder<IViewInputHandler> orbit;
    ASSERT_EQ(createOrbitHandler(orbit.put(), kRight, kNavigationNoMask, 3), S_OK);
    const ViewInputEvent events[] = {
        view.event(kPress, kRight, 10, 10),
        view.event(kMove, kRight, 30, 40),
    };
    EXPECT_EQ(drive(orbit.get(), events, 2), E_FAIL);
    EXPECT_EQ(std::memcmp(view.pose(), before, sizeof before), 0);
}

// --- Priorities and the two navigation styles ---

struct StyleHandler {
    // Handlers of the same kind share a name, so a result tells which kind won, not which of two
    // orbits.
    const char* name;
    Holder<IViewInputHandler> handler;
};

// Builds one of two button assignments. In style 0 the left button pans, the right one orbits and
// the wheel zooms. In style 1 the middle button pans, the left one orbits and the right one zooms
// by dragging, with no handler for the wheel.
std::vector<StyleHandler> styleHandlers(int style)
{
    std::vector<StyleHandler> list;
    // The holder has to come in by reference. The order in which arguments are evaluated is not
    // fixed, so a copy could be made before the create call in the same argument list has filled
    // h. The reference is read only in the body, after that call.
    auto add = [&](const char* name, HRESULT hr, Holder<IViewInputHandler>& h) {
        EXPECT_EQ(hr, S_OK);
        list.push_back({name, h});
    };
    Holder<IViewInputHandler> h;
    if (style == 0) {
        add("pan", createPanHandler(h.put(), kLeft, kLeft | kRight), h);
        add("pan", createPanHandler(h.put(), kLeft, kLeft | kControl), h);
        add("pick", createPivotPickHandler(h.put()), h);
        add("orbit", createOrbitHandler(h.put(), kRight, kLeft | kRight | kShift, 0x100001), h);
        add("orbit", createOrbitHandler(h.put(), kRight | kControl, kNavigationNoMask, 3), h);
        add("wheel", createWheelZoomHandler(h.put(), 0.001f), h);
    } else {
        add("pan", createPanHandler(h.put(), kShift | kMiddle, kMiddle), h);
        add("pick", createPivotPickHandler(h.put()), h);
        add("orbit", createOrbitHandler(h.put(), kLeft, kLeft | kShift, 0x100001), h);
        add("orbit", createOrbitHandler(h.put(), kLeft | kControl, kNavigationNoMask, 3), h);
        add("drag zoom", createDragZoomHandler(h.put(), 0.005f), h);
    }
    return list;
}

// The handler the set would pick: the first with the greatest priority.
std::string winner(std::vector<StyleHandler>& list, const ViewInputEvent& event)
{
    std::string best = "none";
    std::uint32_t bestPriority = 0;
    for (StyleHandler& entry : list) {
        const std::uint32_t p = priorityOf(entry.handler.get(), event);
        // Strictly greater, so the earlier handler keeps a tie, and a priority of 0 can never win.
        // If all handlers answer 0, the result stays at none.
        if (p > bestPriority) {
            bestPriority = p;
            best = entry.name;
        }
    }
    return best;
}

// Several cases use combinations that contain the button of another handler. Left, right and Shift
// together include the left button of pan, yet orbit must win, because its second mask names
// exactly this combination.
TEST(NavigationStylesTest, ButtonsPickTheirHandler)
{
    struct Case {
        int style;
        std::uint32_t kind;
        std::uint32_t modifiers;
        const char* expected;
    };
    const Case cases[] = {
        {0, kPress, kLeft, "pan"},
        {0, kPress, kLeft | kRight, "pan"},
        {0, kPress, kLeft | kControl, "pan"},
        {0, kPress, kRight, "orbit"},
        {0, kPress, kRight | kControl, "orbit"},
        {0, kPress, kLeft | kRight | kShift, "orbit"},
        {0, kWheel, 0, "wheel"},
        {0, kWheel, kShift, "wheel"},
        {0, ViewInputKind::DoubleClick, kLeft, "pick"},
        {0, kPress, kMiddle, "none"},
        {1, kPress, kMiddle, "pan"},
        {1, kPress, kMiddle | kShift, "pan"},
        {1, kPress, kLeft, "orbit"},
        {1, kPress, kLeft | kShift, "orbit"},
        {1, kPress, kRight, "drag zoom"},
        {1, kPress, kRight | kShift, "drag zoom"},
        {1, kWheel, 0, "none"},
        {1, ViewInputKind::DoubleClick, kLeft, "pick"},
    };
    // View and handlers are built anew for each case, so no active drag or stored position carries
    // over into the next one.
    for (const Case& c : cases) {
        TestView view;
        std::vector<StyleHandler> list = styleHandlers(c.style);
        EXPECT_EQ(winner(list, view.event(c.kind, c.modifiers, 5, 5)), c.expected)
            << "style " << c.style << " kind " << c.kind << " modifiers " << c.modifiers;
    }
}

// In a Top view the orbit handler answers 0 and leaves the right button to nobody. The same
// handlers are used again after the switch to Parallel, so the projection has to be read for each
// event and not once at creation.
TEST(NavigationStylesTest, FixedViewsDoNotOrbitButPanAndZoom)
{
    TestView view;
    ASSERT_EQ(view.camera->setProjectionType(ViewProjection::Top), S_OK);
    std::vector<StyleHandler> list = styleHandlers(0);
    EXPECT_EQ(winner(list, view.event(kPress, kRight, 5, 5)), "none");
    EXPECT_EQ(winner(list, view.event(kPress, kLeft, 5, 5)), "pan");
    EXPECT_EQ(winner(list, view.event(kWheel, 0, 5, 5)), "wheel");
    ASSERT_EQ(view.camera->setProjectionType(ViewProjection::Parallel), S_OK);
    EXPECT_EQ(winner(list, view.event(kPress, kRight, 5, 5)), "orbit");
}

// An additional Shift lowers the priority from 3000 to 1000 rather than to 0: the pick still
// works, but a handler that asks for just that combination can win. There is no drag to follow, so
// no capture is wanted.
TEST(PivotPickHandlerTest, AnswersDoubleClicksOfTheLeftButton)
{
    Holder<IViewInputHandler> pick;
    ASSERT_EQ(createPivotPickHandler(pick.put()), S_OK);
    TestView view;
    EXPECT_EQ(priorityOf(pick.get(), view.event(ViewInputKind::DoubleClick, kLeft, 0, 0)), 3000u);
    EXPECT_EQ(priorityOf(pick.get(), view.event(ViewInputKind::DoubleClick, kLeft | kShift, 0, 0)), 1000u);
    EXPECT_EQ(priorityOf(pick.get(), view.event(ViewInputKind::DoubleClick, kRight, 0, 0)), 0u);
    EXPECT_EQ(priorityOf(pick.get(), view.event(ViewInputKind::Click, kLeft, 0, 0)), 0u);
    EXPECT_FALSE(pick->wantsCapture());
}

// Records what the pick handler reports. Point and path are copied, because the pointers need not
// stay valid after the call returns.
class RecordingPlacement final : public ComObject<RecordingPlacement, IPivotPlacement> {
public:
    // The test keeps this object on the stack, so the count starts at one for the test itself.
    // References that a handler takes and gives back then return it to one, not to zero.
    RecordingPlacement() { setInitialReferenceCount(1); }
    HRESULT placePivot(const float p[4], const char16_t* nodePath, IInputHandlerSet*) override
    {
        std::memcpy(point, p, sizeof point);
        // Assigning a null pointer to a std::u16string is undefined behaviour, so a null path is
        // stored as an empty string.
        path = nodePath ? nodePath : u"";
        ++calls;
        return S_OK;
    }
    float point[4] = {};
    std::u16string path;
    int calls = 0;
};

TEST(PivotPickHandlerTest, PlacesThePivotOnThePickedPoint)
{
    TestView view;
    view.setPose(poseLookingAt(kEyeA, kLookA));
    // Declared before the handler that gets its address, so the handler is destroyed first.
    RecordingPlacement placement;
    Holder<IViewInputHandler> pick;
    ASSERT_EQ(createPivotPickHandler(pick.put(), &placement), S_OK);
    const ViewInputEvent click = view.event(ViewInputKind::DoubleClick, kLeft, 100, 300);
    // begin does the whole pick; no further event is needed before the pivot is placed.
    ASSERT_EQ(pick->begin(&click), S_OK);
    double ground[3];
    view.groundUnder(100, 300, ground);
    EXPECT_EQ(placement.calls, 1);
    EXPECT_EQ(placement.path, u"reconstruction");
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(placement.point[i], ground[i], 1e-4);
}

// --- Pan ---

TEST(PanHandlerTest, TheGroundPointStaysUnderThePointer)
{
    TestView view;
    const Pose a = poseLookingAt(kEyeA, kLookA);
    view.setPose(a);
    double ground[3];
    view.groundUnder(kCentreX, kCentreY, ground);
    FakePivot pivot;
    Holder<IViewInputHandler> pan;
    ASSERT_EQ(createPanHandler(pan.put(), kLeft, kLeft | kRight, &pivot), S_OK);
    // The press fixes a point on the ground, and each move shifts the camera until the ray through
    // the pointer meets that point again. After the last move the pointer is (80, 30) px from the
    // press, so that is where the point is looked for below.
    const ViewInputEvent events[] = {
        view.event(kPress, kLeft, kCentreX, kCentreY),
        view.event(kMove, kLeft, kCentreX + 30, kCentreY + 10),
        view.event(kMove, kLeft, kCentreX + 80, kCentreY + 30),
    };
    ASSERT_EQ(drive(pan.get(), events, 3), S_OK);
    EXPECT_EQ(pivot.calls, 1); // once, when the first event set the mode
    EXPECT_EQ(pivot.lastType, 0x100001u);
    EXPECT_EQ(pivot.lastReference, static_cast<IUnknown*>(view.camera.get()));
    // The rotation is unchanged; the ground point now lies under the
    // pointer.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(view.pose()[i], a.m[i], 1e-7) << i;
    double moved[3];
    view.groundUnder(kCentreX + 80, kCentreY + 30, moved);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(moved[i], ground[i], 1e-4) << i;
    EXPECT_NEAR(view.pose()[14], a.m[14], 1e-5); // level: the height stays
}

// Both buttons match the second mask, which changes the plane of the pan: the camera moves in the
// plane that faces the viewer instead of level over the ground.
TEST(PanHandlerTest, WithBothMasksItMovesInTheViewPlane)
{
    TestView view;
    const Pose a = poseLookingAt(kEyeA, kLookA);
    view.setPose(a);
    double ground[3];
    view.groundUnder(kCentreX, kCentreY, ground);
    Holder<IViewInputHandler> pan;
    ASSERT_EQ(createPanHandler(pan.put(), kLeft, kLeft | kRight), S_OK);
    const ViewInputEvent events[] = {
        view.event(kPress, kLeft | kRight, kCentreX, kCentreY),
        view.event(kMove, kLeft | kRight, kCentreX - 50, kCentreY + 20),
    };
    ASSERT_EQ(drive(pan.get(), events, 2), S_OK);
    // No move along the viewing axis, and the picked point under the
    // pointer.
    double along = 0.0;
    // Adds up the dot product of the camera's shift with row 2, the viewing axis. A sum of zero
    // means that the camera came neither closer nor further away.
    for (int i = 0; i < 3; ++i)
        along += (view.pose()[12 + i] - a.m[12 + i]) * a.m[8 + i];
    EXPECT_NEAR(along, 0.0, 1e-5);
    EXPECT_LT(view.distanceFromPixelRay(kCentreX - 50, kCentreY + 20, ground), 1e-4);
    // The height has to change here. In a level pan element 14 stays the same, so this check tells
    // the two modes apart.
    EXPECT_GT(std::fabs(view.pose()[14] - a.m[14]), 1e-3);
}

// The view drops by only 0.001 over 1000 units, so from height 1 the centre ray would reach z = 0
// after a million units. A hit so far off would throw the camera away at the slightest move. The
// handler leaves the pose alone but answers S_OK, so the drag itself goes on.
TEST(PanHandlerTest, ARayAlongThePlaneLeavesTheCameraUnchanged)
{
    // Looking nearly level: the ground plane runs along the centre ray.
    TestView view;
    const double eye[3] = {0, 0, 1};
    const double look[3] = {0, 1000, 0.999};
    view.setPose(poseLookingAt(eye, look));
    float before[16];
    std::memcpy(before, view.pose(), sizeof before);
    Holder<IViewInputHandler> pan;
    ASSERT_EQ(createPanHandler(pan.put(), kLeft, kLeft | kRight), S_OK);
    const ViewInputEvent events[] = {
        view.event(kPress, kLeft, kCentreX, kCentreY),
        view.event(kMove, kLeft, kCentreX + 40, kCentreY),
        view.event(kMove, kLeft, kCentreX + 90, kCentreY),
    };
    EXPECT_EQ(drive(pan.get(), events, 3), S_OK);
    EXPECT_EQ(std::memcmp(view.pose(), before, sizeof before), 0);
}

// The pan asks for its pivot when the first event sets the mode, so the press alone is enough to
// bring out the error.
TEST(PanHandlerTest, AFailingPivotEndsThePanWithItsCode)
{
    TestView view;
    view.setPose(poseLookingAt(kEyeA, kLookA));
    FakePivot pivot;
    pivot.result = E_NOTIMPL;
    Holder<IViewInputHandler> pan;
    ASSERT_EQ(createPanHandler(pan.put(), kLeft, kLeft | kRight, &pivot), S_OK);
    const ViewInputEvent press = view.event(kPress, kLeft, kCentreX, kCentreY);
    EXPECT_EQ(drive(pan.get(), &press, 1), E_NOTIMPL);
}

TEST(PanHandlerTest, AViewWithoutTargetRefusesTheEvent)
{
    // A bare host has no render target and so no camera to move, which makes begin fail. The
    // priority is still 3000 afterwards: the buttons alone decide it here, and the handler has
    // stayed idle.
    testing::FakeHost host;
    ViewInputEvent press;
    press.host = static_cast<IViewHost*>(&host);
    press.kind = kPress;
    press.modifiers = kLeft;
    Holder<IViewInputHandler> pan;
    ASSERT_EQ(createPanHandler(pan.put(), kLeft, kLeft | kRight), S_OK);
    EXPECT_EQ(pan->begin(&press), E_FAIL);
    EXPECT_EQ(priorityOf(pan.get(), press), 3000u);
}

// --- Wheel zoom ---

TEST(WheelZoomHandlerTest, ANotchMovesTwelvePercentOfTheWay)
{
    // The share of the way is the wheel delta times the speed: 120 * 0.001 = 0.12 towards the
    // picked point, and -120 goes the same distance away from it.
    for (const std::int32_t notch : {120, -120}) {
        TestView view;
        const Pose a = poseLookingAt(kEyeA, kLookA);
        view.setPose(a);
        double ground[3];
        view.groundUnder(kCentreX, kCentreY, ground);
        Holder<IViewInputHandler> wheel;
        ASSERT_EQ(createWheelZoomHandler(wheel.put(), 0.001f), S_OK);
        const ViewInputEvent turn = view.event(kWheel, 0, kCentreX, kCentreY, notch);
        ASSERT_EQ(drive(wheel.get(), &turn, 1), S_OK);
        const double share = notch > 0 ? 0.12 : -0.12;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(view.pose()[12 + i], a.m[12 + i] + share * (ground[i] - a.m[12 + i]), 1e-4) << i;
        // Compared for equality, without a tolerance: this zoom moves the position only and must
        // not recompute the rotation rows, not even with a rounding error.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(view.pose()[i], static_cast<float>(a.m[i]));
    }
}

TEST(WheelZoomHandlerTest, ShiftAndParallelViewsScaleTheFocalAboutThePickedPoint)
{
    for (const bool parallel : {false, true}) {
        TestView view;
        view.setPose(poseLookingAt(kEyeA, kLookA));
        if (parallel) {
            ASSERT_EQ(view.camera->setProjectionType(ViewProjection::Parallel), S_OK);
        }
        // The pixel lies well off the centre on purpose. At the centre a change of focal leaves
        // the picked point in place by itself, and a missing shift of the camera would go
        // unnoticed.
        const std::int32_t x = 150;
        const std::int32_t y = 380;
        double ground[3];
        view.groundUnder(x, y, ground);
        const float focal = view.camera->getFocal();
        Holder<IViewInputHandler> wheel;
        ASSERT_EQ(createWheelZoomHandler(wheel.put(), 0.001f), S_OK);
        // A parallel view scales with the plain wheel, while a perspective view needs Shift, since
        // without it the camera would move towards the point.
        const ViewInputEvent turn = view.event(kWheel, parallel ? 0 : kShift, x, y, 120);
        ASSERT_EQ(drive(wheel.get(), &turn, 1), S_OK);
        EXPECT_NEAR(view.camera->getFocal(), focal * 1.12, 1e-6);
        EXPECT_LT(view.distanceFromPixelRay(x, y, ground), 1e-4) << "parallel " << parallel;
    }
}

TEST(WheelZoomHandlerTest, AHugeStepKeepsTheFocalPositiveAndStopsShortOfThePoint)
{
    // Twenty notches back in one event would make 1 - f = -1.4.
    TestView view;
    view.setPose(poseLookingAt(kEyeA, kLookA));
    ASSERT_EQ(view.camera->setProjectionType(ViewProjection::Parallel), S_OK);
    const float focal = view.camera->getFocal();
    Holder<IViewInputHandler> wheel;
    ASSERT_EQ(createWheelZoomHandler(wheel.put(), 0.001f), S_OK);
    const ViewInputEvent back = view.event(kWheel, 0, kCentreX, kCentreY, -2400);
    ASSERT_EQ(drive(wheel.get(), &back, 1), S_OK);
    // -2400 * 0.001 = -2.4 would give the factor 1 - 2.4 = -1.4. It is raised to 0.05, so the
    // picture shrinks to a twentieth at most in one event and is never mirrored.
    EXPECT_FLOAT_EQ(view.camera->getFocal(), focal * 0.05f);

    // Twenty notches forwards in perspective would pass the point.
    TestView near;
    const Pose a = poseLookingAt(kEyeA, kLookA);
    near.setPose(a);
    double ground[3];
    near.groundUnder(kCentreX, kCentreY, ground);
    Holder<IViewInputHandler> forward;
    ASSERT_EQ(createWheelZoomHandler(forward.put(), 0.001f), S_OK);
    const ViewInputEvent on = near.event(kWheel, 0, kCentreX, kCentreY, 2400);
    ASSERT_EQ(drive(forward.get(), &on, 1), S_OK);
    // 2400 * 0.001 = 2.4 is cut to 0.95 of the way. The camera stops with a twentieth of the
    // distance left, so the point stays in front of it.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(near.pose()[12 + i], a.m[12 + i] + 0.95 * (ground[i] - a.m[12 + i]), 1e-4) << i;
}

TEST(WheelZoomHandlerTest, ANonFiniteResultLeavesTheCameraAlone)
{
    // A camera at infinity picks a point at infinity: the step would be NaN.
    for (const std::uint32_t modifiers : {0u, kShift}) {
        TestView view;
        Pose far = poseLookingAt(kEyeA, kLookA);
        far.m[12] = std::numeric_limits<double>::infinity();
        view.setPose(far);
        float before[16];
        std::memcpy(before, view.pose(), sizeof before);
        const float focal = view.camera->getFocal();
        Holder<IViewInputHandler> wheel;
        ASSERT_EQ(createWheelZoomHandler(wheel.put(), 0.001f), S_OK);
        const ViewInputEvent turn = view.event(kWheel, modifiers, kCentreX, kCentreY, 120);
        EXPECT_TRUE(FAILED(drive(wheel.get(), &turn, 1))) << modifiers;
        EXPECT_EQ(std::memcmp(view.pose(), before, sizeof before), 0) << modifiers;
        EXPECT_EQ(view.camera->getFocal(), focal) << modifiers;
    }
}

TEST(WheelZoomHandlerTest, PrioritiesFollowTheWheelAndThePointer)
{
    TestView view;
    Holder<IViewInputHandler> wheel;
    ASSERT_EQ(createWheelZoomHandler(wheel.put(), 0.001f), S_OK);
    EXPECT_FALSE(wheel->wantsCapture());
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kWheel, 0, 0, 0)), 3000u);
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kWheel, kShift, 0, 0)), 3000u);
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kWheel, kControl, 0, 0)), 1000u);
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kMove, 0, 0, 0)), 0u);
    // begin stores the pointer position (100, 100), and the priorities that follow depend on the
    // distance from it.
    const ViewInputEvent turn = view.event(kWheel, 0, 100, 100, 120);
    ASSERT_EQ(wheel->begin(&turn), S_OK);
    // (6, 8) away is sqrt(36 + 64) = 10 px, which still counts as near. Within this radius the
    // active handler gives 2000 for the wheel, less than the 3000 of an idle one, and 500 for a
    // move. At 11 px even the wheel gets 0, so the zoom does not hold on to a pointer that has
    // moved away.
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kWheel, 0, 106, 108)), 2000u); // exactly 10 px
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kMove, 0, 106, 108)), 500u);
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kWheel, 0, 111, 100)), 0u);
    // Events that are no wheel steps do nothing.
    float before[16];
    std::memcpy(before, view.pose(), sizeof before);
    // A nearby move still gets 500 and can therefore reach process, which has to ignore it without
    // reporting an error.
    const ViewInputEvent move = view.event(kMove, kLeft, 101, 101);
    EXPECT_EQ(wheel->process(&move), S_OK);
    EXPECT_EQ(std::memcmp(view.pose(), before, sizeof before), 0);
    EXPECT_EQ(wheel->end(nullptr), S_OK);
    EXPECT_EQ(priorityOf(wheel.get(), view.event(kMove, 0, 0, 0)), 0u);
}

} // namespace
} // namespace vm
