// The work records of the two-pass mode's first pass: per texture block a
// colour-cluster accumulator gathers every camera's samples of the block's
// texel points, and the finish step writes each masked texel's K largest
// clusters, as colours with their sample counts, into the extra layers 1
// to K of the pages (layer 0 is left to the second pass). K is the page
// writer's layer count minus 1.
//
// The record shares the base fields, statistics and states of the
// accumulating record (work_record.h).
//
// Threads: a record is prepared, fed and finished by one thread at a time;
// the statistics are added to atomically.
#pragma once

#include "applications/texturing/records/texel_colour_accumulator.h"
#include "applications/texturing/records/work_record.h"

#include <cstdint>

namespace vm {

struct LayeredWorkRecord : TexturingWorkRecord {
    Holder<ITexelColourAccumulator> accumulator;
    std::uint32_t texelPointCount = 0;
    const TexelPoint* texelPoints = nullptr; // borrowed from the texel set
    std::uint32_t layerCount = 0; // K
};

// A batch's records, zeroed.
struct LayeredWorkRecordArray {
    std::uint64_t count = 0;
    LayeredWorkRecord* records = nullptr;
};

// Null when the byte size overflows or the allocation fails; an empty array
// for count 0.
LayeredWorkRecordArray* createLayeredWorkRecords(std::uint64_t count);
// From the last record to the first: the accumulator, then the base
// members; frees the array. Null is allowed.
void destroyLayeredWorkRecords(LayeredWorkRecordArray* array);

// The accumulator's data size plus the base estimate.
std::uint64_t estimateLayeredRecordMemory(LayeredWorkRecord& record);

// The base preparation, the texel points, K from the page writer and the
// accumulator of the code's camera-model instance; statistic 7 becomes the
// in-region count. E_NOTIMPL for a page writer of 12 layers or more, the
// base preparation's, the texel set's or the accumulator's failure
// otherwise (statistic 7 then unchanged).
HRESULT prepareLayeredRecord(LayeredWorkRecord& record, std::uint32_t blockIndex, ITexturingPartBatch* batch,
                             const TexturingCameraArray* cameras, ITexturePageSet* atlas, CameraModelCode code);

// One camera's windows into the accumulator; on success statistic 4 gains
// 1, statistic 1 the milliseconds and statistic 5 the colour window's
// pixels. The accumulator's failure changes no statistic.
HRESULT addCameraToLayeredRecord(LayeredWorkRecord& record, std::uint32_t camera, const PixelRect& colourWindow,
                                 const std::uint8_t* colourPixels, std::uint32_t depthDownscale,
                                 const PixelRect& depthWindow, const DepthGridCell* depthCells);

// A cluster as a texel: Y, Cb, Cr (offset by 128) to B, G, R clamped to
// [0, 255] and truncated, then the low 8 bits of the sample count; byte 0
// in bits 0-7.
std::uint32_t clusterTexel(const ColourCluster& cluster);

// Reduces the clusters and writes cluster t K + j of every masked layout
// texel t into layer j + 1 (texels off the pages, on pages without an
// image of that layer or past the cluster list are skipped). The time goes
// into statistic 3 on every path.
HRESULT writeLayeredTexels(LayeredWorkRecord& record);

// The base release, then the accumulator is released and the points
// forgotten.
HRESULT releaseLayeredRecord(LayeredWorkRecord& record);

// The first pass's record operations: estimate, finish and release.
struct LayeredRecordOperations {
    std::uint64_t (*estimateMemory)(LayeredWorkRecord& record);
    HRESULT (*finish)(LayeredWorkRecord& record);
    HRESULT (*release)(LayeredWorkRecord& record);
};
const LayeredRecordOperations& layeredRecordOperations();

} // namespace vm
