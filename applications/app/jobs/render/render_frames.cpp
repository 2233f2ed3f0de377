// The render loop of snapshots and fly-throughs: the eight frame buffers,
// the camera path over the key views, the animation renderer and the frame
// compositor with its layer, picture and layout clips for the render type.
#include "applications/app/jobs/render/model_render.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/render/animation/animation_renderer.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kBufferCount = 8;

// The buffers the clips write: 0 the frame, 1 the photograph, then the
// shaded, coloured and four-view layers.
enum RenderSlot : std::uint32_t {
    // bufferSize treats slots 1 to 4 as one range for the four-view composite, so renumbering
    // these values changes which buffers are halved.
    kFrameSlot = 0,
    kPictureSlot = 1,
    kShadedSlot = 2,
    kColourSlot = 3,
    kFourViewSlot = 4,
};

// Layout cells: 1 the whole frame, 2-5 its quarters, 6 the top-left
// sixteenth.
struct LayoutPass {
    std::uint32_t slot;
    std::uint32_t cell;
};

// Only the first count entries are passes. The rest are zero, which would read as the frame slot
// itself, so loops must stop at count.
struct LayoutPasses {
    LayoutPass passes[4];
    std::uint32_t count;
};

LayoutPasses layoutPassesOf(std::uint32_t renderType)
{
    switch (renderType) {
    case kRenderCompositeFourViews:
        return {{{kPictureSlot, 2}, {kFourViewSlot, 3}, {kShadedSlot, 4}, {kColourSlot, 5}}, 4};
    case kRenderCompositeWithCameraImage:
        // The photograph comes second because its cell lies inside the whole-frame cell; in the
        // other order the colour layer would cover it.
        return {{{kColourSlot, 1}, {kPictureSlot, 6}}, 2};
    case kRenderColoured:
        return {{{kColourSlot, 1}}, 1};
    // Reached only for kRenderShaded, since build refuses larger values before asking.
    default:
        return {{{kShadedSlot, 1}}, 1};
    }
}

struct BufferSize {
    std::uint32_t width;
    std::uint32_t height;
};

// Sizes a buffer like the layout cell it is meant for. At 1920 x 1080 the four-view layers are 960
// x 540 and the inset photograph is 480 x 270. The lower bound of 1 keeps very small frames from
// producing empty buffers.
BufferSize bufferSize(std::uint32_t renderType, std::uint32_t slot, std::uint32_t width, std::uint32_t height)
{
    if (renderType == kRenderCompositeFourViews && slot >= 1 && slot <= 4)
        return {std::max<std::uint32_t>(width / 2, 1), std::max<std::uint32_t>(height / 2, 1)};
    if (renderType == kRenderCompositeWithCameraImage && slot == kPictureSlot)
        return {std::max<std::uint32_t>(width / 4, 1), std::max<std::uint32_t>(height / 4, 1)};
    return {width, height};
}

// The size is that of the layer buffers, which can be smaller than the request's. The flags choose
// what is drawn; texture and vertex colours exclude each other, and build later asks the renderer
// for the layer indices.
AnimationOptions renderOptions(const RenderRequest& request, BufferSize size)
{
    AnimationOptions options{};
    options.clearValue = request.background;
    options.shading = request.shadingType;
    options.width = size.width;
    options.height = size.height;
    options.frameRate = float(request.framesPerSecond);
    options.randomColours = request.randomPartColour ? 1 : 0;
    const bool texture = request.colourType == 0;
    switch (request.renderType) {
    case kRenderCompositeFourViews:
        options.shaded = 1;
        options.points = 1;
        options.textured = texture ? 1 : 0;
        options.vertexColoured = texture ? 0 : 1;
        break;
    case kRenderCompositeWithCameraImage:
    case kRenderColoured:
        options.textured = texture ? 1 : 0;
        options.vertexColoured = texture ? 0 : 1;
        break;
    default:
        options.shaded = 1;
        break;
    }
    return options;
}

// Vertex colours are kept blue first (b, g, r); the frame renderer packs
// the first into the third byte of its pixels. This pass swaps the first
// and third bytes of a buffer's pixels back into blue, green, red order.
class ColourOrderClip final : public ClipObject<ColourOrderClip, 2> {
public:
    HRESULT init(std::uint32_t slot, float duration, std::uint32_t background)
    {
        slot_ = slot;
        duration_ = duration;
        background_ = background;
        return S_OK;
    }
    // Works in place, and the swap undoes itself when repeated, so the clip has to run exactly
    // once after each copy of the layer into the slot.
    HRESULT Render(float, const void*, FrameContext* context) override
    {
        if (!context || !context->images || slot_ >= context->imageCount || !context->images[slot_])
            return E_UNEXPECTED;
        IRasterImage* image = context->images[slot_];
        auto* pixels = static_cast<std::uint32_t*>(image->getPixels());
        const std::size_t count = std::size_t(image->getWidth()) * image->getHeight();
        // The background, cleared in the right order, stays.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t p = pixels[i];
            // Alpha and green stay where they are: 0xFF112233 becomes 0xFF332211.
            if (p != background_)
                pixels[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        }
        return S_OK;
    }

private:
    // Has to equal the renderer's clear value, or the cleared area would be swapped too; build
    // takes both from request.background.
    std::uint32_t background_ = 0;
};

// Holds what one render needs from frame to frame. build must succeed once before renderFrame is
// called, as that uses the buffers, renderer and compositor without checking them.
class RenderPipeline {
public:
    HRESULT build(const RenderRequest& request, IReconstruction* model, const RenderKeyViews& keys,
                  std::uint32_t frameCount)
    {
        if (!model || keys.views.empty() || request.width == 0 || request.height == 0 || request.framesPerSecond == 0)
            return E_INVALIDARG;
        if (request.renderType > kRenderShaded)
            return E_INVALIDARG;
        const std::uint32_t type = request.renderType;
        fps_ = float(request.framesPerSecond);
        background_ = request.background;
        const float duration = float(frameCount) / fps_;
        VM_RETURN_IF_FAILED(makeBuffers(request));
        // The colour slot stands for the shaded and four-view slots too, because bufferSize gives
        // these three the same size for a given render type. The views below need that size, since
        // their projection is in pixels.
        const BufferSize rendered = bufferSize(type, kColourSlot, request.width, request.height);
        std::vector<ViewCameraRecord> views;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            for (const ViewCameraRecord& view : keys.views)
                views.push_back(rendererCameraOf(view, rendered.width, rendered.height));
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(createCameraPathClip(path_.put(), duration, request.width, request.height,
                                                 static_cast<std::uint32_t>(views.size()), views.data()));
        VM_RETURN_IF_FAILED(
            createAnimationRenderer(renderer_.put(), model, renderOptions(request, rendered), path_.get(), nullptr));
        VM_RETURN_IF_FAILED(createFrameCompositor(compositor_.put(), duration));
        VM_RETURN_IF_FAILED(
            compositor_->QueryInterface(IFrameCompositor::IID_, reinterpret_cast<void**>(passes_.put())));
        // Clips are added in the order they depend on one another: the camera path, then the clips
        // that fill the slots, then the layouts that copy slots into the frame.
        VM_RETURN_IF_FAILED(passes_->AddClip(path_.get(), ClipStart{0, 0}));
        VM_RETURN_IF_FAILED(addLayer(renderer_->GetShadedLayer(), kShadedSlot, duration));
        std::int32_t colour = renderer_->GetTexturedLayer();
        // A negative index means the renderer has no such layer. Without a textured layer the
        // vertex colours take the colour slot, and only they need their bytes swapped.
        const bool vertexColours = colour < 0;
        if (vertexColours)
            colour = renderer_->GetVertexColourLayer();
        VM_RETURN_IF_FAILED(addLayer(colour, kColourSlot, duration, vertexColours));
        VM_RETURN_IF_FAILED(addLayer(renderer_->GetPointLayer(), kFourViewSlot, duration, true));
        if (type == kRenderCompositeFourViews || type == kRenderCompositeWithCameraImage)
            VM_RETURN_IF_FAILED(addPictures(request, keys, frameCount));
        const LayoutPasses layouts = layoutPassesOf(type);
        for (std::uint32_t i = 0; i < layouts.count; ++i) {
            Holder<IClip> clip;
            VM_RETURN_IF_FAILED(
                createLayoutClip(clip.put(), layouts.passes[i].slot, layouts.passes[i].cell, 0.0f, duration));
            VM_RETURN_IF_FAILED(passes_->AddClip(clip.get(), ClipStart{0, 0}));
        }
        return S_OK;
    }

    // The pixels returned belong to the frame buffer and are overwritten by the next call, so the
    // caller must be done with them before then. The renderer prepares the frame first, because
    // the layer clips draw on it during the compositor's pass.
    HRESULT renderFrame(float t, const std::uint32_t** pixels)
    {
        std::uint32_t argument[3] = {1, 0, 0};
        // Copies the bits of the float, not its value as an integer: 30 frames a second is stored
        // as 0x41F00000.
        std::memcpy(&argument[1], &fps_, 4);
        VM_RETURN_IF_FAILED(renderer_->PrepareFrame(t, argument));
        IRasterImage* images[kBufferCount];
        for (std::uint32_t i = 0; i < kBufferCount; ++i)
            images[i] = buffers_[i].get();
        ViewCameraRecord camera{};
        FrameContext context;
        context.images = images;
        context.imageCount = kBufferCount;
        context.cameras = &camera;
        context.cameraCount = 1;
        VM_RETURN_IF_FAILED(compositor_->Render(t, argument, &context));
        *pixels = static_cast<const std::uint32_t*>(buffers_[kFrameSlot]->getPixels());
        return S_OK;
    }

private:
    HRESULT makeBuffers(const RenderRequest& request)
    {
        for (std::uint32_t i = 0; i < kBufferCount; ++i) {
            const BufferSize size = bufferSize(request.renderType, i, request.width, request.height);
            VM_RETURN_IF_FAILED(makeRgba8Image(buffers_[i].put(), size.width, size.height));
            auto* pixels = static_cast<std::uint32_t*>(buffers_[i]->getPixels());
            if (!pixels)
                return E_OUTOFMEMORY;
            // A slot that no clip fills, such as the picture slot without a photograph, shows the
            // background where the layout places it.
            std::fill(pixels, pixels + std::size_t(size.width) * size.height, request.background);
        }
        return S_OK;
    }

    // The layer copied into the slot; a layer of vertex colours is put
    // into blue, green, red order after it.
    HRESULT addLayer(std::int32_t layer, std::uint32_t slot, float duration, bool vertexColours = false)
    {
        // A missing layer is no error: render types that do not ask for it simply add no clip.
        if (layer < 0)
            return S_OK;
        Holder<IClip> clip;
        VM_RETURN_IF_FAILED(createLayerClip(clip.put(), slot, duration, std::uint32_t(layer), renderer_.get()));
        VM_RETURN_IF_FAILED(passes_->AddClip(clip.get(), ClipStart{0, 0}));
        if (!vertexColours)
            return S_OK;
        Holder<IClip> order;
        // The extra parentheses keep the macro from splitting its argument at the comma between
        // the template arguments.
        VM_RETURN_IF_FAILED((createObject<IClip, ColourOrderClip>(order.put(), slot, duration, background_)));
        return passes_->AddClip(order.get(), ClipStart{0, 0});
    }

    // Key view k's photograph from its frame k F for F frames, fitted into
    // the picture buffer with its aspect kept.
    HRESULT addPictures(const RenderRequest& request, const RenderKeyViews& keys, std::uint32_t frameCount)
    {
        const std::uint32_t between = std::max<std::uint32_t>(request.framesBetweenViews, 1);
        const BufferSize size = bufferSize(request.renderType, kPictureSlot, request.width, request.height);
        // With 30 frames between views, 90 frames and 30 frames a second, photographs start at 0,
        // 1 and 2 seconds and last 1 second. A fourth would start at frame 90, past the last one,
        // and is left out. The 64-bit product cannot overflow.
        for (std::uint32_t k = 0; k < keys.pictures.size() && std::uint64_t(k) * between < frameCount; ++k) {
            if (keys.pictures[k].empty())
                continue;
            Holder<IClip> clip;
            VM_RETURN_IF_FAILED(createImageClip(clip.put(), float(between) / fps_, size.width, size.height, true,
                                                keys.pictures[k].c_str(), k));
            VM_RETURN_IF_FAILED(
                passes_->AddClip(clip.get(), ClipStart{float(std::uint64_t(k) * between) / fps_, request.background}));
        }
        return S_OK;
    }

    Holder<IRasterImage> buffers_[kBufferCount];
    Holder<IClip> path_;
    Holder<IAnimationRenderer> renderer_;
    Holder<IClip> compositor_;
    Holder<IFrameCompositor> passes_;
    float fps_ = 1;
    std::uint32_t background_ = 0;
};

} // namespace

HRESULT renderModelFrames(const RenderRequest& request, IReconstruction* model, const RenderKeyViews& keys,
                          std::uint32_t frameCount, IProgressReportCallback* progress, const RenderedFrame& onFrame)
{
    if (!onFrame)
        return E_INVALIDARG;
    if (frameCount == 0)
        return S_OK;
    RenderPipeline pipeline;
    VM_RETURN_IF_FAILED(pipeline.build(request, model, keys, frameCount));
    // An integer frame index: a time accumulated in floats can reach one
    // frame more than the count.
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        // The last time stays below the clips' duration: for 90 frames at 30 a second it is 89 /
        // 30, about 2.97 of 3 seconds.
        const float t = float(i) / float(request.framesPerSecond);
        const std::uint32_t* pixels = nullptr;
        VM_RETURN_IF_FAILED(pipeline.renderFrame(t, &pixels));
        VM_RETURN_IF_FAILED(onFrame(pixels));
        // Reported after the frame is handed over, so a failure here, as after a cancel, stops the
        // loop with that frame already delivered.
        VM_RETURN_IF_FAILED(reportProgress(progress, i + 1, frameCount));
    }
    return S_OK;
}

} // namespace vm
