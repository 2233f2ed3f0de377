// The stored side of the colouring visibility maps: the cache key they live
// under, the descriptor of a tile's raster grid, the per-part visible-vertex
// counts table and the choice of the tiles that see a batch of parts.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/mvs/depthmaps/mvs_camera.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kVisibilityCameraSetCode = 0x3007; // item 0xFFFFFFFF
inline constexpr std::uint32_t kVisibilityCountsCode = 0x3008;    // item 0
inline constexpr std::uint32_t kVisibilityMapCode = 0;            // item = camera-set entry

// The key text: the model's identifier, "-maxTileSide-visibilityDownscale-
// imagesDownscale-countsOnmasksOn", then 32 lower-case digits of the
// four-sum hash over every camera whose colouring byte is 1 (its index and
// its description at downscale 1). The table's failures unchanged.
HRESULT createVisibilityKey(IGuidValue** out, const GUID& modelId, const ColouringParams& params, bool countsOn,
                            bool masksOn, ICameraImageSource* cameras);

// The 36-byte descriptor of a tile's raster grid: 4, hash A, hash B, 0,
// the window values x0, y0, imageWidth, imageHeight, 0. A runs over bytes
// 800-831 of the tile record; B over the 36 settings bytes and then the
// model's identifier.
struct GridDescriptor {
    std::uint32_t values[9];
};
GridDescriptor gridDescriptor(const MvsCamera& tile, const void* settings36, const GUID& modelId);

// The counts table of the maps, one u32 per (entry, part) at entry x
// partCount + part. The table is valid only with its maps: a missing
// entry, an unreadable one, or one of another size gives S_FALSE and a
// zeroed table, and the caller must then count every map as missing.
HRESULT readVisibilityCounts(IFileDiskCache* store, IUnknown* key, std::uint32_t partCount,
                             std::uint32_t entryCount, CountedBuffer<std::uint32_t>& counts);
HRESULT writeVisibilityCounts(IFileDiskCache* store, IUnknown* key, const CountedBuffer<std::uint32_t>& counts);

// The tiles (copies, in tile order) of `tiles` whose image has some entry m
// of `entryImages` with counts[part + m x partCount] not 0 for a part of
// the batch. `out` is emptied first.
HRESULT selectCamerasSeeingParts(const CountedBuffer<std::uint32_t>& counts, std::uint32_t partCount,
                                 const std::uint32_t* entryImages, std::uint32_t entryCount,
                                 const std::uint32_t* batch, std::uint32_t batchCount, const MvsCameraArray& tiles,
                                 MvsCameraArray* out);

// The entries (camera-set entry numbers, from the last to the first) whose
// map is still to be computed: usable by their camera's colouring byte,
// without a stored map, and, when `seesRegion` is given, of an image that
// sees the model's region (asked once per image). With `countsValid` false
// a stored map counts as missing too, since its counts were lost. `out` is
// emptied first; a failing camera call ends the walk with its code.
struct MapPresence {
    virtual bool hasMap(std::uint32_t entry) = 0;
    // Null-object default: every image sees the region.
    virtual HRESULT seesRegion(std::uint32_t /*image*/, bool* sees)
    {
        *sees = true;
        return S_OK;
    }
};
HRESULT listEntriesWithoutMap(const MvsCameraArray& entries, ICameraImageSource* cameras, bool countsValid,
                              MapPresence& presence, GrowableArray<std::uint32_t>& out);

} // namespace vm
