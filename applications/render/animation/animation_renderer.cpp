/*
 * Turns times on a camera path into rendered pixel layers, working in batches so that one load of
 * a part serves many frames. PrepareFrame moves the batch when a time falls outside it;
 * renderBatch then tests every part's box against every examined frame, and rasterisePart draws
 * the parts that are seen, with renderLayers running once per frame on the parallel layer. Frame
 * lookup and rendering share the batch start and the frame interval, so both must agree on which
 * frame a time means. LayerClip only reads finished frames, so PrepareFrame has to run for a time
 * before a clip renders it.
 */
#include "applications/render/animation/animation_renderer.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/raster/box_visibility.h"
#include "applications/core/raster/raster_passes.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/model_raster_sources.h"
#include "applications/imaging/image/raster_image.h"
#include "platform/physical_memory.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vm {

namespace {

// Maximum depth given to the view of the box test only; drawing passes FLT_MAX instead.
constexpr float kVisibilityDepth = 10000.0f;

class AnimationRenderer final : public ComObject<AnimationRenderer, IAnimationRenderer> {
public:
    // The steps build on each other: the corrected options fix the layer count, the layer count
    // fixes the bytes per frame, and these with the memory budget fix the batch size that the
    // frame targets are created with.
    HRESULT init(IReconstruction* model, const AnimationOptions& options, IClip* path,
                 IProgressReportCallback* progress)
    {
        // Written as a negated comparison so that a NaN frame rate is refused too; the rate is a
        // divisor further down.
        if (!model || !path || options.width == 0 || options.height == 0 || !(options.frameRate > 0))
            return E_INVALIDARG;
        model_.retain(model);
        path_.retain(path);
        progress_.retain(progress);
        // From here on the copy is corrected and used, so the part store and the drawing code see
        // the layers that really exist and not the ones asked for.
        options_ = options;
        const std::uint32_t parts = model->getModelCount();
        bool coloured = false, textured = false;
        for (std::uint32_t i = 0; i < parts; ++i) {
            const ModelPartInfo* info = model->getModelInfo(i);
            coloured = coloured || (info && info->hasColours);
            textured = textured || (info && info->hasTextureMap);
        }
        if (options_.vertexColoured && !coloured)
            options_.vertexColoured = 0;
        if (options_.textured && !textured) {
            options_.textured = 0;
            if (coloured)
                options_.vertexColoured = 1;
        }
        // Layers are numbered without gaps, so an index depends on which others are on: with only
        // textured and points asked, textured is 0 and points is 1.
        std::int32_t next = 0;
        shaded_ = options_.shaded ? next++ : -1;
        vertexColoured_ = options_.vertexColoured ? next++ : -1;
        textured_ = options_.textured ? next++ : -1;
        points_ = options_.points ? next++ : -1;
        layers_ = static_cast<std::uint32_t>(next);
        // Reached only when all four kinds remain after the corrections.
        if (layers_ > 3)
            return E_INVALIDARG;
        if (textured_ >= 0) {
            // The model's texture pages, loaded as the textured pass asks.
            Holder<ITexturePageTable> table;
            VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
            Holder<IPartElementSource> source;
            VM_RETURN_IF_FAILED(createTexturePageSource(source.put(), table.get()));
            VM_RETURN_IF_FAILED(createPartElementSet(pages_.put(), source.get()));
        }
        // A third of the physical memory is the budget. A frame takes four bytes per pixel for its
        // depth and for each layer: 1920 x 1080 with three layers is 33177600 bytes, so a budget
        // of 4 GiB gives 129 frames. A frame larger than the whole budget still gets a batch of
        // one.
        const std::uint64_t budget = physicalMemoryBytes() / 3;
        const std::uint64_t frameBytes = std::uint64_t(options_.width) * options_.height * (layers_ + 1) * 4;
        std::uint64_t frames = std::max<std::uint64_t>(1, budget / frameBytes);
        // One colour per part, indexed by part number in renderLayers, so the model must not gain
        // parts while the renderer lives.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            partColours_.assign(parts, Vector4f{255, 255, 255, 1});
            return S_OK;
        }));
        // Each channel is lowered from 255 by up to half: a draw of 0 gives 255 and a draw of
        // 32767 gives 127.5, which keeps the colours light. They follow the shared std::rand
        // sequence, so its seed and earlier calls change them.
        if (options_.randomColours)
            for (Vector4f& c : partColours_) {
                const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
                c = Vector4f{255 - r3 / 32767.0f * 0.5f * 255, 255 - r2 / 32767.0f * 0.5f * 255,
                             255 - r1 / 32767.0f * 0.5f * 255, 1};
            }
        VM_RETURN_IF_FAILED(buildRasterPartStore(store_, budget, options_, model));
        // When the estimate for the whole model fits the budget, two frames per thread are enough,
        // for example 16 with 8 threads. Otherwise the long batch stays, which spreads each part
        // load over more frames.
        if (budget >= store_.totalEstimate)
            frames = std::min<std::uint64_t>(frames, 2 * std::uint64_t(parallelMaxThreads()));
        frames = std::min<std::uint64_t>(frames, 1u << 16);
        VM_RETURN_IF_FAILED(createFrameTargetSet(frameSet_.put()));
        VM_RETURN_IF_FAILED(initFrameTargetSet(frameSet_.get(), FLT_MAX, options_.clearValue, layers_,
                                               static_cast<std::uint32_t>(frames), options_.width, options_.height));
        frameCount_ = static_cast<std::uint32_t>(frames);
        // Starts the batch beyond the end of the path, so that the first PrepareFrame renders. At
        // 25 frames per second the time t = duration gives (-1 + 0.004) / 0.04 = -24.9, which
        // frameOf answers with -1.
        batchStart_ = path_->GetDuration() + 1;
        interval_ = 1.0f / options_.frameRate;
        batchLength_ = float(frameCount_) / options_.frameRate;
        tolerance_ = interval_ / 10;
        model->getRegionRotation(axes_);
        return S_OK;
    }

    std::uint32_t GetWidth() override { return options_.width; }
    std::uint32_t GetHeight() override { return options_.height; }
    std::uint32_t GetLayerCount() override { return layers_; }
    std::int32_t GetShadedLayer() override { return shaded_; }
    std::int32_t GetTexturedLayer() override { return textured_; }
    std::int32_t GetVertexColourLayer() override { return vertexColoured_; }
    std::int32_t GetPointLayer() override { return points_; }
    std::uint32_t GetPartLoads() override { return loads_; }

    // The pointer leads into the frame targets, which the next batch resets and draws over, so use
    // it before PrepareFrame moves on.
    HRESULT GetDepthAt(float t, float** out) override
    {
        const std::int64_t f = frameOf(t);
        if (f < 0 || f >= frameCount_)
            return E_UNEXPECTED;
        return frameSet_->GetDepthBuffer(static_cast<std::uint32_t>(f), out);
    }
    HRESULT GetLayerAt(std::uint32_t layer, float t, std::uint32_t** out) override
    {
        const std::int64_t f = frameOf(t);
        if (f < 0 || f >= frameCount_)
            return E_UNEXPECTED;
        return frameSet_->GetLayerBuffer(layer, static_cast<std::uint32_t>(f), out);
    }
    // Cheap when t is already covered, so it can be called before every frame. Times that run
    // forward reuse a batch; a jump out of it costs a full render of a new one.
    HRESULT PrepareFrame(float t, const std::uint32_t* argument) override
    {
        if (!argument || argument[0] != 1)
            return E_INVALIDARG;
        const std::int64_t f = frameOf(t);
        if (f >= 0 && f < frameCount_)
            return S_OK;
        // Set before rendering, because framesToExamine and frameCamera compute their times from
        // it.
        batchStart_ = t;
        return renderBatch();
    }

private:
    // What one part needs to be drawn in one frame: the raster view with the part's origin folded
    // in, and the light direction.
    struct FrameCamera {
        RasterView view;
        Vector4f light;
    };

    // Index of the frame that holds t, counted from the batch start, or -1 well before it; the
    // callers check the upper end. The tolerance of a tenth of an interval absorbs rounding: at an
    // interval of 0.04, a t just short of 0.12 after the start gives about 3.1 and so frame 3,
    // where the bare quotient could truncate to 2.
    std::int64_t frameOf(float t) const
    {
        const float f = (t - batchStart_ + tolerance_) / interval_;
        // The negated test also catches NaN, which must not reach the integer conversion.
        if (!(f > -1.0f))
            return -1;
        return static_cast<std::int64_t>(std::trunc(f));
    }

    // The frames of the batch that the camera path still reaches.
    std::uint32_t framesToExamine() const
    {
        // A path that outlasts the batch needs all its frames. Otherwise frames are counted while
        // their time is before the end: start 1.0, interval 0.1 and duration 1.25 give 1.0, 1.1
        // and 1.2, so 3. At least one is kept, so that a batch starting at or after the end still
        // renders its first frame.
        const float duration = path_->GetDuration();
        if (duration > batchStart_ + batchLength_)
            return frameCount_;
        std::uint32_t n = 0;
        while (n < frameCount_ && batchStart_ + float(n) * interval_ < duration)
            ++n;
        return std::max<std::uint32_t>(n, 1);
    }

    // Evaluates the path at the frame's time and builds the view for vertices given relative to
    // `origin`. It runs on several threads at once, each with its own record and context, so the
    // path clip must allow concurrent Render calls.
    HRESULT frameCamera(std::uint32_t frame, const double origin[3], float maxDepth, FrameCamera& out)
    {
        const float t = batchStart_ + float(frame) * interval_;
        ViewCameraRecord record{};
        FrameContext context;
        context.cameras = &record;
        context.cameraCount = 1;
        VM_RETURN_IF_FAILED(path_->Render(t, nullptr, &context));
        // The record's rotation is transposed here, because the matrices act on row vectors and
        // carry the translation in row 3.
        const double* r = record.rotation;
        Matrix4f view{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                view(i, j) = static_cast<float>(r[3 * j + i]);
        // The rotated origin is added to the translation in double and only the sum becomes float.
        // With no rotation, an origin of 500000.01 and a translation of -500000 leave 0.01, while
        // floats near 500000 are 0.03125 apart and would lose it.
        for (int j = 0; j < 3; ++j)
            view(3, j) = static_cast<float>(record.translation[j] + r[3 * j] * origin[0] + r[3 * j + 1] * origin[1] +
                                            r[3 * j + 2] * origin[2]);
        view(3, 3) = 1;
        const Matrix4f projection = cameraProjection(record, options_.width, options_.height);
        initRasterView(out.view, maxDepth, view, projection, options_.width, options_.height, 0, nullptr);
        // The light runs against the third row of the rotation, the camera's depth axis in world
        // space, scaled to unit length. A zero row would divide 0 by 0, so the light is then set
        // to zero.
        const double n = std::sqrt(r[6] * r[6] + r[7] * r[7] + r[8] * r[8]);
        out.light = Vector4f{float(-r[6] / n), float(-r[7] / n), float(-r[8] / n), 0};
        if (n == 0)
            out.light = Vector4f{0, 0, 0, 0};
        return S_OK;
    }

    // Transforms the eight corners of the part's box to world space and tests them against the
    // frame's camera. It needs only the model object, so parts can be ruled out before their
    // meshes are loaded.
    HRESULT partVisibleInFrame(std::uint32_t part, std::uint32_t frame, bool* visible)
    {
        Holder<IModelObject> object;
        VM_RETURN_IF_FAILED(model_->getModel(part, object.put()));
        PartBox box{};
        object->getPartBox(&box);
        double origin[3];
        object->getOrigin(origin);
        Vector4f corners[8];
        // The bits of c choose the corner: c = 5 is binary 101 and takes max x, min y and max z.
        for (std::uint32_t c = 0; c < 8; ++c) {
            const double p[3] = {(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                                 (c & 4) ? box.max.z : box.min.z};
            double w[3];
            // The box lies along the region's axes, which are the rows of axes_; the part's origin
            // is added after the rotation.
            for (int j = 0; j < 3; ++j)
                w[j] = p[0] * axes_[j] + p[1] * axes_[3 + j] + p[2] * axes_[6 + j] + origin[j];
            corners[c] = Vector4f{float(w[0]), float(w[1]), float(w[2]), 1};
        }
        FrameCamera camera;
        // The corners already contain the origin, so passing it again would shift the box twice.
        const double zero[3] = {0, 0, 0};
        VM_RETURN_IF_FAILED(frameCamera(frame, zero, kVisibilityDepth, camera));
        std::uint8_t seen = 0;
        VM_RETURN_IF_FAILED(testBoxInCameraView(camera.view, corners, &seen));
        *visible = seen != 0;
        return S_OK;
    }

    HRESULT renderBatch()
    {
        VM_RETURN_IF_FAILED(frameSet_->Reset());
        const std::uint32_t frames = framesToExamine();
        const std::uint32_t parts = model_->getModelCount();
        // One byte per flag, because threads write neighbouring frames of the same part at the
        // same time; the packed bits of std::vector<bool> would make that a data race.
        std::vector<std::vector<std::uint8_t>> seen(parts, std::vector<std::uint8_t>(frames, 0));
        for (std::uint32_t part = 0; part < parts; ++part)
            VM_RETURN_IF_FAILED(parallelFor(ParallelTeam::ofThisThread(), frames, 1, [&](std::uint64_t f, int) {
                bool visible = false;
                VM_RETURN_IF_FAILED(partVisibleInFrame(part, std::uint32_t(f), &visible));
                seen[part][f] = visible ? 1 : 0;
                return S_OK;
            }));
        // Parts go one after another and only the frames of a part run in parallel, so a frame's
        // buffers are touched by one task at a time and need no lock. A part that no frame sees is
        // never loaded.
        for (std::uint32_t part = 0; part < parts; ++part) {
            if (std::find(seen[part].begin(), seen[part].end(), 1) == seen[part].end())
                continue;
            VM_RETURN_IF_FAILED(rasterisePart(part, seen[part]));
            if (isCancelled(progress_.get()))
                return E_ABORT;
        }
        return S_OK;
    }

    // Draws one part into the frames flagged in `frames`. After a successful acquire, errors are
    // carried in hr and not returned, so that ReleaseItem runs on every path; the first error
    // takes precedence over the result of the release.
    HRESULT rasterisePart(std::uint32_t part, const std::vector<std::uint8_t>& frames)
    {
        // Must be asked before the acquire, after which the part would count as loaded either way.
        const bool wasLoaded = store_.residency->IsLoaded(part);
        const LoadedPart* data = nullptr;
        VM_RETURN_IF_FAILED(acquireRasterPart(store_, part, &data));
        if (!wasLoaded)
            ++loads_;
        HRESULT hr = S_OK;
        // renderVertexColours gets the colour array without its length, so an array shorter than
        // the vertices has to be refused here.
        if ((options_.vertexColoured || options_.points) && data->vertexColours &&
            data->colourCount < data->vertexCount)
            hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            Holder<IModelObject> object;
            hr = model_->getModel(part, object.put());
            double origin[3] = {0, 0, 0};
            if (SUCCEEDED(hr))
                object->getOrigin(origin);
            // One depth image per thread, allocated once for the part and reused from frame to
            // frame. The lambda returns hr, so a failure from getModel passes through unchanged.
            std::vector<std::vector<float>> scratch;
            hr = answerOutOfMemory([&] {
                scratch.assign(std::size_t(parallelMaxThreads()),
                               std::vector<float>(std::size_t(options_.width) * options_.height));
                return hr;
            });
            // Lets the remaining tasks stop at once after one of them has seen the cancellation.
            std::atomic<bool> cancelled{false};
            if (SUCCEEDED(hr))
                hr = parallelFor(ParallelTeam::ofThisThread(), frames.size(), 1, [&](std::uint64_t f, int thread) {
                    if (cancelled)
                        return E_ABORT;
                    if (frames[f]) {
                        VM_RETURN_IF_FAILED(renderLayers(part, *data, origin, std::uint32_t(f),
                                                         scratch[std::size_t(thread) % scratch.size()].data()));
                    }
                    if (isCancelled(progress_.get())) {
                        cancelled = true;
                        return E_ABORT;
                    }
                    return S_OK;
                });
        }
        const HRESULT released = store_.residency->ReleaseItem(part);
        return FAILED(hr) ? hr : released;
    }

    // The points layer: every vertex one shaded pixel where it is nearer
    // than the depth so far.
    void drawPoints(const RasterView& view, const LoadedPart& data, const Vector4f& light, std::uint32_t* colours,
                    const float* depth)
    {
        // Row vectors, so the view comes first: p * view * projection.
        Matrix4f mvp{};
        multiplyMatrix4f(mvp, view.view, view.projection);
        for (std::uint32_t v = 0; v < data.vertexCount; ++v) {
            const Vector4f& p = data.positions[v];
            float c[4];
            // The position's w is taken as 1, so row 3 is added unscaled.
            for (int k = 0; k < 4; ++k)
                c[k] = p.x * mvp(0, k) + p.y * mvp(1, k) + p.z * mvp(2, k) + mvp(3, k);
            // Drops points at or behind the camera before the divide; the negated form drops NaN
            // as well.
            if (!(c[3] > 0))
                continue;
            // Only x and y are divided by w. The z stays linear, which makes it comparable with
            // the camera-space depth buffer.
            const float x = c[0] / c[3], y = c[1] / c[3], z = c[2] + view.zOffset;
            if (!(x >= 0 && y >= 0 && x < float(view.width) && y < float(view.height)) || !(z >= 0))
                continue;
            // The range check above makes the conversion valid and the truncation a floor: x =
            // 12.7 falls in column 12.
            const std::size_t at = std::size_t(y) * view.width + std::size_t(x);
            if (!(z < depth[at]))
                continue;
            // White when the part has no colours; otherwise the 0 to 255 channels are scaled to 0
            // to 1, so 51 becomes 0.2.
            Vector4f colour{1, 1, 1, 1};
            if (data.vertexColours && v < data.colourCount) {
                const Vector4f& vc = data.vertexColours[v];
                colour = Vector4f{vc.x / 255, vc.y / 255, vc.z / 255, 1};
            }
            colours[at] = shadedValue(light, colour, data.vertexNormals.empty() ? Vector4f{} : data.vertexNormals[v]);
        }
    }

    // Draws one part into the layers of one frame, then into the frame's depth. `scratch` holds
    // width x height floats and must not be shared with another running task.
    HRESULT renderLayers(std::uint32_t part, const LoadedPart& data, const double origin[3], std::uint32_t frame,
                         float* scratch)
    {
        FrameCamera camera;
        VM_RETURN_IF_FAILED(frameCamera(frame, origin, FLT_MAX, camera));
        float* depth = nullptr;
        VM_RETURN_IF_FAILED(frameSet_->GetDepthBuffer(frame, &depth));
        const std::size_t pixels = std::size_t(options_.width) * options_.height;
        MeshRecord mesh;
        mesh.vertices = data.positions;
        mesh.vertexCount = data.vertexCount;
        mesh.triangles = data.triangles;
        mesh.triangleCount = data.triangleCount;
        const Vector4f& pc = partColours_[part];
        const Vector4f colour{pc.x / 255, pc.y / 255, pc.z / 255, pc.w / 255};
        std::uint32_t* layer = nullptr;
        if (shaded_ >= 0) {
            // The passes get a writable copy of the depth. Every layer copies it afresh, so the
            // surface that one layer leaves in the copy cannot hide the same part in the next
            // layer.
            std::memcpy(scratch, depth, pixels * 4);
            VM_RETURN_IF_FAILED(frameSet_->GetLayerBuffer(std::uint32_t(shaded_), frame, &layer));
            // Shading 0 uses vertex normals and any other value uses triangle normals; 2 also
            // draws edges over the flat faces.
            if (options_.shading == 0) {
                VM_RETURN_IF_FAILED(renderSmoothShaded(camera.view, mesh, camera.light, colour,
                                                       data.vertexNormals.data(), layer, scratch));
            } else {
                VM_RETURN_IF_FAILED(renderFlatShaded(camera.view, mesh, data.triangleNormals.data(), 0, camera.light,
                                                     colour, layer, scratch));
            }
            if (options_.shading == 2) {
                // Edges a little nearer than their faces: clip z - 0.001 clip w.
                RasterView edges = camera.view;
                // The nudge multiplies from the right to act on clip coordinates. The shift grows
                // with w: at w = 20 an edge comes 0.02 nearer.
                Matrix4f nudge = Matrix4f::identity();
                nudge(3, 2) = -0.001f;
                multiplyMatrix4f(edges.projection, camera.view.projection, nudge);
                const Vector4f grey{0.5f, 0.5f, 0.5f, 0.5f};
                // Uses the scratch depth as the faces left it, without a new copy, so that edges
                // are tested against the part's own faces.
                VM_RETURN_IF_FAILED(renderShadedEdges(edges, mesh, data.edgeNormals.data(), data.edges.data(),
                                                      static_cast<std::uint32_t>(data.edges.size()), camera.light, grey,
                                                      layer, scratch));
            }
        }
        if (points_ >= 0) {
            std::memcpy(scratch, depth, pixels * 4);
            VM_RETURN_IF_FAILED(frameSet_->GetLayerBuffer(std::uint32_t(points_), frame, &layer));
            drawPoints(camera.view, data, camera.light, layer, scratch);
        }
        // A part without a texture map draws nothing here but still enters the frame's depth
        // below, so it can hide parts drawn later. The same holds for a part without vertex
        // colours.
        if (textured_ >= 0 && data.textures) {
            std::memcpy(scratch, depth, pixels * 4);
            VM_RETURN_IF_FAILED(frameSet_->GetLayerBuffer(std::uint32_t(textured_), frame, &layer));
            PartTextureMapSource map(data.textures.get());
            VM_RETURN_IF_FAILED(renderTextured(camera.view, 0, 0, nullptr, mesh, pages_.get(), &map, layer, scratch));
        }
        if (vertexColoured_ >= 0 && data.vertexColours) {
            std::memcpy(scratch, depth, pixels * 4);
            VM_RETURN_IF_FAILED(frameSet_->GetLayerBuffer(std::uint32_t(vertexColoured_), frame, &layer));
            VM_RETURN_IF_FAILED(
                renderVertexColours(camera.view, 0, 0, nullptr, mesh, data.vertexColours, layer, scratch));
        }
        // Has to stay last: with the part already in the depth, its own points would fail the
        // strict nearer test in drawPoints.
        return renderDepth(camera.view, mesh, depth);
    }

    Holder<IReconstruction> model_;
    Holder<IClip> path_;
    Holder<IProgressReportCallback> progress_;
    Holder<IFrameTargetSet> frameSet_;
    Holder<IPartElementSet> pages_;
    AnimationOptions options_{};
    RasterPartStore store_;
    std::vector<Vector4f> partColours_;
    // Rows are the region's axes in world space; identity until init reads them from the model.
    double axes_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::int32_t shaded_ = -1, vertexColoured_ = -1, textured_ = -1, points_ = -1;
    std::uint32_t layers_ = 0;
    std::uint32_t frameCount_ = 0;
    std::uint32_t loads_ = 0;
    // Frame n of the batch stands for the time batchStart_ + n * interval_; init derives the other
    // three from the frame rate.
    float batchStart_ = 0, batchLength_ = 0, interval_ = 1, tolerance_ = 0.1f;
};

// Shows one layer of a shared renderer as a clip. It holds a reference to the renderer, and
// several clips can read different layers of the same batch.
class LayerClip final : public ClipObject<LayerClip, 2> {
public:
    HRESULT init(std::uint32_t slot, float duration, std::uint32_t layer, IAnimationRenderer* renderer)
    {
        if (!renderer)
            return E_INVALIDARG;
        slot_ = slot;
        duration_ = duration;
        layer_ = layer;
        renderer_.retain(renderer);
        return S_OK;
    }
    HRESULT Render(float t, const void*, FrameContext* context) override
    {
        std::uint32_t* pixels = nullptr;
        // Fails with E_UNEXPECTED when t lies outside the current batch, since the clip never
        // starts a render itself.
        VM_RETURN_IF_FAILED(renderer_->GetLayerAt(layer_, t, &pixels));
        if (!context || !context->images || slot_ >= context->imageCount || !context->images[slot_])
            return E_UNEXPECTED;
        Holder<IRasterImage> image(context->images[slot_]);
        return resizeRgba8Pixels(WICBitmapInterpolationModeLinear, renderer_->GetWidth(), renderer_->GetHeight(),
                                 pixels, 0, false, image->getWidth(), image->getHeight(), image->getPixels());
    }

private:
    std::uint32_t layer_ = 0;
    Holder<IAnimationRenderer> renderer_;
};

} // namespace

Matrix4f cameraProjection(const ViewCameraRecord& camera, std::uint32_t width, std::uint32_t height)
{
    Matrix4f p{};
    for (int r = 0; r < 4; ++r) {
        const Vector4f& row = camera.parameters[r];
        p(r, 0) = row.x;
        p(r, 1) = row.y;
        p(r, 2) = row.z;
        p(r, 3) = row.w;
    }
    // Replaces the two lanes copied above. For a width of 1920 and an offset of 12 the lane
    // becomes 972. Row 2 is multiplied by camera z, so where w equals z the divide turns this into
    // a fixed shift of 972 pixels.
    p(2, 0) = 0.5f * float(width) + camera.parameters[2].x;
    p(2, 1) = 0.5f * float(height) + camera.parameters[2].y;
    return p;
}

HRESULT createAnimationRenderer(IAnimationRenderer** out, IReconstruction* model, const AnimationOptions& options,
                                IClip* cameraPath, IProgressReportCallback* progress)
{
    return createObject<IAnimationRenderer, AnimationRenderer>(out, model, options, cameraPath, progress);
}

HRESULT createLayerClip(IClip** out, std::uint32_t slot, float duration, std::uint32_t layer,
                        IAnimationRenderer* renderer)
{
    return createObject<IClip, LayerClip>(out, slot, duration, layer, renderer);
}

} // namespace vm
