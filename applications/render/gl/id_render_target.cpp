/*
 * Draws the object ids of a scene into an offscreen image, copies that image and its depth back to
 * memory, and answers picks from the copies. A pick sizes the offscreen target like its source,
 * asks it to draw if something changed, reads depth and ids at the pixel, then turns the depth
 * into a distance along the pixel's ray. Changes raise one flag: camera notices, resizes, failed
 * draws, or a view block unlike the last drawn one. The camera's listener link keeps a target
 * alive, so it must be shut down before it is let go.
 */
#include "applications/render/gl/id_render_target.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/render/gl/target_camera.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/gl_framebuffer.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::render_gl {

namespace {

// Format codes of the two read-back images.
constexpr std::int32_t kIdFormat = 17; // two 32-bit unsigned words
// Both codes serve to look up a pixel size: bytesPerPixel answers 8 for 17 and 4 for 40. They must
// agree with the layout of the copies, or pixelAt finds a size mismatch and answers null for every
// pixel.
constexpr std::int32_t kDepthFormat = 40; // one 32-bit float

// "No object": what meshes without an id write, and what the id image is
// cleared to, so that the background never reads as a real part.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// One COM object can be reached through different interface pointers, so unequal pointers are
// compared again by their IUnknown. Two nulls count as the same object, a null and an object do
// not.
bool sameObject(IUnknown* a, IUnknown* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return borrowInterface<IUnknown>(a) == borrowInterface<IUnknown>(b);
}

// A window target without a window: it takes size, camera, scene and renderer from source_ and
// keeps the last drawn images as plain bytes. The source's camera is looked up again at each
// renderIfChanged, while the size changes through resize alone, so the user of the target must
// pass on the source's size.
class OffscreenRenderTarget final
    : public ComObject<OffscreenRenderTarget, IWindowRenderTarget, ISceneNodeListener, IDepthReader, IIdReader> {
public:
    HRESULT init(IRenderTarget* source, INodeFilter* filter)
    {
        // A camera listened to holds the target: a failed start lets go of
        // it, or the target would outlive its creation.
        const HRESULT hr = start(source, filter);
        if (FAILED(hr))
            (void)shutdown();
        return hr;
    }

    // After a shutdown there is nothing left to free here, since releaseGl zeroes the vertex array
    // name and empties the framebuffer.
    ~OffscreenRenderTarget() override { releaseGl(); }

private:
    // The order matters: the context comes from the source's renderer, gl_ from the context, and
    // the images come last because they need gl_. The camera is taken before the images so that
    // makeImages can already fill the view block from it.
    HRESULT start(IRenderTarget* source, INodeFilter* filter)
    {
        if (!source)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(source->QueryInterface(IWindowRenderTarget::IID_, reinterpret_cast<void**>(source_.put())));
        Holder<IRenderer> renderer;
        VM_RETURN_IF_FAILED(source_->getRenderer(renderer.put()));
        VM_RETURN_IF_FAILED(renderer.queryTo(context_));
        gl::DeviceContext* gl = context_->getContext();
        if (!gl)
            return E_UNEXPECTED;
        gl_ = &gl->functions();
        VM_RETURN_IF_FAILED(source_->getScene(scene_.put()));
        filter_.retain(filter);
        VM_RETURN_IF_FAILED(followSourceCamera());
        gl_->glGenVertexArrays(1, &vertexArray_);
        if (vertexArray_ == 0)
            return E_FAIL;
        return makeImages(source_->getWidth(), source_->getHeight());
    }

public:
    // IRenderTarget -------------------------------------------------------

    const RenderViewBlock* getViewBlock() override { return &block_; }
    IUnknown* getWindowHost() override { return nullptr; }

    // IWindowRenderTarget -------------------------------------------------

    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }

    HRESULT getCamera(IUnknown** out) override { return camera_.get(out); }

    HRESULT setCamera(IUnknown* camera) override
    {
        // On success the view block is rebuilt at once, so getViewBlock answers for the new camera
        // even before the next drawing.
        VM_RETURN_IF_FAILED(camera_.set(camera, static_cast<ISceneNodeListener*>(this)));
        (void)invalidate();
        updateViewBlock();
        return S_OK;
    }

    // Both edges count: (0, 0, 9, 4) is 10 x 5 pixels.
    HRESULT resize(const TargetRect& rect) override
    {
        if (rect.right < rect.left || rect.bottom < rect.top)
            return E_INVALIDARG;
        // Widened to 64 bits before subtracting: a rect from 0 to 0x7FFFFFFF has a side of
        // 0x80000000, which a 32-bit signed sum could not hold.
        const std::int64_t w = static_cast<std::int64_t>(rect.right) - rect.left + 1;
        const std::int64_t h = static_cast<std::int64_t>(rect.bottom) - rect.top + 1;
        if (w > static_cast<std::int64_t>(gl::kMaxImageSide) || h > static_cast<std::int64_t>(gl::kMaxImageSide))
            return E_INVALIDARG;
        const auto width = static_cast<std::uint32_t>(w);
        const auto height = static_cast<std::uint32_t>(h);
        // framebuffer_ is part of the test because a failed makeImages leaves the new size
        // recorded without a framebuffer; asking for the same size again then retries instead of
        // answering S_FALSE.
        if (width == width_ && height == height_ && framebuffer_)
            return S_FALSE;
        (void)invalidate();
        return makeImages(width, height);
    }

    HRESULT invalidate() override
    {
        // Relaxed order is used because the flag carries the request alone; it orders no other
        // memory between threads.
        needsDrawing_.store(true, std::memory_order_relaxed);
        return S_OK;
    }

    // Brings the images up to date and draws at most once a call. S_OK does not prove that an
    // image exists: a target that is shut down, has no camera or has no framebuffer also answers
    // S_OK, and the read functions then fail.
    HRESULT renderIfChanged() override
    {
        if (!context_)
            return S_OK;
        VM_RETURN_IF_FAILED(followSourceCamera());
        if (!camera_.node() || !framebuffer_)
            return S_OK;
        // A camera inside the scene tells no listener: its changes show as
        // another view block.
        updateViewBlock();
        // Compared byte for byte with the block of the last successful drawing. Before the first
        // one there is nothing to compare, and needsDrawing_ starts out true anyway.
        if (hasDrawn_ && std::memcmp(&block_, &drawnBlock_, sizeof block_) != 0)
            (void)invalidate();
        // Taken before drawing, so that an invalidation while the image is
        // drawn asks for the next one.
        if (!needsDrawing_.exchange(false, std::memory_order_relaxed))
            return S_OK;
        // The flag was already lowered by the exchange, so a failed drawing raises it again;
        // otherwise later calls would take the missing image for a current one.
        const HRESULT hr = drawImage();
        if (FAILED(hr))
            (void)invalidate();
        return hr;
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

    // Breaks the reference cycle with the camera and lets go of the source. releaseGl runs first
    // because it still needs context_ to unbind the vertex array. Calling it again finds the GL
    // objects already released.
    HRESULT shutdown() override
    {
        releaseGl();
        camera_.clear(static_cast<ISceneNodeListener*>(this));
        scene_ = nullptr;
        context_ = nullptr;
        source_ = nullptr;
        filter_ = nullptr;
        return S_OK;
    }

    double getFramesPerSecond() override { return 0.0; }
    // False from creation until the first drawing starts, and again after each invalidate.
    bool isUpToDate() override { return !needsDrawing_.load(std::memory_order_relaxed); }
    HRESULT getDC(PixelSurface** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT releaseDC() override { return E_NOTIMPL; }
    HRESULT present() override { return S_FALSE; }
    HRESULT setFlags(std::uint32_t /*flags*/) override { return E_NOTIMPL; }
    HRESULT disableOverlay() override { return E_NOTIMPL; }
    HRESULT setOverlayOn(bool /*on*/) override { return S_OK; }
    HRESULT clearOverlay(std::uint32_t /*word*/) override { return E_NOTIMPL; }
    // The id image is the target's own; no window draws it.
    HRESULT setWindowFramebuffer(std::uint32_t /*framebuffer*/, std::uint32_t /*width*/,
                                 std::uint32_t /*height*/) override
    {
        return E_NOTIMPL;
    }
    // The id images drawn since creation.
    std::uint64_t getPresentCount() override { return drawCount_; }
    std::uint32_t getFlags() override { return 0; }
    std::uint32_t getSamples() override { return framebuffer_ ? 1 : 0; }
    // The image holds words, not colours: readIds reads it.
    HRESULT readColor(std::uint8_t* /*rgba*/, std::size_t /*bytes*/) override { return E_NOTIMPL; }

    // IDepthReader and IIdReader -------------------------------------------

    HRESULT readDepth(std::uint32_t x, std::uint32_t y, float* out) override
    {
        if (!out)
            return E_POINTER;
        // pixelAt answers null both outside the image and while no drawing has been read back;
        // `out` is left untouched then.
        const std::uint8_t* pixel = pixelAt(depths_, kDepthFormat, x, y);
        if (!pixel)
            return E_FAIL;
        std::memcpy(out, pixel, sizeof(float));
        return S_OK;
    }

    HRESULT readIds(std::uint32_t x, std::uint32_t y, std::uint32_t* objectId, std::uint32_t* primitiveId) override
    {
        if (!objectId || !primitiveId)
            return E_POINTER;
        const std::uint8_t* pixel = pixelAt(ids_, kIdFormat, x, y);
        if (!pixel)
            return E_FAIL;
        // A pixel is two words in a row: the object id in bytes 0 to 3, the primitive id in bytes
        // 4 to 7.
        std::memcpy(objectId, pixel, sizeof(std::uint32_t));
        std::memcpy(primitiveId, pixel + sizeof(std::uint32_t), sizeof(std::uint32_t));
        return S_OK;
    }

    // ISceneNodeListener --------------------------------------------------

    HRESULT onNodeChanged(ISceneNode* /*node*/, std::int32_t /*cookie*/, std::uint32_t /*bits*/) override
    {
        updateViewBlock();
        return invalidate();
    }

    HRESULT onNodeEvent(ISceneNode* /*node*/, std::uint32_t /*a*/, std::uintptr_t /*b*/) override { return S_OK; }

    // IRenderTarget is a base of IWindowRenderTarget and not in the list given to ComObject, so it
    // is answered here; other interfaces go on to ComObject. The reference added belongs to the
    // caller.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IRenderTarget::IID_) {
            if (!out)
                return E_POINTER;
            IRenderTarget* target = static_cast<IWindowRenderTarget*>(this);
            target->AddRef();
            *out = target;
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    IViewCamera* viewCamera() const { return camera_.view(); }

private:
    // The source's camera, taken when it is another than the target's.
    HRESULT followSourceCamera()
    {
        if (!source_)
            return S_OK;
        Holder<IUnknown> camera;
        if (FAILED(source_->getCamera(camera.put())) || !camera)
            return S_OK;
        if (camera_.node() && sameObject(camera.get(), camera_.node()))
            return S_OK;
        return setCamera(camera.get());
    }

    // Drops the old framebuffer and both copies before making new ones, so reads fail until the
    // next drawing rather than answer from an image of the old size. The size is stored before
    // updateViewBlock, which computes the block from it. A zero side leaves the target without
    // images and with size 0 x 0.
    HRESULT makeImages(std::uint32_t width, std::uint32_t height)
    {
        framebuffer_.reset();
        ids_.clear();
        depths_.clear();
        imageWidth_ = imageHeight_ = 0;
        if (width == 0 || height == 0) {
            width_ = height_ = 0;
            return E_INVALIDARG;
        }
        width_ = width;
        height_ = height;
        updateViewBlock();
        gl::FramebufferDesc desc;
        desc.width = width;
        desc.height = height;
        desc.color = gl::TextureFormat::Rg32ui;
        desc.depth = true;
        // One sample a pixel: ids are words that name things, and a mix of two ids would name a
        // third object.
        desc.samples = 1;
        std::string reason;
        return gl::Framebuffer::create(gl_, desc, &framebuffer_, &reason);
    }

    void updateViewBlock() { (void)viewBlockOf(camera_.view(), width_, height_, &block_); }

    // Draws the id pass and copies the result back. The framebuffer is bound before the viewport
    // and the clears, since clears act on the bound framebuffer. drawnBlock_ and drawCount_ change
    // only when both drawing and read-back succeed, so a failed frame is never compared against.
    HRESULT drawImage()
    {
        gl::DeviceContext* gl = context_->getContext();
        if (!gl)
            return E_UNEXPECTED;
        gl->useVertexArray(vertexArray_);
        framebuffer_->bindForDrawing();
        gl->setViewport(0, 0, static_cast<int>(width_), static_cast<int>(height_));
        // Integer images are cleared by words; blending never applies to
        // them, so the id pass writes the words as they come.
        const std::uint32_t none[4] = {kNoId, kNoId, kNoId, kNoId};
        gl->clearColorUint(none);
        // The far value 1.0 doubles as the mark for untouched pixels: pick takes a depth below 1.0
        // as geometry.
        gl->clearDepth(1.0f);
        updateViewBlock();
        HRESULT hr = context_->setViewConstants(&block_);
        if (SUCCEEDED(hr))
            hr = context_->drawPass(static_cast<IRenderTarget*>(static_cast<IWindowRenderTarget*>(this)),
                                    RenderPass::ObjectId, filter_.get());
        if (SUCCEEDED(hr))
            hr = readBack();
        // Unbound on failure too, so that later users of the context do not change this target's
        // vertex array.
        gl->useVertexArray(0);
        if (SUCCEEDED(hr)) {
            ++drawCount_;
            drawnBlock_ = block_;
            hasDrawn_ = true;
        }
        return hr;
    }

    // One read of each image a frame; picks then read the copies.
    HRESULT readBack()
    {
        ids_.clear();
        depths_.clear();
        imageWidth_ = imageHeight_ = 0;
        const std::size_t idBytes = framebuffer_->colorBytes();
        const std::size_t depthBytes = framebuffer_->depthBytes();
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            ids_.resize(idBytes);
            depths_.resize(depthBytes);
            return S_OK;
        }));
        HRESULT hr = framebuffer_->readColor(ids_.data(), idBytes);
        if (SUCCEEDED(hr))
            hr = framebuffer_->readDepth(reinterpret_cast<float*>(depths_.data()), depthBytes);
        if (FAILED(hr)) {
            ids_.clear();
            depths_.clear();
            return hr;
        }
        imageWidth_ = framebuffer_->desc().width;
        imageHeight_ = framebuffer_->desc().height;
        return S_OK;
    }

    // Row y (top row first), column x of a read-back image; null outside it
    // or before the image was drawn.
    const std::uint8_t* pixelAt(const std::vector<std::uint8_t>& image, std::int32_t format, std::uint32_t x,
                                std::uint32_t y) const
    {
        // In a 10 x 5 id image, pixel (3, 2) has 8 bytes and a row 80, so it starts at 2 * 80 + 3
        // * 8 = 184 of 400 bytes. The size test below also turns away a format whose pixel size
        // does not fit the copy.
        if (x >= imageWidth_ || y >= imageHeight_)
            return nullptr;
        const std::size_t pixelBytes = bytesPerPixel(format);
        const std::size_t rowPitch = static_cast<std::size_t>(imageWidth_) * pixelBytes;
        const std::size_t offset = static_cast<std::size_t>(y) * rowPitch + static_cast<std::size_t>(x) * pixelBytes;
        if (rowPitch * imageHeight_ != image.size() || offset + pixelBytes > image.size())
            return nullptr;
        return image.data() + offset;
    }

    // Shared by shutdown and the destructor. The vertex array is unbound through the device
    // context, if that can still be reached, before its name is deleted.
    void releaseGl()
    {
        framebuffer_.reset();
        ids_.clear();
        depths_.clear();
        imageWidth_ = imageHeight_ = 0;
        if (vertexArray_ != 0 && gl_) {
            if (context_ && context_->getContext())
                context_->getContext()->useVertexArray(0);
            gl_->glDeleteVertexArrays(1, &vertexArray_);
        }
        vertexArray_ = 0;
    }

    RenderViewBlock block_{};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    Holder<IWindowRenderTarget> source_;
    Holder<INodeFilter> filter_;
    TargetCamera camera_;
    Holder<IRenderScene> scene_;
    Holder<IRenderContext> context_;
    // Borrowed from the device context of context_, not owned here.
    const gl::Functions* gl_ = nullptr;
    GLuint vertexArray_ = 0;
    std::unique_ptr<gl::Framebuffer> framebuffer_;
    // The images of the last drawing, top row first.
    std::vector<std::uint8_t> ids_;
    std::vector<std::uint8_t> depths_;
    std::uint32_t imageWidth_ = 0;
    std::uint32_t imageHeight_ = 0;
    std::uint64_t drawCount_ = 0;
    // The view block the images were drawn with.
    RenderViewBlock drawnBlock_{};
    bool hasDrawn_ = false;
    // Set from other threads to ask for a drawing.
    std::atomic<bool> needsDrawing_{true};
};

HRESULT makeOffscreenTarget(IRenderTarget* source, INodeFilter* filter, Holder<OffscreenRenderTarget>* out)
{
    OffscreenRenderTarget* made = nullptr;
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template arguments. attach then takes over the reference held by `made` without adding one.
    VM_RETURN_IF_FAILED((createObject<OffscreenRenderTarget, OffscreenRenderTarget>(&made, source, filter)));
    out->attach(made);
    return S_OK;
}

// Keeps one offscreen target for the source it follows, so repeated picks on an unchanged view
// read the same copies and draw nothing. filter_ is kept as well because each new target made by
// follow needs it.
class IdPicker final : public ComObject<IdPicker, IIdPicker> {
public:
    HRESULT init(IRenderTarget* source, INodeFilter* filter)
    {
        if (!source)
            return E_INVALIDARG;
        filter_.retain(filter);
        return follow(source);
    }

    ~IdPicker() override { dropTarget(); }

    HRESULT pick(std::int32_t x, std::int32_t y, PickRecord* hit) override
    {
        if (!hit)
            return E_POINTER;
        // Cleared before the first test that can fail, so an early failure leaves no flag from a
        // previous pick.
        hit->hitFlags = 0;
        if (!source_ || !target_)
            return E_FAIL;
        const std::uint32_t w = source_->getWidth();
        const std::uint32_t h = source_->getHeight();
        // Past this test w and h are at least 1, so the subtractions below cannot wrap. An 800 x
        // 600 source gives right 799 and bottom 599, which resize counts back to 800 x 600.
        if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= w || static_cast<std::uint32_t>(y) >= h)
            return E_FAIL;
        // Exactly the source's size: one pixel more would project the id
        // image differently from the view near its far edges.
        TargetRect rect;
        rect.right = static_cast<std::int32_t>(w - 1);
        rect.bottom = static_cast<std::int32_t>(h - 1);
        // An unchanged size answers S_FALSE, a success code, so the pick goes on with the existing
        // images.
        VM_RETURN_IF_FAILED(target_->resize(rect));
        VM_RETURN_IF_FAILED(target_->renderIfChanged());

        const auto px = static_cast<std::uint32_t>(x);
        const auto py = static_cast<std::uint32_t>(y);
        float depth = 1.0f;
        // Fails when nothing has been drawn yet, for example for a source without a camera, where
        // renderIfChanged succeeds without drawing.
        VM_RETURN_IF_FAILED(target_->readDepth(px, py, &depth));
        std::uint32_t objectId = kNoId;
        std::uint32_t primitiveId = kNoId;
        VM_RETURN_IF_FAILED(target_->readIds(px, py, &objectId, &primitiveId));
        hit->elementIndex = 0xFFFFFFFFu;
        hit->hitNode = nullptr;
        // The conversion keeps the bits: the cleared word 0xFFFFFFFF arrives as -1.
        hit->hitItem = static_cast<std::int32_t>(objectId);
        hit->hitItemKind = static_cast<std::int32_t>(primitiveId);
        // Only where something was drawn: the cleared words are no part.
        const bool drawn = depth < 1.0f;
        if (drawn)
            hit->hitFlags |= PickHitFlags::IdsValid;

        IViewCamera* camera = target_->viewCamera();
        if (!camera)
            return E_FAIL;
        const float n = camera->getNear();
        const float* p = target_->getViewBlock()->projection;
        float origin[4];
        float direction[4];
        // Through the pixel's corner, as every pick of the view's; the id
        // image was sampled at the centre.
        VM_RETURN_IF_FAILED(rayFromPixel(camera, target_->getWidth(), target_->getHeight(), static_cast<float>(x),
                                         static_cast<float>(y), origin, direction));
        double t = 0.0;
        if (drawn) {
            // Undoes the projection to get view depth from image depth. With perspective (p[11]
            // not 0), depth = p22 - p22 * n / z, solved for z: n = 1 and p22 = 1.01 turn depth 0
            // into 1 and depth 1 into 101. Equal p22 and depth would divide by zero, so 1.0 stands
            // in. Without perspective, depth = (z - n) * p22: n = 1, p22 = 0.01 and depth 0.5 give
            // 51.
            const double p22 = p[10];
            if (p[11] != 0.0f)
                t = p22 == depth ? 1.0 : p22 * n / (p22 - depth);
            else
                t = depth / p22 + n;
        } else {
            // Nothing was hit, so the ray is cut with a plane, z = 0 unless the camera fills in
            // another. Origin (0, 0, 10) and direction (0, 0, -1) give from = 10, along = -1 and t
            // = 10, a point at z = 0. A parallel ray gets t = 0, its own origin. t can be negative
            // when the plane lies behind the origin.
            float plane[4] = {0.0f, 0.0f, 1.0f, 0.0f};
            (void)camera->getUpDirection(plane);
            double along = 0.0;
            double from = 0.0;
            for (int i = 0; i < 4; ++i) {
                along += double{direction[i]} * plane[i];
                from += double{origin[i]} * plane[i];
            }
            t = along != 0.0 ? -from / along : 0.0;
        }
        std::memcpy(hit->rayOrigin, origin, sizeof origin);
        std::memcpy(hit->rayDirection, direction, sizeof direction);
        hit->hitFlags |= PickHitFlags::PointValid | PickHitFlags::DistanceValid;
        hit->bestDepth = static_cast<float>(t);
        for (int i = 0; i < 3; ++i)
            hit->hitPoint[i] = static_cast<float>(origin[i] + t * direction[i]);
        hit->hitPoint[3] = 1.0f;
        return S_OK;
    }

    HRESULT setSource(IRenderTarget* source) override
    {
        if (!source)
            return E_INVALIDARG;
        if (sameObject(source, source_.get()))
            return S_OK;
        return follow(source);
    }

private:
    // The new target is built completely before the old one is dropped, so a source that cannot be
    // followed leaves the picker working on its previous one.
    HRESULT follow(IRenderTarget* source)
    {
        Holder<IWindowRenderTarget> window;
        VM_RETURN_IF_FAILED(source->QueryInterface(IWindowRenderTarget::IID_, reinterpret_cast<void**>(window.put())));
        Holder<OffscreenRenderTarget> made;
        VM_RETURN_IF_FAILED(makeOffscreenTarget(source, filter_.get(), &made));
        dropTarget();
        source_ = std::move(window);
        target_ = std::move(made);
        return S_OK;
    }

    // The target listens to its camera, which then holds it: it goes with
    // a shutdown.
    void dropTarget()
    {
        if (target_)
            (void)target_->shutdown();
        target_ = nullptr;
        source_ = nullptr;
    }

    Holder<OffscreenRenderTarget> target_;
    Holder<IWindowRenderTarget> source_;
    Holder<INodeFilter> filter_;
};

} // namespace

HRESULT createOffscreenRenderTarget(IRenderTarget* source, INodeFilter* filter, IRenderTarget** out)
{
    if (out)
        *out = nullptr;
    if (!source)
        return E_INVALIDARG;
    Holder<OffscreenRenderTarget> made;
    VM_RETURN_IF_FAILED(makeOffscreenTarget(source, filter, &made));
    // A null `out` is noticed only after the target was made; shutdown then takes it off its
    // camera, which would otherwise keep it alive.
    if (!out) {
        (void)made->shutdown();
        return E_POINTER;
    }
    *out = static_cast<IWindowRenderTarget*>(made.detach());
    return S_OK;
}

HRESULT createIdPicker(IRenderTarget* source, INodeFilter* filter, IIdPicker** out)
{
    if (out)
        *out = nullptr;
    if (!source)
        return E_INVALIDARG;
    return createObject<IIdPicker, IdPicker>(out, source, filter);
}

// A plain table by code ranges. The 0 for other codes makes pixelAt compute a row of 0 bytes,
// which never matches a filled image, so such a format reads as no pixel.
std::uint32_t bytesPerPixel(std::int32_t formatCode)
{
    const std::int32_t c = formatCode;
    if (c >= 1 && c <= 4)
        return 16;
    if (c >= 5 && c <= 8)
        return 12;
    if (c >= 9 && c <= 22)
        return 8;
    if ((c >= 23 && c <= 47) || (c >= 67 && c <= 69) || (c >= 86 && c <= 93) || c == -1)
        return 4;
    if ((c >= 48 && c <= 59) || c == 85 || c == 114 || c == 115)
        return 2;
    if ((c >= 60 && c <= 65) || c == 113)
        return 1;
    return 0;
}

} // namespace vm::render_gl
