/*
 * Drives the widget behind IWidget through its public calls, with fakes standing in for its
 * geometry, handlers, operation, pivot source and view. Handlers are bound to numbered parts
 * first; the widget then picks among them by priority, tests rays and pointer positions against
 * the parts' triangles, and passes attach, selection, cursor and key calls on. Hit and glow tests
 * depend on updatePartMask having run before, because the held modifiers decide which parts take
 * part. Fakes that live on the stack are declared before the widget that uses them, so the widget
 * is destroyed first.
 */
#include "applications/render/tools/interaction_tool.h"

#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/tests/drag_test_support.h"
#include "applications/render/tools/tests/input_test_support.h"
#include "applications/render/tools/tests/widget_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vm {
namespace {

using testing::CallLog;
using testing::FakeGeometry;
using testing::FakeHandler;
using testing::FakePivotQueries;

Holder<FakeHandler> makeHandler(const char* name, CallLog* log, std::uint32_t priority = 1000)
{
    // Adopting takes over the reference the constructor set and adds none, so a handler that is
    // bound nowhere has a count of exactly one.
    return Holder<FakeHandler>::adopt(new FakeHandler(name, log, priority));
}

Holder<IWidget> makeWidget(const char16_t* name, IToolGeometry* geometry)
{
    // EXPECT is used because ASSERT returns without a value, which a function that returns a
    // Holder cannot compile. After a failure the test goes on with whatever the holder contains.
    Holder<IWidget> widget;
    EXPECT_EQ(createInteractionToolNamed(widget.put(), name, geometry), S_OK);
    return widget;
}

// Tests create this on the stack. The reference set in the constructor is never given up, so
// balanced AddRef and Release calls from the widget cannot bring the count to zero and delete a
// stack object.
class FakeOperation final : public ComObject<FakeOperation, IToolOperation> {
public:
    FakeOperation(CallLog* log) : log_(log) { setInitialReferenceCount(1); }
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        *cursor = 77;
        *priority = 500;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return E_ABORT; }
    HRESULT attachTool(IUnknown*) override
    {
        // Logged before the answer is given, so a refused attach still leaves its entry. The
        // failure test relies on that to tell a refusal from a call that was not made.
        log_->push_back("operation attach");
        return attachResult;
    }
    HRESULT detachTool(IUnknown*) override
    {
        log_->push_back("operation detach");
        return S_OK;
    }
    HRESULT attachResult = S_OK;

private:
    // Borrowed and used without a null check, unlike the log of FakeHandler, so a real log is
    // required.
    CallLog* log_;
};

// A handler that claims a selection (S_FALSE) or lets it pass.
class ClaimingHandler final : public ComObject<ClaimingHandler, IViewInputHandler, ISelectionHandler> {
public:
    ClaimingHandler(const char* name, CallLog* log, HRESULT answer) : name_(name), log_(log), answer_(answer)
    {
        setInitialReferenceCount(1);
    }
    HRESULT process(const ViewInputEvent*) override { return S_OK; }
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t* priority) override
    {
        *priority = 0;
        return S_OK;
    }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }
    HRESULT offerSelection(IUnknown*) override
    {
        // The entry is written whatever the answer is, so the log shows who was asked and not who
        // accepted.
        log_->push_back(name_ + " offered");
        return answer_;
    }

private:
    std::string name_;
    CallLog* log_;
    HRESULT answer_;
};

// Registers a context for one test and takes it away again.
struct RegisteredContext {
    // Declare this after the context it registers: locals are destroyed in reverse order, so the
    // registration is then withdrawn while the context is still alive. EXPECT is needed here too,
    // since ASSERT does not compile in constructors and destructors.
    explicit RegisteredContext(IApplicationContext* context) { EXPECT_EQ(registerApplicationContext(context), S_OK); }
    ~RegisteredContext() { EXPECT_EQ(registerApplicationContext(nullptr), S_OK); }
};

// ---------------------------------------------------------------------------
// Bindings and handler choice

TEST(InteractionToolTest, BindingsAcceptTheBackgroundAndPartsBelow128Only)
{
    Holder<IWidget> widget = makeWidget(u"Tool", nullptr);
    Holder<FakeHandler> handler = makeHandler("h", nullptr);
    struct Case {
        std::int32_t part;
        bool withHandler;
        HRESULT expected;
    };
    // The cases sit on both sides of each limit: -2 and 128 are just outside, -1 (the background)
    // and 127 just inside. The parameter is 40 plus the part, so part 127 stores 167 and part -1
    // stores 39, which ties each stored value to its own binding.
    const Case cases[] = {
        {-2, true, E_INVALIDARG}, {128, true, E_INVALIDARG}, {-1, false, E_INVALIDARG},
        {-1, true, S_OK},         {0, true, S_OK},           {127, true, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(widget->addHandler(c.part, 40 + c.part, c.withHandler ? handler.get() : nullptr), c.expected)
            << c.part;
    EXPECT_EQ(widget->getHandlerParameter(127, handler.get()), 167u);
    EXPECT_EQ(widget->getHandlerParameter(-1, handler.get()), 39u);
    // Part 5 was never bound, and the answer is a plain 0. A binding whose parameter is 0
    // therefore looks the same as no binding.
    EXPECT_EQ(widget->getHandlerParameter(5, handler.get()), 0u);
    // One reference is the holder's and three come from the accepted bindings, so the rejected
    // calls must not keep one. The cast picks one of the handler's several interface bases, since
    // a direct conversion to IUnknown would be ambiguous.
    EXPECT_EQ(testing::referencesOf(static_cast<IViewInputHandler*>(handler.get())), 4u) << "one reference per binding";
}

TEST(InteractionToolTest, TheStrongestHandlerOfThePartIsChosenAndTheEarlierWinsTies)
{
    Holder<IWidget> widget = makeWidget(u"Tool", nullptr);
    Holder<FakeHandler> weak = makeHandler("weak", nullptr, 500);
    Holder<FakeHandler> first = makeHandler("first", nullptr, 2000);
    Holder<FakeHandler> tie = makeHandler("tie", nullptr, 2000);
    Holder<FakeHandler> elsewhere = makeHandler("elsewhere", nullptr, 9000);
    Holder<FakeHandler> silent = makeHandler("silent", nullptr, 0);
    // The weak handler is bound first so that binding order alone cannot give the right answer.
    // Between the two handlers of 2000 the order does decide, so `first` must stay ahead of `tie`.
    ASSERT_EQ(widget->addHandler(0, 0, weak.get()), S_OK);
    ASSERT_EQ(widget->addHandler(0, 0, first.get()), S_OK);
    ASSERT_EQ(widget->addHandler(0, 0, tie.get()), S_OK);
    // The highest priority of the test sits on another part, so a search that forgot to compare
    // parts would choose it for part 0.
    ASSERT_EQ(widget->addHandler(1, 0, elsewhere.get()), S_OK);
    ASSERT_EQ(widget->addHandler(-1, 0, silent.get()), S_OK);
    testing::TestView view;
    const ViewInputEvent event = view.event(ViewInputKind::Move, 0, 1, 1);

    Holder<IViewInputHandler> chosen;
    ASSERT_EQ(widget->findHandler(&event, 0, chosen.put()), S_OK);
    EXPECT_EQ(chosen.get(), static_cast<IViewInputHandler*>(first.get()));
    std::uint32_t priority = 0;
    ASSERT_EQ(widget->getPriority(&event, 0, &priority), S_OK);
    EXPECT_EQ(priority, 2000u);
    ASSERT_EQ(widget->getPriority(&event, 1, &priority), S_OK);
    EXPECT_EQ(priority, 9000u);

    // The background does have a handler, but its priority is 0, so the answer is the same as for
    // part 2, which has none. The holder still had `first` in it and must come back empty.
    EXPECT_EQ(widget->findHandler(&event, -1, chosen.put()), S_FALSE) << "priority 0 is no interest";
    EXPECT_EQ(chosen.get(), nullptr);
    EXPECT_EQ(widget->findHandler(&event, 2, chosen.put()), S_FALSE);
}

TEST(InteractionToolTest, AWidgetOutsideTheViewsMaskWantsNothing)
{
    FakeGeometry geometry;
    geometry.viewMask = 0x10;
    Holder<IWidget> widget = makeWidget(u"Pivot", &geometry);
    Holder<FakeHandler> handler = makeHandler("h", nullptr, 3000);
    ASSERT_EQ(widget->addHandler(0, 0, handler.get()), S_OK);
    testing::TestView view;
    const ViewInputEvent event = view.event(ViewInputKind::Click, 0, 1, 1);
    // Starts at 1 so that the expected 0 proves the widget wrote a value and did not merely return
    // S_OK.
    std::uint32_t priority = 1;
    ASSERT_EQ(widget->getPriority(&event, 0, &priority), S_OK);
    EXPECT_EQ(priority, 0u);
    // The mask 0x10 shares no bit with the view, while 0x11 does through bit 0x01. The new mask
    // must also arrive in the geometry, where the widget's view test gets it from.
    ASSERT_EQ(widget->setViewMask(0x11), S_OK);
    EXPECT_EQ(geometry.viewMask, 0x11u);
    ASSERT_EQ(widget->getPriority(&event, 0, &priority), S_OK);
    EXPECT_EQ(priority, 3000u);
}

// ---------------------------------------------------------------------------
// Ray hits

struct RayFixture : ::testing::Test {
    // Members are initialised before this body runs, so the widget and handler already exist.
    // Parts 0 to 2 are hittable with no key held, part 3 needs Control, part 4 is left without a
    // handler, and -1 has one although it cannot be picked.
    RayFixture()
    {
        for (std::int32_t part = 0; part < 3; ++part)
            EXPECT_EQ(widget->addHandler(part, 0, handler.get()), S_OK);
        EXPECT_EQ(widget->addHandler(3, 0, ViewInputModifier::Control, handler.get()), S_OK);
        EXPECT_EQ(widget->addHandler(-1, 0, handler.get()), S_OK);
    }
    // A triangle of `part` across the z axis at height z.
    void triangleAt(std::int32_t part, float z)
    {
        // The corners surround x = y = 0, so the ray from the origin along +z passes through the
        // inside and meets the triangle at a distance equal to z.
        const float a[3] = {-1, -1, z};
        const float b[3] = {1, -1, z};
        const float c[3] = {0, 1, z};
        geometry.addTriangle(part, a, b, c);
    }
    HRESULT hit(std::uint32_t buttons, float* distance, std::int32_t* part)
    {
        // The part mask has to be refreshed before the ray is cast, because rayHit takes no
        // modifiers itself. Without this step a case would be tested with the keys of the case
        // before it.
        EXPECT_EQ(widget->updatePartMask(buttons, host()), S_OK);
        // The fourth component separates a point (1), which a translation moves, from a direction
        // (0), which it leaves alone.
        const float origin[4] = {0, 0, 0, 1};
        const float direction[4] = {0, 0, 1, 0};
        return widget->rayHit(host(), host(), origin, direction, distance, part);
    }
    IUnknown* host() { return static_cast<IViewHost*>(&view.host); }

    testing::TestView view;
    FakeGeometry geometry;
    Holder<IWidget> widget = makeWidget(u"Gizmo", &geometry);
    Holder<FakeHandler> handler = makeHandler("h", nullptr);
};

TEST_F(RayFixture, TheNearestHittablePartInFrontOfTheEyeWins)
{
    struct Triangle {
        std::int32_t part;
        float z;
    };
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        std::uint32_t buttons;
        float distance;
        std::int32_t part;
    };
    // A miss answers part 0 together with kNoHitDistance, so only the distance tells it from a
    // real hit on part 0. With Control up, part 3 at z = 1 is passed over and part 1 at 7 wins;
    // with Control down, part 3 wins at 1. In the tie at 4, part 1 wins because its triangle was
    // added first, not because of its number.
    const Case cases[] = {
        {"nearer of two", {{0, 5}, {1, 3}}, 0, 3, 1},
        {"behind the eye never wins", {{0, 5}, {2, -2}}, 0, 5, 0},
        {"only behind the eye", {{2, -0.5f}}, 0, kNoHitDistance, 0},
        {"the eye itself counts", {{2, 0}}, 0, 0, 2},
        {"a part without a handler", {{4, 1}, {0, 6}}, 0, 6, 0},
        {"no pick for -1", {{-1, 1}, {1, 7}}, 0, 7, 1},
        {"Control not held", {{3, 1}, {1, 7}}, ViewInputModifier::LeftButton, 7, 1},
        {"Control held", {{3, 1}, {1, 7}}, ViewInputModifier::Control | ViewInputModifier::LeftButton, 1, 3},
        {"ties keep the first", {{1, 4}, {0, 4}}, 0, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The geometry is shared by the cases, so triangles left over from one would be hit in the
        // next.
        geometry.vertices.clear();
        geometry.triangles.clear();
        for (const Triangle& t : c.triangles)
            triangleAt(t.part, t.z);
        float distance = 0.0f;
        // No case expects -5, so a part that was not written shows up, in the misses too.
        std::int32_t part = -5;
        ASSERT_EQ(hit(c.buttons, &distance, &part), S_OK);
        EXPECT_EQ(distance, c.distance);
        EXPECT_EQ(part, c.part);
        EXPECT_EQ(geometry.activeView, host());
    }
}

TEST_F(RayFixture, TrianglesAreTestedInTheWorldAndTheWorldIsKept)
{
    // The local triangle lies at z = 0, so a ray test that ignored the world matrix would report
    // distance 0 and not 4. The translation sits in the last four elements: corner (0, 1, 0)
    // becomes (0, -1, 4).
    triangleAt(0, 0);
    // Translated to z = 4 and turned half a turn about x: the triangle
    // faces the other way and lies at z = 4.
    const float world[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 4, 1};
    std::memcpy(geometry.world, world, sizeof world);
    float distance = 0.0f;
    std::int32_t part = -5;
    ASSERT_EQ(hit(0, &distance, &part), S_OK);
    EXPECT_FLOAT_EQ(distance, 4.0f);
    EXPECT_EQ(part, 0);
    float kept[16];
    ASSERT_EQ(widget->getTransform(kept), S_OK);
    // Compared byte by byte: the ray test may use the world matrix but must leave no rounded or
    // inverted copy behind.
    EXPECT_EQ(std::memcmp(kept, world, sizeof world), 0);

    // A view the widget does not show, and a failing frame.
    geometry.viewMask = 2;
    // A view outside the mask is an ordinary miss with S_OK, whereas a frame that fails is passed
    // on as the error. The mask goes back to 1 in between, so the failing frame is all that
    // differs from the first hit.
    ASSERT_EQ(hit(0, &distance, &part), S_OK);
    EXPECT_EQ(distance, kNoHitDistance);
    geometry.viewMask = 1;
    geometry.frameResult = E_ACCESSDENIED;
    EXPECT_EQ(hit(0, &distance, &part), E_ACCESSDENIED);
}

TEST(InteractionToolTest, AWidgetWithoutGeometryIsNeverHitNorLit)
{
    Holder<IWidget> widget = makeWidget(u"CamerasLassoSelect", nullptr);
    Holder<FakeHandler> handler = makeHandler("h", nullptr);
    ASSERT_EQ(widget->addHandler(-1, 0, handler.get()), S_OK);
    testing::TestView view;
    IUnknown* host = static_cast<IViewHost*>(&view.host);
    const float origin[4] = {0, 0, 0, 1};
    const float direction[4] = {0, 0, 1, 0};
    float distance = 0.0f;
    std::int32_t part = -5;
    // The two queries report a miss differently: rayHit gives S_OK and part 0, proximityHit gives
    // S_FALSE and part -1. Both give kNoHitDistance.
    ASSERT_EQ(widget->rayHit(host, host, origin, direction, &distance, &part), S_OK);
    EXPECT_EQ(distance, kNoHitDistance);
    EXPECT_EQ(part, 0);
    EXPECT_EQ(widget->proximityHit(host, 3, 3, &part, &distance), S_FALSE);
    EXPECT_EQ(part, -1);
    EXPECT_EQ(distance, kNoHitDistance);
    EXPECT_FALSE(widget->setHighlight(0));
    Holder<IToolGeometry> none;
    // Having no geometry is a success with a null result, so callers must check the pointer as
    // well as the result.
    EXPECT_EQ(widget->getGeometry(none.put()), S_OK);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(widget->getGeometry(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// Glow

// A 200 x 200 view whose view-projection maps world x and y to pixels
// about the centre: world (sx, sy) shows at pixel (100 + sx, 100 - sy).
struct GlowFixture : ::testing::Test {
    // The scale of 0.01 turns 100 world units into one unit of clip space, which is 100 pixels in
    // a view 200 wide. World x = 40 becomes 0.4 and shows at pixel 140, so distances in the tests
    // read directly as pixels.
    GlowFixture()
    {
        RenderViewBlock& block = view.target.block;
        std::memcpy(block.viewProjection, testing::kIdentity16, sizeof block.viewProjection);
        block.viewProjection[0] = 0.01f;
        block.viewProjection[5] = 0.01f;
        block.width = 200;
        block.height = 200;
        // One strength for each of the three parts. It has to be sized here because the tests read
        // and write the elements by index.
        geometry.glow.assign(3, 0.0f);
        EXPECT_EQ(widget->addHandler(0, 0, handler.get()), S_OK);
        EXPECT_EQ(widget->addHandler(1, 0, handler.get()), S_OK);
        EXPECT_EQ(widget->addHandler(2, 0, ViewInputModifier::Control, handler.get()), S_OK);
        // Part 0: the right triangle (0, 0), (40, 0), (0, 40); part 1 the
        // same 100 pixels to the left; part 2 100 to the right.
        for (std::int32_t part = 0; part < 3; ++part) {
            const float dx = part == 0 ? 0.0f : part == 1 ? -100.0f : 100.0f;
            const float a[3] = {dx, 0, 0};
            const float b[3] = {dx + 40, 0, 0};
            const float c[3] = {dx, 40, 0};
            geometry.addTriangle(part, a, b, c);
        }
        // With no modifier held, parts 0 and 1 can glow and part 2 stays out until a test updates
        // the mask with Control.
        EXPECT_EQ(widget->updatePartMask(0, host()), S_OK);
    }
    IUnknown* host() { return static_cast<IViewHost*>(&view.host); }
    // Glow with the pointer over world point (sx, sy).
    HRESULT glowAt(float sx, float sy, std::int32_t* part, float* distance)
    {
        // Pixels count downwards, so y is subtracted: world (20, -8) becomes pixel (120, 108).
        return widget->proximityHit(host(), 100.0f + sx, 100.0f - sy, part, distance);
    }

    testing::TestView view;
    FakeGeometry geometry;
    Holder<IWidget> widget = makeWidget(u"Gizmo", &geometry);
    Holder<FakeHandler> handler = makeHandler("h", nullptr);
};

TEST_F(GlowFixture, StrengthFallsBySixteenthsOfTheDistanceToTheNearestEdgeSegment)
{
    struct Case {
        const char* name;
        float sx;
        float sy;
        float strength;
    };
    // Strength is 1 - distance / 16, and 0 from 16 pixels on: 8 pixels give 0.5 and 10 give 0.375.
    // Point (10, 10) is 10 from both straight edges and about 14 from the slanted one, so being
    // inside does not count as distance 0.
    const Case cases[] = {
        {"on the edge", 20, 0, 1.0f},
        {"8 pixels below", 20, -8, 0.5f},
        {"inside, 10 from two edges", 10, 10, 0.375f},
        // Beyond the corner the corner itself counts (10 pixels), not
        // the lines through its edges (6 and 8).
        {"past the corner", -6, -8, 0.375f},
        {"16 pixels below", 20, -16, 0.0f},
        {"far away", 20, -60, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t part = 9;
        float distance = 0.0f;
        // S_OK and S_FALSE are both fine here, since the result only says whether the glow
        // changed. The last case follows one that already left strength 0, so nothing changes
        // there.
        ASSERT_TRUE(SUCCEEDED(glowAt(c.sx, c.sy, &part, &distance)));
        EXPECT_NEAR(geometry.glow[0], c.strength, 1e-5f);
        EXPECT_EQ(geometry.glow[1], 0.0f);
        if (c.strength > 0.0f) {
            EXPECT_EQ(part, 0);
            // The formula turned round: a strength of 0.375 stands for (1 - 0.375) * 16 = 10
            // pixels.
            EXPECT_NEAR(distance, (1.0f - c.strength) * 16.0f, 1e-4f);
        } else {
            EXPECT_EQ(part, -1);
            EXPECT_EQ(distance, kNoHitDistance);
        }
    }
}

TEST_F(GlowFixture, OnlyAChangeIsWrittenAndInvalidatesAndNaNIsAChange)
{
    std::int32_t part = 0;
    float distance = 0.0f;
    EXPECT_EQ(glowAt(20, -8, &part, &distance), S_OK);
    EXPECT_EQ(geometry.invalidations, 1u);
    EXPECT_EQ(glowAt(20, -8, &part, &distance), S_FALSE);
    EXPECT_EQ(geometry.invalidations, 1u);
    // Moving along the edge keeps the pointer 8 pixels away, so the strength stays 0.5 and nothing
    // is written.
    EXPECT_EQ(glowAt(21, -8, &part, &distance), S_FALSE) << "the same strength";
    // NaN is put on part 2, whose strength is 0 because Control is up. NaN compares unequal to
    // every number, but a test such as "difference greater than a tolerance" is false for it and
    // would leave it in place for good.
    geometry.glow[2] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(glowAt(21, -8, &part, &distance), S_OK);
    EXPECT_EQ(geometry.glow[2], 0.0f);
    EXPECT_EQ(geometry.invalidations, 2u);
    EXPECT_EQ(glowAt(20, -60, &part, &distance), S_OK);
    EXPECT_EQ(geometry.glow[0], 0.0f);
}

TEST_F(GlowFixture, TheNearestPartIsAnsweredAndEveryNearPartGlows)
{
    // Between part 1's right corner (-60, 0) and part 0's edge x = 0.
    std::int32_t part = 9;
    float distance = 0.0f;
    // The pointer is 6 pixels left of part 0's upright edge, which gives 10 / 16, and more than 50
    // from part 1, which stays dark.
    ASSERT_EQ(glowAt(-6, 20, &part, &distance), S_OK);
    EXPECT_EQ(part, 0);
    EXPECT_NEAR(distance, 6.0f, 1e-5f);
    EXPECT_NEAR(geometry.glow[0], 10.0f / 16.0f, 1e-5f);
    EXPECT_EQ(geometry.glow[1], 0.0f);

    // Here part 1's corner at (-60, 0) is 10 pixels away, giving 6 / 16. Part 0 is now 50 away,
    // and its earlier glow must be taken back in the same call.
    ASSERT_EQ(glowAt(-50, 0, &part, &distance), S_OK);
    EXPECT_EQ(part, 1) << "10 from part 1, 50 from part 0";
    EXPECT_NEAR(geometry.glow[1], 6.0f / 16.0f, 1e-5f);
    EXPECT_EQ(geometry.glow[0], 0.0f);
}

TEST_F(GlowFixture, APartThatNeedsControlIsLitOnlyWhileControlIsHeld)
{
    std::int32_t part = 9;
    float distance = 0.0f;
    // World (120, -4) is 4 pixels below part 2's lower edge, which would give 1 - 4 / 16 = 0.75,
    // but the mask from the fixture leaves that part out.
    EXPECT_EQ(glowAt(120, -4, &part, &distance), S_FALSE);
    EXPECT_EQ(part, -1);
    EXPECT_EQ(geometry.glow[2], 0.0f);
    // Shift is held as well, to show that an extra modifier does not block a part that asks for
    // Control only.
    ASSERT_EQ(widget->updatePartMask(ViewInputModifier::Control | ViewInputModifier::Shift, host()), S_OK);
    EXPECT_EQ(glowAt(120, -4, &part, &distance), S_OK);
    EXPECT_EQ(part, 2);
    EXPECT_NEAR(geometry.glow[2], 0.75f, 1e-5f);
    // Changing the mask does not put the glow out by itself. The next proximityHit writes the 0,
    // and its S_OK reports that change.
    ASSERT_EQ(widget->updatePartMask(ViewInputModifier::Shift, host()), S_OK);
    EXPECT_EQ(glowAt(120, -4, &part, &distance), S_OK);
    EXPECT_EQ(geometry.glow[2], 0.0f);
}

// ---------------------------------------------------------------------------
// Attach, detach and what the widget forwards

TEST(InteractionToolTest, AttachBindsTheTargetThroughThePivotSourceAndTellsEachHandlerOnce)
{
    CallLog log;
    FakeGeometry geometry;
    FakePivotQueries pivot;
    FakeOperation operation(&log);
    testing::FakeHandlerList target;
    Holder<IWidget> widget = makeWidget(u"Pivot", &geometry);
    Holder<FakeHandler> translate = makeHandler("translate", &log);
    Holder<FakeHandler> remove = makeHandler("remove", &log);
    // Each handler gets three bindings, yet the log below holds one attach for each, in the order
    // of their first binding and after the operation.
    for (std::int32_t part = 0; part < 3; ++part) {
        ASSERT_EQ(widget->addHandler(part, part, ViewInputModifier::Control, translate.get()), S_OK);
        ASSERT_EQ(widget->addHandler(part, part, ViewInputModifier::Control, remove.get()), S_OK);
    }
    ASSERT_EQ(widget->setOperation(&operation), S_OK);
    ASSERT_EQ(widget->setTarget(&target), S_OK);
    ASSERT_EQ(widget->setPivotSource(&pivot), S_OK);

    ASSERT_EQ(widget->attachWidget(nullptr), S_OK);
    EXPECT_EQ(log, (CallLog{"operation attach", "translate attach", "remove attach"}));
    // The target is not bound directly: the pivot source is asked with it, and the list it answers
    // is what the geometry receives.
    EXPECT_EQ(pivot.handlersAskedFor, static_cast<IUnknown*>(&target));
    EXPECT_EQ(geometry.boundTarget, pivot.list.get());
    EXPECT_EQ(geometry.boundPivot, static_cast<IPivotQueries*>(&pivot));

    log.clear();
    // A failing unbind must not cut the detach short. The operation and both handlers are still
    // told, and the error comes back as the result.
    geometry.unbindResult = E_ACCESSDENIED;
    EXPECT_EQ(widget->detachWidget(nullptr), E_ACCESSDENIED);
    EXPECT_EQ(log, (CallLog{"operation detach", "translate detach", "remove detach"}));
    EXPECT_EQ(geometry.unbinds, 1);
}

TEST(InteractionToolTest, AFailedAttachLeavesTheWidgetAsItWas)
{
    CallLog log;
    FakeGeometry geometry;
    FakePivotQueries pivot;
    FakeOperation operation(&log);
    testing::FakeHandlerList target;
    Holder<IWidget> widget = makeWidget(u"Pivot", &geometry);
    Holder<FakeHandler> handler = makeHandler("h", &log);
    ASSERT_EQ(widget->addHandler(0, 0, handler.get()), S_OK);
    ASSERT_EQ(widget->setOperation(&operation), S_OK);
    ASSERT_EQ(widget->setPivotSource(&pivot), S_OK);

    // The operation comes first, so its refusal ends the attach with nothing to undo: no detach is
    // logged and the geometry is not bound.
    operation.attachResult = E_ACCESSDENIED;
    EXPECT_EQ(widget->attachWidget(nullptr), E_ACCESSDENIED);
    EXPECT_EQ(log, (CallLog{"operation attach"}));
    EXPECT_EQ(geometry.binds, 0);

    log.clear();
    operation.attachResult = S_OK;
    ASSERT_EQ(widget->setTarget(&target), S_OK);
    // This failure comes after the operation was attached, so the operation must be detached again
    // before the error is returned. The handlers have not been reached yet.
    pivot.handlersResult = E_NOINTERFACE;
    EXPECT_EQ(widget->attachWidget(nullptr), E_NOINTERFACE);
    EXPECT_EQ(log, (CallLog{"operation attach", "operation detach"}));
    EXPECT_EQ(geometry.binds, 0);
    EXPECT_EQ(handler->attached, 0);

    log.clear();
    // The last stage to fail is the bind itself. The handler's balance of 0 shows that none is
    // left attached, whether by not being told or by being told to detach.
    geometry.bindResult = E_OUTOFMEMORY;
    pivot.handlersResult = S_OK;
    EXPECT_EQ(widget->attachWidget(nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(handler->attached, 0);
}

TEST(InteractionToolTest, WithoutPivotSourceTheContextsPivotAndTheSelectionAreUsed)
{
    FakePivotQueries pivot;
    testing::DragContext context;
    context.pivot = static_cast<IPivotQueries*>(&pivot);
    // No pivot source is set on the widget, so the registered context is where it finds the pivot.
    // It must be registered before attachWidget runs.
    RegisteredContext registered(&context);
    FakeGeometry geometry;
    Holder<IWidget> widget = makeWidget(u"Navigation", &geometry);
    ASSERT_EQ(widget->attachWidget(nullptr), S_OK);
    EXPECT_EQ(geometry.boundPivot, static_cast<IPivotQueries*>(&pivot));
    EXPECT_EQ(geometry.boundTarget, nullptr) << "no target: the current selection";
    EXPECT_EQ(pivot.handlersAskedFor, nullptr);
}

TEST(InteractionToolTest, TargetFollowsTheCurrentSelectionUntilOneIsSet)
{
    testing::FakeHandlerList first;
    testing::FakeHandlerList second;
    testing::FakeHandlerList fixed;
    Holder<testing::FakeApplicationContext> context;
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    ASSERT_EQ((createObject<testing::FakeApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
    context->selectionHolder = holder.get();
    RegisteredContext registered(context.get());

    Holder<IWidget> widget = makeWidget(u"Tool", nullptr);
    ASSERT_EQ(holder->Set(&first), S_OK);
    Holder<IUnknown> target;
    ASSERT_EQ(widget->getTarget(target.put()), S_OK);
    EXPECT_EQ(target.get(), static_cast<IUnknown*>(&first));
    // The selection changes without a call to the widget, so a target remembered from the first
    // getTarget would fail here.
    ASSERT_EQ(holder->Set(&second), S_OK);
    ASSERT_EQ(widget->getTarget(target.put()), S_OK);
    EXPECT_EQ(target.get(), static_cast<IUnknown*>(&second));

    // A target set on the widget takes precedence, although the selection still holds `second`.
    ASSERT_EQ(widget->setTarget(&fixed), S_OK);
    ASSERT_EQ(widget->getTarget(target.put()), S_OK);
    EXPECT_EQ(target.get(), static_cast<IUnknown*>(&fixed));
    EXPECT_EQ(widget->getTarget(nullptr), E_POINTER);
    // The test's reference to `fixed` and the selection's hold on `second` are dropped here, while
    // the context is still registered.
    target.reset();
    ASSERT_EQ(holder->Set(nullptr), S_OK);
}

TEST(InteractionToolTest, SelectionIsOfferedInOrderUntilAHandlerClaimsIt)
{
    CallLog log;
    // S_OK lets the selection pass on and S_FALSE claims it, so a success check alone cannot tell
    // the two apart. `later` would claim too, but stands behind `claims` and must not be asked.
    ClaimingHandler passes("passes", &log, S_OK);
    ClaimingHandler claims("claims", &log, S_FALSE);
    ClaimingHandler later("later", &log, S_FALSE);
    Holder<IWidget> widget = makeWidget(u"CamerasRectSelect", nullptr);
    Holder<FakeHandler> plain = makeHandler("plain", &log);
    ASSERT_EQ(widget->addHandler(-1, 0, plain.get()), S_OK);
    ASSERT_EQ(widget->addHandler(-1, 0, &passes), S_OK);
    EXPECT_EQ(widget->onSelectionChanged(nullptr), S_OK);
    ASSERT_EQ(widget->addHandler(-1, 0, &claims), S_OK);
    ASSERT_EQ(widget->addHandler(-1, 0, &later), S_OK);
    EXPECT_EQ(widget->onSelectionChanged(nullptr), S_FALSE);
    // The first entry is from the first call, when only `passes` could answer; the other two are
    // from the second, which stops at `claims`. `plain` leaves no entry because it has no
    // ISelectionHandler.
    EXPECT_EQ(log, (CallLog{"passes offered", "passes offered", "claims offered"}));
}

TEST(InteractionToolTest, CursorKeysHighlightAndInteractionAreForwarded)
{
    CallLog log;
    FakeGeometry geometry;
    FakeOperation operation(&log);
    Holder<IWidget> widget = makeWidget(u"Gizmo", &geometry);
    EXPECT_EQ(std::u16string(widget->getName()), u"Gizmo");
    Holder<IWidget> unnamed;
    ASSERT_EQ(createInteractionTool(unnamed.put()), S_OK);
    EXPECT_EQ(std::u16string(unnamed->getName()), u"");

    Holder<ICursorProvider> provider;
    ASSERT_EQ(widget.queryTo(provider), S_OK);
    // Equal addresses show that the cursor provider is the widget itself and not a separate helper
    // object.
    EXPECT_EQ(static_cast<IUnknown*>(provider.get()), static_cast<IUnknown*>(widget.get()));
    // Both start at 9 so that the zeros must have been written. Without an operation the widget
    // answers cursor 0 at priority 0, and S_OK for a key.
    std::uint32_t cursor = 9;
    std::uint32_t priority = 9;
    ASSERT_EQ(widget->getCursor(nullptr, &cursor, &priority), S_OK);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(priority, 0u);
    const ViewKeyEvent key{};
    EXPECT_EQ(widget->onKey(&key), S_OK);
    ASSERT_EQ(widget->setOperation(&operation), S_OK);
    ASSERT_EQ(widget->getCursor(nullptr, &cursor, &priority), S_OK);
    EXPECT_EQ(cursor, 77u);
    EXPECT_EQ(priority, 500u);
    // The operation's answer comes back unchanged, even when it is a failure code.
    EXPECT_EQ(widget->onKey(&key), E_ABORT);

    // Part -1 reaches the geometry as kNoHighlightedPart, and part 2 as it is. The returned bool
    // is the geometry's own word on whether something changed, so the second call is false
    // although it was forwarded.
    EXPECT_TRUE(widget->setHighlight(-1));
    geometry.highlightChanges = false;
    EXPECT_FALSE(widget->setHighlight(2));
    EXPECT_EQ(geometry.highlights, (std::vector<std::uint32_t>{kNoHighlightedPart, 2}));
    ASSERT_EQ(widget->beginInteraction(), S_OK);
    ASSERT_EQ(widget->endInteraction(), S_OK);
    EXPECT_EQ(geometry.begins, 1);
    EXPECT_EQ(geometry.ends, 1);
}

TEST(InteractionToolTest, AWidgetOverADescriptorIsNamedAfterIt)
{
    Holder<IWidget> widget;
    EXPECT_EQ(createInteractionToolWithOverlay(widget.put(), nullptr), E_INVALIDARG);
    ASSERT_EQ(createInteractionToolWithOverlay(widget.put(), &groundPositionGeometryDescriptor()), S_OK);
    EXPECT_EQ(widget->getName(), groundPositionGeometryDescriptor().name);
    Holder<IToolGeometry> geometry;
    ASSERT_EQ(widget->getGeometry(geometry.put()), S_OK);
    ASSERT_NE(geometry.get(), nullptr);
    // The result of getPickMesh is discarded, so the vertex count alone shows that the geometry
    // was built from the descriptor.
    ToolPickMesh mesh;
    (void)geometry->getPickMesh(nullptr, &mesh);
    EXPECT_EQ(mesh.vertexCount, 13u);
}

} // namespace
} // namespace vm
