/*
 * Turns cameras into view records and drives the render of one still image or of a flight between
 * cameras, from request to written output. A view begins with a projection to normalised
 * coordinates, is moved into the model's own coordinates for a flight, and is turned into pixels
 * by rendererCameraOf just before the frame renderer reads it. Both paths gather a RenderKeyViews
 * and give renderModelFrames a callback that writes the frames. The finished callback runs last
 * and only after success.
 */
#include "applications/app/jobs/render/model_render.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/image_sequence_writer.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/video_writer.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vm {

namespace {

constexpr std::uint32_t kPresets[6][2] = {{800, 600},   {1280, 720},  {1920, 1080},
                                          {3840, 2160}, {7680, 4320}, {15360, 8640}};
// As the third projection row this gives depth (z - 0.01) / z: 0 at z = 0.01, 0.99 at z = 1,
// nearing 1 with distance.
constexpr float kNearPlane = 0.01f;

double distanceSquared(const Vector3& a, const Vector3& b)
{
    const double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// Solves R C + t = 0 for C. The rotation is stored by rows, so its transpose steps 0, 3, 6 down a
// column; with R the identity and t = (0, 0, 5) the centre is (0, 0, -5).
Vector3 cameraCentre(const CameraRecord& camera)
{
    // -R^T t
    const double* r = camera.rotation.m;
    const Vector3& t = camera.translation;
    return {-(r[0] * t.x + r[3] * t.y + r[6] * t.z), -(r[1] * t.x + r[4] * t.y + r[7] * t.z),
            -(r[2] * t.x + r[5] * t.y + r[8] * t.z)};
}

// The camera's photograph and its image size: the input must be found and
// answer its size.
HRESULT cameraPicture(ICameraImageSource* source, std::uint32_t cameraIndex, std::u16string& path)
{
    if (!source)
        return E_INVALIDARG;
    Holder<ICameraInputMap> map;
    VM_RETURN_IF_FAILED(source->QueryInterface(ICameraInputMap::IID_, reinterpret_cast<void**>(map.put())));
    Holder<ISfmPipeline> inputs;
    VM_RETURN_IF_FAILED(map->GetInputList(inputs.put()));
    std::uint32_t inputIndex = 0;
    VM_RETURN_IF_FAILED(map->GetInputIndex(static_cast<std::int32_t>(cameraIndex), &inputIndex));
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(inputs->getInput(inputIndex, input.put()));
    if (!input)
        return E_FAIL;
    std::uint32_t width = 0, height = 0;
    // The size is dropped; only success counts. An input that cannot answer it ends a fly-through,
    // while a snapshot goes on without the photograph.
    VM_RETURN_IF_FAILED(input->getSize(&width, &height));
    const char16_t* name = input->getPath();
    return answerOutOfMemory([&] {
        // A missing path becomes an empty string and still succeeds; the render loop skips empty
        // picture paths.
        path = name ? name : u"";
        return S_OK;
    });
}

} // namespace

HRESULT videoResolutionPreset(std::int32_t index, std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    if (index < 0 || index > 5)
        return E_INVALIDARG;
    *width = kPresets[index][0];
    *height = kPresets[index][1];
    return S_OK;
}

void setRenderResolution(std::int32_t preset, RenderRequest& request)
{
    if (FAILED(videoResolutionPreset(preset, &request.width, &request.height))) {
        request.width = 1280;
        request.height = 720;
    }
}

// The limit removes whole intervals. Five key views with 30 frames between them span 120 frames; a
// limit of 100 leaves 100 / 30 = 3 intervals, so 4 key views and 90 frames.
FlythroughCounts flythroughCounts(std::uint32_t keyViews, std::uint32_t framesBetween, std::uint32_t maxFrames)
{
    FlythroughCounts counts;
    // One view, or no frames between views, gives no path but a single still; no views give no
    // frames. The test also keeps keyViews - 1 from wrapping and the division below from a zero
    // divisor.
    if (keyViews < 2 || framesBetween == 0) {
        counts.keyViews = std::min<std::uint32_t>(keyViews, 1);
        counts.frames = counts.keyViews;
        return counts;
    }
    // The product of two 32-bit counts can overflow, so it is held in 64 bits until the limit has
    // cut it.
    const std::uint64_t all = std::uint64_t(keyViews - 1) * framesBetween;
    counts.keyViews = static_cast<std::uint32_t>(std::min<std::uint64_t>(all, maxFrames) / framesBetween + 1);
    counts.frames = counts.keyViews < 2 ? counts.keyViews : (counts.keyViews - 1) * framesBetween;
    return counts;
}

// Greedy, with a cost that grows with the square of the selection. For centres at x = 0, 5, 1 and
// -1, all selected in that order, cameras 2 and 3 tie from camera 0 and 2 wins; 3 and then 1
// follow, giving 0, 2, 3, 1.
std::vector<std::uint32_t> nearestCameraChain(const std::vector<std::uint32_t>& selected,
                                              const std::vector<Vector3>& centres)
{
    std::vector<std::uint32_t> left;
    for (std::uint32_t c : selected)
        if (c < centres.size() && std::find(left.begin(), left.end(), c) == left.end())
            left.push_back(c);
    std::vector<std::uint32_t> chain;
    if (left.empty())
        return chain;
    chain.push_back(left.front());
    left.erase(left.begin());
    while (!left.empty()) {
        const Vector3& from = centres[chain.back()];
        // Begins at a real entry so that distances that are not numbers, which fail both
        // comparisons, still take one camera per round and the loop ends.
        auto best = left.begin();
        double bestDistance = std::numeric_limits<double>::infinity();
        for (auto it = left.begin(); it != left.end(); ++it) {
            const double d = distanceSquared(from, centres[*it]);
            if (d < bestDistance || (d == bestDistance && *it < *best)) {
                best = it;
                bestDistance = d;
            }
        }
        chain.push_back(*best);
        left.erase(best);
    }
    return chain;
}

void keyViewOfCamera(const CameraRecord& camera, std::uint32_t width, std::uint32_t height, ViewCameraRecord* out)
{
    *out = ViewCameraRecord{};
    std::copy(camera.rotation.m, camera.rotation.m + 9, out->rotation);
    out->translation[0] = camera.translation.x;
    out->translation[1] = camera.translation.y;
    out->translation[2] = camera.translation.z;
    const float f = static_cast<float>(camera.intrinsics.focal);
    const float u = static_cast<float>(camera.intrinsics.cx);
    const float v = static_cast<float>(camera.intrinsics.cy);
    const float aspect = height ? float(width) / float(height) : 1.0f;
    // x / w comes to 2 (f x / z + u). For 1920 x 1080 with u = v = 0, normalised photo coordinate
    // 0.5 lands on the right edge at 1, and 0.28125 downwards on the bottom edge: -2 x 1.778 x
    // 0.28125 = -1.
    out->parameters[0] = Vector4f{2 * f, 0, 2 * u, 0};
    out->parameters[1] = Vector4f{0, -2 * f * aspect, -2 * v * aspect, 0};
    out->parameters[2] = Vector4f{0, 0, 1, -kNearPlane};
    out->parameters[3] = Vector4f{0, 0, 1, 0};
}

Matrix4f modelPlacementOf(IModelDocument* model)
{
    Matrix4f placement = Matrix4f::identity();
    if (!model)
        return placement;
    Holder<IComponent> component;
    Holder<IReconstruction> reconstruction;
    if (FAILED(model->getComponentObject(component.put())) || !component || !component->getSimilarity() ||
        FAILED(model->getReconstruction(reconstruction.put())) || !reconstruction)
        return placement;
    SimilarityTransform own{};
    reconstructionSimilarity(reconstruction.get(), own);
    relativeSimilarityToMatrix4f(own, *component->getSimilarity(), placement);
    return placement;
}

void placeViewOnModel(const Matrix4f& placement, ViewCameraRecord* view)
{
    // p N = p N3 + n; R (p N) + T = (R N3^T) p + (R n + T).
    double r[9];
    // Each sum needs a whole row of the old rotation while that row is being overwritten element
    // by element, so the factors come from a copy.
    std::copy(view->rotation, view->rotation + 9, r);
    for (int i = 0; i < 3; ++i) {
        double moved = view->translation[i];
        for (int k = 0; k < 3; ++k)
            moved += r[3 * i + k] * double(placement(3, k));
        view->translation[i] = moved;
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += r[3 * i + k] * double(placement(j, k));
            view->rotation[3 * i + j] = sum;
        }
    }
}

void snapshotViewRecord(const Matrix4f& node, const Matrix4f& pose, const Matrix4f& projection, ViewCameraRecord& out)
{
    Matrix4f cameraFromPose{};
    invertMatrix4f(cameraFromPose, nullptr, pose);
    Matrix4f cameraFromModel{};
    // Row vectors compose left to right: the node takes a model point to the world, then the
    // inverse pose takes it to the camera.
    multiplyMatrix4f(cameraFromModel, node, cameraFromPose);
    out = ViewCameraRecord{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out.rotation[3 * r + c] = double(cameraFromModel(c, r));
        out.translation[r] = double(cameraFromModel(3, r));
    }
    for (int r = 0; r < 4; ++r)
        out.parameters[r] = Vector4f{projection(0, r), projection(1, r), projection(2, r), projection(3, r)};
}

HRESULT snapshotViewOfCamera(IViewCamera* camera, const Matrix4f& node, std::uint32_t width, std::uint32_t height,
                             ViewCameraRecord* out)
{
    if (!out)
        return E_POINTER;
    if (!camera || width == 0 || height == 0)
        return E_INVALIDARG;
    Matrix4f pose{};
    Matrix4f projection{};
    VM_RETURN_IF_FAILED(camera->getCameraMatrix(pose.m));
    VM_RETURN_IF_FAILED(camera->getProjectionMatrix(projection.m, width, height));
    snapshotViewRecord(node, pose, projection, *out);
    return S_OK;
}

// The size must be that of the buffer drawn into, not of the final frame: the four-view composite
// draws its layers at half width and height.
ViewCameraRecord rendererCameraOf(const ViewCameraRecord& view, std::uint32_t width, std::uint32_t height)
{
    ViewCameraRecord in = view;
    // A camera looking along -z with y up: turned half round its x axis.
    if (in.parameters[3].z < 0) {
        // Two axes change sign together, which is a half turn and not a mirroring. The y and z
        // factors of the projection change sign as well, so the clip coordinates stay the same
        // while w = -z becomes w = z.
        for (int row = 1; row < 3; ++row) {
            for (int j = 0; j < 3; ++j)
                in.rotation[3 * row + j] = -in.rotation[3 * row + j];
            in.translation[row] = -in.translation[row];
        }
        for (Vector4f& p : in.parameters) {
            p.y = -p.y;
            p.z = -p.z;
        }
    }
    const float* p0 = &in.parameters[0].x;
    const float* p1 = &in.parameters[1].x;
    const float* p2 = &in.parameters[2].x;
    const float* p3 = &in.parameters[3].x;
    const float hw = 0.5f * float(width), hh = 0.5f * float(height);
    // pixel x w = W/2 (x + w), pixel y w = H/2 (w - y): column j of the
    // renderer's row-vector matrix holds input j's factors.
    float m[4][4];
    // For a key view with f = 1, u = 0.01 and v = 0 at 1280 x 720, m[0][0] and m[1][1] both come
    // to 1280, so pixels are square. m[2][0] is 640 x (0.02 + 1) = 652.8, and taking hw off below
    // leaves the offset 12.8; without that the centre would count twice.
    for (int j = 0; j < 4; ++j) {
        m[j][0] = hw * (p0[j] + p3[j]);
        m[j][1] = hh * (p3[j] - p1[j]);
        m[j][2] = p2[j];
        m[j][3] = p3[j];
    }
    ViewCameraRecord out = in;
    for (int r = 0; r < 4; ++r)
        out.parameters[r] = Vector4f{m[r][0], m[r][1], m[r][2], m[r][3]};
    // The renderer adds the image centre to row 2's first two lanes.
    out.parameters[2].x -= hw;
    out.parameters[2].y -= hh;
    return out;
}

HRESULT writeSnapshotImage(const RenderRequest& request, const std::uint32_t* pixels)
{
    const bool jpeg = request.outputType == kRenderOutputJpeg;
    if (!jpeg && request.outputType != kRenderOutputPng)
        return E_UNEXPECTED;
    std::u16string path;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        path = request.folder + request.name + (jpeg ? u".jpg" : u".png");
        return S_OK;
    }));
    // The encoder takes quality as a fraction, so 90 percent becomes 0.9. The option is filled in
    // for both types but handed over only for JPEG; PNG gets a count of 0 and null pointers.
    PROPBAG2 option{};
    option.pstrName = const_cast<char16_t*>(u"ImageQuality");
    VARIANT value{};
    value.vt = VT_R4;
    value.fltVal = float(request.jpegQuality) / 100.0f;
    ImagingHelper helper;
    return helper.writeBgraImageFile(path.c_str(), jpeg ? GUID_ContainerFormatJpeg : GUID_ContainerFormatPng, nullptr,
                                     jpeg ? 1 : 0, jpeg ? &option : nullptr, jpeg ? &value : nullptr, request.width,
                                     request.height, request.width * 4, pixels);
}

HRESULT createFrameWriter(const RenderRequest& request, IFrameSink** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    const std::uint32_t type = request.outputType;
    if (type > kRenderOutputJpeg)
        return E_INVALIDARG;
    std::u16string base;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        base = request.folder + request.name;
        return S_OK;
    }));
    if (type == kRenderOutputWmv || type == kRenderOutputMp4) {
        std::u16string path;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            path = base + (type == kRenderOutputWmv ? u".wmv" : u".mp4");
            return S_OK;
        }));
        return createVideoWriter(out, path, request.bitRate, request.framesPerSecond, request.width, request.height,
                                 type == kRenderOutputWmv ? VideoSubtype::Wmv3 : VideoSubtype::H264,
                                 request.videoMessage);
    }
    const bool png = type == kRenderOutputPng;
    return createImageSequenceWriter(out, base, png ? u".png" : u".jpg",
                                     png ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg, request.jpegQuality);
}

HRESULT renderSnapshot(const RenderRequest& request, const ViewCameraRecord& view, IModelDocument* model,
                       IProgressReportCallback* progress)
{
    if (request.outputType != kRenderOutputPng && request.outputType != kRenderOutputJpeg)
        return E_UNEXPECTED;
    if (!model || request.width == 0 || request.height == 0)
        return E_INVALIDARG;
    Holder<IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(model->getReconstruction(reconstruction.put()));
    // At one frame a second the clip lasts 1 second and its single frame falls at t = 0. It also
    // keeps the frame rate above zero, which the pipeline demands. The size is unchanged, so the
    // image can be written from the caller's request.
    RenderRequest one = request;
    one.framesPerSecond = 1;
    one.framesBetweenViews = 1;
    one.maxFrames = 1;
    RenderKeyViews keys;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        keys.views.push_back(view);
        return S_OK;
    }));
    if (request.renderType == kRenderCompositeFourViews || request.renderType == kRenderCompositeWithCameraImage) {
        std::u16string picture;
        const std::int32_t camera = request.snapshotCamera;
        // The photograph is optional here: after a negative index or a failed lookup pictures
        // stays empty, and the picture buffer keeps its background fill.
        if (camera >= 0 && SUCCEEDED(cameraPicture(request.cameraSource.get(), std::uint32_t(camera), picture)))
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                keys.pictures.push_back(picture);
                return S_OK;
            }));
    }
    if (progress)
        progress->BeginStage(kRenderProgressStage, 1.0f);
    HRESULT hr = renderModelFrames(one, reconstruction.get(), keys, 1, progress,
                                   [&](const std::uint32_t* pixels) { return writeSnapshotImage(request, pixels); });
    if (isCancelled(progress))
        hr = E_ABORT;
    if (progress)
        progress->EndStage(hr, nullptr);
    if (FAILED(hr))
        return hr;
    if (request.finished)
        request.finished();
    return S_OK;
}

HRESULT renderFlythrough(const std::vector<std::uint32_t>& keyViews, IModelDocument* model,
                         IProgressReportCallback* progress, const RenderRequest& request)
{
    if (keyViews.empty())
        return S_OK;
    if (!model)
        return E_INVALIDARG;
    Holder<IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(model->getReconstruction(reconstruction.put()));
    // The writer is wrapped in a function so that no output is created before the cameras and
    // their photographs have been found.
    return renderFlythroughTo(keyViews, reconstruction.get(), modelPlacementOf(model), progress, request,
                              [&](IFrameSink** out) { return createFrameWriter(request, out); });
}

HRESULT renderFlythroughTo(const std::vector<std::uint32_t>& keyViews, IReconstruction* model,
                           const Matrix4f& placement, IProgressReportCallback* progress, const RenderRequest& request,
                           const std::function<HRESULT(IFrameSink**)>& makeWriter)
{
    if (keyViews.empty())
        return S_OK;
    if (!model || !makeWriter || !request.component || request.width == 0 || request.height == 0 ||
        request.framesPerSecond == 0)
        return E_INVALIDARG;
    IComponent* component = request.component.get();
    const std::uint32_t cameraCount = request.cameraSource ? request.cameraSource->GetCount()
                                                           : component->getCameraCount();
    std::vector<std::uint32_t> chain;
    FlythroughCounts counts;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        std::vector<std::uint32_t> known;
        for (std::uint32_t c : keyViews)
            if (c < cameraCount && std::find(known.begin(), known.end(), c) == known.end())
                known.push_back(c);
        counts = flythroughCounts(static_cast<std::uint32_t>(known.size()), request.framesBetweenViews,
                                  request.maxFrames);
        // The cut follows the order of selection, before the chain reorders the cameras, and can
        // only shrink the list: the counts never keep more key views than they were given.
        known.resize(counts.keyViews);
        // Indexed by camera number, so it spans all cameras and not just the chosen ones. One
        // whose record cannot be read counts as lying at the origin here; the loop below reads it
        // again and returns a failure.
        std::vector<Vector3> centres(cameraCount, Vector3{});
        for (std::uint32_t c : known) {
            CameraRecord record{};
            if (SUCCEEDED(component->getCamera(c, &record)))
                centres[c] = cameraCentre(record);
        }
        chain = nearestCameraChain(known, centres);
        return S_OK;
    }));
    if (chain.empty())
        return S_OK;
    RenderKeyViews keys;
    // The chain is as long as counts.keyViews, because known holds no repeated or unknown index
    // for nearestCameraChain to drop, so counts.frames still fits it.
    for (std::uint32_t c : chain) {
        CameraRecord record{};
        VM_RETURN_IF_FAILED(component->getCamera(c, &record));
        std::u16string picture;
        VM_RETURN_IF_FAILED(cameraPicture(request.cameraSource.get(), c, picture));
        ViewCameraRecord view;
        keyViewOfCamera(record, request.width, request.height, &view);
        placeViewOnModel(placement, &view);
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // View and picture are added in pairs, even when the path is empty, because the render
            // loop times a photograph by its index.
            keys.views.push_back(view);
            keys.pictures.push_back(std::move(picture));
            return S_OK;
        }));
    }
    Holder<IFrameSink> writer;
    VM_RETURN_IF_FAILED(makeWriter(writer.put()));
    if (!writer)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(writer->isOpen());
    if (progress)
        progress->BeginStage(kRenderProgressStage, 1.0f);
    const std::uint64_t size = packFrameSize(request.width, request.height);
    HRESULT hr = renderModelFrames(request, model, keys, counts.frames, progress,
                                   [&](const std::uint32_t* pixels) { return writer->writeFrame(pixels, size); });
    if (isCancelled(progress))
        hr = E_ABORT;
    // The stage reports the rendering alone; a failure of finish comes later and reaches the
    // caller only as the return value.
    if (progress)
        progress->EndStage(hr, nullptr);
    // A cancelled or failed run leaves what was written unfinished.
    if (SUCCEEDED(hr))
        hr = writer->finish();
    if (FAILED(hr))
        return hr;
    if (request.finished)
        request.finished();
    return S_OK;
}

} // namespace vm
