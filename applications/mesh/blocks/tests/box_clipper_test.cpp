#include "applications/mesh/blocks/box_clipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vm {
namespace {

struct ClipCase {
    const char* name;
    Float4 corners[3];
    bool mayIntersect;
    bool anyInside;
    bool allInside;
    std::uint32_t straddleMask;
    std::int32_t triangleCount;
    // Per polygon vertex: corner (or kNoCorner), plane value, edge mask.
    std::vector<std::uint32_t> expected;
};

// The unit box [0, 1)^3.
class ClipperTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipperTest, ClassifiesAndClipsWithOrigins)
{
    const ClipCase& c = GetParam();
    const std::uint32_t faces[3] = {0, 1, 2};
    BoxClipper clipper;
    clipper.positions = c.corners;
    clipper.faces = faces;
    for (int k = 0; k < 3; ++k) {
        clipper.boxMin[k] = 0.0f;
        clipper.boxMax[k] = 1.0f;
    }
    std::uint32_t mask = 0;
    bool any = false, all = false;
    EXPECT_EQ(classifyTriangleInBox(clipper, 0, clipper.polygon[0], &mask, &any, &all), c.mayIntersect);
    EXPECT_EQ(any, c.anyInside);
    EXPECT_EQ(all, c.allInside);
    EXPECT_EQ(mask, c.straddleMask);
    if (!c.mayIntersect || c.allInside)
        return;
    PolygonVertex* polygon = nullptr;
    std::int32_t count = 0;
    clipTriangleToBox(clipper, mask, &polygon, &count);
    ASSERT_EQ(count, c.triangleCount);
    const bool sectionOnly = c.expected.empty();
    ASSERT_TRUE(sectionOnly || c.expected.size() == 3u * static_cast<std::size_t>(count + 2));
    const Float4* v = c.corners;
    std::uint32_t planes = 0;
    for (std::int32_t i = 0; i < count + 2; ++i) {
        const PolygonVertex& p = polygon[i];
        if (sectionOnly) {
            EXPECT_EQ(p.corner, kNoCorner);
            EXPECT_EQ(p.edgeMask, 0);
            planes |= 1u << p.plane;
        } else {
            EXPECT_EQ(p.corner, c.expected[3 * i]) << i;
            EXPECT_EQ(p.plane, c.expected[3 * i + 1]) << i;
            EXPECT_EQ(p.edgeMask, c.expected[3 * i + 2]) << i;
        }
        // The weights give the point back.
        const float s = p.weights[0], t = p.weights[1];
        EXPECT_NEAR(v[0].x + s * (v[1].x - v[0].x) + t * (v[2].x - v[0].x), p.position.x, 1e-5f);
        EXPECT_NEAR(v[0].y + s * (v[1].y - v[0].y) + t * (v[2].y - v[0].y), p.position.y, 1e-5f);
        EXPECT_NEAR(v[0].z + s * (v[1].z - v[0].z) + t * (v[2].z - v[0].z), p.position.z, 1e-5f);
        // A point made by plane p lies on it.
        if (p.plane) {
            const std::uint32_t axis = (p.plane - 1) % 3;
            const float value = axis == 0 ? p.position.x : axis == 1 ? p.position.y : p.position.z;
            EXPECT_FLOAT_EQ(value, p.plane <= 3 ? 1.0f : 0.0f);
        }
    }
    if (sectionOnly) {
        EXPECT_EQ(planes, (1u << 2) | (1u << 4) | (1u << 5));
    }
}

constexpr std::uint32_t X = kNoCorner;

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipperTest,
    ::testing::Values(ClipCase{"inside",
                               {{0.1f, 0.1f, 0.5f, 1}, {0.9f, 0.1f, 0.5f, 1}, {0.1f, 0.9f, 0.5f, 1}},
                               true,
                               true,
                               true,
                               0,
                               1,
                               {}},
                      // A corner exactly at max.x is outside (half-open), so every corner
                      // at or above it rejects the triangle.
                      ClipCase{"beyondMaxX",
                               {{1.0f, 0.1f, 0.5f, 1}, {2.0f, 0.1f, 0.5f, 1}, {1.0f, 0.9f, 0.5f, 1}},
                               false,
                               false,
                               false,
                               0,
                               0,
                               {}},
                      // One corner on the plane: clipping is closed and keeps the whole
                      // triangle, with no intersection made.
                      ClipCase{"cornerOnMaxX",
                               {{0.1f, 0.1f, 0.5f, 1}, {1.0f, 0.1f, 0.5f, 1}, {0.1f, 0.9f, 0.5f, 1}},
                               true,
                               true,
                               false,
                               1,
                               1,
                               {0, 0, 5, 1, 0, 3, 2, 0, 6}},
                      ClipCase{"onlyV2BeyondPlane0",
                               {{0.2f, 0.1f, 0.5f, 1}, {0.2f, 0.9f, 0.5f, 1}, {1.6f, 0.5f, 0.5f, 1}},
                               true,
                               true,
                               false,
                               1,
                               2,
                               {0, 0, 5, 1, 0, 3, X, 1, 2, X, 1, 4}},
                      ClipCase{"v1AndV2BeyondPlane0",
                               {{0.2f, 0.5f, 0.5f, 1}, {1.6f, 0.1f, 0.5f, 1}, {1.6f, 0.9f, 0.5f, 1}},
                               true,
                               true,
                               false,
                               1,
                               1,
                               {0, 0, 5, X, 1, 1, X, 1, 4}},
                      // Across both x planes: points of planes 1 (max x) and 4 (min x).
                      ClipCase{"bothXPlanes",
                               {{-0.5f, 0.2f, 0.5f, 1}, {1.5f, 0.2f, 0.5f, 1}, {0.5f, 0.8f, 0.5f, 1}},
                               true,
                               true,
                               false,
                               9,
                               3,
                               {X, 4, 1, X, 1, 1, X, 1, 2, 2, 0, 6, X, 4, 4}},
                      // A large triangle through the box: its section is the box's
                      // square, of points inside the face (mask 0), each named by the
                      // later of its two planes: (1, 1) by max y, (0, 1) by min x, (0, 0)
                      // and (1, 0) by min y.
                      ClipCase{"squareSection",
                               {{-1.0f, -1.0f, 0.5f, 1}, {4.0f, -1.0f, 0.5f, 1}, {-1.0f, 4.0f, 0.5f, 1}},
                               true,
                               false,
                               false,
                               27,
                               2,
                               {}}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vm
