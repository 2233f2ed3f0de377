// What happens to a tile's hypotheses between and after the propagation
// iterations: edge-aware smoothing of depth and tilt, depth shifts driven by
// the reference image's texture map, removal of costly hypotheses and small
// isolated regions, and the confidence statistics of the final hypotheses.
//
// A statistics cell is (depth, q0, peak ratio, resolution ratio): q0 = 1 -
// S / W of the final hypothesis; the peak ratio min(10, q0 / min(q-3, q+3))
// with qk the same value for the depth moved by k footprints (small: a
// distinct minimum); the resolution ratio the smallest footprint ratio
// (target / reference) among the pairs that agree with the hypothesis, 0
// when none does. Cells without a valid hypothesis stay (-1, 10000, 0, 0).
//
// Neighbourhood kernels read the frozen copy in Stor11 and write the slice,
// so no cell reads a neighbour the same launch has changed. The launchers
// queue their kernels on the tile's stream and answer nothing.
#pragma once

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/hypothesis_volumes.h"
#include "applications/mvs/depthmaps/image_upload.h"

#include <cmath>

namespace vm {

namespace MVSCudaGeometry {
// a for v well below mid, b well above it, (a + b) / 2 at v = mid.
inline float sigmoid2(float a, float b, float width, float mid, float v)
{
    return a + (b - a) / (1.0f + std::exp(10.0f * (mid - v) / width));
}
} // namespace MVSCudaGeometry

// The two factors of the weight below: near 1 for a cost well under 4000,
// and for a depth distance (in footprints) well under 8.
inline float costWeightFactor(float cost) { return MVSCudaGeometry::sigmoid2(1.0f, 0.0f, 0.6f, 0.4f, cost / 10000.0f); }
inline float depthDistanceFactor(float distance)
{
    return MVSCudaGeometry::sigmoid2(1.0f, 0.01f, 12.0f, 8.0f, distance);
}
inline float CU_PROP2_computeSimDistWeight_device(float cost, float distance)
{
    return costWeightFactor(cost) * depthDistanceFactor(distance);
}

// The colour weights of the smoothing into context.smoothingWeights, from
// the bound reference image and the tile's origin and scale: once per tile,
// after the tile's origin is set and before its first smoothing.
void prepareSmoothingWeights(cuda::StreamHandle stream, const HypothesisTileContext& context);
// Slice 0 snapshotted, then smoothed at radius 2 with camera slot 0: cells
// at least two cells from the tile edge take the weighted mean depth and
// angles of their valid neighbours, each weighted by its cost, its depth
// distance in footprints and the square of its colour weight
// (prepareSmoothingWeights); costs stay. Each cell's cost factor is taken
// once per pass into context.smoothingCostFactors.
void smoothHypotheses(cuda::StreamHandle stream, const HypothesisTileContext& context);
// Valid depths of `slice` moved by a + b t footprints, t the cell's texture
// map value; cost 10000.
void shiftDepthsByTexture(float a, float b, int slice, cuda::StreamHandle stream, const HypothesisTileContext& context);
// Slice 0: cells costing more than threshold x 10000 are discarded, the
// result backed up into backupSlice, eroded twice and grown back twice from
// the backup. Cells on the tile border never change.
void cleanHypotheses(float threshold, int backupSlice, cuda::StreamHandle stream, const HypothesisTileContext& context);
// The statistics cells of slice 0 into statisticsSlice, using workSlice
// (left holding slice 0 with cost 10000) and the score sums.
void computeHypothesisStatistics(int workSlice, int statisticsSlice, cuda::StreamHandle stream,
                                 const HypothesisTileContext& context, const DeviceImageInfo& info,
                                 SimilarityParamsData params);

namespace filtering_detail {
// The same at any radius from 1 to kSmoothingRadius (other radii queue
// nothing); the smoothing reads the weights prepared at its own radius.
void prepareSmoothingWeights(int radius, cuda::StreamHandle stream, const HypothesisTileContext& context);
void smoothHypotheses(int radius, cuda::StreamHandle stream, const HypothesisTileContext& context);
} // namespace filtering_detail

} // namespace vm
