/*
 * Builds synthetic cameras with makePoseScene and checks that solvePoseFocalRadial and
 * solvePoseSample find them again. The solver gets five image points recomputed in double and may
 * return several cameras, while solvePoseSample gets six records and returns at most one
 * hypothesis here. Mirrored and repeated points must give none, and nullSpace5x8 is tested on its
 * own for the basis it returns. The generators have fixed seeds, so a failure repeats with the
 * same data.
 */
#include "applications/alignment/absolute/pose_focal_radial.h"

#include "applications/alignment/absolute/tests/pose_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

using testing::makePoseScene;
using testing::PoseScene;
using testing::rotationGap;

// Image points of full double precision, so that a solution reproduces the
// camera to rounding.
void exactImages(const PoseScene& s, double image[5][2], Vector3 points[5])
{
    for (int i = 0; i < 5; ++i) {
        points[i] = {s.records[i].point[0], s.records[i].point[1], s.records[i].point[2]};
        // The stored record image was rounded to float, so the projection is repeated from the
        // point. ASSERT_TRUE needs a void function, hence the output arrays.
        ASSERT_TRUE(testing::distortedImage(s, testing::cameraPoint(s, points[i]), image[i]));
    }
}

struct CameraCase {
    unsigned seed;
    double focal;
    double k;
};

class PoseFocalRadialTest : public ::testing::TestWithParam<CameraCase> {};

TEST_P(PoseFocalRadialTest, OneSolutionReproducesTheCamera)
{
    // Six points are made: five feed the solver and the sixth lets solvePoseSample tell its
    // solutions apart.
    std::mt19937 rng(GetParam().seed);
    const PoseScene s = makePoseScene(rng, 6, GetParam().focal, GetParam().k);
    double image[5][2];
    Vector3 points[5];
    exactImages(s, image, points);
    Matrix34 poses[4];
    double focal[4], k[4];
    const int n = solvePoseFocalRadial(image, points, poses, focal, k);
    ASSERT_GT(n, 0);
    int matches = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_GT(focal[i], 0.0);
        // Copies the left 3x3 block of the row-major 3x4 pose; elements 3, 7 and 11 hold the
        // translation.
        Matrix3 r;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                r.m[3 * row + col] = poses[i].m[4 * row + col];
        // Every solution is a proper rotation: r3 = r1 x r2 after a sign flip.
        EXPECT_NEAR(testing::determinant3(r), 1.0, 1e-9);
        if (std::fabs(focal[i] - s.focal) < 1e-6 * s.focal && std::fabs(k[i] - s.k) < 1e-6 &&
            rotationGap(r, s.rotation) < 1e-7 && std::fabs(poses[i].m[3] - s.translation.x) < 1e-6 &&
            std::fabs(poses[i].m[7] - s.translation.y) < 1e-6 && std::fabs(poses[i].m[11] - s.translation.z) < 1e-6)
            ++matches;
    }
    // Zero would mean the true camera was missed, two that the same root was reported twice.
    EXPECT_EQ(matches, 1);

    // The sample record picks it; k1 is stored as f^2 k.
    PoseCorrespondence sample[6];
    for (int i = 0; i < 6; ++i)
        sample[i] = s.records[i];
    PoseHypothesis h{};
    ASSERT_EQ(solvePoseSample(sample, h), 1);
    EXPECT_NEAR(h.intrinsics.focal, s.focal, 1e-4 * s.focal);
    // For the first case this is 1.2 * 1.2 * -0.1 = -0.144. The tolerances are wider than above
    // because the sample's image points are floats.
    EXPECT_NEAR(h.intrinsics.k1, s.focal * s.focal * s.k, 1e-3);
    EXPECT_LT(rotationGap(h.rotation, s.rotation), 1e-4);
    EXPECT_EQ(h.intrinsics.aspect, 1.0);
    EXPECT_EQ(h.intrinsics.cx, 0.0);
    EXPECT_EQ(h.intrinsics.k2, 0.0);
}

// The coefficients cover both signs and zero, where the division model becomes a plain pinhole
// projection.
INSTANTIATE_TEST_SUITE_P(Cameras, PoseFocalRadialTest,
                         ::testing::Values(CameraCase{1, 1.2, -0.1}, CameraCase{2, 0.9, 0.05},
                                           CameraCase{3, 2.5, -0.2}, CameraCase{4, 1.2, 0.0},
                                           CameraCase{5, 0.6, -0.05}));

TEST(PoseFocalRadial, PointsBehindTheCameraGiveNoHypothesis)
{
    std::mt19937 rng(7);
    PoseScene s = makePoseScene(rng, 6, 1.2, -0.1);
    // Mirror every point through the camera centre: the rays through the
    // image points stay the same lines, but the points lie behind.
    Vector3 centre;
    // Solves R C + t = 0 for the centre, C = R^T (-t).
    rotate3ByMatrix({-s.translation.x, -s.translation.y, -s.translation.z}, s.rotation, centre);
    PoseCorrespondence sample[6];
    for (int i = 0; i < 6; ++i) {
        sample[i] = s.records[i];
        // R (2C - X) + t = -(R X + t), so a point at depth 4 moves to depth -4 and its image line
        // is unchanged.
        sample[i].point[0] = 2 * centre.x - sample[i].point[0];
        sample[i].point[1] = 2 * centre.y - sample[i].point[1];
        sample[i].point[2] = 2 * centre.z - sample[i].point[2];
    }
    PoseHypothesis h{};
    // A marker value: it must survive, since a sample without a solution may not write the
    // hypothesis.
    h.score = 42.0;
    EXPECT_EQ(solvePoseSample(sample, h), 0);
    EXPECT_EQ(h.score, 42.0);
}

TEST(PoseFocalRadial, DegenerateSamplesGiveNoSolution)
{
    std::mt19937 rng(8);
    const PoseScene s = makePoseScene(rng, 6, 1.2, -0.1);
    PoseCorrespondence same[6];
    for (auto& r : same)
        r = s.records[0];
    PoseHypothesis h{};
    EXPECT_EQ(solvePoseSample(same, h), 0);

    // Dependent rows: no basis.
    double rows[5][8] = {};
    for (int i = 0; i < 5; ++i)
        rows[i][0] = 1.0 + i; // all parallel
    double basis[3][8];
    // Rank 1 leaves seven free dimensions, more than the three the basis can hold, so the count
    // alone reports the failure.
    EXPECT_GT(nullSpace5x8(rows, basis, kNullSpaceThreshold), 3);
}

TEST(PoseFocalRadial, NullSpaceIsOrthonormalAndOrthogonalToTheRows)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double rows[5][8];
    for (auto& row : rows)
        for (double& v : row)
            v = unit(rng);
    double basis[3][8];
    // Eight columns less five independent rows leave three dimensions.
    ASSERT_EQ(nullSpace5x8(rows, basis, kNullSpaceThreshold), 3);
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            double d = 0;
            for (int i = 0; i < 8; ++i)
                d += basis[a][i] * basis[b][i];
            EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-12);
        }
        for (const auto& row : rows) {
            double d = 0;
            for (int i = 0; i < 8; ++i)
                d += basis[a][i] * row[i];
            EXPECT_NEAR(d, 0.0, 1e-12);
        }
    }
}

} // namespace
} // namespace vm
