/*
 * Checks the angle helpers and the curve sampler against values worked out by hand. The angle test
 * covers parallel, opposite and slanted vectors; the curve test covers the given points, a place
 * between two of them and a curve of one point.
 */
#include "applications/core/math/spline_sampling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

TEST(SplineSamplingTest, VectorAngles)
{
    struct Case {
        Vector4f a, b;
        float angle;
    };
    // The second case differs in the fourth lane alone, 9 against -4, and still expects 0, so that
    // lane must not enter the angle.
    const Case cases[] = {
        {{1, 0, 0, 0}, {0, 1, 0, 0}, 1.5707963f},    {{1, 2, 3, 9}, {1, 2, 3, -4}, 0.0f},
        {{1, 2, 3, 0}, {-2, -4, -6, 0}, 3.1415927f}, {{1, 0, 0, 0}, {1, 1, 0, 0}, 0.7853982f},
        {{1, 0, 0, 0}, {-1, 1, 0, 0}, 2.3561945f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.angle, vectorAngle(c.a, c.b), 1e-6) << c.angle;
    // The last argument is the corner: seen from (1, 1) the arms are (1, 0) and (0, 1), a right
    // angle.
    EXPECT_NEAR(1.5707963f, angleAtPoint({2, 1, 0, 0}, {1, 2, 0, 0}, {1, 1, 0, 0}), 1e-6);
}

TEST(SplineSamplingTest, CurvesPassThroughTheirPointsAndClampAtTheEnds)
{
    const Vector4f points[] = {{0, 0, 0, 1}, {1, 2, 0, 1}, {3, 2, 1, 1}, {4, 0, 5, 1}};
    struct Case {
        float s;
        std::uint64_t segment;
        Vector4f point;
    };
    // Four points make three spans, so s = 1/3 lands on point 1. At s = 1 the reported segment is
    // 3, the index of the last point.
    const Case cases[] = {
        {0.0f, 0, points[0]},
        {1.0f / 3, 1, points[1]},
        {2.0f / 3, 2, points[2]},
        {1.0f, 3, points[3]},
    };
    for (const Case& c : cases) {
        // A start value no case expects shows whether the sampler wrote the segment.
        std::uint64_t segment = 99;
        const Vector4f p = sampleCurve(4, points, c.s, &segment);
        EXPECT_EQ(c.segment, segment) << c.s;
        EXPECT_NEAR(c.point.x, p.x, 1e-5) << c.s;
        EXPECT_NEAR(c.point.y, p.y, 1e-5) << c.s;
        EXPECT_NEAR(c.point.z, p.z, 1e-5) << c.s;
    }
    // Half-way through the first segment the first point stands in for the
    // one before it: weights -1/16, 9/16, 9/16, -1/16 over p0, p0, p1, p2.
    const Vector4f mid = sampleCurve(4, points, 1.0f / 6, nullptr);
    // p0 is zero in x and y, so two terms remain: x is 0.5625 - 0.1875 = 0.375 and y is 1.125 -
    // 0.125 = 1.
    EXPECT_NEAR(0.5625f * 1 - 0.0625f * 3, mid.x, 1e-5);
    EXPECT_NEAR(0.5625f * 2 - 0.0625f * 2, mid.y, 1e-5);
    // One point: that point everywhere.
    for (float s : {0.0f, 0.4f, 1.0f}) {
        const Vector4f p = sampleCurve(1, points + 2, s, nullptr);
        EXPECT_EQ(points[2].x, p.x);
        EXPECT_EQ(points[2].z, p.z);
    }
}

} // namespace
} // namespace vm
