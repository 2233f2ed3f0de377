/*
 * Gathers camera samples for a texture block's texels and writes the resulting colour clusters
 * into the page images. Control runs prepare, then one add per camera, then write, then release,
 * all on the same record: preparation builds the accumulator that the later steps need, and adding
 * or writing without it answers E_POINTER. Clusters are laid out by texel, K in a row, and the
 * write step turns that order into page, layer and pixel positions. The record arrays are created
 * and destroyed here too.
 */
#include "applications/texturing/records/layered_work_record.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/records/step_stopwatch.h"
#include "applications/texturing/records/texel_output.h"

#include <new>
#include <vector>

namespace vm {

LayeredWorkRecordArray* createLayeredWorkRecords(std::uint64_t count)
{
    // Bounds the count before the multiplication by the record size, so the byte size stays within
    // a signed 64-bit value.
    if (count > std::uint64_t(INT64_MAX) / sizeof(LayeredWorkRecord))
        return nullptr;
    auto* array = new (std::nothrow) LayeredWorkRecordArray;
    if (!array)
        return nullptr;
    if (count) {
        array->records = new (std::nothrow) LayeredWorkRecord[static_cast<std::size_t>(count)];
        if (!array->records) {
            delete array;
            return nullptr;
        }
    }
    // Set only once the records exist, so the count matches what destroyLayeredWorkRecords walks.
    // For count 0 the records pointer stays null.
    array->count = count;
    return array;
}

void destroyLayeredWorkRecords(LayeredWorkRecordArray* array)
{
    if (!array)
        return;
    for (std::uint64_t i = array->count; i-- > 0;) {
        LayeredWorkRecord& record = array->records[i];
        // The accumulator was created over points that belong to the texel set, so it goes first
        // and the texel set last.
        record.accumulator.reset();
        record.mask.free();
        record.inRegion = {};
        record.blockUvMap.reset();
        record.blockMesh.reset();
        record.atlas.reset();
        record.texels.reset();
    }
    delete[] array->records;
    delete array;
}

std::uint64_t estimateLayeredRecordMemory(LayeredWorkRecord& record)
{
    // A record without an accumulator, such as one not yet prepared, counts only its base memory.
    const std::uint64_t accumulator = record.accumulator ? record.accumulator->getDataSize() : 0;
    return accumulator + estimateWorkRecordMemory(record);
}

HRESULT prepareLayeredRecord(LayeredWorkRecord& record, std::uint32_t blockIndex, ITexturingPartBatch* batch,
                             const TexturingCameraArray* cameras, ITexturePageSet* atlas, CameraModelCode code)
{
    VM_RETURN_IF_FAILED(prepareWorkRecord(record, blockIndex, batch, cameras, atlas));
    if (!record.texels || !record.atlas)
        return E_POINTER;
    std::uint32_t n = 0;
    SurfaceTexel* points = nullptr;
    VM_RETURN_IF_FAILED(record.texels->GetTexels(&n, &points));
    const std::uint32_t layers = record.atlas->layerCount();
    // Layer 0 gets no clusters, so 4 layers give K = 3; a page set of 0 layers gives 0 instead of
    // wrapping round.
    const std::uint32_t k = layers ? layers - 1 : 0;
    const std::uint32_t cameraCount = cameras ? static_cast<std::uint32_t>(cameras->size()) : 0;
    const TexturingCamera* cameraRecords = cameras ? cameras->data() : nullptr;
    record.accumulator.reset();
    VM_RETURN_IF_FAILED(
        createTexelColourAccumulator(record.accumulator.put(), code, k, cameraCount, cameraRecords, n, points));
    // The record takes the points and K only after the accumulator was created, and the statistic
    // is stored last, so a failure above leaves these fields as they were.
    record.texelPointCount = n;
    record.texelPoints = points;
    record.layerCount = k;
    record.statistics[kStatInRegionTexels].store(static_cast<std::int64_t>(record.inRegion.size()));
    return S_OK;
}

HRESULT addCameraToLayeredRecord(LayeredWorkRecord& record, std::uint32_t camera, const PixelRect& colourWindow,
                                 const std::uint8_t* colourPixels, std::uint32_t depthDownscale,
                                 const PixelRect& depthWindow, const DepthGridCell* depthCells)
{
    StepStopwatch watch(record.statistics[kStatCameraStepMs]);
    if (!record.accumulator || !record.blockMesh) {
        watch.cancel();
        return E_POINTER;
    }
    // The samples are placed relative to the block mesh's origin, which is why the mesh is
    // required above along with the accumulator.
    const HRESULT hr = record.accumulator->addCameraSamples(record.blockMesh->getOrigin(), 0, camera, &colourWindow,
                                                            colourPixels, depthDownscale, &depthWindow, depthCells);
    if (FAILED(hr)) {
        watch.cancel();
        return hr;
    }
    record.statistics[kStatCameraSteps].fetch_add(1);
    watch.stop();
    // Window corners are inclusive, hence the + 1: x0 = 10 and x1 = 19 make 10 pixels. Widening to
    // 64 bits first keeps the difference and the product from overflowing 32 bits.
    const std::int64_t w = std::int64_t(colourWindow.x1) - colourWindow.x0 + 1;
    const std::int64_t h = std::int64_t(colourWindow.y1) - colourWindow.y0 + 1;
    record.statistics[kStatWindowPixels].fetch_add(w * h);
    return hr;
}

std::uint32_t clusterTexel(const ColourCluster& cluster)
{
    const float y = cluster.y;
    const float cb = cluster.cb - 128.0f;
    const float cr = cluster.cr - 128.0f;
    auto byteOf = [](float v) -> std::uint32_t {
        // Written as a negated comparison so that NaN gives 0 as well; converting NaN to an
        // integer would be undefined.
        if (!(v > 0.0f))
            return 0;
        return v >= 255.0f ? 255u : static_cast<std::uint32_t>(v);
    };
    const std::uint32_t b = byteOf(y + 1.772f * cb - 0.001f * cr);
    const std::uint32_t g = byteOf(y - 0.344f * cb - 0.714f * cr);
    const std::uint32_t r = byteOf(y - 0.001f * cb + 1.402f * cr);
    const float count = cluster.count;
    // Only counts that fit a signed 32-bit integer are converted, since the conversion is
    // undefined for others; those and NaN become 0.
    const std::uint32_t n = count > -2147483648.0f && count < 2147483648.0f
                                ? static_cast<std::uint32_t>(static_cast<std::int32_t>(count))
                                : 0u;
    // The count wraps at 256. With y = 100, cb = cr = 128 and count = 300, the colour bytes are
    // 100 and the top byte is 300 - 256 = 44, giving 0x2C646464.
    return b | g << 8 | r << 16 | (n & 0xFFu) << 24;
}

HRESULT writeLayeredTexels(LayeredWorkRecord& record)
{
    StepStopwatch watch(record.statistics[kStatWriteMs]);
    if (!record.accumulator || !record.texels || !record.atlas)
        return E_POINTER;
    // Reduction has to come before the clusters are fetched, as the loop below relies on K entries
    // per texel.
    VM_RETURN_IF_FAILED(record.accumulator->reduceColourClusters());
    std::uint32_t clusterCount = 0;
    const ColourCluster* clusters = nullptr;
    VM_RETURN_IF_FAILED(record.accumulator->getClusterColours(&clusterCount, &clusters));
    TexelLayout layout;
    VM_RETURN_IF_FAILED(getTexelLayout(record.texels.get(), layout));
    ITexturePageSet* pages = record.atlas.get();
    const std::uint32_t side = pages->textureSide();
    const std::uint32_t pageCount = pages->textureCount();
    const std::uint32_t k = record.layerCount;
    if (side == 0)
        return E_UNEXPECTED;
    const std::uint32_t perRow = pagesPerRow(pageCount);
    const std::uint64_t slots = std::uint64_t(k) * pageCount;
    // Keeps the byte size of a table of 8-byte pointers within a signed 64-bit value; the product
    // of two 32-bit counts can exceed that.
    if (slots > (std::uint64_t{1} << 60) - 1)
        return E_INVALIDARG;

    // The holders keep the page images alive while the raw pixel pointers beside them are in use.
    std::vector<Holder<IRasterImage>> images;
    std::vector<std::uint32_t*> pixels;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        images.resize(slots);
        pixels.assign(slots, nullptr);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < pageCount; ++i)
        for (std::uint32_t j = 0; j < k; ++j) {
            // One slot per page and layer, the layers of a page side by side. A slot whose image
            // is missing or smaller than a page side keeps a null pointer, and its texels are
            // skipped below.
            const std::uint64_t slot = std::uint64_t(i) * k + j;
            VM_RETURN_IF_FAILED(pages->pageImage(j + 1, i, images[slot].put()));
            IRasterImage* image = images[slot].get();
            if (image && image->getWidth() >= side && image->getHeight() >= side)
                pixels[slot] = static_cast<std::uint32_t*>(image->getPixels());
        }

    const std::uint64_t maskCount = record.mask.size();
    const std::uint8_t* mask = record.mask.data();
    forEachLayoutTexel(layout, [&](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
        // Only a mask value of exactly 1 is written; texels past the end of the mask count as
        // unmasked.
        if (t >= maskCount || mask[t] != 1)
            return;
        // Layout coordinates span a grid of pages, perRow to a row. With side 1024 and perRow 4, x
        // = 1500, y = 200 falls on page 1 at column 476, element 200 * 1024 + 476 = 205276.
        const std::uint64_t page = std::uint64_t(y / side) * perRow + x / side;
        if (page >= pageCount)
            return;
        const std::uint64_t element = std::uint64_t(y % side) * side + x % side;
        for (std::uint32_t j = 0; j < k; ++j) {
            // With K = 3, texel 5 owns clusters 15 to 17, and cluster 17 (j = 2) goes to layer 3.
            const std::uint64_t c = t * k + j;
            std::uint32_t* target = pixels[page * k + j];
            if (c >= clusterCount || !target)
                continue;
            target[element] = clusterTexel(clusters[c]);
        }
    });
    return S_OK;
}

HRESULT releaseLayeredRecord(LayeredWorkRecord& record)
{
    // If the base release fails, the accumulator and the points stay in place.
    VM_RETURN_IF_FAILED(releaseWorkRecord(record));
    record.accumulator.reset();
    record.texelPointCount = 0;
    record.texelPoints = nullptr;
    return S_OK;
}

const LayeredRecordOperations& layeredRecordOperations()
{
    // A single constant table with static lifetime, so callers may keep the reference.
    static constexpr LayeredRecordOperations kOperations{estimateLayeredRecordMemory, writeLayeredTexels,
                                                         releaseLayeredRecord};
    return kOperations;
}

} // namespace vm
