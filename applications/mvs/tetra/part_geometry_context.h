// The working state of one part's surface computation, as far as the point
// set assembly and the tetrahedralisation fill it: the sample records with
// their radii, the position hash, the per-camera sample lists, the part's
// camera entries and the camera lists of the neighbour samples (seam
// records), the neighbour boxes and the part's boxes.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/vector4f_triple.h"
#include "applications/mvs/fusion/point_hash_set.h"
#include "applications/mvs/tetra/part_point_source.h"
#include "applications/mvs/tetra/sample_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct CameraSamplePair {
    std::uint32_t sample;
    float weight;
};

struct CameraSampleRange {
    std::uint64_t start;
    std::uint64_t count;
};

struct PartCameraEntry {
    std::uint32_t cameraId;
    std::uint32_t word;
    std::uint32_t start;
    std::uint32_t count;
};

struct SeamRecord {
    std::uint32_t sample;
    std::uint32_t cameraStart;
    std::uint32_t cameraCount;
};

struct GeometryBox {
    Vector4f min{};
    Vector4f max{};
};

struct PartGeometryContext {
    SampleStore samples; // records and radii
    GrowableArray<CameraSamplePair> cameraSamples;
    GrowableArray<CameraSampleRange> cameraRanges; // one per camera
    PointHashSet pointHash;

    GrowableArray<PartCameraEntry> cameraEntries;
    GrowableArray<std::uint32_t> cameraIndexList; // camera-entry indices
    IdMap<std::uint32_t> cameraEntryOfId;

    // The boxes of the part: global grid (origin, cell), whole region, own
    // grid (origin, cell), sample bounds, camera reach, part box, working box.
    GeometryBox globalGrid, region, partGrid, sampleBounds, reach, partBox, work;

    GrowableArray<SeamRecord> seamRecords;
    IPartPointSource* source = nullptr; // borrowed
    Vector4fTripleArray neighbourBoxes;
    std::uint32_t partIndex = 0;

    std::uint64_t chunkStart = 0;
    std::uint64_t chunkCount = 0;
};

// The index of the part's camera entry for camera `id`, added (with `word`
// and an empty vertex list) when the part has none yet. E_OUTOFMEMORY when
// the entries are full or cannot grow (the context is left as it was).
HRESULT findOrAddCameraEntry(PartGeometryContext& context, std::uint32_t id, std::uint32_t word,
                             std::uint32_t* out);

} // namespace vm
