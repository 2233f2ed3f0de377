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
#include "applications/ui/client_window.h"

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

    // Set by the pane while the view may redraw on the pump's ticks.
    void setForwardPumpTicks(bool on) { forwardPumpTicks_ = on; }
    // Asked for a new frame: the Qt view schedules its paint.
    void setRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }

private:
    Holder<render_gl::IWindowRenderTarget> target_;
    Holder<IViewCamera> camera_;
    std::function<void()> repaint_;
    bool forwardPumpTicks_ = true;
};

} // namespace vm
