/*
 * Computes one view's depth map on a chosen device and packs it into a raster grid and a coarser
 * block grid. computeDepthSimMap drives the rest in a fixed order: depth range, prior, device run,
 * result. One sample buffer runs through the last three: readPriorDepthMap fills it,
 * runGpuDepthSimMap overwrites it with the estimate, and buildDepthMapResult copies its inner part
 * out. That buffer is laid out by the enlarged depth camera's window, the result grid by the
 * item's own window. Most steps pass an HRESULT along and run only while it is a success, so
 * stages are closed and device data released after failures too.
 */
#include "applications/mvs/depthmaps/depth_sim_map.h"

#include "applications/core/math/matrix.h"
#include "applications/mvs/depthmaps/block_depth_bounds.h"
#include "applications/mvs/depthmaps/depth_map_diagnostics.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "applications/mvs/depthmaps/device_leak_check.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "applications/mvs/depthmaps/propagation_schedule.h"
#include "applications/mvs/depthmaps/tiled_depth_estimator.h"
#include "applications/mvs/gpu/cuda_error_check.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/wide_format.h"

#include <cstring>

namespace vm {

namespace {

// Start value of the minimum search and, negated, of the maximum search, so the first qualifying
// depth replaces both.
constexpr float kFloatMax = 3.4028235e38f;
// Where a result grid holds no estimate.
constexpr DepthSample kEmptyResultSample = {-1.0f, 255, 0, 0, 0};

// A success becomes E_ABORT once the user has cancelled.
HRESULT afterStage(HRESULT hr, IProgressReportCallback* progress)
{
    // The whole && chain is the condition of the ?:, so a failure passes through unchanged and
    // E_ABORT replaces successes only. Without a sink there is no way to cancel.
    return SUCCEEDED(hr) && progress && progress->IsCancelled() ? E_ABORT : hr;
}

void beginStage(IProgressReportCallback* progress, std::uint32_t code, float weight)
{
    if (progress)
        progress->BeginStage(code, weight);
}

// Looks for a cancel before closing the stage, so the sink and the caller get the same code. It
// has to be called after a failure as well, or the stage begun would stay open.
HRESULT endStage(IProgressReportCallback* progress, HRESULT hr)
{
    hr = afterStage(hr, progress);
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

// Feeds 24 bytes of window and then 8 bytes of image index. Changing the order, the widths or the
// set of fields changes what is hashed, and with it the identity stored with the result grids.
void hashWindow(DepthKeyDigest& digest, const MvsCamera& camera)
{
    const ViewWindow& w = camera.window;
    const std::int32_t record[6] = {w.imageWidth, w.imageHeight, w.x0, w.y0, w.x1, w.y1};
    digest.feed(record, sizeof record);
    const std::uint64_t index = camera.imageIndex;
    digest.feed(&index, sizeof index);
}

// One log line per view: the seconds of each phase of its estimation.
void logPhaseTimes(IProgressReportCallback* progress, std::uint64_t image, std::uint32_t width, std::uint32_t height,
                   const DepthPhaseTimes& images, const DepthPhaseTimes& estimation)
{
    // The upload figure adds two measurements: the image upload timed by runGpuDepthSimMap and the
    // upload part of the estimation itself. Nothing else is taken from the first record.
    if (!progress)
        return;
    (void)progress->Log(textArgument(u"Depth map of image %d (%d x %d): upload %.3f s, initialisation %.3f s, "
                                     u"propagation %.3f s (%d iterations), filtering %.3f s, write-back %.3f s"),
                        static_cast<int>(image), static_cast<int>(width), static_cast<int>(height),
                        images.upload + estimation.upload, estimation.initialisation, estimation.propagation,
                        static_cast<int>(estimation.iterations), estimation.filtering, estimation.writeBack);
}

} // namespace

// Projects the observed tie points with the item's camera and widens the span of their depths.
// Depths from 4 to 10 give max(2, 0.001) = 2 and 20; depths from 0.001 to 100 give max(0.0005,
// 0.01) = 0.01 and 200, where the second term keeps the ratio of the two limits at 20000 or less.
HRESULT estimateDepthRangeFromTiePoints(const WorkItem& item, IPointCameraLists* tiePoints, float* depthMin,
                                        float* depthMax)
{
    if (!tiePoints || !depthMin || !depthMax)
        return E_INVALIDARG;
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const TiePointObservations* records = nullptr;
    std::uint32_t recordCount = 0;
    VM_RETURN_IF_FAILED(tiePoints->GetCameraRecords(&records, &recordCount));
    VM_RETURN_IF_FAILED(tiePoints->GetPoints(&points, &pointCount));
    VM_RETURN_IF_FAILED(tiePoints->GetIndices(&indices, &indexCount));
    const MvsCamera& camera = item.camera;
    const TiePointObservations* record = nullptr;
    // There is no break on a match, which is why a later record of the same image wins over an
    // earlier one.
    for (std::uint32_t r = 0; r < recordCount; ++r)
        if (records[r].imageIndex == static_cast<std::uint32_t>(camera.imageIndex))
            record = &records[r];
    // The start is widened to 64 bits before the addition. In 32 bits, a start of 0xFFFFFFFF and a
    // count of 2 would wrap to 1 and pass the test.
    if (!record || std::uint64_t{record->first} + record->count > indexCount)
        return E_FAIL;
    // The matrix is stored by columns: row r of column k is c[4 * k + r], so c[12 + r] is the
    // translation.
    const float* c = camera.derived.projection;
    const auto width = static_cast<float>(camera.windowWidth);
    const auto height = static_cast<float>(camera.windowHeight);
    float low = kFloatMax;
    float high = -kFloatMax;
    for (std::uint32_t k = 0; k < record->count; ++k) {
        const std::uint32_t index = indices[record->first + k];
        // A bad index fails the whole call instead of being skipped like a point outside the view.
        if (index >= pointCount)
            return E_FAIL;
        const TiePoint& p = points[index];
        float q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = p.x * c[r] + p.y * c[4 + r] + p.z * c[8 + r] + c[12 + r];
        // The negated comparison also skips a NaN, and it keeps the divisions below away from
        // zero.
        if (!(q[3] > 0.0f))
            continue;
        const float u = q[0] / q[3];
        const float v = q[1] / q[3];
        if (u > 0.0f && u < width && v > 0.0f && v < height) {
            // The divisor of u and v doubles as the point's depth.
            low = std::fmin(low, q[3]);
            high = std::fmax(high, q[3]);
        }
    }
    *depthMin = std::fmax(0.5f * low, high / 10000.0f);
    *depthMax = 2.0f * high;
    return S_OK;
}

HRESULT readPriorDepthMap(const MvsCamera& depthCamera, IImagePriorPipeline* pipeline,
                          CountedBuffer<DepthSample>& samples)
{
    if (!pipeline)
        return E_INVALIDARG;
    // getEntryData hands out two rasters; only the second is read here.
    Holder<IRasterImage> image;
    Holder<IRasterImage> prior;
    VM_RETURN_IF_FAILED(
        pipeline->getEntryData(static_cast<std::uint32_t>(depthCamera.imageIndex), image.put(), prior.put()));
    if (!prior)
        return E_FAIL;
    const auto width = static_cast<std::uint32_t>(depthCamera.windowWidth);
    const auto height = static_cast<std::uint32_t>(depthCamera.windowHeight);
    const std::uint64_t count = std::uint64_t{width} * height;
    // The copy below takes its size in bytes as 32 bits. A window of 32768 x 32768 floats needs
    // 2^32 bytes, one more than fits, and is refused here instead of being truncated by the cast.
    if (count * sizeof(float) > 0xFFFFFFFFu)
        return E_INVALIDARG;
    CountedBuffer<float> window;
    VM_RETURN_IF_FAILED(window.reallocate(count));
    const ImageRect rect{depthCamera.window.x0, depthCamera.window.y0, depthCamera.window.x1, depthCamera.window.y1};
    // The row pitch of width * 4 bytes packs the rows without gaps, so window[i] and samples[i]
    // are the same pixel.
    VM_RETURN_IF_FAILED(
        prior->copyPixels(&rect, window.data(), static_cast<std::uint32_t>(count * sizeof(float)), width * 4));
    VM_RETURN_IF_FAILED(samples.reallocate(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        samples[i] = kEmptyDepthSample;
        // Zero, negative and NaN priors fail this test and leave the empty sample. For the others
        // only depth and cost code change; the remaining fields keep the empty sample's values.
        if (window[i] > 0.0f) {
            samples[i].depth = window[i];
            samples[i].costCode = 0;
        }
    }
    return S_OK;
}

DepthEstimationParams makeDepthEstimationParams(const DepthMapParams& params, float depthMin, float depthMax)
{
    DepthEstimationParams e;
    // Fields that are not assigned below reach the estimation as zero.
    std::memset(&e, 0, sizeof e);
    e.similarity.fullScale = 1;
    // The setting is in radians and the estimation takes degrees: 0.1 becomes about 5.73.
    e.similarity.minApicalAngleDeg = params.minAngleSetting * kRadiansToDegrees;
    e.tileValue = 80.0f;
    e.depthMin = depthMin;
    e.depthMax = depthMax;
    e.scale = 1;
    e.iterationCount = params.iterationCount;
    e.randomStepCount = params.randomStepCount;
    e.keepIntermediate = params.keepIntermediateImages;
    return e;
}

DepthMapIdentity computeDepthMapIdentity(IDepthMapWorkList* workList, std::uint32_t item)
{
    DepthMapIdentity identity;
    // The record is later copied byte for byte into the grid's descriptor, and zero0 and zero1 are
    // not assigned below, so it has to be cleared first. An unknown item returns it all zero.
    std::memset(&identity, 0, sizeof identity);
    const WorkItem* work = workList->getItem(item);
    if (!work)
        return identity;
    identity.identity = workList->getParams()->identity;
    DepthKeyDigest own;
    hashWindow(own, work->camera);
    identity.ownHash = own.folded();
    // A digest of its own, so a change of neighbours leaves ownHash as it was. A neighbour without
    // a camera adds nothing to it.
    DepthKeyDigest neighbours;
    const std::uint32_t primary = workList->getPrimaryNeighbourCount(item);
    for (std::uint32_t k = 0; k < primary; ++k)
        if (const MvsCamera* camera = workList->getNeighbourCamera(item, k))
            hashWindow(neighbours, *camera);
    identity.neighbourHash = neighbours.folded();
    identity.x0 = work->camera.window.x0;
    identity.y0 = work->camera.window.y0;
    identity.imageWidth = work->camera.window.imageWidth;
    identity.imageHeight = work->camera.window.imageHeight;
    return identity;
}

HRESULT runGpuDepthSimMap(IDepthMapWorkList* workList, std::uint32_t item, float depthMin, float depthMax,
                          std::int32_t stageType, std::int32_t device, const MvsCamera& depthCamera,
                          IImagePriorPipeline* pipeline, IProgressReportCallback* progress, DepthSample* samples,
                          UploadedImageCache* uploads)
{
    // The device number becomes a shift count below, hence the range of 0 to 31. A null progress
    // or uploads is accepted.
    if (!workList || !pipeline || !samples || device < 0 || device >= 32)
        return E_INVALIDARG;
    beginStage(progress, kDepthUploadStage, 0.05f);
    PhaseClock uploadClock;
    DepthPhaseTimes times;
    // This interface is optional: the query's result is ignored, and the holder stays null for a
    // pipeline that does not offer it.
    Holder<IDepthMapPipeline> images;
    (void)pipeline->QueryInterface(iidOf<IDepthMapPipeline>(), reinterpret_cast<void**>(images.put()));
    GpuUploadContext upload;
    upload.cache = uploads;
    const std::uint32_t primary = workList->getPrimaryNeighbourCount(item);
    // The device goes in as a bit mask, so device 3 is passed as 8. The neighbours go in as the
    // address of the first camera and a count.
    HRESULT hr = uploadImagesToGpu(&upload, std::uint64_t{1} << device, 1, *workList->getParams(), depthCamera,
                                   workList->getNeighbourCamera(item, 0), primary, images.get(), progress);
    uploadClock.lap(times.upload);
    hr = endStage(progress, hr);
    // These tests replace only a success, so an upload failure or a cancel keeps its own code.
    // They set hr instead of returning because the release further down must still run.
    if (SUCCEEDED(hr) && upload.devices.size() > 1)
        hr = kGpuNoDevice;
    if (SUCCEEDED(hr) && upload.devices.size() == 0)
        hr = E_NOTIMPL;
    if (SUCCEEDED(hr) && stageType != kStandardDepthStage)
        hr = E_NOTIMPL;

    const auto width = static_cast<std::uint32_t>(depthCamera.windowWidth);
    const auto height = static_cast<std::uint32_t>(depthCamera.windowHeight);
    if (SUCCEEDED(hr)) {
        // Declared ahead of the estimator, which keeps pointers to it and to the upload context;
        // both must outlive it.
        DepthEstimationParams params = makeDepthEstimationParams(*workList->getParams(), depthMin, depthMax);
        beginStage(progress, kDepthEstimationStage, 0.9f);
        TiledDepthEstimator estimator;
        estimator.routines = standardTileRoutines();
        estimator.progress = progress;
        estimator.upload = &upload;
        estimator.params = &params;
        estimator.samples = samples;
        // The estimated area and the full area are both the whole enlarged window.
        estimator.estimatedWidth = estimator.fullWidth = width;
        estimator.estimatedHeight = estimator.fullHeight = height;
        // The tests above leave exactly one device in the list, so entry 0 exists.
        estimator.device = static_cast<std::int32_t>(upload.devices[0]);
        estimator.referenceIndex = item;
        hr = setCudaDevice(estimator.device);
        if (SUCCEEDED(hr))
            hr = setupTiledEstimation(estimator);
        if (SUCCEEDED(hr))
            hr = runTiledEstimation(estimator);
        // Called whether or not set-up and run succeeded. It receives the code so far, and its
        // answer replaces that code.
        hr = releaseTiledEstimation(estimator, hr);
        hr = endStage(progress, hr);
        if (SUCCEEDED(hr))
            logPhaseTimes(progress, depthCamera.imageIndex, width, height, times, estimator.phaseTimes);
    }
    // The alpha plane is read from the uploaded images, so this has to come before their release.
    // It also has to follow the estimation, because textureCode is set in the finished samples.
    if (SUCCEEDED(hr)) {
        CountedBuffer<std::uint8_t> alpha;
        hr = alpha.reallocate(std::uint64_t{width} * height);
        if (SUCCEEDED(hr))
            hr = readAlphaPlane(&upload, alpha.data(), width, height);
        for (std::uint64_t i = 0; SUCCEEDED(hr) && i < alpha.size(); ++i)
            samples[i].textureCode = alpha[i];
    }
    // Runs after every outcome of the steps above. A failed release outranks the earlier code,
    // even E_ABORT.
    const HRESULT released = releaseUploadedImagesOnAllDevices(&upload);
    if (FAILED(released))
        hr = released;
    // A cancel is not reported as an error. For other failures the CUDA check comes first, with or
    // without a sink, and the general message for the image is sent only when that check answers
    // S_OK.
    if (FAILED(hr) && hr != E_ABORT && checkCudaErrorAndReport(progress) == S_OK && progress) {
        char16_t text[256];
        formatText(text, sizeof text / sizeof text[0], kDepthMapGpuErrorMessage,
                   static_cast<int>(depthCamera.imageIndex));
        (void)progress->ReportError(hr, textArgument(text), nullptr);
    }
    return hr;
}

// Both outputs are written only after the last call that can fail, so an error leaves the caller's
// pointers untouched.
HRESULT buildDepthMapResult(IDepthMapWorkList* workList, const DepthSample* samples, const MvsCamera& depthCamera,
                            std::uint32_t item, IRasterGrid** rasterGrid, IPointGrid** blockGrid)
{
    if (!rasterGrid || !blockGrid)
        return E_POINTER;
    const WorkItem* work = workList ? workList->getItem(item) : nullptr;
    if (!work || !samples)
        return E_INVALIDARG;
    const MvsCamera& view = work->camera;
    BlockDepthBounds bounds;
    // Must precede the creation of the grid, which takes its block size from here. The depth
    // bounds themselves are computed further down, once the grid is filled.
    initBlockDepthBounds(bounds, &view);
    const DepthMapIdentity identity = computeDepthMapIdentity(workList, item);
    RangeDescriptor descriptor;
    static_assert(sizeof descriptor == sizeof identity);
    // The descriptor is the identity's 36 bytes under another type, which is why the sizes are
    // asserted equal.
    std::memcpy(&descriptor, &identity, sizeof identity);

    const auto width = static_cast<std::uint32_t>(view.windowWidth);
    const auto height = static_cast<std::uint32_t>(view.windowHeight);
    Holder<IRasterGrid> grid;
    VM_RETURN_IF_FAILED(createRasterGrid(grid.put(), width, height, bounds.blockWidth, bounds.blockHeight, descriptor));
    std::uint32_t gw = 0, gh = 0;
    RasterSample* cells = nullptr;
    VM_RETURN_IF_FAILED(grid->getSamples(&gw, &gh, &cells));
    static_assert(sizeof(RasterSample) == sizeof(DepthSample));
    // Every cell starts out empty because the copy below skips pixels and may not reach all cells.
    for (std::uint64_t i = 0; i < std::uint64_t{gw} * gh; ++i)
        std::memcpy(&cells[i], &kEmptyResultSample, sizeof(RasterSample));
    // The inner window of the enlarged camera is the item's window.
    const std::int64_t dx = std::int64_t{depthCamera.window.x0} - view.window.x0;
    // The two offsets turn a depth camera pixel into a cell of the grid. If the enlarged window
    // starts at x = 68 and the item's at 100, dx is -32 and pixel 32 lands in column 0.
    const std::int64_t dy = std::int64_t{depthCamera.window.y0} - view.window.y0;
    // The inner bounds are inclusive: entries 0 and 1 are the first column and row, entries 2 and
    // 3 the last.
    for (std::int64_t y = depthCamera.inner[1]; y <= depthCamera.inner[3]; ++y)
        for (std::int64_t x = depthCamera.inner[0]; x <= depthCamera.inner[2]; ++x) {
            const std::int64_t tx = x + dx, ty = y + dy;
            // Guards both ends of the copy: the target must lie inside the grid and the source
            // inside the sample buffer. The signed 64-bit coordinates let a position left of or
            // above the grid show as negative.
            if (tx < 0 || ty < 0 || tx >= gw || ty >= gh || x >= depthCamera.windowWidth ||
                y >= depthCamera.windowHeight)
                continue;
            // The strides differ: the grid's rows are gw long, the samples' rows as long as the
            // enlarged window is wide.
            std::memcpy(&cells[ty * gw + tx], &samples[y * depthCamera.windowWidth + x], sizeof(RasterSample));
        }
    VM_RETURN_IF_FAILED(computeBlockDepthBounds(bounds, grid.get()));

    // Takes rows 0 to 2 out of the column storage, so projection(1, 3) is element 13. The row 0 0
    // 0 1 completes the 4 x 4 matrix for the inversion.
    Matrix4f projection;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            projection(r, c) = view.derived.projection[4 * c + r];
    projection(3, 0) = projection(3, 1) = projection(3, 2) = 0.0f;
    projection(3, 3) = 1.0f;
    PointGridDescription description;
    std::memset(&description, 0, sizeof description);
    // The grid keeps the inverse by columns: its rows are the camera rows c0,
    // c1, c2 and the centre c3 (a pixel (x, y) at depth d is (x c0 + y c1 +
    // c2) d + c3), the centre where the grid keeps its translation.
    Matrix4f inverse;
    invertMatrix4f(inverse, nullptr, projection);
    description.matrix = transposed(inverse);
    description.sourceIndex = static_cast<std::int32_t>(view.imageIndex);
    description.sourceGroup = static_cast<std::int32_t>(work->index);
    // Copies the four bytes at offset 8 of the selection record as they are, without converting
    // them, so this line depends on that record's layout.
    std::memcpy(&description.parameterA, reinterpret_cast<const std::uint8_t*>(&view.selection) + 8, 4);
    description.parameterB = 1.0f;
    description.cellWidth = bounds.blockWidth;
    description.cellHeight = bounds.blockHeight;
    description.width = static_cast<std::uint32_t>(bounds.gridWidth);
    description.height = static_cast<std::uint32_t>(bounds.gridHeight);
    description.descriptor = descriptor;
    static_assert(sizeof(GridPoint) == sizeof(DepthBlock));
    // Points straight into the blocks of `bounds`, which therefore has to stay alive and unchanged
    // until createPointGrid has returned.
    description.points = reinterpret_cast<const GridPoint*>(bounds.blocks.data());
    Holder<IPointGrid> blocks;
    VM_RETURN_IF_FAILED(createPointGrid(blocks.put(), description));
    *rasterGrid = grid.detach();
    *blockGrid = blocks.detach();
    return S_OK;
}

HRESULT computeDepthSimMap(IDepthMapWorkList* workList, std::int32_t stageType, std::int32_t device, std::uint32_t item,
                           IImagePriorPipeline* pipeline, IPointCameraLists* tiePoints,
                           IProgressReportCallback* progress, IRasterGrid** rasterGrid, IPointGrid** blockGrid,
                           UploadedImageCache* uploads)
{
    if (!rasterGrid || !blockGrid)
        return E_POINTER;
    *rasterGrid = nullptr;
    *blockGrid = nullptr;
    // Both outputs are null from here on, so a caller can tell an S_OK without a result from one
    // with grids.
    if (!workList || !pipeline || !tiePoints)
        return E_INVALIDARG;
    Holder<IDepthMapWorkList> holdList(workList);
    Holder<IPointCameraLists> holdPoints(tiePoints);
    if (!workList->hasPrimaryNeighbours(item))
        return S_OK;
    const WorkItem* work = workList->getItem(item);
    // A missing item and a missing image camera both end up in the test below; the item is not
    // dereferenced when it is null.
    const MvsCamera* imageCamera = work ? workList->getImageCamera(static_cast<std::uint32_t>(work->camera.imageIndex))
                                        : nullptr;
    if (!work || !imageCamera)
        return E_INVALIDARG;
    MvsCamera depthCamera;
    std::memset(&depthCamera, 0, sizeof depthCamera);
    VM_RETURN_IF_FAILED(cropDepthCameraWindow(&depthCamera, kDepthWindowMargin, work->camera.window, *imageCamera,
                                              imageCamera->usable));
    float depthMin = 0.0f;
    float depthMax = 0.0f;
    VM_RETURN_IF_FAILED(estimateDepthRangeFromTiePoints(*work, tiePoints, &depthMin, &depthMax));
    // With no qualifying tie point the maximum is still its negative start value, doubled. That
    // means there is nothing to estimate and is no error. The negated comparison stops a NaN as
    // well.
    if (!(depthMax > 0.0f))
        return S_OK;

    CountedBuffer<DepthSample> samples;
    // The weights of this stage and of the two in runGpuDepthSimMap, 0.05, 0.05 and 0.9, add up to
    // 1.
    beginStage(progress, kPriorDepthStage, 0.05f);
    // The prior is read while the argument is evaluated, and so inside the stage opened above.
    HRESULT hr = endStage(progress, readPriorDepthMap(depthCamera, pipeline, samples));
    if (SUCCEEDED(hr))
        hr = runGpuDepthSimMap(workList, item, depthMin, depthMax, stageType, device, depthCamera, pipeline, progress,
                               samples.data(), uploads);
    // The grids stay in local holders until the leak check has passed.
    Holder<IRasterGrid> grid;
    Holder<IPointGrid> blocks;
    if (SUCCEEDED(hr))
        hr = buildDepthMapResult(workList, samples.data(), depthCamera, item, grid.put(), blocks.put());
    const DepthMapParams* params = workList->getParams();
    bool diagnosticsOk = true;
    if (SUCCEEDED(hr) && params->keepIntermediateImages == 1 && progress) {
        // The diagnostics get the samples of the whole enlarged window, margin included. If one of
        // them fails, the view fails and no grids are handed out.
        hr = reportDepthSimImages(item, samples.data(), static_cast<std::uint32_t>(depthCamera.windowWidth),
                                  static_cast<std::uint32_t>(depthCamera.windowHeight), progress);
        if (SUCCEEDED(hr))
            hr = reportTiePointDistances(depthCamera, item, tiePoints, samples.data(), progress);
        diagnosticsOk = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr) && diagnosticsOk && params->keepIntermediateMesh == 1)
        hr = reportDepthMapMesh(depthCamera, item, samples.data(), progress);
    // The samples are gone after this line, so any step that reads them belongs above it.
    samples = CountedBuffer<DepthSample>();
    // Other failures skip the check and keep their code. The cache's allocation count is read now,
    // after the upload, so images this view added to it are included; without a cache the
    // allowance is zero.
    if (SUCCEEDED(hr) || hr == E_ABORT)
        hr = checkDeviceLeak(hr, progress, device, static_cast<std::int32_t>(depthCamera.imageIndex),
                             kDepthMapLeakMessage, uploads ? uploads->allocationCount(device) : 0);
    // A leak has turned the success into a failure by now, so the outputs stay null in that case
    // and the holders release the grids.
    if (SUCCEEDED(hr)) {
        *rasterGrid = grid.detach();
        *blockGrid = blocks.detach();
    }
    return hr;
}

} // namespace vm
