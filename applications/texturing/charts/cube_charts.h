// The first cut of a part mesh into charts that both unwrap algorithms
// make: every triangle takes one of six directions (the faces of a cube),
// and the triangles of one direction grow breadth-first into charts, each
// an orthographic projection onto its face, limited in extent and free of
// folds. The result is a UV map with one UV triangle per mesh triangle and
// one UV point per mesh vertex of each chart, in model units, every chart
// starting at (0, 0). The chart set groups a map's triangles into charts by
// shared UV edges, with the small chart operations the later steps use.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/triangle_edge_table.h"
#include "applications/core/pools/two_array_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/texturing/charts/segment_grid.h"
#include "applications/texturing/texels/uv_map.h"

#include <cstdint>

namespace vm {

struct ChartOptions {
    float maxChartWidth; // largest u extent of a chart
    float maxChartHeight; // largest v extent
    float smallIslandArea; // largest area of an island that may change direction
    std::int32_t islandTriangleLimit; // 0: no island absorption
};

// Classes 0..5: +x, +y, +z, -x, -y, -z of the unnormalised normal
// (b - a) x (c - a); the first of equal candidates wins.
std::uint8_t classifyTriangleNormal(const Float4& a, const Float4& b, const Float4& c);
// (u, v) of a point on the face of a class; u x v points along the class
// direction, so a chart is never mirrored.
SegmentGridPoint projectOnClassFace(std::uint8_t cls, const Float4& p);

// The cube-projection map of a mesh. E_INVALIDARG for a width or height
// not above 0, a negative island area, a corner index past the vertices or
// non-finite positions that leave no grid; E_OUTOFMEMORY.
HRESULT buildCubeProjectionCharts(IUvMap** out, std::uint32_t vertexCount, const Float4* positions,
                                  std::uint32_t triangleCount, const MeshTriangle* triangles,
                                  const ChartOptions& options);
// The same over a part mesh: all its vertex and triangle slots.
HRESULT buildCubeProjectionCharts(IUvMap** out, IPartMesh* mesh, const ChartOptions& options);

struct ChartRange {
    std::uint32_t first;
    std::uint32_t count;
};

// One part's charts over a UV map (one reference held).
struct ChartSet {
    Holder<IUvMap> map;
    std::uint32_t uvCount = 0;
    UvPoint* uvs = nullptr;
    std::uint32_t triangleCount = 0;
    UvTriangle* triangles = nullptr;
    EdgeAdjacency twins; // UV half-edges, -1 on a boundary
    std::uint32_t chartCount = 0;
    CountedBuffer<ChartRange> charts;
    CountedBuffer<std::uint32_t> chartTriangles;
};

// Charts = triangles joined through shared UV edges, numbered by their
// lowest triangle, each chart's triangles in increasing order.
// E_INVALIDARG for a UV index past the points.
HRESULT groupChartsByUvEdges(ChartSet& set, IUvMap* map);
// The chart list as a two-array record: 32-bit values the triangles of the
// charts one after another, 64-bit values per chart first | count << 32.
HRESULT setChartSetFromCharts(ChartSet& set, IUvMap* map, ITwoArrayRecord* charts);
HRESULT makeChartList(const ChartSet& set, ITwoArrayRecord** out);

// Every UV point of the chart times the factor, each point once; `scratch`
// holds one bit per UV point and is left cleared.
void scaleChartUvs(ChartSet& set, std::uint32_t chart, float factor, CountedBuffer<std::uint8_t>& scratch);
// Minimum and maximum as homogeneous points (third and fourth 1); an empty
// chart gives (+FLT_MAX, +FLT_MAX) to (-FLT_MAX, -FLT_MAX).
void chartUvBox(const ChartSet& set, std::uint32_t chart, float box[2][4]);
// The box with a margin of 3 on every side, in whole cells.
void chartBoxWithMargin(const ChartSet& set, std::uint32_t chart, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                        std::int32_t* height);

struct ChartBoundarySegment {
    float start[4];
    float end[4];
    std::uint32_t halfEdge;
};
// One segment per half-edge of the chart without twin, appended.
HRESULT collectChartBoundaryEdges(const ChartSet& set, std::uint32_t chart,
                                  GrowableArray<ChartBoundarySegment>& segments, float box[2][4] = nullptr);

} // namespace vm
