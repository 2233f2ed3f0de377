// The averaging merge of a stored depth map: each reference depth becomes
// the uncertainty-weighted mean of itself and of what the neighbour maps
// give for the same surface point, moved onto the reference viewing ray.
// A depth d with spread code s in camera slot k weighs
// (1 / (1 + s d ifocal[k]))^2. Staging, upload and the map bindings are
// those of the filter pass (depth_map_filtering.h).
#pragma once

#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/depthmaps/depth_map_filtering.h"
#include "platform/cuda/cuda_types.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct MergeAvgContext {
    DeviceArray maps[3];      // float2, maxWidth x maxHeight; 0 and 1 neighbours, 2 the reference
    DevicePitchedBuffer sums; // float2 (sum of weight x depth, sum of weight), refWidth x refHeight
    std::int32_t refWidth = 0;
    std::int32_t refHeight = 0;
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
};

// The uncertainty weight of a depth.
inline float depthMergeWeight(float depth, float spread, float inverseFocal)
{
    const float w = 1.0f / (1.0f + spread * depth * inverseFocal);
    return w * w;
}

// The three maps and the zeroed sums (waited for); on failure everything
// made is released and the handles cleared.
HRESULT createMergeAvgContext(MergeAvgContext* context);
// Releases the maps, then the sums: the sums' failure, else the
// highest-numbered map's, else S_OK.
HRESULT releaseMergeAvgContext(MergeAvgContext* context);
// Page-locked (not portable) staging of width x height texels per buffer;
// freed with freeStaging. An error frees all three.
HRESULT allocStaging(MapStaging* staging);
// Queues the accumulation of the bound neighbour on `stream`.
HRESULT launchMergeAccumulate(cuda::Float2 depthRange, std::int32_t neighbourWidth, std::int32_t neighbourHeight,
                              cuda::StreamHandle stream, const MergeAvgContext& context);
// refWidth x refHeight merged depths (-1 where the reference has no depth)
// through a temporary device buffer, released on every path.
HRESULT finishMergeAvg(const MergeAvgContext& context, float* merged);

} // namespace vm
