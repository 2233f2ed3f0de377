// Work records of texture blocks: one per block of a part batch. The base
// record takes its block from the batch (footprints, cropped mesh and map,
// texels, box and frame), lists the texel points inside the box and marks
// them in a mask; the accumulating record adds three colour-band
// accumulators and writes the blended texels into the pages.
//
// State: 0 new, 1 prepared (whatever the preparation's outcome), 2
// released. A released record can be prepared again; its mask buffer is
// kept and resized.
//
// Threads: a record is prepared, fed and finished by one thread at a time;
// the statistics are added to atomically.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/records/part_batch.h"
#include "applications/texturing/records/texel_output.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vm {

enum WorkRecordState : std::int32_t {
    kWorkRecordNew = 0,
    kWorkRecordPrepared = 1,
    kWorkRecordReleased = 2,
};

// Indices of WorkRecordStatistics.
enum WorkRecordStatistic : int {
    kStatImagePreparationMs = 0,
    kStatCameraStepMs = 1,
    kStatNormaliseMs = 2,
    kStatWriteMs = 3,
    kStatCameraSteps = 4,
    kStatWindowPixels = 5,
    kStatSamples = 6,
    kStatInRegionTexels = 7,
};

struct TexturingWorkRecord {
    std::uint32_t footprintCount = 0;
    const ImageWindowRecord* footprints = nullptr;
    std::atomic<std::int64_t> statistics[8] = {};
    const TexturingCameraArray* cameras = nullptr;
    Holder<ITexelSampleSet> texels;
    Holder<ITexturePageSet> atlas;
    Holder<IPartMesh> blockMesh;
    Holder<IUvMap> blockUvMap;
    float boxMin[4] = {};
    float boxMax[4] = {};
    double frame[9] = {};
    std::vector<std::uint32_t> inRegion;
    CountedBuffer<std::uint8_t> mask;
    std::uint32_t blockIndex = 0;
    std::int32_t state = kWorkRecordNew;
};

struct AccumulatingWorkRecord;

// The per-camera step of an accumulating record: the camera's colour
// window (inclusive, with its pixels) and its depth window and cells at
// `depthDownscale` image pixels per cell. `scratch` is the calling
// worker's reusable buffer.
using AddCameraToRecord = HRESULT (*)(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>& scratch,
                                      std::uint32_t camera, const PixelRect& colourWindow,
                                      const std::uint8_t* colourPixels, std::uint32_t depthDownscale,
                                      const PixelRect& depthWindow, const DepthGridCell* depthCells);

// The operations of an accumulating record. Tables differ only in the
// add-camera step, which each pass installs for its camera model.
struct AccumulatingRecordOperations {
    std::uint64_t (*estimateMemory)(AccumulatingWorkRecord& record);
    HRESULT (*finish)(AccumulatingWorkRecord& record);
    HRESULT (*release)(AccumulatingWorkRecord& record);
    AddCameraToRecord addCamera;
};

struct AccumulatingWorkRecord : TexturingWorkRecord {
    CountedBuffer<Float4> bands[3];
    std::uint32_t texelPointCount = 0;
    const TexelPoint* texelPoints = nullptr;
    const AccumulatingRecordOperations* operations = nullptr;
};

// The common table: its add-camera step does nothing and answers S_OK.
const AccumulatingRecordOperations& baseAccumulatingRecordOperations();

// The common table with `addCamera` in the add-camera slot (null keeps the
// common step).
AccumulatingRecordOperations accumulatingRecordOperations(AddCameraToRecord addCamera);

// A batch's records: `count` zeroed records, each with `operations`
// installed.
struct AccumulatingWorkRecordArray {
    std::uint64_t count = 0;
    AccumulatingWorkRecord* records = nullptr;
};

// Null (nothing allocated) when the byte size overflows, the allocation
// fails or `operations` is null; an empty array for count 0.
AccumulatingWorkRecordArray* createAccumulatingWorkRecords(std::uint64_t count,
                                                           const AccumulatingRecordOperations* operations);
// Destroys the records from the last to the first (band buffers first,
// then the base members) and frees the array; null is allowed.
void destroyAccumulatingWorkRecords(AccumulatingWorkRecordArray* array);

// Takes block `blockIndex` from the batch (a reference held for the call),
// replaces the atlas when one is given, stores the camera array pointer,
// lists the texel points inside the box (room for all of them is made
// first) and marks the mask. The state becomes 1 whatever happened; the
// first failure is returned.
HRESULT prepareWorkRecord(TexturingWorkRecord& record, std::uint32_t blockIndex, ITexturingPartBatch* batch,
                          const TexturingCameraArray* cameras, ITexturePageSet* atlas);

// Forgets the footprints and the cameras, releases the mesh, the map, the
// texels and the atlas, empties the in-region list (the mask stays) and
// sets the state to 2. S_OK.
HRESULT releaseWorkRecord(TexturingWorkRecord& record);

// 8 x texels + the block mesh's bytes + the texel set's + the map's; the
// accumulating record adds 48 bytes a texel point. Prepared records only.
std::uint64_t estimateWorkRecordMemory(TexturingWorkRecord& record);
std::uint64_t estimateAccumulatingRecordMemory(AccumulatingWorkRecord& record);

// Takes the texel points, sets statistic 7 to the in-region count and
// fills each band with {0, 0, 0, 1e-38} a texel point.
HRESULT prepareAccumulators(AccumulatingWorkRecord& record);

// Normalises the bands and writes the masked texels into layer 0 of the
// atlas pages (texels off the pages or on pages without an image are
// skipped); the write time goes into statistic 3 on every path.
HRESULT writeAccumulatedTexels(AccumulatingWorkRecord& record);

// The base release, then the band buffers are freed and the texel points
// forgotten.
HRESULT releaseAccumulators(AccumulatingWorkRecord& record);

} // namespace vm
