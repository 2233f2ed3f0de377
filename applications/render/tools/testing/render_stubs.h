// Stand-ins for the 3-D tools' tests: stubs of a renderer and a window
// render target, each answering every call with a harmless constant so
// that a fake derives from it and overrides only what its test watches or
// decides, and the fake window of a view.
//
// The renderer stub takes every resource and change with S_OK and has no
// view parameters or glyph atlases. The target stub answers IRenderTarget
// and IWindowRenderTarget, hands out its `block` (sized by `block.width`
// and `block.height`), has no camera, scene or renderer (E_FAIL and null)
// and takes the drawing calls with S_OK.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_input.h"

#include <cstddef>
#include <cstdint>

namespace vm::testing {

template <class Self>
class RendererStub : public ComObject<Self, IRenderer> {
public:
    HRESULT createGpuResourceForGeometry(ISceneNode*) override { return S_OK; }
    HRESULT updateGpuResource(ISceneNode*, std::uint32_t) override { return S_OK; }
    HRESULT releaseGpuResource(ISceneNode*) override { return S_OK; }
    HRESULT markChanged() override { return S_OK; }
    HRESULT setViewParameter(std::uint32_t, float) override { return S_OK; }
    HRESULT getViewParameter(std::uint32_t, float*) override { return E_NOTIMPL; }
    HRESULT shutdown() override { return S_OK; }
    HRESULT createGlyphAtlas(IUnknown*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT lock() override { return S_OK; }
    HRESULT unlock() override { return S_OK; }
};

template <class Self>
class WindowTargetStub : public ComObject<Self, render_gl::IWindowRenderTarget> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<render_gl::IWindowRenderTarget, IRenderTarget>(static_cast<Self*>(this), iid, out);
    }
    const RenderViewBlock* getViewBlock() override { return &block; }
    IUnknown* getWindowHost() override { return nullptr; }
    HRESULT getCamera(IUnknown** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    std::uint32_t getWidth() override { return block.width; }
    std::uint32_t getHeight() override { return block.height; }
    HRESULT setCamera(IUnknown*) override { return E_NOTIMPL; }
    HRESULT resize(const render_gl::TargetRect&) override { return E_NOTIMPL; }
    HRESULT invalidate() override { return S_OK; }
    HRESULT renderIfChanged() override { return S_OK; }
    HRESULT render() override { return S_OK; }
    HRESULT getScene(IRenderScene** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT getRenderer(IRenderer** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT shutdown() override { return S_OK; }
    double getFramesPerSecond() override { return 0; }
    bool isUpToDate() override { return true; }
    HRESULT getDC(render_gl::PixelSurface**) override { return E_NOTIMPL; }
    HRESULT releaseDC() override { return E_NOTIMPL; }
    HRESULT present() override { return S_OK; }
    HRESULT setFlags(std::uint32_t) override { return S_OK; }
    HRESULT disableOverlay() override { return S_OK; }
    HRESULT setOverlayOn(bool) override { return S_OK; }
    HRESULT clearOverlay(std::uint32_t) override { return S_OK; }
    HRESULT setWindowFramebuffer(std::uint32_t, std::uint32_t, std::uint32_t) override { return S_OK; }
    std::uint64_t getPresentCount() override { return 0; }
    std::uint32_t getFlags() override { return 0; }
    std::uint32_t getSamples() override { return 0; }
    HRESULT readColor(std::uint8_t*, std::size_t) override { return E_FAIL; }

    RenderViewBlock block{};
};

// The window of a view: the pointer rests at (cursorX, cursorY), or the
// window cannot tell when `answer` is a failure; the mouse is `held`
// between grabMouse and releaseMouse.
class FakeViewWindow final : public ComObject<FakeViewWindow, IViewWindow, IViewMouseCapture> {
public:
    FakeViewWindow() { setInitialReferenceCount(1); }
    HRESULT invalidateView(bool) override { return S_OK; }
    HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) override
    {
        *x = cursorX;
        *y = cursorY;
        return answer;
    }
    HRESULT grabMouse() override
    {
        held = true;
        return S_OK;
    }
    HRESULT releaseMouse() override
    {
        held = false;
        return S_OK;
    }

    std::int32_t cursorX = 0;
    std::int32_t cursorY = 0;
    HRESULT answer = S_OK;
    bool held = false;
};

} // namespace vm::testing
