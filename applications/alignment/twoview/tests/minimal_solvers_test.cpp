// The seven- and ten-point solvers on exact synthetic correspondences.
#include "applications/alignment/twoview/seven_point.h"
#include "applications/alignment/twoview/ten_point.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

using testing::distanceUpToScale;
using testing::makeScene;
using testing::SceneOptions;

// Evaluates bᵀ F a after replacing each weight w by w + λr², the division model. For the point
// (0.3, 0.4) and λ = -0.2, r² is 0.25 and the weight becomes 0.95. With both coefficients left at
// 0 it is the plain epipolar constraint. The value grows with the scale of F, so callers divide it
// by the Frobenius norm.
double epipolarValue(const Matrix3& f, const PointCorrespondence& c, double la = 0.0, double lb = 0.0)
{
    const double a[3] = {c.x1, c.y1, c.w1 + la * (double(c.x1) * c.x1 + double(c.y1) * c.y1)};
    const double b[3] = {c.x2, c.y2, c.w2 + lb * (double(c.x2) * c.x2 + double(c.y2) * c.y2)};
    double v = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v += b[i] * f.m[i * 3 + j] * a[j];
    return v;
}

// Solvers return matrices of arbitrary scale; dividing by this norm lets one tolerance serve them
// all.
double frobenius(const Matrix3& m)
{
    double s = 0;
    for (double v : m.m)
        s += v * v;
    return std::sqrt(s);
}

// Expands along the first row. Scaling the matrix by s scales the result by s³, which is why the
// seven-point test divides by the cube of the norm.
double determinant(const Matrix3& a)
{
    const double* m = a.m;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

TEST(SevenPoint, RecoversTheTrueMatrixInPixelCoordinates)
{
    // Pixel coordinates with the principal point far from the origin: the
    // normalisation inside the solver must undo the poor conditioning.
    SceneOptions options;
    options.lensA = {1500, 1536, 1024, 1, 0, 0, 0, 0, 0, 0, 0};
    options.lensB = {1400, 1536, 1024, 1, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        options.seed = seed;
        options.count = 7;
        const auto scene = makeScene(options);
        const Matrix3 truth = testing::trueFundamental(scene, options.lensA, options.lensB);
        Matrix3 solutions[3];
        const std::uint32_t count = solveFundamentalSevenPoint(scene.points.data(), solutions);
        ASSERT_GE(count, 1u);
        double best = 1e9;
        for (std::uint32_t k = 0; k < count; ++k) {
            // Seven points leave a cubic with up to three real solutions. All of them must satisfy
            // the points and have determinant 0, but only one needs to be the true matrix, so the
            // distance is judged on the best.
            best = std::min(best, distanceUpToScale(solutions[k], truth));
            const double scale = frobenius(solutions[k]);
            for (const auto& c : scene.points)
                EXPECT_NEAR(epipolarValue(solutions[k], c) / scale, 0.0, 1e-6);
            EXPECT_NEAR(determinant(solutions[k]) / (scale * scale * scale), 0.0, 1e-9);
        }
        EXPECT_LT(best, 1e-4) << "seed " << seed;
    }
}

TEST(SevenPoint, HypothesesLeaveOutUnusableMatrices)
{
    const auto scene = makeScene(SceneOptions{.count = 7});
    TwoViewEstimate records[3];
    EXPECT_GE(makeSevenPointHypotheses(scene.points.data(), records), 1u);

    // A non-finite coordinate poisons every solution: none may become a
    // hypothesis.
    auto poisoned = scene.points;
    poisoned[3].x2 = std::numeric_limits<float>::quiet_NaN();
    // The records still hold the models of the first call; a known value replaces them so that
    // they cannot be mistaken for results of the second.
    for (auto& r : records)
        r.model = Matrix3{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const std::uint32_t count = makeSevenPointHypotheses(poisoned.data(), records);
    for (std::uint32_t k = 0; k < count; ++k)
        EXPECT_TRUE(isUsableModel(records[k].model));
    EXPECT_EQ(count, 0u);
}

TEST(TenPoint, RecoversBothDistortionsAndTheMatrix)
{
    // λ = k / f² of lenses with focal length 1: the division coefficients
    // themselves.
    struct Case {
        double la, lb;
    };
    for (const Case c : {Case{-0.2, 0.1}, Case{0.0, 0.0}, Case{0.15, -0.3}, Case{-0.15, 0.08}})
      for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SceneOptions options;
        options.count = 10;
        options.lensA = {1.0, 0, 0, 1, 0, c.la, 0, 0, 0, 0, 0};
        options.lensB = {1.0, 0, 0, 1, 0, c.lb, 0, 0, 0, 0, 0};
        options.seed = seed;
        const auto scene = makeScene(options);
        // The solver's matrix relates undistorted points and its coefficients are returned
        // separately, so the reference is built from lenses without distortion.
        const Matrix3 truth = testing::trueFundamental(scene, CameraIntrinsics{1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                                                       CameraIntrinsics{1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
        Matrix3 f[kTenPointMaxSolutions];
        double la[kTenPointMaxSolutions], lb[kTenPointMaxSolutions];
        const std::uint32_t count = solveFundamentalTwoDistortions(scene.points.data(), f, la, lb, -20, 20);
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, kTenPointMaxSolutions);
        std::uint32_t found = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            EXPECT_TRUE(la[k] >= -20 && la[k] <= 20 && lb[k] >= -20 && lb[k] <= 20);
            // Every solution, true or spurious, explains all ten points.
            const double scale = frobenius(f[k]);
            for (const auto& p : scene.points)
                EXPECT_NEAR(epipolarValue(f[k], p, la[k], lb[k]) / scale, 0.0, 1e-3);
            // A solution counts only if both coefficients and the matrix agree. Spurious solutions
            // are allowed, but the true one must turn up exactly once: 0 would mean it was missed,
            // 2 that a root was reported twice.
            if (std::fabs(la[k] - c.la) < 1e-3 && std::fabs(lb[k] - c.lb) < 1e-3 &&
                distanceUpToScale(f[k], truth) < 1e-3)
                ++found;
        }
        EXPECT_EQ(found, 1u) << c.la << " " << c.lb << " seed " << seed;

        // A range that excludes the true coefficient drops that solution.
        const double high = std::min(c.la, c.lb) - 0.05;
        const std::uint32_t narrow = solveFundamentalTwoDistortions(scene.points.data(), f, la, lb, -20, high);
        for (std::uint32_t k = 0; k < narrow; ++k)
            EXPECT_TRUE(la[k] <= high && lb[k] <= high);
    }
}

TEST(TenPoint, LeadingZeroCoefficientsAreDropped)
{
    // (x - 1)(x + 2) stored as a degree-10 polynomial whose top coefficients
    // cancelled exactly.
    double poly[11] = {-2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    double roots[10];
    // Coefficients are stored from the constant upwards: -2 + x + x². The eight zeros on top have
    // to be skipped, since a leading coefficient of zero cannot be divided by. The order of the
    // roots is not fixed, hence the min and max.
    const std::uint32_t count = realRootsOfDeterminant(poly, 10, roots);
    ASSERT_EQ(count, 2u);
    EXPECT_NEAR(std::min(roots[0], roots[1]), -2.0, 1e-6);
    EXPECT_NEAR(std::max(roots[0], roots[1]), 1.0, 1e-6);

    // Every x is a root of the zero polynomial, yet the count must be 0, the same as for a
    // constant that has no root.
    const double zero[11] = {};
    EXPECT_EQ(realRootsOfDeterminant(zero, 10, roots), 0u);
    const double constant[11] = {5};
    EXPECT_EQ(realRootsOfDeterminant(constant, 10, roots), 0u);
}

TEST(TenPoint, DegenerateSamplesGiveNoSolution)
{
    // Ten copies of one correspondence: the design matrix has rank 1.
    PointCorrespondence same[10];
    for (auto& c : same)
        c = PointCorrespondence{0, 0.1f, -0.2f, 1, 0.3f, 0.05f, 1};
    Matrix3 f[kTenPointMaxSolutions];
    double la[kTenPointMaxSolutions], lb[kTenPointMaxSolutions];
    EXPECT_EQ(solveFundamentalTwoDistortions(same, f, la, lb, -20, 20), 0u);
    TwoViewEstimate records[kTenPointMaxSolutions];
    // The hypothesis builder has to pass the empty result on and offer no record for scoring.
    EXPECT_EQ(makeTwoDistortionHypotheses(same, records), 0u);
}

TEST(TenPoint, ReductionYieldsIdentityBlock)
{
    double m[10 * 16];
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (double& v : m)
        v = unit(random);
    // The reduction works in place, so the input is kept for checking the null vectors afterwards.
    double original[10 * 16];
    std::copy(std::begin(m), std::end(m), original);
    ASSERT_TRUE(reduceTenPointSystem(m, 1e-17));
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            EXPECT_NEAR(m[i * 16 + j], i == j ? 1.0 : 0.0, 1e-12);
    // The null vectors (−N e_j ; e_j) are those of the original matrix.
    for (int j = 0; j < 6; ++j)
        for (int r = 0; r < 10; ++r) {
            // With the original written as [A | B], the reduced right block is N = A⁻¹B. Each
            // entry of B - A N must vanish, which is the same as saying that (-N e_j ; e_j) is
            // mapped to zero.
            double v = original[r * 16 + 10 + j];
            for (int i = 0; i < 10; ++i)
                v -= original[r * 16 + i] * m[i * 16 + 10 + j];
            EXPECT_NEAR(v, 0.0, 1e-9);
        }
}

} // namespace
} // namespace vm
