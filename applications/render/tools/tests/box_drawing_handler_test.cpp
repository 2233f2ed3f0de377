// The box-drawing handler driven as the view input router drives it: three
// clicks against an independent double-precision reference, stepping back
// and cancelling with the right button, navigation in the middle of a
// drawing, a missing pivot frame and a view looking level.
#include "applications/render/tools/box_drawing_handler.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/tests/drag_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::poseLookingAt;
using testing::TestView;

// Feeds pixel events to the handler through `send` and checks three things: the order of calls the
// listener journal noted, the last box it was given, and the corners in the handler's own drawing
// state. The handler gets its base frame from `pivot_` by way of the registered application
// context, so the context must be in place before a first click. Expected corners come from the
// same pixels by way of `ray`, then `onBase` for the ground corner and `raised` for the height. A
// run, from `begin` to `end`, is shorter-lived than a drawing: several tests end a run and expect
// the drawing to go on.
constexpr std::uint32_t kMove = ViewInputKind::Move;
constexpr std::uint32_t kPress = ViewInputKind::Press;
constexpr std::uint32_t kClick = ViewInputKind::Click;
constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
constexpr std::uint32_t kRight = ViewInputModifier::RightButton;
constexpr std::uint32_t kShift = ViewInputModifier::Shift;

const double kEye[3] = {0, -20, 15};
const double kLook[3] = {0, 0, 0};

// A pivot frame turned 30 degrees about z, its origin above the ground:
// the base plane is z = 0.5 and the box's axes are the frame's.
class FramePivot final : public ComObject<FramePivot, ISelectionFrameSource> {
public:
    FramePivot()
    {
        // The fixture holds this object as a plain member, so it starts with a reference of its
        // own that the fixture never releases.
        setInitialReferenceCount(1);
        const float c = std::cos(0.5235988f);
        const float s = std::sin(0.5235988f);
        // Each row of four is an axis and the last row is the origin: x is about (0.866, 0.5, 0),
        // y about (-0.5, 0.866, 0), and the origin is (1, 2, 0.5).
        const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 1.0f, 2.0f, 0.5f, 1};
        std::memcpy(frame, m, sizeof frame);
    }
    HRESULT computeSelectionFrame(std::uint32_t type, IUnknown* reference, float out[16]) override
    {
        // The request is noted before `result` is looked at, so a refused call is recorded too,
        // while `out` stays unwritten.
        lastType = type;
        lastReference = reference;
        if (FAILED(result))
            return result;
        std::memcpy(out, frame, sizeof frame);
        return S_OK;
    }
    float frame[16];
    HRESULT result = S_OK;
    std::uint32_t lastType = 0;
    IUnknown* lastReference = nullptr;
};

// Notes the named calls as words in the order they arrive. Box changes are only counted, with the
// last box and size kept, so that `joined` stays the same however many moves a test sends.
class BoxJournal final : public ComObject<BoxJournal, IBoxListener> {
public:
    BoxJournal() { setInitialReferenceCount(1); }
    HRESULT attachListener(IUnknown*) override { return note("attach"); }
    HRESULT detachListener(IUnknown*) override { return note("detach"); }
    HRESULT boxChanged(IRenderer*, const float box[16], const float size[4]) override
    {
        std::memcpy(lastBox, box, sizeof lastBox);
        std::memcpy(lastSize, size, sizeof lastSize);
        ++changes;
        // The box is stored and counted even when the test makes the update fail.
        return changeResult;
    }
    HRESULT drawingBegan(IRenderer*, IUnknown* view) override
    {
        lastView = view;
        return note("began");
    }
    HRESULT commitBox(IRenderer*, IUnknown* view) override
    {
        lastView = view;
        // Noted before the detach below, which calls back into detachListener. The journal then
        // reads "commit detach", the true order.
        note("commit");
        // What happens when committing leaves the tool.
        return detachOnCommit ? detachOnCommit->detach(nullptr) : S_OK;
    }
    HRESULT cancelBox(IRenderer*, IUnknown* view) override
    {
        lastView = view;
        return note("cancel");
    }
    std::string joined() const
    {
        std::string out;
        for (const std::string& call : calls)
            out += (out.empty() ? "" : " ") + call;
        return out;
    }
    std::vector<std::string> calls;
    int changes = 0;
    HRESULT changeResult = S_OK;
    float lastBox[16] = {};
    float lastSize[4] = {};
    IUnknown* lastView = nullptr;
    IViewInputHandler* detachOnCommit = nullptr;

private:
    HRESULT note(const char* what)
    {
        calls.emplace_back(what);
        return S_OK;
    }
};

struct Point {
    double v[3];
};

class BoxDrawingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registerApplicationContext(&context_), S_OK);
        context_.pivot = static_cast<ISelectionFrameSource*>(&pivot_);
        view_.setPose(poseLookingAt(kEye, kLook));
        ASSERT_EQ(createBoxDrawingHandler(handler_.put(), &journal_), S_OK);
    }
    void TearDown() override
    {
        handler_.reset();
        EXPECT_EQ(registerApplicationContext(nullptr), S_OK);
    }

    // Null while no drawing is on. The cast relies on createBoxDrawingHandler making a
    // BoxDrawingHandler. Ask again after each event, as a commit, cancel or detach makes this
    // null.
    const BoxDrawingState* state() { return static_cast<BoxDrawingHandler*>(handler_.get())->drawingState(); }

    // One event as the router hands it: `begin` when no run is on, then
    // `process`; a result other than S_OK ends the run.
    HRESULT send(std::uint32_t kind, std::uint32_t buttons, std::int32_t x, std::int32_t y)
    {
        const ViewInputEvent event = view_.event(kind, buttons, x, y);
        if (!running_) {
            const HRESULT begun = handler_->begin(&event);
            if (FAILED(begun)) {
                // Even a `begin` that failed is paired with an `end`, here without a view, and
                // `running_` stays false so that the next event tries `begin` again.
                handler_->end(nullptr);
                return begun;
            }
            running_ = true;
        }
        const HRESULT hr = handler_->process(&event);
        // S_FALSE ends the run as well as a failure does, which is why this compares with S_OK
        // instead of using FAILED. The result says whether the drawing finished or broke off.
        if (hr != S_OK)
            interrupt();
        return hr;
    }
    // Another handler takes over: the router ends this one.
    void interrupt()
    {
        if (running_)
            handler_->end(view_.host.primary());
        running_ = false;
    }
    // Only asks, without starting a run. The odd start value shows up in the result if the handler
    // returns S_OK without writing a priority.
    std::uint32_t priorityOf(std::uint32_t kind, std::uint32_t buttons)
    {
        const ViewInputEvent event = view_.event(kind, buttons, 300, 200);
        std::uint32_t priority = 12345;
        EXPECT_EQ(handler_->getPriority(&event, &priority), S_OK);
        return priority;
    }

    // Where the pixel's ray meets the plane z = 0.5, in double.
    Point onBase(std::int32_t x, std::int32_t y)
    {
        double o[3];
        double d[3];
        ray(x, y, o, d);
        // Solves o.z + t d.z = 0.5, so the ray must not be level. From kEye straight at kLook,
        // with d = (0, 20, -15), t is (0.5 - 15) / -15 = 0.967 and the point is (0, -0.667, 0.5).
        const double t = (0.5 - o[2]) / d[2];
        return {{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]}};
    }
    // The point of the vertical line through `base` nearest the pixel's ray.
    Point raised(const Point& base, std::int32_t x, std::int32_t y)
    {
        double o[3];
        double d[3];
        ray(x, y, o, d);
        // Minimise |base + t z - o - s d|: two normal equations.
        const double w[3] = {base.v[0] - o[0], base.v[1] - o[1], base.v[2] - o[2]};
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double wd = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
        // The denominator is the squared horizontal part of d, so a vertical ray has no answer.
        // For base (0, 0, 0.5), o = (0, -10, 5.5) and d = (0, 1, 0), w is (0, 10, -5), wd is 10
        // and t is 5, which lifts the point to z = 5.5.
        const double t = (d[2] * wd - dd * w[2]) / (dd - d[2] * d[2]);
        return {{base.v[0], base.v[1], base.v[2] + t}};
    }
    // Returns nothing because ASSERT_EQ needs a void function. If it fails, it leaves only this
    // helper, with `o` and `d` unset. The callers' formulas hold for a direction of any length.
    void ray(std::int32_t x, std::int32_t y, double o[3], double d[3])
    {
        float origin[4];
        float direction[4];
        ASSERT_EQ(rayFromPixel(view_.camera.get(), testing::kViewWidth, testing::kViewHeight, static_cast<float>(x),
                               static_cast<float>(y), origin, direction),
                  S_OK);
        for (int i = 0; i < 3; ++i) {
            o[i] = origin[i];
            d[i] = direction[i];
        }
    }

    // `p` in the last box's cube coordinates.
    Point inCube(const Point& p)
    {
        const float* b = journal_.lastBox;
        Point out{};
        for (int k = 0; k < 3; ++k) {
            double dot = 0.0;
            double length2 = 0.0;
            for (int i = 0; i < 3; ++i) {
                dot += (p.v[i] - b[12 + i]) * b[4 * k + i];
                length2 += static_cast<double>(b[4 * k + i]) * b[4 * k + i];
            }
            out.v[k] = length2 > 0.0 ? dot / length2 : 0.0;
        }
        return out;
    }
    void expectCorner(const Vector4f& got, const Point& expected, double tolerance)
    {
        EXPECT_NEAR(got.x, expected.v[0], tolerance);
        EXPECT_NEAR(got.y, expected.v[1], tolerance);
        EXPECT_NEAR(got.z, expected.v[2], tolerance);
    }

    testing::DragContext context_;
    FramePivot pivot_;
    BoxJournal journal_;
    TestView view_;
    Holder<IViewInputHandler> handler_;
    bool running_ = false;
};

TEST_F(BoxDrawingTest, ThreeClicksDrawTheBoxAlongThePivotFrameAndCommitOnce)
{
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    EXPECT_EQ(pivot_.lastType, kBoxDrawingPivotMode);
    EXPECT_EQ(pivot_.lastReference, static_cast<IUnknown*>(view_.camera.get()));
    ASSERT_EQ(send(kMove, 0, 400, 250), S_OK);
    ASSERT_EQ(send(kClick, kLeft, 400, 250), S_OK);
    ASSERT_EQ(send(kMove, 0, 400, 150), S_OK);
    // The last click sits on the pixel of the last move, yet it must still send one more box
    // change before the commit.
    const int changesBeforeLast = journal_.changes;
    ASSERT_EQ(send(kClick, kLeft, 400, 150), S_FALSE);
    EXPECT_EQ(journal_.changes, changesBeforeLast + 1);
    EXPECT_EQ(journal_.joined(), "began commit");
    EXPECT_EQ(journal_.lastView, view_.host.primary());
    EXPECT_EQ(state(), nullptr);

    const Point first = onBase(250, 300);
    // The height click does not move the corner sideways: the base stays where pixel (400, 250)
    // put it, and pixel (400, 150) only decides how far it is lifted.
    const Point second = raised(onBase(400, 250), 400, 150);
    EXPECT_GT(second.v[2], 1.0);
    // Both corners are opposite vertices of the cube the matrix maps.
    const Point a = inCube(first);
    const Point b = inCube(second);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(std::fabs(a.v[k]), 1.0, 1e-4) << k;
        // Opposite signs on all three axes make the corners diagonal, such as (-1, -1, -1) and (1,
        // 1, 1). Two corners sharing a face would pass the check above but fail here.
        EXPECT_NEAR(a.v[k], -b.v[k], 1e-4) << k;
    }
    // The box's axes are the frame's, scaled.
    const float* box = journal_.lastBox;
    for (int k = 0; k < 3; ++k) {
        double length = 0.0;
        double along = 0.0;
        for (int i = 0; i < 3; ++i) {
            length += static_cast<double>(box[4 * k + i]) * box[4 * k + i];
            along += box[4 * k + i] * pivot_.frame[4 * k + i];
        }
        // The projection onto the unit frame axis equals the full length only if both point the
        // same way. An axis 2.5 long and 10 degrees off would give 2.46.
        EXPECT_NEAR(along, std::sqrt(length), 1e-4) << "axis " << k;
        EXPECT_EQ(box[4 * k + 3], 0.0f);
    }
    EXPECT_EQ(box[15], 1.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(journal_.lastSize[i], second.v[i] - first.v[i], 1e-3) << i;
    EXPECT_EQ(journal_.lastSize[3], 0.0f);

    // The handler draws the next box from the start.
    EXPECT_EQ(priorityOf(kClick, kLeft), 3000u);
}

TEST_F(BoxDrawingTest, TheBoxFollowsEveryMoveOfEachPhase)
{
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    ASSERT_NE(state(), nullptr);
    expectCorner(state()->firstCorner, onBase(250, 300), 1e-3);
    expectCorner(state()->secondCorner, onBase(250, 300), 1e-3);
    ASSERT_EQ(send(kMove, 0, 380, 260), S_OK);
    expectCorner(state()->secondCorner, onBase(380, 260), 1e-3);
    // This pixel differs from the last move's, so the height check below also proves that the
    // click itself places the base corner.
    ASSERT_EQ(send(kClick, kLeft, 400, 250), S_OK);
    EXPECT_EQ(state()->phase, BoxDrawingPhase::Height);
    ASSERT_EQ(send(kMove, 0, 420, 120), S_OK);
    // The height is drawn straight up from the base corner.
    expectCorner(state()->secondCorner, raised(onBase(400, 250), 420, 120), 1e-3);
    // One change for each of the four events: click, move, click, move.
    EXPECT_EQ(journal_.changes, 4);
}

TEST_F(BoxDrawingTest, TheRightButtonCancelsTheBaseAndStepsBackFromTheHeight)
{
    // Both cases share one handler. Each ends in a cancel, so the next starts idle, and only the
    // journal's words need clearing.
    struct Case {
        const char* name;
        bool reachHeight;
        HRESULT result;
        const char* calls;
        bool drawing;
    };
    const Case cases[] = {
        {"base", false, S_FALSE, "began cancel", false},
        {"height", true, S_OK, "began", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_.calls.clear();
        ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
        ASSERT_EQ(send(kMove, 0, 400, 250), S_OK);
        if (c.reachHeight) {
            ASSERT_EQ(send(kClick, kLeft, 400, 250), S_OK);
            ASSERT_EQ(send(kMove, 0, 400, 150), S_OK);
        }
        EXPECT_EQ(send(kClick, kRight, 380, 270), c.result);
        EXPECT_EQ(journal_.joined(), c.calls);
        ASSERT_EQ(state() != nullptr, c.drawing);
        if (!c.drawing)
            continue;
        // Back on the base, the corner under the pointer again.
        EXPECT_EQ(state()->phase, BoxDrawingPhase::Base);
        expectCorner(state()->secondCorner, onBase(380, 270), 1e-3);
        // Element 10 is the z part of the box's third axis; near zero, it shows that the listener
        // was sent a flat box again, not just that the state changed.
        EXPECT_NEAR(journal_.lastBox[10], 0.0f, 1e-5f);
        ASSERT_EQ(send(kClick, kRight, 380, 270), S_FALSE);
        EXPECT_EQ(journal_.joined(), "began cancel");
    }
}

TEST_F(BoxDrawingTest, PrioritiesLetNavigationDragsThroughButKeepExactClicks)
{
    // `idle` is the priority expected with no drawing, `drawing` the one after the first click.
    // While drawing, a plain left or right click rises to 3001, and the other events listed bid
    // 999.
    struct Case {
        std::uint32_t kind;
        std::uint32_t buttons;
        std::uint32_t idle;
        std::uint32_t drawing;
    };
    const Case cases[] = {
        {kClick, kLeft, 3000, 3001},
        {kClick, kRight, 0, 3001},
        {kClick, kLeft | kShift, 1000, 999},
        {kClick, kRight | kShift, 0, 999},
        {kMove, 0, 0, 999},
        {kPress, kLeft, 0, 999},
        {ViewInputKind::DoubleClick, kLeft, 0, 999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(priorityOf(c.kind, c.buttons), c.idle) << c.kind << " " << c.buttons;
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    for (const Case& c : cases)
        EXPECT_EQ(priorityOf(c.kind, c.buttons), c.drawing) << c.kind << " " << c.buttons;
    EXPECT_FALSE(handler_->wantsCapture());
}

TEST_F(BoxDrawingTest, OrbitingInTheMiddleOfADrawingKeepsTheCorners)
{
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    ASSERT_EQ(send(kClick, kLeft, 400, 250), S_OK);
    // Copied by value, since the state they come from is read again after the orbit. The memcmp
    // below then asks for the same bits, so a corner recomputed under the new camera would fail
    // even if it were close.
    const Vector4f first = state()->firstCorner;
    const Vector4f second = state()->secondCorner;

    // A left drag: the orbit wants it more, so the router ends the box.
    testing::FakePivot centre;
    Holder<IViewInputHandler> orbit;
    ASSERT_EQ(createOrbitHandler(orbit.put(), kLeft, kNavigationNoMask, 0x100001, &centre), S_OK);
    const ViewInputEvent press = view_.event(kPress, kLeft, 300, 200);
    std::uint32_t orbitPriority = 0;
    ASSERT_EQ(orbit->getPriority(&press, &orbitPriority), S_OK);
    EXPECT_GT(orbitPriority, priorityOf(kPress, kLeft));
    interrupt();
    const ViewInputEvent drag[] = {press, view_.event(kMove, kLeft, 340, 190)};
    ASSERT_EQ(testing::drive(orbit.get(), drag, 2), S_OK);
    ASSERT_EQ(orbit->end(view_.host.primary()), S_OK);

    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(std::memcmp(&state()->firstCorner, &first, sizeof first), 0);
    EXPECT_EQ(std::memcmp(&state()->secondCorner, &second, sizeof second), 0);
    // The next event goes on with the height, under the new camera.
    ASSERT_EQ(send(kMove, 0, 400, 150), S_OK);
    // Resuming calls `begin` on the handler again, but the listener must not hear of a second
    // drawing.
    EXPECT_EQ(journal_.joined(), "began");
    EXPECT_EQ(state()->phase, BoxDrawingPhase::Height);
    // The camera has moved, so the old pixel would now give another base point. Unchanged x and y
    // show that the height phase lifts the stored corner; only z may differ.
    EXPECT_NEAR(state()->secondCorner.x, second.x, 1e-5);
    EXPECT_NEAR(state()->secondCorner.y, second.y, 1e-5);
    EXPECT_NE(state()->secondCorner.z, second.z);
    EXPECT_EQ(send(kClick, kLeft, 400, 150), S_FALSE);
    EXPECT_EQ(journal_.joined(), "began commit");
}

TEST_F(BoxDrawingTest, NoPivotFrameOrALevelViewPlacesNoCorner)
{
    struct Case {
        const char* name;
        HRESULT pivotResult;
        bool registered;
        bool level;
    };
    const Case cases[] = {
        {"pivot fails", E_FAIL, true, false},
        {"no context", S_OK, false, false},
        {"level view", S_OK, true, true},
    };
    // The view drops 0.1 over 20 units. Starting at z = 1, its centre ray would reach the base
    // plane at z = 0.5 only 100 units away, at y = 90.
    const double levelEye[3] = {0, -10, 1};
    const double levelLook[3] = {0, 10, 0.9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pivot_.result = c.pivotResult;
        if (!c.registered) {
            ASSERT_EQ(registerApplicationContext(nullptr), S_OK);
        }
        if (c.level)
            view_.setPose(poseLookingAt(levelEye, levelLook));
        journal_.changes = 0;
        EXPECT_EQ(send(kClick, kLeft, 320, 240), S_OK);
        // The click does start a drawing, but one without a corner, and the listener is sent no
        // box.
        ASSERT_NE(state(), nullptr);
        EXPECT_EQ(state()->phase, BoxDrawingPhase::NoCorner);
        EXPECT_EQ(journal_.changes, 0);
        // Ending the run would leave the drawing on for the next case, so the handler is detached.
        // That bypasses `interrupt`, hence `running_` is reset by hand.
        ASSERT_EQ(handler_->detach(nullptr), S_OK);
        running_ = false;
        pivot_.result = S_OK;
        ASSERT_EQ(registerApplicationContext(&context_), S_OK);
        view_.setPose(poseLookingAt(kEye, kLook));
    }
}

TEST_F(BoxDrawingTest, AFailedBoxUpdateEndsTheRunButTheLastClickStillCommits)
{
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    journal_.changeResult = E_FAIL;
    EXPECT_EQ(send(kMove, 0, 400, 250), E_FAIL);
    // The failure ended the run, not the drawing: the next click begins a new run and fixes the
    // base as usual.
    ASSERT_NE(state(), nullptr);
    journal_.changeResult = S_OK;
    ASSERT_EQ(send(kClick, kLeft, 400, 250), S_OK);
    journal_.changeResult = E_FAIL;
    // On the last click the error is returned, yet the commit is still made and the drawing is
    // over.
    EXPECT_EQ(send(kClick, kLeft, 400, 150), E_FAIL);
    EXPECT_EQ(journal_.joined(), "began commit");
    EXPECT_EQ(state(), nullptr);
}

TEST_F(BoxDrawingTest, DetachCancelsADrawingWithoutAViewAndTellsTheListener)
{
    ASSERT_EQ(handler_->attach(nullptr), S_OK);
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    // Ends the run first, so the detach below has to cancel a drawing that outlived it.
    interrupt();
    ASSERT_EQ(handler_->detach(nullptr), S_OK);
    EXPECT_EQ(journal_.joined(), "attach began cancel detach");
    // The cancel must have overwritten the view noted when the drawing began, as a detach has no
    // view to pass on.
    EXPECT_EQ(journal_.lastView, nullptr);
    EXPECT_EQ(state(), nullptr);
    // Idle, a detach only tells the listener.
    ASSERT_EQ(handler_->detach(nullptr), S_OK);
    EXPECT_EQ(journal_.joined(), "attach began cancel detach detach");
}

TEST_F(BoxDrawingTest, LeavingTheToolWhileCommittingDoesNotCancelTheBox)
{
    // The listener detaches the handler from inside commitBox. By then the drawing must no longer
    // count as open, or the detach would add a "cancel" after the "commit".
    journal_.detachOnCommit = handler_.get();
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    ASSERT_EQ(send(kClick, kLeft, 400, 250), S_OK);
    EXPECT_EQ(send(kClick, kLeft, 400, 150), S_FALSE);
    EXPECT_EQ(journal_.joined(), "began commit detach");
    EXPECT_EQ(state(), nullptr);
}

TEST_F(BoxDrawingTest, WithoutAListenerTheDrawingRunsTheSame)
{
    // Replaces the fixture's handler, so `journal_` is connected to nothing and must still be
    // empty at the end.
    ASSERT_EQ(createBoxDrawingHandler(handler_.put(), nullptr), S_OK);
    ASSERT_EQ(handler_->attach(nullptr), S_OK);
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    ASSERT_EQ(send(kClick, kLeft, 400, 250), S_OK);
    ASSERT_EQ(send(kMove, 0, 400, 150), S_OK);
    EXPECT_EQ(send(kClick, kLeft, 400, 150), S_FALSE);
    EXPECT_EQ(state(), nullptr);
    ASSERT_EQ(send(kClick, kLeft, 250, 300), S_OK);
    // Detaching with a drawing open takes the cancel path, which must also cope with having no
    // listener.
    EXPECT_EQ(handler_->detach(nullptr), S_OK);
    EXPECT_EQ(journal_.calls.size(), 0u);
    EXPECT_EQ(createBoxDrawingHandler(nullptr, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
