// The neighbour-agreement filter of a stored depth map: for every reference
// pixel the number of neighbour maps that, looked up where the reference
// point projects, hold about the depth the point has in that neighbour;
// pixels with too few confirmations (more of them next to a depth jump) are
// rejected. Also the page-locked staging of depth maps, their upload into
// map arrays and the bindings of the two map textures, which the merge pass
// (depth_map_merging.h) shares.
//
// Map texels are float2 (depth, spread code); a depth <= 0 is no depth.
// During a pass camera slot 0 holds the reference, slot 1 the current
// neighbour. Kernel079 reads the reference map, Kernel080 the neighbour map,
// both bilinear at texel coordinates (texel (i, j) is the depth of pixel
// centre (i + 0.5, j + 0.5)).
//
// Threads: one host thread drives a pass on its device; the per-neighbour
// launches go to one stream, so each counts cell is updated by one thread at
// a time.
#pragma once

#include "applications/mvs/gpu/device_memory.h"
#include "platform/cuda/cuda_types.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// (confirmations, -1, 0) per reference pixel; a rejected pixel is (0, -1, 0).
struct AgreementCount {
    float x;
    float y;
    float z;
};
static_assert(sizeof(AgreementCount) == 12);

struct FilterPassContext {
    DeviceArray maps[3];        // float2, maxWidth x maxHeight; 0 and 1 neighbours, 2 the reference
    DevicePitchedBuffer counts; // AgreementCount, refWidth x refHeight
    std::int32_t refWidth = 0;
    std::int32_t refHeight = 0;
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
};

// Three page-locked buffers of width x height texels (rows of `width`).
struct MapStaging {
    cuda::Float2* buffers[3] = {nullptr, nullptr, nullptr};
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The smallest (x) and largest (y) positive depth of a map; an empty map
// keeps (3.4028235e38, 0).
inline constexpr cuda::Float2 kEmptyDepthRange{3.4028235e38f, 0.0f};

// The three maps and the counts (set to (0, -1, 0), waited for). On failure
// everything made is released and the handles cleared.
HRESULT createFilterPassContext(FilterPassContext* context);
// Releases all four; answers the counts' failure, else the highest-numbered
// map's, else S_OK.
HRESULT releaseFilterPassContext(FilterPassContext* context);

// Portable page-locked buffers of staging.width x staging.height texels; a
// runtime failure or a null buffer (kGpuHostAllocationFailed) frees all
// three.
HRESULT allocPortableStaging(MapStaging* staging);
// Frees all three; the last failure, the loop going on after one.
HRESULT freeStaging(MapStaging* staging);
// The whole staging buffer into map `mapIndex`, asynchronously on `stream`.
HRESULT uploadStagedMap(int stagingIndex, int mapIndex, cuda::StreamHandle stream, const DeviceArray* maps,
                        const MapStaging& staging);

HRESULT bindReferenceMap(const DeviceArray* maps);
HRESULT unbindReferenceMap();
HRESULT bindNeighbourMap(int mapIndex, const DeviceArray* maps);
HRESULT unbindNeighbourMap();

// Queues the count of the bound neighbour on `stream`; not waited for.
HRESULT launchAgreementCount(cuda::Float2 depthRange, std::int32_t neighbourWidth, std::int32_t neighbourHeight,
                             cuda::StreamHandle stream, const FilterPassContext& context);
// Rejects the pixels with too few confirmations, the depth jumps about a
// pixel read from a linear copy of the reference map; waits for the device.
HRESULT runAgreementFilter(const FilterPassContext& context);
// refWidth x refHeight cells, rows packed.
HRESULT readAgreementCounts(const FilterPassContext& context, AgreementCount* counts);

} // namespace vm
