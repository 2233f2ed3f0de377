// The 3-D scene view's logic, free of Qt: the client a pane shows for the
// 3-D view type, its view camera (made on the first attachment and kept for
// the view's life), the render target it draws through and the default
// camera. The Qt view makes the target on its own GL context and hands it
// here; without a renderer there is no target and the view paints the
// fallback text (`sceneViewFallbackText`).
//
// User-interface thread only.
#pragma once

#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/view_input_router.h"
#include "applications/ui/client_window.h"
#include "applications/ui/router_input_dispatcher.h"
#include "applications/ui/scene_flight.h"

#include <functional>
#include <string>

namespace vm {

inline constexpr std::uint32_t kSceneViewType = 10;
// The ribbon's "3D" context category.
inline constexpr std::uint32_t kSceneViewRibbonContext = 32921;
// The string shown when the view has no renderer.
inline constexpr std::uint32_t kSceneViewFallbackString = 110;
// Its colours: text (160, 64, 64) on (32, 32, 32).
inline constexpr std::uint32_t kSceneViewFallbackText = 0xA04040;
inline constexpr std::uint32_t kSceneViewFallbackBackground = 0x202020;

// The default camera's local transform: the inverse of a left-handed
// look-at from (25, -25, 25) towards the origin with z up (rows: the right,
// up and viewing axes, then the eye).
void defaultSceneCamera(float out[16]);

// The fallback's text: string 110, translated and decorated as every
// interface text.
std::u16string sceneViewFallbackText();

class SceneView3D final : public ClientWindow {
public:
    SceneView3D();
    ~SceneView3D() override;

    std::uint32_t ribbonContextId() const override { return kSceneViewRibbonContext; }
    void onAppEvent(std::uint32_t code, void* data) override;
    // A dragged camera set is taken; its drop flies to its first camera.
    std::int32_t dragQuery(std::uint32_t code, IUnknown* object) override;

    // The flights to a camera and the camera the view follows; the frame
    // gives it its timers and the pose lookup.
    SceneCameraFollow& follow() { return follow_; }

    // Gives the view its target (null: none). The camera is made on the
    // first attachment (and then set to the default camera); the target
    // draws with it. The first failure is answered; the target is then
    // dropped.
    HRESULT attachTarget(render_gl::IWindowRenderTarget* target);
    // Shuts the target down and lets it go; the camera stays.
    void detachTarget();
    render_gl::IWindowRenderTarget* target() const { return target_.get(); }
    IViewCamera* camera() const { return camera_.get(); }

    // The default camera, and a new frame.
    HRESULT resetCamera();

    // The view's input goes through `router` (held; the application's 3-D
    // router, which every 3-D view shares) with a view host for `window`
    // (borrowed: the Qt view's window object, answering IViewWindow and
    // IViewMouseCapture, which outlives the view) as the input context.
    // The host holds `widgetManager` (may be null: the view has no widgets),
    // the handler set of the widgets that the application adds to the
    // router once for every view, and gets the target once there is one.
    // E_INVALIDARG without a router.
    HRESULT attachInput(IViewInputRouter* router, IUnknown* window, IInputHandlerSet* widgetManager = nullptr);
    IViewHost* viewHost() const { return host_.get(); }
    // Buttons and keys as ViewInputModifier bits, positions in the view's
    // pixels, 120 a wheel notch; nothing is routed without a target. A frame
    // is asked for when the camera moved.
    void onMouse(std::uint32_t buttons, std::int32_t x, std::int32_t y);
    void onWheel(std::uint32_t buttons, std::int32_t x, std::int32_t y, std::int32_t delta);
    // A virtual-key code, down or up: true when a tool consumed it.
    bool onKey(bool up, std::uint32_t virtualKey);
    // The cursor the router's sets choose for the view (an interface cursor
    // id), 0 for the arrow.
    std::uint32_t cursor() const;

    // Set by the pane while the view may redraw on the pump's ticks.
    void setForwardPumpTicks(bool on) { forwardPumpTicks_ = on; }
    // Asked for a new frame: the Qt view schedules its paint.
    void setRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }
    // Asked to fit the render mode to what the scene shows, when the
    // current component or its active item changed.
    void setRenderModeChooser(std::function<void()> choose) { chooseRenderMode_ = std::move(choose); }
    // The index of the current component: a change of that component
    // redraws the view.
    void setCurrentComponent(std::function<std::int32_t()> current) { currentComponent_ = std::move(current); }
    // The view mask the view's widgets are shown by: the host's mask and the
    // target's flags (when there is a target), then a new frame.
    void setRenderViewMask(std::uint32_t mask);

private:
    // Asks for a frame when the input moved the camera.
    void afterInput();

    Holder<render_gl::IWindowRenderTarget> target_;
    RouterInputDispatcher dispatcher_;
    Holder<IViewHost> host_;
    Holder<IViewCamera> camera_;
    std::function<void()> repaint_;
    std::function<void()> chooseRenderMode_;
    std::function<std::int32_t()> currentComponent_;
    // Last: it lets go of the camera's listener before the camera goes.
    SceneCameraFollow follow_;
    bool forwardPumpTicks_ = true;
};

} // namespace vm
