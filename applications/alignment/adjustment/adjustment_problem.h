// Building bundle-adjustment problems: a component or a window of cameras
// of the engine turned into the flat arrays the adjuster consumes (one
// AdjustedCamera block per camera and per rig instance without its
// reference camera, and per point a PointTrack, an AdjustedPoint and a run
// of ImageObservations), the two robust losses and the per-solve settings.
//
// Problem stamps: every collection of cameras takes a fresh value of the
// engine's problem counter under the engine's problem lock and writes it
// into the cameras (and the rigs and rig instances it meets); points and
// observations are accepted only when all their cameras carry it (E_FAIL
// otherwise). Each worker thread uses only its own workspace.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The fixFlags of a camera held entirely: position and orientation held,
// focal, centre and distortion fixed.
inline constexpr std::uint32_t kHeldFully = 0x3010c;
// A point all of whose observing blocks are held fully stays out of the
// problem.
inline constexpr std::uint32_t kPointDropMask = kHeldFully;
// Flags of a neighbour camera's block in a window problem.
inline constexpr std::uint32_t kNeighbourBlockFlags = 0x3013f;
// Flags of a rig block: every intrinsic fixed, the pose free.
inline constexpr std::uint32_t kRigBlockFlags = 0x33c;
// The point buffer is released after a run when larger than this.
inline constexpr std::uint64_t kPointBufferKeepBytes = 0x400000;

// Tie-point weights by observation count.
float tiePointWeight(std::uint32_t observationCount);

// The set-up the engine's loading does per thread: engine and settings,
// the adjuster with its point refinement counts (10, 150, 0), the
// control-point loss (metric 6, 4 e) and the tie-point loss (metric 6,
// 0.75 e), e = "s222".
HRESULT initBundleAdjustmentWorkspace(BundleAdjustmentWorkspace& workspace, SfmEngine* engine);

// The problem's cameras (a window) in the workspace's list, stamped with a
// fresh value (the stamp the window's points are collected with).
HRESULT setProblemCameras(BundleAdjustmentWorkspace& workspace, SfmCamera* const* cameras, std::uint32_t count);

// Blocks of every camera of the component plus one per rig instance whose
// reference camera is not in it.
HRESULT buildComponentCameraBlocks(BundleAdjustmentWorkspace& workspace, SfmComponent* component,
                                   std::uint32_t* blockCount, AdjustedCamera** blocks, std::int32_t* stamp);
// The same for the workspace's problem cameras.
HRESULT buildWindowCameraBlocks(BundleAdjustmentWorkspace& workspace, std::uint32_t* blockCount,
                                AdjustedCamera** blocks, std::int32_t* stamp);
// The problem cameras (calibration groups held fixed unless the camera
// keeps its own) plus every other camera observing a collected problem
// point as a fully fixed block. Call collectWindowPoints first.
HRESULT buildWindowCameraBlocksWithNeighbours(BundleAdjustmentWorkspace& workspace, std::uint32_t* blockCount,
                                              AdjustedCamera** blocks, std::int32_t* stamp);

// The arrays of one problem's points, inside the workspace's point buffer.
struct ProblemPoints {
    std::uint32_t pointCount;
    AdjustedPoint* values;
    PointTrack* tracks;
    std::uint32_t observationCount;
    ImageObservation* observations;
};

HRESULT buildComponentPoints(BundleAdjustmentWorkspace& workspace, SfmComponent* component,
                             const AdjustedCamera* blocks, std::int32_t stamp, ProblemPoints* out);
// Every point a problem camera observes, once each, skipping 0x4200000;
// each collected point learns its position in the list.
HRESULT collectWindowPoints(BundleAdjustmentWorkspace& workspace);
std::uint64_t problemPointCount(const BundleAdjustmentWorkspace& workspace);
HRESULT buildWindowPoints(BundleAdjustmentWorkspace& workspace, const AdjustedCamera* blocks, std::int32_t stamp,
                          ProblemPoints* out);

// Room for n camera blocks in the workspace; the old contents are not kept.
HRESULT reserveProblemBlocks(BundleAdjustmentWorkspace& workspace, std::uint64_t n);

// Marks at most two blocks as the gauge (0x10002) before the first solve of
// a rig-first stage.
void chooseGaugeCameras(std::uint32_t blockCount, AdjustedCamera* blocks);

// Cost-decrease stop threshold min(0.001 n, 0.1) and the outlier test
// (4.0, 2 e).
void configureSolverForObservations(IBundleAdjuster* adjuster, std::uint32_t observationCount, float maxError);

// After a run: the collected points are forgotten and the point buffer is
// released when above 4 MiB.
void finishProblem(BundleAdjustmentWorkspace& workspace);

} // namespace vm
