/*
 * Builds depth-map work lists in two ways: from tiles cut out of every selected image, or from
 * views the caller supplies. Both start with one whole-image camera per image, work out neighbours
 * in parallel into one output slot per image or view, then flatten these slots into contiguous
 * item, neighbour and range arrays for createDepthMapWorkListFromParts. Parallel work writes only
 * to its own slot, and the flattening is serial, so the order of the items does not depend on
 * thread timing. Temporary blocks belong to local holders that free them on every return.
 */
#include "applications/mvs/depthmaps/work_list_builders.h"

#include "applications/core/base/memory.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/depthmaps/image_tiling.h"
#include "applications/mvs/depthmaps/neighbour_selection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>


namespace vm {

namespace {

int maxThreads() { return ParallelTeam::ofThisThread().size(); }

// A zero-filled block of records, freed with the builder.
template <class T>
struct Records {
    T* data = nullptr;
    std::uint64_t count = 0;
    Records() = default;
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    ~Records() { freeBlock(data); }
    // Meant to be called once per object, since it does not free an earlier block. The count is
    // set only on success, so owners that loop over it in their destructors see either zeroed
    // records or none.
    HRESULT allocate(std::uint64_t n)
    {
        if (n == 0)
            return S_OK;
        const std::size_t bytes = saturatingBytes(n, sizeof(T));
        data = static_cast<T*>(allocateBlock(bytes));
        if (!data)
            return E_OUTOFMEMORY;
        std::memset(static_cast<void*>(data), 0, bytes);
        count = n;
        return S_OK;
    }
};

// The common start: the settings and every image's whole-image camera,
// usable when its selection byte `usableByte` is 1.
HRESULT makeImageCameras(const DepthMapParams& params, ICameraImageSource* images, int usableByte,
                         Records<MvsCamera>& cameras)
{
    // A window may not be smaller than one cell of the visibility grid.
    if (params.maxWindowSide < kVisibilityCellSize)
        return E_INVALIDARG;
    const std::uint32_t count = images->GetCount();
    VM_RETURN_IF_FAILED(cameras.allocate(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        ImageSelectionRecord selection{};
        VM_RETURN_IF_FAILED(images->GetCameraUsage(static_cast<std::int32_t>(i), &selection));
        // The factors are widened before multiplying, so a product too large for 32 bits is
        // rejected by the range check instead of wrapping.
        const std::int64_t level =
            static_cast<std::int64_t>(params.imageLevelFactor) * static_cast<std::int64_t>(selection.depthMapDownscale);
        if (level <= 0 || level > INT32_MAX)
            return E_INVALIDARG;
        CameraDescription source{};
        VM_RETURN_IF_FAILED(images->GetCameraDescription(static_cast<std::int32_t>(i), nullptr,
                                                         static_cast<std::uint32_t>(level), &source));
        // usableByte is a selector: 0 reads the imageMeshing byte, any other value the texturing
        // byte. Only a byte of exactly 1 makes the camera usable.
        const std::uint8_t flag = usableByte == 0 ? selection.imageMeshing : selection.texturing;
        VM_RETURN_IF_FAILED(setupDepthCamera(&cameras.data[i], i, source, selection, flag == 1 ? 1 : 0));
    }
    return S_OK;
}

// The tile outputs of every image, freed with the builder.
struct ImageTiles {
    Records<TileOutputArray> perImage;
    // Also reaches images that got no tiles; their records are still zero from the allocation.
    ~ImageTiles()
    {
        for (std::uint64_t i = 0; i < perImage.count; ++i)
            releaseTileOutputs(perImage.data[i]);
    }
};

// The neighbour cameras found for each given view, released together when the builder returns,
// whether it succeeded or not.
struct ItemNeighbours {
    Records<MvsCameraArray> perItem;
    ~ItemNeighbours()
    {
        for (std::uint64_t i = 0; i < perItem.count; ++i)
            releaseMvsCameraArray(&perItem.data[i]);
    }
};

// Owns the grids of one batch. The count stays 0 until the array exists, so the destructor never
// touches a missing array.
struct GridBatch {
    std::unique_ptr<VisibilityGrid[]> grids;
    std::uint64_t count = 0;
    ~GridBatch()
    {
        for (std::uint64_t i = 0; i < count; ++i)
            releaseVisibilityGrid(grids[i]);
    }
};

// Builds the grids of all images in the batch, then tiles them in a second parallel loop. The
// grids are released on return; only the tiles outlive the batch.
HRESULT runBatch(const DepthMapParams& params, const Records<MvsCamera>& cameras, const std::uint32_t* batch,
                 std::uint64_t batchCount, int threads, IPointCameraLists* tiePoints,
                 IProgressReportCallback* progress, ImageTiles& tiles)
{
    GridBatch grids;
    grids.grids.reset(new (std::nothrow) VisibilityGrid[batchCount]);
    if (!grids.grids)
        return E_OUTOFMEMORY;
    grids.count = batchCount;
    const auto cameraCount = static_cast<std::uint32_t>(cameras.count);
    const ParallelTeam team(threads);
    VM_RETURN_IF_FAILED(parallelFor(team, batchCount, 1, [&](std::uint64_t k, int) {
        return buildVisibilityGrid(grids.grids[k], kVisibilityCellSize, cameras.data[batch[k]], cameraCount,
                                   cameras.data, tiePoints, triangulateDepthVertices);
    }));
    // A negative setting becomes 0 before the conversion; -1 would otherwise turn into 4294967295
    // neighbours.
    const auto maxNeighbours = static_cast<std::uint32_t>(std::max(params.maxNeighbours, 0));
    return parallelFor(team, batchCount, 1, [&](std::uint64_t k, int) -> HRESULT {
        // k numbers the batch while batch[k] is the image, so the tiles land in the image's own
        // slot. The images of a batch are distinct, hence no two threads share an output.
        VM_RETURN_IF_FAILED(tileImage(grids.grids[k], maxNeighbours, 5 * maxNeighbours, params.maxWindowSide,
                                      tiePoints, cameras.data, tiles.perImage.data[batch[k]]));
        return isCancelled(progress) ? E_ABORT : S_OK;
    });
}

HRESULT buildTiledWorkList(const DepthMapParams& params, IPointCameraLists* tiePoints, ICameraImageSource* images,
                           IFileDiskCache* diskCache, IProgressReportCallback* progress, IDepthMapWorkList** out)
{
    Records<MvsCamera> cameras;
    VM_RETURN_IF_FAILED(makeImageCameras(params, images, 0, cameras));
    ImageTiles tiles;
    VM_RETURN_IF_FAILED(tiles.perImage.allocate(cameras.count));
    Records<std::uint32_t> batch;
    // The team size is taken once: every batch is sized for it and every
    // region runs with it.
    const int threads = maxThreads();
    // Bounds how many grids exist at once: 8 threads give batches of 16. A grid cell takes about
    // 3.2 KB, so an image of 100 by 100 cells needs some 32 MB for its cells alone.
    const std::uint64_t batchSize = 2 * static_cast<std::uint64_t>(threads);
    VM_RETURN_IF_FAILED(batch.allocate(batchSize));
    std::uint64_t image = 0;
    while (image < cameras.count) {
        std::uint64_t batchCount = 0;
        // `image` carries on from batch to batch and passes over images not selected for meshing.
        // An empty batch can only mean that the images have run out.
        for (; image < cameras.count && batchCount < batchSize; ++image)
            if (cameras.data[image].selection.imageMeshing == 1)
                batch.data[batchCount++] = static_cast<std::uint32_t>(image);
        if (batchCount == 0)
            break;
        VM_RETURN_IF_FAILED(runBatch(params, cameras, batch.data, batchCount, threads, tiePoints, progress, tiles));
        if (isCancelled(progress))
            return E_ABORT;
    }

    // Counts first so that the flat arrays can be allocated at their exact size. The filling loop
    // below must visit the tiles in the same order and number.
    std::uint64_t viewCount = 0;
    std::uint64_t neighbourCount = 0;
    for (std::uint64_t i = 0; i < cameras.count; ++i)
        for (std::uint64_t t = 0; t < tiles.perImage.data[i].count; ++t) {
            ++viewCount;
            neighbourCount += tiles.perImage.data[i].items[t].neighbours.count;
        }
    // Item numbers and neighbour positions are stored in 32 bits.
    if (viewCount > UINT32_MAX || neighbourCount > UINT32_MAX)
        return E_INVALIDARG;
    Records<WorkItem> items;
    Records<MvsCamera> neighbours;
    Records<ItemNeighbourRange> ranges;
    VM_RETURN_IF_FAILED(items.allocate(viewCount));
    VM_RETURN_IF_FAILED(neighbours.allocate(neighbourCount));
    VM_RETURN_IF_FAILED(ranges.allocate(viewCount));
    std::uint32_t k = 0;
    std::uint32_t g = 0;
    for (std::uint64_t i = 0; i < cameras.count; ++i)
        for (std::uint64_t t = 0; t < tiles.perImage.data[i].count; ++t) {
            const TileOutput& tile = tiles.perImage.data[i].items[t];
            copyToWorkItem(&items.data[k], tile.view);
            items.data[k].index = k;
            const auto count = static_cast<std::uint32_t>(tile.neighbours.count);
            // The range holds the first neighbour, the number of neighbours and how many are
            // primary. A tile with 3 neighbours that follows 5 earlier ones starts at 5, and g
            // then moves to 8.
            ranges.data[k] = {g, count, tile.primary};
            for (std::uint32_t m = 0; m < count; ++m)
                copyMvsCamera(&neighbours.data[g + m], tile.neighbours.records[m]);
            g += count;
            ++k;
        }
    // The parts only point at the local blocks, which are freed when this function returns.
    DepthMapWorkListParts parts;
    parts.params = params;
    parts.imageCameras = cameras.data;
    parts.imageCount = cameras.count;
    parts.items = items.data;
    parts.itemCount = viewCount;
    parts.neighbourCameras = neighbours.data;
    parts.neighbourCount = neighbourCount;
    parts.itemNeighbours = ranges.data;
    return createDepthMapWorkListFromParts(parts, diskCache, progress, out);
}

// The given views become the items in their order, and each gets its neighbours from a selector.
// No tiling takes place, and usability comes from the texturing byte.
HRESULT buildCameraWorkList(const MvsCameraList& list, const DepthMapParams& params, IPointCameraLists* tiePoints,
                            ICameraImageSource* images, IFileDiskCache* diskCache, IProgressReportCallback* progress,
                            IDepthMapWorkList** out)
{
    Records<MvsCamera> cameras;
    VM_RETURN_IF_FAILED(makeImageCameras(params, images, 1, cameras));
    // Checked before the loops, whose 32-bit counter could not reach a larger count.
    if (list.count > UINT32_MAX)
        return E_INVALIDARG;
    Records<WorkItem> items;
    VM_RETURN_IF_FAILED(items.allocate(list.count));
    for (std::uint32_t k = 0; k < list.count; ++k) {
        copyToWorkItem(&items.data[k], list.cameras[k]);
        items.data[k].index = k;
    }
    ItemNeighbours outputs;
    VM_RETURN_IF_FAILED(outputs.perItem.allocate(list.count));
    const int threads = maxThreads();
    // One selector per thread, as its contents are changed during the search and cannot be shared.
    std::unique_ptr<NeighbourSelector[]> selectors(new (std::nothrow) NeighbourSelector[threads]);
    if (!selectors)
        return E_OUTOFMEMORY;
    const auto cameraCount = static_cast<std::uint32_t>(cameras.count);
    const auto maxNeighbours = static_cast<std::uint32_t>(std::max(params.maxNeighbours, 0));
    FirstFailure shared;
    ParallelChunks neighbourItems(list.count, 1);
    (void)parallelRegion(ParallelTeam(threads), [] { return S_OK; }, [&](int thread) -> HRESULT {
        NeighbourSelector& selector = selectors[thread];
        // Failures are recorded and not returned, so that each thread still reaches the release of
        // its selector below.
        shared.record(initNeighbourSelector(selector, params.minAngleSetting, params.maxAngleSetting, cameras.data,
                                            cameraCount, tiePoints));
        std::uint64_t k = 0, end = 0;
        while (neighbourItems.next(k, end)) {
            // After a failure in any thread the remaining views are still drawn, but without work,
            // and the loop runs out quickly.
            if (shared.failed())
                continue;
            shared.record(buildViewNeighbours(selector, maxNeighbours, params.maxWindowSide, list.cameras[k],
                                              cameras.data, tiePoints, outputs.perItem.data[k]));
        }
        releaseNeighbourSelector(selector);
        return S_OK;
    });
    // Read only after the region has ended, when no thread can record any more.
    VM_RETURN_IF_FAILED(shared.result());

    std::uint64_t neighbourCount = 0;
    for (std::uint64_t k = 0; k < outputs.perItem.count; ++k)
        neighbourCount += outputs.perItem.data[k].count;
    if (neighbourCount > UINT32_MAX)
        return E_INVALIDARG;
    Records<MvsCamera> neighbours;
    Records<ItemNeighbourRange> ranges;
    VM_RETURN_IF_FAILED(neighbours.allocate(neighbourCount));
    VM_RETURN_IF_FAILED(ranges.allocate(list.count));
    std::uint32_t g = 0;
    for (std::uint64_t k = 0; k < outputs.perItem.count; ++k) {
        const MvsCameraArray& output = outputs.perItem.data[k];
        const auto count = static_cast<std::uint32_t>(output.count);
        // Here all neighbours count as primary, so both numbers are the same.
        ranges.data[k] = {g, count, count};
        for (std::uint32_t m = 0; m < count; ++m)
            copyMvsCamera(&neighbours.data[g + m], output.records[m]);
        g += count;
    }
    DepthMapWorkListParts parts;
    parts.params = params;
    parts.imageCameras = cameras.data;
    parts.imageCount = cameras.count;
    parts.items = items.data;
    parts.itemCount = list.count;
    parts.neighbourCameras = neighbours.data;
    parts.neighbourCount = neighbourCount;
    parts.itemNeighbours = ranges.data;
    return createDepthMapWorkListFromParts(parts, diskCache, progress, out);
}

} // namespace

HRESULT createDepthMapWorkList(const DepthMapParamsInput& input, IPointCameraLists* tiePoints,
                               ICameraImageSource* images, IFileDiskCache* diskCache,
                               IProgressReportCallback* progress, IDepthMapWorkList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!tiePoints || !images)
        return E_INVALIDARG;
    return buildTiledWorkList(makeDepthMapParams(input), tiePoints, images, diskCache, progress, out);
}

HRESULT createCameraWorkList(const MvsCameraList& cameras, const DepthMapParamsInput& input,
                             IPointCameraLists* tiePoints, ICameraImageSource* images, IFileDiskCache* diskCache,
                             IProgressReportCallback* progress, IDepthMapWorkList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null camera array is accepted only together with a count of zero, which leads to a list
    // without items.
    if (!tiePoints || !images || (cameras.count && !cameras.cameras))
        return E_INVALIDARG;
    return buildCameraWorkList(cameras, makeDepthMapParams(input), tiePoints, images, diskCache, progress, out);
}

} // namespace vm
