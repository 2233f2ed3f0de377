/*
 * Exercises the 3D scene view without a window or real OpenGL, using a null render target and
 * hand-driven timers. Mouse input goes from the view through a router and its handler sets to the
 * view's host, whose camera then moves; application events arrive as a number with an untyped data
 * word whose meaning depends on that number. The tests check what the view does while its target
 * or router is still absent, which events cause repaints or render mode choices, and when its busy
 * timer runs.
 */
#include "applications/ui/scene_view.h"

#include "applications/render/gl/null_render_target.h"
#include "applications/render/tools/navigation_handler_set.h"
#include "applications/render/tools/navigation_handlers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

TEST(SceneView3D, TheDefaultCameraLooksAtTheOriginFromAboveTheSouthEast)
{
    float m[16];
    defaultSceneCamera(m);
    const float s2 = 1.0f / std::sqrt(2.0f);
    const float s3 = 1.0f / std::sqrt(3.0f);
    const float s6 = 1.0f / std::sqrt(6.0f);
    // Right = up x forward, up = forward x right, forward towards the
    // origin, then the eye.
    const float wanted[16] = {-s2, -s2, 0, 0, -s6, s6, 2 * s6, 0, -s3, s3, -s3, 0, 25.0f, -25.0f, 25.0f, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], wanted[i], 1e-6f) << i;
}

TEST(SceneView3D, WithoutATargetTheViewHasNothingToDrawAndKeepsNoCamera)
{
    SceneView3D view;
    EXPECT_EQ(view.ribbonContextId(), kSceneViewRibbonContext);
    EXPECT_EQ(view.attachTarget(nullptr), E_INVALIDARG);
    EXPECT_EQ(view.target(), nullptr);
    EXPECT_EQ(view.camera(), nullptr);
    // There is no camera to reset until a target has been attached, so the call reports an error
    // instead of creating one.
    EXPECT_EQ(view.resetCamera(), E_UNEXPECTED);
    int repaints = 0;
    view.setRepaint([&] { ++repaints; });
    // A pump tick without a target asks for nothing.
    view.onAppEvent(0x5030, nullptr);
    EXPECT_EQ(repaints, 0);
    // A change of the current component or of its active item asks for a
    // render mode that fits, with or without a target.
    int choices = 0;
    view.setRenderModeChooser([&] { ++choices; });
    view.onAppEvent(0x5012, nullptr);
    view.onAppEvent(0x5093, nullptr);
    // Neither of the two events above, so the chooser's count must stay at 2.
    view.onAppEvent(0x5030, nullptr);
    EXPECT_EQ(choices, 2);
    // The fallback names the missing GL.
    EXPECT_NE(sceneViewFallbackText().find(u"OpenGL 3.3"), std::u16string::npos);
}

TEST(SceneView3D, TheMouseReachesTheRouterThroughTheViewsHostAndMovesItsCamera)
{
    SceneView3D view;
    Holder<render_gl::IWindowRenderTarget> target;
    ASSERT_EQ(render_gl::createNullRenderTarget(target.put()), S_OK);
    ASSERT_EQ(view.attachTarget(target.get()), S_OK);
    // Without a router the input goes nowhere.
    view.onMouse(ViewInputModifier::RightButton, 100, 100);
    EXPECT_EQ(view.viewHost(), nullptr);

    Holder<IViewInputRouter> router;
    ASSERT_EQ(createViewInputRouter(router.put()), S_OK);
    Holder<IHandlerSet> set;
    ASSERT_EQ(createNavigationHandlerSet(set.put(), nullptr), S_OK);
    Holder<IViewInputHandler> orbit;
    ASSERT_EQ(createOrbitHandler(orbit.put(), ViewInputModifier::RightButton, 0x80000000u, 0), S_OK);
    ASSERT_EQ(set->addHandler(orbit.get()), S_OK);
    ASSERT_EQ(router->addHandlerSet(set.get()), S_OK);
    // The router is required, while the second argument may be null as in the next call. The
    // refused call leaves the view free to be attached properly.
    EXPECT_EQ(view.attachInput(nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(view.attachInput(router.get(), nullptr), S_OK);
    Holder<IRenderTarget> hosted;
    ASSERT_EQ(view.viewHost()->getRenderTarget(hosted.put()), S_OK);
    EXPECT_EQ(hosted.get(), static_cast<IRenderTarget*>(target.get()));

    // A right drag of 100 px to the right turns the default camera by -0.5
    // rad about the world's vertical through the origin.
    float start[16];
    defaultSceneCamera(start);
    // The first call presses at x 100, the second drags to 200, and the third, without a button,
    // ends the drag; the router has no active handler afterwards.
    view.onMouse(ViewInputModifier::RightButton, 100, 100);
    view.onMouse(ViewInputModifier::RightButton, 200, 100);
    view.onMouse(0, 200, 100);
    Holder<ISceneNode> node;
    ASSERT_EQ(Holder<IViewCamera>(view.camera()).queryTo(node), S_OK);
    const float* pose = node->getLocalTransform();
    const float c = std::cos(-0.5f);
    const float s = std::sin(-0.5f);
    // With the eye starting at (25, -25), the turn by -0.5 gives about 9.95 for x and -33.93 for
    // y. The height stays at 25 because the axis is vertical.
    EXPECT_NEAR(pose[12], c * start[12] - s * start[13], 1e-4f);
    EXPECT_NEAR(pose[13], s * start[12] + c * start[13], 1e-4f);
    EXPECT_NEAR(pose[14], start[14], 1e-4f);
    EXPECT_EQ(view.cursor(), 0u);
    // The navigation set consumes no key.
    EXPECT_FALSE(view.onKey(false, 0x41));
    EXPECT_EQ(router->getActiveHandler(), nullptr);
}

TEST(SceneView3D, TheViewMaskReachesTheHostWithoutATargetAndTheCurrentComponentsChangeRedraws)
{
    SceneView3D view;
    Holder<IViewInputRouter> router;
    ASSERT_EQ(createViewInputRouter(router.put()), S_OK);
    ASSERT_EQ(view.attachInput(router.get(), nullptr), S_OK);
    // The widgets' set reaches the handlers through the host.
    Holder<IHandlerSet> widgets;
    ASSERT_EQ(createHandlerSet(widgets.put()), S_OK);
    // Attaching again with the same router is allowed and is how the widgets' set is supplied
    // here.
    ASSERT_EQ(view.attachInput(router.get(), nullptr, widgets.get()), S_OK);
    Holder<IViewToolAccess> access;
    ASSERT_EQ(Holder<IViewHost>(view.viewHost()).queryTo(access), S_OK);
    Holder<IInputHandlerSet> held;
    ASSERT_EQ(access->getWidgetManager(held.put()), S_OK);
    EXPECT_EQ(held.get(), static_cast<IInputHandlerSet*>(widgets.get()));
    EXPECT_EQ(view.viewHost()->getViewMask(), kDefaultViewMask);
    view.setRenderViewMask(0);
    EXPECT_EQ(view.viewHost()->getViewMask(), 0);

    Holder<render_gl::IWindowRenderTarget> target;
    ASSERT_EQ(render_gl::createNullRenderTarget(target.put()), S_OK);
    ASSERT_EQ(view.attachTarget(target.get()), S_OK);
    int repaints = 0;
    view.setRepaint([&] { ++repaints; });
    view.setCurrentComponent([] { return 2; });
    std::int32_t other = 1;
    std::int32_t current = 2;
    // The data points to a component index. Index 1 is not the current 2 and a null pointer names
    // none, so neither repaints; the matching index does so once.
    view.onAppEvent(0x5014, &other);
    view.onAppEvent(0x5014, nullptr);
    EXPECT_EQ(repaints, 0);
    view.onAppEvent(0x5014, &current);
    EXPECT_EQ(repaints, 1);
}

// Does nothing and never reports itself as running, so the test depends on the view's timer alone.
class NoBar final : public BusyBar {
public:
    void start() override {}
    void stopRunning() override {}
    bool running() const override { return false; }
};

TEST(SceneView3D, ItsJobsAndLoadingRefreshTheViewWhileTheyRun)
{
    SceneView3D view;
    ManualTimerHost timers;
    NoBar bar;
    view.setBusyIndicator(&timers, &bar);
    // The two events read different words: 0x5000 starts on 21027 in the first word, and 0x5002
    // stops on it in the second. Another number in the first word starts nothing.
    std::uint32_t begins[2] = {21027, 0};
    std::uint32_t ends[2] = {0, 21027};
    std::uint32_t otherBegins[2] = {21031, 0};
    view.onAppEvent(0x5000, otherBegins);
    EXPECT_FALSE(view.busyTimerPending());
    view.onAppEvent(0x5000, begins);
    EXPECT_TRUE(view.busyTimerPending());
    view.onAppEvent(0x5002, ends);
    EXPECT_FALSE(view.busyTimerPending());
    // The loading states come as the data word itself, as the region step
    // and the part loader post them.
    view.onAppEvent(0x5402, reinterpret_cast<void*>(std::uintptr_t{0}));
    EXPECT_TRUE(view.busyTimerPending());
    view.onAppEvent(0x5403, reinterpret_cast<void*>(std::uintptr_t{1}));
    EXPECT_FALSE(view.busyTimerPending());
    // The word 0 means started and 1 means finished. As a pointer 0 is null, so for these events
    // null is a value and must not be skipped as missing data.
    view.onAppEvent(0x5401, reinterpret_cast<void*>(std::uintptr_t{0}));
    EXPECT_TRUE(view.busyTimerPending());
    view.onAppEvent(0x5401, reinterpret_cast<void*>(std::uintptr_t{1}));
    EXPECT_FALSE(view.busyTimerPending());
    // For this event the data is a real pointer, so null has to be checked before its words are
    // read, and it starts nothing.
    view.onAppEvent(0x5000, nullptr);
    EXPECT_FALSE(view.busyTimerPending());
}

} // namespace
} // namespace vm
