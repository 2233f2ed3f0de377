// The visibility grid of one image: its tie points are projected into it,
// triangulated in the image plane and binned into square cells of 64
// pixels; every cell then scores the other images through the tracks of the
// points at the corners of its triangles and keeps a ranked list of
// candidate images and of neighbour combinations (one or two images). The
// adaptive tiling splits and merges these lists.
//
// Threads: a grid and its scratch tables belong to one thread at a time; the
// cameras and the tie-point source are shared read-only.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <cstdint>

namespace vm {

inline constexpr std::int32_t kVisibilityCellSize = 64;
inline constexpr std::uint32_t kCellListLength = 100;
inline constexpr std::uint32_t kCombinationScratch = 10000;
// Twice the largest number of combinations two lists can make, rounded up.
inline constexpr std::uint32_t kDuplicateSlots = 32768;

// Up to four images in ascending order, empty places -1.
struct NeighbourCombination {
    std::int32_t images[4];
    std::uint32_t count; // 1 to 4
    float score;
};
static_assert(sizeof(NeighbourCombination) == 24);

// Best first. A count of -1 marks a region already emitted as separate
// tiles.
struct CellNeighbourList {
    NeighbourCombination entries[kCellListLength];
    std::int32_t count;
};

struct CellCandidate {
    std::uint32_t image;
    float score;
};

struct VisibilityCell {
    CellNeighbourList combinations;
    CellCandidate candidates[kCellListLength];
    std::uint32_t candidateCount;
};

// One triangle of the image-plane triangulation: three vertex records.
struct VertexTriangle {
    const DepthVertex* corners[3];
};

// Triangulates `count` (at least three) vertices in the plane of (u, v)
// and appends every triangle; corners that are not input vertices carry
// index -1. The vertex array may be reordered; the index field names each
// vertex. A result of S_FALSE means no triangles.
using TriangulateVertices = HRESULT (*)(DepthVertex* vertices, std::uint32_t count,
                                        GrowableArray<VertexTriangle>& triangles);

// The planar Delaunay triangulation as a TriangulateVertices: triangles
// touching the enclosing artificial vertices are left out, and the vertex
// array is left as it is. S_FALSE (no triangles) for fewer than three
// vertices or vertices without area.
HRESULT triangulateDepthVertices(DepthVertex* vertices, std::uint32_t count,
                                 GrowableArray<VertexTriangle>& triangles);

struct ScoreNode {
    float score;
    std::uint32_t stamp;
};

struct CoverCounter {
    std::uint32_t count;
    std::uint32_t pass;
};

// A cell an image covers in the cover fallback, with the image's score
// there; chains run through `next` (UINT32_MAX ends one).
struct CellChainNode {
    std::uint32_t cell;
    float score;
    std::uint32_t next;
};

struct CombinationKey {
    std::uint32_t position;
    float key;
};

struct DuplicateSlot {
    std::uint32_t generation;
    std::uint32_t position;
};

struct VisibilityGrid {
    std::int32_t cellSize = kVisibilityCellSize;
    std::int32_t imageIndex = -1;
    std::int32_t gridWidth = 0;
    std::int32_t gridHeight = 0;
    std::uint32_t cameraCount = 0;
    CountedBuffer<VisibilityCell> cells; // row-major
    CountedBuffer<ScoreNode> scoreNodes; // per image
    GrowableArray<std::uint32_t> scoredImages; // the images met under the current stamp
    std::uint32_t stamp = 1;
    CountedBuffer<CoverCounter> coverCounters; // per cell
    std::uint32_t coverPass = 1;
    CountedBuffer<std::uint32_t> chainHeads; // per image
    CountedBuffer<std::uint32_t> chainCounts; // per image: cells met in the current pass
    GrowableArray<CellChainNode> chainNodes;
    float fallbackThreshold = 0.1f;
    CountedBuffer<NeighbourCombination> combinations; // scratch
    CountedBuffer<CombinationKey> keys;               // scratch
    CountedBuffer<DuplicateSlot> duplicates;          // open addressing, power of two
    std::uint32_t duplicateGeneration = 0;
};

// Builds the grid of one image from its whole-image camera, the whole-image
// cameras of all images (by image index) and the tie points. E_FAIL when
// the image has no observation record or the tie points refer outside
// their arrays; E_OUTOFMEMORY; failures of the source and the triangulator
// unchanged.
HRESULT buildVisibilityGrid(VisibilityGrid& grid, std::int32_t cellSize, const MvsCamera& imageCamera,
                            std::uint32_t cameraCount, const MvsCamera* cameras, IPointCameraLists* tiePoints,
                            TriangulateVertices triangulate);

// Keys of the first `count` scratch combinations: count + 1 - score /
// maxScore - 2^-23, so that fewer images come first and, among equal
// counts, higher scores. Returns maxScore.
float rankCombinations(VisibilityGrid& grid, std::uint32_t count);

// The `limit` smallest keys of the first `count` ranked scratch
// combinations, ascending, copied into `list`.
void takeBestCombinations(VisibilityGrid& grid, std::uint32_t count, CellNeighbourList& list);

// The scratch tables and per-image state the tiling uses, when the grid is
// built elsewhere (tests).
HRESULT prepareGridScratch(VisibilityGrid& grid);

void releaseVisibilityGrid(VisibilityGrid& grid);

// Whether triangle a and triangle b share interior points (touching does
// not count).
bool trianglesOverlap(const float a[3][2], const float b[3][2]);

} // namespace vm
