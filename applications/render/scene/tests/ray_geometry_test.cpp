/*
 * Checks a ray against a triangle and a ray against a segment, using small coordinates whose
 * answers can be worked out by hand. The cases sit in tables with a label that is printed when one
 * fails. Besides the return value, the tests pin down whether the output argument is written,
 * since a miss can either store a value or leave the old one.
 */
#include "applications/render/scene/ray_geometry.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// The triangle (0,0,5) (2,0,5) (0,2,5) in the plane z = 5.
constexpr float kA[3] = {0, 0, 5};
constexpr float kB[3] = {2, 0, 5};
constexpr float kC[3] = {0, 2, 5};

TEST(RayGeometryTest, RayTriangleCases)
{
    // Put into t before each call; finding it afterwards shows that the function stored nothing.
    constexpr float kUntouched = -123.0f;
    struct Case {
        const char* what;
        float origin[3];
        float direction[3];
        bool hit;
        float distance; // kUntouched when nothing may be written
    };
    // The hit point is (2u, 2v, 5), so x = 1.1 and y = 1.0 give u = 0.55 and v = 0.5, whose sum
    // 1.05 is past the hypotenuse. A direction of length 2 reaches z = 5 at t = 2.5. From z = 10
    // the plane lies at t = (5 - 10) / 1 = -5, which is stored although the call returns false, so
    // callers must test the result and not t.
    const Case cases[] = {
        {"inside, in front", {0.5f, 0.5f, 0}, {0, 0, 1}, true, 5.0f},
        {"unnormalised direction scales t", {0.5f, 0.5f, 0}, {0, 0, 2}, true, 2.5f},
        {"behind the origin writes t", {0.5f, 0.5f, 10}, {0, 0, 1}, false, -5.0f},
        {"in the plane: parallel", {0.5f, 0.5f, 5}, {1, 0, 0}, false, kUntouched},
        {"u below 0", {-0.1f, 0.5f, 0}, {0, 0, 1}, false, kUntouched},
        {"v below 0", {0.5f, -0.1f, 0}, {0, 0, 1}, false, kUntouched},
        {"past the hypotenuse", {1.1f, 1.0f, 0}, {0, 0, 1}, false, kUntouched},
        {"on the corner", {0, 0, 0}, {0, 0, 1}, true, 5.0f},
    };
    for (const Case& c : cases) {
        float t = kUntouched;
        EXPECT_EQ(intersectRayTriangle(c.origin, c.direction, kA, kB, kC, &t), c.hit) << c.what;
        EXPECT_FLOAT_EQ(t, c.distance) << c.what;
    }
}

TEST(RayGeometryTest, NearlyParallelRayBelowTheThresholdMisses)
{
    // det = e1 . (d x e2) = 4 * dz: a slope of 1e-9 gives |det| below 1e-8.
    const float origin[3] = {0.5f, 0.5f, 0};
    const float direction[3] = {1, 0, 1.0e-9f};
    float t = 0;
    EXPECT_FALSE(intersectRayTriangle(origin, direction, kA, kB, kC, &t));
}

TEST(RayGeometryTest, ClosestPointOnSegmentCases)
{
    // The ray runs along +z from the origin.
    const float origin[3] = {0, 0, 0};
    const float direction[3] = {0, 0, 1};
    struct Case {
        const char* what;
        float start[3];
        float end[3];
        float expected[3];
    };
    // The expected point lies on the segment, not on the ray. From (1,0,3) to (3,0,3) the line
    // would meet the ray at parameter -0.5, which is held at 0, the start; from -3 to -1 it would
    // be 1.5, held at 1, the end. The skew segment passes the ray at distance 2 at its middle.
    const Case cases[] = {
        {"crossing", {-1, 1, 4}, {1, 1, 4}, {0, 1, 4}},
        {"pointing away: the start", {1, 0, 3}, {3, 0, 3}, {1, 0, 3}},
        {"stopping short: the end", {-3, 0, 3}, {-1, 0, 3}, {-1, 0, 3}},
        {"skew", {-1, 2, 2}, {1, 2, 6}, {0, 2, 4}},
    };
    for (const Case& c : cases) {
        float point[3] = {};
        ASSERT_TRUE(closestPointOnSegment(origin, direction, c.start, c.end, point)) << c.what;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(point[k], c.expected[k], 1e-6f) << c.what << " " << k;
    }
}

TEST(RayGeometryTest, ParallelOrEmptySegmentHasNoClosestPoint)
{
    const float origin[3] = {0, 0, 0};
    const float direction[3] = {0, 0, 1};
    const float start[3] = {1, 0, 0};
    const float along[3] = {1, 0, 7};
    // The nines show that neither failing call below writes the point.
    float point[3] = {9, 9, 9};
    EXPECT_FALSE(closestPointOnSegment(origin, direction, start, along, point));
    EXPECT_FALSE(closestPointOnSegment(origin, direction, start, start, point));
    EXPECT_EQ(point[0], 9.0f);
}

} // namespace
} // namespace vm
