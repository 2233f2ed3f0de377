/*
 * Cuts a view into tiles, runs a tile routine over them on the device and merges the results into
 * one sample array and one hypothesis map. Setup plans the tiling and allocates the volumes, the
 * tile context and the stream, each marked by a flag that the run checks and the release clears.
 * The run copies the priors into one block per tile, calls the routine with the shared context
 * moved to each tile's origin, and only then clears the samples and writes the results over them.
 * The diagnostic images are drawn from what a finished run leaves.
 */
#include "applications/mvs/depthmaps/tiled_depth_estimator.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/colour_ramp.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/gpu/gpu_result_codes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vm {
namespace {

constexpr char16_t kNotEnoughDeviceMemory[] = u"CUDA error: Not enough device memory.";

// A failed release wins over `result`, even when that is a failure too; in a chain of calls the
// last failing release is answered.
HRESULT keepFirstFailure(HRESULT result, HRESULT release) { return FAILED(release) ? release : result; }

// Start of tile (tx, ty) in the view and its extent within it (padded tile
// clipped at the view's edge).
struct TileSpan {
    // xEnd and yEnd are lengths counted from (x0, y0), not view coordinates, so they bound the
    // tile-local loops directly.
    std::uint64_t x0, y0, xEnd, yEnd;
};

TileSpan tileSpan(const TiledDepthEstimator& e, std::uint64_t tx, std::uint64_t ty)
{
    TileSpan s;
    s.x0 = e.tileWidth * tx;
    s.y0 = e.tileHeight * ty;
    s.xEnd = std::min<std::uint64_t>(s.x0 + e.paddedTileWidth, e.estimatedWidth) - s.x0;
    s.yEnd = std::min<std::uint64_t>(s.y0 + e.paddedTileHeight, e.estimatedHeight) - s.y0;
    return s;
}

// Clamps before the cast, because converting a float outside 0..255 to a byte is undefined; the
// fraction is dropped, not rounded.
std::uint8_t truncatedCode(float value, float low, float high)
{
    value = value < low ? low : (value > high ? high : value);
    return static_cast<std::uint8_t>(value);
}

} // namespace

// Both divisions round up. A width of 5000 gives (5000 + 2047) >> 11 = 3 tiles of (4999 + 3) / 3 =
// 1667 pixels, padded to 1731; the last starts at 3334 and is clipped to 1666. The estimated size
// must be at least 1, since the unsigned `- 1` would wrap at 0; setup rejects that beforehand.
void planTiles(TiledDepthEstimator& e)
{
    e.tilesX = std::max<std::uint64_t>(1, (std::uint64_t(e.estimatedWidth) + kMaxTileSide - 1) >> 11);
    e.tilesY = std::max<std::uint64_t>(1, (std::uint64_t(e.estimatedHeight) + kMaxTileSide - 1) >> 11);
    e.tileWidth = (e.estimatedWidth - 1 + e.tilesX) / e.tilesX;
    e.tileHeight = (e.estimatedHeight - 1 + e.tilesY) / e.tilesY;
    e.paddedTileWidth = e.tileWidth + kTileApron;
    e.paddedTileHeight = e.tileHeight + kTileApron;
    e.tileCount = e.tilesX * e.tilesY;
    e.paddedTileArea = e.paddedTileWidth * e.paddedTileHeight;
}

HRESULT setupTiledEstimation(TiledDepthEstimator& e)
{
    if (!e.params || !e.upload || e.estimatedWidth < 1 || e.estimatedHeight < 1)
        return E_INVALIDARG;
    planTiles(e);
    const bool fits = fitsDeviceMemory(e.paddedTileWidth, e.paddedTileHeight, e.fullWidth, e.fullHeight,
                                       std::uint64_t(e.upload->neighbourCount) + 1, kTileSliceCount);
    // Comes before `fits` is looked at, so that a CUDA error is answered as itself and not as a
    // lack of memory.
    VM_RETURN_IF_FAILED(checkCudaErrorAndReport(e.progress));
    if (!fits) {
        if (e.progress)
            (void)e.progress->ReportError(kGpuNotEnoughMemory, textArgument(kNotEnoughDeviceMemory), nullptr);
        return kGpuNotEnoughMemory;
    }

    e.volumes = TileVolumeSet{};
    e.volumes.tilesPerRow = std::int32_t(e.tilesX);
    e.volumes.paddedWidth = std::int32_t(e.paddedTileWidth);
    e.volumes.paddedHeight = std::int32_t(e.paddedTileHeight);
    e.volumes.tileCount = std::int32_t(e.tileCount);
    VM_RETURN_IF_FAILED(allocTileVolumeSet(&e.volumes));
    e.volumesAllocated = true;

    HypothesisTileContext& c = e.context;
    c.sliceCount = kTileSliceCount;
    // Set once for the whole run: a tile clipped at the view's edge is still estimated at the full
    // padded size.
    c.width = std::int32_t(e.paddedTileWidth);
    c.height = std::int32_t(e.paddedTileHeight);
    c.paramsFlag = e.params->tileFlags[0];
    c.paramsValue = e.params->tileValue;
    c.depthMin = e.params->depthMin;
    c.depthMax = e.params->depthMax;
    c.originX = c.originY = 0;
    c.scaleX = e.scaleX;
    c.scaleY = e.scaleY;
    HRESULT hr = allocHypothesisTile(*e.upload, &c);
    if (FAILED(hr)) {
        // The flags are cleared along with the release, so the caller's releaseTiledEstimation
        // does not free the volumes a second time.
        hr = keepFirstFailure(hr, releaseTileVolumeSet(&e.volumes));
        e.volumesAllocated = false;
        return hr;
    }
    e.contextAllocated = true;
    hr = createCudaStream(&e.stream);
    if (FAILED(hr)) {
        hr = keepFirstFailure(hr, releaseTileVolumeSet(&e.volumes));
        hr = keepFirstFailure(hr, releaseHypothesisTile(&c));
        e.volumesAllocated = e.contextAllocated = false;
        return hr;
    }
    e.streamCreated = true;
    return S_OK;
}

HRESULT releaseTiledEstimation(TiledDepthEstimator& e, HRESULT result)
{
    if (e.volumesAllocated) {
        result = keepFirstFailure(result, releaseTileVolumeSet(&e.volumes));
        e.volumesAllocated = false;
    }
    if (e.contextAllocated) {
        result = keepFirstFailure(result, releaseHypothesisTile(&e.context));
        e.contextAllocated = false;
    }
    if (e.streamCreated) {
        result = keepFirstFailure(result, destroyCudaStream(&e.stream));
        e.streamCreated = false;
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<cuda::Float4>().swap(e.hypothesisMap);
    return result;
}

void fillTileInputs(TiledDepthEstimator& e)
{
    cuda::Float4* input = e.volumes.buffers[e.volumes.inputIndex];
    // Page-locked memory comes uncleared: cells beyond the view's edge must
    // not reach the device as hypotheses.
    std::fill(input, input + e.tileCount * e.paddedTileArea, kInvalidHypothesis);
    for (std::uint64_t ty = 0; ty < e.tilesY; ++ty)
        for (std::uint64_t tx = 0; tx < e.tilesX; ++tx) {
            const TileSpan s = tileSpan(e, tx, ty);
            // Blocks lie in row order of the tiles and have the full padded area even for clipped
            // tiles, so a block's start depends on the tile index alone.
            cuda::Float4* block = input + (ty * e.tilesX + tx) * e.paddedTileArea;
            for (std::uint64_t j = 0; j < s.yEnd; ++j)
                for (std::uint64_t k = 0; k < s.xEnd; ++k) {
                    // Tile cells count estimated pixels, samples full ones: with both scales 2,
                    // estimated pixel (10, 4) reads sample (20, 8). The scaled coordinates must
                    // stay inside the full size.
                    const DepthSample& prior = e.samples[std::uint64_t(e.scaleY) * (s.y0 + j) * e.fullWidth +
                                                         std::uint64_t(e.scaleX) * (s.x0 + k)];
                    // A prior at or beyond depthMax, or a NaN, which fails the comparison, enters
                    // as depth -1 with the highest cost. A usable one has its code scaled: 51
                    // becomes a cost of about 2000.
                    block[j * e.paddedTileWidth + k] = prior.depth < e.params->depthMax
                                                           ? cuda::Float4{prior.depth,
                                                                          float(prior.costCode) * kCostCodeToCost, 0.0f,
                                                                          0.0f}
                                                           : cuda::Float4{-1.0f, 255.0f * kCostCodeToCost, 0.0f, 0.0f};
                }
        }
}

void writeBackTiles(TiledDepthEstimator& e)
{
    const cuda::Float4* hypotheses = e.volumes.buffers[e.volumes.hypothesisIndex];
    const cuda::Float4* statistics = e.volumes.buffers[e.volumes.statisticsIndex];
    for (std::uint64_t ty = 0; ty < e.tilesY; ++ty)
        for (std::uint64_t tx = 0; tx < e.tilesX; ++tx) {
            const TileSpan s = tileSpan(e, tx, ty);
            const std::uint64_t block = (ty * e.tilesX + tx) * e.paddedTileArea;
            // Neighbouring tiles overlap by the apron, and the later one wins. With tiles 1667
            // wide, tile 0 writes columns 3 to 1727 and tile 1 starts at 1670, so 1667 to 1669
            // stay from tile 0. The outermost 3 pixels of the view are written by no tile. Adding
            // the border on the left side of the test avoids an unsigned wrap for tiles narrower
            // than the border.
            for (std::uint64_t j = kWriteBackBorder; j + kWriteBackBorder < s.yEnd; ++j)
                for (std::uint64_t k = kWriteBackBorder; k + kWriteBackBorder < s.xEnd; ++k) {
                    const cuda::Float4 h = hypotheses[block + j * e.paddedTileWidth + k];
                    const cuda::Float4 st = statistics[block + j * e.paddedTileWidth + k];
                    const std::uint64_t pixel = (s.y0 + j) * e.fullWidth + (s.x0 + k);
                    DepthSample& d = e.samples[pixel];
                    d.depth = h.x;
                    // A cost of 5000 gives 127.5, stored as 127 here, while the map below keeps
                    // the fraction.
                    d.costCode = static_cast<std::uint8_t>(h.y / 10000.0f * 255.0f);
                    // A `w` of 3.5 is stored as 56; anything below 1 is stored as 16, so the code
                    // is never 0.
                    d.supportCode = truncatedCode(st.w * 16.0f, 16.0f, 255.0f);
                    d.spreadCode = truncatedCode(st.z * 6.0f, 1.0f, 255.0f);
                    e.hypothesisMap[pixel] = {h.x, h.y / 10000.0f * 255.0f, h.z, h.w};
                }
        }
}

HRESULT runTiledEstimation(TiledDepthEstimator& e)
{
    if (!e.volumesAllocated || !e.contextAllocated || !e.streamCreated || !e.samples || !e.routines.estimateTile)
        return E_UNEXPECTED;
    PhaseClock clock;
    fillTileInputs(e);
    clock.lap(e.phaseTimes.upload);
    for (std::uint64_t i = 0; i < e.tileCount; ++i) {
        const std::uint64_t tx = i % e.tilesX;
        const std::uint64_t ty = i / e.tilesX;
        // The context is shared by all tiles, so its origin has to be moved before each call.
        e.context.originX = std::int32_t(e.tileWidth * tx);
        e.context.originY = std::int32_t(e.tileHeight * ty);
        VM_RETURN_IF_FAILED(e.routines.estimateTile(e, int(tx), int(ty), e.stream, e.context));
        if (e.progress) {
            const HRESULT progress = e.progress->ReportProgress(std::uint32_t(i + 1), std::uint32_t(e.tileCount));
            if (FAILED(progress))
                return progress;
        }
    }
    // Restarted so that the time of the tile loop is not added to the write-back phase.
    clock = PhaseClock{};
    const std::uint64_t pixels = std::uint64_t(e.fullWidth) * e.fullHeight;
    // Allocated before the samples are cleared, so running out of memory here does not wipe them.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        e.hypothesisMap.assign(pixels, cuda::Float4{-1.0f, 255.0f, 0.0f, 0.0f});
        return S_OK;
    }));
    // Has to wait until the priors are copied and every tile has succeeded. It also gives the
    // border pixels that writeBackTiles skips a defined value.
    for (std::uint64_t p = 0; p < pixels; ++p)
        e.samples[p] = kEmptyDepthSample;
    writeBackTiles(e);
    clock.lap(e.phaseTimes.writeBack);
    if (e.params->keepIntermediate && e.progress) {
        HypothesisImages images{e.referenceIndex, nullptr, nullptr, nullptr, nullptr};
        // The images are a by-product: failing to make or report them does not change the result
        // of the run.
        if (SUCCEEDED(makeHypothesisImages(e, &images)))
            (void)e.progress->ReportIntermediateResult(kHypothesisImagesResult, &images);
        // Also covers a partial failure, where only the first images were made and the other
        // pointers are still null.
        for (IRasterImage* image : {images.depth, images.cost, images.angle1, images.angle2})
            if (image)
                image->Release();
    }
    return S_OK;
}

// Needs the map of a finished run, which is what the size test looks for. On failure, images
// already made stay in `images` for the caller to release.
HRESULT makeHypothesisImages(const TiledDepthEstimator& e, HypothesisImages* images)
{
    const std::uint64_t pixels = std::uint64_t(e.fullWidth) * e.fullHeight;
    if (!images || e.hypothesisMap.size() != pixels)
        return E_INVALIDARG;
    float low = 0.0f, high = 0.0f;
    std::vector<float> valid;
    for (std::uint64_t p = 0; p < pixels; ++p)
        if (e.samples[p].depth > 0.0f && e.samples[p].costCode < 128)
            valid.push_back(e.samples[p].depth);
    // With more than 100 valid depths the colour range runs from the 5th to the 95th percentile,
    // so outliers do not stretch it: 200 values use the sorted entries 10 and 190.
    if (valid.size() > 100) {
        std::sort(valid.begin(), valid.end());
        low = valid[std::size_t(0.05 * double(valid.size()))];
        high = valid[std::size_t(0.95 * double(valid.size()))];
    } else {
        // Too few for percentiles: plain extremes over all samples, starting from 0, so `low` is
        // never above 0 nor `high` below it.
        for (std::uint64_t p = 0; p < pixels; ++p) {
            low = std::min(low, e.samples[p].depth);
            high = std::max(high, e.samples[p].depth);
        }
    }
    IRasterImage** out[4] = {&images->depth, &images->cost, &images->angle1, &images->angle2};
    for (IRasterImage** image : out)
        VM_RETURN_IF_FAILED(makeRgba8Image(image, e.fullWidth, e.fullHeight));
    std::uint32_t* planes[4];
    for (int i = 0; i < 4; ++i)
        planes[i] = static_cast<std::uint32_t*>((*out[i])->getPixels());
    for (std::uint64_t p = 0; p < pixels; ++p) {
        const cuda::Float4 h = e.hypothesisMap[p];
        // Cells without a hypothesis have a negative depth and are drawn white, outside the colour
        // ramp.
        planes[0][p] = h.x < 0.0f ? 0xFFFFFFFFu : valueToColour(h.x, low, high);
        planes[1][p] = valueToColour(h.y, 0.0f, 255.0f);
        planes[2][p] = valueToColour(h.z, -90.0f, 90.0f);
        planes[3][p] = valueToColour(h.w, -90.0f, 90.0f);
    }
    return S_OK;
}

} // namespace vm
