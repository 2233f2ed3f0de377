/*
 * Builds the scene and view tool stacks through SceneNavigationHandlerFactory and checks which
 * handler answers which input. The scene tests drive the stack's router with mouse and wheel calls
 * through SceneStack and compare the resulting pose of a TestView with one computed by hand. The
 * set tests fill handler lists from the recipes and look at the handlers and their order directly.
 * The last test passes hosts, lists and handlers in the wrong roles and expects E_INVALIDARG.
 */
#include "applications/app/services/scene_navigation_factory.h"

#include "applications/app/members/command_handler.h"
#include "applications/app/members/drag_out_handler.h"
#include "applications/app/members/image_view_navigator.h"
#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/testing/navigation_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using namespace vm::testing;

constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
constexpr std::uint32_t kRight = ViewInputModifier::RightButton;
constexpr std::uint32_t kMiddle = ViewInputModifier::MiddleButton;
constexpr std::int32_t kX = 320;
constexpr std::int32_t kY = 240;
const double kEye[3] = {-3, -6, 4};
const double kLook[3] = {2, 1, 0};

// A scene stack of the style, built as start-up builds it, and the view
// its router drives.
struct SceneStack {
    explicit SceneStack(std::int32_t style, ISelectionFrameSource* pivot = nullptr)
    {
        // The pivot is set before the build, since the build is where the factory is put to use.
        // The build is checked with EXPECT because ASSERT cannot be used in a constructor; the
        // tests check `router` for null before they use it.
        factory.setPivot(pivot);
        EXPECT_EQ(S_OK, buildSceneToolStack(style, factory, nullptr, &stack));
        router = navigationRouter(stack.host.get());
        view.setPose(poseLookingAt(kEye, kLook));
    }

    // Press, one move, release: what a drag of the mouse sends the router.
    void drag(std::uint32_t button, std::int32_t dx, std::int32_t dy)
    {
        IUnknown* host = static_cast<IViewHost*>(&view.host);
        ASSERT_EQ(S_OK, router->onMouse(host, button, kX, kY));
        ASSERT_EQ(S_OK, router->onMouse(host, button, kX + dx, kY + dy));
        // The release ends the run: S_FALSE from the handler that finished.
        ASSERT_TRUE(SUCCEEDED(router->onMouse(host, 0, kX + dx, kY + dy)));
    }

    // The view first: the router keeps the last view it saw until it goes.
    TestView view;
    SceneNavigationHandlerFactory factory;
    ToolStack stack;
    // Borrowed from the host in `stack`, so it is valid only as long as `stack` is.
    IViewInputRouter* router = nullptr;
};

bool sameRows(const float* a, const Pose& b)
{
    // Elements 0 to 11 hold the orientation; the eye position starts at element 12 and is left out
    // on purpose, because a pan or zoom changes it.
    for (int i = 0; i < 12; ++i)
        if (std::abs(a[i] - b.m[i]) > 1e-6)
            return false;
    return true;
}

TEST(SceneNavigationFactoryTest, TheSceneStackIsARouterWhoseButtonsFollowTheNavigationStyle)
{
    const Pose start = poseLookingAt(kEye, kLook);
    const double origin[3] = {0, 0, 0};
    // Each style's orbit button turns by -0.5 rad for 100 px to the right;
    // its pan and zoom buttons keep the rows and move the eye.
    struct Case {
        std::int32_t style;
        std::uint32_t button;
        bool orbits;
    } cases[] = {
        {0, kRight, true}, {0, kLeft, false}, {1, kLeft, true}, {1, kMiddle, false}, {1, kRight, false},
    };
    // Each case gets a new stack and view, so every drag starts from the same pose.
    for (const Case& c : cases) {
        SceneStack scene(c.style);
        ASSERT_NE(nullptr, scene.router) << c.style;
        EXPECT_TRUE(borrowInterface<INavigationHost>(scene.stack.host.get()));
        // An orbit is dragged 100 px sideways and a pan or zoom 40 px down. At 0.005 rad per pixel
        // the 100 px give the 0.5 rad expected below.
        scene.drag(c.button, c.orbits ? 100 : 0, c.orbits ? 0 : 40);
        SCOPED_TRACE(::testing::Message() << "style " << c.style << " button " << c.button);
        if (c.orbits) {
            expectPose(scene.view.pose(), rotatedAboutZ(start, -0.5, origin), 1e-5);
        } else {
            EXPECT_TRUE(sameRows(scene.view.pose(), start));
            // The shifts in x and z are added up, so movement along either one is enough. This
            // rules out a button that passes the row check merely by doing nothing.
            EXPECT_GT(std::abs(scene.view.pose()[12] - start.m[12]) + std::abs(scene.view.pose()[14] - start.m[14]),
                      1e-3);
        }
        // After the release no handler may stay active, or it would go on taking the input that
        // follows.
        EXPECT_EQ(nullptr, scene.router->getActiveHandler());
    }
}

TEST(SceneNavigationFactoryTest, TheOrbitTurnsAboutThePivotTheFactoryWasGiven)
{
    FakePivot pivot;
    pivot.origin[0] = 1.5f;
    pivot.origin[1] = -2.0f;
    SceneStack scene(0, &pivot);
    ASSERT_NE(nullptr, scene.router);
    scene.drag(kRight, 100, 0);
    // The same x and y as the pivot's origin. The z value has no effect here, as a turn about a
    // vertical axis is the same at every height.
    const double centre[3] = {1.5, -2.0, 0.0};
    expectPose(scene.view.pose(), rotatedAboutZ(poseLookingAt(kEye, kLook), -0.5, centre), 1e-5);
    // The drag makes three mouse calls but the pivot is asked once, so the centre stays fixed for
    // the whole drag.
    EXPECT_EQ(1, pivot.calls);
}

TEST(SceneNavigationFactoryTest, TheWheelMovesTheEyeTowardsThePointUnderThePointer)
{
    SceneStack scene(0);
    ASSERT_NE(nullptr, scene.router);
    double ground[3];
    scene.view.groundUnder(kX, kY, ground);
    ASSERT_EQ(S_OK, scene.router->onWheel(static_cast<IViewHost*>(&scene.view.host), 0, kX, kY, 120));
    // A wheel delta of 120 covers 0.12 of the way from the eye to the point: with the point 10
    // units off, the eye moves 1.2 units.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(scene.view.pose()[12 + i], kEye[i] + 0.12 * (ground[i] - kEye[i]), 1e-4) << i;
}

TEST(SceneNavigationFactoryTest, HandlersWithoutInputOperationsStayOutOfTheSets)
{
    SceneNavigationHandlerFactory factory;
    // Both kinds of list go through the same recipe and must end up with the same handlers.
    for (const bool navigation : {true, false}) {
        Holder<IUnknown> list;
        ASSERT_EQ(S_OK,
                  navigation ? factory.createNavigationHandlerList(list.put()) : factory.createHandlerList(list.put()));
        Holder<IHandlerSet> set;
        ASSERT_EQ(S_OK, list.queryTo(set));
        const NavigationHandlerRecipe* recipe = nullptr;
        const std::size_t count = sceneToolStackRecipe(0, &recipe);
        ASSERT_EQ(S_OK, fillHandlerList(recipe, count, factory, nullptr, list.get()));
        // Two pans, the pick, two orbits and the wheel; the commands' handler
        // has no input operations yet.
        EXPECT_EQ(6u, set->getHandlerCount());
        Holder<IInputHandler> command;
        ASSERT_EQ(S_OK, createCommandHandlerA(command.put()));
        // S_FALSE means the handler was passed over without an error, which is why filling the
        // list above still returns S_OK. The count after it shows that nothing was added.
        EXPECT_EQ(S_FALSE, factory.addHandler(list.get(), command.get()));
        EXPECT_EQ(6u, set->getHandlerCount());
    }
}

// An input state in which Space is the only key that can be down. The test flips `held` between
// two questions to the same set.
class HeldSpace final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey key) const override { return held && key == HeldKey::Space; }
    CursorPosition cursorPosition() const override { return {}; }
    void nudge() override {}
    bool held = false;
};

TEST(SceneNavigationFactoryTest, TheViewSetStartsWithDragOutThenTheNavigatorsWithTheStylesPanButton)
{
    for (const std::int32_t style : {0, 1}) {
        SCOPED_TRACE(style);
        HeldSpace space;
        SceneNavigationHandlerFactory factory;
        // The factory gets the address of `space`, so a later change of `held` reaches handlers
        // that are already made.
        factory.setInputState(&space);
        Holder<IUnknown> list;
        ASSERT_EQ(S_OK, factory.createHandlerList(list.put()));
        const NavigationHandlerRecipe* recipe = nullptr;
        const std::size_t count = viewToolStackRecipe(style, &recipe);
        ASSERT_EQ(S_OK, fillHandlerList(recipe, count, factory, nullptr, list.get()));
        Holder<IHandlerSet> set;
        ASSERT_EQ(S_OK, list.queryTo(set));

        // The plain navigator, then the navigators of the views of kinds 1
        // and 3 (the map view), then the rendered items' zoom.
        ASSERT_GE(set->getHandlerCount(), 5u);
        Holder<IViewInputHandler> handlers[5];
        for (std::uint32_t i = 0; i < 5; ++i)
            ASSERT_EQ(S_OK, set->getHandlerAt(i, handlers[i].put()));
        EXPECT_NE(nullptr, dynamic_cast<DragOutHandler*>(handlers[0].get()));
        auto* navigator = dynamic_cast<ImageViewNavigator*>(handlers[1].get());
        ASSERT_NE(nullptr, navigator);
        // The cast above would also accept a derived class, so these two casts make sure that the
        // handler in this place is the plain navigator.
        EXPECT_EQ(nullptr, dynamic_cast<RenderViewZoomHandler*>(navigator));
        EXPECT_EQ(nullptr, dynamic_cast<KindZoomNavigator*>(navigator));
        auto* notch = dynamic_cast<NotchZoomNavigator*>(handlers[2].get());
        auto* map = dynamic_cast<MapWheelNavigator*>(handlers[3].get());
        ASSERT_NE(nullptr, notch);
        ASSERT_NE(nullptr, map);
        auto* zoom = dynamic_cast<RenderViewZoomHandler*>(handlers[4].get());
        ASSERT_NE(nullptr, zoom);
        // Style 0 pans with the middle button and style 1 with the left; all four navigators have
        // to agree.
        const std::uint32_t pan = style == 0 ? kMiddle : kLeft;
        EXPECT_EQ(pan, navigator->panButtons());
        EXPECT_EQ(pan, notch->panButtons());
        EXPECT_EQ(pan, map->panButtons());
        EXPECT_EQ(pan, zoom->panButtons());

        // The navigator and the zoom tie; the first in the set takes the
        // wheel, and Space lifts it.
        ViewInputEvent wheel;
        wheel.kind = ViewInputKind::Wheel;
        wheel.wheelDelta = 120;
        for (const bool held : {false, true}) {
            space.held = held;
            Holder<IViewInputHandler> taker;
            ASSERT_EQ(S_OK, set->findHandler(&wheel, taker.put()));
            // The taker is the same with and without Space. Only the navigator's priority changes,
            // from 10 to 10000.
            EXPECT_EQ(handlers[1].get(), taker.get());
            std::uint32_t priority = 0;
            ASSERT_EQ(S_OK, navigator->getPriority(&wheel, &priority));
            EXPECT_EQ(held ? 10000u : 10u, priority);
        }
    }
}

TEST(SceneNavigationFactoryTest, WrongKindsOfHostListAndHandlerAreRefused)
{
    SceneNavigationHandlerFactory factory;
    Holder<IUnknown> host;
    Holder<IUnknown> list;
    ASSERT_EQ(S_OK, factory.createNavigationHost(host.put()));
    ASSERT_EQ(S_OK, factory.createHandlerList(list.put()));
    Holder<INavigationPart> standIn;
    ASSERT_EQ(S_OK, createNavigationStandIn(standIn.put(), StandInKind::HandlerList));
    EXPECT_EQ(E_INVALIDARG, factory.addList(list.get(), list.get()));
    EXPECT_EQ(E_INVALIDARG, factory.addList(host.get(), standIn.get()));
    EXPECT_EQ(E_INVALIDARG, factory.addList(nullptr, list.get()));
    EXPECT_EQ(E_INVALIDARG, factory.addHandler(host.get(), list.get()));
    EXPECT_EQ(E_INVALIDARG, factory.addHandler(list.get(), host.get()));
    EXPECT_EQ(E_INVALIDARG, factory.addHandler(standIn.get(), list.get()));
    // The same host and list in their proper places are accepted, so the refusals above come from
    // the roles and not from the objects.
    EXPECT_EQ(S_OK, factory.addList(host.get(), list.get()));
    // A router keeps no tool host, and its shutdown drops what runs.
    EXPECT_EQ(S_OK, releaseNavigationHostContents(host.get()));
}

} // namespace
} // namespace vm
