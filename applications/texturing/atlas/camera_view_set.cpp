/*
 * Prepares the cameras of a texturing run and measures how boxes appear in them.
 * prepareCameraViews must run first: it fills one raster state and one window record per camera,
 * both under the camera's index, and creates the projector they share. computeCameraFootprint then
 * projects a box through the raster state and uses the window record to find the matching
 * rectangle in the photograph. The collecting and growing functions are loops over it, while the
 * box widening needs only the scales stored in finished footprints.
 */
#include "applications/texturing/atlas/camera_view_set.h"

#include "applications/core/base/memory.h"

#include <cmath>
#include <limits>
#include <new>

namespace vm {

// At 4 bytes per pixel the byte limit allows 25,000,000,000 summed footprint pixels. A margin of
// 64 on both sides leaves 32640 of the 32768 pixel side for the box itself. The triangle limit is
// the largest 32-bit value, so no 32-bit count can exceed it.
TextureBlockParams importTextureBlockParams()
{
    TextureBlockParams p{};
    p.maxFootprintBytes = 100000000000ull;
    p.maxFootprintSide = 32768;
    p.targetBlockBytes = 500000000ull;
    p.maxBlockTriangles = 0xFFFFFFFFu;
    p.bytesPerPixel = 4;
    p.reserved64 = 1000000000ull;
    p.pixelMargin = 64;
    p.shareMeshAccess = 0;
    p.maxBlockTexelArea = 100000000.0;
    p.maxBlocks = 1u << 20;
    return p;
}

HRESULT RasterStateArray::resize(std::uint64_t count)
{
    // Dividing the limit avoids the overflow that multiplying count could cause. The test comes
    // before free, so a refused count leaves the old states in place.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / sizeof(CameraRasterState))
        return E_INVALIDARG;
    free();
    if (count == 0)
        return S_OK;
    void* block = allocateBlock(count * sizeof(CameraRasterState));
    if (!block)
        return E_OUTOFMEMORY;
    states_ = static_cast<CameraRasterState*>(block);
    for (std::uint64_t i = 0; i < count; ++i)
        new (&states_[i]) CameraRasterState();
    // Set only after each state is constructed, since free destroys exactly count_ of them.
    count_ = count;
    return S_OK;
}

void RasterStateArray::free()
{
    for (std::uint64_t i = count_; i-- > 0;)
        states_[i].~CameraRasterState();
    freeBlock(states_);
    states_ = nullptr;
    count_ = 0;
}

// Both matrices are stored transposed because points are row vectors. With focal length 40, centre
// x 32 and near depth 0.01, the camera point (1, 0, 2) gets clip x = 40 * 1 + 32 * 2 = 104 and w =
// 2, which is pixel 52. For a last matrix row of 0, 0, 1 its depth is (2 - 0.01) / 2, so depth
// runs from 0 at the near plane towards 1 far away.
void buildCameraMatrices(const CameraDescription& camera, float nearDepth, Matrix4f& view, Matrix4f& projection)
{
    view = Matrix4f{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            view(i, j) = static_cast<float>(camera.rotation(j, i));
    view(3, 0) = static_cast<float>(camera.translation.x);
    view(3, 1) = static_cast<float>(camera.translation.y);
    view(3, 2) = static_cast<float>(camera.translation.z);
    view(3, 3) = 1.0f;
    projection = Matrix4f{};
    const Matrix3& k = camera.undistortedMatrix;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            projection(i, j) = static_cast<float>(k(j, i));
    projection(3, 2) = -nearDepth;
    projection(2, 3) = 1.0f;
}

namespace {

HRESULT prepareCamera(CameraViewSet& set, std::uint32_t index)
{
    IImageDepthRanges* cameras = set.cameras.get();
    float nearDepth = 0, farDepth = 0;
    VM_RETURN_IF_FAILED(cameras->getDepthRange(index, &nearDepth, &farDepth));
    CameraUsage usage{};
    VM_RETURN_IF_FAILED(cameras->GetCameraUsage(static_cast<std::int32_t>(index), &usage));
    CameraDescription d{};
    VM_RETURN_IF_FAILED(cameras->GetCameraDescription(static_cast<std::int32_t>(index), nullptr, 1, &d));
    CameraWindowRecord& w = set.windows[index];
    w.width = d.width;
    w.height = d.height;
    for (int i = 0; i < 9; ++i)
        w.matrix[i] = d.undistortedMatrix.m[i];
    w.intrinsics = d.intrinsics;
    Matrix4f view, projection;
    buildCameraMatrices(d, nearDepth, view, projection);
    RasterView raster;
    initRasterView(raster, farDepth, view, projection, d.width, d.height, 0, nullptr);
    const double k00 = d.undistortedMatrix(0, 0);
    // The width one pixel covers at depth 1: a focal length of 40 pixels gives 0.025. A zero focal
    // entry gives 0 instead of a division by zero.
    const float pixelScale = k00 != 0.0 ? static_cast<float>(1.0 / k00) : 0.0f;
    const HRESULT hr = fillCameraRasterState(set.states[index], raster, pixelScale, usage.texturing);
    // This one failure is turned into success with the enabled flag cleared, so a single odd
    // camera does not stop the run and computeCameraFootprint skips it. Other failures go back to
    // the caller.
    if (hr == E_VIEW_CORNER_UNREACHABLE) {
        // A camera whose view cannot be bounded sees nothing.
        set.states[index].cameraRecord[1] = 0;
        return S_OK;
    }
    return hr;
}

float rectArea(const ScreenRect& r) { return (r.max.x - r.min.x) * (r.max.y - r.min.y); }

} // namespace

HRESULT prepareCameraViews(CameraViewSet& set, const TextureBlockParams& params, IImageDepthRanges* cameras)
{
    if (!cameras)
        return E_INVALIDARG;
    set.params = params;
    // prepareCamera reads the camera set from here, so it has to be stored before the loop, as do
    // the resized arrays it writes into.
    set.cameras.retain(cameras);
    set.projector.reset();
    VM_RETURN_IF_FAILED(createLensWindowProjector(cameras->GetPixelModelCode(), set.projector.put()));
    const std::uint32_t n = cameras->GetCount();
    VM_RETURN_IF_FAILED(set.states.resize(n));
    VM_RETURN_IF_FAILED(set.windows.reallocate(n));
    for (std::uint32_t i = 0; i < n; ++i)
        VM_RETURN_IF_FAILED(prepareCamera(set, i));
    return S_OK;
}

bool computeCameraFootprint(const CameraViewSet& set, std::uint32_t camera, const Box& box,
                            ImageWindowRecord* footprint)
{
    if (camera >= set.states.size())
        return false;
    const CameraRasterState& state = set.states[camera];
    if (!state.cameraRecord[1])
        return false;
    std::uint8_t visible = 0;
    float scale = 0;
    ScreenRect rect;
    projectBoxToCamera(state, box, &visible, &scale, &rect);
    // A rectangle of 10 by 10 pixels passes, one of 9 by 11 does not.
    if (!visible || rectArea(rect) < 100.0f)
        return false;
    const CameraWindowRecord& w = set.windows[camera];
    ImageWindowRecord r{};
    r.camera = camera;
    r.footprint = scale;
    const float rectMin[4] = {rect.min.x, rect.min.y, rect.min.z, rect.min.w};
    const float rectMax[4] = {rect.max.x, rect.max.y, rect.max.z, rect.max.w};
    set.projector->computeSourceWindow(w.width, w.height, w.matrix, w.intrinsics, rectMin, rectMax, r.windowMin,
                                       r.windowMax);
    for (int k = 0; k < 4; ++k) {
        r.rectangleMin[k] = rectMin[k];
        r.rectangleMax[k] = rectMax[k];
    }
    *footprint = r;
    // The record is built locally and copied out last, so on false the caller's record is
    // untouched.
    return true;
}

// Cameras without a footprint are skipped, so the output can be shorter than the list; the camera
// field of a record tells which camera it belongs to, not its position. Records already in the
// output stay, also when a push fails.
HRESULT collectCameraFootprints(const CameraViewSet& set, std::uint64_t count, const std::uint32_t* cameras,
                                const Box& box, GrowableArray<ImageWindowRecord>& out)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        ImageWindowRecord r;
        if (computeCameraFootprint(set, cameras[i], box, &r))
            VM_RETURN_IF_FAILED(out.push(r));
    }
    return S_OK;
}

void growCameraFootprints(const CameraViewSet& set, std::uint32_t margin, std::uint64_t count,
                          ImageWindowRecord* footprints, const Box& box)
{
    const float a = static_cast<float>(margin);
    for (std::uint64_t i = 0; i < count; ++i) {
        ImageWindowRecord& f = footprints[i];
        ImageWindowRecord now;
        // A camera that does not see this box keeps its old footprint, without the margin.
        if (!computeCameraFootprint(set, f.camera, box, &now))
            continue;
        for (int k = 0; k < 2; ++k) {
            // With a margin of 16, an old minimum of 100 and a new one of 90 give 84; a new one of
            // 70 gives 70. Results may lie outside the image, for example 5 becomes at most -11.
            f.windowMin[k] = std::fmin(f.windowMin[k] - a, now.windowMin[k]);
            f.windowMax[k] = std::fmax(f.windowMax[k] + a, now.windowMax[k]);
            f.rectangleMin[k] = std::fmin(f.rectangleMin[k] - a, now.rectangleMin[k]);
            f.rectangleMax[k] = std::fmax(f.rectangleMax[k] + a, now.rectangleMax[k]);
        }
    }
}

Box expandBoxByPixelMargin(std::uint32_t margin, const Box& box, std::uint64_t count,
                           const ImageWindowRecord* footprints)
{
    // Also keeps the division by the count below from dividing by zero.
    if (count == 0)
        return box;
    const Vector4f d{box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z, 0.0f};
    const Vector4f n = normalize3f(d);
    const float a = static_cast<float>(margin);
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    const float nn[3] = {n.x, n.y, n.z};
    const float bmin[3] = {box.min.x, box.min.y, box.min.z};
    const float bmax[3] = {box.max.x, box.max.y, box.max.z};
    for (std::uint64_t i = 0; i < count; ++i) {
        // Margin pixels times the footprint's scale gives a world length. For a box from (0, 0, 0)
        // to (3, 4, 0) the direction is (0.6, 0.8, 0); a margin of 10 with scales 0.1 and 0.3
        // gives lengths 1 and 3, mean 2, so the result runs from (-1.2, -1.6, 0) to (4.2, 5.6, 0).
        // A flat axis is not widened.
        const float r = a * footprints[i].footprint;
        for (int k = 0; k < 3; ++k) {
            lo[k] += bmin[k] - nn[k] * r;
            hi[k] += bmax[k] + nn[k] * r;
        }
    }
    const float c = static_cast<float>(count);
    return {{lo[0] / c, lo[1] / c, lo[2] / c, 1.0f}, {hi[0] / c, hi[1] / c, hi[2] / c, 1.0f}};
}

} // namespace vm
