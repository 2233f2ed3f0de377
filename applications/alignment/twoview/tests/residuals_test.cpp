// Epipolar residuals against facts of simple geometries.
#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

// Camera B moved along x without rotation: epipolar lines are the rows y =
// const, and a point's distance to its line is its change of y.
const Matrix3 kSideways{{0, 0, 0, 0, 0, -1, 0, 1, 0}};
const CameraIntrinsics kPlain{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

TEST(SampsonError, MeasuresPixelsOffTheEpipolarLines)
{
    struct Case {
        float y1, y2;
        double scale;
        double expected; // (dy · scale)² / 2
    };
    for (const Case c : {Case{0.1f, 0.1f, 3072, 0.0}, Case{0.1f, 0.1005f, 2000, 0.5}, Case{-0.2f, -0.199f, 4000, 8.0}}) {
        const PointCorrespondence p{0, 0.2f, c.y1, 1, -0.1f, c.y2, 1};
        const double dy = (double(c.y2) - double(c.y1)) * c.scale;
        EXPECT_NEAR(sampsonError(kSideways, p, c.scale, c.scale), dy * dy / 2, 1e-4 * (1 + dy * dy));
        EXPECT_NEAR(c.expected, dy * dy / 2, 0.02 * (1 + c.expected));
        // Homogeneous points are divided by w.
        const PointCorrespondence scaled{0, 0.4f, 2 * c.y1, 2, -0.3f, 3 * c.y2, 3};
        EXPECT_NEAR(sampsonError(kSideways, scaled, c.scale, c.scale), dy * dy / 2, 1e-4 * (1 + dy * dy));
    }
    // A zero denominator gives 0.
    EXPECT_EQ(sampsonError(Matrix3{}, PointCorrespondence{0, 1, 2, 1, 3, 4, 1}, 1, 1), 0.0f);
}

TEST(DivisionEpipolarError, WithoutDistortionIsHalfTheSquaredLineDistances)
{
    const Matrix3 m{{0.1, -0.3, 0.2, 0.4, 0.05, -1.0, -0.1, 1.1, 0.02}};
    const PointCorrespondence c{0, 0.12f, -0.07f, 1, 0.2f, 0.03f, 1};
    PointCorrespondence lifted;
    liftCorrespondences(kPlain, kPlain, &c, 1, &lifted);
    auto distanceSq = [](const double l[3], double x, double y) {
        const double v = l[0] * x + l[1] * y + l[2];
        return v * v / (l[0] * l[0] + l[1] * l[1]);
    };
    const double a[3] = {c.x1, c.y1, 1}, b[3] = {c.x2, c.y2, 1};
    double lb[3], la[3];
    for (int i = 0; i < 3; ++i) {
        lb[i] = m.m[i * 3] * a[0] + m.m[i * 3 + 1] * a[1] + m.m[i * 3 + 2] * a[2];
        la[i] = m.m[i] * b[0] + m.m[3 + i] * b[1] + m.m[6 + i] * b[2];
    }
    const double sa = 3000, sb = 2000;
    const double expected = 0.5 * (distanceSq(la, a[0], a[1]) * sa * sa + distanceSq(lb, b[0], b[1]) * sb * sb);
    EXPECT_NEAR(divisionEpipolarError(m, kPlain, kPlain, lifted, c, sa * sa, sb * sb), expected, 1e-5 * expected);
    EXPECT_NEAR(divisionEpipolarErrorOwnLens(m, kPlain, kPlain, c, sa * sa, sb * sb), expected, 1e-5 * expected);
}

TEST(DivisionEpipolarError, VanishesOnTrueMatchesThroughDistortedLenses)
{
    testing::SceneOptions options;
    options.count = 50;
    options.lensA = {1.1, 0, 0, 1, 0, -0.12, 0, 0, 0, 0, 0};
    options.lensB = {0.9, 0, 0, 1, 0, 0.07, 0, 0, 0, 0, 0};
    const auto scene = testing::makeScene(options);
    std::vector<PointCorrespondence> lifted(scene.points.size());
    liftCorrespondences(options.lensA, options.lensB, scene.points.data(), 50, lifted.data());
    const double s2 = 3072.0 * 3072.0;
    for (std::uint32_t i = 0; i < 50; ++i) {
        // Lifted rays point along the camera rays, which the essential matrix
        // relates.
        EXPECT_LT(divisionEpipolarError(scene.essential, options.lensA, options.lensB, lifted[i], scene.points[i], s2,
                                        s2),
                  1e-3f);
        EXPECT_LT(divisionEpipolarErrorOwnLens(scene.essential, options.lensA, options.lensB, scene.points[i], s2, s2),
                  1e-3f);
    }
    // A point moved 3 pixels across its line in image B costs about
    // (3² + (3 fA / fB)²) / 2 ≈ 11 px².
    PointCorrespondence moved = scene.points[0];
    moved.y2 += float(3.0 / 3072.0);
    const float e = divisionEpipolarErrorOwnLens(scene.essential, options.lensA, options.lensB, moved, s2, s2);
    EXPECT_GT(e, 8.0f);
    EXPECT_LT(e, 14.0f);
}

} // namespace
} // namespace vm
