/*
 * Tests a triangle against an axis-aligned box and cuts it down to the part inside.
 * classifyTriangleInBox loads the corners into a polygon and reports which box planes the triangle
 * crosses. clipTriangleToBox then takes such a mask and cuts by those planes one after another,
 * swapping between the clipper's two polygon buffers. It reads its input from the first buffer, so
 * the triangle must be there beforehand.
 */
#include "applications/mesh/blocks/box_clipper.h"

namespace vm {

namespace {

float lane(const Float4& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// One bit per triangle edge, set for the two edges that meet at a corner. The AND of two corners
// is the edge joining them: 5 & 3 = 1, 3 & 6 = 2, 6 & 5 = 4.
constexpr std::uint8_t kCornerEdgeMasks[3] = {5, 3, 6};

} // namespace

bool classifyTriangleInBox(BoxClipper& clipper, std::uint32_t face, PolygonVertex* polygon, std::uint32_t* straddleMask,
                           bool* anyInside, bool* allInside)
{
    std::uint32_t allBelow = 7, allAbove = 7;
    std::uint32_t someBelowMin = 0, someAtOrAboveMin = 0, someAtOrAboveMax = 0, someBelowMax = 0;
    bool any = false, all = true;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Float4& p = clipper.positions[clipper.faces[3 * face + i]];
        polygon[i] = PolygonVertex{p, {0, 0, 0, 0}, i, 0, kCornerEdgeMasks[i]};
        std::uint32_t below = 0, above = 0;
        for (int a = 0; a < 3; ++a) {
            const float v = lane(p, a);
            const std::uint32_t bit = 1u << a;
            // The box is half-open: a corner on the minimum counts as inside, one on the maximum
            // as outside. For a box from 0 to 1, 0 is in and 1 is out.
            if (v < clipper.boxMin[a])
                below |= bit;
            else
                someAtOrAboveMin |= bit;
            if (clipper.boxMax[a] <= v)
                above |= bit;
            else
                someBelowMax |= bit;
        }
        someBelowMin |= below;
        someAtOrAboveMax |= above;
        allBelow &= below;
        allAbove &= above;
        const bool inside = below == 0 && above == 0;
        any = any || inside;
        all = all && inside;
    }
    // The weights belong to corners 1 and 2. Corner 0 has zeros, its share being what the two
    // leave of 1.
    polygon[1].weights[0] = 1.0f;
    polygon[2].weights[1] = 1.0f;
    *straddleMask = ((someAtOrAboveMin & someBelowMin) << 3) | (someAtOrAboveMax & someBelowMax);
    *anyInside = any;
    *allInside = all;
    // False when all three corners lie beyond one and the same plane. True does not prove an
    // overlap, as a slanted triangle can still pass by a corner of the box.
    return allBelow == 0 && allAbove == 0;
}

void clipTriangleToBox(BoxClipper& clipper, std::uint32_t planeMask, PolygonVertex** polygon,
                       std::int32_t* triangleCount)
{
    int source = 0;
    int count = 3;
    for (std::uint32_t p = 0; p < 6; ++p) {
        if (!(planeMask & (1u << p)))
            continue;
        const int axis = static_cast<int>(p % 3);
        // Bits 0 to 2 are the maximum planes and bits 3 to 5 the minimum ones, as in the straddle
        // mask. Plane 4 is the y minimum. The sign makes distances positive on the box's side for
        // both kinds.
        const float c = p < 3 ? clipper.boxMax[axis] : clipper.boxMin[axis];
        const float sigma = p < 3 ? -1.0f : 1.0f;
        const PolygonVertex* from = clipper.polygon[source];
        PolygonVertex* to = clipper.polygon[1 - source];
        int written = 0;
        for (int i = 0; i < count; ++i) {
            const PolygonVertex& q = from[i];
            const PolygonVertex& n = from[(i + 1) % count];
            const float qa = lane(q.position, axis), na = lane(n.position, axis);
            const float dq = (qa - c) * sigma;
            const float dn = (na - c) * sigma;
            // Strictly opposite sides; compared by sign so that a product
            // too small for a float still counts.
            if ((dq > 0.0f && dn < 0.0f) || (dq < 0.0f && dn > 0.0f)) {
                if (dq > 0.0f && written < kMaxPolygonVertices)
                    to[written++] = q;
                if (written == kMaxPolygonVertices)
                    continue;
                // The divisor can't be zero, since the two ends lie strictly on opposite sides.
                // With the plane at 1 and ends at 0.5 and 2, t is one third.
                const float t = (c - qa) / (na - qa);
                PolygonVertex cut{};
                cut.position.x = q.position.x + (n.position.x - q.position.x) * t;
                cut.position.y = q.position.y + (n.position.y - q.position.y) * t;
                cut.position.z = q.position.z + (n.position.z - q.position.z) * t;
                cut.position.w = q.position.w + (n.position.w - q.position.w) * t;
                for (int k = 0; k < 4; ++k)
                    cut.weights[k] = q.weights[k] + (n.weights[k] - q.weights[k]) * t;
                cut.corner = kNoCorner;
                cut.plane = p + 1;
                // Keeps an edge bit only if both ends lie on that triangle edge; a cut between
                // points on different edges gets 0.
                cut.edgeMask = static_cast<std::uint8_t>(q.edgeMask & n.edgeMask);
                // A vertex exactly on the plane is kept as it is and produces no cut point.
                to[written++] = cut;
            } else if (dq >= 0.0f && written < kMaxPolygonVertices) {
                to[written++] = q;
            }
        }
        // A polygon of n vertices is a fan of n - 2 triangles, so one clipped away entirely gives
        // a count of -2, not 0.
        count = written;
        source = 1 - source;
    }
    *polygon = clipper.polygon[source];
    *triangleCount = count - 2;
}

} // namespace vm
