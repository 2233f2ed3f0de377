// Matching a component's cameras against the projections of its points.
// After a component has grown, many features of its cameras still lack a
// point although they show points that other cameras observe. The points
// are put into an octree; for each camera the nodes inside its view frustum
// are visited, each point is projected into the image, and its descriptor
// (that of the observation seen from the most similar direction) is compared
// with the features within a small radius of the projection. Mutual best
// pairs that pass the ratio test become correspondences, linked into tracks
// after each batch of cameras; at the end the changed points are
// triangulated again and those that fail are dissolved.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

// Leaves hold at most this many points.
inline constexpr std::uint32_t kOctreeLeafPoints = 5000;
// Counted once in the progress of matching against points.
inline constexpr std::uint32_t kCameraMatchedAgainstPoints = 0x20000;
// Points that are never matched against: control, free, poorly conditioned.
inline constexpr std::uint32_t kPointNotProjected = 0x1022000;

struct PointOctreeNode {
    double centre[3];
    double halfExtent[3];
    PointOctreeNode* children[8]; // octant 4 x + 2 y + z (1 = upper half); null when empty
    std::uint32_t first; // the node's points are contiguous in the point array
    std::uint32_t count;
    std::uint32_t leaf;
};

using OctreePointArray = ChunkedArray<SfmPoint*, 65536>;
using OctreeNodePool = ChunkedArray<PointOctreeNode, 4096>;

// The points and cameras of one component being matched, and the octree
// over the points.
struct ProjectedPointSet {
    OctreePointArray points;
    GrowableArray<SfmCamera*> cameras;
    OctreeNodePool nodes;
};

// The points of the range whose coordinate (axis 0, 1, 2; divided by W) is
// above `split` move to its end; returns the size of the lower part.
std::uint32_t partitionPoints(OctreePointArray& points, std::uint32_t first, std::uint32_t count, int axis,
                              double split);
inline std::uint32_t partitionPointsByY(OctreePointArray& points, std::uint32_t first, std::uint32_t count,
                                        double split)
{
    return partitionPoints(points, first, count, 1, split);
}
inline std::uint32_t partitionPointsByZ(OctreePointArray& points, std::uint32_t first, std::uint32_t count,
                                        double split)
{
    return partitionPoints(points, first, count, 2, split);
}

// Builds the octree over points first .. first + count - 1, reordering
// them. A node of more than kOctreeLeafPoints points whose smallest
// half-extent exceeds 1e-8 is split into octants, unless every point would
// fall into one octant (then it stays a leaf). E_OUTOFMEMORY from the pool.
HRESULT buildPointOctree(OctreeNodePool& pool, OctreePointArray& points, std::uint32_t first, std::uint32_t count,
                         PointOctreeNode** out);

// The six planes (normal x, y, z, offset; inside when normal . X + offset >
// 0) of the camera's view out to `far` along its axis.
void buildViewFrustum(const SfmCamera& camera, double far, double planes[6][4]);

// Matches one camera against the points of the set through the octree and
// appends (feature of the camera, first observed feature of the point,
// distance, flags 0) to `out`. The state's point records must cover the
// set's points. 0 or E_OUTOFMEMORY.
HRESULT matchCameraAgainstPoints(ProjectionMatchState& state, SfmCamera& camera, const ProjectedPointSet& set,
                                 const PointOctreeNode* root, CorrespondenceList& out);

// Runs the set's cameras in batches (8 T, or all that remain when fewer
// than 16 T remain; T the engine's thread count), linking each batch's
// correspondences with `stamp` under the engine's lock; then triangulates
// the changed points at (2 e)^2 and dissolves those that fail.
HRESULT matchImagesInBatches(SfmEngine& engine, ProjectedPointSet& set, const PointOctreeNode* root,
                             std::int32_t stamp);

// The whole pass over one component.
HRESULT matchComponentAgainstPoints(SfmEngine& engine, SfmComponent* component);

} // namespace vm
