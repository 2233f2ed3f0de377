/*
 * Draws a scene through a camera into a framebuffer, either the target's own or one handed over by
 * the window, and only when something changed. Scene changes arrive through the context's change
 * counter, while camera changes and explicit requests lower the stored copy of that counter;
 * renderIfChanged compares the two and calls drawFrame when they differ. Each frame recomputes the
 * view block from camera and size, uploads it, runs the scene passes and then presents. In GDI
 * mode a painter can borrow the pixels between frames with getDC and return them with releaseDC.
 * Shutdown ends the cycle and must release GL objects before it drops the context.
 */
#include "applications/render/gl/window_render_target.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/render/gl/target_camera.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/gl_framebuffer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::render_gl {

namespace {

constexpr std::uint32_t kDefaultSamples = 4;
constexpr float kBackground[4] = {0.1f, 0.1f, 0.1f, 1.0f};

// The matrix that maps pixel-sized units at the camera to world space:
// rows c W0, c W1, W2 and W3 + (x / P22) W2. In perspective x is twice the
// near distance and c the world size of a pixel there; in parallel x is 0
// and c the world size of a pixel.
void pixelFrameOf(const float w[16], const float p[16], std::uint32_t width, float out[16])
{
    // Perspective example: p[10] = p[14] = -1.25, p[11] = -1, p[15] = 0, p[0] = 1 and width 800
    // give x = 2, c = 2 * 2 / 800 = 0.005 and shift = -1.6. Parallel example: p[11] = 0, p[15] = 1
    // and p[0] = 0.01 give x = 0, c = 0.25 and no shift. A zero width would divide by zero;
    // viewBlockOf refuses it beforehand.
    const float x = p[11] * (-2.0f * p[14] / p[10]);
    const float c = (p[15] + x) * 2.0f / static_cast<float>(width) / p[0];
    const float shift = x / p[10];
    for (int k = 0; k < 4; ++k) {
        out[k] = c * w[k];
        out[4 + k] = c * w[4 + k];
        out[8 + k] = w[8 + k];
        out[12 + k] = w[12 + k] + shift * w[8 + k];
    }
}

class WindowRenderTarget final : public ComObject<WindowRenderTarget, IWindowRenderTarget, ISceneNodeListener> {
public:
    HRESULT init(IUnknown* windowHost, IUnknown* renderer, std::uint32_t flags, const WindowTargetOptions* options)
    {
        if (!renderer)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(renderer->QueryInterface(IRenderContext::IID_, reinterpret_cast<void**>(context_.put())));
        host_ = windowHost;
        scene_ = Holder<IRenderScene>(context_->getScene());
        flags_ = flags;
        gl::DeviceContext* gl = context_->getContext();
        if (!gl)
            return E_UNEXPECTED;
        gl_ = &gl->functions();
        const WindowTargetOptions chosen = options ? *options : WindowTargetOptions{};
        // GDI flags override the requested count: flags 0x08 with samples 8 gives 1, while flags
        // 0x1 gives 4 for samples 0 and 2 for samples 2. The map view bit is part of the GDI mask,
        // so it also ends up here with 1.
        samples_ = isGdiMode(flags) ? 1 : (chosen.samples != 0 ? chosen.samples : kDefaultSamples);
        std::uint32_t width = chosen.width;
        std::uint32_t height = chosen.height;
        // One empty side replaces both: 640 x 0 becomes 8 x 8, not 640 x 8.
        if (width == 0 || height == 0)
            width = height = kEmptyWindowSide;
        gl_->glGenVertexArrays(1, &vertexArray_);
        if (vertexArray_ == 0)
            return E_FAIL;
        // The target may be made on a view's own context: the renderer's
        // fixed states and block bindings belong to each context.
        context_->prepareCurrentContext();
        // The size members are set only once the surface exists. If this fails, the vertex array
        // already made is deleted by releaseGl in the destructor.
        VM_RETURN_IF_FAILED(makeSurface(width, height));
        width_ = width;
        height_ = height;
        started_ = std::chrono::steady_clock::now();
        return S_OK;
    }

    ~WindowRenderTarget() override { releaseGl(); }

    // IRenderTarget -------------------------------------------------------

    const RenderViewBlock* getViewBlock() override { return &block_; }
    IUnknown* getWindowHost() override { return host_; }

    // IWindowRenderTarget -------------------------------------------------

    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }

    HRESULT getCamera(IUnknown** out) override { return camera_.get(out); }

    HRESULT setCamera(IUnknown* camera) override
    {
        VM_RETURN_IF_FAILED(camera_.set(camera, static_cast<ISceneNodeListener*>(this)));
        (void)invalidate();
        // Refreshed at once so that getViewBlock answers for the new camera before any frame is
        // drawn.
        updateViewBlock();
        return S_OK;
    }

    HRESULT resize(const TargetRect& rect) override
    {
        // Widened before subtracting: left = -2147483648 with right = 2147483647 would overflow 32
        // signed bits, but gives 4294967295 here, which still fits the unsigned width.
        const std::int64_t w = static_cast<std::int64_t>(rect.right) - rect.left;
        const std::int64_t h = static_cast<std::int64_t>(rect.bottom) - rect.top;
        const std::uint32_t width = w > 0 && h > 0 ? static_cast<std::uint32_t>(w) : 0;
        const std::uint32_t height = w > 0 && h > 0 ? static_cast<std::uint32_t>(h) : 0;
        // An unchanged size is skipped only while there is a surface or the size is empty. After a
        // failed makeSurface the same size passes this test, so calling again retries.
        if (width == width_ && height == height_ && (width == 0 || hasSurface()))
            return S_FALSE;
        (void)invalidate();
        framebuffer_.reset();
        HRESULT hr = S_FALSE;
        if (width == 0) {
            width_ = height_ = 0;
        } else if (windowFramebuffer_ != 0) {
            // The window owns this framebuffer, so only the size used for viewport and projection
            // is recorded.
            width_ = width;
            height_ = height;
        } else {
            hr = makeSurface(width, height);
            if (SUCCEEDED(hr)) {
                width_ = width;
                height_ = height;
                hr = S_FALSE;
            }
        }
        updateViewBlock();
        return hr;
    }

    HRESULT invalidate() override
    {
        // Any value other than the current counter means "draw". With counter and copy both at 7,
        // this leaves 6 and the next comparison fails. Relaxed order is enough because no other
        // data is handed over through this number.
        lastCounter_.fetch_sub(1, std::memory_order_relaxed);
        return S_OK;
    }

    HRESULT renderIfChanged() override
    {
        // Returns before the counter is stored, so a change seen without a camera or surface stays
        // pending and is drawn once both exist.
        if (!camera_.node() || !context_ || !hasSurface() || width_ == 0 || height_ == 0)
            return S_OK;
        const std::int32_t counter = static_cast<std::int32_t>(context_->getChangeCounter());
        if (counter == lastCounter_.load(std::memory_order_relaxed)) {
            if (trailingFrames_ == 0)
                return S_OK;
            --trailingFrames_;
        } else {
            // Stored before drawing: an invalidate that arrives earlier is covered by the frame
            // about to be drawn, and one that arrives during drawing lowers the new value and
            // causes another frame.
            lastCounter_.store(counter, std::memory_order_relaxed);
            // If the counter goes from 5 to 6 and then rests, this call draws, the next two draw
            // while the count runs 2, 1, 0, and the fourth returns without drawing.
            trailingFrames_ = 2;
        }
        return drawFrame();
    }

    HRESULT render() override
    {
        (void)invalidate();
        return renderIfChanged();
    }

    HRESULT getScene(IRenderScene** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!scene_)
            return E_FAIL;
        *out = scene_.get();
        (*out)->AddRef();
        return S_OK;
    }

    HRESULT getRenderer(IRenderer** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!context_)
            return E_FAIL;
        return context_->QueryInterface(IRenderer::IID_, reinterpret_cast<void**>(out));
    }

    HRESULT shutdown() override
    {
        (void)releaseDC();
        // Must come before the context is dropped: releaseGl needs it to switch away from the
        // vertex array being deleted. The surface handed out by getDC is closed earlier still,
        // while its framebuffer exists.
        releaseGl();
        camera_.clear(static_cast<ISceneNodeListener*>(this));
        scene_ = nullptr;
        context_ = nullptr;
        host_ = nullptr;
        return S_OK;
    }

    double getFramesPerSecond() override { return framesPerSecond_; }

    // Compares counters only, so this can be true while trailing frames are still due. After
    // shutdown it is false.
    bool isUpToDate() override
    {
        return context_ &&
               static_cast<std::int32_t>(context_->getChangeCounter()) == lastCounter_.load(std::memory_order_relaxed);
    }

    HRESULT getDC(PixelSurface** out) override
    {
        if (!isGdiMode(flags_))
            return E_NOTIMPL;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!framebuffer_)
            return E_FAIL;
        // Until releaseDC, repeated calls return the same surface without reading the framebuffer
        // again, which keeps what the painter has already drawn.
        if (!surfaceOut_) {
            const std::size_t bytes = framebuffer_->colorBytes();
            VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
                surfacePixels_.resize(bytes);
                return S_OK;
            }));
            VM_RETURN_IF_FAILED(framebuffer_->readColor(surfacePixels_.data(), bytes));
            swapRedBlue(surfacePixels_);
            surface_.width = width_;
            surface_.height = height_;
            surface_.stride = width_ * 4;
            surface_.pixels = surfacePixels_.data();
            // Set last, so a failed allocation or read leaves no surface marked as handed out.
            surfaceOut_ = true;
        }
        *out = &surface_;
        return S_OK;
    }

    HRESULT releaseDC() override
    {
        if (!isGdiMode(flags_))
            return E_NOTIMPL;
        if (!surfaceOut_)
            return S_OK;
        surfaceOut_ = false;
        surface_ = PixelSurface{};
        // If the framebuffer is gone or its byte count changed while the surface was out, the
        // pixels no longer fit and are dropped. The handed-out state is already cleared, so a
        // later getDC starts afresh.
        if (!framebuffer_ || surfacePixels_.size() != framebuffer_->colorBytes())
            return E_FAIL;
        // Back to memory order GL keeps: red first, bottom row first.
        swapRedBlue(surfacePixels_);
        gl::flipRows(surfacePixels_.data(), static_cast<std::size_t>(width_) * 4, height_);
        GLint previousTexture = 0;
        GLint previousUnit = 0;
        GLint previousAlignment = 0;
        gl_->glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
        gl_->glActiveTexture(GL_TEXTURE0);
        // The 2D binding belongs to the active unit, so it is read after unit 0 is selected. For
        // the same reason it is restored below before the previous unit becomes active again.
        gl_->glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        gl_->glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
        gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl_->glBindTexture(GL_TEXTURE_2D, framebuffer_->colorTexture());
        gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_),
                             GL_RGBA, GL_UNSIGNED_BYTE, surfacePixels_.data());
        gl_->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
        gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        gl_->glActiveTexture(static_cast<GLenum>(previousUnit));
        return S_OK;
    }

    HRESULT present() override
    {
        // With a window framebuffer there is nothing of the target's own to resolve, and the frame
        // is only counted.
        if (framebuffer_)
            framebuffer_->resolve();
        ++presentCount_;
        return S_OK;
    }

    HRESULT setFlags(std::uint32_t flags) override
    {
        // A target made without a GDI bit has a multisampled surface that
        // cannot be handed out.
        if (!isGdiMode(flags_) && isGdiMode(flags))
            return E_FAIL;
        // Leaving GDI mode is allowed but keeps the single-sampled surface, since samples_ is not
        // recomputed. It is also one-way: 0x08 to 0x1 succeeds, then 0x1 to 0x08 gives E_FAIL.
        flags_ = flags;
        return S_OK;
    }

    HRESULT disableOverlay() override
    {
        overlayOn_ = false;
        return E_NOTIMPL;
    }

    HRESULT setOverlayOn(bool on) override
    {
        if (overlayOn_ != on) {
            overlayOn_ = on;
            (void)invalidate();
        }
        return S_OK;
    }

    HRESULT clearOverlay(std::uint32_t /*word*/) override
    {
        overlayOn_ = false;
        return S_OK;
    }

    HRESULT setWindowFramebuffer(std::uint32_t framebuffer, std::uint32_t width, std::uint32_t height) override
    {
        if (framebuffer != 0 && (width == 0 || height == 0))
            return E_INVALIDARG;
        // A window may hand over the same framebuffer and size before each frame without forcing a
        // redraw.
        if (framebuffer == windowFramebuffer_ && (framebuffer == 0 || (width == width_ && height == height_)))
            return S_OK;
        windowFramebuffer_ = framebuffer;
        (void)invalidate();
        if (framebuffer != 0) {
            (void)releaseDC();
            framebuffer_.reset();
            width_ = width;
            height_ = height;
        } else if (width_ != 0 && height_ != 0) {
            // Uses the last size the window gave. With an empty size no surface is made here; a
            // later resize to a real size makes it.
            VM_RETURN_IF_FAILED(makeSurface(width_, height_));
        }
        updateViewBlock();
        return S_OK;
    }

    std::uint64_t getPresentCount() override { return presentCount_; }
    std::uint32_t getFlags() override { return flags_; }
    std::uint32_t getSamples() override { return framebuffer_ ? framebuffer_->desc().samples : 0; }

    HRESULT readColor(std::uint8_t* rgba, std::size_t bytes) override
    {
        if (!rgba)
            return E_POINTER;
        if (!framebuffer_)
            return E_FAIL;
        if (bytes != framebuffer_->colorBytes())
            return E_INVALIDARG;
        return framebuffer_->readColor(rgba, bytes);
    }

    // ISceneNodeListener --------------------------------------------------

    HRESULT onNodeChanged(ISceneNode* /*node*/, std::int32_t /*cookie*/, std::uint32_t /*bits*/) override
    {
        // Keeps the block in step with the camera between frames; the invalidate then makes the
        // next renderIfChanged draw.
        updateViewBlock();
        return invalidate();
    }

    HRESULT onNodeEvent(ISceneNode* /*node*/, std::uint32_t /*a*/, std::uintptr_t /*b*/) override { return S_OK; }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The interface drawables see is the base of the target's own.
        if (iid == IRenderTarget::IID_) {
            if (!out)
                return E_POINTER;
            // Converted to the base type before it is stored as void*, because the caller will
            // read the pointer back as an IRenderTarget.
            IRenderTarget* target = static_cast<IWindowRenderTarget*>(this);
            target->AddRef();
            *out = target;
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

private:
    // At most one of the two is set: taking a window framebuffer drops the own one, and resize
    // makes none while the window's is in use.
    bool hasSurface() const { return framebuffer_ != nullptr || windowFramebuffer_ != 0; }

    // The old surface goes first, so a failure leaves the target without any. Frames are then
    // skipped until a resize or a window framebuffer supplies one.
    HRESULT makeSurface(std::uint32_t width, std::uint32_t height)
    {
        framebuffer_.reset();
        gl::FramebufferDesc desc;
        desc.width = width;
        desc.height = height;
        desc.samples = samples_;
        std::string reason;
        return gl::Framebuffer::create(gl_, desc, &framebuffer_, &reason);
    }

    // Runs from both shutdown and the destructor; the zeroed handle makes the second run delete
    // nothing. The window's framebuffer is only forgotten, since the target does not own it.
    void releaseGl()
    {
        framebuffer_.reset();
        if (vertexArray_ != 0 && gl_) {
            // The context returns to its own array before this one goes.
            if (context_ && context_->getContext())
                context_->getContext()->useVertexArray(0);
            gl_->glDeleteVertexArrays(1, &vertexArray_);
        }
        vertexArray_ = 0;
        windowFramebuffer_ = 0;
    }

    // An empty size or a camera without a projection keeps the last block:
    // the projection refuses a zero size.
    void updateViewBlock() { (void)viewBlockOf(camera_.view(), width_, height_, &block_); }

    // Relies on the checks in renderIfChanged for a camera, a context, a surface and a size that
    // is not empty. The framebuffer is bound before the clears because they act on whichever one
    // is bound.
    HRESULT drawFrame()
    {
        gl::DeviceContext* gl = context_->getContext();
        gl->useVertexArray(vertexArray_);
        if (windowFramebuffer_ != 0)
            gl_->glBindFramebuffer(GL_FRAMEBUFFER, windowFramebuffer_);
        else
            framebuffer_->bindForDrawing();
        gl->setViewport(0, 0, static_cast<int>(width_), static_cast<int>(height_));
        // In GDI mode the colour from the previous frame stays, including what a painter wrote
        // back through releaseDC. Depth is cleared in both modes.
        if (!isGdiMode(flags_))
            gl->clearColor(kBackground);
        gl->clearDepth(1.0f);
        updateViewBlock();
        // Writing the view block binds it again: binding points belong to
        // the GL context, which other targets share.
        HRESULT hr = context_->setViewConstants(&block_);
        if (SUCCEEDED(hr))
            hr = context_->drawScenePasses(camera_.node(), this, flags_);
        if (SUCCEEDED(hr))
            hr = present();
        // Reached after a failed pass too, so the shared context does not keep this target's
        // vertex array bound.
        gl->useVertexArray(0);
        tick();
        return hr;
    }

    // Measures from one drawn frame to the next, idle time included: one present after 0.02 s
    // gives 50, one after 2 s gives 0.5. When nothing was presented the old rate stays, but the
    // interval restarts.
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - started_).count();
        if (seconds > 0.0 && presentCount_ != lastPresentCount_)
            framesPerSecond_ = static_cast<double>(presentCount_ - lastPresentCount_) / seconds;
        started_ = now;
        lastPresentCount_ = presentCount_;
    }

    static void swapRedBlue(std::vector<std::uint8_t>& pixels)
    {
        // The swap is its own inverse, so getDC and releaseDC share it: 10, 20, 30, 255 becomes
        // 30, 20, 10, 255 and back. The bound leaves an incomplete last pixel alone.
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
            std::swap(pixels[i], pixels[i + 2]);
    }

    RenderViewBlock block_{};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    TargetCamera camera_;
    Holder<IRenderScene> scene_;
    Holder<IRenderContext> context_;
    // A plain pointer without a reference: whoever creates the target keeps the host alive for as
    // long as getWindowHost may be used.
    IUnknown* host_ = nullptr;
    // Borrowed from the device context. It stays set after shutdown, but releaseGl does not call
    // through it once the vertex array is zero.
    const gl::Functions* gl_ = nullptr;
    GLuint vertexArray_ = 0;
    std::unique_ptr<gl::Framebuffer> framebuffer_;
    GLuint windowFramebuffer_ = 0;
    std::uint32_t samples_ = 1;
    std::uint64_t presentCount_ = 0;
    std::uint64_t lastPresentCount_ = 0;
    std::chrono::steady_clock::time_point started_{};
    double framesPerSecond_ = 0.0;
    PixelSurface surface_{};
    // surface_.pixels points into this buffer, so it must not be resized while surfaceOut_ is
    // true.
    std::vector<std::uint8_t> surfacePixels_;
    bool surfaceOut_ = false;
    bool overlayOn_ = false;
    // Decremented from other threads to ask for a frame.
    std::atomic<std::int32_t> lastCounter_{0};
    std::int32_t trailingFrames_ = 0;
    std::uint32_t flags_ = 0;
};

} // namespace

bool viewBlockOf(IViewCamera* camera, std::uint32_t width, std::uint32_t height, RenderViewBlock* out)
{
    if (!camera || !out || width == 0 || height == 0)
        return false;
    // Built in a local and copied only after every step succeeded, so a failure halfway cannot
    // leave a mix of old and new matrices in `out`.
    RenderViewBlock next{};
    if (FAILED(camera->getCameraMatrix(next.cameraToWorld)) ||
        FAILED(camera->getProjectionMatrix(next.projection, width, height)) ||
        !viewProjectionOf(next.cameraToWorld, next.projection, next.viewProjection))
        return false;
    pixelFrameOf(next.cameraToWorld, next.projection, width, next.pixelFrame);
    next.width = width;
    next.height = height;
    *out = next;
    return true;
}

HRESULT createWindowRenderTarget(IUnknown* windowHost, IUnknown* renderer, std::uint32_t flags,
                                 IWindowRenderTarget** out, const WindowTargetOptions* options)
{
    if (out)
        *out = nullptr;
    if (!renderer)
        return E_INVALIDARG;
    return createObject<IWindowRenderTarget, WindowRenderTarget>(out, windowHost, renderer, flags, options);
}

// The camera is copied before anything is written, so `out` may be the camera array; it must not
// overlap the projection, which is read throughout. Example: a camera moved by 10 along x has -10
// in its inverse's last row, and with projection[0] = 2 and projection[12] = 0, out[12] is -20.
bool viewProjectionOf(const float camera[16], const float projection[16], float out[16])
{
    Matrix4 a;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            a(r, c) = camera[4 * r + c];
    Matrix4 inverse;
    if (invertMatrix4(a, inverse) == 0.0)
        return false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Summed in double and rounded once per element, which limits the error when large
            // translations cancel.
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += inverse(r, k) * projection[4 * k + c];
            out[4 * r + c] = static_cast<float>(sum);
        }
    return true;
}

} // namespace vm::render_gl
