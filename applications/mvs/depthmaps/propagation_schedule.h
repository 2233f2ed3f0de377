// The per-tile routines of the tiled estimator: starting from the prior
// hypotheses of the tile, iterations of random depth refinement with
// shrinking ranges, random tilt trials, four directional propagation sweeps
// and smoothing; then texture-guided refinement, cleaning, confidence
// statistics and the download of hypotheses and statistics.
//
// Slices of the hypothesis volume: 0 the current estimate; 1 the trial
// slice (also the backup of the cleaning and the work slice of the
// statistics); 2 the best of a series of trials, finally the statistics;
// 1 to 4 one propagation sweep each. Everything goes to the estimator's
// stream, waited on once per iteration and at the end of the tile.
#pragma once

#include "applications/mvs/depthmaps/tiled_depth_estimator.h"

namespace vm {

// In footprints; random step i of iteration g uses entry min(g + i, 5).
inline constexpr float kPerturbationRanges[6] = {10000.0f, 1000.0f, 100.0f, 10.0f, 1.0f, 1.0f};

// trialRandomAngles, refineRandomDepths, estimateTileStandard.
TileRoutineTable standardTileRoutines();

HRESULT estimateTileStandard(TiledDepthEstimator& estimator, int tileX, int tileY, CudaStream& stream,
                             HypothesisTileContext& context);
// `steps` perturbations of sliceA through sliceB, the best kept in sliceC,
// which replaces sliceA at the end; nothing at all for steps <= 0.
void refineRandomDepths(TiledDepthEstimator& estimator, bool initInvalid, const float* ranges, int start, int steps,
                        int sliceA, int sliceB, int sliceC, CudaStream& stream, HypothesisTileContext& context,
                        DepthEstimationParams& params);
// One random tilt trial of sliceA through sliceB.
void trialRandomAngles(TiledDepthEstimator& estimator, int sliceA, int sliceB, CudaStream& stream,
                       HypothesisTileContext& context);
// Slice 0 shifted by +(a, b) and -(a, b) by texture through sliceB, the
// best of the three kept in sliceC and copied back to slice 0.
void refineByTexture(TiledDepthEstimator& estimator, float a, float b, int sliceB, int sliceC, CudaStream& stream,
                     HypothesisTileContext& context, DepthEstimationParams& params);

} // namespace vm
