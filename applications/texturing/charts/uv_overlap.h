// The UV overlap check: counts pairs of texture triangles of a model whose
// interiors overlap, within one chart and between charts. All parts' texture
// coordinates are laid out in the atlas plane, where every page has its own
// unit cell, so triangles on different pages never meet; a 1001 x 1001 grid
// over that plane limits the pairwise tests to triangles whose boxes share
// a cell. A pair is counted once in every cell both boxes touch.
#pragma once

#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/texturing/texels/uv_map.h"

#include <cstdint>

namespace vm {

struct UvOverlapCounts {
    std::uint64_t count; // all overlapping pairs
    std::uint64_t interCount; // pairs of different charts
    std::uint64_t intraCount; // pairs within one chart
};

// True when an edge is no longer than 2^-23 or the cross product of the
// normalised edges vanishes.
bool isDegenerateTriangle(const float a[4], const float b[4], const float c[4]);

// True when the interiors of the two triangles meet, in any corner order;
// a triangle collapsed to a segment counts when the segment passes through
// the other's interior, one collapsed to a point never does. Shared edges and corners, and a corner on an edge, do
// not overlap. Exact for coordinates on a common binary grid.
bool uvTrianglesOverlap(const UvPoint a[3], const UvPoint b[3]);

// Runs the check over every part's texture coordinates and the model's page
// count. E_INVALIDARG for a null model, a part without texture
// coordinates, no pages, or no finite UV point; UV points that are not
// finite are left out, with their triangles. The counts are written only
// on success. The cells are checked on `team` (the calling thread's team
// without one); the counts are the same on any team.
HRESULT checkUvOverlaps(IReconstruction* model, UvOverlapCounts* counts);
HRESULT checkUvOverlaps(IReconstruction* model, ParallelTeam team, UvOverlapCounts* counts);

} // namespace vm
