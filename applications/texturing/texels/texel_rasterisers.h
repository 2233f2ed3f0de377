// Rasterisers in texel space: a scan converter for triangles and a
// cell-walking traversal for segments, each in a coverage-only form (marks
// a float grid with 1.0) and a texel-writing form that also stores the
// surface point and the encoded normal the texel shows.
//
// Texel (i, j) is the cell [i, i + 1) x [j, j + 1) of a row-major grid of
// width W. The triangle forms convert with the current rounding mode, which
// their callers set to round toward +infinity (R(v) is then the ceiling):
// rows [R(first), R(end)), spans [R(left), R(right)), so with positions
// shifted by -0.5 a texel is covered when its centre lies in the triangle
// (top-left fill). A triangle whose corners are passed with
// (y1 - y2)(x0 - x2) - (y0 - y2)(x1 - x2) < 0 draws nothing.
//
// Normals are stored 8 bits a component, e = trunc((c + 1) x 127.5) mod 256
// of the normalised normal, packed as ex << 16 | ey << 8 | ez: a zero
// normal gives 127 in every component, a NaN component gives 0.
#pragma once

#include "applications/document/modelstore/model_store_types.h"

#include <cstdint>

namespace vm {

struct SurfaceTexel {
    float x;
    float y;
    float z;
    std::uint32_t normal;
};
static_assert(sizeof(SurfaceTexel) == 16);

std::uint32_t encodeTexelNormal(float x, float y, float z);

struct TexelCoverageTarget {
    float clipMin[4];
    float clipMax[4];
    float* coverage;
    std::uint32_t stride;
    std::uint32_t rows;
};

// Position x, y (lanes 2, 3: 1) and the two interpolated attributes.
struct TexelTriangleVertex {
    float position[4];
    float attributes[4];
};

struct TriangleTexelSetup {
    SurfaceTexel* texels;
    std::uint32_t width;
    std::uint32_t height;
    Float4 p0, p1MinusP0, p2MinusP0;
    Float4 n0, n1MinusN0, n2MinusN0;
};

struct SegmentTexelSetup {
    SurfaceTexel* texels;
    float* coverage;
    std::uint32_t width;
    std::uint32_t height;
    Float4 p0, p1MinusP0;
    Float4 n0, n1MinusN0;
};

struct SegmentCoverageGrid {
    float* coverage;
    std::uint32_t stride;
    // Rows of the grid; texels outside it are never written.
    std::uint32_t rows;
};

void rasteriseTriangleCoverage(const TexelCoverageTarget& target, const TexelTriangleVertex& a,
                               const TexelTriangleVertex& b, const TexelTriangleVertex& c);
void rasteriseTriangleTexels(const TexelCoverageTarget& target, const TriangleTexelSetup& setup,
                             const TexelTriangleVertex& a, const TexelTriangleVertex& b, const TexelTriangleVertex& c);

// The segment forms walk in double precision and write only texels inside
// the grid.
void traceSegmentCoverage(const SegmentCoverageGrid& grid, const float p0[2], const float p1[2]);
void encodeNormalTexels(const SegmentTexelSetup& setup, const float p0[2], const float p1[2]);

struct UvPoint;
struct UvTriangle;
struct MeshDescription;

// A chart-border edge of a block: its two end points (block texel space in
// x, y) and the half-edge 3 x triangle + corner it runs along.
struct BlockEdgeRecord {
    float p0[4];
    float p1[4];
    std::uint32_t halfEdge;
    std::uint32_t pad[3];
};
static_assert(sizeof(BlockEdgeRecord) == 48);

// The triangle pass over one block: every listed triangle's UVs, taken
// relative to the block's page (pageU, pageV), scaled by texelsPerUnit and
// moved to the block's texel origin. Runs in round toward +infinity and
// puts the thread's mode back.
void rasteriseBlockTriangles(float texelsPerUnit, float originX, float originY, float pageU, float pageV,
                             std::uint32_t triangleCount, const std::uint32_t* triangleList, const UvPoint* uvs,
                             const UvTriangle* uvTriangles, const MeshDescription& mesh, const Float4* normals,
                             std::uint32_t width, std::uint32_t height, SurfaceTexel* texels, float* coverage);

// The edge pass over one block: each edge traced with the position and
// normal of its half-edge's two mesh vertices.
void rasteriseBlockEdges(std::uint32_t edgeCount, const BlockEdgeRecord* edges, const MeshDescription& mesh,
                         const Float4* normals, std::uint32_t width, std::uint32_t height, SurfaceTexel* texels,
                         float* coverage);

// Each end point of every edge writes that end's mesh vertex position and
// normal, and marks it covered, at column clamp(trunc(x + 0.5), 0,
// width - 1) and row the same in y over the height: the texel whose
// corner (i, j) lies nearest the point, which past a texel's middle is the
// next one (an end at (-3.2, 7.9) writes texel (0, 8), one at (16.64,
// 46.72) texel (17, 47)). An end with a NaN coordinate writes nothing;
// later edges overwrite earlier ones.
void writeEdgeEndTexels(std::uint32_t edgeCount, const BlockEdgeRecord* edges, const MeshDescription& mesh,
                        const Float4* normals, std::uint32_t width, std::uint32_t height, SurfaceTexel* texels,
                        float* coverage);

} // namespace vm
