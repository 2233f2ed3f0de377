/*
 * Stands in for a window target by answering each call with a fixed value and touching neither a
 * window nor GL. The held camera is the only state that changes: setCamera replaces it and
 * getCamera hands it out, so it outlives the calls between them. No order of calls is needed, and
 * shutdown leaves the camera in place.
 */
#include "applications/render/gl/null_render_target.h"

namespace vm::render_gl {

namespace {

// Clears an optional out pointer and answers S_FALSE: nothing was done.
template <class T>
HRESULT nothingDone(T** out)
{
    if (out)
        *out = nullptr;
    return S_FALSE;
}

class NullRenderTarget final : public ComObject<NullRenderTarget, IWindowRenderTarget> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IWindowRenderTarget, IRenderTarget>(this, iid, out);
    }

    // IRenderTarget
    const RenderViewBlock* getViewBlock() override { return &viewBlock_; }
    IUnknown* getWindowHost() override { return nullptr; }
    HRESULT getCamera(IUnknown** out) override
    {
        // The output is nulled before the camera is looked for, so a caller that ignores E_FAIL
        // finds null and not an old pointer.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!camera_)
            return E_FAIL;
        *out = Holder<IUnknown>(camera_).detach();
        // The temporary holder's own reference goes to the caller, who releases it; camera_ keeps
        // its own.
        return S_OK;
    }

    // IWindowRenderTarget
    std::uint32_t getWidth() override { return 0; }
    std::uint32_t getHeight() override { return 0; }
    HRESULT setCamera(IUnknown* camera) override
    {
        camera_.retain(camera);
        return S_OK;
    }
    HRESULT resize(const TargetRect&) override { return S_FALSE; }
    HRESULT invalidate() override { return S_FALSE; }
    HRESULT renderIfChanged() override { return S_FALSE; }
    HRESULT render() override { return S_FALSE; }
    HRESULT getScene(IRenderScene** out) override { return nothingDone(out); }
    HRESULT getRenderer(IRenderer** out) override { return nothingDone(out); }
    HRESULT shutdown() override { return S_FALSE; }
    double getFramesPerSecond() override { return 0.0; }
    bool isUpToDate() override { return true; }
    HRESULT getDC(PixelSurface** out) override { return nothingDone(out); }
    HRESULT releaseDC() override { return S_FALSE; }
    HRESULT present() override { return S_FALSE; }
    HRESULT setFlags(std::uint32_t) override { return S_FALSE; }
    HRESULT disableOverlay() override { return S_FALSE; }
    HRESULT setOverlayOn(bool) override { return S_OK; }
    HRESULT clearOverlay(std::uint32_t) override { return S_FALSE; }
    HRESULT setWindowFramebuffer(std::uint32_t, std::uint32_t, std::uint32_t) override { return S_FALSE; }
    std::uint64_t getPresentCount() override { return 0; }
    std::uint32_t getFlags() override { return 0; }
    std::uint32_t getSamples() override { return 0; }
    // A failure and not S_FALSE, which SUCCEEDED would accept: the caller's bytes are left
    // unwritten.
    HRESULT readColor(std::uint8_t*, std::size_t) override { return E_FAIL; }

private:
    // Zeroed once and never written, so getViewBlock can hand out its address for as long as the
    // target lives.
    RenderViewBlock viewBlock_{};
    Holder<IUnknown> camera_;
};

} // namespace

HRESULT createNullRenderTarget(IWindowRenderTarget** out)
{
    if (out)
        *out = nullptr;
    return createObject<IWindowRenderTarget, NullRenderTarget>(out);
}

} // namespace vm::render_gl
