// The render target of a view window: the surface a view draws the render
// scene into, the camera it draws with and the view block derived from that
// camera. It draws a frame only when the renderer's change counter moved
// since its last frame, plus two trailing frames, so an idle view costs
// nothing.
//
// The surface is either the target's own framebuffer (headless: four
// samples resolved at `present`, one when asked and in GDI mode) or a
// framebuffer the window hands it each frame. GL objects are made and used
// on the thread of the GL context current at creation only.
#pragma once

#include "applications/render/renderer_interfaces.h"

#include <cstddef>
#include <cstdint>

namespace vm {
struct IViewCamera;
} // namespace vm

namespace vm::render_gl {

// View bits of a target's flags: the 3-D scene view draws with 1, the map
// view with 2. Any GDI bit makes the target single-sampled, keeps its colour
// buffer between frames and lets getDC/releaseDC hand out its pixels.
namespace TargetFlags {
inline constexpr std::uint32_t SceneView = 0x1;
inline constexpr std::uint32_t MapView = 0x2;
inline constexpr std::uint32_t GdiMask = 0x02 | 0x08 | 0x10;
} // namespace TargetFlags

inline constexpr bool isGdiMode(std::uint32_t flags) { return (flags & TargetFlags::GdiMask) != 0; }

// The side an empty window gets at creation.
inline constexpr std::uint32_t kEmptyWindowSide = 8;

// The colour buffer as a painter sees it: blue, green, red, alpha bytes, top
// row first, `stride` bytes a row. The pixels stay the target's.
struct PixelSurface {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::uint8_t* pixels = nullptr;
};

// A window rectangle; the size is right - left by bottom - top.
struct TargetRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct IWindowRenderTarget : IRenderTarget {
    static constexpr IID IID_ = makeGuid("43EF7106-B76A-4F59-99EB-A770953B5146");
    virtual std::uint32_t getWidth() = 0;
    virtual std::uint32_t getHeight() = 0;
    // E_INVALIDARG for null, E_NOINTERFACE for an object that is no scene
    // node. A camera outside the scene is listened to for its transform and
    // camera changes.
    virtual HRESULT setCamera(IUnknown* camera) = 0;
    // S_FALSE (1) when done; a failure to make the new surface leaves the
    // target without one. An empty size keeps the last view block.
    virtual HRESULT resize(const TargetRect& rect) = 0;
    // The next renderIfChanged draws.
    virtual HRESULT invalidate() = 0;
    // Draws a frame when the change counter moved or the target was
    // invalidated, and for two trailing frames after that; S_OK when nothing
    // was to be drawn.
    virtual HRESULT renderIfChanged() = 0;
    // invalidate, then renderIfChanged.
    virtual HRESULT render() = 0;
    virtual HRESULT getScene(IRenderScene** out) = 0;
    virtual HRESULT getRenderer(IRenderer** out) = 0;
    // Releases the surface, stops listening to the camera and lets go of
    // camera, scene and renderer. The camera holds the target while it is
    // listened to, so a view calls this when it goes.
    virtual HRESULT shutdown() = 0;
    virtual double getFramesPerSecond() = 0;
    virtual bool isUpToDate() = 0;
    // GDI mode only (else E_NOTIMPL): the colour buffer read back. The
    // surface stays valid until releaseDC, which writes it back.
    virtual HRESULT getDC(PixelSurface** out) = 0;
    virtual HRESULT releaseDC() = 0;
    // Resolves the own framebuffer and counts the frame.
    virtual HRESULT present() = 0;
    // E_FAIL when the flags would switch a target into GDI mode after
    // creation.
    virtual HRESULT setFlags(std::uint32_t flags) = 0;
    virtual HRESULT disableOverlay() = 0;
    virtual HRESULT setOverlayOn(bool on) = 0;
    virtual HRESULT clearOverlay(std::uint32_t word) = 0;

    // What the window hands the target before a frame: its framebuffer and
    // size; 0 returns to the target's own framebuffer.
    virtual HRESULT setWindowFramebuffer(std::uint32_t framebuffer, std::uint32_t width, std::uint32_t height) = 0;
    // Frames presented since creation.
    virtual std::uint64_t getPresentCount() = 0;
    virtual std::uint32_t getFlags() = 0;
    // The samples of the own framebuffer; 0 without one.
    virtual std::uint32_t getSamples() = 0;
    // The own framebuffer's colour, resolved: RGBA bytes, top row first;
    // `bytes` must be width x height x 4. E_FAIL without one.
    virtual HRESULT readColor(std::uint8_t* rgba, std::size_t bytes) = 0;
};

struct WindowTargetOptions {
    // The window's client size; an empty one gives 8 x 8.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Samples of the own framebuffer: 0 takes four, or one in GDI mode
    // (which always draws with one).
    std::uint32_t samples = 0;
};

// E_INVALIDARG for a null renderer; the renderer's answer when it is no
// render context. Makes the target's vertex array and own framebuffer on
// the current GL context; any failure is answered and nothing is kept.
HRESULT createWindowRenderTarget(IUnknown* windowHost, IUnknown* renderer, std::uint32_t flags,
                                 IWindowRenderTarget** out, const WindowTargetOptions* options = nullptr);

// inverse(camera) x projection, row vectors: the view-projection of a view
// block. False for a singular camera, `out` then untouched.
bool viewProjectionOf(const float camera[16], const float projection[16], float out[16]);

// The view block of `camera` for a target of width x height pixels. False
// for an empty size or a camera without a projection, `out` then untouched:
// the projection refuses a zero size, so a target keeps its last block.
bool viewBlockOf(IViewCamera* camera, std::uint32_t width, std::uint32_t height, RenderViewBlock* out);

} // namespace vm::render_gl
