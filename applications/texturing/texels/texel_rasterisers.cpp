// Built with -frounding-math: the triangle pass runs in round toward
// +infinity and every operation of it must see that mode.
#include "applications/texturing/texels/texel_rasterisers.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/mesh/structures/mesh_description.h"
#include "applications/texturing/texels/uv_map.h"

#include <cfenv>
#include <cmath>

namespace vm {

// Normalises the vector, then maps each component from [-1, 1] to a byte. (0, 0, 1) gives 127.5,
// 127.5 and 255 before truncation, hence 0x7F7FFF.
std::uint32_t encodeTexelNormal(float x, float y, float z)
{
    const float length2 = x * x + y * y + z * z;
    // An infinite length leaves no direction: every component is NaN.
    if (std::isinf(length2))
        return 0;
    float c[3] = {0.0f, 0.0f, 0.0f};
    // A zero vector skips the division and keeps its zero components. NaN has to be let in by
    // name, since it fails the comparison and would otherwise be encoded like a zero normal.
    if (length2 > 0.0f || std::isnan(length2)) {
        const float inverse = 1.0f / std::sqrt(length2);
        c[0] = x * inverse;
        c[1] = y * inverse;
        c[2] = z * inverse;
    }
    std::uint32_t e[3];
    for (int k = 0; k < 3; ++k) {
        const float scaled = (c[k] + 1.0f) * 127.5f;
        // NaN is tested before the cast because converting it to an integer is undefined. The mask
        // keeps a component that rounding has pushed out of range from spilling into its
        // neighbour's byte.
        e[k] = std::isnan(scaled) ? 0u
                                  : static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(scaled))) & 0xFFu;
    }
    return (e[0] << 16) | (e[1] << 8) | e[2];
}

namespace {

// The current mode's conversion to an integer (the ceiling under the
// triangle pass), limited to the range the grids can use.
std::int64_t roundInMode(float v)
{
    // NaN would fail both limit tests below and reach the cast, which is undefined for it. Under
    // upward rounding 2.3 gives 3, 3.0 stays 3 and -0.4 gives 0.
    if (std::isnan(v))
        return 0;
    if (v > 1.0e9f)
        return 1000000000;
    if (v < -1.0e9f)
        return -1000000000;
    return static_cast<std::int64_t>(std::nearbyint(v));
}

// Lets one scan converter serve both triangle forms: without a setup, write does nothing and
// coverage alone is marked. The index must already be checked against the grid.
struct TexelWriter {
    const TriangleTexelSetup* setup = nullptr;
    void write(std::size_t index, float b1, float b2) const
    {
        if (!setup)
            return;
        const TriangleTexelSetup& s = *setup;
        SurfaceTexel& t = s.texels[index];
        // b1 and b2 are the weights of the second and third corners, and the first gets the rest:
        // 0.25 and 0.5 leave it 0.25. The blended normal needs no unit length here because the
        // encoder normalises it.
        t.x = s.p0.x + b1 * s.p1MinusP0.x + b2 * s.p2MinusP0.x;
        t.y = s.p0.y + b1 * s.p1MinusP0.y + b2 * s.p2MinusP0.y;
        t.z = s.p0.z + b1 * s.p1MinusP0.z + b2 * s.p2MinusP0.z;
        t.normal = encodeTexelNormal(s.n0.x + b1 * s.n1MinusN0.x + b2 * s.n2MinusN0.x,
                                     s.n0.y + b1 * s.n1MinusN0.y + b2 * s.n2MinusN0.y,
                                     s.n0.z + b1 * s.n1MinusN0.z + b2 * s.n2MinusN0.z);
    }
};

// A triangle side as a function of y. Values are computed from the upper end for each row, not
// accumulated, so rounding error does not build up down the side. From (2, 1) to (5, 7) the slope
// is 0.5, which gives x = 3 at y = 3.
struct EdgeState {
    float x0 = 0, y0 = 0, dxdy = 0;
    float a0 = 0, b0 = 0, dadY = 0, dbdY = 0;
    void set(const TexelTriangleVertex& upper, const TexelTriangleVertex& lower)
    {
        x0 = upper.position[0];
        y0 = upper.position[1];
        a0 = upper.attributes[0];
        b0 = upper.attributes[1];
        const float dy = lower.position[1] - upper.position[1];
        // The ends must come in order of y. A horizontal side would divide by zero, so it gets
        // zero slopes and keeps its upper end's values.
        if (dy > 0.0f) {
            dxdy = (lower.position[0] - upper.position[0]) / dy;
            dadY = (lower.attributes[0] - upper.attributes[0]) / dy;
            dbdY = (lower.attributes[1] - upper.attributes[1]) / dy;
        } else {
            dxdy = dadY = dbdY = 0.0f;
        }
    }
    float x(float y) const { return x0 + (y - y0) * dxdy; }
    float a(float y) const { return a0 + (y - y0) * dadY; }
    float b(float y) const { return b0 + (y - y0) * dbdY; }
};

void scanTriangle(const TexelCoverageTarget& target, const TexelWriter& writer, const TexelTriangleVertex& v0,
                  const TexelTriangleVertex& v1, const TexelTriangleVertex& v2)
{
    // Rows run from top to bottom between the long edge, which spans the whole height, and a short
    // edge that is replaced at the middle vertex. For (0, 0), (4, 2), (0, 4) with an ample clip,
    // rows 1, 2 and 3 cover 2, 4 and 2 texels; row 0 is empty because both edges start at x = 0.
    const TexelTriangleVertex* in[3] = {&v0, &v1, &v2};
    // Sort by y, strict comparisons so that equal y keep the input order.
    int order[3] = {0, 1, 2};
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && in[order[j]]->position[1] < in[order[j - 1]]->position[1]; --j)
            std::swap(order[j], order[j - 1]);
    const TexelTriangleVertex& top = *in[order[0]];
    const TexelTriangleVertex& middle = *in[order[1]];
    const TexelTriangleVertex& bottom = *in[order[2]];
    // The sorted order keeps the input's cyclic order when it is a rotation
    // of (0, 1, 2): the middle vertex lies right of the long edge.
    const bool middleRight = (order[1] - order[0] + 3) % 3 == 1;

    // Plane gradients of the attributes over x.
    const float ex1 = v1.position[0] - v0.position[0], ey1 = v1.position[1] - v0.position[1];
    const float ex2 = v2.position[0] - v0.position[0], ey2 = v2.position[1] - v0.position[1];
    // Twice the signed area; the gradients below solve the two edge equations by Cramer's rule.
    // For (0, 0), (4, 2), (0, 4) with attributes (0, 0), (1, 0), (0, 1) it is 16, giving dadx = 4
    // / 16 = 0.25 and dbdx = -2 / 16 = -0.125. Zero area keeps both gradients at zero.
    const float det = ex1 * ey2 - ex2 * ey1;
    float dadx = 0.0f;
    float dbdx = 0.0f;
    if (det != 0.0f) {
        dadx = ((v1.attributes[0] - v0.attributes[0]) * ey2 - (v2.attributes[0] - v0.attributes[0]) * ey1) / det;
        dbdx = ((v1.attributes[1] - v0.attributes[1]) * ey2 - (v2.attributes[1] - v0.attributes[1]) * ey1) / det;
    }

    // Clipping comes before rounding, so the row loop is bounded by the clip window however tall
    // the triangle is.
    const std::int64_t first = roundInMode(std::fmax(top.position[1], target.clipMin[1]));
    const std::int64_t end = roundInMode(std::fmin(bottom.position[1], target.clipMax[1]));
    if (first >= end)
        return;
    // No lower clip is needed: if the middle vertex lies above the first row, the loop changes to
    // the lower short edge at once.
    const std::int64_t mid = roundInMode(std::fmin(middle.position[1], target.clipMax[1]));
    EdgeState longEdge;
    longEdge.set(top, bottom);
    EdgeState shortEdge;
    shortEdge.set(top, middle);
    bool lowerHalf = false;
    for (std::int64_t row = first; row < end; ++row) {
        // With a flat top, mid equals first, so the horizontal edge is replaced before a row reads
        // it.
        if (!lowerHalf && row >= mid) {
            shortEdge.set(middle, bottom);
            lowerHalf = true;
        }
        if (row < 0 || row >= static_cast<std::int64_t>(target.rows))
            continue;
        const float y = static_cast<float>(row);
        // With the opposite winding, the left and right roles are exchanged, the span ends come
        // out reversed and the k0 >= k1 test drops the row.
        const EdgeState& left = middleRight ? longEdge : shortEdge;
        const EdgeState& right = middleRight ? shortEdge : longEdge;
        const float leftX = left.x(y);
        const float rightX = right.x(y);
        const std::int64_t k0 = roundInMode(std::fmin(std::fmax(leftX, target.clipMin[0]), target.clipMax[0]));
        const std::int64_t k1 = roundInMode(std::fmin(std::fmax(rightX, target.clipMin[0]), target.clipMax[0]));
        // Spans are half open. Two triangles that share an edge evaluate it from the same upper
        // end with the same arithmetic, so one span ends where the other begins, without a gap or
        // a doubled texel.
        if (k0 >= k1)
            continue;
        // The edge's attributes hold at leftX, not at the first texel, so they are moved along x
        // first: from 2.3 to column 3 that is 0.7 of a gradient. The unclamped leftX also accounts
        // for columns cut off by the clip.
        float a = left.a(y) + dadx * (static_cast<float>(k0) - leftX);
        float b = left.b(y) + dbdx * (static_cast<float>(k0) - leftX);
        for (std::int64_t k = k0; k < k1; ++k) {
            // Columns outside the grid are skipped, but the attributes below still advance so that
            // they stay in step with k.
            if (k >= 0 && k < static_cast<std::int64_t>(target.stride)) {
                const std::size_t index = static_cast<std::size_t>(k) + static_cast<std::size_t>(row) * target.stride;
                target.coverage[index] = 1.0f;
                writer.write(index, a, b);
            }
            a += dadx;
            b += dbdx;
        }
    }
}

// The cell walk of one segment; `mark(i, j)` for every texel it visits,
// in order (a texel may be visited twice).
template <class Mark>
void walkSegment(double x0, double y0, double x1, double y1, Mark&& mark)
{
    // A segment of no length still marks the cell it lies in.
    if (x0 == x1 && y0 == y1) {
        mark(std::trunc(x0), std::trunc(y0));
        return;
    }
    // Axis-parallel segments are handled apart because the general walk divides by both extents
    // and by the slope.
    if (x0 == x1 || y0 == y1) {
        const bool vertical = x0 == x1;
        const double a0 = vertical ? y0 : x0;
        const double a1 = vertical ? y1 : x1;
        const double fixed = std::trunc(vertical ? x0 : y0);
        // Both directions visit the same cells: 0.5 to 3.0 gives 0, 1, 2 and 3.0 to 0.5 gives 2,
        // 1, 0. An end lying exactly on a boundary does not add the cell beyond it.
        if (a1 > a0) {
            for (double a = std::floor(a0); a < a1; a += 1.0)
                vertical ? mark(fixed, a) : mark(a, fixed);
        } else {
            for (double a = std::ceil(a0 - 1.0); a >= std::floor(a1); a -= 1.0)
                vertical ? mark(fixed, a) : mark(a, fixed);
        }
        return;
    }
    const double dx = std::fabs(x1 - x0);
    const double dy = std::fabs(y1 - y0);
    const double slope = (y1 - y0) / (x1 - x0);
    const double intercept = y1 - slope * x1;
    // From here a is the axis with the larger extent and b the other, so one loop serves both
    // cases; markCurrent exchanges them again for the caller.
    const bool xMajor = dx >= dy;
    const double a0 = xMajor ? x0 : y0, a1 = xMajor ? x1 : y1;
    const double b0 = xMajor ? y0 : x0, b1 = xMajor ? y1 : x1;
    const bool aUp = a1 > a0;
    const bool bUp = b1 > b0;
    const double extentA = std::fabs(a1 - a0);
    const double extentB = std::fabs(b1 - b0);
    // Decides which axis steps first when the line passes exactly through a cell corner, so that
    // the extra cell visited is the one of lower y in either direction. (0, 0) to (2, 2) visits
    // (0, 0), (1, 0), (1, 1); the reverse visits (1, 1), (1, 0), (0, 0).
    bool nonStrict;
    if (xMajor)
        nonStrict = aUp ? !(slope > 0) : slope > 0;
    else
        nonStrict = aUp;
    // A falling coordinate that starts on a boundary belongs to the cell below it: 3.0 starts in
    // cell 2, while 3.4 starts in cell 3.
    double ia = aUp ? std::floor(a0) : std::ceil(a0) - 1.0;
    double ib = bUp ? std::floor(b0) : std::ceil(b0) - 1.0;
    double pa = a0;
    double pb = b0;
    auto markCurrent = [&] { xMajor ? mark(std::trunc(ia), std::trunc(ib)) : mark(std::trunc(ib), std::trunc(ia)); };
    auto majorGoesOn = [&] { return aUp ? ia < std::ceil(a1) : ia >= std::floor(a1); };
    // A guard against endless walks on non-finite input.
    for (std::uint64_t steps = 0; majorGoesOn() && steps < (1u << 24); ++steps) {
        // The boundary ahead is the cell's far side when rising and its near side, ia itself, when
        // falling.
        const double nextA = aUp ? ia + 1.0 : ia;
        const double nextB = bUp ? ib + 1.0 : ib;
        const double tA = std::fabs(nextA - pa) / extentA;
        const double tB = std::fabs(nextB - pb) / extentB;
        // Compares the shares of the segment needed to reach each boundary. The minor coordinate
        // changes by no more than one over a major step, so a single test is enough and no inner
        // loop is needed.
        if (nonStrict ? tB <= tA : tB < tA) {
            markCurrent();
            const double crossing = (nextB - b0) / (b1 - b0);
            // Stops when the minor boundary lies beyond the end point or the cell across it is
            // past the last one. Rising to b1 = 2.0, cell 1 is the last, since 1 + 1 >= 2.
            const bool past = bUp ? ib + 1.0 >= std::ceil(b1) : ib - 1.0 < std::floor(b1);
            if (crossing > 1.0 || past)
                return;
            ib += bUp ? 1.0 : -1.0;
        }
        markCurrent();
        ia += aUp ? 1.0 : -1.0;
        pa = nextA;
        // Taken from the line equation again, not from the previous pb, so errors do not add up
        // over a long walk.
        pb = xMajor ? slope * nextA + intercept : (nextA - intercept) / slope;
    }
}

bool insideGrid(double i, double j, std::uint32_t width, std::uint32_t height)
{
    // Tested in double before any conversion to an index, since casting a negative value to an
    // unsigned type is undefined. NaN fails the comparisons and counts as outside.
    return i >= 0.0 && j >= 0.0 && i < static_cast<double>(width) && j < static_cast<double>(height);
}

Float4 vertexPosition(const MeshDescription& mesh, std::uint32_t vertex)
{
    // An index past the vertex total yields zeros instead of a read beyond the array.
    return vertex < mesh.vertexTotal ? mesh.positions[vertex] : Float4{0, 0, 0, 0};
}

Float4 vertexNormal(const MeshDescription& mesh, const Float4* normals, std::uint32_t vertex)
{
    // The normals array carries no length of its own; it must hold at least vertexTotal entries.
    return vertex < mesh.vertexTotal ? normals[vertex] : Float4{0, 0, 0, 0};
}

Float4 difference(const Float4& a, const Float4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }

} // namespace

void rasteriseTriangleCoverage(const TexelCoverageTarget& target, const TexelTriangleVertex& a,
                               const TexelTriangleVertex& b, const TexelTriangleVertex& c)
{
    scanTriangle(target, TexelWriter{}, a, b, c);
}

void rasteriseTriangleTexels(const TexelCoverageTarget& target, const TriangleTexelSetup& setup,
                             const TexelTriangleVertex& a, const TexelTriangleVertex& b, const TexelTriangleVertex& c)
{
    // Texels are addressed with the target's stride and rows, so setup.texels must have the same
    // layout as the coverage grid.
    scanTriangle(target, TexelWriter{&setup}, a, b, c);
}

void traceSegmentCoverage(const SegmentCoverageGrid& grid, const float p0[2], const float p1[2])
{
    // The segment is not clipped beforehand: cells outside the grid are walked and dropped, so the
    // cost follows the segment's full length.
    walkSegment(p0[0], p0[1], p1[0], p1[1], [&](double i, double j) {
        if (insideGrid(i, j, grid.stride, grid.rows))
            grid.coverage[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * grid.stride] = 1.0f;
    });
}

void encodeNormalTexels(const SegmentTexelSetup& setup, const float p0[2], const float p1[2])
{
    const double dx = static_cast<double>(p1[0]) - p0[0];
    const double dy = static_cast<double>(p1[1]) - p0[1];
    // The lower limit avoids dividing by zero when both ends coincide; t is then 0 and the texel
    // takes the values of p0.
    const double length2 = std::fmax(dx * dx + dy * dy, std::ldexp(1.0, -23));
    walkSegment(p0[0], p0[1], p1[0], p1[1], [&](double i, double j) {
        if (!insideGrid(i, j, setup.width, setup.height))
            return;
        // Projects the cell's centre onto the segment. From (0.5, 0.5) to (4.5, 0.5), cell (2, 0)
        // gives 2 x 4 / 16 = 0.5. The centre of an end cell can project beyond the segment, hence
        // the clamp that follows.
        double t = ((i + 0.5 - p0[0]) * dx + (j + 0.5 - p0[1]) * dy) / length2;
        t = std::fmin(std::fmax(t, 0.0), 1.0);
        const auto tf = static_cast<float>(t);
        const std::size_t index = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * setup.width;
        SurfaceTexel& texel = setup.texels[index];
        texel.x = setup.p0.x + tf * setup.p1MinusP0.x;
        texel.y = setup.p0.y + tf * setup.p1MinusP0.y;
        texel.z = setup.p0.z + tf * setup.p1MinusP0.z;
        texel.normal = encodeTexelNormal(setup.n0.x + tf * setup.n1MinusN0.x, setup.n0.y + tf * setup.n1MinusN0.y,
                                         setup.n0.z + tf * setup.n1MinusN0.z);
        setup.coverage[index] = 1.0f;
    });
}

void rasteriseBlockTriangles(float texelsPerUnit, float originX, float originY, float pageU, float pageV,
                             std::uint32_t triangleCount, const std::uint32_t* triangleList, const UvPoint* uvs,
                             const UvTriangle* uvTriangles, const MeshDescription& mesh, const Float4* normals,
                             std::uint32_t width, std::uint32_t height, SurfaceTexel* texels, float* coverage)
{
    // Has to stay in force over the whole loop, because roundInMode relies on it. Rounding to
    // nearest would turn a left edge at 2.3 into column 2, whose sample point lies outside the
    // triangle.
    RoundingModeScope upward(FE_UPWARD);
    TexelCoverageTarget target{{0.0f, 0.0f, 0.0f, 0.0f},
                               {static_cast<float>(width), static_cast<float>(height), 0.0f, 0.0f},
                               coverage,
                               width,
                               height};
    for (std::uint32_t n = 0; n < triangleCount; ++n) {
        const std::uint32_t t = triangleList[n];
        // The same t indexes the UV triangles and the mesh triangles, so both lists must keep the
        // same triangle and corner order.
        const UvTriangle& uvTriangle = uvTriangles[t];
        const std::uint32_t* corners = mesh.triangles + 3ull * t;
        TexelTriangleVertex v[3];
        for (int k = 0; k < 3; ++k) {
            const UvPoint& uv = uvs[uvTriangle.index[k]];
            // The extra half moves texel centres to whole numbers, where scanTriangle samples.
            // With origin 4, a scaled coordinate of 16.5 becomes 12, the centre of column 12.
            v[k].position[0] = (uv.u - pageU) * texelsPerUnit - (originX + 0.5f);
            v[k].position[1] = (uv.v - pageV) * texelsPerUnit - (originY + 0.5f);
            v[k].position[2] = v[k].position[3] = 1.0f;
            v[k].attributes[0] = v[k].attributes[1] = 0.0f;
            v[k].attributes[2] = v[k].attributes[3] = 1.0f;
        }
        // A negative value means the triangle is mirrored in UV space and would draw nothing, so
        // its second and third corners are exchanged. The mesh vertices below go through the same
        // second and third, which keeps each weight with its own corner.
        const float c = (v[1].position[1] - v[2].position[1]) * (v[0].position[0] - v[2].position[0]) -
                        (v[0].position[1] - v[2].position[1]) * (v[1].position[0] - v[2].position[0]);
        const int second = c < 0.0f ? 2 : 1;
        const int third = c < 0.0f ? 1 : 2;
        v[second].attributes[0] = 1.0f;
        v[third].attributes[1] = 1.0f;
        TriangleTexelSetup setup;
        setup.texels = texels;
        setup.width = width;
        setup.height = height;
        const Float4 p0 = vertexPosition(mesh, corners[0]);
        const Float4 n0 = vertexNormal(mesh, normals, corners[0]);
        setup.p0 = p0;
        setup.n0 = n0;
        setup.p1MinusP0 = difference(vertexPosition(mesh, corners[second]), p0);
        setup.p2MinusP0 = difference(vertexPosition(mesh, corners[third]), p0);
        setup.n1MinusN0 = difference(vertexNormal(mesh, normals, corners[second]), n0);
        setup.n2MinusN0 = difference(vertexNormal(mesh, normals, corners[third]), n0);
        rasteriseTriangleTexels(target, setup, v[0], v[second], v[third]);
    }
}

void rasteriseBlockEdges(std::uint32_t edgeCount, const BlockEdgeRecord* edges, const MeshDescription& mesh,
                         const Float4* normals, std::uint32_t width, std::uint32_t height, SurfaceTexel* texels,
                         float* coverage)
{
    for (std::uint32_t e = 0; e < edgeCount; ++e) {
        const BlockEdgeRecord& edge = edges[e];
        // Half-edge 7 is corner 1 of triangle 2 and runs from index entry 7 to 8; half-edge 8
        // wraps round from entry 8 to 6.
        const std::uint32_t triangle = edge.halfEdge / 3;
        const std::uint32_t corner = edge.halfEdge % 3;
        const std::uint32_t a = mesh.triangles[3ull * triangle + corner];
        const std::uint32_t b = mesh.triangles[3ull * triangle + (corner + 1) % 3];
        SegmentTexelSetup setup;
        setup.texels = texels;
        setup.coverage = coverage;
        setup.width = width;
        setup.height = height;
        setup.p0 = vertexPosition(mesh, a);
        setup.p1MinusP0 = difference(vertexPosition(mesh, b), setup.p0);
        setup.n0 = vertexNormal(mesh, normals, a);
        setup.n1MinusN0 = difference(vertexNormal(mesh, normals, b), setup.n0);
        // End points are passed without the half-texel shift of the triangle pass, since the
        // segment walk adds 0.5 for the centre itself. Texels already written along the edge are
        // replaced.
        encodeNormalTexels(setup, edge.p0, edge.p1);
    }
}

namespace {

// Cannot clash with a real column or row, which is at most 2^32 - 2 for a 32-bit size.
constexpr std::size_t kNoEndTexel = ~std::size_t{0};

// The column (or row) of an end point: its coordinate rounded half up,
// clamped into the grid, so that an end just outside the window still
// marks the window's edge texel. The sum is exact in double for any float
// a grid can hold, so the rounding mode cannot move it. A NaN coordinate
// has no place.
std::size_t endTexel(float v, std::uint32_t size)
{
    // A size of zero must leave here, because size - 1 below would wrap.
    if (size == 0 || std::isnan(v))
        return kNoEndTexel;
    const double t = std::trunc(static_cast<double>(v) + 0.5);
    if (!(t > 0.0))
        return 0;
    const double last = static_cast<double>(size - 1);
    // The limit is applied before the cast, so a huge or infinite coordinate ends in the last
    // texel instead of overflowing the conversion.
    return static_cast<std::size_t>(t < last ? t : last);
}

} // namespace

void writeEdgeEndTexels(std::uint32_t edgeCount, const BlockEdgeRecord* edges, const MeshDescription& mesh,
                        const Float4* normals, std::uint32_t width, std::uint32_t height, SurfaceTexel* texels,
                        float* coverage)
{
    for (std::uint32_t e = 0; e < edgeCount; ++e) {
        const BlockEdgeRecord& edge = edges[e];
        const std::uint32_t triangle = edge.halfEdge / 3;
        const std::uint32_t corner = edge.halfEdge % 3;
        const std::uint32_t ends[2] = {mesh.triangles[3ull * triangle + corner],
                                       mesh.triangles[3ull * triangle + (corner + 1) % 3]};
        const float* points[2] = {edge.p0, edge.p1};
        for (int k = 0; k < 2; ++k) {
            const std::size_t i = endTexel(points[k][0], width);
            const std::size_t j = endTexel(points[k][1], height);
            if (i == kNoEndTexel || j == kNoEndTexel)
                continue;
            const std::size_t index = i + j * width;
            const Float4 p = vertexPosition(mesh, ends[k]);
            const Float4 n = vertexNormal(mesh, normals, ends[k]);
            // Stores the vertex's own values, whereas the edge pass interpolates at the cell's
            // centre. Run after that pass on the same grid, this replaces its result at the ends.
            texels[index] = {p.x, p.y, p.z, encodeTexelNormal(n.x, n.y, n.z)};
            coverage[index] = 1.0f;
        }
    }
}

} // namespace vm
