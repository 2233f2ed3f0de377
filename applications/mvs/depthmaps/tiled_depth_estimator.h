// The depth-hypothesis estimation of one reference view on the current
// device. The view is cut into tiles of at most 2048 x 2048 pixels, each
// estimated with a 64-pixel apron to the right and below: the prior samples
// of every tile go into the input buffer of a TileVolumeSet, the tile
// routine of the routine table runs the tiles one by one on one stream, and
// the inner part of every tile (a 3-cell border dropped) is written back into
// the DepthSample array and a Float4 hypothesis map.
//
// The caller fills the estimator (routine table, sink, sizes, upload
// context, params, samples, device), calls setupTiledEstimation and
// runTiledEstimation, and always releases it with releaseTiledEstimation,
// after a failure too.
//
// Threads: one GPU worker thread owns an estimator; the params' fullScale is
// changed by the tile routines while they run.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/hypothesis_volumes.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "applications/mvs/gpu/cuda_error_check.h"
#include "platform/hresult.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace vm {

struct TiledDepthEstimator;

// The intermediate result of the estimation: the reference item's index and
// four RGBA8 images of the view (depth, cost, angle 1, angle 2).
inline constexpr std::uint32_t kHypothesisImagesResult = 0x20000005u;
// The threshold the tile routines evaluate and clean with.
inline constexpr float kHypothesisCostThreshold = 0.5f;
inline constexpr std::uint64_t kMaxTileSide = 2048;
inline constexpr std::uint64_t kTileApron = 64;
// Cells of every padded tile's border that are not written back.
inline constexpr std::uint64_t kWriteBackBorder = 3;
// 10000 / 255: a cost code to a device cost.
inline constexpr float kCostCodeToCost = 39.215687f;
// Slices of the hypothesis volume of a tile.
inline constexpr std::int32_t kTileSliceCount = 5;

using TileRoutine = HRESULT (*)(TiledDepthEstimator& estimator, int tileX, int tileY, CudaStream& stream,
                                HypothesisTileContext& context);
using AngleTrialRoutine = void (*)(TiledDepthEstimator& estimator, int sliceA, int sliceB, CudaStream& stream,
                                   HypothesisTileContext& context);
using DepthRefinementRoutine = void (*)(TiledDepthEstimator& estimator, bool initInvalid, const float* ranges,
                                        int start, int steps, int sliceA, int sliceB, int sliceC, CudaStream& stream,
                                        HypothesisTileContext& context, DepthEstimationParams& params);

// The routines handed to the estimator; the tile loop calls only the third.
struct TileRoutineTable {
    AngleTrialRoutine trialRandomAngles = nullptr;
    DepthRefinementRoutine refineRandomDepths = nullptr;
    TileRoutine estimateTile = nullptr;
};

struct HypothesisImages {
    std::uint64_t referenceIndex;
    IRasterImage* depth;
    IRasterImage* cost;
    IRasterImage* angle1;
    IRasterImage* angle2;
};

// Seconds the estimation of one view spent in each phase, summed over its
// tiles. The processor backend's launches return when they are done, so a
// phase ends with its last launch; a backend that queues launches would
// mark the phase boundaries on the stream instead.
struct DepthPhaseTimes {
    double upload = 0; // images (set by the caller) and tile priors to the device
    double initialisation = 0; // the first scoring of the priors
    double propagation = 0; // the iterations: random steps, angle trials, sweeps, smoothing
    double filtering = 0; // the final smoothing, texture refinement and cleaning
    double writeBack = 0; // the result and statistics slices to the host, into the samples
    std::int32_t iterations = 0;
};

// Adds the seconds since the last lap (or its start) to a phase's time.
class PhaseClock {
public:
    void lap(double& phase)
    {
        const auto now = std::chrono::steady_clock::now();
        phase += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

struct TiledDepthEstimator {
    TileRoutineTable routines;
    HypothesisTileContext context;
    TileVolumeSet volumes;
    std::uint64_t tilesX = 0;
    std::uint64_t tilesY = 0;
    std::uint64_t paddedTileWidth = 0;
    std::uint64_t paddedTileHeight = 0;
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    std::uint64_t tileCount = 0;
    std::uint64_t paddedTileArea = 0;
    CudaStream stream;
    std::vector<cuda::Float4> hypothesisMap; // full width x height: (depth, cost code, angle 1, angle 2)
    DepthEstimationParams* params = nullptr;
    GpuUploadContext* upload = nullptr;
    DepthSample* samples = nullptr; // full width x height
    IProgressReportCallback* progress = nullptr;
    std::int32_t scaleX = 1;
    std::int32_t scaleY = 1;
    std::uint32_t estimatedWidth = 0;
    std::uint32_t estimatedHeight = 0;
    std::uint32_t fullWidth = 0;
    std::uint32_t fullHeight = 0;
    std::int32_t device = 0;
    float threshold = kHypothesisCostThreshold;
    std::uint64_t referenceIndex = 0; // of the intermediate result
    DepthPhaseTimes phaseTimes;
    // What setup allocated, so that release frees only that.
    bool volumesAllocated = false;
    bool contextAllocated = false;
    bool streamCreated = false;

    const DeviceImageInfo& imageInfo() const { return upload->imageInfo[context.device]; }
};

// Tiling, memory check, volume set, tile context and stream. When the work
// does not fit the device, "CUDA error: Not enough device memory." is
// reported with kGpuNotEnoughMemory, which is answered; nothing is
// allocated. A failing step releases what the earlier ones allocated.
HRESULT setupTiledEstimation(TiledDepthEstimator& estimator);
// Fills the tile inputs from the samples, runs every tile, writes the
// results back into the samples and the hypothesis map. A tile failure or a
// failing progress report ends the run with its result.
HRESULT runTiledEstimation(TiledDepthEstimator& estimator);
// Releases the volume set, the tile context and the stream, in that order,
// and frees the hypothesis map; a failing release replaces the result.
HRESULT releaseTiledEstimation(TiledDepthEstimator& estimator, HRESULT result);

// The tiling of the estimated size: tiles of at most 2048 pixels a side,
// each padded by the apron.
void planTiles(TiledDepthEstimator& estimator);
// The steps of the run, for tests: every padded block of the input buffer
// filled with (-1, 10000, 0, 0), then the prior of the samples copied in.
void fillTileInputs(TiledDepthEstimator& estimator);
void writeBackTiles(TiledDepthEstimator& estimator);
// The four diagnostic images of the hypothesis map.
HRESULT makeHypothesisImages(const TiledDepthEstimator& estimator, HypothesisImages* images);

} // namespace vm
