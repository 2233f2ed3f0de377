// The data a depth-map tile is estimated on: per cell a depth hypothesis
// (depth, cost, two tilt angles) in several slices of a device volume, the
// score volume with the pair sums and the texture map, the host buffers that
// carry all tiles in and out, and the per-cell kernels that copy, compare,
// shift and randomise hypotheses with the device's random generators.
//
// A hypothesis is a Float4: x the depth along the cell's viewing ray (valid
// when > 0), y the cost 0..10000 (10000 also: not scored yet), z and w the
// tilt angles in degrees. The invalid hypothesis is (-1, 10000, 0, 0). The
// footprint of a depth d is d times slot 0's inverse focal length, the size
// of one pixel at that depth. Cell (x, y) belongs to the reference pixel
// whose centre is ((x + originX) scaleX + 0.5, (y + originY) scaleY + 0.5).
//
// Threads: one GPU worker thread owns a context and a volume set. Stor11 is
// a single surface per device, so only one context per device may be alive.
// Every launch and copy of a tile goes to the tile's stream; launches answer
// nothing, their failures come back from the next synchronisation.
#pragma once

#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "platform/cuda/cuda_types.h"
#include "platform/cuda/xorwow.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr cuda::Float4 kInvalidHypothesis{-1.0f, 10000.0f, 0.0f, 0.0f};
inline constexpr float kUnscoredCost = 10000.0f;
// Lines of a propagation sweep handled one after another within each band.
inline constexpr int kSweepBandLines = 48;
// The reserve beyond the tile's own data in the device-memory estimate.
inline constexpr std::uint64_t kTileMemoryReserve = 20983808;
// The largest smoothing radius and the cells of its window: the colour
// weights kept per cell.
inline constexpr int kSmoothingRadius = 2;
inline constexpr int kSmoothingWindow = (2 * kSmoothingRadius + 1) * (2 * kSmoothingRadius + 1);

// The device objects of one tile size on one device, reused for every tile
// of an image.
struct HypothesisTileContext {
    DevicePitchedVolume hypothesisVolume; // Float4, width x height x sliceCount
    DeviceArray spareArray;               // empty in this stage
    // Float, width x height x (slotCount + 1): slice 0 the similarity sums,
    // slice 1 the weight sums, slice textureSlice the texture map.
    DevicePitchedVolume scoreVolume;
    DevicePitchedBuffer stagingPlane;     // Float4, width x height
    DeviceArray snapshotArray;            // Float4, bound to Stor11
    DevicePitchedBuffer randomStates;     // 16 x 16 generators
    // The similarity and weight sums of a propagation pass, one cell per
    // (position along the line, row of the pass), sized for both sweep
    // directions: max(width, height) x max(ceil(width/48), ceil(height/48)).
    DevicePitchedBuffer sweepSimilaritySums;
    DevicePitchedBuffer sweepWeightSums;
    // ScoreMemo (two Float4 elements), width x height x sliceCount: per
    // cell of every slice the pair sums of the last hypothesis scored there
    // or carried there with its sums (see ScoreMemo).
    DevicePitchedVolume scoreMemo;
    // Float, kSmoothingWindow elements per cell side by side, width x
    // height: the colour weights of each cell's smoothing window, written
    // once per tile from the reference image (see prepareSmoothingWeights).
    DevicePitchedBuffer smoothingWeights;
    // Float, width x height: each cell's cost factor of the smoothing
    // weight, written by every smoothing pass before it reads them.
    DevicePitchedBuffer smoothingCostFactors;
    std::int32_t width = 0;  // padded tile size, set by the caller
    std::int32_t height = 0;
    std::int32_t device = 0;
    std::uint8_t paramsFlag = 0;
    std::int32_t sliceCount = 5; // set by the caller
    float paramsValue = 0.0f;
    float depthMin = 0.0f;
    float depthMax = 0.0f;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    std::int32_t scaleX = 1;
    std::int32_t scaleY = 1;
    std::int32_t slotCount = 0;    // camera slots of the device's images
    std::int32_t textureSlice = 0; // slotCount: a slice of its own
    // Whether scoring takes the pair sums of a hypothesis from the memo when
    // the memo holds that very hypothesis; false scores every hypothesis
    // afresh (the same bits, more work).
    bool reuseScores = true;
};

// The pair sums (s, w) of one scored hypothesis kept with its cell: the
// hypothesis's depth and angles and the similarity settings they were
// scored with, compared bit for bit before the sums stand in for a new
// scoring of the same cell. The sums are those of the images, cameras and
// tile origin of the tile being estimated: uploadTileHypotheses and the
// allocation empty the memo, and a caller that changes the uploaded images
// or camera tables in between sets reuseScores to false.
struct ScoreMemo {
    float depth; // <= 0: empty
    float angle1;
    float angle2;
    float similaritySum;
    float weightSum;
    float minApicalAngleDeg;
    std::uint32_t fullScale;
    std::uint32_t unused;
};
static_assert(sizeof(ScoreMemo) == 32);
inline constexpr ScoreMemo kEmptyScoreMemo{-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0};

// Three page-locked host buffers of tile count x padded area Float4 cells,
// and the tiling they are cut by: tile (tx, ty) owns the padded area that
// starts at cell (ty tilesPerRow + tx) paddedArea; its cell (k, j) sits at
// j paddedWidth + k.
struct TileVolumeSet {
    cuda::Float4* buffers[3] = {nullptr, nullptr, nullptr};
    std::int32_t inputIndex = 0;
    std::int32_t hypothesisIndex = 1;
    std::int32_t statisticsIndex = 2;
    std::int32_t tilesPerRow = 0;
    std::int32_t paddedWidth = 0;
    std::int32_t paddedHeight = 0;
    std::int32_t tileCount = 0;
    std::int64_t paddedArea = 0; // paddedWidth x paddedHeight
};

// Cell addressing of a pitched volume: cell (x, y) of slice s is in row
// s sliceHeight + y.
struct Int3 {
    int x, y, z;
};
// Kernel085: the row of cell (y, slice) of a volume; x picks nothing here.
template <class T>
inline T* Kernel085(const cuda::PitchedPtr& volume, Int3 position, int sliceHeight)
{
    return reinterpret_cast<T*>(static_cast<std::uint8_t*>(volume.ptr) +
                                (static_cast<std::size_t>(position.z) * sliceHeight + position.y) * volume.pitch);
}
// Kernel082: reads the cell at `position` into `out`.
template <class T>
inline void Kernel082(T& out, const cuda::PitchedPtr& volume, Int3 position, int sliceHeight)
{
    out = Kernel085<T>(volume, position, sliceHeight)[position.x];
}
// Kernel083: writes `value` into the cell at `position`.
template <class T>
inline void Kernel083(const T& value, const cuda::PitchedPtr& volume, Int3 position, int sliceHeight)
{
    Kernel085<T>(volume, position, sliceHeight)[position.x] = value;
}

// The pixel centre of cell (x, y) in the reference image.
inline cuda::Float2 cellPixelCentre(int x, int y, int originX, int originY, int scaleX, int scaleY)
{
    return {float((x + originX) * scaleX) + 0.5f, float((y + originY) * scaleY) + 0.5f};
}

// Whether the tile's data fits the current device's free memory:
// 4 (pw ph (12 sliceCount + slotCount + 9 + 26) + fw fh + 2 sums) + 20,983,808 bytes,
// in 64 bits, with sums the cells of one sweep sum buffer. False when the
// memory cannot be queried.
bool fitsDeviceMemory(std::uint64_t paddedWidth, std::uint64_t paddedHeight, std::uint64_t fullWidth,
                      std::uint64_t fullHeight, std::uint64_t slotCount, std::uint64_t sliceCount);

// Allocates the device objects of a context whose width, height and
// sliceCount are set, binds the snapshot array to Stor11, seeds the random
// generators (default stream, then a device-wide wait) and fills device,
// slotCount and textureSlice. A slot count below 2 (no neighbour, so no pair
// would write the sums the cost is read from) is refused with E_INVALIDARG,
// as are sizes below 1. On failure nothing is left allocated.
HRESULT allocHypothesisTile(const GpuUploadContext& upload, HypothesisTileContext* context);
// Waits for the device (a failure releases nothing and is answered), then
// releases every object; a failing release becomes the result.
HRESULT releaseHypothesisTile(HypothesisTileContext* context);

// Allocates the three buffers (portable page-locked) for the set's tiling
// fields. A failing allocation gives 0x83330000 | error, one without memory
// kGpuHostAllocationFailed; all three are freed then. E_INVALIDARG for a
// tiling whose byte size overflows or is empty.
HRESULT allocTileVolumeSet(TileVolumeSet* set);
HRESULT releaseTileVolumeSet(TileVolumeSet* set);

// The input block of tile (tileX, tileY) into slice 0, then the texture map.
// Answers the copy's result.
HRESULT uploadTileHypotheses(int tileX, int tileY, cuda::StreamHandle stream, const HypothesisTileContext& context,
                             const TileVolumeSet& set);
// A slice into the block of tile (tileX, tileY) of buffer `bufferIndex`.
HRESULT downloadTileSlice(int bufferIndex, int tileX, int tileY, int slice, cuda::StreamHandle stream,
                          const HypothesisTileContext& context, const TileVolumeSet& set);

void copyHypothesisSlice(int src, int dst, cuda::StreamHandle stream, const HypothesisTileContext& context);
// dst takes src where dst is invalid, or where src is valid and cheaper.
void keepBetterHypotheses(int src, int dst, cuda::StreamHandle stream, const HypothesisTileContext& context);
// Slice 0's valid depths moved by k footprints into dst, cost 10000.
void shiftDepths(float k, int dst, cuda::StreamHandle stream, const HypothesisTileContext& context);
// Valid depths moved by up to +-range footprints (kept where that leaves the
// depth range); invalid cells drawn from the whole range when initInvalid.
void perturbDepths(bool initInvalid, float range, int src, int dst, cuda::StreamHandle stream,
                   const HypothesisTileContext& context);
// Both tilt angles of every cell drawn uniformly from [-80, 80), cost 10000.
void randomizeAngles(int slice, cuda::StreamHandle stream, const HypothesisTileContext& context);
// The slice copied into the Stor11 surface.
void snapshotSlice(int slice, cuda::StreamHandle stream, const HypothesisTileContext& context);

} // namespace vm
