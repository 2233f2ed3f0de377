/*
 * Carries a texture block's record from preparation to release and manages arrays of such records.
 * Preparation moves the block out of the batch, then lists and masks the texel points inside its
 * box. prepareAccumulators needs that result, because it reads the texel set and the in-region
 * count. Cameras are then added through the operations table, and finishing normalises the three
 * bands and writes band 0 to the atlas. The mask and the bands share one index, the position of
 * the point in the texel set, so their lengths have to agree.
 */
#include "applications/texturing/records/work_record.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/texturing/records/step_stopwatch.h"

#include <new>

namespace vm {

namespace {

// Builds two views of the same test: inRegion holds the indices of points that answered exactly 1,
// while mask keeps the answer of every point. If points 0, 2 and 3 of four answer 1, the list is
// {0, 2, 3} and the mask has four entries.
HRESULT fillInRegion(TexturingWorkRecord& record)
{
    std::uint32_t n = 0;
    SurfaceTexel* points = nullptr;
    if (!record.texels)
        return E_POINTER;
    VM_RETURN_IF_FAILED(record.texels->GetTexels(&n, &points));
    record.inRegion.clear();
    // The reservation is the step that can run out of memory, so it sits inside the wrapper that
    // turns this into an HRESULT.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        record.inRegion.reserve(n);
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(record.mask.reallocate(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t m = pointInBlockBox(points[i], record.frame, record.boxMin, record.boxMax);
        // Room for every point was made above, so the list never grows
        // here; a growth failure would leave the point unlisted.
        if (m == 1 && record.inRegion.size() < record.inRegion.capacity())
            record.inRegion.push_back(i);
        record.mask.data()[i] = m;
    }
    return S_OK;
}

} // namespace

HRESULT prepareWorkRecord(TexturingWorkRecord& record, std::uint32_t blockIndex, ITexturingPartBatch* batch,
                          const TexturingCameraArray* cameras, ITexturePageSet* atlas)
{
    record.blockIndex = blockIndex;
    Holder<ITexturingPartBatch> held(batch);
    // A null atlas leaves the record's present one in place. After a release there is none, so a
    // record prepared again without an atlas fails with E_POINTER when it is written.
    if (atlas)
        record.atlas = Holder<ITexturePageSet>(atlas);
    // Plain pointer without ownership: the camera array has to outlive the record's use of it, up
    // to the release.
    record.cameras = cameras;
    HRESULT hr = batch ? S_OK : E_POINTER;
    if (SUCCEEDED(hr)) {
        PreparedTextureBlock block;
        // The block's fields are taken over before the result is looked at, so after a failure the
        // record holds what the call left in the block and not the data of an earlier one.
        hr = batch->prepareBatchBlock(blockIndex, block);
        record.footprintCount = block.footprintCount;
        record.footprints = block.footprints;
        record.blockMesh = std::move(block.mesh);
        record.blockUvMap = std::move(block.uvMap);
        record.texels = std::move(block.texels);
        std::copy(block.boxMin, block.boxMin + 4, record.boxMin);
        std::copy(block.boxMax, block.boxMax + 4, record.boxMax);
        std::copy(block.frame, block.frame + 9, record.frame);
    }
    if (SUCCEEDED(hr))
        hr = fillInRegion(record);
    // Set on failure too, so callers must go by the returned HRESULT; the state alone does not
    // tell that the record is usable.
    record.state = kWorkRecordPrepared;
    return hr;
}

HRESULT releaseWorkRecord(TexturingWorkRecord& record)
{
    record.footprints = nullptr;
    record.blockMesh.reset();
    record.blockUvMap.reset();
    record.texels.reset();
    record.atlas.reset();
    // Swapping with an empty temporary gives the storage back, whereas clear() would keep the
    // capacity.
    std::vector<std::uint32_t>().swap(record.inRegion);
    record.cameras = nullptr;
    record.state = kWorkRecordReleased;
    return S_OK;
}

std::uint64_t estimateWorkRecordMemory(TexturingWorkRecord& record)
{
    std::uint64_t bytes = 0;
    if (record.texels)
        bytes += 8 * record.texels->GetTexelCount() + record.texels->GetByteSize();
    bytes += queryByteSize(record.blockMesh.get());
    if (record.blockUvMap)
        bytes += record.blockUvMap->GetByteSize();
    return bytes;
}

std::uint64_t estimateAccumulatingRecordMemory(AccumulatingWorkRecord& record)
{
    // texelPointCount is 0 until prepareAccumulators has run, so an earlier estimate leaves the
    // bands out. With 1000 points they add 48000 bytes, 16 for each of the three bands per point.
    return estimateWorkRecordMemory(record) + 48ull * record.texelPointCount;
}

HRESULT prepareAccumulators(AccumulatingWorkRecord& record)
{
    if (!record.texels)
        return E_POINTER;
    SurfaceTexel* points = nullptr;
    std::uint32_t n = 0;
    VM_RETURN_IF_FAILED(record.texels->GetTexels(&n, &points));
    record.texelPointCount = n;
    // Borrowed from the texel set, which the record keeps alive through its holder.
    record.texelPoints = points;
    record.statistics[kStatInRegionTexels].store(static_cast<std::int64_t>(record.inRegion.size()));
    for (auto& band : record.bands) {
        VM_RETURN_IF_FAILED(band.reallocate(n));
        // Every element is written, so nothing from an earlier use of the band buffers enters the
        // new sums.
        for (std::uint32_t i = 0; i < n; ++i)
            band.data()[i] = Float4{0.0f, 0.0f, 0.0f, 1e-38f};
    }
    return S_OK;
}

HRESULT writeAccumulatedTexels(AccumulatingWorkRecord& record)
{
    {
        // The inner scope ends this stopwatch before the one for writing starts, so the two times
        // do not overlap.
        StepStopwatch watch(record.statistics[kStatNormaliseMs]);
        const std::uint64_t n = record.bands[0].size();
        // Band 0 sets the length for all three; a shorter band 1 or 2 would be read past its end.
        if (record.bands[1].size() < n || record.bands[2].size() < n)
            return E_UNEXPECTED;
        normaliseAccumulators(n, record.bands[0].data(), record.bands[1].data(), record.bands[2].data());
    }
    StepStopwatch watch(record.statistics[kStatWriteMs]);
    if (!record.atlas)
        return E_POINTER;
    // Bounded by both arrays that are indexed together: a mask of 500 and a band of 400 give 400
    // texels.
    const std::uint64_t count = std::min<std::uint64_t>(record.mask.size(), record.bands[0].size());
    return writeTexelsToPages(record.texels.get(), count, record.mask.data(), record.bands[0].data(),
                              record.atlas.get());
}

HRESULT releaseAccumulators(AccumulatingWorkRecord& record)
{
    const HRESULT hr = releaseWorkRecord(record);
    if (FAILED(hr))
        return hr;
    for (auto& band : record.bands)
        band.free();
    // The points belong to the texel set that the base release has just let go, so the pointer
    // must not be kept.
    record.texelPointCount = 0;
    record.texelPoints = nullptr;
    return S_OK;
}

namespace {

HRESULT addNoCamera(AccumulatingWorkRecord&, CountedBuffer<std::uint8_t>&, std::uint32_t, const PixelRect&,
                    const std::uint8_t*, std::uint32_t, const PixelRect&, const DepthGridCell*)
{
    return S_OK;
}

// Filled by position, so the order must follow the struct: estimate, finish, release, add camera.
constexpr AccumulatingRecordOperations kBaseOperations{estimateAccumulatingRecordMemory, writeAccumulatedTexels,
                                                       releaseAccumulators, addNoCamera};

} // namespace

const AccumulatingRecordOperations& baseAccumulatingRecordOperations() { return kBaseOperations; }

AccumulatingRecordOperations accumulatingRecordOperations(AddCameraToRecord addCamera)
{
    // Works on a copy, so the common table stays as it is. Records store only a pointer to their
    // table, so the caller has to keep the returned value alive as long as they use it.
    AccumulatingRecordOperations table = kBaseOperations;
    if (addCamera)
        table.addCamera = addCamera;
    return table;
}

AccumulatingWorkRecordArray* createAccumulatingWorkRecords(std::uint64_t count,
                                                           const AccumulatingRecordOperations* operations)
{
    // Dividing the limit instead of multiplying the count keeps the check itself from wrapping.
    if (!operations || count > std::uint64_t(INT64_MAX) / sizeof(AccumulatingWorkRecord))
        return nullptr;
    auto* array = new (std::nothrow) AccumulatingWorkRecordArray;
    if (!array)
        return nullptr;
    // For count 0 records stays null, which the destroy function copes with: its loop does not run
    // and delete[] accepts null.
    if (count) {
        array->records = new (std::nothrow) AccumulatingWorkRecord[static_cast<std::size_t>(count)];
        if (!array->records) {
            delete array;
            return nullptr;
        }
    }
    array->count = count;
    for (std::uint64_t i = 0; i < count; ++i)
        array->records[i].operations = operations;
    return array;
}

void destroyAccumulatingWorkRecords(AccumulatingWorkRecordArray* array)
{
    if (!array)
        return;
    // The test comes before the decrement takes effect in the body, so an unsigned index works
    // down to 0: count 3 visits 2, 1, 0.
    for (std::uint64_t i = array->count; i-- > 0;) {
        AccumulatingWorkRecord& record = array->records[i];
        for (auto& band : record.bands)
            band.free();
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

} // namespace vm
